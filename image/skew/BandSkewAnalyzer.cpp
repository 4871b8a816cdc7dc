/*
 * Measures the skew angle of a zone of a page from stripe profiles computed beforehand at a set of
 * angles. For a trial angle the zone's stripes are shifted along the slant and summed into one
 * profile, whose quality tells how well the angle fits. The search goes from a coarse grid to
 * one-degree steps, then to fine steps and a parabola fitted through the peak, and gives up as
 * soon as a stage has no clear winner. The zone's mean and variance must be calculated before any
 * quality is asked for, and the working buffers are shared, so each new profile overwrites the
 * last.
 */
#include "image/skew/BandSkewAnalyzer.h"

#include "image/skew/IntensityProfile.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Errors.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Image {

namespace {

constexpr double Pi = 3.141592653589793;
constexpr int StripeHeight = CHorzStripesProfiles::StripeHeight;
// The middle of a stripe's rows, where its profile is placed.
constexpr double StripeCentre = 7.5;
// Quality thresholds of a zone angle, plain and relaxed.
constexpr double ZoneThreshold = 0.17;
constexpr double RelaxedZoneThreshold = 0.05;
// A trial angle within this part of the step from a search angle uses that
// angle's profile alone.
constexpr double BlendLimit = 0.02;
// Zones darker or more varied than these parts of the page's darkness (and
// its square) are searched.
constexpr double MinMeanShare = 0.01;
constexpr double MinVarianceShare = 0.01;
// The fine search: samples 0.2 degrees apart, 2 degrees either side.
constexpr int FineSamples = 21;
constexpr double FineStep = 0.2;
// One-degree steps, so 11 samples reach 5 degrees to either side.
constexpr int AroundSamples = 11;
// Rivals of the best sample.
constexpr double RivalMinRise = 0.02;
constexpr double RivalHeight = 0.6;
constexpr double RivalRise = 0.3;
// The peak fit.
constexpr double MinPeakValue = 0.01;
constexpr double PeakLevel = 0.33;
constexpr double SharpWidth = 1.0;
constexpr double SharpnessScale = 10.0;

// A stripe's values added to out[d + k] for k in [from, to).
struct CStripeAddition {
	// The values belong to the stripe profiles and are only borrowed for the time of the addition.
	const float* Values;
	// May be negative when the stripe begins left of the output; From then skips the part that
	// would fall before out[0].
	int D;
	int From;
	int To;
};

// Stripes added together, at most this many.
constexpr int GroupStripes = 16;

#define BAND_AVX2 __attribute__( ( target( "avx2" ) ) )

using CAddFunction = int ( * )( float* target, const float* const* values, int count, bool fresh );

// target[k] takes values[0][k], values[1][k], .. values[Stripes - 1][k] one
// after another, for k below count; eight elements a step. A fresh target
// starts from zero and is not read. Answers where the rest begins.
template<int Stripes>
BAND_AVX2 int AddTogetherAvx2( float* target, const float* const* values, int count, bool fresh )
{
	const float* v[Stripes];
	for( int s = 0; s < Stripes; s++ ) {
		v[s] = values[s];
	}
	int k = 0;
	for( ; k + 8 <= count; k += 8 ) {
		__m256 sum = fresh ? _mm256_setzero_ps() : _mm256_loadu_ps( target + k );
		for( int s = 0; s < Stripes; s++ ) {
			sum = _mm256_add_ps( sum, _mm256_loadu_ps( v[s] + k ) );
		}
		_mm256_storeu_ps( target + k, sum );
	}
	return k;
}

template<int... N>
constexpr std::array<CAddFunction, sizeof...( N )> AddFunctions( std::integer_sequence<int, N...> )
{
	// The sequence counts 0 to 15, the template needs 1 to 16. The function for a count of stripes
	// therefore sits at index count - 1.
	return { &AddTogetherAvx2<N + 1>... };
}

// By the count of stripes, 1 to the group's size.
constexpr std::array<CAddFunction, GroupStripes> AddTogetherByCount = AddFunctions( std::make_integer_sequence<int, GroupStripes>() );

bool UseAvx2()
{
	static const bool supported = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return supported;
}

// Each loop carries on where the wider one stopped: with AVX2 a count of 15 is done as 8, 4 and 3
// elements. All three add the stripes to an element in the same order, which matters because float
// sums depend on it.
void AddTogether( float* target, const float* const* values, int stripes, int count, bool fresh = false )
{
	TWK_ASSERT( stripes >= 1 && stripes <= GroupStripes );
	int k = UseAvx2() ? AddTogetherByCount[static_cast<size_t>( stripes - 1 )]( target, values, count, fresh ) : 0;
	for( ; k + 4 <= count; k += 4 ) {
		__m128 sum = fresh ? _mm_setzero_ps() : _mm_loadu_ps( target + k );
		for( int s = 0; s < stripes; s++ ) {
			sum = _mm_add_ps( sum, _mm_loadu_ps( values[s] + k ) );
		}
		_mm_storeu_ps( target + k, sum );
	}
	for( ; k < count; k++ ) {
		float sum = fresh ? 0.0f : target[k];
		for( int s = 0; s < stripes; s++ ) {
			sum += values[s][k];
		}
		target[k] = sum;
	}
}

// values[i] * scale in place.
BAND_AVX2 int ScaleAvx2( float* values, int count, float scale )
{
	const __m256 factor = _mm256_set1_ps( scale );
	int i = 0;
	for( ; i + 8 <= count; i += 8 ) {
		_mm256_storeu_ps( values + i, _mm256_mul_ps( _mm256_loadu_ps( values + i ), factor ) );
	}
	return i;
}

// Works like AddTogether, with eight, then four, then single elements; the AVX2 part returns the
// index where the rest begins.
void Scale( float* values, int count, float scale )
{
	int i = UseAvx2() ? ScaleAvx2( values, count, scale ) : 0;
	const __m128 factor = _mm_set1_ps( scale );
	for( ; i + 4 <= count; i += 4 ) {
		_mm_storeu_ps( values + i, _mm_mul_ps( _mm_loadu_ps( values + i ), factor ) );
	}
	for( ; i < count; i++ ) {
		values[i] *= scale;
	}
}

// out[i] = w0 (lower[i] scale) + w1 (upper[i] scale): the blend of the two
// scaled profiles, in that order of operations.
BAND_AVX2 int BlendAvx2( float* out, const float* lower, const float* upper, int count, float scale, float w0, float w1 )
{
	const __m256 factor = _mm256_set1_ps( scale );
	const __m256 f0 = _mm256_set1_ps( w0 );
	const __m256 f1 = _mm256_set1_ps( w1 );
	int i = 0;
	for( ; i + 8 <= count; i += 8 ) {
		const __m256 l = _mm256_mul_ps( _mm256_loadu_ps( lower + i ), factor );
		const __m256 u = _mm256_mul_ps( _mm256_loadu_ps( upper + i ), factor );
		_mm256_storeu_ps( out + i, _mm256_add_ps( _mm256_mul_ps( f0, l ), _mm256_mul_ps( f1, u ) ) );
	}
	return i;
}

// Each input is scaled before it is weighted, in the vector loops and the tail alike. Multiplying
// scale and weight together first would round differently.
void Blend( float* out, const float* lower, const float* upper, int count, float scale, float w0, float w1 )
{
	int i = UseAvx2() ? BlendAvx2( out, lower, upper, count, scale, w0, w1 ) : 0;
	const __m128 factor = _mm_set1_ps( scale );
	const __m128 f0 = _mm_set1_ps( w0 );
	const __m128 f1 = _mm_set1_ps( w1 );
	for( ; i + 4 <= count; i += 4 ) {
		const __m128 l = _mm_mul_ps( _mm_loadu_ps( lower + i ), factor );
		const __m128 u = _mm_mul_ps( _mm_loadu_ps( upper + i ), factor );
		_mm_storeu_ps( out + i, _mm_add_ps( _mm_mul_ps( f0, l ), _mm_mul_ps( f1, u ) ) );
	}
	for( ; i < count; i++ ) {
		out[i] = w0 * ( lower[i] * scale ) + w1 * ( upper[i] * scale );
	}
}

// Adds the stripes so that every element takes their values in the
// stripes' order: the same sums as adding the stripes one by one. Where all
// reach, the stripes go in together; outside, one after another. The first
// group of a profile clears its [0, length) itself instead.
void AddStripes( float* out, const CStripeAddition* a, int stripes, bool first, int length )
{
	// [lo, hi) is the part of the output that all stripes reach. Two stripes covering [2, 10) and
	// [5, 14) give [5, 10); the first then adds [2, 5) alone, the second [10, 14) alone, and both
	// go into [5, 10) together.
	int lo = INT32_MIN;
	int hi = INT32_MAX;
	for( int s = 0; s < stripes; s++ ) {
		lo = std::max( lo, a[s].D + a[s].From );
		hi = std::min( hi, a[s].D + a[s].To );
	}
	const bool together = lo < hi;
	if( first ) {
		// Only the outside is cleared here. The common part is written by the fresh AddTogether at
		// the end, which does not read the old contents.
		if( together ) {
			std::memset( out, 0, static_cast<size_t>( lo ) * sizeof( float ) );
			std::memset( out + hi, 0, static_cast<size_t>( length - hi ) * sizeof( float ) );
		} else {
			std::memset( out, 0, static_cast<size_t>( length ) * sizeof( float ) );
		}
	}
	const float* values[GroupStripes];
	for( int s = 0; s < stripes; s++ ) {
		const CStripeAddition& add = a[s];
		float* const target = out + add.D;
		// The stripe's elements outside [lo, hi).
		const int split = together ? lo - add.D : add.To;
		if( add.From < split ) {
			const float* v = add.Values + add.From;
			AddTogether( target + add.From, &v, 1, split - add.From );
		}
		if( together ) {
			const int resume = hi - add.D;
			if( resume < add.To ) {
				const float* v = add.Values + resume;
				AddTogether( target + resume, &v, 1, add.To - resume );
			}
			values[s] = add.Values + split;
		}
	}
	if( together ) {
		AddTogether( out + lo, values, stripes, hi - lo, first );
	}
}

// std::lround for offsets well inside the int range, without the call:
// half away from zero (the truncation and its remainder are exact).
int RoundOffset( double x )
{
	TWK_ASSERT( std::fabs( x ) < 1e9 );
	// The cast cuts towards zero, so the rest has the sign of x: 2.5 gives 2 and 0.5, hence 3, and
	// -2.5 gives -2 and -0.5, hence -3.
	int t = static_cast<int>( x );
	const double rest = x - t;
	if( rest >= 0.5 ) {
		t++;
	} else if( rest <= -0.5 ) {
		t--;
	}
	return t;
}

double Tangent( double degrees )
{
	return std::tan( degrees * Pi / 180 );
}

// 1 below a width of one degree, else S(10 / width).
CQuality Sharpness( double width )
{
	return CQuality::FromDouble( width < SharpWidth ? 1.0 : ShapingFunction( SharpnessScale / width ) );
}

} // namespace

