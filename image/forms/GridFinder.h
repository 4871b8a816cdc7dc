// The grid search of the cell finders: out of candidate divider ranges
// (vertical strokes or gaps, in column order), the subsequence that best
// fits a row of cells of one pitch, with the missing dividers interpolated.
// Used by the cell grid completion.
#pragma once

#include "image/forms/FieldMarkingTools.h"

#include <cstdint>

namespace Image {

// Divider Self follows divider Prev directly, CellSpan cells further on.
struct CGridStep {
	int32_t Prev = -1;
	int32_t Self = -1;
	int32_t CellSpan = 0;
	int32_t StepCost = 0;
};
using CGridSteps = Rgn::CInlineArray<CGridStep, 128>;

// The best path ending at a candidate, and the cost of ending the grid there.
struct CGridNode {
	int32_t Cost = 0;
	int32_t TailCost = 0;
	CGridStep Step;
};
using CGridTable = Twk::CArray<CGridNode>;

// The grid of the ranges: out holds one position per divider. pitch -1 when
// unknown; the minimum pitch bounds the exhaustive search of fewer than six
// candidates. False when no grid was found (out may then be partly filled).
bool FindGrid( const CCandidateRanges& ranges, CGridPositions& out, int pitch, int minimumPitch );

// The median of the distances of neighbouring ranges that are at least
// minimumDistance (facing edges at the ends, centres inside); -1 for none.
int EstimatePitch( const CCandidateRanges& ranges, int minimumDistance );
// The cost of divider j following divider i directly at the pitch.
int StepCost( const CCandidateRanges& ranges, int i, int j, int pitch );
CGridTable BuildGridTable( const CCandidateRanges& ranges, int pitch );
// The path of the least total, the last of equal ones, expanded; its total
// (2147483647 without nodes).
int ExtractBestPath( const CCandidateRanges& ranges, const CGridTable& table, CGridPositions& out );
// The positions of the steps' dividers, the interpolated ones of each step
// from its later divider back.
void ExpandPath( const CCandidateRanges& ranges, const CGridStep* steps, int count, CGridPositions& out );
// Every subset of two or more of fewer than six candidates; the cheapest
// whose pitch is at least the minimum, expanded (nothing when none is).
void SearchAllSubsets( const CCandidateRanges& ranges, CGridPositions& out, int minimumPitch );
// members: candidate indexes in increasing order.
int SubsetPitch( const CCandidateRanges& ranges, const int* members, int count );
void SubsetSteps( const CCandidateRanges& ranges, const int* members, int count, int pitch, CGridSteps& steps );
int PathCost( const CCandidateRanges& ranges, const CGridStep* steps, int count, int pitch );

} // namespace Image
