// The merger's letter size order and the dominant text angle: letters from
// the median size outward, each adding the histogram of the directions in
// which it sees its nearest neighbours, until the summed histogram is narrow.
#include "image/text/ConnectedAreaMerger.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::RoundToInt;

namespace {

// Stepping x from -1 by 1/180 an entry.
std::array<double, 360> MakeAcosDegreeTable()
{
	// Entry i holds the arc cosine, in degrees, of -1 + i/180: entry 0 is 180, entry 180 about 90,
	// entry 359 about 6. A cosine of exactly 1 has no entry of its own.
	std::array<double, 360> table{};
	double x = -1.0;
	for( double& entry : table ) {
		entry = std::acos( x ) * 180 / std::numbers::pi;
		x += 1.0 / 180;
	}
	return table;
}

constexpr double TinyBin = 1.6666666666666668e-12;
// The spread of the summed histogram, in bins, at which the estimate stops.
constexpr double NarrowSpread = 15.0;
// Letters that contribute before the spread is tested, at most.
constexpr int SpreadTestLetters = 50;
// Neighbours that a letter's direction histogram takes, at most.
constexpr size_t NeighbourCount = 31;

void Normalize( CDirectionHistogram& histogram )
{
	double sum = 0;
	for( const double v : histogram ) {
		sum += v;
	}
	// A histogram that sums to zero stays as it is, which avoids a division by zero.
	if( sum > 0 ) {
		for( double& v : histogram ) {
			v /= sum;
		}
	}
}

} // namespace

const std::array<double, 360> AcosDegreeTable = MakeAcosDegreeTable();

// Looks the angle up by the rounded cosine: 0.5 gives 1.5 * 0.5 * 360 = 270, whose entry is 60
// degrees. A cosine of 1 gives 360, wraps to entry 0 and answers 180, which is the same undirected
// line as 0 degrees.
double AcosDegrees( double cos )
{
	const int j = RoundToInt( ( cos + 1 ) * 0.5 * 360 ) % 360;
	return AcosDegreeTable[static_cast<size_t>( j < 0 ? j + 360 : j )];
}

namespace {

// The statistics; without the shape (entropy and the higher moments) when
// only the spread is wanted.
std::array<double, 6> HistogramStatistics( const CDirectionHistogram& histogram, int last, bool withShape )
{
	// last is the index of the final bin counted, not a length.
	if( last < 0 || last >= DirectionBinCount ) {
		TWK_INTERNAL_ERROR( "histogram statistics beyond the bins" );
	}
	double sum = 0;
	double weighted = 0;
	for( int i = 0; i <= last; i++ ) {
		if( histogram[static_cast<size_t>( i )] < 0 ) {
			TWK_INTERNAL_ERROR( "a negative histogram bin" );
		}
		sum += histogram[static_cast<size_t>( i )];
		weighted += i * histogram[static_cast<size_t>( i )];
	}
	std::array<double, 6> result{ sum, 0, 0, 0, 0, 0 };
	// With next to no mass the mean is undefined, so the sum is returned with zeros after it.
	if( sum < TinyBin ) {
		return result;
	}
	const double mean = weighted / sum;
	double entropy = 0;
	double variance = 0;
	double third = 0;
	double fourth = 0;
	for( int i = 0; i <= last; i++ ) {
		const double x = histogram[static_cast<size_t>( i )];
		// Near-empty bins are skipped, which also keeps the logarithm away from zero.
		if( x > TinyBin ) {
			const double p = x / sum;
			const double d = i - mean;
			variance += d * d * p;
			if( withShape ) {
				entropy -= p * std::log( p );
				third += d * d * d * p;
				fourth += d * d * d * d * p;
			}
		}
	}
	result[1] = mean;
	// The standard deviation in bins: equal mass in bins 10 and 20 has mean 15 and spread 5.
	result[2] = std::sqrt( variance );
	result[3] = entropy;
	// The root brings the third moment back to bins and keeps its sign, so -8 becomes -2.
	result[4] = std::cbrt( std::fabs( third ) ) * ( third > 0 ? 1 : -1 );
	result[5] = std::sqrt( std::sqrt( fourth ) );
	return result;
}

} // namespace

