/*
 * Checks how a colour page is split into an inverted luma plane and two chroma planes, and how a
 * storage document keeps those planes as folder entries and builds page images from them. The
 * first tests work in memory: they fill an image, split it through one helper, copy the planes
 * into vectors of rows and compare them with integer formulas, hand-written groups or OpenCV. The
 * later ones create a document in a folder, store a page under given parameter bits, then look at
 * the entries, the loaded components and the built pages. The fixture disarms fault points after
 * each test, since they outlive the document that meets them.
 */
#include "tests/page-storage/StorageFixture.h"
#include "tests/support/TestSupport.h"

#include "image/color/ColorComponentsMerger.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"

#include "framework/FaultPoints.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using namespace StorageFixtures;
using DocumentFixtures::CGivenFolder;
using Image::CImageDocumentImpl;
using Image::CGrayColor;
using Image::CRGBColor;

CPtr<IImage> GrayPlane( int width, int height )
{
	return Image::GetImagesCreator()->CreateMemoryImage( width, height, 300, Image::ICT_Gray, 4 );
}

// Copies the plane into rows of int, indexed [y][x], so the values stay usable after the reader is
// gone. Int lets the vectors be compared with plain number lists, and makes a failed check print
// numbers rather than characters.
std::vector<std::vector<int>> Pixels( IImage* gray )
{
	const CPtr<Image::IImageInfo> info = gray->GetImageInfo();
	const auto reader = Image::GetTypedImageReader<CGrayColor>( gray );
	std::vector<std::vector<int>> rows;
	for( int y = 0; y < info->GetHeight(); y++ ) {
		const CGrayColor* row = reader->GetLine( y );
		rows.emplace_back( row, row + info->GetWidth() );
		// Each line is released before the next one is taken; the row was copied just above, so
		// nothing points into it any more.
		reader->ReleaseLine( y );
	}
	return rows;
}

std::vector<std::vector<CRGBColor>> RgbPixels( IImage* rgb )
{
	const CPtr<Image::IImageInfo> info = rgb->GetImageInfo();
	const auto reader = Image::GetRGBImageReader( rgb );
	std::vector<std::vector<CRGBColor>> rows;
	for( int y = 0; y < info->GetHeight(); y++ ) {
		const CRGBColor* row = reader->GetLine( y );
		rows.emplace_back( row, row + info->GetWidth() );
		reader->ReleaseLine( y );
	}
	return rows;
}

// The reference chroma in 15-bit fixed point. The negative weights 10855 and 5529 add up to 16384,
// so any gray gives 128. The constant is 128 * 32768 + 16383, one short of a half: pure blue then
// comes to 8388607, which shifts down to 255, where a full half would give 256 and overflow a
// byte.
int Cb( const CRGBColor& c )
{
	return ( 16384 * c.Blue - 10855 * c.Green - 5529 * c.Red + 4210687 ) >> 15;
}

// The same scheme with red as the positive channel: 13720 + 2664 is again 16384, so grays give 128
// and the result stays within 0 to 255.
int Cr( const CRGBColor& c )
{
	return ( 16384 * c.Red - 13720 * c.Green - 2664 * c.Blue + 4210687 ) >> 15;
}

// Owns the three planes of one split, so they live as long as this value. The chroma planes are
// smaller than the luma plane when the split was halved.
struct CPlanes {
	CPtr<IImage> Y;
	CPtr<IImage> Cb;
	CPtr<IImage> Cr;
};

// Allocates planes of exactly the sizes that the split functions demand, then lets the chosen one
// fill them. The two phase flags matter only when halved is true; the full split ignores them.
CPlanes Split( IImage* rgb, bool halved, bool oddColumn = false, bool oddRow = false )
{
	const CPtr<Image::IImageInfo> info = rgb->GetImageInfo();
	const int w = info->GetWidth();
	const int h = info->GetHeight();
	// An odd phase puts the first column in a group of its own, which can add a group: width 4
	// gives 2 chroma columns in the even phase but 3 in the odd one, while width 5 gives 3 in
	// both.
	const int cw = halved ? CImageDocumentImpl::HalvedSide( w, oddColumn ) : w;
	const int ch = halved ? CImageDocumentImpl::HalvedSide( h, oddRow ) : h;
	CPlanes planes{ GrayPlane( w, h ), GrayPlane( cw, ch ), GrayPlane( cw, ch ) };
	if( halved ) {
		CImageDocumentImpl::SplitColorComponentsHalved( rgb, planes.Y.Ptr(), planes.Cb.Ptr(), planes.Cr.Ptr(), oddColumn, oddRow );
	} else {
		CImageDocumentImpl::SplitColorComponents( rgb, planes.Y.Ptr(), planes.Cb.Ptr(), planes.Cr.Ptr() );
	}
	return planes;
}

class ColorComponentsTest : public testing::Test {
protected:
	static void SetUpTestSuite() { InstallSpies(); }
	// Runs even when a fatal assertion has left the test early, so an armed fault cannot reach the
	// next test.
	void TearDown() override { Twk::Testing::DisarmFaultPoints(); }

