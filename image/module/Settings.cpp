// Setting objects of section "Image", built at load, and the reader of the
// "Binarization" settings of the gray-level analysis.
#include "image/module/Settings.h"

#include <algorithm>

namespace Image {

namespace Setup {

namespace {

using CTextSetup = Twk::CCacheSetup<Twk::CUnicodeString>;
using CBoolSetup = Twk::CCacheSetup<bool>;

// Each name table pairs a stored text with its enum value and ends in a row with a null name, the
// end mark for a reader that walks it. New names go above that row; its zero is filler and not a
// second default.
const Twk::CEnum<int> binarizationToUseInDocumentNames[] = {
	{ BTUD_Default, u"Default" }, { BTUD_Fast, u"Fast" }, { BTUD_Old, u"Old" }, { BTUD_Id, u"Id" }, { 0, nullptr } };
// The rows are not in numeric order: Jpeg stands third but has the value 3, and False stands
// fourth with the value 2. The number has to come from the pair, never from the row's position.
const Twk::CEnum<int> compressDocumentColorComponentsNames[] = {
	{ CDCC_Default, u"Default" }, { CDCC_Zip, u"Zip" }, { CDCC_Jpeg, u"Jpeg" }, { CDCC_False, u"False" }, { 0, nullptr } };
// False is a choice of its own with the value 2. Zero means Default, so a reader that tests the
// value as a boolean would take False for true.
const Twk::CEnum<int> treatAllImagesAsPhotoNames[] = {
	{ TAIP_Default, u"Default" }, { TAIP_True, u"True" }, { TAIP_False, u"False" }, { 0, nullptr } };

} // namespace

// The section comes first: every setting below is built from it.
const Twk::CUnicodeString Section( u"Image" );

// These objects are built during static initialisation, from top to bottom within this file. The
// order between source files is not fixed by the language, so the initialiser of a global
// elsewhere cannot count on them being ready.
const CTextSetup BinarizationDirectory( Section, u"BinarizationDirectory", u"" );
const CTextSetup BinarizationTimerLogFileName( Section, u"BinarizationTimerLogFileName", u"" );
const CTextSetup ColorClusterizationDirectory( Section, u"ColorClusterizationDirectory", u"" );
const CTextSetup ColorFindingDirectory( Section, u"ColorFindingDirectory", u"" );
const CTextSetup ColorLayerSeparationLogDirectory( Section, u"ColorLayerSeparationLogDirectory", u"" );
const CTextSetup CropLogsDirectory( Section, u"CropLogsDirectory", u"" );
const CTextSetup DefectDetectorLogsDirectory( Section, u"DefectDetectorLogsDirectory", u"" );
const CTextSetup GasCountersDirectory( Section, u"GasCountersDirectory", u"" );
const CTextSetup InpaintLogsDirectory( Section, u"InpaintLogsDirectory", u"" );
const CTextSetup MainBinarizationType( Section, u"MainBinarizationType", u"new" );
const CTextSetup MathematicaLogsDirectory( Section, u"MathematicaLogsDirectory", u"" );
const CTextSetup OfficialDocumentDirectory( Section, u"OfficialDocumentDirectory", u"" );
const CTextSetup ReceiptsCropLogDir( Section, u"ReceiptsCropLogDir", u"" );
const CTextSetup RecLineBinarizationDirectory( Section, u"RecLineBinarizationDirectory", u"" );
const CTextSetup StampFilterLogDirectory( Section, u"StampFilterLogDirectory", u"" );
const CTextSetup UnsharpMaskLogDirectory( Section, u"UnsharpMaskLogDirectory", u"" );

// The second argument is the key within the section and need not match the object's name: the log
// switches start in lower case. Renaming an object leaves stored values within reach, while
// changing a key cuts off the values stored under it, so odd spellings must stay too.
const CBoolSetup BackgroundEstimationLogs( Section, u"backgroundEstimationLogs", false );
const CBoolSetup CheckmarksLogs( Section, u"checkmarksLogs", false );
const CBoolSetup DecreaseResolutionOnLargePdf( Section, u"DecreaseResolutionOnLargePdf", false );
const CBoolSetup DeskewLogs( Section, u"deskewLogs", false );
const CBoolSetup DisableColorComponentsDownsampling( Section, u"DisableColorComponentsDownsampling", false );
const CBoolSetup DontStretchLowResolutionImages( Section, u"DontStretchLowResolutionImages", false );
// True by default, unlike its neighbours, so switching it off takes a stored false; removing the
// entry switches it on again.
const CBoolSetup EnableSearchSkewAnglesByVerticalText( Section, u"EnableSearchSkewAnglesByVerticalText", true );
const CBoolSetup ForceRebinarizationForWholePageDocumentOnCreate( Section, u"ForceRebinarizationForWholePageDocumentOnCreate", false );
const CBoolSetup ForceRebinarizationForWholePageDocumentOnOpen( Section, u"ForceRebinarizationForWholePageDocumentOnOpen", false );
const CBoolSetup GarbageCollectorLogs( Section, u"garbageCollectorLogs", false );
const CBoolSetup GetBackgroundColorLogs( Section, u"getBackgroundColorLogs", false );
const CBoolSetup HorizontalBlackSquares( Section, u"HorizontalBlackSquares", false );
const CBoolSetup HorizontalLines( Section, u"HorizontalLines", false );
const CBoolSetup HorizontalText( Section, u"HorizontalText", false );
const CBoolSetup IgnoreBigFieldsOnImageDuringBinarization( Section, u"IgnoreBigFieldsOnImageDuringBinarization", false );
const CBoolSetup OldDocumentLogs( Section, u"oldDocumentLogs", false );
const CBoolSetup OwerwriteDeskewFlags( Section, u"OwerwriteDeskewFlags", false );
const CBoolSetup RemoveAuxDataOnOpen( Section, u"RemoveAuxDataOnOpen", false );
const CBoolSetup RotateBWThroughGray( Section, u"RotateBWThroughGray", false );
const CBoolSetup ShouldRunSuitabilityTest( Section, u"ShouldRunSuitabilityTest", false );
const CBoolSetup TranslucentTextPageClassifierLogs( Section, u"translucentTextPageClassifierLogs", false );
const CBoolSetup UseIdentityDocumentMode( Section, u"UseIdentityDocumentMode", false );
const CBoolSetup UseShadowsHighlightsPreprocessingOnPhotoImages( Section, u"UseShadowsHighlightsPreprocessingOnPhotoImages", true );
const CBoolSetup VerticalBlackSquares( Section, u"VerticalBlackSquares", false );
const CBoolSetup VerticalLines( Section, u"VerticalLines", false );
const CBoolSetup VerticalText( Section, u"VerticalText", false );

// The default is given as an enum value, and the table translates the stored name: "Fast" reads as
// 1 and "Old" as 2. A new enum value needs a row in the table before it can be chosen by name.
const Twk::CCacheSetupEnum BinarizationToUseInDocument( Section, u"BinarizationToUseInDocument", BTUD_Default, binarizationToUseInDocumentNames );
const Twk::CCacheSetupEnum CompressDocumentColorComponents( Section, u"CompressDocumentColorComponents", CDCC_Default,
	compressDocumentColorComponentsNames );
const Twk::CCacheSetupEnum TreatAllImagesAsPhoto( Section, u"TreatAllImagesAsPhoto", TAIP_Default, treatAllImagesAsPhotoNames );

// A plain CSetup, not the cached type used above: caching would hold the first value read for the
// rest of the process.
const Twk::CSetup<Twk::CUnicodeString> PatternsFolders( Section, u"PatternsFolders", u"" );

} // namespace Setup

namespace {

// The range of an 8-bit gray level, both ends allowed.
constexpr int MinThreshold = 0;
constexpr int MaxThreshold = 255;

} // namespace

// Returns a snapshot by value, so a later change in the store does not reach settings already
// handed out; the caller has to read again to see it.
CGrayLevelAnalysisSettings ReadGrayLevelAnalysisSettings()
{
	// Built afresh on every call, so each set-up sees the store as it is now.
	const Twk::CUnicodeString section( u"Binarization" );
	// An untouched object supplies the fallbacks, which keeps the default values in one place, the
	// struct's initialisers. With nothing stored, the result equals this object, with a threshold
	// of 128 and a delta of 0.
	const CGrayLevelAnalysisSettings defaults;
	CGrayLevelAnalysisSettings settings;
	settings.UsePredefinedThreshold = Twk::CCacheSetup<bool>( section, u"UsePredefinedThreshold", defaults.UsePredefinedThreshold ).Get();
	// Clamped after the read, so a number out of range moves to the nearer end and is not replaced
	// by the default: 300 gives 255 and -5 gives 0. It is read even when UsePredefinedThreshold is
	// false, so the flag must be tested before the number is used.
	settings.PredefinedThreshold = std::clamp(
		Twk::CCacheSetup<int>( section, u"PredefinedThreshold", defaults.PredefinedThreshold ).Get(), MinThreshold, MaxThreshold );
	settings.ShouldCorrectThreshold = Twk::CCacheSetup<bool>( section, u"ShouldCorrectThreshold", defaults.ShouldCorrectThreshold ).Get();
	// Taken as stored, with no range applied, so its users have to cope with negative and large
	// values.
	settings.ThresholdDelta = Twk::CCacheSetup<int>( section, u"ThresholdDelta", defaults.ThresholdDelta ).Get();
	settings.FitToSingleCluster = Twk::CSetup<bool>( section, u"FitToSingleCluster", defaults.FitToSingleCluster ).Get();
	return settings;
}

} // namespace Image
