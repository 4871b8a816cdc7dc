// The black-square skew finder: solid black squares (registration marks of
// forms) on a black-white page, and the skew measured exactly from pairs of
// them far apart side by side (the horizontal direction) or one above the
// other (the vertical one). The skew-angles finder runs it first; the form
// marks' black-squares finder reads the squares it finds.
#pragma once

#include "image/toolkit/AreaNodeAllocator.h"
#include "image/toolkit/ConnectedAreas.h"

#include "framework/Object.h"
#include "framework/Rational.h"

#include <cstdint>
#include <optional>

namespace Image {

class IImage;

// An area of the finder; its nodes come from the finders' shared pool.
class CBlackSquareConnectedArea : public CConnectedArea {
};

// Constructed, then FindSquares, then CalculateSkewAngle, on one thread.
class CBlackSquareSkewAngleFinder {
public:
	// Direction mask bits: squares in horizontal pairs, in vertical pairs.
	static constexpr uint32_t HorizontalPairs = 1;
	static constexpr uint32_t VerticalPairs = 2;

	// Keeps the black-white image morphologically filtered (black grown twice
	// by a 2 x 3 box). Internal error for a null or other image, unequal
	// resolutions or a mask without either direction.
	CBlackSquareSkewAngleFinder( IImage* image, uint32_t directionMask );
	~CBlackSquareSkewAngleFinder();
	CBlackSquareSkewAngleFinder( const CBlackSquareSkewAngleFinder& ) = delete;
	CBlackSquareSkewAngleFinder& operator=( const CBlackSquareSkewAngleFinder& ) = delete;

	// The square-like areas of the filtered image, in the order found.
	void FindSquares();
	// Status 0 (nothing), 1 (one pair) or 2 (two agreeing pairs); angle, in
	// degrees, is written when there are at least two squares. Reorders the
	// squares: by centre y, then (when vertical pairs are asked) by centre x.
	int CalculateSkewAngle( double& angle );

	// The squares (their rectangles right and bottom exclusive).
	const CConnectedAreasRoot& GetSquares() const { return squares; }
	int GetMinimumSide() const { return minimumSide; }
	// The filtered image the squares are found in.
	IImage* GetFilteredImage() const { return filtered.Ptr(); }

	// The exact tests of the search. Centres are (left + right) / 2 and
	// (top + bottom) / 2 in integer division.
	static int MinimumSide( int resolution );
	static bool IsSquare( const CConnectedArea& area, int minimumSide );
	static bool AreSimilar( const CConnectedArea& a, const CConnectedArea& b );
	// Whether the pair gives a valid slope (dy / dx of the centres, or -dx / dy
	// for a vertical pair), at most 1/5 in absolute value.
	static bool GetHorizontalPairSlope( const CConnectedArea& a, const CConnectedArea& b, Twk::rational& slope );
	static bool GetVerticalPairSlope( const CConnectedArea& a, const CConnectedArea& b, Twk::rational& slope );
	// Both valid and within 1/100: status 2 with the mean; one valid: status 1
	// with its slope; else status 0.
	static int CombinePairSlopes( bool firstValid, const Twk::rational& first, bool lastValid, const Twk::rational& last,
		Twk::rational& slope );

private:
	Twk::CPtr<IImage> filtered;
	uint32_t directionMask;
	int minimumSide = 0;
	std::optional<CSharedAreaNodePoolUse> pool;
	// Before the pool in destruction: the nodes go back first.
	CConnectedAreasRoot squares;

	// The status and slope of one direction over the sorted squares.
	int DirectionSlope( bool vertical, Twk::rational& slope );
};

} // namespace Image
