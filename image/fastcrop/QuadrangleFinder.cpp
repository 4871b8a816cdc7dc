/*
 * Turns the four side-line lists into a ranked list of quadrangle candidates by running one local
 * array through a fixed chain of stages. Each stage reads fields that an earlier one filled: the
 * geometry and edge features feed the first classifier, the corner patches feed the corner scores,
 * and these feed the second classifier. Both classifier levels share one template that scores,
 * sorts and cuts, and differ only in the feature vector, the score field and the settings they
 * pass. The array shrinks on the way, so the corner work is done only for candidates that passed
 * the first level and its suppression.
 */
#include "image/fastcrop/QuadrangleFinder.h"

#include "image/fastcrop/CornerPatchScorer.h"
#include "image/fastcrop/GeometryFeaturesCalculator.h"
#include "image/fastcrop/NMS.h"
#include "image/fastcrop/QuadranglesGenerator.h"
#include "image/model/ImageInfo.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image::FastCrop {

namespace {

// The classifier's probability of class 1; 0 when it cannot classify,
// answers fewer than two classes or no number, so that the sort has a strict
// order.
double ClassOneProbability( const Orlix::IModel& classifier, const Orlix::CFloatVector& features )
{
	Orlix::CClassificationResult result;
	const bool classified = classifier.Classify( features.GetDesc(), result );
	const double probability = classified && result.Probability.size() >= 2 ? result.Probability[1] : 0.0;
	return std::isnan( probability ) ? 0.0 : probability;
}

// The member pointer names the score field to fill, sort by and cut on, so one body serves both
// levels without touching the other level's score.
template<class TFeatures>
void Classify( const Orlix::IModel* classifier, double threshold, double CQuadrangleHypothesis::*score, TFeatures features,
	Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	if( candidates.empty() ) {
		return;
	}
	// Checked only after the empty case, so a missing classifier is no error when nothing is left
	// to classify.
	TWK_ASSERT( classifier != nullptr );
	for( CQuadrangleHypothesis& candidate : candidates ) {
		candidate.*score = ClassOneProbability( *classifier, features( candidate ) );
	}
	// The stable sort leaves candidates of equal score in the order the previous stage gave them,
	// which keeps the result repeatable.
	std::stable_sort( candidates.begin(), candidates.end(),
		[score]( const CQuadrangleHypothesis& a, const CQuadrangleHypothesis& b ) { return a.*score > b.*score; } );
	// Scores equal to the threshold stay.
	const auto cut = std::partition_point( candidates.begin(), candidates.end(),
		[score, threshold]( const CQuadrangleHypothesis& candidate ) { return candidate.*score >= threshold; } );
	candidates.erase( cut, candidates.end() );
}

// The four features of side line i that both levels read: its score, the
// trailing balance, the side balance and the trailing balance again.
void SetLineFeatures( const CQuadrangleHypothesis& candidate, int i, float* features )
{
	features[0] = static_cast<float>( candidate.LineScores[i] );
	features[1] = candidate.TrailingEdgeBalance[i];
	features[2] = candidate.SideEdgeBalance[i];
	features[3] = candidate.TrailingEdgeBalance[i];
}

} // namespace

void CQuadrangleFinder::FindQuadrangles( const CPreprocessedImage& images, const Twk::CArray<CLineHypothesis>& left,
	const Twk::CArray<CLineHypothesis>& top, const Twk::CArray<CLineHypothesis>& right, const Twk::CArray<CLineHypothesis>& bottom,
	Twk::CArray<CQuadrangleHypothesis>& candidates ) const
{
	TWK_ASSERT( candidates.empty() );
	TWK_ASSERT( images.WorkingImage != nullptr && images.EdgeImage != nullptr );
	const Twk::CPtr<IImageInfo> info = images.WorkingImage->GetImageInfo();
	const Twk::CSize size( info->GetWidth(), info->GetHeight() );
	// The stages work on a local array, so an error thrown by one of them leaves the caller's
	// candidates empty.
	Twk::CArray<CQuadrangleHypothesis> found;
	// A generator serves one generation, so each call makes its own, which also lets this method
	// be const.
	CQuadranglesGenerator generator;
	generator.Generate( left, top, right, bottom, size, settings.MaxQuadrangles, settings.MinSeparationFactor, found );
	CalculateGeometryFeaturesAndLimits( settings.GeometryLimits, images.EdgeImage.Ptr(), found );
	ClassifyFirstLevel( settings, found );
	SuppressSimilarQuadrangles( settings.FirstSuppressionDistance, found, settings.FirstSuppressionCount );
	CalculateCornerPatches( settings.PatchInnerExtent, settings.PatchOuterExtent, images.WorkingImage.Ptr(), found );
	CalculateCornerScores( settings.CornerNetwork, found );
	ClassifySecondLevel( settings, found );
	// The count passed is the number of candidates at hand, where the first suppression takes its
	// count from the settings.
	SuppressSimilarQuadrangles( settings.SecondSuppressionDistance, found, static_cast<int>( found.size() ) );
	candidates = std::move( found );
}

void ClassifyFirstLevel( const CQuadrangleFinderSettings& settings, Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	Classify( settings.FirstLevelClassifier.Ptr(), settings.FirstLevelThreshold, &CQuadrangleHypothesis::FirstLevelScore, CreateFirstLevelFeatures,
		candidates );
}

void ClassifySecondLevel( const CQuadrangleFinderSettings& settings, Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	Classify( settings.SecondLevelClassifier.Ptr(), settings.SecondLevelThreshold, &CQuadrangleHypothesis::SecondLevelScore,
		CreateSecondLevelFeatures, candidates );
}

Orlix::CFloatVector CreateFirstLevelFeatures( const CQuadrangleHypothesis& candidate )
{
	// Four values for each of the four side lines; the classifier tells features apart by position
	// alone, so the layout must stay as its model expects.
	Orlix::CFloatVector features( 16 );
	for( int i = 0; i < 4; i++ ) {
		SetLineFeatures( candidate, i, features.Data() + 4 * i );
	}
	return features;
}

Orlix::CFloatVector CreateSecondLevelFeatures( const CQuadrangleHypothesis& candidate )
{
	// Slots 0 to 19 hold five values a side line, 20 to 27 an angle and a length for each i, 28 to
	// 33 the whole shape. For i = 2 the line values fill 10 to 13, the corner score 14, the angle
	// 24 and the length 25. SideLengths is in side order, so slot 21 + 2i does not describe side
	// line i.
	Orlix::CFloatVector features( 34 );
	for( int i = 0; i < 4; i++ ) {
		SetLineFeatures( candidate, i, features.Data() + 5 * i );
		features[5 * i + 4] = candidate.CornerScores[i];
		features[20 + 2 * i] = static_cast<float>( candidate.CornerAngles[i] );
		features[21 + 2 * i] = static_cast<float>( candidate.SideLengths[i] );
	}
	features[28] = static_cast<float>( candidate.Area );
	features[29] = static_cast<float>( candidate.AspectRatio );
	features[30] = static_cast<float>( candidate.MidlineAngle13 );
	features[31] = static_cast<float>( candidate.OppositeSidesRatio13 );
	features[32] = static_cast<float>( candidate.MidlineAngle02 );
	features[33] = static_cast<float>( candidate.OppositeSidesRatio02 );
	return features;
}

} // namespace Image::FastCrop
