/*
 * Tests features that score one choice of candidates for the four sides of a sheet, given as four
 * indices in the order Left, Top, Right, Bottom. The vanishing point test stores records in a
 * helper, builds its angle tables from the sides and then asks three features that share the
 * helper, so records go in before the tables are built. The weights test chains geometry, weights
 * and default sides helpers and checks two features on five Top candidates. In both tests -1.0
 * stands for "nothing to measure".
 */
#include "image/crop/CropVanishingPointFeature.h"
#include "image/crop/VanishingLineFinder.h"

#include "tests/crop/CropEstimatorFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace CropTests;
using Drennix::Geometry::CFloatLine;
using Image::CCropEstimatorDefaultSidesHelper;
using Image::CCropEstimatorGeometryHelper;
using Image::CCropEstimatorVanishingPointHelper;
using Image::CCropEstimatorWeightsHelper;
using Image::CSideSegments;

// Horizontal pencils of a 200 x 100 image through (-400, 40) and (-400, 60)
// in the plane of the heights at x = 0 and x = 199.
const CFloatLine PencilAt40( 599, -400, -599 * 40 + 400 * 40 );
// A line of slope k through (-400, 60) has the heights 60 + 400k at x = 0 and 60 + 599k at x =
// 199. In 599 * first - 400 * second the k terms cancel and 199 * 60 = 11940 is left, which the
// constant takes away, so every member of the pencil gives 0.
const CFloatLine PencilAt60( 599, -400, -599 * 60 + 400 * 60 );

// Left, Right and members of the pencil through (-400, 40) as Top and Bottom.
CSideSegments PencilSides()
{
	// The slope k picks the member: at x = -400 the height is 40 whatever k is. With k = -0.05 the
	// Top runs from (10, 19.5) to (190, 10.5).
	const auto member = []( double k, double x1, double x2 ) { return Segment( x1, 40 + k * ( x1 + 400 ), x2, 40 + k * ( x2 + 400 ) ); };
	CSideSegments segments;
	// The sides go round the sheet in one direction: Left upwards, Top to the right, Right
	// downwards, Bottom to the left. That is why the Bottom below is given from x = 190 to x = 10.
	segments[0] = { Segment( 20, 90, 20, 10 ) };
	segments[1] = { member( -0.05, 10, 190 ) };
	segments[2] = { Segment( 180, 10, 180, 90 ) };
	segments[3] = { member( 0.08, 190, 10 ) };
	return segments;
}

// The three features read one helper, so their answers can be compared as coming from the same
// record. The flag true picks the Top or the Left, false the Bottom or the Right, depending on the
// kind of the record.
struct CVanishingFeatures {
	explicit CVanishingFeatures( CCropEstimatorVanishingPointHelper* helper ) :
		First( new Image::CSideVanishingPointFeature( helper, true ) ),
		Second( new Image::CSideVanishingPointFeature( helper, false ) ),
		Confidence( new Image::CVanishingPointConfidenceFeature( helper ) )
	{
	}
	Twk::CPtr<Image::ISheetHypothesisFeature> First;
	Twk::CPtr<Image::ISheetHypothesisFeature> Second;
	Twk::CPtr<Image::ISheetHypothesisFeature> Confidence;
};

