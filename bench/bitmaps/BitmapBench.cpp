// A 300-dpi A4 colour page to a 24-bit bitmap and back into an image read
// line by line, beside a plain loop that copies the image's rows into a
// zeroed buffer of bottom-up bitmap rows and back into a new buffer of rows.
// Both sides take fresh memory for what they make, as the DIB section and
// the cached image do. Each direction is also timed alone. Outputs are
// checked equal first.
#include "bench/model/TextPage.h"
#include "image/bitmaps/BitmapFromImage.h"
#include "image/bitmaps/BitmapReaders.h"
#include "image/model/ImagesCreator.h"

#include "framework/Module.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;

constexpr int64_t RowBytes = int64_t{ PageWidth } * 3;
constexpr int64_t Stride = ( RowBytes + 3 ) / 4 * 4;

// The page's text in dark ink over coloured bands.
Twk::CPtr<Image::IImage> MakePage()
{
	const std::vector<std::vector<uint8_t>> text = BenchModel::TextPage( 17 );
	const Twk::CPtr<Image::IImage> page = Image::GetImagesCreator()->CreateMemoryImage( PageWidth, PageHeight, 300, Image::ICT_Color, 4 );
	const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( page.Ptr() );
	for( int y = 0; y < PageHeight; y++ ) {
		Image::CRGBColor* line = writer->GetLineBuffer( y );
		for( int x = 0; x < PageWidth; x++ ) {
			const auto band = static_cast<uint8_t>( 160 + ( x + y ) / 64 % 80 );
			line[x] = text[y][x] != 0 ? Image::CRGBColor{ 40, 30, 20 } : Image::CRGBColor{ band, static_cast<uint8_t>( 250 - y / 40 ), 230 };
		}
		writer->ReleaseLine( y );
	}
	return page;
}

Image::IImage* Page()
{
	static Image::IImage* page = [] {
		Twk::CPtr<Image::IImage> made = MakePage();
		made->AddRef();
		return made.Ptr();
	}();
	return page;
}

// Every row of the image, read through its reader, into rows (when given).
void ReadRows( Image::IImage* image, uint8_t* rows )
{
	const Twk::CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( image );
	for( int y = 0; y < PageHeight; y++ ) {
		const Image::CRGBColor* line = reader->GetLine( y );
		if( rows != nullptr ) {
			std::memcpy( rows + RowBytes * y, line, static_cast<size_t>( RowBytes ) );
		} else {
			benchmark::DoNotOptimize( line );
		}
		reader->ReleaseLine( y );
	}
}

struct CFree {
	void operator()( uint8_t* block ) const { std::free( block ); }
};
using CBuffer = std::unique_ptr<uint8_t, CFree>;

CBuffer Allocate( int64_t bytes, bool zeroed )
{
	auto* block = static_cast<uint8_t*>( zeroed ? std::calloc( static_cast<size_t>( bytes ), 1 ) : std::malloc( static_cast<size_t>( bytes ) ) );
	if( block == nullptr ) {
		std::abort();
	}
	return CBuffer( block );
}

// The plain loop: the rows into a zeroed buffer of bitmap rows, bottom-up.
CBuffer PlainToBuffer( Image::IImage* image )
{
	CBuffer buffer = Allocate( Stride * PageHeight, true );
	const Twk::CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( image );
	for( int y = 0; y < PageHeight; y++ ) {
		std::memcpy( buffer.get() + Stride * ( PageHeight - 1 - y ), reader->GetLine( y ), static_cast<size_t>( RowBytes ) );
		reader->ReleaseLine( y );
	}
	return buffer;
}

// And back into new rows of the page, top row first.
CBuffer PlainFromBuffer( const uint8_t* buffer )
{
	CBuffer rows = Allocate( RowBytes * PageHeight, false );
	for( int y = 0; y < PageHeight; y++ ) {
		std::memcpy( rows.get() + RowBytes * y, buffer + Stride * ( PageHeight - 1 - y ), static_cast<size_t>( RowBytes ) );
	}
	return rows;
}

void Report( benchmark::State& state )
{
	state.SetBytesProcessed( state.iterations() * RowBytes * PageHeight );
}

