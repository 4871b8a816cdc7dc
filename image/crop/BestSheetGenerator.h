// The best-sheet generator: picks the best sheet quadrangles out of four
// lists of side candidates (left, right, top, bottom). A quadrangle scores
// its geometry times the support of its four sides; combinations are tried
// best first by the sum of the candidates' best side weights, and the search
// stops once that bound cannot beat the twentieth kept score. A local object
// of one caller (the passport finder uses it for the pages of a spread).
#pragma once

#include "image/crop/SheetCropGeometryEstimator.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetCropWeightsEstimator.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class CBestSheetGenerator {
public:
	static constexpr int MaxResultCount = 20;
	static constexpr int MaxTakenCount = 500;
	// Candidates of a side that take part at most, the best by value.
	static constexpr int MaxSideCandidates = 64;

	// One side candidate.
	struct CInnerLineView {
		Twk::CPtr<IImageCurve> Curve;
		Twk::CPtr<CCurveCumulativeWeights> Weights;
		// Its best weight between two corners it forms, at least 0.
		double Value = 0.0;
		// Its position in the list given to Initialize.
		int32_t Index = 0;
	};

	CBestSheetGenerator() = default;
	CBestSheetGenerator( const CBestSheetGenerator& ) = delete;
	CBestSheetGenerator& operator=( const CBestSheetGenerator& ) = delete;

	// Replaces the tables and candidates of an earlier call; the image gives
	// only its size. Internal errors: null image, parameters or curve.
	void Initialize( IImage* image, const Twk::CArray<Twk::CPtr<IImageCurve>>& left, const Twk::CArray<Twk::CPtr<IImageCurve>>& right,
		const Twk::CArray<Twk::CPtr<IImageCurve>>& top, const Twk::CArray<Twk::CPtr<IImageCurve>>& bottom,
		ISheetCropHypotesesEstimatorParamsNew* params );
	// Appends up to MaxResultCount hypotheses, best first; nothing when a
	// list is empty. Internal error for an image of no width or height.
	void Generate( Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result );

	// The candidates of side 0 left, 1 right, 2 top, 3 bottom, largest value first.
	const Twk::CArray<CInnerLineView>& GetCandidates( int side ) const;
	// The combinations the last Generate took (scored or without a corner).
	int GetTakenCount() const { return takenCount; }
	int GetScoredCount() const { return scoredCount; }

private:
	enum TSide { Left, Right, Top, Bottom, SideCount };
	enum TCornerTable { TopLeft, TopRight, BottomLeft, BottomRight, CornerTableCount };

	// A corner of two side lines; none for parallel lines or a crossing
	// beyond the int32 plane.
	struct CCorner {
		Twk::CPoint Point;
		bool Valid = false;
	};
	// [top or bottom j][left or right i].
	using CCornerTable = Twk::CArray<Twk::CArray<CCorner>>;

	struct CResult {
		int32_t Left = 0;
		int32_t Right = 0;
		int32_t Top = 0;
		int32_t Bottom = 0;
		double Score = 0.0;
		CSheetGeometryInfo Info;
	};

	Twk::CSize imageSize;
	Twk::CPtr<ISheetCropHypotesesEstimatorParamsNew> params;
	CSheetCropGeometryEstimator geometryEstimator;
	CSheetCropWeightsEstimator weightsEstimator;
	CCornerTable cornerTables[CornerTableCount];
	Twk::CArray<CInnerLineView> candidates[SideCount];
	// The list position of every input position.
	Twk::CArray<int32_t> positions[SideCount];
	int takenCount = 0;
	int scoredCount = 0;

	static void fillCornerTable( const Twk::CArray<Twk::CPtr<IImageCurve>>& rows, const Twk::CArray<Twk::CPtr<IImageCurve>>& columns,
		CCornerTable& table );
	void buildCandidates( int side, const Twk::CArray<Twk::CPtr<IImageCurve>>& curves );
	double candidateValue( int side, int index, const CCurveCumulativeWeights& weights ) const;
	void scoreCombination( const CInnerLineView& left, const CInnerLineView& top, const CInnerLineView& right, const CInnerLineView& bottom,
		Twk::CArray<CResult>& kept, double& threshold );
	const CInnerLineView& candidateAt( int side, int32_t index ) const;
};

} // namespace Image
