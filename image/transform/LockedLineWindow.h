// The source lines a fetcher holds locked while it walks down a band of
// result rows, each row reading a run of source lines that only moves down.
#pragma once

#include "framework/Errors.h"

#include <deque>

namespace Image {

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