	// A document of the page's size in the folder with the parameter bits.
	std::unique_ptr<CStorageDocument> Document( IImage* page, uint32_t bits, const Twk::CUnicodeString& path )
	{
		auto document = std::make_unique<CStorageDocument>();
		const CPtr<Image::IImageInfo> info = page->GetImageInfo();
		// Only the horizontal resolution is handed over, so a page whose two resolutions differ is
		// not described fully by the document made here.
		document->Create( path, Twk::CSize( info->GetWidth(), info->GetHeight() ), info->GetHorizontalResolution() );
		document->Params().SetAttributes( 0xFFFFFFFFu, bits );
		document->StoreParameters( false );
		return document;
	}

	// Googletest builds a new fixture object for each test, so this folder is not shared between
	// tests. Tests that loop over cases make a local folder per round instead, or entries of one
	// case would show up in the next.
	CGivenFolder folder;
};

TEST_F( ColorComponentsTest, PrimariesSplitAsFullRangeYCbCr )
{
	const CPtr<IImage> rgb = Image::GetImagesCreator()->CreateMemoryImage( 3, 1, 300, Image::ICT_Color, 4 );
	{
		// The writer has a block of its own so that it is gone before the image is read by the
		// split.
		const auto writer = Image::GetRGBImageWriter( rgb.Ptr() );
		CRGBColor* row = writer->GetLineBuffer( 0 );
		row[0] = { 255, 255, 255 };
		row[1] = { 0, 0, 0 };
		// Channels are listed blue, green, red, so this is pure blue, which is why its Cb below is
		// the largest value, 255.
		row[2] = { 255, 0, 0 };
		writer->ReleaseLine( 0 );
	}
	const CPlanes planes = Split( rgb.Ptr(), false );
	// Luma is kept as ink, 255 minus brightness: white is 0 and black is 255. Blue has brightness
	// ( 3735 * 255 + 16384 ) >> 15 = 29, hence 226.
	EXPECT_EQ( Pixels( planes.Y.Ptr() )[0], ( std::vector<int>{ 0, 255, 226 } ) );
	EXPECT_EQ( Pixels( planes.Cb.Ptr() )[0], ( std::vector<int>{ 128, 128, 255 } ) );
	EXPECT_EQ( Pixels( planes.Cr.Ptr() )[0], ( std::vector<int>{ 128, 128, 107 } ) );
}

// Rows of any width (vector steps and their tails) give the formulas' values.
TEST_F( ColorComponentsTest, SplitIsExactAtEveryWidth )
{
	for( int width = 1; width <= 70; width++ ) {
		// The width doubles as the seed, so the pixels differ from width to width while a failure
		// can still be repeated.
		const CPtr<IImage> rgb = RandomRgbPage( width, 3, static_cast<unsigned>( width ) );
		const auto source = RgbPixels( rgb.Ptr() );
		const CPlanes planes = Split( rgb.Ptr(), false );
		const auto y = Pixels( planes.Y.Ptr() );
		const auto cb = Pixels( planes.Cb.Ptr() );
		const auto cr = Pixels( planes.Cr.Ptr() );
		for( int row = 0; row < 3; row++ ) {
			for( int x = 0; x < width; x++ ) {
				const CRGBColor c = source[row][x];
				// The three weights add up to 32768, so white reaches exactly 255 before the
				// inversion, and the 16384 rounds to nearest.
				ASSERT_EQ( y[row][x], 255 - ( ( 9798 * c.Red + 19235 * c.Green + 3735 * c.Blue + 16384 ) >> 15 ) ) << width << " " << x;
				ASSERT_EQ( cb[row][x], Cb( c ) ) << width << " " << x;
				ASSERT_EQ( cr[row][x], Cr( c ) ) << width << " " << x;
			}
		}
	}
	// Every extreme: the 8 corners of the cube and their neighbours.
	const CPtr<IImage> corners = Image::GetImagesCreator()->CreateMemoryImage( 64, 1, 300, Image::ICT_Color, 4 );
	{
		const auto writer = Image::GetRGBImageWriter( corners.Ptr() );
		CRGBColor* row = writer->GetLineBuffer( 0 );
		for( int i = 0; i < 64; i++ ) {
			// Bits 0 to 2 of i choose high or low for blue, green and red. Bit 3 moves the high
			// level from 255 to 254 and bit 4 the low level from 0 to 1. For example, i = 13 has
			// bits 0, 2 and 3 set and gives { 254, 0, 254 }. Bit 5 is not used, so the second 32
			// pixels repeat the first.
			const auto level = [i]( int bit ) { return static_cast<uint8_t>( ( i >> bit & 1 ) != 0 ? 255 - ( i >> 3 & 1 ) : ( i >> 4 & 1 ) ); };
			row[i] = CRGBColor{ level( 0 ), level( 1 ), level( 2 ) };
		}
		writer->ReleaseLine( 0 );
	}
	const auto source = RgbPixels( corners.Ptr() );
	const CPlanes planes = Split( corners.Ptr(), false );
	for( int x = 0; x < 64; x++ ) {
		EXPECT_EQ( Pixels( planes.Cb.Ptr() )[0][x], Cb( source[0][x] ) );
		EXPECT_EQ( Pixels( planes.Cr.Ptr() )[0][x], Cr( source[0][x] ) );
	}
}

