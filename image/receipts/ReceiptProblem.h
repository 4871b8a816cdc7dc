// The receipt selection: which of the decomposer's candidate regions cover a
// reference region (the filled outline, or the mask) well, with little
// spilling outside and little overlap. CReceiptsProblem precomputes the
// areas and evaluates selections; CReceiptProblemDE presents it to the
// differential evolution over one bit-set parameter (bit k: candidate k),
// whose traits are CDynamicBitSetTraits; SelectReceipts runs the search.
#pragma once

#include "platform/ml/DifferentialEvolution.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Image {

class IRegion;

// Selections: distinct candidate indices in increasing order.
using CReceiptSelection = Twk::CArray<int>;

class CReceiptsProblem : public virtual Twk::IObject {
public:
	bool Initialized = false;
	double OverlapWeight = 0;
	double UncoveredWeight = 0;
	double OutsideWeight = 0;
	Twk::CPtr<IRegion> Reference;
	Twk::CArray<Twk::CPtr<IRegion>> Candidates;
	// area( R_i ) - area( R_i within Reference ).
	Twk::CArray<int32_t> OutsideAreas;
	// R_i within Reference.
	Twk::CArray<Twk::CPtr<IRegion>> InsideRegions;
	// [i][i] = area( R_i ); [i][j] = area( R_i ) + area( R_j ) - area( U ), U
	// = ( R_i united with R_j ) within Reference; 64 bits, as two full-size
	// regions pass 32.
	Twk::CArray<Twk::CArray<int64_t>> PairAreas;
	// [i][i] = R_i; [i][j] and [j][i] hold the one region U.
	Twk::CArray<Twk::CArray<Twk::CPtr<IRegion>>> PairRegions;
	int32_t Count = 0;

	// Internal errors: a null reference, a null candidate, no candidate.
	CReceiptsProblem( double overlapWeight, double uncoveredWeight, double outsideWeight, IRegion* reference,
		const Twk::CArray<Twk::CPtr<IRegion>>& candidates );
	~CReceiptsProblem() override;

	// Sums over the selection, in 64 bits: full-size regions overflow 32.
	int64_t GetOutsideArea( const CReceiptSelection& selection ) const;
	// The part of Reference that the selection leaves uncovered.
	int64_t GetUncoveredArea( const CReceiptSelection& selection ) const;
	int64_t GetOverlapArea( const CReceiptSelection& selection ) const;
	// ( A - UncoveredWeight uncovered ) / ( A + OutsideWeight outside +
	// OverlapWeight overlap ), A the reference's area; internal error for a
	// denominator of 0 or below.
	double GetSelectionValue( const CReceiptSelection& selection ) const;
	int GetReferenceArea() const;

private:
	int referenceArea = 0;

	void checkSelection( const CReceiptSelection& selection ) const;
};

// Bit-set parameters whose values keep up to InlineWords 32-bit words in
// the object.
template<int InlineWords>
class CDynamicBitSetTraits : public Orlix::IParamTraits {
public:
	static_assert( InlineWords >= 1 );

	class CParam : public Orlix::IParam {
	public:
		// bitCount clear bits (0 makes no word).
		explicit CParam( int bitCount );
		CParam( const CParam& other );
		CParam& operator=( const CParam& ) = delete;

		int GetBitCount() const { return bitCount; }
		int GetWordCount() const { return wordCount; }
		uint32_t GetWord( int index ) const { return words()[index]; }
		bool Has( int bit ) const { return ( words()[bit / 32] >> ( bit % 32 ) & 1 ) != 0; }
		void Set( int bit ) { words()[bit / 32] |= uint32_t{ 1 } << ( bit % 32 ); }
		void Flip( int bit ) { words()[bit / 32] ^= uint32_t{ 1 } << ( bit % 32 ); }
		std::vector<uint32_t> GetWords() const { return std::vector<uint32_t>( words(), words() + wordCount ); }

	private:
		int bitCount = 0;
		int wordCount = 0;
		uint32_t inlineWords[InlineWords] = {};
		Twk::CArray<uint32_t> moreWords;

		uint32_t* words() { return wordCount <= InlineWords ? inlineWords : moreWords.data(); }
		const uint32_t* words() const { return wordCount <= InlineWords ? inlineWords : moreWords.data(); }
	};

	// Internal error for a value that is not a CParam.
	static const CParam& Get( const Orlix::CFunctionParam& value );

	// A copy of min with every bit that max has and min has not set on a draw below 0.5.
	Orlix::CFunctionParam GenerateRandom( Orlix::CRandom& random, const Orlix::CFunctionParam& min, const Orlix::CFunctionParam& max ) const override;
	// A copy of base with every bit of left xor right flipped on a draw above the fluctuation.
	Orlix::CFunctionParam Mutate( Orlix::CRandom& random, const Orlix::CFunctionParam& base, const Orlix::CFunctionParam& left,
		const Orlix::CFunctionParam& right, double fluctuation, const Orlix::CFunctionParam& min, const Orlix::CFunctionParam& max ) const override;
	// The words as bytes, lowest byte of each word first, over the shorter
	// length; then the longer one's nonzero words decide.
	bool Less( const Orlix::CFunctionParam& a, const Orlix::CFunctionParam& b ) const override;
	// Every stored bit from the highest to bit 0, as 0 or 1.
	void Print( Twk::CTextStream& stream, const Orlix::CFunctionParam& value ) const override;
};

class CReceiptProblemDE : public Orlix::IFunctionEvaluation {
public:
	using CTraits = CDynamicBitSetTraits<1>;

	CReceiptProblemDE( int bitCount, CReceiptsProblem* problem );

	int GetDimensionCount() const override { return 1; }
	const Orlix::IParamTraits& GetParamTraits( int index ) const override;
	const Orlix::IParamTraits& GetResultTraits() const override;
	Orlix::CFunctionParam GetMinValue( int index ) const override;
	Orlix::CFunctionParam GetMaxValue( int index ) const override;
	// Minus the selection's value, once per bit set.
	Orlix::CFunctionParam Evaluate( const Orlix::CFunctionParamVector& params ) override;
	using Orlix::IFunctionEvaluation::Evaluate;

	// The selections whose value was computed.
	int GetComputedCount() const { return static_cast<int>( memo.size() ); }

private:
	CTraits traits;
	int32_t bitCount = 0;
	Twk::CPtr<CReceiptsProblem> problem;
	std::map<std::vector<uint32_t>, double> memo;
};

// min( 5 n, 100 ) for n candidates.
int ReceiptPopulationSize( int candidateCount );

// The population ReceiptPopulationSize, fluctuation 0.5, cross probability 0.5,
// 500 generations at most and 100 without a better best. Internal error
// for a selection that is not empty.
void SelectReceipts( CReceiptsProblem& problem, CReceiptSelection& selection );

} // namespace Image
