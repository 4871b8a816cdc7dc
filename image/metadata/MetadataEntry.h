// A metadata entry: one typed value array of the metadata tree, its type code
// one of the twelve TIFF field types. Format modules, the legacy records and the
// root metadata's derived keys make entries; the tree names and shares them.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/Rational.h"
#include "framework/String.h"

#include <cstdint>
#include <variant>

namespace Image {

// The TIFF field type under which a value was read or is meant for a file.
enum TMetadataEntryType : int32_t {
	MET_None = 0,
	MET_Byte = 1,
	MET_Ascii = 2,
	MET_Short = 3,
	MET_Long = 4,
	MET_Rational = 5,
	MET_SByte = 6,
	MET_Undefined = 7,
	MET_SShort = 8,
	MET_SLong = 9,
	MET_SRational = 10,
	MET_Float = 11,
	MET_Double = 12
};

constexpr int MaxMetadataEntryType = MET_Double;

// Storage families: every code of one family is stored and read alike.
bool IsIntegerEntryType( int type );
bool IsRationalEntryType( int type );
bool IsFloatingEntryType( int type );

class IMetadataEntry : public virtual Twk::IObject {
public:
	virtual TMetadataEntryType GetType() const = 0;
	// The number of values; 0 for an empty entry and for a byte entry.
	virtual int GetCount() const = 0;

	// Getters answer false and leave the output untouched when the entry is
	// of another family; there is no conversion between families.
	virtual bool GetDoubleValues( Twk::CArray<double>& values ) const = 0;
	virtual bool GetRationalValues( Twk::CArray<Twk::rational>& values ) const = 0;
	virtual bool GetStringValues( Twk::CArray<Twk::CUnicodeString>& values ) const = 0;
	virtual bool GetIntegerValues( Twk::CArray<int64_t>& values ) const = 0;
	virtual bool GetDoubleValue( double& value ) const = 0;
	virtual bool GetRationalValue( Twk::rational& value ) const = 0;
	virtual bool GetStringValue( Twk::CUnicodeString& value ) const = 0;
	virtual bool GetIntegerValue( int64_t& value ) const = 0;
	virtual bool GetBytes( Twk::CArray<unsigned char>& bytes ) const = 0;

	// Setters re-type the entry. A type outside the setter's family, an empty
	// array, a negative BYTE, SHORT or LONG value or a negative RATIONAL
	// numerator is an internal error that leaves the entry unchanged.
	virtual void SetStringValues( const Twk::CArray<Twk::CUnicodeString>& values, TMetadataEntryType type ) = 0;
	virtual void SetDoubleValues( const Twk::CArray<double>& values, TMetadataEntryType type ) = 0;
	virtual void SetRationalValues( const Twk::CArray<Twk::rational>& values, TMetadataEntryType type ) = 0;
	virtual void SetIntegerValues( const Twk::CArray<int64_t>& values, TMetadataEntryType type ) = 0;
	virtual void SetStringValue( const Twk::CUnicodeString& value, TMetadataEntryType type ) = 0;
	virtual void SetDoubleValue( double value, TMetadataEntryType type ) = 0;
	virtual void SetRationalValue( Twk::rational value, TMetadataEntryType type ) = 0;
	virtual void SetIntegerValue( int64_t value, TMetadataEntryType type ) = 0;
	virtual void SetBytes( const unsigned char* bytes, int32_t size, TMetadataEntryType type ) = 0;
};

// Registered as "Image.MetadataEntry".
class CMetadataEntry : public IMetadataEntry {
public:
	CMetadataEntry() = default;

	TMetadataEntryType GetType() const override { return type; }
	int GetCount() const override;

	bool GetDoubleValues( Twk::CArray<double>& values ) const override;
	bool GetRationalValues( Twk::CArray<Twk::rational>& values ) const override;
	bool GetStringValues( Twk::CArray<Twk::CUnicodeString>& values ) const override;
	bool GetIntegerValues( Twk::CArray<int64_t>& values ) const override;
	bool GetDoubleValue( double& value ) const override;
	bool GetRationalValue( Twk::rational& value ) const override;
	bool GetStringValue( Twk::CUnicodeString& value ) const override;
	bool GetIntegerValue( int64_t& value ) const override;
	bool GetBytes( Twk::CArray<unsigned char>& bytes ) const override;

	void SetStringValues( const Twk::CArray<Twk::CUnicodeString>& values, TMetadataEntryType type ) override;
	void SetDoubleValues( const Twk::CArray<double>& values, TMetadataEntryType type ) override;
	void SetRationalValues( const Twk::CArray<Twk::rational>& values, TMetadataEntryType type ) override;
	void SetIntegerValues( const Twk::CArray<int64_t>& values, TMetadataEntryType type ) override;
	void SetStringValue( const Twk::CUnicodeString& value, TMetadataEntryType type ) override;
	void SetDoubleValue( double value, TMetadataEntryType type ) override;
	void SetRationalValue( Twk::rational value, TMetadataEntryType type ) override;
	void SetIntegerValue( int64_t value, TMetadataEntryType type ) override;
	void SetBytes( const unsigned char* bytes, int32_t size, TMetadataEntryType type ) override;

	// Makes this entry an independent copy of source (same type, own values).
	void CopyFrom( const IMetadataEntry& source );
	// Frees the values; the entry becomes empty (type 0).
	void Clear();

	// Record: version 0, the type code as a compact value, then for a typed
	// entry a 32-bit count and the family's values. Loading applies the
	// setters' rules: a value that breaks them is a bad archive.
	void Serialize( Twk::CArchive& archive ) override;

private:
	using TValues = std::variant<std::monostate, Twk::CArray<int64_t>, Twk::CArray<Twk::CUnicodeString>,
		Twk::CArray<Twk::rational>, Twk::CArray<double>, Twk::CArray<unsigned char>>;

	TMetadataEntryType type = MET_None;
	TValues values;

	template<class T>
	const Twk::CArray<T>& Values() const;
	template<class T>
	void Store( Twk::CArray<T> newValues, TMetadataEntryType newType );
	// The family getters: false when the entry is of another family.
	template<class T>
	bool GetAll( Twk::CArray<T>& out ) const;
	template<class T>
	bool GetFirst( T& out ) const;

	void StoreRecord( Twk::CArchive& archive ) const;
	void LoadRecord( Twk::CArchive& archive );
};

} // namespace Image
