/*
 * Fits three models on rendered samples, writes them into a folder and measures them again on
 * other samples. FitPageModels turns tiles, check boxes and blocks into three datasets and fits a
 * head on each; the two softmax heads are packed behind the same front that made their features.
 * JudgePageModels receives only a folder, so WritePageModels must have run on it before. Fitting
 * and judging draw their requests from the same functions and differ in first seed and count.
 */
#include "tools/page-models/PageModelFitting.h"
#include "tools/page-models/PageNetworks.h"
#include "tools/page-models/PageSamples.h"

#include "tools/fit/LinearFits.h"
#include "tools/fit/ModelFiles.h"
#include "tools/fit/SoftmaxFit.h"

#include "image/forms/CheckmarkClassifier.h"
#include "image/quality/TranslucentTextPageClassifier.h"
#include "image/quality/TypographicRasterClassifier.h"

#include "platform/ml/Model.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace PageModels {

const char16_t* const TranslucentModelName = u"TranslucentTextPageClassifier.cnnmodel";
const char16_t* const CheckmarkModelName = u"CheckmarkClassifier.cnnmodel";
const char16_t* const RasterModelName = u"TypographicRasterClassifier.imodel";

namespace {

// The sets: fitting and held-apart seeds never meet.
constexpr unsigned FittingSheets = 300;
// Seeds count up from the first one: fitting takes 300 to 323, judging 400 to 415. More than 100
// fitting sheets would run into the judged ones.
constexpr int FittingSheetCount = 24;
constexpr unsigned HeldApartSheets = 400;
constexpr int HeldApartSheetCount = 16;
constexpr int ExtraTiles = 30;
constexpr unsigned FittingBoxes = 1000;
// The marks go round in fours, so 2400 boxes hold 600 of each; their seeds end at 3399, below the
// judged 9000.
constexpr int FittingBoxCount = 2400;
constexpr unsigned HeldApartBoxes = 9000;
constexpr int HeldApartBoxCount = 800;
constexpr unsigned FittingBlocks = 20000;
constexpr int FittingBlockCount = 1600;
constexpr unsigned HeldApartBlocks = 30000;
constexpr int HeldApartBlockCount = 800;
// The grids of the two networks' pooling.
constexpr int TileGrid = 4;
// Cells of 64 / 4 = 16 pixels a side, so 4 x 4 x 40 = 640 features for a box. The grid has to
// divide 64, which the front asserts.
constexpr int BoxGrid = 4;

using CClock = std::chrono::steady_clock;

double SecondsSince( CClock::time_point start )
{
	return std::chrono::duration<double>( CClock::now() - start ).count();
}

// The share of samples whose class from the fit equals their label. The fit's class numbers must
// be those of the labels; an empty set gives 0 instead of a division by zero.
double SoftmaxAccuracy( const Fit::CSoftmaxFit& fit, const Fit::CDataset& data )
{
	size_t right = 0;
	for( size_t s = 0; s < data.Size(); s++ ) {
		right += fit.Class( data.Features( s ) ) == static_cast<int>( data.Label( s ) ) ? 1 : 0;
	}
	return data.IsEmpty() ? 0 : static_cast<double>( right ) / static_cast<double>( data.Size() );
}

// Raises exactly one of the four counters, so a sample must be passed once only for the rates to
// hold.
void Count( Fit::CClassQuality& quality, bool truth, bool answer )
{
	if( truth ) {
		( answer ? quality.TruePositives : quality.FalseNegatives )++;
	} else {
		( answer ? quality.FalsePositives : quality.TrueNegatives )++;
	}
}

} // namespace

// Summed from the matrix at each call, so it cannot drift from the counts that BoxAccuracy
// divides.
size_t CJudgement::Boxes() const
{
	size_t n = 0;
	for( const auto& row : Confusion ) {
		for( const size_t c : row ) {
			n += c;
		}
	}
	return n;
}

// The diagonal holds the boxes answered with their true class: 760 there of 800 give 0.95. No
// boxes give 0.
double CJudgement::BoxAccuracy() const
{
	size_t right = 0;
	for( int k = 0; k < 4; k++ ) {
		right += Confusion[k][k];
	}
	return Boxes() == 0 ? 0 : static_cast<double>( right ) / static_cast<double>( Boxes() );
}

