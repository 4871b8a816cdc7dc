// Candidate thresholds of strips and the single-cluster search.
#include "image/binarization/StripCandidates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// Fixed point of the curves: 1024 is 1.
constexpr int64_t One = 1024;
constexpr int OneShift = 10;
// Count limits in units of the strip area's root: ceil (limit / 77 s).
constexpr int64_t CountScale = 77;
// With a strip area root of 77 the three limits are 50, 3000 and 1200 crossings; a root half as
// large halves them, rounded up.
constexpr int64_t MeanContrastCrossings = 50;
constexpr int64_t HighCrossings = 3000;
constexpr int64_t MiddleCrossings = 1200;
// The least score of a candidate.
constexpr int64_t MinCandidateScore = 150;
// The penalty ramps: an unbalanced split, a busy Euler curve, many crossings.
constexpr int64_t UnbalancedPenalty = 896;
// The factor falls slowly from 1024 at 100 to 896 at 150, then steeply to 0 at 400.
constexpr int64_t EulerRampStart = 100;
constexpr int64_t EulerRampBend = 150;
constexpr int64_t EulerRampEnd = 400;
// Peaks closer to either end than this are not searched.
constexpr int FirstSearchedPeak = 4;
// Both last peaks lie four below the end of their curve: index 64 for curves over positions, 63
// for B, which is searched over levels.
constexpr int LastSearchedPeak = 60;
constexpr int LastSearchedFlatPeak = 59;
constexpr int SeparatedPeaks = 4;

// C++ division cuts towards zero, so a negative quotient with a remainder is lowered by one: -7 /
// 2 gives -3, and -6 > -7 makes it -4. The divisor must be positive.
int64_t FloorDiv( int64_t value, int64_t divisor )
{
	const int64_t quotient = value / divisor;
	return quotient * divisor > value ? quotient - 1 : quotient;
}

// Ties go to the rightmost index, which makes this the mirror image of a search for the first
// maximum.
int LastMaximum( const int64_t* curve, int from, int to )
{
	int best = from;
	for( int k = from + 1; k <= to; k++ ) {
		if( curve[k] >= curve[best] ) {
			best = k;
		}
	}
	return best;
}

// Strict on the left only, so a flat stretch can count at its left end alone: in 5, 3, 3, 4 index
// 1 is a minimum and index 2 is not. Both neighbours are read, so k must not be an end of the
// curve.
bool IsLocalMinimum( const int64_t* curve, int k )
{
	return curve[k] < curve[k - 1] && curve[k] <= curve[k + 1];
}

bool IsLocalMaximum( const int64_t* curve, int k )
{
	return curve[k] > curve[k - 1] && curve[k] >= curve[k + 1];
}

// ratio x curve[from], rounded with halves upwards.
int64_t ShoulderLimit( const int64_t* curve, int from, int numerator, int denominator )
{
	// A quarter of 10 is 2.5: ( 2 * 10 + 4 ) / 8 gives 3.
	return FloorDiv( 2 * numerator * curve[from] + denominator, 2 * static_cast<int64_t>( denominator ) );
}

// The shoulder walk from a peak in direction step (+1 or -1): k runs while
// inRange (k) holds.
template<class TInRange>
int FindShoulder( const int64_t* curve, int from, int step, int numerator, int denominator, TInRange inRange )
{
	const int64_t limit = ShoulderLimit( curve, from, numerator, denominator );
	int k = from + step;
	// The range test comes before any read at k, because the loop looks as far as k + 2 * step;
	// the callers' inRange keeps that index inside the curve.
	if( !inRange( k ) ) {
		return -1;
	}
	// Slopes are taken in walking direction, so going down they are negative, and the smallest one
	// is the steepest.
	int64_t slopeIn = curve[k] - curve[from];
	int64_t slopeOut = curve[k + step] - curve[k];
	int64_t steepest = std::min( slopeIn, slopeOut );
	for( ;; ) {
		if( curve[k] < limit ) {
			return -1;
		}
		const int64_t next = curve[k + 2 * step] - curve[k + step];
		// A shoulder is a step no steeper than the one before, flatter than the one after, and
		// flatter than 5/6 of the steepest so far. For 100, 70, 60, 30 from index 0 the slopes are
		// -30, -10, -30; at k = 1, -10 passes all three tests (the last limit is -25), so 1 is
		// returned if 70 reaches the limit.
		if( slopeOut >= slopeIn && slopeOut > next && slopeOut > 5 * steepest / 6 ) {
			return k;
		}
		k += step;
		slopeIn = slopeOut;
		slopeOut = next;
		steepest = std::min( steepest, next );
		if( !inRange( k ) ) {
			return -1;
		}
	}
}

