// Frame line detection: the peak of the column projection, the band of at
// most six columns around it read row by row, a least-squares fit of the
// line's edge, and pieces as tall as the fit allows before it drifts a
// pixel. Line quality from the spreads of the rows' centres and widths.
#include "image/forms/FrameLineDetection.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// Columns counted on each side of the peak, the peak included.
constexpr int MaxBandSide = 3;

// The largest distance of the quartiles from the median of sorted values.
int QuartileSpread( const Twk::CArray<int>& sorted )
{
	const size_t n = sorted.size();
	const int median = sorted[n / 2];
	return std::max( std::abs( median - sorted[n / 4] ), std::abs( median - sorted[3 * n / 4] ) );
}

// The found line as a record, its pieces turned back from the transposed
// field when asked.
std::unique_ptr<CMarkingLine> LineOfRequest( const CLineDetectionRequest& request, bool transposed )
{
	auto line = std::make_unique<CMarkingLine>();
	line->Thickness = request.Thickness;
	for( const Twk::CRect& piece : request.Pieces ) {
		line->AddPiece( transposed ? Twk::CRect( piece.top, piece.left, piece.bottom, piece.right ) : piece );
	}
	return line;
}

} // namespace

bool DetectVerticalLine( CLineDetectionRequest& request )
{
	TWK_ASSERT( request.Data != nullptr );
	request.Pieces.clear();
	const Twk::CRect& rect = request.Rect;
	const CProfile& p = request.Data->GetColumnProfile();
	const int minLength = request.MinLength;
	if( rect.right <= rect.left ) {
		return false;
	}
	TWK_ASSERT( rect.left >= 0 && rect.right <= p.Size() );

	// The peak: the first column of the largest count.
	int c = rect.left;
	for( int x = rect.left + 1; x < rect.right; x++ ) {
		if( p[x] > p[c] ) {
			c = x;
		}
	}
	if( p[c] == 0 || p[c] <= minLength ) {
		return false;
	}
	int kL = 0;
	while( kL < MaxBandSide && c - kL >= 1 && p[c - kL] >= minLength ) {
		kL++;
	}
	int kR = 0;
	while( kR < MaxBandSide && c + kR < p.Size() && p[c + kR] >= minLength ) {
		kR++;
	}

	Twk::CArray<int> starts;
	Twk::CArray<int> ends;
	if( !request.Data->GetRowExtents( Twk::CRect( c - kL, rect.top, c + kR, rect.bottom ), starts, ends ) ) {
		return false;
	}

	// One point a row with a run: its outer end and its width.
	Twk::CArray<int> widths;
	double sumX = 0;
	double sumY = 0;
	int firstRow = -1;
	int lastRow = -1;
	for( size_t i = 0; i < starts.size(); i++ ) {
		if( starts[i] == INT_MAX ) {
			continue;
		}
		const int y = rect.top + static_cast<int>( i );
		sumX += request.OuterEdge ? starts[i] : ends[i];
		sumY += y;
		widths.push_back( ends[i] - starts[i] + 1 );
		firstRow = firstRow < 0 ? y : firstRow;
		lastRow = y;
	}
	const size_t n = widths.size();
	TWK_ASSERT( n > 0 );
	std::sort( widths.begin(), widths.end() );
	const int thickness = std::min( widths[n / 2], rect.Width() );
	TWK_ASSERT( thickness >= 0 );

	// Least squares x (y).
	const double mx = sumX / static_cast<double>( n );
	const double my = sumY / static_cast<double>( n );
	double sxy = 0;
	double syy = 0;
	for( size_t i = 0; i < starts.size(); i++ ) {
		if( starts[i] == INT_MAX ) {
			continue;
		}
		const double dx = ( request.OuterEdge ? starts[i] : ends[i] ) - mx;
		const double dy = rect.top + static_cast<int>( i ) - my;
		sxy += dx * dy;
		syy += dy * dy;
	}
	if( syy == 0 ) {
		return false;
	}
	const double slope = sxy == 0 ? 0 : sxy / syy;
	const auto fitted = [&]( int y ) { return sxy == 0 ? mx : mx - slope * my + slope * y; };

	const int span = lastRow - firstRow + 1;
	int step = span;
	if( sxy != 0 ) {
		const double drift = std::fabs( fitted( firstRow ) - fitted( lastRow ) );
		if( drift >= 0.5 ) {
			step = std::min( span, static_cast<int>( span / ( drift + 1 ) ) );
		}
	}
	step = std::max( step, 1 );

	for( int y = firstRow; y < lastRow; y += step ) {
		const double x = fitted( y );
		int left = 0;
		int right = 0;
		if( request.OuterEdge ) {
			left = static_cast<int>( std::floor( x ) );
			right = static_cast<int>( std::ceil( x + thickness ) );
		} else {
			left = static_cast<int>( std::floor( x - thickness ) );
			right = static_cast<int>( std::ceil( x ) );
		}
		const Twk::CRect piece = Twk::CRect::Intersection(
			Twk::CRect( std::max( left, rect.left ), y, std::min( right, rect.right ), std::min( y + step, lastRow ) ), rect );
		if( !piece.IsEmpty() ) {
			request.Pieces.push_back( piece );
		}
	}
	if( request.Pieces.empty() ) {
		return false;
	}
	request.Thickness = thickness;
	return true;
}

