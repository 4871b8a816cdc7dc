/*
 * Makes the engine storage by name; the literal must match the registered spelling exactly.
 */
#include "image/module/MathEngineStorage.h"
#include "image/module/Module.h"

namespace Image::Cnn {

Twk::CPtr<IMathEngineOwnerStorage> GetMathEngineOwnerStorage()
{
	return CreateObject<IMathEngineOwnerStorage>( u"Tolvaren.Cnn.MathEngineOnwerStorage" );
}

} // namespace Image::Cnn
