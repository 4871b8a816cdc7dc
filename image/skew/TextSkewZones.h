// Zones and angle groups of the text skew search: an image whose text lines
// run from top to bottom is cut into overlapping zones (bands of rows across
// the whole width), the band skew analyzer finds each zone's angle, and the
// zone angles become one group, or two when the angle changes along the
// lines by at least 0.8 degrees, each with a final quality.
#pragma once

#include "image/skew/BandSkewAnalyzer.h"
#include "image/skew/Quality.h"

#include <cstdint>
#include <vector>

namespace Image {

struct CZoneRecord {
	// Ordered row ranges; a zone made here has one.
	std::vector<CRowRange> Rows;
	bool Found = false;
	// Set while a group is evaluated, for zones too far from its mean.
	bool Excluded = false;
	double Angle = 0.0;
	CQuality Quality;

	int Length() const;
};

struct CAngleGroup {
	int ZonesUsed = 0;
	// Rows of the union of the used zones' row ranges.
	int RowsCovered = 0;
	// Mean of the used zones' angles weighted by quality and length.
	double Angle = 0.0;
	// Their weighted variance around it (square degrees).
	double Spread = 0.0;
	CQuality MeanQuality;
	// The mean quality reduced for spread and short coverage.
	CQuality FinalQuality;
};

// The zones of an image of that height and resolution (dots per inch).
std::vector<CZoneRecord> CreateZones( int height, int resolution );

// The weighted statistics of the found, not excluded zones of [first, end):
// zones used, angle, spread and mean quality (unset without zones).
CAngleGroup CalculateGroupStatistics( const std::vector<CZoneRecord>& zones, int first, int end );
// The group of the found zones of [first, end) without its outliers, with
// rows covered and final quality; firstLength is the length of zone 0.
CAngleGroup CalculateGroupAngle( std::vector<CZoneRecord>& zones, int first, int end, int firstLength );
// The final quality of a group of which usedBefore zones took part before
// the outliers went.
CQuality CalculateGroupQuality( const CAngleGroup& group, int usedBefore, int firstLength );
// The zone from which the angle differs by at least 0.8 degrees with the
// least spread on both sides, or -1.
int FindSplitZone( std::vector<CZoneRecord>& zones );

// Of two groups, drops one of at most a quarter of the better one's final
// quality; then every group whose final quality times the coverage weight is
// below the threshold (0.17, or 0.05 with relaxed thresholds).
void FilterGroups( std::vector<CAngleGroup>& groups, double coverage, uint32_t flags );

// Asks the analyzer for every zone's angle and returns 0, 1 or 2 groups, in
// the order of their zones; width is the analysed image's and flags the
// analyzer's.
std::vector<CAngleGroup> FindZonesAngles( CBandSkewAnalyzer& analyzer, std::vector<CZoneRecord>& zones, uint32_t flags, int width );

} // namespace Image
