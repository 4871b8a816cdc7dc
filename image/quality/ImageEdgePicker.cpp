// The edge picker: both passes in one walk down the response image. The row
// pass tests each pixel against its left and right neighbours; the column
// pass tests it against the pixels above and below, on a ring of the 2 Step +
// 1 rows around it, which gives the same edges and cell values as the row
// pass over the transposed image without transposing anything. Each row's
// edge flags are computed sixteen pixels at a time, then turned into runs
// (the union of both passes: touching runs merge) and cell values, which go
// into their cell's record once a line.
#include "image/quality/ImageEdgePicker.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"

#include "framework/Errors.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Image {

namespace {

constexpr int MinThreshold = 1;
constexpr int MaxThreshold = 254;
constexpr int MinStep = 1;
constexpr int MaxStep = 49;
// The level of no response.
constexpr int Zero = 128;

// Flags of a pixel's row of edge flags.
constexpr uint8_t RowEdge = 1;
constexpr uint8_t ColumnEdge = 2;

typedef uint8_t CBytes16 __attribute__( ( vector_size( 16 ) ) );

inline CBytes16 Load( const uint8_t* p )
{
	CBytes16 v;
	std::memcpy( &v, p, sizeof( v ) );
	return v;
}

inline CBytes16 Splat( uint8_t value )
{
	return CBytes16{} + value;
}

// All ones where the pixel p between the neighbours a and b is the negative
// (or zero) side of a crossing whose contrast |after - before| exceeds the
// threshold.
inline CBytes16 EdgeLanes( CBytes16 p, CBytes16 a, CBytes16 b, CBytes16 before, CBytes16 after, CBytes16 threshold )
{
	const CBytes16 zero = Splat( Zero );
	const CBytes16 aAbove = reinterpret_cast<CBytes16>( a > zero );
	const CBytes16 bAbove = reinterpret_cast<CBytes16>( b > zero );
	const CBytes16 aBelow = reinterpret_cast<CBytes16>( a < zero );
	const CBytes16 bBelow = reinterpret_cast<CBytes16>( b < zero );
	const CBytes16 negative = reinterpret_cast<CBytes16>( p < zero );
	const CBytes16 atZero = reinterpret_cast<CBytes16>( p == zero );
	const CBytes16 candidate = ( negative & ( aAbove | bAbove ) ) | ( atZero & ( ( aBelow & bAbove ) | ( aAbove & bBelow ) ) );
	const CBytes16 contrast = after > before ? after - before : before - after;
	return candidate & reinterpret_cast<CBytes16>( contrast > threshold );
}

inline bool IsEdge( int p, int a, int b, int before, int after, int threshold )
{
	bool candidate = false;
	if( p < Zero ) {
		candidate = a > Zero || b > Zero;
	} else if( p == Zero ) {
		candidate = ( a < Zero && b > Zero ) || ( a > Zero && b < Zero );
	}
	return candidate && std::abs( after - before ) > threshold;
}

// Sets flag at x in [step, width - step) where the row pass finds an edge.
void FlagRowEdges( const uint8_t* line, int width, int step, int threshold, uint8_t* flags )
{
	const CBytes16 limit = Splat( static_cast<uint8_t>( threshold ) );
	const CBytes16 flag = Splat( RowEdge );
	int x = step;
	for( ; x + 16 <= width - step; x += 16 ) {
		const CBytes16 edges = EdgeLanes( Load( line + x ), Load( line + x - 1 ), Load( line + x + 1 ), Load( line + x - step ),
			Load( line + x + step ), limit );
		const CBytes16 old = Load( flags + x );
		const CBytes16 set = old | ( edges & flag );
		std::memcpy( flags + x, &set, sizeof( set ) );
	}
	for( ; x < width - step; x++ ) {
		if( IsEdge( line[x], line[x - 1], line[x + 1], line[x - step], line[x + step], threshold ) ) {
			flags[x] |= RowEdge;
		}
	}
}

// The same along the columns: the rows step above, one above, the row
// itself, one below and step below.
void FlagColumnEdges( const uint8_t* before, const uint8_t* above, const uint8_t* line, const uint8_t* below, const uint8_t* after,
	int width, int threshold, uint8_t* flags )
{
	const CBytes16 limit = Splat( static_cast<uint8_t>( threshold ) );
	const CBytes16 flag = Splat( ColumnEdge );
	int x = 0;
	for( ; x + 16 <= width; x += 16 ) {
		const CBytes16 edges = EdgeLanes( Load( line + x ), Load( above + x ), Load( below + x ), Load( before + x ), Load( after + x ), limit );
		const CBytes16 old = Load( flags + x );
		const CBytes16 set = old | ( edges & flag );
		std::memcpy( flags + x, &set, sizeof( set ) );
	}
	for( ; x < width; x++ ) {
		if( IsEdge( line[x], above[x], below[x], before[x], after[x], threshold ) ) {
			flags[x] |= ColumnEdge;
		}
	}
}

// The first x from x on, below limit, with a flag, or limit.
int NextFlag( const uint8_t* flags, int x, int limit )
{
	for( ; x + 8 <= limit; x += 8 ) {
		uint64_t word;
		std::memcpy( &word, flags + x, sizeof( word ) );
		if( word != 0 ) {
			return x + std::countr_zero( word ) / 8;
		}
	}
	for( ; x < limit && flags[x] == 0; x++ ) {
	}
	return x;
}

// The runs of a line's edge flags, written from out on, and the values of
// its edge pixels in the cells of its cell row: each cell's values of the
// line go into its record at once. Answers the word after the runs.
CRleStroke* WriteEdgeLine( const uint8_t* flags, int width, int cellWidth, int columns, const uint8_t* line, const uint8_t* before,
	const uint8_t* after, int step, CIntStatistics* cells, CRleStroke* out )
{
	// Runs go on across cell borders.
	bool inside = false;
	int start = 0;
	for( int c = 0; c < columns; c++ ) {
		const int end = std::min( width, ( c + 1 ) * cellWidth );
		// All values are at least 0, so that a cell's Min, compared from 0,
		// stays 0.
		int32_t count = 0;
		int32_t sum = 0;
		int32_t squares = 0;
		int32_t largest = 0;
		for( int x = c * cellWidth; x < end; ) {
			if( !inside ) {
				x = NextFlag( flags, x, end );
				if( x == end ) {
					break;
				}
				inside = true;
				start = x;
			}
			for( ; x < end && flags[x] != 0; x++ ) {
				// Row-pass edges lie at least step pixels inside the line;
				// column-pass edges only on lines with rows step above and below.
				if( ( flags[x] & RowEdge ) != 0 ) {
					const int v0 = std::abs( line[x - step] - Zero );
					const int v1 = std::abs( line[x + step] - Zero );
					count += 2;
					sum += v0 + v1;
					squares += v0 * v0 + v1 * v1;
					largest = std::max( largest, std::max( v0, v1 ) );
				}
				if( ( flags[x] & ColumnEdge ) != 0 ) {
					const int v0 = std::abs( before[x] - Zero );
					const int v1 = std::abs( after[x] - Zero );
					count += 2;
					sum += v0 + v1;
					squares += v0 * v0 + v1 * v1;
					largest = std::max( largest, std::max( v0, v1 ) );
				}
			}
			if( x < end ) {
				*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
				inside = false;
			}
		}
		cells[c].AddValues( count, sum, squares, 0, largest );
	}
	if( inside ) {
		*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( width ) };
	}
	return out;
}

