// The best-first combination generator yielding the 1000 best combinations
// of four sets of 64 side candidates, beside a brute force that sums all
// 64^4 combinations and keeps the 1000 best in a bounded heap. Both sides
// are checked to give the same combinations before any timing. Beside them
// the best-sheet generator (Initialize and Generate) over 40 side curves a
// side around an upright sheet, checked to find that sheet first.
#include "image/crop/BestSheetGenerator.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"

#include "platform/ml/SimpleGenerator.h"

#include "platform/ml/Random.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <array>
#include <functional>
#include <queue>
#include <vector>

namespace {

// Changing this takes more than the number: BruteForce has one loop for each set, and Generate
// reads four entries by hand.
constexpr int SetCount = 4;
// 64 candidates in four sets make 16,777,216 combinations for the brute force to sum.
constexpr int VariantCount = 64;
constexpr size_t Wanted = 1000;

// Index remembers the candidate's place in its set, so that the two methods can be compared by the
// candidates they chose and not by rounded sums.
struct CCandidate {
	double Value = 0.0;
	int Index = 0;
};

using CSets = std::vector<std::vector<CCandidate>>;
using CCombination = std::array<int, SetCount>;

// Candidate values like side weights, 0 to 255, in no order.
const CSets& Sets()
{
	// Built once from a fixed seed, so the check in Prepare and the timed runs see the same sets.
	static const CSets sets = [] {
		Orlix::CRandom random( 70 );
		CSets result( SetCount );
		for( auto& set : result ) {
			for( int i = 0; i < VariantCount; i++ ) {
				// Steps of 0.001, so a draw of 123456 becomes 123.456. Fine steps make equal sums
				// rarer; a tie at the 1000th place could let the two methods keep different
				// combinations.
				set.push_back( CCandidate{ random.UniformInt( 0, 255000 ) / 1000.0, i } );
			}
		}
		return result;
	}();
	return sets;
}

// Pulls combinations one at a time, best first, and stops at 1000, which is where it saves work
// over summing them all. If the generator runs dry the list is shorter, and Prepare checks for
// that. Copying the sets into the generator is part of the time.
std::vector<CCombination> Generate( const CSets& sets )
{
	Orlix::CSimpleGenerator<CCandidate, VariantCount> generator;
	generator.VariantSets.assign( sets.begin(), sets.end() );
	std::vector<CCombination> result;
	result.reserve( Wanted );
	Twk::CArray<CCandidate> out;
	while( result.size() < Wanted && generator.GetNextSet( out ) ) {
		result.push_back( { out[0].Index, out[1].Index, out[2].Index, out[3].Index } );
	}
	return result;
}

struct CScored {
	double Value;
	CCombination Combination;
	// Compares values only. std::greater needs it to turn the priority queue into a min-heap.
	bool operator>( const CScored& other ) const { return Value > other.Value; }
};

// Every combination summed, the best kept in a min-heap of Wanted.
std::vector<CCombination> BruteForce( const CSets& sets )
{
	// The top is the worst of the kept combinations, the one that a better newcomer replaces.
	std::priority_queue<CScored, std::vector<CScored>, std::greater<CScored>> best;
	for( const CCandidate& a : sets[0] ) {
		for( const CCandidate& b : sets[1] ) {
			// Partial sums are kept per loop level, so the innermost step costs one addition
			// instead of three.
			const double ab = a.Value + b.Value;
			for( const CCandidate& c : sets[2] ) {
				const double abc = ab + c.Value;
				for( const CCandidate& d : sets[3] ) {
					const double value = abc + d.Value;
					if( best.size() < Wanted ) {
						best.push( CScored{ value, { a.Index, b.Index, c.Index, d.Index } } );
					} else if( value > best.top().Value ) {
						best.pop();
						best.push( CScored{ value, { a.Index, b.Index, c.Index, d.Index } } );
					}
				}
			}
		}
	}
	std::vector<CCombination> result;
	result.reserve( best.size() );
	for( ; !best.empty(); best.pop() ) {
		result.push_back( best.top().Combination );
	}
	// The heap hands out its smallest value first, so the list is turned to run from best to
	// worst.
	std::reverse( result.begin(), result.end() );
	return result;
}

void SimpleGenerator( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Generate( Sets() ) );
	}
}
BENCHMARK( SimpleGenerator )->Unit( benchmark::kMicrosecond );

