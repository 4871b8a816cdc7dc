/*
 * Serves image rows from a table of line pointers and has a fetcher compute those that are absent.
 * A read marks its row as used and, on a null entry, runs the fetcher under a lock; the fetcher
 * writes rows back through the line buffer methods, which accept calls only from the fetching
 * thread. Collections free rows that no lock or mark protects, so a later read fetches them again.
 * Preparing for concurrent reading ends this cycle: the rows then stay, and reads touch no marks
 * or locks.
 */
#include "image/model/CachedImage.h"
#include "image/model/ImageInfo.h"
#include "image/module/SourceCheck.h"

#include <algorithm>
#include <cstring>

#define CACHED_CHECK( condition ) IMAGE_SOURCE_CHECK( "CachedImages", condition )

namespace Image {

namespace {

// Raster rows take whole multiples of this many bytes.
constexpr int RowBlockAlignment = 16;

// Rounds up to the next multiple of 16: 11 pixels of 3 bytes take 33 bytes and give 48, while 32
// bytes stay 32. The product is formed in 64 bits because width times pixel size may exceed an
// int.
int RowBlockSize( int width, int pixelSize )
{
	CACHED_CHECK( width >= 1 );
	const int64_t bytes = int64_t{ width } * pixelSize;
	return static_cast<int>( ( bytes + RowBlockAlignment - 1 ) / RowBlockAlignment * RowBlockAlignment );
}

// Both bounds are inclusive, since callers test end pointers that may lie one past the last
// stroke. Comparing integers gives a defined order even for pointers into different buffers.
bool AddressWithin( const void* address, const void* begin, const void* end )
{
	const auto value = reinterpret_cast<uintptr_t>( address );
	return value >= reinterpret_cast<uintptr_t>( begin ) && value <= reinterpret_cast<uintptr_t>( end );
}

} // namespace

// CCachedImage

template<class T>
CCachedImage<T>::CCachedImage( const IImageInfo* source, TFetcher* fetcher ) :
	readers( this ),
	info( const_cast<IImageInfo*>( source ) ),
	fetcher( fetcher ),
	registration( this )
{
	CACHED_CHECK( source != nullptr && fetcher != nullptr );
	Initialize();
}

template<class T>
CCachedImage<T>::CCachedImage( int width, int height, int resolution, TFetcher* fetcher ) :
	readers( this ),
	fetcher( fetcher ),
	registration( this )
{
	CACHED_CHECK( fetcher != nullptr );
	CACHED_CHECK( width >= 1 && height >= 1 );
	info = new CImageInfo( width, height, resolution, resolution );
	Initialize();
}

template<class T>
void CCachedImage<T>::Initialize()
{
	// The size is taken once: the lines and marks are made for it.
	width = info->GetWidth();
	height = info->GetHeight();
	CACHED_CHECK( width >= 1 && height >= 1 );
	const auto rows = static_cast<size_t>( height );
	// A null entry is the sole sign that a row is absent, so whoever frees a row's storage must
	// also clear its entry.
	lines.assign( rows, nullptr );
	usedMarks.SetSize( rows );
	previousUsedMarks.SetSize( rows );
	fetchMarks.SetSize( rows );
}

// The kinds' allocators have given every line back by now; the registration
// leaves the list and the holder reports readers that outlive the image.
template<class T>
CCachedImage<T>::~CCachedImage() = default;

template<class T>
Twk::CPtr<IImageInfo> CCachedImage<T>::GetImageInfo() const
{
	return info;
}

template<class T>
Twk::CPtr<IImageReader> CCachedImage<T>::GetImageReader()
{
	return readers.GetReader();
}

template<class T>
Twk::CPtr<IImageWriter> CCachedImage<T>::GetImageWriter()
{
	Twk::GenerateInternalError( "CachedImages", __LINE__, "a cached image is written only by its fetcher" );
}

template<class T>
bool CCachedImage<T>::IsLinePresent( int y ) const
{
	CACHED_CHECK( y >= 0 && y < height );
	return lines[static_cast<size_t>( y )] != nullptr;
}

template<class T>
const T* CCachedImage<T>::ReadLine( int y )
{
	CACHED_CHECK( y >= 0 && y < height );
	const auto row = static_cast<size_t>( y );
	// The acquire pairs with the release store in PrepareForConcurrentReading: a thread that sees
	// true also sees every line pointer written before it. Marks and counter are plain data and
	// must stay untouched on this path.
	if( prepared.load( std::memory_order_acquire ) ) {
		CACHED_CHECK( lines[row] != nullptr );
		return lines[row];
	}
	// Marked before the fetch, so that a collection run inside it finds row y in use.
	usedMarks.Set( row );
	accessCount++;
	T* line = lines[row];
	if( line == nullptr ) {
		line = Fetch( y );
	}
	if( accessCount >= AccessesPerPeriod ) {
		AgeMarks();
		accessCount = 0;
	}
	return line;
}

template<class T>
T* CCachedImage<T>::Fetch( int y )
{
	const std::thread::id self = std::this_thread::get_id();
	// A fetch never starts inside another fetch of the same image.
	CACHED_CHECK( fetchingThread.load( std::memory_order_relaxed ) != self );
	std::lock_guard<std::mutex> guard( fetchLock );
	CACHED_CHECK( fetchMarks.IsEmpty() );
	fetchingThread.store( self, std::memory_order_relaxed );
	// Whatever happens, the fetch's marks go, a half-written line is dropped
	// and the caller's memory manager comes back, so the image stays readable.
	struct CFetchScope {
		CCachedImage& image;
		Twk::CMemoryManagerSwitcher onImageHeap{ &ImageHeap() };
		// This body runs before the heap switcher is destroyed, and the lock guard, declared
		// earlier, goes last. The marks are thus cleared while other threads are still kept out.
		~CFetchScope()
		{
			image.fetchMarks.ResetAll();
			image.fetchingThread.store( std::thread::id(), std::memory_order_relaxed );
		}
	} scope{ *this };
	try {
		fetcher->Fetch( y, this );
		// The band is kept: its rows are in the fetch marks, row y also used.
		GarbageCollector::CollectIfOverLimit();
	} catch( ... ) {
		// Reached when either the fetcher or the collection after it raises; the fetch marks and
		// the lock are still held at this point.
		EndFetch( true );
		throw;
	}
	// The open line is cancelled before the check can raise, so the error leaves no pointer to
	// unfinished strokes in the table.
	const bool leftHalfWritten = EndFetch( false );
	CACHED_CHECK( !leftHalfWritten );
	T* line = lines[static_cast<size_t>( y )];
	// The fetcher must write the row asked for.
	CACHED_CHECK( line != nullptr );
	return line;
}

template<class T>
void CCachedImage<T>::AgeMarks()
{
	previousUsedMarks = usedMarks;
	usedMarks.ResetAll();
}

template<class T>
void CCachedImage<T>::CheckWriting( int y ) const
{
	// Outside a fetch the stored id is the default one, which belongs to no running thread, so the
	// check then fails for every caller.
	CACHED_CHECK( fetchingThread.load( std::memory_order_relaxed ) == std::this_thread::get_id() );
	CACHED_CHECK( y >= 0 && y < height );
}

template<class T>
void CCachedImage<T>::ReleaseLine( int )
{
}

template<class T>
int64_t CCachedImage<T>::ReleaseMemory( bool releaseAll )
{
	if( prepared.load( std::memory_order_acquire ) || readers.IsPreparing() ) {
		return 0;
	}
	Twk::CDynamicBitSet rows( static_cast<size_t>( height ) );
	readers.UniteLocksInto( rows );
	// Dropping the usage marks leaves reader locks and fetch marks in force. This is why a running
	// fetch needs marks of its own besides the usage marks it also sets.
	if( releaseAll ) {
		usedMarks.ResetAll();
		previousUsedMarks.ResetAll();
		accessCount = 0;
	}
	rows.Unite( usedMarks );
	rows.Unite( previousUsedMarks );
	rows.Unite( fetchMarks );
	// What is kept is complemented into what goes.
	rows.Complement();
	const int64_t released = FreeLines( rows );
	// A collection ages the marks as a full period does. A row read once and then left alone is
	// kept by the next two collections, first as used and then as previously used, and is offered
	// for release by the third.
	AgeMarks();
	return released;
}

template<class T>
void CCachedImage<T>::PrepareForConcurrentReading()
{
	if( prepared.load( std::memory_order_acquire ) ) {
		return;
	}
	std::lock_guard<std::mutex> guard( prepareLock );
	// Asked again under the lock: a thread that waited here finds the work already done.
	if( prepared.load( std::memory_order_acquire ) ) {
		return;
	}
	CACHED_CHECK( registration.IsRegistered() );
	registration.UnregisterThen( [this] { readers.Prepare( &ImageHeap() ); } );
	// Dropped only after all rows have been fetched. If preparing raises, the fetcher is still
	// held and the image goes on fetching on demand.
	fetcher.Release();
	// Stored last, since from here on other threads skip the marks and the fetch and rely on each
	// entry being set.
	prepared.store( true, std::memory_order_release );
}

// The member definitions are in this source file and the header declares these instances extern,
// so a further pixel type needs its own line here.
template class CCachedImage<CRleStroke>;
template class CCachedImage<CGrayColor>;
template class CCachedImage<CRGBColor>;

// CCachedRLEImage

CCachedRLEImage::CCachedRLEImage( const IImageInfo* info, IRLEImageFetcher* fetcher ) :
	CCachedImage( info, fetcher ),
	allocator( MaxRleLineWords( Width() ) )
{
	CACHED_CHECK( Width() <= MaxRleWidth && Height() <= MaxRleWidth );
	// Registered only at the end of the most derived constructor: a collection calls FreeLines,
	// which is pure virtual in the base and needs the allocator.
	Register();
}

CCachedRLEImage::CCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher ) :
	CCachedImage( width, height, resolution, fetcher ),
	allocator( MaxRleLineWords( Width() ) )
{
	CACHED_CHECK( Width() <= MaxRleWidth && Height() <= MaxRleWidth );
	Register();
}

