/*
 * Turns the samples gathered per block into features, the features into a class, and the classes
 * into shares of the page. Analyze sets the sample limit from the whole grid, classes and tallies
 * the blocks one by one, and then fills a fresh result. A feature group starts as one value per
 * direction, which DescribeDirections reduces to seven numbers. Reading the statistics folds their
 * pending sums, so the blocks are passed as mutable.
 */
#include "image/quality/ImageBlurStatisticsAnalyzerImpl.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image {

namespace {

constexpr double Tiny = 1e-8;
constexpr int32_t MaxMinBlockCount = 64;
// The diagonal component of a unit vector, as single precision holds it.
constexpr double Diagonal = static_cast<double>( 0.70710677f );
constexpr double UnitX[BlurDirectionCount] = { 1, Diagonal, 0, -Diagonal, -1, -Diagonal, 0, Diagonal };
constexpr double UnitY[BlurDirectionCount] = { 0, Diagonal, 1, Diagonal, 0, -Diagonal, -1, -Diagonal };

// The first index of each descriptor in the feature vector.
enum TDescriptorStart {
	// The starts lie seven apart because Put writes seven values from each; the last group covers
	// 126 to 132. PutHalf relies on the order of means, deviations, third moments and shares
	// within a half.
	SampleCounts = 0,
	FirstDistanceMeans = 7,
	FirstDistanceDeviations = 14,
	FirstDistanceThirdMoments = 21,
	FirstDistanceShares = 28,
	SecondDistanceMeans = 35,
	SecondDistanceDeviations = 42,
	SecondDistanceThirdMoments = 49,
	SecondDistanceShares = 56,
	FirstAmplitudeMeans = 63,
	FirstAmplitudeDeviations = 70,
	FirstAmplitudeThirdMoments = 77,
	FirstAmplitudeShares = 84,
	SecondAmplitudeMeans = 91,
	SecondAmplitudeDeviations = 98,
	SecondAmplitudeThirdMoments = 105,
	SecondAmplitudeShares = 112,
	DistanceCorrelations = 119,
	AmplitudeCorrelations = 126,
};

using CDirections = std::array<double, BlurDirectionCount>;

// The per-direction values of one half.
struct CHalfValues {
	CDirections DistanceMeans{};
	CDirections DistanceDeviations{};
	CDirections DistanceThirdMoments{};
	CDirections DistanceShares{};
	CDirections AmplitudeMeans{};
	CDirections AmplitudeDeviations{};
	CDirections AmplitudeThirdMoments{};
	CDirections AmplitudeShares{};
};

void AddHalf( CMomentStatistics& distance, CMomentStatistics& amplitude, int k, int32_t total, CHalfValues& half )
{
	const size_t i = static_cast<size_t>( k );
	const bool odd = k % 2 != 0;
	// Odd directions step diagonally in the detector, so a distance of 4 steps there is 4 x 1.414
	// = 5.66 pixels; amplitudes are gray levels and stay unscaled.
	const double scale = odd ? std::numbers::sqrt2 : 1.0;
	half.DistanceMeans[i] = distance.Mean() * scale;
	half.DistanceDeviations[i] = distance.StdDev() * scale;
	half.DistanceThirdMoments[i] = distance.ThirdMoment() * scale;
	// Sum is read directly, which works because Mean above has folded the pending part. The total
	// includes this direction's own samples, so it is at least 1 here.
	half.DistanceShares[i] = odd ? distance.Sum / total * std::numbers::sqrt2 : distance.Sum / ( total + Tiny );
	half.AmplitudeMeans[i] = amplitude.Mean();
	half.AmplitudeDeviations[i] = amplitude.StdDev();
	half.AmplitudeThirdMoments[i] = amplitude.ThirdMoment();
	amplitude.Fold();
	half.AmplitudeShares[i] = amplitude.Sum / ( total + Tiny );
}

void Put( CBlurFeatureVector& vector, int start, const CDirections& values )
{
	const CBlurDescriptor descriptor = DescribeDirections( values );
	std::copy( descriptor.begin(), descriptor.end(), vector.Features.begin() + start );
}

void PutHalf( CBlurFeatureVector& vector, const CHalfValues& half, int distanceStart, int amplitudeStart )
{
	Put( vector, distanceStart, half.DistanceMeans );
	Put( vector, distanceStart + 7, half.DistanceDeviations );
	Put( vector, distanceStart + 14, half.DistanceThirdMoments );
	Put( vector, distanceStart + 21, half.DistanceShares );
	Put( vector, amplitudeStart, half.AmplitudeMeans );
	Put( vector, amplitudeStart + 7, half.AmplitudeDeviations );
	Put( vector, amplitudeStart + 14, half.AmplitudeThirdMoments );
	Put( vector, amplitudeStart + 21, half.AmplitudeShares );
}

// Sum / Count after folding, 0 for an empty record.
double PlainMean( CMomentStatistics& moments )
{
	moments.Fold();
	return moments.Count > 0 ? moments.Sum / moments.Count : 0.0;
}

// The correlation of a product sum and its two records; 0 when the
// deviations' product is at most Tiny.
double Correlation( const CProductSum& products, CMomentStatistics& first, CMomentStatistics& second )
{
	// StdDev gives 0 below two values, so such records end in the 0 below; the negated test sends
	// a NaN there too.
	const double deviations = second.StdDev() * first.StdDev();
	if( !( deviations > Tiny ) ) {
		return 0.0;
	}
	return ( products.Total() / products.Count - PlainMean( first ) * PlainMean( second ) ) / deviations;
}

int32_t BlockSampleCount( const CBlurBlockStatistics& block )
{
	int32_t count = 0;
	for( const CBlurDirectionStatistics& direction : block.Directions ) {
		count += direction.SampleCount();
	}
	return count;
}

} // namespace

