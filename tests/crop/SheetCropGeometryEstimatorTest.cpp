// The geometric score of sheet quadrangles: the image rectangle, the allowed
// rectangle's edges, the corner order, the angle, side and area ramps, the
// aspect and parallelism tests, the measures and the errors; and pages of
// the largest size beside a 64-bit model.
#include "image/crop/SheetCropGeometryEstimator.h"

#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetHypoteses.h"

#include "tests/crop/SheetScoreModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Image::CSheetCropGeometryEstimator;
using Twk::CPoint;

// An aspect ratio of 0 leaves the aspect test switched off, and the orientation is then ignored. A
// side angle of 0 likewise means no limit on how far opposite sides may diverge.
CSheetCropGeometryEstimator Loaded( const Twk::CSize& size, double aspectRatio = 0, int orientation = 2, double maxSidesAngle = 0 )
{
	const Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	if( aspectRatio != 0 ) {
		params->SetAspectRatio( aspectRatio );
		params->SetAspectRatioOrientation( orientation );
	}
	params->SetMaxSidesAngle( maxSidesAngle );
	CSheetCropGeometryEstimator estimator;
	estimator.Load( *params, size );
	return estimator;
}

// Corners go row by row, top left, top right, bottom left, bottom right, not round the outline.
// SetCorners already does the scoring and GetScore reads the result, so one estimator can score
// many quadrangles in turn.
double Score( CSheetCropGeometryEstimator& estimator, const CPoint& tl, const CPoint& tr, const CPoint& bl, const CPoint& br )
{
	estimator.SetCorners( tl, tr, bl, br );
	return estimator.GetScore();
}

TEST( SheetCropGeometryEstimatorTest, ScoresTheImageRectangleOne )
{
	// From a few pixels to the largest page, with odd sides among them.
	for( const Twk::CSize size : { Twk::CSize( 640, 480 ), Twk::CSize( 1001, 77 ), Twk::CSize( 3, 5 ), Twk::CSize( 32512, 32512 ) } ) {
		SCOPED_TRACE( testing::Message() << size.cx << " x " << size.cy );
		CSheetCropGeometryEstimator estimator = Loaded( size );
		const int w = size.cx;
		const int h = size.cy;
		// The corners are the outermost pixels, hence w - 1 and h - 1.
		EXPECT_EQ( Score( estimator, CPoint( 0, 0 ), CPoint( w - 1, 0 ), CPoint( 0, h - 1 ), CPoint( w - 1, h - 1 ) ), 1.0 );
		Image::CSheetGeometryInfo info;
		estimator.GetGeometryInfo( info );
		for( int i = 0; i < 4; i++ ) {
			EXPECT_DOUBLE_EQ( info.CornerAngles[i], 90 );
		}
		// Lengths run between pixel centres but are divided by the full size. A 3 x 5 image gives
		// 4 / 5 for the left side, 2 / 3 for the top and 8 / 15 for the area, all still high
		// enough for a full score.
		EXPECT_DOUBLE_EQ( info.SideRatios[0], double( h - 1 ) / h );
		EXPECT_DOUBLE_EQ( info.SideRatios[2], double( w - 1 ) / w );
		EXPECT_DOUBLE_EQ( info.AreaRatio, double( w - 1 ) * ( h - 1 ) / ( double( w ) * h ) );
		EXPECT_EQ( info.Reserved, 0 );
	}
}

