// The image contract over the holders of the stored kinds: lock sets, the
// exclusion of readers and writers, the black-white commit checks, preparation
// and its shared reader, and misuse refused before anything is touched.
#include "image/model/ImageHolders.h"
#include "image/model/RleLine.h"
#include "tests/model/RleReference.h"
#include "tests/support/CountingMemoryManager.h"
#include "tests/support/TestSupport.h"

#include "framework/Containers.h"
#include "framework/Trace.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace Image;
using TestSupport::CCountingManager;
using RleReference::CLine;
using RleReference::Line;

namespace {

// The image operations of a stored kind over the holders; TImage gives the hooks.
template<class TImage, class T, class TWriters>
class CTestImage : public IImage {
public:
	// The casts run before the TImage part is constructed, so the holders may keep the pointer
	// here but must not call a hook through it yet. The end mirrors this: the derived image's
	// pixels or lines are gone before these base members are destroyed.
	CTestImage() : readers( static_cast<TImage*>( this ) ), writers( static_cast<TImage*>( this ) ) {}

	Twk::CPtr<IImageInfo> GetImageInfo() const override { TWK_INTERNAL_ERROR( "the test image has no info" ); }
	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	Twk::CPtr<IImageReader> GetImageReader() override
	{
		// Readers and writers sit in two separate holders, so the exclusion between the two kinds
		// is checked here, before the reader holder is asked for anything.
		TWK_ASSERT( !writers.HasWriter() );
		return readers.GetReader();
	}
	Twk::CPtr<IImageWriter> GetImageWriter() override
	{
		// A live tracking reader bars the writer even when it holds no line, and a prepared image
		// bars it even with no reader alive. A second writer is not checked here: CreateWriter
		// refuses it itself.
		TWK_ASSERT( !readers.IsPrepared() && readers.TrackingReaderCount() == 0 );
		return writers.CreateWriter();
	}
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override
	{
		TWK_ASSERT( !writers.HasWriter() );
		readers.Prepare( heap );
	}

	// Memory manager passed to Prepare. It stays null in tests that do not watch where the shared
	// reader is allocated; when set, it must outlive the image.
	Twk::IMemoryManager* heap = nullptr;
	CImageReadersHolder<TImage, T> readers;
	TWriters writers;
};

// A stored gray image over a vector of pixels.
class CTestGrayImage : public CTestImage<CTestGrayImage, CGrayColor, CRasterImageWriterHolder<CTestGrayImage, CGrayColor>> {
public:
	CTestGrayImage( int width, int height ) : width( width ), height( height ), pixels( static_cast<size_t>( width * height ) ) {}

	int Height() const { return height; }
	const CGrayColor* ReadLine( int y )
	{
		// Counted before the check below, so a refused access counts too; a count that stands
		// still therefore proves that the hook was not entered.
		lineAccesses++;
		TWK_ASSERT( y != missingLine );
		return &pixels[static_cast<size_t>( y * width )];
	}
	CGrayColor* WriteLine( int y )
	{
		lineAccesses++;
		return &pixels[static_cast<size_t>( y * width )];
	}

	int width;
	int height;
	std::vector<CGrayColor> pixels;
	int lineAccesses = 0;
	int missingLine = -1;
};

// A stored black-white image: lines in vectors, written through a room that
// the image hands out (optionally ending at an unreadable page).
class CTestRleImage : public CTestImage<CTestRleImage, CRleStroke, CRleImageWriterHolder<CTestRleImage>> {
public:
	// The lines start as empty vectors, and empty means not written yet. A written blank line is
	// different: it holds one word, the terminator, so ReadLine and LockStoredLine can tell the
	// two apart.
	CTestRleImage( int width, int height ) : width( width ), height( height ), lines( static_cast<size_t>( height ) ) {}
	~CTestRleImage() override
	{
		if( guardedPage != nullptr ) {
			munmap( guardedPage, 2 * PageSize() );
		}
	}

