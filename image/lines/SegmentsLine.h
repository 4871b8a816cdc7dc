// Lines of straight segments grown on an image level: the histogram test
// that tells whether the gradient along a segment points across it, the
// segments line, the builder that starts a line at a seed (with a back
// check) and continues it at both ends, and the band-shaped regions around
// lines, segments and curves.
#pragma once

#include "image/lines/ImageLevel.h"

#include "framework/List.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace Image {

class IImageCurve;
class IRegion;

// A chain of segments from its first end (head) to its last end (tail); it
// owns them, and its surrounding once the line finder accepts it.
class CSegmentsLine : public Twk::CList<CImageSegment> {
public:
	CSegmentsLine() = default;
	~CSegmentsLine() { DeleteAll(); }

	CImageSegment* Head() const { return First(); }
	CImageSegment* Tail() const { return Last(); }
	// The sum of the segments' point counts and of their weight sums.
	int PointCount() const;
	int64_t Weight() const;

	const Twk::CPtr<IRegion>& Surrounding() const { return surrounding; }
	void SetSurrounding( const Twk::CPtr<IRegion>& region ) { surrounding = region; }

private:
	Twk::CPtr<IRegion> surrounding;
};

// The direction histogram test of a segment.
class CSegmentHistogramChecker {
public:
	void SetGradientThreshold( int32_t threshold ) { gradientThreshold = threshold; }
	// Positive and even (internal error otherwise); the bin step is 360 / n.
	void SetBinCount( int32_t count );
	void SetDominantPercent( int32_t percent ) { dominantPercent = percent; }
	int32_t BinCount() const { return binCount; }

	// The bin of every gradient direction for components -127 to 127: the
	// whole degrees of the direction angle divided by the step, exactly.
	void BuildTable();
	bool IsReady() const { return ready; }
	// The expected bins of every end-to-end vector within +-reach on both
	// axes, looked up from then on.
	void BuildExpectedTable( int32_t reach );
	// Whether a gradient votes: a component beyond the threshold.
	bool Votes( int32_t gx, int32_t gy ) const { return std::abs( gx ) > gradientThreshold || std::abs( gy ) > gradientThreshold; }
	int32_t Bin( int32_t gx, int32_t gy ) const
	{
		TWK_ASSERT( ready );
		gx = gx < -GradientLimit ? -GradientLimit : gx > GradientLimit ? GradientLimit : gx;
		gy = gy < -GradientLimit ? -GradientLimit : gy > GradientLimit ? GradientLimit : gy;
		return binTable[static_cast<size_t>( gx + GradientLimit ) * TableSide + static_cast<size_t>( gy + GradientLimit )];
	}

	// Whether the highest bin of the segment's gradients holds at least the
	// dominant percentage of its points and is one of its expected bins.
	bool Check( const CImageSegment& segment ) const;
	// The bin of the segment's normal, its neighbour on the side nearer to
	// the normal, and the two opposite ones.
	std::array<int32_t, 4> GetExpectedBins( const CImageSegment& segment ) const;
	// Check of the segment that the walk would make, read from the level.
	bool CheckWalk( const CImageLevel& level, const CImageLevel::CWalkSums& walk, const Twk::CPoint& start, bool includeStart ) const;

	// Components beyond +-127 count as +-127.
	static constexpr int32_t GradientLimit = 127;
	// The level's gradient class of a pixel that does not vote; with fewer
	// bins the other classes are the bins.
	static constexpr uint8_t NoVote = 255;

private:
	static constexpr size_t TableSide = 2 * GradientLimit + 1;
	int32_t gradientThreshold = 0;
	int32_t binCount = 0;
	int32_t dominantPercent = 0;
	bool ready = false;
	// Row gx + 127, column gy + 127.
	Twk::CArray<int32_t> binTable;
	// Row dx + reach, column dy + reach; empty when not built.
	Twk::CArray<std::array<int32_t, 4>> expectedTable;
	int32_t expectedReach = 0;
	// 360 / n reduced: stepNumerator / stepDenominator degrees per bin.
	int64_t stepNumerator = 0;
	int64_t stepDenominator = 1;

	int32_t BinOfDegrees( int64_t degrees ) const;
	std::array<int32_t, 4> ExpectedBins( const Twk::CPoint& first, const Twk::CPoint& last ) const;
	std::array<int32_t, 4> ComputeExpectedBins( int64_t dx, int64_t dy ) const;
	// The test on the bins of a segment's voting points (visit hands each to
	// the counter it is given) and its end points.
	template<class TVisit>
	bool Evaluate( int pointCount, const Twk::CPoint& first, const Twk::CPoint& last, TVisit&& visit ) const;
};

class CSegmentsLineBuilder {
public:
	// Settings, written by the line finder.
	double SeedWeight = 4.52;
	double ExtensionWeight = 2.0;
	int32_t StepLength = 22;
	double SlopeLimit = 1.0;
	// Degrees.
	double EndSegmentsAngle = 40.0;
	double ExtensionRatio = 0.4;
	// Radians.
	double ExtensionTolerance = 0.2617993877991494;
	double CandidateFactor = 1.0;
	int32_t HistogramThreshold = 0;
	int32_t BinCount = 54;
	int32_t DominantPercent = 31;

	// Sets up the level and the checker from the two derivative images.
	void Init( IImage* horizontal, IImage* vertical, const TLineOrientation& orientation );
	bool IsInitialised() const { return initialised; }

	// Grows an empty line from the seed; it stays empty when no line starts there.
	void BuildLine( const Twk::CPoint& seed, CSegmentsLine* line ) const;

	// The steps of BuildLine, public for tests.
	bool StartLine( const Twk::CPoint& seed, CSegmentsLine& line ) const;
	bool ExtendAtEnd( CSegmentsLine* line ) const;
	bool ExtendAtStart( CSegmentsLine* line ) const;
	// The heaviest candidate from start within maxAngle radians of direction
	// that reaches the minimal weight and the average and passes the
	// histogram test; else the heaviest one, closed at its end; else null.
	std::unique_ptr<CImageSegment> FindNextSegment( const Twk::CPoint& start, const Twk::CPoint& direction, double maxAngle,
		double minWeight ) const;
	// Degrees between the head's and the tail's directions.
	static double GetEndSegmentsAngle( const CSegmentsLine& line );

	CImageLevel& Level() { return level; }
	const CImageLevel& Level() const { return level; }
	const CSegmentHistogramChecker& Checker() const { return checker; }

private:
	CSegmentHistogramChecker checker;
	CImageLevel level;
	bool initialised = false;

	// A line stops growing at this many points (a bent line could circle).
	int MaxLinePoints() const;
};

// Band-shaped regions around lines, segments and curves.
class CSegmentsLineSurroundingCreator {
public:
	// The union of the segments' surroundings.
	static Twk::CPtr<IRegion> CreateForLine( const CSegmentsLine* line, int32_t width );
	// The band between the curve's nodes shifted by near and far (rows for a
	// horizontal curve, columns otherwise); near below far.
	static Twk::CPtr<IRegion> CreateForCurve( IImageCurve* curve, int32_t nearOffset, int32_t farOffset );
	// The axis-aligned rectangle of a and b grown by width (one more to the
	// right and bottom), or the digital line from a to b grown by width.
	static Twk::CPtr<IRegion> CreateForSegment( const Twk::CPoint& a, const Twk::CPoint& b, int32_t width );
};

// Degrees between two vectors: 0 when one is zero.
double AngleBetween( const Twk::CPoint& a, const Twk::CPoint& b );

} // namespace Image
