// The sibling conversions the named helpers apply: to black-white by a level,
// to RGB, to brightness; gray morphology beside cv::morphologyEx; the fast
// binarizer beside a brute-force Sauvola; scaling down twice beside cell
// means, with their settings and records.
#include "tests/transform/TransformFixtures.h"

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

namespace {

using namespace TransformTests;
using Twk::CSize;

Twk::CPtr<Image::IImage> Apply( const char16_t* transformer, Twk::IObject* params, Image::IImage* image,
	Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( transformer, params ).Ptr(), chain );
}

// Brightness Y of BGR pixels, as a CV_8UC1 image.
cv::Mat Luma( const cv::Mat& rgb )
{
	cv::Mat y( rgb.size(), CV_8UC1 );
	for( int row = 0; row < rgb.rows; row++ ) {
		for( int x = 0; x < rgb.cols; x++ ) {
			const cv::Vec3b c = rgb.at<cv::Vec3b>( row, x );
			y.at<uint8_t>( row, x ) = static_cast<uint8_t>( ( 9798 * c[2] + 19235 * c[1] + 3735 * c[0] + 16384 ) >> 15 );
		}
	}
	return y;
}

TEST( ConversionTransformersTest, ToBlackWhiteAboveTheLevel )
{
	// Level 127: 127 stays white, 128 turns black.
	cv::Mat bytes( 1, 4, CV_8UC1 );
	bytes.at<uint8_t>( 0 ) = 127;
	bytes.at<uint8_t>( 1 ) = 128;
	bytes.at<uint8_t>( 2 ) = 0;
	bytes.at<uint8_t>( 3 ) = 255;
	const cv::Mat result = ImageMat( Image::ConvertToBlackWhite( RasterImage( bytes ).Ptr(), 127 ).Ptr() );
	EXPECT_EQ( result.at<uint8_t>( 0 ), 0 );
	EXPECT_EQ( result.at<uint8_t>( 1 ), 255 );
	EXPECT_EQ( result.at<uint8_t>( 2 ), 0 );
	EXPECT_EQ( result.at<uint8_t>( 3 ), 255 );
	// Widths around the 16-pixel blocks, every level kind.
	unsigned seed = 100;
	for( const int width : { 1, 15, 16, 17, 33, 257 } ) {
		const cv::Mat gray = RandomRaster( width, 9, CV_8UC1, seed++ );
		const cv::Mat rgb = RandomRaster( width, 9, CV_8UC3, seed++ );
		for( const int level : { 0, 1, 127, 254, 255 } ) {
			SCOPED_TRACE( testing::Message() << width << ", " << level );
			EXPECT_TRUE( SameMat( ImageMat( Image::ConvertToBlackWhite( RasterImage( gray ).Ptr(), static_cast<uint8_t>( level ) ).Ptr() ),
				( gray > level ) ) );
			// Colour: darkness 255 - Y above the level.
			EXPECT_TRUE( SameMat( ImageMat( Image::ConvertToBlackWhite( RasterImage( rgb ).Ptr(), static_cast<uint8_t>( level ) ).Ptr() ),
				( 255 - Luma( rgb ) ) > level ) );
		}
	}
	// Black-white comes back as it is.
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( RandomMask( 20, 10, 105 ) );
	EXPECT_EQ( Image::ConvertToBlackWhite( blackWhite.Ptr(), 127 ), blackWhite );
}

