// The fast crop's quadrangle candidates drawn best-first from its side lines:
// left lines paired with right lines and top lines with bottom lines, each
// pair far enough apart, then one left-right pair combined with one
// top-bottom pair, both stages in decreasing order of summed line scores.
#pragma once

#include "image/fastcrop/QuadrangleHypothesis.h"

#include "platform/ml/SimpleGenerator.h"

namespace Image::FastCrop {

// A variant of the line-pair generator.
struct CLineGeneratorElement {
	const CLineHypothesis* Line = nullptr;
	// The line's Score.
	double Value = 0;
};

// A line pair: left and right, or top and bottom.
struct CQuadrangleGeneratorElement {
	const CLineHypothesis* First = nullptr;
	const CLineHypothesis* Second = nullptr;
	// The sum of the two lines' scores.
	double Value = 0;
};

using CLinePairGenerator = Orlix::CSimpleGenerator<CLineGeneratorElement, 64>;
using CQuadrangleGenerator = Orlix::CSimpleGenerator<CQuadrangleGeneratorElement, 64>;

// One generation: its pair lists and generator serve a single Generate.
class CQuadranglesGenerator {
public:
	// Up to n candidates with their Lines set (left, top, right, bottom), in
	// the generator's order, from K = round (2 sqrt (n)) line pairs a
	// direction whose lines lie more than (w + h) factor / 2 apart. No
	// candidates for n below 1 or without pairs. Internal errors: candidates
	// not empty, a second generation.
	void Generate( const Twk::CArray<CLineHypothesis>& left, const Twk::CArray<CLineHypothesis>& top, const Twk::CArray<CLineHypothesis>& right,
		const Twk::CArray<CLineHypothesis>& bottom, const Twk::CSize& size, int n, double minSeparationFactor,
		Twk::CArray<CQuadrangleHypothesis>& candidates );
	// The left-right and the top-bottom pairs of K draws each.
	void BuildLinePairs( const Twk::CArray<CLineHypothesis>& left, const Twk::CArray<CLineHypothesis>& top, const Twk::CArray<CLineHypothesis>& right,
		const Twk::CArray<CLineHypothesis>& bottom, int k );

	const Twk::CArray<CQuadrangleGeneratorElement>& LeftRightPairs() const { return leftRightPairs; }
	const Twk::CArray<CQuadrangleGeneratorElement>& TopBottomPairs() const { return topBottomPairs; }

private:
	Twk::CArray<CQuadrangleGeneratorElement> leftRightPairs;
	Twk::CArray<CQuadrangleGeneratorElement> topBottomPairs;
	CQuadrangleGenerator generator;
	int count = 0;
	double separation = 0;
};

// The pairs (f, s) of the first K combinations of a first-list line f and a
// second-list line s, best first, kept when s.MiddleX - f.MiddleX (single
// precision) exceeds the separation; a rejected combination counts as a
// draw. Only the 64 best lines of a list take part. No pairs when a list is
// empty. Internal error for pairs not empty.
void GenerateLinePairs( const Twk::CArray<CLineHypothesis>& first, const Twk::CArray<CLineHypothesis>& second, int k, double separation,
	Twk::CArray<CQuadrangleGeneratorElement>& pairs );
// The same with the caller's generator, which must be fresh: one already
// started or given variants is the internal error.
void GenerateLinePairs( CLinePairGenerator& generator, const Twk::CArray<CLineHypothesis>& first, const Twk::CArray<CLineHypothesis>& second,
	int k, double separation, Twk::CArray<CQuadrangleGeneratorElement>& pairs );

} // namespace Image::FastCrop