	int Height() const { return height; }
	int Width() const { return width; }
	const CRleStroke* ReadLine( int y )
	{
		TWK_ASSERT( !lines[y].empty() );
		return lines[y].data();
	}
	// The line index is ignored because one room serves all lines. That works since the writer
	// keeps at most one buffer open; StoreLine copies the words out before the room is used again.
	CRleStroke* OpenLine( int, int words )
	{
		opened++;
		if( guardedRoom ) {
			if( guardedPage == nullptr ) {
				guardedPage = static_cast<char*>( mmap( nullptr, 2 * PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 ) );
				mprotect( guardedPage + PageSize(), PageSize(), PROT_NONE );
			}
			// Places the buffer so that its end meets the unreadable second page: with 4 words,
			// buffer[3] is the last readable word and buffer[4] faults on access. The request must
			// fit in one page.
			return reinterpret_cast<CRleStroke*>( guardedPage + PageSize() ) - words;
		}
		room.assign( static_cast<size_t>( words ), StrokeFromWord( 0 ) );
		return room.data();
	}
	void StoreLine( int y, CRleStroke* line, int words )
	{
		stored++;
		lines[y].assign( line, line + words );
	}
	CRleStroke* LockStoredLine( int y )
	{
		TWK_ASSERT( !lines[y].empty() );
		return lines[y].data();
	}

	static size_t PageSize() { return static_cast<size_t>( sysconf( _SC_PAGESIZE ) ); }

