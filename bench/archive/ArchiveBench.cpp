// A 300-dpi A4 page stored into and loaded from an archive in memory by the
// image serialization tools (black-white with CCITT T.6 from and to a
// run-length image, gray with predictor and zip from and to a mapped gray
// image), beside libtiff writing and reading the same page as a G4 TIFF and a
// deflate TIFF with horizontal predictor in memory (from and to packed bits
// or gray bytes, one strip, zlib's default level on both sides). Outputs are
// checked equal before the runs. zlib alone over the predicted gray rows
// shows what the deflate coder itself costs: libtiff codes whole strips with
// libdeflate where it is built with it.
#include "bench/model/TextPage.h"
#include "image/codec/ImageSerializationTools.h"
#include "image/model/ImageInfo.h"
#include "image/model/MemoryRleImage.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "tests/codecs/CodecFixtures.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;

// Holds one text page in several forms, all derived from Rows, so that each coder starts from the
// layout it takes and the results can be compared. Bits and Gray are plain buffers for libtiff,
// the two images hold the same pixels for the archive.
struct CPage {
	std::vector<std::vector<uint8_t>> Rows; // 1 black
	std::vector<uint8_t> Bits;              // packed rows, 1 black
	// One byte per pixel without row padding, so row y starts at y * PageWidth. Larger values are
	// darker.
	std::vector<uint8_t> Gray;              // a scanned-looking gray page
	Twk::CPtr<Image::IImage> BlackWhite;
	Twk::CPtr<Image::IImage> GrayImage;
};

// Made in main and dropped before the framework shuts down (its images live
// in the temporary folder).
std::unique_ptr<CPage> pageHolder;

// Dereferences the holder without a test, so it may be called only after main's set-up step has
// filled it and before the clean-up step resets it.
const CPage& Page()
{
	return *pageHolder;
}

std::unique_ptr<CPage> MakePage()
{
	auto made = std::make_unique<CPage>();
	{
		made->Rows = BenchModel::TextPage( 17 );
		// The fixed seed gives the same noise in every run, which keeps the coded sizes comparable
		// from run to run.
		std::mt19937 random( 3 );
		for( int y = 0; y < PageHeight; y++ ) {
			const auto packed = CodecFixtures::PackRow( made->Rows[y] );
			made->Bits.insert( made->Bits.end(), packed.begin(), packed.end() );
			for( int x = 0; x < PageWidth; x++ ) {
				// Paper with a faint slope and sensor noise, ink nearly black.
				const int paper = 14 + ( x + y ) / 600 + static_cast<int>( random() % 5 );
				// Paper takes one random number for every pixel and ink takes a second, so a
				// change to the text also shifts the noise of the pixels after it. At x 1200, y
				// 600 paper is 14 + 3 + 0..4, that is 17 to 21, while ink is 225 to 244 anywhere.
				made->Gray.push_back( static_cast<uint8_t>( made->Rows[y][x] != 0 ? 225 + random() % 20 : paper ) );
			}
		}
		const auto services = Image::GetImageServices();
		const Twk::CPtr<Image::IImageInfo> info( new Image::CImageInfo( PageWidth, PageHeight, 300, 300 ) );
		made->BlackWhite = services->CreateMemoryImage( info.Ptr(), Image::ICT_BlackWhite, 4 );
		{
			const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( made->BlackWhite.Ptr() );
			for( int y = 0; y < PageHeight; y++ ) {
				Image::CRleStroke* line = writer->GetLineBuffer( y );
				const auto strokes = CodecFixtures::PixelsToStrokes( made->Rows[y] );
				std::copy( strokes.begin(), strokes.end(), line );
				// The number of strokes differs from row to row, so the commit is given the
				// position just past the last one written. The gray writer below fills exactly
				// PageWidth pixels and has no such call.
				writer->CommitLine( y, line + strokes.size() );
				writer->ReleaseLine( y );
			}
		}
		made->GrayImage = services->CreateMemoryImage( info.Ptr(), Image::ICT_Gray, 4 );
		{
			const auto writer = Image::GetGrayImageWriter( made->GrayImage.Ptr() );
			for( int y = 0; y < PageHeight; y++ ) {
				// The cast comes before the multiplication so that the offset is computed in
				// size_t, not in int.
				std::copy_n( made->Gray.data() + static_cast<size_t>( y ) * PageWidth, PageWidth, writer->GetLineBuffer( y ) );
				writer->ReleaseLine( y );
			}
		}
	}
	return made;
}

// Codes the image into fresh memory and returns the bytes. Callers pass compression 1 for the
// black-white and the gray image alike, so the choice between CCITT and zip does not come from
// this argument.
std::vector<uint8_t> Store( Image::IImage* image, uint32_t compression )
{
	Twk::CMemoryFile file;
	{
		// The inner scope destroys the archive before the bytes are detached, so anything its
		// destructor still does to the file is done by then.
		Twk::CArchive archive( file, Twk::CArchive::store );
		Image::GetImageSerializationTools()->StoreImage( image, archive, compression, false );
	}
	return file.DetachBytes();
}

