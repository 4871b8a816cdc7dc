// The YAML helper reads values by key and index with their file names and
// node paths, resolves "!include" inside the including file's folder only,
// and the parser refuses hostile texts with ERR_DX_YAMLHELPER_PARSE_ERROR.
#include "platform/yaml/YamlHelper.h"

#include "core/drennix/runtime/DrennixIds.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace Drennix::YamlHelper;

// The file name given to texts that come from no file. Errors and include paths are compared with
// it.
const Twk::CUnicodeString InMemory()
{
	return Drennix::MSG_DX_YAMLHELPER_YAML_IN_MEMORY.UnicodeStr();
}

// Builds the root by hand without an include source, so an "!include" in such a text has nowhere
// to look. The parser ends with this call, and the returned node has to stay usable after it.
CNodeRef Parse( const std::string& text )
{
	Kelvary::CYamlParser parser;
	parser.ParseString( Twk::CUnicodeString::FromUtf8( text ) );
	CNodeRef root;
	root.Node = GetRoot( parser );
	root.FileName = InMemory();
	root.NodePath = u"/";
	return root;
}

// The check error that work raises, with its first two texts.
struct CRaised {
	std::string id;
	Twk::CUnicodeString file;
	Twk::CUnicodeString path;
};

// An empty id means that work raised nothing. Only check errors are caught; any other exception
// goes on to the test framework and fails the test.
template<class TWork>
CRaised Raised( TWork work )
{
	try {
		work();
	} catch( const Twk::CCheckError& e ) {
		return { e.ErrorId().Name(), e.Param( 0 ), e.Param( 1 ) };
	}
	return {};
}

TEST( YamlHelperTest, SeveralDocumentsReadAsASequence )
{
	const CNodeRef root = Parse( "a: 1\n---\nb: 2\n" );
	ASSERT_NE( root.Node->AsSequenceNode(), nullptr );
	EXPECT_EQ( GetCount( root ), 2 );
	EXPECT_EQ( GetString( GetChild( GetElement( root, 1 ), u"b" ) ), Twk::CUnicodeString( u"2" ) );
	// A path grows by the index or key and a slash at each step, here "/" + "1" + "/".
	EXPECT_EQ( GetElement( root, 1 ).NodePath, Twk::CUnicodeString( u"/1/" ) );
	// A key asked of a sequence is an error, unlike a key that a mapping lacks, which gives a null
	// node.
	const CRaised raised = Raised( [&] { GetChild( root, u"a" ); } );
	EXPECT_EQ( raised.id, "ERR_DX_YAMLHELPER_MAPPING_EXPECTED" );
	EXPECT_EQ( raised.file, InMemory() );
	EXPECT_EQ( raised.path, Twk::CUnicodeString( u"/" ) );
	// An empty text and a lone null both give a null root.
	EXPECT_EQ( Parse( "" ).Node, nullptr );
	EXPECT_EQ( Parse( "~\n" ).Node, nullptr );
}

TEST( YamlHelperTest, AMissingKeyIsANullNodeWhoseTextNamesItsPath )
{
	const CNodeRef root = Parse( "Redirects:\n  a.imodel: b.imodel\nEmpty:\n" );
	// The lookup itself does not fail. The result has a null node but keeps the full path, so the
	// error raised later, when the value is read as text, can still say which key was absent.
	const CNodeRef missing = GetChild( GetChild( root, u"Redirects" ), u"c.imodel" );
	EXPECT_EQ( missing.Node, nullptr );
	EXPECT_EQ( GetCount( missing ), 0 );
	// The stale entry shows that GetKeys empties the array for a null node too.
	Twk::CArray<Twk::CUnicodeString> keys{ u"stale" };
	GetKeys( missing, keys );
	EXPECT_TRUE( keys.empty() );
	const CRaised raised = Raised( [&] { GetString( missing ); } );
	EXPECT_EQ( raised.id, "ERR_DX_YAMLHELPER_SCALAR_EXPECTED" );
	EXPECT_EQ( raised.path, Twk::CUnicodeString( u"/Redirects/c.imodel/" ) );
	// A null value reads as missing.
	EXPECT_EQ( GetChild( root, u"Empty" ).Node, nullptr );
	EXPECT_EQ( GetString( GetChild( GetChild( root, u"Redirects" ), u"a.imodel" ) ), Twk::CUnicodeString( u"b.imodel" ) );
}

