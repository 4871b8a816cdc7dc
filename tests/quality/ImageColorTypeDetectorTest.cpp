// The colour-type detector: its weight table, the colour test's area rules,
// pages of each kind, its two constructors and the facade's two forms.
#include "image/quality/ImageColorTypeDetector.h"

#include "image/color/ImageColorComponentsAligner.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocument.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/transform/ImageTransformationServices.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/quality/QualityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace QualityTests;
using Image::CImageColorTypeDetector;
using Twk::CPtr;
using Twk::CRect;

CPtr<Image::IImageTransformationServices> TransformationServices()
{
	return Twk::CreateObject<Image::IImageTransformationServices>( u"Image.ImageTransformationServices" );
}

// Answers 0 for black text only, 1 for gray and 2 for colour. In the black mask a non-zero pixel
// is black, so a mask of zeros means a page with no black on it. The null region takes the whole
// page, and the two -1 values select the default brightness thresholds, 120 and 170.
int Detect( const cv::Mat& pixels, const cv::Mat& black, int dpi = 300, bool align = false )
{
	// Both images come from temporaries that go at the end of this statement, so the detection on
	// the next line can rely only on what the constructor kept.
	CImageColorTypeDetector detector( RasterImage( pixels, dpi, dpi ).Ptr(), BlackWhiteImage( black, dpi, dpi ).Ptr(), nullptr, -1, -1 );
	return detector.DetectColorType( align );
}

// The weight table by its defining formulas.
uint8_t ReferenceWeight( int chroma, int lightness )
{
	// Worked in double so that the quotients of l and the powers below are not cut to whole
	// numbers.
	const double l = lightness;
	const double low = 24 * std::exp( -l / 16 ) + 10 + 10 * std::exp( ( l - 255 ) / 10 );
	const double high = 25 * std::exp( -l / 25 ) + 45 + 30 * std::exp( ( l - 255 ) / 20 );
	// Lightness is half the sum of the highest and lowest channel, rounded down, which bounds the
	// chroma. At lightness 100 the widest pair is 0 and 201, chroma 201; at 200 it is 145 and 255,
	// chroma 110. Pairs beyond the bound match no RGB colour and weigh 0.
	const int maxChroma = lightness < 128 ? 2 * lightness + 1 : 510 - 2 * lightness;
	if( chroma > maxChroma ) {
		return 0;
	}
	const double c = chroma;
	// The distance equals the chroma at lightness 128 and grows as the lightness moves away from
	// it. The divisor stays at 1 or more because chroma is at most 255.
	const double d = c * std::sqrt( 1 + std::pow( ( l - 128 ) / ( 256 - c ), 2 ) );
	// A smooth step from 0 to 255 centred midway between the two thresholds. At lightness 128 they
	// are about 10 and 45.2, so the centre is 27.6 and the divisor about 7: chroma 27 gives about
	// 117 and chroma 28 about 135.
	const double weight = ( std::tanh( ( d - ( high + low ) / 2 ) / ( 0.2 * ( high - low ) ) ) * 0.5 + 0.5 ) * 255;
	return static_cast<uint8_t>( std::floor( weight + 0.5 ) );
}

TEST( ImageColorTypeDetectorTest, WeightTableFollowsTheThresholdCurves )
{
	const uint8_t* table = CImageColorTypeDetector::BuildWeightTable();
	// This compares addresses, not contents: a second call must hand back the same table.
	EXPECT_EQ( table, CImageColorTypeDetector::BuildWeightTable() );
	for( int lightness = 0; lightness < 256; lightness++ ) {
		EXPECT_EQ( table[lightness], 0 ) << "chroma 0 at " << lightness;
		for( int chroma = 0; chroma < 256; chroma++ ) {
			// Rows are chroma and columns lightness, so the index is chroma * 256 + lightness. The
			// assertion is fatal, which stops the test at the first wrong entry instead of
			// reporting thousands.
			ASSERT_EQ( table[chroma * 256 + lightness], ReferenceWeight( chroma, lightness ) ) << chroma << ", " << lightness;
		}
	}
	// The corners of the curves: at lightness 0 the thresholds are 34 and
	// 70, so no reachable chroma (at most 1) weighs anything; at 255 (only
	// chroma 0 reachable) nothing either; at mid lightness the middle of
	// the two thresholds (about 10 and 45) lies near chroma 27.6.
	EXPECT_EQ( table[1 * 256 + 0], 0 );
	EXPECT_EQ( table[2 * 256 + 0], 0 ) << "beyond the reachable chroma";
	EXPECT_EQ( table[1 * 256 + 255], 0 ) << "beyond the reachable chroma";
	EXPECT_LT( table[27 * 256 + 128], 128 );
	EXPECT_GT( table[28 * 256 + 128], 128 );
	// Chroma 254 is the limit at lightness 128 (510 - 2 * 128), so this entry is full weight and
	// the next one, a single step further, drops to 0.
	EXPECT_EQ( table[254 * 256 + 128], 255 );
	EXPECT_EQ( table[255 * 256 + 128], 0 ) << "beyond the reachable chroma";
	// Dark colours need more chroma than mid-tones.
	EXPECT_LT( table[40 * 256 + 30], table[40 * 256 + 128] );
}

