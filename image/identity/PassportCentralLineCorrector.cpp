/*
 * Moves the edge shared by a hypothesis's two pages onto a detected line. Correct keeps the
 * candidates that run in the fold's direction and tries them with IsFoldLineCandidate; the first
 * to pass goes to CorrectWithLine, which sets the new corners on sheets from CopyPages and wraps
 * them in a new hypothesis. The input hypothesis is only read, and the distance and angle limits
 * are the object's public fields.
 */
#include "image/identity/PassportCentralLineCorrector.h"

#include "image/identity/PassportSteps.h"
#include "image/regions/LinesGeometry.h"

#include <cmath>
#include <numbers>

namespace Image {

namespace {

using PassportSteps::CornersOf;

// Degrees between the directed vectors u and v; 0 when one has no length.
double AngleBetween( const Twk::CPoint& u, const Twk::CPoint& v )
{
	// The vectors count as directed: the same line taken from its other end gives 180 degrees, not
	// 0.
	const int32_t dot = u.x * v.x + u.y * v.y;
	const int32_t uu = u.x * u.x + u.y * u.y;
	const int32_t vv = v.x * v.x + v.y * v.y;
	if( uu == 0 || vv == 0 ) {
		return 0;
	}
	const double c = dot / ( std::sqrt( static_cast<double>( uu ) ) * std::sqrt( static_cast<double>( vv ) ) );
	// Rounding can carry the cosine of parallel vectors slightly past 1 or -1, where acos would
	// return NaN.
	if( c > 1 ) {
		return 0;
	}
	if( c < -1 ) {
		return 180;
	}
	return std::acos( c ) * 180 / std::numbers::pi;
}

} // namespace

Twk::CPtr<IPassportHypotesis> CPassportCentralLineCorrector::Correct( const IImage* image, IPassportHypotesis* hypothesis,
	const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates ) const
{
	TWK_ASSERT( image != nullptr && hypothesis != nullptr );
	// Layout 0 has the first page's bottom edge on the second page's top edge, hence a horizontal
	// fold; otherwise the right edge meets the left one.
	const bool horizontalFold = hypothesis->GetLayout() == 0;
	Twk::CArray<IImageCurve*> selected;
	for( const Twk::CPtr<IImageCurve>& candidate : candidates ) {
		if( candidate->IsHorizontal() == horizontalFold ) {
			selected.push_back( candidate.Ptr() );
		}
	}
	if( selected.size() >= 2 ) {
		for( IImageCurve* candidate : selected ) {
			if( IsFoldLineCandidate( hypothesis, candidate ) ) {
				return CorrectWithLine( hypothesis, candidate );
			}
		}
	}
	return Twk::CPtr<IPassportHypotesis>( hypothesis );
}

bool CPassportCentralLineCorrector::IsFoldLineCandidate( const IPassportHypotesis* hypothesis, IImageCurve* curve ) const
{
	TWK_ASSERT( hypothesis != nullptr && curve != nullptr );
	const int32_t orientation = hypothesis->GetOrientation();
	// Orientations 1 and 3 turn round the side of the edge on which the line is expected.
	const bool flipped = orientation == 1 || orientation == 3;
	Twk::CPoint e1;
	Twk::CPoint e2;
	curve->GetEnds( e1, e2 );
	const PassportSteps::CCorners page = CornersOf( hypothesis->GetFirstSheet().Ptr() );
	const bool horizontal = curve->IsHorizontal();
	// The fold side of the first page, its bottom edge or its right edge, running towards the
	// bottom right corner in both cases. The curve's ends must come in the same direction, or the
	// angle is near 180 and the test fails.
	const Twk::CPoint a = horizontal ? page.BottomLeft : page.TopRight;
	const Twk::CPoint b = page.BottomRight;
	TWK_ASSERT( a != b );
	const double angle = AngleBetween( Twk::CPoint( b.x - a.x, b.y - a.y ), Twk::CPoint( e2.x - e1.x, e2.y - e1.y ) );
	const double length = std::sqrt( static_cast<double>( ( a.x - b.x ) * ( a.x - b.x ) + ( a.y - b.y ) * ( a.y - b.y ) ) );
	// Dividing by the edge's length turns the side values into distances in pixels whose sign
	// tells the side.
	const double d1 = PassportSteps::Side( e1, a, b ) / length;
	const double d2 = PassportSteps::Side( e2, a, b ) / length;
	const auto withinDistance = [this]( double d ) { return MinDistance <= std::abs( d ) && std::abs( d ) <= MaxDistance; };
	// Both ends must lie within the limits and on the same, expected side. With the default 1 to
	// 20 pixels and no flip, distances -3 and -5 pass; -3 and 2 fail because the line crosses the
	// edge, and -0.5 fails as too near.
	return angle <= MaxAngle && withinDistance( d1 ) && withinDistance( d2 ) && d1 * d2 > 0 && ( flipped ? d1 > 0 : d1 < 0 );
}

Twk::CPtr<IPassportHypotesis> CPassportCentralLineCorrector::CorrectWithLine( const IPassportHypotesis* hypothesis, IImageCurve* curve ) const
{
	TWK_ASSERT( hypothesis != nullptr && curve != nullptr );
	Twk::CPoint e1;
	Twk::CPoint e2;
	curve->GetEnds( e1, e2 );
	Twk::CPtr<ISheetHypotesis> firstCopy;
	Twk::CPtr<ISheetHypotesis> secondCopy;
	CopyPages( hypothesis, firstCopy, secondCopy );
	const PassportSteps::CCorners first = CornersOf( hypothesis->GetFirstSheet().Ptr() );
	const PassportSteps::CCorners second = CornersOf( hypothesis->GetSecondSheet().Ptr() );
	// Each corner slides along its own page's side edge, so that edge keeps its direction. A left
	// edge from (10, 0) to (10, 100) and a fold line at y = 104 give the bottom left corner (10,
	// 104).
	const auto cross = [&]( const Twk::CPoint& p, const Twk::CPoint& q ) { return LinesGeometry::GetLinesIntersection( e1, e2, p, q ); };
	if( curve->IsHorizontal() ) {
		firstCopy->SetBottomLeft( cross( first.TopLeft, first.BottomLeft ) );
		firstCopy->SetBottomRight( cross( first.TopRight, first.BottomRight ) );
		secondCopy->SetTopLeft( cross( second.TopLeft, second.BottomLeft ) );
		secondCopy->SetTopRight( cross( second.TopRight, second.BottomRight ) );
	} else {
		firstCopy->SetTopRight( cross( first.TopLeft, first.TopRight ) );
		firstCopy->SetBottomRight( cross( first.BottomLeft, first.BottomRight ) );
		secondCopy->SetTopLeft( cross( second.TopLeft, second.TopRight ) );
		secondCopy->SetBottomLeft( cross( second.BottomLeft, second.BottomRight ) );
	}
	const Twk::CPtr<IPassportHypotesis> corrected = new CPassportHypotesis;
	corrected->SetLayout( hypothesis->GetLayout() );
	corrected->SetOrientation( hypothesis->GetOrientation() );
	// Kept, so that a corrected hypothesis keeps its place in the next sort.
	corrected->SetConfidence( hypothesis->GetConfidence() );
	corrected->SetFirstSheet( firstCopy.Ptr() );
	corrected->SetSecondSheet( secondCopy.Ptr() );
	return corrected;
}

void CPassportCentralLineCorrector::CopyPages( const IPassportHypotesis* hypothesis, Twk::CPtr<ISheetHypotesis>& first,
	Twk::CPtr<ISheetHypotesis>& second )
{
	TWK_ASSERT( hypothesis != nullptr );
	// Both sheets are built before either output is assigned, so an error in the second leaves the
	// caller's pointers as they were.
	Twk::CPtr<ISheetHypotesis> firstCopy = PassportSteps::PlainSheet( CornersOf( hypothesis->GetFirstSheet().Ptr() ) );
	Twk::CPtr<ISheetHypotesis> secondCopy = PassportSteps::PlainSheet( CornersOf( hypothesis->GetSecondSheet().Ptr() ) );
	first = std::move( firstCopy );
	second = std::move( secondCopy );
}

} // namespace Image
