/*
 * Turns one network pass over an entire image into a crop hypothesis. Initialize has to come
 * before Run: it loads the model that Run needs and fills the hypothesis with the image's own
 * corners at confidence 0. Run then replaces corners, flags and confidence together, or writes
 * that preset again when the output holds a value that is not finite. The image is held by the
 * object between the two calls, while the hypothesis is passed to both by the caller.
 */
#include "image/crop/CnnCornerRegressor.h"
#include "image/crop/CropHypothesis.h"

#include "image/model/ImageInfo.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/toolkit/Quadrangle.h"

#include "platform/ml/Dnn.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Image::CnnCrop {

const Twk::CUnicodeString RegressorModelName( u"Image.CnnCrop.Regressor.OnlyID.cnnmodel" );

namespace {

constexpr int CoordinateCount = 8;
// Normalised coordinates are held to this much on either side of the image,
// so that every corner fits 32 bits.
constexpr float CoordinateLimit = 4.f;

// The values of the named output; fewer than count is an internal error.
Twk::CArray<float> OutputValues( const Cnn::CRunner& runner, const char* name, int count )
{
	const Twk::CPtr<Orlix::CDnnBlob> blob = runner.GetOutput( name );
	if( blob == nullptr ) {
		TWK_INTERNAL_ERROR( "the corner regressor's network gave no such output" );
	}
	// The copy below takes exactly count values, so a shorter blob is refused first. A longer one
	// is accepted and its tail ignored.
	if( blob->GetDataSize() < count ) {
		TWK_INTERNAL_ERROR( "an output of the corner regressor's network is too short" );
	}
	Twk::CArray<float> values( static_cast<size_t>( count ) );
	blob->CopyTo( values.data(), count );
	return values;
}

// floor( ( v + 1 ) * 0.5 * side ), the product in floats.
int Denormalise( float value, int side )
{
	// With a side of 1000, -1 gives 0, 0.25 gives 625 and 1 gives 1000; the limits -4 and 4 give
	// -1500 and 2500, so a corner may lie outside the image. The value must be a number, since NaN
	// would pass through the clamp into the cast; Run checks that beforehand.
	const float clamped = std::clamp( value, -CoordinateLimit, CoordinateLimit );
	const float position = ( clamped + 1.f ) * 0.5f * static_cast<float>( side );
	return static_cast<int>( std::floor( static_cast<double>( position ) ) );
}

} // namespace

CRegressor::CRegressor( IImage* newImage ) : image( newImage )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the corner regressor needs an image" );
	}
}

CRegressor::~CRegressor() = default;

void CRegressor::Initialize( ICropHypothesis* hypothesis )
{
	TWK_ASSERT( hypothesis != nullptr );
	const TImageColorType type = image->GetColorType();
	if( type != ICT_Gray && type != ICT_Color ) {
		TWK_INTERNAL_ERROR( "the corner regressor takes gray and RGB images" );
	}
	// A missing model raises no error here: the hypothesis still gets its preset, and Run reports
	// the lack.
	storage = CTolvarenCorePatternsManager::Get()->GetCnnStorage( RegressorModelName );
	const Twk::CPtr<Twk::IObject> stored = storage == nullptr ? nullptr : storage->GetMetaparams();
	if( stored != nullptr ) {
		metaparams = Cnn::CastToKeyValueMetaparams( stored.Ptr() );
	}
	SetWholeImage( *hypothesis );
}

void CRegressor::Run( ICropHypothesis* hypothesis )
{
	TWK_ASSERT( hypothesis != nullptr );
	if( storage == nullptr ) {
		TWK_INTERNAL_ERROR( "the corner regressor has no model" );
	}
	Cnn::CImageRunner runner( storage.Ptr() );
	runner.SetImageInput( image.Ptr() );
	runner.Run( false );
	const Twk::CArray<float> xy = OutputValues( runner, "XyMeanOut", CoordinateCount );
	const float confidence = OutputValues( runner, "ConfOut", 1 )[0];
	const auto finite = []( float v ) { return std::isfinite( v ); };
	// Checked before the hypothesis is touched, so one bad value among the nine cannot leave it
	// half filled.
	if( !finite( confidence ) || !std::all_of( xy.begin(), xy.end(), finite ) ) {
		SetWholeImage( *hypothesis );
		return;
	}
	hypothesis->SetConfidence( static_cast<double>( confidence ) );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	Drennix::Geometry::CPolygon corners = CIntQuadrangle();
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		// The output interleaves x and y: corner 2 takes values 4 and 5, the first scaled by the
		// width and the second by the height.
		corners.SetAt( i, Twk::CPoint( Denormalise( xy[static_cast<size_t>( 2 * i )], info->GetWidth() ),
							  Denormalise( xy[static_cast<size_t>( 2 * i + 1 )], info->GetHeight() ) ) );
	}
	// Whether the corners make a convex quadrangle is the caller's to judge.
	SortQuadrangleCorners( corners );
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		hypothesis->SetCorner( i, corners[i] );
		// Clears the flag that the preset had set, because these corners come from the network and
		// not from the image's border.
		hypothesis->SetImageEdgeSide( i, false );
	}
}

// Serves both as the preset and as the answer for unusable output. The confidence of 0 is what
// tells the caller not to keep this hypothesis.
void CRegressor::SetWholeImage( ICropHypothesis& hypothesis ) const
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const CIntQuadrangle whole = QuadrangleFromRect( Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() ) );
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		hypothesis.SetCorner( i, whole[i] );
		hypothesis.SetImageEdgeSide( i, true );
	}
	hypothesis.SetConfidence( 0.0 );
}

} // namespace Image::CnnCrop
