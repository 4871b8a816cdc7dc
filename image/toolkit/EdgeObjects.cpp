// Extraction of edge objects: the entries of all rows are counted and sized
// first, then one union-find pass over the rows fills them; objects merged
// away stay alive until every entry points at a final object.
#include "image/toolkit/EdgeObjects.h"

#include "image/model/RleLine.h"
#include "image/module/Image.h"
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

void CEdgeObjectTree::Clear()
{
	Root.DeleteChildren();
	Entries.clear();
	RowStarts.clear();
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
	CEdgeObjectTree tree;
	if( eightConnected ) {
		Join<false>( tree );
	} else {
		Join<true>( tree );
	}
	result.Clear();
	result.Root.MoveChildrenFrom( tree.Root );
	result.Entries.swap( tree.Entries );
	result.RowStarts.swap( tree.RowStarts );
}

template<bool FourConnected>
void CEdgeObjectsExtractor::Join( CEdgeObjectTree& tree )
{
	size_t entryCount = 0;
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&entryCount]( const CRleStroke* line ) { entryCount += static_cast<size_t>( RleStrokeCount( line ) ) + 1; } );
	}
	tree.Entries.resize( entryCount, CEdgeObjectEntry{} );
	tree.RowStarts.resize( static_cast<size_t>( height ) );
	const CEdgeObjectEntry start{ RleTerminator, nullptr };
	const CEdgeObjectEntry* previous = &start;
	CEdgeObjectEntry* current = tree.Entries.data();
	CEdgeObjectEntry* const end = current + entryCount;
	// Objects merged into others, alive while entries point at them.
	Twk::CTreeBase mergedAway;
	for( int y = 0; y < height; y++ ) {
		bool united = false;
		CEdgeObjectEntry* next = nullptr;
		UseRow( *reader, y, [&]( const CRleStroke* line ) {
			next = RunJoining::JoinLine<FourConnected>(
				previous, line, current, end, united,
				[&tree]() {
					CEdgeObject* object = new CEdgeObject;
					tree.Root.AddChild( object );
					return object;
				},
				[y]( CEdgeObject& object, const CRleStroke& run, int overlap ) {
					const int length = run.End - run.Start;
					object.PixelCount += length;
					object.Rect.left = std::min<int>( object.Rect.left, run.Start );
					object.Rect.top = std::min( object.Rect.top, y );
					object.Rect.right = std::max<int>( object.Rect.right, run.End );
					object.Rect.bottom = std::max( object.Rect.bottom, y + 1 );
					object.RunCount++;
					object.TopBorderLength += length - overlap;
				} );
		} );
		if( united ) {
			RunJoining::SettleLine( previous, current, tree.Root, mergedAway );
		}
		tree.RowStarts[static_cast<size_t>( y )] = current;
		previous = current;
		current = next;
	}
	if( mergedAway.HasChildren() ) {
		RunJoining::PointAtRepresentatives( tree.Entries.data(), end );
	}
}

} // namespace Image
