// File-mapped raster images: band geometry, temporary and caller's files,
// accounting of mapped bands, release of unlocked bands by the collector,
// preparation, the shared form over a received descriptor, 64-bit positions,
// and a 32512-square gray image kept under the memory limit.
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/MappedRasterImage.h"
#include "image/module/ImageMemory.h"
#include "tests/support/MemorySupport.h"
#include "tests/support/TestSupport.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
// Bytes of live heap blocks, from the sanitizer's runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace Image;
using TestSupport::CLimitScope;
using TestSupport::MiB;
using TestSupport::ResidentBytes;

namespace {

using CGrayImage = CMappedRasterImage<CGrayColor>;
using CRgbImage = CMappedRasterImage<CRGBColor>;

// An empty name asks for a temporary file. The offset is the file position of the first row, left
// at 0 except where a test needs rows that start off a page boundary.
Twk::CPtr<CGrayImage> TemporaryGray( int width, int height, int alignment = 4, int64_t offset = 0 )
{
	return Twk::CPtr<CGrayImage>( new CGrayImage( u"", offset, Twk::CMapping::MM_ReadWrite, width, height, 300, alignment ) );
}

// The row's pixels: a pattern that differs from row to row.
CGrayColor Pixel( int x, int y )
{
	// The cast keeps the low 8 bits: x = 20, y = 10 gives 140 + 130 = 270, stored as 14. As 13 is
	// odd, the pattern of a row comes back only after 256 rows.
	return static_cast<CGrayColor>( x * 7 + y * 13 );
}

void FillRow( CGrayColor* row, int width, int y )
{
	for( int x = 0; x < width; x++ ) {
		row[x] = Pixel( x, y );
	}
}

bool RowMatches( const CGrayColor* row, int width, int y )
{
	for( int x = 0; x < width; x++ ) {
		if( row[x] != Pixel( x, y ) ) {
			return false;
		}
	}
	return true;
}

// Each row is locked only between GetLineBuffer and ReleaseLine, so earlier bands may be unmapped
// while later ones are written. The writer goes away on return, which lets the callers open a
// reader next.
void WriteAllRows( IImage* image, int width, int height )
{
	Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( image );
	for( int y = 0; y < height; y++ ) {
		FillRow( writer->GetLineBuffer( y ), width, y );
		writer->ReleaseLine( y );
	}
}

// Matches are counted instead of checked row by row, so a broken image gives one failed comparison
// with a telling number rather than thousands of messages.
int CountRowsMatching( IImage* image, int width, int height )
{
	Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	int matching = 0;
	for( int y = 0; y < height; y++ ) {
		matching += RowMatches( reader->GetLine( y ), width, y ) ? 1 : 0;
		reader->ReleaseLine( y );
	}
	return matching;
}

// The stride is the row's bytes rounded up to the alignment, so 1001 becomes 1004. A band takes as
// many whole rows as fit in 1048576 bytes: 1048576 / 3000 gives 349, so 349 rows need one band and
// 350 need two. A row longer than that still gets a band of its own, as with width 1048577.
TEST( MappedRasterImageTest, BandsHoldAboutOneMebibyteOfRows )
{
	const struct {
		bool rgb;
		int width;
		int height;
		int alignment;
		int stride;
		int rowsPerBand;
		int bands;
	} cases[] = {
		{ false, 1000, 5000, 4, 1000, 1048, 5 },
		{ true, 1000, 349, 1, 3000, 349, 1 },
		{ true, 1000, 350, 4, 3000, 349, 2 },
		{ false, 1001, 10, 4, 1004, 1044, 1 },
		{ false, 1048577, 3, 1, 1048577, 1, 3 },
	};
	for( const auto& row : cases ) {
		SCOPED_TRACE( testing::Message() << row.width << ( row.rgb ? " rgb" : " gray" ) );
		if( row.rgb ) {
			CRgbImage image( u"", 0, Twk::CMapping::MM_ReadWrite, row.width, row.height, 300, row.alignment );
			EXPECT_EQ( image.Stride(), row.stride );
			EXPECT_EQ( image.RowsPerBand(), row.rowsPerBand );
			EXPECT_EQ( image.BandCount(), row.bands );
			EXPECT_EQ( image.GetColorType(), ICT_Color );
		} else {
			CGrayImage image( u"", 0, Twk::CMapping::MM_ReadWrite, row.width, row.height, 300, row.alignment );
			EXPECT_EQ( image.Stride(), row.stride );
			EXPECT_EQ( image.RowsPerBand(), row.rowsPerBand );
			EXPECT_EQ( image.BandCount(), row.bands );
			EXPECT_EQ( image.GetColorType(), ICT_Gray );
		}
	}
}

TEST( MappedRasterImageTest, ATemporaryFileIsPrivateAndLeavesNothingBehind )
{
	const Twk::CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
	// The directory is listed before the image exists, so that the same listing at the end proves
	// that neither the file nor a by-product of it remains.
	const auto before = Twk::FileSystem::ListDirectory( root );
	Twk::CUnicodeString name;
	{
		// The inner scope ends the image's life before the checks below; the name is copied out
		// because the mapping goes with the image.
		Twk::CPtr<CGrayImage> image = TemporaryGray( 50, 40 );
		name = image->GetFileMapping()->FileName();
		EXPECT_EQ( Twk::FileSystem::GetFolder( name ), root );
		EXPECT_EQ( Twk::FileSystem::GetExt( name ), u"tmp" );
		struct stat info;
		ASSERT_EQ( stat( name.ToUtf8().c_str(), &info ), 0 );
		// Only the owner may read or write the file, since it holds the image's pixels in a
		// directory others might reach.
		EXPECT_EQ( info.st_mode & 0777, 0600u );
		// The file has its full size from the start: a width of 50 is padded to a stride of 52,
		// times 40 rows, which is 2080 bytes.
		EXPECT_EQ( info.st_size, 52 * 40 );
		WriteAllRows( image.Ptr(), 50, 40 );
		EXPECT_EQ( CountRowsMatching( image.Ptr(), 50, 40 ), 40 );
	}
	EXPECT_FALSE( Twk::FileSystem::FileExists( name ) );
	EXPECT_EQ( Twk::FileSystem::ListDirectory( root ), before );
}

TEST( MappedRasterImageTest, ACallersFileKeepsItsHeadAndReceivesTheRowsFlushed )
{
	const Twk::CUnicodeString name = Twk::FileSystem::Merge( Twk::FileSystem::CreateTemporaryDirectory(), u"component.bmp" );
	const std::string path = name.ToUtf8();
	const std::string head( 54, 'H' );
	{
		// The scope closes the file before the image opens it, so the 54 bytes of head are already
		// on disk when the rows are placed behind them.
		Twk::CFile file( name, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( head.data(), head.size() );
	}
	const int width = 7;
	const int height = 300;
	{
		Twk::CPtr<CImageInfo> info( new CImageInfo( width, height, 200, 200 ) );
		// The file is 54 bytes long at this point and has to grow to hold the rows: the width of 7
		// is padded to 8, so 300 rows end at 54 + 2400 = 2454.
		CGrayImage image( name, 54, info.Ptr(), 4 );
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( &image );
		for( int y = 0; y < height; y++ ) {
			FillRow( writer->GetLineBuffer( y ), width, y );
			writer->ReleaseLine( y );
			// At a stride of 8 the 300 rows share one band. Row 100 has just been released, so the
			// collection can unmap that band, and row 101 has to map it again without losing rows
			// 0 to 100.
			if( y == 100 ) {
				// Unmapped bands are written to the file and mapped again later.
				GarbageCollector::FreeMemoryDownTo( 0 );
			}
		}
	}
	EXPECT_TRUE( Twk::FileSystem::FileExists( name ) );
	// The bytes are read with a plain stream, independent of the image code, after the image has
	// gone and its rows must be in the file.
	std::ifstream stream( path, std::ios::binary );
	const std::string bytes( ( std::istreambuf_iterator<char>( stream ) ), std::istreambuf_iterator<char>() );
	ASSERT_EQ( bytes.size(), 54u + 8u * height );
	EXPECT_EQ( bytes.substr( 0, 54 ), head );
	int matching = 0;
	for( int y = 0; y < height; y++ ) {
		// Row y starts at 54 + 8 * y, so row 2 is at 70. Only the 7 pixels are compared; the
		// padding byte is left out.
		matching += RowMatches( reinterpret_cast<const CGrayColor*>( bytes.data() + 54 + 8 * y ), width, y ) ? 1 : 0;
	}
	EXPECT_EQ( matching, height );

	// Read back through a read-only image of the same file, which refuses writers.
	CGrayImage readOnly( name, 54, Twk::CMapping::MM_ReadOnly, width, height, 200, 4 );
	EXPECT_EQ( CountRowsMatching( &readOnly, width, height ), height );
	EXPECT_INTERNAL_ERROR( readOnly.GetImageWriter() );
}

// A mapping can start only at a multiple of the granularity, so the bytes between that point and
// the band are mapped and charged as well. GetMemorySize, by contrast, reports the pixels alone.
TEST( MappedRasterImageTest, MappedBandsAreAccountedWithTheGranuleBeforeThem )
{
	const int64_t usedAtStart = GarbageCollector::GetUsedMemory();
	const int64_t granularity = static_cast<int64_t>( Twk::AllocationGranularity() );
	// The offset of 100 puts the bands off the granularity. The 3000 rows split into bands of
	// 1048, 1048 and 904.
	Twk::CPtr<CGrayImage> image = TemporaryGray( 1000, 3000, 4, 100 );
	ASSERT_EQ( image->BandCount(), 3 );
	Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	reader->GetLine( 0 );
	EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedAtStart, 1048 * 1000 + 100 % granularity );
	reader->GetLine( 2999 );
	const int64_t lastPosition = 2 * 1048 * 1000 + 100;
	// The last band starts at 2096100. With a granularity of 4096 that is 3044 bytes past a
	// boundary, so its charge is 904000 + 3044, on top of 1048000 + 100 for the first band.
	EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedAtStart, 1048 * 1000 + 100 % granularity + 904 * 1000 + lastPosition % granularity );
	// Reading the first and last rows must not map the band between them.
	EXPECT_FALSE( image->IsBandMapped( 1 ) );
	EXPECT_EQ( image->GetMemorySize(), ( 1048 + 904 ) * 1000 );
	reader->ReleaseLine( 0 );
	reader->ReleaseLine( 2999 );
	// The reader goes before the image, and the count must then return exactly to its start, or
	// the charge would leak into later limits.
	reader.Release();
	image.Release();
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedAtStart );
}

