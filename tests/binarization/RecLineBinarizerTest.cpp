// The recognition-line binarizer's set-up (reduction, work size, line and
// paint rectangles, bands, dump folders), its early outcomes and the result
// of a whole run on text lines.
#include "tests/binarization/RecLineFixtures.h"

#include "image/model/ImageInfo.h"
#include "image/module/Settings.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Settings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace {

using namespace RecLineTests;
using Image::CRecLineBinarizer;

// A text line of the 10-pt page with its shadow, as brightness.
cv::Mat TextLineBrightness( size_t line = 3 )
{
	const TextPages::CDegradedPage& page = TextPages::StandardDegradedPage( 2 );
	// The clone detaches the line from the shared standard page, so a test can't change that page
	// for the others. A line index past the last cut line throws from at().
	return BrightnessMat( page )( CutTextLines( page, 12 ).at( line ) ).clone();
}

// Takes width before height, the order of the image helpers, while cv::Mat wants rows first; hence
// the swap inside.
cv::Mat Uniform( int width, int height, int value )
{
	return cv::Mat( height, width, CV_8UC1, cv::Scalar( value ) );
}

TEST( RecLineBinarizerTest, BlackWhiteLineComesBackThreeTimesWithoutThresholds )
{
	const Twk::CPtr<Image::IImage> bw = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 120, 30, 5 ) );
	const Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( bw.Ptr(), LineParams().Ptr() );
	ASSERT_NE( result, nullptr );
	// Pointers are compared: the three variants are the source object itself, not copies of it.
	EXPECT_EQ( result->GetThinImage().Ptr(), bw.Ptr() );
	EXPECT_EQ( result->GetMediumImage().Ptr(), bw.Ptr() );
	EXPECT_EQ( result->GetBoldImage().Ptr(), bw.Ptr() );
	// Empty arrays set this outcome apart from the early outcomes of gray lines, whose arrays have
	// a value for each source column.
	EXPECT_TRUE( result->GetThinThresholds().empty() );
	EXPECT_TRUE( result->GetMediumThresholds().empty() );
	EXPECT_TRUE( result->GetBoldThresholds().empty() );
}

// Sizes are rounded after the reduction and judged then: 1000 x 2 at 1200 dpi becomes 250 x 1 (2 /
// 4 = 0.5, up to 1) and counts as tiny, while 1000 x 10 becomes 250 x 3 (2.5 up to 3) and does
// not. The tiny rows of the table have a work side of at most 2.
TEST( RecLineBinarizerTest, EarlyOutcomesFillEveryColumn )
{
	const struct {
		const char* Name;
		int Width;
		int Height;
		int Resolution;
		bool Uniform;
		int Factor;
		Twk::CSize WorkSize;
		// Expected value in each threshold array. 0 marks a row that checks the set-up alone,
		// because that line is neither tiny nor uniform and has no early outcome to compare with.
		uint8_t Value;
		bool Tiny;
	} cases[] = {
		{ "200 x 2 at 300 dpi", 200, 2, 300, false, 1, { 200, 2 }, 128, true },
		{ "1000 x 2 at 1200 dpi", 1000, 2, 1200, false, 4, { 250, 1 }, 128, true },
		{ "1000 x 10 at 1200 dpi", 1000, 10, 1200, false, 4, { 250, 3 }, 0, false },
		{ "2 x 50 at 300 dpi", 2, 50, 300, false, 1, { 2, 50 }, 128, true },
		{ "uniform 300 x 40", 300, 40, 300, true, 1, { 300, 40 }, 254, false },
		{ "uniform 601 x 41 at 600 dpi", 601, 41, 600, true, 2, { 301, 21 }, 254, false },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const cv::Mat gray = c.Uniform ? Uniform( c.Width, c.Height, 90 ) : TransformTests::RandomRaster( c.Width, c.Height, CV_8UC1, 3 );
		const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( gray, c.Resolution, c.Resolution );
		// Reduction factor and work size are settled by the constructor, so they can be checked
		// without a run.
		CRecLineBinarizer binarizer( image.Ptr(), LineParams().Ptr(), Twk::CUnicodeString() );
		EXPECT_EQ( binarizer.GetReductionFactor(), c.Factor );
		EXPECT_EQ( binarizer.GetWorkSize(), c.WorkSize );
		if( c.Value == 0 ) {
			continue;
		}
		Twk::CPtr<Image::IBinarizationResult> result;
		binarizer.Binarize( result );
		ASSERT_NE( result, nullptr );
		const Twk::CPtr<Image::IImage> thin = result->GetThinImage();
		// An early outcome makes one image and hands it out three times, so the variants are the
		// same object.
		EXPECT_EQ( thin.Ptr(), result->GetMediumImage().Ptr() );
		EXPECT_EQ( thin.Ptr(), result->GetBoldImage().Ptr() );
		const cv::Mat expected = c.Tiny ? TransformTests::ImageMat( Image::ConvertToBlackWhite( image.Ptr(), 127 ).Ptr() ) :
										  cv::Mat::zeros( c.Height, c.Width, CV_8UC1 );
		// A tiny line is compared with a fixed cut at 127 on the unreduced source. A uniform line
		// is all white: its gray value 90 stays below the array value 254.
		EXPECT_TRUE( TransformTests::SameMat( TransformTests::ImageMat( thin.Ptr() ), expected ) );
		for( const Twk::CArray<uint8_t>* array : { &result->GetThinThresholds(), &result->GetMediumThresholds(), &result->GetBoldThresholds() } ) {
			// The arrays have the width of the source, not of the work image: 601 values for the
			// last row, although its work width is 301.
			EXPECT_EQ( *array, Filled( c.Width, c.Value ) );
		}
	}
}