CBlurDescriptor DescribeDirections( const CDirections& v )
{
	CBlurDescriptor descriptor{};
	double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxxx = 0, sxxy = 0, sxyy = 0, syyy = 0;
	CMomentStatistics moments;
	for( int k = 0; k < BlurDirectionCount; k++ ) {
		const double value = v[static_cast<size_t>( k )];
		// A zero adds nothing to the sums, but counted as a value it would pull the mean down: a
		// lone 4 among zeros has the mean 4, not 0.5.
		if( value == 0 ) {
			continue;
		}
		const double x = value * UnitX[k];
		const double y = value * UnitY[k];
		sx += x;
		sy += y;
		sxx += x * x;
		syy += y * y;
		sxy += x * y;
		sxxx += x * x * x;
		sxxy += x * x * y;
		sxyy += x * y * y;
		syyy += y * y * y;
		moments.Add( value );
	}
	const double s = sxx + syy;
	if( std::fabs( s ) <= Tiny ) {
		return descriptor;
	}
	// 0 when the directions balance, near 1 when they lie on one axis: eight equal ones give sxx =
	// syy = 4 and sxy = 0, so 0; a lone 2 in direction 0 gives 16 / (16 + Tiny).
	descriptor[0] = ( 4 * sxy * sxy + ( sxx - syy ) * ( sxx - syy ) ) / ( s * s + Tiny );
	descriptor[1] = s;
	descriptor[2] = moments.Mean();
	descriptor[3] = moments.StdDev();
	descriptor[4] = moments.ThirdMoment();
	// Central moments about the mean of the eight points.
	const double mu30 = sxxx - 3.0 / 8 * sx * sxx + sx * sx * sx / 32;
	const double mu03 = syyy - 3.0 / 8 * sy * syy + sy * sy * sy / 32;
	const double mu21 = sxxy - sx * sxy / 4 - sy * sxx / 8 + sx * sx * sy / 32;
	const double mu12 = sxyy - sy * sxy / 4 - sx * syy / 8 + sy * sy * sx / 32;
	// Both sums of squares keep their value when the points are turned about the origin, so the
	// same pattern starting at another direction gives the same pair, rounding aside.
	descriptor[5] = ( 3 * mu21 - mu03 ) * ( 3 * mu21 - mu03 ) + ( mu30 - 3 * mu12 ) * ( mu30 - 3 * mu12 );
	descriptor[6] = ( mu03 + mu21 ) * ( mu03 + mu21 ) + ( mu30 + mu12 ) * ( mu30 + mu12 );
	return descriptor;
}

CImageBlurStatisticsAnalyzer::CImageBlurStatisticsAnalyzer( double t, const CBlurDecisionTree* tree ) :
	t( t ),
	tree( tree != nullptr ? tree : &CBlurDecisionTree::BuiltIn() )
{
}

