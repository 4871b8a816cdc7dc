// Whether a quadrangle fits the text: the direction records, the agreement
// test, the dominant-direction fallback, the groups and their selection, the
// share of text outside, and the errors.
#include "image/crop/CropTextChecker.h"

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"

#include "tests/skew/DetectedWords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using Drennix::Geometry::CFPoint;
using Image::CCropTextChecker;
using Image::CTextDirectionRecord;
using SkewTests::CDetectedCollection;
using SkewTests::CDetectedWord;

using CCorners = std::array<Twk::CPoint, 4>;

// Checks crop quadrangles against synthetic words, first through the checker's separate static
// steps and then through the whole check. Corners become two side records; text objects are tested
// for agreement with them, and if too few agree, the dominant direction of the text is tried
// instead. Text that passes is grouped by closeness, the largest groups are joined into a region,
// and the part of it outside the quadrangle decides. Helpers place words at exact positions and
// angles, so the expected counts, gaps and areas can be worked out by hand.
const CCorners Page = { Twk::CPoint( 100, 100 ), Twk::CPoint( 900, 100 ), Twk::CPoint( 900, 700 ), Twk::CPoint( 100, 700 ) };

// The page rectangle turned about its centre (degrees, positive descending
// to the right).
CCorners TurnedPage( double degrees )
{
	// With y growing downwards this rotation lowers the right-hand side for a positive angle. At
	// 10 degrees the top left corner, offset (-400, -300), moves to about (-341.8, -364.9) and
	// rounds to (158, 35).
	const double a = degrees * std::numbers::pi / 180;
	CCorners corners;
	const double offsets[4][2] = { { -400, -300 }, { 400, -300 }, { 400, 300 }, { -400, 300 } };
	for( int i = 0; i < 4; i++ ) {
		const double x = offsets[i][0];
		const double y = offsets[i][1];
		corners[static_cast<size_t>( i )] =
			CFPoint( 500 + x * std::cos( a ) - y * std::sin( a ), 400 + x * std::sin( a ) + y * std::cos( a ) ).Round();
	}
	return corners;
}

// Words of the angle scattered over the page's inside, far apart (no groups).
void AddScattered( CDetectedCollection& collection, int count, double degrees, int first = 0 )
{
	// Index i picks a cell in a grid of five columns, so i = 7 lands in column 2 of row 1, at
	// (470, 290). Passing the count already placed as first lets a second call with another angle
	// go on in free cells.
	for( int i = first; i < first + count; i++ ) {
		const double x = 250 + ( i % 5 ) * 110;
		const double y = 200 + ( i / 5 ) * 90;
		collection.Words.push_back( CDetectedWord::Horizontal( x, y, 60, 12, degrees ) );
	}
}

// A row of touching-close horizontal words (gap 8 with height 20).
std::vector<Twk::CPtr<CDetectedWord>> AddRow( CDetectedCollection& collection, int count, double y, double x = 130 )
{
	// The returned pointers share the words with the collection, so a test can still change one of
	// them, for example give it an extra rectangle, after the row has been added.
	std::vector<Twk::CPtr<CDetectedWord>> row;
	for( int i = 0; i < count; i++ ) {
		row.push_back( CDetectedWord::Horizontal( x + i * 38, y, 30, 20 ) );
		collection.Words.push_back( row.back() );
	}
	return row;
}

Twk::CPtr<CDetectedCollection> Collection()
{
	return Twk::CPtr<CDetectedCollection>( new CDetectedCollection );
}

Image::CCropTextCheckResult Check( const CCorners& corners, const CDetectedCollection& collection )
{
	CCropTextChecker checker;
	Image::CCropTextCheckResult result;
	checker.CheckCropWithRegion( result, &collection, corners );
	// Both entry points must give the same code. As the function returns a value, a fatal
	// assertion is not possible here.
	EXPECT_EQ( checker.CheckCrop( corners, &collection ), result.Code );
	return result;
}

