// The fast Hough transform and its parameters.
#include "siblings/transform/FastHoughTransformer.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#define FHT_AVX2 __attribute__( ( target( "avx2" ) ) )

namespace ImageSiblings {

namespace {

class CFastHoughTransformerParams : public Image::IFastHoughTransformerParams {
public:
	int GetPadding() const override { return padding; }
	void SetPadding( int value ) override { padding = value; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		int32_t value = padding;
		archive.Serialize( value );
		padding = value;
	}

private:
	int padding = 0;
};

bool HasAvx2()
{
	static const bool has = __builtin_cpu_supports( "avx2" ) != 0;
	return has;
}

// Sums along the dyadic paths of the lines that lean right: for a block of n
// rows and a shift t in [0, n), the path from column x at the block's top row
// to x + t at its bottom row. A block splits into its top n1 = n / 2 rows and
// the other n2; the path is the top's path of shift t1 = round (t (n1 - 1) /
// (n - 1)) from x and the bottom's of shift t2 = round (t (n2 - 1) / (n - 1))
// from x + t - t2, halves rounded up. The rows of sums have room past the
// source's columns for the largest shift; those columns are zero and stay
// so, since no path that leans right comes back into the source.
template<class TSum>
class CDyadicSums {
public:
	CDyadicSums( int width, int height ) :
		height( height ),
		columns( ( width + Lanes - 1 ) / Lanes * Lanes ),
		stride( columns + height + Lanes ),
		first( std::make_unique_for_overwrite<TSum[]>( static_cast<size_t>( stride ) * height ) ),
		second( std::make_unique_for_overwrite<TSum[]>( static_cast<size_t>( stride ) * height ) )
	{
		// The leaves and merges write the columns; the room past them is
		// zero for good.
		for( int y = 0; y < height; y++ ) {
			std::memset( RowOf( first.get(), y ) + columns, 0, sizeof( TSum ) * ( stride - columns ) );
			std::memset( RowOf( second.get(), y ) + columns, 0, sizeof( TSum ) * ( stride - columns ) );
		}
	}

	// The sums of every shift of the rows given (each read from its end when
	// mirrored), `width` pixels each.
	void Compute( const std::vector<const uint8_t*>& rows, int width, bool mirrored )
	{
		TWK_ASSERT( static_cast<int>( rows.size() ) == height && width <= columns );
		leafRows = rows.data();
		leafWidth = width;
		leafMirrored = mirrored;
		Merge( 0, height, first.get(), second.get() );
	}

	// The sums of shift t, 0 <= t < height, by start column.
	const TSum* Row( int t ) const { return first.get() + static_cast<size_t>( stride ) * t; }

private:
	static constexpr int Lanes = 32 / sizeof( TSum );

	const int height;
	const int columns;
	const int stride;
	const std::unique_ptr<TSum[]> first;
	const std::unique_ptr<TSum[]> second;
	const uint8_t* const* leafRows = nullptr;
	int leafWidth = 0;
	bool leafMirrored = false;

	TSum* RowOf( TSum* buffer, int y ) const { return buffer + static_cast<size_t>( stride ) * y; }

	// round (t (part - 1) / (whole - 1)), halves up.
	static int Share( int t, int part, int whole )
	{
		return static_cast<int>( ( 2 * int64_t{ t } * ( part - 1 ) + ( whole - 1 ) ) / ( 2 * int64_t{ whole - 1 } ) );
	}

	// The sums of rows [y0, y0 + n) into the same rows of dst, those of
	// other as scratch.
	void Merge( int y0, int n, TSum* dst, TSum* other )
	{
		if( n == 1 ) {
			WriteLeaf( leafRows[y0], leafWidth, leafMirrored, RowOf( dst, y0 ) );
			return;
		}
		const int n1 = n / 2;
		const int n2 = n - n1;
		Merge( y0, n1, other, dst );
		Merge( y0 + n1, n2, other, dst );
		for( int t = 0; t < n; t++ ) {
			const int t2 = Share( t, n2, n );
			TSum* out = RowOf( dst, y0 + t );
			AddRows( out, RowOf( other, y0 + Share( t, n1, n ) ), RowOf( other, y0 + n1 + t2 ) + ( t - t2 ) );
		}
	}

