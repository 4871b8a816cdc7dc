/*
 * Scores the quadrangles formed by taking one line from each of four side lists and keeps the
 * highest scoring ones. Initialize has to run first: it intersects the side lines into four corner
 * tables, then uses those corners to rate and sort the candidates of each side. Generate draws
 * combinations from the sorted lists, scoreCombination looks up their corners and feeds the scores
 * into a bounded heap, and the surviving records become hypotheses. Records and corner tables use
 * input positions, not sorted ones; the positions arrays lead from these back to the sorted
 * candidates.
 */
#include "image/crop/BestSheetGenerator.h"

#include "image/crop/CurveLines.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "platform/ml/SimpleGenerator.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace Image {

namespace {

using Curves = Twk::CArray<Twk::CPtr<IImageCurve>>;

// The geometry settings after the four area and side tolerances.
constexpr double MinFullAngle = 65.0;
constexpr double MinZeroAngle = 45.0;
constexpr double MaxFullAngle = 120.0;
constexpr double MaxZeroAngle = 145.0;
constexpr double MaxSidesAngle = 100.0;
// Every quadrangle is measured against this ratio, either orientation.
constexpr double SheetAspectRatio = 1.5;
constexpr int32_t SheetAspectOrientation = 0;

// Rounded half away from zero; false when it leaves the int32 range.
bool RoundToInt32( double value, int& result )
{
	const double rounded = std::round( value );
	// Tested before the cast, because converting a double outside the int range is undefined. Both
	// comparisons are false for NaN, so the negated form rejects it too; on failure result keeps
	// its old value.
	if( !( rounded >= static_cast<double>( INT_MIN ) && rounded <= static_cast<double>( INT_MAX ) ) ) {
		return false;
	}
	result = static_cast<int>( rounded );
	return true;
}

// The kept records: a min-heap by score, children of i at 2i + 1 and 2i + 2.
template<class TRecord>
void SiftUp( Twk::CArray<TRecord>& heap, size_t index )
{
	// Larger parents move down into the hole this leaves, one move per level instead of a swap.
	// With scores 2, 5, 3 and a new 1 at index 3, the 5 moves to index 3, the 2 to index 1, and
	// the 1 lands at the root.
	TRecord record = std::move( heap[index] );
	while( index > 0 ) {
		const size_t parent = ( index - 1 ) / 2;
		if( heap[parent].Score < record.Score ) {
			break;
		}
		heap[index] = std::move( heap[parent] );
		index = parent;
	}
	heap[index] = std::move( record );
}

// Expects both subtrees below index to be heaps already, so that only the record at index can be
// out of place.
template<class TRecord>
void SiftDown( Twk::CArray<TRecord>& heap, size_t index )
{
	TRecord record = std::move( heap[index] );
	const size_t count = heap.size();
	for( ;; ) {
		size_t child = 2 * index + 1;
		if( child >= count ) {
			break;
		}
		// The smaller child has to rise: the larger one would end up above its smaller sibling.
		// The last parent may have no second child.
		if( child + 1 < count && heap[child + 1].Score < heap[child].Score ) {
			child++;
		}
		if( heap[child].Score > record.Score ) {
			break;
		}
		heap[index] = std::move( heap[child] );
		index = child;
	}
	heap[index] = std::move( record );
}

} // namespace