TEST( CropVanishingPointFeatureTest, TheNearestRecordDecides )
{
	// Each side has a single candidate, so index 0 is the one valid choice for each.
	const int selection[4] = { 0, 0, 0, 0 };
	const CSideSegments sides = PencilSides();
	{
		// No record: -1.0 three times.
		const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
		helper->BuildAngleTables( sides );
		const CVanishingFeatures features( helper.Ptr() );
		EXPECT_EQ( features.First->Calculate( selection ), -1.0 );
		EXPECT_EQ( features.Second->Calculate( selection ), -1.0 );
		EXPECT_EQ( features.Confidence->Calculate( selection ), -1.0 );
	}
	{
		// Two equal records: the first.
		const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
		// The lines are equal and only the confidences differ, so the confidence feature shows
		// which of the two records was taken.
		helper->StoreVanishingLine( PencilAt40, Image::VLK_Horizontal, 0.5 );
		helper->StoreVanishingLine( PencilAt40, Image::VLK_Horizontal, 0.7 );
		helper->BuildAngleTables( sides );
		const CVanishingFeatures features( helper.Ptr() );
		EXPECT_EQ( features.Confidence->Calculate( selection ), 0.5 );
		EXPECT_EQ( features.First->Calculate( selection ), helper->GetAngle( Image::CS_Top, 0, 0 ) );
		EXPECT_EQ( features.Second->Calculate( selection ), helper->GetAngle( Image::CS_Bottom, 0, 0 ) );
		EXPECT_LT( features.First->Calculate( selection ), 0.05 );
	}
	{
		// The record the sides agree with, after a worse one and a vertical one.
		const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
		// This record has the highest confidence but fits worse: from (-400, 60) to the Top's
		// middle (100, 15) the slope is -0.09, while the Top's own is -0.05. Confidence must not
		// outweigh the angles.
		helper->StoreVanishingLine( PencilAt60, Image::VLK_Horizontal, 0.9 );
		// The same construction with x and y swapped: near-vertical lines through (60, -500), with
		// 599 = 500 + 99 for the last row of the image.
		helper->StoreVanishingLine( CFloatLine( 599, -500, -599 * 60 + 500 * 60 ), Image::VLK_Vertical, 0.8 );
		helper->StoreVanishingLine( PencilAt40, Image::VLK_Horizontal, 0.3 );
		helper->BuildAngleTables( sides );
		const CVanishingFeatures features( helper.Ptr() );
		EXPECT_EQ( features.Confidence->Calculate( selection ), 0.3 );
		// The record index counts records of both kinds in the order they were stored, so the
		// third one is 2 although it is the second horizontal one.
		EXPECT_EQ( features.First->Calculate( selection ), helper->GetAngle( Image::CS_Top, 2, 0 ) );
	}
	{
		// A vertical record measures the Left (first) and the Right.
		const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
		helper->StoreVanishingLine( CFloatLine( 599, -500, -599 * 60 + 500 * 60 ), Image::VLK_Vertical, 0.8 );
		helper->BuildAngleTables( sides );
		const CVanishingFeatures features( helper.Ptr() );
		EXPECT_EQ( features.First->Calculate( selection ), helper->GetAngle( Image::CS_Left, 0, 0 ) );
		EXPECT_EQ( features.Second->Calculate( selection ), helper->GetAngle( Image::CS_Right, 0, 0 ) );
		// Seen from (60, -500), the middle of the Right at (180, 50) lies 120 across and 550 down,
		// about 12 degrees off the vertical Right.
		EXPECT_GT( features.Second->Calculate( selection ), 1 );
	}
	{
		// An entry that is not a number leaves its record nearest to nothing.
		const Twk::CPtr<CCropEstimatorVanishingPointHelper> helper = new CCropEstimatorVanishingPointHelper( Twk::CSize( 200, 100 ) );
		// Heights h1 and h2 with h1 + h2 = 0 belong to lines through the middle of the image at
		// height 0. The level Top at y = 0, set below, is one of them and passes through the
		// vanishing point itself.
		helper->StoreVanishingLine( CFloatLine( 1, 1, 0 ), Image::VLK_Horizontal, 0.5 );
		CSideSegments level = sides;
		level[1] = { Segment( 0, 0, 200, 0 ) };
		helper->BuildAngleTables( level );
		// The test stops here if the entry is a number, as the checks below would then be about
		// another case. A NaN compares false with every number, so a search for the smallest angle
		// passes it over.
		ASSERT_TRUE( std::isnan( helper->GetAngle( Image::CS_Top, 0, 0 ) ) );
		const CVanishingFeatures features( helper.Ptr() );
		EXPECT_EQ( features.First->Calculate( selection ), -1.0 );
		EXPECT_EQ( features.Second->Calculate( selection ), -1.0 );
		EXPECT_EQ( features.Confidence->Calculate( selection ), -1.0 );
	}
	// A missing helper is refused by the constructor, before any Calculate.
	EXPECT_INTERNAL_ERROR( Image::CSideVanishingPointFeature( nullptr, true ) );
	EXPECT_INTERNAL_ERROR( Image::CVanishingPointConfidenceFeature( nullptr ) );
}

