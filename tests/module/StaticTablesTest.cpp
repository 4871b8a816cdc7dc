// The tables and values built at load.
#include "image/module/StaticTables.h"

#include "core/drennix/ProcessorFeatures.h"
#include "framework/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace {

// Compares constants and tables that exist before any test runs with values written out here or
// computed again. The arc cosine table is checked at chosen points and then over its full range;
// entry i stands for the cosine -1 + i / 180, so entry 90 is the arc cosine of -0.5, which is 120
// degrees. Name lists are compared in order, fractions as exact rationals, and machine values
// against a new query, so that those hold on different machines.
TEST( StaticTablesTest, ArcCosineTableHoldsDegreesFromMinusOneUpward )
{
	EXPECT_EQ( Image::ArcCosineTable.size(), 360u );
	const std::pair<int, double> rows[] = { { 0, 180.0 }, { 90, 120.0 }, { 180, 90.0 }, { 270, 60.0 }, { 359, 6.0423 } };
	for( const auto& [index, degrees] : rows ) {
		// The last row's expected value is written with four decimals only, so it gets the wider
		// tolerance; the others are exact angles.
		EXPECT_NEAR( Image::ArcCosineTable[index], degrees, index == 359 ? 1e-4 : 1e-9 ) << index;
	}
	EXPECT_NEAR( Image::ArcCosineTable[180], 90.0, 1e-12 );
	// Accumulating the step drifts from -1 + i / 180 by rounding only.
	for( int i = 0; i < Image::ArcCosineTableSize; i++ ) {
		EXPECT_NEAR( Image::ArcCosineTable[i], std::acos( -1.0 + i / 180.0 ) * 180.0 / std::numbers::pi, 1e-9 ) << i;
	}
	// Readers reduce the index modulo the table size.
	EXPECT_EQ( Image::ArcCosineDegrees( 360 ), Image::ArcCosineTable[0] );
	// 721 is two full turns of 360 plus 1. The index -1 must wrap to 359, which the plain C++
	// remainder, giving -1, would not do.
	EXPECT_EQ( Image::ArcCosineDegrees( 721 ), Image::ArcCosineTable[1] );
	EXPECT_EQ( Image::ArcCosineDegrees( -1 ), Image::ArcCosineTable[359] );
}

TEST( StaticTablesTest, CameraAndScannerListsAreComplete )
{
	const std::pair<const char16_t*, const char16_t*> cameras[] = { { u"Apple", u"iPhone" }, { u"Apple", u"iPad" }, { u"SAMSUNG", u"GT-" },
		{ u"Canon", u"PowerShot" }, { u"Canon", u"IXUS" }, { u"Canon", u"EOS" }, { u"NIKON", u"COOLPIX" }, { u"NIKON", u"NIKON D" } };
	const std::pair<const char16_t*, const char16_t*> scanners[] = { { u"Canon", u"CanoScan" }, { u"HP", u"ScanJet" }, { u"HP", u"Scanjet" } };
	// Stops the test on a different length, because the loop indexes the list by the expected
	// count. The order of entries is part of the check.
	ASSERT_EQ( Image::CameraMakers.size(), std::size( cameras ) );
	for( size_t i = 0; i < std::size( cameras ); i++ ) {
		EXPECT_EQ( Image::CameraMakers[i].Maker, Twk::CUnicodeString( cameras[i].first ) ) << i;
		EXPECT_EQ( Image::CameraMakers[i].Model, Twk::CUnicodeString( cameras[i].second ) ) << i;
	}
	ASSERT_EQ( Image::ScannerMakers.size(), std::size( scanners ) );
	for( size_t i = 0; i < std::size( scanners ); i++ ) {
		EXPECT_EQ( Image::ScannerMakers[i].Maker, Twk::CUnicodeString( scanners[i].first ) ) << i;
		EXPECT_EQ( Image::ScannerMakers[i].Model, Twk::CUnicodeString( scanners[i].second ) ) << i;
	}
}

