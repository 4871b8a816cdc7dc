// The crop engine: the cannot-crop answer with and without a converter, which
// images reach the classic search, the classic search on drawn pages (the
// page found, image edges where a side has no line, rectangle modes, counts,
// the aspect ratio), its filters, the rectification through a spy remover,
// and the refusals.
#include "tests/crop-engine/CropEngineFixtures.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/lines/ImageCurve.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/PerspectiveRemoval.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace CropEngineTests;
using Image::CCrop;
using Image::ICropHypothesis;
using Image::ICropParams;
using Twk::CPoint;
using Twk::CSize;

// Switches off the launch test and the CNN crop mode, so a test that starts from these parameters
// needs only the classifiers of the classic search. Tests then change single options on top.
Twk::CPtr<ICropParams> ClassicParams()
{
	const auto params = Twk::CreateObject<ICropParams>( u"Image.CropParams" );
	params->SetUseLaunchCriteria( false );
	params->SetCnnCropMode( 0 );
	return params;
}

Twk::CPtr<Image::ICrop> NewCrop()
{
	return Twk::CreateObject<Image::ICrop>( u"Image.Crop" );
}

// Starts from an empty array because FindCrop refuses one that already holds a hypothesis. A new
// engine for each call keeps one search from depending on another.
Image::CCropHypothesisArray Find( Image::IImage* image, ICropParams* params )
{
	Image::CCropHypothesisArray result;
	NewCrop()->FindCrop( image, params, result );
	return result;
}

// Keeps the index order 0 to 3, so comparing two quadrangles also checks the starting corner and
// the sense of the turn, not just the set of points.
CQuadrangle CornersOf( const ICropHypothesis& hypothesis )
{
	return { hypothesis.GetCorner( 0 ), hypothesis.GetCorner( 1 ), hypothesis.GetCorner( 2 ), hypothesis.GetCorner( 3 ) };
}

// Packs the four sides into bits, side n into bit n: 0 means that no side is an image edge, 1 that
// only side 0 (the left) is, and 0xF that all four are.
uint32_t FlagsOf( const ICropHypothesis& hypothesis )
{
	uint32_t flags = 0;
	for( int side = 0; side < 4; side++ ) {
		flags |= hypothesis.IsImageEdgeSide( side ) ? 1u << side : 0u;
	}
	return flags;
}

double Jaccard( const CQuadrangle& a, const CQuadrangle& b )
{
	return TestSupport::QuadrangleJaccard( a, b );
}

// The slanted page of the drawn scenes.
const CQuadrangle Page{ CPoint( 130, 90 ), CPoint( 510, 110 ), CPoint( 490, 400 ), CPoint( 110, 380 ) };
// The page above lies wholly inside this scene with at least 80 pixels of table around it, so none
// of its sides should be taken for an image edge.
const cv::Size SceneSize( 640, 480 );

// The cannot-crop answer is one hypothesis with confidence exactly 0, all four sides marked as
// image edges and the requested ratio passed through. The size is asserted first because result[0]
// is read next; a failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectCannotCrop( const Image::CCropHypothesisArray& result, const CQuadrangle& corners, double ratio = 0.0 )
{
	ASSERT_EQ( result.size(), 1u );
	EXPECT_EQ( CornersOf( *result[0] ), corners );
	EXPECT_EQ( result[0]->GetConfidence(), 0.0 );
	EXPECT_EQ( FlagsOf( *result[0] ), 0xFu );
	EXPECT_EQ( result[0]->GetAspectRatio(), ratio );
}

