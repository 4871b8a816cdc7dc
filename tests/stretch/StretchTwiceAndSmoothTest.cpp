// Stretch twice and smooth: a per-pixel brute force of the 5 x 5 box rule
// read downwards, upwards and band by band in any order; worked cases; the
// result info and bands; refused images; and the quality of a doubled
// 150-dpi text page against its 300-dpi truth beside pixel doubling.
#include "tests/stretch/StretchFixtures.h"

#include "image/transform/StretchTwiceAndSmooth.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iostream>
#include <random>

namespace {

using namespace StretchTests;
using Image::CStretchTwiceAndSmoothFetcher;

// The doubling by its definition, pixel by pixel: copied pixels keep their
// value, inserted ones between agreeing pixels take it, the others are
// decided against the midpoint of the box about the left (upper) column.
class CModel {
public:
	CModel( const cv::Mat& gray, const cv::Mat& mask ) : gray( gray ), mask( mask ), w( mask.cols ), h( mask.rows ) {}

	cv::Mat Result() const
	{
		cv::Mat result( 2 * h, 2 * w, CV_8UC1 );
		for( int y = 0; y < h; y++ ) {
			for( int X = 0; X < 2 * w; X++ ) {
				result.at<uint8_t>( 2 * y, X ) = EvenPixel( y, X ) ? 255 : 0;
				result.at<uint8_t>( 2 * y + 1, X ) = ( y == h - 1 ? EvenPixel( y, X ) : OddPixel( y, X ) ) ? 255 : 0;
			}
		}
		return result;
	}

private:
	const cv::Mat gray;
	const cv::Mat mask;
	const int w;
	const int h;

	bool Black( int x, int y ) const { return mask.at<uint8_t>( y, x ) != 0; }
	int G( int x, int y ) const { return gray.at<uint8_t>( y, x ); }

	// b c + d a and b d of the box of column x about row y.
	void Box( int x, int y, int& threshold, int& bd ) const
	{
		int a = 0;
		int b = 0;
		int c = 0;
		int d = 0;
		for( int j = std::max( 0, y - 2 ); j <= std::min( h - 1, y + 2 ); j++ ) {
			for( int i = std::max( 0, x - 2 ); i <= std::min( w - 1, x + 2 ); i++ ) {
				if( Black( i, j ) ) {
					c += G( i, j );
					d++;
				} else {
					a += G( i, j );
					b++;
				}
			}
		}
		threshold = b * c + d * a;
		bd = b * d;
	}
	bool BetweenColumns( int x, int y ) const
	{
		int threshold = 0;
		int bd = 0;
		Box( x, y, threshold, bd );
		return x == w - 1 ? G( x, y ) * bd * 2 >= threshold : ( G( x, y ) + G( x + 1, y ) ) * bd >= threshold;
	}
	bool BetweenRows( int x, int y ) const
	{
		int threshold = 0;
		int bd = 0;
		Box( x, y, threshold, bd );
		if( x == w - 1 ) {
			return ( G( x, y ) + G( x, y + 1 ) ) * bd >= threshold;
		}
		return ( ( G( x, y ) + G( x + 1, y ) + G( x, y + 1 ) + G( x + 1, y + 1 ) ) * bd * 2 ) / 4 >= threshold;
	}
	bool VerticalPair( int x, int y ) const
	{
		int threshold = 0;
		int bd = 0;
		Box( x, y, threshold, bd );
		return ( G( x, y ) + G( x, y + 1 ) ) * bd >= threshold;
	}
	bool EvenPixel( int y, int X ) const
	{
		const int x = X / 2;
		if( X % 2 == 0 ) {
			return Black( x, y );
		}
		if( x == w - 1 ) {
			return Black( x, y ) && BetweenColumns( x, y );
		}
		return Black( x, y ) == Black( x + 1, y ) ? Black( x, y ) : BetweenColumns( x, y );
	}
	bool OddPixel( int y, int X ) const
	{
		const int x = X / 2;
		if( X % 2 == 0 ) {
			return Black( x, y ) == Black( x, y + 1 ) ? Black( x, y ) : VerticalPair( x, y );
		}
		const int last = std::min( w - 1, x + 1 );
		int black = 0;
		int count = 0;
		for( int i = x; i <= last; i++ ) {
			black += ( Black( i, y ) ? 1 : 0 ) + ( Black( i, y + 1 ) ? 1 : 0 );
			count += 2;
		}
		if( black == 0 ) {
			return false;
		}
		if( black == count && x < w - 1 ) {
			return true;
		}
		return BetweenRows( x, y );
	}
};

// A gray page of blurred blots and its binarization, with a few pixels flipped.
void RandomPage( int width, int height, unsigned seed, cv::Mat& gray, cv::Mat& mask )
{
	gray = RandomRaster( std::max( 2, width / 6 ), std::max( 2, height / 6 ), CV_8UC1, seed );
	cv::resize( gray, gray, cv::Size( width, height ), 0, 0, cv::INTER_CUBIC );
	cv::Mat noise = RandomRaster( width, height, CV_8UC1, seed + 1 );
	noise = noise / 8;
	gray = gray + noise - 16;
	mask = gray > 127;
	std::mt19937 random( seed );
	for( int i = 0; i < width * height / 40; i++ ) {
		mask.at<uint8_t>( static_cast<int>( random() % height ), static_cast<int>( random() % width ) ) ^= 255;
	}
}

CPtr<CStretchTwiceAndSmoothFetcher> Fetcher( const cv::Mat& gray, const cv::Mat& mask )
{
	return CPtr<CStretchTwiceAndSmoothFetcher>( new CStretchTwiceAndSmoothFetcher( RasterImage( gray ).Ptr(), BlackWhiteImage( mask ).Ptr() ) );
}

CPtr<IImage> Doubled( const cv::Mat& gray, const cv::Mat& mask )
{
	const CPtr<CStretchTwiceAndSmoothFetcher> fetcher = Fetcher( gray, mask );
	return CachedImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() );
}