TEST( MappedRasterImageTest, ACollectionKeepsOnlyTheBandsOfLockedRows )
{
	const int width = 1000;
	const int height = 3000;
	Twk::CPtr<CGrayImage> image = TemporaryGray( width, height );
	WriteAllRows( image.Ptr(), width, height );
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
	{
		Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
		// Band 1 covers rows 1048 to 2095, so the lock on row 1500 must keep that band while bands
		// 0 and 2 go.
		const CGrayColor* held = reader->GetLine( 1500 );
		GarbageCollector::FreeMemoryDownTo( 0 );
		EXPECT_FALSE( image->IsBandMapped( 0 ) );
		EXPECT_TRUE( image->IsBandMapped( 1 ) );
		EXPECT_FALSE( image->IsBandMapped( 2 ) );
		// The pointer was obtained before the collection, so this shows the band stayed where it
		// was and was not mapped anew elsewhere.
		EXPECT_TRUE( RowMatches( held, width, 1500 ) );
		reader->ReleaseLine( 1500 );
	}
	{
		// The writer's locked rows are kept the same way.
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( image.Ptr() );
		CGrayColor* row = writer->GetLineBuffer( 10 );
		GarbageCollector::FreeMemoryDownTo( 0 );
		EXPECT_TRUE( image->IsBandMapped( 0 ) );
		EXPECT_FALSE( image->IsBandMapped( 1 ) );
		// Writing through the old pointer shows that it is still valid after the collection. The
		// value is the one already there, so the pattern does not change.
		row[0] = Pixel( 0, 10 );
		writer->ReleaseLine( 10 );
	}
	// Only band 0 is left, now unlocked, and the return value is the number of bytes given up:
	// 1048 rows of 1000.
	EXPECT_EQ( image->ReleaseMemory( false ), 1048 * 1000 );
	EXPECT_EQ( image->GetMemorySize(), 0 );
}