TEST( ConversionTransformersTest, ToRGBAndToBrightness )
{
	const cv::Mat gray = RandomRaster( 37, 11, CV_8UC1, 110 );
	cv::Mat expected;
	cv::cvtColor( 255 - gray, expected, cv::COLOR_GRAY2BGR );
	EXPECT_TRUE( SameMat( ImageMat( Image::ColorityConversionToRGB( RasterImage( gray ).Ptr() ).Ptr() ), expected ) );
	const cv::Mat mask = RandomMask( 37, 11, 111 );
	cv::cvtColor( 255 - mask, expected, cv::COLOR_GRAY2BGR );
	EXPECT_TRUE( SameMat( ImageMat( Image::ColorityConversionToRGB( BlackWhiteImage( mask ).Ptr() ).Ptr() ), expected ) );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( RandomRaster( 37, 11, CV_8UC3, 112 ) );
	EXPECT_EQ( Image::ColorityConversionToRGB( rgb.Ptr() ), rgb );

	// Brightness: Y for colour, the gray byte inverted, white 255.
	EXPECT_TRUE( SameMat( ImageMat( Image::ConvertColorityToGrayMode1( rgb.Ptr() ).Ptr() ), Luma( ImageMat( rgb.Ptr() ) ) ) );
	EXPECT_TRUE( SameMat( ImageMat( Image::ConvertColorityToGrayMode1( RasterImage( gray ).Ptr() ).Ptr() ), 255 - gray ) );
	EXPECT_TRUE( SameMat( ImageMat( Image::ConvertColorityToGrayMode1( BlackWhiteImage( mask ).Ptr() ).Ptr() ), 255 - mask ) );
}

Twk::CPtr<Image::IImage> Morphed( Image::IImage* image, int operation, int side, int shape )
{
	const Twk::CPtr<Image::IGrayMorphologyParams> params = Twk::CreateObject<Image::IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	params->SetOperation( operation );
	params->SetSide( side );
	params->SetShape( shape );
	return Apply( u"Image.GrayMorphologyTransformer", params.Ptr(), image );
}

// cv::morphologyEx in the stand-in's numbering: 4 an opening then a closing,
// 8 the inverted top-hat.
cv::Mat ExpectedMorphology( const cv::Mat& pixels, int operation, const cv::Mat& element )
{
	const auto apply = [&element]( const cv::Mat& from, int op ) {
		cv::Mat to;
		cv::morphologyEx( from, to, op, element, cv::Point( -1, -1 ), 1, cv::BORDER_REPLICATE );
		return to;
	};
	if( operation == 4 ) {
		return apply( apply( pixels, cv::MORPH_OPEN ), cv::MORPH_CLOSE );
	}
	if( operation == 8 ) {
		return cv::Scalar::all( 255 ) - apply( pixels, cv::MORPH_TOPHAT );
	}
	return apply( pixels, operation );
}

TEST( ConversionTransformersTest, GrayMorphologyIsMorphologyEx )
{
	// Gray rasters, and RGB ones channel by channel.
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		const cv::Mat pixels = RandomRaster( 83, 61, type, 120 );
		const Twk::CPtr<Image::IImage> image = RasterImage( pixels );
		for( const int side : { 1, 2, 3, 7 } ) {
			for( const int shape : { 0, 1, 2 } ) {
				const cv::Size size = shape == 0 ? cv::Size( side, side ) : shape == 1 ? cv::Size( side, 1 ) : cv::Size( 1, side );
				const cv::Mat element = cv::getStructuringElement( cv::MORPH_RECT, size );
				for( const int operation : { 0, 1, 2, 3, 4, 5, 6, 8 } ) {
					SCOPED_TRACE( testing::Message() << "channels " << pixels.channels() << ", side " << side << ", shape " << shape
													 << ", operation " << operation );
					EXPECT_TRUE( SameMat( ImageMat( Morphed( image.Ptr(), operation, side, shape ).Ptr() ), ExpectedMorphology( pixels, operation, element ) ) );
				}
			}
		}
		// The helper: a the side, b the operation, a square.
		EXPECT_TRUE( SameMat( ImageMat( Image::GrayMorphology( image.Ptr(), 3, 3 ).Ptr() ), ExpectedMorphology( pixels, 3, cv::Mat::ones( 3, 3, CV_8UC1 ) ) ) );
		EXPECT_TRUE( SameMat( ImageMat( Image::GrayMorphology( image.Ptr(), 5, 4 ).Ptr() ), ExpectedMorphology( pixels, 4, cv::Mat::ones( 5, 5, CV_8UC1 ) ) ) );
	}
	// Thin dark strokes come out light under the inverted top-hat, a wide dark field dark.
	cv::Mat page = cv::Mat::zeros( 40, 40, CV_8UC1 );
	page.col( 10 ).setTo( 255 );
	page.colRange( 25, 40 ).setTo( 255 );
	const cv::Mat text = ImageMat( Morphed( RasterImage( page ).Ptr(), 8, 5, 0 ).Ptr() );
	EXPECT_EQ( text.at<uint8_t>( 20, 10 ), 0 );
	EXPECT_EQ( text.at<uint8_t>( 20, 30 ), 255 );
	EXPECT_EQ( text.at<uint8_t>( 20, 3 ), 255 );

	EXPECT_INTERNAL_ERROR( Image::GrayMorphology( BlackWhiteImage( RandomMask( 5, 5, 1 ) ).Ptr(), 3, 1 ) );
}