TEST( SheetCropGeometryEstimatorTest, KeepsCornersNearTheImage )
{
	// W = 1001: the allowed rectangle is (-500, -300, 1501, 900) for H = 600.
	CSheetCropGeometryEstimator estimator = Loaded( Twk::CSize( 1001, 600 ) );
	// The margin is half the size on each side, rounded down: 1001 / 2 = 500, so the right edge is
	// 1001 + 500 = 1501.
	EXPECT_EQ( estimator.GetAllowedRect(), Twk::CRect( -500, -300, 1501, 900 ) );
	// The left and top edges belong to the allowed rectangle; one pixel further left, in the next
	// check, rejects.
	EXPECT_GT( Score( estimator, CPoint( -500, -300 ), CPoint( 900, 10 ), CPoint( 10, 500 ), CPoint( 900, 500 ) ), 0 );
	EXPECT_EQ( Score( estimator, CPoint( -501, 10 ), CPoint( 900, 10 ), CPoint( 10, 500 ), CPoint( 900, 500 ) ), -1 );
	// The right and bottom edges do not belong to it: 1500 and 899 are the last accepted values,
	// and the two checks after this one reject 1501 and 900.
	EXPECT_GT( Score( estimator, CPoint( 100, 10 ), CPoint( 1500, 10 ), CPoint( 100, 500 ), CPoint( 1500, 899 ) ), 0 );
	EXPECT_EQ( Score( estimator, CPoint( 100, 10 ), CPoint( 1501, 10 ), CPoint( 100, 500 ), CPoint( 900, 500 ) ), -1 );
	EXPECT_EQ( Score( estimator, CPoint( 100, 10 ), CPoint( 900, 10 ), CPoint( 100, 900 ), CPoint( 900, 500 ) ), -1 );
	// A rejection marks the partial scores as well, so nothing is left over from the quadrangle
	// accepted before.
	EXPECT_EQ( estimator.GetAngleScore(), -1 );
	EXPECT_EQ( estimator.GetSideScore(), -1 );
	EXPECT_EQ( estimator.GetAreaScore(), -1 );
	// Corners far outside are rejected before any product is formed.
	EXPECT_EQ( Score( estimator, CPoint( INT_MIN, INT_MIN ), CPoint( INT_MAX, INT_MIN ), CPoint( INT_MIN, INT_MAX ), CPoint( INT_MAX, INT_MAX ) ), -1 );
	// The corners in the wrong rotational order: not convex as an upright sheet.
	const CPoint tl( 100, 100 ), tr( 900, 100 ), bl( 100, 500 ), br( 900, 500 );
	EXPECT_GT( Score( estimator, tl, tr, bl, br ), 0 );
	// Mirrored left to right, then top to bottom, then across the diagonal: each is still a proper
	// rectangle, but its corners run the other way round. The fourth call swaps only the two
	// bottom corners, which makes the sides cross.
	EXPECT_EQ( Score( estimator, tr, tl, br, bl ), -1 );
	EXPECT_EQ( Score( estimator, bl, br, tl, tr ), -1 );
	EXPECT_EQ( Score( estimator, tl, bl, tr, br ), -1 );
	EXPECT_EQ( Score( estimator, tl, tr, br, bl ), -1 );
	// A crossing corner order and a triangle.
	EXPECT_EQ( Score( estimator, tl, br, bl, tr ), -1 );
	// The top right corner stands in for the bottom right one, which leaves three distinct
	// corners.
	EXPECT_EQ( Score( estimator, tl, tr, bl, tr ), -1 );
}