// The rows of an image read from the last to the first.
cv::Mat ReadUpwards( IImage* image )
{
	const CSize size = SizeOf( image );
	cv::Mat mat = cv::Mat::zeros( size.cy, size.cx, CV_8UC1 );
	const auto reader = Image::GetTypedImageReader<CRleStroke>( image );
	for( int y = size.cy - 1; y >= 0; y-- ) {
		for( const CRleStroke* run = reader->GetLine( y ); !Image::IsTerminator( *run ); run++ ) {
			mat.row( y ).colRange( run->Start, run->End ).setTo( 255 );
		}
		reader->ReleaseLine( y );
	}
	return mat;
}

cv::Mat RecordedMask( const CRecordingRleWriter& writer, int width, int height )
{
	cv::Mat mat = cv::Mat::zeros( height, width, CV_8UC1 );
	for( const auto& [y, row] : writer.Rows ) {
		EXPECT_TRUE( !row.empty() && Image::IsTerminator( row.back() ) ) << "row " << y;
		for( size_t i = 0; i + 1 < row.size(); i++ ) {
			EXPECT_LT( row[i].Start, row[i].End );
			EXPECT_TRUE( i == 0 || row[i - 1].End < row[i].Start ) << "row " << y << " runs touch or overlap";
			mat.row( y ).colRange( row[i].Start, row[i].End ).setTo( 255 );
		}
	}
	return mat;
}

