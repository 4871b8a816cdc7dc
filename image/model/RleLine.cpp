#include "image/model/RleLine.h"
#include "image/model/RleLineKernels.h"
#include "image/model/RleLineVector.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace Image {

namespace {

const CRleStroke EmptyLine[1] = { RleTerminator };

// A line read as its sorted boundary values Start, End, Start, ...; the
// terminator's Start 32767 is larger than every boundary and ends each merge.
inline const int16_t* Boundaries( const CRleStroke* line )
{
	return reinterpret_cast<const int16_t*>( line );
}

// Merges two boundary sequences in ascending order, dropping equal heads (they
// cancel), and hands each value left to sink: the boundaries of a XOR b. Leaves
// both pointers on their terminators.
template<class TSink>
inline void MergeXorBoundaries( const int16_t*& a, const int16_t*& b, TSink&& sink )
{
	int x = *a;
	int y = *b;
	for( ;; ) {
		if( x < y ) {
			sink( x );
			x = *++a;
		} else if( y < x ) {
			sink( y );
			y = *++b;
		} else {
			if( x == RleTerminatorStart ) {
				return;
			}
			x = *++a;
			y = *++b;
		}
	}
}

inline CRleStroke* WriteTerminator( CRleStroke* output )
{
	*output = RleTerminator;
	return output + 1;
}

// The strokes and terminator of a line of count strokes; an empty line's
// terminator written in place of a call.
inline CRleStroke* CopyLine( const CRleStroke* line, int count, CRleStroke* output )
{
	if( count == 0 ) {
		return WriteTerminator( output );
	}
	std::memcpy( output, line, sizeof( CRleStroke ) * static_cast<size_t>( count + 1 ) );
	return output + count + 1;
}

// Lines x and y, all of x before y: x's strokes, then y's.
inline CRleStroke* Concatenate( const CRleStroke* x, int nx, const CRleStroke* y, int ny, CRleStroke* output )
{
	std::memcpy( output, x, sizeof( CRleStroke ) * static_cast<size_t>( nx ) );
	return CopyLine( y, ny, output + nx );
}

inline bool SameStrokes( const CRleStroke* a, int na, const CRleStroke* b, int nb )
{
	return na == nb && std::memcmp( a, b, sizeof( CRleStroke ) * static_cast<size_t>( na ) ) == 0;
}

using TKernel = CRleStroke* ( * )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke* );

// The kernels of one instruction level; [InRoom] those that may use the
// whole room of the bound.
struct CKernels {
	TKernel Unite[2];
	TKernel Intersect[2];
	TKernel Xor[2];
	int ( *CountStrokes )( const CRleStroke* );
};

constexpr CKernels LevelKernels[] = {
	{ { RleKernels::Scalar::Unite, RleKernels::Scalar::Unite }, { RleKernels::Scalar::Intersect, RleKernels::Scalar::Intersect },
		{ RleKernels::Scalar::Xor, RleKernels::Scalar::Xor }, RleKernels::Scalar::CountStrokes },
	{ { RleKernels::Avx2::Unite, RleKernels::Avx2::UniteInRoom }, { RleKernels::Avx2::Intersect, RleKernels::Avx2::IntersectInRoom },
		{ RleKernels::Avx2::Xor, RleKernels::Avx2::XorInRoom }, RleKernels::Avx2::CountStrokes },
	{ { RleKernels::Avx512::Unite, RleKernels::Avx512::UniteInRoom }, { RleKernels::Avx512::Intersect, RleKernels::Avx512::IntersectInRoom },
		{ RleKernels::Avx512::Xor, RleKernels::Avx512::Xor }, RleKernels::Avx512::CountStrokes },
};

RleVector::TLevel DetectLevel()
{
	__builtin_cpu_init();
	if( __builtin_cpu_supports( "avx512f" ) && __builtin_cpu_supports( "avx512bw" ) && __builtin_cpu_supports( "avx512vl" )
		&& __builtin_cpu_supports( "bmi2" ) && __builtin_cpu_supports( "popcnt" ) ) {
		return RleVector::RVL_Avx512;
	}
	if( __builtin_cpu_supports( "avx2" ) && __builtin_cpu_supports( "bmi2" ) && __builtin_cpu_supports( "popcnt" ) ) {
		return RleVector::RVL_Avx2;
	}
	return RleVector::RVL_Scalar;
}

RleVector::TLevel Supported()
{
	static const RleVector::TLevel level = DetectLevel();
	return level;
}