TEST( MappedRasterImageTest, PixelsSurviveCollectionsStartedByTheirOwnMapping )
{
	// Every band mapped beyond the first starts a collection.
	CLimitScope limit( 1 );
	// At a stride of 3000 a band holds 349 rows, so the 2000 rows need 6 bands and the image
	// cannot stay mapped as a whole.
	const int width = 3000;
	const int height = 2000;
	Twk::CPtr<CGrayImage> image = TemporaryGray( width, height );
	WriteAllRows( image.Ptr(), width, height );
	// At most two bands may remain mapped, 2 * 349 * 3000 = 2094000 bytes of the 6000000 written.
	EXPECT_LE( image->GetMemorySize(), 2 * image->RowsPerBand() * image->Stride() );
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
}

TEST( MappedRasterImageTest, ReadersAndTheWriterExcludeEachOther )
{
	Twk::CPtr<CGrayImage> image = TemporaryGray( 10, 10 );
	{
		// The lock is the life of the reader or writer object, not of a locked row: no line is
		// requested here, yet the writer is refused until the scope ends.
		Twk::CPtr<IImageReader> reader = image->GetImageReader();
		EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
	}
	{
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( image.Ptr() );
		EXPECT_INTERNAL_ERROR( image->GetImageReader() );
		EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
		// Preparation would open the image to concurrent readers, so it is refused as long as a
		// writer exists.
		EXPECT_INTERNAL_ERROR( image->PrepareForConcurrentReading() );
		EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 10 ) );
		EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( -1 ) );
	}
	EXPECT_FALSE( image->GetImageFlag() );
}

