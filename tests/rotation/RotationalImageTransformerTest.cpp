// The rotation transformer and its parameters: defaults and record, angle
// reduction and the small-angle test in 64 bits, the road each angle and kind
// takes, result sizes and the converter each step appends, exact turns beside
// cv::rotate, a dot's landing under the converter, and a failing source.
#include "tests/rotation/RotationFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/LazyResult.h"
#include "image/transform/RleSmallAnglesRotator.h"
#include "image/transform/RotateImpl.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace RotationTests;
using TestSupport::CBytes;

// Checks image rotation by setting each result beside an answer reached another way: literal
// numbers, the lower-level functions called directly, or OpenCV. Pixels drawn or generated in a
// cv::Mat become an image, Rotate turns it, and ImageMat reads the lines back for comparison. That
// read matters, since an error in the source may surface only there and not in Rotate. Gray levels
// count darkness, so 0 is white and 255 is black, while colour pixels keep the usual scale of
// light. Each test builds its own sources, parameters and converter chains, so the tests can run
// in any order.
TEST( RotationParamsTest, DefaultsAndSettings )
{
	const auto params = Twk::CreateObject<Image::IImageRotationParams>( u"Image.RotationParams" );
	EXPECT_EQ( params->GetAngle(), Degrees( 0 ) );
	const CBlankImageColor fill = params->GetFillParams();
	EXPECT_EQ( fill, Image::WhiteBlankImageColor );
	// White is 0 on the gray scale but 1 as a black-white value: the two run in opposite
	// directions.
	EXPECT_EQ( fill.Gray, 0 );
	EXPECT_EQ( fill.BlackWhite, 1u );
	EXPECT_EQ( fill.Rgb, CRGBColor( 255, 255, 255 ) );
	EXPECT_EQ( fill, Image::BlankImageColorFromColorRef( 0xFFFFFF ) );
	EXPECT_FALSE( params->GetPreserveFillAreas() );
	EXPECT_FALSE( params->GetFillBorders() );
	EXPECT_FALSE( params->GetRotateBWThroughGray() );

	// The members contradict each other on purpose. Getting them back equal shows that the setter
	// keeps the fill as given, whereas loading a record rebuilds it from the packed colour.
	const CBlankImageColor odd{ { 1, 2, 3 }, 4, 5, 6 };
	params->SetAngle( Degrees( -7, 3 ) );
	params->SetFillParams( odd );
	params->SetPreserveFillAreas( true );
	params->SetFillBorders( true );
	params->SetRotateBWThroughGray( true );
	EXPECT_EQ( params->GetAngle(), Degrees( -7, 3 ) );
	EXPECT_EQ( params->GetFillParams(), odd );
	EXPECT_TRUE( params->GetPreserveFillAreas() && params->GetFillBorders() && params->GetRotateBWThroughGray() );
}

