// The WebP format module ("Image.Format.WebPImageFileFormat", id 17) over
// libwebp in the helper module "Vessmar.WebP": still images, lossy or
// lossless, alpha flattened over white; pages whose pixels are all gray (or
// black and white) become gray (or run-length) images; the resolution comes
// from the EXIF chunk. It writes lossless files for black-white pages and for
// IC_None, lossy ones at the parameters' quality otherwise, with an EXIF chunk
// of the resolution and orientation. Available while the helper module is.
#include "siblings/formats/FormatCommon.h"
#include "siblings/formats/HelperFunctions.h"
#include "siblings/formats/JpegImageFileFormat.h"

#include "helpers/Vessmar.WebP/WebPApi.h"
#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <cstring>

namespace ImageFormats {

namespace {

using Image::ThirdParty::L_WebP;

// Files beyond this are not read.
constexpr int64_t MaxWebPFileBytes = int64_t{ 1 } << 30;

bool IsWebPSignature( const uint8_t* bytes, size_t count )
{
	return count >= 12 && std::memcmp( bytes, "RIFF", 4 ) == 0 && std::memcmp( bytes + 8, "WEBP", 4 ) == 0;
}

// The EXIF values of a chunk that holds a TIFF structure, with or without the
// "Exif" header.
CExifValues ExifOf( const uint8_t* data, size_t size )
{
	CExifValues values;
	if( data == nullptr || size < 8 ) {
		return values;
	}
	if( std::memcmp( data, "Exif", 4 ) == 0 ) {
		ParseExif( data, size, values );
		return values;
	}
	std::vector<uint8_t> block = { 'E', 'x', 'i', 'f', 0, 0 };
	block.insert( block.end(), data, data + size );
	ParseExif( block.data(), block.size(), values );
	return values;
}

[[noreturn]] void RaiseWebPError( const Twk::CUnicodeString& name, int status )
{
	// libwebp's statuses: 3 unsupported feature, 7 not enough data.
	if( status == 3 ) {
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, name, "a feature the decoder does not support (animation)" );
	}
	if( status == 1 ) {
		Twk::GenerateMemoryException();
	}
	RaiseInvalidFile( name );
}

CPageLayout ReadWebPLayout( Twk::CBaseFile& file )
{
	uint8_t start[4096];
	const size_t got = ReadAvailable( file, start, sizeof( start ) );
	const auto features = HelperFunction<Image::WebP::TGetWebPFeatures>( L_WebP, Image::WebP::GetWebPFeaturesName );
	int32_t width = 0;
	int32_t height = 0;
	int32_t alpha = 0;
	int32_t animated = 0;
	int status = 0;
	{
		CHelperCall call;
		status = features( start, got, &width, &height, &alpha, &animated );
	}
	if( !IsWebPSignature( start, got ) || status != 0 ) {
		RaiseInvalidFile( file.GetFileName() );
	}
	CPageLayout layout;
	layout.Width = width;
	layout.Height = height;
	layout.ColorType = Image::ICT_Color;
	CheckPageLayout( layout, file.GetLength(), file.GetFileName() );
	return layout;
}

// Pixels and EXIF block that the helper module made, given back to it. The
// release function and the helper's heap are found before the helper makes
// anything, so that giving back raises nothing.
struct CWebPDecoded {
	uint8_t* Pixels = nullptr;
	uint8_t* Exif = nullptr;
	size_t ExifSize = 0;
	int32_t Width = 0;
	int32_t Height = 0;
	const Image::WebP::TFreeWebPMemory Release = HelperFunction<Image::WebP::TFreeWebPMemory>( L_WebP, Image::WebP::FreeWebPMemoryName );
	Twk::IMemoryManager* const HelperHeap = Image::ThirdParty::GetForbiddenHeap();

