/*
 * Makes the CNN module's objects by their registered class names and hands them out through
 * interfaces, so callers need none of its classes; it also checks and casts metaparameters.
 */
#include "image/models/CnnStorage.h"

#include "image/module/Module.h"

namespace Image::Cnn {

const Twk::CUnicodeString StorageClassName( u"Tolvaren.Cnn.Storage" );
const Twk::CUnicodeString ImageFillerClassName( u"Tolvaren.Cnn.ImageSourceBlobFiller" );

Twk::CPtr<IStorageSetup> CreateStorage()
{
	return Image::CreateObject<IStorageSetup>( StorageClassName );
}

Twk::CPtr<IImageSourceBlobFiller> CreateImageFiller( int channels, float scale, float shift, const Twk::CSize& targetSize )
{
	const Twk::CPtr<IImageFillerSetup> filler = Image::CreateObject<IImageFillerSetup>( ImageFillerClassName );
	filler->SetFillParams( channels, scale, shift );
	filler->SetTargetSize( targetSize );
	// The setup and filler interfaces belong to one object, so the cast hands out the very filler
	// set up above.
	return Twk::CheckedCast<IImageSourceBlobFiller>( filler );
}

Twk::CPtr<IKeyValueMetaparams> CastToKeyValueMetaparams( Twk::IObject* metaparams )
{
	if( metaparams == nullptr ) {
		TWK_INTERNAL_ERROR( "the model has no metaparameters" );
	}
	return Twk::CPtr<IKeyValueMetaparams>( Twk::CheckedCast<IKeyValueMetaparams>( metaparams ) );
}

} // namespace Image::Cnn
