// On a 300-dpi A4 colour page (text on cream paper, a red stamp, a blue
// signature): the document's colour components in each stored form, as BMP
// files mapped in place (full and halved chroma) and as lossless (deflate)
// and lossy (the whole page as JPEG) TIFF files: the split alone, writing
// the entries, writing them synced to disk, and the first read (taking the
// entries up and reading every row of the colour page). Beside them libtiff
// writes the page as one deflate and one JPEG TIFF and reads it back.
// Outputs are checked first.
#include "image/document/ImageDocumentImpl.h"
#include "image/model/MappedRasterImage.h"
#include "bench/support/BenchMain.h"
#include "tests/colority/ColorityFixtures.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Twk::CPtr;
using Image::CImageDocumentImpl;

using BenchSupport::Require;

// One stored form under test. The name is both the benchmark's label and the subfolder of the
// page's folder, so two forms must not share one.
struct CForm {
	const char* Name;
	uint32_t Bits;
	// Largest channel difference of the colour page read back.
	int Bound;
};

// The benchmarks pick a form by its index here, so a new entry is timed only once the argument
// lists at the end reach it. A bound of 255 is the largest difference two bytes can have: for
// those forms the check proves only that a page comes back, while a bound of 2 really limits the
// error.
const CForm Forms[] = {
	{ "bmp-full", 0, 2 },
	{ "bmp-halved", Image::DPB_HalvedChroma, 255 },
	{ "tiff-lossless-full", Image::DPB_CompressedComponents, 2 },
	{ "tiff-lossless-halved", Image::DPB_CompressedComponents | Image::DPB_HalvedChroma, 255 },
	{ "tiff-lossy", Image::DPB_CompressedComponents | Image::DPB_WholeColorComponent, 255 },
};

// A document over a given folder with its parameters filled in directly. Writer and reader are
// separate objects that meet only through the folder, so both must be given the same size and
// bits.
class CBenchDocument : public CImageDocumentImpl {
public:
	CBenchDocument( const Twk::CUnicodeString& folder, Twk::CSize size, uint32_t bits )
	{
		BindFolder( folder, false );
		params->PageSize = size;
		params->PageResolution = 300;
		params->SetAttributes( 0xFFFFFFFFu, bits );
	}
	// The pointer is bare and the cast adjusts no address. The document has to outlive its use,
	// and BuildPageImages has to come first.
	Image::IImage* ColorPage() const { return reinterpret_cast<Image::IImage*>( colorPage.Ptr() ); }
};

// The input of all page-storage benchmarks: the same pixels as BGR for comparing, as RGB for
// libtiff and as an image for the document, with a temporary folder for everything written.
struct CPage {
	cv::Mat Bgr;
	cv::Mat Rgb;
	CPtr<Image::IImage> Image;
	std::string Folder;

	CPage() : Bgr( ColorityTests::ColorPage( 1 ).Bgr )
	{
		cv::cvtColor( Bgr, Rgb, cv::COLOR_BGR2RGB );
		Image = TransformTests::RasterImage( Bgr );
		const char* tmp = std::getenv( "TMPDIR" );
		// mkdtemp overwrites the six X's in place, so it needs this writable string. TMPDIR counts
		// only when it is an absolute path: "/var/tmp" gives "/var/tmp/page-storage-" and six
		// characters, while an unset or relative value falls back to /tmp.
		std::string pattern = std::string( tmp != nullptr && *tmp == '/' ? tmp : "/tmp" ) + "/page-storage-XXXXXX";
		Require( ::mkdtemp( pattern.data() ) != nullptr, "folder" );
		Folder = pattern;
	}
	// Takes the forms' subfolders and the libtiff files with it, since all of them lie under
	// Folder.
	~CPage() { Twk::FileSystem::RemoveDirectoryTree( Twk::CUnicodeString::FromUtf8( Folder ) ); }
	Twk::CSize Size() const { return Twk::CSize( Bgr.cols, Bgr.rows ); }
	// Creates the subfolder on first use and hands out the same one later, so a benchmark works on
	// whatever entries an earlier step left there.
	Twk::CUnicodeString FormFolder( const CForm& form ) const
	{
		const Twk::CUnicodeString path = Twk::CUnicodeString::FromUtf8( Folder + "/" + form.Name );
		if( !Twk::FileSystem::DirectoryExists( path ) ) {
			Twk::FileSystem::CreateDirectory( path );
		}
		return path;
	}
	std::string TiffPath( const char* name ) const { return Folder + "/" + name + ".tif"; }
};

// Made by main's setup function and released by its teardown. The functions below use it without a
// check, so none may run outside that span.
std::unique_ptr<CPage> page;

// Reads every row; answers a sum so that nothing is optimised away.
int64_t ReadAll( Image::IImage* image )
{
	const auto reader = Image::GetRGBImageReader( image );
	const int height = image->GetImageInfo()->GetHeight();
	int64_t sum = 0;
	for( int y = 0; y < height; y++ ) {
		// The sampled column moves with the row, 0 to 6 and round again, so the page must be at
		// least 7 pixels wide. Each line is released before the next is asked for.
		sum += reader->GetLine( y )[y % 7].Green;
		reader->ReleaseLine( y );
	}
	return sum;
}

