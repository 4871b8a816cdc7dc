// The metadata tree: paths, shared entries and children, listing orders, deep
// copies and the node record with its damaged forms.
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/RootMetadata.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Image::CMetadata;
using Image::CMetadataEntry;
using Image::IMetadata;
using Image::IMetadataEntry;
using TestSupport::CBytes;
using Twk::CArray;
using Twk::CPtr;
using Twk::CUnicodeString;

// Each call makes a new object, so the tests can compare pointers to tell a shared entry from a
// copied one. The signed type lets any value through.
CPtr<IMetadataEntry> IntegerEntry( int64_t value )
{
	CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetIntegerValue( value, Image::MET_SLong );
	return entry;
}

CArray<CUnicodeString> EntryNames( const IMetadata& node, bool recursive )
{
	// The old element must be gone afterwards: a listing replaces the array it is given, and the
	// exact comparisons in the tests rely on that.
	CArray<CUnicodeString> names{ u"stale" };
	node.GetEntryNames( names, recursive );
	return names;
}

CArray<CUnicodeString> ChildNames( const IMetadata& node, bool recursive )
{
	CArray<CUnicodeString> names{ u"stale" };
	node.GetChildNames( names, recursive );
	return names;
}

TEST( MetadataTest, SplitPathCutsOneLeadingSlashAndTheFirstStep )
{
	// One leading slash is dropped and the rest is cut at its first slash. So "//a" becomes "/a"
	// and then "" and "a", the same result as a plain "a", while "a//b" leaves "/b" for the next
	// step. Dots do not separate.
	struct {
		const char16_t* path;
		const char16_t* head;
		const char16_t* tail;
	} const cases[] = {
		{ u"a", u"", u"a" },
		{ u"/a", u"", u"a" },
		{ u"//a", u"", u"a" },
		{ u"a/b", u"a", u"b" },
		{ u"/a/b/c", u"a", u"b/c" },
		{ u"a//b", u"a", u"/b" },
		{ u"a/", u"a", u"" },
		{ u"", u"", u"" },
		{ u"System.Photo.Flash", u"", u"System.Photo.Flash" },
	};
	for( const auto& c : cases ) {
		// Both outputs start non-empty because several cases expect an empty string, which must be
		// written and not just left over.
		CUnicodeString head( u"x" );
		CUnicodeString tail( u"y" );
		CMetadata::SplitPath( c.path, head, tail );
		EXPECT_EQ( head, CUnicodeString( c.head ) ) << CUnicodeString( c.path ).ToUtf8();
		EXPECT_EQ( tail, CUnicodeString( c.tail ) ) << CUnicodeString( c.path ).ToUtf8();
	}
}

TEST( MetadataTest, PathsNameTheSameItemsAndCreateMissingChildren )
{
	CMetadata root;
	const CPtr<IMetadataEntry> entry = IntegerEntry( 1 );
	// The children "a" and "b" do not exist yet; storing the entry creates them on the way.
	root.SetEntry( u"a/b/c", entry.Ptr() );
	const CPtr<IMetadata> a = root.GetChild( u"a" );
	ASSERT_NE( a, nullptr );
	EXPECT_NE( a->GetChild( u"b" ), nullptr );
	// Both routes must reach the same object, with or without the leading slash.
	EXPECT_EQ( root.GetChild( u"/a/b" ), a->GetChild( u"b" ) );
	// Stored objects are shared, not copied.
	EXPECT_EQ( root.GetEntry( u"/a/b/c" ), entry );
	EXPECT_EQ( root.GetEntry( u"//a//b/c" ), nullptr );  // the entry "a//b/c" of this node
	// Here the double slash does no harm: the first step takes "a" and hands on "/b/c", and the
	// next step drops that leading slash.
	EXPECT_EQ( root.GetEntry( u"a//b/c" ), entry );
	EXPECT_EQ( a->GetEntry( u"b/c" ), entry );
	// Names are case-sensitive.
	EXPECT_EQ( root.GetEntry( u"A/b/c" ), nullptr );
	EXPECT_EQ( root.GetEntry( u"a/b/C" ), nullptr );
	// An entry and a child may bear one name.
	root.SetEntry( u"a", IntegerEntry( 2 ).Ptr() );
	EXPECT_NE( root.GetEntry( u"a" ), nullptr );
	// Storing the entry "a" must not disturb the child "a", since entries and children are looked
	// up separately.
	EXPECT_EQ( root.GetChild( u"a" ), a );
	// The empty name is a name like any other.
	root.SetEntry( u"a/", IntegerEntry( 3 ).Ptr() );
	// The path "a/" splits into the child "a" and an empty rest, so the entry lands in that child
	// under the empty name.
	EXPECT_NE( a->GetEntry( u"" ), nullptr );
	// Storing under a name replaces the earlier object.
	const CPtr<IMetadataEntry> second = IntegerEntry( 4 );
	root.SetEntry( u"/a/b/c", second.Ptr() );
	EXPECT_EQ( root.GetEntry( u"a/b/c" ), second );
	// A child stored by the caller is shared too.
	CPtr<IMetadata> node( new CMetadata );
	root.SetChild( u"x/y", node.Ptr() );
	// The node is changed after it was stored, and the change shows through the root's path
	// because the tree holds the caller's object.
	node->SetEntry( u"later", entry.Ptr() );
	EXPECT_EQ( root.GetEntry( u"x/y/later" ), entry );
}