// Least-squares fit of a x^2 + b x + c, with x measured from the middle of the samples in units of
// step, so c is the fitted value at the middle. The values 1, 0, 1 at step 1 give s0 = 2, s1 = 0,
// s2 = 2 and so a = 1, b = 0, c = 0. Three samples are the minimum, since two would make nn - 4
// zero.
void FitParabola( const double* values, int count, double step, double& a, double& b, double& c )
{
	TWK_ASSERT( values != nullptr && count >= 3 );
	TWK_ASSERT( step > 0 );
	const double m = ( count - 1 ) / 2.0;
	double s0 = 0;
	double s1 = 0;
	double s2 = 0;
	for( int i = 0; i < count; i++ ) {
		const double x = i - m;
		s0 += values[i];
		s1 += values[i] * x;
		s2 += values[i] * x * x;
	}
	// 64 bits: (N - 1)(N - 4) n passes 32 bits from 74 values on.
	const int64_t n = count;
	const int64_t nn = n * n;
	const double d1 = static_cast<double>( ( nn - 1 ) * ( nn - 4 ) * n );
	const double d4 = static_cast<double>( ( nn - 4 ) * n );
	a = ( 180.0 / d1 * s2 - 15.0 / d4 * s0 ) / ( step * step );
	b = 12.0 / static_cast<double>( ( nn - 1 ) * n ) * s1 / step;
	c = static_cast<double>( 3 * ( 3 * nn - 7 ) ) / static_cast<double>( 4 * ( nn - 4 ) * n ) * s0 - 15.0 / d4 * s2;
}

