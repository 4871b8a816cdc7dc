// The threshold map of the main binarizer: built from the mean levels of the
// nearby text edges through sliding column windows, its undecided points
// filled from the cells' level threshold tables (after the smooth background,
// MainBinarizerBackground.cpp), its gaps interpolated along the rows and from
// neighbouring rows, and lifted under two-sided edges.
#include "image/binarization/MainBinarizer.h"

#include "image/binarization/BinarizationRows.h"
#include "image/binarization/SlidingColumnWindow.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"

#include "core/drennix/ProcessorFeatures.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace Image {

namespace {

// The map's rows in image memory.
constexpr int MapRowAlignment = 4;
// Margins of the windows: text edges and doubtful objects within 8 pixels
// decide a point; pixels within one column of a text edge stay out of the
// cell tables.
constexpr int DecidingMargin = 8;
constexpr int TextEdgeMargin = 1;
constexpr int MeanScaleShift = 12;
constexpr int64_t MeanRounding = 2048;
// Gaps of the map rows up to this long are interpolated, longer ones copied.
constexpr int MaxInterpolatedGap = 64;
constexpr int SeedBandRows = 16;
// Bins around a point's level that take the value found for it.
constexpr int FilledBinReach = 2;
// Cells this far apart (squared distance of their centres) share what one
// lends the other with the lender's own table.
constexpr int64_t FarCellDistance = 20481;
constexpr int NearestCellsWanted = 4;

using Table = CLevelThresholdTable;

// The quotient of integer division, through doubles: exact for magnitudes
// below 2^31 (a quotient k - e with e at least 1 / count is never rounded
// up to k in 53 bits), and truncated towards zero as integer division is.
inline int64_t MeanOf( int64_t sum, int32_t count )
{
	if( sum >= INT32_MIN && sum <= INT32_MAX ) {
		return static_cast<int64_t>( static_cast<double>( sum ) / count );
	}
	return sum / count;
}

// Which columns of a map point lie away from the text edges.
enum TPointFlags : uint8_t { PF_FirstFar = 1, PF_SecondFar = 2 };

// The windows of a row of the threshold map: the changes of the counts (and
// of the text edges' sum) from column to column, and the columns under
// rejected objects.
struct CMapRowWindows {
	const int32_t* TextChanges;
	const int64_t* SumChanges;
	const int32_t* DoubtfulChanges;
	const int32_t* NearChanges;
	const uint8_t* Rejected;
	int Width;
	int MapWidth;
};

// The windows summed up to the last column handled.
struct CRunningCounts {
	int32_t Text = 0;
	int64_t Sum = 0;
	int32_t Doubtful = 0;
	int32_t Near = 0;
};

// Points [first, MapWidth) of the row, the counts summed up to column
// 2 first - 1: the mean level of the text edges near the point's columns
// (the second column's when both have some), none (0) on rejected objects
// and near doubtful ones, undecided (255) without text edges near; and
// which of its columns lie away from the text edges.
void DecidePoints( const CMapRowWindows& row, int first, CRunningCounts& running, uint8_t* points, uint8_t* flags )
{
	// The last mean's count and sum: neighbouring points often repeat them.
	int32_t meanCount = 0;
	int64_t meanSum = 0;
	int meanValue = 0;
	for( int i = first; i < row.MapWidth; i++ ) {
		const int x0 = 2 * i;
		running.Text += row.TextChanges[x0];
		running.Sum += row.SumChanges[x0];
		running.Doubtful += row.DoubtfulChanges[x0];
		running.Near += row.NearChanges[x0];
		const CRunningCounts at0 = running;
		// The point's second column, when the page has one.
		const bool second = x0 + 1 < row.Width;
		const int x1 = second ? x0 + 1 : x0;
		if( second ) {
			running.Text += row.TextChanges[x1];
			running.Sum += row.SumChanges[x1];
			running.Doubtful += row.DoubtfulChanges[x1];
			running.Near += row.NearChanges[x1];
		}
		int v = CThresholdMap::Undecided;
		if( running.Text > 0 || at0.Text > 0 ) {
			const int32_t count = running.Text > 0 ? running.Text : at0.Text;
			const int64_t sum = running.Text > 0 ? running.Sum : at0.Sum;
			if( count != meanCount || sum != meanSum ) {
				meanValue = static_cast<int>( std::min<int64_t>( MeanOf( ( sum + MeanRounding ) >> MeanScaleShift, count ), 255 ) );
				meanCount = count;
				meanSum = sum;
			}
			v = meanValue;
		}
		if( row.Rejected[x0] != 0 || row.Rejected[x1] != 0 || at0.Doubtful > 0 || running.Doubtful > 0 ) {
			v = CThresholdMap::Unknown;
		}
		points[i] = static_cast<uint8_t>( v );
		flags[i] = static_cast<uint8_t>( ( at0.Near == 0 ? PF_FirstFar : 0 ) | ( second && running.Near == 0 ? PF_SecondFar : 0 ) );
	}
}

#define MAP_AVX2 __attribute__( ( target( "avx2" ) ) )

// Prefix sums of 8 and 4 lanes, and their last lanes broadcast. The carries
// from block to block are broadcast sums too: each block adds its local
// sums to them, so that the chain from block to block is one addition.
MAP_AVX2 inline __m256i PrefixSum32( __m256i x )
{
	x = _mm256_add_epi32( x, _mm256_slli_si256( x, 4 ) );
	x = _mm256_add_epi32( x, _mm256_slli_si256( x, 8 ) );
	const __m256i low = _mm256_shuffle_epi32( x, _MM_SHUFFLE( 3, 3, 3, 3 ) );
	return _mm256_add_epi32( x, _mm256_permute2x128_si256( low, low, 0x08 ) );
}

MAP_AVX2 inline __m256i Last32( __m256i x )
{
	return _mm256_permutevar8x32_epi32( x, _mm256_set1_epi32( 7 ) );
}

MAP_AVX2 inline __m256i PrefixSum64( __m256i x )
{
	x = _mm256_add_epi64( x, _mm256_slli_si256( x, 8 ) );
	const __m256i low = _mm256_permute4x64_epi64( x, _MM_SHUFFLE( 1, 1, 0, 0 ) );
	return _mm256_add_epi64( x, _mm256_blend_epi32( _mm256_setzero_si256(), low, 0xF0 ) );
}

MAP_AVX2 inline __m256i Last64( __m256i x )
{
	return _mm256_permute4x64_epi64( x, _MM_SHUFFLE( 3, 3, 3, 3 ) );
}

template<class T>
MAP_AVX2 inline __m256i Load( const T* p )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( p ) );
}

