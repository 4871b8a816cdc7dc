// The PDF format module ("Image.Format.PdfImageFileFormat", id 8) over
// poppler's C++ interface: every page rendered at the resolution of the
// options (300 dpi without them). A page is first rendered without
// anti-aliasing; when that gives only black and white (or the smoothed black
// and white of a scanned bi-level image) it is handed over as a run-length
// page, otherwise it is rendered anti-aliased and handed over as a gray page
// when every pixel is gray, else as a colour one. Large pages are
// rendered in bands. Read only; poppler's messages are swallowed.
#include "siblings/formats/FormatCommon.h"

#include "image/model/ImagesCreator.h"
#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace ImageFormats {

namespace {

// Bytes of one rendered band.
constexpr int64_t BandBytes = int64_t{ 32 } << 20;
// Files read from an opener are held in memory up to this.
constexpr int64_t MaxPdfFileBytes = int64_t{ 1 } << 30;
constexpr int MaxPdfResolution = 2400;

void IgnorePopplerMessage( const std::string&, void* )
{
}

void SilencePoppler()
{
	static std::once_flag once;
	std::call_once( once, [] { poppler::set_debug_error_function( IgnorePopplerMessage, nullptr ); } );
}

bool IsPdfSignature( const uint8_t* bytes, size_t count )
{
	// The header may follow other bytes within the first kilobyte.
	for( size_t i = 0; i + 5 <= count; i++ ) {
		if( std::memcmp( bytes + i, "%PDF-", 5 ) == 0 ) {
			return true;
		}
	}
	return false;
}

// Whether a page rendered without anti-aliasing to these gray levels is
// black and white: only black and white, or a smoothed bi-level image, whose
// other levels are at most 40% of the pixels and spread (no level holds a
// quarter of them, as a gray fill would).
bool IsBiLevel( const std::vector<int64_t>& levels )
{
	int64_t all = 0;
	int64_t between = 0;
	int64_t most = 0;
	for( int level = 0; level < 256; level++ ) {
		all += levels[level];
		if( level != 0 && level != 255 ) {
			between += levels[level];
			most = std::max( most, levels[level] );
		}
	}
	return between == 0 || ( between * 5 <= all * 2 && most * 4 < between );
}

class CPdfDocument {
public:
	CPdfDocument( std::unique_ptr<poppler::document> document, std::vector<char> bytes, const Twk::CUnicodeString& name,
		int resolution ) :
		bytes( std::move( bytes ) ),
		document( std::move( document ) ),
		name( name ),
		resolution( resolution )
	{
		if( this->document == nullptr ) {
			RaiseInvalidFile( name );
		}
		if( this->document->is_locked() ) {
			RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, name, "the document is protected by a password" );
		}
		pageCount = this->document->pages();
		if( pageCount < 1 || pageCount > MaxPageCount ) {
			RaiseInvalidFile( name );
		}
	}

	int PageCount() const { return pageCount; }
	void RenderPage( int index, CPageSink& sink );

private:
	// Bytes of a document loaded from memory, which poppler reads in place.
	const std::vector<char> bytes;
	const std::unique_ptr<poppler::document> document;
	const Twk::CUnicodeString name;
	const int resolution;
	int pageCount = 0;

	poppler::image Render( const poppler::page& page, bool antialiased, poppler::image::format_enum format, int top, int rows, int width,
		int dpi = 0 );
	void SampleBiLevel( const poppler::page& page, const CPageLayout& layout, std::vector<uint8_t>& bits );
	bool HasColour( const poppler::page& page, const CPageLayout& layout, int bandRows );
};

