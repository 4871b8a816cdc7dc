// Connected areas of black-white images found in one pass over their lines:
// the base area CConnectedArea, which analysers derive their own areas from,
// the builder CConnectedAreasBuilder<T> over an area class, the fillers that
// build an image's areas with the run records of all its lines, and one
// region per area. The garbage size, the text masks, the letter areas, the
// skew finders and the facade use them.
#pragma once

#include "image/module/RleStroke.h"
#include "image/toolkit/AreaNodeAllocator.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/BWLineAccess.h"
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
// every run added to them through AddStroke, after the counters, and may
// fold statistics of their own with a FoldStatistics( const Derived& ) that
// the builder calls when an area is united into another.
//
// Areas come from the calling thread's node allocator (see
// AreaNodeAllocator.h) when one is installed and the area fits its blocks,
// else from the framework's heap; each goes back to where it came from.
class CConnectedArea : public Twk::CTree<CConnectedArea, Twk::CTreeBase, CConnectedArea>, public Twk::CRect {
public:
	CConnectedArea() : Twk::CRect( INT_MAX, INT_MAX, INT_MIN, INT_MIN ) {}

	static void* operator new( size_t size );
	static void operator delete( void* block ) noexcept;

	virtual void AddStroke( const Image::CRleStroke* /*stroke*/ ) {}
	// Adds what a derived area counts itself of an area united into it.
	void FoldStatistics( const CConnectedArea& /*area*/ ) {}

	// The area it was united into; null for a live representative.
	CConnectedArea* MergedInto = nullptr;
	int32_t StrokeCount = 0;
	int32_t PixelCount = 0;
	// The columns each run shares with the runs of the line above through
	// which it joined, summed (0 for a purely diagonal contact).
	int32_t ContactCount = 0;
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
	static CConnectedArea*& Link( CConnectedArea& area ) { return area.MergedInto; }
	static bool& Parked( CConnectedArea& area ) { return area.Parked; }
	static void Fold( CConnectedArea& representative, const CConnectedArea& area )
	{
		static_cast<Twk::CRect&>( representative ) = Twk::CRect::Union( representative, area );
		representative.StrokeCount += area.StrokeCount;
		representative.PixelCount += area.PixelCount;
		representative.ContactCount += area.ContactCount;
	}
};

} // namespace RunJoining