// 8 values of 0 to 255 as bytes.
MAP_AVX2 inline void StoreBytes( uint8_t* out, __m256i values )
{
	const __m128i words = _mm_packus_epi32( _mm256_castsi256_si128( values ), _mm256_extracti128_si256( values, 1 ) );
	_mm_storel_epi64( reinterpret_cast<__m128i*>( out ), _mm_packus_epi16( words, words ) );
}

// The even and the odd lanes of 16 columns (8 a register): the points' first
// and second columns.
MAP_AVX2 inline void SplitColumns( __m256i a, __m256i b, __m256i& first, __m256i& second )
{
	const __m256i order = _mm256_setr_epi32( 0, 2, 4, 6, 1, 3, 5, 7 );
	const __m256i x = _mm256_permutevar8x32_epi32( a, order );
	const __m256i y = _mm256_permutevar8x32_epi32( b, order );
	first = _mm256_permute2x128_si256( x, y, 0x20 );
	second = _mm256_permute2x128_si256( x, y, 0x31 );
}

// The counts of 16 columns from their changes, the carry running from the
// first 8 to the next: at the points' first and second columns.
MAP_AVX2 inline void PointCounts( const int32_t* changes, __m256i& carry, __m256i& first, __m256i& second )
{
	const __m256i low = PrefixSum32( Load( changes ) );
	const __m256i high = _mm256_add_epi32( PrefixSum32( Load( changes + 8 ) ), Last32( low ) );
	SplitColumns( _mm256_add_epi32( low, carry ), _mm256_add_epi32( high, carry ), first, second );
	carry = _mm256_add_epi32( carry, Last32( high ) );
}

// The scaled sums of the deciding columns of 4 points (8 columns), narrowed to 32 bits.
MAP_AVX2 inline __m128i DecidingSums( __m256i a, __m256i b, __m256i secondDecides, bool& exact )
{
	const __m256i first = _mm256_permute4x64_epi64( _mm256_unpacklo_epi64( a, b ), _MM_SHUFFLE( 3, 1, 2, 0 ) );
	const __m256i second = _mm256_permute4x64_epi64( _mm256_unpackhi_epi64( a, b ), _MM_SHUFFLE( 3, 1, 2, 0 ) );
	const __m256i sum = _mm256_add_epi64( _mm256_blendv_epi8( first, second, secondDecides ), _mm256_set1_epi64x( MeanRounding ) );
	// Non-negative and below 2^43: the shifted sum fits 31 bits.
	exact = exact && _mm256_testz_si256( sum, _mm256_set1_epi64x( static_cast<int64_t>( ~( ( uint64_t{ 1 } << 43 ) - 1 ) ) ) );
	const __m256i shifted = _mm256_srli_epi64( sum, MeanScaleShift );
	return _mm256_castsi256_si128( _mm256_permutevar8x32_epi32( shifted, _mm256_setr_epi32( 0, 2, 4, 6, 0, 2, 4, 6 ) ) );
}

