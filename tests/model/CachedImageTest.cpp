// Cached images: fetch on demand band by band, usage marks and their aging,
// collections that keep locked, recent and in-fetch rows, the black-white
// scratch line, fetcher failures, preparation for concurrent reading, and two
// scale runs (the largest gray image under the memory limit, eight threads
// reading a prepared image).
#include "image/model/CachedImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/ThreadImageWrapper.h"
#include "image/module/ImageMemory.h"
#include "image/module/Module.h"
#include "tests/model/RleReference.h"
#include "tests/support/MemorySupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadingSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Image;
using TestSupport::CLimitScope;
using TestSupport::MiB;

namespace {

using CGrayImage = CCachedRasterImage<CGrayColor>;
using CRgbImage = CCachedRasterImage<CRGBColor>;

// The sum is cut to a byte. In column 0 it is 14 * y modulo 256, for example 24 for row 20, so
// rows less than 128 apart differ there and a mix-up of rows is noticed.
CGrayColor Pixel( int x, int y )
{
	return static_cast<CGrayColor>( x * 7 + y * 13 + ( x ^ y ) );
}

// Writes the band of rows that holds y; counts its calls and can be told to
// fail or to run a hook in the middle of a band.
class CGrayFetcher : public IGrayImageFetcher {
public:
	CGrayFetcher( int width, int height, int bandHeight ) : width( width ), height( height ), bandHeight( bandHeight ) {}

	// The band starts at y rounded down to a multiple of bandHeight and is cut at the image's end.
	// With bands of 16 in 100 rows, row 20 brings rows 16 to 31 and row 99 brings rows 96 to 99.
	void Fetch( int y, IGrayImageWriter* writer ) override
	{
		calls++;
		fetchedRows.push_back( y );
		const int first = y - y % bandHeight;
		const int last = std::min( first + bandHeight, height );
		for( int row = first; row < last; row++ ) {
			CGrayColor* pixels = writer->GetLineBuffer( row );
			// Raises with the row's buffer still open and one pixel written, the state a failing
			// source would leave. The mark is reset first, so the failure comes once and the next
			// fetch succeeds.
			if( failAtRow == row ) {
				failAtRow = -1;
				pixels[0] = 1;
				throw std::runtime_error( "fetch failed" );
			}
			for( int x = 0; x < width; x++ ) {
				pixels[x] = Pixel( x, row );
			}
			writer->ReleaseLine( row );
			// The hook runs after the row is released, when the fetcher has no row open.
			if( hook ) {
				hook( row );
			}
		}
		if( setFlag ) {
			writer->SetImageFlag();
		}
	}

	const int width;
	const int height;
	const int bandHeight;
	int calls = 0;
	// The rows the image asked for, one per call, not the rows written.
	std::vector<int> fetchedRows;
	int failAtRow = -1;
	bool setFlag = false;
	std::function<void( int )> hook;
};

bool RowMatches( const CGrayColor* row, int width, int y )
{
	for( int x = 0; x < width; x++ ) {
		if( row[x] != Pixel( x, y ) ) {
			return false;
		}
	}
	return true;
}

// Reads row y through a new tracking reader.
bool ReadsPattern( IImage* image, int width, int y )
{
	// A new reader each time, and the row is released before the return, so a check through this
	// helper leaves no lock that would keep the row from a collection.
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	const bool same = RowMatches( reader->GetLine( y ), width, y );
	reader->ReleaseLine( y );
	return same;
}

// A fresh gray image of a fresh fetcher.
struct CGrayFixture {
	CGrayFixture( int width, int height, int bandHeight ) :
		fetcher( new CGrayFetcher( width, height, bandHeight ) ),
		image( new CGrayImage( width, height, 300, fetcher.Ptr() ) )
	{
	}
	// Declared before image, because the constructor hands this pointer to the new image. The
	// fixture's own reference lets tests change the fetcher while the image uses it.
	Twk::CPtr<CGrayFetcher> fetcher;
	Twk::CPtr<CGrayImage> image;
};

TEST( CachedImageTest, ARowIsFetchedOnceWithItsBand )
{
	CGrayFixture fixture( 40, 100, 16 );
	CGrayImage& image = *fixture.image;
	EXPECT_FALSE( image.IsLinePresent( 20 ) );
	EXPECT_TRUE( ReadsPattern( &image, 40, 20 ) );
	EXPECT_EQ( fixture.fetcher->calls, 1 );
	EXPECT_TRUE( ReadsPattern( &image, 40, 20 ) );
	// The rest of the band came with it.
	EXPECT_TRUE( ReadsPattern( &image, 40, 16 ) && ReadsPattern( &image, 40, 31 ) );
	EXPECT_EQ( fixture.fetcher->calls, 1 );
	// Row 32 begins the next band and must not be there yet.
	EXPECT_FALSE( image.IsLinePresent( 32 ) );
	EXPECT_TRUE( ReadsPattern( &image, 40, 99 ) );
	EXPECT_EQ( fixture.fetcher->fetchedRows, ( std::vector<int>{ 20, 99 } ) );
	EXPECT_EQ( image.GetColorType(), ICT_Gray );
	EXPECT_EQ( image.GetFileMapping(), nullptr );
	EXPECT_FALSE( image.GetImageFlag() );
}

TEST( CachedImageTest, RowsTakeBlocksOfTheStrideUpToSixteenBytes )
{
	// The stride is the row's bytes rounded up to a multiple of 16. Gray width 17 gives 32, RGB
	// width 6 has 18 bytes and gives 32, RGB width 1000 has 3000 bytes and gives 3008.
	const struct {
		bool rgb;
		int width;
		int stride;
	} cases[] = { { false, 1, 16 }, { false, 16, 16 }, { false, 17, 32 }, { true, 6, 32 }, { true, 1000, 3008 } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.width );
		const int64_t usedBefore = GarbageCollector::GetUsedMemory();
		if( c.rgb ) {
			class CRgbFetcher : public IRGBImageFetcher {
			public:
				void Fetch( int y, IRGBImageWriter* writer ) override
				{
					// Writes one pixel of the requested row and does not release it; the read
					// below succeeds all the same.
					writer->GetLineBuffer( y )[0] = CRGBColor{ 1, 2, 3 };
				}
			};
			Twk::CPtr<CRgbImage> image( new CRgbImage( c.width, 4, 300, Twk::CPtr<IRGBImageFetcher>( new CRgbFetcher ).Ptr() ) );
			EXPECT_EQ( image->Stride(), c.stride );
			EXPECT_EQ( GetRGBImageReader( image.Ptr() )->GetLine( 0 )[0], ( CRGBColor{ 1, 2, 3 } ) );
			// One fetched row already takes a chunk of eight rows, although the image has only
			// four. GetMemorySize counts the rows alone, while the collector's account carries 144
			// bytes more for the chunk.
			EXPECT_EQ( image->GetMemorySize(), 8 * c.stride );
			EXPECT_EQ( GarbageCollector::GetUsedMemory() - usedBefore, 8 * c.stride + 144 );
		} else {
			CGrayFixture fixture( c.width, 4, 4 );
			EXPECT_EQ( fixture.image->Stride(), c.stride );
			EXPECT_TRUE( ReadsPattern( fixture.image.Ptr(), c.width, 0 ) );
			EXPECT_EQ( fixture.image->GetMemorySize(), 8 * c.stride );
		}
		// Destruction gives every chunk back.
		EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedBefore );
	}
}