// The factor doubles with each integer halving until the resolution is at most 400. So 1603 goes
// 801, 400 and gives 4, while 1604 goes 802, 401, 200 and gives 8. INT_MAX needs 23 halvings to
// reach 255, since 22 leave 511.
TEST( RecLineBinarizerTest, ResolutionDecidesTheReduction )
{
	const struct {
		// With -1 the resolution of the image decides. Any other value in the table, 0 included,
		// overrides the image's own, and 0 means no reduction.
		int Resolution;
		int ImageX;
		int ImageY;
		int Factor;
	} cases[] = {
		// Halved in integers while above 400: 801 becomes 400.
		{ 400, 300, 300, 1 }, { 401, 300, 300, 2 }, { 600, 300, 300, 2 }, { 800, 300, 300, 2 }, { 801, 300, 300, 2 },
		{ 802, 300, 300, 4 }, { 1600, 300, 300, 4 }, { 1603, 300, 300, 4 }, { 1604, 300, 300, 8 }, { 0, 300, 300, 1 },
		{ -1, 600, 600, 2 }, { -1, 1200, 1200, 4 },
		// A fax line takes its horizontal resolution.
		{ -1, 204, 196, 1 }, { -1, 600, 300, 2 }, { -1, 300, 600, 1 }, { INT_MAX, 300, 300, 1 << 23 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Resolution << " with " << c.ImageX << " x " << c.ImageY );
		const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( Uniform( 601, 301, 50 ), c.ImageX, c.ImageY );
		const CRecLineBinarizer binarizer( image.Ptr(), LineParams( c.Resolution ).Ptr(), Twk::CUnicodeString() );
		EXPECT_EQ( binarizer.GetReductionFactor(), c.Factor );
		EXPECT_EQ( binarizer.GetWorkSize(), CRecLineBinarizer::GetReducedSize( { 601, 301 }, 1.0 / c.Factor ) );
		// Bands are 32 work columns wide and the last one may be narrower: 601 columns give 19
		// bands, 301 give 10, and a work image of a single column still has 1.
		EXPECT_EQ( binarizer.GetBandCount(), ( binarizer.GetWorkSize().cx + 31 ) / 32 );
	}
	// Halves rounded half away from zero, never below one pixel.
	EXPECT_EQ( CRecLineBinarizer::GetReducedSize( { 601, 301 }, 0.5 ), Twk::CSize( 301, 151 ) );
	EXPECT_EQ( CRecLineBinarizer::GetReducedSize( { 600, 300 }, 0.5 ), Twk::CSize( 300, 150 ) );
	// The width 0.25 rounds to 0 and is lifted to 1; the height 0.75 rounds to 1 by itself.
	EXPECT_EQ( CRecLineBinarizer::GetReducedSize( { 1, 3 }, 0.25 ), Twk::CSize( 1, 1 ) );
}

