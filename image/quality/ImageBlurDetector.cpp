// The blur detector: one walk down the response with a window of the 21 rows
// around the current one, the edge image read a row at a time; each edge
// pixel measured along its quantised gradient direction.
#include "image/quality/ImageBlurDetector.h"

#include "image/quality/ImageSlice.h"

#include "image/model/ImageInfo.h"
#include "image/module/RleStroke.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

namespace Image {

namespace {

// The walk's first and last steps: even directions step one pixel, odd ones
// diagonally.
constexpr int EvenStart = 3;
constexpr int EvenEnd = 10;
constexpr int OddStart = 2;
constexpr int OddEnd = 7;
// Columns an edge pixel needs on either side for its walks.
constexpr int ColumnMargin = 10;
// Directions with fewer samples take no part in ordering a block's halves,
// and blocks with fewer samples in the others keep them.
constexpr int MinOrderedDirectionCount = 38;
constexpr int MinOrderedBlockCount = 102;

int32_t ContrastThreshold( double t )
{
	const double scaled = std::floor( 1.5 * t );
	if( !( scaled > 0 ) ) {
		return 0;
	}
	return scaled >= 255 ? 255 : static_cast<int32_t>( scaled );
}

// The gradient's direction quantised to eighths of the circle: k = a / 45
// degrees rounded half away from zero, 4 for both ends of the circle, k + 8
// below zero.
int QuantisedDirection( int gx, int gy )
{
	const float a = std::atan2( static_cast<float>( gy ), static_cast<float>( gx ) );
	const double k = static_cast<double>( a ) / ( std::numbers::pi / 4 );
	const int d = static_cast<int>( k < 0 ? k - 0.5 : k + 0.5 );
	if( d < -4 || d > 4 ) {
		TWK_INTERNAL_ERROR( "a gradient direction outside the circle" );
	}
	if( d == 4 || d == -4 ) {
		return 4;
	}
	return d < 0 ? d + 8 : d;
}

// The quantised direction of every gradient a response can have (each
// component -255 to 255), computed once.
class CDirectionTable {
public:
	CDirectionTable() :
		directions( static_cast<size_t>( Side ) * Side )
	{
		for( int gy = -MaxComponent; gy <= MaxComponent; gy++ ) {
			for( int gx = -MaxComponent; gx <= MaxComponent; gx++ ) {
				directions[Index( gx, gy )] = static_cast<uint8_t>( QuantisedDirection( gx, gy ) );
			}
		}
	}

	int operator()( int gx, int gy ) const { return directions[Index( gx, gy )]; }

private:
	static constexpr int MaxComponent = 255;
	static constexpr int Side = 2 * MaxComponent + 1;
	std::vector<uint8_t> directions;

	static size_t Index( int gx, int gy ) { return static_cast<size_t>( gy + MaxComponent ) * Side + static_cast<size_t>( gx + MaxComponent ); }
};

const CDirectionTable& Directions()
{
	static const CDirectionTable table;
	return table;
}

// The response along a direction, P (-10) ... P (10) gathered from the
// window, walked forwards (the slice of the direction) or backwards (the
// slice of the opposite one).
struct CGatheredProfile {
	int Values[SliceWindowLines];

	CGatheredProfile( const CSliceWindow& window, int x, const CDirectionStep& step, int reach )
	{
		for( int i = -reach; i <= reach; i++ ) {
			Values[SliceCentreLine + i] = window[static_cast<size_t>( SliceCentreLine + i * step.Dy )][x + i * step.Dx];
		}
	}
};

struct CForward {
	const int* Centre;
	int operator()( int i ) const { return Centre[i]; }
};

struct CBackward {
	const int* Centre;
	int operator()( int i ) const { return Centre[-i]; }
};

} // namespace

CImageBlurDetector::CImageBlurDetector( IImage* response, IImage* edges, double t ) :
	response( response ),
	edges( edges ),
	t( t ),
	threshold( ContrastThreshold( t ) )
{
	if( response == nullptr || response->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the response image is missing or not gray" );
	}
	if( edges == nullptr || edges->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "the edge image is missing or not black-white" );
	}
	const Twk::CPtr<IImageInfo> info = response->GetImageInfo();
	const Twk::CPtr<IImageInfo> edgeInfo = edges->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	if( edgeInfo->GetWidth() != width || edgeInfo->GetHeight() != height ) {
		TWK_INTERNAL_ERROR( "the response and edge images differ in size" );
	}
	blockColumns = ( width + BlurBlockSide - 1 ) / BlurBlockSide;
	blockRows = ( height + BlurBlockSide - 1 ) / BlurBlockSide;
	blocks.SetSize( blockRows, blockColumns );
}

