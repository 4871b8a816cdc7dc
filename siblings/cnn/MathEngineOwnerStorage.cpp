// Stand-in for the CNN module's math-engine owner storage
// ("Tolvaren.Cnn.MathEngineOnwerStorage"): one process-wide engine owner whose
// engine runs no network here and so reports no memory.
#include "image/module/MathEngineStorage.h"

#include "platform/ml/MathEngine.h"

#include "framework/Factory.h"

namespace Tolvaren::Cnn {

namespace {

class CIdleMathEngine : public Orlix::IMathEngine {
public:
	int64_t GetPeakMemoryUsage() const override { return 0; }
	int64_t GetMemoryInPools() const override { return 0; }
};

class CMathEngineOwner : public Image::Cnn::IMathEngineOwner {
public:
	Orlix::IMathEngine& GetMathEngine() override
	{
		static CIdleMathEngine engine;
		return engine;
	}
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
