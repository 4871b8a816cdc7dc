// The document parameters and converters records: their bytes pinned by
// hand-written fixtures, older versions, the merge of changes, and damaged
// records, each refused with the record left as it was.
#include "image/document/DocumentParams.h"
#include "image/metadata/SkewAngles.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/document/DocumentFixture.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using DocumentFixtures::CSizeConverter;
using Image::CDocumentCoordinateConverters;
using Image::CDocumentParams;
using TestSupport::CBytes;
using TestSupport::Hex;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;
using Twk::rational;

// An archive string in hex: compact unit count, then UTF-16LE units.
std::string Str( const std::u16string& text )
{
	static const char digits[] = "0123456789ABCDEF";
	std::string hex;
	const auto byte = [&hex]( unsigned value ) {
		hex += digits[value >> 4 & 15];
		hex += digits[value & 15];
		hex += ' ';
	};
	size_t count = text.size();
	// The count goes out seven bits at a time, lowest first, with the top bit set while more
	// follow: 20 units give 14, and 256 units give 80 02. The test at the end of the loop lets an
	// empty string still write its 00.
	do {
		byte( static_cast<unsigned>( ( count & 0x7F ) | ( count >= 0x80 ? 0x80 : 0 ) ) );
		count >>= 7;
	} while( count != 0 );
	for( const char16_t unit : text ) {
		byte( unit & 0xFF );
		byte( unit >> 8 );
	}
	return hex;
}

// The record of a parameters object made and never filled.
const std::string NewRecord = "04 00000000 00000000 00000000 00000000 FFFFFFFF"  // version, attributes, size, resolutions
	"01 00000000 00000000 01000000 00000000"                                       // empty skew record
	"00000000" + Str( u"Quintara 16.3.1389.0" ) + "FFFFFFFF";                     // no auxiliary files, software, threshold

// Photo with preview, 2480 x 3508 at 300 dpi worked at 150, skew 3/2 from
// horizontal text, two auxiliary files, threshold 128.
const std::string FilledRecord = "04 03000000 B0090000 B40D0000 2C010000 96000000"
	"01 10000000 03000000 02000000 01000000 03000000 02000000"
	"02000000 01 6100 05 6100 2E00 6100 7500 7800 01 6200 05 5800 2E00 6100 7500 7800"
	"01 5100 80000000";

CBytes StoreParams( CDocumentParams& params )
{
	return TestSupport::StoreRecord( params );
}

// Compared with a whole literal, so the default of each stored field is fixed here. FFFFFFFF is
// -1, which stands for no working resolution and no threshold, while the page resolution starts at
// 0.
TEST( DocumentParamsTest, NewRecordNamesTheLibraryAndHasNoAuxiliaryFiles )
{
	CDocumentParams params;
	EXPECT_EQ( StoreParams( params ), Hex( NewRecord ) );
	// The text is spelled out here and in NewRecord, so both must follow when the library's
	// version changes.
	EXPECT_EQ( params.CreatingSoftware, CUnicodeString( u"Quintara 16.3.1389.0" ) );
	EXPECT_EQ( params.WorkingResolution, -1 );
	EXPECT_EQ( params.BinarizationThreshold, -1 );
	EXPECT_TRUE( params.AuxiliaryFiles.empty() );
}

