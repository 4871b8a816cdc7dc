/*
 * Splits the outline of merged receipts into quadrangles by generating candidates, filtering and
 * ranking them, and searching for a subset that covers the outline. Decompose drives the work
 * under a lock and leaves the surviving candidates in a member, where GetCandidates reads them.
 * Areas are measured on filled regions, and the chosen subset must pass fixed limits against the
 * outline or, failing that, against the mask. Accepted quadrangles go through FitQuadrangleToRect
 * and then GrowQuadrangle, static helpers that keep no state.
 */
#include "image/receipts/PolygonDecomposer.h"

#include "image/receipts/ReceiptProblem.h"
#include "image/receipts/ReceiptsRectsGenerator.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image {

TWK_REGISTER_CLASS( CPolygonDecomposer, u"Image.PolygonDecomposerClass" );

namespace {

constexpr double GeneratorAngleTolerance = 3.0;
constexpr double GeneratorOutsideFraction = 0.02;
constexpr double MinInsideShare = 0.95;
constexpr double MaxUncoveredShare = 0.02;
constexpr double MaxOutsideShare = 0.08;
constexpr double MaxOverlapShare = 0.05;

// The right and bottom edges count as outside, so a corner at x == rect.right fails although it
// lies on the border.
bool Inside( const Twk::CPoint& p, const Twk::CRect& rect )
{
	return rect.left <= p.x && p.x < rect.right && rect.top <= p.y && p.y < rect.bottom;
}

// The selection measures against the reference's area, all strictly below
// their limits. Internal error for a reference of no area.
bool Acceptable( const CReceiptsProblem& problem, const CReceiptSelection& selection )
{
	const double area = problem.GetReferenceArea();
	TWK_ASSERT( area > 0 );
	return static_cast<double>( problem.GetUncoveredArea( selection ) ) / area < MaxUncoveredShare &&
		static_cast<double>( problem.GetOutsideArea( selection ) ) / area < MaxOutsideShare &&
		static_cast<double>( problem.GetOverlapArea( selection ) ) / area < MaxOverlapShare;
}

// Regions are pushed in the order of candidates, so an index in a selection means the same entry
// in both lists. Decompose relies on this when it turns selected indices back into corners.
Twk::CPtr<CReceiptsProblem> MakeProblem( const CPolygonDecomposer& decomposer, IRegion* reference,
	const Twk::CArray<CPolygonDecomposer::CReceiptCandidate>& candidates )
{
	Twk::CArray<Twk::CPtr<IRegion>> regions;
	for( const CPolygonDecomposer::CReceiptCandidate& candidate : candidates ) {
		regions.push_back( candidate.Region );
	}
	return new CReceiptsProblem( decomposer.OverlapWeight, decomposer.UncoveredWeight, decomposer.OutsideWeight, reference, regions );
}

} // namespace

CPolygonDecomposer::CPolygonDecomposer() = default;
CPolygonDecomposer::~CPolygonDecomposer() = default;

bool CPolygonDecomposer::Decompose( const Twk::CArray<Twk::CPoint>& outline, IRegion* newMask, const Twk::CRect& newWorkRect,
	Twk::CArray<CReceiptQuadrangle>& result )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( !outline.empty() && newMask != nullptr );
	TWK_ASSERT( outline.size() <= static_cast<size_t>( INT32_MAX ) );
	outlinePoints = outline;
	mask = newMask;
	pointCount = static_cast<int32_t>( outline.size() );
	workRect = newWorkRect;
	outlineRegion = new CRegionImpl;
	outlineRegion->AssignPolygon( outline.data(), pointCount );
	candidates.clear();

	CReceiptsRectsGenerator generator;
	generator.AngleTolerance = GeneratorAngleTolerance;
	generator.OutsideFraction = GeneratorOutsideFraction;
	Twk::CArray<CReceiptQuadrangle> quadrangles;
	generator.Generate( outline, outlineRegion.Ptr(), mask.Ptr(), workRect, quadrangles );

	const int outlineArea = outlineRegion->GetArea();
	for( const CReceiptQuadrangle& quadrangle : quadrangles ) {
		CReceiptCandidate candidate;
		candidate.Corners = quadrangle;
		const Twk::CPtr<IRegion> filled = CReceiptsRectsGenerator::Fill( quadrangle );
		filled->Intersect( workRect );
		// Built before filled is cut by the outline, so Region keeps the whole part inside the
		// work rectangle. After the cut the two areas would match and OutsideArea would come out
		// as 0.
		candidate.Region = new CRegionImpl( filled.Ptr() );
		filled->Intersect( outlineRegion.Ptr() );
		candidate.InsideArea = filled->GetArea();
		candidate.OutsideArea = candidate.Region->GetArea() - candidate.InsideArea;
		// Spill lowers the score as missing cover does: for an outline of 1000 pixels, 400 inside
		// and 100 outside give 400 / 1100, about 0.36.
		const double union_ = double( outlineArea ) + candidate.OutsideArea;
		candidate.Coverage = union_ > 0 ? candidate.InsideArea / union_ : 0;
		candidates.push_back( std::move( candidate ) );
	}
	// Equal coverage keeps the generator's order.
	std::stable_sort( candidates.begin(), candidates.end(),
		[]( const CReceiptCandidate& a, const CReceiptCandidate& b ) { return a.Coverage > b.Coverage; } );
	// Mostly inside the outline; an empty clipped region is no receipt.
	std::erase_if( candidates, []( const CReceiptCandidate& c ) {
		const int64_t total = int64_t{ c.InsideArea } + c.OutsideArea;
		return total == 0 || static_cast<double>( c.InsideArea ) / static_cast<double>( total ) < MinInsideShare;
	} );

	const Twk::CRect box = outlineRegion->GetBoundingRect();
	const CReceiptQuadrangle fallback{ { Twk::CPoint( box.left, box.top ), Twk::CPoint( box.right, box.top ), Twk::CPoint( box.right, box.bottom ),
		Twk::CPoint( box.left, box.bottom ) } };
	if( candidates.empty() ) {
		result.push_back( fallback );
		return false;
	}
	const Twk::CPtr<CReceiptsProblem> overOutline = MakeProblem( *this, outlineRegion.Ptr(), candidates );
	CReceiptSelection selection;
	SelectReceipts( *overOutline, selection );
	// The mask problem is built when the outline test fails. The selection stays the one found
	// over the outline; it is measured again, not searched again. For a reference of 1000 pixels,
	// 19 uncovered pixels pass and 20 do not.
	if( !Acceptable( *overOutline, selection ) && !Acceptable( *MakeProblem( *this, mask.Ptr(), candidates ), selection ) ) {
		result.push_back( fallback );
		return false;
	}
	Twk::CArray<CReceiptQuadrangle> receipts;
	for( const int index : selection ) {
		receipts.push_back( GrowQuadrangle( FitQuadrangleToRect( candidates[static_cast<size_t>( index )].Corners, workRect ), GrowDistance ) );
	}
	result.insert( result.end(), receipts.begin(), receipts.end() );
	return true;
}

