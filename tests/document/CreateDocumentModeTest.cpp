// The create-document mode: its defaults and exact record, the setters that
// refuse, Reset and the reduced copy bit by bit, clones, and records of every
// layout, damaged ones leaving the mode as it was.
#include "image/document/CreateDocumentMode.h"
#include "image/metadata/SkewAngles.h"
#include "image/module/Module.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace TestSupport;
using Image::CCreateDocumentMode;
using Twk::CPtr;
using Twk::CSize;

CPtr<Image::IRegion> RectRegion( const Twk::CRect& rect )
{
	CPtr<Image::IRegion> region( new Image::CRegionImpl );
	region->AssignRect( rect );
	return region;
}

// A small but non-default set of angles, half a degree throughout, used both as a setting of the
// mode and as a well-formed object for the record tests.
CPtr<Image::ISkewAngles> HalfDegree()
{
	CPtr<Image::CSkewAngles> angles( new Image::CSkewAngles );
	angles->SetAngles( { Twk::rational( 1, 2 ) }, Twk::rational( 1, 2 ) );
	angles->SetAttributes( 0, 0x10 );
	return angles;
}

// A mode with every setting away from its default.
CPtr<CCreateDocumentMode> Changed()
{
	CPtr<CCreateDocumentMode> mode( new CCreateDocumentMode );
	// The first argument clears bits and the second sets them. With all bits in both, setting wins
	// and the mode ends with all 32 bits on, so each bit cleared later shows up as a zero.
	mode->SetAttributes( ~0u, ~0u );
	mode->SetRotationAngle( Twk::rational( 3, 2 ) );
	mode->SetSkewSearchFlags( 0x05 );
	// The two resolutions differ on purpose, so a swap of horizontal and vertical cannot pass
	// unnoticed.
	mode->SetResolution( 150, 200 );
	mode->SetPaperSize( CSize( 100, 120 ) );
	mode->SetPreviewSize( CSize( 16, 24 ) );
	mode->SetFillColor( Image::BlankImageColorFromRgb( 0, 0, 255 ) );
	mode->SetBinarizationThreshold( 77 );
	mode->GetRegionsWithGarbage()->Add( RectRegion( Twk::CRect( 0, 0, 5, 5 ) ).Ptr(), 3, 0 );
	mode->SetPreprocessingAlgorithm( Image::CreateAlgorithm( u"Image.InversionTransformer", nullptr ).Ptr() );
	mode->SetSkewAngles( HalfDegree().Ptr() );
	mode->SetIdentityDocumentSetting( 2 );
	return mode;
}

TEST( CreateDocumentModeTest, NewModesHoldTheDefaultsAndTheirRecord )
{
	// Created by its class name and used through the interface, so the registration of the class
	// is tested along with its defaults.
	const CPtr<Image::ICreateDocumentMode> mode = Image::CreateObject<Image::ICreateDocumentMode>( u"Image.CreateDocumentMode" );
	EXPECT_EQ( mode->GetAttributes(), 0x34200800u );
	EXPECT_EQ( mode->GetRotationAngle(), Twk::rational( 0 ) );
	EXPECT_EQ( mode->GetSkewSearchFlags(), 0x30 );
	EXPECT_EQ( mode->GetHorizontalResolution(), 300 );
	EXPECT_EQ( mode->GetVerticalResolution(), 300 );
	EXPECT_EQ( mode->GetPaperSize(), CSize( 210, 297 ) );
	EXPECT_EQ( mode->GetPreviewSize(), CSize( 64, 90 ) );
	EXPECT_EQ( mode->GetFillColor(), Image::WhiteBlankImageColor );
	EXPECT_EQ( mode->GetBinarizationThreshold(), -1 );
	ASSERT_NE( mode->GetRegionsWithGarbage(), nullptr );
	EXPECT_EQ( mode->GetRegionsWithGarbage()->GetCount(), 0 );
	EXPECT_EQ( mode->GetPreprocessingAlgorithm(), nullptr );
	EXPECT_EQ( mode->GetSkewAngles(), nullptr );
	EXPECT_EQ( mode->GetIdentityDocumentSetting(), 0 );
	const CBytes bytes = StoreRecord( *mode );
	// Numbers are little-endian: after the version 0C, 00082034 is 0x34200800, 2C010000 is 300,
	// and D2000000 with 29010000 is the paper size 210 by 297. The two single zero bytes after it
	// are the absent algorithm and angles, and FFFFFFFF is the threshold -1.
	EXPECT_EQ( bytes, Hex( "0C 00082034 30000000 00000000 01000000 2C010000 2C010000 40000000 5A000000 FFFFFF00"
		" 00 00000000 D2000000 29010000 00 00 FFFFFFFF 00" ) );
	// Loading and storing again must give the same bytes, so no field is lost or moved between the
	// two directions.
	CCreateDocumentMode loaded;
	EXPECT_EQ( LoadRecord( loaded, bytes ), 0 );
	EXPECT_EQ( StoreRecord( loaded ), bytes );
}

