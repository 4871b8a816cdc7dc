// The photo scenes: setups drawn within their ranges, scenes made the same
// for the same request, true corners on the document's edges, the gray copy
// as the library's darkness, and the degradations where they are asked for;
// receipts scenes of one to four strips with their corners and line boxes.
#include "examples/pages/PhotoScenes.h"

#include "tests/support/QuadrangleJaccard.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace {

using namespace PhotoScenes;

// Checks generated photo scenes in two stages: DrawSetup turns a request and its seed into a
// setup, and RenderScene turns the setup into pixels and true corners, with MakeScene giving a
// scene straight from a request. Range checks read setups alone over many seeds, which spares the
// rendering. Pixel checks mostly strip the degradations and then set by hand the one property
// under test, so a difference has a single cause. Darkness is read from the gray copy, where a
// larger value is darker. This list holds the single-document kinds; empty tables and groups of
// receipts have tests of their own.
const TDocument Documents[] = { TDocument::Page, TDocument::Receipt, TDocument::IdCard, TDocument::PassportSpread };

// Sums the cross products of successive corners and halves the sum. As y grows downwards, a
// positive result means clockwise on the image: (0,0), (2,0), (2,1), (0,1) gives ( 0 + 2 + 2 + 0 )
// / 2 = 2.
double SignedArea( const std::array<cv::Point2d, 4>& quad )
{
	double sum = 0;
	for( size_t i = 0; i < 4; i++ ) {
		sum += quad[i].x * quad[( i + 1 ) % 4].y - quad[( i + 1 ) % 4].x * quad[i].y;
	}
	return sum / 2;
}

// Reads the pixel that contains the point, so (10.7, 3.2) is row 3, column 10. The point must lie
// inside the image; nothing here checks it.
int DarknessAt( const CPhotoScene& scene, const cv::Point2d& p )
{
	return scene.Gray.at<uint8_t>( static_cast<int>( std::floor( p.y ) ), static_cast<int>( std::floor( p.x ) ) );
}

TEST( PhotoScenesTest, SetupsStayInTheirRanges )
{
	// Counted over 300 seeds and four documents, 1200 photos in all. Range checks alone would pass
	// if light tables or occlusions were not drawn at all.
	int lightTables = 0;
	int occlusions = 0;
	for( unsigned seed = 1; seed <= 300; seed++ ) {
		for( const TDocument document : Documents ) {
			const CSceneSetup photo = DrawSetup( CSceneRequest{ document, TCapture::Photo, 1600, 1200, seed } );
			const CCamera& c = photo.Camera;
			EXPECT_TRUE( c.FocalMm >= 26 && c.FocalMm <= 50 && c.TiltDegrees >= 0 && c.TiltDegrees <= 30 );
			EXPECT_TRUE( c.RollDegrees >= 0 && c.RollDegrees < 360 && c.FrameShare >= 0.2 && c.FrameShare <= 0.8 );
			// Quality 0 stands for no JPEG step, so it is allowed beside the range of 60 to 90.
			EXPECT_TRUE( photo.Degradations.JpegQuality == 0 || ( photo.Degradations.JpegQuality >= 60 && photo.Degradations.JpegQuality <= 90 ) );
			// Both covers belong to scans, as the checks on the scan below show from the other
			// side.
			EXPECT_NE( photo.Surface, TSurface::DarkCover );
			EXPECT_NE( photo.Surface, TSurface::WhiteCover );
			lightTables += photo.Surface == TSurface::Light ? 1 : 0;
			occlusions += photo.Degradations.Occlusion != TOcclusion::None ? 1 : 0;
			const CSceneSetup scan = DrawSetup( CSceneRequest{ document, TCapture::Scan, 1600, 1200, seed } );
			EXPECT_TRUE( scan.Surface == TSurface::DarkCover || scan.Surface == TSurface::WhiteCover );
			EXPECT_TRUE( scan.Camera.TiltDegrees == 0 && std::fabs( scan.Camera.RollDegrees ) <= 3 );
			EXPECT_TRUE( scan.Camera.FrameShare >= 0.6 && scan.Camera.FrameShare <= 0.92 );
			EXPECT_EQ( scan.Degradations.Occlusion, TOcclusion::None );
		}
		const CSceneSetup receipt = DrawSetup( CSceneRequest{ TDocument::Receipt, TCapture::Photo, 1600, 1200, seed } );
		EXPECT_EQ( receipt.DocumentWidthMm, 80 );
		EXPECT_TRUE( receipt.DocumentHeightMm >= 150 && receipt.DocumentHeightMm <= 300 );
	}
	// Low floors, 5 percent and about 17 percent of the 1200 photos, leaving room for chance in
	// the draw.
	EXPECT_GT( lightTables, 60 );
	EXPECT_GT( occlusions, 200 );
	const CSceneSetup card = DrawSetup( CSceneRequest{ TDocument::IdCard, TCapture::Photo, 1600, 1200, 1 } );
	EXPECT_DOUBLE_EQ( card.DocumentWidthMm, 85.6 );
	EXPECT_DOUBLE_EQ( card.DocumentHeightMm, 54 );
}

