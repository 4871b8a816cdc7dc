// The sibling module's elementary transformers through the named helpers:
// each beside the OpenCV operation that does the same job (flip, transpose,
// dilate, blur, Gaussian blur, Sobel, resize) or the worked examples, the
// converters they append, their settings' ranges and their parameters records.
#include "tests/transform/TransformFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextPages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace TransformTests;
using Twk::CPoint;
using Twk::CRect;
using Twk::CSize;

// The three kinds of one seeded page.
struct CKinds {
	// One channel of ink density: 0 is white and 255 is black.
	cv::Mat Gray;
	// Three channels of brightness in the order blue, green, red, so white is 255 here but 0 in
	// Gray. Expected values for the two kinds have to be built apart for this reason.
	cv::Mat Rgb;
	// 255 where black and 0 where white, the same form in which ImageMat hands back a black-white
	// image, so masks and results can be compared directly.
	cv::Mat Mask;
};

// Uses up three seeds in a row: seed for the gray raster, seed + 1 for the colour one and seed + 2
// for the mask. A test that needs one more independent raster has to step past them, as the pixel
// replacement test does: it starts at 55 and takes 58 for its reference.
CKinds Kinds( int width, int height, unsigned seed )
{
	return CKinds{ RandomRaster( width, height, CV_8UC1, seed ), RandomRaster( width, height, CV_8UC3, seed + 1 ),
		RandomMask( width, height, seed + 2 ) };
}

TEST( SiblingTransformersTest, TranspositionEqualsOpenCV )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		// The sides differ, so a result that kept the source's width and height would fail on its
		// size before any pixel is looked at.
		const cv::Mat pixels = RandomRaster( 301, 97, type, 21 );
		const Twk::CPtr<Image::IImage> transposed = Image::Transposition( RasterImage( pixels ).Ptr() );
		cv::Mat expected;
		cv::transpose( pixels, expected );
		EXPECT_TRUE( SameMat( ImageMat( transposed.Ptr() ), expected ) );
		// A second transposition swaps rows and columns back, so it has to restore the source
		// exactly, without leaning on OpenCV.
		EXPECT_TRUE( SameMat( ImageMat( Image::Transposition( transposed.Ptr() ).Ptr() ), pixels ) );
	}
	// Only gray and colour rasters are transposed; a black-white image raises the internal error.
	EXPECT_INTERNAL_ERROR( Image::Transposition( BlackWhiteImage( RandomMask( 5, 4, 1 ) ).Ptr() ) );
}

TEST( SiblingTransformersTest, MirrorEqualsFlipInEveryKind )
{
	const CKinds kinds = Kinds( 157, 93, 22 );
	for( const int mode : { 0, 1 } ) {
		// Mode 0 mirrors left to right (cv's flip code 1), mode 1 top to bottom (0).
		const int flipCode = mode == 0 ? 1 : 0;
		// Gray and colour are wrapped by RasterImage. The mask needs BlackWhiteImage and is
		// therefore compared on its own below, against the same flip code.
		for( const cv::Mat& pixels : { kinds.Gray, kinds.Rgb } ) {
			cv::Mat expected;
			cv::flip( pixels, expected, flipCode );
			EXPECT_TRUE( SameMat( ImageMat( Image::MirrorImage( RasterImage( pixels ).Ptr(), mode, nullptr ).Ptr() ), expected ) );
		}
		cv::Mat expected;
		cv::flip( kinds.Mask, expected, flipCode );
		EXPECT_TRUE( SameMat( ImageMat( Image::MirrorImage( BlackWhiteImage( kinds.Mask ).Ptr(), mode, nullptr ).Ptr() ), expected ) );
	}
	// The modes end at 1. The lower side of the range, -1, is tried on the parameters object in
	// the test of refused settings.
	EXPECT_INTERNAL_ERROR( Image::MirrorImage( RasterImage( kinds.Gray ).Ptr(), 2, nullptr ) );
}

// Black grown c times by an a x b box is cv::dilate with that box and count.
TEST( SiblingTransformersTest, MorphologyEqualsDilate )
{
	// Growing c times by an a x b box equals growing once by a box of 1 + c (a - 1) by 1 + c (b -
	// 1). So 3, 3, 2 acts as 5 x 5, 2, 4, 2 as 3 x 7, and 3, 3, 101 as 203 x 203, larger than its
	// 200 rows. Even sides have no middle pixel, so the growth is lopsided and the side it leans
	// to has to agree with OpenCV. The images one pixel wide or high check that nothing is read
	// from beyond the edge.
	const struct {
		int Width;
		int Height;
		int A;
		int B;
		int C;
	} cases[] = { { 200, 150, 3, 3, 2 }, { 200, 150, 3, 3, 6 }, { 200, 150, 2, 4, 2 }, { 200, 150, 1, 1, 1 }, { 200, 150, 5, 1, 3 },
		{ 200, 150, 1, 6, 1 }, { 300, 200, 3, 3, 101 }, { 1, 1, 3, 3, 2 }, { 1, 40, 3, 3, 2 }, { 40, 1, 4, 2, 3 }, { 17, 9, 2, 2, 7 } };
	unsigned seed = 30;
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Width << " x " << c.Height << " (" << c.A << ", " << c.B << ", " << c.C << ")" );
		// A new seed for every case, so a failure in one set of settings does not hang on a mask
		// shared with the others.
		const cv::Mat mask = RandomMask( c.Width, c.Height, seed++, 8 );
		cv::Mat expected;
		// The anchor (-1, -1) stands for the box's centre, which for an even side is the later of
		// the two middle pixels. Pixels outside the image add no black under cv::dilate's default
		// border.
		cv::dilate( mask, expected, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( c.A, c.B ) ), cv::Point( -1, -1 ), c.C );
		EXPECT_TRUE( SameMat( ImageMat( Image::MorphologicalFiltering( BlackWhiteImage( mask ).Ptr(), c.A, c.B, c.C ).Ptr() ), expected ) );
	}
	// The callers' settings on an A4 text page.
	const cv::Mat page = TextMask( 3 );
	// One image serves all three settings, so a filter that wrote into its source would spoil the
	// comparisons that follow.
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( page );
	// As single boxes these are 5 x 5, 3 x 7 and 13 x 13.
	for( const cv::Vec3i& abc : { cv::Vec3i( 3, 3, 2 ), cv::Vec3i( 2, 4, 2 ), cv::Vec3i( 3, 3, 6 ) } ) {
		cv::Mat expected;
		cv::dilate( page, expected, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( abc[0], abc[1] ) ), cv::Point( -1, -1 ), abc[2] );
		EXPECT_TRUE( SameMat( ImageMat( Image::MorphologicalFiltering( image.Ptr(), abc[0], abc[1], abc[2] ).Ptr() ), expected ) );
	}
	EXPECT_INTERNAL_ERROR( Image::MorphologicalFiltering( RasterImage( RandomRaster( 4, 4, CV_8UC1, 1 ) ).Ptr(), 3, 3, 2 ) );
}

