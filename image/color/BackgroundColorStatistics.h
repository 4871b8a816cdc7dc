// The background colour of one region from the counts of its background
// pixels: a 16 x 16 x 16 cell histogram of RGB and a 256-level histogram per
// channel. The dominant cell is a peak that is also dense around it; strict
// statistics refuse a background spread over several cells; each channel is
// then settled inside the cell from its levels. The background colour finder
// keeps one per region while the region is scanned.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

namespace BackgroundColorFinder {

constexpr int CoarseBinCount = 4096;
constexpr int LevelCount = 256;

// The cell of a colour: (R >> 4) x 256 + (G >> 4) x 16 + (B >> 4).
inline int CoarseBinOf( int red, int green, int blue )
{
	return ( red >> 4 ) * 256 + ( green >> 4 ) * 16 + ( blue >> 4 );
}

// The bin and its face neighbours inside the grid (4 to 7 bins), in the
// order r - 1, g - 1, b - 1, the bin, b + 1, g + 1, r + 1.
struct CBinNeighbours {
	int Count = 0;
	int32_t Bins[7] = {};

	const int32_t* begin() const { return Bins; }
	const int32_t* end() const { return Bins + Count; }
};
CBinNeighbours GetBinNeighbours( int bin );

struct CColorStatistics {
	// Written by Finish.
	CBlankImageColor Result = UndeterminedBlankImageColor;
	// Empty until Create and after Finish.
	Twk::CArray<uint64_t> CoarseBins;
	Twk::CArray<uint32_t> BlueBins;
	Twk::CArray<uint32_t> GreenBins;
	Twk::CArray<uint32_t> RedBins;
	bool IsStrict = false;

	// Zeroed histograms.
	void Create();
	// Frees the histograms.
	void Free();
	void Add( const CRGBColor& color )
	{
		CoarseBins[static_cast<size_t>( CoarseBinOf( color.Red, color.Green, color.Blue ) )]++;
		BlueBins[color.Blue]++;
		GreenBins[color.Green]++;
		RedBins[color.Red]++;
	}

	// Result from the histograms, which must exist.
	void Finish();
	// The dominant cell, or -1. Cells of equal count are taken lower cell first.
	int FindDominantBin() const;
	// The colour settled inside the cell; undetermined for fewer than 10
	// pixels in the cell and its neighbours.
	CBlankImageColor GetBinColor( int bin ) const;
};

} // namespace BackgroundColorFinder

} // namespace Image
