/*
 * Joins broken curves in passes: all are turned to run forward and sorted by where they start,
 * each one not yet taken is chained with later ones that continue it, and every chain is rebuilt
 * as a single curve. Chaining only looks ahead in the list, so the sort must come first. A chain
 * is rebuilt stretch by stretch along the principal axis of its nodes. The chaining tests read the
 * settings and image size from fields, so a lock lets one merge run at a time.
 */
#include "image/crop/CurvesMerger.h"

#include "image/lines/ImageCurve.h"

#include "core/drennix/geometry/Distance.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace Image {

TWK_REGISTER_CLASS( CCurvesMerger, u"Image.CurvesMerger" );
TWK_REGISTER_CLASS( CCurvesMergerParams, u"Image.CurvesMergerParams" );

namespace {

constexpr int SelectionSortLimit = 8;

// An unstable sort: median-of-three quicksort down to parts of at most
// SelectionSortLimit items, which a selection sort finishes. before (a, b)
// says that a belongs ahead of b.
template<class T, class TBefore>
void QuickSort( T* items, int count, const TBefore& before )
{
	while( count > SelectionSortLimit ) {
		const int last = count - 1;
		const int middle = last / 2;
		// The three swaps leave the pivot no smaller than items[0] and no larger than items[last],
		// so the scans below stop inside the array without bounds checks.
		if( before( items[middle], items[0] ) ) {
			std::swap( items[middle], items[0] );
		}
		if( before( items[last], items[0] ) ) {
			std::swap( items[last], items[0] );
		}
		if( before( items[last], items[middle] ) ) {
			std::swap( items[last], items[middle] );
		}
		// A copy, since the swaps below may move the middle item.
		const T pivot = items[middle];
		int i = -1;
		int j = count;
		for( ;; ) {
			// Both scans also stop at items equal to the pivot. With middle below last, neither
			// part ends up empty, so the outer loop always shrinks.
			do {
				i++;
			} while( before( items[i], pivot ) );
			do {
				j--;
			} while( before( pivot, items[j] ) );
			if( i >= j ) {
				break;
			}
			std::swap( items[i], items[j] );
		}
		// Recurse into the smaller part, go on with the larger.
		const int leftCount = j + 1;
		if( leftCount < count - leftCount ) {
			QuickSort( items, leftCount, before );
			items += leftCount;
			count -= leftCount;
		} else {
			QuickSort( items + leftCount, count - leftCount, before );
			count = leftCount;
		}
	}
	for( int i = 0; i + 1 < count; i++ ) {
		int best = i;
		for( int k = i + 1; k < count; k++ ) {
			if( before( items[k], items[best] ) ) {
				best = k;
			}
		}
		if( best != i ) {
			std::swap( items[i], items[best] );
		}
	}
}

// The coordinate along the set's axis and the one across it.
int64_t Along( const Twk::CPoint& point, bool horizontal )
{
	return horizontal ? point.x : point.y;
}

int64_t Across( const Twk::CPoint& point, bool horizontal )
{
	return horizontal ? point.y : point.x;
}

// The mean of sum over count values, rounded half away from zero.
int RoundedMean( int64_t sum, int64_t count )
{
	// count must be positive. A sum of 7 over 2 gives (7 + 1) / 2 = 4 and -7 gives (-7 - 1) / 2 =
	// -4, as integer division truncates toward zero.
	const int64_t half = count / 2;
	return static_cast<int>( sum > 0 ? ( sum + half ) / count : ( sum - half ) / count );
}

} // namespace

double CCurvesMerger::CPrincipalAxis::Project( const Twk::CPoint& point ) const
{
	// A signed distance from Centre in pixels. The differences are taken in 64 bits because those
	// of two far-apart int coordinates could overflow.
	return static_cast<double>( int64_t{ point.x } - Centre.x ) * std::cos( Angle ) + static_cast<double>( int64_t{ point.y } - Centre.y ) * std::sin( Angle );
}

