// Bilinear rotation of gray and colour rows in 15-bit fixed point. Per result
// row the samples that fall inside the source form one run of pixels, and
// those whose four neighbours all lie inside it a run within that; both are
// found exactly with integer divisions, so the inner loop has no tests.
#include "image/transform/RotateImpl.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/transform/LazyResult.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace Image {

namespace {

// Positions, cosines and weights count in units of 1/32768 pixel, so `>> 15` takes the whole pixel
// and `& 32767` the fraction. `Half` added before such a shift rounds to the nearest.
constexpr int32_t One = 32768;
constexpr int32_t Half = 16384;

// The cast cuts towards zero, so half a unit is first added away from zero: 28377.9 gives 28378
// and -28377.9 gives -28378. Zero goes through the second branch as -0.5 and still becomes 0.
int32_t RoundHalfAway( double value )
{
	return static_cast<int32_t>( value > 0 ? value + 0.5 : value - 0.5 );
}

// C++ division cuts towards zero, so a quotient with a remainder and operands of unlike sign is
// one too high: -7 / 2 is -3 with remainder -1, and the floor is -4. `LinearSpan` needs the floor
// because its numerators can be negative.
int64_t FloorDiv( int64_t a, int64_t b )
{
	const int64_t q = a / b;
	return ( a % b != 0 && ( a < 0 ) != ( b < 0 ) ) ? q - 1 : q;
}

// Integers X in [First, End).
struct CSpan {
	int64_t First = 0;
	int64_t End = 0;

	// Spans without a common integer give First at or above End. `Fetch` clamps End to no less
	// than First, so such a span becomes an empty run.
	CSpan Intersect( const CSpan& other ) const { return CSpan{ std::max( First, other.First ), std::min( End, other.End ) }; }
};

// The integers X with low <= p + q X < high.
CSpan LinearSpan( int64_t p, int64_t q, int64_t low, int64_t high )
{
	// First is the ceiling of (low - p) / q and End the ceiling of (high - p) / q, each written as
	// a negated floor. With p = 1, q = 3, low = 0, high = 10 the span is [0, 3): the values are 1,
	// 4 and 7, and X = 3 would give 10, which is excluded.
	if( q > 0 ) {
		return CSpan{ -FloorDiv( p - low, q ), -FloorDiv( p - high, q ) };
	}
	// For falling values the upper limit sets the start, and the + 1 steps past a value equal to
	// `high`. With p = 10, q = -3, low = 0, high = 10 the span is [1, 4): the values are 7, 4 and
	// 1, while X = 0 gives the excluded 10.
	if( q < 0 ) {
		return CSpan{ FloorDiv( p - high, -q ) + 1, FloorDiv( p - low, -q ) + 1 };
	}
	// With q = 0 the value is the same at each X, so the answer is all or nothing. This happens at
	// 90 degrees, where the cosine rounds to exactly 0. `Fetch` cuts the large bounds down to the
	// row's width.
	constexpr int64_t Unbounded = int64_t{ 1 } << 40;
	return p >= low && p < high ? CSpan{ -Unbounded, Unbounded } : CSpan{ 0, 0 };
}

// The source lines a band reads: one range that only widens, every line
// locked once and given back when the band ends (also when it fails).
template<class T>
class CHeldLines {
public:
	// The table has one slot for each source row, so rows are looked up by their own number. It is
	// never resized, so the pointer from `Lines` stays good while `Hold` fills further slots. The
	// reader is kept by reference and must outlive this object.
	CHeldLines( typename CLineTraits<T>::TReader& reader, int height ) : reader( reader ), lines( static_cast<size_t>( height ) ) {}
	~CHeldLines()
	{
		for( int y = first; y < last; y++ ) {
			reader.ReleaseLine( y );
		}
	}
	CHeldLines( const CHeldLines& ) = delete;
	CHeldLines& operator=( const CHeldLines& ) = delete;

	// Holds rows low to high inclusive, and those between them and the held ones.
	void Hold( int low, int high )
	{
		if( low > high ) {
			return;
		}
		// Nothing is held yet, so the range starts empty at `low` and the second loop takes the
		// rows. Without this the range would grow from row 0 and lock rows that the band may not
		// read.
		if( first == last ) {
			first = last = low;
		}
		// The bound moves only after `GetLine` has returned. If that call throws, the destructor
		// gives back just the rows that were really locked.
		while( first > low ) {
			lines[first - 1] = reader.GetLine( first - 1 );
			first--;
		}
		while( last <= high ) {
			lines[last] = reader.GetLine( last );
			last++;
		}
	}
	const T* const* Lines() const { return lines.data(); }

private:
	typename CLineTraits<T>::TReader& reader;
	std::vector<const T*> lines;
	int first = 0;
	int last = 0;
};

// The blends of one neighbourhood: neighbours (ix - 1, iy - 1), (ix, iy - 1),
// (ix - 1, iy), (ix, iy) with weights truncated one by one.
struct CWeights {
	// The first digit is the row of the neighbour (0 upper, 1 lower), the second its column (0
	// left, 1 right).
	int32_t W00;
	int32_t W01;
	int32_t W10;
	int32_t W11;

