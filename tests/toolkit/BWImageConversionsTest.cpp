// Packed run blocks of black-white images: the words of white and random
// images, lines read and given back, and the refused images.
#include "image/model/RleImageData.h"
#include "image/toolkit/BWImageConversions.h"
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

} // namespace
