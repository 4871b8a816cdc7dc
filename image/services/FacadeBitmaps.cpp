/*
 * Reads images from packed DIBs in global memory, prepares the image that a bitmap is made from,
 * and computes bitmap byte counts. GetBitmapSourceImage does the real work of cutting, scaling and
 * graying, while PredictBitmapDataSize derives only the resulting size and depth by arithmetic.
 * The two test the same option bits and the same scale condition, so a change to the rules of one
 * has to be matched in the other. Byte counts stay in 64 bits until they are checked against the
 * int limit.
 */
#include "image/services/FacadeBitmaps.h"

#include "image/document/ImageModification.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/Image.h"
#include "image/module/ImageFileFormat.h"
#include "image/regions/RegionImpl.h"
#include "image/services/ApplyImageModification.h"

#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/windows/Gdi.h"
#include "platform/windows/GlobalMemory.h"

#include "framework/Errors.h"

#include <climits>

namespace Image {

Twk::CPtr<IImage> CreateImageFromGlobalDIB( IFileFormats* formats, void* block, int xResolution, int yResolution, bool oneResolution )
{
	TWK_ASSERT( xResolution >= 0 && yResolution >= 0 && formats != nullptr );
	IImageFileFormat* format = formats->GetFormatById( IFF_Bmp );
	// A missing format is reported as a check with its own error id, whereas bad arguments are
	// internal errors.
	if( format == nullptr ) {
		Twk::GenerateCheck( ERR_IMAGE_BMP_FORMAT_UNAVAILABE );
	}
	auto* bmp = dynamic_cast<IBmpImageFileFormat*>( format );
	TWK_ASSERT( bmp != nullptr );
	const void* dib = Win::GlobalLock( block );
	TWK_ASSERT( dib != nullptr );
	const size_t size = Win::GlobalSize( block );
	return oneResolution ? bmp->CreateImageFromDIB( dib, size, xResolution ) : bmp->CreateImageFromDIB( dib, size, xResolution, yResolution );
}

Twk::CPtr<IImage> GetBitmapSourceImage( IImage* image, IImage* blackWhiteImage, const IImageModification* modification, uint32_t options )
{
	TWK_ASSERT( image != nullptr );
	if( modification == nullptr ) {
		return image;
	}
	// The scale may be reset below, and the caller's modification must not change.
	const Twk::CPtr<CImageModification> copy( new CImageModification( modification ) );
	// Read before that reset, because the separate stretch at the end still needs the original
	// scale.
	const Twk::rational scale = copy->GetScale();
	const int32_t method = copy->GetStretchMethod();
	const bool reduceInGray = ( options & CBO_ReduceInGray ) != 0 && scale.Numerator() < scale.Denominator()
		&& image->GetColorType() == ICT_BlackWhite;
	const bool toGray = ( options & CBO_ToGray ) != 0 && image->GetColorType() == ICT_Color;
	if( reduceInGray ) {
		// Makes the modification run at full size; otherwise the image would be scaled here and
		// again after graying.
		copy->SetScale( 1 );
	}
	Twk::CPtr<IImage> result;
	Twk::CPtr<ICompoundCoordinatesConverter> chain;
	ApplyImageModification( image, blackWhiteImage, copy.Ptr(), 0, result, chain );
	// At most one of the two flags is set, as one needs an RGB image and the other a black-white
	// one.
	if( toGray || reduceInGray ) {
		result = ConvertColorityToGray( result.Ptr(), nullptr );
	}
	if( reduceInGray ) {
		// The cast comes before the division: a scale of 1/4 gives 0.25, where integer division
		// would give 0.
		result = StretchImageByFactor( result.Ptr(), static_cast<double>( scale.Numerator() ) / scale.Denominator(), method, nullptr );
	}
	return result;
}

int GetBitmapByteCount( int64_t bitsPerPixel, int64_t width, int64_t height )
{
	TWK_ASSERT( bitsPerPixel >= 1 && width >= 0 && height >= 0 );
	// Each row is padded to 32 bits: 5 pixels of 24 bits are 15 bytes, stored as 16, so 10 rows
	// take 160.
	const int64_t bytes = Win::DibStride( width, static_cast<int>( bitsPerPixel ) ) * height;
	if( bytes > INT_MAX ) {
		RaiseImageTooBig();
	}
	return static_cast<int>( bytes );
}

int PredictBitmapDataSize( IImage* image, const IImageModification* modification, uint32_t options )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	int64_t width = info->GetWidth();
	int64_t height = info->GetHeight();
	Twk::rational scale = 1;
	if( modification != nullptr ) {
		const IRegion* cut = modification->GetCutRegion();
		// An empty cut region counts as no cut, and the image's own size stays.
		if( cut != nullptr && !cut->IsEmpty() ) {
			const Twk::CRect bounds = cut->GetBoundingRect();
			width = bounds.Width();
			height = bounds.Height();
		}
		scale = modification->GetScale();
		const int64_t p = scale.Numerator();
		const int64_t q = scale.Denominator();
		// The rounding below divides by q and rounds up correctly only for positive terms.
		TWK_ASSERT( p >= 1 && q >= 1 );
		// Adding q - 1 rounds up: a width of 101 at scale 1/2 gives ( 101 + 1 ) / 2 = 51.
		width = ( width * p + q - 1 ) / q;
		height = ( height * p + q - 1 ) / q;
	}
	int bits = 0;
	switch( image->GetColorType() ) {
		case ICT_BlackWhite:
			// Without a modification the scale is still 1, so the image counts 1 bit whatever the
			// options.
			bits = ( options & CBO_ReduceInGray ) != 0 && scale.Numerator() < scale.Denominator() ? 8 : 1;
			break;
		case ICT_Gray:
			bits = 8;
			break;
		case ICT_Color:
			// Gray wins over 16 bits: with both options set the answer is 8.
			bits = ( options & CBO_ToGray ) != 0 ? 8 : ( options & CBO_Rgb16 ) != 0 ? 16 : 24;
			break;
		default:
			TWK_INTERNAL_ERROR( "an image of an unknown colour type" );
	}
	return GetBitmapByteCount( bits, width, height );
}

} // namespace Image