CCropTextChecker::CTextObjects TextObjects( const CDetectedCollection& collection )
{
	CCropTextChecker::CTextObjects objects;
	// Keeps the order of Words, so an index in a bit set or group built from this list is also the
	// position in the collection.
	for( const Twk::CPtr<CDetectedWord>& word : collection.Words ) {
		objects.push_back( Twk::CPtr<Image::IDetectedTextObject>( word.Ptr() ) );
	}
	return objects;
}

// A text object with set segments only.
class CSegmentsObject : public Image::IDetectedTextObject {
public:
	// Left at their defaults unless a test sets them. Heading sets Direction alone, so the
	// agreement cases differ in nothing but that segment and the record.
	Image::CDetectedSegment Direction;
	Image::CDetectedSegment Upper;
	Image::CDetectedSegment Lower;

	Twk::CPtr<Image::IRegion> GetRegion() const override { return Image::CreateObject<Image::IRegion>( u"Image.Region" ); }
	Twk::CRect GetBoundingRect() const override { return Twk::CRect(); }
	void GetOutline( Drennix::Geometry::CFPolygon& outline ) const override { outline = Drennix::Geometry::CFPolygon(); }
	double GetScore() const override { return 1; }
	Image::CDetectedSegment GetUpperSegment() const override { return Upper; }
	Image::CDetectedSegment GetLowerSegment() const override { return Lower; }
	void GetRect( double& left, double& top, double& right, double& bottom ) const override { left = top = right = bottom = 0; }
	Image::CDetectedSegment GetDirectionSegment() const override { return Direction; }
	std::optional<bool> IsVertical() const override { return std::nullopt; }
};

Twk::CPtr<CSegmentsObject> Heading( Twk::CPoint start, Twk::CPoint end )
{
	const Twk::CPtr<CSegmentsObject> object( new CSegmentsObject );
	object->Direction = Image::CDetectedSegment{ start, end };
	return object;
}

double RegionArea( const CCorners& corners )
{
	// Measured by the region itself and not as width times height, so that the limits in the tests
	// rest on the region's own way of counting area.
	const Twk::CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignPolygon( corners.data(), 4 );
	return region->GetArea();
}

TEST( CropTextCheckerTest, SideRecords )
{
	CTextDirectionRecord a;
	CTextDirectionRecord b;
	// Parallel opposite sides: two directions, whatever the corner order.
	CCropTextChecker::MakeSideRecords( { Page[2], Page[0], Page[3], Page[1] }, a, b );
	// The corners arrive as bottom right, top left, bottom left, top right, which would cross if
	// joined in that order. They have to be sorted before sides are formed.
	EXPECT_EQ( a.Kind, Image::TDK_Direction );
	EXPECT_EQ( b.Kind, Image::TDK_Direction );
	// A is the left side, B the top.
	EXPECT_NEAR( std::abs( a.Line1.A() ), 1, 1e-12 );
	// A line's normal may point either way, so only the size of the coefficient is compared: 1 for
	// A means an upright line, 1 for B a level one.
	EXPECT_NEAR( std::abs( b.Line1.B() ), 1, 1e-12 );
	// A trapezoid narrowing upwards: its left and right sides meet above it.
	CCropTextChecker::MakeSideRecords( { Twk::CPoint( 300, 100 ), Twk::CPoint( 700, 100 ), Twk::CPoint( 900, 500 ), Twk::CPoint( 100, 500 ) }, a, b );
	EXPECT_EQ( a.Kind, Image::TDK_VanishingPoint );
	// The sides are 400 apart at y = 100 and 800 apart at y = 500, so they close in by one for
	// each unit upwards. From y = 100 they need 400 more, which puts the meeting point at y =
	// -300, midway at x = 500.
	EXPECT_EQ( a.Point, Twk::CPoint( 500, -300 ) );
	EXPECT_EQ( b.Kind, Image::TDK_Direction );
	// Sides meeting beyond the 32-bit plane count as a direction.
	CCropTextChecker::MakeSideRecords( { Twk::CPoint( 0, 0 ), Twk::CPoint( 2000000000, 0 ), Twk::CPoint( 2000000000, 1000001 ), Twk::CPoint( 0, 1000000 ) }, a, b );
	// The lower side rises by 1 over 2000000000, so from a height of 1000000 it meets the upper
	// one near x = -2 * 10^15, far outside the 32-bit range.
	EXPECT_EQ( b.Kind, Image::TDK_Direction );
	// Corners that do not sort into a convex quadrangle.
	for( const CCorners& corners : { CCorners{ Twk::CPoint( 0, 0 ), Twk::CPoint( 100, 0 ), Twk::CPoint( 50, 10 ), Twk::CPoint( 0, 100 ) },
			 CCorners{ Twk::CPoint( 0, 0 ), Twk::CPoint( 50, 0 ), Twk::CPoint( 100, 0 ), Twk::CPoint( 0, 100 ) },
			 CCorners{ Twk::CPoint( 5, 5 ), Twk::CPoint( 5, 5 ), Twk::CPoint( 5, 5 ), Twk::CPoint( 5, 5 ) } } ) {
		// The three sets are a corner lying inside the triangle of the others, three corners on
		// one line, and four equal points.
		EXPECT_EQ( TestSupport::RaisedError( [&] { CCropTextChecker::MakeSideRecords( corners, a, b ); } ), "internal" );
	}
}

