// The passport pages classifier fitted on rendered spreads: every spread's
// photo taken to the search's working image, its true pages mapped in and
// oriented by the turn, and page images extracted as the search's check
// extracts them. Positives are the true first and second pages; negatives
// the other page, pages of wrong orientation codes and pages of shifted,
// scaled or table quadrangles. Each network pools the 80 x 80 page into
// 8 x 8 cells and answers, through a sigmoid, p: not this page.
#pragma once

#include "tools/passport-models/PassportNetworks.h"

#include "tools/fit/Dataset.h"
#include "tools/fit/LinearFits.h"

#include <cstdint>
#include <vector>

namespace PassportModels {

// The mean pooling's side of the fitted networks.
constexpr int FittedPoolSide = 10;
constexpr int FeatureCount = ( PageSide / FittedPoolSide ) * ( PageSide / FittedPoolSide ) * 3;

struct CSpreadSeed {
	int Turn = 0;
	unsigned Seed = 1;
};

// Spreads of every quarter turn, count of each, on seeds from first on.
std::vector<CSpreadSeed> SpreadSeeds( unsigned first, int count );

// The samples of the spreads: first pages (label 0, repeated as often as
// there are others) against the rest (label 1) and second pages likewise; a
// group per spread.
void CollectSamples( const std::vector<CSpreadSeed>& spreads, Fit::CDataset& firstPages, Fit::CDataset& secondPages );

// A network of the fitted form answering the fit's logistic function.
Twk::CPtr<Image::CCnnPassportCropClassifier> FittedPageClassifier( const Fit::CLinearFit& fit );

// The share of the label's samples that the fit puts on the right side of
// the check's threshold (a score 1 - p of at least 0.4 for label 0, the true
// pages, below it for label 1). The true pages stand in their samples
// repeated, which leaves the share unchanged.
double CheckAccuracy( const Fit::CLinearFit& fit, const Fit::CDataset& samples, double label );

} // namespace PassportModels
