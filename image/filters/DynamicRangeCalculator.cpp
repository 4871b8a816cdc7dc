/*
 * Estimates the dark and light bounds of an image area from two level histograms. The mask's
 * histogram gives the span of levels that carry weight, and the areas' histogram then offers a
 * cluster peak for either end. A peak replaces the plain bound only if it lies near that end and
 * its pixels pass the colour check. Otherwise the bound is the end of the span with a margin, or 0
 * or 255.
 */
#include "image/filters/DynamicRangeCalculator.h"

#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/HistogramCalculator.h"
#include "image/toolkit/HistogramClusterizer.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

using HistogramClusterizer::CCluster;

Twk::CArray<CCluster> ClustersOf( const THistogram& counts, int first, int last )
{
	Twk::CArray<CCluster> clusters;
	HistogramClusterizer::Clusterize( CHistogram( counts ), first, last, clusters );
	return clusters;
}

// True when the pixels of levels [cluster.First, cluster.End) are
// colourless: their saturation histogram forms one cluster from 0.
bool IsColourless( const CDynamicRangeRecord& record, const CCluster& cluster )
{
	THistogram saturation;
	// End is exclusive, so the last level asked for is End - 1.
	record.Histograms->CalculateSaturationHistogram( cluster.First, cluster.End - 1, saturation );
	SmoothHistogram( saturation );
	const Twk::CArray<CCluster> clusters = ClustersOf( saturation, 0, 256 );
	return clusters.size() == 1 && clusters[0].First == 0;
}

// Whether the image's kind lets a found end stand: gray always, RGB when the
// end's pixels are colourless.
bool Accepts( const CDynamicRangeRecord& record, const CCluster& cluster )
{
	switch( record.Image->GetColorType() ) {
		case ICT_Gray:
			return true;
		case ICT_Color:
			return IsColourless( record, cluster );
		default:
			TWK_INTERNAL_ERROR( "the dynamic range of an image neither gray nor RGB" );
	}
}

// The two ends from the area histogram, each -1 when not found.
void ImproveRange( const CDynamicRangeRecord& record, const THistogram& areaHistogram, int first, int last, int& lo, int& hi )
{
	lo = -1;
	hi = -1;
	const Twk::CArray<CCluster> clusters = ClustersOf( areaHistogram, 0, 256 );
	if( clusters.empty() ) {
		return;
	}
	// Clustering again inside the outermost cluster can split it further, and the part nearest the
	// end is taken; if nothing comes back, the whole cluster stands.
	const Twk::CArray<CCluster> dark = ClustersOf( areaHistogram, clusters.front().First, clusters.front().End );
	const CCluster f = dark.empty() ? clusters.front() : dark.front();
	// With first 55 the peak may lie at 55 + 40 + 5 = 100 at most.
	if( f.PeakBin <= first + ( 255 - first ) / 5 + 5 && Accepts( record, f ) ) {
		lo = std::min( f.PeakBin, first );
	}
	const Twk::CArray<CCluster> light = ClustersOf( areaHistogram, clusters.back().First, clusters.back().End );
	const CCluster g = light.empty() ? clusters.back() : light.back();
	// With last 200 the peak must be at least 200 - 40 - 5 = 155.
	if( g.PeakBin >= last - last / 5 - 5 && Accepts( record, g ) ) {
		hi = std::min( g.PeakBin + 5, last );
	}
}

} // namespace

void CalculateRegionHistogram( const CDynamicRangeRecord& record, THistogram& histogram )
{
	TWK_ASSERT( record.Mask != nullptr && record.Regions != nullptr && record.Histograms != nullptr );
	ClearHistogram( histogram );
	THistogram part;
	for( const Twk::CPtr<IRegion>& region : *record.Regions ) {
		TWK_ASSERT( region != nullptr );
		// The intersection is made on a fresh region, not on the caller's listed one.
		const Twk::CPtr<IRegion> inside = CreateObject<IRegion>( u"Image.Region" );
		inside->Assign( region.Ptr() );
		inside->Intersect( record.Mask );
		record.Histograms->CalculateRegionHistogram( inside.Ptr(), part );
		for( int level = 0; level < 256; level++ ) {
			histogram[level] += part[level];
		}
	}
}

void CalculateDynamicRangeFromHistogram( const CDynamicRangeRecord& record, const THistogram& maskHistogram,
	const THistogram& areaHistogram, int& low, int& high )
{
	TWK_ASSERT( record.Image != nullptr );
	const Twk::CArray<CCluster> clusters = ClustersOf( maskHistogram, 0, 256 );
	if( clusters.empty() ) {
		return;
	}
	const int64_t largest = *std::max_element( std::begin( maskHistogram ), std::end( maskHistogram ) );
	// The levels whose counts exceed 1/3000 of the largest.
	int first = 0;
	// With a largest count of 6000, levels holding 2 pixels or fewer are skipped. The product is
	// taken in 64 bits because 3000 times a large count overflows 32.
	while( first < 255 && 3000 * int64_t{ maskHistogram[first] } <= largest ) {
		first++;
	}
	int last = 255;
	while( last > first && 3000 * int64_t{ maskHistogram[last] } <= largest ) {
		last--;
	}
	// Level 255 can carry weight by itself beyond the last cluster; the span is then cut back to
	// that cluster's end.
	if( last == 255 && clusters.back().End < 255 ) {
		last = clusters.back().End;
	}
	int lo = -1;
	int hi = -1;
	ImproveRange( record, areaHistogram, first, last, lo, hi );
	// Without an accepted peak, first 40 gives 35 and first 3 gives 0, while 71 or more falls back
	// to 0.
	low = lo != -1 ? lo : ( first < 71 ? std::max( first - 5, 0 ) : 0 );
	// Likewise last 210 gives 215, and anything lower gives 255.
	high = hi != -1 ? hi : ( last >= 210 ? std::min( last + 5, 255 ) : 255 );
}

} // namespace Image