int64_t CCachedRLEImage::GetMemorySize() const
{
	return allocator.GetMemorySize();
}

CRleStroke* CCachedRLEImage::GetLineBuffer( int y )
{
	return GetLineBuffer( y, allocator.LineCapacity() );
}

CRleStroke* CCachedRLEImage::GetLineBuffer( int y, int maxStrokes )
{
	CheckWriting( y );
	CACHED_CHECK( maxStrokes >= 1 && maxStrokes <= allocator.LineCapacity() );
	CACHED_CHECK( !allocator.IsLineOpen() );
	// A present row is not marked as written here, so a collection during the fetch may still
	// release it. The scratch line therefore takes full strokes, and CommitLine decides whether
	// they are needed.
	if( lines[static_cast<size_t>( y )] != nullptr ) {
		if( scratchLine.empty() ) {
			scratchLine.resize( static_cast<size_t>( allocator.LineCapacity() ) );
		}
		return scratchLine.data();
	}
	MarkWritten( y );
	CRleStroke* buffer = allocator.OpenLine( maxStrokes );
	lines[static_cast<size_t>( y )] = buffer;
	openRow = y;
	openCapacity = maxStrokes;
	return buffer;
}

// The end pointer alone tells which buffer the fetcher was given, as CommitLine receives no other
// hint.
bool CCachedRLEImage::EndsInScratchLine( const CRleStroke* end ) const
{
	return !scratchLine.empty() && AddressWithin( end, scratchLine.data(), scratchLine.data() + scratchLine.size() );
}

