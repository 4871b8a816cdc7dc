// The glare detector of the defect analysis: whether a gray page shows a
// glare spot, a bright reflection that washes part of it out, and the spot's
// ellipse. The page is reduced to about 100,000 pixels; a bisection finds a
// brightness threshold that marks 2 to 5 times the glare area fraction of it
// in compact areas; the largest compact bright area is described by the
// centre and covariance of its pixels; the spot must brighten towards its
// centre along two ellipse contours inside it, and the edge signal of the
// cells around its centre must be low against the page's noise. The defect
// analyzer builds one for a detection.
#pragma once

#include "image/quality/ImageDefectDetectorResults.h"
#include "image/quality/ImageEdgePicker.h"
#include "image/toolkit/ConnectedAreas.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace Image {

class IImage;

class CImageGlareDetector {
public:
	// The gray pixels of the reduced page, row by row.
	struct CReducedImage {
		int Width = 0;
		int Height = 0;
		std::vector<uint8_t> Pixels;

		int At( int x, int y ) const { return Pixels[static_cast<size_t>( y ) * static_cast<size_t>( Width ) + static_cast<size_t>( x )]; }
	};

	// The samples of one ellipse contour: the outward gradients (pos above
	// minus the double epsilon, neg the others) and the gray levels.
	struct CContourStatistics {
		uint32_t Positive = 0;
		uint32_t Negative = 0;
		CRunningStatistics<double> Gradient;
		CIntStatistics Gray;
	};

	// The reduction of a width x height page: the scale (1 for pages below
	// 100,000 / 0.49 pixels) and the smoothing before it.
	struct CReduction {
		double Scale = 1;
		double Sigma = 1;
	};

	// The gray image under analysis, GlareBrightnessThreshold (held to 1 to
	// 255), GlareThresholdSearchSteps (below 1 taken as 1), GlareAreaFraction
	// and the page's noise level. Internal error for a missing or non-gray
	// image.
	CImageGlareDetector( IImage* image, int32_t startThreshold, int32_t iterationLimit, double areaFraction, double noiseLevel );

	// True when a glare spot is found: then the spot's ellipse, at distance
	// sqrt (2) under its pixels' covariance, in the reduced page's pixels.
	// The threshold the bright areas were found at is always written. The
	// cells are the analyzer's edge cells (internal error without any).
	bool Detect( const CMatrixContainer<CIntStatistics>& cells, CGlareEllipse& spot, int32_t& threshold );

	// The steps, in the order Detect takes them.
	static CReduction GetReduction( int width, int height );
	// The page smoothed and scaled (0 white).
	Twk::CPtr<IImage> Reduce() const;
	// The bisection over the inverted reduced page: the black-white image of
	// the last conversion and its threshold.
	Twk::CPtr<IImage> FindGlareThreshold( IImage* inverted, int32_t& threshold );
	// The thresholds the last search converted at, in order.
	const std::vector<int32_t>& GetSearchedThresholds() const { return searched; }
	// The bright areas that may be glare, largest first (areas of equal
	// pixel counts in the order of creation).
	std::vector<const CConnectedArea*> FindCandidates( const CConnectedAreasRoot& areas, const Twk::CSize& size ) const;
	static bool CompareByPixelCountDescending( const CConnectedArea* a, const CConnectedArea* b );
	// The ellipse of the area's pixels (it must have run records) if it has
	// at least 20 pixels, a regular covariance and glare contours.
	static bool DescribeGlareSpot( const CConnectedArea& area, const Twk::CArray<CConnectedAreaRun>& runs, const CReducedImage& reduced,
		CGlareEllipse& spot );
	// The samples of the ellipse's outline, row by row inside columns 1 to
	// width - 1 and rows 1 to height - 1; the centre pixel is never sampled.
	// With samples, every sampled pixel in order.
	static void CollectContourStatistics( const CGlareEllipse& ellipse, const CReducedImage& reduced, CContourStatistics& statistics,
		std::vector<Twk::CPoint>* samples = nullptr );
	// The contours of the working ellipse and of the inner one 2.5 times
	// tighter, and the rules on their statistics.
	static bool CheckGlareContours( const CGlareEllipse& working, const CReducedImage& reduced );
	static bool CheckGlareContours( const CContourStatistics& outer, const CContourStatistics& inner );
	// The cell of the grid that holds (x, y) of the reduced page (column, row).
	static Twk::CPoint GetCellOfPoint( const CMatrixContainer<CIntStatistics>& cells, const Twk::CSize& reducedSize, double x, double y );
	// The rules on the cell of the smallest mean around the spot's centre.
	static bool TestEdgeCells( const CMatrixContainer<CIntStatistics>& cells, const Twk::CSize& reducedSize, double x, double y,
		double noiseLevel );

private:
	Twk::CPtr<IImage> image;
	int32_t startThreshold;
	int32_t iterationLimit;
	double areaFraction;
	double noiseLevel;
	std::vector<int32_t> searched;
};

} // namespace Image
