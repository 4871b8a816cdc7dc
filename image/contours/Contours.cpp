// The contour sweep: one pass over the lines keeps the chains still open on
// the current vertex row, extends them along the cracks between each pair of
// lines, and joins and closes them; closed contours collect in the chain that
// will enclose them, which gives the nesting.
#include "image/contours/Contours.h"

#include "image/model/RleImageData.h"
#include "image/module/RleStroke.h"

#include "framework/Memory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace Image {

// CContour -------------------------------------------------------------------

void* CContour::operator new( size_t size, int codeCount )
{
	return Twk::Allocate( size + sizeof( TContourCode ) * static_cast<size_t>( codeCount ) );
}

void CContour::operator delete( void* block ) noexcept
{
	Twk::Free( block );
}

void CContour::operator delete( void* block, int ) noexcept
{
	Twk::Free( block );
}

CContour* CContour::Create( CContourImage* owner, TPointWord startPoint, int codeCount )
{
	TWK_ASSERT( codeCount >= 4 );
	return new( codeCount ) CContour( owner, startPoint, codeCount );
}

namespace {

constexpr int16_t NoMoreColumns = RleTerminatorStart;

// Vertex rectangle, area and boundary pixels of a filled contour, from one walk
// of its codes.
void MeasureContour( CContour& contour )
{
	const TContourCode* codes = contour.Codes();
	const int count = contour.CodeCount;
	int x = PointX( contour.StartPoint );
	int y = PointY( contour.StartPoint );
	int left = x;
	int right = x;
	int top = y;
	int bottom = y;
	int64_t area = 0;
	TPointWord vertex = contour.StartPoint;
	// Steps that turn right from the step before add no boundary pixel.
	const auto addsPixel = [codes]( int i ) { return i == 0 || codes[i] != ( ( codes[i - 1] + 1 ) & 3 ); };
	int pixelCount = 0;
	for( int i = 0; i < count; i++ ) {
		pixelCount += addsPixel( i ) ? 1 : 0;
	}
	Twk::CArray<TPointWord>& points = contour.Points;
	points.clear();
	points.reserve( pixelCount );
	for( int i = 0; i < count; i++ ) {
		const TContourCode code = codes[i];
		if( addsPixel( i ) ) {
			points.push_back( vertex + ContourPixelOffset[code] );
		}
		vertex += ContourStepDelta[code];
		switch( code ) {
			case CC_Right:
				area -= y;
				x++;
				right = std::max( right, x );
				break;
			case CC_Down:
				y++;
				bottom = std::max( bottom, y );
				break;
			case CC_Left:
				area += y;
				x--;
				left = std::min( left, x );
				break;
			case CC_Up:
				y--;
				top = std::min( top, y );
				break;
			default:
				TWK_INTERNAL_ERROR( "contour code out of range" );
		}
	}
	if( points.size() > 1 && points.front() == points.back() ) {
		points.pop_back();
	}
	contour.Rect = CContourRect{ static_cast<int16_t>( left ), static_cast<int16_t>( top ), static_cast<int16_t>( right ),
		static_cast<int16_t>( bottom ) };
	TWK_ASSERT( area >= INT32_MIN && area <= INT32_MAX );
	contour.Area = static_cast<int32_t>( area );
}

// Reads a line as its increasing transition columns: start, end, start, ...;
// an exhausted line answers NoMoreColumns.
class CColumnCursor {
public:
	explicit CColumnCursor( const CRleStroke* line ) : stroke( line ) {}
	int Peek() const { return atEnd ? stroke->End : stroke->Start; }
	// True when the next column ends a run, that is the cursor stands inside one.
	bool IsInsideRun() const { return atEnd; }
	void Next()
	{
		if( atEnd ) {
			stroke++;
			atEnd = false;
		} else if( stroke->Start != NoMoreColumns ) {
			atEnd = true;
		}
	}

private:
	const CRleStroke* stroke;
	bool atEnd = false;
};

struct CContourChain;

// Which open chain has an end at a column of the current vertex row, and
// whether that end is the chain's head.
struct CEndEntry {
	int32_t IsHead = 0;
	CContourChain* Chain = nullptr;