TEST( MappedRasterImageTest, PreparationMapsEveryBandForGood )
{
	const int width = 2000;
	const int height = 1600;
	Twk::CPtr<CGrayImage> image = TemporaryGray( width, height );
	WriteAllRows( image.Ptr(), width, height );
	// Everything is unmapped first, so the bands found mapped below were mapped by the preparation
	// and not left over from writing. There are 4 of them: three of 524 rows and one of 28.
	GarbageCollector::FreeMemoryDownTo( 0 );
	image->PrepareForConcurrentReading();
	// A second call must be harmless.
	image->PrepareForConcurrentReading();
	// The image leaves the collector's list, so no collection can unmap a band under a thread that
	// reads without locks.
	EXPECT_FALSE( GarbageCollector::IsRegisteredMemoryConsumer( image.Ptr() ) );
	for( int band = 0; band < image->BandCount(); band++ ) {
		EXPECT_TRUE( image->IsBandMapped( band ) );
	}
	EXPECT_EQ( image->ReleaseMemory( true ), 0 );
	EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
	// After preparation a single reader serves each request, so two calls return the same object.
	EXPECT_EQ( image->GetImageReader(), image->GetImageReader() );
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
}

TEST( MappedRasterImageTest, TheSharedFormShowsAnotherMappingsPixelsReadOnly )
{
	const int width = 30;
	const int height = 20;
	Twk::CPtr<CGrayImage> source = TemporaryGray( width, height );
	WriteAllRows( source.Ptr(), width, height );
	Twk::CFileMapping* mapping = source->GetFileMapping();
	ASSERT_NE( mapping, nullptr );
	const int64_t size = mapping->Size();
	{
		// This form takes a descriptor, a size and an info, but no alignment. Its rows match only
		// if it arrives at the same stride as the source, 32 for a width of 30, which makes 640
		// bytes for 20 rows.
		CGrayImage shared( mapping->FileDescriptor(), size, source->GetImageInfo().Ptr() );
		EXPECT_EQ( CountRowsMatching( &shared, width, height ), height );
		EXPECT_INTERNAL_ERROR( shared.GetImageWriter() );
		EXPECT_TRUE( shared.GetFileMapping()->FileName().IsEmpty() );
		// The shared image holds a descriptor of its own, so closing either side does not close
		// the other's.
		EXPECT_NE( shared.GetFileMapping()->FileDescriptor(), mapping->FileDescriptor() );
	}
	// The file belongs to the source: destroying the shared image must not delete it.
	EXPECT_TRUE( Twk::FileSystem::FileExists( mapping->FileName() ) );
	// One byte less than the 640 needed is refused, since the end of the last row would lie
	// outside the mapping.
	EXPECT_INTERNAL_ERROR( CGrayImage( mapping->FileDescriptor(), size - 1, source->GetImageInfo().Ptr() ) );
	EXPECT_INTERNAL_ERROR( CGrayImage( mapping->FileDescriptor(), size, nullptr ) );
}

