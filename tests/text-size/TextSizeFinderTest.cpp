// The text-size finder: reductions at 3686400 pixels, 5000 x 5000 and
// 3000 x 2000, a reduced black-white page binarized again, unequal
// resolutions taken as 300 dpi, 32512 x 100 and blank pages, the histogram's
// smoothing and choice, the size mapped back through the chain, creation by
// name, and two finders on two threads.
#include "image/text/TextSizeFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include "tools/text-models/TextModelFitting.h"

#include "tests/support/ModelInstall.h"
#include "tests/support/TestSupport.h"
#include "tests/text-merger/MergerFixtures.h"
#include "tests/text-size/TextSizeFixtures.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace {

using Image::CTextSizeFinder;
using Image::CTextSizeFinderDetails;
using Image::CTextSizeFinderHistogramBuilder;
using Twk::CSize;

// The finders built here are handed only a line model, so the merge-direction answer has to come
// from the installed package. SetUp installs a fixed one before each test, and TearDown removes it
// again, also after a failed assertion, so that no test leaves its models to the next.
class TextSizeFinderTest : public testing::Test {
public:
	void SetUp() override { MergerTests::InstallFixedAnswerModel( 0.0 ); }
	void TearDown() override { TextSizeTests::UninstallModels(); }
};

Twk::CSize SizeOf( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	return CSize( info->GetWidth(), info->GetHeight() );
}

// Lines of letter-like shapes: arches ("n") of the x-height, every third
// letter a stem ("l") rising half the x-height above them.
cv::Mat BarsPage( int width, int height, int xHeight )
{
	cv::Mat page( height, width, CV_8UC1, cv::Scalar( 0 ) );
	// Strokes never get thinner than 2 pixels: an x-height of 12 gives 12 / 6 = 2, one of 40 gives
	// 6.
	const int stroke = std::max( 2, xHeight / 6 );
	const int ascender = xHeight / 2;
	// The first body starts an ascender below the 40-pixel margin, so stems stay out of the
	// margin. For an x-height of 40 the tops are 60, 180, 300 and so on, each line leaving 80
	// blank rows below its body.
	for( int top = 40 + ascender; top + xHeight < height - 40; top += 3 * xHeight ) {
		int letter = 0;
		// Only the left half of the page is filled. Both branches must move left on, or the loop
		// would not end.
		for( int left = 40; left + xHeight < width / 2; letter++ ) {
			if( letter % 3 == 2 ) {
				// The stem starts an ascender higher and is longer by the same amount, so it ends
				// on the baseline of the arches, at top + xHeight.
				page( cv::Rect( left, top - ascender, stroke, xHeight + ascender ) ) = 255;
				left += stroke + xHeight / 2;
				continue;
			}
			// With an x-height of 40 an arch is 30 wide and the next letter starts 50 further
			// right; after a 6-pixel stem it starts 26 further right.
			const int letterWidth = xHeight * 3 / 4;
			page( cv::Rect( left, top, letterWidth, stroke ) ) = 255;
			page( cv::Rect( left, top, stroke, xHeight ) ) = 255;
			page( cv::Rect( left + letterWidth - stroke, top, stroke, xHeight ) ) = 255;
			left += letterWidth + xHeight / 2;
		}
	}
	return page;
}