	void Clear() { *this = CEndEntry(); }
};

// A step node is one word: the next node's address with the step's code in
// the low two bits.
using TStepNode = uintptr_t;

// An open chain: the steps of a future contour traced so far above the
// current line. Outer type when HeadX < TailX, hole type when HeadX > TailX.
struct CContourChain {
	TStepNode* Head = nullptr;
	TStepNode* Tail = nullptr;
	int16_t HeadX = 0;
	int16_t TailX = 0;
	int64_t StepCount = 0;
	// The contours already closed inside the region this chain will enclose.
	Twk::CTree<Twk::CTreeBase, Twk::CTreeBase, CContour> Closed;
	// The list of live chains, so that an interrupted sweep frees every one.
	CContourChain* PreviousLive = nullptr;
	CContourChain* NextLive = nullptr;

	bool IsHoleType() const { return HeadX > TailX; }
	int Span() const { return std::abs( HeadX - TailX ); }
};

} // namespace

// CContourizer ---------------------------------------------------------------

// The sweep; lives while one contour image is built.
class CContourizer {
public:
	CContourizer( CContourImage& owner, int width );
	~CContourizer();
	CContourizer( const CContourizer& ) = delete;
	CContourizer& operator=( const CContourizer& ) = delete;

	// Processes count consecutive lines after those of earlier calls.
	void AddLines( const CRleStroke* lines, int count );
	// Processes the empty line, which closes every chain still open.
	void Finish();

private:
	CContourImage& owner;
	const int width;
	int lineIndex = 0;
	Twk::CArray<CRleStroke> previousLine;
	Twk::CArray<CEndEntry> endTable;
	CEndEntry pending;
	Twk::CArray<CContourChain*> nesting;
	Twk::CBlockManager stepPool;
	Twk::CBlockManager chainPool;
	CContourChain* liveChains = nullptr;

	void ProcessLine( const CRleStroke* previous, const CRleStroke* current );
	void PassThrough( int x );
	void Crack( int x1, int x2, bool aboveBlack, bool joinAtX2 );

	CContourChain* NewChain( int x1, int x2, bool aboveBlack );
	void ReleaseChain( CContourChain* chain );
	void PutBefore( CContourChain& chain, TContourCode code, int count );
	void PutAfter( CContourChain& chain, TContourCode code, int count );
	void PutHorizontalBefore( CContourChain& chain, TContourCode code, int count );
	void Extend( CEndEntry& end, TContourCode code, int count );
	void Close( CContourChain* chain, bool aboveBlack );
	void Join( CEndEntry& left, CEndEntry& right, int x1, int x2 );
	void TakeOverFarEnd( CContourChain& survivor, CContourChain& merged );
	void Push( CContourChain* chain ) { nesting.push_back( chain ); }
	void Pop();
	void PopIfTop( CContourChain* chain );
	CContourChain* Top() const { return nesting.empty() ? nullptr : nesting.back(); }
	Twk::CTreeBase& InnermostCollection();
};

namespace {

// Room for the previous line and the nesting stack before they need to grow.
constexpr size_t PreviousLineWords = 200;
constexpr size_t NestingDepth = 100;
constexpr size_t PoolChunkSize = 65536;

} // namespace

CContourizer::CContourizer( CContourImage& owner, int width ) :
	owner( owner ),
	width( width ),
	endTable( static_cast<size_t>( width ) + 1 ),
	stepPool( sizeof( TStepNode ), PoolChunkSize ),
	chainPool( sizeof( CContourChain ), PoolChunkSize )
{
	previousLine.reserve( PreviousLineWords );
	previousLine.push_back( RleTerminator );
	nesting.reserve( NestingDepth );
}

