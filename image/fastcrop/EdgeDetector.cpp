#include "image/fastcrop/EdgeDetector.h"

#include "framework/Errors.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace Image::FastCrop {

namespace {

// 361 = floor (sqrt (2 * 255^2)) + 1: every gx^2 + gy^2 has its entry.
constexpr int MagnitudeSide = 361;
constexpr int MaxMagnitude = 63;
// tan 22.5 degrees in 16-bit fixed point.
constexpr int64_t TanNumerator = 27146;
constexpr int64_t TanDenominator = 65536;
constexpr int GradientSide = 512;

enum TDirection { D_Horizontal = 0, D_Falling = 1, D_Vertical = 2, D_Rising = 3 };

int IntegerSqrt( int s )
{
	int root = static_cast<int>( std::sqrt( static_cast<double>( s ) ) );
	while( root * root > s ) {
		root--;
	}
	while( ( root + 1 ) * ( root + 1 ) <= s ) {
		root++;
	}
	return root;
}

// The direction class of a gradient: near vertical first, then near
// horizontal, else the diagonal by the signs (a zero gradient falls).
int DirectionClass( int gx, int gy )
{
	const int64_t ax = std::abs( gx );
	const int64_t ay = std::abs( gy );
	if( ay * TanNumerator > ax * TanDenominator ) {
		return D_Vertical;
	}
	if( ax * TanNumerator > ay * TanDenominator ) {
		return D_Horizontal;
	}
	return gx * gy >= 0 ? D_Falling : D_Rising;
}

// Row gy + 255, column gx + 255: the code 4 m + d.
std::vector<uint8_t> GradientTable()
{
	std::vector<uint8_t> magnitudes( static_cast<size_t>( MagnitudeSide ) * MagnitudeSide );
	for( size_t s = 0; s < magnitudes.size(); s++ ) {
		magnitudes[s] = static_cast<uint8_t>( 4 * std::min( IntegerSqrt( static_cast<int>( s ) ), MaxMagnitude ) );
	}
	std::vector<uint8_t> table( static_cast<size_t>( GradientSide ) * GradientSide, 0 );
	for( int gy = -255; gy <= 255; gy++ ) {
		for( int gx = -255; gx <= 255; gx++ ) {
			table[static_cast<size_t>( gy + 255 ) * GradientSide + static_cast<size_t>( gx + 255 )] =
				static_cast<uint8_t>( magnitudes[static_cast<size_t>( gx * gx + gy * gy )] + DirectionClass( gx, gy ) );
		}
	}
	return table;
}

} // namespace

void DetectEdges( CImageBuffer& buffer, int magnitudeThreshold, int supportThreshold, int offset )
{
	TWK_ASSERT( buffer.BitsPerPixel == 8 && buffer.Width >= 2 && buffer.Height >= 2 );
	const int w = buffer.Width;
	const int h = buffer.Height;
	const std::vector<uint8_t> table = GradientTable();
	// The smoothings along the rows (H) and the columns (V), borders copied.
	std::vector<uint8_t> horizontal( static_cast<size_t>( w ) * h );
	std::vector<uint8_t> vertical( static_cast<size_t>( w ) * h );
	const auto at = [w]( std::vector<uint8_t>& plane, int x, int y ) -> uint8_t& { return plane[static_cast<size_t>( y ) * w + x]; };
	for( int y = 0; y < h; y++ ) {
		const uint8_t* row = buffer.Row( y );
		const uint8_t* above = buffer.Row( y == 0 ? 0 : y - 1 );
		const uint8_t* below = buffer.Row( y == h - 1 ? y : y + 1 );
		uint8_t* hRow = &at( horizontal, 0, y );
		uint8_t* vRow = &at( vertical, 0, y );
		hRow[0] = row[0];
		hRow[w - 1] = row[w - 1];
		for( int x = 1; x < w - 1; x++ ) {
			hRow[x] = static_cast<uint8_t>( ( row[x - 1] + 2 * row[x] + row[x + 1] ) >> 2 );
		}
		const bool border = y == 0 || y == h - 1;
		for( int x = 0; x < w; x++ ) {
			vRow[x] = border ? row[x] : static_cast<uint8_t>( ( above[x] + 2 * row[x] + below[x] ) >> 2 );
		}
	}
	// The codes over the input: gx from V, gy from H, one-sided at the borders.
	for( int y = 0; y < h; y++ ) {
		const uint8_t* vRow = &at( vertical, 0, y );
		const uint8_t* hAbove = &at( horizontal, 0, y == 0 ? 0 : y - 1 );
		const uint8_t* hBelow = &at( horizontal, 0, y == h - 1 ? y : y + 1 );
		uint8_t* codes = buffer.Row( y );
		for( int x = 0; x < w; x++ ) {
			const int gx = vRow[x == w - 1 ? x : x + 1] - vRow[x == 0 ? 0 : x - 1];
			const int gy = hBelow[x] - hAbove[x];
			codes[x] = table[static_cast<size_t>( gy + 255 ) * GradientSide + static_cast<size_t>( gx + 255 )];
		}
	}
	// Suppression over H, which becomes the magnitudes M: a code is kept where
	// it is at least its first neighbour's across the edge and above its
	// second's.
	std::vector<uint8_t>& magnitudes = horizontal;
	const int64_t lowestCode = 4 * int64_t{ magnitudeThreshold };
	// First and second neighbours per direction class, as (dx, dy).
	static constexpr int Neighbours[4][4] = { { -1, 0, 1, 0 }, { -1, -1, 1, 1 }, { 0, -1, 0, 1 }, { 1, -1, -1, 1 } };
	for( int y = 0; y < h; y++ ) {
		uint8_t* m = &at( magnitudes, 0, y );
		if( y == 0 || y == h - 1 ) {
			std::fill( m, m + w, uint8_t{ 0 } );
			continue;
		}
		const uint8_t* codes = buffer.Row( y );
		m[0] = 0;
		m[w - 1] = 0;
		for( int x = 1; x < w - 1; x++ ) {
			const int c = codes[x];
			if( c < lowestCode ) {
				m[x] = 0;
				continue;
			}
			const int* n = Neighbours[c & 3];
			const int first = buffer.Row( y + n[1] )[x + n[0]];
			const int second = buffer.Row( y + n[3] )[x + n[2]];
			m[x] = static_cast<uint8_t>( c >= first && c > second ? c >> 2 : 0 );
		}
	}
	// The output over the codes: kept edges with enough support.
	const int low = offset & 0xFF;
	for( int y = 0; y < h; y++ ) {
		uint8_t* out = buffer.Row( y );
		if( y == 0 || y == h - 1 ) {
			std::fill( out, out + w, uint8_t{ 0 } );
			continue;
		}
		const uint8_t* above = &at( magnitudes, 0, y - 1 );
		const uint8_t* m = &at( magnitudes, 0, y );
		const uint8_t* below = &at( magnitudes, 0, y + 1 );
		out[0] = 0;
		for( int x = 1; x < w - 1; x++ ) {
			const int support =
				above[x - 1] + above[x] + above[x + 1] + m[x - 1] + m[x + 1] + below[x - 1] + below[x] + below[x + 1];
			out[x] = static_cast<uint8_t>( m[x] != 0 && support >= supportThreshold ? ( ( out[x] >> 1 ) - low - 1 ) & 0xFF : 0 );
		}
		out[w - 1] = 0;
	}
}

} // namespace Image::FastCrop
