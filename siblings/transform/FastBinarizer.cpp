// The fast binarizer: Sauvola's test over window sums from prefix sums of
// the column sums, in wrapping 32-bit lanes eight pixels a step (AVX2) where
// every window's sum of squares stays below 2^32, else in 64 bits.
#include "siblings/transform/FastBinarizer.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Factory.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include <immintrin.h>

namespace ImageSiblings {

namespace {

constexpr double SauvolaK = 0.34;
constexpr double SauvolaR = 128;
constexpr int ReferenceResolution = 300;
constexpr int ReferenceHalfSide = 15;
constexpr int MaxHalfSide = 511;

int HalfSide( int resolution )
{
	const int64_t r = resolution <= 0 ? ReferenceResolution : resolution;
	const int64_t half = ( ReferenceHalfSide * r + ReferenceResolution / 2 ) / ReferenceResolution;
	return static_cast<int>( std::clamp<int64_t>( half, 1, MaxHalfSide ) );
}

// The brightness of a source row: 255 minus a gray level is its bits
// flipped, sixteen a step.
template<class T>
void Brightness( const T* line, int width, uint8_t* out )
{
	int x = 0;
	if constexpr( std::is_same_v<T, CGrayColor> ) {
		const __m128i ones = _mm_set1_epi8( -1 );
		for( ; x + 16 <= width; x += 16 ) {
			const __m128i levels = _mm_loadu_si128( reinterpret_cast<const __m128i*>( line + x ) );
			_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x ), _mm_xor_si128( levels, ones ) );
		}
	}
	for( ; x < width; x++ ) {
		if constexpr( std::is_same_v<T, CGrayColor> ) {
			out[x] = static_cast<uint8_t>( 255 - line[x] );
		} else {
			out[x] = Luminance( line[x] );
		}
	}
}

// Adds (or subtracts) a row of bytes and their squares to the column sums.
template<bool Add>
void AddColumns( const uint8_t* row, int width, uint32_t* sums, uint32_t* squares )
{
	const __m128i zero = _mm_setzero_si128();
	const auto apply = []( __m128i a, __m128i b ) { return Add ? _mm_add_epi32( a, b ) : _mm_sub_epi32( a, b ); };
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		const __m128i bytes = _mm_unpacklo_epi8( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( row + x ) ), zero );
		const __m128i squared = _mm_mullo_epi16( bytes, bytes );
		__m128i* s = reinterpret_cast<__m128i*>( sums + x );
		__m128i* q = reinterpret_cast<__m128i*>( squares + x );
		_mm_storeu_si128( s, apply( _mm_loadu_si128( s ), _mm_unpacklo_epi16( bytes, zero ) ) );
		_mm_storeu_si128( s + 1, apply( _mm_loadu_si128( s + 1 ), _mm_unpackhi_epi16( bytes, zero ) ) );
		_mm_storeu_si128( q, apply( _mm_loadu_si128( q ), _mm_unpacklo_epi16( squared, zero ) ) );
		_mm_storeu_si128( q + 1, apply( _mm_loadu_si128( q + 1 ), _mm_unpackhi_epi16( squared, zero ) ) );
	}
	for( ; x < width; x++ ) {
		const uint32_t b = row[x];
		sums[x] = Add ? sums[x] + b : sums[x] - b;
		squares[x] = Add ? squares[x] + b * b : squares[x] - b * b;
	}
}

// The doubles of two 64-bit integers below 2^52.
inline __m128d ToDouble( __m128i values )
{
	const __m128i exponent = _mm_set1_epi64x( 0x4330000000000000 );
	const __m128d offset = _mm_set1_pd( 4503599627370496.0 );
	return _mm_sub_pd( _mm_castsi128_pd( _mm_or_si128( values, exponent ) ), offset );
}

constexpr double Keep = 1 - SauvolaK;
constexpr double Spread = ( SauvolaK / SauvolaR ) * ( SauvolaK / SauvolaR );

bool HasAvx2()
{
	static const bool has = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return has;
}

// Whether the differences of wrapping 32-bit prefix sums give every window's
// sums exactly: its sum of squares stays below 2^32.
bool WindowFits32( int halfWidth, int halfHeight )
{
	return int64_t{ 2 * halfWidth + 1 } * int64_t{ 2 * halfHeight + 1 } * 255 * 255 < ( int64_t{ 1 } << 32 );
}

#define FAST_BINARIZER_AVX2 __attribute__( ( target( "avx2" ) ) )

