// The separators skew finder: long thin black lines of a black-white page
// (table rules, underlines, column rules) kept by filtering away short runs,
// a least-squares line fitted through each, and their mean angle when they
// agree. Vertical separators are found the same way on the page turned by a
// quarter. The skew-angles finder runs it second.
#pragma once

#include "image/toolkit/AreaNodeAllocator.h"
#include "image/toolkit/ConnectedAreas.h"

#include "framework/Object.h"

#include <cstdint>
#include <optional>

namespace Image {

class IImage;

// An area with the moment sums of its black pixels; its nodes come from the
// separator finders' shared pool.
class CSeparatorsConnectedArea : public CConnectedArea {
public:
	// Sums over the pixels (x, y): x, y, x squared, x times y, y squared.
	double Sx = 0;
	double Sy = 0;
	double Sxx = 0;
	double Sxy = 0;
	double Syy = 0;
	int32_t N = 0;

	void AddStroke( const CRleStroke* stroke ) override;
	void FoldStatistics( const CSeparatorsConnectedArea& area );
};

// Constructed, FindSkewAngle once, then the angle and the status read, on one thread.
class CSeparatorsSkewAngleFinder {
public:
	static constexpr uint32_t HorizontalSeparators = 1;
	static constexpr uint32_t VerticalSeparators = 2;

	// Internal error for a null or other image, unequal resolutions or a mask
	// without either direction.
	CSeparatorsSkewAngleFinder( IImage* image, uint32_t directionMask );
	~CSeparatorsSkewAngleFinder();
	CSeparatorsSkewAngleFinder( const CSeparatorsSkewAngleFinder& ) = delete;
	CSeparatorsSkewAngleFinder& operator=( const CSeparatorsSkewAngleFinder& ) = delete;

	// Sets the angle (degrees) and the status: 0 nothing, 1 an answer, 2 an
	// answer backed by a separator at least half as long as the page.
	void FindSkewAngle();
	double GetAngle() const { return angle; }
	int GetStatus() const { return status; }

	// Lengths in pixels from the resolution (100 dpi when it is 0).
	int GetFilterLength() const { return filterLength; }
	int GetMinimumLength() const { return minimumLength; }
	int GetMaximumThickness() const { return maximumThickness; }
	int GetMargin() const { return margin; }

	// The status of one direction over an image filtered to its long runs;
	// angle is written for a non-zero status.
	int EstimateDirectionAngle( IImage* filtered, double& directionAngle );

private:
	Twk::CPtr<IImage> image;
	uint32_t directionMask;
	int filterLength = 0;
	int minimumLength = 0;
	int maximumThickness = 0;
	int margin = 0;
	double angle = 0.0;
	int status = 0;
	std::optional<CSharedAreaNodePoolUse> pool;
	// Before the pool in destruction: the nodes go back first.
	CConnectedAreasRoot separators;

	// The long areas away from the top and bottom margins.
	void CollectSeparators( IImage* filtered );
};

} // namespace Image