TEST( CropEngineTest, SmallAndBlackWhiteImagesAreNotCroppedAndLoadNoClassifier )
{
	// A classifier file that no reader takes: any load raises.
	const CInstalledClassifiers broken( std::vector<uint8_t>{ 1, 2, 3 } );
	struct CCase {
		const char* Name;
		cv::Size Size;
		int Kind;
	};
	// 63 is tried once as the width and once as the height, with the other side large enough, so
	// each dimension is checked by itself.
	const CCase cases[] = {
		{ "black-white", cv::Size( 300, 200 ), 0 },
		{ "63 wide gray", cv::Size( 63, 200 ), 1 },
		{ "63 high colour", cv::Size( 300, 63 ), 2 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const cv::Mat page = DrawnPage( c.Size, { CPoint( 5, 5 ), CPoint( 50, 5 ), CPoint( 50, 50 ), CPoint( 5, 50 ) }, 170, 20, c.Kind == 2 );
		Twk::CPtr<Image::IImage> image = ImageOf( page );
		// Only the image info of the drawn page is taken over; the black-white image is a new one,
		// and its pixels do not matter to the answer.
		if( c.Kind == 0 ) {
			image = Image::GetImagesCreator()->CreateMemoryImage( image->GetImageInfo().Ptr(), Image::ICT_BlackWhite, 4 );
		}
		// The defaults: the launch test asked too.
		const auto params = Twk::CreateObject<ICropParams>( u"Image.CropParams" );
		const int w = c.Size.width;
		const int h = c.Size.height;
		// Without a converter the far corners lie at the width and height themselves, for example
		// (300, 200), not at the last pixel as they do with a converter.
		ExpectCannotCrop( Find( image.Ptr(), params.Ptr() ), { CPoint( 0, 0 ), CPoint( w, 0 ), CPoint( w, h ), CPoint( 0, h ) } );
		// The whole image is already an upright rectangle, so mode 2 must leave the corners as
		// they were; only the ratio in the answer changes.
		params->SetRectangleMode( 2 );
		params->SetAspectRatio( 1.41 );
		ExpectCannotCrop( Find( image.Ptr(), params.Ptr() ), { CPoint( 0, 0 ), CPoint( w, 0 ), CPoint( w, h ), CPoint( 0, h ) }, 1.41 );
	}
}

TEST( CropEngineTest, WithAConverterTheImageCornersAreItsMappedSourceCornersInOrder )
{
	// The raster is 300 wide and 50 high, unlike any converter's source size below, so the
	// expected corners can only come from the converter.
	const cv::Mat page( 50, 300, CV_8UC1, cv::Scalar( 0 ) );
	const Twk::CPtr<Image::IImage> image = ImageOf( page );
	const auto creator = Image::CreateCoordinatesConvertersCreator();
	struct CCase {
		const char* Name;
		Twk::CPtr<Image::ICoordinatesConverter> Converter;
		CQuadrangle Corners;
	};
	// The corners are the centres of the source's outer pixels, so a 40 x 30 source ends at (39,
	// 29). The cut shifts by its offset: (0, 0) - (50, 20) = (-50, -20) and (199, 99) - (50, 20) =
	// (149, 79), which shows that corners outside the image are not clipped. The quarter turn
	// swaps the sizes, giving (29, 39).
	const CCase cases[] = {
		{ "identity", creator->CreateIdentityConverter( CSize( 40, 30 ) ), { CPoint( 0, 0 ), CPoint( 39, 0 ), CPoint( 39, 29 ), CPoint( 0, 29 ) } },
		// Source (0, 0) goes to (39, 0): the mapped corners start at (0, 0) and run backwards.
		{ "mirror", creator->CreateMirrorConverter( CSize( 40, 30 ), 0 ), { CPoint( 0, 0 ), CPoint( 39, 0 ), CPoint( 39, 29 ), CPoint( 0, 29 ) } },
		{ "upside down", creator->CreateMirrorConverter( CSize( 40, 30 ), 1 ),
			{ CPoint( 0, 0 ), CPoint( 39, 0 ), CPoint( 39, 29 ), CPoint( 0, 29 ) } },
		{ "cut", creator->CreateCutConverter( CSize( 200, 100 ), CSize( 100, 50 ), CPoint( 50, 20 ) ),
			{ CPoint( -50, -20 ), CPoint( 149, -20 ), CPoint( 149, 79 ), CPoint( -50, 79 ) } },
		{ "a quarter turn", creator->CreateRotationConverter( CSize( 40, 30 ), CSize( 30, 40 ), Twk::rational( 90 ) ),
			{ CPoint( 0, 0 ), CPoint( 29, 0 ), CPoint( 29, 39 ), CPoint( 0, 39 ) } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The corners are checked twice: here straight from the static function, then through a
		// whole search that has to give up and answer with them.
		EXPECT_EQ( CCrop::ImageCornerQuadrangle( image.Ptr(), c.Converter.Ptr() ), c.Corners );
		// Black-white: the cannot-crop answer at once.
		const Twk::CPtr<Image::IImage> blackWhite =
			Image::GetImagesCreator()->CreateMemoryImage( image->GetImageInfo().Ptr(), Image::ICT_BlackWhite, 4 );
		const auto params = ClassicParams();
		params->SetCoordinatesConverter( c.Converter.Ptr() );
		ExpectCannotCrop( Find( blackWhite.Ptr(), params.Ptr() ), c.Corners );
	}
	// A turn by 30 degrees: mode 2 takes the bounding rectangle, mode 1 keeps the corners.
	const auto turned = creator->CreateRotationConverter( CSize( 100, 60 ), CSize( 100, 60 ), Twk::rational( 30 ) );
	const CQuadrangle corners = CCrop::ImageCornerQuadrangle( image.Ptr(), turned.Ptr() );
	// The top side must really slant; otherwise the bounding rectangle would equal the corners and
	// the mode 2 check below would prove nothing.
	EXPECT_NE( corners[0].y, corners[1].y );
	// Ordering the corners again changes nothing, so they came out in canonical order already.
	EXPECT_EQ( corners, CCrop::CanonicalOrder( corners ) );
	const Twk::CPtr<Image::IImage> blackWhite =
		Image::GetImagesCreator()->CreateMemoryImage( image->GetImageInfo().Ptr(), Image::ICT_BlackWhite, 4 );
	const auto params = ClassicParams();
	params->SetCoordinatesConverter( turned.Ptr() );
	ExpectCannotCrop( Find( blackWhite.Ptr(), params.Ptr() ), corners );
	params->SetRectangleMode( 2 );
	ExpectCannotCrop( Find( blackWhite.Ptr(), params.Ptr() ), CCrop::BoundingRectangle( corners ) );
}

TEST( CropEngineTest, TheCanonicalOrderStartsAtTheSmallestSumInTheTurnsSense )
{
	struct CCase {
		CQuadrangle Points;
		CQuadrangle Ordered;
	};
	// In the first case the sums x + y are 10, 20, 10, 0, so the order starts at index 3 and goes
	// on 0, 1, 2. The second case runs the other way round: its sums 10, 0, 10, 20 start it at
	// index 1, and it is walked backwards as 1, 0, 3, 2. In the last case even the sum 4000000000
	// no longer fits a signed 32-bit integer.
	const CCase cases[] = {
		{ { CPoint( 10, 0 ), CPoint( 10, 10 ), CPoint( 0, 10 ), CPoint( 0, 0 ) }, { CPoint( 0, 0 ), CPoint( 10, 0 ), CPoint( 10, 10 ), CPoint( 0, 10 ) } },
		{ { CPoint( 10, 0 ), CPoint( 0, 0 ), CPoint( 0, 10 ), CPoint( 10, 10 ) }, { CPoint( 0, 0 ), CPoint( 10, 0 ), CPoint( 10, 10 ), CPoint( 0, 10 ) } },
		// Ties of x + y take the lowest index.
		{ { CPoint( 5, 0 ), CPoint( 10, 5 ), CPoint( 5, 10 ), CPoint( 0, 5 ) }, { CPoint( 5, 0 ), CPoint( 10, 5 ), CPoint( 5, 10 ), CPoint( 0, 5 ) } },
		// Coordinates whose products pass 32 bits.
		{ { CPoint( 2000000000, -2000000000 ), CPoint( 2000000000, 2000000000 ), CPoint( -2000000000, 2000000000 ),
			  CPoint( -2000000000, -2000000000 ) },
			{ CPoint( -2000000000, -2000000000 ), CPoint( 2000000000, -2000000000 ), CPoint( 2000000000, 2000000000 ),
				CPoint( -2000000000, 2000000000 ) } },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CCrop::CanonicalOrder( c.Points ), c.Ordered );
	}
}

TEST( CropEngineTest, TheSlopeFilterKeepsSteepCurvesWithDistinctEnds )
{
	using CropTests::RunCurve;
	// pi / 60 is 3 degrees in radians; the tangent is about 0.0524.
	const double threeDegrees = std::tan( std::numbers::pi / 60 );
	// A curve that runs down and back up: its first and last points coincide.
	Twk::CArray<CropTests::CCurvePoint> there = CropTests::RunPoints( CPoint( 50, 50 ), CPoint( 50, 150 ) );
	Twk::CArray<CropTests::CCurvePoint> back = CropTests::RunPoints( CPoint( 51, 149 ), CPoint( 51, 50 ) );
	// The way back runs one pixel to the right; moving its last point onto (50, 50) makes the
	// curve end exactly where it began.
	back.back().Point = CPoint( 50, 50 );
	there.insert( there.end(), back.begin(), back.end() );
	const Twk::CPtr<Image::IImageCurve> closed = CropTests::MakeCurve( there, { CPoint( 50, 50 ), CPoint( 50, 150 ), CPoint( 50, 50 ) } );
	struct CCase {
		const char* Name;
		Twk::CPtr<Image::IImageCurve> Curve;
		int Side;
		double Slope;
		bool Kept;
	};
	// The expected answers follow the extents between the end points. Sides 0 and 2 need |dy| >=
	// slope * |dx|: 100 against 100 is kept, so the bound is inclusive, and 99 against 100 is
	// dropped. Sides 1 and 3 swap the axes: the top has 400 against 0.0524 * 335 = 17.6 and stays,
	// the bottom has 10 against 0.0524 * 200 = 10.5 and goes.
	const CCase cases[] = {
		{ "steep left", RunCurve( CPoint( 100, 0 ), CPoint( 102, 200 ) ), 0, 1.0, true },
		{ "45 degrees on the right", RunCurve( CPoint( 0, 0 ), CPoint( 100, 100 ) ), 2, 1.0, true },
		{ "flatter on the left", RunCurve( CPoint( 0, 0 ), CPoint( 100, 99 ) ), 0, 1.0, false },
		// The tangent of 3 degrees keeps what lies within 87 degrees of the side's axis.
		{ "top at 40 degrees", RunCurve( CPoint( 0, 10 ), CPoint( 400, 345 ) ), 1, threeDegrees, true },
		{ "bottom at 87.1 degrees", RunCurve( CPoint( 0, 0 ), CPoint( 10, 200 ) ), 3, threeDegrees, false },
		// 0 >= 0 would keep it, and the estimator could not draw its line.
		{ "first and last points coincide", closed, 0, 1.0, false },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CCrop::PassesSlopeFilter( *c.Curve, c.Side, c.Slope ), c.Kept ) << c.Name;
	}
}

