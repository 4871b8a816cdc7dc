// The RBF SVM classifier: the kernel sum against the bias, extra ids, the
// archive record, and an SVM trained by OpenCV written in the text format
// classifying as OpenCV does.
#include "image/models/BinaryClassifierWriters.h"
#include "image/models/SvmBinaryClassifier.h"

#include "tests/models-classifiers/ClassifiersFixture.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>
#include <opencv2/ml.hpp>

#include <cmath>
#include <random>

namespace {

using ClassifiersTest::LoadText;
using ClassifiersTest::Vector;
using Image::CSvmBinaryClassifier;

// One feature (shift 0, scale 1), one support vector at 0 with coefficient
// 1, gamma 1, bias 0.5.
std::string SmallModel()
{
	return Image::WriteSvmTextModel( { { 4, 0, 1 } }, 1, 0.5, { { 0 } }, { 1 } );
}

TEST( SvmBinaryClassifierTest, TheKernelSumIsComparedWithTheBias )
{
	const auto classifier = LoadText( u"Image.SvmClassifier", SmallModel() );
	const struct {
		double value;
		double decision;
		int classValue;
	} rows[] = {
		{ 0, 0.5, 1 },
		// e^-1 = 0.368 is below the bias.
		{ 1, std::exp( -1.0 ) - 0.5, -1 },
		{ -1, std::exp( -1.0 ) - 0.5, -1 },
	};
	for( const auto& row : rows ) {
		const auto vector = Vector( { { 4, row.value } } );
		EXPECT_DOUBLE_EQ( dynamic_cast<CSvmBinaryClassifier&>( *classifier ).CalculateDecision( vector ), row.decision );
		EXPECT_EQ( classifier->Classify( vector ), row.classValue );
		EXPECT_EQ( classifier->GetProbability( vector ), row.classValue == 1 ? 1.0 : 0.0 );
	}
	// A sum exactly at the bias is -1.
	const auto atBias = LoadText( u"Image.SvmClassifier", Image::WriteSvmTextModel( { { 4, 0, 1 } }, 1, 1, { { 0 } }, { 1 } ) );
	EXPECT_EQ( atBias->Classify( Vector( { { 4, 0 } } ) ), -1 );
}

TEST( SvmBinaryClassifierTest, AnExtraIdIsTracedAndRepeatedOrMissingIdsAreInternalErrors )
{
	const auto classifier = LoadText( u"Image.SvmClassifier", SmallModel() );
	TestSupport::CTraceCollector trace;
	EXPECT_EQ( classifier->Classify( Vector( { { 4, 1 }, { 12, 0 } } ) ), -1 );
	EXPECT_EQ( trace.Text(), "SVM classifier warning: extra feature in feature vector, id = 12\n\n" );
	EXPECT_INTERNAL_ERROR( classifier->Classify( Vector( { { 4, 1 }, { 4, 1 } } ) ) );
	EXPECT_INTERNAL_ERROR( classifier->Classify( Vector( { { 12, 1 } } ) ) );
	EXPECT_INTERNAL_ERROR( ClassifiersTest::CreateClassifier( u"Image.SvmClassifier" )->Classify( Vector( { { 4, 1 } } ) ) );
}

// Features are indexed in file order, whatever their ids.
TEST( SvmBinaryClassifierTest, SupportVectorsFollowTheFileOrderOfTheFeatures )
{
	const std::string text = Image::WriteSvmTextModel( { { 9, 1, 2 }, { 3, -1, 0.5 } }, 0.7, 0.1, { { 0.5, -1 }, { 2, 2 } }, { 1.5, -0.5 } );
	const auto classifier = LoadText( u"Image.SvmClassifier", text );
	Twk::CArray<int> ids;
	classifier->GetFeatureIds( ids );
	EXPECT_EQ( ids, ( Twk::CArray<int>{ 9, 3 } ) );
	// Feature 9 = 2 normalizes to 0.5 and feature 3 = -1.5 to -1: the first
	// support vector exactly.
	const double expected = 1.5 + std::exp( -0.7 * ( 1.5 * 1.5 + 3 * 3 ) ) * -0.5 - 0.1;
	const auto& svm = dynamic_cast<CSvmBinaryClassifier&>( *classifier );
	EXPECT_DOUBLE_EQ( svm.CalculateDecision( Vector( { { 3, -1.5 }, { 9, 2 } } ) ), expected );

	// The record reads back to the same model and the same bytes.
	const TestSupport::CBytes record = TestSupport::StoreRecord( *classifier );
	const auto read = ClassifiersTest::CreateClassifier( u"Image.SvmClassifier" );
	EXPECT_EQ( TestSupport::LoadRecord( *read, record ), 0 );
	EXPECT_EQ( TestSupport::StoreRecord( *read ), record );
	EXPECT_DOUBLE_EQ( dynamic_cast<CSvmBinaryClassifier&>( *read ).CalculateDecision( Vector( { { 3, -1.5 }, { 9, 2 } } ) ), expected );
}

// OpenCV decides sum(alpha K) - rho > 0 for its first (smaller) label, -1
// here; our model with the coefficients -alpha and the bias -rho decides the
// same sign for +1.
TEST( SvmBinaryClassifierTest, AnOpenCvSvmWrittenInTheTextFormatClassifiesAsOpenCv )
{
	const Twk::CArray<Image::CFeatureNormalization> features{ { 3, 10, 4 }, { 8, -2, 0.5 } };
	std::mt19937 random( 20240611 );
	std::normal_distribution<double> raw0( 10, 5 );
	std::normal_distribution<double> raw1( -2, 0.6 );
	auto normalized = [&features]( double a, double b ) {
		return std::pair<double, double>( ( a - features[0].Shift ) / features[0].Scale, ( b - features[1].Shift ) / features[1].Scale );
	};
	// Inside a ring of normalized radius 1 is +1.
	const int trainCount = 400;
	cv::Mat samples( trainCount, 2, CV_32F );
	cv::Mat labels( trainCount, 1, CV_32S );
	for( int i = 0; i < trainCount; i++ ) {
		const auto [x, y] = normalized( raw0( random ), raw1( random ) );
		samples.at<float>( i, 0 ) = static_cast<float>( x );
		samples.at<float>( i, 1 ) = static_cast<float>( y );
		labels.at<int>( i ) = x * x + y * y < 1 ? 1 : -1;
	}
	cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::create();
	svm->setType( cv::ml::SVM::C_SVC );
	svm->setKernel( cv::ml::SVM::RBF );
	svm->setGamma( 0.8 );
	svm->setC( 10 );
	ASSERT_TRUE( svm->train( samples, cv::ml::ROW_SAMPLE, labels ) );

	const cv::Mat supportVectors = svm->getSupportVectors();
	cv::Mat alpha;
	cv::Mat indexes;
	const double rho = svm->getDecisionFunction( 0, alpha, indexes );
	ASSERT_GT( indexes.total(), 3u );
	Twk::CArray<Twk::CArray<double>> vectors;
	Twk::CArray<double> coefficients;
	for( int k = 0; k < static_cast<int>( indexes.total() ); k++ ) {
		const int row = indexes.at<int>( k );
		vectors.push_back( { supportVectors.at<float>( row, 0 ), supportVectors.at<float>( row, 1 ) } );
		coefficients.push_back( -alpha.at<double>( k ) );
	}
	const auto classifier = LoadText( u"Image.SvmClassifier", Image::WriteSvmTextModel( features, svm->getGamma(), -rho, vectors, coefficients ) );

	int compared = 0;
	int plus = 0;
	for( int i = 0; i < 2000; i++ ) {
		const double a = raw0( random );
		const double b = raw1( random );
		const auto [x, y] = normalized( a, b );
		const cv::Mat point = ( cv::Mat_<float>( 1, 2 ) << static_cast<float>( x ), static_cast<float>( y ) );
		// Points on the boundary within OpenCV's float rounding are left out.
		if( std::abs( svm->predict( point, cv::noArray(), cv::ml::StatModel::RAW_OUTPUT ) ) < 1e-4 ) {
			continue;
		}
		const int expected = static_cast<int>( svm->predict( point ) );
		EXPECT_EQ( classifier->Classify( Vector( { { 8, b }, { 3, a } } ) ), expected ) << a << ", " << b;
		compared++;
		plus += expected == 1 ? 1 : 0;
	}
	EXPECT_GT( compared, 1900 );
	EXPECT_GT( plus, 200 );
	EXPECT_LT( plus, compared - 200 );
}

} // namespace
