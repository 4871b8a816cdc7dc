// The bilinear rotators of gray and colour images: the fixed-point set-up,
// the size limit, agreement pixel for pixel with the model of the sampling
// (all flag settings, seeded images and angles), closeness to cv::warpAffine,
// the fill-area and border rules, bands, and huge sources past 90 degrees.
#include "tests/rotation/RotationFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/RotateImpl.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace RotationTests;

// An image of an info and a colour type without pixels: enough for the
// checks made before any line is read.
class CInfoOnlyImage : public IImage {
public:
	CInfoOnlyImage( int width, int height, Image::TImageColorType type ) :
		info( Image::GetImageInfoEditor()->CreateImageInfo( width, height, 300 ) ), type( type )
	{
	}
	CPtr<Image::IImageInfo> GetImageInfo() const override { return info; }
	Image::TImageColorType GetColorType() const override { return type; }
	CPtr<Image::IImageReader> GetImageReader() override { TWK_INTERNAL_ERROR( "no pixels" ); }
	CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "no pixels" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	CPtr<Image::IImageInfo> info;
	Image::TImageColorType type;
};

// The second text of the too-big error, or what was raised instead.
std::string TooBigText( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& error ) {
		if( error.Is( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) && error.Param( 0 ).IsEmpty() && error.Param( 2 ).IsEmpty() ) {
			return error.Param( 1 ).ToUtf8();
		}
		return error.ErrorId().Name();
	} catch( const Twk::CInternalError& ) {
		return "internal";
	}
	return "";
}

TEST( RotateImplTest, FixedPointSetUp )
{
	struct CCase {
		rational Angle;
		Twk::CSize Size;
		int32_t Cos;
		int32_t Sin;
		Twk::CSize Rotated;
	};
	const CCase cases[] = {
		{ Degrees( 45 ), { 100, 100 }, 23170, 23170, { 141, 141 } },
		{ Degrees( 30 ), { 200, 100 }, 28378, 16384, { 223, 186 } },
		{ Degrees( 90 ), { 200, 100 }, 0, 32768, { 100, 200 } },
		{ Degrees( 180 ), { 200, 100 }, -32768, 0, { 200, 100 } },
		{ Degrees( -90 ), { 200, 100 }, 0, -32768, { 100, 200 } },
		{ Degrees( 135 ), { 7, 5 }, -23170, 23170, { 8, 8 } },
		// Sines that round to 0 and to 1.
		{ Degrees( 1, 2000 ), { 50, 40 }, 32768, 0, { 50, 40 } },
		{ Degrees( 1, 500 ), { 50, 40 }, 32768, 1, { 50, 40 } },
		{ Degrees( 17 ), { 1, 1 }, 31336, 9580, { 1, 1 } },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( testing::Message() << test.Angle.Numerator() << "/" << test.Angle.Denominator() );
		const Image::CFixedCosSin cs = Image::FixedCosSin( test.Angle );
		EXPECT_EQ( cs.Cos, test.Cos );
		EXPECT_EQ( cs.Sin, test.Sin );
		EXPECT_EQ( Image::CalculateRotatedImageSize( test.Size, test.Angle ), test.Rotated );
		// The set-up centres the result on the source, as the model has it.
		const CPtr<IImage> source = RasterImage( cv::Mat( test.Size.cy, test.Size.cx, CV_8UC1, cv::Scalar( 9 ) ) );
		const CPtr<Image::CRotateImpl<CGrayColor>> rotator( new Image::CRotateImpl<CGrayColor>( source.Ptr(), test.Angle, false, false ) );
		const CSampling m = SamplingOf( test.Size.cx, test.Size.cy, test.Angle );
		EXPECT_EQ( rotator->GetX0(), m.X0 );
		EXPECT_EQ( rotator->GetY0(), m.Y0 );
		EXPECT_EQ( rotator->GetResultInfo()->GetWidth(), test.Rotated.cx );
		EXPECT_EQ( rotator->GetResultInfo()->GetHeight(), test.Rotated.cy );
	}
}