// Inlined, as the wrappers below: they run once a line.
#define RLE_LINE_INLINE inline __attribute__( ( always_inline ) )

// The scalar kernels until the library's initialisation has found the
// processor's level (any use before it only runs slower), so that no use
// needs a guard.
constinit std::atomic<const CKernels*> ActiveKernelSet{ &LevelKernels[RleVector::RVL_Scalar] };
[[maybe_unused]] const bool ProcessorLevelSet = ( ActiveKernelSet.store( &LevelKernels[Supported()] ), true );

RLE_LINE_INLINE std::atomic<const CKernels*>& ActiveKernels()
{
	return ActiveKernelSet;
}

RLE_LINE_INLINE const CKernels& Kernels()
{
	return *ActiveKernels().load( std::memory_order_relaxed );
}

// The primitives on lines of known stroke counts: the cases that are copies
// or concatenations first, then the kernels. InRoom: the output has the room
// of the bound, which the kernels may use. Lines that must merge (both with
// strokes, overlapping, unlike in count) go straight to the kernel, a call
// without a frame of its own; the others through the copies.
inline bool MustMerge( const CRleStroke* a, int na, const CRleStroke* b, int nb, int touch )
{
	return na != 0 && nb != 0 && na != nb && a[na - 1].End + touch > b[0].Start && b[nb - 1].End + touch > a[0].Start;
}

template<bool InRoom>
__attribute__( ( noinline ) ) CRleStroke* IntersectByCopies( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	if( na == 0 || nb == 0 || a[na - 1].End <= b[0].Start || b[nb - 1].End <= a[0].Start ) {
		return WriteTerminator( output );
	}
	if( SameStrokes( a, na, b, nb ) ) {
		return CopyLine( a, na, output );
	}
	return Kernels().Intersect[InRoom]( a, na, b, nb, output );
}

template<bool InRoom>
RLE_LINE_INLINE CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MustMerge( a, na, b, nb, 0 ) ? Kernels().Intersect[InRoom]( a, na, b, nb, output ) : IntersectByCopies<InRoom>( a, na, b, nb, output );
}

// Union and symmetric difference alike: a line with an empty one, or with
// one wholly after it (not touching), is a copy or a concatenation. Answers
// null when the kernel must merge.
RLE_LINE_INLINE CRleStroke* JoinApart( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	if( na == 0 || nb == 0 ) {
		return na == 0 ? CopyLine( b, nb, output ) : CopyLine( a, na, output );
	}
	if( a[na - 1].End < b[0].Start ) {
		return Concatenate( a, na, b, nb, output );
	}
	if( b[nb - 1].End < a[0].Start ) {
		return Concatenate( b, nb, a, na, output );
	}
	return nullptr;
}

template<bool InRoom>
__attribute__( ( noinline ) ) CRleStroke* UniteByCopies( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	if( CRleStroke* end = JoinApart( a, na, b, nb, output ) ) {
		return end;
	}
	return SameStrokes( a, na, b, nb ) ? CopyLine( a, na, output ) : Kernels().Unite[InRoom]( a, na, b, nb, output );
}

template<bool InRoom>
RLE_LINE_INLINE CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MustMerge( a, na, b, nb, 1 ) ? Kernels().Unite[InRoom]( a, na, b, nb, output ) : UniteByCopies<InRoom>( a, na, b, nb, output );
}

template<bool InRoom>
RLE_LINE_INLINE CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	if( CRleStroke* end = JoinApart( a, na, b, nb, output ) ) {
		return end;
	}
	return SameStrokes( a, na, b, nb ) ? WriteTerminator( output ) : Kernels().Xor[InRoom]( a, na, b, nb, output );
}

template<bool InRoom>
CRleStroke* Subtract( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	if( na == 0 || nb == 0 || a[na - 1].End <= b[0].Start || b[nb - 1].End <= a[0].Start ) {
		return CopyLine( a, na, output );
	}
	if( SameStrokes( a, na, b, nb ) ) {
		return WriteTerminator( output );
	}
	// a before b's first stroke, then a within the gaps after it. The strokes
	// wholly before it are left out of the intersection, so that the room
	// after the head is still that of its inputs.
	CRleStroke* head = CutRleLine( a, 0, b[0].Start, output, 0 ) - 1;
	int before = static_cast<int>( head - output );
	if( before > 0 && a[before - 1].End > b[0].Start ) {
		before--;
	}
	return Intersect<InRoom>( a + before, na - before, RleKernels::ComplementAfterFirst( b ), nb, head );
}


} // namespace

