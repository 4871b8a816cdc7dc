// The noise estimate walks the image once, a centre line at a time with the
// lines above and below: each line's absolute kernel responses are computed
// once (sixteen at a time with AVX2), then summed over a cell column's share
// of the line or of each mask run on it. The per-column sums are 64-bit: they
// keep every sample from line 1 down.
#include "image/quality/ImageNoiseStatisticsCollectorImpl.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/quality/ImageDefectDetectorResults.h"
#include "image/quality/SignalStatistics.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Image {

namespace {

constexpr int CellSide = 64;
// Cells with fewer samples stay at 0 and so drop out of the final mean.
constexpr int MinSamples = 256;
// sqrt (pi / 2) / 6.
constexpr double ResponseScale = 0.20888568955258335;
// Estimates below this count as no noise found, both for single cells and for the whole image.
constexpr double Epsilon = std::numeric_limits<double>::epsilon();
// The decision's thresholds.
constexpr double RatioBound = 12.27;
constexpr double MeanBelowRatioBound = 6.21;
constexpr double MeanFromRatioBound = 4.49;

// Rounds up, so a partial cell at the border counts: 200 pixels give 4 cells, 64 give 1.
int CellCount( int length )
{
	return ( length + CellSide - 1 ) / CellSide;
}

// The absolute kernel responses of a centre line at x in [1, width - 1).
void AbsoluteResponses( const uint8_t* above, const uint8_t* line, const uint8_t* below, int from, int width, int16_t* out )
{
	for( int x = std::max( from, 1 ); x + 1 < width; x++ ) {
		const int top = above[x - 1] - 2 * above[x] + above[x + 1];
		const int middle = line[x - 1] - 2 * line[x] + line[x + 1];
		const int bottom = below[x - 1] - 2 * below[x] + below[x + 1];
		// The weights are 1 -2 1, -2 4 -2, 1 -2 1, so flat areas and even ramps give 0. A single
		// pixel 10 above a flat surround gives 40 at its own place, 20 beside it and 10 at the
		// corners.
		const int response = top - 2 * middle + bottom;
		out[x] = static_cast<int16_t>( response < 0 ? -response : response );
	}
}

// Widens the bytes to 16 bits before subtracting, so that negative differences survive. It reads
// from row - 1 to row + 16, and the caller must keep that span inside the line.
__attribute__( ( target( "avx2" ) ) ) inline __m256i SecondDifference( const uint8_t* row )
{
	const __m256i left = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( row - 1 ) ) );
	const __m256i centre = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( row ) ) );
	const __m256i right = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + 1 ) ) );
	return _mm256_sub_epi16( _mm256_add_epi16( left, right ), _mm256_add_epi16( centre, centre ) );
}

// Sixteen responses at a time (each at most 8 x 255, in 16 bits).
__attribute__( ( target( "avx2" ) ) ) void AbsoluteResponsesAvx2( const uint8_t* above, const uint8_t* line, const uint8_t* below,
	int width, int16_t* out )
{
	int x = 1;
	// The highest byte read is x + 16, hence the bound. At width 40 the blocks start at 1 and 17,
	// and the scalar code takes over from 33 to 38.
	for( ; x + 17 <= width; x += 16 ) {
		const __m256i middle = SecondDifference( line + x );
		const __m256i response =
			_mm256_sub_epi16( _mm256_add_epi16( SecondDifference( above + x ), SecondDifference( below + x ) ), _mm256_add_epi16( middle, middle ) );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + x ), _mm256_abs_epi16( response ) );
	}
	AbsoluteResponses( above, line, below, x, width, out );
}

__attribute__( ( target( "avx2" ) ) ) int64_t SumAvx2( const int16_t* values, int from, int to )
{
	__m256i sums = _mm256_setzero_si256();
	const __m256i ones = _mm256_set1_epi16( 1 );
	int x = from;
	for( ; x + 16 <= to; x += 16 ) {
		// Multiplying by ones adds neighbouring 16-bit values into 32-bit lanes. The callers sum
		// at most 64 values, so a lane gathers at most four pairs and stays far from overflow.
		sums = _mm256_add_epi32( sums, _mm256_madd_epi16( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( values + x ) ), ones ) );
	}
	alignas( 32 ) int32_t lanes[8];
	_mm256_store_si256( reinterpret_cast<__m256i*>( lanes ), sums );
	int64_t sum = 0;
	for( const int32_t lane : lanes ) {
		sum += lane;
	}
	for( ; x < to; x++ ) {
		sum += values[x];
	}
	return sum;
}

// Both paths add the same integers, so the noise level doesn't depend on the processor.
int64_t Sum( const int16_t* values, int from, int to, bool avx2 )
{
	if( avx2 ) {
		return SumAvx2( values, from, to );
	}
	int64_t sum = 0;
	for( int x = from; x < to; x++ ) {
		sum += values[x];
	}
	return sum;
}

} // namespace