enum TCountClass { CC_None, CC_Low, CC_Middle, CC_High };

// A count equal to the middle limit belongs to no class: with limits 3000 and 1200, 1200 is
// CC_None, 1201 and 3000 are CC_Middle, 3001 is CC_High.
TCountClass ClassOf( int64_t count, int64_t high, int64_t middle )
{
	if( count > high ) {
		return CC_High;
	}
	if( count > middle ) {
		return CC_Middle;
	}
	return count < middle ? CC_Low : CC_None;
}

// trunc (1024 (numerator x value) / (denominator x maximum)), nothing when
// the maximum or the numerator is 0.
int64_t NormalizedTerm( int64_t numerator, int64_t denominator, int64_t value, int64_t maximum )
{
	if( maximum == 0 || numerator == 0 ) {
		return 0;
	}
	return static_cast<int64_t>(
		static_cast<double>( numerator ) * static_cast<double>( value ) / ( static_cast<double>( denominator ) * static_cast<double>( maximum ) )
		* static_cast<double>( One ) );
}

int64_t BalanceFactor( int64_t below, int64_t above )
{
	// Full marks need the smaller side to be more than 1/8 and less than 2/5 of the larger. 100
	// against 400 passes; 300 against 400 fails, so a nearly even split is lowered to 896 as well.
	const bool balanced = below < above ? 8 * below > above && 5 * below < 2 * above : below < 8 * above && 2 * below > 5 * above;
	return balanced ? One : UnbalancedPenalty;
}

int64_t EulerFactor( int64_t e )
{
	if( e < EulerRampStart ) {
		return One;
	}
	if( e < EulerRampBend ) {
		// Midway, at e = 125, this takes away 3200 / 51200 * 1024 = 64 and leaves 960.
		return One - static_cast<int64_t>( static_cast<double>( ( e - EulerRampStart ) * 128 ) / -51200.0 * -1024.0 );
	}
	if( e < EulerRampEnd ) {
		// At e = 150 this gives 896, where the first ramp ends, and at 275 it gives 448.
		return static_cast<int64_t>( static_cast<double>( ( e - EulerRampEnd ) * UnbalancedPenalty ) / -256000.0 * 1024.0 );
	}
	return 0;
}

// Needs t1 > t2 > 0, as a positive area root gives; otherwise the divisions below could be by
// zero.
int64_t CrossingFactor( int64_t c, int64_t t1, int64_t t2 )
{
	if( c > t1 ) {
		return 0;
	}
	if( c < t2 ) {
		// The shift rounds down, so x is minus c / 8 without its fraction. With t2 = 1200, c = 600
		// gives x = -75 and a factor of 1024 - 64 = 960.
		const int64_t x = ( 1023 - 128 * c ) >> OneShift;
		return One - static_cast<int64_t>( static_cast<double>( x ) / static_cast<double>( t2 ) * -1024.0 );
	}
	// The second ramp meets the first at c = t2 with 896 and reaches 0 at c = t1.
	const int64_t y = ( UnbalancedPenalty * ( c - t1 ) + 1023 ) >> OneShift;
	return static_cast<int64_t>( static_cast<double>( y ) / static_cast<double>( t2 - t1 ) * 1024.0 );
}

