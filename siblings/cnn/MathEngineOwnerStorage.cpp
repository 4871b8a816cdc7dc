// Stand-in for the CNN module's math-engine owner storage
// ("Tolvaren.Cnn.MathEngineOnwerStorage"): one process-wide engine owner that
// hands out the process's CPU math engine, the engine of every model storage.
#include "image/module/MathEngineStorage.h"

#include "platform/ml/MathEngine.h"

#include "framework/Factory.h"

namespace Tolvaren::Cnn {

namespace {

class CMathEngineOwner : public Image::Cnn::IMathEngineOwner {
public:
	Orlix::IMathEngine& GetMathEngine() override { return *engine; }

private:
	// The process's engine lives until the process ends.
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::GetDefaultMathEngine();
};

} // namespace

class CMathEngineOwnerStorage : public Image::Cnn::IMathEngineOwnerStorage {
public:
	Twk::CPtr<Image::Cnn::IMathEngineOwner> GetMathEngineOwner() override
	{
		static Twk::CSingletonHolder<CMathEngineOwner> owner;
		return owner.Get();
	}
};

TWK_REGISTER_CLASS( CMathEngineOwnerStorage, u"Tolvaren.Cnn.MathEngineOnwerStorage" );

} // namespace Tolvaren::Cnn
