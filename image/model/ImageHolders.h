// The line-locking protocol shared by the stored image kinds: the lock set of a
// reader or writer, the readers holder (tracking readers, preparation and the
// one lock-free shared reader), the raster and black-white writer holders, and
// the proxy reader of images whose lines never change.
//
// The owner image TImage gives the holders (publicly or as a friend):
//   int Height() const                    the number of lines;
//   const T* ReadLine( int y )            readers: the image's line access;
//   T* WriteLine( int y )                 raster writer: line y's pixels;
//   int Width() const                     black-white writer: the width;
//   CRleStroke* OpenLine( int y, int n )  black-white writer: room for n words;
//   void StoreLine( int y, CRleStroke* line, int n )  black-white commit of n words;
//   CRleStroke* LockStoredLine( int y )   black-white writer: the stored line.
// The holders check the line index against Height before anything is marked.
#pragma once

#include "image/model/WholeLineWriter.h"
#include "image/module/Image.h"
#include "image/module/SourceCheck.h"

#include "framework/Errors.h"
#include "framework/Memory.h"
#include "framework/Object.h"

#include <cstdint>


namespace Twk {
class CDynamicBitSet;
}

namespace Image {

// One bit a line (bit y of word y / 32), grown to the highest line marked; the
// first word lives inside the set, so sets over lines 0 to 31 never allocate.
class CLineLockSet {
public:
	CLineLockSet() = default;
	~CLineLockSet() { Twk::Free( extraWords ); }
	CLineLockSet( const CLineLockSet& ) = delete;
	CLineLockSet& operator=( const CLineLockSet& ) = delete;

	// Lines are at least 0 (the holders range-check them first).
	bool Has( int y ) const
	{
		const int index = y >> 5;
		if( index == 0 ) {
			return ( firstWord >> ( y & 31 ) & 1 ) != 0;
		}
		return index <= extraCount && ( extraWords[index - 1] >> ( y & 31 ) & 1 ) != 0;
	}
	// Marks y; answers whether it was not marked before (there is no count).
	bool Set( int y )
	{
		uint32_t* word = WordOf( y );
		const uint32_t bit = uint32_t{ 1 } << ( y & 31 );
		const bool added = ( *word & bit ) == 0;
		*word |= bit;
		return added;
	}
	// Marks y, then answers access(); when the access raises, y is left as it
	// was. Marking first lets a collection that the access starts keep y.
	template<class TAccess>
	auto SetDuring( int y, TAccess&& access ) -> decltype( access() )
	{
		const bool added = Set( y );
		try {
			return access();
		} catch( ... ) {
			if( added ) {
				Reset( y );
			}
			throw;
		}
	}
	void Reset( int y )
	{
		const int index = y >> 5;
		const uint32_t bit = ~( uint32_t{ 1 } << ( y & 31 ) );
		if( index == 0 ) {
			firstWord &= bit;
		} else if( index <= extraCount ) {
			extraWords[index - 1] &= bit;
		}
	}
	bool IsEmpty() const;
	int WordCount() const { return 1 + extraCount; }
	uint32_t Word( int index ) const { return index == 0 ? firstWord : extraWords[index - 1]; }
	// Sets in bits every marked line below bits.Size().
	void UniteInto( Twk::CDynamicBitSet& bits ) const;

private:
	uint32_t firstWord = 0;
	uint32_t* extraWords = nullptr;
	int extraCount = 0;

	uint32_t* WordOf( int y )
	{
		const int index = y >> 5;
		if( index == 0 ) {
			return &firstWord;
		}
		if( index > extraCount ) {
			Grow( index );
		}
		return &extraWords[index - 1];
	}
	void Grow( int index );
};

// The readers of a stored image: the live tracking readers in creation order
// and, once the image is prepared for concurrent reading, the one shared
// reader. Lives inside its image; errors name the source "ImageReadersHolder".
template<class TImage, class T>
class CImageReadersHolder {
public:
	explicit CImageReadersHolder( TImage* owner ) : owner( owner ) {}
	~CImageReadersHolder();
	CImageReadersHolder( const CImageReadersHolder& ) = delete;
	CImageReadersHolder& operator=( const CImageReadersHolder& ) = delete;

	// The shared reader once prepared, else a new tracking reader. The image
	// refuses first while a writer lives.
	Twk::CPtr<IImageReader> GetReader();
	// The holder's part of PrepareForConcurrentReading: visits every line
	// through the image's line access and makes the shared reader, with heap
	// (null: the default manager) current; nothing when already prepared.
	void Prepare( Twk::IMemoryManager* heap );