// DecidePoints for the blocks of 8 points whose 16 columns lie inside the
// row, from point 0 on; answers the first point not done. The same
// arithmetic: the quotients through doubles, exact for the 31-bit sums
// (a block with another sum is left to DecidePoints).
MAP_AVX2 int DecidePointsAvx2( const CMapRowWindows& row, CRunningCounts& running, uint8_t* points, uint8_t* flags )
{
	__m256i textCarry = _mm256_set1_epi32( running.Text );
	__m256i doubtfulCarry = _mm256_set1_epi32( running.Doubtful );
	__m256i nearCarry = _mm256_set1_epi32( running.Near );
	__m256i sumCarry = _mm256_set1_epi64x( running.Sum );
	const __m256i zero = _mm256_setzero_si256();
	int i = 0;
	for( ; 2 * i + 16 <= row.Width && i + 8 <= row.MapWidth; i += 8 ) {
		const int x = 2 * i;
		// A block where no window changes (the paper and pictures away from
		// the edges) has the counts it starts with at every point.
		const __m256i changes = _mm256_or_si256(
			_mm256_or_si256( _mm256_or_si256( Load( row.TextChanges + x ), Load( row.TextChanges + x + 8 ) ),
				_mm256_or_si256( Load( row.DoubtfulChanges + x ), Load( row.DoubtfulChanges + x + 8 ) ) ),
			_mm256_or_si256( _mm256_or_si256( Load( row.NearChanges + x ), Load( row.NearChanges + x + 8 ) ),
				_mm256_or_si256( _mm256_or_si256( Load( row.SumChanges + x ), Load( row.SumChanges + x + 4 ) ),
					_mm256_or_si256( Load( row.SumChanges + x + 8 ), Load( row.SumChanges + x + 12 ) ) ) ) );
		if( _mm256_testz_si256( changes, changes ) ) {
			const int32_t count = _mm256_cvtsi256_si32( textCarry );
			int v = CThresholdMap::Undecided;
			if( count > 0 ) {
				v = static_cast<int>( std::min<int64_t>( MeanOf( ( _mm256_extract_epi64( sumCarry, 0 ) + MeanRounding ) >> MeanScaleShift, count ), 255 ) );
			}
			if( _mm256_cvtsi256_si32( doubtfulCarry ) > 0 ) {
				v = CThresholdMap::Unknown;
			}
			const __m128i rejectedPairs = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row.Rejected + x ) );
			const __m128i rejectedPoints = _mm_or_si128( _mm_and_si128( rejectedPairs, _mm_set1_epi16( 0xFF ) ), _mm_srli_epi16( rejectedPairs, 8 ) );
			const __m256i blocked = _mm256_cmpgt_epi32( _mm256_cvtepu16_epi32( rejectedPoints ), zero );
			// The byte the map keeps of the value (as DecidePoints stores it).
			StoreBytes( points + i, _mm256_andnot_si256( blocked, _mm256_set1_epi32( static_cast<uint8_t>( v ) ) ) );
			StoreBytes( flags + i, _mm256_set1_epi32( _mm256_cvtsi256_si32( nearCarry ) == 0 ? PF_FirstFar | PF_SecondFar : 0 ) );
			continue;
		}
		const __m256i saved[] = { textCarry, doubtfulCarry, nearCarry, sumCarry };
		__m256i text0, text1, doubtful0, doubtful1, near0, near1;
		PointCounts( row.TextChanges + x, textCarry, text0, text1 );
		PointCounts( row.DoubtfulChanges + x, doubtfulCarry, doubtful0, doubtful1 );
		PointCounts( row.NearChanges + x, nearCarry, near0, near1 );
		// The carry runs from column to column, in order.
		const __m256i local0 = PrefixSum64( Load( row.SumChanges + x ) );
		const __m256i local1 = PrefixSum64( Load( row.SumChanges + x + 4 ) );
		const __m256i local2 = PrefixSum64( Load( row.SumChanges + x + 8 ) );
		const __m256i local3 = PrefixSum64( Load( row.SumChanges + x + 12 ) );
		const __m256i s0 = _mm256_add_epi64( local0, sumCarry );
		sumCarry = _mm256_add_epi64( sumCarry, Last64( local0 ) );
		const __m256i s1 = _mm256_add_epi64( local1, sumCarry );
		sumCarry = _mm256_add_epi64( sumCarry, Last64( local1 ) );
		const __m256i s2 = _mm256_add_epi64( local2, sumCarry );
		sumCarry = _mm256_add_epi64( sumCarry, Last64( local2 ) );
		const __m256i s3 = _mm256_add_epi64( local3, sumCarry );
		sumCarry = _mm256_add_epi64( sumCarry, Last64( local3 ) );
		const __m256i secondDecides = _mm256_cmpgt_epi32( text1, zero );
		const __m256i count = _mm256_blendv_epi8( text0, text1, secondDecides );
		bool exact = true;
		const __m128i sumsLow = DecidingSums( s0, s1, _mm256_cvtepi32_epi64( _mm256_castsi256_si128( secondDecides ) ), exact );
		const __m128i sumsHigh = DecidingSums( s2, s3, _mm256_cvtepi32_epi64( _mm256_extracti128_si256( secondDecides, 1 ) ), exact );
		if( !exact ) {
			running = CRunningCounts{ _mm256_cvtsi256_si32( saved[0] ), _mm256_extract_epi64( saved[3], 0 ), _mm256_cvtsi256_si32( saved[1] ),
				_mm256_cvtsi256_si32( saved[2] ) };
			const CMapRowWindows block{ row.TextChanges, row.SumChanges, row.DoubtfulChanges, row.NearChanges, row.Rejected, row.Width, i + 8 };
			DecidePoints( block, i, running, points, flags );
			textCarry = _mm256_set1_epi32( running.Text );
			doubtfulCarry = _mm256_set1_epi32( running.Doubtful );
			nearCarry = _mm256_set1_epi32( running.Near );
			sumCarry = _mm256_set1_epi64x( running.Sum );
			continue;
		}
		const __m256i decided = _mm256_cmpgt_epi32( count, zero );
		// No division by 0: undecided points divide by 1.
		const __m256i divisor = _mm256_blendv_epi8( _mm256_set1_epi32( 1 ), count, decided );
		const __m128i meansLow = _mm256_cvttpd_epi32(
			_mm256_div_pd( _mm256_cvtepi32_pd( sumsLow ), _mm256_cvtepi32_pd( _mm256_castsi256_si128( divisor ) ) ) );
		const __m128i meansHigh = _mm256_cvttpd_epi32(
			_mm256_div_pd( _mm256_cvtepi32_pd( sumsHigh ), _mm256_cvtepi32_pd( _mm256_extracti128_si256( divisor, 1 ) ) ) );
		__m256i v = _mm256_min_epi32( _mm256_set_m128i( meansHigh, meansLow ), _mm256_set1_epi32( 255 ) );
		v = _mm256_blendv_epi8( _mm256_set1_epi32( CThresholdMap::Undecided ), v, decided );
		// Rejected objects under either column, doubtful ones near either.
		const __m128i rejectedPairs = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row.Rejected + x ) );
		const __m128i rejectedPoints = _mm_or_si128( _mm_and_si128( rejectedPairs, _mm_set1_epi16( 0xFF ) ), _mm_srli_epi16( rejectedPairs, 8 ) );
		const __m256i blocked = _mm256_or_si256( _mm256_cmpgt_epi32( _mm256_cvtepu16_epi32( rejectedPoints ), zero ),
			_mm256_or_si256( _mm256_cmpgt_epi32( doubtful0, zero ), _mm256_cmpgt_epi32( doubtful1, zero ) ) );
		v = _mm256_andnot_si256( blocked, v );
		const __m256i far = _mm256_or_si256( _mm256_and_si256( _mm256_cmpeq_epi32( near0, zero ), _mm256_set1_epi32( PF_FirstFar ) ),
			_mm256_and_si256( _mm256_cmpeq_epi32( near1, zero ), _mm256_set1_epi32( PF_SecondFar ) ) );
		StoreBytes( points + i, v );
		StoreBytes( flags + i, far );
	}
	running = CRunningCounts{ _mm256_cvtsi256_si32( textCarry ), _mm256_extract_epi64( sumCarry, 0 ), _mm256_cvtsi256_si32( doubtfulCarry ),
		_mm256_cvtsi256_si32( nearCarry ) };
	return i;
}

