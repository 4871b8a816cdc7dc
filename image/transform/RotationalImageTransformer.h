// Rotation of images of every kind by any angle in exact fractions of degrees,
// clockwise on the display: "Image.RotationalImageTransformer" with its
// parameters "Image.RotationParams". Quarter turns are exact and immediate;
// half turns and other angles give cached images computed band by band as
// they are read.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Object.h"
#include "framework/Rational.h"

#include <cstdint>

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;

// "Image.RotationParams". Record, version 0: the angle (rational), the fill
// colour's packed word (the whole colour record is rebuilt from it on
// loading), then the three flags as bytes 0 or 1.
class IImageRotationParams : public virtual Twk::IObject {
public:
	// Degrees clockwise; any value, reduced modulo 360 where used. Default 0.
	virtual Twk::rational GetAngle() const = 0;
	virtual void SetAngle( const Twk::rational& angle ) = 0;
	// The value of result pixels that no source pixel covers. Default white.
	virtual CBlankImageColor GetFillParams() const = 0;
	virtual void SetFillParams( const CBlankImageColor& fill ) = 0;
	// Gray and colour: a pixel whose neighbourhood holds a fill-valued source
	// pixel is the fill value.
	virtual bool GetPreserveFillAreas() const = 0;
	virtual void SetPreserveFillAreas( bool preserve ) = 0;
	// Gray and colour: a pixel whose neighbourhood reaches outside the source
	// is the fill value instead of a blend with it.
	virtual bool GetFillBorders() const = 0;
	virtual void SetFillBorders( bool fillBorders ) = 0;
	// Black-white images always go through gray, never the run rotator.
	virtual bool GetRotateBWThroughGray() const = 0;
	virtual void SetRotateBWThroughGray( bool throughGray ) = 0;
};

// An angle reduced to [0, 360) degrees, kept over the angle's own denominator
// (64 bits: the numerator may pass 32 bits).
struct CNormalizedAngle {
	int64_t Numerator = 0;
	int64_t Denominator = 1;

	bool Is( int degrees ) const { return Numerator == degrees * Denominator; }
};
CNormalizedAngle NormalizeAngle( const Twk::rational& angle );

// Whether the angle's magnitude, whole turns removed, is at most 20 degrees:
// -10 and 380 are small, 350 is not.
bool IsSmallAngle( const Twk::rational& angle );

// Applies "Image.RotationalImageTransformer" with "Image.RotationParams" set
// to the angle and the fill (the flags keep their defaults).
Twk::CPtr<IImage> Rotation( IImage* image, const Twk::rational& angle, const CBlankImageColor& fill, ICompoundCoordinatesConverter* chain );

} // namespace Image