CBandSkewAnalyzer::CBandSkewAnalyzer( const CHorzStripesProfileSet& profiles, int width, int height, double darkness, int bandHeight,
	uint32_t flags ) :
	profiles( profiles ), width( width ), height( height ), flags( flags ), darkness( darkness ), bandHeight( bandHeight )
{
	TWK_ASSERT( !profiles.empty() );
	const CHorzStripesProfiles& first = *profiles.front();
	stripeCount = first.GetStripeCount();
	firstRow = first.GetFirstRow();
	double smallest = std::fabs( first.GetAngle() );
	for( size_t k = 0; k < profiles.size(); k++ ) {
		const CHorzStripesProfiles& p = *profiles[k];
		TWK_ASSERT( p.GetStripeCount() == stripeCount && p.GetFirstRow() == firstRow && p.GetWidth() == width );
		// CalculateProfile finds the neighbours of an angle by binary search, which needs the
		// profiles in ascending order of angle.
		TWK_ASSERT( k == 0 || p.GetAngle() >= profiles[k - 1]->GetAngle() );
		if( std::fabs( p.GetAngle() ) < smallest ) {
			smallest = std::fabs( p.GetAngle() );
			zeroIndex = static_cast<int>( k );
		}
	}
	// The coarse grid runs to 12 or 25 degrees, but its two end samples cannot win. The outermost
	// possible winners are 10 and 22.5 degrees, and the profiles must reach beyond those.
	const double reach = ( flags & NarrowRange ) != 0 ? 10.0 : 22.5;
	TWK_ASSERT( profiles.back()->GetAngle() > reach && first.GetAngle() < -reach );
}