TEST( YamlHelperTest, AScalarIsItsOwnFirstElement )
{
	const CNodeRef value = GetChild( Parse( "Tags:\n  t: item\n" ), u"Tags" );
	const CNodeRef scalar = GetChild( value, u"t" );
	const CNodeRef first = GetElement( scalar, 0 );
	// Element 0 of a scalar is the scalar itself, with the same node and a path without an added
	// index. This lets a caller read one value and a list of values in the same way. An index past
	// the end gives a null node, but a negative one is an internal error.
	EXPECT_EQ( first.Node, scalar.Node );
	EXPECT_EQ( first.NodePath, Twk::CUnicodeString( u"/Tags/t/" ) );
	EXPECT_EQ( GetElement( scalar, 1 ).Node, nullptr );
	EXPECT_EQ( GetCount( scalar ), 1 );
	EXPECT_INTERNAL_ERROR( GetElement( scalar, -1 ) );
	Twk::CArray<Twk::CUnicodeString> keys;
	EXPECT_EQ( Raised( [&] { GetKeys( scalar, keys ); } ).id, "ERR_DX_YAMLHELPER_MAPPING_EXPECTED" );
}

TEST( YamlHelperTest, KeysComeInTheOrderOfTheText )
{
	Twk::CArray<Twk::CUnicodeString> keys;
	// The keys are not sorted, a quoted key loses its quotes, and a null key reads as an empty
	// text.
	GetKeys( Parse( "z: 1\na: 2\n\"quoted key\": 3\n~: 4\n" ), keys );
	EXPECT_EQ( keys, ( Twk::CArray<Twk::CUnicodeString>{ u"z", u"a", u"quoted key", u"" } ) );
}

// A folder of YAML files for the include tests.
class YamlIncludeTest : public testing::Test {
protected:
	// The test framework makes a new fixture object for each test, so each test starts with its
	// own new folder.
	Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();

	// Makes the subfolders of the name first, so "sub/deeper/leaf.yaml" can be written directly.
	// The file object ends with the call, before a test reads the file.
	void Write( const Twk::CUnicodeString& name, const std::string& text )
	{
		const Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, name );
		Twk::FileSystem::CreateDirectory( Twk::FileSystem::GetFolder( path ) );
		Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( text.data(), text.size() );
	}
	// Parses the text as if it were top.yaml in the test folder: relative includes start there,
	// and including top.yaml itself counts as a circle. GetChild follows the includes below the
	// root, but an include that is the root itself has no such step, so it is resolved here.
	CNodeRef Root( const std::string& text )
	{
		Kelvary::CYamlParser parser;
		parser.ParseString( Twk::CUnicodeString::FromUtf8( text ) );
		CNodeRef root = CreateRootRef( parser, InMemory(), CreateFolderIncludeSource( folder ), u"top.yaml" );
		ResolveIncludes( root );
		return root;
	}
};

TEST_F( YamlIncludeTest, OnlyTheExactTagIncludes )
{
	Write( u"value.yaml", "included\n" );
	// The tag must match exactly, case included. With the other two tags the file name stays an
	// ordinary text value.
	const CNodeRef root = Root( "a: !include value.yaml\nb: !includeX value.yaml\nc: !Include value.yaml\n" );
	const CNodeRef a = GetChild( root, u"a" );
	EXPECT_EQ( GetString( a ), Twk::CUnicodeString( u"included" ) );
	// The path goes on through the include: the node's path, then "@", the including file's name
	// and "->/". FileName, however, changes to the included file.
	EXPECT_EQ( a.NodePath, Twk::CUnicodeString( u"/a/@" ) + InMemory() + u"->/" );
	EXPECT_EQ( a.FileName, Twk::FileSystem::Merge( folder, u"value.yaml" ) );
	EXPECT_EQ( GetString( GetChild( root, u"b" ) ), Twk::CUnicodeString( u"value.yaml" ) );
	EXPECT_EQ( GetString( GetChild( root, u"c" ) ), Twk::CUnicodeString( u"value.yaml" ) );
}

