// The NV21 format module ("Image.Format.Nv21FileFormat", id 15): raw camera
// frames, a plane of luma and a half-size plane of interleaved V and U
// samples, whose size comes from the file name (name.WIDTHxHEIGHT.nv21);
// converted to RGB by the BT.601 video-range formulas. Read only; never
// chosen by content.
#include "siblings/formats/FormatCommon.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <algorithm>

namespace ImageFormats {

namespace {

// The width and height in a name "....WxH.nv21"; false when it has none.
bool SizeFromName( const Twk::CUnicodeString& fileName, int& width, int& height )
{
	const std::u16string name = Twk::FileSystem::GetName( fileName ).Units();
	std::u16string lower( name );
	// Only A to Z are lowered, so that "640X480.NV21" matches as well.
	std::transform( lower.begin(), lower.end(), lower.begin(), []( char16_t c ) { return c >= u'A' && c <= u'Z' ? c + 32 : c; } );
	const std::u16string extension = u".nv21";
	if( lower.size() <= extension.size() || lower.compare( lower.size() - extension.size(), extension.size(), extension ) != 0 ) {
		return false;
	}
	const std::u16string stem = lower.substr( 0, lower.size() - extension.size() );
	// The size is what follows the last dot: "clip.640x480.nv21" gives "640x480". Without another
	// dot the whole stem must be the size.
	const size_t dot = stem.rfind( u'.' );
	const std::u16string size = dot == std::u16string::npos ? stem : stem.substr( dot + 1 );
	const size_t cross = size.find( u'x' );
	const auto number = []( const std::u16string& digits, int& value ) {
		// Five digits at most keep the value far inside an int. Signs, blanks and zero are
		// refused, so "0x480" is no size.
		if( digits.empty() || digits.size() > 5 ) {
			return false;
		}
		value = 0;
		for( const char16_t c : digits ) {
			if( c < u'0' || c > u'9' ) {
				return false;
			}
			value = value * 10 + ( c - u'0' );
		}
		return value >= 1;
	};
	return cross != std::u16string::npos && number( size.substr( 0, cross ), width ) && number( size.substr( cross + 1 ), height );
}

// Bytes of a frame: the luma plane and the chroma pairs of each 2 x 2 block.
int64_t FrameBytes( int width, int height )
{
	// Odd sides round up to whole blocks: 5 x 3 takes 15 bytes of luma and 2 x 3 x 2 = 12 of
	// chroma, 27 in all. The 64-bit arithmetic keeps large sides from overflowing.
	return int64_t{ width } * height + 2 * ( ( int64_t{ width } + 1 ) / 2 ) * ( ( int64_t{ height } + 1 ) / 2 );
}

uint8_t Clamp( int value )
{
	return static_cast<uint8_t>( std::clamp( value, 0, 255 ) );
}

// Decodes the single frame row by row from the file it refers to, which must outlive it. The size
// is fixed in the constructor, which accepts only a file whose length is exactly that of the
// frame.
class CNv21Decoder : public CPageDecoder {
public:
	explicit CNv21Decoder( Twk::CBaseFile& file ) : file( file )
	{
		const Twk::CUnicodeString name = file.GetFileName();
		if( !SizeFromName( name, layout.Width, layout.Height ) || layout.Width > MaxPageSide || layout.Height > MaxPageSide
			|| FrameBytes( layout.Width, layout.Height ) != file.GetLength() )
		{
			RaiseInvalidFile( name );
		}
		layout.ColorType = Image::ICT_Color;
	}
	int PageCount() const override { return 1; }
	void DecodePage( int, CPageSink& sink ) override
	{
		const size_t width = static_cast<size_t>( layout.Width );
		// Bytes of a chroma row, two for each pair of pixels: width 5 needs 6.
		const size_t chromaWidth = 2 * ( ( width + 1 ) / 2 );
		std::vector<uint8_t> luma( width * 2 );
		std::vector<uint8_t> chroma( chromaWidth );
		std::vector<uint8_t> rgb( width * 3 );
		const int64_t chromaStart = int64_t{ layout.Width } * layout.Height;
		sink.Begin( layout );
		for( int y = 0; y < layout.Height; y++ ) {
			// Luma and chroma lie in separate planes, so the position must be set again for each
			// read.
			file.Seek( int64_t{ y } * layout.Width, Twk::CBaseFile::SeekBegin );
			if( ReadAvailable( file, luma.data(), width ) != width ) {
				RaiseInvalidFile( file.GetFileName() );
			}
			// One chroma row serves two luma rows: it is read on the even row and kept for the odd
			// one after it.
			if( y % 2 == 0 ) {
				file.Seek( chromaStart + int64_t{ y / 2 } * static_cast<int64_t>( chromaWidth ), Twk::CBaseFile::SeekBegin );
				if( ReadAvailable( file, chroma.data(), chromaWidth ) != chromaWidth ) {
					RaiseInvalidFile( file.GetFileName() );
				}
			}
			for( size_t x = 0; x < width; x++ ) {
				// Fixed-point arithmetic with 8 fractional bits, where adding 128 rounds the
				// result. Luma 16 with neutral chroma gives 128 >> 8 = 0, and luma 235 gives (298
				// x 219 + 128) >> 8 = 255.
				const int c = 298 * ( luma[x] - 16 );
				// Both pixels of a pair share the samples at its even index: x = 5 takes V from
				// byte 4 and U from byte 5.
				const int v = chroma[x / 2 * 2] - 128;
				const int u = chroma[x / 2 * 2 + 1] - 128;
				// Strong chroma can push the sums below 0 or above 255, so they are clamped, not
				// cut to a byte.
				rgb[3 * x] = Clamp( ( c + 409 * v + 128 ) >> 8 );
				rgb[3 * x + 1] = Clamp( ( c - 100 * u - 208 * v + 128 ) >> 8 );
				rgb[3 * x + 2] = Clamp( ( c + 516 * u + 128 ) >> 8 );
			}
			sink.PutRgbRow( y, rgb.data(), true );
		}
	}

private:
	Twk::CBaseFile& file;
	CPageLayout layout;
};

// The two null entries stand for the encoder and its compressions, which makes CMultiPageFormat
// refuse the write mode.
constexpr CMultiPageCodec Nv21Codec{
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageDecoder> { return std::make_unique<CNv21Decoder>( file ); }, nullptr, nullptr };

class CNv21FileFormat : public CMultiPageFormat {
public:
	CNv21FileFormat() : CMultiPageFormat( Image::IFF_Nv21, u"NV21", u"image/x-nv21", { u"nv21" }, 0, Nv21Codec ) {}
	bool IsSignature( const uint8_t*, size_t ) const override { return false; }
	// The content tells nothing: the name and the length decide.
	bool TestSignature( Image::IBaseFileOpener* opener ) override
	{
		int width = 0;
		int height = 0;
		if( !SizeFromName( opener->GetFileName(), width, height ) ) {
			return false;
		}
		// The name alone is not enough here: the length must match the frame to the byte.
		// CanOpenFileName has no file to measure and goes by the name only.
		return FrameBytes( width, height ) == opener->OpenBaseFile()->GetLength();
	}
	bool CanOpenFileName( const Twk::CUnicodeString& fileName ) override
	{
		int width = 0;
		int height = 0;
		return SizeFromName( fileName, width, height );
	}
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CNv21FileFormat, u"Image.Format.Nv21FileFormat" );