// Runs one averaging pass per entry of the two lists, which are read side by side: sizes[i] is the
// square window of pass i and regions[i] the area where its result is kept, null meaning the whole
// image. The lists must be equally long. The setters accept them one at a time, so a mismatch
// shows only when the algorithm is applied.
Twk::CPtr<Image::IImage> Averaged( Image::IImage* image, const std::vector<int>& sizes, const std::vector<Twk::CPtr<Twk::IObject>>& regions )
{
	const Twk::CPtr<Image::IAveragingParams> params = Twk::CreateObject<Image::IAveragingParams>( u"Image.AveragingParams" );
	params->SetWindowSizes( sizes );
	params->SetRegions( regions );
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.AveragingTransformer", params.Ptr() ).Ptr(), nullptr );
}

TEST( SiblingTransformersTest, AveragingEqualsBlur )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		const cv::Mat pixels = RandomRaster( 97, 61, type, 40 );
		const Twk::CPtr<Image::IImage> image = RasterImage( pixels );
		// The sides run from 1, which changes nothing, past the image's 97 x 61 up to 150, where
		// the window is larger than the whole image and the border has to be mirrored more than
		// once.
		for( const int side : { 1, 2, 3, 4, 5, 8, 61, 150 } ) {
			SCOPED_TRACE( side );
			cv::Mat expected;
			cv::blur( pixels, expected, cv::Size( side, side ) );
			const cv::Mat averaged = ImageMat( Averaged( image.Ptr(), { side }, { nullptr } ).Ptr() );
			// cv::blur rounds its sums in fixed point: at most one level apart,
			// and equal for odd sides.
			EXPECT_LE( cv::norm( averaged, expected, cv::NORM_INF ), side % 2 == 1 ? 0 : 1 );
		}
		// Two passes, the second inside a region only.
		const std::vector<CRect> rects = { CRect( 5, 5, 40, 20 ), CRect( 60, 30, 97, 61 ) };
		cv::Mat once;
		cv::blur( pixels, once, cv::Size( 3, 3 ) );
		cv::Mat twice;
		// The second pass reads the first pass's result everywhere, outside the region too. Pixels
		// near the region's edge therefore average neighbours that are themselves left with one
		// pass only.
		cv::blur( once, twice, cv::Size( 5, 5 ) );
		cv::Mat expected = once.clone();
		// Outside the rectangles the first pass's result stays; inside them the second one
		// replaces it.
		twice.copyTo( expected, RegionMask( rects, pixels.size() ) );
		EXPECT_TRUE( SameMat(
			ImageMat( Averaged( image.Ptr(), { 3, 5 }, { nullptr, Twk::CPtr<Twk::IObject>( RegionOf( rects ).Ptr() ) } ).Ptr() ), expected ) );
		// No pass: the source itself.
		EXPECT_EQ( Averaged( image.Ptr(), {}, {} ), image );
	}
}

TEST( SiblingTransformersTest, GaussSmoothingIsGaussianBlur )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		const cv::Mat pixels = RandomRaster( 120, 80, type, 41 );
		for( const double sigma : { 0.5, 2.0, 5.0 } ) {
			cv::Mat expected;
			// The empty size lets OpenCV derive the kernel from sigma: for 8-bit images 6 sigma +
			// 1, rounded and made odd. Sigma 0.5 gives 5, 2 gives 13 and 5 gives 31. The match is
			// exact, so the transformer has to end up with the same kernel.
			cv::GaussianBlur( pixels, expected, cv::Size(), sigma, sigma );
			EXPECT_TRUE( SameMat( ImageMat( Image::GaussSmoothing( RasterImage( pixels ).Ptr(), sigma, nullptr ).Ptr() ), expected ) );
		}
	}
	EXPECT_INTERNAL_ERROR( Image::GaussSmoothing( BlackWhiteImage( RandomMask( 6, 6, 1 ) ).Ptr(), 1.0, nullptr ) );
}

// Within one level of cv::GaussianBlur, rows and columns alike, on images
// lower and narrower than the kernel too, where the border is mirrored more
// than once.
TEST( SiblingTransformersTest, IntegerGaussSmoothingIsWithinOneLevelOfGaussianBlur )
{
	struct CCase {
		int Width;
		int Height;
		double Sigma;
	};
	// With sigma 2 OpenCV's kernel has 13 taps and reaches 6 pixels to either side, further than
	// the 5 x 3 image is wide or high. The index mirrored at one edge then falls beyond the other
	// and has to be mirrored again. With a side of 1 there is no neighbour to mirror, and the
	// single pixel has to serve for all taps.
	const CCase cases[] = { { 120, 80, 0.5 }, { 120, 80, 1.0 }, { 97, 61, 1.377 }, { 97, 61, 1.9 }, { 120, 80, 2.0 }, { 64, 70, 3.5 },
		{ 33, 40, 5.0 }, { 5, 3, 2.0 }, { 1, 9, 1.5 }, { 9, 1, 1.5 }, { 1, 1, 3.0 }, { 2, 2, 0.8 } };
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const CCase& c : cases ) {
			SCOPED_TRACE( testing::Message() << c.Width << " x " << c.Height << ", sigma " << c.Sigma << ", channels " << CV_MAT_CN( type ) );
			const cv::Mat pixels = RandomRaster( c.Width, c.Height, type, 43 );
			cv::Mat expected;
			cv::GaussianBlur( pixels, expected, cv::Size(), c.Sigma, c.Sigma );
			const cv::Mat smoothed = ImageMat( Image::GaussSmoothingIntegerCalculations( RasterImage( pixels ).Ptr(), c.Sigma ).Ptr() );
			// Size and type stop the test at once when they are wrong, since cv::norm below throws
			// for images that do not match.
			ASSERT_EQ( smoothed.size(), pixels.size() );
			ASSERT_EQ( smoothed.type(), type );
			EXPECT_LE( cv::norm( smoothed, expected, cv::NORM_INF ), 1.0 );
			// The columns are smoothed as the rows are (the rounding between the
			// passes may differ by a level).
			const cv::Mat transposed = ImageMat( Image::GaussSmoothingIntegerCalculations( RasterImage( pixels.t() ).Ptr(), c.Sigma ).Ptr() );
			EXPECT_LE( cv::norm( transposed, smoothed.t(), cv::NORM_INF ), 1.0 );
		}
	}
	// A smooth page: nearly every pixel equal.
	cv::Mat page( 300, 400, CV_8UC1 );
	for( int y = 0; y < page.rows; y++ ) {
		for( int x = 0; x < page.cols; x++ ) {
			// The product of sine and cosine stays within -1 and 1, so the values lie between 28
			// and 228 and the cast to a byte cannot wrap.
			page.at<uint8_t>( y, x ) = static_cast<uint8_t>( 128 + 100 * std::sin( x / 17.0 ) * std::cos( y / 23.0 ) );
		}
	}
	cv::Mat expected;
	cv::GaussianBlur( page, expected, cv::Size(), 1.377, 1.377 );
	const cv::Mat smoothed = ImageMat( Image::GaussSmoothingIntegerCalculations( RasterImage( page ).Ptr(), 1.377 ).Ptr() );
	EXPECT_LE( cv::norm( smoothed, expected, cv::NORM_INF ), 1.0 );
	// Of the page's 120000 pixels fewer than 1200 may differ. The limit of one level alone would
	// also pass a result that is one level off everywhere.
	EXPECT_LT( cv::countNonZero( smoothed != expected ), page.total() / 100 );
	EXPECT_INTERNAL_ERROR( Image::GaussSmoothingIntegerCalculations( BlackWhiteImage( RandomMask( 6, 6, 1 ) ).Ptr(), 1.0 ) );
}