TEST( RotateImplTest, SidesAbove32512AreRefusedWithTheLimit )
{
	const CPtr<IImage> wide( new CInfoOnlyImage( 32513, 10, Image::ICT_Gray ) );
	const CPtr<IImage> large( new CInfoOnlyImage( 32000, 32000, Image::ICT_Color ) );
	const CPtr<IImage> largeBlackWhite( new CInfoOnlyImage( 32000, 32000, Image::ICT_BlackWhite ) );
	EXPECT_EQ( TooBigText( [&] { Image::CRotateImpl<CGrayColor>( wide.Ptr(), Degrees( 3 ), false, false ); } ), "32512 x 32512" );
	EXPECT_EQ( TooBigText( [&] { Image::CRotateImpl<CRGBColor>( large.Ptr(), Degrees( 30 ), false, false ); } ), "32512 x 32512" );
	// Through the transformer: the caller gets no image.
	EXPECT_EQ( TooBigText( [&] { Rotate( wide.Ptr(), Degrees( 3 ) ); } ), "32512 x 32512" );
	EXPECT_EQ( TooBigText( [&] { Rotate( large.Ptr(), Degrees( 30 ) ); } ), "32512 x 32512" );
	EXPECT_EQ( TooBigText( [&] { Rotate( largeBlackWhite.Ptr(), Degrees( 10 ) ); } ), "32512 x 32512" );
	// 32000 x 32000 turned by a sine that rounds to 1 still fits.
	EXPECT_EQ( Image::CalculateRotatedImageSize( { 32000, 32000 }, Degrees( 1, 500 ) ), Twk::CSize( 32001, 32001 ) );
}

TEST( RotateImplTest, OnePixelIsItselfOrTheFill )
{
	const uint8_t gray = 77;
	const CRGBColor rgb{ 1, 2, 3 };
	const CPtr<IImage> graySource = RasterImage( cv::Mat( 1, 1, CV_8UC1, cv::Scalar( gray ) ) );
	const CPtr<IImage> rgbSource = RasterImage( cv::Mat( 1, 1, CV_8UC3, cv::Scalar( 1, 2, 3 ) ) );
	const CBlankImageColor fill = Image::BlankImageColorFromRgb( 200, 150, 100 );
	for( const int angle : { 17, 45, 100, 200, 333 } ) {
		for( const bool borders : { false, true } ) {
			SCOPED_TRACE( testing::Message() << angle << ( borders ? " fill borders" : "" ) );
			const cv::Mat g = ImageMat( Image::RotateRasterByAngle( graySource.Ptr(), Degrees( angle ), false, borders, fill ).Ptr() );
			ASSERT_EQ( g.size(), cv::Size( 1, 1 ) );
			EXPECT_EQ( g.at<uint8_t>( 0, 0 ), borders ? fill.Gray : gray );
			const cv::Mat c = ImageMat( Image::RotateRasterByAngle( rgbSource.Ptr(), Degrees( angle ), false, borders, fill ).Ptr() );
			const cv::Vec3b pixel = c.at<cv::Vec3b>( 0, 0 );
			const CRGBColor expected = borders ? fill.Rgb : rgb;
			EXPECT_EQ( ( CRGBColor{ pixel[0], pixel[1], pixel[2] } ), expected );
		}
	}
}

