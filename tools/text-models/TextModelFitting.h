// The text-size road's two models fitted on rendered pages and judged on
// pages held apart: the merge-direction model (a logistic model of the
// letters' direction features), then, with it installed, the connected-area
// classifier (a logistic model of the line candidates' 141 features).
#pragma once

#include "tools/fit/Evaluation.h"

#include "examples/pages/RenderedPages.h"

#include "framework/Object.h"
#include "framework/String.h"

#include <vector>

namespace Orlix {
class IModel;
}

namespace TextModels {

extern const char16_t* const MergeDirectionModelName;
extern const char16_t* const LineModelName;

// The pages the shipped models are fitted on, and the pages held apart to
// judge them (other seeds, sizes and angles): one to three columns and
// vertical text, 8 to 16 points, -10 to 10 degrees, with photos and tables.
std::vector<RenderedPages::CPageRequest> FittingPages();
std::vector<RenderedPages::CPageRequest> HeldApartPages();

struct CTextModels {
	Twk::CPtr<Orlix::IModel> MergeDirection;
	Twk::CPtr<Orlix::IModel> Line;
};

struct CFitReport {
	size_t DirectionSamples = 0;
	size_t LineSamples = 0;
	int DirectionSteps = 0;
	int LineSteps = 0;
	// On the fitting samples, answered as the merger and the finder decide.
	Fit::CClassQuality DirectionFitted;
	Fit::CClassQuality LineFitted;
	// Gathering the samples (rendering the pages included) and fitting.
	double SampleSeconds = 0;
	double FitSeconds = 0;
};

// Fits both models on the pages (letters of the text-size road and plain
// letters for the first; candidates of the gray page for every other page,
// of the black-white one for the rest, and shapes for the second). The
// shared packages alone are searched afterwards.
CTextModels FitTextModels( const std::vector<RenderedPages::CPageRequest>& pages, CFitReport& report );

// Both models written into the folder (made when missing).
void WriteTextModels( const CTextModels& models, const Twk::CUnicodeString& folder );

struct CQualityReport {
	// Letters of the road and plain letters, answered as the merger does
	// (across the dominant direction above a class-0 probability of 0.8).
	Fit::CClassQuality RoadLetters;
	Fit::CClassQuality PlainLetters;
	// Candidates of the road on gray and black-white pages, kept as the
	// finder keeps them (a probability of 0.6 or more).
	Fit::CClassQuality Line;
	// The road's merger on the gray pages: the covered share of the lines'
	// ink, the least line's share, and lines covered at 70 per cent or more.
	double InkShare = 0;
	double LeastLineShare = 1;
	size_t Lines = 0;
	size_t LinesCovered = 0;
	// Records of the road's merger that lie on no line or across lines.
	size_t Records = 0;
	size_t RecordsOffLines = 0;
	size_t RecordsAcrossLines = 0;
	// The text size found on the gray and black-white pages against the
	// x-height: the pages within 10 per cent and the largest error.
	size_t SizePages = 0;
	size_t SizesWithin = 0;
	double LargestSizeError = 0;
	double Seconds = 0;
};

// The models of the folder, installed as the package searched first,
// judged on the pages; the shared packages alone are searched afterwards.
CQualityReport JudgeTextModels( const Twk::CUnicodeString& folder, const std::vector<RenderedPages::CPageRequest>& pages );

} // namespace TextModels