// GoogleTest builds a new fixture object for each test, so the classifiers are in place before a
// test body runs. With this model the tests expect a score of about 0.88 for a drawn page and
// about 0.12 for the bare image edges.
class CropEngineSearchTest : public testing::Test {
protected:
	const CInstalledClassifiers classifiers{ SmallerThanImageModel() };
};

TEST_F( CropEngineSearchTest, TheClassicSearchFindsADrawnPageInGrayAndColour )
{
	for( const bool rgb : { false, true } ) {
		SCOPED_TRACE( rgb ? "RGB" : "gray" );
		const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page, 170, 20, rgb ) );
		const auto params = ClassicParams();
		Twk::CPtr<ICropHypothesis> best;
		NewCrop()->FindBestCrop( best, image.Ptr(), params.Ptr() );
		ASSERT_NE( best, nullptr );
		EXPECT_GT( Jaccard( CornersOf( *best ), Page ), 0.98 );
		// Comparing corner k with Page[k] also fixes the order of the corners, which a large
		// overlap alone need not do.
		for( int k = 0; k < 4; k++ ) {
			EXPECT_NEAR( best->GetCorner( k ).x, Page[static_cast<size_t>( k )].x, 3 );
			EXPECT_NEAR( best->GetCorner( k ).y, Page[static_cast<size_t>( k )].y, 3 );
		}
		EXPECT_EQ( FlagsOf( *best ), 0u );
		// The logistic function of 2, about 0.881: the model's fixed score for a quadrangle
		// smaller than the image.
		EXPECT_NEAR( best->GetConfidence(), 1 / ( 1 + std::exp( -2.0 ) ), 1e-12 );
		EXPECT_EQ( best->GetAspectRatio(), 0.0 );
	}
}

