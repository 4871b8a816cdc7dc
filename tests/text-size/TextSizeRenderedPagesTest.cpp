// The text-size finder created by name on rendered pages (8 to 24 points,
// black-white and gray, turned by -10 to 10 degrees, with photos and
// tables, none of them among the pages the models were fitted on) with the
// shipped models: the size agrees with the rendered x-height within 10 per
// cent, page by page.
#include "image/module/Module.h"
#include "image/text/TextSizeFinder.h"

#include "tools/text-models/TextPageSamples.h"

#include "tests/support/ModelInstall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

struct CPageCase {
	RenderedPages::CPageRequest Request;
	bool Gray;
};

std::vector<CPageCase> PageCases()
{
	std::vector<CPageCase> cases;
	const double sizes[] = { 8, 10, 12, 16, 20, 24 };
	const double angles[] = { -10, -3, 0, 4, 10 };
	const RenderedPages::TLayout layouts[] = { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns,
		RenderedPages::TLayout::ThreeColumns };
	int i = 0;
	for( const double size : sizes ) {
		for( int k = 0; k < 2; k++, i++ ) {
			RenderedPages::CPageRequest request;
			request.PointSize = size;
			request.Angle = angles[static_cast<size_t>( i ) % 5];
			request.Layout = layouts[static_cast<size_t>( i ) % 3];
			request.Serif = i % 2 == 0;
			request.Photo = i % 3 != 1;
			request.Table = i % 2 == 1;
			request.Seed = 700 + static_cast<unsigned>( i );
			cases.push_back( CPageCase{ request, k == 1 } );
		}
	}
	return cases;
}

TEST( TextSizeRenderedPagesTest, SizeAgreesWithTheXHeight )
{
	ModelInstall::Uninstall();
	const Twk::CPtr<Image::ITextSizeFinder> finder = Image::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" );
	for( const CPageCase& c : PageCases() ) {
		const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( c.Request );
		const Twk::CPtr<Image::IImage> image = TextModels::PageImage( page, c.Gray );
		const int size = finder->FindTextSize( image.Ptr() );
		const double error = std::abs( size - page.XHeight ) / static_cast<double>( page.XHeight );
		std::printf( "%s %s: size %d, x-height %d, error %.3f\n", c.Request.Name().c_str(), c.Gray ? "gray" : "bw", size, page.XHeight, error );
		EXPECT_LE( error, 0.10 ) << c.Request.Name() << ( c.Gray ? " gray" : " bw" );
	}
}

} // namespace
