// The colority layers split on synthetic pages, and its steps: the target
// colority map, the surrounding colour, the expanded map and the rendering.
#include "image/color/ColorityLayersSplitter.h"

#include "image/module/ImageServices.h"
#include "image/toolkit/ColorityMap.h"

#include "framework/Factory.h"
#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace ColorityTests;
using Image::CColorityLayersSplitter;
using Image::CGrayComponent;
using Image::CGrayComponents;
using Image::CGrayComponentSet;
using Image::CHueRange;
using Image::IColorityLayersSplittingParams;

// Checks the split of a page into an inverted gray layer, a colour layer on white and a cleaned
// copy with the coloured objects painted over. The first tests run Split as a whole, the later
// ones call its steps directly with inputs small enough to work out by hand. Helpers pass OpenCV
// matrices in and out as images, with colour pixels in BGR order. The steps on white areas have an
// order: FindWhiteConnectedAreas fills the areas and strokes, FindBackgroundColors reads both, and
// SuppressBackgroundColors takes the strokes with the colours found. Strokes hold pointers to
// areas, so the areas must outlive them.
Twk::CPtr<IColorityLayersSplittingParams> CreateParams()
{
	return Twk::CreateObject<IColorityLayersSplittingParams>( u"Image.ColorityLayersSplittingParams" );
}

// The three outputs of one split, kept together so that two runs can be compared. Cleaned may be
// null; Gray and Color are read without a null check by SameLayers.
struct CLayers {
	Twk::CPtr<Image::IImage> Gray;
	Twk::CPtr<Image::IImage> Color;
	Twk::CPtr<Image::IImage> Cleaned;
};

CLayers Split( Image::IImage* source, const IColorityLayersSplittingParams& params )
{
	CLayers layers;
	CColorityLayersSplitter::Split( source, &params, layers.Gray, layers.Color, layers.Cleaned );
	return layers;
}

// Compares pixels, not pointers. Cleaned has to be null in both or in neither, and that test comes
// before its pixels are read, so a null pointer never reaches ImageMat.
bool SameLayers( const CLayers& a, const CLayers& b )
{
	return SameMat( ImageMat( a.Gray.Ptr() ), ImageMat( b.Gray.Ptr() ) ) && SameMat( ImageMat( a.Color.Ptr() ), ImageMat( b.Color.Ptr() ) ) &&
		( a.Cleaned == nullptr ) == ( b.Cleaned == nullptr ) &&
		( a.Cleaned == nullptr || SameMat( ImageMat( a.Cleaned.Ptr() ), ImageMat( b.Cleaned.Ptr() ) ) );
}

// Luma in 15-bit fixed point. The weights add up to 32768, so a gray pixel keeps its value, and
// 16384 is the half that rounds. Pure red gives ( 9798 * 255 + 16384 ) >> 15 = 76. The gray layer
// holds 255 minus this, so black ink is 255 and white paper 0.
int Luma( const cv::Vec3b& bgr )
{
	return ( 9798 * bgr[2] + 19235 * bgr[1] + 3735 * bgr[0] + 16384 ) >> 15;
}

// The pixels where some channel is below 128.
cv::Mat DarkPixels( const cv::Mat& bgr )
{
	cv::Mat dark = cv::Mat::zeros( bgr.size(), CV_8UC1 );
	for( int y = 0; y < bgr.rows; y++ ) {
		for( int x = 0; x < bgr.cols; x++ ) {
			const cv::Vec3b p = bgr.at<cv::Vec3b>( y, x );
			// The mask holds 255 or 0, which lets countNonZero serve as a pixel count. One low
			// channel is enough: pure red counts as dark although its red channel is 255.
			dark.at<uint8_t>( y, x ) = std::min( { p[0], p[1], p[2] } ) < 128 ? 255 : 0;
		}
	}
	return dark;
}

// Moves each side outwards by the given number of pixels, or inwards when it is negative. Nothing
// is clipped to the page, and a cv::Mat refuses a rectangle that leaves it, so callers must keep
// the result inside.
cv::Rect Widened( const cv::Rect& rect, int by )
{
	return cv::Rect( rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by );
}

// Runs the map builder and keeps the colority output alone; the grayness and the gray level are
// dropped.
cv::Mat ColorityMapOf( const cv::Mat& bgr )
{
	Image::ColorityMap builder;
	Twk::CPtr<Image::IImage> grayness;
	Twk::CPtr<Image::IImage> colority;
	Twk::CPtr<Image::IImage> grayLevel;
	Image::ColorityMap::Build( builder, RasterImage( bgr ).Ptr(), grayness, colority, grayLevel );
	return ImageMat( colority.Ptr() );
}