	CWebPDecoded() = default;
	CWebPDecoded( const CWebPDecoded& ) = delete;
	CWebPDecoded& operator=( const CWebPDecoded& ) = delete;
	~CWebPDecoded()
	{
		if( Pixels != nullptr || Exif != nullptr ) {
			const Twk::CMemoryManagerSwitcher call( HelperHeap );
			Release( Pixels );
			Release( Exif );
		}
	}
};

void DecodeWebPFile( Twk::CBaseFile& file, CPageSink& sink )
{
	const int64_t start = file.GetPosition();
	CPageLayout layout = ReadWebPLayout( file );
	file.Seek( start, Twk::CBaseFile::SeekBegin );
	const std::vector<uint8_t> bytes = ReadWholeFile( file, MaxWebPFileBytes );
	const auto decode = HelperFunction<Image::WebP::TDecodeWebP>( L_WebP, Image::WebP::DecodeWebPName );
	CWebPDecoded decoded;
	int status = 0;
	{
		CHelperCall call;
		status = decode( bytes.data(), bytes.size(), &decoded.Pixels, &decoded.Width, &decoded.Height, &decoded.Exif, &decoded.ExifSize );
	}
	if( status != 0 ) {
		RaiseWebPError( file.GetFileName(), status );
	}
	if( decoded.Width != layout.Width || decoded.Height != layout.Height ) {
		RaiseInvalidFile( file.GetFileName() );
	}
	const CExifValues exif = ExifOf( decoded.Exif, decoded.ExifSize );
	layout.XResolution = exif.XResolution;
	layout.YResolution = exif.YResolution;
	layout.Orientation = exif.Orientation;
	const size_t rowBytes = static_cast<size_t>( layout.Width ) * 3;
	layout.ColorType = ClassifyRgbPixels( decoded.Pixels, static_cast<size_t>( layout.Width ) * static_cast<size_t>( layout.Height ) );
	sink.Begin( layout );
	CRgbRowPutter putter( sink, layout.ColorType, layout.Width );
	for( int y = 0; y < layout.Height; y++ ) {
		putter.Put( y, decoded.Pixels + rowBytes * static_cast<size_t>( y ) );
	}
}

void EncodeWebPFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params )
{
	const CPageLayout& layout = source.Layout();
	if( layout.Width > 16383 || layout.Height > 16383 ) {
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, file.GetFileName(), "WebP pages are at most 16383 pixels a side" );
	}
	const size_t width = static_cast<size_t>( layout.Width );
	std::vector<uint8_t> rgb( width * 3 * static_cast<size_t>( layout.Height ) );
	for( int y = 0; y < layout.Height; y++ ) {
		uint8_t* out = rgb.data() + width * 3 * static_cast<size_t>( y );
		if( layout.ColorType == Image::ICT_Color ) {
			std::memcpy( out, source.RgbRow( y, true ), width * 3 );
			continue;
		}
		const bool blackWhite = layout.ColorType == Image::ICT_BlackWhite;
		const uint8_t* row = blackWhite ? source.BitsRow( y, true ) : source.GrayRow( y, true );
		for( size_t x = 0; x < width; x++ ) {
			const uint8_t light = blackWhite ? ( ( row[x / 8] >> ( 7 - x % 8 ) & 1 ) != 0 ? 0 : 255 ) : row[x];
			std::memset( out + 3 * x, light, 3 );
		}
	}
	const bool lossless = layout.ColorType == Image::ICT_BlackWhite || params.GetCompression() == Image::IC_None;
	const std::vector<uint8_t> exif = MakeExif( layout.XResolution, layout.YResolution, layout.Orientation );
	const bool withExif = exif.size() > 20;
	const auto encode = HelperFunction<Image::WebP::TEncodeWebP>( L_WebP, Image::WebP::EncodeWebPName );
	CWebPDecoded encoded;
	uint8_t* output = nullptr;
	size_t outputSize = 0;
	int status = 0;
	{
		CHelperCall call;
		// The chunk holds the TIFF structure without the "Exif" header.
		status = encode( rgb.data(), layout.Width, layout.Height, layout.Width * 3, lossless ? 1 : 0, static_cast<float>( params.GetQuality() ),
			withExif ? exif.data() + 6 : nullptr, withExif ? exif.size() - 6 : 0, &output, &outputSize );
	}
	encoded.Pixels = output;
	if( status != 0 ) {
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, file.GetFileName(), "the page cannot be encoded" );
	}
	file.Write( output, outputSize );
}

std::vector<Image::TImageCompression> WebPCompressions( TImageColorType colorType )
{
	if( colorType == Image::ICT_BlackWhite ) {
		return { Image::IC_None };
	}
	return { Image::IC_None, Image::IC_Jpeg };
}

constexpr CSinglePageCodec WebPCodec{ ReadWebPLayout, DecodeWebPFile, EncodeWebPFile, WebPCompressions };

class CWebPImageFileFormat : public CSinglePageFormat {
public:
	CWebPImageFileFormat() : CSinglePageFormat( Image::IFF_WebP, u"WebP", u"image/webp", { u"webp" }, 12, WebPCodec ) {}
	bool IsAvailable() const override { return IsHelperAvailable( L_WebP ); }
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return IsWebPSignature( bytes, count ); }
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CWebPImageFileFormat, u"Image.Format.WebPImageFileFormat" );
