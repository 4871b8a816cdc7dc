// The receipt selection over 12 candidates beside the brute force over all
// 4096 subsets (the same best value checked first); the multiple receipts
// finder on a rendered 4000 x 3000 photo of three receipts beside an OpenCV
// contour baseline (gray, blur, Otsu, closing, outer contours, minimum-area
// rectangles), once reduced to the finder's working size and once at full
// size, both checked first to find the three receipts. Process CPU time.
// ReceiptScenesQuality reports, as counters, how both finders and the
// baseline match the receipts of seeded rendered photos (one to four
// receipts, some touching; the single finder on one-receipt photos with the
// true line boxes as main text and without).
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/receipts/MultipleReceiptsFinder.h"
#include "image/receipts/ReceiptFinder.h"
#include "image/receipts/ReceiptProblem.h"
#include "image/receipts/ReceiptsRectsGenerator.h"
#include "image/regions/RegionImpl.h"

#include "platform/ml/Random.h"

#include "bench/support/BenchMain.h"
#include "examples/pages/PhotoScenes.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Image::CReceiptQuadrangle;

// Twelve candidates about three overlapping strips.
Twk::CPtr<Image::CReceiptsProblem> MakeProblem()
{
	// The fixed seed gives the same problem in each run, so timings and the check refer to the
	// same candidates.
	Orlix::CRandom random( 12 );
	const Twk::CPtr<Image::IRegion> reference = new Image::CRegionImpl;
	std::vector<Twk::CRect> strips;
	for( int s = 0; s < 3; s++ ) {
		// The strips start about 60 apart and are 50 to 80 wide, so neighbours can overlap: one
		// from 20 to 90 reaches past the next one starting at 65.
		const int x = 60 * s + random.UniformInt( 0, 30 );
		const int y = random.UniformInt( 0, 60 );
		strips.emplace_back( x, y, x + random.UniformInt( 50, 80 ), y + random.UniformInt( 150, 220 ) );
		// The reference is the union of the strips, so area shared by two strips counts once.
		reference->Unite( strips.back() );
	}
	Twk::CArray<Twk::CPtr<Image::IRegion>> candidates;
	for( int i = 0; i < 12; i++ ) {
		// Candidates go round the strips in turn, four to each: 0, 3, 6 and 9 belong to the first.
		// They are shifted copies of their strip, so those of one strip largely cover the same
		// area and compete.
		const Twk::CRect& strip = strips[static_cast<size_t>( i % 3 )];
		const int dx = random.UniformInt( -8, 8 );
		const int dy = random.UniformInt( -15, 15 );
		Twk::CPtr<Image::IRegion> candidate = new Image::CRegionImpl;
		candidate->AssignRect( Twk::CRect( strip.left + dx, strip.top + dy, strip.right + dx, strip.bottom + dy ) );
		candidates.push_back( candidate );
	}
	return new Image::CReceiptsProblem( 0.5, 1.0, 0.1, reference.Ptr(), candidates );
}

// Built on first use, which Prepare triggers, so making the problem isn't timed. The pointer is
// const but the problem is not, since SelectReceipts takes it by non-const reference.
const Twk::CPtr<Image::CReceiptsProblem>& Problem()
{
	static const Twk::CPtr<Image::CReceiptsProblem> problem = MakeProblem();
	return problem;
}

// Each bit of the mask stands for one candidate: mask 5 selects 0 and 2, and mask 0 is the empty
// selection, which is scored too. The shift needs Count below 32, and each further candidate
// doubles the work.
double BruteForce( const Image::CReceiptsProblem& problem )
{
	// Starting at minus infinity lets a negative value win if all subsets score below zero.
	double best = -INFINITY;
	for( uint32_t mask = 0; mask < ( 1u << problem.Count ); mask++ ) {
		Image::CReceiptSelection selection;
		for( int i = 0; i < problem.Count; i++ ) {
			if( ( mask >> i & 1 ) != 0 ) {
				selection.push_back( i );
			}
		}
		best = std::max( best, problem.GetSelectionValue( selection ) );
	}
	return best;
}

