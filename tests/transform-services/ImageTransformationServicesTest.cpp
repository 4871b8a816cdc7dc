// The transformation-services facade: the singleton, the measuring
// operations, connected areas, edges, transposition, contours, painting over
// rectangles with cut and paste, and the operations still waiting for their
// workers.
#include "tests/transform/TransformFixtures.h"

#include "image/binarization/Inpainting.h"
#include "image/color/ColorityLayersSplitter.h"
#include "image/color/ColorityLayersSplittingParams.h"
#include "image/module/ImageServices.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/ConnectedAreas.h"
#include "image/toolkit/GarbageSizeCalculator.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/TransformerHelpers.h"


#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <numeric>
#include <set>
#include <thread>

namespace {

using namespace TransformTests;
using Image::IImageTransformationServices;
using Twk::CPtr;
using Twk::CRect;

// Fetches the object anew on each use, so the tests also rely on repeated calls giving a working
// facade.
CPtr<IImageTransformationServices> Services()
{
	return Image::GetImageTransformationServices();
}

// Returns a vector so that two histograms are compared by their contents and printed on failure.
// Refusals inside the service pass through to the caller.
std::vector<uint32_t> Histogram( Image::IImage* image, int channel )
{
	// Nothing is put into the bins beforehand; the service has to set all 256 itself.
	Image::THistogram256 bins;
	Services()->CalculateHistogram( image, channel, bins );
	return std::vector<uint32_t>( std::begin( bins ), std::end( bins ) );
}

// The reference count, straight from the pixels. Values of one pixel lie side by side, so channel
// 2 of pixel 5 in a three-channel row is byte 3 * 5 + 2 = 17. The matrix must hold 8-bit values,
// as they index the 256 counters.
std::vector<uint32_t> Counts( const cv::Mat& mat, int channel )
{
	std::vector<uint32_t> counts( 256 );
	for( int y = 0; y < mat.rows; y++ ) {
		for( int x = 0; x < mat.cols; x++ ) {
			counts[mat.ptr( y )[mat.channels() * x + channel]]++;
		}
	}
	return counts;
}

// Eight threads may be the first callers at the same time, and they must still end up with one
// object.
TEST( ImageTransformationServicesTest, OneObjectForEveryThread )
{
	std::vector<std::thread> threads;
	// Sized before the threads start, so each writes its own element and no lock or reallocation
	// comes in between.
	std::vector<IImageTransformationServices*> seen( 8 );
	for( size_t i = 0; i < seen.size(); i++ ) {
		// The index is captured by value, since the loop goes on changing it while the thread
		// runs.
		threads.emplace_back( [&seen, i] { seen[i] = Services().Ptr(); } );
	}
	for( std::thread& thread : threads ) {
		// The pointers may be read only after the join, which also makes the writes of the threads
		// visible here.
		thread.join();
	}
	EXPECT_EQ( std::set<IImageTransformationServices*>( seen.begin(), seen.end() ).size(), 1u );
	EXPECT_EQ( seen[0], Services().Ptr() );
	EXPECT_EQ( Services()->GetStretchTwiceResolution( 300 ), 600 );
}

// Gray and colour pages have no garbage size and give 0xFFFFFFFF instead of an error. A null image
// is an error.
TEST( ImageTransformationServicesTest, GarbageSize )
{
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 50, 40, CV_8UC1, 1 ) );
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 50, 40, CV_8UC3, 1 ) );
	EXPECT_EQ( Services()->CalculateGarbageSize( gray.Ptr() ), 0xFFFFFFFFu );
	EXPECT_EQ( Services()->CalculateGarbageSize( colour.Ptr() ), 0xFFFFFFFFu );
	const CPtr<Image::IImage> page = BlackWhiteImage( TextMask( 3 ) );
	Image::CGarbageSizeCalculator calculator( page.Ptr() );
	// The result is there to read only after this call.
	calculator.Calculate();
	EXPECT_EQ( Services()->CalculateGarbageSize( page.Ptr() ), static_cast<uint32_t>( calculator.GetResult() ) );
	EXPECT_INTERNAL_ERROR( Services()->CalculateGarbageSize( nullptr ) );
}

