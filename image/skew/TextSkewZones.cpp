/*
 * Cuts an image into overlapping zones and condenses the angles found in them into at most two
 * groups. FindZonesAngles fills the zone records through the analyzer, asks FindSplitZone where
 * the angle changes, evaluates one or two ranges with CalculateGroupAngle and leaves the weak
 * groups to FilterGroups. The Excluded marks in the records are working state shared by these
 * steps: each evaluation resets those of its own range first, and CalculateGroupStatistics skips
 * the marked zones.
 */
#include "image/skew/TextSkewZones.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

constexpr double GroupThreshold = 0.17;
constexpr double RelaxedGroupThreshold = 0.05;
// Two groups differ by at least this many degrees.
constexpr double MinSplitAngle = 0.8;
// In square degrees: zones within 0.2 degrees of the mean are kept however small the spread is.
constexpr double MinOutlierThreshold = 0.04;
// Also square degrees. A spread of this size, 0.8 degrees squared, cuts a group's quality to 1 /
// (1 + 3), a quarter.
constexpr double SpreadScale = 0.64;
// A second group is kept above this part of the better one's quality.
constexpr int WeakGroupDenominator = 4;

int64_t Round( double value )
{
	return std::llround( value );
}

} // namespace

int CZoneRecord::Length() const
{
	int length = 0;
	for( const CRowRange& range : Rows ) {
		// Ranges are summed without merging, so those of one zone must not overlap.
		length += range.second - range.first;
	}
	return length;
}

std::vector<CZoneRecord> CreateZones( int height, int resolution )
{
	const int minimum = resolution == 0 ? 120 : static_cast<int>( std::max<int64_t>( 120, Round( 1.2 * resolution ) ) );
	const int length = resolution == 0 ? 120 : static_cast<int>( std::max<int64_t>( minimum, std::min<int64_t>( height, Round( 1.8 * resolution ) ) ) );
	const int n = std::max( 1, ( height + length / 2 ) / length );
	// Zones overlap by about half. A height of 1000 at 100 dots per inch gives length 180, n =
	// 1090 / 180 = 6 and 11 zones, which start 82 rows apart: 0 to 180, 82 to 262, and so on to
	// 820 to 1000.
	const int count = 2 * n - 1;
	TWK_ASSERT( count >= 1 );
	std::vector<CZoneRecord> zones( static_cast<size_t>( count ) );
	// A single zone takes the whole height, whatever the length; this also keeps the step below
	// from dividing by zero.
	if( count == 1 ) {
		zones[0].Rows.emplace_back( int16_t{ 0 }, static_cast<int16_t>( height ) );
		return zones;
	}
	for( int i = 0; i < count; i++ ) {
		// Rounded from the exact step for each zone, so errors do not add up and the last zone
		// ends at the height.
		const int start = static_cast<int>( Round( i * ( static_cast<double>( height - length ) / ( count - 1 ) ) ) );
		const int end = std::min( height, start + length );
		if( i > 0 ) {
			const CRowRange& previous = zones[static_cast<size_t>( i - 1 )].Rows.front();
			TWK_ASSERT( start > previous.first && end > previous.second );
		}
		zones[static_cast<size_t>( i )].Rows.emplace_back( static_cast<int16_t>( start ), static_cast<int16_t>( end ) );
	}
	return zones;
}

