/*
 * Keeps a process-wide registry that maps class names to create functions and type identities back
 * to names. Registration fills both maps and withdrawal by type clears both, under one mutex, so
 * that the two stay in step. Creation by name looks the function up under the lock and calls it
 * after the lock is released. The queries hand out copies of names, so callers hold nothing that
 * points into the registry.
 */
#include "framework/Factory.h"

#include <algorithm>
#include <map>
#include <typeindex>
#include <unordered_map>

namespace Twk {

TModuleHandle StaticPartModule();

namespace {

struct CRegistration {
	TCreateObjectFunction create;
	std::type_index type;
	TModuleHandle module;
};

// The value in byType is the key of the matching byName entry, which is how a withdrawal that
// knows only the type finds both.
struct CRegistry {
	std::mutex lock;
	std::unordered_map<CUnicodeString, CRegistration> byName;
	std::unordered_map<std::type_index, CUnicodeString> byType;
};

// Never destroyed: modules unregister from their own static destructors,
// which may run after this library's.
CRegistry& Registry()
{
	// Built on the first call, so registrations made by static initializers work whatever order
	// the source files are initialized in.
	static auto* registry = new CRegistry;
	return *registry;
}

} // namespace

void RegisterCreateObjectFunction( TCreateObjectFunction create, const std::type_info& type, const CUnicodeString& name )
{
	TWK_ASSERT( create != nullptr && !name.IsEmpty() );
	// The module is asked before the registry lock is taken: the module lock
	// is always taken first.
	const TModuleHandle module = StaticPartModule();
	CRegistry& registry = Registry();
	std::lock_guard<std::mutex> guard( registry.lock );
	const std::type_index index( type );
	// Both keys are tested before either map is changed, so a duplicate is reported with the
	// registry still as it was.
	if( registry.byName.count( name ) != 0 ) {
		GenerateInternalError( __FILE__, __LINE__, ( "class name registered twice: " + name.ToUtf8() ).c_str() );
	}
	if( registry.byType.count( index ) != 0 ) {
		GenerateInternalError( __FILE__, __LINE__, ( "class registered twice: " + name.ToUtf8() ).c_str() );
	}
	registry.byName.emplace( name, CRegistration{ create, index, module } );
	registry.byType.emplace( index, name );
}

void UnregisterCreateObjectFunction( const std::type_info& type )
{
	CRegistry& registry = Registry();
	std::lock_guard<std::mutex> guard( registry.lock );
	const auto found = registry.byType.find( std::type_index( type ) );
	if( found == registry.byType.end() ) {
		return;
	}
	// The name entry goes first: its key is read through found, which the next erase invalidates.
	registry.byName.erase( found->second );
	registry.byType.erase( found );
}

CPtr<IObject> DoCreateObject( const CUnicodeString& name, TModuleHandleGetter moduleHandleGetter )
{
	if( moduleHandleGetter != nullptr && moduleHandleGetter() == nullptr ) {
		GenerateInternalError( __FILE__, __LINE__, "no module handle" );
	}
	// Only the pointer is taken under the lock. The mutex is not recursive, so a constructor that
	// itself creates objects by name would deadlock if create ran inside this block.
	TCreateObjectFunction create = nullptr;
	{
		CRegistry& registry = Registry();
		std::lock_guard<std::mutex> guard( registry.lock );
		const auto found = registry.byName.find( name );
		if( found != registry.byName.end() ) {
			create = found->second.create;
		}
	}
	if( create == nullptr ) {
		GenerateCheck( ERR_UNKNOWN_CLASS_NAME, name );
	}
	return create();
}

bool IsRegisteredClassName( const CUnicodeString& name )
{
	CRegistry& registry = Registry();
	std::lock_guard<std::mutex> guard( registry.lock );
	return registry.byName.count( name ) != 0;
}

bool HasRegisteredClassName( const std::type_info& type )
{
	CRegistry& registry = Registry();
	std::lock_guard<std::mutex> guard( registry.lock );
	return registry.byType.count( std::type_index( type ) ) != 0;
}

CUnicodeString GetRegisteredClassName( const std::type_info& type )
{
	CRegistry& registry = Registry();
	std::lock_guard<std::mutex> guard( registry.lock );
	const auto found = registry.byType.find( std::type_index( type ) );
	return found == registry.byType.end() ? CUnicodeString() : found->second;
}

std::vector<CUnicodeString> GetRegisteredClassNames()
{
	std::vector<CUnicodeString> names;
	{
		CRegistry& registry = Registry();
		std::lock_guard<std::mutex> guard( registry.lock );
		for( const auto& entry : registry.byName ) {
			names.push_back( entry.first );
		}
	}
	// The hash map has no useful order; sorting makes the result the same from run to run.
	std::sort( names.begin(), names.end() );
	return names;
}

std::vector<CUnicodeString> GetRegisteredClassNames( TModuleHandle module )
{
	std::vector<CUnicodeString> names;
	{
		CRegistry& registry = Registry();
		std::lock_guard<std::mutex> guard( registry.lock );
		for( const auto& entry : registry.byName ) {
			if( entry.second.module == module ) {
				names.push_back( entry.first );
			}
		}
	}
	std::sort( names.begin(), names.end() );
	return names;
}

} // namespace Twk