// The inverse of Store. The file and the archive end with this call, while the returned image is
// read by the caller afterwards.
Twk::CPtr<Image::IImage> Load( const std::vector<uint8_t>& bytes )
{
	Twk::CMemoryFile file( bytes );
	Twk::CArchive archive( file, Twk::CArchive::load );
	return Image::GetImageSerializationTools()->LoadImage( archive );
}

void SetGrayTags( TIFF* tif )
{
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( PageWidth ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( PageHeight ) );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 8 );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, 1 );
	// White is the low end in Gray, where paper is near 14 and ink above 224.
	TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE );
	// As many rows per strip as the page has makes the whole page strip 0, the only one
	// LibtiffWrite and LibtiffRead handle.
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>( PageHeight ) );
	TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE );
	// The predictor tag belongs to the deflate codec, so libtiff knows it only once the
	// compression has been set. Keep this line after the one above.
	TIFFSetField( tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL );
}

std::vector<uint8_t> LibtiffWrite( bool gray )
{
	const CPage& page = Page();
	CodecFixtures::CMemoryTiff file;
	TIFF* tif = file.Open( "w" );
	if( gray ) {
		SetGrayTags( tif );
	} else {
		CodecFixtures::SetBilevelTags( tif, PageWidth, PageHeight, { COMPRESSION_CCITTFAX4, 0 } );
	}
	const std::vector<uint8_t>& data = gray ? page.Gray : page.Bits;
	// libtiff takes a non-const pointer, hence the cast on the shared page data. A negative result
	// means the strip was not written.
	if( TIFFWriteEncodedStrip( tif, 0, const_cast<uint8_t*>( data.data() ), static_cast<tmsize_t>( data.size() ) ) < 0 ) {
		std::abort();
	}
	// Closing writes the TIFF directory, so the bytes are taken only afterwards.
	TIFFClose( tif );
	return file.Bytes();
}

// Reads the strip into out, which must be of its decoded size.
void LibtiffRead( const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out )
{
	CodecFixtures::CMemoryTiff file( bytes );
	TIFF* tif = file.Open( "r" );
	// The result is the number of bytes decoded or -1, so one comparison catches both an error and
	// a short strip.
	if( tif == nullptr || TIFFReadEncodedStrip( tif, 0, out.data(), static_cast<tmsize_t>( out.size() ) ) != static_cast<tmsize_t>( out.size() ) ) {
		std::abort();
	}
	TIFFClose( tif );
}

// Ends the program at the first difference, so no timings are printed for coders that disagree
// with the page.
void Check( bool condition, const char* what )
{
	if( !condition ) {
		std::fprintf( stderr, "benchmark output differs: %s\n", what );
		std::exit( 1 );
	}
}

// Sends the page through all four store and load pairs and compares each result with the source
// form in CPage. It then codes everything once more to print the sizes, outside any timing.
void CheckOutputs()
{
	const CPage& page = Page();
	const auto bw = Load( Store( page.BlackWhite.Ptr(), 1 ) );
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( bw.Ptr() );
	for( int y = 0; y < PageHeight; y++ ) {
		const auto strokes = CodecFixtures::PixelsToStrokes( page.Rows[y] );
		Check( std::equal( strokes.begin(), strokes.end(), reader->GetLine( y ) ), "black-white page through the archive" );
		reader->ReleaseLine( y );
	}
	const auto gray = Load( Store( page.GrayImage.Ptr(), 1 ) );
	const auto grayReader = Image::GetTypedImageReader<Image::CGrayColor>( gray.Ptr() );
	for( int y = 0; y < PageHeight; y++ ) {
		const Image::CGrayColor* line = grayReader->GetLine( y );
		Check( std::equal( line, line + PageWidth, page.Gray.data() + static_cast<size_t>( y ) * PageWidth ), "gray page through the archive" );
		grayReader->ReleaseLine( y );
	}
	// LibtiffRead fills the buffer by its size, so it is made as large as the source.
	std::vector<uint8_t> bits( page.Bits.size() );
	LibtiffRead( LibtiffWrite( false ), bits );
	Check( bits == page.Bits, "G4 TIFF" );
	std::vector<uint8_t> grayBytes( page.Gray.size() );
	LibtiffRead( LibtiffWrite( true ), grayBytes );
	Check( grayBytes == page.Gray, "deflate TIFF" );
	std::printf( "coded sizes: archive CCITT %zu, G4 TIFF %zu, archive zip %zu, deflate TIFF %zu bytes\n",
		Store( page.BlackWhite.Ptr(), 1 ).size(), LibtiffWrite( false ).size(), Store( page.GrayImage.Ptr(), 1 ).size(),
		LibtiffWrite( true ).size() );
}

