// The crop checks' networks: "CropEnoughCriteria.cnnmodel", which tells an
// image that is a document cut out already (true crops) from photos with
// their background and loose crops, and "Image.PageCrop.PostClassifier.cnnmodel",
// which tells the page cut out along a true quadrangle (with the margin of
// its "Offset") from pages cut along shifted, turned, shrunk or enlarged
// ones. Both are fixed fronts with a head fitted by logistic regression on
// photo scenes and scans, half gray and half RGB, and are judged through the
// crop-enough criterion and the cropped-page check on scenes held apart.
#include "tools/crop-models/CropCheckNetworks.h"
#include "tools/crop-models/CropModelFamilies.h"
#include "tools/crop-models/CropScenes.h"

#include "tools/fit/LinearFits.h"
#include "tools/fit/ModelFiles.h"

#include "image/crop/CropEnoughCriteria.h"
#include "image/crop/PageHypothesis.h"
#include "image/model/ImageSize.h"
#include "image/module/Image.h"
#include "image/transform/PerspectiveRemoval.h"
#include "image/transform/StretchTransformer.h"

#include "framework/Factory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace CropModels {

namespace {

using TCorners = std::array<Twk::CPoint, 4>;

const char* const EnoughFile = "CropEnoughCriteria.cnnmodel";
const char* const PageFile = "Image.PageCrop.PostClassifier.cnnmodel";
// The page network's margin, a share of the page's width plus height over 2.
const char* const PageOffset = "0.05";
constexpr int PageSide = 128;
constexpr int PageGrid = 16;
constexpr int EnoughGrid = 8;

struct CSceneCounts {
	int Photos;
	int Scans;
};
constexpr CSceneCounts KeptFitting = { 120, 60 };
constexpr CSceneCounts KeptJudging = { 45, 21 };
constexpr CSceneCounts QuickFitting = { 24, 12 };
constexpr CSceneCounts QuickJudging = { 12, 6 };
// The share of each kind of sample a judged model must answer right.
constexpr double KeptFloor = 0.75;
constexpr double QuickFloor = 0.6;

struct CScene {
	PhotoScenes::CSceneRequest Request;
	bool Gray = false;
};

std::vector<CScene> Scenes( TSceneUse use, const CSceneCounts& counts )
{
	std::vector<CScene> scenes;
	for( const TSceneKind kind : { TSceneKind::Photo, TSceneKind::Scan } ) {
		for( const PhotoScenes::CSceneRequest& request : SceneRequests( kind, use, kind == TSceneKind::Photo ? counts.Photos : counts.Scans, 1 ) ) {
			scenes.push_back( CScene{ request, scenes.size() % 2 == 1 } );
		}
	}
	return scenes;
}

struct CPointD {
	double x = 0;
	double y = 0;
};
using TQuad = std::array<CPointD, 4>;

TQuad TrueQuad( const PhotoScenes::CPhotoScene& scene )
{
	TQuad quad;
	for( size_t i = 0; i < 4; i++ ) {
		quad[i] = CPointD{ scene.Corners[i].x, scene.Corners[i].y };
	}
	return quad;
}

TCorners Rounded( const TQuad& quad )
{
	TCorners corners;
	for( size_t i = 0; i < 4; i++ ) {
		corners[i] = Twk::CPoint( static_cast<int>( std::lround( quad[i].x ) ), static_cast<int>( std::lround( quad[i].y ) ) );
	}
	return corners;
}

CPointD Centre( const TQuad& quad )
{
	CPointD c;
	for( const CPointD& p : quad ) {
		c.x += p.x / 4;
		c.y += p.y / 4;
	}
	return c;
}

// The mean of the quadrangle's width and height.
double Size( const TQuad& q )
{
	const auto length = []( const CPointD& a, const CPointD& b ) { return std::hypot( b.x - a.x, b.y - a.y ); };
	return ( length( q[0], q[1] ) + length( q[3], q[2] ) + length( q[0], q[3] ) + length( q[1], q[2] ) ) / 4;
}

TQuad Scaled( const TQuad& quad, double factor )
{
	const CPointD c = Centre( quad );
	TQuad result;
	for( size_t i = 0; i < 4; i++ ) {
		result[i] = CPointD{ c.x + ( quad[i].x - c.x ) * factor, c.y + ( quad[i].y - c.y ) * factor };
	}
	return result;
}

TQuad Turned( const TQuad& quad, double degrees )
{
	const CPointD c = Centre( quad );
	const double a = degrees * std::numbers::pi / 180;
	TQuad result;
	for( size_t i = 0; i < 4; i++ ) {
		const double x = quad[i].x - c.x;
		const double y = quad[i].y - c.y;
		result[i] = CPointD{ c.x + x * std::cos( a ) - y * std::sin( a ), c.y + x * std::sin( a ) + y * std::cos( a ) };
	}
	return result;
}

// Every corner moved by the same vector (moved = -1) or only corner moved.
TQuad Moved( const TQuad& quad, double distance, double degrees, int moved = -1 )
{
	const double a = degrees * std::numbers::pi / 180;
	TQuad result = quad;
	for( size_t i = 0; i < 4; i++ ) {
		if( moved < 0 || static_cast<size_t>( moved ) == i ) {
			result[i].x += distance * std::cos( a );
			result[i].y += distance * std::sin( a );
		}
	}
	return result;
}

// The page cut out along the quadrangle with the margin, the outside white;
// none where the single-page crop refuses the quadrangle.
Twk::CPtr<Image::IImage> CutOut( Image::IImage* image, const TCorners& corners, double offset )
{
	const Twk::CPtr<Image::ISinglePageCropParams> params = Twk::CreateObject<Image::ISinglePageCropParams>( u"Image.SinglePageCropParams" );
	params->SetOffset( offset );
	params->SetCorners( corners );
	const Twk::CPtr<Image::ISinglePageCropTransformer> cropper =
		Twk::CreateObject<Image::ISinglePageCropTransformer>( u"Image.SinglePageCropTransform" );
	if( !cropper->CanTransform( Image::ImageSizeOf( image ), params.Ptr() ) ) {
		return nullptr;
	}
	return cropper->Transform( image, params.Ptr(), nullptr );
}

// The samples of a scene: the true quadrangle's (class 1) and the wrong
// ones (class 0), as the checks see them.
struct CSceneSamples {
	// Each check's kind of sample (0 the true ones) and its quadrangle, or
	// none for the whole image.
	std::vector<std::pair<int, std::optional<TQuad>>> Enough;
	std::vector<std::pair<int, TQuad>> Pages;
};

// The kinds of samples, as the judgement names them.
const char* const EnoughKinds[] = { "true crops", "photos", "loose crops" };
const char* const PageKinds[] = { "true quadrangles", "shifted", "turned", "a corner moved", "shrunk or enlarged" };

CSceneSamples DrawSamples( const PhotoScenes::CPhotoScene& scene, unsigned seed )
{
	std::mt19937 random( seed );
	const auto uniform = [&]( double from, double to ) { return std::uniform_real_distribution<double>( from, to )( random ); };
	const TQuad truth = TrueQuad( scene );
	const double size = Size( truth );
	CSceneSamples samples;
	samples.Enough.emplace_back( 0, truth );
	samples.Enough.emplace_back( 0, Moved( truth, uniform( 0, 0.004 ) * size, uniform( 0, 360 ) ) );
	samples.Enough.emplace_back( 1, std::nullopt );
	samples.Enough.emplace_back( 2, Scaled( truth, uniform( 1.12, 1.5 ) ) );
	samples.Pages.emplace_back( 0, truth );
	samples.Pages.emplace_back( 0, Moved( truth, uniform( 0, 0.004 ) * size, uniform( 0, 360 ) ) );
	samples.Pages.emplace_back( 1, Moved( truth, uniform( 0.04, 0.15 ) * size, uniform( 0, 360 ) ) );
	samples.Pages.emplace_back( 2, Turned( truth, ( random() % 2 == 0 ? 1 : -1 ) * uniform( 3, 12 ) ) );
	samples.Pages.emplace_back( 3, Moved( truth, uniform( 0.06, 0.2 ) * size, uniform( 0, 360 ), static_cast<int>( random() % 4 ) ) );
	samples.Pages.emplace_back( 4, Scaled( truth, random() % 2 == 0 ? uniform( 0.8, 0.93 ) : uniform( 1.07, 1.25 ) ) );
	return samples;
}

// What the crop-enough criterion sees of the image.
Twk::CPtr<Image::IImage> EnoughInput( Image::IImage* image )
{
	const int side = Image::CCropEnoughCriteria::InputSide;
	return Image::StretchImageToSize( image, Twk::CSize( side, side ), 0, 0, 0, nullptr );
}

// One front a thread: threads sharing a storage run it one at a time.
const CCheckNetwork& EnoughNetwork()
{
	thread_local const CCheckNetwork network( Image::CCropEnoughCriteria::InputSide, EnoughGrid, false );
	return network;
}

const CCheckNetwork& PageNetwork()
{
	thread_local const CCheckNetwork network( PageSide, PageGrid, true );
	return network;
}

double ParsedPageOffset()
{
	return std::stod( PageOffset );
}

struct CFitSamples {
	Fit::CDataset Enough{ EnoughNetwork().FeatureCount() };
	Fit::CDataset Pages{ PageNetwork().FeatureCount() };
};

CFitSamples CollectSamples( const CScene& scene, int group )
{
	const PhotoScenes::CPhotoScene photo = PhotoScenes::MakeScene( scene.Request );
	const Twk::CPtr<Image::IImage> image = SceneImage( photo, scene.Gray );
	const CSceneSamples drawn = DrawSamples( photo, scene.Request.Seed );
	CFitSamples samples;
	for( const auto& [kind, quad] : drawn.Enough ) {
		const Twk::CPtr<Image::IImage> cut = quad.has_value() ? CutOut( image.Ptr(), Rounded( *quad ), 0 ) : image;
		if( cut != nullptr ) {
			samples.Enough.Add( EnoughNetwork().Features( EnoughInput( cut.Ptr() ).Ptr() ), kind == 0 ? 1 : 0, group );
		}
	}
	for( const auto& [kind, quad] : drawn.Pages ) {
		const Twk::CPtr<Image::IImage> cut = CutOut( image.Ptr(), Rounded( quad ), ParsedPageOffset() );
		if( cut != nullptr ) {
			samples.Pages.Add( PageNetwork().Features( cut.Ptr() ), kind == 0 ? 1 : 0, group );
		}
	}
	return samples;
}

double TrainingAccuracy( const Fit::CLinearFit& fit, const Fit::CDataset& data )
{
	size_t right = 0;
	for( size_t i = 0; i < data.Size(); i++ ) {
		right += ( fit.Score( data.Features( i ) ) > 0 ) == ( data.Label( i ) == 1 ) ? 1 : 0;
	}
	return data.IsEmpty() ? 0 : static_cast<double>( right ) / static_cast<double>( data.Size() );
}

void FitChecks( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const std::vector<CScene> scenes = Scenes( TSceneUse::Fitting, options.Quick ? QuickFitting : KeptFitting );
	std::vector<CFitSamples> perScene( scenes.size() );
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads,
		[&]( int i ) { perScene[static_cast<size_t>( i )] = CollectSamples( scenes[static_cast<size_t>( i )], i ); } );
	CFitSamples all;
	for( const CFitSamples& samples : perScene ) {
		all.Enough.Append( samples.Enough );
		all.Pages.Append( samples.Pages );
	}
	Fit::CFitOptions fitOptions;
	fitOptions.Ridge = 1e-2;
	const Fit::CLinearFit enough = Fit::FitLogistic( all.Enough, fitOptions );
	Fit::WriteFile( folder, Twk::CUnicodeString::FromUtf8( EnoughFile ),
		EnoughNetwork().ModelFile( enough, 1, Image::CCropEnoughCriteria::MinScore ) );
	std::printf( "  %s: %zu samples of %zu scenes, %zu true crops; %s of them right\n", EnoughFile, all.Enough.Size(), scenes.size(),
		all.Enough.CountLabel( 1 ), Percent( TrainingAccuracy( enough, all.Enough ) ).c_str() );
	const Fit::CLinearFit page = Fit::FitLogistic( all.Pages, fitOptions );
	Fit::WriteFile( folder, Twk::CUnicodeString::FromUtf8( PageFile ),
		PageNetwork().ModelFile( page, 0, Image::MinAcceptedPageScore, { { "Offset", PageOffset } } ) );
	std::printf( "  %s: %zu samples, %zu true quadrangles; %s of them right\n", PageFile, all.Pages.Size(), all.Pages.CountLabel( 1 ),
		Percent( TrainingAccuracy( page, all.Pages ) ).c_str() );
}

