#include "image/model/MappedRasterImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/MemoryRasterImage.h"
#include "image/module/SourceCheck.h"
#include "image/module/StaticTables.h"

#include "framework/Containers.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#define MAPPED_CHECK( condition ) IMAGE_SOURCE_CHECK( "MappedRasterImage", condition )

namespace Image {

namespace {

// Bands of about this many bytes.
constexpr int BandBytes = 1 << 20;
// Rows of the shared form are aligned as the storing process aligned them.
constexpr int SharedRowAlignment = 4;

// Flags of the bands of heap-first images.
enum TBandFlag : uint8_t {
	// The band's view is a block of the image heap.
	BF_OnHeap = 1,
	// The heap block was written to since it was loaded.
	BF_Dirty = 2,
	// The file holds the band's pixels (else they are zero).
	BF_InFile = 4,
};

// Blocks of BandBytes given back by heap-first images, kept for the next
// bands while they and the image memory in use stay within the limit and
// PooledBytesAtMost, so that a page opened after a page reuses its memory
// instead of faulting in fresh pages. A collection empties the pool.
constexpr int64_t PooledBytesAtMost = int64_t{ 32 } << 20;

class CBandBlockPool {
public:
	~CBandBlockPool() { Drain(); }

	// A block of BandBytes, its bytes undefined.
	uint8_t* Take()
	{
		{
			std::lock_guard<std::mutex> guard( lock );
			if( !blocks.empty() ) {
				uint8_t* block = blocks.back();
				blocks.pop_back();
				return block;
			}
		}
		auto* block = static_cast<uint8_t*>( std::malloc( BandBytes ) );
		if( block == nullptr ) {
			Twk::GenerateMemoryException();
		}
		return block;
	}

	void Give( uint8_t* block )
	{
		const int64_t room = std::min( PooledBytesAtMost, GarbageCollector::GetMemoryLimit() - GarbageCollector::GetUsedMemory() );
		{
			std::lock_guard<std::mutex> guard( lock );
			if( int64_t{ BandBytes } * static_cast<int64_t>( blocks.size() + 1 ) <= room ) {
				try {
					blocks.push_back( block );
					return;
				} catch( const std::bad_alloc& ) {
					// No room to pool it: it goes back to the system.
				}
			}
		}
		std::free( block );
	}