	// With both fractions 0, W00 is 32768 * 32768 >> 15 = 32768 and the others are 0, so the pixel
	// is copied unchanged. The four truncations together lose at most 3 units. Equal neighbours
	// still blend to their own value: 255 * 32765 + 16384, shifted by 15, is 255. The vector
	// kernels must truncate the same way, or a row would show where they begin and end.
	CWeights( int32_t fx, int32_t fy ) :
		W00( ( ( One - fy ) * ( One - fx ) ) >> 15 ),
		W01( ( ( One - fy ) * fx ) >> 15 ),
		W10( ( fy * ( One - fx ) ) >> 15 ),
		W11( ( fy * fx ) >> 15 )
	{
	}
};

// As the weights add up to at most 32768, the sum is at most 255 * 32768 + 16384, which fits in 32
// bits and gives no more than 255 after the shift.
inline void Blend( const CWeights& w, CGrayColor p00, CGrayColor p01, CGrayColor p10, CGrayColor p11, CGrayColor& out )
{
	out = static_cast<CGrayColor>( ( w.W00 * p00 + w.W01 * p01 + w.W10 * p10 + w.W11 * p11 + Half ) >> 15 );
}

// Channel by channel, each stored straight into the result.
inline void Blend( const CWeights& w, const CRGBColor& p00, const CRGBColor& p01, const CRGBColor& p10, const CRGBColor& p11, CRGBColor& out )
{
	const auto channel = [&w]( uint8_t a, uint8_t b, uint8_t c, uint8_t d ) {
		return static_cast<uint8_t>( ( w.W00 * a + w.W01 * b + w.W10 * c + w.W11 * d + Half ) >> 15 );
	};
	out.Blue = channel( p00.Blue, p01.Blue, p10.Blue, p11.Blue );
	out.Green = channel( p00.Green, p01.Green, p10.Green, p11.Green );
	out.Red = channel( p00.Red, p01.Red, p10.Red, p11.Red );
}

// One row of samples: u = xs + 32768 and v = ys + 32768, advanced by du and dv.
template<class T>
struct CRowSampler {
	// Indexed by source row number. Only the rows held for the current result row may be read
	// through it.
	const T* const* Lines;
	int W;
	int H;
	T Fill;
	// When set, a sample with all four neighbours inside the source and one of them equal to
	// `Fill` becomes `Fill` instead of a blend.
	bool PreserveFillAreas;
	// When set, a sample with a neighbour outside the source becomes `Fill`. Otherwise the missing
	// neighbours count as `Fill` and the edge fades into it.
	bool FillBorders;

	// Pixels whose four neighbours lie inside the source.
	template<bool Preserve>
	void Interior( T* out, int count, int32_t u, int32_t v, int32_t du, int32_t dv ) const
	{
		for( int i = 0; i < count; i++, u += du, v += dv ) {
			// The added 32768 makes `ix` the right neighbour's column and `iy` the lower
			// neighbour's row. A sample at column 4.25 has u = 5.25 * 32768, so ix = 5, the
			// neighbours are columns 4 and 5, and the fraction is 8192. Nothing is tested here:
			// the caller guarantees 1 <= ix < W and 1 <= iy < H.
			const int ix = u >> 15;
			const int iy = v >> 15;
			const T* top = Lines[iy - 1] + ix - 1;
			const T* bottom = Lines[iy] + ix - 1;
			if constexpr( Preserve ) {
				// One neighbour of the fill colour decides the pixel, even where its weight is 0.
				if( top[0] == Fill || top[1] == Fill || bottom[0] == Fill || bottom[1] == Fill ) {
					out[i] = Fill;
					continue;
				}
			}
			Blend( CWeights( u & 32767, v & 32767 ), top[0], top[1], bottom[0], bottom[1], out[i] );
		}
	}

	// Pixels whose neighbourhood may reach outside the source.
	void Border( T* out, int count, int32_t u, int32_t v, int32_t du, int32_t dv ) const
	{
		for( int i = 0; i < count; i++, u += du, v += dv ) {
			Sample( u, v, out[i] );
		}
	}

	// `left` and `top` ask about column ix - 1 and row iy - 1, `right` and `bottom` about ix and
	// iy. With W = 10 and ix = 10 the left neighbour is column 9 and the right one is missing.
	// Each test guards its own read, so no line outside the source is looked up.
	void Sample( int32_t u, int32_t v, T& out ) const
	{
		const int ix = u >> 15;
		const int iy = v >> 15;
		const bool left = ix >= 1 && ix <= W;
		const bool right = ix >= 0 && ix < W;
		const bool top = iy >= 1 && iy <= H;
		const bool bottom = iy >= 0 && iy < H;
		const bool inside = left && right && top && bottom;
		if( !inside && FillBorders ) {
			out = Fill;
			return;
		}
		const T p00 = top && left ? Lines[iy - 1][ix - 1] : Fill;
		const T p01 = top && right ? Lines[iy - 1][ix] : Fill;
		const T p10 = bottom && left ? Lines[iy][ix - 1] : Fill;
		const T p11 = bottom && right ? Lines[iy][ix] : Fill;
		// The fill test applies only with all four neighbours present. At the border a missing
		// neighbour already stands as `Fill`, and the test would turn each blended edge pixel into
		// plain fill.
		if( inside && PreserveFillAreas && ( p00 == Fill || p01 == Fill || p10 == Fill || p11 == Fill ) ) {
			out = Fill;
			return;
		}
		Blend( CWeights( u & 32767, v & 32767 ), p00, p01, p10, p11, out );
	}
};

// The processor is asked once, on the first call. This level is the ceiling for
// `SetRotationLevel`, because a kernel above it would use instructions that the processor lacks.
TRotationLevel SupportedLevel()
{
	static const TRotationLevel level = __builtin_cpu_supports( "avx2" ) ? RL_Avx2 : __builtin_cpu_supports( "sse4.1" ) ? RL_Sse41 : RL_Scalar;
	return level;
}

// Shared by all rotations in the process. It is atomic because `SetRotationLevel` may change it
// while bands are being produced.
std::atomic<TRotationLevel>& ActiveLevel()
{
	static std::atomic<TRotationLevel> level( SupportedLevel() );
	return level;
}

// Whether source rows lie at one stride from each other, the offsets of
// their pixels within 32 bits; each row of a band is looked at once (the
// rows held only widen, and a held row keeps its address).
template<class T>
class CEvenRows {
public:
	// Rows `low` to `high` must already be held, and so must those between them and the rows
	// checked earlier, since their addresses are compared here. One uneven step makes the answer
	// false for the rest of the band.
	bool Check( const T* const* lines, int low, int high, int width )
	{
		if( !even ) {
			return false;
		}
		// The initial range 0 to -1 means that no row has been looked at. Starting at `low` gives
		// a range of one row, with no step to compare yet.
		if( first > last ) {
			first = last = low;
		}
		while( even && first > low ) {
			even = Step( lines, first - 1 );
			first--;
		}
		while( even && last < high ) {
			even = Step( lines, last );
			last++;
		}
		// Kernel offsets count from the first row in signed 32-bit lanes. The bound covers the
		// distance over the rows seen plus a row of three-byte pixels, so it holds for gray and
		// colour alike.
		even = even && std::abs( int64_t{ stride } ) * ( int64_t{ last - first } + 1 ) + int64_t{ width } * 3 < ( int64_t{ 1 } << 30 );
		return even;
	}
	int32_t Stride() const { return stride; }

private:
	int first = 0;
	int last = -1;
	bool even = true;
	bool known = false;
	int32_t stride = 0;

