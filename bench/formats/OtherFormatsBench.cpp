// A 300-dpi A4 page opened from memory through "Image.ImageServices" (a PDF
// by name) with every line read, beside its format's library decoding the
// same bytes into a plain buffer: GIF (giflib), JBIG (libjbig), JPEG 2000
// (OpenJPEG), WebP (libwebp), HEIF (libheif), a vector-text and a scanned
// PDF page (poppler at 300 dpi), and PCX and DCX, which no library reads.
// The files are made once by the format modules' writers, HEIF by the
// library's own encoder tool and the scanned PDF by libtiff's tool.
#include "bench/model/TextPage.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"
#include "siblings/formats/FormatCommon.h"

#include "framework/File.h"
#include "framework/Module.h"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <webp/decode.h>
extern "C" {
#include <jbig.h>
}

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;

using CBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The page's text as black-white, as ink over a light tone (gray), or over
// coloured bands (colour).
Twk::CPtr<Image::IImage> MakePage( Image::TImageColorType colorType )
{
	// The text is built once and kept, since several files are made from it in one run.
	static const std::vector<std::vector<uint8_t>> text = BenchModel::TextPage( 23 );
	const Twk::CPtr<Image::IImage> page = Image::GetImagesCreator()->CreateMemoryImage( PageWidth, PageHeight, 300, colorType, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = page->GetImageWriter();
	std::vector<uint8_t> bits( ( PageWidth + 7 ) / 8 );
	for( int y = 0; y < PageHeight; y++ ) {
		const std::vector<uint8_t>& row = text[y];
		if( colorType == Image::ICT_BlackWhite ) {
			// Bits are only added below, so the row has to start empty each time.
			std::fill( bits.begin(), bits.end(), 0 );
			for( int x = 0; x < PageWidth; x++ ) {
				bits[x / 8] |= static_cast<uint8_t>( row[x] << ( 7 - x % 8 ) );
			}
			auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer.Ptr() );
			// The packed row is turned into runs in the writer's own buffer and then committed,
			// because the length of a run-length line is known only once it is built.
			rle->CommitLine( y, Image::PackedBitsToRleLine( bits.data(), PageWidth, true, rle->GetLineBuffer( y ) ) );
		} else if( colorType == Image::ICT_Gray ) {
			Image::CGrayColor* line = Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y );
			for( int x = 0; x < PageWidth; x++ ) {
				// Larger values are darker: text is 230, and the paper deepens by one every 500
				// pixels, so x = 1000 gives 10.
				line[x] = row[x] != 0 ? 230 : static_cast<uint8_t>( 8 + x / 500 );
			}
		} else {
			Image::CRGBColor* line = Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y );
			for( int x = 0; x < PageWidth; x++ ) {
				// Diagonal bands 64 pixels wide, each one step brighter, from 160 to 239 and then
				// round again: x + y = 640 gives 170.
				const uint8_t band = static_cast<uint8_t>( 160 + ( x + y ) / 64 % 80 );
				// Braces do not allow an int expression to narrow silently, hence the cast; the
				// constants fit a byte and need none. Down the page the middle component falls by
				// one every 40 rows: y = 400 gives 240.
				line[x] = row[x] != 0 ? Image::CRGBColor{ 40, 30, 20 } : Image::CRGBColor{ band, static_cast<uint8_t>( 250 - y / 40 ), 230 };
			}
		}
		writer->ReleaseLine( y );
	}
	return page;
}

CBytes WriteFile( Image::TImageFileFormat id, Image::TImageColorType colorType, Image::TImageCompression compression = Image::IC_Default )
{
	Twk::CMemoryFile file;
	{
		// The inner scope lets go of the writer before the bytes are detached, so that anything
		// written at its end is included.
		Image::IImageFileFormat* format = Image::GetImageServices()->GetFileFormats()->GetFormatById( id );
		const Twk::CPtr<Image::IImageFileWriter> writer = format->CreateWriter( &file );
		Image::CImageWriteParams params;
		params.SetCompression( compression );
		writer->WriteImage( MakePage( colorType ).Ptr(), &params );
	}
	return std::make_shared<const std::vector<uint8_t>>( file.DetachBytes() );
}