TEST_F( CropEngineSearchTest, EveryRoadOptionSendsColourToTheClassicSearch )
{
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page, 170, 20, true ) );
	const auto creator = Image::CreateCoordinatesConvertersCreator();
	struct CCase {
		const char* Name;
		// A plain function pointer is enough, since the lambdas below capture nothing and change
		// only the parameters they are given.
		void ( *Set )( ICropParams& );
	};
	const CCase cases[] = {
		{ "converter", []( ICropParams& p ) {
			 // An identity converter of the scene's own size leaves the coordinates alone, so the
			 // same page serves as the truth.
			 p.SetCoordinatesConverter( Image::CreateIdentityCoordinatesConverter( CSize( 640, 480 ) ).Ptr() );
		 } },
		{ "contrast filter", []( ICropParams& p ) { p.SetFilterByContrast( true ); } },
		{ "directed contrast filter", []( ICropParams& p ) { p.SetFilterByContrastDirection( true ); } },
		{ "rectangle mode 2", []( ICropParams& p ) { p.SetRectangleMode( 2 ); } },
		{ "crop mode 3", []( ICropParams& p ) { p.SetCropMode( 3 ); } },
		{ "aspect ratio 1.41", []( ICropParams& p ) { p.SetAspectRatio( 1.41 ); } },
		{ "photo source", []( ICropParams& p ) { p.SetImageSource( 0 ); } },
		{ "scan source", []( ICropParams& p ) { p.SetImageSource( 1 ); } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// A CNN crop mode set: only the options keep the search off the CNN road.
		const auto params = ClassicParams();
		params->SetCnnCropMode( 1 );
		c.Set( *params );
		const Image::CCropHypothesisArray result = Find( image.Ptr(), params.Ptr() );
		ASSERT_EQ( result.size(), 1u );
		// 0.5 separates a found page (about 0.88) from the image edges (about 0.12) and from the
		// cannot-crop answer (0).
		EXPECT_GT( result[0]->GetConfidence(), 0.5 );
		// Mode 2 answers the page's bounding rectangle.
		const CQuadrangle truth = params->GetRectangleMode() == 2 ? CCrop::BoundingRectangle( Page ) : Page;
		EXPECT_GT( Jaccard( CornersOf( *result[0] ), truth ), 0.95 );
	}
}