// The steps fill local lists and result is assigned last, so a step that throws leaves it empty.
// newParams must be non-null even for an empty input, which still replaces the kept settings but
// not the image size.
void CCurvesMerger::Merge( const CImageCurveArray& curves, ICurvesMergerParams* newParams, const Twk::CSize& newImageSize, CImageCurveArray& result )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( newParams != nullptr );
	params = newParams;
	if( curves.empty() ) {
		return;
	}
	TWK_ASSERT( result.empty() );
	imageSize = newImageSize;
	CImageCurveArray prepared;
	PrepareCurves( curves, prepared );
	CImageCurveArray merged;
	MergeCurves( prepared, merged );
	SortCurvesByPointCount( merged.data(), static_cast<int>( merged.size() ) );
	result = std::move( merged );
}

void CCurvesMerger::PrepareCurves( const CImageCurveArray& curves, CImageCurveArray& prepared )
{
	TWK_ASSERT( !curves.empty() && prepared.empty() );
	TWK_ASSERT( curves.front() != nullptr );
	const bool horizontal = curves.front()->IsHorizontal();
	CImageCurveArray forward;
	forward.reserve( curves.size() );
	for( const Twk::CPtr<IImageCurve>& curve : curves ) {
		TWK_ASSERT( curve != nullptr && !curve->IsStraight() && curve->IsHorizontal() == horizontal );
		// A curve whose two ends have equal axis coordinates goes to the reversed branch too.
		if( Along( curve->GetFirstPoint().Point, horizontal ) < Along( curve->GetLastPoint().Point, horizontal ) ) {
			forward.push_back( curve );
		} else {
			Twk::CPtr<IImageCurve> reversed;
			curve->CreateReversed( reversed );
			forward.push_back( reversed );
		}
	}
	// CanMerge demands that the second curve start further on, so a curve placed too early in this
	// order would never be tried as a continuation.
	QuickSort( forward.data(), static_cast<int>( forward.size() ), [horizontal]( const Twk::CPtr<IImageCurve>& a, const Twk::CPtr<IImageCurve>& b ) {
		return Along( a->GetFirstPoint().Point, horizontal ) < Along( b->GetFirstPoint().Point, horizontal );
	} );
	prepared = std::move( forward );
}

// Chains greedily: a candidate is tested against the last curve joined, not the first. If 1
// continues 0, 2 does not continue 1 and 3 does, the first group is {0, 1, 3} and 2 starts the
// next.
void CCurvesMerger::MergeCurves( const CImageCurveArray& prepared, CImageCurveArray& merged ) const
{
	TWK_ASSERT( merged.empty() );
	CImageCurveArray result;
	Twk::CArray<bool> taken( prepared.size(), false );
	for( size_t i = 0; i < prepared.size(); i++ ) {
		if( taken[i] ) {
			continue;
		}
		// A curve that an earlier group took may join this one too.
		CImageCurveArray group{ prepared[i] };
		for( size_t j = i + 1; j < prepared.size(); j++ ) {
			if( CanMerge( group.back().Ptr(), prepared[j].Ptr() ) ) {
				group.push_back( prepared[j] );
				taken[j] = true;
			}
		}
		result.push_back( MergeGroup( group ) );
	}
	merged = std::move( result );
}

