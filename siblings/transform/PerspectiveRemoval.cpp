// The perspective removal and the single-page crop.
#include "siblings/transform/PerspectiveRemoval.h"

#include "siblings/transform/CoordinatesConverters.h"
#include "siblings/transform/ProjectiveTransformers.h"
#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/transform/PerspectiveMatrix.h"
#include "image/transform/PerspectiveRemoval.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ImageSiblings {

namespace {

using Drennix::Geometry::CFPoint;

// Corner indices of the quadrangle.
constexpr int TopLeft = 0;
// The indices run clockwise, in the order in which PageCorners lists the page's corners. The
// homography pairs the two lists by index, so both must keep this order.
constexpr int TopRight = 1;
constexpr int BottomRight = 2;
constexpr int BottomLeft = 3;

// The black-white threshold of a page rectified in gray.
constexpr uint8_t BlackWhiteLevel = 127;

// The subtraction is done in double, so far-apart 32-bit coordinates cannot overflow.
double Distance( const Twk::CPoint& a, const Twk::CPoint& b )
{
	return std::hypot( static_cast<double>( b.x ) - a.x, static_cast<double>( b.y ) - a.y );
}

// The upper limit is one more than an image side may be: an overlong side of 50000 becomes 32513,
// which FitsImageSide then refuses, while the cast to int stays in range. A length of 0.3 rounds
// to 0 and is raised to 1.
int RoundedSide( double length )
{
	return static_cast<int>( std::clamp( std::round( length ), 1.0, static_cast<double>( Image::MaxImageSide ) + 1 ) );
}

bool FitsImageSide( const Twk::CSize& size )
{
	return size.cx >= 1 && size.cx <= Image::MaxImageSide && size.cy >= 1 && size.cy <= Image::MaxImageSide;
}

// Keeps the order of the corners, on which the pairing with PageCorners rests.
Twk::CArray<CFPoint> Positions( const CQuadrangle& corners )
{
	Twk::CArray<CFPoint> points;
	for( const Twk::CPoint& corner : corners ) {
		points.push_back( CFPoint( corner ) );
	}
	return points;
}

// These are positions of page edges, not pixel indices, so the right edge is at cx and not at cx -
// 1. A page of 120 by 80 with margin 10 gives (10, 10), (110, 10), (110, 70), (10, 70). A negative
// margin puts the corners outside the page, which trims it.
Twk::CArray<CFPoint> PageCorners( const Twk::CSize& pageSize, int margin )
{
	const double left = margin;
	const double top = margin;
	const double right = static_cast<double>( pageSize.cx ) - margin;
	const double bottom = static_cast<double>( pageSize.cy ) - margin;
	return { CFPoint( left, top ), CFPoint( right, top ), CFPoint( right, bottom ), CFPoint( left, bottom ) };
}

// The warp's matrix of pixel indices from the homography of positions:
// T(-1/2) H T(1/2).
std::array<double, 9> IndexMatrix( const std::array<double, 9>& h )
{
	// Pixel i has its centre at position i + 0.5. Multiplying by T(1/2) on the right changes only
	// the last column, which gains half the sum of the other two.
	std::array<double, 9> right{};
	for( int i = 0; i < 3; i++ ) {
		right[3 * i] = h[3 * i];
		right[3 * i + 1] = h[3 * i + 1];
		right[3 * i + 2] = h[3 * i + 2] + 0.5 * ( h[3 * i] + h[3 * i + 1] );
	}
	std::array<double, 9> result = right;
	// Multiplying by T(-1/2) on the left takes half of the bottom row from each of the upper two.
	// The identity stays the identity, while a doubling gets an offset of 0.5: index 0 is position
	// 0.5, goes to position 1, and that is index 0.5.
	for( int j = 0; j < 3; j++ ) {
		result[j] = right[j] - 0.5 * right[6 + j];
		result[3 + j] = right[3 + j] - 0.5 * right[6 + j];
	}
	return result;
}

// Corners and ratio may be set in any order, as nothing is judged until a size is asked for.
// Nothing is cached either: size and homography are worked out anew from the current settings at
// each call.
class CRemovePerspectiveDistortion : public Image::IRemovePerspectiveDistortion {
public:
	void SetTopLeft( const Twk::CPoint& point ) override { corners[TopLeft] = point; }
	void SetTopRight( const Twk::CPoint& point ) override { corners[TopRight] = point; }
	void SetBottomLeft( const Twk::CPoint& point ) override { corners[BottomLeft] = point; }
	void SetBottomRight( const Twk::CPoint& point ) override { corners[BottomRight] = point; }
	Twk::CPoint GetTopLeft() const override { return corners[TopLeft]; }
	Twk::CPoint GetTopRight() const override { return corners[TopRight]; }
	Twk::CPoint GetBottomLeft() const override { return corners[BottomLeft]; }
	Twk::CPoint GetBottomRight() const override { return corners[BottomRight]; }
	// Makes the same test that GetResultSize turns into an internal error, so callers can ask here
	// first.
	bool IsValid() const override
	{
		const std::optional<Twk::CSize> size = RectifiedSize( corners, aspectRatio );
		return size.has_value() && FitsImageSide( *size );
	}
	void SetAspectRatio( double ratio ) override
	{
		// The ratio is the long side over the short one, so it cannot be below 1; 0.0 switches it
		// off. NaN fails both comparisons.
		TWK_ASSERT( ratio == 0.0 || ratio >= 1.0 );
		aspectRatio = ratio;
	}
	double GetAspectRatio() const override { return aspectRatio; }
	Twk::CSize GetResultSize() const override
	{
		const std::optional<Twk::CSize> size = RectifiedSize( corners, aspectRatio );
		if( !size.has_value() || !FitsImageSide( *size ) ) {
			TWK_INTERNAL_ERROR( "the quadrangle of the perspective removal is not valid" );
		}
		return *size;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( const Twk::CSize& sourceSize ) const override
	{
		// Asking for the size comes first because it also stops a quadrangle that has no usable
		// homography.
		const Twk::CSize size = GetResultSize();
		return CreatePerspectiveConverter( sourceSize, size, RectifyingHomography( corners, size, 0 ) );
	}
	Twk::CPtr<IImage> Transform( IImage* source, Image::ICompoundCoordinatesConverter* chain ) const override
	{
		TWK_ASSERT( source != nullptr );
		const Twk::CSize size = GetResultSize();
		// Size and homography are obtained just as in CreateCoordinatesConverter, so a converter
		// made separately maps points as the image was warped.
		return RectifyQuadrangle( source, RectifyingHomography( corners, size, 0 ), size, Image::WhiteBlankImageColor, chain );
	}

private:
	// Four equal points are not a strictly convex quadrangle, so a new object is not valid until
	// its corners are set.
	CQuadrangle corners{};
	double aspectRatio = 0.0;
};

// Holds settings without judging the corners; whether they can be cropped is decided by
// PlanPageCrop.
class CSinglePageCropParams : public Image::ISinglePageCropParams {
public:
	void SetCorners( const std::array<Twk::CPoint, 4>& value ) override { corners = value; }
	std::array<Twk::CPoint, 4> GetCorners() const override { return corners; }
	void SetCorner( int index, const Twk::CPoint& corner ) override
	{
		TWK_ASSERT( index >= 0 && index < 4 );
		corners[static_cast<size_t>( index )] = corner;
	}
	Twk::CPoint GetCorner( int index ) const override
	{
		TWK_ASSERT( index >= 0 && index < 4 );
		return corners[static_cast<size_t>( index )];
	}
	void SetOffset( double value ) override
	{
		// The offset is a fraction of the page's mean side and may be negative. Infinity and NaN
		// are kept out because the margin is computed from it.
		TWK_ASSERT( std::isfinite( value ) );
		offset = value;
	}
	double GetOffset() const override { return offset; }
	void SetFillColor( const Image::CBlankImageColor& color ) override { fillColor = color; }
	Image::CBlankImageColor GetFillColor() const override { return fillColor; }

	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// Everything is read into a copy, so a record that fails halfway leaves this object
		// unchanged. When storing, the copy is simply dropped.
		CSinglePageCropParams loaded = *this;
		for( Twk::CPoint& corner : loaded.corners ) {
			int32_t x = corner.x;
			int32_t y = corner.y;
			archive.Serialize( x );
			archive.Serialize( y );
			corner = Twk::CPoint( x, y );
		}
		archive.Serialize( loaded.offset );
		Image::SerializeColor( archive, loaded.fillColor );
		if( archive.IsLoading() ) {
			// Loaded values bypass SetOffset, so its condition is repeated here.
			if( !std::isfinite( loaded.offset ) ) {
				archive.ThrowBadArchive();
			}
			*this = loaded;
		}
	}

private:
	CQuadrangle corners{};
	double offset = 0.0;
	Image::CBlankImageColor fillColor = Image::WhiteBlankImageColor;
};

// The crop of a page: its rectified size with the margin, and the margin.
struct CPageCrop {
	Twk::CSize Size;
	int Margin = 0;
};

// The one place that decides whether a page can be cropped. It reports failure as an empty result,
// which CanTransform passes on as false and CheckedPageCrop turns into an error.
std::optional<CPageCrop> PlanPageCrop( const Image::ISinglePageCropParams& params )
{
	const std::optional<Twk::CSize> page = RectifiedSize( params.GetCorners(), 0.0 );
	if( !page.has_value() ) {
		return std::nullopt;
	}
	// A page of 1000 by 2000 with offset 0.02 gets the margin 0.02 * 3000 / 2 = 30 and becomes
	// 1060 by 2060; with -0.1 the margin is -150 and the result 700 by 1700. The values stay in
	// double because a large offset could exceed an int.
	const double margin = std::round( params.GetOffset() * ( static_cast<double>( page->cx ) + page->cy ) / 2 );
	const double width = page->cx + 2 * margin;
	const double height = page->cy + 2 * margin;
	// Written as a negated range test, so NaN is refused too. The casts below rely on this check
	// having passed.
	if( !( width >= 1 && width <= Image::MaxImageSide && height >= 1 && height <= Image::MaxImageSide ) ) {
		return std::nullopt;
	}
	return CPageCrop{ Twk::CSize( static_cast<int>( width ), static_cast<int>( height ) ), static_cast<int>( margin ) };
}

// For callers that cannot go on without a crop; CanTransform is the way to ask beforehand.
CPageCrop CheckedPageCrop( Twk::IObject* params )
{
	const std::optional<CPageCrop> crop = PlanPageCrop( ParamsOf<Image::ISinglePageCropParams>( params ) );
	if( !crop.has_value() ) {
		TWK_INTERNAL_ERROR( "the quadrangle of the single-page crop cannot be cropped" );
	}
	return *crop;
}

// Size, converter, image and CanTransform all rest on PlanPageCrop, so they agree about the same
// parameters. The source's size has no part in that decision.
class CSinglePageCropTransform : public Image::ISinglePageCropTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const CPageCrop crop = CheckedPageCrop( params );
		const auto& settings = ParamsOf<Image::ISinglePageCropParams>( params );
		// The size already includes the margin on both sides; the homography gets the margin as
		// well, so the page's corners land inside it and the strip around them shows what the
		// source has there, or the fill.
		return RectifyQuadrangle( source, RectifyingHomography( settings.GetCorners(), crop.Size, crop.Margin ), crop.Size,
			settings.GetFillColor(), chain );
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		const CPageCrop crop = CheckedPageCrop( params );
		const auto& settings = ParamsOf<Image::ISinglePageCropParams>( params );
		return CreatePerspectiveConverter( sourceSize, crop.Size, RectifyingHomography( settings.GetCorners(), crop.Size, crop.Margin ) );
	}
	bool GetResultSize( Twk::CSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		resultSize = CheckedPageCrop( params ).Size;
		return true;
	}
	bool CanTransform( const Twk::CSize&, Twk::IObject* params ) override
	{
		return PlanPageCrop( ParamsOf<Image::ISinglePageCropParams>( params ) ).has_value();
	}
};

} // namespace

