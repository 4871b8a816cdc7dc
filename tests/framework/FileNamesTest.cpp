// File names compare without regard to letter case, slash kind and trailing
// slashes; path helpers merge, split and canonicalise POSIX paths.
#include "framework/FileSystem.h"

#include "framework/File.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Twk::FileSystem;

// Each test feeds paths or bytes to one helper and compares the result with a literal or with a
// path built by Merge. The comparison and inner-path tests need nothing on disk. The
// canonicalising tests build a temporary folder with links in it, and canonicalise that folder
// first, so that a link in its own path cannot spoil the expected values. The virtual-object test
// asks where a path leads after resolving, and the last test decodes bytes in a lenient and a
// strict mode.
TEST( FileNamesTest, CmpNamesIgnoresCaseSlashKindAndTrailingSlashes )
{
	const struct {
		const char16_t* a;
		const char16_t* b;
		// Case folding stops short of accented letters: U+00E9 against U+00C9 stays 1, by code
		// unit. Trailing slashes go even when nothing is left, so "/" equals the empty name, while
		// a leading slash still counts.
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
		// CmpNames promises a sign and not a size, so the result is reduced first: 7 would give 1
		// - 0 = 1 and -7 would give 0 - 1 = -1.
		EXPECT_EQ( ( result > 0 ) - ( result < 0 ), c.sign ) << Twk::CUnicodeString( c.a ).ToUtf8() << " " << Twk::CUnicodeString( c.b ).ToUtf8();
		// Swapping the names must flip the sign, which sorting and ordered lookups rely on.
		const int reverse = CmpNames( c.b, c.a );
		EXPECT_EQ( ( reverse > 0 ) - ( reverse < 0 ), -c.sign );
	}
}

TEST( FileNamesTest, InnerPathsStayInsideTheirFolder )
{
	const struct {
		const char16_t* path;
		// Any ".." component is refused, even in "a/../b", which would end inside the folder. Dots
		// within a name, as in "a..b", are ordinary characters.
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
		// The old content shows that a refusal empties the output: for ".." the expected text is
		// empty, not "stale".
		Twk::CUnicodeString normal( u"stale" );
		EXPECT_EQ( GetInnerPath( c.path, normal ), c.inner ) << Twk::CUnicodeString( c.path ).ToUtf8();
		EXPECT_EQ( normal, Twk::CUnicodeString( c.normal ) ) << Twk::CUnicodeString( c.path ).ToUtf8();
	}
}

TEST( FileNamesTest, PathsMergeSplitAndCanonicalise )
{
	EXPECT_EQ( MergePath( u"/models", u"a/b.bin" ), Twk::CUnicodeString( u"/models/a/b.bin" ) );
	EXPECT_EQ( MergePath( u"/models/", u"b.bin" ), Twk::CUnicodeString( u"/models/b.bin" ) );
	// An absolute second path replaces the first instead of being appended to it.
	EXPECT_EQ( MergePath( u"/models", u"/etc/b.bin" ), Twk::CUnicodeString( u"/etc/b.bin" ) );
	EXPECT_EQ( GetDrivePath( u"/models/pack.zip" ), Twk::CUnicodeString( u"/models/" ) );
	// Without a slash there is no folder part, so the result is empty; otherwise the slash stays
	// at the end.
	EXPECT_EQ( GetDrivePath( u"pack.zip" ), Twk::CUnicodeString() );
	EXPECT_EQ( GetDrivePath( u"sub/a.yaml" ), Twk::CUnicodeString( u"sub/" ) );
	EXPECT_EQ( CanonicalizePath( u"/no/such//./place/../folder/" ), Twk::CUnicodeString( u"/no/such/folder" ) );
	// A ".." at the root stays at the root, so surplus climbs are dropped.
	EXPECT_EQ( CanonicalizePath( u"/no/../.." ), Twk::CUnicodeString( u"/" ) );

	// An existing path loses its links; a relative one becomes absolute.
	const Twk::CUnicodeString folder = CanonicalizePath( CreateTemporaryDirectory() );
	CreateDirectory( Merge( folder, u"real" ) );
	// The link's target is relative and is looked up from the folder holding the link, not from
	// the working directory.
	ASSERT_EQ( ::symlink( "real", Merge( folder, u"link" ).ToUtf8().c_str() ), 0 );
	EXPECT_EQ( CanonicalizePath( Merge( folder, u"link/" ) ), Merge( folder, u"real" ) );
	EXPECT_TRUE( AccessDir( Merge( folder, u"link" ) ) );
	EXPECT_FALSE( AccessDir( Merge( folder, u"missing" ) ) );
	// The working directory belongs to the whole process, so it is saved here and restored below
	// for the tests that follow. With a null buffer getcwd allocates the text, hence the free.
	char* cwd = ::getcwd( nullptr, 0 );
	ASSERT_EQ( ::chdir( folder.ToUtf8().c_str() ), 0 );
	// "link" resolves to "real", ".." climbs back to the folder, and "x", which does not exist, is
	// kept as written.
	EXPECT_EQ( CanonicalizePath( u"link/../real/x" ), Merge( folder, u"real/x" ) );
	ASSERT_EQ( ::chdir( cwd ), 0 );
	std::free( cwd );
}