std::array<double, 6> GetHistogramStatistics( const CDirectionHistogram& histogram, int last )
{
	return HistogramStatistics( histogram, last, true );
}

// Ties go to the lowest bin, and an all-zero histogram answers 0.
int FindHistogramMaximum( const CDirectionHistogram& histogram )
{
	int best = 0;
	for( int i = 1; i < DirectionBinCount; i++ ) {
		if( histogram[static_cast<size_t>( i )] > histogram[static_cast<size_t>( best )] ) {
			best = i;
		}
	}
	return best;
}

// A list within the limit keeps its query order; only a longer one is sorted by distance and cut.
void CConnectedAreaMerger::KeepNearest( Twk::CArray<CKDPoint>& entries, const Twk::CPoint& c, size_t count )
{
	if( entries.size() <= count ) {
		return;
	}
	const auto squared = [&c]( const CKDPoint& p ) {
		// Widened to 64 bits before squaring, since the square of a difference above 46340
		// overflows an int.
		const int64_t dx = int64_t{ p.x } - c.x;
		const int64_t dy = int64_t{ p.y } - c.y;
		return dx * dx + dy * dy;
	};
	// A stable sort lets points at equal distance keep the tree's order, so the cut is repeatable.
	std::stable_sort( entries.begin(), entries.end(), [&]( const CKDPoint& a, const CKDPoint& b ) { return squared( a ) < squared( b ); } );
	entries.resize( count );
}

// Must run again whenever the letters change: Index is a position in Letters, and
// MakeSizeOrderQueue compares only the counts.
void CConnectedAreaMerger::MakeSizeRecords( CLetterLayer& layer )
{
	layer.SizeRecords.clear();
	layer.SizeRecords.reserve( layer.Letters.size() );
	for( size_t i = 0; i < layer.Letters.size(); i++ ) {
		const CLetterArea& letter = *layer.Letters[i];
		layer.SizeRecords.push_back( CLetterSizeRecord{ layer.Letters[i], static_cast<int>( i ), std::min( letter.Width(), letter.Height() ) } );
	}
	std::stable_sort( layer.SizeRecords.begin(), layer.SizeRecords.end(),
		[]( const CLetterSizeRecord& a, const CLetterSizeRecord& b ) { return a.SmallerSide < b.SmallerSide; } );
}

CStackQueue<int> CConnectedAreaMerger::MakeSizeOrderQueue( const CLetterLayer& layer ) const
{
	const int n = static_cast<int>( layer.Letters.size() );
	if( layer.SizeRecords.size() != layer.Letters.size() ) {
		TWK_INTERNAL_ERROR( "size records that are not the letters'" );
	}
	Twk::CArray<int> order;
	order.reserve( static_cast<size_t>( n ) );
	if( n > 0 ) {
		const int middle = n / 2;
		order.push_back( layer.SizeRecords[static_cast<size_t>( middle )].Index );
		// Steps outward on both sides, smaller first; when one side runs out the other goes on
		// alone. Five records come in sorted positions 2, 1, 3, 0, 4, and four in 2, 1, 3, 0.
		for( int below = middle - 1, above = middle + 1; below >= 0 || above < n; below--, above++ ) {
			if( below >= 0 ) {
				order.push_back( layer.SizeRecords[static_cast<size_t>( below )].Index );
			}
			if( above < n ) {
				order.push_back( layer.SizeRecords[static_cast<size_t>( above )].Index );
			}
		}
	}
	return CStackQueue<int>( std::move( order ) );
}

