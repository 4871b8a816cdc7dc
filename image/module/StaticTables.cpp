// The tables and values of StaticTables.h, built in declaration order: a value
// made from another of this file comes after it.
#include "image/module/StaticTables.h"

#include "core/drennix/ProcessorFeatures.h"
#include "framework/Memory.h"

#include <cmath>
#include <numbers>

namespace Image {

namespace {

// Fills the table with angles in degrees for arguments that rise from -1 in steps of 1/180, so the
// entries fall from 180. After 90 steps x is close to -0.5 and the entry close to 120. A reader
// turns a cosine c into an index near (c + 1) * 180.
std::array<double, ArcCosineTableSize> BuildArcCosineTable()
{
	// The argument is accumulated by addition, as the readers' indices assume.
	constexpr double step = 0.005555555555555556;
	std::array<double, ArcCosineTableSize> table{};
	double x = -1.0;
	for( double& entry : table ) {
		entry = std::acos( x ) * 180.0 / std::numbers::pi;
		x += step;
	}
	return table;
}

// The square of 1920; LargestProcessedSide is derived from it.
constexpr double LargestProcessedArea = 3686400.0;

} // namespace

const std::array<double, ArcCosineTableSize> ArcCosineTable = BuildArcCosineTable();

const std::array<CMakerAndModel, 8> CameraMakers = { {
	{ u"Apple", u"iPhone" },
	{ u"Apple", u"iPad" },
	{ u"SAMSUNG", u"GT-" },
	{ u"Canon", u"PowerShot" },
	{ u"Canon", u"IXUS" },
	{ u"Canon", u"EOS" },
	{ u"NIKON", u"COOLPIX" },
	{ u"NIKON", u"NIKON D" },
} };

// The last two rows differ only in the case of one letter, so a case-sensitive comparison can meet
// either spelling.
const std::array<CMakerAndModel, 3> ScannerMakers = { {
	{ u"Canon", u"CanoScan" },
	{ u"HP", u"ScanJet" },
	{ u"HP", u"Scanjet" },
} };

// The names carry no keys, so position alone tells them apart; insert or reorder with care. The
// size is fixed by hand: one name too many fails to compile, but one too few leaves an empty
// string at the end.
const std::array<Twk::CUnicodeString, 23> CropFeatureNames = {
	u"Area Part",
	u"Side Part",
	u"Angle",
	u"Vertical Convergence",
	u"Horizontal Convergence",
	u"Traced Part",
	u"Average Weight",
	u"Out To In Weight",
	u"Horizontal Corner Position",
	u"Vertical Corner Position",
	u"Aspect Ratio",
	u"Side Angle",
	u"First Vanishing Line",
	u"Second Vanishing Line",
	u"Vanishing Point Confidence",
	u"Vertical Sides Ratio",
	u"Horizontal Sides Ratio",
	u"Weight x Length",
	u"Weight x Traced Part",
	u"Out To In Weight x Traced Part",
	u"Inside Color",
	u"Outside Color",
	u"Color Diff Feature",
};

const Twk::CUnicodeString ParametersEntryName( u"parameters.vxdat" );
const Twk::CUnicodeString ConvertersEntryName( u"converters.vxdat" );
const Twk::CUnicodeString PropertiesEntryName( u"properties.vxdat" );
const Twk::CUnicodeString MetadataEntryName( u"metadata.vxdat" );
const Twk::CUnicodeString BwPageEntryName( u"bwPage.vxdat" );
const Twk::CUnicodeString GrayComponentEntryName( u"grayComponent.vxdat" );
const Twk::CUnicodeString ColorComponentEntryName( u"colorComponent.vxdat" );
const Twk::CUnicodeString CbComponentEntryName( u"cbComponent.vxdat" );
const Twk::CUnicodeString CrComponentEntryName( u"crComponent.vxdat" );
const Twk::CUnicodeString PreviewEntryName( u"preview.vxdat" );
// Holds the bare extension without a dot, unlike the entry names above, which are complete.
const Twk::CUnicodeString AuxiliaryObjectExtension( u"aux" );

// Copies of the strings above, which must therefore be built first. ColorComponentEntryName is not
// among them, so a walk over this list does not meet it.
const std::array<Twk::CUnicodeString, 9> DocumentFolderEntryNames = { ParametersEntryName, ConvertersEntryName, PropertiesEntryName,
	MetadataEntryName, BwPageEntryName, GrayComponentEntryName, CbComponentEntryName, CrComponentEntryName, PreviewEntryName };

const Twk::CUnicodeString SimpleIdCnnCropModelName( u"Image.CnnCrop.SimpleID.cnnmodel" );

const std::array<Twk::rational, 2> ConnectedAreaClassifierFractions = { Twk::rational( 3, 10 ), Twk::rational( 1, 1000 ) };
// The value 3/2 stands at indices 2 and 4 as two separate entries; changing one leaves the other
// as it is.
const std::array<Twk::rational, 8> BlackSquareSkewFinderFractions = { Twk::rational( 1, 8 ), Twk::rational( 7, 10 ), Twk::rational( 3, 2 ),
	Twk::rational( 2, 1 ), Twk::rational( 3, 2 ), Twk::rational( 1, 5 ), Twk::rational( 1, 100 ), Twk::rational( 5 ) };
const std::array<Twk::rational, 1> FrameFieldMarkingFractions = { Twk::rational( 1, 10 ) };

namespace {

// About 38.96 and 32.47. They must stay above the array below, which computes with them while it
// is being built.
const Twk::rational grayLevelA( 3000, 77 );
const Twk::rational grayLevelB( 2500, 77 );

} // namespace

const std::array<Twk::rational, 10> GrayLevelAnalysisFractions = { grayLevelA, grayLevelB, grayLevelA * Twk::rational( 2, 5 ),
	grayLevelB * Twk::rational( 2, 5 ), grayLevelA / Twk::rational( 60 ), Twk::rational( 3, 1 ), Twk::rational( 14, 10 ),
	Twk::rational( 15, 10 ), Twk::rational( 1, 4 ), Twk::rational( 1, 3 ) };
const std::array<Twk::rational, 2> OldBinarizationFetcherFractions = { Twk::rational( 1, 4 ), Twk::rational( 1, 4 ) };
const std::array<Twk::rational, 3> GarbageSizeFractions = { Twk::rational( 1, 900 ), Twk::rational( 1, 3600 ), Twk::rational( 1, 10000 ) };
// 39.37, a slightly rounded 1 / 0.0254. Multiplying dots per inch by it gives dots per metre: 300
// becomes 11811.
const Twk::rational InchesPerMetre( 3937, 100 );

// The cast truncates, so adding 0.5 rounds to the nearest integer: 1920.5 becomes 1920, and a root
// a hair below 1920 would still do so.
const int LargestProcessedSide = static_cast<int>( std::sqrt( LargestProcessedArea ) + 0.5 );

const size_t MemoryPageSizeAtLoad = Twk::MemoryPageSize();
const size_t AllocationGranularityAtLoad = Twk::AllocationGranularity();
// Read once here and kept; HasSsse3 is taken from this mask and so has to follow it.
const uint32_t ProcessorFeaturesAtLoad = Drennix::GetProcessorFeatures();
const bool HasSsse3 = ( ProcessorFeaturesAtLoad & Drennix::PF_SSSE3 ) != 0;

// The position is the six-bit value: A is 0, a is 26, the digit 0 is 52, + is 62 and / is 63. The
// padding sign is not included.
const Twk::CString Base64Alphabet( "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" );

} // namespace Image