CAngleGroup CalculateGroupStatistics( const std::vector<CZoneRecord>& zones, int first, int end )
{
	double wsum = 0;
	double qsum = 0;
	double asum = 0;
	int count = 0;
	for( int i = first; i < end; i++ ) {
		const CZoneRecord& zone = zones[static_cast<size_t>( i )];
		if( !zone.Found || zone.Excluded ) {
			continue;
		}
		const int length = zone.Length();
		TWK_ASSERT( length >= 1 );
		const double q = zone.Quality.Value();
		wsum += length;
		qsum += q * length;
		// The angle is weighted by quality and length, the mean quality by length alone. Two zones
		// of 180 rows with quality 0.5 at 1 degree and 0.25 at 4 degrees give 270 / 135 = 2
		// degrees, mean quality 135 / 360 = 0.375 and a spread of 2.
		asum += q * length * zone.Angle;
		count++;
	}
	CAngleGroup group;
	if( count == 0 ) {
		return group;
	}
	// A found zone must bring a positive quality, or the divisions below fail.
	TWK_ASSERT( qsum > 0 && wsum > 0 );
	group.ZonesUsed = count;
	group.Angle = asum / qsum;
	group.MeanQuality = CQuality::FromDouble( qsum / wsum );
	double spread = 0;
	for( int i = first; i < end; i++ ) {
		const CZoneRecord& zone = zones[static_cast<size_t>( i )];
		if( zone.Found && !zone.Excluded ) {
			const double d = zone.Angle - group.Angle;
			spread += zone.Quality.Value() * zone.Length() * d * d;
		}
	}
	group.Spread = spread / qsum;
	return group;
}

CQuality CalculateGroupQuality( const CAngleGroup& group, int usedBefore, int firstLength )
{
	// At least 40 percent of the zones, rounded down, must survive the outlier removal: of 6
	// zones, 2. Fewer make the quality 0.
	const int needed = std::max( static_cast<int>( std::floor( 0.4 * usedBefore ) ), 1 );
	if( group.ZonesUsed < needed ) {
		return CQuality( Twk::rational( 0 ) );
	}
	// Coverage in units of the first zone's length. Its factor rises from 0.7 towards 1: one
	// length gives 0.85, three give 0.925.
	const double p = static_cast<double>( group.RowsCovered ) / firstLength;
	return group.MeanQuality * CQuality::FromDouble( 1 / ( 1 + 3 * group.Spread / SpreadScale ) ) *
		CQuality::FromDouble( 0.7 + 0.3 * p / ( p + 1 ) );
}

CAngleGroup CalculateGroupAngle( std::vector<CZoneRecord>& zones, int first, int end, int firstLength )
{
	// Marks from an earlier evaluation of another range would otherwise remove zones from this
	// mean.
	for( int i = first; i < end; i++ ) {
		zones[static_cast<size_t>( i )].Excluded = false;
	}
	const CAngleGroup all = CalculateGroupStatistics( zones, first, end );
	// The range must hold a found zone; FindSplitZone chooses its candidates accordingly.
	TWK_ASSERT( all.ZonesUsed >= 1 );
	// Compared with squared distances: a spread of 0.12 gives 0.36, so zones more than 0.6 degrees
	// away go. There is just one such round.
	const double limit = std::max( MinOutlierThreshold, 3 * all.Spread );
	for( int i = first; i < end; i++ ) {
		CZoneRecord& zone = zones[static_cast<size_t>( i )];
		const double d = zone.Angle - all.Angle;
		if( zone.Found && d * d > limit ) {
			zone.Excluded = true;
		}
	}
	CAngleGroup group = CalculateGroupStatistics( zones, first, end );
	// The union of the used zones' row ranges.
	std::vector<CRowRange> ranges;
	// Neighbouring zones share rows, so adding their lengths would count these twice: 0 to 180 and
	// 82 to 262 cover 262 rows, not 360.
	for( int i = first; i < end; i++ ) {
		const CZoneRecord& zone = zones[static_cast<size_t>( i )];
		if( zone.Found && !zone.Excluded ) {
			ranges.insert( ranges.end(), zone.Rows.begin(), zone.Rows.end() );
		}
	}
	// The merge compares each range only with the current one and so needs them ordered by their
	// first row.
	std::sort( ranges.begin(), ranges.end() );
	int covered = 0;
	for( size_t k = 0; k < ranges.size(); ) {
		CRowRange merged = ranges[k++];
		while( k < ranges.size() && ranges[k].first <= merged.second ) {
			TWK_ASSERT( ranges[k].first >= merged.first );
			merged.second = std::max( merged.second, ranges[k].second );
			k++;
		}
		covered += merged.second - merged.first;
	}
	group.RowsCovered = covered;
	group.FinalQuality = CalculateGroupQuality( group, all.ZonesUsed, firstLength );
	return group;
}