TEST( StretchTwiceAndSmoothTest, EqualsTheBoxRuleInAnyReadingOrder )
{
	struct CCase {
		int W;
		int H;
	};
	unsigned seed = 110;
	// 1000 columns: bands of 64 result rows, so reading moves between bands.
	for( const CCase test : { CCase{ 1000, 150 }, CCase{ 37, 29 }, CCase{ 1, 9 }, CCase{ 9, 1 }, CCase{ 2, 2 } } ) {
		cv::Mat gray;
		cv::Mat mask;
		RandomPage( test.W, test.H, seed, gray, mask );
		seed += 2;
		const cv::Mat expected = CModel( gray, mask ).Result();
		EXPECT_TRUE( SameMat( ImageMat( Doubled( gray, mask ).Ptr() ), expected ) ) << test.W << " x " << test.H << " downwards";
		EXPECT_TRUE( SameMat( ReadUpwards( Doubled( gray, mask ).Ptr() ), expected ) ) << test.W << " x " << test.H << " upwards";

		// Band by band in a shuffled order through one fetcher, some bands twice.
		const CPtr<CStretchTwiceAndSmoothFetcher> fetcher = Fetcher( gray, mask );
		const int band = fetcher->GetBandHeight();
		std::vector<int> starts;
		for( int y = 0; y < 2 * test.H; y += band ) {
			starts.push_back( y );
		}
		std::mt19937 random( seed );
		std::shuffle( starts.begin(), starts.end(), random );
		CRecordingRleWriter writer( 2 * test.W );
		for( const int start : starts ) {
			fetcher->Fetch( std::min( 2 * test.H - 1, start + band - 1 ), &writer );
		}
		EXPECT_TRUE( SameMat( RecordedMask( writer, 2 * test.W, 2 * test.H ), expected ) ) << test.W << " x " << test.H << " shuffled";
		CRecordingRleWriter again( 2 * test.W );
		fetcher->Fetch( 0, &again );
		EXPECT_EQ( again.Rows.begin()->second, writer.Rows.begin()->second );
	}
}

TEST( StretchTwiceAndSmoothTest, WorkedCases )
{
	const cv::Mat white = cv::Mat::zeros( 6, 7, CV_8UC1 );
	const CPtr<CStretchTwiceAndSmoothFetcher> whiteFetcher = Fetcher( RandomRaster( 7, 6, CV_8UC1, 120 ), white );
	CRecordingRleWriter whiteRows( 14 );
	whiteFetcher->Fetch( 0, &whiteRows );
	ASSERT_EQ( whiteRows.Rows.size(), 12u );
	for( const auto& [y, row] : whiteRows.Rows ) {
		EXPECT_EQ( row, std::vector<CRleStroke>{ Image::RleTerminator } ) << "row " << y;
	}
	// All black: no white pixel in any box, b = 0, every test holds.
	const cv::Mat black( 6, 7, CV_8UC1, cv::Scalar( 255 ) );
	const CPtr<CStretchTwiceAndSmoothFetcher> blackFetcher = Fetcher( RandomRaster( 7, 6, CV_8UC1, 121 ), black );
	CRecordingRleWriter blackRows( 14 );
	blackFetcher->Fetch( 11, &blackRows );
	for( const auto& [y, row] : blackRows.Rows ) {
		EXPECT_EQ( row, ( std::vector<CRleStroke>{ { 0, 14 }, Image::RleTerminator } ) ) << "row " << y;
	}

	// One black pixel at (5, 5) of level 200 among levels 10, its left
	// neighbour 0: the midpoint (230 / 23 + 200) / 2 is reached on the right
	// ((200 + 10) / 2) but not on the left ((0 + 200) / 2).
	cv::Mat gray( 11, 11, CV_8UC1, cv::Scalar( 10 ) );
	gray.at<uint8_t>( 5, 5 ) = 200;
	gray.at<uint8_t>( 5, 4 ) = 0;
	cv::Mat dot = cv::Mat::zeros( 11, 11, CV_8UC1 );
	dot.at<uint8_t>( 5, 5 ) = 255;
	const cv::Mat result = ImageMat( Doubled( gray, dot ).Ptr() );
	EXPECT_TRUE( SameMat( result.row( 10 ).colRange( 8, 14 ), ( cv::Mat_<uint8_t>( 1, 6 ) << 0, 0, 255, 255, 0, 0 ) ) );
	EXPECT_EQ( cv::countNonZero( result.row( 10 ) ), 2 );
	// Rows 9 and 11 hold the vertical pairs of the dot's column only.
	for( const int y : { 9, 11 } ) {
		EXPECT_EQ( cv::countNonZero( result.row( y ) ), 1 ) << y;
		EXPECT_EQ( result.at<uint8_t>( y, 10 ), 255 ) << y;
	}
	EXPECT_EQ( cv::countNonZero( result ), 4 );

	// The last source row's odd result row repeats its even row.
	cv::Mat page;
	cv::Mat mask;
	RandomPage( 30, 12, 122, page, mask );
	const cv::Mat doubled = ImageMat( Doubled( page, mask ).Ptr() );
	EXPECT_TRUE( SameMat( doubled.row( 23 ), doubled.row( 22 ) ) );
	EXPECT_GT( cv::countNonZero( doubled.row( 22 ) ), 0 );
}

