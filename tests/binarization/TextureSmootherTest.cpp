// "Image.TextureSmoother" and its parameters: the bands and their inputs, the
// rows of one-row bands, black-white and small sources, RGB channels, the
// chain and the errors. Results on several threads are compared in
// tests/binarization-threads.
#include "image/binarization/TextureSmoother.h"

#include "image/binarization/TextureSmoothFilter.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace BinarizationTests;
using TransformTests::RandomRaster;
using TransformTests::SameMat;

// The count must be at least 1, since SetThreadCount throws below that.
Twk::CPtr<Image::ITextureSmootherParams> Params( int threads )
{
	const Twk::CPtr<Image::ITextureSmootherParams> params = Twk::CreateObject<Image::ITextureSmootherParams>( u"Image.TextureSmootherParams" );
	params->SetThreadCount( threads );
	return params;
}

// A caller that doesn't look at the coordinates can leave the chain out; null is then handed to
// Apply.
Twk::CPtr<Image::IImage> SmoothImage( Image::IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Apply( u"Image.TextureSmoother", source, params, chain );
}

cv::Mat SmoothMat( const cv::Mat& mat, int threads )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( mat );
	return ImageMat( SmoothImage( image.Ptr(), Params( threads ).Ptr() ).Ptr() );
}

// The filter on the whole gray image at once.
cv::Mat FilterMat( const cv::Mat& gray )
{
	// This is the reference for the banded results: no row is cut off from its neighbours here. It
	// takes gray only, so colour tests must call it once for each channel.
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	return ImageMat( Image::CTextureSmoothFilter( image.Ptr() ).Smooth( false ).Ptr() );
}

TEST( TextureSmootherTest, ThreadCountsBelowOneAreRefusedAndTheCountStays )
{
	// The object is created directly, not through Params, which would set a count and hide the
	// default of 1.
	const Twk::CPtr<Image::ITextureSmootherParams> params = Twk::CreateObject<Image::ITextureSmootherParams>( u"Image.TextureSmootherParams" );
	EXPECT_EQ( params->GetThreadCount(), 1 );
	params->SetThreadCount( 5 );
	for( const int count : { 0, -1, INT_MIN } ) {
		EXPECT_THROW( params->SetThreadCount( count ), Twk::CInternalError ) << count;
		// The count of 5 differs from the default, so this tells a refused call that leaves the
		// value alone from one that resets it.
		EXPECT_EQ( params->GetThreadCount(), 5 );
	}
}

// Border i of the bands lies at i * height / count, rounded with halves up, and a band whose two
// borders coincide is dropped. For 3 rows and 7 bands the borders are 0, 0, 1, 1, 2, 2, 3, 3,
// which leaves three bands of one row. An overlap is one row, as far as the filter reads up and
// down, and 0 at the top and bottom of the image. The count of INT_MAX checks that a huge request
// still gives only as many bands as there are rows; 2 * INT_MAX doesn't fit into an int.
TEST( TextureSmootherTest, BandsAndTheirInputs )
{
	struct CBand {
		int First;
		int End;
		int Top;
		int Bottom;
	};
	const struct {
		int Height;
		int Count;
		std::vector<CBand> Bands;
	} cases[] = {
		{ 10, 1, { { 0, 10, 0, 0 } } },
		// 10 / 3 = 3.3 -> 3, 20 / 3 = 6.7 -> 7: inputs rows 0-3, 2-7, 6-9.
		{ 10, 3, { { 0, 3, 0, 1 }, { 3, 7, 1, 1 }, { 7, 10, 1, 0 } } },
		// 2.5 -> 3, 5, 7.5 -> 8: halves up.
		{ 10, 4, { { 0, 3, 0, 1 }, { 3, 5, 1, 1 }, { 5, 8, 1, 1 }, { 8, 10, 1, 0 } } },
		{ 4, 4, { { 0, 1, 0, 1 }, { 1, 2, 1, 1 }, { 2, 3, 1, 1 }, { 3, 4, 1, 0 } } },
		// Bands without rows are left out.
		{ 3, 7, { { 0, 1, 0, 1 }, { 1, 2, 1, 1 }, { 2, 3, 1, 0 } } },
		{ 2, INT_MAX, { { 0, 1, 0, 1 }, { 1, 2, 1, 0 } } },
		{ 1, 4, { { 0, 1, 0, 0 } } },
	};
	for( const auto& test : cases ) {
		const Twk::CPtr<Image::IImage> source = RasterImage( RandomRaster( 7, test.Height, CV_8UC1, 1 ) );
		Image::CTextureSmoothingJob job( source.Ptr(), test.Count );
		// The parts are read only after this call, which sets up the bands and their inputs.
		job.PrepareParts();
		// An ASSERT, because the loop below indexes the parts by the expected count and would run
		// past the end of a shorter list.
		ASSERT_EQ( job.Parts().size(), test.Bands.size() ) << test.Height << " rows, " << test.Count;
		for( size_t i = 0; i < test.Bands.size(); i++ ) {
			const Image::CTextureSmoothingPart& part = job.Parts()[i];
			const CBand& band = test.Bands[i];
			EXPECT_EQ( part.FirstRow, band.First ) << test.Count << " band " << i;
			EXPECT_EQ( part.EndRow, band.End ) << test.Count << " band " << i;
			EXPECT_EQ( part.TopOverlap, band.Top ) << test.Count << " band " << i;
			EXPECT_EQ( part.BottomOverlap, band.Bottom ) << test.Count << " band " << i;
			// The input is the band with its overlaps, cut from the source.
			const cv::Mat input = ImageMat( part.Source.Ptr() );
			EXPECT_TRUE( SameMat( input, ImageMat( source.Ptr() ).rowRange( band.First - band.Top, band.End + band.Bottom ) ) )
				<< test.Count << " band " << i;
		}
		// The pool has at most one thread fewer than there are bands, so a single band uses none.
		// The bound follows the bands that were kept, not the count asked for: 3 rows with a count
		// of 7 allow 2 threads.
		EXPECT_LE( job.PoolThreads(), std::max<int>( 0, static_cast<int>( test.Bands.size() ) - 1 ) );
	}
}

