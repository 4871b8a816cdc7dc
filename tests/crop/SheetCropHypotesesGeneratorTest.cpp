// The side-curve generator: its pipeline against the same steps run by hand,
// the search region, the per-side selection and its bounds, its errors, and
// the sides it finds on synthetic sheet scenes beside OpenCV's line segment
// detector.
#include "image/crop/SheetCropHypotesesGeneratorNew.h"

#include "image/crop/CurvesMerger.h"
#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/lines/TextLineFinder.h"
#include "image/model/ImageInfo.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/crop/SideScenes.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <numbers>

namespace {

using namespace CropTests;
using Image::CImageCurveArray;
using Image::CSheetCropHypotesesGeneratorNew;
using Image::CSheetCropHypotesesGeneratorParamsNew;
using TransformTests::RasterImage;

// A generator with curves of the test's choosing, as if found on a page.
class CGeneratorWithCurves : public CSheetCropHypotesesGeneratorNew {
public:
	void SetFound( const Twk::CSize& size, const CImageCurveArray& vertical, const CImageCurveArray& horizontal )
	{
		imageSize = size;
		verticalCurves = vertical;
		horizontalCurves = horizontal;
		found = true;
	}
};

CImageCurveArray SideCurves( const Image::ISheetCropHypotesesGeneratorNew& generator, bool horizontal, double start, double end, double maxAngle = 45 )
{
	CImageCurveArray result;
	generator.GetSideCurves( horizontal, start, end, maxAngle, result );
	return result;
}

// A gray page of darkness 30 with a dark rectangle of 200.
cv::Mat RectanglePage( int width, int height, const cv::Rect& rect )
{
	cv::Mat page( height, width, CV_8UC1, cv::Scalar( 30 ) );
	page( rect ).setTo( 200 );
	cv::GaussianBlur( page, page, cv::Size( 0, 0 ), 1.0 );
	return page;
}

// The generator's steps by hand: the working image, its region, the line
// images, both passes and the curves scaled back.
void FindByHand( Image::IImage* image, const Image::ISheetCropHypotesesGeneratorParamsNew& params, CImageCurveArray& vertical,
	CImageCurveArray& horizontal )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const double scale = params.GetWorkingImageSize() / std::sqrt( double( info->GetWidth() ) * info->GetHeight() );
	const Twk::CPtr<Image::IImage> working = Image::StretchImageByFactor( image, scale, 0, nullptr );
	const Twk::CPtr<Image::IImageInfo> workingInfo = working->GetImageInfo();
	const auto region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 1, 1, workingInfo->GetWidth() - 1, workingInfo->GetHeight() - 1 ) );
	Twk::CPtr<Image::IImage> lineImages[2] = { working, working };
	if( params.GetMorphologySize() > 0 ) {
		for( int pass = 0; pass < 2; pass++ ) {
			const auto morphology = Image::CreateObject<Image::IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
			morphology->SetOperation( 4 );
			morphology->SetSide( params.GetMorphologySize() );
			morphology->SetShape( pass == 0 ? 2 : 1 );
			lineImages[pass] = Image::ApplyAlgorithm( working.Ptr(), Image::CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );
		}
	}
	const Twk::CPtr<Image::CLineFinderNewParams> finderParams = new Image::CLineFinderNewParams;
	Image::CTextLineFinder::ApplyTextLineSettings( *finderParams );
	for( int pass = 0; pass < 2; pass++ ) {
		Image::CLineFinderNew finder;
		finder.SetParams( finderParams.Ptr() );
		finder.Prepare( lineImages[pass].Ptr(), pass == 0 ? Image::LO_Vertical : Image::LO_Horizontal, region.Ptr() );
		Twk::CPointerArray<Image::CSegmentsLine> lines;
		finder.FindSegmentsLines( lines );
		CImageCurveArray curves;
		for( const auto& line : lines ) {
			curves.push_back( finder.CreateCurve( *line ) );
		}
		finder.FilterCurvesBySlope( curves );
		for( const auto& curve : curves ) {
			Twk::CPtr<IImageCurve> scaled;
			curve->CreateScaled( scaled, 1 / scale );
			if( scaled->IsHorizontal() == ( pass == 1 ) ) {
				( pass == 0 ? vertical : horizontal ).push_back( scaled );
			}
		}
	}
}

