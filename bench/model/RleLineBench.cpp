// Union, intersection, symmetric difference and difference of two 300-dpi
// A4 pages: run-length lines through the line primitives (ends found, or the
// stroke counts the page store keeps), at each instruction level the
// processor has, beside Leptonica's pixOr, pixAnd, pixXor and pixSubtract on
// the same pages as packed bits, and beside a plain loop over packed bit
// rows. Two pages of text set in a font (the real-like pages) and two of
// text-like blocks. Every output is checked equal to the others, at every
// level, before timing; both sides write into a buffer made once. The
// rounds of all run interleaved; the ratios of the lines given their stroke
// counts over Leptonica's are printed at the end, with the vector level.
#include "bench/model/TextPage.h"
#include "bench/support/Rounds.h"
#include "image/model/RleLine.h"
#include "image/model/RleLineVector.h"
#include "tests/model/RleReference.h"
#include "tests/support/TextPages.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Image::CRleStroke;
using BenchModel::PageHeight;
using BenchModel::PageWidth;
using BenchModel::RowWords;

namespace {

using CRows = std::vector<std::vector<uint8_t>>;

// A page as run-length lines laid back to back in one vector, each line ending in its terminator.
// The offsets hold one entry more than there are rows, so a row's extent is the gap between two
// neighbours.
struct CRlePage {
	std::vector<CRleStroke> strokes;
	std::vector<int> offsets;
	// Strokes of the whole page without the terminators, unlike strokes.size(), which counts them.
	size_t strokeCount = 0;

	const CRleStroke* Line( int y ) const { return strokes.data() + offsets[static_cast<size_t>( y )]; }
	// The gap between offsets includes the terminator, hence the minus one: offsets 10 and 14 mean
	// 3 strokes and a terminator. An empty row gives 0.
	int Strokes( int y ) const { return offsets[static_cast<size_t>( y ) + 1] - offsets[static_cast<size_t>( y )] - 1; }
};

// Encodes row by row, noting where each line starts before its strokes are appended. Starts are
// kept as indices, not pointers, because the vector may move as it grows.
CRlePage ToRle( const CRows& rows )
{
	CRlePage page;
	for( const auto& row : rows ) {
		page.offsets.push_back( static_cast<int>( page.strokes.size() ) );
		const RleReference::CLine line = RleReference::Encode( row );
		page.strokes.insert( page.strokes.end(), line.begin(), line.end() );
		page.strokeCount += line.size() - 1;
	}
	// The closing offset marks the end of the last line; without it Strokes would read past the
	// vector for the last row.
	page.offsets.push_back( static_cast<int>( page.strokes.size() ) );
	return page;
}

// Packs pixels from the top bit of each word down: x = 70 goes to word 1, bit 63 - 6 = 57. A row
// of 2480 pixels takes 39 words, or 2496 bits, and the 16 bits left over stay zero.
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

// The caller owns the returned PIX. pixCreate clears the pixels, so just the ink has to be set.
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
	// Leptonica's words are 32 bits wide and pixGetWpl counts them per line, so this stride
	// differs from RowWords.
	const l_uint32* line = pixGetData( pix ) + static_cast<ptrdiff_t>( y ) * pixGetWpl( pix );
	for( int x = 0; x < PageWidth; x++ ) {
		bits[x] = GET_DATA_BIT( line, x ) != 0 ? 1 : 0;
	}
	return RleReference::Encode( bits );
}

// The values serve as indices into the function and name tables below, so a new or moved operation
// must change all of those tables alike.
enum TOperation { O_Union, O_Intersection, O_Xor, O_Difference };

constexpr TOperation Operations[] = { O_Union, O_Intersection, O_Xor, O_Difference };

using CRleOperation = CRleStroke* ( * )( const CRleStroke*, const CRleStroke*, CRleStroke* );
using CCountedOperation = CRleStroke* ( * )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke* );

