// The named transformer helpers: each performs one elementary transformation
// of a sibling module by name in one call (its parameters object made by name
// and set, a descriptor made and applied). A chain, where a helper takes one,
// is handed to the transformer unchanged, which appends its step's converter;
// helpers without one never record a converter. Errors of the factory and of
// the transformer pass through.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IRegion;
class IPaintRegions;
class ICompoundCoordinatesConverter;

// The region's pixels inverted (null: the whole image).
Twk::CPtr<IImage> InvertImage( IImage* image, IRegion* region, ICompoundCoordinatesConverter* chain );
// A gray image of the ink density (255 - Y for colour, 255 for black).
Twk::CPtr<IImage> ConvertColorityToGray( IImage* image, ICompoundCoordinatesConverter* chain );
// The part inside the rectangle, of the rectangle's size.
Twk::CPtr<IImage> CutRect( IImage* image, const Twk::CRect& rect, ICompoundCoordinatesConverter* chain );
// The region's bounding rectangle, the pixels outside the region in the fill colour.
Twk::CPtr<IImage> Cut( IImage* image, IRegion* region, const CBlankImageColor& fill, ICompoundCoordinatesConverter* chain );
// Mode 0 left to right, 1 top to bottom.
Twk::CPtr<IImage> MirrorImage( IImage* image, int mode, ICompoundCoordinatesConverter* chain );
Twk::CPtr<IImage> GaussSmoothing( IImage* image, double sigma, ICompoundCoordinatesConverter* chain );
// The same smoothing in integers ("Image.GaussSmoothingIntegerCalculationsTransformer").
Twk::CPtr<IImage> GaussSmoothingIntegerCalculations( IImage* image, double sigma );
// Each listed region filled with its colour.
Twk::CPtr<IImage> PaintImage( IImage* image, IPaintRegions* regions, ICompoundCoordinatesConverter* chain );
// Black grown c times by a box a wide and b high.
Twk::CPtr<IImage> MorphologicalFiltering( IImage* image, int a, int b, int c );
Twk::CPtr<IImage> MorphologicalFilteringWithParams( IImage* image, Twk::IObject* params );
// A gray image of the edge strength.
Twk::CPtr<IImage> CalculateGradientMagnitude( IImage* image );
// Pixel (x, y) of the result is pixel (y, x) of the source.
Twk::CPtr<IImage> Transposition( IImage* image );

// An RGB image of the image's colours: gray g as 255 - g on each channel,
// black and white as such, an RGB image itself.
Twk::CPtr<IImage> ColorityConversionToRGB( IImage* image );
// A gray image of the brightness (Y for colour, 255 - g for gray, 255 for white).
Twk::CPtr<IImage> ConvertColorityToGrayMode1( IImage* image );
// Black where the darkness (the gray byte, 255 - Y for colour) is above the level.
Twk::CPtr<IImage> ConvertToBlackWhite( IImage* image, uint8_t level );
// The black 8-connected areas of at most value pixels that lie inside the
// region (null: the whole image) removed; value -1 takes the page's own
// garbage size.
Twk::CPtr<IImage> RemoveGarbage( IImage* image, IRegion* region, int value, ICompoundCoordinatesConverter* chain );
// Every black run lengthened by the amount at both ends.
Twk::CPtr<IImage> ExpandRLEStrokes( IImage* image, int amount );
// Gray morphology of a gray or RGB image with an a x a square: b the
// operation (cv::MorphTypes' numbering, but 4 an opening followed by a
// closing, which keeps step edges and removes details smaller than the square).
Twk::CPtr<IImage> GrayMorphology( IImage* image, int a, int b );
// Black runs of at most value pixels along the rows removed.
Twk::CPtr<IImage> RleStrokesFiltration( IImage* image, int value );
// The separators' second pass: the strokes filter with settings 1 and 3 (black
// runs of at most 3 pixels along the columns removed).
Twk::CPtr<IImage> RleStrokesFiltrationPassTwo( IImage* image );

} // namespace Image
