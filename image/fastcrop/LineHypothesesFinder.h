// The fast crop's candidate side lines in one edge image: near-vertical lines
// near its left and right sides as the strongest local maxima of a fast Hough
// transform of the image padded with zero columns, each with the features
// that the line classifier and the quadrangle scoring read. Top and bottom
// lines come the same way from the transposed edge image.
#pragma once

#include "image/models/FastCropModel.h"
#include "image/module/Image.h"

#include "core/drennix/geometry/Line.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <cstdint>

namespace Image {
class IGrayImageReader;
}

namespace Image::FastCrop {

// One line through (x0, 0) and (x1, h) of an edge image of height h. A new
// record is all zero; moving one takes its arrays over, leaving the source's
// empty.
struct CLineHypothesis {
	// (-h, x1 - x0, x0 h).
	Drennix::Geometry::CLine Line;
	// The accumulator cell: x the column, y the row.
	Twk::CPoint HoughPoint;
	uint8_t HoughValue = 0;
	// h + 1 entries: 0, then the running sums of the profile.
	Twk::CArray<int32_t> BrightnessSums;
	// h + 1 entries: 0, then the running sums of +1 for a profile value of at
	// least 42 and -1 below.
	Twk::CArray<int32_t> EdgeBalance;
	// The line's x at mid-height, and x0 - x1.
	float MiddleX = 0;
	float Slant = 0;
	// (2r + 1)^2 accumulator values around the cell, row by row, over 255.
	Twk::CArray<float> HoughPatch;
	// The profile's shares in the first quarter, the middle half and the last
	// quarter of the rows.
	float HeadShare = 0;
	float MiddleShare = 0;
	float TailShare = 0;
	// The line classifier's probability of class 1; 0 until scored.
	double Score = 0;

	CLineHypothesis() = default;
	CLineHypothesis( CLineHypothesis&& other ) noexcept;
	CLineHypothesis& operator=( CLineHypothesis&& other ) noexcept;
	CLineHypothesis( const CLineHypothesis& ) = delete;
	CLineHypothesis& operator=( const CLineHypothesis& ) = delete;
};

// The left lines and the right lines of a square gray edge image, each by
// decreasing HoughValue, every field but Score filled. Internal errors: a
// null image, one not square or of an odd side, MaximaPerSide below 0, SideFraction outside
// (0, 1), PatchRadius below 0, outputs not empty.
void FindLineHypotheses( const CLineFinderSettings& settings, IImage* edgeImage, Twk::CArray<CLineHypothesis>& leftLines,
	Twk::CArray<CLineHypothesis>& rightLines );

// The edge image with h / 2 zero columns on each side (the padding, given
// back), read through its gray reader.
Twk::CPtr<IImage> CreatePaddedImage( IImage* edgeImage, int& pad );
// The accumulator of the padded image (2h - 1 rows, as wide): cell (c, r)
// the line whose top x in the edge image is c - pad and whose bottom x is
// that plus r - (h - 1).
Twk::CPtr<IImage> CalculateHoughImage( IImage* paddedImage, int pad );

struct CHoughMaximum {
	int32_t Column = 0;
	int32_t Row = 0;
	uint8_t Value = 0;
};

// The strongest local maxima of the accumulator's rows, near the left and
// near the right, in two bounded min-heaps.
class CHoughMaximaFinder {
public:
	// Both heaps emptied, with room for capacity each. Internal errors: a
	// capacity below 0, a fraction outside (0, 1), no accumulator.
	void Initialize( int capacity, double sideFraction, IImage* accumulator, int pad );
	// Row 1 to H - 2 of the accumulator (internal error otherwise).
	void ProcessRow( int row );
	// Each heap emptied into its array by decreasing value.
	void TakeMaxima( Twk::CArray<CHoughMaximum>& left, Twk::CArray<CHoughMaximum>& right );

	// The first and one-past-last column of a row's scan.
	int RowStart( int row ) const;
	int RowEnd( int row ) const { return RowStart( row ) + rangeLength; }

private:
	int capacity = 0;
	double sideFraction = 0;
	Twk::CPtr<IImage> accumulator;
	int pad = 0;
	int width = 0;
	int height = 0;
	int rangeLength = 0;
	int middleRow = 0;
	Twk::CPtr<IGrayImageReader> reader;
	Twk::CArray<CHoughMaximum> leftHeap;
	Twk::CArray<CHoughMaximum> rightHeap;
	const uint8_t* above = nullptr;
	const uint8_t* current = nullptr;
	const uint8_t* below = nullptr;

	bool Takes( const Twk::CArray<CHoughMaximum>& heap, uint8_t value ) const;
	void Offer( Twk::CArray<CHoughMaximum>& heap, const CHoughMaximum& maximum ) const;
	bool IsMaximum( int column ) const;
};

// The records of the maxima, in order: HoughPoint, HoughValue, Line, MiddleX
// and Slant for an edge image of height h.
void ConvertHoughLines( int h, int pad, const Twk::CArray<CHoughMaximum>& maxima, Twk::CArray<CLineHypothesis>& lines );
// Each record's patch of radius r, indices held to the accumulator.
void CalculateHoughPatches( int radius, IImage* accumulator, Twk::CArray<CLineHypothesis>& lines );
// Each record's profile in the padded image: sums, balance and shares.
void CalculateProfileFeatures( IImage* paddedImage, int pad, Twk::CArray<CLineHypothesis>& lines );
// The line's edge strength at every row y < h of the padded image: the
// largest of the pixels x (y) - 1 to x (y) + 1, x (y) = round ((C + B y) /
// (-A)) + pad (internal error for a read outside the image).
void SampleLineProfile( IGrayImageReader& paddedImage, int paddedWidth, int h, int pad, const CLineHypothesis& line, Twk::CArray<uint8_t>& profile );
void AccumulateProfile( const Twk::CArray<uint8_t>& profile, CLineHypothesis& line );

} // namespace Image::FastCrop
