// The model data locator: package kinds and descriptions, the search order of
// a request, and the limits that keep package paths, includes, redirects and
// fallbacks inside their packages.
#include "core/drennix/models/ModelDataLocator.h"

#include "core/drennix/models/FileNames.h"
#include "core/drennix/models/ModelPackageWriter.h"
#include "platform/zip/ZipArchive.h"
#include "tests/core/models/PackageFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Drennix::CModelDataLocator;
using Drennix::CModelPackageWriter;
using ModelsTest::Bytes;
using ModelsTest::Find;

// The checks fit a hash that starts at 0 and, for each character, multiplies by 33 and adds the
// upper-cased code. For "ab" that is 65 * 33 + 66 = 2211.
TEST( FileNameHashTest, FollowsTheFileNameRule )
{
	EXPECT_EQ( Drennix::FileNameHash( u"" ), 0u );
	EXPECT_EQ( Drennix::FileNameHash( u"a" ), static_cast<uint32_t>( 'A' ) );
	EXPECT_EQ( Drennix::FileNameHash( u"ab" ), static_cast<uint32_t>( 'A' * 33 + 'B' ) );
	// Both separators hash alike and trailing ones are dropped, so a folder written with or
	// without a final slash has one hash.
	EXPECT_EQ( Drennix::FileNameHash( u"a/b" ), Drennix::FileNameHash( u"A\\B\\\\/" ) );
	EXPECT_EQ( Drennix::FileNameHash( u"old/Classifier.cnnmodel" ), Drennix::FileNameHash( u"OLD\\CLASSIFIER.CNNMODEL" ) );
	// The long name overflows 32 bits many times over. Unsigned arithmetic wraps, so the expected
	// value must be built in uint32_t as well.
	uint32_t expected = 0;
	for( const char c : std::string( "DETECTOR.CNNMODEL.WITH.A.LONG.NAME" ) ) {
		expected = expected * 33 + static_cast<uint32_t>( c );
	}
	EXPECT_EQ( Drennix::FileNameHash( u"Detector.cnnmodel.with.a.long.name" ), expected );
}

// Gives each test an empty locator next to the fresh folder of the base fixture. Package order is
// checked by position, because index 0 is the package searched first.
class LocatorTest : public ModelsTest::PackageTest {
protected:
	Twk::CPtr<CModelDataLocator> locator = new CModelDataLocator;

	// Compares the stored path, so callers pass the full path without a trailing separator. A
	// package that was not added gives -1, which no expected position equals.
	int IndexOf( const Twk::CUnicodeString& path ) const
	{
		const auto& packages = locator->GetPackages();
		for( size_t i = 0; i < packages.size(); i++ ) {
			if( packages[i]->Path == path ) {
				return static_cast<int>( i );
			}
		}
		return -1;
	}
};