// The element type of the table picks the overload of each line primitive that takes no stroke
// counts.
CRleOperation RleOperation( TOperation operation )
{
	constexpr CRleOperation operations[] = { Image::UniteRleLines, Image::IntersectRleLines, Image::XorRleLines, Image::SubtractRleLines };
	return operations[operation];
}

// The same lookup for the overloads that take a stroke count after each line; the order must
// follow TOperation here too.
CCountedOperation CountedOperation( TOperation operation )
{
	constexpr CCountedOperation operations[] = { Image::UniteRleLines, Image::IntersectRleLines, Image::XorRleLines, Image::SubtractRleLines };
	return operations[operation];
}

// Writes into the existing out, which must have the size of the inputs. The order of a and b
// matters for the subtraction, which keeps the ink of a that b lacks.
void PixOperation( TOperation operation, PIX* out, PIX* a, PIX* b )
{
	switch( operation ) {
		case O_Union:
			pixOr( out, a, b );
			break;
		case O_Intersection:
			pixAnd( out, a, b );
			break;
		case O_Xor:
			pixXor( out, a, b );
			break;
		case O_Difference:
			pixSubtract( out, a, b );
			break;
	}
}

// Whatever is not one of the first three operations falls through to the difference. With a = 1100
// and b = 1010 the results are 1110, 1000, 0110 and 0100.
uint64_t BitOperation( TOperation operation, uint64_t a, uint64_t b )
{
	return operation == O_Union ? a | b : operation == O_Intersection ? a & b : operation == O_Xor ? a ^ b : a & ~b;
}

using Image::RleVector::TLevel;

// Levels are compared with the supported one by <= and also index LevelNames, so their values must
// run from 0 upwards in this order.
constexpr TLevel Levels[] = { Image::RleVector::RVL_Scalar, Image::RleVector::RVL_Avx2, Image::RleVector::RVL_Avx512 };

// The level switched on for a scope, the one before restored after.
class CLevelScope {
public:
	// SetLevel hands back the level it replaces, which is what the destructor needs.
	explicit CLevelScope( TLevel level ) : previous( Image::RleVector::SetLevel( level ) ) {}
	~CLevelScope() { Image::RleVector::SetLevel( previous ); }
	// A copy would restore the level a second time, possibly in the middle of another scope.
	CLevelScope( const CLevelScope& ) = delete;
	CLevelScope& operator=( const CLevelScope& ) = delete;

private:
	TLevel previous;
};

// Two pages, each held in the three forms under comparison. The PIX pointers are owned here and
// freed by the destructor, so copying is ruled out.
struct CPagePair {
	CRlePage rleA;
	CRlePage rleB;
	std::vector<uint64_t> bitsA;
	std::vector<uint64_t> bitsB;
	PIX* pixA;
	PIX* pixB;

	// All forms are built before the body runs, so Check can read them. A pair that finishes
	// construction has passed every operation at every level the processor supports.
	CPagePair( const CRows& a, const CRows& b ) :
		rleA( ToRle( a ) ), rleB( ToRle( b ) ), bitsA( ToBits( a ) ), bitsB( ToBits( b ) ), pixA( ToPix( a ) ), pixB( ToPix( b ) )
	{
		for( const TLevel level : Levels ) {
			if( level <= Image::RleVector::SupportedLevel() ) {
				// The scope ends with each pass of the loop, so the level found at the start is
				// back in force after the checks.
				const CLevelScope scope( level );
				for( const TOperation operation : Operations ) {
					Check( operation );
				}
			}
		}
	}
	~CPagePair()
	{
		pixDestroy( &pixA );
		pixDestroy( &pixB );
	}
	CPagePair( const CPagePair& ) = delete;
	CPagePair& operator=( const CPagePair& ) = delete;

