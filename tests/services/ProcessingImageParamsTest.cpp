// The facade's processing parameters (every branch: given, equal and unequal
// resolutions, the page-size estimate, trusted and doubtful resolutions,
// unusual pages, stretching twice and its limits, the setting that forbids
// it) and the orientation read from an image's metadata.
#include "image/metadata/MetadataEntry.h"
#include "image/module/ProcessingImageParams.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/model/MetadataFixture.h"
#include "tests/support/TestSupport.h"

#include "framework/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace Image::GetProcessingImageParams {

// Stands in the namespace of CResult so that argument-dependent lookup finds it from inside
// EXPECT_EQ. A field added to CResult has to be added here and in PrintTo, or differences in it go
// unnoticed.
bool operator==( const CResult& a, const CResult& b )
{
	return a.ProcessingResolution == b.ProcessingResolution && a.Resolution == b.Resolution && a.Size == b.Size &&
		   a.ResolutionChanged == b.ResolutionChanged && a.StretchedTwice == b.StretchedTwice && a.UnusualPage == b.UnusualPage;
}

// GoogleTest finds this by the same lookup and prints both sides with it when a comparison fails,
// in the order of Result's arguments.
void PrintTo( const CResult& r, std::ostream* os )
{
	*os << "{ " << r.ProcessingResolution << ", " << r.Resolution << ", " << r.Size.cx << " x " << r.Size.cy << ", changed "
		<< r.ResolutionChanged << ", twice " << r.StretchedTwice << ", unusual " << r.UnusualPage << " }";
}

} // namespace Image::GetProcessingImageParams

