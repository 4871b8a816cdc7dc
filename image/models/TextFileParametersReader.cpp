/*
 * Splits a text file into lines once, in the constructor, and then hands the lines out through a
 * single forward cursor. ReadNextLine moves that cursor and drops what carries no data; the key
 * readers go through ReadKeyLine, which builds on it. The cursor never goes back, so callers must
 * ask for keys in the order the file holds them.
 */
#include "image/models/TextFileParametersReader.h"

#include "framework/File.h"
#include "platform/yaml/TextTools.h"

#include <cmath>

namespace Image {

CTextFileParametersReader::CTextFileParametersReader( const Twk::CUnicodeString& fileName ) :
	fileName( fileName )
{
	Twk::CFile file( fileName, Twk::CFile::modeRead );
	const Twk::CUnicodeString text = Drennix::TextTools::ReadText( file );
	// Lines end with LF, CR LF or CR.
	const std::u16string& units = text.Units();
	size_t start = 0;
	// Blank lines are stored too, as empty entries: "a", LF, LF, "b" gives three lines. They count
	// in LinesLeft until ReadNextLine skips them.
	for( size_t i = 0; i < units.size(); i++ ) {
		if( units[i] == u'\n' || units[i] == u'\r' ) {
			lines.emplace_back( std::u16string_view( units ).substr( start, i - start ) );
			// CR LF is one line end; without this step the LF would add an empty line of its own.
			if( units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n' ) {
				i++;
			}
			start = i + 1;
		}
	}
	// Keeps a last line that has no line end. A text that ends with one leaves start at the size
	// and adds nothing.
	if( start < units.size() ) {
		lines.emplace_back( std::u16string_view( units ).substr( start ) );
	}
}

bool CTextFileParametersReader::ReadNextLine( Twk::CUnicodeString& line )
{
	while( nextLine < static_cast<int>( lines.size() ) ) {
		const Twk::CUnicodeString& raw = lines[static_cast<size_t>( nextLine++ )];
		const int comment = raw.Find( u"//" );
		// The comment is cut before trimming, so "A = 1 // x" becomes "A = 1" and a line holding
		// just a comment becomes empty and is skipped.
		const Twk::CUnicodeString significant = ( comment >= 0 ? raw.Left( comment ) : raw ).Trimmed();
		if( !significant.IsEmpty() ) {
			line = significant;
			return true;
		}
	}
	return false;
}

bool CTextFileParametersReader::ReadKeyLine( const Twk::CUnicodeString& key, Twk::CUnicodeString& value )
{
	Twk::CUnicodeString line;
	if( !ReadNextLine( line ) ) {
		return false;
	}
	const int equals = line.Find( u"=" );
	if( equals < 0 ) {
		return false;
	}
	const Twk::CUnicodeString left = line.Left( equals ).Trimmed();
	const Twk::CUnicodeString right = line.Mid( equals + 1 ).Trimmed();
	if( left.IsEmpty() || right.IsEmpty() || left != key ) {
		return false;
	}
	// Assigned after all checks, so a rejected line leaves the caller's value as it was.
	value = right;
	return true;
}

bool CTextFileParametersReader::ReadIntValue( const Twk::CUnicodeString& key, int& value )
{
	Twk::CUnicodeString text;
	return ReadKeyLine( key, text ) && ToInt( text, value );
}

bool CTextFileParametersReader::ReadDoubleValue( const Twk::CUnicodeString& key, double& value )
{
	Twk::CUnicodeString text;
	return ReadKeyLine( key, text ) && ToDouble( text, value );
}

bool CTextFileParametersReader::ReadStringValue( const Twk::CUnicodeString& key, Twk::CUnicodeString& value )
{
	return ReadKeyLine( key, value );
}

void CTextFileParametersReader::SplitLine( const Twk::CUnicodeString& line, Twk::CArray<Twk::CUnicodeString>& tokens )
{
	tokens.clear();
	const std::u16string_view units( line.Units() );
	auto isSeparator = []( char16_t c ) { return c == u',' || c == u' ' || c == u'\t'; };
	size_t i = 0;
	while( i < units.size() ) {
		while( i < units.size() && isSeparator( units[i] ) ) {
			i++;
		}
		const size_t start = i;
		while( i < units.size() && !isSeparator( units[i] ) ) {
			i++;
		}
		// Trailing separators leave an empty run here, which is dropped: "1,, 2 " gives the two
		// tokens "1" and "2".
		if( i > start ) {
			tokens.emplace_back( units.substr( start, i - start ) );
		}
	}
}

bool CTextFileParametersReader::ToInt( const Twk::CUnicodeString& token, int& value )
{
	return token.Value( value );
}

bool CTextFileParametersReader::ToDouble( const Twk::CUnicodeString& token, double& value )
{
	// Converts into a local, so that a failed, infinite or NaN result does not reach the caller's
	// value.
	double converted = 0;
	if( !token.Value( converted ) || !std::isfinite( converted ) ) {
		return false;
	}
	value = converted;
	return true;
}

} // namespace Image