CContourizer::~CContourizer()
{
	// Chains left open by an interrupted sweep own the contours they collected.
	while( liveChains != nullptr ) {
		CContourChain* chain = liveChains;
		liveChains = chain->NextLive;
		chain->~CContourChain();
	}
	stepPool.FreeAll();
	chainPool.FreeAll();
}

void CContourizer::AddLines( const CRleStroke* lines, int count )
{
	if( count <= 0 ) {
		return;
	}
	TWK_ASSERT( lines != nullptr );
	const CRleStroke* previous = previousLine.data();
	const CRleStroke* current = lines;
	for( int i = 0; i < count; i++ ) {
		ProcessLine( previous, current );
		previous = current;
		while( !IsTerminator( *current ) ) {
			current++;
		}
		current++;
	}
	previousLine.assign( previous, current );
}

void CContourizer::Finish()
{
	const CRleStroke emptyLine[] = { RleTerminator };
	const CRleStroke* previous = previousLine.data();
	ProcessLine( previous, emptyLine );
	previousLine.assign( emptyLine, emptyLine + 1 );
	TWK_ASSERT( liveChains == nullptr && nesting.empty() );
}

// Walks the vertex row between the previous line (above) and the current one
// as pairs of columns (x1, x2): a horizontal crack where the two lines differ,
// or a vertical crack passing straight through where both change at one column.
void CContourizer::ProcessLine( const CRleStroke* previous, const CRleStroke* current )
{
	CColumnCursor above( previous );
	CColumnCursor below( current );
	while( true ) {
		const int p = above.Peek();
		const int c = below.Peek();
		if( p == NoMoreColumns && c == NoMoreColumns ) {
			break;
		}
		int x1;
		bool aboveBlack;
		int aboveCandidate;
		int belowCandidate;
		if( p < c ) {
			x1 = p;
			aboveBlack = !above.IsInsideRun();
			above.Next();
			aboveCandidate = above.Peek();
			belowCandidate = c;
		} else {
			x1 = c;
			below.Next();
			aboveBlack = above.IsInsideRun();
			aboveCandidate = p;
			belowCandidate = below.Peek();
		}
		int x2;
		bool joinAtX2;
		if( aboveCandidate < belowCandidate ) {
			x2 = aboveCandidate;
			above.Next();
			joinAtX2 = false;
		} else {
			x2 = belowCandidate;
			below.Next();
			joinAtX2 = aboveCandidate == belowCandidate;
		}
		TWK_ASSERT( x2 <= width );
		if( x1 == x2 ) {
			PassThrough( x1 );
		} else {
			Crack( x1, x2, aboveBlack, joinAtX2 );
		}
	}
	TWK_ASSERT( pending.Chain == nullptr );
	// Every end on a transition column of the current line goes down one row.
	for( const CRleStroke* stroke = current; !IsTerminator( *stroke ); stroke++ ) {
		for( const int x : { static_cast<int>( stroke->Start ), static_cast<int>( stroke->End ) } ) {
			const CEndEntry& entry = endTable[x];
			TWK_ASSERT( entry.Chain != nullptr );
			if( entry.IsHead != 0 ) {
				PutBefore( *entry.Chain, CC_Up, 1 );
			} else {
				PutAfter( *entry.Chain, CC_Down, 1 );
			}
		}
	}
	lineIndex++;
}

void CContourizer::PassThrough( int x )
{
	CContourChain* chain = pending.Chain != nullptr ? pending.Chain : endTable[x].Chain;
	TWK_ASSERT( chain != nullptr );
	if( Top() == chain ) {
		Pop();
	} else {
		Push( chain );
	}
}

