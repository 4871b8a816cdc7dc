// The curves merger, "Image.CurvesMerger" with "Image.CurvesMergerParams":
// joins the pieces into which an edge finder broke one document side (curves
// of one orientation) and returns the merged curves, the longest first. The
// crop engine runs it on each side list, the receipt and passport finders on
// their side curves; SortCurvesByPointCount orders their own lists too.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Thread.h"

namespace Image {

class IImageCurve;

using CImageCurveArray = Twk::CArray<Twk::CPtr<IImageCurve>>;

class ICurvesMergerParams : public virtual Twk::IObject {
public:
	// Largest angle in degrees between the chords of two curves that join.
	virtual double GetMaxAngle() const = 0;
	virtual void SetMaxAngle( double value ) = 0;
	// A curve shorter than this share of the image width (horizontal curves)
	// or height (vertical ones) never joins.
	virtual double GetMinLengthRatio() const = 0;
	virtual void SetMinLengthRatio( double value ) = 0;
	// Kept and returned; the merger does not read them.
	virtual double GetExtraRatio() const = 0;
	virtual void SetExtraRatio( double value ) = 0;
	virtual bool GetExtraFlag() const = 0;
	virtual void SetExtraFlag( bool value ) = 0;
};

class CCurvesMergerParams : public ICurvesMergerParams {
public:
	double GetMaxAngle() const override { return maxAngle; }
	void SetMaxAngle( double value ) override { maxAngle = value; }
	double GetMinLengthRatio() const override { return minLengthRatio; }
	void SetMinLengthRatio( double value ) override { minLengthRatio = value; }
	double GetExtraRatio() const override { return extraRatio; }
	void SetExtraRatio( double value ) override { extraRatio = value; }
	bool GetExtraFlag() const override { return extraFlag; }
	void SetExtraFlag( bool value ) override { extraFlag = value; }

private:
	double maxAngle = 15.0;
	double minLengthRatio = 0.1;
	double extraRatio = 0.02;
	bool extraFlag = false;
};

class ICurvesMerger : public virtual Twk::IObject {
public:
	// Merges the curves of one orientation found in an image of imageSize
	// into an empty result, sorted by point count, largest first; an empty
	// input leaves the result as it is. Keeps a reference to params.
	virtual void Merge( const CImageCurveArray& curves, ICurvesMergerParams* params, const Twk::CSize& imageSize, CImageCurveArray& result ) = 0;
};

class CCurvesMerger : public ICurvesMerger {
public:
	// The straight line through the nodes of a group (their principal axis).
	struct CPrincipalAxis {
		Twk::CPoint Centre;
		double Angle = 0;
		// Position of a point's projection along the axis.
		double Project( const Twk::CPoint& point ) const;
	};

	// A join needs this many pixels of progress at both ends.
	static constexpr int MinProgress = 20;
	// ... and the next curve starting closer than this to the continued line.
	static constexpr double MaxContinuationDistance = 7.0;

	void Merge( const CImageCurveArray& curves, ICurvesMergerParams* params, const Twk::CSize& imageSize, CImageCurveArray& result ) override;

	// The steps of Merge, public for tests.
	// Every curve running forward along the set's axis (reversed copies of
	// the others), ordered by the axis coordinate of its first point.
	static void PrepareCurves( const CImageCurveArray& curves, CImageCurveArray& prepared );
	// Groups each untaken prepared curve with the later curves that continue
	// it and merges every group.
	void MergeCurves( const CImageCurveArray& prepared, CImageCurveArray& merged ) const;
	// Whether b continues a.
	bool CanMerge( IImageCurve* a, IImageCurve* b ) const;
	// One curve of a group: the best-covered piece of every stretch between
	// the curves' ends along the group's axis.
	Twk::CPtr<IImageCurve> MergeGroup( const CImageCurveArray& group ) const;
	static CPrincipalAxis FindPrincipalAxis( const Twk::CArray<Twk::CPoint>& nodes );
	// The part of the curve whose points project into [low, high]; null when
	// fewer than two points or nodes lie there or its end nodes coincide.
	static Twk::CPtr<IImageCurve> ExtractPiece( IImageCurve& curve, const CPrincipalAxis& axis, double low, double high );
	// The pieces' points and nodes sorted along the axis (x when horizontal);
	// null when their lengths sum to 0.
	static Twk::CPtr<IImageCurve> MergePieces( const CImageCurveArray& pieces, bool horizontal );

	const Twk::CSize& GetImageSize() const { return imageSize; }

private:
	// The size of the image of the last non-empty merge, and its settings.
	Twk::CSize imageSize;
	Twk::CPtr<ICurvesMergerParams> params;
	// One merge at a time: the fields hold the running one.
	Twk::CCriticalSection callSection;
};

// Sorts by point count, largest first (median-of-three quicksort; the order
// of equal counts is not kept).
void SortCurvesByPointCount( Twk::CPtr<IImageCurve>* curves, int count );

} // namespace Image
