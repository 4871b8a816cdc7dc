/*
 * Keeps the pixels of gray and RGB images in one block of memory, with rows a fixed stride apart.
 * The block is either a caller's buffer or one allocated from the image heap. The base holds the
 * size and the info, the template finds rows in the block, and the two holders make the readers
 * and writers. Readers and a writer exclude each other: each request first checks the state of
 * both holders.
 */
#include "image/model/MemoryRasterImage.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageMemory.h"
#include "image/module/SourceCheck.h"

#include <limits>

#define RASTER_CHECK( condition ) IMAGE_SOURCE_CHECK( "MemoryRasterImage", condition )

namespace Image {

int AlignedRowStride( int width, int pixelSize, int alignment )
{
	RASTER_CHECK( width >= 1 && pixelSize >= 1 && alignment >= 1 );
	// Computed in 64 bits so that a wide row reaches the range check below instead of overflowing.
	// Five pixels of 3 bytes at alignment 4 take 15 bytes, giving a stride of ( 15 + 3 ) / 4 * 4 =
	// 16.
	const int64_t bytes = int64_t{ width } * pixelSize;
	const int64_t stride = ( bytes + alignment - 1 ) / alignment * alignment;
	RASTER_CHECK( stride <= std::numeric_limits<int32_t>::max() );
	return static_cast<int>( stride );
}

// CMemoryImageBase

CMemoryImageBase::CMemoryImageBase( int width, int height, int resolution ) :
	width( width ),
	height( height )
{
	RASTER_CHECK( width >= 1 && height >= 1 );
	info = new CImageInfo( width, height, resolution, resolution );
}

CMemoryImageBase::CMemoryImageBase( const IImageInfo* source ) :
	width( 0 ),
	height( 0 )
{
	// The size is read in the body, not in the initializer list, so that a null source is caught
	// before it is used.
	RASTER_CHECK( source != nullptr );
	width = source->GetWidth();
	height = source->GetHeight();
	RASTER_CHECK( width >= 1 && height >= 1 );
	info = new CImageInfo( source, true );
}

CMemoryImageBase::~CMemoryImageBase() = default;

Twk::CPtr<IImageInfo> CMemoryImageBase::GetImageInfo() const
{
	return info;
}

// CMemoryRasterImage

template<class T>
CMemoryRasterImage<T>::CMemoryRasterImage( const IImageInfo* info, int alignment ) :
	CMemoryImageBase( info ),
	alignment( alignment ),
	stride( AlignedRowStride( Width(), sizeof( T ), alignment ) ),
	readers( this ),
	writers( this )
{
	AttachBuffer( nullptr, true );
}

// Alignment 1 leaves no gap between rows or before the first, so a caller's buffer must hold width
// x sizeof( T ) x height bytes.
template<class T>
CMemoryRasterImage<T>::CMemoryRasterImage( void* buffer, const IImageInfo* info, bool owns ) :
	CMemoryImageBase( info ),
	alignment( 1 ),
	stride( AlignedRowStride( Width(), sizeof( T ), 1 ) ),
	readers( this ),
	writers( this )
{
	AttachBuffer( buffer, owns );
}

template<class T>
CMemoryRasterImage<T>::CMemoryRasterImage( void* buffer, int width, int height, int resolution, bool owns ) :
	CMemoryImageBase( width, height, resolution ),
	alignment( 1 ),
	stride( AlignedRowStride( width, sizeof( T ), 1 ) ),
	readers( this ),
	writers( this )
{
	AttachBuffer( buffer, owns );
}

template<class T>
CMemoryRasterImage<T>::~CMemoryRasterImage()
{
	if( ownsBuffer ) {
		// Frees the block's own start, not the first row, which may lie firstOffset bytes later.
		Twk::Free( buffer );
	}
}

template<class T>
void CMemoryRasterImage<T>::AttachBuffer( void* callerBuffer, bool owns )
{
	if( callerBuffer == nullptr ) {
		// Room for every row after the first aligned byte.
		const size_t size = static_cast<size_t>( Height() ) * static_cast<size_t>( stride ) + static_cast<size_t>( alignment );
		Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		callerBuffer = Twk::Allocate( size );
		// A block made here is owned even when the constructor was passed false.
		owns = true;
	}
	buffer = static_cast<uint8_t*>( callerBuffer );
	ownsBuffer = owns;
	const auto address = reinterpret_cast<uintptr_t>( buffer );
	// Bytes up to the first aligned address: at alignment 4, an address ending in 6 gives 2. The
	// outer remainder turns a full step of 4 into 0 when the address is already aligned.
	firstOffset = static_cast<int>( ( alignment - address % static_cast<uintptr_t>( alignment ) ) % static_cast<uintptr_t>( alignment ) );
}

template<class T>
T* CMemoryRasterImage<T>::Row( int y ) const
{
	RASTER_CHECK( y >= 0 && y < Height() );
	// Widened before the multiplication, since row 50000 at stride 60000 lies past the range of
	// int.
	return reinterpret_cast<T*>( buffer + firstOffset + static_cast<ptrdiff_t>( y ) * stride );
}

template<class T>
Twk::CPtr<IImageReader> CMemoryRasterImage<T>::GetImageReader()
{
	RASTER_CHECK( !writers.HasWriter() );
	return readers.GetReader();
}

template<class T>
Twk::CPtr<IImageWriter> CMemoryRasterImage<T>::GetImageWriter()
{
	// Prepared readers, a tracked reader or another writer each refuse the new writer, so rows
	// don't change under a reader.
	RASTER_CHECK( !readers.IsPrepared() );
	RASTER_CHECK( readers.TrackingReaderCount() == 0 );
	RASTER_CHECK( !writers.HasWriter() );
	return writers.CreateWriter();
}

template<class T>
void CMemoryRasterImage<T>::PrepareForConcurrentReading()
{
	RASTER_CHECK( !writers.HasWriter() );
	readers.Prepare( &ImageHeap() );
}

template class CMemoryRasterImage<CGrayColor>;
template class CMemoryRasterImage<CRGBColor>;

} // namespace Image
