/*
 * Keeps named objects in insertion order and moves them to and from an archive record. On loading,
 * LoadRecord reads each entry as name, class name and length-framed bytes, then either has
 * LoadFramedValue build the object or keeps the bytes in a CAbsentClassValue. The lookups report
 * such a raw entry as having no value, while GetRawValue, CopyFrom and StoreRecord carry its bytes
 * on. All methods work on one array, searched from the front, so storage order is also record
 * order.
 */
#include "image/metadata/PropertySet.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"

namespace {

constexpr int CurrentSetVersion = 1;
// Version 0 names a class by one byte; this code is followed by a GUID.
constexpr uint8_t GuidClassCode = 0xFF;

// A value of a registered class, loaded from its framed bytes. The bytes are
// outside input: a value they cannot make, even one its class refuses as a
// broken precondition, is a damaged archive.
Twk::CPtr<Twk::IObject> LoadFramedValue( Twk::CArchive& outer, const Twk::CUnicodeString& className,
	std::vector<uint8_t> bytes )
{
	// The outer archive is already past these bytes, so whatever the class reads here cannot shift
	// the position of the next entry.
	Twk::CMemoryFile file( std::move( bytes ) );
	file.SetFileName( outer.Name() );
	Twk::CPtr<Twk::IObject> value = Twk::DoCreateObject( className );
	// The caller has checked that the class is registered, so null is a program error. It is
	// raised outside the try block and is not reported as a bad archive.
	if( value == nullptr ) {
		TWK_INTERNAL_ERROR( "a registered class made no object" );
	}
	try {
		// Part of the outer load: nesting goes on counting there.
		Twk::CArchive archive( file, Twk::CArchive::load, outer );
		value->Serialize( archive );
	} catch( const Twk::CInternalError& ) {
		outer.ThrowBadArchive();
	}
	return value;
}

} // namespace

CPropertySetImpl::~CPropertySetImpl()
{
	RemoveAll();
}

const CPropertySetImpl::CEntry* CPropertySetImpl::Find( const Twk::CUnicodeString& name ) const
{
	// LoadRecord appends without looking for the name, so if a record repeats one, the first entry
	// answers. The returned pointer goes stale when entries changes.
	for( const CEntry& entry : entries ) {
		if( entry.first == name ) {
			return &entry;
		}
	}
	return nullptr;
}

const Twk::IObject* CPropertySetImpl::GetValue( const Twk::CUnicodeString& name ) const
{
	const CEntry* entry = Find( name );
	if( entry == nullptr || dynamic_cast<const CAbsentClassValue*>( entry->second.Ptr() ) != nullptr ) {
		return nullptr;
	}
	return entry->second.Ptr();
}

Twk::IObject* CPropertySetImpl::GetValue( const Twk::CUnicodeString& name )
{
	// The cast is sound because this overload runs on a non-const set and the entries hold
	// non-const pointers.
	return const_cast<Twk::IObject*>( std::as_const( *this ).GetValue( name ) );
}

bool CPropertySetImpl::GetRawValue( const Twk::CUnicodeString& name, Twk::CUnicodeString& className,
	Twk::CArray<unsigned char>& bytes ) const
{
	const CEntry* entry = Find( name );
	const auto* absent = entry != nullptr ? dynamic_cast<const CAbsentClassValue*>( entry->second.Ptr() ) : nullptr;
	// Also taken when the name is unknown; both output arguments are then left as they were.
	if( absent == nullptr ) {
		return false;
	}
	className = absent->ClassName();
	bytes = absent->Bytes();
	return true;
}

void CPropertySetImpl::SetValue( const Twk::CUnicodeString& name, Twk::IObject* value )
{
	// An empty name closes the stored record, so an entry with one would cut off everything after
	// it on loading.
	TWK_ASSERT( !name.IsEmpty() );
	for( auto it = entries.begin(); it != entries.end(); ++it ) {
		if( it->first == name ) {
			if( value == nullptr ) {
				entries.erase( it );
			} else {
				it->second = value;
			}
			return;
		}
	}
	if( value != nullptr ) {
		entries.emplace_back( name, value );
	}
}

void CPropertySetImpl::GetPropertyNames( Twk::CArray<Twk::CUnicodeString>& names ) const
{
	names.clear();
	names.reserve( entries.size() );
	for( const CEntry& entry : entries ) {
		names.push_back( entry.first );
	}
}

