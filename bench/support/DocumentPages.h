// What the document benchmarks share: the rendered 300-dpi A4 text page in
// colour (blue ink on cream paper) and a folder of their own under $TMPDIR.
#pragma once

#include "bench/support/BenchMain.h"
#include "image/document/CreateDocumentMode.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "tests/support/RenderedPages.h"

#include "framework/String.h"

#include <cstdlib>
#include <string>

namespace BenchSupport {

inline Twk::CPtr<Image::IImage> RenderedColorPage()
{
	const RenderedPages::CRenderedPage& rendered = RenderedPages::CachedPage( RenderedPages::CPageRequest() );
	const Twk::CPtr<Image::IImage> page = Image::GetImageServices()->CreateRGBMemoryImage( rendered.Width, rendered.Height, 300, 4 );
	const auto rgb = Image::GetTypedImageWriter<Image::CRGBColor>( page.Ptr() );
	for( int y = 0; y < rendered.Height; y++ ) {
		const uint8_t* ink = rendered.Gray.data() + size_t( y ) * rendered.Width;
		Image::CRGBColor* row = rgb->GetLineBuffer( y );
		for( int x = 0; x < rendered.Width; x++ ) {
			const int d = ink[x];
			row[x] = Image::CRGBColor{ static_cast<uint8_t>( 225 - d * 100 / 255 ), static_cast<uint8_t>( 245 - d * 200 / 255 ),
				static_cast<uint8_t>( 250 - d * 220 / 255 ) };
		}
		rgb->ReleaseLine( y );
	}
	return page;
}

// The mode of the benchmarks' documents: a preview of 200 x 280, no skew search.
inline Twk::CPtr<Image::CCreateDocumentMode> PreviewDocumentMode()
{
	Twk::CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
	mode->SetAttributes( 0xFFFFFFFFu, Image::CDMB_MakePreview );
	mode->SetSkewSearchFlags( 0 );
	mode->SetPreviewSize( Twk::CSize( 200, 280 ) );
	return mode;
}

// A new folder "<name>-XXXXXX" under $TMPDIR (default /tmp).
inline std::string MakeBenchFolder( const std::string& name )
{
	const char* tmp = std::getenv( "TMPDIR" );
	std::string pattern = std::string( tmp != nullptr && *tmp == '/' ? tmp : "/tmp" ) + "/" + name + "-XXXXXX";
	Require( ::mkdtemp( pattern.data() ) != nullptr, "folder" );
	return pattern;
}

} // namespace BenchSupport