TEST( PhotoScenesTest, SameRequestSameScene )
{
	const CSceneRequest request{ TDocument::IdCard, TCapture::Photo, 320, 240, 5 };
	const CPhotoScene first = MakeScene( request );
	const CPhotoScene second = MakeScene( request );
	// cv::norm needs matrices of one size, so a wrong size stops the test first.
	ASSERT_EQ( first.Rgb.size(), cv::Size( 320, 240 ) );
	// The largest difference over all pixels and channels is 0, so the pictures are identical.
	EXPECT_EQ( cv::norm( first.Rgb, second.Rgb, cv::NORM_INF ), 0 );
	EXPECT_EQ( first.Corners, second.Corners );
	CSceneRequest other = request;
	other.Seed = 6;
	EXPECT_GT( cv::norm( first.Rgb, MakeScene( other ).Rgb, cv::NORM_L1 ), 0 );
}

// On a dark cover without degradations the document is light right inside
// its true sides and at its corners, the cover dark right outside.
TEST( PhotoScenesTest, TrueCornersLieOnTheDocumentsEdges )
{
	for( const TDocument document : Documents ) {
		for( const TCapture capture : { TCapture::Photo, TCapture::Scan } ) {
			for( unsigned seed = 1; seed <= 3; seed++ ) {
				// The cover is set after the draw because only the table matters here: camera and
				// document stay as drawn, and the dark surround gives every edge a strong
				// contrast.
				CSceneSetup setup = WithoutDegradations( DrawSetup( CSceneRequest{ document, capture, 640, 480, seed } ) );
				setup.Surface = TSurface::DarkCover;
				const CPhotoScene scene = RenderScene( setup );
				const std::string name = setup.Request.Name();
				ASSERT_TRUE( scene.HasDocument );
				EXPECT_GT( SignedArea( scene.DocumentCorners ), 0 ) << name << ": clockwise on the image";
				// An upper bound only, with one percent to spare: a document that would not fit at
				// the drawn share may come out smaller.
				EXPECT_LE( SignedArea( scene.DocumentCorners ), setup.Camera.FrameShare * 640 * 480 * 1.01 ) << name;
				cv::Point2d centre( 0, 0 );
				for( const cv::Point2d& p : scene.DocumentCorners ) {
					// The margin of 4 pixels also keeps the probes below inside the image, since
					// they step at most 3 pixels outwards from a side or a corner.
					EXPECT_TRUE( p.x >= 4 && p.y >= 4 && p.x <= 636 && p.y <= 476 ) << name << ": inside the frame";
					centre += p / 4;
				}
				for( size_t i = 0; i < 4; i++ ) {
					const cv::Point2d a = scene.DocumentCorners[i];
					const cv::Point2d b = scene.DocumentCorners[( i + 1 ) % 4];
					const cv::Point2d middle = ( a + b ) / 2;
					const cv::Point2d inward = ( centre - middle ) / cv::norm( centre - middle );
					const cv::Point2d toCentre = ( centre - a ) / cv::norm( centre - a );
					// Compares two points on the line through the side's middle and the centre, 3
					// pixels to either side of the edge. A corner misplaced by several pixels
					// would put both on the same surface and lose the gap of 60 levels.
					EXPECT_LT( DarknessAt( scene, middle + inward * 3 ) + 60, DarknessAt( scene, middle - inward * 3 ) ) << name << ", side " << i;
					// Cards and spreads have rounded corners: a twentieth of the
					// way to the centre.
					const double in = std::max( 6.0, 0.05 * cv::norm( centre - a ) );
					EXPECT_LT( DarknessAt( scene, a + toCentre * in ) + 60, DarknessAt( scene, a - toCentre * 3 ) ) << name << ", corner " << i;
				}
				// The image order starts at the corner nearest the image's top-left.
				size_t start = 0;
				// Exact comparison of doubles is meant: both lists must hold the same values, only
				// started at different corners. If none matches, start ends at 4 and the assertion
				// stops the test.
				while( start < 4 && scene.DocumentCorners[start] != scene.Corners[0] ) {
					start++;
				}
				ASSERT_LT( start, 4u ) << name;
				for( size_t i = 0; i < 4; i++ ) {
					EXPECT_EQ( scene.Corners[i], scene.DocumentCorners[( start + i ) % 4] ) << name;
					// Nearest to the top-left means the smallest x + y.
					EXPECT_LE( scene.Corners[0].x + scene.Corners[0].y, scene.Corners[i].x + scene.Corners[i].y ) << name;
				}
			}
		}
	}
}