// An opening then a closing along the columns keeps a vertical step edge in
// place and removes a dark dash across it that is shorter than the element.
TEST( ConversionTransformersTest, OpeningThenClosingKeepsEdgesAlongTheElement )
{
	cv::Mat page( 40, 30, CV_8UC1, cv::Scalar( 30 ) );
	page.colRange( 15, 30 ).setTo( 200 );
	const cv::Mat edge = page.clone();
	page( cv::Rect( 4, 20, 22, 3 ) ).setTo( 250 );
	EXPECT_TRUE( SameMat( ImageMat( Morphed( RasterImage( edge ).Ptr(), 4, 7, 2 ).Ptr() ), edge ) );
	EXPECT_TRUE( SameMat( ImageMat( Morphed( RasterImage( page ).Ptr(), 4, 7, 2 ).Ptr() ), edge ) );
}

// Sauvola's threshold per pixel over the window cut to the image, in long
// double; pixels within 1e-6 of their threshold are not judged.
struct CSauvolaModel {
	cv::Mat Black;
	cv::Mat Judged;
};

CSauvolaModel Sauvola( const cv::Mat& brightness, int halfWidth, int halfHeight )
{
	CSauvolaModel model{ cv::Mat::zeros( brightness.size(), CV_8UC1 ), cv::Mat::zeros( brightness.size(), CV_8UC1 ) };
	// Integral sums in doubles, exact for these sizes.
	cv::Mat sums;
	cv::Mat squareSums;
	cv::integral( brightness, sums, squareSums, CV_64F, CV_64F );
	for( int y = 0; y < brightness.rows; y++ ) {
		for( int x = 0; x < brightness.cols; x++ ) {
			const int top = std::max( 0, y - halfHeight );
			const int bottom = std::min( brightness.rows, y + halfHeight + 1 );
			const int left = std::max( 0, x - halfWidth );
			const int right = std::min( brightness.cols, x + halfWidth + 1 );
			const auto window = [&]( const cv::Mat& integral ) {
				return static_cast<long double>( integral.at<double>( bottom, right ) - integral.at<double>( top, right ) -
					integral.at<double>( bottom, left ) + integral.at<double>( top, left ) );
			};
			const long double sum = window( sums );
			const long double squares = window( squareSums );
			const int n = ( bottom - top ) * ( right - left );
			const long double mean = sum / n;
			const long double deviation = std::sqrt( std::max( 0.0L, squares / n - mean * mean ) );
			const long double threshold = mean * ( 1 + 0.34L * ( deviation / 128 - 1 ) );
			const long double b = brightness.at<uint8_t>( y, x );
			model.Black.at<uint8_t>( y, x ) = b <= threshold ? 255 : 0;
			model.Judged.at<uint8_t>( y, x ) = std::abs( b - threshold ) > 1e-6L ? 255 : 0;
		}
	}
	return model;
}

bool SameWhereJudged( const cv::Mat& ours, const CSauvolaModel& model )
{
	cv::Mat differ;
	cv::bitwise_xor( ours, model.Black, differ );
	cv::bitwise_and( differ, model.Judged, differ );
	return cv::countNonZero( differ ) == 0;
}