// Version 0, the angle, the packed colour word and three flag bytes; loading
// rebuilds the fill from the word, and damaged records change nothing.
TEST( RotationParamsTest, Record )
{
	// Red is the third colour component and the low byte of the packed word, so those two members
	// agree. The gray level 0 and the black-white value 1 both belong to white and must not
	// survive the record.
	const auto params = RotationParams( Degrees( -7, 3 ), CBlankImageColor{ { 0, 0, 255 }, 0, 1, 0x0000FF }, true, false, true );
	const CBytes bytes = TestSupport::StoreRecord( *params );
	// Byte 0 is the version, 1 to 4 the numerator -7 and 5 to 8 the denominator 3, both with the
	// low byte first, 9 to 12 the colour word, and 13 to 15 the flags. The damaged records below
	// rely on these offsets.
	const CBytes expected = { 0, 0xF9, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0xFF, 0, 0, 0, 1, 0, 1 };
	EXPECT_EQ( bytes, expected );

	// A red fill stored with an inconsistent gray level comes back consistent.
	const auto loaded = Twk::CreateObject<Image::IImageRotationParams>( u"Image.RotationParams" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	EXPECT_EQ( loaded->GetAngle(), Degrees( -7, 3 ) );
	const CBlankImageColor fill = loaded->GetFillParams();
	EXPECT_EQ( fill.Rgb, CRGBColor( 0, 0, 255 ) );
	EXPECT_EQ( fill.ColorRef, 0xFFu );
	// The red weight gives ( 9798 * 255 + 16384 ) >> 15 = 76, so the darkness is 179, not the 0
	// that was stored.
	EXPECT_EQ( fill.Gray, 255 - ( ( 9798 * 255 + 16384 ) >> 15 ) );
	EXPECT_EQ( fill.BlackWhite, 0u );
	EXPECT_TRUE( loaded->GetPreserveFillAreas() );
	EXPECT_FALSE( loaded->GetFillBorders() );
	EXPECT_TRUE( loaded->GetRotateBWThroughGray() );

	struct CCase {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	};
	// Copies the good record and changes one byte, so each refusal can come only from that byte.
	const auto with = [&bytes]( size_t index, uint8_t value ) {
		CBytes changed = bytes;
		changed[index] = value;
		return changed;
	};
	const CCase damaged[] = {
		{ "flag byte 2", with( 13, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "last flag byte 255", with( 15, 255 ), Twk::ERR_BAD_ARCHIVE },
		{ "zero denominator", with( 5, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "newer version", with( 0, 1 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "truncated", TestSupport::Truncated( bytes, 14 ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const CCase& test : damaged ) {
		// The target's angle and first flag differ from those in the record. A loader that
		// assigned members while reading would already have changed them when it met the bad last
		// flag byte, and the checks below would fail.
		const auto target = RotationParams( Degrees( 5 ) );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, test.Bytes ), test.Error ) << test.Name;
		EXPECT_EQ( target->GetAngle(), Degrees( 5 ) ) << test.Name;
		EXPECT_EQ( target->GetFillParams(), Image::WhiteBlankImageColor ) << test.Name;
		EXPECT_FALSE( target->GetPreserveFillAreas() ) << test.Name;
	}
}

// Reduction to [0, 360) and the small-angle test, in 64 bits: numerators of
// -2^31 and denominators near 2^31 included.
TEST( RotationalImageTransformerTest, AngleArithmetic )
{
	struct CNormalizeCase {
		rational Angle;
		int64_t Numerator;
		int64_t Denominator;
	};
	// Expected fractions keep the denominator they came with: -1/3 gains 360 * 3 thirds and
	// becomes 1079/3. For INT32_MIN the remainder by 360 is -128, and one more turn gives 232.
	// With a denominator near 2^31 a full turn is about 7.7 * 10^11, far beyond 32 bits.
	const CNormalizeCase reductions[] = {
		{ Degrees( 0 ), 0, 1 },
		{ Degrees( 360 ), 0, 1 },
		{ Degrees( -360 ), 0, 1 },
		{ Degrees( 450 ), 90, 1 },
		{ Degrees( -90 ), 270, 1 },
		{ Degrees( 900 ), 180, 1 },
		{ Degrees( -1, 3 ), 1079, 3 },
		{ Degrees( INT32_MIN ), 232, 1 },
		{ Degrees( INT32_MAX ), 127, 1 },
		{ Degrees( -1, INT32_MAX ), 360 * int64_t{ INT32_MAX } - 1, INT32_MAX },
		{ Degrees( INT32_MIN + 1, INT32_MAX - 1 ), int64_t{ INT32_MIN + 1 } + 360 * int64_t{ INT32_MAX - 1 }, INT32_MAX - 1 },
	};
	for( const CNormalizeCase& test : reductions ) {
		const Image::CNormalizedAngle reduced = Image::NormalizeAngle( test.Angle );
		EXPECT_EQ( reduced.Numerator, test.Numerator ) << test.Angle.Numerator() << "/" << test.Angle.Denominator();
		EXPECT_EQ( reduced.Denominator, test.Denominator );
	}
	struct CSmallCase {
		rational Angle;
		bool Small;
	};
	// Whole turns are dropped but the sign is kept, and the limit of 20 degrees is included: 380
	// leaves 20 and is small, while 350 stays 350 and is not, though it is the same turn as -10.
	// The last two rows straddle the limit: 20 * 107374183 = 2147483660 lies just above INT32_MAX,
	// 20 * 107374182 = 2147483640 just below it.
	const CSmallCase smalls[] = {
		{ Degrees( -10 ), true },
		{ Degrees( 10 ), true },
		{ Degrees( 20 ), true },
		{ Degrees( -20 ), true },
		{ Degrees( 20001, 1000 ), false },
		{ Degrees( 350 ), false },
		{ Degrees( -350 ), false },
		{ Degrees( 380 ), true },
		{ Degrees( 0 ), true },
		{ Degrees( INT32_MIN ), false },
		{ Degrees( 2147483530 ), true },
		{ Degrees( -2147483530 ), true },
		{ Degrees( INT32_MAX, 107374183 ), true },
		{ Degrees( INT32_MAX, 107374182 ), false },
	};
	for( const CSmallCase& test : smalls ) {
		EXPECT_EQ( Image::IsSmallAngle( test.Angle ), test.Small ) << test.Angle.Numerator() << "/" << test.Angle.Denominator();
	}
}

TEST( RotationalImageTransformerTest, ResultSizesAndIdentity )
{
	const Twk::CSize size( 200, 100 );
	struct CCase {
		rational Angle;
		Twk::CSize Size;
	};
	// At 30 degrees the width is 200 * 0.866 + 100 * 0.5 = 223.2 and the height 200 * 0.5 + 100 *
	// 0.866 = 186.6, expected as 223 and 186: the fraction is dropped, not rounded. The 45 degree
	// row takes its size from the library, so it checks only that the different ways to the size
	// agree.
	const CCase cases[] = {
		{ Degrees( 0 ), size },
		{ Degrees( 360 ), size },
		{ Degrees( -360 ), size },
		{ Degrees( 180 ), size },
		{ Degrees( -180 ), size },
		{ Degrees( 90 ), { 100, 200 } },
		{ Degrees( 450 ), { 100, 200 } },
		{ Degrees( -90 ), { 100, 200 } },
		{ Degrees( 270 ), { 100, 200 } },
		{ Degrees( 30 ), { 223, 186 } },
		{ Degrees( 45 ), Image::CalculateRotatedImageSize( size, Degrees( 45 ) ) },
	};
	const CPtr<IImage> gray = RasterImage( RandomRaster( size.cx, size.cy, CV_8UC1, 1 ) );
	const CPtr<IImage> blackWhite = BlackWhiteImage( RandomMask( size.cx, size.cy, 1 ) );
	for( const CCase& test : cases ) {
		SCOPED_TRACE( testing::Message() << test.Angle.Numerator() << "/" << test.Angle.Denominator() );
		const auto params = RotationParams( test.Angle );
		Twk::CSize computed;
		EXPECT_TRUE( RotationTransformer()->GetResultSize( size, params.Ptr(), computed ) );
		EXPECT_EQ( computed, test.Size );
		for( IImage* source : { gray.Ptr(), blackWhite.Ptr() } ) {
			const CPtr<IImage> result = Rotate( source, params.Ptr() );
			EXPECT_EQ( SizeOf( result.Ptr() ), test.Size );
			// A turn that reduces to 0 must hand back the source object itself. Equal size is not
			// enough for that: 180 degrees keeps 200 x 100 and still has to give another image.
			EXPECT_EQ( result.Ptr() == source, Image::NormalizeAngle( test.Angle ).Is( 0 ) );
		}
	}
}

// Each call has one bad argument and is otherwise valid, so the error can be put down to that
// argument.
TEST( RotationalImageTransformerTest, RefusesMissingOrForeignArguments )
{
	const CPtr<IImage> gray = RasterImage( RandomRaster( 20, 10, CV_8UC1, 1 ) );
	const auto params = RotationParams( Degrees( 30 ) );
	// A genuine parameters object of another transformer: it passes a null check and can be
	// refused only by its type.
	const auto foreign = Twk::CreateObject<Image::IMirrorParams>( u"Image.MirrorParams" );
	const auto transformer = RotationTransformer();
	Twk::CSize size;
	EXPECT_INTERNAL_ERROR( transformer->Transform( nullptr, params.Ptr(), nullptr ) );
	// The casts give both list elements one pointer type, which the braced list needs.
	for( Twk::IObject* bad : { static_cast<Twk::IObject*>( nullptr ), static_cast<Twk::IObject*>( foreign.Ptr() ) } ) {
		EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), bad, nullptr ) );
		EXPECT_INTERNAL_ERROR( transformer->GetResultSize( Twk::CSize( 20, 10 ), bad, size ) );
		EXPECT_INTERNAL_ERROR( transformer->CreateCoordinatesConverter( Twk::CSize( 20, 10 ), bad ) );
	}
}

// Black-white images: small angles go to the run rotator unless the
// parameters ask for gray; other angles go through gray at level 127.
TEST( RotationalImageTransformerTest, RoadsOfBlackWhiteImages )
{
	const CPtr<IImage> source = BlackWhiteImage( RandomMask( 160, 120, 21 ) );
	// The expected result of the run road, built by calling the rotator directly with only the
	// image and the angle.
	const auto byRuns = [&]( const rational& angle ) {
		const CPtr<Image::CRLESmallAnglesRotator> rotator( new Image::CRLESmallAnglesRotator( source.Ptr(), angle ) );
		return ImageMat( Image::CreateCachedResult<Image::CRleStroke>( rotator->GetResultInfo(), rotator.Ptr() ).Ptr() );
	};
	// The expected result of the gray road, made of its three steps: convert to gray, rotate with
	// a white fill, cut at level 127.
	const auto throughGray = [&]( const rational& angle ) {
		const CPtr<IImage> gray = Image::ConvertColorityToGray( source.Ptr(), nullptr );
		const CPtr<IImage> rotated = Image::RotateRasterByAngle( gray.Ptr(), angle, false, false, Image::WhiteBlankImageColor );
		return ImageMat( Image::ConvertToBlackWhite( rotated.Ptr(), 127 ).Ptr() );
	};
	struct CCase {
		rational Angle;
		bool Gray;
		bool ThroughGrayFlag;
	};
	// The pairs matter: 20 and 20001/1000 lie on either side of the limit, -10 and 350 are the
	// same turn on different roads, and 10 changes its road when the flag is set.
	const CCase cases[] = {
		{ Degrees( -10 ), false, false },
		{ Degrees( 10 ), false, false },
		{ Degrees( 20 ), false, false },
		{ Degrees( 380 ), false, false },
		{ Degrees( 350 ), true, false },
		{ Degrees( 20001, 1000 ), true, false },
		{ Degrees( 45 ), true, false },
		{ Degrees( 10 ), true, true },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( testing::Message() << test.Angle.ToDouble() << ( test.ThroughGrayFlag ? " through gray" : "" ) );
		// Preserving fill areas and filling borders are both switched on here, while the expected
		// images are made without them. Equality therefore also shows that these two settings
		// leave black-white results alone.
		const auto params = RotationParams( test.Angle, Image::WhiteBlankImageColor, true, true, test.ThroughGrayFlag );
		const cv::Mat result = ImageMat( Rotate( source.Ptr(), params.Ptr() ).Ptr() );
		const cv::Mat gray = throughGray( test.Angle );
		// Checked in both directions: on the run road the result must differ from the gray one.
		// Without that, two roads giving equal pixels would let a wrong choice pass unnoticed.
		EXPECT_EQ( SameMat( result, gray ), test.Gray );
		// The run rotator is consulted for small angles only. In the last case the angle is small
		// but the flag asks for gray, so the result must differ from the rotator's.
		if( Image::IsSmallAngle( test.Angle ) ) {
			EXPECT_EQ( SameMat( result, byRuns( test.Angle ) ), !test.Gray );
		}
	}
}

// A chain handed to Transform receives one converter made from the source
// size, whatever the angle; the helper applies the transformer by name.
TEST( RotationalImageTransformerTest, OneConverterPerStep )
{
	const CPtr<IImage> sources[] = { RasterImage( RandomRaster( 90, 70, CV_8UC1, 2 ) ), RasterImage( RandomRaster( 90, 70, CV_8UC3, 2 ) ),
		BlackWhiteImage( RandomMask( 90, 70, 2 ) ) };
	for( const CPtr<IImage>& source : sources ) {
		// The angles cover the unchanged image, the exact turns, a general angle, a small one, and
		// 350, which is not small. At 0 the source comes back as it is, yet the chain must still
		// gain its converter.
		for( const int angle : { 0, 90, 180, 270, 45, -10, 350 } ) {
			SCOPED_TRACE( testing::Message() << angle << " kind " << source->GetColorType() );
			const auto chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 90, 70 ) );
			const CPtr<IImage> result = Rotate( source.Ptr(), RotationParams( Degrees( angle ) ).Ptr(), chain.Ptr() );
			// Stops the test here if the count is wrong, because the next line reads element 0.
			ASSERT_EQ( chain->GetCount(), 1 );
			EXPECT_EQ( chain->GetAt( 0 )->GetSourceSize(), Twk::CSize( 90, 70 ) );
			EXPECT_EQ( chain->GetResultSize(), SizeOf( result.Ptr() ) );
			// A fresh chain, since the first already holds a converter and would end up with two.
			const auto helperChain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 90, 70 ) );
			const CPtr<IImage> helper = Image::Rotation( source.Ptr(), Degrees( angle ), Image::WhiteBlankImageColor, helperChain.Ptr() );
			EXPECT_TRUE( SameMat( ImageMat( helper.Ptr() ), ImageMat( result.Ptr() ) ) );
			EXPECT_EQ( helperChain->GetCount(), 1 );
		}
	}
}

