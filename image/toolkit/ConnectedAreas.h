// Connected areas of black-white images found in one pass over their lines:
// the base area CConnectedArea, which analysers derive their own areas from,
// the builder CConnectedAreasBuilder<T> over an area class, the fillers that
// build an image's areas with the run records of all its lines, and one
// region per area. The garbage size, the text masks and the facade use them.
#pragma once

#include "image/model/RleStroke.h"
#include "image/toolkit/RunJoining.h"

#include "core/drennix/geometry/FastArray.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Tree.h"

#include <climits>
#include <cstdint>

// A connected set of black pixels: its bounding rectangle (the base, right
// and bottom exclusive, empty at the start) and counters. Derived areas see
// every run added to them through AddStroke, after the counters.
class CConnectedArea : public Twk::CTree<CConnectedArea, Twk::CTreeBase, CConnectedArea>, public Twk::CRect {
public:
	CConnectedArea() : Twk::CRect( INT_MAX, INT_MAX, INT_MIN, INT_MIN ) {}

	virtual void AddStroke( const Image::CRleStroke* /*stroke*/ ) {}

	// The area it was united into; null for a live representative.
	CConnectedArea* Link = nullptr;
	int32_t Runs = 0;
	int32_t Pixels = 0;
	// The columns each run shares with the runs of the line above through
	// which it joined, summed (0 for a purely diagonal contact).
	int32_t Contact = 0;
	// Set by the builder when the area has been folded into its representative.
	bool Parked = false;
};

namespace Image {

// The tree node whose children are the live areas, in the order of creation.
using CConnectedAreasRoot = Twk::CTree<Twk::CTreeBase, Twk::CTreeBase, CConnectedArea>;
// One record a run word of a line: the run and its area (null for the terminator).
using CConnectedAreaRun = RunJoining::CRunRecord<CConnectedArea>;

namespace RunJoining {

template<>
struct CJoinTraits<CConnectedArea> {
	static CConnectedArea*& Link( CConnectedArea& area ) { return area.Link; }
	static bool& Parked( CConnectedArea& area ) { return area.Parked; }
	static void Fold( CConnectedArea& representative, const CConnectedArea& area )
	{
		static_cast<Twk::CRect&>( representative ) = Twk::CRect::Union( representative, area );
		representative.Runs += area.Runs;
		representative.Pixels += area.Pixels;
		representative.Contact += area.Contact;
	}
};

} // namespace RunJoining

// Builds the areas of type T (derived from CConnectedArea) of a black-white
// image line by line as children of a root. With external records, the
// records of every line follow those of the line before, and after Finish
// each points at its live area; without, two arrays of one line each serve
// (64 records held inline) and united areas are deleted after each line.
template<class T, bool FourConnected = false>
class CConnectedAreasBuilder {
public:
	// records: recordCount records for all lines to come, or null.
	CConnectedAreasBuilder( CConnectedAreasRoot& root, int width, CConnectedAreaRun* records = nullptr, size_t recordCount = 0 ) :
		root( root ), external( records ), externalEnd( records + recordCount )
	{
		TWK_ASSERT( width >= 1 );
		start.Run = RleTerminator;
		start.Owner = nullptr;
		previous = &start;
		if( external != nullptr ) {
			current = external;
			currentEnd = externalEnd;
		} else {
			const size_t lineRecords = static_cast<size_t>( MaxRleLineWords( width ) );
			lines[0].SetSize( static_cast<int>( lineRecords ) );
			lines[1].SetSize( static_cast<int>( lineRecords ) );
			current = lines[0].GetPtr();
			currentEnd = current + lineRecords;
		}
	}
	CConnectedAreasBuilder( const CConnectedAreasBuilder& ) = delete;
	CConnectedAreasBuilder& operator=( const CConnectedAreasBuilder& ) = delete;

	// Adds the next line; answers the word after its terminator.
	const CRleStroke* AddLine( const CRleStroke* line )
	{
		bool united = false;
		const int y = lineIndex;
		CConnectedAreaRun* const end = RunJoining::JoinLine<FourConnected>(
			previous, line, current, currentEnd, united,
			[this]() -> CConnectedArea* {
				T* area = new T;
				root.AddChild( area );
				areaCount++;
				return area;
			},
			[y]( CConnectedArea& area, const CRleStroke& run, int overlap ) {
				area.left = std::min<int>( area.left, run.Start );
				area.top = std::min( area.top, y );
				area.right = std::max<int>( area.right, run.End );
				area.bottom = std::max( area.bottom, y + 1 );
				area.Runs++;
				area.Pixels += run.End - run.Start;
				area.Contact += overlap;
				area.AddStroke( &run );
			} );
		if( united ) {
			areaCount -= RunJoining::SettleLine( previous, current, root, parked );
		}
		const ptrdiff_t words = end - current;
		if( external != nullptr ) {
			previous = current;
			current = end;
		} else {
			parked.DeleteChildren();
			previous = current;
			Drennix::CFastArray<CConnectedAreaRun, 64>& next = current == lines[0].GetPtr() ? lines[1] : lines[0];
			current = next.GetPtr();
			currentEnd = current + next.Size();
		}
		lineIndex++;
		return line + words;
	}

	// With external records: points every record at its live area and
	// deletes the united areas.
	void Finish()
	{
		if( external != nullptr && parked.HasChildren() ) {
			RunJoining::PointAtRepresentatives( external, current );
			parked.DeleteChildren();
		}
	}

	// Areas created minus areas united into others.
	int GetAreaCount() const { return areaCount; }
	// The row of the next line.
	int GetLineIndex() const { return lineIndex; }
	// The records of the last line added, ending with the terminator record.
	const CConnectedAreaRun* GetLastLineRecords() const { return previous; }

private:
	int areaCount = 0;
	CConnectedAreasRoot& root;
	CConnectedAreaRun* const external;
	CConnectedAreaRun* const externalEnd;
	Drennix::CFastArray<CConnectedAreaRun, 64> lines[2];
	CConnectedAreaRun* current = nullptr;
	const CConnectedAreaRun* currentEnd = nullptr;
	const CConnectedAreaRun* previous = nullptr;
	CConnectedAreaRun start;
	int lineIndex = 0;
	// United areas until they are deleted.
	Twk::CTreeBase parked;
};

class IImage;
class IRegion;

// The rows of one area as run words: First the first row (-1 until the
// area's first run is seen), End one past the last, Words each row's runs
// with its terminator.
struct CLineRunsBlock {
	int32_t First = -1;
	int32_t End = 0;
	Drennix::CFastArray<CRleStroke, 1> Words;
};

// Builds the eight-connected (FillConnectedAreasTree) or four-connected
// (FillConnectedAreasTree4) areas of the black-white image as the last
// children of root, and makes records the run records of all its lines, each
// pointing at its area. Internal error for a non-black-white image; on any
// error root and records are left as they were.
void FillConnectedAreasTree( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>& records );
void FillConnectedAreasTree4( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>& records );

// One new region a connected area, in the order of the areas; connectivity 0
// eight-connected, 1 four-connected. Run coordinates are the image's. Internal
// error for another connectivity or a non-black-white image; on any error the
// array is left as it was.
void BuildConnectedAreasTree( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions, int connectivity );
// The two variants behind it: eight-connected and four-connected.
void BuildConnectedAreas( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions );
void BuildConnectedAreas4( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions );

// A new "Image.Region" holding the block's rows.
Twk::CPtr<IRegion> CreateRegionFromRuns( const CLineRunsBlock& block );

} // namespace Image
