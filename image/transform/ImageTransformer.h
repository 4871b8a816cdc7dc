// The transformer interface that every image transformation of the system
// implements, this library's and the sibling modules', and the pieces its
// implementations share: the step-converter contract of Transform and the
// defaults of transformers that keep the size.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class ICoordinatesConverter;
class ICompoundCoordinatesConverter;

class IImageTransformer : public virtual Twk::IObject {
public:
	// The result of the transformation, usually a lazily computed image. The
	// source is not null; params is cast to the transformer's own parameters
	// interface (null for transformers without parameters). With a chain the
	// step's converter, made from the source size, is appended to it.
	virtual Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) = 0;
	// The converter between a source of that size and the result.
	virtual Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) = 0;
	// True when the result size follows from the source size and the
	// parameters alone; resultSize then holds it.
	virtual bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) = 0;
};

// The resolution of a transformer's result for a source of that resolution
// (transformers that change the scale by a fixed factor).
class IImageTransformerResolution : public virtual Twk::IObject {
public:
	virtual int GetResultResolution( int resolution ) const = 0;
};

// The contract of Transform with a chain: the transformer's own converter for
// the source's size (from its image info) and params, appended to chain.
// Nothing is made without a chain.
void AppendStepConverter( IImageTransformer& transformer, IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain );

// The defaults of transformers that keep the size and move no pixel: the
// identity converter of the source size, and the source size as result size.
class CSizeKeepingImageTransformer : public IImageTransformer {
public:
	Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override;
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override;
};

} // namespace Image
