// The slant: every black pixel counted into 63 sheared row projections at
// once (each run split into the column bins of every shear), then the shear
// whose projection has the largest variance. The stroke width from the
// histogram of the run lengths.
#include "image/forms/VerticalSlantCalculator.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/BWLineAccess.h"

#include "framework/Errors.h"
#include "framework/Rational.h"

#include <algorithm>

namespace Image {

namespace {

// Shears +-1 to +-MaxShear rows per 1024 columns.
constexpr int MaxShear = 31;
constexpr int SlantDenominator = 1024;
// Counters of a row: k for +k, BlackCounter for the row itself, 33 + k for
// -k; 0 and 33 unused.
constexpr int CountersPerRow = 65;
constexpr int BlackCounter = 32;
constexpr int NegativeBase = 33;
// The share of the black pixels the stroke width holds, in percent.
constexpr int StrokeWidthShare = 30;

void CheckImage( IImage* image, bool equalResolutions )
{
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( image->GetColorType() == ICT_BlackWhite );
	if( equalResolutions ) {
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	}
}

} // namespace

CVerticalSlantCalculator::CVerticalSlantCalculator( IImage* image ) : Image( image )
{
	CheckImage( image, true );
	Resolution = image->GetImageInfo()->GetHorizontalResolution();
}

int CVerticalSlantCalculator::EstimateStrokeWidth( IImage* image ) const
{
	CheckImage( image, true );
	Twk::CArray<int64_t> histogram( static_cast<size_t>( BlackWhiteImageSize( image ).cx ) + 1, 0 );
	int64_t total = 0;
	ForEachRleLine( image, [&]( int, const CRleStroke* line ) {
		for( ; !IsTerminator( *line ); line++ ) {
			const int length = line->End - line->Start;
			histogram[static_cast<size_t>( length )]++;
			total += length;
		}
	} );
	if( total == 0 ) {
		return 0;
	}
	int length = 0;
	int64_t sum = 0;
	for( ;; length++ ) {
		sum += length * histogram[static_cast<size_t>( length )];
		if( 100 * sum >= StrokeWidthShare * total ) {
			break;
		}
	}
	return std::max( length - 1, Resolution / 100 );
}

Twk::rational CVerticalSlantCalculator::CalculateSlant( IImage* image ) const
{
	CheckImage( image, false );
	const Twk::CSize size = BlackWhiteImageSize( image );
	const int rows = size.cy;
	if( rows == 0 ) {
		return Twk::rational( 0, SlantDenominator );
	}
	Twk::CArray<int32_t> table( static_cast<size_t>( rows ) * CountersPerRow, 0 );
	const auto counter = [&]( int row, int index ) -> int32_t& { return table[static_cast<size_t>( row ) * CountersPerRow + static_cast<size_t>( index )]; };
	ForEachRleLine( image, [&]( int y, const CRleStroke* line ) {
		for( ; !IsTerminator( *line ); line++ ) {
			const int s = line->Start;
			const int e = line->End;
			counter( y, BlackCounter ) += e - s;
			for( int k = 1; k <= MaxShear; k++ ) {
				// Pixel (x, y) counts at row y + x / q for +k and y - x / q
				// for -k; the run's pieces in the bins of width q.
				const int q = SlantDenominator / k;
				for( int bin = s / q; bin * q < e; bin++ ) {
					const int pixels = std::min( e, ( bin + 1 ) * q ) - std::max( s, bin * q );
					if( y + bin < rows ) {
						counter( y + bin, k ) += pixels;
					}
					if( y - bin >= 1 ) {
						counter( y - bin, NegativeBase + k ) += pixels;
					}
				}
			}
		}
	} );
	// The variance of one projection, exact in 64 bits.
	const auto measure = [&]( int index ) {
		int64_t s = 0;
		int64_t q = 0;
		for( int y = 0; y < rows; y++ ) {
			const int64_t value = counter( y, index );
			s += value;
			q += value * value;
		}
		const int64_t n = rows;
		return q / n - ( s * s ) / ( n * n );
	};
	int bestK = 0;
	int64_t best = -32768;
	const auto consider = [&]( int k, int index ) {
		const int64_t value = measure( index );
		if( value > best ) {
			best = value;
			bestK = k;
		}
	};
	consider( 0, BlackCounter );
	for( int k = 1; k <= MaxShear; k++ ) {
		consider( k, k );
	}
	for( int k = 1; k <= MaxShear; k++ ) {
		consider( -k, NegativeBase + k );
	}
	return Twk::rational( bestK, SlantDenominator );
}

} // namespace Image