TEST( PhotoScenesTest, FrameShareIsKeptWhereTheDocumentFits )
{
	// At 0.3 of 640 x 480 the page covers 92160 pixels, about 361 by 255. Turned by a quarter its
	// long side lies across the 640 columns, so it fits and the share has to be met closely.
	CSceneSetup setup = WithoutDegradations( DrawSetup( CSceneRequest{ TDocument::Page, TCapture::Photo, 640, 480, 2 } ) );
	setup.Camera.TiltDegrees = 0;
	setup.Camera.RollDegrees = 90;
	setup.Camera.FrameShare = 0.3;
	const CPhotoScene scene = RenderScene( setup );
	EXPECT_NEAR( SignedArea( scene.DocumentCorners ) / ( 640 * 480 ), 0.3, 0.003 );
	// A page turned a quarter: its top side runs down the image's right.
	EXPECT_NEAR( scene.DocumentCorners[0].x, scene.DocumentCorners[1].x, 1e-6 );
	EXPECT_LT( scene.DocumentCorners[0].y, scene.DocumentCorners[1].y );
	// Corner 3 ends the page's left side, which after the turn runs from right to left along the
	// top.
	EXPECT_GT( scene.DocumentCorners[0].x, scene.DocumentCorners[3].x );
	// Seen square on, the page keeps its proportions.
	const double top = cv::norm( scene.DocumentCorners[1] - scene.DocumentCorners[0] );
	const double left = cv::norm( scene.DocumentCorners[3] - scene.DocumentCorners[0] );
	EXPECT_NEAR( left / top, 297.0 / 210, 1e-9 );
}

TEST( PhotoScenesTest, GrayIsTheLibrarysDarkness )
{
	// The steps of 7 rows and 5 columns sample 43 x 80 = 3440 pixels.
	const CPhotoScene& scene = CachedScene( CSceneRequest{ TDocument::Receipt, TCapture::Photo, 400, 300, 3 } );
	for( int y = 0; y < scene.Height; y += 7 ) {
		for( int x = 0; x < scene.Width; x += 5 ) {
			const cv::Vec3b c = scene.Rgb.at<cv::Vec3b>( y, x );
			// The weights add up to 32768, or 2^15, and 16384 rounds to nearest, so white gives
			// exactly 0 and black 255. Channel 2 is red and channel 0 blue, the usual OpenCV order
			// despite the member's name.
			ASSERT_EQ( scene.Gray.at<uint8_t>( y, x ), 255 - ( ( 9798 * c[2] + 19235 * c[1] + 3735 * c[0] + 16384 ) >> 15 ) );
		}
	}
}

