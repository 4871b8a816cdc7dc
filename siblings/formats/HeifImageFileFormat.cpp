// The HEIF format module ("Image.Format.HeifImageFileFormat", id 16) over
// libheif in the helper module "Vessmar.Heif": the primary image of HEIC
// files and of AVIF files where the installed libheif decodes them, alpha
// flattened over white, with the resolution and orientation of its EXIF
// block. A file whose EXIF block records an orientation other than 1 is
// decoded as stored and that orientation recorded; otherwise the file's own
// rotation and mirroring are applied. Read only; available while the helper
// module is.
#include "siblings/formats/FormatCommon.h"
#include "siblings/formats/HelperFunctions.h"
#include "siblings/formats/JpegImageFileFormat.h"

#include "helpers/Vessmar.Heif/HeifApi.h"
#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <cstring>

namespace ImageFormats {

namespace {

using Image::ThirdParty::L_Heif;

constexpr int64_t MaxHeifFileBytes = int64_t{ 1 } << 30;

bool IsHeifSignature( const uint8_t* bytes, size_t count )
{
	if( count < 12 || std::memcmp( bytes + 4, "ftyp", 4 ) != 0 ) {
		return false;
	}
	static const char* const brands[] = { "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis" };
	for( const char* brand : brands ) {
		if( std::memcmp( bytes + 8, brand, 4 ) == 0 ) {
			return true;
		}
	}
	return false;
}

// The EXIF values of libheif's block: a 4-byte offset to the TIFF header.
CExifValues ExifOf( const uint8_t* data, size_t size )
{
	CExifValues values;
	if( data == nullptr || size < 4 ) {
		return values;
	}
	const uint32_t offset = uint32_t{ data[0] } << 24 | uint32_t{ data[1] } << 16 | uint32_t{ data[2] } << 8 | data[3];
	if( offset > size - 4 ) {
		return values;
	}
	std::vector<uint8_t> block = { 'E', 'x', 'i', 'f', 0, 0 };
	block.insert( block.end(), data + 4 + offset, data + size );
	// Some writers put the "Exif" header before the TIFF structure.
	if( ParseExif( block.data() + 6, block.size() - 6, values ) ) {
		return values;
	}
	ParseExif( block.data(), block.size(), values );
	return values;
}

// An open HEIF file of the helper module, closed on every path.
class CHeifFile {
public:
	explicit CHeifFile( Twk::CBaseFile& file ) :
		name( file.GetFileName() ),
		length( file.GetLength() ),
		bytes( ReadWholeFile( file, MaxHeifFileBytes ) )
	{
		if( !IsHeifSignature( bytes.data(), bytes.size() ) ) {
			RaiseInvalidFile( name );
		}
		const auto open = HelperFunction<Image::Heif::TOpenHeif>( L_Heif, Image::Heif::OpenHeifName );
		opened.Close = HelperFunction<Image::Heif::TCloseHeif>( L_Heif, Image::Heif::CloseHeifName );
		int status = 0;
		{
			CHelperCall call;
			status = open( bytes.data(), bytes.size(), MaxPageSide, &opened.Handle, &primary, message, sizeof( message ) );
		}
		if( status != 0 ) {
			Fail( status );
		}
		exif = ExifOf( primary.Exif, primary.ExifSize );
		layout.Width = primary.Width;
		layout.Height = primary.Height;
		layout.ColorType = Image::ICT_Color;
		layout.XResolution = exif.XResolution;
		layout.YResolution = exif.YResolution;
		CheckPageLayout( layout, length, name );
	}
	CHeifFile( const CHeifFile& ) = delete;
	CHeifFile& operator=( const CHeifFile& ) = delete;

	const CPageLayout& Layout() const { return layout; }

	void Decode( CPageSink& sink )
	{
		const bool asStored = exif.Orientation > 1;
		const auto decode = HelperFunction<Image::Heif::TDecodeHeif>( L_Heif, Image::Heif::DecodeHeifName );
		int32_t width = 0;
		int32_t height = 0;
		int32_t stride = 0;
		const uint8_t* rgb = nullptr;
		int status = 0;
		{
			CHelperCall call;
			status = decode( opened.Handle, asStored ? 0 : 1, &width, &height, &rgb, &stride, message, sizeof( message ) );
		}
		if( status != 0 ) {
			Fail( status );
		}
		CPageLayout page = layout;
		page.Width = width;
		page.Height = height;
		page.Orientation = asStored ? exif.Orientation : 0;
		CheckPageLayout( page, length, name );
		// Gray when every pixel is.
		bool gray = true;
		for( int y = 0; y < height && gray; y++ ) {
			gray = ClassifyRgbPixels( rgb + static_cast<size_t>( stride ) * static_cast<size_t>( y ), static_cast<size_t>( width ) ) != Image::ICT_Color;
		}
		page.ColorType = gray ? Image::ICT_Gray : Image::ICT_Color;
		sink.Begin( page );
		CRgbRowPutter putter( sink, page.ColorType, width );
		for( int y = 0; y < height; y++ ) {
			putter.Put( y, rgb + static_cast<size_t>( stride ) * static_cast<size_t>( y ) );
		}
	}

private:
	const Twk::CUnicodeString name;
	const int64_t length;
	const std::vector<uint8_t> bytes;
	// A member, so that a constructor raising after the open closes it too.
	struct COpenedFile {
		Image::Heif::TCloseHeif Close = nullptr;
		void* Handle = nullptr;
		~COpenedFile()
		{
			if( Handle != nullptr ) {
				CHelperCall call;
				Close( Handle );
			}
		}
	} opened;
	Image::Heif::CHeifPrimary primary{};
	CExifValues exif;
	CPageLayout layout;
	char message[256] = {};

	[[noreturn]] void Fail( int status )
	{
		// libheif's codes: 3 unsupported file type, 4 unsupported feature, 6 memory.
		if( status == 6 ) {
			Twk::GenerateMemoryException();
		}
		if( status == 4 || status == 3 ) {
			RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, name, message );
		}
		RaiseInvalidFile( name );
	}
};

CPageLayout ReadHeifLayout( Twk::CBaseFile& file )
{
	return CHeifFile( file ).Layout();
}

void DecodeHeifFile( Twk::CBaseFile& file, CPageSink& sink )
{
	CHeifFile( file ).Decode( sink );
}

constexpr CSinglePageCodec HeifCodec{ ReadHeifLayout, DecodeHeifFile, nullptr, nullptr };

class CHeifImageFileFormat : public CSinglePageFormat {
public:
	CHeifImageFileFormat() : CSinglePageFormat( Image::IFF_Heif, u"HEIF", u"image/heif", { u"heic", u"heif", u"avif", u"hif" }, 12, HeifCodec ) {}
	bool IsAvailable() const override { return IsHelperAvailable( L_Heif ); }
	bool SupportsMode( int mode ) const override { return mode == Image::IFM_Read; }
	bool CanWriteColorType( TImageColorType ) const override { return false; }
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* ) override
	{
		TWK_INTERNAL_ERROR( "HEIF files are only read" );
	}
	using CSinglePageFormat::CreateWriter;
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return IsHeifSignature( bytes, count ); }
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CHeifImageFileFormat, u"Image.Format.HeifImageFileFormat" );
