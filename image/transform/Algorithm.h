// Algorithm descriptors: one transformation step as the registered name of a
// transformer and the parameters object it reads ("Image.AlgorithmClass"),
// ordered lists of steps ("Image.AlgorithmArray"), and the two functions by
// which the rest of the system builds a step and applies it to an image.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;

class IAlgorithm : public virtual Twk::IObject {
public:
	virtual Twk::CUnicodeString GetTransformerName() const = 0;
	virtual void SetTransformerName( const Twk::CUnicodeString& name ) = 0;
	// The parameters object itself (not a copy), or null.
	virtual Twk::CPtr<Twk::IObject> GetParams() const = 0;
	virtual void SetParams( Twk::IObject* params ) = 0;
};

// Steps in the order added, each held by one count.
class IAlgorithmArray : public virtual Twk::IObject {
public:
	virtual void Add( IAlgorithm* algorithm ) = 0;
	virtual int GetCount() const = 0;
	// Index 0 to GetCount() - 1 (internal error otherwise).
	virtual Twk::CPtr<IAlgorithm> GetAt( int index ) const = 0;
};

// A new descriptor, made by name, holding the name and the parameters object.
Twk::CPtr<IAlgorithm> CreateAlgorithm( const Twk::CUnicodeString& transformerName, Twk::IObject* params );
// Creates the descriptor's transformer by name (a new one on every call) and
// returns its Transform of the source with the descriptor's parameters; the
// transformer appends its step's converter to the chain when one is given.
// The transformer's errors pass through.
Twk::CPtr<IImage> ApplyAlgorithm( IImage* source, const IAlgorithm* algorithm, ICompoundCoordinatesConverter* chain );

} // namespace Image
