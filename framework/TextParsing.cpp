/*
 * Strict parsers for an integer, a finite double and a comma-separated size, built on
 * std::from_chars. Each one parses into a local and assigns its output on success alone.
 */
#include "framework/TextParsing.h"
#include "framework/Geometry.h"

#include <charconv>
#include <cmath>

namespace Twk {

namespace {

// from_chars does not skip leading blanks and stops at trailing ones, so both ends must be trimmed
// first.
std::string_view TrimBlanks( std::string_view text )
{
	const auto blank = []( char c ) { return c == ' ' || c == '\t'; };
	while( !text.empty() && blank( text.front() ) ) {
		text.remove_prefix( 1 );
	}
	while( !text.empty() && blank( text.back() ) ) {
		text.remove_suffix( 1 );
	}
	return text;
}

} // namespace

bool ParseInteger( std::string_view text, int& value )
{
	text = TrimBlanks( text );
	int parsed = 0;
	const char* end = text.data() + text.size();
	const auto [stop, error] = std::from_chars( text.data(), end, parsed );
	// stop must reach the end, so "12px" fails; "+5" fails too, since from_chars takes no plus
	// sign.
	if( text.empty() || error != std::errc() || stop != end ) {
		return false;
	}
	value = parsed;
	return true;
}

bool ParseDouble( std::string_view text, double& value )
{
	text = TrimBlanks( text );
	double parsed = 0;
	const char* end = text.data() + text.size();
	const auto [stop, error] = std::from_chars( text.data(), end, parsed );
	// from_chars accepts "inf" and "nan", hence the finite test.
	if( text.empty() || error != std::errc() || stop != end || !std::isfinite( parsed ) ) {
		return false;
	}
	value = parsed;
	return true;
}

bool ParseSize( std::string_view text, CSize& size )
{
	const size_t comma = text.find( ',' );
	CSize parsed;
	// Splits at the first comma, so "1,2,3" leaves "2,3" for cy and fails.
	if( comma == std::string_view::npos || !ParseInteger( text.substr( 0, comma ), parsed.cx )
		|| !ParseInteger( text.substr( comma + 1 ), parsed.cy ) ) {
		return false;
	}
	size = parsed;
	return true;
}

} // namespace Twk