TEST_F( LocatorTest, TheModelsZipExampleEndToEnd )
{
	// Both packages must be on disk before AddPackage, since the archive's description names
	// "extra" and the locator looks for it while adding the archive.
	ModelsTest::ExamplePackage().WriteZip( Path( u"models.zip" ) );
	CModelPackageWriter extra;
	extra.AddFile( u"Detector.cnnmodel", Bytes( "extra detector" ) );
	extra.WriteFolder( Path( u"extra" ) );

	locator->AddPackage( Path( u"models.zip" ), u"" );

	// One AddPackage call yields two packages. The nested one is found beside the archive and
	// lands in front of the package that lists it.
	ASSERT_EQ( locator->GetPackages().size(), 2u );
	const auto& folder = locator->GetPackages()[0];
	const auto& archive = locator->GetPackages()[1];
	EXPECT_EQ( folder->Path, Path( u"extra" ) );
	EXPECT_EQ( folder->Kind, CModelDataLocator::CPackage::K_Folder );
	EXPECT_EQ( archive->Path, Path( u"models.zip" ) );
	EXPECT_EQ( archive->Kind, CModelDataLocator::CPackage::K_ZipArchive );
	// The description inside the archive is not listed among the entries, so it cannot be
	// requested as a model.
	EXPECT_EQ( archive->Entries, ( Drennix::CFileNameSet{ u"Detector.cnnmodel", u"old/Classifier.cnnmodel" } ) );
	EXPECT_EQ( archive->StringBlobs.size(), 1u );
	// The key was written as "Classifier.cnnmodel". Finding it in another case shows that the maps
	// compare by the file name rule and not by exact text.
	EXPECT_EQ( locator->GetRedirects().at( u"classifier.CNNMODEL" ), Twk::CUnicodeString( u"old/Classifier.cnnmodel" ) );
	EXPECT_EQ( locator->GetFallbacks().at( u"Detector.Fast.cnnmodel" ), Twk::CUnicodeString( u"Detector.cnnmodel" ) );
	EXPECT_EQ( locator->GetTags().at( u"Detector.cnnmodel" ), Drennix::CFileNameSet{ u"experimental" } );
	EXPECT_EQ( locator->GetTags().at( u"old\\classifier.cnnmodel" ), Drennix::CFileNameSet{ u"experimental" } );

	// "extra" is searched first; the redirect, the fallback and the blob work.
	EXPECT_EQ( Find( *locator, u"Detector.cnnmodel" ), "extra detector" );
	EXPECT_EQ( Find( *locator, u"Classifier.cnnmodel" ), "old classifier" );
	EXPECT_EQ( Find( *locator, u"OLD\\classifier.cnnmodel" ), "old classifier" );
	// A fallback starts a new search from the front: Detector.Fast.cnnmodel becomes
	// Detector.cnnmodel, which "extra" answers before the archive that declared the fallback.
	EXPECT_EQ( Find( *locator, u"Detector.Fast.cnnmodel" ), "extra detector" );
	EXPECT_EQ( Find( *locator, u"Tiny.arc" ), "tiny model data" );
	EXPECT_EQ( Find( *locator, u"Missing.cnnmodel" ), "<none>" );

	// A later description takes the tag away again.
	CModelPackageWriter later;
	// A leading "~" removes the tag instead of adding it. This works across packages because tags
	// are merged in the locator in the order the descriptions are added.
	later.AddTag( u"~experimental", u"Detector.cnnmodel" );
	later.AddTag( u"~experimental", u"Never.Tagged" );
	later.WriteDescriptionFile( Path( u"later.yaml" ) );
	locator->AddPackage( u"later.yaml", root );
	EXPECT_EQ( locator->GetPackages()[0]->Kind, CModelDataLocator::CPackage::K_DescriptionFile );
	// Removing the last tag leaves the item in the map with an empty set, so code that reads tags
	// must not take presence in the map to mean tagged.
	EXPECT_TRUE( locator->GetTags().at( u"Detector.cnnmodel" ).empty() );
	EXPECT_EQ( locator->GetTags().at( u"old/Classifier.cnnmodel" ), Drennix::CFileNameSet{ u"experimental" } );
	// Removing a tag from an unknown item must not create an entry for it.
	EXPECT_EQ( locator->GetTags().count( u"Never.Tagged" ), 0u );
}

