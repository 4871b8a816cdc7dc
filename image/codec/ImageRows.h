// Whole images to and from byte streams, line by line in the image's own
// layout: black-white lines as their strokes with the terminator (4 bytes a
// stroke), gray lines as W bytes, RGB lines as 3W bytes (blue, green, red),
// lines 0 to H - 1 with nothing between them. The image records store and
// load inline images with them; a cached RGB image can read its lines from a
// stream on demand.
#pragma once

#include "image/codec/ImageStreams.h"
#include "image/module/Image.h"

namespace Image {

class IImageInfo;

// Begin, one Write a line, End. The image's colour type picks the writer; a
// null stream, an image of another colour type or an empty image is an
// internal error.
void WriteImageToStream( IImage* image, CWriteImageStream* stream );
void WriteRLEImageToStream( IImage* image, CWriteImageStream* stream );
void WriteGrayImageToStream( IImage* image, CWriteImageStream* stream );
void WriteRGBImageToStream( IImage* image, CWriteImageStream* stream );

// Fills every line of an image made with its size from where the stream
// stands. Short data, and black-white lines that are not valid for the width
// or do not fit the writer's default buffer, raise ERR_IMAGE_INVALID_IMAGE_FILE
// with the stream's name; the lines read before stay in the image.
void ReadImageFromStream( IImage* image, CReadImageStream* stream );
void ReadRLEImageFromStream( IImage* image, CReadImageStream* stream );
void ReadGrayImageFromStream( IImage* image, CReadImageStream* stream );
void ReadRGBImageFromStream( IImage* image, CReadImageStream* stream );

// Feeds a cached image band by band from a stream of its lines: a band ahead
// of the stream is reached by skipping, one behind it by a reset; after the
// last band the stream is reset for another pass.
template<class TFetcher, class TWriter, class T>
class CSimpleImageFetcher : public TFetcher {
public:
	// stream not null, width and height at least 1.
	CSimpleImageFetcher( CReadImageStream* stream, int width, int height, int linesPerBand = 1 );

	void Fetch( int y, TWriter* writer ) override;

private:
	const Twk::CPtr<CReadImageStream> stream;
	// The band the stream stands at; after a failed fetch the position is not
	// known and the next fetch starts from a reset.
	int band = 0;
	bool positionKnown = true;
	const int width;
	const int height;
	const int linesPerBand;

	void MoveTo( int wantedBand );
};

using CSimpleRGBImageFetcher = CSimpleImageFetcher<IRGBImageFetcher, IRGBImageWriter, CRGBColor>;
extern template class CSimpleImageFetcher<IRGBImageFetcher, IRGBImageWriter, CRGBColor>;

// A cached RGB image of the info whose lines come from an RGB stream when
// they are read; the info's width and height must be at least 1.
Twk::CPtr<IImage> CreateCachedRGBImageFromStream( IImageInfo* info, CReadImageStream* stream );

} // namespace Image