void BruteForceHeap( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( BruteForce( Sets() ) );
	}
}
BENCHMARK( BruteForceHeap )->Unit( benchmark::kMillisecond );

// Side curves of a 640 x 480 page: the edges of a 240 x 360 sheet and 39
// others a side, shorter parallel pieces and stray lines.
struct CSheetScene {
	Twk::CPtr<Image::IImage> Page;
	// In the order left, right, top, bottom, which GenerateSheets relies on when it passes them to
	// the generator.
	Twk::CArray<Twk::CPtr<Image::IImageCurve>> Sides[4];
	Twk::CPoint TopLeft{ 200, 60 };
	Twk::CPoint BottomRight{ 440, 420 };
};

// Draws a straight curve with one point for each pixel along its longer direction, so that
// neighbouring points touch: (200, 60) to (200, 420) gives 361 points. The ends must differ, as
// the step count is a divisor. Weights are random from low to high, both included, and must fit a
// byte.
Twk::CPtr<Image::IImageCurve> Run( Orlix::CRandom& random, const Twk::CPoint& a, const Twk::CPoint& b, int low, int high )
{
	const int steps = std::max( std::abs( b.x - a.x ), std::abs( b.y - a.y ) );
	Twk::CArray<Image::CCurvePoint> points;
	for( int i = 0; i <= steps; i++ ) {
		const double t = double( i ) / steps;
		Image::CCurvePoint point;
		point.Point = Twk::CPoint( int( std::lround( a.x + t * ( b.x - a.x ) ) ), int( std::lround( a.y + t * ( b.y - a.y ) ) ) );
		point.Weight = uint8_t( low + static_cast<int>( random.Next() % uint64_t( high - low + 1 ) ) );
		points.push_back( point );
	}
	const Twk::CPtr<Image::CImageCurve> curve = new Image::CImageCurve;
	curve->Initialize( points, { a, points[points.size() / 2].Point, b }, std::hypot( double( b.x - a.x ), double( b.y - a.y ) ) );
	return curve.Ptr();
}

const CSheetScene& SheetScene()
{
	static const CSheetScene scene = [] {
		CSheetScene result;
		const Twk::CPtr<Image::IImageInfo> info = Image::GetImageInfoEditor()->CreateImageInfo( 640, 480, 300, 300 );
		result.Page = Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, Image::ICT_Gray, info.Ptr(), true );
		Orlix::CRandom random( 104 );
		const auto uniform = [&random]( int low, int high ) { return low + static_cast<int>( random.Next() % uint64_t( high - low + 1 ) ); };
		const Twk::CPoint tl = result.TopLeft;
		const Twk::CPoint br = result.BottomRight;
		const Twk::CPoint tr( br.x, tl.y );
		const Twk::CPoint bl( tl.x, br.y );
		// Vertical sides first, then the horizontal ones, which is what the test side >= 2 below
		// depends on. They run from top to bottom and from left to right.
		const std::pair<Twk::CPoint, Twk::CPoint> edges[] = { { tl, bl }, { tr, br }, { tl, tr }, { bl, br } };
		for( int side = 0; side < 4; side++ ) {
			const bool horizontal = side >= 2;
			const auto [a, b] = edges[side];
			auto& list = result.Sides[side];
			// The true edge comes first, full length and with weights from 150, while the parallel
			// pieces below reach only 220 and are shorter. That lets the check in Prepare expect
			// this sheet as the best.
			list.push_back( Run( random, a, b, 150, 255 ) );
			while( list.size() < 40 ) {
				// The list already holds the edge, so sizes 1 to 39 alternate between 20 stray
				// lines and 19 parallel pieces.
				if( list.size() % 2 == 0 ) {
					const int shift = uniform( -60, 60 );
					const Twk::CPoint offset = horizontal ? Twk::CPoint( 0, shift ) : Twk::CPoint( shift, 0 );
					const double from = uniform( 0, 40 ) / 100.0;
					// At most 0.4 + 0.6, so a piece never runs past its edge's ends. On the left
					// edge, 0.25 to 0.75 covers y from 150 to 330 before the sideways shift.
					const double to = from + uniform( 20, 60 ) / 100.0;
					const auto at = [&]( double t ) {
						return Twk::CPoint( int( std::lround( a.x + t * ( b.x - a.x ) ) ) + offset.x, int( std::lround( a.y + t * ( b.y - a.y ) ) ) + offset.y );
					};
					list.push_back( Run( random, at( from ), at( to ), 100, 220 ) );
				} else {
					const Twk::CPoint p( uniform( 0, 600 ), uniform( 0, 440 ) );
					const int length = uniform( 40, 300 );
					// A lean of at most a third of the length keeps a stray line within about 18
					// degrees of its side's direction. The limits below hold its end on the page.
					const int lean = uniform( -length / 3, length / 3 );
					const Twk::CPoint q = horizontal ? Twk::CPoint( std::min( 639, p.x + length ), std::clamp( p.y + lean, 0, 479 ) )
													 : Twk::CPoint( std::clamp( p.x + lean, 0, 639 ), std::min( 479, p.y + length ) );
					list.push_back( Run( random, p, q, 100, 255 ) );
				}
			}
		}
		return result;
	}();
	return scene;
}

