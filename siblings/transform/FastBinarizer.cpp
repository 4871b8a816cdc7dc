// The fast binarizer.
#include "siblings/transform/FastBinarizer.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"

#include "framework/Factory.h"

#include <cmath>

#include <emmintrin.h>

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

// The brightness of a source row.
template<class T>
void Brightness( const T* line, int width, uint8_t* out )
{
	for( int x = 0; x < width; x++ ) {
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
	std::vector<uint64_t> prefixSum( static_cast<size_t>( width ) + 1, 0 );
	std::vector<uint64_t> prefixSquares( static_cast<size_t>( width ) + 1, 0 );
	std::vector<uint8_t> black( static_cast<size_t>( width ) );
	const auto addRow = [&]( const uint8_t* row ) { AddColumns<true>( row, width, columnSum.data(), columnSquares.data() ); };
	const auto subtractRow = [&]( const uint8_t* row ) { AddColumns<false>( row, width, columnSum.data(), columnSquares.data() ); };
	int next = 0;
	const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( result.Ptr() );
	// b <= m (1 - k + k s / R) with m = S / n and s = sqrt (V) / n, V = n SS - S^2,
	// is L = (n b - (1 - k) S) n <= k S sqrt (V) / R: true for L <= 0, else
	// when L^2 <= (k / R)^2 S^2 V. No division and no root per pixel.
	constexpr double Keep = 1 - SauvolaK;
	constexpr double Spread = ( SauvolaK / SauvolaR ) * ( SauvolaK / SauvolaR );
	for( int y = 0; y < height; y++ ) {
		// The window's rows are y - halfHeight to y + halfHeight, cut to the image.
		while( next < std::min( height, y + halfHeight + 1 ) ) {
			Brightness( reader->GetLine( next ), width, ringRow( next ) );
			reader->ReleaseLine( next );
			addRow( ringRow( next ) );
			next++;
		}
		const int dropped = y - halfHeight - 1;
		if( dropped >= 0 ) {
			subtractRow( ringRow( dropped ) );
		}
		const int rows = std::min( height, y + halfHeight + 1 ) - std::max( 0, y - halfHeight );
		for( int x = 0; x < width; x++ ) {
			prefixSum[x + 1] = prefixSum[x] + columnSum[x];
			prefixSquares[x + 1] = prefixSquares[x] + columnSquares[x];
		}
		const uint8_t* row = ringRow( y );
		const auto judge = [&]( int x, int left, int right ) {
			const double n = static_cast<double>( rows ) * ( right - left );
			const double sum = static_cast<double>( static_cast<int64_t>( prefixSum[right] - prefixSum[left] ) );
			const double squares = static_cast<double>( static_cast<int64_t>( prefixSquares[right] - prefixSquares[left] ) );
			const double variance = n * squares - sum * sum;
			const double l = ( n * row[x] - Keep * sum ) * n;
			return static_cast<uint8_t>( ( l <= 0 ) | ( l * l <= Spread * sum * sum * variance ) );
		};
		// The borders, whose windows are cut, and the inside.
		const int insideFirst = std::min( width, halfWidth );
		const int insideLast = std::max( insideFirst, width - halfWidth - 1 );
		for( int x = 0; x < insideFirst; x++ ) {
			black[x] = judge( x, 0, std::min( width, x + halfWidth + 1 ) );
		}
		int x = insideFirst;
		{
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
				black[x] = static_cast<uint8_t>( blackBits & 1 );
				black[x + 1] = static_cast<uint8_t>( blackBits >> 1 );
			}
		}
		for( ; x < insideLast; x++ ) {
			black[x] = judge( x, x - halfWidth, x + halfWidth + 1 );
		}
		for( int x = insideLast; x < width; x++ ) {
			black[x] = judge( x, std::max( 0, x - halfWidth ), width );
		}
		WriteRow( *writer, y, [&]( CRleStroke* out ) { return RunsFromMask( black.data(), width, out ); } );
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
