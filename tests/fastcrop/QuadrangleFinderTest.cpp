// The quadrangle finder: the two feature vectors, classification with its
// order and threshold cut, the answers that score 0, the eight steps on
// hand-made side lines (empty lists, counts, both suppressions, the order
// by the second level, the corner too sharp for a patch), photo scenes
// whose true sides are among the lines, and the refusals.
#include "image/fastcrop/LineHypothesesFinder.h"
#include "image/fastcrop/LinesFinder.h"
#include "image/fastcrop/QuadrangleFinder.h"

#include "tests/fastcrop/QuadrangleFixtures.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Twk::CPoint;

const int N = 128;

// A dark table (200) with a white document (0) over [10, 90) x [20, 70) as
// the working image; the edge image is only measured.
CPreprocessedImage Images()
{
	cv::Mat working( N, N, CV_8UC1, cv::Scalar( 200 ) );
	working( cv::Rect( 10, 20, 80, 50 ) ).setTo( 0 );
	CPreprocessedImage images;
	images.WorkingImage = Wrapper( working );
	images.EdgeImage = Wrapper( cv::Mat::zeros( N, N, CV_8UC1 ) );
	return images;
}

// The document's side lines, one a side, and extra left lines at the columns.
CSideLines DocumentLines( std::initializer_list<std::pair<int, double>> extraLeft = {} )
{
	CSideLines lines;
	lines.Left().push_back( VerticalLine( 10, 10, N, 0.9 ) );
	for( const auto& [x, score] : extraLeft ) {
		lines.Left().push_back( VerticalLine( x, x, N, score ) );
	}
	lines.Top().push_back( HorizontalLine( 20, 20, N, 0.9 ) );
	lines.Right().push_back( VerticalLine( 90, 90, N, 0.9 ) );
	lines.Bottom().push_back( HorizontalLine( 70, 70, N, 0.9 ) );
	return lines;
}

Twk::CArray<CQuadrangleHypothesis> Find( const CQuadrangleFinderSettings& settings, const CSideLines& lines,
	const CPreprocessedImage& images = Images() )
{
	Twk::CArray<CQuadrangleHypothesis> candidates;
	CQuadrangleFinder( settings ).FindQuadrangles( images, lines.Lists[0], lines.Lists[1], lines.Lists[2], lines.Lists[3], candidates );
	return candidates;
}

// Every element of both vectors from a candidate of distinct values.
TEST( QuadrangleFinderTest, FeatureVectorsHoldTheirFields )
{
	CQuadrangleHypothesis c;
	for( int i = 0; i < 4; i++ ) {
		c.LineScores[i] = 0.1 + i;
		c.TrailingEdgeBalance[i] = 0.2f + i;
		c.SideEdgeBalance[i] = 0.3f + i;
		c.CornerScores[i] = 0.4f + i;
		c.CornerAngles[i] = 0.5 + i;
		c.SideLengths[i] = 0.6 + i;
	}
	c.Area = 10;
	c.AspectRatio = 11;
	c.MidlineAngle13 = 12;
	c.OppositeSidesRatio13 = 13;
	c.MidlineAngle02 = 14;
	c.OppositeSidesRatio02 = 15;
	const Orlix::CFloatVector first = CreateFirstLevelFeatures( c );
	ASSERT_EQ( first.Size(), 16 );
	for( int i = 0; i < 4; i++ ) {
		EXPECT_EQ( first[4 * i], static_cast<float>( 0.1 + i ) );
		EXPECT_EQ( first[4 * i + 1], 0.2f + i );
		EXPECT_EQ( first[4 * i + 2], 0.3f + i );
		EXPECT_EQ( first[4 * i + 3], 0.2f + i );
	}
	const Orlix::CFloatVector second = CreateSecondLevelFeatures( c );
	ASSERT_EQ( second.Size(), 34 );
	for( int i = 0; i < 4; i++ ) {
		EXPECT_EQ( second[5 * i], static_cast<float>( 0.1 + i ) );
		EXPECT_EQ( second[5 * i + 1], 0.2f + i );
		EXPECT_EQ( second[5 * i + 2], 0.3f + i );
		EXPECT_EQ( second[5 * i + 3], 0.2f + i );
		EXPECT_EQ( second[5 * i + 4], 0.4f + i );
		EXPECT_EQ( second[20 + 2 * i], static_cast<float>( 0.5 + i ) );
		EXPECT_EQ( second[21 + 2 * i], static_cast<float>( 0.6 + i ) );
	}
	for( int k = 28; k < 34; k++ ) {
		EXPECT_EQ( second[k], static_cast<float>( k - 18 ) ) << k;
	}
}