TEST( SiblingTransformersTest, GradientMagnitude )
{
	// Gray: (|Gx| + |Gy|) / 8 of the Sobel sums with the edges repeated.
	const cv::Mat gray = RandomRaster( 64, 37, CV_8UC1, 42 );
	cv::Mat gx;
	cv::Mat gy;
	// A Sobel sum reaches 4 x 255 = 1020 in either direction and is signed, so it needs 16 bits;
	// an 8-bit result would clip it and lose the negative half.
	cv::Sobel( gray, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE );
	cv::Sobel( gray, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE );
	cv::Mat expected( gray.size(), CV_8UC1 );
	for( int y = 0; y < gray.rows; y++ ) {
		for( int x = 0; x < gray.cols; x++ ) {
			// The two sums together are at most 2040, and an eighth of that is 255, so the value
			// fits a byte without clamping. The integer division drops the fraction, and the
			// transformer has to do the same for gray.
			expected.at<uint8_t>( y, x ) = static_cast<uint8_t>( ( std::abs( gx.at<int16_t>( y, x ) ) + std::abs( gy.at<int16_t>( y, x ) ) ) / 8 );
		}
	}
	EXPECT_TRUE( SameMat( ImageMat( Image::CalculateGradientMagnitude( RasterImage( gray ).Ptr() ).Ptr() ), expected ) );

	// The worked examples: a uniform page, a step from 0 to 255 in gray and in
	// the green channel of a colour page.
	EXPECT_EQ( cv::countNonZero( ImageMat( Image::CalculateGradientMagnitude( RasterImage( cv::Mat( 9, 9, CV_8UC1, 77 ) ).Ptr() ).Ptr() ) ), 0 );
	// The brightness jumps between columns 4 and 5. Both columns see it from one side, with a
	// horizontal sum of (1 + 2 + 1) x 255 = 1020 and no vertical one; 1020 / 8 = 127.5 is cut to
	// 127. Column 2 has zeros on both sides and stays 0.
	cv::Mat step = cv::Mat::zeros( 6, 10, CV_8UC1 );
	step.colRange( 5, 10 ).setTo( 255 );
	const cv::Mat stepLevel = ImageMat( Image::CalculateGradientMagnitude( RasterImage( step ).Ptr() ).Ptr() );
	EXPECT_EQ( stepLevel.at<uint8_t>( 3, 4 ), 127 );
	EXPECT_EQ( stepLevel.at<uint8_t>( 3, 5 ), 127 );
	EXPECT_EQ( stepLevel.at<uint8_t>( 3, 2 ), 0 );
	// Blue and red are constant, so only green adds to the gradient. The same 127.5 as in the gray
	// step comes out as 128, so colour rounds where gray cuts off. The full step also shows that
	// the level is not taken from the weighted luminance: pure green counts 150 there, which would
	// give only 75.
	cv::Mat greenStep( 6, 10, CV_8UC3, cv::Scalar( 40, 0, 90 ) );
	greenStep.colRange( 5, 10 ).setTo( cv::Scalar( 40, 255, 90 ) );
	const cv::Mat greenLevel = ImageMat( Image::CalculateGradientMagnitude( RasterImage( greenStep ).Ptr() ).Ptr() );
	EXPECT_EQ( greenLevel.at<uint8_t>( 3, 4 ), 128 );
	EXPECT_EQ( greenLevel.at<uint8_t>( 3, 5 ), 128 );
	EXPECT_EQ( greenLevel.at<uint8_t>( 3, 8 ), 0 );
	// The edge columns copy their neighbours.
	cv::Mat ramp( 4, 5, CV_8UC3 );
	// Despite its name the image is random noise, so equal columns in the result come from copying
	// and hardly by chance. This is the colour rule for the left and right edges; the gray
	// comparison above repeats the source's edge pixels instead.
	cv::RNG( 3 ).fill( ramp, cv::RNG::UNIFORM, 0, 256 );
	const cv::Mat rampLevel = ImageMat( Image::CalculateGradientMagnitude( RasterImage( ramp ).Ptr() ).Ptr() );
	EXPECT_TRUE( SameMat( rampLevel.col( 0 ), rampLevel.col( 1 ) ) );
	EXPECT_TRUE( SameMat( rampLevel.col( 4 ), rampLevel.col( 3 ) ) );
	EXPECT_INTERNAL_ERROR( Image::CalculateGradientMagnitude( BlackWhiteImage( RandomMask( 6, 6, 1 ) ).Ptr() ) );
}

// Converts with the output chosen by the flag: true for brightness, where white is 255, false for
// ink density, where white is 0. Only the parameters object offers this choice here; the named
// helper used beside it gives density.
Twk::CPtr<Image::IImage> GrayConversion( Image::IImage* image, bool brightness )
{
	const Twk::CPtr<Image::IColorityConversionParams> params =
		Twk::CreateObject<Image::IColorityConversionParams>( u"Image.ColorityConversionParams" );
	params->SetBrightness( brightness );
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.ColorityConversionToGrayTransformer", params.Ptr() ).Ptr(), nullptr );
}

TEST( SiblingTransformersTest, ColorityConversionToGray )
{
	// Y = (9798 R + 19235 G + 3735 B + 16384) >> 15; darkness 255 - Y.
	const struct {
		// The weights add up to 32768, so white comes out as exactly 255, and 16384 rounds to the
		// nearest level. Pure red: 9798 x 255 + 16384 = 2514874, shifted right by 15 gives 76. The
		// mixed colour: 3735 x 10 + 19235 x 200 + 9798 x 30 + 16384 = 4194674, which gives 128.
		// Mind the order: blue comes first, as in the raster.
		uint8_t Blue, Green, Red, Y;
	} colours[] = { { 0, 0, 0, 0 }, { 255, 255, 255, 255 }, { 0, 0, 255, 76 }, { 0, 255, 0, 150 }, { 255, 0, 0, 29 }, { 10, 200, 30, 128 } };
	// One row with one pixel per colour, so column i of both results belongs to entry i of the
	// table.
	cv::Mat rgb( 1, static_cast<int>( std::size( colours ) ), CV_8UC3 );
	for( int i = 0; i < rgb.cols; i++ ) {
		rgb.at<cv::Vec3b>( 0, i ) = cv::Vec3b( colours[i].Blue, colours[i].Green, colours[i].Red );
	}
	const cv::Mat darkness = ImageMat( Image::ConvertColorityToGray( RasterImage( rgb ).Ptr(), nullptr ).Ptr() );
	const cv::Mat brightness = ImageMat( GrayConversion( RasterImage( rgb ).Ptr(), true ).Ptr() );
	for( int i = 0; i < rgb.cols; i++ ) {
		EXPECT_EQ( brightness.at<uint8_t>( 0, i ), colours[i].Y ) << i;
		EXPECT_EQ( darkness.at<uint8_t>( 0, i ), 255 - colours[i].Y ) << i;
	}
	// Black-white: black 255 and white 0 as darkness, the reverse as brightness.
	const cv::Mat mask = RandomMask( 40, 30, 43 );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( mask );
	EXPECT_TRUE( SameMat( ImageMat( Image::ConvertColorityToGray( blackWhite.Ptr(), nullptr ).Ptr() ), mask ) );
	EXPECT_TRUE( SameMat( ImageMat( GrayConversion( blackWhite.Ptr(), true ).Ptr() ), 255 - mask ) );
	// Gray is already darkness; as brightness it is inverted.
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 44 ) );
	// The comparison is between image pointers, not pixels: with nothing to convert the source
	// itself is handed back, so a caller must not take the result for a copy of its own.
	EXPECT_EQ( Image::ConvertColorityToGray( gray.Ptr(), nullptr ), gray );
	EXPECT_TRUE( SameMat( ImageMat( GrayConversion( gray.Ptr(), true ).Ptr() ), 255 - ImageMat( gray.Ptr() ) ) );
}

