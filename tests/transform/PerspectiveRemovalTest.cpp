// The perspective removal and the single-page crop stand-ins: which
// quadrangles they take, the size of the rectified page with and without an
// aspect ratio, the pixels beside OpenCV's own rectification, the step
// converter both ways, black-white pages, the single-page crop's margin and
// fill, and the refusals.
#include "tests/transform/TransformFixtures.h"

#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/PerspectiveRemoval.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace TransformTests;
using Image::IRemovePerspectiveDistortion;
using Image::ISinglePageCropParams;
using Image::ISinglePageCropTransformer;
using Twk::CPoint;
using Twk::CSize;

using CQuadrangle = std::array<CPoint, 4>;

// A remover of the corners, given in corner order (top-left, top-right,
// bottom-right, bottom-left) as the crop engine hands them.
Twk::CPtr<IRemovePerspectiveDistortion> Remover( const CQuadrangle& corners, double ratio = 0.0 )
{
	// The array runs clockwise, so index 3 is the bottom-left and index 2 the bottom-right.
	// Swapping those two would hand over a crossed quadrangle.
	const auto remover = Twk::CreateObject<IRemovePerspectiveDistortion>( u"Image.RemovePerspectiveDistortion" );
	remover->SetTopLeft( corners[0] );
	remover->SetTopRight( corners[1] );
	remover->SetBottomLeft( corners[3] );
	remover->SetBottomRight( corners[2] );
	// Zero stands for no ratio: the setter is not called and the remover keeps its default, which
	// reads back as 0.0.
	if( ratio != 0.0 ) {
		remover->SetAspectRatio( ratio );
	}
	return remover;
}

Twk::CPtr<ISinglePageCropParams> PageCropParams( const CQuadrangle& corners, double offset,
	const Image::CBlankImageColor& fill = Image::WhiteBlankImageColor )
{
	const auto params = Twk::CreateObject<ISinglePageCropParams>( u"Image.SinglePageCropParams" );
	// The corners go in as one array in the order Remover uses, so a test can give the same
	// quadrangle to both helpers and compare the answers.
	params->SetCorners( corners );
	params->SetOffset( offset );
	params->SetFillColor( fill );
	return params;
}

Twk::CPtr<ISinglePageCropTransformer> PageCrop()
{
	return Twk::CreateObject<ISinglePageCropTransformer>( u"Image.SinglePageCropTransform" );
}

CSize SizeOf( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	return CSize( info->GetWidth(), info->GetHeight() );
}

// OpenCV's rectification of the same quadrangle: the positions' homography
// moved to pixel indices, bilinear, white outside.
cv::Mat OpenCvRectified( const cv::Mat& source, const CQuadrangle& corners, const CSize& size, int margin, const cv::Scalar& fill )
{
	// getPerspectiveTransform solves from float points. The coordinates passed here are a few
	// hundred at most, so the conversion from int is exact.
	std::vector<cv::Point2f> from;
	for( const CPoint& corner : corners ) {
		from.emplace_back( static_cast<float>( corner.x ), static_cast<float>( corner.y ) );
	}
	// One value serves as both left and top. The targets are edges, not last pixels: with margin 0
	// the page runs from (0, 0) to (cx, cy).
	const float left = static_cast<float>( margin );
	const float right = static_cast<float>( size.cx - margin );
	const float bottom = static_cast<float>( size.cy - margin );
	const std::vector<cv::Point2f> to{ { left, left }, { right, left }, { right, bottom }, { left, bottom } };
	const cv::Mat positions = cv::getPerspectiveTransform( from, to );
	// warpPerspective works in pixel indices, while the corners are positions, where pixel i has
	// its centre at i + 0.5. This matrix moves an index to its centre and the next one moves back.
	const cv::Mat toPositions = ( cv::Mat_<double>( 3, 3 ) << 1, 0, 0.5, 0, 1, 0.5, 0, 0, 1 );
	const cv::Mat toIndices = ( cv::Mat_<double>( 3, 3 ) << 1, 0, -0.5, 0, 1, -0.5, 0, 0, 1 );
	cv::Mat result;
	// The product applies from right to left: index to position, homography, position to index.
	// When enlarging by 2, index 0 goes to 0.5, then 1, then 0.5; without the shifts it would stay
	// at 0 and the whole page would be off by half a pixel.
	cv::warpPerspective( source, result, toIndices * positions * toPositions, cv::Size( size.cx, size.cy ), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
		fill );
	return result;
}