TEST( MappedRasterImageTest, PositionsBeyondTwoGibibytesReachTheirRows )
{
	// 32512 x 32512 RGB pixels: over 3 GB of sparse file.
	const int side = 32512;
	// The pixels take 3171090432 bytes and the last row starts at 3170992896. Both are beyond
	// 2147483647, so a position held in a signed 32-bit integer would overflow.
	CRgbImage image( u"", 0, Twk::CMapping::MM_ReadWrite, side, side, 300, 1 );
	ASSERT_EQ( image.GetFileMapping()->Size(), int64_t{ side } * side * 3 );
	{
		Twk::CPtr<IRGBImageWriter> writer = GetRGBImageWriter( &image );
		CRGBColor* last = writer->GetLineBuffer( side - 1 );
		last[side - 1] = CRGBColor{ 1, 2, 3 };
		last[0] = CRGBColor{ 4, 5, 6 };
		writer->ReleaseLine( side - 1 );
	}
	// Dropping the band forces the read below to fetch the pixels from the file at that far
	// position, not from memory still mapped.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( image.GetMemorySize(), 0 );
	Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( &image );
	const CRGBColor* last = reader->GetLine( side - 1 );
	EXPECT_EQ( last[side - 1], ( CRGBColor{ 1, 2, 3 } ) );
	EXPECT_EQ( last[0], ( CRGBColor{ 4, 5, 6 } ) );
	// The neighbouring row was never written and reads as zeros, so the two pixels above did not
	// spill into it.
	EXPECT_EQ( reader->GetLine( side - 2 )[0], ( CRGBColor{ 0, 0, 0 } ) );
	reader->ReleaseLine( side - 1 );
	reader->ReleaseLine( side - 2 );
}

// A constructor that throws runs no destructor of its own class, so whatever it had registered or
// created by then must be undone on the way out. The counts and listings taken first are compared
// at the end.
TEST( MappedRasterImageTest, AFailedConstructionLeavesNoConsumerAndNoFile )
{
	const auto consumers = GarbageCollector::GetMemoryConsumers().size();
	const Twk::CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
	const auto files = Twk::FileSystem::ListDirectory( root );
	const Twk::CUnicodeString missing = Twk::FileSystem::Merge( root, u"missing.bmp" );
	// A missing file is an outside condition and gives a file error; the cases after it are wrong
	// arguments and give internal errors.
	EXPECT_CHECK_ERROR( CGrayImage( missing, 0, Twk::CMapping::MM_ReadOnly, 10, 10, 300, 4 ), Twk::ERR_FILE_ERROR );
	EXPECT_INTERNAL_ERROR( CGrayImage( u"", 0, Twk::CMapping::MM_ReadWrite, 0, 10, 300, 4 ) );
	EXPECT_INTERNAL_ERROR( CGrayImage( u"", -1, Twk::CMapping::MM_ReadWrite, 10, 10, 300, 4 ) );
	EXPECT_INTERNAL_ERROR( CGrayImage( u"", 0, Twk::CMapping::MM_ReadWrite, 10, 10, 300, 0 ) );
	EXPECT_INTERNAL_ERROR( CGrayImage( u"", 0, nullptr, 4 ) );
	EXPECT_EQ( GarbageCollector::GetMemoryConsumers().size(), consumers );
	EXPECT_EQ( Twk::FileSystem::ListDirectory( root ), files );
}

