// Garbage removal beside cv::connectedComponentsWithStats, the garbage size
// read off an area-size histogram, and the isolated-points filter beside a
// brute force over the byte image.
#include "tests/transform/TransformFixtures.h"

#include "image/regions/RegionImpl.h"
#include "image/toolkit/GarbageSizeCalculator.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextPages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

using namespace TransformTests;
using Twk::CRect;
using Twk::CSize;

// The mask without its 8-connected areas of at most size pixels that lie
// wholly inside the region mask (every pixel nonzero there).
cv::Mat RemovedModel( const cv::Mat& mask, int size, const cv::Mat& inside )
{
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	const int count = cv::connectedComponentsWithStats( mask, labels, stats, centroids, 8, CV_32S );
	// Label 0 is the background. Its entry here may turn false as well, which does no harm since
	// the removal below asks for labels above 0.
	std::vector<bool> within( static_cast<size_t>( count ), true );
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			if( inside.at<uint8_t>( y, x ) == 0 ) {
				// One pixel outside the region is enough to keep the whole area, including its
				// part inside.
				within[labels.at<int>( y, x )] = false;
			}
		}
	}
	cv::Mat out = mask.clone();
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			const int label = labels.at<int>( y, x );
			if( label > 0 && within[label] && stats.at<int>( label, cv::CC_STAT_AREA ) <= size ) {
				out.at<uint8_t>( y, x ) = 0;
			}
		}
	}
	return out;
}

// A binarized text page sprinkled with single black pixels and 2 x 1 specks.
cv::Mat SpeckledTextMask( unsigned seed )
{
	cv::Mat mask = TextMask( 7 );
	std::mt19937 random( seed );
	for( int i = 0; i < 4000; i++ ) {
		// The last column is left out so that a speck two pixels wide still fits in the mask; the
		// matrix cut-out would throw otherwise.
		const int x = std::uniform_int_distribution<int>( 0, mask.cols - 2 )( random );
		const int y = std::uniform_int_distribution<int>( 0, mask.rows - 1 )( random );
		// Every third speck is two pixels wide. Specks may touch letters or each other and merge,
		// so the real area sizes have to be measured from the finished mask.
		mask( cv::Rect( x, y, i % 3 == 0 ? 2 : 1, 1 ) ).setTo( 255 );
	}
	return mask;
}

// A null region stands for the whole image. With fillWhite false the setter is not called, so this
// path relies on the default being off, which SettingsRangesAndRecords checks.
Twk::CPtr<Image::IImage> IsolatedPointsRemoved( Image::IImage* image, Image::IRegion* region, bool fillWhite = false )
{
	const Twk::CPtr<Image::IIsolatedPointsRemovalParams> params =
		Twk::CreateObject<Image::IIsolatedPointsRemovalParams>( u"Image.IsolatedPointsRemovalParams" );
	params->SetRegion( region );
	if( fillWhite ) {
		params->SetFillLoneWhitePixels( true );
	}
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( u"Image.IsolatedPointsFilter", params.Ptr() ).Ptr(), nullptr );
}

