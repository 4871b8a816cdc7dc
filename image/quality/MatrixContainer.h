// A grid of records stored row by row: the edge picker's cell statistics,
// which the sketch processor, the noise estimate, the glare detector and the
// defect analyzer read.
#pragma once

#include "framework/Errors.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Image {

template<class T>
class CMatrixContainer {
public:
	CMatrixContainer() = default;
	CMatrixContainer( int32_t rows, int32_t columns ) { SetSize( rows, columns ); }

	int32_t Rows() const { return rows; }
	int32_t Columns() const { return columns; }
	bool IsEmpty() const { return rows == 0 || columns == 0; }

	// rows x columns fresh records; a negative count is an internal error.
	void SetSize( int32_t newRows, int32_t newColumns )
	{
		if( newRows < 0 || newColumns < 0 ) {
			TWK_INTERNAL_ERROR( "a negative count of rows or columns" );
		}
		std::vector<T> fresh( static_cast<size_t>( newRows ) * static_cast<size_t>( newColumns ) );
		records.swap( fresh );
		rows = newRows;
		columns = newColumns;
	}

	T& operator()( int32_t row, int32_t column ) { return records[Index( row, column )]; }
	const T& operator()( int32_t row, int32_t column ) const { return records[Index( row, column )]; }
	// Row-major.
	const std::vector<T>& Records() const { return records; }
	std::vector<T>& Records() { return records; }

	// Record (r, c) moves to (c, r) and the counts swap; a grid of one row or
	// one column keeps its records in order.
	void Transpose()
	{
		if( rows > 1 && columns > 1 ) {
			std::vector<T> transposed( records.size() );
			for( int32_t r = 0; r < rows; r++ ) {
				for( int32_t c = 0; c < columns; c++ ) {
					transposed[static_cast<size_t>( c ) * static_cast<size_t>( rows ) + static_cast<size_t>( r )] = std::move( records[Index( r, c )] );
				}
			}
			records.swap( transposed );
		}
		std::swap( rows, columns );
	}

private:
	int32_t rows = 0;
	int32_t columns = 0;
	std::vector<T> records;

	size_t Index( int32_t row, int32_t column ) const
	{
		TWK_ASSERT( row >= 0 && row < rows && column >= 0 && column < columns );
		return static_cast<size_t>( row ) * static_cast<size_t>( columns ) + static_cast<size_t>( column );
	}
};

} // namespace Image