// An RGB colour whose chroma and lightness weigh exactly the weight.
Image::CRGBColor ColorOfWeight( int weight )
{
	// Searches the table backwards, from weight to colour, and takes the first match, starting
	// with the darkest lightness. Blob tests can then name a weight directly instead of an RGB
	// value.
	const uint8_t* table = CImageColorTypeDetector::BuildWeightTable();
	for( int lightness = 0; lightness < 256; lightness++ ) {
		for( int chroma = 0; chroma < 256; chroma++ ) {
			if( table[chroma * 256 + lightness] == weight ) {
				// Splits the chroma around the lightness, with the odd unit going to the high
				// side. Chroma 29 at lightness 128 gives 143 and 114, whose sum 257 halves back to
				// 128.
				const int high = lightness + ( chroma + 1 ) / 2;
				const int low = high - chroma;
				// A channel outside 0 to 255 would wrap in the cast to a byte and give a colour of
				// another weight, so such pairs are passed over.
				if( ( ( high + low ) >> 1 ) == lightness && low >= 0 && high <= 255 ) {
					return Image::CRGBColor{ static_cast<uint8_t>( low ), static_cast<uint8_t>( low ), static_cast<uint8_t>( high ) };
				}
			}
		}
	}
	// The failure is recorded without stopping, so the caller goes on with a default colour and
	// the test still ends as failed.
	ADD_FAILURE() << "no colour weighs " << weight;
	return {};
}

// A white page with one blob of the colour; its binarization all white.
int DetectBlob( int width, int height, int weight, int dpi, std::vector<cv::Rect> extra = {} )
{
	const Image::CRGBColor color = ColorOfWeight( weight );
	cv::Mat page( 200, 200, CV_8UC3, cv::Scalar( 255, 255, 255 ) );
	// The blob joins the extra rectangles, so one loop paints them all in the same colour. The
	// page is 200 pixels square and the blob starts at 40, so neither side may exceed 160.
	extra.emplace_back( 40, 40, width, height );
	for( const cv::Rect& r : extra ) {
		// The matrix stores its channels in the order blue, green, red.
		page( r ).setTo( cv::Scalar( color.Blue, color.Green, color.Red ) );
	}
	return Detect( page, cv::Mat::zeros( page.size(), CV_8UC1 ), dpi );
}