TEST_F( LocatorTest, ARequestSearchesInItsOrder )
{
	// Oldest first: "far" (a folder with every kind of name), then the zip,
	// then "near" with a sub-folder named like a model.
	WriteFile( u"far/Both.bin", "far both" );
	WriteFile( u"far/Shadowed.bin", "far shadowed" );
	WriteFile( u"far/Target.bin", "far target" );
	// The file exists under the requested name, so reading it would show that the search ran
	// before the redirect was applied.
	WriteFile( u"far/Redirected.bin", "far redirected, never read" );
	WriteFile( u"far/sub/Deep.bin", "far deep" );
	CModelPackageWriter zip;
	// The same name is stored as an entry and as a blob with different data, so the result tells
	// which of the two was consulted first.
	zip.AddFile( u"Both.bin", Bytes( "zip entry" ) );
	zip.AddStringBlob( u"Both.bin", Bytes( "zip blob" ) );
	zip.AddFile( u"Entry.bin", Bytes( "zip entry only" ) );
	zip.AddRedirect( u"Redirected.bin", u"Target.bin" );
	zip.AddFallback( u"Lost.bin", u"Target.bin" );
	zip.AddFallback( u"Gone.bin", u"Nowhere.bin" );
	zip.WriteZip( Path( u"pack.zip" ) );
	// Writing a file below it turns "Shadowed.bin" into a folder in the nearest package. The
	// search has to pass over it and go on to "far".
	WriteFile( u"near/Shadowed.bin/placeholder", "a folder, not a model" );
	WriteFile( u"outside.bin", "outside" );
	// Each package added goes in front, so the search order is the reverse of these calls: near,
	// pack.zip, far.
	locator->AddPackage( Path( u"far" ), u"" );
	locator->AddPackage( Path( u"pack.zip" ), u"" );
	locator->AddPackage( Path( u"near" ), u"" );

	const struct {
		const char16_t* name;
		const char* data;
	} cases[] = {
		{ u"Both.bin", "zip blob" },              // blob before entry, nearer package first
		{ u"Entry.bin", "zip entry only" },
		{ u"Shadowed.bin", "far shadowed" },      // a same-named folder is skipped
		{ u"Redirected.bin", "far target" },      // redirects apply before the search
		{ u"Lost.bin", "far target" },            // fallback after every package
		{ u"Gone.bin", "<none>" },
		{ u"sub/Deep.bin", "far deep" },
		{ u"sub\\Deep.bin", "far deep" },
		{ u"near/../outside.bin", "<none>" },     // folder lookups stay inside
		{ u"../outside.bin", "<none>" },
		{ u"", "<none>" },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( Find( *locator, c.name ), c.data ) << Twk::CUnicodeString( c.name ).ToUtf8();
	}
	// The absolute path of an existing file opens it; a relative one does not.
	EXPECT_EQ( Find( *locator, Path( u"outside.bin" ) ), "outside" );
	// With a null buffer getcwd allocates the result, which is why it is freed below. The working
	// directory belongs to the whole process, so it has to be restored for the tests that follow.
	char* cwd = ::getcwd( nullptr, 0 );
	ASSERT_EQ( ::chdir( root.ToUtf8().c_str() ), 0 );
	EXPECT_EQ( Find( *locator, u"outside.bin" ), "<none>" );
	ASSERT_EQ( ::chdir( cwd ), 0 );
	std::free( cwd );
	// An absolute path opens files only; the folder exists but is no model.
	EXPECT_EQ( Find( *locator, Path( u"far" ) ), "<none>" );
}

TEST_F( LocatorTest, PackagesGoInFrontAndAreAddedOnce )
{
	WriteFile( u"A/x.bin", "A" );
	WriteFile( u"B/x.bin", "B" );
	locator->AddPackage( Path( u"A" ), u"" );
	locator->AddPackage( Path( u"B" ), u"" );
	EXPECT_EQ( Find( *locator, u"x.bin" ), "B" );
	// The trailing slash names the package already present. Adding it again moves it to the front
	// instead of listing it twice, so the order changes from B, A to A, B.
	locator->AddPackage( Path( u"A/" ), u"" );
	ASSERT_EQ( locator->GetPackages().size(), 2u );
	EXPECT_EQ( IndexOf( Path( u"A" ) ), 0 );
	EXPECT_EQ( Find( *locator, u"x.bin" ), "A" );
	// Relative paths: against the base, then the folder packages.
	locator->AddPackage( u"missing", root );
	locator->AddPackage( u"", root );
	EXPECT_EQ( locator->GetPackages().size(), 2u );
	// With an empty base the folder packages are tried in search order. Both hold x.bin, and A is
	// in front after the second addition.
	EXPECT_EQ( locator->ResolvePath( u"x.bin", u"" ), Path( u"A/x.bin" ) );
	EXPECT_EQ( locator->ResolvePath( u"B", root ), Path( u"B" ) );
	EXPECT_EQ( locator->ResolvePath( Path( u"B/x.bin" ), u"" ), Path( u"B/x.bin" ) );
	// Neither A/B/x.bin nor B/B/x.bin exists, and the parent folder is not a package, so the
	// result is the empty string.
	EXPECT_EQ( locator->ResolvePath( u"B/x.bin", u"" ), Twk::CUnicodeString() );
}

