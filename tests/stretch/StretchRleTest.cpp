// The interpolating stretch of black-white images: worked cases, the share
// of exactly 127/255, agreement with a threshold of OpenCV's float resize of
// the 0/1 image, the source rows it locks, and refused arguments.
#include "tests/stretch/StretchFixtures.h"
#include "tests/stretch/MaskStretchReference.h"

#include "image/module/ErrorIds.h"
#include "image/transform/StretchImpl.h"
#include "image/transform/StretchRleImpl.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

namespace {

using namespace StretchTests;

cv::Mat StretchedMask( const cv::Mat& mask, int width, int height )
{
	const CPtr<IImage> source = BlackWhiteImage( mask );
	return ImageMat( CachedImage( width, height, new Image::CStretchRleImpl( source.Ptr(), width, height ) ).Ptr() );
}

// The tables the black-white stretch shares with the gray and colour ones.
TEST( StretchRleImplTest, InterpolationTables )
{
	struct CEntry {
		int First;
		int Last;
		std::vector<float> Weights;
	};
	struct CCase {
		int S;
		int D;
		std::vector<CEntry> Entries;
	};
	const float third = 1.0f / 3;
	const CCase cases[] = {
		{ 2, 4, { { 0, 0, { 1 } }, { 0, 1, { 0.75f, 0.25f } }, { 0, 1, { 0.25f, 0.75f } }, { 1, 1, { 1 } } } },
		{ 4, 2, { { 0, 1, { 0.5f, 0.5f } }, { 2, 3, { 0.5f, 0.5f } } } },
		{ 3, 2, { { 0, 1, { 2 * third, third } }, { 1, 2, { third, 2 * third } } } },
		{ 5, 3, { { 0, 1, { 0.6f, 0.4f } }, { 1, 3, { 0.2f, 0.6f, 0.2f } }, { 3, 4, { 0.4f, 0.6f } } } },
		{ 3, 3, { { 0, 0, { 1 } }, { 1, 2, { 1, 0 } }, { 2, 2, { 1 } } } },
		{ 1, 3, { { 0, 0, { 1 } }, { 0, 0, { 1 } }, { 0, 0, { 1 } } } },
		{ 4, 1, { { 0, 3, { 0.25f, 0.25f, 0.25f, 0.25f } } } },
	};
	for( const CCase& test : cases ) {
		const Image::CStretchTable table( test.S, test.D );
		ASSERT_EQ( table.Size(), test.D );
		for( int i = 0; i < test.D; i++ ) {
			const CEntry& expected = test.Entries[static_cast<size_t>( i )];
			EXPECT_EQ( table[i].First, expected.First ) << test.S << " -> " << test.D << " entry " << i;
			ASSERT_EQ( table[i].Last, expected.Last ) << test.S << " -> " << test.D << " entry " << i;
			for( int k = 0; k <= expected.Last - expected.First; k++ ) {
				EXPECT_NEAR( table.WeightsOf( table[i] )[k], expected.Weights[static_cast<size_t>( k )], 1e-6 ) << test.S << " -> " << test.D;
			}
		}
	}
}

TEST( StretchRleImplTest, WorkedCases )
{
	struct CCase {
		const char* Name;
		std::vector<std::string> Source;
		std::vector<std::string> Result;
	};
	const CCase cases[] = {
		{ "one black pixel to 3 x 3", { "#" }, { "###", "###", "###" } },
		{ "checkerboard to one pixel: 0.5 is black", { "#.", ".#" }, { "#" } },
		{ "doubling a line: shares 1, 0.75, 0.25, 0", { "#." }, { "##.." } },
		{ "halving: shares 0.5 and 0.5", { "#..#" }, { "##" } },
		{ "three to two: 2/3 and 1/3", { "#.." }, { "#." } },
		{ "five to three: 0.6, 0.6, then 0", { "#.#.." }, { "##." } },
		{ "white stays white", { "....", "...." }, { "......", "......", "......" } },
		{ "black stays black", { "###", "###" }, { "#####" } },
		{ "a kept side maps to itself", { "#.#", ".#." }, { "#.#", "#.#", ".#.", ".#." } },
	};
	for( const CCase& test : cases ) {
		const cv::Mat expected = MaskOf( test.Result );
		EXPECT_TRUE( SameMat( StretchedMask( MaskOf( test.Source ), expected.cols, expected.rows ), expected ) ) << test.Name;
	}
}

// 2 -> 510 puts result column 254 at share 127/255 of the black second
// source column exactly, and column 253 just below.
TEST( StretchRleImplTest, ShareOfExactly127Over255IsBlack )
{
	const Image::CStretchTable columns( 2, 510 );
	ASSERT_EQ( columns[254].First, 0 );
	ASSERT_EQ( columns[254].Last, 1 );
	ASSERT_EQ( columns.WeightsOf( columns[254] )[1], Image::CStretchRleImpl::BlackShare );
	ASSERT_LT( columns.WeightsOf( columns[253] )[1], Image::CStretchRleImpl::BlackShare );
	const cv::Mat result = StretchedMask( MaskOf( { ".#" } ), 510, 1 );
	EXPECT_EQ( result.at<uint8_t>( 0, 254 ), 255 );
	EXPECT_EQ( result.at<uint8_t>( 0, 253 ), 0 );
	EXPECT_EQ( cv::countNonZero( result ), 510 - 254 );
}

// One axis at a time, beside cv::resize of the 0/1 image in floats (linear
// enlarging, area reducing) thresholded at 127/255; shares within 1e-5 of
// the threshold may go either way.
TEST( StretchRleImplTest, ThresholdOfFloatResize )
{
	struct CCase {
		int W;
		int H;
		int w;
		int h;
	};
	const CCase cases[] = {
		{ 61, 43, 150, 43 }, { 61, 43, 61, 97 }, { 120, 80, 47, 80 }, { 120, 80, 120, 29 }, { 90, 90, 45, 90 }, { 33, 70, 33, 7 },
		{ 200, 5, 1, 5 }, { 1, 9, 5, 9 }, { 77, 64, 77, 64 },
	};
	unsigned seed = 20;
	for( const CCase& test : cases ) {
		const cv::Mat mask = RandomMask( test.W, test.H, seed++, 30 );
		cv::Mat ones;
		mask.convertTo( ones, CV_32F, 1.0 / 255 );
		const bool enlarging = test.w > test.W || test.h > test.H;
		cv::Mat shares;
		cv::resize( ones, shares, cv::Size( test.w, test.h ), 0, 0, enlarging ? cv::INTER_LINEAR : cv::INTER_AREA );
		const cv::Mat result = StretchedMask( mask, test.w, test.h );
		int undecided = 0;
		for( int y = 0; y < test.h; y++ ) {
			for( int x = 0; x < test.w; x++ ) {
				const float share = shares.at<float>( y, x );
				if( std::abs( share - Image::CStretchRleImpl::BlackShare ) < 1e-5f ) {
					undecided++;
					continue;
				}
				ASSERT_EQ( result.at<uint8_t>( y, x ) != 0, share >= Image::CStretchRleImpl::BlackShare )
					<< test.W << " x " << test.H << " -> " << test.w << " x " << test.h << " at " << x << ", " << y << " share " << share;
			}
		}
		EXPECT_LT( undecided, test.w * test.h / 100 + 1 );
	}
}

// Byte for byte the plain passes: halving, doubling, other factors both
// ways and one axis at a time, one-pixel sides, sparse and dense masks,
// all black and all white.
TEST( StretchRleImplTest, EqualsThePlainPasses )
{
	struct CCase {
		int W, H, w, h;
	};
	const CCase cases[] = { { 120, 80, 60, 40 }, { 61, 43, 122, 86 }, { 90, 70, 123, 96 }, { 200, 150, 74, 55 }, { 97, 41, 30, 41 },
		{ 50, 60, 50, 13 }, { 1, 20, 7, 5 }, { 30, 1, 1, 4 }, { 300, 9, 1000, 5 }, { 7, 7, 3, 19 }, { 300, 20, 150, 10 }, { 256, 4, 128, 2 },
		{ 130, 6, 65, 3 }, { 2, 2, 1, 1 }, { 128, 9, 64, 4 } };
	unsigned seed = 70;
	for( const CCase& c : cases ) {
		for( const int shapes : { 0, 3, 40, 400 } ) {
			const cv::Mat mask = RandomMask( c.W, c.H, seed++, shapes );
			EXPECT_TRUE( SameMat( StretchedMask( mask, c.w, c.h ), PlainMaskStretch( mask, c.w, c.h ) ) )
				<< c.W << " x " << c.H << " -> " << c.w << " x " << c.h << ", " << shapes << " shapes";
		}
		for( const int value : { 0, 255 } ) {
			const cv::Mat flat( c.H, c.W, CV_8UC1, cv::Scalar( value ) );
			EXPECT_TRUE( SameMat( StretchedMask( flat, c.w, c.h ), PlainMaskStretch( flat, c.w, c.h ) ) ) << c.W << " x " << c.H << " flat " << value;
		}
	}
}

// Byte for byte the plain passes at the factors of use and odd ones, each
// axis alike and the two apart: on a piece of a text page, on noise (a run
// boundary at every other pixel, both rows' runs starting and ending
// together and apart), on one-pixel stripes; a share of exactly 127/255
// down the rows, and entries of more than 64 rows.
TEST( StretchRleImplTest, EqualsThePlainPassesAtManyFactors )
{
	const cv::Mat page = TextMask( 1 )( cv::Rect( 150, 200, 420, 260 ) ).clone();
	ASSERT_GT( cv::countNonZero( page ), page.total() / 50 );
	cv::Mat noise( 67, 101, CV_8UC1 );
	cv::randu( noise, 0, 2 );
	noise *= 255;
	cv::Mat stripes = cv::Mat::zeros( 40, 90, CV_8UC1 );
	for( int y = 0; y < stripes.rows; y++ ) {
		for( int x = 0; x < stripes.cols; x++ ) {
			stripes.at<uint8_t>( y, x ) = ( x % 3 == y % 2 || ( x / 7 + y / 5 ) % 2 == 0 ) ? 255 : 0;
		}
	}
	const struct {
		const char* Name;
		const cv::Mat& Mask;
	} sources[] = { { "text", page }, { "noise", noise }, { "stripes", stripes } };
	const std::pair<double, double> factors[] = { { 0.5, 0.5 }, { 1.37, 1.37 }, { 2, 2 }, { 0.37, 0.37 }, { 3.1, 3.1 }, { 0.71, 0.71 },
		{ 1, 1 }, { 1.37, 0.5 }, { 0.5, 2 }, { 0.37, 3.1 }, { 3.1, 1 }, { 0.013, 0.9 } };
	for( const auto& source : sources ) {
		for( const auto& [fx, fy] : factors ) {
			const int w = std::max( 1, static_cast<int>( source.Mask.cols * fx + 0.5 ) );
			const int h = std::max( 1, static_cast<int>( source.Mask.rows * fy + 0.5 ) );
			EXPECT_TRUE( SameMat( StretchedMask( source.Mask, w, h ), PlainMaskStretch( source.Mask, w, h ) ) )
				<< source.Name << " x" << fx << " x" << fy;
		}
	}
	const cv::Mat lower = MaskOf( { "...", "###" } );
	const Image::CStretchTable rows( 2, 510 );
	ASSERT_EQ( rows.WeightsOf( rows[254] )[1], Image::CStretchRleImpl::BlackShare );
	const cv::Mat tall = StretchedMask( lower, 3, 510 );
	EXPECT_EQ( cv::countNonZero( tall.row( 254 ) ), 3 );
	EXPECT_EQ( cv::countNonZero( tall.row( 253 ) ), 0 );
	EXPECT_TRUE( SameMat( StretchedMask( lower, 7, 510 ), PlainMaskStretch( lower, 7, 510 ) ) );
	const cv::Mat deep = RandomMask( 60, 300, 90, 30 );
	for( const CSize size : { CSize( 31, 2 ), CSize( 60, 4 ), CSize( 1, 1 ), CSize( 90, 3 ) } ) {
		EXPECT_TRUE( SameMat( StretchedMask( deep, size.cx, size.cy ), PlainMaskStretch( deep, size.cx, size.cy ) ) ) << size.cx << " x " << size.cy;
	}
}

// Where the float sum of two taps reaches 127/255 and the sum of the same
// shares and weights in real numbers stays below, the float sum decides.
TEST( StretchRleImplTest, FloatSumsDecideAtTheThreshold )
{
	const cv::Mat mask = MaskOf( { ".#", "#." } );
	const Image::CStretchTable rows( 2, 24 );
	const Image::CStretchTable columns( 2, 85 );
	const cv::Mat plain = PlainMaskStretch( mask, 85, 24 );
	int realWhite = 0;
	for( int y = 0; y < 24; y++ ) {
		double shares[2] = {};
		for( int s = rows[y].First; s <= rows[y].Last; s++ ) {
			for( int x = 0; x < 2; x++ ) {
				shares[x] += mask.at<uint8_t>( s, x ) != 0 ? rows.WeightsOf( rows[y] )[s - rows[y].First] : 0.0f;
			}
		}
		for( int c = 0; c < 85; c++ ) {
			double sum = 0;
			for( int x = columns[c].First; x <= columns[c].Last; x++ ) {
				sum += shares[x] * columns.WeightsOf( columns[c] )[x - columns[c].First];
			}
			realWhite += plain.at<uint8_t>( y, c ) != 0 && sum < Image::CStretchRleImpl::BlackShare ? 1 : 0;
		}
	}
	ASSERT_GT( realWhite, 0 );
	EXPECT_TRUE( SameMat( StretchedMask( mask, 85, 24 ), plain ) );
}

// Each source row a band needs is locked once, however many result rows
// use it, and every row is given back.
TEST( StretchRleImplTest, LocksEachSourceRowOncePerBand )
{
	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 50, 40, 30 ) );
	for( const CSize size : { CSize( 120, 130 ), CSize( 20, 13 ) } ) {
		const CPtr<CCountingImage<CRleStroke>> source( new CCountingImage<CRleStroke>( mask.Ptr() ) );
		const CPtr<Image::CStretchRleImpl> fetcher( new Image::CStretchRleImpl( source.Ptr(), size.cx, size.cy ) );
		ASSERT_GE( fetcher->GetBandHeight(), size.cy );
		CRecordingRleWriter writer( size.cx );
		fetcher->Fetch( size.cy - 1, &writer );
		EXPECT_EQ( writer.Rows.size(), static_cast<size_t>( size.cy ) );
		EXPECT_EQ( source->Locked, 0 );
		EXPECT_EQ( source->Reads.size(), 40u );
		for( const auto& [row, reads] : source->Reads ) {
			EXPECT_EQ( reads, 1 ) << "row " << row;
		}
	}
	EXPECT_EQ( Image::CStretchRleImpl( mask.Ptr(), 100, 7 ).GetBandHeight(), 260000 / ( 4 * 51 ) );
	EXPECT_EQ( Image::CStretchRleImpl( mask.Ptr(), 32512, 7 ).GetBandHeight(), 3 );
}

TEST( StretchRleImplTest, RefusedArguments )
{
	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 10, 10, 31 ) );
	const CPtr<IImage> gray = RasterImage( RandomRaster( 10, 10, CV_8UC1, 32 ) );
	EXPECT_INTERNAL_ERROR( Image::CStretchRleImpl( gray.Ptr(), 5, 5 ) );
	EXPECT_INTERNAL_ERROR( Image::CStretchRleImpl( nullptr, 5, 5 ) );
	EXPECT_INTERNAL_ERROR( Image::CStretchRleImpl( mask.Ptr(), 0, 5 ) );
	EXPECT_CHECK_ERROR( Image::CStretchRleImpl( mask.Ptr(), 5, 32513 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	const CPtr<Image::CStretchRleImpl> fetcher( new Image::CStretchRleImpl( mask.Ptr(), 5, 5 ) );
	CRecordingRleWriter writer( 5 );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 5, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( -1, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
}

} // namespace
