// Cached images: lines computed on demand by a fetcher, band by band, when a
// reader first asks for them, and given back to the garbage collector when
// nobody reads or locks them; released lines are fetched again when next read.
// Transformations, conversions and filters hand out their results this way,
// made by the image factory.
#pragma once

#include "image/model/CachedLineAllocators.h"
#include "image/model/ImageHolders.h"
#include "image/module/ImageMemory.h"

#include "framework/Containers.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Image {

// T = CRleStroke, CGrayColor or CRGBColor. The image is its fetcher's writer:
// only a running fetch may write lines. Usage marks cover the rows read or
// written in the current and the previous period of 257 line accesses; a
// collection keeps those, the rows locked by tracking readers and the rows of
// a running fetch, and frees the rest. A memory consumer of the thread that
// made it until PrepareForConcurrentReading, which fetches every line, leaves
// the consumer list for good, drops the fetcher and makes one lock-free reader
// for all threads.
template<class T>
class CCachedImage : public IImage, public GarbageCollector::IMemoryConsumer, public CLineTraits<T>::TWriter {
public:
	using TFetcher = typename CLineTraits<T>::TFetcher;

	// Accesses in one period of the usage marks.
	static constexpr int AccessesPerPeriod = 257;

	~CCachedImage() override;

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	TImageColorType GetColorType() const override { return CLineTraits<T>::ColorType; }
	// The shared reader once prepared, else a new tracking reader.
	Twk::CPtr<IImageReader> GetImageReader() override;
	// Internal error: the image is written only by its fetcher.
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return imageFlag; }
	// Several threads may call it at once: one prepares, the others wait for
	// it. Internal error on a thread other than the making one.
	void PrepareForConcurrentReading() override;

	// Frees the rows that no tracking reader locks, no running fetch writes
	// and (unless releaseAll) neither this nor the previous period used, then
	// ages the marks; 0 once prepared or while preparing.
	int64_t ReleaseMemory( bool releaseAll ) override;

	void ReleaseLine( int y ) override;
	void SetImageFlag() override { imageFlag = true; }

	int Width() const { return width; }
	int Height() const { return height; }
	bool IsLinePresent( int y ) const;
	bool IsPrepared() const { return prepared.load( std::memory_order_acquire ); }
	// Whether the fetcher is still held (it is dropped at preparation).
	bool HasFetcher() const { return fetcher != nullptr; }

	// The line access of every reader: marks the row used and fetches it
	// when absent.
	const T* ReadLine( int y );

protected:
	CCachedImage( const IImageInfo* info, TFetcher* fetcher );
	CCachedImage( int width, int height, int resolution, TFetcher* fetcher );

	// The last step of the kinds' constructors.
	void Register() { registration.Register(); }
	// Gives back the storage of the rows of the set that are present, as far
	// as the allocator can; returns the bytes that left the account.
	virtual int64_t FreeLines( Twk::CDynamicBitSet& rows ) = 0;
	// Called when a fetch ends; failed: the fetcher raised. Drops a line left
	// half written and answers whether there was one.
	virtual bool EndFetch( bool failed ) = 0;
	// Internal error unless a fetch runs on this thread and 0 <= y < height.
	void CheckWriting( int y ) const;
	// Marks a row that the running fetch writes: it survives collections
	// until the fetch ends.
	void MarkWritten( int y )
	{
		usedMarks.Set( static_cast<size_t>( y ) );
		fetchMarks.Set( static_cast<size_t>( y ) );
	}

	Twk::CArray<T*> lines;

private:
	int width = 0;
	int height = 0;
	Twk::CDynamicBitSet usedMarks;
	Twk::CDynamicBitSet previousUsedMarks;
	Twk::CDynamicBitSet fetchMarks;
	int accessCount = 0;
	CImageReadersHolder<CCachedImage, T> readers;
	Twk::CPtr<IImageInfo> info;
	bool imageFlag = false;
	Twk::CPtr<TFetcher> fetcher;
	GarbageCollector::CConsumerRegistration registration;
	// The fetcher is entered by one thread at a time; a fetch that reads its
	// own image is refused instead of waiting for itself.
	std::mutex fetchLock;
	std::atomic<std::thread::id> fetchingThread;
	std::mutex prepareLock;
	std::atomic<bool> prepared{ false };

	void Initialize();
	T* Fetch( int y );
	void AgeMarks();
};

extern template class CCachedImage<CRleStroke>;
extern template class CCachedImage<CGrayColor>;
extern template class CCachedImage<CRGBColor>;

// Black-white lines packed on the pages of the stroke allocator. A fetcher
// that writes a row that is already present gets the scratch line, whose
// strokes are dropped at the commit unless the row was released meanwhile.
class CCachedRLEImage : public CCachedImage<CRleStroke> {
public:
	CCachedRLEImage( const IImageInfo* info, IRLEImageFetcher* fetcher );
	CCachedRLEImage( int width, int height, int resolution, IRLEImageFetcher* fetcher );

	// The pages' data capacities.
	int64_t GetMemorySize() const override;

	CRleStroke* GetLineBuffer( int y ) override;
	CRleStroke* GetLineBuffer( int y, int maxStrokes ) override;
	void CommitLine( int y, CRleStroke* end ) override;
	// Internal error: lines are not changed in place.
	CRleStroke* LockLine( int y ) override;

	int LineCapacity() const { return allocator.LineCapacity(); }

protected:
	int64_t FreeLines( Twk::CDynamicBitSet& rows ) override;
	bool EndFetch( bool failed ) override;

private:
	CCachedRLELinesAllocator allocator;
	Twk::CArray<CRleStroke> scratchLine;
	int openRow = -1;
	int openCapacity = 0;

	bool EndsInScratchLine( const CRleStroke* end ) const;
	void StoreFromScratchLine( int y, CRleStroke* end );
};

// Gray or RGB rows in blocks of one stride (the row's bytes up to a multiple
// of 16) of the block allocator. A present row handed to the fetcher is
// overwritten in place.
template<class T>
class CCachedRasterImage : public CCachedImage<T> {
public:
	CCachedRasterImage( const IImageInfo* info, typename CLineTraits<T>::TFetcher* fetcher );
	CCachedRasterImage( int width, int height, int resolution, typename CLineTraits<T>::TFetcher* fetcher );

	// Chunks x 8 x stride.
	int64_t GetMemorySize() const override;

	T* GetLineBuffer( int y ) override;
	void ReleaseLine( int y ) override;

	int Stride() const { return allocator.BlockSize(); }

protected:
	int64_t FreeLines( Twk::CDynamicBitSet& rows ) override;
	bool EndFetch( bool failed ) override;

private:
	CCachedRasterLinesAllocator allocator;
	// Rows the running fetch took fresh storage for and has not released yet.
	Twk::CDynamicBitSet unreleasedRows;
};

extern template class CCachedRasterImage<CGrayColor>;
extern template class CCachedRasterImage<CRGBColor>;

} // namespace Image