void CCachedRLEImage::CommitLine( int y, CRleStroke* end )
{
	CheckWriting( y );
	if( EndsInScratchLine( end ) ) {
		StoreFromScratchLine( y, end );
		return;
	}
	CRleStroke* begin = lines[static_cast<size_t>( y )];
	CACHED_CHECK( begin != nullptr && y == openRow );
	// At least one stroke is required, which also makes end[-1] readable for the next check. With
	// a capacity of 10 and 3 strokes written, end is begin + 3 and the terminator is begin[2].
	CACHED_CHECK( AddressWithin( end, begin + 1, begin + openCapacity ) );
	CACHED_CHECK( IsTerminator( end[-1] ) );
	allocator.CommitLine( begin, end );
	openRow = -1;
}

void CCachedRLEImage::StoreFromScratchLine( int y, CRleStroke* end )
{
	const auto row = static_cast<size_t>( y );
	if( lines[row] != nullptr ) {
		// The row is still there with the same strokes: nothing to store.
		return;
	}
	// The row was released while its band was being fetched.
	const auto words = static_cast<int>( end - scratchLine.data() );
	// The scratch test also accepts an end equal to the buffer's start, so an empty line has to be
	// caught here before end[-1] is read.
	CACHED_CHECK( words >= 1 && IsTerminator( end[-1] ) );
	CACHED_CHECK( !allocator.IsLineOpen() );
	MarkWritten( y );
	CRleStroke* buffer = allocator.OpenLine( words );
	std::memcpy( buffer, scratchLine.data(), sizeof( CRleStroke ) * static_cast<size_t>( words ) );
	allocator.CommitLine( buffer, buffer + words );
	lines[row] = buffer;
}

