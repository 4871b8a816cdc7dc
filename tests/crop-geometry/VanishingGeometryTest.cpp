// The vanishing geometry beside OpenCV: the line fit beside a brute force
// and cv::fitLine, the vanishing line and point finders on pages and grids
// warped by known homographies beside OpenCV's segments (through the same
// fit, and by least squares), and the crop text checker on warped rendered
// pages, its groups beside a brute force with OpenCV's hulls.
#include "tests/crop-geometry/VanishingScenes.h"

#include "image/crop/CropEstimatorGeometry.h"
#include "image/crop/VPFinder.h"

#include "tests/skew/DetectedWords.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Image::CRansacPoint;
using namespace VanishingScenes;

// Takes a copy, because sorting would otherwise reorder the caller's errors. With an even count it
// returns the upper of the two middle values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
double Median( std::vector<double> values )
{
	if( values.empty() ) {
		return 0;
	}
	std::sort( values.begin(), values.end() );
	return values[values.size() / 2];
}

// The brute force gives the highest score that a line through two of the points can reach, and the
// least squares line through its inliers serves as the reference for direction and position.
TEST( VanishingGeometryTest, LineFitBesideABruteForceAndFitLine )
{
	for( unsigned seed = 1; seed <= 12; seed++ ) {
		SCOPED_TRACE( seed );
		// 200 points: 30 % near a line with 0.3 pixels of noise, the rest anywhere.
		std::mt19937 random( seed );
		std::uniform_real_distribution<double> coordinate( 0, 400 );
		std::normal_distribution<double> noise( 0, 0.3 );
		// Half a turn covers every undirected line once.
		const double angle = std::uniform_real_distribution<double>( 0, std::numbers::pi )( random );
		const cv::Point2d direction( std::cos( angle ), std::sin( angle ) );
		const cv::Point2d normal( -direction.y, direction.x );
		const cv::Point2d origin( 200, 200 );
		Twk::CArray<CRansacPoint> points;
		for( int i = 0; i < 200; i++ ) {
			if( i % 10 < 3 ) {
				// The points spread up to 190 from the centre (200, 200), so apart from the noise
				// they stay between 10 and 390 on both axes, inside the square of the outliers.
				const cv::Point2d p = origin + std::uniform_real_distribution<double>( -190, 190 )( random ) * direction + noise( random ) * normal;
				points.push_back( CRansacPoint{ p.x, p.y, 1 } );
			} else {
				points.push_back( CRansacPoint{ coordinate( random ), coordinate( random ), 1 } );
			}
		}
		Image::CRansacLineApproximatorParams params;
		// A tolerance of 1 is more than three standard deviations of the noise, so nearly all of
		// the 60 line points count as inliers. The ratio of 0.1 asks for fewer than the 0.3 really
		// present.
		params.Tolerance = 1.0;
		params.InlierRatio = 0.1;
		params.Probability = 0.99;

		// The brute force over all ordered pairs and its inliers.
		double best = std::numeric_limits<double>::lowest();
		CFloatLine bestLine;
		for( const CRansacPoint& p : points ) {
			for( const CRansacPoint& q : points ) {
				// Skips a point paired with itself or with one at the same place, since such a
				// pair has no direction.
				if( std::abs( q.X - p.X ) + std::abs( q.Y - p.Y ) > 1e-8 ) {
					const CFloatLine line( CFPoint( p.X, p.Y ), CFPoint( q.X, q.Y ) );
					const double score = Image::ScoreRansacLine( line, points, params.Tolerance );
					if( score > best ) {
						best = score;
						bestLine = line;
					}
				}
			}
		}
		std::vector<cv::Point2f> inliers;
		for( const CRansacPoint& p : points ) {
			// The same tolerance as in the scoring, so the reference is fitted to the points that
			// made this line win.
			if( std::abs( bestLine.GetSignedDistance( { p.X, p.Y } ) ) < params.Tolerance ) {
				inliers.emplace_back( float( p.X ), float( p.Y ) );
			}
		}
		cv::Vec4f fitted;
		cv::fitLine( inliers, fitted, cv::DIST_L2, 0, 0.01, 0.01 );

		// A fixed random state makes the run repeatable for each seed.
		uint64_t state = 42;
		CFloatLine line;
		double score = 0;
		Image::ApproximateLineByRansac( state, line, points, params, score );
		// The fit too takes its line from a pair of points, so it can equal the exhaustive best
		// but not exceed it.
		EXPECT_LE( score, best );
		// fitLine returns a unit direction in elements 0 and 1 and a point on the line in 2 and 3.
		// The absolute value ignores which way each line runs, and the minimum keeps rounding from
		// pushing acos beyond its domain.
		const double degrees = std::acos( std::min( 1.0, std::abs( line.GetDirection().x * fitted[0] + line.GetDirection().y * fitted[1] ) ) ) * 180 / std::numbers::pi;
		EXPECT_LT( degrees, 0.5 );
		EXPECT_LT( std::abs( line.GetSignedDistance( { fitted[2], fitted[3] } ) ), 1.0 );
	}
}

