// Heap raster images: stride and alignment, rows in place for readers and the
// writer, owned and borrowed buffers, preparation, and misuse refused.
#include "image/model/ImageInfo.h"
#include "image/model/MemoryRasterImage.h"
#include "image/module/ImageMemory.h"
#include "tests/support/CountingMemoryManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Image;
using TestSupport::CCountingManager;

namespace {

// The one resolution goes to both axes. In calls such as Info( 5, 5 ).Ptr() the temporary keeps
// the info alive until the whole expression, constructor included, is done.
Twk::CPtr<CImageInfo> Info( int width, int height, int resolution = 300 )
{
	return Twk::CPtr<CImageInfo>( new CImageInfo( width, height, resolution, resolution ) );
}

TEST( MemoryRasterImageTest, StrideIsTheRowTakenUpToTheAlignment )
{
	// The stride is the row's bytes rounded up to a multiple of the alignment. Ten colour pixels
	// take 30 bytes, which become 32 at alignment 16 and stay 30 at alignment 1; a gray row of 32
	// is already a multiple and gets no padding.
	const struct {
		bool rgb;
		int width;
		int alignment;
		int stride;
	} cases[] = {
		{ false, 10, 16, 16 },
		{ false, 10, 1, 10 },
		{ true, 10, 1, 30 },
		{ true, 10, 16, 32 },
		{ false, 32, 16, 32 },
		{ true, 1, 4, 4 },
	};
	for( const auto& row : cases ) {
		SCOPED_TRACE( testing::Message() << row.width << " " << row.alignment << " " << row.rgb );
		// Stride() belongs to the concrete template, so each branch reads it through its own
		// pointer before only the common interface is kept.
		Twk::CPtr<IImage> image;
		int stride = 0;
		if( row.rgb ) {
			auto* rgb = new CMemoryRasterImage<CRGBColor>( Info( row.width, 5 ).Ptr(), row.alignment );
			image = rgb;
			stride = rgb->Stride();
		} else {
			auto* gray = new CMemoryRasterImage<CGrayColor>( Info( row.width, 5 ).Ptr(), row.alignment );
			image = gray;
			stride = gray->Stride();
		}
		EXPECT_EQ( stride, row.stride );
		EXPECT_EQ( image->GetColorType(), row.rgb ? ICT_Color : ICT_Gray );
		// Every row starts at a multiple of the alignment, one stride apart.
		Twk::CPtr<IImageReader> reader = image->GetImageReader();
		// Addresses become integers so that gray and colour rows are compared in bytes, whatever
		// the pixel type.
		const auto address = [&]( int y ) {
			return row.rgb ? reinterpret_cast<uintptr_t>( Twk::CheckedCast<IRGBImageReader>( reader )->GetLine( y ) )
						   : reinterpret_cast<uintptr_t>( Twk::CheckedCast<IGrayImageReader>( reader )->GetLine( y ) );
		};
		EXPECT_EQ( address( 0 ) % static_cast<uintptr_t>( row.alignment ), 0u );
		EXPECT_EQ( address( 4 ) - address( 0 ), static_cast<uintptr_t>( 4 * row.stride ) );
	}
}

TEST( MemoryRasterImageTest, WriterAndReadersShareTheRowsInPlace )
{
	// A null buffer makes the image supply its own rows. They are packed without padding: 4 pixels
	// of 3 bytes give the stride of 12 checked below.
	auto image = Twk::CPtr<CMemoryRasterImage<CRGBColor>>( new CMemoryRasterImage<CRGBColor>( nullptr, 4, 3, 200, false ) );
	{
		// The inner scope matters: while this writer lives, the image refuses readers and a second
		// writer, so it has to be gone before the rows are read back.
		Twk::CPtr<IRGBImageWriter> writer = GetRGBImageWriter( image.Ptr() );
		for( int y = 0; y < 3; y++ ) {
			CRGBColor* row = writer->GetLineBuffer( y );
			for( int x = 0; x < 4; x++ ) {
				// Each pixel records its own column and row, so a shifted or swapped row shows up:
				// pixel 3 of row 2 must read { 3, 2, 7 }.
				row[x] = CRGBColor{ static_cast<uint8_t>( x ), static_cast<uint8_t>( y ), 7 };
			}
			writer->ReleaseLine( y );
		}
		EXPECT_INTERNAL_ERROR( image->GetImageReader() );
		EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
		EXPECT_INTERNAL_ERROR( writer->SetImageFlag() );
	}
	EXPECT_EQ( image->Stride(), 12 );
	EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_FALSE( image->GetImageFlag() );
	EXPECT_EQ( image->GetFileMapping(), nullptr );
	Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( image.Ptr() );
	EXPECT_EQ( reader->GetLine( 2 )[3], ( CRGBColor{ 3, 2, 7 } ) );
	// The exclusion works the other way too: a live reader shuts out writers.
	EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
	reader->ReleaseLine( 2 );
}

TEST( MemoryRasterImageTest, RowsOutsideTheImageAreRefusedByEveryAccess )
{
	auto image = Twk::CPtr<CMemoryRasterImage<CGrayColor>>( new CMemoryRasterImage<CGrayColor>( Info( 8, 6 ).Ptr(), 16 ) );
	{
		// Reader and writer get separate scopes because they exclude each other. With height 6 the
		// valid rows are 0 to 5, so -1 and 6 are the nearest bad values on either side.
		Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
		EXPECT_INTERNAL_ERROR( reader->GetLine( -1 ) );
		EXPECT_INTERNAL_ERROR( reader->GetLine( 6 ) );
	}
	{
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( image.Ptr() );
		EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( -1 ) );
		EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 6 ) );
	}
	EXPECT_INTERNAL_ERROR( image->ReadLine( 6 ) );
	// Construction refuses a zero width or height whether given directly or through the info, and
	// also a null info and a zero alignment.
	EXPECT_INTERNAL_ERROR( CMemoryRasterImage<CGrayColor>( nullptr, 0, 5, 300, false ) );
	EXPECT_INTERNAL_ERROR( CMemoryRasterImage<CGrayColor>( nullptr, 5, 0, 300, false ) );
	EXPECT_INTERNAL_ERROR( CMemoryRasterImage<CGrayColor>( nullptr, nullptr, false ) );
	EXPECT_INTERNAL_ERROR( CMemoryRasterImage<CGrayColor>( Info( 5, 5 ).Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( CMemoryRasterImage<CGrayColor>( Info( 0, 5 ).Ptr(), 4 ) );
}

TEST( MemoryRasterImageTest, ACallersBufferIsFreedOnlyWhenTheImageOwnsIt )
{
	// Declared outside the scopes because both blocks are freed through it after the switcher has
	// gone: a block returns to the manager that allocated it, not to the current one.
	CCountingManager manager;
	void* borrowed;
	void* owned;
	{
		Twk::CMemoryManagerSwitcher counting( &manager );
		// Twelve bytes hold exactly 4 x 3 gray pixels of one byte.
		borrowed = Twk::Allocate( 12 );
		owned = Twk::Allocate( 12 );
	}
	{
		CMemoryRasterImage<CGrayColor> borrowing( borrowed, 4, 3, 300, false );
		CMemoryRasterImage<CGrayColor> owning( owned, Info( 4, 3 ).Ptr(), true );
		// Declared after the images, so it is destroyed before them. Row 2 must start 2 * 4 = 8
		// pixels into the caller's own buffer, which shows that no copy was made.
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( &borrowing );
		EXPECT_EQ( writer->GetLineBuffer( 2 ), static_cast<CGrayColor*>( borrowed ) + 8 );
		writer->ReleaseLine( 2 );
	}
	// Only the owning image has freed its block. The borrowed one is still the caller's, and
	// freeing it below makes the second free.
	EXPECT_EQ( manager.frees.load(), 1 );
	Twk::Free( borrowed );
	EXPECT_EQ( manager.frees.load(), 2 );
}

TEST( MemoryRasterImageTest, PreparedImageHasOneSharedReaderAndNoWriter )
{
	// The counter may already hold memory of others, so the test compares with this starting value
	// instead of zero.
	const int64_t used = GarbageCollector::GetUsedMemory();
	auto image = Twk::CPtr<CMemoryRasterImage<CGrayColor>>( new CMemoryRasterImage<CGrayColor>( Info( 1000, 1000 ).Ptr(), 16 ) );
	// Heap raster pixels are neither accounted nor collectable.
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), used );
	EXPECT_TRUE( GarbageCollector::GetMemoryConsumers().empty() );
	{
		Twk::CPtr<IImageWriter> writer = image->GetImageWriter();
		// Preparation is refused while a writer is out, and succeeds once the scope has dropped
		// it. Calling it again is harmless.
		EXPECT_INTERNAL_ERROR( image->PrepareForConcurrentReading() );
	}
	image->PrepareForConcurrentReading();
	image->PrepareForConcurrentReading();
	Twk::CPtr<IImageReader> first = image->GetImageReader();
	EXPECT_EQ( first, image->GetImageReader() );
	EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
	auto shared = Twk::CheckedCast<IGrayImageReader>( first );
	// The shared reader and the image's own ReadLine give the same address, so neither copies the
	// row.
	EXPECT_EQ( shared->GetLine( 999 ), image->ReadLine( 999 ) );
	shared->ReleaseLine( 999 );
	// A release without a matching GetLine passes without an error on the shared reader.
	shared->ReleaseLine( 999 );
}

TEST( MemoryRasterImageTest, InfoIsACopyOfTheCallers )
{
	Twk::CPtr<CImageInfo> info = Info( 3, 2, 150 );
	// The two resolutions differ so that a copy taking one value for both axes would fail.
	info->SetVerticalResolution( 75 );
	CMemoryRasterImage<CGrayColor> image( info.Ptr(), 1 );
	Twk::CPtr<IImageInfo> copy = image.GetImageInfo();
	EXPECT_NE( copy.Ptr(), static_cast<IImageInfo*>( info.Ptr() ) );
	EXPECT_EQ( copy->GetWidth(), 3 );
	EXPECT_EQ( copy->GetHeight(), 2 );
	EXPECT_EQ( copy->GetHorizontalResolution(), 150 );
	EXPECT_EQ( copy->GetVerticalResolution(), 75 );
}

} // namespace