void CImageBlurDetector::CollectStatistics()
{
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( response.Ptr() );
	const Twk::CPtr<IRLEImageReader> edgeReader = GetTypedImageReader<CRleStroke>( edges.Ptr() );
	// Rows y - 10 ... y + 10 copied into a ring; rows outside the image are
	// empty slots.
	const size_t rowBytes = static_cast<size_t>( width );
	std::vector<uint8_t> ring( static_cast<size_t>( SliceWindowLines ) * rowBytes );
	const auto ringRow = [&]( int y ) { return ring.data() + static_cast<size_t>( y % SliceWindowLines ) * rowBytes; };
	int rowsRead = 0;
	CSliceWindow window{};
	const CDirectionTable& directions = Directions();
	CDirectionStep steps[BlurDirectionCount];
	for( int d = 0; d < BlurDirectionCount; d++ ) {
		steps[d] = DirectionStep( d );
	}
	for( int y = 1; y < height - 1; y++ ) {
		for( ; rowsRead < std::min( height, y + SliceCentreLine + 1 ); rowsRead++ ) {
			const CGrayColor* line = reader->GetLine( rowsRead );
			std::memcpy( ringRow( rowsRead ), line, rowBytes );
			reader->ReleaseLine( rowsRead );
		}
		for( int j = 0; j < SliceWindowLines; j++ ) {
			const int row = y - SliceCentreLine + j;
			window[static_cast<size_t>( j )] = row >= 0 && row < height ? ringRow( row ) : nullptr;
		}
		const bool allRows = y >= SliceCentreLine && y < height - SliceCentreLine;
		const uint8_t* above = window[SliceCentreLine - 1];
		const uint8_t* line = window[SliceCentreLine];
		const uint8_t* below = window[SliceCentreLine + 1];
		CBlurBlockStatistics* blockRow = &blocks( y / BlurBlockSide, 0 );
		const CRleStroke* runs = edgeReader->GetLine( y );
		for( const CRleStroke* run = runs; !IsTerminator( *run ); run++ ) {
			const int first = std::max<int>( run->Start, ColumnMargin );
			const int last = std::min<int>( run->End, width - ColumnMargin );
			for( int x = first; x < last; x++ ) {
				const int gx = line[x + 1] - line[x - 1];
				const int gy = above[x] - below[x];
				const int d = directions( gx, gy );
				if( d != 0 && d != 4 && !allRows ) {
					continue;
				}
				const CDirectionStep& step = steps[d];
				const int contrast = window[static_cast<size_t>( SliceCentreLine + 3 * step.Dy )][x + 3 * step.Dx] -
					window[static_cast<size_t>( SliceCentreLine - 3 * step.Dy )][x - 3 * step.Dx];
				if( std::abs( contrast ) <= threshold ) {
					continue;
				}
				const bool even = d % 2 == 0;
				const int s0 = even ? EvenStart : OddStart;
				const int smax = even ? EvenEnd : OddEnd;
				// The walks read steps -smax ... smax.
				const CGatheredProfile profile( window, x, step, smax );
				const CHalfProfile rise = WalkProfile( CForward{ profile.Values + SliceCentreLine }, true, s0, smax );
				const CHalfProfile fall = WalkProfile( CBackward{ profile.Values + SliceCentreLine }, false, s0, smax );
				if( rise.Amplitude == 0 || fall.Amplitude == 0 ) {
					continue;
				}
				CBlurDirectionStatistics& record = blockRow[x / BlurBlockSide].Directions[static_cast<size_t>( d )];
				record.FirstAmplitude.Add( rise.Amplitude );
				record.FirstDistance.Add( rise.Distance );
				record.SecondAmplitude.Add( fall.Amplitude );
				record.SecondDistance.Add( fall.Distance );
				record.DistanceProducts.Add( static_cast<double>( rise.Distance ) * static_cast<double>( fall.Distance ) );
				record.AmplitudeProducts.Add( static_cast<double>( rise.Amplitude * fall.Amplitude ) );
				record.FirstIrregularCount += rise.Regular ? 0 : 1;
				record.SecondIrregularCount += fall.Regular ? 0 : 1;
			}
		}
		edgeReader->ReleaseLine( y );
	}
}

void CImageBlurDetector::OrderHalves( CBlurBlockGrid& blocks )
{
	for( CBlurBlockStatistics& block : blocks.Records() ) {
		int total = 0;
		int firstVotes = 0;
		int secondVotes = 0;
		for( CBlurDirectionStatistics& direction : block.Directions ) {
			const int n = direction.SampleCount();
			if( n < MinOrderedDirectionCount ) {
				continue;
			}
			total += n;
			direction.FirstAmplitude.Fold();
			direction.SecondAmplitude.Fold();
			if( direction.SecondAmplitude.Mean() > direction.FirstAmplitude.Mean() ) {
				secondVotes++;
			} else {
				firstVotes++;
			}
		}
		if( total >= MinOrderedBlockCount && secondVotes <= firstVotes ) {
			for( CBlurDirectionStatistics& direction : block.Directions ) {
				std::swap( direction.FirstDistance, direction.SecondDistance );
				std::swap( direction.FirstAmplitude, direction.SecondAmplitude );
				std::swap( direction.FirstIrregularCount, direction.SecondIrregularCount );
			}
		}
	}
}

} // namespace Image
