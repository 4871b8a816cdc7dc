// The sketch processor. The shape test feeds one moment accumulator per
// contour that reaches it in a single pass over the run map: each contour gets
// its points in the order a scan of the map for that contour alone would
// give them, so the same sums, without one scan per contour.
#include "image/quality/ImageSketchProcessor.h"

#include "image/model/ImageInfo.h"
#include "image/models/SimpleHistogramClustersFinder.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/FlatSignalDescriptors.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Image {

namespace {

// Eccentricity gives the square of (a - b) / (a + b) for the variances a and b along a contour's
// principal axes, so 0.98 asks for a / b of about 198, a spread some 14 times longer than wide.
constexpr double ElongatedEccentricity = 0.98;
// The shape test's descriptors: all raw and central moments up to the third.
constexpr uint32_t ShapeMoments = 0x3E;

using CContour = CImageSketchProcessor::CConnectedContour;

// Visits the root's direct children. The cast holds because the constructor fills the tree with
// CContour nodes; a tree of plain areas must not be passed here. The root is const, yet the
// visitor gets contours it may change.
template<class TVisit>
void ForEachContour( const CConnectedAreasRoot& root, TVisit&& visit )
{
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		visit( static_cast<CContour&>( *area ) );
	}
}

} // namespace

// The edge image, run map and histogram come first, since the limits and the classing read them.
// Both early returns leave the three limits at 0 and the contours unclassified, so the image of
// remaining contours then holds all their runs.
CImageSketchProcessor::CImageSketchProcessor( IImage* image )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the sketch is made of a gray image" );
	}
	CImageEdgePicker picker;
	picker.PickEdges( edgeImage, image, CImageEdgePickerParams( threshold, step, cellSize ), cells );
	FillConnectedAreasTreeOf<CContour>( edgeImage.Ptr(), contours, &runMap );
	const Twk::CPtr<IImageInfo> info = edgeImage->GetImageInfo();
	const double width = info->GetWidth();
	const double height = info->GetHeight();
	const int bins = static_cast<int>( std::floor( std::sqrt( width * width + height * height ) ) );
	sizeHistogram.assign( static_cast<size_t>( bins ), 0 );
	ForEachContour( contours, [&]( CContour& contour ) {
		// Sizes past the end share the last bin: a 300 x 400 image has 500 bins, and a contour of
		// 700 pixels is counted in bin 499.
		sizeHistogram[static_cast<size_t>( std::min( contour.PixelCount, bins - 1 ) )]++;
		contourCount++;
	} );
	if( contourCount == 0 ) {
		return;
	}
	CSimpleHistogramClustersFinder finder( sizeHistogram );
	finder.SmoothHistogram();
	finder.FindInitialClusters();
	if( finder.Clusters().empty() ) {
		return;
	}
	finder.MergeClusters();
	finder.RecalculateClusters();
	finder.TrimClusters();
	const CSizeLimits limits = FindSizeLimits( finder.Clusters(), sizeHistogram, contourCount );
	minSize = limits.MinSize;
	midSize = limits.MidSize;
	upperSize = limits.UpperSize;
	ClassifyContours();
}

CImageSketchProcessor::CSizeLimits CImageSketchProcessor::FindSizeLimits( const Twk::CArray<CHistogramCluster>& clusters,
	const Twk::CArray<int>& histogram, int32_t contourCount )
{
	if( clusters.empty() ) {
		TWK_INTERNAL_ERROR( "no clusters of contour sizes" );
	}
	// The first of the highest peak, the first of the largest count.
	const CHistogramCluster* peak = &clusters[0];
	const CHistogramCluster* largest = nullptr;
	for( const CHistogramCluster& cluster : clusters ) {
		if( cluster.PeakValue > peak->PeakValue ) {
			peak = &cluster;
		}
		if( cluster.Count > 0 && ( largest == nullptr || cluster.Count > largest->Count ) ) {
			largest = &cluster;
		}
	}
	if( largest == nullptr ) {
		TWK_INTERNAL_ERROR( "no cluster of contour sizes holds a contour" );
	}
	CSizeLimits limits;
	// A peak cluster that starts at bin 0 or 1 sets the limit just above its peak, held to 5 to
	// 20: a peak at 2 gives 5, at 12 gives 13, at 30 gives 20. A later start gives 5.
	limits.MinSize = peak->Start < 2 ? std::min( 20, std::max( 5, peak->PeakPosition + 1 ) ) : 5;
	// This can fall below MinSize: an End of 8 with MinSize 5 gives 4. No contour is then compact
	// by size alone, and those within the limits go to the shape test.
	limits.MidSize = std::min( largest->End / 2, 2 * limits.MinSize );
	// In single precision, as the limits were tuned.
	const int k = std::min( 20, std::max( 6, static_cast<int>( std::floor( 0.05f * static_cast<float>( largest->Count ) ) ) ) );
	const CHistogramCluster* upper = nullptr;
	// The last cluster in array order with more than k contours wins, whatever its count.
	for( const CHistogramCluster& cluster : clusters ) {
		if( cluster.Count > k ) {
			upper = &cluster;
		}
	}
	// One is added because ClassifyContours shuts out sizes equal to UpperSize; a size of End
	// still passes.
	limits.UpperSize = ( upper != nullptr ? upper->End : largest->End ) + 1;
	// Few contours for their clusters: the largest sizes that more than four
	// contours reach or pass.
	if( static_cast<double>( clusters.size() ) > 0.01 * contourCount ) {
		int64_t total = 0;
		// Adds up contours from the top bin down, leaving out bin 0. With sizes 90, 80, 70, 60 and
		// 50 the total reaches 5 at bin 50, which offers 49; the limit is raised to that or kept,
		// never lowered. Fewer than five contours leave it alone.
		for( int j = static_cast<int>( histogram.size() ) - 1; j >= 1; j-- ) {
			total += histogram[static_cast<size_t>( j )];
			if( total > 4 ) {
				limits.UpperSize = std::max( limits.UpperSize, j - 1 );
				break;
			}
		}
	}
	return limits;
}