TEST( CreateDocumentModeTest, SettersKeepTheirRules )
{
	CCreateDocumentMode mode;
	// Only the low seven bits are kept: 0xFF becomes 0x7F. The oldest records hold the same seven
	// bits inside the attributes.
	mode.SetSkewSearchFlags( 0xFF );
	EXPECT_EQ( mode.GetSkewSearchFlags(), 0x7F );
	mode.SetAttributes( 0, 1 );
	// From the default 0x34200800 the call before sets bit 0 and this one clears bit 21, 0x200000,
	// which leaves 0x34000801.
	mode.SetAttributes( 1u << 21, 0 );
	EXPECT_EQ( mode.GetAttributes(), 0x34000801u );

	// The index is the format number that SetPaperFormat takes. Entry 1 is the default paper size;
	// entry 5 is the last one that is valid.
	const CSize formats[] = { { 297, 420 }, { 210, 297 }, { 148, 210 }, { 216, 356 }, { 216, 279 }, { 184, 267 } };
	for( int format = 0; format < 6; format++ ) {
		mode.SetPaperFormat( format );
		EXPECT_EQ( mode.GetPaperSize(), formats[format] ) << format;
	}
	for( const int format : { 6, -1 } ) {
		EXPECT_INTERNAL_ERROR( mode.SetPaperFormat( format ) ) << format;
		// The refused formats leave the size of format 5, set by the last round of the loop above.
		EXPECT_EQ( mode.GetPaperSize(), formats[5] ) << format;
	}
	// Refused sizes and resolutions leave the settings as they were.
	for( const CSize size : { CSize( 0, 10 ), CSize( 10, 0 ), CSize( -1, -1 ) } ) {
		EXPECT_INTERNAL_ERROR( mode.SetPaperSize( size ) );
		EXPECT_INTERNAL_ERROR( mode.SetPreviewSize( size ) );
		// Reuses the pair as horizontal and vertical resolution. Zero in either place is refused
		// as well as negative values.
		EXPECT_INTERNAL_ERROR( mode.SetResolution( size.cx, size.cy ) );
	}
	EXPECT_EQ( mode.GetPaperSize(), formats[5] );
	EXPECT_EQ( mode.GetPreviewSize(), CSize( 64, 90 ) );
	EXPECT_EQ( mode.GetHorizontalResolution(), 300 );
	// Unchecked settings.
	mode.SetBinarizationThreshold( 1000 );
	// Out-of-the-way values, negative ones among them, are taken as given and must survive a store
	// and a load. A check added to these setters or to the loading would break this.
	mode.SetIdentityDocumentSetting( -7 );
	mode.SetRotationAngle( Twk::rational( -400 ) );
	CCreateDocumentMode loaded;
	LoadRecord( loaded, StoreRecord( mode ) );
	EXPECT_EQ( loaded.GetBinarizationThreshold(), 1000 );
	EXPECT_EQ( loaded.GetIdentityDocumentSetting(), -7 );
	EXPECT_EQ( loaded.GetRotationAngle(), Twk::rational( -400 ) );
}

