// Damaged text models and archive records of both classifiers: each way of
// breaking them raises the bad-archive (or bad-archive-version) error and
// leaves the model loaded before as it was.
#include "image/models/AdaBoostClassifier.h"
#include "image/models/BinaryClassifierWriters.h"
#include "image/models/SvmBinaryClassifier.h"

#include "tests/models-classifiers/ClassifiersFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace {

using ClassifiersTest::Replaced;
using Image::COneFeatureWeakClassifier;
using Image::CTwoFeaturesWeakClassifier;
using TestSupport::CBytes;

// Two table-driven tests damage a good model, load it into a classifier that already holds a
// different one, and compare the classifier's stored record before and after. Text damage is one
// replacement in what the model writer printed. Record damage is mostly a changed field of
// CAdaBoostRecord or CSvmRecord, whose Bytes() writes the fields in archive order, and Forged
// turns such a change into a function that builds the bytes. Undamaged texts and records are
// loaded as well, which shows that a refusal comes from the damage and not from the base.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The records carry this and NaN as plain doubles, while the text rows spell them inf and nan.
constexpr double Infinity = std::numeric_limits<double>::infinity();

// The table below searches for the printed lines, so changing a value here means changing rows
// there. A feature prints as number, id, shift, scale: the second one is "2, 6, 0, 1". A weak
// classifier prints as number, weight, id, threshold, polarity: the second one is "2, 0.25, 6, 1,
// -1".
std::string AdaBoostOneText()
{
	return Image::WriteAdaBoostTextModel( { { 5, 10, 2 }, { 6, 0, 1 } },
		{ COneFeatureWeakClassifier{ 5, 0, 1, 0.5 }, COneFeatureWeakClassifier{ 6, 1, -1, 0.25 } } );
}

// The weak classifier holds two ids, bias, two coefficients and weight, but its line starts with
// number and weight, "1, 0.25, 5, 6,", which is what the row for the undeclared feature 8 looks
// for.
std::string AdaBoostTwoText()
{
	return Image::WriteAdaBoostTextModel( { { 5, 10, 2 }, { 6, 0, 1 } }, { CTwoFeaturesWeakClassifier{ 5, 6, -1, 1, 2, 0.25 } } );
}

// Three separators occur in this text, and the rows must match them: commas in feature lines ("2,
// 7, 1, 2"), spaces in support vectors ("1 0.5 -1") and a tab before a coefficient ("2\t-0.75"). A
// support vector has one value for each feature, here two.
std::string SvmText()
{
	return Image::WriteSvmTextModel( { { 4, 0, 1 }, { 7, 1, 2 } }, 0.5, 0.25, { { 0.5, -1 }, { 1, 2 } }, { 1.5, -0.75 } );
}

// A classifier loaded from a good model of its own format other than the
// rows' base; every failed load must leave its record unchanged.
Twk::CPtr<Image::IBinaryClassifier> LoadedBefore( const Twk::CUnicodeString& className )
{
	// Feature ids 2 and 9 occur in neither base, so features taken over from a damaged model would
	// show in the stored record. A class name other than the SVM's gets the AdaBoost model.
	return className == u"Image.SvmClassifier"
		? ClassifiersTest::LoadText( className, Image::WriteSvmTextModel( { { 2, 1, 1 } }, 2, 0, { { 1 } }, { 1 } ) )
		: ClassifiersTest::LoadText( className, Image::WriteAdaBoostTextModel( { { 9, 0, 1 } }, { COneFeatureWeakClassifier{ 9, 0, 1, 1 } } ) );
}