TEST( ImageTransformationServicesTest, Histograms )
{
	// Gray pages count brightness, whatever the channel.
	const cv::Mat stored = RandomRaster( 70, 30, CV_8UC1, 4 );
	const CPtr<Image::IImage> gray = RasterImage( stored );
	cv::Mat brightness;
	// Gray images store the inverse of brightness: stored 0 is white and counts in bin 255. The
	// reference is turned round before counting.
	cv::subtract( cv::Scalar( 255 ), stored, brightness );
	// Channels 3 and 9 are accepted too, while on a colour page channel 4 is refused below.
	for( const int channel : { 0, 1, 2, 3, 9 } ) {
		EXPECT_EQ( Histogram( gray.Ptr(), channel ), Counts( brightness, 0 ) ) << channel;
	}
	const std::vector<uint32_t> white = Histogram( RasterImage( cv::Mat( 10, 20, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), 0 );
	EXPECT_EQ( white[255], 200u );
	// Together with the line above this shows that the other 255 bins are zero.
	EXPECT_EQ( std::accumulate( white.begin(), white.end(), 0u ), 200u );

	// RGB pages: red, green, blue and luminance; pure red has luminance 76.
	const cv::Mat bgr = RandomRaster( 64, 33, CV_8UC3, 5 );
	const CPtr<Image::IImage> colour = RasterImage( bgr );
	// The service numbers its channels red, green, blue, while OpenCV stores blue first, so
	// channel 0 is compared with index 2 and channel 2 with index 0.
	EXPECT_EQ( Histogram( colour.Ptr(), 0 ), Counts( bgr, 2 ) );
	EXPECT_EQ( Histogram( colour.Ptr(), 1 ), Counts( bgr, 1 ) );
	EXPECT_EQ( Histogram( colour.Ptr(), 2 ), Counts( bgr, 0 ) );
	const std::vector<uint32_t> red = Histogram( RasterImage( cv::Mat( 3, 4, CV_8UC3, cv::Scalar( 0, 0, 255 ) ) ).Ptr(), 3 );
	// 3 x 4 pixels, all in one bin. The value 76 agrees with the usual red weight: 0.299 * 255 =
	// 76.2.
	EXPECT_EQ( red[76], 12u );
	const std::vector<uint32_t> luminance = Histogram( colour.Ptr(), 3 );
	// The luminance of mixed colours is checked by its total alone: each of the 64 * 33 pixels is
	// counted once.
	EXPECT_EQ( std::accumulate( luminance.begin(), luminance.end(), 0u ), 64u * 33 );
	Image::THistogram256 r;
	Image::THistogram256 g;
	Image::THistogram256 b;
	// Leftover values in the bins, so the comparison fails if the service adds to them instead of
	// starting from zero.
	std::fill( std::begin( r ), std::end( r ), 77u );
	Services()->CalculateRGBHistograms( colour.Ptr(), r, g, b );
	EXPECT_EQ( std::vector<uint32_t>( std::begin( r ), std::end( r ) ), Counts( bgr, 2 ) );
	EXPECT_EQ( std::vector<uint32_t>( std::begin( g ), std::end( g ) ), Counts( bgr, 1 ) );
	EXPECT_EQ( std::vector<uint32_t>( std::begin( b ), std::end( b ) ), Counts( bgr, 0 ) );

	// Refusals.
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 20, 20, 1 ) );
	EXPECT_INTERNAL_ERROR( Histogram( page.Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( Histogram( colour.Ptr(), 4 ) );
	EXPECT_INTERNAL_ERROR( Histogram( colour.Ptr(), -1 ) );
	EXPECT_INTERNAL_ERROR( Histogram( nullptr, 0 ) );
	// Three histograms need a colour page, although the single histogram accepts a gray one.
	EXPECT_INTERNAL_ERROR( Services()->CalculateRGBHistograms( gray.Ptr(), r, g, b ) );
}

TEST( ImageTransformationServicesTest, DynamicRangeOfBlackWhitePagesAndEmptyArrays )
{
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 4 ) );
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 40, 30, 1 ) );
	const CPtr<Image::IRegion> region = RegionOf( { CRect( 0, 0, 40, 30 ) } );
	// Left empty on purpose: without regions to measure, gray and black-white pages alike give the
	// full range from black to white.
	Twk::CArray<CPtr<Image::IRegion>> regions;
	const Image::CBlankImageColor black{ { 0, 0, 0 }, 255, 0, 0 };
	for( Image::IImage* image : { gray.Ptr(), page.Ptr() } ) {
		Image::CBlankImageColor low;
		Image::CBlankImageColor high;
		Services()->CalculateDynamicRange( image, region.Ptr(), regions, low, high );
		EXPECT_EQ( low, black );
		EXPECT_EQ( high, Image::WhiteBlankImageColor );
	}
	Image::CBlankImageColor low;
	Image::CBlankImageColor high;
	// With a region given, a black-white page still ends at white.
	Services()->CalculateDynamicRange( page.Ptr(), region.Ptr(), { region }, low, high );
	EXPECT_EQ( high, Image::WhiteBlankImageColor );
	// The level fills the three components, the next value is 255 - 70 = 185, and 0x464646 is 70
	// in each byte. The value between them is 0 for level 70 and 1 for level 210 in the next line.
	EXPECT_EQ( Image::LevelColor( 70 ), ( Image::CBlankImageColor{ { 70, 70, 70 }, 185, 0, 0x464646 } ) );
	EXPECT_EQ( Image::LevelColor( 210 ), ( Image::CBlankImageColor{ { 210, 210, 210 }, 45, 1, 0xD2D2D2 } ) );
	// Gray pages with regions: the dark end at most 70, the light one at least 210.
	Services()->CalculateDynamicRange( gray.Ptr(), region.Ptr(), { region }, low, high );
	EXPECT_LE( low.Rgb.Red, 70 );
	EXPECT_GE( high.Rgb.Red, 210 );
	// The region argument is required even where the array of regions is empty.
	EXPECT_INTERNAL_ERROR( Services()->CalculateDynamicRange( gray.Ptr(), nullptr, regions, low, high ) );
	EXPECT_INTERNAL_ERROR( Services()->CalculateDynamicRange( nullptr, region.Ptr(), regions, low, high ) );
}

