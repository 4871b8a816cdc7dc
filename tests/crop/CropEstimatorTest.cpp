/*
 * Drives the crop estimator through whole runs: a page and four lists of side candidates go in
 * through Initialize, a model through Estimate, and ranked hypotheses come out. Most tests use a
 * spy model, whose recorded vectors tell which combinations were scored, in what order and with
 * what entries. A few use a small boosted tree instead, so that the real path from a vector entry
 * to a score is covered. The last test rebuilds the whole ranking by exhaustive search from the
 * estimator's own features and limitations. Each estimator object serves one successful Estimate,
 * so a test needing another run makes a new one.
 */
#include "image/crop/CropEstimator.h"
#include "image/crop/VanishingLineFinder.h"
#include "image/models/ModelWriters.h"

#include "platform/ml/ClassicModels.h"
#include "platform/ml/Model.h"

#include "tests/crop/CropEstimatorFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace CropTests;
using Image::CCropEstimator;
using Image::CropFeaturesCreator;
using CHypotheses = Twk::CArray<CCropEstimator::CEstimatedHypothesis>;

// A classifier that keeps every vector it is asked and answers the class-1
// probability its script gives, or refuses.
class CSpyModel : public Orlix::IGradientBoostModel {
public:
	// Gets the whole vector and returns the class-1 probability. The value goes on unchecked, so a
	// test can script NaN or numbers outside 0 to 1.
	std::function<double( const std::vector<float>& )> Answer = []( const std::vector<float>& ) { return 0.5; };
	bool Refuse = false;
	// Mutable because Classify is const. There is one entry per Classify call, in call order,
	// which lets tests count the scored combinations and compare their order.
	mutable std::vector<std::vector<float>> Vectors;

	int GetClassCount() const override { return 2; }
	bool Classify( const Orlix::CFloatVectorDesc& data, Orlix::CClassificationResult& result ) const override
	{
		std::vector<float> values;
		for( int i = 0; i < data.Size; i++ ) {
			values.push_back( data.GetValue( i ) );
		}
		// Recorded before the refusal, so a refused vector still counts as asked.
		Vectors.push_back( values );
		if( Refuse ) {
			return false;
		}
		const double p = Answer( values );
		result.Probability = { 1 - p, p };
		// A NaN fails the comparison and gives class 0, while both probabilities stay NaN.
		result.PreferredClass = p > 0.5 ? 1 : 0;
		return true;
	}
	int GetTreeCount() const override { return 0; }
	double GetLearningRate() const override { return 1; }
	void GetRawPrediction( const Orlix::CFloatVectorDesc&, Twk::CArray<double>& values ) const override { values.assign( 1, 0.0 ); }
};

// The estimator with the vanishing lines given by the test.
class CTestEstimator : public CCropEstimator {
public:
	// Must be set before Initialize, which is when the features are created and the search is
	// handed over.
	CropFeaturesCreator::CVanishingLineSearch Search;

protected:
	std::unique_ptr<CropFeaturesCreator> CreateFeatures( Image::IImage* image, Image::CSidesHypotheses* sides ) override
	{
		return std::make_unique<CropFeaturesCreator>( image, sides, Search );
	}
};

// On a white page every colour sample is 255 and no vanishing line is found, so the expected
// entries can be worked out by hand.
Twk::CPtr<Image::IImage> WhitePage( int width, int height )
{
	return RgbImage( width, height, []( int, int ) { return Image::CRGBColor{ 255, 255, 255 }; } );
}

// Per side, count candidates near the rectangle x 10..90, y 10..60 (the
// first on it, the others moved outwards by 2 px each), weighing 100 + k.
Twk::CPtr<Image::CSidesHypotheses> NearRectangle( int count )
{
	// Sides are in the order Left, Top, Right, Bottom, and each run goes clockwise. For k = 2 the
	// Left lies at x = 6 and the Top at y = 6, both weighing 102. The weights grow with k, so the
	// last candidate of a list is its heaviest and a weight also identifies its candidate.
	CCandidates lists[4];
	for( int k = 0; k < count; k++ ) {
		const uint8_t w = static_cast<uint8_t>( 100 + k );
		lists[0].push_back( Candidate( { 10 - 2 * k, 60 }, { 10 - 2 * k, 10 }, w ) );
		lists[1].push_back( Candidate( { 10, 10 - 2 * k }, { 90, 10 - 2 * k }, w ) );
		lists[2].push_back( Candidate( { 90 + 2 * k, 10 }, { 90 + 2 * k, 60 }, w ) );
		lists[3].push_back( Candidate( { 90, 60 + 2 * k }, { 10, 60 + 2 * k }, w ) );
	}
	return MakeSides( { lists[0], lists[1], lists[2], lists[3] } );
}

