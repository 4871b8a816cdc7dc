/*
 * Builds gray masks that keep a pixel's colority where its hue is near a target hue and fade it to
 * 0 further off. MakeColorRange turns a target and two tolerances into a window, GetHueWeight
 * weighs a hue in it, and a CMaskTable holds the weighted colority of every pair, so that a pixel
 * costs one lookup. Rows go eight pixels a step where the processor has AVX2, and the rest one by
 * one. The scalar and the vector code repeat the same hue and wrap arithmetic and must change
 * together.
 */
#include "image/color/ColorFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ColorityMap.h"
#include "image/toolkit/HueScale.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <functional>
#include <immintrin.h>

namespace Image::ColorFinder {

void GetChromaAndBrightness( const CRGBColor& color, CChromaAndBrightness& result )
{
	const int high = std::max( { color.Red, color.Green, color.Blue } );
	const int low = std::min( { color.Red, color.Green, color.Blue } );
	// Equal channels have no hue, and black would make the saturation's divisor 0; past this test
	// high is at least 1.
	if( high == low ) {
		result = CChromaAndBrightness{ 0, 0, static_cast<uint8_t>( high ) };
		return;
	}
	result.Hue = static_cast<uint8_t>( HueScale::Hue( color ) );
	result.Saturation = static_cast<uint8_t>( HueScale::Divide( static_cast<uint32_t>( 255 * ( high - low ) ), static_cast<uint32_t>( high ) ) );
	result.Intensity = static_cast<uint8_t>( ( color.Red + color.Green + color.Blue ) / 3 );
}

void MakeColorRange( int hue, int innerTolerance, int outerTolerance, CColorRange& range )
{
	TWK_ASSERT( hue >= 0 && hue <= 255 );
	TWK_ASSERT( innerTolerance >= 0 && innerTolerance <= outerTolerance && outerTolerance <= 255 );
	// Moves the window off the ends of the scale: hue 10 with outer tolerance 30 gets shift 30 and
	// the outer window 10 to 70, hue 250 gets shift -30 and 190 to 250. In between, Shift keeps
	// the value it came with, so a reused range would carry over an old shift.
	if( hue - outerTolerance < 0 ) {
		range.Shift = outerTolerance;
	} else if( hue + outerTolerance > 255 ) {
		range.Shift = -outerTolerance;
	}
	const int centre = range.Shift + hue;
	range.InnerLow = centre - innerTolerance;
	range.InnerHigh = centre + innerTolerance;
	range.OuterLow = centre - outerTolerance;
	range.OuterHigh = centre + outerTolerance;
	// Equal tolerances make this 0; GetHueWeight then never divides by it, as both its slopes are
	// empty.
	range.SquaredWidth = ( outerTolerance - innerTolerance ) * ( outerTolerance - innerTolerance );
}

double GetHueWeight( const CColorRange& range, int hue )
{
	// The shifted hue on a circle of 255 steps.
	int v = hue + range.Shift;
	// With shift 30, hue 250 becomes 280 and wraps to 25, 15 steps below the centre 40 of target
	// hue 10. The wrap takes 255, not 256, because hues 0 and 255 are the same red. With
	// tolerances 10 and 30 the weight is then 15 * 15 / 400 = 0.5625.
	if( v < 0 ) {
		v += 255;
	} else if( v >= 256 ) {
		v -= 255;
	}
	if( v <= range.OuterLow ) {
		return 0;
	}
	if( v <= range.InnerLow ) {
		const double d = v - range.OuterLow;
		return d * d / range.SquaredWidth;
	}
	if( v <= range.InnerHigh ) {
		return 1;
	}
	if( v < range.OuterHigh ) {
		const double d = range.OuterHigh - v;
		return d * d / range.SquaredWidth;
	}
	return 0;
}

namespace {

// The masked value of every (hue, colority) pair, at hue * 256 + colority:
// colority times the hue's weight, truncated. Three bytes of room after the
// last pair let the vector loop read four bytes at any pair.
class CMaskTable {
public:
	// Calls weightOf once for each hue and does not keep it, so whatever it refers to need only
	// outlive the constructor.
	explicit CMaskTable( const std::function<double( int hue )>& weightOf ) : values( 256 * 256 + 3, 0 )
	{
		for( int hue = 0; hue < 256; hue++ ) {
			const double weight = weightOf( hue );
			for( int value = 0; value < 256; value++ ) {
				// The weight must lie in 0 to 1 for the product to fit a byte; colority 200 at
				// weight 0.5625 is 112.5, stored as 112.
				values[static_cast<size_t>( hue * 256 + value )] = static_cast<uint8_t>( value * weight );
			}
		}
	}
	uint8_t At( int hue, int colority ) const { return values[static_cast<size_t>( hue * 256 + colority )]; }
	const uint8_t* Data() const { return values.data(); }

private:
	Twk::CArray<uint8_t> values;
};

// Pixels from..width - 1 of a mask row; pixels without colority need no hue.
void MaskPixels( const CMaskTable& table, const CRGBColor* pixels, const CGrayColor* colority, int from, int width, CGrayColor* out )
{
	for( int x = from; x < width; x++ ) {
		// The table holds 0 for colority 0 at every hue, so the shortcut only saves computing the
		// hue.
		out[x] = colority[x] == 0 ? 0 : table.At( HueScale::Hue( pixels[x] ), colority[x] );
	}
}

bool HasAvx2()
{
	static const bool has = __builtin_cpu_supports( "avx2" );
	return has;
}

// The same eight pixels a step with AVX2; returns the first pixel left. The
// hue's quotient 255 n / (6 d) is taken in single precision: its operands are
// whole numbers below 2^19, and one that is not whole lies at least 1 / 1530
// from the next whole number, far beyond the quotient's rounding. With a
// window, eight pixels whose hues all lie outside it are 0 without their
// colority, which colorityAt(x) gives for pixels x..x + 7 only when asked. A
// step reads four bytes past the eighth pixel.
template<class TColority>
__attribute__( ( target( "avx2" ) ) ) int MaskPixelsAvx2( const CMaskTable& table, const CColorRange* window, const CRGBColor* pixels,
	TColority&& colorityAt, int width, CGrayColor* out )
{
	// Spreads the blue bytes of four packed pixels into 32-bit numbers; an index of -1 writes a
	// zero byte. The shuffle works inside each 128-bit half, so the pattern stands twice. Adding 1
	// or 2 to each number changes only its lowest byte, to pick green or red.
	const __m256i pickBlue = _mm256_setr_epi8( 0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3, -1, -1, -1, 6, -1,
		-1, -1, 9, -1, -1, -1 );
	const __m256i pickGreen = _mm256_add_epi32( pickBlue, _mm256_set1_epi32( 1 ) );
	const __m256i pickRed = _mm256_add_epi32( pickBlue, _mm256_set1_epi32( 2 ) );
	const __m256i zero = _mm256_setzero_si256();
	// Without a window the shifted hue is the hue itself, 0 to 255, and the bounds -1 and 512 let
	// every one pass.
	const __m256i shift = _mm256_set1_epi32( window != nullptr ? window->Shift : 0 );
	const __m256i outerLow = _mm256_set1_epi32( window != nullptr ? window->OuterLow : -1 );
	const __m256i outerHigh = _mm256_set1_epi32( window != nullptr ? window->OuterHigh : 512 );
	const int* const base = reinterpret_cast<const int*>( table.Data() );
	int x = 0;
	// Eight pixels take 24 bytes, but the second load ends at byte 28, so a step asks for ten
	// pixels, 30 bytes, to stay within the row. A width of 17 makes one step and leaves nine
	// pixels to the caller.
	for( ; x + 10 <= width; x += 8 ) {
		const uint8_t* p = reinterpret_cast<const uint8_t*>( pixels + x );
		const __m256i bytes = _mm256_inserti128_si256( _mm256_castsi128_si256( _mm_loadu_si128( reinterpret_cast<const __m128i*>( p ) ) ),
			_mm_loadu_si128( reinterpret_cast<const __m128i*>( p + 12 ) ), 1 );
		const __m256i blue = _mm256_shuffle_epi8( bytes, pickBlue );
		const __m256i green = _mm256_shuffle_epi8( bytes, pickGreen );
		const __m256i red = _mm256_shuffle_epi8( bytes, pickRed );
		const __m256i high = _mm256_max_epi32( _mm256_max_epi32( red, green ), blue );
		const __m256i low = _mm256_min_epi32( _mm256_min_epi32( red, green ), blue );
		const __m256i d = _mm256_sub_epi32( high, low );
		// HueScale::Hue's three sectors and their rules, red first, then green.
		const __m256i fromBlue = _mm256_add_epi32( _mm256_mullo_epi32( d, _mm256_set1_epi32( 5 ) ), _mm256_sub_epi32( red, blue ) );
		const __m256i fromRed = _mm256_add_epi32( d, _mm256_sub_epi32( green, red ) );
		const __m256i fromGreen = _mm256_add_epi32( _mm256_mullo_epi32( d, _mm256_set1_epi32( 3 ) ), _mm256_sub_epi32( blue, green ) );
		// A tie for the highest channel goes to red, then to green. Red 200, green 100, blue 50
		// has d = 150 and blue lowest, so n = 150 + 100 - 200 = 50 and the hue is 255 * 50 / 900,
		// cut to 14.
		const __m256i redHigh = _mm256_cmpeq_epi32( red, high );
		const __m256i greenHigh = _mm256_andnot_si256( redHigh, _mm256_cmpeq_epi32( green, high ) );
		const __m256i nRed = _mm256_blendv_epi8( fromRed, fromBlue, _mm256_cmpeq_epi32( green, low ) );
		const __m256i nGreen = _mm256_blendv_epi8( fromGreen, fromRed, _mm256_cmpeq_epi32( blue, low ) );
		const __m256i nBlue = _mm256_blendv_epi8( fromBlue, fromGreen, _mm256_cmpeq_epi32( red, low ) );
		const __m256i n = _mm256_blendv_epi8( _mm256_blendv_epi8( nBlue, nGreen, greenHigh ), nRed, redHigh );
		// A gray has d = 0; raising the divisor to 1 avoids a NaN and gives it hue 0.
		const __m256 quotient = _mm256_div_ps( _mm256_cvtepi32_ps( _mm256_mullo_epi32( n, _mm256_set1_epi32( 255 ) ) ),
			_mm256_cvtepi32_ps( _mm256_max_epi32( _mm256_mullo_epi32( d, _mm256_set1_epi32( 6 ) ), _mm256_set1_epi32( 1 ) ) ) );
		const __m256i hue = _mm256_andnot_si256( _mm256_cmpeq_epi32( d, zero ), _mm256_cvttps_epi32( quotient ) );
		// GetHueWeight's shifted hue on the circle of 255 steps, and its window.
		__m256i v = _mm256_add_epi32( hue, shift );
		// A true comparison is all ones, so the masks add or take 255 in just the pixels that left
		// the scale.
		v = _mm256_add_epi32( v, _mm256_and_si256( _mm256_cmpgt_epi32( zero, v ), _mm256_set1_epi32( 255 ) ) );
		v = _mm256_sub_epi32( v, _mm256_and_si256( _mm256_cmpgt_epi32( v, _mm256_set1_epi32( 255 ) ), _mm256_set1_epi32( 255 ) ) );
		const __m256i inside = _mm256_and_si256( _mm256_cmpgt_epi32( v, outerLow ), _mm256_cmpgt_epi32( outerHigh, v ) );
		// colorityAt is not called here, so a caller that computes colority on demand is left with
		// stale values for these pixels and must not read them later.
		if( _mm256_testz_si256( inside, inside ) ) {
			_mm_storel_epi64( reinterpret_cast<__m128i*>( out + x ), _mm_setzero_si128() );
			continue;
		}
		const __m256i values = _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( colorityAt( x ) ) ) );
		const __m256i active = _mm256_andnot_si256( _mm256_cmpeq_epi32( values, zero ), inside );
		__m256i masked = zero;
		if( !_mm256_testz_si256( active, active ) ) {
			// The table is indexed by the hue itself; the shifted v serves the window test only.
			const __m256i index = _mm256_add_epi32( _mm256_slli_epi32( hue, 8 ), values );
			// A scale of 1 makes the index a byte offset. Each read fetches four bytes, of which
			// the lowest is the pair's own entry.
			masked = _mm256_and_si256( _mm256_mask_i32gather_epi32( zero, base, index, active, 1 ), _mm256_set1_epi32( 0xFF ) );
		}
		// Packing the two halves as 128-bit registers keeps the pixels in order, where a 256-bit
		// pack would interleave them.
		const __m128i words = _mm_packus_epi32( _mm256_castsi256_si128( masked ), _mm256_extracti128_si256( masked, 1 ) );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out + x ), _mm_packus_epi16( words, words ) );
	}
	return x;
}