	bool IsPrepared() const { return sharedReader != nullptr; }
	bool IsPreparing() const { return preparing; }
	int TrackingReaderCount() const { return readerCount; }
	// Whether a tracking reader holds line y locked.
	bool IsLineLocked( int y ) const;
	// Sets in bits the lines that some tracking reader holds locked.
	void UniteLocksInto( Twk::CDynamicBitSet& bits ) const;

private:
	class CImageReader;
	class CFetchedImageReader;

	TImage* owner;
	Twk::CPtr<CFetchedImageReader> sharedReader;
	bool preparing = false;
	CImageReader* firstReader = nullptr;
	CImageReader* lastReader = nullptr;
	int readerCount = 0;

	void Enter( CImageReader* reader );
	void Remove( CImageReader* reader ) noexcept;
};

// A reader that locks the lines it returns in its own lock set.
template<class TImage, class T>
class CImageReadersHolder<TImage, T>::CImageReader : public CLineTraits<T>::TReader {
public:
	explicit CImageReader( CImageReadersHolder* holder ) : holder( holder ) {}
	~CImageReader() override
	{
		if( holder != nullptr ) {
			holder->Remove( this );
		}
	}

	const T* GetLine( int y ) override
	{
		IMAGE_SOURCE_CHECK( "ImageReadersHolder", holder != nullptr );
		IMAGE_SOURCE_CHECK( "ImageReadersHolder", y >= 0 && y < holder->owner->Height() );
		return locks.SetDuring( y, [this, y] { return holder->owner->ReadLine( y ); } );
	}
	void ReleaseLine( int y ) override
	{
		IMAGE_SOURCE_CHECK( "ImageReadersHolder", holder != nullptr );
		IMAGE_SOURCE_CHECK( "ImageReadersHolder", y >= 0 && locks.Has( y ) );
		locks.Reset( y );
	}

private:
	friend class CImageReadersHolder;
	CImageReadersHolder* holder;
	CLineLockSet locks;
	CImageReader* previous = nullptr;
	CImageReader* next = nullptr;
	bool entered = false;
};

// The one reader of a prepared image: every line's address taken at
// preparation, no lock, no state, any number of threads at once.
template<class TImage, class T>
class CImageReadersHolder<TImage, T>::CFetchedImageReader : public CLineTraits<T>::TReader {
public:
	explicit CFetchedImageReader( int height ) :
		height( height ),
		lines( static_cast<const T**>( Twk::Allocate( sizeof( const T* ) * static_cast<size_t>( height ) ) ) )
	{
	}
	~CFetchedImageReader() override { Twk::Free( lines ); }

	const T* GetLine( int y ) override
	{
		IMAGE_SOURCE_CHECK( "ImageReadersHolder", y >= 0 && y < height );
		return lines[y];
	}
	void ReleaseLine( int ) override {}

private:
	friend class CImageReadersHolder;
	int height;
	const T** lines;
};

template<class TImage, class T>
CImageReadersHolder<TImage, T>::~CImageReadersHolder()
{
	if( readerCount > 0 ) {
		Twk::ReportFault( "ImageReadersHolder", __LINE__, "tracking readers outlive their image" );
		// Detached readers refuse every later call instead of touching the image.
		for( CImageReader* reader = firstReader; reader != nullptr; reader = reader->next ) {
			reader->holder = nullptr;
		}
	}
	if( sharedReader != nullptr && sharedReader->RefCount() > 1 ) {
		Twk::ReportFault( "ImageReadersHolder", __LINE__, "the shared reader outlives its image" );
	}
}

template<class TImage, class T>
Twk::CPtr<IImageReader> CImageReadersHolder<TImage, T>::GetReader()
{
	if( sharedReader != nullptr ) {
		return Twk::CPtr<IImageReader>( sharedReader.Ptr() );
	}
	CImageReader* reader = new CImageReader( this );
	Twk::CPtr<IImageReader> result( reader );
	Enter( reader );
	return result;
}

template<class TImage, class T>
void CImageReadersHolder<TImage, T>::Prepare( Twk::IMemoryManager* heap )
{
	if( sharedReader != nullptr ) {
		return;
	}
	const int height = owner->Height();
	IMAGE_SOURCE_CHECK( "ImageReadersHolder", height >= 0 );
	Twk::CPtr<CFetchedImageReader> reader;
	{
		Twk::CMemoryManagerSwitcher onHeap( heap );
		reader = new CFetchedImageReader( height );
	}
	struct CPreparing {
		bool& flag;
		explicit CPreparing( bool& flag ) : flag( flag ) { flag = true; }
		~CPreparing() { flag = false; }
	} preparingScope( preparing );
	for( int y = 0; y < height; y++ ) {
		reader->lines[y] = owner->ReadLine( y );
	}
	sharedReader = reader;
}

template<class TImage, class T>
bool CImageReadersHolder<TImage, T>::IsLineLocked( int y ) const
{
	for( const CImageReader* reader = firstReader; reader != nullptr; reader = reader->next ) {
		if( reader->locks.Has( y ) ) {
			return true;
		}
	}
	return false;
}

template<class TImage, class T>
void CImageReadersHolder<TImage, T>::UniteLocksInto( Twk::CDynamicBitSet& bits ) const
{
	for( const CImageReader* reader = firstReader; reader != nullptr; reader = reader->next ) {
		reader->locks.UniteInto( bits );
	}
}

template<class TImage, class T>
void CImageReadersHolder<TImage, T>::Enter( CImageReader* reader )
{
	IMAGE_SOURCE_CHECK( "ImageReadersHolder", !reader->entered );
	reader->entered = true;
	reader->previous = lastReader;
	if( lastReader != nullptr ) {
		lastReader->next = reader;
	} else {
		firstReader = reader;
	}
	lastReader = reader;
	readerCount++;
}

template<class TImage, class T>
void CImageReadersHolder<TImage, T>::Remove( CImageReader* reader ) noexcept
{
	if( !reader->entered ) {
		Twk::ReportFault( "ImageReadersHolder", __LINE__, "a reader is missing from its image's list" );
		return;
	}
	( reader->previous != nullptr ? reader->previous->next : firstReader ) = reader->next;
	( reader->next != nullptr ? reader->next->previous : lastReader ) = reader->previous;
	reader->entered = false;
	readerCount--;
}

class CWriterRegistration;

// Base of the writers that a holder registers; a writer unregisters itself at
// its destruction, and a holder that goes first detaches it.
class CRegisteredWriter {
public:
	CRegisteredWriter( const CRegisteredWriter& ) = delete;
	CRegisteredWriter& operator=( const CRegisteredWriter& ) = delete;
	bool IsAttached() const { return registration != nullptr; }

protected:
	CRegisteredWriter() = default;
	~CRegisteredWriter();

private:
	friend class CWriterRegistration;
	CWriterRegistration* registration = nullptr;
};

// The registration of an image's one writer, shared by the writer holders.
class CWriterRegistration {
public:
	explicit CWriterRegistration( const char* source ) : source( source ) {}
	// A writer still registered is a broken precondition: reported and detached.
	~CWriterRegistration();
	CWriterRegistration( const CWriterRegistration& ) = delete;
	CWriterRegistration& operator=( const CWriterRegistration& ) = delete;

