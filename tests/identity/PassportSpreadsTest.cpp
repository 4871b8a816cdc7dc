// The passport search's steps on rendered spreads: open passports on tables,
// turned by quarter turns (and a few degrees) and tilted. The fold candidates,
// the best pair of pages and the orientation code are checked against the
// scenes' truth, and the counts are printed.
#include "image/identity/PassportCentralLineCorrector.h"
#include "image/identity/PassportFinderNew.h"

#include "image/model/ImageSize.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "examples/pages/PhotoScenes.h"

#include "tests/identity/RenderedSpreads.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <random>

namespace {

using namespace PassportTests;
using Image::CPassportCurveArray;
using Image::CPassportFinderNew;
using Image::CPassportHypothesisArray;
using Image::IPassportHypotesis;

// Each scene is rendered from a seed, reduced and filtered as the search does it, and its true
// fold and page corners are carried into the same working image. The search's steps are then
// called one by one on that image instead of through Find, so a miss can be traced to the fold
// candidates, the page pairs or the orientation. Side lines and folds are found once, and a
// second, transposed pass reuses them for horizontal folds. Fold candidates must succeed on every
// spread, while pairs and orientation codes only have to reach a share of them.
constexpr double PageHeightMm = 88;
// The pages lie one below the other in the document, so the whole is 125 wide and 176 high, with
// the fold across it at y = 88.
constexpr double SpreadWidthMm = 125;

// One scene with its truth. Apart from the scene itself, all positions are in the pixels of the
// working image, not of the photo.
struct CSpread {
	int Turn = 0;
	PhotoScenes::CPhotoScene Scene;
	// In the working image.
	Twk::CPtr<Image::IImage> Working;
	// Filled by the reduction; its forward direction takes a photo point to the working image.
	Twk::CPtr<Image::ICompoundCoordinatesConverter> Chain;
	// The fold's ends, and each page's corners row by row in image terms
	// (first the upper or left page).
	cv::Point2d FoldA;
	cv::Point2d FoldB;
	bool VerticalFold = false;
	// Rounded to whole pixels, in the order top-left, top-right, bottom-left, bottom-right.
	std::array<std::array<CPoint, 4>, 2> Pages;
};

// The seed fixes both the scene and the extra roll, so a failing spread can be rendered again from
// its turn and seed.
CSpread RenderWorkingSpread( int turn, unsigned seed )
{
	PhotoScenes::CSceneRequest request;
	request.Document = PhotoScenes::TDocument::PassportSpread;
	request.Width = 1200;
	request.Height = 900;
	request.Seed = seed;
	PhotoScenes::CSceneSetup setup = PhotoScenes::DrawSetup( request );
	std::mt19937 random( seed );
	// A turn of 90 becomes a roll between 85 and 95 degrees.
	setup.Camera.RollDegrees = turn + std::uniform_real_distribution<double>( -5, 5 )( random );
	// These two lines only clamp what was drawn: a tilt of 30 becomes 20 and one of 10 stays,
	// while a frame share of 0.2 becomes 0.35.
	setup.Camera.TiltDegrees = std::min( setup.Camera.TiltDegrees, 20.0 );
	setup.Camera.FrameShare = std::max( setup.Camera.FrameShare, 0.35 );
	setup.Degradations.Occlusion = PhotoScenes::TOcclusion::None;
	CSpread spread;
	spread.Turn = turn;
	spread.Scene = PhotoScenes::RenderScene( setup );

	// The document's millimetres onto the image.
	const auto map = PassportTests::SpreadToPhoto( spread.Scene, SpreadWidthMm, PageHeightMm );

	// The working image: the search's reduction and high-pass filter.
	const auto image = FromMat( spread.Scene.Rgb );
	spread.Chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// Scales by area: the square root of 1200 x 900 is about 1039, and after the reduction the
	// same root equals WorkingImageSize, whatever the photo's proportions.
	const double factor = CPassportFinderNew::WorkingImageSize / std::sqrt( double( request.Width ) * request.Height );
	// The chain is passed in to record this step; without it the truth would stay in photo pixels.
	const auto reduced = Image::StretchImageByFactor( image.Ptr(), factor, Image::SM_Interpolating, spread.Chain.Ptr() );
	const CPassportFinderNew finder;
	finder.ApplyHighPassFilter( spread.Working, reduced.Ptr(), CPassportFinderNew::HighPassSigma );

	// Usable only after the reduction above has filled the chain. The filter adds no step to it.
	const auto toWorking = [&]( const cv::Point2d& p ) {
		const Drennix::Geometry::CFPoint f = spread.Chain->ForwardPosition( Drennix::Geometry::CFPoint( p.x, p.y ) );
		return cv::Point2d( f.x, f.y );
	};
	spread.FoldA = toWorking( map( 0, PageHeightMm ) );
	spread.FoldB = toWorking( map( SpreadWidthMm, PageHeightMm ) );
	// At turn 0 the fold runs across the image and its ends differ mostly in x, so this is false;
	// at 90 degrees it is true.
	spread.VerticalFold = std::abs( spread.FoldA.y - spread.FoldB.y ) > std::abs( spread.FoldA.x - spread.FoldB.x );
	std::array<std::array<cv::Point2d, 4>, 2> pages;
	for( int page = 0; page < 2; page++ ) {
		const double top = page * PageHeightMm;
		// The corners run around the page in the document's order, which is not the image's order
		// once the spread is turned. RowByRow sorts them below.
		pages[static_cast<size_t>( page )] = { toWorking( map( 0, top ) ), toWorking( map( SpreadWidthMm, top ) ),
			toWorking( map( SpreadWidthMm, top + PageHeightMm ) ), toWorking( map( 0, top + PageHeightMm ) ) };
	}
	const auto centre = []( const std::array<cv::Point2d, 4>& q ) { return ( q[0] + q[1] + q[2] + q[3] ) / 4; };
	const cv::Point2d c0 = centre( pages[0] );
	const cv::Point2d c1 = centre( pages[1] );
	// Puts the left or upper page first. At a turn of 180 the document's second page lies above,
	// so pages[1] becomes Pages[0].
	const bool firstIsZero = spread.VerticalFold ? c0.x < c1.x : c0.y < c1.y;
	spread.Pages[0] = RowByRow( pages[firstIsZero ? 0 : 1] );
	spread.Pages[1] = RowByRow( pages[firstIsZero ? 1 : 0] );
	return spread;
}

// Distance to the endless line through a and b, not to the segment, so a curve that runs past the
// fold's ends still counts as near. For a = (0, 0), b = (10, 0) and p = (3, 4) it is 40 / 10 = 4.
// The points a and b must differ, or the length is zero.
double DistanceToLine( const CPoint& p, const cv::Point2d& a, const cv::Point2d& b )
{
	const cv::Point2d d = b - a;
	return std::abs( d.x * ( p.y - a.y ) - d.y * ( p.x - a.x ) ) / std::hypot( d.x, d.y );
}

// The hypotheses of the search's two passes: vertical folds as found, the
// horizontal ones on the transposed working image, brought back.
CPassportHypothesisArray Hypotheses( const CSpread& spread, const CPassportCurveArray& verticalFolds, const CPassportCurveArray& horizontalFolds )
{
	const Twk::CSize size = Image::ImageSizeOf( spread.Working.Ptr() );
	CPassportFinderNew finder;
	// The image and its rectangle are set by hand before the steps that use them, as Find is not
	// called here.
	finder.WorkingImage = spread.Working;
	finder.WorkingRect = Twk::CRect( 0, 0, size.cx, size.cy );
	CPassportCurveArray vertical;
	CPassportCurveArray horizontal;
	finder.FindSideLines( vertical, horizontal );
	CPassportHypothesisArray hypotheses;
	for( const auto& fold : verticalFolds ) {
		finder.GenerateHypotheses( fold.Ptr(), vertical, horizontal, hypotheses );
	}
	CPassportFinderNew transposed;
	transposed.WorkingImage = Image::Transposition( spread.Working.Ptr() );
	// Width and height change places with the image: 400 x 300 becomes 300 x 400.
	transposed.WorkingRect = Twk::CRect( 0, 0, size.cy, size.cx );
	CPassportCurveArray folds = horizontalFolds;
	// The lists trade roles, since a horizontal line is vertical after transposition. Passing them
	// unswapped would give the fold side lines of the wrong direction.
	CPassportCurveArray transposedVertical = horizontal;
	CPassportCurveArray transposedHorizontal = vertical;
	CPassportFinderNew::TransposeCurves( folds );
	CPassportFinderNew::TransposeCurves( transposedVertical );
	CPassportFinderNew::TransposeCurves( transposedHorizontal );
	CPassportHypothesisArray found;
	for( const auto& fold : folds ) {
		transposed.GenerateHypotheses( fold.Ptr(), transposedVertical, transposedHorizontal, found );
	}
	for( const auto& hypothesis : found ) {
		// Brought back before the merge, so that both passes' hypotheses share one coordinate
		// system.
		hypotheses.push_back( CPassportFinderNew::TransposePassportHypothesis( hypothesis.Ptr() ) );
	}
	// Each pass appended its own results; only after this sort is entry 0 the best of both.
	Image::SortPassportHypoteses( hypotheses );
	return hypotheses;
}

TEST( PassportSpreadsTest, FoldPagesAndOrientationOfRenderedSpreads )
{
	const int turns[] = { 0, 90, 180, 270 };
	// Matched to the turns by index: 0 expects code 2, 90 code 1, 180 code 3 and 270 code 0. Codes
	// 2 and 3 go with the horizontal folds of turns 0 and 180.
	const int32_t codes[] = { 2, 1, 3, 0 };
	int spreads = 0;
	int foldsFound = 0;
	int pairsFound = 0;
	int codesRight = 0;
	// Hypotheses that the fold correction moved, and those it saw, by code.
	std::array<int, 4> moved{};
	std::array<int, 4> corrected{};
	for( unsigned seed = 1; seed <= 3; seed++ ) {
		for( int t = 0; t < 4; t++ ) {
			// The seeds run 7 to 10, 14 to 17 and 21 to 24, so none of the twelve spreads repeats
			// another.
			const CSpread spread = RenderWorkingSpread( turns[t], seed * 7 + static_cast<unsigned>( t ) );
			SCOPED_TRACE( spread.Scene.Setup.Request.Name() + " turn " + std::to_string( turns[t] ) );
			spreads++;
			const Twk::CSize size = Image::ImageSizeOf( spread.Working.Ptr() );
			const double diagonal = std::hypot( double( size.cx ), double( size.cy ) );

			CPassportFinderNew finder;
			finder.WorkingImage = spread.Working;
			finder.WorkingRect = Twk::CRect( 0, 0, size.cx, size.cy );
			CPassportCurveArray verticalFolds;
			CPassportCurveArray horizontalFolds;
			finder.FindCentralLineCandidates( verticalFolds, horizontalFolds, CPassportFinderNew::MaxCentralLinesCount );
			bool onFold = false;
			for( const CPassportCurveArray* list : { &verticalFolds, &horizontalFolds } ) {
				for( const auto& curve : *list ) {
					// Both ends have to be near, because a line that merely crosses the fold may
					// have one end close to it. With a diagonal of 600 pixels the limit is 6.
					onFold = onFold || ( DistanceToLine( curve->GetFirstPoint().Point, spread.FoldA, spread.FoldB ) <= 0.01 * diagonal &&
											DistanceToLine( curve->GetLastPoint().Point, spread.FoldA, spread.FoldB ) <= 0.01 * diagonal );
				}
			}
			foldsFound += onFold ? 1 : 0;

			const CPassportHypothesisArray hypotheses = Hypotheses( spread, verticalFolds, horizontalFolds );
			if( !hypotheses.empty() ) {
				const auto& best = hypotheses[0];
				// The limit is relative to each page's own diagonal, and one corner out of place
				// rejects the pair.
				const bool close = WorstCorner( Corners( *best->GetFirstSheet() ), spread.Pages[0] ) <= 0.02 * Diagonal( spread.Pages[0] ) &&
					WorstCorner( Corners( *best->GetSecondSheet() ), spread.Pages[1] ) <= 0.02 * Diagonal( spread.Pages[1] );
				pairsFound += close ? 1 : 0;
			}

			// The search's orientation and fold correction of its best 20.
			const Image::CPassportCentralLineCorrector corrector;
			for( size_t i = 0; i < std::min<size_t>( hypotheses.size(), 20 ); i++ ) {
				const auto oriented = CPassportFinderNew::OrientHypothesis( hypotheses[i].Ptr(), spread.Working.Ptr() );
				// The corrector gets the folds that run in the hypothesis's own direction:
				// horizontal for layout 0, vertical for layout 1.
				const auto result = corrector.Correct( spread.Working.Ptr(), oriented.Ptr(), oriented->GetLayout() == 0 ? horizontalFolds : verticalFolds );
				const auto code = static_cast<size_t>( oriented->GetOrientation() );
				corrected[code]++;
				// A different object in return counts as moved; the same pointer means the
				// hypothesis was left as it was.
				moved[code] += result != oriented ? 1 : 0;
			}

			// The true hypothesis oriented.
			const Twk::CPtr<IPassportHypotesis> truth = new Image::CPassportHypotesis;
			truth->SetLayout( spread.VerticalFold ? 1 : 0 );
			// A starting code that agrees with the layout. OrientHypothesis then has to decide
			// between the codes of that fold direction, 0 and 1 or 2 and 3.
			truth->SetOrientation( spread.VerticalFold ? 0 : 2 );
			truth->SetFirstSheet( Sheet( spread.Pages[0] ).Ptr() );
			truth->SetSecondSheet( Sheet( spread.Pages[1] ).Ptr() );
			// Uses the true pages, so a wrong code cannot be blamed on a badly found pair.
			const int32_t code = CPassportFinderNew::OrientHypothesis( truth.Ptr(), spread.Working.Ptr() )->GetOrientation();
			codesRight += code == codes[t] ? 1 : 0;
			// The word "made" means only that some hypothesis exists; whether it was close enough
			// shows in the total printed at the end.
			std::printf( "%s turn %d: fold %s, pair %s, code %d (expected %d)\n", spread.Scene.Setup.Request.Name().c_str(), turns[t],
				onFold ? "found" : "missed", hypotheses.empty() ? "none" : "made", code, codes[t] );
		}
	}
	std::printf( "rendered spreads: %d; fold candidates on the fold: %d; best pair within 2%%: %d; orientation codes right: %d\n", spreads,
		foldsFound, pairsFound, codesRight );
	// Printed for information; no expectation depends on these counts.
	for( size_t code = 0; code < 4; code++ ) {
		std::printf( "code %zu: the fold correction moved %d of %d hypotheses\n", code, moved[code], corrected[code] );
	}
	EXPECT_EQ( foldsFound, spreads );
	// Whole-number forms of the shares: of twelve spreads at least 6 need a close pair, and at
	// least 9 the right code.
	EXPECT_GE( 2 * pairsFound, spreads );
	// The data page's photo against the visa page's stamps: a stamp may fill
	// the other page's probe, so a few may go wrong.
	EXPECT_GE( 4 * codesRight, 3 * spreads );
}

} // namespace