TEST( CropTextCheckerTest, AgreementWithinFiveDegrees )
{
	CTextDirectionRecord horizontal;
	horizontal.Kind = Image::TDK_Direction;
	horizontal.Line1 = Drennix::Geometry::CFloatLine( CFPoint( 0, 0 ), CFPoint( 1, 0 ) );
	CTextDirectionRecord point;
	point.Kind = Image::TDK_VanishingPoint;
	// The heading from (0, 1000) to (1000, 900) has slope -0.1, and so has the line from its
	// middle (500, 950) to this point, so they agree. A level heading at y = 1000 is about 6
	// degrees off that line and fails.
	point.Point = Twk::CPoint( 10000, 0 );
	struct CCase {
		const char* Name;
		Twk::CPtr<CSegmentsObject> Object;
		const CTextDirectionRecord& Record;
		bool Agrees;
	};
	// tan(4.9 degrees) * 1000 = 85.7, tan(5.1 degrees) * 1000 = 89.2.
	const CCase cases[] = {
		{ "4.9 degrees", Heading( { 0, 0 }, { 1000, 86 } ), horizontal, true },
		{ "5.1 degrees", Heading( { 0, 0 }, { 1000, 90 } ), horizontal, false },
		{ "reversed", Heading( { 1000, 86 }, { 0, 0 } ), horizontal, true },
		{ "towards the point", Heading( { 0, 1000 }, { 1000, 900 } ), point, true },
		{ "across the point's ray", Heading( { 0, 1000 }, { 1000, 1000 } ), point, false },
		{ "no length", Heading( { 7, 7 }, { 7, 7 } ), horizontal, false },
		{ "the point at the middle", Heading( { 9000, 0 }, { 11000, 0 } ), point, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Two cases have no angle to measure and count as disagreeing: a segment of no length, and
		// one whose middle is the vanishing point itself, so that no ray leads from one to the
		// other.
		EXPECT_EQ( CCropTextChecker::AgreesWithRecord( *c.Object, c.Record ), c.Agrees );
	}
}

TEST( CropTextCheckerTest, DominantDirection )
{
	CTextDirectionRecord a;
	CTextDirectionRecord b;
	// Text falling by 44 degrees lies in the bin from -45 to -36 degrees; the
	// tied pairs around it give the lower edge, -45 degrees.
	const Twk::CPtr<CDetectedCollection> collection = Collection();
	AddScattered( *collection, 12, 44 );
	CCropTextChecker::GetDominantDirectionRecords( TextObjects( *collection ), nullptr, a, b );
	ASSERT_EQ( b.Kind, Image::TDK_Direction );
	ASSERT_EQ( a.Kind, Image::TDK_Direction );
	const double c = std::sqrt( 0.5 );
	// The product of the two parts does not change when the direction is reversed. For a unit
	// vector at 45 degrees it is 0.5, while 44 degrees would give about 0.4997, so the tolerance
	// tells the bin edge from the angle of the words.
	EXPECT_NEAR( b.Line1.GetDirection().x * b.Line1.GetDirection().y, c * c, 1e-12 );
	EXPECT_NEAR( b.Line1.C(), 0, 1e-12 );
	// The normals have a zero dot product: the two records are at right angles to each other.
	EXPECT_NEAR( std::abs( a.Line1.A() * b.Line1.A() + a.Line1.B() * b.Line1.B() ), 0, 1e-12 );

	// With a region, the objects inside it decide; with fewer than 10 inside, all.
	for( int i = 0; i < 14; i++ ) {
		// 14 level words against the 12 slanted ones, so the answer shows which words were
		// counted: level wins over all 26, the slant wins where only the first 12 lie inside the
		// region.
		collection->Words.push_back( CDetectedWord::Horizontal( 2000 + i * 100, 3000, 60, 12 ) );
	}
	const Twk::CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 0, 0, 1000, 1000 ) );
	CCropTextChecker::GetDominantDirectionRecords( TextObjects( *collection ), region.Ptr(), a, b );
	EXPECT_NEAR( b.Line1.GetDirection().x * b.Line1.GetDirection().y, 0.5, 1e-12 );
	CCropTextChecker::GetDominantDirectionRecords( TextObjects( *collection ), nullptr, a, b );
	EXPECT_NEAR( std::abs( b.Line1.B() ), 1, 1e-12 );
	// Only the columns at x = 250 and 360 start inside this smaller region, at most 6 words of the
	// 12, so the choice goes back to all objects and level wins again.
	region->AssignRect( Twk::CRect( 0, 0, 400, 400 ) );
	CCropTextChecker::GetDominantDirectionRecords( TextObjects( *collection ), region.Ptr(), a, b );
	EXPECT_NEAR( std::abs( b.Line1.B() ), 1, 1e-12 );

	// Fewer than 10 usable objects: unknown.
	const Twk::CPtr<CDetectedCollection> few = Collection();
	AddScattered( *few, 9, 0 );
	// The tenth word has no width and so no direction. The list has ten entries but only nine
	// usable ones.
	few->Words.push_back( CDetectedWord::Horizontal( 500, 500, 0, 12 ) );
	CCropTextChecker::GetDominantDirectionRecords( TextObjects( *few ), nullptr, a, b );
	EXPECT_EQ( a.Kind, Image::TDK_Unknown );
	EXPECT_EQ( b.Kind, Image::TDK_Unknown );
}

