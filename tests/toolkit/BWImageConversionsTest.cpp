// Packed run blocks of black-white images: the words of white and random
// images, lines read and given back, and the refused images.
#include "image/model/ImageInfo.h"
#include "image/model/RleImageData.h"
#include "image/module/Module.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "tests/model/StoredImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using TestSupport::CBitmap;
using Twk::CPtr;

TEST( BWImageConversionsTest, WhiteImageGivesOneTerminatorALine )
{
	const CPtr<TestSupport::CStoredBWImage> image = TestSupport::StoredBWImage( CBitmap( 9, 5 ) );
	CPtr<CRLEImageData> block;
	Image::CreateRLEImageData( block, image.Ptr() );
	ASSERT_NE( block, nullptr );
	EXPECT_EQ( block->WordCount(), 5 );
	EXPECT_EQ( block->LineCount(), 5 );
	EXPECT_EQ( block->Width(), 9 );
	for( int k = 0; k < 5; k++ ) {
		EXPECT_TRUE( Image::IsTerminator( block->Lines()[k] ) );
	}
	EXPECT_EQ( block->Guard(), CRLEImageData::GuardWord );
	EXPECT_EQ( block->RefCount(), 1 );
}

TEST( BWImageConversionsTest, BlockHoldsEveryLineOfTheImage )
{
	std::mt19937 random( 4 );
	for( int round = 0; round < 50; round++ ) {
		CBitmap bitmap( 1 + static_cast<int>( random() % 200 ), 1 + static_cast<int>( random() % 30 ) );
		for( int y = 0; y < bitmap.Height; y++ ) {
			const RleReference::CBits bits = RleReference::RandomBits( random, bitmap.Width );
			for( int x = 0; x < bitmap.Width; x++ ) {
				bitmap.Set( x, y, bits[x] != 0 );
			}
		}
		const CPtr<TestSupport::CStoredBWImage> image = TestSupport::StoredBWImage( bitmap );
		CPtr<CRLEImageData> block;
		Image::CreateRLEImageData( block, image.Ptr() );
		EXPECT_EQ( block->WordCount(), static_cast<int>( bitmap.Lines().size() ) );
		EXPECT_EQ( CBitmap( *block ), bitmap ) << "round " << round;
		EXPECT_FALSE( image->HasLockedLines() );
	}
}

TEST( BWImageConversionsTest, RefusesImagesThatAreNotBlackWhite )
{
	CPtr<CRLEImageData> block;
	EXPECT_INTERNAL_ERROR( Image::CreateRLEImageData( block, nullptr ) );
	const CPtr<TestSupport::CStoredGrayImage> gray = TestSupport::StoredGrayImage( 3, 3 );
	EXPECT_INTERNAL_ERROR( Image::CreateRLEImageData( block, gray.Ptr() ) );
	EXPECT_EQ( block, nullptr );
}

CBitmap RandomBitmap( std::mt19937& random, int width, int height )
{
	CBitmap bitmap( width, height );
	for( int y = 0; y < height; y++ ) {
		const RleReference::CBits bits = RleReference::RandomBits( random, width );
		for( int x = 0; x < width; x++ ) {
			bitmap.Set( x, y, bits[x] != 0 );
		}
	}
	return bitmap;
}

CBitmap BitmapOf( Image::IImage* image )
{
	CPtr<CRLEImageData> block;
	Image::CreateRLEImageData( block, image );
	return CBitmap( *block );
}

TEST( BWImageConversionsTest, PackedDataGivesBackTheImageWithTheResolution )
{
	std::mt19937 random( 8 );
	const CBitmap bitmap = RandomBitmap( random, 77, 19 );
	CPtr<CRLEImageData> block;
	Image::CreateRLEImageData( block, TestSupport::StoredBWImage( bitmap ).Ptr() );
	CPtr<Image::IImage> image;
	Image::CreateBWImageFromRLEImageData( image, block, 150 );
	EXPECT_EQ( BitmapOf( image.Ptr() ), bitmap );
	EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), 150 );
	EXPECT_EQ( image->GetImageInfo()->GetVerticalResolution(), 150 );
	EXPECT_INTERNAL_ERROR( Image::CreateBWImageFromRLEImageData( image, nullptr, 150 ) );
	// A line longer than its width allows is refused before it is copied.
	const CPtr<CRLEImageData> wide = CBitmap( { "#.#.#.#.#" } ).Block();
	wide->SetWidth( 3 );
	EXPECT_INTERNAL_ERROR( Image::CreateBWImageFromRLEImageData( image, wide, 150 ) );
}

TEST( BWImageConversionsTest, RegionsAndImagesConvertBothWays )
{
	std::mt19937 random( 9 );
	for( int round = 0; round < 20; round++ ) {
		const CBitmap bitmap = RandomBitmap( random, 1 + static_cast<int>( random() % 90 ), 1 + static_cast<int>( random() % 30 ) );
		CPtr<Image::IRegion> region;
		Image::CreateRegionFromBWImage( region, TestSupport::StoredBWImage( bitmap ).Ptr() );
		int black = 0;
		for( const uint8_t pixel : bitmap.Pixels ) {
			black += pixel;
		}
		EXPECT_EQ( region->GetArea(), black );
		CPtr<Image::IImage> image;
		Image::CreateBWImageFromRegion( image, region.Ptr(), Twk::CSize( bitmap.Width, bitmap.Height ), 200 );
		EXPECT_EQ( BitmapOf( image.Ptr() ), bitmap ) << "round " << round;
		EXPECT_EQ( image->GetImageInfo()->GetVerticalResolution(), 200 );
	}
	// A white image gives an empty region, an empty region a white image.
	CPtr<Image::IRegion> region;
	Image::CreateRegionFromBWImage( region, TestSupport::StoredBWImage( CBitmap( 5, 4 ) ).Ptr() );
	EXPECT_TRUE( region->IsEmpty() );
	CPtr<Image::IImage> image;
	Image::CreateBWImageFromRegion( image, region.Ptr(), Twk::CSize( 6, 3 ), 300 );
	EXPECT_EQ( BitmapOf( image.Ptr() ), CBitmap( 6, 3 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateRegionFromBWImage( region, TestSupport::StoredGrayImage( 3, 3 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CreateRegionFromBWImage( region, nullptr ) );
}

TEST( BWImageConversionsTest, RegionsMustLieInsideTheImage )
{
	CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 7, 2, 10, 10 ) );
	CPtr<Image::IImage> image;
	Image::CreateBWImageFromRegion( image, region.Ptr(), Twk::CSize( 10, 10 ), 300 );
	EXPECT_EQ( BitmapOf( image.Ptr() ).Black( 9, 9 ), true );
	EXPECT_INTERNAL_ERROR( Image::CreateBWImageFromRegion( image, region.Ptr(), Twk::CSize( 9, 10 ), 300 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateBWImageFromRegion( image, region.Ptr(), Twk::CSize( 10, 9 ), 300 ) );
	region->AssignRect( Twk::CRect( -1, 0, 2, 2 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateBWImageFromRegion( image, region.Ptr(), Twk::CSize( 10, 10 ), 300 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateBWImageFromRegion( image, nullptr, Twk::CSize( 10, 10 ), 300 ) );
}

} // namespace
