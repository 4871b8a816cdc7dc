/*
 * Builds the test images in memory from rendered pages and fields. The two gray pages share one
 * rendering step that also applies the uneven light; the glare page then changes the darkness
 * buffer before it is turned into an image. The colour page blends paper, ink and stamp for each
 * pixel, and the form field is encoded as runs of black pixels. Images are filled a row at a time
 * through a writer: get the line buffer, fill it, release it, with a commit before the release for
 * the runs.
 */
#include "SamplePage.h"

#include "image/module/ImageServices.h"

#include "pages/FormFields.h"
#include "pages/PageDefects.h"
#include "pages/RenderedPages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ImageHost {

namespace {

// Levels of brightness the light loses: linearly from none at the top-left
// corner to RampDepth at the bottom-right one, and a shadow of ShadowDepth at
// the left edge falling off over about ShadowWidth pixels.
constexpr double RampDepth = 70;
constexpr double ShadowDepth = 90;
// The spread of a bell curve, not a hard edge: the shadow takes 90 levels at column 0, about 55 at
// column 220 and about 12 at column 440.
constexpr double ShadowWidth = 220;

// The rendered page's darkness of bare paper and of full ink, which the
// colour sample maps to its paper and ink colours.
constexpr double PaperDarkness = 14;
// Has to stay above PaperDarkness, since their difference is a divisor. Darkness 14 maps to no
// ink, 237 to full ink and 125.5 to half.
constexpr double InkDarkness = 237;

} // namespace

namespace {

// The gray sample's darkness, row by row, and its size.
struct CGraySample {
	// 0 is white and 255 black. Rows are packed without padding, so row y starts at y * Width.
	std::vector<uint8_t> Darkness;
	int Width = 0;
	int Height = 0;
	int Dpi = 0;
};

CGraySample RenderGraySample()
{
	RenderedPages::CPageRequest request;
	request.Layout = RenderedPages::TLayout::TwoColumns;
	request.Angle = SampleAngle;
	request.PointSize = 10;
	request.Photo = true;
	request.Table = true;
	request.Seed = 7;
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
	CGraySample sample{ std::vector<uint8_t>( static_cast<size_t>( page.Width ) * static_cast<size_t>( page.Height ) ), page.Width, page.Height,
		request.Dpi };
	// The shadow depends on the column alone, so its exponentials are computed once and reused for
	// every row.
	std::vector<double> shadow( static_cast<size_t>( page.Width ) );
	for( int x = 0; x < page.Width; x++ ) {
		const double distance = x / ShadowWidth;
		shadow[static_cast<size_t>( x )] = ShadowDepth * std::exp( -distance * distance / 2 );
	}
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* darkness = page.GrayRow( y );
		uint8_t* line = sample.Darkness.data() + static_cast<size_t>( y ) * static_cast<size_t>( page.Width );
		for( int x = 0; x < page.Width; x++ ) {
			// The light scales the brightness the page reflects.
			const double loss = RampDepth * ( static_cast<double>( x ) / page.Width + static_cast<double>( y ) / page.Height ) / 2 +
				shadow[static_cast<size_t>( x )];
			// Scaling, unlike subtracting, also lowers the contrast. At the top-left corner the
			// loss is 90: paper of darkness 14 becomes 99 and ink of 237 becomes 243, so 223
			// levels between them shrink to 144. The loss stays below 70 + 90 = 160, so the factor
			// remains positive.
			const double brightness = ( 255 - darkness[x] ) * ( 1 - loss / 255 );
			line[x] = static_cast<uint8_t>( std::clamp( std::lround( 255 - brightness ), 0L, 255L ) );
		}
	}
	return sample;
}

Twk::CPtr<Image::IImage> GrayImage( Image::IImageServices& services, const CGraySample& sample )
{
	const Twk::CPtr<Image::IImage> image = services.CreateGrayMemoryImage( sample.Width, sample.Height, sample.Dpi, 4 );
	const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( image.Ptr() );
	for( int y = 0; y < sample.Height; y++ ) {
		std::memcpy( writer->GetLineBuffer( y ), sample.Darkness.data() + static_cast<size_t>( y ) * static_cast<size_t>( sample.Width ),
			static_cast<size_t>( sample.Width ) );
		writer->ReleaseLine( y );
	}
	return image;
}

} // namespace

Twk::CPtr<Image::IImage> MakeSamplePage( Image::IImageServices& services )
{
	return GrayImage( services, RenderGraySample() );
}

