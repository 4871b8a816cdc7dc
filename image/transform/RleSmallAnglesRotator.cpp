// The run rotator. Positions are 15-bit fixed point; a (x) b is (a b) >> 15
// and a (/) b is (a 32768) / b, both in 64 bits. The forward map of a source
// position (x, y) is X = X0' + c x - s y, Y = Y0' + s x + c y, the inverse of
// the sampling map of the bilinear rotators.
#include "image/transform/RleSmallAnglesRotator.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/transform/LazyResult.h"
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

int64_t FixedQuotient( int64_t a, int64_t b )
{
	TWK_ASSERT( b != 0 );
	return a * One / b;
}

// A source line locked for the scatter of its strokes.
class CLockedLine {
public:
	CLockedLine( IRLEImageReader& reader, int y ) : reader( reader ), y( y ), line( reader.GetLine( y ) ) {}
	~CLockedLine() { reader.ReleaseLine( y ); }
	CLockedLine( const CLockedLine& ) = delete;
	CLockedLine& operator=( const CLockedLine& ) = delete;
	const CRleStroke* Line() const { return line; }

private:
	IRLEImageReader& reader;
	const int y;
	const CRleStroke* const line;
};

} // namespace

// The pieces of the rows of one band, each clipped to the row.
struct CRLESmallAnglesRotator::CBand {
	int First;
	int Last;
	int64_t RowEnd;
	std::vector<std::vector<CRotatedRun>> Rows;

	CBand( int first, int last, int width ) : First( first ), Last( last ), RowEnd( One * width ), Rows( static_cast<size_t>( last - first ) )
	{
		const size_t reserve = static_cast<size_t>( std::max( width / 10, 8 ) );
		for( std::vector<CRotatedRun>& row : Rows ) {
			row.reserve( reserve );
		}
	}

	// Rows outside the band receive nothing.
	void Add( int64_t row, int64_t start, int64_t end )
	{
		if( row < First || row >= Last ) {
			return;
		}
		start = std::max<int64_t>( start, 0 );
		end = std::min( end, RowEnd );
		if( start < end ) {
			Rows[static_cast<size_t>( row - First )].push_back( CRotatedRun{ static_cast<int32_t>( start ), static_cast<int32_t>( end ) } );
		}
	}
};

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
		CopyRows( rows.First, rows.Last, *reader, *writer );
		return;
	}
	CBand band( rows.First, rows.Last, resultWidth );
	int r0 = 0;
	int r1 = 0;
	SourceRowRange( rows.First, rows.Last, r0, r1 );
	if( fillIsBlack ) {
		const int k1 = static_cast<int>( ( left.Y >> 15 ) + 1 );
		AddOutside( rows.First, std::min( k1, rows.Last ), left, top, true, band );
		AddOutside( std::max( k1, rows.First ), rows.Last, left, bottom, true, band );
	}
	// Rows in the order that brings each result row's pieces from left to right.
	if( s > 0 ) {
		for( int r = r1 - 1; r >= r0; r-- ) {
			ScatterRow( r, *reader, band );
		}
	} else {
		for( int r = r0; r < r1; r++ ) {
			ScatterRow( r, *reader, band );
		}
	}
	if( fillIsBlack ) {
		const int k2 = static_cast<int>( ( right.Y >> 15 ) + 1 );
		AddOutside( rows.First, std::min( k2, rows.Last ), right, top, false, band );
		AddOutside( std::max( k2, rows.First ), rows.Last, right, bottom, false, band );
	}
	const size_t words = static_cast<size_t>( MaxRleLineWords( resultWidth ) );
	for( int row = rows.First; row < rows.Last; row++ ) {
		CRleStroke* out = writer->GetLineBuffer( row );
		CRleStroke* end = NormalizeRow( band.Rows[static_cast<size_t>( row - rows.First )], out );
		TWK_ASSERT( CheckRleLines( out, resultWidth, 1, words ) );
		writer->CommitLine( row, end );
		writer->ReleaseLine( row );
	}
}

