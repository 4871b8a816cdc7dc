// Objects that keep a call's state in their members (the main binarizer, the
// text-size finder, the text-line and straight-line finders, the patch
// features extractor, the line-marking processor, the sheet-crop side-curve
// generator, the curves merger, the crop-enough criterion, the polygon
// decomposer, the multiple and single receipt finders), each one object
// called from eight threads at once:
// every call answers as a call alone does, and memory stays sound.
#include "image/binarization/BinarizationParams.h"
#include "image/crop/CropEnoughCriteria.h"
#include "image/crop/CurvesMerger.h"
#include "image/crop/SheetCropHypotesesGeneratorNew.h"
#include "image/crop/SheetFinder.h"
#include "image/filters/BinarizationFeaturesExtractor.h"
#include "image/forms/BlackSquaresFinder.h"
#include "image/forms/CheckmarkClassifier.h"
#include "image/forms/LineMarkingProcessor.h"
#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"
#include "image/lines/TextLineFinder.h"
#include "image/models/CnnStorage.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/quality/TranslucentTextPageClassifier.h"
#include "image/quality/TypographicRasterClassifier.h"
#include "image/receipts/MultipleReceiptsFinder.h"
#include "image/receipts/PolygonDecomposer.h"
#include "image/receipts/ReceiptFinder.h"
#include "image/regions/RegionImpl.h"
#include "image/text/TextSizeFinder.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"

#include "tests/crop-engine/CropEngineFixtures.h"
#include "tests/crop/CurveFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/ModelInstall.h"
#include "tests/support/RenderedPages.h"
#include "tests/text-merger/MergerFixtures.h"
#include "tests/transform/TransformFixtures.h"

#include "pages/CheckBoxes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace {

constexpr int ThreadCount = 8;

