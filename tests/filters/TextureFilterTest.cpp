// The texture filter fetchers: worked windows, the flatness limit, borders,
// regions (their own copy), refusals, and both fetchers beside a brute force
// of the formula through the facade's lazy images.
#include "image/filters/TextureFilterFetchers.h"

#include "image/transform/ImageTransformationServices.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using TransformTests::ImageMat;
using TransformTests::RandomRaster;
using TransformTests::RasterImage;
using TransformTests::RegionOf;
using TransformTests::SameMat;

// Wraps the matrix as an image, filters it through the services facade and reads the result back
// into a matrix. The temporary region and the filtered image live until the end of the return
// statement, by which time ImageMat has built the matrix.
cv::Mat Filtered( const cv::Mat& source, const std::vector<Twk::CRect>& rects )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( source );
	return ImageMat( Image::GetImageTransformationServices()->FilterTexture( image.Ptr(), RegionOf( rects ).Ptr() ).Ptr() );
}

// Right and bottom are one past the last pixel, so a matrix 40 wide and 30 high gives (0, 0, 40,
// 30).
Twk::CRect Whole( const cv::Mat& mat )
{
	return Twk::CRect( 0, 0, mat.cols, mat.rows );
}

// Fixed-point luminance of a blue, green, red pixel. The weights add up to 32768, so white stays
// 255 after the shift by 15, and adding 16384 rounds to the nearest level.
int Luma( const cv::Vec3b& p )
{
	return ( 3735 * p[0] + 19235 * p[1] + 9798 * p[2] + 16384 ) >> 15;
}

// The filter read straight from its description.
cv::Mat BruteFilter( const cv::Mat& source, const cv::Mat& inside )
{
	// Starting from a copy leaves borders, pixels outside the mask and edges as they were. Sums
	// are read from source, not from result, so a pixel already filtered does not influence its
	// neighbours.
	cv::Mat result = source.clone();
	const bool rgb = source.type() == CV_8UC3;
	const auto level = [&]( int x, int y ) { return rgb ? Luma( source.at<cv::Vec3b>( y, x ) ) : source.at<uint8_t>( y, x ); };
	// The window reaches one pixel each way, so the first and last rows and columns are skipped,
	// and an image with fewer than three rows or columns has no pixel to filter.
	for( int y = 1; y + 1 < source.rows; y++ ) {
		for( int x = 1; x + 1 < source.cols; x++ ) {
			if( inside.at<uint8_t>( y, x ) == 0 ) {
				continue;
			}
			int sum = 0;
			for( int dy = -1; dy <= 1; dy++ ) {
				for( int dx = -1; dx <= 1; dx++ ) {
					sum += level( x + dx, y + dy );
				}
			}
			// Integer division drops the fraction here and in the quadrant means below. The limit
			// is compared with these truncated values, so rounding instead would move windows
			// across it.
			const int m = sum / 9;
			int d = 0;
			// The pairs are the top left corners of the four 2 x 2 quadrants of the window,
			// relative to the centre. The quadrants overlap, and the centre pixel belongs to all
			// four.
			for( const auto& [qx, qy] : { std::pair{ -1, -1 }, std::pair{ 0, -1 }, std::pair{ -1, 0 }, std::pair{ 0, 0 } } ) {
				const int q = ( level( x + qx, y + qy ) + level( x + qx + 1, y + qy ) + level( x + qx, y + qy + 1 ) + level( x + qx + 1, y + qy + 1 ) ) / 4;
				d += ( q - m ) * ( q - m );
			}
			// The limit itself already counts as an edge: 3599 is smoothed, 3600 is kept.
			if( d >= 3600 ) {
				continue;
			}
			if( !rgb ) {
				result.at<uint8_t>( y, x ) = static_cast<uint8_t>( m );
				continue;
			}
			// Flatness is decided once, on luminance, and then the three channels are averaged
			// separately. Rounded luminance would not give back the channel values.
			for( int c = 0; c < 3; c++ ) {
				int channel = 0;
				for( int dy = -1; dy <= 1; dy++ ) {
					for( int dx = -1; dx <= 1; dx++ ) {
						channel += source.at<cv::Vec3b>( y + dy, x + dx )[c];
					}
				}
				result.at<cv::Vec3b>( y, x )[c] = static_cast<uint8_t>( channel / 9 );
			}
		}
	}
	return result;
}

// Fills a 3 x 3 gray window row by row. Exactly nine values are needed: fewer leave pixels unset,
// more write past the matrix.
cv::Mat Window( std::initializer_list<int> values )
{
	cv::Mat mat( 3, 3, CV_8UC1 );
	int i = 0;
	for( const int v : values ) {
		mat.at<uint8_t>( i / 3, i % 3 ) = static_cast<uint8_t>( v );
		i++;
	}
	return mat;
}