TEST( SiblingTransformersTest, InversionInsideTheRegion )
{
	const CKinds kinds = Kinds( 90, 70, 45 );
	// The image is 90 x 70. The second rectangle runs past its right and bottom edges and the
	// third starts left of it at -5; only the parts inside the image count, and the rest must
	// neither fail nor touch other pixels.
	const std::vector<CRect> rects = { CRect( 3, 4, 30, 25 ), CRect( 50, 40, 120, 90 ), CRect( -5, 60, 10, 66 ) };
	const cv::Mat inside = RegionMask( rects, kinds.Gray.size() );
	for( const cv::Mat& pixels : { kinds.Gray, kinds.Rgb, kinds.Mask } ) {
		const bool blackWhite = &pixels == &kinds.Mask;
		const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( pixels ) : RasterImage( pixels );
		cv::Mat expected = pixels.clone();
		// Scalar::all is needed for colour: a plain 255 fills only the first component of the
		// scalar, and green and red would be computed as 0 minus the pixel, which saturates to 0.
		cv::Mat inverted = cv::Scalar::all( 255 ) - pixels;
		inverted.copyTo( expected, inside );
		EXPECT_TRUE( SameMat( ImageMat( Image::InvertImage( image.Ptr(), RegionOf( rects ).Ptr(), nullptr ).Ptr() ), expected ) );
		// A null region means the whole image. Cut, by contrast, refuses one.
		EXPECT_TRUE( SameMat( ImageMat( Image::InvertImage( image.Ptr(), nullptr, nullptr ).Ptr() ), inverted ) );
	}
}

TEST( SiblingTransformersTest, CutRectKeepsTheRectangle )
{
	const CKinds kinds = Kinds( 80, 60, 46 );
	// A rectangle inside the image, the whole image, one that sticks out at the top right, and one
	// that misses the image altogether. The result has the rectangle's size in every case.
	for( const CRect& rect : { CRect( 10, 5, 40, 50 ), CRect( 0, 0, 80, 60 ), CRect( 70, -10, 100, 20 ), CRect( -30, 70, -10, 80 ) } ) {
		for( const cv::Mat& pixels : { kinds.Gray, kinds.Rgb, kinds.Mask } ) {
			const bool blackWhite = &pixels == &kinds.Mask;
			const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( pixels ) : RasterImage( pixels );
			// White outside the source: 0 for gray and black-white, 255 for colour.
			cv::Mat expected( rect.Height(), rect.Width(), pixels.type(), pixels.type() == CV_8UC3 ? cv::Scalar::all( 255 ) : cv::Scalar::all( 0 ) );
			// Only this overlap can be copied. For (70, -10)-(100, 20) it is the 10 x 20 block at
			// (70, 0), which lands at (0, 10) of the 30 x 30 result once the rectangle's corner is
			// subtracted.
			const cv::Rect source = cv::Rect( rect.left, rect.top, rect.Width(), rect.Height() ) & cv::Rect( 0, 0, pixels.cols, pixels.rows );
			// A rectangle that misses the image has no overlap, and the result stays blank as it
			// was filled. It is not an error, unlike a region outside the image given to Cut.
			if( source.area() > 0 ) {
				pixels( source ).copyTo( expected( source - cv::Point( rect.left, rect.top ) ) );
			}
			EXPECT_TRUE( SameMat( ImageMat( Image::CutRect( image.Ptr(), rect, nullptr ).Ptr() ), expected ) );
		}
	}
}