double CImageNoiseStatisticsCollectorImpl::Collect( IImage* image, IImage* mask, bool fallback )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the noise is measured on gray images" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	if( mask != nullptr ) {
		if( mask->GetColorType() != ICT_BlackWhite ) {
			TWK_INTERNAL_ERROR( "the noise mask is not black-white" );
		}
		const Twk::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
		// A difference of one pixel is tolerated; EstimateCells then stops at the shorter height
		// and clips the runs to the image's width.
		if( std::abs( maskInfo->GetWidth() - width ) > 1 || std::abs( maskInfo->GetHeight() - height ) > 1 ) {
			TWK_INTERNAL_ERROR( "the noise mask is not of the image's size" );
		}
	}
	if( width < 3 || height < 3 ) {
		TWK_INTERNAL_ERROR( "the image is below 3 x 3" );
	}
	cellColumns = CellCount( width );
	cellRows = CellCount( height );
	if( mask != nullptr ) {
		const double noise = EstimateCells( image, mask );
		// Without fallback a result of 0 goes back to the caller, which CalculateMaskedNoiseLevel
		// needs to decide on its next mask. With it, the unmasked pass below replaces the cells as
		// well.
		if( noise >= Epsilon || !fallback ) {
			return noise;
		}
	}
	return EstimateCells( image, nullptr );
}

// For Gaussian noise of deviation s the kernel's response has deviation 6 s and a mean magnitude
// of 6 s sqrt( 2 / pi ); the scale undoes that. A mean response of 12 gives a noise of about 2.51.
double CImageNoiseStatisticsCollectorImpl::EstimateCells( IImage* image, IImage* mask )
{
	cells.assign( static_cast<size_t>( cellRows ) * static_cast<size_t>( cellColumns ), 0.0 );
	samples.assign( static_cast<size_t>( cellColumns ), 0 );
	sums.assign( static_cast<size_t>( cellColumns ), 0 );
	// Centre lines stay below this.
	const int last = ( mask == nullptr ? height : std::min( height, mask->GetImageInfo()->GetHeight() ) ) - 1;
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	const Twk::CPtr<IRLEImageReader> maskReader = mask != nullptr ? GetTypedImageReader<CRleStroke>( mask ) : nullptr;
	const size_t rowBytes = static_cast<size_t>( width );
	// Lines y - 1, y and y + 1 at y % 3, (y + 1) % 3 and (y + 2) % 3 of the ring.
	std::vector<uint8_t> ring( 3 * rowBytes );
	const auto slot = [&]( int y ) { return ring.data() + static_cast<size_t>( y % 3 ) * rowBytes; };
	const auto readLine = [&]( int y ) {
		std::memcpy( slot( y ), reader->GetLine( y ), rowBytes );
		reader->ReleaseLine( y );
	};
	int linesRead = 0;
	// The AVX2 functions are compiled for that instruction set whatever the build's own target, so
	// they may run only after this check.
	const bool avx2 = __builtin_cpu_supports( "avx2" );
	std::vector<int16_t> responses( rowBytes );
	for( int r = 0; r < cellRows; r++ ) {
		for( int y = std::max( 1, CellSide * r ); y < std::min( CellSide * r + CellSide, last ); y++ ) {
			for( ; linesRead <= y + 1; linesRead++ ) {
				readLine( linesRead );
			}
			if( avx2 ) {
				AbsoluteResponsesAvx2( slot( y - 1 ), slot( y ), slot( y + 1 ), width, responses.data() );
			} else {
				AbsoluteResponses( slot( y - 1 ), slot( y ), slot( y + 1 ), 1, width, responses.data() );
			}
			// The cell columns [x0, min (x0 + 64, width - 1)) with x0 = max (1, 64 c):
			// column 64 belongs to the first two.
			const auto add = [&]( int c, int from, int to ) {
				const int x0 = std::max( 1, CellSide * c );
				const int x1 = std::min( x0 + CellSide, width - 1 );
				const int start = std::max( from, x0 );
				const int end = std::min( to, x1 );
				if( start < end ) {
					samples[static_cast<size_t>( c )] += end - start;
					sums[static_cast<size_t>( c )] += Sum( responses.data(), start, end, avx2 );
				}
			};
			if( maskReader == nullptr ) {
				for( int c = 0; c < cellColumns; c++ ) {
					add( c, 0, width );
				}
			} else {
				const CRleStroke* run = maskReader->GetLine( y );
				for( ; !IsTerminator( *run ); run++ ) {
					// Runs are clipped to the columns that have a response; the buffer holds none
					// at the first and last column.
					const int from = std::max<int>( run->Start, 1 );
					const int to = std::min<int>( run->End, width - 1 );
					if( from >= to ) {
						continue;
					}
					// The - 1 allows for the first cell column reaching up to column 64: a run
					// starting at 64 gives 63 / 64 = 0 and is offered to columns 0 and 1 if it is
					// long enough. add does the exact clipping.
					const int first = std::max( 0, ( from - 1 ) / CellSide );
					const int lastColumn = std::min( cellColumns - 1, ( to - 1 ) / CellSide );
					for( int c = first; c <= lastColumn; c++ ) {
						add( c, from, to );
					}
				}
				maskReader->ReleaseLine( y );
			}
		}
		for( int c = 0; c < cellColumns; c++ ) {
			if( samples[static_cast<size_t>( c )] >= MinSamples ) {
				cells[static_cast<size_t>( r ) * static_cast<size_t>( cellColumns ) + static_cast<size_t>( c )] =
					static_cast<double>( sums[static_cast<size_t>( c )] ) * ResponseScale / samples[static_cast<size_t>( c )];
			}
		}
	}
	double total = 0;
	int counted = 0;
	for( const double cell : cells ) {
		// Empty and perfectly flat cells are left out so that they can't pull the mean down: 2, 0
		// and 4 average to 3.
		if( cell >= Epsilon ) {
			total += cell;
			counted++;
		}
	}
	return counted > 0 ? total / counted : 0.0;
}

