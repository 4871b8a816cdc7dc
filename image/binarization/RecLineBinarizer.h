// The recognition-line binarizer: the gray or colour image of one text line
// becomes three black-white variants of increasing stroke weight (thin,
// medium, bold), each with one threshold per column. The line becomes a gray
// work image of brightness with its gray range stretched; above 400 dpi it is
// reduced by a power of two for the analysis. The gradients of the reduced
// image are cut into edge objects and classified; gray values under the text
// edges, histogrammed in bands of 32 columns, give three thresholds a band,
// spread over the columns; the full-resolution work image is thresholded
// column by column with each of them. Lines without text-like edges give no
// result.
//
// The transformation services build one binarizer per call on their stack
// and run Binarize once. The stages are public so that their tests can run
// them one by one: RecLineBinarizer.cpp holds the set-up and the order of the
// stages, RecLineBinarizerEdges.cpp the gray range and the edge analysis,
// RecLineBinarizerThresholds.cpp the column thresholds and
// RecLineBinarizerVariants.cpp the variant images.
#pragma once

#include "image/toolkit/EdgeObjects.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <array>
#include <cstdint>

namespace Image {

class IBinarizationParams;
class IBinarizationResult;
class IImage;
struct CRleStroke;

class CRecLineBinarizer {
public:
	// Bands of this many work columns share their thresholds.
	static constexpr int BandWidth = 32;
	// Analysis resolution: above it the line is halved until it is at most this.
	static constexpr int MaxAnalysisResolution = 400;

	// The three stroke weights, the index of the threshold arrays.
	enum TVariant { V_Thin = 0, V_Medium = 1, V_Bold = 2, VariantCount = 3 };
	// How the edge analysis ends.
	enum TEdgeOutcome { EO_Accepted, EO_Blank, EO_Rejected };

	// Statistics of one band of the coverage and crossing checks.
	struct CBandCoverage {
		int32_t Area = 0;
		int32_t RejectedPixels = 0;
		int32_t DoubtfulPixels = 0;
		int32_t Crossings = 0;
	};
	// Statistics of one band of the noise lowering.
	struct CBandNoise {
		int32_t All = 0;
		int32_t RejectedTopLevel = 0;
		int32_t LargeDoubtful = 0;
	};
	// A maximal run of occupied levels [Start, End) of a band histogram.
	struct CLevelCluster {
		int32_t Start = 0;
		int32_t End = 0;
		int32_t Sum = 0;
	};
	using TBandHistogram = std::array<uint32_t, 256>;

	// Keeps the image and the parameters (internal error for a null one),
	// decides the reduction, scales the line and paint rectangles and forms
	// the dump-folder name; an empty dumpFolder takes the setting
	// "RecLineBinarizationDirectory".
	CRecLineBinarizer( IImage* image, IBinarizationParams* params, const Twk::CUnicodeString& dumpFolder );
	~CRecLineBinarizer();
	CRecLineBinarizer( const CRecLineBinarizer& ) = delete;
	CRecLineBinarizer& operator=( const CRecLineBinarizer& ) = delete;

	// One run: the new result, or null when the line is rejected.
	void Binarize( Twk::CPtr<IBinarizationResult>& result );

	// The size that "Image.StretchTransformer" gives for the factor.
	static Twk::CSize GetReducedSize( const Twk::CSize& size, double factor );
	// A work-width array spread over the source width (unchanged when it has
	// the source width already).
	void ExpandToSourceWidth( Twk::CArray<uint8_t>& array ) const;

	// The gray work image of brightness in place of the caller's image:
	// internal error unless it is gray or RGB.
	void PrepareWorkImage();

	// Gray range (RecLineBinarizerEdges.cpp).
	// The levels that at least 10 pixels of the rectangle have: the lowest and
	// the highest; empty (and low and high kept) when there is none.
	static void CalculateGrayRange( IImage* image, const Twk::CRect& rect, int& low, int& high, bool& empty );
	// The image with its range [low, high] stretched to [low, 255], or the
	// image itself when there is nothing to stretch.
	Twk::CPtr<IImage> StretchGrayRange( IImage* image, int& low, int& high ) const;

	// Edge analysis of the reduced gray image (RecLineBinarizerEdges.cpp);
	// accepted leaves the classified edge objects.
	TEdgeOutcome AnalyseEdges( IImage* reduced );
	// GradientSum and MeanGradient (CoreLevelSum and CoreMeanLevel) of every object.
	void AccumulateObjectGradients( IImage* gradient );
	// LinePixelCount (CorePixelCount) of every object: its pixels inside LineRect.
	void CountLinePixels();
	// Classes from the scores: 0 at 100 or more, else 2 up to the limit and 1 above it.
	static void AssignLineClasses( CEdgeObjectTree& objects );
	// Crossings of every band: the band boundaries that objects with strong
	// gradient penalties, narrower than a third of the line, cross.
	void CountBandCrossings( Twk::CArray<CBandCoverage>& bands ) const;
	// The rejected and doubtful pixels of every band.
	void CountBandCoverage( Twk::CArray<CBandCoverage>& bands ) const;

