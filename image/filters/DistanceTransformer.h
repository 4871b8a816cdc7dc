// The distance of every pixel of a black-white image to its nearest black
// pixel, Euclidean or city block, exact: the two-pass transform by lower
// envelopes (a pass along every row, then in every column the lower envelope
// of the parabolas or cones raised on the row results). The labelled form
// also gives every pixel the label of that nearest pixel.
#pragma once

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

class IImage;

// 0 Euclidean, 1 city block (|dx| + |dy|).
using TDistanceMetric = int32_t;
constexpr TDistanceMetric DM_Euclidean = 0;
constexpr TDistanceMetric DM_CityBlock = 1;

using TDistanceRows = Twk::CArray<Twk::CArray<double>>;
using TLabelRows = Twk::CArray<Twk::CArray<int32_t>>;

class CDistanceTransformer {
public:
	// distances: height rows of width values, replaced; black pixels 0.
	// Where the image has no black pixel every distance is at least
	// width^2 + height^2 + 1. Internal error for a null or non-black-white
	// image or another metric; on any error distances are left as they were.
	void Calculate( IImage* image, TDistanceMetric metric, TDistanceRows& distances );
	// labels: empty, or one row of width labels per image row, >= 0 exactly
	// on the black pixels (the label of their object); on return every pixel
	// holds the label of its nearest black pixel. Empty labels are made from
	// the four-connected areas of the image, numbered from 0 in the area
	// builder's order, the other pixels -1 (all of them on a white image).
	// Among black pixels equally near along a row the left one's label wins,
	// along a column the upper one's. Supplied labels of another shape or
	// with a label whose sign does not match its pixel are the internal error
	// (labels and distances then left as they were).
	void CalculateWithLabels( IImage* image, TDistanceMetric metric, TDistanceRows& distances, TLabelRows& labels );

	// Steps, public for tests.
	// Labels from the image's four-connected areas.
	void LabelConnectedAreas( IImage* image, TLabelRows& labels ) const;
	// The last row at which candidate v (row value gv) is still at least as
	// near as candidate q > v (row value gq); below INT32_MIN or above the
	// height when one never wins. Internal error for v >= q.
	int64_t FindIntersection( int v, int q, double gv, double gq ) const;

private:
	int width = 0;
	int height = 0;
	TDistanceMetric metric = DM_Euclidean;
	// Larger than any squared distance inside the image.
	double infinity = 0;

	// The black runs of every row: Starts[j] to Ends[j] for j from First[y]
	// to First[y + 1].
	struct CRowRuns {
		Twk::CArray<int32_t> Starts;
		Twk::CArray<int32_t> Ends;
		Twk::CArray<size_t> First;
	};

	void SetUp( IImage* image, TDistanceMetric metric );
	void ReadRuns( IImage* image, CRowRuns& runs ) const;
	// Both passes into distances (replaced) and, when given, the labels.
	void Transform( const CRowRuns& runs, TDistanceRows& distances, TLabelRows* labels ) const;
};

} // namespace Image