bool SameCurves( const CImageCurveArray& a, const CImageCurveArray& b )
{
	if( a.size() != b.size() ) {
		return false;
	}
	for( size_t i = 0; i < a.size(); i++ ) {
		if( !Twk::AreObjectsEqual( *a[i], *b[i] ) ) {
			return false;
		}
	}
	return true;
}

TEST( SheetCropHypotesesGeneratorTest, RunsTheLineFinderOnTheWorkingImage )
{
	const auto image = RasterImage( RectanglePage( 900, 700, cv::Rect( 150, 120, 560, 430 ) ) );
	for( const int morphology : { 0, 3 } ) {
		SCOPED_TRACE( morphology );
		// The generator's defaults are the text-line finder's settings.
		const Twk::CPtr<CSheetCropHypotesesGeneratorParamsNew> params = new CSheetCropHypotesesGeneratorParamsNew;
		params->SetMorphologySize( morphology );
		const auto generator = Image::CreateObject<Image::ISheetCropHypotesesGeneratorNew>( u"Image.SheetCropHypotesesGeneratorNew" );
		generator->FindSideCurves( image.Ptr(), params.Ptr() );
		CImageCurveArray vertical;
		CImageCurveArray horizontal;
		FindByHand( image.Ptr(), *params, vertical, horizontal );
		const CImageCurveArray allVertical = SideCurves( *generator, false, 0, 0, 90 );
		const CImageCurveArray allHorizontal = SideCurves( *generator, true, 0, 0, 90 );
		Image::SortCurvesByPointCount( vertical.data(), int( vertical.size() ) );
		Image::SortCurvesByPointCount( horizontal.data(), int( horizontal.size() ) );
		EXPECT_GE( vertical.size(), 2u );
		EXPECT_GE( horizontal.size(), 2u );
		EXPECT_TRUE( SameCurves( allVertical, vertical ) );
		EXPECT_TRUE( SameCurves( allHorizontal, horizontal ) );
	}
}

// The medians of the bands beside each curve, on the gray working image:
// the rectangle's darkness 200 inside, 30 around it; an RGB page as its
// darkness 255 - Y.
TEST( SheetCropHypotesesGeneratorTest, SideColors )
{
	const cv::Mat gray = RectanglePage( 900, 700, cv::Rect( 150, 120, 560, 430 ) );
	cv::Mat rgb( 700, 900, CV_8UC3, cv::Scalar( 225, 225, 225 ) );
	rgb( cv::Rect( 150, 120, 560, 430 ) ).setTo( cv::Scalar( 55, 55, 55 ) );
	cv::GaussianBlur( rgb, rgb, cv::Size( 0, 0 ), 1.0 );
	for( const cv::Mat& page : { gray, rgb } ) {
		SCOPED_TRACE( page.channels() );
		const auto image = RasterImage( page );
		const Twk::CPtr<CSheetCropHypotesesGeneratorParamsNew> params = new CSheetCropHypotesesGeneratorParamsNew;
		const Twk::CPtr<CSheetCropHypotesesGeneratorNew> generator = new CSheetCropHypotesesGeneratorNew;
		generator->FindSideCurves( image.Ptr(), params.Ptr() );
		for( const bool horizontal : { false, true } ) {
			for( const auto& curve : SideCurves( *generator, horizontal, 0, 0, 90 ) ) {
				EXPECT_EQ( curve->GetFirstSideColor(), -1 );
				EXPECT_EQ( curve->GetSecondSideColor(), -1 );
			}
		}
		params->SetComputeSideColors( true );
		generator->FindSideCurves( image.Ptr(), params.Ptr() );
		// Per side of the rectangle (left, top, right, bottom): the colour on
		// the right or below, and on the other side.
		const int inside = 200;
		const int outside = 30;
		const struct {
			bool Horizontal;
			int Position;
			int First;
			int Second;
		} sides[] = { { false, 150, inside, outside }, { true, 120, inside, outside }, { false, 710, outside, inside }, { true, 550, outside, inside } };
		for( const auto& side : sides ) {
			int found = 0;
			for( const auto& curve : SideCurves( *generator, side.Horizontal, 0, 0, 90 ) ) {
				const CPoint first = curve->GetFirstPoint().Point;
				if( std::abs( ( side.Horizontal ? first.y : first.x ) - side.Position ) <= 4 ) {
					found++;
					EXPECT_NEAR( curve->GetFirstSideColor(), side.First, 2 ) << side.Position;
					EXPECT_NEAR( curve->GetSecondSideColor(), side.Second, 2 ) << side.Position;
				}
			}
			EXPECT_GE( found, 1 ) << side.Position;
		}
	}
}

