// The memory run-length image: block sizes and their accounting, writing and
// rewriting lines, release of blocks no line uses, preparation, and the two
// loaders with their damaged inputs.
#include "image/model/ImageInfo.h"
#include "image/model/MemoryRleImage.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "tests/model/RleReference.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/Trace.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace Image;
using RleReference::CLine;
using RleReference::Line;
using TestSupport::CBytes;

namespace {

using CImagePtr = Twk::CPtr<CMemoryRLEImage>;

// The height fixes how many lines must be written before the image can be prepared; a new image
// has none stored.
CImagePtr NewImage( int width, int height )
{
	return CImagePtr( new CMemoryRLEImage( width, height, 300 ) );
}

// The longest line of width 100: 50 strokes of one pixel and the terminator.
CLine FullLine()
{
	// Strokes are half open and may not touch, so one-pixel strokes at every even column pack a
	// line tightest: (0,1), (2,3) up to (98,99), then the terminator, 51 words in all.
	CLine line;
	for( int x = 0; x < 100; x += 2 ) {
		line.push_back( { static_cast<int16_t>( x ), static_cast<int16_t>( x + 1 ) } );
	}
	line.push_back( RleTerminator );
	return line;
}

// The writer's calls must come in this order: take a buffer, fill it, commit with the pointer just
// past the terminator, release. The line passed in has to carry its terminator, since nothing here
// adds one.
void WriteLine( IRLEImageWriter* writer, int y, const CLine& line )
{
	CRleStroke* buffer = writer->GetLineBuffer( y, static_cast<int>( line.size() ) );
	std::copy( line.begin(), line.end(), buffer );
	writer->CommitLine( y, buffer + line.size() );
	writer->ReleaseLine( y );
}

// Takes a reader for this one call and copies the line out, terminator included, hence the + 1.
// The image hands out no reader while a writer lives, so callers drop their writer first.
CLine ReadLine( IImage* image, int y )
{
	Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	const CRleStroke* line = reader->GetLine( y );
	CLine result( line, line + RleStrokeCount( line ) + 1 );
	reader->ReleaseLine( y );
	return result;
}

TEST( MemoryRleImageTest, BlocksHoldEveryLineAtItsLongestUpTo65536Words )
{
	// The longest line needs ( width + 1 ) / 2 strokes and a terminator: width 1 gives 2 words,
	// width 100 gives 51. A block holds that many words for every line, up to the cap: 51 * 10 =
	// 510 stays as it is, while 16384 * 5 = 81920 is cut to 65536.
	const struct {
		int width;
		int height;
		int maxStrokes;
		int blockWords;
	} cases[] = {
		{ 1, 1, 2, 2 },
		{ 100, 10, 51, 510 },
		{ 32766, 2, 16384, 32768 },
		{ 32766, 5, 16384, 65536 },
		{ 2480, 3508, 1241, 65536 },
	};
	for( const auto& row : cases ) {
		CImagePtr image = NewImage( row.width, row.height );
		EXPECT_EQ( image->MaxStrokes(), row.maxStrokes ) << row.width;
		EXPECT_EQ( image->BlockWords(), row.blockWords ) << row.width;
		EXPECT_EQ( image->GetColorType(), ICT_BlackWhite );
	}
}

TEST( MemoryRleImageTest, LinesAreAccountedByWholeBlocksAndReleasedWhenNoLineUsesThem )
{
	// Later checks use the difference from this value, so memory accounted elsewhere does not
	// disturb them.
	const int64_t usedAtStart = GarbageCollector::GetUsedMemory();
	CImagePtr image = NewImage( 100, 10 );
	EXPECT_TRUE( GarbageCollector::IsRegisteredMemoryConsumer( image.Ptr() ) );
	{
		Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
		// Ten lines of the greatest length fill the first block exactly.
		for( int y = 0; y < 10; y++ ) {
			// Ten lines of 51 words use all 510 words, so the next line written, however short,
			// has to open a second block.
			WriteLine( writer.Ptr(), y, FullLine() );
		}
		EXPECT_EQ( image->BlockCount(), 1 );
		// The charge is for the block, at 4 bytes a word: 2040 bytes.
		EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedAtStart, 510 * 4 );
		// A rewritten line takes new room.
		WriteLine( writer.Ptr(), 3, Line( { { 5, 9 } } ) );
		EXPECT_EQ( image->BlockCount(), 2 );
		EXPECT_EQ( image->GetMemorySize(), 2 * 510 * 4 );
		EXPECT_EQ( image->ReleaseMemory( false ), 0 );
		// Once every line lives in the second block, the first drains.
		for( int y = 0; y < 10; y++ ) {
			if( y != 3 ) {
				WriteLine( writer.Ptr(), y, Line( { { y, y + 1 } } ) );
			}
		}
	}
	// The drained first block gives back its 2040 bytes. The reads below show that the lines in
	// the remaining block were not disturbed.
	EXPECT_EQ( image->ReleaseMemory( true ), 510 * 4 );
	EXPECT_EQ( image->BlockCount(), 1 );
	EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedAtStart, 510 * 4 );
	EXPECT_EQ( ReadLine( image.Ptr(), 3 ), Line( { { 5, 9 } } ) );
	EXPECT_EQ( ReadLine( image.Ptr(), 9 ), Line( { { 9, 10 } } ) );
	// Dropping the last reference returns the remaining block to the accounting as well.
	image.Release();
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedAtStart );
}