TEST( SheetCropGeometryEstimatorTest, RampsAnglesSidesAndArea )
{
	using Ramp = double( double, double, double );
	Ramp* const ramp = CSheetCropGeometryEstimator::Ramp;
	// The ramp is 1 - (X - Full) / (Zero - Full), so either end may be the larger. It is held at 1
	// beyond Full but not held at 0 beyond Zero: -10 on the first ramp gives -10 / 65.22, and 170
	// on the second is negative too. Halfway, 0.05 between 0.07 and 0.03 gives 0.5.
	const struct {
		double Full;
		double Zero;
		double X;
		double Expected;
	} ramps[] = {
		{ 65.22, 0, 65.22, 1 },
		{ 65.22, 0, 90, 1 },
		{ 65.22, 0, 30, 1 - 35.22 / 65.22 },
		{ 65.22, 0, 0, 0 },
		{ 65.22, 0, -10, -10 / 65.22 },
		{ 101.29, 146.07, 101.29, 1 },
		{ 101.29, 146.07, 90, 1 },
		{ 101.29, 146.07, 120, 1 - ( 120 - 101.29 ) / 44.78 },
		{ 101.29, 146.07, 146.07, 0 },
		{ 101.29, 146.07, 170, 1 - ( 170 - 101.29 ) / 44.78 },
		{ 0.07, 0.03, 0.05, 0.5 },
		{ 0, 10, 5, 0.5 },
	};
	for( const auto& r : ramps ) {
		SCOPED_TRACE( testing::Message() << r.Full << ", " << r.Zero << ", " << r.X );
		EXPECT_NEAR( ramp( r.Full, r.Zero, r.X ), r.Expected, 1e-12 );
	}
	// Equal ends leave no width to divide by.
	EXPECT_INTERNAL_ERROR( ramp( 3, 3, 1 ) );

	// Area 0.05 of a 1000 x 1000 image: a 250 x 200 rectangle scores 0.5;
	// 200 x 150 (0.03) is rejected.
	CSheetCropGeometryEstimator estimator = Loaded( Twk::CSize( 1000, 1000 ) );
	// The right angles and the sides of 0.25 and 0.2 all score 1, so the total is the area's ramp
	// alone.
	EXPECT_NEAR( Score( estimator, CPoint( 100, 100 ), CPoint( 350, 100 ), CPoint( 100, 300 ), CPoint( 350, 300 ) ), 0.5, 1e-12 );
	EXPECT_NEAR( estimator.GetAreaScore(), 0.5, 1e-12 );
	EXPECT_EQ( estimator.GetSideScore(), 1 );
	// The sides are 0.2 and 0.15, both still full; only the area of 0.03 reaches the zero end. A
	// ramp at zero turns the total into -1, not 0.
	EXPECT_EQ( Score( estimator, CPoint( 100, 100 ), CPoint( 300, 100 ), CPoint( 100, 250 ), CPoint( 300, 250 ) ), -1 );
	// Sides: 125 of 1000 is half way between 0.1 and 0.15; 100 rejects.
	EXPECT_NEAR( Score( estimator, CPoint( 100, 100 ), CPoint( 700, 100 ), CPoint( 100, 225 ), CPoint( 700, 225 ) ), 0.5 * 0.5, 1e-12 );
	// 700 x 100 has the full area share of 0.07, so the short sides alone reject it. In the check
	// before, two sides at 0.5 each made the factor 0.25.
	EXPECT_EQ( Score( estimator, CPoint( 100, 100 ), CPoint( 800, 100 ), CPoint( 100, 200 ), CPoint( 800, 200 ) ), -1 );
	// A parallelogram of 63.43 and 116.57 degrees: the four ramps multiply.
	const double score = Score( estimator, CPoint( 200, 100 ), CPoint( 800, 100 ), CPoint( 100, 300 ), CPoint( 700, 300 ) );
	Image::CSheetGeometryInfo info;
	estimator.GetGeometryInfo( info );
	// The slanted sides run 100 across and 200 down. They lean to the left going down, so the top
	// left and bottom right corners are the obtuse ones.
	const double acute = std::atan2( 2, 1 ) * 180 / CV_PI;
	EXPECT_NEAR( info.CornerAngles[0], 180 - acute, 1e-9 );
	EXPECT_NEAR( info.CornerAngles[1], acute, 1e-9 );
	EXPECT_NEAR( info.CornerAngles[2], acute, 1e-9 );
	EXPECT_NEAR( info.CornerAngles[3], 180 - acute, 1e-9 );
	// About 0.973 for a corner of 63.43 degrees; the obtuse one below gets about 0.659, where
	// 44.78 is 146.07 - 101.29. Each value occurs at two corners, so the product is about 0.41.
	const double small = 1 - ( 65.22 - acute ) / 65.22;
	const double large = 1 - ( 180 - acute - 101.29 ) / 44.78;
	EXPECT_NEAR( estimator.GetAngleScore(), small * small * large * large, 1e-12 );
	EXPECT_NEAR( score, estimator.GetAngleScore() * estimator.GetSideScore() * estimator.GetAreaScore(), 1e-12 );
	// 146.07 degrees or more at a corner rejects.
	EXPECT_EQ( Score( estimator, CPoint( 400, 100 ), CPoint( 800, 100 ), CPoint( 100, 300 ), CPoint( 500, 300 ) ), -1 );
}

