// The gradient image: three source rows locked at a time, each result row
// computed 16 pixels at a time in SSE2, or 32 in AVX2 (16-bit sums, their
// absolute differences shifted right by 3) between its edge columns, then
// counted.
#include "image/toolkit/GradientImage.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/SobelResponses.h"
#include "image/toolkit/SobelVectors.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Errors.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// Measures how sharply a gray page changes around each pixel and picks a threshold from the
// resulting levels. The constructor checks the source and settles the rectangle, so Calculate can
// index rows and split them without further tests. Each row goes through GradientRow, whose
// scalar, 16-pixel and 32-pixel paths must give equal levels because one row can mix them, and is
// counted as soon as it is written. CalculateGradientThreshold stands apart: it works from a
// histogram and a page size alone, and may change that histogram.
constexpr int VectorWidth = 16;
constexpr int FastRowWidth = 32;
constexpr int RowAlignment = 16;

// The result fits a byte without clamping. In |Gx| + |Gy| two opposite corners cancel and six
// neighbours keep a weight of 2, so the sum is at most 6 * 255 = 1530 and the level at most 191.
inline CGrayColor Level( const CSobelResponse& g )
{
	return static_cast<CGrayColor>( ( std::abs( g.Gx ) + std::abs( g.Gy ) ) / 8 );
}

// |a - b| of 16-bit sums below 2^15.
inline __m128i AbsoluteDifference( __m128i a, __m128i b )
{
	// SSE2 has no absolute value for 16-bit lanes, hence maximum minus minimum. The signed
	// comparisons are exact because a 1-2-1 sum is at most 4 * 255 = 1020.
	return _mm_sub_epi16( _mm_max_epi16( a, b ), _mm_min_epi16( a, b ) );
}

// The levels of 8 pixels from their rows' bytes at x - 1, x and x + 1,
// widened to 16 bits.
inline __m128i Levels8( __m128i pl, __m128i pm, __m128i pr, __m128i cl, __m128i cr, __m128i nl, __m128i nm, __m128i nr )
{
	const __m128i left = _mm_add_epi16( _mm_add_epi16( pl, nl ), _mm_slli_epi16( cl, 1 ) );
	const __m128i right = _mm_add_epi16( _mm_add_epi16( pr, nr ), _mm_slli_epi16( cr, 1 ) );
	const __m128i top = _mm_add_epi16( _mm_add_epi16( pl, pr ), _mm_slli_epi16( pm, 1 ) );
	const __m128i bottom = _mm_add_epi16( _mm_add_epi16( nl, nr ), _mm_slli_epi16( nm, 1 ) );
	// The sum is never negative, so the logical shift by 3 equals the division by 8 in Level.
	return _mm_srli_epi16( _mm_add_epi16( AbsoluteDifference( left, right ), AbsoluteDifference( top, bottom ) ), 3 );
}

// Pixels x to x + 15 (1 <= x, x + 16 < width).
inline void Levels16( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int x, CGrayColor* out )
{
	const auto [low, high] = SobelHalves16( p, c, n, x, Levels8 );
	// The pack saturates to 0 to 255, which changes nothing for levels of at most 191.
	_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x ), _mm_packus_epi16( low, high ) );
}

// The same for 32 pixels x to x + 31 (1 <= x, x + 32 < width); the unpacks
// and the pack keep to their 128-bit lanes, so the pixels keep their order.
#define GRADIENT_AVX2 __attribute__( ( target( "avx2" ) ) )

GRADIENT_AVX2 inline __m256i AbsoluteDifference( __m256i a, __m256i b )
{
	return _mm256_sub_epi16( _mm256_max_epi16( a, b ), _mm256_min_epi16( a, b ) );
}

GRADIENT_AVX2 inline __m256i Levels16( __m256i pl, __m256i pm, __m256i pr, __m256i cl, __m256i cr, __m256i nl, __m256i nm, __m256i nr )
{
	const __m256i left = _mm256_add_epi16( _mm256_add_epi16( pl, nl ), _mm256_slli_epi16( cl, 1 ) );
	const __m256i right = _mm256_add_epi16( _mm256_add_epi16( pr, nr ), _mm256_slli_epi16( cr, 1 ) );
	const __m256i top = _mm256_add_epi16( _mm256_add_epi16( pl, pr ), _mm256_slli_epi16( pm, 1 ) );
	const __m256i bottom = _mm256_add_epi16( _mm256_add_epi16( nl, nr ), _mm256_slli_epi16( nm, 1 ) );
	return _mm256_srli_epi16( _mm256_add_epi16( AbsoluteDifference( left, right ), AbsoluteDifference( top, bottom ) ), 3 );
}

GRADIENT_AVX2 inline __m256i Load32( const CGrayColor* at )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( at ) );
}

