// The level threshold tables of the main binarizer's grid of cells, kept in
// image memory so that the largest pages' grids (508 x 508 cells of 1 KiB)
// are counted by the image-memory account and can go to its file: a
// heap-first raster image whose row r holds the cells of grid row r one
// after another, zeroed (cleared tables) when new.
#pragma once

#include "image/binarization/LevelThresholdTable.h"

#include "framework/Object.h"

#include <cstddef>

namespace Image {

class IImage;
class IGrayImageWriter;

class CLevelThresholdCells {
public:
	// Grid rows that stay locked after use: a pointer into a row stays valid
	// until RowsHeld other rows were reached (rows RowsHeld apart share a
	// place), and the kept row's until another row is kept.
	static constexpr int RowsHeld = 16;

	CLevelThresholdCells();
	~CLevelThresholdCells();
	CLevelThresholdCells( const CLevelThresholdCells& ) = delete;
	CLevelThresholdCells& operator=( const CLevelThresholdCells& ) = delete;

	// A grid of cleared tables (none for an empty grid).
	void Reset( int columns, int rows );
	size_t size() const { return static_cast<size_t>( columns ) * static_cast<size_t>( rows ); }
	int Columns() const { return columns; }

	// The cells of grid row r.
	CLevelThresholdCell* Row( int r );
	CLevelThresholdCell& operator[]( size_t cell ) { return Row( static_cast<int>( cell / columns ) )[cell % columns]; }
	CLevelThresholdCell& back() { return ( *this )[size() - 1]; }
	// Keeps grid row r locked (and its pointers valid) whatever rows are
	// reached, until another row is kept.
	void Keep( int r );

private:
	int columns = 0;
	int rows = 0;
	Twk::CPtr<IImage> image;
	Twk::CPtr<IGrayImageWriter> writer;
	// Held rows by place r % RowsHeld, as r + 1 (0 for none), and the kept row.
	int heldRows[RowsHeld] = {};
	CLevelThresholdCell* heldCells[RowsHeld] = {};
	int keptRow = 0;
	CLevelThresholdCell* keptCells = nullptr;

	CLevelThresholdCell* Lock( int r );
	void Release( int r ) noexcept;
	void ReleaseAll() noexcept;
};

} // namespace Image
