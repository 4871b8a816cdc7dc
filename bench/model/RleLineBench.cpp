// Union and intersection of two 300-dpi A4 pages of text-like lines: run-length
// lines through the line primitives beside the same on packed bit rows.
#include "bench/model/TextPage.h"
#include "image/model/RleLine.h"
#include "tests/model/RleReference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using Image::CRleStroke;
using BenchModel::PageHeight;
using BenchModel::PageWidth;
using BenchModel::RowWords;
using BenchModel::TextPage;

namespace {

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
