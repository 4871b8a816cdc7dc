/*
 * Checks the feature set that CropFeaturesCreator builds from an image and four lists of side
 * candidates: the order of the names, the limitations derived from the image size, the corners of
 * a selection, and the values of colour and weight features. A selection is four candidate indices
 * in the order Left, Top, Right, Bottom, and corner i is the crossing of side i with the side
 * after it. The later tests draw pages of known colours and compare the features with values
 * worked out from the same geometry. In these tests -1.0 stands for a value that could not be
 * measured, and the combined features take it as an ordinary number.
 */
#include "image/crop/CropFeatures.h"
#include "image/crop/CropVanishingPointFeature.h"

#include "tests/crop/CropEstimatorFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace CropTests;
using Image::CropFeaturesCreator;

// Narrows each UTF-16 unit to one char, which is right for the ASCII feature names compared here.
// A unit above 127 would not come out as valid UTF-8.
std::string Utf8( const Twk::CUnicodeString& text )
{
	std::string result;
	for( const char16_t c : text.Units() ) {
		result += static_cast<char>( c );
	}
	return result;
}

// The rectangle x 10..90, y 10..60 of a page, each side once.
Twk::CPtr<Image::CSidesHypotheses> RectangleSides()
{
	// The sides run round the rectangle: Left upwards, Top to the right, Right downwards, Bottom
	// to the left. Each ends where the next begins, and new candidates should keep these
	// directions.
	return MakeSides( { { Candidate( { 10, 60 }, { 10, 10 } ) }, { Candidate( { 10, 10 }, { 90, 10 } ) }, { Candidate( { 90, 10 }, { 90, 60 } ) },
		{ Candidate( { 90, 60 }, { 10, 60 } ) } } );
}

// One colour throughout, for the tests that look at names, limitations and corners and not at
// colour values.
Twk::CPtr<Image::IImage> WhitePage( int width, int height )
{
	return RgbImage( width, height, []( int, int ) { return Image::CRGBColor{ 255, 255, 255 }; } );
}

TEST( CropFeaturesTest, EightyNineNamesInTheClassifiersOrder )
{
	const CropFeaturesCreator features( WhitePage( 100, 100 ).Ptr(), RectangleSides().Ptr() );
	// The 39 names up to the colour features are spelled out because they follow no single
	// pattern. The order is part of the contract: a feature is identified by its position as well
	// as by its name.
	std::vector<std::string> expected = { "Side Part Left", "Side Part Top", "Side Part Right", "Side Part Bottom", "Area Part", "Angle TopLeft",
		"Angle TopRight", "Angle BottomRight", "Angle BottomLeft", "Vertical Convergence", "Horizontal Convergence", "Traced Part Left",
		"Traced Part Top", "Traced Part Right", "Traced Part Bottom", "Horizontal Corner Position TopLeft", "Vertical Corner Position TopLeft",
		"Horizontal Corner Position TopRight", "Vertical Corner Position TopRight", "Horizontal Corner Position BottomRight",
		"Vertical Corner Position BottomRight", "Horizontal Corner Position BottomLeft", "Vertical Corner Position BottomLeft", "Aspect Ratio",
		"Side Angle Left", "Side Angle Top", "Side Angle Right", "Side Angle Bottom", "First Vanishing Line", "Second Vanishing Line",
		"Vanishing Point Confidence", "Average Weight Left", "Out To In Weight Left", "Average Weight Top", "Out To In Weight Top",
		"Average Weight Right", "Out To In Weight Right", "Average Weight Bottom", "Out To In Weight Bottom" };
	// Side is the outer loop, then channel, then kind, so a side takes 3 x 3 = 9 consecutive
	// places and the four sides take 36.
	for( const char* side : { "Left", "Top", "Right", "Bottom" } ) {
		for( const char* channel : { "Blue", "Green", "Red" } ) {
			for( const char* name : { "Inside Color", "Outside Color", "Color Diff Feature" } ) {
				expected.push_back( std::string( name ) + " " + channel + " " + side );
			}
		}
	}
	// Three products for each side, 12 names, grouped by side and not by product.
	for( const char* side : { "Left", "Top", "Right", "Bottom" } ) {
		for( const char* name : { "Weight x Length", "Weight x Traced Part", "Out To In Weight x Traced Part" } ) {
			expected.push_back( std::string( name ) + " " + side );
		}
	}
	expected.push_back( "Vertical Sides Ratio" );
	expected.push_back( "Horizontal Sides Ratio" );
	// 39 + 36 + 12 + 2 = 89. Both sizes are asserted before the loop, which indexes the two lists
	// together.
	ASSERT_EQ( expected.size(), 89u );
	ASSERT_EQ( features.GetFeatures().size(), 89u );
	for( size_t i = 0; i < expected.size(); i++ ) {
		EXPECT_EQ( Utf8( features.GetFeatures()[i].Name ), expected[i] ) << "position " << i + 1;
	}
	// Spot checks of the block layout: the colours start at index 39, and the Top's block starts
	// nine places later, at 48.
	EXPECT_EQ( Utf8( features.GetFeatures()[39].Name ), "Inside Color Blue Left" );
	EXPECT_EQ( Utf8( features.GetFeatures()[48].Name ), "Inside Color Blue Top" );
	EXPECT_EQ( features.FindFeature( u"Aspect Ratio" ), features.GetFeatures()[23].Feature.Ptr() );
	// The lookup is exact: a different case or a trailing space raises an internal error and does
	// not return null.
	EXPECT_INTERNAL_ERROR( features.FindFeature( u"Aspect ratio" ) );
	EXPECT_INTERNAL_ERROR( features.FindFeature( u"Aspect Ratio " ) );
}