TEST( MetadataTest, RemoveEntryNeverCreatesOrRemovesChildren )
{
	CMetadata root;
	// Unlike SetEntry, removal walks the path without creating the missing child "a".
	root.RemoveEntry( u"a/b" );
	EXPECT_EQ( root.GetChild( u"a" ), nullptr );
	root.SetEntry( u"a/b", IntegerEntry( 1 ).Ptr() );
	root.RemoveEntry( u"a/b" );
	EXPECT_EQ( root.GetEntry( u"a/b" ), nullptr );
	// The child stays even though its last entry is gone.
	EXPECT_NE( root.GetChild( u"a" ), nullptr );
	// Removing a name that does not exist does nothing and raises no error.
	root.RemoveEntry( u"missing" );
}

TEST( MetadataTest, ListingsFollowTheirOrders )
{
	CMetadata root;
	root.SetEntry( u"z", IntegerEntry( 1 ).Ptr() );
	root.SetEntry( u"a", IntegerEntry( 1 ).Ptr() );
	root.SetEntry( u"m/x", IntegerEntry( 1 ).Ptr() );
	EXPECT_EQ( EntryNames( root, false ), ( CArray<CUnicodeString>{ u"a", u"z" } ) );
	// A node's own entries come before those of its children, so "z" stands before "m/x".
	EXPECT_EQ( EntryNames( root, true ), ( CArray<CUnicodeString>{ u"a", u"z", u"m/x" } ) );

	CMetadata tree;
	tree.SetChild( u"b/c", CPtr<IMetadata>( new CMetadata ).Ptr() );
	tree.SetChild( u"a", CPtr<IMetadata>( new CMetadata ).Ptr() );
	// A child is listed before its own children. "b" appears although it was made just as a step
	// on the way to "b/c".
	EXPECT_EQ( ChildNames( tree, true ), ( CArray<CUnicodeString>{ u"a", u"b", u"b/c" } ) );
	EXPECT_EQ( ChildNames( tree, false ), ( CArray<CUnicodeString>{ u"a", u"b" } ) );

	// The recursive entry listing is depth first, not sorted as a whole.
	CMetadata deep;
	deep.SetEntry( u"Beta", IntegerEntry( 1 ).Ptr() );
	deep.SetEntry( u"alpha/z", IntegerEntry( 1 ).Ptr() );
	deep.SetEntry( u"alpha/Y/q", IntegerEntry( 1 ).Ptr() );
	deep.SetEntry( u"Gamma/a", IntegerEntry( 1 ).Ptr() );
	// "Beta" leads as the root's own entry. In "alpha", "z" precedes "Y/q" for the same reason.
	// "alpha" precedes "Gamma" because case is ignored in the order; by character code the capital
	// G would come first.
	EXPECT_EQ( EntryNames( deep, true ),
		( CArray<CUnicodeString>{ u"Beta", u"alpha/z", u"alpha/Y/q", u"Gamma/a" } ) );

	// Names that differ in case only are both kept, next to each other.
	CMetadata cased;
	cased.SetEntry( u"c", IntegerEntry( 1 ).Ptr() );
	cased.SetEntry( u"b", IntegerEntry( 1 ).Ptr() );
	cased.SetEntry( u"B", IntegerEntry( 1 ).Ptr() );
	cased.SetEntry( u"A", IntegerEntry( 1 ).Ptr() );
	const auto names = EntryNames( cased, false );
	ASSERT_EQ( names.size(), 4u );
	EXPECT_EQ( names[0], u"A" );
	// The order of "b" and "B" between themselves is left open; they must be neighbours and both
	// be present.
	EXPECT_TRUE( names[1].EqualsNoCase( u"b" ) && names[2].EqualsNoCase( u"b" ) && names[1] != names[2] );
	EXPECT_EQ( names[3], u"c" );
}

