// The image defect analyzer, "Image.ImageDefectAnalyzer", and its parameters,
// "Image.ImageDefectAnalyzerParams": a gray page judged for blur, high noise
// and glare, and for a low ratio of edge signal to noise. Analyze gathers the
// statistics every result needs on reduced images (the working image, its
// difference of Gaussians, its edges near the sketch's edges and the edge
// cells, the noise level and the signal-to-noise ratio); each result is made
// on its first request and kept, and a state word records what was made and
// found.
#pragma once

#include "image/quality/ImageDefectDetectorResults.h"
#include "image/quality/ImageEdgePicker.h"

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

// Setters refuse a value outside its range with the internal error; a loaded
// record is taken as it stands.
class IImageDefectAnalyzerParams : public virtual Twk::IObject {
public:
	// Below this ratio of mean edge amplitude to noise level the noise is
	// high; above 1.0 (default 9.5).
	virtual double GetMinSignalToNoiseRatio() const = 0;
	virtual void SetMinSignalToNoiseRatio( double value ) = 0;
	// Above this noise level the noise is high; above 0 (default 1.0).
	virtual double GetMaxNoiseLevel() const = 0;
	virtual void SetMaxNoiseLevel( double value ) = 0;
	// The glare search's first brightness threshold; above 0 (default 235).
	virtual int32_t GetGlareBrightnessThreshold() const = 0;
	virtual void SetGlareBrightnessThreshold( int32_t value ) = 0;
	// The glare search's most steps; above 0 (default 10).
	virtual int32_t GetGlareThresholdSearchSteps() const = 0;
	virtual void SetGlareThresholdSearchSteps( int32_t value ) = 0;
	// The share of the image that bounds a glare spot's area; above 0
	// (default 0.01).
	virtual double GetGlareAreaFraction() const = 0;
	virtual void SetGlareAreaFraction( double value ) = 0;
};

// Bits of the state word.
enum TImageDefectFlags : uint32_t {
	IDF_BlurClass2 = 0x1,
	IDF_BlurClass3 = 0x2,
	IDF_BlurClass4 = 0x4,
	IDF_BlurComputed = 0x8,
	IDF_HighNoise = 0x10,
	IDF_NoiseComputed = 0x20,
	IDF_Glare = 0x40,
	IDF_GlareComputed = 0x80,
	IDF_LowSignalToNoiseRatio = 0x100,
	IDF_Analyzed = 0x200,
};

class IImageDefectAnalyzer : public virtual Twk::IObject {
public:
	// image: gray; params: an IImageDefectAnalyzerParams. A new analysis
	// replaces the last one, its results and state bits included, once the
	// reduced image has been found gray; a failed one leaves no analysis.
	virtual void Analyze( IImage* image, Twk::IObject* params ) = 0;
	// The results, made on the first request and kept; internal error without
	// a completed analysis.
	virtual Twk::CPtr<IImageBlurDetectorResult> GetBlurDetectorResult() = 0;
	virtual Twk::CPtr<IImageHighNoiseLevelDetectorResult> GetHighNoiseLevelDetectorResult() = 0;
	virtual Twk::CPtr<IImageGlareDetectorResult> GetGlareDetectorResult() = 0;
	// State bit 8; internal error without a completed analysis.
	virtual bool IsLowSignalToNoiseRatio() = 0;
	// The state word (TImageDefectFlags).
	virtual uint32_t GetDefectFlags() const = 0;
};

// Steps of the analysis, for the analyzer and its tests.
namespace DefectAnalysis {

// The cell of the largest count, the first of equal ones (the first cell when
// all are 0); internal error for a grid without rows or columns.
const CIntStatistics& DensestCell( const CMatrixContainer<CIntStatistics>& cells );
// A densest cell of fewer than 32 samples: the page is reduced once more.
bool NeedsFurtherReduction( const CMatrixContainer<CIntStatistics>& cells );
// A ratio below 3.4 with a densest cell of more than 32 samples.
bool IsLowSignalToNoiseRatio( const CMatrixContainer<CIntStatistics>& cells, double ratio );
// The merge of the cells whose Count is above 16, the pending parts of each
// added when its PendingSumOfSquares is above 0; Min and Max start from 0.
CIntStatistics MergeDenseCells( const CMatrixContainer<CIntStatistics>& cells );
// What the blur result of a completed analysis is computed from: the
// working image's difference of Gaussians, its masked edge image and the
// noise parameter t (1.1 times the noise level). Internal error for an
// object of another class or without a completed analysis.
struct CBlurInputs {
	Twk::CPtr<IImage> Response;
	Twk::CPtr<IImage> Edges;
	double T = 0;
};
CBlurInputs GetBlurInputs( IImageDefectAnalyzer* analyzer );
// max (4, ceil (3.7 noise level)), held to 254.
int32_t EdgeThreshold( double noiseLevel );
// The mean amplitude of the merged cells (0 without values) over the noise
// level plus the double epsilon.
double SignalToNoiseRatio( const CIntStatistics& merged, double noiseLevel );

} // namespace DefectAnalysis

} // namespace Image