TEST( CropTextCheckerTest, MedianHeightAndGroups )
{
	const Twk::CPtr<CDetectedCollection> heights = Collection();
	// Given out of order on purpose. Sorted they are 10, 20, 30, 40, and index 4 / 2 = 2 picks 30.
	for( const double h : { 30.0, 10.0, 20.0, 40.0 } ) {
		heights->Words.push_back( CDetectedWord::Horizontal( 0, 0, 50, h ) );
	}
	// The upper middle of an even count.
	EXPECT_EQ( CCropTextChecker::GetMedianTextHeight( TextObjects( *heights ) ), 30 );
	EXPECT_EQ( TestSupport::RaisedError( [] { CCropTextChecker::GetMedianTextHeight( {} ); } ), "internal" );

	// Height 20: gaps below 40 join, a gap of exactly 40 does not; a chain
	// joins its ends; unmarked objects take no part.
	const Twk::CPtr<CDetectedCollection> words = Collection();
	const auto add = [&]( double x, double y ) { words->Words.push_back( CDetectedWord::Horizontal( x, y, 100, 20 ) ); };
	add( 0, 0 );     // 0
	add( 139, 0 );   // 1: 39 after 0
	add( 278, 0 );   // 2: 39 after 1
	add( 418, 0 );   // 3: 40 after 2
	add( 0, 59 );    // 4: 39 below 0 (rows 10 high each side of the middle)
	add( 0, 2000 );  // 5: far, not marked
	add( 0, 2010 );  // 6: overlaps 5
	const CCropTextChecker::CTextObjects objects = TextObjects( *words );
	// One bit for each object, marked or not, since the groups refer to objects by their index in
	// the full list.
	Twk::CDynamicBitSet marked( objects.size() );
	for( const size_t i : { 0, 1, 2, 3, 4, 6 } ) {
		marked.Set( i );
	}
	const CCropTextChecker::CGroups groups = CCropTextChecker::GroupTextObjects( objects, marked );
	// Object 3 is alone because its gap equals the limit, and 6 because its only neighbour, 5, is
	// not marked. Groups come in the order of their first index, but members within a group need
	// not be sorted: 4 stands before 1.
	ASSERT_EQ( groups.size(), 3u );
	EXPECT_EQ( groups[0], ( Twk::CArray<int>{ 0, 4, 1, 2 } ) );
	EXPECT_EQ( groups[1], ( Twk::CArray<int>{ 3 } ) );
	EXPECT_EQ( groups[2], ( Twk::CArray<int>{ 6 } ) );
	marked.Set( 5 );
	EXPECT_EQ( CCropTextChecker::GroupTextObjects( objects, marked ).back(), ( Twk::CArray<int>{ 5, 6 } ) );

	// Height 0: not even overlapping objects are neighbours.
	const Twk::CPtr<CDetectedCollection> flat = Collection();
	flat->Words.push_back( CDetectedWord::Horizontal( 0, 0, 100, 0.2 ) );
	flat->Words.push_back( CDetectedWord::Horizontal( 50, 0, 100, 0.2 ) );
	Twk::CDynamicBitSet both( 2 );
	// The comparison is strict, so with a limit of 0 even a gap of 0 does not join the two.
	both.Set( 0 );
	both.Set( 1 );
	EXPECT_EQ( CCropTextChecker::GroupTextObjects( TextObjects( *flat ), both ).size(), 2u );
}