TEST( SheetCropHypotesesGeneratorTest, SearchRegions )
{
	const auto image = RasterImage( RectanglePage( 900, 700, cv::Rect( 150, 120, 560, 430 ) ) );
	const Twk::CPtr<CSheetCropHypotesesGeneratorParamsNew> params = new CSheetCropHypotesesGeneratorParamsNew;
	const Twk::CPtr<CSheetCropHypotesesGeneratorNew> generator = new CSheetCropHypotesesGeneratorNew;

	// Outside the image: nothing.
	const auto outside = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	outside->AssignRect( Twk::CRect( 1000, 800, 1400, 1000 ) );
	params->SetSearchRegion( outside.Ptr() );
	generator->FindSideCurves( image.Ptr(), params.Ptr() );
	EXPECT_TRUE( SideCurves( *generator, false, 0, 0, 90 ).empty() );
	EXPECT_TRUE( SideCurves( *generator, true, 0, 0, 90 ).empty() );

	// The left half: the left side and the left parts of the top and bottom.
	const auto left = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	left->AssignRect( Twk::CRect( 0, 0, 450, 700 ) );
	params->SetSearchRegion( left.Ptr() );
	generator->FindSideCurves( image.Ptr(), params.Ptr() );
	const CImageCurveArray vertical = SideCurves( *generator, false, 0, 0, 90 );
	ASSERT_FALSE( vertical.empty() );
	for( const auto& curve : vertical ) {
		EXPECT_LT( curve->GetFirstPoint().Point.x, 450 );
	}
	for( const auto& curve : SideCurves( *generator, true, 0, 0, 90 ) ) {
		for( const CCurvePoint& point : curve->GetPoints() ) {
			EXPECT_LT( point.Point.x, 450 );
		}
	}

	// Null searches the whole image again, and the new search replaces the
	// curves of the last one.
	params->SetSearchRegion( nullptr );
	generator->FindSideCurves( image.Ptr(), params.Ptr() );
	const CImageCurveArray whole = SideCurves( *generator, false, 0, 0, 90 );
	EXPECT_TRUE( std::any_of( whole.begin(), whole.end(), []( const auto& curve ) { return curve->GetFirstPoint().Point.x > 600; } ) );
	generator->FindSideCurves( RasterImage( cv::Mat( 700, 900, CV_8UC1, cv::Scalar( 90 ) ) ).Ptr(), params.Ptr() );
	EXPECT_TRUE( SideCurves( *generator, false, 0, 0, 90 ).empty() );
	EXPECT_TRUE( SideCurves( *generator, true, 0, 0, 90 ).empty() );
}

TEST( SheetCropHypotesesGeneratorTest, PagesWithoutStraightEdgesGiveNothing )
{
	// Plain pages and pixel noise, gray and RGB (light there: the strongest
	// channel's gradient counts).
	cv::Mat noise( 900, 1200, CV_8UC1 );
	cv::randn( noise, cv::Scalar( 120 ), cv::Scalar( 12 ) );
	cv::Mat rgbNoise( 900, 1200, CV_8UC3 );
	cv::randn( rgbNoise, cv::Scalar::all( 120 ), cv::Scalar::all( 4 ) );
	const Twk::CPtr<CSheetCropHypotesesGeneratorParamsNew> params = new CSheetCropHypotesesGeneratorParamsNew;
	for( const cv::Mat& page : { noise, rgbNoise, cv::Mat( 500, 700, CV_8UC1, cv::Scalar( 0 ) ), cv::Mat( 700, 500, CV_8UC3, cv::Scalar( 9, 80, 200 ) ) } ) {
		SCOPED_TRACE( testing::Message() << page.cols << " x " << page.rows << ", channels " << page.channels() );
		const Twk::CPtr<CSheetCropHypotesesGeneratorNew> generator = new CSheetCropHypotesesGeneratorNew;
		generator->FindSideCurves( RasterImage( page ).Ptr(), params.Ptr() );
		for( const bool horizontal : { false, true } ) {
			EXPECT_TRUE( SideCurves( *generator, horizontal, 0.0, 0.0, 90 ).empty() );
			EXPECT_TRUE( SideCurves( *generator, horizontal, 0.0, 0.4 ).empty() );
			EXPECT_TRUE( SideCurves( *generator, horizontal, 0.4, 0.0 ).empty() );
		}
	}
}