TEST( ColorityLayersSplitterTest, APageWithoutColourGivesItsGrayConversionAWhiteLayerAndItself )
{
	cv::Mat bgr = Uniform( 120, 80, Rgb( 255, 255, 255 ) );
	bgr( cv::Rect( 10, 10, 30, 12 ) ).setTo( Rgb( 0, 0, 0 ) );
	bgr( cv::Rect( 50, 40, 30, 12 ) ).setTo( Rgb( 120, 120, 120 ) );
	const auto source = RasterImage( bgr );
	const auto params = CreateParams();
	const CLayers layers = Split( source.Ptr(), *params );
	// The cleaned image was not asked for here, as the parameters are fresh, yet a page with no
	// colour to remove hands back the source itself.
	EXPECT_EQ( layers.Cleaned, source );
	const cv::Mat gray = ImageMat( layers.Gray.Ptr() );
	EXPECT_EQ( gray.at<uint8_t>( 15, 15 ), 255 );
	// The gray layer is inverted: a level of 120 becomes 255 - 120 = 135, just as black became 255
	// above.
	EXPECT_EQ( gray.at<uint8_t>( 45, 55 ), 135 );
	EXPECT_EQ( gray.at<uint8_t>( 0, 0 ), 0 );
	EXPECT_TRUE( SameMat( ImageMat( layers.Color.Ptr() ), Uniform( 120, 80, Rgb( 255, 255, 255 ) ) ) );

	// Codes that stand for no hue ask for no colour: the same answer on a
	// coloured page.
	const auto coloured = RasterImage( SyntheticPage().Bgr );
	params->SetColorities( { 9, -1 } );
	params->SetCleanedImageNeeded( true );
	const CLayers none = Split( coloured.Ptr(), *params );
	EXPECT_EQ( none.Cleaned, coloured );
	// With no dark pixel in it, the colour layer has taken nothing over from the stamp or the ink
	// line.
	EXPECT_EQ( cv::countNonZero( DarkPixels( ImageMat( none.Color.Ptr() ) ) ), 0 );
}

TEST( ColorityLayersSplitterTest, TheRedCodePutsTheStampAloneInTheColourLayer )
{
	const CSyntheticPage page = SyntheticPage();
	const auto params = CreateParams();
	params->SetColorities( { 0 } );
	params->SetCleanedImageNeeded( true );
	const CLayers layers = Split( RasterImage( page.Bgr ).Ptr(), *params );
	const cv::Mat color = ImageMat( layers.Color.Ptr() );
	const cv::Mat dark = DarkPixels( color );
	// Equal counts mean that no dark pixel lies outside the stamp's rectangle. The one pixel of
	// margin allows for the widening of the colour by a pixel.
	EXPECT_EQ( cv::countNonZero( dark( Widened( page.Stamp, 1 ) ) ), cv::countNonZero( dark ) );
	// The outermost pixels of the stamp are left out of the exact comparison; further in, the
	// weight is full and the source colour passes unchanged.
	EXPECT_TRUE( SameMat( color( Widened( page.Stamp, -1 ) ), page.Bgr( Widened( page.Stamp, -1 ) ) ) );
	// The edge pixels may differ a little from the source but must still be dark, so no part of
	// the stamp may be missing.
	EXPECT_EQ( cv::countNonZero( dark( page.Stamp ) ), page.Stamp.area() );

	// The gray layer keeps the text and the ink line and shows paper where the
	// stamp was; the cleaned image paints the stamp over in the paper colour.
	const cv::Mat gray = ImageMat( layers.Gray.Ptr() );
	// The paper's level in the inverted scale of the gray layer. The stamp's place is compared
	// with a tolerance of 2, since its fill is an averaged and rounded colour.
	const int paper = 255 - Luma( page.Bgr.at<cv::Vec3b>( page.Paper.y, page.Paper.x ) );
	EXPECT_NEAR( gray.at<uint8_t>( page.Stamp.y + 5, page.Stamp.x + 5 ), paper, 2 );
	EXPECT_EQ( gray.at<uint8_t>( page.Text[0].y + 5, page.Text[0].x + 5 ), 255 );
	// The ink is written in BGR order. Its luma is ( 9798 * 30 + 19235 * 40 + 3735 * 200 + 16384 )
	// >> 15 = 55, so the gray layer must hold 200. The blue line was not selected, so it has to
	// stay here at full strength.
	EXPECT_EQ( gray.at<uint8_t>( page.BlueLine.y + 3, page.BlueLine.x + 20 ), 255 - Luma( cv::Vec3b( 200, 40, 30 ) ) );
	const cv::Mat cleaned = ImageMat( layers.Cleaned.Ptr() );
	const cv::Vec3b paperColor = page.Bgr.at<cv::Vec3b>( page.Paper.y, page.Paper.x );
	const cv::Vec3b painted = cleaned.at<cv::Vec3b>( page.Stamp.y + 5, page.Stamp.x + 5 );
	for( int channel = 0; channel < 3; channel++ ) {
		EXPECT_NEAR( painted[channel], paperColor[channel], 2 ) << channel;
	}
}