TEST( SheetCropGeometryEstimatorTest, TestsAspectRatioAndParallelSides )
{
	// Without an aspect ratio there is no aspect test at all.
	CSheetCropGeometryEstimator plain = Loaded( Twk::CSize( 1000, 1000 ) );
	const CPoint tl( 200, 300 ), tr( 800, 300 ), bl( 200, 700 ), br( 800, 700 );
	EXPECT_EQ( Score( plain, tl, tr, bl, br ), 1 );
	// Without a ratio the stored aspect score is a neutral 1, while asking for the computation
	// itself raises.
	EXPECT_EQ( plain.GetAspectScore(), 1 );
	EXPECT_INTERNAL_ERROR( plain.AspectScore() );
	// A 600 x 400 rectangle, seen square on: its ratio 1.5 or, the other way,
	// 0.67. Either way round, 3 is neither.
	const struct {
		double Ratio;
		// 1 reads the ratio as width over height, 0 as height over width, and 2 accepts either.
		// The 600 x 400 rectangle therefore passes 1.5 with 1 and 2 and fails with 0.
		int Orientation;
		double Expected;
	} cases[] = { { 1.5, 1, 1 }, { 1.5, 0, -1 }, { 1.5, 2, 1 }, { 3.0, 1, -1 }, { 3.0, 2, -1 } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Ratio << ", orientation " << c.Orientation );
		CSheetCropGeometryEstimator estimator = Loaded( Twk::CSize( 1000, 1000 ), c.Ratio, c.Orientation );
		EXPECT_EQ( Score( estimator, tl, tr, bl, br ), c.Expected );
		// The aspect test answers 1 or 0; it is the total score that turns a failure into -1.
		EXPECT_EQ( estimator.AspectScore(), c.Expected > 0 ? 1 : 0 );
	}
	// Portrait: the inverse passes with orientation 0.
	CSheetCropGeometryEstimator portrait = Loaded( Twk::CSize( 1000, 1000 ), 1.5, 0 );
	EXPECT_EQ( Score( portrait, CPoint( 300, 200 ), CPoint( 700, 200 ), CPoint( 300, 800 ), CPoint( 700, 800 ) ), 1 );
	CSheetCropGeometryEstimator set = Loaded( Twk::CSize( 1000, 1000 ) );
	// A ratio set after Load takes effect with the next corners, as if it had been loaded.
	set.SetAspectRatio( 1.5, 0 );
	EXPECT_EQ( Score( set, tl, tr, bl, br ), -1 );

	// Left and right sides 5 degrees apart with a limit of 10: 0.5; 10 apart rejects.
	CSheetCropGeometryEstimator parallel = Loaded( Twk::CSize( 1000, 1000 ), 0, 2, 10 );
	EXPECT_EQ( Score( parallel, tl, tr, bl, br ), 1 );
	// 400 * tan(5 degrees) is 34.995, rounded to 35 because corners are whole pixels. The angle is
	// then worked out again from the rounded shift, since the score depends on the real one.
	const int shift = int( std::lround( 400 * std::tan( 5 * CV_PI / 180 ) ) );
	const double apart = std::atan2( shift, 400 ) * 180 / CV_PI;
	// The same corners without the limit; multiplying by this score leaves only the effect of the
	// limit to be compared.
	const double unlimited = Score( plain, tl, tr, bl, CPoint( 800 + shift, 700 ) );
	EXPECT_GT( unlimited, 0 );
	EXPECT_NEAR( Score( parallel, tl, tr, bl, CPoint( 800 + shift, 700 ) ), ( 1 - apart / 10 ) * unlimited, 1e-12 );
	// A shift of 75 over a height of 400 is 10.6 degrees. The extra 5 pixels keep the case clear
	// of the limit itself.
	EXPECT_EQ( Score( parallel, tl, tr, bl, CPoint( 800 + 2 * shift + 5, 700 ) ), -1 );
}

