// The product kernel of the convolutions where the processor has AVX2 and FMA:
// rows of im2col values times filters packed as columns, in blocks of 6 rows
// by 16 filters held in registers. Elsewhere the layers multiply with Eigen.
#pragma once

#include <cstdint>

namespace Orlix::DnnKernels {

// Whether MultiplyPacked can run here: AVX2 and FMA, and a filter count that
// is a multiple of 8.
bool CanMultiplyPacked( int filterCount );
// result (rows x filterCount) = rows of size values x packed (size rows of
// filterCount values: the filters as columns), plus freeTerms (or null).
void MultiplyPacked( const float* rows, int64_t rowCount, int size, const float* packed, int filterCount, const float* freeTerms,
	float* result );

} // namespace Orlix::DnnKernels