// The choice is scored by the same GetSelectionValue that BruteForce uses, so the two results can
// be compared directly.
double Selected( Image::CReceiptsProblem& problem )
{
	Image::CReceiptSelection selection;
	Image::SelectReceipts( problem, selection );
	return problem.GetSelectionValue( selection );
}

void SelectReceipts12( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Selected( *Problem() ) );
	}
}
BENCHMARK( SelectReceipts12 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

void BruteForce4096( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( BruteForce( *Problem() ) );
	}
}
BENCHMARK( BruteForce4096 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

// The library's gray image (ink densities) of a brightness.
Twk::CPtr<Image::IImage> GrayImage( const cv::Mat& brightness )
{
	// Density runs opposite to brightness: a receipt at 232 becomes 23 and the table at 70 becomes
	// 185.
	const cv::Mat density = 255 - brightness;
	const auto info = Image::GetImageInfoEditor()->CreateImageInfo( density.cols, density.rows, 300, 300 );
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, Image::ICT_Gray, info.Ptr(), true );
	const auto writer = Image::GetTypedImageWriter<Image::CGrayColor>( image.Ptr() );
	// Rows are copied one by one because the two images may pad their lines differently. The copy
	// takes one byte per pixel, so the input must be 8-bit with one channel. Each line is released
	// before the next is requested.
	for( int y = 0; y < density.rows; y++ ) {
		std::memcpy( writer->GetLineBuffer( y ), density.ptr( y ), static_cast<size_t>( density.cols ) );
		writer->ReleaseLine( y );
	}
	return image;
}

// A photo: a darker table, receipts turned a little, light noise.
struct CPhoto {
	// The baseline reads Brightness, the finders read Image, which is made from it by inversion,
	// and Receipts holds the true outlines both are judged against.
	cv::Mat Brightness;
	Twk::CPtr<Image::IImage> Image;
	std::vector<cv::RotatedRect> Receipts;
};

CPhoto MakePhoto( const std::vector<cv::RotatedRect>& receipts )
{
	CPhoto result;
	result.Brightness = cv::Mat( 3000, 4000, CV_8UC1, cv::Scalar( 70 ) );
	cv::randn( result.Brightness, cv::Scalar( 70 ), cv::Scalar( 6 ) );
	result.Receipts = receipts;
	for( const cv::RotatedRect& receipt : result.Receipts ) {
		cv::Point2f corners[4];
		receipt.points( corners );
		std::vector<cv::Point> polygon( corners, corners + 4 );
		// The vertices are rounded to whole pixels, so the painted edge can differ from the true
		// rectangle by a fraction of a pixel, far less than the 0.9 overlap test notices.
		cv::fillConvexPoly( result.Brightness, polygon, cv::Scalar( 232 ) );
	}
	cv::Mat noise( result.Brightness.size(), CV_8UC1 );
	// The matrix is unsigned, so negative draws are stored as 0 and the noise can only brighten:
	// receipt pixels stay at 232 or rise a little.
	cv::randn( noise, cv::Scalar( 0 ), cv::Scalar( 4 ) );
	result.Brightness += noise;
	// The library image is made last, so it carries the same receipts and noise as Brightness.
	result.Image = GrayImage( result.Brightness );
	return result;
}

// Three receipts apart, for the multiple finder.
const CPhoto& Photo()
{
	// With their tilt the receipts span about 432 to 1368, 1601 to 2499 and 2810 to 3590 across.
	// The gaps of over 230 pixels are far wider than the baseline's 15-pixel closing, which can't
	// join them.
	static const CPhoto photo = MakePhoto( { cv::RotatedRect( cv::Point2f( 900, 1500 ), cv::Size2f( 700, 2300 ), 6 ),
		cv::RotatedRect( cv::Point2f( 2050, 1450 ), cv::Size2f( 760, 2000 ), -4 ), cv::RotatedRect( cv::Point2f( 3200, 1550 ), cv::Size2f( 650, 2500 ), 3 ) } );
	return photo;
}

