// The rendered 300-dpi A4 text page of the document benchmarks in colour:
// blue ink on cream paper, as an RGB memory image.
#pragma once

#include "image/model/Image.h"
#include "image/module/ImageServices.h"
#include "tests/support/RenderedPages.h"

namespace BenchSupport {

inline Twk::CPtr<Image::IImage> RenderedColorPage()
{
	using Image::CRGBColor;
	const RenderedPages::CRenderedPage& rendered = RenderedPages::CachedPage( RenderedPages::CPageRequest() );
	Twk::CPtr<Image::IImage> page = Image::GetImageServices()->CreateRGBMemoryImage( rendered.Width, rendered.Height, 300, 4 );
	const auto rgb = Image::GetTypedImageWriter<CRGBColor>( page.Ptr() );
	for( int y = 0; y < rendered.Height; y++ ) {
		const uint8_t* ink = rendered.Gray.data() + size_t( y ) * rendered.Width;
		CRGBColor* row = rgb->GetLineBuffer( y );
		for( int x = 0; x < rendered.Width; x++ ) {
			const int d = ink[x];
			row[x] = CRGBColor{ static_cast<uint8_t>( 225 - d * 100 / 255 ), static_cast<uint8_t>( 245 - d * 200 / 255 ),
				static_cast<uint8_t>( 250 - d * 220 / 255 ) };
		}
		rgb->ReleaseLine( y );
	}
	return page;
}

} // namespace BenchSupport
