// The one-pass union-find over run lines that the connected areas and the
// edge objects share. Each run of a line joins the node of the first run of
// the line above that it touches and links the representatives of the
// further ones to that node's representative; at the end of a line in which
// something was linked, the line's records are pointed at representatives and
// the linked nodes are folded into theirs and parked, so that after every
// line the live nodes are exactly the connected pieces of the lines seen.
//
// A node type TNode is a tree node with the accessors of CJoinTraits<TNode>:
// Link (the node it was united into, null for a representative), Parked (set
// when it has been folded) and Fold (adds a node's counters to another's).
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Errors.h"
#include "framework/Tree.h"

#include <algorithm>

namespace Image::RunJoining {

template<class TNode>
struct CJoinTraits;

// One run of a line and the node that owns it; a line's records end with a
// terminator record.
template<class TNode>
struct CRunRecord {
	CRleStroke Run;
	TNode* Owner;
};

// The end of a chain of links.
template<class TNode>
TNode* Representative( TNode* node )
{
	using TTraits = CJoinTraits<TNode>;
	while( TTraits::Link( *node ) != nullptr ) {
		node = TTraits::Link( *node );
	}
	return node;
}

// Points node and every node of its chain directly at the representative and
// returns it.
template<class TNode>
TNode* ShortenChain( TNode* node )
{
	using TTraits = CJoinTraits<TNode>;
	TNode* const representative = Representative( node );
	while( node != representative ) {
		TNode* const next = TTraits::Link( *node );
		TTraits::Link( *node ) = representative;
		node = next;
	}
	return representative;
}

// Joins the runs of line (row y) to the records of the line above, writing
// one record a run and the terminator record from current on (room up to
// currentEnd). A run that joins nothing gets create(); every run is handed to
// addRun( node, run, overlap ), overlap being the columns it shares with the
// runs it joined. Eight-connected runs join when they touch at a corner too,
// four-connected ones only when they share a column. Answers one past the
// terminator record; united becomes true when some link was made.
template<bool FourConnected, class TNode, class TCreate, class TAddRun>
CRunRecord<TNode>* JoinLine( const CRunRecord<TNode>* previous, const CRleStroke* line, CRunRecord<TNode>* current,
	const CRunRecord<TNode>* currentEnd, bool& united, TCreate&& create, TAddRun&& addRun )
{
	using TTraits = CJoinTraits<TNode>;
	const CRunRecord<TNode>* cursor = previous;
	for( ; !IsTerminator( *line ); line++ ) {
		// The terminator record needs room too.
		if( currentEnd - current < 2 ) {
			TWK_INTERNAL_ERROR( "a line longer than its records allow" );
		}
		const int s = line->Start;
		const int e = line->End;
		while( !IsTerminator( cursor->Run ) && cursor->Run.End < s ) {
			cursor++;
		}
		TNode* node = nullptr;
		int overlap = 0;
		// A terminator record starts after every run.
		for( const CRunRecord<TNode>* above = cursor; above->Run.Start <= e; above++ ) {
			const int ps = above->Run.Start;
			const int pe = above->Run.End;
			if( FourConnected && !( pe > s && ps < e ) ) {
				continue;
			}
			overlap += std::min( e, pe ) - std::max( s, ps );
			if( node == nullptr ) {
				node = above->Owner;
				continue;
			}
			TNode* const survivor = Representative( node );
			TNode* const joined = Representative( above->Owner );
			if( joined != survivor ) {
				TTraits::Link( *joined ) = survivor;
				united = true;
			}
		}
		if( node == nullptr ) {
			node = create();
		}
		addRun( *node, *line, overlap );
		current->Run = *line;
		current->Owner = node;
		current++;
	}
	if( current == currentEnd ) {
		TWK_INTERNAL_ERROR( "a line longer than its records allow" );
	}
	current->Run = RleTerminator;
	current->Owner = nullptr;
	return current + 1;
}

// Folds nothing beyond the traits' counters.
struct CNoFurtherFold {
	template<class TNode>
	void operator()( TNode&, const TNode& ) const
	{
	}
};

// After a line in which something was linked: points the line's records
// (current) at representatives, and folds every linked node of the line
// above into its representative (the traits' counters, then foldMore(
// representative, node )), moving it from root to parked. Answers the number
// of nodes folded.
template<class TNode, class TFoldMore = CNoFurtherFold>
int SettleLine( const CRunRecord<TNode>* previous, CRunRecord<TNode>* current, Twk::CTreeBase& root, Twk::CTreeBase& parked,
	TFoldMore&& foldMore = {} )
{
	using TTraits = CJoinTraits<TNode>;
	for( ; !IsTerminator( current->Run ); current++ ) {
		current->Owner = Representative( current->Owner );
	}
	int folded = 0;
	for( ; !IsTerminator( previous->Run ); previous++ ) {
		TNode* const node = previous->Owner;
		if( TTraits::Link( *node ) == nullptr || TTraits::Parked( *node ) ) {
			continue;
		}
		TNode& representative = *Representative( node );
		TTraits::Fold( representative, *node );
		foldMore( representative, *node );
		TTraits::Parked( *node ) = true;
		root.DetachChild( node );
		parked.AppendChild( node );
		folded++;
	}
	return folded;
}

// Points every record of [begin, end) whose node was united at its
// representative, shortening the chains on the way.
template<class TNode>
void PointAtRepresentatives( CRunRecord<TNode>* begin, CRunRecord<TNode>* end )
{
	using TTraits = CJoinTraits<TNode>;
	for( ; begin != end; begin++ ) {
		if( begin->Owner != nullptr && TTraits::Link( *begin->Owner ) != nullptr ) {
			begin->Owner = ShortenChain( begin->Owner );
		}
	}
}

} // namespace Image::RunJoining
