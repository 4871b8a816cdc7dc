/*
 * Keeps the seven sizes of a blob and multiplies runs of them into element counts. The count
 * methods share one helper that takes a half-open range of dimensions, so their results depend on
 * the order of the dimension enum.
 */
#include "platform/ml/BlobDesc.h"

#include "framework/Errors.h"

namespace Orlix {

namespace {

int64_t Product( const std::array<int, BD_Count>& dims, int first, int last )
{
	// Every dimension is at most 2^28: the product saturates instead of
	// overflowing.
	int64_t product = 1;
	for( int dim = first; dim < last; dim++ ) {
		product *= dims[static_cast<size_t>( dim )];
		if( product > CBlobDesc::MaxBlobSize ) {
			// A saturated result says only that the limit is passed: 2^20 x 2^20 comes back as
			// 2^28 + 1.
			return CBlobDesc::MaxBlobSize + 1;
		}
	}
	return product;
}

} // namespace

CBlobDesc::CBlobDesc( TBlobType type ) :
	type( type )
{
	dims.fill( 1 );
}

void CBlobDesc::SetDimSize( int dim, int size )
{
	TWK_ASSERT( dim >= 0 && dim < BD_Count );
	TWK_ASSERT( size >= 1 && size <= MaxDimension );
	dims[static_cast<size_t>( dim )] = size;
}

int64_t CBlobDesc::ObjectCount() const
{
	return Product( dims, BD_Sequence, BD_Height );
}

int64_t CBlobDesc::ObjectSize() const
{
	return Product( dims, BD_Height, BD_Count );
}

int64_t CBlobDesc::BlobSize() const
{
	return Product( dims, BD_Sequence, BD_Count );
}

int64_t CBlobDesc::GeometricalSize() const
{
	return Product( dims, BD_Height, BD_Channels );
}

} // namespace Orlix
