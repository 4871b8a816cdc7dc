// "Image.DialogElemsDetector": framed, rectangular elements of a dialog on a
// colour screenshot (buttons, fields), and which of them stand in rows and
// columns with others. Edges are traced as runs of one colour difference
// between neighbouring pixels, joined into frames, cleaned up, and kept when
// their interior is light and flat or textured. Created by the host by name.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <functional>

namespace Image {

class IImage;

struct CDialogElement {
	// In image coordinates, right and bottom exclusive.
	Twk::CRect Rect;
	// 1 alone, 2 arranged with others.
	int32_t Kind = 1;

	friend bool operator==( const CDialogElement&, const CDialogElement& ) = default;
};

class IDialogElemsDetector : public virtual Twk::IObject {
public:
	// elements gets exactly the elements found inside the search rectangle.
	virtual void Detect( IImage* image, const Twk::CRect& searchRect, Twk::CArray<CDialogElement>& elements ) = 0;
};

// The detector's settings, fixed at creation.
struct CDialogElemsSettings {
	// Segments longer than this are recorded.
	int32_t MinSegmentLength = 12;
	// Colours are similar when no channel differs by more.
	int32_t ColorTolerance = 10;
	// A difference is neutral when every channel lies within this of 127.
	int32_t NeutralTolerance = 5;
	// How far a column's scan looks past a segment's end.
	int32_t LookAhead = 15;
};

// A run of one edge along a row or a column: start and end (exclusive).
struct CEdgeSegment {
	Twk::CPoint Start;
	Twk::CPoint End;

	friend bool operator==( const CEdgeSegment&, const CEdgeSegment& ) = default;
};

class CDialogElemsDetector : public IDialogElemsDetector {
public:
	// The difference of no change.
	static constexpr CRGBColor Neutral{ 127, 127, 127 };
	// Elements above this height are no dialog elements.
	static constexpr int HighestElement = 50;
	// The margin of an element's interior.
	static constexpr int InteriorMargin = 5;

	CDialogElemsDetector() = default;
	const CDialogElemsSettings& Settings() const { return settings; }

	// Internal errors: no image, one that is not RGB, unequal resolutions,
	// a search rectangle not inside the image. An empty search rectangle
	// gives no elements.
	void Detect( IImage* image, const Twk::CRect& searchRect, Twk::CArray<CDialogElement>& elements ) override;

	// The RGB image of the rectangle's size holding per channel (c - c' + 255) / 2
	// for each pixel c and the one before it, c', along the rows (vertical:
	// along the columns, made on the transposed image and transposed back);
	// the first column (row) neutral.
	static Twk::CPtr<IImage> BuildDifferenceImage( IImage* image, const Twk::CRect& rect, bool vertical );
	// The segments of one line of differences, each given to record as its
	// start and end positions; a column's scan (lookAhead) also bridges short
	// breaks of a strong edge.
	void FindEdgeSegments( const CRGBColor* line, int length, bool lookAhead, const std::function<void( int, int )>& record ) const;
	// The frames of the segments (horizontal ones along rows, vertical ones
	// along columns): from a top left corner, the right and bottom sides, a
	// right side added where only the bottom one is found.
	static Twk::CArray<Twk::CRect> AssembleFrames( const Twk::CArray<CEdgeSegment>& horizontal, Twk::CArray<CEdgeSegment>& vertical );
	// Frames of one element merged, those within another kept over it,
	// shapes of no element removed, and of two with near top left corners
	// the larger dropped.
	static Twk::CArray<Twk::CRect> MergeFrames( const Twk::CArray<Twk::CRect>& frames );
	// The frames whose interior is textured, or flat and light.
	static Twk::CArray<Twk::CRect> FilterByInteriorColor( IImage* image, const Twk::CArray<Twk::CRect>& frames );
	// Kind 2 for the elements that have a neighbour below and one to the left
	// or below to the left, and for those neighbours.
	static void MarkArrangedElements( Twk::CArray<CDialogElement>& elements );

private:
	CDialogElemsSettings settings;

	bool IsNeutral( const CRGBColor& color ) const;
	bool AreSimilar( const CRGBColor& a, const CRGBColor& b ) const;
};

// The mean colour of the rectangle of an RGB image, sampled every step-th
// pixel of every step-th row when the rectangle is large (at most an eighth
// of the image's pixels, at most 8421504); the default for an empty
// rectangle. Internal errors: no image, not RGB, a rectangle outside it.
CBlankImageColor GetMeanColor( IImage* image, const Twk::CRect& rect, const CBlankImageColor& defaultColor );
// Per channel the root mean square difference from the mean, over the same
// samples; the default for an empty rectangle.
CBlankImageColor GetColorDeviation( IImage* image, const Twk::CRect& rect, const CBlankImageColor& mean, const CBlankImageColor& defaultColor );

} // namespace Image