TEST( MetadataTest, CopyIsDeepAndReplacesEverything )
{
	CMetadata source;
	const CPtr<IMetadataEntry> entry = IntegerEntry( 7 );
	source.SetEntry( u"e", entry.Ptr() );
	source.SetEntry( u"ifd/exif/{id=1}", IntegerEntry( 8 ).Ptr() );
	// A child of a derived class, used below to see which class its copy gets.
	CPtr<Image::CRootMetadata> rootChild( new Image::CRootMetadata );
	source.SetChild( u"rooted", rootChild.Ptr() );

	CMetadata copy;
	// An old entry and an old child, both of which have to disappear: the copy replaces the
	// content and does not merge.
	copy.SetEntry( u"old", IntegerEntry( 1 ).Ptr() );
	copy.SetEntry( u"oldChild/x", IntegerEntry( 1 ).Ptr() );
	copy.CopyFrom( &source );
	EXPECT_EQ( copy.GetEntry( u"old" ), nullptr );
	EXPECT_EQ( copy.GetChild( u"oldChild" ), nullptr );
	const CPtr<IMetadataEntry> copied = copy.GetEntry( u"e" );
	ASSERT_NE( copied, nullptr );
	// An equal value in a different object is what makes the copy deep; the value itself is
	// checked next.
	EXPECT_NE( copied, entry );
	int64_t value = 0;
	EXPECT_TRUE( copied->GetIntegerValue( value ) );
	EXPECT_EQ( value, 7 );
	EXPECT_NE( copy.GetEntry( u"ifd/exif/{id=1}" ), source.GetEntry( u"ifd/exif/{id=1}" ) );
	EXPECT_NE( copy.GetEntry( u"ifd/exif/{id=1}" ), nullptr );
	// Copied nodes are plain whatever the source's class.
	EXPECT_EQ( dynamic_cast<Image::CRootMetadata*>( copy.GetChild( u"rooted" ).Ptr() ), nullptr );
	EXPECT_NE( copy.GetChild( u"rooted" ), nullptr );
	// Later changes of the source do not reach the copy.
	source.SetEntry( u"ifd/exif/{id=2}", IntegerEntry( 9 ).Ptr() );
	// The new entry went into a nested node, so this fails if the copy shared children at any step
	// of that path.
	EXPECT_EQ( copy.GetEntry( u"ifd/exif/{id=2}" ), nullptr );

	EXPECT_INTERNAL_ERROR( copy.CopyFrom( nullptr ) );
}

TEST( MetadataTest, CopyIntoItselfChangesNothing )
{
	CMetadata node;
	const CPtr<IMetadataEntry> entry = IntegerEntry( 7 );
	node.SetEntry( u"a/b", entry.Ptr() );
	node.CopyFrom( &node );
	// The very same entry object remains, so copying a node into itself neither clears it nor
	// replaces its entries with duplicates.
	EXPECT_EQ( node.GetEntry( u"a/b" ), entry );

	// A source that holds the target: the target's old content is copied.
	CPtr<CMetadata> parent( new CMetadata );
	CPtr<CMetadata> child( new CMetadata );
	child->SetEntry( u"x", entry.Ptr() );
	parent->SetChild( u"child", child.Ptr() );
	child->CopyFrom( parent.Ptr() );
	// The target was part of the source, so its old entry "x" now lies one level down, at
	// "child/x". Clearing the target before reading the source would lose it.
	EXPECT_NE( child->GetEntry( u"child/x" ), nullptr );
	EXPECT_EQ( child->GetEntry( u"x" ), nullptr );
}

// The tree mixes nested children, entries at the top, a name with dots and an entry without a
// value, so that one record covers them all.
CPtr<CMetadata> SampleTree()
{
	CPtr<CMetadata> tree( new CMetadata );
	CPtr<CMetadataEntry> text( new CMetadataEntry );
	text->SetStringValue( u"Canon", Image::MET_Ascii );
	tree->SetEntry( u"ifd/{id=271}", text.Ptr() );
	tree->SetEntry( u"ifd/exif/{id=37385}", IntegerEntry( 1 ).Ptr() );
	tree->SetEntry( u"img/sourceFileFormat", IntegerEntry( 10 ).Ptr() );
	tree->SetEntry( u"isPhoto", IntegerEntry( 0 ).Ptr() );
	tree->SetEntry( u"System.Photo.Flash", IntegerEntry( 1 ).Ptr() );
	CPtr<CMetadataEntry> empty( new CMetadataEntry );
	tree->SetEntry( u"xmp/empty", empty.Ptr() );
	return tree;
}

