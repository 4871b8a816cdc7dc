/*
 * Draws report pictures in a plain array of RGB pixels and turns the array into an image at the
 * end. The two public functions work alike: they choose a scale that only shrinks, reduce the
 * pages, paint them into the array, draw marks on top and hand the pixels to PictureImage.
 * Painting must come before drawing, since it overwrites whole rows. The drawing helpers take no
 * column offset, so they can mark only a page that starts at the picture's left edge.
 */
#include "Picture.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/StretchTransformer.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace ImageHost {

namespace {

// Shows in the gap between two pages and below the shorter one.
constexpr Image::CRGBColor Background{ 200, 200, 200 };
constexpr Image::CRGBColor LineColour{ 0, 0, 230 };
// Lines drawn across the page, and their thickness in picture pixels.
constexpr int LineCount = 8;
constexpr double LineThickness = 3;

Twk::CSize SizeOf( Image::IImage& image )
{
	const Twk::CPtr<Image::IImageInfo> info = image.GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

// The image reduced by the scale: black-white pages become gray, so that the
// reduction keeps strokes thinner than a pixel visible.
Twk::CPtr<Image::IImage> Reduce( Image::IImage& image, Image::IImageTransformationServices& transformations, double scale )
{
	// The image itself is returned, not a copy, so small pages are never enlarged.
	if( scale >= 1 ) {
		return Twk::CPtr<Image::IImage>( &image );
	}
	const Twk::CPtr<Image::IImageInfo> info = image.GetImageInfo();
	// Each side is rounded to the nearest pixel but kept at one or more, so that a very thin image
	// does not vanish: at scale 0.25 a width of 2481 gives 620 and a width of 1 stays 1.
	const Twk::CSize size( std::max( 1, static_cast<int>( std::lround( info->GetWidth() * scale ) ) ),
		std::max( 1, static_cast<int>( std::lround( info->GetHeight() * scale ) ) ) );
	if( image.GetColorType() == Image::ICT_BlackWhite ) {
		return transformations.StretchBWToGray( &image, size );
	}
	const Twk::CPtr<Image::IStretchParams> params = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	// The resolution shrinks with the pixels, which keeps the printed size: 300 at scale 0.25
	// becomes 75.
	params->SetTargetSize( size, std::max( 1, static_cast<int>( std::lround( info->GetHorizontalResolution() * scale ) ) ),
		std::max( 1, static_cast<int>( std::lround( info->GetVerticalResolution() * scale ) ) ) );
	params->SetMethod( Image::SM_Interpolating );
	const Twk::CPtr<Image::IImageTransformer> stretch = Twk::CreateObject<Image::IImageTransformer>( u"Image.StretchTransformer" );
	return stretch->Transform( &image, params.Ptr(), nullptr );
}

// The image's rows as RGB into the picture's pixels from column left on.
void Paint( Image::IImage& image, std::vector<Image::CRGBColor>& picture, int pictureWidth, int left )
{
	const Twk::CSize size = SizeOf( image );
	// Gives the first pixel of the image's row y in the picture. The product is made in size_t so
	// that it cannot overflow an int. With a picture 100 wide and left 60, row 2 starts at 260.
	// The picture must hold left plus the image's width in each row, and as many rows as the
	// image.
	const auto row = [&]( int y ) { return picture.data() + static_cast<size_t>( y ) * static_cast<size_t>( pictureWidth ) + left; };
	switch( image.GetColorType() ) {
		case Image::ICT_BlackWhite: {
			const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( &image );
			for( int y = 0; y < size.cy; y++ ) {
				Image::CRGBColor* target = row( y );
				// Strokes list just the black runs, so the row is made white first.
				std::fill( target, target + size.cx, Image::CRGBColor{ 255, 255, 255 } );
				// A line is a list of strokes closed by a terminator, and End is exclusive: a
				// stroke from 3 to 7 blackens pixels 3 to 6.
				for( const Image::CRleStroke* stroke = reader->GetLine( y ); !Image::IsTerminator( *stroke ); stroke++ ) {
					std::fill( target + stroke->Start, target + stroke->End, Image::CRGBColor{ 0, 0, 0 } );
				}
				reader->ReleaseLine( y );
			}
			break;
		}
		case Image::ICT_Gray: {
			const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( &image );
			for( int y = 0; y < size.cy; y++ ) {
				const Image::CGrayColor* source = reader->GetLine( y );
				std::transform( source, source + size.cx, row( y ), []( Image::CGrayColor darkness ) {
					// Gray values count darkness, so they are inverted: 0 becomes white 255, and
					// 255 becomes black 0.
					const auto level = static_cast<uint8_t>( 255 - darkness );
					return Image::CRGBColor{ level, level, level };
				} );
				reader->ReleaseLine( y );
			}
			break;
		}
		case Image::ICT_Color: {
			const auto reader = Image::GetRGBImageReader( &image );
			for( int y = 0; y < size.cy; y++ ) {
				const Image::CRGBColor* source = reader->GetLine( y );
				std::copy( source, source + size.cx, row( y ) );
				// As in the other cases, a line is released only after its pixels have been copied
				// out.
				reader->ReleaseLine( y );
			}
			break;
		}
	}
}

// Lines at the angle, evenly spaced down the page's part of the picture,
// blended half with the line colour so that the text stays readable under them.
void DrawDirection( std::vector<Image::CRGBColor>& picture, int pictureWidth, Twk::CSize page, double degrees )
{
	// Rows count downwards, so a positive angle draws lines that descend to the right.
	const double slope = std::tan( degrees * std::numbers::pi / 180 );
	// Vertical reach of a line of that thickness measured across it.
	const double halfReach = LineThickness / 2 * std::sqrt( 1 + slope * slope );
	for( int line = 0; line < LineCount; line++ ) {
		// Each line sits in the middle of its own band: on a page 800 high the eight lines cross
		// the centre column at 50, 150 and so on to 750.
		const double middle = page.cy * ( line + 0.5 ) / LineCount;
		for( int x = 0; x < page.cx; x++ ) {
			const double y = middle + ( x - page.cx / 2.0 ) * slope;
			// Clamping to the page can put top below bottom; the loop then draws nothing, which is
			// how a line that leaves the page is cut off.
			const int top = std::max( 0, static_cast<int>( std::ceil( y - halfReach ) ) );
			const int bottom = std::min( page.cy - 1, static_cast<int>( std::floor( y + halfReach ) ) );
			for( int row = top; row <= bottom; row++ ) {
				Image::CRGBColor& pixel = picture[static_cast<size_t>( row ) * static_cast<size_t>( pictureWidth ) + static_cast<size_t>( x )];
				// The sum is made in int, so it cannot wrap at 255; 255 and 230 give 242.
				pixel.Blue = static_cast<uint8_t>( ( pixel.Blue + LineColour.Blue ) / 2 );
				pixel.Green = static_cast<uint8_t>( ( pixel.Green + LineColour.Green ) / 2 );
				pixel.Red = static_cast<uint8_t>( ( pixel.Red + LineColour.Red ) / 2 );
			}
		}
	}
}

// The outline's sides (points scaled into the picture, the last joined to
// the first), as thick lines of the line colour; what falls outside the
// page's part is left out.
void DrawOutline( std::vector<Image::CRGBColor>& picture, int pictureWidth, Twk::CSize page, std::span<const Twk::CPoint> points, double scale )
{
	const double half = LineThickness / 2;
	// An empty outline draws nothing, and a single point is joined to itself and becomes a dot.
	for( size_t k = 0; k < points.size(); k++ ) {
		const double x0 = points[k].x * scale;
		const double y0 = points[k].y * scale;
		const double x1 = points[( k + 1 ) % points.size()].x * scale;
		const double y1 = points[( k + 1 ) % points.size()].y * scale;
		const double length = std::hypot( x1 - x0, y1 - y0 );
		// One step per pixel of length, rounded up, keeps neighbouring stamps at most a pixel
		// apart, so the side has no gaps. The minimum of one avoids a division by zero when both
		// ends coincide.
		const int steps = std::max( 1, static_cast<int>( std::ceil( length ) ) );
		for( int step = 0; step <= steps; step++ ) {
			const double x = x0 + ( x1 - x0 ) * step / steps;
			const double y = y0 + ( y1 - y0 ) * step / steps;
			// Stamps a small square around the point: for y = 10 it covers rows 8 to 11. The
			// limits cut it at the page's edges, which also keeps the index inside the picture.
			for( int row = std::max( 0, static_cast<int>( std::floor( y - half ) ) ); row <= std::min( page.cy - 1.0, y + half ); row++ ) {
				for( int column = std::max( 0, static_cast<int>( std::floor( x - half ) ) ); column <= std::min( page.cx - 1.0, x + half );
					 column++ ) {
					picture[static_cast<size_t>( row ) * static_cast<size_t>( pictureWidth ) + static_cast<size_t>( column )] = LineColour;
				}
			}
		}
	}
}

// Digits of 5 x 7 cells, a row a byte, the leftmost cell the highest of five bits.
constexpr uint8_t DigitRows[10][7] = { { 14, 17, 19, 21, 25, 17, 14 }, { 4, 12, 4, 4, 4, 4, 14 }, { 14, 17, 1, 2, 4, 8, 31 },
	{ 31, 2, 4, 2, 1, 17, 14 }, { 2, 6, 10, 18, 31, 2, 2 }, { 31, 16, 30, 1, 1, 17, 14 }, { 6, 8, 16, 30, 17, 17, 14 }, { 31, 1, 2, 4, 8, 8, 8 },
	{ 14, 17, 17, 14, 17, 17, 14 }, { 14, 17, 17, 15, 1, 2, 12 } };
// Picture pixels of a digit cell, and cells between digits.
constexpr int DigitCell = 4;
// Also used as the white margin around the digits.
constexpr int DigitGap = 1;

// The number in the line colour on a white box, centred on (x, y) and held
// inside the page's part.
void DrawNumber( std::vector<Image::CRGBColor>& picture, int pictureWidth, Twk::CSize page, int number, double x, double y )
{
	// The number must not be negative, because a minus sign would give an index outside the digit
	// table.
	const std::string digits = std::to_string( number );
	const int count = static_cast<int>( digits.size() );
	// One digit needs 7 cells across, 28 pixels, and two need 13 cells, 52 pixels; the height is 9
	// cells, 36 pixels.
	const int width = ( count * ( 5 + DigitGap ) + DigitGap ) * DigitCell;
	const int height = ( 7 + 2 * DigitGap ) * DigitCell;
	// The inner maximum keeps the upper limit from falling below 0, which std::clamp requires,
	// when the page is narrower than the box.
	const int left = std::clamp( static_cast<int>( std::lround( x ) ) - width / 2, 0, std::max( 0, page.cx - width ) );
	const int top = std::clamp( static_cast<int>( std::lround( y ) ) - height / 2, 0, std::max( 0, page.cy - height ) );
	// Left and top are never negative, so only the right and bottom edges are tested; a box larger
	// than the page is cut there.
	const auto cell = [&]( int column, int row ) -> Image::CRGBColor* {
		return column < page.cx && row < page.cy ? &picture[static_cast<size_t>( row ) * static_cast<size_t>( pictureWidth ) + static_cast<size_t>( column )]
												 : nullptr;
	};
	for( int row = top; row < top + height; row++ ) {
		for( int column = left; column < left + width; column++ ) {
			if( Image::CRGBColor* pixel = cell( column, row ); pixel != nullptr ) {
				*pixel = Image::CRGBColor{ 255, 255, 255 };
			}
		}
	}
	for( int d = 0; d < count; d++ ) {
		const uint8_t* rows = DigitRows[digits[static_cast<size_t>( d )] - '0'];
		// Each further digit starts 6 cells, 24 pixels, after the one before it.
		const int digitLeft = left + ( DigitGap + d * ( 5 + DigitGap ) ) * DigitCell;
		for( int r = 0; r < 7; r++ ) {
			for( int c = 0; c < 5; c++ ) {
				// Column 0 tests bit 4 and column 4 tests bit 0; the shift is done before the
				// mask.
				if( ( rows[r] >> ( 4 - c ) & 1 ) == 0 ) {
					continue;
				}
				// Each set cell becomes a block of 4 x 4 pixels.
				for( int row = top + ( DigitGap + r ) * DigitCell; row < top + ( DigitGap + r + 1 ) * DigitCell; row++ ) {
					for( int column = digitLeft + c * DigitCell; column < digitLeft + ( c + 1 ) * DigitCell; column++ ) {
						if( Image::CRGBColor* pixel = cell( column, row ); pixel != nullptr ) {
							*pixel = LineColour;
						}
					}
				}
			}
		}
	}
}

// The pixels as an RGB image of the resolution.
Twk::CPtr<Image::IImage> PictureImage( Image::IImageServices& services, const std::vector<Image::CRGBColor>& pixels, int width, int height,
	int resolution )
{
	// A resolution of zero or less is raised to 1.
	const Twk::CPtr<Image::IImage> picture = services.CreateRGBMemoryImage( width, height, std::max( 1, resolution ), 4 );
	const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( picture.Ptr() );
	for( int y = 0; y < height; y++ ) {
		const Image::CRGBColor* source = pixels.data() + static_cast<size_t>( y ) * static_cast<size_t>( width );
		// The pixels must be packed row by row with exactly this width, as both callers lay them
		// out.
		std::copy( source, source + width, writer->GetLineBuffer( y ) );
		writer->ReleaseLine( y );
	}
	return picture;
}

} // namespace

Twk::CPtr<Image::IImage> MakeSideBySidePicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, Image::IImage& result, std::optional<double> angle, const std::optional<QuadrangleCorners>& quadrangle )
{
	// One scale from the taller image serves both, so that the page and the result stay comparable
	// in size.
	const int tallest = std::max( SizeOf( page ).cy, SizeOf( result ).cy );
	// An image twice as high as the limit gives 0.5, and one within the limit gives 1.
	const double scale = std::min( 1.0, static_cast<double>( MaxPictureHeight ) / tallest );
	const Twk::CPtr<Image::IImage> left = Reduce( page, transformations, scale );
	const Twk::CPtr<Image::IImage> right = Reduce( result, transformations, scale );
	const Twk::CSize leftSize = SizeOf( *left );
	const Twk::CSize rightSize = SizeOf( *right );
	const int width = leftSize.cx + PictureGap + rightSize.cx;
	const int height = std::max( leftSize.cy, rightSize.cy );

	std::vector<Image::CRGBColor> pixels( static_cast<size_t>( width ) * static_cast<size_t>( height ), Background );
	Paint( *left, pixels, width, 0 );
	Paint( *right, pixels, width, leftSize.cx + PictureGap );
	// The angle and the quadrangle belong to the page, so they are drawn on the left part only,
	// after both images are painted.
	if( angle.has_value() ) {
		DrawDirection( pixels, width, leftSize, *angle );
	}
	if( quadrangle.has_value() ) {
		// The scale is taken from the reduced width, not from the one asked for, because rounding
		// shifts it: 1001 pixels at 0.5 become 501, a true scale of about 0.5005.
		DrawOutline( pixels, width, leftSize, *quadrangle, static_cast<double>( leftSize.cx ) / SizeOf( page ).cx );
	}
	return PictureImage( services, pixels, width, height, left->GetImageInfo()->GetHorizontalResolution() );
}

