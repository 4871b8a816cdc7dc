// The memory a binarizer holds on the largest page: a 32512 x 32512 gray
// page (a rendered 600-dpi page of two text columns with a photo block and a
// ruled table, magnified four times as a 2400-dpi scan would show it, with
// noise) is opened as a factory memory image under an image-memory limit and
// binarized; the process's peak resident size over the binarization (from
// the kernel's high-water mark, reset after the page is made) is printed
// beside the limit. The source page is rendered in a child process and read
// through a pipe row by row, so that the probe's own heap stays small.
//
// large-page-memory-probe [--limit MIB] [--fast] [--side N]
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/ImageMemory.h"
#include "image/transform/Algorithm.h"
#include "image/binarization/BinarizationParams.h"
#include "tests/support/RenderedPages.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Magnification = 4;

// A field of /proc/self/status in KiB.
int64_t StatusKib( const char* field )
{
	std::ifstream status( "/proc/self/status" );
	std::string line;
	const size_t length = std::strlen( field );
	while( std::getline( status, line ) ) {
		if( line.compare( 0, length, field ) == 0 && line.size() > length && line[length] == ':' ) {
			return std::atoll( line.c_str() + length + 1 );
		}
	}
	return -1;
}

void ResetPeakResident()
{
	std::ofstream( "/proc/self/clear_refs" ) << "5";
}

bool ReadAll( int fd, uint8_t* bytes, size_t size )
{
	while( size > 0 ) {
		const ssize_t got = ::read( fd, bytes, size );
		if( got <= 0 ) {
			return false;
		}
		bytes += got;
		size -= static_cast<size_t>( got );
	}
	return true;
}

// The source page's darkness rows, written by a child process to fd.
void RenderSource( int side, int fd )
{
	RenderedPages::CPageRequest request;
	request.Layout = RenderedPages::TLayout::TwoColumns;
	request.PointSize = 10;
	request.Photo = true;
	request.Table = true;
	request.Seed = 69;
	request.Dpi = 600;
	request.Width = side;
	request.Height = side;
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
	size_t written = 0;
	while( written < page.Gray.size() ) {
		const ssize_t put = ::write( fd, page.Gray.data() + written, page.Gray.size() - written );
		if( put <= 0 ) {
			std::_Exit( 1 );
		}
		written += static_cast<size_t>( put );
	}
}

// The page, magnified from the source rows read from fd (bilinear), with
// noise of a few levels.
Twk::CPtr<Image::IImage> MakePage( int sourceSide, int fd )
{
	const int side = sourceSide * Magnification;
	const Twk::CPtr<Image::IImage> page = Image::GetImagesCreator()->CreateMemoryImage( side, side, 600 * Magnification, Image::ICT_Gray, 4 );
	const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetTypedImageWriter<Image::CGrayColor>( page.Ptr() );
	std::vector<uint8_t> upper( static_cast<size_t>( sourceSide ) );
	std::vector<uint8_t> lower( static_cast<size_t>( sourceSide ) );
	if( !ReadAll( fd, upper.data(), upper.size() ) ) {
		std::fprintf( stderr, "the source page could not be read\n" );
		std::exit( 1 );
	}
	lower = upper;
	int lowerRow = 0;
	uint32_t noise = 69;
	for( int y = 0; y < side; y++ ) {
		// Source rows y / 4 and y / 4 + 1 around the row's centre.
		const double sy = ( y + 0.5 ) / Magnification - 0.5;
		const int wanted = std::min( sourceSide - 1, std::max( 0, static_cast<int>( sy ) + 1 ) );
		while( lowerRow < wanted ) {
			upper.swap( lower );
			if( !ReadAll( fd, lower.data(), lower.size() ) ) {
				std::fprintf( stderr, "the source page could not be read\n" );
				std::exit( 1 );
			}
			lowerRow++;
		}
		const double fy = std::min( 1.0, std::max( 0.0, sy - ( wanted - 1 ) ) );
		Image::CGrayColor* row = writer->GetLineBuffer( y );
		for( int x = 0; x < side; x++ ) {
			const double sx = std::max( 0.0, ( x + 0.5 ) / Magnification - 0.5 );
			const int x0 = std::min( sourceSide - 1, static_cast<int>( sx ) );
			const int x1 = std::min( sourceSide - 1, x0 + 1 );
			const double fx = sx - x0;
			const double top = upper[static_cast<size_t>( x0 )] * ( 1 - fx ) + upper[static_cast<size_t>( x1 )] * fx;
			const double bottom = lower[static_cast<size_t>( x0 )] * ( 1 - fx ) + lower[static_cast<size_t>( x1 )] * fx;
			noise = noise * 1664525u + 1013904223u;
			const int value = static_cast<int>( top * ( 1 - fy ) + bottom * fy + 0.5 ) + static_cast<int>( noise >> 29 ) - 4;
			row[x] = static_cast<Image::CGrayColor>( std::min( 255, std::max( 0, value ) ) );
		}
		writer->ReleaseLine( y );
	}
	return page;
}

} // namespace

