// Source lines a fetcher holds locked: one line for a scope, or the window of
// lines it holds while it walks down a band of result rows, each row reading
// a run of source lines that only moves down.
#pragma once

#include "framework/Errors.h"

#include <deque>
#include <utility>

namespace Image {

// Line y of the reader, locked for one scope.
template<class TReader>
class CLockedLine {
public:
	CLockedLine( TReader& reader, int y ) : reader( reader ), y( y ), line( reader.GetLine( y ) ) { TWK_ASSERT( line != nullptr ); }
	~CLockedLine() { reader.ReleaseLine( y ); }
	CLockedLine( const CLockedLine& ) = delete;
	CLockedLine& operator=( const CLockedLine& ) = delete;

	auto Line() const { return line; }

private:
	TReader& reader;
	const int y;
	const decltype( std::declval<TReader&>().GetLine( 0 ) ) line;
};

// Lines [first, first + size) are locked; those left behind are given back
// as the window moves, the rest when it goes (also on an exception).
template<class TReader, class TLine>
class CLockedLineWindow {
public:
	CLockedLineWindow( TReader& reader, int first ) : reader( reader ), first( first ) {}
	~CLockedLineWindow()
	{
		for( size_t i = 0; i < lines.size(); i++ ) {
			reader.ReleaseLine( first + static_cast<int>( i ) );
		}
	}
	CLockedLineWindow( const CLockedLineWindow& ) = delete;
	CLockedLineWindow& operator=( const CLockedLineWindow& ) = delete;

	// Holds lines from .. to (both included), no line before those held.
	void Cover( int from, int to )
	{
		TWK_ASSERT( lines.empty() || from >= first );
		while( !lines.empty() && first < from ) {
			lines.pop_front();
			reader.ReleaseLine( first );
			first++;
		}
		if( lines.empty() ) {
			first = from;
		}
		while( first + static_cast<int>( lines.size() ) <= to ) {
			lines.push_back( reinterpret_cast<TLine>( reader.GetLine( first + static_cast<int>( lines.size() ) ) ) );
		}
	}
	TLine operator[]( int y ) const { return lines[static_cast<size_t>( y - first )]; }

private:
	TReader& reader;
	int first;
	std::deque<TLine> lines;
};

} // namespace Image