TEST( CachedImageTest, ACollectionDuringTheReadKeepsTheRowAndItsBand )
{
	// With a limit of one byte anything allocated exceeds it, so collections run while the bands
	// are being fetched.
	CLimitScope limit( 1 );
	CGrayFixture fixture( 64, 64, 8 );
	for( int y = 0; y < 64; y++ ) {
		ASSERT_TRUE( ReadsPattern( fixture.image.Ptr(), 64, y ) ) << y;
		// The first row of a band has just caused its fetch, so all eight rows must have survived
		// the collections that ran meanwhile.
		if( y % 8 == 0 ) {
			for( int row = y; row < y + 8; row++ ) {
				EXPECT_TRUE( fixture.image->IsLinePresent( row ) ) << row;
			}
		}
	}
	// The collections freed older rows, yet no band was fetched twice.
	EXPECT_FALSE( fixture.image->IsLinePresent( 0 ) );
	// 64 rows in bands of 8 need 8 fetches. A higher count would mean that a collection took rows
	// of a band before they were read.
	EXPECT_EQ( fixture.fetcher->calls, 8 );
}

TEST( CachedImageTest, ALockedRowSurvivesAFullCollectionAndIsFetchedAgainAfterItsRelease )
{
	CGrayFixture fixture( 40, 64, 8 );
	CGrayImage& image = *fixture.image;
	const Twk::CPtr<IGrayImageReader> first = GetTypedImageReader<CGrayColor>( &image );
	const Twk::CPtr<IGrayImageReader> second = GetTypedImageReader<CGrayColor>( &image );
	const CGrayColor* row = first->GetLine( 10 );
	// A second lock on the same row: it stays until both readers have released it.
	second->GetLine( 10 );
	EXPECT_TRUE( ReadsPattern( &image, 40, 40 ) );
	// Row 40 was read and released, so it goes. Row 10 is locked, so it stays, and the pointer
	// taken before the collection is still valid.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_TRUE( image.IsLinePresent( 10 ) );
	EXPECT_FALSE( image.IsLinePresent( 40 ) );
	EXPECT_TRUE( RowMatches( row, 40, 10 ) );
	first->ReleaseLine( 10 );
	GarbageCollector::FreeMemoryDownTo( 0 );
	// The second reader still holds it.
	EXPECT_TRUE( image.IsLinePresent( 10 ) );
	second->ReleaseLine( 10 );
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_FALSE( image.IsLinePresent( 10 ) );
	EXPECT_EQ( image.GetMemorySize(), 0 );
	const int calls = fixture.fetcher->calls;
	EXPECT_TRUE( RowMatches( first->GetLine( 10 ), 40, 10 ) );
	first->ReleaseLine( 10 );
	// Reading the collected row costs exactly one more fetch and gives the same pixels again.
	EXPECT_EQ( fixture.fetcher->calls, calls + 1 );
}