// Quarter and half turns of every kind equal cv::rotate.
TEST( RotationalImageTransformerTest, ExactTurnsEqualOpenCV )
{
	struct CTurn {
		int Angle;
		int Code;
	};
	// Positive angles turn clockwise. Several angles name the same turn, such as 90 and 450 or -90
	// and 270, so reduction is tested along with the pixels.
	const CTurn turns[] = { { 90, cv::ROTATE_90_CLOCKWISE }, { 450, cv::ROTATE_90_CLOCKWISE }, { -90, cv::ROTATE_90_COUNTERCLOCKWISE },
		{ 270, cv::ROTATE_90_COUNTERCLOCKWISE }, { 180, cv::ROTATE_180 }, { -180, cv::ROTATE_180 }, { 540, cv::ROTATE_180 } };
	// Single pixels, columns and rows are the edge cases. A width of 301 gives rows of 301 or 903
	// bytes, neither a multiple of four, so a mix-up between row length and row stride would show;
	// 640 has no such remainder.
	const cv::Size sizes[] = { { 1, 1 }, { 1, 17 }, { 23, 1 }, { 301, 199 }, { 640, 480 } };
	unsigned seed = 40;
	for( const cv::Size& size : sizes ) {
		const cv::Mat pixels[] = { RandomRaster( size.width, size.height, CV_8UC1, seed ), RandomRaster( size.width, size.height, CV_8UC3, seed ),
			RandomMask( size.width, size.height, seed ) };
		seed++;
		const CPtr<IImage> sources[] = { RasterImage( pixels[0] ), RasterImage( pixels[1] ), BlackWhiteImage( pixels[2] ) };
		for( int kind = 0; kind < 3; kind++ ) {
			for( const CTurn& turn : turns ) {
				SCOPED_TRACE( testing::Message() << size.width << " x " << size.height << " kind " << kind << " at " << turn.Angle );
				cv::Mat expected;
				cv::rotate( pixels[kind], expected, turn.Code );
				EXPECT_TRUE( SameMat( ImageMat( Rotate( sources[kind].Ptr(), Degrees( turn.Angle ) ).Ptr() ), expected ) );
			}
		}
	}
}