	// Rows y and y + 1 at the stride (the first pair sets it).
	bool Step( const T* const* lines, int y )
	{
		// The step is negative where later rows lie at lower addresses, and the kernels accept
		// that since their offsets are signed.
		const ptrdiff_t step = reinterpret_cast<const uint8_t*>( lines[y + 1] ) - reinterpret_cast<const uint8_t*>( lines[y] );
		if( !known ) {
			known = true;
			// The clamp keeps a very large step from wrapping into a plausible 32-bit stride. A
			// clamped value then differs from the real step, and a step of exactly 2^30 fails the
			// size test in `Check`.
			stride = static_cast<int32_t>( std::clamp<ptrdiff_t>( step, -( ptrdiff_t{ 1 } << 30 ), ptrdiff_t{ 1 } << 30 ) );
		}
		return step == stride;
	}
};

// The attribute enables AVX2 for single functions, so the rest of the file needs no such
// processor. The lambdas that use the intrinsics carry it too. These functions may run only after
// the level has been found to be `RL_Avx2`.
#define ROTATE_AVX2 __attribute__( ( target( "avx2" ) ) )

// Eight interior samples from u and v on, in 32-bit lanes: the weights
// truncated one by one as CWeights does them and the byte offset of each
// top-left neighbour from the pixels of row `low`.
struct CLanes {
	__m256i W00;
	__m256i W01;
	__m256i W10;
	__m256i W11;
	__m256i Offset;
};

// The offset is (iy - 1 - low) * stride + (ix - 1) * pixelBytes. With low = 10, iy = 12, ix = 5
// and stride 100, a gray sample starts at byte 104 and a colour sample at 112. The products of the
// weights are never negative, so the unsigned shift agrees with the scalar `>> 15`.
ROTATE_AVX2 inline CLanes EightSamples( __m256i u, __m256i v, int low, int32_t stride, int pixelBytes )
{
	const __m256i mask = _mm256_set1_epi32( 32767 );
	const __m256i one = _mm256_set1_epi32( One );
	const __m256i fx = _mm256_and_si256( u, mask );
	const __m256i fy = _mm256_and_si256( v, mask );
	const __m256i gx = _mm256_sub_epi32( one, fx );
	const __m256i gy = _mm256_sub_epi32( one, fy );
	const __m256i row = _mm256_sub_epi32( _mm256_srai_epi32( v, 15 ), _mm256_set1_epi32( low + 1 ) );
	const __m256i column = _mm256_sub_epi32( _mm256_srai_epi32( u, 15 ), _mm256_set1_epi32( 1 ) );
	const __m256i columnBytes = pixelBytes == 1 ? column : _mm256_add_epi32( column, _mm256_add_epi32( column, column ) );
	return CLanes{ _mm256_srli_epi32( _mm256_mullo_epi32( gy, gx ), 15 ), _mm256_srli_epi32( _mm256_mullo_epi32( gy, fx ), 15 ),
		_mm256_srli_epi32( _mm256_mullo_epi32( fy, gx ), 15 ), _mm256_srli_epi32( _mm256_mullo_epi32( fy, fx ), 15 ),
		_mm256_add_epi32( _mm256_mullo_epi32( row, _mm256_set1_epi32( stride ) ), columnBytes ) };
}

// The u and v of eight consecutive samples and their step to the next eight.
struct CSampleLanes {
	__m256i U;
	__m256i V;
	__m256i StepU;
	__m256i StepV;
};

// Lane k starts at u + k * du and v + k * dv. All lanes then move by eight steps at once, which
// gives exactly the positions that the scalar loop reaches one by one.
ROTATE_AVX2 inline CSampleLanes FirstSamples( int32_t u, int32_t v, int32_t du, int32_t dv )
{
	const __m256i lanes = _mm256_setr_epi32( 0, 1, 2, 3, 4, 5, 6, 7 );
	return CSampleLanes{ _mm256_add_epi32( _mm256_set1_epi32( u ), _mm256_mullo_epi32( lanes, _mm256_set1_epi32( du ) ) ),
		_mm256_add_epi32( _mm256_set1_epi32( v ), _mm256_mullo_epi32( lanes, _mm256_set1_epi32( dv ) ) ), _mm256_set1_epi32( 8 * du ),
		_mm256_set1_epi32( 8 * dv ) };
}

ROTATE_AVX2 inline void NextSamples( CSampleLanes& samples )
{
	samples.U = _mm256_add_epi32( samples.U, samples.StepU );
	samples.V = _mm256_add_epi32( samples.V, samples.StepV );
}

// (W00 p00 + W01 p01 + W10 p10 + W11 p11 + 16384) >> 15 of the byte at `shift`
// of each neighbour's word.
ROTATE_AVX2 inline __m256i BlendChannel( const CLanes& w, __m256i p00, __m256i p01, __m256i p10, __m256i p11, int shift )
{
	const __m256i byte = _mm256_set1_epi32( 255 );
	const auto at = [&]( __m256i word ) ROTATE_AVX2 { return _mm256_and_si256( _mm256_srli_epi32( word, shift ), byte ); };
	__m256i sum = _mm256_add_epi32( _mm256_mullo_epi32( w.W00, at( p00 ) ), _mm256_mullo_epi32( w.W01, at( p01 ) ) );
	sum = _mm256_add_epi32( sum, _mm256_add_epi32( _mm256_mullo_epi32( w.W10, at( p10 ) ), _mm256_mullo_epi32( w.W11, at( p11 ) ) ) );
	return _mm256_srli_epi32( _mm256_add_epi32( sum, _mm256_set1_epi32( Half ) ), 15 );
}

// Interior samples eight at a time, the neighbours of a row read at once
// (gray: a 32-bit word, colour: 8 bytes), so the right neighbour's column
// must stay two pixels (gray) or one (colour) short of the row's end;
// returns how many it wrote, a multiple of eight. With fill areas kept, a
// neighbour equal to the fill gives the fill.
template<bool Preserve>
ROTATE_AVX2 int InteriorAvx2( const CGrayColor* base, int low, int32_t stride, CGrayColor fill, CGrayColor* out, int count, int32_t u,
	int32_t v, int32_t du, int32_t dv )
{
	CSampleLanes samples = FirstSamples( u, v, du, dv );
	const __m256i down = _mm256_set1_epi32( stride );
	const __m256i fills = _mm256_set1_epi32( fill );
	const __m256i byte = _mm256_set1_epi32( 255 );
	const auto* words = reinterpret_cast<const int*>( base );
	int i = 0;
	// A tail of fewer than eight samples is left to the caller, so no store passes `out + count`.
	for( ; i + 8 <= count; i += 8 ) {
		const CLanes w = EightSamples( samples.U, samples.V, low, stride, 1 );
		// Scale 1 makes the offsets plain byte counts. Each word holds the left neighbour in its
		// lowest byte and the right one in the next, and so the shift by 8 below yields the right
		// neighbours.
		const __m256i top = _mm256_i32gather_epi32( words, w.Offset, 1 );
		const __m256i bottom = _mm256_i32gather_epi32( words, _mm256_add_epi32( w.Offset, down ), 1 );
		const __m256i topRight = _mm256_srli_epi32( top, 8 );
		const __m256i bottomRight = _mm256_srli_epi32( bottom, 8 );
		__m256i result = BlendChannel( w, top, topRight, bottom, bottomRight, 0 );
		if constexpr( Preserve ) {
			const auto isFill = [&]( __m256i word ) ROTATE_AVX2 { return _mm256_cmpeq_epi32( _mm256_and_si256( word, byte ), fills ); };
			const __m256i any = _mm256_or_si256( _mm256_or_si256( isFill( top ), isFill( topRight ) ), _mm256_or_si256( isFill( bottom ), isFill( bottomRight ) ) );
			result = _mm256_blendv_epi8( result, fills, any );
		}
		// The packs work within each 128-bit half, so samples 0 to 3 end in 32-bit group 0 and
		// samples 4 to 7 in group 4. The permutation puts these two groups side by side for one
		// 8-byte store.
		const __m256i words16 = _mm256_packus_epi32( result, result );
		const __m256i bytes = _mm256_packus_epi16( words16, words16 );
		const __m256i gathered = _mm256_permutevar8x32_epi32( bytes, _mm256_setr_epi32( 0, 4, 0, 0, 0, 0, 0, 0 ) );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out + i ), _mm256_castsi256_si128( gathered ) );
		NextSamples( samples );
	}
	return i;
}