// The round trip alone would miss two fields swapped alike in loading and storing, so each field
// is checked by value as well.
TEST( DocumentParamsTest, FilledRecordLoadsAndStoresItsBytesInNameOrder )
{
	CDocumentParams params;
	EXPECT_EQ( TestSupport::LoadRecord( params, Hex( FilledRecord ) ), 0 );
	EXPECT_EQ( params.GetAttributes(), 3u );
	EXPECT_EQ( params.PageSize, CSize( 2480, 3508 ) );
	EXPECT_EQ( params.PageResolution, 300 );
	EXPECT_EQ( params.WorkingResolution, 150 );
	EXPECT_EQ( params.BinarizationThreshold, 128 );
	EXPECT_EQ( params.SkewAngles->GetAngle(), rational( 3, 2 ) );
	EXPECT_EQ( params.SkewAngles->GetAttributes(), 0x10u );
	// The file names are chosen so that two orders differ: by name a comes before b, but by code
	// unit X.aux comes before a.aux. FilledRecord has the order by name.
	EXPECT_EQ( params.AuxiliaryFiles.at( u"b" ), CUnicodeString( u"X.aux" ) );
	EXPECT_EQ( params.CreatingSoftware, CUnicodeString( u"Q" ) );
	EXPECT_EQ( StoreParams( params ), Hex( FilledRecord ) );

	// Filled in the other order, the record is the same.
	CDocumentParams again;
	again.SetAttributes( 0, 3 );
	again.PageSize = CSize( 2480, 3508 );
	again.PageResolution = 300;
	again.WorkingResolution = 150;
	again.BinarizationThreshold = 128;
	again.SkewAngles = params.SkewAngles;
	// b goes in before a, so the bytes match only if insertion order plays no part.
	again.AuxiliaryFiles[u"b"] = u"X.aux";
	again.AuxiliaryFiles[u"a"] = u"a.aux";
	again.CreatingSoftware = u"Q";
	EXPECT_EQ( StoreParams( again ), Hex( FilledRecord ) );
}

TEST( DocumentParamsTest, OlderVersionsTakeTheirDefaultsAndStoreAsTheCurrentOne )
{
	// Version 0: no working resolution, the skew evidence beside a version-0
	// skew record, no software, no threshold.
	CDocumentParams zero;
	// After the page resolution C8000000 = 200 comes the evidence word 10000000, outside the skew
	// record, which starts with its own version 00.
	EXPECT_EQ( TestSupport::LoadRecord( zero, Hex( "00 01000000 0A000000 14000000 C8000000 10000000"
													"00 03000000 02000000 01000000 03000000 02000000"
													"01000000 01 6D00 05 6D00 2E00 6100 7500 7800" ) ),
		0 );
	// With no working resolution in the record, the page resolution stands in for it: 200, not the
	// -1 of a new object.
	EXPECT_EQ( zero.WorkingResolution, 200 );
	// The software stays empty instead of becoming the library's own name, and the store below
	// writes it as a count of 00.
	EXPECT_EQ( zero.CreatingSoftware, CUnicodeString() );
	EXPECT_EQ( zero.BinarizationThreshold, -1 );
	EXPECT_EQ( zero.SkewAngles->GetAttributes(), 0x10u );
	// Storing moves the word 10000000 into the skew record, behind its version 01, and writes 200
	// for both resolutions.
	EXPECT_EQ( StoreParams( zero ), Hex( "04 01000000 0A000000 14000000 C8000000 C8000000"
										 "01 10000000 03000000 02000000 01000000 03000000 02000000"
										 "01000000 01 6D00 05 6D00 2E00 6100 7500 7800 00 FFFFFFFF" ) );

	struct CCase {
		const char* name;
		std::string record;
		int workingResolution;
		const char16_t* software;
	};
	// Each record has page resolution 200 and working resolution 100, so taking one for the other
	// shows up. The skew record is empty in all three: angle 0/1 and a list count of 0.
	const CCase cases[] = {
		// Version 1: a working resolution, still the old skew word.
		{ "1", "01 00000000 0A000000 14000000 C8000000 64000000 00000000 00 00000000 01000000 00000000 00000000", 100, u"" },
		// Version 2: the skew record's own word, no software.
		{ "2", "02 00000000 0A000000 14000000 C8000000 64000000 01 00000000 00000000 01000000 00000000 00000000", 100, u"" },
		// Version 3: the software, no threshold.
		{ "3", "03 00000000 0A000000 14000000 C8000000 64000000 01 00000000 00000000 01000000 00000000 00000000 01 5100", 100, u"Q" },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.name );
		CDocumentParams params;
		EXPECT_EQ( TestSupport::LoadRecord( params, Hex( c.record ) ), 0 );
		EXPECT_EQ( params.WorkingResolution, c.workingResolution );
		EXPECT_EQ( params.CreatingSoftware, CUnicodeString( c.software ) );
		EXPECT_EQ( params.BinarizationThreshold, -1 );
		EXPECT_EQ( StoreParams( params )[0], 4 );
	}
}