void BitmapRoundTrip( benchmark::State& state )
{
	for( auto _ : state ) {
		const Win::HBITMAP bitmap = Image::CreateBitmapFromImage( Page(), 0, nullptr );
		ReadRows( Image::CreateImageFromBitmap( bitmap, 300, 300 ).Ptr(), nullptr );
		Win::DeleteObject( bitmap );
	}
	Report( state );
}

void PlainRoundTrip( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PlainFromBuffer( PlainToBuffer( Page() ).get() ) );
	}
	Report( state );
}

void BitmapFromImage( benchmark::State& state )
{
	for( auto _ : state ) {
		Win::DeleteObject( Image::CreateBitmapFromImage( Page(), 0, nullptr ) );
	}
	Report( state );
}

void PlainImageToBuffer( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PlainToBuffer( Page() ) );
	}
	Report( state );
}

void ImageFromBitmap( benchmark::State& state )
{
	const Win::HBITMAP bitmap = Image::CreateBitmapFromImage( Page(), 0, nullptr );
	for( auto _ : state ) {
		ReadRows( Image::CreateImageFromBitmap( bitmap, 300, 300 ).Ptr(), nullptr );
	}
	Win::DeleteObject( bitmap );
	Report( state );
}

void PlainBufferToRows( benchmark::State& state )
{
	const CBuffer buffer = PlainToBuffer( Page() );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PlainFromBuffer( buffer.get() ) );
	}
	Report( state );
}

// Both ways give the page's rows back, and the bitmap holds the plain buffer.
bool OutputsAgree()
{
	std::vector<uint8_t> source( static_cast<size_t>( RowBytes * PageHeight ) );
	ReadRows( Page(), source.data() );
	const CBuffer buffer = PlainToBuffer( Page() );
	const CBuffer plain = PlainFromBuffer( buffer.get() );
	const Win::HBITMAP bitmap = Image::CreateBitmapFromImage( Page(), 0, nullptr );
	Win::DIBSECTION section{};
	Win::GetObjectW( bitmap, sizeof( section ), &section );
	const bool sameBitmap = std::memcmp( section.dsBm.bmBits, buffer.get(), static_cast<size_t>( Stride * PageHeight ) ) == 0;
	std::vector<uint8_t> back( source.size() );
	ReadRows( Image::CreateImageFromBitmap( bitmap, 300, 300 ).Ptr(), back.data() );
	Win::DeleteObject( bitmap );
	return sameBitmap && std::memcmp( plain.get(), source.data(), source.size() ) == 0 && back == source;
}

} // namespace

BENCHMARK( BitmapRoundTrip )->Unit( benchmark::kMillisecond );
BENCHMARK( PlainRoundTrip )->Unit( benchmark::kMillisecond );
BENCHMARK( BitmapFromImage )->Unit( benchmark::kMillisecond );
BENCHMARK( PlainImageToBuffer )->Unit( benchmark::kMillisecond );
BENCHMARK( ImageFromBitmap )->Unit( benchmark::kMillisecond );
BENCHMARK( PlainBufferToRows )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	benchmark::Initialize( &argc, argv );
	// One allocation policy for both sides, instead of glibc's, which moves
	// its thresholds as blocks come and go: the blocks of a page stay on the
	// heap and are used again, or with FRESH_MEMORY=1 always come fresh
	// from the kernel (then page faults take most of the time).
	const char* fresh = std::getenv( "FRESH_MEMORY" );
	if( fresh != nullptr && std::strcmp( fresh, "1" ) == 0 ) {
		mallopt( M_MMAP_THRESHOLD, 1 << 20 );
	} else {
		mallopt( M_MMAP_THRESHOLD, 32 << 20 );
		mallopt( M_TRIM_THRESHOLD, 512 << 20 );
	}
	Twk::StartUp();
	if( !OutputsAgree() ) {
		std::fprintf( stderr, "the bitmap round trip and the plain loop disagree\n" );
		return EXIT_FAILURE;
	}
	benchmark::RunSpecifiedBenchmarks();
	Twk::ShutDown();
	benchmark::Shutdown();
	return 0;
}