// Not symmetric: a is the earlier curve in the prepared order. The first test to fail rejects the
// pair.
bool CCurvesMerger::CanMerge( IImageCurve* a, IImageCurve* b ) const
{
	TWK_ASSERT( a != nullptr && b != nullptr && a != b );
	TWK_ASSERT( !a->IsStraight() && !b->IsStraight() );
	const bool horizontal = a->IsHorizontal();
	TWK_ASSERT( b->IsHorizontal() == horizontal );
	Twk::CPoint aStart;
	Twk::CPoint aEnd;
	a->GetEnds( aStart, aEnd );
	Twk::CPoint bStart;
	Twk::CPoint bEnd;
	b->GetEnds( bStart, bEnd );

	// With a ratio of 0.1, a horizontal curve in an image 1000 wide needs a length of at least
	// 100.
	const double minLength = params->GetMinLengthRatio() * ( horizontal ? imageSize.cx : imageSize.cy );
	if( a->GetLength() < minLength || b->GetLength() < minLength ) {
		return false;
	}

	// The angle between the chords.
	const double ax = static_cast<double>( int64_t{ aEnd.x } - aStart.x );
	const double ay = static_cast<double>( int64_t{ aEnd.y } - aStart.y );
	const double bx = static_cast<double>( int64_t{ bEnd.x } - bStart.x );
	const double by = static_cast<double>( int64_t{ bEnd.y } - bStart.y );
	const double aNorm = ax * ax + ay * ay;
	const double bNorm = bx * bx + by * by;
	double angle = 0;
	// A chord of zero length has no direction: the angle stays 0 and the later tests decide.
	if( aNorm > 0 && bNorm > 0 ) {
		const double cosine = ( ax * bx + ay * by ) / std::sqrt( aNorm * bNorm );
		// Rounding can push the cosine just past 1 or -1, where acos gives NaN, and NaN would pass
		// the comparison below.
		angle = cosine > 1 ? 0.0 : cosine < -1 ? 180.0 : std::acos( cosine ) * 180 / std::numbers::pi;
	}
	if( angle > params->GetMaxAngle() ) {
		return false;
	}

	if( a->GetNodes().size() <= 2 || b->GetNodes().size() <= 2 ) {
		return false;
	}

	// b must reach further at both ends.
	const Twk::CPoint aFirst = a->GetFirstPoint().Point;
	const Twk::CPoint aLast = a->GetLastPoint().Point;
	const Twk::CPoint bFirst = b->GetFirstPoint().Point;
	const Twk::CPoint bLast = b->GetLastPoint().Point;
	// Overlap is allowed: if a runs from 0 to 100, b must start beyond 20 and end beyond 120.
	if( !( Along( aLast, horizontal ) + MinProgress < Along( bLast, horizontal ) &&
			 Along( aFirst, horizontal ) + MinProgress < Along( bFirst, horizontal ) ) ) {
		return false;
	}

	// b must start near the line that leaves a's last point in the mean
	// direction of both curves.
	const int64_t aRun = Along( aLast, horizontal ) - Along( aFirst, horizontal );
	const int64_t bRun = Along( bLast, horizontal ) - Along( bFirst, horizontal );
	if( aRun == 0 || bRun == 0 ) {
		return false;
	}
	const double aSlope = static_cast<double>( Across( aLast, horizontal ) - Across( aFirst, horizontal ) ) / static_cast<double>( aRun );
	const double bSlope = static_cast<double>( Across( bLast, horizontal ) - Across( bFirst, horizontal ) ) / static_cast<double>( bRun );
	// Averages the angles, not the slopes: slopes 0 and 1 are 0 and 45 degrees, whose mean of 22.5
	// gives about 0.414, not 0.5.
	const double slope = std::tan( ( std::atan( aSlope ) + std::atan( bSlope ) ) / 2 );
	const double du = static_cast<double>( Along( bFirst, horizontal ) - Along( aLast, horizontal ) );
	const double dv = static_cast<double>( Across( bFirst, horizontal ) - Across( aLast, horizontal ) );
	// The perpendicular distance of b's start from that line. With slope 0, du 30 and dv 5 it is
	// 5, which joins; exactly 7 does not.
	const double distance = std::fabs( dv - slope * du ) / std::sqrt( slope * slope + 1 );
	return distance < MaxContinuationDistance;
}

