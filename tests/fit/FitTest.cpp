// The fitting library: datasets and their groups, logistic and
// least-squares fits against models they must recover (features of very
// different scales, a constant one), boosted trees on a rule of two
// thresholds, the evaluation's counts, and model files that the library's
// lookups load.
#include "tools/fit/BoostedTrees.h"
#include "tools/fit/Dataset.h"
#include "tools/fit/Evaluation.h"
#include "tools/fit/LinearFits.h"
#include "tools/fit/ModelFiles.h"
#include "tools/fit/SoftmaxFit.h"

#include "image/models/ModelWriters.h"
#include "image/models/PatternsManager.h"

#include "platform/ml/ClassicModels.h"
#include "platform/ml/Model.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>

namespace {

using Fit::CDataset;

TEST( DatasetTest, KeepsSamplesWithTheirGroupsAndRefusesOtherLengths )
{
	CDataset data( 2 );
	const float first[] = { 1, 2 };
	const double second[] = { 3.5, 1e-3 };
	data.Add( first, 1, 7 );
	data.Add( second, 0, 8 );
	data.Add( first, 1, 8 );
	ASSERT_EQ( data.Size(), 3u );
	EXPECT_EQ( data.Features( 1 )[0], 3.5f );
	EXPECT_EQ( data.Features( 1 )[1], 1e-3f );
	EXPECT_EQ( data.Group( 2 ), 8 );
	EXPECT_EQ( data.CountLabel( 1 ), 2u );

	const CDataset apart = data.Select( []( int group ) { return group == 8; } );
	ASSERT_EQ( apart.Size(), 2u );
	EXPECT_EQ( apart.Label( 0 ), 0 );
	EXPECT_EQ( apart.Features( 1 )[1], 2.0f );
	CDataset both = apart;
	both.Append( data );
	EXPECT_EQ( both.Size(), 5u );
	EXPECT_EQ( both.Group( 2 ), 7 );

	const float three[] = { 1, 2, 3 };
	EXPECT_INTERNAL_ERROR( data.Add( three, 0 ) );
	EXPECT_INTERNAL_ERROR( data.Features( 3 ) );
	EXPECT_INTERNAL_ERROR( both.Append( CDataset( 3 ) ) );
	EXPECT_INTERNAL_ERROR( CDataset( 0 ) );
	EXPECT_EQ( data.Size(), 3u );
}

// Samples of three features of scales 1, 100 and 0.01 and a constant one,
// labelled by a logistic model of those weights (drawn, or by the sign of
// the score when exact).
CDataset LogisticSamples( const double ( &weights )[4], double free, size_t count, bool exact, unsigned seed )
{
	std::mt19937 random( seed );
	std::normal_distribution<double> normal;
	std::uniform_real_distribution<double> uniform;
	CDataset data( 4 );
	for( size_t i = 0; i < count; i++ ) {
		const double x[] = { normal( random ), 100 * normal( random ), 0.01 * normal( random ), 5 };
		double score = free;
		for( int j = 0; j < 4; j++ ) {
			score += weights[j] * x[j];
		}
		const double p = 1 / ( 1 + std::exp( -score ) );
		data.Add( x, exact ? ( score > 0 ? 1 : 0 ) : ( uniform( random ) < p ? 1 : 0 ), static_cast<int>( i % 5 ) );
	}
	return data;
}

TEST( LogisticFitTest, RecoversTheWeightsOfFeaturesOfAnyScale )
{
	const double weights[] = { 1.5, -0.02, 120, 0 };
	const CDataset data = LogisticSamples( weights, 0.4, 40000, false, 3 );
	Fit::CFitOptions options;
	options.Ridge = 1e-6;
	const Fit::CLinearFit fit = Fit::FitLogistic( data, options );
	ASSERT_EQ( fit.Weights.size(), 5u );
	EXPECT_NEAR( fit.Weights[0], 1.5, 0.08 );
	EXPECT_NEAR( fit.Weights[1], -0.02, 0.001 );
	EXPECT_NEAR( fit.Weights[2], 120, 6 );
	// A constant feature gets no weight; its mean goes into the free term.
	EXPECT_EQ( fit.Weights[3], 0 );
	EXPECT_NEAR( fit.Weights[4], 0.4, 0.05 );
	EXPECT_LT( fit.Iterations, 20 );
	// The same fit again, to the bit.
	EXPECT_EQ( Fit::FitLogistic( data, options ).Weights, fit.Weights );

	// The library's model answers the logistic function of the score.
	const Twk::CPtr<Orlix::IModel> model = Fit::MakeLinearModel( fit );
	for( size_t s = 0; s < 50; s++ ) {
		const auto x = data.Features( s );
		Orlix::CClassificationResult result;
		ASSERT_TRUE( model->Classify( Orlix::CFloatVectorDesc{ 4, nullptr, x.data() }, result ) );
		EXPECT_NEAR( result.Probability[1], 1 / ( 1 + std::exp( -fit.Score( x ) ) ), 1e-12 );
	}
}

TEST( LogisticFitTest, SeparatedClassesStayFiniteAndApartUnderTheRidge )
{
	const double weights[] = { 1, 0.01, 0, 0 };
	const CDataset data = LogisticSamples( weights, 0, 2000, true, 4 );
	const Fit::CLinearFit fit = Fit::FitLogistic( data );
	for( const double w : fit.Weights ) {
		EXPECT_TRUE( std::isfinite( w ) );
	}
	const Fit::CClassQuality quality = Fit::EvaluateClassifier( *Fit::MakeLinearModel( fit ), data );
	EXPECT_GE( quality.Accuracy(), 0.995 );
}

TEST( LogisticFitTest, RefusesOtherLabelsAndNoSamples )
{
	CDataset data( 1 );
	EXPECT_INTERNAL_ERROR( Fit::FitLogistic( data ) );
	EXPECT_INTERNAL_ERROR( Fit::FitLeastSquares( data ) );
	const float x[] = { 1 };
	data.Add( x, 0.5 );
	EXPECT_INTERNAL_ERROR( Fit::FitLogistic( data ) );
}

// Samples of the logistic samples' features labelled by a softmax model of
// three classes: class c scores weights[c] . x + free[c].
CDataset SoftmaxSamples( const double ( &weights )[3][4], const double ( &free )[3], size_t count, unsigned seed )
{
	std::mt19937 random( seed );
	std::normal_distribution<double> normal;
	std::uniform_real_distribution<double> uniform;
	CDataset data( 4 );
	for( size_t i = 0; i < count; i++ ) {
		const double x[] = { normal( random ), 100 * normal( random ), 0.01 * normal( random ), 5 };
		double p[3];
		double sum = 0;
		for( int c = 0; c < 3; c++ ) {
			double score = free[c];
			for( int j = 0; j < 4; j++ ) {
				score += weights[c][j] * x[j];
			}
			p[c] = std::exp( score );
			sum += p[c];
		}
		const double u = uniform( random ) * sum;
		data.Add( x, u < p[0] ? 0 : ( u < p[0] + p[1] ? 1 : 2 ), static_cast<int>( i % 5 ) );
	}
	return data;
}

TEST( SoftmaxFitTest, RecoversTheDifferencesOfTheClassWeights )
{
	const double weights[3][4] = { { 0, 0, 0, 0 }, { 1.5, -0.02, 0, 0 }, { -1, 0, 150, 0 } };
	const double free[3] = { 0, 0.4, -0.3 };
	const CDataset data = SoftmaxSamples( weights, free, 30000, 5 );
	Fit::CSoftmaxOptions options;
	options.Ridge = 1e-6;
	options.MaxIterations = 3000;
	const Fit::CSoftmaxFit fit = Fit::FitSoftmax( data, 3, options );
	ASSERT_EQ( fit.Weights.size(), 15u );
	// Scores are known up to a term common to the classes.
	const double tolerance[5] = { 0.08, 0.0012, 9, 1e-12, 0.06 };
	for( int c = 1; c < 3; c++ ) {
		for( int j = 0; j < 5; j++ ) {
			const double expected = j < 4 ? weights[c][j] : free[c];
			EXPECT_NEAR( fit.Weights[static_cast<size_t>( 5 * c + j )] - fit.Weights[static_cast<size_t>( j )], expected, tolerance[j] ) << c << ", " << j;
		}
	}
	// The same fit again, to the bit; probabilities that sum to 1.
	EXPECT_EQ( Fit::FitSoftmax( data, 3, options ).Weights, fit.Weights );
	const auto p = fit.Probabilities( data.Features( 0 ) );
	EXPECT_NEAR( p[0] + p[1] + p[2], 1, 1e-12 );
	EXPECT_EQ( fit.Class( data.Features( 0 ) ), static_cast<int>( std::max_element( p.begin(), p.end() ) - p.begin() ) );
}

TEST( SoftmaxFitTest, TwoClassesAgreeWithTheLogisticFit )
{
	const double weights[] = { 1.5, -0.02, 120, 0 };
	const CDataset data = LogisticSamples( weights, 0.4, 5000, false, 6 );
	Fit::CSoftmaxOptions options;
	options.Ridge = 2e-4;
	const Fit::CSoftmaxFit softmax = Fit::FitSoftmax( data, 2, options );
	const Fit::CLinearFit logistic = Fit::FitLogistic( data );
	// The logistic ridge is on the difference of the two classes' weights,
	// the softmax one on each class's half of it: the same fit at twice the ridge.
	for( size_t j = 0; j < 5; j++ ) {
		EXPECT_NEAR( softmax.Weights[5 + j] - softmax.Weights[j], logistic.Weights[j], 0.02 * std::max( 1.0, std::fabs( logistic.Weights[j] ) ) ) << j;
	}
	CDataset three( 1 );
	const float x[] = { 1 };
	EXPECT_INTERNAL_ERROR( Fit::FitSoftmax( three, 2 ) );
	three.Add( x, 2 );
	EXPECT_INTERNAL_ERROR( Fit::FitSoftmax( three, 2 ) );
	EXPECT_INTERNAL_ERROR( Fit::FitSoftmax( three, 1 ) );
	CDataset half( 1 );
	half.Add( x, 0.5 );
	EXPECT_INTERNAL_ERROR( Fit::FitSoftmax( half, 2 ) );
}

TEST( LeastSquaresTest, RecoversAnExactLinearLaw )
{
	std::mt19937 random( 9 );
	std::uniform_real_distribution<double> uniform( -1, 1 );
	CDataset data( 3 );
	for( int i = 0; i < 500; i++ ) {
		const double x[] = { uniform( random ), 1000 * uniform( random ), 2 };
		data.Add( x, 3 * x[0] - 0.002 * x[1] + 7 );
	}
	Fit::CFitOptions options;
	options.Ridge = 1e-12;
	const Fit::CLinearFit fit = Fit::FitLeastSquares( data, options );
	EXPECT_NEAR( fit.Weights[0], 3, 1e-5 );
	EXPECT_NEAR( fit.Weights[1], -0.002, 1e-8 );
	EXPECT_EQ( fit.Weights[2], 0 );
	EXPECT_NEAR( fit.Weights[3], 7, 1e-5 );
	// A ridge pulls the weights of standardized features toward 0.
	options.Ridge = 1;
	EXPECT_LT( std::fabs( Fit::FitLeastSquares( data, options ).Weights[0] ), 2 );
}

// Declines every vector.
class CDecliningModel : public Orlix::IModel {
public:
	int GetClassCount() const override { return 2; }
	bool Classify( const Orlix::CFloatVectorDesc&, Orlix::CClassificationResult& ) const override { return false; }
};

// Class 1 where x0 > 0.3 and x1 <= 0.6 (a rule of depth 2), x2 noise, x3
// constant, x1 on a scale a thousand times larger.
CDataset RuleSamples( int count, unsigned seed )
{
	std::mt19937 random( seed );
	std::uniform_real_distribution<double> uniform( 0, 1 );
	CDataset data( 4 );
	for( int i = 0; i < count; i++ ) {
		const double x[] = { uniform( random ), 1000 * uniform( random ), uniform( random ), 7 };
		data.Add( x, x[0] > 0.3 && x[1] <= 600 ? 1 : 0, i );
	}
	return data;
}

double ProbabilityOfOne( const Orlix::IModel& model, std::span<const float> x )
{
	Orlix::CClassificationResult result;
	EXPECT_TRUE( model.Classify( Orlix::CFloatVectorDesc{ static_cast<int>( x.size() ), nullptr, x.data() }, result ) );
	return result.Probability[1];
}

TEST( BoostedTreesTest, LearnsARuleOfTwoThresholds )
{
	const CDataset train = RuleSamples( 3000, 5 );
	const Twk::CPtr<Orlix::IGradientBoostModel> model = Fit::FitBoostedTrees( train );
	EXPECT_EQ( model->GetTreeCount(), 61 );
	const CDataset test = RuleSamples( 2000, 6 );
	int right = 0;
	for( size_t i = 0; i < test.Size(); i++ ) {
		right += ( ProbabilityOfOne( *model, test.Features( i ) ) > 0.5 ) == ( test.Label( i ) == 1 ) ? 1 : 0;
	}
	EXPECT_GT( right, 1960 );
	// The same fit again, to the bit; the model file reads back alike.
	EXPECT_EQ( Image::SaveVtmModel( Fit::FitBoostedTrees( train ).Ptr() ), Image::SaveVtmModel( model.Ptr() ) );
}

TEST( BoostedTreesTest, OneClassAndBadSettings )
{
	// Every label 0: the prior alone, a small probability everywhere.
	CDataset zeros( 2 );
	for( int i = 0; i < 20; i++ ) {
		const double x[] = { double( i ), 1 };
		zeros.Add( x, 0 );
	}
	const Twk::CPtr<Orlix::IGradientBoostModel> model = Fit::FitBoostedTrees( zeros );
	EXPECT_LT( ProbabilityOfOne( *model, zeros.Features( 3 ) ), 1e-3 );

	EXPECT_INTERNAL_ERROR( Fit::FitBoostedTrees( CDataset( 2 ) ) );
	CDataset other( 1 );
	const double x[] = { 1 };
	other.Add( x, 2 );
	EXPECT_INTERNAL_ERROR( Fit::FitBoostedTrees( other ) );
	for( const auto& change : { +[]( Fit::CBoostOptions& o ) { o.TreeCount = 0; }, +[]( Fit::CBoostOptions& o ) { o.Depth = 0; },
			 +[]( Fit::CBoostOptions& o ) { o.LearningRate = 0; }, +[]( Fit::CBoostOptions& o ) { o.ThresholdCount = 256; },
			 +[]( Fit::CBoostOptions& o ) { o.MinLeafSamples = 0; } } ) {
		Fit::CBoostOptions options;
		change( options );
		EXPECT_INTERNAL_ERROR( Fit::FitBoostedTrees( zeros, options ) );
	}
}

TEST( EvaluationTest, CountsAnswersAtTheUsersThreshold )
{
	// Class 1's probability is the logistic function of x.
	Fit::CLinearFit identity;
	identity.Weights = { 1, 0 };
	const Twk::CPtr<Orlix::IModel> model = Fit::MakeLinearModel( identity );
	CDataset data( 1 );
	const struct {
		float X;
		double Label;
	} samples[] = { { 2, 1 }, { 0.1f, 1 }, { -0.1f, 1 }, { -3, 0 }, { 0.5f, 0 } };
	for( const auto& sample : samples ) {
		data.Add( std::span<const float>( &sample.X, 1 ), sample.Label );
	}
	const Fit::CClassQuality half = Fit::EvaluateClassifier( *model, data );
	EXPECT_EQ( half.TruePositives, 2u );
	EXPECT_EQ( half.FalseNegatives, 1u );
	EXPECT_EQ( half.TrueNegatives, 1u );
	EXPECT_EQ( half.FalsePositives, 1u );
	EXPECT_DOUBLE_EQ( half.Accuracy(), 0.6 );
	EXPECT_DOUBLE_EQ( half.Recall(), 2.0 / 3 );
	EXPECT_DOUBLE_EQ( half.Precision(), 2.0 / 3 );
	// From 0.2 on: -0.1 (0.475) is class 1 now, -3 (0.047) still not.
	const Fit::CClassQuality low = Fit::EvaluateClassifier( *model, data, 0.2 );
	EXPECT_EQ( low.TruePositives, 3u );
	EXPECT_EQ( low.TrueNegatives, 1u );

	const Fit::CClassQuality declined = Fit::EvaluateClassifier( CDecliningModel(), data );
	EXPECT_EQ( declined.Declined, 5u );
	EXPECT_EQ( declined.Accuracy(), 0 );
	EXPECT_EQ( Fit::CClassQuality().Accuracy(), 0 );
	data.Add( std::span<const float>( &samples[0].X, 1 ), 2 );
	EXPECT_INTERNAL_ERROR( Fit::EvaluateClassifier( *model, data ) );
}

class ModelFilesTest : public testing::Test {
public:
	void TearDown() override { Fit::SearchSharedPatternsOnly(); }
};

Twk::CPtr<Orlix::IModel> ModelOfFreeTerm( double free )
{
	Fit::CLinearFit fit;
	fit.Weights = { 0, free };
	return Fit::MakeLinearModel( fit );
}

double ClassOneOfLineModel()
{
	const float x[] = { 0 };
	Orlix::CClassificationResult result;
	Image::CTolvarenCorePatternsManager::Get()->GetConnectedComponentsClassifier()->Classify( Orlix::CFloatVectorDesc{ 1, nullptr, x }, result );
	return result.Probability[1];
}

TEST_F( ModelFilesTest, WrittenModelsAreLoadedFromThePackageSearchedFirst )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	const Twk::CUnicodeString name = u"Image.ConnectedComponentsClassifier.imodel";
	Fit::WriteModelFile( folder, name, *ModelOfFreeTerm( 0 ) );
	Fit::SearchPatternsFirst( folder );
	EXPECT_DOUBLE_EQ( ClassOneOfLineModel(), 0.5 );
	// Written over: replaced whole, and the next search loads the new one.
	Fit::WriteModelFile( folder, name, *ModelOfFreeTerm( 2 ) );
	EXPECT_EQ( Twk::FileSystem::ListDirectory( folder ).size(), 1u );
	Fit::SearchPatternsFirst( folder );
	EXPECT_DOUBLE_EQ( ClassOneOfLineModel(), 1 / ( 1 + std::exp( -2.0 ) ) );
	// The shipped model again.
	Fit::SearchSharedPatternsOnly();
	EXPECT_EQ( Image::CTolvarenCorePatternsManager::Get()->GetConnectedComponentsClassifier()->GetClassCount(), 2 );

	const Twk::CUnicodeString missing = Twk::FileSystem::Merge( folder, u"missing" );
	EXPECT_THROW( Fit::WriteModelFile( missing, name, *ModelOfFreeTerm( 0 ) ), Twk::CFileException );
	EXPECT_FALSE( Twk::FileSystem::DirectoryExists( missing ) );
}

} // namespace
