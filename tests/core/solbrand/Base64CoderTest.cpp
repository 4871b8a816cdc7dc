// Base64 of RFC 4648: decoding answers false for any text that is not
// strictly Base64, keeping what was decoded before the fault.
#include "core/solbrand/Base64Coder.h"

#include "framework/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One coder with the standard alphabet and padding, built on first use and shared by the tests.
const Solbrand::CBase64Coder& Coder()
{
	static const Solbrand::CBase64Coder coder( Solbrand::Base64Alphabet, '=' );
	return coder;
}

// Returns the bytes written even when decoding fails, so a test can see what was kept before the
// fault.
std::string Decoded( const Solbrand::CBase64Coder& coder, const std::string& text, bool& answer )
{
	Twk::CMemoryFile file;
	answer = coder.Decode( text, file );
	return std::string( file.Bytes().begin(), file.Bytes().end() );
}

struct CDecodeCase {
	const char* text;
	bool answer;
	std::string bytes;
};

TEST( Base64CoderTest, DecodesGroupsAndPadsAndRefusesAnythingElse )
{
	// With eight characters, "QUJD!QQ=" keeps the group before the fault; "QUJD\n" has five and
	// yields nothing, although its first group is whole. In "QR==" the characters stand for 010000
	// and 010001: the first eight bits are 'A' and the last four are dropped.
	const CDecodeCase cases[] = {
		{ "", true, "" },
		{ "QUJD", true, "ABC" },
		{ "QUI=", true, "AB" },
		{ "QQ==", true, "A" },
		{ "QUJDRA==", true, "ABCD" },
		{ "QUJDREVG", true, "ABCDEF" },
		// The low bits of the last character are not looked at.
		{ "QR==", true, "A" },
		{ "QUJD\n", false, "" },
		{ "QUJDRA==\n", false, "" },
		{ "QQ=A", false, "" },
		{ "Q===", false, "" },
		{ " QUJ", false, "" },
		{ "QQ==QUJD", false, "" },
		{ "QUJD!QQ=", false, "ABC" },
		{ "QUJDQU\nD", false, "ABC" },
		{ "QUJ", false, "" },
	};
	for( const CDecodeCase& c : cases ) {
		// Starts as the opposite of the expected answer, so a call that did not set it would fail.
		bool answer = !c.answer;
		EXPECT_EQ( Decoded( Coder(), c.text, answer ), c.bytes ) << c.text;
		EXPECT_EQ( answer, c.answer ) << c.text;
	}
}

// Base64 one bit at a time: six bits a character, then the pad characters.
std::string ReferenceEncode( const std::vector<uint8_t>& bytes )
{
	const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string text;
	const size_t bits = bytes.size() * 8;
	for( size_t start = 0; start < bits; start += 6 ) {
		int value = 0;
		for( size_t bit = start; bit < start + 6; bit++ ) {
			// Bits are taken from the highest of each byte, with zeros past the end. 'A' is
			// 01000001, giving 010000 and 010000, so "QQ" and then two pad characters.
			const int b = bit < bits ? ( bytes[bit / 8] >> ( 7 - bit % 8 ) ) & 1 : 0;
			value = value << 1 | b;
		}
		text += alphabet[static_cast<size_t>( value )];
	}
	while( text.size() % 4 != 0 ) {
		text += '=';
	}
	return text;
}

TEST( Base64CoderTest, RandomBytesRoundTripThroughABitByBitReference )
{
	// The fixed seed gives the same sequence in every run, so a failure can be repeated.
	std::mt19937 random( 26 );
	for( int round = 0; round < 300; round++ ) {
		// The first ten rounds allow lengths from 0 to 199, the later ones from 1 to 200.
		std::vector<uint8_t> bytes( random() % 200 + ( round < 10 ? 0 : 1 ) );
		for( uint8_t& b : bytes ) {
			b = static_cast<uint8_t>( random() );
		}
		const std::string reference = ReferenceEncode( bytes );
		EXPECT_EQ( Coder().Encode( bytes.data(), bytes.size() ), reference );
		bool answer = false;
		EXPECT_EQ( Decoded( Coder(), reference, answer ), std::string( bytes.begin(), bytes.end() ) );
		EXPECT_TRUE( answer );
	}
}

TEST( Base64CoderTest, Utf16TextDecodesAsItsBytesWouldAndWiderUnitsAreForeign )
{
	// The last text ends in U+FF3D, whose low byte is that of '=': cut to a byte it would pass as
	// padding, so units have to be compared at full width.
	const struct {
		const char16_t* text;
		bool answer;
		std::string bytes;
	} cases[] = {
		{ u"QUJDRA==", true, "ABCD" },
		{ u"QUJDńA==", false, "ABC" },  // U+0144 would be 'D' cut to a byte
		{ u"QUJÄ", false, "" },
		{ u"QQ=］", false, "" },
	};
	for( const auto& c : cases ) {
		Twk::CMemoryFile file;
		EXPECT_EQ( Coder().Decode( Twk::CUnicodeString( c.text ), file ), c.answer ) << Twk::CUnicodeString( c.text ).ToUtf8();
		EXPECT_EQ( std::string( file.Bytes().begin(), file.Bytes().end() ), c.bytes ) << Twk::CUnicodeString( c.text ).ToUtf8();
	}
}

TEST( Base64CoderTest, WithoutPadCharacterTheLastGroupMayBeShort )
{
	// A pad character of 0 means that there is none.
	const Solbrand::CBase64Coder coder( Solbrand::Base64Alphabet, 0 );
	bool answer = false;
	// Two characters carry twelve bits, enough for one byte; the remaining four are dropped.
	EXPECT_EQ( Decoded( coder, "QQ", answer ), "A" );
	EXPECT_TRUE( answer );
	EXPECT_EQ( Decoded( coder, "QUJDQUI", answer ), "ABCAB" );
	EXPECT_TRUE( answer );
	// A single character left over holds six bits and cannot make a byte, so the text is refused.
	Decoded( coder, "QUJDQ", answer );
	EXPECT_FALSE( answer );
	// Without a pad character '=' is as foreign as any other character outside the alphabet.
	Decoded( coder, "QQ==", answer );
	EXPECT_FALSE( answer );
	EXPECT_EQ( coder.Encode( "AB", 2 ), "QUI" );
}

TEST( Base64CoderTest, AlphabetMustBe64DistinctCharactersWithoutThePad )
{
	const std::string alphabet = Solbrand::Base64Alphabet;
	// Three faults in turn: 63 characters, then 64 with 'A' both first and last, then a pad
	// character that is already in the alphabet.
	EXPECT_INTERNAL_ERROR( Solbrand::CBase64Coder( alphabet.substr( 1 ), '=' ) );
	EXPECT_INTERNAL_ERROR( Solbrand::CBase64Coder( "A" + alphabet.substr( 1, 62 ) + "A", '=' ) );
	EXPECT_INTERNAL_ERROR( Solbrand::CBase64Coder( alphabet, 'A' ) );
}

} // namespace
