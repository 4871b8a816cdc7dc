// The projective transformation stand-ins: the warp beside cv::warpPerspective
// in every option and kind, its step converter (a homography both ways) with
// regions against pixel-by-pixel references, the factory's corner mapping,
// the records, and the refusals.
#include "tests/transform/TransformFixtures.h"

#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace {

using namespace TransformTests;
using Drennix::Geometry::CFPoint;
using Image::ICoordinatesConverter;
using Image::IProjectiveTransformationParams;
using Image::IProjectiveTransformationParamsFactory;
using Twk::CRect;
using Twk::CSize;

using CMatrix = std::array<double, 9>;

// The nine values go row by row. Interpolation, filling outside and the white fill keep their
// defaults unless a test changes them.
Twk::CPtr<IProjectiveTransformationParams> Params( const CMatrix& matrix, const CSize& size )
{
	const auto params = Twk::CreateObject<IProjectiveTransformationParams>( u"Image.ProjectiveTransformationParams" );
	params->SetMatrix( matrix );
	params->SetResultSize( size );
	return params;
}

// The parameters come as a plain object so that a test can also pass ones of a foreign class.
// Without a chain no step is recorded.
Twk::CPtr<Image::IImage> Warp( Image::IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Image::ApplyAlgorithm( source, Image::CreateAlgorithm( u"Image.ProjectiveTransformation", params ).Ptr(), chain );
}

// A seeded homography near the identity with a visible perspective.
CMatrix RandomMatrix( std::mt19937& random )
{
	// The tilts are kept small so that the divisor stays positive over the rasters: at the far
	// corner of 61 x 47 it is within 1 +- 0.003 * (60 + 46), that is from 0.68 to 1.32, and no
	// horizon crosses the pixels.
	std::uniform_real_distribution<double> small( -0.2, 0.2 );
	std::uniform_real_distribution<double> shift( -10, 10 );
	std::uniform_real_distribution<double> tilt( -0.003, 0.003 );
	// Values in braces are evaluated from left to right, so the draws reach the matrix in a fixed
	// order and a seed gives the same matrix again.
	return { 1 + small( random ), small( random ), shift( random ), small( random ), 1 + small( random ), shift( random ), tilt( random ),
		tilt( random ), 1 };
}

cv::Mat Mat( const CMatrix& matrix )
{
	// The Mat constructor only wraps the array's memory. The clone owns its values, so it may
	// outlive a temporary matrix, and nothing is ever written through the cast pointer.
	return cv::Mat( 3, 3, CV_64F, const_cast<double*>( matrix.data() ) ).clone();
}

CFPoint Apply( const cv::Mat& h, double x, double y )
{
	// A homography's third row gives the divisor for both coordinates. It is worked out here by
	// hand, apart from the converter, so that an error there cannot cancel itself out.
	const double w = h.at<double>( 2, 0 ) * x + h.at<double>( 2, 1 ) * y + h.at<double>( 2, 2 );
	return CFPoint( ( h.at<double>( 0, 0 ) * x + h.at<double>( 0, 1 ) * y + h.at<double>( 0, 2 ) ) / w,
		( h.at<double>( 1, 0 ) * x + h.at<double>( 1, 1 ) * y + h.at<double>( 1, 2 ) ) / w );
}