// A horizontal crack [x1, x2): black above it (walked leftwards) or below it
// (walked rightwards). The pending entry carries a chain across a vertex where
// black pixels touch only at a corner, which makes them one component.
void CContourizer::Crack( int x1, int x2, bool aboveBlack, bool joinAtX2 )
{
	TWK_ASSERT( x1 < x2 );
	CEndEntry& left = pending.Chain != nullptr ? pending : endTable[x1];
	CEndEntry& right = endTable[x2];
	const TContourCode code = aboveBlack ? CC_Left : CC_Right;
	const int count = x2 - x1;
	if( left.Chain == nullptr && right.Chain == nullptr ) {
		TWK_ASSERT( !joinAtX2 );
		NewChain( x1, x2, aboveBlack );
	} else if( left.Chain == nullptr ) {
		if( aboveBlack && joinAtX2 ) {
			pending = right;
			NewChain( x1, x2, aboveBlack );
		} else {
			Extend( right, code, count );
		}
	} else if( right.Chain == nullptr ) {
		TWK_ASSERT( !joinAtX2 );
		Extend( left, code, count );
	} else if( aboveBlack && joinAtX2 ) {
		const CEndEntry saved = right;
		Extend( left, code, count );
		pending = saved;
	} else {
		if( left.Chain == right.Chain ) {
			Close( left.Chain, aboveBlack );
		} else {
			Join( left, right, x1, x2 );
		}
		pending.Clear();
	}
}

CContourChain* CContourizer::NewChain( int x1, int x2, bool aboveBlack )
{
	CContourChain* chain = new( chainPool.Alloc() ) CContourChain;
	chain->NextLive = liveChains;
	if( liveChains != nullptr ) {
		liveChains->PreviousLive = chain;
	}
	liveChains = chain;
	// The first step, then the rest after it.
	auto* node = static_cast<TStepNode*>( stepPool.Alloc() );
	const TContourCode code = aboveBlack ? CC_Left : CC_Right;
	*node = code;
	chain->Head = node;
	chain->Tail = node;
	chain->StepCount = 1;
	PutAfter( *chain, code, x2 - x1 - 1 );
	chain->HeadX = static_cast<int16_t>( aboveBlack ? x2 : x1 );
	chain->TailX = static_cast<int16_t>( aboveBlack ? x1 : x2 );
	endTable[chain->HeadX] = CEndEntry{ 1, chain };
	endTable[chain->TailX] = CEndEntry{ 0, chain };
	return chain;
}

void CContourizer::ReleaseChain( CContourChain* chain )
{
	if( chain->PreviousLive != nullptr ) {
		chain->PreviousLive->NextLive = chain->NextLive;
	} else {
		liveChains = chain->NextLive;
	}
	if( chain->NextLive != nullptr ) {
		chain->NextLive->PreviousLive = chain->PreviousLive;
	}
	chain->~CContourChain();
	chainPool.Free( chain );
}

void CContourizer::PutBefore( CContourChain& chain, TContourCode code, int count )
{
	for( int i = 0; i < count; i++ ) {
		auto* node = static_cast<TStepNode*>( stepPool.Alloc() );
		*node = reinterpret_cast<TStepNode>( chain.Head ) | code;
		chain.Head = node;
	}
	chain.StepCount += count;
}

void CContourizer::PutAfter( CContourChain& chain, TContourCode code, int count )
{
	for( int i = 0; i < count; i++ ) {
		auto* node = static_cast<TStepNode*>( stepPool.Alloc() );
		*node = code;
		*chain.Tail = reinterpret_cast<TStepNode>( node ) | ( *chain.Tail & 3 );
		chain.Tail = node;
	}
	chain.StepCount += count;
}

// Horizontal steps before the head move it: leftwards steps start further right.
void CContourizer::PutHorizontalBefore( CContourChain& chain, TContourCode code, int count )
{
	TWK_ASSERT( ( code == CC_Right || code == CC_Left ) && count >= 1 );
	PutBefore( chain, code, count );
	chain.HeadX = static_cast<int16_t>( chain.HeadX + ( code == CC_Left ? count : -count ) );
}

