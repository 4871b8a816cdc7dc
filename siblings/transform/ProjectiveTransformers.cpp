// The projective transformation, its parameters and the factory of its
// descriptors.
#include "siblings/transform/ProjectiveTransformers.h"

#include "siblings/transform/CoordinatesConverters.h"
#include "siblings/transform/RasterMats.h"
#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/transform/Algorithm.h"
#include "image/transform/PerspectiveMatrix.h"
#include "image/transform/TransformerParams.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ImageSiblings {

namespace {

using Drennix::Geometry::CFPoint;

// Row-major: entry (i, j) sits at index 3 * i + j. As the default matrix it makes a new parameters
// object usable once a result size is set.
constexpr std::array<double, 9> Identity{ 1, 0, 0, 0, 1, 0, 0, 0, 1 };

bool IsValidSize( const Twk::CSize& size )
{
	// A size left unset fails here too, as its sides are below 1; CheckedParams relies on that to
	// tell a missing result size.
	return size.cx >= 1 && size.cx <= Image::MaxImageSide && size.cy >= 1 && size.cy <= Image::MaxImageSide;
}

// Internal error for a matrix that is not finite or has no inverse.
void CheckInvertible( const std::array<double, 9>& matrix )
{
	// The inverse is thrown away; only the success of computing it matters.
	std::array<double, 9> inverse{};
	const bool finite = std::all_of( matrix.begin(), matrix.end(), []( double value ) { return std::isfinite( value ); } );
	// The finite test stands first so that the inversion never works on NaN or infinite entries.
	if( !finite || !Image::InvertByGivensQR( 3, matrix.data(), inverse.data() ) ) {
		TWK_INTERNAL_ERROR( "the projective matrix cannot be inverted" );
	}
}

// c = a b. The entries of c are written while a and b are still being read, so c must be a
// different array from both.
void Multiply( const std::array<double, 9>& a, const std::array<double, 9>& b, std::array<double, 9>& c )
{
	for( int i = 0; i < 3; i++ ) {
		for( int j = 0; j < 3; j++ ) {
			c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
		}
	}
}

class CProjectiveTransformationParams : public Image::IProjectiveTransformationParams {
public:
	std::array<double, 9> GetMatrix() const override { return matrix; }
	void SetMatrix( const std::array<double, 9>& value ) override { matrix = value; }
	Twk::CSize GetResultSize() const override { return resultSize; }
	void SetResultSize( const Twk::CSize& size ) override
	{
		// Once set, the size cannot be put back to none through this setter, since an empty size
		// is refused.
		TWK_ASSERT( IsValidSize( size ) );
		resultSize = size;
	}
	bool GetInterpolation() const override { return interpolation; }
	void SetInterpolation( bool value ) override { interpolation = value; }
	bool GetFillOutside() const override { return fillOutside; }
	void SetFillOutside( bool value ) override { fillOutside = value; }
	Image::CBlankImageColor GetFillColor() const override { return fillColor; }
	void SetFillColor( const Image::CBlankImageColor& color ) override { fillColor = color; }

	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// Reading goes into a copy, so a record that proves bad halfway leaves this object as it
		// was. When storing, the copy just supplies the current values.
		CProjectiveTransformationParams loaded = *this;
		for( double& value : loaded.matrix ) {
			archive.Serialize( value );
		}
		// The sides pass through 32-bit locals that hold the current values when storing and are
		// overwritten when loading; the size is rebuilt from them below.
		int32_t cx = loaded.resultSize.cx;
		int32_t cy = loaded.resultSize.cy;
		archive.Serialize( cx );
		archive.Serialize( cy );
		archive.Serialize( loaded.interpolation );
		archive.Serialize( loaded.fillOutside );
		Image::SerializeColor( archive, loaded.fillColor );
		if( archive.IsLoading() ) {
			loaded.resultSize = Twk::CSize( cx, cy );
			// An unset size is a legal record, because parameters may be stored before a size is
			// chosen. Other sizes must pass the range test: 0 by 0 loads, 0 by 5 is a bad archive.
			if( !IsValidSize( loaded.resultSize ) && loaded.resultSize != Twk::CSize() ) {
				archive.ThrowBadArchive();
			}
			*this = loaded;
		}
	}

private:
	std::array<double, 9> matrix = Identity;
	// Empty until SetResultSize or a load fills it; the transformation refuses to run while it is
	// empty.
	Twk::CSize resultSize;
	bool interpolation = true;
	bool fillOutside = true;
	Image::CBlankImageColor fillColor = Image::WhiteBlankImageColor;
};

