// The check-mark classifier: the profile trimming beside a brute force, the
// narrowing to the ink, the prepared box beside OpenCV (a white border and
// an area reduction), its colour types, the classes and marks of fixed
// network answers with their ties, and the refused inputs and outputs.
#include "image/forms/CheckmarkClassifier.h"

#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Factory.h"

#include "tests/page-classifiers/ClassifierFixtures.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <limits>
#include <random>

namespace {

using namespace ClassifierTests;
using Image::CCheckmarkClassifier;

// Compares the check-mark classifier with slow, independent recomputations. BruteTrim cuts the
// ends of a profile, BruteNarrow applies it to the column and row sums of a page to find the box,
// and OpenCVBox builds the prepared 64 x 64 picture around that box. The library must match the
// rectangles exactly and the pixels within one level. The later tests install a network with a
// fixed answer, so that class and mark follow from known probabilities and not from what is drawn,
// and then feed in images, rectangles and models that must be refused.
const Twk::CUnicodeString ModelName( CCheckmarkClassifier::ModelName );

// Asks the factory at each call, so no test here holds a classifier across a change of the
// installed model.
Twk::CPtr<Image::ICheckmarkClassifier> Classifier()
{
	return Twk::CreateObject<Image::ICheckmarkClassifier>( u"Image.CheckmarkClassifier" );
}

// Trimming recomputed naively: the excess of each side summed afresh at
// every step.
std::pair<int, int> BruteTrim( const std::vector<int32_t>& p )
{
	const int n = int( p.size() );
	// The smallest value is the base, and only what lies above it counts as ink. The profile must
	// not be empty, as the iterator is dereferenced.
	const int64_t m = *std::min_element( p.begin(), p.end() );
	int64_t excess = 0;
	for( const int32_t v : p ) {
		excess += v - m;
	}
	// A tenth of the excess, rounded down: eight zeros, 5 and 9000 have an excess of 9005 and so a
	// budget of 900.
	const auto budget = int64_t( double( excess ) / 10 );
	int first = 0;
	int end = n;
	// With too little excess nothing is cut: a constant profile has a budget of 0, and an excess
	// of 9 gives 0.9, which is 0 too.
	if( budget < 1 ) {
		return { first, end };
	}
	const auto trimmed = [&]( int from, int to ) {
		int64_t sum = 0;
		for( int i = from; i < to; i++ ) {
			sum += p[size_t( i )] - m;
		}
		return sum;
	};
	// Cutting needs at least 10 remaining values, so a profile of 10 may end at 9 and one of 9
	// stays whole.
	while( end - first >= 10 ) {
		// The side that has lost less is cut next, and a tie cuts the end. The first step is such
		// a tie, 0 against 0, so it takes the last value.
		if( trimmed( 0, first ) < trimmed( end, n ) ) {
			first++;
		} else {
			end--;
		}
		// Tested after the cut, so the value that reaches the budget goes as well. In the profile
		// of ten above, cutting 9000 passes 900 at once and leaves 0 to 9.
		if( trimmed( 0, first ) + trimmed( end, n ) >= budget ) {
			break;
		}
	}
	return { first, end };
}

TEST( CheckmarkClassifierTest, TrimmingEqualsABruteForce )
{
	std::mt19937 random( 3 );
	for( int i = 0; i < 400; i++ ) {
		std::uniform_int_distribution<int> length( 1, 80 );
		// Every other profile may go down to -5000, so that the base is not simply zero.
		std::uniform_int_distribution<int32_t> value( i % 2 == 0 ? 0 : -5000, 20000 );
		std::vector<int32_t> profile( size_t( length( random ) ) );
		for( int32_t& v : profile ) {
			v = value( random );
		}
		// Some with a peak of ink, as a box's frame gives.
		if( i % 3 == 0 && profile.size() > 4 ) {
			// The peaks stand second from each end. More than four values keep the two positions
			// apart: with five they are 1 and 3.
			profile[1] = profile[profile.size() - 2] = 400000;
		}
		// Neither end can be -1 in a right answer, so an output left unset shows up.
		int first = -1;
		int end = -1;
		Image::TrimProfile( profile, first, end );
		EXPECT_EQ( std::make_pair( first, end ), BruteTrim( profile ) ) << i;
	}
	// Cases worked out by hand, which would catch an error that the library and the brute force
	// share.
	const struct {
		const char* Name;
		std::vector<int32_t> Profile;
		int First;
		int End;
	} cases[] = {
		{ "constant: budget 0", std::vector<int32_t>( 30, 900 ), 0, 30 },
		{ "nine values are never trimmed", { 0, 9000, 0, 0, 0, 0, 0, 9000, 0 }, 0, 9 },
		{ "ten lose one", { 0, 0, 0, 0, 0, 0, 0, 0, 5, 9000 }, 0, 9 },
		{ "a budget below 1", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 }, 0, 10 },
		{ "one value", { 7 }, 0, 1 },
	};
	for( const auto& c : cases ) {
		int first = -1;
		int end = -1;
		Image::TrimProfile( c.Profile, first, end );
		EXPECT_EQ( first, c.First ) << c.Name;
		EXPECT_EQ( end, c.End ) << c.Name;
	}
	// Sums past 32 bits.
	std::vector<int32_t> large( 50000, INT_MAX );
	// One zero makes the base 0, so each other value counts in full and the excess is 49999 times
	// INT_MAX, about 1.07e14.
	large[0] = 0;
	int first = -1;
	int end = -1;
	Image::TrimProfile( large, first, end );
	EXPECT_EQ( std::make_pair( first, end ), BruteTrim( large ) );
	// Cutting a tenth of an even profile leaves about 45000 of the 50000 values; an overflowing
	// sum would stop much earlier or later.
	EXPECT_GT( end - first, 40000 );
	// An empty profile has no smallest value to start from and is refused.
	EXPECT_INTERNAL_ERROR( Image::TrimProfile( std::vector<int32_t>(), first, end ) );
}

