// "Image.ImageDefectAnalyzer": the statistics pass over the reduced page and
// the three results made from it on request.
#include "image/quality/ImageDefectAnalyzer.h"

#include "image/quality/ImageBlurDetector.h"
#include "image/quality/ImageBlurStatisticsAnalyzerImpl.h"
#include "image/quality/ImageGlareDetector.h"
#include "image/quality/ImageNoiseStatisticsCollectorImpl.h"
#include "image/quality/ImageSketchProcessor.h"
#include "image/quality/SignalStatistics.h"

#include "image/filters/DOGFilter.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/transform/Algorithm.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Image {

namespace DefectAnalysis {

namespace {

// Cells of fewer edge samples are left out of the merge.
constexpr int32_t MinMergedCellCount = 16;
constexpr int32_t MinEdgeThreshold = 4;
constexpr int32_t MaxEdgeThreshold = 254;
// With a noise level of 2.0 the product is 7.4 and the threshold becomes 8. Levels up to about
// 1.08 give the minimum of 4, and levels above about 68.4 give the maximum of 254.
constexpr double EdgeThresholdPerNoiseLevel = 3.7;
// The densest cell's count below which the page is reduced once more, and
// above which a low ratio counts.
constexpr int32_t DenseCellCount = 32;
constexpr double LowRatio = 3.4;

} // namespace

// A count of exactly 32 asks for no reduction here and also fails the strict test in
// IsLowSignalToNoiseRatio, so such a page is neither reduced again nor reported as low.
bool NeedsFurtherReduction( const CMatrixContainer<CIntStatistics>& cells )
{
	return DensestCell( cells ).Count < DenseCellCount;
}

// A low ratio counts only when enough edge samples back it: 3.0 with 40 samples in the densest
// cell is low, 3.0 with 20 is not. A page that stays sparse after the second reduction is
// therefore never reported.
bool IsLowSignalToNoiseRatio( const CMatrixContainer<CIntStatistics>& cells, double ratio )
{
	return ratio < LowRatio && DensestCell( cells ).Count > DenseCellCount;
}

// The reference points into the grid, so it holds only while the grid is unchanged. Among equal
// counts the first cell wins.
const CIntStatistics& DensestCell( const CMatrixContainer<CIntStatistics>& cells )
{
	if( cells.IsEmpty() ) {
		TWK_INTERNAL_ERROR( "an edge cell grid without cells" );
	}
	const CIntStatistics* densest = &cells.Records().front();
	for( const CIntStatistics& cell : cells.Records() ) {
		if( cell.Count > densest->Count ) {
			densest = &cell;
		}
	}
	return *densest;
}

// Folds the well-filled cells into one statistic for the whole page. A cell of 16 samples is
// skipped and one of 17 is taken. When no cell qualifies the count stays zero, which
// SignalToNoiseRatio turns into a mean of 0.
CIntStatistics MergeDenseCells( const CMatrixContainer<CIntStatistics>& cells )
{
	CIntStatistics merged;
	for( const CIntStatistics& cell : cells.Records() ) {
		if( cell.Count <= MinMergedCellCount ) {
			continue;
		}
		merged.Sum += cell.Sum;
		merged.SumOfSquares += cell.SumOfSquares;
		// Sums still pending in a cell are added to the merged total only; the cell itself is left
		// as it was, so the grid can be merged again with the same outcome.
		if( cell.PendingSumOfSquares > 0 ) {
			merged.Sum += cell.PendingSum;
			merged.SumOfSquares += cell.PendingSumOfSquares;
		}
		merged.Count += cell.Count;
		merged.Min = std::min( merged.Min, cell.Min );
		merged.Max = std::max( merged.Max, cell.Max );
	}
	return merged;
}

int32_t EdgeThreshold( double noiseLevel )
{
	const double scaled = std::ceil( EdgeThresholdPerNoiseLevel * noiseLevel );
	// Written so that not a number gives the smallest threshold.
	if( !( scaled > MinEdgeThreshold ) ) {
		return MinEdgeThreshold;
	}
	// The upper bound is tested on the double, before the cast, because converting an infinite or
	// very large value to int32_t is undefined.
	return scaled >= MaxEdgeThreshold ? MaxEdgeThreshold : static_cast<int32_t>( scaled );
}

// The mean of the merged samples over the noise level: a mean of 20 with noise 5 gives 4. The
// epsilon keeps a noise level of zero from dividing by zero; the ratio then becomes huge instead,
// or 0 when there are no samples.
double SignalToNoiseRatio( const CIntStatistics& merged, double noiseLevel )
{
	const double mean = merged.Count < 1 ? 0.0 : merged.Sum / merged.Count;
	return mean / ( noiseLevel + std::numeric_limits<double>::epsilon() );
}

} // namespace DefectAnalysis

