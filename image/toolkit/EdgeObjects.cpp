// Extraction of edge objects: the entries of all rows are counted and sized
// first, then one union-find pass over the rows fills them; objects merged
// away are parked (alive) until every entry points at a final object. The
// tree makes its objects in blocks and counts them and the entries in the
// image-memory account.
#include "image/toolkit/EdgeObjects.h"

#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/module/ImageMemory.h"
#include "image/toolkit/BWLineAccess.h"

#include <algorithm>

namespace Image {

namespace {

// The unset rule: -1 adds nothing; an unset value takes the other's.
void AddUnlessUnset( int32_t& value, int32_t other )
{
	if( other == -1 ) {
		return;
	}
	value = value == -1 ? other : value + other;
}

} // namespace

// Class, Small, Thin, LineLike, Traced and the binarizer fields keep this object's values, and
// other itself is left unchanged.
void CEdgeObject::Merge( const CEdgeObject& other )
{
	PixelCount += other.PixelCount;
	Rect = Twk::CRect::Union( Rect, other.Rect );
	RunCount += other.RunCount;
	TopBorderLength += other.TopBorderLength;
	Score += other.Score;
	AddUnlessUnset( ContainedCount, other.ContainedCount );
	LevelSum += other.LevelSum;
	AddUnlessUnset( MeanLevel, other.MeanLevel );
	CorePixelCount += other.CorePixelCount;
	CoreLevelSum += other.CoreLevelSum;
	AddUnlessUnset( CoreMeanLevel, other.CoreMeanLevel );
	ContrastScore += other.ContrastScore;
	BorderPixelCount += other.BorderPixelCount;
}

CEdgeObjectTree::~CEdgeObjectTree()
{
	Clear();
}

CEdgeObject* CEdgeObjectTree::NewObject()
{
	// An empty tree starts with lastBlockUsed at BlockObjects, so the first call makes a block
	// without a special case.
	if( lastBlockUsed == BlockObjects ) {
		blocks.push_back( std::make_unique<unsigned char[]>( BlockObjects * sizeof( CEdgeObject ) ) );
		lastBlockUsed = 0;
		// The block is already stored with zero objects in use, so if accounting throws, Clear
		// frees it without destroying anything.
		Account( static_cast<int64_t>( BlockObjects * sizeof( CEdgeObject ) ) );
	}
	// Growing blocks moves only the pointers to the blocks, so an object's address holds for as
	// long as its block does.
	CEdgeObject* object = new( blocks.back().get() + lastBlockUsed * sizeof( CEdgeObject ) ) CEdgeObject;
	lastBlockUsed++;
	Root.AddChild( object );
	return object;
}

void CEdgeObjectTree::SizeEntries( size_t count )
{
	const size_t before = Entries.size();
	Entries.assign( count, CEdgeObjectEntry{} );
	// Only growth is counted: going from 100 to 150 records adds 50, while going from 100 to 60
	// adds 60 - 60 = 0. The min keeps the unsigned subtraction from wrapping.
	Account( static_cast<int64_t>( ( count - std::min( count, before ) ) * sizeof( CEdgeObjectEntry ) ) );
}

void CEdgeObjectTree::Clear()
{
	// The blocks own the objects: the lists let go of them without deleting.
	while( Twk::CTreeBase* object = Root.DetachFirstChild() ) {
		static_cast<void>( object );
	}
	while( Twk::CTreeBase* object = Parked.DetachFirstChild() ) {
		static_cast<void>( object );
	}
	for( size_t b = 0; b < blocks.size(); b++ ) {
		// Every block but the last is full. With 1500 objects, the first block destroys 1024 and
		// the second 476; the rest of the second was never constructed.
		const size_t made = b + 1 == blocks.size() ? lastBlockUsed : BlockObjects;
		auto* objects = reinterpret_cast<CEdgeObject*>( blocks[b].get() );
		for( size_t i = 0; i < made; i++ ) {
			objects[i].~CEdgeObject();
		}
	}
	blocks.clear();
	// Marks the missing block as full, so the next NewObject allocates instead of calling back()
	// on an empty array.
	lastBlockUsed = BlockObjects;
	Twk::CArray<CEdgeObjectEntry>().swap( Entries );
	RowStarts.clear();
	if( accounted > 0 ) {
		GarbageCollector::ReleaseUsedMemory( accounted );
		accounted = 0;
	}
}

void CEdgeObjectTree::TakeFrom( CEdgeObjectTree& other )
{
	// Emptying this tree first means the swaps below hand other an empty state. The entries keep
	// their storage, so the pointers in RowStarts stay valid.
	Clear();
	Root.MoveChildrenFrom( other.Root );
	Parked.MoveChildrenFrom( other.Parked );
	Entries.swap( other.Entries );
	RowStarts.swap( other.RowStarts );
	blocks.swap( other.blocks );
	std::swap( lastBlockUsed, other.lastBlockUsed );
	std::swap( accounted, other.accounted );
}

void CEdgeObjectTree::Account( int64_t bytes )
{
	if( bytes <= 0 ) {
		return;
	}
	GarbageCollector::AddUsedMemory( bytes );
	// Recorded before the collection, so that Clear still releases these bytes if the collection
	// throws.
	accounted += bytes;
	GarbageCollector::CollectIfOverLimit();
}

CEdgeObjectsExtractor::CEdgeObjectsExtractor( IImage* source )
{
	const Twk::CSize size = BlackWhiteImageSize( source );
	image = source;
	width = size.cx;
	height = size.cy;
	reader = GetTypedImageReader<CRleStroke>( source );
}

CEdgeObjectsExtractor::~CEdgeObjectsExtractor() = default;

void CEdgeObjectsExtractor::Extract( bool eightConnected, CEdgeObjectTree& result )
{
	// Built in a local tree, so an error in Join destroys only the partial work and never touches
	// result.
	CEdgeObjectTree tree;
	if( eightConnected ) {
		Join<false>( tree );
	} else {
		Join<true>( tree );
	}
	result.TakeFrom( tree );
}

template<bool FourConnected>
void CEdgeObjectsExtractor::Join( CEdgeObjectTree& tree )
{
	size_t entryCount = 0;
	for( int y = 0; y < height; y++ ) {
		// The extra one is the row's terminator: rows of 2, 0 and 3 runs need 3 + 1 + 4 = 8
		// entries.
		UseRow( *reader, y, [&entryCount]( const CRleStroke* line ) { entryCount += static_cast<size_t>( RleStrokeCount( line ) ) + 1; } );
	}
	// Sized once, before any pointer is taken: RowStarts, previous and current all point into
	// Entries, and a later resize would leave them dangling.
	tree.SizeEntries( entryCount );
	tree.RowStarts.resize( static_cast<size_t>( height ) );
	// Stands in for the row above the first: a lone terminator, so row 0 finds no runs to join.
	const CEdgeObjectEntry start{ RleTerminator, nullptr };
	const CEdgeObjectEntry* previous = &start;
	CEdgeObjectEntry* current = tree.Entries.data();
	CEdgeObjectEntry* const end = current + entryCount;
	for( int y = 0; y < height; y++ ) {
		bool united = false;
		CEdgeObjectEntry* next = nullptr;
		UseRow( *reader, y, [&]( const CRleStroke* line ) {
			next = RunJoining::JoinLine<FourConnected>(
				previous, line, current, end, united,
				[&tree]() { return tree.NewObject(); },
				[y]( CEdgeObject& object, const CRleStroke& run, int overlap ) {
					// End is exclusive: a run from 3 to 7 has 4 pixels.
					const int length = run.End - run.Start;
					object.PixelCount += length;
					object.Rect.left = std::min<int>( object.Rect.left, run.Start );
					object.Rect.top = std::min( object.Rect.top, y );
					object.Rect.right = std::max<int>( object.Rect.right, run.End );
					object.Rect.bottom = std::max( object.Rect.bottom, y + 1 );
					object.RunCount++;
					// A run of 10 pixels with an overlap of 4 adds 6.
					object.TopBorderLength += length - overlap;
				} );
		} );
		if( united ) {
			RunJoining::SettleLine( previous, current, tree.Root, tree.Parked );
		}
		// Until next replaces it below, current is still the first entry of row y.
		tree.RowStarts[static_cast<size_t>( y )] = current;
		previous = current;
		current = next;
	}
	// With nothing parked, no object was merged away and the entries already point at final
	// objects, so the extra pass is skipped.
	if( tree.Parked.HasChildren() ) {
		RunJoining::PointAtRepresentatives( tree.Entries.data(), end );
	}
}

} // namespace Image