namespace {

using Image::GetProcessingImageParams::CResult;
using Twk::CPtr;
using Twk::CSize;

CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// The first argument is the resolution to process at, the second the one the image is given. They
// part where the stated resolution is doubted: the photo gives 360 and 72, or 720 and 144 once
// stretched.
CResult Result( int processing, int resolution, CSize size, bool changed, bool twice, bool unusual )
{
	CResult result;
	result.ProcessingResolution = processing;
	result.Resolution = resolution;
	result.Size = size;
	result.ResolutionChanged = changed;
	result.StretchedTwice = twice;
	result.UnusualPage = unusual;
	return result;
}

struct CPage {
	int Width;
	int Height;
	// X and Y are the horizontal and vertical resolution the page states, with 0 for none.
	int X;
	int Y;
};

// The info is made through the facade, so its size check applies and the pages in the tables stay
// within 32512 pixels a side. The arguments x and y matter with option value 2, and pageMm must be
// given with option value 4.
CResult ParamsOf( const CPage& page, uint32_t options, CSize pageMm = {}, int x = 0, int y = 0 )
{
	const CPtr<Image::IImageInfo> info = Services()->CreateImageInfo( page.Width, page.Height, page.X, page.Y, nullptr, nullptr );
	return Services()->GetProcessingImageParams( info.Ptr(), options, x, y, pageMm );
}

// Page sizes are in millimetres, short side first.
const CSize A4{ 210, 297 };
const CSize A5{ 148, 210 };
// At 300 dpi, 210 mm is 210 / 25.4 * 300 = 2480 pixels and 297 mm is 3508, so the pixels and the
// stated resolution agree.
const CPage A4At300{ 2480, 3508, 300, 300 };
// A photo of an A4 page at 72 dpi: the page-size estimate is 360.
const CPage Photo{ 3000, 4000, 72, 72 };
// 204 / 196 is about 1.04, below the factor of 1.1, so the page gets 204 on both axes while its
// height stays 2200.
const CPage Fax{ 1728, 2200, 204, 196 };

TEST( ProcessingImageParamsTest, EveryBranch )
{
	struct CCase {
		const char* Name;
		CPage Page;
		// A sum of option values: 1 uses the estimate as the image's resolution, 2 takes the
		// caller's resolutions, 4 judges the stated ones against the page size and 8 allows
		// stretching twice. With 1 set no stretching happens: the 40 dpi page gives 192 under 12 =
		// 4 + 8, but 96 under 13 = 1 + 4 + 8.
		uint32_t Options;
		// The expected estimates follow the larger ratio of pixels to page size, short side to
		// short side, rounded to ten. For the photo, 3000 pixels over 210 mm give 362.9 dpi and
		// 4000 over 297 mm give 342.1, hence 360. The result stays between 96 and 3200: the 331 x
		// 468 page comes to about 40 and is raised to 96.
		CSize PageMm;
		// Unequal resolutions go to the larger one by scaling the other axis: 200 x 100 dpi turns
		// 1169 rows into 2338. Where that passes 32512 the smaller is taken: at 400 x 200, 20000
		// rows would become 40000, so the width is halved to 10000 instead. A factor below 1.1
		// leaves the size alone and sets ResolutionChanged, as 300 x 290 does.
		CResult Expected;
	};
	const CCase cases[] = {
		// The estimate of A4 at 300 dpi as A5 is 425.6, giving 430.
		{ "A4 as A5, estimate used", A4At300, 13, A5, Result( 430, 430, { 2480, 3508 }, true, false, true ) },
		{ "A4, judged and trusted", A4At300, 12, A5, Result( 300, 300, { 2480, 3508 }, false, false, false ) },
		{ "A4, stated", A4At300, 0, {}, Result( 300, 300, { 2480, 3508 }, false, false, false ) },
		{ "A4, 300 dpi is not stretched", A4At300, 8, {}, Result( 300, 300, { 2480, 3508 }, false, false, false ) },
		{ "estimate equal to the stated resolution", { 2480, 3508, 300, 300 }, 5, { 210, 297 },
			Result( 300, 300, { 2480, 3508 }, false, false, true ) },
		// Doubtful resolutions: processed at the estimate.
		{ "photo", Photo, 4, A4, Result( 360, 72, { 3000, 4000 }, false, false, true ) },
		{ "photo stretched twice", Photo, 12, A4, Result( 720, 144, { 6000, 8000 }, false, true, true ) },
		{ "photo, estimate used", Photo, 5, A4, Result( 360, 360, { 3000, 4000 }, true, false, true ) },
		{ "140 dpi is doubtful", { 1157, 1637, 140, 140 }, 4, { 100, 100 }, Result( 420, 140, { 1157, 1637 }, false, false, false ) },
		{ "141 dpi is not", { 1157, 1637, 141, 141 }, 4, { 100, 100 }, Result( 141, 141, { 1157, 1637 }, false, false, false ) },
		{ "estimate below a doubtful resolution", { 827, 1169, 100, 100 }, 4, { 420, 594 },
			Result( 100, 100, { 827, 1169 }, false, false, false ) },
		// A fax page: equalised whether judged or not, the height factor below 1.1.
		{ "fax, stated", Fax, 0, {}, Result( 204, 204, { 1728, 2200 }, true, false, false ) },
		{ "fax, stated and stretched", Fax, 8, {}, Result( 408, 408, { 3456, 4400 }, true, true, false ) },
		{ "fax, judged", Fax, 4, A4, Result( 204, 204, { 1728, 2200 }, true, false, false ) },
		{ "fax, judged and stretched", Fax, 12, A4, Result( 408, 408, { 3456, 4400 }, true, true, false ) },
		{ "one axis without resolution", { 1000, 800, 0, 300 }, 0, {}, Result( 300, 300, { 1000, 800 }, true, false, false ) },
		{ "no resolution", { 1000, 800, 0, 0 }, 0, {}, Result( 0, 0, { 1000, 800 }, false, false, false ) },
		{ "no resolution, stretched", { 1000, 800, 0, 0 }, 8, {}, Result( 0, 0, { 2000, 1600 }, false, true, false ) },
		// Unequal resolutions judged: the larger taken, the other axis scaled.
		{ "200 x 100 dpi", { 1654, 1169, 200, 100 }, 4, A4, Result( 200, 200, { 1654, 2338 }, false, false, false ) },
		{ "300 x 290 dpi", { 2480, 3400, 300, 290 }, 4, A4, Result( 300, 300, { 2480, 3400 }, true, false, false ) },
		{ "unequal, 1250 dpi", { 2000, 2000, 1250, 625 }, 4, A4, Result( 1250, 1250, { 2000, 4000 }, false, false, true ) },
		{ "unequal, a side past 32512", { 20000, 20000, 400, 200 }, 4, A4, Result( 200, 200, { 10000, 20000 }, false, false, true ) },
		{ "unequal, one below 51", { 1000, 1000, 300, 50 }, 4, A4, Result( 120, 120, { 1000, 1000 }, true, false, true ) },
		{ "unequal, one above 3199", { 1000, 1000, 3200, 300 }, 4, A4, Result( 120, 120, { 1000, 1000 }, true, false, true ) },
		// Equalised up to 8:1 either way; beyond, or where a side would shrink
		// below 8 pixels, a judged page takes the estimate.
		{ "fax of 204 x 98 dpi, stated", { 1728, 1100, 204, 98 }, 0, {}, Result( 204, 204, { 1728, 2290 }, false, false, false ) },
		{ "fax of 204 x 98 dpi, judged", { 1728, 1100, 204, 98 }, 4, A4, Result( 204, 204, { 1728, 2290 }, false, false, false ) },
		{ "8:1, stated", { 600, 400, 800, 100 }, 0, {}, Result( 800, 800, { 600, 3200 }, false, false, false ) },
		{ "1:8, judged", { 600, 400, 100, 800 }, 4, A4, Result( 800, 800, { 4800, 400 }, false, false, false ) },
		{ "9:1, judged", { 600, 400, 900, 100 }, 4, A4, Result( 96, 96, { 600, 400 }, true, false, true ) },
		{ "51 x 3199 dpi, judged", { 600, 400, 51, 3199 }, 4, A4, Result( 96, 96, { 600, 400 }, true, false, true ) },
		{ "a side below 8 pixels, judged", { 30000, 40, 100, 800 }, 4, A4, Result( 2570, 2570, { 30000, 40 }, true, false, true ) },
		// Large and small resolutions.
		{ "1249 dpi", { 10329, 14609, 1249, 1249 }, 4, A4, Result( 1249, 1249, { 10329, 14609 }, false, false, false ) },
		{ "1250 dpi", { 10335, 14617, 1250, 1250 }, 4, A4, Result( 1250, 1250, { 10335, 14617 }, false, false, true ) },
		{ "3199 dpi", { 1000, 1000, 3199, 3199 }, 4, A4, Result( 3199, 3199, { 1000, 1000 }, false, false, true ) },
		{ "3200 dpi", { 1000, 1000, 3200, 3200 }, 4, A4, Result( 120, 120, { 1000, 1000 }, true, false, true ) },
		{ "40 dpi", { 331, 468, 40, 40 }, 4, A4, Result( 96, 96, { 331, 468 }, true, false, true ) },
		{ "40 dpi stretched", { 331, 468, 40, 40 }, 12, A4, Result( 192, 192, { 662, 936 }, true, true, true ) },
		{ "40 dpi, estimate used", { 331, 468, 40, 40 }, 13, A4, Result( 96, 96, { 331, 468 }, true, false, true ) },
		{ "estimate above 3200", { 32512, 32512, 300, 300 }, 5, { 1, 1 }, Result( 3200, 3200, { 32512, 32512 }, true, false, true ) },
		// The page test at the edge of 12.87 x 18.15 inches.
		{ "short side within 12.87 in", { 3860, 3860, 300, 300 }, 4, A4, Result( 300, 300, { 3860, 3860 }, false, false, false ) },
		{ "short side past 12.87 in", { 3862, 3862, 300, 300 }, 4, A4, Result( 300, 300, { 3862, 3862 }, false, false, true ) },
		{ "long side past 18.15 in", { 100, 5446, 300, 300 }, 4, A4, Result( 300, 300, { 100, 5446 }, false, false, true ) },
		// Stretching twice up to 32512 pixels.
		{ "16256 wide", { 16256, 1000, 150, 150 }, 12, A4, Result( 300, 300, { 32512, 2000 }, false, true, true ) },
		{ "16257 wide", { 16257, 1000, 150, 150 }, 12, A4, Result( 150, 150, { 16257, 1000 }, false, false, true ) },
		{ "16257 high", { 1000, 16257, 150, 150 }, 12, A4, Result( 150, 150, { 1000, 16257 }, false, false, true ) },
		{ "249 dpi", { 1000, 1000, 249, 249 }, 8, {}, Result( 498, 498, { 2000, 2000 }, false, true, false ) },
		{ "250 dpi", { 1000, 1000, 250, 250 }, 8, {}, Result( 250, 250, { 1000, 1000 }, false, false, false ) },
	};
	// Stretching twice needs a resolution below 250 and sides that stay within 32512: 16256
	// doubles to exactly that, while 16257 would give 32514 and is left as it is. The name in the
	// message tells which row failed.
	for( const CCase& test : cases ) {
		EXPECT_EQ( ParamsOf( test.Page, test.Options, test.PageMm ), test.Expected ) << test.Name;
	}
}

// A page asked about with options and the caller's resolutions.
struct CQuery {
	const char* Name;
	CPage Page;
	uint32_t Options;
	// The resolutions passed by the caller, apart from those in Page. Rows without option value 2
	// leave them at 0.
	int X;
	int Y;
	// Rows that must be refused have no result and leave this at its default.
	CResult Expected{};
};

// Option bit 1: the caller's resolutions, exactly equalised; the range check
// is skipped.
TEST( ProcessingImageParamsTest, GivenResolutions )
{
	// ResolutionChanged tells whether the result differs from what the info states, so 300 x 150
	// leaves it false for a 300 x 150 info and sets it for a 72 dpi one. Small factors are scaled
	// too: 1000 * 204 / 196 = 1040.8 gives 1041, and 3 * 3 / 2 = 4.5 gives 5. With 15 the caller's
	// 100 wins over the estimate, and value 1 still keeps the page from being stretched.
	const CQuery cases[] = {
		{ "the info's own", { 1000, 1000, 300, 150 }, 2, 300, 150, Result( 300, 300, { 1000, 2000 }, false, false, false ) },
		{ "others", { 1000, 1000, 72, 72 }, 2, 300, 150, Result( 300, 300, { 1000, 2000 }, true, false, false ) },
		{ "equal to the info's", { 1000, 1000, 72, 72 }, 2, 72, 72, Result( 72, 72, { 1000, 1000 }, false, false, false ) },
		{ "equal to others", { 1000, 1000, 72, 72 }, 2, 300, 300, Result( 300, 300, { 1000, 1000 }, true, false, false ) },
		{ "factor below 1.1 kept", { 1000, 1000, 204, 196 }, 2, 204, 196, Result( 204, 204, { 1000, 1041 }, false, false, false ) },
		{ "half rounded away from zero", { 3, 3, 3, 2 }, 2, 3, 2, Result( 3, 3, { 3, 5 }, false, false, false ) },
		{ "past 32512: the smaller", { 20000, 20000, 100, 100 }, 2, 200, 100, Result( 100, 100, { 10000, 20000 }, true, false, false ) },
		{ "8:1", { 1000, 1000, 300, 300 }, 2, 800, 100, Result( 800, 800, { 1000, 8000 }, true, false, false ) },
		{ "out of range", { 1000, 1000, 300, 300 }, 2, 10000, 10000, Result( 10000, 10000, { 1000, 1000 }, true, false, false ) },
		{ "stretched twice", { 1000, 1000, 300, 300 }, 10, 100, 100, Result( 200, 200, { 2000, 2000 }, true, true, false ) },
		{ "the estimate is not used", { 1000, 1000, 300, 300 }, 15, 100, 100, Result( 100, 100, { 1000, 1000 }, true, false, false ) },
	};
	for( const CQuery& test : cases ) {
		EXPECT_EQ( ParamsOf( test.Page, test.Options, {}, test.X, test.Y ), test.Expected ) << test.Name;
	}
}

TEST( ProcessingImageParamsTest, BrokenArguments )
{
	EXPECT_INTERNAL_ERROR( Services()->GetProcessingImageParams( nullptr, 0, 0, 0, {} ) );
	// With option value 2 both resolutions must be positive; one good axis does not make up for
	// the other.
	EXPECT_INTERNAL_ERROR( ParamsOf( A4At300, 2, {}, 0, 300 ) );
	EXPECT_INTERNAL_ERROR( ParamsOf( A4At300, 2, {}, 300, -1 ) );
	// With option value 4 the estimate divides by the page size, so both sides must be positive.
	EXPECT_INTERNAL_ERROR( ParamsOf( A4At300, 4, { 0, 297 } ) );
	EXPECT_INTERNAL_ERROR( ParamsOf( A4At300, 4, { 210, 0 } ) );
	EXPECT_INTERNAL_ERROR( ParamsOf( A4At300, 5, { -210, 297 } ) );
	// Resolutions no scan has are refused, stated or given: no degenerate page.
	const CQuery refused[] = {
		{ "1 x 300 dpi", { 600, 400, 1, 300 }, 0, 0, 0 },
		{ "32767 x 300 dpi", { 600, 400, 32767, 300 }, 0, 0, 0 },
		{ "1000000 x 300 dpi", { 600, 400, 1000000, 300 }, 8, 0, 0 },
		{ "9:1", { 600, 400, 900, 100 }, 0, 0, 0 },
		{ "1:9", { 600, 400, 100, 900 }, 0, 0, 0 },
		{ "a side below 8 pixels", { 30000, 40, 100, 800 }, 0, 0, 0 },
		{ "given 1 x 2147483647", { 1000, 1000, 300, 300 }, 2, 1, INT32_MAX },
		{ "given 51 x 3199", { 600, 400, 300, 300 }, 2, 51, 3199 },
	};
	// The 9:1 page and the one with a side below 8 pixels are accepted in the first table, where
	// they are judged and fall back on the estimate. Stated or given resolutions have no such
	// fallback, so the same pages end in an internal error. The pair 51 x 3199 lies in range on
	// both axes and fails by its ratio of about 63:1.
	for( const CQuery& test : refused ) {
		EXPECT_INTERNAL_ERROR( ParamsOf( test.Page, test.Options, {}, test.X, test.Y ) ) << test.Name;
	}
}

// The setting is read once per process: it is switched on in a process of its
// own (the test program run again for this test alone) before anything reads it.
TEST( ProcessingImageParamsTest, SettingForbidsStretchingTwice )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The child answers through its exit code: 3 when both pages come out unstretched, 4 when
	// either differs. The photo is still processed at 360 but keeps its 3000 x 4000 pixels, and
	// the fax stays at 204 where it would otherwise reach 408.
	EXPECT_EXIT(
		{
			Twk::SetSetting( u"Image", u"DontStretchLowResolutionImages", u"true" );
			const bool photo = ParamsOf( Photo, 12, A4 ) == Result( 360, 72, { 3000, 4000 }, false, false, true );
			const bool fax = ParamsOf( Fax, 8 ) == Result( 204, 204, { 1728, 2200 }, true, false, false );
			std::_Exit( photo && fax ? 3 : 4 );
		},
		testing::ExitedWithCode( 3 ), "" );
	// The block above ran in the child, so the setting is untouched in this process and the same
	// page is stretched.
	EXPECT_TRUE( ParamsOf( Photo, 12, A4 ).StretchedTwice );
}

