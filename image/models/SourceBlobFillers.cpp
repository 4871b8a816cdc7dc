/*
 * Writes one sample, a colour image or an array of features, into one object slot of a network's
 * input blob. In both classes the overload taking const void* casts the pointer and passes it to
 * the typed overload, which checks shape and index before it writes. The cast cannot be verified,
 * so the caller must match the data to the filler.
 */
#include "image/models/SourceBlobFillers.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"

#include "platform/ml/DnnBlob.h"

namespace Image {

// Networks' archives refer to the fillers by these names, so renaming one would break the reading
// of stored networks.
TWK_REGISTER_CLASS( CImageSourceBlobFiller, u"ImageSourceBlobFiller" );
TWK_REGISTER_CLASS( CGeometryFeaturesSourceBlobFiller, u"GeometryFeaturesSourceBlobFiller" );

void CImageSourceBlobFiller::FillBlob( const void* sourceData, Orlix::CDnnBlob& blob, int objectIndex )
{
	// The pointer must have been an IImage* when it became void*, as a derived class pointer may
	// hold another address. Null is caught by the typed overload.
	FillBlob( const_cast<IImage*>( static_cast<const IImage*>( sourceData ) ), blob, objectIndex );
}

void CImageSourceBlobFiller::FillBlob( IImage* image, Orlix::CDnnBlob& blob, int objectIndex )
{
	const Orlix::CBlobDesc& desc = blob.GetDesc();
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( desc.Width() >= 1 );
	TWK_ASSERT( desc.Height() >= 1 );
	TWK_ASSERT( desc.Channels() == 3 );
	TWK_ASSERT( objectIndex >= 0 && objectIndex < blob.GetObjectCount() );
	TWK_ASSERT( image->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( info->GetHeight() == desc.Height() );
	TWK_ASSERT( info->GetWidth() == desc.Width() );

	// Both sides match the blob's, whose size is within the engine's limit.
	const int width = desc.Width();
	const int height = desc.Height();
	Twk::CArray<float> values;
	values.reserve( static_cast<size_t>( width ) * static_cast<size_t>( height ) * 3 );
	const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( image );
	for( int y = 0; y < height; y++ ) {
		const uint8_t* bytes = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
		for( int i = 0; i < width * 3; i++ ) {
			// The bytes are added as int, so 200 + 200 gives 400 without wrapping. 0 maps to -1
			// and 255 to 1.
			values.push_back( static_cast<float>( bytes[i] + bytes[i] ) / 255.f - 1.f );
		}
		// The line's bytes are used only between GetLine and this call.
		reader->ReleaseLine( y );
	}
	// A sixth dimension other than 1 fails here.
	TWK_ASSERT( static_cast<int64_t>( values.size() ) == blob.GetObjectSize() );
	blob.SetObjectData( objectIndex, values.data() );
}

void CGeometryFeaturesSourceBlobFiller::FillBlob( const void* sourceData, Orlix::CDnnBlob& blob, int objectIndex )
{
	// Checked here because the next line makes a reference of the pointer.
	TWK_ASSERT( sourceData != nullptr );
	FillBlob( *static_cast<const Twk::CArray<float>*>( sourceData ), blob, objectIndex );
}

void CGeometryFeaturesSourceBlobFiller::FillBlob( const Twk::CArray<float>& features, Orlix::CDnnBlob& blob, int objectIndex )
{
	const Orlix::CBlobDesc& desc = blob.GetDesc();
	TWK_ASSERT( desc.Width() == 1 );
	TWK_ASSERT( desc.Height() == 1 );
	TWK_ASSERT( static_cast<size_t>( desc.Channels() ) == features.size() );
	TWK_ASSERT( objectIndex >= 0 && objectIndex < blob.GetObjectCount() );
	// The offset counts floats, while DataExchange takes bytes: with 5 features, object 2 starts
	// at float 10.
	float* object = blob.GetData() + objectIndex * blob.GetObjectSize();
	blob.GetMathEngine().DataExchange( object, features.data(), features.size() * sizeof( float ) );
}

} // namespace Image