TEST( PhotoScenesTest, OcclusionsCoverTheirSide )
{
	CSceneSetup setup = WithoutDegradations( DrawSetup( CSceneRequest{ TDocument::Page, TCapture::Photo, 640, 480, 4 } ) );
	setup.Surface = TSurface::DarkCover;
	// Side 1 runs from corner 1 to corner 2, the page's right side, and position 0.5 is its
	// middle, where the probe is taken.
	setup.Degradations.OcclusionSide = 1;
	setup.Degradations.OcclusionPosition = 0.5;
	// Rendered before an occlusion is chosen, as the reference for the shadow's darkness and for
	// the corners.
	const CPhotoScene clean = RenderScene( setup );
	const cv::Point2d a = clean.DocumentCorners[1];
	const cv::Point2d b = clean.DocumentCorners[2];
	const cv::Point2d centre = ( clean.DocumentCorners[0] + clean.DocumentCorners[2] ) / 2;
	// A little inside the right side's middle.
	const cv::Point2d probe = ( a + b ) / 2 + ( centre - ( a + b ) / 2 ) * 0.02;
	setup.Degradations.Occlusion = TOcclusion::Finger;
	const CPhotoScene finger = RenderScene( setup );
	const cv::Vec3b skin = finger.Rgb.at<cv::Vec3b>( static_cast<int>( probe.y ), static_cast<int>( probe.x ) );
	EXPECT_GT( skin[2], skin[0] + 40 ) << "red over blue";
	setup.Degradations.Occlusion = TOcclusion::Shadow;
	setup.Degradations.ShadowDepth = 0.5;
	const CPhotoScene shadow = RenderScene( setup );
	EXPECT_GT( DarknessAt( shadow, probe ), DarknessAt( clean, probe ) + 40 );
	// The truth describes the document, not what can be seen of it, so a shadow must not move the
	// corners.
	EXPECT_EQ( shadow.Corners, clean.Corners );
}

TEST( PhotoScenesTest, JpegAndNoiseChangeThePicture )
{
	CSceneSetup setup = WithoutDegradations( DrawSetup( CSceneRequest{ TDocument::Page, TCapture::Photo, 320, 240, 8 } ) );
	const CPhotoScene clean = RenderScene( setup );
	setup.Degradations.JpegQuality = 60;
	// The mean absolute difference per channel value. The lower bound shows that compression took
	// place, the upper one that the picture is still recognisably the same.
	const double jpeg = cv::norm( clean.Rgb, RenderScene( setup ).Rgb, cv::NORM_L1 ) / ( 320 * 240 * 3 );
	EXPECT_GT( jpeg, 0.2 );
	EXPECT_LT( jpeg, 10 );
	// Switched off again, so that the next difference comes from noise alone.
	setup.Degradations.JpegQuality = 0;
	setup.Degradations.NoiseSigma = 5;
	// The root of the mean squared difference, with sqrt( 320 * 240 * 3 ) = 480 as divisor. For
	// noise around zero it equals the sigma of 5, apart from what rounding and clipping change.
	const double noise = cv::norm( clean.Rgb, RenderScene( setup ).Rgb, cv::NORM_L2 ) / std::sqrt( 320 * 240 * 3 );
	EXPECT_NEAR( noise, 5, 0.5 );
}

TEST( PhotoScenesTest, EmptyTablesHoldNoDocument )
{
	const CPhotoScene scene = MakeScene( CSceneRequest{ TDocument::None, TCapture::Photo, 320, 240, 2 } );
	EXPECT_FALSE( scene.HasDocument );
	EXPECT_EQ( scene.Rgb.size(), cv::Size( 320, 240 ) );
}

// For a convex quadrangle only. The cross product divided by the edge's length is the distance
// from that edge, so the tolerance is in pixels: for an edge from (0,0) to (10,0) of a clockwise
// shape and a tolerance of 0.5, (5,-0.3) gives -3 against -5 and passes, while (5,-0.6) gives -6
// and fails.
bool InsideQuadrangle( const std::array<cv::Point2d, 4>& quad, const cv::Point2d& p, double tolerance )
{
	// Makes the inner side positive for either direction of the corners.
	const double turn = SignedArea( quad ) > 0 ? 1 : -1;
	for( size_t i = 0; i < 4; i++ ) {
		const cv::Point2d edge = quad[( i + 1 ) % 4] - quad[i];
		const double cross = edge.x * ( p.y - quad[i].y ) - edge.y * ( p.x - quad[i].x );
		if( turn * cross < -tolerance * cv::norm( edge ) ) {
			return false;
		}
	}
	return true;
}