	void Drain()
	{
		std::vector<uint8_t*> drained;
		{
			std::lock_guard<std::mutex> guard( lock );
			drained.swap( blocks );
		}
		for( uint8_t* block : drained ) {
			std::free( block );
		}
	}

private:
	std::mutex lock;
	std::vector<uint8_t*> blocks;
};

CBandBlockPool bandBlocks;

// Whole reads and writes at a position, retried when interrupted.
template<class TTransfer>
void TransferAll( TTransfer transfer, int fd, uint8_t* bytes, size_t size, int64_t position, const Twk::CUnicodeString& fileName )
{
	while( size > 0 ) {
		const ssize_t done = transfer( fd, bytes, size, static_cast<off_t>( position ) );
		if( done < 0 && errno == EINTR ) {
			continue;
		}
		if( done <= 0 ) {
			Twk::GenerateFileException( done < 0 ? errno : EIO, fileName );
		}
		bytes += done;
		size -= static_cast<size_t>( done );
		position += done;
	}
}

} // namespace

template<class T>
CMappedRasterImage<T>::CMappedRasterImage( const Twk::CUnicodeString& fileName, int64_t fileOffset, Twk::CMapping::TMappingMode mode,
	int width, int height, int resolution, int rowAlignment ) :
	mode( mode ),
	fileOffset( fileOffset ),
	readers( this ),
	writers( this ),
	registration( this )
{
	MAPPED_CHECK( width >= 1 && height >= 1 );
	info = new CImageInfo( width, height, resolution, resolution );
	Initialize( fileName, rowAlignment );
}

template<class T>
CMappedRasterImage<T>::CMappedRasterImage( const Twk::CUnicodeString& fileName, int64_t fileOffset, const IImageInfo* source,
	int rowAlignment ) :
	mode( Twk::CMapping::MM_ReadWrite ),
	fileOffset( fileOffset ),
	readers( this ),
	writers( this ),
	registration( this )
{
	MAPPED_CHECK( source != nullptr );
	info = new CImageInfo( source, true );
	Initialize( fileName, rowAlignment );
}

template<class T>
CMappedRasterImage<T>::CMappedRasterImage( int fileDescriptor, int64_t mappingSize, const IImageInfo* source ) :
	mode( Twk::CMapping::MM_ReadOnly ),
	fileOffset( 0 ),
	readers( this ),
	writers( this ),
	registration( this )
{
	MAPPED_CHECK( source != nullptr );
	info = new CImageInfo( source, true );
	SetGeometry( SharedRowAlignment );
	MAPPED_CHECK( mappingSize >= int64_t{ stride } * height );
	mapping = std::make_unique<Twk::CFileMapping>( fileDescriptor, Twk::CMapping::MM_ReadOnly, mappingSize );
	SetUpBands();
	registration.Register();
}

template<class T>
CMappedRasterImage<T>::CMappedRasterImage( int fileDescriptor, int64_t fileOffset, Twk::CMapping::TMappingMode mode, const IImageInfo* source,
	int rowAlignment ) :
	mode( mode ),
	fileOffset( fileOffset ),
	readers( this ),
	writers( this ),
	registration( this )
{
	MAPPED_CHECK( source != nullptr && fileOffset >= 0 );
	info = new CImageInfo( source, true );
	SetGeometry( rowAlignment );
	const int64_t pixelBytes = int64_t{ stride } * height;
	MAPPED_CHECK( fileOffset <= std::numeric_limits<int64_t>::max() - pixelBytes );
	mapping = std::make_unique<Twk::CFileMapping>( fileDescriptor, mode, fileOffset + pixelBytes );
	SetUpBands();
	registration.Register();
}

template<class T>
CMappedRasterImage<T>::CMappedRasterImage( CHeapFirstBands, int width, int height, int resolution, int rowAlignment ) :
	CMappedRasterImage( HeapFirstBands, SizedInfo( width, height, resolution ).Ptr(), rowAlignment )
{
}

template<class T>
Twk::CPtr<IImageInfo> CMappedRasterImage<T>::SizedInfo( int width, int height, int resolution )
{
	MAPPED_CHECK( width >= 1 && height >= 1 );
	return Twk::CPtr<IImageInfo>( new CImageInfo( width, height, resolution, resolution ) );
}

template<class T>
CMappedRasterImage<T>::CMappedRasterImage( CHeapFirstBands, const IImageInfo* source, int rowAlignment ) :
	mode( Twk::CMapping::MM_ReadWrite ),
	fileOffset( 0 ),
	deleteOnClose( true ),
	heapFirstImage( true ),
	heapFirst( true ),
	readers( this ),
	writers( this ),
	registration( this )
{
	MAPPED_CHECK( source != nullptr );
	info = new CImageInfo( source, true );
	SetGeometry( rowAlignment );
	SetUpBands();
	registration.Register();
}

template<class T>
CMappedRasterImage<T>::~CMappedRasterImage()
{
	for( int band = 0; band < BandCount(); band++ ) {
		if( views[static_cast<size_t>( band )] == nullptr ) {
			continue;
		}
		try {
			UnmapBand( band, !deleteOnClose );
		} catch( const std::exception& e ) {
			Twk::ReportFault( "MappedRasterImage", __LINE__, e.what() );
		}
	}
	const bool madeFile = mapping != nullptr;
	const Twk::CUnicodeString fileName = madeFile ? mapping->FileName() : Twk::CUnicodeString();
	mapping.reset();
	if( deleteOnClose && madeFile ) {
		try {
			Twk::FileSystem::Remove( fileName );
		} catch( const std::exception& e ) {
			Twk::ReportFault( "MappedRasterImage", __LINE__, e.what() );
		}
	}
	// The holders report a live writer or reader; the registration leaves the list.
}

template<class T>
void CMappedRasterImage<T>::SetGeometry( int rowAlignment )
{
	width = info->GetWidth();
	height = info->GetHeight();
	MAPPED_CHECK( width >= 1 && height >= 1 );
	MAPPED_CHECK( rowAlignment >= 1 );
	stride = AlignedRowStride( width, sizeof( T ), rowAlignment );
}

template<class T>
void CMappedRasterImage<T>::Initialize( const Twk::CUnicodeString& fileName, int rowAlignment )
{
	SetGeometry( rowAlignment );
	MAPPED_CHECK( fileOffset >= 0 );
	const int64_t pixelBytes = int64_t{ stride } * height;
	MAPPED_CHECK( fileOffset <= std::numeric_limits<int64_t>::max() - pixelBytes );
	if( fileName.IsEmpty() ) {
		OpenTemporaryFile();
	} else {
		mapping = std::make_unique<Twk::CFileMapping>( fileName, mode, fileOffset + pixelBytes );
	}
	try {
		SetUpBands();
		registration.Register();
	} catch( ... ) {
		// No destructor runs for an image not made: its own file goes here.
		if( deleteOnClose ) {
			const Twk::CUnicodeString madeName = mapping->FileName();
			mapping.reset();
			Twk::FileSystem::Remove( madeName );
		}
		throw;
	}
}

template<class T>
void CMappedRasterImage<T>::OpenTemporaryFile()
{
	const Twk::CUnicodeString name = Twk::FileSystem::Merge( Twk::FileSystem::GetVirtualRootDir(),
		Twk::FileSystem::ReplaceExt( Twk::UnicodeStr( Twk::CreateGuid() ), u"tmp" ) );
	const int64_t size = fileOffset + int64_t{ stride } * height;
	// Made here, so made writable whatever the image's mode.
	try {
		mapping = std::make_unique<Twk::CFileMapping>( name, Twk::CMapping::MM_ReadWrite, size,
			Twk::CFile::modeExclusive | Twk::CFile::modePrivate );
	} catch( const Twk::CFileException& error ) {
		// A file that was there before is not ours to remove.
		if( error.ErrorCode() != EEXIST ) {
			Twk::FileSystem::Remove( name );
		}
		throw;
	} catch( ... ) {
		Twk::FileSystem::Remove( name );
		throw;
	}
	deleteOnClose = true;
}

template<class T>
void CMappedRasterImage<T>::SetUpBands()
{
	rowsPerBand = std::max( 1, BandBytes / stride );
	views.assign( static_cast<size_t>( ( height + rowsPerBand - 1 ) / rowsPerBand ), nullptr );
	bandFlags.assign( views.size(), 0 );
	if( heapFirstImage ) {
		rowsToClear.SetSize( static_cast<size_t>( height ) );
	}
}

template<class T>
Twk::CFileMapping* CMappedRasterImage<T>::GetFileMapping() const
{
	auto* self = const_cast<CMappedRasterImage*>( this );
	if( heapFirst ) {
		// Bands still in memory stay on the heap, and go to the file again
		// when they are written to and released.
		self->WriteHeapBands();
		self->heapFirst = false;
	}
	return mapping.get();
}

template<class T>
Twk::CPtr<IImageInfo> CMappedRasterImage<T>::GetImageInfo() const
{
	return info;
}

template<class T>
Twk::CPtr<IImageReader> CMappedRasterImage<T>::GetImageReader()
{
	MAPPED_CHECK( !writers.HasWriter() );
	return readers.GetReader();
}

template<class T>
Twk::CPtr<IImageWriter> CMappedRasterImage<T>::GetImageWriter()
{
	// A writer would get rows of read-only views.
	MAPPED_CHECK( mode == Twk::CMapping::MM_ReadWrite );
	MAPPED_CHECK( !readers.IsPrepared() );
	MAPPED_CHECK( readers.TrackingReaderCount() == 0 );
	MAPPED_CHECK( !writers.HasWriter() );
	return writers.CreateWriter();
}

template<class T>
void CMappedRasterImage<T>::PrepareForConcurrentReading()
{
	if( readers.IsPrepared() ) {
		return;
	}
	MAPPED_CHECK( !writers.HasWriter() );
	MAPPED_CHECK( registration.IsRegistered() );
	registration.UnregisterThen( [this] { readers.Prepare( &ImageHeap() ); } );
}

template<class T>
int64_t CMappedRasterImage<T>::ReleaseMemory( bool )
{
	if( heapFirstImage ) {
		bandBlocks.Drain();
	}
	if( readers.IsPrepared() || readers.IsPreparing() ) {
		return 0;
	}
	Twk::CDynamicBitSet locked( static_cast<size_t>( height ) );
	readers.UniteLocksInto( locked );
	writers.UniteLocksInto( locked );
	int64_t released = 0;
	for( int band = BandCount(); band-- > 0; ) {
		if( views[static_cast<size_t>( band )] == nullptr ) {
			continue;
		}
		const int first = band * rowsPerBand;
		bool holdsLockedRow = false;
		for( int y = first; y < first + RowsInBand( band ) && !holdsLockedRow; y++ ) {
			holdsLockedRow = locked.Has( static_cast<size_t>( y ) );
		}
		if( !holdsLockedRow ) {
			released += UnmapBand( band );
		}
	}
	return released;
}

template<class T>
int64_t CMappedRasterImage<T>::GetMemorySize() const
{
	int64_t size = 0;
	for( int band = 0; band < BandCount(); band++ ) {
		if( views[static_cast<size_t>( band )] != nullptr ) {
			size += int64_t{ RowsInBand( band ) } * stride;
		}
	}
	return size;
}

template<class T>
bool CMappedRasterImage<T>::IsBandMapped( int band ) const
{
	MAPPED_CHECK( band >= 0 && band < BandCount() );
	return views[static_cast<size_t>( band )] != nullptr;
}

template<class T>
bool CMappedRasterImage<T>::IsBandOnHeap( int band ) const
{
	MAPPED_CHECK( band >= 0 && band < BandCount() );
	return ( bandFlags[static_cast<size_t>( band )] & BF_OnHeap ) != 0;
}

template<class T>
T* CMappedRasterImage<T>::WriteLine( int y )
{
	T* row = Row( y );
	bandFlags[static_cast<size_t>( y / rowsPerBand )] |= BF_Dirty;
	return row;
}

template<class T>
T* CMappedRasterImage<T>::OverwriteLine( int y )
{
	T* row = Row( y, true );
	bandFlags[static_cast<size_t>( y / rowsPerBand )] |= BF_Dirty;
	return row;
}

template<class T>
T* CMappedRasterImage<T>::Row( int y, bool overwritten )
{
	MAPPED_CHECK( y >= 0 && y < height );
	const int band = y / rowsPerBand;
	if( views[static_cast<size_t>( band )] == nullptr ) {
		heapFirst ? LoadHeapBand( band ) : MapBand( band );
	}
	uint8_t* view = views[static_cast<size_t>( band )];
	// A collection started by the mapping keeps only bands of locked rows.
	MAPPED_CHECK( view != nullptr );
	uint8_t* row = view + static_cast<ptrdiff_t>( y % rowsPerBand ) * stride;
	if( heapFirstImage && rowsToClear.Has( static_cast<size_t>( y ) ) ) {
		const size_t pixels = overwritten ? static_cast<size_t>( width ) * sizeof( T ) : 0;
		std::memset( row + pixels, 0, static_cast<size_t>( stride ) - pixels );
		rowsToClear.Reset( static_cast<size_t>( y ) );
	}
	return reinterpret_cast<T*>( row );
}

template<class T>
void CMappedRasterImage<T>::MapBand( int band )
{
	MAPPED_CHECK( band >= 0 && band < BandCount() && views[static_cast<size_t>( band )] == nullptr );
	const int64_t position = BandPosition( band );
	const size_t size = static_cast<size_t>( RowsInBand( band ) ) * static_cast<size_t>( stride );
	uint8_t* view;
	{
		Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		view = mode == Twk::CMapping::MM_ReadWrite ? static_cast<uint8_t*>( mapping->GetWriteView( position, size ) )
												   : static_cast<uint8_t*>( const_cast<void*>( mapping->GetReadView( position, size ) ) );
	}
	// Resident before rows are handed out: one read a page, so that no reader
	// stalls on page faults later and nothing is dirtied.
	const volatile uint8_t* touch = view;
	for( size_t offset = 0; offset < size; offset += MemoryPageSizeAtLoad ) {
		static_cast<void>( touch[offset] );
	}
	static_cast<void>( touch[size - 1] );
	views[static_cast<size_t>( band )] = view;
	GarbageCollector::AddUsedMemory( BandCharge( band ) );
	GarbageCollector::CollectIfOverLimit();
}

template<class T>
void CMappedRasterImage<T>::LoadHeapBand( int band )
{
	MAPPED_CHECK( band >= 0 && band < BandCount() && views[static_cast<size_t>( band )] == nullptr );
	const size_t size = static_cast<size_t>( RowsInBand( band ) ) * static_cast<size_t>( stride );
	uint8_t& flags = bandFlags[static_cast<size_t>( band )];
	uint8_t* block = size <= BandBytes ? bandBlocks.Take() : static_cast<uint8_t*>( std::malloc( size ) );
	if( block == nullptr ) {
		Twk::GenerateMemoryException();
	}
	if( ( flags & BF_InFile ) != 0 ) {
		try {
			TransferAll( ::pread, mapping->FileDescriptor(), block, size, BandPosition( band ), mapping->FileName() );
		} catch( ... ) {
			FreeHeapBlock( block );
			throw;
		}
	} else {
		// Zeroed row by row when first handed out, in the cache of its user.
		for( int y = band * rowsPerBand; y < band * rowsPerBand + RowsInBand( band ); y++ ) {
			rowsToClear.Set( static_cast<size_t>( y ) );
		}
	}
	views[static_cast<size_t>( band )] = block;
	flags = static_cast<uint8_t>( ( flags & BF_InFile ) | BF_OnHeap );
	GarbageCollector::AddUsedMemory( BandCharge( band ) );
	GarbageCollector::CollectIfOverLimit();
}

template<class T>
void CMappedRasterImage<T>::FreeHeapBlock( uint8_t* block ) const
{
	if( int64_t{ rowsPerBand } * stride <= BandBytes ) {
		bandBlocks.Give( block );
	} else {
		std::free( block );
	}
}

template<class T>
void CMappedRasterImage<T>::MakeFile()
{
	if( mapping == nullptr ) {
		OpenTemporaryFile();
	}
}

template<class T>
void CMappedRasterImage<T>::WriteHeapBand( int band )
{
	uint8_t& flags = bandFlags[static_cast<size_t>( band )];
	if( ( flags & BF_Dirty ) == 0 ) {
		return;
	}
	MakeFile();
	const size_t size = static_cast<size_t>( RowsInBand( band ) ) * static_cast<size_t>( stride );
	TransferAll( []( int fd, uint8_t* bytes, size_t count, off_t at ) { return ::pwrite( fd, bytes, count, at ); }, mapping->FileDescriptor(),
		views[static_cast<size_t>( band )], size, BandPosition( band ), mapping->FileName() );
	flags = static_cast<uint8_t>( ( flags & ~BF_Dirty ) | BF_InFile );
}

template<class T>
void CMappedRasterImage<T>::WriteHeapBands()
{
	MakeFile();
	for( int band = 0; band < BandCount(); band++ ) {
		if( IsBandOnHeap( band ) ) {
			WriteHeapBand( band );
		}
	}
}

template<class T>
int64_t CMappedRasterImage<T>::UnmapBand( int band, bool keepPixels )
{
	MAPPED_CHECK( band >= 0 && band < BandCount() && views[static_cast<size_t>( band )] != nullptr );
	if( IsBandOnHeap( band ) ) {
		// A band that cannot be written stays in memory and the error is raised.
		if( keepPixels ) {
			WriteHeapBand( band );
		}
		const int64_t charge = BandCharge( band );
		FreeHeapBlock( views[static_cast<size_t>( band )] );
		views[static_cast<size_t>( band )] = nullptr;
		const int first = band * rowsPerBand;
		for( int y = first; y < first + RowsInBand( band ); y++ ) {
			rowsToClear.Reset( static_cast<size_t>( y ) );
		}
		bandFlags[static_cast<size_t>( band )] &= BF_InFile;
		GarbageCollector::ReleaseUsedMemory( charge );
		return charge;
	}
	uint8_t* view = views[static_cast<size_t>( band )];
	// Unmapped pages of the shared mapping stay in the system's file cache,
	// so only a caller's file is written through to the disk.
	const bool flush = mode == Twk::CMapping::MM_ReadWrite && !deleteOnClose;
	// The band is unmapped and leaves the account even when its flush fails;
	// the pages stay in the file cache and the error is raised after.
	std::exception_ptr flushError;
	if( flush ) {
		try {
			mapping->FlushView( view );
		} catch( ... ) {
			flushError = std::current_exception();
		}
	}
	mapping->CloseView( view );
	views[static_cast<size_t>( band )] = nullptr;
	const int64_t charge = BandCharge( band );
	GarbageCollector::ReleaseUsedMemory( charge );
	if( flushError != nullptr ) {
		std::rethrow_exception( flushError );
	}
	return charge;
}

template<class T>
int CMappedRasterImage<T>::RowsInBand( int band ) const
{
	return std::min( rowsPerBand, height - band * rowsPerBand );
}

template<class T>
int64_t CMappedRasterImage<T>::BandPosition( int band ) const
{
	return int64_t{ stride } * rowsPerBand * band + fileOffset;
}

template<class T>
int64_t CMappedRasterImage<T>::BandCharge( int band ) const
{
	const int64_t bytes = int64_t{ RowsInBand( band ) } * stride;
	// A view maps the part of the allocation granule before its position too.
	return IsBandOnHeap( band ) ? bytes : bytes + BandPosition( band ) % static_cast<int64_t>( AllocationGranularityAtLoad );
}

template class CMappedRasterImage<CGrayColor>;
template class CMappedRasterImage<CRGBColor>;

} // namespace Image