// With 4 rows and 4 bands, the outer bands have one overlap row and the inner ones two. The inner
// inputs thus reach the 3 rows the filter needs, while the outer ones stop at 2.
TEST( TextureSmootherTest, OneRowBandsSmoothTheirRowsOnlyWithBothNeighbours )
{
	const cv::Mat gray = RandomRaster( 40, 4, CV_8UC1, 2 );
	const cv::Mat whole = FilterMat( gray );
	const cv::Mat banded = SmoothMat( gray, 4 );
	// Rows 0 and 3 had inputs of two rows, which the filter returns as they are.
	EXPECT_TRUE( SameMat( banded.row( 0 ), gray.row( 0 ) ) );
	EXPECT_TRUE( SameMat( banded.row( 3 ), gray.row( 3 ) ) );
	EXPECT_TRUE( SameMat( banded.rowRange( 1, 3 ), whole.rowRange( 1, 3 ) ) );
	// The filter on the whole image does change row 0, so the result depends on the thread count
	// when bands are this thin. Code that compares results across counts needs outer bands of at
	// least two rows.
	EXPECT_FALSE( SameMat( banded.row( 0 ), whole.row( 0 ) ) );
	// Without parameters the whole image is one band.
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	// Null parameters are accepted and act like the default count of 1.
	EXPECT_TRUE( SameMat( ImageMat( SmoothImage( image.Ptr(), nullptr ).Ptr() ), whole ) );
}

// Either side below 3 is enough to keep the pixels. An image of 2 by 50 can be cut into 5 bands of
// 10 rows, and each of them is still too narrow to be smoothed. Unlike the filter, the smoother
// also takes colour here.
TEST( TextureSmootherTest, ImagesBelowThreeByThreeKeepTheirPixels )
{
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 2, 50 ), cv::Size( 50, 2 ), cv::Size( 1, 7 ) } ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const cv::Mat mat = RandomRaster( size.width, size.height, type, 3 );
			for( const int threads : { 1, 2, 5 } ) {
				EXPECT_TRUE( SameMat( SmoothMat( mat, threads ), mat ) ) << size << " " << threads;
			}
		}
	}
}

TEST( TextureSmootherTest, ColourPlanesAreSmoothedOnTheirOwn )
{
	const cv::Mat gray = RandomRaster( 45, 23, CV_8UC1, 4 );
	cv::Mat equal;
	// All three channels hold the same bytes, so the result must be the smoothed gray image three
	// times over. This alone wouldn't show channels being mixed, which is why the channels below
	// differ.
	cv::cvtColor( gray, equal, cv::COLOR_GRAY2BGR );
	cv::Mat smoothedGray;
	cv::cvtColor( FilterMat( gray ), smoothedGray, cv::COLOR_GRAY2BGR );
	EXPECT_TRUE( SameMat( SmoothMat( equal, 1 ), smoothedGray ) );
	// Channels that differ: each is the filter of its own bytes.
	const cv::Mat colour = RandomRaster( 45, 23, CV_8UC3, 5 );
	std::vector<cv::Mat> channels;
	cv::split( colour, channels );
	// The loop variable is a reference, so each filtered plane replaces its source in the vector
	// and merge puts it back in the same place.
	for( cv::Mat& channel : channels ) {
		channel = FilterMat( channel );
	}
	cv::Mat expected;
	cv::merge( channels, expected );
	EXPECT_TRUE( SameMat( SmoothMat( colour, 1 ), expected ) );
}

