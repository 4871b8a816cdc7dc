// Constant tables and values built once at load and read without a lock by
// many subsystems: the arc-cosine table, the camera and scanner maker lists,
// crop feature names, image-document entry names, fractions and machine values.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Rational.h"
#include "framework/String.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Image {

// acos(x) in degrees for x = -1, -1 + 1/180, ..., -1 + 359/180 (no entry for 1).
constexpr int ArcCosineTableSize = 360;
extern const std::array<double, ArcCosineTableSize> ArcCosineTable;
// The table entry of an index reduced modulo the table size.
inline double ArcCosineDegrees( int index )
{
	const int reduced = index % ArcCosineTableSize;
	return ArcCosineTable[static_cast<size_t>( reduced < 0 ? reduced + ArcCosineTableSize : reduced )];
}

// Makers and model prefixes that tell a photograph from a scan.
struct CMakerAndModel {
	Twk::CUnicodeString Maker;
	Twk::CUnicodeString Model;
};
extern const std::array<CMakerAndModel, 8> CameraMakers;
extern const std::array<CMakerAndModel, 3> ScannerMakers;

// Names of the features that the crop hypotheses are scored by.
extern const std::array<Twk::CUnicodeString, 23> CropFeatureNames;

// Entry files of an image document folder.
extern const Twk::CUnicodeString ParametersEntryName;
extern const Twk::CUnicodeString ConvertersEntryName;
extern const Twk::CUnicodeString PropertiesEntryName;
extern const Twk::CUnicodeString MetadataEntryName;
extern const Twk::CUnicodeString BwPageEntryName;
extern const Twk::CUnicodeString GrayComponentEntryName;
extern const Twk::CUnicodeString ColorComponentEntryName;
extern const Twk::CUnicodeString CbComponentEntryName;
extern const Twk::CUnicodeString CrComponentEntryName;
extern const Twk::CUnicodeString PreviewEntryName;
// The extension of auxiliary object files.
extern const Twk::CUnicodeString AuxiliaryObjectExtension;
// The entries that the folder operations walk ("colorComponent.vxdat" is not one).
extern const std::array<Twk::CUnicodeString, 9> DocumentFolderEntryNames;

// The model of the simple CNN crop analyser.
extern const Twk::CUnicodeString SimpleIdCnnCropModelName;

// Fractions, by reader, in the order the readers take them.
extern const std::array<Twk::rational, 2> ConnectedAreaClassifierFractions; // 3/10, 1/1000
extern const std::array<Twk::rational, 8> BlackSquareSkewFinderFractions;   // 1/8, 7/10, 3/2, 2, 3/2, 1/5, 1/100, 5
extern const std::array<Twk::rational, 1> FrameFieldMarkingFractions;       // 1/10
// A = 3000/77, B = 2500/77, A * 2/5, B * 2/5, A / 60, 3, 14/10, 15/10, 1/4, 1/3.
extern const std::array<Twk::rational, 10> GrayLevelAnalysisFractions;
extern const std::array<Twk::rational, 2> OldBinarizationFetcherFractions; // 1/4, 1/4
extern const std::array<Twk::rational, 3> GarbageSizeFractions;            // 1/900, 1/3600, 1/10000
extern const Twk::rational InchesPerMetre;                                 // 3937/100

// Colours of the dialog-element detector.
inline constexpr CRGBColor MidGrayColor{ 127, 127, 127 };
inline constexpr CRGBColor BlackColor{ 0, 0, 0 };
// A count of the character-box series finder.
inline constexpr int CharacterBoxSeriesCount = 5;

// The side of the largest square processed at full size: round(sqrt(3686400)).
extern const int LargestProcessedSide;

// Machine values read at load.
extern const size_t MemoryPageSizeAtLoad;
extern const size_t AllocationGranularityAtLoad;
extern const uint32_t ProcessorFeaturesAtLoad;
extern const bool HasSsse3;

// The RFC 4648 Base64 alphabet.
extern const Twk::CString Base64Alphabet;

} // namespace Image
