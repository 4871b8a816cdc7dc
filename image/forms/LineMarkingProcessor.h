// "Image.LineMarkingProcessor": the entry of form-field analysis. The host
// gives it the black-white image of one field and the marking types the
// field may carry; it straightens the field's vertical slant, runs one
// finder per type, keeps the best marking as a line-marking info, and can
// erase the marking's lines or rate how well the marking explains the
// image. Created by the host by name; these are its interfaces.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

// A read-only array of records owned by an object.
template<class T>
class IArray : public virtual Twk::IObject {
public:
	virtual int GetSize() const = 0;
	// The record at 0 <= index < GetSize(), valid while the array lives.
	virtual const T& GetAt( int index ) const = 0;
};

// A zone of six values, the third and fourth (indexes 2 and 3) x-coordinates.
class IVerticalSeparatorZone {
public:
	static constexpr int ValueCount = 6;
	// Internal error for an index outside [0, ValueCount).
	virtual int32_t GetValue( int index ) const = 0;

protected:
	~IVerticalSeparatorZone() = default;
};

// A found marking. Coordinates are those of the slant-corrected field.
class ILineMarkingInfo : public virtual Twk::IObject {
public:
	// 1 underline, 2 frame, 11 character boxes, 12 comb, 13 comb with a
	// frame, 14 partitioned frame.
	virtual int GetMarkingType() const = 0;
	virtual int GetCellCount() const = 0;
	virtual int GetDividerHeight() const = 0;
	// Empty rectangles when the marking has no such line.
	virtual Twk::CRect GetBottomLineRect() const = 0;
	virtual Twk::CRect GetTopLineRect() const = 0;
	// The rectangles of every line piece, in order.
	virtual void GetLineRects( Twk::CArray<Twk::CRect>& rects ) const = 0;
	// Valid while the info lives.
	virtual const IArray<IVerticalSeparatorZone>& GetVerticalSeparatorZones() const = 0;
	virtual int GetCellPitch() const = 0;
	// Moves every coordinate of the marking (pieces, cells, line rectangles,
	// the zones' x-coordinates) by (dx, dy).
	virtual void Offset( int dx, int dy ) = 0;
};

struct CLineMarkingStatistics {
	int32_t Confidence = 0;
	int32_t RemainingBlackPercent = 0;
};

class ILineMarkingProcessor : public virtual Twk::IObject {
public:
	// Appends a type not yet listed; the finders are tried in list order.
	virtual void AddMarkingType( int type ) = 0;
	// Removes the type; an absent one changes nothing.
	virtual void RemoveMarkingType( int type ) = 0;
	virtual bool HasMarkingType( int type ) const = 0;
	// The expected number of cells, -1 when not given.
	virtual int GetCellCount() const = 0;
	virtual void SetCellCount( int count ) = 0;
	// The height of the cell dividers in pixels, -1 when not given.
	virtual int GetDividerHeight() const = 0;
	virtual void SetDividerHeight( int height ) = 0;
	// A black-white field image with equal resolutions (internal error
	// otherwise): measures its slant and straightens it.
	virtual void SetImage( IImage* image ) = 0;
	// The vertical shift of every column of the last image by the slant
	// correction; empty before SetImage.
	virtual void GetColumnShifts( Twk::CArray<int>& shifts ) const = 0;
	// The best marking of the listed types; null when none is found.
	virtual Twk::CPtr<ILineMarkingInfo> FindMarking() = 0;
	// The straightened field with the marking's lines erased.
	virtual Twk::CPtr<IImage> EraseSeparators( ILineMarkingInfo* info ) = 0;
	// How well the marking explains the field.
	virtual void EvaluateMarking( ILineMarkingInfo* info, CLineMarkingStatistics& statistics ) = 0;
};

} // namespace Image