// The rows cover the rules of the text formats. Keys are matched to the letter and the space,
// lines are numbered in sequence, feature ids are declared once and are not 0, counts are positive
// and agree with the lines that follow, and numbers are finite. A scale of 1e-17 is refused
// although it is not zero.
TEST( DamagedModelsTest, DamagedTextModelsAreRefusedAndKeepTheModelBefore )
{
	const struct {
		const char16_t* className;
		// A function that makes the good text, called anew for each row, so no damage carries over
		// to the next one.
		std::string ( *base )();
		// This must occur in the base exactly as printed, or Replaced fails the test. Where a row
		// has line breaks on both sides, they tie the match to a whole line, so that "2, 6, 0, 1"
		// cannot match inside a longer one.
		const char* what;
		const char* with;
		// A version number of 2 gives the version error. A version key that is not found, as with
		// "Versions = 1", is an ordinary bad archive.
		const Twk::CError& error;
	} rows[] = {
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "DataType=AdaBoostModel", "DataType = AdaBoostModel", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "DataType=AdaBoostModel", "DataType=BinarySvmModel", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "Version = 1", "Version = 2", Twk::ERR_BAD_ARCHIVE_VERSION },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "Version = 1", "Versions = 1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "\n2, 6, 0, 1\n", "\n3, 6, 0, 1\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "\n2, 6, 0, 1\n", "\n2, 5, 0, 1\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "\n2, 6, 0, 1\n", "\n2, 0, 0, 1\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "\n2, 6, 0, 1\n", "\n2, 6, 0, 1e-17\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "\n2, 6, 0, 1\n", "\n2, 6, nan, 1\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "\n2, 6, 0, 1\n", "\n2, 6, 0\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "FeaturesCount = 2", "FeaturesCount = 0", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "FeaturesCount = 2", "FeaturesCount = -1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "FeaturesCount = 2", "FeaturesCount = 2000000000", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "FeaturesCount = 2", "FeaturesCount = 3", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "ModelType = OneFeature", "ModelType = onefeature", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "WeakClassifiersCount = 2", "WeakClassifiersCount = 0", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "WeakClassifiersCount = 2", "WeakClassifiersCount = -3", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "WeakClassifiersCount = 2", "WeakClassifiersCount = 2147483647", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "2, 0.25, 6, 1, -1", "2, 0.25, 6, 1, 0", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "2, 0.25, 6, 1, -1", "2, -0.25, 6, 1, -1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "2, 0.25, 6, 1, -1", "2, 0.25, 7, 1, -1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "2, 0.25, 6, 1, -1", "2, 0.25, 6, inf, -1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "2, 0.25, 6, 1, -1", "3, 0.25, 6, 1, -1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostOneText, "2, 0.25, 6, 1, -1", "// cut", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostTwoText, "1, 0.25, 5, 6,", "1, 0.25, 5, 8,", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.AdaBoostClassifier", AdaBoostTwoText, "ModelType = TwoFeatures", "ModelType = Two", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "KernelType=RBF", "KernelType = RBF", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "KernelType=RBF", "KernelType=Linear", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "KernelType=RBF\n", "", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "Version = 1", "Version = 2", Twk::ERR_BAD_ARCHIVE_VERSION },
		{ u"Image.SvmClassifier", SvmText, "\n1 0.5 -1\n", "\n1 0.5\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "\n1 0.5 -1\n", "\n1 0.5 -1 3\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "\n1 0.5 -1\n", "\n1 0.5 nan\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "NOfSV = 2", "NOfSV = 0", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "NOfSV = 2", "NOfSV = -1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "NOfSV = 2", "NOfSV = 100000", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "2\t-0.75", "3\t-0.75", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "2\t-0.75", "2\t-0.75\t1", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "2\t-0.75", "", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "KernelGamma = 0.5", "KernelGamma = inf", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "Bias = 0.25", "Bias =", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "\n2, 7, 1, 2\n", "\n3, 7, 1, 2\n", Twk::ERR_BAD_ARCHIVE },
		{ u"Image.SvmClassifier", SvmText, "FeaturesCount = 2", "FeaturesCount = 99999", Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& row : rows ) {
		SCOPED_TRACE( std::string( row.what ) + " -> " + row.with );
		const auto classifier = LoadedBefore( row.className );
		// The snapshot has to be taken ahead of the failing load. A stored record shows more than
		// scores would: for AdaBoost it also holds the weak list that the model type does not use.
		const CBytes before = TestSupport::StoreRecord( *classifier );
		// LoadedBefore has already written model.txt into this same folder, so the damaged text
		// gets a name of its own. The path is kept because the error must carry it as its first
		// parameter.
		const Twk::CUnicodeString file = ClassifiersTest::WriteModelFile( Replaced( row.base(), row.what, row.with ), "damaged.txt" );
		try {
			// Just the check error is caught below. With a count such as 2147483647, a failed
			// allocation would escape as another exception and fail the test, so the count must be
			// refused before it is used to reserve memory.
			classifier->LoadTextModel( file );
			ADD_FAILURE() << "loaded";
		} catch( const Twk::CCheckError& error ) {
			EXPECT_EQ( error.ErrorId(), row.error );
			EXPECT_EQ( error.Param( 0 ), file );
		}
		EXPECT_EQ( TestSupport::StoreRecord( *classifier ), before );
	}
	// The good bases load.
	EXPECT_NO_THROW( ClassifiersTest::LoadText( u"Image.AdaBoostClassifier", AdaBoostOneText() ) );
	EXPECT_NO_THROW( ClassifiersTest::LoadText( u"Image.AdaBoostClassifier", AdaBoostTwoText() ) );
	EXPECT_NO_THROW( ClassifiersTest::LoadText( u"Image.SvmClassifier", SvmText() ) );
	EXPECT_CHECK_ERROR( ClassifiersTest::LoadText( u"Image.SvmClassifier", "" ), Twk::ERR_BAD_ARCHIVE );
}