// Lies wholly inside the 300 x 240 sources, so its own page needs no fill. The top (220.9) is
// longer than the bottom (212.1) and the right (161.2) longer than the left (150.3), so no two
// sides agree by chance.
const CQuadrangle Slanted{ CPoint( 40, 30 ), CPoint( 260, 50 ), CPoint( 240, 210 ), CPoint( 30, 180 ) };

TEST( PerspectiveRemovalTest, ValidQuadranglesAreStrictlyConvexAndClockwise )
{
	struct CCase {
		const char* Name;
		CQuadrangle Corners;
		bool Valid;
	};
	const CCase cases[] = {
		{ "rectangle", { CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 100, 50 ), CPoint( 0, 50 ) }, true },
		{ "slanted", Slanted, true },
		{ "counter-clockwise", { CPoint( 0, 0 ), CPoint( 0, 50 ), CPoint( 100, 50 ), CPoint( 100, 0 ) }, false },
		{ "two equal corners", { CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 100, 0 ), CPoint( 0, 50 ) }, false },
		{ "three corners on a line", { CPoint( 0, 0 ), CPoint( 50, 0 ), CPoint( 100, 0 ), CPoint( 0, 50 ) }, false },
		{ "concave", { CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 30, 20 ), CPoint( 0, 50 ) }, false },
		{ "crossed", { CPoint( 0, 0 ), CPoint( 100, 50 ), CPoint( 100, 0 ), CPoint( 0, 50 ) }, false },
		{ "all corners equal", { CPoint( 5, 5 ), CPoint( 5, 5 ), CPoint( 5, 5 ), CPoint( 5, 5 ) }, false },
		{ "32512 wide", { CPoint( 0, 0 ), CPoint( 32512, 0 ), CPoint( 32512, 2000 ), CPoint( 0, 2000 ) }, true },
		{ "32513 wide", { CPoint( 0, 0 ), CPoint( 32513, 0 ), CPoint( 32513, 2000 ), CPoint( 0, 2000 ) }, false },
		{ "beyond 32 bits of turn", { CPoint( -2000000000, -2000000000 ), CPoint( 2000000000, -2000000000 ), CPoint( 2000000000, 2000000000 ),
									   CPoint( -2000000000, 2000000000 ) }, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( Remover( c.Corners )->IsValid(), c.Valid );
		// The crop must give the same verdict as the remover. Offset 0 adds no margin, so 32512
		// stays the limit of the side itself. The 300 x 300 source does not bound the corners: the
		// 32512 wide case reaches far beyond it and is still taken.
		EXPECT_EQ( PageCrop()->CanTransform( CSize( 300, 300 ), PageCropParams( c.Corners, 0.0 ).Ptr() ), c.Valid );
	}
}

