// Contours of a black-white image: the tree of the outer boundaries of its
// 8-connected black components and of the 4-connected white holes inside them,
// traced in one pass over the run-length lines. The black-white contour smoother
// reads the steps, start points and nesting.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/Tree.h"

#include <cstdint>

class CRLEImageData;

namespace Image {

struct CRleStroke;
class CContourImage;

// A vertex or pixel (x, y): two signed 16-bit values in one word, x in the low
// half. A step adds its delta to the word.
using TPointWord = uint32_t;

constexpr TPointWord MakePointWord( int x, int y )
{
	return static_cast<uint16_t>( x ) | static_cast<uint32_t>( static_cast<uint16_t>( y ) ) << 16;
}
constexpr int PointX( TPointWord point )
{
	return static_cast<int16_t>( point & 0xFFFF );
}
constexpr int PointY( TPointWord point )
{
	return static_cast<int16_t>( point >> 16 );
}

// Steps along the cracks between pixels, black always on the right. Vertex
// (x, y) is the top-left corner of pixel (x, y). A change from code d to
// (d + 1) mod 4 is a right turn.
enum TContourCode : uint32_t {
	CC_Right = 0, // (+1, 0), black pixel (x, y) below
	CC_Down = 1,  // (0, +1), black pixel (x - 1, y) to the left
	CC_Left = 2,  // (-1, 0), black pixel (x - 1, y - 1) above
	CC_Up = 3,    // (0, -1), black pixel (x, y - 1) to the right
};

// The delta a step adds to a point word, and the offset from the step's first
// vertex to the pixel on its right.
constexpr uint32_t ContourStepDelta[4] = { 1, 0x10000, 0xFFFFFFFF, 0xFFFF0000 };
constexpr uint32_t ContourPixelOffset[4] = { 0, 0xFFFFFFFF, 0xFFFEFFFF, 0xFFFF0000 };

// Bounds of vertices; as pixel bounds Right and Bottom are exclusive.
struct CContourRect {
	int16_t Left = 0;
	int16_t Top = 0;
	int16_t Right = 0;
	int16_t Bottom = 0;

	bool IsEmpty() const { return Left >= Right || Top >= Bottom; }
	friend bool operator==( const CContourRect&, const CContourRect& ) = default;
};

// One closed contour; its codes live in the same allocation. Outer contours run
// clockwise on the screen and have a positive area; holes run the other way and
// have a negative one. Its children are the contours directly inside it, in the
// order in which they were closed; its parent node owns it.
class CContour : public Twk::CTree<CContour, Twk::CTreeBase, CContour> {
public:
	// The vertex where the chain starts and ends: on the contour's lowest vertex row.
	TPointWord StartPoint;
	CContourImage* Owner;
	CContourRect Rect;
	// Enclosed pixels, negative for a hole.
	int32_t Area = 0;
	int32_t CodeCount;
	// The boundary pixels: one for every step that does not turn right from
	// the step before it, the first not repeated at the end.
	Twk::CArray<TPointWord> Points;

	// CodeCount direction codes in walk order from StartPoint.
	TContourCode* Codes() { return reinterpret_cast<TContourCode*>( this + 1 ); }
	const TContourCode* Codes() const { return reinterpret_cast<const TContourCode*>( this + 1 ); }
	bool IsHole() const { return Area < 0; }

	// A contour with room for codeCount codes (at least 4), not yet filled.
	static CContour* Create( CContourImage* owner, TPointWord startPoint, int codeCount );
	~CContour() override = default;

	static void operator delete( void* block ) noexcept;

private:
	CContour( CContourImage* owner, TPointWord startPoint, int codeCount ) :
		StartPoint( startPoint ), Owner( owner ), CodeCount( codeCount ) {}
	static void* operator new( size_t size, int codeCount );
	static void operator delete( void* block, int codeCount ) noexcept;
};

// The contour tree of a black-white image. Its children are the top-level
// outer contours in the order in which they were closed. Read only once built.
class CContourImage : public Twk::CTree<CContourImage, Twk::CTreeBase, CContour>, public Twk::IObject {
public:
	// Builds the tree of a packed run block (internal error when null).
	explicit CContourImage( const Twk::CPtr<::CRLEImageData>& block );
	// Builds the tree of lineCount consecutive valid lines of the given width.
	CContourImage( const CRleStroke* lines, int width, int lineCount );

	// The union of the top-level contours' rectangles; zero when no pixel is black.
	CContourRect Rect;
	// The number of black pixels: the sum of the areas of all contours.
	int32_t Area = 0;

private:
	void Build( const CRleStroke* lines, int width, int lineCount );
};

} // namespace Image
