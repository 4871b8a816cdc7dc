// The fast deskew: which detected objects become words, the line angles'
// folding, outliers, means and clusters, the zero snap, and the word lines
// (three words, two, one long word, heights, offsets, gaps, directions, the
// page's last column).
#include "image/skew/FastDeskew.h"

#include "image/toolkit/OrthogonalRegression.h"
#include "tests/skew/DetectedWords.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

namespace {

namespace FastDeskew = Image::FastDeskew;
using Drennix::Geometry::CFPoint;
using FastDeskew::CFastDeskewState;
using FastDeskew::CWordDescriptor;
using FastDeskew::CWordLine;
using SkewTests::CDetectedCollection;
using SkewTests::CDetectedWord;
using Twk::CArray;

constexpr double Radians = std::numbers::pi / 180;

// Words of 100 x 20 in rows of length words, gaps of 10, rows 60 apart, at the angle.
Twk::CPtr<CDetectedCollection> Rows( int rows, int length, double degrees )
{
	const Twk::CPtr<CDetectedCollection> words( new CDetectedCollection );
	// (ux, uy) is the unit vector along a row. Rows are shifted by its normal (-uy, ux), so they
	// stay 60 apart measured across the row at any angle, and the words' layout is the same for
	// each tilt.
	const double ux = std::cos( degrees * Radians );
	const double uy = std::sin( degrees * Radians );
	for( int r = 0; r < rows; r++ ) {
		for( int w = 0; w < length; w++ ) {
			// 110 is the word length of 100 plus the gap of 10.
			const double along = 110.0 * w;
			const double x0 = 200 - uy * 60 * r;
			const double y0 = 200 + ux * 60 * r;
			words->Words.push_back( CDetectedWord::Horizontal( x0 + ux * along, y0 + uy * along, 100, 20, degrees ) );
		}
	}
	return words;
}

Twk::CPtr<Image::IImage> Page( int width = 2480, int height = 3508 )
{
	// cv::Mat::zeros takes rows before columns, so the height goes first although this function
	// takes the width first.
	return TransformTests::RasterImage( cv::Mat::zeros( height, width, CV_8UC1 ) );
}

// The outcome of one call, shared by Find and Combine: the returned flag, the list of angles and
// the main angle, both in degrees.
struct CFound {
	bool Answered;
	CArray<double> Angles;
	double Main;
};

// Runs the whole search on a fresh state, with a blank default page when none is given. A null
// word collection is passed on as it is, so that the refusal of it can be tested.
CFound Find( Image::IDetectedObjectsCollection* words, Image::IImage* page = nullptr )
{
	const Twk::CPtr<Image::IImage> image = page != nullptr ? Twk::CPtr<Image::IImage>( page ) : Page();
	CFastDeskewState state;
	// Main starts at -1, a value the search has to overwrite. That is how a test can tell a
	// written 0 from an untouched output.
	CFound found{ false, {}, -1 };
	found.Answered = FastDeskew::FindSkewByWords( state, image.Ptr(), words, found.Angles, found.Main );
	return found;
}

TEST( FastDeskewTest, FindsTheAngleOfRowsOfWords )
{
	// Positive degrees mean that y grows to the right, since Rows uses uy = sin( degrees ). The
	// answer has to come back with the same sign, hence the angles on both sides of zero.
	for( const double degrees : { -3.0, -0.7, 0.0, 1.25, 4.0 } ) {
		const CFound found = Find( Rows( 8, 6, degrees ).Ptr() );
		ASSERT_TRUE( found.Answered ) << degrees;
		// The size is asserted, not merely expected, because Angles[0] is read below.
		ASSERT_EQ( found.Angles.size(), 1u ) << degrees;
		EXPECT_NEAR( found.Main, degrees, 0.03 ) << degrees;
		EXPECT_EQ( found.Angles[0], found.Main );
	}
	EXPECT_INTERNAL_ERROR( Find( nullptr ) );
	CFastDeskewState state;
	CArray<double> angles;
	double main = 0;
	// The words are usable here, so the null image is the one reason for the refusal.
	EXPECT_INTERNAL_ERROR( FastDeskew::FindSkewByWords( state, nullptr, Rows( 8, 6, 0 ).Ptr(), angles, main ) );
}

TEST( FastDeskewTest, WhichObjectsBecomeWords )
{
	// One word and five good ones: the outcome hangs on the first.
	const auto withFirst = []( const Twk::CPtr<CDetectedWord>& first ) {
		const Twk::CPtr<CDetectedCollection> words( new CDetectedCollection );
		words->Words.push_back( first );
		for( int i = 1; i < 6; i++ ) {
			// The five others are 400 long and 20 high, a ratio of 20, so they stay far from the
			// length limit that the cases below probe.
			words->Words.push_back( CDetectedWord::Horizontal( 200, 200 + 60 * i, 400, 20 ) );
		}
		return words;
	};
	// Builds a new good word for each call and lets the case spoil it, so a change made for one
	// case can't leak into another.
	const auto word = []( auto change ) {
		Twk::CPtr<CDetectedWord> w = CDetectedWord::Horizontal( 200, 200, 400, 20 );
		change( *w );
		return w;
	};
	// Words is the expected number of descriptors: 6 when the first word is accepted, 5 when it is
	// dropped. The pairs sit on either side of a limit: a score of 0.7 passes and 0.69 fails; 30 /
	// 20 = 1.5 passes and 28 / 20 = 1.4 fails.
	const struct {
		const char* Name;
		Twk::CPtr<CDetectedWord> First;
		size_t Words;
	} cases[] = {
		{ "a good word", word( []( CDetectedWord& ) {} ), 6 },
		{ "score 0.7", word( []( CDetectedWord& w ) { w.Score = 0.7; } ), 6 },
		{ "score 0.69", word( []( CDetectedWord& w ) { w.Score = 0.69; } ), 5 },
		{ "length 1.5 times the height", CDetectedWord::Horizontal( 200, 200, 30, 20 ), 6 },
		{ "length 1.4 times the height", CDetectedWord::Horizontal( 200, 200, 28, 20 ), 5 },
		{ "a repeated vertex", word( []( CDetectedWord& w ) { w.Corners[1] = w.Corners[0]; } ), 5 },
		{ "three vertices", word( []( CDetectedWord& w ) { w.Corners.pop_back(); } ), 5 },
		{ "five vertices", word( []( CDetectedWord& w ) { w.Corners.push_back( CFPoint( 150, 200 ) ); } ), 5 },
		{ "not convex", word( []( CDetectedWord& w ) { std::swap( w.Corners[1], w.Corners[2] ); } ), 5 },
		{ "a direction segment of one point",
			word( []( CDetectedWord& w ) { w.Corners = { CFPoint( 200, 190 ), CFPoint( 200.2, 190 ), CFPoint( 200.2, 210 ), CFPoint( 200, 210 ) }; } ), 5 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<CDetectedCollection> words = withFirst( c.First );
		CFastDeskewState state;
		// CollectWordDescriptors gets no image, so the page size has to be in the state before the
		// call.
		state.Width = 2480;
		state.Height = 3508;
		CArray<CWordDescriptor> descriptors;
		FastDeskew::CollectWordDescriptors( state, descriptors, words.Ptr() );
		EXPECT_EQ( descriptors.size(), c.Words );
	}
	// Five usable words are too few; objects of other kinds are skipped.
	const Twk::CPtr<CDetectedCollection> five = withFirst( word( []( CDetectedWord& w ) { w.Score = 0.5; } ) );
	// The block brings the collection to seven objects, yet the count of usable words stays at
	// five: the first word's score of 0.5 rules it out.
	five->Blocks.push_back( Twk::CPtr<SkewTests::CDetectedBlock>( new SkewTests::CDetectedBlock( Twk::CRect( 10, 10, 500, 500 ) ) ) );
	const CFound found = Find( five.Ptr() );
	EXPECT_FALSE( found.Answered );
	EXPECT_TRUE( found.Angles.empty() );
	// Without an answer the main angle is still written: 0 replaces the -1 that Find put there.
	EXPECT_EQ( found.Main, 0.0 );
}

TEST( FastDeskewTest, DescriptorsStateAndReadingOrder )
{
	const Twk::CPtr<CDetectedCollection> words( new CDetectedCollection );
	// Given right to left and bottom to top; one vertical word of three.
	words->Words.push_back( CDetectedWord::Horizontal( 600, 300, 200, 20 ) );
	// The first two arguments are the left end of the word's middle line, so this word runs from x
	// = 100 to 200 and is centred at (150, 300).
	words->Words.push_back( CDetectedWord::Horizontal( 100, 300, 100, 30 ) );
	// The corners of a vertical word start at the top right and go down the right side first. This
	// one spans x from 430 to 470 and y from 10 to 310: 300 long and 40 thick.
	words->Words.push_back( Twk::CPtr<CDetectedWord>(
		new CDetectedWord( { CFPoint( 470, 10 ), CFPoint( 470, 310 ), CFPoint( 430, 310 ), CFPoint( 430, 10 ) }, true ) ) );
	// Reversed segment points are ordered along the writing direction.
	words->Words[0]->ReversedSegments = true;
	CFastDeskewState state;
	state.Width = 1000;
	state.Height = 800;
	CArray<CWordDescriptor> descriptors;
	FastDeskew::CollectWordDescriptors( state, descriptors, words.Ptr() );
	ASSERT_EQ( descriptors.size(), 3u );
	// One vertical word in three is no majority, so the page counts as horizontal and is read row
	// by row.
	EXPECT_FALSE( state.Vertical );
	// Extents: length along x for horizontal words, along y for the vertical one.
	EXPECT_DOUBLE_EQ( state.MeanXExtent, ( 200 + 100 + 40 ) / 3.0 );
	// Here the vertical word adds its length, 300, while to the mean along x it adds its
	// thickness, 40.
	EXPECT_DOUBLE_EQ( state.MeanYExtent, ( 20 + 30 + 300 ) / 3.0 );
	// Row by row: the vertical word's centre (450, 160) first.
	EXPECT_EQ( descriptors[0].Index, 2 );
	// Words 1 and 0 share the row y = 300, so x decides: 150 comes before 700. Index keeps a
	// word's position in the collection, whatever place the sorting gives it.
	EXPECT_EQ( descriptors[1].Index, 1 );
	EXPECT_EQ( descriptors[2].Index, 0 );
	// This is the first word of the collection, which reading order puts last.
	const CWordDescriptor& first = descriptors[2];
	EXPECT_EQ( first.Center, Twk::CPoint( 700, 300 ) );
	// The segment runs from 600 to 800 although the word hands out its points reversed.
	EXPECT_EQ( first.Main.First.x, 600 );
	EXPECT_EQ( first.Main.Second.x, 800 );
	EXPECT_EQ( first.Height, 20 );
	EXPECT_EQ( first.Length, 200 );
	EXPECT_EQ( first.PageWidth, 1000 );
	// Collecting leaves Distance at -1.
	EXPECT_EQ( first.Distance, -1.0 );
	// Vertical words are ordered with the smaller y first.
	EXPECT_LT( descriptors[0].Main.First.y, descriptors[0].Main.Second.y );
	EXPECT_EQ( descriptors[0].XExtent, 40 );
	EXPECT_EQ( descriptors[0].YExtent, 300 );
	// A majority of vertical words reads column by column.
	words->Words[0]->Vertical = true;
	// Two of three words are now vertical. The centres lie at x = 150, 450 and 700, so reading by
	// columns puts word 1 in front.
	FastDeskew::CollectWordDescriptors( state, descriptors, words.Ptr() );
	EXPECT_TRUE( state.Vertical );
	EXPECT_EQ( descriptors[0].Index, 1 );
	// The default descriptor.
	const CWordDescriptor none;
	EXPECT_EQ( none.Length, -1.0 );
	EXPECT_EQ( none.PageWidth, -1 );
	EXPECT_EQ( none.Index, 0 );
}

TEST( FastDeskewTest, StatisticsAndOutliers )
{
	FastDeskew::CAngleStatistics statistics;
	// The last two arguments are a half-open range of positions: 1 to 3 takes the values 2 and 3.
	// Their mean is 2.5, and the variance divides by the count: ( 0.25 + 0.25 ) / 2 = 0.25.
	FastDeskew::CalculateStatistics( statistics, { 1, 2, 3, 4 }, 1, 3 );
	EXPECT_DOUBLE_EQ( statistics.Mean, 2.5 );
	EXPECT_DOUBLE_EQ( statistics.Variance, 0.25 );
	EXPECT_DOUBLE_EQ( statistics.Deviation, 0.5 );
	EXPECT_DOUBLE_EQ( statistics.Sum, 5 );
	EXPECT_DOUBLE_EQ( statistics.Count, 2 );
	// An empty range gives zeros instead of a division by a count of 0.
	FastDeskew::CalculateStatistics( statistics, { 1, 2 }, 1, 1 );
	EXPECT_EQ( statistics.Count, 0 );
	EXPECT_EQ( statistics.Mean, 0 );

	CArray<double> kept;
	// The result comes out sorted, which the trimmed mean in MeansOfLineAngles relies on when it
	// cuts values off both ends. The 10 is dropped.
	FastDeskew::RemoveAngleOutliers( kept, { 1, 1.1, 0.9, 1, 1, 1.05, 0.95, 1, 1, 10 } );
	EXPECT_EQ( kept, ( CArray<double>{ 0.9, 0.95, 1, 1, 1, 1, 1, 1.05, 1.1 } ) );
	// With two values both lie equally far from their mean, 5, so neither is an outlier. The order
	// shows that sorting happens even when nothing is dropped.
	FastDeskew::RemoveAngleOutliers( kept, { 10, 0 } );
	EXPECT_EQ( kept, ( CArray<double>{ 0, 10 } ) );
	EXPECT_INTERNAL_ERROR( FastDeskew::RemoveAngleOutliers( kept, {} ) );
}

TEST( FastDeskewTest, FoldingOfLineAngles )
{
	// FoldLineAngle takes radians and returns degrees. Beyond 45 degrees either way a line is
	// measured from the vertical by a quarter turn: 89 - 90 = -1 and -89 + 90 = 1. Both 45 and -45
	// themselves stay as they are.
	const std::pair<double, double> cases[] = { { 0.5, 0.5 }, { -0.5, -0.5 }, { 45, 45 }, { -45, -45 }, { 89, -1 }, { -89, 1 }, { 90, 0 }, { 46, -44 } };
	for( const auto& [line, folded] : cases ) {
		EXPECT_NEAR( FastDeskew::FoldLineAngle( line * Radians ), folded, 1e-12 ) << line;
	}
}

// Feeds line angles straight to CombineLineAngles, without words or a page. The angles go in as
// radians and come back as degrees; longestLine sets how small an angle may be before it snaps to
// zero.
CFound Combine( const CArray<double>& degrees, double longestLine = 2000 )
{
	CFastDeskewState state;
	state.LongestLine = longestLine;
	CArray<double> radians;
	for( const double d : degrees ) {
		radians.push_back( d * Radians );
	}
	// The list starts with a stray -5 and the main angle with -1, so leftovers of the caller would
	// show up in the results.
	CFound found{ false, { -5 }, -1 };
	found.Answered = FastDeskew::CombineLineAngles( state, radians, found.Angles, found.Main );
	return found;
}

TEST( FastDeskewTest, MeansOfLineAngles )
{
	// Forty angles within 0.1 of 1.3: their mean.
	CArray<double> forty;
	for( int i = 0; i < 40; i++ ) {
		// The sine of whole numbers spreads the angles irregularly but identically on each run.
		forty.push_back( 1.3 + 0.1 * std::sin( i ) );
	}
	CFound found = Combine( forty );
	ASSERT_TRUE( found.Answered );
	CArray<double> folded;
	for( const double d : forty ) {
		// The expected mean is taken over angles that went through the same conversion to radians
		// and back, so rounding stays within the tight tolerance.
		folded.push_back( FastDeskew::FoldLineAngle( d * Radians ) );
	}
	EXPECT_NEAR( found.Main, std::accumulate( folded.begin(), folded.end(), 0.0 ) / 40, 1e-12 );
	EXPECT_EQ( found.Angles, CArray<double>{ found.Main } );
	// Sixty, a quarter of them higher: the mean of the middle 48.
	CArray<double> sixty;
	for( int i = 0; i < 60; i++ ) {
		// 45 angles of 1.30 and 15 of 1.36. Cutting six off each end leaves 39 and 9, with a mean
		// of 62.94 / 48 = 1.31125, while the mean of all sixty is 1.315.
		sixty.push_back( i < 45 ? 1.30 : 1.36 );
	}
	found = Combine( sixty );
	ASSERT_TRUE( found.Answered );
	CArray<double> kept;
	FastDeskew::RemoveAngleOutliers( kept, sixty );
	// The cuts of six at either end are right only if no angle was removed as an outlier, so this
	// has to hold before the iterators are moved.
	ASSERT_EQ( kept.size(), 60u );
	EXPECT_NEAR( found.Main, std::accumulate( kept.begin() + 6, kept.end() - 6, 0.0 ) / 48, 1e-9 );
	// The two means differ by 0.00375, so a plain mean can't pass for the trimmed one.
	EXPECT_GT( std::fabs( found.Main - std::accumulate( kept.begin(), kept.end(), 0.0 ) / 60 ), 1e-3 );
	// Too few angles.
	found = Combine( { 1, 1, 1, 1, 1 } );
	EXPECT_FALSE( found.Answered );
	EXPECT_TRUE( found.Angles.empty() );
	EXPECT_EQ( found.Main, 0.0 );
}

TEST( FastDeskewTest, ZeroSnapByTheLongestLine )
{
	// Ten equal angles leave no outliers and no second cluster, so the length of the longest line
	// alone decides between 0.15 and 0.
	const CArray<double> small( 10, 0.15 );
	EXPECT_NEAR( Combine( small, 2000 ).Main, 0.15, 1e-12 );  // 4 / 2000 rad = 0.115 degrees
	const CFound snapped = Combine( small, 1000 );            // limit 0.2
	EXPECT_EQ( snapped.Main, 0.0 );
	// The snap reaches the list as well as the main angle, so the two stay equal.
	EXPECT_EQ( snapped.Angles, CArray<double>{ 0.0 } );
	EXPECT_INTERNAL_ERROR( Combine( small, -1.0 ) );
}

// n angles of one value (the clustering splits spread values into up to five clusters).
CArray<double> Around( double value, int n )
{
	// Parentheses ask for n copies of the value; braces would be read as a list of elements.
	return CArray<double>( static_cast<size_t>( n ), value );
}

CArray<double> Joined( CArray<double> a, const CArray<double>& b )
{
	// a is the function's own copy, so the caller's array is left alone.
	a.insert( a.end(), b.begin(), b.end() );
	return a;
}

TEST( FastDeskewTest, ClustersOfLineAngles )
{
	// 1.0 and 1.6: one answer, the count-weighted mean.
	CFound found = Combine( Joined( Around( 1.0, 20 ), Around( 1.6, 10 ) ) );
	ASSERT_TRUE( found.Answered );
	ASSERT_EQ( found.Angles.size(), 1u );
	EXPECT_NEAR( found.Main, ( 20 * 1.0 + 10 * 1.6 ) / 30, 1e-9 );
	// 1.0 and 4.0: the main cluster first, 4.0 second.
	found = Combine( Joined( Around( 1.0, 20 ), Around( 4.0, 10 ) ) );
	ASSERT_EQ( found.Angles.size(), 2u );
	EXPECT_NEAR( found.Main, 1.0, 1e-9 );
	EXPECT_NEAR( found.Angles[1], 4.0, 1e-9 );
	// A fifth of the main cluster or less ends the search.
	CArray<double> angles;
	double main = 0;
	// 4 is exactly a fifth of 20, so the limit itself already ends the search, whereas the 10 of
	// 20 above was reported.
	FastDeskew::ClusterAngles( Joined( Around( 1.0, 20 ), Around( 4.0, 4 ) ), angles, main );
	EXPECT_EQ( angles.size(), 1u );
	EXPECT_NEAR( main, 1.0, 1e-9 );
	angles = { 1.0 };
	// The list of results has to be empty on entry; one leftover angle is refused.
	EXPECT_INTERNAL_ERROR( FastDeskew::ClusterAngles( { 1.0 }, angles, main ) );
	// Emptied so that the missing input is the one thing left to refuse.
	angles.clear();
	EXPECT_INTERNAL_ERROR( FastDeskew::ClusterAngles( {}, angles, main ) );
}

// A horizontal word descriptor centred at (x, y).
CWordDescriptor Word( double x, double y, double length, double height, bool vertical = false, int index = 0 )
{
	CDetectedWord word( {}, vertical );
	if( vertical ) {
		// The same corner order as for a horizontal word after a quarter turn: the first edge runs
		// along the writing direction, here down the right side, and length is measured along y.
		word.Corners = { CFPoint( x + height / 2, y - length / 2 ), CFPoint( x + height / 2, y + length / 2 ), CFPoint( x - height / 2, y + length / 2 ),
			CFPoint( x - height / 2, y - length / 2 ) };
	} else {
		word.Corners = { CFPoint( x - length / 2, y - height / 2 ), CFPoint( x + length / 2, y - height / 2 ), CFPoint( x + length / 2, y + height / 2 ),
			CFPoint( x - length / 2, y + height / 2 ) };
	}
	CWordDescriptor descriptor( word, 2000, 2000 );
	descriptor.Index = index;
	return descriptor;
}

// Builds the page size and mean extents for tests that skip CollectWordDescriptors, with the same
// means that it would compute. An empty list leaves both extents at 0, as the division sits inside
// the loop.
CFastDeskewState StateOf( const CArray<CWordDescriptor>& words, int width = 2000, int height = 2000 )
{
	CFastDeskewState state;
	state.Width = width;
	state.Height = height;
	state.MeanXExtent = 0;
	state.MeanYExtent = 0;
	for( const CWordDescriptor& w : words ) {
		state.MeanXExtent += w.XExtent / static_cast<double>( words.size() );
		state.MeanYExtent += w.YExtent / static_cast<double>( words.size() );
	}
	return state;
}

TEST( FastDeskewTest, WordLines )
{
	// Three words of 100 x 20, gaps of 10, slightly rising: one line, the
	// angle of the fit through the nine points.
	{
		const CArray<CWordDescriptor> words = { Word( 150, 500, 100, 20, false, 0 ), Word( 260, 499, 100, 20, false, 1 ), Word( 370, 497, 100, 20, false, 2 ) };
		// The words end at x = 200, 310 and 420. Since y grows downwards, the fall from 500 to 497
		// is a rise on the page and gives a negative angle.
		CFastDeskewState state = StateOf( words );
		CArray<double> angles;
		FastDeskew::BuildWordLines( state, angles, words );
		ASSERT_EQ( angles.size(), 1u );
		std::vector<CFPoint> points;
		// Three points a word: its centre and the midpoints of SideC and SideB.
		for( const CWordDescriptor& w : words ) {
			points.push_back( CFPoint( w.Center ) );
			points.push_back( CFPoint( ( w.SideC.First.x + w.SideC.Second.x ) / 2, ( w.SideC.First.y + w.SideC.Second.y ) / 2 ) );
			points.push_back( CFPoint( ( w.SideB.First.x + w.SideB.Second.x ) / 2, ( w.SideB.First.y + w.SideB.Second.y ) / 2 ) );
		}
		Drennix::Geometry::CFloatLine line;
		CFPoint center;
		Image::OrthogonalRegression::FitLine( points, line, center );
		// For a line Ax + By + C = 0 the slope is -A / B. BuildWordLines returns radians,
		// unfolded, so it is compared with the arctangent directly.
		EXPECT_NEAR( angles[0], std::atan( -line.A() / line.B() ), 1e-12 );
		EXPECT_LT( angles[0], 0 );
		// The length runs from the left end of the first word, (100, 500), to the right end of the
		// last, (420, 497).
		EXPECT_DOUBLE_EQ( state.LongestLine, std::hypot( 420 - 100, 497 - 500 ) );
	}
	// A refused third word leaves a pair 210 long and 20 thick, a ratio of 10.5, and a single word
	// of at most 5. Both stay below 12, so one refusal turns the count from 1 to 0.
	const struct {
		const char* Name;
		CArray<CWordDescriptor> Words;
		size_t Angles;
	} cases[] = {
		{ "two words: 210 / 20 = 10.5 < 12", { Word( 150, 500, 100, 20 ), Word( 260, 500, 100, 20 ) }, 0 },
		{ "one word 300 x 20: 15 >= 12", { Word( 300, 500, 300, 20 ) }, 1 },
		{ "one word 230 x 20: 11.5 < 12", { Word( 300, 500, 230, 20 ) }, 0 },
		{ "three vertical words", { Word( 500, 150, 100, 20, true ), Word( 500, 260, 100, 20, true ), Word( 500, 370, 100, 20, true ) }, 1 },
		{ "a horizontal word beside vertical ones", { Word( 500, 150, 100, 20, true ), Word( 500, 260, 100, 20, true ), Word( 500, 370, 100, 20 ) }, 0 },
		{ "three words, the third 1.5 times as high", { Word( 150, 500, 100, 20 ), Word( 260, 500, 100, 20 ), Word( 370, 500, 100, 30 ) }, 1 },
		{ "three words, the third 1.6 times as high", { Word( 150, 500, 100, 20 ), Word( 260, 500, 100, 20 ), Word( 370, 500, 100, 32 ) }, 0 },
		{ "three words, the third 7 pixels off", { Word( 150, 500, 100, 20 ), Word( 260, 500, 100, 20 ), Word( 370, 507, 100, 20 ) }, 0 },
		{ "three words, the third 6 pixels off", { Word( 150, 500, 100, 20 ), Word( 260, 500, 100, 20 ), Word( 370, 506, 100, 20 ) }, 1 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CArray<CWordDescriptor> words = c.Words;
		for( size_t i = 0; i < words.size(); i++ ) {
			// Word leaves Index at 0 unless told otherwise, so the words are numbered by their
			// place in the list, as in the block above.
			words[i].Index = static_cast<int>( i );
		}
		CFastDeskewState state = StateOf( words );
		CArray<double> angles;
		FastDeskew::BuildWordLines( state, angles, words );
		EXPECT_EQ( angles.size(), c.Angles );
	}
	CFastDeskewState state;
	CArray<double> angles;
	EXPECT_INTERNAL_ERROR( FastDeskew::BuildWordLines( state, angles, {} ) );
}

// A line of two words at y = 100.1 (thickness 20) and candidates at offsets, heights and gaps.
TEST( FastDeskewTest, CandidatesOfALine )
{
	CWordLine line( Word( 150, 100, 100, 20 ) );
	line.AddWord( Word( 260, 100, 100, 20 ) );
	// Replaces the fitted line by y = 100.1, which has to come after the last AddWord because that
	// updates the line itself. Centres at 107 and 108 are then 6.9 and 7.9 off.
	line.Line = Drennix::Geometry::CFloatLine( 0, 1, -100.1 );
	const CWordDescriptor u = line.LastWord;
	// Bridges join the ends of two words. From u to the candidate at (370, 107) the near ends are
	// 10 apart and 7 off, 35 degrees; the far ends are 210 apart, 1.9 degrees: a difference of 33.
	// With the candidate at x = 600 the angles are 1.7 and 0.9, so they agree.
	const struct {
		const char* Name;
		CWordDescriptor Candidate;
		bool Taken;
	} cases[] = {
		{ "in line", Word( 370, 100, 100, 20 ), true },
		// Far enough for the bridges from its ends to agree.
		{ "centre 6.9 off the line", Word( 600, 107, 100, 20 ), true },
		{ "centre 7.9 off the line", Word( 600, 108, 100, 20 ), false },
		{ "centre 7.9 off a line 30 thick", Word( 600, 108, 100, 30 ), true },
		{ "1.5 times as high", Word( 370, 100, 100, 30 ), true },
		{ "1.6 times as high", Word( 370, 100, 100, 32 ), false },
		{ "the bridges 33 degrees apart", Word( 370, 107, 100, 20 ), false },
		{ "vertical", Word( 370, 100, 100, 20, true ), false },
		{ "far off at a steep bridge", Word( 370, 300, 100, 20 ), false },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( FastDeskew::CanAddToLine( u, c.Candidate, line ), c.Taken ) << c.Name;
	}
	// From three words on, gaps longer than the larger mean extent are refused.
	CWordLine three( Word( 150, 100, 100, 20 ) );
	three.AddWord( Word( 260, 100, 100, 20 ) );
	three.AddWord( Word( 370, 100, 100, 20 ) );
	// The line ends at 420 and the candidate starts at 491 - 50 = 441. The mean extents are 100
	// and 20, so a gap may reach 100; the next candidate starts at 521, one pixel too far.
	EXPECT_TRUE( FastDeskew::CanAddToLine( three.LastWord, Word( 370 + 121, 100, 100, 20 ), three ) );   // gap 21
	EXPECT_FALSE( FastDeskew::CanAddToLine( three.LastWord, Word( 370 + 201, 100, 100, 20 ), three ) );  // gap 101
	EXPECT_TRUE( FastDeskew::CanAddToLine( line.LastWord, Word( 260 + 201, 100, 100, 20 ), line ) );     // two words: no gap test
	// The same with the extents exchanged in a vertical line.
	CWordLine column( Word( 100, 150, 100, 20, true ) );
	column.AddWord( Word( 100, 260, 100, 20, true ) );
	column.AddWord( Word( 100, 370, 100, 20, true ) );
	EXPECT_TRUE( FastDeskew::CanAddToLine( column.LastWord, Word( 100, 370 + 121, 100, 20, true ), column ) );
	EXPECT_FALSE( FastDeskew::CanAddToLine( column.LastWord, Word( 100, 370 + 201, 100, 20, true ), column ) );
	// A line keeps the direction of its first word, and a word of the other direction can't be
	// added.
	EXPECT_INTERNAL_ERROR( column.AddWord( Word( 100, 600, 100, 20 ) ) );
	// Bridges either side of the vertical are two directions 6 degrees apart, not 174.
	CWordLine two( Word( 100, 150, 100, 20, true ) );
	CWordDescriptor slanted = Word( 100, 260, 100, 20, true );
	// The bridges go from (100, 200) to (101, 210) and from (100, 100) to (99, 310). As plain
	// arctangents these are 84.3 and -89.7 degrees, 174 apart, although the directions differ by
	// 6.
	slanted.Main.First.x = 101;
	slanted.Main.Second.x = 99;
	EXPECT_TRUE( FastDeskew::CanAddToLine( two.LastWord, slanted, two ) );
	// A leaning column is as thick as its words are along x.
	CWordLine leaning( Word( 100, 150, 100, 20, true ) );
	leaning.AddWord( Word( 106, 260, 100, 20, true ) );
	leaning.AddWord( Word( 112, 370, 100, 20, true ) );
	// Makes sure that the fitted column really leans; with B at 0 the two checks below would cover
	// just the upright case.
	ASSERT_GT( std::fabs( leaning.Line.B() ), 1e-3 );
	// Each word is 6 further right per 110 down, and (118, 480) continues that. The second
	// candidate stands in the same place but is 32 thick against 20, a ratio of 1.6.
	EXPECT_TRUE( FastDeskew::CanAddToLine( leaning.LastWord, Word( 118, 480, 100, 20, true ), leaning ) );
	EXPECT_FALSE( FastDeskew::CanAddToLine( leaning.LastWord, Word( 118, 480, 100, 32, true ), leaning ) );
}

// A word centred on the page's last column is found.
TEST( FastDeskewTest, WordsOnTheLastColumnAreFound )
{
	CArray<CWordDescriptor> words = { Word( 179, 50, 100, 20, false, 0 ), Word( 289, 50, 100, 20, false, 1 ), Word( 399, 50, 100, 20, false, 2 ) };
	// The page is 400 wide, so its last column is 399, the centre of the third word. Were that
	// word missed, the other two would reach a ratio of just 10.5 and no angle would come out.
	CFastDeskewState state = StateOf( words, 400, 100 );
	CArray<double> angles;
	FastDeskew::BuildWordLines( state, angles, words );
	EXPECT_EQ( angles.size(), 1u );
}

} // namespace