TEST( StaticTablesTest, CropFeatureNamesAreTwentyThreeDistinctNames )
{
	const std::set<Twk::CUnicodeString> distinct( Image::CropFeatureNames.begin(), Image::CropFeatureNames.end() );
	// A set drops repeats, so a duplicated name would make this smaller than 23.
	EXPECT_EQ( distinct.size(), 23u );
	EXPECT_EQ( Image::CropFeatureNames.front(), Twk::CUnicodeString( u"Area Part" ) );
	EXPECT_EQ( Image::CropFeatureNames[17], Twk::CUnicodeString( u"Weight x Length" ) );
	EXPECT_EQ( Image::CropFeatureNames.back(), Twk::CUnicodeString( u"Color Diff Feature" ) );
}

TEST( StaticTablesTest, FolderEntryNamesLeaveOutTheColorComponent )
{
	const Twk::CUnicodeString expected[] = { u"parameters.vxdat", u"converters.vxdat", u"properties.vxdat", u"metadata.vxdat", u"bwPage.vxdat",
		u"grayComponent.vxdat", u"cbComponent.vxdat", u"crComponent.vxdat", u"preview.vxdat" };
	// Must come before std::equal, which takes only the start of the expected names and would read
	// past their end if the list were longer.
	ASSERT_EQ( Image::DocumentFolderEntryNames.size(), std::size( expected ) );
	EXPECT_TRUE( std::equal( Image::DocumentFolderEntryNames.begin(), Image::DocumentFolderEntryNames.end(), expected ) );
	// The color component has a constant of its own and must not appear among the listed entries.
	EXPECT_EQ( std::count( Image::DocumentFolderEntryNames.begin(), Image::DocumentFolderEntryNames.end(), Image::ColorComponentEntryName ), 0 );
	EXPECT_EQ( Image::ColorComponentEntryName, Twk::CUnicodeString( u"colorComponent.vxdat" ) );
	EXPECT_EQ( Image::AuxiliaryObjectExtension, Twk::CUnicodeString( u"aux" ) );
}

TEST( StaticTablesTest, FractionsComputedAtLoadAreExact )
{
	const auto& gray = Image::GrayLevelAnalysisFractions;
	// Seventy-sevenths have no finite binary form, so equality works only because the values are
	// rationals and not floating-point numbers.
	EXPECT_EQ( gray[0], Twk::rational( 3000, 77 ) );
	EXPECT_EQ( gray[1], Twk::rational( 2500, 77 ) );
	EXPECT_EQ( gray[2], Twk::rational( 1200, 77 ) );
	EXPECT_EQ( gray[3], Twk::rational( 1000, 77 ) );
	EXPECT_EQ( gray[4], Twk::rational( 50, 77 ) );
	EXPECT_EQ( gray[6], Twk::rational( 7, 5 ) );
	// 3937 / 100 is 39.37 inches to the metre.
	EXPECT_EQ( Image::InchesPerMetre, Twk::rational( 3937, 100 ) );
	EXPECT_EQ( Image::BlackSquareSkewFinderFractions[7], Twk::rational( 5 ) );
	EXPECT_EQ( Image::GarbageSizeFractions[1], Twk::rational( 1, 3600 ) );
}

TEST( StaticTablesTest, MachineValuesAreTakenAtLoad )
{
	EXPECT_EQ( Image::LargestProcessedSide, 1920 );
	// Compared with what the system reports now, since a fixed number would fail on a machine with
	// another page size.
	EXPECT_EQ( Image::MemoryPageSizeAtLoad, Twk::MemoryPageSize() );
	EXPECT_EQ( Image::AllocationGranularityAtLoad, Twk::AllocationGranularity() );
	EXPECT_EQ( Image::ProcessorFeaturesAtLoad, Drennix::GetProcessorFeatures() );
	// The flag is derived from one bit of the feature mask, so it must agree with that bit whether
	// or not the processor has it.
	EXPECT_EQ( Image::HasSsse3, ( Drennix::GetProcessorFeatures() & 0x10 ) != 0 );
	EXPECT_EQ( Image::Base64Alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" );
	EXPECT_EQ( Image::SimpleIdCnnCropModelName, Twk::CUnicodeString( u"Image.CnnCrop.SimpleID.cnnmodel" ) );
}

} // namespace