void CBestSheetGenerator::Initialize( IImage* image, const Curves& left, const Curves& right, const Curves& top, const Curves& bottom,
	ISheetCropHypotesesEstimatorParamsNew* newParams )
{
	TWK_ASSERT( image != nullptr && newParams != nullptr );
	// All arguments are checked before the first member changes.
	for( const Curves* curves : { &left, &right, &top, &bottom } ) {
		for( const Twk::CPtr<IImageCurve>& curve : *curves ) {
			TWK_ASSERT( curve != nullptr );
		}
	}
	params = newParams;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	imageSize = Twk::CSize( info->GetWidth(), info->GetHeight() );
	for( CCornerTable& table : cornerTables ) {
		table.clear();
	}
	// buildCandidates asserts that its list is empty, so a repeated call depends on this clearing.
	for( int side = 0; side < SideCount; side++ ) {
		candidates[side].clear();
		positions[side].clear();
	}
	takenCount = 0;
	scoredCount = 0;

	CSheetCropGeometrySettings settings;
	settings.FullAreaRatio = params->GetFullScoreAreaRatio();
	settings.ZeroAreaRatio = params->GetZeroScoreAreaRatio();
	settings.FullSideRatio = params->GetFullScoreSideRatio();
	settings.ZeroSideRatio = params->GetZeroScoreSideRatio();
	settings.MinFullAngle = MinFullAngle;
	settings.MinZeroAngle = MinZeroAngle;
	settings.MaxFullAngle = MaxFullAngle;
	settings.MaxZeroAngle = MaxZeroAngle;
	settings.MaxSidesAngle = MaxSidesAngle;
	geometryEstimator.Load( settings, imageSize );
	if( params->GetAspectRatio() != 0.0 ) {
		geometryEstimator.SetAspectRatio( params->GetAspectRatio(), params->GetAspectRatioOrientation() );
	}
	weightsEstimator.Initialize( params->GetOutsideWeightPenalty(), params->GetWeightLift() * params->GetBorderSideWeightFactor() * 255 );

	// The tables and the weights estimator must be ready before buildCandidates, which rates each
	// line by the corners it forms. Top and bottom lines are the rows, left and right lines the
	// columns.
	fillCornerTable( top, left, cornerTables[TopLeft] );
	fillCornerTable( top, right, cornerTables[TopRight] );
	fillCornerTable( bottom, left, cornerTables[BottomLeft] );
	fillCornerTable( bottom, right, cornerTables[BottomRight] );

	buildCandidates( Left, left );
	buildCandidates( Right, right );
	buildCandidates( Top, top );
	buildCandidates( Bottom, bottom );
}

void CBestSheetGenerator::fillCornerTable( const Curves& rows, const Curves& columns, CCornerTable& table )
{
	table.resize( rows.size() );
	for( size_t j = 0; j < rows.size(); j++ ) {
		table[j].resize( columns.size() );
		for( size_t i = 0; i < columns.size(); i++ ) {
			double x = 0;
			double y = 0;
			CCorner& corner = table[j][i];
			corner.Valid = IntersectCurveLines( *rows[j], *columns[i], x, y ) && RoundToInt32( x, corner.Point.x ) &&
				RoundToInt32( y, corner.Point.y );
			// When x fits but y does not, x has already been stored; the reset keeps half a corner
			// from staying behind.
			if( !corner.Valid ) {
				corner.Point = Twk::CPoint();
			}
		}
	}
}

void CBestSheetGenerator::buildCandidates( int side, const Curves& curves )
{
	Twk::CArray<CInnerLineView>& list = candidates[side];
	TWK_ASSERT( list.empty() );
	list.reserve( curves.size() );
	for( size_t i = 0; i < curves.size(); i++ ) {
		CInnerLineView view;
		view.Curve = curves[i];
		view.Weights = new CCurveCumulativeWeights;
		view.Weights->SetLift( params->GetWeightLift() );
		view.Weights->Build( curves[i].Ptr(), imageSize );
		view.Index = static_cast<int32_t>( i );
		view.Value = candidateValue( side, view.Index, *view.Weights );
		list.push_back( std::move( view ) );
	}
	// Lines of equal value come out in no defined order.
	std::sort( list.begin(), list.end(), []( const CInnerLineView& a, const CInnerLineView& b ) { return a.Value > b.Value; } );
	// The inverse of the sort: values 1, 7, 4 give a list with indices 1, 2, 0 and positions 2, 0,
	// 1.
	positions[side].assign( curves.size(), 0 );
	for( size_t position = 0; position < list.size(); position++ ) {
		positions[side][list[position].Index] = static_cast<int32_t>( position );
	}
}