bool UseAvx2()
{
	static const bool supported = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return supported;
}

// The pixels a row hands to the cells' tables, the repeats of one bin of
// one table added up before they are stored: neighbouring pixels of the
// paper mostly fall into the same bin.
class CCollectedLevels {
public:
	void Add( CLevelThresholdCell* cellRow, int x, int level, int threshold )
	{
		CLevelThresholdCell& cell = cellRow[x / CMainBinarizer::CellSide];
		Table* table = level <= threshold ? &cell.First : &cell.Second;
		const int bin = Table::Bin( level );
		if( table != pendingTable || bin != pendingBin ) {
			Flush();
			pendingTable = table;
			pendingBin = bin;
		}
		pendingValues += threshold;
		pendingCount++;
	}
	void Flush()
	{
		if( pendingTable != nullptr ) {
			pendingTable->Values[pendingBin] += pendingValues;
			pendingTable->Counts[pendingBin] += pendingCount;
		}
		pendingTable = nullptr;
		pendingValues = 0;
		pendingCount = 0;
	}

private:
	Table* pendingTable = nullptr;
	int pendingBin = 0;
	int32_t pendingValues = 0;
	int32_t pendingCount = 0;
};

// Hands the pixels of the row's points [first, last) that go to the tables
// to collected, in order: the decided points' columns away from the text
// edges.
inline void CollectPointLevels( const uint8_t* points, const uint8_t* flags, const uint8_t* levels, int first, int last,
	CLevelThresholdCell* cellRow, CCollectedLevels& collected )
{
	for( int i = first; i < last; i++ ) {
		const int v = points[i];
		if( v == CThresholdMap::Unknown || v == CThresholdMap::Undecided ) {
			continue;
		}
		if( ( flags[i] & PF_FirstFar ) != 0 ) {
			collected.Add( cellRow, 2 * i, levels[2 * i], v );
		}
		if( ( flags[i] & PF_SecondFar ) != 0 ) {
			collected.Add( cellRow, 2 * i + 1, levels[2 * i + 1], v );
		}
	}
}

// CollectPointLevels over blocks of 32 points (64 columns, one cell) from
// point 0 on, answering the first point not done: the pixels picked by
// masks and added one by one without branches (the sums do not depend on
// the order).
MAP_AVX2 int CollectPointLevelsAvx2( const uint8_t* points, const uint8_t* flags, const uint8_t* levels, int mapWidth,
	CLevelThresholdCell* cellRow )
{
	static_assert( CMainBinarizer::CellSide == 64 );
	const __m256i unknown = _mm256_set1_epi8( static_cast<char>( CThresholdMap::Unknown ) );
	const __m256i undecided = _mm256_set1_epi8( static_cast<char>( CThresholdMap::Undecided ) );
	const __m256i firstFar = _mm256_set1_epi8( PF_FirstFar );
	const __m256i secondFar = _mm256_set1_epi8( PF_SecondFar );
	int i = 0;
	for( ; i + 32 <= mapWidth; i += 32 ) {
		const __m256i v = Load( points + i );
		const __m256i f = Load( flags + i );
		const uint32_t skipped =
			static_cast<uint32_t>( _mm256_movemask_epi8( _mm256_or_si256( _mm256_cmpeq_epi8( v, unknown ), _mm256_cmpeq_epi8( v, undecided ) ) ) );
		const uint32_t firsts = static_cast<uint32_t>( _mm256_movemask_epi8( _mm256_cmpeq_epi8( _mm256_and_si256( f, firstFar ), firstFar ) ) );
		const uint32_t seconds =
			static_cast<uint32_t>( _mm256_movemask_epi8( _mm256_cmpeq_epi8( _mm256_and_si256( f, secondFar ), secondFar ) ) );
		CLevelThresholdCell& cell = cellRow[i / 32];
		Table* const tables[] = { &cell.First, &cell.Second };
		const uint8_t* const blockPoints = points + i;
		const uint8_t* const blockLevels = levels + 2 * i;
		const auto add = [&]( uint32_t picked, int column ) {
			for( ; picked != 0; picked &= picked - 1 ) {
				const int k = __builtin_ctz( picked );
				const int threshold = blockPoints[k];
				const int level = blockLevels[2 * k + column];
				Table& table = *tables[level > threshold ? 1 : 0];
				table.Values[Table::Bin( level )] += threshold;
				table.Counts[Table::Bin( level )]++;
			}
		};
		add( firsts & ~skipped, 0 );
		add( seconds & ~skipped, 1 );
	}
	return i;
}

// Whether one of count points is undecided, sixteen a step.
bool AnyUndecided( const uint8_t* points, int count )
{
	const __m128i undecided = _mm_set1_epi8( static_cast<char>( CThresholdMap::Undecided ) );
	int i = 0;
	for( ; i + 16 <= count; i += 16 ) {
		if( _mm_movemask_epi8( _mm_cmpeq_epi8( _mm_loadu_si128( reinterpret_cast<const __m128i*>( points + i ) ), undecided ) ) != 0 ) {
			return true;
		}
	}
	return std::find( points + i, points + count, CThresholdMap::Undecided ) != points + count;
}