// An AdaBoost record written field by field.
struct CAdaBoostRecord {
	int Version = 1;
	// 1 makes the one-feature list the model and 2 the two-features list. 0 is refused with and
	// without features, and so is 3.
	uint64_t Type = 1;
	// Replaces the count that is written, not the elements. With -1 the record says -1 and the two
	// features still follow. Left unset, the real size is written. The other optional counts work
	// the same way.
	std::optional<int32_t> FeatureCount;
	Twk::CArray<Image::CFeatureNormalization> Features{ { 5, 10, 2 }, { 6, 0, 1 } };
	std::optional<int32_t> TwoCount;
	// Empty by default, but its count of 0 is still written, since a record holds both lists
	// whatever the type.
	Twk::CArray<CTwoFeaturesWeakClassifier> Two;
	std::optional<int32_t> OneCount;
	// Id, threshold, polarity, weight, with both ids declared in Features. The row for feature id
	// 0 drops the second entry together with feature 6, so that an undeclared id cannot be the
	// reason for its refusal.
	Twk::CArray<COneFeatureWeakClassifier> One{ { 5, 0, 1, 0.5 }, { 6, 1, -1, 0.25 } };

	// The record has no field names, so order and width are the format: version, compact type,
	// features, two-features list, one-feature list. Ids, counts and polarity are cast to int32_t,
	// because the type passed to the archive decides what is written.
	CBytes Bytes() const
	{
		return TestSupport::StoreBytes( [this]( Twk::CArchive& archive ) {
			archive.SerializeVersion( Version );
			archive.WriteCompact( Type );
			archive << FeatureCount.value_or( static_cast<int32_t>( Features.size() ) );
			for( const auto& feature : Features ) {
				archive << int32_t( feature.Id ) << feature.Shift << feature.Scale;
			}
			archive << TwoCount.value_or( static_cast<int32_t>( Two.size() ) );
			for( const auto& weak : Two ) {
				archive << int32_t( weak.FeatureId1 ) << int32_t( weak.FeatureId2 ) << weak.Bias << weak.Coefficient1 << weak.Coefficient2
						<< weak.Weight;
			}
			archive << OneCount.value_or( static_cast<int32_t>( One.size() ) );
			for( const auto& weak : One ) {
				archive << int32_t( weak.FeatureId ) << weak.Threshold << int32_t( weak.Polarity ) << weak.Weight;
			}
		} );
	}
};

// An SVM record written field by field; the index entries follow the
// features unless a row sets them.
struct CSvmRecord {
	int Version = 1;
	std::optional<int32_t> FeatureCount;
	Twk::CArray<Image::CFeatureNormalization> Features{ { 4, 0, 1 }, { 7, 1, 2 } };
	// Pairs of a feature id and its position, {4, 0} and {7, 1} when unset. The pairs may come in
	// another order or give the features other positions, as {7, 0}, {4, 1} does. With two
	// features, each id and each of the positions 0 and 1 must occur exactly once.
	std::optional<Twk::CArray<std::pair<int32_t, int32_t>>> Indexes;
	std::optional<int32_t> VectorCount;
	// One vector for each coefficient, and in each vector one value for each feature.
	Twk::CArray<Twk::CArray<double>> Vectors{ { 0.5, -1 }, { 1, 2 } };
	std::optional<int32_t> CoefficientCount;
	Twk::CArray<double> Coefficients{ 1.5, -0.75 };
	double Bias = 0.25;
	// Written after the bias as the last value of the record, so the truncated row cuts into this
	// number.
	double Gamma = 0.5;

