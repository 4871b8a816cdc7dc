// The fast crop's context analysis: the new record, the default of the
// working image, the history's ring, the per-coordinate median, and the
// answers of a stream of calls while the history fills and once it is full.
#include "image/fastcrop/ContextAnalysis.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Drennix::Geometry::CFPoint;

constexpr int N = 64;

CPreprocessedImage Images()
{
	CPreprocessedImage images;
	images.WorkingImage = Wrapper( cv::Mat::zeros( N, N, CV_8UC1 ) );
	return images;
}

// A found quadrangle: the rectangle (x, y) to (x + 30, y + 20) with one
// corner moved.
CFastCropHypothesis Found( double x, double y, double score = 0.5, int movedCorner = -1, double dx = 0, double dy = 0 )
{
	CFastCropHypothesis hypothesis = CreateDefaultHypothesis( Twk::CRect( 0, 0, 30, 20 ) );
	for( int k = 0; k < 4; k++ ) {
		const CFPoint& p = hypothesis.Quadrangle[k];
		hypothesis.Quadrangle.SetAt( k, CFPoint( p.x + x + ( k == movedCorner ? dx : 0 ), p.y + y + ( k == movedCorner ? dy : 0 ) ) );
	}
	hypothesis.Score = score;
	hypothesis.IsDefault = false;
	hypothesis.IsAspectRatioMismatch = false;
	return hypothesis;
}

void ExpectSame( const CFastCropHypothesis& a, const CFastCropHypothesis& b )
{
	EXPECT_EQ( a.IsDefault, b.IsDefault );
	EXPECT_EQ( a.IsAspectRatioMismatch, b.IsAspectRatioMismatch );
	EXPECT_EQ( a.Score, b.Score );
	ASSERT_EQ( a.Quadrangle.Size(), 4 );
	ASSERT_EQ( b.Quadrangle.Size(), 4 );
	for( int k = 0; k < 4; k++ ) {
		EXPECT_EQ( a.Quadrangle[k], b.Quadrangle[k] ) << "vertex " << k;
	}
}

void ExpectDefault( const CFastCropHypothesis& answer )
{
	ExpectSame( answer, CreateDefaultHypothesis( Twk::CRect( 0, 0, N, N ) ) );
}

CFastCropHypothesis Analyze( const Twk::CArray<CFastCropHypothesis>& hypotheses, CFastCropContext* context )
{
	return AnalyzeContext( hypotheses, Images(), context );
}

TEST( ContextAnalysisTest, RecordsAndDefaults )
{
	const CFastCropHypothesis record;
	EXPECT_TRUE( record.IsDefault );
	EXPECT_TRUE( record.IsAspectRatioMismatch );
	EXPECT_EQ( record.Score, 0.0 );
	ASSERT_EQ( record.Quadrangle.Size(), 4 );
	for( int k = 0; k < 4; k++ ) {
		EXPECT_EQ( record.Quadrangle[k], CFPoint( 0, 0 ) );
	}
	const CFastCropHypothesis rect = CreateDefaultHypothesis( Twk::CRect( 1, 2, 3, 4 ) );
	const std::array<CFPoint, 4> corners = { CFPoint( 1, 2 ), CFPoint( 3, 2 ), CFPoint( 3, 4 ), CFPoint( 1, 4 ) };
	for( int k = 0; k < 4; k++ ) {
		EXPECT_EQ( rect.Quadrangle[k], corners[static_cast<size_t>( k )] );
	}
	EXPECT_TRUE( rect.IsDefault && rect.IsAspectRatioMismatch );

	EXPECT_INTERNAL_ERROR( CFastCropContext( 0 ) );
	CFastCropContext context;
	EXPECT_EQ( context.Capacity, 3 );
	EXPECT_EQ( context.Position, 0 );
	EXPECT_GE( context.History.capacity(), 3u );
	context.Add( Found( 1, 1 ) );
	context.Add( Found( 2, 2 ) );
	EXPECT_INTERNAL_ERROR( context.GetMedianHypothesis() );
}

TEST( ContextAnalysisTest, WithoutContextTheFirstHypothesisOrTheWorkingImageIsAnswered )
{
	ExpectDefault( Analyze( {}, nullptr ) );
	ExpectSame( Analyze( { Found( 3, 4 ), Found( 10, 10 ) }, nullptr ), Found( 3, 4 ) );
}

TEST( ContextAnalysisTest, TheHistoryIsARingOfTheLastThree )
{
	CFastCropContext context;
	for( int i = 1; i <= 4; i++ ) {
		Analyze( { Found( i, i, i / 10.0 ) }, &context );
	}
	ASSERT_EQ( context.History.size(), 3u );
	EXPECT_EQ( context.Position, 0 );
	// R4 took the place of R1.
	ExpectSame( context.History[0], Found( 4, 4, 0.4 ) );
	ExpectSame( context.History[1], Found( 2, 2, 0.2 ) );
	ExpectSame( context.History[2], Found( 3, 3, 0.3 ) );
	context.Reset();
	EXPECT_TRUE( context.History.empty() );
	EXPECT_EQ( context.Position, 0 );
	EXPECT_GE( context.History.capacity(), 3u );
}

