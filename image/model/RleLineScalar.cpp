// The merge kernels without vectors, for processors below AVX2. Each step
// takes the next stroke (or boundary) in merged order by selects rather than
// branches, since which line it comes from cannot be predicted; the output
// word is written in any case and kept when it is part of the result.
#include "image/model/RleLineKernels.h"

#include <algorithm>

namespace Image::RleKernels::Scalar {

namespace {

// Stroke index of a line of n strokes, or past its end (Start 32767, End
// 32767): reads only the line's own strokes (the first when there is none,
// which is then the terminator).
struct CStrokes {
	const CRleStroke* Line;
	int Count;

	CRleStroke At( int index ) const
	{
		const CRleStroke stroke = Line[std::max( std::min( index, Count - 1 ), 0 )];
		return index < Count ? stroke : CRleStroke{ RleTerminatorStart, RleTerminatorStart };
	}
};

inline uint32_t PairWord( int low, int high )
{
	return static_cast<uint16_t>( low ) | static_cast<uint32_t>( static_cast<uint16_t>( high ) ) << 16;
}

} // namespace

CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const CRleStroke* )
{
	const CStrokes x{ a, na };
	const CStrokes y{ b, nb };
	auto* boundaries = reinterpret_cast<int16_t*>( output );
	// The first Start opens the output; every later stroke that starts after
	// the largest End so far writes the pair (End so far, its Start).
	int maxEnd = std::min( a->Start, b->Start );
	boundaries[0] = static_cast<int16_t>( maxEnd );
	int16_t* pairs = boundaries + 1;
	int i = 0;
	int j = 0;
	CRleStroke p = x.At( 0 );
	CRleStroke q = y.At( 0 );
	for( int k = na + nb; k > 0; k-- ) {
		const bool fromA = p.Start <= q.Start;
		const int start = fromA ? p.Start : q.Start;
		const int end = fromA ? p.End : q.End;
		const uint32_t pair = PairWord( maxEnd, start );
		std::memcpy( pairs, &pair, sizeof( pair ) );
		pairs += start > maxEnd ? 2 : 0;
		maxEnd = std::max( maxEnd, end );
		i += fromA ? 1 : 0;
		j += fromA ? 0 : 1;
		p = x.At( i );
		q = y.At( j );
	}
	pairs[0] = static_cast<int16_t>( maxEnd );
	auto* end = reinterpret_cast<CRleStroke*>( pairs + 1 );
	*end = RleTerminator;
	return end + 1;
}

CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const CRleStroke* )
{
	const CStrokes x{ a, na };
	const CStrokes y{ b, nb };
	// In order of Start: the other line's last End tells how far it covers
	// the stroke; the covered part is written and kept when not empty.
	int endA = 0;
	int endB = 0;
	int i = 0;
	int j = 0;
	CRleStroke p = x.At( 0 );
	CRleStroke q = y.At( 0 );
	CRleStroke* out = output;
	for( int k = na + nb; k > 0; k-- ) {
		const bool fromA = p.Start <= q.Start;
		const int start = fromA ? p.Start : q.Start;
		const int end = fromA ? p.End : q.End;
		const int other = fromA ? endB : endA;
		*out = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( std::min( end, other ) ) };
		out += other > start ? 1 : 0;
		endA = fromA ? end : endA;
		endB = fromA ? endB : end;
		i += fromA ? 1 : 0;
		j += fromA ? 0 : 1;
		p = x.At( i );
		q = y.At( j );
	}
	*out = RleTerminator;
	return out + 1;
}

CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	// The boundary values of both lines in order; equal heads cancel.
	const uint16_t* x = BoundaryValues( a );
	const uint16_t* y = BoundaryValues( b );
	const int nx = 2 * na;
	const int ny = 2 * nb;
	constexpr int Past = 0x10000;
	const auto at = []( const uint16_t* values, int count, int index ) {
		const int value = values[std::max( std::min( index, count - 1 ), 0 )];
		return index < count ? value : Past;
	};
	int16_t* out = reinterpret_cast<int16_t*>( output );
	int i = 0;
	int j = 0;
	int u = at( x, nx, 0 );
	int v = at( y, ny, 0 );
	while( u != v || u != Past ) {
		*out = static_cast<int16_t>( std::min( u, v ) );
		out += u != v ? 1 : 0;
		i += u <= v ? 1 : 0;
		j += v <= u ? 1 : 0;
		u = at( x, nx, i );
		v = at( y, ny, j );
	}
	auto* end = reinterpret_cast<CRleStroke*>( out );
	*end = RleTerminator;
	return end + 1;
}

int CountStrokes( const CRleStroke* line )
{
	int count = 0;
	while( !IsTerminator( line[count] ) ) {
		count++;
	}
	return count;
}

} // namespace Image::RleKernels::Scalar
