// The coordinate converters of the sibling module: worked examples of every
// kind, the laws on seeded chains (round trips, containment, composition),
// regions against pixel-by-pixel references, the rotation beside
// cv::getRotationMatrix2D, the chain's rules, and the records with a
// damaged-record table.
#include "tests/transform/TransformFixtures.h"

#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using Drennix::Geometry::CFPoint;
using TransformTests::RegionOf;
using Image::ICompoundCoordinatesConverter;
using Image::ICoordinatesConverter;
using Image::IRegion;
using TestSupport::CBytes;
using Twk::CPoint;
using Twk::CRect;
using Twk::CSize;

// Builds a creator on each call, so a test may ask for one wherever it needs it. The converters
// outlive it: BijectiveChain returns a chain whose creator has already gone out of scope.
Twk::CPtr<Image::ICoordinatesConvertersCreator> Creator()
{
	return Image::CreateCoordinatesConvertersCreator();
}

using TransformTests::CPixels;
using TransformTests::PixelsOf;

// Scattered rectangles inside the size, some touching its edges.
Twk::CPtr<IRegion> RandomRegion( const CSize& size, std::mt19937& random )
{
	// Both sides of the size must be at least 1, since they are used as divisors here. The six
	// rectangles may overlap, which is harmless because the tests compare sets of pixels.
	std::vector<CRect> rects;
	for( int i = 0; i < 6; i++ ) {
		const int x = static_cast<int>( random() % size.cx );
		const int y = static_cast<int>( random() % size.cy );
		// Sides run from 1 to 7 pixels and are clipped to the size. A rectangle is never empty: x
		// is at most size.cx - 1, so x + 1 still fits. With size.cx 10 and x 8, the right edge is
		// 9 or 10.
		rects.emplace_back( x, y, std::min( size.cx, x + 1 + static_cast<int>( random() % 7 ) ),
			std::min( size.cy, y + 1 + static_cast<int>( random() % 7 ) ) );
	}
	return RegionOf( rects );
}

