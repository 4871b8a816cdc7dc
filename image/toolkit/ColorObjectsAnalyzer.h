// The colour-objects analysis of one page for the colority layers split: it
// tells real colour objects (stamps, coloured ink, lines) from the colour
// fringes around dark strokes. It picks the interesting gray areas, fills a
// record per colour area, finds the sure stamp areas, decides whether halos
// are frequent enough to ask the colour-area classifier about the others, and
// answers for each colour area whether it is kept.
#pragma once

#include "image/toolkit/ColorAreaFeatures.h"
#include "image/transform/GrayConnectedComponents.h"

#include "framework/Object.h"

namespace Image {

class IImage;
class IBinaryClassifier;

class CColorObjectsAnalyzer {
public:
	// The components and the classifier must outlive the analyzer.
	CColorObjectsAnalyzer( IImage* image, const CGrayComponents& colorityComponents, const CGrayComponents& graynessComponents,
		IBinaryClassifier* classifier );
	~CColorObjectsAnalyzer();
	CColorObjectsAnalyzer( const CColorObjectsAnalyzer& ) = delete;
	CColorObjectsAnalyzer& operator=( const CColorObjectsAnalyzer& ) = delete;

	// The RGB page, read for its pixels, size and resolutions.
	const Twk::CPtr<IImage> Source;
	const CGrayComponents& ColorityComponents;
	const CGrayComponents& GraynessComponents;
	// May be null; only IsColorAreaSelected uses it.
	const Twk::CPtr<IBinaryClassifier> Classifier;

	// Filled by Analyze.
	CGrayComponentSet InterestingGrayAreas;
	CColorAreaRecordMap ColorAreaRecords;
	bool ShouldRemoveHalo = false;

	// Runs once per page. Area thresholds are floor(res k / 300) pixels with
	// res the resolution, the geometric mean of the two when they differ.
	void Analyze();
	// True for a sure stamp area; otherwise whether the classifier answers -1
	// for the area's features. A component without a record, or a null
	// classifier, is the internal error.
	bool IsColorAreaSelected( const CGrayComponent* component ) const;

private:
	// floor(res k / 300).
	int64_t AreaThreshold( int k ) const;
	bool LiesInColorAreas( const CGrayComponent& grayArea, Twk::CArray<int32_t>& seen ) const;
	Twk::CPtr<IImage> PaintInterestingGrayAreas() const;
	bool TouchesUncertainColorArea( const CGrayComponent& grayArea, const CGrayComponentSet& sureStampAreas ) const;

	int xResolution = 0;
	int yResolution = 0;
};

} // namespace Image
