// Differential evolution: a population of parameter vectors minimising a
// function, each generation mixing every member with the difference of two
// others. Parameters are opaque counted values; their traits make random
// values and mutations, compare and print them, so one optimiser serves
// doubles and bit sets alike. The receipt selection searches its subsets
// with it.
//
// The scheme is rand/1/bin: for every target in order, three distinct other
// members r1, r2, r3, a forced dimension and one crossover draw per
// dimension; a crossed dimension takes Mutate( r1, r2, r3 ). A trial
// replaces its target unless it is worse. A seed fixes the whole run.
#pragma once

#include "platform/ml/Random.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Twk {
class CTextStream;
}

namespace Orlix {

// A parameter value.
class IParam : public virtual Twk::IObject {
public:
	virtual ~IParam() = default;
};

using CFunctionParam = Twk::CPtr<const IParam>;

class CFunctionParamVector {
public:
	CFunctionParamVector() = default;
	explicit CFunctionParamVector( int size ) : params( static_cast<size_t>( size ) ) {}

	int Size() const { return static_cast<int>( params.size() ); }
	// Internal error outside 0 to Size() - 1.
	const CFunctionParam& operator[]( int index ) const;
	CFunctionParam& operator[]( int index );

private:
	Twk::CArray<CFunctionParam> params;
};

class IParamTraits {
public:
	virtual ~IParamTraits() = default;
	// A random value between min and max.
	virtual CFunctionParam GenerateRandom( CRandom& random, const CFunctionParam& min, const CFunctionParam& max ) const = 0;
	// The base moved by the difference of left and right, scaled by the
	// fluctuation, within min and max as the traits understand them.
	virtual CFunctionParam Mutate( CRandom& random, const CFunctionParam& base, const CFunctionParam& left, const CFunctionParam& right,
		double fluctuation, const CFunctionParam& min, const CFunctionParam& max ) const = 0;
	// The bounds of a parameter whose function names none: none here.
	virtual CFunctionParam GetDefaultMin() const { return nullptr; }
	virtual CFunctionParam GetDefaultMax() const { return nullptr; }
	virtual bool Less( const CFunctionParam& a, const CFunctionParam& b ) const = 0;
	virtual void Print( Twk::CTextStream& stream, const CFunctionParam& value ) const = 0;
};

// Doubles: a uniform random value of [min, max), the mutation
// base + F (left - right) held to [min, max], default bounds -1e9 and 1e9.
class CDoubleTraits : public IParamTraits {
public:
	static const CDoubleTraits& GetInstance();
	static CFunctionParam Box( double value );
	// Internal error for a null value or one that is not a boxed double.
	static double Unbox( const CFunctionParam& value );

	CFunctionParam GenerateRandom( CRandom& random, const CFunctionParam& min, const CFunctionParam& max ) const override;
	CFunctionParam Mutate( CRandom& random, const CFunctionParam& base, const CFunctionParam& left, const CFunctionParam& right,
		double fluctuation, const CFunctionParam& min, const CFunctionParam& max ) const override;
	CFunctionParam GetDefaultMin() const override;
	CFunctionParam GetDefaultMax() const override;
	bool Less( const CFunctionParam& a, const CFunctionParam& b ) const override;
	void Print( Twk::CTextStream& stream, const CFunctionParam& value ) const override;
};

class IFunctionEvaluation {
public:
	virtual ~IFunctionEvaluation() = default;
	virtual int GetDimensionCount() const = 0;
	virtual const IParamTraits& GetParamTraits( int index ) const = 0;
	virtual const IParamTraits& GetResultTraits() const = 0;
	virtual CFunctionParam GetMinValue( int index ) const = 0;
	virtual CFunctionParam GetMaxValue( int index ) const = 0;
	virtual CFunctionParam Evaluate( const CFunctionParamVector& params ) = 0;
	// Every vector in order, into results (cleared first).
	virtual void Evaluate( const Twk::CArray<CFunctionParamVector>& params, Twk::CArray<CFunctionParam>& results );
};

class CDifferentialEvolution {
public:
	static constexpr uint64_t DefaultSeed = 0x5EED0DE;
	static constexpr int DefaultMaxGenerations = 1000;
	static constexpr int DefaultMaxStallGenerations = 100;

	// Fluctuation F in [0, 2], cross probability in [0, 1], a population of
	// at least 4 (internal errors otherwise). The function outlives the
	// optimiser.
	CDifferentialEvolution( IFunctionEvaluation& function, double fluctuation, double crossProbability, int populationSize );

	// Generations at most, after the first population (at least 0).
	void SetMaxGenerations( int count );
	// Generations in a row that find no lower best value, at most (at least 1).
	void SetMaxStallGenerations( int count );
	void SetSeed( uint64_t seed );

	// A fresh population, then the generations. Internal error for a
	// function of no dimension or a null bound or value.
	void RunOptimization();
	// The member of the lowest value, the first on ties. Internal error
	// before RunOptimization.
	const CFunctionParamVector& GetOptimalVector() const;
	const Twk::CArray<CFunctionParamVector>& GetPopulation() const { return population; }
	const Twk::CArray<CFunctionParam>& GetFunctionValues() const { return values; }
	int GetGenerationCount() const { return generations; }

private:
	IFunctionEvaluation& function;
	double fluctuation;
	double crossProbability;
	int populationSize;
	int maxGenerations = DefaultMaxGenerations;
	int maxStallGenerations = DefaultMaxStallGenerations;
	uint64_t seed = DefaultSeed;
	Twk::CArray<CFunctionParamVector> population;
	Twk::CArray<CFunctionParam> values;
	int best = -1;
	int generations = 0;

	int findBest() const;
};

} // namespace Orlix