TEST( CachedImageTest, RecentRowsLastTwoPeriodsAgainstCollectionsWithoutReleaseAll )
{
	CGrayFixture fixture( 32, 16, 1 );
	CGrayImage& image = *fixture.image;
	for( int y = 0; y < 16; y++ ) {
		ASSERT_TRUE( ReadsPattern( &image, 32, y ) );
	}
	// Sixteen rows of stride 32 fill two chunks of eight: 2 * (256 + 144) = 800 bytes.
	const int64_t twoChunks = 2 * ( 8 * 32 + 144 );
	const int64_t usedBefore = GarbageCollector::GetUsedMemory();
	// Used in this period, then in the previous one, then in neither.
	EXPECT_EQ( image.ReleaseMemory( false ), 0 );
	EXPECT_EQ( image.ReleaseMemory( false ), 0 );
	EXPECT_EQ( image.ReleaseMemory( false ), twoChunks );
	EXPECT_EQ( GarbageCollector::GetUsedMemory(), usedBefore - twoChunks );
	for( int y = 0; y < 16; y++ ) {
		EXPECT_FALSE( image.IsLinePresent( y ) );
	}
	// releaseAll forgets recent use at once.
	EXPECT_TRUE( ReadsPattern( &image, 32, 3 ) );
	// One row was read, so one chunk comes back: 256 + 144 = 400 bytes, this time without waiting
	// for two periods.
	EXPECT_EQ( image.ReleaseMemory( true ), 8 * 32 + 144 );
}

TEST( CachedImageTest, MarksAgeAfter257Accesses )
{
	// Row 0 is the first access. The periods end after accesses 257 and 514:
	// after 513 accesses row 0 is still in the previous period, after 514 in none.
	const struct {
		int accesses;
		bool kept;
	} cases[] = { { 513, true }, { 514, false } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.accesses );
		CGrayFixture fixture( 16, 300, 1 );
		CGrayImage& image = *fixture.image;
		const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( &image );
		for( int access = 1; access <= c.accesses; access++ ) {
			// Access 1 takes row 0; later ones go round rows 1 to 299, access 300 reading row 299
			// and access 301 row 1 again. Row 0 is therefore marked just once.
			const int y = access == 1 ? 0 : 1 + ( access - 2 ) % 299;
			reader->GetLine( y );
			reader->ReleaseLine( y );
		}
		image.ReleaseMemory( false );
		EXPECT_EQ( image.IsLinePresent( 0 ), c.kept );
		// Row 214 is read at access 215 and again at access 514, so in both cases its mark is
		// recent enough to keep it.
		EXPECT_TRUE( image.IsLinePresent( 214 ) );
	}
}

TEST( CachedImageTest, AFetchThatRaisesLeavesTheImageReadable )
{
	CGrayFixture fixture( 24, 32, 8 );
	CGrayImage& image = *fixture.image;
	// Remembered to check that the thread's current memory manager is the same after a fetch that
	// raised.
	Twk::IMemoryManager* manager = Twk::GetCurrentMemoryManager();
	fixture.fetcher->failAtRow = 3;
	EXPECT_THROW( ReadsPattern( &image, 24, 1 ), std::runtime_error );
	EXPECT_EQ( Twk::GetCurrentMemoryManager(), manager );
	// Finished rows stay; the row being written when the fetcher raised goes.
	EXPECT_TRUE( image.IsLinePresent( 2 ) );
	EXPECT_FALSE( image.IsLinePresent( 3 ) );
	// Row 3 is missing, so its whole band is fetched a second time, over the finished rows 0 to 2
	// as well. Row 1 then needs no further call.
	EXPECT_TRUE( ReadsPattern( &image, 24, 3 ) );
	EXPECT_TRUE( ReadsPattern( &image, 24, 1 ) );
	EXPECT_EQ( fixture.fetcher->calls, 2 );
	// Nothing of the failed fetch is kept from collections any longer.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( image.GetMemorySize(), 0 );
}

