// The connected-area merger on small pages of rectangles: the arc-cosine
// table, histogram statistics and maxima, the size order, neighbour
// directions and the dominant angle, direction features and the model's
// threshold, growth, merging and the layers' conflicts, short components,
// records and the split of long line images.
#include "image/text/ConnectedAreaMerger.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include "tools/text-models/TextModelFitting.h"

#include "tests/support/ModelInstall.h"
#include "tests/support/TestSupport.h"
#include "tests/text-merger/MergerFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace MergerTests;
using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Image::CConnectedAreaMerger;
using Image::CLetterArea;
using Image::CLetterLayer;
using Image::CLineComponent;
using Twk::CPtr;
using Twk::CRect;

constexpr double Pi = std::numbers::pi;

// The second point lies one unit from the first. Page y grows downward, so positive angles turn
// clockwise as seen on the page: 90 degrees gives a line straight down.
CFloatLine LineAt( const CFPoint& through, double degrees )
{
	const double r = degrees * Pi / 180;
	return CFloatLine( through, CFPoint( through.x + std::cos( r ), through.y + std::sin( r ) ) );
}

// Whole-number centre, halves dropped: rows 20 to 31 give 51 / 2 = 25. The expected offsets and
// distances below are worked out from these rounded centres.
CFPoint CentreOf( const CRect& r )
{
	return CFPoint( ( r.left + r.right ) / 2, ( r.top + r.bottom ) / 2 );
}

// A component of the layer's letters, its starting line horizontal through
// the first one's centre.
CPtr<CLineComponent> ComponentOf( CLetterLayer& layer, const std::vector<int>& members, double degrees = 0 )
{
	// The list must not be empty, since the starting line is laid through members[0]. Another
	// angle than 0 gives the component a tilted line, which the test of merging angles needs.
	const CPtr<CLineComponent> component( new CLineComponent( &layer.Letters, LineAt( CentreOf( *layer.Letters[members[0]] ), degrees ) ) );
	for( const int i : members ) {
		component->AddMember( i );
	}
	return component;
}

// Consecutive letter indices, to put a whole run of a layer's letters into one component: Range(
// 0, 18 ) gives 0 to 17.
std::vector<int> Range( int first, int count )
{
	std::vector<int> range;
	for( int i = 0; i < count; i++ ) {
		range.push_back( first + i );
	}
	return range;
}

// The first list is taken by value, so the caller's stays as it was. Letters of b are numbered
// after those of a: joining three and two makes b's letters 3 and 4, which is how the tests below
// address them.
std::vector<CRect> Joined( std::vector<CRect> a, const std::vector<CRect>& b )
{
	a.insert( a.end(), b.begin(), b.end() );
	return a;
}

int WidthOf( Image::IImage* image )
{
	return image->GetImageInfo()->GetWidth();
}

int HeightOf( Image::IImage* image )
{
	return image->GetImageInfo()->GetHeight();
}

// Table, statistics, maxima --------------------------------------------------

TEST( AcosDegreeTableTest, EntriesAndTheLookupsOfTheMergingAngles )
{
	// Entry i holds the arc cosine, in degrees, of -1 + i / 180, so the cosine runs in steps of 1
	// / 180 from -1 upward. The last entry stops one step short of cosine 1, at about 6.04
	// degrees.
	EXPECT_EQ( Image::AcosDegreeTable.size(), 360u );
	EXPECT_DOUBLE_EQ( Image::AcosDegreeTable[0], 180 );
	EXPECT_NEAR( Image::AcosDegreeTable[180], 90, 1e-9 );
	EXPECT_NEAR( Image::AcosDegreeTable[359], std::acos( -1 + 359.0 / 180 ) * 180 / Pi, 1e-9 );
	struct CCase {
		double degrees;
		double table;
	};
	// The lookup rounds to the nearest entry. The cosine of 9 degrees, 0.98769, lands at 357.78,
	// so entry 358 answers 8.55; 10 degrees lands at 357.27, so entry 357 answers 10.48. Zero
	// degrees would need entry 360, which does not exist, and gives 180, the same direction for an
	// undirected line.
	for( const CCase& c : { CCase{ 9, 8.55 }, CCase{ 10, 10.48 }, CCase{ 172, 171.45 }, CCase{ 170, 169.52 }, CCase{ 0, 180 } } ) {
		EXPECT_NEAR( Image::AcosDegrees( std::cos( c.degrees * Pi / 180 ) ), c.table, 0.005 ) << c.degrees;
	}
}

// Checks the six statistics against moments computed by hand: sum, mean, standard deviation,
// entropy, and the signed cube root and fourth root of the third and fourth central moments.
TEST( HistogramStatisticsTest, MomentsTiesAndRefusals )
{
	Image::CDirectionHistogram h{};
	EXPECT_EQ( Image::FindHistogramMaximum( h ), 0 );
	// An empty histogram has no mean to divide for, so all six values are expected to be 0 and not
	// NaN.
	EXPECT_EQ( Image::GetHistogramStatistics( h, 59 ), ( std::array<double, 6>{} ) );
	h[2] = 1;
	h[4] = 3;
	h[7] = 3;
	// Ties go to the lower bin.
	EXPECT_EQ( Image::FindHistogramMaximum( h ), 4 );
	const auto s = Image::GetHistogramStatistics( h, 59 );
	// Counts 1, 3, 3 at bins 2, 4, 7 give 35 / 7 = 5, hence deviations of -3, -1 and 2.
	const double mean = ( 2 + 12 + 21 ) / 7.0;
	const double p[] = { 1 / 7.0, 3 / 7.0, 3 / 7.0 };
	const double d[] = { 2 - mean, 4 - mean, 7 - mean };
	double variance = 0;
	double third = 0;
	double fourth = 0;
	double entropy = 0;
	for( int i = 0; i < 3; i++ ) {
		variance += d[i] * d[i] * p[i];
		third += d[i] * d[i] * d[i] * p[i];
		fourth += std::pow( d[i], 4 ) * p[i];
		// Only the filled bins enter the sum; an empty one would bring in the logarithm of 0.
		entropy -= p[i] * std::log( p[i] );
	}
	EXPECT_DOUBLE_EQ( s[0], 7 );
	EXPECT_DOUBLE_EQ( s[1], mean );
	EXPECT_NEAR( s[2], std::sqrt( variance ), 1e-12 );
	EXPECT_NEAR( s[3], entropy, 1e-12 );
	// The third moment is (-27 - 3 + 24) / 7 = -6 / 7. The root is taken of its magnitude and the
	// sign put back, so a left-skewed histogram gives a negative value.
	EXPECT_NEAR( s[4], -std::cbrt( -third ), 1e-12 );
	// Makes sure that the data does exercise the negative case of the root above.
	EXPECT_LT( third, 0 );
	EXPECT_NEAR( s[5], std::pow( fourth, 0.25 ), 1e-12 );
	// Over bins 0 to 4 only.
	EXPECT_DOUBLE_EQ( Image::GetHistogramStatistics( h, 4 )[0], 4 );
	// The second argument is the last bin to count, inclusive, so 59 is the highest allowed and 60
	// or a negative one is refused.
	EXPECT_INTERNAL_ERROR( Image::GetHistogramStatistics( h, 60 ) );
	EXPECT_INTERNAL_ERROR( Image::GetHistogramStatistics( h, -1 ) );
	// A negative count is refused too, even though the total of the histogram is still positive.
	h[1] = -1;
	EXPECT_INTERNAL_ERROR( Image::GetHistogramStatistics( h, 59 ) );
}