// Each chroma pixel is the upward-rounded mean of its group's own values.
TEST_F( ColorComponentsTest, HalvedChromaGroupsFollowThePhases )
{
	using CGroups = std::vector<std::vector<int>>;
	// Each case spells out by hand which source columns and rows share a chroma pixel, so the
	// expected result does not depend on any index arithmetic. Width 5 in the odd phase groups as
	// 0 | 1 2 | 3 4, in the even phase as 0 1 | 2 3 | 4.
	struct {
		int Width;
		int Height;
		bool OddColumn;
		bool OddRow;
		CGroups Columns;
		CGroups Rows;
	} const cases[] = {
		{ 5, 3, false, false, { { 0, 1 }, { 2, 3 }, { 4 } }, { { 0, 1 }, { 2 } } },
		{ 5, 3, true, true, { { 0 }, { 1, 2 }, { 3, 4 } }, { { 0 }, { 1, 2 } } },
		{ 5, 3, true, false, { { 0 }, { 1, 2 }, { 3, 4 } }, { { 0, 1 }, { 2 } } },
		{ 4, 4, true, true, { { 0 }, { 1, 2 }, { 3 } }, { { 0 }, { 1, 2 }, { 3 } } },
		{ 4, 4, false, false, { { 0, 1 }, { 2, 3 } }, { { 0, 1 }, { 2, 3 } } },
		{ 1, 1, false, false, { { 0 } }, { { 0 } } },
		{ 1, 1, true, true, { { 0 } }, { { 0 } } },
		{ 2, 1, true, false, { { 0 }, { 1 } }, { { 0 } } },
		{ 1, 2, false, true, { { 0 } }, { { 0 }, { 1 } } },
	};
	// Wider rows against the same rule, groups made by the phase.
	for( const auto& [width, oddColumn] : { std::pair{ 37, false }, std::pair{ 38, true }, std::pair{ 33, true } } ) {
		const CPtr<IImage> rgb = RandomRgbPage( width, 5, static_cast<unsigned>( width ) );
		const auto source = RgbPixels( rgb.Ptr() );
		// The planes are a temporary that lives until the end of this statement, which is enough
		// because Pixels copies the values out.
		const auto cb = Pixels( Split( rgb.Ptr(), true, oddColumn, true ).Cb.Ptr() );
		for( int x = 0; x < width; x++ ) {
			// Two neighbouring x usually lead to the same group k, which is then checked twice. In
			// the odd phase x = 0 gives 0, x = 1 and 2 give 1, x = 3 and 4 give 2.
			const int k = oddColumn ? ( x + 1 ) / 2 : x / 2;
			const int first = oddColumn ? ( k == 0 ? 0 : 2 * k - 1 ) : 2 * k;
			// The clamp cuts the last group to one column where the row ends inside it: width 37
			// in the even phase ends with column 36 alone, and width 38 in the odd phase with
			// column 37 alone. Width 33 in the odd phase ends with the full pair 31 and 32.
			const int last = std::min( width - 1, oddColumn ? ( k == 0 ? 0 : 2 * k ) : 2 * k + 1 );
			int sum = 0;
			for( int column = first; column <= last; column++ ) {
				// With the odd row phase the rows group as 0 | 1 2 | 3 4, so chroma row 1 is made
				// of source rows 1 and 2.
				sum += Cb( source[1][column] ) + Cb( source[2][column] );
			}
			const int count = 2 * ( last - first + 1 );
			// Adding half the count before the division rounds to nearest with halves upwards; the
			// sum is never negative, so truncation does no harm.
			EXPECT_EQ( cb[1][k], ( sum + count / 2 ) / count ) << width << " " << x;
		}
	}
	unsigned seed = 1;
	for( const auto& c : cases ) {
		const CPtr<IImage> rgb = RandomRgbPage( c.Width, c.Height, seed++ );
		const auto source = RgbPixels( rgb.Ptr() );
		const CPlanes planes = Split( rgb.Ptr(), true, c.OddColumn, c.OddRow );
		const auto y = Pixels( planes.Y.Ptr() );
		const auto cb = Pixels( planes.Cb.Ptr() );
		const auto cr = Pixels( planes.Cr.Ptr() );
		// The sizes are asserted, not just expected, because the loops below index the planes by
		// the group lists.
		ASSERT_EQ( cb.size(), c.Rows.size() ) << c.Width << "x" << c.Height;
		ASSERT_EQ( cb[0].size(), c.Columns.size() ) << c.Width << "x" << c.Height;
		for( size_t j = 0; j < c.Rows.size(); j++ ) {
			for( size_t k = 0; k < c.Columns.size(); k++ ) {
				int sumB = 0;
				int sumR = 0;
				int count = 0;
				for( const int row : c.Rows[j] ) {
					for( const int column : c.Columns[k] ) {
						sumB += Cb( source[row][column] );
						sumR += Cr( source[row][column] );
						count++;
					}
				}
				// The mean is taken over chroma values already rounded per pixel, not over
				// averaged colours. Groups at an edge have a count of 1 or 2, so the divisor must
				// be counted and not assumed to be 4.
				EXPECT_EQ( cb[j][k], ( sumB + count / 2 ) / count ) << c.Width << "x" << c.Height << " " << j << "," << k;
				EXPECT_EQ( cr[j][k], ( sumR + count / 2 ) / count ) << c.Width << "x" << c.Height << " " << j << "," << k;
			}
		}
		// Halving touches chroma only: the luma plane must equal that of the full split, whatever
		// the phases.
		EXPECT_EQ( y, Pixels( Split( rgb.Ptr(), false ).Y.Ptr() ) );
	}
}