// One receipt, for the single finder.
const CPhoto& SinglePhoto()
{
	static const CPhoto photo = MakePhoto( { cv::RotatedRect( cv::Point2f( 2000, 1500 ), cv::Size2f( 900, 2600 ), 5 ) } );
	return photo;
}

// The finder is created in each call, so its creation is in the timing. No text lines are passed,
// which leaves it to work from the image alone. Find must run before the polygon is read.
Twk::CArray<Twk::CPoint> FindSingle()
{
	const auto finder = Image::CreateObject<Image::IReceiptFinder>( u"Image.ReceiptFinder" );
	finder->Find( SinglePhoto().Image.Ptr(), {}, nullptr );
	Twk::CArray<Twk::CPoint> polygon;
	finder->GetReceiptPolygon( polygon );
	return polygon;
}

Twk::CArray<CReceiptQuadrangle> FindReceipts()
{
	// The finder and its parameters are made once and reused, so the timing covers the search and
	// not their creation.
	static const auto finder = Image::CreateObject<Image::IMultipleReceiptsFinder>( u"Image.MultipleReceiptsFinder" );
	static const auto params = Image::CreateObject<Image::IMultipleReceiptsFinderParams>( u"Image.MultipleReceiptsFinderParams" );
	Twk::CArray<CReceiptQuadrangle> found;
	finder->FindReceipts( Photo().Image.Ptr(), params.Ptr(), found );
	return found;
}

// The baseline on the brightness, reduced by the factor first (1: full size).
std::vector<CReceiptQuadrangle> Baseline( double factor, const cv::Mat& source )
{
	// This shares the source's pixels. Resizing allocates a new matrix because the size differs,
	// and the later steps write to smooth and mask, so the caller's image stays unchanged even at
	// factor 1.
	cv::Mat image = source;
	if( factor < 1 ) {
		// Area averaging blends all source pixels under each reduced one, which lowers the noise
		// where plain sampling would keep it.
		cv::resize( source, image, cv::Size(), factor, factor, cv::INTER_AREA );
	}
	cv::Mat smooth;
	cv::GaussianBlur( image, smooth, cv::Size( 5, 5 ), 0 );
	cv::Mat mask;
	// Otsu picks the threshold, so the 0 is ignored. Receipts are brighter than the table and come
	// out as 255, the foreground findContours looks for.
	cv::threshold( smooth, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU );
	// The closing size follows the scale and is kept odd and at least 3: full size gives 15, and
	// the working factor gives 15 * 0.144, rounded to 2, made odd as 3.
	const int k = std::max( 3, int( std::lround( 15 * factor ) ) | 1 );
	cv::morphologyEx( mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( k, k ) ) );
	std::vector<std::vector<cv::Point>> contours;
	cv::findContours( mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE );
	std::vector<CReceiptQuadrangle> found;
	for( const auto& contour : contours ) {
		// Specks below half a percent of the image are dropped: 60000 pixels at 4000 x 3000. As a
		// share of the image, the limit works the same at reduced size.
		if( cv::contourArea( contour ) < 0.005 * image.total() ) {
			continue;
		}
		cv::Point2f corners[4];
		cv::minAreaRect( contour ).points( corners );
		CReceiptQuadrangle q;
		for( int c = 0; c < 4; c++ ) {
			// Dividing by the factor returns to source coordinates. At the working factor one
			// reduced pixel spans about 6.9 source pixels, so corners are that much coarser there.
			q.Corners[c] = Twk::CPoint( int( std::lround( corners[c].x / factor ) ), int( std::lround( corners[c].y / factor ) ) );
		}
		found.push_back( q );
	}
	return found;
}

// Works on the photo's brightness and defaults to the three-receipt photo; the single-receipt
// callers must pass SinglePhoto() themselves.
std::vector<CReceiptQuadrangle> Baseline( double factor, const CPhoto& photo = Photo() )
{
	return Baseline( factor, photo.Brightness );
}