int CellCount( int length, int side )
{
	return static_cast<int>( ( static_cast<int64_t>( length ) + side - 1 ) / side );
}

} // namespace

CImageEdgePickerParams::CImageEdgePickerParams( int32_t threshold, int32_t step, int32_t cellSize ) :
	Threshold( threshold ), Step( step ), CellWidth( cellSize ), CellHeight( cellSize )
{
	if( threshold < MinThreshold || threshold > MaxThreshold ) {
		TWK_INTERNAL_ERROR( "edge threshold out of range" );
	}
	if( step < MinStep || step > MaxStep ) {
		TWK_INTERNAL_ERROR( "edge step out of range" );
	}
	if( cellSize < 1 ) {
		TWK_INTERNAL_ERROR( "cell size below 1" );
	}
}

void CImageEdgePicker::PickEdges( Twk::CPtr<IImage>& result, IImage* image, const CImageEdgePickerParams& pickParams,
	CMatrixContainer<CIntStatistics>& cells )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the response image is not gray" );
	}
	if( pickParams.Threshold < MinThreshold || pickParams.Threshold > MaxThreshold ) {
		TWK_INTERNAL_ERROR( "edge threshold out of range" );
	}
	// Held by the parameters' constructor; fields set by hand are checked
	// here, since a step or cell of 0 would read outside the lines.
	TWK_ASSERT( pickParams.Step >= MinStep && pickParams.Step <= MaxStep && pickParams.CellWidth >= 1 && pickParams.CellHeight >= 1 );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const int step = pickParams.Step;
	const int threshold = pickParams.Threshold;
	const int cellWidth = pickParams.CellWidth;
	const int cellHeight = pickParams.CellHeight;
	CMatrixContainer<CIntStatistics> grid( CellCount( height, cellHeight ), CellCount( width, cellWidth ) );
	const Twk::CPtr<IImage> edges = GetImageServices()->CreateBWMemoryImage( info.Ptr() );
	{
		const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
		const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( edges.Ptr() );
		// The rows from y - step to y + step, copied.
		const int ringRows = std::min( height, 2 * step + 1 );
		const size_t rowBytes = static_cast<size_t>( width );
		std::vector<uint8_t> ring( static_cast<size_t>( ringRows ) * rowBytes );
		const auto row = [&]( int y ) { return ring.data() + static_cast<size_t>( y % ringRows ) * rowBytes; };
		int rowsRead = 0;
		std::vector<uint8_t> flags( rowBytes );
		for( int y = 0; y < height; y++ ) {
			for( ; rowsRead < std::min( height, y + step + 1 ); rowsRead++ ) {
				const CGrayColor* source = reader->GetLine( rowsRead );
				std::memcpy( row( rowsRead ), source, rowBytes );
				reader->ReleaseLine( rowsRead );
			}
			const uint8_t* line = row( y );
			std::fill( flags.begin(), flags.end(), uint8_t{ 0 } );
			if( width > 2 * step ) {
				FlagRowEdges( line, width, step, threshold, flags.data() );
			}
			const bool columnPass = y >= step && y < height - step;
			const uint8_t* before = columnPass ? row( y - step ) : nullptr;
			const uint8_t* after = columnPass ? row( y + step ) : nullptr;
			if( columnPass ) {
				FlagColumnEdges( before, row( y - 1 ), line, row( y + 1 ), after, width, threshold, flags.data() );
			}
			CIntStatistics* const cellRow = grid.Records().data() + static_cast<size_t>( y / cellHeight ) * static_cast<size_t>( grid.Columns() );
			CRleStroke* const buffer = writer->GetLineBuffer( y );
			CRleStroke* run = WriteEdgeLine( flags.data(), width, cellWidth, grid.Columns(), line, before, after, step, cellRow, buffer );
			*run++ = RleTerminator;
			writer->CommitLine( y, run );
			writer->ReleaseLine( y );
		}
	}
	params = pickParams;
	edgeImage = edges;
	cells = std::move( grid );
	result = edges;
}

} // namespace Image