// A mask row of the pixels and their colority; window (or none) lets
// pixels whose hue lies outside it skip the table.
void MaskRow( const CMaskTable& table, const CColorRange* window, const CRGBColor* pixels, const CGrayColor* colority, int width, CGrayColor* out )
{
	const int from = HasAvx2() ? MaskPixelsAvx2( table, window, pixels, [colority]( int x ) { return colority + x; }, width, out ) : 0;
	MaskPixels( table, pixels, colority, from, width, out );
}

// The same where the colority is computed for the pixels in the window only.
void MaskRow( const CMaskTable& table, const CColorRange& window, const CRGBColor* pixels, const ColorityMap::CColorityRow& row,
	Twk::CArray<CGrayColor>& colority, CGrayColor* out )
{
	const int width = row.Width();
	colority.resize( static_cast<size_t>( width ) );
	CGrayColor* const values = colority.data();
	int from = 0;
	if( HasAvx2() ) {
		from = MaskPixelsAvx2( table, &window, pixels,
			[&row, values]( int x ) {
				row.Compute( x, x + 8, values );
				return values + x;
			},
			width, out );
	}
	// The pixels left over get their colority whatever their hue; without AVX2 that is the whole
	// row.
	row.Compute( from, width, values );
	MaskPixels( table, pixels, values, from, width, out );
}