// 3464.1016 is the square root of 4000 * 3000, so the factor reduces the photo to about 500 * 500
// pixels in area, here roughly 577 x 433. The single finder's 355 gives roughly 410 x 307 in the
// same way.
constexpr double WorkingFactor = 500.0 / 3464.1016;
// The single finder's working size.
constexpr double SingleWorkingFactor = 355.0 / 3464.1016;

void SingleReceiptFinder( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FindSingle() );
	}
}
BENCHMARK( SingleReceiptFinder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

// Uses the single finder's own working size, so both reduce the photo alike and the times compare
// the methods.
void SingleContourBaselineReduced( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Baseline( SingleWorkingFactor, SinglePhoto() ) );
	}
}
BENCHMARK( SingleContourBaselineReduced )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

void SingleContourBaselineFull( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Baseline( 1, SinglePhoto() ) );
	}
}
BENCHMARK( SingleContourBaselineFull )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

void MultipleReceiptsFinder( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FindReceipts() );
	}
}
BENCHMARK( MultipleReceiptsFinder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

void ContourBaselineReduced( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Baseline( WorkingFactor ) );
	}
}
BENCHMARK( ContourBaselineReduced )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

void ContourBaselineFull( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Baseline( 1 ) );
	}
}
BENCHMARK( ContourBaselineFull )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

// Every true receipt matched by a found one with IoU at least 0.9.
bool AllFound( const std::vector<CReceiptQuadrangle>& found, const CPhoto& photo = Photo() )
{
	// Equal counts rule out extra outlines. No pairing is tracked below, because one outline can't
	// reach 0.9 with two receipts that lie apart.
	if( found.size() != photo.Receipts.size() ) {
		return false;
	}
	for( const cv::RotatedRect& receipt : photo.Receipts ) {
		cv::Point2f corners[4];
		receipt.points( corners );
		CReceiptQuadrangle truth;
		for( int c = 0; c < 4; c++ ) {
			truth.Corners[c] = Twk::CPoint( int( std::lround( corners[c].x ) ), int( std::lround( corners[c].y ) ) );
		}
		const auto t = Image::CReceiptsRectsGenerator::Fill( truth );
		double best = 0;
		for( const CReceiptQuadrangle& q : found ) {
			Twk::CPtr<Image::IRegion> f = new Image::CRegionImpl;
			f->AssignPolygon( q.Corners.data(), int( q.Corners.size() ) );
			const double common = f->GetIntersectionArea( t.Ptr() );
			// Intersection over union: two areas of 100 sharing 90 give 90 / 110 = 0.82 and fail,
			// while sharing 95 gives 95 / 105 = 0.905 and passes.
			best = std::max( best, common / ( double( f->GetArea() ) + t->GetArea() - common ) );
		}
		if( best < 0.9 ) {
			return false;
		}
	}
	return true;
}

// The filled polygon's region.
Twk::CPtr<Image::IRegion> Filled( const std::vector<Twk::CPoint>& points )
{
	Twk::CPtr<Image::IRegion> region = new Image::CRegionImpl;
	// Fewer than three points enclose no area, so the region is left as created. A finder that
	// returns no polygon then pairs with nothing, and its outline counts as extra.
	if( points.size() >= 3 ) {
		region->AssignPolygon( points.data(), static_cast<int>( points.size() ) );
	}
	return region;
}

double RegionIoU( Image::IRegion* a, Image::IRegion* b )
{
	const double common = a->GetIntersectionArea( b );
	const double united = static_cast<double>( a->GetArea() ) + static_cast<double>( b->GetArea() ) - common;
	// Two empty regions have no union, and the guard returns 0 instead of dividing by zero.
	return united > 0 ? common / united : 0;
}