Twk::CPtr<CGrayImage> HeapFirstGray( int width, int height )
{
	return Twk::CPtr<CGrayImage>( new CGrayImage( HeapFirstBands, width, height, 300, 4 ) );
}

bool AllZero( const CGrayColor* row, int width )
{
	return std::all_of( row, row + width, []( CGrayColor v ) { return v == 0; } );
}

TEST( MappedRasterImageTest, HeapFirstBandsStayOffTheFileUntilACollectionNeedsTheirMemory )
{
	const int64_t usedAtStart = GarbageCollector::GetUsedMemory();
	const Twk::CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
	const auto files = Twk::FileSystem::ListDirectory( root );
	const int width = 1000;
	const int height = 3000;
	Twk::CPtr<CGrayImage> image = HeapFirstGray( width, height );
	ASSERT_EQ( image->BandCount(), 3 );
	WriteAllRows( image.Ptr(), width, height );
	// All three bands are written by now, and still no file has been created.
	EXPECT_FALSE( image->HasFile() );
	EXPECT_TRUE( image->IsBandOnHeap( 2 ) );
	// Heap blocks are accounted by their bytes alone.
	EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedAtStart, int64_t{ height } * width );
	EXPECT_EQ( Twk::FileSystem::ListDirectory( root ), files );
	{
		Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
		const CGrayColor* held = reader->GetLine( 1500 );
		// Freeing heap memory means writing the changed bands out first, so this is the moment the
		// file appears. Band 1 holds the locked row 1500 and cannot move, which leaves its 1048
		// rows as the only charge.
		GarbageCollector::FreeMemoryDownTo( 0 );
		// The written bands went to a file of the pixels' size; the held one stays.
		EXPECT_TRUE( image->HasFile() );
		EXPECT_FALSE( image->IsBandMapped( 0 ) );
		EXPECT_TRUE( image->IsBandOnHeap( 1 ) );
		EXPECT_FALSE( image->IsBandMapped( 2 ) );
		EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedAtStart, 1048 * width );
		EXPECT_TRUE( RowMatches( held, width, 1500 ) );
		reader->ReleaseLine( 1500 );
	}
	Twk::CUnicodeString name = image->GetFileMapping()->FileName();
	struct stat info;
	ASSERT_EQ( stat( name.ToUtf8().c_str(), &info ), 0 );
	EXPECT_EQ( info.st_mode & 0777, 0600u );
	// The file is sized for the whole image at once, 3000000 bytes, although band 1 has not left
	// the heap.
	EXPECT_EQ( info.st_size, int64_t{ height } * width );
	// Read back from the file, and written again after another collection.
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
	// The bands just read come from the file now; this second collection drops them, and the
	// pixels must still be there to load again.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
	image.Release();
	EXPECT_FALSE( Twk::FileSystem::FileExists( name ) );
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedAtStart );
}

