// The CNN module's math-engine owner storage, created by name from that module,
// through which the image-memory statistics, the facade and the CNN classifiers
// reach the one math engine of the process.
#pragma once

#include "framework/Object.h"

namespace Orlix {
class IMathEngine;
}

namespace Image::Cnn {

class IMathEngineOwner : public virtual Twk::IObject {
public:
	virtual Orlix::IMathEngine& GetMathEngine() = 0;
};

class IMathEngineOwnerStorage : public virtual Twk::IObject {
public:
	// The owner of the engine; never null for a working module.
	virtual Twk::CPtr<IMathEngineOwner> GetMathEngineOwner() = 0;
};

// Creates "Tolvaren.Cnn.MathEngineOnwerStorage"; an object of another
// interface is an internal error, a failure of the module's factory passes on.
Twk::CPtr<IMathEngineOwnerStorage> GetMathEngineOwnerStorage();

// The engine's figure read through storage and owner, both dropped before the
// read; a null owner is an internal error.
template<class TRead>
auto ReadMathEngine( TRead&& read )
{
	Orlix::IMathEngine* engine;
	{
		Twk::CPtr<IMathEngineOwner> owner = GetMathEngineOwnerStorage()->GetMathEngineOwner();
		if( owner == nullptr ) {
			Twk::GenerateInternalError( __FILE__, __LINE__, "the math-engine storage has no owner" );
		}
		engine = &owner->GetMathEngine();
	}
	return read( *engine );
}

} // namespace Image::Cnn