// The running sums of eight lanes, plus the carry.
FAST_BINARIZER_AVX2 inline __m256i Scan( __m256i v, __m256i carry )
{
	v = _mm256_add_epi32( v, _mm256_slli_si256( v, 4 ) );
	v = _mm256_add_epi32( v, _mm256_slli_si256( v, 8 ) );
	// The low lane's total onto the high lane.
	v = _mm256_add_epi32( v, _mm256_shuffle_epi32( _mm256_permute2x128_si256( v, v, 0x08 ), 0xFF ) );
	return _mm256_add_epi32( v, carry );
}

FAST_BINARIZER_AVX2 inline __m256i Load8( const uint32_t* p )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( p ) );
}

// The eight bytes at p widened to 32-bit lanes.
FAST_BINARIZER_AVX2 inline __m256i Widen8( const uint8_t* p )
{
	return _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( p ) ) );
}

// Adds the row added and takes away the row dropped (either may be null)
// from the column sums of the bytes and of their squares, then makes their
// prefix sums, wrapping in 32 bits: prefix[x] sums columns 0 to x - 1.
FAST_BINARIZER_AVX2 void AdvanceColumns32( const uint8_t* added, const uint8_t* dropped, int width, uint32_t* sums, uint32_t* squares,
	uint32_t* prefixSum, uint32_t* prefixSquares )
{
	const __m256i last = _mm256_set1_epi32( 7 );
	__m256i sumCarry = _mm256_setzero_si256();
	__m256i squaresCarry = _mm256_setzero_si256();
	prefixSum[0] = 0;
	prefixSquares[0] = 0;
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		__m256i sum = Load8( sums + x );
		__m256i square = Load8( squares + x );
		if( added != nullptr ) {
			const __m256i b = Widen8( added + x );
			// Each lane's low half is the byte, its high half 0: the pair's
			// products sum to its square.
			sum = _mm256_add_epi32( sum, b );
			square = _mm256_add_epi32( square, _mm256_madd_epi16( b, b ) );
		}
		if( dropped != nullptr ) {
			const __m256i b = Widen8( dropped + x );
			sum = _mm256_sub_epi32( sum, b );
			square = _mm256_sub_epi32( square, _mm256_madd_epi16( b, b ) );
		}
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( sums + x ), sum );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( squares + x ), square );
		const __m256i sumPrefix = Scan( sum, sumCarry );
		const __m256i squaresPrefix = Scan( square, squaresCarry );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( prefixSum + x + 1 ), sumPrefix );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( prefixSquares + x + 1 ), squaresPrefix );
		sumCarry = _mm256_permutevar8x32_epi32( sumPrefix, last );
		squaresCarry = _mm256_permutevar8x32_epi32( squaresPrefix, last );
	}
	for( ; x < width; x++ ) {
		if( added != nullptr ) {
			sums[x] += added[x];
			squares[x] += uint32_t{ added[x] } * added[x];
		}
		if( dropped != nullptr ) {
			sums[x] -= dropped[x];
			squares[x] -= uint32_t{ dropped[x] } * dropped[x];
		}
		prefixSum[x + 1] = prefixSum[x] + sums[x];
		prefixSquares[x + 1] = prefixSquares[x] + squares[x];
	}
}

// The doubles of eight 32-bit lanes, unsigned.
FAST_BINARIZER_AVX2 inline void ToDoubles( __m256i values, __m256d& low, __m256d& high )
{
	const __m256i flipped = _mm256_xor_si256( values, _mm256_set1_epi32( INT32_MIN ) );
	const __m256d offset = _mm256_set1_pd( 2147483648.0 );
	low = _mm256_add_pd( _mm256_cvtepi32_pd( _mm256_castsi256_si128( flipped ) ), offset );
	high = _mm256_add_pd( _mm256_cvtepi32_pd( _mm256_extracti128_si256( flipped, 1 ) ), offset );
}

// A row of black bits, 64 pixels a word.
class CBitRow {
public:
	explicit CBitRow( int width ) : words( static_cast<size_t>( width ) / 64 + 2, 0 ) {}
	void Clear() { std::fill( words.begin(), words.end(), uint64_t{ 0 } ); }
	// Sets the pixels from x on whose bits are set in bits (up to 32 of them).
	void Put( int x, uint32_t bits )
	{
		const size_t word = static_cast<size_t>( x ) >> 6;
		const int shift = x & 63;
		words[word] |= uint64_t{ bits } << shift;
		if( shift > 32 ) {
			words[word + 1] |= uint64_t{ bits } >> ( 64 - shift );
		}
	}
	// Sets the pixels of word w whose bits are set in bits.
	void PutWord( size_t w, uint64_t bits ) { words[w] |= bits; }
	uint64_t Word( size_t w ) const { return words[w]; }

private:
	std::vector<uint64_t> words;
};