	bool HasWriter() const { return writer != nullptr; }

protected:
	const char* source;

	// Internal error when the image has a writer already.
	void CheckNoWriter() const;
	// The registered writer, or null.
	CRegisteredWriter* RegisteredWriter() const { return writer; }
	// Holds and registers a writer just made.
	template<class TWriter>
	Twk::CPtr<IImageWriter> Adopt( TWriter* newWriter )
	{
		Twk::CPtr<IImageWriter> result( newWriter );
		writer = newWriter;
		newWriter->registration = this;
		return result;
	}

private:
	friend class CRegisteredWriter;
	CRegisteredWriter* writer = nullptr;

	void Unregister( CRegisteredWriter* oldWriter ) noexcept;
};

// The one writer of a stored gray or RGB image; its lines are written in place.
// Errors name the source "RasterImageWriterHolder".
template<class TImage, class T>
class CRasterImageWriterHolder : public CWriterRegistration {
public:
	explicit CRasterImageWriterHolder( TImage* owner ) : CWriterRegistration( "RasterImageWriterHolder" ), owner( owner ) {}

	// A new writer, registered as the image's one writer (internal error when
	// one is registered). The image refuses first while readers live or after
	// preparation.
	Twk::CPtr<IImageWriter> CreateWriter()
	{
		CheckNoWriter();
		return Adopt( new CImageWriter( this ) );
	}
	// Sets in bits the lines that the writer holds locked.
	void UniteLocksInto( Twk::CDynamicBitSet& bits ) const
	{
		if( CRegisteredWriter* writer = RegisteredWriter() ) {
			static_cast<const CImageWriter*>( writer )->locks.UniteInto( bits );
		}
	}

private:
	class CImageWriter : public CLineTraits<T>::TWriter, public IWholeLineWriter<T>, public CRegisteredWriter {
	public:
		explicit CImageWriter( CRasterImageWriterHolder* holder ) : holder( holder ) {}