TEST( CoordinatesConverterTest, WorkedExamples )
{
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Creator();
	// Points follow pixel centres and rectangles follow edges, which is why the two differ in a
	// row. For the scale by 3/2, pixel 1 has its centre at 1.5, which goes to 2.25 and so to pixel
	// 2, while the rectangle from 1 to 2 goes to 1.5 and 3 and is widened outwards to 1 and 3.
	const struct {
		const char* Name;
		Twk::CPtr<ICoordinatesConverter> Converter;
		CSize ResultSize;
		// Must be the pixel that ForwardPoint maps back to, as the loop checks both directions.
		// When scaling down by 2, pixels 6 and 7 both go to 3, and the centre 3.5 goes back to 7,
		// so 7 can stand here and 6 cannot.
		CPoint Point;
		CPoint ForwardPoint;
		CRect Rect;
		// Rectangles are half open and are not clipped to the result image: the cut row expects
		// negative edges, and its right edge of 8 lies beyond a result only 4 wide.
		CRect ForwardRect;
	} cases[] = {
		{ "identity", creator->CreateIdentityConverter( CSize( 10, 8 ) ), CSize( 10, 8 ), CPoint( 3, 4 ), CPoint( 3, 4 ), CRect( 1, 2, 5, 6 ),
			CRect( 1, 2, 5, 6 ) },
		{ "scale up", creator->CreateScaleConverter( CSize( 100, 50 ), CSize( 200, 100 ) ), CSize( 200, 100 ), CPoint( 3, 4 ), CPoint( 7, 9 ),
			CRect( 3, 4, 5, 6 ), CRect( 6, 8, 10, 12 ) },
		{ "scale down", creator->CreateScaleConverter( CSize( 200, 100 ), CSize( 100, 50 ) ), CSize( 100, 50 ), CPoint( 7, 9 ), CPoint( 3, 4 ),
			CRect( 7, 9, 10, 12 ), CRect( 3, 4, 5, 6 ) },
		{ "scale by 3/2", creator->CreateScaleConverter( CSize( 2, 2 ), CSize( 3, 3 ) ), CSize( 3, 3 ), CPoint( 1, 0 ), CPoint( 2, 0 ),
			CRect( 1, 0, 2, 1 ), CRect( 1, 0, 3, 2 ) },
		{ "mirror 0", creator->CreateMirrorConverter( CSize( 10, 5 ), 0 ), CSize( 10, 5 ), CPoint( 0, 2 ), CPoint( 9, 2 ), CRect( 0, 0, 3, 5 ),
			CRect( 7, 0, 10, 5 ) },
		{ "mirror 1", creator->CreateMirrorConverter( CSize( 10, 5 ), 1 ), CSize( 10, 5 ), CPoint( 0, 1 ), CPoint( 0, 3 ), CRect( 0, 0, 3, 2 ),
			CRect( 0, 3, 3, 5 ) },
		{ "transposition", creator->CreateTranspositionConverter( CSize( 10, 5 ) ), CSize( 5, 10 ), CPoint( 2, 3 ), CPoint( 3, 2 ),
			CRect( 1, 2, 4, 3 ), CRect( 2, 1, 3, 4 ) },
		{ "cut", creator->CreateCutConverter( CSize( 10, 10 ), CSize( 4, 4 ), CPoint( 2, 3 ) ), CSize( 4, 4 ), CPoint( 2, 3 ), CPoint( 0, 0 ),
			CRect( 0, 0, 10, 10 ), CRect( -2, -3, 8, 7 ) },
		// a b c / d e f turned clockwise is d a / e b / f c: a lands top right.
		{ "rotation 90", creator->CreateRotationConverter( CSize( 3, 2 ), CSize( 2, 3 ), 90 ), CSize( 2, 3 ), CPoint( 0, 0 ), CPoint( 1, 0 ),
			CRect( 0, 0, 3, 1 ), CRect( 1, 0, 2, 3 ) },
		{ "rotation -90", creator->CreateRotationConverter( CSize( 3, 2 ), CSize( 2, 3 ), -90 ), CSize( 2, 3 ), CPoint( 0, 0 ), CPoint( 0, 2 ),
			CRect( 0, 0, 3, 1 ), CRect( 0, 0, 1, 3 ) },
		{ "rotation 180", creator->CreateRotationConverter( CSize( 3, 2 ), CSize( 3, 2 ), 180 ), CSize( 3, 2 ), CPoint( 0, 0 ), CPoint( 2, 1 ),
			CRect( 0, 0, 1, 1 ), CRect( 2, 1, 3, 2 ) },
		{ "rotation 450", creator->CreateRotationConverter( CSize( 3, 2 ), CSize( 2, 3 ), 450 ), CSize( 2, 3 ), CPoint( 2, 1 ), CPoint( 0, 2 ),
			CRect( 2, 1, 3, 2 ), CRect( 0, 2, 1, 3 ) },
		// A free angle about the centres: the centre pixel stays.
		{ "rotation 45", creator->CreateRotationConverter( CSize( 5, 5 ), CSize( 7, 7 ), 45 ), CSize( 7, 7 ), CPoint( 2, 2 ), CPoint( 3, 3 ),
			CRect( 2, 2, 3, 3 ), CRect( 2, 2, 5, 5 ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( c.Converter->GetResultSize(), c.ResultSize );
		EXPECT_EQ( c.Converter->ForwardPoint( c.Point ), c.ForwardPoint );
		EXPECT_EQ( c.Converter->BackwardPoint( c.ForwardPoint ), c.Point );
		EXPECT_EQ( c.Converter->ForwardRect( c.Rect ), c.ForwardRect );
		// A rectangle of zero width has no image, so the default rectangle is expected from each
		// converter, not an empty one at some mapped place.
		EXPECT_EQ( c.Converter->ForwardRect( CRect( 4, 4, 4, 9 ) ), CRect() );
	}
}

// A random chain of steps that map the plane one to one, with its sizes.
Twk::CPtr<ICompoundCoordinatesConverter> BijectiveChain( std::mt19937& random, CSize size, int steps )
{
	// The size parameter is a running value: it starts as the source size of the chain and then
	// holds the size the next step must accept.
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Creator();
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = creator->CreateCompoundConverter( size );
	for( int i = 0; i < steps; i++ ) {
		Twk::CPtr<ICoordinatesConverter> step;
		switch( random() % 5 ) {
			case 0:
				// Direction 0 flips columns and direction 1 flips rows; the creator refuses other
				// values, hence the remainder by 2.
				step = creator->CreateMirrorConverter( size, static_cast<int>( random() % 2 ) );
				break;
			case 1:
				step = creator->CreateTranspositionConverter( size );
				break;
			case 2: {
				// Offsets run from -3 to 3. The cast comes before the subtraction because the
				// generator yields unsigned values, and 0 - 3 would otherwise wrap round.
				const CPoint offset( static_cast<int>( random() % 7 ) - 3, static_cast<int>( random() % 7 ) - 3 );
				// A cut only shifts coordinates, so it stays one to one on the whole plane even
				// where the window leaves the image. The lower bound of 1 keeps the size valid
				// after repeated cuts: 5 becomes 2, then 1, then stays 1.
				step = creator->CreateCutConverter( size, CSize( std::max( 1, size.cx - 3 ), std::max( 1, size.cy - 3 ) ), offset );
				break;
			}
			case 3: {
				// Quarter turns from -3 to 3, so the angles run from -270 to 270 degrees in steps
				// of 90.
				const int quarter = static_cast<int>( random() % 7 ) - 3;
				// Odd turns need the sides swapped to keep pixel centres on pixel centres. Turning
				// 3 by 2 into 2 by 3 moves the centre of pixel (0, 0) to (1.5, 0.5), the middle of
				// pixel (1, 0); with the sides unswapped it would fall on a pixel edge. The test
				// is against 0 because a negative odd number gives -1 as its remainder, not 1.
				const CSize turned = quarter % 2 == 0 ? size : CSize( size.cy, size.cx );
				step = creator->CreateRotationConverter( size, turned, Twk::rational( 90 * quarter ) );
				break;
			}
			default:
				step = creator->CreateIdentityConverter( size );
		}
		// Append raises an error unless the step starts at the size where the chain ends, so the
		// size is moved on only after the step has been added.
		chain->Append( step.Ptr() );
		size = step->GetResultSize();
	}
	return chain;
}

// Any chain: the bijective steps, scales up and down, and free rotations.
Twk::CPtr<ICompoundCoordinatesConverter> AnyChain( std::mt19937& random, CSize size, int steps )
{
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Creator();
	// The chain keeps the original source size, while the size parameter advances with the steps
	// below.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = creator->CreateCompoundConverter( size );
	for( int i = 0; i < steps; i++ ) {
		Twk::CPtr<ICoordinatesConverter> step;
		// Half of the steps are bijective, a third are scales and a sixth are free rotations,
		// since the rotation is picked in one of three cases of the other half.
		if( random() % 2 == 0 ) {
			// Sides from 1 to 90, chosen without regard to the current size, so each axis may grow
			// or shrink on its own and a rotation may get a result image that does not fit the
			// turned source.
			const CSize scaled( 1 + static_cast<int>( random() % 90 ), 1 + static_cast<int>( random() % 90 ) );
			// The numerator runs from -3600 to 3600 over 10, giving angles from -360 to 360
			// degrees in tenths.
			step = random() % 3 == 0 ? creator->CreateRotationConverter( size, scaled, Twk::rational( static_cast<int>( random() % 7201 ) - 3600, 10 ) )
									 : creator->CreateScaleConverter( size, scaled );
		} else {
			// Takes the single step out of a one-step chain, so the result is a flat list of steps
			// and not a chain of chains.
			step = BijectiveChain( random, size, 1 )->GetAt( 0 );
		}
		chain->Append( step.Ptr() );
		size = step->GetResultSize();
	}
	return chain;
}

TEST( CoordinatesConverterTest, BijectiveChainsRoundTripExactly )
{
	// The fixed seed makes the trials repeat, so the trial number printed with a failure is enough
	// to find the case again.
	std::mt19937 random( 11 );
	for( int trial = 0; trial < 200; trial++ ) {
		const CSize size( 1 + static_cast<int>( random() % 40 ), 1 + static_cast<int>( random() % 40 ) );
		// One to six steps, starting from sides of 1 to 40.
		const Twk::CPtr<ICompoundCoordinatesConverter> chain = BijectiveChain( random, size, 1 + static_cast<int>( random() % 6 ) );
		// The inverse swaps the two directions of the chain, so its source size has to be the
		// result size of the chain, and its forward map is compared below with the backward map.
		const Twk::CPtr<ICoordinatesConverter> inverse = Creator()->CreateInverseConverter( chain.Ptr() );
		EXPECT_EQ( inverse->GetSourceSize(), chain->GetResultSize() );
		for( int i = 0; i < 20; i++ ) {
			// Coordinates run from -40 to 79, well outside an image of at most 40 a side: the
			// steps are one to one on the whole plane, so the laws must hold there too.
			const CPoint p( static_cast<int>( random() % 120 ) - 40, static_cast<int>( random() % 120 ) - 40 );
			const CPoint q = chain->ForwardPoint( p );
			ASSERT_EQ( chain->BackwardPoint( q ), p ) << trial;
			ASSERT_EQ( inverse->ForwardPoint( q ), p ) << trial;
			// Composition: the steps one after the other.
			CPoint stepped = p;
			for( int k = 0; k < chain->GetCount(); k++ ) {
				stepped = chain->GetAt( k )->ForwardPoint( stepped );
			}
			ASSERT_EQ( stepped, q );
			// Positions are real numbers inside the pixel, not its centre, so a map that rounded
			// to pixels on the way would lose the quarters. The tolerance covers only floating
			// point error.
			const CFPoint position( p.x + 0.25, p.y + 0.75 );
			const CFPoint back = chain->BackwardPosition( chain->ForwardPosition( position ) );
			ASSERT_NEAR( back.x, position.x, 1e-9 );
			ASSERT_NEAR( back.y, position.y, 1e-9 );
		}
		// A region maps pixel by pixel, and back to itself.
		const Twk::CPtr<IRegion> region = RandomRegion( size, random );
		// Taken before the mapping, because ForwardRegion changes the region in place and the
		// original pixels are needed both for the reference and for the way back.
		const CPixels pixels = PixelsOf( region.Ptr() );
		chain->ForwardRegion( region.Ptr() );
		// The reference maps each pixel on its own through ForwardPoint, which ties the region
		// code to the point code checked above.
		CPixels expected;
		for( const auto& [x, y] : pixels ) {
			const CPoint q = chain->ForwardPoint( CPoint( x, y ) );
			expected.emplace( q.x, q.y );
		}
		ASSERT_EQ( PixelsOf( region.Ptr() ), expected ) << trial;
		// Works on the region that was just mapped forward. Exact equality is right only because
		// no step here merges or splits pixels; a scale would not pass.
		chain->BackwardRegion( region.Ptr() );
		ASSERT_EQ( PixelsOf( region.Ptr() ), pixels ) << trial;
	}
}

TEST( CoordinatesConverterTest, RectanglesAndPixelsStayInsideTheirImages )
{
	std::mt19937 random( 12 );
	for( int trial = 0; trial < 300; trial++ ) {
		const CSize size( 1 + static_cast<int>( random() % 60 ), 1 + static_cast<int>( random() % 60 ) );
		// Scales and free rotations are allowed here, so the checks ask for containment and not
		// for an exact round trip.
		const Twk::CPtr<ICompoundCoordinatesConverter> chain = AnyChain( random, size, 1 + static_cast<int>( random() % 4 ) );
		for( int i = 0; i < 10; i++ ) {
			const int x = static_cast<int>( random() % size.cx );
			const int y = static_cast<int>( random() % size.cy );
			// A rectangle of at least one pixel that stays inside the image: with size.cx 10 and x
			// 7, the right edge is 8, 9 or 10.
			const CRect rect( x, y, x + 1 + static_cast<int>( random() % ( size.cx - x ) ), y + 1 + static_cast<int>( random() % ( size.cy - y ) ) );
			const CRect forward = chain->ForwardRect( rect );
			// The round trip holds the rectangle, and the image of each step
			// holds the images of its corner pixels.
			ASSERT_TRUE( chain->BackwardRect( forward ).Contains( rect ) ) << trial;
			// Walks the chain by hand, feeding each step the whole rectangle that the step before
			// it returned.
			CRect stepped = rect;
			for( int k = 0; k < chain->GetCount(); k++ ) {
				const Twk::CPtr<ICoordinatesConverter> step = chain->GetAt( k );
				// The containment of corners is checked against this single step, not against the
				// chain: each step rounds outwards again, and only its own input and output can be
				// compared directly.
				const CRect next = step->ForwardRect( stepped );
				// The right and bottom edges are exclusive, so the last pixel lies one before
				// them.
				for( const CPoint corner : { stepped.TopLeft(), CPoint( stepped.right - 1, stepped.bottom - 1 ), CPoint( stepped.left, stepped.bottom - 1 ) } ) {
					ASSERT_TRUE( next.Contains( step->ForwardPoint( corner ) ) ) << trial;
				}
				stepped = next;
			}
			// The chain must equal its steps run one by one, including the outward rounding after
			// each. Joining the real-valued maps first and rounding once at the end could give a
			// smaller rectangle and fail here.
			ASSERT_EQ( stepped, forward );
		}
	}
}

// Free angles: a region becomes the pixels whose centres map back into it.
TEST( CoordinatesConverterTest, RotatedRegionsTakeThePixelsWhoseCentresMapIn )
{
	std::mt19937 random( 13 );
	// Small, diagonal, fractional, negative and beyond a half turn. Rationals carry 61/2, which is
	// 30.5 degrees, exactly.
	for( const Twk::rational& angle : { Twk::rational( 3 ), Twk::rational( 45 ), Twk::rational( 61, 2 ), Twk::rational( -17 ), Twk::rational( 200 ) } ) {
		const CSize size( 31, 23 );
		// The sizes are unrelated to the angles; the rotation takes the centre of the source to
		// the centre of the result, here (15.5, 11.5) to (20, 18).
		const CSize result( 40, 36 );
		const Twk::CPtr<ICoordinatesConverter> rotation = Creator()->CreateRotationConverter( size, result, angle );
		const Twk::CPtr<IRegion> region = RandomRegion( size, random );
		const CPixels pixels = PixelsOf( region.Ptr() );
		CPixels expected;
		// The window must cover the whole rotated region, or the reference would miss pixels. Half
		// the diagonal of 31 by 23 is about 19.3, so around (20, 18) the image spans roughly -1.3
		// to 39.3 across and down to 37.3, well inside -20 to 59.
		for( int y = -20; y < 60; y++ ) {
			for( int x = -20; x < 60; x++ ) {
				// The search goes from result to source: each result pixel asks where its centre
				// came from. Mapping source pixels forward instead would leave holes and doubles
				// at free angles.
				const CFPoint p = rotation->BackwardPosition( CFPoint( x + 0.5, y + 0.5 ) );
				// The small addition settles centres that land on a pixel edge: a value such as
				// 6.9999999999 that should be 7 then counts as pixel 7. Without it, rounding error
				// would decide the tie.
				if( pixels.count( { static_cast<int>( std::floor( p.x + 1e-9 ) ), static_cast<int>( std::floor( p.y + 1e-9 ) ) } ) != 0 ) {
					expected.emplace( x, y );
				}
			}
		}
		// Mapping works in place, so a clone goes through each direction.
		const Twk::CPtr<IRegion> forward = region->Clone();
		rotation->ForwardRegion( forward.Ptr() );
		EXPECT_EQ( PixelsOf( forward.Ptr() ), expected ) << angle.Numerator() << "/" << angle.Denominator();
		// Backward mirrors it through the forward map.
		const Twk::CPtr<IRegion> back = forward->Clone();
		rotation->BackwardRegion( back.Ptr() );
		CPixels backExpected;
		for( int y = -20; y < 60; y++ ) {
			for( int x = -20; x < 60; x++ ) {
				const CFPoint p = rotation->ForwardPosition( CFPoint( x + 0.5, y + 0.5 ) );
				// Looks in the forward image and not in the original pixels. At a free angle the
				// region is resampled twice, so the way back need not return exactly the region it
				// started from.
				if( expected.count( { static_cast<int>( std::floor( p.x + 1e-9 ) ), static_cast<int>( std::floor( p.y + 1e-9 ) ) } ) != 0 ) {
					backExpected.emplace( x, y );
				}
			}
		}
		const CPixels backPixels = PixelsOf( back.Ptr() );
		// The two sets are compared pixel by pixel in both directions, and each difference is
		// printed with its forward position, which shows whether it lies on a pixel edge.
		for( const auto& p : backPixels ) {
			if( backExpected.count( p ) == 0 ) {
				const CFPoint f = rotation->ForwardPosition( CFPoint( p.first + 0.5, p.second + 0.5 ) );
				ADD_FAILURE() << "extra " << p.first << "," << p.second << " -> " << f.x << "," << f.y;
			}
		}
		for( const auto& p : backExpected ) {
			if( backPixels.count( p ) == 0 ) {
				const CFPoint f = rotation->ForwardPosition( CFPoint( p.first + 0.5, p.second + 0.5 ) );
				ADD_FAILURE() << "missing " << p.first << "," << p.second << " -> " << f.x << "," << f.y;
			}
		}
	}
}

// A region far larger than any page maps in bounded time: the part of it
// within a page side of the image.
TEST( CoordinatesConverterTest, HugeRegionsRotateInBoundedTime )
{
	const Twk::CPtr<ICoordinatesConverter> rotation = Creator()->CreateRotationConverter( CSize( 2480, 3508 ), CSize( 3900, 4300 ), 30 );
	// The edges fit in 32 bits, but the width is 2 to the power 31, which does not fit in a signed
	// 32-bit integer. Going through it row by row would take about two thousand million steps.
	const Twk::CPtr<IRegion> region = RegionOf( { CRect( -( 1 << 30 ), -( 1 << 30 ), 1 << 30, 1 << 30 ) } );
	rotation->ForwardRegion( region.Ptr() );
	// The result image and about 20000 pixels around it must still be filled, so the limit on the
	// region may not cut into the part that matters.
	EXPECT_TRUE( region->ContainsRect( CRect( -20000, -20000, 24000, 24000 ) ) );
	// The full rotated square would cover this strip as well. It reaches more than two sides of
	// 32512 to the left of the image, so finding it only partly covered shows that the region was
	// limited.
	EXPECT_FALSE( region->ContainsRect( CRect( -80000, 0, 0, 1 ) ) );
}

// cv::getRotationMatrix2D turns counter-clockwise for positive angles about
// a centre in pixel coordinates; with the result centre moved in, a pixel's
// image lies within half a pixel of the pixel the converter names.
TEST( CoordinatesConverterTest, RotationAgreesWithOpenCV )
{
	std::mt19937 random( 14 );
	for( int trial = 0; trial < 100; trial++ ) {
		const CSize size( 10 + static_cast<int>( random() % 3000 ), 10 + static_cast<int>( random() % 3000 ) );
		const CSize result( 10 + static_cast<int>( random() % 4000 ), 10 + static_cast<int>( random() % 4000 ) );
		// Angles from -360 to 360 degrees in thousandths.
		const Twk::rational angle( static_cast<int>( random() % 720001 ) - 360000, 1000 );
		const Twk::CPtr<ICoordinatesConverter> rotation = Creator()->CreateRotationConverter( size, result, angle );
		// OpenCV puts the centre of pixel 0 at 0, whereas the converter puts it at 0.5, so the
		// centre of the image is half of one less than the side. The angle changes sign because
		// the converter turns clockwise for positive angles.
		cv::Mat matrix = cv::getRotationMatrix2D( cv::Point2f( ( size.cx - 1 ) / 2.0f, ( size.cy - 1 ) / 2.0f ), -angle.ToDouble(), 1.0 );
		// Moves the fixed centre from that of the source to that of the result. The two halves of
		// 1 cancel out, leaving half the difference of the sides: from 3 by 2 to 2 by 3, that adds
		// -0.5 to x and 0.5 to y.
		matrix.at<double>( 0, 2 ) += ( result.cx - size.cx ) / 2.0;
		matrix.at<double>( 1, 2 ) += ( result.cy - size.cy ) / 2.0;
		for( int i = 0; i < 20; i++ ) {
			const CPoint p( static_cast<int>( random() % size.cx ), static_cast<int>( random() % size.cy ) );
			// With pixel centres on whole numbers, the matrix applies to p directly, with no half
			// added.
			const double x = matrix.at<double>( 0, 0 ) * p.x + matrix.at<double>( 0, 1 ) * p.y + matrix.at<double>( 0, 2 );
			const double y = matrix.at<double>( 1, 0 ) * p.x + matrix.at<double>( 1, 1 ) * p.y + matrix.at<double>( 1, 2 );
			const CPoint q = rotation->ForwardPoint( p );
			// The matrix is built from float centres: a little slack.
			ASSERT_LE( std::fabs( q.x - x ), 0.5 + 1e-3 ) << trial;
			ASSERT_LE( std::fabs( q.y - y ), 0.5 + 1e-3 ) << trial;
		}
	}
}

TEST( CoordinatesConverterTest, ChainRules )
{
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Creator();
	// Made by name: no size until its first step, and the identity while empty.
	const Twk::CPtr<ICompoundCoordinatesConverter> byName =
		Twk::CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	EXPECT_EQ( byName->GetSourceSize(), CSize() );
	EXPECT_EQ( byName->ForwardPoint( CPoint( -5, 7 ) ), CPoint( -5, 7 ) );
	EXPECT_EQ( byName->BackwardRect( CRect( 1, 2, 3, 4 ) ), CRect( 1, 2, 3, 4 ) );
	const Twk::CPtr<IRegion> region = RegionOf( { CRect( 1, 1, 4, 3 ) } );
	// An empty chain must leave a region untouched, as it does points and rectangles.
	byName->ForwardRegion( region.Ptr() );
	EXPECT_EQ( region->GetBoundingRect(), CRect( 1, 1, 4, 3 ) );
	// The first step gives the chain its source size; from then on the usual rule on sizes
	// applies.
	byName->Append( creator->CreateScaleConverter( CSize( 10, 20 ), CSize( 20, 40 ) ).Ptr() );
	EXPECT_EQ( byName->GetSourceSize(), CSize( 10, 20 ) );
	EXPECT_EQ( byName->GetResultSize(), CSize( 20, 40 ) );

	// A step must start where the chain ends.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = creator->CreateCompoundConverter( CSize( 10, 20 ) );
	EXPECT_EQ( chain->GetResultSize(), CSize( 10, 20 ) );
	EXPECT_INTERNAL_ERROR( chain->Append( creator->CreateIdentityConverter( CSize( 20, 10 ) ).Ptr() ) );
	chain->Append( creator->CreateTranspositionConverter( CSize( 10, 20 ) ).Ptr() );
	// The same size the chain started with is refused now, because the transposition has moved its
	// end to 20 by 10.
	EXPECT_INTERNAL_ERROR( chain->Append( creator->CreateIdentityConverter( CSize( 10, 20 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( chain->Append( chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( chain->Append( nullptr ) );
	const Twk::CPtr<ICompoundCoordinatesConverter> outer = creator->CreateCompoundConverter( CSize( 20, 10 ) );
	outer->Append( creator->CreateMirrorConverter( CSize( 20, 10 ), 0 ).Ptr() );
	// A chain can itself be a step, and it is accepted here because it starts at 20 by 10, where
	// this one ends.
	chain->Append( outer.Ptr() );
	EXPECT_INTERNAL_ERROR( outer->Append( chain.Ptr() ) );
	// The nested chain counts as one step, and none of the refused calls above has left a step
	// behind. The valid indices are therefore 0 and 1.
	EXPECT_EQ( chain->GetCount(), 2 );
	EXPECT_INTERNAL_ERROR( chain->GetAt( 2 ) );
	// (2, 3) transposed to (3, 2), mirrored in 20 columns to (16, 2).
	EXPECT_EQ( chain->ForwardPoint( CPoint( 2, 3 ) ), CPoint( 16, 2 ) );
	EXPECT_EQ( chain->BackwardPoint( CPoint( 16, 2 ) ), CPoint( 2, 3 ) );

	// The creator's own checks.
	EXPECT_INTERNAL_ERROR( creator->CreateIdentityConverter( CSize( 0, 5 ) ) );
	// A side of 32512 is the largest allowed, so this is one too many; the damaged records below
	// check the same limit on loading.
	EXPECT_INTERNAL_ERROR( creator->CreateScaleConverter( CSize( 5, 5 ), CSize( 32513, 5 ) ) );
	EXPECT_INTERNAL_ERROR( creator->CreateMirrorConverter( CSize( 5, 5 ), 2 ) );
	EXPECT_INTERNAL_ERROR( creator->CreateInverseConverter( nullptr ) );
}

// A converter of another module, for the inverse wrapper: a shift by (3, -2).
class CShiftConverter : public ICoordinatesConverter {
public:
	// Fixed sizes that play no part in the mapping: coordinates outside 10 by 10 are shifted like
	// the others.
	CSize GetSourceSize() const override { return CSize( 10, 10 ); }
	CSize GetResultSize() const override { return CSize( 10, 10 ); }
	CFPoint ForwardPosition( const CFPoint& p ) const override { return CFPoint( p.x + 3, p.y - 2 ); }
	CFPoint BackwardPosition( const CFPoint& p ) const override { return CFPoint( p.x - 3, p.y + 2 ); }
	CPoint ForwardPoint( const CPoint& p ) const override { return CPoint( p.x + 3, p.y - 2 ); }
	CPoint BackwardPoint( const CPoint& p ) const override { return CPoint( p.x - 3, p.y + 2 ); }
	CRect ForwardRect( const CRect& r ) const override { return CRect( r.left + 3, r.top - 2, r.right + 3, r.bottom - 2 ); }
	CRect BackwardRect( const CRect& r ) const override { return CRect( r.left - 3, r.top + 2, r.right - 3, r.bottom + 2 ); }
	void ForwardRegion( IRegion* region ) const override { region->Offset( 3, -2 ); }
	void BackwardRegion( IRegion* region ) const override { region->Offset( -3, 2 ); }
	// There is no state to store, as the shift is part of the code; a new object already maps as
	// the stored one did.
	void Serialize( Twk::CArchive& ) override {}
};

// The name lets the factory create the class again when a record that holds such a converter is
// loaded, as happens with the wrapped shift in RecordsRoundTrip.
TWK_REGISTER_CLASS( CShiftConverter, u"Test.ShiftConverter" );

// Every kind duplicates through its record and maps as before.
TEST( CoordinatesConverterTest, RecordsRoundTrip )
{
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Creator();
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = creator->CreateCompoundConverter( CSize( 30, 20 ) );
	// 7/3 has no exact decimal or binary form, so the angle has to be stored as a fraction to come
	// back unchanged.
	chain->Append( creator->CreateRotationConverter( CSize( 30, 20 ), CSize( 33, 25 ), Twk::rational( 7, 3 ) ).Ptr() );
	chain->Append( creator->CreateScaleConverter( CSize( 33, 25 ), CSize( 66, 12 ) ).Ptr() );
	const Twk::CPtr<ICoordinatesConverter> shift( new CShiftConverter );
	// The last entry is a chain without steps. Its record has an empty size and must load,
	// although an empty size together with steps is refused in DamagedRecordsAreRefused.
	const Twk::CPtr<ICoordinatesConverter> converters[] = { chain, creator->CreateInverseConverter( chain.Ptr() ),
		creator->CreateInverseConverter( shift.Ptr() ), creator->CreateCutConverter( CSize( 9, 9 ), CSize( 3, 2 ), CPoint( -4, 5 ) ),
		Twk::CreateObject<ICoordinatesConverter>( u"Image.CompoundCoordinatesConverter" ) };
	for( const Twk::CPtr<ICoordinatesConverter>& converter : converters ) {
		const Twk::CPtr<ICoordinatesConverter> copy = Twk::CheckedCast<ICoordinatesConverter>( Twk::DuplicateObject( *converter ) );
		// The pointers must differ, or the comparisons below would only compare a converter with
		// itself.
		EXPECT_NE( copy, converter );
		EXPECT_EQ( copy->GetSourceSize(), converter->GetSourceSize() );
		EXPECT_EQ( copy->GetResultSize(), converter->GetResultSize() );
		for( const CPoint p : { CPoint( 0, 0 ), CPoint( 5, 7 ), CPoint( 8, 1 ) } ) {
			EXPECT_EQ( copy->ForwardPoint( p ), converter->ForwardPoint( p ) );
			EXPECT_EQ( copy->BackwardPoint( p ), converter->BackwardPoint( p ) );
		}
		EXPECT_EQ( copy->ForwardRect( CRect( 1, 1, 6, 4 ) ), converter->ForwardRect( CRect( 1, 1, 6, 4 ) ) );
	}
}

// Writes the record by hand, so that it can hold values the creator would refuse. The order and
// widths have to follow what the converter reads.
CBytes OrthogonalRecord( CSize source, CSize result, int64_t n, int64_t d )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.WriteCompact( 0 );
		// The archive picks the width from the type of the value, so the casts fix the layout:
		// four 32-bit sizes and a flag here, then six 64-bit numbers.
		archive << static_cast<int32_t>( source.cx ) << static_cast<int32_t>( source.cy ) << static_cast<int32_t>( result.cx )
				<< static_cast<int32_t>( result.cy ) << false;
		// Only the first group of three varies, with n as its factor and d as its divisor; the
		// second stays at 1, 0, 1, so a row fails for the one value it changes.
		archive << n << int64_t( 0 ) << d << int64_t( 1 ) << int64_t( 0 ) << int64_t( 1 );
	} );
}

// The count is passed apart from the steps so that a row can make the two disagree, as with a
// count of 1000000 and one step. A null step is written as it is. The pointers are only borrowed
// for the call.
CBytes CompoundRecord( CSize source, int32_t count, const std::vector<const Twk::IObject*>& steps )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.WriteCompact( 0 );
		archive << static_cast<int32_t>( source.cx ) << static_cast<int32_t>( source.cy ) << count;
		for( const Twk::IObject* step : steps ) {
			archive.WriteObject( step );
		}
	} );
}

// Each row breaks a record; the converter that loads it keeps mapping as before.
TEST( CoordinatesConverterTest, DamagedRecordsAreRefused )
{
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Creator();
	// Goes from 10 by 10 to 20 by 10, so two of them in a row do not fit: the first ends 20 wide
	// and the second starts 10 wide.
	const Twk::CPtr<ICoordinatesConverter> scale = creator->CreateScaleConverter( CSize( 10, 10 ), CSize( 20, 10 ) );
	// An object that can be stored and loaded but is no converter, for the row with a foreign
	// step.
	const Twk::CPtr<Twk::IObject> region = Twk::CreateObject<Twk::IObject>( u"Image.Region" );
	// Starts from a real record, so that once the denominator is cleared nothing else in it is
	// wrong.
	const CBytes rotation = TestSupport::StoreRecord( *creator->CreateRotationConverter( CSize( 10, 10 ), CSize( 10, 10 ), Twk::rational( 1, 3 ) ) );
	CBytes zeroDenominator = rotation;
	// version, four sizes, then the numerator and the denominator.
	std::fill( zeroDenominator.end() - 4, zeroDenominator.end(), 0 );
	// The row for a newer version holds the version alone and expects the version error, so the
	// version has to be checked before more is read; otherwise the missing bytes would raise the
	// other error.
	const struct {
		const char* Name;
		const char16_t* Class;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "zero width", u"Image.OrthogonalCoordinatesConverter", OrthogonalRecord( CSize( 0, 10 ), CSize( 10, 10 ), 1, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "side above 32512", u"Image.OrthogonalCoordinatesConverter", OrthogonalRecord( CSize( 10, 10 ), CSize( 10, 32513 ), 1, 1 ),
			Twk::ERR_BAD_ARCHIVE },
		{ "zero factor", u"Image.OrthogonalCoordinatesConverter", OrthogonalRecord( CSize( 10, 10 ), CSize( 10, 10 ), 0, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "zero divisor", u"Image.OrthogonalCoordinatesConverter", OrthogonalRecord( CSize( 10, 10 ), CSize( 10, 10 ), 1, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "huge factor", u"Image.OrthogonalCoordinatesConverter", OrthogonalRecord( CSize( 10, 10 ), CSize( 10, 10 ), int64_t( 1 ) << 40, 1 ),
			Twk::ERR_BAD_ARCHIVE },
		{ "newer version", u"Image.OrthogonalCoordinatesConverter", CBytes{ 1 }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "truncated", u"Image.OrthogonalCoordinatesConverter", TestSupport::Truncated( OrthogonalRecord( CSize( 10, 10 ), CSize( 10, 10 ), 1, 1 ), 20 ),
			Twk::ERR_BAD_ARCHIVE },
		{ "rotation zero denominator", u"Image.RotationCoordinatesConverter", zeroDenominator, Twk::ERR_BAD_ARCHIVE },
		{ "chain step of another size", u"Image.CompoundCoordinatesConverter", CompoundRecord( CSize( 10, 10 ), 2, { scale.Ptr(), scale.Ptr() } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "chain source of another size", u"Image.CompoundCoordinatesConverter", CompoundRecord( CSize( 11, 10 ), 1, { scale.Ptr() } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "chain null step", u"Image.CompoundCoordinatesConverter", CompoundRecord( CSize( 10, 10 ), 1, { nullptr } ), Twk::ERR_BAD_ARCHIVE },
		{ "chain foreign step", u"Image.CompoundCoordinatesConverter", CompoundRecord( CSize( 10, 10 ), 1, { region.Ptr() } ), Twk::ERR_BAD_ARCHIVE },
		{ "chain count beyond the bytes", u"Image.CompoundCoordinatesConverter", CompoundRecord( CSize( 10, 10 ), 1000000, { scale.Ptr() } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "chain steps without a size", u"Image.CompoundCoordinatesConverter", CompoundRecord( CSize( 0, 0 ), 1, { scale.Ptr() } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "inverse of nothing", u"Image.InverseCoordinatesConverter", CBytes{ 0, 0 }, Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Each row gets a new converter, so one failed load cannot affect the next.
		const Twk::CPtr<ICoordinatesConverter> converter = Twk::CreateObject<ICoordinatesConverter>( c.Class );
		// The inverse made by name has nothing to map yet.
		const bool maps = std::u16string_view( c.Class ) != u"Image.InverseCoordinatesConverter";
		// The size and one mapped point are noted before the load, to be compared afterwards.
		const CSize before = maps ? converter->GetResultSize() : CSize();
		const CPoint mapped = maps ? converter->ForwardPoint( CPoint( 3, 3 ) ) : CPoint();
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *converter, c.Bytes ), c.Error );
		if( maps ) {
			// A refused record must change nothing, even when it breaks late, as with a wrong
			// second step: the values have to be read and checked in full before the converter
			// takes them over.
			EXPECT_EQ( converter->GetResultSize(), before );
			EXPECT_EQ( converter->ForwardPoint( CPoint( 3, 3 ) ), mapped );
		}
	}
}

} // namespace