// Moves a chain's end along a crack to the crack's other column.
void CContourizer::Extend( CEndEntry& end, TContourCode code, int count )
{
	CContourChain* chain = end.Chain;
	const int32_t isHead = end.IsHead;
	const bool wasHoleType = chain->IsHoleType();
	int column;
	if( isHead != 0 ) {
		PutHorizontalBefore( *chain, code, count );
		column = chain->HeadX;
	} else {
		TWK_ASSERT( count >= 1 );
		PutAfter( *chain, code, count );
		chain->TailX = static_cast<int16_t>( chain->TailX + ( code == CC_Left ? -count : count ) );
		column = chain->TailX;
	}
	TWK_ASSERT( column >= 0 && column <= width );
	end.Clear();
	endTable[column] = CEndEntry{ isHead, chain };
	// The sweep enters a chain at its left end and leaves it at its right end.
	if( wasHoleType != ( isHead != 0 ) ) {
		Push( chain );
	} else {
		Pop();
	}
}

void CContourizer::Close( CContourChain* chain, bool aboveBlack )
{
	TWK_ASSERT( aboveBlack != chain->IsHoleType() );
	PopIfTop( chain );
	for( const int x : { static_cast<int>( chain->HeadX ), static_cast<int>( chain->TailX ) } ) {
		if( endTable[x].Chain == chain ) {
			endTable[x].Clear();
		}
	}
	PutHorizontalBefore( *chain, chain->IsHoleType() ? CC_Right : CC_Left, chain->Span() );
	TWK_ASSERT( chain->HeadX == chain->TailX );
	TWK_ASSERT( chain->StepCount <= INT32_MAX );
	// The codes from the head in walk order; the nodes go back to their pool.
	CContour* contour = CContour::Create( &owner, MakePointWord( chain->HeadX, lineIndex ), static_cast<int>( chain->StepCount ) );
	TContourCode* codes = contour->Codes();
	TStepNode* node = chain->Head;
	for( int64_t i = 0; i < chain->StepCount; i++ ) {
		const TStepNode word = *node;
		codes[i] = static_cast<TContourCode>( word & 3 );
		stepPool.Free( node );
		node = reinterpret_cast<TStepNode*>( word & ~TStepNode{ 3 } );
	}
	chain->Head = nullptr;
	chain->Tail = nullptr;
	contour->MoveChildrenFrom( chain->Closed );
	Twk::CTreeBase& collection = InnermostCollection();
	collection.AppendChild( contour );
	ReleaseChain( chain );
	MeasureContour( *contour );
}

// Joins two different chains along the crack between their ends at x1 and x2.
void CContourizer::Join( CEndEntry& left, CEndEntry& right, int x1, int x2 )
{
	CContourChain* first = left.Chain;
	CContourChain* second = right.Chain;
	const int count = x2 - x1;
	if( left.IsHead != 0 ) {
		TWK_ASSERT( right.IsHead == 0 );
		PutHorizontalBefore( *first, CC_Left, count );
		*second->Tail = reinterpret_cast<TStepNode>( first->Head ) | ( *second->Tail & 3 );
	} else {
		TWK_ASSERT( right.IsHead != 0 );
		PutHorizontalBefore( *second, CC_Right, count );
		*first->Tail = reinterpret_cast<TStepNode>( second->Head ) | ( *first->Tail & 3 );
	}
	left.Clear();
	right.Clear();
	if( first->IsHoleType() == second->IsHoleType() ) {
		first->Closed.MoveChildrenFrom( second->Closed );
		TakeOverFarEnd( *first, *second );
		if( Top() == second ) {
			nesting.back() = first;
		}
		ReleaseChain( second );
	} else {
		CContourChain* outer = first->Span() >= second->Span() ? first : second;
		CContourChain* inner = outer == first ? second : first;
		TakeOverFarEnd( *outer, *inner );
		PopIfTop( inner );
		PopIfTop( outer );
		TWK_ASSERT( Top() != inner && Top() != outer );
		InnermostCollection().MoveChildrenFrom( inner->Closed );
		ReleaseChain( inner );
	}
}

