// The binary classifier pattern: a named classifier with an attribute stored
// as one polymorphic record, and the checked cast of classifiers read back.
#include "image/models/BinaryClassifierPattern.h"
#include "image/models/BinaryClassifierWriters.h"

#include "tests/models-classifiers/ClassifiersFixture.h"

#include <gtest/gtest.h>

namespace {

using ClassifiersTest::Vector;
using Image::IBinaryClassifierPattern;

// Patterns are made by registered name and used through their interface, with a small SVM as the
// classifier they hold. A stored pattern takes its classifier along, so reading it back gives a
// second classifier that must answer like the first. Records put together by hand then show that a
// refused load changes neither the attribute, the name nor the classifier.
Twk::CPtr<IBinaryClassifierPattern> CreatePattern()
{
	return Twk::CreateObject<IBinaryClassifierPattern>( u"Image.BinaryClassifierPattern" );
}

// Each call loads a new object with the same model: features 4 and 7, gamma 0.5, bias 0.25 and two
// support vectors with coefficients 1.5 and -0.75.
Twk::CPtr<Image::IBinaryClassifier> Svm()
{
	return ClassifiersTest::LoadText( u"Image.SvmClassifier",
		Image::WriteSvmTextModel( { { 4, 0, 1 }, { 7, 1, 2 } }, 0.5, 0.25, { { 0.5, -1 }, { 1, 2 } }, { 1.5, -0.75 } ) );
}

TEST( BinaryClassifierPatternTest, APatternWithAnSvmReadsBackAndClassifiesAlike )
{
	const auto pattern = CreatePattern();
	EXPECT_EQ( pattern->GetAttribute(), 0 );
	EXPECT_TRUE( pattern->GetName().IsEmpty() );
	EXPECT_TRUE( pattern->GetClassifier() == nullptr );
	const auto classifier = Svm();
	pattern->SetClassifier( classifier.Ptr() );
	pattern->SetAttribute( 7 );
	pattern->SetName( u"halo areas" );

	// The pattern is written as an object, not as a bare record, so reading needs no class given
	// beforehand and answers a plain object that has to be cast.
	const TestSupport::CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive.WriteObject( pattern.Ptr() ); } );
	Twk::CPtr<Twk::IObject> object;
	EXPECT_EQ( TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { object = archive.ReadObject(); } ), 0 );
	const auto read = Twk::CheckedCast<IBinaryClassifierPattern>( object );
	EXPECT_EQ( read->GetAttribute(), 7 );
	EXPECT_EQ( read->GetName(), u"halo areas" );
	const auto readClassifier = read->GetClassifier();
	EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *readClassifier ) ), u"Image.SvmClassifier" );
	EXPECT_NE( readClassifier, classifier );
	// The grid has 17 values of feature 4 and 13 of feature 7, 221 vectors in all. Both steps are
	// exact in binary, so the sums do not drift and the end values 2 and 4 are included.
	for( double a = -2; a <= 2; a += 0.25 ) {
		for( double b = -2; b <= 4; b += 0.5 ) {
			const auto vector = Vector( { { 4, a }, { 7, b } } );
			EXPECT_EQ( readClassifier->Classify( vector ), classifier->Classify( vector ) );
		}
	}
}

TEST( BinaryClassifierPatternTest, APatternWithoutAClassifierCannotBeStoredNorSetToNull )
{
	const auto pattern = CreatePattern();
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *pattern ) );
	EXPECT_INTERNAL_ERROR( pattern->SetClassifier( nullptr ) );
}

TEST( BinaryClassifierPatternTest, ARecordWithoutAClassifierOrWithAnotherObjectIsABadArchive )
{
	const auto other = CreatePattern();
	// This pattern needs a classifier of its own: without one it could not be stored, and the row
	// that writes it as a classifier would fail before any load.
	other->SetClassifier( Svm().Ptr() );
	// Version, attribute and name come first in a record and the classifier follows. The values 3
	// and "other" differ from what the loop checks afterwards, so a load that assigned them before
	// reading the classifier would be noticed.
	const auto writeHead = []( Twk::CArchive& archive ) {
		archive.SerializeVersion( 0 );
		archive << int32_t( 3 ) << Twk::CUnicodeString( u"other" );
	};
	const struct {
		const char* name;
		TestSupport::CBytes bytes;
		const Twk::CError& error;
	} rows[] = {
		{ "null classifier", TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { writeHead( archive ); archive.WriteObject( nullptr ); } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "a pattern as its classifier",
			TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { writeHead( archive ); archive.WriteObject( other.Ptr() ); } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "newer", TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive.SerializeVersion( 1 ); } ), Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& row : rows ) {
		SCOPED_TRACE( row.name );
		const auto pattern = CreatePattern();
		const auto classifier = Svm();
		pattern->SetClassifier( classifier.Ptr() );
		pattern->SetAttribute( 1 );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *pattern, row.bytes ), row.error );
		EXPECT_EQ( pattern->GetAttribute(), 1 );
		EXPECT_TRUE( pattern->GetName().IsEmpty() );
		EXPECT_EQ( pattern->GetClassifier(), classifier );
	}
}

TEST( BinaryClassifierPatternTest, TheCheckedCastKeepsNullAndRefusesOtherObjects )
{
	EXPECT_TRUE( Image::CastToBinaryClassifier( nullptr ) == nullptr );
	const auto classifier = Svm();
	EXPECT_EQ( Image::CastToBinaryClassifier( Twk::CPtr<Twk::IObject>( classifier.Ptr() ) ), classifier );
	// A pattern is an object too, but no classifier, so the cast fails instead of answering null.
	EXPECT_INTERNAL_ERROR( Image::CastToBinaryClassifier( Twk::CPtr<Twk::IObject>( CreatePattern().Ptr() ) ) );
}

} // namespace