TEST( ContextAnalysisTest, TheMedianIsTakenPerCoordinateAndFlag )
{
	CFastCropContext context;
	CFastCropHypothesis a = Found( 0, 10, 0.9, 0, -5, 0 );
	a.IsAspectRatioMismatch = true;
	CFastCropHypothesis b = Found( 5, 0, 0.1 );
	b.IsAspectRatioMismatch = true;
	const CFastCropHypothesis c = Found( 9, 5, 0.5, 2, 0, 7 );
	for( const CFastCropHypothesis& h : { a, b, c } ) {
		context.Add( h );
	}
	const CFastCropHypothesis median = context.GetMedianHypothesis();
	EXPECT_FALSE( median.IsDefault );
	EXPECT_TRUE( median.IsAspectRatioMismatch );
	EXPECT_EQ( median.Score, 0.5 );
	// Corner 0: x of -5, 5, 9 and y of 10, 0, 5; corner 2: y of 30, 20, 32;
	// the median is no single entry.
	EXPECT_EQ( median.Quadrangle[0], CFPoint( 5, 5 ) );
	EXPECT_EQ( median.Quadrangle[1], CFPoint( 35, 5 ) );
	EXPECT_EQ( median.Quadrangle[2], CFPoint( 35, 30 ) );
	EXPECT_EQ( median.Quadrangle[3], CFPoint( 5, 25 ) );
}

// Three calls of real (R) or no (D) candidates: the first two answer the
// default whatever they find, the third a quadrangle only when two of the
// three are real.
TEST( ContextAnalysisTest, TheThirdCallAnswersAQuadrangleOnlyWhenTwoOfThreeAreReal )
{
	struct CCase {
		std::array<bool, 3> Real;
		bool Found;
	};
	const CCase cases[] = { { { true, true, true }, true }, { { false, true, true }, true }, { { true, false, true }, true },
		{ { true, true, false }, true }, { { true, false, false }, false }, { { false, false, true }, false },
		{ { false, false, false }, false } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Real[0] << c.Real[1] << c.Real[2] );
		CFastCropContext context;
		CFastCropHypothesis answer;
		for( size_t i = 0; i < 3; i++ ) {
			const Twk::CArray<CFastCropHypothesis> found =
				c.Real[i] ? Twk::CArray<CFastCropHypothesis>{ Found( 4, 4 ) } : Twk::CArray<CFastCropHypothesis>{};
			answer = Analyze( found, &context );
			if( i < 2 ) {
				ExpectDefault( answer );
			}
		}
		EXPECT_EQ( !answer.IsDefault, c.Found );
		if( c.Found ) {
			// The median of the entries is the quadrangle when two are real.
			EXPECT_EQ( answer.Quadrangle[0], CFPoint( 4, 4 ) );
		}
	}
}

TEST( ContextAnalysisTest, AFullHistoryAnswersTheCandidateNearTheMedianOrTheMedian )
{
	const auto filled = [] {
		Twk::CPtr<CFastCropContext> context( new CFastCropContext );
		for( int i = 0; i < 3; i++ ) {
			Analyze( { Found( 10, 10 ) }, context.Ptr() );
		}
		return context;
	};
	{
		// Moved by (4, 3) at one corner: squared distance 25 still matches.
		const auto context = filled();
		ExpectSame( Analyze( { Found( 10, 10, 0.7, 1, 4, 3 ) }, context.Ptr() ), Found( 10, 10, 0.7, 1, 4, 3 ) );
	}
	{
		// Moved by 6: the median (three of four entries the same).
		const auto context = filled();
		ExpectSame( Analyze( { Found( 10, 10, 0.7, 1, 6, 0 ) }, context.Ptr() ), Found( 10, 10 ) );
	}
	{
		// ...unless a later candidate of the call matches.
		const auto context = filled();
		ExpectSame( Analyze( { Found( 10, 10, 0.7, 1, 6, 0 ), Found( 30, 30 ), Found( 11, 9, 0.2 ) }, context.Ptr() ), Found( 11, 9, 0.2 ) );
	}
}

TEST( ContextAnalysisTest, ADefaultMedianIsAnsweredUnchanged )
{
	CFastCropContext context;
	Analyze( {}, &context );
	Analyze( {}, &context );
	// A real candidate at the default's very corners does not match it.
	CFastCropHypothesis atCorners = CreateDefaultHypothesis( Twk::CRect( 0, 0, N, N ) );
	atCorners.IsDefault = false;
	ExpectDefault( Analyze( { atCorners }, &context ) );
}

} // namespace