	int width;
	int height;
	std::vector<CLine> lines;
	std::vector<CRleStroke> room;
	bool guardedRoom = false;
	char* guardedPage = nullptr;
	int opened = 0;
	int stored = 0;
};

// Writes a line through the black-white protocol.
void WriteRleLine( IRLEImageWriter* writer, int y, const CLine& line )
{
	CRleStroke* buffer = writer->GetLineBuffer( y );
	std::copy( line.begin(), line.end(), buffer );
	// The end is one past the last word, and CLine carries its terminator as that last word, so
	// the size already includes it.
	writer->CommitLine( y, buffer + line.size() );
	// Commit stores the line but leaves it locked; without this release the same line could not be
	// opened again.
	writer->ReleaseLine( y );
}

TEST( ImageContractTest, LockSetKeepsItsFirstWordInlineAndGrowsOnDemand )
{
	CCountingManager manager;
	Twk::CMemoryManagerSwitcher counting( &manager );
	CLineLockSet locks;
	EXPECT_TRUE( locks.Set( 0 ) );
	// 31 is the last line of the first 32-bit word and 32 the first beyond it, so no allocation
	// may happen up to here. Set returns false for a line that is already locked.
	EXPECT_TRUE( locks.Set( 31 ) );
	EXPECT_FALSE( locks.Set( 31 ) );
	EXPECT_EQ( manager.allocations.load(), 0 );
	EXPECT_FALSE( locks.Has( 32 ) );
	EXPECT_FALSE( locks.Has( 100000 ) );
	EXPECT_TRUE( locks.Set( 32 ) );
	EXPECT_TRUE( locks.Set( 1000 ) );
	EXPECT_TRUE( locks.Has( 1000 ) && locks.Has( 32 ) && locks.Has( 31 ) && locks.Has( 0 ) );
	EXPECT_FALSE( locks.Has( 999 ) );
	Twk::CDynamicBitSet bits( 500 );
	locks.UniteInto( bits );
	EXPECT_TRUE( bits.Has( 0 ) && bits.Has( 31 ) && bits.Has( 32 ) );
	for( int y : { 0, 31, 32, 1000 } ) {
		locks.Reset( y );
	}
	locks.Reset( 5000 );
	EXPECT_TRUE( locks.IsEmpty() );
}

TEST( ImageContractTest, TrackingReaderLocksOnceAndReleasesOnce )
{
	CTestGrayImage image( 4, 40 );
	{
		Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( &image );
		EXPECT_EQ( reader->GetLine( 5 ), &image.pixels[20] );
		// Asking twice does not count twice: the single release below unlocks the line, and a
		// second release is refused.
		EXPECT_EQ( reader->GetLine( 5 ), &image.pixels[20] );
		EXPECT_TRUE( image.readers.IsLineLocked( 5 ) );
		reader->ReleaseLine( 5 );
		EXPECT_FALSE( image.readers.IsLineLocked( 5 ) );
		EXPECT_INTERNAL_ERROR( reader->ReleaseLine( 5 ) );
		EXPECT_INTERNAL_ERROR( reader->ReleaseLine( 7 ) );
		EXPECT_INTERNAL_ERROR( reader->ReleaseLine( -1 ) );
		// Two readers of one line: it stays locked until both let go.
		Twk::CPtr<IGrayImageReader> other = GetTypedImageReader<CGrayColor>( &image );
		reader->GetLine( 39 );
		other->GetLine( 39 );
		EXPECT_EQ( image.readers.TrackingReaderCount(), 2 );
		reader->ReleaseLine( 39 );
		EXPECT_TRUE( image.readers.IsLineLocked( 39 ) );
		other->ReleaseLine( 39 );
		EXPECT_FALSE( image.readers.IsLineLocked( 39 ) );
		// Lines still held when a reader goes are forgotten with it.
		other->GetLine( 3 );
	}
	EXPECT_EQ( image.readers.TrackingReaderCount(), 0 );
	EXPECT_FALSE( image.readers.IsLineLocked( 3 ) );
}

TEST( ImageContractTest, ReadersAndTheWriterExcludeEachOther )
{
	CTestGrayImage image( 3, 3 );
	{
		Twk::CPtr<IImageReader> reader = image.GetImageReader();
		EXPECT_INTERNAL_ERROR( image.GetImageWriter() );
	}
	{
		Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( &image );
		EXPECT_INTERNAL_ERROR( image.GetImageReader() );
		// Goes straight to the holder, past the checks of GetImageWriter, to show that the holder
		// itself refuses a second writer.
		EXPECT_INTERNAL_ERROR( image.writers.CreateWriter() );
		// Writing happens in place; a line may be asked for twice.
		writer->GetLineBuffer( 1 )[2] = 200;
		EXPECT_EQ( writer->GetLineBuffer( 1 ), &image.pixels[3] );
		writer->ReleaseLine( 1 );
		EXPECT_INTERNAL_ERROR( writer->ReleaseLine( 1 ) );
		EXPECT_INTERNAL_ERROR( writer->SetImageFlag() );
	}
	EXPECT_FALSE( image.writers.HasWriter() );
	Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( &image );
	EXPECT_EQ( reader->GetLine( 1 )[2], 200 );
	reader->ReleaseLine( 1 );
}

// Every misuse is refused before the image is asked for a line and before any
// memory is allocated (a lock set grown for a wild index, a reader made).
TEST( ImageContractTest, MisuseIsRefusedBeforeAnythingIsTouched )
{
	CTestGrayImage image( 2, 10 );
	Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( &image );
	// The reader is made before counting starts, and so is the writer further down; the count at
	// the end then covers the refused calls alone.
	CCountingManager manager;
	{
		Twk::CMemoryManagerSwitcher counting( &manager );
		EXPECT_INTERNAL_ERROR( reader->GetLine( 10 ) );
		EXPECT_INTERNAL_ERROR( reader->GetLine( 1000000 ) );
		EXPECT_INTERNAL_ERROR( reader->GetLine( -1 ) );
		EXPECT_INTERNAL_ERROR( reader->ReleaseLine( 1000000 ) );
		EXPECT_INTERNAL_ERROR( image.GetImageWriter() );
	}
	reader.Release();
	Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( &image );
	{
		Twk::CMemoryManagerSwitcher counting( &manager );
		EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 10 ) );
		EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( -5 ) );
		EXPECT_INTERNAL_ERROR( image.GetImageReader() );
		EXPECT_INTERNAL_ERROR( image.PrepareForConcurrentReading() );
	}
	EXPECT_EQ( manager.allocations.load(), 0 );
	EXPECT_EQ( image.lineAccesses, 0 );
	EXPECT_FALSE( image.readers.IsPrepared() );
}

