// The recognition-line binarizer's result object: its setters and getters.
#include "image/binarization/BinarizationResult.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Archive.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

namespace {

// Checks what a binarization result keeps of the values handed to it. Images are kept as the same
// object under a counted reference, while threshold arrays are kept as copies independent of the
// caller's. A further test sets an image over itself when the result is its sole holder, and the
// last expects an attempt to store the result to raise an internal error.
TEST( BinarizationResultTest, SettersStoreImagesAndCopyArrays )
{
	const Twk::CPtr<Image::IBinarizationResult> result( new Image::CBinarizationResult );
	EXPECT_EQ( result->GetThinImage(), nullptr );
	EXPECT_EQ( result->GetMediumImage(), nullptr );
	EXPECT_EQ( result->GetBoldImage(), nullptr );
	EXPECT_TRUE( result->GetThinThresholds().empty() );

	const Twk::CPtr<Image::IImage> a = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 20, 10, 1 ) );
	const Twk::CPtr<Image::IImage> b = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 20, 10, 2 ) );
	result->SetThinImage( a.Ptr() );
	result->SetMediumImage( b.Ptr() );
	result->SetBoldImage( a.Ptr() );
	EXPECT_EQ( result->GetThinImage().Ptr(), a.Ptr() );
	EXPECT_EQ( result->GetMediumImage().Ptr(), b.Ptr() );
	EXPECT_EQ( result->GetBoldImage().Ptr(), a.Ptr() );
	// Null empties the slot; the image itself lives on, held by the thin slot and by the local
	// pointer.
	result->SetBoldImage( nullptr );
	EXPECT_EQ( result->GetBoldImage(), nullptr );

	Twk::CArray<uint8_t> values = { 1, 2, 3 };
	result->SetThinThresholds( values );
	result->SetMediumThresholds( { 4, 5 } );
	result->SetBoldThresholds( Twk::CArray<uint8_t>( 1000, 7 ) );
	// Changing the source afterwards must not show in the result: its first value stays 1, not 99.
	values[0] = 99;
	EXPECT_EQ( result->GetThinThresholds(), ( Twk::CArray<uint8_t>{ 1, 2, 3 } ) );
	EXPECT_EQ( result->GetMediumThresholds(), ( Twk::CArray<uint8_t>{ 4, 5 } ) );
	EXPECT_EQ( result->GetBoldThresholds(), Twk::CArray<uint8_t>( 1000, 7 ) );
	// Shorter again, and from itself.
	result->SetBoldThresholds( { 9 } );
	EXPECT_EQ( result->GetBoldThresholds(), Twk::CArray<uint8_t>{ 9 } );
	// Should the getter return a reference, source and destination are one array here, so a setter
	// that cleared its own before copying would lose the values.
	result->SetThinThresholds( result->GetThinThresholds() );
	EXPECT_EQ( result->GetThinThresholds(), ( Twk::CArray<uint8_t>{ 1, 2, 3 } ) );
}

TEST( BinarizationResultTest, AnImageSetOverItselfStaysAlive )
{
	const Twk::CPtr<Image::IBinarizationResult> result( new Image::CBinarizationResult );
	// A raw pointer adds no reference, so the counts below are those of the smart pointers alone.
	Image::IImage* image = nullptr;
	{
		const Twk::CPtr<Image::IImage> made = TransformTests::BlackWhiteImage( TransformTests::RandomMask( 20, 10, 3 ) );
		image = made.Ptr();
		result->SetMediumImage( image );
	}
	// Only the result holds it now.
	EXPECT_EQ( image->RefCount(), 1 );
	// A setter that released the old image before taking the new one would drop the count from 1
	// to 0 and destroy the image it is about to store. The count must end at 1 again: 2 would mean
	// a reference never given back.
	result->SetMediumImage( image );
	EXPECT_EQ( image->RefCount(), 1 );
	EXPECT_EQ( result->GetMediumImage()->GetImageInfo()->GetWidth(), 20 );
}

TEST( BinarizationResultTest, ResultsAreNotSerializable )
{
	const Twk::CPtr<Image::CBinarizationResult> result( new Image::CBinarizationResult );
	EXPECT_INTERNAL_ERROR( TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { result->Serialize( archive ); } ) );
}

} // namespace