TEST_F( ColorComponentsTest, GroupMeansRoundHalvesUpwards )
{
	// Blue 72 and 74 over green and red 128 give Cb 100 and 101.
	const CRGBColor a{ 72, 128, 128 };
	const CRGBColor b{ 74, 128, 128 };
	ASSERT_EQ( Cb( a ), 100 );
	ASSERT_EQ( Cb( b ), 101 );
	const CPtr<IImage> pair = UniformRgbPage( 2, 1, a );
	{
		const auto writer = Image::GetRGBImageWriter( pair.Ptr() );
		// Only the second pixel is written. The first must still hold its earlier colour in the
		// line buffer, as the expected mean counts on it.
		writer->GetLineBuffer( 0 )[1] = b;
		writer->ReleaseLine( 0 );
	}
	// The mean of 100 and 101 is 100.5, and ( 201 + 1 ) / 2 gives 101.
	EXPECT_EQ( Pixels( Split( pair.Ptr(), true ).Cb.Ptr() )[0][0], 101 );
	const CPtr<IImage> four = UniformRgbPage( 2, 2, a );
	{
		const auto writer = Image::GetRGBImageWriter( four.Ptr() );
		writer->GetLineBuffer( 1 )[1] = b;
		writer->ReleaseLine( 1 );
	}
	// Three values of 100 and one of 101 sum to 401, and ( 401 + 2 ) / 4 gives 100. So 100.25 goes
	// down and only a half or more goes up.
	EXPECT_EQ( Pixels( Split( four.Ptr(), true ).Cb.Ptr() )[0][0], 100 );
}