TEST( ImageContractTest, BlackWhiteCommitsAreChecked )
{
	CTestRleImage image( 10, 4 );
	Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( &image );
	const int capacity = MaxRleLineWords( 10 );
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 0, capacity + 1 ) );
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 0, 0 ) );
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 4 ) );
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, nullptr ) );
	EXPECT_EQ( image.opened, 0 );

	CRleStroke* buffer = writer->GetLineBuffer( 0, 3 );
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 1 ) );
	EXPECT_INTERNAL_ERROR( writer->ReleaseLine( 0 ) );
	buffer[0] = { 2, 5 };
	buffer[1] = { 7, 8 };
	// A refused commit leaves the buffer open and stores nothing, which is why the same pointers
	// can be tried again and commit once the terminator is in place.
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, buffer ) );     // no word
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, buffer + 2 ) ); // no terminator
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, buffer + 4 ) ); // past the capacity
	buffer[2] = RleTerminator;
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 1, buffer + 3 ) ); // another line
	EXPECT_EQ( image.stored, 0 );
	writer->CommitLine( 0, buffer + 3 );
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 0, buffer + 3 ) ); // no buffer open
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 0 ) );          // still locked
	writer->ReleaseLine( 0 );
	EXPECT_INTERNAL_ERROR( writer->ReleaseLine( 0 ) );
	EXPECT_INTERNAL_ERROR( writer->SetImageFlag() );
	EXPECT_EQ( image.stored, 1 );
	EXPECT_TRUE( image.lines[0] == Line( { { 2, 5 }, { 7, 8 } } ) );

	// Changes in place after LockLine.
	CRleStroke* stored = writer->LockLine( 0 );
	EXPECT_INTERNAL_ERROR( writer->LockLine( 0 ) );
	// Shortens the stored line in place to { 2, 5 } and a terminator. The vector keeps its three
	// words; the first terminator ends the line.
	stored[1] = RleTerminator;
	writer->ReleaseLine( 0 );
	EXPECT_EQ( image.lines[0][1].Start, RleTerminatorStart );
	EXPECT_INTERNAL_ERROR( writer->LockLine( 2 ) ); // never written
	// The refused lock left the writer's lock set as it was: line 2 cannot be
	// released, and it can be opened.
	EXPECT_INTERNAL_ERROR( writer->ReleaseLine( 2 ) );
	CRleStroke* room = writer->GetLineBuffer( 2, 1 );
	room[0] = RleTerminator;
	writer->CommitLine( 2, room + 1 );
	writer->ReleaseLine( 2 );
	EXPECT_TRUE( image.lines[2] == Line( {} ) );
}

// An end past the buffer is refused from the addresses alone: the word before
// it, on an unreadable page, is never read.
TEST( ImageContractTest, CommitPastTheBufferReadsNothing )
{
	CTestRleImage image( 100, 2 );
	image.guardedRoom = true;
	Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( &image );
	CRleStroke* buffer = writer->GetLineBuffer( 1, 4 );
	buffer[0] = RleTerminator;
	// With 4 words up to the page border, the word before this end is buffer[5], on the protected
	// page; reading it would kill the process instead of raising an error.
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 1, buffer + 6 ) );
	// Six bytes in, the end falls inside a word, so it is refused although it lies within the
	// buffer.
	EXPECT_INTERNAL_ERROR( writer->CommitLine( 1, reinterpret_cast<CRleStroke*>( reinterpret_cast<char*>( buffer ) + 6 ) ) );
	writer->CommitLine( 1, buffer + 1 );
	writer->ReleaseLine( 1 );
	EXPECT_TRUE( image.lines[1] == Line( {} ) );
}