TEST( SheetCropHypotesesGeneratorTest, SelectionBounds )
{
	// A 1000 x 800 page: vertical curves with middles at x = 399 (ends 399
	// and 400 truncate to it), 400, 600 and 601, one at exactly 45 degrees
	// and one of slope 1/2; horizontal ones with middles at y = 320 and 321.
	const auto run = []( CPoint a, CPoint b ) {
		const auto curve = RunCurve( a, b );
		curve->SetEnds( a, b );
		return curve;
	};
	const auto at399 = run( CPoint( 399, 100 ), CPoint( 400, 299 ) );
	const auto at400 = run( CPoint( 400, 100 ), CPoint( 400, 249 ) );
	const auto at600 = run( CPoint( 600, 100 ), CPoint( 600, 219 ) );
	const auto at601 = run( CPoint( 601, 100 ), CPoint( 601, 349 ) );
	const auto diagonal = run( CPoint( 450, 100 ), CPoint( 650, 300 ) );
	const auto slope = run( CPoint( 500, 100 ), CPoint( 550, 200 ) );
	const auto at320 = run( CPoint( 100, 320 ), CPoint( 400, 320 ) );
	const auto at321 = run( CPoint( 100, 321 ), CPoint( 500, 321 ) );
	const Twk::CPtr<CGeneratorWithCurves> generator = new CGeneratorWithCurves;
	generator->SetFound( Twk::CSize( 1000, 800 ), { at399, at400, at600, at601, diagonal, slope }, { at320, at321 } );

	// Low bound round (1000 * 0.4) = 400; largest first.
	const CImageCurveArray right = SideCurves( *generator, false, 0.4, 0.0 );
	EXPECT_EQ( right, ( CImageCurveArray{ at601, diagonal, at400, at600, slope } ) );
	// High bound round (1000 * 0.4) = 600 too.
	const CImageCurveArray left = SideCurves( *generator, false, 0.0, 0.4 );
	EXPECT_EQ( left, ( CImageCurveArray{ diagonal, at399, at400, at600, slope } ) );
	// The angle bound holds with equality: atan (1/2) for the slope.
	const double slopeAngle = std::atan( 0.5 ) * 180 / std::numbers::pi;
	EXPECT_EQ( SideCurves( *generator, false, 0.0, 0.0, slopeAngle ), ( CImageCurveArray{ at601, at399, at400, at600, slope } ) );
	EXPECT_EQ( SideCurves( *generator, false, 0.0, 0.0, std::nextafter( slopeAngle, 0.0 ) ), ( CImageCurveArray{ at601, at399, at400, at600 } ) );
	// Horizontal: size is the height, 0.4 of 800 is 320.
	EXPECT_EQ( SideCurves( *generator, true, 0.0, 0.6 ), ( CImageCurveArray{ at320 } ) );
	EXPECT_EQ( SideCurves( *generator, true, 0.4, 0.0 ), ( CImageCurveArray{ at321, at320 } ) );
	// Asking twice gives the same.
	EXPECT_EQ( SideCurves( *generator, false, 0.4, 0.0 ), right );
}