TEST_F( ColorComponentsTest, SplitsWithWrongPlaneSizesAreRefused )
{
	const CPtr<IImage> rgb = RandomRgbPage( 5, 3, 1 );
	// Just one plane is wrong in each of these calls, so each refusal can be put down to that
	// plane: here the last chroma plane is a column short. The next two calls have a chroma plane
	// with a row too many, then a luma plane that is too narrow.
	EXPECT_INTERNAL_ERROR( CImageDocumentImpl::SplitColorComponents( rgb.Ptr(), GrayPlane( 5, 3 ).Ptr(), GrayPlane( 5, 3 ).Ptr(), GrayPlane( 4, 3 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR(
		CImageDocumentImpl::SplitColorComponentsHalved( rgb.Ptr(), GrayPlane( 5, 3 ).Ptr(), GrayPlane( 3, 2 ).Ptr(), GrayPlane( 3, 3 ).Ptr(), false, false ) );
	EXPECT_INTERNAL_ERROR(
		CImageDocumentImpl::SplitColorComponentsHalved( rgb.Ptr(), GrayPlane( 4, 3 ).Ptr(), GrayPlane( 3, 2 ).Ptr(), GrayPlane( 3, 2 ).Ptr(), false, false ) );
}

// Against OpenCV's full-range conversion: each value within 1, each halved
// value within 2 of the mean of OpenCV's over its group.
TEST_F( ColorComponentsTest, SplitMatchesAnIndependentConversion )
{
	for( unsigned seed = 1; seed <= 4; seed++ ) {
		// Widths run from 98 to 101 and heights from 62 to 65, so both even and odd sides occur.
		const int width = 97 + static_cast<int>( seed );
		const int height = 61 + static_cast<int>( seed );
		const CPtr<IImage> rgb = RandomRgbPage( width, height, seed );
		const auto source = RgbPixels( rgb.Ptr() );
		cv::Mat bgr( height, width, CV_8UC3 );
		for( int y = 0; y < height; y++ ) {
			// Copying whole rows works only while CRGBColor is three packed bytes in blue, green,
			// red order, the layout that the BGR conversion below expects.
			std::memcpy( bgr.ptr( y ), source[static_cast<size_t>( y )].data(), static_cast<size_t>( width ) * 3 );
		}
		cv::Mat ycrcb;
		cv::cvtColor( bgr, ycrcb, cv::COLOR_BGR2YCrCb );
		const CPlanes full = Split( rgb.Ptr(), false );
		const auto y = Pixels( full.Y.Ptr() );
		const auto cb = Pixels( full.Cb.Ptr() );
		const auto cr = Pixels( full.Cr.Ptr() );
		for( int row = 0; row < height; row++ ) {
			for( int x = 0; x < width; x++ ) {
				const cv::Vec3b reference = ycrcb.at<cv::Vec3b>( row, x );
				// OpenCV yields brightness, so the stored ink is inverted back first. Its channel
				// order is Y, Cr, Cb, which is why Cr is compared with index 1 and Cb with index
				// 2.
				ASSERT_LE( std::abs( 255 - y[row][x] - reference[0] ), 1 );
				ASSERT_LE( std::abs( cr[row][x] - reference[1] ), 1 );
				ASSERT_LE( std::abs( cb[row][x] - reference[2] ), 1 );
			}
		}
		// Merged back: each of Y, Cb and Cr is within 1/2 of its exact value,
		// which moves a channel by at most 1/2 + 1.772 / 2 (blue), and the
		// merger rounds once more: within 2.
		const Twk::CPtr<Image::CComponentsMerger> merger( new Image::CComponentsMerger( full.Y.Ptr(), full.Cb.Ptr(), full.Cr.Ptr() ) );
		const auto merged = RgbPixels( Image::GetImageServices()->CreateCachedRGBImage( merger->GetResultInfo(), merger.Ptr() ).Ptr() );
		for( int row = 0; row < height; row++ ) {
			for( int x = 0; x < width; x++ ) {
				const CRGBColor a = source[row][x];
				const CRGBColor b = merged[row][x];
				ASSERT_LE( std::max( { std::abs( a.Red - b.Red ), std::abs( a.Green - b.Green ), std::abs( a.Blue - b.Blue ) } ), 2 );
			}
		}
		// The four seeds go through all four pairs of phases: odd column only, neither, both, odd
		// row only.
		const bool oddColumn = seed % 2 == 1;
		const bool oddRow = seed >= 3;
		const CPlanes halved = Split( rgb.Ptr(), true, oddColumn, oddRow );
		const auto hcb = Pixels( halved.Cb.Ptr() );
		const auto hcr = Pixels( halved.Cr.Ptr() );
		const auto group = []( int position, bool odd ) { return odd ? ( position + 1 ) / 2 : position / 2; };
		// The reference sums are kept as doubles and their mean is not rounded. A difference of up
		// to 1 per pixel plus 1/2 from rounding our mean makes at most 1.5, within the limit of 2.
		std::vector<std::vector<double>> sumB( hcb.size(), std::vector<double>( hcb[0].size() ) );
		std::vector<std::vector<double>> sumR = sumB;
		std::vector<std::vector<int>> count( hcb.size(), std::vector<int>( hcb[0].size() ) );
		for( int row = 0; row < height; row++ ) {
			for( int x = 0; x < width; x++ ) {
				const size_t j = static_cast<size_t>( group( row, oddRow ) );
				const size_t k = static_cast<size_t>( group( x, oddColumn ) );
				sumR[j][k] += ycrcb.at<cv::Vec3b>( row, x )[1];
				sumB[j][k] += ycrcb.at<cv::Vec3b>( row, x )[2];
				count[j][k]++;
			}
		}
		for( size_t j = 0; j < hcb.size(); j++ ) {
			for( size_t k = 0; k < hcb[j].size(); k++ ) {
				ASSERT_LE( std::abs( hcb[j][k] - sumB[j][k] / count[j][k] ), 2.0 );
				ASSERT_LE( std::abs( hcr[j][k] - sumR[j][k] / count[j][k] ), 2.0 );
			}
		}
	}
}

// The stored forms of each page kind, and the page images built from them.
TEST_F( ColorComponentsTest, PagesAreStoredInTheFormsOfTheirBits )
{
	using Image::DPB_CompressedComponents;
	using Image::DPB_HalvedChroma;
	using Image::DPB_OddChromaColumn;
	using Image::DPB_OddChromaRow;
	using Image::DPB_WholeColorComponent;
	// The entry names are compared as an ordered list, so they must stand in the order in which
	// FolderNames returns them. The whole-colour bit counts only together with compression: alone,
	// it leaves a gray page in its exact form with bound 0.
	struct {
		const char* Name;
		bool Color;
		uint32_t Bits;
		std::vector<std::string> Entries;
		// Largest difference of the colour (or gray) page from the source.
		int Bound;
	} const cases[] = {
		{ "gray BMP", false, 0, { "grayComponent.vxdat" }, 0 },
		{ "gray BMP, bit 15 alone", false, DPB_WholeColorComponent, { "grayComponent.vxdat" }, 0 },
		{ "gray lossless TIFF", false, DPB_CompressedComponents, { "grayComponent.vxdat" }, 0 },
		{ "gray lossy TIFF", false, DPB_CompressedComponents | DPB_WholeColorComponent, { "grayComponent.vxdat" }, 12 },
		{ "RGB BMP", true, 0, { "cbComponent.vxdat", "crComponent.vxdat", "grayComponent.vxdat" }, 2 },
		{ "RGB BMP halved", true, DPB_HalvedChroma | DPB_OddChromaColumn, { "cbComponent.vxdat", "crComponent.vxdat", "grayComponent.vxdat" }, 3 },
		{ "RGB lossless TIFF", true, DPB_CompressedComponents, { "cbComponent.vxdat", "crComponent.vxdat", "grayComponent.vxdat" }, 2 },
		{ "RGB lossless TIFF halved", true, DPB_CompressedComponents | DPB_HalvedChroma | DPB_OddChromaRow,
			{ "cbComponent.vxdat", "crComponent.vxdat", "grayComponent.vxdat" }, 3 },
		{ "RGB lossy TIFF", true, DPB_CompressedComponents | DPB_WholeColorComponent, { "colorComponent.vxdat" }, 40 },
	};
	// A page of smooth colour, so that halved chroma and JPEG keep it close.
	const int width = 61;
	const int height = 47;
	const CPtr<IImage> smooth = Image::GetImagesCreator()->CreateMemoryImage( width, height, 200, Image::ICT_Color, 4 );
	{
		const auto writer = Image::GetRGBImageWriter( smooth.Ptr() );
		for( int y = 0; y < height; y++ ) {
			CRGBColor* row = writer->GetLineBuffer( y );
			for( int x = 0; x < width; x++ ) {
				// No channel leaves the byte range on this page: blue ends at 180, green at 136,
				// and red falls no lower than 94. A wrap would make a sharp edge that halved
				// chroma and JPEG could not keep within the bounds.
				row[x] = { static_cast<uint8_t>( 60 + 2 * x ), static_cast<uint8_t>( 90 + y ), static_cast<uint8_t>( 200 - x - y ) };
			}
			writer->ReleaseLine( y );
		}
	}
	const CPtr<IImage> gray = Image::GetImagesCreator()->CreateMemoryImage( width, height, 200, Image::ICT_Gray, 4 );
	Image::GetImagesCreator();
	{
		const auto writer = Image::GetGrayImageWriter( gray.Ptr() );
		for( int y = 0; y < height; y++ ) {
			CGrayColor* row = writer->GetLineBuffer( y );
			for( int x = 0; x < width; x++ ) {
				row[x] = static_cast<CGrayColor>( 3 * x + 2 * y );
			}
			writer->ReleaseLine( y );
		}
	}
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGivenFolder place;
		IImage* page = c.Color ? smooth.Ptr() : gray.Ptr();
		const auto document = Document( page, c.Bits, place.Path() );
		document->StoreColorImage( page, false );
		std::vector<std::string> names = DocumentFixtures::FolderNames( place.Path() );
		// The parameters are stored by the Document helper for every case, so their entry is taken
		// out before comparing. std::remove only moves the kept names forward; the erase cuts off
		// the tail.
		names.erase( std::remove( names.begin(), names.end(), "parameters.vxdat" ), names.end() );
		EXPECT_EQ( names, c.Entries );
		ASSERT_NE( document->GrayPage(), nullptr );
		EXPECT_EQ( document->GrayPage()->GetImageInfo()->GetHorizontalResolution(), 200 );
		EXPECT_EQ( document->ColorPage() != nullptr, c.Color );
		// The cast gives both branches one pointer type. The result is borrowed from the document,
		// which must outlive its use below.
		IImage* result = c.Color ? static_cast<IImage*>( document->ColorPage().Ptr() ) : document->GrayPage().Ptr();
		ASSERT_NE( result, nullptr );
		ASSERT_EQ( result->GetColorType(), page->GetColorType() );
		int worst = 0;
		if( c.Color ) {
			const auto a = RgbPixels( page );
			const auto b = RgbPixels( result );
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					worst = std::max( { worst, std::abs( a[y][x].Red - b[y][x].Red ), std::abs( a[y][x].Green - b[y][x].Green ),
						std::abs( a[y][x].Blue - b[y][x].Blue ) } );
				}
			}
		} else {
			const auto a = Pixels( page );
			const auto b = Pixels( result );
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					worst = std::max( worst, std::abs( a[y][x] - b[y][x] ) );
				}
			}
		}
		EXPECT_LE( worst, c.Bound );
		// The gray page of a colour page is its luma ink.
		if( c.Color && ( c.Bits & DPB_WholeColorComponent ) == 0 ) {
			// Holds for separate planes only. With the whole colour in one lossy file there is no
			// stored luma plane, and the gray page comes from that file instead.
			EXPECT_TRUE( SamePixels( Split( page, false ).Y.Ptr(), document->GrayPage().Ptr() ) );
		}
		// Taken up again by another document of the folder.
		CStorageDocument reopened;
		ASSERT_TRUE( reopened.Open( place.Path() ) );
		// Opening alone is not relied on for images: both kinds of component are loaded first,
		// then the pages are built from them.
		reopened.LoadGrayComponent();
		reopened.LoadColorComponents();
		reopened.BuildPageImages();
		// Both documents read the same stored bytes, so the pages must match exactly even for the
		// lossy cases, where the source itself is matched only within the bound.
		EXPECT_TRUE( SamePixels( document->GrayPage().Ptr(), reopened.GrayPage().Ptr() ) );
		if( c.Color ) {
			EXPECT_TRUE( SamePixels( document->ColorPage().Ptr(), reopened.ColorPage().Ptr() ) );
		}
	}
}

