/*
 * Measures sharpness from how large the differences between neighbouring gray pixels get. Estimate
 * turns a percentage margin into a rectangle for Analyze, which fills four difference histograms
 * in one pass over the sampling grid. LevelOf then reads each histogram from its extremes inwards,
 * and the four levels are merged into one number.
 */
#include "image/quality/FastQualityDetectorOld.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>
#include <array>

namespace Image::FastQualityDetectorOld {

namespace {

// Counts of the differences -255..255, index d + 255.
using TDifferences = std::array<int32_t, 511>;

// 255 - the steps taken from both ends inwards until the counts reach n.
int LevelOf( const TDifferences& counts, int64_t n )
{
	// Step i adds the differences of size 255 - i of both signs. With n = 3, two of +200 and one
	// of -180, the sum reaches 3 at i = 75 and the result is 179. If only zero differences are
	// left to reach n, the result is -1.
	int64_t sum = 0;
	for( int i = 0; i < 256; i++ ) {
		sum += counts[static_cast<size_t>( i )] + counts[static_cast<size_t>( 510 - i )];
		if( sum >= n ) {
			return 254 - i;
		}
	}
	return -1;
}

} // namespace

int32_t Analyze( IImage* image, int32_t share, int32_t step, const Twk::CRect& area )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Gray );
	TWK_ASSERT( step >= 1 && share >= 0 && share <= 1000 );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const int rowsFrom = std::min( area.top, area.bottom );
	const int rowsTo = std::max( area.top, area.bottom );
	TWK_ASSERT( std::min( area.left, area.right ) >= 0 && std::max( area.left, area.right ) <= width && rowsFrom >= 0 && rowsTo <= height );
	const int left = std::max( area.left, 1 );
	const int right = area.right;
	const int top = std::max( rowsFrom, 1 );
	const int bottom = rowsTo;
	// Rounds down, while the loops below also visit a last partial step: 10 columns at step 3
	// count as 3 but 4 are sampled. So n never exceeds the samples taken.
	const int64_t columns = right > left ? ( right - left ) / step : 0;
	const int64_t rows = bottom > top ? ( bottom - top ) / step : 0;
	const int64_t n = columns * rows * share / 1000;
	if( n < 1 ) {
		return 255;
	}
	TDifferences horizontal{};
	TDifferences vertical{};
	TDifferences diagonal{};
	TDifferences antidiagonal{};
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	// The 64-bit counter cannot overflow when a large step is added near the end.
	for( int64_t y = top; y < bottom; y += step ) {
		const int row = static_cast<int>( y );
		const CGrayColor* above = reader->GetLine( row - 1 );
		const CGrayColor* current = nullptr;
		try {
			current = reader->GetLine( row );
		} catch( ... ) {
			// The row above is already held, and the releases at the end of the loop body are not
			// reached on this path.
			reader->ReleaseLine( row - 1 );
			throw;
		}
		for( int64_t x = left; x < right; x += step ) {
			const int c = current[x];
			horizontal[static_cast<size_t>( c - current[x - 1] + 255 )]++;
			vertical[static_cast<size_t>( c - above[x] + 255 )]++;
			diagonal[static_cast<size_t>( c - above[x - 1] + 255 )]++;
			antidiagonal[static_cast<size_t>( current[x - 1] - above[x] + 255 )]++;
		}
		reader->ReleaseLine( row );
		reader->ReleaseLine( row - 1 );
	}
	// The smaller level counts, so edges running in one direction only do not raise the result.
	const int axes = std::min( LevelOf( horizontal, n ), LevelOf( vertical, n ) );
	const int diagonals = std::min( LevelOf( diagonal, n ), LevelOf( antidiagonal, n ) );
	return ( axes + diagonals ) / 2;
}

int32_t Estimate( IImage* image, int32_t share, int32_t step, int32_t margin )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// For width 640 and margin 10 this is 64; a margin that rounds to 0 becomes 1.
	const int mx = static_cast<int>( std::clamp<int64_t>( int64_t{ width } * margin / 100, 1, width ) );
	const int my = static_cast<int>( std::clamp<int64_t>( int64_t{ height } * margin / 100, 1, height ) );
	// A margin past the middle leaves no columns or rows: no samples.
	return Analyze( image, share, step, Twk::CRect( mx, my, std::max( mx, width - mx ), std::max( my, height - my ) ) );
}

} // namespace Image::FastQualityDetectorOld
