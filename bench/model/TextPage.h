// A 300-dpi A4 page of text-like lines, one byte a pixel, shared by the
// benchmarks of the image model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace BenchModel {

constexpr int PageWidth = 2480;  // A4 at 300 dpi
constexpr int PageHeight = 3508;
constexpr int RowWords = ( PageWidth + 63 ) / 64;

// A page as one byte a pixel: lines of 10-point text (about 100 glyphs a
// line, 50 pixels apart) with stems, bowls, bars and descenders.
inline std::vector<std::vector<uint8_t>> TextPage( unsigned seed )
{
	std::mt19937 random( seed );
	std::vector<std::vector<uint8_t>> rows( PageHeight, std::vector<uint8_t>( PageWidth, 0 ) );
	const auto fill = [&rows]( int x0, int x1, int y0, int y1 ) {
		for( int y = std::max( 0, y0 ); y < std::min( PageHeight, y1 ); y++ ) {
			std::fill( rows[y].begin() + std::max( 0, x0 ), rows[y].begin() + std::min( PageWidth, x1 ), 1 );
		}
	};
	for( int top = 200 + static_cast<int>( random() % 20 ); top + 50 < PageHeight - 200; top += 50 ) {
		const int baseline = top + 30;
		int x = 200 + static_cast<int>( random() % 10 );
		while( x < PageWidth - 220 ) {
			if( random() % 6 == 0 ) {
				x += 12; // word space
				continue;
			}
			const int width = 14 + static_cast<int>( random() % 10 );
			const int stems = 1 + static_cast<int>( random() % 2 );
			const bool tall = random() % 3 == 0;
			const bool descender = random() % 8 == 0;
			for( int s = 0; s < stems; s++ ) {
				const int sx = x + 2 + s * ( width - 8 );
				fill( sx, sx + 4, tall ? top : top + 10, descender && s == 0 ? baseline + 10 : baseline );
			}
			// A bar at the x-height and, often, a bowl or a foot.
			fill( x + 2, x + width - 2, top + 10, top + 13 );
			if( random() % 2 == 0 ) {
				fill( x + 2, x + width - 2, baseline - 3, baseline );
			}
			if( random() % 3 == 0 ) {
				fill( x + width / 2 - 1, x + width / 2 + 2, top + 14, baseline - 3 );
			}
			x += width + 3;
		}
	}
	return rows;
}

} // namespace BenchModel
