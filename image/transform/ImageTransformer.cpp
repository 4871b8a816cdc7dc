// The step-converter contract of Transform and the defaults of transformers
// that keep the size.
#include "image/transform/ImageTransformer.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

namespace Image {

void AppendStepConverter( IImageTransformer& transformer, IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain )
{
	// Tested before the source, which may therefore even be null when no chain is given.
	if( chain == nullptr ) {
		return;
	}
	TWK_ASSERT( source != nullptr );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	// The virtual call reaches the concrete transformer's own converter; for a source 200 wide and
	// 100 high it gets CSize( 200, 100 ).
	const Twk::CPtr<ICoordinatesConverter> converter =
		transformer.CreateCoordinatesConverter( Twk::CSize( info->GetWidth(), info->GetHeight() ), params );
	chain->Append( converter.Ptr() );
}

Twk::CPtr<ICoordinatesConverter> CSizeKeepingImageTransformer::CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* )
{
	return CreateIdentityCoordinatesConverter( sourceSize );
}

bool CSizeKeepingImageTransformer::GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize )
{
	// Needs no image and no parameters, so the answer is true for every size.
	resultSize = sourceSize;
	return true;
}

} // namespace Image