// The run line of a row of black bits: the pixels where the colour changes,
// in order, are the runs' starts and ends one after another (the row starts
// white), gathered without a branch per change and copied as the strokes.
class CRunsFromBits {
public:
	explicit CRunsFromBits( int width ) : width( width ), changes( static_cast<size_t>( width ) + 2 ) {}

	CRleStroke* Write( const CBitRow& black, CRleStroke* out )
	{
		size_t count = 0;
		uint64_t carry = 0;
		// The pixels past the row are white: a run that reaches the end of
		// the row ends there, in its word or in the word after it.
		const size_t words = static_cast<size_t>( width ) / 64 + 1;
		for( size_t w = 0; w < words; w++ ) {
			const uint64_t bits = black.Word( w );
			for( uint64_t changed = bits ^ ( bits << 1 | carry ); changed != 0; changed &= changed - 1 ) {
				changes[count++] = static_cast<int16_t>( 64 * w + static_cast<size_t>( std::countr_zero( changed ) ) );
			}
			carry = bits >> 63;
		}
		std::memcpy( static_cast<void*>( out ), changes.data(), count * sizeof( int16_t ) );
		out += count / 2;
		*out++ = Image::RleTerminator;
		return out;
	}

private:
	int width;
	std::vector<int16_t> changes;
};

// The test of four pixels in the scalar test's double arithmetic: a bit per
// black pixel.
FAST_BINARIZER_AVX2 inline int JudgeFour( __m256d n, __m256d sum, __m256d squares, __m256d b )
{
	const __m256d variance = _mm256_sub_pd( _mm256_mul_pd( n, squares ), _mm256_mul_pd( sum, sum ) );
	const __m256d l = _mm256_mul_pd( _mm256_sub_pd( _mm256_mul_pd( n, b ), _mm256_mul_pd( _mm256_set1_pd( Keep ), sum ) ), n );
	const __m256d bound = _mm256_mul_pd( _mm256_mul_pd( _mm256_mul_pd( _mm256_set1_pd( Spread ), sum ), sum ), variance );
	return _mm256_movemask_pd(
		_mm256_or_pd( _mm256_cmp_pd( l, _mm256_setzero_pd(), _CMP_LE_OQ ), _mm256_cmp_pd( _mm256_mul_pd( l, l ), bound, _CMP_LE_OQ ) ) );
}

// Consecutive steps of eight pixels' bits from a pixel on, gathered in a
// register and set a word at a time.
class CBitGatherer {
public:
	CBitGatherer( CBitRow& row, int x ) : row( row ), word( static_cast<size_t>( x ) >> 6 ), shift( x & 63 ) {}
	~CBitGatherer()
	{
		if( bits != 0 ) {
			row.PutWord( word, bits );
		}
	}
	CBitGatherer( const CBitGatherer& ) = delete;
	CBitGatherer& operator=( const CBitGatherer& ) = delete;

	void Put8( uint32_t eight )
	{
		bits |= uint64_t{ eight } << shift;
		shift += 8;
		if( shift >= 64 ) {
			row.PutWord( word, bits );
			word++;
			shift -= 64;
			// The bits that did not fit begin the next word.
			bits = shift > 0 ? uint64_t{ eight } >> ( 8 - shift ) : 0;
		}
	}

private:
	CBitRow& row;
	size_t word;
	int shift;
	uint64_t bits = 0;
};

