// The seven converters: each makes its profiles and one transform of the
// colour-management helper in Initialize and passes one sample through it
// in Convert; the calibrated-RGB converter computes sRGB itself.
#include "image/color/ColorConverters.h"

#include "image/color/ColorManagementSystemHelper.h"
#include "image/module/Module.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Image {

namespace {

using namespace ColorManagement;

// The value within [low, high], NaN as 0.
double Clamped( double value, double low, double high )
{
	// The test has to come first: every comparison with NaN is false, so std::clamp would hand the
	// NaN back unchanged. The substitute 0 lies inside each range used here, including -128..127
	// and -1..256.
	if( std::isnan( value ) ) {
		return 0;
	}
	return std::clamp( value, low, high );
}

// Four components from 0 to 1 as percent, clamped.
struct CPercentSample {
	double Values[4];
	// The order of the arguments is kept. For example 0.25 becomes 25, 1.7 becomes 100, and both
	// -0.2 and NaN become 0.
	CPercentSample( double a, double b, double c, double d ) :
		Values{ 100 * Clamped( a, 0, 1 ), 100 * Clamped( b, 0, 1 ), 100 * Clamped( c, 0, 1 ), 100 * Clamped( d, 0, 1 ) }
	{
	}
};

// 255 - luminance of the bytes blue, green, red: an inverted gray level.
CGrayColor InvertedGray( const uint8_t bgr[3] )
{
	// The weights add up to 32768, so equal bytes keep their value: white gives 255 and answers 0.
	// Pure red gives (9798 * 255 + 16384) >> 15 = 76 and answers 179.
	return static_cast<CGrayColor>( 255 - ( ( 3735 * bgr[0] + 19235 * bgr[1] + 9798 * bgr[2] + 16384 ) >> 15 ) );
}

// Profiles and the transform made by Initialize, released at destruction
// while the helper is available: the transform first, then the profiles.
class CConverterBase {
public:
	CConverterBase() : helper( GetColorManagementSystemHelper() ) {}
	~CConverterBase()
	{
		if( !helper->IsAvailable() ) {
			return;
		}
		// A destructor is noexcept by default, so an exception leaving it would end the program;
		// it is reported instead.
		try {
			helper->ReleaseColorTransform( transform );
			for( const TProfile profile : ownProfiles ) {
				helper->ReleaseProfile( profile );
			}
		} catch( const std::exception& e ) {
			Twk::ReportFault( __FILE__, __LINE__, e.what() );
		}
	}
	// A copy would hold the same transform and profiles, and both objects would release them.
	CConverterBase( const CConverterBase& ) = delete;
	CConverterBase& operator=( const CConverterBase& ) = delete;

protected:
	const Twk::CPtr<IColorManagementSystemHelper> helper;
	IColorTransform* transform = nullptr;
	// Only profiles that went through own; a caller's profile given to initializeFrom is not among
	// them and so is not released here.
	std::vector<TProfile> ownProfiles;
	TProfile sourceProfile = nullptr;
	TProfile destinationProfile = nullptr;

