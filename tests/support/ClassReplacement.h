// Spies in place of registered classes: a test takes a class's registered
// name over for a class of its own, which can hand on to an object of the
// class it replaced.
#pragma once

#include "framework/Factory.h"

#include <typeinfo>

namespace TestSupport {

template<class T>
Twk::CPtr<Twk::IObject> CreateReplacement()
{
	return Twk::CPtr<Twk::IObject>( static_cast<Twk::IObject*>( new T ) );
}

// Registers T under the name in place of the class registered there; answers
// an object of that class, made before it went.
template<class T>
Twk::CPtr<Twk::IObject> ReplaceRegisteredClass( const char16_t* name )
{
	const Twk::CPtr<Twk::IObject> original = Twk::DoCreateObject( name );
	Twk::UnregisterCreateObjectFunction( typeid( *original.Ptr() ) );
	Twk::RegisterCreateObjectFunction( &CreateReplacement<T>, typeid( T ), name );
	return original;
}

} // namespace TestSupport