TEST( SiblingTransformersTest, CutFillsOutsideTheRegion )
{
	const CKinds kinds = Kinds( 80, 60, 47 );
	// The part inside the image bounds the result: (10, 5) to (80, 50).
	const std::vector<CRect> rects = { CRect( 10, 5, 30, 20 ), CRect( 50, 35, 95, 50 ) };
	// The rectangles span x from 10 to 95 and y from 5 to 50. The image is only 80 wide, which
	// leaves a width of 80 - 10 = 70 and a height of 45.
	const cv::Rect bounds( 10, 5, 70, 45 );
	const cv::Mat inside = RegionMask( rects, kinds.Gray.size() )( bounds );
	// One colour value carries a form for each kind of image, and the kind being cut decides which
	// is used: the three channels for colour, Gray for a gray image.
	const Image::CBlankImageColor fill = Image::BlankImageColorFromRgb( 200, 100, 50 );
	for( const cv::Mat& pixels : { kinds.Gray, kinds.Rgb } ) {
		cv::Mat expected( bounds.size(), pixels.type(),
			pixels.type() == CV_8UC3 ? cv::Scalar( fill.Rgb.Blue, fill.Rgb.Green, fill.Rgb.Red ) : cv::Scalar( fill.Gray ) );
		// Starts from a result full of the fill colour and lays the source over it inside the
		// region, so the gap between the two rectangles keeps the fill.
		pixels( bounds ).copyTo( expected, inside );
		EXPECT_TRUE( SameMat( ImageMat( Image::Cut( RasterImage( pixels ).Ptr(), RegionOf( rects ).Ptr(), fill, nullptr ).Ptr() ), expected ) );
	}
	for( const uint32_t blackWhite : { 0u, 1u } ) {
		// The setting counts black as 0 and white as 1, while the mask holds 255 for black and 0
		// for white, hence the swap.
		cv::Mat expected( bounds.size(), CV_8UC1, cv::Scalar( blackWhite == 0 ? 255 : 0 ) );
		kinds.Mask( bounds ).copyTo( expected, inside );
		EXPECT_TRUE( SameMat( ImageMat( Image::Cut( BlackWhiteImage( kinds.Mask ).Ptr(), RegionOf( rects ).Ptr(),
										   Image::BlankImageColorFromBlackWhite( blackWhite ), nullptr )
											.Ptr() ),
			expected ) );
	}
	const Twk::CPtr<Image::IImage> image = RasterImage( kinds.Gray );
	// A region with no part inside the image leaves no bounds for the result, so this raises the
	// error and does not give an empty image. A null region is refused as well.
	EXPECT_INTERNAL_ERROR( Image::Cut( image.Ptr(), RegionOf( { CRect( 100, 100, 110, 110 ) } ).Ptr(), fill, nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::Cut( image.Ptr(), nullptr, fill, nullptr ) );
}

TEST( SiblingTransformersTest, PaintingFillsEachRegionInTurn )
{
	const CKinds kinds = Kinds( 70, 50, 48 );
	const std::vector<CRect> first = { CRect( 5, 5, 40, 30 ) };
	// The first rectangle overlaps the earlier region in (20, 20)-(40, 30), which makes the order
	// of painting visible. The second starts at -5, so only its 3 x 3 corner inside the image is
	// painted.
	const std::vector<CRect> second = { CRect( 20, 20, 60, 45 ), CRect( -5, -5, 3, 3 ) };
	const Image::CBlankImageColor black = Image::BlackBlankImageColor;
	const Image::CBlankImageColor orange = Image::BlankImageColorFromRgb( 250, 120, 10 );
	const Twk::CPtr<Image::IPaintRegions> list = Twk::CreateObject<Image::IPaintRegions>( u"Image.PaintRegions" );
	list->Add( RegionOf( first ).Ptr(), black );
	// The regions are painted in the order they were added, so where the two overlap the orange
	// covers the black. Swapping the two calls would change the expected image.
	list->Add( RegionOf( second ).Ptr(), orange );
	const cv::Size size = kinds.Gray.size();
	for( const cv::Mat& pixels : { kinds.Gray, kinds.Rgb, kinds.Mask } ) {
		const bool blackWhite = &pixels == &kinds.Mask;
		cv::Mat expected = pixels.clone();
		if( pixels.type() == CV_8UC3 ) {
			expected.setTo( cv::Scalar( 0, 0, 0 ), RegionMask( first, size ) );
			expected.setTo( cv::Scalar( orange.Rgb.Blue, orange.Rgb.Green, orange.Rgb.Red ), RegionMask( second, size ) );
		} else if( blackWhite ) {
			expected.setTo( 255, RegionMask( first, size ) );
			expected.setTo( orange.BlackWhite == 0 ? 255 : 0, RegionMask( second, size ) );
		} else {
			// Black is full ink, 255, in gray but 0 in the channels of a colour image.
			expected.setTo( 255, RegionMask( first, size ) );
			expected.setTo( orange.Gray, RegionMask( second, size ) );
		}
		const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( pixels ) : RasterImage( pixels );
		EXPECT_TRUE( SameMat( ImageMat( Image::PaintImage( image.Ptr(), list.Ptr(), nullptr ).Ptr() ), expected ) );
	}
}

// The setters check what they can see alone: a mode other than 0 or 1 and a gray reference are
// refused here already. A null reference and a null list are both accepted, because whether a
// reference is needed depends on the list and is settled only when the algorithm is applied.
Twk::CPtr<Image::IBWPixelReplacementParams> ReplacementParams( int mode, Image::IImage* reference, Image::IReplacePaintRegions* list )
{
	const Twk::CPtr<Image::IBWPixelReplacementParams> params =
		Twk::CreateObject<Image::IBWPixelReplacementParams>( u"Image.BWPixelReplacementParams" );
	params->SetMode( mode );
	params->SetReferenceImage( reference );
	params->SetReplacePaintRegions( list );
	return params;
}

// A null chain is allowed and simply records no step; with a chain, one step is appended to it.
Twk::CPtr<Image::IImage> ReplacePixels( Image::IImage* image, Image::IBWPixelReplacementParams* params, Image::ICompoundCoordinatesConverter* chain )
{
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.BWPixelReplacementTransformer", params ).Ptr(), chain );
}

// Inside each item's region the pixels black (mode 0) or white (mode 1) in
// the reference take the item's colour; outside the reference counts white.
TEST( SiblingTransformersTest, PixelReplacementPaintsAfterTheReference )
{
	const CKinds kinds = Kinds( 70, 50, 55 );
	const cv::Size size = kinds.Gray.size();
	cv::Mat referenceMask = RandomMask( 60, 40, 58, 30 );
	cv::Mat black = cv::Mat::zeros( size, CV_8UC1 );
	// The reference, 60 x 40, is smaller than the 70 x 50 image. Padding it with zeros puts white
	// in the strip 10 wide at the right and 10 high at the bottom, so the masks below can be built
	// at full size.
	referenceMask.copyTo( black( cv::Rect( 0, 0, 60, 40 ) ) );
	const Twk::CPtr<Image::IImage> reference = BlackWhiteImage( referenceMask );
	const std::vector<CRect> first = { CRect( 5, 5, 40, 30 ) };
	const std::vector<CRect> second = { CRect( 20, 20, 70, 50 ), CRect( -5, -5, 3, 3 ) };
	const Image::CBlankImageColor orange = Image::BlankImageColorFromRgb( 250, 120, 10 );
	const Twk::CPtr<Image::IReplacePaintRegions> list = Twk::CreateObject<Image::IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	list->Add( RegionOf( first ).Ptr(), Image::BlackBlankImageColor, 0 );
	list->Add( RegionOf( second ).Ptr(), orange, 0 );
	for( const int mode : { 0, 1 } ) {
		SCOPED_TRACE( mode );
		cv::Mat target = black.clone();
		if( mode == 1 ) {
			// In mode 1 the white pixels are the target. Inverting the padded mask takes in the
			// strips beyond the reference, which are therefore painted too; in mode 0 they are
			// left alone.
			cv::bitwise_not( black, target );
		}
		const cv::Mat inFirst = RegionMask( first, size ) & target;
		// The second region overlaps the first, so its colour is set last and wins wherever both
		// cover a target pixel.
		const cv::Mat inSecond = RegionMask( second, size ) & target;
		for( const cv::Mat& pixels : { kinds.Gray, kinds.Rgb, kinds.Mask } ) {
			const bool blackWhite = &pixels == &kinds.Mask;
			cv::Mat expected = pixels.clone();
			if( pixels.type() == CV_8UC3 ) {
				expected.setTo( cv::Scalar( 0, 0, 0 ), inFirst );
				expected.setTo( cv::Scalar( orange.Rgb.Blue, orange.Rgb.Green, orange.Rgb.Red ), inSecond );
			} else {
				expected.setTo( 255, inFirst );
				expected.setTo( blackWhite ? 0 : orange.Gray, inSecond );
			}
			const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( pixels ) : RasterImage( pixels );
			// A new chain for each run, as the check below expects exactly one step in it. No
			// pixel moves, so that step maps a point to itself.
			const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( size.width, size.height ) );
			const Twk::CPtr<Image::IImage> result = ReplacePixels( image.Ptr(), ReplacementParams( mode, reference.Ptr(), list.Ptr() ).Ptr(), chain.Ptr() );
			EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), expected ) );
			EXPECT_EQ( chain->GetCount(), 1 );
			EXPECT_EQ( chain->ForwardPoint( CPoint( 3, 4 ) ), CPoint( 3, 4 ) );
		}
	}
	// Without items the source comes back, with or without a reference.
	const Twk::CPtr<Image::IImage> gray = RasterImage( kinds.Gray );
	const Twk::CPtr<Image::IReplacePaintRegions> empty = Twk::CreateObject<Image::IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	// With no items there is nothing to paint, and the very same image object is returned. An
	// empty list and a null one behave alike, and neither needs a reference.
	EXPECT_EQ( ReplacePixels( gray.Ptr(), ReplacementParams( 1, nullptr, empty.Ptr() ).Ptr(), nullptr ).Ptr(), gray.Ptr() );
	EXPECT_EQ( ReplacePixels( gray.Ptr(), ReplacementParams( 0, nullptr, nullptr ).Ptr(), nullptr ).Ptr(), gray.Ptr() );
	// As soon as the list holds an item the reference is required; without one the transform
	// raises the internal error.
	EXPECT_INTERNAL_ERROR( ReplacePixels( gray.Ptr(), ReplacementParams( 0, nullptr, list.Ptr() ).Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( ReplacementParams( 2, nullptr, nullptr ) );
	EXPECT_INTERNAL_ERROR( ReplacementParams( 0, gray.Ptr(), nullptr ) );

	// The record keeps the three settings; a mode out of range is refused.
	const Twk::CPtr<Image::IBWPixelReplacementParams> params = ReplacementParams( 1, reference.Ptr(), list.Ptr() );
	const auto copy = Twk::CheckedCast<Image::IBWPixelReplacementParams>( Twk::DuplicateObject( *params ) );
	EXPECT_EQ( copy->GetMode(), 1 );
	// Stops the test here when the pointer is null, since the next line goes through it.
	ASSERT_NE( copy->GetReferenceImage(), nullptr );
	EXPECT_TRUE( SameMat( ImageMat( copy->GetReferenceImage().Ptr() ), referenceMask ) );
	ASSERT_NE( copy->GetReplacePaintRegions(), nullptr );
	EXPECT_EQ( copy->GetReplacePaintRegions()->GetCount(), 2 );
	// The mode follows the leading 0, and 2 lies just past the last valid mode.
	const TestSupport::CBytes badMode = TestSupport::StoreBytes( []( Twk::CArchive& a ) {
		a.WriteCompact( 0 );
		a << int32_t( 2 ) << false;
		a.WriteObject( nullptr );
	} );
	const TestSupport::CBytes before = TestSupport::StoreRecord( *copy );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *copy, badMode ), Twk::ERR_BAD_ARCHIVE );
	// A refused record must leave the object as it was. Comparing whole stored records covers the
	// mode, the reference and the list at once, so a loader has to check everything before it
	// changes a member.
	EXPECT_EQ( TestSupport::StoreRecord( *copy ), before );
}