// Per kind of sample: the samples and how many the check answered right.
struct CTally {
	std::vector<size_t> Right;
	std::vector<size_t> Count;

	explicit CTally( size_t kinds ) : Right( kinds ), Count( kinds ) {}
	void Add( int kind, bool right )
	{
		Count[static_cast<size_t>( kind )]++;
		Right[static_cast<size_t>( kind )] += right ? 1 : 0;
	}
	void Append( const CTally& other )
	{
		for( size_t k = 0; k < Count.size(); k++ ) {
			Count[k] += other.Count[k];
			Right[k] += other.Right[k];
		}
	}
	// Prints "accepts/rejects N of M kind" per kind; false when a share
	// falls below the floor.
	bool Print( const char* file, const char* const* kinds, double floor ) const
	{
		bool good = true;
		std::printf( "  %s:", file );
		for( size_t k = 0; k < Count.size(); k++ ) {
			std::printf( "%s %s %zu of %zu %s", k == 0 ? "" : ",", k == 0 ? "accepts" : "rejects", Right[k], Count[k], kinds[k] );
			good = good && Right[k] >= floor * static_cast<double>( Count[k] );
		}
		std::printf( "\n" );
		if( !good ) {
			std::printf( "  BELOW THE FLOORS: %s of each kind\n", Percent( floor ).c_str() );
		}
		return good;
	}
};

