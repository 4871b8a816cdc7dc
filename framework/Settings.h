// Settings by section and key ("the registry"). A setting's stored text comes,
// in this order, from the host's SetSetting, from the INI-style file named by
// the environment variable IMAGE_SETTINGS_FILE ("[Section]" then "Key=Value"
// lines), or is absent (the setting's default then holds). Keys compare without
// regard to ASCII case. Cached settings read their text once per process, under
// the one lock cacheSetupSection.
#pragma once

#include "framework/Memory.h"
#include "framework/String.h"

#include <mutex>

namespace Twk {

// The host's own value for a setting; it takes precedence over the file.
void SetSetting( const CUnicodeString& section, const CUnicodeString& key, const CUnicodeString& value );
void RemoveSetting( const CUnicodeString& section, const CUnicodeString& key );
// The stored text of a setting; false when none is stored.
bool FindSettingText( const CUnicodeString& section, const CUnicodeString& key, CUnicodeString& text );
// Forgets the settings file read so far (the next lookup reads it again).
void ReloadSettingsFile();

// The lock of every cached setting of the process.
extern std::recursive_mutex& cacheSetupSection;

class CSetupBase {
public:
	CSetupBase( const CUnicodeString& section, const CUnicodeString& key, int setupType = 1, int registryView = 0 );
	const CUnicodeString& Section() const { return section; }
	const CUnicodeString& Key() const { return key; }
	// The stored text; empty when none is stored.
	CUnicodeString GetString() const;
	bool HasValue() const;

private:
	CUnicodeString section;
	CUnicodeString key;
};

template<class T>
bool ConvertSetting( const CUnicodeString& text, T& value )
{
	return text.Value( value );
}

inline bool ConvertSetting( const CUnicodeString& text, CUnicodeString& value )
{
	value = text;
	return true;
}

// A setting read every time it is asked for.
template<class T>
class CSetup : public CSetupBase {
public:
	CSetup( const CUnicodeString& section, const CUnicodeString& key, T defaultValue, int setupType = 1, int registryView = 0 ) :
		CSetupBase( section, key, setupType, registryView ), defaultValue( std::move( defaultValue ) ) {}
	T Get() const
	{
		T value = defaultValue;
		if( HasValue() && !ConvertSetting( GetString(), value ) ) {
			value = defaultValue;
		}
		return value;
	}
	operator T() const { return Get(); }
	const T& Default() const { return defaultValue; }

private:
	T defaultValue;
};

// A setting read once, on first use, under cacheSetupSection.
template<class T>
class CCacheSetup : public CSetupBase {
public:
	CCacheSetup( const CUnicodeString& section, const CUnicodeString& key, T defaultValue, int setupType = 1, int registryView = 0 ) :
		CSetupBase( section, key, setupType, registryView ), defaultValue( defaultValue ), cachedValue( std::move( defaultValue ) ) {}
	T Get() const
	{
		std::lock_guard<std::recursive_mutex> guard( cacheSetupSection );
		if( !cached ) {
			CMemoryManagerSwitcher defaultManager;
			T value = defaultValue;
			if( HasValue() && !ConvertSetting( GetString(), value ) ) {
				value = defaultValue;
			}
			cachedValue = std::move( value );
			cached = true;
		}
		return cachedValue;
	}
	operator T() const { return Get(); }
	const T& Default() const { return defaultValue; }

private:
	T defaultValue;
	mutable T cachedValue;
	mutable bool cached = false;
};

// One entry of an enumeration table; a table ends with an entry whose name is null.
template<class T>
struct CEnum {
	T value;
	const char16_t* name;
};

// An enumerated setting: the stored text is a name of the table (any ASCII
// case); an unknown name gives the default.
class CCacheSetupEnum : public CSetupBase {
public:
	CCacheSetupEnum( const CUnicodeString& section, const CUnicodeString& key, int defaultValue, const CEnum<int>* table,
		int setupType = 1, int registryView = 0 );
	int Get() const;
	operator int() const { return Get(); }
	int Default() const { return defaultValue; }

private:
	int defaultValue;
	const CEnum<int>* table;
	mutable int cachedValue;
	mutable bool cached = false;
};

} // namespace Twk
