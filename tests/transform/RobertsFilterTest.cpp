// The Roberts edge strength: worked cases, bands, refusals, and equality
// with its formula on seeded pages.
#include "image/transform/RobertsFilter.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using TransformTests::ImageMat;
using TransformTests::RasterImage;

// Each edge value goes to the lower right pixel of its 2 x 2 block. The loops start at 1 because
// that pixel needs a neighbour above and one to the left, so row 0 and column 0 keep the zeros
// they were created with.
cv::Mat BruteRoberts( const cv::Mat& s )
{
	cv::Mat e = cv::Mat::zeros( s.size(), CV_8UC1 );
	for( int y = 1; y < s.rows; y++ ) {
		for( int x = 1; x < s.cols; x++ ) {
			// The differences are taken as int, since each can run from -255 to 255. For a block
			// with rows 0 255 and 0 255, d1 is -255 and d2 is 255.
			const int d1 = s.at<uint8_t>( y - 1, x - 1 ) - s.at<uint8_t>( y, x );
			const int d2 = s.at<uint8_t>( y - 1, x ) - s.at<uint8_t>( y, x - 1 );
			// The clamp has to come before the cast: a sum of 510 narrowed directly to a byte
			// would become 254, not 255.
			e.at<uint8_t>( y, x ) = static_cast<uint8_t>( std::min( 255, std::abs( d1 ) + std::abs( d2 ) ) );
		}
	}
	return e;
}

TEST( RobertsFilterTest, WorkedCases )
{
	EXPECT_TRUE( TransformTests::SameMat(
		ImageMat( Image::CreateRobertsFilteredImage( RasterImage( cv::Mat( 40, 30, CV_8UC1, cv::Scalar( 77 ) ) ).Ptr() ).Ptr() ),
		cv::Mat::zeros( 40, 30, CV_8UC1 ) ) );
	// A step from 0 to 255 between columns 9 and 10: 510, clamped, in column
	// 10 of every row from 1 on.
	cv::Mat step = cv::Mat::zeros( 20, 30, CV_8UC1 );
	// Columns 10 to 29 turn white over the full height, leaving a single vertical border.
	step( cv::Rect( 10, 0, 20, 20 ) ).setTo( 255 );
	const cv::Mat edges = ImageMat( Image::CreateRobertsFilteredImage( RasterImage( step ).Ptr() ).Ptr() );
	cv::Mat expected = cv::Mat::zeros( 20, 30, CV_8UC1 );
	// Column 11 stays zero because all four pixels of its blocks are already 255. Row 0 stays zero
	// because it has no row above.
	expected( cv::Rect( 10, 1, 1, 19 ) ).setTo( 255 );
	EXPECT_TRUE( TransformTests::SameMat( edges, expected ) );
	// One column or one row: zeros.
	for( const cv::Size size : { cv::Size( 1, 50 ), cv::Size( 50, 1 ) } ) {
		// Random pixels, so the zeros can only come from the missing neighbours and not from a
		// flat source.
		const cv::Mat random = TransformTests::RandomRaster( size.width, size.height, CV_8UC1, 3 );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( Image::CreateRobertsFilteredImage( RasterImage( random ).Ptr() ).Ptr() ),
			cv::Mat::zeros( size, CV_8UC1 ) ) );
	}
}

TEST( RobertsFilterTest, EqualsItsFormula )
{
	// A source 1000 wide and 600 high has bands of 260 rows, as checked below. The first row of a
	// later band needs the last row of the band before it, which taller pages put to the test.
	for( const cv::Size size : { cv::Size( 1000, 700 ), cv::Size( 3, 3 ), cv::Size( 257, 1100 ), cv::Size( 32000, 9 ) } ) {
		const cv::Mat source = TransformTests::RandomRaster( size.width, size.height, CV_8UC1, static_cast<unsigned>( size.width ) );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( Image::CreateRobertsFilteredImage( RasterImage( source ).Ptr() ).Ptr() ),
			BruteRoberts( source ) ) )
			<< size;
	}
}

// Records the rows a fetch writes.
class CRowRecorder : public Image::IGrayImageWriter {
public:
	// One buffer serves every line, so later rows overwrite earlier ones. Only the row numbers are
	// kept for the checks.
	explicit CRowRecorder( int width ) : row( static_cast<size_t>( width ) ) {}
	std::vector<int> Written;
	Image::CGrayColor* GetLineBuffer( int y ) override
	{
		Written.push_back( y );
		return row.data();
	}
	void ReleaseLine( int ) override {}
	void SetImageFlag() override {}

private:
	std::vector<Image::CGrayColor> row;
};

TEST( RobertsFilterTest, FetchesWriteTheirBand )
{
	const Twk::CPtr<Image::IImage> source = RasterImage( TransformTests::RandomRaster( 1000, 600, CV_8UC1, 8 ) );
	const Twk::CPtr<Image::CRobertsFilterImpl> filter( new Image::CRobertsFilterImpl( source.Ptr() ) );
	EXPECT_EQ( filter->GetBandHeight(), 260 );
	struct CCase {
		int Row;
		int First;
		int Last;
	};
	// The band is the multiple of 260 at or below the row: 300 / 260 is 1, giving rows 260 to 519.
	// Row 599 falls in the third band, which the image height cuts to 80 rows.
	for( const CCase c : { CCase{ 300, 260, 520 }, CCase{ 5, 0, 260 }, CCase{ 599, 520, 600 } } ) {
		const Twk::CPtr<CRowRecorder> writer( new CRowRecorder( 1000 ) );
		filter->Fetch( c.Row, writer.Ptr() );
		// This must stop the test on a mismatch, since the loop below indexes Written up to the
		// expected count.
		ASSERT_EQ( writer->Written.size(), static_cast<size_t>( c.Last - c.First ) ) << c.Row;
		for( int i = 0; i < c.Last - c.First; i++ ) {
			EXPECT_EQ( writer->Written[static_cast<size_t>( i )], c.First + i );
		}
	}
	const Twk::CPtr<CRowRecorder> writer( new CRowRecorder( 1000 ) );
	// Valid rows are 0 to 599, so 600 is the first one past the end.
	EXPECT_THROW( filter->Fetch( 600, writer.Ptr() ), Twk::CInternalError );
	EXPECT_THROW( filter->Fetch( -1, writer.Ptr() ), Twk::CInternalError );
	EXPECT_THROW( Image::CRobertsFilterImpl( nullptr ), Twk::CInternalError );
	EXPECT_THROW( Image::CRobertsFilterImpl( RasterImage( cv::Mat( 5, 5, CV_8UC3 ) ).Ptr() ), Twk::CInternalError );
}

} // namespace