// The survivor of a join, whose walk now runs into or out of the merged
// chain's, takes over the merged chain's far end.
void CContourizer::TakeOverFarEnd( CContourChain& survivor, CContourChain& merged )
{
	const bool headMeets = survivor.HeadX == merged.TailX;
	const bool tailMeets = survivor.TailX == merged.HeadX;
	TWK_ASSERT( headMeets != tailMeets );
	int column;
	if( !headMeets ) {
		survivor.TailX = merged.TailX;
		survivor.Tail = merged.Tail;
		column = survivor.TailX;
	} else {
		survivor.HeadX = merged.HeadX;
		survivor.Head = merged.Head;
		column = survivor.HeadX;
	}
	survivor.StepCount += merged.StepCount;
	merged.Head = nullptr;
	merged.Tail = nullptr;
	TWK_ASSERT( endTable[column].Chain == &merged );
	endTable[column].Chain = &survivor;
}

void CContourizer::Pop()
{
	TWK_ASSERT( !nesting.empty() );
	nesting.pop_back();
}

void CContourizer::PopIfTop( CContourChain* chain )
{
	if( Top() == chain ) {
		nesting.pop_back();
	}
}

Twk::CTreeBase& CContourizer::InnermostCollection()
{
	CContourChain* top = Top();
	if( top != nullptr ) {
		return top->Closed;
	}
	return owner;
}

// CContourImage --------------------------------------------------------------

CContourImage::CContourImage( const Twk::CPtr<::CRLEImageData>& block )
{
	TWK_ASSERT( block != nullptr );
	// Blocks come from hosts: a damaged one must not be read past its guard.
	TWK_ASSERT( ::CRLEImageData::IsValid( block.Ptr() ) );
	Build( block->Lines(), block->Width(), block->LineCount() );
}

CContourImage::CContourImage( const CRleStroke* lines, int width, int lineCount )
{
	TWK_ASSERT( width >= 1 && width <= MaxRleWidth && lineCount >= 0 && lineCount <= MaxRleWidth );
	TWK_ASSERT( lines != nullptr || lineCount == 0 );
	Build( lines, width, lineCount );
}

void CContourImage::Build( const CRleStroke* lines, int width, int lineCount )
{
	{
		CContourizer contourizer( *this, width );
		contourizer.AddLines( lines, lineCount );
		contourizer.Finish();
	}
	// The image's area sums every contour of the tree; its rectangle unites the
	// top-level contours' non-empty rectangles.
	int64_t total = 0;
	Twk::CArray<const CContour*> stack;
	for( const CContour* contour = GetFirstChild(); contour != nullptr; contour = contour->GetNextSibling() ) {
		stack.push_back( contour );
	}
	while( !stack.empty() ) {
		const CContour* contour = stack.back();
		stack.pop_back();
		total += contour->Area;
		for( const CContour* child = contour->GetFirstChild(); child != nullptr; child = child->GetNextSibling() ) {
			stack.push_back( child );
		}
	}
	TWK_ASSERT( total >= 0 && total <= INT32_MAX );
	Area = static_cast<int32_t>( total );
	const CContour* first = GetFirstChild();
	Rect = first != nullptr ? first->Rect : CContourRect();
	for( const CContour* contour = first; contour != nullptr; contour = contour->GetNextSibling() ) {
		if( Rect.IsEmpty() ) {
			Rect = contour->Rect.IsEmpty() ? CContourRect() : contour->Rect;
		} else if( !contour->Rect.IsEmpty() ) {
			Rect.Left = std::min( Rect.Left, contour->Rect.Left );
			Rect.Top = std::min( Rect.Top, contour->Rect.Top );
			Rect.Right = std::max( Rect.Right, contour->Rect.Right );
			Rect.Bottom = std::max( Rect.Bottom, contour->Rect.Bottom );
		}
	}
}

} // namespace Image