Twk::CPtr<Image::IImage> MakeOutlinedPicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, const std::vector<std::vector<Twk::CPoint>>& outlines )
{
	const double scale = std::min( 1.0, static_cast<double>( MaxPictureHeight ) / SizeOf( page ).cy );
	const Twk::CPtr<Image::IImage> reduced = Reduce( page, transformations, scale );
	const Twk::CSize size = SizeOf( *reduced );
	std::vector<Image::CRGBColor> pixels( static_cast<size_t>( size.cx ) * static_cast<size_t>( size.cy ), Background );
	Paint( *reduced, pixels, size.cx, 0 );
	// Outline points are in pixels of the full page, so they need the scale really reached after
	// rounding.
	const double drawn = static_cast<double>( size.cx ) / SizeOf( page ).cx;
	for( const std::vector<Twk::CPoint>& outline : outlines ) {
		DrawOutline( pixels, size.cx, size, outline, drawn );
	}
	// Numbers over every outline, so that no side covers one.
	for( size_t i = 0; i < outlines.size(); i++ ) {
		double x = 0;
		double y = 0;
		// The number goes to the mean of the corners: (0, 0), (100, 0), (100, 50) and (0, 50) give
		// (50, 25), which is then scaled.
		for( const Twk::CPoint& point : outlines[i] ) {
			x += point.x;
			y += point.y;
		}
		// The minimum of one avoids dividing by zero for an empty outline, whose number then lands
		// in the top-left corner.
		const double count = static_cast<double>( std::max<size_t>( 1, outlines[i].size() ) );
		// Numbers follow the order of the outlines, starting at 1.
		DrawNumber( pixels, size.cx, size, static_cast<int>( i + 1 ), x / count * drawn, y / count * drawn );
	}
	return PictureImage( services, pixels, size.cx, size.cy, reduced->GetImageInfo()->GetHorizontalResolution() );
}

} // namespace ImageHost
