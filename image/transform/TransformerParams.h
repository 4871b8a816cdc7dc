// The parameters interfaces of the sibling modules' elementary transformers,
// to which the named transformer helpers cast the parameters objects they
// create by name. Each setting is a getter followed by its setter; the first
// setting of an interface is its first pair. Setters refuse values out of
// range with the internal error. What each transformer does with its
// settings is said in the sibling module's header.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Drennix::Geometry {
struct CFPoint;
}

namespace Image {

class IAlgorithm;
class IImage;
class IRegion;
class IPaintRegions;
class IReplacePaintRegions;

// "Image.InversionParams": the region to invert, null for the whole image.
class IInversionParams : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IRegion> GetRegion() const = 0;
	virtual void SetRegion( IRegion* region ) = 0;
};

// "Image.ColorityConversionParams". First setting: false gives darkness (the
// gray images' ink density), true brightness. Second: kept and stored, read by
// no transformer. Third: the level of the conversion to black-white.
class IColorityConversionParams : public virtual Twk::IObject {
public:
	virtual bool GetBrightness() const = 0;
	virtual void SetBrightness( bool brightness ) = 0;
	virtual int32_t GetReserved() const = 0;
	virtual void SetReserved( int32_t value ) = 0;
	virtual uint8_t GetLevel() const = 0;
	virtual void SetLevel( uint8_t level ) = 0;
};

// "Image.CutRectParams": the rectangle to keep, each side 1 to 32512.
class ICutRectParams : public virtual Twk::IObject {
public:
	virtual Twk::CRect GetRect() const = 0;
	virtual void SetRect( const Twk::CRect& rect ) = 0;
};

// "Image.CutParams": the region to keep and the colour of the rest.
class ICutParams : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IRegion> GetRegion() const = 0;
	virtual void SetRegion( IRegion* region ) = 0;
	virtual CBlankImageColor GetFillColor() const = 0;
	virtual void SetFillColor( const CBlankImageColor& color ) = 0;
};

// "Image.MirrorParams": 0 left to right (x becomes width - 1 - x), 1 top to
// bottom (y becomes height - 1 - y).
class IMirrorParams : public virtual Twk::IObject {
public:
	virtual int GetMode() const = 0;
	virtual void SetMode( int mode ) = 0;
};

// "Image.GaussSmoothingParams": sigma in pixels, in (0, 256].
class IGaussSmoothingParams : public virtual Twk::IObject {
public:
	virtual double GetSigma() const = 0;
	virtual void SetSigma( double sigma ) = 0;
};

// "Image.FastHoughTransformerParams": the zero columns on each side of the
// padded image that the fast Hough transform is given (0 or more, less than
// half its width; the transform checks).
class IFastHoughTransformerParams : public virtual Twk::IObject {
public:
	virtual int GetPadding() const = 0;
	virtual void SetPadding( int padding ) = 0;
};

// "Image.PaintingParams": the regions to paint with their colours.
class IPaintingParams : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IPaintRegions> GetPaintRegions() const = 0;
	virtual void SetPaintRegions( IPaintRegions* regions ) = 0;
};

// "Image.MorphologicalFilteringParams": a box a wide and b high, applied c
// times; each 1 to 32512.
class IMorphologicalFilteringParams : public virtual Twk::IObject {
public:
	virtual int GetBoxWidth() const = 0;
	virtual void SetBoxWidth( int width ) = 0;
	virtual int GetBoxHeight() const = 0;
	virtual void SetBoxHeight( int height ) = 0;
	virtual int GetCount() const = 0;
	virtual void SetCount( int count ) = 0;
};

