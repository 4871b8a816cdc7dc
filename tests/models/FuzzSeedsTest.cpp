// Model files that read back: they seed the model file fuzzer's corpus
// (written to $FUZZ_CORPUS_DIR, else to this test's output folder).
#include "image/models/FastCropModel.h"
#include "tests/models/ModelsFixture.h"
#include "tests/support/TestSupport.h"

#include "platform/ml/Model.h"

#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Writes four model files into the corpus folder and reads back those that have a reader in the
// table, straight from the bytes in memory. The files stay in the folder after the test as seeds
// for the fuzzer.
TEST( FuzzCorpusTest, ModelFileSeedsReadBack )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	// A variable that is unset or empty leads to the test's own output folder.
	const Twk::CUnicodeString corpus = Twk::CUnicodeString::FromUtf8(
		folder != nullptr && folder[0] != '\0' ? std::string( folder ) : TestSupport::OutputFolder( "model-file-fuzz-corpus" ) );
	Image::FastCrop::CFastCropModel fastCrop;
	fastCrop.FalsePositive.Classifier = ExamplePatterns::CreateClassifier();
	const struct {
		const char16_t* Name;
		std::vector<uint8_t> Bytes;
		// Null means that the file is written but not read back here.
		Image::TModelFileReader Reader;
	} seeds[] = {
		{ u"model-example.cnnmodel", ExamplePatterns::CnnModelFile(), &Image::LoadSerializedObject },
		{ u"model-fastcrop.imodel", Image::SaveFastCropModel( fastCrop ), &Image::LoadFastCropModel },
		{ u"model-classifier.imodel", ExamplePatterns::ClassifierModelFile(), nullptr },
		{ u"model-classifier-vtm.imodel", Image::SaveVtmModel( ExamplePatterns::CreateClassifier().Ptr() ), nullptr },
	};
	for( const auto& seed : seeds ) {
		// An existing file of that name is created anew, so repeated runs do not pile up seeds.
		Twk::CFile file( Twk::FileSystem::Merge( corpus, seed.Name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( seed.Bytes.data(), seed.Bytes.size() );
		if( seed.Reader != nullptr ) {
			Twk::CMemoryFile memory( seed.Bytes );
			EXPECT_NE( seed.Reader( memory ), nullptr );
		}
	}
}

} // namespace
