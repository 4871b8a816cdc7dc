// Formats of several pages a file, the colour classification of decoded
// pixels and whole-file reads.
#include "siblings/formats/FormatCommon.h"

#include "image/module/ErrorIds.h"

#include <cstring>

namespace ImageFormats {

// Finds the narrowest colour type that holds the pixels without loss. The first pixel with unequal
// channels settles it as colour; a single gray of 128 rules out black-white but the scan goes on,
// since colour may still follow. With no pixels the answer is black-white.
TImageColorType ClassifyRgbPixels( const uint8_t* rgb, size_t pixelCount )
{
	bool blackWhite = true;
	for( size_t i = 0; i < pixelCount; i++, rgb += 3 ) {
		if( rgb[0] != rgb[1] || rgb[1] != rgb[2] ) {
			return Image::ICT_Color;
		}
		blackWhite = blackWhite && ( rgb[0] == 0 || rgb[0] == 255 );
	}
	return blackWhite ? Image::ICT_BlackWhite : Image::ICT_Gray;
}

CRgbRowPutter::CRgbRowPutter( CPageSink& sink, TImageColorType colorType, int width ) :
	sink( sink ),
	colorType( colorType ),
	width( width ),
	row( static_cast<size_t>( width ) + 8 )
{
}

// Narrows an RGB row to the page's colour type. For black-white and gray only the first channel is
// read, so the pixels must really be of that type, as ClassifyRgbPixels determines it.
void CRgbRowPutter::Put( int y, const uint8_t* rgb )
{
	const size_t count = static_cast<size_t>( width );
	switch( colorType ) {
		case Image::ICT_BlackWhite:
			// The buffer is reused from row to row and the loop only sets bits, so the old ones
			// must go first.
			std::memset( row.data(), 0, ( count + 7 ) / 8 );
			for( size_t x = 0; x < count; x++ ) {
				if( rgb[3 * x] == 0 ) {
					// Black sets a bit, highest first: x = 10 sets 0x20 in byte 1.
					row[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
				}
			}
			sink.PutBitsRow( y, row.data(), true );
			return;
		case Image::ICT_Gray:
			for( size_t x = 0; x < count; x++ ) {
				row[x] = rgb[3 * x];
			}
			sink.PutGrayRow( y, row.data(), true );
			return;
		case Image::ICT_Color:
			sink.PutRgbRow( y, rgb, true );
			return;
	}
}

namespace {

// Owns the file that its decoder reads. The decoder is declared after the file, so it is destroyed
// first and never outlives it.
class CMultiPageImageFile : public Image::IImageFile {
public:
	CMultiPageImageFile( Image::TImageFileFormat formatId, const CMultiPageCodec& codec, std::unique_ptr<Twk::CBaseFile> file ) :
		formatId( formatId ),
		file( std::move( file ) )
	{
		TWK_ASSERT( this->file != nullptr );
		decoder = codec.OpenDecoder( *this->file );
	}

	int GetPageCount() override { return decoder->PageCount(); }
	Twk::CPtr<Image::IImage> GetPageImage( int index ) override
	{
		TWK_ASSERT( index >= 0 && index < decoder->PageCount() );
		// Every call decodes the page anew into a sink of its own.
		CImagePageSink sink( formatId );
		decoder->DecodePage( index, sink );
		return sink.TakeImage();
	}
	Image::TImageFileFormat GetFormatId() const override { return formatId; }
	Twk::CUnicodeString GetFileName() const override { return file->GetFileName(); }

private:
	const Image::TImageFileFormat formatId;
	const std::unique_ptr<Twk::CBaseFile> file;
	std::unique_ptr<CPageDecoder> decoder;
};

class CMultiPageFileWriter : public Image::IImageFileWriter {
public:
	CMultiPageFileWriter( const CMultiPageCodec& codec, Twk::CBaseFile* file ) : codec( codec )
	{
		TWK_ASSERT( file != nullptr );
		encoder = codec.OpenEncoder( *file );
	}

	void WriteImage( Image::IImage* image, Image::IImageWriteParams* params ) override
	{
		TWK_ASSERT( image != nullptr );
		const Image::IImageWriteParams& used = UsedParams( params );
		// The compression is checked against what the codec lists for this image's colour type
		// before the encoder gets the page.
		CheckWritable( image, used.GetCompression(), codec.Compressions( image->GetColorType() ) );
		CPageSource source( image );
		encoder->WritePage( source, used );
	}

private:
	const CMultiPageCodec codec;
	std::unique_ptr<CPageEncoder> encoder;
};

} // namespace

CMultiPageFormat::CMultiPageFormat( Image::TImageFileFormat id, const char16_t* name, const char16_t* mimeType,
		std::initializer_list<const char16_t*> extensions, size_t signatureSize, const CMultiPageCodec& codec ) :
	CImageFileFormatBase( id, name, mimeType, extensions, signatureSize ),
	codec( codec )
{
	// Reading is required, writing optional; but an encoder needs Compressions, which WriteImage
	// calls without a test.
	TWK_ASSERT( codec.OpenDecoder != nullptr && ( codec.OpenEncoder == nullptr || codec.Compressions != nullptr ) );
}

bool CMultiPageFormat::SupportsMode( int mode ) const
{
	return mode == Image::IFM_Read || ( mode == Image::IFM_Write && codec.OpenEncoder != nullptr );
}

Twk::CPtr<Image::IImageFile> CMultiPageFormat::OpenFile( Image::IBaseFileOpener* opener )
{
	TWK_ASSERT( opener != nullptr );
	return Twk::CPtr<Image::IImageFile>( new CMultiPageImageFile( GetFormatId(), codec, opener->OpenBaseFile() ) );
}

Twk::CPtr<Image::IImageFileWriter> CMultiPageFormat::CreateWriter( Twk::CBaseFile* file )
{
	// Callers are expected to ask SupportsMode first, which refuses writing for such a codec.
	if( codec.OpenEncoder == nullptr ) {
		TWK_INTERNAL_ERROR( "a writer of a format that is only read" );
	}
	return Twk::CPtr<Image::IImageFileWriter>( new CMultiPageFileWriter( codec, file ) );
}

std::vector<uint8_t> ReadWholeFile( Twk::CBaseFile& file, int64_t maxBytes )
{
	// Counts from the current position, not the start. The limit is tested before the allocation,
	// so a huge file costs no memory.
	const int64_t left = file.GetLength() - file.GetPosition();
	if( left < 0 || left > maxBytes ) {
		RaiseInvalidFile( file.GetFileName() );
	}
	std::vector<uint8_t> bytes( static_cast<size_t>( left ) );
	// Shrinks the result when fewer bytes arrived than the length promised.
	bytes.resize( ReadAvailable( file, bytes.data(), bytes.size() ) );
	return bytes;
}

// Builds a little-endian block that ParseExif can read back. The resolution is written only if
// both values are positive, and the orientation only within 1..8; with neither, the directory has
// no entries.
std::vector<uint8_t> MakeExif( int xResolution, int yResolution, int orientation )
{
	const bool resolution = xResolution > 0 && yResolution > 0;
	const bool oriented = orientation >= 1 && orientation <= 8;
	const uint16_t count = static_cast<uint16_t>( ( resolution ? 3 : 0 ) + ( oriented ? 1 : 0 ) );
	// The identifier, then the TIFF header: byte order II, the number 42 and the directory's
	// offset, 8.
	std::vector<uint8_t> bytes = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0 };
	const auto put = [&bytes]( uint32_t value, int size ) {
		for( int i = 0; i < size; i++ ) {
			bytes.push_back( static_cast<uint8_t>( value >> ( 8 * i ) ) );
		}
	};
	// The rationals follow the directory: 8 + 2 + 12 x count + 4.
	const uint32_t values = 8 + 2 + 12u * count + 4;
	// With all 4 entries the values start at 8 + 2 + 48 + 4 = 62, so the X fraction lies at 62 and
	// the Y fraction at 70.
	put( count, 2 );
	// Tags in ascending order.
	if( oriented ) {
		// Each entry is tag, type, count and value. A 16-bit value sits in the low bytes of the
		// 4-byte field, so writing it as 32 bits also supplies the padding.
		put( 274, 2 ), put( 3, 2 ), put( 1, 4 ), put( static_cast<uint32_t>( orientation ), 4 );
	}
	if( resolution ) {
		put( 282, 2 ), put( 5, 2 ), put( 1, 4 ), put( values, 4 );
		put( 283, 2 ), put( 5, 2 ), put( 1, 4 ), put( values + 8, 4 );
	}
	if( resolution ) {
		put( 296, 2 ), put( 3, 2 ), put( 1, 4 ), put( 2, 4 );
	}
	// Zero ends the chain of directories; these are the last 4 bytes counted in the offset above.
	put( 0, 4 );
	if( resolution ) {
		put( static_cast<uint32_t>( xResolution ), 4 ), put( 1, 4 );
		put( static_cast<uint32_t>( yResolution ), 4 ), put( 1, 4 );
	}
	return bytes;
}

} // namespace ImageFormats