TEST( PhotoScenesTest, ReceiptsScenesLayStripsSideBySide )
{
	// Indexed by the number of receipts, 1 to 4, so slot 0 stays empty. The assertion on the size
	// below guards the index.
	int counts[5] = {};
	int touching = 0;
	for( unsigned seed = 1; seed <= 200; seed++ ) {
		const CSceneSetup setup = DrawSetup( CSceneRequest{ TDocument::Receipts, TCapture::Photo, 1600, 1200, seed } );
		ASSERT_TRUE( setup.Receipts.size() >= 1 && setup.Receipts.size() <= 4 );
		counts[setup.Receipts.size()]++;
		EXPECT_TRUE( setup.Camera.TiltDegrees <= 20 && std::fabs( setup.Camera.RollDegrees ) <= 10 );
		EXPECT_TRUE( setup.Surface != TSurface::Light && setup.Surface != TSurface::DarkCover && setup.Surface != TSurface::WhiteCover );
		EXPECT_NE( setup.Degradations.Occlusion, TOcclusion::Finger );
		for( size_t i = 0; i < setup.Receipts.size(); i++ ) {
			const CReceiptPlacement& r = setup.Receipts[i];
			EXPECT_TRUE( r.WidthMm == 58 || r.WidthMm == 80 );
			EXPECT_TRUE( r.HeightMm >= 120 && r.HeightMm <= 400 ) << r.HeightMm;
			EXPECT_LE( std::fabs( r.TurnDegrees ), 4 );
			if( i > 0 ) {
				const CReceiptPlacement& left = setup.Receipts[i - 1];
				const double apart = std::hypot( r.CentreXMm - left.CentreXMm, r.CentreYMm - left.CentreYMm );
				// Counts neighbours with exactly the same turn whose centres are close. For widths
				// of 58 and 80 the limit is 69 + 61 = 130 mm.
				touching += r.TurnDegrees == left.TurnDegrees && apart < ( r.WidthMm + left.WidthMm ) / 2 + 61 ? 1 : 0;
			}
		}
	}
	for( int n = 1; n <= 4; n++ ) {
		// An even draw would give each number about 50 of the 200 seeds.
		EXPECT_GT( counts[n], 25 ) << n;
	}
	EXPECT_GT( touching, 40 );
	const CSceneSetup asked = DrawSetup( CSceneRequest{ TDocument::Receipts, TCapture::Photo, 1600, 1200, 7, 3 } );
	EXPECT_EQ( asked.Receipts.size(), 3u );
	// The two requests differ only in the number of receipts asked for, and the name has to tell
	// them apart.
	EXPECT_NE( CSceneRequest( asked.Request ).Name(), ( CSceneRequest{ TDocument::Receipts, TCapture::Photo, 1600, 1200, 7 } ).Name() );
}