	// A source row (read from its end when mirrored) as sums, zero up to
	// the columns' end; the room past them is never written.
	void WriteLeaf( const uint8_t* in, int width, bool mirrored, TSum* out ) const
	{
		int x = 0;
		if( HasAvx2() ) {
			x = WriteLeafAvx2( in, width, mirrored, out );
		}
		for( ; x < width; x++ ) {
			out[x] = mirrored ? in[width - 1 - x] : in[x];
		}
		std::memset( out + width, 0, sizeof( TSum ) * ( columns - width ) );
	}

	// The leaf's first columns, 32 at a time; returns how many it wrote.
	FHT_AVX2 static int WriteLeafAvx2( const uint8_t* in, int width, bool mirrored, TSum* out )
	{
		const __m256i reverse = _mm256_setr_epi8( 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
			6, 5, 4, 3, 2, 1, 0 );
		int x = 0;
		for( ; x + 32 <= width; x += 32 ) {
			__m256i bytes;
			if( mirrored ) {
				// Bytes [width - 32 - x, width - x) reversed: each half's bytes
				// turned, then the halves swapped.
				bytes = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( in + width - 32 - x ) );
				bytes = _mm256_permute4x64_epi64( _mm256_shuffle_epi8( bytes, reverse ), 0x4E );
			} else {
				bytes = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( in + x ) );
			}
			StoreWidened( bytes, out + x );
		}
		return x;
	}

	FHT_AVX2 static void StoreWidened( __m256i bytes, TSum* out )
	{
		const __m128i low = _mm256_castsi256_si128( bytes );
		const __m128i high = _mm256_extracti128_si256( bytes, 1 );
		if constexpr( sizeof( TSum ) == 2 ) {
			_mm256_storeu_si256( reinterpret_cast<__m256i*>( out ), _mm256_cvtepu8_epi16( low ) );
			_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + 16 ), _mm256_cvtepu8_epi16( high ) );
		} else {
			_mm256_storeu_si256( reinterpret_cast<__m256i*>( out ), _mm256_cvtepu8_epi32( low ) );
			_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + 8 ), _mm256_cvtepu8_epi32( _mm_srli_si128( low, 8 ) ) );
			_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + 16 ), _mm256_cvtepu8_epi32( high ) );
			_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + 24 ), _mm256_cvtepu8_epi32( _mm_srli_si128( high, 8 ) ) );
		}
	}

	void AddRows( TSum* out, const TSum* top, const TSum* bottom ) const
	{
		if( HasAvx2() ) {
			AddRowsAvx2( out, top, bottom, columns );
			return;
		}
		for( int x = 0; x < columns; x += 16 / sizeof( TSum ) ) {
			const __m128i a = _mm_loadu_si128( reinterpret_cast<const __m128i*>( top + x ) );
			const __m128i b = _mm_loadu_si128( reinterpret_cast<const __m128i*>( bottom + x ) );
			_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x ), sizeof( TSum ) == 2 ? _mm_add_epi16( a, b ) : _mm_add_epi32( a, b ) );
		}
	}

	FHT_AVX2 static void AddRowsAvx2( TSum* out, const TSum* top, const TSum* bottom, int count )
	{
		for( int x = 0; x < count; x += Lanes ) {
			const __m256i a = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( top + x ) );
			const __m256i b = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( bottom + x ) );
			_mm256_storeu_si256(
				reinterpret_cast<__m256i*>( out + x ), sizeof( TSum ) == 2 ? _mm256_add_epi16( a, b ) : _mm256_add_epi32( a, b ) );
		}
	}
};

// Eight sums as 32-bit lanes, their order turned when reversed.
template<class TSum>
FHT_AVX2 inline __m256i LoadSums( const TSum* sums, bool reversed )
{
	__m256i lanes;
	if constexpr( sizeof( TSum ) == 2 ) {
		lanes = _mm256_cvtepu16_epi32( _mm_loadu_si128( reinterpret_cast<const __m128i*>( sums ) ) );
	} else {
		lanes = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( sums ) );
	}
	return reversed ? _mm256_permutevar8x32_epi32( lanes, _mm256_setr_epi32( 7, 6, 5, 4, 3, 2, 1, 0 ) ) : lanes;
}

template<class TSum>
FHT_AVX2 inline __m256i EightMeans( const TSum* sums, bool reversed, __m256i half, __m256 divisor )
{
	const __m256 quotient = _mm256_div_ps( _mm256_cvtepi32_ps( _mm256_add_epi32( LoadSums( sums, reversed ), half ) ), divisor );
	return _mm256_min_epi32( _mm256_cvttps_epi32( quotient ), _mm256_set1_epi32( 255 ) );
}

