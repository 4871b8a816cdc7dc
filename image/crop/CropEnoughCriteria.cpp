// The crop-enough criterion: the image at the network's size, one run, the
// score of its second class.
#include "image/crop/CropEnoughCriteria.h"

#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/transform/StretchTransformer.h"

#include "platform/ml/Dnn.h"

#include "framework/Factory.h"

#include <vector>

namespace Image {

TWK_REGISTER_CLASS( CCropEnoughCriteria, u"Image.CropEnoughCriteria" );

namespace {

const Twk::CUnicodeString ModelName = u"CropEnoughCriteria.cnnmodel";

} // namespace

// The network is loaded once for the constructing thread, whose id is kept so that IsCropEnough
// can tell when a different thread calls.
CCropEnoughCriteria::CCropEnoughCriteria() :
	runner( std::make_unique<Cnn::CImageRunner>( CTolvarenCorePatternsManager::Get()->GetCnnStorage( ModelName ).Ptr() ) ),
	creator( std::this_thread::get_id() )
{
}

CCropEnoughCriteria::~CCropEnoughCriteria() = default;

bool CCropEnoughCriteria::IsCropEnough( IImage* image )
{
	const Twk::CCriticalSectionLock turn( callSection );
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop-enough criterion needs an image" );
	}
	// Another thread runs the network its own model cache holds.
	std::unique_ptr<Cnn::CImageRunner> threadRunner;
	if( std::this_thread::get_id() != creator ) {
		threadRunner = std::make_unique<Cnn::CImageRunner>( CTolvarenCorePatternsManager::Get()->GetCnnStorage( ModelName ).Ptr() );
	}
	// The reference may point into threadRunner, which therefore has to live until the output has
	// been copied. A runner made for another thread is dropped on return and built again at the
	// next such call.
	Cnn::CImageRunner& network = threadRunner != nullptr ? *threadRunner : *runner;

	// Both sides are stretched to InputSide, so the image's proportions are not kept.
	const Twk::CPtr<IImage> input = StretchImageToSize( image, Twk::CSize( InputSide, InputSide ), 0, 0, 0, nullptr );
	network.SetImageInput( input.Ptr() );
	network.Run( false );
	Orlix::CSinkLayer* sink = network.GetStorage().GetMainSinkLayer();
	if( sink == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop-enough network has no output layer" );
	}
	const Twk::CPtr<Orlix::CDnnBlob> output = network.GetOutput( sink->GetName() );
	if( output == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop-enough network gave no output" );
	}
	// Multiplying all dimensions gives the number of values whatever axis holds the classes, and
	// the same count sizes the buffer that CopyTo fills.
	int64_t count = 1;
	for( int dim = 0; dim < Orlix::BD_Count; dim++ ) {
		count *= output->GetDesc().DimSize( dim );
	}
	// Two class scores at least: the second is the one asked for.
	if( count < 2 ) {
		TWK_INTERNAL_ERROR( "the crop-enough network's output holds fewer than two values" );
	}
	std::vector<float> values( static_cast<size_t>( count ), 0.f );
	output->CopyTo( values.data(), count );
	// The comparison is strict, so a score equal to MinScore answers false. The value is used as
	// the network gives it, with no normalisation here.
	return values[1] > MinScore;
}

} // namespace Image