CRleStroke* CCachedRLEImage::LockLine( int )
{
	Twk::GenerateInternalError( "CachedImages", __LINE__, "cached lines are not changed in place" );
}

int64_t CCachedRLEImage::FreeLines( Twk::CDynamicBitSet& rows )
{
	// Storage goes by whole pages, and the allocator clears the entries itself. If rows 1 and 2
	// share a page and only row 1 is in the set, both stay present and the result is 0.
	return allocator.FreeLines( rows, lines.data() );
}

bool CCachedRLEImage::EndFetch( bool )
{
	// The failure flag is not needed: committed rows are complete and stay even when the fetcher
	// raised, so only an open line has to go.
	if( !allocator.IsLineOpen() ) {
		return false;
	}
	allocator.CancelLine();
	lines[static_cast<size_t>( openRow )] = nullptr;
	openRow = -1;
	return true;
}

// CCachedRasterImage

template<class T>
CCachedRasterImage<T>::CCachedRasterImage( const IImageInfo* info, typename CLineTraits<T>::TFetcher* fetcher ) :
	CCachedImage<T>( info, fetcher ),
	allocator( RowBlockSize( this->Width(), sizeof( T ) ) ),
	unreleasedRows( static_cast<size_t>( this->Height() ) )
{
	this->Register();
}

template<class T>
CCachedRasterImage<T>::CCachedRasterImage( int width, int height, int resolution, typename CLineTraits<T>::TFetcher* fetcher ) :
	CCachedImage<T>( width, height, resolution, fetcher ),
	allocator( RowBlockSize( this->Width(), sizeof( T ) ) ),
	unreleasedRows( static_cast<size_t>( this->Height() ) )
{
	this->Register();
}

template<class T>
int64_t CCachedRasterImage<T>::GetMemorySize() const
{
	return allocator.GetMemorySize();
}

template<class T>
T* CCachedRasterImage<T>::GetLineBuffer( int y )
{
	this->CheckWriting( y );
	const auto row = static_cast<size_t>( y );
	// A present row is kept through the fetch too: it is written in place.
	this->MarkWritten( y );
	// Only fresh storage is recorded as unreleased; a present row that is rewritten keeps its
	// storage even if the fetch fails.
	if( this->lines[row] == nullptr ) {
		this->lines[row] = static_cast<T*>( allocator.Alloc() );
		unreleasedRows.Set( row );
	}
	return this->lines[row];
}

template<class T>
void CCachedRasterImage<T>::ReleaseLine( int y )
{
	// Releasing tells that the row is finished, so it survives a later failure of the same fetch.
	// A row number outside the image is ignored.
	if( y >= 0 && y < this->Height() ) {
		unreleasedRows.Reset( static_cast<size_t>( y ) );
	}
}

template<class T>
int64_t CCachedRasterImage<T>::FreeLines( Twk::CDynamicBitSet& rows )
{
	for( size_t row = rows.FindNextSet( 0 ); row < rows.Size(); row = rows.FindNextSet( row + 1 ) ) {
		if( this->lines[row] != nullptr ) {
			allocator.Free( this->lines[row] );
			this->lines[row] = nullptr;
		}
	}
	// Freed blocks count only once their whole chunk is free: with 7 of its 8 blocks free a chunk
	// stays, adds nothing to the result and serves later rows.
	return allocator.Compact();
}

template<class T>
bool CCachedRasterImage<T>::EndFetch( bool failed )
{
	if( failed ) {
		// Fresh rows the fetcher did not finish would show stale bytes.
		for( size_t row = unreleasedRows.FindNextSet( 0 ); row < unreleasedRows.Size(); row = unreleasedRows.FindNextSet( row + 1 ) ) {
			// The entry cannot be null here: each row in this set got its block in GetLineBuffer,
			// and its fetch mark has kept collections away since.
			allocator.Free( this->lines[row] );
			this->lines[row] = nullptr;
		}
	}
	// After a successful fetch, rows the fetcher never released are kept as well; the set must be
	// empty before the next fetch starts.
	unreleasedRows.ResetAll();
	return false;
}

template class CCachedRasterImage<CGrayColor>;
template class CCachedRasterImage<CRGBColor>;

} // namespace Image
