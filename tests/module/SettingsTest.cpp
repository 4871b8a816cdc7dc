// The library's settings: every key with its type and default, conversion of
// stored texts, one read per process, and the "Binarization" settings read
// afresh at every call. A cached setting keeps its first value for the life
// of the process, so each test reads settings that no other test reads.
#include "image/module/Settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace Setup = Image::Setup;

// Pairs a setting object with the key and default it must carry, so that the whole list can be
// checked by loops over tables. The template parameter is the setting's value type; enumerated
// settings use plain pairs instead, since they share the default 0. The tests after the tables
// store texts first and then read, because the first read of a cached setting fixes its value. The
// gray-level settings are read through a function that returns a new structure from the store at
// each call, so their tests can store, read and store again.
template<class T>
struct CSettingRow {
	const Twk::CCacheSetup<T>* Setting;
	const char16_t* Key;
	T Default;
};

TEST( SettingsTest, EveryImageSettingHasItsKeyAndDefault )
{
	// The key is spelled out beside each object because the two may differ, as with the lower-case
	// first letter of some boolean keys below. One text has a default that is not empty:
	// MainBinarizationType with "new".
	const CSettingRow<Twk::CUnicodeString> texts[] = {
		{ &Setup::BinarizationDirectory, u"BinarizationDirectory", u"" },
		{ &Setup::BinarizationTimerLogFileName, u"BinarizationTimerLogFileName", u"" },
		{ &Setup::ColorClusterizationDirectory, u"ColorClusterizationDirectory", u"" },
		{ &Setup::ColorFindingDirectory, u"ColorFindingDirectory", u"" },
		{ &Setup::ColorLayerSeparationLogDirectory, u"ColorLayerSeparationLogDirectory", u"" },
		{ &Setup::CropLogsDirectory, u"CropLogsDirectory", u"" },
		{ &Setup::DefectDetectorLogsDirectory, u"DefectDetectorLogsDirectory", u"" },
		{ &Setup::GasCountersDirectory, u"GasCountersDirectory", u"" },
		{ &Setup::InpaintLogsDirectory, u"InpaintLogsDirectory", u"" },
		{ &Setup::MainBinarizationType, u"MainBinarizationType", u"new" },
		{ &Setup::MathematicaLogsDirectory, u"MathematicaLogsDirectory", u"" },
		{ &Setup::OfficialDocumentDirectory, u"OfficialDocumentDirectory", u"" },
		{ &Setup::ReceiptsCropLogDir, u"ReceiptsCropLogDir", u"" },
		{ &Setup::RecLineBinarizationDirectory, u"RecLineBinarizationDirectory", u"" },
		{ &Setup::StampFilterLogDirectory, u"StampFilterLogDirectory", u"" },
		{ &Setup::UnsharpMaskLogDirectory, u"UnsharpMaskLogDirectory", u"" },
	};
	// Two rows default to true, EnableSearchSkewAnglesByVerticalText and
	// UseShadowsHighlightsPreprocessingOnPhotoImages; the others are false.
	const CSettingRow<bool> booleans[] = {
		{ &Setup::BackgroundEstimationLogs, u"backgroundEstimationLogs", false },
		{ &Setup::CheckmarksLogs, u"checkmarksLogs", false },
		{ &Setup::DecreaseResolutionOnLargePdf, u"DecreaseResolutionOnLargePdf", false },
		{ &Setup::DeskewLogs, u"deskewLogs", false },
		{ &Setup::DisableColorComponentsDownsampling, u"DisableColorComponentsDownsampling", false },
		{ &Setup::DontStretchLowResolutionImages, u"DontStretchLowResolutionImages", false },
		{ &Setup::EnableSearchSkewAnglesByVerticalText, u"EnableSearchSkewAnglesByVerticalText", true },
		{ &Setup::ForceRebinarizationForWholePageDocumentOnCreate, u"ForceRebinarizationForWholePageDocumentOnCreate", false },
		{ &Setup::ForceRebinarizationForWholePageDocumentOnOpen, u"ForceRebinarizationForWholePageDocumentOnOpen", false },
		{ &Setup::GarbageCollectorLogs, u"garbageCollectorLogs", false },
		{ &Setup::GetBackgroundColorLogs, u"getBackgroundColorLogs", false },
		{ &Setup::HorizontalBlackSquares, u"HorizontalBlackSquares", false },
		{ &Setup::HorizontalLines, u"HorizontalLines", false },
		{ &Setup::HorizontalText, u"HorizontalText", false },
		{ &Setup::IgnoreBigFieldsOnImageDuringBinarization, u"IgnoreBigFieldsOnImageDuringBinarization", false },
		{ &Setup::OldDocumentLogs, u"oldDocumentLogs", false },
		{ &Setup::OwerwriteDeskewFlags, u"OwerwriteDeskewFlags", false },
		{ &Setup::RemoveAuxDataOnOpen, u"RemoveAuxDataOnOpen", false },
		{ &Setup::RotateBWThroughGray, u"RotateBWThroughGray", false },
		{ &Setup::ShouldRunSuitabilityTest, u"ShouldRunSuitabilityTest", false },
		{ &Setup::TranslucentTextPageClassifierLogs, u"translucentTextPageClassifierLogs", false },
		{ &Setup::UseIdentityDocumentMode, u"UseIdentityDocumentMode", false },
		{ &Setup::UseShadowsHighlightsPreprocessingOnPhotoImages, u"UseShadowsHighlightsPreprocessingOnPhotoImages", true },
		{ &Setup::VerticalBlackSquares, u"VerticalBlackSquares", false },
		{ &Setup::VerticalLines, u"VerticalLines", false },
		{ &Setup::VerticalText, u"VerticalText", false },
	};
	const std::pair<const Twk::CCacheSetupEnum*, const char16_t*> enums[] = {
		{ &Setup::BinarizationToUseInDocument, u"BinarizationToUseInDocument" },
		{ &Setup::CompressDocumentColorComponents, u"CompressDocumentColorComponents" },
		{ &Setup::TreatAllImagesAsPhoto, u"TreatAllImagesAsPhoto" },
	};
	// 16 texts, 26 booleans and 3 enumerations. The total counts the rows of these tables, so
	// adding or dropping a row means changing it too.
	EXPECT_EQ( std::size( texts ) + std::size( booleans ) + std::size( enums ), 45u );
	// Takes the common base of the setting types, so one check of section and key serves all three
	// tables.
	const auto check = []( const Twk::CSetupBase& setting, const char16_t* key ) {
		EXPECT_EQ( setting.Section(), Twk::CUnicodeString( u"Image" ) );
		EXPECT_EQ( setting.Key(), Twk::CUnicodeString( key ) ) << Twk::CUnicodeString( key ).ToUtf8();
	};
	for( const auto& row : texts ) {
		check( *row.Setting, row.Key );
		// Asks for Default() and not Get(), as a read here would fix the cached value before later
		// tests in the process store theirs.
		EXPECT_EQ( row.Setting->Default(), Twk::CUnicodeString( row.Default ) );
	}
	for( const auto& row : booleans ) {
		check( *row.Setting, row.Key );
		EXPECT_EQ( row.Setting->Default(), row.Default ) << Twk::CUnicodeString( row.Key ).ToUtf8();
	}
	for( const auto& [setting, key] : enums ) {
		check( *setting, key );
		EXPECT_EQ( setting->Default(), 0 );
	}
}

