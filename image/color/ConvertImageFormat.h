// Row-format converters: fetchers that turn the lines of an RGB image into
// gray or black-white lines a band at a time, wrapped into cached images so
// that a converted image exists only as far as it is read.
#pragma once

#include "image/module/Image.h"

namespace Image {

class IImageInfo;

// The source, its size and the band height of the converters; the info of
// the converted image shares the source's metadata and property set.
class CConvertFormatImplBase {
public:
	// source: an RGB image, not null.
	explicit CConvertFormatImplBase( IImage* source );
	virtual ~CConvertFormatImplBase() = default;

	IImageInfo* GetImageInfo() const { return info.Ptr(); }
	int GetLinesPerFetch() const { return linesPerFetch; }
	// At least 1.
	void SetLinesPerFetch( int lines );

	// Bands of about 260000 bytes of gray or of the longest black-white lines.
	static int GrayLinesPerFetch( int width );
	static int RLELinesPerFetch( int width );

protected:
	const Twk::CPtr<IImage> source;
	const int width;
	const int height;

	// The reader of the source and the band [first, last) that holds line y
	// (internal errors for a line outside the image).
	Twk::CPtr<IRGBImageReader> StartFetch( int y, int& first, int& last ) const;

private:
	int linesPerFetch = 1;
	const Twk::CPtr<IImageInfo> info;
};

// gray = 255 - ((9798 R + 19235 G + 3735 B + 16384) >> 15).
class CConvertRGBToGrayImpl : public CConvertFormatImplBase, public IGrayImageFetcher {
public:
	explicit CConvertRGBToGrayImpl( IImage* source ) : CConvertFormatImplBase( source ) {}
	void Fetch( int y, IGrayImageWriter* writer ) override;
};

// gray = 255 - R, for sources whose pixels are gray already.
class CConvertTrivialRGBToGrayImpl : public CConvertFormatImplBase, public IGrayImageFetcher {
public:
	explicit CConvertTrivialRGBToGrayImpl( IImage* source ) : CConvertFormatImplBase( source ) {}
	void Fetch( int y, IGrayImageWriter* writer ) override;
};

// Black where R is 0, for sources whose pixels are black or white already.
class CConvertTrivialRGBToRLEImpl : public CConvertFormatImplBase, public IRLEImageFetcher {
public:
	explicit CConvertTrivialRGBToRLEImpl( IImage* source ) : CConvertFormatImplBase( source ) {}
	void Fetch( int y, IRLEImageWriter* writer ) override;
};

// Cached images over a converter of an RGB image (another colour type is an
// internal error), with bands of about 260000 bytes.
Twk::CPtr<IImage> CreateRGBToGrayImage( IImage* source );
Twk::CPtr<IImage> CreateTrivialRGBToGrayImage( IImage* source );
Twk::CPtr<IImage> CreateTrivialRGBToRLEImage( IImage* source );

} // namespace Image