namespace RleVector {

TLevel SupportedLevel()
{
	return Supported();
}

TLevel ActiveLevel()
{
	return static_cast<TLevel>( ActiveKernels().load() - LevelKernels );
}

TLevel SetLevel( TLevel level )
{
	const TLevel used = std::clamp( level, RVL_Scalar, Supported() );
	return static_cast<TLevel>( ActiveKernels().exchange( &LevelKernels[used] ) - LevelKernels );
}

} // namespace RleVector

const CRleStroke* NextRleLine( const CRleStroke* line )
{
	return line + Kernels().CountStrokes( line ) + 1;
}

int RleStrokeCount( const CRleStroke* line )
{
	return Kernels().CountStrokes( line );
}

CRleStroke* MirrorRleLine( const CRleStroke* line, CRleStroke* output, int16_t width )
{
	const int count = RleStrokeCount( line );
	const auto mirrored = [width]( CRleStroke s ) {
		return CRleStroke{ static_cast<int16_t>( width - s.End ), static_cast<int16_t>( width - s.Start ) };
	};
	// Both strokes of a pair are read before either is written, so the output
	// may be the input.
	int i = 0;
	int j = count - 1;
	for( ; i < j; i++, j-- ) {
		const CRleStroke first = line[i];
		const CRleStroke last = line[j];
		output[i] = mirrored( last );
		output[j] = mirrored( first );
	}
	if( i == j ) {
		output[i] = mirrored( line[i] );
	}
	return WriteTerminator( output + count );
}

CRleStroke* IntersectRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output )
{
	const auto countStrokes = Kernels().CountStrokes;
	return Intersect<false>( a, countStrokes( a ), b, countStrokes( b ), output );
}

CRleStroke* UniteRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output )
{
	const auto countStrokes = Kernels().CountStrokes;
	return Unite<false>( a, countStrokes( a ), b, countStrokes( b ), output );
}

CRleStroke* XorRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output )
{
	const auto countStrokes = Kernels().CountStrokes;
	return Xor<false>( a, countStrokes( a ), b, countStrokes( b ), output );
}

CRleStroke* SubtractRleLines( const CRleStroke* a, const CRleStroke* b, CRleStroke* output )
{
	const auto countStrokes = Kernels().CountStrokes;
	return Subtract<false>( a, countStrokes( a ), b, countStrokes( b ), output );
}

CRleStroke* IntersectRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output )
{
	return Intersect<true>( a, aStrokes, b, bStrokes, output );
}

CRleStroke* UniteRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output )
{
	return Unite<true>( a, aStrokes, b, bStrokes, output );
}

CRleStroke* XorRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output )
{
	return Xor<true>( a, aStrokes, b, bStrokes, output );
}

CRleStroke* SubtractRleLines( const CRleStroke* a, int aStrokes, const CRleStroke* b, int bStrokes, CRleStroke* output )
{
	return Subtract<true>( a, aStrokes, b, bStrokes, output );
}

CRleStroke* CutRleLine( const CRleStroke* line, int left, int right, CRleStroke* output, int shift )
{
	if( left < right ) {
		// Ends compare as unsigned 16-bit values, so the terminator's 0xFFFF
		// stops both scans.
		while( static_cast<uint16_t>( line->End ) <= left ) {
			line++;
		}
		if( line->Start < left ) {
			output->Start = static_cast<int16_t>( left + shift );
			output->End = static_cast<int16_t>( std::min( right, static_cast<int>( line->End ) ) + shift );
			output++;
			line++;
		}
		// Whole strokes move as words: the shift is added to both halves at
		// once (for a negative shift the carry out of the low half restores
		// the high half).
		const uint32_t wordShift = static_cast<uint32_t>( shift ) * 0x10001u;
		while( static_cast<uint16_t>( line->End ) <= right ) {
			*output++ = StrokeFromWord( StrokeWord( *line ) + wordShift );
			line++;
		}
		if( line->Start < right ) {
			output->Start = static_cast<int16_t>( line->Start + shift );
			output->End = static_cast<int16_t>( right + shift );
			output++;
		}
	}
	return WriteTerminator( output );
}