TEST( ColorityLayersSplitterTest, AllColoursWeakenTheTintedPaperAndKeepTheInk )
{
	const CSyntheticPage page = SyntheticPage();
	const auto source = RasterImage( page.Bgr );
	const cv::Mat before = ColorityMapOf( page.Bgr );
	// The suppression is called by itself first, so that its effect on the map can be told apart
	// from the rendering that follows in the whole split.
	const auto suppressed = CColorityLayersSplitter::SuppressBackground( source.Ptr(), RasterImage( before ).Ptr() );
	const cv::Mat after = ImageMat( suppressed.Ptr() );
	const cv::Point paper( page.Paper.x + 10, page.Paper.y + 5 );
	// A precondition of the test: the tint has to be clearly visible in the map, or a tenth of it
	// would prove little. The division is a whole-number one, so 40 becomes 4 and 49 also becomes
	// 4.
	ASSERT_GE( before.at<uint8_t>( paper ), 40 );
	EXPECT_EQ( after.at<uint8_t>( paper ), before.at<uint8_t>( paper ) / 10 );
	// The ink line is compared two pixels inside its edges, while the stamp below is compared over
	// its whole rectangle. Both must keep their colority to the last unit.
	EXPECT_TRUE( SameMat( after( Widened( page.BlueLine, -2 ) ), before( Widened( page.BlueLine, -2 ) ) ) );
	EXPECT_TRUE( SameMat( after( page.Stamp ), before( page.Stamp ) ) );

	const CLayers layers = Split( source.Ptr(), *CreateParams() );
	// The page has colour and no cleaned image was requested, so the output is null, unlike on a
	// page without colour, where it is the source.
	EXPECT_TRUE( layers.Cleaned == nullptr );
	const cv::Mat color = ImageMat( layers.Color.Ptr() );
	cv::Mat paperColor;
	// Channel 0 is blue. Its lowest value over the whole paper area must be 245 or more, so the
	// tint has nearly vanished into the white of the colour layer.
	cv::extractChannel( color( page.Paper ), paperColor, 0 );
	double lowest = 0;
	cv::minMaxLoc( paperColor, &lowest );
	EXPECT_GE( lowest, 245 );
	const cv::Rect line = Widened( page.BlueLine, -2 );
	EXPECT_TRUE( SameMat( color( line ), page.Bgr( line ) ) );
	const cv::Rect stamp = Widened( page.Stamp, -2 );
	EXPECT_TRUE( SameMat( color( stamp ), page.Bgr( stamp ) ) );
}

TEST( ColorityLayersSplitterTest, AChosenBackgroundColourPaintsTheObjects )
{
	const CSyntheticPage page = SyntheticPage();
	const auto params = CreateParams();
	// Each range is a hue, an inner tolerance and an outer one, in that order. Together the two
	// cover the stamp and the blue line, which the loop below expects to be painted alike.
	params->SetHueRanges( { CHueRange{ 160, 20, 40 }, CHueRange{ 250, 10, 20 } } );
	// A colour set by hand replaces the surrounding colour that would otherwise be worked out for
	// each object. Red differs from the paper, so the two sources of the fill cannot be mistaken
	// for each other.
	params->SetBackgroundColor( RgbColor( 255, 0, 0 ) );
	params->SetCleanedImageNeeded( true );
	const CLayers layers = Split( RasterImage( page.Bgr ).Ptr(), *params );
	const cv::Mat cleaned = ImageMat( layers.Cleaned.Ptr() );
	const cv::Mat gray = ImageMat( layers.Gray.Ptr() );
	for( const cv::Rect& object : { page.Stamp, page.BlueLine } ) {
		const cv::Point inside( object.x + 20, object.y + 3 );
		// Red in BGR order is 0, 0, 255. The comparison is exact, because at full weight the
		// background colour is taken over without a trace of the object.
		EXPECT_EQ( cleaned.at<cv::Vec3b>( inside ), cv::Vec3b( 0, 0, 255 ) );
		// 76 is the luma of pure red, as worked out by Luma; the gray layer holds its inverse,
		// 179.
		EXPECT_EQ( gray.at<uint8_t>( inside ), 255 - 76 );
	}
	// Paper outside the objects has to come through untouched, even though a background colour is
	// set.
	EXPECT_EQ( cleaned.at<cv::Vec3b>( page.Paper.y, page.Paper.x ), page.Bgr.at<cv::Vec3b>( page.Paper.y, page.Paper.x ) );
}

// Black blocks on light gray paper, each with a red fringe along its right
// side: colour areas that touch every gray area and are never sure.
cv::Mat FringedPage()
{
	cv::Mat bgr = Uniform( 200, 60, Rgb( 200, 200, 200 ) );
	for( int i = 0; i < 5; i++ ) {
		// Blocks repeat every 36 pixels, and the last one with its fringe ends at 173, inside the
		// width of 200. Each fringe starts in the column right after its block, so the two areas
		// touch.
		bgr( cv::Rect( 10 + i * 36, 15, 16, 24 ) ).setTo( Rgb( 0, 0, 0 ) );
		bgr( cv::Rect( 26 + i * 36, 15, 3, 24 ) ).setTo( Rgb( 255, 0, 0 ) );
	}
	return bgr;
}