// The pixels [x, last) of the row, eight a step, whose windows are whole
// (halfWidth columns on either side): answers where it stopped.
FAST_BINARIZER_AVX2 int JudgeInside32( const uint8_t* row, const uint32_t* prefixSum, const uint32_t* prefixSquares, int halfWidth, int rows, int x,
	int last, CBitRow& black )
{
	const __m256d n = _mm256_set1_pd( static_cast<double>( rows ) * ( 2 * halfWidth + 1 ) );
	CBitGatherer gathered( black, x );
	for( ; x + 8 <= last; x += 8 ) {
		const __m256i sum = _mm256_sub_epi32( Load8( prefixSum + x + halfWidth + 1 ), Load8( prefixSum + x - halfWidth ) );
		const __m256i squares = _mm256_sub_epi32( Load8( prefixSquares + x + halfWidth + 1 ), Load8( prefixSquares + x - halfWidth ) );
		// The sums stay below 2^31 (255 times a window below 2^32 / 255^2),
		// the sums of squares do not.
		const __m256d sumLow = _mm256_cvtepi32_pd( _mm256_castsi256_si128( sum ) );
		const __m256d sumHigh = _mm256_cvtepi32_pd( _mm256_extracti128_si256( sum, 1 ) );
		__m256d squaresLow;
		__m256d squaresHigh;
		ToDoubles( squares, squaresLow, squaresHigh );
		const __m256i levels = _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( row + x ) ) );
		const __m256d bLow = _mm256_cvtepi32_pd( _mm256_castsi256_si128( levels ) );
		const __m256d bHigh = _mm256_cvtepi32_pd( _mm256_extracti128_si256( levels, 1 ) );
		const int blackBits = JudgeFour( n, sumLow, squaresLow, bLow ) | JudgeFour( n, sumHigh, squaresHigh, bHigh ) << 4;
		gathered.Put8( static_cast<uint32_t>( blackBits ) );
	}
	return x;
}