CPageModels FitPageModels( CFitReport& report )
{
	CPageModels models;
	const auto start = CClock::now();
	const CFrontNetwork tileFront( TileGrid );
	Fit::CDataset tiles( tileFront.FeatureCount() );
	const std::vector<CSheetRequest> sheets = SheetRequests( FittingSheets, FittingSheetCount );
	for( size_t i = 0; i < sheets.size(); i++ ) {
		// The sheet's number is the group of all its tiles, which keeps tiles of one page
		// together.
		AddTileSamples( sheets[i], tileFront, ExtraTiles, static_cast<int>( i ), tiles );
	}
	const CFrontNetwork boxFront( BoxGrid );
	Fit::CDataset boxes( boxFront.FeatureCount() );
	AddCheckBoxSamples( CheckBoxRequests( FittingBoxes, FittingBoxCount ), boxFront, 0, boxes );
	Fit::CDataset blocks( Image::CTypographicRasterClassifier::FeatureCount );
	AddRasterSamples( RasterBlocks( FittingBlocks, FittingBlockCount ), 0, blocks );
	report.SampleSeconds = SecondsSince( start );
	report.TileSamples = tiles.Size();
	report.BoxSamples = boxes.Size();
	// Counts what entered the dataset: blocks below the mid-range gate were left out by
	// AddRasterSamples, so this can be less than 1600.
	report.BlockSamples = blocks.Size();

	const auto fitting = CClock::now();
	Fit::CSoftmaxOptions tileOptions;
	tileOptions.Ridge = 1e-3;
	const Fit::CSoftmaxFit tileHead = Fit::FitSoftmax( tiles, 2, tileOptions );
	// Class 0 of the network is the translucent one: the head's rows swapped.
	Fit::CSoftmaxFit translucentFirst = tileHead;
	// A class's row is its feature weights followed by the free term: with 640 features a row is
	// 641 values, class 0 at 0 to 640 and class 1 at 641 to 1281.
	const size_t row = static_cast<size_t>( tileHead.Features ) + 1;
	std::copy( tileHead.Weights.begin() + static_cast<ptrdiff_t>( row ), tileHead.Weights.end(), translucentFirst.Weights.begin() );
	std::copy( tileHead.Weights.begin(), tileHead.Weights.begin() + static_cast<ptrdiff_t>( row ), translucentFirst.Weights.begin() + static_cast<ptrdiff_t>( row ) );
	models.Translucent = tileFront.ModelFile( translucentFirst );
	// Measured with the head before the swap, whose class 1 is the label 1 of a translucent tile.
	// The swapped copy would answer with the opposite numbers.
	report.TilesFitted = SoftmaxAccuracy( tileHead, tiles );
	Fit::CSoftmaxOptions boxOptions;
	boxOptions.Ridge = 1e-3;
	// The labels are the values of the mark, and the rows stay in that order, as the judging
	// compares the strongest output's index with the mark directly.
	const Fit::CSoftmaxFit boxHead = Fit::FitSoftmax( boxes, 4, boxOptions );
	models.Checkmark = boxFront.ModelFile( boxHead );
	report.BoxesFitted = SoftmaxAccuracy( boxHead, boxes );
	const Fit::CLinearFit raster = Fit::FitLogistic( blocks );
	models.Raster = Fit::MakeLinearModel( raster );
	// Evaluated through the model that will be written rather than through the fit, so the
	// conversion is measured too.
	report.BlocksFitted = Fit::EvaluateClassifier( *models.Raster, blocks ).Accuracy();
	report.FitSeconds = SecondsSince( fitting );
	return models;
}

// The networks are already serialized bytes, while the raster model is still an object and must
// not be null here.
void WritePageModels( const CPageModels& models, const Twk::CUnicodeString& folder )
{
	Fit::WriteFile( folder, TranslucentModelName, models.Translucent );
	Fit::WriteFile( folder, CheckmarkModelName, models.Checkmark );
	Fit::WriteModelFile( folder, RasterModelName, *models.Raster );
}

