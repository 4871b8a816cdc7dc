// Strip thresholds from the candidates, the labels and the neighbours.
#include "image/binarization/StripThresholds.h"

#include "image/binarization/HistoRow.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace {

// Clusters of a mean level below this are light from the start.
constexpr int LightMeanLevel = 12;
// Peak counts agree within a factor of 3 (exclusive).
constexpr int64_t PeakRatio = 3;
// An unmatched cluster must hold less than 1/16 of the strip's mass.
constexpr int64_t SmallClusterShare = 16;
// Left and right thresholds closer than this are averaged.
constexpr int AveragedNeighbourSpread = 8;

// Counts only what lies inside the cluster cores, so it can be less than the whole histogram; 0
// for a strip without clusters.
int64_t TotalMass( const CStripDesc& strip )
{
	int64_t mass = 0;
	for( const CCluster& cluster : strip.Clusters ) {
		mass += cluster.Mass;
	}
	return mass;
}

// Cross-multiplied, so a zero count needs no special case in a division. Counts of 100 and 299
// agree, 100 and 300 do not, and neither do two zeros.
bool PeaksAgree( int64_t a, int64_t b )
{
	return PeakRatio * a > b && a < PeakRatio * b;
}

// The clusters of both strips agree index by index (vacuously for none).
bool AllSimilar( const CStripDesc& strip, const CStripDesc& other )
{
	// Equal counts also keep the shared index below within both lists.
	if( strip.Clusters.Count() != other.Clusters.Count() ) {
		return false;
	}
	for( int i = 0; i < strip.Clusters.Count(); i++ ) {
		if( !AreSimilar( strip.Clusters[i], other.Clusters[i] ) ) {
			return false;
		}
	}
	return true;
}

// The rule of a propagation stage for one cluster and one label, given the
// OR of its matches' labels and the largest mass among them.
void ApplyPropagationRule( CCluster& cluster, int stage, int label, int matchLabels, int64_t matchMass )
{
	switch( stage ) {
		case 0:
			// Stage 0 reads labels 0 and writes labels 1; a label 1 set by an earlier visit
			// stands.
			if( cluster.Label( 1 ) != 0 ) {
				return;
			}
			if( label == LightLabel ) {
				// One light match is enough even beside dark ones, but the cluster must hold more
				// than half the mass of its heaviest match: against 100, a mass of 51 passes and
				// 50 does not.
				if( ( matchLabels & LightLabel ) != 0 && 2 * cluster.Mass > matchMass ) {
					cluster.SetLabel( 1, LightLabel );
				}
			} else {
				// Dark needs every labelled match to be dark, since one light match makes the OR
				// differ from DarkLabel. Otherwise the cluster's own label 0 is carried over; if
				// that is 0, a later visit may still set it.
				cluster.SetLabel( 1, matchLabels == DarkLabel ? DarkLabel : cluster.Label( 0 ) );
			}
			return;
		case 2:
			// The cluster's own stage-2 label outranks anything taken from its matches.
			if( cluster.Label( 2 ) != 0 ) {
				cluster.SetLabel( 3, cluster.Label( 2 ) );
			}
			if( cluster.Label( 3 ) == 0 ) {
				if( label == LightLabel ? ( matchLabels & LightLabel ) != 0 : matchLabels == DarkLabel ) {
					cluster.SetLabel( 3, label );
				}
			}
			return;
		case 4:
			// Here both sides need unanimity: mixed matches give both bits and equal neither
			// label. Unlabelled matches add no bits and so do not block.
			if( cluster.Label( 4 ) == 0 && matchLabels == label ) {
				cluster.SetLabel( 4, label );
			}
			return;
		default:
			TWK_INTERNAL_ERROR( "labels propagate at stages 0, 2 and 4" );
	}
}