// A group of one gives back the curve itself, not a copy. The first curve is also the fallback
// when no usable piece comes out.
Twk::CPtr<IImageCurve> CCurvesMerger::MergeGroup( const CImageCurveArray& group ) const
{
	TWK_ASSERT( !group.empty() );
	if( group.size() == 1 ) {
		return group.front();
	}
	Twk::CArray<Twk::CPoint> nodes;
	for( const Twk::CPtr<IImageCurve>& curve : group ) {
		nodes.insert( nodes.end(), curve->GetNodes().begin(), curve->GetNodes().end() );
	}
	const CPrincipalAxis axis = FindPrincipalAxis( nodes );

	// The curves' ends along the axis bound the stretches.
	Twk::CArray<double> bounds;
	bounds.reserve( group.size() * 2 );
	for( const Twk::CPtr<IImageCurve>& curve : group ) {
		bounds.push_back( axis.Project( curve->GetFirstPoint().Point ) );
		bounds.push_back( axis.Project( curve->GetLastPoint().Point ) );
	}
	// The axis may run against x or y; after sorting, its direction no longer matters. Curves over
	// 0 to 100 and 60 to 200 give the stretches 0-60, 60-100 and 100-200.
	std::sort( bounds.begin(), bounds.end() );

	Twk::CArray<Twk::CArray<double>> projections( group.size() );
	for( size_t c = 0; c < group.size(); c++ ) {
		for( const CCurvePoint& point : group[c]->GetPoints() ) {
			projections[c].push_back( axis.Project( point.Point ) );
		}
	}
	CImageCurveArray pieces;
	for( size_t k = 0; k + 1 < bounds.size(); k++ ) {
		const double low = bounds[k];
		const double high = bounds[k + 1];
		if( !( low < high ) ) {
			// Equal ends give no stretch.
			continue;
		}
		// The curve with most points in the stretch, the later on a tie.
		size_t best = 0;
		ptrdiff_t bestCount = -1;
		for( size_t c = 0; c < group.size(); c++ ) {
			// Both limits are included, so a point exactly on a bound counts in both neighbouring
			// stretches.
			const ptrdiff_t count = std::count_if( projections[c].begin(), projections[c].end(), [low, high]( double p ) { return low <= p && p <= high; } );
			// Starting from -1, best is a real choice even when no curve has a point here;
			// ExtractPiece then returns null and the stretch is left out.
			if( count >= bestCount ) {
				best = c;
				bestCount = count;
			}
		}
		Twk::CPtr<IImageCurve> piece = ExtractPiece( *group[best], axis, low, high );
		if( piece != nullptr ) {
			pieces.push_back( std::move( piece ) );
		}
	}
	if( pieces.empty() ) {
		return group.front();
	}
	Twk::CPtr<IImageCurve> merged = MergePieces( pieces, group.front()->IsHorizontal() );
	return merged != nullptr ? merged : group.front();
}

// Finds the angle at which the squared projections of the nodes, taken from their rounded mean,
// sum highest. It satisfies tan( 2 * Angle ) = B / A.
CCurvesMerger::CPrincipalAxis CCurvesMerger::FindPrincipalAxis( const Twk::CArray<Twk::CPoint>& nodes )
{
	TWK_ASSERT( !nodes.empty() );
	int64_t sumX = 0;
	int64_t sumY = 0;
	for( const Twk::CPoint& node : nodes ) {
		sumX += node.x;
		sumY += node.y;
	}
	const int64_t count = static_cast<int64_t>( nodes.size() );
	CPrincipalAxis axis;
	axis.Centre = Twk::CPoint( RoundedMean( sumX, count ), RoundedMean( sumY, count ) );
	// A = sum of (dx^2 - dy^2), B = sum of 2 dx dy; 64 bits hold long curves
	// of large pages.
	int64_t a = 0;
	int64_t b = 0;
	for( const Twk::CPoint& node : nodes ) {
		const int64_t dx = int64_t{ node.x } - axis.Centre.x;
		const int64_t dy = int64_t{ node.y } - axis.Centre.y;
		a += dx * dx - dy * dy;
		b += 2 * dx * dy;
	}
	const double fa = static_cast<double>( a );
	const double fb = static_cast<double>( b );
	// This equation also holds for the axis across, 90 degrees away, so the test below picks the
	// long one. Nodes (0, 0) and (0, 10) give A = -50 and B = 0: the angle starts at 0, the test
	// is negative and it becomes 90 degrees. With A = 0 the sign of B chooses between the
	// diagonals.
	axis.Angle = a != 0 ? std::atan( fb / fa ) / 2 : std::numbers::pi / 4;
	if( std::cos( 2 * axis.Angle ) * fa + std::sin( 2 * axis.Angle ) * fb < 0 ) {
		axis.Angle += std::numbers::pi / 2;
	}
	return axis;
}

