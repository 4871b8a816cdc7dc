// Converters of one colour of a document colour space (device CMYK,
// calibrated gray and RGB, CIE Lab, ICC-based spaces of one, three or four
// components) into an 8-bit RGB colour or gray level, registered for other
// modules. All but the calibrated-RGB converter go through a transform of
// the colour-management helper; the colour-space maths are shared with the
// colour-space decoding streams. Inputs are clamped to their ranges (NaN as
// 0) before any conversion to an integer.
#pragma once

#include "helpers/Vessmar.CMS/ColorManagementApi.h"
#include "image/module/RleStroke.h"

#include "framework/Object.h"

namespace Image {

// Gamma (red, green, blue), WhitePoint (X, Y, Z), Matrix row by row: values
// 0 to 2 make X, 3 to 5 Y, 6 to 8 Z.
struct CCalRGBCalibration {
	double Gamma[3] = { 1, 1, 1 };
	double WhitePoint[3] = { 0, 0, 0 };
	double Matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
};

namespace ColorConversion {

void CalRGBToXYZ( const CCalRGBCalibration& calibration, double a, double b, double c, double& x, double& y, double& z );
// whitePoint: X, Y, Z.
void LabToXYZ( const double whitePoint[3], double l, double a, double b, double& x, double& y, double& z );

} // namespace ColorConversion

// Each Initialize once (internal error when the helper is not available or
// the converter holds a profile or transform already); Convert after it
// (internal error before). Convert writes its result to out and returns it.
class IDeviceCMYKToRGBConverter : public virtual Twk::IObject {
public:
	virtual void Initialize() = 0;
	// Inks from 0 to 1.
	virtual CRGBColor& Convert( CRGBColor& out, double cyan, double magenta, double yellow, double black ) = 0;
};

class ICalGrayToGrayConverter : public virtual Twk::IObject {
public:
	virtual void Initialize( double whiteX, double whiteY, double whiteZ, double gamma ) = 0;
	// A from 0 to 1; the result is an inverted gray level (0 white).
	virtual CGrayColor& Convert( CGrayColor& out, double a ) = 0;
};

class ICalRGBToRGBConverter : public virtual Twk::IObject {
public:
	// Needs the helper too; a second call replaces the calibration.
	virtual void Initialize( double gammaRed, double gammaGreen, double gammaBlue, const double matrix[9], double whiteX, double whiteY,
		double whiteZ ) = 0;
	// A, B, C from 0 to 1.
	virtual CRGBColor& Convert( CRGBColor& out, double a, double b, double c ) = 0;
};

class ILabToRGBConverter : public virtual Twk::IObject {
public:
	virtual void Initialize( double whiteX, double whiteY, double whiteZ ) = 0;
	// L* from 0 to 100, a* and b* from -128 to 127.
	virtual CRGBColor& Convert( CRGBColor& out, double l, double a, double b ) = 0;
};

// The ICC-based converters take the caller's profile (which stays the
// caller's); when it gives no usable transform they fall back to a profile
// of their own (one component: the helper's gray; three: its sRGB; four: the
// default CMYK profile) and answer false.
class IColorConverterFromOneComponentICCBasedColorSpace : public virtual Twk::IObject {
public:
	virtual bool Initialize( ColorManagement::TProfile profile ) = 0;
	virtual CGrayColor& Convert( CGrayColor& out, double value ) = 0;
};

class IColorConverterFromThreeComponentsICCBasedColorSpace : public virtual Twk::IObject {
public:
	virtual bool Initialize( ColorManagement::TProfile profile ) = 0;
	virtual CRGBColor& Convert( CRGBColor& out, double first, double second, double third ) = 0;
};

class IColorConverterFromFourComponentsICCBasedColorSpace : public virtual Twk::IObject {
public:
	virtual bool Initialize( ColorManagement::TProfile profile ) = 0;
	// Components from 0 to 1.
	virtual CRGBColor& Convert( CRGBColor& out, double first, double second, double third, double fourth ) = 0;
};

} // namespace Image