TEST( TextureFilterTest, WorkedWindows )
{
	struct CCase {
		const char* Name;
		cv::Mat Window;
		int Centre;
	};
	// The last two windows sit on either side of the limit. "D 3599" has mean 150 and quadrants
	// 111, 108, 145 and 167, so D = 1521 + 1764 + 25 + 289 = 3599 and the centre becomes 150. "D
	// 3600" has mean 109 and quadrants 99, 55, 119 and 87, so D = 100 + 2916 + 100 + 484 = 3600
	// and the centre stays 12. Changing any value can shift a truncated mean and lose the exact
	// limit.
	const CCase cases[] = {
		// m 13, every quadrant 17, D = 64.
		{ "spot", Window( { 10, 10, 10, 10, 40, 10, 10, 10, 10 } ), 13 },
		// m 66, quadrants 0 and 100, D = 11024: an edge is kept.
		{ "edge", Window( { 0, 0, 200, 0, 0, 200, 0, 0, 200 } ), 0 },
		{ "D 3599", Window( { 199, 19, 181, 128, 100, 135, 154, 201, 233 } ), 150 },
		{ "D 3600", Window( { 150, 46, 114, 188, 12, 48, 134, 142, 148 } ), 12 },
	};
	for( const CCase& c : cases ) {
		// In a 3 x 3 image the centre is the one pixel with a full window, so it alone is
		// compared.
		EXPECT_EQ( Filtered( c.Window, { Whole( c.Window ) } ).at<uint8_t>( 1, 1 ), c.Centre ) << c.Name;
	}
	// Equal-luminance red and green in a checkerboard: flat, so every
	// channel takes its mean (5 red and 4 green pixels).
	cv::Mat board( 3, 3, CV_8UC3 );
	for( int i = 0; i < 9; i++ ) {
		board.at<cv::Vec3b>( i / 3, i % 3 ) = i % 2 == 0 ? cv::Vec3b( 0, 0, 255 ) : cv::Vec3b( 0, 129, 0 );
	}
	// Both colours have luminance 76, so the mean and the quadrants are 76 and D is 0. Without
	// this equality the expected means below would not follow.
	ASSERT_EQ( Luma( cv::Vec3b( 0, 0, 255 ) ), Luma( cv::Vec3b( 0, 129, 0 ) ) );
	// Green is 4 * 129 / 9 = 57 and red is 5 * 255 / 9 = 141, both truncated.
	EXPECT_EQ( Filtered( board, { Whole( board ) } ).at<cv::Vec3b>( 1, 1 ), cv::Vec3b( 0, 57, 141 ) );
}

TEST( TextureFilterTest, BordersRegionsAndSmallImages )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		// Small images come back unchanged; so does everything outside the region.
		for( const cv::Size size : { cv::Size( 1, 9 ), cv::Size( 2, 9 ), cv::Size( 9, 1 ), cv::Size( 9, 2 ), cv::Size( 1, 1 ) } ) {
			const cv::Mat source = RandomRaster( size.width, size.height, type, 5 );
			EXPECT_TRUE( SameMat( Filtered( source, { Whole( source ) } ), source ) ) << size;
		}
		const cv::Mat source = RandomRaster( 40, 30, type, 6 );
		EXPECT_TRUE( SameMat( Filtered( source, {} ), source ) );
		// Nine equal values divide by 9 without a remainder, so averaging a uniform image gives
		// back the same levels.
		const cv::Mat uniform( 30, 40, type, cv::Scalar( 77, 12, 200 ) );
		EXPECT_TRUE( SameMat( Filtered( uniform, { Whole( uniform ) } ), uniform ) );
		// A smooth ramp is flat everywhere: only the border rows and columns stay.
		cv::Mat ramp( 30, 40, type );
		for( int y = 0; y < ramp.rows; y++ ) {
			for( int x = 0; x < ramp.cols; x++ ) {
				// The largest value is 3 * 39 + 2 * 29 = 175, so the ramp does not wrap around in
				// a byte.
				ramp.at<uint8_t>( y, x * ramp.channels() ) = static_cast<uint8_t>( 3 * x + 2 * y );
			}
		}
		const cv::Mat filtered = Filtered( ramp, { Whole( ramp ) } );
		EXPECT_TRUE( SameMat( filtered.row( 0 ), ramp.row( 0 ) ) );
		EXPECT_TRUE( SameMat( filtered.row( 29 ), ramp.row( 29 ) ) );
		EXPECT_TRUE( SameMat( filtered.col( 0 ), ramp.col( 0 ) ) );
		EXPECT_TRUE( SameMat( filtered.col( 39 ), ramp.col( 39 ) ) );
	}
}