namespace {

using namespace DefectAnalysis;

// The member noiseMaskDilation is set back to this before each statistics pass, so the pass after
// a further reduction starts from the same value as the first.
constexpr int32_t InitialDilation = 6;
// The edge image keeps only edges this far from the border (one line more at
// the top).
constexpr int BorderMargin = 32;
// The share above which a blur class sets its state bit.
constexpr double ClassRatioEpsilon = 1.1920928955078125e-07;
constexpr double BlurNoiseFactor = 1.1;

// The one source of this parameter for both GetBlurDetectorResult and GetBlurInputs, so the two
// stay in agreement.
double BlurNoiseParameter( double noiseLevel )
{
	return BlurNoiseFactor * noiseLevel;
}

Twk::CPtr<IImage> Downscale( IImage* image )
{
	return ApplyAlgorithm( image, CreateAlgorithm( u"Image.DownscaleTwiceWithSmoothingTransformer", nullptr ).Ptr(), nullptr );
}

// The difference of the two integer smoothings plus 128, computed as read.
Twk::CPtr<IImage> DifferenceOfGaussians( IImage* image, double s1, double s2 )
{
	// The order of the two smoothings decides the sign of the response around 128. Both callers
	// pass the larger parameter first.
	const Twk::CPtr<IImage> first = GaussSmoothingIntegerCalculations( image, s1 );
	const Twk::CPtr<IImage> second = GaussSmoothingIntegerCalculations( image, s2 );
	const Twk::CPtr<CSubstractImagesForGrayImpl> fetcher( new CSubstractImagesForGrayImpl( first.Ptr(), second.Ptr() ) );
	return GetImageServices()->CreateCachedGrayImage( image->GetImageInfo().Ptr(), fetcher.Ptr() );
}

// The sketch's edges grown and brought to the working image's size, away
// from its border.
Twk::CPtr<IImage> BorderMask( IImage* sketchEdges, IImage* working )
{
	// The edges are grown before the stretch, so the growth is enlarged together with them.
	const Twk::CPtr<IImage> grown = MorphologicalFiltering( sketchEdges, 3, 3, 6 );
	const Twk::CPtr<IImageInfo> info = working->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IImage> stretched = StretchImageToSize(
		grown.Ptr(), Twk::CSize( width, height ), info->GetHorizontalResolution(), info->GetVerticalResolution(), 1, nullptr );
	const Twk::CPtr<IImage> mask = GetImageServices()->CreateBWMemoryImage( info.Ptr() );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( stretched.Ptr() );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( mask.Ptr() );
	const int left = BorderMargin;
	const int right = width - BorderMargin;
	for( int y = 0; y < height; y++ ) {
		CRleStroke* const buffer = writer->GetLineBuffer( y );
		CRleStroke* out = buffer;
		// With a height of 100 the rows 33 to 67 are kept. A page of 65 rows or fewer, or of 64
		// columns or fewer, gives an empty mask and so an empty edge image.
		if( y > BorderMargin && y < height - BorderMargin ) {
			const CRleStroke* line = reader->GetLine( y );
			for( const CRleStroke* run = line; !IsTerminator( *run ); run++ ) {
				const int start = std::max<int>( run->Start, left );
				const int end = std::min<int>( run->End, right );
				// Drops runs lying wholly in the margin. At a width of 100, a run from 10 to 50 is
				// cut to 32 to 50, while one from 70 to 90 would end at 68, before its start, and
				// is left out.
				if( start < end ) {
					*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
				}
			}
			reader->ReleaseLine( y );
		}
		*out++ = RleTerminator;
		// Rows inside the margin are committed too, holding just the terminator, so every row of
		// the mask is written.
		writer->CommitLine( y, out );
		writer->ReleaseLine( y );
	}
	return mask;
}

// Holds one analysis at a time. Analyze must succeed first; the blur, noise and glare results are
// then made on first request from the images and statistics it left, and kept until the next
// analysis.
class CImageDefectAnalyzer : public IImageDefectAnalyzer {
public:
	void Analyze( IImage* image, Twk::IObject* params ) override;
	Twk::CPtr<IImageBlurDetectorResult> GetBlurDetectorResult() override;
	Twk::CPtr<IImageHighNoiseLevelDetectorResult> GetHighNoiseLevelDetectorResult() override;
	Twk::CPtr<IImageGlareDetectorResult> GetGlareDetectorResult() override;
	bool IsLowSignalToNoiseRatio() override;
	// Needs no completed analysis. The blur, noise and glare bits appear only after the matching
	// result has been requested, so a missing bit may just mean that nobody asked yet.
	uint32_t GetDefectFlags() const override { return state; }

private:
	Twk::CPtr<IImage> workingImage;
	Twk::CPtr<IImage> dogImage;
	Twk::CPtr<IImage> edgeImage;
	int32_t noiseMaskDilation = InitialDilation;
	double minSignalToNoiseRatio = 0;
	double maxNoiseLevel = 0;
	int32_t glareBrightnessThreshold = 0;
	int32_t glareThresholdSearchSteps = 0;
	double glareAreaFraction = 0;
	Twk::CPtr<IImageBlurDetectorResult> blurResult;
	Twk::CPtr<IImageHighNoiseLevelDetectorResult> highNoiseResult;
	Twk::CPtr<IImageGlareDetectorResult> glareResult;
	uint32_t state = 0;
	double noiseLevel = 0;
	double signalToNoiseRatio = 0;
	CMatrixContainer<CIntStatistics> cells;
	CIntStatistics merged;

