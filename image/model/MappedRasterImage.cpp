#include "image/model/MappedRasterImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/MemoryRasterImage.h"
#include "image/model/SourceCheck.h"
#include "image/module/StaticTables.h"

#include "framework/Containers.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>

#define MAPPED_CHECK( condition ) IMAGE_SOURCE_CHECK( "MappedRasterImage", condition )

namespace Image {

namespace {

// Bands of about this many bytes.
constexpr int BandBytes = 1 << 20;
// Rows of the shared form are aligned as the storing process aligned them.
constexpr int SharedRowAlignment = 4;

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
CMappedRasterImage<T>::~CMappedRasterImage()
{
	for( int band = 0; band < BandCount(); band++ ) {
		if( views[static_cast<size_t>( band )] == nullptr ) {
			continue;
		}
		try {
			UnmapBand( band );
		} catch( const std::exception& e ) {
			Twk::ReportFault( "MappedRasterImage", __LINE__, e.what() );
		}
	}
	const Twk::CUnicodeString fileName = mapping != nullptr ? mapping->FileName() : Twk::CUnicodeString();
	mapping.reset();
	if( deleteOnClose ) {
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
	SetUpBands();
	registration.Register();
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
T* CMappedRasterImage<T>::Row( int y )
{
	MAPPED_CHECK( y >= 0 && y < height );
	const int band = y / rowsPerBand;
	if( views[static_cast<size_t>( band )] == nullptr ) {
		MapBand( band );
	}
	uint8_t* view = views[static_cast<size_t>( band )];
	// A collection started by the mapping keeps only bands of locked rows.
	MAPPED_CHECK( view != nullptr );
	return reinterpret_cast<T*>( view + static_cast<ptrdiff_t>( y % rowsPerBand ) * stride );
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
int64_t CMappedRasterImage<T>::UnmapBand( int band )
{
	MAPPED_CHECK( band >= 0 && band < BandCount() && views[static_cast<size_t>( band )] != nullptr );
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
	return int64_t{ RowsInBand( band ) } * stride + BandPosition( band ) % static_cast<int64_t>( AllocationGranularityAtLoad );
}

template class CMappedRasterImage<CGrayColor>;
template class CMappedRasterImage<CRGBColor>;

} // namespace Image
