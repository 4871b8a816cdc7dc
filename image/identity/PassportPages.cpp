// The page hypotheses of one vertical fold candidate: side candidates split
// into the zones of a left and a right page, scored page quadrangles from the
// best-sheet generator with the fold as their shared side, and the pairs whose
// corners on the fold lie close together.
#include "image/identity/PassportFinderNew.h"
#include "image/identity/PassportSteps.h"

#include "image/crop/BestSheetGenerator.h"
#include "image/crop/CurvesMerger.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/regions/LinesGeometry.h"

#include "core/drennix/geometry/Distance.h"

#include <algorithm>

namespace Image {

namespace {

using PassportSteps::RoundHalfAway;
using PassportSteps::CCorners;
using PassportSteps::CornersOf;
using PassportSteps::Side;

Twk::CPoint FirstOf( const IImageCurve& curve )
{
	return curve.GetFirstPoint().Point;
}

Twk::CPoint LastOf( const IImageCurve& curve )
{
	return curve.GetLastPoint().Point;
}

// Most points first, at most MaxSideLinesCount.
void SortAndCut( CPassportCurveArray& curves )
{
	SortCurvesByPointCount( curves.data(), static_cast<int>( curves.size() ) );
	// The minimum keeps resize from lengthening a short list, which would fill it up with null
	// curves that later loops dereference.
	curves.resize( std::min<size_t>( curves.size(), CPassportFinderNew::MaxSideLinesCount ) );
}

// Two generations into one page list: first with the sides of the expected
// edge polarity, then with every candidate.
void GeneratePage( IImage* image, const CPassportCurveArray& polarLeft, const CPassportCurveArray& polarRight,
	const CPassportCurveArray& polarTop, const CPassportCurveArray& polarBottom, const CPassportCurveArray& left,
	const CPassportCurveArray& right, const CPassportCurveArray& top, const CPassportCurveArray& bottom, CPassportPageArray& pages )
{
	const Twk::CPtr<CSheetCropHypotesesEstimatorParamsNew> params = new CSheetCropHypotesesEstimatorParamsNew;
	CBestSheetGenerator generator;
	// The side lists go in as left, right, top, bottom. The split by polarity can leave a list of
	// this round empty; the second round still offers the full lists.
	generator.Initialize( image, polarLeft, polarRight, polarTop, polarBottom, params.Ptr() );
	generator.Generate( pages );
	generator.Initialize( image, left, right, top, bottom, params.Ptr() );
	generator.Generate( pages );
}

} // namespace

// Builds the page pairs around one fold, in the coordinates of WorkingImage, and appends them to
// hypotheses. Horizontal candidates are sorted into four lists, above and below and on either side
// of the fold, vertical ones into an outer left and an outer right list. A page needs a candidate
// on each of its three outer sides; the fold is the fourth. If either page list stays empty,
// nothing is added. Find also calls this on the transposed image, with the horizontal folds turned
// into vertical ones.
void CPassportFinderNew::GenerateHypotheses( IImageCurve* central, const CPassportCurveArray& vertical, const CPassportCurveArray& horizontal,
	CPassportHypothesisArray& hypotheses ) const
{
	TWK_ASSERT( central != nullptr && !central->IsHorizontal() );
	const Twk::CPoint first = FirstOf( *central );
	const Twk::CPoint last = LastOf( *central );
	const Twk::CRect& rect = WorkingRect;
	// The fold curve may cover just part of the height, so its line is extended to the top and
	// bottom edges of the working rectangle. The zones and the pairing tolerance below are
	// measured on this longer segment.
	const Twk::CPoint top = LinesGeometry::GetLinesIntersection( first, last, Twk::CPoint( rect.left, rect.top ), Twk::CPoint( rect.right, rect.top ) );
	const Twk::CPoint bottom =
		LinesGeometry::GetLinesIntersection( first, last, Twk::CPoint( rect.left, rect.bottom ), Twk::CPoint( rect.right, rect.bottom ) );
	TWK_ASSERT( top.y < bottom.y );

	CPassportCurveArray upper;
	CPassportCurveArray lower;
	SplitHorizontalLines( top, bottom, horizontal, upper, lower );
	CPassportCurveArray topLeft;
	CPassportCurveArray topRight;
	SplitByCentralLine( top, bottom, upper, topLeft, topRight );
	CPassportCurveArray bottomLeft;
	CPassportCurveArray bottomRight;
	SplitByCentralLine( top, bottom, lower, bottomLeft, bottomRight );
	// Pairing comes before the cut to MaxSideLinesCount. The other way round, a line could lose
	// its partner across the fold merely because that partner has few points.
	KeepPairedLines( top, bottom, topLeft, topRight );
	KeepPairedLines( top, bottom, bottomLeft, bottomRight );
	for( CPassportCurveArray* list : { &topLeft, &topRight, &bottomLeft, &bottomRight } ) {
		SortAndCut( *list );
	}
	CPassportCurveArray left;
	CPassportCurveArray right;
	SplitVerticalLines( top, bottom, vertical, left, right );

	// The same curve closes the left page on its right and the right page on its left, so the
	// inner corners of matching pages can be expected to meet in PairPages.
	const CPassportCurveArray fold{ Twk::CPtr<IImageCurve>( central ) };
	CPassportPageArray leftPages;
	if( !left.empty() && !topLeft.empty() && !bottomLeft.empty() ) {
		CPassportCurveArray leftMinus, leftPlus, topMinus, topPlus, bottomMinus, bottomPlus;
		SplitByEdgePolarity( topLeft, topMinus, topPlus );
		SplitByEdgePolarity( bottomLeft, bottomMinus, bottomPlus );
		SplitByEdgePolarity( left, leftMinus, leftPlus );
		// Opposite edges of a page have opposite polarity, so the first round takes left and top
		// sides with a non-positive gradient sum and bottom sides with a positive one. Curves of
		// the other sign still take part in the second round through the full lists.
		GeneratePage( WorkingImage.Ptr(), leftMinus, fold, topMinus, bottomPlus, left, fold, topLeft, bottomLeft, leftPages );
	}
	CPassportPageArray rightPages;
	if( !right.empty() && !topRight.empty() && !bottomRight.empty() ) {
		CPassportCurveArray rightMinus, rightPlus, topMinus, topPlus, bottomMinus, bottomPlus;
		SplitByEdgePolarity( topRight, topMinus, topPlus );
		SplitByEdgePolarity( bottomRight, bottomMinus, bottomPlus );
		SplitByEdgePolarity( right, rightMinus, rightPlus );
		// Here the outer side is the right one, opposite in polarity to a left side, so it comes
		// from the positive group. Top and bottom are chosen as for the left page.
		GeneratePage( WorkingImage.Ptr(), fold, rightPlus, topMinus, bottomPlus, fold, right, topRight, bottomRight, rightPages );
	}
	if( !leftPages.empty() && !rightPages.empty() ) {
		PairPages( central, leftPages, rightPages, hypotheses );
	}
}

// Returns two lines perpendicular to the fold, each given by its points at x = 0 and at the right
// edge: P1-P2 crosses the fold at the fraction TopBottomZoneRatio from its top, P3-P4 at the same
// fraction from its bottom. They tilt with the fold, so a slightly rotated spread is still split
// along its own axes.
CPassportFinderNew::CSplitLines CPassportFinderNew::GetSplitLines( const Twk::CPoint& top, const Twk::CPoint& bottom ) const
{
	TWK_ASSERT( top.y < bottom.y );
	const double q = TopBottomZoneRatio;
	// The slope of a perpendicular to the fold; top.y < bottom.y rules out a division by zero. For
	// a fold from (400, 0) to (480, 800) it is -0.1. With a ratio of 0.25 and a width of 800, m1
	// is (420, 200), P1 is (0, 242) and P2 is (800, 162).
	const double k = -static_cast<double>( top.x - bottom.x ) / ( top.y - bottom.y );
	const Twk::CPoint m1( RoundHalfAway( top.x * ( 1 - q ) + bottom.x * q ), RoundHalfAway( top.y * ( 1 - q ) + bottom.y * q ) );
	const Twk::CPoint m2( RoundHalfAway( top.x * q + bottom.x * ( 1 - q ) ), RoundHalfAway( top.y * q + bottom.y * ( 1 - q ) ) );
	const int w = WorkingRect.right;
	CSplitLines lines;
	lines.P1 = Twk::CPoint( 0, RoundHalfAway( m1.y - m1.x * k ) );
	lines.P2 = Twk::CPoint( w, RoundHalfAway( m1.y + ( w - m1.x ) * k ) );
	lines.P3 = Twk::CPoint( 0, RoundHalfAway( m2.y - m2.x * k ) );
	lines.P4 = Twk::CPoint( w, RoundHalfAway( m2.y + ( w - m2.x ) * k ) );
	return lines;
}

// Both ends of a curve must lie in the same zone. Curves that reach into the middle band between
// the two lines are dropped, as they can't be the top or bottom side of a page.
void CPassportFinderNew::SplitHorizontalLines( const Twk::CPoint& top, const Twk::CPoint& bottom, const CPassportCurveArray& lines,
	CPassportCurveArray& upper, CPassportCurveArray& lower ) const
{
	TWK_ASSERT( upper.empty() && lower.empty() );
	const CSplitLines split = GetSplitLines( top, bottom );
	for( const Twk::CPtr<IImageCurve>& curve : lines ) {
		const Twk::CPoint f = FirstOf( *curve );
		const Twk::CPoint l = LastOf( *curve );
		// A point exactly on the upper line still counts as upper, while one on the lower line
		// does not count as lower.
		if( Side( f, split.P1, split.P2 ) <= 0 && Side( l, split.P1, split.P2 ) <= 0 ) {
			upper.push_back( curve );
		} else if( Side( f, split.P3, split.P4 ) >= 1 && Side( l, split.P3, split.P4 ) >= 1 ) {
			lower.push_back( curve );
		}
	}
}

// Decides by the two end points: a curve with both on one side goes there whole, and one that
// spans the fold is cut in two, so that a page edge running across the whole spread can serve both
// pages. An end on the fold itself counts as right.
void CPassportFinderNew::SplitByCentralLine( const Twk::CPoint& top, const Twk::CPoint& bottom, const CPassportCurveArray& lines,
	CPassportCurveArray& left, CPassportCurveArray& right )
{
	TWK_ASSERT( left.empty() && right.empty() );
	for( const Twk::CPtr<IImageCurve>& curve : lines ) {
		const int32_t first = Side( FirstOf( *curve ), top, bottom );
		const int32_t last = Side( LastOf( *curve ), top, bottom );
		if( first <= 0 && last <= 0 ) {
			right.push_back( curve );
		} else if( first > 0 && last > 0 ) {
			left.push_back( curve );
		} else {
			Twk::CPtr<IImageCurve> leftPart;
			Twk::CPtr<IImageCurve> rightPart;
			CutCurveByLine( top, bottom, curve.Ptr(), leftPart, rightPart );
			if( leftPart != nullptr ) {
				left.push_back( leftPart );
			}
			if( rightPart != nullptr ) {
				right.push_back( rightPart );
			}
		}
	}
}

// Shares out the points and nodes of the curve by side, in their old order, and builds a curve
// from each share. No node is added where the curve meets the fold, so a part ends at its last own
// node. A curve with just two nodes, one on either side, therefore yields no part at all; with
// three nodes, two of them left, at most the left part survives. A part that can't be built is
// returned as null.
void CPassportFinderNew::CutCurveByLine( const Twk::CPoint& top, const Twk::CPoint& bottom, IImageCurve* curve, Twk::CPtr<IImageCurve>& left,
	Twk::CPtr<IImageCurve>& right )
{
	TWK_ASSERT( curve != nullptr );
	struct CPart {
		Twk::CArray<CCurvePoint> Points;
		Twk::CArray<Twk::CPoint> Nodes;
	};
	CPart parts[2];
	for( const CCurvePoint& point : curve->GetPoints() ) {
		// Index 0 is left and 1 is right. Points on the fold go right, the same rule as in
		// SplitByCentralLine.
		parts[Side( point.Point, top, bottom ) > 0 ? 0 : 1].Points.push_back( point );
	}
	for( const Twk::CPoint& node : curve->GetNodes() ) {
		parts[Side( node, top, bottom ) > 0 ? 0 : 1].Nodes.push_back( node );
	}
	Twk::CPtr<IImageCurve> made[2];
	for( int i = 0; i < 2; i++ ) {
		const CPart& part = parts[i];
		// A curve needs two nodes, two points and a first node apart from its last.
		if( part.Nodes.size() < 2 || part.Points.size() < 2 || part.Nodes.front() == part.Nodes.back() ) {
			continue;
		}
		made[i] = new CImageCurve;
		made[i]->Initialize( part.Points, part.Nodes, Drennix::Geometry::Distance( part.Nodes.front(), part.Nodes.back() ) );
	}
	left = made[0];
	right = made[1];
}

// A page edge normally continues across the fold, so a line stays when some line on the other side
// meets the fold within the tolerance. With a fold 800 long and a ratio of 0.1 the tolerance is
// 80: left lines crossing at 30 and 300 and a right one at 60 leave the pair 30 and 60. If one
// list is empty, both end up empty.
void CPassportFinderNew::KeepPairedLines( const Twk::CPoint& top, const Twk::CPoint& bottom, CPassportCurveArray& left,
	CPassportCurveArray& right ) const
{
	const double tolerance = Drennix::Geometry::Distance( top, bottom ) * ToleranceRatio;
	const auto crossings = [&]( const CPassportCurveArray& curves ) {
		Twk::CArray<Twk::CPoint> points;
		points.reserve( curves.size() );
		for( const Twk::CPtr<IImageCurve>& curve : curves ) {
			points.push_back( LinesGeometry::GetLinesIntersection( top, bottom, FirstOf( *curve ), LastOf( *curve ) ) );
		}
		return points;
	};
	// Both crossing lists are taken before either curve list changes, because entry i has to
	// belong to curve i.
	const Twk::CArray<Twk::CPoint> leftCrossings = crossings( left );
	const Twk::CArray<Twk::CPoint> rightCrossings = crossings( right );
	// Decided on both lists as they came.
	const auto keepPaired = [tolerance]( CPassportCurveArray& curves, const Twk::CArray<Twk::CPoint>& own, const Twk::CArray<Twk::CPoint>& other ) {
		CPassportCurveArray kept;
		for( size_t i = 0; i < curves.size(); i++ ) {
			const bool paired = std::any_of( other.begin(), other.end(),
				[&]( const Twk::CPoint& point ) { return Drennix::Geometry::Distance( own[i], point ) < tolerance; } );
			if( paired ) {
				kept.push_back( curves[i] );
			}
		}
		curves = std::move( kept );
	};
	keepPaired( left, leftCrossings, rightCrossings );
	keepPaired( right, rightCrossings, leftCrossings );
}

// Keeps verticals in the outer zones and drops those near the fold. The left limit lies at
// SideZoneRatio of the way from the left edge to the fold, the right limit at the same share of
// the way from the right edge. With a ratio of 0.5, a width of 800 and an upright fold at 400, the
// limits are x = 200 and x = 600.
void CPassportFinderNew::SplitVerticalLines( const Twk::CPoint& top, const Twk::CPoint& bottom, const CPassportCurveArray& lines,
	CPassportCurveArray& left, CPassportCurveArray& right ) const
{
	TWK_ASSERT( left.empty() && right.empty() );
	const int h = WorkingRect.Height();
	const int w = WorkingRect.Width();
	const double p = SideZoneRatio;
	const Twk::CPoint leftTop( RoundHalfAway( p * top.x ), 0 );
	const Twk::CPoint leftBottom( RoundHalfAway( p * bottom.x ), h );
	const Twk::CPoint rightTop( RoundHalfAway( ( 1 - p ) * w + p * top.x ), 0 );
	const Twk::CPoint rightBottom( RoundHalfAway( ( 1 - p ) * w + p * bottom.x ), h );
	for( const Twk::CPtr<IImageCurve>& curve : lines ) {
		const Twk::CPoint f = FirstOf( *curve );
		const Twk::CPoint l = LastOf( *curve );
		if( Side( f, leftTop, leftBottom ) >= 1 && Side( l, leftTop, leftBottom ) >= 1 ) {
			left.push_back( curve );
		} else if( Side( f, rightTop, rightBottom ) <= 0 && Side( l, rightTop, rightBottom ) <= 0 ) {
			right.push_back( curve );
		}
	}
	SortAndCut( left );
	SortAndCut( right );
}

// Sums the gradient across the curve, Y for horizontal curves and X for the others, so strong
// points outweigh weak ones: 10, -3 and -4 give 3 and count as positive. A sum of zero goes to
// nonPositive.
void CPassportFinderNew::SplitByEdgePolarity( const CPassportCurveArray& lines, CPassportCurveArray& nonPositive, CPassportCurveArray& positive )
{
	TWK_ASSERT( nonPositive.empty() && positive.empty() );
	for( const Twk::CPtr<IImageCurve>& curve : lines ) {
		const bool horizontal = curve->IsHorizontal();
		int32_t sum = 0;
		for( const CCurvePoint& point : curve->GetPoints() ) {
			sum += horizontal ? point.GradientY : point.GradientX;
		}
		( sum > 0 ? positive : nonPositive ).push_back( curve );
	}
}

// Tries each left page with each right one and scores how well their corners on the fold coincide.
// With fold sides of 600 and 640 the tolerance is 62; gaps of 31 at the top and 15.5 at the bottom
// score 0.5 and 0.75, together 0.375.
void CPassportFinderNew::PairPages( IImageCurve* central, const CPassportPageArray& left, const CPassportPageArray& right,
	CPassportHypothesisArray& hypotheses ) const
{
	TWK_ASSERT( central != nullptr && !left.empty() && !right.empty() );
	using Drennix::Geometry::Distance;
	for( const Twk::CPtr<ISheetHypothesisNew>& a : left ) {
		TWK_ASSERT( a != nullptr );
		const CCorners first = CornersOf( a.Ptr() );
		for( const Twk::CPtr<ISheetHypothesisNew>& b : right ) {
			TWK_ASSERT( b != nullptr );
			const CCorners second = CornersOf( b.Ptr() );
			// A tenth of the mean length of the two sides on the fold.
			const double tolerance =
				( Distance( second.TopLeft, second.BottomLeft ) + Distance( first.TopRight, first.BottomRight ) ) / 2 * ToleranceRatio;
			// Two pages without any length on the fold would lead to a division by zero below. The
			// negated form also skips a tolerance that is not a number.
			if( !( tolerance > 0 ) ) {
				continue;
			}
			const double topScore = 1 - Distance( first.TopRight, second.TopLeft ) / tolerance;
			const double bottomScore = 1 - Distance( first.BottomRight, second.BottomLeft ) / tolerance;
			const double score = topScore * bottomScore;
			// Each factor is tested on its own, since two negative scores would multiply to a
			// positive one and let through pages that are far apart at both ends.
			if( topScore > 0 && bottomScore > 0 && score > 0 ) {
				hypotheses.push_back( CreatePassportHypotesis( a.Ptr(), b.Ptr(), score ) );
			}
		}
	}
	// Sorts the whole list, including what earlier folds have added to it.
	SortPassportHypoteses( hypotheses );
}

// Copies the corners and geometry info of both pages into new plain sheets. The first page is the
// left one, and the confidence is the product of both page confidences and the fold score, so one
// poor factor pulls the pair down.
Twk::CPtr<IPassportHypotesis> CPassportFinderNew::CreatePassportHypotesis( const ISheetHypothesisNew* first, const ISheetHypothesisNew* second,
	double score )
{
	TWK_ASSERT( first != nullptr && second != nullptr );
	const auto plainSheet = []( const ISheetHypothesisNew& page ) {
		const Twk::CPtr<ISheetHypotesis> sheet = PassportSteps::PlainSheet( CornersOf( &page ) );
		CSheetGeometryInfo info;
		page.GetGeometryInfo( info );
		sheet->SetGeometryInfo( info );
		return sheet;
	};
	const Twk::CPtr<IPassportHypotesis> hypothesis = new CPassportHypotesis;
	hypothesis->SetFirstSheet( plainSheet( *first ).Ptr() );
	hypothesis->SetSecondSheet( plainSheet( *second ).Ptr() );
	// Starting values for a pair found at a vertical fold. Find passes pairs from the transposed
	// image through TransposePassportHypothesis and all of them through
	// OrientAndCorrectHypotheses.
	hypothesis->SetLayout( 1 );
	hypothesis->SetOrientation( 0 );
	hypothesis->SetConfidence( first->GetConfidence() * second->GetConfidence() * score );
	return hypothesis;
}

} // namespace Image
