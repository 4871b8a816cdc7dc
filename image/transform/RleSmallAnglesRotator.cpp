// The run rotator. Positions are 15-bit fixed point; a (x) b is (a b) >> 15
// and a (/) b is (a 32768) / b, both in 64 bits. The forward map of a source
// position (x, y) is X = X0' + c x - s y, Y = Y0' + s x + c y, the inverse of
// the sampling map of the bilinear rotators.
#include "image/transform/RleSmallAnglesRotator.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/transform/LazyResult.h"
#include "image/transform/LockedLineWindow.h"
#include "image/transform/RotationalImageTransformer.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace {

constexpr int64_t One = 32768;
constexpr int64_t Half = 16384;

int64_t FixedProduct( int64_t a, int64_t b )
{
	return ( a * b ) >> 15;
}

int64_t FloorDiv( int64_t a, int64_t b )
{
	const int64_t q = a / b;
	return ( a % b != 0 && ( a < 0 ) != ( b < 0 ) ) ? q - 1 : q;
}

int64_t FixedQuotient( int64_t a, int64_t b )
{
	TWK_ASSERT( b != 0 );
	return a * One / b;
}


// The pieces of the rows of one band, each clipped to the row, made from the
// rotator's geometry.
class CBandPieces {
public:
	struct CPoint {
		int64_t X;
		int64_t Y;
	};
	struct CGeometry {
		int64_t C;
		int64_t S;
		int W;
		int H;
		int ResultWidth;
		int64_t X0;
		int64_t Y0;
		int64_t Step;
	};

	CBandPieces( const CGeometry& geometry, int first, int last, std::vector<std::vector<CRotatedRun>>& rows ) :
		g( geometry ), first( first ), last( last ), rowEnd( One * geometry.ResultWidth ), rows( rows )
	{
		const size_t count = static_cast<size_t>( last - first );
		if( rows.size() < count ) {
			rows.resize( count );
		}
		const size_t reserve = static_cast<size_t>( std::max( geometry.ResultWidth / 10, 8 ) );
		for( size_t i = 0; i < count; i++ ) {
			rows[i].clear();
			rows[i].reserve( reserve );
		}
	}

	std::vector<CRotatedRun>& Row( int y ) { return rows[static_cast<size_t>( y - first )]; }

	void SourceRowRange( int& r0, int& r1 ) const;
	void ScatterRow( int r, const CRleStroke* line );
	void AddOutside( int from, int to, const CPoint& p, const CPoint& q, bool leftSide );

private:
	const CGeometry g;
	const int first;
	const int last;
	const int64_t rowEnd;
	std::vector<std::vector<CRotatedRun>>& rows;

	// Rows outside the band receive nothing.
	[[gnu::always_inline]] void Add( int64_t row, int64_t start, int64_t end )
	{
		if( row < first || row >= last ) {
			return;
		}
		start = std::max<int64_t>( start, 0 );
		end = std::min( end, rowEnd );
		if( start < end ) {
			rows[static_cast<size_t>( row - first )].push_back( CRotatedRun{ static_cast<int32_t>( start ), static_cast<int32_t>( end ) } );
		}
	}
};

// The source rows whose centre lines can reach result rows first to last - 1:
// where the two ends of a source row meet the top of row first and of row last.
void CBandPieces::SourceRowRange( int& r0, int& r1 ) const
{
	int64_t bounds[4];
	int count = 0;
	for( const int64_t t : { One * first - Half, One * last - Half } ) {
		for( const int64_t x : { -Half, One * g.W - Half } ) {
			bounds[count++] = FixedQuotient( t - FixedProduct( g.S, x ) - g.Y0, g.C );
		}
	}
	const auto [low, high] = std::minmax( { bounds[0], bounds[1], bounds[2], bounds[3] } );
	r0 = static_cast<int>( std::clamp<int64_t>( ( low + Half ) >> 15, 0, g.H ) );
	r1 = static_cast<int>( std::clamp<int64_t>( ( ( high + Half ) >> 15 ) + 1, 0, g.H ) );
}