// Seeded images, sizes and angles, every flag setting: the rotators equal
// the model pixel for pixel, through the transformer and directly.
TEST( RotateImplTest, EqualsTheModelOfTheSampling )
{
	std::mt19937 random( 31 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	std::vector<rational> angles = { Degrees( 90 ), Degrees( 180 ), Degrees( -90 ), Degrees( 1, 2000 ), Degrees( 1, 500 ), Degrees( -1, 500 ),
		Degrees( 45 ), Degrees( 135 ), Degrees( 225 ), Degrees( 315 ), Degrees( 3 ), Degrees( -3 ) };
	for( int i = 0; i < 24; i++ ) {
		angles.push_back( Degrees( uniform( -720000, 720000 ), uniform( 1, 1000 ) ) );
	}
	unsigned seed = 1;
	for( const rational& angle : angles ) {
		const int width = uniform( 1, 70 );
		const int height = uniform( 1, 70 );
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			// Few levels, so that neighbours equal to the fill occur.
			cv::Mat pixels = RandomRaster( width, height, type, seed++ );
			pixels = pixels / 64 * 64;
			const CBlankImageColor fill = Image::BlankImageColorFromRgb( 64, 128, 192 );
			const uint8_t* fillBytes = type == CV_8UC1 ? &fill.Gray : &fill.Rgb.Blue;
			const CPtr<IImage> source = RasterImage( pixels );
			for( int flags = 0; flags < 4; flags++ ) {
				const bool preserve = ( flags & 1 ) != 0;
				const bool borders = ( flags & 2 ) != 0;
				SCOPED_TRACE( testing::Message() << angle.Numerator() << "/" << angle.Denominator() << " on " << width << " x " << height
														  << ( type == CV_8UC1 ? " gray" : " RGB" ) << " preserve " << preserve << " borders " << borders );
				const cv::Mat expected = ModelRotation( pixels, angle, preserve, borders, fillBytes );
				const cv::Mat direct = ImageMat( Image::RotateRasterByAngle( source.Ptr(), angle, preserve, borders, fill ).Ptr() );
				ASSERT_TRUE( SameMat( direct, expected ) );
				const Image::CNormalizedAngle normalized = Image::NormalizeAngle( angle );
				if( !normalized.Is( 0 ) && !normalized.Is( 90 ) && !normalized.Is( 180 ) && !normalized.Is( 270 ) ) {
					const auto params = RotationParams( angle, fill, preserve, borders );
					ASSERT_TRUE( SameMat( ImageMat( Rotate( source.Ptr(), params.Ptr() ).Ptr() ), expected ) );
				}
			}
		}
	}
}

// The wide pages of the test below at the active vector level.
void WidePagesAtTheLevel()
{
	unsigned seed = 500;
	for( const rational& angle : { Degrees( 3 ), Degrees( -31, 10 ), Degrees( 30 ), Degrees( 100 ), Degrees( 1371, 10 ), Degrees( 200 ), Degrees( -75 ) } ) {
		for( const cv::Size size : { cv::Size( 203, 151 ), cv::Size( 4, 90 ), cv::Size( 3, 60 ) } ) {
			for( const int type : { CV_8UC1, CV_8UC3 } ) {
				cv::Mat pixels = RandomRaster( size.width, size.height, type, seed++ );
				pixels = pixels / 64 * 64;
				const CBlankImageColor fill = Image::BlankImageColorFromRgb( 64, 128, 192 );
				const uint8_t* fillBytes = type == CV_8UC1 ? &fill.Gray : &fill.Rgb.Blue;
				const CPtr<IImage> source = RasterImage( pixels );
				for( int flags = 0; flags < 4; flags++ ) {
					const bool preserve = ( flags & 1 ) != 0;
					const bool borders = ( flags & 2 ) != 0;
					SCOPED_TRACE( testing::Message() << angle.Numerator() << "/" << angle.Denominator() << " on " << size.width << " x "
													 << size.height << ( type == CV_8UC1 ? " gray" : " RGB" ) << " flags " << flags );
					const cv::Mat expected = ModelRotation( pixels, angle, preserve, borders, fillBytes );
					ASSERT_TRUE( SameMat( ImageMat( Image::RotateRasterByAngle( source.Ptr(), angle, preserve, borders, fill ).Ptr() ), expected ) );
				}
			}
		}
	}
}

// Pages wide enough for the vector kernels (eight and four samples at a
// time), whose reads of neighbour words stop three bytes (gray) or one byte
// (colour) short of each row's end, at each vector level the processor has
// and without: every angle class, both flags, few levels so that
// fill-valued neighbours occur; a source of one column more than the
// kernels' margin.
TEST( RotateImplTest, WidePagesEqualTheModel )
{
	const Image::TRotationLevel previous = Image::SetRotationLevel( Image::RL_Avx2 );
	for( const Image::TRotationLevel level : { Image::RL_Avx2, Image::RL_Sse41, Image::RL_Scalar } ) {
		Image::SetRotationLevel( level );
		SCOPED_TRACE( testing::Message() << "level " << static_cast<int>( level ) );
		WidePagesAtTheLevel();
	}
	Image::SetRotationLevel( previous );
}

