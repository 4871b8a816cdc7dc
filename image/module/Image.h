// The image contract: Image::IImage, the line readers and writers that an image
// hands out, and the fetchers that fill computed images. Every image kind
// implements it and every algorithm reads and writes pixels through it.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Object.h"

namespace Twk {
class CFileMapping;
}

namespace Image {

class IImageInfo;

// Stored as a 32-bit value in image archives.
enum TImageColorType : int32_t {
	ICT_BlackWhite = 0, // run-length lines of CRleStroke
	ICT_Gray = 1,       // rows of CGrayColor
	ICT_Color = 2       // rows of CRGBColor
};

// Readers. GetLine (y) returns line y and, for a tracking reader, locks it in
// the reader's own lock set until ReleaseLine (y); the shared reader of a
// prepared image locks nothing. Readers hold no reference to their image.
class IImageReader : public virtual Twk::IObject {
public:
	virtual void ReleaseLine( int y ) = 0;
};

class IRLEImageReader : public IImageReader {
public:
	virtual const CRleStroke* GetLine( int y ) = 0;
};

class IGrayImageReader : public IImageReader {
public:
	virtual const CGrayColor* GetLine( int y ) = 0;
};

class IRGBImageReader : public IImageReader {
public:
	virtual const CRGBColor* GetLine( int y ) = 0;
};

// Writers. An image has readers or one writer, never both; writers hold no
// reference to their image.
class IImageWriter : public virtual Twk::IObject {
public:
	virtual void ReleaseLine( int y ) = 0;
	// Sets the image flag (cached images); other writers refuse it.
	virtual void SetImageFlag() = 0;
};

class IGrayImageWriter : public IImageWriter {
public:
	// Locks line y and returns its width writable pixels.
	virtual CGrayColor* GetLineBuffer( int y ) = 0;
};

class IRGBImageWriter : public IImageWriter {
public:
	virtual CRGBColor* GetLineBuffer( int y ) = 0;
};

// Black-white lines are written whole: GetLineBuffer (y) locks y and opens a
// stroke buffer, the caller writes the strokes and the terminator, CommitLine
// (y, one past the terminator) stores them, ReleaseLine (y) unlocks.
class IRLEImageWriter : public IImageWriter {
public:
	// A buffer of MaxRleLineWords (width) words.
	virtual CRleStroke* GetLineBuffer( int y ) = 0;
	// A buffer of maxStrokes words, at most the default capacity.
	virtual CRleStroke* GetLineBuffer( int y, int maxStrokes ) = 0;
	virtual void CommitLine( int y, CRleStroke* end ) = 0;
	// Locks a stored line for changes in place that do not make it longer.
	virtual CRleStroke* LockLine( int y ) = 0;
};

// Fetchers write, through the given writer, a band of lines that holds line y,
// line y included; cached images call them for lines that are not resident.
class IRLEImageFetcher : public virtual Twk::IObject {
public:
	virtual void Fetch( int y, IRLEImageWriter* writer ) = 0;
};

class IGrayImageFetcher : public virtual Twk::IObject {
public:
	virtual void Fetch( int y, IGrayImageWriter* writer ) = 0;
};

class IRGBImageFetcher : public virtual Twk::IObject {
public:
	virtual void Fetch( int y, IRGBImageWriter* writer ) = 0;
};

class IImage : public virtual Twk::IObject {
public:
	// Width, height, resolutions, metadata and properties.
	virtual Twk::CPtr<IImageInfo> GetImageInfo() const = 0;
	virtual TImageColorType GetColorType() const = 0;
	// A new tracking reader or, once prepared, the one shared reader; cast it
	// to the reader interface of the colour type.
	virtual Twk::CPtr<IImageReader> GetImageReader() = 0;
	// The one writer, while no reader lives; read-only kinds refuse.
	virtual Twk::CPtr<IImageWriter> GetImageWriter() = 0;
	virtual bool GetImageFlag() const = 0;
	// Makes every line resident and unchangeable and creates the shared
	// reader that any number of threads may use at once; done once.
	virtual void PrepareForConcurrentReading() = 0;
	// The mapping that holds the pixels of a mapped raster image, not counted;
	// null for every other kind.
	virtual Twk::CFileMapping* GetFileMapping() const { return nullptr; }
};

// The reader, writer and fetcher interfaces and colour type of a line element.
template<class T>
struct CLineTraits;

template<>
struct CLineTraits<CRleStroke> {
	using TReader = IRLEImageReader;
	using TWriter = IRLEImageWriter;
	using TFetcher = IRLEImageFetcher;
	static constexpr TImageColorType ColorType = ICT_BlackWhite;
};

template<>
struct CLineTraits<CGrayColor> {
	using TReader = IGrayImageReader;
	using TWriter = IGrayImageWriter;
	using TFetcher = IGrayImageFetcher;
	static constexpr TImageColorType ColorType = ICT_Gray;
};

template<>
struct CLineTraits<CRGBColor> {
	using TReader = IRGBImageReader;
	using TWriter = IRGBImageWriter;
	using TFetcher = IRGBImageFetcher;
	static constexpr TImageColorType ColorType = ICT_Color;
};

// The image's reader or writer cast to the interface of the line element T
// (GetTypedImageReader<CRleStroke> gives an IRLEImageReader); a failed cast,
// a reader of another colour type, is the internal error.
template<class T>
Twk::CPtr<typename CLineTraits<T>::TReader> GetTypedImageReader( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	return Twk::CheckedCast<typename CLineTraits<T>::TReader>( image->GetImageReader() );
}

template<class T>
Twk::CPtr<typename CLineTraits<T>::TWriter> GetTypedImageWriter( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	return Twk::CheckedCast<typename CLineTraits<T>::TWriter>( image->GetImageWriter() );
}

inline Twk::CPtr<IGrayImageWriter> GetGrayImageWriter( IImage* image )
{
	return GetTypedImageWriter<CGrayColor>( image );
}

inline Twk::CPtr<IRGBImageReader> GetRGBImageReader( IImage* image )
{
	return GetTypedImageReader<CRGBColor>( image );
}

inline Twk::CPtr<IRGBImageWriter> GetRGBImageWriter( IImage* image )
{
	return GetTypedImageWriter<CRGBColor>( image );
}

} // namespace Image