TEST( CleaningTransformersTest, GarbageRemovalEqualsFilteringConnectedComponents )
{
	// A 2-pixel speck goes at value 2, a 3-pixel one stays; a diagonal pair
	// is one area.
	cv::Mat specks = cv::Mat::zeros( 10, 20, CV_8UC1 );
	specks( cv::Rect( 1, 1, 2, 1 ) ).setTo( 255 );
	specks( cv::Rect( 6, 1, 3, 1 ) ).setTo( 255 );
	// These three pixels touch only at corners. Counted with eight neighbours they form one area
	// of 3 and survive value 2; with four neighbours they would be three single pixels and vanish.
	specks.at<uint8_t>( 5, 12 ) = 255;
	specks.at<uint8_t>( 6, 13 ) = 255;
	specks.at<uint8_t>( 7, 14 ) = 255;
	cv::Mat expected = specks.clone();
	expected( cv::Rect( 1, 1, 2, 1 ) ).setTo( 0 );
	EXPECT_TRUE( SameMat( ImageMat( Image::RemoveGarbage( BlackWhiteImage( specks ).Ptr(), nullptr, 2, nullptr ).Ptr() ), expected ) );

	unsigned seed = 80;
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 157, 113 ), cv::Size( 40, 300 ) } ) {
		const cv::Mat mask = RandomMask( size.width, size.height, seed++, 25 );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
		const cv::Mat everywhere( mask.size(), CV_8UC1, cv::Scalar( 255 ) );
		// INT_MAX makes every area small enough to go, and would expose arithmetic that adds to
		// the size and overflows.
		for( const int value : { 1, 2, 5, 30, INT_MAX } ) {
			SCOPED_TRACE( testing::Message() << size.width << " x " << size.height << ", " << value );
			EXPECT_TRUE( SameMat( ImageMat( Image::RemoveGarbage( image.Ptr(), nullptr, value, nullptr ).Ptr() ), RemovedModel( mask, value, everywhere ) ) );
		}
	}
	// Only areas wholly inside the region go.
	const cv::Mat mask = RandomMask( 200, 150, 85, 30 );
	// The first two rectangles overlap, so an area crossing from one into the other still counts
	// as inside. The third reaches beyond the image and must be cut to it.
	const std::vector<CRect> rects = { CRect( 10, 10, 90, 70 ), CRect( 60, 50, 190, 140 ), CRect( -10, 120, 30, 200 ) };
	for( const int value : { 3, 40 } ) {
		EXPECT_TRUE( SameMat( ImageMat( Image::RemoveGarbage( BlackWhiteImage( mask ).Ptr(), RegionOf( rects ).Ptr(), value, nullptr ).Ptr() ),
			RemovedModel( mask, value, RegionMask( rects, mask.size() ) ) ) )
			<< value;
	}
}

TEST( CleaningTransformersTest, GarbageRemovalOfThePagesOwnSize )
{
	// The page's own size is the histogram's estimate over its areas.
	const cv::Mat page = SpeckledTextMask( 90 );
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	const int count = cv::connectedComponentsWithStats( page, labels, stats, centroids, 8, CV_32S );
	// The resolution decides the number of bins, so the estimate matches the page's own only if it
	// is built for the same resolution.
	Image::CGarbageSizeHistogram histogram( 300, 300 );
	// Counting starts at 1 to keep the background, which is label 0, out of the histogram.
	for( int label = 1; label < count; label++ ) {
		histogram.AddArea( stats.at<int>( label, cv::CC_STAT_AREA ) );
	}
	const int32_t own = histogram.EstimateGarbageSize();
	// An estimate of -1 would make the model remove nothing, and the comparison below would prove
	// little. These bounds ensure that there is a real size to test.
	ASSERT_GE( own, 2 );
	ASSERT_LT( own, 20 );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( page );
	// Passing -1 asks for the size to be worked out from the page itself.
	const cv::Mat cleaned = ImageMat( Image::RemoveGarbage( image.Ptr(), nullptr, -1, nullptr ).Ptr() );
	EXPECT_TRUE( SameMat( cleaned, RemovedModel( page, own, cv::Mat( page.size(), CV_8UC1, cv::Scalar( 255 ) ) ) ) );

	// Nothing to remove: the source itself.
	const Twk::CPtr<Image::IImage> white = BlackWhiteImage( cv::Mat::zeros( 50, 60, CV_8UC1 ) );
	// The pointers are compared, not the pixels: an unchanged image must come back as the same
	// object and not as a copy.
	EXPECT_EQ( Image::RemoveGarbage( white.Ptr(), nullptr, -1, nullptr ), white );
	EXPECT_EQ( Image::RemoveGarbage( image.Ptr(), nullptr, 0, nullptr ), image );
	cv::Mat large = cv::Mat::zeros( 50, 60, CV_8UC1 );
	large( cv::Rect( 5, 5, 20, 20 ) ).setTo( 255 );
	const Twk::CPtr<Image::IImage> block = BlackWhiteImage( large );
	// The block has 20 x 20 = 400 pixels, so 399 is the largest size that still spares it.
	EXPECT_EQ( Image::RemoveGarbage( block.Ptr(), nullptr, 399, nullptr ), block );

	// The chain grows by the identity of the source size.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 60, 50 ) );
	// Nothing is removed at size 2 either, yet the converter must be appended, so the early return
	// may not skip the chain.
	Image::RemoveGarbage( block.Ptr(), nullptr, 2, chain.Ptr() );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), CSize( 60, 50 ) );
	EXPECT_EQ( chain->ForwardPoint( Twk::CPoint( 7, 9 ) ), Twk::CPoint( 7, 9 ) );
	EXPECT_INTERNAL_ERROR( Image::RemoveGarbage( RasterImage( RandomRaster( 6, 6, CV_8UC1, 4 ) ).Ptr(), nullptr, 2, nullptr ) );
}