TEST( SheetCropHypotesesGeneratorTest, BrokenPreconditionsAreInternalErrors )
{
	const auto image = RasterImage( RectanglePage( 300, 200, cv::Rect( 50, 40, 200, 120 ) ) );
	const Twk::CPtr<CSheetCropHypotesesGeneratorParamsNew> params = new CSheetCropHypotesesGeneratorParamsNew;
	const Twk::CPtr<CSheetCropHypotesesGeneratorNew> generator = new CSheetCropHypotesesGeneratorNew;
	CImageCurveArray result;
	EXPECT_INTERNAL_ERROR( generator->GetSideCurves( false, 0, 0.4, 45, result ) );
	EXPECT_INTERNAL_ERROR( generator->FindSideCurves( nullptr, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( generator->FindSideCurves( image.Ptr(), nullptr ) );
	cv::Mat mask( 200, 300, CV_8UC1, cv::Scalar( 0 ) );
	mask( cv::Rect( 50, 40, 200, 120 ) ).setTo( 255 );
	EXPECT_INTERNAL_ERROR( generator->FindSideCurves( TransformTests::BlackWhiteImage( mask ).Ptr(), params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( generator->GetSideCurves( false, 0, 0.4, 45, result ) );
	generator->FindSideCurves( image.Ptr(), params.Ptr() );
	result.push_back( RunCurve( CPoint( 0, 0 ), CPoint( 0, 50 ) ) );
	EXPECT_INTERNAL_ERROR( generator->GetSideCurves( false, 0, 0.4, 45, result ) );
	// No archive form.
	EXPECT_EQ( TestSupport::RaisedError( [&] { Twk::GetObjectRecord( *generator ); } ), "internal" );
}

// The crop engine's selection per side: orientation, start and end fraction.
struct CSideSelection {
	bool Horizontal;
	double Start;
	double End;
};
const CSideSelection CropSides[4] = { { false, 0.0, 0.4 }, { true, 0.0, 0.4 }, { false, 0.4, 0.0 }, { true, 0.4, 0.0 } };

cv::Mat ImageMat( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const bool gray = image->GetColorType() == Image::ICT_Gray;
	cv::Mat mat( info->GetHeight(), info->GetWidth(), gray ? CV_8UC1 : CV_8UC3 );
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	for( int y = 0; y < mat.rows; y++ ) {
		const void* line = gray ? static_cast<const void*>( Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y ) )
								: static_cast<const void*>( Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ) );
		std::memcpy( mat.ptr( y ), line, mat.elemSize() * size_t( mat.cols ) );
		reader->ReleaseLine( y );
	}
	return mat;
}

struct CSceneResult {
	int Sides = 0;
	// Among the first three of the lists and of the merged lists, anywhere in
	// the lists, and by LSD.
	int Found = 0;
	int FoundMerged = 0;
	int FoundAnywhere = 0;
	int FoundByLsd = 0;
	// Found sides with side colours, and those whose colours differ as the
	// crop engine expects.
	int Colored = 0;
	int ColoredAsExpected = 0;

	void Add( const CSceneResult& other )
	{
		Colored += other.Colored;
		ColoredAsExpected += other.ColoredAsExpected;
		Sides += other.Sides;
		Found += other.Found;
		FoundMerged += other.FoundMerged;
		FoundAnywhere += other.FoundAnywhere;
		FoundByLsd += other.FoundByLsd;
	}
};

// The four sides of a scene in the generator's lists and the merged lists
// (ends within 1.5 working pixels), and among LSD's segments on the same
// working image.
CSceneResult FindSides( const cv::Mat& pixels, const PhotoScenes::CPhotoScene& scene, const CSheetCropHypotesesGeneratorParamsNew& settings )
{
	const auto image = RasterImage( pixels );
	const Twk::CPtr<CSheetCropHypotesesGeneratorParamsNew> params = new CSheetCropHypotesesGeneratorParamsNew( settings );
	const Twk::CPtr<CSheetCropHypotesesGeneratorNew> generator = new CSheetCropHypotesesGeneratorNew;
	generator->FindSideCurves( image.Ptr(), params.Ptr() );
	const double scale = params->GetWorkingImageSize() / std::sqrt( double( pixels.cols ) * pixels.rows );
	const std::vector<cv::Vec4f> segments = LsdSegments( ImageMat( Image::StretchImageByFactor( image.Ptr(), scale, 0, nullptr ).Ptr() ) );
	CSceneResult result;
	for( int k = 0; k < 4; k++ ) {
		const auto side = SceneSide( scene, k );
		// The fixture keeps every side in its orientation's list.
		EXPECT_LT( SideTurn( side, k ), 42 ) << "side " << k;
		const CSideSelection& selection = CropSides[k];
		const CImageCurveArray curves = SideCurves( *generator, selection.Horizontal, selection.Start, selection.End );
		CImageCurveArray merged;
		Image::CCurvesMerger merger;
		const Twk::CPtr<Image::CCurvesMergerParams> mergerParams = new Image::CCurvesMergerParams;
		merger.Merge( curves, mergerParams.Ptr(), Twk::CSize( pixels.cols, pixels.rows ), merged );
		result.Sides++;
		result.Found += HasSideCandidate( curves, side, 1.5 / scale );
		result.FoundMerged += HasSideCandidate( merged, side, 1.5 / scale );
		result.FoundAnywhere += HasSideCandidate( curves, side, 1.5 / scale, curves.size() );
		result.FoundByLsd += HasSideSegment( segments, scale, side, 1.5 );
		if( params->GetComputeSideColors() ) {
			// The page is lighter than its table: the crop engine's directed
			// filter wants second - first above 10 on the left and top sides
			// and below -10 on the others.
			for( const auto& curve : curves ) {
				const CImageCurveArray one{ curve };
				if( HasSideCandidate( one, side, 1.5 / scale ) ) {
					result.Colored++;
					const int difference = curve->GetSecondSideColor() - curve->GetFirstSideColor();
					result.ColoredAsExpected += k < 2 ? difference > 10 : difference < -10;
					break;
				}
			}
		}
	}
	return result;
}

// Pages turned -38 to 38 degrees, some under a shadow, gray and RGB, 1000 x
// 750 and 4000 x 3000, on stone and plain tables and a dark cover: every
// side among the first three candidates. On grained tables (wood, cloth) the
// grain's long straight lines outnumber the sides' points and the line finder
// runs a side on along the grain past its corner: their shares are reported.
TEST( SheetCropHypotesesGeneratorTest, FindsTheSidesOfSheetPhotos )
{
	using PhotoScenes::TSurface;
	const double rolls[] = { -38, -27, -12, 0, 4, 18, 31, 38 };
	const auto run = [&]( const CSideSceneRequest& request, const CSheetCropHypotesesGeneratorParamsNew& settings ) {
		const PhotoScenes::CPhotoScene scene = MakeSideScene( request );
		CSceneResult result;
		for( const bool rgb : { false, true } ) {
			SCOPED_TRACE( testing::Message() << request.Width << " x " << request.Height << ( rgb ? " RGB " : " gray " ) << PhotoScenes::SurfaceName( request.Surface )
											 << ( request.Shadow ? ", shadow" : "" ) << ", " << request.RollDegrees << " degrees, morphology "
											 << settings.GetMorphologySize() );
			result.Add( FindSides( rgb ? scene.Rgb : scene.Gray, scene, settings ) );
		}
		return result;
	};
	CSheetCropHypotesesGeneratorParamsNew defaults;
	defaults.SetComputeSideColors( true );
	CSheetCropHypotesesGeneratorParamsNew morphology;
	morphology.SetMorphologySize( 3 );
	CSceneResult plain;
	const TSurface plainSurfaces[] = { TSurface::Stone, TSurface::DarkCover, TSurface::Plain, TSurface::Stone };
	for( int i = 0; i < 8; i++ ) {
		CSideSceneRequest request;
		request.Seed = 300 + unsigned( i );
		request.RollDegrees = rolls[i];
		request.Surface = plainSurfaces[i % 4];
		request.Shadow = i % 3 == 1;
		plain.Add( run( request, i % 2 == 0 ? defaults : morphology ) );
	}
	for( int i = 0; i < 2; i++ ) {
		CSideSceneRequest request;
		request.Width = 4000;
		request.Height = 3000;
		request.Seed = 400 + unsigned( i );
		request.RollDegrees = rolls[3 * i + 2];
		request.Surface = plainSurfaces[i];
		request.Shadow = i == 1;
		plain.Add( run( request, defaults ) );
	}
	CSceneResult grained;
	for( int i = 0; i < 4; i++ ) {
		CSideSceneRequest request;
		request.Seed = 600 + unsigned( i );
		request.RollDegrees = rolls[2 * i + 1];
		request.Surface = i % 2 == 0 ? TSurface::Wood : TSurface::Cloth;
		request.Shadow = i == 2;
		grained.Add( run( request, defaults ) );
	}
	for( const auto& [name, result] : { std::pair{ "stone, plain, dark", plain }, std::pair{ "wood, cloth", grained } } ) {
		std::printf( "%s: of %d sides among the first three %d, merged %d, anywhere %d; LSD %d; side colours as expected on %d of %d\n", name,
			result.Sides, result.Found, result.FoundMerged, result.FoundAnywhere, result.FoundByLsd, result.ColoredAsExpected, result.Colored );
	}
	EXPECT_EQ( plain.Found, plain.Sides );
	EXPECT_GT( plain.Colored, plain.Sides / 2 );
	EXPECT_EQ( plain.ColoredAsExpected, plain.Colored );
	EXPECT_EQ( grained.ColoredAsExpected, grained.Colored );
	// A merge may take in a stretch of the table beyond a corner.
	EXPECT_GE( plain.FoundMerged, 0.95 * plain.Sides );
	// The reference finds them too: the scenes are fair.
	EXPECT_GE( plain.FoundByLsd + grained.FoundByLsd, 0.9 * ( plain.Sides + grained.Sides ) );
}

} // namespace
