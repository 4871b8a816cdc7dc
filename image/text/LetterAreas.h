// Letter areas: the 8-connected areas of the black pixels of a black-white
// image as records of their rectangle, pixel count and own strokes row by
// row, built through the connected-areas builder over the text-size finder's
// area nodes; the letter-areas builder makes them for an image and for its
// inversion, its nodes coming from its own block allocator.
#pragma once

#include "image/module/RleStroke.h"
#include "image/toolkit/AreaNodeAllocator.h"
#include "image/toolkit/ConnectedAreas.h"

#include "core/drennix/geometry/Polygon.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <optional>

namespace Image {

class IImage;

// The area node that the analysers of text build on.
class CBasicConnectedArea : public CConnectedArea {
};

namespace TextSizeFinder {

// The node of the letter areas.
class CLetterConnectedArea : public CBasicConnectedArea {
public:
	// Its index among the letters while they are made; -1 before.
	int32_t Number = -1;
};

} // namespace TextSizeFinder

// One letter of a black-white image. Copying copies the strokes and shares
// the polygon's body; moving takes the strokes over.
class CLetterArea : public Twk::CFastObject, public Twk::CRect {
public:
	CLetterArea() = default;
	CLetterArea( const Twk::CRect& rect, int32_t pixelCount ) : Twk::CRect( rect ), PixelCount( pixelCount ) {}
	CLetterArea( const CLetterArea& ) = default;
	CLetterArea( CLetterArea&& other ) noexcept = default;
	CLetterArea& operator=( const CLetterArea& ) = default;
	CLetterArea& operator=( CLetterArea&& other ) noexcept = default;

	// The black pixels: the area's own when built, or recounted from a page.
	int32_t PixelCount = 0;
	// Not made when the area is built.
	std::optional<Drennix::Geometry::CFPolygon> Polygon;

	// The centre of the rectangle, in integer division.
	Twk::CPoint Centre() const { return Twk::CPoint( ( left + right ) / 2, ( top + bottom ) / 2 ); }
	// Polygon; when there is none, the corners of the rectangle's pixels
	// (left, top), (right - 1, top), (right - 1, bottom - 1), (left, bottom - 1)
	// become it.
	const Drennix::Geometry::CFPolygon& GetPolygon();
	// The area's strokes in absolute x, one line a row from top to bottom - 1,
	// each closed by the terminator.
	Twk::CArray<CRleStroke> Runs;
};

// The letter areas of a black-white image in the order in which their areas
// were found (internal error for a missing or other image).
Twk::CArray<CLetterArea> BuildLetterAreas( IImage* image );

// The letters of an image and of its inversion. Its block allocator becomes
// the calling thread's node allocator when it is made, and the slot is
// cleared when it is destroyed (if it still holds that allocator); it is
// made, used and destroyed on one thread.
class CLetterAreasBuilder {
public:
	// Bytes of the pages that the node blocks are carved from.
	static constexpr size_t NodePageSize = 114688;

	explicit CLetterAreasBuilder( IImage* image );
	~CLetterAreasBuilder();
	CLetterAreasBuilder( const CLetterAreasBuilder& ) = delete;
	CLetterAreasBuilder& operator=( const CLetterAreasBuilder& ) = delete;

	// Builds the black areas from the image and the white areas from its
	// inversion, replacing earlier ones (internal error without an image).
	void Build();

	const Twk::CArray<CLetterArea>& BlackAreas() const { return blackAreas; }
	const Twk::CArray<CLetterArea>& WhiteAreas() const { return whiteAreas; }
	// For the filters that thin them in place.
	Twk::CArray<CLetterArea>& BlackAreas() { return blackAreas; }
	Twk::CArray<CLetterArea>& WhiteAreas() { return whiteAreas; }

private:
	Twk::CPtr<IImage> image;
	CAreaNodeAllocator nodeBlocks;
	Twk::CArray<CLetterArea> blackAreas;
	Twk::CArray<CLetterArea> whiteAreas;
};

} // namespace Image