double CBandSkewAnalyzer::Threshold() const
{
	return ( flags & RelaxedThresholds ) != 0 ? RelaxedZoneThreshold : ZoneThreshold;
}

// Turns rows into stripes, rounding outwards so that a partly covered stripe is included. With 16
// rows a stripe and firstRow 0, rows 20 to 40 give stripes [1, 3).
std::vector<CStripeRange> CBandSkewAnalyzer::ToStripeRanges( const std::vector<CRowRange>& rows ) const
{
	std::vector<CStripeRange> ranges;
	int previousEnd = INT32_MIN;
	for( const CRowRange& range : rows ) {
		// The row ranges must be sorted and must not overlap.
		TWK_ASSERT( range.first >= previousEnd );
		previousEnd = range.second;
		const int first = std::max( 0, static_cast<int>( std::floor( ( range.first - firstRow ) / static_cast<double>( StripeHeight ) ) ) );
		const int end = std::min( stripeCount, static_cast<int>( std::ceil( ( range.second - firstRow ) / static_cast<double>( StripeHeight ) ) ) );
		if( first >= end ) {
			continue;
		}
		if( !ranges.empty() && ranges.back().second >= first ) {
			// Ranges may meet at a stripe border and are then joined, but may not share a stripe:
			// rows 0 to 20 and 25 to 40 would give [0, 2) and [1, 3) and break this assertion.
			TWK_ASSERT( ranges.back().second == first );
			ranges.back().second = static_cast<uint16_t>( end );
		} else {
			ranges.emplace_back( static_cast<uint16_t>( first ), static_cast<uint16_t>( end ) );
		}
	}
	return ranges;
}

// Uses the profile set whose angle is nearest to zero. The values are divided by the stripe
// height, the same scale per row that the zone's profiles have, so that mean and variance can be
// compared with them. At least one stripe is required.
void CBandSkewAnalyzer::CalculateZoneStatistics( const std::vector<CStripeRange>& ranges )
{
	const CHorzStripesProfiles& zero = *profiles[static_cast<size_t>( zeroIndex )];
	const int length = zero.GetProfileLength();
	double sum = 0;
	double squares = 0;
	int64_t count = 0;
	for( const CStripeRange& range : ranges ) {
		for( int j = range.first; j < range.second; j++ ) {
			const float* values = zero.GetStripeValues( j );
			for( int i = 0; i < length; i++ ) {
				const double v = values[i] / static_cast<double>( StripeHeight );
				sum += v;
				squares += v * v;
			}
			count += length;
		}
	}
	TWK_ASSERT( count > 0 );
	const double mean = sum / static_cast<double>( count );
	zoneMean = std::max( 0.0, mean );
	// Rounding can take the difference slightly below zero for an even zone, hence the clamp.
	zoneVariance = std::max( 0.0, squares / static_cast<double>( count ) - mean * mean );
}