	void CollectStatistics();
	void CheckAnalysis() const;

	// GetBlurInputs reads private members and calls the private CheckAnalysis.
	friend CBlurInputs DefectAnalysis::GetBlurInputs( IImageDefectAnalyzer* analyzer );
};

// The reduction and the gray check come before anything is cleared, so a failure there leaves the
// previous analysis usable. A later failure discards it.
void CImageDefectAnalyzer::Analyze( IImage* image, Twk::IObject* params )
{
	Twk::CPtr<IImage> working = Downscale( image );
	if( working == nullptr || working->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the reduced image is missing or not gray" );
	}
	// A new analysis: nothing of the last one stays.
	workingImage = nullptr;
	dogImage = nullptr;
	edgeImage = nullptr;
	blurResult = nullptr;
	highNoiseResult = nullptr;
	glareResult = nullptr;
	state = 0;
	noiseMaskDilation = InitialDilation;
	try {
		// Null parameters fail the cast as well and end in the same error.
		IImageDefectAnalyzerParams* values = dynamic_cast<IImageDefectAnalyzerParams*>( params );
		if( values == nullptr ) {
			TWK_INTERNAL_ERROR( "the parameters are not the defect analyzer's" );
		}
		minSignalToNoiseRatio = values->GetMinSignalToNoiseRatio();
		maxNoiseLevel = values->GetMaxNoiseLevel();
		glareBrightnessThreshold = values->GetGlareBrightnessThreshold();
		glareThresholdSearchSteps = values->GetGlareThresholdSearchSteps();
		glareAreaFraction = values->GetGlareAreaFraction();
		workingImage = working;
		CollectStatistics();
		// At most one extra reduction is made, even if the grid is still sparse afterwards. The
		// second pass replaces the noise level, images, merged statistics and ratio of the first.
		if( NeedsFurtherReduction( cells ) ) {
			workingImage = Downscale( workingImage.Ptr() );
			noiseMaskDilation = InitialDilation;
			CollectStatistics();
		}
		// The namespace must be spelled out: inside the class the plain name finds the member
		// function, which takes no arguments.
		if( DefectAnalysis::IsLowSignalToNoiseRatio( cells, signalToNoiseRatio ) ) {
			state |= IDF_LowSignalToNoiseRatio;
		}
		state |= IDF_Analyzed;
	} catch( ... ) {
		// Without the three images CheckAnalysis refuses later requests, so a half-finished pass
		// is never read. The results were already dropped above.
		workingImage = nullptr;
		dogImage = nullptr;
		edgeImage = nullptr;
		state = 0;
		throw;
	}
}

// The order matters: the noise level comes from the further reduced image outside the sketched
// edges' influence, sets the edge threshold, and finally divides the merged mean.
void CImageDefectAnalyzer::CollectStatistics()
{
	IImage* const working = workingImage.Ptr();
	const Twk::CPtr<IImage> quarter = Downscale( working );
	const Twk::CPtr<IImage> quarterResponse = DifferenceOfGaussians( quarter.Ptr(), 3.5, 1.9 );
	Twk::CPtr<IImage> sketchEdges;
	CImageSketchProcessor( quarterResponse.Ptr() ).GetEdgeImage( sketchEdges );
	noiseLevel = CalculateMaskedNoiseLevel( quarter.Ptr(), sketchEdges.Ptr(), noiseMaskDilation );
	dogImage = DifferenceOfGaussians( working, 2.0, 1.0 );
	CImageEdgePicker picker;
	Twk::CPtr<IImage> edges;
	// The cells are filled here, before the border mask is applied, so their statistics include
	// edges near the border that edgeImage leaves out.
	picker.PickEdges( edges, dogImage.Ptr(), CImageEdgePickerParams( EdgeThreshold( noiseLevel ), 1, 64 ), cells );
	const Twk::CPtr<IImage> mask = BorderMask( sketchEdges.Ptr(), working );
	Twk::CPtr<IImage> masked;
	CombineBWImagesWith( masked, edges.Ptr(), mask.Ptr(), IntersectRleLines );
	edgeImage = RemoveGarbage( masked.Ptr(), nullptr, 2, nullptr );
	merged = MergeDenseCells( cells );
	signalToNoiseRatio = SignalToNoiseRatio( merged, noiseLevel );
}

// Judges by the images, not by the IDF_Analyzed bit.
void CImageDefectAnalyzer::CheckAnalysis() const
{
	if( workingImage == nullptr || dogImage == nullptr || edgeImage == nullptr ) {
		TWK_INTERNAL_ERROR( "no completed analysis" );
	}
}

Twk::CPtr<IImageBlurDetectorResult> CImageDefectAnalyzer::GetBlurDetectorResult()
{
	CheckAnalysis();
	if( blurResult == nullptr ) {
		const double t = BlurNoiseParameter( noiseLevel );
		CImageBlurDetector detector( dogImage.Ptr(), edgeImage.Ptr(), t );
		detector.CollectStatistics();
		// The halves are put in order between collecting the blocks and analyzing them, since the
		// analyzer reads the same blocks.
		CImageBlurDetector::OrderHalves( detector.GetBlocks() );
		Twk::CPtr<CImageBlurDetectorResult> result;
		CImageBlurStatisticsAnalyzer( t ).Analyze( result, detector.GetBlocks() );
		blurResult = result;
		state |= IDF_BlurComputed;
		// The classes are tested independently, so several of these bits can be set for one page.
		if( result->GetClass2Ratio() > ClassRatioEpsilon ) {
			state |= IDF_BlurClass2;
		}
		if( result->GetClass3Ratio() > ClassRatioEpsilon ) {
			state |= IDF_BlurClass3;
		}
		if( result->GetClass4Ratio() > ClassRatioEpsilon ) {
			state |= IDF_BlurClass4;
		}
	}
	return blurResult;
}

Twk::CPtr<IImageHighNoiseLevelDetectorResult> CImageDefectAnalyzer::GetHighNoiseLevelDetectorResult()
{
	CheckAnalysis();
	if( highNoiseResult == nullptr ) {
		const Twk::CPtr<ISignalStatistics> statistics = CreateSignalStatistics( merged );
		highNoiseResult = DetectHighNoiseLevel( statistics.Ptr(), noiseLevel, minSignalToNoiseRatio, maxNoiseLevel );
		state |= IDF_NoiseComputed;
		if( highNoiseResult->IsHighNoiseLevel() ) {
			state |= IDF_HighNoise;
		}
	}
	return highNoiseResult;
}

Twk::CPtr<IImageGlareDetectorResult> CImageDefectAnalyzer::GetGlareDetectorResult()
{
	CheckAnalysis();
	if( glareResult == nullptr ) {
		CImageGlareDetector detector( workingImage.Ptr(), glareBrightnessThreshold, glareThresholdSearchSteps, glareAreaFraction, noiseLevel );
		CGlareEllipse ellipse;
		int32_t threshold = 0;
		const Twk::CPtr<CImageGlareDetectorResult> result( new CImageGlareDetectorResult );
		// When nothing is detected the result keeps its initial values, and it is still stored, so
		// the search is not repeated.
		if( detector.Detect( cells, ellipse, threshold ) ) {
			result->SetGlareDetected( true );
			result->SetGlareEllipse( ellipse );
			result->SetBrightnessThreshold( threshold );
		}
		glareResult = result;
		state |= IDF_GlareComputed;
		if( result->IsGlareDetected() ) {
			state |= IDF_Glare;
		}
	}
	return glareResult;
}

// The answer was settled during Analyze; this only reads the bit.
bool CImageDefectAnalyzer::IsLowSignalToNoiseRatio()
{
	CheckAnalysis();
	return ( state & IDF_LowSignalToNoiseRatio ) != 0;
}

TWK_REGISTER_CLASS( CImageDefectAnalyzer, u"Image.ImageDefectAnalyzer" );

} // namespace

// A null analyzer fails the cast and raises the same error. The call neither creates the blur
// result nor sets any of its bits.
CBlurInputs DefectAnalysis::GetBlurInputs( IImageDefectAnalyzer* analyzer )
{
	CImageDefectAnalyzer* ours = dynamic_cast<CImageDefectAnalyzer*>( analyzer );
	if( ours == nullptr ) {
		TWK_INTERNAL_ERROR( "not the library's defect analyzer" );
	}
	ours->CheckAnalysis();
	return CBlurInputs{ ours->dogImage, ours->edgeImage, BlurNoiseParameter( ours->noiseLevel ) };
}

} // namespace Image