// An unset or empty TMPDIR falls back to /tmp. The result is used without a trailing slash, which
// the callers add with the file name.
std::string Folder()
{
	const char* base = std::getenv( "TMPDIR" );
	return std::string( base != nullptr && base[0] != '\0' ? base : "/tmp" );
}

void Save( const std::string& path, const std::vector<uint8_t>& bytes )
{
	// The stream is a temporary, closed and flushed at the end of the statement, so the file is
	// complete before a tool is started on it.
	std::ofstream( path, std::ios::binary ).write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
}

CBytes Load( const std::string& path )
{
	std::ifstream in( path, std::ios::binary );
	// istreambuf_iterator takes the bytes as they are; the formatted istream_iterator would skip
	// those that look like white space.
	return std::make_shared<const std::vector<uint8_t>>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

const CBytes& GifGray()
{
	// As with the getters below, the first call makes the file and later ones return the same
	// bytes.
	static const CBytes bytes = WriteFile( Image::IFF_Gif, Image::ICT_Gray );
	return bytes;
}

const CBytes& PcxGray()
{
	static const CBytes bytes = WriteFile( Image::IFF_Pcx, Image::ICT_Gray );
	return bytes;
}

const CBytes& DcxBlackWhite()
{
	static const CBytes bytes = WriteFile( Image::IFF_Dcx, Image::ICT_BlackWhite );
	return bytes;
}

const CBytes& JbigBlackWhite()
{
	static const CBytes bytes = WriteFile( Image::IFF_Jbig, Image::ICT_BlackWhite );
	return bytes;
}

const CBytes& Jp2Color()
{
	static const CBytes bytes = WriteFile( Image::IFF_Jpeg2k, Image::ICT_Color, Image::IC_Jpeg );
	return bytes;
}

const CBytes& WebPColor()
{
	static const CBytes bytes = WriteFile( Image::IFF_WebP, Image::ICT_Color );
	return bytes;
}

// Files made by command-line tools from files of the modules.
// The command has INPUT and OUTPUT where the files go.
std::string ToolFile( Image::TImageFileFormat source, Image::TImageColorType colorType, const char* extension, std::string command )
{
	// Writes a page to a temporary file, puts both paths into the command, runs it and returns the
	// path of the result. A source other than TIFF gets the .png extension, so the callers pass
	// TIFF or PNG.
	const std::string input = Folder() + "/bench-page-input" + ( source == Image::IFF_Tiff ? ".tif" : ".png" );
	const std::string output = Folder() + "/bench-page" + extension;
	Save( input, *WriteFile( source, colorType, source == Image::IFF_Tiff ? Image::IC_CcittG4 : Image::IC_Default ) );
	// The command is this function's own copy, so it can be edited. 5 and 6 are the lengths of the
	// two words. Each is looked up by itself, so a tool may name its output before its input, as
	// tiff2pdf does here.
	command.replace( command.find( "INPUT" ), 5, input );
	command.replace( command.find( "OUTPUT" ), 6, output );
	// The tool's own output is discarded, so the command is printed on failure; without the file
	// there is nothing to measure, and the process ends.
	if( std::system( ( command + " >/dev/null 2>&1" ).c_str() ) != 0 ) {
		std::fprintf( stderr, "cannot run %s\n", command.c_str() );
		std::exit( 1 );
	}
	// The input has served its purpose; the result stays on disk, because the PDF is opened by
	// name in each iteration.
	std::remove( input.c_str() );
	return output;
}

const CBytes& HeicColor()
{
	static const CBytes bytes = Load( ToolFile( Image::IFF_Png, Image::ICT_Color, ".heic", "heif-enc -q 90 INPUT -o OUTPUT" ) );
	return bytes;
}

const std::string& ScannedPdf()
{
	static const std::string path = ToolFile( Image::IFF_Tiff, Image::ICT_BlackWhite, ".pdf", "tiff2pdf -o OUTPUT INPUT" );
	return path;
}

// An A4 page of 60 lines of Helvetica text.
const std::string& TextPdf()
{
	static const std::string path = [] {
		// Sets a 10-point font and a 12-point line step, and starts at (56, 780). The ' operator
		// moves down a line before showing its text, so the first line lies at 768 and the
		// sixtieth at 780 - 60 * 12 = 60, still on the page.
		std::string content = "BT /F1 10 Tf 12 TL 56 780 Td";
		for( int line = 0; line < 60; line++ ) {
			content += " (Line " + std::to_string( line ) + " of a vector page: the quick brown fox jumps over the lazy dog again and again.) '";
		}
		content += " ET";
		// An object's number is its place in this array plus one, and references such as "4 0 R"
		// depend on that order. The page box of 595.2 by 841.92 points is 2480 by 3508 pixels at
		// 300 dpi.
		const std::string objects[] = { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
			"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
			"<< /Length " + std::to_string( content.size() ) + " >>\nstream\n" + content + "\nendstream",
			"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" };
		std::string pdf = "%PDF-1.4\n";
		std::vector<size_t> offsets;
		for( size_t i = 0; i < 5; i++ ) {
			// The offset is taken before the object is appended, since the cross-reference table
			// wants the position of its first byte. For object 1 that is 9, the length of the
			// header line.
			offsets.push_back( pdf.size() );
			pdf += std::to_string( i + 1 ) + " 0 obj\n" + objects[i] + "\nendobj\n";
		}
		const size_t table = pdf.size();
		// Six entries: the free entry for object 0, which every table starts with, and the five
		// objects.
		pdf += "xref\n0 6\n0000000000 65535 f \n";
		for( const size_t offset : offsets ) {
			char entry[24];
			// A table entry must be exactly 20 bytes, line end included: ten digits, a space, five
			// digits, a space, "n", a space and the newline. Object 1 gives "0000000009 00000 n ".
			std::snprintf( entry, sizeof( entry ), "%010zu 00000 n \n", offset );
			pdf += entry;
		}
		// startxref gives the position of the table, from which a reader finds all the objects;
		// Size counts the free entry too.
		pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string( table ) + "\n%%EOF\n";
		const std::string name = Folder() + "/bench-text.pdf";
		Save( name, std::vector<uint8_t>( pdf.begin(), pdf.end() ) );
		return name;
	}();
	return path;
}

void Report( benchmark::State& state, size_t bytes )
{
	state.counters["file KB"] = static_cast<double>( bytes ) / 1024.0;
	state.counters["pages/s"] = benchmark::Counter( static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
}

// Borrows the page for the call. The height comes from the page, not from the constant, because
// for a PDF the size follows from the document.
void ReadEveryLine( Image::IImage* page )
{
	const Twk::CPtr<Image::IImageReader> reader = page->GetImageReader();
	const int height = page->GetImageInfo()->GetHeight();
	for( int y = 0; y < height; y++ ) {
		switch( page->GetColorType() ) {
			case Image::ICT_BlackWhite:
				// The colour type selects the reader interface; the line is passed to
				// DoNotOptimize so that fetching it is not dropped as unused.
				benchmark::DoNotOptimize( Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y ) );
				break;
			case Image::ICT_Gray:
				benchmark::DoNotOptimize( Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y ) );
				break;
			case Image::ICT_Color:
				benchmark::DoNotOptimize( Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ) );
				break;
		}
		reader->ReleaseLine( y );
	}
}