// Leaves plain sums in out and returns the factor that turns them into means per row, so that a
// blend can apply it in the same pass as the weights.
float CBandSkewAnalyzer::SumsFrom( const CHorzStripesProfiles& stripes, const std::vector<CStripeRange>& ranges, double tangent,
	std::vector<float>& out ) const
{
	// Positions are counted along the zone's own slant, from its top row;
	// only those that every stripe of the zone covers are kept, so that the
	// ends, which fewer stripes reach, do not thin the profile's energy more
	// the steeper the trial angle (which would pull every angle towards 0).
	const int zoneTop = stripes.GetStripeFirstRow( ranges.front().first );
	const int zoneBottom = stripes.GetStripeFirstRow( ranges.back().second - 1 ) + StripeHeight;
	// How far the slant moves a position from the zone's top to its bottom. For 400 rows and a
	// tangent of 0.1 it is 40, so a width of 1000 keeps the 960 positions from 40 on.
	const long shift = std::lround( ( zoneBottom - zoneTop ) * tangent );
	const int slant = static_cast<int>( std::labs( shift ) );
	// A negative slant moves lower stripes to the left; the offset keeps their positions from
	// falling below zero.
	const double offset = shift < 0 ? static_cast<double>( slant ) : 0.0;
	// Positions [first, first + length) of the whole slanted projection.
	int first = slant;
	int length = width - slant;
	// When the slant is as wide as the page no position is covered by all stripes, so the whole
	// projection is used instead.
	if( length < 1 || slant == 0 ) {
		first = 0;
		length = slant + width;
	}
	out.resize( static_cast<size_t>( length ) );
	bool cleared = false;
	const int stripeLength = stripes.GetProfileLength();
	int used = 0;
	// The stripes go in by groups, in order.
	CStripeAddition pending[GroupStripes] = {};
	int held = 0;
	for( const CStripeRange& range : ranges ) {
		for( int j = range.first; j < range.second; j++ ) {
			// The output position of the stripe's value 0: the stripe's middle row carried along
			// the slant, less the origin at which its values start.
			const double x = ( stripes.GetStripeFirstRow( j ) - zoneTop + StripeCentre ) * tangent + offset - stripes.GetShiftOrigin();
			const int d = RoundOffset( x ) - first;
			// Clips the stripe to the output, so that d + from is not below 0 and d + to is not
			// above length. AddStripes does no checks of its own.
			const int from = std::max( 0, -d );
			const int to = std::min( stripeLength, length - d );
			if( from < to ) {
				pending[held++] = CStripeAddition{ stripes.GetStripeValues( j ), d, from, to };
				if( held == GroupStripes ) {
					AddStripes( out.data(), pending, held, !cleared, length );
					cleared = true;
					held = 0;
				}
			}
			// Stripes that miss the output are counted too. The factor then depends on the zone
			// alone, which lets two profile sets be blended with one scale.
			used++;
		}
	}
	if( held > 0 ) {
		AddStripes( out.data(), pending, held, !cleared, length );
	} else if( !cleared ) {
		std::memset( out.data(), 0, static_cast<size_t>( length ) * sizeof( float ) );
	}
	TWK_ASSERT( used > 0 );
	return 1.0f / static_cast<float>( StripeHeight * used );
}

