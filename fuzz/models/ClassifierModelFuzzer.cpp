// libFuzzer target: bytes read as the text models and the archive records of
// the AdaBoost and SVM classifiers and as a binary classifier pattern; every
// classifier read classifies a vector of all its features. Damaged models may
// raise the framework's check errors; an internal error, a memory exception,
// a crash, a leak or a hang is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/models/BinaryClassifierPattern.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char16_t* const ClassifierNames[] = { u"Image.AdaBoostClassifier", u"Image.SvmClassifier" };

void Classify( const Twk::CPtr<Image::IBinaryClassifier>& classifier, const uint8_t* data, size_t size )
{
	Twk::CArray<int> ids;
	classifier->GetFeatureIds( ids );
	Twk::CArray<Image::CClassifierFeature> vector;
	for( size_t i = 0; i < ids.size(); i++ ) {
		vector.push_back( Image::CClassifierFeature{ ids[i], i < size ? static_cast<double>( data[i] ) - 128 : 0.5 } );
	}
	classifier->Classify( vector );
	classifier->GetProbability( vector );
}

// The text file that every input is written to.
const Twk::CUnicodeString& TextFile()
{
	static const Twk::CUnicodeString name = Twk::CUnicodeString::FromUtf8(
		std::string( std::getenv( "TMPDIR" ) != nullptr ? std::getenv( "TMPDIR" ) : "/tmp" ) + "/classifier-fuzz-" + std::to_string( getpid() ) + ".txt" );
	return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	{
		Twk::CFile file( TextFile(), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( data, size );
	}
	for( const char16_t* name : ClassifierNames ) {
		FuzzSupport::Try( [&] {
			const auto classifier = Twk::CreateObject<Image::IBinaryClassifier>( name );
			classifier->LoadTextModel( TextFile() );
			Classify( classifier, data, size );
		} );
		FuzzSupport::Try( [&] {
			const auto classifier = Twk::CreateObject<Image::IBinaryClassifier>( name );
			Twk::CMemoryFile file( data, size );
			Twk::CArchive archive( file, Twk::CArchive::load );
			classifier->Serialize( archive );
			Classify( classifier, data, size );
		} );
	}
	FuzzSupport::Try( [&] {
		Twk::CMemoryFile file( data, size );
		Twk::CArchive archive( file, Twk::CArchive::load );
		const auto pattern = archive.ReadObjectAs<Image::IBinaryClassifierPattern>();
		if( pattern != nullptr ) {
			Classify( pattern->GetClassifier(), data, size );
		}
	} );
	return 0;
}