// The colour pixels at eight byte offsets and the pixels after them, as
// 0x00RRGGBB words, from one 8-byte read each: the reads go in the lane
// order 0 1 4 5 and 2 3 6 7, which the pairwise shuffle puts back.
ROTATE_AVX2 inline void GatherPairs( const long long* base, __m256i offsets, __m256i& left, __m256i& right )
{
	const __m256i order = _mm256_permutevar8x32_epi32( offsets, _mm256_setr_epi32( 0, 1, 4, 5, 2, 3, 6, 7 ) );
	const __m256i first = _mm256_i32gather_epi64( base, _mm256_castsi256_si128( order ), 1 );
	const __m256i second = _mm256_i32gather_epi64( base, _mm256_extracti128_si256( order, 1 ), 1 );
	// Each 8-byte piece holds two whole pixels and two bytes of a third. The shuffle drops those
	// two and spreads the pixels to one word each, with a zero top byte.
	const __m256i split = _mm256_setr_epi8( 0, 1, 2, -1, 3, 4, 5, -1, 8, 9, 10, -1, 11, 12, 13, -1, 0, 1, 2, -1, 3, 4, 5, -1, 8, 9, 10, -1, 11,
		12, 13, -1 );
	const __m256 a = _mm256_castsi256_ps( _mm256_shuffle_epi8( first, split ) );
	const __m256 b = _mm256_castsi256_ps( _mm256_shuffle_epi8( second, split ) );
	// Words 0 and 2 of each half are the pixels at the offsets, words 1 and 3 the pixels after
	// them. Since `first` holds samples 0 1 | 4 5 and `second` 2 3 | 6 7, the result is in the
	// order 0 to 7.
	left = _mm256_castps_si256( _mm256_shuffle_ps( a, b, _MM_SHUFFLE( 2, 0, 2, 0 ) ) );
	right = _mm256_castps_si256( _mm256_shuffle_ps( a, b, _MM_SHUFFLE( 3, 1, 3, 1 ) ) );
}

template<bool Preserve>
ROTATE_AVX2 int InteriorAvx2( const CRGBColor* base, int low, int32_t stride, CRGBColor fill, CRGBColor* out, int count, int32_t u,
	int32_t v, int32_t du, int32_t dv )
{
	CSampleLanes samples = FirstSamples( u, v, du, dv );
	const __m256i down = _mm256_set1_epi32( stride );
	// The kernel compares this word with pixels loaded from memory, so it relies on a `CRGBColor`
	// being three bytes in the order blue, green, red.
	const __m256i fills = _mm256_set1_epi32( fill.Blue | fill.Green << 8 | fill.Red << 16 );
	const __m256i pixel = _mm256_set1_epi32( 0xFFFFFF );
	// Each half's four 0x00RRGGBB words as twelve bytes.
	const __m256i pack = _mm256_setr_epi8( 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14,
		-1, -1, -1, -1 );
	const auto* words = reinterpret_cast<const long long*>( base );
	auto* bytesOut = reinterpret_cast<uint8_t*>( out );
	int i = 0;
	for( ; i + 8 <= count; i += 8 ) {
		const CLanes w = EightSamples( samples.U, samples.V, low, stride, 3 );
		__m256i p00;
		__m256i p01;
		__m256i p10;
		__m256i p11;
		GatherPairs( words, w.Offset, p00, p01 );
		GatherPairs( words, _mm256_add_epi32( w.Offset, down ), p10, p11 );
		__m256i result = _mm256_or_si256( BlendChannel( w, p00, p01, p10, p11, 0 ),
			_mm256_or_si256( _mm256_slli_epi32( BlendChannel( w, p00, p01, p10, p11, 8 ), 8 ),
				_mm256_slli_epi32( BlendChannel( w, p00, p01, p10, p11, 16 ), 16 ) ) );
		if constexpr( Preserve ) {
			const auto isFill = [&]( __m256i word ) ROTATE_AVX2 { return _mm256_cmpeq_epi32( _mm256_and_si256( word, pixel ), fills ); };
			const __m256i any = _mm256_or_si256( _mm256_or_si256( isFill( p00 ), isFill( p01 ) ), _mm256_or_si256( isFill( p10 ), isFill( p11 ) ) );
			result = _mm256_blendv_epi8( result, fills, any );
		}
		const __m256i packed = _mm256_shuffle_epi8( result, pack );
		const __m128i low4 = _mm256_castsi256_si128( packed );
		const __m128i high4 = _mm256_extracti128_si256( packed, 1 );
		// Eight pixels take 24 bytes, written as 8 + 4 bytes for each half. A full 16-byte store
		// would overwrite the four bytes after each group, which at the end of the run belong to
		// pixels outside it.
		uint8_t* at = bytesOut + 3 * i;
		_mm_storel_epi64( reinterpret_cast<__m128i*>( at ), low4 );
		_mm_storeu_si32( at + 8, _mm_srli_si128( low4, 8 ) );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( at + 12 ), high4 );
		_mm_storeu_si32( at + 20, _mm_srli_si128( high4, 8 ) );
		NextSamples( samples );
	}
	return i;
}