Twk::CPtr<IImageCurve> CCurvesMerger::ExtractPiece( IImageCurve& curve, const CPrincipalAxis& axis, double low, double high )
{
	const auto inside = [&axis, low, high]( const Twk::CPoint& point ) {
		const double p = axis.Project( point );
		return low <= p && p <= high;
	};
	Twk::CArray<CCurvePoint> points;
	for( const CCurvePoint& point : curve.GetPoints() ) {
		if( inside( point.Point ) ) {
			points.push_back( point );
		}
	}
	if( points.size() < 2 ) {
		return nullptr;
	}
	Twk::CArray<Twk::CPoint> nodes;
	for( const Twk::CPoint& node : curve.GetNodes() ) {
		if( inside( node ) ) {
			nodes.push_back( node );
		}
	}
	// A piece needs two nodes apart: its length is their distance.
	if( nodes.size() < 2 || nodes.front() == nodes.back() ) {
		return nullptr;
	}
	const Twk::CPtr<CImageCurve> piece = new CImageCurve;
	piece->Initialize( points, nodes, Drennix::Geometry::Distance( nodes.front(), nodes.back() ) );
	return piece.Ptr();
}

Twk::CPtr<IImageCurve> CCurvesMerger::MergePieces( const CImageCurveArray& pieces, bool horizontal )
{
	Twk::CArray<CCurvePoint> points;
	Twk::CArray<Twk::CPoint> nodes;
	double length = 0;
	for( const Twk::CPtr<IImageCurve>& piece : pieces ) {
		points.insert( points.end(), piece->GetPoints().begin(), piece->GetPoints().end() );
		nodes.insert( nodes.end(), piece->GetNodes().begin(), piece->GetNodes().end() );
		// Gaps between the pieces add nothing to the length.
		length += Drennix::Geometry::Distance( piece->GetFirstPoint().Point, piece->GetLastPoint().Point );
	}
	if( !( length > 0 ) || points.size() < 2 || nodes.size() < 2 ) {
		return nullptr;
	}
	// The pieces follow the group's axis, so their points must be ordered again by x or y. A
	// stable sort keeps points of equal coordinate in the order of their pieces.
	std::stable_sort( points.begin(), points.end(),
		[horizontal]( const CCurvePoint& a, const CCurvePoint& b ) { return Along( a.Point, horizontal ) < Along( b.Point, horizontal ); } );
	std::stable_sort( nodes.begin(), nodes.end(),
		[horizontal]( const Twk::CPoint& a, const Twk::CPoint& b ) { return Along( a, horizontal ) < Along( b, horizontal ); } );
	const Twk::CPtr<CImageCurve> merged = new CImageCurve;
	merged->Initialize( points, nodes, length );
	return merged.Ptr();
}

// Fewer than two curves return before the pointer is checked, so it may be null then. The entries
// themselves must be non-null, as the comparison reads them.
void SortCurvesByPointCount( Twk::CPtr<IImageCurve>* curves, int count )
{
	if( count < 2 ) {
		return;
	}
	TWK_ASSERT( curves != nullptr );
	QuickSort( curves, count, []( const Twk::CPtr<IImageCurve>& a, const Twk::CPtr<IImageCurve>& b ) { return a->GetPointCount() > b->GetPointCount(); } );
}

} // namespace Image