struct CLevel {
	const char* Name;
	void ( *Classify )( const CQuadrangleFinderSettings&, Twk::CArray<CQuadrangleHypothesis>& );
	double CQuadrangleHypothesis::*Score;
	Twk::CPtr<Orlix::IModel> CQuadrangleFinderSettings::*Classifier;
	double CQuadrangleFinderSettings::*Threshold;
	int Features;
	// The feature of LineScores[0].
	int LineScore;
};

const CLevel Levels[] = {
	{ "first", ClassifyFirstLevel, &CQuadrangleHypothesis::FirstLevelScore, &CQuadrangleFinderSettings::FirstLevelClassifier,
		&CQuadrangleFinderSettings::FirstLevelThreshold, 16, 0 },
	{ "second", ClassifySecondLevel, &CQuadrangleHypothesis::SecondLevelScore, &CQuadrangleFinderSettings::SecondLevelClassifier,
		&CQuadrangleFinderSettings::SecondLevelThreshold, 34, 0 },
};

Twk::CArray<CQuadrangleHypothesis> ByLineScore( std::initializer_list<double> scores )
{
	Twk::CArray<CQuadrangleHypothesis> candidates;
	for( const double score : scores ) {
		CQuadrangleHypothesis& c = candidates.emplace_back();
		c.LineScores[0] = score;
	}
	return candidates;
}

// Both levels: the class-1 probability, largest first; a score equal to the
// threshold stays and one just below it goes.
TEST( QuadrangleFinderTest, ClassificationSortsAndCutsAtTheThreshold )
{
	for( const CLevel& level : Levels ) {
		SCOPED_TRACE( level.Name );
		CQuadrangleFinderSettings settings;
		settings.*level.Classifier = LinearModel( level.Features, level.LineScore, 4, -2 );
		// The probability of the candidate of line score 0.5, by itself.
		Twk::CArray<CQuadrangleHypothesis> probe = ByLineScore( { 0.5 } );
		level.Classify( settings, probe );
		const double atHalf = probe[0].*level.Score;
		EXPECT_NEAR( atHalf, 0.5, 1e-6 );
		for( const auto& [threshold, kept] : { std::pair{ atHalf, 3u }, std::pair{ std::nextafter( atHalf, 1.0 ), 2u }, std::pair{ 0.0, 5u },
				 std::pair{ 1.0, 0u } } ) {
			settings.*level.Threshold = threshold;
			Twk::CArray<CQuadrangleHypothesis> candidates = ByLineScore( { 0.2, 0.9, 0.5, 0.1, 0.7 } );
			level.Classify( settings, candidates );
			ASSERT_EQ( candidates.size(), kept ) << threshold;
			const double expected[] = { 0.9, 0.7, 0.5, 0.2, 0.1 };
			for( size_t i = 0; i < candidates.size(); i++ ) {
				EXPECT_EQ( candidates[i].LineScores[0], expected[i] );
				EXPECT_GE( candidates[i].*level.Score, threshold );
			}
		}
	}
}

// A failed answer, fewer than two probabilities or a NaN score 0; without a
// classifier candidates are the internal error, no candidates are none.
TEST( QuadrangleFinderTest, AnswersWithoutAProbabilityScoreZero )
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const struct {
		const char* Name;
		bool Succeeds;
		Twk::CArray<double> Probabilities;
		double Score;
	} cases[] = {
		{ "answer", true, { 0.25, 0.75 }, 0.75 },
		{ "failure", false, { 0.25, 0.75 }, 0 },
		{ "one class", true, { 1.0 }, 0 },
		{ "no class", true, {}, 0 },
		{ "NaN", true, { nan, nan }, 0 },
	};
	for( const CLevel& level : Levels ) {
		for( const auto& c : cases ) {
			SCOPED_TRACE( ::testing::Message() << level.Name << " " << c.Name );
			CQuadrangleFinderSettings settings;
			settings.*level.Classifier = Twk::CPtr<Orlix::IModel>( new CFixedModel( c.Succeeds, c.Probabilities ) );
			Twk::CArray<CQuadrangleHypothesis> candidates = ByLineScore( { 0.3, 0.6 } );
			level.Classify( settings, candidates );
			ASSERT_EQ( candidates.size(), 2u );
			EXPECT_EQ( candidates[0].*level.Score, c.Score );
		}
		CQuadrangleFinderSettings empty;
		Twk::CArray<CQuadrangleHypothesis> none;
		level.Classify( empty, none );
		Twk::CArray<CQuadrangleHypothesis> candidates = ByLineScore( { 0.3 } );
		EXPECT_INTERNAL_ERROR( level.Classify( empty, candidates ) );
	}
}