void ArchiveStoreCcitt( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Store( Page().BlackWhite.Ptr(), 1 ) );
	}
}

void LibtiffWriteG4( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( LibtiffWrite( false ) );
	}
}

void ArchiveLoadCcitt( benchmark::State& state )
{
	// Stored once before the loop, so only loading is timed.
	const auto bytes = Store( Page().BlackWhite.Ptr(), 1 );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Load( bytes ) );
	}
}

void LibtiffReadG4( benchmark::State& state )
{
	const auto bytes = LibtiffWrite( false );
	// The output buffer is reused by all iterations, so the loop covers opening, decoding and
	// closing, not this allocation.
	std::vector<uint8_t> bits( Page().Bits.size() );
	for( auto _ : state ) {
		LibtiffRead( bytes, bits );
		benchmark::DoNotOptimize( bits.data() );
	}
}

void ArchiveStoreZip( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Store( Page().GrayImage.Ptr(), 1 ) );
	}
}

void LibtiffWriteDeflate( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( LibtiffWrite( true ) );
	}
}

void ArchiveLoadZip( benchmark::State& state )
{
	const auto bytes = Store( Page().GrayImage.Ptr(), 1 );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Load( bytes ) );
	}
}

void LibtiffReadDeflate( benchmark::State& state )
{
	const auto bytes = LibtiffWrite( true );
	std::vector<uint8_t> gray( Page().Gray.size() );
	for( auto _ : state ) {
		LibtiffRead( bytes, gray );
		benchmark::DoNotOptimize( gray.data() );
	}
}

// The gray page after horizontal differencing, as the archive's zip sees it.
std::vector<uint8_t> PredictedGray()
{
	std::vector<uint8_t> rows = Page().Gray;
	for( int y = 0; y < PageHeight; y++ ) {
		uint8_t* row = rows.data() + static_cast<size_t>( y ) * PageWidth;
		// Goes from right to left so that row[x - 1] still holds its original value. The pixels
		// 14, 16, 15 become 14, 2, 255, the last being -1 modulo 256; from left to right the last
		// would be 15 - 2 = 13. The first pixel of each row stays as it is.
		for( int x = PageWidth - 1; x > 0; x-- ) {
			row[x] = static_cast<uint8_t>( row[x] - row[x - 1] );
		}
	}
	return rows;
}

void ZlibCompressPredicted( benchmark::State& state )
{
	const auto rows = PredictedGray();
	// compressBound gives the largest size the coded data can take, so compress2 cannot run out of
	// room.
	std::vector<uint8_t> out( compressBound( static_cast<uLong>( rows.size() ) ) );
	for( auto _ : state ) {
		// compress2 reads the capacity from size and overwrites it with the coded length, so it is
		// set again in every iteration.
		uLongf size = static_cast<uLongf>( out.size() );
		compress2( out.data(), &size, rows.data(), static_cast<uLong>( rows.size() ), Z_DEFAULT_COMPRESSION );
		benchmark::DoNotOptimize( out.data() );
	}
}

void ZlibUncompressPredicted( benchmark::State& state )
{
	const auto rows = PredictedGray();
	std::vector<uint8_t> coded( compressBound( static_cast<uLong>( rows.size() ) ) );
	// Holds the buffer's capacity before compress2 and the true coded length after it, which is
	// what uncompress is given below.
	uLongf codedSize = static_cast<uLongf>( coded.size() );
	compress2( coded.data(), &codedSize, rows.data(), static_cast<uLong>( rows.size() ), Z_DEFAULT_COMPRESSION );
	std::vector<uint8_t> out( rows.size() );
	for( auto _ : state ) {
		// Also read as capacity and overwritten with the decoded length, hence set anew each time.
		uLongf size = static_cast<uLongf>( out.size() );
		uncompress( out.data(), &size, coded.data(), codedSize );
		benchmark::DoNotOptimize( out.data() );
	}
}

} // namespace

// Each archive benchmark is registered next to its libtiff peer, so the two appear together in the
// output.
BENCHMARK( ArchiveStoreCcitt )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffWriteG4 )->Unit( benchmark::kMillisecond );
BENCHMARK( ArchiveLoadCcitt )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffReadG4 )->Unit( benchmark::kMillisecond );
BENCHMARK( ArchiveStoreZip )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffWriteDeflate )->Unit( benchmark::kMillisecond );
BENCHMARK( ArchiveLoadZip )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffReadDeflate )->Unit( benchmark::kMillisecond );
BENCHMARK( ZlibCompressPredicted )->Unit( benchmark::kMillisecond );
BENCHMARK( ZlibUncompressPredicted )->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	// The page must be assigned before CheckOutputs, which reads it through Page(). The last
	// function drops it once the runs are over.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { pageHolder = MakePage(); CheckOutputs(); return true; }, [] { pageHolder.reset(); } );
}
