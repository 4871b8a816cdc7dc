// Float vectors of the classic models and the clusterings: dense vectors,
// sparse vectors (sorted indexes with their values), the description through
// which both are read, and sparse matrices of such rows.
#pragma once

#include "framework/Containers.h"

#include <cstdint>

namespace Orlix {

// A view of a vector: Indexes null for a dense vector of Size values, else
// Size (index, value) pairs with strictly increasing indexes.
struct CFloatVectorDesc {
	int Size = 0;
	const int* Indexes = nullptr;
	const float* Values = nullptr;

	bool IsDense() const { return Indexes == nullptr; }
	// The value at index; 0 for an index the vector does not hold.
	float GetValue( int index ) const;
};

// The dot product of two vectors of any kinds.
double DotProduct( const CFloatVectorDesc& a, const CFloatVectorDesc& b );

class CFloatVector {
public:
	CFloatVector() = default;
	explicit CFloatVector( int size, float value = 0.f ) : values( static_cast<size_t>( size ), value ) {}
	// The vector's first size values (0 beyond the description).
	CFloatVector( int size, const CFloatVectorDesc& desc );

	int Size() const { return static_cast<int>( values.size() ); }
	float operator[]( int i ) const { return values[static_cast<size_t>( i )]; }
	float& operator[]( int i ) { return values[static_cast<size_t>( i )]; }
	const float* Data() const { return values.data(); }
	float* Data() { return values.data(); }
	CFloatVectorDesc GetDesc() const { return CFloatVectorDesc{ Size(), nullptr, values.data() }; }

private:
	Twk::CArray<float> values;
};

class CSparseFloatVector {
public:
	// Sets the value at a non-negative index, adding the index when missing.
	void SetAt( int index, float value );
	int NumberOfElements() const { return static_cast<int>( indexes.size() ); }
	CFloatVectorDesc GetDesc() const;

private:
	Twk::CArray<int> indexes;
	Twk::CArray<float> values;
};

// A view of a sparse matrix: row i holds the pairs PointerB[i] to
// PointerE[i] - 1 of Columns and Values.
struct CFloatMatrixDesc {
	int Height = 0;
	int Width = 0;
	const int* Columns = nullptr;
	const float* Values = nullptr;
	const int* PointerB = nullptr;
	const int* PointerE = nullptr;

	CFloatVectorDesc GetRow( int index ) const;
};

class CSparseFloatMatrix {
public:
	CSparseFloatMatrix() = default;
	explicit CSparseFloatMatrix( int width ) : width( width ) {}

	int GetHeight() const { return static_cast<int>( rowBegins.size() ); }
	int GetWidth() const { return width; }
	// Appends a row; the width grows to hold its indexes.
	void AddRow( const CFloatVectorDesc& row );
	CFloatVectorDesc GetRow( int index ) const;
	CFloatMatrixDesc GetDesc() const;

private:
	int width = 0;
	Twk::CArray<int> columns;
	Twk::CArray<float> values;
	Twk::CArray<int> rowBegins;
	Twk::CArray<int> rowEnds;
};

} // namespace Orlix
