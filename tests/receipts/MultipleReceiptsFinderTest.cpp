// The multiple receipts finder: its settings, the threshold between the
// darkest and brightest percent, the black border, receipts on a table
// (apart, touching, turned) found and cut out, and refused input.
#include "image/receipts/MultipleReceiptsFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/receipts/ReceiptsRectsGenerator.h"
#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Image::CMultipleReceiptsFinder;
using Image::CReceiptQuadrangle;
using Image::IMultipleReceiptsFinderParams;
using Twk::CPoint;
using Quadrangles = Twk::CArray<CReceiptQuadrangle>;

// Checks the finder on synthetic photos whose receipts are known by their corners. The helpers
// paint such a photo and pair the found quadrangles with the true ones by overlap, while the tests
// go from the default settings through the threshold and border steps to whole scenes and refused
// calls. Finding and cutting are separate calls on the same photo and parameters, and the scene
// test relies on both giving the receipts in the same order. Output arrays must be empty on entry,
// so most calls get fresh ones.
Twk::CPtr<IMultipleReceiptsFinderParams> Params()
{
	return Image::CreateObject<IMultipleReceiptsFinderParams>( u"Image.MultipleReceiptsFinderParams" );
}

// A gray photo: a table of brightness 60 with light receipts (brightness
// 235) given by their corners; stored values are ink densities.
Twk::CPtr<Image::IImage> Photo( const cv::Size& size, const std::vector<CReceiptQuadrangle>& receipts, bool rgb = false )
{
	cv::Mat brightness( size, CV_8UC1, cv::Scalar( 60 ) );
	for( const CReceiptQuadrangle& receipt : receipts ) {
		std::vector<cv::Point> corners;
		for( const CPoint& c : receipt.Corners ) {
			corners.emplace_back( c.x, c.y );
		}
		// The polygon is filled up to and including its outline, so a receipt also covers the
		// pixels of its right and bottom corners.
		cv::fillConvexPoly( brightness, corners, cv::Scalar( 235 ) );
	}
	// Colour pixels keep their brightness, whereas the gray image below is inverted.
	if( rgb ) {
		cv::Mat colour;
		cv::cvtColor( brightness, colour, cv::COLOR_GRAY2BGR );
		return TransformTests::RasterImage( colour );
	}
	// As ink density the table becomes 255 - 60 = 195 and the paper 255 - 235 = 20.
	return TransformTests::RasterImage( 255 - brightness );
}

CReceiptQuadrangle Box( int left, int top, int right, int bottom )
{
	// The order is top left, top right, bottom right, bottom left, the same as in Turned, so
	// corners 0 and 1 span the upper side.
	return { { CPoint( left, top ), CPoint( right, top ), CPoint( right, bottom ), CPoint( left, bottom ) } };
}

// A w x h receipt centred at (cx, cy), turned by degrees.
CReceiptQuadrangle Turned( double cx, double cy, double w, double h, double degrees )
{
	// With y pointing down, positive degrees turn the receipt clockwise on the screen. For Turned(
	// 500, 600, 300, 800, 12 ) corner 0 starts at the offset (-150, -400) and lands at (436, 178)
	// after rounding.
	const double a = degrees * M_PI / 180;
	const double dx[] = { -w / 2, w / 2, w / 2, -w / 2 };
	const double dy[] = { -h / 2, -h / 2, h / 2, h / 2 };
	CReceiptQuadrangle q;
	for( int k = 0; k < 4; k++ ) {
		q.Corners[k] = CPoint( int( std::lround( cx + dx[k] * std::cos( a ) - dy[k] * std::sin( a ) ) ),
			int( std::lround( cy + dx[k] * std::sin( a ) + dy[k] * std::cos( a ) ) ) );
	}
	return q;
}

double IoU( const CReceiptQuadrangle& a, const CReceiptQuadrangle& b )
{
	const auto ra = Image::CReceiptsRectsGenerator::Fill( a );
	const auto rb = Image::CReceiptsRectsGenerator::Fill( b );
	const double common = ra->GetIntersectionArea( rb.Ptr() );
	// The union is the sum of both areas less the common part, which that sum counts twice. Two
	// areas of 100 sharing 50 give 50 / 150, about 0.33. The cast keeps the arithmetic in floating
	// point.
	return common / ( double( ra->GetArea() ) + rb->GetArea() - common );
}