// Runs one page without a classifier, with one that rejects and with one that accepts. The answer
// 1 leaves a colour area out, -1 selects it. The call counters show whether the classifier was
// asked at all, which the layers alone could not prove.
TEST( ColorityLayersSplitterTest, TheClassifierDecidesOnlyOnPagesOfFrequentHalos )
{
	const auto source = RasterImage( FringedPage() );
	const auto params = CreateParams();
	params->SetCleanedImageNeeded( true );
	const CLayers unselected = Split( source.Ptr(), *params );

	const Twk::CPtr<CAnsweringClassifier> rejecting( new CAnsweringClassifier( 1 ) );
	params->SetColorAreaClassifier( rejecting.Ptr() );
	const CLayers rejected = Split( source.Ptr(), *params );
	EXPECT_GT( rejecting->calls.load(), 0 );
	// The answer must change the output; otherwise the comparisons that follow would hold for a
	// classifier whose answers are ignored.
	EXPECT_FALSE( SameLayers( rejected, unselected ) );
	// Nothing selected: the background colour is white.
	params->SetBackgroundColor( RgbColor( 255, 255, 255 ) );
	EXPECT_TRUE( SameLayers( Split( source.Ptr(), *params ), rejected ) );
	// Without this the white background would carry over into the accepting run, as the same
	// parameters object is used again.
	params->ResetBackgroundColor();

	// The middle column of a fringe is full colour when selected, a quarter
	// of it when left out.
	const Twk::CPtr<CAnsweringClassifier> accepting( new CAnsweringClassifier( -1 ) );
	params->SetColorAreaClassifier( accepting.Ptr() );
	const CLayers accepted = Split( source.Ptr(), *params );
	EXPECT_GT( accepting->calls.load(), 0 );
	// Row 25, column 27 is the middle of the first fringe, which spans columns 26 to 28. Pure red
	// there means that the weight was full.
	EXPECT_EQ( ImageMat( accepted.Color.Ptr() ).at<cv::Vec3b>( 25, 27 ), cv::Vec3b( 0, 0, 255 ) );
	EXPECT_EQ( ImageMat( unselected.Color.Ptr() ).at<cv::Vec3b>( 25, 27 ), cv::Vec3b( 0, 0, 255 ) );
	// Channel 0 is blue, which is 0 in the fringe, so what is seen is the white mixed in. A
	// colority of 255 cut to a quarter gives weight 63 and a blue of 255 - 63 = 192, while a
	// selected fringe would give 0.
	EXPECT_GT( ImageMat( rejected.Color.Ptr() ).at<cv::Vec3b>( 25, 27 )[0], 150 );

	// A page whose colour areas touch no gray area never asks.
	const Twk::CPtr<CAnsweringClassifier> unasked( new CAnsweringClassifier( 1 ) );
	const CSyntheticPage page = SyntheticPage();
	const auto stampPage = RasterImage( page.Bgr );
	const auto plain = CreateParams();
	plain->SetColorities( { 0 } );
	// The reference run without a classifier: setting one on this page must not alter a pixel.
	const CLayers without = Split( stampPage.Ptr(), *plain );
	plain->SetColorAreaClassifier( unasked.Ptr() );
	EXPECT_TRUE( SameLayers( Split( stampPage.Ptr(), *plain ), without ) );
	EXPECT_EQ( unasked->calls.load(), 0 );
}

// A source has to be a colour image: a one-channel raster and a black and white image are both
// refused. The ranges must be non-empty, and no inner tolerance may exceed the outer one.
TEST( ColorityLayersSplitterTest, BadSourcesAndRangesAreRefusedAndTheOutputsKept )
{
	const auto params = CreateParams();
	CLayers layers;
	const auto kept = RasterImage( cv::Mat( 4, 4, CV_8UC1, cv::Scalar( 3 ) ) );
	// One output is filled beforehand and the other two stay null, so a failed call that replaced
	// or cleared an output would show up either way.
	layers.Gray = kept;
	EXPECT_INTERNAL_ERROR( CColorityLayersSplitter::Split( kept.Ptr(), params.Ptr(), layers.Gray, layers.Color, layers.Cleaned ) );
	EXPECT_INTERNAL_ERROR( CColorityLayersSplitter::Split( BlackWhiteImage( cv::Mat::zeros( 4, 4, CV_8UC1 ) ).Ptr(), params.Ptr(),
		layers.Gray, layers.Color, layers.Cleaned ) );
	EXPECT_EQ( layers.Gray, kept );
	EXPECT_TRUE( layers.Color == nullptr );
	const auto source = RasterImage( Uniform( 4, 4, Rgb( 1, 2, 3 ) ) );
	// The map has the size of the source, which leaves the empty list of ranges as the reason for
	// the refusal.
	EXPECT_INTERNAL_ERROR( CColorityLayersSplitter::BuildTargetColorityMap( source.Ptr(), kept.Ptr(), {} ) );
	// The inner tolerance of 30 is above the outer one of 20.
	EXPECT_INTERNAL_ERROR( CColorityLayersSplitter::BuildTargetColorityMap( source.Ptr(), kept.Ptr(), { CHueRange{ 10, 30, 20 } } ) );
}

TEST( ColorityLayersSplitterTest, TheSurroundingColourAveragesThePixelsOfNoComponentWithinTen )
{
	cv::Mat bgr = Uniform( 40, 40, Rgb( 100, 150, 200 ) );
	cv::Mat colority = cv::Mat::zeros( 40, 40, CV_8UC1 );
	cv::Mat grayness = cv::Mat::zeros( 40, 40, CV_8UC1 );
	// The object whose surroundings are measured. Widened by ten and cut at the page corner, its
	// rectangle covers columns and rows 0 to 12. Its own 9 red pixels and the 4 black ones of the
	// gray area drop out, and the 156 left all have the paper colour.
	colority( cv::Rect( 0, 0, 3, 3 ) ).setTo( 200 );
	bgr( cv::Rect( 0, 0, 3, 3 ) ).setTo( Rgb( 255, 0, 0 ) );
	grayness( cv::Rect( 5, 5, 2, 2 ) ).setTo( 255 );
	bgr( cv::Rect( 5, 5, 2, 2 ) ).setTo( Rgb( 0, 0, 0 ) );
	// Paper of another colour beyond the widened rectangle.
	bgr( cv::Rect( 13, 0, 27, 40 ) ).setTo( Rgb( 0, 255, 0 ) );
	// Together with the strip above, this starts at 13, right behind the last pixel that may
	// count. A rectangle one pixel too wide would pull green into the average.
	bgr( cv::Rect( 0, 13, 40, 27 ) ).setTo( Rgb( 0, 255, 0 ) );
	colority( cv::Rect( 30, 30, 10, 10 ) ).setTo( 200 );
	// The second object widened by ten reaches from 20 to the page edge at 40, exactly the square
	// filled here. No pixel is left to average, and the answer falls back to white.
	grayness( cv::Rect( 20, 20, 20, 20 ) ).setTo( 255 );
	const CGrayComponents color = ColorityComponents( colority );
	const CGrayComponents gray = GraynessComponents( grayness );
	// The components are taken by index below, the corner object first, so their number has to be
	// right before that.
	ASSERT_EQ( color.Count(), 2 );
	const auto source = RasterImage( bgr );
	EXPECT_EQ( CColorityLayersSplitter::CalculateSurroundingColor( source.Ptr(), color, gray, color[0] ), RgbColor( 100, 150, 200 ) );
	// Every pixel around the second lies in some component.
	EXPECT_EQ( CColorityLayersSplitter::CalculateSurroundingColor( source.Ptr(), color, gray, color[1] ), RgbColor( 255, 255, 255 ) );
}

