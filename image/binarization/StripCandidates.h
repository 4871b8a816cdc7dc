// Levels of a strip from its edge statistics: the candidate threshold where
// the neighbour pairs show strong, clean edges (the mean-contrast and score
// curves over the threshold positions), its fit to a single cluster, and the
// second search of strips with at most one cluster for a dark population.
#pragma once

#include "image/binarization/HistoRow.h"

namespace Image {

// The mean contrast of the pairs split at each position (x 1024), trimmed to
// its rising and falling flanks and smoothed; 65 entries.
void BuildMeanContrast( const CStripHistograms& strip, int stripAreaRoot, int64_t* meanContrast );
// The score of each level 0..63: contrast sums and mean contrast mixed by
// how many pairs stand behind their peaks, lowered where the Euler curve or
// the crossings are high or the pixels fall very unevenly on both sides.
void BuildScore( const CStripHistograms& strip, const int64_t* meanContrast, int stripAreaRoot, int64_t* score );
// The middle of the best plateau of the score between the last light and the
// first dark cluster (stage 1); -1 without contrast or below a score of 150.
int ChooseCandidate( const CStripDesc& desc, const CStripHistograms& strip, const int64_t* score );
// A candidate outside the core of a strip's only cluster moved towards it
// while few pixels lie beyond it and the contrast stays low.
int FitToSingleCluster( const CStripDesc& desc, const CStripHistograms& strip, const int64_t* meanContrast, int candidate );
// Every strip's CandidateLevel, with the work curves given.
void CalculateCandidates( CHistoRow& band, bool fitToSingleCluster, int64_t* meanContrast, int64_t* score );

// The shoulders of a peak at from: where the descent to the right (up to to)
// or to the left flattens while the curve is still at least ratio times the
// peak (ratio = numerator / denominator); -1 for none.
int FindRightShoulder( const int64_t* curve, int from, int to, int numerator, int denominator );
int FindLeftShoulder( const int64_t* curve, int from, int numerator, int denominator );
// Whether C, D and B peak apart from the ends and B and C apart from each
// other, or B has a shoulder.
bool HasSeparatedPeaks( const CStripHistograms& strip );
// A level between the crossings' peak and a maximum of the contrast sums,
// at a local minimum of the Euler curve where there is one; -1 for none.
int SearchFromLight( const CStripHistograms& strip );
int SearchFromDark( const CStripHistograms& strip );
// A strip of at most one cluster with separated peaks takes the searched
// level unless it lies in an edge range; every strip of the band in turn.
void SearchSingleClusterStrip( CStripDesc& desc, const CStripHistograms& strip );
void SearchSingleClusterStrips( CHistoRow& band );

} // namespace Image