// Makes a small blank page whose info carries the given metadata, which may be null. This tests
// the orientation lookup without going through a file format.
CPtr<Image::IImage> PageWith( Image::IMetadata* metadata )
{
	const CPtr<Image::IImageInfo> info = Services()->CreateImageInfo( 8, 8, 300, 300, metadata, nullptr );
	return Services()->CreateBlankImage( info.Ptr(), Image::WhiteBlankImageColor, Image::ICT_Gray );
}

TEST( ProcessingImageParamsTest, OrientationFromMetadata )
{
	using namespace FormatFixtures;
	const CPixels colour = TonePage( 40, 24, Image::ICT_Color, 4, 300, true );
	// The opened file and its page are temporaries that live until the end of the full expression,
	// long enough for the raw pointer to be used.
	EXPECT_EQ( Services()->GetImageOrientation( OpenFile( JpegWithOrientation( colour, 6 ) )->GetPageImage( 0 ).Ptr() ), 6 );
	EXPECT_EQ( Services()->GetImageOrientation( OpenFile( WriteFile( Image::IFF_Jpeg, { MakeImage( colour ) } ) )->GetPageImage( 0 ).Ptr() ), 0 );
	EXPECT_EQ( Services()->GetImageOrientation( PageWith( nullptr ).Ptr() ), 0 );
	// The value 6 under another key must not be taken for an orientation; 0 stands for none found.
	EXPECT_EQ( Services()->GetImageOrientation( PageWith( TestSupport::RootWith( u"other", 6 ).Ptr() ).Ptr() ), 0 );
	EXPECT_EQ( Services()->GetImageOrientation( PageWith( TestSupport::RootWith( u"/ifd/{id=274}", 3 ).Ptr() ).Ptr() ), 3 );

	const CPtr<Image::IMetadata> text = Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	const CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	// The key is the right one, but the value is text. It is not converted to a number, so the
	// answer is 0 and not 6.
	entry->SetStringValue( u"6", Image::MET_Ascii );
	text->SetEntry( u"/ifd/{id=274}", entry.Ptr() );
	EXPECT_EQ( Services()->GetImageOrientation( PageWith( text.Ptr() ).Ptr() ), 0 );

	EXPECT_INTERNAL_ERROR( Services()->GetImageOrientation( nullptr ) );
}

} // namespace