// This target also brings in the older byte shuffle that the colour kernel uses. As with AVX2, the
// caller must have checked the level first.
#define ROTATE_SSE41 __attribute__( ( target( "sse4.1" ) ) )

// The same with 128-bit vectors, four samples at a time; without gathers the
// neighbour words are read one by one.
struct CLanes4 {
	__m128i W00;
	__m128i W01;
	__m128i W10;
	__m128i W11;
	__m128i Offset;
};

// Gives the same weights and offsets as `EightSamples`, so the choice of level does not change a
// pixel.
ROTATE_SSE41 inline CLanes4 FourSamples( __m128i u, __m128i v, int low, int32_t stride, int pixelBytes )
{
	const __m128i mask = _mm_set1_epi32( 32767 );
	const __m128i one = _mm_set1_epi32( One );
	const __m128i fx = _mm_and_si128( u, mask );
	const __m128i fy = _mm_and_si128( v, mask );
	const __m128i gx = _mm_sub_epi32( one, fx );
	const __m128i gy = _mm_sub_epi32( one, fy );
	const __m128i row = _mm_sub_epi32( _mm_srai_epi32( v, 15 ), _mm_set1_epi32( low + 1 ) );
	const __m128i column = _mm_sub_epi32( _mm_srai_epi32( u, 15 ), _mm_set1_epi32( 1 ) );
	const __m128i columnBytes = pixelBytes == 1 ? column : _mm_add_epi32( column, _mm_add_epi32( column, column ) );
	return CLanes4{ _mm_srli_epi32( _mm_mullo_epi32( gy, gx ), 15 ), _mm_srli_epi32( _mm_mullo_epi32( gy, fx ), 15 ),
		_mm_srli_epi32( _mm_mullo_epi32( fy, gx ), 15 ), _mm_srli_epi32( _mm_mullo_epi32( fy, fx ), 15 ),
		_mm_add_epi32( _mm_mullo_epi32( row, _mm_set1_epi32( stride ) ), columnBytes ) };
}

ROTATE_SSE41 inline __m128i BlendChannel4( const CLanes4& w, __m128i p00, __m128i p01, __m128i p10, __m128i p11, int shift )
{
	const __m128i byte = _mm_set1_epi32( 255 );
	const auto at = [&]( __m128i word ) ROTATE_SSE41 { return _mm_and_si128( _mm_srli_epi32( word, shift ), byte ); };
	__m128i sum = _mm_add_epi32( _mm_mullo_epi32( w.W00, at( p00 ) ), _mm_mullo_epi32( w.W01, at( p01 ) ) );
	sum = _mm_add_epi32( sum, _mm_add_epi32( _mm_mullo_epi32( w.W10, at( p10 ) ), _mm_mullo_epi32( w.W11, at( p11 ) ) ) );
	return _mm_srli_epi32( _mm_add_epi32( sum, _mm_set1_epi32( Half ) ), 15 );
}

// The words (Bytes 4) or the 8-byte pieces (Bytes 8, two registers) at
// the four byte offsets.
ROTATE_SSE41 inline __m128i Words4( const uint8_t* base, __m128i offsets )
{
	const auto word = [base]( int offset ) {
		int32_t value;
		std::memcpy( &value, base + offset, sizeof( value ) );
		return value;
	};
	return _mm_setr_epi32( word( _mm_cvtsi128_si32( offsets ) ), word( _mm_extract_epi32( offsets, 1 ) ), word( _mm_extract_epi32( offsets, 2 ) ),
		word( _mm_extract_epi32( offsets, 3 ) ) );
}

// One register takes the pieces of two samples, so four samples need two calls.
ROTATE_SSE41 inline __m128i Pieces2( const uint8_t* base, int first, int second )
{
	return _mm_unpacklo_epi64( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( base + first ) ),
		_mm_loadl_epi64( reinterpret_cast<const __m128i*>( base + second ) ) );
}

// Returns a multiple of four, and the caller finishes the rest. The 4-byte reads are the same as
// in the AVX2 kernel, so the same distance from the row's end is needed.
template<bool Preserve>
ROTATE_SSE41 int InteriorSse41( const CGrayColor* base, int low, int32_t stride, CGrayColor fill, CGrayColor* out, int count, int32_t u,
	int32_t v, int32_t du, int32_t dv )
{
	const __m128i lanes = _mm_setr_epi32( 0, 1, 2, 3 );
	__m128i us = _mm_add_epi32( _mm_set1_epi32( u ), _mm_mullo_epi32( lanes, _mm_set1_epi32( du ) ) );
	__m128i vs = _mm_add_epi32( _mm_set1_epi32( v ), _mm_mullo_epi32( lanes, _mm_set1_epi32( dv ) ) );
	const __m128i stepU = _mm_set1_epi32( 4 * du );
	const __m128i stepV = _mm_set1_epi32( 4 * dv );
	const __m128i down = _mm_set1_epi32( stride );
	const __m128i fills = _mm_set1_epi32( fill );
	const __m128i byte = _mm_set1_epi32( 255 );
	const auto* bytes = reinterpret_cast<const uint8_t*>( base );
	int i = 0;
	for( ; i + 4 <= count; i += 4 ) {
		const CLanes4 w = FourSamples( us, vs, low, stride, 1 );
		const __m128i top = Words4( bytes, w.Offset );
		const __m128i bottom = Words4( bytes, _mm_add_epi32( w.Offset, down ) );
		const __m128i topRight = _mm_srli_epi32( top, 8 );
		const __m128i bottomRight = _mm_srli_epi32( bottom, 8 );
		__m128i result = BlendChannel4( w, top, topRight, bottom, bottomRight, 0 );
		if constexpr( Preserve ) {
			const auto isFill = [&]( __m128i word ) ROTATE_SSE41 { return _mm_cmpeq_epi32( _mm_and_si128( word, byte ), fills ); };
			const __m128i any = _mm_or_si128( _mm_or_si128( isFill( top ), isFill( topRight ) ), _mm_or_si128( isFill( bottom ), isFill( bottomRight ) ) );
			result = _mm_blendv_epi8( result, fills, any );
		}
		const __m128i words16 = _mm_packus_epi32( result, result );
		const int32_t packed = _mm_cvtsi128_si32( _mm_packus_epi16( words16, words16 ) );
		std::memcpy( out + i, &packed, sizeof( packed ) );
		us = _mm_add_epi32( us, stepU );
		vs = _mm_add_epi32( vs, stepV );
	}
	return i;
}

