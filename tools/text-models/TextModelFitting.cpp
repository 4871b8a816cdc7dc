/*
 * Fits two logistic models on samples from rendered pages, then judges a folder's pair on other
 * pages by letters, line candidates, ink coverage and text size. Fitting runs in a fixed order:
 * the mergers that yield the line candidates need the merge-direction model, so that one is fitted
 * and installed before any line sample is taken. Fitting and judging both depend on a shared
 * search order for patterns, which a scope object sets for their duration. The thresholds used for
 * scoring are those of the merger and the finder, so the reported quality reflects their real
 * decisions.
 */
#include "tools/text-models/TextModelFitting.h"

#include "tools/fit/Dataset.h"
#include "tools/fit/LinearFits.h"
#include "tools/fit/ModelFiles.h"
#include "tools/text-models/LineCoverage.h"
#include "tools/text-models/TextPageSamples.h"

#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/text/ConnectedAreaMerger.h"
#include "image/text/TextSizeFinder.h"
#include "image/transform/CoordinatesConverter.h"

#include "platform/ml/Model.h"

#include "framework/FileSystem.h"

#include <chrono>
#include <cmath>

namespace TextModels {

// FitTextModels writes this name twice into its temporary folder, so that the fitted model takes
// the place of the placeholder.
const char16_t* const MergeDirectionModelName = u"Image.TextSizeFinder.MergeDirectionClassifier.imodel";
const char16_t* const LineModelName = u"Image.ConnectedComponentsClassifier.imodel";

namespace {

using RenderedPages::CPageRequest;
using RenderedPages::TLayout;

// Every step-th letter of a page gives direction samples.
constexpr int LetterStep = 3;
// AddShapeSamples cycles through four kinds of shape, so 400 gives 100 of each.
constexpr int ShapeCount = 400;
// The finder keeps candidates from this probability on.
constexpr double LineThreshold = Image::CTextSizeFinder::LineProbability;
// The merger answers "along" below this class-0 probability, so from this
// class-1 probability on.
constexpr double AlongThreshold = 1 - Image::CConnectedAreaMerger::AcrossProbability;
// Relative to the x-height: for an x-height of 20 pixels, found sizes from 18 to 22 pass.
constexpr double SizeTolerance = 0.10;
constexpr double CoveredLineShare = 0.7;

// The page tables fill this by position, so the order of the fields must match the order of the
// columns there.
struct CPageMix {
	TLayout Layout;
	double PointSize;
	double Angle;
	bool Photo;
	bool Table;
};

// The typeface and the seed come from a row's place, not from the row: with a first seed of 100,
// the fourth row (i = 3) gets serifs and seed 103. Inserting or moving rows therefore changes the
// pages after them, while appending leaves the others as they were.
std::vector<CPageRequest> Pages( const std::vector<CPageMix>& mixes, unsigned firstSeed )
{
	std::vector<CPageRequest> pages;
	for( size_t i = 0; i < mixes.size(); i++ ) {
		CPageRequest request;
		request.Layout = mixes[i].Layout;
		request.PointSize = mixes[i].PointSize;
		request.Angle = mixes[i].Angle;
		request.Photo = mixes[i].Photo;
		request.Table = mixes[i].Table;
		request.Serif = i % 2 == 1;
		request.Seed = firstSeed + static_cast<unsigned>( i );
		pages.push_back( request );
	}
	return pages;
}

double Seconds( std::chrono::steady_clock::time_point since )
{
	return std::chrono::duration<double>( std::chrono::steady_clock::now() - since ).count();
}

// Installs the folder's models for the mergers and finders made next.
class CInstalled {
public:
	// The destructor goes back to the shared packages, not to a folder installed earlier, so two
	// of these must not overlap. It also runs when an exception leaves the scope. A copy would end
	// the search early when destroyed, hence no copying.
	explicit CInstalled( const Twk::CUnicodeString& folder ) { Fit::SearchPatternsFirst( folder ); }
	~CInstalled() { Fit::SearchSharedPatternsOnly(); }
	CInstalled( const CInstalled& ) = delete;
	CInstalled& operator=( const CInstalled& ) = delete;
};

// Sums counts instead of averaging rates, so each sample weighs the same: 90 of 100 right on one
// page and 10 of 20 on another make 100 of 120, not the mean of 90 and 50 per cent.
void Add( Fit::CClassQuality& sum, const Fit::CClassQuality& part )
{
	sum.TruePositives += part.TruePositives;
	sum.FalsePositives += part.FalsePositives;
	sum.TrueNegatives += part.TrueNegatives;
	sum.FalseNegatives += part.FalseNegatives;
	sum.Declined += part.Declined;
}

} // namespace

// Each layout comes three times. A row's place also decides how FitTextModels uses the page: rows
// at odd indexes give gray line candidates, the others black-white ones.
std::vector<CPageRequest> FittingPages()
{
	return Pages(
		{
			{ TLayout::OneColumn, 8, -10, true, true },
			{ TLayout::TwoColumns, 9, -8, true, false },
			{ TLayout::ThreeColumns, 10, -6, false, true },
			{ TLayout::Vertical, 11, -4, true, false },
			{ TLayout::OneColumn, 12, -2, true, true },
			{ TLayout::TwoColumns, 13, 0, false, false },
			{ TLayout::ThreeColumns, 14, 2, true, true },
			{ TLayout::Vertical, 15, 4, true, false },
			{ TLayout::OneColumn, 16, 6, false, true },
			{ TLayout::TwoColumns, 10, 8, true, false },
			{ TLayout::ThreeColumns, 12, 10, true, true },
			{ TLayout::Vertical, 9, -6, false, true },
		},
		100 );
}

// Seeds 200 to 207 stay clear of the fitting pages' 100 to 111, and the odd angles here never meet
// the even ones there. Keep both apart when adding rows, or the judgement would no longer be on
// unfamiliar pages.
std::vector<CPageRequest> HeldApartPages()
{
	return Pages(
		{
			{ TLayout::TwoColumns, 8, -9, true, true },
			{ TLayout::OneColumn, 16, 7, true, false },
			{ TLayout::Vertical, 10, -3, true, true },
			{ TLayout::ThreeColumns, 14, 1, false, true },
			{ TLayout::TwoColumns, 12, 9, true, false },
			{ TLayout::OneColumn, 9, -7, false, true },
			{ TLayout::ThreeColumns, 11, 3, true, false },
			{ TLayout::Vertical, 15, -1, true, true },
		},
		200 );
}

// Runs in two rounds, each gathering samples, fitting and scoring on those same samples. The page
// index is passed as the group of a page's samples.
CTextModels FitTextModels( const std::vector<CPageRequest>& pages, CFitReport& report )
{
	const auto started = std::chrono::steady_clock::now();
	double fitting = 0;
	// Any model lets the mergers be made while their letters' features are taken.
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	// One weight per feature and one more, all zero: the answer is the same for every letter,
	// which is enough because only features are read in this round.
	Fit::CLinearFit placeholder;
	placeholder.Weights.assign( 2 * Image::DirectionProfileBins + 1, 0.0 );
	Fit::WriteModelFile( folder, MergeDirectionModelName, *Fit::MakeLinearModel( placeholder ) );
	CInstalled installed( folder );
	Fit::CDataset directions( 2 * Image::DirectionProfileBins );
	for( size_t p = 0; p < pages.size(); p++ ) {
		const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( pages[p] );
		for( const TLetters letters : { TLetters::TextSizeRoad, TLetters::Plain } ) {
			AddDirectionSamples( page, letters, LetterStep, static_cast<int>( p ), directions );
		}
	}
	auto fitStarted = std::chrono::steady_clock::now();
	const Fit::CLinearFit direction = Fit::FitLogistic( directions );
	fitting += Seconds( fitStarted );
	CTextModels models;
	models.MergeDirection = Fit::MakeLinearModel( direction );
	report.DirectionSamples = directions.Size();
	report.DirectionSteps = direction.Iterations;
	// With an across probability of 0.8 the threshold is 0.2, so a letter given 0.3 for class 1
	// still counts as along.
	report.DirectionFitted = Fit::EvaluateClassifier( *models.MergeDirection, directions, AlongThreshold );

	// The line candidates come from mergers that take the model just fitted.
	Fit::WriteModelFile( folder, MergeDirectionModelName, *models.MergeDirection );
	// Asked for again once the file has changed: mergers made from here on are to take the fitted
	// model, not the placeholder.
	Fit::SearchPatternsFirst( folder );
	Fit::CDataset lines( Image::TextSizeFinder::LineFeatureCount );
	for( size_t p = 0; p < pages.size(); p++ ) {
		AddLineSamples( RenderedPages::CachedPage( pages[p] ), p % 2 == 1, static_cast<int>( p ), lines );
	}
	// The shapes get the group after the last page: 12 pages use 0 to 11, the shapes 12.
	AddShapeSamples( ShapeCount, 5, static_cast<int>( pages.size() ), lines );
	fitStarted = std::chrono::steady_clock::now();
	const Fit::CLinearFit line = Fit::FitLogistic( lines );
	fitting += Seconds( fitStarted );
	models.Line = Fit::MakeLinearModel( line );
	report.LineSamples = lines.Size();
	report.LineSteps = line.Iterations;
	report.LineFitted = Fit::EvaluateClassifier( *models.Line, lines, LineThreshold );
	report.FitSeconds = fitting;
	// Everything outside the two fits lands here, scoring and model files included: 100 seconds in
	// all with 20 in the fits gives 80.
	report.SampleSeconds = Seconds( started ) - fitting;
	Twk::FileSystem::RemoveDirectoryTree( folder );
	return models;
}

// Both models must be set, since they are dereferenced without a check.
void WriteTextModels( const CTextModels& models, const Twk::CUnicodeString& folder )
{
	if( !Twk::FileSystem::DirectoryExists( folder ) ) {
		Twk::FileSystem::CreateDirectory( folder );
	}
	Fit::WriteModelFile( folder, MergeDirectionModelName, *models.MergeDirection );
	Fit::WriteModelFile( folder, LineModelName, *models.Line );
}

// The folder is installed before the classifiers and the finder are obtained, so that they come
// from it. Being declared first, it is also destroyed last, after the objects that use its models.
CQualityReport JudgeTextModels( const Twk::CUnicodeString& folder, const std::vector<CPageRequest>& pages )
{
	const auto started = std::chrono::steady_clock::now();
	CInstalled installed( folder );
	const Twk::CPtr<Image::CTolvarenCorePatternsManager> manager = Image::CTolvarenCorePatternsManager::Get();
	const Twk::CPtr<Orlix::IModel> direction = manager->GetMergeDirectionClassifier();
	const Twk::CPtr<Orlix::IModel> line = manager->GetConnectedComponentsClassifier();
	const Twk::CPtr<Image::ITextSizeFinder> finder = Image::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" );
	const Twk::CPtr<Image::IPrivateTextSizeFinder> details = Twk::CheckedCast<Image::IPrivateTextSizeFinder>( finder );
	CQualityReport report;
	int64_t ink = 0;
	int64_t covered = 0;
	for( size_t p = 0; p < pages.size(); p++ ) {
		const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( pages[p] );
		for( const TLetters source : { TLetters::TextSizeRoad, TLetters::Plain } ) {
			// Takes every letter (step 1) where fitting takes every third. The group is 0
			// throughout because nothing is fitted on these samples.
			Fit::CDataset letters( 2 * Image::DirectionProfileBins );
			AddDirectionSamples( page, source, 1, 0, letters );
			Add( source == TLetters::Plain ? report.PlainLetters : report.RoadLetters, Fit::EvaluateClassifier( *direction, letters, AlongThreshold ) );
		}
		// Each page is measured twice, so SizePages ends at double the number of pages: 16 for 8.
		for( const bool gray : { true, false } ) {
			Fit::CDataset candidates( Image::TextSizeFinder::LineFeatureCount );
			AddLineSamples( page, gray, 0, candidates );
			Add( report.Line, Fit::EvaluateClassifier( *line, candidates, LineThreshold ) );
			const Twk::CPtr<Image::IImage> image = PageImage( page, gray );
			const int size = finder->FindTextSize( image.Ptr() );
			const double error = std::fabs( size - page.XHeight ) / page.XHeight;
			report.SizePages++;
			report.SizesWithin += error <= SizeTolerance ? 1 : 0;
			report.LargestSizeError = std::max( report.LargestSizeError, error );
			if( gray ) {
				// The road's records lie in the page's pixels: A4 pages at 300 dpi are not reduced.
				Image::CTextSizeFinderDetails road;
				// The size alone came from the call above; this one also hands out the line
				// candidates, whose quadrangles the coverage needs.
				details->FindTextSizeDetails( image.Ptr(), road );
				const CLineCoverage coverage = MeasureLineCoverage( page, road.LineCandidates );
				for( size_t l = 0; l < coverage.LineInk.size(); l++ ) {
					// Pixels are pooled over all pages before dividing, so a line with much ink
					// weighs more than a short one. LeastLineShare below shows a single bad line
					// that this total would hide.
					ink += coverage.LineInk[l];
					covered += coverage.LineCovered[l];
				}
				report.LeastLineShare = std::min( report.LeastLineShare, coverage.LeastLineShare() );
				report.Lines += coverage.LineInk.size();
				report.LinesCovered += coverage.LinesCovered( CoveredLineShare );
				report.Records += coverage.RecordLine.size();
				report.RecordsOffLines += coverage.RecordsOffLines();
				report.RecordsAcrossLines += coverage.RecordsAcrossLines();
			}
		}
	}
	// Pages without ink count as fully covered, which also avoids dividing by zero.
	report.InkShare = ink == 0 ? 1.0 : static_cast<double>( covered ) / static_cast<double>( ink );
	report.Seconds = Seconds( started );
	return report;
}

} // namespace TextModels