TEST( ImageColorTypeDetectorTest, ColouredBlobsCountBySizeAndMeanWeight )
{
	// A white page with no black is gray (1) unless a blob counts (2).
	struct CCase {
		int Width, Height, Weight, Dpi, Type;
	};
	// The sizes sit just either side of the limits, 0.3 and 0.8 of the unit. At 300 dpi, 19 x 19
	// has a diagonal of 26.9 and 20 x 19 one of 27.6, around 27; 50 x 51 has 71.4 and 51 x 51 has
	// 72.1, around 72. Changing a side by one pixel can move a case across its limit.
	const CCase cases[] = {
		// At 300 dpi the unit is 90: diagonals under 27 never count...
		{ 19, 19, 255, 300, 1 },
		// ...from 27 to under 72 only with a mean weight of 200...
		{ 20, 19, 199, 300, 1 },
		{ 20, 19, 200, 300, 2 },
		{ 50, 51, 199, 300, 1 },
		{ 50, 51, 200, 300, 2 },
		// ...and from 72 on whatever the weight.
		{ 51, 51, 199, 300, 2 },
		{ 51, 51, 150, 300, 2 },
		// Weights up to 127 are not strong colour.
		{ 51, 51, 100, 300, 1 },
		// The unit is 20 up to 68 dpi and 21 at 69: a diagonal of 16.3
		// reaches 0.8 units only at 68.
		{ 12, 11, 199, 68, 2 },
		{ 12, 11, 199, 69, 1 },
		// A rule 2 x 100 (200 pixels, at most 250) is thin; a bar 3 x 100 not.
		{ 2, 100, 255, 300, 1 },
		{ 100, 2, 255, 300, 1 },
		{ 3, 100, 255, 300, 2 },
		// Small areas (under 5 x 5) are skipped.
		{ 4, 4, 255, 30, 1 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( DetectBlob( c.Width, c.Height, c.Weight, c.Dpi ), c.Type )
			<< c.Width << " x " << c.Height << ", weight " << c.Weight << " at " << c.Dpi << " dpi";
	}
}

TEST( ImageColorTypeDetectorTest, ColouredFringesAlongBlackTextAreNotColour )
{
	cv::Mat page( 200, 300, CV_8UC3, cv::Scalar( 255, 255, 255 ) );
	cv::Mat black = cv::Mat::zeros( page.size(), CV_8UC1 );
	// Letters are 20 pixels apart and 14 wide with their fringes, which leaves 6 white pixels
	// between neighbours, so the fringes do not run together into larger red areas.
	for( int x = 20; x + 12 < 280; x += 20 ) {
		for( int y = 20; y + 30 < 180; y += 50 ) {
			const cv::Rect letter( x, y, 10, 30 );
			// A red fringe two pixels wide all around the letter (one
			// pixel wide runs the strokes filter would remove by itself).
			page( cv::Rect( x - 2, y - 2, 14, 34 ) ).setTo( ColorityTests::Rgb( 220, 30, 40 ) );
			// Black is painted over the middle of the red rectangle, which leaves only the ring.
			// The mask takes the letter alone, so the ring is red and not black to the detector.
			page( letter ).setTo( cv::Scalar( 0, 0, 0 ) );
			black( letter ).setTo( 255 );
		}
	}
	EXPECT_EQ( Detect( page, black ), 0 );
	// The same red as blocks of their own is colour.
	page( cv::Rect( 100, 170, 30, 25 ) ).setTo( ColorityTests::Rgb( 220, 30, 40 ) );
	// The block starts at row 170, while the lowest fringe ends before row 152, so it touches no
	// letter. Its diagonal is about 39 pixels, past the 27 needed at 300 dpi for strongly weighted
	// colour. The mask is left as it was, so the block does not count as black.
	EXPECT_EQ( Detect( page, black ), 2 );
}

TEST( ImageColorTypeDetectorTest, PagesOfEachKind )
{
	const CPage text = GrayTextPage( 5 );
	EXPECT_EQ( Detect( text.Pixels, text.Black ), 0 ) << "a clean gray scan of black text";

	cv::Mat photo = RandomRaster( 400, 300, CV_8UC1, 3 );
	cv::GaussianBlur( photo, photo, cv::Size( 0, 0 ), 12 );
	// Blurring noise pulls its values towards the mean, so the range is stretched again to 20..235
	// to give smooth tones from dark to light.
	cv::normalize( photo, photo, 20, 235, cv::NORM_MINMAX );
	EXPECT_EQ( Detect( photo, photo > 127 ), 1 ) << "a gray photo";

	const ColorityTests::CColorPage colour = ColorityTests::ColorPage( 5 );
	const cv::Mat upper = colour.Bgr( cv::Rect( 0, 0, colour.Bgr.cols, 1200 ) ).clone();
	const cv::Mat upperBlack = DarkPixels( upper );
	EXPECT_EQ( Detect( upper, upperBlack ), 2 ) << "a text page with a red stamp";
	EXPECT_EQ( Detect( upper, upperBlack, 300, true ), 2 ) << "aligned";

	// The stamp cut away by the region.
	const int stampLeft = colour.StampCentre.x - colour.StampRadius - 30;
	// The region ends 30 pixels left of the stamp's edge, so no red of the stamp falls inside it.
	const CPtr<Image::IRegion> textOnly = RegionOf( { CRect( 0, 0, stampLeft, 1200 ) } );
	CImageColorTypeDetector detector( RasterImage( upper ).Ptr(), BlackWhiteImage( upperBlack ).Ptr(), textOnly.Ptr(), -1, -1 );
	const int type = detector.DetectColorType( false );
	// Only the absence of colour matters here, so black-and-white and gray are both accepted.
	EXPECT_TRUE( type == 0 || type == 1 ) << type;
	// The detector's colour image is cut to the region, so its width is the region's and not the
	// page's.
	EXPECT_EQ( detector.GetColorImage()->GetImageInfo()->GetWidth(), stampLeft );
}

TEST( ImageColorTypeDetectorTest, AlignmentWithShiftsBelowATwentiethChangesNothing )
{
	const ColorityTests::CColorPage colour = ColorityTests::ColorPage( 6 );
	const cv::Mat upper = colour.Bgr( cv::Rect( 0, 0, colour.Bgr.cols, 1000 ) ).clone();
	const cv::Mat black = DarkPixels( upper );
	// The channels are in register: the aligner finds shifts, all tiny.
	const CPtr<Image::IImage> image = RasterImage( upper );
	// The detector's mask: the text edges widened by 2.
	Image::CBWImageHelper helper( BlackWhiteImage( black ).Ptr() );
	CPtr<Image::IImage> edges;
	helper.CreateEdgeImage( edges, true );
	CPtr<Image::IImage> mask;
	Image::ExpandStrokesBothDirections( mask, edges.Ptr(), 2 );
	Image::CImageColorComponentsAligner aligner( image.Ptr(), mask.Ptr() );
	Image::CChannelShift shifts[3];
	// Fatal, because without found shifts the check on their size below would mean nothing.
	ASSERT_TRUE( aligner.FindComponentShifts( shifts[0], shifts[1], shifts[2] ) );
	for( const Image::CChannelShift& shift : shifts ) {
		EXPECT_LT( std::hypot( shift.X, shift.Y ), 0.05 );
	}
	// With shifts this small, asking for alignment must not alter the answer.
	EXPECT_EQ( Detect( upper, black, 300, true ), Detect( upper, black, 300, false ) );
	// Without the stamp too.
	cv::Mat plain = upper.clone();
	// The disc reaches 40 pixels past the stamp's radius to cover its rim. Its fill has chroma 18
	// at lightness 239, which weighs about 9, so it is no strong colour itself.
	cv::circle( plain, colour.StampCentre, colour.StampRadius + 40, cv::Scalar( 248, 244, 230 ), cv::FILLED );
	// The mask is made anew, since the old one could still mark pixels of the stamp that are now
	// painted over.
	const cv::Mat plainBlack = DarkPixels( plain );
	EXPECT_EQ( Detect( plain, plainBlack, 300, true ), Detect( plain, plainBlack, 300, false ) );
}

TEST( ImageColorTypeDetectorTest, ThresholdsAndTheBlackWhiteShortcut )
{
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 40, 30, CV_8UC3, 2 ) );
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 40, 30, 2 ) );
	struct CCase {
		int MaxText, MinBackground, ExpectedText, ExpectedBackground;
	};
	// The pair of -1 values gives the defaults 120 and 170. Other values come back unchanged, even
	// negative ones such as -2 and -5 or 1000, so nothing is clamped to 0..255.
	const CCase cases[] = { { -1, -1, 120, 170 }, { 300, -5, 300, -5 }, { 0, 255, 0, 255 }, { -2, 1000, -2, 1000 } };
	for( const CCase& c : cases ) {
		const CImageColorTypeDetector detector( colour.Ptr(), page.Ptr(), nullptr, c.MaxText, c.MinBackground );
		EXPECT_EQ( detector.GetMaxTextBrightness(), c.ExpectedText );
		EXPECT_EQ( detector.GetMinBackgroundBrightness(), c.ExpectedBackground );
	}
	// A black-white image answers 0 at once, whatever its companion holds.
	const CPtr<Image::IImage> other = BlackWhiteImage( RandomMask( 40, 30, 9 ) );
	CImageColorTypeDetector shortcut( page.Ptr(), other.Ptr(), nullptr, -1, -1 );
	EXPECT_EQ( shortcut.DetectColorType( true ), 0 );
	// The gray image is the very object passed in, not a converted copy.
	EXPECT_EQ( shortcut.GetGrayImage(), page.Ptr() );
	EXPECT_EQ( TransformationServices()->DetectImageColorType( page.Ptr(), other.Ptr(), 1, nullptr, -1, -1 ), 0 );
}