// The corners keep their order, which matters because they are later filled as one outline.
std::vector<Twk::CPoint> Rounded( const std::array<cv::Point2d, 4>& corners )
{
	std::vector<Twk::CPoint> points;
	for( const cv::Point2d& p : corners ) {
		points.emplace_back( static_cast<int>( std::lround( p.x ) ), static_cast<int>( std::lround( p.y ) ) );
	}
	return points;
}

// Matches of found outlines to true receipts, one to one, best pairs first.
struct CMatchScore {
	// Totals over all scenes added so far. Matched counts pairs of at least 0.9, while Extra
	// counts found outlines left without any partner.
	int Truths = 0;
	int Matched = 0;
	int Extra = 0;
	// Weak pairs below 0.9 add to this sum too, so the mean shows how close the misses were.
	double IoUSum = 0;
	void Add( const std::vector<std::vector<Twk::CPoint>>& truths, const std::vector<std::vector<Twk::CPoint>>& found )
	{
		struct CPair {
			double IoU;
			size_t Truth;
			size_t Found;
		};
		std::vector<CPair> pairs;
		for( size_t t = 0; t < truths.size(); t++ ) {
			const auto truth = Filled( truths[t] );
			for( size_t f = 0; f < found.size(); f++ ) {
				const double iou = RegionIoU( truth.Ptr(), Filled( found[f] ).Ptr() );
				// Pairs without overlap are left out, so an outline far from any receipt stays
				// unpaired and counts as extra.
				if( iou > 0 ) {
					pairs.push_back( CPair{ iou, t, f } );
				}
			}
		}
		// Best overlap first. The stable sort keeps equal pairs in truth and then found order, so
		// the result is the same in each run.
		std::stable_sort( pairs.begin(), pairs.end(), []( const CPair& a, const CPair& b ) { return a.IoU > b.IoU; } );
		std::vector<bool> truthUsed( truths.size() );
		std::vector<bool> foundUsed( found.size() );
		int paired = 0;
		for( const CPair& pair : pairs ) {
			// A pair counts only if both sides are still free. With A-1 at 0.95, B-1 at 0.6 and
			// B-2 at 0.5, A takes 1 and B is left with 2: one match, no extra, and a sum of 1.45.
			if( !truthUsed[pair.Truth] && !foundUsed[pair.Found] ) {
				truthUsed[pair.Truth] = true;
				foundUsed[pair.Found] = true;
				paired++;
				IoUSum += pair.IoU;
				Matched += pair.IoU >= 0.9 ? 1 : 0;
			}
		}
		Truths += static_cast<int>( truths.size() );
		Extra += static_cast<int>( found.size() ) - paired;
	}
	void Report( benchmark::State& state, const std::string& name ) const
	{
		state.counters[name + "_matched"] = Matched;
		// Receipts paired below 0.9 count as missed here, although their outlines aren't counted
		// as extra.
		state.counters[name + "_missed"] = Truths - Matched;
		state.counters[name + "_extra"] = Extra;
		// Divided by all true receipts, so an unpaired one pulls the mean down as 0; no receipts
		// at all gives 0.
		state.counters[name + "_mean_iou"] = Truths > 0 ? IoUSum / Truths : 0;
	}
};

constexpr int SceneCount = 24;
constexpr int SingleSceneCount = 12;

// The scene comes back by reference from the cache, so a repeated request need not render it
// again.
const PhotoScenes::CPhotoScene& ReceiptsScene( unsigned seed, int count )
{
	return PhotoScenes::CachedScene( PhotoScenes::CSceneRequest{ PhotoScenes::TDocument::Receipts, PhotoScenes::TCapture::Photo, 1600, 1200, seed, count } );
}

// Brings quadrangles into the point lists that CMatchScore takes, the same form as the single
// finder's polygon.
std::vector<std::vector<Twk::CPoint>> Outlines( const std::vector<CReceiptQuadrangle>& quadrangles )
{
	std::vector<std::vector<Twk::CPoint>> outlines;
	for( const CReceiptQuadrangle& q : quadrangles ) {
		outlines.emplace_back( q.Corners.begin(), q.Corners.end() );
	}
	return outlines;
}

