/*
 * Scores a candidate quadrangle by warping it to a fixed rectangle and asking a network about the
 * result. ClassifyCrop goes from cheap to costly: first the shape and the area, then the model's
 * sizes, then whether a perspective mapping exists, and last the warp and the network. The mapping
 * test and WarpQuadrangleToRect build their target with the same helper, so what passes the test
 * is what gets warped. The metaparameter readers raise an internal error that names the key
 * instead of returning a failure.
 */
#include "image/crop/CnnCropClassifier.h"
#include "image/crop/CropHypothesis.h"

#include "image/model/ImageInfo.h"
#include "image/models/CnnRunner.h"
#include "image/module/Module.h"
#include "image/toolkit/Quadrangle.h"
#include "image/transform/Algorithm.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/PerspectiveMatrix.h"
#include "image/transform/TransformerParams.h"

#include "platform/ml/Dnn.h"

#include "framework/TextParsing.h"

#include <cmath>
#include <string>

namespace Image::CnnCrop {

const Twk::CUnicodeString ClassifierModelName( u"CnnCrop.Classifier.cnnmodel" );

namespace {

// The smallest quadrangle scored: this fraction of the image.
constexpr int64_t MinAreaDivisor = 128;

[[noreturn]] void RaiseBadMetaparam( const char* key, const char* what )
{
	// The message is put together at run time around the key, for example: the model's
	// metaparameter "DetectorScale" is missing. As the function does not return, its callers need
	// no path after it.
	Twk::GenerateInternalError( __FILE__, __LINE__, ( std::string( "the model's metaparameter \"" ) + key + "\" " + what ).c_str() );
}

Twk::CString GetMetaparam( const Cnn::IKeyValueMetaparams& metaparams, const char* key )
{
	Twk::CString value;
	if( !metaparams.GetValue( key, value ) ) {
		RaiseBadMetaparam( key, "is missing" );
	}
	return value;
}

// The inner rectangle of the classifier's input: its corners in corner order.
Twk::CArray<Drennix::Geometry::CFPoint> InnerRectangle( const Twk::CSize& inputSize, const Twk::CSize& fieldsSize )
{
	using Drennix::Geometry::CFPoint;
	// An input of 200 x 100 with fields of 20 x 10 gives the corners (20, 10), (180, 10), (180,
	// 90) and (20, 90). The order from top left clockwise has to match the quadrangle's, as the
	// mapping pairs corners by index.
	const double left = fieldsSize.cx;
	const double top = fieldsSize.cy;
	const double right = inputSize.cx - fieldsSize.cx;
	const double bottom = inputSize.cy - fieldsSize.cy;
	return { CFPoint( left, top ), CFPoint( right, top ), CFPoint( right, bottom ), CFPoint( left, bottom ) };
}

} // namespace

Twk::CSize GetSizeMetaparam( const Cnn::IKeyValueMetaparams& metaparams, const char* key )
{
	Twk::CSize size;
	if( !Twk::ParseSize( GetMetaparam( metaparams, key ), size ) ) {
		RaiseBadMetaparam( key, "is no size" );
	}
	return size;
}

int GetIntegerMetaparam( const Cnn::IKeyValueMetaparams& metaparams, const char* key )
{
	int value = 0;
	if( !Twk::ParseInteger( GetMetaparam( metaparams, key ), value ) ) {
		RaiseBadMetaparam( key, "is no integer" );
	}
	return value;
}

void CheckPositive( const Twk::CSize& size, const char* key )
{
	// Zero is refused too, because the detector's code divides by sizes checked here.
	if( size.cx <= 0 || size.cy <= 0 ) {
		RaiseBadMetaparam( key, "is not positive" );
	}
}

double ClassifyCrop( IImage* image, ICropHypothesis* hypothesis, Cnn::IStorage* classifier )
{
	if( image == nullptr || hypothesis == nullptr || classifier == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop classifier needs an image, a hypothesis and its model" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const CIntQuadrangle quadrangle = QuadrangleFromCorners( hypothesis );
	// The product is taken in 64 bits and the division truncates: 1000 x 800 gives 6250. A
	// quadrangle of exactly that area is still scored.
	const int64_t minArea = static_cast<int64_t>( info->GetWidth() ) * info->GetHeight() / MinAreaDivisor;
	if( !IsConvexQuadrangle( quadrangle ) || GetPolygonArea( quadrangle ) < static_cast<double>( minArea ) ) {
		// A rejection is a score and not an error. Being below the crop's lowest accepted score,
		// it loses to any quadrangle the crop would take.
		return RejectedScore;
	}
	const Twk::CPtr<Cnn::IKeyValueMetaparams> metaparams = Cnn::CastToKeyValueMetaparams( classifier->GetMetaparams().Ptr() );
	const Twk::CSize inputSize = GetSizeMetaparam( *metaparams, "ClassifierImageSize" );
	const Twk::CSize fieldsSize = GetSizeMetaparam( *metaparams, "ClassifierFieldsSize" );
	CheckPositive( inputSize, "ClassifierImageSize" );
	// Zero fields are allowed: the quadrangle then fills the input with no surroundings.
	if( fieldsSize.cx < 0 || fieldsSize.cy < 0 ) {
		RaiseBadMetaparam( "ClassifierFieldsSize", "is negative" );
	}
	// The margin is taken from both sides, so twice its size must stay below the input's: a width
	// of 200 with fields of 100 would leave a rectangle of width 0. Doubling in 64 bits cannot
	// overflow.
	if( 2 * static_cast<int64_t>( fieldsSize.cx ) >= inputSize.cx || 2 * static_cast<int64_t>( fieldsSize.cy ) >= inputSize.cy ) {
		RaiseBadMetaparam( "ClassifierFieldsSize", "leaves no inner rectangle" );
	}
	std::array<Drennix::Geometry::CFPoint, 4> points;
	for( int i = 0; i < 4; i++ ) {
		points[static_cast<size_t>( i )] = Drennix::Geometry::CFPoint( quadrangle[i] );
	}
	// A convex quadrangle that is nearly a triangle may map onto no rectangle.
	if( !CanCalculatePerspectiveMatrix( Twk::CArray<Drennix::Geometry::CFPoint>( points.begin(), points.end() ), InnerRectangle( inputSize, fieldsSize ) ) ) {
		return RejectedScore;
	}
	const Twk::CPtr<IImage> input = WarpQuadrangleToRect( image, points, inputSize, fieldsSize );
	Cnn::CImageRunner runner( classifier );
	runner.SetImageInput( input.Ptr() );
	runner.Run( false );
	// The output is asked for by the main sink layer's name. A model without such a layer ends in
	// the same error as a network without output.
	Orlix::CSinkLayer* sink = classifier->GetMainSinkLayer();
	const Twk::CPtr<Orlix::CDnnBlob> output = sink == nullptr ? nullptr : runner.GetOutput( sink->GetName() );
	if( output == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop classifier's network gave no output" );
	}
	float score = 0.f;
	// Takes the first value of the output as the score.
	output->CopyTo( &score, 1 );
	// A score that is no number would pass neither threshold of the crop.
	return std::isfinite( score ) ? static_cast<double>( score ) : RejectedScore;
}

Twk::CPtr<IImage> WarpQuadrangleToRect( IImage* image, const std::array<Drennix::Geometry::CFPoint, 4>& quadrangle, const Twk::CSize& inputSize,
	const Twk::CSize& fieldsSize )
{
	using Drennix::Geometry::CFPoint;
	const Twk::CPtr<IImageTransformationServices> services = GetImageTransformationServices();
	const Twk::CArray<CFPoint> source( quadrangle.begin(), quadrangle.end() );
	std::array<double, 9> matrix{};
	// The matrix is computed from the quadrangle to the inner rectangle. It must exist:
	// ClassifyCrop tests that beforehand, and this function does not test it again.
	services->CalculatePerspectiveMatrix( source, InnerRectangle( inputSize, fieldsSize ), matrix.data() );
	const Twk::CPtr<IProjectiveTransformationParams> params =
		CreateObject<IProjectiveTransformationParams>( u"Image.ProjectiveTransformationParams" );
	params->SetMatrix( matrix );
	// The result has the full input size and not the inner rectangle's, so what surrounds the
	// quadrangle in the image lands in the margin.
	params->SetResultSize( inputSize );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.ProjectiveTransformation", params.Ptr() );
	// No converter chain is passed, since the warped picture is only scored and no position is
	// mapped back from it.
	return ApplyAlgorithm( image, algorithm.Ptr(), nullptr );
}

} // namespace Image::CnnCrop
