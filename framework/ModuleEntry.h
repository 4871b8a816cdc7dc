// The module frame of a shared object built on the framework. One source file
// of a module expands TWK_MODULE_ENTRY once; it defines, in namespace ns:
// - the raw entry, a constructor that runs before every other static
//   initializer of the module: it records the module handle, opens the static
//   part and announces DllMain to the framework; its destructor, which runs
//   after every other static destructor, closes the static part again;
// - the two static initializers of the framework's static part: the module is
//   added as a resource module, and the framework version must be exactly the
//   one the module was built for (an error fails the load);
// - DllMain: at attach it registers the module with its start-up and shut-down
//   callbacks, closes the static part and refuses the load when a static
//   initializer failed; at detach it reopens the static part and unregisters
//   the module;
// - CurrentModuleHandle(), the getter every creation by name passes on.
#pragma once

#include "framework/Errors.h"
#include "framework/Module.h"

#define TWK_MODULE_ENTRY( ns, onStart, onStop ) \
	namespace ns { \
	::Twk::TModuleHandle CurrentModuleHandle(); \
	namespace { \
	::Twk::TModuleHandle recordedModuleHandle = nullptr; \
	void ModuleAnchor() {} \
	bool DllMain( ::Twk::TModuleHandle module, int reason ) \
	{ \
		if( reason == ::Twk::DLL_PROCESS_ATTACH ) { \
			::Twk::RegisterModule( module, &onStart, &onStop ); \
			::Twk::EndStaticPart(); \
			return !::Twk::HasStaticPartError(); \
		} \
		::Twk::BeginStaticPart(); \
		::Twk::UnregisterModule( module ); \
		return true; \
	} \
	struct CRawModuleEntry { \
		CRawModuleEntry() \
		{ \
			const ::Twk::TModuleHandle handle = ::Twk::GetModuleHandleOf( reinterpret_cast<const void*>( &ModuleAnchor ) ); \
			::Twk::BeginStaticPart(); \
			::Twk::RunStaticInitializer( [handle] { \
				if( recordedModuleHandle != nullptr && recordedModuleHandle != handle ) { \
					TWK_INTERNAL_ERROR( "second module handle" ); \
				} \
				recordedModuleHandle = handle; \
			} ); \
			::Twk::AnnounceModule( handle, &DllMain ); \
		} \
		~CRawModuleEntry() { ::Twk::EndStaticPart(); } \
	}; \
	__attribute__( ( init_priority( 101 ) ) ) CRawModuleEntry rawModuleEntry; \
	struct CStaticPartInitializers { \
		CStaticPartInitializers() \
		{ \
			::Twk::RunStaticInitializer( [] { \
				const ::Twk::TModuleHandle handle = CurrentModuleHandle(); \
				if( handle == nullptr ) { \
					TWK_INTERNAL_ERROR( "no module handle" ); \
				} \
				::Twk::AddNotUnloadingResourceModule( handle ); \
			} ); \
			::Twk::RunStaticInitializer( [] { \
				if( ::Twk::GetFrameworkVersion() != ::Twk::FrameworkVersion ) { \
					TWK_INTERNAL_ERROR( "the module needs framework version 12014" ); \
				} \
			} ); \
		} \
		~CStaticPartInitializers() { ::Twk::RemoveResourceModule( CurrentModuleHandle() ); } \
	}; \
	__attribute__( ( init_priority( 102 ) ) ) CStaticPartInitializers staticPartInitializers; \
	} \
	::Twk::TModuleHandle CurrentModuleHandle() \
	{ \
		if( recordedModuleHandle == nullptr ) { \
			recordedModuleHandle = ::Twk::GetMainModuleHandle(); \
		} \
		return recordedModuleHandle; \
	} \
	}