// The rings around a cell, clipped to the grid: visit( cell ) for the border
// cells of ring k in order (top and bottom row by column, then left and right
// column by row); answers whether the ring covers the whole grid.
template<class TVisit>
bool VisitRing( int columns, int rows, int c, int r, int k, TVisit&& visit )
{
	const int left = std::max( c - k, 0 );
	const int right = std::min( columns, c + k + 1 ) - 1;
	const int top = std::max( r - k, 0 );
	const int bottom = std::min( rows, r + k + 1 ) - 1;
	for( int x = left; x <= right; x++ ) {
		visit( top * columns + x );
		visit( bottom * columns + x );
	}
	for( int y = top + 1; y < bottom; y++ ) {
		visit( y * columns + left );
		visit( y * columns + right );
	}
	return left == 0 && top == 0 && right == columns - 1 && bottom == rows - 1;
}

// The straight line over the zero run [start, end), closed on the right;
// a run from the row's start takes the point at end.
void InterpolateGap( uint8_t* row, int start, int end )
{
	if( start == 0 ) {
		std::fill( row, row + end, row[end] );
		return;
	}
	const int64_t a = row[start - 1];
	const int64_t b = row[end];
	const int64_t step = ( b - a ) * 32768 / ( end - start + 1 );
	for( int k = 1; k <= end - start; k++ ) {
		row[start + k - 1] = static_cast<uint8_t>( ( a * 32768 + k * step + 16384 ) >> 15 );
	}
}

// The first index from x on below width whose byte is (zero) or is not
// (!zero) 0; width when there is none. Sixteen bytes a step.
template<bool Zero>
int FindByte( const uint8_t* row, int x, int width )
{
	const __m128i zeros = _mm_setzero_si128();
	for( ; x + 16 <= width; x += 16 ) {
		const int mask = _mm_movemask_epi8( _mm_cmpeq_epi8( _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x ) ), zeros ) );
		const int found = Zero ? mask : ~mask & 0xFFFF;
		if( found != 0 ) {
			return x + __builtin_ctz( static_cast<unsigned>( found ) );
		}
	}
	while( x < width && ( row[x] == 0 ) != Zero ) {
		x++;
	}
	return x;
}

// Hands every zero run [start, end) of the row to fill( start, end ).
template<class TFill>
void ForEachZeroRun( uint8_t* row, int width, TFill&& fill )
{
	for( int x = FindByte<true>( row, 0, width ); x < width; x = FindByte<true>( row, x, width ) ) {
		const int start = x;
		x = FindByte<false>( row, x, width );
		fill( start, x );
	}
}

// The horizontal phase of a band row; whether the row has no zero left.
bool FillRowGaps( uint8_t* row, int width )
{
	bool filled = true;
	ForEachZeroRun( row, width, [&]( int start, int end ) {
		const int length = end - start;
		if( end < width ) {
			if( length <= MaxInterpolatedGap ) {
				InterpolateGap( row, start, end );
			} else {
				filled = false;
			}
		} else if( start > 0 && length <= MaxInterpolatedGap ) {
			std::fill( row + start, row + end, row[start - 1] );
		} else {
			filled = false;
		}
	} );
	return filled;
}

// The vertical phase of a band: every column's zero runs from the points
// above and below. -1 when a column is all zero, else the first row
// without zeros (or -1).
int FillBandColumns( CThresholdMap& map, int first, int rows )
{
	for( int x = 0; x < map.Width; x++ ) {
		const auto at = [&]( int i ) -> uint8_t& { return map.Row( first + i )[x]; };
		for( int i = 0; i < rows; ) {
			if( at( i ) != 0 ) {
				i++;
				continue;
			}
			const int start = i;
			while( i < rows && at( i ) == 0 ) {
				i++;
			}
			if( start == 0 && i == rows ) {
				return -1;
			}
			if( start == 0 ) {
				for( int k = 0; k < i; k++ ) {
					at( k ) = at( i );
				}
			} else if( i == rows ) {
				for( int k = start; k < rows; k++ ) {
					at( k ) = at( start - 1 );
				}
			} else {
				const int64_t a = at( start - 1 );
				const int64_t b = at( i );
				const int64_t step = ( b - a ) * 32768 / ( i - start + 1 );
				for( int k = 1; k <= i - start; k++ ) {
					at( start + k - 1 ) = static_cast<uint8_t>( ( a * 32768 + k * step + 16384 ) >> 15 );
				}
			}
		}
	}
	for( int i = 0; i < rows; i++ ) {
		const uint8_t* row = map.Row( first + i );
		if( std::find( row, row + map.Width, 0 ) == row + map.Width ) {
			return i;
		}
	}
	return -1;
}

// The first row of a band of map rows that can seed the filling, its gaps
// closed; -1 when none. Rows changed on the way stay changed.
int FillBandGaps( CThresholdMap& map, int first, int rows )
{
	for( int i = 0; i < rows; i++ ) {
		if( FillRowGaps( map.Row( first + i ), map.Width ) ) {
			return i;
		}
	}
	return FillBandColumns( map, first, rows );
}

int FindSeedRow( CThresholdMap& map )
{
	for( int first = 0; first < map.Height; first += SeedBandRows ) {
		const int index = FillBandGaps( map, first, std::min( SeedBandRows, map.Height - first ) );
		if( index >= 0 ) {
			return first + index;
		}
	}
	return -1;
}