TEST( CropFeaturesTest, LimitationsForTheImageSize )
{
	// Width and height differ so that a limit taken from the wrong dimension shows up.
	const CropFeaturesCreator features( WhitePage( 1000, 500 ).Ptr(), RectangleSides().Ptr() );
	const auto& limitations = features.GetLimitations();
	ASSERT_EQ( limitations.size(), 6u );
	// The casts pin down which limitation stands at which position. Existence has to come first,
	// because a later limitation can raise on a corner at infinity where existence just fails.
	const auto* existence = dynamic_cast<const Image::CQuadrangleExistence*>( limitations[0].Ptr() );
	ASSERT_NE( existence, nullptr );
	// The margin is a fifth of the dimension on both sides of the pixel range: x from -200 to 999
	// + 200 = 1199, y from -100 to 499 + 100 = 599.
	EXPECT_EQ( existence->MinX, -200 );
	EXPECT_EQ( existence->MaxX, 1199 );
	EXPECT_EQ( existence->MinY, -100 );
	EXPECT_EQ( existence->MaxY, 599 );
	EXPECT_NE( dynamic_cast<const Image::CCornersMismatch*>( limitations[1].Ptr() ), nullptr );
	EXPECT_NE( dynamic_cast<const Image::CQuadrangleConvexity*>( limitations[2].Ptr() ), nullptr );
	const auto* area = dynamic_cast<const Image::CAreaLimitation*>( limitations[3].Ptr() );
	ASSERT_NE( area, nullptr );
	// A twentieth of the image: 0.05 x 1000 x 500 = 25000.
	EXPECT_EQ( area->MinArea, 25000 );
	const auto* lengths = dynamic_cast<const Image::CSideLengthLimitation*>( limitations[4].Ptr() );
	ASSERT_NE( lengths, nullptr );
	// Vertical sides are measured against the height, 0.1 x 500 = 50, and horizontal ones against
	// the width, 0.1 x 1000 = 100.
	EXPECT_EQ( lengths->MinVerticalSideLength, 50 );
	EXPECT_EQ( lengths->MinHorizontalSideLength, 100 );
	const auto* angles = dynamic_cast<const Image::CAngleLimitation*>( limitations[5].Ptr() );
	ASSERT_NE( angles, nullptr );
	// 65 and 125 degrees in radians, compared exactly and not within a tolerance.
	EXPECT_EQ( angles->MinAngle, 1.1344640137963142 );
	EXPECT_EQ( angles->MaxAngle, 2.1816615649929116 );

	// A null image or null sides are refused at construction.
	EXPECT_INTERNAL_ERROR( CropFeaturesCreator( nullptr, RectangleSides().Ptr() ) );
	EXPECT_INTERNAL_ERROR( CropFeaturesCreator( WhitePage( 10, 10 ).Ptr(), nullptr ) );
}

