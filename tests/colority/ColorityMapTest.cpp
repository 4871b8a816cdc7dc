// The colority map: its tables, the maps of uniform colours, and every map
// beside a plain per-pixel reading of the definition with clamped windows.
#include "image/toolkit/ColorityMap.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace ColorityTests;
using Image::ColorityMap;

// Checks the three maps that ColorityMap::Build makes from a colour raster, read back here as
// matrices. Pixels go through BuildMaps, with a fresh builder or one the caller keeps, and the
// results are held against literal numbers or against ReferenceMaps. That second computation takes
// only the weight tables from ColorityMap, so the tables have a test of their own. The last test
// checks that the output slots survive a refused source.
struct CMaps {
	cv::Mat Grayness;
	cv::Mat Colority;
	cv::Mat GrayLevel;
};

CMaps BuildMaps( const cv::Mat& bgr, ColorityMap& builder )
{
	Twk::CPtr<Image::IImage> grayness;
	Twk::CPtr<Image::IImage> colority;
	Twk::CPtr<Image::IImage> grayLevel;
	ColorityMap::Build( builder, RasterImage( bgr ).Ptr(), grayness, colority, grayLevel );
	return CMaps{ ImageMat( grayness.Ptr() ), ImageMat( colority.Ptr() ), ImageMat( grayLevel.Ptr() ) };
}

CMaps BuildMaps( const cv::Mat& bgr )
{
	ColorityMap builder;
	return BuildMaps( bgr, builder );
}

// The definition pixel by pixel: YCbCr of every pixel, chroma means over the
// 3 x 3 window with coordinates clamped to the image.
CMaps ReferenceMaps( const cv::Mat& bgr )
{
	const ColorityMap::CTables& tables = ColorityMap::Tables();
	const int width = bgr.cols;
	const int height = bgr.rows;
	cv::Mat luma( height, width, CV_32SC1 );
	cv::Mat cb( height, width, CV_32SC1 );
	cv::Mat cr( height, width, CV_32SC1 );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			const cv::Vec3b p = bgr.at<cv::Vec3b>( y, x );
			const int blue = p[0];
			const int green = p[1];
			const int red = p[2];
			// Fixed point with 15 fraction bits: 16384 is the rounding half, and the three weights
			// add up to 32768, so white gives exactly 255.
			luma.at<int>( y, x ) = ( 9798 * red + 19235 * green + 3735 * blue + 16384 ) >> 15;
			// The negative weights add up to 16384 here and in Cr, so any gray gives 0. The shift
			// rounds down: pure red gives -43.03, stored as -44.
			cb.at<int>( y, x ) = ( 16384 * blue - 5529 * red - 10855 * green ) >> 15;
			cr.at<int>( y, x ) = ( 16384 * red - 2664 * blue - 13720 * green ) >> 15;
		}
	}
	CMaps maps{ cv::Mat( height, width, CV_8UC1 ), cv::Mat( height, width, CV_8UC1 ), cv::Mat( height, width, CV_8UC1 ) };
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			int sumCb = 0;
			int sumCr = 0;
			for( int dy = -1; dy <= 1; dy++ ) {
				for( int dx = -1; dx <= 1; dx++ ) {
					// In a 2 x 2 image a pixel counts four times in its own window; the sum has
					// nine terms at every size, down to 1 x 1.
					const int yy = std::clamp( y + dy, 0, height - 1 );
					const int xx = std::clamp( x + dx, 0, width - 1 );
					sumCb += cb.at<int>( yy, xx );
					sumCr += cr.at<int>( yy, xx );
				}
			}
			// Division truncates towards zero, unlike the shifts above: a sum of -44 gives -4, not
			// -5.
			const int meanCb = sumCb / 9;
			const int meanCr = sumCr / 9;
			const int Y = luma.at<int>( y, x );
			maps.GrayLevel.at<uint8_t>( y, x ) = static_cast<uint8_t>( 255 - Y );
			// The smaller of own and smoothed chroma counts, so a coloured speck on white can
			// still score as gray.
			const int c = std::min( std::abs( cb.at<int>( y, x ) ) + std::abs( cr.at<int>( y, x ) ), std::abs( meanCb ) + std::abs( meanCr ) );
			// The colour 200, 150, 150 has Cb -9 and Cr 25: chroma 34 is past the limit and gives
			// 0.
			maps.Grayness.at<uint8_t>( y, x ) = static_cast<uint8_t>( c <= 30 ? ( 30 - c ) * tables.LumaGraynessWeights[Y] / 30 : 0 );

			const int r = ( 32768 * Y + 45940 * meanCr + 16384 ) >> 15;
			const int g = ( 32768 * Y - 11275 * meanCb - 23401 * meanCr + 16384 ) >> 15;
			const int b = ( 32768 * Y + 58066 * meanCb + 16384 ) >> 15;
			int channels[3] = { r, g, b };
			std::sort( channels, channels + 3 );
			// One-sided clamps are enough: whatever the signs of the two means, one channel is at
			// least Y and one at most Y, so hi is never negative and lo never above 255.
			const int hi = std::min( channels[2], 255 );
			const int mid = std::clamp( channels[1], 0, 255 );
			const int lo = std::max( channels[0], 0 );
			int saturation = 0;
			int intensity = hi;
			// Since lo is at least 0, this test also keeps a zero hi out of the division. Channels
			// 96, 69 and 67 give 255 x 29 / 96 = 77.
			if( lo < hi ) {
				saturation = 255 * ( hi - lo ) / hi;
				intensity = ( lo + mid + hi ) / 3;
			}
			const int ws = intensity < 128 ? tables.DarkSaturationWeights[saturation] : tables.LightSaturationWeights[saturation];
			const int wi = tables.IntensityWeights[intensity];
			// Mean chroma lies between -128 and 127, so the index reaches 128 at most.
			const int wc = tables.ChromaWeights[std::max( std::abs( meanCb ), std::abs( meanCr ) )];
			maps.Colority.at<uint8_t>( y, x ) = static_cast<uint8_t>( ( std::min( ws, wi ) * wc + 16384 ) >> 15 );
		}
	}
	return maps;
}

