/*
 * Finds the subset of candidate regions that best describes a reference region. Constructing the
 * problem intersects every candidate and every pair with the reference once, so that scoring a
 * selection needs only table lookups and a few region unions. The evaluation class turns a bit set
 * into a list of indices, scores it, negates the score so that lower is better, and remembers it.
 * SelectReceipts connects the two, runs the differential evolution and decodes the best bit set.
 * Selections must be strictly increasing, which reading the bits from 0 upwards gives.
 */
#include "image/receipts/ReceiptProblem.h"

#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"
#include "framework/TextStream.h"

#include <algorithm>

namespace Image {

namespace {

// Intersect and Unite change the region they are called on, so work is done on copies; otherwise
// the caller's candidates would be altered.
Twk::CPtr<IRegion> Copy( const IRegion* region )
{
	return Twk::CPtr<IRegion>( new CRegionImpl( region ) );
}

} // namespace

// Time and memory grow with the square of the candidate count, since each pair keeps its own
// region. The reference and the candidates are shared, not copied, so changing one later would
// leave the stored areas out of date.
CReceiptsProblem::CReceiptsProblem( double overlapWeight, double uncoveredWeight, double outsideWeight, IRegion* reference,
	const Twk::CArray<Twk::CPtr<IRegion>>& candidates ) :
	OverlapWeight( overlapWeight ),
	UncoveredWeight( uncoveredWeight ),
	OutsideWeight( outsideWeight ),
	Reference( reference ),
	Candidates( candidates )
{
	TWK_ASSERT( reference != nullptr );
	TWK_ASSERT( !candidates.empty() );
	for( const Twk::CPtr<IRegion>& candidate : candidates ) {
		TWK_ASSERT( candidate != nullptr );
	}
	const size_t n = candidates.size();
	TWK_ASSERT( n <= static_cast<size_t>( INT32_MAX ) );
	Count = static_cast<int32_t>( n );
	referenceArea = reference->GetArea();
	Twk::CArray<int> areas( n );
	for( size_t i = 0; i < n; i++ ) {
		areas[i] = candidates[i]->GetArea();
		Twk::CPtr<IRegion> inside = Copy( candidates[i].Ptr() );
		inside->Intersect( reference );
		// A candidate of 1000 pixels with 900 inside the reference gives 100.
		OutsideAreas.push_back( areas[i] - inside->GetArea() );
		InsideRegions.push_back( std::move( inside ) );
	}
	PairAreas.assign( n, Twk::CArray<int64_t>( n, 0 ) );
	PairRegions.assign( n, Twk::CArray<Twk::CPtr<IRegion>>( n ) );
	for( size_t i = 0; i < n; i++ ) {
		PairRegions[i][i] = candidates[i];
		PairAreas[i][i] = areas[i];
		for( size_t j = i + 1; j < n; j++ ) {
			const Twk::CPtr<IRegion> united = Copy( candidates[i].Ptr() );
			united->Unite( candidates[j].Ptr() );
			united->Intersect( reference );
			PairRegions[i][j] = united;
			PairRegions[j][i] = united;
			// Because the union is clipped, this is the area common to both plus whatever either
			// has outside the reference. Two disjoint candidates of 1000 pixels, each with 100
			// outside, give 2000 - 1800 = 200.
			PairAreas[i][j] = int64_t{ areas[i] } + areas[j] - united->GetArea();
			PairAreas[j][i] = PairAreas[i][j];
		}
	}
	Initialized = true;
}

CReceiptsProblem::~CReceiptsProblem() = default;

// Strict order also rules out duplicates, which would be counted twice in the sums: { 0, 2, 5 }
// passes, { 2, 2 } and { 5, 2 } fail. An empty selection passes.
void CReceiptsProblem::checkSelection( const CReceiptSelection& selection ) const
{
	TWK_ASSERT( Initialized );
	for( size_t k = 0; k < selection.size(); k++ ) {
		TWK_ASSERT( selection[k] >= 0 && selection[k] < Count );
		TWK_ASSERT( k == 0 || selection[k - 1] < selection[k] );
	}
}

int64_t CReceiptsProblem::GetOutsideArea( const CReceiptSelection& selection ) const
{
	checkSelection( selection );
	int64_t sum = 0;
	for( const int s : selection ) {
		sum += OutsideAreas[s];
	}
	return sum;
}

// Unites ready-made pair regions, which halves the number of unions: { 1, 4, 6 } takes
// PairRegions[1][4] and then InsideRegions[6]. Both kinds are clipped to the reference, so the
// result cannot be negative. The diagonal of PairRegions is not clipped, but distinct indices
// never reach it.
int64_t CReceiptsProblem::GetUncoveredArea( const CReceiptSelection& selection ) const
{
	checkSelection( selection );
	CRegionImpl covered;
	const size_t m = selection.size();
	// Written as k + 1 < m because m is unsigned, and m - 1 would wrap around for an empty
	// selection.
	for( size_t k = 0; k + 1 < m; k += 2 ) {
		covered.Unite( PairRegions[selection[k]][selection[k + 1]].Ptr() );
	}
	if( m % 2 == 1 ) {
		covered.Unite( InsideRegions[selection[m - 1]].Ptr() );
	}
	return int64_t{ referenceArea } - covered.GetArea();
}

// Adds every pair once, so an area shared by three selected candidates counts three times; fewer
// than two candidates give 0.
int64_t CReceiptsProblem::GetOverlapArea( const CReceiptSelection& selection ) const
{
	checkSelection( selection );
	int64_t sum = 0;
	for( size_t a = 0; a < selection.size(); a++ ) {
		for( size_t b = a + 1; b < selection.size(); b++ ) {
			sum += PairAreas[selection[a]][selection[b]];
		}
	}
	return sum;
}

// With all weights 1, a reference of 1000, 100 uncovered, 50 outside and no overlap give 900 /
// 1050, about 0.857. Full cover without spill or overlap gives 1.
double CReceiptsProblem::GetSelectionValue( const CReceiptSelection& selection ) const
{
	const double area = referenceArea;
	const double uncovered = static_cast<double>( GetUncoveredArea( selection ) );
	const double outside = static_cast<double>( GetOutsideArea( selection ) );
	const double overlap = static_cast<double>( GetOverlapArea( selection ) );
	const double denominator = area + OutsideWeight * outside + OverlapWeight * overlap;
	TWK_ASSERT( denominator > 0 );
	return ( area - UncoveredWeight * uncovered ) / denominator;
}

int CReceiptsProblem::GetReferenceArea() const
{
	return referenceArea;
}

// The word count rounds up: 32 bits take one word, 33 take two. The count alone decides whether
// the words live in the object or in moreWords, so it must not change after construction.
template<int InlineWords>
CDynamicBitSetTraits<InlineWords>::CParam::CParam( int count ) : bitCount( count ), wordCount( ( count + 31 ) / 32 )
{
	TWK_ASSERT( count >= 0 );
	if( wordCount > InlineWords ) {
		moreWords.assign( static_cast<size_t>( wordCount ), 0 );
	}
}

template<int InlineWords>
CDynamicBitSetTraits<InlineWords>::CParam::CParam( const CParam& other ) :
	Orlix::IParam( other ),
	bitCount( other.bitCount ),
	wordCount( other.wordCount ),
	moreWords( other.moreWords )
{
	std::copy( other.inlineWords, other.inlineWords + InlineWords, inlineWords );
}

template<int InlineWords>
const typename CDynamicBitSetTraits<InlineWords>::CParam& CDynamicBitSetTraits<InlineWords>::Get( const Orlix::CFunctionParam& value )
{
	const CParam* param = dynamic_cast<const CParam*>( value.Ptr() );
	TWK_ASSERT( param != nullptr );
	return *param;
}

// Bits set in min stay set and bits clear in both stay clear. Between the empty and the full set,
// each candidate enters with a chance of one half.
template<int InlineWords>
Orlix::CFunctionParam CDynamicBitSetTraits<InlineWords>::GenerateRandom( Orlix::CRandom& random, const Orlix::CFunctionParam& min,
	const Orlix::CFunctionParam& max ) const
{
	const CParam& low = Get( min );
	const CParam& high = Get( max );
	TWK_ASSERT( low.GetBitCount() == high.GetBitCount() );
	const Twk::CPtr<CParam> result = new CParam( low );
	for( int bit = 0; bit < high.GetBitCount(); bit++ ) {
		if( high.Has( bit ) && !low.Has( bit ) && random.Uniform( 0, 1 ) < 0.5 ) {
			result->Set( bit );
		}
	}
	return Orlix::CFunctionParam( result.Ptr() );
}

// The bit form of base plus a scaled difference, with xor as the difference. For base 0011, left
// 1100 and right 1010 the differing bits are 0110, and if both draws pass, the result is 0101.
// Equal left and right return a plain copy of base. The bounds are not needed, as the problem here
// allows any combination of bits.
template<int InlineWords>
Orlix::CFunctionParam CDynamicBitSetTraits<InlineWords>::Mutate( Orlix::CRandom& random, const Orlix::CFunctionParam& base,
	const Orlix::CFunctionParam& left, const Orlix::CFunctionParam& right, double fluctuation, const Orlix::CFunctionParam& /*min*/,
	const Orlix::CFunctionParam& /*max*/ ) const
{
	const CParam& from = Get( base );
	const CParam& a = Get( left );
	const CParam& b = Get( right );
	TWK_ASSERT( a.GetBitCount() == from.GetBitCount() && b.GetBitCount() == from.GetBitCount() );
	const Twk::CPtr<CParam> result = new CParam( from );
	for( int bit = 0; bit < from.GetBitCount(); bit++ ) {
		if( a.Has( bit ) != b.Has( bit ) && random.Uniform( 0, 1 ) > fluctuation ) {
			result->Flip( bit );
		}
	}
	return Orlix::CFunctionParam( result.Ptr() );
}

// The order is not numeric: 0x0100 sorts before 0x0001, because the lowest byte is compared first.
// Sets that differ only in trailing zero words are equal, as neither is less.
template<int InlineWords>
bool CDynamicBitSetTraits<InlineWords>::Less( const Orlix::CFunctionParam& first, const Orlix::CFunctionParam& second ) const
{
	const CParam& a = Get( first );
	const CParam& b = Get( second );
	const int common = std::min( a.GetWordCount(), b.GetWordCount() );
	for( int word = 0; word < common; word++ ) {
		for( int byte = 0; byte < 4; byte++ ) {
			const uint32_t x = a.GetWord( word ) >> ( 8 * byte ) & 0xFF;
			const uint32_t y = b.GetWord( word ) >> ( 8 * byte ) & 0xFF;
			if( x != y ) {
				return x < y;
			}
		}
	}
	const auto hasNonzeroBeyond = []( const CParam& param, int from ) {
		for( int word = from; word < param.GetWordCount(); word++ ) {
			if( param.GetWord( word ) != 0 ) {
				return true;
			}
		}
		return false;
	};
	if( hasNonzeroBeyond( a, common ) ) {
		return false;
	}
	return hasNonzeroBeyond( b, common );
}

// Unused high bits of the last word are printed too, so a set of 3 bits gives 32 digits.
template<int InlineWords>
void CDynamicBitSetTraits<InlineWords>::Print( Twk::CTextStream& stream, const Orlix::CFunctionParam& value ) const
{
	const CParam& param = Get( value );
	for( int bit = param.GetWordCount() * 32 - 1; bit >= 0; bit-- ) {
		stream << ( ( param.GetWord( bit / 32 ) >> ( bit % 32 ) & 1 ) != 0 ? 1 : 0 );
	}
}

// The members are defined in this file, so each word count in use needs its own instantiation
// here. With 1, up to 32 candidates fit without a separate array.
template class CDynamicBitSetTraits<1>;

CReceiptProblemDE::CReceiptProblemDE( int count, CReceiptsProblem* newProblem ) : bitCount( count ), problem( newProblem )
{
	TWK_ASSERT( newProblem != nullptr && count == newProblem->Count );
}

const Orlix::IParamTraits& CReceiptProblemDE::GetParamTraits( int /*index*/ ) const
{
	return traits;
}

const Orlix::IParamTraits& CReceiptProblemDE::GetResultTraits() const
{
	return Orlix::CDoubleTraits::GetInstance();
}

Orlix::CFunctionParam CReceiptProblemDE::GetMinValue( int /*index*/ ) const
{
	return Orlix::CFunctionParam( new CTraits::CParam( bitCount ) );
}

Orlix::CFunctionParam CReceiptProblemDE::GetMaxValue( int /*index*/ ) const
{
	const Twk::CPtr<CTraits::CParam> all = new CTraits::CParam( bitCount );
	for( int bit = 0; bit < bitCount; bit++ ) {
		all->Set( bit );
	}
	return Orlix::CFunctionParam( all.Ptr() );
}

// Scoring unites regions, so a bit set that comes back is answered from the memo. The key is a
// copy of the words and does not depend on the parameter's lifetime.
Orlix::CFunctionParam CReceiptProblemDE::Evaluate( const Orlix::CFunctionParamVector& params )
{
	TWK_ASSERT( params.Size() == 1 );
	const CTraits::CParam& bits = CTraits::Get( params[0] );
	std::vector<uint32_t> key = bits.GetWords();
	const auto found = memo.find( key );
	if( found != memo.end() ) {
		return Orlix::CDoubleTraits::Box( found->second );
	}
	CReceiptSelection selection;
	for( int bit = 0; bit < bits.GetBitCount(); bit++ ) {
		if( bits.Has( bit ) ) {
			selection.push_back( bit );
		}
	}
	const double value = -problem->GetSelectionValue( selection );
	memo.emplace( std::move( key ), value );
	return Orlix::CDoubleTraits::Box( value );
}

// The cap is reached at 20 candidates; 7 candidates give 35.
int ReceiptPopulationSize( int candidateCount )
{
	return std::min( 5 * candidateCount, 100 );
}

void SelectReceipts( CReceiptsProblem& problem, CReceiptSelection& selection )
{
	TWK_ASSERT( selection.empty() );
	const int n = problem.Count;
	CReceiptProblemDE function( n, &problem );
	Orlix::CDifferentialEvolution optimizer( function, 0.5, 0.5, ReceiptPopulationSize( n ) );
	optimizer.SetMaxGenerations( 500 );
	optimizer.SetMaxStallGenerations( 100 );
	optimizer.RunOptimization();
	// This refers to the optimizer's own vector, so the bits are read while the optimizer still
	// exists.
	const Orlix::CFunctionParamVector& best = optimizer.GetOptimalVector();
	TWK_ASSERT( best.Size() == 1 );
	const CReceiptProblemDE::CTraits::CParam& bits = CReceiptProblemDE::CTraits::Get( best[0] );
	for( int bit = 0; bit < bits.GetBitCount(); bit++ ) {
		if( bits.Has( bit ) ) {
			selection.push_back( bit );
		}
	}
}

} // namespace Image