// A dark dot lands within a pixel of where the step's converter sends its
// centre, for every kind and road.
TEST( RotationalImageTransformerTest, DotLandsWhereTheConverterSays )
{
	const cv::Size size( 301, 211 );
	const cv::Rect dot( 68, 47, 5, 5 );
	// Positions are measured from pixel corners: the dot covers columns 68 to 72, that is 68.0 to
	// 73.0, with its middle at 70.5. The weighted sums below add 0.5 to each index for the same
	// reason.
	const Drennix::Geometry::CFPoint centre( dot.x + 2.5, dot.y + 2.5 );
	// The same matrix serves as gray darkness and as a black-white mask, with the dot at 255 on a
	// 0 ground. The colour picture needs the opposite, a dark dot on white.
	cv::Mat mask = cv::Mat::zeros( size, CV_8UC1 );
	mask( dot ).setTo( 255 );
	cv::Mat rgb( size, CV_8UC3, cv::Scalar::all( 255 ) );
	rgb( dot ).setTo( cv::Scalar( 20, 40, 10 ) );
	const CPtr<IImage> sources[] = { RasterImage( mask ), RasterImage( rgb ), BlackWhiteImage( mask ) };
	for( const CPtr<IImage>& source : sources ) {
		// For the black-white source 3 and -3 take the run road and 45 the gray one; 90, 180 and
		// 270 are exact turns.
		for( const int angle : { 3, 45, 90, 180, 270, -3 } ) {
			SCOPED_TRACE( testing::Message() << angle << " kind " << source->GetColorType() );
			const auto chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( size.width, size.height ) );
			const cv::Mat result = ImageMat( Rotate( source.Ptr(), RotationParams( Degrees( angle ) ).Ptr(), chain.Ptr() ).Ptr() );
			// Darkness-weighted centre of the result's pixel centres.
			double total = 0;
			double sumX = 0;
			double sumY = 0;
			for( int y = 0; y < result.rows; y++ ) {
				for( int x = 0; x < result.cols; x++ ) {
					double weight = 0;
					if( result.channels() == 1 ) {
						// Gray is darkness already, while colour has to be inverted. Either way
						// the white fill in the uncovered corners weighs nothing and cannot pull
						// the centre aside.
						weight = result.at<uint8_t>( y, x );
					} else {
						const cv::Vec3b pixel = result.at<cv::Vec3b>( y, x );
						weight = 255 - ( pixel[0] + pixel[1] + pixel[2] ) / 3.0;
					}
					total += weight;
					sumX += weight * ( x + 0.5 );
					sumY += weight * ( y + 0.5 );
				}
			}
			// A lost dot would leave a total of 0 and make the division below meaningless.
			ASSERT_GT( total, 0 );
			const Drennix::Geometry::CFPoint expected = chain->ForwardPosition( centre );
			EXPECT_LE( std::hypot( sumX / total - expected.x, sumY / total - expected.y ), 1.0 );
		}
	}
}