// The rectangle is scaled first and widened afterwards. At 800 dpi, rows 20 to 60 become 10 to 30,
// and 10 work rows on either side make 0 to 40. Left and right are scaled and clipped but not
// widened.
TEST( RecLineBinarizerTest, LineRectangleIsScaledWidenedAndClipped )
{
	const struct {
		const char* Name;
		Twk::CRect Given;
		int Resolution;
		// In work pixels. Whatever leaves no usable area, be it inverted, empty or outside, ends
		// as the zero rectangle, the same value as when none was given. The INT_MIN and INT_MAX
		// row demands that widening doesn't overflow.
		Twk::CRect Expected;
	} cases[] = {
		{ "halved at 800 dpi", { 10, 20, 300, 60 }, 800, { 5, 0, 150, 40 } },
		{ "at 300 dpi", { 10, 20, 300, 40 }, 300, { 10, 10, 300, 50 } },
		{ "none", { 0, 0, 0, 0 }, 300, { 0, 0, 0, 0 } },
		{ "inverted", { 300, 60, 10, 20 }, 300, { 0, 0, 0, 0 } },
		{ "empty", { 50, 20, 50, 40 }, 300, { 0, 0, 0, 0 } },
		{ "outside to the right", { 500, 10, 600, 30 }, 300, { 0, 0, 0, 0 } },
		{ "far below", { 10, 200, 300, 260 }, 300, { 0, 0, 0, 0 } },
		{ "partly outside", { -50, 5, 420, 30 }, 300, { 0, 0, 400, 40 } },
		{ "extreme", { INT_MIN, INT_MIN, INT_MAX, INT_MAX }, 300, { 0, 0, 400, 80 } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( Uniform( 400, 80, 50 ), c.Resolution, c.Resolution );
		const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
		params->SetRectangle( c.Given );
		const CRecLineBinarizer binarizer( image.Ptr(), params.Ptr(), Twk::CUnicodeString() );
		EXPECT_EQ( binarizer.GetLineRect(), c.Expected );
	}
}

TEST( RecLineBinarizerTest, PaintRectanglesAreScaledAndKeptInsideTheWorkImage )
{
	// At factor 2 the work image is 200 x 40. The left edge 3.5 of the first rectangle goes down
	// to 3 while the right edge is 4; rounding both to 4 would leave nothing to paint. The clipped
	// one goes from 390 to 195 and ends at 200. Those that remain keep their order.
	const Twk::CArray<Twk::CRect> given = {
		{ 7, 7, 8, 8 },         // a pixel at factor 2 stays a pixel
		{ 100, 10, 140, 30 },   // halved
		{ 700, 10, 800, 30 },   // outside after scaling: dropped
		{ 390, -20, 500, 500 }, // clipped
		{ 60, 40, 20, 10 },     // inverted: dropped
	};
	const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
	params->SetRectangles( given );
	const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( Uniform( 400, 80, 50 ), 600, 600 );
	const CRecLineBinarizer halved( image.Ptr(), params.Ptr(), Twk::CUnicodeString() );
	EXPECT_EQ( halved.GetPaintRects(), ( Twk::CArray<Twk::CRect>{ { 3, 3, 4, 4 }, { 50, 5, 70, 15 }, { 195, 0, 200, 40 } } ) );

	const Twk::CPtr<Image::IImage> full = TransformTests::RasterImage( Uniform( 400, 80, 50 ), 300, 300 );
	// Uses the same parameters object again. The unscaled coordinates in the result show that the
	// first constructor worked on its own copy and left the given rectangles alone.
	const CRecLineBinarizer kept( full.Ptr(), params.Ptr(), Twk::CUnicodeString() );
	EXPECT_EQ( kept.GetPaintRects(), ( Twk::CArray<Twk::CRect>{ { 7, 7, 8, 8 }, { 100, 10, 140, 30 }, { 390, 0, 400, 80 } } ) );
}

TEST( RecLineBinarizerTest, GradientMeansNeedNeitherBrightnessAdjustmentNorElongatedEdges )
{
	const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( Uniform( 40, 20, 50 ) );
	// The two low bits of flags run through the four combinations of the settings; gradient means
	// are expected for 0, where both are off.
	for( int flags = 0; flags < 4; flags++ ) {
		const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
		params->SetBrightnessAdjustment( ( flags & 1 ) != 0 );
		params->SetElongatedEdgesAsLines( ( flags & 2 ) != 0 );
		EXPECT_EQ( CRecLineBinarizer( image.Ptr(), params.Ptr(), Twk::CUnicodeString() ).GetUseGradientMeans(), flags == 0 ) << flags;
	}
}

// Each work value is repeated factor times and the result is cut or filled to the source width.
// For 10 columns at factor 4 there are 3 work columns, whose 12 places are cut to 10.
TEST( RecLineBinarizerTest, ExpandToSourceWidthRepeatsEveryWorkColumn )
{
	const struct {
		int SourceWidth;
		int Resolution;
		Twk::CArray<uint8_t> Work;
		Twk::CArray<uint8_t> Expanded;
	} cases[] = {
		{ 5, 600, { 1, 2, 3 }, { 1, 1, 2, 2, 3 } },
		{ 10, 1200, { 1, 2, 3 }, { 1, 1, 1, 1, 2, 2, 2, 2, 3, 3 } },
		// Columns past the work columns' cover take the last value.
		{ 9, 1200, { 5, 7 }, { 5, 5, 5, 5, 7, 7, 7, 7, 7 } },
		{ 4, 300, { 9, 8, 7, 6 }, { 9, 8, 7, 6 } },
	};
	for( const auto& c : cases ) {
		const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( Uniform( c.SourceWidth, 4, 50 ), c.Resolution, c.Resolution );
		const CRecLineBinarizer binarizer( image.Ptr(), LineParams().Ptr(), Twk::CUnicodeString() );
		// Guards the table itself: the given array must have one value per work column, or the
		// expected expansion means nothing.
		ASSERT_EQ( binarizer.GetWorkSize().cx, static_cast<int>( c.Work.size() ) );
		Twk::CArray<uint8_t> array = c.Work;
		binarizer.ExpandToSourceWidth( array );
		EXPECT_EQ( array, c.Expanded );
		// A second call has to leave an array that already has the source width as it is;
		// expanding it again would repeat the first values and lose the last.
		binarizer.ExpandToSourceWidth( array );
		EXPECT_EQ( array, c.Expanded );
	}
}

// The setting is read once per process: each of these runs in a process of its own.
TEST( RecLineBinarizerTest, DumpFoldersAreNamedOnlyAndNumberedByConstruction )
{
	TestSupport::InFreshProcess( [] {
		const std::string folder = TestSupport::OutputFolder( "RecLineDumps" ) + "/dumps";
		// Must come before the first Get of this setting in the process, because a later change
		// would not be seen.
		Twk::SetSetting( u"Image", u"RecLineBinarizationDirectory", Twk::CUnicodeString::FromUtf8( folder ) );
		ASSERT_EQ( Image::Setup::RecLineBinarizationDirectory.Get(), Twk::CUnicodeString::FromUtf8( folder ) );
		const Twk::CPtr<Image::IImage> line = GrayOfBrightness( TextLineBrightness() );
		CRecLineBinarizer first( line.Ptr(), LineParams().Ptr(), Twk::CUnicodeString() );
		const CRecLineBinarizer second( line.Ptr(), LineParams().Ptr(), Twk::CUnicodeString() );
		// A name passed in takes precedence over the setting. Its closing slash isn't doubled,
		// while the setting's value, which has none, gets one before the number.
		const CRecLineBinarizer named( line.Ptr(), LineParams().Ptr(), u"/elsewhere/" );
		const std::string a = first.GetDumpFolder().ToUtf8();
		// rfind with position 0 looks at the start alone, so this is a test for the prefix.
		ASSERT_EQ( a.rfind( folder + "/", 0 ), 0u ) << a;
		ASSERT_EQ( a.back(), '/' );
		// stoull stops at the closing slash. The later numbers are checked relative to n, so the
		// test doesn't depend on where the counter starts.
		const uint64_t n = std::stoull( a.substr( folder.size() + 1 ) );
		EXPECT_EQ( second.GetDumpFolder().ToUtf8(), folder + "/" + std::to_string( n + 1 ) + "/" );
		// The counter is shared by all three objects, whichever folder they name: n, n + 1, n + 2.
		EXPECT_EQ( named.GetDumpFolder().ToUtf8(), "/elsewhere/" + std::to_string( n + 2 ) + "/" );
		Twk::CPtr<Image::IBinarizationResult> result;
		first.Binarize( result );
		EXPECT_NE( result, nullptr );
		// Checked after a complete run, so neither the constructor nor Binarize has created the
		// folder it names.
		EXPECT_FALSE( std::filesystem::exists( folder ) );
	} );
}

TEST( RecLineBinarizerTest, WithoutAFolderNameNoneIsMade )
{
	TestSupport::InFreshProcess( [] {
		ASSERT_TRUE( Image::Setup::RecLineBinarizationDirectory.Get().IsEmpty() );
		const Twk::CPtr<Image::IImage> line = TransformTests::RasterImage( Uniform( 40, 20, 50 ) );
		EXPECT_TRUE( CRecLineBinarizer( line.Ptr(), LineParams().Ptr(), Twk::CUnicodeString() ).GetDumpFolder().IsEmpty() );
		// A passed name works without the setting, and a missing slash is added before the number.
		EXPECT_EQ( CRecLineBinarizer( line.Ptr(), LineParams().Ptr(), u"dumps" ).GetDumpFolder().ToUtf8().rfind( "dumps/", 0 ), 0u );
	} );
}

TEST( RecLineBinarizerTest, RefusalsAreInternalErrors )
{
	const Twk::CPtr<Image::IImage> line = TransformTests::RasterImage( Uniform( 40, 20, 50 ) );
	// The constructor itself refuses, so no half-made binarizer can reach Binarize. An empty
	// folder name, in contrast, is accepted.
	EXPECT_INTERNAL_ERROR( CRecLineBinarizer( nullptr, LineParams().Ptr(), Twk::CUnicodeString() ) );
	EXPECT_INTERNAL_ERROR( CRecLineBinarizer( line.Ptr(), nullptr, Twk::CUnicodeString() ) );
}

// Runs on real lines.

TEST( RecLineBinarizerTest, ResultArraysAreTheComplementOfThePlainColumnThresholds )
{
	// Elongated edges as lines: the variants are the plain column thresholds.
	const cv::Mat brightness = TextLineBrightness();
	const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
	params->SetElongatedEdgesAsLines( true );
	const Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( GrayOfBrightness( brightness ).Ptr(), params.Ptr() );
	ASSERT_NE( result, nullptr );
	const struct {
		Twk::CPtr<Image::IImage> Image;
		// Refers into result, which therefore has to live as long as the table; the images are
		// held by pointers of their own.
		const Twk::CArray<uint8_t>& Values;
	} variants[] = {
		{ result->GetThinImage(), result->GetThinThresholds() },
		{ result->GetMediumImage(), result->GetMediumThresholds() },
		{ result->GetBoldImage(), result->GetBoldThresholds() },
	};
	// Starts below zero so that the thin variant passes the strict comparison whatever its count.
	// The table has to stay in the order thin, medium, bold.
	int64_t previousBlack = -1;
	for( const auto& v : variants ) {
		// Has to hold before the loop below indexes Values by column.
		ASSERT_EQ( v.Values.size(), static_cast<size_t>( brightness.cols ) );
		const cv::Mat mask = TransformTests::ImageMat( v.Image.Ptr() );
		cv::Mat expected( brightness.size(), CV_8UC1 );
		for( int y = 0; y < brightness.rows; y++ ) {
			for( int x = 0; x < brightness.cols; x++ ) {
				// The arrays hold thresholds on the darkness scale, so 255 minus the value is the
				// brightest level that is still black: a value of 155 makes brightness 100 black
				// and 101 white.
				expected.at<uint8_t>( y, x ) = brightness.at<uint8_t>( y, x ) <= 255 - v.Values[static_cast<size_t>( x )] ? 255 : 0;
			}
		}
		EXPECT_TRUE( TransformTests::SameMat( mask, expected ) );
		// Heavier strokes from thin to bold.
		const int64_t black = cv::countNonZero( mask );
		EXPECT_GT( black, previousBlack );
		previousBlack = black;
	}
}

TEST( RecLineBinarizerTest, LinesOfEveryKindGiveResultsOfTheirSize )
{
	const cv::Mat brightness = TextLineBrightness();
	// Twice the size at 600 dpi is reduced by 2 again, so these cases work at the size of the
	// plain line but must give their results at the doubled size.
	const cv::Mat doubled = [&] {
		cv::Mat d;
		cv::resize( brightness, d, cv::Size(), 2, 2, cv::INTER_LINEAR );
		return d;
	}();
	cv::Mat rgb;
	cv::cvtColor( brightness, rgb, cv::COLOR_GRAY2BGR );
	const struct {
		const char* Name;
		Twk::CPtr<Image::IImage> Image;
		bool Fifth;
	} cases[] = {
		{ "gray 300 dpi", GrayOfBrightness( brightness ), false },
		{ "gray 300 dpi, second pass", GrayOfBrightness( brightness ), true },
		{ "RGB 300 dpi", TransformTests::RasterImage( rgb ), false },
		{ "fax 204 x 196", GrayOfBrightness( brightness, 204, 196 ), false },
		{ "600 dpi", GrayOfBrightness( doubled, 600, 600 ), false },
		{ "600 dpi, second pass", GrayOfBrightness( doubled, 600, 600 ), true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
		params->SetFifthFlag( c.Fifth );
		const Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( c.Image.Ptr(), params.Ptr() );
		ASSERT_NE( result, nullptr );
		const Twk::CPtr<Image::IImageInfo> info = c.Image->GetImageInfo();
		// Size and resolution are compared with the source, not the work image, so a reduced line
		// has to be brought back to full size in all three variants.
		for( const Twk::CPtr<Image::IImage>& image : { result->GetThinImage(), result->GetMediumImage(), result->GetBoldImage() } ) {
			ASSERT_NE( image, nullptr );
			EXPECT_EQ( image->GetColorType(), Image::ICT_BlackWhite );
			EXPECT_EQ( image->GetImageInfo()->GetWidth(), info->GetWidth() );
			EXPECT_EQ( image->GetImageInfo()->GetHeight(), info->GetHeight() );
			EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), info->GetHorizontalResolution() );
			EXPECT_EQ( image->GetImageInfo()->GetVerticalResolution(), info->GetVerticalResolution() );
		}
		EXPECT_EQ( result->GetMediumThresholds().size(), static_cast<size_t>( info->GetWidth() ) );
	}
	// A colour line of equal components is the gray line.
	const Twk::CPtr<Image::IBinarizationResult> gray = BinarizeLine( cases[0].Image.Ptr(), LineParams().Ptr() );
	// The indices rely on the order of the table: 0 is the gray line and 2 its RGB twin. Both run
	// with fresh parameters, without the fifth flag.
	const Twk::CPtr<Image::IBinarizationResult> colour = BinarizeLine( cases[2].Image.Ptr(), LineParams().Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( TransformTests::ImageMat( gray->GetMediumImage().Ptr() ),
		TransformTests::ImageMat( colour->GetMediumImage().Ptr() ) ) );
	EXPECT_EQ( gray->GetMediumThresholds(), colour->GetMediumThresholds() );
}