TEST( StretchTwiceAndSmoothTest, ResultInfoBandsAndRefusals )
{
	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 100, 40, 130 ), 300, 0 );
	const CPtr<IImage> gray = RasterImage( RandomRaster( 100, 40, CV_8UC1, 131 ) );
	const CPtr<CStretchTwiceAndSmoothFetcher> fetcher( new CStretchTwiceAndSmoothFetcher( gray.Ptr(), mask.Ptr() ) );
	const CPtr<Image::IImageInfo> info = fetcher->GetResultInfo();
	EXPECT_EQ( info->GetWidth(), 200 );
	EXPECT_EQ( info->GetHeight(), 80 );
	EXPECT_EQ( info->GetHorizontalResolution(), 600 );
	EXPECT_EQ( info->GetVerticalResolution(), 0 );
	// 260000 bytes over lines of 101 words, rounded up to even: 643 -> 644.
	EXPECT_EQ( fetcher->GetBandHeight(), 644 );
	const CPtr<IImage> wideMask = BlackWhiteImage( cv::Mat::zeros( 2, 16256, CV_8UC1 ) );
	const CPtr<IImage> wideGray = RasterImage( cv::Mat::zeros( 2, 16256, CV_8UC1 ) );
	EXPECT_EQ( CPtr<CStretchTwiceAndSmoothFetcher>( new CStretchTwiceAndSmoothFetcher( wideGray.Ptr(), wideMask.Ptr() ) )->GetBandHeight(), 4 );

	CRecordingRleWriter writer( 200 );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 80, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( -1, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
	EXPECT_INTERNAL_ERROR( CStretchTwiceAndSmoothFetcher( nullptr, mask.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CStretchTwiceAndSmoothFetcher( gray.Ptr(), nullptr ) );
	// The gray rows are read at the black-white columns: other sizes are refused.
	for( const CSize size : { CSize( 99, 40 ), CSize( 100, 39 ), CSize( 101, 41 ) } ) {
		const CPtr<IImage> other = RasterImage( RandomRaster( size.cx, size.cy, CV_8UC1, 132 ) );
		EXPECT_INTERNAL_ERROR( CStretchTwiceAndSmoothFetcher( other.Ptr(), mask.Ptr() ) ) << size.cx << " x " << size.cy;
	}
	EXPECT_INTERNAL_ERROR( CStretchTwiceAndSmoothFetcher( mask.Ptr(), mask.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CStretchTwiceAndSmoothFetcher( gray.Ptr(), gray.Ptr() ) );
	// Doubled resolutions stay within an int: up to 1073741823 dpi on either
	// axis; beyond, the stretch itself refuses before anything is made.
	const cv::Mat small = RandomMask( 6, 4, 133 );
	const CPtr<IImage> smallGray = RasterImage( RandomRaster( 6, 4, CV_8UC1, 134 ) );
	const CPtr<IImage> largest = BlackWhiteImage( small, 1073741823, 1073741823 );
	EXPECT_EQ( CStretchTwiceAndSmoothFetcher( smallGray.Ptr(), largest.Ptr() ).GetResultInfo()->GetVerticalResolution(), 2147483646 );
	for( const CSize resolutions : { CSize( 1073741824, 300 ), CSize( 300, 1073741824 ), CSize( INT_MAX, INT_MAX ) } ) {
		const CPtr<IImage> page = BlackWhiteImage( small, resolutions.cx, resolutions.cy );
		std::string refusal;
		try {
			CStretchTwiceAndSmoothFetcher refused( smallGray.Ptr(), page.Ptr() );
		} catch( const Twk::CInternalError& error ) {
			refusal = error.what();
		}
		EXPECT_NE( refusal.find( "StretchTwiceAndSmooth" ), std::string::npos ) << refusal;
		// No reader is left behind: the page can be written.
		EXPECT_NE( page->GetImageWriter(), nullptr );
	}
}

// A 150-dpi page whose pixel (x, y) is sampled at 300-dpi pixel (2x, 2y),
// the correspondence of the doubling: the ink under a tent of 3 x 3 pixels
// about it (weights 1/2 at the sides).
cv::Mat PointSampledHalf( const cv::Mat& ink )
{
	cv::Mat tent;
	const cv::Mat kernel = ( cv::Mat_<float>( 1, 3 ) << 0.25f, 0.5f, 0.25f );
	cv::sepFilter2D( ink, tent, CV_32F, kernel, kernel, cv::Point( -1, -1 ), 0, cv::BORDER_REPLICATE );
	cv::Mat half( ink.rows / 2, ink.cols / 2, CV_32F );
	for( int y = 0; y < half.rows; y++ ) {
		for( int x = 0; x < half.cols; x++ ) {
			half.at<float>( y, x ) = tent.at<float>( 2 * y, 2 * x );
		}
	}
	cv::Mat gray;
	half.convertTo( gray, CV_8U );
	return gray;
}

// A text page binarized at 150 dpi and doubled has fewer wrong pixels
// against the page binarized at 300 dpi than pixel doubling. From a page of
// box means instead (a 150-dpi pixel over 2 x 2 300-dpi pixels) the
// doubling's pixels lie half a 300-dpi pixel off the truth's: reported only.
TEST( StretchTwiceAndSmoothTest, QualityOfADoubledTextPage )
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 140 );
	const cv::Mat ink( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Ink.data() ) );
	const cv::Mat truth = ink >= 128;
	const auto wrongPixels = [&truth]( const cv::Mat& gray, int& smoothWrong, int& doubledWrong ) {
		const cv::Mat mask = gray >= 128;
		const cv::Mat smooth = ImageMat( Doubled( gray, mask ).Ptr() );
		cv::Mat doubled;
		cv::resize( mask, doubled, cv::Size(), 2, 2, cv::INTER_NEAREST );
		const cv::Rect area( 0, 0, smooth.cols, smooth.rows );
		smoothWrong = cv::countNonZero( smooth != truth( area ) );
		doubledWrong = cv::countNonZero( doubled != truth( area ) );
	};
	int smoothWrong = 0;
	int doubledWrong = 0;
	wrongPixels( PointSampledHalf( ink ), smoothWrong, doubledWrong );
	cv::Mat boxMeans;
	cv::resize( ink, boxMeans, cv::Size( page.Width / 2, page.Height / 2 ), 0, 0, cv::INTER_AREA );
	int boxSmoothWrong = 0;
	int boxDoubledWrong = 0;
	wrongPixels( boxMeans, boxSmoothWrong, boxDoubledWrong );
	std::cout << "wrong pixels against the 300-dpi truth (" << cv::countNonZero( truth ) << " black of " << truth.total()
			  << "): stretch twice and smooth " << smoothWrong << ", pixel doubling " << doubledWrong << "; from box means "
			  << boxSmoothWrong << " and " << boxDoubledWrong << "\n";
	RecordProperty( "SmoothWrongPixels", smoothWrong );
	RecordProperty( "DoubledWrongPixels", doubledWrong );
	RecordProperty( "BoxMeansSmoothWrongPixels", boxSmoothWrong );
	RecordProperty( "BoxMeansDoubledWrongPixels", boxDoubledWrong );
	EXPECT_LT( smoothWrong, doubledWrong );
}

} // namespace
