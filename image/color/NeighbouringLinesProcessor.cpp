#include "image/color/NeighbouringLinesProcessor.h"

#include "image/model/RleLine.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>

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
	// Each run adds one over its columns, so the work follows the ink.
	const int columns = length + 3;
	int32_t* const counts = Room( columnCounts, columns );
	std::memset( counts, 0, sizeof( int32_t ) * static_cast<size_t>( columns ) );
	for( int k = 0; k < count; k++ ) {
		for( const CRleStroke* run = lines[k]; !IsTerminator( *run ); run++ ) {
			const int last = run->End;
			for( int column = run->Start; column < last; column++ ) {
				counts[column]++;
			}
		}
	}
}

template<class TSum>
void CNeighbouringLinesProcessor::sumNearInk( const CRleStroke* const* lines, int count, int32_t* result, TSum&& sum ) const
{
	// Pixel i (window column i + 1) sees the window columns i to i + 2, so
	// only the pixels within two columns before a run to its end have ink
	// about them; the others keep 0.
	const int n = length;
	std::memset( result, 0, sizeof( int32_t ) * static_cast<size_t>( n ) );
	for( int k = 0; k < count; k++ ) {
		for( const CRleStroke* run = lines[k]; !IsTerminator( *run ); run++ ) {
			const int last = std::min<int>( run->End, n );
			for( int i = std::max( run->Start - 2, 0 ); i < last; i++ ) {
				result[i] = sum( i );
			}
		}
	}
}

void CNeighbouringLinesProcessor::CountNeighbours( Twk::CArray<int32_t>& out )
{
	const CRleStroke* const lines[3] = { bandRows[0].data(), bandRows[1].data(), bandRows[2].data() };
	countColumns( lines, 3 );
	const int32_t* const counts = columnCounts.data();
	int32_t* const result = Room( out, length );
	sumNearInk( lines, 3, result, [counts]( int i ) { return counts[i] + counts[i + 1] + counts[i + 2]; } );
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
	// Pixel start + i pairs with the column before it when it is the second
	// of its chroma pair (start + i - ox odd), else with the one after; the
	// window reaches one column beyond each end, so partners outside the
	// segment are counted.
	const int phase = ( start - ox ) & 1;
	sumNearInk( lines, 2, result, [counts, phase]( int i ) {
		const int first = i + 1 - ( ( phase + i ) & 1 );
		return counts[first] + counts[first + 1];
	} );
}

} // namespace Image
