// The converter functions: the converters creator made by name and asked for
// one converter.
#include "image/transform/CoordinatesConverter.h"

#include "image/module/Module.h"

namespace Image {

// Each function below calls this one inside its return statement, so the creator is a temporary
// that lives until that statement ends, while the converter is returned in a counting pointer of
// its own. Sizes are passed on unchecked; the creator raises the error for bad ones.
Twk::CPtr<ICoordinatesConvertersCreator> CreateCoordinatesConvertersCreator()
{
	return CreateObject<ICoordinatesConvertersCreator>( u"Image.CoordinatesConvertersCreator" );
}

Twk::CPtr<ICoordinatesConverter> CreateIdentityCoordinatesConverter( const Twk::CSize& size )
{
	return CreateCoordinatesConvertersCreator()->CreateIdentityConverter( size );
}

Twk::CPtr<ICoordinatesConverter> CreateScaleCoordinatesConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize )
{
	return CreateCoordinatesConvertersCreator()->CreateScaleConverter( sourceSize, resultSize );
}

Twk::CPtr<ICompoundCoordinatesConverter> CreateCompoundCoordinatesConverter( const Twk::CSize& size )
{
	return CreateCoordinatesConvertersCreator()->CreateCompoundConverter( size );
}

} // namespace Image
