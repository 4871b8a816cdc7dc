#include "image/color/NeighbouringLinesProcessor.h"

#include "image/model/RleLine.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// Buffers only grow, so that a pass allocates once for its widest segment.
template<class T>
T* Room( Twk::CArray<T>& buffer, int count )
{
	if( buffer.size() < static_cast<size_t>( count ) ) {
		buffer.resize( static_cast<size_t>( count ) );
	}
	return buffer.data();
}

int16_t Column( int value )
{
	return static_cast<int16_t>( value );
}

// The gaps of runs (sorted, inside [0, n)) within [0, n), each moved by shift.
void WriteGaps( const CRleStroke* runs, int n, int shift, CRleStroke* out )
{
	int from = 0;
	for( ; !IsTerminator( *runs ); runs++ ) {
		if( runs->Start > from ) {
			*out++ = CRleStroke{ Column( from + shift ), Column( runs->Start + shift ) };
		}
		from = runs->End;
	}
	if( from < n ) {
		*out++ = CRleStroke{ Column( from + shift ), Column( n + shift ) };
	}
	*out = RleTerminator;
}

} // namespace

void CNeighbouringLinesProcessor::SetWidth( int newWidth )
{
	TWK_ASSERT( newWidth >= 1 && newWidth <= MaxRleWidth );
	width = newWidth;
}

void CNeighbouringLinesProcessor::SetRunLineRows( const CRleStroke* above, const CRleStroke* line, const CRleStroke* below )
{
	isRunLineMode = true;
	runLineRows[0] = above;
	runLineRows[1] = line;
	runLineRows[2] = below;
}

void CNeighbouringLinesProcessor::SetGrayRows( int newThreshold, const CGrayColor* above, const CGrayColor* row, const CGrayColor* below )
{
	isRunLineMode = false;
	threshold = newThreshold;
	grayRows[0] = above;
	grayRows[1] = row;
	grayRows[2] = below;
}

void CNeighbouringLinesProcessor::ExtractRleWindow( const CRleStroke* line, int from, int to, Twk::CArray<CRleStroke>& out, bool inverted )
{
	const int low = std::max( from, 0 );
	const int high = inverted ? std::min( width, to ) : to;
	CRleStroke* const output = Room( out, MaxRleLineWords( std::max( to - from, 0 ) ) );
	if( line == nullptr || high <= low ) {
		*output = RleTerminator;
		return;
	}
	if( !inverted ) {
		CutRleLine( line, low, high, output, -from );
		return;
	}
	// The black runs relative to low, then their gaps, moved to window columns.
	CutRleLine( line, low, high, Room( scratchRuns, MaxRleLineWords( high - low ) ), -low );
	WriteGaps( scratchRuns.data(), high - low, low - from, output );
}

void CNeighbouringLinesProcessor::ExtractGrayWindow( const CGrayColor* row, int from, int to, int level, Twk::CArray<CRleStroke>& out,
	bool inverted ) const
{
	const int low = std::max( from, 0 );
	const int high = std::min( width, to );
	CRleStroke* output = Room( out, MaxRleLineWords( std::max( to - from, 0 ) ) );
	if( row != nullptr ) {
		// Inverted, the ink is the gaps of the runs at or above the level.
		for( int x = low; x < high; ) {
			if( ( row[x] >= level ) == inverted ) {
				x++;
				continue;
			}
			const int runStart = x;
			while( x < high && ( row[x] >= level ) != inverted ) {
				x++;
			}
			*output++ = CRleStroke{ Column( runStart - from ), Column( x - from ) };
		}
	}
	*output = RleTerminator;
}

void CNeighbouringLinesProcessor::setSegment( int newStart, int newEnd )
{
	if( newEnd - newStart < 1 ) {
		TWK_INTERNAL_ERROR( "a row segment shorter than one pixel" );
	}
	TWK_ASSERT( width >= 1 );
	start = newStart;
	end = newEnd;
	length = newEnd - newStart;
}

void CNeighbouringLinesProcessor::extractBandRow( int index, bool inverted )
{
	if( isRunLineMode ) {
		ExtractRleWindow( runLineRows[index], start - 1, end + 1, bandRows[index], inverted );
	} else {
		ExtractGrayWindow( grayRows[index], start - 1, end + 1, threshold, bandRows[index], inverted );
	}
}

void CNeighbouringLinesProcessor::cutCurrentRow( Twk::CArray<CRleStroke>& inkRuns )
{
	CutRleLine( bandRows[1].data(), 1, length + 1, Room( inkRuns, MaxRleLineWords( length ) ), start - 1 );
}

void CNeighbouringLinesProcessor::ProcessNeighbouringLines( Twk::CArray<CRleStroke>& inkRuns, Twk::CArray<int32_t>& neighbourCounts,
	bool inverted, int newStart, int newEnd )
{
	setSegment( newStart, newEnd );
	for( int index = 0; index < 3; index++ ) {
		extractBandRow( index, inverted );
	}
	CountNeighbours( neighbourCounts );
	cutCurrentRow( inkRuns );
}

void CNeighbouringLinesProcessor::ProcessCurrentLine( Twk::CArray<CRleStroke>& inkRuns, bool inverted, int newStart, int newEnd )
{
	setSegment( newStart, newEnd );
	extractBandRow( 1, inverted );
	cutCurrentRow( inkRuns );
}

void CNeighbouringLinesProcessor::countColumns( const CRleStroke* const* lines, int count )
{
	int32_t* const counts = Room( columnCounts, length + 3 );
	std::fill( counts, counts + length + 3, 0 );
	for( int k = 0; k < count; k++ ) {
		for( const CRleStroke* run = lines[k]; !IsTerminator( *run ); run++ ) {
			counts[run->Start]++;
			counts[run->End]--;
		}
	}
	for( int column = 1; column < length + 2; column++ ) {
		counts[column] += counts[column - 1];
	}
}

void CNeighbouringLinesProcessor::CountNeighbours( Twk::CArray<int32_t>& out )
{
	const CRleStroke* const lines[3] = { bandRows[0].data(), bandRows[1].data(), bandRows[2].data() };
	countColumns( lines, 3 );
	const int32_t* const counts = columnCounts.data();
	int32_t* const result = Room( out, length );
	for( int i = 0; i < length; i++ ) {
		result[i] = counts[i] + counts[i + 1] + counts[i + 2];
	}
	// Each ink pixel of row y is not its own neighbour.
	for( const CRleStroke* run = bandRows[1].data(); !IsTerminator( *run ); run++ ) {
		const int last = std::min( length, run->End - 1 );
		for( int k = std::max( run->Start - 1, 0 ); k < last; k++ ) {
			result[k]--;
		}
	}
}

void CNeighbouringLinesProcessor::CountBlockPixels( const CRleStroke* p, const CRleStroke* q, int ox, Twk::CArray<int32_t>& out )
{
	TWK_ASSERT( p != nullptr && q != nullptr && length >= 1 );
	const CRleStroke* const lines[2] = { p, q };
	countColumns( lines, 2 );
	const int32_t* const counts = columnCounts.data();
	int32_t* const result = Room( out, length );
	// The window reaches one column beyond each end, so partners outside
	// the segment are counted.
	int pair = 0;
	for( int i = -1; i <= length; i++ ) {
		pair += counts[i + 1];
		if( ( ( start - ox + i ) & 1 ) != 0 ) {
			if( i > 0 ) {
				result[i - 1] = pair;
			}
			if( i >= 0 && i < length ) {
				result[i] = pair;
			}
			pair = 0;
		}
	}
}

} // namespace Image
