/*
 * Holds one array of values as a type code and a variant, and keeps the two in step. FamilyOf
 * sorts the codes into families, and each family has one element type in the variant. The setters
 * all end in Store, which checks type, count and signs before it replaces anything; the getters
 * compare families and copy out. Loading also ends in Store, so a loaded entry obeys the setters'
 * rules. Only Store and Clear change the state, so an entry with a type has at least one value.
 */
#include "image/metadata/MetadataEntry.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <algorithm>
#include <type_traits>

namespace Image {

TWK_REGISTER_CLASS( CMetadataEntry, u"Image.MetadataEntry" );

namespace {

constexpr int CurrentEntryVersion = 0;

enum class TFamily { None, Integer, String, Rational, Bytes, Floating };

// Takes a plain int, so codes outside the enum can be asked about too; they fall into None
// together with MET_None.
TFamily FamilyOf( int type )
{
	switch( type ) {
		case MET_Byte:
		case MET_Short:
		case MET_Long:
		case MET_SByte:
		case MET_SShort:
		case MET_SLong:
			return TFamily::Integer;
		case MET_Ascii:
			return TFamily::String;
		case MET_Rational:
		case MET_SRational:
			return TFamily::Rational;
		case MET_Undefined:
			return TFamily::Bytes;
		case MET_Float:
		case MET_Double:
			return TFamily::Floating;
		default:
			return TFamily::None;
	}
}

// Ties each element type to its family. The general form has no body, so using Store or a getter
// with another element type does not build.
template<class T>
constexpr TFamily FamilyFor();
template<>
constexpr TFamily FamilyFor<int64_t>() { return TFamily::Integer; }
template<>
constexpr TFamily FamilyFor<Twk::CUnicodeString>() { return TFamily::String; }
template<>
constexpr TFamily FamilyFor<Twk::rational>() { return TFamily::Rational; }
template<>
constexpr TFamily FamilyFor<unsigned char>() { return TFamily::Bytes; }
template<>
constexpr TFamily FamilyFor<double>() { return TFamily::Floating; }

// The sign rules of the unsigned TIFF types; other types take any value.
bool MeetsTypeRules( const Twk::CArray<int64_t>& values, int type )
{
	// Only the sign is tested, not the width: under MET_Byte the value 300 passes and -1 does not.
	if( type != MET_Byte && type != MET_Short && type != MET_Long ) {
		return true;
	}
	return std::all_of( values.begin(), values.end(), []( int64_t v ) { return v >= 0; } );
}

bool MeetsTypeRules( const Twk::CArray<Twk::rational>& values, int type )
{
	// Looks at the numerator alone; MET_SRational takes either sign.
	if( type != MET_Rational ) {
		return true;
	}
	return std::all_of( values.begin(), values.end(), []( const Twk::rational& v ) { return v.Numerator() >= 0; } );
}

// Chosen for strings, doubles and bytes; for integers and rationals the two overloads above match
// better than a template.
template<class T>
bool MeetsTypeRules( const Twk::CArray<T>&, int )
{
	return true;
}

// The fewest archive bytes one stored value takes, for the count check.
size_t MinimumStoredSize( TFamily family )
{
	// With 8 bytes each, a count of 1000 integers needs at least 8000 bytes of archive. Strings
	// vary in length, so they count with their shortest record.
	switch( family ) {
		case TFamily::Integer:
		case TFamily::Rational:
		case TFamily::Floating:
			return 8;
		default:
			return 1;
	}
}

template<class T>
void WriteValues( Twk::CArchive& archive, const Twk::CArray<T>& values )
{
	archive << static_cast<int32_t>( values.size() );
	// Strings and rationals are written one by one with their own operators; integers, doubles and
	// bytes go out as one block, just as they lie in memory. ReadValues must make the same split.
	if constexpr( std::is_same_v<T, Twk::CUnicodeString> || std::is_same_v<T, Twk::rational> ) {
		for( const T& value : values ) {
			archive << value;
		}
	} else {
		archive.Write( values.data(), values.size() * sizeof( T ) );
	}
}

template<class T>
Twk::CArray<T> ReadValues( Twk::CArchive& archive, int32_t count )
{
	Twk::CArray<T> values;
	if constexpr( std::is_same_v<T, Twk::CUnicodeString> || std::is_same_v<T, Twk::rational> ) {
		// Grown as the values arrive: a string takes far more memory than its
		// shortest record.
		for( int32_t i = 0; i < count; i++ ) {
			T value;
			archive >> value;
			values.push_back( std::move( value ) );
		}
	} else {
		// The full size can be taken at once because LoadRecord has already checked the count
		// against the exact size of these elements. The count must be positive here.
		values.resize( static_cast<size_t>( count ) );
		archive.Read( values.data(), values.size() * sizeof( T ) );
	}
	return values;
}

} // namespace

bool IsIntegerEntryType( int type )
{
	return FamilyOf( type ) == TFamily::Integer;
}

bool IsRationalEntryType( int type )
{
	return FamilyOf( type ) == TFamily::Rational;
}

bool IsFloatingEntryType( int type )
{
	return FamilyOf( type ) == TFamily::Floating;
}

int CMetadataEntry::GetCount() const
{
	// A byte entry keeps its length in the byte array alone.
	switch( FamilyOf( type ) ) {
		case TFamily::Integer:
			return static_cast<int>( Values<int64_t>().size() );
		case TFamily::String:
			return static_cast<int>( Values<Twk::CUnicodeString>().size() );
		case TFamily::Rational:
			return static_cast<int>( Values<Twk::rational>().size() );
		case TFamily::Floating:
			return static_cast<int>( Values<double>().size() );
		default:
			// Byte entries end up here along with empty ones, so a result of 0 does not prove that
			// an entry has no data.
			return 0;
	}
}

// T must be the element type of the current family, so callers test the type first. The reference
// is good only until the next Store or Clear.
template<class T>
const Twk::CArray<T>& CMetadataEntry::Values() const
{
	const auto* stored = std::get_if<Twk::CArray<T>>( &values );
	TWK_ASSERT( stored != nullptr );
	return *stored;
}

template<class T>
void CMetadataEntry::Store( Twk::CArray<T> newValues, TMetadataEntryType newType )
{
	// Every check runs before the old values go, so a refused call changes nothing.
	TWK_ASSERT( FamilyOf( newType ) == FamilyFor<T>() );
	// GetFirst relies on this when it takes the front value without looking at the size.
	TWK_ASSERT( !newValues.empty() );
	TWK_ASSERT( MeetsTypeRules( newValues, newType ) );
	values = std::move( newValues );
	type = newType;
}

template<class T>
bool CMetadataEntry::GetAll( Twk::CArray<T>& out ) const
{
	// Families are compared, not exact codes: an entry of type MET_Short answers the same integer
	// getters as one of type MET_SLong.
	if( FamilyOf( type ) != FamilyFor<T>() ) {
		return false;
	}
	out = Values<T>();
	return true;
}

// Gives the first value even when the entry holds several, so a caller that cares must ask
// GetCount.
template<class T>
bool CMetadataEntry::GetFirst( T& out ) const
{
	if( FamilyOf( type ) != FamilyFor<T>() ) {
		return false;
	}
	out = Values<T>().front();
	return true;
}

// The element type of out selects the family, here and in the getters below.
bool CMetadataEntry::GetDoubleValues( Twk::CArray<double>& out ) const
{
	return GetAll( out );
}

bool CMetadataEntry::GetRationalValues( Twk::CArray<Twk::rational>& out ) const
{
	return GetAll( out );
}

bool CMetadataEntry::GetStringValues( Twk::CArray<Twk::CUnicodeString>& out ) const
{
	return GetAll( out );
}

bool CMetadataEntry::GetIntegerValues( Twk::CArray<int64_t>& out ) const
{
	return GetAll( out );
}

bool CMetadataEntry::GetDoubleValue( double& out ) const
{
	return GetFirst( out );
}

bool CMetadataEntry::GetRationalValue( Twk::rational& out ) const
{
	return GetFirst( out );
}

bool CMetadataEntry::GetStringValue( Twk::CUnicodeString& out ) const
{
	return GetFirst( out );
}

bool CMetadataEntry::GetIntegerValue( int64_t& out ) const
{
	return GetFirst( out );
}

bool CMetadataEntry::GetBytes( Twk::CArray<unsigned char>& out ) const
{
	// MET_Undefined is the only code of the byte family. It has to be tested first, since Values
	// asserts that the array is of the asked type.
	if( type != MET_Undefined || Values<unsigned char>().empty() ) {
		return false;
	}
	out = Values<unsigned char>();
	return true;
}

// Store takes its array by value, so the caller's array is copied and stays independent of the
// entry; the same holds for the other array setters.
void CMetadataEntry::SetStringValues( const Twk::CArray<Twk::CUnicodeString>& newValues, TMetadataEntryType newType )
{
	Store( newValues, newType );
}

void CMetadataEntry::SetDoubleValues( const Twk::CArray<double>& newValues, TMetadataEntryType newType )
{
	Store( newValues, newType );
}

void CMetadataEntry::SetRationalValues( const Twk::CArray<Twk::rational>& newValues, TMetadataEntryType newType )
{
	Store( newValues, newType );
}

void CMetadataEntry::SetIntegerValues( const Twk::CArray<int64_t>& newValues, TMetadataEntryType newType )
{
	Store( newValues, newType );
}

// A single value is stored as an array of one, so it passes the same checks as a whole array.
void CMetadataEntry::SetStringValue( const Twk::CUnicodeString& value, TMetadataEntryType newType )
{
	Store( Twk::CArray<Twk::CUnicodeString>{ value }, newType );
}

void CMetadataEntry::SetDoubleValue( double value, TMetadataEntryType newType )
{
	Store( Twk::CArray<double>{ value }, newType );
}

void CMetadataEntry::SetRationalValue( Twk::rational value, TMetadataEntryType newType )
{
	Store( Twk::CArray<Twk::rational>{ value }, newType );
}

void CMetadataEntry::SetIntegerValue( int64_t value, TMetadataEntryType newType )
{
	Store( Twk::CArray<int64_t>{ value }, newType );
}

void CMetadataEntry::SetBytes( const unsigned char* bytes, int32_t size, TMetadataEntryType newType )
{
	TWK_ASSERT( FamilyOf( newType ) == TFamily::Bytes );
	// Checked before the range is built from the pointer. The bytes are copied before Store lets
	// the old values go.
	TWK_ASSERT( bytes != nullptr && size >= 1 );
	Store( Twk::CArray<unsigned char>( bytes, bytes + size ), newType );
}

// Works through the interface alone, so source may be of any class. The values pass through a
// local copy, so source may even be this entry. The exact code is kept: MET_SShort stays
// MET_SShort. A getter that answers false leaves the copy empty, and the setter then refuses it.
void CMetadataEntry::CopyFrom( const IMetadataEntry& source )
{
	const TMetadataEntryType sourceType = source.GetType();
	switch( FamilyOf( sourceType ) ) {
		case TFamily::None:
			Clear();
			break;
		case TFamily::Integer: {
			Twk::CArray<int64_t> copy;
			source.GetIntegerValues( copy );
			SetIntegerValues( copy, sourceType );
			break;
		}
		case TFamily::String: {
			Twk::CArray<Twk::CUnicodeString> copy;
			source.GetStringValues( copy );
			SetStringValues( copy, sourceType );
			break;
		}
		case TFamily::Rational: {
			Twk::CArray<Twk::rational> copy;
			source.GetRationalValues( copy );
			SetRationalValues( copy, sourceType );
			break;
		}
		case TFamily::Bytes: {
			Twk::CArray<unsigned char> copy;
			source.GetBytes( copy );
			SetBytes( copy.data(), static_cast<int32_t>( copy.size() ), sourceType );
			break;
		}
		case TFamily::Floating: {
			Twk::CArray<double> copy;
			source.GetDoubleValues( copy );
			SetDoubleValues( copy, sourceType );
			break;
		}
	}
}

// Values and type are reset together, since the getters trust the type to tell which array the
// variant holds.
void CMetadataEntry::Clear()
{
	values = std::monostate();
	type = MET_None;
}

void CMetadataEntry::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		StoreRecord( archive );
	} else {
		LoadRecord( archive );
	}
}

