/*
 * Grows chains of straight segments along image gradients and builds the regions around them.
 * CSegmentsLineBuilder::Init loads the level and the histogram checker, in that role shared by
 * later calls; BuildLine then picks a first segment at a seed and extends the chain at its end,
 * then at its start. Candidates are measured as walks, ranked by mean weight and tested by the
 * checker, which compares the prevailing gradient direction with the normal of the walk. Growth is
 * steered by the open flags of the outer segments: a closed end is not extended.
 * CSegmentsLineSurroundingCreator works apart from this, on finished lines and curves.
 */
#include "image/lines/SegmentsLine.h"

#include "image/lines/ImageCurve.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <numbers>

namespace Image {

namespace {

constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;
// The back check's answer must run within this many degrees of the way back.
constexpr double BackCheckAngle = 5.0;

// Whole degrees of the direction angle of (x, y), 0 to 359: the arccos of
// x / |v|, 360 minus that below the axis, 0 for the zero vector. Values within
// 1e-9 of a whole degree (only the multiples of 45 for integer vectors) are
// taken as that degree, so that rounding of the arccos does not move a bin.
int64_t WholeDegrees( double x, double y )
{
	const double length = std::hypot( x, y );
	if( length == 0 ) {
		return 0;
	}
	// Rounding can push the quotient slightly past 1, where acos has no value. For (1, -1) theta
	// is 45 here and 315 after the next step.
	double theta = std::acos( std::clamp( x / length, -1.0, 1.0 ) ) * DegreesPerRadian;
	if( y < 0 ) {
		theta = 360 - theta;
	}
	const double nearest = std::round( theta );
	if( std::fabs( theta - nearest ) < 1e-9 ) {
		theta = nearest;
	}
	// An angle just under 360 may have been rounded up to 360; the modulus brings it back to 0.
	return static_cast<int64_t>( std::floor( theta ) ) % 360;
}

// Heaviest first; equal weights keep their order (the direction order).
void SortByWeight( Twk::CArray<CImageLevel::CWalkSums>& walks )
{
	std::stable_sort( walks.begin(), walks.end(),
		[]( const CImageLevel::CWalkSums& a, const CImageLevel::CWalkSums& b ) { return a.MeanWeight > b.MeanWeight; } );
}

// The vector from b to a: Difference( last, first ) points along a segment, the swapped call back
// along it.
Twk::CPoint Difference( const Twk::CPoint& a, const Twk::CPoint& b )
{
	return Twk::CPoint( a.x - b.x, a.y - b.y );
}

} // namespace

// Degrees from 0 to 180, regardless of the turning side: (10, 0) and (0, 5) give 90. A zero vector
// gives 0 and so counts as parallel to everything. The two quotient tests catch rounding beyond
// the range of acos.
double AngleBetween( const Twk::CPoint& a, const Twk::CPoint& b )
{
	const double lengths = std::hypot( double( a.x ), double( a.y ) ) * std::hypot( double( b.x ), double( b.y ) );
	if( lengths == 0 ) {
		return 0;
	}
	const double quotient = ( double( a.x ) * b.x + double( a.y ) * b.y ) / lengths;
	if( quotient > 1 ) {
		return 0;
	}
	if( quotient < -1 ) {
		return 180;
	}
	return std::fabs( std::acos( quotient ) ) * DegreesPerRadian;
}

///////////////////////////////////////////////////////////////////////////////
// The line

int CSegmentsLine::PointCount() const
{
	int count = 0;
	for( const CImageSegment* segment = Head(); segment != nullptr; segment = Next( segment ) ) {
		count += segment->PointCount();
	}
	return count;
}

// Divided by PointCount this is the mean point weight that the finder tests. Both methods walk the
// whole chain, so BuildLine keeps a running point count instead.
int64_t CSegmentsLine::Weight() const
{
	int64_t weight = 0;
	for( const CImageSegment* segment = Head(); segment != nullptr; segment = Next( segment ) ) {
		weight += segment->WeightSum();
	}
	return weight;
}

///////////////////////////////////////////////////////////////////////////////
// The histogram test

void CSegmentHistogramChecker::SetBinCount( int32_t count )
{
	// Evenness is needed because ComputeExpectedBins finds the opposite direction by adding half
	// the bins.
	if( count <= 0 || count % 2 != 0 ) {
		TWK_INTERNAL_ERROR( "the direction bin count is not positive and even" );
	}
	binCount = count;
	// The expected bins depend on the count, so the old table must go; BuildTable and
	// BuildExpectedTable have to follow a change.
	expectedTable.clear();
	// The bin width as a reduced fraction keeps binning in exact integers: for 54 bins the divisor
	// is 18 and the width 20/3 degrees.
	const int64_t divisor = std::gcd( int64_t{ 360 }, int64_t{ count } );
	stepNumerator = 360 / divisor;
	stepDenominator = count / divisor;
}

// Takes 0 to 359 degrees. With 54 bins, 100 degrees give 100 * 3 / 20 = 15 and 359 give 53, the
// last bin.
int32_t CSegmentHistogramChecker::BinOfDegrees( int64_t degrees ) const
{
	// floor( a / ( p / q ) ) = floor( a q / p ).
	return static_cast<int32_t>( degrees * stepDenominator / stepNumerator );
}

// The angles do not depend on the bin count and are shared by all checkers; just the step from
// angle to bin is redone for each one. Evaluate asserts that this has run.
void CSegmentHistogramChecker::BuildTable()
{
	TWK_ASSERT( binCount > 0 );
	// The whole degrees of every gradient in the table's range, computed once
	// per process.
	static const Twk::CArray<int16_t> degrees = [] {
		Twk::CArray<int16_t> table( TableSide * TableSide );
		for( int gx = -GradientLimit; gx <= GradientLimit; gx++ ) {
			for( int gy = -GradientLimit; gy <= GradientLimit; gy++ ) {
				table[static_cast<size_t>( gx + GradientLimit ) * TableSide + static_cast<size_t>( gy + GradientLimit )] =
					static_cast<int16_t>( WholeDegrees( gx, gy ) );
			}
		}
		return table;
	}();
	binTable.resize( degrees.size() );
	for( size_t i = 0; i < degrees.size(); i++ ) {
		binTable[i] = BinOfDegrees( degrees[i] );
	}
	ready = true;
}

void CSegmentHistogramChecker::BuildExpectedTable( int32_t reach )
{
	TWK_ASSERT( binCount > 0 && reach >= 0 );
	// A step length of 22 gives reach 23 and a side of 47, thus 2209 entries, indexed by dx first
	// and then dy.
	const size_t side = 2 * static_cast<size_t>( reach ) + 1;
	expectedTable.resize( side * side );
	for( int dx = -reach; dx <= reach; dx++ ) {
		for( int dy = -reach; dy <= reach; dy++ ) {
			expectedTable[static_cast<size_t>( dx + reach ) * side + static_cast<size_t>( dy + reach )] = ComputeExpectedBins( dx, dy );
		}
	}
	expectedReach = reach;
}

// Passes when the fullest bin holds the dominant share of the points and is one of the four
// expected bins. The caller's visit receives a counting function and calls it once per voting
// point, so stored segments and bare walks share this test.
template<class TVisit>
bool CSegmentHistogramChecker::Evaluate( int pointCount, const Twk::CPoint& first, const Twk::CPoint& last, TVisit&& visit ) const
{
	TWK_ASSERT( ready );
	// Bins of the usual counts live on the stack.
	constexpr size_t LocalBins = 512;
	int32_t local[LocalBins];
	Twk::CArray<int32_t> large;
	int32_t* histogram = local;
	if( static_cast<size_t>( binCount ) > LocalBins ) {
		large.assign( static_cast<size_t>( binCount ), 0 );
		histogram = large.data();
	} else {
		std::fill_n( local, binCount, 0 );
	}
	visit( [histogram]( int32_t bin ) { histogram[bin]++; } );
	// On a tie the lowest bin wins, so an expected bin loses to an equally full unexpected one
	// before it.
	const int32_t* peak = std::max_element( histogram, histogram + binCount );
	// The share is taken of all points, including those that do not vote: of 20 points at 31
	// percent, 6 votes fail (600 < 620) and 7 pass.
	if( int64_t{ *peak } * 100 < int64_t{ pointCount } * dominantPercent ) {
		return false;
	}
	const int32_t peakBin = static_cast<int32_t>( peak - histogram );
	const std::array<int32_t, 4> expected = ExpectedBins( first, last );
	return std::find( expected.begin(), expected.end(), peakBin ) != expected.end();
}

bool CSegmentHistogramChecker::Check( const CImageSegment& segment ) const
{
	return Evaluate( segment.PointCount(), segment.FirstPoint(), segment.LastPoint(), [&]( auto&& count ) {
		for( const CCurvePoint& point : segment.Points() ) {
			if( Votes( point.GradientX, point.GradientY ) ) {
				count( Bin( point.GradientX, point.GradientY ) );
			}
		}
	} );
}

// The same test as Check, made on the walk's offsets so that no segment has to be created for a
// candidate that fails.
bool CSegmentHistogramChecker::CheckWalk( const CImageLevel& level, const CImageLevel::CWalkSums& walk, const Twk::CPoint& start,
	bool includeStart ) const
{
	TWK_ASSERT( walk.Count > 0 );
	const Twk::CArray<Twk::CPoint>& offsets = level.Offsets( walk.Direction );
	// Offset 0 is the start itself. A walk of 5 points covers offsets 0 to 4 with the start and 1
	// to 5 without it.
	const size_t first = includeStart ? 0 : 1;
	const size_t last = first + static_cast<size_t>( walk.Count ) - 1;
	TWK_ASSERT( last < offsets.size() );
	const auto at = [&]( size_t i ) { return Twk::CPoint( start.x + offsets[i].x, start.y + offsets[i].y ); };
	if( level.HasGradientClasses() ) {
		// The level keeps every pixel's bin. A walk none of whose expected bins
		// holds the dominant share fails whatever its other bins hold.
		const std::array<int32_t, 4> expected = ExpectedBins( at( first ), at( last ) );
		int32_t counts[4] = {};
		for( size_t i = first; i <= last; i++ ) {
			const Twk::CPoint p = at( i );
			const int32_t bin = level.GradientClass( p.x, p.y );
			for( size_t j = 0; j < 4; j++ ) {
				// NoVote matches none of these: Init classifies pixels just for bin counts up to
				// NoVote, so real bins lie below it.
				counts[j] += bin == expected[j] ? 1 : 0;
			}
		}
		if( int64_t{ *std::max_element( counts, counts + 4 ) } * 100 < int64_t{ walk.Count } * dominantPercent ) {
			return false;
		}
		// The full histogram is still needed, since an unexpected bin may hold more points than
		// the best expected one.
		return Evaluate( walk.Count, at( first ), at( last ), [&]( auto&& count ) {
			for( size_t i = first; i <= last; i++ ) {
				const Twk::CPoint p = at( i );
				const uint8_t bin = level.GradientClass( p.x, p.y );
				if( bin != NoVote ) {
					count( bin );
				}
			}
		} );
	}
	// Taken when there are too many bins for the level's one-byte classes; the bins are worked out
	// from the gradients.
	return Evaluate( walk.Count, at( first ), at( last ), [&]( auto&& count ) {
		for( size_t i = first; i <= last; i++ ) {
			const Twk::CPoint p = at( i );
			const int32_t gx = level.HorizontalGradient( p.x, p.y );
			const int32_t gy = level.VerticalGradient( p.x, p.y );
			if( Votes( gx, gy ) ) {
				count( Bin( gx, gy ) );
			}
		}
	} );
}

std::array<int32_t, 4> CSegmentHistogramChecker::GetExpectedBins( const CImageSegment& segment ) const
{
	return ExpectedBins( segment.FirstPoint(), segment.LastPoint() );
}

std::array<int32_t, 4> CSegmentHistogramChecker::ExpectedBins( const Twk::CPoint& f, const Twk::CPoint& l ) const
{
	const int64_t dx = int64_t{ l.x } - f.x;
	const int64_t dy = int64_t{ l.y } - f.y;
	// Differences beyond the table, such as those of long segments, are computed on the spot with
	// the same result.
	if( !expectedTable.empty() && std::abs( dx ) <= expectedReach && std::abs( dy ) <= expectedReach ) {
		const size_t side = 2 * static_cast<size_t>( expectedReach ) + 1;
		return expectedTable[static_cast<size_t>( dx + expectedReach ) * side + static_cast<size_t>( dy + expectedReach )];
	}
	return ComputeExpectedBins( dx, dy );
}

// Gradients stand across an edge and may point to either side, so the bins around the normal and
// around its opposite are accepted. For dx = 10, dy = 0 and 54 bins the normal is at 270 degrees:
// b0 is 40, r is 41, so b1 is 41, and half a turn on come 13 and 14.
std::array<int32_t, 4> CSegmentHistogramChecker::ComputeExpectedBins( int64_t dx, int64_t dy ) const
{
	TWK_ASSERT( binCount > 0 );
	// The bin of the normal (dy, -dx).
	const int64_t a = WholeDegrees( static_cast<double>( dy ), static_cast<double>( -dx ) );
	const int32_t b0 = BinOfDegrees( a );
	// floor( a / step + 1/2 ) = floor( ( 2 a q + p ) / ( 2 p ) ).
	const int32_t r = static_cast<int32_t>( ( 2 * a * stepDenominator + stepNumerator ) / ( 2 * stepNumerator ) );
	const int32_t n = binCount;
	// When rounding stays in b0, the angle lies in the lower half of the bin and the bin below is
	// the nearer neighbour; otherwise it is the one above.
	const int32_t b1 = r == b0 ? ( b0 + n - 1 ) % n : ( b0 + 1 ) % n;
	return { b0, b1, ( b0 + n / 2 ) % n, ( b1 + n / 2 ) % n };
}

///////////////////////////////////////////////////////////////////////////////
// The builder

void CSegmentsLineBuilder::Init( IImage* horizontal, IImage* vertical, const TLineOrientation& orientation )
{
	TWK_ASSERT( horizontal != nullptr && vertical != nullptr );
	TWK_ASSERT( horizontal->GetColorType() == ICT_Gray && vertical->GetColorType() == ICT_Gray );
	if( StepLength < 1 ) {
		TWK_INTERNAL_ERROR( "a step length below 1" );
	}
	// Written as a negation so that a NaN is refused too.
	if( !( SlopeLimit > 0 ) ) {
		TWK_INTERNAL_ERROR( "a slope limit not above 0" );
	}
	// Stays false if a later step fails, and BuildLine then refuses to work.
	initialised = false;
	checker.SetGradientThreshold( HistogramThreshold );
	checker.SetBinCount( BinCount );
	checker.SetDominantPercent( DominantPercent );
	level.SetStepLength( StepLength );
	level.SetOffsetLimit( StepLength + 1 );
	level.SetSlopeLimit( SlopeLimit );
	level.Init( horizontal, vertical, orientation );
	checker.BuildTable();
	// Must come after SetBinCount, which empties this table and fixes the bin width its entries
	// depend on.
	checker.BuildExpectedTable( StepLength + 1 );
	// The highest bin is one less than the count, so up to this limit no bin can be mistaken for
	// the NoVote mark.
	if( checker.BinCount() <= CSegmentHistogramChecker::NoVote ) {
		level.ClassifyGradients( [this]( int32_t gx, int32_t gy ) {
			return checker.Votes( gx, gy ) ? static_cast<uint8_t>( checker.Bin( gx, gy ) ) : CSegmentHistogramChecker::NoVote;
		} );
	}
	initialised = true;
}

// Bounds growth that would otherwise end only at a failed extension or too great a bend. An area
// of 1000 x 800 allows 4 * 1800 + 64 = 7264 points. The limit is tested before an extension, so
// the last segment may overshoot it.
int CSegmentsLineBuilder::MaxLinePoints() const
{
	const Twk::CRect& bounds = level.Bounds();
	return static_cast<int>( std::min<int64_t>( 4 * ( int64_t{ bounds.Width() } + bounds.Height() ) + 64, INT32_MAX ) );
}

// Needs an empty line and leaves it empty when no first segment is found at the seed. Otherwise
// both outer ends are closed on return.
void CSegmentsLineBuilder::BuildLine( const Twk::CPoint& seed, CSegmentsLine* line ) const
{
	if( !initialised ) {
		TWK_INTERNAL_ERROR( "the segments-line builder is not initialised" );
	}
	TWK_ASSERT( line != nullptr && line->IsEmpty() );
	if( !StartLine( seed, *line ) ) {
		return;
	}
	const int maxPoints = MaxLinePoints();
	int points = line->PointCount();
	while( line->Tail()->IsOpenAtEnd() ) {
		if( points >= maxPoints ) {
			line->Tail()->SetOpenAtEnd( false );
			break;
		}
		if( !ExtendAtEnd( line ) ) {
			line->Tail()->SetOpenAtEnd( false );
			continue;
		}
		if( GetEndSegmentsAngle( *line ) > EndSegmentsAngle ) {
			// The segment just added bends the line too far as a whole. Deleting it unlinks it, so
			// Tail() is then its predecessor, which exists because an extension was added to a
			// line that had one.
			delete line->Tail();
			line->Tail()->SetOpenAtEnd( false );
			continue;
		}
		points += line->Tail()->PointCount();
	}
	// The start is extended second and shares the point count, so a line that filled the limit at
	// its end does not grow here.
	while( line->Head()->IsOpenAtStart() ) {
		if( points >= maxPoints ) {
			line->Head()->SetOpenAtStart( false );
			break;
		}
		if( !ExtendAtStart( line ) ) {
			line->Head()->SetOpenAtStart( false );
			continue;
		}
		if( GetEndSegmentsAngle( *line ) > EndSegmentsAngle ) {
			delete line->Head();
			line->Head()->SetOpenAtStart( false );
			continue;
		}
		points += line->Head()->PointCount();
	}
}

bool CSegmentsLineBuilder::StartLine( const Twk::CPoint& seed, CSegmentsLine& line ) const
{
	// Candidates are measured first; only those examined are walked with their points.
	Twk::CArray<CImageLevel::CWalkSums> candidates;
	for( int k = 0; k < level.DirectionCount(); k++ ) {
		const CImageLevel::CWalkSums walk = level.MeasureWalk( seed, k, true );
		// Two points are the least that give a direction.
		if( walk.Count >= 2 && walk.MeanWeight >= SeedWeight ) {
			candidates.push_back( walk );
		}
	}
	SortByWeight( candidates );
	for( const CImageLevel::CWalkSums& walk : candidates ) {
		if( !checker.CheckWalk( level, walk, seed, true ) ) {
			continue;
		}
		std::unique_ptr<CImageSegment> candidate = CImageSegment::Create( level, seed, walk.Direction, true );
		// Only the first candidate to pass is examined: the walk back from its
		// far end must come back along it.
		const Twk::CPoint& f = candidate->FirstPoint();
		const Twk::CPoint& l = candidate->LastPoint();
		const Twk::CPoint back = Difference( f, l );
		// Looks over the half plane around the way back with no weight floor of its own; the
		// average of the candidates still applies.
		const std::unique_ptr<CImageSegment> answer = FindNextSegment( l, back, std::numbers::pi / 2, 0 );
		if( answer == nullptr || !( AngleBetween( Difference( answer->LastPoint(), answer->FirstPoint() ), back ) < BackCheckAngle ) ) {
			// The seed is given up here; lighter candidates are not tried in its place.
			return false;
		}
		// The line owns the segment from here on.
		line.AddLast( candidate.release() );
		return true;
	}
	return false;
}

bool CSegmentsLineBuilder::ExtendAtEnd( CSegmentsLine* line ) const
{
	TWK_ASSERT( line != nullptr && !line->IsEmpty() && line->Tail()->IsOpenAtEnd() );
	const CImageSegment& tail = *line->Tail();
	const Twk::CPoint& f = tail.FirstPoint();
	const Twk::CPoint& l = tail.LastPoint();
	TWK_ASSERT( f != l );
	// With a ratio of 0.4 and a floor of 2, a tail of mean 10 demands 4, while one of mean 4
	// demands 2 rather than 1.6.
	const double minWeight = std::max( tail.MeanWeight() * ExtensionRatio, ExtensionWeight );
	std::unique_ptr<CImageSegment> next = FindNextSegment( l, Difference( l, f ), ExtensionTolerance, minWeight );
	if( next == nullptr ) {
		return false;
	}
	line->AddLast( next.release() );
	return true;
}

// Mirrors ExtendAtEnd: the segment is grown outwards from the head's first point, then turned
// round so that the points of the whole line run one way.
bool CSegmentsLineBuilder::ExtendAtStart( CSegmentsLine* line ) const
{
	TWK_ASSERT( line != nullptr && !line->IsEmpty() );
	const CImageSegment& head = *line->Head();
	const Twk::CPoint& f = head.FirstPoint();
	const Twk::CPoint& l = head.LastPoint();
	TWK_ASSERT( f != l );
	const double minWeight = std::max( head.MeanWeight() * ExtensionRatio, ExtensionWeight );
	std::unique_ptr<CImageSegment> next = FindNextSegment( f, Difference( f, l ), ExtensionTolerance, minWeight );
	if( next == nullptr ) {
		return false;
	}
	// It runs towards the head now.
	Twk::CArray<CCurvePoint> points = next->Points();
	std::reverse( points.begin(), points.end() );
	next->SetPoints( std::move( points ) );
	// The flags turn with the points: the far end of the growth is now the start. Without the swap
	// BuildLine would read the wrong end and could go on from a segment meant to be the last.
	const bool openAtStart = next->IsOpenAtStart();
	next->SetOpenAtStart( next->IsOpenAtEnd() );
	next->SetOpenAtEnd( openAtStart );
	line->AddFirst( next.release() );
	return true;
}

// Chooses the heaviest candidate that passes the histogram test. The start itself is not part of
// the result, so adjoining segments do not share a point. Returns null when no candidate reaches
// the weight limits.
std::unique_ptr<CImageSegment> CSegmentsLineBuilder::FindNextSegment( const Twk::CPoint& start, const Twk::CPoint& direction, double maxAngle,
	double minWeight ) const
{
	if( !( maxAngle > 0 && maxAngle <= std::numbers::pi / 2 ) ) {
		TWK_INTERNAL_ERROR( "an extension angle outside (0, 90] degrees" );
	}
	// The candidates of the directions near the vector, one step after the
	// start, measured; those without points are left out.
	Twk::CArray<int> near;
	level.FindDirectionsNear( direction, maxAngle, near );
	Twk::CArray<CImageLevel::CWalkSums> candidates;
	candidates.reserve( near.size() );
	double sum = 0;
	for( const int k : near ) {
		const CImageLevel::CWalkSums walk = level.MeasureWalk( start, k, false );
		if( walk.Count > 0 ) {
			candidates.push_back( walk );
			sum += walk.MeanWeight;
		}
	}
	const double count = static_cast<double>( candidates.size() );
	// With factor 1 this is the plain mean. Weights 3, 6, 9 give 6 and keep two candidates; factor
	// 2 gives 2 * 18 / 4 = 9 and keeps one. A lone candidate has nothing to be compared with and
	// faces minWeight alone.
	const double average = candidates.size() > 1 ? CandidateFactor * sum / ( count + CandidateFactor - 1 ) : 0.0;
	const double least = std::max( minWeight, average );
	// Walks of one point are dropped only now, so they have counted in the average.
	std::erase_if( candidates, [least]( const CImageLevel::CWalkSums& walk ) { return walk.Count < 2 || walk.MeanWeight < least; } );
	SortByWeight( candidates );
	if( candidates.empty() ) {
		return nullptr;
	}
	for( const CImageLevel::CWalkSums& walk : candidates ) {
		if( checker.CheckWalk( level, walk, start, false ) ) {
			return CImageSegment::Create( level, start, walk.Direction, false );
		}
	}
	// None passed the direction test, yet the heaviest is strong enough to belong to the line. It
	// is added as a final piece: its closed end stops further growth.
	std::unique_ptr<CImageSegment> heaviest = CImageSegment::Create( level, start, candidates.front().Direction, false );
	heaviest->SetOpenAtEnd( false );
	return heaviest;
}

// Measures the bend of the whole line in degrees, not that between neighbours, so many small turns
// one way add up and are caught. A line of one segment has no bend.
double CSegmentsLineBuilder::GetEndSegmentsAngle( const CSegmentsLine& line )
{
	TWK_ASSERT( line.Head() != nullptr );
	const CImageSegment& head = *line.Head();
	const CImageSegment& tail = *line.Tail();
	if( &head == &tail ) {
		return 0;
	}
	return AngleBetween( Difference( head.LastPoint(), head.FirstPoint() ), Difference( tail.LastPoint(), tail.FirstPoint() ) );
}

///////////////////////////////////////////////////////////////////////////////
// Surroundings

Twk::CPtr<IRegion> CSegmentsLineSurroundingCreator::CreateForSegment( const Twk::CPoint& a, const Twk::CPoint& b, int32_t width )
{
	if( width < 1 ) {
		TWK_INTERNAL_ERROR( "a surrounding width below 1" );
	}
	const Twk::CPtr<CRegionImpl> region = new CRegionImpl;
	// Covers a single point as well. Right and bottom are exclusive, hence the extra 1: from (10,
	// 5) to (30, 5) with width 1 the rectangle is 9, 4, 32, 7, three rows high.
	if( a.x == b.x || a.y == b.y ) {
		region->AssignRect( Twk::CRect( std::min( a.x, b.x ) - width, std::min( a.y, b.y ) - width, std::max( a.x, b.x ) + width + 1,
			std::max( a.y, b.y ) + width + 1 ) );
	} else {
		// A slanted segment enters as a polygon without area; Inflate gives the band its
		// thickness.
		const Twk::CPoint polygon[] = { a, b, b, a };
		region->AssignConvexPolygon( polygon, 4 );
		region->Inflate( width, width );
	}
	return region;
}

Twk::CPtr<IRegion> CSegmentsLineSurroundingCreator::CreateForLine( const CSegmentsLine* line, int32_t width )
{
	if( line == nullptr ) {
		TWK_INTERNAL_ERROR( "no line" );
	}
	if( width < 1 ) {
		TWK_INTERNAL_ERROR( "a surrounding width below 1" );
	}
	const Twk::CPtr<CRegionImpl> region = new CRegionImpl;
	// One band per segment lets the region follow the bends, which a single band between the
	// line's ends would cut across.
	for( const CImageSegment* segment = line->Head(); segment != nullptr; segment = CSegmentsLine::Next( segment ) ) {
		TWK_ASSERT( !segment->IsEmpty() );
		const Twk::CPtr<IRegion> part = CreateForSegment( segment->FirstPoint(), segment->LastPoint(), width );
		region->Unite( part.Ptr() );
	}
	return region;
}

Twk::CPtr<IRegion> CSegmentsLineSurroundingCreator::CreateForCurve( IImageCurve* curve, int32_t nearOffset, int32_t farOffset )
{
	if( curve == nullptr ) {
		TWK_INTERNAL_ERROR( "no curve" );
	}
	// Negative offsets are allowed; only their order counts.
	if( farOffset <= nearOffset ) {
		TWK_INTERNAL_ERROR( "the far offset of a curve band is not beyond the near one" );
	}
	const bool horizontal = curve->IsHorizontal();
	const Twk::CArray<Twk::CPoint>& nodes = curve->GetNodes();
	Twk::CArray<Twk::CPoint> polygon;
	polygon.reserve( 2 * nodes.size() );
	// Shifts across the curve's main direction: a horizontal curve moves in y, another one in x.
	const auto shifted = [horizontal]( const Twk::CPoint& node, int32_t offset ) {
		return horizontal ? Twk::CPoint( node.x, node.y + offset ) : Twk::CPoint( node.x + offset, node.y );
	};
	for( const Twk::CPoint& node : nodes ) {
		polygon.push_back( shifted( node, nearOffset ) );
	}
	// Going back along the far side closes the outline without crossing itself. Horizontal nodes
	// (0, 10) and (50, 12) with offsets -2 and 3 give (0, 8), (50, 10), (50, 15), (0, 13).
	for( auto node = nodes.rbegin(); node != nodes.rend(); ++node ) {
		polygon.push_back( shifted( *node, farOffset ) );
	}
	const Twk::CPtr<CRegionImpl> region = new CRegionImpl;
	region->AssignPolygon( polygon.data(), static_cast<int>( polygon.size() ) );
	return region;
}

} // namespace Image