TEST_F( LocatorTest, NestedPackagesAreTriedBesideTheDescriptionThenInListedFolders )
{
	// "extra" exists in both places and "only" just in the listed folder, which separates the
	// first choice from the second.
	WriteFile( u"models/extra/m.bin", "beside the description" );
	WriteFile( u"listed/extra/m.bin", "in a listed folder" );
	WriteFile( u"listed/only/m.bin", "only in a listed folder" );
	CModelPackageWriter description;
	description.AddPackage( u"extra" );
	description.AddPackage( u"only" );
	description.WriteDescriptionFile( Path( u"models/description.yaml" ) );
	// The listed folder has to be added first, because nested names are resolved while the
	// description is being added and can use only the packages known by then.
	locator->AddPackage( Path( u"listed" ), u"" );
	locator->AddPackage( Path( u"models/description.yaml" ), u"" );
	// The last listed nested package is searched first.
	ASSERT_EQ( locator->GetPackages().size(), 4u );
	// Each nested package goes in front of the one before it, and all of them in front of their
	// description. The final order is only, extra, description, listed.
	EXPECT_EQ( IndexOf( Path( u"listed/only" ) ), 0 );
	EXPECT_EQ( IndexOf( Path( u"models/extra" ) ), 1 );
	EXPECT_EQ( IndexOf( Path( u"models/description.yaml" ) ), 2 );
	EXPECT_EQ( Find( *locator, u"m.bin" ), "only in a listed folder" );
}

TEST_F( LocatorTest, DescriptionRulesForNamesTagsAndArchives )
{
	CModelPackageWriter first;
	first.AddRedirect( u"a.imodel", u"b.imodel" );
	first.AddRedirect( u"c.imodel", u"d.imodel" );
	first.WriteDescriptionFile( Path( u"first.yaml" ) );
	// A redirect to the same name only cancels; a scalar tags one item.
	WriteFile( u"second.yaml", "Redirects:\n  a.imodel: A.IMODEL\nTags:\n  solo: only.bin\nIgnored: [1, 2]\nFallbacks: ~\n" );
	locator->AddPackage( Path( u"first.yaml" ), u"" );
	locator->AddPackage( Path( u"second.yaml" ), u"" );
	EXPECT_EQ( locator->GetRedirects().count( u"a.imodel" ), 0u );
	EXPECT_EQ( locator->GetRedirects().at( u"c.imodel" ), Twk::CUnicodeString( u"d.imodel" ) );
	// The tag name is the key and the item its value in the file, while the locator's map is keyed
	// by item. Hence "only.bin" is looked up and "solo" is found.
	EXPECT_EQ( locator->GetTags().size(), 1u );
	EXPECT_EQ( locator->GetTags().at( u"only.bin" ), Drennix::CFileNameSet{ u"solo" } );

	// An archive whose only entry is its description; folder entries drop out.
	CModelPackageWriter onlyDescription;
	onlyDescription.AddStringBlob( u"blob.bin", Bytes( "blob" ) );
	onlyDescription.WriteZip( Path( u"only.zip" ) );
	locator->AddPackage( Path( u"only.zip" ), u"" );
	EXPECT_TRUE( locator->GetPackages()[0]->Entries.empty() );
	EXPECT_EQ( Find( *locator, u"blob.bin" ), "blob" );
	{
		// The scope ends the writer's life before the archive is added, so the locator does not
		// open a file that is still being written.
		Zlib::CZipArchiveWriter writer( Path( u"dirs.zip" ) );
		writer.AddFile( u"dir/", nullptr, 0 );
		writer.AddFile( u"dir/model.cnnmodel", "m", 1 );
		// The length is that of the text without its terminating zero: 39 bytes, line feed
		// included.
		writer.AddFile( u"DESCRIPTION", "Redirects: {x.bin: dir/model.cnnmodel}\n", 39 );
	}
	locator->AddPackage( Path( u"dirs.zip" ), u"" );
	// Of the three entries written, the folder entry and the description are left out and one
	// remains.
	EXPECT_EQ( locator->GetPackages()[0]->Entries, Drennix::CFileNameSet{ u"dir/model.cnnmodel" } );
	EXPECT_EQ( Find( *locator, u"x.bin" ), "m" );
	EXPECT_EQ( Find( *locator, u"dir" ), "<none>" );

	// Descriptions in UTF-16 with a byte-order mark.
	const std::u16string text = u"\uFEFFRedirects:\n  u16.bin: blob.bin\n";
	std::string bytes;
	// Writes the low byte of each unit first, so the mark U+FEFF becomes the bytes FF FE and
	// announces little-endian text.
	for( const char16_t unit : text ) {
		bytes += static_cast<char>( unit & 0xFF );
		bytes += static_cast<char>( unit >> 8 );
	}
	WriteFile( u"utf16.yaml", bytes );
	locator->AddPackage( Path( u"utf16.yaml" ), u"" );
	// The redirect comes from this description, but its target is the blob in only.zip. Names
	// resolve across all packages, not just within the one that declares them.
	EXPECT_EQ( Find( *locator, u"u16.bin" ), "blob" );

	const Twk::CPtr<CModelDataLocator::CPackage> package = new CModelDataLocator::CPackage( u"" );
	// The parsed blobs are stored in the package passed in, so a null package is a caller's error
	// and not a case to ignore.
	EXPECT_INTERNAL_ERROR( locator->ParseDescription( u"", u"", nullptr ) );
	locator->ParseDescription( u"StringBlobs: {direct.bin: x}\n", u"", package.Ptr() );
	// The blob's text is kept as it stands in the description; "x" is stored unchanged at this
	// stage.
	EXPECT_EQ( package->StringBlobs.at( u"direct.bin" ), Twk::CUnicodeString( u"x" ) );
}

