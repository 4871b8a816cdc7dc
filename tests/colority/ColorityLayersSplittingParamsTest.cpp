// The colority layers splitting parameters: defaults, setters, the version-0
// record byte for byte, and damaged records.
#include "image/color/ColorityLayersSplittingParams.h"

#include "image/models/BinaryClassifierWriters.h"

#include "framework/Factory.h"
#include "tests/colority/ColorityFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace ColorityTests;
using Image::CHueRange;
using Image::IColorityLayersSplittingParams;
using TestSupport::CBytes;

// Checks the splitting parameters through their setters and through the bytes they store. A record
// is a version byte, the counted colorities as 32-bit integers, the counted hue ranges of three
// bytes each, the classifier object, three colour bytes and two flag bytes. Helpers build such
// records by hand, so a change of the layout shows up as a byte difference and not merely as a
// failed reading. Loading must be all or nothing: after a refused record the object has to store
// the same bytes as before.
Twk::CPtr<IColorityLayersSplittingParams> CreateParams()
{
	return Twk::CreateObject<IColorityLayersSplittingParams>( u"Image.ColorityLayersSplittingParams" );
}

// An RBF SVM over two of the colour-area features, loaded from its text.
Twk::CPtr<Image::IBinaryClassifier> Svm()
{
	const std::string path = TestSupport::OutputFolder( "colority-params-svm" ) + "/model.txt";
	// The stream is a temporary that closes at the end of this statement, so the whole text is on
	// disk before the model is loaded. Binary mode keeps line ends as written, and an older file
	// is overwritten.
	std::ofstream( path, std::ios::binary | std::ios::trunc )
		<< Image::WriteSvmTextModel( { { 3001, 0, 10 }, { 3003, 0, 100 } }, 0.5, 0.25, { { 0.5, -1 }, { 1, 2 } }, { 1.5, -0.75 } );
	const auto classifier = Twk::CreateObject<Image::IBinaryClassifier>( u"Image.SvmClassifier" );
	classifier->LoadTextModel( Twk::CUnicodeString::FromUtf8( path ) );
	return classifier;
}

CBytes Record( IColorityLayersSplittingParams& params )
{
	return TestSupport::StoreRecord( params );
}

void Append( CBytes& bytes, std::initializer_list<uint8_t> more )
{
	bytes.insert( bytes.end(), more );
}

// Writes the low byte first. The cast to unsigned gives negative values their two's complement
// bytes: -1 becomes four bytes of 255, and 4 becomes 4, 0, 0, 0.
void AppendInt( CBytes& bytes, int32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		bytes.push_back( static_cast<uint8_t>( static_cast<uint32_t>( value ) >> ( 8 * i ) ) );
	}
}

TEST( ColorityLayersSplittingParamsTest, AFreshObjectStoresEmptyListsNoClassifierAndCleanFlags )
{
	const auto params = CreateParams();
	EXPECT_TRUE( params->GetColorities().empty() );
	EXPECT_TRUE( params->GetHueRanges().empty() );
	EXPECT_TRUE( params->GetColorAreaClassifier() == nullptr );
	EXPECT_FALSE( params->HasBackgroundColor() );
	// Without a background colour the getter still answers, with black, so callers must ask
	// HasBackgroundColor to know whether it counts.
	EXPECT_EQ( params->GetBackgroundColor(), RgbColor( 0, 0, 0 ) );
	EXPECT_FALSE( params->IsCleanedImageNeeded() );
	// Version, two counts, the null object (an empty class name), colour, flags.
	EXPECT_EQ( Record( *params ), ( CBytes{ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } ) );
	EXPECT_EQ( CHueRange(), ( CHueRange{ 0, 5, 25 } ) );
}