void CMetadataEntry::StoreRecord( Twk::CArchive& archive ) const
{
	archive.SerializeVersion( CurrentEntryVersion );
	archive.WriteCompact( static_cast<uint64_t>( type ) );
	// An empty entry writes nothing after its type code. A MET_Short entry with the values 3 and 7
	// writes its code, the count 2 and then 16 bytes, as integers are stored with 64 bits whatever
	// their code.
	std::visit( [&archive]( const auto& stored ) {
		if constexpr( !std::is_same_v<std::decay_t<decltype( stored )>, std::monostate> ) {
			WriteValues( archive, stored );
		}
	}, values );
}

void CMetadataEntry::LoadRecord( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentEntryVersion );
	// The new values are stored only at the very end, so a load that fails on the way leaves the
	// entry empty.
	Clear();
	const auto storedType = static_cast<TMetadataEntryType>( archive.ReadCompact( MaxMetadataEntryType ) );
	const TFamily family = FamilyOf( storedType );
	// An empty entry has no count in its record, so reading on would take bytes that belong to the
	// next item.
	if( family == TFamily::None ) {
		return;
	}
	int32_t count = 0;
	archive >> count;
	// Store accepts no empty array, so a typed record without values cannot come from a stored
	// entry.
	if( count <= 0 ) {
		archive.ThrowBadArchive();
	}
	// Has to come before ReadValues, which sizes its array from this count.
	archive.CheckCount( static_cast<uint64_t>( count ), MinimumStoredSize( family ) );
	// Stored values must meet the setters' rules; here a breach is damage.
	auto storeLoaded = [&]( auto loaded ) {
		if( !MeetsTypeRules( loaded, storedType ) ) {
			archive.ThrowBadArchive();
		}
		// The family and count checks in Store hold by now: the count is positive, and the switch
		// below reads the element type that belongs to the family.
		Store( std::move( loaded ), storedType );
	};
	switch( family ) {
		case TFamily::Integer:
			storeLoaded( ReadValues<int64_t>( archive, count ) );
			break;
		case TFamily::String:
			storeLoaded( ReadValues<Twk::CUnicodeString>( archive, count ) );
			break;
		case TFamily::Rational:
			storeLoaded( ReadValues<Twk::rational>( archive, count ) );
			break;
		case TFamily::Bytes:
			storeLoaded( ReadValues<unsigned char>( archive, count ) );
			break;
		case TFamily::Floating:
			storeLoaded( ReadValues<double>( archive, count ) );
			break;
		// Already returned above; the case only completes the switch.
		case TFamily::None:
			break;
	}
}

} // namespace Image