TEST( ProjectiveTransformersTest, ParametersDefaultsAndRanges )
{
	const auto params = Twk::CreateObject<IProjectiveTransformationParams>( u"Image.ProjectiveTransformationParams" );
	// The inner parentheses are needed: braces do not protect commas from the preprocessor, which
	// would split the list into many macro arguments.
	EXPECT_EQ( params->GetMatrix(), ( CMatrix{ 1, 0, 0, 0, 1, 0, 0, 0, 1 } ) );
	// No size is set at first. Such parameters can be stored, but a warp with them is refused.
	EXPECT_EQ( params->GetResultSize(), CSize() );
	EXPECT_TRUE( params->GetInterpolation() );
	EXPECT_TRUE( params->GetFillOutside() );
	EXPECT_EQ( params->GetFillColor(), Image::WhiteBlankImageColor );
	// Each side must be from 1 to 32512. Zero is refused on either side, though the initial size
	// is empty, so a size once set cannot be cleared through the setter.
	for( const CSize& bad : { CSize( 0, 5 ), CSize( 5, 0 ), CSize( -1, 5 ), CSize( 32513, 5 ), CSize( 5, 32513 ) } ) {
		EXPECT_INTERNAL_ERROR( params->SetResultSize( bad ) );
	}
	// A refused size leaves the earlier one in place.
	EXPECT_EQ( params->GetResultSize(), CSize() );
	params->SetResultSize( CSize( 32512, 1 ) );
	EXPECT_EQ( params->GetResultSize(), CSize( 32512, 1 ) );

	const auto factory = Twk::CreateObject<IProjectiveTransformationParamsFactory>( u"Image.ProjectiveTransformationParamsFactory" );
	// The factory starts with both options off, while the parameters start with them on. Code that
	// moves from one to the other has to set them itself.
	EXPECT_FALSE( factory->GetInterpolation() );
	EXPECT_FALSE( factory->GetFillOutside() );
	EXPECT_FALSE( factory->GetPixelCentres() );
	EXPECT_EQ( factory->GetFillColor(), Image::WhiteBlankImageColor );
	EXPECT_EQ( factory->GetResultSize(), CSize() );
	EXPECT_INTERNAL_ERROR( factory->SetResultSize( CSize( 0, 0 ) ) );
}

// Every option and both kinds: the pixels of cv::warpPerspective with the
// same matrix, border and fill in the kind's form; the source's resolutions.
TEST( ProjectiveTransformersTest, WarpEqualsOpenCV )
{
	std::mt19937 random( 7 );
	const Image::CBlankImageColor fill = Image::BlankImageColorFromRgb( 200, 30, 90 );
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const bool interpolation : { true, false } ) {
			for( const bool fillOutside : { true, false } ) {
				SCOPED_TRACE( ::testing::Message() << "type " << type << " interpolation " << interpolation << " fill " << fillOutside );
				// The raster's seed and the matrix come from the same generator, so each of the
				// eight combinations gets its own data, and changing the order of the loops
				// changes all of it.
				const cv::Mat pixels = RandomRaster( 61, 47, type, static_cast<unsigned>( random() ) );
				const CMatrix matrix = RandomMatrix( random );
				const CSize size( 70, 40 );
				const auto params = Params( matrix, size );
				params->SetInterpolation( interpolation );
				params->SetFillOutside( fillOutside );
				params->SetFillColor( fill );
				// The two resolutions differ so that exchanging them would show.
				const Twk::CPtr<Image::IImage> warped = Warp( RasterImage( pixels, 150, 75 ).Ptr(), params.Ptr() );
				ASSERT_EQ( warped->GetColorType(), type == CV_8UC1 ? Image::ICT_Gray : Image::ICT_Color );
				EXPECT_EQ( warped->GetImageInfo()->GetHorizontalResolution(), 150 );
				EXPECT_EQ( warped->GetImageInfo()->GetVerticalResolution(), 75 );
				// A gray image takes the colour's gray value; a colour one takes the channels in
				// BGR order, so (200, 30, 90) becomes (90, 30, 200).
				const cv::Scalar border = type == CV_8UC1 ? cv::Scalar( fill.Gray ) : cv::Scalar( 90, 30, 200 );
				cv::Mat expected;
				// The matrix leads from source to result in pixel indices, and OpenCV inverts it
				// itself, so no half-pixel shift is added here. With BORDER_REPLICATE the nearest
				// edge pixel is repeated and the border colour has no effect.
				cv::warpPerspective( pixels, expected, Mat( matrix ), cv::Size( size.cx, size.cy ), interpolation ? cv::INTER_LINEAR : cv::INTER_NEAREST,
					fillOutside ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, border );
				// Bytes are compared exactly, without a tolerance, in every option.
				EXPECT_TRUE( SameMat( ImageMat( warped.Ptr() ), expected ) );
			}
		}
	}
}