// Luma grayness and chroma weights are on a scale of 255, the others on one of 32768. At 45, half
// way to full weight, dark saturation has a quarter (8192) and light saturation a half (16384).
TEST( ColorityMapTest, TablesHoldTheirValuesAtTheQuotedIndexes )
{
	ColorityMap::InitTables();
	ColorityMap::InitTables();
	EXPECT_EQ( ColorityMap::TablesFillCount(), 1 );
	const ColorityMap::CTables& t = ColorityMap::Tables();
	struct CCase {
		const int32_t* Table;
		int Index;
		int Value;
	};
	const CCase cases[] = {
		{ t.LumaGraynessWeights, 0, 255 },
		{ t.LumaGraynessWeights, 128, 255 },
		{ t.LumaGraynessWeights, 129, 252 },
		{ t.LumaGraynessWeights, 160, 150 },
		{ t.LumaGraynessWeights, 190, 51 },
		{ t.LumaGraynessWeights, 200, 44 },
		{ t.LumaGraynessWeights, 254, 1 },
		{ t.LumaGraynessWeights, 255, 0 },
		{ t.DarkSaturationWeights, 0, 0 },
		{ t.DarkSaturationWeights, 45, 8192 },
		{ t.DarkSaturationWeights, 89, 32043 },
		{ t.DarkSaturationWeights, 90, 32768 },
		{ t.DarkSaturationWeights, 255, 32768 },
		{ t.LightSaturationWeights, 45, 16384 },
		{ t.LightSaturationWeights, 90, 32768 },
		{ t.IntensityWeights, 0, 0 },
		{ t.IntensityWeights, 1, 815 },
		{ t.IntensityWeights, 40, 24576 },
		{ t.IntensityWeights, 80, 32768 },
		{ t.IntensityWeights, 175, 32768 },
		{ t.IntensityWeights, 200, 29568 },
		{ t.IntensityWeights, 254, 815 },
		{ t.IntensityWeights, 255, 0 },
		{ t.ChromaWeights, 0, 0 },
		{ t.ChromaWeights, 10, 127 },
		{ t.ChromaWeights, 20, 255 },
		{ t.ChromaWeights, 128, 255 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( c.Table[c.Index], c.Value ) << c.Index;
	}
}

TEST( ColorityMapTest, UniformColoursGiveTheirGraynessColorityAndLevel )
{
	struct CCase {
		int Red, Green, Blue;
		int Grayness, Colority, GrayLevel;
	};
	// In a uniform image the window mean equals the pixel's own chroma, so the borders give the
	// same numbers. Gray 200 has no chroma: grayness is the luma weight 44, colority 0, level 255
	// - 200 = 55.
	const CCase cases[] = {
		{ 255, 255, 255, 0, 0, 0 },
		{ 0, 0, 0, 255, 0, 255 },
		{ 128, 128, 128, 255, 0, 127 },
		{ 200, 200, 200, 44, 0, 55 },
		{ 255, 0, 0, 0, 255, 179 }, // Y 76, Cb -44, Cr 127
		{ 0, 128, 0, 0, 197, 180 },
		{ 200, 150, 150, 0, 184, 90 },
	};
	for( const CCase& c : cases ) {
		const CMaps maps = BuildMaps( Uniform( 5, 4, Rgb( c.Red, c.Green, c.Blue ) ) );
		for( int y = 0; y < 4; y++ ) {
			for( int x = 0; x < 5; x++ ) {
				ASSERT_EQ( maps.Grayness.at<uint8_t>( y, x ), c.Grayness ) << c.Red << " " << c.Green << " " << c.Blue;
				ASSERT_EQ( maps.Colority.at<uint8_t>( y, x ), c.Colority ) << c.Red << " " << c.Green << " " << c.Blue;
				ASSERT_EQ( maps.GrayLevel.at<uint8_t>( y, x ), c.GrayLevel ) << c.Red << " " << c.Green << " " << c.Blue;
			}
		}
	}
}

TEST( ColorityMapTest, ALonePixelIsJudgedByItsSmoothedChroma )
{
	cv::Mat page = Uniform( 5, 5, Rgb( 255, 255, 255 ) );
	page.at<cv::Vec3b>( 2, 2 ) = cv::Vec3b( 0, 0, 255 );
	const CMaps maps = BuildMaps( page );
	// A ninth of red's chroma, truncated: Cb -4, Cr 14.
	EXPECT_EQ( maps.Colority.at<uint8_t>( 2, 2 ), 130 );
	// Its own chroma is large, the smoothed one 18: (30 - 18) x 255 / 30.
	EXPECT_EQ( maps.Grayness.at<uint8_t>( 2, 2 ), 102 );
	EXPECT_EQ( maps.GrayLevel.at<uint8_t>( 2, 2 ), 179 );
}

TEST( ColorityMapTest, MapsEqualThePlainReadingOnAnySize )
{
	// One builder takes all the sizes in turn, so anything left over from an image of another
	// shape would show up as a difference.
	ColorityMap builder;
	const std::pair<int, int> sizes[] = { { 1, 1 }, { 7, 1 }, { 1, 7 }, { 2, 2 }, { 37, 23 }, { 5, 40 } };
	unsigned seed = 1;
	for( const auto& [width, height] : sizes ) {
		// Noise and blocks of smooth colour, so that every branch is met.
		cv::Mat page = RandomRaster( width, height, CV_8UC3, seed++ );
		cv::Mat smooth;
		cv::GaussianBlur( RandomRaster( width, height, CV_8UC3, seed++ ), smooth, cv::Size( 5, 5 ), 3 );
		// Rounding the half up gives even a one-row page its smooth row.
		smooth( cv::Rect( 0, 0, width, ( height + 1 ) / 2 ) ).copyTo( page( cv::Rect( 0, 0, width, ( height + 1 ) / 2 ) ) );
		const CMaps built = BuildMaps( page, builder );
		const CMaps reference = ReferenceMaps( page );
		EXPECT_TRUE( SameMat( built.Grayness, reference.Grayness ) ) << width << " x " << height;
		EXPECT_TRUE( SameMat( built.Colority, reference.Colority ) ) << width << " x " << height;
		EXPECT_TRUE( SameMat( built.GrayLevel, reference.GrayLevel ) ) << width << " x " << height;
	}
	const cv::Mat page = SyntheticPage( 200, 150 ).Bgr;
	const CMaps built = BuildMaps( page, builder );
	const CMaps reference = ReferenceMaps( page );
	EXPECT_TRUE( SameMat( built.Grayness, reference.Grayness ) );
	EXPECT_TRUE( SameMat( built.Colority, reference.Colority ) );
}

TEST( ColorityMapTest, OnlyRgbSourcesAreMappedAndTheSlotsStayOnFailure )
{
	ColorityMap builder;
	Twk::CPtr<Image::IImage> grayness = RasterImage( cv::Mat( 2, 2, CV_8UC1, cv::Scalar( 9 ) ) );
	// A second reference to the image in the slot: it is the first source, refused for its single
	// channel, and the value the slot must keep.
	const Twk::CPtr<Image::IImage> kept = grayness;
	Twk::CPtr<Image::IImage> colority;
	Twk::CPtr<Image::IImage> grayLevel;
	EXPECT_INTERNAL_ERROR( ColorityMap::Build( builder, kept.Ptr(), grayness, colority, grayLevel ) );
	EXPECT_INTERNAL_ERROR( ColorityMap::Build( builder, BlackWhiteImage( cv::Mat( 2, 2, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), grayness, colority,
		grayLevel ) );
	EXPECT_EQ( grayness, kept );
	EXPECT_TRUE( colority == nullptr && grayLevel == nullptr );
}

} // namespace