// The first row that is not all zero, its gaps closed whatever their length.
int FindFirstFilledRow( CThresholdMap& map )
{
	for( int y = 0; y < map.Height; y++ ) {
		uint8_t* row = map.Row( y );
		if( std::find_if( row, row + map.Width, []( uint8_t point ) { return point != 0; } ) == row + map.Width ) {
			continue;
		}
		ForEachZeroRun( row, map.Width, [&]( int start, int end ) {
			if( end < map.Width ) {
				InterpolateGap( row, start, end );
			} else {
				std::fill( row + start, row + end, row[start - 1] );
			}
		} );
		return y;
	}
	return -1;
}

// Short gaps of row along the row, long ones and open ends from the neighbour.
void FillRowFromNeighbour( const uint8_t* neighbour, uint8_t* row, int width )
{
	ForEachZeroRun( row, width, [&]( int start, int end ) {
		const int length = end - start;
		if( end < width && length <= MaxInterpolatedGap ) {
			InterpolateGap( row, start, end );
		} else if( end == width && start > 0 && length <= MaxInterpolatedGap ) {
			std::fill( row + start, row + end, row[start - 1] );
		} else {
			std::copy( neighbour + start, neighbour + end, row + start );
		}
	} );
}

} // namespace

CThresholdMap::CThresholdMap( int width, int height, uint8_t value, int xResolution, int yResolution )
{
	Make( width, height, xResolution, yResolution );
	// New rows of the image are zeros.
	if( value != 0 ) {
		for( int y = 0; y < Height; y++ ) {
			std::fill( Row( y ), Row( y ) + Width, value );
		}
	}
}

CThresholdMap::CThresholdMap( const CThresholdMap& other )
{
	if( other.image == nullptr ) {
		return;
	}
	const Twk::CPtr<IImageInfo> info = other.image->GetImageInfo();
	Make( other.Width, other.Height, info->GetHorizontalResolution(), info->GetVerticalResolution() );
	for( int y = 0; y < Height; y++ ) {
		std::copy( other.Row( y ), other.Row( y ) + Width, Row( y ) );
	}
}

CThresholdMap& CThresholdMap::operator=( const CThresholdMap& other )
{
	if( this != &other ) {
		*this = CThresholdMap( other );
	}
	return *this;
}

CThresholdMap::CThresholdMap( CThresholdMap&& other ) noexcept
{
	*this = std::move( other );
}

CThresholdMap& CThresholdMap::operator=( CThresholdMap&& other ) noexcept
{
	if( this != &other ) {
		ReleaseRows();
		Width = std::exchange( other.Width, 0 );
		Height = std::exchange( other.Height, 0 );
		image = std::move( other.image );
		writer = std::move( other.writer );
		std::copy( std::begin( other.heldRows ), std::end( other.heldRows ), heldRows );
		std::copy( std::begin( other.heldPixels ), std::end( other.heldPixels ), heldPixels );
		std::fill( std::begin( other.heldRows ), std::end( other.heldRows ), 0 );
	}
	return *this;
}

CThresholdMap::~CThresholdMap()
{
	ReleaseRows();
}

void CThresholdMap::Make( int width, int height, int xResolution, int yResolution )
{
	TWK_ASSERT( width >= 0 && height >= 0 );
	Width = width;
	Height = height;
	if( width == 0 || height == 0 ) {
		return;
	}
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImageInfo> info = services->CreateImageInfo( width, height, xResolution, yResolution, nullptr, nullptr );
	image = services->CreateGrayMemoryImage( info.Ptr(), MapRowAlignment );
	writer = GetTypedImageWriter<CGrayColor>( image.Ptr() );
}

uint8_t* CThresholdMap::Row( int y )
{
	return const_cast<uint8_t*>( static_cast<const CThresholdMap&>( *this ).Row( y ) );
}

const uint8_t* CThresholdMap::Row( int y ) const
{
	TWK_ASSERT( y >= 0 && y < Height );
	const int slot = y % RowsHeld;
	if( heldRows[slot] != y + 1 ) {
		if( heldRows[slot] != 0 ) {
			writer->ReleaseLine( heldRows[slot] - 1 );
			heldRows[slot] = 0;
		}
		heldPixels[slot] = writer->GetLineBuffer( y );
		heldRows[slot] = y + 1;
	}
	return heldPixels[slot];
}

Twk::CArray<uint8_t> CThresholdMap::AllPoints() const
{
	Twk::CArray<uint8_t> points;
	points.reserve( static_cast<size_t>( Width ) * static_cast<size_t>( Height ) );
	for( int y = 0; y < Height; y++ ) {
		points.insert( points.end(), Row( y ), Row( y ) + Width );
	}
	return points;
}

void CThresholdMap::ReleaseRows() const noexcept
{
	for( int& held : heldRows ) {
		if( held == 0 ) {
			continue;
		}
		try {
			writer->ReleaseLine( held - 1 );
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a row of the threshold map could not be released" );
		}
		held = 0;
	}
}

bool FillMapGaps( CThresholdMap& map )
{
	int seed = FindSeedRow( map );
	if( seed < 0 ) {
		seed = FindFirstFilledRow( map );
	}
	if( seed < 0 ) {
		return false;
	}
	for( int y = seed - 1; y >= 0; y-- ) {
		FillRowFromNeighbour( map.Row( y + 1 ), map.Row( y ), map.Width );
	}
	for( int y = seed + 1; y < map.Height; y++ ) {
		FillRowFromNeighbour( map.Row( y - 1 ), map.Row( y ), map.Width );
	}
	return true;
}