	// The common checks of Initialize.
	void beginInitialize() const
	{
		TWK_ASSERT( helper->IsAvailable() );
		// An object is initialized once: a second call would overwrite the transform that the
		// destructor has to release.
		TWK_ASSERT( transform == nullptr && ownProfiles.empty() );
	}
	// Takes over the release of a profile and hands it back, so that it can wrap a creating call.
	// A null is passed through without being recorded.
	TProfile own( TProfile profile )
	{
		if( profile != nullptr ) {
			try {
				ownProfiles.push_back( profile );
			} catch( ... ) {
				// Not kept, it would never be released.
				helper->ReleaseProfile( profile );
				throw;
			}
		}
		return profile;
	}
	// The destination of every converter: the predefined sRGB profile.
	void makeTransform( TProfile source, uint32_t sourceFormat, uint32_t destinationFormat )
	{
		// initializeFrom may come here twice, first for the caller's profile and then for the
		// fallback; the second pass reuses the destination made by the first.
		if( destinationProfile == nullptr ) {
			destinationProfile = own( helper->CreateRGBProfile() );
		}
		sourceProfile = source;
		// The result is stored unchecked. initializeFrom tests it for null and validity, and pass
		// asserts that it is not null.
		transform = helper->CreateColorTransform( source, sourceFormat, destinationProfile, destinationFormat );
	}
	// One sample through the transform, three bytes out.
	void pass( const void* sample, uint8_t out[3] ) const
	{
		TWK_ASSERT( transform != nullptr );
		transform->Transform( sample, out, 1 );
	}
};

class CDeviceCMYKToRGBConverter : public IDeviceCMYKToRGBConverter, public CConverterBase {
public:
	void Initialize() override
	{
		beginInitialize();
		// The one converter here that asks for red-first output; the others take SF_Bgr8. The
		// format and the byte order read in Convert must change together.
		makeTransform( own( helper->GetDefaultCMYKProfile() ), SF_CmykDoublePercent, SF_Rgb8 );
	}
	CRGBColor& Convert( CRGBColor& out, double cyan, double magenta, double yellow, double black ) override
	{
		const CPercentSample percent( cyan, magenta, yellow, black );
		uint8_t rgb[3];
		pass( percent.Values, rgb );
		out = CRGBColor{ rgb[2], rgb[1], rgb[0] };
		return out;
	}
};

class CCalGrayToGrayConverter : public ICalGrayToGrayConverter, public CConverterBase {
public:
	void Initialize( double whiteX, double whiteY, double whiteZ, double gamma ) override
	{
		white[0] = whiteX;
		white[1] = whiteY;
		white[2] = whiteZ;
		this->gamma = gamma;
		beginInitialize();
		// The source is the Lab profile, but the sample format is XYZ in doubles, which is what
		// Convert computes.
		makeTransform( own( helper->CreateLabProfile() ), SF_XyzDouble, SF_Bgr8 );
	}
	CGrayColor& Convert( CGrayColor& out, double a ) override
	{
		// The clamp precedes the power because a negative base with a fractional exponent gives
		// NaN. One factor scales the whole white point, so the colour stays neutral: a = 0.5 with
		// gamma 2 gives a quarter of the white.
		const double t = std::pow( Clamped( a, 0, 1 ), gamma );
		const double xyz[3] = { t * white[0], t * white[1], t * white[2] };
		uint8_t bgr[3];
		pass( xyz, bgr );
		out = InvertedGray( bgr );
		return out;
	}

private:
	double white[3] = {};
	double gamma = 1;
};

// Not built on CConverterBase, since it owns no profile or transform; the helper is only asked
// whether it is available. Initialize may therefore be repeated, and replaces the calibration.
class CCalRGBToRGBConverter : public ICalRGBToRGBConverter {
public:
	CCalRGBToRGBConverter() : helper( GetColorManagementSystemHelper() ) {}

