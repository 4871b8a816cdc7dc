// The zoom-out fetchers: the majority of each black-white cell (k = 2 beside
// Leptonica's rank reduction at level 3, larger factors beside the cells'
// counts), the truncated mean of each gray
// cell, the cells left out, the result info, sums past 31 bits, and refused
// sources.
#include "tests/stretch/StretchFixtures.h"

#include "image/transform/ZoomOut.h"

#include "tests/support/TestSupport.h"

#include <leptonica/allheaders.h>

namespace {

using namespace StretchTests;
using Image::CZoomOutImpl;
using Image::CZoomOutRle;

// Runs the black-white fetcher over the whole source. The output's size and resolution come from
// the fetcher's own result info, so the tests check that info along with the pixels.
cv::Mat ZoomedOut( IImage* source, int k )
{
	const CPtr<CZoomOutRle> fetcher( new CZoomOutRle( source, k ) );
	return ImageMat( CachedImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() ).Ptr() );
}

cv::Mat ZoomedOutGray( IImage* source, int k )
{
	const CPtr<CZoomOutImpl> fetcher( new CZoomOutImpl( source, k ) );
	return ImageMat( CachedImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() ).Ptr() );
}

// A k x k cell with the first n pixels, row by row, black.
cv::Mat CellWith( int k, int n )
{
	// Index i goes to row i / k and column i % k: with k = 3 and n = 5 the first row is filled,
	// then two pixels of the second. n may not exceed k * k.
	cv::Mat mask = cv::Mat::zeros( k, k, CV_8UC1 );
	for( int i = 0; i < n; i++ ) {
		mask.at<uint8_t>( i / k, i % k ) = 255;
	}
	return mask;
}

TEST( ZoomOutRleTest, MajorityOfEachCell )
{
	struct CCase {
		int K;
		// The smallest count of black pixels that turns the cell black, k * k / 2 + 1. An even
		// split stays white: 2 of 4 is not enough at k = 2, and 8 of 16 is not at k = 4.
		int Needed;
	};
	for( const CCase test : { CCase{ 2, 3 }, CCase{ 3, 5 }, CCase{ 4, 9 }, CCase{ 5, 13 } } ) {
		// One pixel short of the majority must give white, and the next line's exact majority
		// black, which pins the threshold from both sides.
		EXPECT_EQ( cv::countNonZero( ZoomedOut( BlackWhiteImage( CellWith( test.K, test.Needed - 1 ) ).Ptr(), test.K ) ), 0 ) << test.K;
		EXPECT_EQ( cv::countNonZero( ZoomedOut( BlackWhiteImage( CellWith( test.K, test.Needed ) ).Ptr(), test.K ) ), 1 ) << test.K;
	}
	const cv::Mat white = cv::Mat::zeros( 30, 41, CV_8UC1 );
	const cv::Mat black( 30, 41, CV_8UC1, cv::Scalar( 255 ) );
	// 41 columns make 13 cells of 3 with two columns left over, and 30 rows make exactly 10.
	EXPECT_TRUE( SameMat( ZoomedOut( BlackWhiteImage( white ).Ptr(), 3 ), cv::Mat::zeros( 10, 13, CV_8UC1 ) ) );
	EXPECT_TRUE( SameMat( ZoomedOut( BlackWhiteImage( black ).Ptr(), 3 ), cv::Mat( 10, 13, CV_8UC1, cv::Scalar( 255 ) ) ) );

	// 5 x 5 at k = 2: the fifth row and column are not used.
	cv::Mat edges = cv::Mat::zeros( 5, 5, CV_8UC1 );
	edges.row( 4 ).setTo( 255 );
	edges.col( 4 ).setTo( 255 );
	// Only the unused row and column are black, so any black in the result, or a third row or
	// column, would mean they were read.
	const cv::Mat result = ZoomedOut( BlackWhiteImage( edges ).Ptr(), 2 );
	EXPECT_EQ( result.size(), cv::Size( 2, 2 ) );
	EXPECT_EQ( cv::countNonZero( result ), 0 );
}

