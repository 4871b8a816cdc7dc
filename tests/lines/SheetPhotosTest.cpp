// The line finder on synthetic sheet photos: every sheet edge is found, the
// curves along it end within 2 pixels of the true edge and together cover
// most of it.
#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"

#include "tests/lines/LineFixtures.h"
#include "tests/lines/SheetPhotos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace LineTests;

// The share of the edge from a to b that the curves along it cover: a curve
// is along the edge when most of its points lie within the tolerance of the
// edge's line, and covers the span of those points.
double CoveredShare( const Twk::CArray<Twk::CPtr<Image::IImageCurve>>& curves, const cv::Point2d& a, const cv::Point2d& b, double tolerance )
{
	std::vector<std::pair<double, double>> spans;
	for( const auto& curve : curves ) {
		int near = 0;
		double from = 1;
		double to = 0;
		for( const Image::CCurvePoint& point : curve->GetPoints() ) {
			const cv::Point2d p( point.Point.x, point.Point.y );
			if( DistanceFromLine( p, a, b ) <= tolerance ) {
				near++;
				const double t = std::clamp( PositionAlong( p, a, b ), 0.0, 1.0 );
				from = std::min( from, t );
				to = std::max( to, t );
			}
		}
		if( near * 2 >= curve->GetPointCount() && to > from ) {
			spans.emplace_back( from, to );
		}
	}
	return UnionLength( spans );
}

TEST( SheetPhotosTest, EverySheetEdgeIsAmongTheCurves )
{
	const double angles[] = { 0, 3.5, -7, 12, -20, 30, -38 };
	double worst = 1;
	for( size_t i = 0; i < std::size( angles ); i++ ) {
		const CSheetPhoto photo = MakeSheetPhoto( 640, 480, angles[i], static_cast<unsigned>( 100 + i ) );
		const auto image = RasterImage( photo.Gray );
		Image::CLineFinderNew finder;
		finder.Prepare( image.Ptr(), Image::LO_Any, nullptr );
		Twk::CArray<Twk::CPtr<Image::IImageCurve>> curves;
		finder.FindLines( curves );
		for( size_t side = 0; side < 4; side++ ) {
			const double share = CoveredShare( curves, photo.Corners[side], photo.Corners[( side + 1 ) % 4], 2.0 );
			worst = std::min( worst, share );
			EXPECT_GE( share, 0.8 ) << "angle " << angles[i] << ", side " << side;
		}
	}
	std::printf( "sheet edges covered within 2 px: at least %.0f %% of each\n", worst * 100 );
}

} // namespace