// Opens the bytes through the facade and reads every line of the page.
void OpenAndRead( benchmark::State& state, const CBytes& bytes )
{
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( bytes, u"page" ) );
	for( auto _ : state ) {
		// The page is a temporary that lives until the end of the statement, so the raw pointer
		// stays valid while the lines are read.
		ReadEveryLine( services->OpenImageFile( opener.Ptr(), Image::IFF_None )->GetPageImage( 0 ).Ptr() );
	}
	Report( state, bytes->size() );
}

void OpenAndReadByName( benchmark::State& state, const std::string& path )
{
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	for( auto _ : state ) {
		// The path is opened anew in each iteration, so the time includes access to the file as
		// well as rendering.
		ReadEveryLine( services->OpenImageFile( Twk::CUnicodeString::FromUtf8( path ), nullptr )->GetPageImage( 0 ).Ptr() );
	}
	// Opened at the end, the stream's position is the file's size. This comes after the loop,
	// outside the timing.
	std::ifstream in( path, std::ios::binary | std::ios::ate );
	Report( state, static_cast<size_t>( in.tellg() ) );
}

// In these wrappers the file is an argument, so it is made before the timed loop is entered.
void ModuleGifGray( benchmark::State& state ) { OpenAndRead( state, GifGray() ); }
void ModulePcxGray( benchmark::State& state ) { OpenAndRead( state, PcxGray() ); }
void ModuleDcxBlackWhite( benchmark::State& state ) { OpenAndRead( state, DcxBlackWhite() ); }
void ModuleJbigBlackWhite( benchmark::State& state ) { OpenAndRead( state, JbigBlackWhite() ); }
void ModuleJp2Color( benchmark::State& state ) { OpenAndRead( state, Jp2Color() ); }
void ModuleWebPColor( benchmark::State& state ) { OpenAndRead( state, WebPColor() ); }
void ModuleHeicColor( benchmark::State& state ) { OpenAndRead( state, HeicColor() ); }
void ModulePdfText( benchmark::State& state ) { OpenAndReadByName( state, TextPdf() ); }
void ModulePdfScan( benchmark::State& state ) { OpenAndReadByName( state, ScannedPdf() ); }