// The settings of a transformation, checked.
const Image::IProjectiveTransformationParams& CheckedParams( Twk::IObject* params )
{
	// The size is tested at the time of use, not when the parameters are made, since an object
	// without a size is valid until a transformation needs it.
	const auto& checked = ParamsOf<Image::IProjectiveTransformationParams>( params );
	if( !IsValidSize( checked.GetResultSize() ) ) {
		TWK_INTERNAL_ERROR( "the projective transformation has no result size" );
	}
	return checked;
}

class CProjectiveTransformation : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const auto& settings = CheckedParams( params );
		Twk::CPtr<IImage> result = WarpProjective( source, settings.GetMatrix(), settings.GetResultSize(), settings.GetInterpolation(),
			settings.GetFillOutside(), settings.GetFillColor() );
		// The step is added only after the warp has succeeded, so a refused source or matrix
		// leaves the caller's chain without a step for it.
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		const auto& settings = CheckedParams( params );
		// The settings hold H for pixel indices while the converter works on continuous positions,
		// so the matrix is shifted by half a pixel on both sides first.
		return CreatePerspectiveConverter( sourceSize, settings.GetResultSize(), ContinuousHomography( settings.GetMatrix() ) );
	}
	// The result size comes from the settings alone, so the source size is ignored and the answer
	// is known without an image.
	bool GetResultSize( Twk::CSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		resultSize = CheckedParams( params ).GetResultSize();
		return true;
	}
};

class CProjectiveTransformationParamsFactory : public Image::IProjectiveTransformationParamsFactory {
public:
	bool GetInterpolation() const override { return interpolation; }
	void SetInterpolation( bool value ) override { interpolation = value; }
	bool GetFillOutside() const override { return fillOutside; }
	void SetFillOutside( bool value ) override { fillOutside = value; }
	bool GetPixelCentres() const override { return pixelCentres; }
	void SetPixelCentres( bool value ) override { pixelCentres = value; }
	Image::CBlankImageColor GetFillColor() const override { return fillColor; }
	void SetFillColor( const Image::CBlankImageColor& color ) override { fillColor = color; }
	Twk::CSize GetResultSize() const override { return resultSize; }
	void SetResultSize( const Twk::CSize& size ) override
	{
		TWK_ASSERT( IsValidSize( size ) );
		resultSize = size;
	}

	// Builds a new parameters object on each call, so later changes to the factory's settings do
	// not reach descriptors already made. SetResultSize must come first. The matrix depends on the
	// points and the result size; imageSize only has to be in range.
	void CreateAlgorithm( Twk::CPtr<Image::IAlgorithm>& algorithm, const Twk::CSize& imageSize, const std::array<CFPoint, 4>& points ) const override
	{
		TWK_ASSERT( IsValidSize( resultSize ) && IsValidSize( imageSize ) );
		// Chooses what the far corners mean. For a result 100 wide, the right-hand points land on
		// x = 99, the index of the last column, with pixelCentres on, and on x = 100, the outer
		// edge, with it off.
		const double right = pixelCentres ? resultSize.cx - 1 : resultSize.cx;
		const double bottom = pixelCentres ? resultSize.cy - 1 : resultSize.cy;
		const Twk::CArray<CFPoint> source( points.begin(), points.end() );
		// The order pairs each target with the source point of the same index, so callers must
		// pass the points as top left, top right, bottom right, bottom left of the wanted result.
		// Another order turns or mirrors the picture.
		const Twk::CArray<CFPoint> target{ CFPoint( 0, 0 ), CFPoint( right, 0 ), CFPoint( right, bottom ), CFPoint( 0, bottom ) };
		std::array<double, 9> matrix{};
		Image::CalculatePerspectiveMatrix( source, target, matrix.data() );
		const Twk::CPtr<Image::IProjectiveTransformationParams> params =
			Twk::CreateObject<Image::IProjectiveTransformationParams>( u"Image.ProjectiveTransformationParams" );
		// Each setting is copied across explicitly, because the defaults of the parameters object
		// differ from the factory's.
		params->SetMatrix( matrix );
		params->SetResultSize( resultSize );
		params->SetInterpolation( interpolation );
		params->SetFillOutside( fillOutside );
		params->SetFillColor( fillColor );
		algorithm = Image::CreateAlgorithm( u"Image.ProjectiveTransformation", params.Ptr() );
	}

private:
	// Interpolation and outside fill start off here but on in a new parameters object; a caller of
	// the factory who wants them must switch them on.
	bool interpolation = false;
	bool fillOutside = false;
	bool pixelCentres = false;
	Image::CBlankImageColor fillColor = Image::WhiteBlankImageColor;
	Twk::CSize resultSize;
};

} // namespace

