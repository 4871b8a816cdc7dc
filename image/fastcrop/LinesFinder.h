// The fast crop's lines finder: the line hypotheses of an edge image scored
// by the model's line classifier, ranked, and thinned of near repeats; and
// the transposition of the top and bottom lines found in the transposed edge
// image back to the edge image's axes.
#pragma once

#include "image/fastcrop/LineHypothesesFinder.h"

#include "platform/ml/FloatVector.h"

namespace Image::FastCrop {

// The left lines and the right lines, each by decreasing Score without near
// repeats. Internal error for outputs that are not empty.
void FindLines( const CLineFinderSettings& settings, IImage* edgeImage, Twk::CArray<CLineHypothesis>& firstLines,
	Twk::CArray<CLineHypothesis>& secondLines );
// Score = the classifier's probability of class 1 (0 when it cannot
// classify, answers fewer than two classes or no number), then the lines by
// decreasing Score. Internal error without a classifier.
void ScoreLines( const CLineFinderSettings& settings, Twk::CArray<CLineHypothesis>& lines );
// The patch values, MiddleX, Slant, HeadShare, MiddleShare and TailShare;
// internal error for a patch of another count than (2r + 1)^2.
Orlix::CFloatVector CreateLineFeatures( const CLineFinderSettings& settings, const CLineHypothesis& line );
// Keeps each line in order unless its top x, its bottom x and twice its
// middle x all lie less than distance from a kept one's, until maxCount are
// kept. Internal error for a negative count.
void SuppressSimilarLines( double distance, Twk::CArray<CLineHypothesis>& lines, int maxCount );
// A and B of each Line exchanged; internal error for a line of A = B = 0.
void TransposeLines( Twk::CArray<CLineHypothesis>& lines );

// The stage object of the fast crop, over the model's line settings.
class CLinesFinder {
public:
	explicit CLinesFinder( const CLineFinderSettings& settings ) : settings( settings ) {}

	void FindLines( IImage* edgeImage, Twk::CArray<CLineHypothesis>& firstLines, Twk::CArray<CLineHypothesis>& secondLines ) const
	{
		FastCrop::FindLines( settings, edgeImage, firstLines, secondLines );
	}
	const CLineFinderSettings& Settings() const { return settings; }

private:
	const CLineFinderSettings& settings;
};

} // namespace Image::FastCrop