TEST_F( CropEngineSearchTest, RectangleModesAndCountsShapeTheAnswers )
{
	// The page runs off the left edge: its left side is the image edge.
	const CQuadrangle offLeft{ CPoint( -40, 90 ), CPoint( 510, 110 ), CPoint( 490, 400 ), CPoint( -40, 380 ) };
	// The part of the page inside the image, with the top and bottom sides cut at x = 0. The
	// values are approximate, which the overlap bound of 0.98 allows for.
	const CQuadrangle found{ CPoint( 0, 92 ), CPoint( 510, 110 ), CPoint( 490, 400 ), CPoint( 0, 378 ) };
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, offLeft ) );
	const auto params = ClassicParams();
	params->SetRectangleMode( 0 );
	params->SetMaxHypothesesCount( 3 );
	const Image::CCropHypothesisArray quadrangles = Find( image.Ptr(), params.Ptr() );
	// Two answers at least, so that the check of falling confidence has a pair to compare.
	ASSERT_GE( quadrangles.size(), 2u );
	ASSERT_LE( quadrangles.size(), 3u );
	for( size_t i = 1; i < quadrangles.size(); i++ ) {
		EXPECT_GE( quadrangles[i - 1]->GetConfidence(), quadrangles[i]->GetConfidence() );
	}
	const ICropHypothesis& best = *quadrangles[0];
	// Only bit 0 is set: the left side is the image edge, and the other three come from drawn
	// lines.
	EXPECT_EQ( FlagsOf( best ), 1u );
	// Corners 0 and 3 are the ends of the left side, so both must lie exactly on the image edge.
	EXPECT_EQ( best.GetCorner( 0 ).x, 0 );
	EXPECT_EQ( best.GetCorner( 3 ).x, 0 );
	EXPECT_GT( Jaccard( CornersOf( best ), found ), 0.98 );

	// Mode 1: a hypothesis with an image edge becomes its bounding rectangle.
	params->SetRectangleMode( 1 );
	const Image::CCropHypothesisArray rectangles = Find( image.Ptr(), params.Ptr() );
	// Only the rectangle mode has changed since the first search, so the answers pair up by index.
	// The equal sizes keep the loop inside both arrays.
	ASSERT_EQ( rectangles.size(), quadrangles.size() );
	for( size_t i = 0; i < rectangles.size(); i++ ) {
		const CQuadrangle corners = CornersOf( *quadrangles[i] );
		const bool edge = quadrangles[i]->HasImageEdgeSide();
		// The expected corners are worked out from the mode 0 answer with the same index: the
		// bounding rectangle if any side is an image edge, else the quadrangle unchanged.
		EXPECT_EQ( CornersOf( *rectangles[i] ), edge ? CCrop::BoundingRectangle( corners ) : corners );
		EXPECT_EQ( FlagsOf( *rectangles[i] ), FlagsOf( *quadrangles[i] ) );
	}
	// Mode 2: every hypothesis.
	params->SetRectangleMode( 2 );
	const Image::CCropHypothesisArray all = Find( image.Ptr(), params.Ptr() );
	ASSERT_FALSE( all.empty() );
	for( const auto& hypothesis : all ) {
		// A bounding rectangle is its own bounding rectangle, so this equality holds only for
		// corners that already form an upright one.
		EXPECT_EQ( CornersOf( *hypothesis ), CCrop::BoundingRectangle( CornersOf( *hypothesis ) ) );
	}
	// A count of 3 is no best crop.
	Twk::CPtr<ICropHypothesis> best3;
	// The parameters still carry the count of 3 set above; the refusal must also leave the output
	// pointer null.
	EXPECT_INTERNAL_ERROR( NewCrop()->FindBestCrop( best3, image.Ptr(), params.Ptr() ) );
	EXPECT_EQ( best3, nullptr );
	// Rectangle mode 0 on the drawn slanted page keeps its quadrangle in mode 1.
	const Twk::CPtr<Image::IImage> slanted = ImageOf( DrawnPage( SceneSize, Page ) );
	params->SetRectangleMode( 1 );
	// The count has to go back to 1 before FindBestCrop is called again, or it would be refused as
	// above.
	params->SetMaxHypothesesCount( 1 );
	NewCrop()->FindBestCrop( best3, slanted.Ptr(), params.Ptr() );
	EXPECT_EQ( FlagsOf( *best3 ), 0u );
	EXPECT_NE( CornersOf( *best3 ), CCrop::BoundingRectangle( CornersOf( *best3 ) ) );
}