void CPropertySetImpl::CopyFrom( const IPropertySet* source )
{
	TWK_ASSERT( source != nullptr );
	// Must come before RemoveAll, which would otherwise empty the source as well.
	if( source == this ) {
		return;
	}
	RemoveAll();
	Twk::CArray<Twk::CUnicodeString> names;
	source->GetPropertyNames( names );
	for( const Twk::CUnicodeString& name : names ) {
		const Twk::IObject* value = source->GetValue( name );
		// A listed name without a value is a raw entry, so its class name and bytes are copied
		// instead.
		if( value == nullptr ) {
			Twk::CUnicodeString className;
			Twk::CArray<unsigned char> bytes;
			TWK_ASSERT( source->GetRawValue( name, className, bytes ) );
			entries.emplace_back( name, new CAbsentClassValue( std::move( className ), std::move( bytes ) ) );
		} else if( Twk::HasRegisteredClassName( typeid( *value ) ) ) {
			entries.emplace_back( name, Twk::DuplicateObject( *value ) );
		}
	}
}

void CPropertySetImpl::RemoveAll()
{
	while( !entries.empty() ) {
		entries.pop_back();
	}
}

Twk::CUnicodeString CPropertySetImpl::ReadClassName( Twk::CArchive& archive, int version )
{
	if( version >= 1 ) {
		Twk::CString name;
		archive >> name;
		return Twk::CUnicodeString::FromUtf8( name );
	}
	uint8_t code = 0;
	archive >> code;
	if( code != GuidClassCode ) {
		// The code becomes two uppercase hex digits: 0x0A gives "Vell5StdPropertyClass0A".
		return Twk::CUnicodeString::Format( "Vell5StdPropertyClass%02X", code );
	}
	uint32_t data1 = 0;
	uint16_t data2 = 0;
	uint16_t data3 = 0;
	uint8_t data4[8] = {};
	archive >> data1 >> data2 >> data3;
	archive.Read( data4, sizeof( data4 ) );
	// Fields 0xA, 0xB, 0xC and bytes 1 to 8 give "{0000000A-000B-000C-0102-030405060708}".
	return Twk::CUnicodeString::Format( "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
		data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7] );
}

void CPropertySetImpl::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		StoreRecord( archive );
	} else {
		LoadRecord( archive );
	}
}

void CPropertySetImpl::StoreRecord( Twk::CArchive& archive ) const
{
	archive.SerializeVersion( CurrentSetVersion );
	for( const CEntry& entry : entries ) {
		TWK_ASSERT( entry.second != nullptr );
		if( const auto* absent = dynamic_cast<const CAbsentClassValue*>( entry.second.Ptr() ) ) {
			// Written back exactly as it was read.
			archive << entry.first << absent->ClassName().ToUtf8();
			archive.WriteCompact( absent->Bytes().size() );
			archive.Write( absent->Bytes().data(), absent->Bytes().size() );
			continue;
		}
		const Twk::CUnicodeString className = Twk::GetRegisteredClassName( typeid( *entry.second ) );
		// Without a registered name the record could not say which class to create, so the entry
		// is left out.
		if( className.IsEmpty() ) {
			continue;
		}
		Twk::CMemoryFile file;
		{
			// The length precedes the bytes, so the value is first stored to memory. The block
			// ends this archive before file.Bytes() is read, so no pending output is missed.
			Twk::CArchive valueArchive( file, Twk::CArchive::store );
			entry.second->Serialize( valueArchive );
		}
		archive << entry.first << className.ToUtf8();
		archive.WriteCompact( file.Bytes().size() );
		archive.Write( file.Bytes().data(), file.Bytes().size() );
	}
	archive << Twk::CUnicodeString();
}

void CPropertySetImpl::LoadRecord( Twk::CArchive& archive )
{
	// A set inside another's value is one level deeper in the load's nesting.
	const Twk::CArchive::CNesting nesting( archive, MaxLoadedNesting );
	const int version = archive.SerializeVersion( CurrentSetVersion );
	RemoveAll();
	for( ;; ) {
		Twk::CUnicodeString name;
		archive >> name;
		if( name.IsEmpty() ) {
			break;
		}
		const Twk::CUnicodeString className = ReadClassName( archive, version );
		const uint64_t length = archive.ReadCompact();
		// The length comes from the archive, so this check has to stay ahead of the allocation it
		// sizes.
		archive.CheckCount( length, 1 );
		std::vector<uint8_t> bytes( static_cast<size_t>( length ) );
		archive.Read( bytes.data(), bytes.size() );
		if( Twk::IsRegisteredClassName( className ) ) {
			entries.emplace_back( name, LoadFramedValue( archive, className, std::move( bytes ) ) );
		} else {
			entries.emplace_back( name, new CAbsentClassValue( className, std::move( bytes ) ) );
		}
	}
}