// The two searches, mirrored: towards the dark end (step +1) from the
// crossings' first peak, or towards the light end (step -1) from their last.
// ahead (a, b): a lies beyond b in the direction of the search.
int SearchFrom( const CStripHistograms& strip, int step )
{
	const int64_t* c = strip.C;
	const int64_t* d = strip.D;
	const int64_t* e = strip.E;
	const auto ahead = [step]( int a, int b ) { return step * a > step * b; };
	const int kC = step > 0 ? FirstMaximum( c, 0, PositionCount - 1 ) : LastMaximum( c, 0, PositionCount - 1 );
	// The first local minimum of E from kC on, in the search direction.
	int euler = -1;
	// The start is pulled off the curve's ends because the minimum test reads both neighbours.
	for( int k = step > 0 ? std::max( kC, 1 ) : std::min( kC, PositionCount - 2 ); k >= 1 && k < PositionCount - 1 && euler < 0; k += step ) {
		euler = IsLocalMinimum( e, k ) ? k : -1;
	}
	// The local maximum of D farthest ahead.
	int m = -1;
	// Walks against the search direction from the far end, so the first hit is the farthest
	// maximum.
	for( int k = step > 0 ? PositionCount - 2 : 1; k >= 1 && k < PositionCount - 1 && m < 0; k -= step ) {
		m = IsLocalMaximum( d, k ) ? k : -1;
	}
	if( m < 0 ) {
		return -1;
	}
	// Close to the crossings' peak, without a shoulder on its near side, the
	// contrast sums' far shoulder may take the maximum's place.
	if( !ahead( m, kC + 2 * step ) ) {
		// The near side is the one behind the peak: left when searching to the right, right when
		// searching to the left.
		const bool nearShoulder = step > 0 ? FindLeftShoulder( c, kC, 1, 3 ) != -1 : FindRightShoulder( c, kC, PositionCount - 1, 1, 3 ) != -1;
		if( !nearShoulder ) {
			const int shoulder = step > 0 ? FindRightShoulder( d, LastMaximum( d, 0, PositionCount - 1 ), PositionCount - 1, 1, 3 )
										  : FindLeftShoulder( d, FirstMaximum( d, 0, PositionCount - 1 ), 1, 3 );
			// The shoulder replaces the maximum only if it lies farther ahead; otherwise m stays.
			m = shoulder != -1 && ahead( shoulder, m ) ? shoulder : m;
		}
	}
	if( euler == -1 || !ahead( m, euler ) ) {
		// With no Euler minimum short of m, the middle is taken, cut to an integer: peaks at 20
		// and 31 give 25.
		return ( kC + m ) / 2;
	}
	if( ahead( kC, m ) ) {
		return euler;
	}
	// The first lowest E from kC to m.
	int lowest = kC;
	for( int k = kC + step; k != m + step; k += step ) {
		lowest = e[k] < e[lowest] ? k : lowest;
	}
	// If E is lowest only at m itself, the first local minimum is used instead, so the result
	// stays short of m.
	return ahead( m, lowest ) ? lowest : euler;
}

} // namespace

