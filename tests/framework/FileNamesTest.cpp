// File names compare without regard to letter case, slash kind and trailing
// slashes; path helpers merge, split and canonicalise POSIX paths.
#include "framework/FileSystem.h"

#include "framework/File.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Twk::FileSystem;

TEST( FileNamesTest, CmpNamesIgnoresCaseSlashKindAndTrailingSlashes )
{
	const struct {
		const char16_t* a;
		const char16_t* b;
		int sign;
	} cases[] = {
		{ u"a.imodel", u"A.IMODEL", 0 },
		{ u"old/Classifier.cnnmodel", u"OLD\\classifier.cnnmodel", 0 },
		{ u"dir/", u"dir", 0 },
		{ u"dir\\//", u"DIR", 0 },
		{ u"", u"/", 0 },
		{ u"a", u"b", -1 },
		{ u"ab", u"a", 1 },
		{ u"a/b", u"a/c", -1 },
		{ u"\u00E9", u"\u00C9", 1 },
		{ u"/a", u"a", 1 },
	};
	for( const auto& c : cases ) {
		const int result = CmpNames( c.a, c.b );
		EXPECT_EQ( ( result > 0 ) - ( result < 0 ), c.sign ) << Twk::CUnicodeString( c.a ).ToUtf8() << " " << Twk::CUnicodeString( c.b ).ToUtf8();
		const int reverse = CmpNames( c.b, c.a );
		EXPECT_EQ( ( reverse > 0 ) - ( reverse < 0 ), -c.sign );
	}
}

TEST( FileNamesTest, InnerPathsStayInsideTheirFolder )
{
	const struct {
		const char16_t* path;
		bool inner;
		const char16_t* normal;
	} cases[] = {
		{ u"a.yaml", true, u"a.yaml" },
		{ u"sub\\.\\b.yaml", true, u"sub/b.yaml" },
		{ u"./a//b/", true, u"a/b" },
		{ u"a..b/c", true, u"a..b/c" },
		{ u"", false, u"" },
		{ u".", false, u"" },
		{ u"/etc/passwd", false, u"" },
		{ u"\\etc\\passwd", false, u"" },
		{ u"..", false, u"" },
		{ u"a/../b", false, u"" },
		{ u"a\\..\\..\\b", false, u"" },
	};
	for( const auto& c : cases ) {
		Twk::CUnicodeString normal( u"stale" );
		EXPECT_EQ( GetInnerPath( c.path, normal ), c.inner ) << Twk::CUnicodeString( c.path ).ToUtf8();
		EXPECT_EQ( normal, Twk::CUnicodeString( c.normal ) ) << Twk::CUnicodeString( c.path ).ToUtf8();
	}
}

TEST( FileNamesTest, PathsMergeSplitAndCanonicalise )
{
	EXPECT_EQ( MergePath( u"/models", u"a/b.bin" ), Twk::CUnicodeString( u"/models/a/b.bin" ) );
	EXPECT_EQ( MergePath( u"/models/", u"b.bin" ), Twk::CUnicodeString( u"/models/b.bin" ) );
	EXPECT_EQ( MergePath( u"/models", u"/etc/b.bin" ), Twk::CUnicodeString( u"/etc/b.bin" ) );
	EXPECT_EQ( GetDrivePath( u"/models/pack.zip" ), Twk::CUnicodeString( u"/models/" ) );
	EXPECT_EQ( GetDrivePath( u"pack.zip" ), Twk::CUnicodeString() );
	EXPECT_EQ( GetDrivePath( u"sub/a.yaml" ), Twk::CUnicodeString( u"sub/" ) );
	EXPECT_EQ( CanonicalizePath( u"/no/such//./place/../folder/" ), Twk::CUnicodeString( u"/no/such/folder" ) );
	EXPECT_EQ( CanonicalizePath( u"/no/../.." ), Twk::CUnicodeString( u"/" ) );

	// An existing path loses its links; a relative one becomes absolute.
	const Twk::CUnicodeString folder = CanonicalizePath( CreateTemporaryDirectory() );
	CreateDirectory( Merge( folder, u"real" ) );
	ASSERT_EQ( ::symlink( "real", Merge( folder, u"link" ).ToUtf8().c_str() ), 0 );
	EXPECT_EQ( CanonicalizePath( Merge( folder, u"link/" ) ), Merge( folder, u"real" ) );
	EXPECT_TRUE( AccessDir( Merge( folder, u"link" ) ) );
	EXPECT_FALSE( AccessDir( Merge( folder, u"missing" ) ) );
	char* cwd = ::getcwd( nullptr, 0 );
	ASSERT_EQ( ::chdir( folder.ToUtf8().c_str() ), 0 );
	EXPECT_EQ( CanonicalizePath( u"link/../real/x" ), Merge( folder, u"real/x" ) );
	ASSERT_EQ( ::chdir( cwd ), 0 );
	std::free( cwd );
}

TEST( FileNamesTest, CodePageZeroIsUtf8WithLatinOneForOtherBytes )
{
	Twk::CUnicodeString text;
	EXPECT_TRUE( Twk::MultiByteToUnicode( "a\xC3\xA9\xE9\xF0\x9F\x98\x80", Twk::CP_ACP, text ) );
	EXPECT_EQ( text.Units(), std::u16string( u"a\u00E9\u00E9\U0001F600" ) );
	EXPECT_FALSE( Twk::MultiByteToUnicode( "a\xE9", Twk::CP_UTF8, text ) );
	EXPECT_EQ( text.Units(), std::u16string( u"a\uFFFD" ) );
	EXPECT_TRUE( Twk::MultiByteToUnicode( "a\xC3\xA9", Twk::CP_UTF8, text ) );
}

} // namespace