template<bool Preserve>
ROTATE_SSE41 int InteriorSse41( const CRGBColor* base, int low, int32_t stride, CRGBColor fill, CRGBColor* out, int count, int32_t u,
	int32_t v, int32_t du, int32_t dv )
{
	const __m128i lanes = _mm_setr_epi32( 0, 1, 2, 3 );
	__m128i us = _mm_add_epi32( _mm_set1_epi32( u ), _mm_mullo_epi32( lanes, _mm_set1_epi32( du ) ) );
	__m128i vs = _mm_add_epi32( _mm_set1_epi32( v ), _mm_mullo_epi32( lanes, _mm_set1_epi32( dv ) ) );
	const __m128i stepU = _mm_set1_epi32( 4 * du );
	const __m128i stepV = _mm_set1_epi32( 4 * dv );
	const __m128i fills = _mm_set1_epi32( fill.Blue | fill.Green << 8 | fill.Red << 16 );
	const __m128i pixel = _mm_set1_epi32( 0xFFFFFF );
	// Two 8-byte pieces as the pixel at each and the one after it, 0x00RRGGBB.
	const __m128i split = _mm_setr_epi8( 0, 1, 2, -1, 3, 4, 5, -1, 8, 9, 10, -1, 11, 12, 13, -1 );
	// Four 0x00RRGGBB words as twelve bytes.
	const __m128i pack = _mm_setr_epi8( 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1 );
	const auto* bytes = reinterpret_cast<const uint8_t*>( base );
	auto* bytesOut = reinterpret_cast<uint8_t*>( out );
	// `first` holds the pixel pairs of samples 0 and 1, `second` those of 2 and 3. Taking words 0
	// and 2 of both gives the left neighbours in order, words 1 and 3 the right ones. With one
	// 128-bit half there is no reordering to undo.
	const auto pairs = [&]( __m128i offsets, __m128i& left, __m128i& right ) ROTATE_SSE41 {
		const __m128 first = _mm_castsi128_ps(
			_mm_shuffle_epi8( Pieces2( bytes, _mm_cvtsi128_si32( offsets ), _mm_extract_epi32( offsets, 1 ) ), split ) );
		const __m128 second = _mm_castsi128_ps(
			_mm_shuffle_epi8( Pieces2( bytes, _mm_extract_epi32( offsets, 2 ), _mm_extract_epi32( offsets, 3 ) ), split ) );
		left = _mm_castps_si128( _mm_shuffle_ps( first, second, _MM_SHUFFLE( 2, 0, 2, 0 ) ) );
		right = _mm_castps_si128( _mm_shuffle_ps( first, second, _MM_SHUFFLE( 3, 1, 3, 1 ) ) );
	};
	int i = 0;
	for( ; i + 4 <= count; i += 4 ) {
		const CLanes4 w = FourSamples( us, vs, low, stride, 3 );
		__m128i p00;
		__m128i p01;
		__m128i p10;
		__m128i p11;
		pairs( w.Offset, p00, p01 );
		pairs( _mm_add_epi32( w.Offset, _mm_set1_epi32( stride ) ), p10, p11 );
		__m128i result = _mm_or_si128( BlendChannel4( w, p00, p01, p10, p11, 0 ),
			_mm_or_si128( _mm_slli_epi32( BlendChannel4( w, p00, p01, p10, p11, 8 ), 8 ), _mm_slli_epi32( BlendChannel4( w, p00, p01, p10, p11, 16 ), 16 ) ) );
		if constexpr( Preserve ) {
			const auto isFill = [&]( __m128i word ) ROTATE_SSE41 { return _mm_cmpeq_epi32( _mm_and_si128( word, pixel ), fills ); };
			const __m128i any = _mm_or_si128( _mm_or_si128( isFill( p00 ), isFill( p01 ) ), _mm_or_si128( isFill( p10 ), isFill( p11 ) ) );
			result = _mm_blendv_epi8( result, fills, any );
		}
		const __m128i packed = _mm_shuffle_epi8( result, pack );
		uint8_t* at = bytesOut + 3 * i;
		_mm_storel_epi64( reinterpret_cast<__m128i*>( at ), packed );
		_mm_storeu_si32( at + 8, _mm_srli_si128( packed, 8 ) );
		us = _mm_add_epi32( us, stepU );
		vs = _mm_add_epi32( vs, stepV );
	}
	return i;
}

} // namespace

// The angle is in degrees. 30 degrees gives 28378 and 16384. At 90 degrees the tiny cosine left by
// floating point rounds to 0 and the sine to 32768, so quarter turns step by whole pixels.
CFixedCosSin FixedCosSin( const Twk::rational& angle )
{
	const double theta = static_cast<double>( angle.Numerator() ) / angle.Denominator() * std::numbers::pi / 180;
	return CFixedCosSin{ RoundHalfAway( std::cos( theta ) * One ), RoundHalfAway( std::sin( theta ) * One ) };
}

