// Text files become Unicode by their byte-order mark; the system code page is
// UTF-8 with every other byte taken as Latin-1.
#include "platform/yaml/TextTools.h"

#include "framework/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

using Drennix::TextTools::DecodeText;

// The answer is what DecodeText returns. The text is compared in every case, also when the answer
// is false.
struct CDecodeCase {
	const char* what;
	std::vector<uint8_t> bytes;
	std::u16string text;
	bool answer;
};

TEST( TextToolsTest, DecodesByTheByteOrderMark )
{
	// Bytes that are not UTF-8 count as Latin-1 only without a mark: E9 80 gives U+00E9 and
	// U+0080, but E9 after the UTF-8 mark gives U+FFFD and the answer false. In the surrogate case
	// D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
	const CDecodeCase cases[] = {
		{ "UTF-16LE, NUL becomes a space", { 0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00 }, u"A B", true },
		{ "UTF-16BE", { 0xFE, 0xFF, 0x00, 0x41 }, u"A", true },
		{ "UTF-8 mark", { 0xEF, 0xBB, 0xBF, 0x41 }, u"A", true },
		{ "no mark", { 0x41 }, u"A", true },
		{ "mark alone", { 0xFF, 0xFE }, u"", true },
		{ "nothing", {}, u"", true },
		{ "odd byte after UTF-16 ignored", { 0xFF, 0xFE, 0x41, 0x00, 0x42 }, u"A", true },
		{ "surrogate pair in UTF-16BE", { 0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00 }, u"\U0001F600", true },
		{ "NUL byte becomes a space", { 0x00, 0x41 }, u" A", true },
		{ "UTF-8 without a mark", { 0x61, 0xC3, 0xA9 }, u"a\u00E9", true },
		{ "other bytes as Latin-1", { 0x61, 0xE9, 0x80 }, u"a\u00E9\u0080", true },
		{ "invalid UTF-8 after the mark", { 0xEF, 0xBB, 0xBF, 0x61, 0xE9 }, u"a\uFFFD", false },
		{ "a UTF-16 mark only one byte long", { 0xFF }, u"\u00FF", true },
	};
	for( const CDecodeCase& c : cases ) {
		// The old text must be replaced even when there is nothing to decode.
		Twk::CUnicodeString text( u"old" );
		EXPECT_EQ( DecodeText( c.bytes.data(), static_cast<int>( c.bytes.size() ), text ), c.answer ) << c.what;
		EXPECT_EQ( text.Units(), c.text ) << c.what;
	}
}

TEST( TextToolsTest, NegativeLengthOrMissingDataIsAnInternalError )
{
	Twk::CUnicodeString text;
	const uint8_t byte = 0x41;
	EXPECT_INTERNAL_ERROR( DecodeText( &byte, -1, text ) );
	// Null data is an error only together with a length; the empty case above passes a length of 0
	// and succeeds.
	EXPECT_INTERNAL_ERROR( DecodeText( nullptr, 1, text ) );
}

// A file that claims a length and counts the bytes asked of it.
class CClaimingFile : public Twk::CBaseFile {
public:
	CClaimingFile( std::vector<uint8_t> bytes, int64_t claimedLength ) : file( std::move( bytes ) ), claimedLength( claimedLength ) {}
	size_t Read( void* buffer, size_t count ) override
	{
		// Adds the size asked for, not the size delivered, and does so before reading, so a
		// request that brings no bytes shows as well.
		asked += count;
		return file.Read( buffer, count );
	}
	void Write( const void*, size_t ) override {}
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override { return file.Seek( offset, origin ); }
	int64_t GetPosition() const override { return file.GetPosition(); }
	// Only the length is made up; reading and seeking work on the real bytes.
	int64_t GetLength() const override { return claimedLength; }
	void SetLength( int64_t ) override {}
	Twk::CUnicodeString GetFileName() const override { return u"claiming"; }

	size_t asked = 0;

private:
	Twk::CMemoryFile file;
	int64_t claimedLength;
};

// Repeats the letters a to z, so byte 26 is 'a' again. Each byte is one character in UTF-8, which
// makes the text's length equal to the size.
std::vector<uint8_t> Latin( size_t size )
{
	std::vector<uint8_t> bytes( size );
	for( size_t i = 0; i < size; i++ ) {
		bytes[i] = static_cast<uint8_t>( 'a' + i % 26 );
	}
	return bytes;
}

TEST( TextToolsTest, ReadsWholeFilesByLengthAndStreamsInChunks )
{
	const std::vector<uint8_t> bytes = Latin( 20000 );
	const Twk::CUnicodeString expected = Twk::CUnicodeString::FromUtf8( std::string( bytes.begin(), bytes.end() ) );
	Twk::CMemoryFile whole( bytes );
	EXPECT_EQ( Drennix::TextTools::ReadText( whole ), expected );
	// Each reader gets its own file, as reading moves the position.
	Twk::CMemoryFile streamed( bytes );
	EXPECT_EQ( Drennix::TextTools::ReadTextStream( streamed ), expected );
	// A file that holds less than its length says: the text is what was read.
	CClaimingFile shorter( Latin( 10 ), 100 );
	EXPECT_EQ( Drennix::TextTools::ReadText( shorter ).Length(), 10 );
}

TEST( TextToolsTest, RefusesFilesAboveTheirLimitsUnread )
{
	// The shift is done in 64 bits because 3 << 30 does not fit into a 32-bit int. The file really
	// holds 10 bytes; the refusal has to come from the claimed length alone, so no byte may be
	// asked for.
	CClaimingFile huge( Latin( 10 ), int64_t{ 3 } << 30 );
	try {
		Drennix::TextTools::ReadText( huge );
		FAIL() << "a 3 GiB file was read";
	} catch( const Twk::CFileException& e ) {
		EXPECT_EQ( e.ErrorCode(), EFBIG );
	}
	EXPECT_EQ( huge.asked, 0u );
	Twk::CMemoryFile stream( Latin( 10000 ) );
	// The limit is inclusive: 10000 bytes are refused at 9999 and read at 10000.
	EXPECT_CHECK_ERROR( Drennix::TextTools::ReadTextStream( stream, 9999 ), Twk::ERR_FILE_ERROR );
	Twk::CMemoryFile exact( Latin( 10000 ) );
	EXPECT_EQ( Drennix::TextTools::ReadTextStream( exact, 10000 ).Length(), 10000 );
}

} // namespace