TEST( PerspectiveRemovalTest, ThePageTakesTheLongerSidesAndARatioSetsTheShorterOne )
{
	const CQuadrangle trapezoid{ CPoint( 20, 10 ), CPoint( 120, 10 ), CPoint( 140, 70 ), CPoint( 0, 70 ) };
	struct CCase {
		const char* Name;
		CQuadrangle Corners;
		double Ratio;
		CSize Size;
	};
	// With a ratio the longer side stays and the other becomes longer / ratio, rounded: 140 / 1.41
	// = 99.3 gives 99 and 100 / 1.41 = 70.9 gives 71. A square counts as landscape, so 80 at ratio
	// 2 becomes 80 x 40. Ratio 1 replaces the shorter 50 by 100.
	const CCase cases[] = {
		{ "rectangle", { CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 100, 50 ), CPoint( 0, 50 ) }, 0.0, CSize( 100, 50 ) },
		// Bottom 140 against top 100; left and right sqrt(400 + 3600) = 63.2.
		{ "trapezoid", trapezoid, 0.0, CSize( 140, 63 ) },
		{ "landscape at 1.41", trapezoid, 1.41, CSize( 140, 99 ) },
		{ "portrait at 1.41", { CPoint( 0, 0 ), CPoint( 50, 0 ), CPoint( 50, 100 ), CPoint( 0, 100 ) }, 1.41, CSize( 71, 100 ) },
		{ "square at 2", { CPoint( 0, 0 ), CPoint( 80, 0 ), CPoint( 80, 80 ), CPoint( 0, 80 ) }, 2.0, CSize( 80, 40 ) },
		{ "ratio 1", { CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 100, 50 ), CPoint( 0, 50 ) }, 1.0, CSize( 100, 100 ) },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto remover = Remover( c.Corners, c.Ratio );
		EXPECT_EQ( remover->GetResultSize(), c.Size );
		EXPECT_EQ( remover->GetAspectRatio(), c.Ratio );
		// The size follows from the corners and the ratio; the raster only has to be there to be
		// read. The rectified image must have the size that was announced before the transform.
		const cv::Mat page( 200, 200, CV_8UC1, cv::Scalar( 30 ) );
		EXPECT_EQ( SizeOf( remover->Transform( RasterImage( page ).Ptr(), nullptr ).Ptr() ), c.Size );
	}
}

TEST( PerspectiveRemovalTest, TheWholeImageComesBackUnchangedInEveryKind )
{
	const cv::Mat rgb = RandomRaster( 97, 61, CV_8UC3, 3 );
	const cv::Mat gray = RandomRaster( 97, 61, CV_8UC1, 4 );
	const cv::Mat mask = RandomMask( 97, 61, 5 );
	// The corners are the outer edges, 97 and 61, not the last indices 96 and 60. Each page
	// pixel's centre then falls on the same source pixel's centre, nothing is blended, and the
	// bytes can be compared exactly.
	const CQuadrangle whole{ CPoint( 0, 0 ), CPoint( 97, 0 ), CPoint( 97, 61 ), CPoint( 0, 61 ) };
	const auto remover = Remover( whole );
	EXPECT_TRUE( SameMat( ImageMat( remover->Transform( RasterImage( rgb ).Ptr(), nullptr ).Ptr() ), rgb ) );
	EXPECT_TRUE( SameMat( ImageMat( remover->Transform( RasterImage( gray ).Ptr(), nullptr ).Ptr() ), gray ) );
	const Twk::CPtr<Image::IImage> blackWhite = remover->Transform( BlackWhiteImage( mask ).Ptr(), nullptr );
	// The type is checked apart from the pixels, since a gray result could hold the same values.
	EXPECT_EQ( blackWhite->GetColorType(), Image::ICT_BlackWhite );
	EXPECT_TRUE( SameMat( ImageMat( blackWhite.Ptr() ), mask ) );
}

TEST( PerspectiveRemovalTest, PixelsEqualOpenCvsRectificationWhiteOutside )
{
	const cv::Mat rgb = RandomRaster( 300, 240, CV_8UC3, 7 );
	const cv::Mat gray = RandomRaster( 300, 240, CV_8UC1, 8 );
	// A quadrangle reaching beyond the source on the left.
	const CQuadrangle beyond{ CPoint( -30, 20 ), CPoint( 250, 10 ), CPoint( 280, 230 ), CPoint( 10, 200 ) };
	for( const CQuadrangle& corners : { Slanted, beyond } ) {
		const auto remover = Remover( corners );
		// The reference is drawn at the remover's own size, so this test judges pixels alone; the
		// sizes are pinned by the test of the longer sides.
		const CSize size = remover->GetResultSize();
		const cv::Mat rgbPage = ImageMat( remover->Transform( RasterImage( rgb ).Ptr(), nullptr ).Ptr() );
		const cv::Mat grayPage = ImageMat( remover->Transform( RasterImage( gray ).Ptr(), nullptr ).Ptr() );
		// NORM_INF is the largest difference in any channel of any pixel, so one level of rounding
		// is allowed everywhere and more than that nowhere.
		EXPECT_LE( cv::norm( rgbPage, OpenCvRectified( rgb, corners, size, 0, cv::Scalar( 255, 255, 255 ) ), cv::NORM_INF ), 1 );
		// Gray bytes are ink: white outside is 0.
		EXPECT_LE( cv::norm( grayPage, OpenCvRectified( gray, corners, size, 0, cv::Scalar( 0 ) ), cv::NORM_INF ), 1 );
	}
	// Row 100, column 0 maps to about 11 pixels left of the source, on the edge from (-30, 20) to
	// (10, 200). Reading it directly checks the white without going through the reference.
	const cv::Mat page = ImageMat( Remover( beyond )->Transform( RasterImage( rgb ).Ptr(), nullptr ).Ptr() );
	EXPECT_EQ( page.at<cv::Vec3b>( 100, 0 ), cv::Vec3b( 255, 255, 255 ) );
}