TEST( CreateDocumentModeTest, ResetAndTheReducedCopyClearTheirSettings )
{
	const CPtr<CCreateDocumentMode> mode = Changed();
	const CBytes original = StoreRecord( *mode );

	CPtr<Image::ICreateDocumentMode> reduced;
	// The reduced copy is a new object handed out through the first argument; the source must keep
	// its record byte for byte.
	Image::CreateReducedDocumentMode( reduced, mode.Ptr() );
	EXPECT_EQ( StoreRecord( *mode ), original );
	// Bits 8, 15, 16, 17, 20, 22 and 26 cleared; mirroring (9) stays.
	EXPECT_EQ( reduced->GetAttributes(), ~0x4538100u );
	EXPECT_EQ( reduced->GetRotationAngle(), Twk::rational( 0 ) );
	EXPECT_EQ( reduced->GetSkewSearchFlags(), 0 );
	EXPECT_EQ( reduced->GetRegionsWithGarbage()->GetCount(), 0 );
	EXPECT_EQ( reduced->GetPreprocessingAlgorithm(), nullptr );
	// The copy keeps the identity setting and the skew angles but loses the algorithm. Reset,
	// tested below, does the opposite with all three.
	EXPECT_EQ( reduced->GetIdentityDocumentSetting(), 2 );
	EXPECT_EQ( reduced->GetBinarizationThreshold(), 77 );
	EXPECT_EQ( reduced->GetPreviewSize(), CSize( 16, 24 ) );
	EXPECT_EQ( reduced->GetPaperSize(), CSize( 100, 120 ) );
	EXPECT_EQ( reduced->GetHorizontalResolution(), 150 );
	ASSERT_NE( reduced->GetSkewAngles(), nullptr );
	EXPECT_EQ( reduced->GetSkewAngles()->GetAngle(), Twk::rational( 1, 2 ) );

	// Works on the mode itself, which still has every attribute bit set because making the reduced
	// copy did not touch it.
	mode->Reset();
	// Bits 8, 9, 17, 20 and 22 cleared.
	EXPECT_EQ( mode->GetAttributes(), ~0x520300u );
	EXPECT_EQ( mode->GetRotationAngle(), Twk::rational( 0 ) );
	EXPECT_EQ( mode->GetSkewSearchFlags(), 0 );
	EXPECT_EQ( mode->GetRegionsWithGarbage()->GetCount(), 0 );
	EXPECT_EQ( mode->GetIdentityDocumentSetting(), 0 );
	// The objects for preprocessing and skew survive a reset, unlike the list of regions, which is
	// emptied.
	EXPECT_NE( mode->GetPreprocessingAlgorithm(), nullptr );
	EXPECT_NE( mode->GetSkewAngles(), nullptr );
	EXPECT_EQ( mode->GetBinarizationThreshold(), 77 );
	EXPECT_EQ( mode->GetPreviewSize(), CSize( 16, 24 ) );
	EXPECT_EQ( mode->GetVerticalResolution(), 200 );
	EXPECT_EQ( mode->GetFillColor(), Image::BlankImageColorFromRgb( 0, 0, 255 ) );
}

TEST( CreateDocumentModeTest, ClonesAreIndependent )
{
	const CPtr<CCreateDocumentMode> mode = Changed();
	const CBytes original = StoreRecord( *mode );
	const CPtr<Image::ICreateDocumentMode> clone = mode->Clone();
	// Clone returns the interface, so the cast checks that the copy has the concrete class and not
	// only the same values.
	ASSERT_NE( dynamic_cast<CCreateDocumentMode*>( clone.Ptr() ), nullptr );
	EXPECT_EQ( StoreRecord( *clone ), original );
	// The nested objects must be copies too. Equal records alone would not reveal two modes
	// sharing one list.
	EXPECT_NE( clone->GetRegionsWithGarbage(), mode->GetRegionsWithGarbage() );
	EXPECT_NE( clone->GetPreprocessingAlgorithm(), mode->GetPreprocessingAlgorithm() );
	EXPECT_NE( clone->GetSkewAngles(), mode->GetSkewAngles() );
	clone->GetRegionsWithGarbage()->Add( RectRegion( Twk::CRect( 0, 0, 1, 1 ) ).Ptr(), 9, 0 );
	// Changes the region inside the element that came from the original, not the one just added. A
	// clone that copied the list but shared its elements would pass the line above and be caught
	// by the final comparison.
	clone->GetRegionsWithGarbage()->GetAt( 0 )->GetRegion()->AssignRect( Twk::CRect( 7, 7, 8, 8 ) );
	clone->GetPreprocessingAlgorithm()->SetTransformerName( u"Image.MirrorTransformer" );
	EXPECT_EQ( StoreRecord( *mode ), original );
}

// The fields of a record, hand-written; each version holds those its layout has.
const std::string Attributes = " 00010000";
const std::string AttributesWithFlags = " 31010000"; // 0x100 with the flags 0x31 in bits 0 to 6
// The skew search flags as a field of their own, 0x0F, which layouts from version 3 on have. It
// differs from the 0x31 of the older form, so a test can tell which of the two was read.
const std::string Flags = " 0F000000";
// A numerator and a denominator: 0x5A over 1, an angle of 90.
const std::string Angle = " 5A000000 01000000";
// Horizontal first, then vertical: 200 and 150.
const std::string Resolutions = " C8000000 96000000";
const std::string Preview = " 20000000 28000000";
const std::string Color = " FF000000";
// A list with a single region. The load test expects an area of 200 and a garbage size of 4 from
// it.
const std::string Garbage = " 00 01000000 00 01000000 00000000 0A000000 14000000 14000000 04000000 01000000";
const std::string Paper = " 64000000 C8000000";
// An absent object takes one zero byte, which is why this text and the one for the angles are the
// same.
const std::string NoAlgorithm = " 00";
const std::string NoAngles = " 00";
const std::string Threshold = " 80000000";
const std::string Identity = " 02";

