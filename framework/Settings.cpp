/*
 * Looks up setting texts in two maps, one filled by the host and one parsed from an INI-style file
 * on the first lookup that the host map cannot answer. Both maps and the fileRead flag sit in one
 * process-wide store guarded by its own mutex. CSetupBase reads through FindSettingText, and
 * CCacheSetupEnum turns the text into a table value and keeps it. A cached read takes
 * cacheSetupSection first and the store mutex inside it, so code holding the store mutex must not
 * call a cached setting.
 */
#include "framework/Settings.h"
#include "framework/Errors.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

namespace Twk {

namespace {

using CKey = std::pair<CUnicodeString, CUnicodeString>;

// Orders by section, then by key, both without ASCII case. Spellings that differ in case alone are
// one entry, so a later assignment replaces the earlier value.
struct CKeyLess {
	bool operator()( const CKey& a, const CKey& b ) const
	{
		const int c = a.first.CompareNoCase( b.first );
		return c != 0 ? c < 0 : a.second.CompareNoCase( b.second ) < 0;
	}
};

struct CSettingsStore {
	std::mutex lock;
	std::map<CKey, CUnicodeString, CKeyLess> hostValues;
	std::map<CKey, CUnicodeString, CKeyLess> fileValues;
	bool fileRead = false;
};

CSettingsStore& Store()
{
	// Allocated and not deleted, so settings stay readable while static objects are being
	// destroyed.
	static auto* store = new CSettingsStore;
	return *store;
}

// The caller must hold store.lock, which is not recursive.
void ReadSettingsFile( CSettingsStore& store )
{
	// Set before anything can fail, so an unset variable or unreadable file is not tried again
	// until ReloadSettingsFile.
	store.fileRead = true;
	const char* path = std::getenv( "IMAGE_SETTINGS_FILE" );
	if( path == nullptr || *path == '\0' ) {
		return;
	}
	std::ifstream file( path );
	std::string line;
	CUnicodeString section;
	bool firstLine = true;
	while( std::getline( file, line ) ) {
		// A UTF-8 byte-order mark before the first line is no part of it.
		if( std::exchange( firstLine, false ) && line.starts_with( "\xEF\xBB\xBF" ) ) {
			line.erase( 0, 3 );
		}
		const CUnicodeString text = CUnicodeString::FromUtf8( line ).Trimmed();
		if( text.IsEmpty() || text[0] == u';' || text[0] == u'#' ) {
			continue;
		}
		if( text[0] == u'[' ) {
			const int close = text.Find( u"]" );
			// A header without its closing bracket leaves the previous section in force. "[]" sets
			// an empty section, and the lines after it are then skipped.
			if( close > 0 ) {
				section = text.Mid( 1, close - 1 ).Trimmed();
			}
			continue;
		}
		const int equals = text.Find( u"=" );
		if( equals <= 0 || section.IsEmpty() ) {
			continue;
		}
		// The first equals sign splits the line, so "Key = a=b" stores "a=b" under "Key". "Key="
		// stores an empty text, which still counts as a stored value.
		store.fileValues[CKey( section, text.Left( equals ).Trimmed() )] = text.Mid( equals + 1 ).Trimmed();
	}
}

} // namespace

std::recursive_mutex& cacheSetupSection = *new std::recursive_mutex;

void SetSetting( const CUnicodeString& section, const CUnicodeString& key, const CUnicodeString& value )
{
	CSettingsStore& store = Store();
	std::lock_guard<std::mutex> guard( store.lock );
	store.hostValues[CKey( section, key )] = value;
}

void RemoveSetting( const CUnicodeString& section, const CUnicodeString& key )
{
	CSettingsStore& store = Store();
	std::lock_guard<std::mutex> guard( store.lock );
	store.hostValues.erase( CKey( section, key ) );
}

// On false, text is left as it was; GetString relies on this to return an empty string.
bool FindSettingText( const CUnicodeString& section, const CUnicodeString& key, CUnicodeString& text )
{
	CSettingsStore& store = Store();
	std::lock_guard<std::mutex> guard( store.lock );
	const CKey id( section, key );
	const auto host = store.hostValues.find( id );
	if( host != store.hostValues.end() ) {
		text = host->second;
		return true;
	}
	if( !store.fileRead ) {
		ReadSettingsFile( store );
	}
	const auto file = store.fileValues.find( id );
	if( file != store.fileValues.end() ) {
		text = file->second;
		return true;
	}
	return false;
}

// Host values stay, and so do values that cached settings have already taken.
void ReloadSettingsFile()
{
	CSettingsStore& store = Store();
	std::lock_guard<std::mutex> guard( store.lock );
	store.fileValues.clear();
	store.fileRead = false;
}

CSetupBase::CSetupBase( const CUnicodeString& section, const CUnicodeString& key, int, int ) :
	section( section ),
	key( key )
{
}

CUnicodeString CSetupBase::GetString() const
{
	CUnicodeString text;
	FindSettingText( section, key, text );
	return text;
}

bool CSetupBase::HasValue() const
{
	CUnicodeString text;
	return FindSettingText( section, key, text );
}

CCacheSetupEnum::CCacheSetupEnum( const CUnicodeString& section, const CUnicodeString& key, int defaultValue, const CEnum<int>* table,
		int setupType, int registryView ) :
	CSetupBase( section, key, setupType, registryView ),
	defaultValue( defaultValue ),
	table( table ),
	cachedValue( defaultValue )
{
	TWK_ASSERT( table != nullptr );
}

// The default is cached too when the text is absent or unknown, so a SetSetting made after the
// first Get has no effect on this object.
int CCacheSetupEnum::Get() const
{
	std::lock_guard<std::recursive_mutex> guard( cacheSetupSection );
	if( !cached ) {
		CMemoryManagerSwitcher defaultManager;
		int value = defaultValue;
		if( HasValue() ) {
			const CUnicodeString text = GetString().Trimmed();
			// The table has no length; the entry with a null name ends the loop.
			for( const CEnum<int>* entry = table; entry->name != nullptr; entry++ ) {
				if( text.EqualsNoCase( entry->name ) ) {
					value = entry->value;
					break;
				}
			}
		}
		cachedValue = value;
		cached = true;
	}
	return cachedValue;
}

} // namespace Twk