// The document's own lines give the document, every feature filled, every
// corner scored by the network (all zero: 0.5).
TEST( QuadrangleFinderTest, TheDocumentsLinesGiveTheDocument )
{
	const CSideLines lines = DocumentLines();
	const Twk::CArray<CQuadrangleHypothesis> candidates = Find( OpenSettings(), lines );
	ASSERT_EQ( candidates.size(), 1u );
	const CQuadrangleHypothesis& c = candidates[0];
	EXPECT_EQ( c.Lines[0], &lines.Lists[0][0] );
	EXPECT_EQ( c.Quadrangle[2], CPoint( 90, 70 ) );
	EXPECT_EQ( c.Area, 4000 );
	EXPECT_EQ( c.LineScores[3], 0.9 );
	EXPECT_DOUBLE_EQ( c.FirstLevelScore, 0.5 );
	EXPECT_DOUBLE_EQ( c.SecondLevelScore, 0.5 );
	for( int i = 0; i < 4; i++ ) {
		ASSERT_NE( c.CornerPatches[i], nullptr );
		EXPECT_EQ( c.CornerScores[i], 0.5f );
	}
}

// Nothing to combine: an empty list, or a count below 1.
TEST( QuadrangleFinderTest, NoCombinationGivesNoCandidate )
{
	for( size_t empty = 0; empty < 4; empty++ ) {
		CSideLines lines = DocumentLines();
		lines.Lists[empty].clear();
		EXPECT_TRUE( Find( OpenSettings(), lines ).empty() ) << empty;
	}
	for( const int count : { 0, -1, std::numeric_limits<int>::min() } ) {
		CQuadrangleFinderSettings settings = OpenSettings();
		settings.MaxQuadrangles = count;
		EXPECT_TRUE( Find( settings, DocumentLines() ).empty() ) << count;
	}
}

// Left lines 20 pixels apart: the first suppression keeps its count of
// candidates however far apart they lie.
TEST( QuadrangleFinderTest, TheFirstSuppressionKeepsAtMostItsCount )
{
	const CSideLines lines = DocumentLines( { { 30, 0.8 }, { 50, 0.7 }, { 0, 0.6 } } );
	for( const auto& [count, kept] : { std::pair{ 2, 2u }, std::pair{ 3, 3u }, std::pair{ 10, 4u }, std::pair{ 0, 0u } } ) {
		CQuadrangleFinderSettings settings = OpenSettings();
		settings.FirstSuppressionDistance = 5;
		settings.FirstSuppressionCount = count;
		settings.FirstLevelClassifier = LinearModel( 16, 0, 4, -2 );
		EXPECT_EQ( Find( settings, lines ).size(), kept ) << count;
	}
	CQuadrangleFinderSettings settings = OpenSettings();
	settings.FirstSuppressionCount = -1;
	EXPECT_INTERNAL_ERROR( Find( settings, lines ) );
}

// Left lines at 10 and 12: the first level prefers the line of 0.9, the
// second the shorter top side of the other. Within the second distance
// they end as the second level's choice; apart, in its order.
TEST( QuadrangleFinderTest, TheSecondLevelDecidesTheOrder )
{
	const CSideLines lines = DocumentLines( { { 12, 0.8 } } );
	CQuadrangleFinderSettings settings = OpenSettings();
	settings.FirstLevelClassifier = LinearModel( 16, 0, 4, -2 );
	settings.SecondLevelClassifier = LinearModel( 34, 21, -0.5, 39.5 );
	for( const auto& [distance, count] : { std::pair{ 0.0, 2u }, std::pair{ 1.9, 2u }, std::pair{ 2.0, 1u }, std::pair{ 5.0, 1u } } ) {
		settings.SecondSuppressionDistance = distance;
		const Twk::CArray<CQuadrangleHypothesis> candidates = Find( settings, lines );
		ASSERT_EQ( candidates.size(), count ) << distance;
		EXPECT_EQ( candidates[0].Quadrangle[0], CPoint( 12, 20 ) );
		EXPECT_EQ( candidates[0].SideLengths[0], 78 );
		if( count == 2 ) {
			EXPECT_GT( candidates[0].SecondLevelScore, candidates[1].SecondLevelScore );
			EXPECT_LT( candidates[0].FirstLevelScore, candidates[1].FirstLevelScore );
		}
	}
}

