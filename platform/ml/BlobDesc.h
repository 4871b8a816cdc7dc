// The shape of a blob: seven dimensions and an element type. The first three
// make the object count, the last four the object size; objects lie one after
// another, each with its channels varying fastest, then depth, width, height.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Orlix {

enum TBlobType : int32_t {
	CT_Float = 1,
	CT_Int = 2
};

enum TBlobDim : int {
	BD_Sequence = 0,
	BD_Batch = 1,
	BD_List = 2,
	BD_Height = 3,
	BD_Width = 4,
	BD_Depth = 5,
	BD_Channels = 6,
	BD_Count = 7
};

class CBlobDesc {
public:
	// The most elements a blob may hold; sizes are reckoned in 64 bits and a
	// shape beyond this is refused where it is made.
	static constexpr int64_t MaxBlobSize = int64_t{ 1 } << 28;
	// The most any one dimension may be.
	static constexpr int MaxDimension = 1 << 28;

	// Every dimension 1.
	explicit CBlobDesc( TBlobType type = CT_Float );

	TBlobType GetDataType() const { return type; }
	void SetDataType( TBlobType newType ) { type = newType; }
	int DimSize( int dim ) const { return dims[static_cast<size_t>( dim )]; }
	// A size below 1 or above MaxDimension is an internal error.
	void SetDimSize( int dim, int size );

	int Height() const { return DimSize( BD_Height ); }
	int Width() const { return DimSize( BD_Width ); }
	int Depth() const { return DimSize( BD_Depth ); }
	int Channels() const { return DimSize( BD_Channels ); }
	// Products of the dimensions, in 64 bits.
	int64_t ObjectCount() const;
	int64_t ObjectSize() const;
	int64_t BlobSize() const;
	// Height x width x depth: the positions of one object.
	int64_t GeometricalSize() const;
	bool FitsLimit() const { return BlobSize() <= MaxBlobSize; }

	// Equal dimensions; the element type is not compared.
	bool HasEqualDimensions( const CBlobDesc& other ) const { return dims == other.dims; }
	friend bool operator==( const CBlobDesc& a, const CBlobDesc& b ) { return a.type == b.type && a.dims == b.dims; }

private:
	TBlobType type;
	std::array<int, BD_Count> dims;
};

} // namespace Orlix