// Size order and angle ------------------------------------------------------

using SizeOrderTest = MergerTest;

// The queue starts at the middle record and then takes turns below and above it. For five letters
// the records 2, 1, 3, 0, 4 are visited, which are letters 4, 3, 2, 1, 0; for two letters it
// starts at record 1, letter 0.
TEST_F( SizeOrderTest, QueuesRunFromTheMedianOutward )
{
	// Smaller sides 5, 1, 4, 2, 3 in letter order.
	const std::vector<CRect> all = { CRect( 0, 0, 5, 20 ), CRect( 30, 0, 31, 20 ), CRect( 60, 0, 64, 20 ), CRect( 90, 0, 92, 20 ),
		CRect( 120, 0, 123, 20 ) };
	struct CCase {
		int count;
		std::vector<int> order;
	};
	// Records ascending: 1 (letter 1), 2 (3), 3 (4), 4 (2), 5 (0).
	for( const CCase& c : { CCase{ 1, { 0 } }, CCase{ 2, { 0, 1 } }, CCase{ 5, { 4, 3, 2, 1, 0 } }, CCase{ 0, {} } } ) {
		// Takes the first count letters, so the same rectangles serve the odd, even, single and
		// empty cases.
		const std::vector<CRect> rects( all.begin(), all.begin() + c.count );
		const auto merger = DarkMerger( PageOf( 200, 40, rects ), FilledLetters( rects ) );
		// The queue is drawn from the size records, so they have to be made first.
		merger->MakeSizeRecords( merger->DarkLayer() );
		auto queue = merger->MakeSizeOrderQueue( merger->DarkLayer() );
		std::vector<int> order;
		while( !queue.IsEmpty() ) {
			order.push_back( queue.Pop() );
		}
		EXPECT_EQ( order, c.order ) << c.count;
	}
	// Records of two letters: records 1 then 0 are letters 0 (side 5) then 1 (side 1).
	const auto merger = DarkMerger( PageOf( 200, 40, {} ), FilledLetters( { all[0], all[1], all[2] } ) );
	// MakeSizeRecords has not been called for this layer, so it holds three letters and no
	// records, and the queue is refused.
	EXPECT_INTERNAL_ERROR( merger->MakeSizeOrderQueue( merger->DarkLayer() ) );
}

// The histogram has 60 bins of 3 degrees over half a turn, so opposite directions share a bin: 0
// degrees falls into bin 0, 90 into bin 30 and 135 into bin 45.
TEST_F( SizeOrderTest, NeighbourDirectionsFallIntoTheirBins )
{
	struct CCase {
		std::vector<Twk::CPoint> offsets;
		int bin;
	};
	// Right and left, below and above, up-right and down-left (135 degrees).
	for( const CCase& c : { CCase{ { { 10, 0 }, { 20, 0 }, { -15, 0 } }, 0 }, CCase{ { { 0, 10 }, { 0, 20 }, { 0, -15 } }, 30 },
			 CCase{ { { 10, -10 }, { 20, -20 }, { -15, 15 } }, 45 } } ) {
		// The middle letter's centre is (100, 100).
		std::vector<CRect> rects = { CRect( 95, 95, 106, 106 ) };
		for( const Twk::CPoint& d : c.offsets ) {
			// A box three pixels wide starting at 99 + d has its centre at 100 + d, so the offset
			// between the centres is exactly d and no rounding moves the direction into the next
			// bin.
			rects.emplace_back( 99 + d.x, 99 + d.y, 102 + d.x, 102 + d.y );
		}
		const auto merger = DarkMerger( PageOf( 200, 200, {} ), FilledLetters( rects ) );
		// Neighbours are looked up in the centre trees, which must exist before a histogram is
		// asked for.
		merger->BuildCentreTrees();
		const auto histogram = merger->GetNeighbourDirectionHistogram( 0, merger->DarkLayer() );
		ASSERT_TRUE( histogram.has_value() ) << c.bin;
		// Three neighbours in one bin give 1 and not 3: the histogram holds shares of the
		// neighbours.
		EXPECT_DOUBLE_EQ( ( *histogram )[static_cast<size_t>( c.bin )], 1 ) << c.bin;
		// With one neighbour less the letter sees too few.
		rects.pop_back();
		const auto fewer = DarkMerger( PageOf( 200, 200, {} ), FilledLetters( rects ) );
		fewer->BuildCentreTrees();
		EXPECT_FALSE( fewer->GetNeighbourDirectionHistogram( 0, fewer->DarkLayer() ).has_value() );
	}
}