TEST( MemoryRleImageTest, AnOpenLineKeepsItsBlockThroughACollectionAndItsOldStrokesUntilCommitted )
{
	CImagePtr image = NewImage( 100, 10 );
	Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
	WriteLine( writer.Ptr(), 0, Line( { { 1, 2 } } ) );
	for( int y = 1; y < 10; y++ ) {
		WriteLine( writer.Ptr(), y, FullLine() );
	}
	// Line 0 is rewritten into a fresh block that no committed line uses yet.
	CRleStroke* buffer = writer->GetLineBuffer( 0 );
	EXPECT_EQ( image->BlockCount(), 2 );
	// Asks the collector to free all it can. The second block holds nothing but the open buffer,
	// and it must survive because the test goes on to write through that pointer.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( image->BlockCount(), 2 );
	const CLine line = Line( { { 10, 20 }, { 30, 40 } } );
	std::copy( line.begin(), line.end(), buffer );
	writer->CommitLine( 0, buffer + line.size() );
	writer->ReleaseLine( 0 );

	// A buffer abandoned before its commit leaves the line as it was.
	writer->GetLineBuffer( 5 )[0] = RleTerminator;
	writer.Release();
	EXPECT_EQ( ReadLine( image.Ptr(), 0 ), line );
	EXPECT_EQ( ReadLine( image.Ptr(), 5 ), FullLine() );
}