// Rendered without degradations: the receipts do not overlap, each is an
// eighth of the width across or more, lighter than the table, and holds
// its line boxes, top to bottom, each with ink.
TEST( PhotoScenesTest, ReceiptsTruthLiesOnTheRenderedReceipts )
{
	for( unsigned seed = 1; seed <= 8; seed++ ) {
		SCOPED_TRACE( seed );
		// The number of receipts runs 2, 3, 4, 1 and repeats, so the eight seeds try each number
		// twice.
		const CSceneRequest request{ TDocument::Receipts, TCapture::Photo, 800, 600, seed, static_cast<int>( 1 + seed % 4 ) };
		const CPhotoScene scene = RenderScene( WithoutDegradations( DrawSetup( request ) ) );
		ASSERT_EQ( scene.Receipts.size(), static_cast<size_t>( request.ReceiptCount ) );
		for( size_t i = 0; i < scene.Receipts.size(); i++ ) {
			const CReceiptTruth& receipt = scene.Receipts[i];
			const auto& c = receipt.Corners;
			// The mean of the top and bottom sides, as perspective can make them unequal; an
			// eighth of 800 is 100 pixels.
			EXPECT_GE( ( cv::norm( c[1] - c[0] ) + cv::norm( c[2] - c[3] ) ) / 2, 800.0 / 8 );
			for( size_t j = i + 1; j < scene.Receipts.size(); j++ ) {
				EXPECT_LT( TestSupport::QuadrangleJaccard( c, scene.Receipts[j].Corners ), 1e-3 );
			}
			ASSERT_GE( receipt.Lines.size(), 6u );
			double lastTop = -INFINITY;
			for( const auto& line : receipt.Lines ) {
				for( const cv::Point2d& corner : line ) {
					EXPECT_TRUE( InsideQuadrangle( c, corner, 0.5 ) );
				}
				// The upright box around a possibly turned line, cut to the frame, because taking
				// a part of the gray matrix beyond its edges would fail.
				const cv::Rect box = cv::boundingRect( std::vector<cv::Point2f>{ line[0], line[1], line[2], line[3] } ) & cv::Rect( 0, 0, 800, 600 );
				double darkest = 0;
				cv::minMaxLoc( scene.Gray( box ), nullptr, &darkest );
				EXPECT_GT( darkest, 60 );
				// The distance down the receipt's left side, not the image's y, so the order holds
				// for turned receipts too. With corners (100,50) and (100,250), a line starting at
				// (110,80) lies at 10 * 0 + 30 * 1 = 30.
				const double top = ( line[0] - c[0] ).dot( c[3] - c[0] ) / cv::norm( c[3] - c[0] );
				EXPECT_GT( top, lastTop );
				lastTop = top;
			}
		}
		// Paper is light and the table darker beside the first receipt's left side.
		const auto& first = scene.Receipts[0].Corners;
		const cv::Point2d middle = ( first[0] + first[3] ) * 0.5;
		// Points from the right top corner to the left one, which leads off the paper when
		// followed from the left side.
		const cv::Point2d outward = ( first[0] - first[1] ) / cv::norm( first[0] - first[1] );
		EXPECT_LT( DarknessAt( scene, middle - outward * 3 ), DarknessAt( scene, middle + outward * 6 ) );
	}
}

TEST( PhotoScenesTest, BadSetupsAreRefused )
{
	EXPECT_THROW( DrawSetup( CSceneRequest{ TDocument::Page, TCapture::Photo, 63, 400, 1 } ), std::invalid_argument );
	const CSceneSetup good = DrawSetup( CSceneRequest{ TDocument::Page, TCapture::Photo, 200, 200, 1 } );
	// Each case starts from a copy of the good setup and spoils one member, so the refusal can
	// come only from that change.
	const auto refused = [&]( auto change ) {
		CSceneSetup setup = good;
		change( setup );
		EXPECT_THROW( RenderScene( setup ), std::invalid_argument );
	};
	refused( []( CSceneSetup& s ) { s.Camera.TiltDegrees = 61; } );
	refused( []( CSceneSetup& s ) { s.Camera.FrameShare = 0; } );
	refused( []( CSceneSetup& s ) { s.Camera.FrameShare = 1.5; } );
	refused( []( CSceneSetup& s ) { s.Supersampling = 0; } );
	refused( []( CSceneSetup& s ) { s.Degradations.JpegQuality = 101; } );
	refused( []( CSceneSetup& s ) { s.DocumentHeightMm = 0; } );
	// Receipts need a setup of their own, since the good one describes a page. One strip without
	// width is refused first, then an empty list.
	CSceneSetup receipts = DrawSetup( CSceneRequest{ TDocument::Receipts, TCapture::Photo, 200, 200, 1 } );
	receipts.Receipts[0].WidthMm = 0;
	EXPECT_THROW( RenderScene( receipts ), std::invalid_argument );
	receipts.Receipts.clear();
	EXPECT_THROW( RenderScene( receipts ), std::invalid_argument );
}

} // namespace
