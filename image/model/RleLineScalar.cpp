// The merge kernels without vectors, for processors below AVX2: one stroke
// (or boundary) at a time. On text lines their branches cost less than
// selects would, whose chain through the next load is longer.
#include "image/model/RleLineKernels.h"

#include <algorithm>

namespace Image::RleKernels::Scalar {

CRleStroke* Unite( const CRleStroke* a, int, const CRleStroke* b, int, CRleStroke* output )
{
	// A terminator's Start is above every End, so it never joins a stroke.
	int aStart = a->Start;
	int bStart = b->Start;
	for( ;; ) {
		int start;
		int end;
		if( aStart < bStart ) {
			start = aStart;
			end = a->End;
			aStart = ( ++a )->Start;
		} else {
			if( bStart == RleTerminatorStart ) {
				break;
			}
			start = bStart;
			end = b->End;
			bStart = ( ++b )->Start;
		}
		// Strokes that start at or before the open end (touching included) join it.
		for( ;; ) {
			if( aStart <= end ) {
				end = std::max( end, static_cast<int>( a->End ) );
				aStart = ( ++a )->Start;
			} else if( bStart <= end ) {
				end = std::max( end, static_cast<int>( b->End ) );
				bStart = ( ++b )->Start;
			} else {
				break;
			}
		}
		output->Start = static_cast<int16_t>( start );
		output->End = static_cast<int16_t>( end );
		output++;
	}
	*output = RleTerminator;
	return output + 1;
}

CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	// Ends by the counts, so that b may be a line read in place without a
	// terminator (the complement of a difference).
	const CRleStroke* aEnd = a + na;
	const CRleStroke* bEnd = b + nb;
	int aStart = a->Start;
	int aStop = a->End;
	int bStart = b->Start;
	int bStop = b->End;
	for( ;; ) {
		if( aStop <= bStart ) {
			// a's stroke lies wholly before b's.
			if( ++a == aEnd ) {
				break;
			}
			aStart = a->Start;
			aStop = a->End;
		} else if( bStop <= aStart ) {
			if( ++b == bEnd ) {
				break;
			}
			bStart = b->Start;
			bStop = b->End;
		} else {
			// Overlap: the later start to the earlier end; advance the stroke
			// that ends first (both when they end together).
			output->Start = static_cast<int16_t>( std::max( aStart, bStart ) );
			output->End = static_cast<int16_t>( std::min( aStop, bStop ) );
			output++;
			const bool advanceA = aStop <= bStop;
			const bool advanceB = bStop <= aStop;
			if( advanceA ) {
				if( ++a == aEnd ) {
					break;
				}
				aStart = a->Start;
				aStop = a->End;
			}
			if( advanceB ) {
				if( ++b == bEnd ) {
					break;
				}
				bStart = b->Start;
				bStop = b->End;
			}
		}
	}
	*output = RleTerminator;
	return output + 1;
}

CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	// The boundary values of both lines in order; equal heads cancel.
	const uint16_t* x = BoundaryValues( a );
	const uint16_t* y = BoundaryValues( b );
	const uint16_t* xEnd = x + 2 * na;
	const uint16_t* yEnd = y + 2 * nb;
	auto* out = reinterpret_cast<uint16_t*>( output );
	while( x != xEnd && y != yEnd ) {
		if( *x < *y ) {
			*out++ = *x++;
		} else if( *y < *x ) {
			*out++ = *y++;
		} else {
			x++;
			y++;
		}
	}
	out = std::copy( x, xEnd, out );
	out = std::copy( y, yEnd, out );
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