// A white page with a box frame of the side and thickness at (x, y) and the
// mark drawn inside (0 tick, 1 cross, 2 filled, 3 none); ink density.
cv::Mat BoxPage( int width, int height, int x, int y, int side, int thickness, int mark )
{
	cv::Mat page( height, width, CV_8UC1, cv::Scalar( 0 ) );
	cv::rectangle( page, cv::Rect( x, y, side, side ), cv::Scalar( 255 ), -1 );
	// Emptying the inner square leaves a frame of the given thickness. Whatever lies outside the
	// page is clipped by the drawing functions, so the box may hang over an edge.
	cv::rectangle( page, cv::Rect( x + thickness, y + thickness, side - 2 * thickness, side - 2 * thickness ), cv::Scalar( 0 ), -1 );
	// The mark keeps a fifth of the side from the box's edge, 8 for a side of 40.
	const int a = side / 5;
	switch( mark ) {
		case 0:
			cv::line( page, { x + a, y + side / 2 }, { x + 2 * a, y + side - a }, cv::Scalar( 230 ), 3 );
			cv::line( page, { x + 2 * a, y + side - a }, { x + side - a, y + a }, cv::Scalar( 230 ), 3 );
			break;
		case 1:
			cv::line( page, { x + a, y + a }, { x + side - a, y + side - a }, cv::Scalar( 230 ), 3 );
			cv::line( page, { x + a, y + side - a }, { x + side - a, y + a }, cv::Scalar( 230 ), 3 );
			break;
		case 2:
			cv::rectangle( page, cv::Rect( x + a, y + a, side - 2 * a, side - 2 * a ), cv::Scalar( 240 ), -1 );
			break;
		default:
			break;
	}
	return page;
}

// The narrowing by the profiles of the gray page's part.
cv::Rect BruteNarrow( const cv::Mat& gray, const cv::Rect& r )
{
	// Clipped first, so that (-10, -10, 130, 130) on a larger page becomes (0, 0, 120, 120). The
	// rectangle must overlap the page, or the profiles would be empty.
	const cv::Rect part = r & cv::Rect( 0, 0, gray.cols, gray.rows );
	std::vector<int32_t> columns( size_t( part.width ), 0 );
	std::vector<int32_t> rows( size_t( part.height ), 0 );
	for( int y = 0; y < part.height; y++ ) {
		for( int x = 0; x < part.width; x++ ) {
			columns[size_t( x )] += gray.at<uint8_t>( part.y + y, part.x + x );
			rows[size_t( y )] += gray.at<uint8_t>( part.y + y, part.x + x );
		}
	}
	const auto [c0, c1] = BruteTrim( columns );
	const auto [r0, r1] = BruteTrim( rows );
	// The trimmed ranges count from the part's corner and are moved back to page coordinates.
	return cv::Rect( part.x + c0, part.y + r0, c1 - c0, r1 - r0 );
}