// A two-class boosted model of one tree written and read back: a leaf, or a
// split on the position (entry position - 1) at the threshold.
Twk::CPtr<Orlix::IGradientBoostModel> BoostModel( int position, float threshold, double low, double high )
{
	const Twk::CPtr<Orlix::CGradientBoostModel> model = new Orlix::CGradientBoostModel;
	Orlix::CGradientBoostModel::CTree tree;
	// Position 0 asks for a tree of one leaf: the score comes from low alone, and threshold and
	// high are ignored.
	if( position == 0 ) {
		tree.push_back( Orlix::CGradientBoostModel::CNode{ -1, 0, 0, 0, low } );
	} else {
		// Children are given by their index in the tree: node 1 takes values below the threshold
		// and gives low, node 2 takes values above it and gives high.
		tree.push_back( Orlix::CGradientBoostModel::CNode{ position - 1, threshold, 1, 2, 0 } );
		tree.push_back( Orlix::CGradientBoostModel::CNode{ -1, 0, 0, 0, low } );
		tree.push_back( Orlix::CGradientBoostModel::CNode{ -1, 0, 0, 0, high } );
	}
	// Two classes need only one ensemble. With a rate of 1.0 and a single tree, the raw prediction
	// is the leaf value itself.
	model->SetEnsembles( 2, 1.0, { Orlix::CGradientBoostModel::CEnsemble{ tree } } );
	const std::vector<uint8_t> bytes = Image::SaveVtmModel( model.Ptr() );
	Twk::CPtr<Orlix::IModel> loaded;
	// EXPECT rather than ASSERT, because a fatal assertion returns without a value and so can't be
	// used in a function that returns one.
	EXPECT_EQ( TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { loaded = Orlix::LoadVtmModel( archive ); } ), 0 );
	return Twk::CheckedCast<Orlix::IGradientBoostModel>( loaded );
}

// Turns the raw value of a two-class boosted model into its class-1 probability, the score
// expected of BoostModel: 3 gives about 0.953 and -2 about 0.119.
double Sigmoid( double x )
{
	return 1 / ( 1 + std::exp( -x ) );
}

TEST( CropEstimatorTest, SideVariants )
{
	Twk::CArray<CCropEstimator::CGeneratorElement> variants;
	const auto values = [&variants]() {
		std::vector<std::pair<int, double>> result;
		for( const auto& v : variants ) {
			result.emplace_back( v.Index, v.Value );
		}
		return result;
	};
	// The rank is the whole part of the fourth root of the limit on combinations: 5^4 = 625 fits
	// in 1000 and 6^4 = 1296 does not. 1296 itself is the delicate case, where a root computed
	// slightly under 6 would give 5.
	EXPECT_EQ( CCropEstimator::GetBorderRank( 1000 ), 5 );
	EXPECT_EQ( CCropEstimator::GetBorderRank( 1296 ), 6 );
	// Only the image edge: 1.0.
	CCropEstimator::BuildSideVariants( { ImageEdge( { 0, 0 }, { 0, 99 } ) }, 5, variants );
	EXPECT_EQ( values(), ( std::vector<std::pair<int, double>>{ { 0, 1.0 } } ) );
	// Seven detected (weights 10 to 70 per point, 11 points each): the edge
	// takes the sixth best.
	CCandidates seven;
	for( int k = 0; k < 7; k++ ) {
		seven.push_back( Candidate( { 0, 10 * k }, { 10, 10 * k }, static_cast<uint8_t>( 10 * ( k + 1 ) ) ) );
	}
	// Placed in the middle of the list, so the detected candidates 3 to 6 move to indices 4 to 7.
	// The heaviest, 11 points of 70 = 770, is therefore expected at index 7.
	seven.insert( seven.begin() + 3, ImageEdge( { 0, 99 }, { 0, 0 } ) );
	variants.clear();
	CCropEstimator::BuildSideVariants( seven, 5, variants );
	ASSERT_EQ( variants.size(), 8u );
	EXPECT_EQ( variants[0].Value, 770 );
	EXPECT_EQ( variants[0].Index, 7 );
	// The edge comes after all detected candidates whatever its value: here its 220 follows the
	// weakest detected one, which has 110. Rank 5 counts from 0, so in 770, 660, 550, 440, 330,
	// 220, 110 it picks 220.
	EXPECT_EQ( variants[7].Index, 3 );
	EXPECT_EQ( variants[7].Value, 220 );
	// Fewer than six: the weakest.
	variants.clear();
	CCropEstimator::BuildSideVariants( { seven[0], seven[3], seven[1] }, 5, variants );
	EXPECT_EQ( values(), ( std::vector<std::pair<int, double>>{ { 2, 220 }, { 0, 110 }, { 1, 110 } } ) );

	variants.clear();
	// A side may hold one image edge at most, and a null candidate is refused as well.
	EXPECT_INTERNAL_ERROR( CCropEstimator::BuildSideVariants( { seven[3], seven[3] }, 5, variants ) );
	variants.clear();
	EXPECT_INTERNAL_ERROR( CCropEstimator::BuildSideVariants( { seven[0], Twk::CPtr<IImageCurve>() }, 5, variants ) );
}