struct CGifSource {
	const std::vector<uint8_t>* Bytes;
	size_t Position = 0;
};

int GifRead( GifFileType* gif, GifByteType* buffer, int count )
{
	// UserData is the first argument of DGifOpen.
	auto* source = static_cast<CGifSource*>( gif->UserData );
	// Near the end fewer bytes are returned than asked for. The position advances by just what was
	// copied, so it stays within the size and the subtraction cannot wrap.
	const size_t n = std::min( static_cast<size_t>( count ), source->Bytes->size() - source->Position );
	std::memcpy( buffer, source->Bytes->data() + source->Position, n );
	source->Position += n;
	return static_cast<int>( n );
}

void GiflibGifGray( benchmark::State& state )
{
	const CBytes& bytes = GifGray();
	for( auto _ : state ) {
		std::vector<uint8_t> buffer( size_t{ PageWidth } * PageHeight );
		CGifSource source{ bytes.get() };
		int error = 0;
		GifFileType* gif = DGifOpen( &source, GifRead, &error );
		GifRecordType type = UNDEFINED_RECORD_TYPE;
		while( DGifGetRecordType( gif, &type ) == GIF_OK && type != IMAGE_DESC_RECORD_TYPE ) {
		}
		DGifGetImageDesc( gif );
		for( int y = 0; y < PageHeight; y++ ) {
			// giflib gives palette indices, one byte a pixel; they are not looked up in the colour
			// map.
			DGifGetLine( gif, buffer.data() + size_t{ PageWidth } * y, PageWidth );
		}
		DGifCloseFile( gif, &error );
		benchmark::DoNotOptimize( buffer.data() );
	}
	Report( state, bytes->size() );
}