// Areas of 1 to n pixels, i x 10 of i pixels.
std::vector<std::pair<int, int>> Rising( int n )
{
	std::vector<std::pair<int, int>> areas;
	// The counts only climb, 10, 20, 30 and so on, which leaves no valley to find.
	for( int i = 1; i <= n; i++ ) {
		areas.emplace_back( i, 10 * i );
	}
	return areas;
}

// Counts falling by 2 from 100 over 20 sizes, then rising by one: 96% of the
// areas lie before a valley that is not deep.
std::vector<std::pair<int, int>> SlowFall()
{
	std::vector<std::pair<int, int>> areas;
	// The counts run 100, 98, down to 62, together 1620 areas. The 63 that follow make 1683, hence
	// the 96%, and the valley at 20 pixels is only one area lower than its neighbour.
	for( int i = 1; i <= 20; i++ ) {
		areas.emplace_back( i, 102 - 2 * i );
	}
	areas.emplace_back( 21, 63 );
	return areas;
}

// Histograms given as (pixels, areas) pairs and the garbage size they give.
TEST( CleaningTransformersTest, GarbageSizeFromTheAreaHistogram )
{
	// Bins grow faster than the resolution, from 105 at 300 to 401 at 600. A resolution of 0 is
	// accepted and gives the same 49 bins as 204 x 196.
	EXPECT_EQ( Image::CGarbageSizeHistogram( 300, 300 ).BinCount(), 105 );
	EXPECT_EQ( Image::CGarbageSizeHistogram( 0, 0 ).BinCount(), 49 );
	EXPECT_EQ( Image::CGarbageSizeHistogram( 204, 196 ).BinCount(), 49 );
	EXPECT_EQ( Image::CGarbageSizeHistogram( 600, 600 ).BinCount(), 401 );
	const struct {
		const char* Name;
		int Resolution;
		std::vector<std::pair<int, int>> Areas;
		// The expected estimate, -1 when the histogram yields none. The enlarged case doubles each
		// area of the specks case with the same counts, and its answer moves from 3 to 7.
		int32_t Size;
	} cases[] = {
		{ "no areas", 300, {}, -1 },
		{ "specks beside letters", 300, { { 1, 1000 }, { 2, 50 }, { 200, 500 } }, 3 },
		{ "nothing but single pixels", 300, { { 1, 1000 } }, 2 },
		{ "enlarged twice: even sizes grouped by 2", 300, { { 2, 1000 }, { 4, 50 }, { 400, 500 } }, 7 },
		{ "no valley within the search", 300, Rising( 27 ), -1 },
		{ "nearly all small, a shallow valley", 300, SlowFall(), -1 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		Image::CGarbageSizeHistogram histogram( c.Resolution, c.Resolution );
		for( const auto& [pixels, areas] : c.Areas ) {
			for( int i = 0; i < areas; i++ ) {
				histogram.AddArea( pixels );
			}
		}
		EXPECT_EQ( histogram.EstimateGarbageSize(), c.Size );
	}
}

// Inside the region, black pixels whose eight neighbours are all white turn
// white, and with the second setting white pixels whose eight neighbours are
// all black turn black; outside the image counts white.
TEST( CleaningTransformersTest, IsolatedPointsFlipInsideTheRegion )
{
	const auto model = []( const cv::Mat& mask, const cv::Mat& inside, bool fillWhite ) {
		cv::Mat out = mask.clone();
		// The bounds are tested before the pixel is read, so the neighbour loop may step off the
		// image. A white pixel on the border can therefore never count eight black neighbours.
		const auto at = [&]( int x, int y ) { return x >= 0 && y >= 0 && x < mask.cols && y < mask.rows && mask.at<uint8_t>( y, x ) != 0; };
		for( int y = 0; y < mask.rows; y++ ) {
			for( int x = 0; x < mask.cols; x++ ) {
				int black = 0;
				for( int dy = -1; dy <= 1; dy++ ) {
					for( int dx = -1; dx <= 1; dx++ ) {
						black += ( dx != 0 || dy != 0 ) && at( x + dx, y + dy ) ? 1 : 0;
					}
				}
				const bool self = at( x, y );
				// Neighbours are read from the mask while flips go to the copy, so one flip cannot
				// influence the decision for the next pixel.
				if( inside.at<uint8_t>( y, x ) != 0 && ( ( self && black == 0 ) || ( fillWhite && !self && black == 8 ) ) ) {
					out.at<uint8_t>( y, x ) = self ? 0 : 255;
				}
			}
		}
		return out;
	};
	unsigned seed = 95;
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 3, 3 ), cv::Size( 131, 77 ), cv::Size( 20, 700 ) } ) {
		SCOPED_TRACE( testing::Message() << size.width << " x " << size.height );
		cv::Mat mask = RandomMask( size.width, size.height, seed++, 10 );
		// More lone pixels of both colours.
		cv::RNG random( seed );
		// The two smallest sizes get no extra flips, as their area divided by 30 is 0.
		for( int i = 0; i < size.area() / 30; i++ ) {
			mask.at<uint8_t>( random.uniform( 0, size.height ), random.uniform( 0, size.width ) ) ^= 255;
		}
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
		// The second rectangle runs past the right edge, and for the narrow images it also starts
		// left of column 0, so clipping is tested on both sides.
		const std::vector<CRect> rects = { CRect( 1, 1, size.width / 2 + 1, size.height / 2 + 1 ), CRect( size.width - 5, 0, size.width + 9, 9 ) };
		for( const bool fillWhite : { false, true } ) {
			SCOPED_TRACE( fillWhite );
			EXPECT_TRUE( SameMat( ImageMat( IsolatedPointsRemoved( image.Ptr(), nullptr, fillWhite ).Ptr() ),
				model( mask, cv::Mat( size, CV_8UC1, 255 ), fillWhite ) ) );
			EXPECT_TRUE( SameMat( ImageMat( IsolatedPointsRemoved( image.Ptr(), RegionOf( rects ).Ptr(), fillWhite ).Ptr() ),
				model( mask, RegionMask( rects, size ), fillWhite ) ) );
		}
	}
	EXPECT_INTERNAL_ERROR( IsolatedPointsRemoved( RasterImage( RandomRaster( 6, 6, CV_8UC3, 5 ) ).Ptr(), nullptr ) );
}