// In version 1 the evidence word stands before the skew record, so the two can disagree. Angle 3/2
// is refused with the word 0 and accepted with 0x20; the empty skew record loads with the word 0.
TEST( DocumentParamsTest, OldSkewWordMustBackAnAngle )
{
	const std::string head = "01 00000000 0A000000 14000000 C8000000 C8000000";
	const std::string angle = "00 03000000 02000000 01000000 03000000 02000000";
	CDocumentParams params;
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( params, Hex( head + "00000000" + angle + "00000000" ) ); } ),
		"ERR_BAD_ARCHIVE(test.archive)" );
	EXPECT_EQ( TestSupport::LoadRecord( params, Hex( head + "20000000" + angle + "00000000" ) ), 0 );
	EXPECT_EQ( params.SkewAngles->GetAttributes(), 0x20u );
	EXPECT_EQ( TestSupport::LoadRecord( params, Hex( head + "00000000 00 00000000 01000000 00000000 00000000" ) ), 0 );
	EXPECT_EQ( params.SkewAngles->GetAttributes(), 0u );
}

TEST( DocumentParamsTest, DamagedRecordsRaiseAndLeaveTheRecordAsItWas )
{
	// The pieces make a good record when joined, so a refusal comes from the part a case puts in:
	// fields ends before the skew record, head adds an empty one, and tail is an empty software
	// name with no threshold.
	const std::string fields = "04 00000000 0A000000 14000000 C8000000 C8000000";
	const std::string head = fields + "01 00000000 00000000 01000000 00000000";
	const std::string tail = "00 FFFFFFFF";
	const auto withFiles = [&]( const std::string& files ) { return head + files + tail; };
	const auto withSkew = [&]( const std::string& skew ) { return fields + skew + "00000000" + tail; };
	const auto file = [&]( const std::u16string& name, const std::u16string& fileName ) { return Str( name ) + Str( fileName ); };
	struct CCase {
		const char* name;
		std::string record;
		const char* error;
	};
	// 252 letters and .aux make 256 bytes, one more than the longest name that loads.
	std::string longName( 252, 'n' );
	const std::u16string longFile = std::u16string( longName.begin(), longName.end() ) + u".aux";
	// Counts are little-endian, so FFFFFF7F is 2147483647, refused here with no such entries
	// behind it. The name with NUL is given its length 7, as the literal would otherwise end at
	// the NUL. File names are compared without regard to case, so x.aux and X.AUX clash even under
	// the different names x and y.
	const CCase cases[] = {
		{ "version 5", "05" + head.substr( 2 ) + "00000000" + tail, "ERR_BAD_ARCHIVE_VERSION" },
		// Skew records that could not be stored again.
		{ "angle without evidence", withSkew( "00 03000000 02000000 01000000 03000000 02000000" ), "ERR_BAD_ARCHIVE" },
		{ "main angle without list", withSkew( "01 10000000 03000000 02000000 00000000" ), "ERR_BAD_ARCHIVE" },
		{ "count 2^31 - 1", withFiles( "FFFFFF7F" ), "ERR_BAD_ARCHIVE" },
		{ "count -1", withFiles( "FFFFFFFF" ), "ERR_BAD_ARCHIVE" },
		{ "name ../x.aux", withFiles( "01000000" + file( u"x", u"../x.aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "name a/b.aux", withFiles( "01000000" + file( u"x", u"a/b.aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "name a\\b.aux", withFiles( "01000000" + file( u"x", u"a\\b.aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "name x..aux", withFiles( "01000000" + file( u"x", u"x..aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "name with NUL", withFiles( "01000000" + file( u"x", std::u16string( u"a\0b.aux", 7 ) ) ), "ERR_BAD_ARCHIVE" },
		{ "not .aux", withFiles( "01000000" + file( u"x", u"x.txt" ) ), "ERR_BAD_ARCHIVE" },
		{ "bare .aux", withFiles( "01000000" + file( u"x", u".aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "entry name", withFiles( "01000000" + file( u"x", u"parameters.vxdat" ) ), "ERR_BAD_ARCHIVE" },
		{ "256 bytes", withFiles( "01000000" + file( u"x", longFile ) ), "ERR_BAD_ARCHIVE" },
		{ "empty name", withFiles( "01000000" + file( u"", u"x.aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "name twice", withFiles( "02000000" + file( u"x", u"x.aux" ) + file( u"x", u"y.aux" ) ), "ERR_BAD_ARCHIVE" },
		{ "file twice", withFiles( "02000000" + file( u"x", u"x.aux" ) + file( u"y", u"X.AUX" ) ), "ERR_BAD_ARCHIVE" },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.name );
		CDocumentParams params;
		// A full record is loaded first, so that a field overwritten before the refusal would show
		// in the bytes stored afterwards.
		ASSERT_EQ( TestSupport::LoadRecord( params, Hex( FilledRecord ) ), 0 );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( params, Hex( c.record ) ); } ),
			std::string( c.error ) + "(test.archive)" );
		EXPECT_EQ( StoreParams( params ), Hex( FilledRecord ) );
	}
	// A longest name still loads.
	longName.pop_back();
	// One letter fewer gives 251 + 4 = 255 bytes, the upper bound itself, which is accepted.
	CDocumentParams params;
	const std::u16string longestFile = std::u16string( longName.begin(), longName.end() ) + u".aux";
	EXPECT_EQ( TestSupport::LoadRecord( params, Hex( withFiles( "01000000" + file( u"x", longestFile ) ) ) ), 0 );

	// Every cut of a record is a bad archive.
	const CBytes whole = Hex( FilledRecord );
	// FilledRecord has 85 bytes, so the cuts run from 0 to 84 and fall inside numbers and strings
	// as well as between fields.
	for( size_t length = 0; length < whole.size(); length++ ) {
		SCOPED_TRACE( length );
		EXPECT_EQ( TestSupport::RaisedError( [&] { TestSupport::LoadRecord( params, TestSupport::Truncated( whole, length ) ); } ), "ERR_BAD_ARCHIVE" );
	}
}

TEST( DocumentParamsTest, ChangesAreTakenFieldByFieldAndRecordByRecord )
{
	// Two objects start from one stored record; the other one's changes are
	// stored, then this one's changes are taken into what is stored.
	CDocumentParams baseline;
	baseline.PageSize = CSize( 10, 20 );
	baseline.PageResolution = 300;
	baseline.AuxiliaryFiles[u"kept"] = u"kept.aux";
	baseline.AuxiliaryFiles[u"mine"] = u"mine.aux";
	baseline.AuxiliaryFiles[u"theirs"] = u"theirs.aux";

	const CPtr<CDocumentParams> stored = baseline.Clone();
	stored->SetAttributes( 0, Image::DPB_Photo );
	stored->BinarizationThreshold = 100;
	stored->AuxiliaryFiles.erase( u"theirs" );
	stored->AuxiliaryFiles[u"theirsNew"] = u"theirsNew.aux";

	const CPtr<CDocumentParams> own = baseline.Clone();
	// The two sides set different flags in the same word; taking the whole word from own would
	// lose DPB_Photo.
	own->SetAttributes( 0, Image::DPB_LargePage );
	own->WorkingResolution = 150;
	own->AuxiliaryFiles.erase( u"mine" );
	own->AuxiliaryFiles[u"mineNew"] = u"mineNew.aux";
	own->AuxiliaryFiles[u"kept"] = u"kept2.aux";

	// The baseline tells a change from a value merely left alone. The threshold of own still
	// equals the baseline's, so the 100 already stored stays; its working resolution differs, so
	// 150 is taken over.
	stored->TakeChanges( baseline, *own );
	EXPECT_EQ( stored->GetAttributes(), Image::DPB_Photo | Image::DPB_LargePage );
	EXPECT_EQ( stored->BinarizationThreshold, 100 );
	EXPECT_EQ( stored->WorkingResolution, 150 );
	EXPECT_EQ( stored->PageResolution, 300 );
	// theirs is still in own but unchanged there, so its removal stands. mine is gone from own
	// though the baseline has it, so it is removed. kept takes the new file name kept2.aux.
	const Image::CAuxiliaryFileMap expected = { { u"kept", u"kept2.aux" }, { u"mineNew", u"mineNew.aux" }, { u"theirsNew", u"theirsNew.aux" } };
	EXPECT_EQ( stored->AuxiliaryFiles, expected );
}

// Converters

const std::string SizeConverterName = Str( u"Test.SizeConverter" );

TEST( DocumentConvertersTest, RecordsWithAndWithoutPreview )
{
	CDocumentCoordinateConverters record;
	record.SourceConverter = new CSizeConverter( CSize( 10, 20 ), CSize( 10, 20 ) );
	record.PageChain = new CSizeConverter( CSize( 10, 20 ), CSize( 5, 10 ) );
	// A converter is written as its class name, a version byte and two sizes, source before
	// result: 0A000000 14000000 is 10 x 20.
	const std::string twoSteps = SizeConverterName + "00 0A000000 14000000 0A000000 14000000" + SizeConverterName + "00 0A000000 14000000 05000000 0A000000";
	EXPECT_EQ( TestSupport::StoreRecord( record ), Hex( "00 00000000" + twoSteps ) );

	record.PreviewConverter = new CSizeConverter( CSize( 5, 10 ), CSize( 1, 2 ) );
	// The word after the version byte is 1 when a third converter follows and 0 when none does.
	const std::string withPreview = "00 01000000" + twoSteps + SizeConverterName + "00 05000000 0A000000 01000000 02000000";
	EXPECT_EQ( TestSupport::StoreRecord( record ), Hex( withPreview ) );

	CDocumentCoordinateConverters loaded;
	EXPECT_EQ( TestSupport::LoadRecord( loaded, Hex( withPreview ) ), 0 );
	ASSERT_NE( loaded.PreviewConverter, nullptr );
	EXPECT_EQ( loaded.PreviewConverter->GetResultSize(), CSize( 1, 2 ) );
	// Loading a record without a preview has to clear the one already held, or it would stay
	// beside steps it does not belong to.
	EXPECT_EQ( TestSupport::LoadRecord( loaded, Hex( "00 00000000" + twoSteps ) ), 0 );
	EXPECT_EQ( loaded.PreviewConverter, nullptr );
	EXPECT_EQ( loaded.PageChain->GetResultSize(), CSize( 5, 10 ) );

	// Storing needs the first two converters.
	CDocumentCoordinateConverters empty;
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( empty ) );
}

TEST( DocumentConvertersTest, DamagedRecordsRaiseAndLeaveTheRecordAsItWas )
{
	const std::string step = SizeConverterName + "00 0A000000 14000000 0A000000 14000000";
	const std::string good = "00 00000000" + step + step;
	struct CCase {
		const char* name;
		std::string record;
		const char* error;
	};
	// A single 00 in place of a class name is an empty string and stands for no converter, which
	// neither required place accepts. The announced preview has the word 1 but two steps, so the
	// data ends where the third name should begin.
	const CCase cases[] = {
		{ "missing source", "00 00000000 00" + step, "ERR_BAD_ARCHIVE" },
		{ "missing chain", "00 00000000" + step + "00", "ERR_BAD_ARCHIVE" },
		{ "foreign source", "00 00000000" + Str( u"Test.AuxiliaryData" ) + "00 0A000000 14000000 00000000" + step, "ERR_BAD_ARCHIVE" },
		{ "unknown class", "00 00000000" + Str( u"Test.NoSuchConverter" ) + step, "ERR_BAD_ARCHIVE" },
		{ "preview announced", "00 01000000" + step + step, "ERR_BAD_ARCHIVE" },
		{ "version 1", "01 00000000" + step + step, "ERR_BAD_ARCHIVE_VERSION" },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.name );
		CDocumentCoordinateConverters record;
		ASSERT_EQ( TestSupport::LoadRecord( record, Hex( good ) ), 0 );
		const CPtr<Image::ICoordinatesConverter> source = record.SourceConverter;
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( record, Hex( c.record ) ); } ),
			std::string( c.error ) + "(test.archive)" );
		// The object itself is compared, not just its bytes: some damaged records begin with the
		// same source step, so a source replaced before the failure would still store the bytes of
		// good.
		EXPECT_EQ( record.SourceConverter, source );
		EXPECT_EQ( TestSupport::StoreRecord( record ), Hex( good ) );
	}
}

} // namespace
