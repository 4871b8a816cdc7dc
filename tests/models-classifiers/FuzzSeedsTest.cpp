// Classifier models that read back: they seed the classifier model fuzzer's
// corpus (written to $FUZZ_CORPUS_DIR, else to this test's output folder).
#include "image/models/BinaryClassifierPattern.h"
#include "image/models/BinaryClassifierWriters.h"

#include "tests/models-classifiers/ClassifiersFixture.h"

#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Builds three model texts in memory, loads two of them into classifiers and turns the loaded
// objects into archive records, so text and binary seeds come from the same models. The six seeds
// are written out first; the checks after the loop then work on the strings and bytes still in
// memory, not on the files.
TEST( FuzzCorpusTest, ClassifierModelSeedsReadBack )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	// A variable that is set but empty counts as unset, so the seeds then go to the output folder.
	const Twk::CUnicodeString corpus = Twk::CUnicodeString::FromUtf8(
		folder != nullptr && folder[0] != '\0' ? std::string( folder ) : TestSupport::OutputFolder( "classifier-model-fuzz-corpus" ) );
	const std::string adaBoostOne = Image::WriteAdaBoostTextModel( { { 5, 10, 2 }, { 6, 0, 1 } },
		{ Image::COneFeatureWeakClassifier{ 5, 0, 1, 0.5 }, Image::COneFeatureWeakClassifier{ 6, 1, -1, 0.25 } } );
	const std::string adaBoostTwo = Image::WriteAdaBoostTextModel( { { 5, 10, 2 }, { 6, 0, 1 } },
		{ Image::CTwoFeaturesWeakClassifier{ 5, 6, -1, 1, 2, 0.25 } } );
	// Two features, so each support vector holds two values; the last list has one coefficient per
	// vector.
	const std::string svm = Image::WriteSvmTextModel( { { 4, 0, 1 }, { 7, 1, 2 } }, 0.5, 0.25, { { 0.5, -1 }, { 1, 2 } }, { 1.5, -0.75 } );
	const auto adaBoost = ClassifiersTest::LoadText( u"Image.AdaBoostClassifier", adaBoostOne );
	const auto svmClassifier = ClassifiersTest::LoadText( u"Image.SvmClassifier", svm );
	const auto pattern = Twk::CreateObject<Image::IBinaryClassifierPattern>( u"Image.BinaryClassifierPattern" );
	pattern->SetClassifier( svmClassifier.Ptr() );
	pattern->SetName( u"seed" );
	// The range ends before the string's terminating zero, so a text seed holds the model text
	// alone.
	auto bytesOf = []( const std::string& text ) { return TestSupport::CBytes( text.begin(), text.end() ); };
	const struct {
		const char16_t* name;
		TestSupport::CBytes bytes;
	} seeds[] = {
		{ u"adaboost-one.txt", bytesOf( adaBoostOne ) },
		{ u"adaboost-two.txt", bytesOf( adaBoostTwo ) },
		{ u"svm.txt", bytesOf( svm ) },
		{ u"adaboost.record", TestSupport::StoreRecord( *adaBoost ) },
		{ u"svm.record", TestSupport::StoreRecord( *svmClassifier ) },
		{ u"pattern.record", TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive.WriteObject( pattern.Ptr() ); } ) },
	};
	for( const auto& seed : seeds ) {
		Twk::CFile file( Twk::FileSystem::Merge( corpus, seed.name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( seed.bytes.data(), seed.bytes.size() );
	}
	// The other two texts were already loaded above to make the records.
	EXPECT_NO_THROW( ClassifiersTest::LoadText( u"Image.AdaBoostClassifier", adaBoostTwo ) );
	// Indexes 3 and 4 are positions in the seeds table, adaboost.record and svm.record; a row
	// inserted before them shifts both.
	EXPECT_EQ( TestSupport::LoadRecord( *ClassifiersTest::CreateClassifier( u"Image.AdaBoostClassifier" ), seeds[3].bytes ), 0 );
	EXPECT_EQ( TestSupport::LoadRecord( *ClassifiersTest::CreateClassifier( u"Image.SvmClassifier" ), seeds[4].bytes ), 0 );
}

} // namespace
