// The passport finder with the shipped, fitted page networks on seeded
// spreads (quarter turns give or take 5 degrees, tilts up to 20 degrees,
// 2 to 12 megapixels), beside a contour baseline of OpenCV on the same
// photos: the first spread's corners against the truth, its fold and its
// orientation code. The counts are printed.
#include "image/identity/PassportFinder.h"
#include "image/module/Module.h"

#include "tools/passport-models/PassportNetworks.h"

#include "tests/identity/RenderedSpreads.h"
#include "tests/support/ModelInstall.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

using namespace PassportTests;

// The orientation code of each quarter turn.
constexpr int32_t CodeOfTurn[4] = { 2, 1, 3, 0 };

// The largest distance of a found corner from the nearest true one: the
// orientation relabels a page's corners by its reading order.
double WorstNearest( const std::array<CPoint, 4>& found, const std::array<CPoint, 4>& truth )
{
	double worst = 0;
	for( const CPoint& corner : found ) {
		double nearest = 1e300;
		for( const CPoint& real : truth ) {
			nearest = std::min( nearest, std::hypot( double( corner.x - real.x ), double( corner.y - real.y ) ) );
		}
		worst = std::max( worst, nearest );
	}
	return worst;
}

bool Within( const std::array<CPoint, 4>& found, const std::array<CPoint, 4>& truth, double share )
{
	return WorstNearest( found, truth ) <= share * Diagonal( truth );
}

// The largest convex quadrangle of the edges' contours, split at the
// midpoints of its long sides into two pages; none when there is no such
// quadrangle.
bool ContourBaseline( const cv::Mat& photo, std::array<std::array<CPoint, 4>, 2>& pages )
{
	cv::Mat gray;
	cv::cvtColor( photo, gray, cv::COLOR_BGR2GRAY );
	cv::GaussianBlur( gray, gray, cv::Size( 5, 5 ), 0 );
	cv::Mat edges;
	cv::Canny( gray, edges, 50, 150 );
	cv::dilate( edges, edges, cv::Mat() );
	std::vector<std::vector<cv::Point>> contours;
	cv::findContours( edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE );
	double best = 0;
	std::vector<cv::Point> quad;
	for( const auto& contour : contours ) {
		std::vector<cv::Point> approx;
		cv::approxPolyDP( contour, approx, 0.02 * cv::arcLength( contour, true ), true );
		const double area = std::abs( cv::contourArea( approx ) );
		if( approx.size() == 4 && cv::isContourConvex( approx ) && area > best ) {
			best = area;
			quad = approx;
		}
	}
	if( quad.empty() ) {
		return false;
	}
	// Around the quadrangle: a, b, c, d; the long sides a-b and c-d, or b-c and d-a.
	std::array<cv::Point2d, 4> q;
	for( size_t i = 0; i < 4; i++ ) {
		q[i] = cv::Point2d( quad[i] );
	}
	const auto length = []( cv::Point2d a, cv::Point2d b ) { return std::hypot( a.x - b.x, a.y - b.y ); };
	if( length( q[0], q[1] ) + length( q[2], q[3] ) < length( q[1], q[2] ) + length( q[3], q[0] ) ) {
		std::rotate( q.begin(), q.begin() + 1, q.end() );
	}
	const cv::Point2d m1 = ( q[0] + q[1] ) / 2;
	const cv::Point2d m2 = ( q[2] + q[3] ) / 2;
	const std::array<cv::Point2d, 4> one{ q[0], m1, m2, q[3] };
	const std::array<cv::Point2d, 4> two{ m1, q[1], q[2], m2 };
	const auto centre = []( const std::array<cv::Point2d, 4>& p ) { return ( p[0] + p[1] + p[2] + p[3] ) / 4; };
	const cv::Point2d c1 = centre( one );
	const cv::Point2d c2 = centre( two );
	// The left or upper page first, as the truth is ordered.
	const bool vertical = std::abs( c1.x - c2.x ) > std::abs( c1.y - c2.y );
	const bool oneFirst = vertical ? c1.x < c2.x : c1.y < c2.y;
	pages[0] = RowByRow( oneFirst ? one : two );
	pages[1] = RowByRow( oneFirst ? two : one );
	return true;
}