// Rows of 25 bars, 12 apart along the row and 60 apart between rows, so a letter's nearest
// neighbours lie on its own row and the row's direction must win.
TEST_F( SizeOrderTest, TheDominantAngleOfRowsAndColumnsAndOfAnEmptyLayer )
{
	std::vector<CRect> rows;
	std::vector<CRect> columns;
	for( int line = 0; line < 5; line++ ) {
		for( const CRect& r : Bars( 20, 20 + 60 * line, 8, 20, 12, 25 ) ) {
			rows.push_back( r );
			// Swapping x and y turns the rows into columns of the same letters, whose text angle
			// is 90 degrees.
			columns.emplace_back( r.top, r.left, r.bottom, r.right );
		}
	}
	for( const auto& [rects, degrees] : { std::pair{ rows, 0.0 }, std::pair{ columns, 90.0 } } ) {
		const auto merger = DarkMerger( PageOf( 400, 400, rects ), FilledLetters( rects ) );
		merger->BuildCentreTrees();
		merger->MakeSizeRecords( merger->DarkLayer() );
		// The angle is estimated from the dark layer and needs both its centre trees and its size
		// records, made just above.
		merger->EstimateTextAngle();
		const double theta = degrees * Pi / 180;
		// A line at angle theta has the normal (-sin, cos). The cross line is the same formula a
		// quarter turn on, which gives (-cos, -sin); the signs are checked as well as the
		// directions.
		EXPECT_NEAR( merger->MainLine().A(), -std::sin( theta ), 1e-12 );
		EXPECT_NEAR( merger->MainLine().B(), std::cos( theta ), 1e-12 );
		EXPECT_NEAR( merger->CrossLine().A(), -std::cos( theta ), 1e-12 );
		EXPECT_NEAR( merger->CrossLine().B(), -std::sin( theta ), 1e-12 );
		// The letters agree on one direction, so the whole histogram sits in a single bin, 0 for
		// the rows and 90 / 3 = 30 for the columns.
		EXPECT_NEAR( merger->AngleHistogram()[static_cast<size_t>( degrees / 3 )], 1, 1e-9 );
	}
	// Letters only in the light layer, the angle taken from the dark one.
	const cv::Mat page = PageOf( 400, 400, columns );
	const CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( page );
	// The dark layer is empty, while the light letters stand in columns that would call for 90
	// degrees.
	CConnectedAreaMerger merger( image, {}, image, FilledLetters( columns ), false );
	merger.Merge();
	// Without dark letters the main line stays horizontal through the origin, and the columns of
	// the light layer do not change it.
	EXPECT_EQ( merger.MainLine().B(), 1 );
	EXPECT_EQ( merger.MainLine().C(), 0 );
	// The light letters are still grouped into components, although the angle was not measured on
	// them.
	EXPECT_FALSE( merger.LightLayer().LineComponents.empty() );
}

// Direction features and the letter line ------------------------------------

using DirectionTest = MergerTest;

// The comparison is strict: an answer of exactly 0.8 leaves the line along the text angle, the
// least amount more turns it by 90 degrees.
TEST_F( DirectionTest, TheModelsClassZeroAboveTheThresholdTurnsTheLineAcross )
{
	const std::vector<CRect> rects = Bars( 20, 20, 8, 20, 12, 10 );
	const CFPoint centre = CentreOf( rects[4] );
	for( const auto& [probability, across] : { std::pair{ 0.8, false }, std::pair{ 0.8000001, true } } ) {
		// The model has to be in place before the merger is made, because the constructor reads
		// it.
		InstallFixedAnswerModel( probability );
		const auto merger = DarkMerger( PageOf( 200, 60, rects ), FilledLetters( rects ) );
		merger->BuildCentreTrees();
		merger->SetTextAngle( 0 );
		const auto line = merger->FindLetterLineDirection( 4, merger->DarkLayer() );
		ASSERT_TRUE( line.has_value() );
		// A is 0 for a horizontal line and 1 or -1 for a vertical one; the absolute value leaves
		// the sense of the normal open.
		EXPECT_NEAR( std::fabs( line->A() ), across ? 1 : 0, 1e-12 ) << probability;
		// Turned or not, the line passes through the letter's centre.
		EXPECT_NEAR( line->GetSignedDistance( centre ), 0, 1e-9 );
	}
}

// Two mergers must give equal features for the same letter: one with many letters around it, the
// other with just the nearest. Equality shows that the farther dots and the overlapping letter add
// nothing.
TEST_F( DirectionTest, OnlyTheThirtyNearestSeparateEntriesFeedTheProfiles )
{
	const CRect letter( 200, 200, 221, 221 );
	// 39 dots at distinct distances around the letter, apart from it.
	std::vector<std::pair<int64_t, CRect>> dots;
	for( int y = 162; y < 260; y += 7 ) {
		for( int x = 161; x < 262; x += 9 ) {
			const CRect dot( x, y, x + 3, y + 3 );
			// Dots that meet the letter are left out, as overlapping entries do not count and
			// would spoil the tally of the nearest.
			if( dot.Intersects( letter ) ) {
				continue;
			}
			// The letter's centre is (210, 210) and a dot's is one past its corner. Squared whole
			// distances are compared, so that equal ones are found exactly.
			const int64_t dx = x + 1 - 210;
			const int64_t dy = y + 1 - 210;
			dots.emplace_back( dx * dx + dy * dy, dot );
		}
	}
	std::sort( dots.begin(), dots.end(), []( const auto& a, const auto& b ) { return a.first < b.first; } );
	// Dots at equal distance are reduced to one, or a tie at the limit could let the tree's order
	// choose which of them is used. This works only on the sorted list, where equals stand side by
	// side.
	dots.erase( std::unique( dots.begin(), dots.end(), []( const auto& a, const auto& b ) { return a.first == b.first; } ), dots.end() );
	ASSERT_GE( dots.size(), 39u );
	std::vector<CRect> all = { letter };
	for( size_t i = 0; i < 39; i++ ) {
		all.push_back( dots[i].second );
	}
	// A letter that overlaps the letter never counts.
	all.push_back( CRect( 215, 215, 230, 230 ) );
	// The letter itself and its 29 nearest dots make up the thirty.
	const std::vector<CRect> nearest( all.begin(), all.begin() + 30 );
	// Reversed, so that the tree's order differs too.
	std::vector<CRect> all2( all.rbegin(), all.rend() );
	const auto many = DarkMerger( PageOf( 400, 400, {} ), FilledLetters( all2 ) );
	const auto few = DarkMerger( PageOf( 400, 400, {} ), FilledLetters( nearest ) );
	for( const auto& merger : { many.get(), few.get() } ) {
		merger->BuildCentreTrees();
		// Both mergers need the same angle, since the profiles are taken along and across it.
		merger->SetTextAngle( 30 );
	}
	const auto expected = few->GetDirectionFeatures( 0, few->DarkLayer() );
	// After the reversal the letter stands last, at index 40 of the 41.
	const auto features = many->GetDirectionFeatures( static_cast<int>( all2.size() ) - 1, many->DarkLayer() );
	ASSERT_TRUE( features.has_value() && expected.has_value() );
	// Exact equality is asked for, not closeness: the same entries must be counted whatever their
	// order.
	EXPECT_EQ( *features, *expected );
	double along = 0;
	double across = 0;
	for( int i = 0; i < Image::DirectionProfileBins; i++ ) {
		along += ( *features )[static_cast<size_t>( i )];
		// The features are two profiles one after the other, the first along the text and the
		// second across it; either is scaled to a sum of 1.
		across += ( *features )[static_cast<size_t>( i + Image::DirectionProfileBins )];
	}
	EXPECT_NEAR( along, 1, 1e-12 );
	EXPECT_NEAR( across, 1, 1e-12 );
}