// Reads columns x - 1 to x + 32 of the rows above and below, which is why x + 32 must still be a
// column of the row.
GRADIENT_AVX2 void Levels32( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int x, CGrayColor* out )
{
	const __m256i zero = _mm256_setzero_si256();
	const __m256i p0 = Load32( p + x - 1 ), p1 = Load32( p + x ), p2 = Load32( p + x + 1 );
	const __m256i c0 = Load32( c + x - 1 ), c2 = Load32( c + x + 1 );
	const __m256i n0 = Load32( n + x - 1 ), n1 = Load32( n + x ), n2 = Load32( n + x + 1 );
	// Within the lanes, low takes pixels 0 to 7 and 16 to 23 of the group and high takes 8 to 15
	// and 24 to 31; the pack joins them lane by lane into 0 to 31.
	const __m256i low = Levels16( _mm256_unpacklo_epi8( p0, zero ), _mm256_unpacklo_epi8( p1, zero ), _mm256_unpacklo_epi8( p2, zero ),
		_mm256_unpacklo_epi8( c0, zero ), _mm256_unpacklo_epi8( c2, zero ), _mm256_unpacklo_epi8( n0, zero ), _mm256_unpacklo_epi8( n1, zero ),
		_mm256_unpacklo_epi8( n2, zero ) );
	const __m256i high = Levels16( _mm256_unpackhi_epi8( p0, zero ), _mm256_unpackhi_epi8( p1, zero ), _mm256_unpackhi_epi8( p2, zero ),
		_mm256_unpackhi_epi8( c0, zero ), _mm256_unpackhi_epi8( c2, zero ), _mm256_unpackhi_epi8( n0, zero ), _mm256_unpackhi_epi8( n1, zero ),
		_mm256_unpackhi_epi8( n2, zero ) );
	_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + x ), _mm256_packus_epi16( low, high ) );
}

// Computes as many groups of 32 as fit and returns the first column not yet written. For a width
// of 100 the groups start at 1, 33 and 65 and the result is 97. Call it only when HasAvx2 answers
// true, since the processor must know the instructions.
GRADIENT_AVX2 int GradientRowAvx2( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int width, CGrayColor* out )
{
	int x = 1;
	for( ; x + 2 * VectorWidth < width; x += 2 * VectorWidth ) {
		Levels32( p, c, n, x, out );
	}
	return x;
}

// The static is initialised once, so the processor is asked on the first call and later rows reuse
// the answer.
bool HasAvx2()
{
	static const bool has = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return has;
}

// Writes all width levels of one row. Each loop continues at the x where the one before it
// stopped: for a width of 32 the AVX2 loop does nothing, the SSE2 loop writes columns 1 to 16 and
// the scalar loop 17 to 30. Needs at least two columns, which the constructor's minimum of 3
// ensures.
void GradientRow( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int width, bool fast, CGrayColor* out )
{
	const int last = width - 1;
	// Column 0 has no left neighbour and stands in for it; the last column does the same for its
	// right one.
	out[0] = Level( SobelResponse( p, c, n, 0, 0, 1 ) );
	int x = 1;
	if( fast ) {
		if( HasAvx2() ) {
			x = GradientRowAvx2( p, c, n, width, out );
		}
		for( ; x + VectorWidth < width; x += VectorWidth ) {
			Levels16( p, c, n, x, out );
		}
	}
	for( ; x < last; x++ ) {
		out[x] = Level( SobelResponse( p, c, n, x - 1, x, x + 1 ) );
	}
	out[last] = Level( SobelResponse( p, c, n, last - 1, last, last ) );
}

} // namespace

CGradientCalculator::CGradientCalculator( IImage* source, const Twk::CRect& area ) : image( source ), rect( area )
{
	if( source == nullptr || source->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "a gradient image of a source that is not gray" );
	}
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	if( width < 3 || height < 3 ) {
		TWK_INTERNAL_ERROR( "a gradient image of a source below 3 x 3" );
	}
	fastRows = width >= FastRowWidth;
	if( rect.IsNull() ) {
		// A page of 1000 x 50 gets margins of 100 and 5, so the rectangle runs from (100, 5) to
		// (900, 45). The minimum of 1 matters for sides below 10, where the division gives 0.
		const int dx = std::max( width / 10, 1 );
		const int dy = std::max( height / 10, 1 );
		rect = Twk::CRect( dx, dy, width - dx, height - dy );
	} else if( rect.left < 0 || rect.left > rect.right || rect.right > width || rect.top < 0 || rect.top > rect.bottom ||
			   rect.bottom > height ) {
		TWK_INTERNAL_ERROR( "a gradient rectangle outside the source" );
	}
}

