// The AdaBoost classifier: scores of one- and two-feature weak classifiers,
// the probability curve, feature vectors with extra, repeated or missing ids,
// text loads and the archive record.
#include "image/models/AdaBoostClassifier.h"
#include "image/models/BinaryClassifierWriters.h"

#include "tests/models-classifiers/ClassifiersFixture.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ClassifiersTest::LoadText;
using ClassifiersTest::Vector;
using Image::CAdaBoostClassifier;
using Image::COneFeatureWeakClassifier;
using Image::CTwoFeaturesWeakClassifier;

// Feature 5 (shift 10, scale 2), one weak classifier: threshold 0, polarity
// 1, weight 0.5.
std::string SmallModel()
{
	return Image::WriteAdaBoostTextModel( { { 5, 10, 2 } }, { COneFeatureWeakClassifier{ 5, 0, 1, 0.5 } } );
}

CAdaBoostClassifier& AsAdaBoost( const Twk::CPtr<Image::IBinaryClassifier>& classifier )
{
	return dynamic_cast<CAdaBoostClassifier&>( *classifier );
}

TEST( AdaBoostClassifierTest, OneFeatureScoresClassesAndProbabilities )
{
	const auto classifier = LoadText( u"Image.AdaBoostClassifier", SmallModel() );
	const struct {
		double value;
		double score;
		int classValue;
		double probability;
	} rows[] = {
		// x = 1 is above the threshold: +0.5.
		{ 12, 0.5, 1, std::exp( 0.5 ) / ( std::exp( -0.5 ) + std::exp( 0.5 ) ) },
		// x = 0 is not above it.
		{ 10, -0.5, -1, std::exp( -0.5 ) / ( std::exp( 0.5 ) + std::exp( -0.5 ) ) },
		{ 9, -0.5, -1, std::exp( -0.5 ) / ( std::exp( 0.5 ) + std::exp( -0.5 ) ) },
	};
	for( const auto& row : rows ) {
		const auto vector = Vector( { { 5, row.value } } );
		EXPECT_EQ( AsAdaBoost( classifier ).CalculateScore( vector ), row.score ) << row.value;
		EXPECT_EQ( classifier->Classify( vector ), row.classValue ) << row.value;
		EXPECT_NEAR( classifier->GetProbability( vector ), row.probability, 1e-15 ) << row.value;
	}
	EXPECT_NEAR( classifier->GetProbability( Vector( { { 5, 12 } } ) ), 0.731, 5e-4 );
	Twk::CArray<int> ids{ 77 };
	classifier->GetFeatureIds( ids );
	EXPECT_EQ( ids, Twk::CArray<int>{ 5 } );
}

TEST( AdaBoostClassifierTest, TwoFeaturesVotePlusOneOnTheirBoundary )
{
	// (x1 * 1 + -1) + x2 * 2 >= 0 votes +1; features 1 and 2 as they come.
	const auto classifier = LoadText( u"Image.AdaBoostClassifier",
		Image::WriteAdaBoostTextModel( { { 1, 0, 1 }, { 2, 0, 1 } }, { CTwoFeaturesWeakClassifier{ 1, 2, -1, 1, 2, 0.25 } } ) );
	const struct {
		double x1;
		double x2;
		double score;
	} rows[] = {
		{ 1, 0, 0.25 },
		{ 0, 0.5, 0.25 },
		{ 3, -1, 0.25 },
		{ 0.5, 0.2, -0.25 },
		{ 0, 0, -0.25 },
	};
	for( const auto& row : rows ) {
		EXPECT_EQ( AsAdaBoost( classifier ).CalculateScore( Vector( { { 2, row.x2 }, { 1, row.x1 } } ) ), row.score ) << row.x1 << ", " << row.x2;
	}
}

TEST( AdaBoostClassifierTest, ProbabilityIsExactBeyondFifteenAndAHalfAtZero )
{
	// Two opposite weak classifiers of weight w on feature 1 (threshold 0) and
	// one of weight 16 on feature 2: the score is 0 or +-16 by feature 2's sign.
	const auto classifier = LoadText( u"Image.AdaBoostClassifier",
		Image::WriteAdaBoostTextModel( { { 1, 0, 1 }, { 2, 0, 1 } },
			{ COneFeatureWeakClassifier{ 1, 0, 1, 3 }, COneFeatureWeakClassifier{ 1, 0, -1, 3 }, COneFeatureWeakClassifier{ 2, 0, 1, 16 },
				COneFeatureWeakClassifier{ 2, 0, 1, 0 } } ) );
	const struct {
		double x2;
		double score;
		int classValue;
		double probability;
	} rows[] = {
		{ 1, 16, 1, 1.0 },
		{ -1, -16, -1, 0.0 },
	};
	for( const auto& row : rows ) {
		const auto vector = Vector( { { 1, 1 }, { 2, row.x2 } } );
		EXPECT_EQ( AsAdaBoost( classifier ).CalculateScore( vector ), row.score );
		EXPECT_EQ( classifier->Classify( vector ), row.classValue );
		EXPECT_EQ( classifier->GetProbability( vector ), row.probability );
	}
	// Score 0 (feature 2 alone on one side): class +1, probability 0.5.
	const auto zero = LoadText( u"Image.AdaBoostClassifier", Image::WriteAdaBoostTextModel( { { 1, 0, 1 } },
		{ COneFeatureWeakClassifier{ 1, 0, 1, 3 }, COneFeatureWeakClassifier{ 1, 0, -1, 3 } } ) );
	EXPECT_EQ( AsAdaBoost( zero ).CalculateScore( Vector( { { 1, 5 } } ) ), 0 );
	EXPECT_EQ( zero->Classify( Vector( { { 1, 5 } } ) ), 1 );
	EXPECT_EQ( zero->GetProbability( Vector( { { 1, 5 } } ) ), 0.5 );
	// Just inside the limit the curve still applies.
	const auto fifteen = LoadText( u"Image.AdaBoostClassifier",
		Image::WriteAdaBoostTextModel( { { 1, 0, 1 } }, { COneFeatureWeakClassifier{ 1, 0, 1, 15 } } ) );
	EXPECT_LT( fifteen->GetProbability( Vector( { { 1, 1 } } ) ), 1.0 );
	EXPECT_GT( fifteen->GetProbability( Vector( { { 1, 1 } } ) ), 1.0 - 1e-12 );
}

