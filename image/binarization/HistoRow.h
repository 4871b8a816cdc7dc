// A row band of the gray-level threshold analysis: per strip of the band,
// histograms over the 64 levels (gray value / 4) or the 65 threshold
// positions (t cuts between levels t - 1 and t), taken from the strip's
// pixels and their neighbour pairs and then smoothed, with the strips'
// descriptors; and the small curve operations the analysis applies to them.
#pragma once

#include "image/binarization/StripDesc.h"

#include "framework/Containers.h"

#include <array>
#include <cstdint>

namespace Image {

// How the analysis cuts an image: bands of BandHeight rows (the last may be
// shorter), each cut into StripCount strips of StripWidth columns, the last
// LastStripWidth wide.
struct CStripGeometry {
	int Height = 0;
	int Width = 0;
	int StripWidth = 8;	 // a multiple of 8
	int BandHeight = 8;
	int StripArea = 64;	 // StripWidth x BandHeight
	int StripAreaRoot = 8; // its square root, truncated
	int StripCount = 0;
	int LastStripWidth = 0;

	// The geometry of a width x height image at those resolutions (0 when
	// unknown): strips 8 ceil (x / 32) wide, bands ceil (y / 4) high, at least
	// 8 each and at most the largest image side.
	static CStripGeometry Of( int width, int height, int xResolution, int yResolution );
};

constexpr int LevelCount = 64;
constexpr int PositionCount = 65;
constexpr int MaxLevel = LevelCount - 1;

// The histograms of one strip. A: centre pixels per level; B: the levels of
// flat pairs (levels at most 4 apart); C: pairs split by each position; D:
// the level differences of those pairs; E: four times the Euler number of the
// pixels of level at least t, over the 2 x 2 blocks (smoothed as |E|).
struct CStripHistograms {
	const int64_t* A = nullptr; // 64
	const int64_t* B = nullptr; // 64
	const int64_t* C = nullptr; // 65
	const int64_t* D = nullptr; // 65
	const int64_t* E = nullptr; // 65
};

// The smallest integer not below value / divisor, for value >= 0 and divisor > 0.
constexpr int64_t CeilDiv( int64_t value, int64_t divisor )
{
	return ( value + divisor - 1 ) / divisor;
}

// Curve operations on one block of n entries.
int64_t SumRange( const int64_t* block, int from, int to );
// The first index of the largest entry in from..to.
int FirstMaximum( const int64_t* block, int from, int to );
// Entries 1 to n - 2 become ( x[i - 1] + 2 x[i] + x[i + 1] ) / 4 of the input.
void Smooth121( int64_t* block, int n );
// Entries 1 to last become the mean of the input's entries i - 2 to i + 2
// that exist; every other entry becomes 0.
void BoxFilter5( int64_t* block, int n, int last );
// The same over every entry.
void BoxFilter5All( int64_t* block, int n );
// Sum of i x[i] over sum of x[i] on from..to; ( from + to ) / 2 for an empty range.
double WeightedMeanIndex( const int64_t* block, int from, int to );

class CHistoRow {
public:
	// Internal error for a StripWidth that is no multiple of 8.
	explicit CHistoRow( const CStripGeometry& geometry );

	// Zero histograms, empty descriptors, no rows, both flags clear.
	void Reset();
	// The band's rows (Width gray pixels each), rowCount at least 1. Strips
	// narrower than 2 pixels and bands of one row keep zero histograms.
	void Fill( const uint8_t* const* rows, int rowCount );
	void Smooth();

	CStripHistograms Histograms( int strip ) const;
	CStripDesc& Strip( int strip ) { return strips[static_cast<size_t>( strip )]; }
	const CStripDesc& Strip( int strip ) const { return strips[static_cast<size_t>( strip )]; }
	int StripCount() const { return geometry.StripCount; }
	const CStripGeometry& Geometry() const { return geometry; }
	// The descriptor of a neighbour: the empty descriptor beyond either side
	// and in a band without rows.
	const CStripDesc& Neighbour( int strip ) const;

	int RowCount = 0;
	bool Analysed = false;
	bool ThresholdsDone = false;

private:
	CStripGeometry geometry;
	Twk::CArray<int64_t> levelCounts;     // A
	Twk::CArray<int64_t> flatPairCounts;  // B
	Twk::CArray<int64_t> crossingCounts;  // C
	Twk::CArray<int64_t> contrastSums;    // D
	Twk::CArray<int64_t> eulerCounts;     // E
	Twk::CArray<CStripDesc> strips;

	// Pairs by the levels of their centre pixel and its neighbour.
	using CPairTable = std::array<uint32_t, 2 * LevelCount * LevelCount>;
	void FillStrip( int strip, const uint8_t* const* rows, int rowCount, int x0, int width, CPairTable& pairs );
};

} // namespace Image