TEST( SettingsTest, SettingsWithoutStoredValueGiveTheirDefaults )
{
	// These reads hold only while nothing has stored these keys, so no other test may set them in
	// the same process.
	EXPECT_EQ( Setup::MainBinarizationType.Get(), Twk::CUnicodeString( u"new" ) );
	EXPECT_TRUE( Setup::EnableSearchSkewAnglesByVerticalText.Get() );
	EXPECT_FALSE( Setup::VerticalText.Get() );
	EXPECT_TRUE( Setup::CropLogsDirectory.Get().IsEmpty() );
	// Reads the enumeration through Get(), which must give the named default when the store is
	// empty.
	EXPECT_EQ( Setup::TreatAllImagesAsPhoto.Get(), Setup::TAIP_Default );
}

TEST( SettingsTest, BooleanTextThatIsNoBooleanGivesTheDefault )
{
	// The two texts that are no boolean belong to settings with opposite defaults, false and true,
	// so a conversion that gave one fixed answer for bad text would fail on one of them.
	Twk::SetSetting( u"Image", u"DontStretchLowResolutionImages", u"perhaps" );
	Twk::SetSetting( u"Image", u"UseShadowsHighlightsPreprocessingOnPhotoImages", u"2" );
	// This setting defaults to false, so true shows that the text was accepted in spite of its
	// blanks and capital letter.
	Twk::SetSetting( u"Image", u"HorizontalText", u" Yes " );
	EXPECT_FALSE( Setup::DontStretchLowResolutionImages.Get() );
	EXPECT_TRUE( Setup::UseShadowsHighlightsPreprocessingOnPhotoImages.Get() );
	EXPECT_TRUE( Setup::HorizontalText.Get() );
}

TEST( SettingsTest, EnumeratedSettingsReadTheirNames )
{
	Twk::SetSetting( u"Image", u"CompressDocumentColorComponents", u"Jpeg" );
	Twk::SetSetting( u"Image", u"BinarizationToUseInDocument", u"Old" );
	// Both expected values differ from the default 0, so neither could come from a name that was
	// not recognised.
	EXPECT_EQ( Setup::CompressDocumentColorComponents.Get(), 3 );
	EXPECT_EQ( Setup::BinarizationToUseInDocument.Get(), 2 );
}