	void Initialize( double gammaRed, double gammaGreen, double gammaBlue, const double matrix[9], double whiteX, double whiteY,
		double whiteZ ) override
	{
		TWK_ASSERT( helper->IsAvailable() );
		TWK_ASSERT( matrix != nullptr );
		calibration = CCalRGBCalibration{ { gammaRed, gammaGreen, gammaBlue }, { whiteX, whiteY, whiteZ }, {} };
		std::copy( matrix, matrix + 9, calibration.Matrix );
		initialized = true;
	}
	CRGBColor& Convert( CRGBColor& out, double a, double b, double c ) override
	{
		TWK_ASSERT( initialized );
		double x = 0;
		double y = 0;
		double z = 0;
		ColorConversion::CalRGBToXYZ( calibration, Clamped( a, 0, 1 ), Clamped( b, 0, 1 ), Clamped( c, 0, 1 ), x, y, z );
		// XYZ to linear sRGB, one row each for red, green and blue. The white 0.9505, 1, 1.089
		// comes out as about 1 in each.
		const double linear[3] = { 3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.969266 * x + 1.8760108 * y + 0.041556 * z,
			0.0556434 * x - 0.2040259 * y + 1.0572252 * z };
		uint8_t channels[3];
		for( int i = 0; i < 3; i++ ) {
			const double v = linear[i];
			// The straight segment also keeps negative values away from the power. A linear 0.5
			// encodes to about 0.7354, which is 187.5 of 255 and rounds to 188.
			const double encoded = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow( v, 0.4166666666666667 ) - 0.055;
			// NaN (from an unusable calibration) counts as 0, and the range is
			// kept before the value becomes an integer.
			const double scaled = Clamped( encoded * 255, -1, 256 );
			const int rounded = static_cast<int>( scaled < 0 ? scaled - 0.5 : scaled + 0.5 );
			channels[i] = static_cast<uint8_t>( std::clamp( rounded, 0, 255 ) );
		}
		out = CRGBColor{ channels[2], channels[1], channels[0] };
		return out;
	}

private:
	const Twk::CPtr<IColorManagementSystemHelper> helper;
	CCalRGBCalibration calibration;
	bool initialized = false;
};

class CLabToRGBConverter : public ILabToRGBConverter, public CConverterBase {
public:
	void Initialize( double whiteX, double whiteY, double whiteZ ) override
	{
		white[0] = whiteX;
		white[1] = whiteY;
		white[2] = whiteZ;
		beginInitialize();
		makeTransform( own( helper->CreateLabProfile() ), SF_XyzDouble, SF_Bgr8 );
	}
	CRGBColor& Convert( CRGBColor& out, double l, double a, double b ) override
	{
		double xyz[3];
		ColorConversion::LabToXYZ( white, Clamped( l, 0, 100 ), Clamped( a, -128, 127 ), Clamped( b, -128, 127 ), xyz[0], xyz[1], xyz[2] );
		uint8_t bgr[3];
		pass( xyz, bgr );
		out = CRGBColor{ bgr[0], bgr[1], bgr[2] };
		return out;
	}

private:
	double white[3] = {};
};

// The ICC-based converters: the caller's profile, or the fallback when its
// transform is unusable.
template<uint32_t SourceFormat>
class CICCBasedConverterBase : public CConverterBase {
protected:
	// Answers whether the caller's own profile is in use; false means that the fallback was put in
	// its place.
	bool initializeFrom( TProfile profile )
	{
		beginInitialize();
		makeTransform( profile, SourceFormat, SF_Bgr8 );
		if( transform != nullptr && transform->IsValid() ) {
			return true;
		}
		// The unusable transform is released before its pointer is overwritten, and the pointer is
		// cleared at once: if making the fallback throws, the destructor must not release the same
		// transform again.
		helper->ReleaseColorTransform( transform );
		transform = nullptr;
		makeTransform( own( fallbackProfile() ), SourceFormat, SF_Bgr8 );
		return false;
	}

private:
	TProfile fallbackProfile() const
	{
		switch( SourceFormat ) {
			case SF_Double1:
				return helper->CreateGrayProfile();
			case SF_Double3:
				return helper->CreateRGBProfile();
			default:
				return helper->GetDefaultCMYKProfile();
		}
	}
};

double Finite( double value )
{
	// Only NaN is replaced. Infinities and values outside 0..1 reach the transform as they are,
	// unlike the four-component samples, which CPercentSample clamps.
	return std::isnan( value ) ? 0 : value;
}

class CColorConverterFromOneComponentICCBasedColorSpace : public IColorConverterFromOneComponentICCBasedColorSpace,
														  public CICCBasedConverterBase<SF_Double1> {
public:
	bool Initialize( TProfile profile ) override { return initializeFrom( profile ); }
	CGrayColor& Convert( CGrayColor& out, double value ) override
	{
		const double sample = Finite( value );
		uint8_t bgr[3];
		pass( &sample, bgr );
		out = InvertedGray( bgr );
		return out;
	}
};

class CColorConverterFromThreeComponentsICCBasedColorSpace : public IColorConverterFromThreeComponentsICCBasedColorSpace,
															 public CICCBasedConverterBase<SF_Double3> {
public:
	bool Initialize( TProfile profile ) override { return initializeFrom( profile ); }
	CRGBColor& Convert( CRGBColor& out, double first, double second, double third ) override
	{
		const double sample[3] = { Finite( first ), Finite( second ), Finite( third ) };
		uint8_t bgr[3];
		pass( sample, bgr );
		out = CRGBColor{ bgr[0], bgr[1], bgr[2] };
		return out;
	}
};

class CColorConverterFromFourComponentsICCBasedColorSpace : public IColorConverterFromFourComponentsICCBasedColorSpace,
															public CICCBasedConverterBase<SF_CmykDoublePercent> {
public:
	bool Initialize( TProfile profile ) override { return initializeFrom( profile ); }
	CRGBColor& Convert( CRGBColor& out, double first, double second, double third, double fourth ) override
	{
		const CPercentSample sample( first, second, third, fourth );
		uint8_t bgr[3];
		pass( sample.Values, bgr );
		out = CRGBColor{ bgr[0], bgr[1], bgr[2] };
		return out;
	}
};

// The classes sit in an unnamed namespace, so other source files cannot name them; these strings
// are the names they are registered under.
TWK_REGISTER_CLASS( CDeviceCMYKToRGBConverter, u"Image.DeviceCMYKToRGBConverter" );
TWK_REGISTER_CLASS( CCalGrayToGrayConverter, u"Image.CalGrayToGrayConverter" );
TWK_REGISTER_CLASS( CCalRGBToRGBConverter, u"Image.CalRGBToRGBConverter" );
TWK_REGISTER_CLASS( CLabToRGBConverter, u"Image.LabToRGBConverter" );
TWK_REGISTER_CLASS( CColorConverterFromOneComponentICCBasedColorSpace, u"Image.ColorConverterFromOneComponentICCBasedColorSpace" );
TWK_REGISTER_CLASS( CColorConverterFromThreeComponentsICCBasedColorSpace, u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace" );
TWK_REGISTER_CLASS( CColorConverterFromFourComponentsICCBasedColorSpace, u"Image.ColorConverterFromFourComponentsICCBasedColorSpace" );

} // namespace

namespace ColorConversion {

void CalRGBToXYZ( const CCalRGBCalibration& calibration, double a, double b, double c, double& x, double& y, double& z )
{
	const double* m = calibration.Matrix;
	const double ag = std::pow( a, calibration.Gamma[0] );
	const double bg = std::pow( b, calibration.Gamma[1] );
	const double cg = std::pow( c, calibration.Gamma[2] );
	// Dividing by the row's sum makes a = b = c = 1 land exactly on the white point. With a row of
	// 0.4, 0.4, 0.2 and powers 1, 0.5, 0, x is 0.6 of the white's. A row adding up to zero gives
	// an infinity or NaN, which Convert brings into range later.
	x = ( ag * m[0] + bg * m[1] + cg * m[2] ) * calibration.WhitePoint[0] / ( m[0] + m[1] + m[2] );
	y = ( ag * m[3] + bg * m[4] + cg * m[5] ) * calibration.WhitePoint[1] / ( m[3] + m[4] + m[5] );
	z = ( ag * m[6] + bg * m[7] + cg * m[8] ) * calibration.WhitePoint[2] / ( m[6] + m[7] + m[8] );
}

void LabToXYZ( const double whitePoint[3], double l, double a, double b, double& x, double& y, double& z )
{
	const double fy = ( l + 16 ) / 116;
	const double f[3] = { fy + a / 500, fy, fy - b / 200 };
	double v[3];
	for( int i = 0; i < 3; i++ ) {
		// The cube and the line meet at 6/29, where both give about 0.00886. The line takes l = 0
		// to exactly black, where the cube would leave about 0.0026; l = 50 gives f = 0.569 and
		// 0.184 of the white.
		v[i] = f[i] >= 0.20689655172413793 ? f[i] * f[i] * f[i] : ( f[i] - 0.13793103448275862 ) * 0.12841854934601665;
	}
	x = v[0] * whitePoint[0];
	y = v[1] * whitePoint[1];
	z = v[2] * whitePoint[2];
}

} // namespace ColorConversion

} // namespace Image