double CImageSketchProcessor::Eccentricity( double mu20, double mu11, double mu02 )
{
	// The small term keeps the quotient defined when the moments are all 0, which gives 0. Spread
	// along one axis alone gives nearly 1, equal spread with mu11 at 0 gives 0.
	return ( 4 * mu11 * mu11 + ( mu20 - mu02 ) * ( mu20 - mu02 ) ) / ( ( mu20 + mu02 ) * ( mu20 + mu02 ) + 1e-8 );
}

// Works in three passes: settle contours by size and number those left, feed their runs to the
// accumulators, then class them by their moments.
void CImageSketchProcessor::ClassifyContours()
{
	int32_t shapes = 0;
	ForEachContour( contours, [&]( CContour& contour ) {
		const int32_t size = contour.PixelCount;
		if( size <= minSize || size >= upperSize ) {
			return;
		}
		if( size < midSize ) {
			contour.Class = CC_Compact;
		} else {
			// The numbers run from 0 without gaps, so they index the accumulators directly and
			// their count is the array's size.
			contour.ShapeIndex = shapes++;
		}
	} );
	if( shapes == 0 ) {
		return;
	}
	std::vector<CFlatSignalDescriptors> accumulators( static_cast<size_t>( shapes ), CFlatSignalDescriptors( ShapeMoments ) );
	// The records carry no row number, so y is the count of terminators passed. An empty line has
	// its terminator too, which keeps the rows in step.
	int y = 0;
	for( const CConnectedAreaRun& record : runMap ) {
		if( IsTerminator( record.Run ) ) {
			y++;
			continue;
		}
		const int32_t index = static_cast<const CContour*>( record.Owner )->ShapeIndex;
		if( index < 0 ) {
			continue;
		}
		accumulators[static_cast<size_t>( index )].AddRun( record.Run.Start, record.Run.End, y );
	}
	ForEachContour( contours, [&]( CContour& contour ) {
		if( contour.ShapeIndex < 0 ) {
			return;
		}
		double moments[7];
		accumulators[static_cast<size_t>( contour.ShapeIndex )].GetCentralMoments( moments );
		contour.Class = Eccentricity( moments[0], moments[1], moments[2] ) > ElongatedEccentricity ? CC_Elongated : CC_Compact;
	} );
}

// Filters the run map by class, keeping the order of the runs. One record pointer moves through
// the whole map alongside the rows and is not reset for a new row.
Twk::CPtr<IImage> CImageSketchProcessor::ContoursOfClass( int32_t contourClass ) const
{
	const Twk::CPtr<IImage> image = GetImageServices()->CreateBWMemoryImage( edgeImage->GetImageInfo().Ptr() );
	const int height = edgeImage->GetImageInfo()->GetHeight();
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
	const CConnectedAreaRun* record = runMap.data();
	for( int y = 0; y < height; y++ ) {
		CRleStroke* const buffer = writer->GetLineBuffer( y );
		CRleStroke* run = buffer;
		for( ; !IsTerminator( record->Run ); record++ ) {
			if( static_cast<const CContour*>( record->Owner )->Class == contourClass ) {
				*run++ = record->Run;
			}
		}
		// Steps over the row's terminator; without this the inner loop would stop at once for the
		// rows that follow and leave them empty.
		record++;
		*run++ = RleTerminator;
		// The end passed here lies past the terminator, so the terminator is part of the committed
		// line.
		writer->CommitLine( y, run );
		writer->ReleaseLine( y );
	}
	return image;
}

void CImageSketchProcessor::GetEdgeImage( Twk::CPtr<IImage>& image )
{
	// Hands out the held image itself, not a copy, so changes made through it show in the
	// processor too.
	image = edgeImage;
}

void CImageSketchProcessor::GetElongatedContoursImage( Twk::CPtr<IImage>& image )
{
	image = ContoursOfClass( CC_Elongated );
}

void CImageSketchProcessor::GetCompactContoursImage( Twk::CPtr<IImage>& image )
{
	image = ContoursOfClass( CC_Compact );
}

void CImageSketchProcessor::GetRemainingContoursImage( Twk::CPtr<IImage>& image )
{
	// These are the contours too small or too large for the limits, or all of them when no limits
	// were set.
	image = ContoursOfClass( CC_Unclassified );
}

void CImageSketchProcessor::GetAllContoursImage( Twk::CPtr<IImage>& image )
{
	image = edgeImage;
}

void CImageSketchProcessor::GetCellStatistics( CMatrixContainer<CIntStatistics>& copy )
{
	copy = cells;
}

} // namespace Image
