// The texture smoothing filter. The source rows are copied into padded row
// buffers (the rows above the first and below the last repeat them); the
// scalar path computes each pixel from the weight table, the vector paths
// compute each row's weights 16 (SSSE3) or 32 (AVX2) pixels at a time into
// weight rows (the weights to the right neighbour, and to the three
// neighbours below, which the next row reads as its weights to the three
// above) and then as many pixels at a time from them. All give identical
// values.
#include "image/binarization/TextureSmoothFilter.h"

#include "image/model/ImageInfo.h"
#include "image/model/MemoryRasterImage.h"
#include "image/model/WholeLineWriter.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Containers.h"
#include "framework/Errors.h"

#include <array>
#include <cstring>

#include <immintrin.h>

namespace Image {

namespace {

constexpr int MinSide = 3;
constexpr int VectorWidthAbove = 32;
constexpr int Lanes = 16;
constexpr int WideLanes = 32;
// Bytes before and after a row in its padded buffer.
constexpr int Padding = 32;
constexpr int CentreWeight = 25;
// The centre and the three copies of it that stand for a missing column.
constexpr int EndColumnWeight = 4 * CentreWeight;
constexpr int ResultRowAlignment = 16;

// Weights by half the absolute difference, |d| / 2 from 0 to 127.
constexpr std::array<uint8_t, 128> MakeHalfDifferenceWeights()
{
	std::array<uint8_t, 128> weights{};
	for( int h = 0; h < 128; h++ ) {
		weights[h] = static_cast<uint8_t>( 255 / ( h + 10 ) );
	}
	return weights;
}

// The one weight table, constant and complete before any use.
constexpr std::array<uint8_t, 128> HalfDifferenceWeights = MakeHalfDifferenceWeights();

inline int W( int a, int b )
{
	return HalfDifferenceWeights[static_cast<unsigned>( a > b ? a - b : b - a ) >> 1];
}

// One pixel from the table: the rows above and below the image are its
// first and last rows, a missing left or right column is three more copies
// of the centre.
inline uint8_t SmoothPixel( const uint8_t* up, const uint8_t* row, const uint8_t* down, int x, int width )
{
	const int c = row[x];
	unsigned numerator = 0;
	unsigned denominator = 0;
	const auto add = [&]( int p ) {
		const int w = W( p, c );
		numerator += static_cast<unsigned>( p * w );
		denominator += static_cast<unsigned>( w );
	};
	if( x == 0 ) {
		numerator = EndColumnWeight * c;
		denominator = EndColumnWeight;
		add( up[0] );
		add( up[1] );
		add( row[1] );
		add( down[0] );
		add( down[1] );
	} else if( x == width - 1 ) {
		numerator = EndColumnWeight * c;
		denominator = EndColumnWeight;
		add( up[x - 1] );
		add( up[x] );
		add( row[x - 1] );
		add( down[x - 1] );
		add( down[x] );
	} else {
		numerator = CentreWeight * c;
		denominator = CentreWeight;
		add( up[x - 1] );
		add( up[x] );
		add( up[x + 1] );
		add( row[x - 1] );
		add( row[x + 1] );
		add( down[x - 1] );
		add( down[x] );
		add( down[x + 1] );
	}
	return static_cast<uint8_t>( numerator / denominator );
}

// A row of bytes with Padding bytes of room on both sides.
class CPaddedRow {
public:
	explicit CPaddedRow( int width ) : bytes( static_cast<size_t>( width + WideLanes - 1 ) / WideLanes * WideLanes + 2 * Padding, 0 ) {}
	uint8_t* Data() { return bytes.data() + Padding; }
	const uint8_t* Data() const { return bytes.data() + Padding; }

private:
	Twk::CArray<uint8_t> bytes;
};

// The weights between a row and the row below it: to the lower-left,
// lower and lower-right neighbours of every pixel.
struct CLowerWeights {
	explicit CLowerWeights( int width ) : LowerLeft( width ), Lower( width ), LowerRight( width ) {}
	CPaddedRow LowerLeft;
	CPaddedRow Lower;
	CPaddedRow LowerRight;
};

// 16 weights of 16 absolute differences. The table is looked up by half the
// difference h, 0 to 127. Below 48 it is looked up in three 16-entry parts;
// each part gives 255 - W in its own lanes, 0 in the lanes below it and no
// more than the right value in the lanes above it (W falls with h), so the
// largest of them is the right one. From 48 on W is 4, 3, 2 or 1, counted
// down by comparisons (and more than any part there).
constexpr int LookedUpHalfDifferences = 48;

__attribute__( ( target( "ssse3" ) ) ) inline __m128i WeightsOf( __m128i a, __m128i b )
{
	static const auto parts = [] {
		std::array<std::array<uint8_t, 16>, LookedUpHalfDifferences / 16> result{};
		for( size_t k = 0; k < result.size(); k++ ) {
			for( int j = 0; j < 16; j++ ) {
				result[k][j] = static_cast<uint8_t>( 255 - HalfDifferenceWeights[16 * k + j] );
			}
		}
		return result;
	}();
	static_assert( HalfDifferenceWeights[LookedUpHalfDifferences] == 4 && HalfDifferenceWeights[53] == 4 && HalfDifferenceWeights[54] == 3 &&
		HalfDifferenceWeights[75] == 3 && HalfDifferenceWeights[76] == 2 && HalfDifferenceWeights[117] == 2 &&
		HalfDifferenceWeights[118] == 1 && HalfDifferenceWeights[127] == 1 );
	const __m128i difference = _mm_or_si128( _mm_subs_epu8( a, b ), _mm_subs_epu8( b, a ) );
	const __m128i half = _mm_and_si128( _mm_srli_epi16( difference, 1 ), _mm_set1_epi8( 0x7F ) );
	// 255 - W from 48 on (a true comparison is -1), 0 below.
	__m128i inverse = _mm_and_si128( _mm_cmpgt_epi8( half, _mm_set1_epi8( LookedUpHalfDifferences - 1 ) ), _mm_set1_epi8( static_cast<char>( 251 ) ) );
	inverse = _mm_sub_epi8( inverse, _mm_cmpgt_epi8( half, _mm_set1_epi8( 53 ) ) );
	inverse = _mm_sub_epi8( inverse, _mm_cmpgt_epi8( half, _mm_set1_epi8( 75 ) ) );
	inverse = _mm_sub_epi8( inverse, _mm_cmpgt_epi8( half, _mm_set1_epi8( 117 ) ) );
	__m128i index = half;
	for( const auto& part : parts ) {
		inverse = _mm_max_epu8( inverse, _mm_shuffle_epi8( _mm_loadu_si128( reinterpret_cast<const __m128i*>( part.data() ) ), index ) );
		index = _mm_sub_epi8( index, _mm_set1_epi8( 16 ) );
	}
	return _mm_sub_epi8( _mm_set1_epi8( static_cast<char>( 0xFF ) ), inverse );
}

inline __m128i Load( const uint8_t* p )
{
	return _mm_loadu_si128( reinterpret_cast<const __m128i*>( p ) );
}

inline void Store( uint8_t* p, __m128i value )
{
	_mm_storeu_si128( reinterpret_cast<__m128i*>( p ), value );
}

// The weights of row to its right neighbours and to the row below.
__attribute__( ( target( "ssse3" ) ) ) void ComputeRowWeights( const uint8_t* row, const uint8_t* down, int width, uint8_t* right,
	CLowerWeights& lower )
{
	for( int x = 0; x < width; x += Lanes ) {
		const __m128i c = Load( row + x );
		Store( right + x, WeightsOf( c, Load( row + x + 1 ) ) );
		Store( lower.LowerLeft.Data() + x, WeightsOf( c, Load( down + x - 1 ) ) );
		Store( lower.Lower.Data() + x, WeightsOf( c, Load( down + x ) ) );
		Store( lower.LowerRight.Data() + x, WeightsOf( c, Load( down + x + 1 ) ) );
	}
}

// Adds the products of two neighbours' 16 pixels and weights to the 16-bit sums.
__attribute__( ( target( "ssse3" ) ) ) inline void AddNeighbours( __m128i pixels1, __m128i weights1, __m128i pixels2, __m128i weights2,
	__m128i& numeratorLow, __m128i& numeratorHigh )
{
	numeratorLow = _mm_add_epi16( numeratorLow, _mm_maddubs_epi16( _mm_unpacklo_epi8( pixels1, pixels2 ), _mm_unpacklo_epi8( weights1, weights2 ) ) );
	numeratorHigh = _mm_add_epi16( numeratorHigh, _mm_maddubs_epi16( _mm_unpackhi_epi8( pixels1, pixels2 ), _mm_unpackhi_epi8( weights1, weights2 ) ) );
}

// Eight quotients of 16-bit sums (numerators at most 57375, denominators at
// least 9): the truncated single-precision quotient is the integer one.
inline __m128i Divide( __m128i numerator, __m128i denominator )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128 nLow = _mm_cvtepi32_ps( _mm_unpacklo_epi16( numerator, zero ) );
	const __m128 nHigh = _mm_cvtepi32_ps( _mm_unpackhi_epi16( numerator, zero ) );
	const __m128 dLow = _mm_cvtepi32_ps( _mm_unpacklo_epi16( denominator, zero ) );
	const __m128 dHigh = _mm_cvtepi32_ps( _mm_unpackhi_epi16( denominator, zero ) );
	return _mm_packs_epi32( _mm_cvttps_epi32( _mm_div_ps( nLow, dLow ) ), _mm_cvttps_epi32( _mm_div_ps( nHigh, dHigh ) ) );
}

// The inner pixels 1 .. width - 2 of a row, 16 at a time (the lanes past
// them land in the padding of out), from the row's weights and the weights
// of the row above to it.
__attribute__( ( target( "ssse3" ) ) ) void FilterRowVector( const uint8_t* up, const uint8_t* row, const uint8_t* down, int width,
	const uint8_t* right, const CLowerWeights& above, const CLowerWeights& below, uint8_t* out )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i centreWeight = _mm_set1_epi16( CentreWeight );
	for( int x = 1; x < width - 1; x += Lanes ) {
		const __m128i c = Load( row + x );
		__m128i numeratorLow = _mm_mullo_epi16( _mm_unpacklo_epi8( c, zero ), centreWeight );
		__m128i numeratorHigh = _mm_mullo_epi16( _mm_unpackhi_epi8( c, zero ), centreWeight );
		// The weight between a pixel and its upper-left neighbour is the
		// lower-right one of that neighbour, and so on.
		const __m128i upLeft = Load( above.LowerRight.Data() + x - 1 );
		const __m128i upper = Load( above.Lower.Data() + x );
		const __m128i upRight = Load( above.LowerLeft.Data() + x + 1 );
		const __m128i left = Load( right + x - 1 );
		const __m128i toRight = Load( right + x );
		const __m128i downLeft = Load( below.LowerLeft.Data() + x );
		const __m128i lower = Load( below.Lower.Data() + x );
		const __m128i downRight = Load( below.LowerRight.Data() + x );
		AddNeighbours( Load( up + x - 1 ), upLeft, Load( up + x ), upper, numeratorLow, numeratorHigh );
		AddNeighbours( Load( up + x + 1 ), upRight, Load( row + x - 1 ), left, numeratorLow, numeratorHigh );
		AddNeighbours( Load( row + x + 1 ), toRight, Load( down + x - 1 ), downLeft, numeratorLow, numeratorHigh );
		AddNeighbours( Load( down + x ), lower, Load( down + x + 1 ), downRight, numeratorLow, numeratorHigh );
		// Eight weights of at most 25 and the centre's 25 fit a byte.
		const __m128i weights = _mm_add_epi8( _mm_add_epi8( _mm_add_epi8( upLeft, upper ), _mm_add_epi8( upRight, left ) ),
			_mm_add_epi8( _mm_add_epi8( toRight, downLeft ), _mm_add_epi8( lower, downRight ) ) );
		const __m128i denominators = _mm_add_epi8( weights, _mm_set1_epi8( CentreWeight ) );
		const __m128i low = Divide( numeratorLow, _mm_unpacklo_epi8( denominators, zero ) );
		const __m128i high = Divide( numeratorHigh, _mm_unpackhi_epi8( denominators, zero ) );
		Store( out + x, _mm_packus_epi16( low, high ) );
	}
}