TEST( ColorityLayersSplitterTest, RenderingBlendsByTheWeight )
{
	const CColorityLayersSplitter::CBlendEntry* table = CColorityLayersSplitter::BlendTable();
	// The table is shared by the whole process and must have been filled once, however many splits
	// ran before this test.
	EXPECT_EQ( CColorityLayersSplitter::BlendTableFillCount(), 1 );
	// The entries are 15-bit fixed point: A is the weight, B the rest up to 32768, and C the share
	// of white already multiplied by 255. At weight 255 the source counts in full and no white is
	// added.
	EXPECT_EQ( table[255].A, 32768 );
	EXPECT_EQ( table[255].B, 0 );
	EXPECT_EQ( table[255].C, 0 );
	EXPECT_EQ( table[0].A, 0 );
	EXPECT_EQ( table[0].C, 32768 * 255 );
	// 128 * 32768 / 255 is 16448.25, kept as 16448. B is 32768 - 16448 = 16320, so the two shares
	// still add up to one and a flat colour is not shifted by the blend.
	EXPECT_EQ( table[128].A, 16448 );
	EXPECT_EQ( table[128].B, 16320 );

	cv::Mat bgr( 1, 3, CV_8UC3 );
	bgr.at<cv::Vec3b>( 0, 0 ) = cv::Vec3b( 10, 20, 30 );
	bgr.at<cv::Vec3b>( 0, 1 ) = cv::Vec3b( 10, 20, 30 );
	bgr.at<cv::Vec3b>( 0, 2 ) = cv::Vec3b( 200, 100, 0 );
	const cv::Mat levels = ( cv::Mat_<uint8_t>( 1, 3 ) << 90, 90, 40 );
	// One pixel for each case: full weight, none, and a value between. The first two have the same
	// source colour and level, so that only the weight can cause their difference.
	const cv::Mat weights = ( cv::Mat_<uint8_t>( 1, 3 ) << 255, 0, 128 );
	const Image::CRGBColor background = RgbColor( 0, 128, 255 );
	// The background in BGR order has luma 104, so the gray layer holds 151 at full weight. At
	// weight 128 the level 40 is turned back into luma 215, blended with 104 to 159 and inverted
	// again, which gives 96.
	const int backgroundLuma = Luma( cv::Vec3b( 255, 128, 0 ) );
	CLayers layers;
	// The output already holds an image, which the call has to replace: pixel 0 must come back as
	// the background and not as the 10, 20, 30 put in here.
	layers.Cleaned = RasterImage( bgr );
	CColorityLayersSplitter::RenderLayers( RasterImage( bgr ).Ptr(), RasterImage( levels ).Ptr(), RasterImage( weights ).Ptr(), background,
		layers.Gray, layers.Color, layers.Cleaned, true );
	const cv::Mat gray = ImageMat( layers.Gray.Ptr() );
	const cv::Mat color = ImageMat( layers.Color.Ptr() );
	const cv::Mat cleaned = ImageMat( layers.Cleaned.Ptr() );
	// Weight 255: the background's level, the source, the background.
	EXPECT_EQ( gray.at<uint8_t>( 0, 0 ), 255 - backgroundLuma );
	EXPECT_EQ( color.at<cv::Vec3b>( 0, 0 ), cv::Vec3b( 10, 20, 30 ) );
	EXPECT_EQ( cleaned.at<cv::Vec3b>( 0, 0 ), cv::Vec3b( 255, 128, 0 ) );
	// Weight 0: the gray level, white, the source.
	EXPECT_EQ( gray.at<uint8_t>( 0, 1 ), 90 );
	EXPECT_EQ( color.at<cv::Vec3b>( 0, 1 ), cv::Vec3b( 255, 255, 255 ) );
	EXPECT_EQ( cleaned.at<cv::Vec3b>( 0, 1 ), cv::Vec3b( 10, 20, 30 ) );
	// Weight 128: halfway, rounded.
	EXPECT_EQ( gray.at<uint8_t>( 0, 2 ), 255 - ( ( backgroundLuma * 16448 + 215 * 16320 + 16384 ) >> 15 ) );
	// Blue is ( 200 * 16448 + 32768 * 127 + 16384 ) >> 15 = 227, green 177 and red 127. 4161536 is
	// 32768 * 127, the share of white at weight 128. Red has no source part, so it is white's
	// share alone, 127.5 cut to 127.
	EXPECT_EQ( color.at<cv::Vec3b>( 0, 2 ), cv::Vec3b( ( 200 * 16448 + 32768 * 127 + 16384 ) >> 15, ( 100 * 16448 + 4161536 + 16384 ) >> 15,
												 ( 4161536 + 16384 ) >> 15 ) );

	// Without the cleaned image needed the third output is null.
	CColorityLayersSplitter::RenderLayers( RasterImage( bgr ).Ptr(), RasterImage( levels ).Ptr(), RasterImage( weights ).Ptr(), background,
		layers.Gray, layers.Color, layers.Cleaned, false );
	EXPECT_TRUE( layers.Cleaned == nullptr );
}