// The converter appended to a chain maps result pixel indices back as the
// warp reads them, and both ways round trip.
TEST( ProjectiveTransformersTest, StepConverterIsTheHomographyOfPixelCentres )
{
	std::mt19937 random( 11 );
	const cv::Mat pixels = RandomRaster( 40, 30, CV_8UC1, 3 );
	for( int round = 0; round < 5; round++ ) {
		const CMatrix matrix = RandomMatrix( random );
		const CSize size( 45, 35 );
		const auto params = Params( matrix, size );
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
		// The image is dropped; the call is made for the step it leaves in the chain.
		Warp( RasterImage( pixels ).Ptr(), params.Ptr(), chain.Ptr() );
		ASSERT_EQ( chain->GetCount(), 1 );
		EXPECT_EQ( chain->GetResultSize(), size );
		const cv::Mat inverse = Mat( matrix ).inv();
		// A grid of 5 rows and 9 columns, 45 points spread over the result.
		for( int v = 0; v < size.cy; v += 7 ) {
			for( int u = 0; u < size.cx; u += 5 ) {
				const CFPoint expected = Apply( inverse, u, v );
				// The matrix speaks of indices and the chain of positions, so half a pixel is
				// added before and taken off after. For a pure shift by 3, index 0 comes from
				// index -3, which the chain gives as position 0.5 back to -2.5.
				const CFPoint back = chain->BackwardPosition( CFPoint( u + 0.5, v + 0.5 ) );
				EXPECT_NEAR( back.x - 0.5, expected.x, 1e-9 );
				EXPECT_NEAR( back.y - 0.5, expected.y, 1e-9 );
				const CFPoint there = chain->ForwardPosition( back );
				EXPECT_NEAR( there.x, u + 0.5, 1e-9 );
				EXPECT_NEAR( there.y, v + 0.5, 1e-9 );
			}
		}
		// Pixels map by their centres; the creator inverts the step.
		const Twk::CPtr<ICoordinatesConverter> step = chain->GetAt( 0 );
		const CFPoint centre = step->ForwardPosition( CFPoint( 12.5, 9.5 ) );
		// The point is the pixel that contains the mapped centre. It has to be floor and not a
		// cast, which rounds towards zero: -0.3 belongs to pixel -1, not 0.
		EXPECT_EQ( step->ForwardPoint( Twk::CPoint( 12, 9 ) ), Twk::CPoint( static_cast<int>( std::floor( centre.x ) ), static_cast<int>( std::floor( centre.y ) ) ) );
		const Twk::CPtr<ICoordinatesConverter> inverted = Image::CreateCoordinatesConvertersCreator()->CreateInverseConverter( step.Ptr() );
		// Inverting swaps the two sides, so the result size of the step becomes the source size of
		// its inverse, and going backward through the inverse is going forward through the step.
		EXPECT_EQ( inverted->GetSourceSize(), size );
		const CFPoint again = inverted->BackwardPosition( CFPoint( 12.5, 9.5 ) );
		EXPECT_NEAR( again.x, centre.x, 1e-12 );
		EXPECT_NEAR( again.y, centre.y, 1e-12 );
		// A rectangle maps to the pixels bounding its corners' images.
		const CRect rect = step->ForwardRect( CRect( 3, 4, 20, 25 ) );
		// Right and bottom are exclusive edges, so the corners are taken at 20 and 25. While the
		// divisor keeps its sign, straight edges stay straight, and the images of the four corners
		// bound the whole rectangle.
		for( const CFPoint& corner : { CFPoint( 3, 4 ), CFPoint( 20, 4 ), CFPoint( 20, 25 ), CFPoint( 3, 25 ) } ) {
			const CFPoint p = step->ForwardPosition( corner );
			EXPECT_LE( rect.left, p.x );
			EXPECT_GE( rect.right, p.x );
			EXPECT_LE( rect.top, p.y );
			EXPECT_GE( rect.bottom, p.y );
		}
	}
}