void ReceiptScenesQuality( benchmark::State& state )
{
	const auto finder = Image::CreateObject<Image::IMultipleReceiptsFinder>( u"Image.MultipleReceiptsFinder" );
	const auto params = Image::CreateObject<Image::IMultipleReceiptsFinderParams>( u"Image.MultipleReceiptsFinderParams" );
	const auto single = Image::CreateObject<Image::IReceiptFinder>( u"Image.ReceiptFinder" );
	for( auto _ : state ) {
		// The scores are made inside the loop, so a second iteration would start from zero and not
		// add to the first.
		CMatchScore multiple;
		CMatchScore baseline;
		CMatchScore singleWithText;
		CMatchScore singleAlone;
		CMatchScore singleBaseline;
		for( unsigned seed = 1; seed <= SceneCount; seed++ ) {
			// The request passes a count of 0, so the number of receipts is read from the scene's
			// own list.
			const PhotoScenes::CPhotoScene& scene = ReceiptsScene( seed, 0 );
			std::vector<std::vector<Twk::CPoint>> truths;
			for( const PhotoScenes::CReceiptTruth& receipt : scene.Receipts ) {
				truths.push_back( Rounded( receipt.Corners ) );
			}
			// GrayImage inverts its input, so inverting here first puts scene.Gray's own values
			// into the library image. The baseline below gets the brightness directly.
			const auto image = GrayImage( 255 - scene.Gray );
			Twk::CArray<CReceiptQuadrangle> found;
			finder->FindReceipts( image.Ptr(), params.Ptr(), found );
			multiple.Add( truths, Outlines( std::vector<CReceiptQuadrangle>( found.begin(), found.end() ) ) );
			// The factor is about 0.361, which again gives roughly 577 x 433, the size used for
			// the large photo.
			baseline.Add( truths, Outlines( Baseline( 500.0 / std::sqrt( 1600.0 * 1200.0 ), 255 - scene.Gray ) ) );
		}
		for( unsigned seed = 1; seed <= SingleSceneCount; seed++ ) {
			// Framed as for the receipt finder, which takes the photo's halves
			// for the receipt's sides and drops sides shorter than a fifth of
			// the photo: upright, across the centre.
			PhotoScenes::CSceneSetup setup = PhotoScenes::DrawSetup(
				PhotoScenes::CSceneRequest{ PhotoScenes::TDocument::Receipts, PhotoScenes::TCapture::Photo, 1200, 1600, 100 + seed, 1 } );
			// The shifts must be cleared between drawing the setup and rendering, since the true
			// corners and text lines come from the rendered scene.
			setup.Camera.ShiftX = 0;
			setup.Camera.ShiftY = 0;
			const PhotoScenes::CPhotoScene scene = PhotoScenes::RenderScene( setup );
			const std::vector<std::vector<Twk::CPoint>> truths{ Rounded( scene.Receipts[0].Corners ) };
			const auto image = GrayImage( 255 - scene.Gray );
			Twk::CArray<Image::CReceiptTextRect> lines;
			for( const auto& line : scene.Receipts[0].Lines ) {
				// The finder takes upright rectangles, so a tilted line is passed as the box
				// around its corners, slightly larger than the line itself.
				const cv::Rect box = cv::boundingRect( std::vector<cv::Point2f>( line.begin(), line.end() ) );
				lines.push_back( Image::CReceiptTextRect{ Twk::CRect( box.x, box.y, box.x + box.width, box.y + box.height ), 0 } );
			}
			// Both runs use the same image and finder, so the difference between the two scores
			// comes from the text lines alone.
			for( const bool withText : { true, false } ) {
				single->Find( image.Ptr(), withText ? lines : Twk::CArray<Image::CReceiptTextRect>(), nullptr );
				Twk::CArray<Twk::CPoint> polygon;
				single->GetReceiptPolygon( polygon );
				( withText ? singleWithText : singleAlone ).Add( truths, { std::vector<Twk::CPoint>( polygon.begin(), polygon.end() ) } );
			}
			// Multiplying by 3464.1016 recovers 355, and dividing by this scene's own root area
			// gives a factor of about 0.256, so the image shrinks to roughly 307 x 410.
			singleBaseline.Add( truths, Outlines( Baseline( SingleWorkingFactor * 3464.1016 / std::sqrt( 1200.0 * 1600.0 ), 255 - scene.Gray ) ) );
		}
		multiple.Report( state, "multiple" );
		baseline.Report( state, "baseline" );
		singleWithText.Report( state, "single_text" );
		singleAlone.Report( state, "single" );
		singleBaseline.Report( state, "single_baseline" );
	}
}
// The scenes are seeded and the result is in the counters, so one iteration is enough; its time
// also includes rendering and is no measure of the finders.
BENCHMARK( ReceiptScenesQuality )->Unit( benchmark::kMillisecond )->Iterations( 1 )->MeasureProcessCPUTime();

