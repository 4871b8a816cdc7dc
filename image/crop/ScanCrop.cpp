/*
 * Grows a rectangle outwards over quiet parts of an image's gradient. FindCropRect computes the
 * gradient image once, then places a strip just outside each edge in turn and lets Slide push it
 * on for as long as GetStripDensity stays within the limit. Each edge is updated before the next
 * strip is built, so later strips span the sides already widened. Coordinates stay in CWideRect
 * until a rectangle is known to fit 32 bits.
 */
#include "image/crop/ScanCrop.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>

namespace Image {

TWK_REGISTER_CLASS( CScanCrop, u"Image.ScanCrop" );

namespace {

// A rectangle in 64 bits: sums of 32-bit coordinates and steps stay exact.
struct CWideRect {
	int64_t left = 0;
	int64_t top = 0;
	int64_t right = 0;
	int64_t bottom = 0;

	bool IsEmpty() const { return left >= right || top >= bottom; }
	// Non-empty and within the bounds.
	bool LiesIn( const CWideRect& bounds ) const
	{
		// Right and bottom are exclusive, so they may equal the bounds.
		return !IsEmpty() && left >= bounds.left && top >= bounds.top && right <= bounds.right && bottom <= bounds.bottom;
	}
	CWideRect Moved( int64_t dx, int64_t dy ) const { return { left + dx, top + dy, right + dx, bottom + dy }; }
	// The common part; (0, 0, 0, 0) when there is none.
	CWideRect Intersected( const CWideRect& other ) const
	{
		const CWideRect common{ std::max( left, other.left ), std::max( top, other.top ), std::min( right, other.right ),
			std::min( bottom, other.bottom ) };
		return common.IsEmpty() ? CWideRect() : common;
	}
	// Only for rectangles within an image.
	Twk::CRect Narrow() const
	{
		return Twk::CRect( static_cast<int>( left ), static_cast<int>( top ), static_cast<int>( right ), static_cast<int>( bottom ) );
	}
};

CWideRect Widen( const Twk::CRect& rect )
{
	return { rect.left, rect.top, rect.right, rect.bottom };
}

CWideRect ImageRect( IImage& image )
{
	const Twk::CPtr<IImageInfo> info = image.GetImageInfo();
	return { 0, 0, info->GetWidth(), info->GetHeight() };
}

// Slides a strip that lies in the image; answers its new place.
CWideRect Slide( IImage* edges, const CWideRect& bounds, CWideRect strip, int64_t dx, int64_t dy )
{
	// The strip is the last accepted place and next the one on trial. LiesIn runs before Narrow,
	// so the casts see only coordinates within the image.
	for( CWideRect next = strip.Moved( dx, dy ); next.LiesIn( bounds ); next = next.Moved( dx, dy ) ) {
		if( CScanCrop::GetStripDensity( edges, next.Narrow() ) > CScanCrop::MaxStripDensity ) {
			break;
		}
		strip = next;
	}
	return strip;
}

} // namespace

void CScanCrop::FindCropRect( Twk::CRect& result, IImage* image, const Twk::CRect& rect )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the scan crop needs an image" );
	}
	const CWideRect bounds = ImageRect( *image );
	if( rect.left >= rect.right || rect.top >= rect.bottom ) {
		result = bounds.Narrow();
		return;
	}
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	const Twk::CPtr<IImage> edges = CalculateGradientMagnitude( gray.Ptr() );

	const CWideRect given = Widen( rect );
	// In a 1000 x 1000 image, (100, 100, 500, 700) becomes (98, 98, 502, 702). A rectangle wholly
	// outside the image becomes (0, 0, 0, 0); its four strips are then empty or off the image, and
	// it is returned as it is.
	CWideRect r = CWideRect{ given.left - Inflation, given.top - Inflation, given.right + Inflation, given.bottom + Inflation }.Intersected( bounds );
	// Left, top, right, bottom: the first strip outside the edge, the step
	// that moves it outwards, and the edge takes the strip's outer side.
	r = r.Intersected( bounds );
	// From a left edge of 98 the first strip covers columns 90 to 97 and is taken unmeasured; the
	// next, 82 to 89, is the first one measured. On a quiet page the edge ends at 2, since a
	// further step would leave the image. An edge nearer than StripSide to the border does not
	// move.
	if( const CWideRect strip{ r.left - StripSide, r.top, r.left, r.bottom }; strip.LiesIn( bounds ) ) {
		r.left = Slide( edges.Ptr(), bounds, strip, -StripSide, 0 ).left;
	}
	r = r.Intersected( bounds );
	// This strip already spans the new left edge, so reordering the four steps can change the
	// result.
	if( const CWideRect strip{ r.left, r.top - StripSide, r.right, r.top }; strip.LiesIn( bounds ) ) {
		r.top = Slide( edges.Ptr(), bounds, strip, 0, -StripSide ).top;
	}
	r = r.Intersected( bounds );
	if( const CWideRect strip{ r.right, r.top, r.right + StripSide, r.bottom }; strip.LiesIn( bounds ) ) {
		r.right = Slide( edges.Ptr(), bounds, strip, StripSide, 0 ).right;
	}
	r = r.Intersected( bounds );
	if( const CWideRect strip{ r.left, r.bottom, r.right, r.bottom + StripSide }; strip.LiesIn( bounds ) ) {
		r.bottom = Slide( edges.Ptr(), bounds, strip, 0, StripSide ).bottom;
	}
	result = r.Intersected( bounds ).Narrow();
}

float CScanCrop::GetStripDensity( IImage* image, const Twk::CRect& rect )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "a strip density needs a gray image" );
	}
	// Clipping before the division makes the share relate to the pixels really counted.
	const CWideRect area = Widen( rect ).Intersected( ImageRect( *image ) );
	if( area.IsEmpty() ) {
		return 0.0f;
	}
	const Twk::CPtr<IImageReader> reader = image->GetImageReader();
	IGrayImageReader* grayReader = Twk::CheckedCast<IGrayImageReader>( reader.Ptr() );
	int64_t marked = 0;
	for( int y = static_cast<int>( area.top ); y < static_cast<int>( area.bottom ); y++ ) {
		const CGrayColor* line = grayReader->GetLine( y );
		// In a strip of 8 x 100 pixels, 94 marked ones give 29.96 and the slide goes on; 95 give
		// 30.28 and stop it.
		marked += std::count_if( line + area.left, line + area.right, []( CGrayColor value ) { return value > 0; } );
		reader->ReleaseLine( y );
	}
	const int64_t pixels = ( area.right - area.left ) * ( area.bottom - area.top );
	return static_cast<float>( 255.0 * static_cast<double>( marked ) / static_cast<double>( pixels ) );
}

void CScanCrop::SlideStrip( IImage* image, Twk::CRect& strip, const Twk::CPoint& step )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "a strip slides over an image" );
	}
	const CWideRect bounds = ImageRect( *image );
	// Narrowing loses nothing: the strip is either the caller's own or a place checked to lie in
	// the image.
	strip = Slide( image, bounds, Widen( strip ), step.x, step.y ).Narrow();
}

} // namespace Image