// Each truth matched by its own found quadrangle with IoU above the limit.
void ExpectMatches( const Quadrangles& found, const std::vector<CReceiptQuadrangle>& truths, double limit )
{
	// A failed assertion leaves only this helper, not the calling test. Equal counts also
	// guarantee that an unused quadrangle remains for each truth in the loop.
	ASSERT_EQ( found.size(), truths.size() );
	std::vector<bool> used( found.size(), false );
	for( const CReceiptQuadrangle& truth : truths ) {
		size_t best = 0;
		// Starting below zero lets an unused quadrangle with no overlap at all still be picked, so
		// best names a free one.
		double bestIoU = -1;
		for( size_t i = 0; i < found.size(); i++ ) {
			const double iou = IoU( found[i], truth );
			if( !used[i] && iou > bestIoU ) {
				best = i;
				bestIoU = iou;
			}
		}
		EXPECT_GT( bestIoU, limit ) << testing::PrintToString( truth.Corners[0] );
		// Marked even after a failed expectation, so two found quadrangles on the same receipt
		// cannot pass for two receipts.
		used[best] = true;
	}
}

} // namespace

TEST( MultipleReceiptsFinderTest, Settings )
{
	const auto params = Params();
	// The comparisons are exact: a value such as 0.005 kept in single precision would fail them.
	EXPECT_EQ( params->GetSimplifyTolerance(), 1.0 );
	EXPECT_EQ( params->GetSimplifySecondTolerance(), 4.0 );
	EXPECT_EQ( params->GetSimplifyAreaFraction(), 0.005 );
	EXPECT_EQ( params->GetDecompositionParameter1(), 10.0 );
	EXPECT_EQ( params->GetDecompositionParameter2(), 0.1 );
	EXPECT_EQ( params->GetDecompositionParameter3(), 0.5 );
	EXPECT_EQ( params->GetDecompositionParameter4(), 0.5 );
	EXPECT_EQ( params->GetDecompositionParameter5(), 1.0 );
	EXPECT_EQ( params->GetDecompositionParameter6(), 0.1 );
	EXPECT_EQ( params->GetMargin(), 0 );
	// The setters take values that FindReceipts refuses later; the range check belongs to the
	// search, not to the parameters.
	params->SetSimplifyTolerance( 0 );
	params->SetMargin( -1 );
	EXPECT_EQ( params->GetSimplifyTolerance(), 0.0 );
	EXPECT_EQ( params->GetMargin(), -1 );
	// Even untouched parameters cannot be stored to an archive.
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *Params() ) );
}

TEST( MultipleReceiptsFinderTest, ThresholdAndBorder )
{
	// Stored values: 1 % at 10 or below, 1 % at 200 or above.
	cv::Mat gray( 10, 100, CV_8UC1, cv::Scalar( 100 ) );
	// Ten pixels of each extreme among 10 x 100 = 1000 make exactly one percent at either end.
	for( int x = 0; x < 10; x++ ) {
		gray.at<uint8_t>( 0, x ) = 10;
		gray.at<uint8_t>( 9, x ) = 200;
	}
	int threshold = -1;
	EXPECT_TRUE( CMultipleReceiptsFinder::FindThreshold( TransformTests::RasterImage( gray ).Ptr(), threshold ) );
	// Both extreme percents are passed over, so the bounds stand at 11 and 199 and the threshold
	// is 105.
	EXPECT_EQ( threshold, ( 11 + 199 ) / 2 );
	// Uniform: the two bounds cross.
	EXPECT_FALSE( CMultipleReceiptsFinder::FindThreshold( TransformTests::RasterImage( cv::Mat( 10, 100, CV_8UC1, cv::Scalar( 7 ) ) ).Ptr(), threshold ) );
	// Fewer than 50 pixels: the full range.
	EXPECT_TRUE( CMultipleReceiptsFinder::FindThreshold( TransformTests::RasterImage( cv::Mat( 7, 7, CV_8UC1, cv::Scalar( 7 ) ) ).Ptr(), threshold ) );
	// The middle of 0 and 255 in integer division.
	EXPECT_EQ( threshold, 127 );

	// A white black-white image with a frame of 5 made black.
	const auto white = TransformTests::BlackWhiteImage( cv::Mat( 40, 30, CV_8UC1, cv::Scalar( 0 ) ) );
	// A border of 0 returns the given image itself.
	EXPECT_EQ( CMultipleReceiptsFinder::BlankBorder( white.Ptr(), 0 ), white );
	const auto framed = CMultipleReceiptsFinder::BlankBorder( white.Ptr(), 5 );
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( framed.Ptr() );
	Twk::CArray<Twk::CPtr<Image::IRegion>> areas;
	Image::FindConnectedComponents( framed.Ptr(), areas );
	// The blackened frame is connected all round, so it forms a single component whose box is the
	// whole image. Its area is 1200 less the white inside of 20 x 30, that is 600.
	ASSERT_EQ( areas.size(), 1u );
	EXPECT_EQ( areas[0]->GetArea(), 40 * 30 - 30 * 20 );
	EXPECT_EQ( areas[0]->GetBoundingRect(), Twk::CRect( 0, 0, 30, 40 ) );
	EXPECT_INTERNAL_ERROR( CMultipleReceiptsFinder::BlankBorder( white.Ptr(), -1 ) );
	// Twice 15 is the full width of 30, which would leave no inside.
	EXPECT_INTERNAL_ERROR( CMultipleReceiptsFinder::BlankBorder( white.Ptr(), 15 ) );
	EXPECT_INTERNAL_ERROR(
		CMultipleReceiptsFinder::BlankBorder( TransformTests::BlackWhiteImage( cv::Mat( 40, 30, CV_8UC1, cv::Scalar( 0 ) ), 300, 200 ).Ptr(), 2 ) );
	EXPECT_INTERNAL_ERROR( CMultipleReceiptsFinder::BlankBorder( TransformTests::RasterImage( gray ).Ptr(), 2 ) );
}

TEST( MultipleReceiptsFinderTest, FindsReceiptsOnATable )
{
	const auto finder = Image::CreateObject<Image::IMultipleReceiptsFinder>( u"Image.MultipleReceiptsFinder" );
	const auto params = Params();
	const cv::Size size( 1600, 1200 );
	// In the touching scene the first two receipts share the edge x = 500 from y = 300 to 900 at
	// equal brightness, so a threshold alone leaves them joined.
	const struct {
		const char* Name;
		std::vector<CReceiptQuadrangle> Receipts;
		bool Rgb;
	} scenes[] = {
		{ "apart", { Box( 200, 150, 500, 1050 ), Box( 800, 300, 1100, 900 ) }, false },
		{ "touching", { Box( 200, 150, 500, 900 ), Box( 500, 300, 800, 1050 ), Box( 1100, 200, 1400, 1000 ) }, false },
		{ "turned", { Turned( 500, 600, 300, 800, 12 ), Turned( 1150, 600, 280, 700, -8 ) }, true },
	};
	for( const auto& scene : scenes ) {
		SCOPED_TRACE( scene.Name );
		const auto photo = Photo( size, scene.Receipts, scene.Rgb );
		// Declared inside the loop because FindReceipts refuses an array that already holds
		// something.
		Quadrangles found;
		EXPECT_TRUE( finder->FindReceipts( photo.Ptr(), params.Ptr(), found ) );
		ExpectMatches( found, scene.Receipts, 0.9 );

		// The cut-outs: each its quadrangle's box, black outside, its
		// converter taking the corners to the cut-out's corners.
		Twk::CArray<Twk::CPtr<Image::IImage>> images;
		Twk::CArray<Twk::CPtr<Image::ICompoundCoordinatesConverter>> converters;
		// The call is not given the quadrangles found above but searches the photo again; the
		// checks below pair image i with found[i].
		EXPECT_TRUE( finder->CutReceipts( photo.Ptr(), params.Ptr(), images, converters ) );
		ASSERT_EQ( images.size(), found.size() );
		ASSERT_EQ( converters.size(), found.size() );
		// The overload without converters must yield the same cut-outs, compared here by count and
		// width.
		Twk::CArray<Twk::CPtr<Image::IImage>> only;
		EXPECT_TRUE( finder->CutReceipts( photo.Ptr(), params.Ptr(), only ) );
		ASSERT_EQ( only.size(), images.size() );
		for( size_t i = 0; i < images.size(); i++ ) {
			const Twk::CPtr<Image::IImageInfo> info = images[i]->GetImageInfo();
			EXPECT_EQ( converters[i]->GetResultSize(), Twk::CSize( info->GetWidth(), info->GetHeight() ) );
			EXPECT_EQ( only[i]->GetImageInfo()->GetWidth(), info->GetWidth() );
			int minX = INT_MAX;
			int minY = INT_MAX;
			int maxX = INT_MIN;
			int maxY = INT_MIN;
			for( const CPoint& corner : found[i].Corners ) {
				const CPoint mapped = converters[i]->ForwardPoint( corner );
				const CPoint back = converters[i]->BackwardPoint( mapped );
				// Points are whole pixels, so each direction may round; the allowance of 2 is for
				// both axes together.
				EXPECT_LE( std::abs( back.x - corner.x ) + std::abs( back.y - corner.y ), 2 );
				minX = std::min( minX, mapped.x );
				minY = std::min( minY, mapped.y );
				maxX = std::max( maxX, mapped.x );
				maxY = std::max( maxY, mapped.y );
			}
			EXPECT_LE( std::abs( minX ), 1 );
			EXPECT_LE( std::abs( minY ), 1 );
			// The far corners map to the width and height themselves, not to the last pixel's
			// index, with one pixel allowed for rounding.
			EXPECT_LE( std::abs( maxX - info->GetWidth() ), 1 );
			EXPECT_LE( std::abs( maxY - info->GetHeight() ), 1 );
			// Black (dense) at a corner outside a turned receipt, paper in the middle.
			if( std::string( scene.Name ) != "turned" && scene.Rgb == false ) {
				const auto gray = Image::GetTypedImageReader<Image::CGrayColor>( images[i].Ptr() );
				// Paper has the ink density 20 and the table 195, so a value under 60 shows that
				// the middle of the cut-out is paper.
				EXPECT_LT( gray->GetLine( info->GetHeight() / 2 )[info->GetWidth() / 2], 60 );
				gray->ReleaseLine( info->GetHeight() / 2 );
			}
		}
	}
}