TEST( MappedRasterImageTest, HeapFirstRowsReadZeroWhateverTheirBlocksHeldBefore )
{
	const int width = 2000;
	const int height = 1000;
	{
		// Its blocks go back to the pool for the next image.
		Twk::CPtr<CGrayImage> previous = HeapFirstGray( width, height );
		// The earlier image leaves its pattern in the blocks, so a band that skipped clearing
		// would show it in the next image.
		WriteAllRows( previous.Ptr(), width, height );
	}
	Twk::CPtr<CGrayImage> image = HeapFirstGray( width, height );
	{
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( image.Ptr() );
		writer->GetLineBuffer( 7 )[3] = 99;
		writer->ReleaseLine( 7 );
	}
	Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	int zeroRows = 0;
	for( int y = 0; y < height; y++ ) {
		const CGrayColor* row = reader->GetLine( y );
		// Row 7 passes if pixel 3 is 99 and its two neighbours are zero; other rows must be zero
		// throughout. Each good row adds 1, so the total reaches the height.
		zeroRows += y == 7 ? ( row[3] == 99 && row[2] == 0 && row[4] == 0 ? 1 : 0 ) : ( AllZero( row, width ) ? 1 : 0 );
		reader->ReleaseLine( y );
	}
	EXPECT_EQ( zeroRows, height );
	// Bands only read hold nothing to keep: a collection makes no file.
	reader.Release();
	Twk::CPtr<CGrayImage> readOnly = HeapFirstGray( width, height );
	// The pass touches each band and expects no match: neighbouring pixels of the pattern differ
	// by 7, so a row of zeros can never equal it.
	EXPECT_EQ( CountRowsMatching( readOnly.Ptr(), width, height ), 0 );
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_FALSE( readOnly->HasFile() );
	Twk::CPtr<IGrayImageReader> again = GetTypedImageReader<CGrayColor>( readOnly.Ptr() );
	// The dropped band had nowhere to be saved, so it is rebuilt as zeros when asked for again.
	EXPECT_TRUE( AllZero( again->GetLine( height - 1 ), width ) );
	again->ReleaseLine( height - 1 );
}

TEST( MappedRasterImageTest, AHeapFirstImageHandsOutAMappingThatHoldsItsPixels )
{
	const int width = 3000;
	const int height = 700;
	Twk::CPtr<CGrayImage> image = HeapFirstGray( width, height );
	WriteAllRows( image.Ptr(), width, height );
	// Asking for the mapping creates the file and has to bring the written heap bands into it,
	// because the shared image below sees nothing but the file. Later calls return the same
	// mapping.
	Twk::CFileMapping* mapping = image->GetFileMapping();
	ASSERT_NE( mapping, nullptr );
	EXPECT_EQ( image->GetFileMapping(), mapping );
	CGrayImage shared( mapping->FileDescriptor(), mapping->Size(), image->GetImageInfo().Ptr() );
	EXPECT_EQ( CountRowsMatching( &shared, width, height ), height );
	// From then on its bands are mapped from the file as they come back.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
	EXPECT_TRUE( image->IsBandMapped( 0 ) );
	EXPECT_FALSE( image->IsBandOnHeap( 0 ) );
	image->PrepareForConcurrentReading();
	EXPECT_EQ( CountRowsMatching( image.Ptr(), width, height ), height );
}

// The largest images the factory allows, written and read back row by row:
// only bands in memory are resident, so the process stays under the limit
// plus a margin (1 GB of gray or 3 GB of RGB pixels pass through a 128 MiB
// limit). Returns the peak resident growth in MiB.
// Bytes the process holds: its resident size; for heap bands under the
// address sanitizer, whose quarantine keeps up to 256 MiB of freed blocks
// resident, the live heap bytes.
int64_t HeldBytes( bool heapBands )
{
#ifdef __SANITIZE_ADDRESS__
	if( heapBands ) {
		return static_cast<int64_t>( __sanitizer_get_current_allocated_bytes() );
	}
#endif
	// Without the sanitizer the branch above is compiled out, and this cast keeps the parameter
	// from counting as unused.
	static_cast<void>( heapBands );
	return ResidentBytes();
}