// Each stroke [Start, End) of source row r runs from (Start - 1/2, r) to
// (End - 1/2, r); its pieces go to the rows of the band that it crosses.
void CBandPieces::ScatterRow( int r, const CRleStroke* line )
{
	const int64_t c = g.C;
	const int64_t s = g.S;
	TWK_ASSERT( s != 0 );
	const int64_t xBase = g.X0 + Half - s * r - c / 2;
	const int64_t yBase = g.Y0 + Half + c * r - s / 2;
	const bool descending = s > 0;
	// The strokes that end before the band's rows, skipped by their ends
	// alone: descending, those whose end lies above row First; ascending,
	// those whose end lies in row Last or below.
	const CRleStroke* stroke = line;
	if( descending ) {
		const int64_t endMin = -FloorDiv( yBase - One * first, s );
		while( !IsTerminator( *stroke ) && stroke->End < endMin ) {
			stroke++;
		}
	} else {
		const int64_t endMax = FloorDiv( yBase - One * last, -s );
		while( !IsTerminator( *stroke ) && stroke->End <= endMax ) {
			stroke++;
		}
	}
	for( ; !IsTerminator( *stroke ); stroke++ ) {
		const int64_t xs = xBase + c * stroke->Start;
		const int64_t xe = xBase + c * stroke->End;
		const int64_t ys = yBase + s * stroke->Start;
		const int64_t ye = yBase + s * stroke->End;
		const int64_t ks = ys >> 15;
		const int64_t ke = ye >> 15;
		if( descending ? ke < first : ke >= last ) {
			continue;
		}
		if( descending ? ks >= last : ks < first ) {
			break;
		}
		if( ks == ke ) {
			Add( ks, xs, xe );
			continue;
		}
		// Where the segment leaves row ks, and the middle rows' pieces of one
		// step each; the piece of the k-th middle row starts k steps on.
		const int64_t boundary = descending ? One * ( ks + 1 ) : One * ks;
		const int64_t x = xs + ( boundary - ys ) * ( xe - xs ) / ( ye - ys );
		if( xs < x ) {
			Add( ks, xs, x );
		}
		const int64_t middle = std::llabs( ke - ks ) - 1;
		const int64_t direction = descending ? 1 : -1;
		// Only the middle rows within the band.
		int64_t kFirst = 0;
		int64_t kEnd = middle;
		if( descending ) {
			kFirst = std::max<int64_t>( kFirst, first - ( ks + 1 ) );
			kEnd = std::min<int64_t>( kEnd, last - ( ks + 1 ) );
		} else {
			kFirst = std::max<int64_t>( kFirst, ( ks - 1 ) - ( last - 1 ) );
			kEnd = std::min<int64_t>( kEnd, ( ks - 1 ) - first + 1 );
		}
		for( int64_t k = kFirst; k < kEnd; k++ ) {
			const int64_t start = x + k * g.Step;
			Add( ks + direction * ( k + 1 ), start, start + g.Step );
		}
		const int64_t lastStart = x + middle * g.Step;
		if( lastStart < xe ) {
			Add( ke, lastStart, xe );
		}
	}
}


// The part of each row of [first, last) outside the page beyond the edge
// from corner p to corner q: left of it (leftSide) or right of it. The edge's
// X at the centre of each row advances by a fixed amount a row.
void CBandPieces::AddOutside( int from, int to, const CPoint& p, const CPoint& q, bool leftSide )
{
	if( from >= to ) {
		return;
	}
	const int64_t dx = q.X - p.X;
	const int64_t dy = q.Y - p.Y;
	TWK_ASSERT( dy != 0 );
	int64_t x = p.X + Half + ( One * from - p.Y ) * dx / dy;
	const int64_t d = dx * One / dy;
		for( int k = from; k < to; k++, x += d ) {
		if( leftSide && x > 0 ) {
			x = std::min( x, rowEnd );
			Add( k, 0, x );
		} else if( !leftSide && x < rowEnd ) {
			x = std::max<int64_t>( x, 0 );
			Add( k, x, rowEnd );
		}
	}
}


} // namespace