TEST( RecLineBinarizerTest, HostilePlacesAndRectanglesGiveResults )
{
	const cv::Mat brightness = TextLineBrightness();
	const Twk::CPtr<Image::IImage> line = GrayOfBrightness( brightness );
	const Twk::CPtr<Image::IBinarizationResult> plain = BinarizeLine( line.Ptr(), LineParams().Ptr() );
	ASSERT_NE( plain, nullptr );
	const int w = brightness.cols;
	const int h = brightness.rows;
	// AsPlain marks rectangles that must have no effect at all, so image and thresholds equal a
	// run without any. The other rows ask just for a result. Right and bottom are exclusive: a
	// paint rectangle starting at row h touches the line but covers none of it.
	const struct {
		const char* Name;
		Twk::CRect Line;
		Twk::CArray<Twk::CRect> Paint;
		bool AsPlain;
	} cases[] = {
		{ "inverted line", { w - 5, h - 2, 5, 2 }, {}, true },
		{ "empty line", { 20, 5, 20, h - 5 }, {}, true },
		{ "line outside", { w + 10, 0, w + 300, h }, {}, true },
		{ "line above", { 0, -500, w, -400 }, {}, true },
		{ "paint outside", {}, { { w + 1, 0, w + 50, h }, { -40, -40, -1, -1 }, { 0, h, w, h + 30 } }, true },
		{ "paint inverted", {}, { { 50, 20, 10, 5 } }, true },
		{ "line within", { 10, 5, w - 10, h - 5 }, {}, false },
		{ "paint over the left third", {}, { { 0, 0, w / 3, h } }, false },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
		params->SetRectangle( c.Line );
		params->SetRectangles( c.Paint );
		const Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( line.Ptr(), params.Ptr() );
		ASSERT_NE( result, nullptr );
		if( c.AsPlain ) {
			EXPECT_TRUE( TransformTests::SameMat( TransformTests::ImageMat( result->GetMediumImage().Ptr() ),
				TransformTests::ImageMat( plain->GetMediumImage().Ptr() ) ) );
			EXPECT_EQ( result->GetMediumThresholds(), plain->GetMediumThresholds() );
		}
	}
}