TEST_F( LocatorTest, PathsThatLeaveTheirPackageAreSkippedWithATraceLine )
{
	WriteFile( u"secret.bin", "secret" );
	WriteFile( u"pack/inside.bin", "inside" );
	// Makes "sub" a real folder, so that refusing "sub/../sub" below can only come from the form
	// of the path and not from a missing folder.
	WriteFile( u"pack/sub/x.bin", "x" );
	CModelPackageWriter description;
	// Covers three forms: a path that climbs out, an absolute path, and one that passes through
	// ".." but ends inside. All three are refused, so the rule looks at the parts of the path and
	// not at where it ends.
	description.AddPackage( u"../" );
	description.AddPackage( Path( u"pack" ) );
	description.AddPackage( u"sub/../sub" );
	description.AddRedirect( u"up.bin", u"../secret.bin" );
	description.AddRedirect( u"abs.bin", Path( u"secret.bin" ) );
	// Goes down one level and up two, from pack/sub to the parent of pack, where secret.bin really
	// exists.
	description.AddFallback( u"fall.bin", u"sub/../../secret.bin" );
	description.AddFallback( u"fine.bin", u"inside.bin" );
	description.WriteDescriptionFile( Path( u"pack/description.yaml" ) );
	// The collector must exist before the packages are added, because the trace lines are written
	// while the description is read.
	TestSupport::CTraceCollector trace;
	// Adding the folder itself gives the lookups below a real folder that "../secret.bin" could
	// climb out of.
	locator->AddPackage( Path( u"pack" ), u"" );
	locator->AddPackage( Path( u"pack/description.yaml" ), u"" );
	EXPECT_EQ( locator->GetPackages().size(), 2u );
	EXPECT_EQ( locator->GetRedirects().size(), 0u );
	// Only "fine.bin" survives: one bad line is skipped by itself and does not discard the rest of
	// the description.
	EXPECT_EQ( locator->GetFallbacks().size(), 1u );
	// For packages the trace quotes the refused path, for redirects and fallbacks the name being
	// mapped, not its target.
	const std::string needles[] = { "'../'", "'" + Path( u"pack" ).ToUtf8() + "'", "'sub/../sub'", "'up.bin'", "'abs.bin'", "'fall.bin'" };
	for( const std::string& needle : needles ) {
		EXPECT_NE( trace.Text().find( needle ), std::string::npos ) << needle << "\n" << trace.Text();
	}
	// With their mappings dropped these are ordinary names that no package holds. The last one
	// asks for the outside file directly and must fail in the same way.
	for( const char16_t* name : { u"up.bin", u"abs.bin", u"fall.bin", u"../secret.bin" } ) {
		EXPECT_EQ( Find( *locator, name ), "<none>" ) << Twk::CUnicodeString( name ).ToUtf8();
	}
	EXPECT_EQ( Find( *locator, u"fine.bin" ), "inside" );
}

