// Damaged and hostile model packages: each raises its error (or, for a
// package cycle, is refused) through the model data cache, and the cache
// keeps nothing of the failed request, so the next one fails again.
#include "core/drennix/models/ModelDataCache.h"
#include "core/drennix/models/ModelPackageWriter.h"
#include "platform/zip/ZipArchive.h"

#include "tests/core/models/CacheFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

using Drennix::CModelPackageWriter;
using ModelsTest::Bytes;

// Drives a table of damaged packages through the model data cache. Each row writes its package
// into an emptied root folder and answers the path, which a fresh cache adds when its locator is
// first needed. The same model is then requested twice, and the error, its first parameter and the
// two call counters are compared with the row. The counters show where the failure arose and
// whether the cache remembered the outcome. Zip and Damage are the tools of the rows: one writes a
// good archive, the other edits its bytes afterwards.
class DamagedPackagesTest : public ModelsTest::PackageTest {
public:
	// A zip archive of one model whose description is the given text.
	void Zip( const Twk::CUnicodeString& name, const std::string& description, const std::vector<std::pair<Twk::CUnicodeString, std::string>>& extra = {} )
	{
		Zlib::CZipArchiveWriter writer( Path( name ) );
		// This entry is written first and uncompressed, so its five bytes stand plain in the file
		// straight after its header and name. The row with the bad CRC relies on that to find
		// them.
		writer.AddFile( u"model.bin", "model", 5, false );
		for( const auto& [entry, data] : extra ) {
			writer.AddFile( entry, data.data(), data.size() );
		}
		writer.AddFile( u"Description", description.data(), description.size() );
	}
	void Damage( const Twk::CUnicodeString& name, const std::function<void( std::string& )>& damage )
	{
		// The whole file is read, changed in memory and written back, so the change may also alter
		// its length.
		std::string bytes = ReadFile( name );
		damage( bytes );
		WriteFile( name, bytes );
	}
};

// One damage and what it must lead to. The write function gets the fixture as an argument because
// the rows are built before any package exists.
struct CRow {
	const char* what;
	// Writes the package and answers its path.
	std::function<Twk::CUnicodeString( DamagedPackagesTest& )> write;
	const char16_t* model;
	// The error id; empty when the model is found.
	std::string error;
	// Raised while the locator is filled (else while the model is read).
	bool whileFilling;
	// A text of the error's first parameter.
	std::string names = "";
};

