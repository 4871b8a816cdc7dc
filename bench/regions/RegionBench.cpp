// Union, intersection, symmetric difference and difference of two regions of
// 300-dpi A4 text-like pages (the pages of the run-length benchmark, whose
// packed-bit runs are the peer in the same program), out of place and in
// place, with the store's size; and the reshaping that goes through the
// rectangle sweep.
#include "bench/model/TextPage.h"
#include "image/regions/Region.h"
#include "image/regions/RegionOperations.h"
#include "tests/model/RleReference.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

Rgn::CRegion PageRegion( unsigned seed )
{
	std::vector<Image::CRleStroke> lines;
	for( const auto& row : BenchModel::TextPage( seed ) ) {
		const RleReference::CLine line = RleReference::Encode( row );
		lines.insert( lines.end(), line.begin(), line.end() );
	}
	return Rgn::CRegion( lines.data(), BenchModel::PageHeight, Twk::CPoint() );
}

struct CRegionPages {
	Rgn::CRegion A = PageRegion( 1 );
	Rgn::CRegion B = PageRegion( 2 );
};

const CRegionPages& Pages()
{
	static const CRegionPages pages;
	return pages;
}

void SetCounters( benchmark::State& state, const Rgn::CRegion& region )
{
	state.counters["bands"] = region.BandCount();
	state.counters["intervals"] = region.Intervals().Size();
	state.counters["storeBytes"] = static_cast<double>( region.Bands().Size() * sizeof( Rgn::CBandEntry ) + region.Intervals().Size() * sizeof( Rgn::CInterval ) );
	state.counters["bitmapBytes"] = static_cast<double>( BenchModel::PageHeight * BenchModel::RowWords * sizeof( uint64_t ) );
}

template<int ( *Operator )( const Rgn::CInterval*, const Rgn::CInterval*, Rgn::CInterval* )>
void RegionPages( benchmark::State& state )
{
	const CRegionPages& pages = Pages();
	Rgn::CRegion result;
	for( auto _ : state ) {
		result = Rgn::CRegion::CombineBands( pages.A, pages.B, Operator );
		benchmark::DoNotOptimize( result.Intervals().Ptr() );
	}
	state.SetItemsProcessed( state.iterations() * BenchModel::PageHeight );
	SetCounters( state, result );
}

// The in-place operations of the region objects, with the copy of the first
// operand that keeps the page for the next round.
template<bool Unite>
void RegionPagesInPlace( benchmark::State& state )
{
	const CRegionPages& pages = Pages();
	Rgn::CRegion result;
	for( auto _ : state ) {
		result = pages.A;
		Unite ? result.Unite( pages.B ) : result.Intersect( pages.B );
		benchmark::DoNotOptimize( result.Intervals().Ptr() );
	}
	state.SetItemsProcessed( state.iterations() * BenchModel::PageHeight );
	SetCounters( state, result );
}

// Reshaping through the rectangle sweep: transposition and growth on both axes.
template<bool Transpose>
void RegionPageSweep( benchmark::State& state )
{
	const CRegionPages& pages = Pages();
	Rgn::CRegion result;
	for( auto _ : state ) {
		result = pages.A;
		Transpose ? result.Transpose() : result.Inflate( 2, 2 );
		benchmark::DoNotOptimize( result.Intervals().Ptr() );
	}
	SetCounters( state, result );
}

BENCHMARK( RegionPages<Rgn::RowOr> )->Name( "UnionA4/Region" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RegionPagesInPlace<true> )->Name( "UnionA4/RegionCopyAndUnite" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RegionPages<Rgn::RowAnd> )->Name( "IntersectionA4/Region" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RegionPagesInPlace<false> )->Name( "IntersectionA4/RegionCopyAndIntersect" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RegionPages<Rgn::RowXor> )->Name( "XorA4/Region" )->Unit( benchmark::kMicrosecond );
BENCHMARK( RegionPages<Rgn::RowSubtract> )->Name( "DifferenceA4/Region" )->Unit( benchmark::kMicrosecond );

BENCHMARK( RegionPageSweep<true> )->Name( "TransposeA4/Region" )->Unit( benchmark::kMillisecond );
BENCHMARK( RegionPageSweep<false> )->Name( "InflateA4/Region" )->Unit( benchmark::kMillisecond );

} // namespace

BENCHMARK_MAIN();
