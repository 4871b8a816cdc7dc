// The buffer image: the wrapper takes the buffer over, answers as a
// read-only gray image of no resolution, refuses rows outside it, and the
// transposition takes it.
#include "image/fastcrop/BufferImage.h"

#include "image/transform/TransformerHelpers.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace FastCropTests;
using namespace Image;

TEST( BufferImageTest, TheWrapperTakesTheBufferOverAndAnswersAsAReadOnlyGrayImage )
{
	CImageBuffer buffer = Buffer( RandomMat( 5, 3, CV_8UC1, 1 ), 8 );
	// Taken before the wrapper is built, because construction leaves the caller's buffer empty and
	// this address is the reference for the checks below.
	const uint8_t* data = buffer.Data.GetPtr();
	const Twk::CPtr<CBufferImageWrapper> wrapper( new CBufferImageWrapper( buffer ) );
	EXPECT_TRUE( buffer.Data.IsEmpty() );
	EXPECT_EQ( wrapper->Buffer().Data.GetPtr(), data ) << "nothing copied";
	const Twk::CPtr<IImageInfo> info = wrapper->GetImageInfo();
	// The image info is the wrapper object itself, seen through another interface.
	EXPECT_EQ( info.Ptr(), static_cast<IImageInfo*>( wrapper.Ptr() ) );
	EXPECT_EQ( wrapper->GetColorType(), ICT_Gray );
	EXPECT_FALSE( wrapper->GetImageFlag() );
	EXPECT_EQ( wrapper->GetFileMapping(), nullptr );
	EXPECT_EQ( info->GetWidth(), 5 );
	EXPECT_EQ( info->GetHeight(), 3 );
	EXPECT_EQ( info->GetHorizontalResolution(), 0 );
	EXPECT_EQ( info->GetVerticalResolution(), 0 );
	EXPECT_EQ( info->GetMetadata(), nullptr );
	EXPECT_EQ( info->GetProperties(), nullptr );
	wrapper->PrepareForConcurrentReading();
	const auto reader = GetTypedImageReader<CGrayColor>( wrapper.Ptr() );
	// Rows start 8 bytes apart though only 5 pixels wide, so row 2 begins at data + 16; a reader
	// stepping by width would fail from row 1 on.
	for( int y = 0; y < 3; y++ ) {
		EXPECT_EQ( reader->GetLine( y ), data + 8 * y );
		reader->ReleaseLine( y );
	}
	EXPECT_INTERNAL_ERROR( wrapper->GetImageWriter() );
	// The nearest rows outside the valid range 0 to 2, one on each side.
	EXPECT_INTERNAL_ERROR( reader->GetLine( -1 ) );
	EXPECT_INTERNAL_ERROR( reader->GetLine( 3 ) );
}

TEST( BufferImageTest, EmptyAndColourBuffersAreRefused )
{
	CImageBuffer empty;
	// Wrapping an empty buffer is allowed; the refusal comes only when a line is read.
	const Twk::CPtr<CBufferImageWrapper> wrapper( new CBufferImageWrapper( empty ) );
	EXPECT_INTERNAL_ERROR( wrapper->ReadLine( 0 ) );
	CImageBuffer rowless;
	rowless.Create( 0, 4, 8, 0 );
	EXPECT_INTERNAL_ERROR( CBufferImageWrapper( rowless ).ReadLine( 1 ) );
	CImageBuffer colour = Buffer( RandomMat( 4, 4, CV_8UC3, 2 ) );
	// Colour is refused at construction already. The braces matter: as a statement, the same text
	// with parentheses would declare a variable named colour instead of building a wrapper from
	// it.
	EXPECT_INTERNAL_ERROR( CBufferImageWrapper{ colour } );
	CImageBuffer bad;
	EXPECT_INTERNAL_ERROR( bad.Create( 4, 4, 16, 8 ) );
	// Four 24-bit pixels need 12 bytes, one more than the 11 given for a row.
	EXPECT_INTERNAL_ERROR( bad.Create( 4, 4, 24, 11 ) );
	// 65536 rows of 65536 bytes make 2^32 bytes, one more than an unsigned 32-bit size can hold.
	EXPECT_INTERNAL_ERROR( bad.Create( 65536, 65536, 8, 65536 ) );
}

TEST( BufferImageTest, TheTranspositionTakesAWrapper )
{
	const cv::Mat pixels = RandomMat( 7, 5, CV_8UC1, 3 );
	// The source has padding-free meaning only through the wrapper, so the result is compared with
	// what cv::transpose makes of the same pixels, and must match exactly.
	const Twk::CPtr<IImage> transposed = Transposition( Wrapper( pixels ).Ptr() );
	cv::Mat expected;
	cv::transpose( pixels, expected );
	EXPECT_EQ( MaxDifference( ImageMat( transposed.Ptr() ), expected ), 0 );
	const Twk::CPtr<IImageInfo> info = transposed->GetImageInfo();
	// The transposed image also reports zero resolution and no metadata, as its source does.
	EXPECT_EQ( info->GetHorizontalResolution(), 0 );
	EXPECT_EQ( info->GetMetadata(), nullptr );
}

} // namespace
