/*
 * Runs a network on an image and turns its three class probabilities into a yes or no. The model's
 * storage names the sink layer whose output is read, and that output must pass a size and a sum
 * check before the vote.
 */
#include "image/crop/CropLaunchCriteriaClassifier.h"

#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"

#include "platform/ml/Dnn.h"

#include "framework/Factory.h"

#include <array>
#include <cmath>

namespace Image {

TWK_REGISTER_CLASS( CCropLaunchCriteriaClassifier, u"Image.CropLaunchCriteriaClassifier" );

const Twk::CUnicodeString CropLaunchCriteriaModelName( u"CropLaunchCriteria.cnnmodel" );

namespace {

constexpr int ClassCount = 3;
constexpr float SumTolerance = 1e-6f;

} // namespace

bool CCropLaunchCriteriaClassifier::Classify( IImage* image )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the launch criteria need an image" );
	}
	const Twk::CPtr<Cnn::IStorage> storage = CTolvarenCorePatternsManager::Get()->GetCnnStorage( CropLaunchCriteriaModelName );
	Cnn::CImageRunner runner( storage.Ptr() );
	runner.SetImageInput( image );
	runner.Run( false );
	Orlix::CSinkLayer* sink = storage->GetMainSinkLayer();
	const Twk::CPtr<Orlix::CDnnBlob> output = sink == nullptr ? nullptr : runner.GetOutput( sink->GetName() );
	if( output == nullptr ) {
		TWK_INTERNAL_ERROR( "the launch criteria network gave no output" );
	}
	if( output->GetDataSize() != ClassCount ) {
		TWK_INTERNAL_ERROR( "the launch criteria network gave other than three values" );
	}
	std::array<float, ClassCount> p{};
	output->CopyTo( p.data(), ClassCount );
	// A negated less-than, so that a NaN sum, which fails every comparison, is an error too.
	if( !( std::fabs( 1.f - ( p[0] + p[1] + p[2] ) ) < SumTolerance ) ) {
		TWK_INTERNAL_ERROR( "the launch criteria network's values are no probabilities" );
	}
	// The second class need not be the largest: 0.3, 0.3, 0.4 gives 0.6 and passes, while 0.5,
	// 0.25, 0.25 gives 0.5, not above 0.5, and fails.
	const float twice = 2.f * p[1];
	return twice > p[0] && twice > p[2];
}

} // namespace Image