// The prepared box as OpenCV makes it: the context square of the narrowed
// box bordered in white, centred, and brought to 64 x 64.
cv::Mat OpenCVBox( const cv::Mat& page, const cv::Rect& rect, cv::Scalar white )
{
	cv::Mat gray;
	if( page.channels() == 3 ) {
		cv::cvtColor( page, gray, cv::COLOR_BGR2GRAY );
		// Inverted, because the narrowing expects high values for ink while an RGB page has them
		// for white.
		gray = 255 - gray;
	} else {
		gray = page;
	}
	const cv::Rect box = BruteNarrow( gray, rect );
	const int side = std::max( box.width, box.height );
	// The context is three times the longer side: a box of 40 x 30 gets 40 on the left and right
	// and 45 above and below, making 120 x 120.
	const int dx = ( 3 * side - box.width ) / 2;
	const int dy = ( 3 * side - box.height ) / 2;
	const cv::Rect context( box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy );
	// Halving may lose a pixel in one direction: 41 x 40 gives a context of 123 x 122, and the
	// canvas takes the larger, 123.
	const int s = std::max( context.width, context.height );
	const cv::Rect part = context & cv::Rect( 0, 0, page.cols, page.rows );
	cv::Mat canvas;
	// The border makes up for that lost pixel and for what the page edge cut off. A 20 x 20 box at
	// the corner has its context start at -20, so 20 columns are added on the left.
	const int left = ( s - context.width ) / 2 + part.x - context.x;
	const int top = ( s - context.height ) / 2 + part.y - context.y;
	// Isolated: OpenCV would otherwise take the border from the pixels around the part.
	cv::copyMakeBorder( page( part ), canvas, top, s - top - part.height, left, s - left - part.width, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, white );
	cv::Mat reduced;
	// Small canvases are enlarged: linearly.
	cv::resize( canvas, reduced, cv::Size( 64, 64 ), 0, 0, s < 64 ? cv::INTER_LINEAR : cv::INTER_AREA );
	return reduced;
}

double LargestDifference( const cv::Mat& a, const cv::Mat& b )
{
	cv::Mat difference;
	cv::absdiff( a, b, difference );
	double largest = 0;
	// minMaxLoc takes a single channel when positions are not wanted separately, so the colour
	// channels are laid side by side and the largest difference of any channel counts.
	cv::minMaxLoc( difference.reshape( 1 ), nullptr, &largest );
	return largest;
}

TEST( CheckmarkClassifierTest, TheBoxIsNarrowedToItsInk )
{
	const cv::Mat page = BoxPage( 200, 160, 60, 50, 40, 3, 3 );
	const Twk::CPtr<Image::IImage> image = RasterImage( page );
	// A loose, an uneven and a tight rectangle, and one that starts outside the page, all have to
	// end up at the same frame.
	for( const cv::Rect r : { cv::Rect( 50, 40, 60, 60 ), cv::Rect( 55, 45, 50, 45 ), cv::Rect( 60, 50, 40, 40 ), cv::Rect( -10, -10, 130, 130 ) } ) {
		const Twk::CRect narrowed = Image::NarrowCheckmarkRect( image.Ptr(), Twk::CRect( r.x, r.y, r.x + r.width, r.y + r.height ) );
		const cv::Rect expected = BruteNarrow( page, r );
		EXPECT_EQ( narrowed, Twk::CRect( expected.x, expected.y, expected.x + expected.width, expected.y + expected.height ) ) << r;
		// Within the frame's thickness of the box.
		EXPECT_NEAR( narrowed.left, 60, 3 );
		EXPECT_NEAR( narrowed.right, 100, 3 );
	}
	// A 9 x 9 part is never trimmed.
	EXPECT_EQ( Image::NarrowCheckmarkRect( image.Ptr(), Twk::CRect( 58, 48, 67, 57 ) ), Twk::CRect( 58, 48, 67, 57 ) );
	// The rectangle starts at 200, the page's width, so no pixel is left to narrow.
	EXPECT_INTERNAL_ERROR( Image::NarrowCheckmarkRect( image.Ptr(), Twk::CRect( 200, 0, 210, 10 ) ) );
}

