// Helpers of the region tests: a plain pixel-set model of a region, the
// well-formedness check of the canonical arrays, and row literals.
#pragma once

#include "image/regions/Region.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

namespace RegionTest {

// A pixel set: (y, x) pairs.
using CPixels = std::set<std::pair<int, int>>;

inline CPixels PixelsOf( const Rgn::CRegion& region )
{
	CPixels pixels;
	Twk::CArray<Twk::CRect> rects;
	region.GetRects( rects );
	for( const Twk::CRect& rect : rects ) {
		for( int y = rect.top; y < rect.bottom; y++ ) {
			for( int x = rect.left; x < rect.right; x++ ) {
				pixels.emplace( y, x );
			}
		}
	}
	return pixels;
}

// The region of a pixel set, built from one rectangle per pixel.
inline Rgn::CRegion RegionOf( const CPixels& pixels )
{
	Twk::CArray<Twk::CRect> rects;
	for( const auto& [y, x] : pixels ) {
		rects.emplace_back( x, y, x + 1, y + 1 );
	}
	return Rgn::CRegion( rects );
}

// A row literal: the intervals and the terminator.
inline std::vector<Rgn::CInterval> Row( std::initializer_list<Rgn::CInterval> runs )
{
	std::vector<Rgn::CInterval> row( runs );
	row.push_back( Rgn::TerminatorInterval );
	return row;
}

// The invariants of the canonical form.
inline ::testing::AssertionResult IsWellFormed( const Rgn::CRegion& region )
{
	const Rgn::CBandArray& bands = region.Bands();
	const Rgn::CIntervalArray& intervals = region.Intervals();
	if( bands.Size() < 2 || bands[0].Y != Rgn::FirstBandY || bands[0].FirstInterval != 0 || bands.Last().Y != Rgn::SentinelY
		|| bands.Last().FirstInterval != intervals.Size() )
	{
		return ::testing::AssertionFailure() << "bad first band or sentinel";
	}
	for( int band = 0; band < region.BandCount(); band++ ) {
		if( band > 0 && bands[band].Y <= bands[band - 1].Y ) {
			return ::testing::AssertionFailure() << "band " << band << " does not start below the one above";
		}
		const int first = bands[band].FirstInterval;
		const int last = bands[band + 1].FirstInterval - 1;
		if( last < first || !( intervals[last] == Rgn::TerminatorInterval ) ) {
			return ::testing::AssertionFailure() << "band " << band << " is not closed by the terminator";
		}
		for( int k = first; k < last; k++ ) {
			if( intervals[k].Start >= intervals[k].End || ( k > first && intervals[k].Start <= intervals[k - 1].End ) ) {
				return ::testing::AssertionFailure() << "band " << band << " has an empty, touching or unsorted run";
			}
		}
		if( band > 0 ) {
			const int previous = bands[band - 1].FirstInterval;
			const int count = last - first + 1;
			if( count == first - previous && std::equal( &intervals[first], &intervals[first] + count, &intervals[previous] ) ) {
				return ::testing::AssertionFailure() << "bands " << band - 1 << " and " << band << " hold the same row";
			}
		}
	}
	return ::testing::AssertionSuccess();
}

} // namespace RegionTest
