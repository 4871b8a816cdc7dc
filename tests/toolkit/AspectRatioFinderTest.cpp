// The aspect-ratio finder with and without a focal length.
#include "image/toolkit/AspectRatioFinder.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Image::CAspectRatioFinder;

CAspectRatioFinder::CResult Find( std::vector<Twk::CPoint> corners, int width, int height, double focal )
{
	CAspectRatioFinder::CParams params;
	for( int i = 0; i < 4; i++ ) {
		params.Quadrangle.SetAt( i, corners[i] );
	}
	params.ImageWidth = width;
	params.ImageHeight = height;
	params.FocalLength = focal;
	CAspectRatioFinder::CResult result;
	result.Ratio = -1;
	CAspectRatioFinder::FindAspectRatio( result, params );
	return result;
}

const std::vector<Twk::CPoint> Rectangle = { { 10, 20 }, { 110, 20 }, { 110, 70 }, { 10, 70 } };

TEST( AspectRatioFinderTest, RectangleGivesTwoWithEveryFocalLength )
{
	const struct {
		double focal;
		double minimum;
		double maximum;
	} cases[] = {
		{ 0, 1.9, 2.1 },
		{ -1, 1.8, 2.2 },
		{ 50, 1.86, 2.14 },
		{ 4.2, 1.86, 2.14 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.focal );
		const CAspectRatioFinder::CResult result = Find( Rectangle, 200, 100, c.focal );
		EXPECT_NEAR( result.Ratio, 2, 1e-12 );
		EXPECT_NEAR( result.Minimum, c.minimum, 1e-12 );
		EXPECT_NEAR( result.Maximum, c.maximum, 1e-12 );
	}
}

TEST( AspectRatioFinderTest, TrapezoidEstimateWithoutFocalLength )
{
	const CAspectRatioFinder::CResult result = Find( { { 40, 10 }, { 60, 10 }, { 100, 90 }, { 0, 90 } }, 200, 100, 0 );
	EXPECT_NEAR( result.Ratio, 0.4202, 5e-5 );
	EXPECT_NEAR( result.Minimum, 0.2044, 5e-5 );
	EXPECT_NEAR( result.Maximum, 0.6361, 5e-5 );
}

TEST( AspectRatioFinderTest, PerspectiveRecoversAProjectedRectangle )
{
	// A 3 x 2 rectangle at depth 10..14 (tilted about the x axis), seen by a
	// camera of 1000 px focal length: f = max(w, h) * F / 36 with F = 36.
	const double f = 1000;
	auto project = []( double x, double y, double z ) { return Twk::CPoint( static_cast<int>( std::lround( 1000 * x / z ) ) + 500, static_cast<int>( std::lround( 1000 * y / z ) ) + 400 ); };
	const std::vector<Twk::CPoint> corners = { project( -1.5, -1, 14 ), project( 1.5, -1, 14 ), project( 1.5, 1, 10 ), project( -1.5, 1, 10 ) };
	const CAspectRatioFinder::CResult result = Find( corners, 1000, 800, 36 * f / 1000 );
	// Side lengths: 3 and sqrt(2^2 + 4^2).
	EXPECT_NEAR( result.Ratio, 3 / std::sqrt( 20.0 ), 0.01 );
}

TEST( AspectRatioFinderTest, BadInputIsAnInternalError )
{
	EXPECT_INTERNAL_ERROR( Find( Rectangle, 200, 100, -0.5 ) );
	EXPECT_INTERNAL_ERROR( Find( Rectangle, 200, 100, -2 ) );
	// Diagonals that do not cross, and a side of zero length.
	EXPECT_INTERNAL_ERROR( Find( { { 0, 0 }, { 10, 0 }, { 20, 0 }, { 30, 0 } }, 200, 100, 0 ) );
	EXPECT_INTERNAL_ERROR( Find( { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 10, 10 } }, 200, 100, 0 ) );
}

} // namespace