// The areas are checked twice: against the tree builder, area by area, and against OpenCV's own
// count on the same mask.
TEST( ImageTransformationServicesTest, ConnectedAreasEdgesAndTransposition )
{
	const cv::Mat mask = RandomMask( 120, 90, 8 );
	const CPtr<Image::IImage> page = BlackWhiteImage( mask );
	Twk::CArray<CPtr<Image::IRegion>> regions;
	Services()->GetBWConnectedAreas( page.Ptr(), regions );
	Twk::CArray<CPtr<Image::IRegion>> expected;
	Image::BuildConnectedAreasTree( page.Ptr(), expected, 0 );
	// Stops on different lengths, because the loop below indexes both arrays with the same number.
	// The order of the areas has to match as well.
	ASSERT_EQ( regions.size(), expected.size() );
	for( size_t i = 0; i < regions.size(); i++ ) {
		EXPECT_EQ( regions[i]->GetArea(), expected[i]->GetArea() );
		EXPECT_EQ( regions[i]->GetBoundingRect(), expected[i]->GetBoundingRect() );
	}
	// Starts at 5 to show that the count is added to the caller's value and does not replace it.
	int count = 5;
	Services()->CountBWConnectedAreas( page.Ptr(), count );
	EXPECT_EQ( count, 5 + static_cast<int>( expected.size() ) );
	cv::Mat labels;
	// OpenCV counts the background as label 0, hence the minus one. The 8 joins pixels that touch
	// at a corner, which the services must do too.
	EXPECT_EQ( cv::connectedComponents( mask, labels, 8 ) - 1, static_cast<int>( expected.size() ) );

	const CPtr<Image::IImage> white = BlackWhiteImage( cv::Mat::zeros( 10, 10, CV_8UC1 ) );
	Twk::CArray<CPtr<Image::IRegion>> none;
	Services()->GetBWConnectedAreas( white.Ptr(), none );
	EXPECT_TRUE( none.empty() );
	int zero = 0;
	Services()->CountBWConnectedAreas( white.Ptr(), zero );
	EXPECT_EQ( zero, 0 );
	// The array still holds the areas of the first call. An output array that is not empty is
	// refused instead of being cleared or extended.
	EXPECT_INTERNAL_ERROR( Services()->GetBWConnectedAreas( page.Ptr(), regions ) );
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 10, 10, CV_8UC1, 1 ) );
	// The array passed here is still empty, so the refusal comes from the gray image.
	EXPECT_INTERNAL_ERROR( Services()->GetBWConnectedAreas( gray.Ptr(), none ) );
	EXPECT_INTERNAL_ERROR( Services()->CountBWConnectedAreas( gray.Ptr(), zero ) );

	CPtr<Image::IImage> edges;
	Image::CBWImageHelper( page.Ptr() ).CreateEdgeImage( edges, false );
	EXPECT_TRUE( SameMat( ImageMat( Services()->CreateBWEdgeImage( page.Ptr() ).Ptr() ), ImageMat( edges.Ptr() ) ) );
	EXPECT_INTERNAL_ERROR( Services()->CreateBWEdgeImage( gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Services()->CreateBWEdgeImage( nullptr ) );

	// The reference swaps rows and columns, so the 120 x 90 page becomes 90 x 120.
	cv::Mat transposed;
	cv::transpose( mask, transposed );
	EXPECT_TRUE( SameMat( ImageMat( Services()->TransposeBWImage( page.Ptr() ).Ptr() ), transposed ) );
	EXPECT_INTERNAL_ERROR( Services()->TransposeBWImage( gray.Ptr() ) );
}

