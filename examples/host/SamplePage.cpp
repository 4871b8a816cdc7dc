#include "SamplePage.h"

#include "image/module/ImageServices.h"

#include "pages/RenderedPages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ImageHost {

namespace {

// Levels of brightness the light loses: linearly from none at the top-left
// corner to RampDepth at the bottom-right one, and a shadow of ShadowDepth at
// the left edge falling off over about ShadowWidth pixels.
constexpr double RampDepth = 70;
constexpr double ShadowDepth = 90;
constexpr double ShadowWidth = 220;

} // namespace

Twk::CPtr<Image::IImage> MakeSamplePage( Image::IImageServices& services )
{
	RenderedPages::CPageRequest request;
	request.Layout = RenderedPages::TLayout::TwoColumns;
	request.Angle = SampleAngle;
	request.PointSize = 10;
	request.Photo = true;
	request.Table = true;
	request.Seed = 7;
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );

	const Twk::CPtr<Image::IImage> image = services.CreateGrayMemoryImage( page.Width, page.Height, request.Dpi, 4 );
	const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( image.Ptr() );
	std::vector<double> shadow( static_cast<size_t>( page.Width ) );
	for( int x = 0; x < page.Width; x++ ) {
		const double distance = x / ShadowWidth;
		shadow[static_cast<size_t>( x )] = ShadowDepth * std::exp( -distance * distance / 2 );
	}
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* darkness = page.GrayRow( y );
		Image::CGrayColor* line = writer->GetLineBuffer( y );
		for( int x = 0; x < page.Width; x++ ) {
			// The light scales the brightness the page reflects.
			const double loss = RampDepth * ( static_cast<double>( x ) / page.Width + static_cast<double>( y ) / page.Height ) / 2 +
				shadow[static_cast<size_t>( x )];
			const double brightness = ( 255 - darkness[x] ) * ( 1 - loss / 255 );
			line[x] = static_cast<Image::CGrayColor>( std::clamp( std::lround( 255 - brightness ), 0L, 255L ) );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

} // namespace ImageHost
