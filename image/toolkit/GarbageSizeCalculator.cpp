// The garbage size from the histogram of area sizes, and the histogram of a
// page: its eight-connected areas built line by line, each counted and
// deleted as soon as a line passes without a run of it, so that only the
// areas that cross the current line are alive.
#include "image/toolkit/GarbageSizeCalculator.h"

#include "image/model/ImageInfo.h"
#include "image/toolkit/BWLineAccess.h"

#include "framework/Errors.h"
#include "framework/Memory.h"

#include <algorithm>

namespace Image {

namespace {

constexpr int DefaultResolution = 200;
constexpr int MaxResolution = 10000;
// Resolution squared over these: the histogram's bins, the peak's and the
// valley's search ranges.
constexpr int64_t HistogramDivisor = 900;
constexpr int64_t PeakDivisor = 10000;
constexpr int64_t ValleyDivisor = 3600;

int64_t CeilDivide( int64_t a, int64_t b )
{
	return ( a + b - 1 ) / b;
}

int ReadResolution( int resolution )
{
	return resolution <= 0 ? DefaultResolution : std::min( resolution, MaxResolution );
}

// Bin k becomes the sum of bins k f to k f + f - 1; the remainder goes.
void Rebin( std::vector<int32_t>& bins, int64_t& scale, int64_t f )
{
	TWK_ASSERT( f >= 2 );
	const size_t count = bins.size() / static_cast<size_t>( f );
	std::vector<int32_t> grouped( count, 0 );
	for( size_t k = 0; k < count; k++ ) {
		for( int64_t i = 0; i < f; i++ ) {
			grouped[k] += bins[k * static_cast<size_t>( f ) + static_cast<size_t>( i )];
		}
	}
	bins.swap( grouped );
	scale *= f;
}

} // namespace

CGarbageSizeHistogram::CGarbageSizeHistogram( int horizontalResolution, int verticalResolution )
{
	const int64_t horizontal = ReadResolution( horizontalResolution );
	const int64_t vertical = ReadResolution( verticalResolution );
	resolutionSquare = horizontal * vertical;
	resolutionUnits = ( horizontal / DefaultResolution ) * ( vertical / DefaultResolution );
	// A multiple of 8 plus one bins.
	const int64_t n = CeilDivide( resolutionSquare, HistogramDivisor );
	bins.assign( static_cast<size_t>( 8 * CeilDivide( n, 8 ) + 1 ), 0 );
}

void CGarbageSizeHistogram::AddArea( int64_t pixelCount )
{
	TWK_ASSERT( pixelCount >= 1 );
	bins[static_cast<size_t>( std::min<int64_t>( pixelCount, BinCount() - 1 ) )]++;
	areaCount++;
}

int32_t CGarbageSizeHistogram::EstimateGarbageSize() const
{
	std::vector<int32_t> h = bins;
	int64_t scale = 1;
	// Pages enlarged before binarization have areas of multiples of 8, 4 or 2
	// pixels only; an empty histogram counts as enlarged by 8.
	for( const int64_t d : { 8, 4, 2 } ) {
		bool divisible = true;
		for( size_t i = 0; i < h.size() && divisible; i++ ) {
			divisible = h[i] == 0 || static_cast<int64_t>( i ) % d == 0;
		}
		if( divisible ) {
			Rebin( h, scale, d );
			break;
		}
	}
	// Sizes in 200-dpi units.
	const int64_t units = resolutionUnits / scale;
	if( units > 1 ) {
		Rebin( h, scale, units );
	}
	const int64_t m = static_cast<int64_t>( h.size() );
	if( m == 0 ) {
		return -1;
	}
	// The peak among the smallest sizes.
	const int64_t a = CeilDivide( resolutionSquare, PeakDivisor * scale );
	int64_t peak = 0;
	for( int64_t i = 1; i <= std::min( a, m - 1 ); i++ ) {
		if( h[i] > h[peak] ) {
			peak = i;
		}
	}
	if( h[peak] == 0 ) {
		return -1;
	}
	const int64_t u = std::min( m - 2, CeilDivide( resolutionSquare, ValleyDivisor * scale ) );
	// Climb to the top of the peak, then descend to the valley: the first
	// empty bin or the bin after which the counts rise again.
	int64_t j = peak;
	while( j <= u && h[j + 1] >= h[j] ) {
		j++;
	}
	if( j > u ) {
		return -1;
	}
	int64_t k = j;
	while( k <= u && h[k] > 0 && h[k + 1] <= h[k] ) {
		k++;
	}
	if( k > u ) {
		return -1;
	}
	// The middle of a flat bottom.
	int64_t b = k;
	while( b > j && h[b - 1] == h[b] ) {
		b--;
	}
	const int64_t g = ( k + b ) / 2;
	int64_t small = 0;
	for( int64_t i = 1; i <= k; i++ ) {
		small += h[i];
	}
	const int64_t all = areaCount;
	bool found = false;
	if( small < all * 95 / 100 ) {
		// The areas beyond the valley are at least 5% of all.
		found = true;
	} else if( h[k] >= h[peak] / 5 ) {
		// Nearly all areas are small: the valley must be deep.
		found = false;
	} else {
		found = peak == 1 || small > all / 15;
	}
	return found ? static_cast<int32_t>( ( g + 1 ) * scale - 1 ) : -1;
}

namespace {

// Bytes of the chunks that the areas' blocks are carved from.
constexpr size_t AreaChunkSize = 65536;

// The calling thread's block manager for areas and the calculators that use it.
struct CThreadAreaBlocks {
	Twk::CBlockManager* Manager = nullptr;
	int Uses = 0;
};

thread_local CThreadAreaBlocks threadAreaBlocks;

} // namespace

void* CGarbageConnectedArea::operator new( size_t size )
{
	Twk::CBlockManager* const manager = threadAreaBlocks.Manager;
	if( manager == nullptr || size > manager->BlockSize() ) {
		TWK_INTERNAL_ERROR( "a garbage area outside a calculator of its thread" );
	}
	return manager->Alloc();
}

void CGarbageConnectedArea::operator delete( void* block ) noexcept
{
	if( block != nullptr ) {
		threadAreaBlocks.Manager->Free( block );
	}
}

CGarbageSizeCalculator::CGarbageSizeCalculator( IImage* source )
{
	CheckBlackWhiteImage( source );
	image = source;
	if( threadAreaBlocks.Uses == 0 ) {
		threadAreaBlocks.Manager = new Twk::CBlockManager( sizeof( CGarbageConnectedArea ), AreaChunkSize );
	}
	threadAreaBlocks.Uses++;
}

CGarbageSizeCalculator::~CGarbageSizeCalculator()
{
	if( --threadAreaBlocks.Uses == 0 ) {
		delete threadAreaBlocks.Manager;
		threadAreaBlocks.Manager = nullptr;
	}
}

void CGarbageSizeCalculator::Calculate()
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	CGarbageSizeHistogram histogram( info->GetHorizontalResolution(), info->GetVerticalResolution() );
	CConnectedAreasRoot root;
	CConnectedAreasBuilder<CGarbageConnectedArea> builder( root, info->GetWidth() );
	// Counts and deletes the areas that got no run in line y.
	const auto finishAreas = [&root, &histogram]( int y ) {
		for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; ) {
			CConnectedArea* const next = area->GetNextSibling();
			if( area->bottom <= y ) {
				histogram.AddArea( area->PixelCount );
				root.DetachChild( area );
				delete area;
			}
			area = next;
		}
	};
	ForEachRleLine( image.Ptr(), [&]( int y, const CRleStroke* line ) {
		builder.AddLine( line );
		finishAreas( y );
	} );
	// An empty line after the last finishes every area.
	builder.AddLine( &RleTerminator );
	finishAreas( info->GetHeight() );
	areaCount = builder.GetAreaCount();
	result = histogram.EstimateGarbageSize();
}

} // namespace Image
