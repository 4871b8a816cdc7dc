// "Image.DetectDocumentEdgesResult": what the host's document-edge detection
// found, four corners with their found flags, a rectangle, one value and a
// polygon. The library only keeps, copies and archives them.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>

namespace Image {

class IDetectDocumentEdgesResult : public virtual Twk::IObject {
public:
	static constexpr int CornerCount = 4;

	virtual bool AreAllCornersFound() const = 0;
	// Indexes 0 to 3 (internal error otherwise).
	virtual bool IsCornerFound( int index ) const = 0;
	virtual const Twk::CPoint& GetCorner( int index ) const = 0;
	virtual const Twk::CRect& GetRect() const = 0;
	virtual void SetCornerFound( int index, bool found ) = 0;
	virtual void SetCorner( int index, const Twk::CPoint& corner ) = 0;
	virtual void SetRect( const Twk::CRect& rect ) = 0;
	virtual int32_t GetValue() const = 0;
	virtual const Twk::CArray<Twk::CPoint>& GetPolygon() const = 0;
	virtual void SetValue( int32_t value ) = 0;
	// A copy of the argument, which may be this result's own polygon.
	virtual void SetPolygon( const Twk::CArray<Twk::CPoint>& polygon ) = 0;
};

// Record, version 0: the corners (int32 count 4, then x and y of each), the
// found flags (int32 count 4, then a byte each), the value compact (its
// 32-bit pattern), the polygon (int32 count, then x and y of each) and the
// rectangle (left, top, right, bottom). A damaged record, a count other
// than 4 or a negative one, is ERR_BAD_ARCHIVE and changes nothing.
class CDetectDocumentEdgesResult : public IDetectDocumentEdgesResult {
public:
	bool AreAllCornersFound() const override;
	bool IsCornerFound( int index ) const override;
	const Twk::CPoint& GetCorner( int index ) const override;
	const Twk::CRect& GetRect() const override { return rect; }
	void SetCornerFound( int index, bool found ) override;
	void SetCorner( int index, const Twk::CPoint& corner ) override;
	void SetRect( const Twk::CRect& newRect ) override { rect = newRect; }
	int32_t GetValue() const override { return value; }
	const Twk::CArray<Twk::CPoint>& GetPolygon() const override { return polygon; }
	void SetValue( int32_t newValue ) override { value = newValue; }
	void SetPolygon( const Twk::CArray<Twk::CPoint>& newPolygon ) override;

	void Serialize( Twk::CArchive& archive ) override;

private:
	std::array<Twk::CPoint, CornerCount> corners{};
	std::array<bool, CornerCount> cornerFound{};
	Twk::CRect rect{};
	int32_t value = 4;
	Twk::CArray<Twk::CPoint> polygon;
};

} // namespace Image