CReceiptQuadrangle CPolygonDecomposer::FitQuadrangleToRect( const CReceiptQuadrangle& quadrangle, const Twk::CRect& rect )
{
	bool outside = false;
	// A pair of neighbouring corners outside triggers the refit; a single corner, or two opposite
	// ones, leaves the quadrangle as it is.
	for( int k = 0; k < 4 && !outside; k++ ) {
		outside = !Inside( quadrangle.Corners[k], rect ) && !Inside( quadrangle.Corners[( k + 1 ) % 4], rect );
	}
	if( !outside ) {
		return quadrangle;
	}
	const Twk::CPtr<IRegion> region = CReceiptsRectsGenerator::Fill( quadrangle );
	region->Intersect( rect );
	const Twk::CPoint& p0 = quadrangle.Corners[0];
	const Twk::CPoint& p1 = quadrangle.Corners[1];
	const double dx = double( p1.x ) - p0.x;
	const double dy = double( p1.y ) - p0.y;
	// A vertical first side would divide by zero, so it takes angle 0. For dx = 100 and dy = 10
	// the angle is about 5.71 degrees, and the converter is made with -5.71.
	const double angle = dx != 0 ? std::atan( dy / dx ) * 180 / std::numbers::pi : 0;
	const Twk::CSize size( rect.Width(), rect.Height() );
	const Twk::CPtr<ICoordinatesConverter> converter =
		CreateCoordinatesConvertersCreator()->CreateRotationConverter( size, size, Twk::rational::FromDoubleWithPrecision( -angle, 1e-6 ) );
	converter->ForwardRegion( region.Ptr() );
	// The box is upright in the rotated frame, so its corners mapped back give a tilted
	// quadrangle. They start at the box's top-left, which need not match corner 0 of the input.
	const Twk::CRect box = region->GetBoundingRect();
	return CReceiptQuadrangle{ { converter->BackwardPoint( Twk::CPoint( box.left, box.top ) ), converter->BackwardPoint( Twk::CPoint( box.right, box.top ) ),
		converter->BackwardPoint( Twk::CPoint( box.right, box.bottom ) ), converter->BackwardPoint( Twk::CPoint( box.left, box.bottom ) ) } };
}

CReceiptQuadrangle CPolygonDecomposer::GrowQuadrangle( const CReceiptQuadrangle& quadrangle, double distance )
{
	double offsetX[4];
	double offsetY[4];
	for( int k = 0; k < 4; k++ ) {
		const Twk::CPoint& from = quadrangle.Corners[k];
		const Twk::CPoint& to = quadrangle.Corners[( k + 1 ) % 4];
		const int64_t dx = int64_t{ to.x } - from.x;
		const int64_t dy = int64_t{ to.y } - from.y;
		// A side of no length has no normal and would divide by zero below.
		if( dx == 0 && dy == 0 ) {
			return quadrangle;
		}
		// The squares summed in 64 bits.
		const double length = std::sqrt( static_cast<double>( dx * dx + dy * dy ) );
		// The normal is ( dy, -dx ) scaled to distance. With distance 2, a top side from ( 0, 0 )
		// to ( 100, 0 ) gives ( 0, -2 ), and a right side running down gives ( 2, 0 ).
		offsetX[k] = static_cast<double>( dy ) * distance / length;
		offsetY[k] = static_cast<double>( -dx ) * distance / length;
	}
	CReceiptQuadrangle grown = quadrangle;
	for( int k = 0; k < 4; k++ ) {
		// A corner takes the offsets of the side that ends in it and the side that starts there:
		// in the example above, ( 100, 0 ) moves to ( 102, -2 ). Adding 3 instead of subtracting 1
		// keeps the index from going negative.
		const int previous = ( k + 3 ) % 4;
		Twk::CPoint& corner = grown.Corners[k];
		corner.x = Drennix::Geometry::RoundToInt( double( corner.x ) + Drennix::Geometry::RoundToInt( offsetX[previous] + offsetX[k] ) );
		corner.y = Drennix::Geometry::RoundToInt( double( corner.y ) + Drennix::Geometry::RoundToInt( offsetY[previous] + offsetY[k] ) );
	}
	return grown;
}

} // namespace Image