TEST( ColorityLayersSplittingParamsTest, RangesAreStoredOuterBeforeInnerAndEverythingReadsBack )
{
	const auto params = CreateParams();
	params->SetColorities( { 0, -1, 7, 5 } );
	params->SetHueRanges( { CHueRange{ 10, 20, 40 } } );
	params->SetBackgroundColor( RgbColor( 30, 20, 10 ) );
	// Resetting clears the flag but not the colour itself, which is stored and read back with the
	// record.
	params->ResetBackgroundColor();
	params->SetCleanedImageNeeded( true );
	EXPECT_FALSE( params->HasBackgroundColor() );
	EXPECT_EQ( params->GetBackgroundColor(), RgbColor( 30, 20, 10 ) );

	CBytes expected{ 0 };
	AppendInt( expected, 4 );
	for( const int32_t code : { 0, -1, 7, 5 } ) {
		AppendInt( expected, code );
	}
	AppendInt( expected, 1 );
	// In memory a range is hue, inner, outer; in the record the outer tolerance comes second. {
	// 10, 20, 40 } is therefore stored as 10, 40, 20.
	Append( expected, { 10, 40, 20 } );
	// First the null classifier, then the colour as blue, green, red, then the flags: no
	// background colour, cleaned image needed.
	Append( expected, { 0, 10, 20, 30, 0, 1 } );
	const CBytes bytes = Record( *params );
	EXPECT_EQ( bytes, expected );

	const auto read = CreateParams();
	EXPECT_EQ( TestSupport::LoadRecord( *read, bytes ), 0 );
	EXPECT_EQ( read->GetColorities(), ( Twk::CArray<int32_t>{ 0, -1, 7, 5 } ) );
	EXPECT_EQ( read->GetHueRanges(), ( Twk::CArray<CHueRange>{ { 10, 20, 40 } } ) );
	EXPECT_FALSE( read->HasBackgroundColor() );
	EXPECT_EQ( read->GetBackgroundColor(), RgbColor( 30, 20, 10 ) );
	EXPECT_TRUE( read->IsCleanedImageNeeded() );
}

TEST( ColorityLayersSplittingParamsTest, TheClassifierTravelsByItsClassName )
{
	const auto params = CreateParams();
	const auto classifier = Svm();
	params->SetColorAreaClassifier( classifier.Ptr() );
	params->SetBackgroundColor( RgbColor( 255, 0, 0 ) );
	EXPECT_EQ( params->GetColorAreaClassifier(), classifier );
	const auto read = CreateParams();
	TestSupport::LoadRecord( *read, Record( *params ) );
	const auto readClassifier = read->GetColorAreaClassifier();
	ASSERT_TRUE( readClassifier != nullptr );
	// Reading must create a classifier of its own. As the pointers differ, equality can be shown
	// only through the answers, which are compared on a grid of 13 widths by 11 fills.
	EXPECT_NE( readClassifier, classifier );
	EXPECT_TRUE( read->HasBackgroundColor() );
	for( double width = 1; width < 40; width += 3 ) {
		for( double fill = 0; fill <= 100; fill += 10 ) {
			const Twk::CArray<Image::CClassifierFeature> features = { { 3001, width }, { 3003, fill } };
			EXPECT_EQ( readClassifier->Classify( features ), classifier->Classify( features ) );
		}
	}
	params->SetColorAreaClassifier( nullptr );
	EXPECT_TRUE( params->GetColorAreaClassifier() == nullptr );
}

TEST( ColorityLayersSplittingParamsTest, SettingAnInnerToleranceAboveTheOuterIsRefused )
{
	const auto params = CreateParams();
	params->SetHueRanges( { CHueRange{ 1, 2, 3 } } );
	// The first range is valid and the second is not. The check has to cover the whole list before
	// anything is taken over, or the old range would be lost.
	EXPECT_INTERNAL_ERROR( params->SetHueRanges( { CHueRange{ 1, 2, 3 }, CHueRange{ 9, 30, 20 } } ) );
	EXPECT_EQ( params->GetHueRanges(), ( Twk::CArray<CHueRange>{ { 1, 2, 3 } } ) );
	// Own arrays given back change nothing.
	params->SetHueRanges( params->GetHueRanges() );
	params->SetColorities( { 4 } );
	params->SetColorities( params->GetColorities() );
	EXPECT_EQ( params->GetColorities(), ( Twk::CArray<int32_t>{ 4 } ) );
}