// Blends the two sets whose angles enclose the trial angle, weighting the nearer one more: between
// 2 and 4 degrees, 2.5 takes 0.75 of the lower and 0.25 of the upper. Both are shifted by the
// trial angle's own tangent. Beyond either end of the set the end profile is used alone.
void CBandSkewAnalyzer::CalculateProfile( const std::vector<CStripeRange>& ranges, double angle )
{
	const double tangent = Tangent( angle );
	// Finds the first angle strictly above the trial one, so an exact match becomes the lower
	// neighbour with w1 = 0 and is used without blending.
	const auto above = std::upper_bound( profiles.begin(), profiles.end(), angle,
		[]( double a, const std::unique_ptr<CHorzStripesProfiles>& p ) { return a < p->GetAngle(); } );
	if( above == profiles.end() ) {
		ProfileFrom( *profiles.back(), ranges, tangent );
		return;
	}
	if( above == profiles.begin() ) {
		ProfileFrom( *profiles.front(), ranges, tangent );
		return;
	}
	const CHorzStripesProfiles& low = **( above - 1 );
	const CHorzStripesProfiles& high = **above;
	const double a0 = low.GetAngle();
	const double a1 = high.GetAngle();
	TWK_ASSERT( a0 <= angle && angle <= a1 && a0 < a1 );
	const double w0 = ( a1 - angle ) / ( a1 - a0 );
	const double w1 = ( angle - a0 ) / ( a1 - a0 );
	if( w0 < BlendLimit ) {
		ProfileFrom( high, ranges, tangent );
		return;
	}
	if( w1 < BlendLimit ) {
		ProfileFrom( low, ranges, tangent );
		return;
	}
	// Both sums share the zone's stripes and so the scale.
	const float scale = SumsFrom( low, ranges, tangent, lower );
	const float upperScale = SumsFrom( high, ranges, tangent, upper );
	TWK_ASSERT( upperScale == scale );
	TWK_ASSERT( lower.size() == upper.size() );
	profile.resize( lower.size() );
	Blend( profile.data(), lower.data(), upper.data(), static_cast<int>( profile.size() ), scale, static_cast<float>( w0 ), static_cast<float>( w1 ) );
}

void CBandSkewAnalyzer::ProfileFrom( const CHorzStripesProfiles& stripes, const std::vector<CStripeRange>& ranges, double tangent )
{
	const float scale = SumsFrom( stripes, ranges, tangent, profile );
	Scale( profile.data(), static_cast<int>( profile.size() ), scale );
}

// Leaves the profile of this angle in the shared buffer and rates it against the current zone's
// mean and variance, so CalculateZoneStatistics must have run for the same ranges.
CQuality CBandSkewAnalyzer::CalculateProfileQuality( const std::vector<CStripeRange>& ranges, double angle, int mode )
{
	CalculateProfile( ranges, angle );
	TWK_ASSERT( !profile.empty() && bandHeight >= 1 );
	return Image::CalculateProfileQuality( profile.data(), static_cast<int>( profile.size() ), zoneMean, zoneVariance, bandHeight, mode );
}

void CBandSkewAnalyzer::SampleQualities( std::vector<CSkewSample>& samples, const std::vector<CStripeRange>& ranges, int mode )
{
	TWK_ASSERT( bandHeight >= 1 );
	const size_t count = samples.size();
	if( count == 0 ) {
		return;
	}
	sampleProfiles.resize( count );
	samplePointers.resize( count );
	sampleLengths.resize( count );
	sampleQualities.resize( count );
	for( size_t i = 0; i < count; i++ ) {
		CalculateProfile( ranges, samples[i].Angle );
		TWK_ASSERT( !profile.empty() );
		// The swap hands the new profile to its slot without copying and takes the slot's old
		// buffer for the next round, where SumsFrom resizes and overwrites it. The pointer is
		// taken after the swap, when the slot's data stays put until the batch is rated.
		std::swap( profile, sampleProfiles[i] );
		samplePointers[i] = sampleProfiles[i].data();
		sampleLengths[i] = static_cast<int>( sampleProfiles[i].size() );
	}
	qualities.Calculate( samplePointers.data(), sampleLengths.data(), static_cast<int>( count ), zoneMean, zoneVariance, bandHeight, mode,
		sampleQualities.data() );
	for( size_t i = 0; i < count; i++ ) {
		samples[i].Quality = sampleQualities[i];
	}
	// The last sample's profile stays the analyzer's.
	profile = sampleProfiles.back();
}