TEST( ConversionTransformersTest, FastBinarizerIsSauvola )
{
	// Windows of 31 at 300 dpi, 11 at 100 dpi, 61 x 5 at 600 x 50 dpi.
	const struct {
		int Horizontal;
		int Vertical;
		int HalfWidth;
		int HalfHeight;
	} resolutions[] = { { 300, 300, 15, 15 }, { 100, 100, 5, 5 }, { 600, 50, 30, 3 }, { 0, 0, 15, 15 } };
	const cv::Mat gray = RandomRaster( 71, 45, CV_8UC1, 130 );
	// Windows of 257 x 257 at 2560 dpi, whose sums of squares stay below 2^32,
	// and of 261 x 261 at 2600 dpi, beyond it: a white page with black and
	// gray specks (one in 64 each), the gray ones black for the deviation
	// the black ones bring.
	{
		cv::Mat light = cv::Mat::zeros( 280, 300, CV_8UC1 );
		for( int y = 0; y < light.rows; y++ ) {
			for( int x = 0; x < light.cols; x++ ) {
				light.at<uint8_t>( y, x ) = y % 8 == 0 && x % 8 == 0 ? 255 : y % 8 == 4 && x % 8 == 4 ? 75 : 0;
			}
		}
		for( const auto& [resolution, half] : { std::pair( 2560, 128 ), std::pair( 2600, 130 ) } ) {
			SCOPED_TRACE( testing::Message() << resolution << " dpi" );
			const Twk::CPtr<Image::IImage> binarized = Apply( u"Image.FastBinarizer", nullptr, RasterImage( light, resolution, resolution ).Ptr() );
			EXPECT_TRUE( SameWhereJudged( ImageMat( binarized.Ptr() ), Sauvola( 255 - light, half, half ) ) );
		}
	}
	cv::Mat smooth;
	cv::GaussianBlur( gray, smooth, cv::Size(), 4 );
	const cv::Mat rgb = RandomRaster( 50, 40, CV_8UC3, 131 );
	// Rows of whole 64-pixel words: runs meet the words' ends and the row's.
	cv::Mat wide;
	cv::GaussianBlur( RandomRaster( 128, 24, CV_8UC1, 132 ), wide, cv::Size(), 1.5 );
	for( const auto& r : resolutions ) {
		SCOPED_TRACE( testing::Message() << r.Horizontal << " x " << r.Vertical );
		for( const cv::Mat& pixels : { gray, smooth, wide } ) {
			const Twk::CPtr<Image::IImage> binarized =
				Apply( u"Image.FastBinarizer", nullptr, RasterImage( pixels, r.Horizontal, r.Vertical ).Ptr() );
			EXPECT_EQ( binarized->GetColorType(), Image::ICT_BlackWhite );
			EXPECT_EQ( binarized->GetImageInfo()->GetHorizontalResolution(), r.Horizontal );
			EXPECT_TRUE( SameWhereJudged( ImageMat( binarized.Ptr() ), Sauvola( 255 - pixels, r.HalfWidth, r.HalfHeight ) ) );
		}
		EXPECT_TRUE( SameWhereJudged( ImageMat( Apply( u"Image.FastBinarizer", nullptr, RasterImage( rgb, r.Horizontal, r.Vertical ).Ptr() ).Ptr() ),
			Sauvola( Luma( rgb ), r.HalfWidth, r.HalfHeight ) ) );
	}
	// A white page stays white, a black one black; 1 x 1 pages and rows of
	// whole words too; and a white one at 2560 dpi, whose windows' sums of
	// squares come just below 2^32.
	const struct {
		cv::Size Size;
		int Resolution;
	} plain[] = { { cv::Size( 1, 1 ), 300 }, { cv::Size( 40, 30 ), 300 }, { cv::Size( 64, 20 ), 300 }, { cv::Size( 128, 3 ), 300 },
		{ cv::Size( 300, 270 ), 2560 } };
	for( const auto& p : plain ) {
		SCOPED_TRACE( testing::Message() << p.Size << " at " << p.Resolution );
		const Twk::CPtr<Image::IImage> white = RasterImage( cv::Mat::zeros( p.Size, CV_8UC1 ), p.Resolution, p.Resolution );
		EXPECT_EQ( cv::countNonZero( ImageMat( Apply( u"Image.FastBinarizer", nullptr, white.Ptr() ).Ptr() ) ), 0 );
		const Twk::CPtr<Image::IImage> black = RasterImage( cv::Mat( p.Size, CV_8UC1, cv::Scalar( 255 ) ), p.Resolution, p.Resolution );
		EXPECT_EQ( cv::countNonZero( ImageMat( Apply( u"Image.FastBinarizer", nullptr, black.Ptr() ).Ptr() ) ), p.Size.area() );
	}
	// A page of text keeps its letters: nearly every pixel of full ink is black,
	// nearly every pixel far from ink white.
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 9 );
	cv::Mat ink( page.Height, page.Width, CV_8UC1 );
	for( int y = 0; y < page.Height; y++ ) {
		std::memcpy( ink.ptr( y ), page.Row( y ), static_cast<size_t>( page.Width ) );
	}
	const cv::Mat binarized = ImageMat( Apply( u"Image.FastBinarizer", nullptr, RasterImage( ink ).Ptr() ).Ptr() );
	cv::Mat nearInk;
	cv::dilate( ink > 0, nearInk, cv::Mat::ones( 5, 5, CV_8UC1 ) );
	const int strokes = cv::countNonZero( ink >= 250 );
	const int blackOnStrokes = cv::countNonZero( binarized & ( ink >= 250 ) );
	EXPECT_GT( blackOnStrokes, strokes * 99 / 100 );
	EXPECT_EQ( cv::countNonZero( binarized & ~nearInk ), 0 );
	EXPECT_INTERNAL_ERROR( Apply( u"Image.FastBinarizer", nullptr, BlackWhiteImage( RandomMask( 5, 5, 1 ) ).Ptr() ) );
}

