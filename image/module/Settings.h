// The library's settings: the cached settings of section "Image", each read
// once per process under the framework's settings lock, and the settings of
// section "Binarization" that the old binarizer's gray-level analysis reads
// afresh at every set-up.
#pragma once

#include "framework/Settings.h"

namespace Image {

namespace Setup {

// The section name "Image".
extern const Twk::CUnicodeString Section;

// Text settings; the empty text (no folder named) switches a dump off.
extern const Twk::CCacheSetup<Twk::CUnicodeString> BinarizationDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> BinarizationTimerLogFileName;
extern const Twk::CCacheSetup<Twk::CUnicodeString> ColorClusterizationDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> ColorFindingDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> ColorLayerSeparationLogDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> CropLogsDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> DefectDetectorLogsDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> GasCountersDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> InpaintLogsDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> MainBinarizationType; // default "new"
extern const Twk::CCacheSetup<Twk::CUnicodeString> MathematicaLogsDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> OfficialDocumentDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> ReceiptsCropLogDir;
extern const Twk::CCacheSetup<Twk::CUnicodeString> RecLineBinarizationDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> StampFilterLogDirectory;
extern const Twk::CCacheSetup<Twk::CUnicodeString> UnsharpMaskLogDirectory;

// Boolean settings; a stored text that is no boolean gives the default.
extern const Twk::CCacheSetup<bool> BackgroundEstimationLogs;
extern const Twk::CCacheSetup<bool> CheckmarksLogs;
extern const Twk::CCacheSetup<bool> DecreaseResolutionOnLargePdf;
extern const Twk::CCacheSetup<bool> DeskewLogs;
extern const Twk::CCacheSetup<bool> DisableColorComponentsDownsampling;
extern const Twk::CCacheSetup<bool> DontStretchLowResolutionImages;
extern const Twk::CCacheSetup<bool> EnableSearchSkewAnglesByVerticalText; // default true
extern const Twk::CCacheSetup<bool> ForceRebinarizationForWholePageDocumentOnCreate;
extern const Twk::CCacheSetup<bool> ForceRebinarizationForWholePageDocumentOnOpen;
extern const Twk::CCacheSetup<bool> GarbageCollectorLogs;
extern const Twk::CCacheSetup<bool> GetBackgroundColorLogs;
extern const Twk::CCacheSetup<bool> HorizontalBlackSquares;
extern const Twk::CCacheSetup<bool> HorizontalLines;
extern const Twk::CCacheSetup<bool> HorizontalText;
extern const Twk::CCacheSetup<bool> IgnoreBigFieldsOnImageDuringBinarization;
extern const Twk::CCacheSetup<bool> OldDocumentLogs;
extern const Twk::CCacheSetup<bool> OwerwriteDeskewFlags;
extern const Twk::CCacheSetup<bool> RemoveAuxDataOnOpen;
extern const Twk::CCacheSetup<bool> RotateBWThroughGray;
extern const Twk::CCacheSetup<bool> ShouldRunSuitabilityTest;
extern const Twk::CCacheSetup<bool> TranslucentTextPageClassifierLogs;
extern const Twk::CCacheSetup<bool> UseIdentityDocumentMode;
extern const Twk::CCacheSetup<bool> UseShadowsHighlightsPreprocessingOnPhotoImages; // default true
extern const Twk::CCacheSetup<bool> VerticalBlackSquares;
extern const Twk::CCacheSetup<bool> VerticalLines;
extern const Twk::CCacheSetup<bool> VerticalText;

// Enumerated settings, each with default 0.
enum TBinarizationToUseInDocument { BTUD_Default = 0, BTUD_Fast = 1, BTUD_Old = 2, BTUD_Id = 3 };
enum TCompressDocumentColorComponents { CDCC_Default = 0, CDCC_Zip = 1, CDCC_False = 2, CDCC_Jpeg = 3 };
enum TTreatAllImagesAsPhoto { TAIP_Default = 0, TAIP_True = 1, TAIP_False = 2 };

extern const Twk::CCacheSetupEnum BinarizationToUseInDocument;
extern const Twk::CCacheSetupEnum CompressDocumentColorComponents;
extern const Twk::CCacheSetupEnum TreatAllImagesAsPhoto;

// The project's own setting, read afresh by every new patterns manager: model
// folders or packages separated by ';', searched before the shared
// "Image.Patterns" folders, the first first; a relative one is taken from the
// library's folder.
extern const Twk::CSetup<Twk::CUnicodeString> PatternsFolders;

} // namespace Setup

// The settings of section "Binarization", read from the store at every call.
struct CGrayLevelAnalysisSettings {
	bool UsePredefinedThreshold = false;
	int PredefinedThreshold = 128; // kept within 0 to 255
	bool ShouldCorrectThreshold = false;
	int ThresholdDelta = 0;
	bool FitToSingleCluster = false;
};

CGrayLevelAnalysisSettings ReadGrayLevelAnalysisSettings();

} // namespace Image