// The same kernels 32 pixels at a time. Every unpack is undone by a pack
// of the same 128-bit lane, so the lanes keep their pixels' order.
#define TEXTURE_AVX2 __attribute__( ( target( "avx2" ) ) )

TEXTURE_AVX2 inline __m256i WeightsOf( __m256i a, __m256i b )
{
	static const auto parts = [] {
		std::array<std::array<uint8_t, 32>, LookedUpHalfDifferences / 16> result{};
		for( size_t k = 0; k < result.size(); k++ ) {
			for( int j = 0; j < 32; j++ ) {
				result[k][static_cast<size_t>( j )] = static_cast<uint8_t>( 255 - HalfDifferenceWeights[16 * k + j % 16] );
			}
		}
		return result;
	}();
	const __m256i difference = _mm256_or_si256( _mm256_subs_epu8( a, b ), _mm256_subs_epu8( b, a ) );
	const __m256i half = _mm256_and_si256( _mm256_srli_epi16( difference, 1 ), _mm256_set1_epi8( 0x7F ) );
	__m256i inverse = _mm256_and_si256( _mm256_cmpgt_epi8( half, _mm256_set1_epi8( LookedUpHalfDifferences - 1 ) ),
		_mm256_set1_epi8( static_cast<char>( 251 ) ) );
	inverse = _mm256_sub_epi8( inverse, _mm256_cmpgt_epi8( half, _mm256_set1_epi8( 53 ) ) );
	inverse = _mm256_sub_epi8( inverse, _mm256_cmpgt_epi8( half, _mm256_set1_epi8( 75 ) ) );
	inverse = _mm256_sub_epi8( inverse, _mm256_cmpgt_epi8( half, _mm256_set1_epi8( 117 ) ) );
	__m256i index = half;
	for( const auto& part : parts ) {
		inverse = _mm256_max_epu8( inverse, _mm256_shuffle_epi8( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( part.data() ) ), index ) );
		index = _mm256_sub_epi8( index, _mm256_set1_epi8( 16 ) );
	}
	return _mm256_sub_epi8( _mm256_set1_epi8( static_cast<char>( 0xFF ) ), inverse );
}