TEST( CleaningTransformersTest, SettingsRangesAndRecords )
{
	const Twk::CPtr<Image::IGarbageRemovalParams> params = Twk::CreateObject<Image::IGarbageRemovalParams>( u"Image.GarbageRemovalParams" );
	EXPECT_EQ( params->GetRegion(), nullptr );
	EXPECT_EQ( params->GetGarbageSize(), -1 );
	EXPECT_EQ( params->GetReserved(), 0 );
	// -1 is the lowest value allowed, since it asks for the page's own size; anything below it is
	// refused.
	EXPECT_INTERNAL_ERROR( params->SetGarbageSize( -2 ) );
	EXPECT_INTERNAL_ERROR( params->SetGarbageSize( INT_MIN ) );
	// The region is held by a counted reference.
	Twk::CPtr<Image::IRegion> region = RegionOf( { CRect( 1, 2, 30, 40 ) } );
	params->SetRegion( region.Ptr() );
	// The local pointer is dropped before the region is read again, so the checks below hold only
	// if the parameters keep the region alive themselves.
	region.Release();
	ASSERT_NE( params->GetRegion(), nullptr );
	EXPECT_EQ( params->GetRegion()->GetBoundingRect(), CRect( 1, 2, 30, 40 ) );
	params->SetGarbageSize( 12 );
	params->SetReserved( -9 );
	const auto loaded = Twk::CheckedCast<Image::IGarbageRemovalParams>( Twk::DuplicateObject( *params ) );
	EXPECT_EQ( loaded->GetRegion()->GetBoundingRect(), CRect( 1, 2, 30, 40 ) );
	EXPECT_EQ( loaded->GetGarbageSize(), 12 );
	EXPECT_EQ( loaded->GetReserved(), -9 );
	const Twk::CPtr<Image::IIsolatedPointsRemovalParams> points =
		Twk::CreateObject<Image::IIsolatedPointsRemovalParams>( u"Image.IsolatedPointsRemovalParams" );
	EXPECT_FALSE( points->GetFillLoneWhitePixels() );
	points->SetRegion( RegionOf( { CRect( 0, 0, 3, 3 ) } ).Ptr() );
	for( const bool fillWhite : { false, true } ) {
		points->SetFillLoneWhitePixels( fillWhite );
		const auto copy = Twk::CheckedCast<Image::IIsolatedPointsRemovalParams>( Twk::DuplicateObject( *points ) );
		EXPECT_EQ( copy->GetRegion()->GetArea(), 9 );
		EXPECT_EQ( copy->GetFillLoneWhitePixels(), fillWhite );
	}
	// A record of version 0 (the region alone) filled lone white pixels.
	const auto older = Twk::CheckedCast<Image::IIsolatedPointsRemovalParams>( Twk::DuplicateObject( *points ) );
	// The loop above ends with the flag on, and the copy takes it over. It is switched off here so
	// that the final check can succeed only if loading the old record sets it.
	older->SetFillLoneWhitePixels( false );
	EXPECT_EQ( TestSupport::LoadRecord( *older, TestSupport::StoreBytes( []( Twk::CArchive& a ) {
		a.WriteCompact( 0 );
		a.WriteObject( nullptr );
	} ) ), 0 );
	EXPECT_EQ( older->GetRegion(), nullptr );
	EXPECT_TRUE( older->GetFillLoneWhitePixels() );

	// Stored garbage sizes below -1 and foreign regions are refused; the
	// parameters stay as they were.
	const auto record = []( auto&& write ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			write( archive );
		} );
	};
	const struct {
		const char* Name;
		const char16_t* Class;
		TestSupport::CBytes Bytes;
	} cases[] = {
		{ "garbage size -2", u"Image.GarbageRemovalParams", record( []( Twk::CArchive& a ) {
			 a.WriteObject( nullptr );
			 a << int32_t( -2 ) << int32_t( 0 );
		 } ) },
		{ "truncated after the size", u"Image.GarbageRemovalParams", record( []( Twk::CArchive& a ) {
			 a.WriteObject( nullptr );
			 // The second number is left out, so reading fails after the region and the size have
			 // already been read. Fields assigned while reading would show up in the comparison
			 // below.
			 a << int32_t( 5 );
		 } ) },
		{ "region of another kind", u"Image.GarbageRemovalParams", record( []( Twk::CArchive& a ) {
			 // A valid stored object of the wrong class: reading it succeeds, and the refusal has
			 // to come from the check that it is a region.
			 a.WriteObject( Twk::CreateObject<Twk::IObject>( u"Image.MirrorParams" ).Ptr() );
			 a << int32_t( 5 ) << int32_t( 0 );
		 } ) },
		{ "isolated points region of another kind", u"Image.IsolatedPointsRemovalParams",
			record( []( Twk::CArchive& a ) { a.WriteObject( Twk::CreateObject<Twk::IObject>( u"Image.MirrorParams" ).Ptr() ); } ) },
		{ "isolated points flag of 2", u"Image.IsolatedPointsRemovalParams", TestSupport::StoreBytes( []( Twk::CArchive& a ) {
			 // Version 1 adds one byte for the flag after the region. A value of 2 must be refused
			 // and not taken as true.
			 a.WriteCompact( 1 );
			 a.WriteObject( nullptr );
			 a << uint8_t( 2 );
		 } ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Twk::IObject> object = Twk::DuplicateObject( *Twk::CreateObject<Twk::IObject>( c.Class ) );
		// Comparing the stored bytes before and after covers all stored fields at once, whichever
		// class the case uses.
		const TestSupport::CBytes before = TestSupport::StoreRecord( *object );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *object, c.Bytes ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( TestSupport::StoreRecord( *object ), before );
	}
}

} // namespace
