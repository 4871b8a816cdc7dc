// The lines finder: scoring by fixed-answer line classifiers and the order
// it gives, the feature vector, the suppression of near repeats of lines and
// quadrangles, and the transposition of lines.
#include "image/fastcrop/LinesFinder.h"
#include "image/fastcrop/NMS.h"

#include "platform/ml/ClassicModels.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;

// Exercises the line search from its parts up to the whole: classifier scoring and ranking, the
// feature vector, the thinning of near repeats, transposition, then a full run on a synthetic edge
// image. The hand-made lines take their geometry from their Hough cell, so expected positions and
// distances can be worked out on paper. Classifiers are either linear in one chosen feature or
// give a fixed answer, which makes scores predictable. The similarity distance of 4 set here is
// also the bound the full run is checked against.
CLineFinderSettings Settings( Twk::CPtr<Orlix::IModel> classifier, int radius = 0 )
{
	CLineFinderSettings settings;
	settings.MaximaPerSide = 10;
	settings.PatchRadius = radius;
	settings.SideFraction = 0.5;
	settings.LineClassifier = classifier;
	settings.SimilarLineDistance = 4;
	return settings;
}

// Lines at the cells, each with a one-value patch and MiddleX its column.
Twk::CArray<CLineHypothesis> Lines( std::initializer_list<std::pair<int, int>> cells )
{
	Twk::CArray<CLineHypothesis> lines;
	for( const auto& [column, row] : cells ) {
		CLineHypothesis line;
		// The line -16x + (row - 15)y + 16(column - 8) = 0 meets y = 0 at x = column - 8 and y =
		// 16 at x = column - 8 + row - 15. Row 15 is therefore vertical, and cell (8, 14) runs
		// from x = 0 at the top to x = -1 at the bottom.
		line.Line = Drennix::Geometry::CLine( -16, row - 15, int64_t{ column - 8 } * 16 );
		line.HoughPoint = Twk::CPoint( column, row );
		line.HoughPatch = { 0.5f };
		line.MiddleX = static_cast<float>( column );
		lines.push_back( std::move( line ) );
	}
	return lines;
}

TEST( LinesFinderTest, ScoresAreTheClassOneProbabilityInDecreasingOrder )
{
	// MiddleX is feature 1 of a radius-0 patch: a positive weight ranks the
	// larger columns first.
	Twk::CArray<CLineHypothesis> lines = Lines( { { 3, 15 }, { 9, 15 }, { 5, 15 } } );
	// The six features are one patch value and five line values. Weight 0.5 on MiddleX and free
	// term -2 turn columns 3, 5 and 9 into -0.5, 0.5 and 2.5, or probabilities of about 0.38, 0.62
	// and 0.92, so the input order 3, 9, 5 has to be rearranged.
	ScoreLines( Settings( LinearModel( 6, 1, 0.5, -2 ) ), lines );
	EXPECT_EQ( lines[0].HoughPoint.x, 9 );
	EXPECT_EQ( lines[1].HoughPoint.x, 5 );
	EXPECT_EQ( lines[2].HoughPoint.x, 3 );
	EXPECT_DOUBLE_EQ( lines[0].Score, 1 / ( 1 + std::exp( -( 0.5 * 9 - 2 ) ) ) );
	// Zero weights and a free term: one probability for all.
	ScoreLines( Settings( LinearModel( 6, -1, 0, 0.3 ) ), lines );
	for( const CLineHypothesis& line : lines ) {
		EXPECT_DOUBLE_EQ( line.Score, 1 / ( 1 + std::exp( -0.3 ) ) );
	}
	struct CCase {
		const char* Name;
		bool Succeeds;
		Twk::CArray<double> Probabilities;
		double Expected;
	} cases[] = {
		{ "two classes", true, { 0.4, 0.6 }, 0.6 },
		{ "three classes", true, { 0.2, 0.7, 0.1 }, 0.7 },
		{ "one class", true, { 1.0 }, 0 },
		{ "no number", true, { 0.5, std::numeric_limits<double>::quiet_NaN() }, 0 },
		{ "failed", false, { 0.4, 0.6 }, 0 },
	};
	// The score is the entry at index 1 however many classes there are: 0.7 of { 0.2, 0.7, 0.1 }.
	// Where that entry is absent or not a number, or the classifier reports failure, the score
	// must be exactly 0; a NaN would have no defined place in a sort.
	for( const CCase& c : cases ) {
		Twk::CArray<CLineHypothesis> scored = Lines( { { 3, 15 }, { 9, 15 } } );
		ScoreLines( Settings( Twk::CPtr<Orlix::IModel>( new CFixedModel( c.Succeeds, c.Probabilities ) ) ), scored );
		EXPECT_EQ( scored[0].Score, c.Expected ) << c.Name;
		EXPECT_EQ( scored[1].Score, c.Expected ) << c.Name;
	}
	Twk::CArray<CLineHypothesis> empty;
	ScoreLines( Settings( LinearModel( 6, -1, 0, 0 ) ), empty );
	EXPECT_TRUE( empty.empty() );
	EXPECT_INTERNAL_ERROR( ScoreLines( Settings( nullptr ), lines ) );
}

