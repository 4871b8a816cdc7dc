// A table of classes by record name, for the layers and the models of the
// machine-learning layer: they are created from the names their records
// store, and only classes of the table can be.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <map>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace Orlix {

template<class TBase>
class CClassRegistry {
public:
	using TCreate = Twk::CPtr<TBase> ( * )();

	void Register( const char* name, TCreate create, const std::type_info& type )
	{
		std::lock_guard<std::mutex> guard( lock );
		byName[name] = create;
		byType[std::type_index( type )] = name;
	}
	// A new object of the class, or null for a name not in the table.
	Twk::CPtr<TBase> Create( const Twk::CString& name ) const
	{
		TCreate create = nullptr;
		{
			std::lock_guard<std::mutex> guard( lock );
			const auto found = byName.find( name );
			if( found == byName.end() ) {
				return Twk::CPtr<TBase>();
			}
			create = found->second;
		}
		return create();
	}
	// The name of the object's class; empty for a class not in the table.
	Twk::CString NameOf( const TBase& object ) const
	{
		std::lock_guard<std::mutex> guard( lock );
		const auto found = byType.find( std::type_index( typeid( object ) ) );
		return found == byType.end() ? Twk::CString() : found->second;
	}

private:
	mutable std::mutex lock;
	std::map<Twk::CString, TCreate> byName;
	std::unordered_map<std::type_index, Twk::CString> byType;
};

} // namespace Orlix