TWK_REGISTER_CLASS( CRemovePerspectiveDistortion, u"Image.RemovePerspectiveDistortion" );
TWK_REGISTER_CLASS( CSinglePageCropParams, u"Image.SinglePageCropParams" );
TWK_REGISTER_CLASS( CSinglePageCropTransform, u"Image.SinglePageCropTransform" );

bool IsStrictlyConvexClockwise( const CQuadrangle& corners )
{
	// Takes the cross product of each pair of neighbouring edges, wrapping round at the end. With
	// four corners, four positive turns leave only a simple convex shape; a self-crossing order
	// produces turns of both signs.
	for( size_t i = 0; i < corners.size(); i++ ) {
		const Twk::CPoint& a = corners[i];
		const Twk::CPoint& b = corners[( i + 1 ) % 4];
		const Twk::CPoint& c = corners[( i + 2 ) % 4];
		// For (0, 0), (10, 0), (10, 10) the turn is 10 * 10 - 0 * 0 = 100, positive for clockwise
		// with y down. Differences of 32-bit coordinates take 33 bits, so their products can
		// exceed 64 bits.
		const __int128 turn = static_cast<__int128>( static_cast<int64_t>( b.x ) - a.x ) * ( static_cast<int64_t>( c.y ) - b.y ) -
			static_cast<__int128>( static_cast<int64_t>( b.y ) - a.y ) * ( static_cast<int64_t>( c.x ) - b.x );
		// Zero means three corners in a line or two equal neighbours.
		if( turn <= 0 ) {
			return false;
		}
	}
	return true;
}