TEST_F( DirectionTest, RunsBeyondTheWindowAreCountedInTheEndBinsAndLoneLettersHaveNoLine )
{
	// A window of 201 positions, so that its last one reaches bin 95.
	const CRect letter( 100, 100, 141, 141 );
	const CRect dot( 150, 110, 153, 113 );
	// The bar reaches from 0 to 260, past both ends of 201 positions about the letter's centre at
	// x = 120, and lies above the letter without touching it.
	const CRect bar( 0, 95, 260, 97 );
	struct CCase {
		std::vector<CRect> rects;
		bool ends;
	};
	// In the second case a dot inside the window takes the bar's place, so there are still enough
	// neighbours but nothing reaches the first or last bin.
	for( const CCase& c : { CCase{ { letter, dot, bar }, true }, CCase{ { letter, dot, CRect( 60, 150, 63, 153 ) }, false } } ) {
		const auto merger = DarkMerger( PageOf( 300, 300, {} ), FilledLetters( c.rects ) );
		merger->BuildCentreTrees();
		merger->SetTextAngle( 0 );
		const auto features = merger->GetDirectionFeatures( 0, merger->DarkLayer() );
		ASSERT_TRUE( features.has_value() );
		EXPECT_EQ( ( *features )[0] > 0, c.ends );
		EXPECT_EQ( ( *features )[95] > 0, c.ends );
	}
	// Two separate neighbours are too few; overlapping ones do not count.
	const auto lone = DarkMerger( PageOf( 300, 300, {} ), FilledLetters( { letter, dot, CRect( 130, 130, 150, 150 ), CRect( 95, 95, 101, 101 ) } ) );
	// The dot is the one neighbour apart from the letter. The box ending at 101 shares just the
	// pixel at (100, 100) with it, and that is enough for it not to count; otherwise there would
	// be as many entries as in the cases above, which have features.
	lone->BuildCentreTrees();
	lone->SetTextAngle( 0 );
	EXPECT_FALSE( lone->GetDirectionFeatures( 0, lone->DarkLayer() ).has_value() );
	EXPECT_FALSE( lone->FindLetterLineDirection( 0, lone->DarkLayer() ).has_value() );
}

// Growth -----------------------------------------------------------------------

using GrowthTest = MergerTest;

// Both letters are 11 rows high, thickness 10. The one 30 wide is long enough for a line of its
// own, the one 15 wide is not, and then no component is returned.
TEST_F( GrowthTest, ALoneLetterIsKeptOnlyWhenElongatedAlongItsLine )
{
	for( const auto& [width, kept] : { std::pair{ 30, true }, std::pair{ 15, false } } ) {
		const CRect rect( 50, 50, 50 + width, 61 );
		const auto merger = DarkMerger( PageOf( 200, 200, { rect } ), FilledLetters( { rect } ) );
		merger->BuildCentreTrees();
		CLetterLayer& layer = merger->DarkLayer();
		const auto component = merger->GrowLineComponent( 0, LineAt( CentreOf( rect ), 0 ), layer );
		EXPECT_EQ( component != nullptr, kept ) << width;
		// A refused seed must not stay marked as used, so that another component may still take
		// it.
		EXPECT_EQ( layer.Used.Has( 0 ), kept );
		if( kept ) {
			EXPECT_EQ( component->MemberCount(), 1 );
			// Thickness is the distance from the first to the last row, 50 to 60, hence one less
			// than the 11 rows.
			EXPECT_NEAR( component->Thickness, 10, 1e-12 );
		}
	}
}

TEST_F( GrowthTest, LetterTestsAtTheirLimits )
{
	// A seed of thickness 10 on the row y = 25, its extent from x = 0 to 31.
	const CRect seed( 0, 20, 31, 31 );
	struct CCase {
		CRect letter;
		bool off;
	};
	// Cross sizes may differ by at most half of the larger one: 20 against 10 differ by 10, which
	// passes, while 21 against 10 differ by 11, more than 10.5. In the cases for the other two
	// limits the sizes agree well enough, so the distance from the line or the gap decides alone.
	const CCase cases[] = {
		{ CRect( 40, 15, 48, 36 ), false }, // cross size 20: |20 - 10| is half of 20
		{ CRect( 40, 15, 48, 37 ), true },  // 21
		{ CRect( 40, 23, 48, 29 ), false }, // 5: half of 10
		{ CRect( 40, 23, 48, 28 ), true },  // 4
		{ CRect( 40, 22, 48, 31 ), false }, // centre 26, 1 off the line
		{ CRect( 40, 24, 48, 33 ), false }, // centre 28, 3 off (0.3 t)
		{ CRect( 40, 25, 48, 34 ), true },  // centre 29, 4 off
		{ CRect( 46, 20, 54, 31 ), false }, // a gap of 15 (1.5 t)
		{ CRect( 47, 20, 55, 31 ), true },  // 16
	};
	for( const CCase& c : cases ) {
		// The page is blank, because this check looks at the rectangles and not at the pixels.
		const auto merger = DarkMerger( PageOf( 200, 100, {} ), FilledLetters( { seed, c.letter } ) );
		CLetterLayer& layer = merger->DarkLayer();
		const auto component = ComponentOf( layer, { 0 } );
		ASSERT_NEAR( component->Thickness, 10, 1e-12 );
		EXPECT_EQ( CConnectedAreaMerger::IsLetterOffComponent( *component, *layer.Letters[1] ), c.off )
			<< c.letter.left << " " << c.letter.top << " " << c.letter.bottom;
	}
}