// CreateAlgorithm spells the first two of these names as strings, so a renaming must be made there
// as well.
TWK_REGISTER_CLASS( CProjectiveTransformationParams, u"Image.ProjectiveTransformationParams" );
TWK_REGISTER_CLASS( CProjectiveTransformation, u"Image.ProjectiveTransformation" );
TWK_REGISTER_CLASS( CProjectiveTransformationParamsFactory, u"Image.ProjectiveTransformationParamsFactory" );

Twk::CPtr<IImage> WarpProjective( IImage* source, const std::array<double, 9>& matrix, const Twk::CSize& size, bool interpolation, bool fillOutside,
	const Image::CBlankImageColor& fill )
{
	// Black-white images are held as runs, not bytes, and ReadRaster handles only gray and colour.
	TWK_ASSERT( source != nullptr && source->GetColorType() != Image::ICT_BlackWhite );
	TWK_ASSERT( IsValidSize( size ) );
	// cv::warpPerspective inverts the matrix itself and does not report a singular one, so it is
	// tested before any pixels are read.
	CheckInvertible( matrix );
	const cv::Mat pixels = ReadRaster( source );
	const bool gray = source->GetColorType() == Image::ICT_Gray;
	// The components follow the channel order of the matrix from ReadRaster: one value for gray,
	// blue, green, red for colour.
	const cv::Scalar border = gray ? cv::Scalar( fill.Gray ) : cv::Scalar( fill.Rgb.Blue, fill.Rgb.Green, fill.Rgb.Red );
	// This header wraps the caller's array without copying it. The cast only satisfies the
	// constructor, which takes a non-const pointer; the entries are read and not changed.
	const cv::Mat forward( 3, 3, CV_64F, const_cast<double*>( matrix.data() ) );
	cv::Mat warped;
	// Without the inverse-map flag OpenCV takes the matrix as source to result, which is the
	// direction of H. The border value has an effect only in constant mode; replication ignores
	// it.
	cv::warpPerspective( pixels, warped, forward, cv::Size( size.cx, size.cy ), interpolation ? cv::INTER_LINEAR : cv::INTER_NEAREST,
		fillOutside ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, border );
	return WriteRaster( source, warped );
}

std::array<double, 9> ContinuousHomography( const std::array<double, 9>& matrix )
{
	// T (1/2) H T (-1/2).
	const std::array<double, 9> toIndices{ 1, 0, -0.5, 0, 1, -0.5, 0, 0, 1 };
	// An index is a position less 0.5, so the product goes from positions to indices, applies H,
	// and goes back. Doubling by H = diag(2, 2, 1) gives x' = 2 (x - 0.5) + 0.5 = 2x - 0.5: the
	// centre of pixel 0, at 0.5, stays at 0.5.
	const std::array<double, 9> toPositions{ 1, 0, 0.5, 0, 1, 0.5, 0, 0, 1 };
	std::array<double, 9> right{};
	std::array<double, 9> result{};
	// The rightmost factor acts first on a point, so the shift to indices is multiplied onto the
	// right of H and the shift back onto the left.
	Multiply( matrix, toIndices, right );
	Multiply( toPositions, right, result );
	return result;
}

} // namespace ImageSiblings