void CConnectedAreaMerger::EstimateTextAngle()
{
	const CLetterLayer& layer = estimateAngleOnLightLayer ? light : dark;
	// With 20 letters the limit is 20, which processed cannot exceed, so the whole queue is used.
	// With 200 the spread is first tested once 51 letters have contributed.
	const int limit = std::min( static_cast<int>( layer.Letters.size() ), SpreadTestLetters );
	CStackQueue<int> queue = MakeSizeOrderQueue( layer );
	int processed = 0;
	while( true ) {
		if( processed > limit ) {
			// A copy is normalized so that the running sum stays raw; scaling the sum itself would
			// make later letters outweigh earlier ones.
			CDirectionHistogram normalized = angleHistogram;
			Normalize( normalized );
			if( !( HistogramStatistics( normalized, DirectionBinCount - 1, false )[2] > NarrowSpread ) ) {
				break;
			}
		}
		if( queue.IsEmpty() ) {
			break;
		}
		const std::optional<CDirectionHistogram> letterHistogram = GetNeighbourDirectionHistogram( queue.Pop(), layer );
		// Letters that yield no histogram do not count towards the limit.
		if( letterHistogram.has_value() ) {
			for( int k = 0; k < DirectionBinCount; k++ ) {
				angleHistogram[static_cast<size_t>( k )] += ( *letterHistogram )[static_cast<size_t>( k )];
			}
			processed++;
		}
	}
	Normalize( angleHistogram );
	// Bin k stands for 3k degrees, so a peak in bin 30 means 90 degrees.
	SetTextAngle( 3.0 * FindHistogramMaximum( angleHistogram ) );
}

// Takes degrees. Both lines pass through the origin; the direction code later moves mainLine
// through a letter's centre.
void CConnectedAreaMerger::SetTextAngle( double theta )
{
	const double radians = theta * std::numbers::pi / 180;
	mainLine = CFloatLine( CFPoint( 0, 0 ), CFPoint( std::cos( radians ), std::sin( radians ) ) );
	crossLine = CFloatLine::CreateByDirection( mainLine.GetNormal(), CFPoint( 0, 0 ) );
}

std::optional<CDirectionHistogram> CConnectedAreaMerger::GetNeighbourDirectionHistogram( int index, const CLetterLayer& layer ) const
{
	const CLetterArea& letter = *layer.Letters.at( static_cast<size_t>( index ) );
	const int side = std::max( letter.Width(), letter.Height() );
	Twk::CRect window = letter;
	// Two longer sides are added all round: a 10 by 20 letter looks at a 90 by 100 window before
	// clipping to the image.
	window.Inflate( 2 * side, 2 * side );
	window = Twk::CRect::Intersection( window, imageRect );
	Twk::CArray<CKDPoint> neighbours = layer.CentreTree.FindInRect( window );
	// The tree holds the letter's own centre too. It is removed by index, before the cut, so that
	// it takes no neighbour's place.
	std::erase_if( neighbours, [index]( const CKDPoint& p ) { return p.index == index; } );
	const Twk::CPoint c = letter.Centre();
	KeepNearest( neighbours, c, NeighbourCount );
	if( neighbours.size() < 3 ) {
		return std::nullopt;
	}
	CDirectionHistogram histogram{};
	for( const CKDPoint& p : neighbours ) {
		if( p.x == c.x && p.y == c.y ) {
			continue;
		}
		const int dx = p.x - c.x;
		const int dy = p.y - c.y;
		double angle = AcosDegrees( Drennix::Geometry::CosAngle( Drennix::Geometry::CVector( 1, 0 ), Drennix::Geometry::CVector( dx, dy ) ) );
		// Folds opposite directions together: (1, -1) is about 45 degrees and becomes 135, the
		// same as (-1, 1).
		if( dy < 0 ) {
			angle = 180 - angle;
		}
		const int bin = RoundToInt( angle / 3 ) % DirectionBinCount;
		const double squared = static_cast<double>( int64_t{ dx } * dx + int64_t{ dy } * dy );
		// Weight falls with the squared distance: a neighbour 10 pixels away adds 0.01, one 20
		// away 0.0025.
		histogram[static_cast<size_t>( bin )] += 1 / ( squared > 0 ? squared : 1.0 );
	}
	double sum = 0;
	for( const double v : histogram ) {
		sum += v;
	}
	// Happens when the neighbours all share the letter's centre and were skipped.
	if( !( sum > 0 ) ) {
		return std::nullopt;
	}
	// Scaled to sum 1, so that tightly and widely spaced letters weigh the same in the total.
	for( double& v : histogram ) {
		v /= sum;
	}
	if( histogram[static_cast<size_t>( FindHistogramMaximum( histogram ) )] < 0.5 * sum ) {
		return std::nullopt;
	}
	return histogram;
}

} // namespace Image