TEST( PerspectiveRemovalTest, TheStepMapsPagePointsBackIntoTheSource )
{
	const cv::Mat gray = RandomRaster( 300, 240, CV_8UC1, 9 );
	const auto remover = Remover( Slanted );
	const CSize size = remover->GetResultSize();
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 300, 240 ) );
	// The page itself is not needed here: the call is made for the step it appends to the chain.
	remover->Transform( RasterImage( gray ).Ptr(), chain.Ptr() );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), size );
	// The converter made without transforming anything must describe the same mapping as the
	// appended step, so both go through the same checks below.
	const Twk::CPtr<Image::ICoordinatesConverter> converter = remover->CreateCoordinatesConverter( CSize( 300, 240 ) );
	EXPECT_EQ( converter->GetResultSize(), size );
	// These are positions on the page's outline in the same clockwise order as Slanted, so index k
	// pairs each page corner with its source corner.
	const Drennix::Geometry::CFPoint pageCorners[] = { { 0, 0 }, { double( size.cx ), 0 }, { double( size.cx ), double( size.cy ) },
		{ 0, double( size.cy ) } };
	for( size_t k = 0; k < 4; k++ ) {
		const Image::ICoordinatesConverter* steps[] = { chain.Ptr(), converter.Ptr() };
		for( const Image::ICoordinatesConverter* step : steps ) {
			const Drennix::Geometry::CFPoint back = step->BackwardPosition( pageCorners[k] );
			EXPECT_NEAR( back.x, Slanted[k].x, 1e-6 );
			EXPECT_NEAR( back.y, Slanted[k].y, 1e-6 );
			const Drennix::Geometry::CFPoint forth = step->ForwardPosition( Drennix::Geometry::CFPoint( Slanted[k] ) );
			EXPECT_NEAR( forth.x, pageCorners[k].x, 1e-6 );
			EXPECT_NEAR( forth.y, pageCorners[k].y, 1e-6 );
		}
	}
}

TEST( PerspectiveRemovalTest, BlackWhitePagesAreRectifiedInGrayAndThresholdedAgain )
{
	const cv::Mat mask = RandomMask( 300, 240, 11 );
	const auto remover = Remover( Slanted );
	const Twk::CPtr<Image::IImage> page = remover->Transform( BlackWhiteImage( mask ).Ptr(), nullptr );
	ASSERT_EQ( page->GetColorType(), Image::ICT_BlackWhite );
	// The mask is warped as gray with 0 outside, and the comparison turns the blend back into a
	// mask of 0 and 255. Warping with nearest neighbour instead would give different edges.
	const cv::Mat expected = OpenCvRectified( mask, Slanted, remover->GetResultSize(), 0, cv::Scalar( 0 ) ) > 127;
	// Bilinear rounding may tip a pixel of exactly 127 or 128.
	EXPECT_LE( cv::countNonZero( ImageMat( page.Ptr() ) != expected ), expected.total() / 1000 );
}

