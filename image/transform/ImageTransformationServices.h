// "Image.ImageTransformationServices": the one process-wide, stateless facade
// through which hosts and the library's subsystems reach the transformation
// and measurement operations that are not transformers of their own. Its
// operations keep their slot order; each checks its arguments and hands the
// work to the toolkit, the transformers or another subsystem.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <list>

namespace Drennix::Geometry {
struct CFPoint;
}

namespace Image {

class IBinarizationParams;
class IBinarizationResult;
class IColorityLayersSplittingParams;
class IColorTextMask;
class ICompoundCoordinatesConverter;
class IImageDocument;
class IGarbageRemovalParams;
class IRegion;

// A histogram of 256 levels.
using THistogram256 = uint32_t[256];

class IImageTransformationServices : public virtual Twk::IObject {
public:
	// The resolutions after the sibling scale-down-twice and stretch-twice transformers.
	virtual int GetScaleDownTwiceResolution( int resolution ) = 0;
	virtual int GetStretchTwiceResolution( int resolution ) = 0;
	// The speck size of a black-white image; 0xFFFFFFFF for gray and RGB images.
	virtual uint32_t CalculateGarbageSize( IImage* image ) = 0;
	// Binarizes a recognition line: the new result, or null when the line is
	// rejected; a non-empty folder takes the place of the dump-folder setting.
	virtual void BinarizeRecLine( Twk::CPtr<IBinarizationResult>& result, IImage* image, IBinarizationParams* params,
		const Twk::CUnicodeString& dumpFolder ) = 0;
	// The dark and light levels bounding the image's range inside the
	// regions, each intersected with the mask region (clipped to the image),
	// as colour records: the dark one at most 70, the light one at least 210;
	// black-white pages and an empty array give 0 and 255.
	virtual void CalculateDynamicRange( IImage* image, IRegion* region, const Twk::CArray<Twk::CPtr<IRegion>>& regions,
		CBlankImageColor& low, CBlankImageColor& high ) = 0;
	// The colour with its luminance stretched from the black level's to the
	// white level's, its chroma kept (scaled down where the gamut needs it).
	// Full-range levels and the packed words 0xFFFFFFFF and 0xFEFFFFFF give
	// the colour itself; otherwise levels less than one apart are the
	// internal error.
	virtual CBlankImageColor AdjustColorLevels( const CBlankImageColor& color, const CBlankImageColor& blackLevel,
		const CBlankImageColor& whiteLevel ) = 0;
	// 0 black-white, 1 gray, 2 colour, of the image and its black-white
	// image (second), or of a document's pages, inside the region (null: all).
	// Bit 0 of the flag aligns the colour channels first; thresholdA is the
	// largest text brightness and thresholdB the smallest background
	// brightness that allow black-white, -1 for the defaults 120 and 170.
	virtual int DetectImageColorType( IImage* image, IImage* second, int flag, IRegion* region, int thresholdA, int thresholdB ) = 0;
	virtual int DetectImageColorType( IImageDocument* document, int flag, IRegion* region, int thresholdA, int thresholdB ) = 0;
	// The colority the image really has inside the region (null: all): 0, 1 or 2.
	virtual int AdjustImageColority( IImage* image, IRegion* region ) = 0;
	// The texture-filtered image inside the region, lazily; a black-white image itself.
	virtual Twk::CPtr<IImage> FilterTexture( IImage* image, IRegion* region ) = 0;
	// Counts of every pixel: a gray image by brightness (255 - stored byte)
	// whatever the channel; an RGB image by red (0), green (1), blue (2) or
	// luminance (3). A black-white image or another channel is the internal error.
	virtual void CalculateHistogram( IImage* image, int channel, THistogram256& histogram ) = 0;
	virtual void CalculateRGBHistograms( IImage* image, THistogram256& red, THistogram256& green, THistogram256& blue ) = 0;
	// The masked areas filled from their surroundings (flag: the black mask pixels mark them).
	virtual Twk::CPtr<IImage> InpaintImage( IImage* image, IImage* mask, bool flag, int mode, int threadCount ) = 0;
	// Colour binarization with garbage removal; one rectangle appended a processed band.
	virtual Twk::CPtr<IImage> RemoveColorGarbage( IImage* image, Twk::CArray<Twk::CRect>& bands ) = 0;
	// The rectangle painted over from its surroundings: mode 0 the whole
	// rectangle (gray and RGB: inpainted by the mask), mode 1 the rectangle
	// shrunk by 3 pixels. Black-white pages take the majority colour.
	virtual Twk::CPtr<IImage> PaintOverRegions( IImage* image, IImage* mask, const Twk::CRect& rect, int mode ) = 0;
	virtual void SplitColorityLayers( IImage* image, IColorityLayersSplittingParams* params, Twk::CPtr<IImage>& grayLayer,
		Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage ) = 0;
	// color: hue 0 to 255, inner tolerance, outer tolerance (not below the inner).
	virtual Twk::CPtr<IImage> FindColors( IImage* image, const uint8_t color[3] ) = 0;
	// The black-white image doubled in size with smoothing, with the gray image's info.
	virtual Twk::CPtr<IImage> StretchTwiceAndSmooth( IImage* grayImage, IImage* blackWhiteImage ) = 0;
	// The contour smoother at scale times the size: option B is its median
	// radius, option A its low-pass order, the two doubles sigma and cut-off.
	virtual Twk::CPtr<IImage> SmoothBWContours( IImage* image, int optionA, unsigned int scale, double sigma, double cutoff,
		int optionB ) = 0;
	// One region an eight-connected black area, appended to an empty array.
	virtual void GetBWConnectedAreas( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions ) = 0;
	// The image fitted into the box keeping its proportions; black-white
	// images give gray ones. With a chain its scaling converter is appended.
	virtual Twk::CPtr<IImage> ReduceImageSize( IImage* image, const Twk::CSize& box, ICompoundCoordinatesConverter* chain ) = 0;
	// The older fast quality estimate (-1 to 255, high for crisp edges) of
	// the gray image or of the RGB image's gray conversion, over the
	// rectangle or the image less the margin; share in thousandths, step at
	// least 1. A black-white image is the internal error.
	virtual int DetectQuality( IImage* image, int share, int step, const Twk::CRect& rect ) = 0;
	virtual int DetectQuality( IImage* image, int share, int step, int marginPercentage ) = 0;
	virtual Twk::CPtr<IImage> RemoveGarbageByColor( IImage* image, IImage* blackWhiteImage, IGarbageRemovalParams* params ) = 0;
	// The row-major 3 x 3 matrix mapping the four source points to the four
	// targets (last entry 1). Internal error unless both arrays hold four
	// points, no three of them on a line.
	virtual void CalculatePerspectiveMatrix( const Twk::CArray<Drennix::Geometry::CFPoint>& source,
		const Twk::CArray<Drennix::Geometry::CFPoint>& target, double matrix[9] ) = 0;
	// A gray image of exactly the size (at most the image's) from a black-white image.
	virtual Twk::CPtr<IImage> StretchBWToGray( IImage* image, const Twk::CSize& size ) = 0;
	// Black pixels on both sides of every black-white transition along rows and columns.
	virtual Twk::CPtr<IImage> CreateBWEdgeImage( IImage* image ) = 0;
	// Every pixel's distance to the nearest black pixel: metric 0 Euclidean,
	// 1 city block; with labels also the label of that pixel (empty labels:
	// made from the four-connected black areas).
	virtual void CalculateDistanceTransform( IImage* image, int metric, Twk::CArray<Twk::CArray<double>>& distances ) = 0;
	virtual void CalculateDistanceTransformWithLabels( IImage* image, int metric, Twk::CArray<Twk::CArray<double>>& distances,
		Twk::CArray<Twk::CArray<int32_t>>& labels ) = 0;
	// One colour text mask a colour cluster of the mask's pixels, appended;
	// a white mask leaves the list as it was.
	virtual void SplitTextMaskByColor( IImage* image, IImage* mask, int value, std::list<Twk::CPtr<IColorTextMask>>& masks ) = 0;
	// Adds the number of eight-connected black areas of the image to count.
	virtual void CountBWConnectedAreas( IImage* image, int& count ) = 0;
	// Pixel (x, y) of the result is pixel (y, x) of the black-white image.
	virtual Twk::CPtr<IImage> TransposeBWImage( IImage* image ) = 0;
};

// The facade, made by name.
Twk::CPtr<IImageTransformationServices> GetImageTransformationServices();

// The colour record of a level v: RGB bytes v, gray byte 255 - v, black-white
// white when 255 - v is below 127, packed v x 0x010101.
CBlankImageColor LevelColor( int level );

// The image with the patch pasted at the point, clipped to the image: a
// memory copy of the image, or the image itself when nothing lies inside.
// Both gray or both RGB (internal error otherwise).
Twk::CPtr<IImage> PasteImagePatch( IImage* image, IImage* patch, const Twk::CPoint& at );

} // namespace Image
