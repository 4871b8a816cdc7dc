// Property sets: ordered bags of named objects carried by image infos and image
// documents. CPropertySetImpl is the library's own set and its archive record;
// a value whose class is not registered is kept as its class name and bytes.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <utility>

namespace Twk {
class CArchive;
}

class IPropertySet : public virtual Twk::IObject {
public:
	// The value stored under name (exact, case-sensitive), or null when there
	// is none or it is held as raw bytes of an unregistered class.
	virtual const Twk::IObject* GetValue( const Twk::CUnicodeString& name ) const = 0;
	// The same for callers that may change the value in place.
	virtual Twk::IObject* GetValue( const Twk::CUnicodeString& name ) = 0;
	// True when the entry is held as raw bytes: its class name and a copy of them.
	virtual bool GetRawValue( const Twk::CUnicodeString& name, Twk::CUnicodeString& className,
		Twk::CArray<unsigned char>& bytes ) const = 0;
	// Replaces in place, appends, or (null value) removes; an empty name is an
	// internal error.
	virtual void SetValue( const Twk::CUnicodeString& name, Twk::IObject* value ) = 0;
	virtual bool HasValues() const = 0;
	// Every name in storage order, raw entries included.
	virtual void GetPropertyNames( Twk::CArray<Twk::CUnicodeString>& names ) const = 0;
	// Replaces the content with deep copies of source's values (raw entries
	// stay raw; values of unregistered classes are left out).
	virtual void CopyFrom( const IPropertySet* source ) = 0;
	virtual void RemoveAll() = 0;
};

class CPropertySetImpl : public IPropertySet {
public:
	// The value of a property whose class is not registered here.
	class CAbsentClassValue : public Twk::IObject {
	public:
		CAbsentClassValue( Twk::CUnicodeString className, Twk::CArray<unsigned char> bytes ) :
			className( std::move( className ) ), bytes( std::move( bytes ) ) {}
		const Twk::CUnicodeString& ClassName() const { return className; }
		const Twk::CArray<unsigned char>& Bytes() const { return bytes; }

	private:
		Twk::CUnicodeString className;
		Twk::CArray<unsigned char> bytes;
	};

	CPropertySetImpl() = default;
	~CPropertySetImpl() override;

	const Twk::IObject* GetValue( const Twk::CUnicodeString& name ) const override;
	Twk::IObject* GetValue( const Twk::CUnicodeString& name ) override;
	bool GetRawValue( const Twk::CUnicodeString& name, Twk::CUnicodeString& className,
		Twk::CArray<unsigned char>& bytes ) const override;
	void SetValue( const Twk::CUnicodeString& name, Twk::IObject* value ) override;
	bool HasValues() const override { return !entries.empty(); }
	void GetPropertyNames( Twk::CArray<Twk::CUnicodeString>& names ) const override;
	void CopyFrom( const IPropertySet* source ) override;
	void RemoveAll() override;

	// The class name of the next stored value: a byte code (0xFF: a GUID) in
	// records of version 0, a narrow string from version 1 on.
	virtual Twk::CUnicodeString ReadClassName( Twk::CArchive& archive, int version );

	// Record: version 1, then per entry its name, class name, compact length
	// and the value's own record, closed by an empty name.
	void Serialize( Twk::CArchive& archive ) override;

	// Levels of property sets that a record may nest inside its values.
	static constexpr int MaxLoadedNesting = 16;

private:
	using CEntry = std::pair<Twk::CUnicodeString, Twk::CPtr<Twk::IObject>>;
	Twk::CArray<CEntry> entries;

	const CEntry* Find( const Twk::CUnicodeString& name ) const;
	void StoreRecord( Twk::CArchive& archive ) const;
	void LoadRecord( Twk::CArchive& archive );
};
