// The rotation transformer dispatches by the angle reduced to [0, 360):
// identity, quarter turns (transposition with a mirror for black-white,
// raster kernels for gray and colour), the half turn, and the interpolating
// rotators for every other angle.
#include "image/transform/RotationalImageTransformer.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/LazyResult.h"
#include "image/transform/RleSmallAnglesRotator.h"
#include "image/transform/Rotate180Degrees.h"
#include "image/transform/Rotate90DegreesRaster.h"
#include "image/transform/RotateImpl.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"

#include <cstdlib>

namespace Image {

namespace {

// Turns images about their centres and answers the matching questions of result size and
// coordinate mapping. Rotation fills a parameter object and applies the transformer, both created
// by their registered names. Transform picks the rotator from the reduced angle, while the
// interpolating path gets the angle as it was set, because the choice of the black-white rotator
// depends on its sign and size. The result size and the converter are derived from the same
// parameters, so a change to the choice of cases in Transform must be matched in GetResultSize.
class CImageRotationParams : public IImageRotationParams {
public:
	Twk::rational GetAngle() const override { return angle; }
	void SetAngle( const Twk::rational& value ) override { angle = value; }
	CBlankImageColor GetFillParams() const override { return fill; }
	void SetFillParams( const CBlankImageColor& value ) override { fill = value; }
	bool GetPreserveFillAreas() const override { return preserveFillAreas; }
	void SetPreserveFillAreas( bool value ) override { preserveFillAreas = value; }
	bool GetFillBorders() const override { return fillBorders; }
	void SetFillBorders( bool value ) override { fillBorders = value; }
	bool GetRotateBWThroughGray() const override { return rotateBWThroughGray; }
	void SetRotateBWThroughGray( bool value ) override { rotateBWThroughGray = value; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::rational angle;
	CBlankImageColor fill = WhiteBlankImageColor;
	bool preserveFillAreas = false;
	bool fillBorders = false;
	bool rotateBWThroughGray = false;
};

// A flag byte: 0 or 1, anything else a bad archive.
void SerializeFlag( Twk::CArchive& archive, bool& flag )
{
	// One routine serves both directions: when storing, the byte is 0 or 1, so the check passes
	// and the flag gets back its own value.
	uint8_t value = flag ? 1 : 0;
	archive.Serialize( value );
	if( value > 1 ) {
		archive.ThrowBadArchive();
	}
	flag = value == 1;
}

void CImageRotationParams::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	// Every field is read before any changes.
	CImageRotationParams record = *this;
	// The order of these calls is the layout of the record, so moving one changes what existing
	// archives mean.
	archive.Serialize( record.angle );
	SerializeColor( archive, record.fill );
	SerializeFlag( archive, record.preserveFillAreas );
	SerializeFlag( archive, record.fillBorders );
	SerializeFlag( archive, record.rotateBWThroughGray );
	// Storing has only written the copy out, so the members need no assignment then.
	if( archive.IsLoading() ) {
		angle = record.angle;
		fill = record.fill;
		preserveFillAreas = record.preserveFillAreas;
		fillBorders = record.fillBorders;
		rotateBWThroughGray = record.rotateBWThroughGray;
	}
}

// The reference is borrowed: the caller's params must outlive its use.
IImageRotationParams& RotationParamsOf( Twk::IObject* params )
{
	TWK_ASSERT( params != nullptr );
	return *Twk::CheckedCast<IImageRotationParams>( params );
}

// Any angle but the four exact ones.
Twk::CPtr<IImage> RotateByAngle( IImage* source, const IImageRotationParams& params )
{
	const Twk::rational angle = params.GetAngle();
	const CBlankImageColor fill = params.GetFillParams();
	switch( source->GetColorType() ) {
		case ICT_BlackWhite: {
			// The angle is tested unreduced: -10 takes the run rotator, but 350, the same turn,
			// goes through gray.
			if( IsSmallAngle( angle ) && !params.GetRotateBWThroughGray() ) {
				const Twk::CPtr<CRLESmallAnglesRotator> rotator( new CRLESmallAnglesRotator( source, angle ) );
				rotator->SetFillIsBlack( fill.BlackWhite == 0 );
				return CreateCachedResult<CRleStroke>( rotator->GetResultInfo(), rotator.Ptr() );
			}
			const Twk::CPtr<IImage> gray = ConvertColorityToGray( source, nullptr );
			// Both flags are passed as false, so the parameters' fill-area and border settings
			// have no effect on a black-white source.
			const Twk::CPtr<IImage> rotated = RotateRasterByAngle( gray.Ptr(), angle, false, false, fill );
			return ConvertToBlackWhite( rotated.Ptr(), 127 );
		}
		case ICT_Gray:
		case ICT_Color:
			return RotateRasterByAngle( source, angle, params.GetPreserveFillAreas(), params.GetFillBorders(), fill );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

// The quarter turn clockwise (mirror mode 0 after the transposition) or
// counter-clockwise (mode 1).
Twk::CPtr<IImage> QuarterTurn( IImage* source, bool clockwise )
{
	switch( source->GetColorType() ) {
		case ICT_BlackWhite: {
			// Transposing moves pixel (x, y) to (y, x), and the mirror then settles the direction.
			// In a 3 x 2 source, pixel (0, 0) stays at (0, 0) of the 2 x 3 transposed image; the
			// clockwise turn needs it at (1, 0), the counter-clockwise one at (0, 2). The inner
			// steps get no chain, since Transform passes its own on once for the whole turn.
			const Twk::CPtr<IAlgorithm> transposing = CreateAlgorithm( u"Image.BWImageTransposingTransformer", nullptr );
			const Twk::CPtr<IImage> transposed = ApplyAlgorithm( source, transposing.Ptr(), nullptr );
			return MirrorImage( transposed.Ptr(), clockwise ? 0 : 1, nullptr );
		}
		case ICT_Gray:
			return clockwise ? RotateGrayClockwise( source ) : RotateGrayCounterClockwise( source );
		case ICT_Color:
			return clockwise ? RotateRGBClockwise( source ) : RotateRGBCounterClockwise( source );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

class CRotationalImageTransformer : public IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override;
	Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override;
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override;
};

Twk::CPtr<IImage> CRotationalImageTransformer::Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( source != nullptr );
	const IImageRotationParams& rotation = RotationParamsOf( params );
	const CNormalizedAngle angle = NormalizeAngle( rotation.GetAngle() );
	Twk::CPtr<IImage> result;
	// Whole turns such as 360 or -720 also come here, and the result is the source object itself,
	// not a copy.
	if( angle.Is( 0 ) ) {
		result = source;
	} else if( angle.Is( 90 ) ) {
		result = QuarterTurn( source, true );
	} else if( angle.Is( 270 ) ) {
		// A turn by -90 is reduced to 270 and so runs counter-clockwise.
		result = QuarterTurn( source, false );
	} else if( angle.Is( 180 ) ) {
		result = Rotate180( source );
	} else {
		result = RotateByAngle( source, rotation );
	}
	// This runs for the identity too, and only after the result is made: a rotator that throws
	// leaves the chain as it was.
	AppendStepConverter( *this, source, params, chain );
	return result;
}

Twk::CPtr<ICoordinatesConverter> CRotationalImageTransformer::CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params )
{
	Twk::CSize resultSize;
	// The return value can be ignored because GetResultSize has no failing case.
	GetResultSize( sourceSize, params, resultSize );
	return CreateCoordinatesConvertersCreator()->CreateRotationConverter( sourceSize, resultSize, RotationParamsOf( params ).GetAngle() );
}

bool CRotationalImageTransformer::GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize )
{
	const Twk::rational angle = RotationParamsOf( params ).GetAngle();
	const CNormalizedAngle normalized = NormalizeAngle( angle );
	if( normalized.Is( 0 ) || normalized.Is( 180 ) ) {
		resultSize = sourceSize;
	} else if( normalized.Is( 90 ) || normalized.Is( 270 ) ) {
		// The sides swap: 300 x 200 becomes 200 x 300.
		resultSize = Twk::CSize( sourceSize.cy, sourceSize.cx );
	} else {
		resultSize = CalculateRotatedImageSize( sourceSize, angle );
	}
	return true;
}

// Rotation looks both classes up by these strings, so a name must change in both places.
TWK_REGISTER_CLASS( CImageRotationParams, u"Image.RotationParams" );
TWK_REGISTER_CLASS( CRotationalImageTransformer, u"Image.RotationalImageTransformer" );

// Division in C++ truncates towards zero, so an inexact quotient of unlike signs is lowered by
// one: -90 / 360 gives 0 and becomes -1, while -720 / 360 stays -2. The divisor must not be zero.
int64_t FloorDiv( int64_t a, int64_t b )
{
	const int64_t q = a / b;
	return ( a % b != 0 && ( a < 0 ) != ( b < 0 ) ) ? q - 1 : q;
}

} // namespace

// Subtracts whole turns, counted by floor division so that negative angles land in range too. For
// -90 the count is -1 and the result 270; for 725/2 degrees a turn is 720 halves, which leaves
// 5/2. No rounding takes place, so the exact comparisons in Is hold.
CNormalizedAngle NormalizeAngle( const Twk::rational& angle )
{
	const int64_t numerator = angle.Numerator();
	const int64_t denominator = angle.Denominator();
	TWK_ASSERT( denominator > 0 );
	const int64_t turn = 360 * denominator;
	const int64_t reduced = numerator - turn * FloorDiv( numerator, turn );
	TWK_ASSERT( reduced >= 0 && reduced < turn );
	return CNormalizedAngle{ reduced, denominator };
}

bool IsSmallAngle( const Twk::rational& angle )
{
	const int64_t denominator = angle.Denominator();
	TWK_ASSERT( denominator > 0 );
	// The magnitude first: -10 is small, 350 is not.
	const int64_t magnitude = std::llabs( static_cast<int64_t>( angle.Numerator() ) );
	// The two truncating divisions count the whole turns. For 380 that is 1, leaving 20, which is
	// still small; for 761/2 it is also 1, leaving 41 halves against a limit of 40, which is not.
	const int64_t remainder = magnitude - 360 * denominator * ( magnitude / denominator / 360 );
	return remainder <= 20 * denominator;
}

// With the flags left at false, a black-white image turned by a small angle takes the run rotator
// here.
Twk::CPtr<IImage> Rotation( IImage* image, const Twk::rational& angle, const CBlankImageColor& fill, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IImageRotationParams> params = CreateObject<IImageRotationParams>( u"Image.RotationParams" );
	params->SetAngle( angle );
	params->SetFillParams( fill );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.RotationalImageTransformer", params.Ptr() );
	return ApplyAlgorithm( image, algorithm.Ptr(), chain );
}

} // namespace Image