void LibjbigJbigBlackWhite( benchmark::State& state )
{
	const CBytes& bytes = JbigBlackWhite();
	for( auto _ : state ) {
		jbg_dec_state decoder;
		jbg_dec_init( &decoder );
		size_t used = 0;
		// The whole file goes in with one call. The library takes a non-const pointer, hence the
		// cast.
		jbg_dec_in( &decoder, const_cast<unsigned char*>( bytes->data() ), bytes->size(), &used );
		// The image belongs to the decoder, so it has to be used before jbg_dec_free.
		benchmark::DoNotOptimize( jbg_dec_getimage( &decoder, 0 ) );
		jbg_dec_free( &decoder );
	}
	Report( state, bytes->size() );
}

struct COpjSource {
	const std::vector<uint8_t>* Bytes;
	size_t Position = 0;
};

void OpenJpegJp2Color( benchmark::State& state )
{
	const CBytes& bytes = Jp2Color();
	for( auto _ : state ) {
		COpjSource source{ bytes.get() };
		// OPJ_TRUE makes it an input stream, here with a 64 KB buffer; the library calls the
		// functions below to refill it.
		opj_stream_t* stream = opj_stream_create( 1 << 16, OPJ_TRUE );
		// The null pointer is the function that would free the user data; the source is a local
		// variable and needs none.
		opj_stream_set_user_data( stream, &source, nullptr );
		// The stream cannot find the length of the data by itself, so it is told.
		opj_stream_set_user_data_length( stream, bytes->size() );
		// A lambda without captures converts to the C function pointer wanted here; the reading
		// state comes in through the data argument.
		opj_stream_set_read_function( stream, []( void* buffer, OPJ_SIZE_T count, void* data ) -> OPJ_SIZE_T {
			auto* s = static_cast<COpjSource*>( data );
			const size_t n = std::min( count, s->Bytes->size() - s->Position );
			std::memcpy( buffer, s->Bytes->data() + s->Position, n );
			s->Position += n;
			// The library takes -1 converted to the unsigned type as the end of the stream, so an
			// empty read is not reported as 0.
			return n == 0 ? static_cast<OPJ_SIZE_T>( -1 ) : n;
		} );
		opj_stream_set_skip_function( stream, []( OPJ_OFF_T count, void* data ) -> OPJ_OFF_T {
			static_cast<COpjSource*>( data )->Position += static_cast<size_t>( count );
			return count;
		} );
		// Seeking sets an absolute position, while the skip function above moves relative to the
		// current one.
		opj_stream_set_seek_function( stream, []( OPJ_OFF_T position, void* data ) -> OPJ_BOOL {
			static_cast<COpjSource*>( data )->Position = static_cast<size_t>( position );
			return OPJ_TRUE;
		} );
		opj_codec_t* codec = opj_create_decompress( OPJ_CODEC_JP2 );
		opj_dparameters_t parameters;
		opj_set_default_decoder_parameters( &parameters );
		opj_setup_decoder( codec, &parameters );
		opj_image_t* image = nullptr;
		// Reading the header creates the image with its size and components; opj_decode then fills
		// in the samples.
		opj_read_header( stream, codec, &image );
		opj_decode( codec, stream, image );
		opj_end_decompress( codec, stream );
		// OpenJPEG leaves each component in a plane of its own with 32-bit samples; interleaving
		// them is not part of this figure.
		benchmark::DoNotOptimize( image->comps[0].data );
		opj_image_destroy( image );
		opj_destroy_codec( codec );
		opj_stream_destroy( stream );
	}
	Report( state, bytes->size() );
}

void LibwebpWebPColor( benchmark::State& state )
{
	const CBytes& bytes = WebPColor();
	for( auto _ : state ) {
		std::vector<uint8_t> buffer( size_t{ PageWidth } * PageHeight * 3 );
		// The rows are written without padding, three bytes a pixel, blue first, so no conversion
		// is needed afterwards.
		WebPDecodeBGRInto( bytes->data(), bytes->size(), buffer.data(), buffer.size(), PageWidth * 3 );
		benchmark::DoNotOptimize( buffer.data() );
	}
	Report( state, bytes->size() );
}