TEST( ImageContractTest, PreparedImageHasOneSharedReaderAndNoWriter )
{
	// The heap outlives the image: the shared reader goes back to it when the image goes.
	CCountingManager heap;
	CTestGrayImage image( 5, 70 );
	for( size_t i = 0; i < image.pixels.size(); i++ ) {
		image.pixels[i] = static_cast<CGrayColor>( i * 7 );
	}
	image.heap = &heap;
	image.PrepareForConcurrentReading();
	EXPECT_TRUE( image.readers.IsPrepared() );
	EXPECT_FALSE( image.readers.IsPreparing() );
	// Preparation reads each of the 70 lines once; the second call below finds the image prepared
	// and reads none.
	EXPECT_EQ( image.lineAccesses, 70 );
	EXPECT_GE( heap.allocations.load(), 1 );
	image.PrepareForConcurrentReading();
	EXPECT_EQ( image.lineAccesses, 70 );

	Twk::CPtr<IImageReader> first = image.GetImageReader();
	Twk::CPtr<IImageReader> second = image.GetImageReader();
	EXPECT_EQ( first, second );
	EXPECT_EQ( image.readers.TrackingReaderCount(), 0 );
	EXPECT_INTERNAL_ERROR( image.GetImageWriter() );
	// The shared reader keeps no locks, so releasing a line that was not taken, even twice,
	// passes. The line range is still checked: 70 is refused.
	first->ReleaseLine( 3 );
	first->ReleaseLine( 3 );
	EXPECT_INTERNAL_ERROR( GetTypedImageReader<CGrayColor>( &image )->GetLine( 70 ) );

	// Many threads at once, no lock; the image is not asked again.
	std::atomic<int> mismatches{ 0 };
	std::vector<std::thread> threads;
	for( int t = 0; t < 8; t++ ) {
		threads.emplace_back( [&image, &mismatches, t] {
			for( int round = 0; round < 200; round++ ) {
				Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( &image );
				for( int i = 0; i < 70; i++ ) {
					// 13 and 70 have no common factor, so a round visits each of the 70 lines once
					// in a scattered order: 0, 13, 26, 39, 52, 65, 8 for the first thread's first
					// round. The thread and round numbers shift the start, so threads work on
					// different lines.
					const int y = ( i * 13 + t + round ) % 70;
					if( reader->GetLine( y ) != &image.pixels[static_cast<size_t>( y * 5 )] ) {
						mismatches++;
					}
					reader->ReleaseLine( y );
				}
			}
		} );
	}
	for( auto& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( mismatches.load(), 0 );
	// lineAccesses is a plain int, so ReadLine calls from the threads would race on it; an
	// unchanged 70 shows that they made none.
	EXPECT_EQ( image.lineAccesses, 70 );
	first.Release();
	second.Release();
}

TEST( ImageContractTest, FailedPreparationLeavesTheImageUnprepared )
{
	CTestGrayImage image( 2, 8 );
	image.missingLine = 6;
	EXPECT_INTERNAL_ERROR( image.PrepareForConcurrentReading() );
	EXPECT_FALSE( image.readers.IsPrepared() );
	EXPECT_FALSE( image.readers.IsPreparing() );
	{
		// A failed line access leaves no lock behind.
		Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( &image );
		EXPECT_INTERNAL_ERROR( reader->GetLine( 6 ) );
		EXPECT_FALSE( image.readers.IsLineLocked( 6 ) );
	}
	// The writer is a temporary that dies at the end of the statement: it shows that a failed
	// preparation does not bar writing, and it is gone before the next preparation checks for a
	// writer.
	image.GetImageWriter();
	image.missingLine = -1;
	image.PrepareForConcurrentReading();
	EXPECT_TRUE( image.readers.IsPrepared() );
}

TEST( ImageContractTest, BlackWhiteLinesRoundTripAndPrepare )
{
	CTestRleImage image( 20, 3 );
	const CLine lines[] = { Line( { { 0, 20 } } ), Line( {} ), Line( { { 1, 2 }, { 4, 9 } } ) };
	{
		Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( &image );
		for( int y = 0; y < 3; y++ ) {
			WriteRleLine( writer.Ptr(), y, lines[y] );
		}
	}
	image.PrepareForConcurrentReading();
	Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( &image );
	for( int y = 0; y < 3; y++ ) {
		// NextRleLine gives the place after the terminator, so the copied range holds the whole
		// line, terminator included. The shared reader locks nothing, so GetLine may be called
		// twice with no release.
		EXPECT_TRUE( CLine( reader->GetLine( y ), NextRleLine( reader->GetLine( y ) ) ) == lines[y] ) << y;
	}
}

TEST( ImageContractTest, TypedAccessRefusesAnotherColourType )
{
	CTestRleImage image( 5, 1 );
	EXPECT_EQ( image.GetFileMapping(), nullptr );
	EXPECT_FALSE( image.GetImageFlag() );
	EXPECT_INTERNAL_ERROR( GetRGBImageReader( &image ) );
	EXPECT_INTERNAL_ERROR( GetTypedImageReader<CGrayColor>( &image ) );
	EXPECT_INTERNAL_ERROR( GetRGBImageWriter( &image ) );
	EXPECT_INTERNAL_ERROR( GetGrayImageWriter( &image ) );
	EXPECT_EQ( image.readers.TrackingReaderCount(), 0 );
	EXPECT_FALSE( image.writers.HasWriter() );
	EXPECT_INTERNAL_ERROR( GetTypedImageReader<CRleStroke>( nullptr ) );
}

// An image destroyed under a live reader or writer reports the fault; the
// survivors refuse every call instead of touching the freed image.
TEST( ImageContractTest, ReadersAndWritersOutlivingTheirImageAreReportedAndDetached )
{
	std::vector<std::string> traced;
	Twk::SetTraceSink( [&traced]( const std::string& text ) { traced.push_back( text ); } );
	Twk::CPtr<IGrayImageReader> reader;
	Twk::CPtr<IRLEImageWriter> writer;
	{
		CTestGrayImage gray( 2, 2 );
		reader = GetTypedImageReader<CGrayColor>( &gray );
		reader->GetLine( 1 );
		CTestRleImage blackWhite( 2, 2 );
		writer = GetTypedImageWriter<CRleStroke>( &blackWhite );
	}
	// The sink captures traced by reference, so it is removed before the ASSERT below can leave
	// the function.
	Twk::SetTraceSink( nullptr );
	ASSERT_EQ( traced.size(), 2u );
	// Locals are destroyed in reverse order: the black-white image goes first and reports its
	// writer, then the gray image its reader.
	EXPECT_NE( traced[0].find( "RleImageWriterHolder" ), std::string::npos );
	EXPECT_NE( traced[1].find( "ImageReadersHolder" ), std::string::npos );
	EXPECT_INTERNAL_ERROR( reader->GetLine( 0 ) );
	EXPECT_INTERNAL_ERROR( reader->ReleaseLine( 1 ) );
	EXPECT_INTERNAL_ERROR( writer->GetLineBuffer( 0 ) );
	reader.Release();
	writer.Release();
}

TEST( ImageContractTest, ProxyReaderAsksTheImageAndLocksNothing )
{
	CTestGrayImage image( 3, 3 );
	// The extra parentheses keep the comma between the template arguments from splitting the
	// macro's argument.
	EXPECT_INTERNAL_ERROR( ( CProxyImageReader<CTestGrayImage, CGrayColor>( nullptr ) ) );
	Twk::CPtr<IGrayImageReader> reader( new CProxyImageReader<CTestGrayImage, CGrayColor>( &image ) );
	EXPECT_EQ( reader->GetLine( 2 ), &image.pixels[6] );
	reader->ReleaseLine( 2 );
	// A second release passes because this reader keeps no locks; it is also not counted as a
	// tracking reader, so it does not take part in the exclusion.
	reader->ReleaseLine( 2 );
	EXPECT_EQ( image.readers.TrackingReaderCount(), 0 );
}

} // namespace