// The required order is Load, SetCorners, then the getters, and each step left out raises.
TEST( SheetCropGeometryEstimatorTest, RefusesBrokenPreconditions )
{
	CSheetCropGeometryEstimator estimator;
	EXPECT_INTERNAL_ERROR( estimator.SetCorners( CPoint(), CPoint(), CPoint(), CPoint() ) );
	EXPECT_INTERNAL_ERROR( estimator.Compute() );
	EXPECT_INTERNAL_ERROR( estimator.GetScore() );
	Image::CSheetCropGeometrySettings settings;
	// Load takes the empty size without complaint; the error comes with the first corners.
	estimator.Load( settings, Twk::CSize( 0, 100 ) );
	EXPECT_INTERNAL_ERROR( estimator.SetCorners( CPoint(), CPoint(), CPoint(), CPoint() ) );
	estimator.Load( settings, Twk::CSize( 100, 100 ) );
	// Loading anew is not enough to have a score: corners must be set first.
	EXPECT_INTERNAL_ERROR( estimator.GetScore() );
	EXPECT_INTERNAL_ERROR( estimator.AspectScore() );
	// Equal full and zero angles give a ramp without width. This too surfaces only when corners
	// are scored, even for a perfect rectangle.
	settings.MinZeroAngle = settings.MinFullAngle;
	estimator.Load( settings, Twk::CSize( 100, 100 ) );
	EXPECT_INTERNAL_ERROR( estimator.SetCorners( CPoint( 0, 0 ), CPoint( 99, 0 ), CPoint( 0, 99 ), CPoint( 99, 99 ) ) );
}

// Pages of 32512 x 32512 with corners near the allowed rectangle's edges,
// where 32-bit products overflow: the score equals the 64-bit model.
TEST( SheetCropGeometryEstimatorTest, ScoresTheLargestPagesAsA64BitModel )
{
	// Opposite corners can lie up to 65023 apart on each axis, and the square of that, about
	// 4.2e9, does not fit in 32 bits.
	const int side = 32512;
	CSheetCropGeometryEstimator estimator = Loaded( Twk::CSize( side, side ) );
	EXPECT_EQ( estimator.GetAllowedRect(), Twk::CRect( -16256, -16256, 48768, 48768 ) );
	std::mt19937 random( 5 );
	std::uniform_int_distribution<int> near( 0, 4000 );
	int accepted = 0;
	for( int trial = 0; trial < 2000; trial++ ) {
		const int low = -16256;
		// The last coordinate inside, because the edge at 48768 is excluded.
		const int high = 48767;
		std::array<cv::Point, 4> corners{ cv::Point( low + near( random ), low + near( random ) ), cv::Point( high - near( random ), low + near( random ) ),
			cv::Point( low + near( random ), high - near( random ) ), cv::Point( high - near( random ), high - near( random ) ) };
		// Swapping top right and bottom left reverses the direction of the outline, so these
		// trials cover the rejection by order.
		if( trial % 3 == 0 ) {
			std::swap( corners[1], corners[2] );
		}
		if( trial % 7 == 0 ) {
			// 4001 is one more than the largest random inset, so a right-hand corner always ends
			// up outside the allowed rectangle, while a left-hand one only moves inwards.
			corners[size_t( trial % 4 )].x += 4001;
		}
		SCOPED_TRACE( trial );
		const double expected = CropTests::ModelGeometryScore( corners, cv::Size( side, side ) );
		const double score = Score( estimator, CPoint( corners[0].x, corners[0].y ), CPoint( corners[1].x, corners[1].y ),
			CPoint( corners[2].x, corners[2].y ), CPoint( corners[3].x, corners[3].y ) );
		// The model reports a rejection as a negative score; the estimator must then return
		// exactly -1.
		if( expected < 0 ) {
			ASSERT_EQ( score, -1 );
		} else {
			// The tolerance is relative, so small scores are held to the same precision as large
			// ones.
			ASSERT_NEAR( score, expected, 1e-9 * expected );
			accepted++;
		}
	}
	// Makes sure the comparison was not passed by rejections alone: more than a quarter of the
	// 2000 trials must have compared real scores.
	EXPECT_GT( accepted, 500 );
}

} // namespace