// Every line of the lazy images equals the brute force, for regions of
// several rectangles (touching the borders too).
TEST( TextureFilterTest, EqualsItsFormula )
{
	// The last set holds a column one pixel wide and a single pixel, to catch errors at the starts
	// and ends of short runs.
	const std::vector<std::vector<Twk::CRect>> regions = {
		{ Twk::CRect( 0, 0, 157, 93 ) },
		{ Twk::CRect( 3, 4, 60, 50 ), Twk::CRect( 100, 0, 157, 20 ), Twk::CRect( 0, 80, 157, 93 ) },
		{ Twk::CRect( 10, 10, 11, 80 ), Twk::CRect( 40, 30, 41, 31 ) },
	};
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( unsigned seed = 1; seed <= 3; seed++ ) {
			// Random pixels are rarely flat: smooth them into texture with edges.
			cv::Mat source = RandomRaster( 157, 93, type, seed );
			cv::GaussianBlur( source, source, cv::Size( 5, 5 ), 1.0 + seed );
			// In the gray image just the first component counts, so the block is black. A straight
			// step from 0 to 128 gives mean 42, quadrants 0 and 64 and D = 4496, which is kept as
			// an edge.
			cv::rectangle( source, cv::Rect( 20, 20, 50, 30 ), cv::Scalar( 0, 40, 250 ), cv::FILLED );
			for( const auto& rects : regions ) {
				const cv::Mat inside = TransformTests::RegionMask( rects, source.size() );
				EXPECT_TRUE( SameMat( Filtered( source, rects ), BruteFilter( source, inside ) ) ) << type << " " << seed;
			}
		}
	}
	// A text page.
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 2 );
	cv::Mat gray( page.Height, page.Width, CV_8UC1 );
	for( int y = 0; y < gray.rows; y++ ) {
		std::memcpy( gray.ptr( y ), page.Row( y ), static_cast<size_t>( gray.cols ) );
	}
	EXPECT_TRUE( SameMat( Filtered( gray, { Whole( gray ) } ), BruteFilter( gray, cv::Mat( gray.size(), CV_8UC1, cv::Scalar( 255 ) ) ) ) );
}

// Writes fetched lines into a matrix.
class CMatWriter : public Image::IGrayImageWriter {
public:
	// Lines go straight into the matrix, so releasing one has nothing left to do. The zero fill
	// makes a line that was not fetched show up in the comparison.
	explicit CMatWriter( cv::Size size ) : Mat( size, CV_8UC1, cv::Scalar( 0 ) ) {}
	cv::Mat Mat;
	Image::CGrayColor* GetLineBuffer( int y ) override { return Mat.ptr( y ); }
	void ReleaseLine( int ) override {}
	void SetImageFlag() override {}
};

TEST( TextureFilterTest, KeepsItsOwnRegion )
{
	cv::Mat smooth;
	cv::GaussianBlur( RandomRaster( 60, 40, CV_8UC1, 8 ), smooth, cv::Size( 7, 7 ), 3 );
	const Twk::CPtr<Image::IRegion> region = RegionOf( { Twk::CRect( 5, 5, 50, 30 ) } );
	const Twk::CPtr<Image::IImage> image = RasterImage( smooth );
	// Comes before the threads start, because their fetches read this one image at the same time.
	image->PrepareForConcurrentReading();
	const Twk::CPtr<Image::IImage> filtered = Image::GetImageTransformationServices()->FilterTexture( image.Ptr(), region.Ptr() );
	const Twk::CPtr<Image::CFilterTextureGrayImageFetcher> fetcher( new Image::CFilterTextureGrayImageFetcher( image.Ptr(), region.Ptr() ) );
	// The caller's region changes, and is queried, while the lines are made.
	region->AssignRect( Twk::CRect( 0, 0, 2, 2 ) );
	std::vector<Twk::CPtr<CMatWriter>> writers;
	std::vector<std::thread> threads;
	// The writers are complete before the first thread starts, since the threads reach the vector
	// by reference and growing it would move its elements under them.
	for( int i = 0; i < 4; i++ ) {
		writers.emplace_back( new CMatWriter( smooth.size() ) );
	}
	for( int i = 0; i < 4; i++ ) {
		// The index is captured by value because the loop variable changes while the threads run.
		// With a writer of its own, no thread writes into another's matrix.
		threads.emplace_back( [&, i] {
			for( int round = 0; round < 20; round++ ) {
				for( int y = 0; y < smooth.rows; y++ ) {
					fetcher->Fetch( y, writers[static_cast<size_t>( i )].Ptr() );
				}
			}
		} );
	}
	for( int round = 0; round < 200; round++ ) {
		region->GetRLELine( round % 40 );
	}
	// The matrices may be compared once the threads that write them have ended.
	for( std::thread& thread : threads ) {
		thread.join();
	}
	const cv::Mat expected = BruteFilter( smooth, TransformTests::RegionMask( { Twk::CRect( 5, 5, 50, 30 ) }, smooth.size() ) );
	// Guards the checks below: if filtering changed nothing here, an untouched image would pass
	// them too. The region assigned later could change at most pixel (1, 1), so using it by
	// mistake would also be noticed.
	EXPECT_FALSE( SameMat( expected, smooth ) );
	EXPECT_TRUE( SameMat( ImageMat( filtered.Ptr() ), expected ) );
	for( const auto& writer : writers ) {
		EXPECT_TRUE( SameMat( writer->Mat, expected ) );
	}
}