Twk::CPtr<IImage> CGradientCalculator::Calculate( THistogram& inside, THistogram& outside, bool heap ) const
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CPtr<IImageServices> services = GetImageServices();
	Twk::CPtr<IImage> result =
		heap ? services->CreateGrayHeapImage( info.Ptr(), RowAlignment ) : services->CreateGrayMemoryImage( info.Ptr(), RowAlignment );
	ClearHistogram( inside );
	ClearHistogram( outside );
	const Twk::CPtr<IGrayImageWriter> writer = GetTypedImageWriter<CGrayColor>( result.Ptr() );
	CLevelCounts insideCounts;
	CLevelCounts outsideCounts;
	// Limits the inside rows so that the last row is counted outside even when the rectangle
	// reaches the bottom of the page.
	const int insideTop = std::max( rect.top, 1 );
	const int insideBottom = std::min( rect.bottom, height - 1 );
	{
		CNeighbourRows<CGrayColor> rows( image.Ptr(), height );
		for( int y = 0; y < height; y++ ) {
			rows.MoveTo( y );
			// Every pixel of the row is written.
			OverwriteRow( *writer, y, [&]( CGrayColor* out ) {
				GradientRow( rows.Above(), rows.Current(), rows.Below(), width, fastRows, out );
				if( y == 0 ) {
					return;
				}
				if( y >= insideTop && y < insideBottom ) {
					// The three spans make up the whole row, so each pixel is counted once. On a
					// 100 x 50 page with the default rectangle, rows 5 to 44 give 80 pixels inside
					// and 20 outside each.
					outsideCounts.Add( out, rect.left );
					insideCounts.Add( out + rect.left, rect.right - rect.left );
					outsideCounts.Add( out + rect.right, width - rect.right );
				} else {
					outsideCounts.Add( out, width );
				}
			} );
		}
	}
	insideCounts.AddTo( inside );
	outsideCounts.AddTo( outside );
	return result;
}

namespace GradientHelper {

Twk::CPtr<IImage> CalculateGradientImage( IImage* image, const Twk::CRect& rect, THistogram& inside, THistogram& outside, bool heap )
{
	return CGradientCalculator( image, rect ).Calculate( inside, outside, heap );
}

int CalculateGradientThreshold( IImage* image, THistogram& h, Twk::CSize size, bool raise, bool clip )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "a gradient threshold for an image that is not gray" );
	}
	int lo = 0;
	while( lo < 256 && h[lo] == 0 ) {
		lo++;
	}
	if( lo == 256 ) {
		return 1;
	}
	// The top levels held by at most one pixel in 87500 do not stretch the range.
	const int64_t limit = int64_t{ size.cx } * size.cy * 100 / 8750000;
	// If every bin is within the limit, hi ends at -1 and the last two statements turn that into
	// the answer 1. Otherwise hi is at least lo, because bin hi is occupied.
	int hi = 255;
	while( hi >= 0 && h[hi] <= limit ) {
		hi--;
	}
	// The low band is about a fiftieth of the range: for lo = 20 and hi = 220, d is 3 and the band
	// is bins 20 to 23.
	const int d = 5 * ( hi - lo ) / 255;
	const int lowEnd = std::min( lo + d, 255 );
	if( clip ) {
		// The bin just above the band is the yardstick, bin 24 in that example. A band bin more
		// than five times as high is cut down to it, in the caller's histogram too.
		const int32_t ref = h[std::min( lo + d + 1, 255 )];
		for( int level = lo; level <= lowEnd; level++ ) {
			if( h[level] > 5 * int64_t{ ref } ) {
				h[level] = ref;
			}
		}
	}
	int64_t lowSum = 0;
	int64_t total = 0;
	for( int level = 0; level < 256; level++ ) {
		total += h[level];
		if( level >= lo && level <= lowEnd ) {
			lowSum += h[level];
		}
	}
	// The share is taken after the clipping, which can leave no counts at all: a single occupied
	// bin beside an empty one is cut to 0. Hence the test of total.
	const int64_t pct = total > 0 ? 100 * lowSum / total : 0;
	// The more the low band holds, the lower the threshold. The slope meets both constants, 60 at
	// 20 percent and 30 at 60 percent; 40 percent gives 45.
	int factor = pct <= 20 ? 60 : pct >= 60 ? 30 : static_cast<int>( 75.0 - 0.75 * static_cast<double>( pct ) );
	if( raise ) {
		factor += 10;
	}
	// With factor 45, lo = 20 and hi = 220 the position is 55.3 and the threshold 55; raised to
	// 55, the factor gives 63.
	const double position = factor * ( hi - lo ) / 255.0 + lo;
	const int t = std::min( static_cast<int>( std::lround( position ) ), hi );
	return t > 1 ? t : 1;
}

} // namespace GradientHelper

} // namespace Image