TEST( LinesFinderTest, FeaturesArePatchThenLineValues )
{
	CLineHypothesis line;
	line.HoughPatch = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f };
	line.MiddleX = 11;
	line.Slant = -2;
	line.HeadShare = 0.25f;
	line.MiddleShare = 0.5f;
	line.TailShare = 0.125f;
	// Radius 1 means a 3 x 3 patch, so the vector has 9 + 5 = 14 values. Building features needs
	// no classifier, hence the null one.
	const Orlix::CFloatVector features = CreateLineFeatures( Settings( nullptr, 1 ), line );
	ASSERT_EQ( features.Size(), 14 );
	const float expected[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 11, -2, 0.25f, 0.5f, 0.125f };
	for( int i = 0; i < 14; i++ ) {
		EXPECT_EQ( features[i], expected[i] );
	}
	// The patch length must match the radius: 9 values fit neither radius 2, which needs 25, nor
	// radius 0, which needs 1.
	EXPECT_INTERNAL_ERROR( CreateLineFeatures( Settings( nullptr, 2 ), line ) );
	EXPECT_INTERNAL_ERROR( CreateLineFeatures( Settings( nullptr, 0 ), line ) );
}

// Top x apart by the column difference, bottom x by that and the row's.
TEST( LinesFinderTest, SimilarLinesAreDroppedAfterTheFirst )
{
	struct CCase {
		double Distance;
		int MaxCount;
		size_t Kept;
	} cases[] = { { 5, 10, 2 }, { 6, 10, 1 }, { 5, 1, 1 }, { 5, 0, 0 }, { 1, 10, 2 } };
	// A line is a repeat only if the top difference, the bottom difference and their sum are all
	// under Distance. Here these are 2, 3 and 5, so 6 drops the second line while 5 and 1 keep
	// both. MaxCount caps the result as well, down to nothing at 0.
	for( const CCase& c : cases ) {
		// Tops 2 apart, bottoms 3 apart: |2| < 5 and |3| < 5 but |5| < 5 fails.
		Twk::CArray<CLineHypothesis> lines = Lines( { { 10, 15 }, { 8, 14 } } );
		SuppressSimilarLines( c.Distance, lines, c.MaxCount );
		ASSERT_EQ( lines.size(), c.Kept ) << c.Distance << ", " << c.MaxCount;
		if( c.Kept > 0 ) {
			// The earlier line survives, so a caller that wants the best one kept has to sort by
			// score first.
			EXPECT_EQ( lines[0].HoughPoint.x, 10 );
		}
	}
	Twk::CArray<CLineHypothesis> empty;
	SuppressSimilarLines( 5, empty, 3 );
	EXPECT_TRUE( empty.empty() );
	Twk::CArray<CLineHypothesis> lines = Lines( { { 10, 15 } } );
	EXPECT_INTERNAL_ERROR( SuppressSimilarLines( 5, lines, -1 ) );
}

TEST( LinesFinderTest, TransposingTwiceGivesTheLinesBack )
{
	Twk::CArray<CLineHypothesis> lines = Lines( { { 10, 15 }, { 8, 3 } } );
	TransposeLines( lines );
	// A and B change places: ( -16, 0 ) becomes ( 0, -16 ), and ( -16, -12 ) becomes ( -12, -16 ).
	// The Hough point stays as it was, so after one transposition it no longer matches the line's
	// coefficients.
	EXPECT_EQ( lines[0].Line.A(), 0 );
	EXPECT_EQ( lines[0].Line.B(), -16 );
	EXPECT_EQ( lines[1].Line.A(), -12 );
	EXPECT_EQ( lines[1].Line.C(), 0 );
	EXPECT_EQ( lines[1].HoughPoint, Twk::CPoint( 8, 3 ) );
	TransposeLines( lines );
	EXPECT_EQ( lines[1].Line.A(), -16 );
	EXPECT_EQ( lines[1].Line.B(), -12 );
	Twk::CArray<CLineHypothesis> empty;
	TransposeLines( empty );
	EXPECT_TRUE( empty.empty() );
	Twk::CArray<CLineHypothesis> fresh( 1 );
	// A hypothesis whose line was never set is refused, not transposed.
	EXPECT_INTERNAL_ERROR( TransposeLines( fresh ) );
}