// Checks each method's result before its speed is measured. It also makes the shared problem and
// both photos, which are built on first use and would otherwise fall into the first timed
// iteration.
bool Prepare()
{
	// The light evening's gray rows and the stretch run AVX2 where the
	// machine has it (no AVX-512 code), the rest is scalar; OpenCV dispatches
	// by the machine.
	benchmark::AddCustomContext( "simd", __builtin_cpu_supports( "avx2" ) ? "AVX2 evening and stretch, scalar elsewhere" : "scalar" );
	// An exact comparison of doubles, so it asks for the optimum and not merely a value near it.
	BenchSupport::Require( Selected( *Problem() ) == BruteForce( *Problem() ), "the best selection" );
	const auto found = FindReceipts();
	BenchSupport::Require( AllFound( std::vector<CReceiptQuadrangle>( found.begin(), found.end() ) ), "the finder's receipts" );
	BenchSupport::Require( AllFound( Baseline( WorkingFactor ) ), "the reduced baseline's receipts" );
	BenchSupport::Require( AllFound( Baseline( 1 ) ), "the full-size baseline's receipts" );
	// The single finder's polygon, taken by its four corners.
	const Twk::CArray<Twk::CPoint> polygon = FindSingle();
	BenchSupport::Require( polygon.size() >= 4, "the single finder's polygon" );
	// The overlap is worked out here rather than by AllFound because the polygon may have more
	// than four corners, which a quadrangle can't hold.
	Twk::CPtr<Image::IRegion> filled = new Image::CRegionImpl;
	filled->AssignPolygon( polygon.data(), int( polygon.size() ) );
	const Twk::CRect box = filled->GetBoundingRect();
	cv::Point2f truth[4];
	SinglePhoto().Receipts[0].points( truth );
	const Twk::CPtr<Image::IRegion> truthRegion = new Image::CRegionImpl;
	Twk::CArray<Twk::CPoint> truthPoints;
	for( const cv::Point2f& p : truth ) {
		// Rounded like the corners in AllFound, so both checks measure against the same kind of
		// outline.
		truthPoints.emplace_back( int( std::lround( p.x ) ), int( std::lround( p.y ) ) );
	}
	truthRegion->AssignPolygon( truthPoints.data(), 4 );
	const double common = filled->GetIntersectionArea( truthRegion.Ptr() );
	const double iou = common / ( double( filled->GetArea() ) + truthRegion->GetArea() - common );
	// The width condition rejects an outline that spans the whole 4000-pixel photo.
	BenchSupport::Require( iou >= 0.9 && box.Width() < 4000, "the single receipt" );
	BenchSupport::Require( AllFound( Baseline( SingleWorkingFactor, SinglePhoto() ), SinglePhoto() ), "the reduced baseline's single receipt" );
	BenchSupport::Require( AllFound( Baseline( 1, SinglePhoto() ), SinglePhoto() ), "the full-size baseline's single receipt" );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	// The closing callback has nothing to free, since the problem, the photos and the shared
	// finder are function statics that live until the program ends.
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {} );
}