TEST_F( CropEngineSearchTest, NoPageAndNoCountGiveTheCannotCropAnswer )
{
	const CQuadrangle whole{ CPoint( 0, 0 ), CPoint( 640, 0 ), CPoint( 640, 480 ), CPoint( 0, 480 ) };
	const auto params = ClassicParams();
	params->SetAspectRatio( 1.5 );
	// A uniform table: only the image edges, which the model scores low but
	// still answers.
	const Twk::CPtr<Image::IImage> uniform = ImageOf( cv::Mat( SceneSize, CV_8UC1, cv::Scalar( 90 ) ) );
	const Image::CCropHypothesisArray edges = Find( uniform.Ptr(), params.Ptr() );
	ASSERT_EQ( edges.size(), 1u );
	EXPECT_EQ( CornersOf( *edges[0] ), whole );
	EXPECT_EQ( FlagsOf( *edges[0] ), 0xFu );
	// The logistic function of -2, about 0.119. The corners and flags equal those of the
	// cannot-crop answer, so this score above 0 is what shows that a search took place.
	EXPECT_NEAR( edges[0]->GetConfidence(), 1 / ( 1 + std::exp( 2.0 ) ), 1e-12 );
	EXPECT_EQ( edges[0]->GetAspectRatio(), 1.5 );
	// Counts 0 and below: no record, the cannot-crop answer.
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page ) );
	// The smallest 32-bit value stands for the end of the range, where arithmetic on the count
	// could overflow.
	for( const int count : { 0, -1, INT32_MIN } ) {
		params->SetMaxHypothesesCount( count );
		ExpectCannotCrop( Find( image.Ptr(), params.Ptr() ), whole, 1.5 );
	}
}

// Calls of the perspective remover, which it hands on to the stand-in.
struct CRemoverCalls {
	// All four corner setters append here in the order they are called, so the list shows which
	// corner went to which setter.
	std::vector<CPoint> Corners;
	std::vector<double> Ratios;
	int Transforms = 0;
};
// The engine makes its remover by registered class name, so a test never holds the spy object; the
// record therefore lives outside it.
CRemoverCalls removerCalls;
// The one replaced object, set at the first SpyOnRemover call and shared by every spy made
// afterwards.
Twk::CPtr<Image::IRemovePerspectiveDistortion> originalRemover;