TEST( ColorityLayersSplittingParamsTest, DamagedRecordsAreBadArchivesAndChangeNothing )
{
	// The start of a record with no codes and a count of one range; each user adds the three range
	// bytes and what follows.
	const auto withRange = [] {
		CBytes bytes{ 0 };
		AppendInt( bytes, 0 );
		AppendInt( bytes, 1 );
		return bytes;
	};
	// A record of another class where the classifier's belongs.
	const auto algorithm = Twk::CreateObject<Twk::IObject>( u"Image.AlgorithmClass" );
	// A well-formed object record, so reading it succeeds as such and the refusal must come from
	// the type of the object.
	const CBytes foreignObject = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive.WriteObject( algorithm.Ptr() ); } );

	struct CCase {
		const char* What;
		CBytes Bytes;
		// Points to the shared error that the load must raise, which tells a wrong version apart
		// from a damaged record.
		const Twk::CError* Error;
	};
	std::vector<CCase> cases;
	{
		CBytes bytes{ 0 };
		AppendInt( bytes, -1 );
		cases.push_back( { "negative code count", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	{
		CBytes bytes{ 0 };
		AppendInt( bytes, 0 );
		AppendInt( bytes, -3 );
		cases.push_back( { "negative range count", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	{
		CBytes bytes{ 0 };
		// A count of a million with no codes behind it: the reader has to refuse it for lack of
		// bytes.
		AppendInt( bytes, 1000000 );
		cases.push_back( { "codes beyond the bytes", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	{
		CBytes bytes = withRange();
		// In the stored order this is outer 20 and inner 30, the same rule that the setter
		// enforces.
		Append( bytes, { 9, 20, 30 } );
		Append( bytes, { 0, 0, 0, 0, 0, 0 } );
		cases.push_back( { "inner above outer", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	{
		CBytes bytes = withRange();
		Append( bytes, { 9, 30, 20 } );
		// The null classifier and the colour are in order, and the 2 stands where the background
		// flag belongs; a flag may be 0 or 1.
		Append( bytes, { 0, 0, 0, 0, 2, 0 } );
		cases.push_back( { "flag byte 2", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	{
		CBytes bytes = withRange();
		Append( bytes, { 9, 30, 20 } );
		bytes.insert( bytes.end(), foreignObject.begin(), foreignObject.end() );
		Append( bytes, { 0, 0, 0, 0, 0 } );
		cases.push_back( { "not a classifier", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	{
		CBytes bytes = withRange();
		Append( bytes, { 9, 30, 20 } );
		// One byte for the null classifier and two of the three colour bytes. All lists have been
		// read by then, so a reader that filled the object as it went would leave it changed.
		Append( bytes, { 0, 0, 0 } );
		cases.push_back( { "cut in the colour", bytes, &Twk::ERR_BAD_ARCHIVE } );
	}
	cases.push_back( { "newer version", CBytes{ 1, 0, 0, 0, 0 }, &Twk::ERR_BAD_ARCHIVE_VERSION } );

	for( const CCase& c : cases ) {
		const auto params = CreateParams();
		// Values unlike the defaults, so that both a partly loaded record and an object reset to
		// its defaults would differ from the bytes taken before.
		params->SetColorities( { 3 } );
		params->SetHueRanges( { CHueRange{ 7, 8, 9 } } );
		params->SetCleanedImageNeeded( true );
		const CBytes before = Record( *params );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *params, c.Bytes ), *c.Error ) << c.What;
		EXPECT_EQ( Record( *params ), before ) << c.What;
	}
}

} // namespace