TEST( PerspectiveRemovalTest, RefusalsChangeNothing )
{
	const auto remover = Remover( Slanted );
	EXPECT_INTERNAL_ERROR( remover->SetAspectRatio( 0.99 ) );
	EXPECT_INTERNAL_ERROR( remover->SetAspectRatio( -1.41 ) );
	// NaN compares false with everything, so a check written only as ratio < 1 would let it
	// through.
	EXPECT_INTERNAL_ERROR( remover->SetAspectRatio( std::numeric_limits<double>::quiet_NaN() ) );
	// The refused values were not stored: the remover still has no ratio.
	EXPECT_EQ( remover->GetAspectRatio(), 0.0 );
	EXPECT_INTERNAL_ERROR( remover->Transform( nullptr, nullptr ) );

	// Exchanging the second and fourth corners reverses the direction. The setters take such
	// corners; the refusal comes when they are used.
	const auto reversed = Remover( { Slanted[0], Slanted[3], Slanted[2], Slanted[1] } );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 300, 240 ) );
	const cv::Mat gray( 240, 300, CV_8UC1, cv::Scalar( 0 ) );
	EXPECT_INTERNAL_ERROR( reversed->Transform( RasterImage( gray ).Ptr(), chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( reversed->GetResultSize() );
	EXPECT_INTERNAL_ERROR( reversed->CreateCoordinatesConverter( CSize( 300, 240 ) ) );
	// The failed transform must not leave a step behind, or later positions would be mapped
	// through a page that was never made.
	EXPECT_EQ( chain->GetCount(), 0 );
}

TEST( SinglePageCropTest, TheOffsetWidensThePageOnEverySideInTheFillColour )
{
	const cv::Mat rgb = RandomRaster( 300, 240, CV_8UC3, 12 );
	const Twk::CPtr<Image::IImage> source = RasterImage( rgb );
	const CSize page = Remover( Slanted )->GetResultSize();

	// Offset 0 is the perspective removal.
	const Twk::CPtr<Image::IImage> plain = Image::ApplyAlgorithm( source.Ptr(),
		Image::CreateAlgorithm( u"Image.SinglePageCropTransform", PageCropParams( Slanted, 0.0 ).Ptr() ).Ptr(), nullptr );
	// Equality is exact here, with no level of tolerance, so offset 0 has to give the very same
	// pixels as the remover.
	EXPECT_TRUE( SameMat( ImageMat( plain.Ptr() ), ImageMat( Remover( Slanted )->Transform( source.Ptr(), nullptr ).Ptr() ) ) );

	// 0.05 of (w + h) / 2 more on each side, rounded.
	const int margin = static_cast<int>( std::lround( 0.05 * ( page.cx + page.cy ) / 2 ) );
	// Three different channel values, so red and blue exchanged would show: OpenCV's rasters are
	// in BGR order and expect (30, 200, 10).
	const Image::CBlankImageColor fill = Image::BlankImageColorFromRgb( 10, 200, 30 );
	const auto params = PageCropParams( Slanted, 0.05, fill );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 300, 240 ) );
	const Twk::CPtr<Image::IImage> widened =
		Image::ApplyAlgorithm( source.Ptr(), Image::CreateAlgorithm( u"Image.SinglePageCropTransform", params.Ptr() ).Ptr(), chain.Ptr() );
	const CSize size( page.cx + 2 * margin, page.cy + 2 * margin );
	ASSERT_EQ( SizeOf( widened.Ptr() ), size );
	CSize told;
	// The size can be asked for without an image and must be the one the transform really
	// produced.
	ASSERT_TRUE( PageCrop()->GetResultSize( CSize( 300, 240 ), params.Ptr(), told ) );
	EXPECT_EQ( told, size );
	// The reference goes on reading the source past the quadrangle, so the margin shows
	// neighbouring source pixels and takes the fill only where it leaves the source. The
	// quadrangle reaching outside, below, tests the fill.
	const cv::Mat expected = OpenCvRectified( rgb, Slanted, size, margin, cv::Scalar( 30, 200, 10 ) );
	EXPECT_LE( cv::norm( ImageMat( widened.Ptr() ), expected, cv::NORM_INF ), 1 );
	// The quadrangle's corners lie margin inside the widened page.
	ASSERT_EQ( chain->GetCount(), 1 );
	const Drennix::Geometry::CFPoint corner = chain->ForwardPosition( Drennix::Geometry::CFPoint( Slanted[2] ) );
	EXPECT_NEAR( corner.x, size.cx - margin, 1e-6 );
	EXPECT_NEAR( corner.y, size.cy - margin, 1e-6 );
	// The source's top-left lies outside the quadrangle's widened page: a
	// quadrangle reaching out of the source shows the fill.
	const CQuadrangle beyond{ CPoint( -60, 20 ), CPoint( 250, 10 ), CPoint( 280, 230 ), CPoint( 10, 200 ) };
	const cv::Mat filled = ImageMat( Image::ApplyAlgorithm( source.Ptr(),
		Image::CreateAlgorithm( u"Image.SinglePageCropTransform", PageCropParams( beyond, 0.0, fill ).Ptr() ).Ptr(), nullptr )
										 .Ptr() );
	EXPECT_EQ( filled.at<cv::Vec3b>( 100, 0 ), cv::Vec3b( 30, 200, 10 ) );
}

