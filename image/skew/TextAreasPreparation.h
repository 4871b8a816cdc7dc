// The text-area preparation of the skew search: with the host's detected
// objects, the page is reduced to the size the text and FFT finders work at
// and mixed with a heavily blurred copy under a soft mask of the objects'
// areas, so that pictures, noise and margins fade and the text stays.
#pragma once

#include "framework/Object.h"

namespace Image {

class IImage;
class IImageInfo;
class ICompoundCoordinatesConverter;
class IDetectedObjectsCollection;

// The page scaled by the smaller of 1 and the larger ratio of the text
// finder's reduced size (and, with the FFT, of its working size) to the
// page's; the chain gets the step. Unequal resolutions are an internal error.
Twk::CPtr<IImage> ReduceImageForSkewSearch( IImage* image, ICompoundCoordinatesConverter* chain, bool fft );
// The scale of that reduction.
double GetSkewSearchReduction( IImage* image, bool fft );

// The half-size k of the mask's growth for a length of the reduced page (-1:
// none): 5 without one, else the length within 5 to 100, made odd.
int GetTextAreasGrowth( int length );
// A gray mask of the info's size: 255 over the objects' regions (clipped to
// the image) grown by k, softened by a (2k + 1) average. Internal error for
// a null info or collection and for unequal resolutions.
Twk::CPtr<IImage> CreateTextAreasMask( IImageInfo* info, IDetectedObjectsCollection* objects, int length );
// The gray page g where the mask m is 255, its Gauss blur b (30.0) where it
// is 0: (g m + (255 - m) b + 127) / 255. Internal error for a null or non-gray
// mask and for sizes that differ.
Twk::CPtr<IImage> BlendWithBlurredImage( IImage* image, IImage* mask );
// One blended byte.
inline int BlendPixel( int g, int m, int b )
{
	return ( g * m + ( 255 - m ) * b + 127 ) / 255;
}

// The image averaged over a square window of the size ("Image.AveragingTransformer").
Twk::CPtr<IImage> Averaging( IImage* image, int size );

} // namespace Image