void CRLESmallAnglesRotator::CopyRows( int first, int last, IRLEImageReader& reader, IRLEImageWriter& writer ) const
{
	TWK_ASSERT( resultWidth == W && resultHeight == H );
	for( int row = first; row < last; row++ ) {
		const CLockedLine line( reader, row );
		CRleStroke* out = writer.GetLineBuffer( row );
		const CRleStroke* in = line.Line();
		while( !IsTerminator( *in ) ) {
			*out++ = *in++;
		}
		*out++ = RleTerminator;
		writer.CommitLine( row, out );
		writer.ReleaseLine( row );
	}
}

// The source rows whose centre lines can reach result rows first to last - 1:
// where the two ends of a source row meet the top of row first and of row last.
void CRLESmallAnglesRotator::SourceRowRange( int first, int last, int& r0, int& r1 ) const
{
	int64_t bounds[4];
	int count = 0;
	for( const int64_t t : { One * first - Half, One * last - Half } ) {
		for( const int64_t x : { -Half, One * W - Half } ) {
			bounds[count++] = FixedQuotient( t - FixedProduct( s, x ) - resultY0, c );
		}
	}
	const auto [low, high] = std::minmax( { bounds[0], bounds[1], bounds[2], bounds[3] } );
	r0 = static_cast<int>( std::clamp<int64_t>( ( low + Half ) >> 15, 0, H ) );
	r1 = static_cast<int>( std::clamp<int64_t>( ( ( high + Half ) >> 15 ) + 1, 0, H ) );
}

// Each stroke [Start, End) of source row r runs from (Start - 1/2, r) to
// (End - 1/2, r); its pieces go to the rows of the band that it crosses.
void CRLESmallAnglesRotator::ScatterRow( int r, IRLEImageReader& reader, CBand& band ) const
{
	TWK_ASSERT( s != 0 );
	const CLockedLine line( reader, r );
	const int64_t xBase = resultX0 + Half - int64_t{ s } * r - c / 2;
	const int64_t yBase = resultY0 + Half + int64_t{ c } * r - s / 2;
	const bool descending = s > 0;
	for( const CRleStroke* stroke = line.Line(); !IsTerminator( *stroke ); stroke++ ) {
		const int64_t xs = xBase + int64_t{ c } * stroke->Start;
		const int64_t xe = xBase + int64_t{ c } * stroke->End;
		const int64_t ys = yBase + int64_t{ s } * stroke->Start;
		const int64_t ye = yBase + int64_t{ s } * stroke->End;
		const int64_t ks = ys >> 15;
		const int64_t ke = ye >> 15;
		if( descending ? ke < band.First : ke >= band.Last ) {
			continue;
		}
		if( descending ? ks >= band.Last : ks < band.First ) {
			break;
		}
		if( ks == ke ) {
			band.Add( ks, xs, xe );
			continue;
		}
		// Where the segment leaves row ks, and the middle rows' pieces of one
		// step each; the piece of the k-th middle row starts k steps on.
		const int64_t boundary = descending ? One * ( ks + 1 ) : One * ks;
		const int64_t x = xs + ( boundary - ys ) * ( xe - xs ) / ( ye - ys );
		if( xs < x ) {
			band.Add( ks, xs, x );
		}
		const int64_t middle = std::llabs( ke - ks ) - 1;
		const int64_t direction = descending ? 1 : -1;
		// Only the middle rows within the band.
		int64_t kFirst = 0;
		int64_t kEnd = middle;
		if( descending ) {
			kFirst = std::max<int64_t>( kFirst, band.First - ( ks + 1 ) );
			kEnd = std::min<int64_t>( kEnd, band.Last - ( ks + 1 ) );
		} else {
			kFirst = std::max<int64_t>( kFirst, ( ks - 1 ) - ( band.Last - 1 ) );
			kEnd = std::min<int64_t>( kEnd, ( ks - 1 ) - band.First + 1 );
		}
		for( int64_t k = kFirst; k < kEnd; k++ ) {
			const int64_t start = x + k * step;
			band.Add( ks + direction * ( k + 1 ), start, start + step );
		}
		const int64_t last = x + middle * step;
		if( last < xe ) {
			band.Add( ke, last, xe );
		}
	}
}