// Returns the index of the best sample, or -1 when the peak is not clear: it lies at either end,
// has a serious rival, or an end sample exceeds ratio times its value.
int CBandSkewAnalyzer::FindBestSample( const std::vector<CSkewSample>& samples, double ratio )
{
	if( samples.empty() ) {
		return -1;
	}
	const int n = static_cast<int>( samples.size() );
	int best = 0;
	for( int j = 1; j < n; j++ ) {
		if( samples[static_cast<size_t>( j )].Quality > samples[static_cast<size_t>( best )].Quality ) {
			best = j;
		}
	}
	if( best == 0 || best == n - 1 ) {
		return -1;
	}
	const double top = samples[static_cast<size_t>( best )].Quality.Value();
	for( int j = 1; j < n - 1; j++ ) {
		if( j == best ) {
			continue;
		}
		const CQuality& q = samples[static_cast<size_t>( j )].Quality;
		const CQuality& before = samples[static_cast<size_t>( j - 1 )].Quality;
		const CQuality& after = samples[static_cast<size_t>( j + 1 )].Quality;
		// Only samples not lower than both neighbours can be rivals; the slopes of the main peak
		// drop out here.
		if( q < before || q < after ) {
			continue;
		}
		const double rise = std::min( q.Value() - before.Value(), q.Value() - after.Value() );
		// With a best value of 0.5 a rival must stand at least 0.01 above its neighbours, and also
		// either exceed 0.3 or rise by more than 0.15.
		if( rise >= RivalMinRise * top && ( q.Value() > RivalHeight * top || rise > RivalRise * top ) ) {
			return -1;
		}
	}
	if( samples.front().Quality.Value() > ratio * top || samples.back().Quality.Value() > ratio * top ) {
		return -1;
	}
	return best;
}

// Refines the coarse angle to the nearest degree. The limit for the ends is loose, 0.9 of the
// best, because the window is narrow and a broad peak is still high at its borders. The angle is
// changed only on success.
bool CBandSkewAnalyzer::SearchAroundAngle( const std::vector<CStripeRange>& ranges, double& angle )
{
	std::vector<CSkewSample> samples( AroundSamples );
	for( int i = 0; i < AroundSamples; i++ ) {
		samples[static_cast<size_t>( i )].Angle = angle - ( AroundSamples / 2 ) + i;
	}
	SampleQualities( samples, ranges, 0 );
	const int best = FindBestSample( samples, 0.9 );
	if( best < 0 || samples[static_cast<size_t>( best )].Quality.Value() < Threshold() ) {
		return false;
	}
	angle = samples[static_cast<size_t>( best )].Angle;
	return true;
}

