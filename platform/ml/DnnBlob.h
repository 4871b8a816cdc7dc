// A blob: the data of a shape (CBlobDesc) in the memory of a math engine.
// Networks take their inputs in blobs and give their outputs in blobs; the
// callers exchange data with them through the engine.
#pragma once

#include "platform/ml/BlobDesc.h"
#include "platform/ml/MathEngine.h"

#include "framework/Object.h"

#include <cstddef>
#include <cstdint>

namespace Orlix {

class CDnnBlob : public Twk::IObject {
public:
	// A blob of the shape on the engine, its data zeroed. A shape above
	// CBlobDesc::MaxBlobSize is the memory exception.
	static Twk::CPtr<CDnnBlob> CreateBlob( IMathEngine& engine, TBlobType type, const CBlobDesc& desc );
	static Twk::CPtr<CDnnBlob> CreateBlob( IMathEngine& engine, const CBlobDesc& desc ) { return CreateBlob( engine, desc.GetDataType(), desc ); }
	~CDnnBlob() override;

	const CBlobDesc& GetDesc() const { return desc; }
	TBlobType GetDataType() const { return desc.GetDataType(); }
	IMathEngine& GetMathEngine() const { return *engine; }
	int64_t GetDataSize() const { return desc.BlobSize(); }
	int64_t GetObjectCount() const { return desc.ObjectCount(); }
	int64_t GetObjectSize() const { return desc.ObjectSize(); }

	// A new blob of the same shape, type and data on the same engine.
	Twk::CPtr<CDnnBlob> GetCopy() const;
	// count floats of the data into buffer (at most the blob's size); an
	// integer blob is an internal error.
	void CopyTo( float* buffer, int64_t count ) const;
	// count floats from buffer into the start of the data.
	void CopyFrom( const float* buffer, int64_t count );
	// One object's data, GetObjectSize floats: written from or read into the
	// caller's buffer. An index outside the blob or an integer blob is an
	// internal error.
	void SetObjectData( int64_t index, const float* buffer );
	void GetObjectData( int64_t index, float* buffer ) const;

	// The data in engine memory, for the layers.
	float* GetData();
	const float* GetData() const;
	int32_t* GetIntData();

private:
	Twk::CPtr<IMathEngine> engine;
	CBlobDesc desc;
	void* data = nullptr;
	size_t bytes = 0;

	CDnnBlob( IMathEngine& engine, const CBlobDesc& desc );
	void CheckFloat() const;
};

} // namespace Orlix