TEST( SettingsTest, CachedSettingIsReadOncePerProcess )
{
	// Stored before the first Get(), which is the read that counts; stored after it, these values
	// would be ignored.
	Twk::SetSetting( u"Image", u"BinarizationDirectory", u"/data/first" );
	Twk::SetSetting( u"Image", u"OwerwriteDeskewFlags", u"true" );
	EXPECT_EQ( Setup::BinarizationDirectory.Get(), Twk::CUnicodeString( u"/data/first" ) );
	EXPECT_TRUE( Setup::OwerwriteDeskewFlags.Get() );
	Twk::SetSetting( u"Image", u"BinarizationDirectory", u"/data/second" );
	// Removal is tried as well as replacement: the default of this flag is false, so true below
	// can come only from the kept value.
	Twk::RemoveSetting( u"Image", u"OwerwriteDeskewFlags" );
	EXPECT_EQ( Setup::BinarizationDirectory.Get(), Twk::CUnicodeString( u"/data/first" ) );
	EXPECT_TRUE( Setup::OwerwriteDeskewFlags.Get() );
}

class GrayLevelAnalysisSettingsTest : public testing::Test {
protected:
	void TearDown() override
	{
		// These keys are read afresh at each call, so a value left in the store would reach the
		// next test. A test that stores a further "Binarization" key must add it to this list.
		for( const char16_t* key :
			{ u"UsePredefinedThreshold", u"PredefinedThreshold", u"ShouldCorrectThreshold", u"ThresholdDelta", u"FitToSingleCluster" } ) {
			Twk::RemoveSetting( u"Binarization", key );
		}
	}
};

TEST_F( GrayLevelAnalysisSettingsTest, DefaultsHoldWithoutStoredValues )
{
	// Nothing is stored at this point, so each field shows the default that the reader fills in.
	const Image::CGrayLevelAnalysisSettings settings = Image::ReadGrayLevelAnalysisSettings();
	EXPECT_FALSE( settings.UsePredefinedThreshold );
	EXPECT_EQ( settings.PredefinedThreshold, 128 );
	EXPECT_FALSE( settings.ShouldCorrectThreshold );
	EXPECT_EQ( settings.ThresholdDelta, 0 );
	EXPECT_FALSE( settings.FitToSingleCluster );
}

TEST_F( GrayLevelAnalysisSettingsTest, PredefinedThresholdIsKeptWithinTheGrayLevels )
{
	// Numbers outside 0 to 255 move to the nearer end: 300 gives 255 and -5 gives 0. Text that is
	// no number gives the default 128, and so does 99999999999, which exceeds a 32-bit integer: it
	// is treated as unreadable, not as a large number to be cut to 255.
	const std::pair<const char16_t*, int> rows[] = {
		{ u"300", 255 }, { u"-5", 0 }, { u"0", 0 }, { u"255", 255 }, { u"77", 77 }, { u"dark", 128 }, { u"99999999999", 128 } };
	for( const auto& [text, expected] : rows ) {
		// Each row replaces the text of the one before, which works only because the reader keeps
		// nothing between calls.
		Twk::SetSetting( u"Binarization", u"PredefinedThreshold", text );
		EXPECT_EQ( Image::ReadGrayLevelAnalysisSettings().PredefinedThreshold, expected ) << Twk::CUnicodeString( text ).ToUtf8();
	}
}

TEST_F( GrayLevelAnalysisSettingsTest, EveryReadSeesTheStoreAsItIsNow )
{
	// Uses three spellings of true, "true", "1" and "on", on flags that default to false, so each
	// must have been understood.
	Twk::SetSetting( u"Binarization", u"UsePredefinedThreshold", u"true" );
	Twk::SetSetting( u"Binarization", u"ShouldCorrectThreshold", u"1" );
	Twk::SetSetting( u"Binarization", u"ThresholdDelta", u"-12" );
	Twk::SetSetting( u"Binarization", u"FitToSingleCluster", u"on" );
	Image::CGrayLevelAnalysisSettings settings = Image::ReadGrayLevelAnalysisSettings();
	EXPECT_TRUE( settings.UsePredefinedThreshold );
	EXPECT_TRUE( settings.ShouldCorrectThreshold );
	// The correction may be negative and is not moved up to 0, unlike the threshold itself.
	EXPECT_EQ( settings.ThresholdDelta, -12 );
	EXPECT_TRUE( settings.FitToSingleCluster );

	// Changes the store in two ways, by new values and by removal; ShouldCorrectThreshold and its
	// stored text stay as they were.
	Twk::SetSetting( u"Binarization", u"UsePredefinedThreshold", u"false" );
	Twk::SetSetting( u"Binarization", u"ThresholdDelta", u"7" );
	Twk::RemoveSetting( u"Binarization", u"FitToSingleCluster" );
	// The structure is a snapshot: the earlier one does not follow the store, so a new read must
	// replace it.
	settings = Image::ReadGrayLevelAnalysisSettings();
	EXPECT_FALSE( settings.UsePredefinedThreshold );
	EXPECT_EQ( settings.ThresholdDelta, 7 );
	// With its key removed the flag falls back to the default false instead of keeping the earlier
	// true.
	EXPECT_FALSE( settings.FitToSingleCluster );
}

} // namespace