// Tries each pairing of a valid corner at one end with a valid corner at the other and returns the
// highest side score. The result is 0 when either end has no valid corner.
double CBestSheetGenerator::candidateValue( int side, int index, const CCurveCumulativeWeights& weights ) const
{
	// The corners at the candidate's start (first group) and end (second).
	Twk::CArray<Twk::CPoint> starts;
	Twk::CArray<Twk::CPoint> ends;
	// A top or bottom line owns a whole row of its tables; a left or right line owns one column,
	// picked out row by row.
	const auto collect = [index]( const CCornerTable& table, bool byRow, Twk::CArray<Twk::CPoint>& out ) {
		if( byRow ) {
			for( const CCorner& corner : table[index] ) {
				if( corner.Valid ) {
					out.push_back( corner.Point );
				}
			}
			return;
		}
		for( const Twk::CArray<CCorner>& row : table ) {
			if( row[index].Valid ) {
				out.push_back( row[index].Point );
			}
		}
	};
	switch( side ) {
		case Left:
			collect( cornerTables[TopLeft], false, starts );
			collect( cornerTables[BottomLeft], false, ends );
			break;
		case Right:
			collect( cornerTables[TopRight], false, starts );
			collect( cornerTables[BottomRight], false, ends );
			break;
		case Top:
			collect( cornerTables[TopLeft], true, starts );
			collect( cornerTables[TopRight], true, ends );
			break;
		default:
			collect( cornerTables[BottomLeft], true, starts );
			collect( cornerTables[BottomRight], true, ends );
	}
	double value = 0.0;
	for( const Twk::CPoint& start : starts ) {
		for( const Twk::CPoint& end : ends ) {
			// With value as the first argument, std::max passes over a NaN score, so the later
			// sort never compares one.
			value = std::max( value, weightsEstimator.ScoreSide( weights, start, end ) );
		}
	}
	return value;
}

void CBestSheetGenerator::Generate( Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result )
{
	takenCount = 0;
	scoredCount = 0;
	for( const Twk::CArray<CInnerLineView>& list : candidates ) {
		if( list.empty() ) {
			return;
		}
	}
	// Around the sheet: left, top, right, bottom.
	Orlix::CSimpleGenerator<CInnerLineView, MaxSideCandidates> generator;
	// This order fixes the meaning of combination[0] to [3] and must match the parameters of
	// scoreCombination; it differs from the TSide order.
	for( const int side : { Left, Top, Right, Bottom } ) {
		generator.VariantSets.push_back( candidates[side] );
	}
	Twk::CArray<CResult> kept;
	kept.reserve( MaxResultCount );
	double threshold = 0.0;
	Twk::CArray<CInnerLineView> combination;
	// The bound is tested before a set is drawn, so a set that cannot beat the threshold is not
	// counted. Stopping here loses nothing only as long as no remaining combination can score
	// above the bound.
	while( generator.GetUpperBound() > threshold && generator.GetNextSet( combination ) ) {
		takenCount++;
		scoreCombination( combination[0], combination[1], combination[2], combination[3], kept, threshold );
		if( takenCount >= MaxTakenCount ) {
			break;
		}
	}
	// This ends the heap order, so no record may be sifted in afterwards.
	std::sort( kept.begin(), kept.end(), []( const CResult& a, const CResult& b ) { return a.Score > b.Score; } );

	// Hypotheses are built in a separate list first, so result stays untouched until all of them
	// exist.
	Twk::CArray<Twk::CPtr<ISheetHypothesisNew>> made;
	made.reserve( kept.size() );
	for( const CResult& record : kept ) {
		const CInnerLineView& left = candidateAt( Left, record.Left );
		const CInnerLineView& right = candidateAt( Right, record.Right );
		const CInnerLineView& top = candidateAt( Top, record.Top );
		const CInnerLineView& bottom = candidateAt( Bottom, record.Bottom );
		const Twk::CPtr<CSheetHypotesisNew> hypothesis = new CSheetHypotesisNew;
		// The record's input positions index the corner tables directly, while the curves above
		// had to go through candidateAt.
		hypothesis->SetTopLeft( cornerTables[TopLeft][record.Top][record.Left].Point );
		hypothesis->SetTopRight( cornerTables[TopRight][record.Top][record.Right].Point );
		hypothesis->SetBottomLeft( cornerTables[BottomLeft][record.Bottom][record.Left].Point );
		hypothesis->SetBottomRight( cornerTables[BottomRight][record.Bottom][record.Right].Point );
		hypothesis->SetLeftSide( left.Curve.Ptr() );
		hypothesis->SetRightSide( right.Curve.Ptr() );
		hypothesis->SetTopSide( top.Curve.Ptr() );
		hypothesis->SetBottomSide( bottom.Curve.Ptr() );
		hypothesis->SetConfidence( record.Score );
		hypothesis->SetGeometryInfo( record.Info );
		made.push_back( hypothesis.Ptr() );
	}
	result.reserve( result.size() + made.size() );
	for( Twk::CPtr<ISheetHypothesisNew>& hypothesis : made ) {
		result.push_back( std::move( hypothesis ) );
	}
}

