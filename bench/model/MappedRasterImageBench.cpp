// Rows of a gray file-mapped image of the largest width, written and read
// row by row under a 128 MiB image-memory limit (bands mapped, touched,
// collected and mapped again), beside a plain memcpy of the same bytes into and
// out of one heap buffer. The image is kept for the process.
#include "image/model/MappedRasterImage.h"
#include "image/module/ImageMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int Width = 32512;
constexpr int Rows = 8192; // 266 MB a pass, twice the limit
constexpr int64_t Limit = int64_t{ 128 } << 20;

std::vector<uint8_t> SourceRow()
{
	std::vector<uint8_t> row( Width );
	for( int x = 0; x < Width; x++ ) {
		row[x] = static_cast<uint8_t>( x * 7 );
	}
	return row;
}

using CGrayImage = Image::CMappedRasterImage<Image::CGrayColor>;

// Rows per second (and bytes) of an iteration over every row.
void CountRows( benchmark::State& state )
{
	state.counters["rows/s"] = benchmark::Counter( static_cast<double>( Rows ) * static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
	state.SetBytesProcessed( state.iterations() * int64_t{ Rows } * Width );
}

void WriteRows( CGrayImage& image, const std::vector<uint8_t>& source )
{
	Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( &image );
	for( int y = 0; y < Rows; y++ ) {
		std::memcpy( writer->GetLineBuffer( y ), source.data(), Width );
		writer->ReleaseLine( y );
	}
}

// The image over a temporary file, under the limit, its rows written once.
CGrayImage& Image()
{
	static CGrayImage* image = [] {
		GarbageCollector::SetMemoryLimit( Limit );
		auto* made = new CGrayImage( u"", 0, Twk::CMapping::MM_ReadWrite, Width, Rows, 300, 4 );
		made->AddRef();
		WriteRows( *made, SourceRow() );
		return made;
	}();
	return *image;
}

void MappedImageWrite( benchmark::State& state )
{
	CGrayImage& image = Image();
	const std::vector<uint8_t> source = SourceRow();
	for( auto _ : state ) {
		WriteRows( image, source );
	}
	CountRows( state );
}

void MappedImageRead( benchmark::State& state )
{
	CGrayImage& image = Image();
	std::vector<uint8_t> target( Width );
	for( auto _ : state ) {
		Twk::CPtr<Image::IGrayImageReader> reader = Image::GetTypedImageReader<Image::CGrayColor>( &image );
		for( int y = 0; y < Rows; y++ ) {
			std::memcpy( target.data(), reader->GetLine( y ), Width );
			reader->ReleaseLine( y );
		}
		benchmark::DoNotOptimize( target.data() );
	}
	CountRows( state );
}

// The peer: the same rows into and out of one heap buffer, touched once.
std::vector<uint8_t>& HeapPixels()
{
	static std::vector<uint8_t> pixels( static_cast<size_t>( Rows ) * Width, 1 );
	return pixels;
}

void MemcpyWrite( benchmark::State& state )
{
	std::vector<uint8_t>& pixels = HeapPixels();
	const std::vector<uint8_t> source = SourceRow();
	for( auto _ : state ) {
		for( int y = 0; y < Rows; y++ ) {
			std::memcpy( pixels.data() + static_cast<size_t>( y ) * Width, source.data(), Width );
		}
		benchmark::ClobberMemory();
	}
	CountRows( state );
}

void MemcpyRead( benchmark::State& state )
{
	const std::vector<uint8_t>& pixels = HeapPixels();
	std::vector<uint8_t> target( Width );
	for( auto _ : state ) {
		for( int y = 0; y < Rows; y++ ) {
			std::memcpy( target.data(), pixels.data() + static_cast<size_t>( y ) * Width, Width );
			benchmark::DoNotOptimize( target.data() );
		}
	}
	CountRows( state );
}

BENCHMARK( MappedImageWrite )->Name( "GrayRows32512Write/MappedImage" )->Unit( benchmark::kMillisecond )->UseRealTime()->MinTime( 3 );
BENCHMARK( MemcpyWrite )->Name( "GrayRows32512Write/Memcpy" )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK( MappedImageRead )->Name( "GrayRows32512Read/MappedImage" )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK( MemcpyRead )->Name( "GrayRows32512Read/Memcpy" )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace
