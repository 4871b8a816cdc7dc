// The facade's conversions between regions and black-white images, regions
// made from rectangles, and the regrouping of unsized garbage entries.
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/module/RegionConversions.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Twk::CPtr;
using Twk::CRect;

// Checks that regions become black-white images and come back unchanged, that one rectangle makes
// a region of its own, and that garbage entries without a size are regrouped. Most regions for the
// conversions come from RegionOfRects, which starts from an empty region and unites the rectangles
// into it, so overlapping pixels count once and an empty list gives an empty region. Conversions
// go through the services object, while rectangle regions and the regrouping are free functions.
// The regrouping test works on one list that it empties and refills, so its steps depend on their
// order.
CPtr<Image::IRegion> RegionOfRects( const std::vector<CRect>& rects )
{
	CPtr<Image::IRegion> region = Image::CreateRectRegion( CRect() );
	for( const CRect& rect : rects ) {
		region->Unite( rect );
	}
	return region;
}

TEST( RegionConversionsTest, FacadeConvertsRegionsAndBlackWhiteImages )
{
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	const CPtr<Image::IImage> white = FormatFixtures::MakeImage( FormatFixtures::CPixels( 6, 4, Image::ICT_BlackWhite ) );
	const CPtr<Image::IImage> gray = FormatFixtures::MakeImage( FormatFixtures::TonePage( 6, 4, Image::ICT_Gray, 1 ) );
	const CPtr<Image::IImage> rgb = FormatFixtures::MakeImage( FormatFixtures::TonePage( 6, 4, Image::ICT_Color, 1 ) );
	struct CCase {
		const char* Name;
		std::function<void()> Work;
		std::string Error;
	};
	// Rectangles leave out their right and bottom edges. CRect( 10, 0, 11, 1 ) is the single pixel
	// x = 10, one past the last column 9 of a 10-wide image, and CRect( 2, -1, 3, 0 ) is a pixel
	// in row -1; both are refused rather than clipped. CRect( 0, 0, 10, 10 ) ends exactly at the
	// image's edge and passes. The width of 32513 is refused even with an empty region, so the
	// size check does not depend on the region's pixels.
	const CCase cases[] = {
		{ "a pixel at x = 10 in a 10 x 10 image",
			[&] { services->CreateImageFromRegion( RegionOfRects( { CRect( 10, 0, 11, 1 ) } ).Ptr(), Twk::CSize( 10, 10 ), 300 ); }, "internal" },
		{ "a pixel above the image", [&] { services->CreateImageFromRegion( RegionOfRects( { CRect( 2, -1, 3, 0 ) } ).Ptr(), Twk::CSize( 10, 10 ), 300 ); },
			"internal" },
		{ "the whole image", [&] { services->CreateImageFromRegion( RegionOfRects( { CRect( 0, 0, 10, 10 ) } ).Ptr(), Twk::CSize( 10, 10 ), 300 ); },
			"" },
		{ "no region", [&] { services->CreateImageFromRegion( nullptr, Twk::CSize( 10, 10 ), 300 ); }, "internal" },
		{ "a side over the limit", [&] { services->CreateImageFromRegion( RegionOfRects( {} ).Ptr(), Twk::CSize( 32513, 1 ), 300 ); },
			Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.Name() },
		{ "an all-white image", [&] { EXPECT_TRUE( services->CreateRegionFromImage( white.Ptr() )->IsEmpty() ); }, "" },
		{ "a gray image", [&] { services->CreateRegionFromImage( gray.Ptr() ); }, "internal" },
		{ "an RGB image", [&] { services->CreateRegionFromImage( rgb.Ptr() ); }, "internal" },
		{ "no image", [&] { services->CreateRegionFromImage( nullptr ); }, "internal" },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( TestSupport::RaisedError( c.Work ), c.Error ) << c.Name;
	}
}

TEST( RegionConversionsTest, RegionsAndImagesComeBackWithTheSamePixels )
{
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	// The fixed seed repeats the same sequence on each run, so the round number in a failure
	// message leads back to the same rectangles in the same build.
	std::mt19937 random( 21 );
	for( int round = 0; round < 40; round++ ) {
		const int width = 1 + static_cast<int>( random() % 120 );
		const int height = 1 + static_cast<int>( random() % 60 );
		std::vector<CRect> rects;
		// Between 0 and 11 rectangles; with none the region is empty, and it must still give an
		// image without set pixels and come back equal.
		for( int k = static_cast<int>( random() % 12 ); k > 0; k-- ) {
			const int left = static_cast<int>( random() % static_cast<unsigned>( width ) );
			const int top = static_cast<int>( random() % static_cast<unsigned>( height ) );
			// The right edge lies between left + 1 and width: with width 10 and left 9 the
			// remainder is taken by 1, which gives 0 and a right edge of 10. So no rectangle is
			// empty and none leaves the image, which the conversion would refuse.
			rects.emplace_back( left, top, left + 1 + static_cast<int>( random() % static_cast<unsigned>( width - left ) ),
				top + 1 + static_cast<int>( random() % static_cast<unsigned>( height - top ) ) );
		}
		const CPtr<Image::IRegion> region = RegionOfRects( rects );
		const CPtr<Image::IImage> image = services->CreateImageFromRegion( region.Ptr(), Twk::CSize( width, height ), 150 );
		EXPECT_EQ( image->GetColorType(), Image::ICT_BlackWhite );
		EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), 150 );
		EXPECT_EQ( image->GetImageInfo()->GetVerticalResolution(), 150 );
		const FormatFixtures::CPixels pixels = FormatFixtures::ReadPixels( image.Ptr() );
		for( int y = 0; y < height; y++ ) {
			for( int x = 0; x < width; x++ ) {
				// A nonzero pixel means a point of the region. ASSERT ends the test at the first
				// wrong pixel instead of reporting thousands of them.
				ASSERT_EQ( pixels.Row( y )[x] != 0, region->ContainsPoint( Twk::CPoint( x, y ) ) ) << round << ": " << x << ", " << y;
			}
		}
		EXPECT_TRUE( services->CreateRegionFromImage( image.Ptr() )->IsEqual( region.Ptr() ) ) << round;
	}
	// A text page through a region and back.
	FormatFixtures::CPixels page = FormatFixtures::TextPage( 2480, 3508, 3 );
	// Here the image comes first and the region is the step between, the reverse of the rounds
	// above, on a page far larger than their 120 x 60 limit.
	const CPtr<Image::IRegion> region = services->CreateRegionFromImage( FormatFixtures::MakeImage( page ).Ptr() );
	const CPtr<Image::IImage> back = services->CreateImageFromRegion( region.Ptr(), Twk::CSize( 2480, 3508 ), 300 );
	EXPECT_TRUE( FormatFixtures::ReadPixels( back.Ptr() ) == page );
}

TEST( RegionConversionsTest, RectRegionsAreRegionObjects )
{
	// The first rectangle has area 7 * 2 = 14. The second lies wholly at negative coordinates,
	// which a region may hold although an image conversion refuses them. The third has no width,
	// so its area is 0 and its bounds are the default rectangle, not ( 2, 2, 2, 9 ).
	for( const CRect& rect : { CRect( 3, 4, 10, 6 ), CRect( -5, -5, 0, 0 ), CRect( 2, 2, 2, 9 ) } ) {
		const CPtr<Image::IRegion> region = Image::CreateRectRegion( rect );
		EXPECT_NE( dynamic_cast<Image::CRegionImpl*>( region.Ptr() ), nullptr );
		EXPECT_EQ( region->GetArea(), rect.IsEmpty() ? 0 : rect.Width() * rect.Height() );
		EXPECT_EQ( region->GetBoundingRect(), rect.IsEmpty() ? CRect() : rect );
		// The returned pointer holds the only reference, so dropping it frees the region.
		EXPECT_EQ( region->RefCount(), 1 );
	}
}

