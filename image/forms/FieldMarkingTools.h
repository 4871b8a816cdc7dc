// The view of a black-white form field that every field-marking finder works
// on: its run lines locked for direct access, its column and row projections,
// its transposition and slant-corrected copies, the line and candidate-range
// records, and the searches that turn projections into candidate lines.
#pragma once

#include "image/module/RleStroke.h"
#include "image/regions/RegionArray.h"

#include "framework/Containers.h"
#include "framework/Errors.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Twk {
class rational;
}

namespace Image {

class IImage;
class IRLEImageReader;

// A projection: entry x counts the runs with Start <= x <= End (End
// exclusive), so each run counts its pixels and the first white after it.
using CProfile = Rgn::CInlineArray<uint16_t, 2000>;

// One found line of a marking (a frame side or a divider).
struct CMarkingLine {
	int32_t Thickness = 0;
	Twk::CArray<Twk::CRect> Pieces;
	// The union of the pieces; empty when there are none.
	Twk::CRect Bounds;

	void AddPiece( const Twk::CRect& piece );
};

// Positions First to Last, both inclusive.
struct CCandidateRange {
	int32_t First = 0;
	int32_t Last = 0;
	int32_t Flag = 1;
};
using CCandidateRanges = Rgn::CInlineArray<CCandidateRange, 128>;

// A divider position of a grid, tied to the candidate range of RangeIndex or
// interpolated (RangeIndex -1).
struct CGridPosition {
	int32_t Position = 0;
	int32_t RangeIndex = -1;
};
using CGridPositions = Rgn::CInlineArray<CGridPosition, 128>;

class CFieldMarkingImageData;

// The argument of the line searches: rows Top to Bottom - 1 (Top -1: find
// the top of the teeth), lines about Thickness wide; FoundTop is written.
struct CSearchBand {
	CFieldMarkingImageData* Data = nullptr;
	int32_t Top = -1;
	int32_t Bottom = 0;
	int32_t Thickness = 1;
	int32_t FoundTop = -1;
};

class CFieldMarkingImageData : public virtual Twk::IObject {
public:
	// A black-white image (internal error otherwise); every row stays locked
	// until the data is destroyed.
	explicit CFieldMarkingImageData( IImage* image );
	~CFieldMarkingImageData() override;
	CFieldMarkingImageData( const CFieldMarkingImageData& ) = delete;
	CFieldMarkingImageData& operator=( const CFieldMarkingImageData& ) = delete;

	int GetWidth() const { return width; }
	int GetHeight() const { return height; }
	IImage* GetImage() const { return image.Ptr(); }
	// The runs of row y, closed by the terminator.
	const CRleStroke* GetLine( int y ) const
	{
		TWK_ASSERT( y >= 0 && y < height );
		return lines[static_cast<size_t>( y )];
	}

	// Width + 2 and height + 2 entries, computed on first need.
	const CProfile& GetColumnProfile();
	const CProfile& GetRowProfile();

	// The transposition (pixel (x, y) is pixel (y, x) of the image).
	IImage* EnsureTransposedImage();
	// A data over the transposition, made once.
	Twk::CPtr<CFieldMarkingImageData> GetTransposedData();
	// A new data over the transposition, its own transposition this image and
	// its profiles this data's computed ones, exchanged.
	Twk::CPtr<CFieldMarkingImageData> CreateTransposedData();
	// Every column x moved down by x * slant rounded half up (pixels pushed
	// out are lost); shifts[x] is that move.
	Twk::CPtr<CFieldMarkingImageData> CreateSlantCorrectedData( const Twk::rational& slant, Twk::CArray<int>& shifts );

	// For rows rect.top to rect.bottom - 1, the least Start and the largest
	// End of the runs with End >= rect.left and Start <= rect.right
	// (2147483647 and -2147483648 for a row without one); true when any run
	// was taken.
	bool GetRowExtents( const Twk::CRect& rect, Twk::CArray<int>& minStarts, Twk::CArray<int>& maxEnds ) const;

private:
	Twk::CPtr<IImage> image;
	Twk::CPtr<IImage> transposedImage;
	Twk::CPtr<CFieldMarkingImageData> transposedData;
	Twk::CPtr<IRLEImageReader> reader;
	Twk::CArray<const CRleStroke*> lines;
	CProfile columnProfile;
	CProfile rowProfile;
	int width = 0;
	int height = 0;

	CFieldMarkingImageData( IImage* image, IImage* transposed );
	void ReleaseLines() noexcept;
};

// The transposition of a black-white image through
// "Image.BWImageTransposingTransformer" (a writable memory image).
Twk::CPtr<IImage> TransposeBlackWhite( IImage* image );

// The column projection of rows first to end - 1 (internal error for rows
// outside the image or first above end, or an image that is not
// black-white).
void ComputeColumnProfile( CProfile& profile, IImage* image, int first, int end );
// The column projection over the rows of every range, max (First, 0) up to
// but not including min (Last, height); a row in two ranges counts twice,
// hence the 32-bit counts.
void ComputeColumnProfileOverRanges( Twk::CArray<int>& profile, IImage* image, const CCandidateRanges& ranges );

// The top row of a row of teeth standing on a bottom line over the ranges'
// columns, or -1.
int FindTeethTop( const CSearchBand& band, const CCandidateRanges& ranges );
// One line a range with black in its window of +-Thickness columns; false
// when the teeth top was asked for and not found.
bool FindLinesInRanges( CSearchBand& band, const CCandidateRanges& ranges, Twk::CArray<CMarkingLine>& lines );
// The ranges in the order of the grid: a tied position keeps its range, an
// interpolated one gets a range Thickness + 1 wide from p - Thickness / 2.
void RebuildRanges( const CSearchBand& band, CCandidateRanges& ranges, const CGridPositions& grid );

// Candidate columns of a rectangle of a field: every maximal run of profile
// entries that IsCandidate accepts.
class CNaiveCandidatesFinder {
public:
	// The rectangle must be inside the data's image and not empty.
	CNaiveCandidatesFinder( CFieldMarkingImageData* data, const Twk::CRect& rect );
	virtual ~CNaiveCandidatesFinder();

	virtual bool IsCandidate( int value ) const = 0;
	// Appends (rect.left + a, rect.left + b - 1, 1) for every run [a, b) of
	// the rectangle's W + 2 column projection entries.
	void FindCandidates( CCandidateRanges& ranges ) const;

	const Twk::CRect& Rect() const { return rect; }
	CFieldMarkingImageData* Data() const { return data.Ptr(); }

private:
	Twk::CRect rect;
	Twk::CPtr<CFieldMarkingImageData> data;
};

// Columns whose count is at least MinValue.
class CNaiveCombFinder : public CNaiveCandidatesFinder {
public:
	CNaiveCombFinder( CFieldMarkingImageData* data, const Twk::CRect& rect, int minValue ) :
		CNaiveCandidatesFinder( data, rect ), MinValue( minValue )
	{
	}
	bool IsCandidate( int value ) const override { return value >= MinValue; }

	int32_t MinValue;
};

// Columns without black.
class CNaiveGapsFinder : public CNaiveCandidatesFinder {
public:
	using CNaiveCandidatesFinder::CNaiveCandidatesFinder;
	bool IsCandidate( int value ) const override { return value == 0; }
};

} // namespace Image