// Larger factors beside the count of each cell, on random and text pages
// whose widths leave partial bytes of cells and unused columns.
TEST( ZoomOutRleTest, MajorityOfEachCellOnPages )
{
	const std::vector<cv::Mat> masks = { RandomMask( 101, 67, 74, 40 ), RandomMask( 250, 31, 75, 12 ),
		TextMask( 76 )( cv::Rect( 300, 300, 997, 211 ) ).clone() };
	for( const cv::Mat& mask : masks ) {
		for( const int k : { 3, 4, 5, 7 } ) {
			const cv::Mat ours = ZoomedOut( BlackWhiteImage( mask ).Ptr(), k );
			ASSERT_EQ( ours.size(), cv::Size( mask.cols / k, mask.rows / k ) );
			int differences = 0;
			for( int y = 0; y < ours.rows; y++ ) {
				for( int x = 0; x < ours.cols; x++ ) {
					// Integer division makes this a strict majority for odd and even k alike: at k
					// = 3 more than 4 of 9, at k = 4 more than 8 of 16.
					const bool black = cv::countNonZero( mask( cv::Rect( k * x, k * y, k, k ) ) ) > k * k / 2;
					// Differences are counted, not asserted pixel by pixel, so a failure gives one
					// total for each mask and factor.
					differences += black != ( ours.at<uint8_t>( y, x ) != 0 ) ? 1 : 0;
				}
			}
			EXPECT_EQ( differences, 0 ) << mask.cols << " x " << mask.rows << ", k " << k;
		}
	}
}

// k = 2 beside pixReduceRankBinary2 at level 3, on random pages of odd and
// even sides and on a text page.
TEST( ZoomOutRleTest, EqualsRankReductionAtLevel3 )
{
	// The mask 3 pixels wide leaves a single output column and one unused source column.
	std::vector<cv::Mat> masks = { RandomMask( 101, 67, 70, 40 ), RandomMask( 64, 64, 71, 10 ), RandomMask( 3, 999, 72, 5 ) };
	masks.push_back( TextMask( 73 )( cv::Rect( 200, 250, 1201, 801 ) ).clone() );
	for( const cv::Mat& mask : masks ) {
		PIX* pix = pixCreate( mask.cols, mask.rows, 1 );
		for( int y = 0; y < mask.rows; y++ ) {
			for( int x = 0; x < mask.cols; x++ ) {
				if( mask.at<uint8_t>( y, x ) != 0 ) {
					pixSetPixel( pix, x, y, 1 );
				}
			}
		}
		// Level 3 sets a pixel when at least 3 of its 4 sources are set, which is the same as more
		// than half at k = 2. With a null table Leptonica makes its own.
		PIX* reduced = pixReduceRankBinary2( pix, 3, nullptr );
		ASSERT_NE( reduced, nullptr );
		const cv::Mat ours = ZoomedOut( BlackWhiteImage( mask ).Ptr(), 2 );
		ASSERT_EQ( ours.cols, static_cast<int>( pixGetWidth( reduced ) ) );
		ASSERT_EQ( ours.rows, static_cast<int>( pixGetHeight( reduced ) ) );
		int differences = 0;
		for( int y = 0; y < ours.rows; y++ ) {
			for( int x = 0; x < ours.cols; x++ ) {
				l_uint32 value = 0;
				pixGetPixel( reduced, x, y, &value );
				differences += ( value != 0 ) != ( ours.at<uint8_t>( y, x ) != 0 ) ? 1 : 0;
			}
		}
		EXPECT_EQ( differences, 0 ) << mask.cols << " x " << mask.rows;
		// Guards against agreement on blank pages, which would prove nothing.
		EXPECT_GT( cv::countNonZero( ours ), 0 );
		pixDestroy( &reduced );
		pixDestroy( &pix );
	}
}

TEST( ZoomOutImplTest, TruncatedMeanOfEachCell )
{
	// The sum 3 over 4 pixels is 0.75: truncation gives 0 where rounding would give 1.
	const cv::Mat levels = ( cv::Mat_<uint8_t>( 2, 2 ) << 0, 1, 1, 1 );
	EXPECT_EQ( ZoomedOutGray( RasterImage( levels ).Ptr(), 2 ).at<uint8_t>( 0, 0 ), 0 );
	for( const int k : { 2, 3, 5 } ) {
		// 61 and 47 are multiples of none of these factors, so each run also leaves columns and
		// rows out.
		const cv::Mat page = RandomRaster( 61, 47, CV_8UC1, 80 + k );
		const cv::Mat result = ZoomedOutGray( RasterImage( page ).Ptr(), k );
		ASSERT_EQ( result.size(), cv::Size( 61 / k, 47 / k ) );
		for( int y = 0; y < result.rows; y++ ) {
			for( int x = 0; x < result.cols; x++ ) {
				const int sum = static_cast<int>( cv::sum( page( cv::Rect( k * x, k * y, k, k ) ) )[0] );
				ASSERT_EQ( result.at<uint8_t>( y, x ), sum / ( k * k ) ) << k << " at " << x << ", " << y;
			}
		}
	}
}

// Gray line y of a proxy image: every pixel 255.
class CBlackGrayLines : public Image::IImageLineSource {
public:
	explicit CBlackGrayLines( int width ) : line( static_cast<size_t>( width ), 255 ) {}
	// Every row answers the same buffer, so the tall image costs one line of memory. The pointer
	// is valid while this object lives.
	const void* GetLine( int ) override { return line.data(); }

private:
	std::vector<uint8_t> line;
};