TEST( CropEstimatorTest, VectorLayoutOfTheRectangle )
{
	CCropEstimator estimator;
	// The page and the sides are temporaries that end with this statement, so whatever Estimate
	// needs later has to be held or copied by Initialize.
	estimator.Initialize( WhitePage( 100, 100 ).Ptr(), NearRectangle( 1 ).Ptr() );
	CSpyModel spy;
	CHypotheses result;
	estimator.Estimate( &spy, 5, result );
	// One candidate a side makes one combination, hence one vector.
	ASSERT_EQ( spy.Vectors.size(), 1u );
	const std::vector<float>& v = spy.Vectors[0];
	ASSERT_EQ( v.size(), 89u );
	const float halfPi = static_cast<float>( std::numbers::pi / 2 );
	// Positions counted from 1.
	const std::pair<int, float> entries[] = { { 1, 0.5f }, { 2, 0.8f }, { 5, 0.4f }, { 6, halfPi }, { 7, halfPi }, { 8, halfPi }, { 9, halfPi },
		{ 10, 0.0f }, { 11, 0.0f }, { 18, 0.9f }, { 23, 0.6f }, { 24, 1.6f }, { 29, -1.0f }, { 30, -1.0f }, { 31, -1.0f }, { 88, 1.0f },
		{ 89, 1.0f } };
	for( const auto& [position, value] : entries ) {
		EXPECT_FLOAT_EQ( v[static_cast<size_t>( position - 1 )], value ) << "position " << position;
	}
	ASSERT_EQ( result.size(), 1u );
	EXPECT_EQ( result[0].Score, 0.5 );
	// Corner k is where side k meets the next one, so corner 1 is the Top with the Right.
	EXPECT_EQ( result[0].Corners[1], Twk::CPoint( 90, 10 ) );
	EXPECT_EQ( result[0].Sides, ( std::array<int32_t, 4>{ 0, 0, 0, 0 } ) );
}

TEST( CropEstimatorTest, OneSplitModelsReachTheirEntries )
{
	// Side Part Left 0.5, Inside Color Blue Left 255 (a white page), Weight x
	// Length Left 100 / 127 x 0.5, Horizontal Sides Ratio 1.
	const std::pair<int, float> entries[] = { { 1, 0.5f }, { 40, 255.0f }, { 76, 0.5f * 100 / 127 }, { 89, 1.0f } };
	for( const auto& [position, value] : entries ) {
		SCOPED_TRACE( position );
		for( const bool above : { false, true } ) {
			CCropEstimator estimator;
			estimator.Initialize( WhitePage( 100, 100 ).Ptr(), NearRectangle( 1 ).Ptr() );
			const float threshold = above ? value - 0.01f : value + 0.01f;
			const Twk::CPtr<Orlix::IGradientBoostModel> model = BoostModel( position, threshold, -2.0, 3.0 );
			CHypotheses result;
			estimator.Estimate( model.Ptr(), 1, result );
			ASSERT_EQ( result.size(), 1u );
			EXPECT_DOUBLE_EQ( result[0].Score, Sigmoid( above ? 3.0 : -2.0 ) );
		}
	}
}