// Initialize has to come before Generate, as it hands over the page and the curves. The caller
// owns the generator, so Prepare can still ask it for its count of taken combinations afterwards.
Twk::CArray<Twk::CPtr<Image::ISheetHypothesisNew>> GenerateSheets( Image::CBestSheetGenerator& generator )
{
	static const Twk::CPtr<Image::ISheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	const CSheetScene& scene = SheetScene();
	generator.Initialize( scene.Page.Ptr(), scene.Sides[0], scene.Sides[1], scene.Sides[2], scene.Sides[3], params.Ptr() );
	Twk::CArray<Twk::CPtr<Image::ISheetHypothesisNew>> result;
	generator.Generate( result );
	return result;
}

void BestSheetGenerator40( benchmark::State& state )
{
	for( auto _ : state ) {
		// A new generator for each iteration, so no run profits from the state of the one before.
		Image::CBestSheetGenerator generator;
		benchmark::DoNotOptimize( GenerateSheets( generator ) );
	}
}
BENCHMARK( BestSheetGenerator40 )->Unit( benchmark::kMicrosecond );

// Its share of the corner tables and candidate values alone.
void BestSheetGenerator40Initialize( benchmark::State& state )
{
	static const Twk::CPtr<Image::ISheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	const CSheetScene& scene = SheetScene();
	for( auto _ : state ) {
		Image::CBestSheetGenerator generator;
		generator.Initialize( scene.Page.Ptr(), scene.Sides[0], scene.Sides[1], scene.Sides[2], scene.Sides[3], params.Ptr() );
		// Reading the candidates gives the optimizer a result it must keep, since Generate is not
		// called here.
		benchmark::DoNotOptimize( generator.GetCandidates( 0 ).data() );
	}
}
BENCHMARK( BestSheetGenerator40Initialize )->Unit( benchmark::kMicrosecond );

bool Prepare()
{
	// The generator is scalar code; the level says what the machine offers.
	benchmark::AddCustomContext( "simd", __builtin_cpu_supports( "avx512f" ) ? "scalar (machine: AVX-512)"
		: __builtin_cpu_supports( "avx2" )                                   ? "scalar (machine: AVX2)"
																			 : "scalar" );
	std::vector<CCombination> generated = Generate( Sets() );
	std::vector<CCombination> brute = BruteForce( Sets() );
	BenchSupport::Require( generated.size() == Wanted && brute.size() == Wanted, "combination counts" );
	// Sorted by indices, because the two methods may order equal sums differently; only the set of
	// combinations has to agree.
	std::sort( generated.begin(), generated.end() );
	std::sort( brute.begin(), brute.end() );
	BenchSupport::Require( generated == brute, "the best combinations" );
	Image::CBestSheetGenerator generator;
	const auto sheets = GenerateSheets( generator );
	Twk::CPoint topLeft;
	Twk::CPoint bottomRight;
	// The check for an empty answer stands before the first sheet is read.
	BenchSupport::Require( !sheets.empty(), "a sheet" );
	sheets[0]->GetTopLeft( topLeft );
	sheets[0]->GetBottomRight( bottomRight );
	BenchSupport::Require( topLeft == SheetScene().TopLeft && bottomRight == SheetScene().BottomRight, "the sheet first" );
	benchmark::AddCustomContext( "best-sheet", "taken " + std::to_string( generator.GetTakenCount() ) + ", kept " + std::to_string( sheets.size() ) );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {} );
}