// Fits twice: first through all samples, to reject shapes without a usable peak, then through the
// samples near the top, to place it. Angle and quality are written only on success.
bool CBandSkewAnalyzer::FitPeak( const std::vector<CSkewSample>& samples, const std::vector<CStripeRange>& ranges, double& angle,
	CQuality& quality )
{
	const int n = static_cast<int>( samples.size() );
	TWK_ASSERT( n >= 5 );
	std::vector<double> q( static_cast<size_t>( n ) );
	for( int i = 0; i < n; i++ ) {
		q[static_cast<size_t>( i )] = samples[static_cast<size_t>( i )].Quality.Value();
	}
	double a = 0, b = 0, c = 0;
	FitParabola( q.data(), n, FineStep, a, b, c );
	// A parabola that is flat or opens upwards has no maximum, and the divisions by a below need
	// it to be nonzero.
	if( a >= 0 ) {
		return false;
	}
	const double peak = c - b * b / ( 4 * a );
	if( peak < MinPeakValue ) {
		return false;
	}
	// The width is the distance between the parabola's zeros: a peak of 0.25 with a = -0.01 gives
	// 2 * sqrt( 25 ) = 10 degrees.
	if( Sharpness( 2 * std::sqrt( peak / std::fabs( a ) ) ) < CQuality( Twk::rational( 1, 10 ) ) ) {
		return false;
	}
	const auto highest = std::max_element( q.begin(), q.end() );
	const int top = static_cast<int>( highest - q.begin() );
	// Five samples around the highest, pushed inwards at the ends: of 21 samples, a top at 20
	// gives 16 to 20 and a top at 1 gives 0 to 4.
	int lo = std::min( n - 5, std::max( top - 2, 0 ) );
	int hi = lo + 4;
	TWK_ASSERT( lo >= 0 && hi < n );
	// The window grows over neighbours that lie in the upper third or so of the range: with values
	// from 0.3 to 0.6 the level is 0.6 - 0.33 * 0.3 = 0.501.
	const double level = *highest - PeakLevel * ( *highest - *std::min_element( q.begin(), q.end() ) );
	while( lo > 0 && q[static_cast<size_t>( lo - 1 )] >= level ) {
		lo--;
	}
	while( hi < n - 1 && q[static_cast<size_t>( hi + 1 )] >= level ) {
		hi++;
	}
	FitParabola( q.data() + lo, hi - lo + 1, FineStep, a, b, c );
	if( a >= 0 ) {
		return false;
	}
	const double peak2 = c - b * b / ( 4 * a );
	if( peak2 < MinPeakValue ) {
		return false;
	}
	const double width2 = 2 * std::sqrt( peak2 / std::fabs( a ) );
	// The fit counts from the middle of its window, so that middle is added back: a window of 8 to
	// 12 is centred on sample 10, which is 2 degrees past the first angle, and -b / ( 2a ) moves
	// from there to the vertex.
	const double peakAngle = samples.front().Angle + FineStep * ( lo + ( hi - lo ) * 0.5 ) - b / ( 2 * a );
	// A vertex outside the fitted samples would be extrapolated, so it is refused.
	if( peakAngle < samples[static_cast<size_t>( lo )].Angle || peakAngle > samples[static_cast<size_t>( hi )].Angle ) {
		return false;
	}
	// The quality is measured anew at the fitted angle, which lies between samples, and lowered by
	// the sharpness when the peak is wide.
	const CQuality peakQuality = Sharpness( width2 ) * CalculateProfileQuality( ranges, peakAngle, 2 );
	if( !( peakQuality > CQuality( Twk::rational( 0 ) ) ) ) {
		return false;
	}
	angle = peakAngle;
	quality = peakQuality;
	return true;
}

// Returns false, with angle and quality untouched, when the zone is too faint or too even or when
// any stage of the search fails. The rows must touch at least one stripe, as the statistics
// assert.
bool CBandSkewAnalyzer::FindZoneAngle( const std::vector<CRowRange>& rows, double& angle, CQuality& quality )
{
	const std::vector<CStripeRange> ranges = ToStripeRanges( rows );
	CalculateZoneStatistics( ranges );
	if( zoneMean < MinMeanShare * darkness || zoneVariance < MinVarianceShare * darkness * darkness ) {
		return false;
	}
	const bool narrow = ( flags & NarrowRange ) != 0;
	// 13 samples from -12 to 12 degrees by 2, or 21 samples from -25 to 25 by 2.5.
	const int coarseCount = narrow ? 13 : 21;
	const double coarseFirst = narrow ? -12.0 : -25.0;
	const double coarseStep = narrow ? 2.0 : 2.5;
	std::vector<CSkewSample> coarse( static_cast<size_t>( coarseCount ) );
	for( int i = 0; i < coarseCount; i++ ) {
		coarse[static_cast<size_t>( i )].Angle = coarseFirst + coarseStep * i;
	}
	SampleQualities( coarse, ranges, 0 );
	const int best = FindBestSample( coarse, 0.5 );
	if( best < 0 ) {
		return false;
	}
	double centre = coarse[static_cast<size_t>( best )].Angle;
	if( !SearchAroundAngle( ranges, centre ) ) {
		return false;
	}
	std::vector<CSkewSample> fine( FineSamples );
	for( int i = 0; i < FineSamples; i++ ) {
		fine[static_cast<size_t>( i )].Angle = ( centre - 2.0 ) + FineStep * i;
	}
	SampleQualities( fine, ranges, 1 );
	double peakAngle = 0;
	CQuality peakQuality;
	if( !FitPeak( fine, ranges, peakAngle, peakQuality ) ) {
		return false;
	}
	// FitPeak accepts any positive quality; the zone's threshold is applied here, after the
	// sharpness has been taken into account.
	if( peakQuality.Value() < Threshold() ) {
		return false;
	}
	angle = peakAngle;
	quality = peakQuality;
	return true;
}

} // namespace Image