// Two minutes of rendering and search: run on demand with
// --gtest_also_run_disabled_tests --gtest_filter=*SeededPhotos*.
TEST( PassportFinderSpreadsTest, DISABLED_FirstSpreadOfSeededPhotosBesideAContourBaseline )
{
	ModelInstall::Uninstall();
	if( std::getenv( "CONSTANT_PAGES" ) != nullptr ) {
		const auto constant = PassportModels::ConstantPageClassifier( 0.f );
		ModelInstall::InstallFiles( { { u"CnnPassportPagesClassifier.cnnmodel", PassportModels::SavePagesModel( *constant, *constant ) } } );
	}
	const int turns[] = { 0, 90, 180, 270 };
	const cv::Size sizes[] = { { 1632, 1224 }, { 2592, 1944 }, { 3264, 2448 }, { 4000, 3000 } };
	int spreads = 0;
	int found = 0;
	int close = 0;
	int foldsRight = 0;
	int codesRight = 0;
	int baselineFound = 0;
	int baselineClose = 0;
	double worst = 0;
	for( unsigned round = 0; round < 3; round++ ) {
		for( int t = 0; t < 4; t++ ) {
			const cv::Size size = sizes[( round + static_cast<unsigned>( t ) ) % 4];
			const CRenderedSpread spread = RenderSpread( turns[t], 300 + round * 4 + static_cast<unsigned>( t ), size.width, size.height );
			spreads++;
			const auto finder = Image::CreateObject<Image::IPassportFinder>( u"Image.PassportFinder" );
			const auto params = Image::CreateObject<Image::IPassportFinderParams>( u"Image.PassportFinderParams" );
			const auto results = Image::CreateObject<Image::IPassportHypoteses>( u"Image.PassportHypotesesClass" );
			finder->Find( spread.Image.Ptr(), params.Ptr(), results.Ptr() );
			bool pagesClose = false;
			if( results->GetCount() > 0 ) {
				found++;
				const Image::IPassportHypotesis& first = *results->GetHypotesis( 0 );
				const auto a = Corners( *first.GetFirstSheet() );
				const auto b = Corners( *first.GetSecondSheet() );
				pagesClose = Within( a, spread.Pages[0], 0.02 ) && Within( b, spread.Pages[1], 0.02 );
				close += pagesClose ? 1 : 0;
				worst = std::max( { worst, WorstNearest( a, spread.Pages[0] ) / Diagonal( spread.Pages[0] ),
					WorstNearest( b, spread.Pages[1] ) / Diagonal( spread.Pages[1] ) } );
				foldsRight += first.GetLayout() == ( spread.VerticalFold ? 1 : 0 ) ? 1 : 0;
				codesRight += first.GetOrientation() == CodeOfTurn[t] ? 1 : 0;
			}
			std::array<std::array<CPoint, 4>, 2> baseline;
			bool baselineClosePages = false;
			if( ContourBaseline( spread.Scene.Rgb, baseline ) ) {
				baselineFound++;
				baselineClosePages = Within( baseline[0], spread.Pages[0], 0.02 ) && Within( baseline[1], spread.Pages[1], 0.02 );
				baselineClose += baselineClosePages ? 1 : 0;
			}
			std::printf( "%dx%d turn %d: finder %s, baseline %s\n", size.width, size.height, turns[t],
				results->GetCount() == 0 ? "none" : pagesClose ? "within 2%" : "off", baselineClosePages ? "within 2%" : "off or none" );
		}
	}
	std::printf( "seeded spreads: %d; finder: %d found, %d within 2%% of each page's diagonal (worst %.1f%%), fold right %d, code right %d; "
				 "contour baseline: %d found, %d within 2%%\n",
		spreads, found, close, 100 * worst, foldsRight, codesRight, baselineFound, baselineClose );
	EXPECT_GT( found, 0 );
}

} // namespace