void LibheifHeicColor( benchmark::State& state )
{
	const CBytes& bytes = HeicColor();
	for( auto _ : state ) {
		heif_context* context = heif_context_alloc();
		// The context keeps a pointer to the bytes, which must outlive it; here they are held for
		// the whole run.
		heif_context_read_from_memory_without_copy( context, bytes->data(), bytes->size(), nullptr );
		heif_image_handle* handle = nullptr;
		heif_context_get_primary_image_handle( context, &handle );
		heif_image* image = nullptr;
		// Asking for interleaved RGB makes the colour conversion part of the timed decoding.
		heif_decode_image( handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr );
		int stride = 0;
		benchmark::DoNotOptimize( heif_image_get_plane_readonly( image, heif_channel_interleaved, &stride ) );
		// The plane's pointer belongs to the image, so the release comes after its use; the handle
		// and the context follow in the reverse order of their creation.
		heif_image_release( image );
		heif_image_handle_release( handle );
		heif_context_free( context );
	}
	Report( state, bytes->size() );
}

// poppler renders the page at 300 dpi, as the module's first pass does.
void PopplerPdf( benchmark::State& state, const std::string& path )
{
	for( auto _ : state ) {
		// The document is loaded again each time, so parsing is counted along with rendering, as
		// it is for the module.
		const std::unique_ptr<poppler::document> document( poppler::document::load_from_file( path ) );
		const std::unique_ptr<poppler::page> page( document->create_page( 0 ) );
		poppler::page_renderer renderer;
		// Eight-bit gray is set for both PDF files, the vector text and the scan.
		renderer.set_image_format( poppler::image::format_gray8 );
		const poppler::image image = renderer.render_page( page.get(), 300, 300 );
		benchmark::DoNotOptimize( image.const_data() );
	}
	std::ifstream in( path, std::ios::binary | std::ios::ate );
	Report( state, static_cast<size_t>( in.tellg() ) );
}

void PopplerPdfText( benchmark::State& state ) { PopplerPdf( state, TextPdf() ); }
void PopplerPdfScan( benchmark::State& state ) { PopplerPdf( state, ScannedPdf() ); }

} // namespace

// Each format's module run is registered next to its library's, so the two appear together in the
// results; PCX and DCX stand alone at the end.
BENCHMARK( ModuleGifGray )->Unit( benchmark::kMillisecond );
BENCHMARK( GiflibGifGray )->Unit( benchmark::kMillisecond );
BENCHMARK( ModuleJbigBlackWhite )->Unit( benchmark::kMillisecond );
BENCHMARK( LibjbigJbigBlackWhite )->Unit( benchmark::kMillisecond );
BENCHMARK( ModuleJp2Color )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenJpegJp2Color )->Unit( benchmark::kMillisecond );
BENCHMARK( ModuleWebPColor )->Unit( benchmark::kMillisecond );
BENCHMARK( LibwebpWebPColor )->Unit( benchmark::kMillisecond );
BENCHMARK( ModuleHeicColor )->Unit( benchmark::kMillisecond );
BENCHMARK( LibheifHeicColor )->Unit( benchmark::kMillisecond );
BENCHMARK( ModulePdfText )->Unit( benchmark::kMillisecond );
BENCHMARK( PopplerPdfText )->Unit( benchmark::kMillisecond );
BENCHMARK( ModulePdfScan )->Unit( benchmark::kMillisecond );
BENCHMARK( PopplerPdfScan )->Unit( benchmark::kMillisecond );
BENCHMARK( ModulePcxGray )->Unit( benchmark::kMillisecond );
BENCHMARK( ModuleDcxBlackWhite )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	// heif_init and heif_deinit form a pair, passed as the two callbacks around the run, so
	// libheif is not set up anew in each iteration.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { heif_init( nullptr ); return true; }, [] { heif_deinit(); } );
}