Twk::CPtr<Image::IImage> MakeGlareSamplePage( Image::IImageServices& services )
{
	// The glare goes on after the ramp and the shadow, so it brightens an already darkened page.
	// Both semi-axes are taken from the width, which keeps the spot's shape the same whatever the
	// page's height: a width of 2000 gives 280 and 200.
	CGraySample sample = RenderGraySample();
	PageDefects::CGlareSpot spot;
	spot.CentreX = sample.Width * 0.6;
	spot.CentreY = sample.Height * 0.65;
	spot.SemiAxisA = sample.Width * 0.14;
	spot.SemiAxisB = sample.Width * 0.1;
	spot.Strength = 0.99;
	spot.AngleDegrees = 25;
	PageDefects::AddGlare( sample.Darkness, sample.Width, sample.Height, spot );
	return GrayImage( services, sample );
}

Twk::CPtr<Image::IImage> MakeColourSamplePage( Image::IImageServices& services )
{
	RenderedPages::CPageRequest request;
	request.Layout = RenderedPages::TLayout::OneColumn;
	request.PointSize = 12;
	request.Seed = 5;
	request.NoiseSigma = 2;
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );

	// The stamp: a ring, anti-aliased over a pixel at its edges.
	const double centreX = page.Width - 420.0;
	const double centreY = 420.0;
	const double radius = 180;
	const double halfWidth = 8;
	const Twk::CPtr<Image::IImage> image = services.CreateRGBMemoryImage( page.Width, page.Height, request.Dpi, 4 );
	const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( image.Ptr() );
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* darkness = page.GrayRow( y );
		Image::CRGBColor* line = writer->GetLineBuffer( y );
		for( int x = 0; x < page.Width; x++ ) {
			// Noise can push the darkness past either end; without the clamp the blend would
			// overshoot the paper or ink colour.
			const double ink = std::clamp( ( darkness[x] - PaperDarkness ) / ( InkDarkness - PaperDarkness ), 0.0, 1.0 );
			// Signed distance from the ring's middle circle, negative inside it.
			const double ring = std::hypot( x - centreX, y - centreY ) - radius;
			// The stamp's share of the pixel: full up to 7.5 pixels from the middle circle, one
			// half at 8 and none from 8.5 on.
			const double stamp = std::clamp( halfWidth + 0.5 - std::abs( ring ), 0.0, 1.0 );
			uint8_t rgb[3];
			for( int c = 0; c < 3; c++ ) {
				// Ink is mixed over paper first and the stamp over both. For red, half ink gives
				// 140, and half stamp on top of that gives 172.5, rounded to 173.
				const double text = SamplePaper[c] * ( 1 - ink ) + SampleInk[c] * ink;
				rgb[c] = static_cast<uint8_t>( std::lround( text * ( 1 - stamp ) + SampleStamp[c] * stamp ) );
			}
			// The pixel is filled blue first, while rgb is indexed red first like the colour
			// constants.
			line[x] = Image::CRGBColor{ rgb[2], rgb[1], rgb[0] };
		}
		writer->ReleaseLine( y );
	}
	return image;
}

Twk::CPtr<Image::IImage> MakeFormSampleField( Image::IImageServices& services )
{
	RenderedPages::CFieldRequest request;
	request.Kind = RenderedPages::TFieldKind::Comb;
	request.Cells = SampleCombCells;
	request.Width = 640;
	request.Height = 150;
	request.Handwriting = true;
	request.Slant = SampleFieldSlant;
	request.Seed = 1;
	const RenderedPages::CRenderedField field = RenderedPages::RenderField( request );

	const Twk::CPtr<Image::IImage> image = services.CreateBWMemoryImage( field.Width, field.Height, 300 );
	const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
	for( int y = 0; y < field.Height; y++ ) {
		Image::CRleStroke* out = writer->GetLineBuffer( y );
		// The loop has no step of its own: x advances over white pixels one at a time and over
		// black ones a whole run at a time.
		for( int x = 0; x < field.Width; ) {
			if( field.At( x, y ) == 0 ) {
				x++;
				continue;
			}
			const int start = x;
			// The bound is tested first, so a run reaching the right edge ends at Width without a
			// read beyond it. The end is exclusive: pixels 0 0 1 1 1 0 give the run 2 to 5.
			while( x < field.Width && field.At( x, y ) != 0 ) {
				x++;
			}
			*out++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*out++ = Image::RleTerminator;
		// out points just past the terminator, which is written even for a row without black
		// pixels.
		writer->CommitLine( y, out );
		writer->ReleaseLine( y );
	}
	return image;
}

} // namespace ImageHost
