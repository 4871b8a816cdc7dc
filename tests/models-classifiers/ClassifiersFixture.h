// Shared by the classifier tests: model files in the running test's own
// folder, classifiers made by registered name, and feature vectors.
#pragma once

#include "image/models/BinaryClassifier.h"

#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace ClassifiersTest {

// Writes text into a file of the running test's own folder; answers its path.
inline Twk::CUnicodeString WriteModelFile( const std::string& text, const std::string& name = "model.txt" )
{
	const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
	const std::string path =
		TestSupport::OutputFolder( std::string( "classifiers-" ) + test->test_suite_name() + "-" + test->name() ) + "/" + name;
	std::ofstream( path, std::ios::binary | std::ios::trunc ) << text;
	return Twk::CUnicodeString::FromUtf8( path );
}

inline Twk::CPtr<Image::IBinaryClassifier> CreateClassifier( const Twk::CUnicodeString& className )
{
	return Twk::CreateObject<Image::IBinaryClassifier>( className );
}

// A classifier of the class, loaded from the text.
inline Twk::CPtr<Image::IBinaryClassifier> LoadText( const Twk::CUnicodeString& className, const std::string& text )
{
	Twk::CPtr<Image::IBinaryClassifier> classifier = CreateClassifier( className );
	classifier->LoadTextModel( WriteModelFile( text ) );
	return classifier;
}

inline Twk::CArray<Image::CClassifierFeature> Vector( std::initializer_list<std::pair<int, double>> entries )
{
	Twk::CArray<Image::CClassifierFeature> vector;
	for( const auto& [id, value] : entries ) {
		vector.push_back( Image::CClassifierFeature{ id, value } );
	}
	return vector;
}

// The text with the first occurrence of what replaced by with; the test fails
// when the text has none.
inline std::string Replaced( std::string text, const std::string& what, const std::string& with )
{
	const size_t at = text.find( what );
	EXPECT_NE( at, std::string::npos ) << what;
	if( at != std::string::npos ) {
		text.replace( at, what.size(), with );
	}
	return text;
}

} // namespace ClassifiersTest