TEST_F( ColorComponentsTest, LossyColourFilesAreReadAsGrayAndAsColour )
{
	const CPtr<IImage> page = TextColorPage();
	const auto document = Document( page.Ptr(), Image::DPB_CompressedComponents | Image::DPB_WholeColorComponent, folder.Path() );
	document->StoreColorImage( page.Ptr(), false );
	ASSERT_NE( document->ColorComponent(), nullptr );
	EXPECT_EQ( document->CbComponent(), nullptr );
	// Reading the colour file with the gray flag set must give the very pixels of the document's
	// gray page, which shows that the single file serves both pages.
	const CPtr<IImage> asGray = CImageDocumentImpl::ReadTiffComponentFile( document->Path( Image::ColorComponentEntryName ), true );
	EXPECT_TRUE( SamePixels( asGray.Ptr(), document->GrayPage().Ptr() ) );
	EXPECT_TRUE( SamePixels( document->ColorComponent().Ptr(), document->ColorPage().Ptr() ) );
	// A gray page then reads its own entry: the colour file went.
	const CPtr<IImage> gray = TextGrayPage();
	// The bits are unchanged, so it is the gray page itself that makes the document drop the
	// colour entry. If that file stayed, later loads could take the old colour page for the
	// current one.
	document->StoreColorImage( gray.Ptr(), false );
	EXPECT_FALSE( Twk::FileSystem::AccessFile( document->Path( Image::ColorComponentEntryName ) ) );
	EXPECT_EQ( document->ColorPage(), nullptr );
	EXPECT_EQ( document->GrayPage()->GetColorType(), Image::ICT_Gray );
}