// One layout with its record and only the expectations that vary between layouts. Fields which
// load the same way everywhere are checked with fixed values in the test.
struct CVersionCase {
	int Version;
	std::string Record;
	int Flags;
	int GarbageCount;
	CSize Paper;
	int Threshold;
	int Identity;
};

const CSize Loaded( 100, 200 );
const CSize Default( 210, 297 );
// Versions 0 to 2 begin with this and have no separate flags; from version 3 on records begin with
// the longer form below.
const std::string Start = AttributesWithFlags + Angle + Resolutions + Preview + Color;
const std::string Later = Attributes + Flags + Angle + Resolutions + Preview + Color + Garbage;

// There are no rows for versions 6 and 7, as those are refused. Version 8 has neither a paper size
// nor an algorithm, so although it is newer than 4 and 5 it loads with the default paper.
const CVersionCase VersionCases[] = {
	{ 0, "00" + Start, 0x31, 0, Default, -1, 0 },
	{ 1, "01" + Start, 0x31, 0, Default, -1, 0 },
	{ 2, "02" + Start + Garbage, 0x31, 1, Default, -1, 0 },
	{ 3, "03" + Later, 0x0F, 1, Default, -1, 0 },
	{ 4, "04" + Later + Paper, 0x0F, 1, Loaded, -1, 0 },
	{ 5, "05" + Later + Paper + NoAlgorithm, 0x0F, 1, Loaded, -1, 0 },
	{ 8, "08" + Later + NoAngles, 0x0F, 1, Default, -1, 0 },
	{ 9, "09" + Later + Paper + NoAngles, 0x0F, 1, Loaded, -1, 0 },
	{ 10, "0A" + Later + Paper + NoAlgorithm + NoAngles, 0x0F, 1, Loaded, -1, 0 },
	{ 11, "0B" + Later + Paper + NoAlgorithm + NoAngles + Threshold, 0x0F, 1, Loaded, 128, 0 },
	{ 12, "0C" + Later + Paper + NoAlgorithm + NoAngles + Threshold + Identity, 0x0F, 1, Loaded, 128, 2 },
};

TEST( CreateDocumentModeTest, RecordsOfEveryLayoutLoad )
{
	for( const CVersionCase& test : VersionCases ) {
		SCOPED_TRACE( test.Version );
		// Fields the record lacks take their defaults, not what the mode held.
		const CPtr<CCreateDocumentMode> mode = Changed();
		// Fetched before the load and compared after it. The list must be refilled in place, so
		// that a pointer a caller already holds stays good.
		Image::IRegionsWithGarbage* garbage = mode->GetRegionsWithGarbage();
		ASSERT_EQ( LoadRecord( *mode, Hex( test.Record ) ), 0 );
		// Versions 0 to 2 store 0x131. The low bits 0x31 move to the skew search flags and 0x100
		// remains, the same as the later layouts store directly.
		EXPECT_EQ( mode->GetAttributes(), 0x100u );
		EXPECT_EQ( mode->GetSkewSearchFlags(), test.Flags );
		EXPECT_EQ( mode->GetRotationAngle(), Twk::rational( 90 ) );
		EXPECT_EQ( mode->GetHorizontalResolution(), 200 );
		EXPECT_EQ( mode->GetVerticalResolution(), 150 );
		EXPECT_EQ( mode->GetPreviewSize(), CSize( 32, 40 ) );
		EXPECT_EQ( mode->GetFillColor(), Image::BlankImageColorFromRgb( 255, 0, 0 ) );
		EXPECT_EQ( mode->GetRegionsWithGarbage(), garbage );
		ASSERT_EQ( garbage->GetCount(), test.GarbageCount );
		if( test.GarbageCount == 1 ) {
			EXPECT_EQ( garbage->GetAt( 0 )->GetGarbageSize(), 4 );
			EXPECT_EQ( garbage->GetAt( 0 )->GetRegion()->GetArea(), 200 );
		}
		EXPECT_EQ( mode->GetPaperSize(), test.Paper );
		// Changed() gave the mode an algorithm and angles, so null here shows that the load
		// dropped them, whether the record says there are none or has no place for them.
		EXPECT_EQ( mode->GetPreprocessingAlgorithm(), nullptr );
		EXPECT_EQ( mode->GetSkewAngles(), nullptr );
		EXPECT_EQ( mode->GetBinarizationThreshold(), test.Threshold );
		EXPECT_EQ( mode->GetIdentityDocumentSetting(), test.Identity );
		// Storing writes the newest layout, so only a record of version 12 can come back byte for
		// byte.
		if( test.Version == 12 ) {
			EXPECT_EQ( StoreRecord( *mode ), Hex( test.Record ) );
		}
	}
}