// Records its calls and answers through the stand-in it replaced, which
// gets the spy's whole state before each question.
class CSpyRemover : public Image::IRemovePerspectiveDistortion {
public:
	void SetTopLeft( const CPoint& p ) override { Record( topLeft, p ); }
	void SetTopRight( const CPoint& p ) override { Record( topRight, p ); }
	void SetBottomLeft( const CPoint& p ) override { Record( bottomLeft, p ); }
	void SetBottomRight( const CPoint& p ) override { Record( bottomRight, p ); }
	CPoint GetTopLeft() const override { return topLeft; }
	CPoint GetTopRight() const override { return topRight; }
	CPoint GetBottomLeft() const override { return bottomLeft; }
	CPoint GetBottomRight() const override { return bottomRight; }
	bool IsValid() const override { return Inner().IsValid(); }
	void SetAspectRatio( double newRatio ) override
	{
		// Only calls on the spy are recorded. The ratio that Inner sets on the replaced object
		// does not pass through here, so an empty list means that the engine set none.
		removerCalls.Ratios.push_back( newRatio );
		ratio = newRatio;
	}
	double GetAspectRatio() const override { return ratio; }
	CSize GetResultSize() const override { return Inner().GetResultSize(); }
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( const CSize& size ) const override
	{
		return Inner().CreateCoordinatesConverter( size );
	}
	Twk::CPtr<Image::IImage> Transform( Image::IImage* source, Image::ICompoundCoordinatesConverter* chain ) const override
	{
		// Counted before the call is handed on, so a transform that raises is counted too.
		removerCalls.Transforms++;
		return Inner().Transform( source, chain );
	}

private:
	CPoint topLeft;
	CPoint topRight;
	CPoint bottomLeft;
	CPoint bottomRight;
	double ratio = 0.0;

	static void Record( CPoint& corner, const CPoint& p )
	{
		removerCalls.Corners.push_back( p );
		corner = p;
	}
	// Writes all five values each time because the replaced object is shared: corners or a ratio
	// left by an earlier spy would otherwise leak into this answer. It changes that object and not
	// the spy, so the const methods can use it.
	Image::IRemovePerspectiveDistortion& Inner() const
	{
		originalRemover->SetTopLeft( topLeft );
		originalRemover->SetTopRight( topRight );
		originalRemover->SetBottomLeft( bottomLeft );
		originalRemover->SetBottomRight( bottomRight );
		originalRemover->SetAspectRatio( ratio );
		return *originalRemover;
	}
};

// The class is replaced only once per process; replacing it again could hand back a spy as the
// original, and Inner would then forward to a spy. The record is cleared at each call, so a test
// starts from zero.
void SpyOnRemover()
{
	if( originalRemover == nullptr ) {
		originalRemover = Twk::CheckedCast<Image::IRemovePerspectiveDistortion>(
			TestSupport::ReplaceRegisteredClass<CSpyRemover>( u"Image.RemovePerspectiveDistortion" ) );
	}
	removerCalls = CRemoverCalls();
}

TEST_F( CropEngineSearchTest, TheAspectRatioReachesEveryHypothesisAndTheRemover )
{
	SpyOnRemover();
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page ) );
	const auto params = ClassicParams();
	params->SetAspectRatio( 1.41 );
	params->SetMaxHypothesesCount( 3 );
	const Image::CCropHypothesisArray result = Find( image.Ptr(), params.Ptr() );
	for( const auto& hypothesis : result ) {
		EXPECT_EQ( hypothesis->GetAspectRatio(), 1.41 );
	}
	const auto crop = NewCrop();
	Twk::CPtr<Image::IImage> page;
	crop->ApplyCrop( page, image.Ptr(), result[0].Ptr(), nullptr );
	// Corners 0, 1, 3, 2 into the four setters.
	const CQuadrangle corners = CornersOf( *result[0] );
	// The exact list also shows that the search before it set no corners on a remover. The
	// hypothesis goes round the page while the setters go row by row, hence 3 before 2.
	EXPECT_EQ( removerCalls.Corners, ( std::vector<CPoint>{ corners[0], corners[1], corners[3], corners[2] } ) );
	EXPECT_EQ( removerCalls.Ratios, std::vector<double>{ 1.41 } );
	EXPECT_EQ( removerCalls.Transforms, 1 );
	const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
	// The ratio is width over height, so the height follows from the result's own width, rounded
	// to the nearest pixel.
	EXPECT_EQ( info->GetHeight(), static_cast<int>( std::lround( info->GetWidth() / 1.41 ) ) );

	// 0.0 is not handed over.
	removerCalls = CRemoverCalls();
	// The same hypothesis is used again with only its ratio changed, so the missing SetAspectRatio
	// call can have no other cause.
	result[0]->SetAspectRatio( 0.0 );
	crop->ApplyCrop( page, image.Ptr(), result[0].Ptr(), nullptr );
	EXPECT_TRUE( removerCalls.Ratios.empty() );
	EXPECT_EQ( removerCalls.Transforms, 1 );
}