// The means of 32 columns from x on: the numerators, below 2^24, are exact
// in floats, and below 2^24 / 256 rows the float quotient truncates as the
// integer division does (it stays under the next integer by more than half
// its step).
template<class TSum>
FHT_AVX2 int WriteMeansAvx2( const TSum* sums, int width, int height, bool reversed, CGrayColor* out )
{
	const __m256i half = _mm256_set1_epi32( height / 2 );
	const __m256 divisor = _mm256_set1_ps( static_cast<float>( height ) );
	const auto means = [&]( int x ) FHT_AVX2 { return EightMeans( sums + ( reversed ? width - 8 - x : x ), reversed, half, divisor ); };
	int x = 0;
	for( ; x + 32 <= width; x += 32 ) {
		const __m256i low = _mm256_packs_epi32( means( x ), means( x + 8 ) );
		const __m256i high = _mm256_packs_epi32( means( x + 16 ), means( x + 24 ) );
		const __m256i bytes = _mm256_permutevar8x32_epi32( _mm256_packus_epi16( low, high ), _mm256_setr_epi32( 0, 4, 1, 5, 2, 6, 3, 7 ) );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + x ), bytes );
	}
	return x;
}

// The mean (sum + h / 2) / h of each sum, at most 255; `reversed` reads the
// sums from the end.
template<class TSum>
void WriteMeanRow( const TSum* sums, int width, int height, bool reversed, CGrayColor* out )
{
	int x = 0;
	if( HasAvx2() && height < 65536 ) {
		x = WriteMeansAvx2( sums, width, height, reversed, out );
	}
	const int64_t half = height / 2;
	for( ; x < width; x++ ) {
		const int64_t sum = sums[reversed ? width - 1 - x : x];
		out[x] = static_cast<CGrayColor>( std::min<int64_t>( ( sum + half ) / height, 255 ) );
	}
}

// The accumulator: row h - 1 + t holds the lines of shift t; those that lean
// left are the mirrored source's that lean right.
template<class TSum>
void WriteAccumulator( const std::vector<const uint8_t*>& rows, int width, IImage* result )
{
	const int height = static_cast<int>( rows.size() );
	CDyadicSums<TSum> sums( width, height );
	const auto writer = Image::GetGrayImageWriter( result );
	const auto write = [&]( int r, int t, bool reversed ) {
		WriteMeanRow( sums.Row( t ), width, height, reversed, writer->GetLineBuffer( r ) );
		writer->ReleaseLine( r );
	};
	sums.Compute( rows, width, true );
	for( int r = 0; r < height - 1; r++ ) {
		write( r, height - 1 - r, true );
	}
	sums.Compute( rows, width, false );
	for( int t = 0; t < height; t++ ) {
		write( height - 1 + t, t, false );
	}
}

class CFastHoughTransformer : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && source->GetColorType() == Image::ICT_Gray );
		TWK_ASSERT( chain == nullptr );
		const Twk::CSize size = ImageSize( source );
		const int padding = ParamsOf<Image::IFastHoughTransformerParams>( params ).GetPadding();
		TWK_ASSERT( padding >= 0 && 2 * int64_t{ padding } < size.cx && size.cy > 0 );
		const int width = size.cx;
		const int height = size.cy;
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, Twk::CSize( width, 2 * height - 1 ) );
		Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_Gray, 4 );
		const auto reader = Image::GetTypedImageReader<CGrayColor>( source );
		std::vector<const uint8_t*> rows( static_cast<size_t>( height ) );
		for( int y = 0; y < height; y++ ) {
			rows[y] = reader->GetLine( y );
		}
		// Sums of up to 257 rows fit 16 bits.
		if( int64_t{ 255 } * height <= 65535 ) {
			WriteAccumulator<uint16_t>( rows, width, result.Ptr() );
		} else {
			WriteAccumulator<uint32_t>( rows, width, result.Ptr() );
		}
		for( int y = 0; y < height; y++ ) {
			reader->ReleaseLine( y );
		}
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize, Twk::IObject* ) override
	{
		TWK_INTERNAL_ERROR( "an accumulator has no coordinate converter" );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize ) override
	{
		resultSize = Twk::CSize( sourceSize.cx, 2 * sourceSize.cy - 1 );
		return true;
	}
};

} // namespace

TWK_REGISTER_CLASS( CFastHoughTransformerParams, u"Image.FastHoughTransformerParams" );
TWK_REGISTER_CLASS( CFastHoughTransformer, u"Image.FastHoughTransformerTransformer" );

} // namespace ImageSiblings