// An image that tells when it is destroyed.
class CWatchedImage : public Image::IImage {
public:
	// Forwards each call to the wrapped image, so code under test sees an ordinary image. The flag
	// belongs to the caller and must outlive this object, because the destructor writes to it.
	CWatchedImage( Image::IImage* image, bool& destroyed ) : image( image ), destroyed( destroyed ) {}
	~CWatchedImage() override { destroyed = true; }
	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	Image::TImageColorType GetColorType() const override { return image->GetColorType(); }
	Twk::CPtr<Image::IImageReader> GetImageReader() override { return image->GetImageReader(); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { return image->GetImageWriter(); }
	bool GetImageFlag() const override { return image->GetImageFlag(); }
	void PrepareForConcurrentReading() override { image->PrepareForConcurrentReading(); }

private:
	Twk::CPtr<Image::IImage> image;
	bool& destroyed;
};

TEST( ImageColorTypeDetectorTest, BadInputIsAnInternalErrorAndHoldsNothing )
{
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 40, 30, CV_8UC3, 2 ) );
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 2 ) );
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 40, 30, 2 ) );
	const CPtr<Image::IImage> wide = BlackWhiteImage( RandomMask( 41, 30, 2 ) );
	// Image and mask share the resolution 200 x 100, so the only thing wrong with the pair is that
	// its horizontal and vertical values differ.
	const CPtr<Image::IImage> fax = RasterImage( RandomRaster( 40, 30, CV_8UC3, 2 ), 200, 100 );
	const CPtr<Image::IImage> faxPage = BlackWhiteImage( RandomMask( 40, 30, 2 ), 200, 100 );
	const CPtr<Image::IRegion> empty = RegionOf( {} );
	// The images are 40 pixels wide, so the right edge at 41 is one pixel too far; the region
	// below starts one row above the image. Both test the bounds at their tightest.
	const CPtr<Image::IRegion> outside = RegionOf( { CRect( 30, 20, 41, 30 ) } );
	const CPtr<Image::IRegion> above = RegionOf( { CRect( 0, -1, 10, 10 ) } );
	// The lambdas capture by reference and run only in the loop below, while the images and
	// regions above are still alive.
	const std::vector<std::pair<const char*, std::function<void()>>> cases = {
		{ "no image", [&] { CImageColorTypeDetector( nullptr, page.Ptr(), nullptr, -1, -1 ); } },
		{ "no black-white image", [&] { CImageColorTypeDetector( colour.Ptr(), nullptr, nullptr, -1, -1 ); } },
		{ "a gray black-white image", [&] { CImageColorTypeDetector( colour.Ptr(), gray.Ptr(), nullptr, -1, -1 ); } },
		{ "an RGB black-white image", [&] { CImageColorTypeDetector( colour.Ptr(), colour.Ptr(), nullptr, -1, -1 ); } },
		{ "unequal sizes", [&] { CImageColorTypeDetector( colour.Ptr(), wide.Ptr(), nullptr, -1, -1 ); } },
		{ "an empty region", [&] { CImageColorTypeDetector( colour.Ptr(), page.Ptr(), empty.Ptr(), -1, -1 ); } },
		{ "a region reaching right", [&] { CImageColorTypeDetector( colour.Ptr(), page.Ptr(), outside.Ptr(), -1, -1 ); } },
		{ "a region reaching up", [&] { CImageColorTypeDetector( colour.Ptr(), page.Ptr(), above.Ptr(), -1, -1 ); } },
		{ "unequal resolutions", [&] { CImageColorTypeDetector( fax.Ptr(), faxPage.Ptr(), nullptr, -1, -1 ).DetectColorType( false ); } },
		{ "no document", [&] { CImageColorTypeDetector( static_cast<Image::IImageDocument*>( nullptr ), nullptr, -1, -1 ); } },
		{ "the facade's image form", [&] { TransformationServices()->DetectImageColorType( colour.Ptr(), gray.Ptr(), 0, nullptr, -1, -1 ); } },
		{ "the facade's document form", [&] { TransformationServices()->DetectImageColorType( nullptr, 0, nullptr, -1, -1 ); } },
	};
	for( const auto& [name, call] : cases ) {
		EXPECT_INTERNAL_ERROR( call() ) << name;
	}

	// The images of a detector that raised are not held.
	bool colourGone = false;
	bool pageGone = false;
	{
		CPtr<Image::IImage> watchedColour( new CWatchedImage( colour.Ptr(), colourGone ) );
		CPtr<Image::IImage> watchedPage( new CWatchedImage( page.Ptr(), pageGone ) );
		// When a constructor raises, the object's own destructor does not run, only those of the
		// members already built. A reference taken by hand and not given back would keep the image
		// alive.
		EXPECT_INTERNAL_ERROR( CImageColorTypeDetector( watchedColour.Ptr(), watchedPage.Ptr(), outside.Ptr(), -1, -1 ) );
		EXPECT_INTERNAL_ERROR( TransformationServices()->DetectImageColorType( watchedColour.Ptr(), watchedPage.Ptr(), 0, empty.Ptr(), -1, -1 ) );
	}
	// The block's own pointers are gone by now, so a flag still false means that the detector or
	// the facade kept a reference.
	EXPECT_TRUE( colourGone && pageGone );
}