// "Image.AveragingParams": passes of box means, one per window side (1 to
// 32512), each limited to its region (null: the whole image); the two lists
// have one entry per pass.
class IAveragingParams : public virtual Twk::IObject {
public:
	virtual std::vector<int> GetWindowSizes() const = 0;
	virtual void SetWindowSizes( const std::vector<int>& sizes ) = 0;
	virtual std::vector<Twk::CPtr<Twk::IObject>> GetRegions() const = 0;
	virtual void SetRegions( const std::vector<Twk::CPtr<Twk::IObject>>& regions ) = 0;
};

// "Image.GarbageRemovalParams". First setting: the region to clean, null for
// the whole image. Second: the garbage size, the most pixels of a black area
// that is removed; -1 for the page's own garbage size; at least -1. Third:
// kept and stored, read by no transformer.
class IGarbageRemovalParams : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IRegion> GetRegion() const = 0;
	virtual void SetRegion( IRegion* region ) = 0;
	virtual int32_t GetGarbageSize() const = 0;
	virtual void SetGarbageSize( int32_t size ) = 0;
	virtual int32_t GetReserved() const = 0;
	virtual void SetReserved( int32_t value ) = 0;
};

// The run lengthening and shortening settings. First: the amount in pixels,
// at least 0. Second: the direction, 0 along the rows, 1 along the columns.
class IRLEStrokesAmountParams : public virtual Twk::IObject {
public:
	virtual int GetAmount() const = 0;
	virtual void SetAmount( int amount ) = 0;
	virtual int GetDirection() const = 0;
	virtual void SetDirection( int direction ) = 0;
};

// "Image.RLEStrokesExpansionParams" and "Image.RLEStrokesContractionParams".
class IRLEStrokesExpansionParams : public IRLEStrokesAmountParams {};
class IRLEStrokesContractionParams : public IRLEStrokesAmountParams {};

// "Image.RLEStrokesFiltrationParams". First setting: the direction of the
// runs, 0 along the rows, 1 along the columns. Second: the length, at least 0;
// black runs of at most that many pixels are removed.
class IRLEStrokesFiltrationParams : public virtual Twk::IObject {
public:
	virtual int GetDirection() const = 0;
	virtual void SetDirection( int direction ) = 0;
	virtual int GetLength() const = 0;
	virtual void SetLength( int length ) = 0;
};

// "Image.GrayMorphologyParams". First setting: the operation (0 to 3, 5 and
// 6 in cv::MorphTypes' numbering; 4 an opening followed by a closing with
// the same element, not OpenCV's gradient; 8 the inverted top-hat). Second:
// the side of the element, 1 to 32512. Third: its shape, 0 a square, 1
// side x 1 (along the rows), 2 1 x side (along the columns).
class IGrayMorphologyParams : public virtual Twk::IObject {
public:
	virtual int GetOperation() const = 0;
	virtual void SetOperation( int operation ) = 0;
	virtual int GetSide() const = 0;
	virtual void SetSide( int side ) = 0;
	virtual int GetShape() const = 0;
	virtual void SetShape( int shape ) = 0;
};

// "Image.AutoContrastParams". First setting: the percentage of the values
// clipped at each end of the range, at least 0 and below 50.
class IAutoContrastParams : public virtual Twk::IObject {
public:
	virtual double GetClipPercent() const = 0;
	virtual void SetClipPercent( double percent ) = 0;
};

// "Image.ShadowsHighlightsParams". First setting: the amount, the exponent
// of the brightness gain, 0.5 by default, 0 to 1. Second: the radius of the
// illumination blur as a share of the image's shorter side, 0.1 by
// default, above 0 and at most 1.
class IShadowsHighlightsParams : public virtual Twk::IObject {
public:
	virtual double GetAmount() const = 0;
	virtual void SetAmount( double amount ) = 0;
	virtual double GetRadius() const = 0;
	virtual void SetRadius( double radius ) = 0;
};

// "Image.IsolatedPointsRemovalParams". First setting: the region to clean,
// null for the whole image. Second: whether lone white pixels turn black too
// (false by default).
class IIsolatedPointsRemovalParams : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IRegion> GetRegion() const = 0;
	virtual void SetRegion( IRegion* region ) = 0;
	virtual bool GetFillLoneWhitePixels() const = 0;
	virtual void SetFillLoneWhitePixels( bool fill ) = 0;
};