// A row map and its components under the two checkers.
struct CMaskCase {
	cv::Mat Colority;
	cv::Mat Grayness;
	CGrayComponents Color;
	CGrayComponents Gray;

	// Finds the components once, at construction. The matrices share their pixels with the
	// caller's, as cv::Mat copies do, so changing those pixels later would leave Color and Gray
	// out of step with the maps.
	CMaskCase( const cv::Mat& colority, const cv::Mat& grayness ) :
		Colority( colority ), Grayness( grayness ), Color( ColorityComponents( colority ) ), Gray( GraynessComponents( grayness ) )
	{
	}
	// Marks all gray areas as interesting or none of them, then calls the form without a selection
	// when the pointer is null. An empty set is not the same as null: it selects nothing, and each
	// colour area then enters at a quarter.
	cv::Mat Expand( bool graysInteresting, const CGrayComponentSet* selected ) const
	{
		CGrayComponentSet interesting( Gray );
		if( graysInteresting ) {
			for( const CGrayComponent& area : Gray ) {
				interesting.Add( &area );
			}
		}
		const auto colority = RasterImage( Colority );
		const auto grayness = RasterImage( Grayness );
		return ImageMat( selected == nullptr
				? CColorityLayersSplitter::BuildExpandedColorityMapWithoutSelection( Gray, interesting, colority.Ptr(), grayness.Ptr() ).Ptr()
				: CColorityLayersSplitter::BuildExpandedColorityMap( Color, Gray, *selected, interesting, colority.Ptr(), grayness.Ptr() ).Ptr() );
	}
};

// Builds a map one pixel high. Values must lie in 0 to 255, since the cast would wrap others
// silently.
cv::Mat Row( std::initializer_list<int> values )
{
	cv::Mat row( 1, static_cast<int>( values.size() ), CV_8UC1 );
	int x = 0;
	for( const int value : values ) {
		row.at<uint8_t>( 0, x++ ) = static_cast<uint8_t>( value );
	}
	return row;
}

TEST( ColorityLayersSplitterTest, ColourWidensByAPixelWhereNoStrongGrayIsNear )
{
	struct CCase {
		const char* What;
		cv::Mat Colority;
		cv::Mat Grayness;
		bool GraysInteresting;
		cv::Mat Expected;
	};
	// A pixel takes the highest colority in its 3 by 3 window if the strongest grayness there is
	// below 60, and keeps its own otherwise. Grayness outside interesting areas counts at a
	// quarter: 239 / 4 = 59 still lets the colour widen, while the same 239 in an interesting area
	// stops it. A stopped pixel does not lose colour: the 200 beside the gray stays 200.
	const CCase cases[] = {
		{ "no gray", Row( { 0, 0, 200, 0, 0 } ), Row( { 0, 0, 0, 0, 0 } ), true, Row( { 0, 200, 200, 200, 0 } ) },
		{ "interesting gray beside", Row( { 0, 0, 200, 0, 0 } ), Row( { 0, 0, 0, 255, 0 } ), true, Row( { 0, 200, 200, 0, 0 } ) },
		{ "grayness of 60 outside gray areas", Row( { 0, 0, 200, 0 } ), Row( { 0, 0, 0, 60 } ), true, Row( { 0, 200, 200, 200 } ) },
		{ "gray area of 239, not interesting", Row( { 0, 0, 200, 0 } ), Row( { 0, 0, 0, 239 } ), false, Row( { 0, 200, 200, 200 } ) },
		{ "interesting gray area of 239", Row( { 0, 0, 200, 0 } ), Row( { 0, 0, 0, 239 } ), true, Row( { 0, 200, 200, 0 } ) },
		{ "one pixel", Row( { 90 } ), Row( { 0 } ), true, Row( { 90 } ) },
	};
	for( const CCase& c : cases ) {
		const CMaskCase mask( c.Colority, c.Grayness );
		EXPECT_TRUE( SameMat( mask.Expand( c.GraysInteresting, nullptr ), c.Expected ) ) << c.What << ": " << mask.Expand( c.GraysInteresting, nullptr );
	}

	// Columns: two rows, the colour in the first.
	const cv::Mat colority = ( cv::Mat_<uint8_t>( 2, 2 ) << 200, 0, 0, 0 );
	const CMaskCase square( colority, cv::Mat::zeros( 2, 2, CV_8UC1 ) );
	// The three other pixels each touch the coloured corner, one of them diagonally, so the whole
	// square fills.
	EXPECT_TRUE( SameMat( square.Expand( true, nullptr ), cv::Mat( 2, 2, CV_8UC1, cv::Scalar( 200 ) ) ) );

	// An unselected colour area enters at a quarter of its colority.
	const CMaskCase two( Row( { 200, 0, 0, 0, 120 } ), Row( { 0, 0, 0, 0, 0 } ) );
	CGrayComponentSet selected( two.Color );
	selected.Add( &two.Color[0] );
	// The selected 200 enters whole and the other area as 120 / 4 = 30. Each then widens by one
	// pixel, and the middle pixel touches neither.
	EXPECT_TRUE( SameMat( two.Expand( true, &selected ), Row( { 200, 200, 0, 30, 30 } ) ) );

	// Random maps, some widths a multiple of 32 and some not, beside the rule
	// read plainly: the interesting gray areas as they are, the other
	// grayness at a quarter (which meets the stop level), windows clamped to
	// the map.
	struct CSize {
		int Width;
		int Height;
		bool GraysInteresting;
	};
	const CSize sizes[] = { { 31, 3, true }, { 32, 4, false }, { 70, 9, true }, { 129, 5, false }, { 200, 40, false } };
	unsigned seed = 40;
	for( const auto& [width, height, graysInteresting] : sizes ) {
		const cv::Mat colority = RandomRaster( width, height, CV_8UC1, seed++ );
		cv::Mat grayness = RandomRaster( width, height, CV_8UC1, seed++ );
		// Weak grayness in the left half, so that colour widens there.
		grayness( cv::Rect( 0, 0, width / 2, height ) ) /= 3;
		cv::Mat expected( height, width, CV_8UC1 );
		for( int y = 0; y < height; y++ ) {
			for( int x = 0; x < width; x++ ) {
				int grayMax = 0;
				int colorMax = 0;
				for( int dy = -1; dy <= 1; dy++ ) {
					for( int dx = -1; dx <= 1; dx++ ) {
						// A window over the edge reads the border pixel again, which adds no new
						// value to a maximum.
						const int yy = std::clamp( y + dy, 0, height - 1 );
						const int xx = std::clamp( x + dx, 0, width - 1 );
						const int g = grayness.at<uint8_t>( yy, xx );
						// From 100 up a pixel is part of a gray area and counts in full if those
						// are interesting. A quarter reaches 60 only from 240 up, so both outcomes
						// can occur in the right half even when no area is interesting.
						grayMax = std::max( grayMax, graysInteresting && g >= 100 ? g : g / 4 );
						colorMax = std::max( colorMax, static_cast<int>( colority.at<uint8_t>( yy, xx ) ) );
					}
				}
				expected.at<uint8_t>( y, x ) = static_cast<uint8_t>( grayMax < 60 ? colorMax : colority.at<uint8_t>( y, x ) );
			}
		}
		EXPECT_TRUE( SameMat( CMaskCase( colority, grayness ).Expand( graysInteresting, nullptr ), expected ) ) << width << " x " << height;
	}
}