void PropagateInStrip( const CHistoRow& previous, CHistoRow& current, const CHistoRow& next, int strip, int stage, int label )
{
	CStripDesc& desc = current.Strip( strip );
	// At either end of the band a side neighbour is the empty descriptor, which yields no match.
	const CStripDesc* neighbours[] = { &current.Neighbour( strip - 1 ), &previous.Neighbour( strip ), &current.Neighbour( strip + 1 ),
		&next.Neighbour( strip ) };
	for( CCluster& cluster : desc.Clusters ) {
		int matchLabels = 0;
		int64_t matchMass = 0;
		for( const CStripDesc* neighbour : neighbours ) {
			const int found = FindNearestCluster( *neighbour, cluster );
			// The empty cluster has label 0 and mass 0, so a missing match changes neither the OR
			// nor the maximum.
			const CCluster& match = found >= 0 ? neighbour->Clusters[found] : EmptyCluster();
			matchLabels |= match.Label( stage );
			matchMass = std::max( matchMass, match.Mass );
		}
		ApplyPropagationRule( cluster, stage, label, matchLabels, matchMass );
	}
	// Clusters stand in increasing level order, so whatever lies below a light one becomes light
	// too, even if it was dark. This writes the stage being read, so strips visited later see the
	// result.
	const int lastLight = LastLightCluster( desc, stage );
	for( int i = 0; i < lastLight; i++ ) {
		desc.Clusters[i].SetLabel( stage, LightLabel );
	}
}

// The last step of the fill: from the strips above, level 47 without one.
int LevelFromAbove( const CStripDesc& up, const CStripDesc& upLeft, const CStripDesc& upRight )
{
	if( up.IsEmpty() ) {
		return DefaultStripLevel;
	}
	if( !upLeft.IsEmpty() && !upRight.IsEmpty() ) {
		return 2 * ( upLeft.ThresholdLevel + up.ThresholdLevel ) / 4;
	}
	if( !upRight.IsEmpty() ) {
		return ( up.ThresholdLevel + upRight.ThresholdLevel ) / 2;
	}
	if( !upLeft.IsEmpty() ) {
		return ( upLeft.ThresholdLevel + up.ThresholdLevel ) / 2;
	}
	return up.ThresholdLevel;
}

// References into the bands, not copies: Left already shows the level given to it earlier in the
// same fill, while Right is still untouched by it.
struct CNeighbourhood {
	const CStripDesc& Left;
	const CStripDesc& Right;
	const CStripDesc& Up;
	const CStripDesc& UpLeft;
	const CStripDesc& UpRight;
	const CStripDesc& Down;
	const CStripDesc& DownLeft;
	const CStripDesc& DownRight;
};

// The fill's steps in order; -1 when the level taken is unresolved itself.
int FillFromNeighbours( const CStripDesc& d, const CNeighbourhood& n, bool leftHadThreshold )
{
	const CStripDesc& left = n.Left;
	// Levels 30 and 37 average to 33; 30 and 38 are too far apart and fall through to the next
	// steps.
	if( n.Right.HasThreshold() && AreCompatible( d, left ) && AreCompatible( d, n.Right )
		&& std::abs( left.ThresholdLevel - n.Right.ThresholdLevel ) < AveragedNeighbourSpread ) {
		return ( left.ThresholdLevel + n.Right.ThresholdLevel ) / 2;
	}
	if( leftHadThreshold && AreCompatible( d, left ) ) {
		return left.ThresholdLevel;
	}
	bool fromAbove = !d.Clusters.IsEmpty();
	// A strip without clusters takes the level of a left neighbour that has none either, because
	// AllSimilar holds vacuously.
	if( !left.IsEmpty() && left.Clusters.Count() == d.Clusters.Count() ) {
		if( AllSimilar( d, left ) ) {
			return left.ThresholdLevel;
		}
		fromAbove = true;
	}
	if( fromAbove ) {
		// Directly above comes before the diagonals. A compatible strip that is itself unresolved
		// returns -1 here, which the caller handles.
		for( const CStripDesc* above : { &n.Up, &n.UpLeft, &n.UpRight } ) {
			if( AreCompatible( d, *above ) ) {
				return above->ThresholdLevel;
			}
		}
		if( !d.Clusters.IsEmpty() && n.DownLeft.HasThreshold() && n.Down.HasThreshold() && n.DownRight.HasThreshold()
			&& AllSimilar( d, n.DownLeft ) && AllSimilar( d, n.Down ) && AllSimilar( d, n.DownRight ) ) {
			return ( n.DownRight.ThresholdLevel + n.Down.ThresholdLevel + n.DownLeft.ThresholdLevel ) / 3;
		}
	}
	// Reached only when the left level was itself filled in, as a compatible left strip with its
	// own threshold has returned above.
	if( AreCompatible( d, left ) ) {
		return left.ThresholdLevel;
	}
	return LevelFromAbove( n.Up, n.UpLeft, n.UpRight );
}

} // namespace