TEST( ImageTransformationServicesTest, FilterTextureAndContours )
{
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 60, 40, 2 ) );
	// Reaches exactly to the right and bottom edges of the 60 x 40 page. Right and bottom are
	// exclusive, so this is still inside, while the next region, one column wider, is not.
	const CPtr<Image::IRegion> inside = RegionOf( { CRect( 5, 5, 60, 40 ) } );
	const CPtr<Image::IRegion> outside = RegionOf( { CRect( 5, 5, 61, 40 ) } );
	// The same object comes back, not a copy.
	EXPECT_EQ( Services()->FilterTexture( page.Ptr(), inside.Ptr() ).Ptr(), page.Ptr() );
	EXPECT_INTERNAL_ERROR( Services()->FilterTexture( page.Ptr(), outside.Ptr() ) );

	// Filters off at scale 1 keep the page; scale 2 doubles it.
	const cv::Mat mask = ImageMat( page.Ptr() );
	EXPECT_TRUE( SameMat( ImageMat( Services()->SmoothBWContours( page.Ptr(), 0, 1, 0, 0, 0 ).Ptr() ), mask ) );
	const CPtr<Image::IImage> doubled = Services()->SmoothBWContours( page.Ptr(), 0, 2, 0, 0, 0 );
	cv::Mat enlarged;
	// Nearest neighbour turns each pixel into a 2 x 2 block, so doubling must not smooth or shift
	// an edge while the filters are off.
	cv::resize( mask, enlarged, cv::Size( 120, 80 ), 0, 0, cv::INTER_NEAREST );
	EXPECT_TRUE( SameMat( ImageMat( doubled.Ptr() ), enlarged ) );
	EXPECT_EQ( doubled->GetImageInfo()->GetHorizontalResolution(), 600 );
	EXPECT_INTERNAL_ERROR( Services()->SmoothBWContours( page.Ptr(), 0, 0, 0, 0, 0 ) );
	// 2 to the power 31, one more than a signed 32-bit integer can hold. Like scale 0 it is
	// refused.
	EXPECT_INTERNAL_ERROR( Services()->SmoothBWContours( page.Ptr(), 0, 0x80000000u, 0, 0, 0 ) );
}