TEST( TextSizeReductionTest, FactorsAndWorkingSizes )
{
	struct CCase {
		CSize Size;
		Twk::rational Factor;
		CSize Working;
	};
	// The area decides, not the shape: 1920 x 1920 and 3686400 x 1 both have 3686400 pixels and
	// keep factor 1. For 5000 x 5000 the factor is the root of 3686400 / 25000000, which is 1920 /
	// 5000 = 48/125. 32512 x 100 has only 3251200 pixels, so its long side alone brings no
	// reduction.
	const CCase cases[] = {
		{ CSize( 1920, 1920 ), Twk::rational( 1 ), CSize( 1920, 1920 ) },
		{ CSize( 3686400, 1 ), Twk::rational( 1 ), CSize( 3686400, 1 ) },
		{ CSize( 5000, 5000 ), Twk::rational( 48, 125 ), CSize( 1920, 1920 ) },
		{ CSize( 32512, 100 ), Twk::rational( 1 ), CSize( 32512, 100 ) },
	};
	for( const CCase& c : cases ) {
		const Twk::rational factor = Image::CalculateReductionFactor( c.Size );
		EXPECT_EQ( factor, c.Factor ) << c.Size.cx << "x" << c.Size.cy;
		EXPECT_EQ( Image::CalculateWorkingSize( c.Size, factor ), c.Working ) << c.Size.cx << "x" << c.Size.cy;
	}
	const Twk::rational factor = Image::CalculateReductionFactor( CSize( 3000, 2000 ) );
	// The root of 6000000 is irrational, so the factor, about 0.7838, can only be compared with a
	// tolerance.
	EXPECT_NEAR( factor.ToDouble(), 1920 / std::sqrt( 6e6 ), 1e-6 );
	// A side of 32511 is still accepted and 32512 is not; an empty side is refused as well.
	EXPECT_TRUE( Image::IsWorkingSizeValid( CSize( 32511, 1 ) ) );
	EXPECT_FALSE( Image::IsWorkingSizeValid( CSize( 32512, 100 ) ) );
	EXPECT_FALSE( Image::IsWorkingSizeValid( CSize( 100, 0 ) ) );
	// Halves up.
	EXPECT_EQ( Image::CalculateWorkingSize( CSize( 5, 3 ), Twk::rational( 1, 2 ) ), CSize( 3, 2 ) );
}

TEST_F( TextSizeFinderTest, WorkingImagesOfPages )
{
	const Twk::CPtr<CTextSizeFinder> finder = TextSizeTests::FinderWithLineProbability( 1.0 );
	struct CCase {
		CSize Size;
		bool Gray;
		CSize Working;
	};
	// The gray 3000 x 2000 page is expected at full size, although CalculateReductionFactor gives
	// about 0.78 for that size.
	const CCase cases[] = {
		{ CSize( 1920, 1920 ), false, CSize( 1920, 1920 ) },
		{ CSize( 3000, 2000 ), true, CSize( 3000, 2000 ) },
		{ CSize( 5000, 5000 ), false, CSize( 1920, 1920 ) },
	};
	for( const CCase& c : cases ) {
		const cv::Mat bars = BarsPage( c.Size.cx, c.Size.cy, 40 );
		const Twk::CPtr<Image::IImage> page = c.Gray ? TransformTests::RasterImage( bars ) : TransformTests::BlackWhiteImage( bars );
		CTextSizeFinderDetails details;
		finder->FindTextSizeDetails( page.Ptr(), details );
		ASSERT_NE( details.WorkingImage, nullptr );
		EXPECT_EQ( details.WorkingImage->GetColorType(), Image::ICT_BlackWhite );
		EXPECT_EQ( SizeOf( details.WorkingImage.Ptr() ), c.Working ) << c.Size.cx;
		EXPECT_EQ( details.Converter->GetSourceSize(), c.Size );
		EXPECT_EQ( details.Converter->GetResultSize(), c.Working );
		EXPECT_FALSE( details.LineCandidates.empty() ) << c.Size.cx;
		for( const Image::CLineComponentImage& record : details.LineCandidates ) {
			// The fixed model answers 1.0, yet the candidates are expected to carry -1, so this
			// list does not show the model's answer.
			EXPECT_EQ( record.Score, -1.0 );
		}
		if( c.Size.cx == 5000 ) {
			// Reduced black-white: gray, stretched and binarized again; the
			// bars stay black.
			const cv::Mat working = TransformTests::ImageMat( details.WorkingImage.Ptr() );
			// Row 24, column 20 goes back to about row 62, column 52 of the page at the factor
			// 0.384. That lies in the top stroke of the first arch, which covers rows 60 to 65 and
			// columns 40 to 69. The next probe falls into the margin.
			EXPECT_NE( working.at<uint8_t>( 24, 20 ), 0 );
			EXPECT_EQ( working.at<uint8_t>( 5, 5 ), 0 );
		}
		if( c.Size.cx == 1920 ) {
			// A black-white page that needs no reduction is passed on as the same object, not as a
			// copy.
			EXPECT_EQ( details.WorkingImage.Ptr(), page.Ptr() );
		}
	}
}

