// Small model packages that read back: they seed the model package fuzzer's
// corpus (written to $FUZZ_CORPUS_DIR, else to this test's output folder).
#include "core/drennix/models/ModelPackageWriter.h"

#include "tests/core/models/PackageFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Writes one example package in three forms, two zip archives and a lone description file, and
// reads models back from each through a new locator. This shows that the files left in the corpus
// folder are valid starting points.
TEST( FuzzCorpusTest, ModelPackageSeedsReadBack )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	// A variable that is set but empty counts as unset.
	const Twk::CUnicodeString corpus = Twk::CUnicodeString::FromUtf8(
		folder != nullptr && folder[0] != '\0' ? std::string( folder ) : TestSupport::OutputFolder( "model-fuzz-corpus" ) );
	Drennix::CModelPackageWriter writer = ModelsTest::ExamplePackage();
	writer.AddTag( u"~experimental", u"old/Classifier.cnnmodel" );
	const Twk::CUnicodeString zip = Twk::FileSystem::Merge( corpus, u"models-package.zip" );
	const Twk::CUnicodeString stored = Twk::FileSystem::Merge( corpus, u"models-package-stored.zip" );
	const Twk::CUnicodeString description = Twk::FileSystem::Merge( corpus, u"models-package.yaml" );
	writer.WriteZip( zip );
	writer.WriteZip( stored, false );
	writer.WriteDescriptionFile( description );
	for( const Twk::CUnicodeString& path : { zip, stored, description } ) {
		const Twk::CPtr<Drennix::CModelDataLocator> locator = new Drennix::CModelDataLocator;
		locator->AddPackage( path, u"" );
		EXPECT_EQ( ModelsTest::Find( *locator, u"Tiny.arc" ), "tiny model data" );
		// Classifier.cnnmodel comes back from both archives but not from the description file,
		// which still yields Tiny.arc.
		EXPECT_EQ( ModelsTest::Find( *locator, u"Classifier.cnnmodel" ), path == description ? "<none>" : "old classifier" );
	}
}

} // namespace