Twk::CPtr<Image::IImage> ScaledDown( Image::IImage* image, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Apply( u"Image.ScaleDownTwiceTransformer", nullptr, image, chain );
}

TEST( ConversionTransformersTest, ScaleDownTwiceTakesCellMeans )
{
	// The model: each channel's rounded mean over the cell inside the source;
	// black-white black when 4 x black >= 3 x the cell's pixels.
	const auto model = []( const cv::Mat& pixels, bool blackWhite ) {
		const cv::Size size( ( pixels.cols + 1 ) / 2, ( pixels.rows + 1 ) / 2 );
		cv::Mat out( size, pixels.type() );
		const int channels = pixels.channels();
		for( int y = 0; y < size.height; y++ ) {
			for( int x = 0; x < size.width; x++ ) {
				const cv::Rect cell = cv::Rect( 2 * x, 2 * y, 2, 2 ) & cv::Rect( cv::Point(), pixels.size() );
				for( int k = 0; k < channels; k++ ) {
					int sum = 0;
					for( int v = cell.y; v < cell.y + cell.height; v++ ) {
						for( int u = cell.x; u < cell.x + cell.width; u++ ) {
							sum += pixels.ptr( v )[u * channels + k];
						}
					}
					const int n = cell.area();
					out.ptr( y )[x * channels + k] = static_cast<uint8_t>( blackWhite ? ( 4 * ( sum / 255 ) >= 3 * n ? 255 : 0 ) : ( sum + n / 2 ) / n );
				}
			}
		}
		return out;
	};
	unsigned seed = 140;
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 2, 2 ), cv::Size( 7, 1 ), cv::Size( 1, 6 ), cv::Size( 131, 67 ), cv::Size( 64, 48 ) } ) {
		SCOPED_TRACE( testing::Message() << size.width << " x " << size.height );
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const cv::Mat pixels = RandomRaster( size.width, size.height, type, seed++ );
			const Twk::CPtr<Image::IImage> scaled = ScaledDown( RasterImage( pixels, 300, 200 ).Ptr() );
			EXPECT_TRUE( SameMat( ImageMat( scaled.Ptr() ), model( pixels, false ) ) );
			EXPECT_EQ( scaled->GetImageInfo()->GetHorizontalResolution(), 150 );
			EXPECT_EQ( scaled->GetImageInfo()->GetVerticalResolution(), 100 );
			if( size.width % 2 == 0 && size.height % 2 == 0 ) {
				// Whole cells are what an area resize gives, within its rounding.
				cv::Mat area;
				cv::resize( pixels, area, cv::Size( size.width / 2, size.height / 2 ), 0, 0, cv::INTER_AREA );
				EXPECT_LE( cv::norm( ImageMat( scaled.Ptr() ), area, cv::NORM_INF ), 1 );
			}
		}
		const cv::Mat mask = RandomMask( size.width, size.height, seed++ );
		EXPECT_TRUE( SameMat( ImageMat( ScaledDown( BlackWhiteImage( mask ).Ptr() ).Ptr() ), model( mask, true ) ) );
	}
	const Twk::CPtr<Image::IImageTransformerResolution> resolution =
		Twk::CreateObject<Image::IImageTransformerResolution>( u"Image.ScaleDownTwiceTransformer" );
	EXPECT_EQ( resolution->GetResultResolution( 300 ), 150 );
	EXPECT_EQ( resolution->GetResultResolution( 75 ), 37 );
	// Its scaling converter goes to the chain.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 41, 30 ) );
	ScaledDown( RasterImage( RandomRaster( 41, 30, CV_8UC1, 150 ) ).Ptr(), chain.Ptr() );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), CSize( 21, 15 ) );
}