// The relative errors of one method over the scenes, with the scenes where it found nothing
// counted apart so that they do not distort the median.
struct CMethodFigures {
	explicit CMethodFigures( const char* name ) : Name( name ) {}
	const char* Name;
	std::vector<double> Errors;
	int Missing = 0;
};

void Record( CMethodFigures& figures, bool found, double error )
{
	if( found ) {
		figures.Errors.push_back( error );
	} else {
		figures.Missing++;
	}
}

// Most of the figures are only printed for comparison. The test fails on the kind found for text
// scenes, on the median angle of the page sides and on the median error of the segments put
// through the same fit.
TEST( VanishingGeometryTest, VanishingPointsOfWarpedPagesAndGrids )
{
	// Per method the errors of the columns' point (index 0) and of the rows' (1).
	CMethodFigures pencil( "vanishing line finder" );
	CMethodFigures finder[2] = { CMethodFigures( "vanishing point finder, columns" ), CMethodFigures( "vanishing point finder, rows" ) };
	CMethodFigures lsd[2] = { CMethodFigures( "segments, same fit, columns" ), CMethodFigures( "segments, same fit, rows" ) };
	CMethodFigures squares[2] = { CMethodFigures( "segments, least squares, columns" ), CMethodFigures( "segments, least squares, rows" ) };
	// Degrees between the page's own sides and the slopes the finder's record
	// predicts for them, as the crop estimator's angle tables read it.
	std::vector<double> sideAngles;
	std::printf( "%-20s %4s %8s | %8s %8s | %8s %8s | %8s %8s\n", "scene", "kind", "pencil", "vp cols", "vp rows", "fit cols", "fit rows", "lsq cols",
		"lsq rows" );
	for( const CWarpedScene& scene : Scenes() ) {
		SCOPED_TRACE( scene.Name );
		const cv::Size size = scene.Gray.size();
		const cv::Rect rect( 0, 0, size.width, size.height );
		const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( scene.Gray );

		// The pencil of the dominant lines (none where neither dominates).
		Image::CVanishingLineFinder lineFinder;
		CFloatLine line;
		int kind = -1;
		double score = 0;
		lineFinder.Find( line, image.Ptr(), kind, score );
		// Text lines outnumber the page's columns.
		if( scene.Name.starts_with( "text" ) ) {
			EXPECT_EQ( kind, Image::VLK_Horizontal );
		}
		// Stays at -1 if no family dominates; the table then prints 0, and the pencil's figures
		// get no entry for the scene.
		double pencilError = -1;
		if( kind != Image::VLK_None ) {
			const bool rows = kind == Image::VLK_Horizontal;
			cv::Point2d point;
			// A line with a score of 0 or less is not turned into a point and counts as missing.
			const bool found = score > 0 && PencilPoint( line, rows, rect, point );
			pencilError = RelativeError( FamilyPoint( scene, rows ), point, found, size );
			Record( pencil, found, pencilError );
			Image::CCropEstimatorVanishingPointHelper helper( Twk::CSize( size.width, size.height ) );
			helper.StoreVanishingLine( line, kind, score );
			// The angles are read only if the helper has kept the line as a record.
			if( helper.GetRecordCount() == 1 ) {
				const auto side = [&scene]( int from, int to ) {
					return Drennix::Geometry::CFSegment( CFPoint( scene.Corners[static_cast<size_t>( from )].x, scene.Corners[static_cast<size_t>( from )].y ),
						CFPoint( scene.Corners[static_cast<size_t>( to )].x, scene.Corners[static_cast<size_t>( to )].y ) );
				};
				// One candidate a side: side 0 runs from corner 3 to 0, side 1 from 0 to 1, side 2
				// from 1 to 2 and side 3 from 2 to 3. Sides 0 and 2 belong to the columns, 1 and 3
				// to the rows.
				const Image::CSideSegments sides = { Image::CCandidateSegments{ side( 3, 0 ) }, Image::CCandidateSegments{ side( 0, 1 ) },
					Image::CCandidateSegments{ side( 1, 2 ) }, Image::CCandidateSegments{ side( 2, 3 ) } };
				helper.BuildAngleTables( sides );
				// The page's sides of the record's family.
				const int familySides[2][2] = { { 0, 2 }, { 1, 3 } };
				for( const int s : familySides[rows ? 1 : 0] ) {
					// Both indices are 0 because there is a single candidate for the side and a
					// single record.
					sideAngles.push_back( helper.GetAngle( s, 0, 0 ) );
				}
			}
		}

		// The point finder with the page's sides and the finder's chains;
		// OpenCV's segments of the same working image through the same fit
		// and by least squares.
		const CFPoint corners[4] = { { scene.Corners[0].x, scene.Corners[0].y }, { scene.Corners[1].x, scene.Corners[1].y },
			{ scene.Corners[2].x, scene.Corners[2].y }, { scene.Corners[3].x, scene.Corners[3].y } };
		const Twk::CArray<Drennix::Geometry::CFPolygon> quadrangles = { Drennix::Geometry::CFPolygon( corners, 4 ) };
		double factor = 0;
		// Sets factor, which LsdSegments needs to relate segments of the working image to the
		// scene's size.
		const cv::Mat working = WorkingImage( scene.Gray, factor );
		const std::vector<CSegment> segmentsFound = LsdSegments( working, factor );
		double errors[3][2] = {};

		// Family 0 is the columns and 1 the rows, the order used in the errors and in the figures'
		// arrays.
		for( const int family : { 0, 1 } ) {
			const bool rows = family == 1;
			const cv::Point3d truth = FamilyPoint( scene, rows );
			Twk::CArray<Drennix::Geometry::CFSegment> segments;
			// The chains come from the finder that Find ran on above, so this must follow that
			// call on the same scene.
			for( const CSegment& s : ChainSegments( lineFinder, rows ) ) {
				segments.emplace_back( CFPoint( s.Start.x, s.Start.y ), CFPoint( s.End.x, s.End.y ) );
			}
			Image::CVPFinder pointFinder;
			Image::CVPFinderResult result;
			pointFinder.FindVanishingPoint( result, segments, quadrangles, Twk::CRect( 0, 0, size.width, size.height ), !rows );
			const bool located = result.Kind == Image::VPK_Both || result.Kind == Image::VPK_OneInput;
			errors[0][family] = RelativeError( truth, cv::Point2d( result.X, result.Y ), located, size );
			// A parallel result counts as found although it gives no finite point to compare; its
			// error is what RelativeError returns for a point not located.
			Record( finder[family], located || result.Kind == Image::VPK_Parallel, errors[0][family] );

			CFloatLine fitted;
			double fitScore = 0;
			cv::Point2d point;
			// The order matters: fitted is meaningful only once FitSegments has succeeded.
			const bool fitFound = FitSegments( segmentsFound, rows, rect, fitted, fitScore ) && PencilPoint( fitted, rows, rect, point );
			errors[1][family] = RelativeError( truth, point, fitFound, size );
			Record( lsd[family], fitFound, errors[1][family] );
			const bool squaresFound = LeastSquaresPoint( segmentsFound, rows, point );
			errors[2][family] = RelativeError( truth, point, squaresFound, size );
			Record( squares[family], squaresFound, errors[2][family] );
		}
		std::printf( "%-20s %4d %7.2f%% | %7.2f%% %7.2f%% | %7.2f%% %7.2f%% | %7.2f%% %7.2f%%\n", scene.Name.c_str(), kind, 100 * std::max( 0.0, pencilError ),
			100 * errors[0][0], 100 * errors[0][1], 100 * errors[1][0], 100 * errors[1][1], 100 * errors[2][0], 100 * errors[2][1] );
	}
	for( const CMethodFigures* figures : { &pencil, &finder[0], &finder[1], &lsd[0], &lsd[1], &squares[0], &squares[1] } ) {
		const int within = static_cast<int>( std::count_if( figures->Errors.begin(), figures->Errors.end(), []( double e ) { return e <= 0.01; } ) );
		// The total is the found and the missing together, so a method that often finds nothing
		// cannot look better for it.
		std::printf( "%-34s median %7.2f%%, within 1%%: %d of %zu, none found: %d\n", figures->Name, 100 * Median( figures->Errors ), within,
			figures->Errors.size() + static_cast<size_t>( figures->Missing ), figures->Missing );
	}
	// The largest angle is read only from a list with entries, as max_element returns the end of
	// an empty one, which must not be dereferenced.
	std::printf( "page sides against the record's slopes: median %.2f degrees, largest %.2f, over %zu sides\n", Median( sideAngles ),
		sideAngles.empty() ? 0.0 : *std::max_element( sideAngles.begin(), sideAngles.end() ), sideAngles.size() );
	// What the estimator reads of the record: the slope of the page's sides.
	EXPECT_LT( Median( sideAngles ), 2.0 );
	// Long accurate segments through the same reference points and fit find
	// both families' points within a few percent: the plane and the fit are
	// sound; the finder's short chains (1 to 2 degrees off on the reduced
	// image) are what limit it. The fit keeps the best pair's line, so a
	// 1-degree inlier band bounds its precision.
	std::vector<double> both = lsd[0].Errors;
	both.insert( both.end(), lsd[1].Errors.begin(), lsd[1].Errors.end() );
	// Both families are pooled, so the bound of 5 % holds for their common median and not for each
	// one separately.
	EXPECT_LT( Median( both ), 0.05 );
}