TEST( SiblingTransformersTest, StretchTwiceEqualsBilinearResize )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 2, 7 ), cv::Size( 131, 67 ) } ) {
			const cv::Mat pixels = RandomRaster( size.width, size.height, type, 49 );
			cv::Mat expected;
			cv::resize( pixels, expected, cv::Size( 2 * size.width, 2 * size.height ), 0, 0, cv::INTER_LINEAR );
			// The two resolutions differ, so a result that mixed up horizontal and vertical would
			// be noticed. Twice the pixels on the same paper means twice the resolution: 300 and
			// 400.
			const Twk::CPtr<Image::IImage> image = RasterImage( pixels, 150, 200 );
			const Twk::CPtr<Image::IImage> stretched =
				Image::ApplyAlgorithm( image.Ptr(), Image::CreateAlgorithm( u"Image.StretchTwiceTransformer", nullptr ).Ptr(), nullptr );
			// cv::resize drops low bits between its passes: at most a level apart.
			const cv::Mat ours = ImageMat( stretched.Ptr() );
			EXPECT_LE( cv::norm( ours, expected, cv::NORM_INF ), 1 );
			// (9 a + 3 b + 3 c + d + 8) >> 4 of the four nearest pixels.
			if( size.width > 1 && size.height > 1 && type == CV_8UC1 ) {
				// The centre of output pixel (1, 1) falls at 1.5 / 2 - 0.5 = 0.25 in the source,
				// so along each axis the nearer pixel weighs 3/4 and the other 1/4. The products
				// are 9, 3, 3 and 1 sixteenths, and the 8 rounds to nearest. The guard keeps out
				// images that lack a second row or column.
				const int value = ( 9 * pixels.at<uint8_t>( 0, 0 ) + 3 * pixels.at<uint8_t>( 0, 1 ) + 3 * pixels.at<uint8_t>( 1, 0 ) +
									  pixels.at<uint8_t>( 1, 1 ) + 8 ) >>
					4;
				EXPECT_EQ( ours.at<uint8_t>( 1, 1 ), value );
			}
			EXPECT_EQ( stretched->GetImageInfo()->GetHorizontalResolution(), 300 );
			EXPECT_EQ( stretched->GetImageInfo()->GetVerticalResolution(), 400 );
		}
	}
	// The transformer object answers for the resolution through an interface of its own, so a
	// caller can ask for the outcome without having an image.
	const Twk::CPtr<Image::IImageTransformerResolution> resolution =
		Twk::CreateObject<Image::IImageTransformerResolution>( u"Image.StretchTwiceTransformer" );
	EXPECT_EQ( resolution->GetResultResolution( 150 ), 300 );
}

// The same bytes as cv::pyrDown, odd sides, single pixels and images of
// several bands included; black-white refused.
TEST( SiblingTransformersTest, SmoothDownscaleEqualsPyramidReduction )
{
	const auto reduce = []( Image::IImage* image, Image::ICompoundCoordinatesConverter* chain = nullptr ) {
		return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.DownscaleTwiceWithSmoothingTransformer", nullptr ).Ptr(), chain );
	};
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		// A side of n becomes (n + 1) / 2, cut to a whole number: 131 x 67 gives 66 x 34, 5 x 3
		// gives 3 x 2, and a single pixel stays one pixel and does not vanish.
		for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 2, 7 ), cv::Size( 5, 3 ), cv::Size( 131, 67 ), cv::Size( 6001, 401 ) } ) {
			SCOPED_TRACE( testing::Message() << size << ", channels " << CV_MAT_CN( type ) );
			const cv::Mat pixels = RandomRaster( size.width, size.height, type, 52 );
			cv::Mat expected;
			cv::pyrDown( pixels, expected );
			const Twk::CPtr<Image::IImage> reduced = reduce( RasterImage( pixels, 301, 200 ).Ptr() );
			ASSERT_EQ( reduced->GetColorType(), type == CV_8UC1 ? Image::ICT_Gray : Image::ICT_Color );
			EXPECT_TRUE( SameMat( ImageMat( reduced.Ptr() ), expected ) );
			// An odd resolution is cut, not rounded: 301 / 2 gives 150.
			EXPECT_EQ( reduced->GetImageInfo()->GetHorizontalResolution(), 150 );
			EXPECT_EQ( reduced->GetImageInfo()->GetVerticalResolution(), 100 );
		}
	}
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
	reduce( RasterImage( RandomRaster( 40, 30, CV_8UC1, 53 ) ).Ptr(), chain.Ptr() );
	EXPECT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), CSize( 20, 15 ) );
	EXPECT_INTERNAL_ERROR( reduce( BlackWhiteImage( RandomMask( 6, 6, 1 ) ).Ptr() ) );
}