TEST_F( TextSizeFinderTest, UnequalResolutionsTakenAs300 )
{
	const cv::Mat bars = BarsPage( 800, 600, 30 );
	const Twk::CPtr<Image::IImage> page = TransformTests::BlackWhiteImage( bars, 200, 300 );
	const Twk::CPtr<CTextSizeFinder> finder = TextSizeTests::FinderWithLineProbability( 1.0 );
	CTextSizeFinderDetails details;
	finder->FindTextSizeDetails( page.Ptr(), details );
	const Twk::CPtr<Image::IImageInfo> info = details.WorkingImage->GetImageInfo();
	EXPECT_EQ( info->GetHorizontalResolution(), 300 );
	EXPECT_EQ( info->GetVerticalResolution(), 300 );
	// Only the resolution changes: the page is not resampled to make up for 200 against 300 dpi,
	// so each pixel equals the input.
	EXPECT_EQ( cv::countNonZero( TransformTests::ImageMat( details.WorkingImage.Ptr() ) != bars ), 0 );
}

TEST_F( TextSizeFinderTest, PagesWithoutASize )
{
	const Twk::CPtr<CTextSizeFinder> finder = TextSizeTests::FinderWithLineProbability( 1.0 );
	// cv::Mat takes rows first, so this page is 32512 wide and 100 high. Its factor is 1, which
	// leaves a working size that is not valid. FindTextSize answers that with -1, while
	// FindTextSizeDetails throws.
	const Twk::CPtr<Image::IImage> wide = TransformTests::BlackWhiteImage( cv::Mat( 100, 32512, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_EQ( finder->FindTextSize( wide.Ptr() ), -1 );
	CTextSizeFinderDetails details;
	EXPECT_THROW( finder->FindTextSizeDetails( wide.Ptr(), details ), Twk::CInternalError );
	const Twk::CPtr<Image::IImage> blank = TransformTests::BlackWhiteImage( cv::Mat( 1000, 800, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_EQ( finder->FindTextSize( blank.Ptr() ), -1 );
	EXPECT_THROW( finder->FindTextSize( nullptr ), Twk::CInternalError );
	// No candidate reaches the line probability.
	const Twk::CPtr<Image::IImage> bars = TransformTests::BlackWhiteImage( BarsPage( 800, 600, 30 ) );
	// The two probabilities enclose the limit: 0.59 is too low and 0.6 is enough.
	EXPECT_EQ( TextSizeTests::FinderWithLineProbability( 0.59 )->FindTextSize( bars.Ptr() ), -1 );
	EXPECT_GT( TextSizeTests::FinderWithLineProbability( 0.6 )->FindTextSize( bars.Ptr() ), 0 );
}

TEST_F( TextSizeFinderTest, BarsOfKnownHeight )
{
	for( const int height : { 12, 20, 40 } ) {
		const Twk::CPtr<Image::IImage> page = TransformTests::BlackWhiteImage( BarsPage( 1200, 1000, height ) );
		// The band runs from the body's first row to its last: one less than its height.
		EXPECT_EQ( TextSizeTests::FinderWithLineProbability( 0.9 )->FindTextSize( page.Ptr() ), height - 1 ) << height;
	}
}

TEST( TextSizeHistogramTest, Choice )
{
	struct CCase {
		Twk::CArray<double> Smoothed;
		int Size;
	};
	// The peak is 100 at size 20. A smaller size with 70 is preferred to it and one with 69 is
	// not, while size 5 loses even with 90. In the shorter array size 4 loses to 7 with 9 against
	// 10. A histogram of zeros gives 0.
	Twk::CArray<double> twenty( 30, 0.0 );
	twenty[20] = 100;
	twenty[19] = twenty[21] = 60;
	Twk::CArray<double> nine = twenty;
	nine[9] = 70;
	Twk::CArray<double> nineLow = twenty;
	nineLow[9] = 69;
	Twk::CArray<double> five = twenty;
	five[5] = 90;
	Twk::CArray<double> seven( 10, 0.0 );
	seven[7] = 10;
	seven[4] = 9;
	const CCase cases[] = {
		{ twenty, 20 },
		{ nine, 9 },
		{ nineLow, 20 },
		{ five, 20 },
		{ seven, 7 },
		{ Twk::CArray<double>( 12, 0.0 ), 0 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CTextSizeFinderHistogramBuilder::ChooseSize( c.Smoothed ), c.Size );
	}
}

TEST( TextSizeHistogramTest, WeightsAndSmoothing )
{
	const auto record = []( int width, int height, double score ) {
		Image::CLineComponentImage r;
		// The rectangle starts at row 3, so a height wrongly taken from the bottom edge would land
		// in another entry.
		r.Rect = Twk::CRect( 0, 3, width, 3 + height );
		r.Score = score;
		return r;
	};
	Twk::CArray<Image::CLineComponentImage> records;
	records.push_back( record( 200, 20, 0.8 ) );
	records.push_back( record( 100, 20, 1.0 ) );
	// Square: adds nothing, but counts.
	records.push_back( record( 10, 10, 1.0 ) );
	// Empty band: skipped.
	records.push_back( record( 50, 0, 1.0 ) );
	CTextSizeFinderHistogramBuilder builder;
	ASSERT_TRUE( builder.Build( records ) );
	ASSERT_EQ( builder.Raw().size(), 201u );
	EXPECT_EQ( builder.AddedCount(), 3 );
	// Each record adds the logarithm of width over height, times its score: ln 10 * 0.8 + ln 5 is
	// about 3.45. The square adds ln 1 = 0 to entry 10 and still makes the count 3.
	EXPECT_DOUBLE_EQ( builder.Raw()[20], std::log( 10.0 ) * 0.8 + std::log( 5.0 ) );
	EXPECT_EQ( builder.Raw()[10], 0.0 );
	// The weights of a Gaussian with sigma 0.71 at distances 0 and 1, about 0.562 and 0.208. Entry
	// 20 thus becomes 0.562 * 3.45 = 1.94, rounded to 2.
	const double centre = 1 / ( 0.71 * std::sqrt( 2 * std::numbers::pi ) );
	const double side = centre * std::exp( -1 / ( 2 * 0.71 * 0.71 ) );
	EXPECT_EQ( builder.Smoothed()[20], std::round( centre * builder.Raw()[20] ) );
	// Neighbours of a peak stay 0: their own entries are 0.
	EXPECT_EQ( builder.Smoothed()[19], 0.0 );
	const Twk::CArray<double> smoothed = CTextSizeFinderHistogramBuilder::Smooth( { 30, 1.0, 40, 50, 0.0, 60 } );
	// Entries 2 and 3 come to about 33.1 and 36.4, so 33 and 36. Entry 1 stays 0 although its
	// neighbours 30 and 40 would lift it to about 15, and both ends stay 0 despite their 30 and
	// 60.
	const Twk::CArray<double> expected{ 0, 0, std::round( side * 1.0 + centre * 40 + side * 50 ), std::round( side * 40 + centre * 50 ), 0, 0 };
	EXPECT_EQ( smoothed, expected );
	CTextSizeFinderHistogramBuilder empty;
	EXPECT_FALSE( empty.Build( {} ) );
}

TEST( TextSizeMappingTest, SizeBackThroughTheChain )
{
	const Twk::CPtr<Image::ICoordinatesConvertersCreator> creator = Image::CreateCoordinatesConvertersCreator();
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	chain->Append( creator->CreateIdentityConverter( CSize( 4000, 2000 ) ).Ptr() );
	// Converters are appended from the source towards the result. This one shrinks to a quarter,
	// so a size of 10 in the result is 40 in the source; the identity before it changes nothing.
	chain->Append( creator->CreateScaleConverter( CSize( 4000, 2000 ), CSize( 1000, 500 ) ).Ptr() );
	EXPECT_EQ( Image::MapSizeToSource( chain.Ptr(), 10 ), 40 );
	EXPECT_EQ( Image::MapSizeToSource( chain.Ptr(), 1 ), 4 );
}

TEST_F( TextSizeFinderTest, CreatedByNameWithTheCachedModel )
{
	// Replaces the package of SetUp, which is installed without this line model, since a finder
	// created by name is given no model directly.
	TextSizeTests::InstallModels( Twk::CPtr<Orlix::IModel>( new MergerTests::CFixedAnswerModel( 0.0 ) ), TextSizeTests::FixedLineModel( 0.9 ) );
	const Twk::CPtr<Image::ITextSizeFinder> finder = Image::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" );
	const Twk::CPtr<Image::IImage> page = TransformTests::BlackWhiteImage( BarsPage( 1200, 1000, 20 ) );
	EXPECT_GT( finder->FindTextSize( page.Ptr() ), 0 );
	// A package without a line model leaves it to the shipped one.
	MergerTests::InstallFixedAnswerModel( 0.0 );
	EXPECT_NE( Image::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" ), nullptr );
	// A line model of no class is a missing one, though the shipped package holds one.
	const Twk::CUnicodeString folder = ModelInstall::InstallModels( {} );
	Twk::CFile( Twk::FileSystem::Merge( folder, TextModels::LineModelName ), Twk::CFile::modeCreate | Twk::CFile::modeWrite ).Write( "", 1 );
	// The package is installed once more after the file has been written into its folder, so that
	// the creation below meets the unreadable line model.
	ModelInstall::InstallPackage( folder );
	EXPECT_CHECK_ERROR( Image::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" ), Twk::ERR_FILE_ERROR );
}

TEST_F( TextSizeFinderTest, TwoFindersOnTwoThreadsAnswerAsOne )
{
	const Twk::CPtr<Image::IImage> a = TransformTests::BlackWhiteImage( BarsPage( 1200, 1000, 16 ) );
	const Twk::CPtr<Image::IImage> b = TransformTests::BlackWhiteImage( BarsPage( 1400, 900, 28 ) );
	// The reference answers are taken before a thread starts, with a fresh finder for each page.
	const int alone[] = { TextSizeTests::FinderWithLineProbability( 0.9 )->FindTextSize( a.Ptr() ),
		TextSizeTests::FinderWithLineProbability( 0.9 )->FindTextSize( b.Ptr() ) };
	int together[2] = { 0, 0 };
	// Each thread makes its own finder and writes only its own element of together. The pages and
	// the installed models are shared, and three rounds give the calls more chance to overlap.
	std::thread first( [&] {
		const Twk::CPtr<CTextSizeFinder> finder = TextSizeTests::FinderWithLineProbability( 0.9 );
		for( int i = 0; i < 3; i++ ) {
			together[0] = finder->FindTextSize( a.Ptr() );
		}
	} );
	std::thread second( [&] {
		const Twk::CPtr<CTextSizeFinder> finder = TextSizeTests::FinderWithLineProbability( 0.9 );
		for( int i = 0; i < 3; i++ ) {
			together[1] = finder->FindTextSize( b.Ptr() );
		}
	} );
	// Both threads must be joined before together is read, as nothing else orders their writes
	// before the comparisons.
	first.join();
	second.join();
	EXPECT_EQ( together[0], alone[0] );
	EXPECT_EQ( together[1], alone[1] );
}

} // namespace
