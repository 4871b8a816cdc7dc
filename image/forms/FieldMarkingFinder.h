// What the field-marking finders share: the marking types and parameters,
// the description a finder fills (its line pieces, assumed cells and line
// rectangles), and the abstract finder with the factory that picks the
// finder of a type. The line-marking processor and the separators eraser
// read the descriptions.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <memory>

namespace Image {

class CFieldMarkingImageData;

// 0, 1, 2 and 10 frames (1 an underline, 2 a whole frame), 11 a series of
// character boxes, 12 and 13 combs (13 with top and side lines), 14 a
// partitioned frame; other codes have no finder.
using TFieldMarkingType = int32_t;

// Every field -1 when not given.
struct CFieldMarkingParams {
	TFieldMarkingType Type = -1;
	int32_t CellCount = -1;
	int32_t DividerHeight = -1;
	int32_t CellPitch = -1;
	// Pixels across the horizontal (top, bottom) and the vertical lines.
	int32_t Thickness1 = -1;
	int32_t Thickness2 = -1;

	friend bool operator==( const CFieldMarkingParams&, const CFieldMarkingParams& ) = default;
};

// Sides of a piece on which the eraser keeps the black areas touching it.
enum TProtectedSide : int32_t { PS_Left = 1, PS_Above = 2, PS_Right = 4, PS_Below = 8 };

struct CMarkingLinePiece {
	Twk::CRect Rect;
	int32_t ProtectedSides = 0;

	friend bool operator==( const CMarkingLinePiece&, const CMarkingLinePiece& ) = default;
};

// A part of the marking assumed without its line being found. Width and
// Height are the rectangle's size when made; they do not follow later moves.
struct CMarkingCell {
	Twk::CRect Rect;
	int32_t Width = 0;
	int32_t Height = 0;
	int32_t Kind = 0;

	CMarkingCell() = default;
	CMarkingCell( const Twk::CRect& rect, int32_t kind ) : Rect( rect ), Width( rect.Width() ), Height( rect.Height() ), Kind( kind ) {}
	friend bool operator==( const CMarkingCell&, const CMarkingCell& ) = default;
};

// Kinds of the frame finder's cells: the side whose band held no line.
enum TMarkingCellKind : int32_t { MCK_Right = 1, MCK_Bottom = 2, MCK_Left = 4, MCK_Top = 8 };

// A found marking, read field by field; not serialized.
class CFieldMarkingDescription : public virtual Twk::IObject {
public:
	Twk::CArray<CMarkingLinePiece> Pieces;
	Twk::CArray<CMarkingCell> Cells;
	CFieldMarkingParams Params;
	// (0, 0, 0, 0) without that line.
	Twk::CRect TopLineRect;
	Twk::CRect BottomLineRect;
};

// Looks for one kind of marking on one field image. Made by Create for one
// search: Find, then CreateDescription when it succeeded.
class CFieldMarkingFinder {
public:
	// The finder of params.Type; internal error for a type without one or a
	// thickness not given. The data may be null until Find reads it.
	static std::unique_ptr<CFieldMarkingFinder> Create( CFieldMarkingImageData* data, const CFieldMarkingParams& params );

	virtual ~CFieldMarkingFinder();
	CFieldMarkingFinder( const CFieldMarkingFinder& ) = delete;
	CFieldMarkingFinder& operator=( const CFieldMarkingFinder& ) = delete;

	// True when the marking was found; the finder then holds its lines and
	// cells.
	virtual bool Find() = 0;
	// A new description with the parameters and the cells; the finders add
	// their pieces and line rectangles.
	virtual Twk::CPtr<CFieldMarkingDescription> CreateDescription() const;

	const CFieldMarkingParams& GetParams() const { return Params; }
	const Twk::CArray<CMarkingCell>& GetCells() const { return Cells; }
	CFieldMarkingImageData* GetImageData() const { return ImageData.Ptr(); }

protected:
	CFieldMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params );

	// The image data; internal error when there is none.
	CFieldMarkingImageData& Data() const;

	Twk::CPtr<CFieldMarkingImageData> ImageData;
	CFieldMarkingParams Params;
	Twk::CArray<CMarkingCell> Cells;
};

} // namespace Image