// Writes and re-reads a square image as raw bytes, so one body serves both pixel types. Row y is
// filled with its low 8 bits, which repeat every 256 rows; a marked byte at the start of pixel y
// tells rows of equal fill apart. The square shape guarantees that pixel y exists in row y.
template<class T>
int RoundTripUnderTheLimit( IImage* image, int64_t limit, bool heapBands )
{
	const int side = 32512;
	const size_t rowBytes = static_cast<size_t>( side ) * sizeof( T );
	const int64_t residentAtStart = HeldBytes( heapBands );
	int64_t peakResident = residentAtStart;
	const auto sample = [&peakResident, heapBands]( int y ) {
		if( y % 256 == 0 ) {
			peakResident = std::max( peakResident, HeldBytes( heapBands ) );
		}
	};
	// The complement always differs from the fill: row 5 is filled with 5 and marked with 250.
	const auto mark = []( int y ) { return static_cast<uint8_t>( ~y ); };
	{
		Twk::CPtr<IImageWriter> writer = image->GetImageWriter();
		auto* typed = Twk::CheckedCast<typename CLineTraits<T>::TWriter>( writer.Ptr() );
		for( int y = 0; y < side; y++ ) {
			auto* row = reinterpret_cast<uint8_t*>( typed->GetLineBuffer( y ) );
			std::memset( row, y & 0xFF, rowBytes );
			row[static_cast<size_t>( y ) * sizeof( T )] = mark( y );
			// The row is released at once, so its band can be dropped as soon as the writer moves
			// on; rows kept locked would pile up beyond the limit.
			writer->ReleaseLine( y );
			sample( y );
		}
	}
	int matching = 0;
	{
		Twk::CPtr<typename CLineTraits<T>::TReader> reader = GetTypedImageReader<T>( image );
		for( int y = 0; y < side; y++ ) {
			const auto* row = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
			const auto fill = static_cast<uint8_t>( y & 0xFF );
			const size_t marked = static_cast<size_t>( y ) * sizeof( T );
			// The mark can fall on a probed position, so the expected byte depends on the place:
			// in a gray image it is the first byte of row 0, the middle of row 16256 and the last
			// byte of row 32511.
			const auto expected = [&]( size_t at ) { return at == marked ? mark( y ) : fill; };
			// Five bytes stand for the row: first, last, middle, the mark and the byte before it.
			// Row 0 has nothing before its mark, so byte 1 is taken instead.
			const bool same = row[0] == expected( 0 ) && row[marked] == mark( y ) && row[rowBytes - 1] == expected( rowBytes - 1 )
				&& row[rowBytes / 2] == expected( rowBytes / 2 ) && row[marked > 0 ? marked - 1 : 1] == expected( marked > 0 ? marked - 1 : 1 );
			matching += same ? 1 : 0;
			reader->ReleaseLine( y );
			sample( y );
		}
	}
	EXPECT_EQ( matching, side );
	// What the process holds from the start (its libraries, the sanitizer's
	// shadow and quarantine) is not the image's.
	peakResident -= residentAtStart;
	// The margin of 64 MiB covers what the process needs besides the bands. With the 128 MiB limit
	// the growth must stay below 192 MiB, far less than the pixels of either image type.
	EXPECT_LT( peakResident, limit + 64 * MiB );
	return static_cast<int>( peakResident / MiB );
}

TEST( MappedRasterImageScaleTest, LargestGrayImageRoundTripsUnderTheMemoryLimit )
{
	const int64_t limit = 128 * MiB;
	CLimitScope limitScope( limit );
	// The width is already a multiple of 4, so there is no padding: 32 rows fit a band, and the
	// image has 1016 bands.
	CGrayImage image( u"", 0, Twk::CMapping::MM_ReadWrite, 32512, 32512, 300, 4 );
	RecordProperty( "PeakResidentMiB", RoundTripUnderTheLimit<CGrayColor>( &image, limit, false ) );
}

// The factory's memory images, whose bands start on the heap.
TEST( MappedRasterImageScaleTest, LargestFactoryImagesRoundTripUnderTheMemoryLimit )
{
	const int64_t limit = 128 * MiB;
	CLimitScope limitScope( limit );
	{
		// The scope frees the gray image before the colour one is created, so its bands neither
		// use up the limit nor raise the second starting figure.
		const Twk::CPtr<IImage> gray = GetImagesCreator()->CreateMemoryImage( 32512, 32512, 300, ICT_Gray, 4 );
		RecordProperty( "GrayPeakResidentMiB", RoundTripUnderTheLimit<CGrayColor>( gray.Ptr(), limit, true ) );
	}
	const Twk::CPtr<IImage> rgb = GetImagesCreator()->CreateMemoryImage( 32512, 32512, 300, ICT_Color, 4 );
	RecordProperty( "RgbPeakResidentMiB", RoundTripUnderTheLimit<CRGBColor>( rgb.Ptr(), limit, true ) );
}

} // namespace