// The page is split at column 20, so the majority inside a rectangle follows from its columns
// alone. The last rectangle covers the whole page, which is half black and half white: a tie, so
// everything turns white.
TEST( ImageTransformationServicesTest, PaintOverRegionsOfBlackWhitePages )
{
	// Left half black: a rectangle over 12 black and 8 white columns.
	cv::Mat mask = cv::Mat::zeros( 40, 40, CV_8UC1 );
	mask.colRange( 0, 20 ).setTo( 255 );
	const CPtr<Image::IImage> page = BlackWhiteImage( mask );
	// No mask is passed: on black-white pages the colour is decided from the page itself, in mode
	// 0 as well.
	const auto painted = [&]( const CRect& rect, int mode ) { return ImageMat( Services()->PaintOverRegions( page.Ptr(), nullptr, rect, mode ).Ptr() ); };

	// Outside the page, or 6 pixels or less in mode 1: the source itself.
	for( const CRect& rect : { CRect( 40, 0, 50, 10 ), CRect( -10, -10, 0, 5 ), CRect( 5, 5, 5, 30 ) } ) {
		EXPECT_EQ( Services()->PaintOverRegions( page.Ptr(), nullptr, rect, 0 ).Ptr(), page.Ptr() );
	}
	// A width of 6 is used up by the frame of 3 pixels on either side, so no inner rectangle
	// remains. The next line does the same with the height.
	EXPECT_EQ( Services()->PaintOverRegions( page.Ptr(), nullptr, CRect( 10, 10, 16, 30 ), 1 ).Ptr(), page.Ptr() );
	EXPECT_EQ( Services()->PaintOverRegions( page.Ptr(), nullptr, CRect( 10, 10, 30, 16 ), 1 ).Ptr(), page.Ptr() );

	// Mode 0: the whole rectangle in its majority colour, ties white.
	cv::Mat expected = mask.clone();
	// Columns 8 to 19 are black and 20 to 27 white, 12 against 8, so the rectangle turns black,
	// which is 255 in the mask.
	expected( cv::Rect( 8, 5, 20, 10 ) ).setTo( 255 );
	EXPECT_TRUE( SameMat( painted( CRect( 8, 5, 28, 15 ), 0 ), expected ) );
	expected = mask.clone();
	// Columns 10 to 19 against 20 to 29: ten each, and the tie gives white.
	expected( cv::Rect( 10, 5, 20, 10 ) ).setTo( 0 );
	EXPECT_TRUE( SameMat( painted( CRect( 10, 5, 30, 15 ), 0 ), expected ) );
	// Mode 1: the frame of 3 pixels decides, the inner rectangle is painted.
	// Columns 14 to 29: the frame has 6 + 3 black columns... of 16, the inner 10 x 4.
	expected = mask.clone();
	// The rectangle has 16 x 10 pixels and the inner one 10 x 4, which leaves 120 in the frame. Of
	// these 6 * 10 - 3 * 4 = 48 are black, a minority, so the inner part turns white.
	expected( cv::Rect( 17, 13, 10, 4 ) ).setTo( 0 );
	EXPECT_TRUE( SameMat( painted( CRect( 14, 10, 30, 20 ), 1 ), expected ) );
	expected = mask.clone();
	// Here 14 of the 16 columns are black: 140 pixels less the 40 inner ones gives 100 black of
	// 120 in the frame, so black wins.
	expected( cv::Rect( 9, 13, 10, 4 ) ).setTo( 255 );
	EXPECT_TRUE( SameMat( painted( CRect( 6, 10, 22, 20 ), 1 ), expected ) );
	// Other modes paint as mode 1 on black-white pages.
	EXPECT_TRUE( SameMat( painted( CRect( 6, 10, 22, 20 ), 2 ), expected ) );
	// A host rectangle at the ends of the int range is clipped in 64 bits.
	EXPECT_TRUE( SameMat( painted( CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ), 0 ), cv::Mat::zeros( 40, 40, CV_8UC1 ) ) );
}