// The part of each row of [first, last) outside the page beyond the edge
// from corner p to corner q: left of it (leftSide) or right of it. The edge's
// X at the centre of each row advances by a fixed amount a row.
void CRLESmallAnglesRotator::AddOutside( int first, int last, const CCorner& p, const CCorner& q, bool leftSide, CBand& band ) const
{
	if( first >= last ) {
		return;
	}
	const int64_t dx = q.X - p.X;
	const int64_t dy = q.Y - p.Y;
	TWK_ASSERT( dy != 0 );
	int64_t x = p.X + Half + ( One * first - p.Y ) * dx / dy;
	const int64_t d = dx * One / dy;
	const int64_t rowEnd = One * resultWidth;
	for( int k = first; k < last; k++, x += d ) {
		if( leftSide && x > 0 ) {
			x = std::min( x, rowEnd );
			band.Add( k, 0, x );
		} else if( !leftSide && x < rowEnd ) {
			x = std::max<int64_t>( x, 0 );
			band.Add( k, x, rowEnd );
		}
	}
}

CRleStroke* CRLESmallAnglesRotator::NormalizeRow( std::vector<CRotatedRun>& runs, CRleStroke* out )
{
	// Overlaps with the run before are cut off; a run that does not start
	// after the one before sends the list through the sorted insertion.
	bool ordered = true;
	for( size_t i = 1; i < runs.size(); i++ ) {
		const CRotatedRun& previous = runs[i - 1];
		CRotatedRun& run = runs[i];
		if( run.Start <= previous.Start ) {
			ordered = false;
			break;
		}
		if( run.Start <= previous.End ) {
			run.Start = previous.End;
			run.End = std::max( run.End, previous.End );
		}
	}
	if( !ordered ) {
		std::vector<CRotatedRun> sorted;
		sorted.reserve( runs.size() );
		for( const CRotatedRun& run : runs ) {
			InsertRun( sorted, run );
		}
		runs.swap( sorted );
	}
	// Coverage: pixel p is black when the runs cover at least half of it.
	int strokeStart = -1;
	int strokeEnd = -1;
	const auto black = [&]( int first, int end ) {
		if( first != strokeEnd ) {
			if( strokeStart < strokeEnd ) {
				*out++ = CRleStroke{ static_cast<int16_t>( strokeStart ), static_cast<int16_t>( strokeEnd ) };
			}
			strokeStart = first;
		}
		strokeEnd = end;
	};
	int pixel = -1;
	int32_t covered = 0;
	const auto settle = [&] {
		if( pixel >= 0 && covered >= Half ) {
			black( pixel, pixel + 1 );
		}
	};
	for( const CRotatedRun& run : runs ) {
		if( run.Start >= run.End ) {
			continue;
		}
		const int first = run.Start >> 15;
		const int last = run.End >> 15;
		if( first != pixel ) {
			settle();
			pixel = first;
			covered = 0;
		}
		if( last == first ) {
			covered += run.End - run.Start;
			continue;
		}
		covered += static_cast<int32_t>( One * ( first + 1 ) - run.Start );
		settle();
		if( last > first + 1 ) {
			black( first + 1, last );
		}
		pixel = last;
		covered = run.End & 32767;
	}
	settle();
	if( strokeStart < strokeEnd ) {
		*out++ = CRleStroke{ static_cast<int16_t>( strokeStart ), static_cast<int16_t>( strokeEnd ) };
	}
	*out++ = RleTerminator;
	return out;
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