	// Column thresholds (RecLineBinarizerThresholds.cpp).
	// One pass over the work image O: false when no band gave thresholds.
	bool CalculateColumnThresholds( IImage* work, bool second );
	void CollectEdgeHistograms( IImage* work, Twk::CArray<TBandHistogram>& histograms ) const;
	void CollectNeighbourhoodHistograms( IImage* work, Twk::CArray<TBandHistogram>& histograms ) const;
	// The thresholds of the pass from its band histograms (steps 2 to 7).
	bool ThresholdsFromHistograms( const Twk::CArray<TBandHistogram>& histograms, bool second );
	// The three thresholds of one band; false for a band without enough data.
	bool CalculateBandThresholds( const TBandHistogram& histogram, int& thin, int& medium, int& bold ) const;
	// The clusters of a histogram, in order of level.
	static void FindLevelClusters( const TBandHistogram& histogram, Twk::CArray<CLevelCluster>& clusters );
	// Percentiles of the histogram with bold moved to the valley before 80 %.
	void SelectBandThresholds( const TBandHistogram& histogram, int64_t total, int& thin, int& medium, int& bold ) const;
	void SetBandThresholds( int band, int thin, int medium, int bold, bool second );
	// Runs of zeros filled from their non-zero neighbours.
	static void FillThresholdGaps( Twk::CArray<uint8_t>& array );
	void CountBandNoise( Twk::CArray<CBandNoise>& noise ) const;
	void LowerThresholdsInNoisyBands( const Twk::CArray<CBandNoise>& noise, int minThin, int minMedium, int minBold, bool second );
	// Threshold 1 in the columns more than 3 outside LineRect.
	void ClearThresholdsOutsideLine( bool second );

	// Variant images (RecLineBinarizerVariants.cpp).
	// Thin, medium and bold from the edge thresholds (false: the line is
	// rejected for thin strokes).
	bool MakeVariants();
	// The second pass around each variant's strokes.
	void ReworkVariants();
	// Black where the work value is at most the column's threshold.
	Twk::CPtr<IImage> ApplyColumnThresholds( const Twk::CArray<uint8_t>& thresholds ) const;
	// The same, with isolated pixels and one-pixel holes cleaned against the
	// rows above and below.
	Twk::CPtr<IImage> ApplyColumnThresholdsWithCleanup( const Twk::CArray<uint8_t>& thresholds ) const;
	// The runs of the current row, judged on the classification of the three rows.
	static CRleStroke* ThresholdRowWithCleanup( const uint8_t* previous, const uint8_t* current, const uint8_t* next,
		const uint8_t* thresholds, int width, CRleStroke* out );
	// The black grown by 2 along the rows and then the columns.
	static Twk::CPtr<IImage> DilateBlackWhite( IImage* image );
	// The work image thresholded with near inside the dilated black and base
	// elsewhere, pixels standing alone against all their 4-neighbours flipped.
	Twk::CPtr<IImage> RethresholdVariant( IImage* dilated, const Twk::CArray<uint8_t>& base, const Twk::CArray<uint8_t>& near );
	// Whether the shorter half of the black runs averages less than a fortieth
	// of the height (internal error unless black-white).
	static bool HasThinStrokes( IImage* image );

	Twk::CSize GetSourceSize() const { return sourceSize; }
	Twk::CSize GetWorkSize() const { return workSize; }
	int GetReductionFactor() const { return reductionFactor; }
	const Twk::CRect& GetLineRect() const { return lineRect; }
	const Twk::CArray<Twk::CRect>& GetPaintRects() const { return paintRects; }
	int GetBandCount() const { return bandCount; }
	bool GetUseGradientMeans() const { return useGradientMeans; }
	const Twk::CUnicodeString& GetDumpFolder() const { return dumpFolder; }
	IImage* GetWorkImage() const { return workImage.Ptr(); }
	Twk::CArray<uint8_t>& EdgeThresholds( int variant ) { return edgeThresholds[variant]; }
	Twk::CArray<uint8_t>& NeighbourhoodThresholds( int variant ) { return neighbourhoodThresholds[variant]; }
	CEdgeObjectTree& EdgeObjects() { return edgeObjects; }
	// The variants of the last MakeVariants or ReworkVariants.
	IImage* GetVariant( int variant ) const { return variants[variant].Ptr(); }

private:
	Twk::CPtr<IBinarizationParams> params;
	Twk::CPtr<IImage> workImage;
	Twk::CSize sourceSize;
	Twk::CSize workSize;
	int reductionFactor = 1;
	Twk::CUnicodeString dumpFolder;
	Twk::CRect lineRect;
	Twk::CArray<uint8_t> edgeThresholds[VariantCount];
	Twk::CArray<uint8_t> neighbourhoodThresholds[VariantCount];
	bool useGradientMeans = false;
	Twk::CArray<Twk::CRect> paintRects;
	int bandCount = 0;
	Twk::CArray<uint8_t> thresholdRow;
	CEdgeObjectTree edgeObjects;
	Twk::CPtr<IImage> variants[VariantCount];

	Twk::CArray<uint8_t>* PassArrays( bool second ) { return second ? neighbourhoodThresholds : edgeThresholds; }
	// The columns [32 b, 32 b + 32) of band b, cut to the work width.
	int BandEnd( int band ) const;
	void FillResult( IBinarizationResult& result, IImage* image, uint8_t value );
	const uint8_t* CombineThresholdRow( const CRleStroke* dilatedRow, const Twk::CArray<uint8_t>& base, const Twk::CArray<uint8_t>& near );
};

} // namespace Image
