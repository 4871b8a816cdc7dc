// The sketch of a page: the edges of a band-pass response image (the edge
// picker with threshold 1, step 2 and cells of 32) and their 8-connected
// contours, classed by size and shape. The size limits come from clusters of
// the histogram of contour sizes; inside them small contours are compact and
// the others compact or elongated by the eccentricity of their pixels. The
// defect analyzer builds one over a difference of Gaussians and grows its
// noise mask from the edge image.
#pragma once

#include "image/quality/ImageEdgePicker.h"
#include "image/toolkit/ConnectedAreas.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
struct CHistogramCluster;

class CImageSketchProcessor final {
public:
	enum TContourClass : int32_t {
		CC_Unclassified = 0,
		CC_Compact = 1,
		CC_Elongated = 3
	};

	class CConnectedContour : public CConnectedArea {
	public:
		int32_t Class = CC_Unclassified;
		// The contour's accumulator in the shape test, -1 without one.
		int32_t ShapeIndex = -1;
	};

	// Does all the work. Internal error for a missing or non-gray image.
	explicit CImageSketchProcessor( IImage* image );
	CImageSketchProcessor( const CImageSketchProcessor& ) = delete;
	CImageSketchProcessor& operator=( const CImageSketchProcessor& ) = delete;

	virtual void GetEdgeImage( Twk::CPtr<IImage>& image );
	// New black-white images of the runs of the contours of one class.
	virtual void GetElongatedContoursImage( Twk::CPtr<IImage>& image );
	virtual void GetCompactContoursImage( Twk::CPtr<IImage>& image );
	virtual void GetRemainingContoursImage( Twk::CPtr<IImage>& image );
	virtual void GetAllContoursImage( Twk::CPtr<IImage>& image );
	// A copy of the edge picker's cells.
	virtual void GetCellStatistics( CMatrixContainer<CIntStatistics>& cells );

	// The contours in the order of creation.
	const CConnectedAreasRoot& GetContours() const { return contours; }
	// One record a run of the edge image, each line closed by a terminator
	// record, every one pointing at its contour.
	const Twk::CArray<CConnectedAreaRun>& GetRunMap() const { return runMap; }
	// Contours by size: bin min (pixel count, bins - 1) of floor (the edge
	// image's diagonal) bins.
	const Twk::CArray<int>& GetSizeHistogram() const { return sizeHistogram; }
	int32_t GetContourCount() const { return contourCount; }
	// Classed contours have more than MinSize and fewer than UpperSize
	// pixels; below MidSize they are compact. All 0 when there were no
	// clusters.
	int32_t GetUpperSize() const { return upperSize; }
	int32_t GetMidSize() const { return midSize; }
	int32_t GetMinSize() const { return minSize; }

	// The limits from the clusters of a size histogram of contourCount
	// contours; internal error without clusters or without one of a positive
	// count.
	struct CSizeLimits {
		int32_t MinSize = 0;
		int32_t MidSize = 0;
		int32_t UpperSize = 0;
	};
	static CSizeLimits FindSizeLimits( const Twk::CArray<CHistogramCluster>& clusters, const Twk::CArray<int>& histogram,
		int32_t contourCount );
	// The eccentricity (4 mu11^2 + (mu20 - mu02)^2) / ((mu20 + mu02)^2 + 1e-8)
	// of the central second moments; above 0.98 a contour is elongated.
	static double Eccentricity( double mu20, double mu11, double mu02 );

private:
	CConnectedAreasRoot contours;
	Twk::CArray<CConnectedAreaRun> runMap;
	Twk::CArray<int> sizeHistogram;
	int32_t contourCount = 0;
	Twk::CPtr<IImage> edgeImage;
	CMatrixContainer<CIntStatistics> cells;
	int32_t upperSize = 0;
	int32_t midSize = 0;
	int32_t minSize = 0;
	// The edge picker's settings.
	const int32_t step = 2;
	const int32_t threshold = 1;
	const int32_t cellSize = 32;

	void ClassifyContours();
	Twk::CPtr<IImage> ContoursOfClass( int32_t contourClass ) const;
};

} // namespace Image