// Distances are measured between the centres of the outer pixels, hence the - 1 before and the + 1
// after. A 101 x 51 source at 30 degrees has the width ((100 * 28378 + 50 * 16384 + 16384) >> 15)
// + 1 = 113 and the height 94; at 90 degrees it becomes 51 x 101. A value too large for an int is
// capped, so it still fails a later size check.
Twk::CSize CalculateRotatedImageSize( const Twk::CSize& size, const Twk::rational& angle )
{
	const CFixedCosSin cs = FixedCosSin( angle );
	const int64_t w = int64_t{ size.cx } - 1;
	const int64_t h = int64_t{ size.cy } - 1;
	const auto extent = [&]( int64_t along, int64_t across ) {
		const int64_t value = ( ( std::llabs( along * cs.Cos ) + std::llabs( across * cs.Sin ) + Half ) >> 15 ) + 1;
		return static_cast<int>( std::min<int64_t>( value, std::numeric_limits<int32_t>::max() ) );
	};
	return Twk::CSize( extent( w, h ), extent( h, w ) );
}

// The null tests in the initialisers are needed because these run before the assertion in the
// body. The source's sides are checked before the result's size is computed from them, and the
// result's sides before they enter the origin below.
CRotateImplBase::CRotateImplBase( IImage* source, const Twk::rational& angle, bool preserveFillAreas, bool fillBorders ) :
	source( source ),
	W( source != nullptr ? source->GetImageInfo()->GetWidth() : 0 ),
	H( source != nullptr ? source->GetImageInfo()->GetHeight() : 0 ),
	preserveFillAreas( preserveFillAreas ),
	fillBorders( fillBorders )
{
	TWK_ASSERT( source != nullptr );
	if( W > MaxImageSide || H > MaxImageSide ) {
		RaiseImageTooBig();
	}
	const Twk::CSize size = CalculateRotatedImageSize( Twk::CSize( W, H ), angle );
	if( size.cx > MaxImageSide || size.cy > MaxImageSide ) {
		RaiseImageTooBig();
	}
	resultWidth = size.cx;
	resultHeight = size.cy;
	const CFixedCosSin cs = FixedCosSin( angle );
	c = cs.Cos;
	s = cs.Sin;
	// The centre of the result samples the centre of the source. The sums
	// pass 32 bits past 90 degrees on large pages; their halves do not.
	const int64_t x = ( int64_t{ One } * W - int64_t{ s } * ( resultHeight - 1 ) - int64_t{ c } * ( resultWidth - 1 ) - One ) / 2;
	// For a 101 x 51 source at 90 degrees (c = 0, s = 32768, result 51 x 101) x0 is 0 and y0 is 50
	// * 32768. Result pixel (0, 0) therefore samples the source's bottom left pixel and (50, 0)
	// its top left one: a clockwise turn.
	const int64_t y = ( int64_t{ One } * H - One + int64_t{ s } * ( resultWidth - 1 ) - int64_t{ c } * ( resultHeight - 1 ) ) / 2;
	TWK_ASSERT( x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max() );
	TWK_ASSERT( y >= std::numeric_limits<int32_t>::min() && y <= std::numeric_limits<int32_t>::max() );
	x0 = static_cast<int32_t>( x );
	y0 = static_cast<int32_t>( y );
	const Twk::CPtr<IImageInfoEditor> editor = GetImageInfoEditor();
	resultInfo = editor->CreateImageInfoCopy( source->GetImageInfo().Ptr(), false, false );
	editor->SetSize( resultInfo.Ptr(), resultWidth, resultHeight );
}

CRotateImplBase::~CRotateImplBase() = default;

template<class T>
CRotateImpl<T>::CRotateImpl( IImage* source, const Twk::rational& angle, bool preserveFillAreas, bool fillBorders ) :
	CRotateImplBase( source, angle, preserveFillAreas, fillBorders )
{
	// A default that holds until `SetFill` replaces it.
	if constexpr( std::is_same_v<T, CGrayColor> ) {
		fill = 0;
	} else {
		fill = CRGBColor{ 255, 255, 255 };
	}
	bandHeight = RowBandHeight( CLineTraits<T>::ColorType, resultWidth );
}