TEST( CropEstimatorTest, CountsOfScoredCombinations )
{
	struct CCase {
		int PerSide;
		size_t Scored;
	};
	// 5^4 = 625 all; 6^4 = 1296 more than 1000.
	for( const CCase c : { CCase{ 5, 625 }, CCase{ 6, 1000 } } ) {
		CCropEstimator estimator;
		estimator.Initialize( WhitePage( 100, 100 ).Ptr(), NearRectangle( c.PerSide ).Ptr() );
		CSpyModel spy;
		CHypotheses result;
		// The 3 limits only what is returned; the number of vectors shows how many combinations
		// were scored, which stops at 1000.
		estimator.Estimate( &spy, 3, result );
		EXPECT_EQ( spy.Vectors.size(), c.Scored );
		EXPECT_EQ( result.size(), 3u );
	}
	// A side without candidates: nothing scored, nothing found.
	const auto sides = NearRectangle( 2 );
	sides->Sides[3].clear();
	CCropEstimator estimator;
	estimator.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
	CSpyModel spy;
	CHypotheses result;
	estimator.Estimate( &spy, 3, result );
	EXPECT_TRUE( spy.Vectors.empty() );
	EXPECT_TRUE( result.empty() );
}

TEST( CropEstimatorTest, ScoresThatEnterAndThatDoNot )
{
	// The Top's weight (position 34, Average Weight Top 100 + k over 127)
	// picks the answer: k = 0 refused as 1.5 would be, k = 1 scores 0.0, k = 2
	// scores NaN, k = 3 scores 0.25.
	const auto answer = []( const std::vector<float>& v ) {
		// Undoes the scaling of the weight, with rounding to absorb the float error: 102 / 127
		// gives back k = 2. Only Top weights from 100 to 103 are valid here, since another k would
		// index outside the array.
		const int k = static_cast<int>( std::lround( v[33] * 127 - 100 ) );
		const double answers[] = { 1.5, 0.0, std::numeric_limits<double>::quiet_NaN(), 0.25 };
		return answers[k];
	};
	const auto sides = NearRectangle( 1 );
	for( int k = 1; k < 4; k++ ) {
		// Appended in order after the candidate with k = 0, so the index in the Top list equals k,
		// which the checks on Sides[1] below rely on.
		sides->Sides[1].push_back( Candidate( { 10, 10 - 2 * k }, { 90, 10 - 2 * k }, static_cast<uint8_t>( 100 + k ) ) );
	}
	{
		CCropEstimator estimator;
		estimator.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
		CSpyModel spy;
		spy.Answer = answer;
		CHypotheses result;
		estimator.Estimate( &spy, 10, result );
		EXPECT_EQ( spy.Vectors.size(), 4u );
		// A score of exactly 0.0 is a valid result, whereas 1.5 is dropped rather than clamped;
		// otherwise it would rank first.
		ASSERT_EQ( result.size(), 2u );
		EXPECT_EQ( result[0].Score, 0.25 );
		EXPECT_EQ( result[0].Sides[1], 3 );
		EXPECT_EQ( result[1].Score, 0.0 );
		EXPECT_EQ( result[1].Sides[1], 1 );
	}
	for( const int maxResults : { 0, -1 } ) {
		CCropEstimator estimator;
		estimator.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
		CSpyModel spy;
		CHypotheses result;
		estimator.Estimate( &spy, maxResults, result );
		// A limit of zero or less doesn't skip the scoring, it only leaves the result empty.
		EXPECT_EQ( spy.Vectors.size(), 4u );
		EXPECT_TRUE( result.empty() );
	}
	{
		// A refusing model, a model of NaN leaves: nothing.
		CCropEstimator estimator;
		estimator.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
		CSpyModel spy;
		spy.Refuse = true;
		CHypotheses result;
		estimator.Estimate( &spy, 10, result );
		EXPECT_TRUE( result.empty() );
		CCropEstimator second;
		second.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
		// The result array can be reused only because the refusing model left it empty: Estimate
		// raises an error on a filled one.
		second.Estimate( BoostModel( 0, 0, std::numeric_limits<double>::quiet_NaN(), 0 ).Ptr(), 10, result );
		EXPECT_TRUE( result.empty() );
	}
	{
		// Every combination rejected: counter-clockwise, Left and Right swapped.
		const auto swapped = MakeSides( { { Candidate( { 90, 60 }, { 90, 10 } ) }, { Candidate( { 10, 10 }, { 90, 10 } ) },
			{ Candidate( { 10, 10 }, { 10, 60 } ) }, { Candidate( { 90, 60 }, { 10, 60 } ) } } );
		CCropEstimator estimator;
		estimator.Initialize( WhitePage( 100, 100 ).Ptr(), swapped.Ptr() );
		CSpyModel spy;
		CHypotheses result;
		estimator.Estimate( &spy, 10, result );
		// The limitations come before the model, so a rejected combination never becomes a vector.
		EXPECT_TRUE( spy.Vectors.empty() );
		EXPECT_TRUE( result.empty() );
	}
}