// dilation is both input and output: on return it is the growth whose mask gave the noise, or 1
// after the unmasked estimate. Starting from 5, the masks tried are those for 5, 3 and 1; starting
// from 4, those for 4 and 2.
double CalculateMaskedNoiseLevel( IImage* image, IImage* edges, int32_t& dilation )
{
	Twk::CPtr<IImage> mask = InvertImage( MorphologicalFiltering( edges, 3, 3, dilation ).Ptr(), nullptr, nullptr );
	double noise = CollectNoiseStatistics( image, mask.Ptr(), false );
	while( noise < Epsilon ) {
		dilation -= 2;
		if( dilation <= 0 ) {
			noise = CollectNoiseStatistics( image, nullptr, true );
			dilation = 1;
			break;
		}
		// Growing the inverted mask shrinks the excluded zone around the edges, which frees more
		// pixels for the estimate. It works on the previous mask, not on the edges again.
		mask = MorphologicalFiltering( mask.Ptr(), 3, 3, 2 );
		noise = CollectNoiseStatistics( image, mask.Ptr(), false );
	}
	return noise;
}

// A new collector serves each call, so no sums carry over, and its cells are gone on return.
double CollectNoiseStatistics( IImage* image, IImage* mask, bool fallback )
{
	CImageNoiseStatisticsCollectorImpl collector;
	return collector.Collect( image, mask, fallback );
}

Twk::CPtr<ISignalStatistics> CreateSignalStatistics( const CIntStatistics& merged )
{
	const Twk::CPtr<ISignalStatistics> statistics = Twk::CreateObject<ISignalStatistics>( u"Image.ISignalStatistics" );
	statistics->SetCount( merged.Count );
	double sum = merged.Sum;
	double squares = merged.SumOfSquares;
	// If the pending squares add up to 0, the pending values are all 0 and there is nothing to
	// fold in.
	if( merged.PendingSumOfSquares > 0 ) {
		sum += merged.PendingSum;
		squares += merged.PendingSumOfSquares;
	}
	const double mean = merged.Count > 0 ? sum / merged.Count : 0.0;
	statistics->SetMean( mean );
	// The difference is held at 0 or above, since rounding could otherwise put a negative number
	// under the root. Two values with sum 6 and squares 20 give sqrt( 20 / 1 - 9 ), about 3.32.
	statistics->SetStandardDeviation( merged.Count < 2 ? 0.0 : std::sqrt( std::max( 0.0, squares / ( merged.Count - 1 ) - mean * mean ) ) );
	statistics->SetMin( merged.Min );
	statistics->SetMax( merged.Max );
	return statistics;
}

Twk::CPtr<IImageHighNoiseLevelDetectorResult> DetectHighNoiseLevel( ISignalStatistics* statistics, double noiseLevel, double minRatio,
	double maxNoise )
{
	TWK_ASSERT( statistics != nullptr );
	const Twk::CPtr<IImageHighNoiseLevelDetectorResult> result( new CImageHighNoiseLevelDetectorResult );
	const double mean = statistics->GetMean();
	// With no measurable noise the ratio passes any lower bound, so the decision rests on the mean
	// alone unless maxNoise is lower still.
	const double ratio = noiseLevel > Epsilon ? mean / noiseLevel : std::numeric_limits<double>::max();
	result->SetSignalToNoiseRatio( ratio );
	// A mean of 6 at noise 0.6 has ratio 10 and counts as noisy because 6 < 6.21; at noise 0.4 the
	// ratio is 15 and the lower bound 4.49 applies, so it passes if minRatio and maxNoise allow.
	if( ratio < minRatio || noiseLevel > maxNoise || ( ratio < RatioBound && mean < MeanBelowRatioBound ) ||
		( ratio >= RatioBound && mean < MeanFromRatioBound ) ) {
		result->SetHighNoiseLevel( true );
	}
	return result;
}

} // namespace Image
