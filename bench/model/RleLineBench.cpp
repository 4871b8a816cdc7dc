// Union, intersection and symmetric difference of two 300-dpi A4 pages:
// run-length lines through the line primitives beside Leptonica's pixOr,
// pixAnd and pixXor on the same pages as packed bits, and beside a plain
// loop over packed bit rows. Two pages of text set in a font (the real-like
// pages) and two of text-like blocks. Every output is checked equal to the
// others before timing; both sides write into a buffer made once.
#include "bench/model/TextPage.h"
#include "image/model/RleLine.h"
#include "tests/model/RleReference.h"
#include "tests/support/TextPages.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using Image::CRleStroke;
using BenchModel::PageHeight;
using BenchModel::PageWidth;
using BenchModel::RowWords;

namespace {

using CRows = std::vector<std::vector<uint8_t>>;

struct CRlePage {
	std::vector<CRleStroke> strokes;
	std::vector<int> offsets;
	size_t strokeCount = 0;

	const CRleStroke* Line( int y ) const { return strokes.data() + offsets[static_cast<size_t>( y )]; }
};

CRlePage ToRle( const CRows& rows )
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

std::vector<uint64_t> ToBits( const CRows& rows )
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

PIX* ToPix( const CRows& rows )
{
	PIX* pix = pixCreate( PageWidth, PageHeight, 1 );
	for( int y = 0; y < PageHeight; y++ ) {
		for( int x = 0; x < PageWidth; x++ ) {
			if( rows[y][x] != 0 ) {
				pixSetPixel( pix, x, y, 1 );
			}
		}
	}
	return pix;
}

// The runs of a row of a 1-bit PIX, terminator added.
RleReference::CLine PixRow( PIX* pix, int y )
{
	RleReference::CBits bits( PageWidth );
	const l_uint32* line = pixGetData( pix ) + static_cast<ptrdiff_t>( y ) * pixGetWpl( pix );
	for( int x = 0; x < PageWidth; x++ ) {
		bits[x] = GET_DATA_BIT( line, x ) != 0 ? 1 : 0;
	}
	return RleReference::Encode( bits );
}

enum TOperation { O_Union, O_Intersection, O_Xor };

using CRleOperation = CRleStroke* ( * )( const CRleStroke*, const CRleStroke*, CRleStroke* );

CRleOperation RleOperation( TOperation operation )
{
	constexpr CRleOperation unite = Image::UniteRleLines;
	constexpr CRleOperation intersect = Image::IntersectRleLines;
	constexpr CRleOperation xorLines = Image::XorRleLines;
	return operation == O_Union ? unite : operation == O_Intersection ? intersect : xorLines;
}

void PixOperation( TOperation operation, PIX* out, PIX* a, PIX* b )
{
	operation == O_Union ? pixOr( out, a, b ) : operation == O_Intersection ? pixAnd( out, a, b ) : pixXor( out, a, b );
}

struct CPagePair {
	CRlePage rleA;
	CRlePage rleB;
	std::vector<uint64_t> bitsA;
	std::vector<uint64_t> bitsB;
	PIX* pixA;
	PIX* pixB;

	CPagePair( const CRows& a, const CRows& b ) :
		rleA( ToRle( a ) ), rleB( ToRle( b ) ), bitsA( ToBits( a ) ), bitsB( ToBits( b ) ), pixA( ToPix( a ) ), pixB( ToPix( b ) )
	{
		for( const TOperation operation : { O_Union, O_Intersection, O_Xor } ) {
			Check( operation );
		}
	}
	~CPagePair()
	{
		pixDestroy( &pixA );
		pixDestroy( &pixB );
	}
	CPagePair( const CPagePair& ) = delete;
	CPagePair& operator=( const CPagePair& ) = delete;

