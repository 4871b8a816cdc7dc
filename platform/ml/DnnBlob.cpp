/*
 * Holds the typed elements of one shape in a block of engine memory that lives as long as the
 * blob. Creation fixes the type and zeroes the block, and the copying methods move data between it
 * and the caller's buffers through the engine. The float accessors share one type check, so
 * integer data is not read as floats.
 */
#include "platform/ml/DnnBlob.h"

#include "framework/Errors.h"

#include <cstring>

namespace Orlix {

CDnnBlob::CDnnBlob( IMathEngine& engine, const CBlobDesc& desc ) :
	engine( &engine ),
	desc( desc )
{
	// Must come before the size is computed and the block taken: the destructor does not run for a
	// constructor that throws.
	if( !desc.FitsLimit() ) {
		Twk::GenerateMemoryException();
	}
	// Float and int elements both take 4 bytes.
	bytes = static_cast<size_t>( desc.BlobSize() ) * 4;
	data = engine.AllocBlock( bytes );
	std::memset( data, 0, bytes );
}

CDnnBlob::~CDnnBlob()
{
	// The blob's own pointer to the engine keeps it alive until the block is given back, with the
	// size it was allocated with.
	engine->FreeBlock( data, bytes );
}

Twk::CPtr<CDnnBlob> CDnnBlob::CreateBlob( IMathEngine& engine, TBlobType type, const CBlobDesc& desc )
{
	TWK_ASSERT( type == CT_Float || type == CT_Int );
	CBlobDesc typed = desc;
	typed.SetDataType( type );
	return Twk::CPtr<CDnnBlob>( new CDnnBlob( engine, typed ) );
}

Twk::CPtr<CDnnBlob> CDnnBlob::GetCopy() const
{
	Twk::CPtr<CDnnBlob> copy = CreateBlob( *engine, desc );
	engine->DataExchange( copy->data, data, bytes );
	return copy;
}

void CDnnBlob::CheckFloat() const
{
	if( desc.GetDataType() != CT_Float ) {
		TWK_INTERNAL_ERROR( "the blob does not hold float data" );
	}
}

void CDnnBlob::CopyTo( float* buffer, int64_t count ) const
{
	CheckFloat();
	// The count is in elements and may be less than the blob; a null buffer is accepted only for
	// zero elements.
	TWK_ASSERT( count >= 0 && count <= desc.BlobSize() );
	TWK_ASSERT( buffer != nullptr || count == 0 );
	engine->DataExchange( buffer, data, static_cast<size_t>( count ) * 4 );
}

void CDnnBlob::CopyFrom( const float* buffer, int64_t count )
{
	CheckFloat();
	TWK_ASSERT( count >= 0 && count <= desc.BlobSize() );
	TWK_ASSERT( buffer != nullptr || count == 0 );
	engine->DataExchange( data, buffer, static_cast<size_t>( count ) * 4 );
}

void CDnnBlob::SetObjectData( int64_t index, const float* buffer )
{
	CheckFloat();
	TWK_ASSERT( index >= 0 && index < desc.ObjectCount() );
	TWK_ASSERT( buffer != nullptr );
	const int64_t size = desc.ObjectSize();
	// Objects lie one after another: with 12 floats to an object, index 2 covers floats 24 to 35,
	// which is 48 bytes.
	engine->DataExchange( GetData() + index * size, buffer, static_cast<size_t>( size ) * 4 );
}

void CDnnBlob::GetObjectData( int64_t index, float* buffer ) const
{
	CheckFloat();
	TWK_ASSERT( index >= 0 && index < desc.ObjectCount() );
	TWK_ASSERT( buffer != nullptr );
	const int64_t size = desc.ObjectSize();
	engine->DataExchange( buffer, GetData() + index * size, static_cast<size_t>( size ) * 4 );
}

float* CDnnBlob::GetData()
{
	CheckFloat();
	return static_cast<float*>( data );
}

const float* CDnnBlob::GetData() const
{
	CheckFloat();
	return static_cast<const float*>( data );
}

int32_t* CDnnBlob::GetIntData()
{
	TWK_ASSERT( desc.GetDataType() == CT_Int );
	return static_cast<int32_t*>( data );
}

} // namespace Orlix