// Regions take the pixels whose centres map into them, for a mild
// homography and for one whose horizon crosses the region (its image then
// reaches both ways to the edge of the page-side window): compared within a
// window around the images.
TEST( ProjectiveTransformersTest, RegionsTakeThePixelsWhoseCentresMapIn )
{
	const CMatrix mild{ 1.1, 0.1, 3, -0.05, 0.9, 2, 0.002, -0.001, 1 };
	// W = 1 + (x - 20) / 10 - 1 = (x - 20) / 10 changes sign at x = 20.
	const CMatrix horizon{ 1, 0, 0, 0, 1, 0, 0.1, 0, -1 };
	std::mt19937 random( 5 );
	for( const CMatrix& matrix : { mild, horizon } ) {
		// The transformer makes the converter from the source size and the parameters alone; no
		// image is warped.
		const Twk::CPtr<ICoordinatesConverter> step =
			Twk::CreateObject<Image::IImageTransformer>( u"Image.ProjectiveTransformation" )->CreateCoordinatesConverter( CSize( 40, 30 ), Params( matrix, CSize( 50, 50 ) ).Ptr() );
		std::vector<CRect> rects;
		for( int i = 0; i < 6; i++ ) {
			const int x = static_cast<int>( random() % 35 );
			const int y = static_cast<int>( random() % 25 );
			// With x up to 34 and y up to 24 and sides from 1 to 6, the rectangles end at 40 and
			// 30 at the latest and stay within the source. They may overlap.
			rects.emplace_back( x, y, x + 1 + static_cast<int>( random() % 6 ), y + 1 + static_cast<int>( random() % 6 ) );
		}
		rects.emplace_back( 17, 3, 24, 8 );
		const Twk::CPtr<Image::IRegion> region = RegionOf( rects );
		const CPixels pixels = PixelsOf( region.Ptr() );
		// ForwardRegion changes the region it is given, so it works on a clone.
		const Twk::CPtr<Image::IRegion> forward = region->Clone();
		step->ForwardRegion( forward.Ptr() );
		const CPixels mapped = PixelsOf( forward.Ptr() );
		CPixels expected;
		CPixels inWindow;
		for( int y = -60; y < 120; y++ ) {
			for( int x = -60; x < 120; x++ ) {
				// The reference goes the other way round: it takes each page pixel's centre back
				// into the source and asks whether the region holds the pixel found there.
				const CFPoint p = step->BackwardPosition( CFPoint( x + 0.5, y + 0.5 ) );
				// The finite test must come first, since converting an infinite or undefined value
				// to int has no defined result. The 1e-9 keeps a centre that lands on a pixel
				// edge, but is computed as 16.9999999999, in pixel 17 rather than 16.
				if( std::isfinite( p.x ) && std::isfinite( p.y )
					&& pixels.count( { static_cast<int>( std::floor( p.x + 1e-9 ) ), static_cast<int>( std::floor( p.y + 1e-9 ) ) } ) != 0 )
				{
					expected.emplace( x, y );
				}
				// The mapped region may reach beyond the 180 x 180 window that the reference
				// covers, so only its part inside is compared.
				if( mapped.count( { x, y } ) != 0 ) {
					inWindow.emplace( x, y );
				}
			}
		}
		// Two empty sets would also be equal, so the comparison counts only if the reference found
		// something.
		EXPECT_FALSE( expected.empty() );
		EXPECT_EQ( inWindow, expected );
		// Pixels outside the comparison window are held only to the page-side limits: one
		// MaxImageSide before the page and up to two from its origin.
		for( const auto& [x, y] : mapped ) {
			ASSERT_TRUE( x >= -Image::MaxImageSide && x < 2 * Image::MaxImageSide && y >= -Image::MaxImageSide && y < 2 * Image::MaxImageSide );
		}
	}
	// A rectangle across the horizon has no bounded image.
	const Twk::CPtr<ICoordinatesConverter> step = Twk::CreateObject<Image::IImageTransformer>( u"Image.ProjectiveTransformation" )
		->CreateCoordinatesConverter( CSize( 40, 30 ), Params( horizon, CSize( 50, 50 ) ).Ptr() );
	// In pixel indices the divisor here is 0.1 * x - 1. Over the first rectangle it goes from
	// -0.05 at the left edge to 1.95 at the right, passing zero, so the answer is the whole int
	// range. Over the second it runs from 1.45 to 1.95 and the image is bounded.
	EXPECT_EQ( step->ForwardRect( CRect( 10, 0, 30, 5 ) ), CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ) );
	EXPECT_NE( step->ForwardRect( CRect( 25, 0, 30, 5 ) ), CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ) );
}