TEST( ImageTransformationServicesTest, PaintOverRegionsOfRasterPages )
{
	// A smooth gradient: painted pixels stay within the values around them.
	cv::Mat source( 30, 40, CV_8UC1 );
	for( int y = 0; y < source.rows; y++ ) {
		for( int x = 0; x < source.cols; x++ ) {
			// Runs from 40 to 40 + 156 + 58 = 254, so the sum fits a byte and does not wrap round.
			source.at<uint8_t>( y, x ) = static_cast<uint8_t>( 40 + 4 * x + 2 * y );
		}
	}
	const CPtr<Image::IImage> gray = RasterImage( source );
	const CPtr<Image::IImage> mask = BlackWhiteImage( RandomMask( 40, 30, 2 ) );
	EXPECT_EQ( Services()->PaintOverRegions( gray.Ptr(), mask.Ptr(), CRect( 50, 0, 60, 10 ), 0 ).Ptr(), gray.Ptr() );
	EXPECT_EQ( Services()->PaintOverRegions( gray.Ptr(), nullptr, CRect( 0, 0, 6, 20 ), 1 ).Ptr(), gray.Ptr() );
	// Mode 2 is refused here, whereas on black-white pages it paints as mode 1.
	EXPECT_INTERNAL_ERROR( Services()->PaintOverRegions( gray.Ptr(), mask.Ptr(), CRect( 0, 0, 20, 20 ), 2 ) );
	// Mode 0 needs the mask on a raster page, since the mask says which pixels to fill.
	EXPECT_INTERNAL_ERROR( Services()->PaintOverRegions( gray.Ptr(), nullptr, CRect( 0, 0, 20, 20 ), 0 ) );

	// The smallest rectangle around the differing pixels, on single-channel pictures; empty when
	// the two are equal.
	const auto changedArea = []( const cv::Mat& a, const cv::Mat& b ) { return cv::boundingRect( a != b ); };
	// Filled pixels must not go below or above the values found in the source, 40 to 254.
	const auto withinSource = [&]( const cv::Mat& painted ) {
		double low = 0, high = 0;
		cv::minMaxLoc( painted, &low, &high );
		return low >= 40 && high <= 40 + 4 * 39 + 2 * 29;
	};
	// Mode 1: only the rectangle shrunk by 3 changes.
	const cv::Mat byFrame = ImageMat( Services()->PaintOverRegions( gray.Ptr(), nullptr, CRect( 5, 5, 35, 25 ), 1 ).Ptr() );
	// 5 + 3 = 8 on the left and top, 35 - 3 = 32 and 25 - 3 = 22 on the right and bottom, hence 24
	// x 14. The union stays equal to this rectangle only if nothing outside it changed.
	EXPECT_TRUE( ( cv::Rect( 8, 8, 24, 14 ) | changedArea( byFrame, source ) ) == cv::Rect( 8, 8, 24, 14 ) );
	EXPECT_TRUE( withinSource( byFrame ) );
	// Mode 0: the cut mask's black marks are filled (a mostly white mask), the
	// prepared mask may grow them, but only the rectangle changes.
	cv::Mat marks = cv::Mat::zeros( 30, 40, CV_8UC1 );
	// This mark lies inside the painted rectangle, which spans 5 to 25 on both axes. The next one
	// starts at column 30, so its pixels must stay as they are.
	marks( cv::Rect( 12, 10, 6, 5 ) ).setTo( 255 );
	marks( cv::Rect( 30, 2, 4, 4 ) ).setTo( 255 );
	const CPtr<Image::IImage> markMask = BlackWhiteImage( marks );
	const cv::Mat byMask = ImageMat( Services()->PaintOverRegions( gray.Ptr(), markMask.Ptr(), CRect( 5, 5, 25, 25 ), 0 ).Ptr() );
	const cv::Rect changed = changedArea( byMask, source );
	// Needed beside the next check, which an untouched page would pass as well.
	EXPECT_FALSE( changed.empty() );
	EXPECT_TRUE( ( cv::Rect( 5, 5, 20, 20 ) | changed ) == cv::Rect( 5, 5, 20, 20 ) ) << changed;
	EXPECT_TRUE( withinSource( byMask ) );
	// The same from the inverted, mostly black mask.
	cv::Mat inverted = 255 - marks;
	const cv::Mat byInverted = ImageMat( Services()->PaintOverRegions( gray.Ptr(), BlackWhiteImage( inverted ).Ptr(), CRect( 5, 5, 25, 25 ), 0 ).Ptr() );
	// The rarer colour of the mask is taken as the marks, so a mask and its inverse give the same
	// picture.
	EXPECT_TRUE( SameMat( byInverted, byMask ) );
	// Colour pages: every channel as the gray page.
	cv::Mat colourSource;
	// Three equal channels, so the colour result can be compared with the gray one repeated three
	// times.
	cv::merge( std::vector<cv::Mat>{ source, source, source }, colourSource );
	const cv::Mat colourFrame = ImageMat( Services()->PaintOverRegions( RasterImage( colourSource ).Ptr(), nullptr, CRect( 5, 5, 35, 25 ), 1 ).Ptr() );
	cv::Mat grayFrame;
	cv::merge( std::vector<cv::Mat>{ byFrame, byFrame, byFrame }, grayFrame );
	EXPECT_TRUE( SameMat( colourFrame, grayFrame ) );
}