std::optional<Twk::CSize> RectifiedSize( const CQuadrangle& corners, double ratio )
{
	if( !IsStrictlyConvexClockwise( corners ) ) {
		return std::nullopt;
	}
	int width = RoundedSide( std::max( Distance( corners[TopLeft], corners[TopRight] ), Distance( corners[BottomLeft], corners[BottomRight] ) ) );
	int height = RoundedSide( std::max( Distance( corners[TopLeft], corners[BottomLeft] ), Distance( corners[TopRight], corners[BottomRight] ) ) );
	if( ratio != 0.0 ) {
		// The longer side is kept and the other derived from it: 2000 by 1200 with ratio 1.5
		// becomes 2000 by 1333. Equal sides count as wide, so the height is the one that shrinks.
		if( width >= height ) {
			height = RoundedSide( width / ratio );
		} else {
			width = RoundedSide( height / ratio );
		}
	}
	const Twk::CSize size( width, height );
	// The homography is tried only for sizes an image can have. An oversized result is returned
	// without that test, so callers must check the size themselves.
	if( FitsImageSide( size ) && !Image::CanCalculatePerspectiveMatrix( Positions( corners ), PageCorners( size, 0 ) ) ) {
		return std::nullopt;
	}
	return size;
}

// Meant for corners that RectifiedSize has accepted. The nine values are read row by row in
// IndexMatrix.
std::array<double, 9> RectifyingHomography( const CQuadrangle& corners, const Twk::CSize& pageSize, int margin )
{
	std::array<double, 9> matrix{};
	Image::CalculatePerspectiveMatrix( Positions( corners ), PageCorners( pageSize, margin ), matrix.data() );
	return matrix;
}