// Produces the whole band that contains row `y`, not just that row. Each result row consists of
// fill, a border run, the interior, a second border run and fill again. The reader, the held rows
// and the stride check are locals of one call.
template<class T>
void CRotateImpl<T>::Fetch( int y, TWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<T>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	// Declared after the reader, so it is destroyed first and returns its rows while the reader
	// still exists.
	CHeldLines<T> held( *reader, H );
	// The sampler takes the table's address before any row is held; `Hold` fills the table for
	// each result row before it is read.
	const CRowSampler<T> sampler{ held.Lines(), W, H, fill, preserveFillAreas, fillBorders };
	CEvenRows<T> evenRows;
	// Read once, so a whole band uses one kernel even if the level is changed meanwhile.
	const TRotationLevel level = ActiveLevel().load( std::memory_order_relaxed );
	const int64_t width = resultWidth;
	for( int row = band.First; row < band.Last; row++ ) {
		// xs (X) = a + c X and ys (X) = b - s X.
		const int64_t a = int64_t{ x0 } + int64_t{ s } * row;
		const int64_t b = int64_t{ y0 } + int64_t{ c } * row;
		// Samples strictly within a pixel of the source, and those whose
		// four neighbours are inside it.
		const CSpan inside = LinearSpan( a, c, -One + 1, int64_t{ One } * W ).Intersect( LinearSpan( b, -s, -One + 1, int64_t{ One } * H ) );
		// The upper limit is W - 1 exclusive because the right neighbour must exist as well. A
		// sample exactly on the last column would ask for column W and so belongs to the border
		// run. A source one pixel wide or high has no interior.
		const CSpan interior =
			LinearSpan( a, c, 0, int64_t{ One } * ( W - 1 ) ).Intersect( LinearSpan( b, -s, 0, int64_t{ One } * ( H - 1 ) ) );
		// The nested clamps guarantee 0 <= first <= interiorFirst <= interiorEnd <= end <= width,
		// whatever the spans were. The five runs therefore cover the row once, without gaps or
		// overlaps. A row that misses the source has first = end and is all fill.
		const int first = static_cast<int>( std::clamp<int64_t>( inside.First, 0, width ) );
		const int end = static_cast<int>( std::clamp<int64_t>( inside.End, first, width ) );
		const int interiorFirst = static_cast<int>( std::clamp<int64_t>( interior.First, first, end ) );
		const int interiorEnd = static_cast<int>( std::clamp<int64_t>( interior.End, interiorFirst, end ) );
		int low = 0;
		int high = -1;
		if( first < end ) {
			// ys changes linearly along the row, so its extremes are at the two ends of the run.
			// If it goes from 12.3 to 15.8, the lower neighbours are rows 13 to 16, and one more
			// row above makes 12 to 16. The limits drop rows outside the source, which `Sample`
			// does not read.
			const auto rowAt = [&]( int x ) { return static_cast<int>( ( b - int64_t{ s } * x + One ) >> 15 ); };
			const int r0 = rowAt( first );
			const int r1 = rowAt( end - 1 );
			low = std::max( std::min( r0, r1 ) - 1, 0 );
			high = std::min( std::max( r0, r1 ), H - 1 );
			held.Hold( low, high );
		}
		T* out = writer->GetLineBuffer( row );
		std::fill( out, out + first, fill );
		std::fill( out + end, out + width, fill );
		// Each run computes its start afresh from `a` and `b` in 64 bits. The steps are whole
		// numbers, so this equals the position reached by stepping through the runs before it.
		const auto u = [&]( int x ) { return static_cast<int32_t>( a + int64_t{ c } * x + One ); };
		const auto v = [&]( int x ) { return static_cast<int32_t>( b - int64_t{ s } * x + One ); };
		sampler.Border( out + first, interiorFirst - first, u( first ), v( first ), c, -s );
		// The vector kernel reads each neighbour's row as words: it takes the
		// interior samples whose right neighbours keep that far inside.
		int vectorFirst = interiorEnd;
		int vectorEnd = interiorEnd;
		int32_t stride = 0;
		// A gray read covers four pixels from the left neighbour on, so that neighbour may be at
		// most column W - 4. A colour read of 8 bytes touches three pixels, so it may be at most W
		// - 3. A larger column would read past the row's end.
		constexpr int Margin = std::is_same_v<T, CGrayColor> ? 3 : 2;
		// Until this test passes, both vector bounds equal `interiorEnd`, and the first scalar run
		// takes the whole interior. The stride check stands last, so rows are compared only when a
		// kernel could be used.
		if( interiorFirst + 8 <= interiorEnd && W > Margin && level != RL_Scalar && evenRows.Check( held.Lines(), low, high, W ) ) {
			stride = evenRows.Stride();
			const CSpan words = LinearSpan( a, c, 0, int64_t{ One } * ( W - Margin ) );
			vectorFirst = static_cast<int>( std::clamp<int64_t>( words.First, interiorFirst, interiorEnd ) );
			vectorEnd = static_cast<int>( std::clamp<int64_t>( words.End, vectorFirst, interiorEnd ) );
		}
		const auto interiorRun = [&]( int from, int to ) {
			if( from >= to ) {
				return;
			}
			if( preserveFillAreas ) {
				sampler.template Interior<true>( out + from, to - from, u( from ), v( from ), c, -s );
			} else {
				sampler.template Interior<false>( out + from, to - from, u( from ), v( from ), c, -s );
			}
		};
		// Columns grow along the row when c is positive, and then the margin cuts off the end of
		// the interior. When c is negative it cuts off the beginning, which this run fills.
		interiorRun( interiorFirst, vectorFirst );
		if( vectorFirst < vectorEnd ) {
			const T* base = held.Lines()[low];
			// The count, start position and output address are taken before `vectorFirst` is moved
			// on by the kernel's return value.
			const int count = vectorEnd - vectorFirst;
			const int32_t u0 = u( vectorFirst );
			const int32_t v0 = v( vectorFirst );
			T* at = out + vectorFirst;
			if( level == RL_Avx2 ) {
				vectorFirst += preserveFillAreas ? InteriorAvx2<true>( base, low, stride, fill, at, count, u0, v0, c, -s )
												 : InteriorAvx2<false>( base, low, stride, fill, at, count, u0, v0, c, -s );
			} else {
				vectorFirst += preserveFillAreas ? InteriorSse41<true>( base, low, stride, fill, at, count, u0, v0, c, -s )
												 : InteriorSse41<false>( base, low, stride, fill, at, count, u0, v0, c, -s );
			}
		}
		// Takes what the kernel left. With an interior of [5, 40) whose last two samples fall in
		// the margin, the kernel gets 33 samples and AVX2 writes 32 of them, so columns 37 to 39
		// are done here.
		interiorRun( vectorFirst, interiorEnd );
		sampler.Border( out + interiorEnd, end - interiorEnd, u( interiorEnd ), v( interiorEnd ), c, -s );
		writer->ReleaseLine( row );
	}
}

// The member definitions are only in this file, so other files can link only against the two pixel
// types instantiated here.
template class CRotateImpl<CGrayColor>;
template class CRotateImpl<CRGBColor>;

// Returns the level that was active before, so a caller can restore it. A request above what the
// processor supports is lowered to the supported level; the clamp relies on the levels being
// ordered from scalar to AVX2.
TRotationLevel SetRotationLevel( TRotationLevel level )
{
	return ActiveLevel().exchange( std::clamp( level, RL_Scalar, SupportedLevel() ) );
}

Twk::CPtr<IImage> RotateRasterByAngle( IImage* source, const Twk::rational& angle, bool preserveFillAreas, bool fillBorders,
	const CBlankImageColor& fill )
{
	TWK_ASSERT( source != nullptr );
	// The type of the fill value passed in selects the pixel type of the fetcher. Constructing the
	// fetcher already checks the sizes, so an image that is too big is reported here and not when
	// rows are fetched. The fill is set before the fetcher is handed over, in place of the
	// constructor's default.
	const auto make = [&]<class T>( T value ) {
		const Twk::CPtr<CRotateImpl<T>> fetcher( new CRotateImpl<T>( source, angle, preserveFillAreas, fillBorders ) );
		fetcher->SetFill( value );
		return CreateCachedResult<T>( fetcher->GetResultInfo(), fetcher.Ptr() );
	};
	switch( source->GetColorType() ) {
		case ICT_Gray:
			return make( fill.Gray );
		case ICT_Color:
			return make( fill.Rgb );
		default:
			TWK_INTERNAL_ERROR( "gray or colour image expected" );
	}
}

} // namespace Image