// "Image.BWPixelReplacementParams". First setting: the mode, 0 or 1. Second:
// the black-white reference image of the page. Third: the replace-paint list.
class IBWPixelReplacementParams : public virtual Twk::IObject {
public:
	virtual int GetMode() const = 0;
	virtual void SetMode( int mode ) = 0;
	virtual Twk::CPtr<IImage> GetReferenceImage() const = 0;
	virtual void SetReferenceImage( IImage* image ) = 0;
	virtual Twk::CPtr<IReplacePaintRegions> GetReplacePaintRegions() const = 0;
	virtual void SetReplacePaintRegions( IReplacePaintRegions* regions ) = 0;
};

// "Image.ProjectiveTransformationParams". First setting: the row-major 3 x 3
// matrix from source to result positions, pixel indices as coordinates
// (the identity by default). Second: the result size, 1 to 32512 a side
// (none by default: it must be set). Third: bilinear interpolation, else the
// nearest pixel (on by default). Fourth: result pixels from outside the
// source take the fill colour, else the nearest edge pixel (on by default).
// Fifth: the fill colour (white by default).
class IProjectiveTransformationParams : public virtual Twk::IObject {
public:
	virtual std::array<double, 9> GetMatrix() const = 0;
	virtual void SetMatrix( const std::array<double, 9>& matrix ) = 0;
	virtual Twk::CSize GetResultSize() const = 0;
	virtual void SetResultSize( const Twk::CSize& size ) = 0;
	virtual bool GetInterpolation() const = 0;
	virtual void SetInterpolation( bool interpolation ) = 0;
	virtual bool GetFillOutside() const = 0;
	virtual void SetFillOutside( bool fill ) = 0;
	virtual CBlankImageColor GetFillColor() const = 0;
	virtual void SetFillColor( const CBlankImageColor& color ) = 0;
};

// "Image.ProjectiveTransformationParamsFactory": the descriptor of
// "Image.ProjectiveTransformation" that maps a quadrangle of the source onto
// the whole result. First three settings, off by default: bilinear
// interpolation and fill outside as in the parameters; pixel centres, the
// quadrangle's corners going to the centres of the result's corner pixels,
// (0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1), rather than to the corners
// of its rectangle, (0, 0), (w, 0), (w, h), (0, h). Then the fill colour
// (white by default) and the result size (1 to 32512 a side; none by
// default: it must be set).
class IProjectiveTransformationParamsFactory : public virtual Twk::IObject {
public:
	virtual bool GetInterpolation() const = 0;
	virtual void SetInterpolation( bool interpolation ) = 0;
	virtual bool GetFillOutside() const = 0;
	virtual void SetFillOutside( bool fill ) = 0;
	virtual bool GetPixelCentres() const = 0;
	virtual void SetPixelCentres( bool centres ) = 0;
	virtual CBlankImageColor GetFillColor() const = 0;
	virtual void SetFillColor( const CBlankImageColor& color ) = 0;
	virtual Twk::CSize GetResultSize() const = 0;
	virtual void SetResultSize( const Twk::CSize& size ) = 0;
	// A new descriptor whose parameters map points[0] to points[3], pixel
	// indices of a source of imageSize, onto the result's top-left,
	// top-right, bottom-right and bottom-left corners. Internal errors: no
	// result size, an image size outside 1 to 32512 a side, points that no
	// perspective matrix maps so (CanCalculatePerspectiveMatrix).
	virtual void CreateAlgorithm( Twk::CPtr<IAlgorithm>& algorithm, const Twk::CSize& imageSize,
		const std::array<Drennix::Geometry::CFPoint, 4>& points ) const = 0;
};

} // namespace Image