CRLESmallAnglesRotator::CRLESmallAnglesRotator( IImage* source, const Twk::rational& angle ) :
	CRotateImplBase( source, angle, false, false )
{
	TWK_ASSERT( IsSmallAngle( angle ) );
	TWK_ASSERT( source->GetColorType() == ICT_BlackWhite );
	resultX0 = ( One * resultWidth - One + int64_t{ s } * ( H - 1 ) - int64_t{ c } * ( W - 1 ) ) / 2;
	resultY0 = ( One * resultHeight - int64_t{ c } * ( H - 1 ) - int64_t{ s } * ( W - 1 ) - One ) / 2;
	bandHeight = RowBandHeight( ICT_BlackWhite, resultWidth );
	step = s != 0 ? std::llabs( FixedQuotient( c, s ) ) : 0;
	const auto corner = [this]( int64_t x, int64_t y ) {
		return CCorner{ resultX0 + FixedProduct( c, x ) - FixedProduct( s, y ), resultY0 + FixedProduct( s, x ) + FixedProduct( c, y ) };
	};
	const int64_t xLow = -Half;
	const int64_t xHigh = One * W - Half;
	const int64_t yLow = -Half;
	const int64_t yHigh = One * H - Half;
	if( s > 0 ) {
		left = corner( xLow, yHigh );
		right = corner( xHigh, yLow );
		top = corner( xLow, yLow );
		bottom = corner( xHigh, yHigh );
	} else {
		left = corner( xLow, yLow );
		right = corner( xHigh, yHigh );
		top = corner( xHigh, yLow );
		bottom = corner( xLow, yHigh );
	}
}

void CRLESmallAnglesRotator::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const CRowBand rows = RowBandOf( y, bandHeight, resultHeight );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	if( s == 0 ) {
		// The source's lines as they are.
		TWK_ASSERT( resultWidth == W && resultHeight == H );
		for( int row = rows.First; row < rows.Last; row++ ) {
			const CLockedLine<IRLEImageReader> line( *reader, row );
			CRleStroke* out = writer->GetLineBuffer( row );
			const CRleStroke* in = line.Line();
			while( !IsTerminator( *in ) ) {
				*out++ = *in++;
			}
			*out++ = RleTerminator;
			writer->CommitLine( row, out );
			writer->ReleaseLine( row );
		}
		return;
	}
	std::unique_lock<std::mutex> kept( runRowsLock, std::try_to_lock );
	std::vector<std::vector<CRotatedRun>> ownRows;
	const CBandPieces::CGeometry geometry{ c, s, W, H, resultWidth, resultX0, resultY0, step };
	CBandPieces band( geometry, rows.First, rows.Last, kept.owns_lock() ? runRows : ownRows );
	const auto point = []( const CCorner& corner ) { return CBandPieces::CPoint{ corner.X, corner.Y }; };
	int r0 = 0;
	int r1 = 0;
	band.SourceRowRange( r0, r1 );
	if( fillIsBlack ) {
		const int k1 = static_cast<int>( ( left.Y >> 15 ) + 1 );
		band.AddOutside( rows.First, std::min( k1, rows.Last ), point( left ), point( top ), true );
		band.AddOutside( std::max( k1, rows.First ), rows.Last, point( left ), point( bottom ), true );
	}
	// Rows in the order that brings each result row's pieces from left to right.
	const int direction = s > 0 ? -1 : 1;
	for( int r = s > 0 ? r1 - 1 : r0; r >= r0 && r < r1; r += direction ) {
		const CLockedLine<IRLEImageReader> line( *reader, r );
		band.ScatterRow( r, line.Line() );
	}
	if( fillIsBlack ) {
		const int k2 = static_cast<int>( ( right.Y >> 15 ) + 1 );
		band.AddOutside( rows.First, std::min( k2, rows.Last ), point( right ), point( top ), false );
		band.AddOutside( std::max( k2, rows.First ), rows.Last, point( right ), point( bottom ), false );
	}
	const size_t words = static_cast<size_t>( MaxRleLineWords( resultWidth ) );
	for( int row = rows.First; row < rows.Last; row++ ) {
		CRleStroke* out = writer->GetLineBuffer( row );
		CRleStroke* end = NormalizeRow( band.Row( row ), out );
		TWK_ASSERT( CheckRleLines( out, resultWidth, 1, words ) );
		writer->CommitLine( row, end );
		writer->ReleaseLine( row );
	}
}