TEST( MemoryRleImageTest, WriterRefusesBadBuffersAndCommits )
{
	CImagePtr image = NewImage( 10, 4 );
	Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
	// Width 10 allows 5 strokes and a terminator, so 6 words is the largest buffer and 7 is
	// refused.
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 0, 7 ) );
	EXPECT_INTERNAL_ERROR( writer->LockLine( 1 ) );
	CRleStroke* buffer = writer->GetLineBuffer( 0, 6 );
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 1 ) );
	// An end equal to the start means a line of no words, which lacks even a terminator.
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, buffer ) );
	buffer[0] = CRleStroke{ 1, 2 };
	// One stroke with no terminator behind it is refused too. None of these refusals closes the
	// buffer, so the commit below still succeeds once the terminator is in place.
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, buffer + 1 ) );
	EXPECT_INTERNAL_ERROR( writer->ReleaseLine( 0 ) );
	buffer[1] = RleTerminator;
	writer->CommitLine( 0, buffer + 2 );
	writer->ReleaseLine( 0 );
	EXPECT_INTERNAL_ERROR( writer->SetImageFlag() );

	// A stored line changes in place through LockLine.
	CRleStroke* stored = writer->LockLine( 0 );
	// Turns (1,2) into (1,5) in the stored words themselves. No commit is needed after LockLine,
	// just the release.
	stored[0].End = 5;
	writer->ReleaseLine( 0 );
	EXPECT_INTERNAL_ERROR( image->GetImageReader() );
	writer.Release();
	EXPECT_EQ( ReadLine( image.Ptr(), 0 ), Line( { { 1, 5 } } ) );
	// Reading a line that was never written is an error and does not give an empty line.
	EXPECT_INTERNAL_ERROR( ReadLine( image.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( NewImage( 0, 4 ) );
	EXPECT_INTERNAL_ERROR( NewImage( 4, 0 ) );
	EXPECT_INTERNAL_ERROR( CMemoryRLEImage( nullptr ) );
}

TEST( MemoryRleImageTest, PreparationNeedsEveryLineAndLeavesTheConsumerList )
{
	CImagePtr image = NewImage( 20, 3 );
	{
		Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
		WriteLine( writer.Ptr(), 0, Line( { { 0, 20 } } ) );
		WriteLine( writer.Ptr(), 2, Line( {} ) );
		// This call meets a live writer as well as a missing line; the one after the scope meets
		// the missing line alone.
		EXPECT_INTERNAL_ERROR( image->PrepareForConcurrentReading() );
	}
	// Refused with a line missing, and nothing changed.
	EXPECT_INTERNAL_ERROR( image->PrepareForConcurrentReading() );
	// The refused preparation left the image a registered consumer, and it still accepts a writer
	// to fill the gap.
	EXPECT_TRUE( GarbageCollector::IsRegisteredMemoryConsumer( image.Ptr() ) );
	{
		Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
		WriteLine( writer.Ptr(), 1, Line( { { 3, 4 } } ) );
	}
	image->PrepareForConcurrentReading();
	// Once prepared, the image is off the collector's list, releases nothing on request and gives
	// no more writers. Every request for a reader returns the same object.
	EXPECT_FALSE( GarbageCollector::IsRegisteredMemoryConsumer( image.Ptr() ) );
	EXPECT_EQ( image->ReleaseMemory( true ), 0 );
	EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
	Twk::CPtr<IImageReader> shared = image->GetImageReader();
	EXPECT_EQ( shared, image->GetImageReader() );
	EXPECT_EQ( ReadLine( image.Ptr(), 1 ), Line( { { 3, 4 } } ) );
	EXPECT_EQ( ReadLine( image.Ptr(), 2 ), Line( {} ) );
}

// The image leaves its maker's list on whichever thread it goes, silently.
TEST( MemoryRleImageTest, DestructionOnAnotherThreadGivesEverythingBack )
{
	std::vector<std::string> traced;
	// The sink refers to the local vector, so it must be reset before the test ends and that
	// vector goes away.
	Twk::SetTraceSink( [&traced]( const std::string& text ) { traced.push_back( text ); } );
	const int64_t usedAtStart = GarbageCollector::GetUsedMemory();
	CImagePtr image;
	// The writer dies with the lambda, and join() ends the thread before the image is touched
	// here, so the release below drops the last reference after the creating thread has gone.
	std::thread( [&image] {
		image = NewImage( 8, 2 );
		Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
		WriteLine( writer.Ptr(), 0, Line( { { 1, 2 } } ) );
	} ).join();
	EXPECT_NO_THROW( image.Release() );
	Twk::SetTraceSink( {} );
	EXPECT_TRUE( traced.empty() );
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedAtStart );
}

// The archive form: for each line its word count and its words.
CBytes ArchiveOfLines( const std::vector<CLine>& lines )
{
	return TestSupport::StoreBytes( [&lines]( Twk::CArchive& archive ) {
		for( const CLine& line : lines ) {
			// The count is in words and includes the terminator: the line (1,3) is stored as the
			// count 2 followed by 8 bytes.
			archive << static_cast<int32_t>( line.size() );
			archive.Write( line.data(), sizeof( CRleStroke ) * line.size() );
		}
	} );
}

