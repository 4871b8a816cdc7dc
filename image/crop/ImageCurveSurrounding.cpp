/*
 * Measures a strip of pixels beside a curve and answers range queries along the side from
 * cumulative sums. Build maps the curve into the measured image, shifts its pixels inward by each
 * offset, adds up counts and gray values per position, and turns both into running sums. A query
 * maps its two points with the same converter, clamps their positions and subtracts two entries.
 * Build must come first, and the converter must outlive the queries because only its raw pointer
 * is kept.
 */
#include "image/crop/ImageCurveSurrounding.h"

#include "image/crop/RasterPath.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace Image {

void CCurveSurrounding::Build( const IImageCurve* curve, IImage* image, int from, int to, int side, const ICoordinatesConverter* converter )
{
	TWK_ASSERT( curve != nullptr && image != nullptr && converter != nullptr );
	TWK_ASSERT( side >= 0 && side < SideCount );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CRect rect( 0, 0, info->GetWidth(), info->GetHeight() );
	const bool horizontal = side == 1 || side == 3;
	const int extent = horizontal ? rect.Width() : rect.Height();
	TWK_ASSERT( extent >= 1 );

	// The curve's pixels in the measured image.
	Twk::CArray<Twk::CPoint> curvePixels;
	if( curve->IsStraight() ) {
		const Twk::CPoint first = curve->GetFirstPoint().Point;
		const Twk::CPoint last = curve->GetLastPoint().Point;
		TWK_ASSERT( first != last );
		CRasterPath::Append( converter->ForwardPoint( first ), converter->ForwardPoint( last ), curvePixels );
	} else {
		const Twk::CArray<CCurvePoint>& points = curve->GetPoints();
		curvePixels.reserve( points.size() );
		for( const CCurvePoint& point : points ) {
			curvePixels.push_back( converter->ForwardPoint( point.Point ) );
		}
	}

	// The band pixels inside the image, grouped by row so that each row is
	// read once. Only the offsets that can land inside are visited.
	Twk::CArray<Twk::CPoint> band;
	if( to > from ) {
		const int64_t size = horizontal ? rect.Height() : rect.Width();
		// An upper bound: one curve pixel gives at most one band pixel per offset, and no more
		// than the image size across the side. The 64-bit difference cannot overflow for extreme
		// offsets.
		band.reserve( curvePixels.size() * static_cast<size_t>( std::min<int64_t>( int64_t{ to } - from, size ) ) );
		for( const Twk::CPoint& pixel : curvePixels ) {
			const int fixed = horizontal ? pixel.x : pixel.y;
			// Only the coordinate along the side is tested here. A curve pixel outside the image
			// in the other direction can still have band pixels inside it.
			if( fixed < 0 || fixed >= ( horizontal ? rect.right : rect.bottom ) ) {
				continue;
			}
			// The moving coordinate is c + d on sides 0 and 1, c - d on 2 and 3.
			const int64_t c = horizontal ? pixel.y : pixel.x;
			const bool inward = side < 2;
			// The limits solve 0 <= moved < size for d. With size 100, c 97 and offsets 0 to 4,
			// the top side stops at d = 2 (row 99), while the bottom side keeps all five, rows 97
			// down to 93.
			const int64_t low = std::max<int64_t>( from, inward ? -c : c - size + 1 );
			const int64_t high = std::min<int64_t>( int64_t{ to } - 1, inward ? size - 1 - c : c );
			for( int64_t d = low; d <= high; d++ ) {
				const int moved = static_cast<int>( inward ? c + d : c - d );
				band.push_back( horizontal ? Twk::CPoint( pixel.x, moved ) : Twk::CPoint( moved, pixel.y ) );
			}
		}
	}
	// The order within a row is left open, because the sums do not depend on it.
	std::sort( band.begin(), band.end(), []( const Twk::CPoint& a, const Twk::CPoint& b ) { return a.y < b.y; } );

	// Counts and gray values per position, then the running sums.
	Twk::CArray<int64_t> counts( static_cast<size_t>( extent ), 0 );
	Twk::CArray<int64_t> sums( static_cast<size_t>( extent ), 0 );
	for( size_t i = 0; i < band.size(); ) {
		const int y = band[i].y;
		const CGrayColor* line = reader->GetLine( y );
		// The inner loop advances the outer index, so each line is fetched and released once for
		// its whole group of pixels.
		for( ; i < band.size() && band[i].y == y; i++ ) {
			const int position = std::clamp( horizontal ? band[i].x : band[i].y, 0, extent - 1 );
			counts[static_cast<size_t>( position )]++;
			sums[static_cast<size_t>( position )] += line[band[i].x];
		}
		reader->ReleaseLine( y );
	}
	// Counts 2, 0, 3 become 2, 2, 5, so a range is later the difference of two entries.
	std::partial_sum( counts.begin(), counts.end(), counts.begin() );
	std::partial_sum( sums.begin(), sums.end(), sums.begin() );

	Converter = converter;
	Horizontal = horizontal;
	ImageRect = rect;
	Extent = extent;
	CumulativeCounts = std::move( counts );
	CumulativeGraySums = std::move( sums );
	Built = true;
}

int CCurveSurrounding::GetPosition( const Twk::CPoint& point ) const
{
	TWK_ASSERT( Built );
	const Twk::CPoint mapped = Converter->ForwardPoint( point );
	return Horizontal ? mapped.x : mapped.y;
}

int CCurveSurrounding::GetPointCount( const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	return Query( CumulativeCounts, a, b );
}

int CCurveSurrounding::GetGraySum( const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	return Query( CumulativeGraySums, a, b );
}

int CCurveSurrounding::Query( const Twk::CArray<int64_t>& sums, const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	TWK_ASSERT( Built );
	// The order is checked before clamping, since two distinct positions beyond the same end clamp
	// to one value.
	const int pa = GetPosition( a );
	const int pb = GetPosition( b );
	TWK_ASSERT( pa < pb );
	const int ca = std::clamp( pa, 0, Extent - 1 );
	const int cb = std::clamp( pb, 0, Extent - 1 );
	// With two band pixels at each position the entries are 2, 4, 6, 8: from 1 to 3 gives 8 - 4 =
	// 4, for positions 2 and 3, while from 0 to 3 gives all 8.
	const int64_t result = sums[static_cast<size_t>( cb )] - ( ca > 0 ? sums[static_cast<size_t>( ca )] : 0 );
	if( result > INT_MAX ) {
		TWK_INTERNAL_ERROR( "the band's sum passes 32 bits" );
	}
	return static_cast<int>( result );
}

} // namespace Image