	// Run-length lines (both forms), Leptonica and the plain bit loop give
	// the same pixels.
	void Check( TOperation operation ) const
	{
		PIX* pix = pixCreate( PageWidth, PageHeight, 1 );
		PixOperation( operation, pix, pixA, pixB );
		// A row of 2480 pixels has at most 1240 separate strokes, so 2482 slots hold any result
		// with its terminator.
		std::vector<CRleStroke> line( static_cast<size_t>( PageWidth ) + 2 );
		std::vector<CRleStroke> counted( static_cast<size_t>( PageWidth ) + 2 );
		for( int y = 0; y < PageHeight; y++ ) {
			CRleStroke* end = RleOperation( operation )( rleA.Line( y ), rleB.Line( y ), line.data() );
			// The returned end lies past the terminator, so the comparison with the encoded rows
			// covers the terminator as well.
			const RleReference::CLine ours( line.data(), end );
			CRleStroke* countedEnd = CountedOperation( operation )( rleA.Line( y ), rleA.Strokes( y ), rleB.Line( y ), rleB.Strokes( y ), counted.data() );
			const RleReference::CLine oursCounted( counted.data(), countedEnd );
			RleReference::CBits bits( PageWidth );
			for( int x = 0; x < PageWidth; x++ ) {
				const size_t word = static_cast<size_t>( y ) * RowWords + x / 64;
				// The shift binds tighter than the mask: the pixel's bit is moved to the lowest
				// place and then cut out, the reverse of the packing in ToBits.
				bits[x] = static_cast<uint8_t>( BitOperation( operation, bitsA[word], bitsB[word] ) >> ( 63 - x % 64 ) & 1 );
			}
			if( ours != PixRow( pix, y ) || ours != RleReference::Encode( bits ) || oursCounted != ours ) {
				std::fprintf( stderr, "outputs differ in row %d (operation %d)\n", y, static_cast<int>( operation ) );
				std::abort();
			}
		}
		pixDestroy( &pix );
	}
};

// Built on the first call and kept until the process exits. Inside, the name before the double
// colon is looked up as a namespace, so the function does not hide it.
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

// Call it after the timing loop, when the iteration count is final. Items are page rows, so the
// reported rate is rows per second; the stroke figure is the mean of the two pages.
void Count( benchmark::State& state, const CPagePair& pages )
{
	state.SetItemsProcessed( state.iterations() * PageHeight );
	state.counters["strokesPerPage"] = static_cast<double>( pages.rleA.strokeCount + pages.rleB.strokeCount ) / 2;
}

