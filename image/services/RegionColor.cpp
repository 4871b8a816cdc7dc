/*
 * Picks one ink colour for a region or a whole image. Black-white images are decided by counting
 * black pixels. The others are converted to gray, a row plan chooses which rows to read, the
 * region's pixels in those rows fill a 256-bin histogram, and the mean of its biggest cluster
 * becomes the answer. The region is clipped to the image before any pixel is read, and the later
 * steps rely on that for their row and column indices.
 */
#include "image/services/RegionColor.h"

#include "image/model/ImageInfo.h"
#include "image/models/SimpleHistogramClustersFinder.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// A tie goes to white: with an area of 4 the limit is ( 4 + 1 ) / 2 = 2, so 2 black pixels still
// answer white and 3 answer black.
CBlankImageColor BlackWhiteMajority( int blackPixels, int area )
{
	return blackPixels <= ( area + 1 ) / 2 ? WhiteBlankImageColor : BlankImageColorFromGray( 255 );
}

// The gray histogram of the region's pixels (of every pixel without one) in the rows of the plan.
Twk::CArray<int> SampleHistogram( IImage* gray, const IRegion* region, const Twk::CArray<std::pair<int, int>>& plan, int width )
{
	Twk::CArray<int> histogram( 256, 0 );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gray );
	for( const auto& [start, end] : plan ) {
		for( int y = start; y < end; y++ ) {
			const CGrayColor* row = reader->GetLine( y );
			if( region == nullptr ) {
				for( int x = 0; x < width; x++ ) {
					histogram[row[x]]++;
				}
			} else {
				// The runs of a line end at a terminator entry, not at a count. Columns are not
				// checked here, so the region must already lie inside the image.
				for( const CRleStroke* run = region->GetRLELine( y ); run->Start != RleTerminatorStart; run++ ) {
					for( int x = run->Start; x < run->End; x++ ) {
						histogram[row[x]]++;
					}
				}
			}
			reader->ReleaseLine( y );
		}
	}
	return histogram;
}

} // namespace

// For rows 0 to 3300 at 300 dpi the window is 900, so bands are 81 rows high and start every 321
// rows. The last starts at 3210 and is stretched from 3291 to 3300.
Twk::CArray<std::pair<int, int>> GetRegionColorRowPlan( int top, int bottom, int verticalResolution, bool allRows )
{
	const int height = bottom - top;
	Twk::CArray<std::pair<int, int>> plan;
	int window = verticalResolution == 0 ? 300 : std::max( 300, static_cast<int>( std::lround( 3.0 * verticalResolution ) ) );
	window = std::max( window, height / 10 );
	if( allRows || window >= height ) {
		plan.emplace_back( top, bottom );
		return plan;
	}
	const int bandHeight = window / 11;
	// The window is below the height here, so the step is no smaller than a band and no row is
	// counted twice.
	const int step = ( height - bandHeight ) / 10;
	for( int i = 0; i < 11; i++ ) {
		const int start = top + i * step;
		plan.emplace_back( start, i == 10 ? bottom : start + bandHeight );
	}
	TWK_ASSERT( plan.front().first >= top && plan.back().second <= bottom );
	return plan;
}

int FindInkLevel( const Twk::CArray<int>& histogram )
{
	// The finder's steps build on each other: smooth, find, merge, trim. The clusters are read
	// only after the last one.
	CSimpleHistogramClustersFinder finder( histogram );
	finder.SmoothHistogram();
	finder.FindInitialClusters();
	// The clusters found and merged are measured over the smoothed histogram already.
	finder.MergeClusters();
	finder.TrimClusters();
	const Twk::CArray<CHistogramCluster>& clusters = finder.Clusters();
	TWK_ASSERT( !clusters.empty() );
	const CHistogramCluster* best = &clusters.front();
	for( const CHistogramCluster& cluster : clusters ) {
		if( cluster.Count > best->Count ) {
			best = &cluster;
		}
	}
	const int64_t level = best->RoundedMean();
	TWK_ASSERT( level >= 0 && level <= 255 );
	return static_cast<int>( level );
}

CBlankImageColor GetRegionColor( IImage* image, bool allRows, const IRegion* region )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CRect imageRect( 0, 0, info->GetWidth(), info->GetHeight() );
	Twk::CPtr<IRegion> clipped;
	if( region != nullptr ) {
		if( region->IsEmpty() ) {
			return NeutralBlankImageColor;
		}
		if( !imageRect.Contains( region->GetBoundingRect() ) ) {
			// The caller's region is const, so a clone is clipped. The clone has to outlive the
			// block, because region points into it until the end.
			clipped = region->Clone();
			clipped->Intersect( imageRect );
			if( clipped->IsEmpty() ) {
				return NeutralBlankImageColor;
			}
			region = clipped.Ptr();
		}
	}
	const TImageColorType colorType = image->GetColorType();
	if( colorType == ICT_BlackWhite ) {
		if( region == nullptr ) {
			return HasMostlyWhitePixels( image ) ? WhiteBlankImageColor : BlankImageColorFromGray( 255 );
		}
		return BlackWhiteMajority( GetBlackPixelCountInRegion( image, region ), region->GetArea() );
	}
	TWK_ASSERT( colorType == ICT_Gray || colorType == ICT_Color );
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	TWK_ASSERT( gray->GetColorType() == ICT_Gray );
	// Using the region's bounding rows spreads the bands over the region itself, not over the
	// whole page.
	const Twk::CRect rows = region != nullptr ? region->GetBoundingRect() : imageRect;
	const Twk::CArray<std::pair<int, int>> plan =
		GetRegionColorRowPlan( rows.top, rows.bottom, info->GetVerticalResolution(), allRows );
	return BlankImageColorFromGray( static_cast<CGrayColor>( FindInkLevel( SampleHistogram( gray.Ptr(), region, plan, info->GetWidth() ) ) ) );
}

} // namespace Image