// A corner of about 3 degrees under open limits: no patch, score 0 for it,
// and the candidate goes on to the end.
TEST( QuadrangleFinderTest, ACornerTooSharpForAPatchLeavesTheCandidate )
{
	const std::array<CPoint, 4> p{ CPoint( 20, 98 ), CPoint( 100, 100 ), CPoint( 20, 102 ), CPoint( 10, 100 ) };
	const CSideLines lines = QuadrangleLines( p, N );
	CQuadrangleFinderSettings settings = OpenSettings();
	settings.MinSeparationFactor = 0.01;
	const Twk::CArray<CQuadrangleHypothesis> candidates = Find( settings, lines );
	ASSERT_EQ( candidates.size(), 1u );
	const CQuadrangleHypothesis& c = candidates[0];
	for( int i = 0; i < 4; i++ ) {
		EXPECT_EQ( c.Quadrangle[i], p[static_cast<size_t>( i )] );
		EXPECT_EQ( c.CornerPatches[i] == nullptr, i == 1 );
		EXPECT_EQ( c.CornerScores[i], i == 1 ? 0.f : 0.5f );
	}
	// The turning angle at the sharp vertex.
	EXPECT_GT( c.CornerAngles[0], 3.0 );
	EXPECT_DOUBLE_EQ( c.SecondLevelScore, 0.5 );
}

// Broken preconditions and missing classifiers: the internal error, the
// output left empty.
TEST( QuadrangleFinderTest, BadInputMakesNothing )
{
	const CSideLines lines = DocumentLines();
	for( const bool first : { true, false } ) {
		CQuadrangleFinderSettings settings = OpenSettings();
		( first ? settings.FirstLevelClassifier : settings.SecondLevelClassifier ) = nullptr;
		Twk::CArray<CQuadrangleHypothesis> candidates;
		EXPECT_INTERNAL_ERROR(
			CQuadrangleFinder( settings ).FindQuadrangles( Images(), lines.Lists[0], lines.Lists[1], lines.Lists[2], lines.Lists[3], candidates ) );
		EXPECT_TRUE( candidates.empty() );
		// Without candidates nothing is classified.
		CSideLines none = DocumentLines();
		none.Top().clear();
		EXPECT_TRUE( Find( settings, none ).empty() );
	}
	Twk::CArray<CQuadrangleHypothesis> full( 1 );
	EXPECT_INTERNAL_ERROR(
		CQuadrangleFinder( OpenSettings() ).FindQuadrangles( Images(), lines.Lists[0], lines.Lists[1], lines.Lists[2], lines.Lists[3], full ) );
	CPreprocessedImage noWorking = Images();
	noWorking.WorkingImage = nullptr;
	EXPECT_INTERNAL_ERROR( Find( OpenSettings(), lines, noWorking ) );
}

// The ends of a line record: its x at y = 0 and y = n for a left or right
// line, its y at x = 0 and x = n for a top or bottom one.
std::pair<double, double> Ends( const CLineHypothesis& line, bool across, int n )
{
	const double a = line.Line.A();
	const double b = line.Line.B();
	const double c = static_cast<double>( line.Line.C() );
	if( across ) {
		return { -c / b, -( a * n + c ) / b };
	}
	return { -c / a, -( b * n + c ) / a };
}