TEST( MemoryRleImageTest, ArchiveLinesLoadBack )
{
	// The fixed seed gives the same lines on every run, so a failure can be repeated.
	std::mt19937 random( 7 );
	const int width = 333;
	std::vector<CLine> lines;
	for( int y = 0; y < 40; y++ ) {
		lines.push_back( RleReference::Encode( RleReference::RandomBits( random, width ) ) );
	}
	CImagePtr image = NewImage( width, 40 );
	const CBytes bytes = ArchiveOfLines( lines );
	EXPECT_EQ( TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { CMemoryRLEImage::LoadRowsFromArchive( archive, image.Ptr() ); } ), 0 );
	for( int y = 0; y < 40; y++ ) {
		EXPECT_EQ( ReadLine( image.Ptr(), y ), lines[static_cast<size_t>( y )] ) << y;
	}
	// The loader refuses an archive opened for storing.
	EXPECT_INTERNAL_ERROR( TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { CMemoryRLEImage::LoadRowsFromArchive( archive, image.Ptr() ); } ) );
}

TEST( MemoryRleImageTest, DamagedArchiveLinesAreBadArchives )
{
	// Where a case begins with this line, the fault lies in the second line, so the loader has to
	// get through a good one first. The last two cases fail at their very first count.
	const CLine good = Line( { { 1, 3 } } );
	// Builds a line from raw words with no terminator added, for the cases where it is absent or
	// in the wrong place.
	const auto words = []( std::initializer_list<uint32_t> list ) {
		CLine line;
		for( uint32_t word : list ) {
			line.push_back( StrokeFromWord( word ) );
		}
		return line;
	};
	// The start goes in the low half of the word and the end in the high half: stroke( 1, 2 ) is
	// 0x00020001.
	const auto stroke = []( int start, int end ) { return static_cast<uint32_t>( start ) | static_cast<uint32_t>( end ) << 16; };
	const struct {
		const char* name;
		CBytes bytes;
	} cases[] = {
		{ "zero count", ArchiveOfLines( { good, CLine() } ) },
		{ "count above the width's longest line", ArchiveOfLines( { good, CLine( 7, RleTerminator ) } ) },
		{ "touching strokes", ArchiveOfLines( { good, Line( { { 0, 5 }, { 5, 8 } } ) } ) },
		{ "stroke past the width", ArchiveOfLines( { good, Line( { { 3, 11 } } ) } ) },
		{ "empty stroke", ArchiveOfLines( { good, Line( { { 4, 4 } } ) } ) },
		{ "no terminator", ArchiveOfLines( { good, words( { stroke( 1, 2 ), stroke( 4, 5 ) } ) } ) },
		{ "words after the terminator", ArchiveOfLines( { good, words( { RleTerminatorWord, stroke( 1, 2 ) } ) } ) },
		{ "truncated words", TestSupport::Truncated( ArchiveOfLines( { good, good } ), 18 ) },
		{ "negative count", TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive << int32_t{ -1 }; } ) },
		{ "huge count", TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive << int32_t{ 0x7FFFFFFF }; } ) },
	};
	for( const auto& row : cases ) {
		SCOPED_TRACE( row.name );
		// Width 10 sets the limits the cases break: at most 6 words a line, and no stroke ending
		// past 10. Each case gets a new image so that no line from an earlier load can take part.
		CImagePtr image = NewImage( 10, 2 );
		EXPECT_CHECK_ERROR( TestSupport::LoadBytes( row.bytes, [&]( Twk::CArchive& archive ) { CMemoryRLEImage::LoadRowsFromArchive( archive, image.Ptr() ); } ),
			Twk::ERR_BAD_ARCHIVE );
	}
}