TEST( CropEstimatorTest, TiesKeepTheGeneratorsOrder )
{
	// Every combination scores 0.5: the results come in the order they were
	// scored, which is the generator's.
	CCropEstimator estimator;
	estimator.Initialize( WhitePage( 100, 100 ).Ptr(), NearRectangle( 3 ).Ptr() );
	CSpyModel spy;
	CHypotheses result;
	// The 3^4 = 81 combinations stay under both the limit of 100 results and the 1000 scored ones,
	// so nothing is cut and result i can be matched with vector i.
	estimator.Estimate( &spy, 100, result );
	ASSERT_EQ( result.size(), 81u );
	ASSERT_EQ( spy.Vectors.size(), 81u );
	const CropFeaturesCreator& features = *estimator.GetFeatures();
	for( size_t i = 0; i < result.size(); i++ ) {
		std::vector<float> vector;
		for( const Image::CNamedFeature& feature : features.GetFeatures() ) {
			// Recomputes the vector from the returned indices with the same narrowing to float, so
			// exact equality is a fair check.
			vector.push_back( static_cast<float>( feature.Feature->Calculate( result[i].Sides.data() ) ) );
		}
		EXPECT_EQ( vector, spy.Vectors[i] ) << i;
	}
	// The best combination by weight first.
	EXPECT_EQ( result[0].Sides, ( std::array<int32_t, 4>{ 2, 2, 2, 2 } ) );
}

TEST( CropEstimatorTest, RefusedCalls )
{
	CSpyModel spy;
	CHypotheses result;
	{
		CCropEstimator estimator;
		EXPECT_INTERNAL_ERROR( estimator.Estimate( &spy, 1, result ) );
		EXPECT_INTERNAL_ERROR( estimator.Initialize( nullptr, NearRectangle( 1 ).Ptr() ) );
		EXPECT_INTERNAL_ERROR( estimator.Initialize( WhitePage( 100, 100 ).Ptr(), nullptr ) );
	}
	{
		CCropEstimator estimator;
		estimator.Initialize( WhitePage( 100, 100 ).Ptr(), NearRectangle( 2 ).Ptr() );
		EXPECT_INTERNAL_ERROR( estimator.Estimate( nullptr, 1, result ) );
		CHypotheses filled( 1 );
		EXPECT_INTERNAL_ERROR( estimator.Estimate( &spy, 1, filled ) );
		// Succeeds after the two refused calls, so a null model or a filled result doesn't use up
		// the estimator's single run.
		estimator.Estimate( &spy, 1, result );
		EXPECT_EQ( result.size(), 1u );
		CHypotheses again;
		// The array is empty this time, so the refusal comes from the second run itself.
		EXPECT_INTERNAL_ERROR( estimator.Estimate( &spy, 1, again ) );
	}
	const auto sides = NearRectangle( 1 );
	sides->Sides[2].push_back( ImageEdge( { 99, 0 }, { 99, 99 } ) );
	sides->Sides[2].push_back( ImageEdge( { 98, 0 }, { 98, 99 } ) );
	CCropEstimator twoEdges;
	// Bad candidates are reported by Initialize already, before any model is involved.
	EXPECT_INTERNAL_ERROR( twoEdges.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() ) );
	const auto nullCandidate = NearRectangle( 1 );
	nullCandidate->Sides[0].push_back( Twk::CPtr<IImageCurve>() );
	CCropEstimator withNull;
	EXPECT_INTERNAL_ERROR( withNull.Initialize( WhitePage( 100, 100 ).Ptr(), nullCandidate.Ptr() ) );
	// A candidate whose ends coincide.
	const auto point = NearRectangle( 1 );
	// The run itself is sound, 40 to 50 along y = 5; only the ends set on it coincide, so they
	// define no line.
	point->Sides[1].push_back( CandidateOf( RunPoints( { 40, 5 }, { 50, 5 } ), { 45, 5 }, { 45, 5 } ) );
	CCropEstimator withPoint;
	EXPECT_INTERNAL_ERROR( withPoint.Initialize( WhitePage( 100, 100 ).Ptr(), point.Ptr() ) );
}