// Photo scenes: with each true side's nearest line in the lists scored
// highest and classifiers that favour line scores, the best candidate is the
// document after both suppressions.
TEST( QuadrangleFinderTest, PhotoScenesGiveTheirDocuments )
{
	const int log2 = 8;
	const int n = 1 << log2;
	const CPreprocessingSettings preprocessing = Settings( log2, 1, 4, 8, 0, 120 );
	CLineFinderSettings lineSettings;
	lineSettings.MaximaPerSide = 30;
	lineSettings.PatchRadius = 2;
	lineSettings.SideFraction = 0.5;
	CQuadrangleFinderSettings settings;
	settings.MaxQuadrangles = 400;
	settings.MinSeparationFactor = 0.2;
	settings.FirstLevelClassifier = LinearModel( 16, { { 0, 4 }, { 4, 4 }, { 8, 4 }, { 12, 4 } }, -8 );
	settings.FirstLevelThreshold = 0.2;
	settings.FirstSuppressionDistance = 4;
	settings.FirstSuppressionCount = 20;
	settings.PatchInnerExtent = 10;
	settings.PatchOuterExtent = 5;
	settings.SecondLevelClassifier = LinearModel( 34, { { 0, 4 }, { 5, 4 }, { 10, 4 }, { 15, 4 } }, -8 );
	settings.SecondLevelThreshold = 0.2;
	settings.SecondSuppressionDistance = 4;
	int tried = 0;
	int found = 0;
	for( unsigned seed = 1; seed <= 8; seed++ ) {
		const PhotoScenes::TDocument documents[] = { PhotoScenes::TDocument::Page, PhotoScenes::TDocument::Receipt, PhotoScenes::TDocument::IdCard };
		const PhotoScenes::CPhotoScene& scene =
			PhotoScenes::CachedScene( PhotoScenes::CSceneRequest{ documents[seed % 3], PhotoScenes::TCapture::Photo, 1600, 1200, seed } );
		const CPreprocessedImage images = Preprocess( preprocessing, RasterImage( scene.Rgb ).Ptr() );
		std::array<CPoint, 4> truth;
		for( size_t i = 0; i < 4; i++ ) {
			truth[i] = CPoint( static_cast<int>( std::lround( scene.Corners[i].x / images.ScaleX ) ),
				static_cast<int>( std::lround( scene.Corners[i].y / images.ScaleY ) ) );
		}
		CSideLines lines;
		FindLineHypotheses( lineSettings, images.EdgeImage.Ptr(), lines.Left(), lines.Right() );
		FindLineHypotheses( lineSettings, images.TransposedEdgeImage.Ptr(), lines.Top(), lines.Bottom() );
		TransposeLines( lines.Top() );
		TransposeLines( lines.Bottom() );
		// Side line i runs from corner i - 1 to corner i.
		bool held = true;
		for( size_t i = 0; i < 4; i++ ) {
			const bool across = i % 2 == 1;
			const cv::Point2d a( truth[( i + 3 ) % 4].x, truth[( i + 3 ) % 4].y );
			const cv::Point2d b( truth[i].x, truth[i].y );
			const double start = across ? a.y + ( b.y - a.y ) * ( 0 - a.x ) / ( b.x - a.x ) : a.x + ( b.x - a.x ) * ( 0 - a.y ) / ( b.y - a.y );
			const double end = across ? a.y + ( b.y - a.y ) * ( n - a.x ) / ( b.x - a.x ) : a.x + ( b.x - a.x ) * ( n - a.y ) / ( b.y - a.y );
			CLineHypothesis* nearest = nullptr;
			double distance = 4;
			for( CLineHypothesis& line : lines.Lists[i] ) {
				const auto [s, e] = Ends( line, across, n );
				const double d = std::max( std::fabs( s - start ), std::fabs( e - end ) );
				line.Score = 0.4 * line.HoughValue / 255.0;
				if( d < distance ) {
					distance = d;
					nearest = &line;
				}
			}
			if( nearest == nullptr ) {
				held = false;
				continue;
			}
			nearest->Score = 0.95;
		}
		if( !held ) {
			continue;
		}
		for( CSideList& list : lines.Lists ) {
			std::stable_sort( list.begin(), list.end(), []( const CLineHypothesis& x, const CLineHypothesis& y ) { return x.Score > y.Score; } );
		}
		tried++;
		Twk::CArray<CQuadrangleHypothesis> candidates;
		CQuadrangleFinder( settings ).FindQuadrangles( images, lines.Left(), lines.Top(), lines.Right(), lines.Bottom(), candidates );
		ASSERT_FALSE( candidates.empty() ) << seed;
		std::array<CPoint, 4> best;
		for( size_t i = 0; i < 4; i++ ) {
			best[i] = candidates[0].Quadrangle[static_cast<int>( i )];
		}
		const double jaccard = TestSupport::QuadrangleJaccard( best, truth );
		EXPECT_GT( jaccard, 0.95 ) << seed;
		found += jaccard > 0.95 ? 1 : 0;
	}
	std::printf( "documents found: %d of %d scenes with their sides among the lines\n", found, tried );
	EXPECT_GE( tried, 5 );
}

} // namespace
