// File-mapped raster images: gray or RGB pixels in a file (a temporary file of
// the image's own, a caller's file such as a document's bitmap component, or a
// mapping received from another process), mapped in bands of about 1 MiB when
// first touched and unmapped when a collection asks for memory. The image
// factory makes its gray and RGB memory images this way, with their bands on
// the image heap until a collection sends them to the temporary file.
#pragma once

#include "image/model/ImageHolders.h"
#include "image/module/ImageMemory.h"

#include "framework/Containers.h"
#include "framework/FileMapping.h"

#include <cstdint>
#include <memory>

namespace Image {

// Selects the constructors whose bands live on the image heap.
struct CHeapFirstBands {
};
inline constexpr CHeapFirstBands HeapFirstBands{};

// Row y lies at file offset + y x stride; band b covers rows b x rows per band
// up to the next band or the height. Only mapped bands are accounted (each as
// its bytes plus the part of the allocation granule before it); the file keeps
// the pixels in between. A memory consumer of the thread that made it until
// it is prepared for concurrent reading, after which every band stays mapped.
//
// Heap-first images keep each band in a block of the image heap (zeroed when
// new) and pay no file fault per page. A collection writes a band that was
// written to since it came into memory to a temporary file, made at the first
// such write at the full size of the pixels, with one write a band, and frees
// the block; the band is read back with one read when next touched. Asked for
// its file mapping, the image writes every band in memory to the file and maps
// the bands it loads from then on, as an image over a temporary file does.
template<class T>
class CMappedRasterImage : public IImage, public GarbageCollector::IMemoryConsumer {
public:
	// An empty file name gives a temporary file in the process's temporary
	// root (created exclusively, mode 0600), removed at destruction; a
	// caller's file is left in place. A read-only image refuses writers.
	CMappedRasterImage( const Twk::CUnicodeString& fileName, int64_t fileOffset, Twk::CMapping::TMappingMode mode, int width,
		int height, int resolution, int rowAlignment );
	// Read-write, with a copy of the info (its properties copied too).
	CMappedRasterImage( const Twk::CUnicodeString& fileName, int64_t fileOffset, const IImageInfo* info, int rowAlignment );
	// The shared form: read-only pixels, rows aligned to 4, of a mapping that
	// another process handed over as a file descriptor with its size in
	// bytes. The image keeps a duplicate of the descriptor and makes no file.
	CMappedRasterImage( int fileDescriptor, int64_t mappingSize, const IImageInfo* info );
	// The pixels of an open file from the offset on, read-only or read-write,
	// with a copy of the info: the image keeps a duplicate of the descriptor,
	// so it maps the file it was given even when the name moves on. The file
	// must hold every row (the file error EINVAL otherwise).
	CMappedRasterImage( int fileDescriptor, int64_t fileOffset, Twk::CMapping::TMappingMode mode, const IImageInfo* info, int rowAlignment );
	// Heap-first, read-write images over a temporary file made when needed:
	// of the size (the resolution on both axes) or with a copy of the info.
	CMappedRasterImage( CHeapFirstBands, int width, int height, int resolution, int rowAlignment );
	CMappedRasterImage( CHeapFirstBands, const IImageInfo* info, int rowAlignment );
	// Unmaps every band (flushing a caller's file) and removes its own file.
	~CMappedRasterImage() override;

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }
	// Leaves the consumer list and maps every band for good.
	void PrepareForConcurrentReading() override;
	// A heap-first image makes its file and writes its bands in memory to it.
	Twk::CFileMapping* GetFileMapping() const override;

	// Unmaps every mapped band that holds no row locked by a reader or the
	// writer; the argument is not used (bands carry no usage marks).
	int64_t ReleaseMemory( bool releaseAll ) override;
	// Rows of the mapped bands times the stride.
	int64_t GetMemorySize() const override;

	int Height() const { return height; }
	int Stride() const { return stride; }
	int RowsPerBand() const { return rowsPerBand; }
	int BandCount() const { return static_cast<int>( views.size() ); }
	// Whether the band is in memory (mapped, or in a heap block).
	bool IsBandMapped( int band ) const;
	bool IsBandOnHeap( int band ) const;
	int64_t FileOffset() const { return fileOffset; }
	// Whether the heap-first image has made its file yet.
	bool HasFile() const { return mapping != nullptr; }

	// The holders' line access: brings the row's band into memory when it is
	// not there.
	const T* ReadLine( int y ) { return Row( y ); }
	T* WriteLine( int y );
	// A line its writer fills whole: a new line of a heap-first band is not
	// zeroed first (only the bytes past the pixels are).
	T* OverwriteLine( int y );

private:
	Twk::CPtr<IImageInfo> info;
	int width = 0;
	int height = 0;
	int stride = 0;
	Twk::CMapping::TMappingMode mode;
	int64_t fileOffset;
	bool deleteOnClose = false;
	std::unique_ptr<Twk::CFileMapping> mapping;
	int rowsPerBand = 0;
	Twk::CArray<uint8_t*> views;
	// Per band: BF_ flags of the heap-first bands.
	Twk::CArray<uint8_t> bandFlags;
	// Made heap-first: its bands may be heap blocks.
	bool heapFirstImage = false;
	// Bands are loaded into heap blocks (until the file mapping is handed out).
	bool heapFirst = false;
	// Rows of heap blocks not yet zeroed.
	Twk::CDynamicBitSet rowsToClear;
	CImageReadersHolder<CMappedRasterImage, T> readers;
	CRasterImageWriterHolder<CMappedRasterImage, T> writers;
	GarbageCollector::CConsumerRegistration registration;

	static Twk::CPtr<IImageInfo> SizedInfo( int width, int height, int resolution );
	// Width, height and stride from the info.
	void SetGeometry( int rowAlignment );
	// The file's mapping, the bands and the registration.
	void Initialize( const Twk::CUnicodeString& fileName, int rowAlignment );
	void OpenTemporaryFile();
	void SetUpBands();
	T* Row( int y, bool overwritten = false );
	void MapBand( int band );
	void LoadHeapBand( int band );
	void FreeHeapBlock( uint8_t* block ) const;
	// Takes the band out of memory; a heap band written to since it was
	// loaded goes to the file first unless its pixels are no longer needed.
	int64_t UnmapBand( int band, bool keepPixels = true );
	void MakeFile();
	void WriteHeapBand( int band );
	void WriteHeapBands();
	int RowsInBand( int band ) const;
	int64_t BandPosition( int band ) const;
	int64_t BandCharge( int band ) const;
};

extern template class CMappedRasterImage<CGrayColor>;
extern template class CMappedRasterImage<CRGBColor>;

} // namespace Image