TEST_F( GrowthTest, ComponentsGrowThroughSeveralWindowsAndSeedsWithoutLinesStartNone )
{
	// 30 bars on one row; the first window around the middle holds a few.
	const std::vector<CRect> rects = Bars( 10, 20, 8, 20, 12, 30 );
	const auto merger = DarkMerger( PageOf( 400, 60, rects ), FilledLetters( rects ) );
	merger->BuildCentreTrees();
	CLetterLayer& layer = merger->DarkLayer();
	// Starts from the middle bar, so the component has to grow to both sides, again and again from
	// its new ends, until no more letters fit.
	const auto component = merger->GrowLineComponent( 15, LineAt( CentreOf( rects[15] ), 0 ), layer );
	ASSERT_NE( component, nullptr );
	EXPECT_EQ( component->MemberCount(), 30 );
	// The last bar starts at 10 + 29 * 12 = 358 and ends at 366.
	EXPECT_EQ( component->Rect, CRect( 10, 20, 10 + 29 * 12 + 8, 40 ) );
	for( size_t i = 0; i < rects.size(); i++ ) {
		EXPECT_TRUE( layer.Used.Has( i ) );
	}

	// Build: a far letter with too few neighbours starts nothing but joins
	// no one either; the row becomes one component.
	std::vector<CRect> withLone = rects;
	withLone.emplace_back( 300, 150, 308, 170 );
	const auto built = DarkMerger( PageOf( 400, 200, withLone ), FilledLetters( withLone ) );
	built->BuildCentreTrees();
	// Seeds are taken in size order, so the records are needed before the build, as are the trees
	// and the text angle.
	built->MakeSizeRecords( built->DarkLayer() );
	built->SetTextAngle( 0 );
	built->BuildLineComponents( built->DarkLayer() );
	ASSERT_EQ( built->DarkLayer().LineComponents.size(), 1u );
	EXPECT_EQ( built->DarkLayer().LineComponents[0]->MemberCount(), 30 );
	// Letter 30 lies over a hundred rows below the line and stays free.
	EXPECT_FALSE( built->DarkLayer().Used.Has( 30 ) );
}

// Merging ------------------------------------------------------------------------

using MergingTest = MergerTest;

// Letters of thickness 10 (rows 20 to 30), 8 wide, 12 apart.
std::vector<CRect> Word( int left, int count )
{
	return Bars( left, 20, 8, 11, 12, count );
}

TEST_F( MergingTest, GapsAlongTheLineOfOneAndAHalfThicknesses )
{
	// A's extent ends at 32; B starts 14 or 16 further.
	for( const auto& [gap, merged] : { std::pair{ 14, true }, std::pair{ 16, false } } ) {
		// The limit is 1.5 times the thickness of 10, that is 15: B starts at 46 or at 48, and
		// just the first is within reach of 32.
		const auto rects = Joined( Word( 0, 3 ), Word( 32 + gap, 3 ) );
		const auto merger = DarkMerger( PageOf( 200, 60, rects ), FilledLetters( rects ) );
		CLetterLayer& layer = merger->DarkLayer();
		const auto a = ComponentOf( layer, { 0, 1, 2 } );
		const auto b = ComponentOf( layer, { 3, 4, 5 } );
		// The pairwise check and the merging pass after it must agree.
		EXPECT_EQ( CConnectedAreaMerger::AreNotMergeable( *a, *b ), !merged ) << gap;
		layer.LineComponents = { a, b };
		merger->MergeLineComponents( layer );
		EXPECT_EQ( layer.LineComponents.size(), merged ? 1u : 2u );
	}
	// Far apart but overlapping along A's line: a short word below a long one
	// differs in thickness and is not refused for the gap either.
}

// The angle is read from the arc-cosine table, so the lookups decide: 9 degrees reads as 8.55 and
// passes, 10 reads as 10.48 and is refused. Near 180 it is mirrored, 171.45 and 169.52, and -9 has
// the same cosine as 9.
TEST_F( MergingTest, LinesNineDegreesApartMergeTenDoNot )
{
	struct CCase {
		double degrees;
		bool refused;
	};
	for( const CCase& c : { CCase{ 9, false }, CCase{ 10, true }, CCase{ 172, false }, CCase{ 170, true }, CCase{ -9, false } } ) {
		// The square letter is 11 rows high like the word and begins 8 columns after it, so
		// neither thickness nor gap refuses the pair and the angle decides.
		const auto rects = Joined( Word( 0, 3 ), { CRect( 40, 20, 51, 31 ) } );
		const auto merger = DarkMerger( PageOf( 200, 60, rects ), FilledLetters( rects ) );
		CLetterLayer& layer = merger->DarkLayer();
		const auto a = ComponentOf( layer, { 0, 1, 2 } );
		const auto b = ComponentOf( layer, { 3 }, c.degrees );
		EXPECT_EQ( CConnectedAreaMerger::AreNotMergeable( *a, *b ), c.refused ) << c.degrees;
	}
}

TEST_F( MergingTest, TwoMemberComponentsNeverAbsorbAndTheLargerMustHaveTheMembers )
{
	{
		// The four bars form one even row and would fit in every other way, but neither pair has
		// the three members that absorbing takes.
		const auto rects = Joined( Word( 0, 2 ), Word( 24, 2 ) );
		const auto merger = DarkMerger( PageOf( 200, 60, rects ), FilledLetters( rects ) );
		CLetterLayer& layer = merger->DarkLayer();
		layer.LineComponents = { ComponentOf( layer, { 0, 1 } ), ComponentOf( layer, { 2, 3 } ) };
		merger->MergeLineComponents( layer );
		EXPECT_EQ( layer.LineComponents.size(), 2u );
	}
	{
		// Both pairs are absorbed by a component of three between them.
		const auto rects = Joined( Joined( Word( 0, 2 ), Word( 24, 3 ) ), Word( 60, 2 ) );
		const auto merger = DarkMerger( PageOf( 200, 60, rects ), FilledLetters( rects ) );
		CLetterLayer& layer = merger->DarkLayer();
		// The pairs come first in the list and can absorb nothing themselves; the triple in last
		// place must still collect both.
		layer.LineComponents = { ComponentOf( layer, { 0, 1 } ), ComponentOf( layer, { 5, 6 } ), ComponentOf( layer, { 2, 3, 4 } ) };
		merger->MergeLineComponents( layer );
		ASSERT_EQ( layer.LineComponents.size(), 1u );
		EXPECT_EQ( layer.LineComponents[0]->MemberCount(), 7 );
	}
	{
		// Three wide letters beside four narrow ones: neither absorbs the other.
		const auto rects = Joined( Bars( 0, 20, 40, 11, 44, 3 ), Word( 140, 4 ) );
		const auto merger = DarkMerger( PageOf( 300, 60, rects ), FilledLetters( rects ) );
		CLetterLayer& layer = merger->DarkLayer();
		const auto wide = ComponentOf( layer, { 0, 1, 2 } );
		const auto narrow = ComponentOf( layer, { 3, 4, 5, 6 } );
		EXPECT_TRUE( CConnectedAreaMerger::AreNotMergeable( *wide, *narrow ) );
		EXPECT_TRUE( CConnectedAreaMerger::AreNotMergeable( *narrow, *wide ) );
		layer.LineComponents = { wide, narrow };
		merger->MergeLineComponents( layer );
		EXPECT_EQ( layer.LineComponents.size(), 2u );
	}
}

