// Colour-area records: for every colour area of a page (a component of the
// colority map) its size, the hues that make it up, the interesting gray
// areas around it and its relation to the sure stamp areas, filled in two
// passes by the colour-objects analysis, and the feature vector that the
// colour-area classifier judges.
#pragma once

#include "image/transform/GrayConnectedComponents.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <array>
#include <cstdint>

namespace Image {

class IImage;
struct CClassifierFeature;

struct CColorAreaRecord {
	// 1 for a sure stamp area.
	uint8_t Sure = 0;
	int32_t PixelCount = 0;
	// Of the bounding rectangle.
	Twk::CSize Size;
	// Interesting gray areas with a pixel in the rectangle widened by 2, each once.
	Twk::CArray<const CGrayComponent*> NearGrayAreas;
	// Pixels of the area within reach of an interesting gray area.
	int32_t NearGrayPixelCount = 0;
	// Pixels by nearest hue key, in the order of ColorAreaFeatures::HueKeys.
	std::array<int32_t, 5> HueBins{};
	// Bit 0 red (keys 0 and 255), bit 1 key 40, bit 2 key 120, bit 3 key 160.
	uint8_t HueFlags = 0;
	// Interesting gray areas in the 3 rows above and below the rectangle.
	Twk::CArray<const CGrayComponent*> GrayAreasAbove;
	Twk::CArray<const CGrayComponent*> GrayAreasBelow;
	// 1 when the area's box lies at least 90 % inside a sure stamp area's box
	// of a shared hue.
	uint8_t InsideSureStamp = 0;
	// 1 when a sure stamp pixel of a shared hue lies within 30 pixels.
	uint8_t NearSureStamp = 0;
	// The percentage of the area's significant hues that sure stamps have too.
	int32_t SharedHuePercent = 0;
};

// Colority component record to its colour-area record.
using CColorAreaRecordMap = Twk::CHashMap<const CGrayComponent*, CColorAreaRecord>;

namespace ColorAreaFeatures {

inline constexpr int HueKeys[5] = { 0, 40, 120, 160, 255 };

// Per hue 0 to 255, the circular distance min(|h - key|, 255 - |h - key|) to
// each key, filled once per process on first use.
using CHueDistances = std::array<std::array<uint8_t, 5>, 256>;
const CHueDistances& HueDistanceTable();
// How many times the table was filled (1 once any call has run).
int HueDistanceTableFillCount();

// A fresh record for every colour area: size, hue bins and flags, the near,
// above and below interesting gray areas and the count of pixels within
// reach of them (the black-white image of the interesting gray areas grown
// by 2 both ways). Earlier records of the areas are replaced.
void CalculateColorAreaRecords( IImage* source, const CGrayComponents& colority, const CGrayComponents& grayness,
	const CGrayComponentSet& interestingGrayAreas, IImage* interestingGrayImage, CColorAreaRecordMap& records );
// Marks the sure stamp areas and fills the relations of the other areas to
// them. Every colour area must have its record (internal error otherwise).
void MarkColorAreaRecords( const CGrayComponents& colority, int width, int height, const CGrayComponentSet& sureStampAreas,
	uint8_t sureHueFlags, CColorAreaRecordMap& records );

// Appends the eleven features 3001 to 3011 of the record.
void Calculate( const CColorAreaRecord& record, Twk::CArray<CClassifierFeature>& features );
// Whether more than a tenth of the area lies at the key (0 and 255 together);
// a key not in HueKeys is the internal error.
bool IsHueSignificant( const CColorAreaRecord& record, int key );
// Of the keys 0 (with 255), 40, 120 and 160.
int CountSignificantHues( const CColorAreaRecord& record );

} // namespace ColorAreaFeatures

} // namespace Image