int FindSplitZone( std::vector<CZoneRecord>& zones )
{
	std::vector<int> found;
	for( size_t i = 0; i < zones.size(); i++ ) {
		zones[i].Excluded = false;
		if( zones[i].Found ) {
			found.push_back( static_cast<int>( i ) );
		}
	}
	if( found.size() < 2 ) {
		return -1;
	}
	const int count = static_cast<int>( zones.size() );
	const int firstLength = zones.front().Length();
	int split = -1;
	double bestCost = 0;
	// Starts at the second found zone, so that both sides hold at least one.
	for( size_t j = 1; j < found.size(); j++ ) {
		const int i = found[j];
		const CAngleGroup before = CalculateGroupAngle( zones, 0, i, firstLength );
		const CAngleGroup after = CalculateGroupAngle( zones, i, count, firstLength );
		if( std::fabs( before.Angle - after.Angle ) < MinSplitAngle ) {
			continue;
		}
		const double cost = before.Spread + after.Spread;
		// Of equal costs the earliest split stays.
		if( split < 0 || cost < bestCost ) {
			split = i;
			bestCost = cost;
		}
	}
	return split;
}

void FilterGroups( std::vector<CAngleGroup>& groups, double coverage, uint32_t flags )
{
	const double threshold = ( flags & CBandSkewAnalyzer::RelaxedThresholds ) != 0 ? RelaxedGroupThreshold : GroupThreshold;
	if( groups.size() == 2 ) {
		const CQuality best = std::max( groups[0].FinalQuality, groups[1].FinalQuality );
		TWK_ASSERT( best > CQuality( Twk::rational( 0 ) ) );
		const CQuality weak = best * CQuality( Twk::rational( 1, WeakGroupDenominator ) );
		std::erase_if( groups, [&]( const CAngleGroup& g ) { return g.FinalQuality <= weak; } );
	}
	// With a coverage of 0.7 a group needs a final quality of about 0.243 to reach 0.17.
	std::erase_if( groups, [&]( const CAngleGroup& g ) { return g.FinalQuality.Value() * coverage < threshold; } );
}

std::vector<CAngleGroup> FindZonesAngles( CBandSkewAnalyzer& analyzer, std::vector<CZoneRecord>& zones, uint32_t flags, int width )
{
	int found = 0;
	for( CZoneRecord& zone : zones ) {
		double angle = 0.0;
		CQuality quality;
		// The results go to locals first, so a zone without an angle keeps its old values.
		zone.Found = analyzer.FindZoneAngle( zone.Rows, angle, quality );
		if( zone.Found ) {
			zone.Angle = angle;
			zone.Quality = quality;
			found++;
		}
	}
	std::vector<CAngleGroup> groups;
	if( found == 0 ) {
		return groups;
	}
	const int count = static_cast<int>( zones.size() );
	// Full weight once half of the zones have an angle; 3 of 10 give 0.45 + 0.25 = 0.7.
	const double coverage = std::min( 1.0, 1.5 * found / count + 0.25 );
	const int split = FindSplitZone( zones );
	TWK_ASSERT( split == -1 || ( split >= 1 && split < count ) );
	// A width of 800 asks for 160 covered rows, or 80 for each of two groups.
	const int minRows = static_cast<int>( Round( 0.2 * width ) );
	const int firstLength = zones.front().Length();
	if( split == -1 ) {
		const CAngleGroup group = CalculateGroupAngle( zones, 0, count, firstLength );
		if( group.RowsCovered >= minRows ) {
			groups.push_back( group );
		}
	} else {
		// Evaluated again here, because the search for the split returns just the zone index and
		// leaves the marks of its last candidate.
		for( const CAngleGroup& group : { CalculateGroupAngle( zones, 0, split, firstLength ), CalculateGroupAngle( zones, split, count, firstLength ) } ) {
			if( group.RowsCovered >= minRows / 2 ) {
				groups.push_back( group );
			}
		}
	}
	FilterGroups( groups, coverage, flags );
	return groups;
}

} // namespace Image