// Beside OpenCV's bilinear warp with the same centre mapping, on smooth
// seeded pages: fixed point with 15 and with 5 fraction bits differ little.
TEST( RotateImplTest, CloseToWarpAffine )
{
	unsigned seed = 5;
	for( const rational& angle : { Degrees( 3 ), Degrees( 45 ), Degrees( -30 ), Degrees( 275, 2 ), Degrees( 200 ) } ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			SCOPED_TRACE( testing::Message() << angle.ToDouble() << ( type == CV_8UC1 ? " gray" : " RGB" ) );
			cv::Mat pixels = RandomRaster( 301, 217, type, seed++ );
			cv::GaussianBlur( pixels, pixels, cv::Size(), 2.0 );
			cv::normalize( pixels, pixels, 0, 255, cv::NORM_MINMAX );
			const CPtr<IImage> result = Rotate( RasterImage( pixels ).Ptr(), angle );
			const cv::Mat ours = ImageMat( result.Ptr() );
			const CSampling m = SamplingOf( pixels.cols, pixels.rows, angle );
			const cv::Mat map = ( cv::Mat_<double>( 2, 3 ) << m.C / 32768.0, m.S / 32768.0, m.X0 / 32768.0, -m.S / 32768.0, m.C / 32768.0,
				m.Y0 / 32768.0 );
			cv::Mat theirs;
			// The white fill: gray 0, colour 255.
			const double white = type == CV_8UC1 ? 0 : 255;
			cv::warpAffine( pixels, theirs, map, ours.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
				cv::Scalar::all( white ) );
			cv::Mat difference;
			cv::absdiff( ours, theirs, difference );
			EXPECT_LE( cv::norm( difference, cv::NORM_INF ), 4 );
			EXPECT_LT( cv::mean( difference.reshape( 1 ) )[0], 0.5 );
		}
	}
}

// A source whose corners are already the fill (an earlier rotation) keeps
// them exactly with fill areas preserved; without, they blend.
TEST( RotateImplTest, PreservedFillAreasStayExact )
{
	const CBlankImageColor fill = Image::BlankImageColorFromGray( 0 );
	const CPtr<IImage> page = RasterImage( cv::Mat( 120, 90, CV_8UC1, cv::Scalar( 100 ) ) );
	const CPtr<IImage> once = Image::RotateRasterByAngle( page.Ptr(), Degrees( 10 ), false, true, fill );
	const auto levels = []( const cv::Mat& mat ) {
		std::set<int> values;
		for( int y = 0; y < mat.rows; y++ ) {
			for( int x = 0; x < mat.cols; x++ ) {
				values.insert( mat.at<uint8_t>( y, x ) );
			}
		}
		return values;
	};
	const cv::Mat preserved = ImageMat( Image::RotateRasterByAngle( once.Ptr(), Degrees( -7 ), true, true, fill ).Ptr() );
	EXPECT_EQ( levels( preserved ), ( std::set<int>{ 0, 100 } ) );
	const cv::Mat blended = ImageMat( Image::RotateRasterByAngle( once.Ptr(), Degrees( -7 ), false, true, fill ).Ptr() );
	EXPECT_GT( levels( blended ).size(), 2u );
	// The preserved fill area is the source's, each sample taking its nearest
	// source pixel, widened by at most a pixel.
	const cv::Mat source = ImageMat( once.Ptr() );
	const CSampling m = SamplingOf( source.cols, source.rows, Degrees( -7 ) );
	cv::Mat nearestFill( preserved.size(), CV_8UC1 );
	for( int y = 0; y < preserved.rows; y++ ) {
		for( int x = 0; x < preserved.cols; x++ ) {
			const int64_t xs = ( m.X0 + m.C * x + m.S * y + 16384 ) >> 15;
			const int64_t ys = ( m.Y0 - m.S * x + m.C * y + 16384 ) >> 15;
			const bool inside = xs >= 0 && xs < source.cols && ys >= 0 && ys < source.rows;
			nearestFill.at<uint8_t>( y, x ) = !inside || source.at<uint8_t>( static_cast<int>( ys ), static_cast<int>( xs ) ) == 0 ? 255 : 0;
		}
	}
	const cv::Mat preservedFill = preserved == 0;
	EXPECT_EQ( cv::countNonZero( nearestFill & ~preservedFill ), 0 );
	cv::Mat widened;
	cv::dilate( nearestFill, widened, cv::Mat::ones( 3, 3, CV_8UC1 ) );
	EXPECT_EQ( cv::countNonZero( preservedFill & ~widened ), 0 );
	EXPECT_GT( cv::countNonZero( preservedFill & ~nearestFill ), 0 );
}