CBlurFeatureVector CImageBlurStatisticsAnalyzer::ComputeFeatures( CBlurBlockStatistics& block ) const
{
	CBlurFeatureVector vector;
	int32_t firstTotal = 0;
	int32_t secondTotal = 0;
	for( const CBlurDirectionStatistics& direction : block.Directions ) {
		direction.CheckCounts();
		firstTotal += direction.FirstDistance.Count;
		secondTotal += direction.SecondDistance.Count;
		vector.Counts[2] += direction.FirstIrregularCount;
		vector.Counts[3] += direction.SecondIrregularCount;
	}
	vector.Counts[0] = firstTotal;
	vector.Counts[1] = secondTotal;
	CDirections samples{};
	CDirections distanceCorrelations{};
	CDirections amplitudeCorrelations{};
	CHalfValues first;
	CHalfValues second;
	for( int k = 0; k < BlurDirectionCount; k++ ) {
		CBlurDirectionStatistics& direction = block.Directions[static_cast<size_t>( k )];
		const size_t i = static_cast<size_t>( k );
		if( direction.FirstDistance.Count > minDirectionCount ) {
			// Both halves add to the same entry, so ten edges measured on both sides give 20.
			samples[i] += direction.FirstDistance.Count;
			AddHalf( direction.FirstDistance, direction.FirstAmplitude, k, firstTotal, first );
		}
		if( direction.SecondDistance.Count > minDirectionCount ) {
			samples[i] += direction.SecondDistance.Count;
			AddHalf( direction.SecondDistance, direction.SecondAmplitude, k, secondTotal, second );
		}
		// A correlation needs two products or more, which also keeps its divisor above 0. Swapping
		// the halves in OrderHalves leaves the product sums valid, since a product does not depend
		// on the order.
		if( direction.DistanceProducts.Count > 1 ) {
			distanceCorrelations[i] = Correlation( direction.DistanceProducts, direction.FirstDistance, direction.SecondDistance );
			amplitudeCorrelations[i] = Correlation( direction.AmplitudeProducts, direction.FirstAmplitude, direction.SecondAmplitude );
		}
	}
	if( firstTotal + secondTotal > 0 ) {
		Put( vector, SampleCounts, samples );
		Put( vector, DistanceCorrelations, distanceCorrelations );
		Put( vector, AmplitudeCorrelations, amplitudeCorrelations );
	}
	if( firstTotal > 0 ) {
		PutHalf( vector, first, FirstDistanceMeans, FirstAmplitudeMeans );
	}
	if( secondTotal > 0 ) {
		PutHalf( vector, second, SecondDistanceMeans, SecondAmplitudeMeans );
	}
	return vector;
}

bool CImageBlurStatisticsAnalyzer::IsDecided( const CBlurFeatureVector& vector ) const
{
	return vector.Counts[0] > minBlockCount || vector.Counts[1] > minBlockCount;
}

int32_t CImageBlurStatisticsAnalyzer::ClassifyBlock( CBlurBlockStatistics& block ) const
{
	const CBlurFeatureVector vector = ComputeFeatures( block );
	return IsDecided( vector ) ? tree->Classify( vector, t ) : 1;
}

void CImageBlurStatisticsAnalyzer::PrepareGrid( const CBlurBlockGrid& blocks )
{
	columns = blocks.Columns();
	rows = blocks.Rows();
	int32_t largest = 0;
	for( const CBlurBlockStatistics& block : blocks.Records() ) {
		largest = std::max( largest, BlockSampleCount( block ) );
	}
	// An eighth of the fullest block's samples, at most 64: 400 samples give 50, 1000 give 125 and
	// so 64. On a grid without samples the limit is 0, and the strict comparison in IsDecided
	// still leaves the blocks undecided.
	minBlockCount = std::min( MaxMinBlockCount, largest >> 3 );
	minDirectionCount = 0;
}

void CImageBlurStatisticsAnalyzer::Analyze( Twk::CPtr<CImageBlurDetectorResult>& result, CBlurBlockGrid& blocks )
{
	PrepareGrid( blocks );
	int32_t counted = 0;
	int32_t classCounts[5] = {};
	Twk::CArray<Twk::CRect> class2Blocks;
	Twk::CArray<Twk::CRect> class3Blocks;
	for( int32_t r = 0; r < rows; r++ ) {
		for( int32_t c = 0; c < columns; c++ ) {
			const int32_t blockClass = ClassifyBlock( blocks( r, c ) );
			if( blockClass < 0 || blockClass > 4 ) {
				TWK_INTERNAL_ERROR( "a block class outside 0 to 4" );
			}
			if( blockClass == 1 ) {
				continue;
			}
			// Class 0 blocks enter this count too, so the three class ratios can add up to less
			// than 1.
			counted++;
			classCounts[blockClass]++;
			// The rectangle is the full block: in a page 300 wide the second column spans 256 to
			// 512, past the right border.
			const Twk::CRect rect( BlurBlockSide * c, BlurBlockSide * r, BlurBlockSide * ( c + 1 ), BlurBlockSide * ( r + 1 ) );
			if( blockClass == 2 ) {
				class2Blocks.push_back( rect );
			} else if( blockClass == 3 ) {
				class3Blocks.push_back( rect );
			}
		}
	}
	Twk::CPtr<CImageBlurDetectorResult> made( new CImageBlurDetectorResult );
	// With no decided block the result keeps the values it was created with, and no ratio is
	// divided by zero.
	if( counted >= 1 ) {
		made->SetAnalyzedRatio( static_cast<double>( counted ) / ( static_cast<double>( columns ) * rows ) );
		made->SetClass2Ratio( static_cast<double>( classCounts[2] ) / counted );
		made->SetClass3Ratio( static_cast<double>( classCounts[3] ) / counted );
		made->SetClass4Ratio( static_cast<double>( classCounts[4] ) / counted );
		made->SetClass2Blocks( class2Blocks );
		made->SetClass3Blocks( class3Blocks );
	}
	result = made;
}

} // namespace Image
