// The fast deskew: the skew of a page from the words a host has detected, no
// pixels read. Every usable text object becomes a word descriptor; words are
// joined into lines, each line's angle folded into +-45 degrees; outliers
// go, and the angles are averaged or clustered. The skew-angles finder tries
// it after the black squares and separators and before the text finder.
#pragma once

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Point.h"
#include "framework/Containers.h"
#include "framework/Geometry.h"

namespace Image {

class IImage;
class IDetectedTextObject;
class IDetectedObjectsCollection;

namespace FastDeskew {

constexpr double MinScore = 0.7;
constexpr double MinElongation = 1.5;
constexpr int MinEvidence = 6;
constexpr double VerticalMajority = 0.5;
constexpr double MinSquaredSide = 1e-16;
constexpr double OutlierBand = 2.0;
constexpr double MinKeptShare = 0.5;
constexpr double SinglePeakVariance = 0.02;
constexpr int TrimmingCount = 50;
constexpr double SecondaryClusterShare = 0.2;
constexpr double ClusterMergeDistance = 1.0;
constexpr double MaxZeroSnap = 0.2;
constexpr double DegreesPerRadian = 57.29577951308232;

// Made by the caller, changed by the call.
struct CFastDeskewState {
	int Width = -1;
	int Height = -1;
	// More than half of the accepted words are vertical.
	bool Vertical = false;
	double MeanXExtent = 0.0;
	double MeanYExtent = 0.0;
	double LongestLine = -1.0;
};

struct CWordSegment {
	Drennix::Geometry::CFPoint First;
	Drennix::Geometry::CFPoint Second;
};

struct CWordDescriptor {
	Twk::CPoint Center;
	CWordSegment Main;
	CWordSegment SideB;
	CWordSegment SideC;
	bool Vertical = false;
	double XExtent = -1.0;
	double YExtent = -1.0;
	double Height = -1.0;
	double Length = -1.0;
	int Index = 0;
	int PageWidth = -1;
	int PageHeight = -1;
	// Scratch value of the line search.
	double Distance = -1.0;

	CWordDescriptor() = default;
	// Segments ordered along the writing direction; internal error for a
	// segment whose points coincide.
	CWordDescriptor( const IDetectedTextObject& object, int width, int height );
};

struct CAngleStatistics {
	double Variance = 0;
	double Mean = 0;
	double Deviation = 0;
	double Sum = 0;
	double Count = 0;
};

struct CAngleCluster {
	Twk::CArray<double> Values;
	double Variance = 0;
	double Mean = 0;
};

// True with at least one angle (degrees; the first is the main angle, also
// in mainAngle); false with none and 0 when the evidence is too thin.
// Internal error for a null image or collection or a non-empty array.
bool FindSkewByWords( CFastDeskewState& state, IImage* image, IDetectedObjectsCollection* objects, Twk::CArray<double>& angles,
	double& mainAngle );
// The answer from the line angles (radians): folded, outliers removed,
// averaged or clustered, snapped to 0 below the longest line's resolution.
// False with fewer than 6 angles before or after the outliers go.
bool CombineLineAngles( const CFastDeskewState& state, const Twk::CArray<double>& lineAngles, Twk::CArray<double>& angles, double& mainAngle );
// The usable text objects in reading order; the state gets the mean extents
// and the writing direction. Objects that are not text objects, have an
// outline other than a convex quadrangle or a side shorter than 1e-8, score
// below 0.7 or are shorter than 1.5 times their height are skipped.
void CollectWordDescriptors( CFastDeskewState& state, Twk::CArray<CWordDescriptor>& words, IDetectedObjectsCollection* objects );
// Of the values from ... to - 1.
void CalculateStatistics( CAngleStatistics& statistics, const Twk::CArray<double>& values, size_t from, size_t to );
// The values within 2 deviations of the mean (all when that keeps less than
// half), sorted ascending. Internal error for no values.
void RemoveAngleOutliers( Twk::CArray<double>& result, const Twk::CArray<double>& values );
// The main cluster's mean joined by clusters within 1 degree, then further
// clusters' means while they hold more than a fifth of the main cluster.
void ClusterAngles( const Twk::CArray<double>& values, Twk::CArray<double>& angles, double& mainAngle );
// Radians folded into -pi/4 ... pi/4, as degrees.
double FoldLineAngle( double radians );
// The reading order's key.
double ReadingOrderKey( const CWordDescriptor& word, const CFastDeskewState& state );

// A line of words being grown.
struct CWordLine {
	double Angle = 0;
	Drennix::Geometry::CFloatLine Line;
	double MeanXExtent = 0;
	double MeanYExtent = 0;
	double Length = 0;
	Twk::CArray<CWordDescriptor> Words;
	CWordDescriptor FirstWord;
	CWordDescriptor LastWord;
	double XExtentSum = 0;
	double YExtentSum = 0;
	bool Vertical = false;

	explicit CWordLine( const CWordDescriptor& word );
	// Internal error for a word of the other writing direction.
	void AddWord( const CWordDescriptor& word );
};

// atan(-a / b), pi/2 for a vertical line.
double LineAngle( const Drennix::Geometry::CFloatLine& line );
bool CanAddToLine( const CWordDescriptor& current, const CWordDescriptor& candidate, const CWordLine& line );
// The angles (radians) of the lines of more than 2 words or at least 12 of
// their thickness long; the state's longest line grows to theirs. Internal
// error for no words.
void BuildWordLines( CFastDeskewState& state, Twk::CArray<double>& angles, const Twk::CArray<CWordDescriptor>& words );

} // namespace FastDeskew

} // namespace Image