// Movers append their own step; the rest the identity of the source size.
TEST( SiblingTransformersTest, StepsAppendTheirConverters )
{
	const CSize size( 40, 30 );
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( size.cx, size.cy, CV_8UC1, 50 ) );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( RandomMask( size.cx, size.cy, 51 ) );
	// The list stays empty on purpose of the case below: painting nothing still has to append its
	// step, or the chain's count would be 0.
	const Twk::CPtr<Image::IPaintRegions> paint = Twk::CreateObject<Image::IPaintRegions>( u"Image.PaintRegions" );
	// Applies one step with a new chain of the source's size and checks what holds for any step
	// here: exactly one converter was added, and the size the chain now gives equals that of the
	// image returned. The chain goes back to the caller, which checks where a point ends up.
	const auto withChain = [&]( const std::function<Twk::CPtr<Image::IImage>( Image::ICompoundCoordinatesConverter* )>& apply ) {
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( size );
		const Twk::CPtr<Image::IImage> result = apply( chain.Ptr() );
		EXPECT_EQ( chain->GetCount(), 1 );
		EXPECT_EQ( chain->GetResultSize(), CSize( result->GetImageInfo()->GetWidth(), result->GetImageInfo()->GetHeight() ) );
		return chain;
	};
	const struct {
		const char* Name;
		std::function<Twk::CPtr<Image::IImage>( Image::ICompoundCoordinatesConverter* )> Apply;
		// A source point, and below it the place where the result has it. Mirroring 40 columns
		// sends x = 1 to 40 - 1 - 1 = 38. Cutting subtracts the corner, so (5, 7) less (5, 6) is
		// (0, 1). Stretching gives 2 x + 1, so (3, 4) becomes (7, 9), and transposition swaps the
		// two numbers.
		CPoint Point;
		CPoint Mapped;
	} cases[] = {
		{ "mirror", [&]( auto* c ) { return Image::MirrorImage( gray.Ptr(), 0, c ); }, CPoint( 1, 2 ), CPoint( 38, 2 ) },
		{ "cut rectangle", [&]( auto* c ) { return Image::CutRect( gray.Ptr(), CRect( 5, 6, 20, 16 ), c ); }, CPoint( 5, 7 ), CPoint( 0, 1 ) },
		{ "cut region", [&]( auto* c ) { return Image::Cut( blackWhite.Ptr(), RegionOf( { CRect( 8, 9, 12, 40 ) } ).Ptr(), {}, c ); }, CPoint( 9, 9 ),
			CPoint( 1, 0 ) },
		{ "stretch twice",
			[&]( auto* c ) {
				return Image::ApplyAlgorithm( gray.Ptr(), Image::CreateAlgorithm( u"Image.StretchTwiceTransformer", nullptr ).Ptr(), c );
			},
			CPoint( 3, 4 ), CPoint( 7, 9 ) },
		{ "transposition",
			[&]( auto* c ) {
				return Image::ApplyAlgorithm( gray.Ptr(), Image::CreateAlgorithm( u"Image.TranspositionImageTransformer", nullptr ).Ptr(), c );
			},
			CPoint( 3, 4 ), CPoint( 4, 3 ) },
		{ "inversion", [&]( auto* c ) { return Image::InvertImage( blackWhite.Ptr(), nullptr, c ); }, CPoint( 3, 4 ), CPoint( 3, 4 ) },
		{ "gray conversion", [&]( auto* c ) { return Image::ConvertColorityToGray( blackWhite.Ptr(), c ); }, CPoint( 3, 4 ), CPoint( 3, 4 ) },
		{ "painting", [&]( auto* c ) { return Image::PaintImage( gray.Ptr(), paint.Ptr(), c ); }, CPoint( 3, 4 ), CPoint( 3, 4 ) },
		{ "smoothing", [&]( auto* c ) { return Image::GaussSmoothing( gray.Ptr(), 1.5, c ); }, CPoint( 3, 4 ), CPoint( 3, 4 ) },
		{ "integer smoothing",
			[&]( auto* c ) {
				// Built by hand because the named helper for integer smoothing is called with an
				// image and a sigma only, which leaves no way to pass the chain.
				const Twk::CPtr<Image::IGaussSmoothingParams> params =
					Twk::CreateObject<Image::IGaussSmoothingParams>( u"Image.GaussSmoothingParams" );
				params->SetSigma( 1.5 );
				return Image::ApplyAlgorithm(
					gray.Ptr(), Image::CreateAlgorithm( u"Image.GaussSmoothingIntegerCalculationsTransformer", params.Ptr() ).Ptr(), c );
			},
			CPoint( 3, 4 ), CPoint( 3, 4 ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = withChain( c.Apply );
		EXPECT_EQ( chain->ForwardPoint( c.Point ), c.Mapped );
	}
}

// Each row a setting out of range: the setter raises the internal error.
TEST( SiblingTransformersTest, SettingsOutOfRangeAreRefused )
{
	// Every call makes a new object with default settings, so a refused value in one case cannot
	// affect the next.
	const auto morphology = [] { return Twk::CreateObject<Image::IMorphologicalFilteringParams>( u"Image.MorphologicalFilteringParams" ); };
	const auto gauss = [] { return Twk::CreateObject<Image::IGaussSmoothingParams>( u"Image.GaussSmoothingParams" ); };
	const auto cutRect = [] { return Twk::CreateObject<Image::ICutRectParams>( u"Image.CutRectParams" ); };
	const auto averaging = [] { return Twk::CreateObject<Image::IAveragingParams>( u"Image.AveragingParams" ); };
	// The values sit just outside the limits where there is one: 0 below the lowest size and
	// count, 32513 above the largest side of 32512. NaN has a case of its own because it compares
	// false with everything: a check that refuses sigma <= 0 or sigma > 256 would let it through.
	const struct {
		const char* Name;
		std::function<void()> Set;
	} cases[] = {
		{ "box width 0", [&] { morphology()->SetBoxWidth( 0 ); } },
		{ "box height 32513", [&] { morphology()->SetBoxHeight( 32513 ); } },
		{ "count 0", [&] { morphology()->SetCount( 0 ); } },
		{ "sigma 0", [&] { gauss()->SetSigma( 0 ); } },
		{ "sigma above 256", [&] { gauss()->SetSigma( 256.5 ); } },
		{ "sigma NaN", [&] { gauss()->SetSigma( std::numeric_limits<double>::quiet_NaN() ); } },
		{ "empty rectangle", [&] { cutRect()->SetRect( CRect( 5, 5, 5, 9 ) ); } },
		{ "rectangle wider than 32512", [&] { cutRect()->SetRect( CRect( 0, 0, 32513, 1 ) ); } },
		{ "rectangle far away", [&] { cutRect()->SetRect( CRect( 40000, 0, 40001, 1 ) ); } },
		{ "window 0", [&] { averaging()->SetWindowSizes( { 3, 0 } ); } },
		{ "window region of another kind",
			[&] { averaging()->SetRegions( { Twk::CreateObject<Twk::IObject>( u"Image.MirrorParams" ) } ); } },
		{ "mirror mode -1", [&] { Twk::CreateObject<Image::IMirrorParams>( u"Image.MirrorParams" )->SetMode( -1 ); } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The setter runs only here, inside the macro; the table merely stores the call, so no
		// error can escape while it is being built.
		EXPECT_INTERNAL_ERROR( c.Set() );
	}
	EXPECT_EQ( gauss()->GetSigma(), 1.0 );
	const Twk::CPtr<Image::IMorphologicalFilteringParams> defaults = morphology();
	EXPECT_EQ( defaults->GetBoxWidth(), 3 );
	EXPECT_EQ( defaults->GetBoxHeight(), 3 );
	EXPECT_EQ( defaults->GetCount(), 1 );
	// The upper limit itself is accepted; only values above it are refused.
	gauss()->SetSigma( 256 );
	// An unset rectangle or a mismatched averaging list fails at the transform.
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 8, 8, CV_8UC1, 52 ) );
	EXPECT_INTERNAL_ERROR( Image::ApplyAlgorithm( image.Ptr(), Image::CreateAlgorithm( u"Image.CutRectTransformer", cutRect().Ptr() ).Ptr(), nullptr ) );
	// One window and no region: either list alone is valid, but they do not pair up.
	EXPECT_INTERNAL_ERROR( Averaged( image.Ptr(), { 3 }, {} ) );
}