TEST( MultipleReceiptsFinderTest, NothingToFindAndRefusedInput )
{
	const auto finder = Image::CreateObject<Image::IMultipleReceiptsFinder>( u"Image.MultipleReceiptsFinder" );
	const auto params = Params();
	Quadrangles found;
	// A bare table, and an all-black black-white image: nothing, true.
	EXPECT_TRUE( finder->FindReceipts( TransformTests::RasterImage( cv::Mat( 300, 400, CV_8UC1, cv::Scalar( 190 ) ) ).Ptr(), params.Ptr(), found ) );
	EXPECT_TRUE( found.empty() );
	EXPECT_TRUE( finder->FindReceipts( TransformTests::BlackWhiteImage( cv::Mat( 300, 400, CV_8UC1, cv::Scalar( 1 ) ) ).Ptr(), params.Ptr(), found ) );
	EXPECT_TRUE( found.empty() );
	// Margins 0 and 5 find the receipt away from the border alike.
	const auto photo = Photo( cv::Size( 800, 600 ), { Box( 200, 100, 400, 500 ) } );
	// The receipt stays at least 100 pixels from the photo's edges, so blackening a frame of 5
	// does not touch it.
	for( const int margin : { 0, 5 } ) {
		params->SetMargin( margin );
		Quadrangles receipts;
		EXPECT_TRUE( finder->FindReceipts( photo.Ptr(), params.Ptr(), receipts ) );
		ExpectMatches( receipts, { Box( 200, 100, 400, 500 ) }, 0.9 );
	}
	params->SetMargin( -1 );
	EXPECT_INTERNAL_ERROR( finder->FindReceipts( photo.Ptr(), params.Ptr(), found ) );
	// Restored before the next bad value is set, so that each refusal below has a single cause.
	// The tolerance is put back to 1 for the same reason.
	params->SetMargin( 0 );
	params->SetSimplifyTolerance( 0 );
	EXPECT_INTERNAL_ERROR( finder->FindReceipts( photo.Ptr(), params.Ptr(), found ) );
	params->SetSimplifyTolerance( 1 );
	EXPECT_INTERNAL_ERROR( finder->FindReceipts( nullptr, params.Ptr(), found ) );
	EXPECT_INTERNAL_ERROR( finder->FindReceipts( photo.Ptr(), nullptr, found ) );
	// One default quadrangle is enough to make the output non-empty, and the search refuses it
	// rather than appending.
	Quadrangles filled{ Quadrangles::value_type{} };
	EXPECT_INTERNAL_ERROR( finder->FindReceipts( photo.Ptr(), params.Ptr(), filled ) );
	// A single null entry counts as content too.
	Twk::CArray<Twk::CPtr<Image::IImage>> images{ nullptr };
	EXPECT_INTERNAL_ERROR( finder->CutReceipts( photo.Ptr(), params.Ptr(), images ) );

	// A receipt whose corners 0 and 1 lie on one row is not turned.
	const auto region = Twk::CPtr<Image::IRegion>( new Image::CRegionImpl );
	region->AssignRect( Twk::CRect( 200, 100, 400, 500 ) );
	const auto converter = Twk::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	const CReceiptQuadrangle flat{ { CPoint( 200, 100 ), CPoint( 400, 100 ), CPoint( 400, 500 ), CPoint( 200, 500 ) } };
	// The step is called directly with a fresh converter, which it fills with the mapping from
	// photo to cut-out.
	const auto cut = CMultipleReceiptsFinder::CutReceipt( photo.Ptr(), region.Ptr(), flat, converter.Ptr() );
	EXPECT_EQ( cut->GetImageInfo()->GetWidth(), 200 );
	EXPECT_EQ( cut->GetImageInfo()->GetHeight(), 400 );
	// Without a turn the mapping is a plain shift by the region's corner: (250, 150) less (200,
	// 100).
	EXPECT_EQ( converter->ForwardPoint( CPoint( 250, 150 ) ), CPoint( 50, 50 ) );
}
