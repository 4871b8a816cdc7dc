// The fast crop's quadrangle finder: the four side-line lists of the lines
// finder to a short list of quadrangle candidates, best first. Candidates
// are drawn best-first, held to the model's geometric limits, scored by a
// first-level classifier, thinned of near repeats, given corner scores by
// the corner network, scored by a second-level classifier and thinned again.
#pragma once

#include "image/fastcrop/Preprocessor.h"
#include "image/fastcrop/QuadrangleHypothesis.h"
#include "image/models/FastCropModel.h"

#include "platform/ml/FloatVector.h"

namespace Image::FastCrop {

// The stage object of the fast crop, over the model's quadrangle settings.
class CQuadrangleFinder {
public:
	explicit CQuadrangleFinder( const CQuadrangleFinderSettings& settings ) : settings( settings ) {}

	// The candidates of the side lines (left, top, right, bottom, each by
	// decreasing Score), by decreasing SecondLevelScore; their Lines point
	// into the lists. Geometry and edge features on EdgeImage, corner patches
	// on WorkingImage. Internal errors: candidates not empty, an empty
	// classifier when there are candidates to classify; errors of the
	// readers, the warp and the classifiers pass through, candidates left
	// empty.
	void FindQuadrangles( const CPreprocessedImage& images, const Twk::CArray<CLineHypothesis>& left, const Twk::CArray<CLineHypothesis>& top,
		const Twk::CArray<CLineHypothesis>& right, const Twk::CArray<CLineHypothesis>& bottom,
		Twk::CArray<CQuadrangleHypothesis>& candidates ) const;
	const CQuadrangleFinderSettings& Settings() const { return settings; }

private:
	const CQuadrangleFinderSettings& settings;
};

// FirstLevelScore = the first-level classifier's probability of class 1 (0
// when it cannot classify, answers fewer than two classes or no number),
// then the candidates by decreasing score, cut before the first below
// FirstLevelThreshold. Internal error for candidates without a classifier.
void ClassifyFirstLevel( const CQuadrangleFinderSettings& settings, Twk::CArray<CQuadrangleHypothesis>& candidates );
// The same with the second level's vector, classifier, score and threshold.
void ClassifySecondLevel( const CQuadrangleFinderSettings& settings, Twk::CArray<CQuadrangleHypothesis>& candidates );
// For side line i: 4i LineScores, 4i + 1 TrailingEdgeBalance, 4i + 2
// SideEdgeBalance, 4i + 3 TrailingEdgeBalance again.
Orlix::CFloatVector CreateFirstLevelFeatures( const CQuadrangleHypothesis& candidate );
// For side line i: 5i to 5i + 3 as the first level's four, 5i + 4
// CornerScores; 20 + 2i CornerAngles, 21 + 2i SideLengths; then Area,
// AspectRatio, MidlineAngle13, OppositeSidesRatio13, MidlineAngle02,
// OppositeSidesRatio02.
Orlix::CFloatVector CreateSecondLevelFeatures( const CQuadrangleHypothesis& candidate );

} // namespace Image::FastCrop