TEST_F( DamagedPackagesTest, EachDamageRaisesItsErrorAndLeavesTheCacheUnchanged )
{
	// A valid blob, used whole where the model must be found and split where the blob itself is
	// the damage.
	const std::string blob = CModelPackageWriter::EncodeStringBlob( "blob data", 9 ).ToUtf8();
	const std::vector<CRow> rows = {
		{ "an include leaving the archive",
			[]( DamagedPackagesTest& t ) {
				// The file exists beside the archive, so the error comes from leaving the archive
				// and not from a missing file.
				t.WriteFile( u"outside.yaml", "{model.bin: other.bin}\n" );
				t.Zip( u"p.zip", "Redirects: !include ../outside.yaml\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true },
		{ "an absolute include",
			[]( DamagedPackagesTest& t ) {
				t.WriteFile( u"p/description", "StringBlobs: !include /etc/hostname\n" );
				return t.Path( u"p/description" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true },
		{ "an include cycle inside an archive",
			[]( DamagedPackagesTest& t ) {
				// The two parts include each other, so following the includes would not end.
				t.Zip( u"p.zip", "Redirects: !include parts/r.yaml\n", { { u"parts/r.yaml", "!include s.yaml\n" }, { u"parts/s.yaml", "!include r.yaml\n" } } );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true },
		{ "a description including itself",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "Redirects: !include description\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true },
		{ "a package cycle, refused",
			[blob]( DamagedPackagesTest& t ) {
				// The second package leads back to the first. The blob belongs to the first, so
				// the model is still found and the request succeeds.
				t.WriteFile( u"p/one.yaml", "Packages: [two.yaml]\nStringBlobs: {model.bin: " + blob + "}\n" );
				t.WriteFile( u"p/two.yaml", "Packages: [one.yaml]\n" );
				return t.Path( u"p/one.yaml" );
			},
			u"model.bin", "", false },
		{ "a redirect cycle",
			[]( DamagedPackagesTest& t ) {
				// The second redirect returns to the first name in other letter case. The archive
				// does hold a model.bin, yet the request ends as a missing file.
				t.Zip( u"p.zip", "Redirects: {model.bin: a.bin, a.bin: MODEL.BIN}\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_FILE_ERROR", false, "model.bin" },
		{ "a blob with a line break",
			[blob]( DamagedPackagesTest& t ) {
				// YAML turns the escape inside the double quotes into a real line break, placed
				// after the eighth character of the Base64 text.
				t.WriteFile( u"p.yaml", "StringBlobs: {model.bin: \"" + blob.substr( 0, 8 ) + "\\n" + blob.substr( 8 ) + "\"}\n" );
				return t.Path( u"p.yaml" );
			},
			u"model.bin", "ERR_BAD_ARCHIVE", false, "model.bin" },
		{ "a blob that is Base64 but not zlib",
			[]( DamagedPackagesTest& t ) {
				t.WriteFile( u"p.yaml", "StringBlobs: {model.bin: QUJDREVGR0g=}\n" );
				return t.Path( u"p.yaml" );
			},
			u"model.bin", "ERR_BAD_ARCHIVE", false, "model.bin" },
		{ "a truncated zip",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "{}\n" );
				// The end record of a zip without a comment takes 22 bytes, so cutting 30 removes
				// it whole and the directory cannot be located.
				t.Damage( u"p.zip", []( std::string& bytes ) { bytes.resize( bytes.size() - 30 ); } );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_BAD_ARCHIVE", true, "p.zip" },
		{ "a bad entry CRC",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "{}\n" );
				// The search starts behind the 30-byte local header and the 9-byte name, so it
				// hits the data and not the name. The directory stays intact: the package is added
				// without error and only reading the entry fails.
				t.Damage( u"p.zip", []( std::string& bytes ) { bytes[bytes.find( "model", 30 + 9 )] = 'M'; } );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_BAD_ARCHIVE", false, "p.zip/model.bin" },
		{ "a scalar root",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "just a scalar\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_MAPPING_EXPECTED", true },
		{ "text that is not YAML",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "Redirects: {a: [b\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true },
		{ "a redirect to a sequence",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "Redirects: {a: [b]}\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_SCALAR_EXPECTED", true },
		{ "tags as a sequence",
			[]( DamagedPackagesTest& t ) {
				t.Zip( u"p.zip", "Tags: [a, b]\n" );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_MAPPING_EXPECTED", true },
		{ "an oversized description file",
			[]( DamagedPackagesTest& t ) {
				t.WriteFile( u"p.yaml", "Redirects: {}\n" );
				// Lengthens the file to one byte over 16 MiB; the added part reads as zero bytes.
				EXPECT_EQ( ::truncate( t.Path( u"p.yaml" ).ToUtf8().c_str(), ( 16 << 20 ) + 1 ), 0 );
				return t.Path( u"p.yaml" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true, "p.yaml" },
		{ "an oversized description entry",
			[]( DamagedPackagesTest& t ) {
				// The spaces compress well, so the archive is small and it is the unpacked size
				// that is too large.
				t.Zip( u"p.zip", std::string( ( 16 << 20 ) + 1, ' ' ) );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_DX_YAMLHELPER_PARSE_ERROR", true, "p.zip/Description" },
		{ "an entry claiming more than deflate makes",
			[]( DamagedPackagesTest& t ) {
				{
					// The inner block ends the writer before Damage reads the archive back.
					Zlib::CZipArchiveWriter writer( t.Path( u"p.zip" ) );
					writer.AddFile( u"model.bin", "model model model", 17 );
				}
				// The uncompressed size in the central directory.
				t.Damage( u"p.zip", []( std::string& bytes ) { bytes[bytes.rfind( "PK\x01\x02" ) + 27] = 0x7F; } );
				return t.Path( u"p.zip" );
			},
			u"model.bin", "ERR_BAD_ARCHIVE", false },
	};
	for( const CRow& row : rows ) {
		// Files of an earlier row must not be found by a later one.
		Twk::FileSystem::RemoveDirectoryTree( root );
		Twk::FileSystem::CreateDirectory( root );
		const Twk::CUnicodeString package = row.write( *this );
		ModelsTest::CTestCache cache( [&]( Drennix::CModelDataLocator& locator ) { locator.AddPackage( package, u"" ); } );
		ModelsTest::CCountingLoader loader;
		// The second request tells a failure that was kept from one that is tried again.
		for( int request = 0; request < 2; request++ ) {
			std::string error;
			Twk::CUnicodeString named;
			try {
				Twk::CPtr<const Twk::IObject> object;
				cache.GetOrLoad( object, row.model, loader.Loader(), 0.0 );
			} catch( const Twk::CCheckError& e ) {
				error = e.ErrorId().Name();
				named = e.Param( 0 );
			}
			EXPECT_EQ( error, row.error ) << row.what << ", request " << request;
			EXPECT_NE( named.ToUtf8().find( row.names ), std::string::npos ) << row.what << ": " << named.ToUtf8();
		}
		// A locator that failed to fill is made again; a failed load is not
		// kept; a missing model is remembered.
		const bool remembered = row.error == "ERR_FILE_ERROR" || row.error.empty();
		// A locator that failed to fill is filled again by the second request, hence 2.
		EXPECT_EQ( cache.InitCalls, row.whileFilling ? 2 : 1 ) << row.what;
		// The loader counts its call before it opens the file, so it is counted even when filling
		// the locator fails inside it.
		EXPECT_EQ( loader.Calls, remembered ? 1 : 2 ) << row.what;
		cache.ReleaseUnused();
		// The request's own pointer is gone by now, so any object still alive would be one the
		// cache failed to let go.
		EXPECT_EQ( ModelsTest::CModel::Live, 0 ) << row.what;
	}
}

} // namespace