	// Each support vector is preceded by its own length. The short-vector row therefore writes
	// lengths 2 and 1, which is readable as data but does not fit two features, and the reader has
	// to compare the lengths itself.
	CBytes Bytes() const
	{
		return TestSupport::StoreBytes( [this]( Twk::CArchive& archive ) {
			archive.SerializeVersion( Version );
			archive << FeatureCount.value_or( static_cast<int32_t>( Features.size() ) );
			for( const auto& feature : Features ) {
				archive << int32_t( feature.Id ) << feature.Shift << feature.Scale;
			}
			// Built from Features at the time of writing, so a row that clears or changes the
			// features gets matching entries without setting Indexes.
			Twk::CArray<std::pair<int32_t, int32_t>> entries;
			for( size_t i = 0; i < Features.size(); i++ ) {
				entries.emplace_back( Features[i].Id, static_cast<int32_t>( i ) );
			}
			archive << static_cast<int32_t>( Indexes.value_or( entries ).size() );
			// value_or answers a temporary copy, which the range-based loop keeps alive until it
			// ends.
			for( const auto& [id, index] : Indexes.value_or( entries ) ) {
				archive << id << index;
			}
			archive << VectorCount.value_or( static_cast<int32_t>( Vectors.size() ) );
			for( const auto& vector : Vectors ) {
				archive << static_cast<int32_t>( vector.size() );
				for( const double value : vector ) {
					archive << value;
				}
			}
			archive << CoefficientCount.value_or( static_cast<int32_t>( Coefficients.size() ) );
			for( const double value : Coefficients ) {
				archive << value;
			}
			archive << Bias << Gamma;
		} );
	}
};

// The bytes come from a function because not every row is a field change: the truncated rows build
// a good record and drop its last byte.
struct CRecordRow {
	const char* name;
	const char16_t* className;
	std::function<CBytes()> bytes;
	std::string error;  // the error id's name, "" for a record that reads
};

// The record type cannot be deduced from a lambda, so the rows name it, as in Forged<A>( ... ).
template<class TRecord>
std::function<CBytes()> Forged( std::function<void( TRecord& )> change )
{
	// The change is captured by copy, since the returned function is called long after this
	// parameter is gone. Each call starts from a new record with the good defaults, so changes do
	// not add up.
	return [change] {
		TRecord record;
		change( record );
		return record.Bytes();
	};
}