TEST( ColorityLayersSplitterTest, WhiteAreasAreTheEightConnectedComponentsOfTheWhitePixels )
{
	std::vector<cv::Mat> pages;
	for( unsigned seed = 1; seed <= 10; seed++ ) {
		// The sizes grow with the seed, from 41 by 29 up to 140 by 110, so the rows end at many
		// different widths.
		pages.push_back( RandomMask( 30 + static_cast<int>( seed ) * 11, 20 + static_cast<int>( seed ) * 9, seed, 30 ) );
	}
	pages.push_back( TextMask( 5 )( cv::Rect( 300, 300, 700, 500 ) ).clone() );
	for( const cv::Mat& black : pages ) {
		CColorityLayersSplitter::CWhiteConnectedAreas areas;
		Twk::CArray<CColorityLayersSplitter::CWhiteStroke> strokes;
		CColorityLayersSplitter::FindWhiteConnectedAreas( BlackWhiteImage( black ).Ptr(), areas, strokes );

		cv::Mat labels;
		cv::Mat stats;
		cv::Mat centroids;
		// OpenCV labels nonzero pixels, so the mask is inverted to make white the foreground. Its
		// count includes label 0, the background, which is taken off.
		const int count = cv::connectedComponentsWithStats( 255 - black, labels, stats, centroids, 8, CV_32S ) - 1;
		int live = 0;
		for( const auto& area : areas ) {
			// Areas merged into others stay in the list with Removed set, so the size of the list
			// is not the number of areas.
			live += area.Removed ? 0 : 1;
		}
		ASSERT_EQ( live, count );
		// Every white pixel lies in a run of its OpenCV component's area.
		std::map<int, const CColorityLayersSplitter::CWhiteConnectedArea*> byOpenCV;
		int y = 0;
		for( const auto& record : strokes ) {
			if( Image::IsTerminator( record.Stroke ) ) {
				// A terminator record closes each row, including rows without a white run; it is
				// the sole place where the row number advances.
				y++;
				continue;
			}
			// After a merge, the strokes of the absorbed area must refer to the surviving one.
			ASSERT_FALSE( record.Area->Removed );
			for( int x = record.Stroke.Start; x < record.Stroke.End; x++ ) {
				ASSERT_EQ( black.at<uint8_t>( y, x ), 0 );
				const int label = labels.at<int>( y, x );
				// The first pixel of a label fixes its area, and later pixels must agree. Two
				// labels that wrongly shared one area would fail the pixel count below, as each
				// label's count is compared separately.
				const auto [entry, added] = byOpenCV.emplace( label, record.Area );
				ASSERT_EQ( entry->second, record.Area );
				if( added ) {
					const int* s = stats.ptr<int>( label );
					EXPECT_EQ( record.Area->PixelCount, s[cv::CC_STAT_AREA] );
					// OpenCV gives a width and a height, the rectangle here takes right and bottom
					// sides that lie one past the last pixel.
					EXPECT_EQ( record.Area->Rect, Twk::CRect( s[cv::CC_STAT_LEFT], s[cv::CC_STAT_TOP], s[cv::CC_STAT_LEFT] + s[cv::CC_STAT_WIDTH],
													  s[cv::CC_STAT_TOP] + s[cv::CC_STAT_HEIGHT] ) );
				}
			}
		}
		EXPECT_EQ( y, black.rows );
		EXPECT_EQ( static_cast<int>( byOpenCV.size() ), count );
	}
}