// A source whose lines fail while a switch is on.
template<class T>
class CFailingFetcher : public Image::CLineTraits<T>::TFetcher {
public:
	// Copying a cv::Mat shares its pixels by reference count, so the fetcher keeps them alive but
	// would see later changes to them.
	explicit CFailingFetcher( const cv::Mat& pixels ) : pixels( pixels ) {}
	bool Failing = true;

	void Fetch( int y, typename Image::CLineTraits<T>::TWriter* writer ) override
	{
		// Raised before a line buffer is taken, so a failed fetch leaves no line waiting for
		// release.
		if( Failing ) {
			Twk::GenerateCheck( Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, u"failing source" );
		}
		T* out = writer->GetLineBuffer( y );
		// Runs cannot be copied from pixels directly: the row becomes an image one line high, and
		// its strokes are copied up to the terminator, which is then written as well.
		if constexpr( std::is_same_v<T, Image::CRleStroke> ) {
			const CPtr<IImage> row = BlackWhiteImage( pixels.row( y ) );
			const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( row.Ptr() );
			const Image::CRleStroke* line = reader->GetLine( 0 );
			while( !Image::IsTerminator( *line ) ) {
				*out++ = *line++;
			}
			*out++ = Image::RleTerminator;
			reader->ReleaseLine( 0 );
			// A line of runs varies in length, so its end, one past the terminator, must be
			// reported. Pixel lines have a fixed length and skip this call.
			writer->CommitLine( y, out );
		} else {
			std::memcpy( static_cast<void*>( out ), pixels.ptr( y ), pixels.elemSize() * static_cast<size_t>( pixels.cols ) );
		}
		writer->ReleaseLine( y );
	}

private:
	// Must hold one element for each pixel of type T, or, for runs, a mask that BlackWhiteImage
	// accepts.
	cv::Mat pixels;
};