TEST_F( ColorComponentsTest, MismatchedPlanesLeaveAGrayDocument )
{
	const CPtr<IImage> page = RandomRgbPage( 20, 10, 3 );
	const auto document = Document( page.Ptr(), 0, folder.Path() );
	document->StoreColorImage( page.Ptr(), false );
	ASSERT_NE( document->ColorPage(), nullptr );
	// A Cr plane one pixel narrower.
	{
		Image::CEntryFileWriter entry( document->Path( Image::CrComponentEntryName ) );
		const CPtr<Image::IImageInfo> info( new Image::CImageInfo( 19, 10, 300, 300 ) );
		// The replacement is a well-formed gray BMP with a wrong width, so it is the size check
		// that has to reject it and not the file reader.
		CImageDocumentImpl::CreateBmpComponentFile( info.Ptr(), Image::ICT_Gray, entry );
		entry.Commit( false );
	}
	// The document still holds the good pages from the store above, so the null checks below also
	// show that loading and building replace old images. One bad chroma plane drops both, as
	// colour cannot be merged from one.
	document->LoadGrayComponent();
	document->LoadColorComponents();
	document->BuildPageImages();
	EXPECT_NE( document->GrayPage(), nullptr );
	EXPECT_EQ( document->ColorPage(), nullptr );
	EXPECT_EQ( document->CbComponent(), nullptr );
	EXPECT_EQ( document->CrComponent(), nullptr );
	// A gray component of another size: no pages at all.
	document->Params().PageSize = Twk::CSize( 20, 11 );
	// The stored planes are still 20 by 10 while the page size in memory now says 20 by 11, so
	// even the gray component no longer fits.
	document->LoadGrayComponent();
	document->LoadColorComponents();
	document->BuildPageImages();
	EXPECT_EQ( document->GrayPage(), nullptr );
	EXPECT_EQ( document->ColorPage(), nullptr );
}