// The lines through the primitive that finds their ends (Counted false) or
// through the one given the stroke counts the page keeps.
template<TOperation Operation, bool Text, TLevel Level, bool Counted>
void RlePages( benchmark::State& state )
{
	// Every level is registered whatever the processor, so an unsupported one must leave here,
	// before its instructions are switched on.
	if( Level > Image::RleVector::SupportedLevel() ) {
		state.SkipWithError( "the processor lacks this level" );
		return;
	}
	const CPagePair& pages = Pages( Text );
	const CLevelScope scope( Level );
	const CRleOperation operation = RleOperation( Operation );
	const CCountedOperation counted = CountedOperation( Operation );
	// Lines with m and n strokes combine into at most m + n strokes and one terminator, while
	// their inputs take m + n + 2 slots. The two input sizes added together therefore hold the
	// whole output page.
	std::vector<CRleStroke> output( pages.rleA.strokes.size() + pages.rleB.strokes.size() );
	for( auto _ : state ) {
		CRleStroke* out = output.data();
		for( int y = 0; y < PageHeight; y++ ) {
			// Each call returns the place where the next line starts, so the output is packed like
			// the input. Counted is a template argument, so the choice costs nothing in the loop.
			out = Counted ? counted( pages.rleA.Line( y ), pages.rleA.Strokes( y ), pages.rleB.Line( y ), pages.rleB.Strokes( y ), out )
						  : operation( pages.rleA.Line( y ), pages.rleB.Line( y ), out );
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
				// The unused bits at the end of a row are zero in both inputs and stay zero in all
				// four operations, so whole words can be combined without a mask.
				out[w] = BitOperation( Operation, a[w], b[w] );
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

constexpr const char* OperationNames[] = { "Union", "Intersection", "Xor", "Difference" };
constexpr const char* LeptonicaNames[] = { "LeptonicaPixOr", "LeptonicaPixAnd", "LeptonicaPixXor", "LeptonicaPixSubtract" };
constexpr const char* LevelNames[] = { "Scalar", "Avx2", "Avx512" };

// Rounds of a few hundredths of a second each: a page takes well under a
// millisecond.
constexpr double RoundTime = 0.05;

// Gives the shared front part of a benchmark's name, such as UnionA4Text/ or XorA4Blocks/.
std::string PageName( TOperation operation, bool text )
{
	return std::string( OperationNames[operation] ) + ( text ? "A4Text/" : "A4Blocks/" );
}

template<TOperation Operation, bool Text, TLevel Level>
void RegisterLevel()
{
	const std::string page = PageName( Operation, Text );
	// The names put together here are repeated in RegisterOperation to find the timings for the
	// ratios, so both places must change together.
	BenchSupport::Rounds( benchmark::RegisterBenchmark( ( page + "RunLength" + LevelNames[Level] ).c_str(), RlePages<Operation, Text, Level, false> ), RoundTime );
	BenchSupport::Rounds(
		benchmark::RegisterBenchmark( ( page + "RunLengthCounted" + LevelNames[Level] ).c_str(), RlePages<Operation, Text, Level, true> ), RoundTime );
}

template<TOperation Operation, bool Text>
void RegisterOperation( std::vector<BenchSupport::CRatio>& ratios )
{
	const std::string page = PageName( Operation, Text );
	RegisterLevel<Operation, Text, Image::RleVector::RVL_Avx512>();
	RegisterLevel<Operation, Text, Image::RleVector::RVL_Avx2>();
	RegisterLevel<Operation, Text, Image::RleVector::RVL_Scalar>();
	BenchSupport::Rounds( benchmark::RegisterBenchmark( ( page + LeptonicaNames[Operation] ).c_str(), LeptonicaPages<Operation, Text> ), RoundTime );
	BenchSupport::Rounds( benchmark::RegisterBenchmark( ( page + "PackedBits" ).c_str(), BitPages<Operation, Text> ), RoundTime );
	// Only supported levels get a ratio, since the others are skipped and have no time to divide.
	for( const TLevel level : Levels ) {
		if( level <= Image::RleVector::SupportedLevel() ) {
			// A label, then the names of the two benchmarks to divide, for example
			// UnionA4Text/RunLengthCountedAvx2 over UnionA4Text/LeptonicaPixOr.
			ratios.push_back( { page + "counted " + LevelNames[level] + " / " + LeptonicaNames[Operation], page + "RunLengthCounted" + LevelNames[level],
				page + LeptonicaNames[Operation] } );
		}
	}
}

// The operation is a template argument, so the four calls are written out instead of looping over
// Operations.
template<bool Text>
void RegisterPage( std::vector<BenchSupport::CRatio>& ratios )
{
	RegisterOperation<O_Union, Text>( ratios );
	RegisterOperation<O_Intersection, Text>( ratios );
	RegisterOperation<O_Xor, Text>( ratios );
	RegisterOperation<O_Difference, Text>( ratios );
}

} // namespace

int main( int argc, char** argv )
{
	std::vector<BenchSupport::CRatio> ratios;
	RegisterPage<true>( ratios );
	RegisterPage<false>( ratios );
	return BenchSupport::RunInRounds(
		argc, argv, ratios,
		[] {
			// Asking for each pair once builds it and runs its checks outside the timed loops. A
			// mismatch aborts the process, so true is the only result to return. The pages are
			// function statics, which leaves the closing callback nothing to free.
			Pages( true );
			Pages( false );
			return true;
		},
		[] {} );
}