TEST( CheckmarkClassifierTest, ThePreparedBoxEqualsOpenCVsWithinALevel )
{
	std::mt19937 random( 8 );
	int index = 0;
	for( const int side : { 24, 30, 45, 70 } ) {
		for( const int mark : { 0, 1, 2, 3 } ) {
			std::uniform_int_distribution<int> place( -side, 220 );
			// The clamping keeps at least half of the box on the page in each direction, while
			// many boxes still hang over an edge.
			const int x = std::clamp( place( random ), -side / 2, 240 - side / 2 );
			const int y = std::clamp( place( random ), -side / 2, 180 - side / 2 );
			// The thickness goes through 2, 3 and 4 from page to page.
			cv::Mat page = BoxPage( 240, 180, x, y, side, 2 + index % 3, mark );
			cv::Mat noise( page.size(), CV_8UC1 );
			cv::randu( noise, 0, 12 );
			// Noise of 0 to 11 keeps the profiles from being flat. The addition saturates, so the
			// frame stays at 255.
			page += noise;
			// The margins differ on purpose in the result: 4 on the left, 3 on the right and at
			// the top, 2 at the bottom, before clipping to the page.
			const cv::Rect rect = cv::Rect( x - 4, y - 3, side + 7, side + 5 ) & cv::Rect( 0, 0, 240, 180 );
			const Twk::CRect twkRect( rect.x, rect.y, rect.x + rect.width, rect.y + rect.height );
			for( const bool rgb : { false, true } ) {
				SCOPED_TRACE( testing::Message() << "side " << side << ", mark " << mark << ( rgb ? ", RGB" : ", gray" ) );
				const cv::Mat source = rgb ? RgbTwin( page ) : page;
				Twk::CPtr<Image::IImage> prepared;
				Classifier()->PrepareImage( prepared, RasterImage( source ).Ptr(), twkRect );
				ASSERT_NE( prepared, nullptr );
				EXPECT_EQ( prepared->GetColorType(), rgb ? Image::ICT_Color : Image::ICT_Gray );
				EXPECT_EQ( prepared->GetImageInfo()->GetWidth(), 64 );
				EXPECT_EQ( prepared->GetImageInfo()->GetHeight(), 64 );
				// White is 0 on a gray page, which holds ink density, and 255 on an RGB one. One
				// level is left for rounding.
				EXPECT_LE( LargestDifference( ImageMat( prepared.Ptr() ), OpenCVBox( source, rect, rgb ? cv::Scalar::all( 255 ) : cv::Scalar( 0 ) ) ), 1 );
			}
			index++;
		}
	}
}

TEST( CheckmarkClassifierTest, ABoxAtTheCornerIsCentredOnWhite )
{
	// A 20 x 20 black box at the top left corner: the 60 x 60 context runs
	// outside the image, which stays white, and the box stays in the middle.
	cv::Mat page( 100, 100, CV_8UC1, cv::Scalar( 0 ) );
	page( cv::Rect( 0, 0, 20, 20 ) ).setTo( 255 );
	// Each row and column of the full square sums to the same value, so the budget is 0 and
	// nothing is trimmed.
	EXPECT_EQ( Image::NarrowCheckmarkRect( RasterImage( page ).Ptr(), Twk::CRect( 0, 0, 20, 20 ) ), Twk::CRect( 0, 0, 20, 20 ) );
	Twk::CPtr<Image::IImage> prepared;
	Classifier()->PrepareImage( prepared, RasterImage( page ).Ptr(), Twk::CRect( 0, 0, 20, 20 ) );
	const cv::Mat box = ImageMat( prepared.Ptr() );
	cv::Mat canvas( 60, 60, CV_8UC1, cv::Scalar( 0 ) );
	canvas( cv::Rect( 20, 20, 20, 20 ) ).setTo( 255 );
	cv::Mat expected;
	// The 60 x 60 canvas is smaller than the result and is therefore enlarged linearly, as in
	// OpenCVBox.
	cv::resize( canvas, expected, cv::Size( 64, 64 ), 0, 0, cv::INTER_LINEAR );
	EXPECT_LE( LargestDifference( box, expected ), 1 );
	EXPECT_EQ( box.at<uint8_t>( 2, 2 ), 0 );
	EXPECT_EQ( box.at<uint8_t>( 32, 32 ), 255 );
}