CPtr<Image::IImageDocument> DocumentOf( Image::IImage* page, Image::IImage* black )
{
	const CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
	mode->SetAttributes( 0xFFFFFFFFu, 0 );
	mode->SetSkewSearchFlags( 0 );
	// Without a black-white companion the document is made from the page alone; the black-white
	// page at the end of the next test takes this way.
	if( black == nullptr ) {
		return Image::GetImageServices()->CreateImageDocument( page, mode.Ptr(), u"", nullptr );
	}
	return Image::GetImageServices()->CreateImageDocument( page, black, mode.Ptr(), u"", nullptr );
}

TEST( ImageColorTypeDetectorTest, DocumentPagesAnswerAsTheirImages )
{
	const ColorityTests::CColorPage colour = ColorityTests::ColorPage( 7 );
	const cv::Mat upper = colour.Bgr( cv::Rect( 0, 0, colour.Bgr.cols, 1000 ) ).clone();
	const CPtr<Image::IImage> image = RasterImage( upper );
	const CPtr<Image::IImage> black = BlackWhiteImage( DarkPixels( upper ) );
	const CPtr<Image::IImageDocument> document = DocumentOf( image.Ptr(), black.Ptr() );
	const CPtr<Image::IImageTransformationServices> services = TransformationServices();
	// The same page is asked for twice, through its document and through its two images, and both
	// forms must find the stamp.
	EXPECT_EQ( services->DetectImageColorType( document.Ptr(), 0, nullptr, -1, -1 ), 2 );
	EXPECT_EQ( services->DetectImageColorType( image.Ptr(), black.Ptr(), 0, nullptr, -1, -1 ), 2 );
	// The stamp cut away.
	const CPtr<Image::IRegion> textOnly = RegionOf( { CRect( 0, 0, colour.StampCentre.x - colour.StampRadius - 30, 1000 ) } );
	const int type = services->DetectImageColorType( document.Ptr(), 0, textOnly.Ptr(), -1, -1 );
	EXPECT_TRUE( type == 0 || type == 1 ) << type;

	const CPage text = GrayTextPage( 8, 800 );
	const CPtr<Image::IImageDocument> grayDocument = DocumentOf( RasterImage( text.Pixels ).Ptr(), BlackWhiteImage( text.Black ).Ptr() );
	EXPECT_EQ( services->DetectImageColorType( grayDocument.Ptr(), 1, nullptr, -1, -1 ), 0 );
	const CPtr<Image::IImageDocument> blackWhiteDocument = DocumentOf( BlackWhiteImage( text.Black ).Ptr(), nullptr );
	// This document was given no separate black-white image, and its page, being black-white
	// itself, still answers 0.
	EXPECT_EQ( services->DetectImageColorType( blackWhiteDocument.Ptr(), 0, nullptr, -1, -1 ), 0 );
}

} // namespace