int LargestDifference( Image::IImage* image, const cv::Mat& bgr )
{
	const auto reader = Image::GetRGBImageReader( image );
	int worst = 0;
	for( int y = 0; y < bgr.rows; y++ ) {
		// The row is compared byte for byte with the matrix, which holds only if the reader's
		// pixels are three packed bytes in blue, green, red order.
		const auto* row = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
		const uint8_t* expected = bgr.ptr( y );
		for( int i = 0; i < bgr.cols * 3; i++ ) {
			worst = std::max( worst, std::abs( row[i] - expected[i] ) );
		}
		reader->ReleaseLine( y );
	}
	return worst;
}

// The peer: libtiff writing the page whole.
void WriteLibtiff( const std::string& path, bool jpeg )
{
	TIFF* tif = TIFFOpen( path.c_str(), "w" );
	Require( tif != nullptr, "libtiff open" );
	const cv::Mat& rgb = page->Rgb;
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( rgb.cols ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( rgb.rows ) );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 8 );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, 3 );
	TIFFSetField( tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG );
	if( jpeg ) {
		// The compression comes first because the quality and colour mode tags belong to the codec
		// it selects. With JPEGCOLORMODE_RGB the codec takes RGB rows and converts them to the
		// YCbCr that is stored.
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG );
		TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR );
		TIFFSetField( tif, TIFFTAG_JPEGQUALITY, 90 );
		TIFFSetField( tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB );
	} else {
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE );
		TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB );
		TIFFSetField( tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL );
		TIFFSetField( tif, TIFFTAG_ZIPQUALITY, 3 );
	}
	// Asked for after the compression is set, because a codec may choose its own strip height;
	// JPEG needs whole blocks.
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize( tif, 0 ) );
	std::vector<uint8_t> row( static_cast<size_t>( rgb.cols ) * 3 );
	for( int y = 0; y < rgb.rows; y++ ) {
		// libtiff gets a copy because the horizontal predictor takes differences inside the buffer
		// it is handed; without the copy the shared page would be changed for later runs.
		std::memcpy( row.data(), rgb.ptr( y ), row.size() );
		Require( TIFFWriteScanline( tif, row.data(), static_cast<uint32_t>( y ), 0 ) == 1, "libtiff write" );
	}
	TIFFClose( tif );
}

// The peer reading it back: every row decoded.
int64_t ReadLibtiff( const std::string& path, cv::Mat* into = nullptr )
{
	TIFF* tif = TIFFOpen( path.c_str(), "r" );
	Require( tif != nullptr, "libtiff open" );
	uint32_t width = 0;
	uint32_t height = 0;
	uint16_t compression = 0;
	TIFFGetField( tif, TIFFTAG_IMAGEWIDTH, &width );
	TIFFGetField( tif, TIFFTAG_IMAGELENGTH, &height );
	TIFFGetField( tif, TIFFTAG_COMPRESSION, &compression );
	// Set before the scanline size is asked for: rows then come out as full RGB, width * 3 bytes,
	// and not as subsampled YCbCr, whose size differs.
	if( compression == COMPRESSION_JPEG ) {
		TIFFSetField( tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB );
	}
	std::vector<uint8_t> row( TIFFScanlineSize( tif ) );
	int64_t sum = 0;
	for( uint32_t y = 0; y < height; y++ ) {
		Require( TIFFReadScanline( tif, row.data(), y, 0 ) == 1, "libtiff read" );
		sum += row[y % 7];
		// The target must already have the file's height and room for width * 3 bytes a row. The
		// timed reads pass none and so skip this copy.
		if( into != nullptr ) {
			std::memcpy( into->ptr( static_cast<int>( y ) ), row.data(), static_cast<size_t>( width ) * 3 );
		}
	}
	TIFFClose( tif );
	return sum;
}

void CheckOutputs()
{
	for( const CForm& form : Forms ) {
		const Twk::CUnicodeString folder = page->FormFolder( form );
		// The writing document is a temporary that is gone at the end of this statement, so the
		// reader below has only the stored entries to work from.
		CBenchDocument( folder, page->Size(), form.Bits ).WriteColorComponents( page->Image.Ptr(), false );
		CBenchDocument reader( folder, page->Size(), form.Bits );
		reader.LoadGrayComponent();
		reader.LoadColorComponents();
		reader.BuildPageImages();
		Require( reader.ColorPage() != nullptr, form.Name );
		const int worst = LargestDifference( reader.ColorPage(), page->Bgr );
		std::fprintf( stderr, "%s: largest channel difference %d\n", form.Name, worst );
		Require( worst <= form.Bound, form.Name );
	}
	WriteLibtiff( page->TiffPath( "deflate" ), false );
	cv::Mat rgb( page->Rgb.size(), CV_8UC3 );
	ReadLibtiff( page->TiffPath( "deflate" ), &rgb );
	// Deflate must give back each sample exactly. The JPEG difference further down is only
	// printed, as that coding loses detail by design.
	Require( cv::norm( rgb, page->Rgb, cv::NORM_INF ) == 0, "libtiff deflate" );
	WriteLibtiff( page->TiffPath( "jpeg" ), true );
	ReadLibtiff( page->TiffPath( "jpeg" ), &rgb );
	std::fprintf( stderr, "libtiff jpeg: largest channel difference %.0f\n", cv::norm( rgb, page->Rgb, cv::NORM_INF ) );
}

