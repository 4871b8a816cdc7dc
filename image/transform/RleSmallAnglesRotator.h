// Rotation of black-white images by small angles (at most 20 degrees either
// way, whole turns aside) directly on the runs: every black stroke of a
// source row becomes a slanted segment, cut into pieces at the result row
// boundaries, and each result row is turned back into pixels by coverage - a
// pixel is black when the pieces cover at least half of it. Work follows the
// number of strokes, not of pixels.
#pragma once

#include "image/transform/RotateImpl.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Image {

// A piece of a result row in 15-bit fixed point, shifted by half a pixel:
// pixel p covers [32768 p, 32768 (p + 1)).
struct CRotatedRun {
	int32_t Start;
	int32_t End;

	friend bool operator==( const CRotatedRun&, const CRotatedRun& ) = default;
};

class CRLESmallAnglesRotator : public IRLEImageFetcher, public CRotateImplBase {
public:
	// A small angle only (internal error otherwise).
	CRLESmallAnglesRotator( IImage* source, const Twk::rational& angle );

	// The area outside the turned page: black or (by default) white.
	void SetFillIsBlack( bool black ) { fillIsBlack = black; }
	bool GetFillIsBlack() const { return fillIsBlack; }

	void Fetch( int y, IRLEImageWriter* writer ) override;

	// The stroke line of a result row of that width from its pieces, which
	// lie within [0, 32768 width); consecutive pieces normally come in order
	// (each starting after the one before), others are merged in. Writes at
	// most MaxRleLineWords (width) words; returns the word after the terminator.
	static CRleStroke* NormalizeRow( std::vector<CRotatedRun>& runs, CRleStroke* out );
	// Adds the run to a list of ordered runs that do not overlap, merging the
	// runs it overlaps (touching runs stay apart).
	static void InsertRun( std::vector<CRotatedRun>& sorted, const CRotatedRun& run );

private:
	// A result position, true 15-bit fixed-point coordinates.
	struct CCorner {
		int64_t X;
		int64_t Y;
	};
	bool fillIsBlack = false;
	// The result position of the centre of source pixel (0, 0).
	int64_t resultX0 = 0;
	int64_t resultY0 = 0;
	// How far a source row advances in X while it descends one result row.
	int64_t step = 0;
	// The left-, right-, top- and bottom-most corners of the turned page.
	CCorner left{};
	CCorner right{};
	CCorner top{};
	CCorner bottom{};
	// The run lists of the last band, kept for their storage; a fetch that
	// finds them in use makes its own.
	std::mutex runRowsLock;
	std::vector<std::vector<CRotatedRun>> runRows;
};

} // namespace Image