namespace {

// The coverage pass over runs in order: pixel p is black when the runs cover
// at least half of it. With Ordered false, each run's overlap with the run
// before is cut off first, and a run that does not start after the one
// before stops the pass (answering null).
template<bool Ordered>
CRleStroke* CoveredPixels( const CRotatedRun* run, const CRotatedRun* end, CRleStroke* out )
{
	int strokeStart = -1;
	int strokeEnd = -1;
	const auto emit = [&]( int first, int last ) {
		if( first != strokeEnd ) {
			if( strokeStart < strokeEnd ) {
				*out++ = CRleStroke{ static_cast<int16_t>( strokeStart ), static_cast<int16_t>( strokeEnd ) };
			}
			strokeStart = first;
		}
		strokeEnd = last;
	};
	int pixel = -1;
	int32_t covered = 0;
	int32_t previousStart = INT32_MIN;
	int32_t previousEnd = INT32_MIN;
	for( ; run != end; run++ ) {
		int32_t start = run->Start;
		int32_t stop = run->End;
		if constexpr( !Ordered ) {
			if( start <= previousStart ) {
				return nullptr;
			}
			if( start <= previousEnd ) {
				start = previousEnd;
				stop = std::max( stop, previousEnd );
			}
			previousStart = start;
			previousEnd = stop;
		}
		if( start >= stop ) {
			continue;
		}
		const int first = start >> 15;
		const int last = stop >> 15;
		if( first != pixel ) {
			if( covered >= Half ) {
				emit( pixel, pixel + 1 );
			}
			pixel = first;
			covered = 0;
		}
		if( last == first ) {
			covered += stop - start;
			continue;
		}
		covered += static_cast<int32_t>( One * ( first + 1 ) - start );
		if( covered >= Half ) {
			emit( first, first + 1 );
		}
		if( last > first + 1 ) {
			emit( first + 1, last );
		}
		pixel = last;
		covered = stop & 32767;
	}
	if( covered >= Half ) {
		emit( pixel, pixel + 1 );
	}
	if( strokeStart < strokeEnd ) {
		*out++ = CRleStroke{ static_cast<int16_t>( strokeStart ), static_cast<int16_t>( strokeEnd ) };
	}
	*out++ = RleTerminator;
	return out;
}

} // namespace

CRleStroke* CRLESmallAnglesRotator::NormalizeRow( std::vector<CRotatedRun>& runs, CRleStroke* out )
{
	// Runs normally come in order, overlapping their neighbours at most; the
	// others go through the sorted insertion first.
	if( CRleStroke* end = CoveredPixels<false>( runs.data(), runs.data() + runs.size(), out ) ) {
		return end;
	}
	std::vector<CRotatedRun> sorted;
	sorted.reserve( runs.size() );
	for( const CRotatedRun& run : runs ) {
		InsertRun( sorted, run );
	}
	runs.swap( sorted );
	return CoveredPixels<true>( runs.data(), runs.data() + runs.size(), out );
}

void CRLESmallAnglesRotator::InsertRun( std::vector<CRotatedRun>& sorted, const CRotatedRun& run )
{
	if( sorted.empty() || run.Start >= sorted.back().End ) {
		sorted.push_back( run );
		return;
	}
	// j: the last run that starts before the new one ends.
	const auto after = std::partition_point( sorted.begin(), sorted.end(), [&run]( const CRotatedRun& r ) { return r.Start < run.End; } );
	if( after == sorted.begin() ) {
		sorted.insert( sorted.begin(), run );
		return;
	}
	const auto j = after - 1;
	if( j->End <= run.Start ) {
		sorted.insert( after, run );
		return;
	}
	// i: the first run of the block up to j that reaches past the new start.
	auto i = j;
	while( i != sorted.begin() && ( i - 1 )->End > run.Start ) {
		--i;
	}
	const CRotatedRun merged{ std::min( run.Start, i->Start ), std::max( run.End, j->End ) };
	*i = merged;
	sorted.erase( i + 1, j + 1 );
}

} // namespace Image