// Argument 0 splits at full chroma, 1 at halved chroma. The luma plane keeps the page's size
// either way; only the two chroma planes shrink.
void Split( benchmark::State& state )
{
	const bool halved = state.range( 0 ) != 0;
	const Twk::CSize size = page->Size();
	const CPtr<Image::IImageInfo> luma( new Image::CImageInfo( size.cx, size.cy, 300, 300 ) );
	const int cw = halved ? CImageDocumentImpl::HalvedSide( size.cx, false ) : size.cx;
	const int ch = halved ? CImageDocumentImpl::HalvedSide( size.cy, false ) : size.cy;
	const CPtr<Image::IImageInfo> chroma( new Image::CImageInfo( cw, ch, 300, 300 ) );
	for( auto _ : state ) {
		// The three planes are made inside the loop, so their creation and release count in the
		// time along with the split.
		const CPtr<Image::IImage> y( new Image::CMappedRasterImage<Image::CGrayColor>( Image::HeapFirstBands, luma.Ptr(), 4 ) );
		const CPtr<Image::IImage> cb( new Image::CMappedRasterImage<Image::CGrayColor>( Image::HeapFirstBands, chroma.Ptr(), 4 ) );
		const CPtr<Image::IImage> cr( new Image::CMappedRasterImage<Image::CGrayColor>( Image::HeapFirstBands, chroma.Ptr(), 4 ) );
		if( halved ) {
			CImageDocumentImpl::SplitColorComponentsHalved( page->Image.Ptr(), y.Ptr(), cb.Ptr(), cr.Ptr(), false, false );
		} else {
			CImageDocumentImpl::SplitColorComponents( page->Image.Ptr(), y.Ptr(), cb.Ptr(), cr.Ptr() );
		}
	}
}

// The first argument is the form, the second whether the write is synced. One document serves all
// iterations, so later writes go over the entries of earlier ones.
void Write( benchmark::State& state )
{
	const CForm& form = Forms[state.range( 0 )];
	const bool flush = state.range( 1 ) != 0;
	state.SetLabel( std::string( form.Name ) + ( flush ? " synced" : "" ) );
	const Twk::CUnicodeString folder = page->FormFolder( form );
	CBenchDocument document( folder, page->Size(), form.Bits );
	for( auto _ : state ) {
		document.WriteColorComponents( page->Image.Ptr(), flush );
	}
}

void FirstRead( benchmark::State& state )
{
	const CForm& form = Forms[state.range( 0 )];
	state.SetLabel( form.Name );
	const Twk::CUnicodeString folder = page->FormFolder( form );
	CBenchDocument( folder, page->Size(), form.Bits ).WriteColorComponents( page->Image.Ptr(), false );
	// A new document each time keeps loaded components from carrying over. "First" is meant for
	// the document: nothing here empties the system's file cache, so the disk itself need not be
	// read.
	for( auto _ : state ) {
		CBenchDocument document( folder, page->Size(), form.Bits );
		document.LoadGrayComponent();
		document.LoadColorComponents();
		document.BuildPageImages();
		benchmark::DoNotOptimize( ReadAll( document.ColorPage() ) );
	}
}

void LibtiffWrite( benchmark::State& state )
{
	const bool jpeg = state.range( 0 ) != 0;
	state.SetLabel( jpeg ? "jpeg" : "deflate" );
	for( auto _ : state ) {
		WriteLibtiff( page->TiffPath( jpeg ? "jpeg" : "deflate" ), jpeg );
	}
}

void LibtiffRead( benchmark::State& state )
{
	const bool jpeg = state.range( 0 ) != 0;
	state.SetLabel( jpeg ? "jpeg" : "deflate" );
	// Written once before the loop, so the read has its file even when this benchmark is run
	// alone.
	WriteLibtiff( page->TiffPath( jpeg ? "jpeg" : "deflate" ), jpeg );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ReadLibtiff( page->TiffPath( jpeg ? "jpeg" : "deflate" ) ) );
	}
}

} // namespace

BENCHMARK( Split )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
// Five forms times two sync settings make ten runs; { 3, 1 }, for one, is "tiff-lossless-halved
// synced".
BENCHMARK( Write )->ArgsProduct( { { 0, 1, 2, 3, 4 }, { 0, 1 } } )->Unit( benchmark::kMillisecond );
BENCHMARK( FirstRead )->DenseRange( 0, 4 )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffWrite )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffRead )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	// The page has to exist before CheckOutputs, which reads it through the global. Resetting it
	// in the last function removes the temporary folder.
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			page = std::make_unique<CPage>();
			CheckOutputs();
			return true;
		},
		[] { page.reset(); } );
}
