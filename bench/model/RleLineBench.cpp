// Union and intersection of two 300-dpi A4 pages of text-like lines: run-length
// lines through the line primitives beside the same on packed bit rows.
#include "image/model/RleLine.h"
#include "tests/model/RleReference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using Image::CRleStroke;

namespace {

constexpr int PageWidth = 2480;  // A4 at 300 dpi
constexpr int PageHeight = 3508;
constexpr int RowWords = ( PageWidth + 63 ) / 64;

// A page as one byte a pixel: lines of 10-point text (about 100 glyphs a
// line, 50 pixels apart) with stems, bowls, bars and descenders.
std::vector<std::vector<uint8_t>> TextPage( unsigned seed )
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

struct CRlePage {
	std::vector<CRleStroke> strokes;
	std::vector<int> offsets;
	size_t strokeCount = 0;
};

CRlePage ToRle( const std::vector<std::vector<uint8_t>>& rows )
{
	CRlePage page;
	for( const auto& row : rows ) {
		page.offsets.push_back( static_cast<int>( page.strokes.size() ) );
		const RleReference::CLine line = RleReference::Encode( row );
		page.strokes.insert( page.strokes.end(), line.begin(), line.end() );
		page.strokeCount += line.size() - 1;
	}
	return page;
}

std::vector<uint64_t> ToBits( const std::vector<std::vector<uint8_t>>& rows )
{
	std::vector<uint64_t> bits( static_cast<size_t>( PageHeight ) * RowWords, 0 );
	for( int y = 0; y < PageHeight; y++ ) {
		for( int x = 0; x < PageWidth; x++ ) {
			if( rows[y][x] != 0 ) {
				bits[static_cast<size_t>( y ) * RowWords + x / 64] |= uint64_t{ 1 } << ( 63 - x % 64 );
			}
		}
	}
	return bits;
}

struct CPages {
	CRlePage rleA;
	CRlePage rleB;
	std::vector<uint64_t> bitsA;
	std::vector<uint64_t> bitsB;

	CPages()
	{
		const auto a = TextPage( 1 );
		const auto b = TextPage( 2 );
		rleA = ToRle( a );
		rleB = ToRle( b );
		bitsA = ToBits( a );
		bitsB = ToBits( b );
	}
};

const CPages& Pages()
{
	static const CPages pages;
	return pages;
}

template<CRleStroke* ( *Operation )( const CRleStroke*, const CRleStroke*, CRleStroke* )>
void RlePages( benchmark::State& state )
{
	const CPages& pages = Pages();
	std::vector<CRleStroke> output( pages.rleA.strokes.size() + pages.rleB.strokes.size() );
	for( auto _ : state ) {
		CRleStroke* out = output.data();
		for( int y = 0; y < PageHeight; y++ ) {
			out = Operation( pages.rleA.strokes.data() + pages.rleA.offsets[y], pages.rleB.strokes.data() + pages.rleB.offsets[y], out );
		}
		benchmark::DoNotOptimize( out );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * PageHeight );
	state.counters["strokesPerPage"] = static_cast<double>( pages.rleA.strokeCount + pages.rleB.strokeCount ) / 2;
}

template<bool Unite>
void BitPages( benchmark::State& state )
{
	const CPages& pages = Pages();
	std::vector<uint64_t> output( pages.bitsA.size() );
	for( auto _ : state ) {
		const uint64_t* a = pages.bitsA.data();
		const uint64_t* b = pages.bitsB.data();
		uint64_t* out = output.data();
		for( int y = 0; y < PageHeight; y++ ) {
			for( int w = 0; w < RowWords; w++ ) {
				out[w] = Unite ? a[w] | b[w] : a[w] & b[w];
			}
			a += RowWords;
			b += RowWords;
			out += RowWords;
		}
		benchmark::DoNotOptimize( output.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * PageHeight );
}

BENCHMARK( RlePages<Image::UniteRleLines> )->Name( "UnionA4/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( BitPages<true> )->Name( "UnionA4/PackedBits" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RlePages<Image::IntersectRleLines> )->Name( "IntersectionA4/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( BitPages<false> )->Name( "IntersectionA4/PackedBits" )->Unit( benchmark::kMicrosecond );

} // namespace

BENCHMARK_MAIN();