std::unique_ptr<CMarkingLine> DetectVerticalMarkingLine( CFieldMarkingImageData* data, const Twk::CRect& rect, int minLength, bool outerEdge )
{
	CLineDetectionRequest request;
	request.Rect = rect;
	request.Data = data;
	request.OuterEdge = outerEdge;
	request.MinLength = minLength;
	return DetectVerticalLine( request ) ? LineOfRequest( request, false ) : nullptr;
}

std::unique_ptr<CMarkingLine> DetectHorizontalLine( CFieldMarkingImageData* data, int from, int to, int minLength, THorizontalSide side )
{
	TWK_ASSERT( data != nullptr );
	TWK_ASSERT( from >= 0 && from < to && to <= data->GetHeight() );
	const Twk::CPtr<CFieldMarkingImageData> transposed = data->GetTransposedData();
	CLineDetectionRequest request;
	request.Rect = Twk::CRect( from, 0, to, transposed->GetHeight() );
	request.Data = transposed.Ptr();
	request.OuterEdge = side == THorizontalSide::Top;
	request.MinLength = minLength;
	return DetectVerticalLine( request ) ? LineOfRequest( request, true ) : nullptr;
}

bool CalculateLineStatistics( CFieldMarkingImageData* data, const Twk::CRect& rect, CLineStatistics& statistics )
{
	TWK_ASSERT( data != nullptr );
	Twk::CArray<int> starts;
	Twk::CArray<int> ends;
	if( !data->GetRowExtents( rect, starts, ends ) ) {
		return false;
	}
	const int reach = rect.Width();
	Twk::CArray<int> centres;
	Twk::CArray<int> widths;
	int empty = 0;
	for( size_t i = 0; i < starts.size(); i++ ) {
		if( starts[i] == INT_MAX ) {
			empty++;
		} else if( starts[i] >= rect.left - reach && ends[i] <= rect.right + reach ) {
			centres.push_back( ( starts[i] + ends[i] ) / 2 );
			widths.push_back( ends[i] - starts[i] );
		}
	}
	if( centres.empty() ) {
		return false;
	}
	std::sort( centres.begin(), centres.end() );
	std::sort( widths.begin(), widths.end() );
	statistics.CentreSpread = QuartileSpread( centres );
	statistics.WidthSpread = QuartileSpread( widths );
	statistics.Width60 = widths[3 * widths.size() / 5];
	statistics.EmptyRows = empty;
	return true;
}

int CalculateLineQuality( CFieldMarkingImageData* data, const Twk::CRect& rect )
{
	CLineStatistics statistics;
	if( !CalculateLineStatistics( data, rect, statistics ) ) {
		return 0;
	}
	const int64_t c = std::max( statistics.CentreSpread - 1, 0 );
	const int64_t w = std::max( statistics.WidthSpread - 1, 0 );
	const int64_t h = rect.Height();
	const int64_t p = statistics.Width60;
	const int64_t e = statistics.EmptyRows;
	TWK_ASSERT( p >= 1 && h >= 1 );
	// 100 (2pH - 20cp - wH - 4ep) / (2pH) rounded half up, exact in 64 bits.
	const int64_t numerator = 100 * ( 2 * p * h - 20 * c * p - w * h - 4 * e * p ) + p * h;
	if( numerator < 0 ) {
		return 0;
	}
	return static_cast<int>( std::min<int64_t>( numerator / ( 2 * p * h ), 100 ) );
}

} // namespace Image
