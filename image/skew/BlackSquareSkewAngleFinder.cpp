/*
 * Measures page skew from pairs of solid black squares, keeping slopes as exact rationals until
 * the final conversion to degrees. The constructor filters the image and derives the size limit,
 * FindSquares fills the square list from the connected areas of the filtered image, and
 * CalculateSkewAngle reads that list, so the calls must come in this order. For each requested
 * direction the squares are sorted, the first two and the last two in that order are tried as
 * pairs, and their slopes are combined; the two directions are then merged into one slope.
 */
#include "image/skew/BlackSquareSkewAngleFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/skew/SkewDirections.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/transform/TransformerHelpers.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace Image {

namespace {

int CentreX( const CConnectedArea& area )
{
	return ( area.left + area.right ) / 2;
}

int CentreY( const CConnectedArea& area )
{
	return ( area.top + area.bottom ) / 2;
}

Twk::rational Abs( const Twk::rational& value )
{
	return value < Twk::rational( 0 ) ? -value : value;
}

// The nearest multiple of 1/10000, halves upwards.
Twk::rational RoundToTenThousandths( const Twk::rational& value )
{
	// Computes floor(value * 10000 + 1/2) in integers, widened to 64 bits because the products can
	// exceed 32. For 1/3 this is 20003 / 6 = 3333, so the result is 3333/10000.
	const int64_t numerator = 2 * static_cast<int64_t>( value.Numerator() ) * 10000 + value.Denominator();
	const int64_t denominator = 2 * static_cast<int64_t>( value.Denominator() );
	// Floor division with a positive denominator.
	const int64_t n = numerator >= 0 ? numerator / denominator : -( ( -numerator + denominator - 1 ) / denominator );
	return Twk::rational( n, 10000 );
}

// A slope of 1/5 is a turn of about 11.3 degrees; a steeper pair is rejected.
const Twk::rational MaxPairSlope( 1, 5 );
// Near zero slope 1/100 is about 0.57 degrees.
const Twk::rational PairAgreement( 1, 100 );

} // namespace