// Records the line a fetch writes.
template<class TWriter, class T>
class CLineRecorder : public TWriter {
public:
	// One row serves as the buffer for every line, so later lines overwrite earlier ones and the
	// line numbers are what remains. The width must cover the image's, 20 in the test below.
	explicit CLineRecorder( int width ) : row( static_cast<size_t>( width ) ) {}
	std::vector<int> Written;
	T* GetLineBuffer( int y ) override
	{
		Written.push_back( y );
		return row.data();
	}
	void ReleaseLine( int ) override {}
	void SetImageFlag() override {}

private:
	std::vector<T> row;
};

TEST( TextureFilterTest, Refusals )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 20, 10, CV_8UC1, 1 ) );
	const Twk::CPtr<Image::IImage> colour = RasterImage( RandomRaster( 20, 10, CV_8UC3, 1 ) );
	const Twk::CPtr<Image::IImage> page = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 20, 10, 1 ) );
	const Twk::CPtr<Image::IRegion> region = RegionOf( { Twk::CRect( 0, 0, 20, 10 ) } );
	// For both fetchers the constructor refuses a missing image, a missing region and an image of
	// the other pixel type, before any line is fetched.
	EXPECT_INTERNAL_ERROR( Image::CFilterTextureGrayImageFetcher( nullptr, region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CFilterTextureGrayImageFetcher( gray.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CFilterTextureGrayImageFetcher( colour.Ptr(), region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CFilterTextureRGBImageFetcher( nullptr, region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CFilterTextureRGBImageFetcher( colour.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CFilterTextureRGBImageFetcher( gray.Ptr(), region.Ptr() ) );
	// Exactly the line asked for; none outside the image.
	const Twk::CPtr<Image::CFilterTextureGrayImageFetcher> fetcher( new Image::CFilterTextureGrayImageFetcher( gray.Ptr(), region.Ptr() ) );
	const Twk::CPtr<CLineRecorder<Image::IGrayImageWriter, Image::CGrayColor>> writer(
		new CLineRecorder<Image::IGrayImageWriter, Image::CGrayColor>( 20 ) );
	for( const int y : { 0, 4, 9 } ) {
		fetcher->Fetch( y, writer.Ptr() );
	}
	// Comparing the whole list also shows that a fetch asks for one buffer, and not for those of
	// the neighbouring lines it averages.
	EXPECT_EQ( writer->Written, ( std::vector<int>{ 0, 4, 9 } ) );
	// With 10 rows the valid lines are 0 to 9, so 10 and -1 are the nearest ones outside.
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 10, writer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( -1, writer.Ptr() ) );
	const Twk::CPtr<Image::CFilterTextureRGBImageFetcher> rgb( new Image::CFilterTextureRGBImageFetcher( colour.Ptr(), region.Ptr() ) );
	const Twk::CPtr<CLineRecorder<Image::IRGBImageWriter, Image::CRGBColor>> rgbWriter(
		new CLineRecorder<Image::IRGBImageWriter, Image::CRGBColor>( 20 ) );
	EXPECT_INTERNAL_ERROR( rgb->Fetch( 10, rgbWriter.Ptr() ) );
	// The facade: a region reaching outside the image, a black-white page itself.
	const auto services = Image::GetImageTransformationServices();
	// The right side of 21 is one column past the image's width of 20.
	EXPECT_INTERNAL_ERROR( services->FilterTexture( gray.Ptr(), RegionOf( { Twk::CRect( 0, 0, 21, 10 ) } ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( services->FilterTexture( gray.Ptr(), nullptr ) );
	EXPECT_EQ( services->FilterTexture( page.Ptr(), region.Ptr() ), page );
}

} // namespace