TEST_F( YamlIncludeTest, NestedIncludesAreRelativeToTheirOwnFile )
{
	Write( u"sub/part.yaml", "inner: !include deeper/leaf.yaml\n" );
	Write( u"sub/deeper/leaf.yaml", "[x, y]\n" );
	// A decoy with one element. It would be read if the inner include started from the top folder
	// instead of sub, and the count below would be 1.
	Write( u"deeper/leaf.yaml", "[wrong]\n" );
	const CNodeRef root = Root( "!include sub/part.yaml\n" );
	const CNodeRef inner = GetChild( root, u"inner" );
	EXPECT_EQ( GetCount( inner ), 2 );
	EXPECT_EQ( GetString( GetElement( inner, 1 ) ), Twk::CUnicodeString( u"y" ) );
	EXPECT_EQ( inner.FileName, Twk::FileSystem::Merge( folder, u"sub/deeper/leaf.yaml" ) );
	// A missing key of an included mapping names the path through the include.
	const CRaised raised = Raised( [&] { GetString( GetChild( root, u"missing" ) ); } );
	EXPECT_EQ( raised.path, Twk::CUnicodeString( u"/@" ) + InMemory() + u"->/missing/" );
	EXPECT_EQ( raised.file, Twk::FileSystem::Merge( folder, u"sub/part.yaml" ) );
}

TEST_F( YamlIncludeTest, IncludesLeavingTheirFolderOrRunningInCirclesAreRefused )
{
	Write( u"sub/escape.yaml", "!include ../outside.yaml\n" );
	Write( u"outside.yaml", "x\n" );
	Write( u"self.yaml", "!include self.yaml\n" );
	Write( u"a.yaml", "k: !include b.yaml\n" );
	// The capital A still closes a circle with a.yaml. The expected parse error, not a file error,
	// shows that names are compared without regard to case.
	Write( u"b.yaml", "k: !include A.yaml\n" );
	Write( u"top.yaml", "x: !include top.yaml\n" );
	Write( u"map.yaml", "m: !include {a: b}\n" );
	// chain0 to chain18 are 19 files, each including the next, which is too deep. The chain-ok
	// files number exactly 16 and must be read to the end.
	for( int i = 0; i <= 17; i++ ) {
		Write( Twk::CUnicodeString::Format( "chain%d.yaml", i ), "!include chain" + std::to_string( i + 1 ) + ".yaml\n" );
	}
	Write( u"chain18.yaml", "end\n" );
	// Sixteen files deep is allowed.
	for( int i = 0; i < 15; i++ ) {
		Write( Twk::CUnicodeString::Format( "chain-ok%d.yaml", i ), "!include chain-ok" + std::to_string( i + 1 ) + ".yaml\n" );
	}
	Write( u"chain-ok15.yaml", "end\n" );
	// An empty error means that the text must be read. A path with ".." is refused even when it
	// ends inside the folder, as in "sub/../outside.yaml", while "./outside.yaml" is allowed.
	const struct {
		const char* text;
		const char* error;
	} cases[] = {
		{ "a: !include /etc/hostname\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include \\etc\\hostname\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include ../x.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include sub/../../x.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include \"\"\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include sub/escape.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include self.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include a.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include top.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include chain0.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include missing.yaml\n", "ERR_FILE_ERROR" },
		{ "a: !include map.yaml\n", "ERR_DX_YAMLHELPER_SCALAR_EXPECTED" },
		{ "a: !include chain-ok0.yaml\n", "" },
		{ "a: !include sub/../outside.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include ./sub/../sub/escape.yaml\n", "ERR_DX_YAMLHELPER_PARSE_ERROR" },
		{ "a: !include ./outside.yaml\n", "" },
	};
	for( const auto& c : cases ) {
		const std::string raised = TestSupport::RaisedError( [&] {
			CNodeRef a = GetChild( Root( c.text ), u"a" );
			// Reads what the include gave, nested includes included.
			if( a.Node != nullptr && a.Node->AsMappingNode() != nullptr ) {
				// a.yaml leads to b.yaml by the first k, and the circle shows only at the second
				// k. map.yaml has no k, so this line must pass with null nodes before the next one
				// raises the error for m.
				GetChild( GetChild( a, u"k" ), u"k" );
				GetChild( a, u"m" );
			}
		} );
		EXPECT_EQ( raised, c.error ) << c.text;
	}
	// The error names the including file and the include node's path.
	const CRaised raised = Raised( [&] { GetChild( Root( "a: !include self.yaml\n" ), u"a" ); } );
	// The first include, from the text in memory, succeeds. The one inside self.yaml fails, so
	// that file is named, and the path shows the include that led to it.
	EXPECT_EQ( raised.file, Twk::FileSystem::Merge( folder, u"self.yaml" ) );
	EXPECT_EQ( raised.path, Twk::CUnicodeString( u"/a/@" ) + InMemory() + u"->/" );
}