CJudgement JudgePageModels( const Twk::CUnicodeString& folder )
{
	using Image::CTranslucentTextPageClassifier;
	const auto start = CClock::now();
	CJudgement judgement;
	// Has to come before the classifiers are used, so that they find the folder's models first.
	Fit::SearchPatternsFirst( folder );
	// Sheets: every tile of the classifier's grid, and the verdict.
	for( const CSheetRequest& request : SheetRequests( HeldApartSheets, HeldApartSheetCount ) ) {
		const RenderedPages::CShowThroughPage sheet = RenderSheet( request );
		const Twk::CPtr<Image::IImage> image = MatImage( sheet.Gray );
		const Twk::CPtr<Image::IImage> page = CTranslucentTextPageClassifier::TilePage( image.Ptr() );
		for( const Twk::CRect& tile : CTranslucentTextPageClassifier::TileRects( sheet.Gray.cols, sheet.Gray.rows ) ) {
			const int label = TileLabel( sheet, cv::Rect( tile.left, tile.top, tile.Width(), tile.Height() ), request.IsTranslucent() );
			// Tiles between clean and translucent have no true answer and count for neither side.
			// The sheet's verdict below is still taken on the whole image.
			if( label >= 0 ) {
				const float p = CTranslucentTextPageClassifier::TileProbability( CTranslucentTextPageClassifier::NetworkTile( page.Ptr(), tile ).Ptr() );
				Count( judgement.Tiles, label == 1, p >= CTranslucentTextPageClassifier::TileThreshold );
			}
		}
		const bool verdict = CTranslucentTextPageClassifier().IsTranslucentTextPage( image.Ptr() );
		if( request.IsTranslucent() ) {
			judgement.TranslucentSheets++;
			judgement.TranslucentFound += verdict ? 1 : 0;
		} else {
			judgement.CleanSheets++;
			judgement.CleanKept += verdict ? 0 : 1;
		}
	}
	// Boxes: the classes and the marks.
	Image::CCheckmarkClassifier checkmarks;
	const std::vector<RenderedPages::CCheckBoxRequest> boxes = CheckBoxRequests( HeldApartBoxes, HeldApartBoxCount );
	for( size_t i = 0; i < boxes.size(); i++ ) {
		const RenderedPages::CCheckBox box = RenderedPages::RenderCheckBox( boxes[i] );
		// The box's position picks black and white, colour or gray, by the same rule as in
		// fitting.
		const Twk::CPtr<Image::IImage> image = CheckBoxImage( box, i );
		const cv::Rect& r = box.Given;
		const Twk::CRect given( r.x, r.y, r.x + r.width, r.y + r.height );
		Twk::CPtr<Image::IImage> prepared;
		checkmarks.PrepareImage( prepared, image.Ptr(), given );
		std::array<float, 4> p{};
		Image::RunCheckmarkNetwork( prepared.Ptr(), p );
		// The index of the strongest output is the class; of equal outputs the first wins.
		const auto answer = static_cast<size_t>( std::max_element( p.begin(), p.end() ) - p.begin() );
		judgement.Confusion[static_cast<size_t>( boxes[i].Mark )][answer]++;
		// The classifier's own answer on the unprepared image, judged apart from the four classes:
		// a tick taken for a cross is wrong in the matrix but can be right here.
		Count( judgement.Marks, boxes[i].Mark != RenderedPages::TCheckMark::Empty, checkmarks.IsMarked( image.Ptr(), given ) );
	}
	// Blocks through the classifier: screens flagged, others not.
	Image::CTypographicRasterClassifier raster;
	for( const CBlockSample& block : RasterBlocks( HeldApartBlocks, HeldApartBlockCount ) ) {
		Twk::CArray<int32_t> flags;
		// One rectangle over the whole block is passed, so its flag is the first and only one.
		raster.Classify( MatImage( block.Gray ).Ptr(), { Twk::CRect( 0, 0, block.Gray.cols, block.Gray.rows ) }, flags );
		Count( judgement.Blocks, block.Kind == RenderedPages::TBlockKind::Screened, flags[0] == 1 );
		Twk::CArray<Orlix::CSparseFloatVector> vectors;
		Image::CTypographicRasterClassifier::ComputeFeatures( MatImage( block.Gray ).Ptr(), { Twk::CRect( 0, 0, block.Gray.cols, block.Gray.rows ) }, vectors );
		// Computed again only to count the gate, the same test that kept blocks out of the
		// fitting. These blocks are in the quality above as well.
		judgement.GatedBlocks += vectors[0].GetDesc().GetValue( 0 ) < Image::CTypographicRasterClassifier::LeastMidShare ? 1 : 0;
	}
	// Undoes the search order set at the start, so the next folder is not judged with this one's
	// models.
	Fit::SearchSharedPatternsOnly();
	judgement.Seconds = SecondsSince( start );
	return judgement;
}

} // namespace PageModels