TEST( CropTextCheckerTest, TheSevenLargestGroupsOfAtLeastNine )
{
	CCropTextChecker::CGroups groups;
	for( const int size : { 3, 9, 12, 8, 20, 9, 10, 11, 15, 9 } ) {
		// Each group is filled with its own size as the value, so the flat result shows which
		// groups were taken and in what order. Eight of the ten reach 9, one more than may be
		// selected.
		groups.emplace_back( static_cast<size_t>( size ), size );
	}
	// Sizes 20, 15, 12, 11, 10 and the first two groups of 9.
	Twk::CArray<int> expected;
	for( const int size : { 20, 15, 12, 11, 10, 9, 9 } ) {
		expected.insert( expected.end(), static_cast<size_t>( size ), size );
	}
	EXPECT_EQ( CCropTextChecker::SelectLargestGroups( groups ), expected );
	// All below 9: nothing.
	EXPECT_TRUE( CCropTextChecker::SelectLargestGroups( { { 1, 2 }, { 3 }, Twk::CArray<int>( 8, 4 ) } ).empty() );
}

TEST( CropTextCheckerTest, AnswersOfTheQuadrangleAndOfTheDominantDirection )
{
	{
		SCOPED_TRACE( "no objects" );
		// With nothing to judge, the quadrangle fits and no region is made. An empty region, as in
		// the next case, means that the selection ran and found nothing.
		const Image::CCropTextCheckResult result = Check( Page, *Collection() );
		EXPECT_EQ( result.Code, Image::CTC_Fits );
		EXPECT_EQ( result.TextRegion, nullptr );
	}
	{
		SCOPED_TRACE( "5 of 10 agree: no fallback" );
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		// Half is enough: 5 level words agree with the level page, the 5 at 30 degrees do not, and
		// the dominant direction is not asked for.
		AddScattered( *collection, 5, 0 );
		AddScattered( *collection, 5, 30, 5 );
		const Image::CCropTextCheckResult result = Check( Page, *collection );
		EXPECT_EQ( result.Code, Image::CTC_Fits );
		// Every group below 9: nothing selected, nothing outside.
		ASSERT_NE( result.TextRegion, nullptr );
		EXPECT_TRUE( result.TextRegion->IsEmpty() );
	}
	{
		SCOPED_TRACE( "4 of 10 agree, the dominant direction explains 6" );
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		// The page is turned by 10 degrees, so these 4 agree with it while the 6 level words are
		// 10 degrees off, beyond the limit of 5. Four of ten is below half, but the level
		// direction then accounts for six.
		AddScattered( *collection, 4, 10 );
		AddScattered( *collection, 6, 0, 4 );
		EXPECT_EQ( Check( TurnedPage( 10 ), *collection ).Code, Image::CTC_DominantDirection );
	}
	{
		SCOPED_TRACE( "the dominant direction explains 4 of 10" );
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		// None of the three angles is within 5 degrees of a page turned by 10. Level is the most
		// frequent with 4 words, still below half, so the check ends before any region is built.
		AddScattered( *collection, 4, 0 );
		AddScattered( *collection, 3, 30, 4 );
		AddScattered( *collection, 3, 60, 7 );
		const Image::CCropTextCheckResult result = Check( TurnedPage( 10 ), *collection );
		EXPECT_EQ( result.Code, Image::CTC_Rejected );
		EXPECT_EQ( result.TextRegion, nullptr );
	}
	{
		SCOPED_TRACE( "an unknown dominant direction" );
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		// No word agrees with the page, and nine objects are one too few for a dominant direction,
		// so there is nothing to fall back on.
		AddScattered( *collection, 9, 30 );
		const Image::CCropTextCheckResult result = Check( Page, *collection );
		EXPECT_EQ( result.Code, Image::CTC_Rejected );
		EXPECT_EQ( result.TextRegion, nullptr );
	}
	{
		SCOPED_TRACE( "text toward the vanishing point of a trapezoid" );
		const CCorners trapezoid = { Twk::CPoint( 300, 100 ), Twk::CPoint( 700, 100 ), Twk::CPoint( 900, 500 ), Twk::CPoint( 100, 500 ) };
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		// Upright words along rays from (500, -300), three on each side.
		for( const double x : { 250.0, 300.0, 350.0, 650.0, 700.0, 750.0 } ) {
			// The angle of the ray from the apex (500, -300) to (x, 400). At the word's start the
			// ray is 450 below the apex and not 700, so the sideways offset shrinks by 450 / 700:
			// x = 250 starts near 339. Even the steepest rays, through 350 and 650, are about 12
			// degrees from upright, so a plain upright direction would not match. Six words are
			// also too few for the fallback, so the vanishing point must give the answer.
			const double degrees = std::atan2( 400 - -300, x - 500 ) * 180 / std::numbers::pi;
			collection->Words.push_back( CDetectedWord::Horizontal( 500 + ( x - 500 ) * 450 / 700, 150, 300, 12, degrees ) );
		}
		EXPECT_EQ( Check( trapezoid, *collection ).Code, Image::CTC_Fits );
	}
}