void SetFirstLabels( CHistoRow& band )
{
	for( int i = 0; i < band.StripCount(); i++ ) {
		CStripDesc& strip = band.Strip( i );
		for( CCluster& cluster : strip.Clusters ) {
			if( cluster.MeanLevel < LightMeanLevel ) {
				cluster.SetLabel( 0, LightLabel );
			}
			// Tested second, so dark replaces light if both conditions hold.
			if( cluster.CoreEnd == MaxLevel ) {
				cluster.SetLabel( 0, DarkLabel );
			}
		}
		if( strip.Clusters.Count() > 1 ) {
			strip.Clusters[0].SetLabel( 0, LightLabel );
		}
	}
}

void LabelByThreshold( CHistoRow& band, int stage )
{
	for( int i = 0; i < band.StripCount(); i++ ) {
		CStripDesc& strip = band.Strip( i );
		const int n = strip.ThresholdLevel;
		if( n == -1 ) {
			continue;
		}
		for( CCluster& cluster : strip.Clusters ) {
			// The threshold level belongs to the dark side. With n = 30, a core 10..29 is light,
			// 30..40 is dark and 25..35 is left alone.
			if( cluster.CoreEnd < n ) {
				cluster.SetLabel( stage, LightLabel );
			} else if( cluster.CoreStart >= n ) {
				cluster.SetLabel( stage, DarkLabel );
			}
		}
	}
}

void PropagateLabels( const CHistoRow& previous, CHistoRow& current, const CHistoRow& next, int stage )
{
	if( stage != 0 && stage != 2 && stage != 4 ) {
		TWK_INTERNAL_ERROR( "labels propagate at stages 0, 2 and 4" );
	}
	// Light makes both sweeps before dark starts, so dark sees the outcome of light. At stage 4
	// labels are read and written in the same slot, so the two directions can carry one along the
	// whole band.
	for( const int label : { LightLabel, DarkLabel } ) {
		for( int i = current.StripCount() - 1; i >= 0; i-- ) {
			PropagateInStrip( previous, current, next, i, stage, label );
		}
		for( int i = 0; i < current.StripCount(); i++ ) {
			PropagateInStrip( previous, current, next, i, stage, label );
		}
	}
}

void ChooseThreshold( CStripDesc& strip )
{
	const int n = strip.CandidateLevel;
	if( n == -1 ) {
		return;
	}
	const CCluster* q = nullptr;
	for( const CCluster& cluster : strip.Clusters ) {
		// The first cluster in level order wins where spans meet. The extra level is there because
		// a threshold of RightMinimum + 1 still puts the minimum itself on the light side.
		if( cluster.LeftMinimum <= n && n <= cluster.RightMinimum + 1 ) {
			q = &cluster;
			break;
		}
	}
	if( q == nullptr ) {
		strip.ThresholdLevel = n;
	} else if( q->CoreStart <= n && n <= q->CoreEnd ) {
		strip.ThresholdLevel = -1;
	} else if( !IsEdgeCluster( strip, *q ) ) {
		strip.ThresholdLevel = n;
	} else if( strip.Clusters.Count() == 1 ) {
		strip.ThresholdLevel = -1;
	} else if( n < q->CoreStart ) {
		// With core 20..30 and minima 15 and 35, a candidate of 17 moves to 15, 33 moves to 35,
		// and 36 stays.
		strip.ThresholdLevel = q->LeftMinimum;
	} else if( n <= q->RightMinimum ) {
		strip.ThresholdLevel = q->RightMinimum;
	} else {
		strip.ThresholdLevel = n;
	}
}

int ThresholdBetween( const CStripDesc& strip, int light, int dark )
{
	TWK_ASSERT( 0 <= light && light < dark && dark < strip.Clusters.Count() );
	// Clusters strictly between light and dark count for neither side; equal masses choose the
	// dark cluster's minimum.
	int64_t below = 0;
	for( int i = 0; i <= light; i++ ) {
		below += strip.Clusters[i].Mass;
	}
	int64_t above = 0;
	for( int i = dark; i < strip.Clusters.Count(); i++ ) {
		above += strip.Clusters[i].Mass;
	}
	if( above < below ) {
		return std::min( strip.Clusters[light].RightMinimum + 1, MaxLevel );
	}
	return strip.Clusters[dark].LeftMinimum;
}