// A ends at 32, B spans 44 to 76 and C starts at 86. From A to C the gap is 54, from A to B 12 and
// from B to C 10. One pass in list order would leave C behind.
TEST_F( MergingTest, AComponentThatAbsorbedIsComparedAgainWithWhatItSetAside )
{
	// A (3) cannot reach C (2) until it has absorbed B (3); C comes first.
	const auto rects = Joined( Joined( Word( 0, 3 ), Word( 86, 2 ) ), Word( 44, 3 ) );
	const auto merger = DarkMerger( PageOf( 200, 60, rects ), FilledLetters( rects ) );
	CLetterLayer& layer = merger->DarkLayer();
	const auto a = ComponentOf( layer, { 0, 1, 2 } );
	const auto c = ComponentOf( layer, { 3, 4 } );
	EXPECT_TRUE( CConnectedAreaMerger::AreNotMergeable( *a, *c ) );
	// C stands between A and B in the list, so A has to reject it before it can absorb B. C has
	// two members and cannot absorb anything itself.
	layer.LineComponents = { a, c, ComponentOf( layer, { 5, 6, 7 } ) };
	merger->MergeLineComponents( layer );
	ASSERT_EQ( layer.LineComponents.size(), 1u );
	EXPECT_EQ( layer.LineComponents[0]->MemberCount(), 8 );
}

// Overlap is measured against the union of the two. With Y at 50 they share 30 of 100 columns,
// exactly 0.3, and both stay; at 49 they share 31 of 99, about 0.313, and the one taken later
// goes.
TEST_F( MergingTest, LayerConflictsKeepTheLargestFirstAndOverlapsOfAtMostThreeTenths )
{
	// X: 80 long, Y: 50 long, both 10 thick; overlaps of 30 and 31.
	for( const auto& [yLeft, kept] : { std::pair{ 50, true }, std::pair{ 49, false } } ) {
		const CRect x( 0, 20, 80, 31 );
		const CRect y( yLeft, 20, yLeft + 50, 31 );
		const cv::Mat page = PageOf( 200, 60, {} );
		const CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( page );
		CConnectedAreaMerger merger( image, FilledLetters( { x } ), image, FilledLetters( { y } ), false );
		merger.DarkLayer().LineComponents = { ComponentOf( merger.DarkLayer(), { 0 } ) };
		merger.LightLayer().LineComponents = { ComponentOf( merger.LightLayer(), { 0 } ) };
		merger.ResolveLayerConflicts();
		// Equal counts: the dark one is taken first.
		EXPECT_EQ( merger.DarkLayer().LineComponents.size(), 1u );
		EXPECT_EQ( merger.LightLayer().LineComponents.size(), kept ? 1u : 0u ) << yLeft;
	}
	// Larger member counts first: the light pair beats the dark single.
	const cv::Mat page = PageOf( 200, 60, {} );
	const CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( page );
	CConnectedAreaMerger merger( image, FilledLetters( { CRect( 0, 20, 60, 31 ), CRect( 100, 20, 110, 31 ) } ), image, FilledLetters( Word( 0, 5 ) ),
		false );
	const auto single = ComponentOf( merger.DarkLayer(), { 0 } );
	const auto apart = ComponentOf( merger.DarkLayer(), { 1 } );
	// The word has five members against one and is taken first. It covers columns 0 to 56 of the
	// single's 0 to 60, so the single goes; the letter at 100 meets nothing and stays.
	const auto word = ComponentOf( merger.LightLayer(), { 0, 1, 2, 3, 4 } );
	merger.DarkLayer().LineComponents = { single, apart };
	merger.LightLayer().LineComponents = { word };
	merger.ResolveLayerConflicts();
	EXPECT_EQ( merger.DarkLayer().LineComponents, ( Twk::CArray<CPtr<CLineComponent>>{ apart } ) );
	EXPECT_EQ( merger.LightLayer().LineComponents, ( Twk::CArray<CPtr<CLineComponent>>{ word } ) );
}

// Records --------------------------------------------------------------------------

using RecordsTest = MergerTest;

// All rows of letters are 11 high, thickness 10, so the limit is 20: a length of 19 is removed and
// one of exactly 20 stays. For the single pixel the limit is twice 0, which no length falls below.
TEST_F( RecordsTest, ShortComponentsAreRemovedBelowTwoThicknesses )
{
	const std::vector<CRect> rects = { CRect( 10, 10, 29, 21 ), CRect( 10, 40, 30, 51 ), CRect( 10, 70, 11, 71 ) };
	const auto merger = DarkMerger( PageOf( 100, 100, rects ), FilledLetters( rects ) );
	CLetterLayer& layer = merger->DarkLayer();
	const auto kept = ComponentOf( layer, { 1 } );
	// A single pixel has no thickness and is kept.
	const auto dot = ComponentOf( layer, { 2 } );
	layer.LineComponents = { ComponentOf( layer, { 0 } ), kept, dot };
	merger->RemoveShortComponents( layer );
	EXPECT_EQ( layer.LineComponents, ( Twk::CArray<CPtr<CLineComponent>>{ kept, dot } ) );
}