TEST( CropTextCheckerTest, SelectedTextOutsideTheQuadrangle )
{
	const double pageArea = RegionArea( Page );
	// The smallest whole area that reaches the permitted share of the quadrangle. One less must
	// pass and this one must be rejected, which shows that the limit itself already counts as too
	// much.
	const int limit = static_cast<int>( std::ceil( pageArea * CCropTextChecker::MaxOutsideRatio ) );
	for( const int outside : { limit - 1, limit } ) {
		SCOPED_TRACE( outside );
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		// Nine words, the smallest group that is selected, so that the region holds this row.
		const std::vector<Twk::CPtr<CDetectedWord>> row = AddRow( *collection, 9, 300 );
		// One unit high and to the right of the page's edge at 900, so its width is exactly the
		// area outside.
		row[4]->ExtraRect = Twk::CRect( 950, 650, 950 + outside, 651 );
		const Image::CCropTextCheckResult result = Check( Page, *collection );
		EXPECT_EQ( result.Code, outside == limit ? Image::CTC_Rejected : Image::CTC_Fits );
		// A rejection for text outside still hands back the region, unlike a rejection for
		// direction, which comes before it is built.
		ASSERT_NE( result.TextRegion, nullptr );
		// The text region is the union of the row.
		const Twk::CPtr<Image::IRegion> expected = Image::CreateObject<Image::IRegion>( u"Image.Region" );
		for( const Twk::CPtr<CDetectedWord>& word : row ) {
			expected->Unite( word->GetRegion().Ptr() );
		}
		EXPECT_TRUE( result.TextRegion->IsEqual( expected.Ptr() ) );
	}
	// A row of 8 is not selected, whatever sticks out.
	const Twk::CPtr<CDetectedCollection> collection = Collection();
	// 52500 units of area stick out, but a group of eight is dropped before anything is measured.
	// The row returned is temporary; the changed word lives on in the collection.
	AddRow( *collection, 8, 300 )[0]->ExtraRect = Twk::CRect( 950, 650, 2000, 700 );
	EXPECT_EQ( Check( Page, *collection ).Code, Image::CTC_Fits );
}