TEST( LinesFinderTest, FindLinesScoresRanksAndThinsBothSides )
{
	cv::Mat edges( 32, 32, CV_8UC1, cv::Scalar( 0 ) );
	// Vertical lines on columns 4 and 5 are near repeats: they differ by 1 at each end and by 2 in
	// the sum, all under 4.
	for( const int x : { 4, 5, 12, 20, 27 } ) {
		edges.col( x ).setTo( 150 );
	}
	// The score is the logistic function of MiddleX - 10, so a scored line is above 0, whereas a
	// failed classification would leave 0.
	const CLineFinderSettings settings = Settings( LinearModel( 6, 1, 1, -10 ) );
	Twk::CArray<CLineHypothesis> left;
	Twk::CArray<CLineHypothesis> right;
	FindLines( settings, Wrapper( edges ).Ptr(), left, right );
	ASSERT_FALSE( left.empty() );
	ASSERT_FALSE( right.empty() );
	for( const Twk::CArray<CLineHypothesis>* lines : { &left, &right } ) {
		for( size_t i = 0; i < lines->size(); i++ ) {
			EXPECT_GT( ( *lines )[i].Score, 0 );
			if( i > 0 ) {
				EXPECT_LE( ( *lines )[i].Score, ( *lines )[i - 1].Score );
			}
			for( size_t j = 0; j < i; j++ ) {
				// The differences in x at the top and bottom ends, taken from the Hough cells. The
				// 4 below repeats SimilarLineDistance from Settings, so the two must change
				// together.
				const int d0 = ( *lines )[j].HoughPoint.x - ( *lines )[i].HoughPoint.x;
				const int d1 = d0 + ( *lines )[j].HoughPoint.y - ( *lines )[i].HoughPoint.y;
				EXPECT_FALSE( std::abs( d0 ) < 4 && std::abs( d1 ) < 4 && std::abs( d0 + d1 ) < 4 );
			}
		}
	}
	// The output arrays must come in empty: the same call succeeded above, before they held lines.
	EXPECT_INTERNAL_ERROR( FindLines( settings, Wrapper( edges ).Ptr(), left, right ) );
	Twk::CArray<CLineHypothesis> first;
	Twk::CArray<CLineHypothesis> second;
	// Fresh arrays leave the null classifier as the only reason for the refusal.
	EXPECT_INTERNAL_ERROR( FindLines( Settings( nullptr ), Wrapper( edges ).Ptr(), first, second ) );
	const CLinesFinder finder( settings );
	finder.FindLines( Wrapper( edges ).Ptr(), first, second );
	EXPECT_EQ( first.size(), left.size() );
}

// The quadrangle suppression runs directly on arrays of this type; Id tells which candidates
// survived.
struct CCandidate {
	std::array<Twk::CPoint, 4> Quadrangle;
	int Id = 0;
};

CCandidate Square( int x, int y, int id )
{
	// Vertices run top left, top right, bottom right, bottom left, so two squares differ by the
	// same offset at all four.
	return CCandidate{ { Twk::CPoint( x, y ), Twk::CPoint( x + 10, y ), Twk::CPoint( x + 10, y + 10 ), Twk::CPoint( x, y + 10 ) }, id };
}

TEST( LinesFinderTest, SimilarQuadranglesAreDroppedAfterTheFirst )
{
	Twk::CArray<CCandidate> candidates = { Square( 0, 0, 1 ), Square( 3, 4, 2 ), Square( 30, 0, 3 ), Square( 31, 0, 4 ), Square( 60, 0, 5 ) };
	// Every vertex exactly 5 away (3, 4): similar at 5, not at 4.9.
	Twk::CArray<CCandidate> kept = candidates;
	// The bound is inclusive, unlike the strict one for lines. Square 2 falls to 1 at distance 5
	// and square 4 to 3 at distance 1.
	SuppressSimilarQuadrangles( 5, kept, 10 );
	ASSERT_EQ( kept.size(), 3u );
	EXPECT_EQ( kept[0].Id, 1 );
	EXPECT_EQ( kept[1].Id, 3 );
	EXPECT_EQ( kept[2].Id, 5 );
	kept = candidates;
	SuppressSimilarQuadrangles( 4.9, kept, 10 );
	EXPECT_EQ( kept.size(), 4u );
	kept = candidates;
	// The cap counts survivors: square 2 is dropped without using up a place, so the second one
	// kept is 3.
	SuppressSimilarQuadrangles( 5, kept, 2 );
	ASSERT_EQ( kept.size(), 2u );
	EXPECT_EQ( kept[1].Id, 3 );
	Twk::CArray<CCandidate> empty;
	SuppressSimilarQuadrangles( 5, empty, 2 );
	EXPECT_TRUE( empty.empty() );
	EXPECT_INTERNAL_ERROR( SuppressSimilarQuadrangles( 5, kept, -1 ) );
}

} // namespace