// The current ThresholdLevel is not tested and may be overwritten, so the caller picks the strips.
// If no case applies it stays as it was.
void ResolveThreshold( CStripDesc& strip, bool firstPass )
{
	const int light = LastLightCluster( strip, 4 );
	const int dark = FirstDarkCluster( strip, 4 );
	const int count = strip.Clusters.Count();
	if( light >= 0 && dark == light + 1 ) {
		// One-sided evidence counts only after the first pass: with the top cluster light the
		// level goes above it, with the bottom one dark it goes below.
		strip.ThresholdLevel = ThresholdBetween( strip, light, dark );
	} else if( !firstPass && light >= 0 && light == count - 1 ) {
		strip.ThresholdLevel = std::min( strip.Clusters[light].RightMinimum + 1, MaxLevel );
	} else if( !firstPass && dark == 0 ) {
		strip.ThresholdLevel = strip.Clusters[0].LeftMinimum;
	} else if( count == 2 && light < 0 && dark < 0 && !IsEdgeCluster( strip, strip.Clusters[0] )
			   && !IsEdgeCluster( strip, strip.Clusters[1] ) ) {
		strip.ThresholdLevel = ThresholdBetween( strip, 0, 1 );
	}
}

// Not symmetric: unmatched clusters of other are ignored, those of strip are weighed. A strip
// without clusters is compatible with any non-empty other.
bool AreCompatible( const CStripDesc& strip, const CStripDesc& other )
{
	if( other.IsEmpty() ) {
		return false;
	}
	const int64_t mass = TotalMass( strip );
	for( const CCluster& cluster : strip.Clusters ) {
		const int match = FindNearestCluster( other, cluster );
		if( match >= 0 ) {
			// With a total mass of 1600, an unmatched cluster of 99 is tolerated and one of 100 is
			// not.
			if( !PeaksAgree( cluster.PeakCount, other.Clusters[match].PeakCount ) ) {
				return false;
			}
		} else if( mass <= SmallClusterShare * cluster.Mass ) {
			return false;
		}
	}
	for( const CCluster& cluster : other.Clusters ) {
		const int match = FindNearestCluster( strip, cluster );
		if( match >= 0 && !PeaksAgree( cluster.PeakCount, strip.Clusters[match].PeakCount ) ) {
			return false;
		}
	}
	return true;
}

// The width is the first argument's, so swapping the arguments can change the answer. Two
// unlabelled clusters are never similar. With core width 10, means 5 apart pass and 6 apart fail.
bool AreSimilar( const CCluster& cluster, const CCluster& other )
{
	return ( cluster.Label( 4 ) & other.Label( 4 ) ) != 0 && 2 * std::abs( cluster.MeanLevel - other.MeanLevel ) <= cluster.CoreWidth();
}

void FillMissingThresholds( const CHistoRow& previous, CHistoRow& current, const CHistoRow& next )
{
	bool leftHadThreshold = false;
	for( int i = 0; i < current.StripCount(); i++ ) {
		CStripDesc& strip = current.Strip( i );
		if( strip.HasThreshold() ) {
			leftHadThreshold = true;
			continue;
		}
		const CNeighbourhood n{ current.Neighbour( i - 1 ), current.Neighbour( i + 1 ), previous.Neighbour( i ), previous.Neighbour( i - 1 ),
			previous.Neighbour( i + 1 ), next.Neighbour( i ), next.Neighbour( i - 1 ), next.Neighbour( i + 1 ) };
		int level = FillFromNeighbours( strip, n, leftHadThreshold );
		// A level taken from an unresolved neighbour falls back to the strips
		// above, and to the default level without them.
		if( level < 0 ) {
			level = LevelFromAbove( n.Up, n.UpLeft, n.UpRight );
		}
		// Stored at once, so the next strip sees it as its left level; the flag below marks it as
		// filled rather than found.
		strip.ThresholdLevel = level >= 0 ? level : DefaultStripLevel;
		leftHadThreshold = false;
	}
}

} // namespace Image