TEXTURE_AVX2 inline __m256i LoadWide( const uint8_t* p )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( p ) );
}

TEXTURE_AVX2 inline void StoreWide( uint8_t* p, __m256i value )
{
	_mm256_storeu_si256( reinterpret_cast<__m256i*>( p ), value );
}

TEXTURE_AVX2 void ComputeRowWeightsAvx2( const uint8_t* row, const uint8_t* down, int width, uint8_t* right, CLowerWeights& lower )
{
	for( int x = 0; x < width; x += WideLanes ) {
		const __m256i c = LoadWide( row + x );
		StoreWide( right + x, WeightsOf( c, LoadWide( row + x + 1 ) ) );
		StoreWide( lower.LowerLeft.Data() + x, WeightsOf( c, LoadWide( down + x - 1 ) ) );
		StoreWide( lower.Lower.Data() + x, WeightsOf( c, LoadWide( down + x ) ) );
		StoreWide( lower.LowerRight.Data() + x, WeightsOf( c, LoadWide( down + x + 1 ) ) );
	}
}

TEXTURE_AVX2 inline void AddNeighbours( __m256i pixels1, __m256i weights1, __m256i pixels2, __m256i weights2, __m256i& numeratorLow,
	__m256i& numeratorHigh )
{
	numeratorLow = _mm256_add_epi16(
		numeratorLow, _mm256_maddubs_epi16( _mm256_unpacklo_epi8( pixels1, pixels2 ), _mm256_unpacklo_epi8( weights1, weights2 ) ) );
	numeratorHigh = _mm256_add_epi16(
		numeratorHigh, _mm256_maddubs_epi16( _mm256_unpackhi_epi8( pixels1, pixels2 ), _mm256_unpackhi_epi8( weights1, weights2 ) ) );
}

