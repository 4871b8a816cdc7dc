// The page classifiers' three models fitted on our rendered samples and
// judged on samples held apart, through the library's own classifiers with
// the models installed: the translucent-text network (tiles and pages), the
// check-mark network (classes and marks) and the typographic raster linear
// model (blocks).
#pragma once

#include "tools/fit/Evaluation.h"

#include "platform/ml/Model.h"

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <vector>

namespace PageModels {

extern const char16_t* const TranslucentModelName;
extern const char16_t* const CheckmarkModelName;
extern const char16_t* const RasterModelName;

struct CPageModels {
	std::vector<uint8_t> Translucent;
	std::vector<uint8_t> Checkmark;
	Twk::CPtr<Orlix::IModel> Raster;
};

struct CFitReport {
	size_t TileSamples = 0;
	size_t BoxSamples = 0;
	size_t BlockSamples = 0;
	// Right on their own fitting samples.
	double TilesFitted = 0;
	double BoxesFitted = 0;
	double BlocksFitted = 0;
	double SampleSeconds = 0;
	double FitSeconds = 0;
};

CPageModels FitPageModels( CFitReport& report );
void WritePageModels( const CPageModels& models, const Twk::CUnicodeString& folder );

struct CJudgement {
	// Tiles of the held-apart sheets at the classifier's 0.75, and the
	// sheets' verdicts.
	Fit::CClassQuality Tiles;
	size_t TranslucentSheets = 0;
	size_t TranslucentFound = 0;
	size_t CleanSheets = 0;
	size_t CleanKept = 0;
	// Boxes: the four classes (counts[truth][answer]) and the marks.
	size_t Confusion[4][4] = {};
	Fit::CClassQuality Marks;
	// Blocks through the classifier (the gate included).
	Fit::CClassQuality Blocks;
	size_t GatedBlocks = 0;
	double Seconds = 0;

	size_t Boxes() const;
	double BoxAccuracy() const;
};

// The models of the folder, installed first, judged on the held-apart
// samples; the shared packages are searched alone again afterwards.
CJudgement JudgePageModels( const Twk::CUnicodeString& folder );

} // namespace PageModels