// Builds the areas of type T (derived from CConnectedArea) of a black-white
// image line by line as children of a root. With external records, the
// records of every line follow those of the line before, and after
// CompressMergeChains each points at its live area; without, two arrays of one line each serve
// (64 records held inline) and united areas are deleted after each line.
// New areas come from the node allocator when one is given, else from the
// thread's (see CConnectedArea).
template<class T, bool FourConnected = false>
class CConnectedAreasBuilder {
public:
	// records: recordCount records for all lines to come, or null.
	CConnectedAreasBuilder( CConnectedAreasRoot& root, int width, CConnectedAreaRun* records = nullptr, size_t recordCount = 0,
		CAreaNodeAllocator* nodeAllocator = nullptr ) :
		root( root ), external( records ), externalEnd( records + recordCount ), nodeAllocator( nodeAllocator )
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
		CConnectedAreaRun* const end = ConnectStrokes( previous, line, current, united, lineIndex );
		if( united ) {
			areaCount -= RunJoining::SettleLine( previous, current, root, parked,
				[]( CConnectedArea& representative, const CConnectedArea& area ) {
					static_cast<T&>( representative ).FoldStatistics( static_cast<const T&>( area ) );
				} );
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

	// After the last line, with external records: points every record at its
	// live area (and every area on a chain at the chain's end) and deletes the
	// united areas.
	void CompressMergeChains()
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
	CAreaNodeAllocator* const nodeAllocator;

	T* NewArea();

	// Joins the strokes of line y to the records of the line above (previous),
	// writing the line's records from current on: a stroke that touches none
	// starts a new area, the others join the area of the first stroke above
	// they touch and unite the areas of the further ones with it (united
	// becomes true). Answers one past the line's terminator record.
	CConnectedAreaRun* ConnectStrokes( const CConnectedAreaRun* above, const CRleStroke* line, CConnectedAreaRun* records,
		bool& united, int y )
	{
		return RunJoining::JoinLine<FourConnected>(
			above, line, records, currentEnd, united,
			[this]() -> CConnectedArea* {
				T* area = NewArea();
				root.AddChild( area );
				areaCount++;
				return area;
			},
			[y]( CConnectedArea& area, const CRleStroke& run, int overlap ) {
				area.left = std::min<int>( area.left, run.Start );
				area.top = std::min( area.top, y );
				area.right = std::max<int>( area.right, run.End );
				area.bottom = std::max( area.bottom, y + 1 );
				area.StrokeCount++;
				area.PixelCount += run.End - run.Start;
				area.ContactCount += overlap;
				area.AddStroke( &run );
			} );
	}
};

// The builder's allocator in the thread's slot while the area is made.
template<class T, bool FourConnected>
T* CConnectedAreasBuilder<T, FourConnected>::NewArea()
{
	if( nodeAllocator == nullptr ) {
		return new T;
	}
	const CThreadAreaNodeAllocatorScope scope( nodeAllocator );
	return new T;
}

// Builds the areas of type T of the black-white image as the last children of
// root, with the builder's node allocator (or the thread's). With records,
// they become the run records of all its lines, each pointing at its area;
// without, two line arrays serve. On any error root and records are left as
// they were.
template<class T, bool FourConnected = false>
void FillConnectedAreasTreeOf( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>* records,
	CAreaNodeAllocator* nodeAllocator = nullptr )
{
	const Twk::CSize size = BlackWhiteImageSize( image );
	Twk::CArray<CConnectedAreaRun> filled;
	if( records != nullptr ) {
		filled.resize( static_cast<size_t>( GetRLEWordCount( image ) ) );
	}
	CConnectedAreasRoot areas;
	CConnectedAreasBuilder<T, FourConnected> builder( areas, size.cx, records != nullptr ? filled.data() : nullptr, filled.size(), nodeAllocator );
	ForEachRleLine( image, [&builder]( int, const CRleStroke* line ) { builder.AddLine( line ); } );
	builder.CompressMergeChains();
	root.MoveChildrenFrom( areas );
	if( records != nullptr ) {
		records->swap( filled );
	}
}

// Walks the records of the height lines of an image as a filler made them:
// addRun( number, y, run ) for every run, number being numberOf( area ) of its
// area, below areaCount; after each line, closeLine( number ) once for every
// area that had runs in it. Internal error when the records do not hold
// height lines.
template<class TNumberOf, class TAddRun, class TCloseLine>
void DistributeAreaRuns( const Twk::CArray<CConnectedAreaRun>& records, int height, size_t areaCount, TNumberOf&& numberOf,
	TAddRun&& addRun, TCloseLine&& closeLine )
{
	// The areas with runs in the current line, each listed once.
	Twk::CArray<int32_t> active;
	Twk::CArray<int32_t> lastLine( areaCount, -1 );
	const CConnectedAreaRun* record = records.data();
	const CConnectedAreaRun* const end = record + records.size();
	for( int y = 0; y < height; y++ ) {
		for( ; record != end && !IsTerminator( record->Run ); record++ ) {
			const int32_t number = numberOf( record->Owner );
			if( lastLine[static_cast<size_t>( number )] != y ) {
				lastLine[static_cast<size_t>( number )] = y;
				active.push_back( number );
			}
			addRun( number, y, record->Run );
		}
		if( record == end ) {
			TWK_INTERNAL_ERROR( "records end before the image" );
		}
		record++;
		for( const int32_t number : active ) {
			closeLine( number );
		}
		active.clear();
	}
	if( record != end ) {
		TWK_INTERNAL_ERROR( "records left over" );
	}
}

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