int main( int argc, char** argv )
{
	int64_t limitMib = 128;
	bool fast = false;
	int sourceSide = 32512 / Magnification;
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--limit" ) == 0 && i + 1 < argc ) {
			limitMib = std::atoll( argv[++i] );
		} else if( std::strcmp( argv[i], "--fast" ) == 0 ) {
			fast = true;
		} else if( std::strcmp( argv[i], "--side" ) == 0 && i + 1 < argc ) {
			sourceSide = std::atoi( argv[++i] ) / Magnification;
		} else {
			std::fprintf( stderr, "usage: %s [--limit MIB] [--fast] [--side N]\n", argv[0] );
			return 2;
		}
	}
	int pipeEnds[2];
	if( ::pipe( pipeEnds ) != 0 ) {
		return 1;
	}
	const pid_t child = ::fork();
	if( child == 0 ) {
		::close( pipeEnds[0] );
		RenderSource( sourceSide, pipeEnds[1] );
		std::_Exit( 0 );
	}
	::close( pipeEnds[1] );
	Twk::StartUp();
	int result = 0;
	{
		const int64_t startKib = StatusKib( "VmRSS" );
		GarbageCollector::SetMemoryLimit( limitMib << 20 );
		const Twk::CPtr<Image::IImage> page = MakePage( sourceSide, pipeEnds[0] );
		::close( pipeEnds[0] );
		int status = 0;
		::waitpid( child, &status, 0 );
		const int64_t pageKib = StatusKib( "VmRSS" );
		ResetPeakResident();
		GarbageCollector::ResetPeakMemory();
		const auto started = std::chrono::steady_clock::now();
		Twk::CPtr<Image::IImage> binarized;
		if( fast ) {
			const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.FastBinarizer", nullptr );
			binarized = Image::ApplyAlgorithm( page.Ptr(), algorithm.Ptr(), nullptr );
		} else {
			const auto params = Twk::CreateObject<Image::IBinarizationParams>( u"Image.BinarizationParams" );
			const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.MainBinarizer", params.Ptr() );
			binarized = Image::ApplyAlgorithm( page.Ptr(), algorithm.Ptr(), nullptr );
		}
		const double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - started ).count();
		const int64_t peakKib = StatusKib( "VmHWM" );
		std::printf( "%s binarizer, %d x %d gray page, limit %lld MiB: peak resident %lld MiB above the start (%lld MiB at the start, "
					 "%lld MiB with the page), peak image memory %lld MiB, %.1f s\n",
			fast ? "fast" : "main", sourceSide * Magnification, sourceSide * Magnification, static_cast<long long>( limitMib ),
			static_cast<long long>( ( peakKib - startKib ) >> 10 ), static_cast<long long>( startKib >> 10 ), static_cast<long long>( pageKib >> 10 ),
			static_cast<long long>( GarbageCollector::GetPeakMemory() >> 20 ), seconds );
		result = binarized != nullptr ? 0 : 1;
	}
	Twk::ShutDown();
	return result;
}