TEST( CropFeaturesTest, CornersOfASelection )
{
	const auto sides = RectangleSides();
	sides->Sides[1].push_back( Candidate( { 20, 10 }, { 20, 90 } ) );
	const CropFeaturesCreator features( WhitePage( 100, 100 ).Ptr(), sides.Ptr() );
	std::array<Twk::CPoint, 4> corners;
	const int rectangle[4] = { 0, 0, 0, 0 };
	ASSERT_TRUE( features.GetCorners( rectangle, corners ) );
	// Corner 0 is Left with Top, at (10, 10); the others follow clockwise on the screen, ending
	// with Bottom and Left at (10, 60).
	EXPECT_EQ( corners, ( std::array<Twk::CPoint, 4>{ Twk::CPoint( 10, 10 ), Twk::CPoint( 90, 10 ), Twk::CPoint( 90, 60 ), Twk::CPoint( 10, 60 ) } ) );
	// The Top candidate 1 is parallel to the Left and the Right.
	const int infinite[4] = { 0, 1, 0, 0 };
	// A missing crossing is reported by the return value and does not raise.
	EXPECT_FALSE( features.GetCorners( infinite, corners ) );
}

// A feature of fixed value.
class CFixedFeature : public Image::ISheetHypothesisFeature {
public:
	// Ignores the selection, so the arithmetic of the combining features can be tested without an
	// image or sides.
	explicit CFixedFeature( double value ) : value( value ) {}
	double Calculate( const int* ) const override { return value; }

private:
	double value;
};