TEST( CropWeightsFeatureTest, AverageAndOutToInWeights )
{
	// Left x = 10, Right x = 110; Top candidates: 101 points of 127 between
	// the corners; 41 inside and 120 outside; all beyond the Right; the Top
	// candidate 3 is the image edge.
	const auto sides = MakeSides( { { Candidate( { 10, 230 }, { 10, 10 } ) },
		{ Candidate( { 10, 20 }, { 110, 20 }, 127 ), Candidate( { -50, 20 }, { 50, 20 }, 60 ), Candidate( { 120, 20 }, { 180, 20 } ),
			ImageEdge( { 0, 0 }, { 199, 0 } ), Candidate( { -150, 20 }, { 20, 20 } ) },
		{ Candidate( { 110, 10 }, { 110, 230 } ) }, { Candidate( { 120, 220 }, { 0, 220 } ) } } );
	// The weights helper is built on the geometry helper, so the geometry comes first; both must
	// describe the same candidates, hence SegmentsOf the same sides.
	const Twk::CPtr<CCropEstimatorGeometryHelper> geometry = new CCropEstimatorGeometryHelper( SegmentsOf( *sides ) );
	const Twk::CPtr<CCropEstimatorWeightsHelper> weights = new CCropEstimatorWeightsHelper( geometry.Ptr(), sides.Ptr() );
	const Twk::CPtr<CCropEstimatorDefaultSidesHelper> defaults = new CCropEstimatorDefaultSidesHelper( sides.Ptr() );
	const Image::CInsidePointsAverageWeightFeature average( weights.Ptr(), defaults.Ptr(), Image::CS_Top );
	const Image::COutToInPointWeightFeature outToIn( weights.Ptr(), defaults.Ptr(), Image::CS_Top );
	struct CCase {
		int Top;
		double Average;
		double OutToIn;
	};
	// Candidate 1 has weight 60 and covers x = -50 to 50: x = 10 to 50 gives 41 points inside, x =
	// -50 to 9 gives 60 outside. Its average is 60 / 127 and its ratio 60 / 41, as the equal
	// weights cancel. Candidate 2 has no point inside, so the average is 0 and the ratio takes the
	// cap of 10. For candidate 4 the ratio 160 / 11 is about 14.5 and is cut to 10.
	const CCase cases[] = {
		{ 0, 1.0, 0.0 },
		{ 1, 60.0 / 127, 60.0 / 41 },
		{ 2, 0.0, 10.0 },
		{ 3, -1.0, -1.0 },
		// 11 inside, 160 outside: capped.
		{ 4, 100.0 / 127, 10.0 },
	};
	for( const CCase& c : cases ) {
		// Only the Top changes; the corners stay at x = 10 and x = 110 because Left and Right keep
		// their single candidate.
		const int selection[4] = { 0, c.Top, 0, 0 };
		EXPECT_DOUBLE_EQ( average.Calculate( selection ), c.Average ) << c.Top;
		EXPECT_DOUBLE_EQ( outToIn.Calculate( selection ), c.OutToIn ) << c.Top;
	}
	EXPECT_INTERNAL_ERROR( Image::CInsidePointsAverageWeightFeature( nullptr, defaults.Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( Image::COutToInPointWeightFeature( weights.Ptr(), nullptr, 0 ) );
	// The side index must be 0 to 3, so 4 is the first one refused.
	EXPECT_INTERNAL_ERROR( Image::COutToInPointWeightFeature( weights.Ptr(), defaults.Ptr(), 4 ) );
}

} // namespace
