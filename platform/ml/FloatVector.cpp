/*
 * Reads and builds float vectors and sparse matrix rows behind one description. The owning classes
 * hand out descriptions that point into their own arrays, so a description is good only until its
 * owner changes or is destroyed. The sparse code relies on strictly increasing indexes, which
 * SetAt keeps up by inserting in place and AddRow asserts.
 */
#include "platform/ml/FloatVector.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Orlix {

float CFloatVectorDesc::GetValue( int index ) const
{
	if( index < 0 ) {
		return 0.f;
	}
	if( IsDense() ) {
		return index < Size ? Values[index] : 0.f;
	}
	const int* end = Indexes + Size;
	const int* found = std::lower_bound( Indexes, end, index );
	return found != end && *found == index ? Values[found - Indexes] : 0.f;
}

double DotProduct( const CFloatVectorDesc& a, const CFloatVectorDesc& b )
{
	double sum = 0;
	if( a.IsDense() && b.IsDense() ) {
		const int size = std::min( a.Size, b.Size );
		for( int i = 0; i < size; i++ ) {
			sum += static_cast<double>( a.Values[i] ) * b.Values[i];
		}
		return sum;
	}
	if( a.IsDense() || b.IsDense() ) {
		const CFloatVectorDesc& sparse = a.IsDense() ? b : a;
		const CFloatVectorDesc& dense = a.IsDense() ? a : b;
		for( int i = 0; i < sparse.Size; i++ ) {
			// Indexes outside the dense vector count as zeros there and add nothing.
			if( sparse.Indexes[i] >= 0 && sparse.Indexes[i] < dense.Size ) {
				sum += static_cast<double>( sparse.Values[i] ) * dense.Values[sparse.Indexes[i]];
			}
		}
		return sum;
	}
	// Advances whichever side has the smaller index: indexes 1, 4 and 2, 4 meet only at 4, where
	// the product is added.
	for( int i = 0, j = 0; i < a.Size && j < b.Size; ) {
		if( a.Indexes[i] < b.Indexes[j] ) {
			i++;
		} else if( a.Indexes[i] > b.Indexes[j] ) {
			j++;
		} else {
			sum += static_cast<double>( a.Values[i++] ) * b.Values[j++];
		}
	}
	return sum;
}

CFloatVector::CFloatVector( int size, const CFloatVectorDesc& desc ) :
	values( static_cast<size_t>( size ), 0.f )
{
	if( desc.IsDense() ) {
		std::copy( desc.Values, desc.Values + std::min( size, desc.Size ), values.begin() );
		return;
	}
	// Indexes not listed keep the 0 set above, and those at or beyond size are dropped.
	for( int i = 0; i < desc.Size; i++ ) {
		if( desc.Indexes[i] >= 0 && desc.Indexes[i] < size ) {
			values[static_cast<size_t>( desc.Indexes[i] )] = desc.Values[i];
		}
	}
}

void CSparseFloatVector::SetAt( int index, float value )
{
	TWK_ASSERT( index >= 0 );
	const auto found = std::lower_bound( indexes.begin(), indexes.end(), index );
	// Kept as a number because inserting into indexes invalidates found, and values needs the same
	// place: adding 3 to the indexes 1, 5 puts both at position 1.
	const size_t position = static_cast<size_t>( found - indexes.begin() );
	if( found != indexes.end() && *found == index ) {
		values[position] = value;
		return;
	}
	indexes.insert( found, index );
	values.insert( values.begin() + static_cast<std::ptrdiff_t>( position ), value );
}

CFloatVectorDesc CSparseFloatVector::GetDesc() const
{
	return CFloatVectorDesc{ NumberOfElements(), indexes.data(), values.data() };
}

CFloatVectorDesc CFloatMatrixDesc::GetRow( int index ) const
{
	TWK_ASSERT( index >= 0 && index < Height );
	const int begin = PointerB[index];
	return CFloatVectorDesc{ PointerE[index] - begin, Columns + begin, Values + begin };
}

void CSparseFloatMatrix::AddRow( const CFloatVectorDesc& row )
{
	const int begin = static_cast<int>( columns.size() );
	if( row.IsDense() ) {
		for( int i = 0; i < row.Size; i++ ) {
			// Zeros are left out of the row but still count for the width: 0, 5, 0, 7 stores
			// columns 1 and 3 and makes the width at least 4.
			if( row.Values[i] != 0.f ) {
				columns.push_back( i );
				values.push_back( row.Values[i] );
			}
		}
		width = std::max( width, row.Size );
	} else {
		for( int i = 0; i < row.Size; i++ ) {
			TWK_ASSERT( row.Indexes[i] >= 0 && ( i == 0 || row.Indexes[i] > row.Indexes[i - 1] ) );
			columns.push_back( row.Indexes[i] );
			values.push_back( row.Values[i] );
		}
		if( row.Size > 0 ) {
			// The indexes increase, so the last one is the largest.
			width = std::max( width, row.Indexes[row.Size - 1] + 1 );
		}
	}
	rowBegins.push_back( begin );
	rowEnds.push_back( static_cast<int>( columns.size() ) );
}

CFloatVectorDesc CSparseFloatMatrix::GetRow( int index ) const
{
	return GetDesc().GetRow( index );
}

CFloatMatrixDesc CSparseFloatMatrix::GetDesc() const
{
	return CFloatMatrixDesc{ GetHeight(), width, columns.data(), values.data(), rowBegins.data(), rowEnds.data() };
}

} // namespace Orlix
