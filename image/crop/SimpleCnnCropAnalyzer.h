// The simple CNN crop: the rectangle of one document in a page found by one
// small network over the page's projection profiles (column and row sums of
// its 512 x 512 gray copy and of that copy's gradient), an axis at a time.
// The crop engine calls it for scans without a CNN crop mode. Also the pair
// of a prepared image and the chain that leads to it, which the CNN crop
// keeps for its working images.
#pragma once

#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <utility>

namespace Orlix {
class CDnnBlob;
}

namespace Image {

class ICropHypothesis;

// A transformed image and the chain of every step from the source to it.
struct CImageAndConverter {
	Twk::CPtr<IImage> Image;
	Twk::CPtr<ICompoundCoordinatesConverter> Converter;

	CImageAndConverter() = default;
	CImageAndConverter( Twk::CPtr<IImage> image, Twk::CPtr<ICompoundCoordinatesConverter> converter ) :
		Image( std::move( image ) ), Converter( std::move( converter ) )
	{
	}
	CImageAndConverter( const CImageAndConverter& ) = default;
	CImageAndConverter( CImageAndConverter&& ) = default;
	CImageAndConverter& operator=( const CImageAndConverter& ) = default;
	CImageAndConverter& operator=( CImageAndConverter&& ) = default;
	// The converter goes first, then the image.
	~CImageAndConverter() { Converter = nullptr; }
};

// Column and row sums of a gray image's bytes.
struct CProjectionProfiles {
	Twk::CArray<float> ColumnSums;
	Twk::CArray<float> RowSums;
};

// The first and the last position of the document on one axis.
using CDocumentExtent = std::pair<int, int>;

extern const Twk::CUnicodeString SimpleCnnCropModelName;

// The positions and channels of the network's input.
constexpr int SimpleCnnCropPositions = 512;
constexpr int SimpleCnnCropChannels = 4;

// A new hypothesis whose corners are the document's rectangle in the page's
// coordinates (grown by one pixel a side, not clipped), its other fields as
// a new hypothesis has them.
Twk::CPtr<ICropHypothesis> AnalyzeCropWithSimpleCnn( IImage* image );
// The 512 x 512 gray copy at 300 dpi and the chain from the image to it.
CImageAndConverter PrepareImageForSimpleCnnCrop( IImage* image );
// Sums of the bytes inside the rectangle (right and bottom exclusive); the
// arrays are of the image's width and height.
CProjectionProfiles CalculateProjectionProfiles( IImage* grayImage, const Twk::CRect& rect );
// One axis: the network over the two profiles of 512 sums.
CDocumentExtent FindDocumentExtentWithSimpleCnn( const Twk::CArray<float>& gradient, const Twk::CArray<float>& inverted );
// log10( v + 10 ) of every value.
Twk::CArray<float> CalculateLogProfile( const Twk::CArray<float>& profile );
// The 2048 inputs: position i's four channels at 4 i .. 4 i + 3, each
// profile over its maximum + 1e-6 (an empty profile is an internal error).
Twk::CArray<float> BuildSimpleCnnCropInput( const Twk::CArray<float>& gradient, const Twk::CArray<float>& inverted,
	const Twk::CArray<float>& logGradient, const Twk::CArray<float>& logInverted );
// The first and last of the blob's width values above 0.5; (0, width) when
// they are one position or none.
CDocumentExtent DecodeDocumentExtent( const Orlix::CDnnBlob& blob );

} // namespace Image