// The rendered page's words mapped through the homography.
Twk::CPtr<SkewTests::CDetectedCollection> WarpedWords( const RenderedPages::CRenderedPage& page, const cv::Matx33d& homography )
{
	// The corners are overwritten in place below, so each homography needs a fresh set of words
	// from PageWords; otherwise the warps would add up.
	const Twk::CPtr<SkewTests::CDetectedCollection> words = SkewTests::PageWords( page );
	for( const Twk::CPtr<SkewTests::CDetectedWord>& word : words->Words ) {
		for( CFPoint& corner : word->Corners ) {
			const cv::Point2d mapped = Apply( homography, cv::Point2d( corner.x, corner.y ) );
			corner = CFPoint( mapped.x, mapped.y );
		}
	}
	return words;
}

std::array<Twk::CPoint, 4> Rounded( const std::array<cv::Point2d, 4>& corners )
{
	std::array<Twk::CPoint, 4> rounded;
	for( size_t i = 0; i < 4; i++ ) {
		rounded[i] = CFPoint( corners[i].x, corners[i].y ).Round();
	}
	return rounded;
}

// Turns the corners about their mean. With y pointing down, a positive angle is clockwise on the
// screen: at 90 degrees an offset of (1, 0) becomes (0, 1).
std::array<cv::Point2d, 4> Turned( const std::array<cv::Point2d, 4>& corners, double degrees )
{
	cv::Point2d centre( 0, 0 );
	for( const cv::Point2d& p : corners ) {
		centre += p / 4;
	}
	const double a = degrees * std::numbers::pi / 180;
	std::array<cv::Point2d, 4> turned;
	for( size_t i = 0; i < 4; i++ ) {
		const cv::Point2d d = corners[i] - centre;
		turned[i] = centre + cv::Point2d( d.x * std::cos( a ) - d.y * std::sin( a ), d.x * std::sin( a ) + d.y * std::cos( a ) );
	}
	return turned;
}