poppler::image CPdfDocument::Render( const poppler::page& page, bool antialiased, poppler::image::format_enum format, int top, int rows,
	int width, int dpi )
{
	poppler::page_renderer renderer;
	renderer.set_render_hints( antialiased ? poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing : 0 );
	renderer.set_image_format( format );
	renderer.set_paper_color( 0xFFFFFFFF );
	// dpi: the resolution down the page, when other than across.
	poppler::image image = renderer.render_page( &page, resolution, dpi > 0 ? dpi : resolution, 0, top, width, rows );
	const int pixelBytes = format == poppler::image::format_gray8 ? 1 : 3;
	if( !image.is_valid() || image.width() != width || image.height() != rows || image.bytes_per_row() < width * pixelBytes ) {
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, name, "the page cannot be rendered" );
	}
	return image;
}

// The renderer smooths images drawn at less than four times their size on
// both axes, but repeats their pixels from four times on either: a smoothed
// bi-level page is rendered again at four times the resolution down the page
// and the middle row of each four taken.
void CPdfDocument::SampleBiLevel( const poppler::page& page, const CPageLayout& layout, std::vector<uint8_t>& bits )
{
	constexpr int Scale = 4;
	const size_t rowPixels = static_cast<size_t>( layout.Width );
	const size_t bitsRow = ( rowPixels + 7 ) / 8;
	const int bandRows = static_cast<int>( std::max<int64_t>( 1, BandBytes / ( int64_t{ layout.Width } * Scale ) ) );
	std::fill( bits.begin(), bits.end(), 0 );
	for( int top = 0; top < layout.Height; top += bandRows ) {
		const int rows = std::min( bandRows, layout.Height - top );
		const poppler::image band =
			Render( page, false, poppler::image::format_gray8, top * Scale, rows * Scale, layout.Width, resolution * Scale );
		for( int y = 0; y < rows; y++ ) {
			const auto* gray = reinterpret_cast<const uint8_t*>( band.const_data() ) + static_cast<size_t>( band.bytes_per_row() ) * ( y * Scale + Scale / 2 );
			uint8_t* out = bits.data() + bitsRow * static_cast<size_t>( top + y );
			for( size_t x = 0; x < rowPixels; x++ ) {
				if( gray[x] < 128 ) {
					out[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
				}
			}
		}
	}
}

// Whether the page rendered without anti-aliasing has a pixel of colour.
bool CPdfDocument::HasColour( const poppler::page& page, const CPageLayout& layout, int bandRows )
{
	const size_t rowPixels = static_cast<size_t>( layout.Width );
	for( int top = 0; top < layout.Height; top += bandRows ) {
		const int rows = std::min( bandRows, layout.Height - top );
		const poppler::image band = Render( page, false, poppler::image::format_bgr24, top, rows, layout.Width );
		for( int y = 0; y < rows; y++ ) {
			const auto* bgr = reinterpret_cast<const uint8_t*>( band.const_data() ) + static_cast<size_t>( band.bytes_per_row() ) * y;
			if( ClassifyRgbPixels( bgr, rowPixels ) == Image::ICT_Color ) {
				return true;
			}
		}
	}
	return false;
}

void CPdfDocument::RenderPage( int index, CPageSink& sink )
{
	const std::unique_ptr<poppler::page> page( document->create_page( index ) );
	if( page == nullptr ) {
		RaiseInvalidFile( name );
	}
	const poppler::rectf box = page->page_rect( poppler::crop_box );
	const poppler::page::orientation_enum orientation = page->orientation();
	const bool turned = orientation == poppler::page::landscape || orientation == poppler::page::seascape;
	const double widthPoints = turned ? box.height() : box.width();
	const double heightPoints = turned ? box.width() : box.height();
	const double width = std::round( widthPoints * resolution / 72.0 );
	const double height = std::round( heightPoints * resolution / 72.0 );
	if( !( width >= 1 && height >= 1 ) ) {
		RaiseInvalidFile( name );
	}
	if( width > MaxPageSide || height > MaxPageSide ) {
		Image::RaiseImageTooBig();
	}
	CPageLayout layout;
	layout.Width = static_cast<int>( width );
	layout.Height = static_cast<int>( height );
	layout.XResolution = layout.YResolution = resolution;
	const size_t rowPixels = static_cast<size_t>( layout.Width );
	const int bandRows = static_cast<int>( std::max<int64_t>( 1, BandBytes / ( int64_t{ layout.Width } * 3 ) ) );

	// Without anti-aliasing, in gray: only black and white is a black-white
	// page; so is a smoothed bi-level image (many distinct levels, most pixels
	// black or white) once a colour rendering shows no colour.
	const size_t bitsRow = ( rowPixels + 7 ) / 8;
	std::vector<uint8_t> bits( bitsRow * static_cast<size_t>( layout.Height ), 0 );
	std::vector<int64_t> levels( 256, 0 );
	const int grayRows = static_cast<int>( std::max<int64_t>( 1, BandBytes / layout.Width ) );
	for( int top = 0; top < layout.Height; top += grayRows ) {
		const int rows = std::min( grayRows, layout.Height - top );
		const poppler::image band = Render( *page, false, poppler::image::format_gray8, top, rows, layout.Width );
		for( int y = 0; y < rows; y++ ) {
			const auto* gray = reinterpret_cast<const uint8_t*>( band.const_data() ) + static_cast<size_t>( band.bytes_per_row() ) * y;
			uint8_t* out = bits.data() + bitsRow * static_cast<size_t>( top + y );
			for( size_t x = 0; x < rowPixels; x++ ) {
				levels[gray[x]]++;
				if( gray[x] < 128 ) {
					out[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
				}
			}
		}
	}
	const bool pure = levels[0] + levels[255] == layout.Width * int64_t{ layout.Height };
	if( pure || ( IsBiLevel( levels ) && !HasColour( *page, layout, bandRows ) ) ) {
		if( !pure ) {
			SampleBiLevel( *page, layout, bits );
		}
		layout.ColorType = Image::ICT_BlackWhite;
		sink.Begin( layout );
		for( int y = 0; y < layout.Height; y++ ) {
			sink.PutBitsRow( y, bits.data() + bitsRow * static_cast<size_t>( y ), true );
		}
		return;
	}
	bits = {};

	// Anti-aliased colour: gray when every pixel is. A page of one band is
	// rendered once; larger ones are rendered again to be handed over.
	const bool oneBand = bandRows >= layout.Height;
	poppler::image whole;
	layout.ColorType = Image::ICT_Gray;
	for( int top = 0; top < layout.Height && layout.ColorType == Image::ICT_Gray; top += bandRows ) {
		const int rows = std::min( bandRows, layout.Height - top );
		poppler::image band = Render( *page, true, poppler::image::format_bgr24, top, rows, layout.Width );
		for( int y = 0; y < rows; y++ ) {
			const auto* bgr = reinterpret_cast<const uint8_t*>( band.const_data() ) + static_cast<size_t>( band.bytes_per_row() ) * y;
			if( ClassifyRgbPixels( bgr, rowPixels ) == Image::ICT_Color ) {
				layout.ColorType = Image::ICT_Color;
				break;
			}
		}
		if( oneBand ) {
			whole = band;
		}
	}
	sink.Begin( layout );
	std::vector<uint8_t> gray( rowPixels );
	for( int top = 0; top < layout.Height; top += bandRows ) {
		const int rows = std::min( bandRows, layout.Height - top );
		const poppler::image band = oneBand ? whole : Render( *page, true, poppler::image::format_bgr24, top, rows, layout.Width );
		for( int y = 0; y < rows; y++ ) {
			const auto* bgr = reinterpret_cast<const uint8_t*>( band.const_data() ) + static_cast<size_t>( band.bytes_per_row() ) * y;
			if( layout.ColorType == Image::ICT_Color ) {
				sink.PutRgbRow( top + y, bgr, false );
				continue;
			}
			for( size_t x = 0; x < rowPixels; x++ ) {
				gray[x] = bgr[3 * x];
			}
			sink.PutGrayRow( top + y, gray.data(), true );
		}
	}
}

class CPdfImageFile : public Image::IImageFile {
public:
	CPdfImageFile( std::unique_ptr<CPdfDocument> document, const Twk::CUnicodeString& name ) : document( std::move( document ) ), name( name ) {}

	int GetPageCount() override { return document->PageCount(); }
	Twk::CPtr<Image::IImage> GetPageImage( int index ) override
	{
		TWK_ASSERT( index >= 0 && index < document->PageCount() );
		CImagePageSink sink( Image::IFF_Pdf );
		document->RenderPage( index, sink );
		return sink.TakeImage();
	}
	Image::TImageFileFormat GetFormatId() const override { return Image::IFF_Pdf; }
	Twk::CUnicodeString GetFileName() const override { return name; }

private:
	const std::unique_ptr<CPdfDocument> document;
	const Twk::CUnicodeString name;
};

int ResolutionOf( const void* options )
{
	if( options == nullptr ) {
		return Image::CPdfOpenOptions().Resolution;
	}
	const int resolution = static_cast<const Image::CPdfOpenOptions*>( options )->Resolution;
	if( resolution < 1 || resolution > MaxPdfResolution ) {
		TWK_INTERNAL_ERROR( "a PDF resolution outside 1 to 2400" );
	}
	return resolution;
}

class CPdfImageFileFormat : public CImageFileFormatBase, public Image::IPdfImageFileFormat {
public:
	CPdfImageFileFormat() : CImageFileFormatBase( Image::IFF_Pdf, u"PDF", u"application/pdf", { u"pdf" }, 1024 ) {}

	bool SupportsMode( int mode ) const override { return mode == Image::IFM_Read; }
	bool CanWriteColorType( TImageColorType ) const override { return false; }
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return IsPdfSignature( bytes, count ); }

	Twk::CPtr<Image::IImageFile> OpenPdfFileByName( const Twk::CUnicodeString& fileName, const void* options ) override
	{
		const int resolution = ResolutionOf( options );
		SilencePoppler();
		// Opening checks that the file can be read, with the file error.
		Twk::CFile file;
		file.Open( fileName, Twk::CFile::modeRead );
		file.Close();
		std::unique_ptr<poppler::document> document( poppler::document::load_from_file( Twk::Utf16ToUtf8( fileName.Units() ) ) );
		return Twk::CPtr<Image::IImageFile>(
			new CPdfImageFile( std::make_unique<CPdfDocument>( std::move( document ), std::vector<char>(), fileName, resolution ), fileName ) );
	}
	Twk::CPtr<Image::IImageFile> OpenFileByName( const Twk::CUnicodeString& fileName ) override
	{
		return OpenPdfFileByName( fileName, nullptr );
	}
	// From memory: the whole file is read first.
	Twk::CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override
	{
		TWK_ASSERT( opener != nullptr );
		SilencePoppler();
		const std::unique_ptr<Twk::CBaseFile> file = opener->OpenBaseFile();
		const Twk::CUnicodeString name = file->GetFileName();
		const std::vector<uint8_t> bytes = ReadWholeFile( *file, MaxPdfFileBytes );
		std::vector<char> data( bytes.begin(), bytes.end() );
		std::unique_ptr<poppler::document> document(
			data.empty() ? nullptr : poppler::document::load_from_raw_data( data.data(), static_cast<int>( data.size() ) ) );
		return Twk::CPtr<Image::IImageFile>(
			new CPdfImageFile( std::make_unique<CPdfDocument>( std::move( document ), std::move( data ), name, ResolutionOf( nullptr ) ), name ) );
	}
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* ) override
	{
		TWK_INTERNAL_ERROR( "PDF files are only read" );
	}
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( const Twk::CUnicodeString& ) override
	{
		TWK_INTERNAL_ERROR( "PDF files are only read" );
	}
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CPdfImageFileFormat, u"Image.Format.PdfImageFileFormat" );
