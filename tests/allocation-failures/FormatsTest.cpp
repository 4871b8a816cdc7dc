// Whichever allocation fails while a page is written and read back, the format
// modules give back what they took from their C libraries: descriptors here,
// memory under the leak checker.
#include "tests/formats/FormatFixtures.h"
#include "tests/support/AllocationFaults.h"

#include <gtest/gtest.h>

namespace {

using namespace FormatFixtures;

TEST( FormatAllocationTest, WritingAndReadingLeakNothingWhenAnAllocationFails )
{
	const CPixels pages[] = { TextPage( 40, 30, 1 ), TonePage( 24, 20, Image::ICT_Gray, 2 ), TonePage( 24, 20, Image::ICT_Color, 3 ) };
	const Image::TImageFileFormat formats[] = { Image::IFF_Png, Image::IFF_Jpeg, Image::IFF_Tiff, Image::IFF_Gif, Image::IFF_Jbig,
		Image::IFF_Jpeg2k, Image::IFF_WebP };
	const int descriptors = TestSupport::OpenDescriptorCount();
	for( const Image::TImageFileFormat id : formats ) {
		Image::IImageFileFormat* const format = Format( id );
		ASSERT_NE( format, nullptr );
		for( const CPixels& page : pages ) {
			if( !format->CanWriteColorType( page.ColorType ) ) {
				continue;
			}
			const Twk::CPtr<Image::IImage> image = MakeImage( page );
			const int allocations = TestSupport::RunWithEachAllocationFailing(
				[&] {
					Twk::CMemoryFile file;
					file.SetFileName( u"written" );
					format->CreateWriter( &file )->WriteImage( image.Ptr(), nullptr );
					const Twk::CPtr<Image::IImageFile> read = format->OpenFile( MemoryOpener( file.DetachBytes() ).Ptr() );
					read->GetPageImage( 0 );
				},
				[&] { EXPECT_EQ( TestSupport::OpenDescriptorCount(), descriptors ) << format->GetFormatName().ToUtf8(); } );
			EXPECT_GT( allocations, 5 ) << format->GetFormatName().ToUtf8() << " " << page.ColorType;
		}
	}
}

} // namespace