TEST_F( RecordsTest, ARatioOfExactlyFiveGivesOneRecordLongerOnesAreSplit )
{
	// Line images 55 x 11 and 56 x 11.
	for( const auto& [right, width] : { std::pair{ 64, 55 }, std::pair{ 65, 54 } } ) {
		const CRect rect( 10, 10, right, 21 );
		const auto merger = DarkMerger( PageOf( 100, 40, { rect } ), FilledLetters( { rect } ) );
		CLetterLayer& layer = merger->DarkLayer();
		layer.LineComponents = { ComponentOf( layer, { 0 } ) };
		const auto image = merger->ExtractComponentImage( *layer.LineComponents[0], layer );
		// The line image is one column wider than the rectangle: 10 to 64 is 54 columns, the image
		// has 55.
		EXPECT_EQ( WidthOf( image.Ptr() ), right - 9 );
		EXPECT_EQ( HeightOf( image.Ptr() ), 11 );
		Twk::CArray<Image::CLineComponentImage> records;
		// 55 / 11 is exactly 5 and the whole image becomes the record; 56 / 11 is more, so it goes
		// through the split. With no gap in it the split yields one piece, 54 wide.
		merger->MakeRecords( layer, records );
		ASSERT_EQ( records.size(), 1u );
		// A piece leaves its last inked column out.
		EXPECT_EQ( WidthOf( records[0].Image.Ptr() ), width );
		EXPECT_EQ( HeightOf( records[0].Image.Ptr() ), 11 );
		EXPECT_EQ( records[0].Score, -1.0 );
		ASSERT_TRUE( records[0].Quadrangle.has_value() );
		EXPECT_EQ( records[0].Quadrangle->Size(), 4 );
		const Twk::CRect box = records[0].Quadrangle->BoundingRect();
		EXPECT_NEAR( box.left, 10, 1 );
		EXPECT_NEAR( box.top, 10, 1 );
		EXPECT_NEAR( box.bottom, 21, 1 );
	}
}

TEST_F( RecordsTest, ALongLineGivesARecordAPieceInColumnOrder )
{
	// Two words of one component, 60 columns apart.
	const auto rects = Joined( Word( 10, 10 ), Word( 190, 8 ) );
	const auto merger = DarkMerger( PageOf( 400, 60, rects ), FilledLetters( rects ) );
	CLetterLayer& layer = merger->DarkLayer();
	// The component is put together by hand, since the blank stretch between the words is far
	// wider than the gap that merging allows.
	layer.LineComponents = { ComponentOf( layer, Range( 0, 18 ) ) };
	Twk::CArray<Image::CLineComponentImage> records;
	merger->MakeRecords( layer, records );
	ASSERT_EQ( records.size(), 2u );
	const Twk::CRect first = records[0].Quadrangle->BoundingRect();
	const Twk::CRect second = records[1].Quadrangle->BoundingRect();
	// The quadrangles are in page coordinates, so a piece's place within the line image has been
	// carried back to the page.
	EXPECT_NEAR( first.left, 10, 1 );
	EXPECT_NEAR( first.right, 10 + 9 * 12 + 8, 2 );
	EXPECT_NEAR( second.left, 190, 2 );
	EXPECT_NEAR( second.right, 190 + 7 * 12 + 8, 2 );
	EXPECT_EQ( HeightOf( records[0].Image.Ptr() ), 11 );
	const cv::Mat firstPixels = TransformTests::ImageMat( records[0].Image.Ptr() );
	// The first column of the piece is inked over its full height: the cut is at the word's edge,
	// with no blank margin.
	EXPECT_EQ( cv::countNonZero( firstPixels.col( 0 ) ), 11 );
}

TEST_F( RecordsTest, DarkRecordsComeFirstAndLightTextIsBlackOnWhite )
{
	// Dark bars on paper above, white bars on a black band below.
	cv::Mat page = PageOf( 400, 200, Joined( Word( 20, 25 ), { CRect( 0, 100, 400, 200 ) } ) );
	// Clears the bars out of the band, which makes them white letters on black.
	for( const CRect& r : Bars( 20, 140, 8, 11, 12, 25 ) ) {
		page( cv::Rect( r.left, r.top, r.Width(), r.Height() ) ).setTo( 0 );
	}
	const CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( page );
	const CPtr<Image::IImage> inverted = Image::InvertImage( image.Ptr(), nullptr, nullptr );
	// Drops areas 100 or more wide. Without it the band itself, and in the inverted image the
	// paper around the text, would enter as huge letters; the bars are 8 wide.
	const auto small = []( const Twk::CArray<CLetterArea>& areas ) {
		Twk::CArray<CLetterArea> kept;
		std::copy_if( areas.begin(), areas.end(), std::back_inserter( kept ), []( const CLetterArea& a ) { return a.Width() < 100; } );
		return kept;
	};
	CConnectedAreaMerger merger( image, small( Image::BuildLetterAreas( image.Ptr() ) ), inverted, small( Image::BuildLetterAreas( inverted.Ptr() ) ),
		false );
	const auto records = merger.Merge();
	ASSERT_EQ( records.size(), 2u );
	EXPECT_LT( records[0].Quadrangle->BoundingRect().bottom, 100 );
	EXPECT_GT( records[1].Quadrangle->BoundingRect().top, 100 );
	for( const auto& record : records ) {
		EXPECT_EQ( record.Score, -1.0 );
		const cv::Mat pixels = TransformTests::ImageMat( record.Image.Ptr() );
		// Bars of 8 black columns and 4 white ones.
		const double black = cv::countNonZero( pixels ) / static_cast<double>( pixels.total() );
		EXPECT_NEAR( black, 8.0 / 12, 0.05 );
		EXPECT_EQ( pixels.rows, 11 );
	}
	// Once only.
	EXPECT_INTERNAL_ERROR( merger.Merge() );
}

TEST_F( RecordsTest, ComponentsWithoutThicknessGiveRecordsToo )
{
	// A rule one pixel high is kept (thickness 0) and split as a long line;
	// a single pixel is one record.
	for( const CRect& rect : { CRect( 10, 20, 60, 21 ), CRect( 10, 20, 11, 21 ) } ) {
		// One row of ink means a distance of 0 between its first and last row, so limits that
		// scale with the thickness become 0 here.
		const auto merger = DarkMerger( PageOf( 100, 40, { rect } ), FilledLetters( { rect } ) );
		CLetterLayer& layer = merger->DarkLayer();
		merger->BuildCentreTrees();
		// Grown and not put together by hand, to show that growth accepts a seed without
		// thickness.
		layer.LineComponents = { merger->GrowLineComponent( 0, LineAt( CentreOf( rect ), 0 ), layer ) };
		ASSERT_NE( layer.LineComponents[0], nullptr );
		EXPECT_EQ( layer.LineComponents[0]->Thickness, 0 );
		// Twice a thickness of 0 is 0, so neither component counts as short.
		merger->RemoveShortComponents( layer );
		ASSERT_EQ( layer.LineComponents.size(), 1u );
		Twk::CArray<Image::CLineComponentImage> records;
		// The rule's image is 51 by 1 and far above the ratio of 5, so it is split, yet stays one
		// piece for want of gaps.
		merger->MakeRecords( layer, records );
		ASSERT_EQ( records.size(), 1u ) << rect.right;
		EXPECT_EQ( HeightOf( records[0].Image.Ptr() ), 1 );
		EXPECT_TRUE( records[0].Quadrangle.has_value() );
	}
}

