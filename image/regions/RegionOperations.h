// Row operators of the region store: the intersection, union, symmetric
// difference and difference of two rows, and the halving of a row's x
// coordinates. The band combination, scaling, growing and row-span fills of
// Rgn::CRegion are built on them.
#pragma once

#include "image/regions/Region.h"

namespace Rgn {

// Each writes the normalized result row (terminator included) to out, which
// has room for the intervals of a and b together plus one, and answers the
// number of intervals written, terminator included.
int RowAnd( const CInterval* a, const CInterval* b, CInterval* out );
int RowOr( const CInterval* a, const CInterval* b, CInterval* out );
int RowXor( const CInterval* a, const CInterval* b, CInterval* out );
int RowSubtract( const CInterval* a, const CInterval* b, CInterval* out );

// Halves the x coordinates of a row into out (room for the row's intervals
// plus one): pixel u of the result stands for pixels 2u and 2u + 1. The
// expanding form keeps u when either is set, the shrinking form when both are.
int HalveRowExpanding( const CInterval* row, CInterval* out );
int HalveRowShrinking( const CInterval* row, CInterval* out );

} // namespace Rgn
