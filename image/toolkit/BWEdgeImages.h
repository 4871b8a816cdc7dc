// Edge images of black-white images: black where a pixel lies on either side
// of a change between black and white along its row or its column. The
// helper keeps a source and the row edges of it and of its transposition, so
// that asking for the edges several times, whole or only in four sample
// cells of the page, computes each once. The colour-type detector, the skew
// finder and the facade use them; beside them, a run filter and a run
// expansion applied along both axes.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;

// Owned by its user; used by one thread at a time. The source must not
// change while the helper lives.
class CBWImageHelper {
public:
	// Internal error for a null or non-black-white image.
	explicit CBWImageHelper( IImage* image );
	~CBWImageHelper();
	CBWImageHelper( const CBWImageHelper& ) = delete;
	CBWImageHelper& operator=( const CBWImageHelper& ) = delete;

	// The edge image of the source, a new memory image of its info; with
	// sampleCellsOnly only the edges inside four sample cells.
	void CreateEdgeImage( Twk::CPtr<IImage>& result, bool sampleCellsOnly );
	// The contour image of the source, as the text skew finder takes it: the
	// same edge image under the name its callers use.
	void GetContourImage( Twk::CPtr<IImage>& result, bool sampleCellsOnly ) { CreateEdgeImage( result, sampleCellsOnly ); }
	// The row edges of the transposed source (its rows are the source's columns).
	void GetTransposedEdgeImage( Twk::CPtr<IImage>& result );
	// The black-white image with everything outside four sample cells (one a
	// quadrant around its centre, cells of max (100, 0.6 x the source's
	// horizontal resolution) pixels) painted white; the image itself when a
	// quadrant holds fewer than 2 x 2 cells.
	void KeepSampleCells( Twk::CPtr<IImage>& result, IImage* image ) const;

private:
	Twk::CPtr<IImage> image;
	int width;
	int height;
	Twk::CPtr<IImage> horizontalEdges;
	Twk::CPtr<IImage> transposedEdges;
};

// The pixels on both sides of every change along the rows, the image's
// borders being no change; a new memory image of the image's info.
void CreateHorizontalEdgeImage( Twk::CPtr<IImage>& result, IImage* image );

// The cell of side cellSide of the quadrant whose black pixels look most like
// text edges (dense, but not too dense, in short runs); the middle cell when
// the quadrant is white. Internal error unless the quadrant lies in the image
// and its sides are multiples of cellSide holding at least 2 x 2 cells.
void FindSampleCell( Twk::CRect& cell, IImage* image, const Twk::CRect& quadrant, int cellSide );

// The runs of at most length pixels removed along the rows, then along the columns.
void FilterStrokesBothDirections( Twk::CPtr<IImage>& result, IImage* image, int length );
// The runs lengthened by amount at both ends along the rows, then along the columns.
void ExpandStrokesBothDirections( Twk::CPtr<IImage>& result, IImage* image, int amount );

} // namespace Image