TEST( FileNamesTest, CanonicalFormResolvesTheLongestExistingPartAndFoldsTheRest )
{
	const Twk::CUnicodeString folder = CanonicalizePath( CreateTemporaryDirectory() );
	CreateDirectory( Merge( folder, u"Real/inner" ) );
	ASSERT_EQ( ::symlink( "Real", Merge( folder, u"link" ).ToUtf8().c_str() ), 0 );
	// This link leads two levels down, so "deep/.." must give "Real". Cancelling the two
	// components as text would give the folder itself.
	ASSERT_EQ( ::symlink( "Real/inner", Merge( folder, u"deep" ).ToUtf8().c_str() ), 0 );
	const struct {
		const char16_t* path;
		const char16_t* canonical;
	} cases[] = {
		{ u"link/missing/./x//", u"Real/missing/x" },         // links of the existing part, the rest as written
		{ u"link/missing/../inner", u"Real/inner" },          // back into the existing part, resolved again
		{ u"deep/..", u"Real" },                              // ".." after a link climbs from its target
		{ u"deep/../../link/inner/new", u"Real/inner/new" },
		{ u"REAL/inner", u"REAL/inner" },                     // letter case is kept
		{ u"Real//inner///", u"Real/inner" },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( CanonicalizePath( Merge( folder, c.path ) ), Merge( folder, c.canonical ) ) << Twk::CUnicodeString( c.path ).ToUtf8();
	}
	EXPECT_EQ( CanonicalizePath( u"/" ), Twk::CUnicodeString( u"/" ) );
	EXPECT_EQ( CanonicalizePath( u"//" ), Twk::CUnicodeString( u"/" ) );
}

TEST( FileNamesTest, VirtualObjectsLieInThisProcesssTemporaryRoot )
{
	const Twk::CUnicodeString root = GetVirtualRootDir();
	EXPECT_TRUE( IsVirtualObject( root ) );
	EXPECT_TRUE( IsVirtualObject( Merge( root, u"a/not/yet/made" ) ) );
	EXPECT_TRUE( IsVirtualObject( root + u"/x/../y" ) );
	// The text begins with the root, but the path resolves to its parent, so comparing prefixes
	// without resolving would be wrong.
	EXPECT_FALSE( IsVirtualObject( root + u"/.." ) );
	EXPECT_FALSE( IsVirtualObject( root + u"x" ) );  // a sibling whose name starts alike
	EXPECT_FALSE( IsVirtualObject( GetFolder( root ) ) );
	EXPECT_FALSE( IsVirtualObject( Twk::CUnicodeString() ) );
	// A link from outside into the root leads into it.
	const Twk::CUnicodeString outside = Merge( GetFolder( root ), Twk::UnicodeStr( Twk::CreateGuid() ) );
	// The link stands beside the root under a fresh GUID, so that parallel runs do not collide on
	// its name.
	ASSERT_EQ( ::symlink( root.ToUtf8().c_str(), outside.ToUtf8().c_str() ), 0 );
	EXPECT_TRUE( IsVirtualObject( Merge( outside, u"x" ) ) );
	::unlink( outside.ToUtf8().c_str() );
}

TEST( FileNamesTest, CodePageZeroIsUtf8WithLatinOneForOtherBytes )
{
	Twk::CUnicodeString text;
	// C3 A9 is a valid pair and decodes to U+00E9. The E9 after it would need continuation bytes
	// but meets F0, so it is taken as Latin-1 and gives U+00E9 too.
	EXPECT_TRUE( Twk::MultiByteToUnicode( "a\xC3\xA9\xE9\xF0\x9F\x98\x80", Twk::CP_ACP, text ) );
	EXPECT_EQ( text.Units(), std::u16string( u"a\u00E9\u00E9\U0001F600" ) );
	// Strict UTF-8 reports the bad byte by returning false, yet still fills the text, with U+FFFD
	// in its place.
	EXPECT_FALSE( Twk::MultiByteToUnicode( "a\xE9", Twk::CP_UTF8, text ) );
	EXPECT_EQ( text.Units(), std::u16string( u"a\uFFFD" ) );
	EXPECT_TRUE( Twk::MultiByteToUnicode( "a\xC3\xA9", Twk::CP_UTF8, text ) );
}

} // namespace
