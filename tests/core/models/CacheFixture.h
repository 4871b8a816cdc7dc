// A model data cache over test packages, a loader that reads a model's bytes
// into an object, and a count of the objects alive.
#pragma once

#include "core/drennix/models/ModelDataCache.h"
#include "tests/core/models/PackageFixture.h"

#include <atomic>
#include <functional>
#include <string>

namespace ModelsTest {

class CModel : public Twk::IObject {
public:
	explicit CModel( std::string data ) : Data( std::move( data ) ) { Live++; }
	~CModel() override { Live--; }

	const std::string Data;
	static inline std::atomic<int> Live{ 0 };
};

class CTestCache : public Drennix::CModelDataCache {
public:
	explicit CTestCache( std::function<void( Drennix::CModelDataLocator& )> init = nullptr ) : init( std::move( init ) ) {}

	std::atomic<int> InitCalls{ 0 };

protected:
	void InitLocator( Drennix::CModelDataLocator& locator ) override
	{
		InitCalls++;
		if( init ) {
			init( locator );
		}
	}

private:
	const std::function<void( Drennix::CModelDataLocator& )> init;
};

// Loads a model as the bytes its location holds, counting its calls.
class CCountingLoader {
public:
	std::atomic<int> Calls{ 0 };

	Drennix::CModelDataCache::TLoader Loader()
	{
		return [this]( Drennix::CModelDataCache& cache, const Twk::CUnicodeString& name ) -> Twk::CPtr<const Twk::IObject> {
			Calls++;
			const Twk::CPtr<Drennix::CModelDataLocator::ILocation> location = cache.OpenFile( name );
			if( location == nullptr ) {
				return nullptr;
			}
			return new CModel( ReadAll( location->Open() ) );
		};
	}
};

inline const CModel& AsModel( const Twk::CPtr<const Twk::IObject>& object )
{
	return *Twk::CheckedCast<const CModel>( object.Ptr() );
}

} // namespace ModelsTest