TEST( ColorityLayersSplitterTest, WhiteRunsJoinAtCornersAndLowerDown )
{
	// A white U and a white diagonal on black.
	cv::Mat black( 6, 9, CV_8UC1, cv::Scalar( 255 ) );
	black( cv::Rect( 1, 0, 1, 4 ) ).setTo( 0 );
	black( cv::Rect( 4, 0, 1, 4 ) ).setTo( 0 );
	// The arms are separate areas for four rows until this run joins them, so one of the two has
	// to be absorbed. The bar and the arms have 4 pixels each, 12 in all.
	black( cv::Rect( 1, 4, 4, 1 ) ).setTo( 0 );
	black.at<uint8_t>( 0, 7 ) = 0;
	// This pixel touches those above and below by a corner alone. Column 5 stays black, which
	// keeps the group apart from the U even with diagonal neighbours counted.
	black.at<uint8_t>( 1, 6 ) = 0;
	black.at<uint8_t>( 2, 7 ) = 0;
	CColorityLayersSplitter::CWhiteConnectedAreas areas;
	Twk::CArray<CColorityLayersSplitter::CWhiteStroke> strokes;
	CColorityLayersSplitter::FindWhiteConnectedAreas( BlackWhiteImage( black ).Ptr(), areas, strokes );
	std::vector<const CColorityLayersSplitter::CWhiteConnectedArea*> live;
	for( const auto& area : areas ) {
		if( !area.Removed ) {
			live.push_back( &area );
		}
	}
	ASSERT_EQ( live.size(), 2u );
	// The U comes first in the list and its count includes the absorbed arm, as does its
	// rectangle, whose right side is 5.
	EXPECT_EQ( live[0]->PixelCount, 12 );
	EXPECT_EQ( live[0]->Rect, Twk::CRect( 1, 0, 5, 5 ) );
	EXPECT_EQ( live[1]->PixelCount, 3 );
	EXPECT_EQ( live[1]->Rect, Twk::CRect( 6, 0, 8, 3 ) );
}

TEST( ColorityLayersSplitterTest, BackgroundColoursComeFromBigAreasWithEnoughColour )
{
	// White paper with a few coloured specks: no background colour, the same map back.
	cv::Mat bgr = Uniform( 100, 80, Rgb( 255, 255, 255 ) );
	for( int i = 0; i < 6; i++ ) {
		// Six specks of 16 pixels colour 96 of the page's 8000, too few to make a background
		// colour.
		bgr( cv::Rect( 5 + i * 15, 30, 4, 4 ) ).setTo( Rgb( 250, 240, 140 ) );
	}
	const auto map = RasterImage( ColorityMapOf( bgr ) );
	EXPECT_EQ( CColorityLayersSplitter::SuppressBackground( RasterImage( bgr ).Ptr(), map.Ptr() ), map );

	// Coloured pixels that are black in the binarization are never weakened.
	cv::Mat yellow = Uniform( 60, 40, PaleYellow );
	const cv::Mat colority = ColorityMapOf( yellow );
	cv::Mat black = cv::Mat::zeros( 40, 60, CV_8UC1 );
	// A hole of 25 black pixels in the paper. White strokes do not cover it, so the suppression,
	// which walks the strokes, has no reason to touch its colority.
	black( cv::Rect( 10, 10, 5, 5 ) ).setTo( 255 );
	CColorityLayersSplitter::CWhiteConnectedAreas areas;
	Twk::CArray<CColorityLayersSplitter::CWhiteStroke> strokes;
	CColorityLayersSplitter::FindWhiteConnectedAreas( BlackWhiteImage( black ).Ptr(), areas, strokes );
	const auto source = RasterImage( yellow );
	const auto colorityImage = RasterImage( colority );
	Twk::CArray<Image::CRGBColor> colors;
	CColorityLayersSplitter::FindBackgroundColors( areas, strokes, source.Ptr(), colorityImage.Ptr(), colors );
	// The paper around the hole is one white area and yields one colour; the element read next
	// would not exist if none had been found.
	ASSERT_EQ( colors.size(), 1u );
	EXPECT_EQ( colors[0], RgbColor( 250, 240, 170 ) );
	const cv::Mat weakened =
		ImageMat( CColorityLayersSplitter::SuppressBackgroundColors( colorityImage.Ptr(), strokes, source.Ptr(), colors ).Ptr() );
	EXPECT_TRUE( SameMat( weakened( cv::Rect( 10, 10, 5, 5 ) ), colority( cv::Rect( 10, 10, 5, 5 ) ) ) );
	// Paper away from the hole drops to a tenth, the same factor as in the whole suppression.
	EXPECT_EQ( weakened.at<uint8_t>( 30, 30 ), colority.at<uint8_t>( 30, 30 ) / 10 );
}

} // namespace