// k = 2902: a cell of 255s sums past 31 bits.
TEST( ZoomOutImplTest, CellSumsPast31Bits )
{
	// The smallest such factor: 255 * 2902 * 2902 = 2147509020 exceeds INT32_MAX by 25373, while
	// 2901 still fits. A sum kept in a signed 32-bit integer would overflow.
	const int k = 2902;
	ASSERT_GT( int64_t{ 255 } * k * k, int64_t{ INT32_MAX } );
	// Five extra columns, too few for a second cell, keep the result at one pixel.
	const CPtr<CBlackGrayLines> lines( new CBlackGrayLines( k + 5 ) );
	const CPtr<IImage> source = Image::GetImagesCreator()->CreateProxyGrayImage( k + 5, k, 300, lines.Ptr() );
	const cv::Mat result = ZoomedOutGray( source.Ptr(), k );
	ASSERT_EQ( result.size(), cv::Size( 1, 1 ) );
	EXPECT_EQ( result.at<uint8_t>( 0, 0 ), 255 );
}

TEST( ZoomOutTest, ResultInfoAndBands )
{
	struct CCase {
		int Resolution;
		int K;
		int Expected;
	};
	// Resolutions are divided with truncation, 301 / 4 to 75 and 200 / 3 to 66, and an input of 0
	// stays 0.
	for( const CCase test : { CCase{ 300, 4, 75 }, CCase{ 301, 4, 75 }, CCase{ 0, 2, 0 }, CCase{ 200, 3, 66 } } ) {
		const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 40, 30, 90 ), test.Resolution, 2 * test.Resolution );
		const CPtr<CZoomOutRle> fetcher( new CZoomOutRle( mask.Ptr(), test.K ) );
		const CPtr<Image::IImageInfo> info = fetcher->GetResultInfo();
		EXPECT_EQ( info->GetWidth(), 40 / test.K );
		EXPECT_EQ( info->GetHeight(), 30 / test.K );
		EXPECT_EQ( info->GetHorizontalResolution(), test.Expected ) << test.Resolution << " / " << test.K;
		// The vertical resolution is divided by itself, not derived from the horizontal one: 400 /
		// 3 is 133, where twice 66 would be 132.
		EXPECT_EQ( info->GetVerticalResolution(), 2 * test.Resolution / test.K );
		const CPtr<IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 91 ), test.Resolution, test.Resolution );
		EXPECT_EQ( CPtr<CZoomOutImpl>( new CZoomOutImpl( gray.Ptr(), test.K ) )->GetResultInfo()->GetHorizontalResolution(), test.Expected );
	}
	const CPtr<IImage> wide = BlackWhiteImage( cv::Mat::zeros( 4, 3000, CV_8UC1 ) );
	// The band height follows from the output width, 3000 / 2 = 1500, which gives 173 rows.
	EXPECT_EQ( CPtr<CZoomOutRle>( new CZoomOutRle( wide.Ptr(), 2 ) )->GetBandHeight(), 260000 / 1500 );
}

TEST( ZoomOutTest, RefusedSources )
{
	// 5 wide and 9 high, so k = 6 fits the height and is refused for the width alone.
	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 5, 9, 92 ) );
	const CPtr<IImage> gray = RasterImage( RandomRaster( 5, 9, CV_8UC1, 93 ) );
	const CPtr<IImage> color = RasterImage( RandomRaster( 5, 9, CV_8UC3, 94 ) );
	EXPECT_INTERNAL_ERROR( CZoomOutRle( mask.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( CZoomOutRle( mask.Ptr(), 6 ) ); // narrower than k
	EXPECT_INTERNAL_ERROR( CZoomOutRle( gray.Ptr(), 2 ) );
	EXPECT_INTERNAL_ERROR( CZoomOutRle( nullptr, 2 ) );
	EXPECT_INTERNAL_ERROR( CZoomOutImpl( gray.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( CZoomOutImpl( gray.Ptr(), 6 ) );
	// Each fetcher takes one kind of source: this one refuses black-white and color, the
	// run-length one refuses gray.
	EXPECT_INTERNAL_ERROR( CZoomOutImpl( mask.Ptr(), 2 ) );
	EXPECT_INTERNAL_ERROR( CZoomOutImpl( color.Ptr(), 2 ) );
	const CPtr<CZoomOutRle> fetcher( new CZoomOutRle( mask.Ptr(), 2 ) );
	CRecordingRleWriter writer( 2 );
	// 9 rows at k = 2 give output rows 0 to 3, so 4 is the first one past the end.
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 4, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
}

} // namespace