TEST( TextureSmootherTest, ResultsKeepTheSourcesInfo )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const int threads : { 1, 3 } ) {
			// Width, height and the two resolutions all differ, so swapped values show up. With 3
			// threads the bands are 10 rows high, so a height taken from a band instead of the
			// source would fail.
			const Twk::CPtr<Image::IImage> source = RasterImage( RandomRaster( 20, 30, type, 6 ), 204, 196 );
			const Twk::CPtr<Image::IImage> result = SmoothImage( source.Ptr(), Params( threads ).Ptr() );
			EXPECT_EQ( result->GetColorType(), source->GetColorType() );
			const Twk::CPtr<Image::IImageInfo> info = result->GetImageInfo();
			EXPECT_EQ( info->GetWidth(), 20 );
			EXPECT_EQ( info->GetHeight(), 30 );
			EXPECT_EQ( info->GetHorizontalResolution(), 204 );
			EXPECT_EQ( info->GetVerticalResolution(), 196 );
		}
	}
}

// Smoothing moves no pixels, yet one step is added to the chain for each kind of source, even for
// black-white, where nothing is smoothed. Callers can thus count on one step per transformer.
TEST( TextureSmootherTest, EveryKindAppendsTheIdentityAndBlackWhiteComesBackItself )
{
	const Twk::CPtr<Image::IImage> sources[] = { TransformTests::BlackWhiteImage( TransformTests::RandomMask( 30, 20, 7 ) ),
		RasterImage( RandomRaster( 30, 20, CV_8UC1, 7 ) ), RasterImage( RandomRaster( 30, 20, CV_8UC3, 7 ) ) };
	for( const Twk::CPtr<Image::IImage>& source : sources ) {
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 30, 20 ) );
		const Twk::CPtr<Image::IImage> result = SmoothImage( source.Ptr(), Params( 2 ).Ptr(), chain.Ptr() );
		// This checks both directions: black-white must return the same object, and gray and RGB
		// must return a new one.
		EXPECT_EQ( result == source, source->GetColorType() == Image::ICT_BlackWhite );
		ASSERT_EQ( chain->GetCount(), 1 );
		const Twk::CPtr<Image::ICoordinatesConverter> step = chain->GetAt( 0 );
		EXPECT_EQ( step->GetResultSize(), Twk::CSize( 30, 20 ) );
		EXPECT_EQ( step->ForwardPoint( Twk::CPoint( 11, 13 ) ), Twk::CPoint( 11, 13 ) );
	}
	Twk::CSize size;
	const Twk::CPtr<Image::IImageTransformer> smoother = Twk::CreateObject<Image::IImageTransformer>( u"Image.TextureSmoother" );
	// The size is known without parameters and without an image, and equals the source size.
	EXPECT_TRUE( smoother->GetResultSize( Twk::CSize( 31, 17 ), nullptr, size ) );
	EXPECT_EQ( size, Twk::CSize( 31, 17 ) );
}

TEST( TextureSmootherTest, ForeignParametersAndMissingSourcesAreRefused )
{
	const Twk::CPtr<Image::IImage> source = RasterImage( RandomRaster( 30, 20, CV_8UC1, 8 ) );
	const Twk::CPtr<Image::IImageTransformer> smoother = Twk::CreateObject<Image::IImageTransformer>( u"Image.TextureSmoother" );
	// This is a valid object of another parameter class, not null, so the refusal is about its
	// type.
	const Twk::CPtr<Twk::IObject> foreign = Twk::CreateObject<Twk::IObject>( u"Image.BinarizationParams" );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 30, 20 ) );
	EXPECT_THROW( smoother->Transform( source.Ptr(), foreign.Ptr(), chain.Ptr() ), Twk::CInternalError );
	// The failed call leaves the chain as it was, without a step for a result that was never made.
	EXPECT_EQ( chain->GetCount(), 0 );
	// Null parameters are accepted with a valid source, as shown above, but a null source is an
	// error.
	EXPECT_THROW( smoother->Transform( nullptr, nullptr, nullptr ), Twk::CInternalError );
}

} // namespace