// The list as (garbage size, flags, bounding rectangle) triples.
std::vector<std::tuple<int, uint32_t, CRect>> Items( const Image::IRegionsWithGarbage& list )
{
	std::vector<std::tuple<int, uint32_t, CRect>> items;
	for( int i = 0; i < list.GetCount(); i++ ) {
		// A garbage size of -1 marks an unsized entry; the values are copied out, so the triples
		// stay valid when the list changes.
		items.emplace_back( list.GetAt( i )->GetGarbageSize(), list.GetAt( i )->GetFlags(), list.GetAt( i )->GetRegion()->GetBoundingRect() );
	}
	return items;
}

TEST( RegionConversionsTest, UnsizedGarbageMergesIntoOneItemPerBitZero )
{
	const CPtr<Image::IImage> image = FormatFixtures::MakeImage( FormatFixtures::CPixels( 50, 50, Image::ICT_BlackWhite ) );
	const CPtr<Image::IRegionsWithGarbage> list = Image::CreateObject<Image::IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	list->Add( Image::CreateRectRegion( CRect( 0, 0, 5, 5 ) ).Ptr(), 5, 0 );
	list->Add( Image::CreateRectRegion( CRect( 10, 10, 12, 12 ) ).Ptr(), -1, 1 );
	list->Add( Image::CreateRectRegion( CRect( 20, 0, 27, 7 ) ).Ptr(), 7, 0 );
	list->Add( Image::CreateRectRegion( CRect( 30, 30, 34, 34 ) ).Ptr(), -1, 2 );
	ASSERT_EQ( list->GetCount(), 4 );
	Image::MergeUnsizedGarbageRegions( image.Ptr(), list.Ptr() );
	using CItem = std::tuple<int, uint32_t, CRect>;
	// Sized entries come first in their old order, then the merged unsized ones: bit 0 clear
	// before bit 0 set, although the entry with flags 1 was added earlier. Flags 2 has bit 0
	// clear, so its entry ends with flags 0; the other bits are not kept.
	EXPECT_EQ( Items( *list ), ( std::vector<CItem>{ { 5, 0, CRect( 0, 0, 5, 5 ) }, { 7, 0, CRect( 20, 0, 27, 7 ) },
								   { -1, 0, CRect( 30, 30, 34, 34 ) }, { -1, 1, CRect( 10, 10, 12, 12 ) } } ) );

	// Unsized items of one bit 0 unite; empty ones leave nothing; sized ones stay as they were.
	list->DeleteAll();
	list->Add( Image::CreateRectRegion( CRect( 0, 0, 2, 2 ) ).Ptr(), -1, 1 );
	list->Add( Image::CreateRectRegion( CRect() ).Ptr(), -1, 0 );
	list->Add( Image::CreateRectRegion( CRect( 8, 8, 9, 9 ) ).Ptr(), 3, 1 );
	// Flags 3 has bit 0 set, so this pixel joins the entry with flags 1. The only unsized entry
	// with bit 0 clear has an empty region, so that group yields no item.
	list->Add( Image::CreateRectRegion( CRect( 5, 5, 6, 6 ) ).Ptr(), -1, 3 );
	Image::MergeUnsizedGarbageRegions( image.Ptr(), list.Ptr() );
	ASSERT_EQ( list->GetCount(), 2 );
	EXPECT_EQ( Items( *list )[0], CItem( 3, 1, CRect( 8, 8, 9, 9 ) ) );
	EXPECT_EQ( Items( *list )[1], CItem( -1, 1, CRect( 0, 0, 6, 6 ) ) );
	// 4 pixels of the 2 x 2 square plus 1: the pixels are united, not their bounding box, which
	// would give 36.
	EXPECT_EQ( list->GetAt( 1 )->GetRegion()->GetArea(), 5 );

	EXPECT_INTERNAL_ERROR( Image::MergeUnsizedGarbageRegions( nullptr, list.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::MergeUnsizedGarbageRegions( image.Ptr(), nullptr ) );
	// A refused call leaves the list as it was.
	EXPECT_EQ( list->GetCount(), 2 );
}

} // namespace