TEST( CropFeaturesTest, CombinedFeatures )
{
	const Twk::CPtr<Image::ISheetHypothesisFeature> left = new CFixedFeature( 0.7 );
	const int selection[4] = {};
	struct CCase {
		double Second;
		double Ratio;
	};
	// A divisor smaller than 0.001 in magnitude gives -1.0 in place of a quotient. The bound
	// itself still divides, 0.7 / 0.001 = 700, and a negative divisor keeps its sign, 0.7 / -0.35
	// = -2.
	const CCase cases[] = { { 0.0009, -1.0 }, { -0.0009, -1.0 }, { 0.0, -1.0 }, { 0.001, 700 }, { -0.35, -2 }, { 0.35, 2 } };
	for( const CCase& c : cases ) {
		const Twk::CPtr<Image::ISheetHypothesisFeature> right = new CFixedFeature( c.Second );
		EXPECT_NEAR( Image::CDivideFeature( left.Ptr(), right.Ptr() ).Calculate( selection ), c.Ratio, 1e-9 ) << c.Second;
	}
	// An operand of -1.0 gets no special treatment: 0.7 - (-1.0) = 1.7 and -1.0 x 0.7 = -0.7.
	const Twk::CPtr<Image::ISheetHypothesisFeature> missing = new CFixedFeature( -1.0 );
	EXPECT_DOUBLE_EQ( Image::CSubFeature( left.Ptr(), missing.Ptr() ).Calculate( selection ), 1.7 );
	EXPECT_DOUBLE_EQ( Image::CMultiplyFeature( missing.Ptr(), left.Ptr() ).Calculate( selection ), -0.7 );
	EXPECT_INTERNAL_ERROR( Image::CSubFeature( nullptr, left.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CDivideFeature( left.Ptr(), nullptr ) );
}

TEST( CropFeaturesTest, ColourFeaturesAndImageEdgeSides )
{
	// A page of (40, 120, 200) inside x 20..179, y 1..119 on (210, 90, 30);
	// the Top at y = 1 has no outside band, a Left beyond the image no band
	// at all, and the Bottom is the image's edge.
	const Twk::CPtr<Image::IImage> page = RgbImage( 200, 312, []( int x, int y ) {
		// The half-open bounds make x = 179 and y = 119 the last page pixels, which is where the
		// Right and Bottom candidates lie. The colour is given as blue, green, red.
		return x >= 20 && x < 180 && y >= 1 && y < 120 ? Image::CRGBColor{ 40, 120, 200 } : Image::CRGBColor{ 210, 90, 30 };
	} );
	const auto sides = MakeSides( { { Candidate( { 20, 119 }, { 20, 1 } ), Candidate( { -40, 119 }, { -40, 1 } ) },
		{ Candidate( { 20, 1 }, { 179, 1 } ) }, { Candidate( { 179, 1 }, { 179, 119 } ) },
		{ Candidate( { 179, 119 }, { 20, 119 } ), ImageEdge( { 199, 311 }, { 0, 311 } ) } } );
	const CropFeaturesCreator features( page.Ptr(), sides.Ptr() );
	const auto value = [&features]( const char16_t* name, const int* selection ) { return features.FindFeature( name )->Calculate( selection ); };
	const int page0[4] = { 0, 0, 0, 0 };
	EXPECT_NEAR( value( u"Inside Color Red Left", page0 ), 200, 1 );
	EXPECT_NEAR( value( u"Outside Color Red Left", page0 ), 30, 1 );
	EXPECT_NEAR( value( u"Inside Color Blue Top", page0 ), 40, 1 );
	EXPECT_EQ( value( u"Outside Color Blue Top", page0 ), -1.0 );
	// The missing outside colour enters the difference as -1.0, so the result is the inside colour
	// plus one, about 41 here.
	EXPECT_DOUBLE_EQ( value( u"Color Diff Feature Blue Top", page0 ), value( u"Inside Color Blue Top", page0 ) + 1 );
	const int beyond[4] = { 1, 0, 0, 0 };
	for( const char16_t* name : { u"Inside Color Green Left", u"Outside Color Green Left" } ) {
		EXPECT_EQ( value( name, beyond ), -1.0 );
	}
	// Both colours are missing, and -1.0 - (-1.0) = 0. A zero difference therefore does not prove
	// that two equal colours were measured.
	EXPECT_EQ( value( u"Color Diff Feature Green Left", beyond ), 0.0 );

	// The image edge as Bottom: its weight and traced features are -1.0 and
	// their products follow.
	const int edge[4] = { 0, 0, 0, 1 };
	for( const char16_t* name : { u"Average Weight Bottom", u"Out To In Weight Bottom", u"Traced Part Bottom" } ) {
		EXPECT_EQ( value( name, edge ), -1.0 );
	}
	// The weight of -1.0 times the side part gives the negated side part. In the two products
	// below both factors are -1.0, so they come out as +1.0.
	EXPECT_DOUBLE_EQ( value( u"Weight x Length Bottom", edge ), -value( u"Side Part Bottom", edge ) );
	EXPECT_EQ( value( u"Weight x Traced Part Bottom", edge ), 1.0 );
	EXPECT_EQ( value( u"Out To In Weight x Traced Part Bottom", edge ), 1.0 );
	// A traced Bottom has a weight of zero or more, which keeps it apart from the -1.0 of the
	// image edge.
	EXPECT_GE( value( u"Average Weight Bottom", page0 ), 0 );
}

// A page of (B, G, R) = (40, 120, 200) in perspective on (210, 90, 30) (the
// pixels whose positions lie in the quadrangle, corners of 84.6 to 96.2
// degrees): the true sides as candidates (run on 15 % beyond their corners, every point
// off the corners' positions, weights varying), each beside a stray line.
TEST( CropFeaturesTest, FlatColouredPagesInPerspective )
{
	using Drennix::Geometry::CFPoint;
	const Image::CRGBColor pageColor{ 40, 120, 200 };
	const Image::CRGBColor tableColor{ 210, 90, 30 };
	// Corners as shares of width and height, clockwise from the top left. The sizes below share
	// the ratio 4:3, so the page keeps its angles at every scale.
	const double fractions[4][2] = { { 0.20, 0.16 }, { 0.80, 0.12 }, { 0.84, 0.86 }, { 0.17, 0.84 } };
	for( const Twk::CSize size : { Twk::CSize( 200, 150 ), Twk::CSize( 640, 480 ), Twk::CSize( 1600, 1200 ), Twk::CSize( 4000, 3000 ) } ) {
		SCOPED_TRACE( testing::Message() << size.cx << " x " << size.cy );
		CFPoint corners[4];
		for( int i = 0; i < 4; i++ ) {
			corners[i] = CFPoint( fractions[i][0] * size.cx, fractions[i][1] * size.cy );
		}
		// A point is inside when it lies on the same side of the four edges. With y downwards and
		// the corners clockwise the cross product is then zero or positive; listing the corners
		// the other way round would turn the test over.
		const auto inside = [&corners]( double x, double y ) {
			for( int i = 0; i < 4; i++ ) {
				const CFPoint& a = corners[i];
				const CFPoint& b = corners[( i + 1 ) % 4];
				if( ( b.x - a.x ) * ( y - a.y ) - ( b.y - a.y ) * ( x - a.x ) < 0 ) {
					return false;
				}
			}
			return true;
		};
		const Twk::CPtr<Image::IImage> page =
			RgbImage( size.cx, size.cy, [&]( int x, int y ) { return inside( x, y ) ? pageColor : tableColor; } );

		CCandidates lists[4];
		std::vector<std::vector<CCurvePoint>> truePoints( 4 );
		for( int side = 0; side < 4; side++ ) {
			// Side i runs from corner i - 1 to corner i; the Left, side 0, goes from corner 3 to
			// corner 0.
			const CFPoint& from = corners[( side + 3 ) % 4];
			const CFPoint& to = corners[side];
			const CFPoint a( from.x - 0.15 * ( to.x - from.x ), from.y - 0.15 * ( to.y - from.y ) );
			const CFPoint b( to.x + 0.15 * ( to.x - from.x ), to.y + 0.15 * ( to.y - from.y ) );
			const double length = std::hypot( b.x - a.x, b.y - a.y );
			Twk::CArray<CCurvePoint> points;
			for( double t = 0.37; t < length; t += 1.0 ) {
				const CFPoint p( a.x + ( b.x - a.x ) * t / length, a.y + ( b.y - a.y ) * t / length );
				// Points this close to a corner are left out, since rounding to pixels could move
				// them across the corner's projection and make the expected count ambiguous.
				if( std::hypot( p.x - from.x, p.y - from.y ) < 1.5 || std::hypot( p.x - to.x, p.y - to.y ) < 1.5 ) {
					continue;
				}
				// The weights repeat from run to run and differ along the side: the Top's points
				// start 37, 48, 59 and wrap at 256.
				points.push_back( MakePoint( p.Round(), static_cast<uint8_t>( ( 37 * side + 11 * points.size() ) % 256 ) ) );
			}
			truePoints[static_cast<size_t>( side )].assign( points.begin(), points.end() );
			lists[side].push_back( CandidateOf( points, a.Round(), b.Round() ) );
			// A stray line a tenth of the image inwards.
			const CFPoint centre( size.cx / 2.0, size.cy / 2.0 );
			const auto inwards = [&centre]( const CFPoint& p ) { return CFPoint( p.x + 0.1 * ( centre.x - p.x ), p.y + 0.1 * ( centre.y - p.y ) ).Round(); };
			// The true side is index 0 and the stray line index 1, so the selection of zeros below
			// picks the drawn page.
			lists[side].push_back( Candidate( inwards( a ), inwards( b ) ) );
		}
		const auto sides = MakeSides( { lists[0], lists[1], lists[2], lists[3] } );
		const CropFeaturesCreator features( page.Ptr(), sides.Ptr() );
		const int selection[4] = { 0, 0, 0, 0 };
		for( const auto& limitation : features.GetLimitations() ) {
			EXPECT_TRUE( limitation->Check( selection ) );
		}
		std::array<Twk::CPoint, 4> found;
		ASSERT_TRUE( features.GetCorners( selection, found ) );
		for( int i = 0; i < 4; i++ ) {
			EXPECT_LE( std::hypot( found[i].x - corners[i].x, found[i].y - corners[i].y ), 1.0 ) << "corner " << i;
		}

		// Within a level on reduced pages. A page enlarged for the bands (200 x
		// 150 by 1.46) blurs each edge over 1.5 band pixels, and the samples by
		// the neighbouring sides' edges at the corners move a mean by 1.3.
		const double tolerance = features.GetColorsHelper()->GetScale() < 1 ? 1.0 : 1.5;
		const char16_t* sideNames[4] = { u"Left", u"Top", u"Right", u"Bottom" };
		const char16_t* channelNames[3] = { u"Blue", u"Green", u"Red" };
		const uint8_t pageChannels[3] = { pageColor.Blue, pageColor.Green, pageColor.Red };
		const uint8_t tableChannels[3] = { tableColor.Blue, tableColor.Green, tableColor.Red };
		for( int side = 0; side < 4; side++ ) {
			for( int ch = 0; ch < 3; ch++ ) {
				const Twk::CUnicodeString suffix = Twk::CUnicodeString( u" " ) + channelNames[ch] + u" " + sideNames[side];
				EXPECT_NEAR( features.FindFeature( u"Inside Color" + suffix )->Calculate( selection ), pageChannels[ch], tolerance ) << side << ch;
				EXPECT_NEAR( features.FindFeature( u"Outside Color" + suffix )->Calculate( selection ), tableChannels[ch], tolerance ) << side << ch;
			}
			// The points between the corners' projections, counted by hand.
			const Drennix::Geometry::CFSegment& segment = features.GetGeometryHelper()->GetSegment( side, 0 );
			// The projections use the candidate's own line, whose ends were rounded, and the
			// crossings of the candidate lines, not the corners the page was drawn with. The drawn
			// corners could shift the bounds by a fraction of a pixel.
			const Drennix::Geometry::CFloatLine line( segment.Start(), segment.End() );
			std::array<CFPoint, 4> exact;
			features.GetGeometryHelper()->GetCornersF( selection, exact );
			const double t0 = line.GetProjection( exact[static_cast<size_t>( ( side + 3 ) % 4 )] );
			const double t1 = line.GetProjection( exact[static_cast<size_t>( side )] );
			int count = 0;
			double weight = 0;
			double total = 0;
			for( const CCurvePoint& p : truePoints[static_cast<size_t>( side )] ) {
				const double t = line.GetProjection( CFPoint( p.Point ) );
				// A point practically on a bound could be counted either way by rounding error, so
				// the test stops there before comparing counts.
				ASSERT_GT( std::abs( t - t0 ), 1e-6 );
				ASSERT_GT( std::abs( t - t1 ), 1e-6 );
				total += p.Weight;
				if( t > t0 && t < t1 ) {
					count++;
					weight += p.Weight;
				}
			}
			EXPECT_EQ( features.GetWeightsHelper()->GetInsidePointCount( selection, side ), count );
			// Exact comparison works because the weights are whole numbers, whose sums a double
			// holds without error here.
			EXPECT_EQ( features.GetWeightsHelper()->GetInsideWeight( selection, side ), weight );
			EXPECT_DOUBLE_EQ( features.FindFeature( Twk::CUnicodeString( u"Average Weight " ) + sideNames[side] )->Calculate( selection ), weight / ( 127.0 * count ) );
			// Weight beyond the corners over weight between them, capped at 10. With 15 % of
			// overrun at both ends and evenly spread weights it would be about 0.3.
			EXPECT_DOUBLE_EQ( features.FindFeature( Twk::CUnicodeString( u"Out To In Weight " ) + sideNames[side] )->Calculate( selection ),
				std::min( 10.0, ( total - weight ) / weight ) );
		}
	}
}

} // namespace