TEST( CropTextCheckerTest, OnlyTheSevenLargestGroupsCount )
{
	// Rows of 16 down to 9 words, 70 apart (row gaps of 50 with height 20).
	for( const int sticking : { 9, 10 } ) {
		SCOPED_TRACE( sticking );
		const Twk::CPtr<CDetectedCollection> collection = Collection();
		for( int size = 16; size >= 9; size-- ) {
			const std::vector<Twk::CPtr<CDetectedWord>> row = AddRow( *collection, size, 140 + ( 16 - size ) * 70 );
			if( size == sticking ) {
				row.back()->ExtraRect = Twk::CRect( 950, 100, 1100, 200 );
			}
		}
		EXPECT_EQ( Check( Page, *collection ).Code, sticking == 9 ? Image::CTC_Fits : Image::CTC_Rejected );
	}
}

TEST( CropTextCheckerTest, BrokenInputRaises )
{
	CCropTextChecker checker;
	EXPECT_EQ( TestSupport::RaisedError( [&] { checker.CheckCrop( Page, nullptr ); } ), "internal" );
	const Twk::CPtr<CDetectedCollection> blocks = Collection();
	AddScattered( *blocks, 3, 0 );
	// The corners and the words are valid here, so the error can only come from the block in the
	// collection.
	blocks->Blocks.push_back( Twk::CPtr<SkewTests::CDetectedBlock>( new SkewTests::CDetectedBlock( Twk::CRect( 0, 0, 10, 10 ) ) ) );
	EXPECT_EQ( TestSupport::RaisedError( [&] { checker.CheckCrop( Page, blocks.Ptr() ); } ), "internal" );
	const Twk::CPtr<CDetectedCollection> words = Collection();
	AddScattered( *words, 3, 0 );
	const CCorners bent = { Twk::CPoint( 0, 0 ), Twk::CPoint( 100, 0 ), Twk::CPoint( 50, 10 ), Twk::CPoint( 0, 100 ) };
	EXPECT_EQ( TestSupport::RaisedError( [&] { checker.CheckCrop( bent, words.Ptr() ); } ), "internal" );
	// Without objects the corners are not looked at.
	EXPECT_EQ( checker.CheckCrop( bent, Collection().Ptr() ), Image::CTC_Fits );
}

TEST( CropTextCheckerTest, CreatedByName )
{
	const Twk::CPtr<Image::ICropTextChecher> checker = Image::CreateObject<Image::ICropTextChecher>( u"Image.CropTextChecker" );
	const Twk::CPtr<CDetectedCollection> collection = Collection();
	AddRow( *collection, 10, 300 );
	EXPECT_EQ( checker->CheckCrop( Page, collection.Ptr() ), Image::CTC_Fits );
	// The level row is 30 degrees off the turned sides, and its ten words are just enough for a
	// dominant direction. The row still lies inside: at y = 300 the turned left side is near x =
	// 96, and the first word starts at 130.
	EXPECT_EQ( checker->CheckCrop( TurnedPage( 30 ), collection.Ptr() ), Image::CTC_DominantDirection );
}

} // namespace