// The true page outline must fit, an outline cutting through the text must be rejected, and one
// turned by 10 degrees must not fit. The grouping of the words is then compared with an exhaustive
// one.
TEST( VanishingGeometryTest, TextCheckerOnWarpedRenderedPages )
{
	for( const RenderedPages::TLayout layout : { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns } ) {
		RenderedPages::CPageRequest request;
		request.Layout = layout;
		request.Seed = 5;
		const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
		SCOPED_TRACE( request.Name() );
		const double w = page.Width;
		const double h = page.Height;
		// The targets list the corners in the order of the from array: top left, top right, bottom
		// right, bottom left. getPerspectiveTransform pairs them by index, so both orders have to
		// agree.
		for( const auto& [name, target] : std::vector<std::pair<const char*, std::array<cv::Point2d, 4>>>{
				 { "upright", { { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } } } },
				 { "top narrower", { { { 0.12 * w, 0.05 * h }, { 0.88 * w, 0.03 * h }, { w, h }, { 0, 0.98 * h } } } },
				 { "left shorter", { { { 0.02 * w, 0.1 * h }, { 0.95 * w, 0 }, { w, h }, { 0.05 * w, 0.9 * h } } } } } ) {
			SCOPED_TRACE( name );
			const cv::Point2f from[4] = { { 0, 0 }, { float( w ), 0 }, { float( w ), float( h ) }, { 0, float( h ) } };
			cv::Point2f to[4];
			for( int i = 0; i < 4; i++ ) {
				to[i] = cv::Point2f( float( target[static_cast<size_t>( i )].x ), float( target[static_cast<size_t>( i )].y ) );
			}
			const cv::Matx33d homography( cv::getPerspectiveTransform( from, to ) );
			const Twk::CPtr<SkewTests::CDetectedCollection> words = WarpedWords( page, homography );
			std::array<cv::Point2d, 4> pageCorners;
			std::array<cv::Point2d, 4> leftPart;
			for( size_t i = 0; i < 4; i++ ) {
				// Mapped with the same homography as the words rather than copied from target, so
				// that outline and text share any rounding.
				pageCorners[i] = Apply( homography, cv::Point2d( from[i].x, from[i].y ) );
				// Keeps the left 55 % of the page. The cut is made before the warp, so its right
				// edge follows the perspective and runs through the text.
				leftPart[i] = Apply( homography, cv::Point2d( from[i].x * 0.55, from[i].y ) );
			}
			Image::CCropTextChecker checker;
			EXPECT_EQ( checker.CheckCrop( Rounded( pageCorners ), words.Ptr() ), Image::CTC_Fits );
			EXPECT_EQ( checker.CheckCrop( Rounded( leftPart ), words.Ptr() ), Image::CTC_Rejected );
			const int turned = checker.CheckCrop( Rounded( Turned( pageCorners, 10 ) ), words.Ptr() );
			// Either code is accepted, since which one a turned outline gets depends on the words
			// of the page and the warp.
			EXPECT_TRUE( turned == Image::CTC_DominantDirection || turned == Image::CTC_Rejected ) << turned;

			// The groups of the agreeing words beside the brute force.
			Image::CCropTextChecker::CTextObjects objects;
			for( const Twk::CPtr<SkewTests::CDetectedWord>& word : words->Words ) {
				objects.push_back( Twk::CPtr<Image::IDetectedTextObject>( word.Ptr() ) );
			}
			Image::CTextDirectionRecord a;
			Image::CTextDirectionRecord b;
			// The two records describe the directions of the outline's sides; GetAgreeingObjects
			// uses them to choose the words that are grouped.
			Image::CCropTextChecker::MakeSideRecords( Rounded( pageCorners ), a, b );
			const Twk::CDynamicBitSet agreeing = Image::CCropTextChecker::GetAgreeingObjects( objects, a, b );
			const Image::CCropTextChecker::CGroups groups = Image::CCropTextChecker::GroupTextObjects( objects, agreeing );
			size_t largest = 0;
			for( const Twk::CArray<int>& group : groups ) {
				largest = std::max( largest, group.size() );
			}
			std::printf( "%s, %s: %zu words, turned by 10 degrees: code %d; %zu groups, the largest of %zu\n", request.Name().c_str(), name, objects.size(),
				turned, groups.size(), largest );
			// Sorting makes the comparison independent of the order in which groups and members
			// were found. The median height is taken over all words, not just the agreeing ones.
			EXPECT_EQ( SortedGroups( groups ),
				BruteForceGroups( objects, agreeing, Image::CCropTextChecker::GetMedianTextHeight( objects ) ) );
		}
	}
}

} // namespace
