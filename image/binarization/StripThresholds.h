// How the strips of a row band get their thresholds with the help of their
// neighbours (left and right in the band, above and below in the bands around
// it): clusters labelled light or dark, labels spread between clusters of
// similar level, the candidate accepted unless it cuts a cluster, and strips
// left without a threshold resolved from their labels or filled from
// compatible neighbours.
//
// Label stages: 0 first labels, 1 written by the propagation of stage 0, 2
// labels from the thresholds, 3 written by the propagation of stage 2, 4 final.
#pragma once

#include "image/binarization/StripDesc.h"

namespace Image {

class CHistoRow;

// The level a strip without a neighbour above gets.
constexpr int DefaultStripLevel = 47;

// Stage-0 labels of a newly analysed band: light below level 12, dark when
// the core reaches level 63, and the first of several clusters light.
void SetFirstLabels( CHistoRow& band );
// Stage 2 or 4: clusters wholly below a strip's threshold light, wholly at or
// above it dark; those it cuts keep their label.
void LabelByThreshold( CHistoRow& band, int stage );
// Spreads labels to the current band's clusters from their matches in the
// neighbouring strips, at stage 0, 2 or 4 (internal error for 1 and 3).
void PropagateLabels( const CHistoRow& previous, CHistoRow& current, const CHistoRow& next, int stage );
// The threshold from the candidate: refused (-1) inside a core and for the
// lone cluster of an edge, moved to a minimum beside an edge cluster.
void ChooseThreshold( CStripDesc& strip );
// The threshold between clusters light and dark > light: after the light
// cluster's right minimum when the light side holds more mass, else at the
// dark cluster's left minimum.
int ThresholdBetween( const CStripDesc& strip, int light, int dark );
// The threshold of a strip still at -1 from its stage-4 labels.
void ResolveThreshold( CStripDesc& strip, bool firstPass );
// Whether other's clusters agree in height with the strip's where their
// levels match, and the strip's unmatched clusters are small.
bool AreCompatible( const CStripDesc& strip, const CStripDesc& other );
// Same final side and mean levels within half the cluster's core width.
bool AreSimilar( const CCluster& cluster, const CCluster& other );
// Every strip of the current band still at -1 takes a level from its
// neighbours; none is left at -1.
void FillMissingThresholds( const CHistoRow& previous, CHistoRow& current, const CHistoRow& next );

} // namespace Image