// A row with an error name must raise that error and leave the classifier as it was. A row without
// one must load, and apart from the reordered SVM indexes it must be stored again byte for byte.
TEST( DamagedModelsTest, DamagedRecordsAreRefusedAndKeepTheModelBefore )
{
	using A = CAdaBoostRecord;
	using S = CSvmRecord;
	// Errors are compared by name because RaisedError answers a string, which lets one column hold
	// both the failing and the succeeding outcome.
	const std::string bad = Twk::ERR_BAD_ARCHIVE.Name();
	const std::string newer = Twk::ERR_BAD_ARCHIVE_VERSION.Name();
	const char16_t* ada = u"Image.AdaBoostClassifier";
	const char16_t* svm = u"Image.SvmClassifier";
	const CRecordRow rows[] = {
		{ "AdaBoost as forged", ada, Forged<A>( []( A& ) {} ), "" },
		{ "AdaBoost of two features beside an unchecked one-feature list", ada, Forged<A>( []( A& r ) {
			// With type 2 the two-features list is the model and is checked against features 5 and
			// 6. The one-feature list is merely carried along, so id 99 and polarity 0, which type
			// 1 would refuse, are read and written back unchanged.
			r.Type = 2;
			r.Two = { { 5, 6, -1, 1, 2, 0.25 } };
			r.One[0].FeatureId = 99;
			r.One[1].Polarity = 0;
		} ), "" },
		{ "AdaBoost newer", ada, Forged<A>( []( A& r ) { r.Version = 2; } ), newer },
		{ "AdaBoost type 3", ada, Forged<A>( []( A& r ) { r.Type = 3; } ), bad },
		{ "AdaBoost no feature", ada, Forged<A>( []( A& r ) { r.Features.clear(); r.One.clear(); } ), bad },
		{ "AdaBoost empty", ada, Forged<A>( []( A& r ) { r.Type = 0; r.Features.clear(); r.One.clear(); } ), bad },
		{ "AdaBoost features without a type", ada, Forged<A>( []( A& r ) { r.Type = 0; } ), bad },
		{ "AdaBoost negative feature count", ada, Forged<A>( []( A& r ) { r.FeatureCount = -1; } ), bad },
		{ "AdaBoost oversized feature count", ada, Forged<A>( []( A& r ) { r.FeatureCount = 1 << 30; } ), bad },
		{ "AdaBoost repeated feature", ada, Forged<A>( []( A& r ) { r.Features[1].Id = 5; } ), bad },
		{ "AdaBoost feature id 0", ada, Forged<A>( []( A& r ) { r.Features[1].Id = 0; r.One.pop_back(); } ), bad },
		{ "AdaBoost scale 0", ada, Forged<A>( []( A& r ) { r.Features[0].Scale = 0; } ), bad },
		{ "AdaBoost NaN shift", ada, Forged<A>( []( A& r ) { r.Features[0].Shift = NaN; } ), bad },
		{ "AdaBoost negative list count", ada, Forged<A>( []( A& r ) { r.TwoCount = -1; } ), bad },
		{ "AdaBoost oversized list count", ada, Forged<A>( []( A& r ) { r.OneCount = 100000; } ), bad },
		{ "AdaBoost undeclared feature", ada, Forged<A>( []( A& r ) { r.One[1].FeatureId = 7; } ), bad },
		{ "AdaBoost polarity 0", ada, Forged<A>( []( A& r ) { r.One[1].Polarity = 0; } ), bad },
		{ "AdaBoost negative weight", ada, Forged<A>( []( A& r ) { r.One[1].Weight = -1; } ), bad },
		{ "AdaBoost infinite threshold", ada, Forged<A>( []( A& r ) { r.One[0].Threshold = Infinity; } ), bad },
		{ "AdaBoost undeclared second feature", ada, Forged<A>( []( A& r ) { r.Type = 2; r.Two = { { 5, 8, -1, 1, 2, 0.25 } }; } ), bad },
		{ "AdaBoost truncated", ada, [] { CBytes bytes = A().Bytes(); bytes.pop_back(); return bytes; }, bad },
		{ "SVM as forged", svm, Forged<S>( []( S& ) {} ), "" },
		{ "SVM indexes in another order", svm, Forged<S>( []( S& r ) { r.Indexes = { { { 7, 0 }, { 4, 1 } } }; } ), "" },
		{ "SVM newer", svm, Forged<S>( []( S& r ) { r.Version = 2; } ), newer },
		{ "SVM no feature", svm, Forged<S>( []( S& r ) { r.Features.clear(); r.Vectors.clear(); r.Coefficients.clear(); } ), bad },
		{ "SVM fewer indexes than features", svm, Forged<S>( []( S& r ) { r.Indexes = { { { 4, 0 } } }; } ), bad },
		{ "SVM index of an undeclared feature", svm, Forged<S>( []( S& r ) { r.Indexes = { { { 4, 0 }, { 8, 1 } } }; } ), bad },
		{ "SVM index out of range", svm, Forged<S>( []( S& r ) { r.Indexes = { { { 4, 0 }, { 7, 2 } } }; } ), bad },
		{ "SVM index given twice", svm, Forged<S>( []( S& r ) { r.Indexes = { { { 4, 0 }, { 7, 0 } } }; } ), bad },
		{ "SVM feature given twice", svm, Forged<S>( []( S& r ) { r.Indexes = { { { 4, 0 }, { 4, 1 } } }; } ), bad },
		{ "SVM short support vector", svm, Forged<S>( []( S& r ) { r.Vectors[1] = { 1 }; } ), bad },
		{ "SVM fewer coefficients than vectors", svm, Forged<S>( []( S& r ) { r.Coefficients.pop_back(); } ), bad },
		{ "SVM negative vector count", svm, Forged<S>( []( S& r ) { r.VectorCount = -1; } ), bad },
		{ "SVM oversized vector count", svm, Forged<S>( []( S& r ) { r.VectorCount = 1 << 29; } ), bad },
		{ "SVM oversized coefficient count", svm, Forged<S>( []( S& r ) { r.CoefficientCount = 1 << 29; } ), bad },
		{ "SVM NaN gamma", svm, Forged<S>( []( S& r ) { r.Gamma = NaN; } ), bad },
		{ "SVM infinite coefficient", svm, Forged<S>( []( S& r ) { r.Coefficients[0] = -Infinity; } ), bad },
		{ "SVM truncated", svm, [] { CBytes bytes = S().Bytes(); bytes.pop_back(); return bytes; }, bad },
	};
	for( const CRecordRow& row : rows ) {
		SCOPED_TRACE( row.name );
		const auto classifier = LoadedBefore( row.className );
		const CBytes before = TestSupport::StoreRecord( *classifier );
		// Built outside the lambda below, so an error while forging the record cannot be taken for
		// an error of the load.
		const CBytes bytes = row.bytes();
		EXPECT_EQ( TestSupport::RaisedError( [&] { TestSupport::LoadRecord( *classifier, bytes ); } ), row.error );
		if( row.error.empty() ) {
			// A record that reads writes itself back the same, but for the
			// order of the SVM's index entries, which follow the indexes.
			if( std::string( row.name ) != "SVM indexes in another order" ) {
				// For the row of type 2 this also proves that the unchecked one-feature list
				// survives with its odd values.
				EXPECT_EQ( TestSupport::StoreRecord( *classifier ), bytes );
			}
		} else {
			// A truncated record fails at its very last value, when the rest has already been
			// read. To pass here, a load must read and check the whole record before it replaces
			// the model in use.
			EXPECT_EQ( TestSupport::StoreRecord( *classifier ), before );
		}
	}
}

} // namespace