// Pixel centres on: the points go to the corner pixels' centres; off, to the
// corners of the result's rectangle. The descriptor's parameters carry the
// factory's options.
TEST( ProjectiveTransformersTest, FactoryMapsThePointsOntoTheResultCorners )
{
	// The points follow the order of the result's corners: top-left, top-right, bottom-right,
	// bottom-left.
	const std::array<CFPoint, 4> points{ CFPoint( 10, 12 ), CFPoint( 50, 8 ), CFPoint( 55, 40 ), CFPoint( 6, 44 ) };
	for( const bool centres : { true, false } ) {
		const auto factory = Twk::CreateObject<IProjectiveTransformationParamsFactory>( u"Image.ProjectiveTransformationParamsFactory" );
		factory->SetInterpolation( true );
		factory->SetPixelCentres( centres );
		factory->SetFillColor( Image::BlackBlankImageColor );
		factory->SetResultSize( CSize( 16, 9 ) );
		Twk::CPtr<Image::IAlgorithm> algorithm;
		factory->CreateAlgorithm( algorithm, CSize( 64, 48 ), points );
		EXPECT_EQ( algorithm->GetTransformerName(), Twk::CUnicodeString( u"Image.ProjectiveTransformation" ) );
		const auto params = Twk::CheckedCast<IProjectiveTransformationParams>( algorithm->GetParams() );
		EXPECT_EQ( params->GetResultSize(), CSize( 16, 9 ) );
		EXPECT_TRUE( params->GetInterpolation() );
		// Filling outside was never set on the factory, so its own default, off, must replace the
		// parameters' default, which is on.
		EXPECT_FALSE( params->GetFillOutside() );
		EXPECT_EQ( params->GetFillColor(), Image::BlackBlankImageColor );
		// For a result of 16 x 9 the last pixel's centre has index (15, 8), while the rectangle
		// ends at (16, 9).
		const double right = centres ? 15 : 16;
		const double bottom = centres ? 8 : 9;
		const CFPoint corners[4] = { CFPoint( 0, 0 ), CFPoint( right, 0 ), CFPoint( right, bottom ), CFPoint( 0, bottom ) };
		const cv::Mat h = Mat( params->GetMatrix() );
		for( size_t i = 0; i < 4; i++ ) {
			// The matrix is judged by what it does to the four points, not by its nine values,
			// since a homography may be scaled by any factor without changing the mapping.
			const CFPoint p = Apply( h, points[i].x, points[i].y );
			EXPECT_NEAR( p.x, corners[i].x, 1e-9 ) << i;
			EXPECT_NEAR( p.y, corners[i].y, 1e-9 ) << i;
		}
	}
}