TEST( RecLineBinarizerTest, FlatLinesGiveTheBlankResult )
{
	// A gentle ramp: a range to stretch, but no gradient above level 5.
	cv::Mat ramp( 40, 300, CV_8UC1 );
	for( int x = 0; x < ramp.cols; x++ ) {
		// Integer division raises the level by 1 every 10 columns, from 100 to 129.
		ramp.col( x ).setTo( 100 + x / 10 );
	}
	for( const bool brightness : { false, true } ) {
		const Twk::CPtr<Image::IBinarizationParams> params = LineParams();
		params->SetBrightnessAdjustment( brightness );
		const Twk::CPtr<Image::IBinarizationResult> result = BinarizeLine( GrayOfBrightness( ramp ).Ptr(), params.Ptr() );
		ASSERT_NE( result, nullptr );
		EXPECT_EQ( cv::countNonZero( TransformTests::ImageMat( result->GetMediumImage().Ptr() ) ), 0 );
		// The same 254 as for a uniform line: a flat line is reported as a blank result, not as a
		// missing one.
		EXPECT_EQ( result->GetBoldThresholds(), Filled( 300, 254 ) );
	}
}

// These lines have strong edges but none that pass for text, and the outcome is a null result.
// Callers must tell it from the blank result of flat lines, which is an object with white images.
TEST( RecLineBinarizerTest, LinesWithoutTextEdgesGiveNoResult )
{
	// A dark band across the line and a frame around it: long edges only.
	cv::Mat band = Uniform( 200, 40, 230 );
	// The upper 20 of 40 rows are dark over the full width, which leaves one horizontal edge 200
	// pixels long.
	band( cv::Rect( 0, 0, 200, 20 ) ).setTo( 20 );
	cv::Mat frame = Uniform( 200, 40, 230 );
	cv::rectangle( frame, cv::Rect( 2, 2, 196, 36 ), cv::Scalar( 20 ), 2 );
	for( const cv::Mat& line : { band, frame } ) {
		EXPECT_EQ( BinarizeLine( GrayOfBrightness( line ).Ptr(), LineParams().Ptr() ), nullptr );
	}
}

} // namespace
