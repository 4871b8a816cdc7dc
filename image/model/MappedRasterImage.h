// File-mapped raster images: gray or RGB pixels in a file (a temporary file of
// the image's own, a caller's file such as a document's bitmap component, or a
// mapping received from another process), mapped in bands of about 1 MiB when
// first touched and unmapped when a collection asks for memory. The image
// factory makes its gray and RGB memory images this way.
#pragma once

#include "image/model/ImageHolders.h"
#include "image/module/ImageMemory.h"

#include "framework/FileMapping.h"

#include <cstdint>
#include <memory>

namespace Image {

// Row y lies at file offset + y x stride; band b covers rows b x rows per band
// up to the next band or the height. Only mapped bands are accounted (each as
// its bytes plus the part of the allocation granule before it); the file keeps
// the pixels in between. A memory consumer of the thread that made it until
// it is prepared for concurrent reading, after which every band stays mapped.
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
	// Unmaps every band (flushing a caller's file) and removes its own file.
	~CMappedRasterImage() override;

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }
	// Leaves the consumer list and maps every band for good.
	void PrepareForConcurrentReading() override;
	Twk::CFileMapping* GetFileMapping() const override { return mapping.get(); }

	// Unmaps every mapped band that holds no row locked by a reader or the
	// writer; the argument is not used (bands carry no usage marks).
	int64_t ReleaseMemory( bool releaseAll ) override;
	// Rows of the mapped bands times the stride.
	int64_t GetMemorySize() const override;

	int Height() const { return height; }
	int Stride() const { return stride; }
	int RowsPerBand() const { return rowsPerBand; }
	int BandCount() const { return static_cast<int>( views.size() ); }
	bool IsBandMapped( int band ) const;
	int64_t FileOffset() const { return fileOffset; }

	// The holders' line access: maps the row's band when it has no view.
	const T* ReadLine( int y ) { return Row( y ); }
	T* WriteLine( int y ) { return Row( y ); }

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
	CImageReadersHolder<CMappedRasterImage, T> readers;
	CRasterImageWriterHolder<CMappedRasterImage, T> writers;
	GarbageCollector::CConsumerRegistration registration;

	// Width, height and stride from the info.
	void SetGeometry( int rowAlignment );
	// The file's mapping, the bands and the registration.
	void Initialize( const Twk::CUnicodeString& fileName, int rowAlignment );
	void OpenTemporaryFile();
	void SetUpBands();
	T* Row( int y );
	void MapBand( int band );
	int64_t UnmapBand( int band );
	int RowsInBand( int band ) const;
	int64_t BandPosition( int band ) const;
	int64_t BandCharge( int band ) const;
};

extern template class CMappedRasterImage<CGrayColor>;
extern template class CMappedRasterImage<CRGBColor>;

} // namespace Image