// Bad input: the internal error, nothing made, the chain unchanged.
TEST( ProjectiveTransformersTest, RefusalsMakeNothing )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 20, 20, CV_8UC1, 1 ) );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 20, 20 ) );
	const CMatrix identity{ 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The first matrix has a second row twice the first and the second is all zeros, so neither
	// can be inverted. The last has the determinant 1e-300, which is not zero, yet it must be
	// refused too: a test against exact zero would not be enough.
	for( const CMatrix& matrix : { CMatrix{ 1, 2, 3, 2, 4, 6, 0, 0, 1 }, CMatrix{}, CMatrix{ 1, 0, 0, 0, 1, 0, 0, 0, nan },
			 CMatrix{ 1e-300, 0, 0, 0, 1, 0, 0, 0, 1 } } ) {
		// Made anew for each matrix, so a null afterwards shows that this very call assigned
		// nothing.
		Twk::CPtr<Image::IImage> result;
		EXPECT_INTERNAL_ERROR( result = Warp( gray.Ptr(), Params( matrix, CSize( 10, 10 ) ).Ptr(), chain.Ptr() ) );
		EXPECT_EQ( result, nullptr );
	}
	const auto unsized = Twk::CreateObject<IProjectiveTransformationParams>( u"Image.ProjectiveTransformationParams" );
	EXPECT_INTERNAL_ERROR( Warp( gray.Ptr(), unsized.Ptr(), chain.Ptr() ) );
	// The matrix and size are good here, so the refusal comes from the image kind alone:
	// black-white images are not warped.
	EXPECT_INTERNAL_ERROR( Warp( BlackWhiteImage( RandomMask( 20, 20, 1 ) ).Ptr(), Params( identity, CSize( 10, 10 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Warp( gray.Ptr(), Twk::CreateObject<Twk::IObject>( u"Image.MirrorParams" ).Ptr() ) );
	EXPECT_EQ( chain->GetCount(), 0 );

	const auto factory = Twk::CreateObject<IProjectiveTransformationParamsFactory>( u"Image.ProjectiveTransformationParamsFactory" );
	const std::array<CFPoint, 4> square{ CFPoint( 0, 0 ), CFPoint( 5, 0 ), CFPoint( 5, 5 ), CFPoint( 0, 5 ) };
	// All four points lie on y = 0 and two of them coincide, so no homography can take them to a
	// rectangle's corners.
	const std::array<CFPoint, 4> line{ CFPoint( 0, 0 ), CFPoint( 5, 0 ), CFPoint( 10, 0 ), CFPoint( 5, 0 ) };
	Twk::CPtr<Image::IAlgorithm> algorithm;
	// The points are good, but the result size must be set before an algorithm is made.
	EXPECT_INTERNAL_ERROR( factory->CreateAlgorithm( algorithm, CSize( 20, 20 ), square ) );
	factory->SetResultSize( CSize( 16, 16 ) );
	EXPECT_INTERNAL_ERROR( factory->CreateAlgorithm( algorithm, CSize( 20, 20 ), line ) );
	EXPECT_INTERNAL_ERROR( factory->CreateAlgorithm( algorithm, CSize( 0, 20 ), square ) );
	EXPECT_EQ( algorithm, nullptr );
	// The refusals leave the factory usable: the same object with good input now fills the pointer
	// that stayed null until here.
	factory->CreateAlgorithm( algorithm, CSize( 20, 20 ), square );
	EXPECT_NE( algorithm, nullptr );
}

TEST( ProjectiveTransformersTest, RecordsRoundTripAndRefuseDamage )
{
	const auto params = Params( CMatrix{ 1.5, 0.25, -3, 0.125, 2, 7, 0.001, -0.002, 1 }, CSize( 33, 17 ) );
	params->SetInterpolation( false );
	params->SetFillColor( Image::BlankImageColorFromRgb( 1, 2, 3 ) );
	const auto loaded = Twk::CheckedCast<IProjectiveTransformationParams>( Twk::DuplicateObject( *params ) );
	// Values such as 0.001 have no exact binary form, so equality here means that the doubles are
	// stored in full.
	EXPECT_EQ( loaded->GetMatrix(), params->GetMatrix() );
	EXPECT_EQ( loaded->GetResultSize(), CSize( 33, 17 ) );
	EXPECT_FALSE( loaded->GetInterpolation() );
	EXPECT_TRUE( loaded->GetFillOutside() );
	EXPECT_EQ( loaded->GetFillColor(), Image::BlankImageColorFromRgb( 1, 2, 3 ) );
	const auto unsized = Twk::CreateObject<IProjectiveTransformationParams>( u"Image.ProjectiveTransformationParams" );
	// The empty size is one the setter refuses, but the record must accept it, or parameters not
	// yet filled in could not be copied.
	EXPECT_EQ( Twk::CheckedCast<IProjectiveTransformationParams>( Twk::DuplicateObject( *unsized ) )->GetResultSize(), CSize() );

	const Twk::CPtr<ICoordinatesConverter> step = Twk::CreateObject<Image::IImageTransformer>( u"Image.ProjectiveTransformation" )
		->CreateCoordinatesConverter( CSize( 40, 30 ), params.Ptr() );
	const auto copy = Twk::CheckedCast<ICoordinatesConverter>( Twk::DuplicateObject( *step ) );
	EXPECT_EQ( copy->GetSourceSize(), CSize( 40, 30 ) );
	EXPECT_EQ( copy->GetResultSize(), CSize( 33, 17 ) );
	for( const CFPoint& p : { CFPoint( 0, 0 ), CFPoint( 17.25, 3.5 ), CFPoint( 39, 29 ) } ) {
		// The copy must compute exactly what the original does, to the last bit, so there is no
		// tolerance.
		EXPECT_EQ( copy->ForwardPosition( p ), step->ForwardPosition( p ) );
		EXPECT_EQ( copy->BackwardPosition( p ), step->BackwardPosition( p ) );
	}

	// Writes the parameters' record field by field, so that a single one can be spoiled. The order
	// and the width of each value have to match what the class reads; a change to the record must
	// be repeated here.
	const auto record = []( int32_t cx, int32_t cy, const CMatrix& matrix, uint8_t flag ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& a ) {
			a.WriteCompact( 0 );
			for( const double value : matrix ) {
				a << value;
			}
			a << cx << cy << flag << uint8_t{ 1 } << uint32_t{ 0xFFFFFF };
		} );
	};
	// The same for the converter: four 32-bit sides, of which only the first varies, and then the
	// matrix.
	const auto converterRecord = []( int32_t cx, const CMatrix& matrix ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& a ) {
			a.WriteCompact( 0 );
			a << cx << int32_t{ 10 } << int32_t{ 10 } << int32_t{ 10 };
			for( const double value : matrix ) {
				a << value;
			}
		} );
	};
	const CMatrix identity{ 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	// Each record differs from a good one in a single respect. Half a size, (0, 5), is refused
	// although a fully empty size is allowed, and a flag byte has to be 0 or 1.
	const struct {
		const char* Name;
		const char16_t* Class;
		TestSupport::CBytes Bytes;
	} cases[] = {
		{ "size beyond 32512", u"Image.ProjectiveTransformationParams", record( 32513, 5, identity, 1 ) },
		{ "negative size", u"Image.ProjectiveTransformationParams", record( -1, 5, identity, 1 ) },
		{ "half a size", u"Image.ProjectiveTransformationParams", record( 0, 5, identity, 1 ) },
		{ "flag byte 2", u"Image.ProjectiveTransformationParams", record( 5, 5, identity, 2 ) },
		{ "cut", u"Image.ProjectiveTransformationParams", TestSupport::Truncated( record( 5, 5, identity, 1 ), 40 ) },
		{ "singular homography", u"Image.PerspectiveCoordinatesConverter", converterRecord( 10, CMatrix{ 1, 2, 3, 2, 4, 6, 0, 0, 1 } ) },
		{ "homography not finite", u"Image.PerspectiveCoordinatesConverter",
			converterRecord( 10, CMatrix{ 1, 0, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::infinity() } ) },
		{ "converter size 0", u"Image.PerspectiveCoordinatesConverter", converterRecord( 0, identity ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Twk::IObject> object = Twk::CreateObject<Twk::IObject>( c.Class );
		// The object's own record serves as a snapshot: if a failed load had already changed some
		// fields, the record stored afterwards would differ.
		const TestSupport::CBytes before = TestSupport::StoreRecord( *object );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *object, c.Bytes ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( TestSupport::StoreRecord( *object ), before );
	}
	// The same writer with good values loads, which shows that the converter's refusals above come
	// from the spoiled field and not from the layout written here.
	EXPECT_EQ( TestSupport::LoadRecord( *Twk::CreateObject<Twk::IObject>( u"Image.PerspectiveCoordinatesConverter" ), converterRecord( 10, identity ) ), 0 );
}

} // namespace