TEST( ConversionTransformersTest, GrayMorphologySettingsAndRecords )
{
	const auto make = [] { return Twk::CreateObject<Image::IGrayMorphologyParams>( u"Image.GrayMorphologyParams" ); };
	const struct {
		const char* Name;
		std::function<void( Image::IGrayMorphologyParams& )> Set;
	} refused[] = {
		{ "operation -1", []( auto& p ) { p.SetOperation( -1 ); } },
		{ "operation 7", []( auto& p ) { p.SetOperation( 7 ); } },
		{ "operation 9", []( auto& p ) { p.SetOperation( 9 ); } },
		{ "side 0", []( auto& p ) { p.SetSide( 0 ); } },
		{ "negative side", []( auto& p ) { p.SetSide( -3 ); } },
		{ "side 32513", []( auto& p ) { p.SetSide( 32513 ); } },
		{ "shape 3", []( auto& p ) { p.SetShape( 3 ); } },
	};
	for( const auto& c : refused ) {
		SCOPED_TRACE( c.Name );
		EXPECT_INTERNAL_ERROR( c.Set( *make() ) );
	}
	const Twk::CPtr<Image::IGrayMorphologyParams> params = make();
	EXPECT_EQ( params->GetOperation(), 0 );
	EXPECT_EQ( params->GetSide(), 3 );
	EXPECT_EQ( params->GetShape(), 0 );
	params->SetOperation( 8 );
	params->SetSide( 12 );
	params->SetShape( 2 );
	const auto loaded = Twk::CheckedCast<Image::IGrayMorphologyParams>( Twk::DuplicateObject( *params ) );
	EXPECT_EQ( loaded->GetOperation(), 8 );
	EXPECT_EQ( loaded->GetSide(), 12 );
	EXPECT_EQ( loaded->GetShape(), 2 );
	const auto record = []( int32_t operation, int32_t side, int32_t shape ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive << operation << side << shape;
		} );
	};
	for( const TestSupport::CBytes& bytes : { record( 7, 3, 0 ), record( 1, 0, 0 ), record( 1, 3, -1 ) } ) {
		const Twk::CPtr<Twk::IObject> object = Twk::CreateObject<Twk::IObject>( u"Image.GrayMorphologyParams" );
		const TestSupport::CBytes before = TestSupport::StoreRecord( *object );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *object, bytes ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( TestSupport::StoreRecord( *object ), before );
	}
}

} // namespace