TEST( CropEstimatorTest, AnAngleEntryThatIsNotANumberGivesNoVanishingLine )
{
	// A level record with A = B and C = 0: the Top along y = 0 crosses the
	// centre line at 0, where the predicted slope is 0 / 0.
	const auto sides = MakeSides( { { Candidate( { 10, 60 }, { 10, 0 } ) }, { Candidate( { 10, 0 }, { 90, 0 } ) }, { Candidate( { 90, 0 }, { 90, 60 } ) },
		{ Candidate( { 90, 60 }, { 10, 60 } ) } } );
	CTestEstimator estimator;
	// Replaces the search on the page, so the helper holds exactly this one record. Its confidence
	// of 0.9 is high enough for it to be stored.
	estimator.Search = []( Image::CCropEstimatorVanishingPointHelper& helper, Image::IImage* ) {
		helper.StoreVanishingLine( Drennix::Geometry::CFloatLine( 1, 1, 0 ), Image::VLK_Horizontal, 0.9 );
	};
	estimator.Initialize( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
	// Shows that the NaN really arises; without this check the -1 entries below could simply mean
	// that no record was stored.
	ASSERT_TRUE( std::isnan( estimator.GetFeatures()->GetVanishingPointHelper()->GetAngle( Image::CS_Top, 0, 0 ) ) );
	CSpyModel spy;
	CHypotheses result;
	estimator.Estimate( &spy, 1, result );
	ASSERT_EQ( spy.Vectors.size(), 1u );
	for( const int position : { 29, 30, 31 } ) {
		EXPECT_EQ( spy.Vectors[0][static_cast<size_t>( position - 1 )], -1.0f ) << position;
	}
	// No entry may pass a NaN on to the model, not just the three above.
	for( const float value : spy.Vectors[0] ) {
		EXPECT_FALSE( std::isnan( value ) );
	}
}

TEST( CropEstimatorTest, RankingEqualsABruteForce )
{
	// A fixed seed makes failures repeatable. The distributions are not specified exactly by the
	// standard, so another standard library may draw other layouts from it.
	std::mt19937 random( 71 );
	for( int round = 0; round < 12; round++ ) {
		SCOPED_TRACE( round );
		// 1 to 4 candidates a side near a 400 x 300 page in 500 x 400, with
		// the image edge.
		CCandidates lists[4];
		std::uniform_int_distribution<int> offset( -25, 25 );
		std::uniform_int_distribution<int> weight( 20, 240 );
		// With the image edge a side has at most 5 candidates, so at most 5^4 = 625 combinations,
		// below the 1000 that are scored and returned. Allowing 5 detected ones could give 6^4 =
		// 1296, and the full search would then find more than the estimator.
		std::uniform_int_distribution<int> count( 1, 4 );
		for( int side = 0; side < 4; side++ ) {
			const int n = count( random );
			for( int k = 0; k < n; k++ ) {
				const uint8_t w = static_cast<uint8_t>( weight( random ) );
				const int a = offset( random );
				const int b = offset( random );
				switch( side ) {
					case 0: lists[0].push_back( Candidate( { 50 + a, 330 }, { 50 + b, 70 }, w ) ); break;
					case 1: lists[1].push_back( Candidate( { 70, 50 + a }, { 430, 50 + b }, w ) ); break;
					case 2: lists[2].push_back( Candidate( { 450 + a, 70 }, { 450 + b, 330 }, w ) ); break;
					default: lists[3].push_back( Candidate( { 430, 350 + a }, { 70, 350 + b }, w ) ); break;
				}
			}
		}
		lists[0].push_back( ImageEdge( { 0, 399 }, { 0, 0 } ) );
		// At the front here and at the end on the other sides, so a mix-up between list indices
		// and ranked order shows up in the compared Sides.
		lists[1].insert( lists[1].begin(), ImageEdge( { 0, 0 }, { 499, 0 } ) );
		lists[2].push_back( ImageEdge( { 499, 0 }, { 499, 399 } ) );
		lists[3].push_back( ImageEdge( { 499, 399 }, { 0, 399 } ) );
		const auto sides = MakeSides( { lists[0], lists[1], lists[2], lists[3] } );
		const Twk::CPtr<Image::IImage> page = WhitePage( 500, 400 );
		CSpyModel spy;
		// A score from the whole vector, rarely tied.
		spy.Answer = []( const std::vector<float>& v ) {
			double sum = 0;
			for( size_t i = 0; i < v.size(); i++ ) {
				// The factor i + 1 makes the score depend on where a value stands, so two swapped
				// entries change it.
				sum += std::sin( double( v[i] ) * double( i + 1 ) );
			}
			// Keeps the score within 0 to 1, since the estimator drops values such as 1.5.
			return 0.5 + 0.5 * std::sin( sum );
		};
		CCropEstimator estimator;
		estimator.Initialize( page.Ptr(), sides.Ptr() );
		CHypotheses result;
		estimator.Estimate( &spy, 1000, result );

		// Every combination through the limitations and the model.
		const CropFeaturesCreator& features = *estimator.GetFeatures();
		struct CRecord {
			std::array<int32_t, 4> Sides;
			double Score;
		};
		std::vector<CRecord> expected;
		int selection[4];
		for( selection[0] = 0; selection[0] < int( lists[0].size() ); selection[0]++ ) {
			for( selection[1] = 0; selection[1] < int( lists[1].size() ); selection[1]++ ) {
				for( selection[2] = 0; selection[2] < int( lists[2].size() ); selection[2]++ ) {
					for( selection[3] = 0; selection[3] < int( lists[3].size() ); selection[3]++ ) {
						bool passed = true;
						for( const auto& limitation : features.GetLimitations() ) {
							passed = passed && limitation->Check( selection );
						}
						if( !passed ) {
							continue;
						}
						std::vector<float> vector;
						for( const Image::CNamedFeature& feature : features.GetFeatures() ) {
							vector.push_back( static_cast<float>( feature.Feature->Calculate( selection ) ) );
						}
						// Calls the script directly instead of Classify, so the spy's recorded
						// vectors stay those of the estimator alone.
						expected.push_back( CRecord{ { selection[0], selection[1], selection[2], selection[3] }, spy.Answer( vector ) } );
					}
				}
			}
		}
		// Equal scores are ordered by Sides in both lists, because the estimator leaves ties in
		// its generator's order, which the nested loops don't follow.
		std::sort( expected.begin(), expected.end(), []( const CRecord& a, const CRecord& b ) { return a.Score > b.Score || ( a.Score == b.Score && a.Sides < b.Sides ); } );
		std::vector<CRecord> found;
		for( const auto& h : result ) {
			found.push_back( CRecord{ h.Sides, h.Score } );
			std::array<Twk::CPoint, 4> corners;
			ASSERT_TRUE( features.GetCorners( h.Sides.data(), corners ) );
			EXPECT_EQ( h.Corners, corners );
		}
		std::sort( found.begin(), found.end(), []( const CRecord& a, const CRecord& b ) { return a.Score > b.Score || ( a.Score == b.Score && a.Sides < b.Sides ); } );
		ASSERT_EQ( found.size(), expected.size() );
		// Two empty lists would match and prove nothing.
		EXPECT_FALSE( expected.empty() );
		for( size_t i = 0; i < found.size(); i++ ) {
			EXPECT_EQ( found[i].Sides, expected[i].Sides );
			EXPECT_EQ( found[i].Score, expected[i].Score );
		}
		// Best first as returned.
		for( size_t i = 1; i < result.size(); i++ ) {
			EXPECT_GE( result[i - 1].Score, result[i].Score );
		}
	}
}

} // namespace