// Rotates while the source is failing, reads, then switches the failure off and reads the same
// result again.
TEST( RotationalImageTransformerTest, SourceErrorsReachTheReaderAndTheResultStaysReadable )
{
	const cv::Mat gray = RandomRaster( 120, 90, CV_8UC1, 6 );
	const cv::Mat mask = RandomMask( 120, 90, 6 );
	const auto creator = Image::GetImagesCreator();
	const CPtr<CFailingFetcher<CGrayColor>> grayLines( new CFailingFetcher<CGrayColor>( gray ) );
	const CPtr<CFailingFetcher<Image::CRleStroke>> maskLines( new CFailingFetcher<Image::CRleStroke>( mask ) );
	struct CCase {
		const char* Name;
		CPtr<IImage> Source;
		// Points at the fetcher's own switch, so the loop can flip it after the image is built.
		// The fetchers are held by grayLines and maskLines for the whole test.
		bool* Failing;
		cv::Mat Expected;
	};
	// The expected pixels come from plain images of the same data, which do not pass through the
	// failing fetchers.
	const CCase cases[] = {
		{ "gray", creator->CreateCachedGrayImage( 120, 90, 300, grayLines.Ptr() ), &grayLines->Failing,
			ImageMat( Rotate( RasterImage( gray ).Ptr(), Degrees( 7 ) ).Ptr() ) },
		{ "black-white", creator->CreateCachedRLEImage( 120, 90, 300, maskLines.Ptr() ), &maskLines->Failing,
			ImageMat( Rotate( BlackWhiteImage( mask ).Ptr(), Degrees( 7 ) ).Ptr() ) },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		*test.Failing = true;
		// Must succeed although the source is failing: the error belongs to the read on the next
		// line.
		const CPtr<IImage> result = Rotate( test.Source.Ptr(), Degrees( 7 ) );
		EXPECT_CHECK_ERROR( ImageMat( result.Ptr() ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
		*test.Failing = false;
		// Reads the same result object, not a new rotation, so a failed read must leave behind no
		// broken line that later reads would be given.
		EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), test.Expected ) );
	}
}

} // namespace