TEST( CheckmarkClassifierTest, ABlackWhitePageGivesTheBoxOfItsGrayConversion )
{
	const cv::Mat page = BoxPage( 160, 120, 50, 40, 36, 3, 1 );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( page > 128 );
	Twk::CPtr<Image::IImage> fromBlackWhite;
	Twk::CPtr<Image::IImage> fromGray;
	Classifier()->PrepareImage( fromBlackWhite, blackWhite.Ptr(), Twk::CRect( 45, 35, 92, 82 ) );
	Classifier()->PrepareImage( fromGray, Image::ConvertColorityToGray( blackWhite.Ptr(), nullptr ).Ptr(), Twk::CRect( 45, 35, 92, 82 ) );
	EXPECT_EQ( fromBlackWhite->GetColorType(), Image::ICT_Gray );
	// Both ways work on the same gray pixels, so here the match has to be exact and not just
	// within a level.
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( fromBlackWhite.Ptr() ), ImageMat( fromGray.Ptr() ) ) );
}

class CheckmarkTest : public ModelTest {
public:
	// Puts the network under the name that the classifier asks for; the base class removes it
	// after the test.
	static void InstallAnswer( const std::vector<float>& probabilities ) { Install( ModelName, TestModels::FixedOutputNetwork( 64, probabilities, true ) ); }
};

TEST_F( CheckmarkTest, ClassesAndMarksOfTheNetworksAnswers )
{
	// The class is the largest of the first three values, while the fourth decides the mark: a box
	// is unmarked only if the fourth is greater than each of them. So 0.2, 0.1, 0.2, 0.5 gives
	// class 0 and no mark, and a tie at 0.4 still counts as marked.
	const struct {
		std::vector<float> Probabilities;
		int32_t Class;
		bool Marked;
	} cases[] = {
		{ { 0.3f, 0.3f, 0.1f, 0.3f }, 0, true },   // ties go to the lower class
		{ { 0.1f, 0.1f, 0.1f, 0.7f }, 0, false },
		{ { 0.1f, 0.2f, 0.4f, 0.3f }, 2, true },
		{ { 0.1f, 0.4f, 0.1f, 0.4f }, 1, true },
		{ { 0.2f, 0.1f, 0.2f, 0.5f }, 0, false },
	};
	const cv::Mat page = BoxPage( 160, 120, 50, 40, 36, 3, 0 );
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Probabilities[0] << " " << c.Probabilities[1] << " " << c.Probabilities[2] << " " << c.Probabilities[3] );
		InstallAnswer( c.Probabilities );
		Twk::CPtr<Image::IImage> prepared;
		Classifier()->PrepareImage( prepared, RasterImage( page ).Ptr(), Twk::CRect( 45, 35, 92, 82 ) );
		Image::CCheckmarkClassification result;
		Classifier()->Classify( result, prepared.Ptr() );
		EXPECT_EQ( result.Class, c.Class );
		for( size_t k = 0; k < 3; k++ ) {
			EXPECT_NEAR( result.Probabilities[k], c.Probabilities[k], 1e-6 );
		}
		// IsMarked gets the whole page and must reach the same answer as preparing and classifying
		// by hand.
		EXPECT_EQ( Classifier()->IsMarked( RasterImage( page ).Ptr(), Twk::CRect( 45, 35, 92, 82 ) ), c.Marked );
		EXPECT_EQ( Classifier()->IsMarked( RasterImage( RgbTwin( page ) ).Ptr(), Twk::CRect( 45, 35, 92, 82 ) ), c.Marked );
	}
}