		T* GetLineBuffer( int y ) override
		{
			IMAGE_SOURCE_CHECK( "RasterImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RasterImageWriterHolder", y >= 0 && y < holder->owner->Height() );
			return locks.SetDuring( y, [this, y] { return holder->owner->WriteLine( y ); } );
		}
		T* GetLineBufferToOverwrite( int y ) override
		{
			IMAGE_SOURCE_CHECK( "RasterImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RasterImageWriterHolder", y >= 0 && y < holder->owner->Height() );
			return locks.SetDuring( y, [this, y] {
				// Images without lines to clear write them as any other.
				if constexpr( requires { holder->owner->OverwriteLine( y ); } ) {
					return holder->owner->OverwriteLine( y );
				} else {
					return holder->owner->WriteLine( y );
				}
			} );
		}
		void ReleaseLine( int y ) override
		{
			IMAGE_SOURCE_CHECK( "RasterImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RasterImageWriterHolder", y >= 0 && locks.Has( y ) );
			locks.Reset( y );
		}
		void SetImageFlag() override
		{
			Twk::GenerateInternalError( "RasterImageWriterHolder", __LINE__, "memory images have no image flag" );
		}

	private:
		friend class CRasterImageWriterHolder;
		CRasterImageWriterHolder* holder;
		CLineLockSet locks;
	};

	TImage* owner;
};

// The one writer of a stored black-white image: strokes written into a buffer
// that the image hands out, checked and stored at commit, or changed in place
// after LockLine. Errors name the source "RleImageWriterHolder".
template<class TImage>
class CRleImageWriterHolder : public CWriterRegistration {
public:
	explicit CRleImageWriterHolder( TImage* owner ) : CWriterRegistration( "RleImageWriterHolder" ), owner( owner ) {}

	// A new writer, registered as the image's one writer (internal error when
	// one is registered). The image refuses first while readers live or after
	// preparation.
	Twk::CPtr<IImageWriter> CreateWriter()
	{
		CheckNoWriter();
		const int capacity = MaxRleLineWords( owner->Width() );
		IMAGE_SOURCE_CHECK( "RleImageWriterHolder", capacity >= 2 );
		return Adopt( new CImageWriter( this, capacity ) );
	}

private:
	class CImageWriter : public IRLEImageWriter, public CRegisteredWriter {
	public:
		CImageWriter( CRleImageWriterHolder* holder, int capacity ) : holder( holder ), defaultCapacity( capacity ) {}

		CRleStroke* GetLineBuffer( int y ) override { return GetLineBuffer( y, defaultCapacity ); }
		CRleStroke* GetLineBuffer( int y, int maxStrokes ) override
		{
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", maxStrokes >= 1 && maxStrokes <= defaultCapacity );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", openBuffer == nullptr );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", y >= 0 && y < holder->owner->Height() );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", !locks.Has( y ) );
			CRleStroke* buffer = holder->owner->OpenLine( y, maxStrokes );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", buffer != nullptr );
			locks.Set( y );
			openBuffer = buffer;
			openCapacity = maxStrokes;
			openLine = y;
			return buffer;
		}
		void CommitLine( int y, CRleStroke* end ) override
		{
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", openBuffer != nullptr );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", y == openLine && locks.Has( y ) );
			// The end is checked against the buffer before the word before it is read.
			const auto endAddress = reinterpret_cast<uintptr_t>( end );
			const auto bufferAddress = reinterpret_cast<uintptr_t>( openBuffer );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", endAddress > bufferAddress
				&& endAddress <= bufferAddress + sizeof( CRleStroke ) * static_cast<size_t>( openCapacity )
				&& ( endAddress - bufferAddress ) % sizeof( CRleStroke ) == 0 );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", IsTerminator( end[-1] ) );
			holder->owner->StoreLine( y, openBuffer, static_cast<int>( end - openBuffer ) );
			openBuffer = nullptr;
		}
		CRleStroke* LockLine( int y ) override
		{
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", y >= 0 && y < holder->owner->Height() );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", !locks.Has( y ) );
			CRleStroke* line = holder->owner->LockStoredLine( y );
			locks.Set( y );
			return line;
		}
		void ReleaseLine( int y ) override
		{
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", IsAttached() );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", openBuffer == nullptr );
			IMAGE_SOURCE_CHECK( "RleImageWriterHolder", y >= 0 && locks.Has( y ) );
			locks.Reset( y );
		}
		void SetImageFlag() override
		{
			Twk::GenerateInternalError( "RleImageWriterHolder", __LINE__, "memory images have no image flag" );
		}

	private:
		CRleImageWriterHolder* holder;
		const int defaultCapacity;
		CLineLockSet locks;
		CRleStroke* openBuffer = nullptr;
		int openCapacity = 0;
		int openLine = -1;
	};

	TImage* owner;
};

// The reader of an image whose lines never change (blank and buffered
// images): it asks the image for each line and locks nothing.
template<class TImage, class T>
class CProxyImageReader : public CLineTraits<T>::TReader {
public:
	explicit CProxyImageReader( TImage* image ) : image( image )
	{
		IMAGE_SOURCE_CHECK( "ProxyImageReader", image != nullptr );
	}
	const T* GetLine( int y ) override { return image->ReadLine( y ); }
	void ReleaseLine( int ) override {}

private:
	TImage* image;
};

} // namespace Image