Twk::CPtr<IImage> NewMask( IImage* source, Twk::CSize& size )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	size = Twk::CSize( info->GetWidth(), info->GetHeight() );
	return GetImageServices()->CreateGrayMemoryImage( info.Ptr(), 4 );
}

void BuildMask( const CMaskTable& table, const CColorRange* window, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap )
{
	TWK_ASSERT( source != nullptr && colorityMap != nullptr );
	TWK_ASSERT( source->GetColorType() == ICT_Color && colorityMap->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> mapInfo = colorityMap->GetImageInfo();
	Twk::CSize size;
	const Twk::CPtr<IImage> mask = NewMask( source, size );
	// Checked only now, as NewMask fills size. Each map row is read for size.cx pixels, so a
	// narrower map would be read past its end.
	TWK_ASSERT( mapInfo->GetWidth() == size.cx && mapInfo->GetHeight() == size.cy );
	const auto sourceReader = GetRGBImageReader( source );
	const auto mapReader = GetTypedImageReader<CGrayColor>( colorityMap );
	const auto writer = GetGrayImageWriter( mask.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *sourceReader, y, [&]( const CRGBColor* pixels ) {
			UseRow( *mapReader, y, [&]( const CGrayColor* colority ) {
				FillRow( *writer, y, [&]( CGrayColor* out ) { MaskRow( table, window, pixels, colority, size.cx, out ); } );
			} );
		} );
	}
	// Assigned last, so that an exception in a row leaves the caller's result as it was.
	result = mask;
}

} // namespace