// The facade must give the same picture as the inpainting called directly, for both values of the
// flag and modes 0 to 2.
TEST( ImageTransformationServicesTest, InpaintImageHandsOnToTheInpainting )
{
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 5 ) );
	const CPtr<Image::IImage> mask = BlackWhiteImage( RandomMask( 40, 30, 5 ) );
	const CPtr<Image::IImageServices> imageServices = Image::GetImageServices();
	for( const bool kept : { false, true } ) {
		for( const int mode : { 0, 1, 2 } ) {
			EXPECT_TRUE( SameMat( ImageMat( Services()->InpaintImage( gray.Ptr(), mask.Ptr(), kept, mode, 1 ).Ptr() ),
				ImageMat( Image::Inpaint( imageServices.Ptr(), gray.Ptr(), mask.Ptr(), kept, mode, 1 ).Ptr() ) ) )
				<< kept << " " << mode;
		}
	}
	// The second argument has to be a black-white mask; the gray page in its place is refused.
	EXPECT_INTERNAL_ERROR( Services()->InpaintImage( gray.Ptr(), gray.Ptr(), true, 0, 1 ) );
}

TEST( ImageTransformationServicesTest, PastePatch )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		const cv::Mat base = RandomRaster( 30, 20, type, 3 );
		const cv::Mat patch = RandomRaster( 12, 9, type, 4 );
		const CPtr<Image::IImage> image = RasterImage( base );
		// A patch that fits, one over the top left corner, one over the bottom right corner, and
		// one at the origin.
		for( const Twk::CPoint& at : { Twk::CPoint( 3, 4 ), Twk::CPoint( -5, -2 ), Twk::CPoint( 25, 15 ), Twk::CPoint( 0, 0 ) } ) {
			cv::Mat expected = base.clone();
			// Clips the patch to the page. At (-5, -2) the 12 x 9 patch leaves a 7 x 7 target at
			// the origin, and the copied part starts at (5, 2) in the patch.
			const cv::Rect target = cv::Rect( at.x, at.y, 12, 9 ) & cv::Rect( 0, 0, 30, 20 );
			patch( cv::Rect( target.x - at.x, target.y - at.y, target.width, target.height ) ).copyTo( expected( target ) );
			const CPtr<Image::IImage> pasted = Image::PasteImagePatch( image.Ptr(), RasterImage( patch ).Ptr(), at );
			EXPECT_TRUE( SameMat( ImageMat( pasted.Ptr() ), expected ) ) << at.x << ", " << at.y;
			// A paste that has an effect gives a new image. The loop relies on the source staying
			// as it was, since the next position starts from it again.
			EXPECT_NE( pasted.Ptr(), image.Ptr() );
		}
		// Column 30 is the first one past the right edge, so nothing overlaps and the source
		// itself comes back.
		EXPECT_EQ( Image::PasteImagePatch( image.Ptr(), RasterImage( patch ).Ptr(), Twk::CPoint( 30, 0 ) ).Ptr(), image.Ptr() );
		// Also no overlap, at a position whose negation would overflow an int.
		EXPECT_EQ( Image::PasteImagePatch( image.Ptr(), RasterImage( patch ).Ptr(), Twk::CPoint( INT_MIN, 0 ) ).Ptr(), image.Ptr() );
	}
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 30, 20, CV_8UC1, 3 ) );
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 30, 20, CV_8UC3, 3 ) );
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 30, 20, 3 ) );
	// Page and patch must be of the same colour type. The next line shows that matching types are
	// not enough: black-white pages are refused.
	EXPECT_INTERNAL_ERROR( Image::PasteImagePatch( gray.Ptr(), colour.Ptr(), Twk::CPoint() ) );
	EXPECT_INTERNAL_ERROR( Image::PasteImagePatch( page.Ptr(), page.Ptr(), Twk::CPoint() ) );
}