void CountColumnRuns( const CRleStroke* lines, int32_t* counts, int width, int lineCount )
{
	std::fill( counts, counts + width + 1, 0 );
	if( lineCount <= 0 ) {
		return;
	}
	// Each pair of neighbouring lines (an empty line above the first and below
	// the last) marks the intervals where a column changes colour: +1 at their
	// start, -1 at their end.
	bool open = false;
	const auto mark = [counts, &open]( int value ) {
		counts[value] += open ? -1 : 1;
		open = !open;
	};
	const int16_t* previous = Boundaries( EmptyLine );
	const CRleStroke* line = lines;
	for( int y = 0; y <= lineCount; y++ ) {
		const int16_t* above = previous;
		const int16_t* current = Boundaries( y < lineCount ? line : EmptyLine );
		previous = current;
		MergeXorBoundaries( above, current, mark );
		if( y < lineCount ) {
			line = reinterpret_cast<const CRleStroke*>( current ) + 1;
		}
	}
	// Every vertical run has two changes, its top and its bottom.
	int32_t sum = 0;
	for( int x = 0; x < width; x++ ) {
		sum += counts[x];
		counts[x] = sum >> 1;
	}
}

bool CheckRleLines( const CRleStroke* lines, int width, int lineCount, size_t wordCount )
{
	if( width < 1 || width > MaxRleWidth || lineCount < 0 || lineCount > MaxRleWidth ) {
		return false;
	}
	size_t index = 0;
	for( int y = 0; y < lineCount; y++ ) {
		int previousEnd = -1;
		for( ;; ) {
			if( index >= wordCount ) {
				return false;
			}
			const CRleStroke stroke = lines[index++];
			if( IsTerminator( stroke ) ) {
				break;
			}
			// Strictly increasing boundaries from 0, whole strokes within the width.
			if( stroke.Start <= previousEnd || stroke.End <= stroke.Start || stroke.End > width ) {
				return false;
			}
			previousEnd = stroke.End;
		}
	}
	return true;
}

const CRleStroke* RleLineToPackedBits( const CRleStroke* line, uint8_t* output, int width, bool blackIsOne )
{
	// Fill the row white, then flip the bits of every black run.
	const uint8_t whiteFill = blackIsOne ? 0x00 : 0xFF;
	std::memset( output, whiteFill, static_cast<size_t>( PackedBitRowSize( width ) ) );
	for( ; line->Start != RleTerminatorStart; line++ ) {
		const int first = line->Start;
		const int last = line->End - 1;
		const int firstByte = first >> 3;
		const int lastByte = last >> 3;
		const uint8_t firstMask = static_cast<uint8_t>( 0xFF >> ( first & 7 ) );
		const uint8_t lastMask = static_cast<uint8_t>( 0xFF << ( 7 - ( last & 7 ) ) );
		if( firstByte == lastByte ) {
			output[firstByte] ^= firstMask & lastMask;
		} else {
			output[firstByte] ^= firstMask;
			std::memset( output + firstByte + 1, static_cast<uint8_t>( ~whiteFill ), static_cast<size_t>( lastByte - firstByte - 1 ) );
			output[lastByte] ^= lastMask;
		}
	}
	return line + 1;
}

namespace {

// 64 pixels from byte index on, the first in the most significant bit; bytes
// past the row read as 0.
inline uint64_t LoadBitsBigEndian( const uint8_t* bits, int byteCount, int index )
{
	uint64_t word = 0;
	if( index + 8 <= byteCount ) {
		std::memcpy( &word, bits + index, 8 );
	} else {
		std::memcpy( &word, bits + index, static_cast<size_t>( byteCount - index ) );
	}
	return __builtin_bswap64( word );
}

} // namespace

CRleStroke* PackedBitsToRleLine( const uint8_t* bits, int width, bool blackIsOne, CRleStroke* output )
{
	// Word by word, black as 1 bits: every bit where a pixel differs from the
	// one before it (white before the first) starts or ends a stroke.
	const int byteCount = ( width + 7 ) / 8;
	const uint64_t flip = blackIsOne ? 0 : ~uint64_t{ 0 };
	uint64_t previous = 0;
	int start = -1;
	for( int base = 0; base < width; base += 64 ) {
		uint64_t word = LoadBitsBigEndian( bits, byteCount, base / 8 ) ^ flip;
		if( width - base < 64 ) {
			word &= ~uint64_t{ 0 } << ( 64 - ( width - base ) );
		}
		uint64_t changes = word ^ ( word >> 1 | previous << 63 );
		previous = word & 1;
		while( changes != 0 ) {
			const int lead = std::countl_zero( changes );
			changes ^= uint64_t{ 1 } << ( 63 - lead );
			const int x = base + lead;
			if( start < 0 ) {
				start = x;
			} else {
				*output++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
				start = -1;
			}
		}
	}
	if( start >= 0 ) {
		*output++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( width ) };
	}
	*output++ = RleTerminator;
	return output;
}

} // namespace Image