template<class T>
Twk::CPtr<IImage> Binarize( IImage* source )
{
	const Twk::CSize size = ImageSize( source );
	const int width = size.cx;
	const int height = size.cy;
	const Twk::CPtr<Image::IImageInfo> sourceInfo = source->GetImageInfo();
	const int halfWidth = HalfSide( sourceInfo->GetHorizontalResolution() );
	const int halfHeight = HalfSide( sourceInfo->GetVerticalResolution() );
	const auto reader = Image::GetTypedImageReader<T>( source );
	// The brightness of the rows of the window, kept in a ring.
	const int ringRows = std::min( height, 2 * halfHeight + 2 );
	std::vector<uint8_t> ring( static_cast<size_t>( ringRows ) * static_cast<size_t>( width ) );
	const auto ringRow = [&]( int y ) { return ring.data() + static_cast<size_t>( y % ringRows ) * static_cast<size_t>( width ); };
	// Sums of b and b squared over the window's rows, column by column, and
	// their prefix sums along the row.
	std::vector<uint32_t> columnSum( static_cast<size_t>( width ), 0 );
	std::vector<uint32_t> columnSquares( static_cast<size_t>( width ), 0 );
	const bool narrow = HasAvx2() && WindowFits32( halfWidth, halfHeight );
	std::vector<uint64_t> prefixSum( narrow ? 0 : static_cast<size_t>( width ) + 1, 0 );
	std::vector<uint64_t> prefixSquares( narrow ? 0 : static_cast<size_t>( width ) + 1, 0 );
	std::vector<uint32_t> prefixSum32( narrow ? static_cast<size_t>( width ) + 1 : 0, 0 );
	std::vector<uint32_t> prefixSquares32( narrow ? static_cast<size_t>( width ) + 1 : 0, 0 );
	CBitRow black( width );
	CRunsFromBits runs( width );
	const auto addRow = [&]( const uint8_t* row ) { AddColumns<true>( row, width, columnSum.data(), columnSquares.data() ); };
	const auto subtractRow = [&]( const uint8_t* row ) { AddColumns<false>( row, width, columnSum.data(), columnSquares.data() ); };
	int next = 0;
	const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( result.Ptr() );
	// b <= m (1 - k + k s / R) with m = S / n and s = sqrt (V) / n, V = n SS - S^2,
	// is L = (n b - (1 - k) S) n <= k S sqrt (V) / R: true for L <= 0, else
	// when L^2 <= (k / R)^2 S^2 V. No division and no root per pixel.
	for( int y = 0; y < height; y++ ) {
		// The window's rows are y - halfHeight to y + halfHeight, cut to the image.
		// In 32 bits the last row added and the row dropped go in with the
		// prefix sums.
		const uint8_t* lastAdded = nullptr;
		while( next < std::min( height, y + halfHeight + 1 ) ) {
			Brightness( reader->GetLine( next ), width, ringRow( next ) );
			reader->ReleaseLine( next );
			if( !narrow ) {
				addRow( ringRow( next ) );
			} else if( lastAdded != nullptr ) {
				addRow( lastAdded );
			}
			lastAdded = ringRow( next );
			next++;
		}
		const int dropped = y - halfHeight - 1;
		const uint8_t* const droppedRow = dropped >= 0 ? ringRow( dropped ) : nullptr;
		const int rows = std::min( height, y + halfHeight + 1 ) - std::max( 0, y - halfHeight );
		if( narrow ) {
			AdvanceColumns32( lastAdded, droppedRow, width, columnSum.data(), columnSquares.data(), prefixSum32.data(), prefixSquares32.data() );
		} else {
			if( droppedRow != nullptr ) {
				subtractRow( droppedRow );
			}
			for( int x = 0; x < width; x++ ) {
				prefixSum[x + 1] = prefixSum[x] + columnSum[x];
				prefixSquares[x + 1] = prefixSquares[x] + columnSquares[x];
			}
		}
		const uint8_t* row = ringRow( y );
		black.Clear();
		// The window's sums over the columns [left, right).
		const auto sums = [&]( int left, int right ) {
			if( narrow ) {
				return std::pair<int64_t, int64_t>( prefixSum32[right] - prefixSum32[left], prefixSquares32[right] - prefixSquares32[left] );
			}
			return std::pair<int64_t, int64_t>(
				static_cast<int64_t>( prefixSum[right] - prefixSum[left] ), static_cast<int64_t>( prefixSquares[right] - prefixSquares[left] ) );
		};
		const auto judge = [&]( int x, int left, int right ) {
			const double n = static_cast<double>( rows ) * ( right - left );
			const auto [windowSum, windowSquares] = sums( left, right );
			const double sum = static_cast<double>( windowSum );
			const double squares = static_cast<double>( windowSquares );
			const double variance = n * squares - sum * sum;
			const double l = ( n * row[x] - Keep * sum ) * n;
			return static_cast<uint8_t>( ( l <= 0 ) | ( l * l <= Spread * sum * sum * variance ) );
		};
		// The borders, whose windows are cut, and the inside.
		const int insideFirst = std::min( width, halfWidth );
		const int insideLast = std::max( insideFirst, width - halfWidth - 1 );
		for( int x = 0; x < insideFirst; x++ ) {
			black.Put( x, judge( x, 0, std::min( width, x + halfWidth + 1 ) ) );
		}
		int x = insideFirst;
		if( narrow ) {
			x = JudgeInside32( row, prefixSum32.data(), prefixSquares32.data(), halfWidth, rows, x, insideLast, black );
		} else {
			const __m128d n = _mm_set1_pd( static_cast<double>( rows ) * ( 2 * halfWidth + 1 ) );
			const __m128d keep = _mm_set1_pd( Keep );
			const __m128d spread = _mm_set1_pd( Spread );
			const __m128d zero = _mm_setzero_pd();
			const auto load = []( const uint64_t* p ) { return _mm_loadu_si128( reinterpret_cast<const __m128i*>( p ) ); };
			for( ; x + 2 <= insideLast; x += 2 ) {
				const uint64_t* right = prefixSum.data() + x + halfWidth + 1;
				const uint64_t* left = prefixSum.data() + x - halfWidth;
				const __m128d sum = ToDouble( _mm_sub_epi64( load( right ), load( left ) ) );
				const __m128d squares = ToDouble(
					_mm_sub_epi64( load( prefixSquares.data() + x + halfWidth + 1 ), load( prefixSquares.data() + x - halfWidth ) ) );
				const __m128d variance = _mm_sub_pd( _mm_mul_pd( n, squares ), _mm_mul_pd( sum, sum ) );
				const __m128d b = _mm_set_pd( row[x + 1], row[x] );
				const __m128d l = _mm_mul_pd( _mm_sub_pd( _mm_mul_pd( n, b ), _mm_mul_pd( keep, sum ) ), n );
				const __m128d bound = _mm_mul_pd( _mm_mul_pd( _mm_mul_pd( spread, sum ), sum ), variance );
				const int blackBits = _mm_movemask_pd( _mm_or_pd( _mm_cmple_pd( l, zero ), _mm_cmple_pd( _mm_mul_pd( l, l ), bound ) ) );
				black.Put( x, static_cast<uint32_t>( blackBits ) );
			}
		}
		for( ; x < insideLast; x++ ) {
			black.Put( x, judge( x, x - halfWidth, x + halfWidth + 1 ) );
		}
		for( int x = insideLast; x < width; x++ ) {
			black.Put( x, judge( x, std::max( 0, x - halfWidth ), width ) );
		}
		WriteRow( *writer, y, [&]( CRleStroke* out ) { return runs.Write( black, out ); } );
	}
	return result;
}

class CFastBinarizer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		Twk::CPtr<IImage> result = ByRasterType( source, [&]<class T>( T ) { return Binarize<T>( source ); } );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

TWK_REGISTER_CLASS( CFastBinarizer, u"Image.FastBinarizer" );

} // namespace

} // namespace ImageSiblings
