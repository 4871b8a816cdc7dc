// The grid's level threshold tables in a heap-first raster image: grid rows
// locked through the image's writer as they are reached.
#include "image/binarization/LevelThresholdCells.h"

#include "image/model/MappedRasterImage.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

namespace Image {

namespace {

// Hands out grid rows as pointers into locked image lines. Row looks at the kept row first, then
// at the place r % RowsHeld, and on a miss releases that place's row and locks the new one. Keep
// pins a single row outside the places, so a row is held in one spot at most. Reset has to come
// before any access.
constexpr int CellRowAlignment = 16;

} // namespace

CLevelThresholdCells::CLevelThresholdCells() = default;

CLevelThresholdCells::~CLevelThresholdCells()
{
	ReleaseAll();
}

void CLevelThresholdCells::Reset( int newColumns, int newRows )
{
	TWK_ASSERT( newColumns >= 0 && newRows >= 0 );
	// The held lines go back through the old writer, so this comes before the writer and image are
	// dropped.
	ReleaseAll();
	writer = nullptr;
	image = nullptr;
	columns = newColumns;
	rows = newRows;
	if( columns == 0 || rows == 0 ) {
		return;
	}
	const int64_t rowBytes = int64_t{ columns } * static_cast<int64_t>( sizeof( CLevelThresholdCell ) );
	TWK_ASSERT( rowBytes <= INT32_MAX );
	image = new CMappedRasterImage<CGrayColor>( HeapFirstBands, static_cast<int>( rowBytes ), rows, 0, CellRowAlignment );
	writer = GetTypedImageWriter<CGrayColor>( image.Ptr() );
}

CLevelThresholdCell* CLevelThresholdCells::Lock( int r )
{
	return reinterpret_cast<CLevelThresholdCell*>( writer->GetLineBuffer( r ) );
}

void CLevelThresholdCells::Release( int r ) noexcept
{
	try {
		writer->ReleaseLine( r );
	} catch( ... ) {
		Twk::ReportFault( __FILE__, __LINE__, "a row of the cells' tables could not be released" );
	}
}

CLevelThresholdCell* CLevelThresholdCells::Row( int r )
{
	TWK_ASSERT( r >= 0 && r < rows );
	if( keptRow == r + 1 ) {
		return keptCells;
	}
	const int place = r % RowsHeld;
	if( heldRows[place] != r + 1 ) {
		if( heldRows[place] != 0 ) {
			Release( heldRows[place] - 1 );
			// Cleared before the next lock: if that throws, the released row is not released again
			// later.
			heldRows[place] = 0;
		}
		heldCells[place] = Lock( r );
		heldRows[place] = r + 1;
	}
	return heldCells[place];
}

void CLevelThresholdCells::Keep( int r )
{
	TWK_ASSERT( r >= 0 && r < rows );
	if( keptRow == r + 1 ) {
		return;
	}
	// A row held in its place moves to the kept one (a line is locked once).
	CLevelThresholdCell* cells = nullptr;
	const int place = r % RowsHeld;
	if( heldRows[place] == r + 1 ) {
		cells = heldCells[place];
		// The lock passes to the kept row, so the place is emptied without a release.
		heldRows[place] = 0;
	} else {
		cells = Lock( r );
	}
	// The old kept row goes last, so it stays valid if locking the new one throws.
	if( keptRow != 0 ) {
		Release( keptRow - 1 );
	}
	keptRow = r + 1;
	keptCells = cells;
}

void CLevelThresholdCells::ReleaseAll() noexcept
{
	for( int& held : heldRows ) {
		if( held != 0 ) {
			Release( held - 1 );
			held = 0;
		}
	}
	if( keptRow != 0 ) {
		Release( keptRow - 1 );
		keptRow = 0;
	}
}

} // namespace Image
