/*
 * Multiplies rows of floats by packed filters with AVX2 and FMA instructions. MultiplyPacked cuts
 * the product into blocks of up to 6 rows by 16 or 8 filters, and Block computes one such block
 * with its sums kept in registers. Callers must first get true from CanMultiplyPacked, which tests
 * both the processor and the filter count.
 */
#include "platform/ml/DnnKernels.h"

#include <immintrin.h>

#include <algorithm>

namespace Orlix::DnnKernels {

namespace {

// Lets single functions use these instructions while the rest of the program is built for a
// plainer processor. Calling one without the processor check can end in an illegal instruction.
#define DNN_KERNEL_TARGET __attribute__( ( target( "avx2,fma" ) ) )

// Rows of a block and filters of a block (two vectors of 8).
constexpr int BlockRows = 6;

// One block of up to 6 rows by 8 x Vectors filters, its sums held in
// registers: every row's value of each k broadcast against the k-th packed
// row. Rows past the block's count repeat its last row and are not stored.
template<int Vectors>
DNN_KERNEL_TARGET void Block( const float* rows, int rowCount, int size, const float* packed, int filterCount, const float* freeTerms,
	float* result )
{
	static_assert( Vectors == 1 || Vectors == 2 );
	const float* r[BlockRows];
	for( int i = 0; i < BlockRows; i++ ) {
		// With 2 rows, pointers 2 to 5 all point at row 1, so the fixed six-row loop does not read
		// past the input.
		r[i] = rows + static_cast<int64_t>( std::min( i, rowCount - 1 ) ) * size;
	}
	// Starting the sums from the free terms saves a separate addition pass.
	const __m256 start0 = freeTerms != nullptr ? _mm256_loadu_ps( freeTerms ) : _mm256_setzero_ps();
	const __m256 start1 = Vectors == 2 && freeTerms != nullptr ? _mm256_loadu_ps( freeTerms + 8 ) : _mm256_setzero_ps();
	__m256 s00 = start0, s10 = start0, s20 = start0, s30 = start0, s40 = start0, s50 = start0;
	__m256 s01 = start1, s11 = start1, s21 = start1, s31 = start1, s41 = start1, s51 = start1;
	const float* column = packed;
	// The step is the full filter count, not the block's width, because a packed row holds one
	// value of each filter. With two vectors, 12 sums, 2 columns and 1 broadcast value take 15 of
	// the 16 vector registers.
	for( int k = 0; k < size; k++, column += filterCount ) {
		const __m256 c0 = _mm256_loadu_ps( column );
		const __m256 c1 = Vectors == 2 ? _mm256_loadu_ps( column + 8 ) : _mm256_setzero_ps();
		__m256 value = _mm256_broadcast_ss( r[0] + k );
		s00 = _mm256_fmadd_ps( value, c0, s00 );
		if( Vectors == 2 ) {
			s01 = _mm256_fmadd_ps( value, c1, s01 );
		}
		value = _mm256_broadcast_ss( r[1] + k );
		s10 = _mm256_fmadd_ps( value, c0, s10 );
		if( Vectors == 2 ) {
			s11 = _mm256_fmadd_ps( value, c1, s11 );
		}
		value = _mm256_broadcast_ss( r[2] + k );
		s20 = _mm256_fmadd_ps( value, c0, s20 );
		if( Vectors == 2 ) {
			s21 = _mm256_fmadd_ps( value, c1, s21 );
		}
		value = _mm256_broadcast_ss( r[3] + k );
		s30 = _mm256_fmadd_ps( value, c0, s30 );
		if( Vectors == 2 ) {
			s31 = _mm256_fmadd_ps( value, c1, s31 );
		}
		value = _mm256_broadcast_ss( r[4] + k );
		s40 = _mm256_fmadd_ps( value, c0, s40 );
		if( Vectors == 2 ) {
			s41 = _mm256_fmadd_ps( value, c1, s41 );
		}
		value = _mm256_broadcast_ss( r[5] + k );
		s50 = _mm256_fmadd_ps( value, c0, s50 );
		if( Vectors == 2 ) {
			s51 = _mm256_fmadd_ps( value, c1, s51 );
		}
	}
	const __m256 sums[BlockRows][2] = { { s00, s01 }, { s10, s11 }, { s20, s21 }, { s30, s31 }, { s40, s41 }, { s50, s51 } };
	for( int i = 0; i < rowCount; i++ ) {
		for( int v = 0; v < Vectors; v++ ) {
			_mm256_storeu_ps( result + static_cast<int64_t>( i ) * filterCount + 8 * v, sums[i][v] );
		}
	}
}

} // namespace

bool CanMultiplyPacked( int filterCount )
{
	static const bool supported = __builtin_cpu_supports( "avx2" ) && __builtin_cpu_supports( "fma" );
	// The kernel loads and stores whole vectors of 8, so 24 filters pass and 20 do not.
	return supported && filterCount % 8 == 0;
}

DNN_KERNEL_TARGET void MultiplyPacked( const float* rows, int64_t rowCount, int size, const float* packed, int filterCount,
	const float* freeTerms, float* result )
{
	for( int64_t first = 0; first < rowCount; first += BlockRows ) {
		const int count = static_cast<int>( std::min<int64_t>( BlockRows, rowCount - first ) );
		const float* blockRows = rows + first * size;
		float* blockResult = result + first * filterCount;
		int filter = 0;
		// 24 filters give one double block at 0 and one single block at 16. As the count is a
		// multiple of 8, the remainder is either nothing or exactly 8.
		for( ; filter + 16 <= filterCount; filter += 16 ) {
			Block<2>( blockRows, count, size, packed + filter, filterCount, freeTerms != nullptr ? freeTerms + filter : nullptr, blockResult + filter );
		}
		if( filter < filterCount ) {
			Block<1>( blockRows, count, size, packed + filter, filterCount, freeTerms != nullptr ? freeTerms + filter : nullptr, blockResult + filter );
		}
	}
}

} // namespace Orlix::DnnKernels