TEST_F( LocatorTest, CyclesEndAsMissingModelsOrRefusedPackages )
{
	// Redirect and fallback chains that come back.
	CModelPackageWriter names;
	// A goes to B and B back to a.BIN, the same name as A in another case, so spotting the loop
	// cannot depend on exact text.
	names.AddRedirect( u"A.bin", u"B.bin" );
	names.AddRedirect( u"B.bin", u"a.BIN" );
	names.AddFallback( u"C.bin", u"D.bin" );
	names.AddFallback( u"D.bin", u"C.bin" );
	// A mixed loop: E is not found and falls back to F, which is redirected to E again. Guarding
	// redirects and fallbacks separately would not end it.
	names.AddFallback( u"E.bin", u"F.bin" );
	names.AddRedirect( u"F.bin", u"E.bin" );
	names.WriteDescriptionFile( Path( u"names.yaml" ) );
	locator->AddPackage( Path( u"names.yaml" ), u"" );
	for( const char16_t* name : { u"A.bin", u"B.bin", u"C.bin", u"E.bin", u"F.bin" } ) {
		EXPECT_EQ( Find( *locator, name ), "<none>" ) << Twk::CUnicodeString( name ).ToUtf8();
	}

	// Descriptions that list each other, or themselves: each is added once,
	// in the order they would have without the cycle.
	Twk::CPtr<CModelDataLocator> cyclic = new CModelDataLocator;
	WriteFile( u"cycle/one.yaml", "Packages: [two.yaml, one.yaml]\nStringBlobs: {}\n" );
	// A single name is accepted in place of a list.
	WriteFile( u"cycle/two.yaml", "Packages: one.yaml\n" );
	TestSupport::CTraceCollector trace;
	cyclic->AddPackage( Path( u"cycle/one.yaml" ), u"" );
	ASSERT_EQ( cyclic->GetPackages().size(), 2u );
	// one.yaml is still being read when two.yaml names it, so that request is refused. two.yaml
	// then goes in ahead of one.yaml, as any nested package does.
	EXPECT_EQ( cyclic->GetPackages()[0]->Path, Path( u"cycle/two.yaml" ) );
	EXPECT_EQ( cyclic->GetPackages()[1]->Path, Path( u"cycle/one.yaml" ) );
	EXPECT_NE( trace.Text().find( "being read" ), std::string::npos );
}

TEST_F( LocatorTest, NestingAndFanOutOfDescriptionsAreBounded )
{
	// A chain of 20 descriptions stops after 16.
	for( int i = 0; i < 20; i++ ) {
		WriteFile( Twk::CUnicodeString::Format( "chain/%d.yaml", i ), "Packages: " + std::to_string( i + 1 ) + ".yaml\n" );
	}
	WriteFile( u"chain/20.yaml", "" );
	TestSupport::CTraceCollector trace;
	locator->AddPackage( Path( u"chain/0.yaml" ), u"" );
	// Files 0 to 15 are added. 15.yaml lists 16.yaml, which would be the seventeenth level and is
	// refused, while the levels already read are kept.
	EXPECT_EQ( locator->GetPackages().size(), 16u );
	EXPECT_NE( trace.Text().find( "deeper than 16" ), std::string::npos );

	// Each of 14 levels lists both files of the next: 2^14 additions without a bound.
	for( int level = 0; level < 14; level++ ) {
		// Both files of a level name the same two files of the next, so the paths double at each
		// level while the number of files grows by just two.
		for( const char* side : { "a", "b" } ) {
			WriteFile( Twk::CUnicodeString::Format( "fan/%d%s.yaml", level, side ),
				"Packages: [" + std::to_string( level + 1 ) + "a.yaml, " + std::to_string( level + 1 ) + "b.yaml]\n" );
		}
	}
	// The bound counts the additions: the walk stops at 256, not at 2^14.
	Twk::CPtr<CModelDataLocator> fanned = new CModelDataLocator;
	fanned->AddPackage( Path( u"fan/0a.yaml" ), u"" );
	// The collector is the one made for the chain above, but that part cannot have produced this
	// text with its 16 packages.
	EXPECT_NE( trace.Text().find( "more than 256 packages" ), std::string::npos );
	// From 0a.yaml at most 1 + 13 * 2 = 27 different files can be reached. Repeated additions move
	// a package and do not duplicate it, so the list stays this short however many additions were
	// counted.
	EXPECT_LE( fanned->GetPackages().size(), 30u );
}

} // namespace
