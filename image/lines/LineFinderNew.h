// The straight-line finder, "Image.LineFinderNew": straight and gently bent
// lines of strong brightness change in a gray or RGB image (sheet and page
// edges, separators, and text lines on a prepared image), as image curves.
// Prepare computes the gradient, its local maxima as seeds (strongest
// first) and the image level; the search grows a line from every unused seed,
// trims its weak ends, tests it and keeps it with a band around it whose
// seeds are not used again.
#pragma once

#include "image/lines/SegmentsLine.h"
#include "image/toolkit/NonMaximumSuppression.h"

#include "framework/List.h"
#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

class IImage;
class IImageCurve;
class IRegion;
class ILineFinderNewParams;

class ILineFinderNew : public virtual Twk::IObject {
public:
	virtual void SetParams( ILineFinderNewParams* params ) = 0;
	// Gradients, seeds and level of a gray or RGB image of at least 3 x 3
	// pixels; a region, when given, restricts the search to it.
	virtual void Prepare( IImage* image, const TLineOrientation& orientation, IRegion* region ) = 0;
	// No line may use the region's pixels or start in it.
	virtual void ExcludeRegion( IRegion* region ) = 0;
	// No line may use pixels outside the region or start outside it.
	virtual void RestrictToRegion( IRegion* region ) = 0;
	// Appends the lines found to an empty array.
	virtual void FindLines( Twk::CArray<Twk::CPtr<IImageCurve>>& curves ) = 0;
	// One line grown from the point without any test; null when none grows.
	virtual Twk::CPtr<IImageCurve> FindLineFrom( const Twk::CPoint& seed ) = 0;
};

class CLineFinderNew : public ILineFinderNew {
public:
	// A seed: a local maximum of the gradient strength.
	using CLocalMaximum = CNonMaximumSuppression::CPeak;

	// At most this many seeds start a line per search.
	static constexpr int MaxAttempts = 5000;

	// The default settings applied.
	CLineFinderNew();

	void SetParams( ILineFinderNewParams* params ) override;
	void Prepare( IImage* image, const TLineOrientation& orientation, IRegion* region ) override;
	void ExcludeRegion( IRegion* region ) override;
	void RestrictToRegion( IRegion* region ) override;
	void FindLines( Twk::CArray<Twk::CPtr<IImageCurve>>& curves ) override;
	Twk::CPtr<IImageCurve> FindLineFrom( const Twk::CPoint& seed ) override;

	// The search, into an empty array.
	void FindSegmentsLines( Twk::CPointerArray<CSegmentsLine>& lines );
	// The curve of a line with segments.
	Twk::CPtr<IImageCurve> CreateCurve( const CSegmentsLine& line ) const;
	// Drops the curves whose ends fail the orientation and slope limits.
	void FilterCurvesBySlope( Twk::CArray<Twk::CPtr<IImageCurve>>& curves ) const;

	// Steps of the search, public for tests.
	// Drops the weak leading points of the head and trailing points of the tail.
	static void TrimLineEnds( CSegmentsLine* line );
	// Removes the earlier lines that the new one covers, reverses the order
	// of the others and appends the new one.
	static void AddLine( Twk::CPointerArray<CSegmentsLine>& lines, std::unique_ptr<CSegmentsLine> line );
	// Whether end points pass the orientation and slope limits.
	bool PassesSlope( const Twk::CPoint& first, const Twk::CPoint& last ) const;

	bool IsPrepared() const { return prepared; }
	const Twk::CArray<CLocalMaximum>& Seeds() const { return seeds; }
	const Twk::CArray<uint8_t>& SeedMask() const { return seedMask; }
	const CSegmentsLineBuilder& Builder() const { return builder; }
	int LastAttemptCount() const { return lastAttempts; }

private:
	// One step at a time: the steps share the prepared seeds and level in the
	// members, so a second caller waits for the first. (The steps of one
	// search, Prepare to FindLines, belong to one caller.)
	Twk::CCriticalSection stepSection;
	CNonMaximumSuppression maximaFinder;
	CSegmentsLineBuilder builder;
	bool prepared = false;
	TLineOrientation orientation = LO_Any;
	uint8_t seedStrengthThreshold = 2;
	int32_t minLinePointCount = 20;
	double minLineMeanWeight = 0.5;
	int32_t surroundingWidth = 1;
	bool excludeFoundLines = false;
	double maxSlope = 1.0;
	Twk::CArray<CLocalMaximum> seeds;
	Twk::CArray<uint8_t> seedMask;
	// Per image row the indexes of its seeds, by column.
	Twk::CArray<Twk::CArray<int32_t>> seedRows;
	int lastAttempts = 0;

	// Mask value 0 for the seeds inside (or outside) the region.
	void MaskSeeds( const IRegion& region, bool inside );
	// Mask value 0 for the seeds inside an accepted line's surrounding.
	void MaskSurroundingSeeds( const IRegion& region );
};

} // namespace Image
