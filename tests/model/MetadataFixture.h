// Metadata and property sets of the image-info tests: trees and sets holding
// integer entries, and reading an integer back.
#pragma once

#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

namespace TestSupport {

inline Twk::CPtr<Image::CMetadataEntry> IntegerEntry( int64_t value )
{
	Twk::CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetIntegerValue( value, Image::MET_SLong );
	return entry;
}

// A new root metadata with one integer entry at path.
inline Twk::CPtr<Image::IMetadata> RootWith( const Twk::CUnicodeString& path, int64_t value )
{
	Twk::CPtr<Image::IMetadata> root = Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	root->SetEntry( path, IntegerEntry( value ).Ptr() );
	return root;
}

// A new standalone property set with one integer entry under name.
inline Twk::CPtr<IPropertySet> PropertiesWith( const Twk::CUnicodeString& name, int64_t value )
{
	Twk::CPtr<IPropertySet> set = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
	set->SetValue( name, IntegerEntry( value ).Ptr() );
	return set;
}

// The integer entry at path; -1 (and a failure) when there is none.
inline int64_t IntegerAt( const Image::IMetadata& metadata, const Twk::CUnicodeString& path )
{
	const Twk::CPtr<Image::IMetadataEntry> entry = metadata.GetEntry( path );
	int64_t value = -1;
	EXPECT_NE( entry, nullptr ) << path.ToUtf8();
	if( entry != nullptr ) {
		EXPECT_TRUE( entry->GetIntegerValue( value ) );
	}
	return value;
}

} // namespace TestSupport