TEST( YamlHelperTest, ATextWithoutAFolderIncludesNothing )
{
	const CNodeRef root = Parse( "a: !include other.yaml\n" );
	// The text itself is parsed without an error; the refusal comes when the value is asked for.
	EXPECT_EQ( Raised( [&] { GetChild( root, u"a" ); } ).id, "ERR_DX_YAMLHELPER_PARSE_ERROR" );
}

TEST( YamlHelperTest, HostileTextsAreRefusedQuickly )
{
	// Each level lists the one before it ten times. a0 has 10 scalars, a1 stands for 100 and a9
	// for 10 to the power of 10, all from less than a kilobyte of text, so they must not be
	// unfolded.
	std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
	for( int i = 1; i < 10; i++ ) {
		laughs += "a" + std::to_string( i ) + ": &a" + std::to_string( i ) + " [";
		for( int k = 0; k < 10; k++ ) {
			laughs += ( k == 0 ? "*a" : ", *a" ) + std::to_string( i - 1 );
		}
		laughs += "]\n";
	}
	// The brackets are balanced, so the depth is the only reason to refuse this text. A parser
	// that recursed without a limit could use up its stack on it.
	const std::string deep = std::string( 100000, '[' ) + std::string( 100000, ']' );
	const struct {
		const char* what;
		std::string text;
	} cases[] = {
		{ "not YAML", "a: [b\n" },
		{ "key given twice", "a: 1\na: 2\n" },
		{ "key that is a sequence", "? [a, b]\n: c\n" },
		{ "key that is a mapping", "{a: b}: c\n" },
		{ "alias of an unfinished node", "&a [*a]\n" },
		{ "undefined alias", "a: *nothing\n" },
		{ "aliases standing for a billion nodes", laughs },
		{ "nesting 100000 deep", deep },
	};
	for( const auto& c : cases ) {
		const auto start = std::chrono::steady_clock::now();
		try {
			Parse( c.text );
			ADD_FAILURE() << c.what << " was read";
		} catch( const Twk::CCheckError& e ) {
			EXPECT_TRUE( e.Is( Drennix::ERR_DX_YAMLHELPER_PARSE_ERROR ) ) << c.what;
			// The parser names the text itself, as Parse sets the root's file name only after a
			// successful parse.
			EXPECT_EQ( e.Param( 0 ), InMemory() ) << c.what;
		}
		// A hang guard, not a timing: each case takes milliseconds.
		EXPECT_LT( std::chrono::steady_clock::now() - start, std::chrono::seconds( 120 ) ) << c.what;
	}
	// Aliases within bounds share their node.
	const CNodeRef shared = Parse( "a: &x [1, 2]\nb: *x\n" );
	// Both keys give the very same node, not equal copies, so aliases as such are not refused.
	EXPECT_EQ( GetChild( shared, u"a" ).Node, GetChild( shared, u"b" ).Node );
}

} // namespace