void BuildColorMask( const CColorRange& range, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap )
{
	const CMaskTable table( [&range]( int hue ) { return GetHueWeight( range, hue ); } );
	BuildMask( table, &range, result, source, colorityMap );
}

void BuildColorMask2( const Twk::CArray<CColorRange>& ranges, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap )
{
	// Taking the largest weight, not the sum, keeps the product within a byte where windows
	// overlap. An empty list gives a mask of zeros.
	const CMaskTable table( [&ranges]( int hue ) {
		double weight = 0;
		for( const CColorRange& range : ranges ) {
			weight = std::max( weight, GetHueWeight( range, hue ) );
		}
		return weight;
	} );
	// Several windows have no common shift and bounds, so none is passed.
	BuildMask( table, nullptr, result, source, colorityMap );
}

void FindColor( CColorRange& range, Twk::CPtr<IImage>& result, IImage* image, const uint8_t target[3], IImage* colorityMap )
{
	TWK_ASSERT( image != nullptr && target != nullptr );
	if( image->GetColorType() != ICT_Color ) {
		result = image;
		return;
	}
	MakeColorRange( target[0], target[1], target[2], range );
	if( colorityMap != nullptr ) {
		BuildColorMask( range, result, image, colorityMap );
		return;
	}
	// Without a map the colority is computed row by row, only for the
	// pixels whose hue lies in the window, and no map is kept.
	const CMaskTable table( [&range]( int hue ) { return GetHueWeight( range, hue ); } );
	Twk::CSize size;
	const Twk::CPtr<IImage> mask = NewMask( image, size );
	const auto sourceReader = GetRGBImageReader( image );
	const auto writer = GetGrayImageWriter( mask.Ptr() );
	ColorityMap builder;
	Twk::CArray<CGrayColor> colority;
	// The walk names the row y, and the same y picks the source row and the mask row, so the three
	// stay in step. One colority buffer serves every row.
	ColorityMap::WalkColorityRows( builder, image, [&]( int y, const ColorityMap::CColorityRow& row ) {
		UseRow( *sourceReader, y, [&]( const CRGBColor* pixels ) {
			FillRow( *writer, y, [&]( CGrayColor* out ) { MaskRow( table, range, pixels, row, colority, out ); } );
		} );
	} );
	result = mask;
}

} // namespace Image::ColorFinder
