// The framework's object factory: create functions registered under a class
// name and a type identity, and creation by name. Registration helpers for
// static initializers: CClassRegistration (a new object per creation) and
// CSingletonRegistration (one process-wide object made on first creation under
// its own lock with the default memory manager current).
#pragma once

#include "framework/Module.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <mutex>
#include <typeinfo>
#include <vector>

namespace Twk {

using TCreateObjectFunction = CPtr<IObject> ( * )();

void RegisterCreateObjectFunction( TCreateObjectFunction create, const std::type_info& type, const CUnicodeString& name );
void UnregisterCreateObjectFunction( const std::type_info& type );
// Creates an object by registered name; an unknown name is the check error
// ERR_UNKNOWN_CLASS_NAME.
CPtr<IObject> DoCreateObject( const CUnicodeString& name, TModuleHandleGetter moduleHandleGetter = nullptr );
bool IsRegisteredClassName( const CUnicodeString& name );
bool HasRegisteredClassName( const std::type_info& type );
// The name registered for a type; empty when there is none.
CUnicodeString GetRegisteredClassName( const std::type_info& type );
// Every registered name in ascending order; with a module, only the names that
// module registered while its static part was open.
std::vector<CUnicodeString> GetRegisteredClassNames();
std::vector<CUnicodeString> GetRegisteredClassNames( TModuleHandle module );

// Creation by name and checked cast to the wanted interface (internal error
// when the object does not implement it).
template<class T>
CPtr<T> CreateObject( const CUnicodeString& name, TModuleHandleGetter moduleHandleGetter = nullptr )
{
	CPtr<IObject> object = DoCreateObject( name, moduleHandleGetter );
	if( object == nullptr ) {
		GenerateInternalError( __FILE__, __LINE__, "creation by name gave no object" );
	}
	return CheckedCast<T>( object );
}

template<class T>
class CClassRegistration {
public:
	explicit CClassRegistration( const char16_t* name )
	{
		RunStaticInitializer( [name] { RegisterCreateObjectFunction( &Create, typeid( T ), CUnicodeString( name ) ); } );
	}
	~CClassRegistration() { UnregisterCreateObjectFunction( typeid( T ) ); }
	CClassRegistration( const CClassRegistration& ) = delete;
	CClassRegistration& operator=( const CClassRegistration& ) = delete;

	static CPtr<IObject> Create() { return CPtr<IObject>( static_cast<IObject*>( new T ) ); }
};

// Holds one process-wide object. Every Get takes the lock.
template<class T>
class CSingletonHolder {
public:
	CSingletonHolder() = default;
	~CSingletonHolder() { object.Release(); }
	CSingletonHolder( const CSingletonHolder& ) = delete;
	CSingletonHolder& operator=( const CSingletonHolder& ) = delete;

	CPtr<T> Get()
	{
		std::lock_guard<std::recursive_mutex> guard( lock );
		if( object == nullptr ) {
			CMemoryManagerSwitcher defaultManager;
			CPtr<T> created( new T );
			object = created;
		}
		return object;
	}
	// Empties the holder and drops its reference (the object goes when its
	// last other holder lets go).
	void Reset()
	{
		CPtr<T> old;
		{
			std::lock_guard<std::recursive_mutex> guard( lock );
			old.Swap( object );
		}
	}
	bool IsSet()
	{
		std::lock_guard<std::recursive_mutex> guard( lock );
		return object != nullptr;
	}

private:
	std::recursive_mutex lock;
	CPtr<T> object;
};

template<class T, CSingletonHolder<T>& Holder>
class CSingletonRegistration {
public:
	explicit CSingletonRegistration( const char16_t* name )
	{
		RunStaticInitializer( [name] { RegisterCreateObjectFunction( &Create, typeid( T ), CUnicodeString( name ) ); } );
	}
	~CSingletonRegistration() { UnregisterCreateObjectFunction( typeid( T ) ); }
	CSingletonRegistration( const CSingletonRegistration& ) = delete;
	CSingletonRegistration& operator=( const CSingletonRegistration& ) = delete;

	static CPtr<IObject> Create() { return CPtr<IObject>( static_cast<IObject*>( Holder.Get().Ptr() ) ); }
};

} // namespace Twk

#define TWK_CONCAT_INNER( a, b ) a##b
#define TWK_CONCAT( a, b ) TWK_CONCAT_INNER( a, b )
// Registers Class under name (a char16_t literal) at load, withdrawn at unload.
#define TWK_REGISTER_CLASS( Class, name ) \
	static ::Twk::CClassRegistration<Class> TWK_CONCAT( classRegistration, __COUNTER__ )( name )
// Registers the singleton Class kept in holder (a CSingletonHolder<Class> with
// static storage duration, defined before this line).
#define TWK_REGISTER_SINGLETON( Class, name, holder ) \
	static ::Twk::CSingletonRegistration<Class, holder> TWK_CONCAT( singletonRegistration, __COUNTER__ )( name )
