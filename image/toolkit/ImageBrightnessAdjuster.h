// Evens out the ink density of a gray page printed lighter in some places than
// in others, before the main binarizer: each 64 x 64 cell gets the gain (15
// fraction bits, 0x8000 = 1.0) that brings the density of its darkest quarter
// to that of the page's central part, and the gains ramp from cell to cell.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class CImageBrightnessAdjuster {
public:
	static constexpr int CellSide = 64;
	// The marker of cells without a gain; as a gain it means 10.0.
	static constexpr int32_t MissingGain = 0x50000;

	// Internal error for a null or non-gray page.
	explicit CImageBrightnessAdjuster( IImage* image );

	// A new gray memory image of the page's info with every pixel multiplied
	// by its gain (at most 255), or the page itself when it is one cell wide
	// or high, or when the page's central part is blank.
	Twk::CPtr<IImage> Adjust();

	// The cells' gains row by row after Adjust (empty before, or when the
	// page came back unchanged).
	const Twk::CArray<int32_t>& Gains() const { return gains; }

private:
	Twk::CPtr<IImage> image;
	int width = 0;
	int height = 0;
	int columns = 0;
	int rows = 0;
	Twk::CArray<int32_t> gains;

	void CalculateCellLevels( Twk::CArray<int32_t>& levels ) const;
	int CalculateReferenceLevel( const Twk::CArray<int32_t>& levels ) const;
	void FillMissingGains();
	Twk::CPtr<IImage> ApplyGains() const;
};

} // namespace Image