TEST_F( RecordsTest, EmptyLayersGiveNoRecordsAndImagesMustBeBlackWhite )
{
	const cv::Mat page = PageOf( 100, 100, {} );
	const CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( page );
	CConnectedAreaMerger merger( image, {}, image, {}, true );
	EXPECT_TRUE( merger.Merge().empty() );
	EXPECT_TRUE( merger.DarkLayer().CentreTree.IsEmpty() );
	const CPtr<Image::IImage> gray = TransformTests::RasterImage( page );
	// The constructor refuses a gray or null image straight away, and it checks both of its
	// images.
	EXPECT_INTERNAL_ERROR( CConnectedAreaMerger( gray, {}, image, {}, false ) );
	EXPECT_INTERNAL_ERROR( CConnectedAreaMerger( image, {}, gray, {}, false ) );
	EXPECT_INTERNAL_ERROR( CConnectedAreaMerger( image, {}, nullptr, {}, false ) );
}

TEST_F( RecordsTest, AModelOfNoClassIsTheFileErrorAndTheShippedOneIsFoundWithoutAPackage )
{
	const CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( PageOf( 10, 10, {} ) );
	// The folder starts without models, so that the file written next is the one the merger finds.
	const Twk::CUnicodeString folder = ModelInstall::InstallModels( {} );
	Twk::CFile( Twk::FileSystem::Merge( folder, TextModels::MergeDirectionModelName ), Twk::CFile::modeCreate | Twk::CFile::modeWrite ).Write( "", 1 );
	ModelInstall::InstallPackage( folder );
	// The merger reads its model while it is being constructed, so a broken file shows up here and
	// not later in Merge.
	EXPECT_CHECK_ERROR( CConnectedAreaMerger( image, {}, image, {}, false ), Twk::ERR_FILE_ERROR );
	// With the package gone the same construction must succeed from the shipped model.
	ModelInstall::Uninstall();
	EXPECT_NO_THROW( CConnectedAreaMerger( image, {}, image, {}, false ) );
}

// The split of long line images ---------------------------------------------------

// Columns of a line image 20 high: '#' ink over the whole height, '.' blank.
CPtr<Image::IImage> LineImage( const std::string& columns )
{
	// Starts blank and inks whole columns, since the split depends on which columns hold ink and
	// not on shapes.
	cv::Mat page = cv::Mat::zeros( 20, static_cast<int>( columns.size() ), CV_8UC1 );
	for( size_t x = 0; x < columns.size(); x++ ) {
		if( columns[x] == '#' ) {
			page.col( static_cast<int>( x ) ).setTo( 255 );
		}
	}
	return TransformTests::BlackWhiteImage( page );
}

// count columns of two inked, two blank, ending on ink.
std::string Text( int count )
{
	std::string text;
	for( int x = 0; x < count; x++ ) {
		text += x % 4 < 2 ? '#' : '.';
	}
	// Drops the blank tail, so that the gap after a text is exactly what Blank adds. Column 0 is
	// inked, so the loop ends for any count of at least 1; 0 is not allowed.
	while( text.back() != '#' ) {
		text.pop_back();
	}
	return text;
}

std::string Blank( int count )
{
	return std::string( static_cast<size_t>( count ), '.' );
}

// A piece is a pair of columns, its start and its end, the end being the last inked column, which
// is left out. Fragments under 40 columns are no pieces of their own.
TEST( SplitLongLineImageTest, PiecesAtGapsAndTheFateOfShortOnes )
{
	using CPieces = Twk::CArray<std::pair<int, int>>;
	const std::string word = Text( 100 ); // 98 columns, last ink at 97
	struct CCase {
		const char* name;
		std::string columns;
		CPieces pieces;
	};
	// In "equal gaps" the 18 columns of short text lie at 118 to 135, with 20 blank columns on
	// both sides, and join the piece on the left, which then ends at 135. The next starts at 155,
	// the last blank column before the word at 156. The single inked column is a piece in spite of
	// its width.
	const CCase cases[] = {
		// Three blank columns at most: one piece to the last key column.
		{ "text", word + Blank( 3 ) + word, { { 0, 197 } } },
		// 20 blank: the first ends at its last ink, the next starts at the
		// stretch's last blank column.
		{ "wide gap", word + Blank( 20 ) + word, { { 0, 97 }, { 117, 214 } } },
		// A gap of g columns adds g - 1: 7 ends a piece (G = 6), 6 does not.
		{ "gap 7", word + Blank( 7 ) + word, { { 0, 97 }, { 104, 201 } } },
		{ "gap 6", word + Blank( 6 ) + word, { { 0, 200 } } },
		// Short fragments (under 40 columns) join a neighbour or vanish; the
		// last key column is the last but one.
		{ "short last", word + Blank( 20 ) + Text( 20 ), { { 0, 134 } } },
		{ "short first", Text( 20 ) + Blank( 20 ) + word, { { 0, 134 } } },
		{ "lone short", Blank( 5 ) + Text( 30 ) + Blank( 5 ), {} },
		{ "no ink", Blank( 50 ), {} },
		{ "equal gaps", word + Blank( 20 ) + Text( 20 ) + Blank( 20 ) + word, { { 0, 135 }, { 155, 252 } } },
		{ "one column", "#", { { 0, 1 } } },
	};
	for( const CCase& c : cases ) {
		// The temporary image lives until the end of the whole expression, so the raw pointer
		// stays valid during the call.
		EXPECT_EQ( Image::SplitLongLineImage( LineImage( c.columns ).Ptr() ), c.pieces ) << c.name;
	}
	EXPECT_INTERNAL_ERROR( Image::SplitLongLineImage( nullptr ) );
	// Columns are judged by black and white pixels, so a gray image is refused like a null one.
	EXPECT_INTERNAL_ERROR( Image::SplitLongLineImage( TransformTests::RasterImage( cv::Mat::zeros( 4, 4, CV_8UC1 ) ).Ptr() ) );
}

} // namespace
