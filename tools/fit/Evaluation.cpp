/*
 * Puts the samples one at a time through a model, sorts the answers into counts by label and
 * threshold, and derives the quality ratios from those counts.
 */
#include "tools/fit/Evaluation.h"

#include "platform/ml/Model.h"

#include "framework/Errors.h"

namespace Fit {

namespace {

double Share( size_t part, size_t whole )
{
	return whole == 0 ? 0.0 : static_cast<double>( part ) / static_cast<double>( whole );
}

} // namespace

double CClassQuality::Accuracy() const
{
	// Declined samples are part of the divisor: 8 right, 1 wrong and 1 declined give 0.8.
	return Share( TruePositives + TrueNegatives, Samples() );
}

double CClassQuality::Recall() const
{
	return Share( TruePositives, TruePositives + FalseNegatives );
}

double CClassQuality::Precision() const
{
	return Share( TruePositives, TruePositives + FalsePositives );
}

CClassQuality EvaluateClassifier( const Orlix::IModel& model, const CDataset& data, double threshold )
{
	CClassQuality quality;
	for( size_t s = 0; s < data.Size(); s++ ) {
		const double label = data.Label( s );
		TWK_ASSERT( label == 0 || label == 1 );
		const auto features = data.Features( s );
		Orlix::CClassificationResult result;
		if( !model.Classify( Orlix::CFloatVectorDesc{ static_cast<int>( features.size() ), nullptr, features.data() }, result ) ||
			result.Probability.size() < 2 ) {
			// A result with fewer than two probabilities has no class-1 entry to read, so it
			// counts as declined too.
			quality.Declined++;
			continue;
		}
		// Reaching the threshold is enough: a probability of exactly 0.5 at threshold 0.5 answers
		// class 1.
		const bool one = result.Probability[1] >= threshold;
		if( label == 1 ) {
			( one ? quality.TruePositives : quality.FalseNegatives )++;
		} else {
			( one ? quality.FalsePositives : quality.TrueNegatives )++;
		}
	}
	return quality;
}

} // namespace Fit