TEST( AdaBoostClassifierTest, AnExtraIdIsTracedOnceAndChangesNothing )
{
	const auto classifier = LoadText( u"Image.AdaBoostClassifier", SmallModel() );
	TestSupport::CTraceCollector trace;
	EXPECT_EQ( classifier->Classify( Vector( { { 999, 1 }, { 5, 12 } } ) ), 1 );
	EXPECT_EQ( trace.Text(), "Adaboost classifier warning: extra feature in feature vector, id = 999\n\n" );
	EXPECT_EQ( classifier->GetProbability( Vector( { { 5, 12 }, { 999, 1 } } ) ), classifier->GetProbability( Vector( { { 5, 12 } } ) ) );
}

TEST( AdaBoostClassifierTest, RepeatedOrMissingFeaturesAndAnEmptyClassifierAreInternalErrors )
{
	const auto classifier = LoadText( u"Image.AdaBoostClassifier",
		Image::WriteAdaBoostTextModel( { { 5, 10, 2 }, { 6, 0, 1 } }, { COneFeatureWeakClassifier{ 5, 0, 1, 0.5 } } ) );
	EXPECT_INTERNAL_ERROR( classifier->Classify( Vector( { { 5, 1 }, { 6, 1 }, { 5, 1 } } ) ) );
	EXPECT_INTERNAL_ERROR( classifier->Classify( Vector( { { 5, 1 } } ) ) );
	EXPECT_INTERNAL_ERROR( classifier->GetProbability( Vector( {} ) ) );
	const auto empty = ClassifiersTest::CreateClassifier( u"Image.AdaBoostClassifier" );
	EXPECT_INTERNAL_ERROR( empty->Classify( Vector( { { 5, 1 } } ) ) );
	Twk::CArray<int> ids{ 1 };
	empty->GetFeatureIds( ids );
	EXPECT_TRUE( ids.empty() );
}

TEST( AdaBoostClassifierTest, AZeroWeightIsAcceptedAndNeverChangesTheScore )
{
	const auto weighted = LoadText( u"Image.AdaBoostClassifier", Image::WriteAdaBoostTextModel( { { 5, 10, 2 }, { 7, 0, 1 } },
		{ COneFeatureWeakClassifier{ 5, 0, 1, 0.5 }, COneFeatureWeakClassifier{ 7, 0, -1, 0 } } ) );
	for( const double value : { -3.0, 0.0, 3.0 } ) {
		EXPECT_EQ( AsAdaBoost( weighted ).CalculateScore( Vector( { { 5, 12 }, { 7, value } } ) ), 0.5 );
	}
}

// The record: version 1, the model type as a compact value, the features,
// then both weak lists (two-features first), whatever the type.
TEST( AdaBoostClassifierTest, TheRecordHoldsBothListsAndATextLoadKeepsTheOtherTypesList )
{
	const auto classifier = LoadText( u"Image.AdaBoostClassifier", SmallModel() );
	classifier->LoadTextModel( ClassifiersTest::WriteModelFile(
		Image::WriteAdaBoostTextModel( { { 1, 0, 1 }, { 2, 0.5, 4 } }, { CTwoFeaturesWeakClassifier{ 1, 2, -1, 1, 2, 0.25 } } ), "two.txt" ) );
	const TestSupport::CBytes expected = TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
		archive.SerializeVersion( 1 );
		archive.WriteCompact( 2 );
		archive << int32_t( 2 ) << int32_t( 1 ) << 0.0 << 1.0 << int32_t( 2 ) << 0.5 << 4.0;
		archive << int32_t( 1 ) << int32_t( 1 ) << int32_t( 2 ) << -1.0 << 1.0 << 2.0 << 0.25;
		// The one-feature list of the first load.
		archive << int32_t( 1 ) << int32_t( 5 ) << 0.0 << int32_t( 1 ) << 0.5;
	} );
	EXPECT_EQ( TestSupport::StoreRecord( *classifier ), expected );

	// Read back, the two-features model classifies as before; the carried list
	// is kept, not checked against the new features (feature 5 is gone).
	const auto read = ClassifiersTest::CreateClassifier( u"Image.AdaBoostClassifier" );
	EXPECT_EQ( TestSupport::LoadRecord( *read, expected ), 0 );
	EXPECT_EQ( TestSupport::StoreRecord( *read ), expected );
	for( const double x1 : { -2.0, 0.5, 1.0, 3.0 } ) {
		const auto vector = Vector( { { 1, x1 }, { 2, 1.3 } } );
		EXPECT_EQ( AsAdaBoost( read ).CalculateScore( vector ), AsAdaBoost( classifier ).CalculateScore( vector ) );
	}
}

} // namespace