TEST_F( ColorComponentsTest, HalvedChromaHasHalfTheResolution )
{
	// Halving rounds upwards, so 301 gives 151, and a resolution of 0 stays 0.
	for( const auto& [resolution, halved] : { std::pair{ 301, 151 }, std::pair{ 300, 150 }, std::pair{ 0, 0 } } ) {
		CGivenFolder place;
		const CPtr<IImage> page = RandomRgbPage( 9, 9, 2, resolution );
		const auto document = Document( page.Ptr(), Image::DPB_HalvedChroma, place.Path() );
		document->StoreColorImage( page.Ptr(), false );
		ASSERT_NE( document->CbComponent(), nullptr );
		EXPECT_EQ( document->CbComponent()->GetImageInfo()->GetHorizontalResolution(), halved );
		EXPECT_EQ( document->CbComponent()->GetImageInfo()->GetWidth(), 5 );
		// The merged page goes back to the full resolution of the source; only the chroma planes
		// carry the halved one.
		EXPECT_EQ( document->ColorPage()->GetImageInfo()->GetVerticalResolution(), resolution );
	}
	// This image only gives the document its size and has one resolution for both directions. The
	// image with 300 and 200 is the one below, and it is refused when chroma is to be halved.
	const CPtr<IImage> unequal = Image::GetImagesCreator()->CreateMemoryImage( 4, 4, 300, Image::ICT_Color, 4 );
	const CPtr<Image::IImageInfo> info( new Image::CImageInfo( 4, 4, 300, 200 ) );
	const CPtr<IImage> page = Image::GetImagesCreator()->CreateMemoryImage( info.Ptr(), Image::ICT_Color, 4 );
	const auto document = Document( unequal.Ptr(), Image::DPB_HalvedChroma, folder.Path() );
	EXPECT_INTERNAL_ERROR( document->WriteColorComponents( page.Ptr(), false ) );
	EXPECT_INTERNAL_ERROR( document->WriteColorComponents( RandomBlackWhitePage( 4, 4, 1 ).Ptr(), false ) );
}

// Flushed entries are counted where each is synced.
TEST_F( ColorComponentsTest, FlushSyncsTheEntriesOfColourPages )
{
	struct {
		const char* Name;
		bool Color;
		uint32_t Bits;
		int Synced;
	} const cases[] = {
		{ "RGB BMP", true, 0, 3 },
		{ "RGB lossless TIFF", true, Image::DPB_CompressedComponents, 3 },
		{ "RGB lossy TIFF", true, Image::DPB_CompressedComponents | Image::DPB_WholeColorComponent, 1 },
		{ "gray BMP", false, 0, 0 },
		{ "gray lossy TIFF", false, Image::DPB_CompressedComponents | Image::DPB_WholeColorComponent, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The fault fires on the given hit, so every round up to Synced must throw and the one
		// after it must not, which proves the exact number of syncs. Gray pages have 0, so their
		// single round, with the first hit armed, must pass: this call syncs nothing for them.
		for( int hit = 1; hit <= c.Synced + 1; hit++ ) {
			CGivenFolder place;
			const CPtr<IImage> page = c.Color ? RandomRgbPage( 8, 6, 1 ) : RandomGrayPage( 8, 6, 1 );
			const auto document = Document( page.Ptr(), c.Bits, place.Path() );
			// Armed only after the document has been created and its parameters stored, so that
			// nothing done there can use up a hit.
			Twk::Testing::ArmFaultPoint( "DocumentFiles.Synced", Twk::Testing::TFaultAction::Fail, hit );
			if( hit <= c.Synced ) {
				EXPECT_ANY_THROW( document->WriteColorComponents( page.Ptr(), true ) ) << hit;
			} else {
				EXPECT_NO_THROW( document->WriteColorComponents( page.Ptr(), true ) ) << hit;
			}
			// In the last round the fault is never reached and would stay armed for the next case
			// without this.
			Twk::Testing::DisarmFaultPoints();
		}
	}
}

TEST_F( ColorComponentsTest, PreviewIsAMappedBmpEntry )
{
	for( const bool color : { false, true } ) {
		CGivenFolder place;
		const CPtr<IImage> preview = color ? RandomRgbPage( 31, 17, 5, 72 ) : RandomGrayPage( 31, 17, 5, 72 );
		// The document has another size than the preview, so the preview must keep its own size
		// and resolution.
		const auto document = Document( RandomGrayPage( 100, 60, 1 ).Ptr(), 0, place.Path() );
		document->StorePreview( preview.Ptr(), true );
		EXPECT_TRUE( SamePixels( preview.Ptr(), document->Preview().Ptr() ) );
		EXPECT_EQ( document->Preview()->GetImageInfo()->GetHorizontalResolution(), 72 );
		EXPECT_NE( document->PreviewMapping(), nullptr );
		// A BMP has 14 + 40 = 54 bytes of headers, and a gray one adds a palette of 256 * 4 = 1024
		// bytes, which makes 1078. Width 31 also brings in row padding: 93 bytes of colour are
		// stored as 96, and 31 of gray as 32.
		EXPECT_EQ( DocumentFixtures::ReadFileBytes( document->Path( Image::PreviewEntryName ) ).size(),
			static_cast<size_t>( ( color ? 54 : 1078 ) + Image::CImageDocumentImpl::GetBmpPixelDataSize( 31, 17, preview->GetColorType() ) ) );
		EXPECT_INTERNAL_ERROR( document->StorePreview( RandomBlackWhitePage( 4, 4, 1 ).Ptr(), false ) );
		EXPECT_INTERNAL_ERROR( document->WritePreviewFile( nullptr, false ) );
	}
	// Nothing was stored as a preview in this folder, and reading it then gives null rather than
	// an error.
	const auto document = Document( RandomGrayPage( 10, 10, 1 ).Ptr(), 0, folder.Path() );
	EXPECT_EQ( document->ReadPreview(), nullptr );
}

} // namespace