TEST_F( CheckmarkTest, RefusedInputsAndOutputs )
{
	// A valid model is installed first, so the refusals that follow come from the arguments.
	InstallAnswer( { 0.25f, 0.25f, 0.25f, 0.25f } );
	const Twk::CPtr<Image::IImage> page = RasterImage( BoxPage( 160, 120, 50, 40, 36, 3, 0 ) );
	Image::CCheckmarkClassification result;
	Twk::CPtr<Image::IImage> prepared;
	// One row too many here and one column too few below: both sides have to be exactly 64.
	EXPECT_INTERNAL_ERROR( Classifier()->Classify( result, RasterImage( cv::Mat( 65, 64, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Classifier()->Classify( result, RasterImage( cv::Mat( 64, 63, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Classifier()->Classify( result, nullptr ) );
	EXPECT_INTERNAL_ERROR( Classifier()->PrepareImage( prepared, nullptr, Twk::CRect( 0, 0, 10, 10 ) ) );
	EXPECT_INTERNAL_ERROR( Classifier()->PrepareImage( prepared, page.Ptr(), Twk::CRect( 160, 0, 170, 10 ) ) );
	// Left and right are both 10, so the rectangle has no width.
	EXPECT_INTERNAL_ERROR( Classifier()->PrepareImage( prepared, page.Ptr(), Twk::CRect( 10, 10, 10, 20 ) ) );
	// PrepareImage takes a rectangle reaching outside, IsMarked does not.
	EXPECT_NO_THROW( Classifier()->PrepareImage( prepared, page.Ptr(), Twk::CRect( 140, 100, 170, 130 ) ) );
	EXPECT_INTERNAL_ERROR( Classifier()->IsMarked( page.Ptr(), Twk::CRect( 140, 100, 170, 130 ) ) );
	EXPECT_INTERNAL_ERROR( Classifier()->IsMarked( page.Ptr(), Twk::CRect( -1, 0, 30, 30 ) ) );
	EXPECT_INTERNAL_ERROR( Classifier()->IsMarked( nullptr, Twk::CRect( 0, 0, 30, 30 ) ) );
	// A box whose canvas would pass the largest image side: the size error,
	// before anything is cut.
	const Twk::CPtr<Image::IImage> bar = RasterImage( cv::Mat( 10, 11000, CV_8UC1, cv::Scalar( 255 ) ) );
	// The bar is even and is not narrowed, so its context would be 3 x 11000 = 33000 pixels wide.
	EXPECT_CHECK_ERROR( Classifier()->PrepareImage( prepared, bar.Ptr(), Twk::CRect( 0, 0, 11000, 10 ) ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Models that run but answer wrongly: by the output's name, the number of values, their sum or
	// a NaN. A sum that is 0.002 too high is already refused.
	const struct {
		const char* Name;
		std::vector<uint8_t> Model;
	} broken[] = {
		{ "no ProbsOutput", TestModels::FixedOutputNetwork( 64, { 0.25f, 0.25f, 0.25f, 0.25f }, true, "Probs" ) },
		{ "three values", TestModels::FixedOutputNetwork( 64, { 0.5f, 0.25f, 0.25f }, true ) },
		{ "five values", TestModels::FixedOutputNetwork( 64, { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f }, true ) },
		{ "a sum of 1.002", TestModels::FixedOutputNetwork( 64, { 0.25f, 0.25f, 0.25f, 0.252f }, false ) },
		{ "a NaN", TestModels::FixedOutputNetwork( 64, { nan, 0.5f, 0.25f, 0.25f }, false ) },
	};
	// Prepared while the good model is still installed, so that in the loop Classify gets a valid
	// picture and can object only to the model's answer.
	Classifier()->PrepareImage( prepared, page.Ptr(), Twk::CRect( 45, 35, 92, 82 ) );
	for( const auto& model : broken ) {
		SCOPED_TRACE( model.Name );
		Install( ModelName, model.Model );
		EXPECT_INTERNAL_ERROR( Classifier()->Classify( result, prepared.Ptr() ) );
		EXPECT_INTERNAL_ERROR( Classifier()->IsMarked( page.Ptr(), Twk::CRect( 45, 35, 92, 82 ) ) );
	}
}

} // namespace