TEST_F( CropEngineSearchTest, CropImageRectifiesTheBestPage )
{
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page, 170, 20, true ) );
	const auto params = ClassicParams();
	// The chain starts empty at the size of the source image; the crop must append exactly one
	// converter to it.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 640, 480 ) );
	Twk::CPtr<Image::IImage> page;
	NewCrop()->CropImage( page, image.Ptr(), params.Ptr(), chain.Ptr() );
	ASSERT_NE( page, nullptr );
	const cv::Mat pixels = TransformTests::ImageMat( page.Ptr() );
	// About 380 x 290; the page's white inside, away from its rim.
	EXPECT_NEAR( pixels.cols, 381, 4 );
	EXPECT_NEAR( pixels.rows, 290, 4 );
	const cv::Mat inside = pixels( cv::Rect( 5, 5, pixels.cols - 10, pixels.rows - 10 ) );
	// The mean of the first channel; a crop that took in a strip of the darker table would pull it
	// down.
	EXPECT_GE( cv::mean( inside )[0], 234 );
	ASSERT_EQ( chain->GetCount(), 1 );
	// Maps the result's first pixel back to the source, where it must land on the page's first
	// corner. This proves that the appended converter matches the pixels.
	const CPoint back = chain->BackwardPoint( CPoint( 0, 0 ) );
	EXPECT_NEAR( back.x, Page[0].x, 3 );
	EXPECT_NEAR( back.y, Page[0].y, 3 );
}

TEST_F( CropEngineSearchTest, RefusalsAppendNothing )
{
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page ) );
	const auto params = ClassicParams();
	const auto crop = NewCrop();
	Image::CCropHypothesisArray result;
	EXPECT_INTERNAL_ERROR( crop->FindCrop( nullptr, params.Ptr(), result ) );
	EXPECT_INTERNAL_ERROR( crop->FindCrop( image.Ptr(), nullptr, result ) );
	result.push_back( Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" ) );
	EXPECT_INTERNAL_ERROR( crop->FindCrop( image.Ptr(), params.Ptr(), result ) );
	// The one element put in beforehand is still alone: the refused call neither added to the
	// array nor cleared it.
	EXPECT_EQ( result.size(), 1u );
	// Without this the next call would be refused for the filled array and say nothing about the
	// image source.
	result.clear();
	// An image source outside 0 to 2 when the classifier is asked for.
	params->SetImageSource( 5 );
	EXPECT_INTERNAL_ERROR( crop->FindCrop( image.Ptr(), params.Ptr(), result ) );
	EXPECT_TRUE( result.empty() );
	// Back to an accepted source, so that each refusal below has just its own cause.
	params->SetImageSource( 2 );

	Twk::CPtr<ICropHypothesis> best;
	EXPECT_INTERNAL_ERROR( crop->FindBestCrop( best, image.Ptr(), nullptr ) );
	Twk::CPtr<Image::IImage> page;
	const auto hypothesis = Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	// Corners in the accepted clockwise order, so that in the next two calls the null argument is
	// the only reason to refuse.
	hypothesis->SetCorners( { CPoint( 10, 10 ), CPoint( 100, 10 ), CPoint( 100, 80 ), CPoint( 10, 80 ) } );
	EXPECT_INTERNAL_ERROR( crop->ApplyCrop( page, nullptr, hypothesis.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( crop->ApplyCrop( page, image.Ptr(), nullptr, nullptr ) );
	// Counter-clockwise corners are no quadrangle to rectify.
	hypothesis->SetCorners( { CPoint( 10, 10 ), CPoint( 10, 80 ), CPoint( 100, 80 ), CPoint( 100, 10 ) } );
	EXPECT_INTERNAL_ERROR( crop->ApplyCrop( page, image.Ptr(), hypothesis.Ptr(), nullptr ) );
	// Holds for all three refused ApplyCrop calls at once, as they share this pointer.
	EXPECT_EQ( page, nullptr );
}

// Uses no fixture, because it installs its own classifier bytes instead of the working model.
TEST( CropEngineModelTest, ADamagedClassifierFileIsItsReadersError )
{
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page ) );
	std::vector<uint8_t> bytes = Image::SaveVtmModel( SmallerThanImageModel().Ptr() );
	// Half of a valid file: the start reads as a model and the data then ends too soon, so the
	// error has to come from the archive reader.
	bytes.resize( bytes.size() / 2 );
	const CInstalledClassifiers truncated( bytes );
	Image::CCropHypothesisArray result;
	EXPECT_EQ( TestSupport::RaisedError( [&] { NewCrop()->FindCrop( image.Ptr(), ClassicParams().Ptr(), result ); } ), "ERR_BAD_ARCHIVE" );
	EXPECT_TRUE( result.empty() );
}

} // namespace