TEST( SiblingTransformersTest, ParametersRecordsRoundTrip )
{
	const Twk::CPtr<Image::IMorphologicalFilteringParams> morphology =
		Twk::CreateObject<Image::IMorphologicalFilteringParams>( u"Image.MorphologicalFilteringParams" );
	// All three values differ from the defaults 3, 3 and 1, and from one another, so a member that
	// was skipped or read in the wrong order shows up.
	morphology->SetBoxWidth( 2 );
	morphology->SetBoxHeight( 4 );
	morphology->SetCount( 101 );
	const auto loadedMorphology = Twk::CheckedCast<Image::IMorphologicalFilteringParams>( Twk::DuplicateObject( *morphology ) );
	EXPECT_EQ( loadedMorphology->GetBoxWidth(), 2 );
	EXPECT_EQ( loadedMorphology->GetBoxHeight(), 4 );
	EXPECT_EQ( loadedMorphology->GetCount(), 101 );

	const Twk::CPtr<Image::ICutParams> cut = Twk::CreateObject<Image::ICutParams>( u"Image.CutParams" );
	cut->SetRegion( RegionOf( { CRect( 1, 2, 3, 4 ) } ).Ptr() );
	cut->SetFillColor( Image::BlankImageColorFromRgb( 1, 2, 3 ) );
	const auto loadedCut = Twk::CheckedCast<Image::ICutParams>( Twk::DuplicateObject( *cut ) );
	EXPECT_EQ( loadedCut->GetRegion()->GetBoundingRect(), CRect( 1, 2, 3, 4 ) );
	EXPECT_EQ( loadedCut->GetFillColor(), Image::BlankImageColorFromRgb( 1, 2, 3 ) );

	const Twk::CPtr<Image::IColorityConversionParams> colority =
		Twk::CreateObject<Image::IColorityConversionParams>( u"Image.ColorityConversionParams" );
	colority->SetBrightness( true );
	// A negative value checks that the sign survives the record.
	colority->SetReserved( -7 );
	colority->SetLevel( 127 );
	const auto loadedColority = Twk::CheckedCast<Image::IColorityConversionParams>( Twk::DuplicateObject( *colority ) );
	EXPECT_TRUE( loadedColority->GetBrightness() );
	EXPECT_EQ( loadedColority->GetReserved(), -7 );
	EXPECT_EQ( loadedColority->GetLevel(), 127 );

	const Twk::CPtr<Image::IAveragingParams> averaging = Twk::CreateObject<Image::IAveragingParams>( u"Image.AveragingParams" );
	averaging->SetWindowSizes( { 3, 9 } );
	// A null entry and a real region side by side: the null has to keep its place in the list, or
	// the second region would slip to the first pass.
	averaging->SetRegions( { nullptr, Twk::CPtr<Twk::IObject>( RegionOf( { CRect( 0, 0, 2, 2 ) } ).Ptr() ) } );
	const auto loadedAveraging = Twk::CheckedCast<Image::IAveragingParams>( Twk::DuplicateObject( *averaging ) );
	EXPECT_EQ( loadedAveraging->GetWindowSizes(), ( std::vector<int>{ 3, 9 } ) );
	// The size is asserted before the entries are indexed.
	ASSERT_EQ( loadedAveraging->GetRegions().size(), 2u );
	EXPECT_EQ( loadedAveraging->GetRegions()[0], nullptr );
	EXPECT_NE( loadedAveraging->GetRegions()[1], nullptr );

	for( const char16_t* name : { u"Image.InversionParams", u"Image.MirrorParams", u"Image.CutRectParams", u"Image.GaussSmoothingParams",
			 u"Image.PaintingParams" } ) {
		const Twk::CPtr<Twk::IObject> params = Twk::CreateObject<Twk::IObject>( name );
		const TestSupport::CBytes bytes = TestSupport::StoreRecord( *params );
		// These classes are stored with their default settings and compared by bytes alone, with
		// no need of their getters. The cut rectangle is among them while still unset, so its
		// record has to load again although a transform with it fails.
		EXPECT_EQ( TestSupport::StoreRecord( *Twk::DuplicateObject( *params ) ), bytes );
	}
}

// Each row a stored setting out of range.
TEST( SiblingTransformersTest, DamagedParametersRecordsAreRefused )
{
	// Puts the leading 0 in front of the row's own values, so that each row spells out just the
	// settings and is refused for those and not for its start.
	const auto record = []( auto&& write ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			write( archive );
		} );
	};
	const struct {
		const char* Name;
		const char16_t* Class;
		// The values follow in the order the class stores them: box width, height and count for
		// the morphology, left, top, right and bottom for the rectangle, so 1, 1, 1, 5 has a width
		// of 0. The averaging record announces how many windows follow: 100000 with a single
		// number behind it has to end in the archive error, as does a count of -1.
		TestSupport::CBytes Bytes;
	} cases[] = {
		{ "mirror mode 2", u"Image.MirrorParams", record( []( Twk::CArchive& a ) { a << int32_t( 2 ); } ) },
		{ "zero rectangle side", u"Image.CutRectParams", record( []( Twk::CArchive& a ) { a << 1 << 1 << 1 << 5; } ) },
		{ "rectangle beyond 32512", u"Image.CutRectParams", record( []( Twk::CArchive& a ) { a << 0 << 0 << 32513 << 5; } ) },
		{ "sigma 0", u"Image.GaussSmoothingParams", record( []( Twk::CArchive& a ) { a << 0.0; } ) },
		{ "sigma NaN", u"Image.GaussSmoothingParams", record( []( Twk::CArchive& a ) { a << std::numeric_limits<double>::quiet_NaN(); } ) },
		{ "box width 0", u"Image.MorphologicalFilteringParams", record( []( Twk::CArchive& a ) { a << 0 << 3 << 2; } ) },
		{ "count 32513", u"Image.MorphologicalFilteringParams", record( []( Twk::CArchive& a ) { a << 3 << 3 << 32513; } ) },
		{ "window 0", u"Image.AveragingParams", record( []( Twk::CArchive& a ) { a << 1 << 0 << 0; } ) },
		{ "window count beyond the bytes", u"Image.AveragingParams", record( []( Twk::CArchive& a ) { a << 100000 << 3; } ) },
		{ "negative region count", u"Image.AveragingParams", record( []( Twk::CArchive& a ) { a << 0 << -1; } ) },
		{ "inversion region of another kind", u"Image.InversionParams",
			record( []( Twk::CArchive& a ) { a.WriteObject( Twk::CreateObject<Twk::IObject>( u"Image.MirrorParams" ).Ptr() ); } ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Twk::IObject> params = Twk::CreateObject<Twk::IObject>( c.Class );
		// The state with default settings, taken before the damaged record is tried. The last
		// check asks for the same bytes again, so a load that fails half way may not leave some
		// values behind.
		const TestSupport::CBytes before = TestSupport::StoreRecord( *params );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *params, c.Bytes ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( TestSupport::StoreRecord( *params ), before );
	}
}

} // namespace