CThresholdMap CMainBinarizer::BuildThresholdMap( IImage* smoothed )
{
	const int width = workSize.cx;
	const int height = workSize.cy;
	// Every row is written below, so the map starts as the image does (zeros).
	const Twk::CPtr<IImageInfo> smoothedInfo = smoothed->GetImageInfo();
	CThresholdMap map( mapWidth, mapHeight, 0, smoothedInfo->GetHorizontalResolution(), smoothedInfo->GetVerticalResolution() );
	CSlidingColumnWindow textEdges( edgeObjects, width, height, 2, DecidingMargin, true );
	CSlidingColumnWindow doubtful( edgeObjects, width, height, 1, DecidingMargin, false );
	CSlidingColumnWindow nearTextEdges( edgeObjects, width, height, 2, TextEdgeMargin, false );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( smoothed );
	// Columns of the row under rejected objects.
	Twk::CArray<uint8_t> rejected( static_cast<size_t>( width ) + 1, 0 );
	// Per point of a row, which of its columns lie away from the text edges.
	Twk::CArray<uint8_t> pointFlags( static_cast<size_t>( mapWidth ) );
	for( int y = 0; y < height; y += 2 ) {
		textEdges.MoveTo( y );
		doubtful.MoveTo( y );
		nearTextEdges.MoveTo( y );
		const CEdgeObjectEntry* const entries = edgeObjects.RowStarts[static_cast<size_t>( y )];
		for( const CEdgeObjectEntry* entry = entries; !IsTerminator( entry->Run ); entry++ ) {
			if( entry->Owner->Class == 0 ) {
				std::fill( rejected.begin() + entry->Run.Start, rejected.begin() + entry->Run.End, 1 );
			}
		}
		const CHeldGrayLine line( *reader, y );
		const uint8_t* levels = line.Get();
		uint8_t* points = map.Row( y / 2 );
		cellTables.Keep( y / CellSide );
		CLevelThresholdCell* const cellRow = cellTables.Row( y / CellSide );
		// The points' thresholds and where their columns lie away from the
		// text edges, from the windows summed up along the row.
		const CMapRowWindows windows{ textEdges.CountChanges(), textEdges.SumChanges(), doubtful.CountChanges(), nearTextEdges.CountChanges(),
			rejected.data(), width, mapWidth };
		CRunningCounts running;
		const int vectorDone = UseAvx2() ? DecidePointsAvx2( windows, running, points, pointFlags.data() ) : 0;
		DecidePoints( windows, vectorDone, running, points, pointFlags.data() );
		// Which threshold goes with which level, away from the text edges.
		const int collectedDone = UseAvx2() ? CollectPointLevelsAvx2( points, pointFlags.data(), levels, mapWidth, cellRow ) : 0;
		CCollectedLevels collected;
		CollectPointLevels( points, pointFlags.data(), levels, collectedDone, mapWidth, cellRow, collected );
		collected.Flush();
		for( const CEdgeObjectEntry* entry = entries; !IsTerminator( entry->Run ); entry++ ) {
			std::fill( rejected.begin() + entry->Run.Start, rejected.begin() + entry->Run.End, 0 );
		}
	}
	return map;
}

void CMainBinarizer::CompleteCellTables()
{
	// Every cell adopts from its neighbours in the row as they were after
	// finalizing: a copy of the row's cells.
	Twk::CArray<CLevelThresholdCell> finalized( static_cast<size_t>( gridColumns ) );
	for( int r = 0; r < gridRows; r++ ) {
		cellTables.Keep( r );
		CLevelThresholdCell* cells = cellTables.Row( r );
		for( int c = 0; c < gridColumns; c++ ) {
			cells[c].FinalizeCell();
		}
		if( gridColumns < 2 ) {
			continue;
		}
		std::copy( cells, cells + gridColumns, finalized.begin() );
		for( int c = 0; c < gridColumns; c++ ) {
			if( c > 0 ) {
				cells[c].First.AdoptStrongerLevels( finalized[static_cast<size_t>( c - 1 )].First );
			}
			if( c + 1 < gridColumns ) {
				cells[c].First.AdoptStrongerLevels( finalized[static_cast<size_t>( c + 1 )].First );
			}
		}
	}
}

int CMainBinarizer::FindNearestLevelCell( int column, int row, int level )
{
	// The index marks the cells that are not marked empty and hold the bin.
	const int bin = Table::Bin( level );
	return levelCells.FindNearest(
		column, row, bin, [&]( int cell ) { return cellTables[static_cast<size_t>( cell )].First.Counts[bin]; } );
}

void CMainBinarizer::CollectNearestCells( int column, int row, const Twk::CArray<uint8_t>& empty, Twk::CArray<int>& cells ) const
{
	cells.clear();
	for( int k = 1;; k++ ) {
		const bool whole = VisitRing( gridColumns, gridRows, column, row, k, [&]( int cell ) {
			if( empty[static_cast<size_t>( cell )] == 0 ) {
				cells.push_back( cell );
			}
		} );
		if( static_cast<int>( cells.size() ) >= NearestCellsWanted || whole ) {
			return;
		}
	}
}