void BuildMeanContrast( const CStripHistograms& strip, int stripAreaRoot, int64_t* m )
{
	std::fill( m, m + PositionCount, 0 );
	// A position must exceed this count to open or close the range, so that means over a few pairs
	// do not stretch it.
	const int64_t least = CeilDiv( MeanContrastCrossings * stripAreaRoot, CountScale );
	int first = -1;
	int last = -1;
	for( int t = 0; t < PositionCount; t++ ) {
		if( strip.C[t] > least ) {
			first = first < 0 ? t : first;
			last = t;
		}
	}
	if( first < 0 ) {
		return;
	}
	// Smoothed counts may leave a gap inside the range; its mean stays 0.
	for( int t = first; t <= last; t++ ) {
		m[t] = strip.C[t] > 0 ? strip.D[t] * One / strip.C[t] : 0;
	}
	// Keep the curve from where it starts rising to where it stops falling.
	int f = first;
	while( f <= last && m[f] <= 0 ) {
		f++;
	}
	if( f > last ) {
		std::fill( m, m + PositionCount, 0 );
		return;
	}
	// Skips a falling or flat start. In 0, 5, 3, 8, 9, 4, 6, 0 the front cut moves from the 5 to
	// the 3 and the rear cut from the 6 to the 4, which keeps 3, 8, 9, 4.
	while( f < PositionCount - 1 && m[f] >= m[f + 1] ) {
		f++;
	}
	int l = last;
	// Needs no lower bound: the check of f above has shown a positive value at or before last.
	while( m[l] <= 0 ) {
		l--;
	}
	while( l > 0 && m[l] >= m[l - 1] ) {
		l--;
	}
	// A curve that only rises or only falls brings the cuts together or past each other, and
	// nothing of it is kept.
	if( f < l ) {
		std::fill( m, m + f, 0 );
		std::fill( m + l + 1, m + PositionCount, 0 );
	} else {
		std::fill( m, m + PositionCount, 0 );
	}
	Smooth121( m, PositionCount );
	BoxFilter5( m, PositionCount, PositionCount - 2 );
}

void BuildScore( const CStripHistograms& strip, const int64_t* m, int stripAreaRoot, int64_t* score )
{
	// Stays flat at 1024 when the strip has no crossings; ChooseCandidate tests the contrast sums
	// separately.
	std::fill( score, score + LevelCount, One );
	if( SumRange( strip.C, 0, PositionCount - 1 ) != 0 ) {
		const int kD = FirstMaximum( strip.D, 0, PositionCount - 1 );
		const int kM = FirstMaximum( m, 0, PositionCount - 1 );
		const int64_t dMax = strip.D[kD];
		const int64_t mMax = m[kM];
		const int64_t t1 = CeilDiv( HighCrossings * stripAreaRoot, CountScale );
		const int64_t t2 = CeilDiv( MiddleCrossings * stripAreaRoot, CountScale );
		const int64_t cD = strip.C[kD];
		const int64_t cM = strip.C[kM];
		// r = numerator / denominator weighs the contrast sums, 1 - r the mean contrast.
		int64_t numerator = 1;
		int64_t denominator = 1;
		const TCountClass classD = ClassOf( cD, t1, t2 );
		if( cD == 0 && cM == 0 ) {
		} else if( classD != CC_None && classD == ClassOf( cM, t1, t2 ) ) {
			// Counts of the same class: cD = 100 and cM = 200 give r = 200 / 400, equal weights.
			numerator = 2 * cD;
			denominator = cM + 2 * cD;
		} else if( cD < cM ) {
			// With limits 3000 and 1200, cD = 1000 and cM = 2000 differ in class and give r = 4000
			// / 6000, two thirds for the contrast sums.
			numerator = 4 * cD;
			denominator = cM + 4 * cD;
		} else {
			// The other way round, cD = 2000 and cM = 1000 give r = 2000 / 6000, one third.
			numerator = cD;
			denominator = cD + 4 * cM;
		}
		// At level k, below holds the pixels of levels under k and above those from k on; both are
		// therefore updated after the score is taken.
		int64_t below = 0;
		int64_t above = SumRange( strip.A, 0, MaxLevel );
		for( int k = 0; k < LevelCount; k++ ) {
			const int64_t mix = NormalizedTerm( numerator, denominator, strip.D[k], dMax )
				+ NormalizedTerm( denominator - numerator, denominator, m[k], mMax );
			// Each factor has 1024 as 1, so a shift follows each product: 960 and 896 give 840,
			// and a balance factor of 896 lowers that to 735.
			const int64_t penalty =
				( ( ( EulerFactor( strip.E[k] ) * CrossingFactor( strip.C[k], t1, t2 ) ) >> OneShift ) * BalanceFactor( below, above ) ) >> OneShift;
			// Rounds up: a mix of 512 with penalty 735 is 367.5 and becomes 368.
			score[k] = ( ( ( mix * One * penalty ) >> OneShift ) + 1023 ) >> OneShift;
			below += strip.A[k];
			above -= strip.A[k];
		}
	}
	Smooth121( score, LevelCount );
	BoxFilter5( score, LevelCount, LevelCount - 2 );
}