TEST( CreateDocumentModeTest, DamagedRecordsLeaveTheModeAsItWas )
{
	const CPtr<CCreateDocumentMode> mode = Changed();
	const CBytes before = StoreRecord( *mode );
	// Loading must be all or nothing: the right error is raised and the mode still stores the
	// bytes it had before. The same mode serves every case, so one partial change would be caught
	// at once.
	const auto expectRefused = [&]( const CBytes& bytes, const Twk::CError& error, const std::string& what ) {
		EXPECT_CHECK_ERROR( LoadRecord( *mode, bytes ), error ) << what;
		EXPECT_EQ( StoreRecord( *mode ), before ) << what;
	};
	for( const CVersionCase& test : VersionCases ) {
		const CBytes good = Hex( test.Record );
		// Tries every shorter length, starting from an empty record, so a cut may fall between two
		// fields as well as inside one.
		for( size_t size = 0; size < good.size(); size++ ) {
			expectRefused( Truncated( good, size ), Twk::ERR_BAD_ARCHIVE, std::to_string( test.Version ) + " cut at " + std::to_string( size ) );
		}
	}
	// Versions 6 and 7 are refused, as is one newer than 12.
	for( const char* version : { "06", "07", "0D" } ) {
		expectRefused( Hex( version + Later + Paper + NoAlgorithm ), Twk::ERR_BAD_ARCHIVE_VERSION, version );
	}
	// The last row, version 12. A row added to the table or taken out moves this index.
	const std::string current = VersionCases[10].Record;
	// Resolutions, preview and paper sizes below 1.
	const std::pair<std::string, std::string> values[] = {
		{ Resolutions, " 00000000 96000000" },
		{ Resolutions, " C8000000 FFFFFFFF" },
		{ Preview, " 00000000 28000000" },
		{ Preview, " 20000000 00000000" },
		{ Paper, " 64000000 00000000" },
		{ Paper, " 00000000 C8000000" },
	};
	for( const auto& [field, value] : values ) {
		std::string record = current;
		// Works on a fresh copy of the record and swaps the field's text for one of equal length,
		// so the fields after it keep their places. If the field were not found, replace would
		// throw and not let the case pass untested.
		record.replace( record.find( field ), field.size(), value );
		expectRefused( Hex( record ), Twk::ERR_BAD_ARCHIVE, value );
	}
	// An object of another kind in the algorithm's place or in the angles' place.
	const CBytes angles = StoreBytes( [&]( Twk::CArchive& archive ) { archive.WriteObject( HalfDegree().Ptr() ); } );
	const CBytes algorithm = StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.WriteObject( Image::CreateAlgorithm( u"Image.InversionTransformer", nullptr ).Ptr() );
	} );
	// Joins a version 12 record from bytes, with free choice of what stands in the two object
	// places. Stored objects are already bytes, so they cannot go through the hexadecimal text.
	const auto withObjects = [&]( const CBytes& first, const CBytes& second ) {
		CBytes record = Hex( "0C" + Later + Paper );
		record.insert( record.end(), first.begin(), first.end() );
		record.insert( record.end(), second.begin(), second.end() );
		const CBytes tail = Hex( Threshold + Identity );
		record.insert( record.end(), tail.begin(), tail.end() );
		return record;
	};
	// The bytes are a well-formed object, just of the wrong class for this place. Being readable
	// is not enough; the class has to be checked.
	expectRefused( withObjects( angles, Hex( NoAngles ) ), Twk::ERR_BAD_ARCHIVE, "angles as the algorithm" );
	expectRefused( withObjects( Hex( NoAlgorithm ), algorithm ), Twk::ERR_BAD_ARCHIVE, "an algorithm as the angles" );
	// Both in their places load.
	EXPECT_EQ( LoadRecord( *mode, withObjects( algorithm, angles ) ), 0 );
	// Shows that the same object bytes are good when they stand in the right place, so the
	// refusals above were due to the place alone.
	ASSERT_NE( mode->GetPreprocessingAlgorithm(), nullptr );
	EXPECT_EQ( mode->GetPreprocessingAlgorithm()->GetTransformerName(), Twk::CUnicodeString( u"Image.InversionTransformer" ) );
	ASSERT_NE( mode->GetSkewAngles(), nullptr );
	EXPECT_EQ( mode->GetSkewAngles()->GetAngle(), Twk::rational( 1, 2 ) );
}

} // namespace