TEST( MetadataTest, TreeRoundTripsByteForByteWithPlainChildren )
{
	const CPtr<CMetadata> tree = SampleTree();
	const CBytes stored = TestSupport::StoreRecord( *tree );

	// Loading into a derived root shows two things: its children still come out as plain nodes,
	// and it stores the same bytes as a plain tree.
	Image::CRootMetadata loaded;
	// Content from before the load must not survive it.
	loaded.SetEntry( u"gone", IntegerEntry( 1 ).Ptr() );
	EXPECT_EQ( TestSupport::LoadRecord( loaded, stored ), 0 );
	EXPECT_EQ( loaded.GetEntry( u"gone" ), nullptr );
	EXPECT_EQ( EntryNames( loaded, true ), EntryNames( *tree, true ) );
	EXPECT_EQ( ChildNames( loaded, true ), ChildNames( *tree, true ) );
	EXPECT_EQ( dynamic_cast<Image::CRootMetadata*>( loaded.GetChild( u"ifd" ).Ptr() ), nullptr );
	EXPECT_EQ( TestSupport::StoreRecord( loaded ), stored );

	// The record does not depend on the order in which the tree was filled.
	CMetadata reversed;
	CArray<CUnicodeString> names;
	tree->GetEntryNames( names, true );
	// The listed paths are fed back in reverse, which also shows that a recursive listing gives
	// paths SetEntry and GetEntry accept. Equal bytes then mean that the record follows the tree's
	// own order, not the order of insertion.
	for( auto it = names.rbegin(); it != names.rend(); ++it ) {
		reversed.SetEntry( *it, tree->GetEntry( *it ).Ptr() );
	}
	EXPECT_EQ( TestSupport::StoreRecord( reversed ), stored );
}

TEST( MetadataTest, EmptyTreeRecordAndNegativeCounts )
{
	CMetadata empty;
	// One version byte, a four-byte entry count and a four-byte child count make the nine bytes.
	EXPECT_EQ( TestSupport::StoreRecord( empty ), ( CBytes{ 0, 0, 0, 0, 0, 0, 0, 0, 0 } ) );
	// A count of 0 or less gives an empty block.
	CMetadata loaded;
	// The entry count is -1 and the child count has its sign bit set. Both are taken as empty
	// here, whereas the record of a single entry refuses a count of 0 or less.
	EXPECT_EQ( TestSupport::LoadRecord( loaded, { 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0x80 } ), 0 );
	EXPECT_TRUE( EntryNames( loaded, true ).empty() );
}

// A chain of depth nested children, each named "n".
CBytes NestedRecord( int depth )
{
	return TestSupport::StoreBytes( [depth]( Twk::CArchive& archive ) {
		for( int i = 0; i < depth; i++ ) {
			archive.WriteCompact( 0 );
			// No entries and one child: the child's name comes first and its whole record follows
			// at once, which is why a plain loop can write the nesting.
			archive << int32_t{ 0 } << int32_t{ 1 } << CUnicodeString( u"n" );
		}
		// The innermost node has neither entries nor children and closes the chain. With depth 0
		// it is the whole record.
		archive.WriteCompact( 0 );
		archive << int32_t{ 0 } << int32_t{ 0 };
	} );
}

TEST( MetadataTest, DamagedTreeRecordsRaiseTheBadArchiveErrors )
{
	const CBytes sample = TestSupport::StoreRecord( *SampleTree() );
	// In the bad entry the tree part is well formed: one entry named "a". The error comes from the
	// entry's own record, whose type is 13, and must reach the caller of the tree's load.
	struct {
		const char* name;
		CBytes bytes;
		const Twk::CError& error;
	} const cases[] = {
		{ "newer version", { 1, 0, 0, 0, 0, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "truncated", TestSupport::Truncated( sample, sample.size() - 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "half", TestSupport::Truncated( sample, sample.size() / 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "forged entry count", { 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "forged child count", { 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			Twk::ERR_BAD_ARCHIVE },
		{ "bad entry", { 0, 1, 0, 0, 0, 1, 'a', 0, 0, 13, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "too deep", NestedRecord( CMetadata::MaxLoadedDepth + 1 ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		CMetadata node;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( node, c.bytes ), c.error ) << c.name;
	}
	CMetadata deepest;
	// The limit itself still loads, while one level more is refused above, so the pair fixes the
	// exact boundary.
	EXPECT_EQ( TestSupport::LoadRecord( deepest, NestedRecord( CMetadata::MaxLoadedDepth ) ), 0 );
}

} // namespace