bool JudgeChecks( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const std::vector<CScene> scenes = Scenes( TSceneUse::Judging, options.Quick ? QuickJudging : KeptJudging );
	Fit::SearchPatternsFirst( folder );
	std::vector<CTally> enough( scenes.size(), CTally( std::size( EnoughKinds ) ) );
	std::vector<CTally> pages( scenes.size(), CTally( std::size( PageKinds ) ) );
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
		const CScene& scene = scenes[static_cast<size_t>( i )];
		const PhotoScenes::CPhotoScene photo = PhotoScenes::MakeScene( scene.Request );
		const Twk::CPtr<Image::IImage> image = SceneImage( photo, scene.Gray );
		const CSceneSamples drawn = DrawSamples( photo, scene.Request.Seed );
		const Twk::CPtr<Image::ICropEnoughCriteria> criterion = Twk::CreateObject<Image::ICropEnoughCriteria>( u"Image.CropEnoughCriteria" );
		for( const auto& [kind, quad] : drawn.Enough ) {
			const Twk::CPtr<Image::IImage> cut = quad.has_value() ? CutOut( image.Ptr(), Rounded( *quad ), 0 ) : image;
			if( cut != nullptr ) {
				enough[static_cast<size_t>( i )].Add( kind, criterion->IsCropEnough( cut.Ptr() ) == ( kind == 0 ) );
			}
		}
		for( const auto& [kind, quad] : drawn.Pages ) {
			const bool accepted = Image::CroppedPageCheck( image.Ptr(), Rounded( quad ) )->GetClass() == Image::CPageHypothesisClassifier::Accepted;
			pages[static_cast<size_t>( i )].Add( kind, accepted == ( kind == 0 ) );
		}
	} );
	Fit::SearchSharedPatternsOnly();
	CTally enoughTotal( std::size( EnoughKinds ) );
	CTally pagesTotal( std::size( PageKinds ) );
	for( size_t i = 0; i < scenes.size(); i++ ) {
		enoughTotal.Append( enough[i] );
		pagesTotal.Append( pages[i] );
	}
	const double floor = options.Quick ? QuickFloor : KeptFloor;
	std::printf( "  on %zu held-apart scenes:\n", scenes.size() );
	const bool enoughGood = enoughTotal.Print( EnoughFile, EnoughKinds, floor );
	const bool pagesGood = pagesTotal.Print( PageFile, PageKinds, floor );
	return enoughGood && pagesGood;
}

} // namespace

CModelFamily CropCheckFamily()
{
	return CModelFamily{ "crop-checks", { EnoughFile, PageFile }, FitChecks, JudgeChecks };
}

} // namespace CropModels