void CMainBinarizer::FillCellPoints( int cell, bool ownTable, const uint8_t* levels, uint8_t* points, Twk::CArray<uint8_t>& empty )
{
	const Twk::CRect& rect = cellRects[static_cast<size_t>( cell )];
	const int column = cell % gridColumns;
	const int row = cell / gridColumns;
	Table& own = cellTables[static_cast<size_t>( cell )].First;
	// The table the points read, and change: the cell's own, or a copy of
	// it made when it would first change (until then the two are equal).
	Table* table = &own;
	Table copy;
	const auto writable = [&]() -> Table& {
		if( !ownTable && table == &own ) {
			copy = own;
			table = &copy;
		}
		return *table;
	};
	// What the cell's own table gains, the index learns while the cell is
	// not marked empty.
	const auto ownChanged = [&] {
		if( empty[static_cast<size_t>( cell )] == 0 ) {
			levelCells.Add( cell, own );
		}
	};
	Twk::CArray<int> nearest;
	for( int x = rect.left; x < rect.right; x += 2 ) {
		uint8_t& point = points[x / 2];
		if( point != CThresholdMap::Undecided ) {
			continue;
		}
		const int p = levels[x];
		const int b = Table::Bin( p );
		if( table->Counts[b] != 0 ) {
			point = static_cast<uint8_t>( table->Values[b] );
			continue;
		}
		const int lo = std::max( b - FilledBinReach, 0 );
		const int hi = std::min( b + FilledBinReach, Table::BinCount - 1 );
		const int lender = FindNearestLevelCell( column, row, p );
		if( lender < 0 ) {
			// No cell knows this level: the nearest cells' levels, and the
			// nearest known bin to it.
			CollectNearestCells( column, row, empty, nearest );
			Table& target = writable();
			for( const int other : nearest ) {
				target.AdoptStrongerLevels( cellTables[static_cast<size_t>( other )].First );
			}
			int below = b;
			while( below >= 0 && target.Counts[below] <= 0 ) {
				below--;
			}
			int above = b;
			while( above < Table::BinCount && target.Counts[above] <= 0 ) {
				above++;
			}
			int found = -1;
			if( below >= 0 && ( above == Table::BinCount || b - below < above - b ) ) {
				found = below;
			} else if( above < Table::BinCount ) {
				found = above;
			}
			if( found < 0 ) {
				point = CThresholdMap::Unknown;
				continue;
			}
			const int32_t v = target.Values[found];
			for( int i = lo; i <= hi; i++ ) {
				if( target.Counts[i] < 1 ) {
					target.Values[i] = v;
					target.Counts[i] = 1;
				}
			}
			if( &target == &own ) {
				ownChanged();
			}
			point = static_cast<uint8_t>( v );
			continue;
		}
		const Table& lent = cellTables[static_cast<size_t>( lender )].First;
		const int32_t v = lent.Values[b];
		const auto borrow = [&]( Table& target ) {
			for( int i = lo; i <= hi; i++ ) {
				if( target.Counts[i] < lent.Counts[i] ) {
					target.Values[i] = lent.Values[i];
					target.Counts[i] = lent.Counts[i];
				}
				if( target.Counts[i] == 0 ) {
					target.Values[i] = v;
					target.Counts[i] = 1;
				}
			}
		};
		borrow( writable() );
		const Twk::CRect& far = cellRects[static_cast<size_t>( lender )];
		const int64_t dx = ( int64_t{ rect.left } + rect.right ) - ( int64_t{ far.left } + far.right );
		const int64_t dy = ( int64_t{ rect.top } + rect.bottom ) - ( int64_t{ far.top } + far.bottom );
		// Centres are half the sums: the squared distance is a quarter.
		if( dx * dx + dy * dy >= 4 * FarCellDistance ) {
			borrow( own );
			empty[static_cast<size_t>( cell )] = own.IsEmpty() ? 1 : 0;
			ownChanged();
		} else if( table == &own ) {
			ownChanged();
		}
		point = static_cast<uint8_t>( v );
	}
}

void CMainBinarizer::FillMapFromCells( IImage* smoothed, bool fewGrayLevels, CThresholdMap& map )
{
	Twk::CArray<uint8_t> empty( cellTables.size() );
	levelCells.Reset( gridColumns, gridRows );
	for( int r = 0; r < gridRows; r++ ) {
		const CLevelThresholdCell* cells = cellTables.Row( r );
		for( int c = 0; c < gridColumns; c++ ) {
			const size_t i = static_cast<size_t>( r * gridColumns + c );
			empty[i] = cells[c].First.IsEmpty() ? 1 : 0;
			if( empty[i] == 0 ) {
				levelCells.Add( static_cast<int>( i ), cells[c].First );
			}
		}
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( smoothed );
	for( int r = 0; r < gridRows; r++ ) {
		// The row's own tables stay in place while other cells lend.
		cellTables.Keep( r );
		const Twk::CRect& first = cellRects[static_cast<size_t>( r * gridColumns )];
		for( int y = first.top; y < first.bottom; y += 2 ) {
			const CHeldGrayLine line( *reader, y );
			uint8_t* points = map.Row( y / 2 );
			for( int c = 0; c < gridColumns; c++ ) {
				const int cell = r * gridColumns + c;
				// A cell whose points of the row are all decided changes nothing.
				const Twk::CRect& rect = cellRects[static_cast<size_t>( cell )];
				if( !AnyUndecided( points + rect.left / 2, ( rect.right + 1 ) / 2 - rect.left / 2 ) ) {
					continue;
				}
				// With many gray levels what one row of points lends the
				// cell is dropped after it.
				FillCellPoints( cell, fewGrayLevels, line.Get(), points, empty );
			}
		}
	}
}

void CMainBinarizer::RaiseMapAtTwoSidedEdges( CThresholdMap& map ) const
{
	const int width = workSize.cx;
	for( int y = 0; y < workSize.cy; y++ ) {
		const int r = y / 2;
		const int neighbour = y % 2 == 0 ? r - 1 : r + 1;
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			const CEdgeObject& object = *entry->Owner;
			if( object.BinarizerDecision != 1 ) {
				continue;
			}
			const int t = std::clamp( ( object.MeanLevel + 2048 ) >> 12, 0, 255 );
			const int x0 = std::max( entry->Run.Start - 1, 0 );
			const int x1 = std::min( entry->Run.End + 1, width );
			const int first = x0 / 2;
			const int last = std::min( x0 / 2 + ( x1 - x0 - 1 ) / 2, map.Width - 1 );
			for( const int mapRow : { r, neighbour } ) {
				if( mapRow < 0 || mapRow >= map.Height ) {
					continue;
				}
				uint8_t* points = map.Row( mapRow );
				for( int i = first; i <= last; i++ ) {
					points[i] = std::max( points[i], static_cast<uint8_t>( t ) );
				}
			}
		}
	}
}

} // namespace Image