void CBestSheetGenerator::scoreCombination( const CInnerLineView& left, const CInnerLineView& top, const CInnerLineView& right,
	const CInnerLineView& bottom, Twk::CArray<CResult>& kept, double& threshold )
{
	const CCorner& topLeft = cornerTables[TopLeft][top.Index][left.Index];
	const CCorner& topRight = cornerTables[TopRight][top.Index][right.Index];
	const CCorner& bottomLeft = cornerTables[BottomLeft][bottom.Index][left.Index];
	const CCorner& bottomRight = cornerTables[BottomRight][bottom.Index][right.Index];
	// Lines that do not meet make no quadrangle.
	if( !topLeft.Valid || !topRight.Valid || !bottomLeft.Valid || !bottomRight.Valid ) {
		return;
	}
	// Counted after the corner check, so the taken count minus this one is the number of
	// combinations without a full set of corners.
	scoredCount++;
	geometryEstimator.SetAspectRatio( SheetAspectRatio, SheetAspectOrientation );
	geometryEstimator.SetCorners( topLeft.Point, topRight.Point, bottomLeft.Point, bottomRight.Point );
	CResult record;
	geometryEstimator.GetGeometryInfo( record.Info );
	const double geometry = geometryEstimator.GetScore();
	TWK_ASSERT( left.Weights != nullptr && right.Weights != nullptr && top.Weights != nullptr && bottom.Weights != nullptr );
	const double weight = weightsEstimator.ScoreQuadrangle( *left.Weights, *right.Weights, *top.Weights, *bottom.Weights, topLeft.Point,
		topRight.Point, bottomLeft.Point, bottomRight.Point );
	// A negative geometry score becomes 0, so it cannot turn positive through a negative weight.
	record.Score = std::max( geometry, 0.0 ) * weight;
	// Also drops NaN, which would break the comparisons of the heap and the final sort.
	if( !( record.Score > 0.0 ) ) {
		return;
	}
	record.Left = left.Index;
	record.Right = right.Index;
	record.Top = top.Index;
	record.Bottom = bottom.Index;
	if( kept.size() < static_cast<size_t>( MaxResultCount ) ) {
		kept.push_back( record );
		SiftUp( kept, kept.size() - 1 );
	} else if( record.Score > kept.front().Score ) {
		// The root is the lowest kept score, so it is the one to give up; a new score equal to it
		// is not taken. If the lowest two are 12 and 13, a 15 replaces the 12 and the threshold
		// becomes 13.
		kept.front() = record;
		SiftDown( kept, 0 );
		threshold = kept.front().Score;
	}
}

// Takes an input position, as stored in CInnerLineView::Index and CResult, and not a place in the
// sorted list.
const CBestSheetGenerator::CInnerLineView& CBestSheetGenerator::candidateAt( int side, int32_t index ) const
{
	TWK_ASSERT( index >= 0 && static_cast<size_t>( index ) < positions[side].size() );
	return candidates[side][positions[side][index]];
}

// Refers to the live list, whose contents the next Initialize replaces.
const Twk::CArray<CBestSheetGenerator::CInnerLineView>& CBestSheetGenerator::GetCandidates( int side ) const
{
	TWK_ASSERT( side >= 0 && side < SideCount );
	return candidates[side];
}

} // namespace Image