// Fetch writes the band of the row asked for and gives every row back; rows
// outside the result are the internal error.
TEST( RotateImplTest, FetchWritesTheBandOfTheRow )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 2000, 600, CV_8UC1, 3 ) );
	const CPtr<Image::CRotateImpl<CGrayColor>> rotator( new Image::CRotateImpl<CGrayColor>( source.Ptr(), Degrees( 10 ), false, false ) );
	const int width = rotator->GetResultInfo()->GetWidth();
	const int height = rotator->GetResultInfo()->GetHeight();
	ASSERT_EQ( rotator->GetBandHeight(), 260000 / width );
	const int band = rotator->GetBandHeight();
	CRecordingWriter<CGrayColor> writer( width );
	rotator->Fetch( band + 3, &writer );
	EXPECT_TRUE( writer.Open.empty() );
	ASSERT_EQ( writer.Rows.size(), static_cast<size_t>( band ) );
	EXPECT_EQ( writer.Rows.begin()->first, band );
	EXPECT_EQ( writer.Rows.rbegin()->first, 2 * band - 1 );
	// The last band is cut at the height.
	CRecordingWriter<CGrayColor> last( width );
	rotator->Fetch( height - 1, &last );
	EXPECT_EQ( last.Rows.size(), static_cast<size_t>( height - ( height - 1 ) / band * band ) );
	EXPECT_INTERNAL_ERROR( rotator->Fetch( height, &writer ) );
	EXPECT_INTERNAL_ERROR( rotator->Fetch( -1, &writer ) );

	const CPtr<IImage> rgb = RasterImage( RandomRaster( 1, 3, CV_8UC3, 3 ) );
	EXPECT_EQ( Image::CRotateImpl<CRGBColor>( rgb.Ptr(), Degrees( 5 ), false, false ).GetBandHeight(), 86666 );
}

// Past 90 degrees on a page near the size limit the set-up sums pass 32
// bits; the first, middle and last rows still follow the model.
TEST( RotateImplTest, HugeSourcesPast90Degrees )
{
	constexpr int Side = 22990;
	const CPtr<CComputedGrayLines> lines( new CComputedGrayLines( Side ) );
	const CPtr<IImage> source = Image::GetImagesCreator()->CreateProxyGrayImage( Side, Side, 300, lines.Ptr() );
	const uint8_t fill = 0;
	for( const int angle : { 135, 225 } ) {
		SCOPED_TRACE( angle );
		const CPtr<IImage> result = Rotate( source.Ptr(), Degrees( angle ) );
		const Twk::CSize size = SizeOf( result.Ptr() );
		const CSampling m = SamplingOf( Side, Side, Degrees( angle ) );
		ASSERT_EQ( size, Twk::CSize( m.ResultWidth, m.ResultHeight ) );
		EXPECT_EQ( size, Twk::CSize( 32512, 32512 ) );
		const auto reader = Image::GetTypedImageReader<CGrayColor>( result.Ptr() );
		const auto pixel = [&lines]( int x, int y, int ) { return int64_t{ lines->Pixel( x, y ) }; };
		for( const int y : { 0, size.cy / 2, size.cy - 1 } ) {
			const CGrayColor* row = reader->GetLine( y );
			int mismatches = 0;
			for( int x = 0; x < size.cx; x++ ) {
				uint8_t expected = 0;
				ModelPixel( pixel, 1, m, x, y, false, false, &fill, &expected );
				mismatches += row[x] != expected ? 1 : 0;
			}
			reader->ReleaseLine( y );
			EXPECT_EQ( mismatches, 0 ) << "row " << y;
		}
	}
}

} // namespace