TEST( CachedImageTest, AFetcherThatSkipsTheRowOrReadsItsOwnImageIsAnInternalError )
{
	CGrayFixture fixture( 24, 32, 8 );
	CGrayImage& image = *fixture.image;
	// While the band of row 9 is being written, the hook reads row 30 of the same image, which
	// would need a fetch inside the fetch.
	fixture.fetcher->hook = [&image]( int row ) {
		if( row == 12 ) {
			ReadsPattern( &image, 24, 30 );
		}
	};
	EXPECT_INTERNAL_ERROR( ReadsPattern( &image, 24, 9 ) );
	// The hook has to go first, or the repeated fetch of this band would run into the same error.
	fixture.fetcher->hook = nullptr;
	EXPECT_TRUE( ReadsPattern( &image, 24, 9 ) );

	// Writes the row after the one asked for, once.
	class CSkippingFetcher : public IGrayImageFetcher {
	public:
		void Fetch( int y, IGrayImageWriter* writer ) override
		{
			// Asked for row 2, the first call writes row 3. The read fails because its own row was
			// not delivered, but row 3 is kept.
			const int row = skip ? y + 1 : y;
			skip = false;
			std::memset( writer->GetLineBuffer( row ), 0, 8 );
		}
		bool skip = true;
	};
	Twk::CPtr<CGrayImage> skipping( new CGrayImage( 8, 8, 300, Twk::CPtr<IGrayImageFetcher>( new CSkippingFetcher ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( ReadsPattern( skipping.Ptr(), 8, 2 ) );
	EXPECT_TRUE( skipping->IsLinePresent( 3 ) );
	// The next fetch starts cleanly.
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( skipping.Ptr() );
	EXPECT_EQ( reader->GetLine( 5 )[7], 0 );
}

TEST( CachedImageTest, OnlyItsFetchWritesTheImage )
{
	CGrayFixture fixture( 8, 8, 8 );
	CGrayImage& image = *fixture.image;
	// Both ways to a writable row are closed outside a fetch; a writer is only handed to the
	// fetcher.
	EXPECT_INTERNAL_ERROR( image.GetImageWriter() );
	EXPECT_INTERNAL_ERROR( image.GetLineBuffer( 0 ) );
	fixture.fetcher->setFlag = true;
	EXPECT_TRUE( ReadsPattern( &image, 8, 0 ) );
	EXPECT_TRUE( image.GetImageFlag() );
}

// Black-white lines of the row: one stroke that moves with y, and a second
// one on odd rows.
class CRleFetcher : public IRLEImageFetcher {
public:
	CRleFetcher( int height, int bandHeight ) : height( height ), bandHeight( bandHeight ) {}

	// Row 3 gives { 3, 5 }, { 10, 12 } and the terminator, row 4 just { 4, 6 } and the terminator.
	// The first stroke ends at 6 at the latest, so the two never touch.
	static std::vector<CRleStroke> Line( int y )
	{
		std::vector<CRleStroke> line{ CRleStroke{ static_cast<int16_t>( y % 5 ), static_cast<int16_t>( y % 5 + 2 ) } };
		if( y % 2 == 1 ) {
			line.push_back( CRleStroke{ 10, 12 } );
		}
		line.push_back( RleTerminator );
		return line;
	}

	void Fetch( int y, IRLEImageWriter* writer ) override
	{
		calls++;
		const int first = y - y % bandHeight;
		for( int row = first; row < std::min( first + bandHeight, height ); row++ ) {
			const std::vector<CRleStroke> line = Line( row );
			// Even rows take a buffer of the default size and odd rows ask for the exact number of
			// words, so both forms of the call are used in each band.
			CRleStroke* buffer = row % 2 == 0 ? writer->GetLineBuffer( row ) : writer->GetLineBuffer( row, static_cast<int>( line.size() ) );
			// Raises between opening the buffer and the commit, so the row is left open and
			// nothing of it may be kept.
			if( failAtRow == row ) {
				failAtRow = -1;
				throw std::runtime_error( "fetch failed" );
			}
			std::copy( line.begin(), line.end(), buffer );
			// The end passed to CommitLine lies behind the terminator, which counts as a word of
			// the line.
			writer->CommitLine( row, buffer + line.size() );
			writer->ReleaseLine( row );
		}
		// Runs after the band, with no line open, so that a test can write further rows in the
		// same fetch.
		if( extra ) {
			extra( writer );
		}
	}

	const int height;
	const int bandHeight;
	int calls = 0;
	int failAtRow = -1;
	std::function<void( IRLEImageWriter* )> extra;
};

std::vector<CRleStroke> ReadRleLine( IImage* image, int y )
{
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	// The strokes are copied before the release, since after it a collection may take the line
	// away.
	std::vector<CRleStroke> strokes = RleReference::Copy( reader->GetLine( y ) );
	reader->ReleaseLine( y );
	return strokes;
}

TEST( CachedRleImageTest, LinesAreFetchedCommittedAndCollectedByWholePages )
{
	Twk::CPtr<CRleFetcher> fetcher( new CRleFetcher( 40, 8 ) );
	Twk::CPtr<CCachedRLEImage> image( new CCachedRLEImage( 16, 40, 300, fetcher.Ptr() ) );
	// Sixteen pixels hold at most eight separate strokes, one pixel black and one white in turn;
	// the terminator makes nine words.
	EXPECT_EQ( image->LineCapacity(), 9 );
	for( int y = 0; y < 40; y++ ) {
		ASSERT_EQ( ReadRleLine( image.Ptr(), y ), CRleFetcher::Line( y ) ) << y;
	}
	EXPECT_EQ( fetcher->calls, 5 );
	// Pages of 32 x (9 + 2) data bytes.
	EXPECT_GT( image->GetMemorySize(), 0 );
	// Memory is taken and given back by whole pages, so the size is a multiple of 352 bytes.
	EXPECT_EQ( image->GetMemorySize() % ( 32 * 11 ), 0 );
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( image->GetMemorySize(), 0 );
	EXPECT_EQ( ReadRleLine( image.Ptr(), 17 ), CRleFetcher::Line( 17 ) );
	EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
	EXPECT_INTERNAL_ERROR( image->LockLine( 0 ) );
}

TEST( CachedRleImageTest, ARowWrittenAgainThroughTheScratchLineStaysAsItWas )
{
	Twk::CPtr<CRleFetcher> fetcher( new CRleFetcher( 16, 8 ) );
	Twk::CPtr<CCachedRLEImage> image( new CCachedRLEImage( 16, 16, 300, fetcher.Ptr() ) );
	ASSERT_EQ( ReadRleLine( image.Ptr(), 0 ), CRleFetcher::Line( 0 ) );
	// The band of row 8 also writes row 0, with other strokes.
	fetcher->extra = []( IRLEImageWriter* writer ) {
		// Row 0 is already present, so this buffer is the scratch line. Its commit must not
		// replace the strokes { 0, 2 } that readers may have seen.
		CRleStroke* scratch = writer->GetLineBuffer( 0 );
		scratch[0] = CRleStroke{ 3, 9 };
		scratch[1] = RleTerminator;
		writer->CommitLine( 0, scratch + 2 );
		writer->ReleaseLine( 0 );
	};
	EXPECT_EQ( ReadRleLine( image.Ptr(), 8 ), CRleFetcher::Line( 8 ) );
	EXPECT_EQ( ReadRleLine( image.Ptr(), 0 ), CRleFetcher::Line( 0 ) );
}

TEST( CachedRleImageTest, ARowReleasedDuringTheFetchIsStoredFromTheScratchLine )
{
	// Eight lines of nine words fill one page of a width of 16.
	class CFullLineFetcher : public IRLEImageFetcher {
	public:
		void Fetch( int y, IRLEImageWriter* writer ) override
		{
			const int first = y - y % 8;
			for( int row = first; row < first + 8; row++ ) {
				CRleStroke* buffer = writer->GetLineBuffer( row );
				// Eight strokes { 0, 1 } to { 14, 15 } and the terminator use the full nine words,
				// so the lines of one band fill a page of their own.
				for( int stroke = 0; stroke < 8; stroke++ ) {
					buffer[stroke] = CRleStroke{ static_cast<int16_t>( 2 * stroke ), static_cast<int16_t>( 2 * stroke + 1 ) };
				}
				buffer[8] = RleTerminator;
				writer->CommitLine( row, buffer + 9 );
				writer->ReleaseLine( row );
			}
			if( first == 8 ) {
				// Row 0 is present when the buffer is asked for, so the scratch line is given out.
				// The collection then removes the row before the commit, which now has to store
				// the line instead of dropping it.
				CRleStroke* scratch = writer->GetLineBuffer( 0 );
				scratch[0] = CRleStroke{ 4, 6 };
				scratch[1] = RleTerminator;
				// A collection from a source of this fetch frees the page of rows 0 to 7.
				GarbageCollector::FreeMemoryDownTo( 0 );
				writer->CommitLine( 0, scratch + 2 );
			}
		}
	};
	Twk::CPtr<CCachedRLEImage> image( new CCachedRLEImage( 16, 16, 300, Twk::CPtr<IRLEImageFetcher>( new CFullLineFetcher ).Ptr() ) );
	EXPECT_EQ( ReadRleLine( image.Ptr(), 3 ).size(), 9u );
	EXPECT_EQ( ReadRleLine( image.Ptr(), 12 ).size(), 9u );
	// The strokes { 4, 6 } can only come from the scratch line; a new fetch would have given nine
	// words. Row 1 went with its page and is not back.
	EXPECT_EQ( ReadRleLine( image.Ptr(), 0 ), ( std::vector<CRleStroke>{ { 4, 6 }, RleTerminator } ) );
	EXPECT_FALSE( image->IsLinePresent( 1 ) );
}

TEST( CachedRleImageTest, BadCommitsAndAFailedFetchLeaveNoLineOpen )
{
	Twk::CPtr<CRleFetcher> fetcher( new CRleFetcher( 16, 4 ) );
	Twk::CPtr<CCachedRLEImage> image( new CCachedRLEImage( 16, 16, 300, fetcher.Ptr() ) );
	fetcher->failAtRow = 2;
	EXPECT_THROW( ReadRleLine( image.Ptr(), 1 ), std::runtime_error );
	EXPECT_TRUE( image->IsLinePresent( 1 ) );
	EXPECT_FALSE( image->IsLinePresent( 2 ) );
	// Row 2 was open when the fetch raised. A second fetch of the same band must be able to open
	// it again.
	EXPECT_EQ( ReadRleLine( image.Ptr(), 2 ), CRleFetcher::Line( 2 ) );

	// Each entry breaks one rule of the writer: a line ends with the terminator, has at least one
	// word, stays within the requested size and the capacity of 9, is the only one open, and is
	// committed before the fetch ends.
	const struct {
		const char* name;
		std::function<void( IRLEImageWriter*, int )> write;
	} faults[] = {
		{ "no terminator", []( IRLEImageWriter* writer, int y ) {
			 CRleStroke* buffer = writer->GetLineBuffer( y );
			 buffer[0] = CRleStroke{ 1, 2 };
			 writer->CommitLine( y, buffer + 1 );
		 } },
		{ "no word", []( IRLEImageWriter* writer, int y ) {
			 CRleStroke* buffer = writer->GetLineBuffer( y );
			 writer->CommitLine( y, buffer );
		 } },
		{ "past its capacity", []( IRLEImageWriter* writer, int y ) {
			 CRleStroke* buffer = writer->GetLineBuffer( y, 1 );
			 buffer[0] = CRleStroke{ 1, 2 };
			 buffer[1] = RleTerminator;
			 writer->CommitLine( y, buffer + 2 );
		 } },
		{ "above the line capacity", []( IRLEImageWriter* writer, int y ) { writer->GetLineBuffer( y, 10 ); } },
		{ "two buffers open", []( IRLEImageWriter* writer, int y ) {
			 writer->GetLineBuffer( y );
			 writer->GetLineBuffer( y + 1 );
		 } },
		{ "left open", []( IRLEImageWriter* writer, int y ) { writer->GetLineBuffer( y ); } },
	};
	for( const auto& fault : faults ) {
		SCOPED_TRACE( fault.name );
		class CFaultyFetcher : public IRLEImageFetcher {
		public:
			explicit CFaultyFetcher( std::function<void( IRLEImageWriter*, int )> write ) : write( std::move( write ) ) {}
			void Fetch( int y, IRLEImageWriter* writer ) override { write( writer, y ); }
			// Can be replaced, so the same image first meets the faulty fetch and then a good one.
			std::function<void( IRLEImageWriter*, int )> write;
		};
		Twk::CPtr<CFaultyFetcher> faulty( new CFaultyFetcher( fault.write ) );
		Twk::CPtr<CCachedRLEImage> broken( new CCachedRLEImage( 16, 8, 300, faulty.Ptr() ) );
		EXPECT_INTERNAL_ERROR( ReadRleLine( broken.Ptr(), 3 ) );
		EXPECT_FALSE( broken->IsLinePresent( 3 ) );
		// A good fetch afterwards finds no open line and no marks.
		faulty->write = []( IRLEImageWriter* writer, int y ) {
			CRleStroke* buffer = writer->GetLineBuffer( y );
			// A terminator alone is a valid line, a row without strokes.
			buffer[0] = RleTerminator;
			writer->CommitLine( y, buffer + 1 );
		};
		EXPECT_EQ( ReadRleLine( broken.Ptr(), 3 ), ( std::vector<CRleStroke>{ RleTerminator } ) );
	}
}

TEST( CachedImageTest, PreparationFetchesEveryRowSharesOneReaderAndDropsTheFetcher )
{
	CGrayFixture fixture( 20, 50, 16 );
	CGrayImage& image = *fixture.image;
	const auto consumers = GarbageCollector::GetMemoryConsumers().size();
	image.PrepareForConcurrentReading();
	// A prepared image leaves the list of memory consumers, so no collection asks it for rows that
	// other threads may be reading.
	EXPECT_EQ( GarbageCollector::GetMemoryConsumers().size(), consumers - 1 );
	EXPECT_TRUE( image.IsPrepared() );
	EXPECT_FALSE( image.HasFetcher() );
	// The image has dropped its reference and the fixture's is the only one left. The image can do
	// without the fetcher because none of its rows will be freed again.
	EXPECT_EQ( fixture.fetcher->RefCount(), 1 );
	// 50 rows in bands of 16 take four fetches, the last one for rows 48 and 49.
	EXPECT_EQ( fixture.fetcher->calls, 4 );
	const Twk::CPtr<IImageReader> shared = image.GetImageReader();
	EXPECT_EQ( image.GetImageReader(), shared );
	EXPECT_EQ( image.ReleaseMemory( true ), 0 );
	for( int y = 0; y < 50; y++ ) {
		EXPECT_TRUE( ReadsPattern( &image, 20, y ) );
	}
	// A second preparation returns without work; the fetcher it would need is already gone.
	image.PrepareForConcurrentReading();
	EXPECT_EQ( fixture.fetcher->calls, 4 );
}

TEST( CachedImageTest, AFailedPreparationLeavesTheImageCollectable )
{
	CGrayFixture fixture( 20, 40, 8 );
	// Row 20 lies in the third band, so two full bands have been fetched before the failure.
	fixture.fetcher->failAtRow = 20;
	EXPECT_THROW( fixture.image->PrepareForConcurrentReading(), std::runtime_error );
	EXPECT_FALSE( fixture.image->IsPrepared() );
	EXPECT_TRUE( fixture.image->HasFetcher() );
	EXPECT_TRUE( GarbageCollector::IsRegisteredMemoryConsumer( fixture.image.Ptr() ) );
	// Rows fetched before the failure must not stay locked. The image is still a registered
	// consumer and gives them all back.
	GarbageCollector::FreeMemoryDownTo( 0 );
	EXPECT_EQ( fixture.image->GetMemorySize(), 0 );
	// The fetcher fails only once, so a new attempt on the same image goes through.
	fixture.image->PrepareForConcurrentReading();
	EXPECT_TRUE( fixture.image->IsPrepared() );
	EXPECT_TRUE( ReadsPattern( fixture.image.Ptr(), 20, 20 ) );
}

TEST( CachedImageTest, ConcurrentPreparationsEnterTheFetcherOneAtATime )
{
	// Made on this thread; a second thread asks for the preparation while
	// this one is inside the fetcher, and waits for it instead of fetching.
	CGrayFixture fixture( 20, 64, 8 );
	TestSupport::CGate inFetch;
	std::atomic<int> inside{ 0 };
	std::atomic<int> mostInside{ 0 };
	std::atomic<bool> secondStarted{ false };
	fixture.fetcher->hook = [&]( int row ) {
		// Counts the threads inside the hook; the highest count seen must stay at 1.
		const int now = ++inside;
		mostInside = std::max( mostInside.load(), now );
		// Row 0 comes in the first band. Here the making thread lets the second one go, waits
		// until it has started, and sleeps a little so that it can reach the preparation while
		// this fetch is still running.
		if( row == 0 ) {
			inFetch.Open();
			TestSupport::WaitFor( [&] { return secondStarted.load(); } );
			std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
		}
		--inside;
	};
	// A text that is no result of a run, so the test fails if the second thread never gets to its
	// call.
	std::string secondError = "not run";
	std::thread second( [&] {
		// The second thread must not come first: only the thread that made the image may do the
		// preparation.
		inFetch.Pass();
		secondStarted = true;
		secondError = TestSupport::RaisedError( [&] { fixture.image->PrepareForConcurrentReading(); } );
	} );
	fixture.image->PrepareForConcurrentReading();
	second.join();
	EXPECT_EQ( secondError, "" );
	EXPECT_EQ( mostInside.load(), 1 );
	// 64 rows in bands of 8 make 8 fetches, all from the first preparation. The waiting thread
	// finds the image prepared and adds none.
	EXPECT_EQ( fixture.fetcher->calls, 8 );
}

TEST( CachedImageTest, OnlyTheMakingThreadPreparesTheImage )
{
	CGrayFixture fixture( 8, 8, 8 );
	std::string error;
	// The error is caught on the thread itself, since an exception that leaves a thread's function
	// would end the process.
	std::thread other( [&] { error = TestSupport::RaisedError( [&] { fixture.image->PrepareForConcurrentReading(); } ); } );
	other.join();
	EXPECT_EQ( error, "internal" );
	EXPECT_FALSE( fixture.image->IsPrepared() );
	EXPECT_TRUE( GarbageCollector::IsRegisteredMemoryConsumer( fixture.image.Ptr() ) );
}

TEST( CachedImageTest, ThreadWrapperOfACachedImageMakesEveryRowResident )
{
	CGrayFixture fixture( 20, 30, 4 );
	const Twk::CPtr<IThreadImageWrapperCreator> creator = CreateObject<IThreadImageWrapperCreator>( u"Image.ThreadImageWrapperCreator" );
	const Twk::CPtr<const IThreadImageWrapper> wrapper = creator->CreateThreadImageWrapper( fixture.image.Ptr() );
	// Creating the wrapper is enough to bring in all rows; nothing has been read from the image
	// yet.
	for( int y = 0; y < 30; y++ ) {
		EXPECT_TRUE( fixture.image->IsLinePresent( y ) );
	}
	EXPECT_EQ( wrapper->GetImage().Ptr(), static_cast<IImage*>( fixture.image.Ptr() ) );
	// Asking for the creator again gives the same object, so it is shared by its callers.
	EXPECT_EQ( CreateObject<IThreadImageWrapperCreator>( u"Image.ThreadImageWrapperCreator" ), creator );
	EXPECT_INTERNAL_ERROR( creator->CreateThreadImageWrapper( nullptr ) );
}

// The scale runs: rows that a fetcher computes from their index, a fill byte
// and marks at both ends and on the diagonal, checked whole against a row
// made the same way.
void FillScaleRow( CGrayColor* row, int width, int y )
{
	// For row 300 the fill is 9300 & 0xFF = 84, the first pixel 44, the last 1 and the diagonal
	// one 211. The diagonal mark is written last and wins where it falls on an end; the fetcher
	// and the check share this function, so they agree on that too.
	std::memset( row, ( y * 31 ) & 0xFF, static_cast<size_t>( width ) );
	row[0] = static_cast<CGrayColor>( y );
	row[width - 1] = static_cast<CGrayColor>( y >> 8 );
	row[y % width] = static_cast<CGrayColor>( ~y );
}

class CScaleFetcher : public IGrayImageFetcher {
public:
	CScaleFetcher( int width, int height, int bandHeight ) : width( width ), height( height ), bandHeight( bandHeight ) {}
	void Fetch( int y, IGrayImageWriter* writer ) override
	{
		const int first = y - y % bandHeight;
		for( int row = first; row < std::min( first + bandHeight, height ); row++ ) {
			FillScaleRow( writer->GetLineBuffer( row ), width, row );
			writer->ReleaseLine( row );
		}
	}

private:
	const int width;
	const int height;
	const int bandHeight;
};

// Reads the rows in the given order and counts those equal to the fetcher's.
int CountScaleRowsMatching( IGrayImageReader* reader, int width, const std::vector<int>& order,
	const std::function<void( int )>& sample = nullptr )
{
	std::vector<CGrayColor> expected( static_cast<size_t>( width ) );
	int matching = 0;
	for( const int y : order ) {
		FillScaleRow( expected.data(), width, y );
		const CGrayColor* row = reader->GetLine( y );
		// Compares the whole row, so a damaged stretch between the marks is found as well.
		matching += std::memcmp( row, expected.data(), expected.size() ) == 0 ? 1 : 0;
		// Released before the sample is taken, so the memory is measured with no row locked by
		// this loop.
		reader->ReleaseLine( y );
		if( sample ) {
			sample( y );
		}
	}
	return matching;
}


// The largest gray image the factory allows (about 1 GB of rows) read top to
// bottom and back through a 128 MiB limit: collections keep the process
// within the limit plus a margin. Takes some seconds.
TEST( CachedImageScaleTest, LargestGrayImageIsReadBothWaysUnderTheMemoryLimit )
{
	const int64_t limit = 128 * MiB;
	CLimitScope limitScope( limit );
	const int side = MaxImageSide;
	const int64_t heldAtStart = TestSupport::HeldBytes();
	int64_t peakHeld = heldAtStart;
	const auto sample = [&peakHeld]( int y ) {
		// Memory is sampled at every 256th row, which catches the peak of the run within the
		// distance of a few bands.
		if( y % 256 == 0 ) {
			peakHeld = std::max( peakHeld, TestSupport::HeldBytes() );
		}
	};
	const Twk::CPtr<IImage> image = GetImagesCreator()->CreateCachedGrayImage( side, side, 300,
		Twk::CPtr<IGrayImageFetcher>( new CScaleFetcher( side, side, 64 ) ).Ptr() );
	std::vector<int> order( static_cast<size_t>( side ) );
	for( int y = 0; y < side; y++ ) {
		order[static_cast<size_t>( y )] = y;
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	EXPECT_EQ( CountScaleRowsMatching( reader.Ptr(), side, order, sample ), side );
	// On the way back the last rows may still be resident, while the first ones were freed long
	// ago and have to be fetched again.
	std::reverse( order.begin(), order.end() );
	EXPECT_EQ( CountScaleRowsMatching( reader.Ptr(), side, order, sample ), side );
	// The collector's own account has to keep to the bound too, in addition to what the process
	// holds.
	EXPECT_LE( GarbageCollector::GetUsedMemory(), limit + 64 * MiB );
#ifdef __SANITIZE_ADDRESS__
	// The sanitizer's own memory weighs on the process from the start.
	peakHeld -= heldAtStart;
#endif
	EXPECT_LT( peakHeld, limit + 64 * MiB );
	RecordProperty( "PeakHeldMiB", static_cast<int>( peakHeld / MiB ) );
}

// An 8000-square image, once prepared, read by eight threads at once, each in
// its own random order, through the one shared reader.
TEST( CachedImageScaleTest, PreparedImageIsReadByEightThreadsInRandomOrders )
{
	const int side = 8000;
	const Twk::CPtr<IImage> image = GetImagesCreator()->CreateCachedGrayImage( side, side, 300,
		Twk::CPtr<IGrayImageFetcher>( new CScaleFetcher( side, side, 32 ) ).Ptr() );
	const Twk::CPtr<const IThreadImageWrapper> wrapper =
		CreateObject<IThreadImageWrapperCreator>( u"Image.ThreadImageWrapperCreator" )->CreateThreadImageWrapper( image.Ptr() );
	constexpr int threadCount = 8;
	std::vector<int> matching( threadCount, 0 );
	// Only the addresses are kept, to compare them after the threads have ended.
	std::vector<const IImageReader*> readers( threadCount, nullptr );
	std::vector<std::thread> threads;
	for( int thread = 0; thread < threadCount; thread++ ) {
		// Each thread writes just its own elements of the two vectors, so they need no lock. The
		// index is captured by value because the loop goes on changing it.
		threads.emplace_back( [&wrapper, &matching, &readers, thread] {
			std::vector<int> order( side );
			for( int y = 0; y < side; y++ ) {
				order[static_cast<size_t>( y )] = y;
			}
			// The seed depends on the thread alone, so each has its own order and every run
			// repeats the same ones.
			std::shuffle( order.begin(), order.end(), std::mt19937( 1234u + static_cast<unsigned>( thread ) ) );
			const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( wrapper->GetImage().Ptr() );
			readers[static_cast<size_t>( thread )] = reader.Ptr();
			matching[static_cast<size_t>( thread )] = CountScaleRowsMatching( reader.Ptr(), side, order );
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( matching, std::vector<int>( threadCount, side ) );
	// All eight threads must have been given the same reader, the one a prepared image shares.
	EXPECT_EQ( std::count( readers.begin(), readers.end(), readers[0] ), threadCount );
}

} // namespace
