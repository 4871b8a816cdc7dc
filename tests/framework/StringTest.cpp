// UTF-16 strings and their UTF-8 form at the system boundary; numbers in texts.
#include "framework/Geometry.h"
#include "framework/String.h"
#include "framework/TextParsing.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

// The first tests send text through the UTF-8 and UTF-16 conversions and back. Bytes that are not
// valid UTF-8 become lone low surrogates and turn into the same bytes again on the way out, so any
// file name survives. The later tests cover parsing: a text must be a number as a whole, and the
// size, integer and double parsers leave the caller's variable alone when they refuse.
TEST( StringTest, Utf8RoundTripsEveryByteString )
{
	const std::string cases[] = {
		"",
		"plain ascii",
		"gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte forms
		"\x80\xFF\xC0\xAF",                                      // stray continuation, 0xFF, overlong '/'
		"\xED\xA0\x80",                                          // an encoded surrogate is not UTF-8
		"\xF4\x90\x80\x80",                                      // past U+10FFFF
		"\xE2\x82",                                              // truncated sequence
		std::string( "nul\0inside", 10 ),
	};
	for( const std::string& bytes : cases ) {
		EXPECT_EQ( Twk::Utf16ToUtf8( Twk::Utf8ToUtf16( bytes ) ), bytes );
	}
	// The fixed seed makes each run try the same 2000 strings, so a failure can be repeated.
	std::mt19937 random( 42 );
	for( int i = 0; i < 2000; i++ ) {
		// Lengths run from 0 to 23, so the empty string and sequences cut off at the end turn up
		// as well.
		std::string bytes( random() % 24, '\0' );
		for( char& c : bytes ) {
			c = static_cast<char>( random() );
		}
		ASSERT_EQ( Twk::Utf16ToUtf8( Twk::Utf8ToUtf16( bytes ) ), bytes );
	}
}

TEST( StringTest, InvalidBytesBecomeEscapeUnits )
{
	// A stray byte b becomes the unit 0xDC00 + b, here 0xDC00 + 0xFF = 0xDCFF.
	EXPECT_EQ( Twk::Utf8ToUtf16( "a\xFF" ), std::u16string( u"a\xDCFF" ) );
	EXPECT_EQ( Twk::Utf8ToUtf16( "\xC3\xA9" ), std::u16string( u"\u00E9" ) );
	EXPECT_EQ( Twk::Utf8ToUtf16( "\xF0\x9F\x98\x80" ), std::u16string( u"\U0001F600" ) );
}

TEST( StringTest, Utf16RoundTripsValidTextAndEscapes )
{
	// The last case holds escape units for the bytes 80 and FF, which are written as those two
	// bytes and read back as the same units.
	const std::u16string cases[] = { u"", u"abc", u"\u00E9\u20AC", u"\U0001F600x", u"\xDC80\xDCFF" };
	for( const std::u16string& units : cases ) {
		EXPECT_EQ( Twk::Utf8ToUtf16( Twk::Utf16ToUtf8( units ) ), units );
	}
	// A lone surrogate that escapes no byte has no UTF-8 form.
	EXPECT_EQ( Twk::Utf16ToUtf8( std::u16string( 1, u'\xD800' ) ), "\xEF\xBF\xBD" );
}

TEST( StringTest, ValueConversions )
{
	bool flag = false;
	// Surrounding spaces and letter case do not matter for truth values.
	EXPECT_TRUE( Twk::CUnicodeString( u" TRUE " ).Value( flag ) );
	EXPECT_TRUE( flag );
	EXPECT_TRUE( Twk::CUnicodeString( u"0" ).Value( flag ) );
	EXPECT_FALSE( flag );
	EXPECT_FALSE( Twk::CUnicodeString( u"maybe" ).Value( flag ) );
	int number = 0;
	EXPECT_TRUE( Twk::CUnicodeString( u"-17" ).Value( number ) );
	EXPECT_EQ( number, -17 );
	// 3000000000 is above the largest int, 2147483647, so it is refused rather than wrapped.
	EXPECT_FALSE( Twk::CUnicodeString( u"3000000000" ).Value( number ) );
	EXPECT_FALSE( Twk::CUnicodeString( u"12x" ).Value( number ) );
	EXPECT_EQ( Twk::CUnicodeString::Format( "%d x %d", 32512, 32512 ), Twk::CUnicodeString( u"32512 x 32512" ) );
	EXPECT_TRUE( Twk::CUnicodeString( u"TIF" ).EqualsNoCase( u"tif" ) );
}

TEST( StringTest, SizesAreTwoWholeIntegersAroundAComma )
{
	struct {
		const char* Text;
		bool Parsed;
		// The smallest int is written as -2147483647 - 1 below, because 2147483648 does not fit an
		// int before the minus is applied.
		Twk::CSize Size;
	} const cases[] = {
		{ "512,512", true, { 512, 512 } },
		{ " 64 ,\t32 ", true, { 64, 32 } },
		{ "-5,0", true, { -5, 0 } },
		{ "2147483647,-2147483648", true, { 2147483647, -2147483647 - 1 } },
		{ "512x512", false, {} },
		{ "abc", false, {} },
		{ "", false, {} },
		{ ",", false, {} },
		{ "512,", false, {} },
		{ "1,2,3", false, {} },
		{ "+1,2", false, {} },
		{ "1 2,3", false, {} },
		{ "0x10,4", false, {} },
		{ "2147483648,1", false, {} },
		{ "1.5,2", false, {} },
	};
	for( const auto& test : cases ) {
		// Starting from 7, 7 shows that a refused text changes nothing: even "512," must not leave
		// 512 in the first field.
		Twk::CSize size( 7, 7 );
		EXPECT_EQ( Twk::ParseSize( test.Text, size ), test.Parsed ) << test.Text;
		EXPECT_EQ( size, test.Parsed ? test.Size : Twk::CSize( 7, 7 ) ) << test.Text;
	}
	int value = 3;
	EXPECT_TRUE( Twk::ParseInteger( " 4 ", value ) );
	EXPECT_EQ( value, 4 );
	for( const char* text : { "4,4", "", " ", "4a", "99999999999" } ) {
		EXPECT_FALSE( Twk::ParseInteger( text, value ) ) << text;
	}
	// The value 4 from the last successful call has outlived five refusals.
	EXPECT_EQ( value, 4 );
}

TEST( StringTest, NumbersAreWholeFiniteDecimalsInNoLocale )
{
	double number = 3;
	const std::pair<const char*, double> numbers[] = { { "0.05", 0.05 }, { " -1e-3\t", -1e-3 }, { "0", 0.0 }, { "7", 7.0 } };
	for( const auto& [text, parsed] : numbers ) {
		EXPECT_TRUE( Twk::ParseDouble( text, number ) ) << text;
		// Exact comparison works because the parser and the compiler both have to give the double
		// nearest to the decimal text.
		EXPECT_EQ( number, parsed ) << text;
	}
	// Not in the locale's form, not partly, nothing that is not finite.
	for( const char* text : { "0,05", "abc", "", "0.05x", "inf", "nan", "1e999", "+1" } ) {
		EXPECT_FALSE( Twk::ParseDouble( text, number ) ) << text;
	}
	// 7 is the last number that parsed; none of the refused texts, "1e999" with its overflow
	// included, has replaced it.
	EXPECT_EQ( number, 7.0 );
}

} // namespace