// The legacy form: lines back to back after some leading bytes.
Twk::CMemoryFile LegacyFile( const std::vector<CLine>& lines, size_t lead )
{
	// The filler stands before the first line, so a loader that ignored its offset would read it
	// as strokes. No counts are stored: a line's end shows only by its terminator.
	std::vector<uint8_t> bytes( lead, 0xAB );
	for( const CLine& line : lines ) {
		const auto* data = reinterpret_cast<const uint8_t*>( line.data() );
		bytes.insert( bytes.end(), data, data + sizeof( CRleStroke ) * line.size() );
	}
	Twk::CMemoryFile file( std::move( bytes ) );
	file.SetFileName( u"legacy.doc" );
	return file;
}

TEST( MemoryRleImageTest, LegacyFileLinesLoadBackFromTheirOffset )
{
	std::mt19937 random( 11 );
	// Narrow lines make the reads straddle several lines; full ones fill the buffer.
	for( const int width : { 1, 2, 9, 64, 1001 } ) {
		SCOPED_TRACE( width );
		std::vector<CLine> lines;
		for( int y = 0; y < 30; y++ ) {
			lines.push_back( RleReference::Encode( RleReference::RandomBits( random, width ) ) );
		}
		// Seven leading bytes put the strokes at an offset that is not a multiple of their 4-byte
		// size.
		Twk::CMemoryFile file = LegacyFile( lines, 7 );
		CImagePtr image = NewImage( width, 30 );
		EXPECT_TRUE( CMemoryRLEImage::LoadRowsFromFile( file, 7, image.Ptr() ) );
		for( int y = 0; y < 30; y++ ) {
			EXPECT_EQ( ReadLine( image.Ptr(), y ), lines[static_cast<size_t>( y )] ) << y;
		}
	}
}

TEST( MemoryRleImageTest, DamagedLegacyFilesGiveFalseOrTheInvalidFileError )
{
	const CLine good = Line( { { 1, 3 } } );
	{
		Twk::CMemoryFile file = LegacyFile( { good, good }, 0 );
		// The file ends cleanly after two lines, but the image asks for three.
		CImagePtr image = NewImage( 10, 3 );
		EXPECT_FALSE( CMemoryRLEImage::LoadRowsFromFile( file, 0, image.Ptr() ) );
	}
	{
		// The last line cut inside its terminator word.
		Twk::CMemoryFile file = LegacyFile( { good, good }, 0 );
		// Two lines of 8 bytes make 16; with 14 left, the final word is half there.
		file.SetLength( file.GetLength() - 2 );
		CImagePtr image = NewImage( 10, 2 );
		EXPECT_FALSE( CMemoryRLEImage::LoadRowsFromFile( file, 0, image.Ptr() ) );
	}
	{
		Twk::CMemoryFile file = LegacyFile( { good, Line( { { 0, 5 }, { 5, 8 } } ) }, 0 );
		CImagePtr image = NewImage( 10, 2 );
		EXPECT_FALSE( CMemoryRLEImage::LoadRowsFromFile( file, 0, image.Ptr() ) );
	}
	{
		// More words than the width's longest line without a terminator.
		Twk::CMemoryFile file = LegacyFile( { CLine( 7, CRleStroke{ 1, 2 } ), good }, 0 );
		// Width 10 allows 6 words, so the search for a terminator must give up within the seven
		// strokes of the first line and not run on into the good line behind them.
		CImagePtr image = NewImage( 10, 2 );
		EXPECT_FALSE( CMemoryRLEImage::LoadRowsFromFile( file, 0, image.Ptr() ) );
	}
	// A bad offset raises an error, while bad content merely gives false. The file is 16 bytes
	// long, so 16 is the first offset with nothing to read, and 1 << 40 lies far beyond it.
	for( const int64_t offset : { int64_t{ -1 }, int64_t{ 16 }, int64_t{ 1 } << 40 } ) {
		Twk::CMemoryFile file = LegacyFile( { good, good }, 0 );
		CImagePtr image = NewImage( 10, 2 );
		EXPECT_CHECK_ERROR( CMemoryRLEImage::LoadRowsFromFile( file, offset, image.Ptr() ), ERR_IMAGE_INVALID_IMAGE_FILE );
	}
}

} // namespace
