// Edge objects: the connected pieces of a black-white edge image with their
// size and shape statistics, found in one pass over its runs, and the run
// entries of every row pointing at the object that owns each run. The
// binarizers judge the pieces through the classification beside this file.
#pragma once

#include "image/toolkit/RunJoining.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Tree.h"

#include <climits>
#include <cstdint>
#include <memory>

namespace Image {

class IImage;
class IRLEImageReader;

class CEdgeObject : public Twk::CTree<CEdgeObject, Twk::CTreeBase, CEdgeObject> {
public:
	// Adds other's counters and box to this object's; ContainedCount,
	// MeanLevel and CoreMeanLevel follow the unset rule (-1 adds nothing, and
	// an unset value takes the other's).
	void Merge( const CEdgeObject& other );
	// The number of other large objects inside; 0 when not counted.
	int GetContainedCount() const { return ContainedCount == -1 ? 0 : ContainedCount - 1; }

	// The object it was united into while extracting; null for a final object.
	CEdgeObject* Parent = nullptr;
	int32_t PixelCount = 0;
	// Right and bottom exclusive; empty until the first run.
	Twk::CRect Rect{ INT_MAX, INT_MAX, INT_MIN, INT_MIN };
	int32_t RunCount = 0;
	// Pixels with no pixel of the object directly above in a joined run.
	int32_t TopBorderLength = 0;
	int32_t Score = 0;
	// 0, 1 or 2 once classes are assigned, 3 before.
	int32_t Class = 3;
	uint8_t Small = 0;
	// Large objects inside the box, itself included; -1 when not counted.
	int32_t ContainedCount = -1;
	int64_t LevelSum = 0;
	int32_t MeanLevel = -1;
	uint8_t LineLike = 0;
	int32_t BinarizerDecision = 2;
	int32_t BinarizerCounters[4] = {};
	uint8_t Thin = 0;
	uint8_t Traced = 0;
	int32_t CorePixelCount = 0;
	int64_t CoreLevelSum = 0;
	int32_t CoreMeanLevel = -1;
	int32_t ContrastScore = 0;
	int32_t BorderPixelCount = 0;
	// Set when the extraction has merged the object into another.
	bool MergedAway = false;
};

namespace RunJoining {

template<>
struct CJoinTraits<CEdgeObject> {
	static CEdgeObject*& Link( CEdgeObject& object ) { return object.Parent; }
	static bool& Parked( CEdgeObject& object ) { return object.MergedAway; }
	static void Fold( CEdgeObject& root, const CEdgeObject& object ) { root.Merge( object ); }
};

} // namespace RunJoining

// A run of a row and its object; a row's entries end with a terminator entry.
using CEdgeObjectEntry = RunJoining::CRunRecord<CEdgeObject>;

// The result of an extraction; it owns its objects. They are made in blocks
// of the tree's own (no heap block an object), and the blocks and the run
// entries are counted by the image-memory account while the tree holds them.
struct CEdgeObjectTree {
	CEdgeObjectTree() = default;
	~CEdgeObjectTree();
	CEdgeObjectTree( const CEdgeObjectTree& ) = delete;
	CEdgeObjectTree& operator=( const CEdgeObjectTree& ) = delete;

	// The final objects, in the raster order of their first runs.
	Twk::CTree<Twk::CTreeBase, Twk::CTreeBase, CEdgeObject> Root;
	// Objects merged into others, kept while entries may point at them.
	Twk::CTreeBase Parked;
	// Every row in order, each closed by its terminator entry.
	Twk::CArray<CEdgeObjectEntry> Entries;
	// The first entry of each row.
	Twk::CArray<CEdgeObjectEntry*> RowStarts;

	// A new object, the last child of Root.
	CEdgeObject* NewObject();
	// Entries of count zeroed records.
	void SizeEntries( size_t count );
	// Destroys the objects and empties the arrays.
	void Clear();
	// Clears this tree and takes the other's objects and arrays.
	void TakeFrom( CEdgeObjectTree& other );

private:
	static constexpr size_t BlockObjects = 1024;
	Twk::CArray<std::unique_ptr<unsigned char[]>> blocks;
	// Objects made in the last block.
	size_t lastBlockUsed = BlockObjects;
	// Bytes of blocks and entries in the account.
	int64_t accounted = 0;

	void Account( int64_t bytes );
};

// Calls visit( object ) for every final object of the tree, in list order.
template<class TTree, class TVisit>
void ForEachObject( TTree& objects, TVisit&& visit )
{
	for( auto* object = objects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		visit( *object );
	}
}

class CEdgeObjectsExtractor {
public:
	// Internal error for a null or non-black-white image.
	explicit CEdgeObjectsExtractor( IImage* image );
	~CEdgeObjectsExtractor();
	CEdgeObjectsExtractor( const CEdgeObjectsExtractor& ) = delete;
	CEdgeObjectsExtractor& operator=( const CEdgeObjectsExtractor& ) = delete;

	// Replaces the result's objects and entries by the image's: runs that
	// touch at a corner join when eightConnected, else only runs that share a
	// column. On any error the result is left as it was.
	void Extract( bool eightConnected, CEdgeObjectTree& result );

private:
	// Readers hold no reference to their image.
	Twk::CPtr<IImage> image;
	Twk::CPtr<IRLEImageReader> reader;
	int width;
	int height;

	template<bool FourConnected>
	void Join( CEdgeObjectTree& tree );
};

} // namespace Image