TEST( ImageTransformationServicesTest, ReduceImageSizeThroughTheFacade )
{
	const CPtr<Image::IImage> image = RasterImage( RandomRaster( 1000, 500, CV_8UC3, 2 ) );
	const CPtr<Image::IImage> reduced = Services()->ReduceImageSize( image.Ptr(), Twk::CSize( 100, 100 ), nullptr );
	EXPECT_EQ( reduced->GetImageInfo()->GetWidth(), 100 );
	EXPECT_EQ( reduced->GetImageInfo()->GetHeight(), 50 );
	EXPECT_EQ( reduced->GetColorType(), Image::ICT_Color );
}

// The facade and the splitter get the same page and the same default parameters, and the three
// outputs are compared. The page holds both dark text and a coloured mark, so the gray and the
// colour layer each have something to show.
TEST( ImageTransformationServicesTest, SplitColorityLayersHandsOnToTheSplitter )
{
	// Black text and a red stamp on paper.
	cv::Mat page( 120, 160, CV_8UC3, cv::Scalar( 245, 245, 245 ) );
	cv::putText( page, "Text", cv::Point( 10, 50 ), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar( 20, 20, 20 ), 3 );
	// OpenCV takes blue, green, red, so this is a strong red.
	cv::circle( page, cv::Point( 110, 80 ), 25, cv::Scalar( 40, 30, 220 ), 5 );
	const CPtr<Image::IImage> image = RasterImage( page );
	const auto params = Twk::CreateObject<Image::IColorityLayersSplittingParams>( u"Image.ColorityLayersSplittingParams" );
	CPtr<Image::IImage> gray;
	CPtr<Image::IImage> colour;
	CPtr<Image::IImage> cleaned;
	Services()->SplitColorityLayers( image.Ptr(), params.Ptr(), gray, colour, cleaned );
	CPtr<Image::IImage> expectedGray;
	CPtr<Image::IImage> expectedColour;
	CPtr<Image::IImage> expectedCleaned;
	Image::CColorityLayersSplitter::Split( image.Ptr(), params.Ptr(), expectedGray, expectedColour, expectedCleaned );
	ASSERT_NE( gray, nullptr );
	ASSERT_NE( colour, nullptr );
	EXPECT_TRUE( SameMat( ImageMat( gray.Ptr() ), ImageMat( expectedGray.Ptr() ) ) );
	EXPECT_TRUE( SameMat( ImageMat( colour.Ptr() ), ImageMat( expectedColour.Ptr() ) ) );
	// The third layer may be absent; both ways must agree on whether there is one.
	EXPECT_EQ( cleaned == nullptr, expectedCleaned == nullptr );
	// Two splits have run by now, through the facade and directly, yet the table has been filled
	// once.
	EXPECT_EQ( Image::CColorityLayersSplitter::BlendTableFillCount(), 1 );

	const CPtr<Image::IImage> grayPage = RasterImage( cv::Mat( 20, 20, CV_8UC1, cv::Scalar( 3 ) ) );
	// The parameters are the ones that worked above, so the refusal is due to the gray page.
	EXPECT_INTERNAL_ERROR( Services()->SplitColorityLayers( grayPage.Ptr(), params.Ptr(), gray, colour, cleaned ) );
	EXPECT_INTERNAL_ERROR( Services()->SplitColorityLayers( image.Ptr(), nullptr, gray, colour, cleaned ) );
}

TEST( ImageTransformationServicesTest, ArgumentChecksComeBeforeTheWork )
{
	const CPtr<IImageTransformationServices> services = Services();
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 20, 20, CV_8UC3, 1 ) );
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 20, 20, 1 ) );
	const uint8_t color[3] = { 250, 10, 30 };
	// The last two values are swapped against the line above, so the second is larger than the
	// third, and FindColors refuses that.
	const uint8_t backwards[3] = { 250, 30, 10 };
	EXPECT_INTERNAL_ERROR( services->FindColors( colour.Ptr(), backwards ) );
	// Uses the well-ordered values, so the missing image is the reason for the error.
	EXPECT_INTERNAL_ERROR( services->FindColors( nullptr, color ) );
	// The size asked for is one pixel wider than the 20 x 20 page.
	EXPECT_INTERNAL_ERROR( services->StretchBWToGray( page.Ptr(), Twk::CSize( 21, 20 ) ) );
}

} // namespace