TEXTURE_AVX2 inline __m256i Divide( __m256i numerator, __m256i denominator )
{
	const __m256i zero = _mm256_setzero_si256();
	const __m256 nLow = _mm256_cvtepi32_ps( _mm256_unpacklo_epi16( numerator, zero ) );
	const __m256 nHigh = _mm256_cvtepi32_ps( _mm256_unpackhi_epi16( numerator, zero ) );
	const __m256 dLow = _mm256_cvtepi32_ps( _mm256_unpacklo_epi16( denominator, zero ) );
	const __m256 dHigh = _mm256_cvtepi32_ps( _mm256_unpackhi_epi16( denominator, zero ) );
	return _mm256_packs_epi32( _mm256_cvttps_epi32( _mm256_div_ps( nLow, dLow ) ), _mm256_cvttps_epi32( _mm256_div_ps( nHigh, dHigh ) ) );
}

TEXTURE_AVX2 void FilterRowAvx2( const uint8_t* up, const uint8_t* row, const uint8_t* down, int width, const uint8_t* right,
	const CLowerWeights& above, const CLowerWeights& below, uint8_t* out )
{
	const __m256i zero = _mm256_setzero_si256();
	const __m256i centreWeight = _mm256_set1_epi16( CentreWeight );
	for( int x = 1; x < width - 1; x += WideLanes ) {
		const __m256i c = LoadWide( row + x );
		__m256i numeratorLow = _mm256_mullo_epi16( _mm256_unpacklo_epi8( c, zero ), centreWeight );
		__m256i numeratorHigh = _mm256_mullo_epi16( _mm256_unpackhi_epi8( c, zero ), centreWeight );
		const __m256i upLeft = LoadWide( above.LowerRight.Data() + x - 1 );
		const __m256i upper = LoadWide( above.Lower.Data() + x );
		const __m256i upRight = LoadWide( above.LowerLeft.Data() + x + 1 );
		const __m256i left = LoadWide( right + x - 1 );
		const __m256i toRight = LoadWide( right + x );
		const __m256i downLeft = LoadWide( below.LowerLeft.Data() + x );
		const __m256i lower = LoadWide( below.Lower.Data() + x );
		const __m256i downRight = LoadWide( below.LowerRight.Data() + x );
		AddNeighbours( LoadWide( up + x - 1 ), upLeft, LoadWide( up + x ), upper, numeratorLow, numeratorHigh );
		AddNeighbours( LoadWide( up + x + 1 ), upRight, LoadWide( row + x - 1 ), left, numeratorLow, numeratorHigh );
		AddNeighbours( LoadWide( row + x + 1 ), toRight, LoadWide( down + x - 1 ), downLeft, numeratorLow, numeratorHigh );
		AddNeighbours( LoadWide( down + x ), lower, LoadWide( down + x + 1 ), downRight, numeratorLow, numeratorHigh );
		const __m256i weights = _mm256_add_epi8( _mm256_add_epi8( _mm256_add_epi8( upLeft, upper ), _mm256_add_epi8( upRight, left ) ),
			_mm256_add_epi8( _mm256_add_epi8( toRight, downLeft ), _mm256_add_epi8( lower, downRight ) ) );
		const __m256i denominators = _mm256_add_epi8( weights, _mm256_set1_epi8( CentreWeight ) );
		const __m256i low = Divide( numeratorLow, _mm256_unpacklo_epi8( denominators, zero ) );
		const __m256i high = Divide( numeratorHigh, _mm256_unpackhi_epi8( denominators, zero ) );
		StoreWide( out + x, _mm256_packus_epi16( low, high ) );
	}
}