int ChooseCandidate( const CStripDesc& desc, const CStripHistograms& strip, const int64_t* score )
{
	if( SumRange( strip.D, 0, PositionCount - 1 ) == 0 ) {
		return -1;
	}
	const int light = LastLightCluster( desc, 1 );
	const int dark = FirstDarkCluster( desc, 1 );
	int lo = 0;
	if( light >= 0 ) {
		const CCluster& cluster = desc.Clusters[light];
		// An edge cluster bounds the search at its minimum, another one at the end of its core;
		// the dark side below mirrors this.
		lo = IsEdgeCluster( desc, cluster ) ? cluster.RightMinimum : cluster.CoreEnd;
	}
	int hi = MaxLevel;
	if( dark >= 0 ) {
		const CCluster& cluster = desc.Clusters[dark];
		hi = IsEdgeCluster( desc, cluster ) ? cluster.LeftMinimum : cluster.CoreStart;
	}
	if( hi < lo ) {
		return -1;
	}
	const int b = FirstMaximum( score, lo, hi );
	// e ends one past the plateau: for equal scores at 20 to 23 it is 24, and the result is ( 20 +
	// 23 ) / 2 = 21.
	int e = b + 1;
	while( e <= hi && score[e] == score[b] ) {
		e++;
	}
	return score[b] >= MinCandidateScore ? ( b + e - 1 ) / 2 : -1;
}

int FitToSingleCluster( const CStripDesc& desc, const CStripHistograms& strip, const int64_t* m, int n )
{
	if( n < 0 || desc.Clusters.Count() != 1 ) {
		return n;
	}
	const CCluster& q = desc.Clusters[0];
	int64_t below = SumRange( strip.A, 0, n - 1 );
	int64_t above = SumRange( strip.A, n, MaxLevel );
	// The walk stops once the mean contrast reaches one and a half times its value at n. Where
	// that value is 0 the limit is 0 too, and the candidate stays.
	const int64_t limitM = CeilDiv( 3 * m[n], 2 );
	if( n < q.CoreStart ) {
		if( 8 * below >= above ) {
			return n;
		}
		// The pixels below may grow by two fifths: from 100 the walk goes on until 140 are
		// reached. With none below, the limit is 0 and n stays.
		const int64_t limitA = CeilDiv( 7 * below, 5 );
		int k = n;
		while( k < q.CoreStart && below < limitA && m[k] < limitM ) {
			below += strip.A[k];
			k++;
		}
		// The result stays outside the core: a walk that reaches it ends one level before.
		return k < q.CoreStart ? k : q.CoreStart - 1;
	}
	if( n > q.CoreEnd ) {
		if( 8 * above >= below ) {
			return n;
		}
		const int64_t limitA = CeilDiv( 7 * above, 5 );
		int k = n;
		while( k > q.CoreEnd && above < limitA && m[k] < limitM ) {
			// above counts from level k on, so stepping down to k - 1 takes in level k - 1 first.
			above += strip.A[k - 1];
			k--;
		}
		return k > q.CoreEnd ? k : q.CoreEnd + 1;
	}
	return n;
}