	// Run-length lines, Leptonica and the plain bit loop give the same pixels.
	void Check( TOperation operation ) const
	{
		PIX* pix = pixCreate( PageWidth, PageHeight, 1 );
		PixOperation( operation, pix, pixA, pixB );
		std::vector<CRleStroke> line( static_cast<size_t>( PageWidth ) + 2 );
		for( int y = 0; y < PageHeight; y++ ) {
			CRleStroke* end = RleOperation( operation )( rleA.Line( y ), rleB.Line( y ), line.data() );
			const RleReference::CLine ours( line.data(), end );
			RleReference::CBits bits( PageWidth );
			for( int x = 0; x < PageWidth; x++ ) {
				const size_t word = static_cast<size_t>( y ) * RowWords + x / 64;
				const uint64_t a = bitsA[word] >> ( 63 - x % 64 ) & 1;
				const uint64_t b = bitsB[word] >> ( 63 - x % 64 ) & 1;
				bits[x] = static_cast<uint8_t>( operation == O_Union ? a | b : operation == O_Intersection ? a & b : a ^ b );
			}
			if( ours != PixRow( pix, y ) || ours != RleReference::Encode( bits ) ) {
				std::fprintf( stderr, "outputs differ in row %d (operation %d)\n", y, static_cast<int>( operation ) );
				std::abort();
			}
		}
		pixDestroy( &pix );
	}
};

const CPagePair& TextPages()
{
	static const CPagePair pages( TextPages::CachedTextPage( 1 ).Binarized(), TextPages::CachedTextPage( 2 ).Binarized() );
	return pages;
}

const CPagePair& BlockPages()
{
	static const CPagePair pages( BenchModel::TextPage( 1 ), BenchModel::TextPage( 2 ) );
	return pages;
}

const CPagePair& Pages( bool text )
{
	return text ? TextPages() : BlockPages();
}

void Count( benchmark::State& state, const CPagePair& pages )
{
	state.SetItemsProcessed( state.iterations() * PageHeight );
	state.counters["strokesPerPage"] = static_cast<double>( pages.rleA.strokeCount + pages.rleB.strokeCount ) / 2;
}

template<TOperation Operation, bool Text>
void RlePages( benchmark::State& state )
{
	const CPagePair& pages = Pages( Text );
	const CRleOperation operation = RleOperation( Operation );
	std::vector<CRleStroke> output( pages.rleA.strokes.size() + pages.rleB.strokes.size() );
	for( auto _ : state ) {
		CRleStroke* out = output.data();
		for( int y = 0; y < PageHeight; y++ ) {
			out = operation( pages.rleA.Line( y ), pages.rleB.Line( y ), out );
		}
		benchmark::DoNotOptimize( out );
		benchmark::ClobberMemory();
	}
	Count( state, pages );
}

template<TOperation Operation, bool Text>
void LeptonicaPages( benchmark::State& state )
{
	const CPagePair& pages = Pages( Text );
	PIX* output = pixCreate( PageWidth, PageHeight, 1 );
	for( auto _ : state ) {
		PixOperation( Operation, output, pages.pixA, pages.pixB );
		benchmark::DoNotOptimize( pixGetData( output ) );
		benchmark::ClobberMemory();
	}
	pixDestroy( &output );
	Count( state, pages );
}

template<TOperation Operation, bool Text>
void BitPages( benchmark::State& state )
{
	const CPagePair& pages = Pages( Text );
	std::vector<uint64_t> output( pages.bitsA.size() );
	for( auto _ : state ) {
		const uint64_t* a = pages.bitsA.data();
		const uint64_t* b = pages.bitsB.data();
		uint64_t* out = output.data();
		for( int y = 0; y < PageHeight; y++ ) {
			for( int w = 0; w < RowWords; w++ ) {
				out[w] = Operation == O_Union ? a[w] | b[w] : Operation == O_Intersection ? a[w] & b[w] : a[w] ^ b[w];
			}
			a += RowWords;
			b += RowWords;
			out += RowWords;
		}
		benchmark::DoNotOptimize( output.data() );
		benchmark::ClobberMemory();
	}
	Count( state, pages );
}

BENCHMARK( RlePages<O_Union, true> )->Name( "UnionA4Text/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( LeptonicaPages<O_Union, true> )->Name( "UnionA4Text/LeptonicaPixOr" )->Unit( benchmark::kMicrosecond );
BENCHMARK( BitPages<O_Union, true> )->Name( "UnionA4Text/PackedBits" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RlePages<O_Intersection, true> )->Name( "IntersectionA4Text/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( LeptonicaPages<O_Intersection, true> )->Name( "IntersectionA4Text/LeptonicaPixAnd" )->Unit( benchmark::kMicrosecond );
BENCHMARK( BitPages<O_Intersection, true> )->Name( "IntersectionA4Text/PackedBits" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RlePages<O_Xor, true> )->Name( "XorA4Text/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( LeptonicaPages<O_Xor, true> )->Name( "XorA4Text/LeptonicaPixXor" )->Unit( benchmark::kMicrosecond );

BENCHMARK( RlePages<O_Union, false> )->Name( "UnionA4Blocks/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( LeptonicaPages<O_Union, false> )->Name( "UnionA4Blocks/LeptonicaPixOr" )->Unit( benchmark::kMicrosecond );
BENCHMARK( BitPages<O_Union, false> )->Name( "UnionA4Blocks/PackedBits" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RlePages<O_Intersection, false> )->Name( "IntersectionA4Blocks/RunLength" )->Unit( benchmark::kMicrosecond );
BENCHMARK( LeptonicaPages<O_Intersection, false> )->Name( "IntersectionA4Blocks/LeptonicaPixAnd" )->Unit( benchmark::kMicrosecond );
BENCHMARK( BitPages<O_Intersection, false> )->Name( "IntersectionA4Blocks/PackedBits" )->Unit( benchmark::kMicrosecond );

} // namespace

BENCHMARK_MAIN();