// Every answer of call made from ThreadCount threads released at once, each
// calling it the given number of times.
template<class T>
std::vector<T> FromThreads( const std::function<T()>& call, int calls = 2 )
{
	std::vector<T> answers( static_cast<size_t>( ThreadCount * calls ) );
	std::latch start( ThreadCount );
	std::vector<std::thread> threads;
	for( int t = 0; t < ThreadCount; t++ ) {
		threads.emplace_back( [&, t] {
			start.arrive_and_wait();
			for( int i = 0; i < calls; i++ ) {
				answers[static_cast<size_t>( t * calls + i )] = call();
			}
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	return answers;
}

template<class T>
void ExpectAllEqual( const std::vector<T>& answers, const T& alone )
{
	for( size_t i = 0; i < answers.size(); i++ ) {
		EXPECT_TRUE( answers[i] == alone ) << "call " << i;
	}
}

// A small rendered page of two columns, turned a little: darkness (gray) or
// its black-white form, ready for reading from several threads.
const RenderedPages::CRenderedPage& Page()
{
	RenderedPages::CPageRequest request;
	request.Layout = RenderedPages::TLayout::TwoColumns;
	request.Angle = 2;
	request.PointSize = 10;
	request.Width = 900;
	request.Height = 700;
	request.Seed = 5;
	return RenderedPages::CachedPage( request );
}

Twk::CPtr<Image::IImage> GrayPage()
{
	const RenderedPages::CRenderedPage& page = Page();
	const cv::Mat mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
	const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( mat.clone() );
	image->PrepareForConcurrentReading();
	return image;
}

Twk::CPtr<Image::IImage> BlackWhitePage()
{
	const RenderedPages::CRenderedPage& page = Page();
	const cv::Mat mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) );
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( mat );
	image->PrepareForConcurrentReading();
	return image;
}

std::vector<uint8_t> Pixels( Image::IImage* image )
{
	const cv::Mat mat = TransformTests::ImageMat( image );
	return std::vector<uint8_t>( mat.datastart, mat.dataend );
}

TEST( SharedObjectsTest, OneMainBinarizer )
{
	const Twk::CPtr<Image::IImage> page = GrayPage();
	const Twk::CPtr<Image::IImageTransformer> binarizer = Image::CreateObject<Image::IImageTransformer>( u"Image.MainBinarizer" );
	const Twk::CPtr<Twk::IObject> params = Image::CreateObject<Twk::IObject>( u"Image.BinarizationParams" );
	const std::vector<uint8_t> alone = Pixels( binarizer->Transform( page.Ptr(), params.Ptr(), nullptr ).Ptr() );
	ExpectAllEqual( FromThreads<std::vector<uint8_t>>( [&] { return Pixels( binarizer->Transform( page.Ptr(), params.Ptr(), nullptr ).Ptr() ); } ), alone );
}

TEST( SharedObjectsTest, OneTextSizeFinder )
{
	MergerTests::InstallFixedAnswerModel( 0.0 );
	const Twk::CPtr<Image::IImage> page = BlackWhitePage();
	const Twk::CPtr<Image::CTextSizeFinder> finder( new Image::CTextSizeFinder( Twk::CPtr<Orlix::IModel>( new MergerTests::CFixedAnswerModel( 0.1 ) ) ) );
	const int alone = finder->FindTextSize( page.Ptr() );
	EXPECT_GT( alone, 0 );
	ExpectAllEqual( FromThreads<int>( [&] { return finder->FindTextSize( page.Ptr() ); } ), alone );
	// The details' call shares the same state.
	const std::vector<int> mixed = FromThreads<int>( [&] {
		Image::CTextSizeFinderDetails details;
		finder->FindTextSizeDetails( page.Ptr(), details );
		return static_cast<int>( details.LineCandidates.size() ) > 0 ? finder->FindTextSize( page.Ptr() ) : -2;
	} );
	ExpectAllEqual( mixed, alone );
	ModelInstall::Uninstall();
}

using CEnds = std::vector<std::pair<Twk::CPoint, Twk::CPoint>>;

TEST( SharedObjectsTest, OneTextLineFinder )
{
	const Twk::CPtr<Image::IImage> page = GrayPage();
	const Twk::CPtr<Image::ITextLineFinder> finder = Image::CreateObject<Image::ITextLineFinder>( u"Image.Private.TextLineFinder" );
	const auto find = [&] {
		Twk::CArray<Twk::CPtr<Image::ITextLine>> lines;
		finder->FindTextLines( page.Ptr(), lines );
		CEnds ends;
		for( const Twk::CPtr<Image::ITextLine>& line : lines ) {
			ends.emplace_back( line->GetStartPoint(), line->GetEndPoint() );
		}
		return ends;
	};
	const CEnds alone = find();
	EXPECT_FALSE( alone.empty() );
	ExpectAllEqual( FromThreads<CEnds>( find ), alone );
}

// The end points of each curve, in order.
CEnds EndsOf( const Twk::CArray<Twk::CPtr<Image::IImageCurve>>& curves )
{
	CEnds all;
	for( const Twk::CPtr<Image::IImageCurve>& curve : curves ) {
		Twk::CPoint first;
		Twk::CPoint second;
		curve->GetEnds( first, second );
		all.emplace_back( first, second );
	}
	return all;
}

TEST( SharedObjectsTest, OneStraightLineFinder )
{
	// A dark block: four straight edges.
	cv::Mat block( 160, 200, CV_8UC1, cv::Scalar( 0 ) );
	block( cv::Rect( 40, 30, 120, 100 ) ).setTo( 200 );
	const Twk::CPtr<Image::IImage> page = TransformTests::RasterImage( block );
	page->PrepareForConcurrentReading();
	const Twk::CPtr<Image::ILineFinderNew> finder = Image::CreateObject<Image::ILineFinderNew>( u"Image.LineFinderNew" );
	const auto search = [&] {
		finder->Prepare( page.Ptr(), Image::LO_Any, nullptr );
		Twk::CArray<Twk::CPtr<Image::IImageCurve>> curves;
		finder->FindLines( curves );
		return EndsOf( curves );
	};
	const CEnds alone = search();
	EXPECT_EQ( alone.size(), 4u );
	// Lines grown from a point leave the prepared search alone.
	const auto grow = [&] {
		return EndsOf( { finder->FindLineFrom( Twk::CPoint( 100, 30 ) ), finder->FindLineFrom( Twk::CPoint( 40, 80 ) ) } );
	};
	const CEnds grown = grow();
	ExpectAllEqual( FromThreads<CEnds>( grow, 4 ), grown );
	// Whole searches of several callers interleave their steps: whatever each
	// finds, every line is one of the page's.
	for( const CEnds& found : FromThreads<CEnds>( search ) ) {
		for( const auto& line : found ) {
			EXPECT_NE( std::find( alone.begin(), alone.end(), line ), alone.end() );
		}
	}
	EXPECT_EQ( search(), alone );
}

TEST( SharedObjectsTest, OnePatchFeaturesExtractor )
{
	const Twk::CPtr<Image::IImage> page = GrayPage();
	const Twk::CPtr<Image::IPatchFeaturesExtractor> extractor = Image::CreateObject<Image::IPatchFeaturesExtractor>( u"Image.CPatchFeaturesExtractor" );
	const auto extract = [&] {
		Twk::CPtr<Image::IBinarizationPatchesFeatures> features;
		extractor->Extract( features, page.Ptr(), 1 );
		return TestSupport::StoreRecord( *features );
	};
	const TestSupport::CBytes alone = extract();
	ExpectAllEqual( FromThreads<TestSupport::CBytes>( extract ), alone );
}

// The page classifiers with the fitted models of the shared package and the
// black squares finder, all at once from every thread, right after the
// model cache was dropped: one thread's answers, and each thread loads each
// model once (the cache keeps a thread's own copies).
struct CPageAnswers {
	bool Translucent = false;
	Twk::CArray<int32_t> Flags;
	std::vector<bool> Marks;
	Twk::CArray<Twk::CRect> Squares;
	// The models the thread's cache holds after the calls.
	std::vector<const void*> Models;

	bool operator==( const CPageAnswers& other ) const
	{
		return Translucent == other.Translucent && Flags == other.Flags && Marks == other.Marks && Squares == other.Squares;
	}
};

TEST( SharedObjectsTest, OnePageClassifierEachAndOneBlackSquaresFinder )
{
	ModelInstall::Uninstall();
	const Twk::CPtr<Image::IImage> page = GrayPage();
	const Twk::CArray<Twk::CRect> blocks = { Twk::CRect( 0, 0, 300, 200 ), Twk::CRect( 200, 100, 700, 600 ), Twk::CRect( 850, 650, 900, 700 ) };
	std::vector<Twk::CPtr<Image::IImage>> boxPages;
	std::vector<Twk::CRect> boxes;
	for( int mark = 0; mark < 4; mark++ ) {
		RenderedPages::CCheckBoxRequest request;
		request.Mark = static_cast<RenderedPages::TCheckMark>( mark );
		request.Seed = static_cast<unsigned>( 70 + mark );
		const RenderedPages::CCheckBox box = RenderedPages::RenderCheckBox( request );
		boxPages.push_back( TransformTests::RasterImage( box.Gray ) );
		boxPages.back()->PrepareForConcurrentReading();
		boxes.emplace_back( box.Given.x, box.Given.y, box.Given.x + box.Given.width, box.Given.y + box.Given.height );
	}
	cv::Mat squaresMat = cv::Mat::zeros( 1200, 1000, CV_8UC1 );
	for( const cv::Point c : { cv::Point( 150, 900 ), cv::Point( 850, 900 ), cv::Point( 150, 200 ), cv::Point( 850, 200 ) } ) {
		squaresMat( cv::Rect( c.x - 20, c.y - 20, 40, 40 ) ).setTo( 255 );
	}
	const Twk::CPtr<Image::IImage> squaresPage = TransformTests::BlackWhiteImage( squaresMat );
	squaresPage->PrepareForConcurrentReading();

	const Twk::CPtr<Image::ITranslucentTextPageClassifier> translucent = Image::CreateObject<Image::ITranslucentTextPageClassifier>( u"Image.TranslucentTextPageClassifier" );
	const Twk::CPtr<Image::ICheckmarkClassifier> checkmarks = Image::CreateObject<Image::ICheckmarkClassifier>( u"Image.CheckmarkClassifier" );
	const Twk::CPtr<Image::IBlackSquaresFinder> squares = Image::CreateObject<Image::IBlackSquaresFinder>( u"Image.BlackSquaresFinder" );
	const auto answer = [&] {
		CPageAnswers answers;
		answers.Translucent = translucent->IsTranslucentTextPage( page.Ptr() );
		// Each call its own raster classifier, its model from the cache.
		Image::CreateObject<Image::ITypographicRasterClassifier>( u"Image.TypographicRasterClassifier" )->Classify( page.Ptr(), blocks, answers.Flags );
		for( size_t b = 0; b < boxes.size(); b++ ) {
			answers.Marks.push_back( checkmarks->IsMarked( boxPages[b].Ptr(), boxes[b] ) );
		}
		squares->FindBlackSquares( squaresPage.Ptr(), answers.Squares );
		const Twk::CPtr<Image::CTolvarenCorePatternsManager> patterns = Image::CTolvarenCorePatternsManager::Get();
		answers.Models = { patterns->GetCnnStorage( Image::CTranslucentTextPageClassifier::ModelName ).Ptr(),
			patterns->GetCnnStorage( Image::CCheckmarkClassifier::ModelName ).Ptr(), patterns->GetTypographicRasterClassifier().Ptr() };
		return answers;
	};
	const std::vector<CPageAnswers> together = FromThreads<CPageAnswers>( answer );
	const CPageAnswers alone = answer();
	EXPECT_EQ( alone.Flags.size(), blocks.size() );
	EXPECT_EQ( alone.Marks, ( std::vector<bool>{ true, true, true, false } ) );
	EXPECT_EQ( alone.Squares.size(), 4u );
	ExpectAllEqual( together, alone );
	// Each thread's two calls: the same copies, loaded by its first.
	for( size_t t = 0; t < static_cast<size_t>( ThreadCount ); t++ ) {
		EXPECT_EQ( together[2 * t].Models, together[2 * t + 1].Models ) << "thread " << t;
	}
}

// A comb of eight cells and a frame, 3-pixel lines at 300 dpi.
Twk::CPtr<Image::IImage> FormField( bool comb )
{
	cv::Mat field( 90, 330, CV_8UC1, cv::Scalar( 0 ) );
	field( cv::Rect( 10, 70, 310, 3 ) ).setTo( 255 );
	if( comb ) {
		for( int x = 10; x <= 317; x += 38 ) {
			field( cv::Rect( x, 55, 3, 15 ) ).setTo( 255 );
		}
	} else {
		field( cv::Rect( 10, 15, 310, 3 ) ).setTo( 255 );
		field( cv::Rect( 10, 15, 3, 58 ) ).setTo( 255 );
		field( cv::Rect( 317, 15, 3, 58 ) ).setTo( 255 );
	}
	// A handwritten-like stroke crossing the bottom line.
	cv::line( field, cv::Point( 100, 40 ), cv::Point( 110, 80 ), cv::Scalar( 255 ), 2 );
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( field );
	image->PrepareForConcurrentReading();
	return image;
}

struct CMarking {
	int Type = -1;
	std::vector<Twk::CRect> Lines;
	std::vector<uint8_t> Erased;
	int Confidence = 0;
	int RemainingBlackPercent = 0;

	bool operator==( const CMarking& ) const = default;
};

CMarking MarkingOf( Image::ILineMarkingProcessor& processor )
{
	CMarking marking;
	const Twk::CPtr<Image::ILineMarkingInfo> info = processor.FindMarking();
	if( info == nullptr ) {
		return marking;
	}
	marking.Type = info->GetMarkingType();
	Twk::CArray<Twk::CRect> rects;
	info->GetLineRects( rects );
	marking.Lines.assign( rects.begin(), rects.end() );
	marking.Erased = Pixels( processor.EraseSeparators( info.Ptr() ).Ptr() );
	Image::CLineMarkingStatistics statistics;
	processor.EvaluateMarking( info.Ptr(), statistics );
	marking.Confidence = statistics.Confidence;
	marking.RemainingBlackPercent = statistics.RemainingBlackPercent;
	return marking;
}

TEST( SharedObjectsTest, OneLineMarkingProcessor )
{
	const Twk::CPtr<Image::IImage> fields[] = { FormField( true ), FormField( false ) };
	const Twk::CPtr<Image::ILineMarkingProcessor> processor = Image::CreateObject<Image::ILineMarkingProcessor>( u"Image.LineMarkingProcessor" );
	for( const int type : { 1, 2, 11, 12, 13, 14 } ) {
		processor->AddMarkingType( type );
	}
	CMarking alone[2];
	for( int i = 0; i < 2; i++ ) {
		processor->SetImage( fields[i].Ptr() );
		alone[i] = MarkingOf( *processor );
	}
	EXPECT_EQ( alone[0].Type, 12 );
	EXPECT_EQ( alone[1].Type, 2 );
	// Searches of the field set last.
	ExpectAllEqual( FromThreads<CMarking>( [&] { return MarkingOf( *processor ); } ), alone[1] );
	// Callers setting their own fields interleave: each search finds one
	// field's marking, whole (what follows it may see another caller's field).
	using CFound = std::pair<int, std::vector<Twk::CRect>>;
	std::atomic<int> next = 0;
	const std::vector<CFound> mixed = FromThreads<CFound>( [&] {
		processor->SetImage( fields[next++ % 2].Ptr() );
		Twk::CArray<int> shifts;
		processor->GetColumnShifts( shifts );
		EXPECT_EQ( shifts.size(), 330u );
		const CMarking marking = MarkingOf( *processor );
		return CFound( marking.Type, marking.Lines );
	} );
	for( const CFound& found : mixed ) {
		EXPECT_TRUE( found == CFound( alone[0].Type, alone[0].Lines ) || found == CFound( alone[1].Type, alone[1].Lines ) );
	}
}

TEST( SharedObjectsTest, OneSheetCropSideCurveGenerator )
{
	// A light page turned a little on a dark table.
	cv::Mat scene( 300, 400, CV_8UC1, cv::Scalar( 40 ) );
	const std::vector<cv::Point> page{ { 80, 50 }, { 330, 62 }, { 320, 250 }, { 70, 240 } };
	cv::fillConvexPoly( scene, page, cv::Scalar( 220 ), cv::LINE_AA );
	const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( scene );
	image->PrepareForConcurrentReading();
	const Twk::CPtr<Image::ISheetCropHypotesesGeneratorParamsNew> params =
		Image::CreateObject<Image::ISheetCropHypotesesGeneratorParamsNew>( u"Image.SheetCropHypotesesGeneratorParamsNew" );
	params->SetComputeSideColors( true );
	const auto generator = Image::CreateObject<Image::ISheetCropHypotesesGeneratorNew>( u"Image.SheetCropHypotesesGeneratorNew" );
	// Every caller searches the same page, so whatever search ran last, each
	// selection is the page's own.
	const auto search = [&] {
		generator->FindSideCurves( image.Ptr(), params.Ptr() );
		CEnds sides;
		for( const bool horizontal : { false, true } ) {
			Twk::CArray<Twk::CPtr<Image::IImageCurve>> curves;
			generator->GetSideCurves( horizontal, 0.0, 0.0, 45, curves );
			const CEnds ends = EndsOf( curves );
			sides.insert( sides.end(), ends.begin(), ends.end() );
		}
		return sides;
	};
	const CEnds alone = search();
	EXPECT_GE( alone.size(), 4u );
	ExpectAllEqual( FromThreads<CEnds>( search ), alone );
}

TEST( SharedObjectsTest, OneCurvesMerger )
{
	using CropTests::RunCurve;
	// Two pieces of one line and a line apart.
	const Twk::CArray<Twk::CPtr<Image::IImageCurve>> curves{ RunCurve( Twk::CPoint( 0, 100 ), Twk::CPoint( 200, 100 ) ),
		RunCurve( Twk::CPoint( 205, 101 ), Twk::CPoint( 420, 102 ) ), RunCurve( Twk::CPoint( 0, 300 ), Twk::CPoint( 300, 305 ) ) };
	const auto params = Image::CreateObject<Image::ICurvesMergerParams>( u"Image.CurvesMergerParams" );
	const auto merger = Image::CreateObject<Image::ICurvesMerger>( u"Image.CurvesMerger" );
	const auto merge = [&] {
		Twk::CArray<Twk::CPtr<Image::IImageCurve>> merged;
		merger->Merge( curves, params.Ptr(), Twk::CSize( 500, 400 ), merged );
		return EndsOf( merged );
	};
	const CEnds alone = merge();
	EXPECT_EQ( alone.size(), 2u );
	ExpectAllEqual( FromThreads<CEnds>( merge, 4 ), alone );
}

TEST( SharedObjectsTest, OneCropEnoughCriterion )
{
	// Threads other than the creator's run their own network.
	const CropEngineTests::CInstalledCriterion installed( { 0.f, 1.f } );
	const auto criterion = Image::CreateObject<Image::ICropEnoughCriteria>( u"Image.CropEnoughCriteria" );
	const Twk::CPtr<Image::IImage> page = GrayPage();
	// Answers as int: a vector of bool shares bytes between threads.
	const auto judge = [&] { return criterion->IsCropEnough( page.Ptr() ) ? 1 : 0; };
	EXPECT_EQ( judge(), 1 );
	ExpectAllEqual( FromThreads<int>( judge ), 1 );
}

TEST( SharedObjectsTest, OneSheetFinder )
{
	// Each Find replaces the finder's crop parameters; images below the
	// launch size give the whole-image sheet without any model.
	const auto finder = Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" );
	const Twk::CPtr<Image::IImage> image = CropEngineTests::ImageOf( cv::Mat( 40, 63, CV_8UC1, cv::Scalar( 0 ) ) );
	const auto find = [&] {
		const auto params = Twk::CreateObject<Image::ISheetFinderParams>( u"Image.SheetFinderParams" );
		params->SetMaxHypothesesCount( 2 );
		const auto result = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
		finder->Find( image.Ptr(), params.Ptr(), result.Ptr() );
		return result->GetCount() * 10 + result->Get( 0 )->GetBorderSideCount();
	};
	EXPECT_EQ( find(), 14 );
	ExpectAllEqual( FromThreads<int>( find ), 14 );
}

TEST( SharedObjectsTest, OnePolygonDecomposer )
{
	// Two receipts side by side, the second lower.
	const Twk::CArray<Twk::CPoint> outline{ Twk::CPoint( 100, 100 ), Twk::CPoint( 300, 100 ), Twk::CPoint( 300, 200 ), Twk::CPoint( 500, 200 ),
		Twk::CPoint( 500, 700 ), Twk::CPoint( 300, 700 ), Twk::CPoint( 300, 600 ), Twk::CPoint( 100, 600 ) };
	const Twk::CPtr<Image::IRegion> mask = new Image::CRegionImpl;
	mask->AssignPolygon( outline.data(), int( outline.size() ) );
	const auto decomposer = Image::CreateObject<Image::IPolygonDecomposer>( u"Image.PolygonDecomposerClass" );
	const auto decompose = [&] {
		Twk::CArray<Image::CReceiptQuadrangle> result;
		const bool accepted = decomposer->Decompose( outline, mask.Ptr(), Twk::CRect( 0, 0, 1000, 1000 ), result );
		return std::pair{ accepted, std::vector<Image::CReceiptQuadrangle>( result.begin(), result.end() ) };
	};
	const auto alone = decompose();
	EXPECT_TRUE( alone.first );
	ExpectAllEqual( FromThreads<std::pair<bool, std::vector<Image::CReceiptQuadrangle>>>( decompose ), alone );
}

TEST( SharedObjectsTest, OneMultipleReceiptsFinder )
{
	// Two light receipts on a darker table (ink densities).
	cv::Mat density( 600, 800, CV_8UC1, cv::Scalar( 190 ) );
	cv::rectangle( density, cv::Rect( 100, 80, 200, 440 ), cv::Scalar( 20 ), cv::FILLED );
	cv::rectangle( density, cv::Rect( 450, 120, 220, 400 ), cv::Scalar( 20 ), cv::FILLED );
	const Twk::CPtr<Image::IImage> photo = TransformTests::RasterImage( density );
	const auto finder = Image::CreateObject<Image::IMultipleReceiptsFinder>( u"Image.MultipleReceiptsFinder" );
	const auto params = Image::CreateObject<Image::IMultipleReceiptsFinderParams>( u"Image.MultipleReceiptsFinderParams" );
	const auto find = [&] {
		Twk::CArray<Image::CReceiptQuadrangle> found;
		const bool all = finder->FindReceipts( photo.Ptr(), params.Ptr(), found );
		return std::pair{ all, std::vector<Image::CReceiptQuadrangle>( found.begin(), found.end() ) };
	};
	const auto alone = find();
	EXPECT_EQ( alone.second.size(), 2u );
	ExpectAllEqual( FromThreads<std::pair<bool, std::vector<Image::CReceiptQuadrangle>>>( find ), alone );
}

TEST( SharedObjectsTest, OneReceiptFinder )
{
	// One light receipt on a darker table; the polygon asked from eight
	// threads after one search.
	cv::Mat density( 500, 400, CV_8UC1, cv::Scalar( 195 ) );
	cv::rectangle( density, cv::Rect( 140, 60, 130, 390 ), cv::Scalar( 20 ), cv::FILLED );
	const auto finder = Image::CreateObject<Image::IReceiptFinder>( u"Image.ReceiptFinder" );
	finder->Find( TransformTests::RasterImage( density ).Ptr(), {}, nullptr );
	const auto polygon = [&] {
		Twk::CArray<Twk::CPoint> points;
		finder->GetReceiptPolygon( points );
		return std::vector<Twk::CPoint>( points.begin(), points.end() );
	};
	ExpectAllEqual( FromThreads<std::vector<Twk::CPoint>>( polygon ), polygon() );
}

} // namespace
