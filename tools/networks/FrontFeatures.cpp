/*
 * Cuts a network off at a chosen layer and reads that layer's values for one image. FeatureStorage
 * adds the sink to the caller's own network before storing it, and FrontFeatures asks the runner
 * for the same "Features" name, so both must change together.
 */
#include "tools/networks/FrontFeatures.h"

#include "image/models/CnnRunner.h"
#include "image/models/ModelWriters.h"

#include "platform/ml/DnnBlob.h"
#include "platform/ml/DnnLayers.h"

#include "framework/Errors.h"

namespace FitNetworks {

Twk::CPtr<Image::Cnn::IStorage> FeatureStorage( Orlix::CDnn& network, const char* last, Image::Cnn::IImageSourceBlobFiller* filler )
{
	Orlix::AddLayer<Orlix::CSinkLayer>( network, "Features", { last } );
	return Image::CreateCnnStorage( network, filler );
}

std::vector<float> FrontFeatures( Image::Cnn::IStorage& front, Image::IImage* image, int count )
{
	Image::Cnn::CImageRunner runner( &front );
	runner.SetImageInput( image );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( "Features" );
	// Checked before the copy, as the vector has room for exactly count values.
	TWK_ASSERT( output != nullptr && output->GetDataSize() == count );
	std::vector<float> features( static_cast<size_t>( count ) );
	output->CopyTo( features.data(), count );
	return features;
}

} // namespace FitNetworks