// The two work curves are overwritten for each strip, so they need room for PositionCount and
// LevelCount entries and afterwards hold the last strip's values. The fit has to follow the
// choice, as it moves the level just stored and reads the same strip's mean contrast.
void CalculateCandidates( CHistoRow& band, bool fitToSingleCluster, int64_t* meanContrast, int64_t* score )
{
	const int root = band.Geometry().StripAreaRoot;
	for( int i = 0; i < band.StripCount(); i++ ) {
		const CStripHistograms strip = band.Histograms( i );
		CStripDesc& desc = band.Strip( i );
		BuildMeanContrast( strip, root, meanContrast );
		BuildScore( strip, meanContrast, root, score );
		desc.CandidateLevel = ChooseCandidate( desc, strip, score );
		if( fitToSingleCluster ) {
			desc.CandidateLevel = FitToSingleCluster( desc, strip, meanContrast, desc.CandidateLevel );
		}
	}
}

int FindRightShoulder( const int64_t* curve, int from, int to, int numerator, int denominator )
{
	// Leaves room for the walk, which reads two positions beyond k.
	if( from + 3 >= to ) {
		return -1;
	}
	return FindShoulder( curve, from, 1, numerator, denominator, [to]( int k ) { return k < to - 1; } );
}

int FindLeftShoulder( const int64_t* curve, int from, int numerator, int denominator )
{
	if( from - 3 < 1 ) {
		return -1;
	}
	return FindShoulder( curve, from, -1, numerator, denominator, []( int k ) { return k >= 2; } );
}

bool HasSeparatedPeaks( const CStripHistograms& strip )
{
	const int kD = FirstMaximum( strip.D, 0, PositionCount - 1 );
	const int kC = FirstMaximum( strip.C, 0, PositionCount - 1 );
	const int kB = FirstMaximum( strip.B, 0, MaxLevel );
	const auto searched = []( int k, int last ) { return k >= FirstSearchedPeak && k <= last; };
	if( !searched( kD, LastSearchedPeak ) || !searched( kC, LastSearchedPeak ) || !searched( kB, LastSearchedFlatPeak ) ) {
		return false;
	}
	// B and C peaking four or more positions apart is enough; closer peaks need a shoulder of B at
	// a quarter of its peak or higher.
	if( std::abs( kB - kC ) >= SeparatedPeaks ) {
		return true;
	}
	return FindLeftShoulder( strip.B, kB, 1, 4 ) != -1 || FindRightShoulder( strip.B, kB, MaxLevel, 1, 4 ) != -1;
}

int SearchFromLight( const CStripHistograms& strip )
{
	return SearchFrom( strip, 1 );
}

int SearchFromDark( const CStripHistograms& strip )
{
	return SearchFrom( strip, -1 );
}

void SearchSingleClusterStrip( CStripDesc& desc, const CStripHistograms& strip )
{
	if( desc.Clusters.Count() > 1 || !HasSeparatedPeaks( strip ) ) {
		return;
	}
	const int t = desc.ThresholdLevel;
	// Searches from the side that holds more pixels, a tie going to the light side. Level t is in
	// both sums and so does not tip the balance; ThresholdLevel must be set beforehand.
	const int level = SumRange( strip.A, 0, t ) > SumRange( strip.A, t, MaxLevel ) ? SearchFromDark( strip ) : SearchFromLight( strip );
	// Only a level of the strip, outside every edge range (ends included).
	if( level < 0 || level > MaxLevel ) {
		return;
	}
	const bool inEdgeRange = std::any_of( desc.EdgeRanges.begin(), desc.EdgeRanges.end(),
		[level]( const CEdgeRange& range ) { return range.Start <= level && level <= range.End; } );
	if( !inEdgeRange ) {
		// Candidate and threshold change together; on the other paths both keep their earlier
		// values.
		desc.CandidateLevel = level;
		desc.ThresholdLevel = level;
	}
}

void SearchSingleClusterStrips( CHistoRow& band )
{
	for( int i = 0; i < band.StripCount(); i++ ) {
		SearchSingleClusterStrip( band.Strip( i ), band.Histograms( i ) );
	}
}

} // namespace Image