bool HasAvx2()
{
	static const bool has = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return has;
}

bool HasSsse3()
{
	static const bool has = ( Drennix::GetProcessorFeatures() & Drennix::PF_SSSE3 ) != 0;
	return has;
}

// Source row y copied into a padded row; the source line is held only for
// the copy.
void CopySourceRow( IGrayImageReader& reader, int y, int width, uint8_t* out )
{
	const CGrayColor* line = reader.GetLine( y );
	std::memcpy( out, line, static_cast<size_t>( width ) );
	reader.ReleaseLine( y );
}

} // namespace

int CTextureSmoothFilter::Weight( int d )
{
	TWK_ASSERT( d >= -255 && d <= 255 );
	return HalfDifferenceWeights[static_cast<unsigned>( d < 0 ? -d : d ) >> 1];
}

CTextureSmoothFilter::CTextureSmoothFilter( IImage* source )
{
	if( source == nullptr || source->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the texture smoothing filter takes gray images" );
	}
	image = source;
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	vector = width > VectorWidthAbove && HasSsse3();
}

Twk::CPtr<IImage> CTextureSmoothFilter::Smooth( bool inHeap )
{
	if( width < MinSide || height < MinSide ) {
		return image;
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	Twk::CPtr<IImage> result;
	if( inHeap ) {
		result = new CMemoryRasterImage<CGrayColor>( info.Ptr(), ResultRowAlignment );
	} else {
		result = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), ResultRowAlignment );
	}
	const Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( result.Ptr() );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );

	// Three rows in turn: row y sits in rows[y % 3].
	CPaddedRow rows[3] = { CPaddedRow( width ), CPaddedRow( width ), CPaddedRow( width ) };
	CPaddedRow out( width );
	CPaddedRow right( width );
	CLowerWeights weights[2] = { CLowerWeights( width ), CLowerWeights( width ) };
	CopySourceRow( *reader, 0, width, rows[0].Data() );
	CopySourceRow( *reader, 1, width, rows[1].Data() );
	// The wide kernels where the row holds a whole register of pixels.
	const bool wide = vector && width > WideLanes && HasAvx2();
	const auto rowWeights = wide ? ComputeRowWeightsAvx2 : ComputeRowWeights;
	const auto filterRow = wide ? FilterRowAvx2 : FilterRowVector;
	if( vector ) {
		// The weights of row 0 to itself stand for the row above it.
		rowWeights( rows[0].Data(), rows[0].Data(), width, right.Data(), weights[0] );
	}
	for( int y = 0; y < height; y++ ) {
		if( y + 1 < height && y >= 1 ) {
			CopySourceRow( *reader, y + 1, width, rows[( y + 1 ) % 3].Data() );
		}
		const uint8_t* up = rows[( y == 0 ? 0 : y - 1 ) % 3].Data();
		const uint8_t* row = rows[y % 3].Data();
		const uint8_t* down = rows[( y + 1 < height ? y + 1 : y ) % 3].Data();
		uint8_t* target = out.Data();
		if( vector ) {
			const CLowerWeights& above = weights[y % 2];
			CLowerWeights& below = weights[( y + 1 ) % 2];
			rowWeights( row, down, width, right.Data(), below );
			filterRow( up, row, down, width, right.Data(), above, below, target );
			target[0] = SmoothPixel( up, row, down, 0, width );
			target[width - 1] = SmoothPixel( up, row, down, width - 1, width );
		} else {
			for( int x = 0; x < width; x++ ) {
				target[x] = SmoothPixel( up, row, down, x, width );
			}
		}
		CGrayColor* line = GetLineBufferToOverwrite<CGrayColor>( *writer, y );
		std::memcpy( line, target, static_cast<size_t>( width ) );
		writer->ReleaseLine( y );
	}
	return result;
}

} // namespace Image