Twk::CPtr<IImage> RectifyQuadrangle( IImage* source, const std::array<double, 9>& homography, const Twk::CSize& pageSize,
	const Image::CBlankImageColor& fill, Image::ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( source != nullptr && FitsImageSide( pageSize ) );
	// The warp works on pixel indices, while the converter appended below takes the homography of
	// positions unchanged.
	const std::array<double, 9> indices = IndexMatrix( homography );
	Twk::CPtr<IImage> result;
	// Runs cannot be interpolated, so a black-white source is warped as gray and thresholded
	// afterwards.
	if( source->GetColorType() == Image::ICT_BlackWhite ) {
		const Twk::CPtr<IImage> gray = Image::ConvertColorityToGray( source, nullptr );
		Image::CBlankImageColor grayFill = fill;
		// Gray here grows with darkness: black is 255 and white 0. The gray fill is derived from
		// the black-white member, so the outside comes back from the threshold in the colour asked
		// for.
		grayFill.Gray = fill.BlackWhite == 0 ? 255 : 0;
		result = Image::ConvertToBlackWhite( WarpProjective( gray.Ptr(), indices, pageSize, true, true, grayFill ).Ptr(), BlackWhiteLevel );
	} else {
		result = WarpProjective( source, indices, pageSize, true, true, fill );
	}
	// The step is appended after the warp, so a failed warp leaves the chain untouched. It uses
	// the size of the source as given, not of a gray intermediate.
	if( chain != nullptr ) {
		chain->Append( CreatePerspectiveConverter( ImageSize( source ), pageSize, homography ).Ptr() );
	}
	return result;
}

} // namespace ImageSiblings