TEST( SinglePageCropTest, TheCheckRefusesBadQuadranglesAndOversizedPages )
{
	const auto crop = PageCrop();
	// 32000 is within 32512 by itself, so only the margin can turn the answer.
	const CQuadrangle wide{ CPoint( 0, 0 ), CPoint( 32000, 0 ), CPoint( 32000, 100 ), CPoint( 0, 100 ) };
	EXPECT_TRUE( crop->CanTransform( CSize( 300, 300 ), PageCropParams( wide, 0.0 ).Ptr() ) );
	// d = round (0.05 * 16050) = 803: 33606 pixels wide.
	EXPECT_FALSE( crop->CanTransform( CSize( 300, 300 ), PageCropParams( wide, 0.05 ).Ptr() ) );
	// A negative offset may leave no page.
	EXPECT_TRUE( crop->CanTransform( CSize( 300, 300 ), PageCropParams( Slanted, -0.1 ).Ptr() ) );
	// The mean side is about 191. At -0.1 the margin is -19 and roughly 183 x 123 pixels remain;
	// at -1.0 twice 191 is taken from each side and nothing is left.
	EXPECT_FALSE( crop->CanTransform( CSize( 300, 300 ), PageCropParams( Slanted, -1.0 ).Ptr() ) );
	const auto refused = PageCropParams( { Slanted[0], Slanted[3], Slanted[2], Slanted[1] }, 0.0 );
	const cv::Mat gray( 240, 300, CV_8UC1, cv::Scalar( 0 ) );
	EXPECT_INTERNAL_ERROR( crop->Transform( RasterImage( gray ).Ptr(), refused.Ptr(), nullptr ) );
	CSize size;
	// Bad corners raise the internal error here too, rather than a false return, so a caller
	// should ask CanTransform first.
	EXPECT_INTERNAL_ERROR( crop->GetResultSize( CSize( 300, 240 ), refused.Ptr(), size ) );
	const auto params = PageCropParams( Slanted, 0.0 );
	EXPECT_INTERNAL_ERROR( params->SetOffset( std::numeric_limits<double>::infinity() ) );
	// The corner indices run from 0 to 3, so 4 and -1 are the nearest ones outside.
	EXPECT_INTERNAL_ERROR( params->SetCorner( 4, CPoint() ) );
	EXPECT_INTERNAL_ERROR( params->GetCorner( -1 ) );
	EXPECT_EQ( params->GetOffset(), 0.0 );
}

TEST( SinglePageCropTest, ParamsTravelThroughTheirRecord )
{
	const auto params = PageCropParams( Slanted, 0.05, Image::BlankImageColorFromRgb( 1, 2, 3 ) );
	// A negative and a very large coordinate. No page could be made from this quadrangle, but the
	// record must carry it unchanged, since the corners are judged on use.
	params->SetCorner( 2, CPoint( -7, 1 << 30 ) );
	const Twk::CPtr<Twk::IObject> copy = Twk::DuplicateObject( *params );
	const auto read = Twk::CheckedCast<ISinglePageCropParams>( copy );
	EXPECT_EQ( read->GetCorners(), params->GetCorners() );
	// Exact comparison: 0.05 has no finite binary form, so the record has to keep every bit of the
	// double.
	EXPECT_EQ( read->GetOffset(), 0.05 );
	EXPECT_EQ( read->GetFillColor(), params->GetFillColor() );
}

} // namespace