CBlackSquareSkewAngleFinder::CBlackSquareSkewAngleFinder( IImage* image, uint32_t directionMask ) :
	directionMask( directionMask )
{
	CheckBlackWhiteImage( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// A slope counted in pixels equals the slope on paper only when both axes have the same
	// resolution. It also lets the minimum side below be taken from the horizontal one alone.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	filtered = MorphologicalFiltering( image, 2, 3, 2 );
	TWK_ASSERT( ( directionMask & ( HorizontalPairs | VerticalPairs ) ) != 0 );
	minimumSide = MinimumSide( filtered->GetImageInfo()->GetHorizontalResolution() );
	pool.emplace( SharedAreaNodePool<CBlackSquareConnectedArea>() );
}

CBlackSquareSkewAngleFinder::~CBlackSquareSkewAngleFinder()
{
	// This body runs before the members are destroyed, so the pool still exists when the nodes are
	// deleted.
	squares.DeleteChildren();
}

// A resolution of 300 gives 304 / 8 = 38 pixels; values below 84, and the unknown resolution 0,
// give the floor of 10.
int CBlackSquareSkewAngleFinder::MinimumSide( int resolution )
{
	if( resolution == 0 ) {
		return 10;
	}
	// resolution / 8, a half rounded upwards.
	return std::max( 10, ( resolution + 4 ) / 8 );
}

void CBlackSquareSkewAngleFinder::FindSquares()
{
	CConnectedAreasRoot areas;
	FillConnectedAreasTreeOf<CBlackSquareConnectedArea>( filtered.Ptr(), areas, nullptr, pool->Allocator() );
	// Empties the local root: each area is detached first and then has one owner, the square list,
	// or is deleted.
	while( CConnectedArea* area = areas.GetFirstChild() ) {
		areas.DetachChild( area );
		if( IsSquare( *area, minimumSide ) ) {
			squares.AddChild( area );
		} else {
			delete area;
		}
	}
}

bool CBlackSquareSkewAngleFinder::IsSquare( const CConnectedArea& area, int minimumSide )
{
	const int64_t w = area.Width();
	const int64_t h = area.Height();
	const int64_t pixels = area.PixelCount;
	const int64_t runs = area.StrokeCount;
	// Pixels without a black pixel directly above: the length of the upper edges.
	const int64_t edge = pixels - area.ContactCount;
	// The ratios are tested in integers: at least 70 percent filled, sides within 3 to 2, and runs
	// and upper edge within 3 to 2 of each other. A solid 40 x 40 square has 1600 pixels, 40 runs
	// and an upper edge of 40, so it meets every ratio; ragged or hollow shapes raise the runs or
	// the edge.
	return w >= minimumSide && h >= minimumSide  //
		&& 10 * pixels >= 7 * w * h  // filled
		&& 2 * h <= 3 * w && 2 * w <= 3 * h  // aspect
		&& runs <= 2 * h  // runs a row
		&& edge <= 2 * w  // edges along the top
		&& 2 * runs <= 3 * edge && 2 * edge <= 3 * runs;
}

bool CBlackSquareSkewAngleFinder::AreSimilar( const CConnectedArea& a, const CConnectedArea& b )
{
	const int aw = a.Width();
	const int bw = b.Width();
	const int ah = a.Height();
	const int bh = b.Height();
	// The tolerance is a third of the larger side, rounded down: widths 30 and 40 differ by 10,
	// within 13, while 25 and 40 differ by 15 and fail.
	return std::abs( aw - bw ) <= std::max( aw, bw ) / 3 && std::abs( ah - bh ) <= std::max( ah, bh ) / 3;
}

namespace {

// The slope of a pair of squares along one axis: the centres' difference
// across it over their difference along it (negated for the columns, so that
// both axes measure the same turn). The squares must be similar and the gap
// between them along the axis must exceed 5 times the larger side.
bool PairSlope( const CConnectedArea& a, const CConnectedArea& b, bool alongColumns, Twk::rational& slope )
{
	if( !CBlackSquareSkewAngleFinder::AreSimilar( a, b ) ) {
		return false;
	}
	const auto start = [alongColumns]( const CConnectedArea& s ) { return alongColumns ? s.top : s.left; };
	const auto end = [alongColumns]( const CConnectedArea& s ) { return alongColumns ? s.bottom : s.right; };
	const auto along = [alongColumns]( const CConnectedArea& s ) { return alongColumns ? CentreY( s ) : CentreX( s ); };
	const auto across = [alongColumns]( const CConnectedArea& s ) { return alongColumns ? CentreX( s ) : CentreY( s ); };
	// Squares that overlap or touch along the axis also fall to b here; their gap is then not
	// positive and the next test rejects them.
	const CConnectedArea& first = end( a ) < start( b ) ? a : b;
	const CConnectedArea& second = &first == &a ? b : a;
	const int64_t side = std::max( end( a ) - start( a ), end( b ) - start( b ) );
	// Squares 40 pixels long need a gap of at least 201. The long base keeps a one-pixel error in
	// a centre from turning the slope much, and a positive gap is what makes the distance below
	// positive.
	if( static_cast<int64_t>( start( second ) ) - end( first ) <= 5 * side ) {
		return false;
	}
	const int distance = along( second ) - along( first );
	TWK_ASSERT( distance > 0 );
	const int rise = across( second ) - across( first );
	// The same turn that moves the right-hand square down moves the lower square left: offsets
	// (1000, 20) in a row and (-20, 1000) in a column both give 1/50.
	slope = Twk::rational( alongColumns ? -rise : rise, distance );
	return Abs( slope ) <= MaxPairSlope;
}

} // namespace

bool CBlackSquareSkewAngleFinder::GetHorizontalPairSlope( const CConnectedArea& a, const CConnectedArea& b, Twk::rational& slope )
{
	return PairSlope( a, b, false, slope );
}

bool CBlackSquareSkewAngleFinder::GetVerticalPairSlope( const CConnectedArea& a, const CConnectedArea& b, Twk::rational& slope )
{
	return PairSlope( a, b, true, slope );
}

int CBlackSquareSkewAngleFinder::CombinePairSlopes( bool firstValid, const Twk::rational& first, bool lastValid,
	const Twk::rational& last, Twk::rational& slope )
{
	if( firstValid && lastValid ) {
		// The limit itself still agrees: 2/100 and 3/100 give the mean 1/40. On disagreement the
		// slope is left unwritten, so the caller must preset it.
		if( Abs( first - last ) > PairAgreement ) {
			return 0;
		}
		slope = ( first + last ) / Twk::rational( 2 );
		return 2;
	}
	if( firstValid || lastValid ) {
		slope = firstValid ? first : last;
		return 1;
	}
	return 0;
}

// Needs at least two squares, which CalculateSkewAngle ensures, since the first two sorted entries
// are read unchecked.
int CBlackSquareSkewAngleFinder::DirectionSlope( bool vertical, Twk::rational& slope )
{
	std::vector<CConnectedArea*> sorted;
	for( CConnectedArea* area = squares.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		sorted.push_back( area );
	}
	// Equal keys keep their order.
	std::stable_sort( sorted.begin(), sorted.end(), [vertical]( const CConnectedArea* a, const CConnectedArea* b ) {
		// Squares of one row have close centre y values, so this order tends to bring horizontal
		// partners together; centre x does the same for columns.
		return vertical ? CentreX( *a ) < CentreX( *b ) : CentreY( *a ) < CentreY( *b );
	} );
	// Relinks the list itself in sorted order, so a vertical pass after a horizontal one breaks
	// its ties by centre y.
	for( CConnectedArea* area : sorted ) {
		squares.DetachChild( area );
		squares.AddChild( area );
	}
	const auto pairSlope = vertical ? GetVerticalPairSlope : GetHorizontalPairSlope;
	const size_t n = sorted.size();
	Twk::rational first;
	Twk::rational last;
	const bool firstValid = pairSlope( *sorted[0], *sorted[1], first );
	// The last pair, when it is another pair than the first and does not
	// share the second square with a valid first pair.
	const bool lastConsidered = n > 2 && !( firstValid && n == 3 );
	// Four squares give the pairs 0-1 and 2-3; three give 1-2 only if 0-1 failed; two give just
	// 0-1.
	const bool lastValid = lastConsidered && pairSlope( *sorted[n - 2], *sorted[n - 1], last );
	slope = Twk::rational( 0 );
	const int status = CombinePairSlopes( firstValid, first, lastValid, last, slope );
	slope = RoundToTenThousandths( slope );
	return status;
}

int CBlackSquareSkewAngleFinder::CalculateSkewAngle( double& angle )
{
	size_t count = 0;
	// Counting stops at two, as only the existence of a pair matters here.
	for( const CConnectedArea* area = squares.GetFirstChild(); area != nullptr && count < 2; area = area->GetNextSibling() ) {
		count++;
	}
	if( count < 2 ) {
		return 0;
	}
	Twk::rational horizontal;
	Twk::rational vertical;
	const int horizontalStatus = ( directionMask & HorizontalPairs ) != 0 ? DirectionSlope( false, horizontal ) : 0;
	const int verticalStatus = ( directionMask & VerticalPairs ) != 0 ? DirectionSlope( true, vertical ) : 0;
	Twk::rational slope;
	const int status = MergeSkewDirections( horizontalStatus, horizontal, verticalStatus, vertical, PairAgreement, slope );
	// The exact slope becomes floating point only here; 1/50 gives about 1.146 degrees.
	angle = std::atan( static_cast<double>( slope.Numerator() ) / slope.Denominator() ) * 180 / std::numbers::pi;
	return status;
}

} // namespace Image
