// Size reduction: the working size and resolution, the result size in the
// box, the converter, then the fetcher that fits the colour type and the
// factor.
#include "image/transform/ImageSizeReduction.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/NeighbourStretchers.h"
#include "image/transform/StretchImpl.h"
#include "image/transform/TransformerHelpers.h"

#include <algorithm>
#include <type_traits>

namespace Image {

namespace {

int RoundHalfAway( double value )
{
	return static_cast<int>( value >= 0 ? value + 0.5 : value - 0.5 );
}

} // namespace

int ReducedImageResolution( int resolution, const Twk::CSize& sourceSize, const Twk::CSize& resultSize )
{
	// Without this early return the lower bound of 1 below would turn a resolution of 0 into 1.
	if( resolution == 0 ) {
		return 0;
	}
	// The longer side of the result, with the source side it comes from.
	const bool wide = resultSize.cy < resultSize.cx;
	const double result = wide ? resultSize.cx : resultSize.cy;
	const double source = wide ? sourceSize.cx : sourceSize.cy;
	TWK_ASSERT( result >= 1 && source >= 1 );
	// For 2000 x 3000 reduced to 1000 x 1500 at 300, the height is the longer side: 300 / (3000 /
	// 1500) = 150. Equal result sides use the height too.
	return std::max( 1, RoundHalfAway( resolution / ( source / result ) ) );
}

Twk::CSize FitIntoBox( const Twk::CSize& size, const Twk::CSize& box )
{
	TWK_ASSERT( size.cx >= 1 && size.cy >= 1 && box.cx >= 1 && box.cy >= 1 );
	// The larger ratio makes the tighter side fill the box: 2000 x 3000 in 500 x 500 has ratios 4
	// and 6, giving 333 x 500. A scale below 1 enlarges, so 100 x 50 in 200 x 200 becomes 200 x
	// 100.
	const double scale = std::max( static_cast<double>( size.cx ) / box.cx, static_cast<double>( size.cy ) / box.cy );
	// The sides are at most the box's, so they fit an int.
	return Twk::CSize( std::max( 1, RoundHalfAway( size.cx / scale ) ), std::max( 1, RoundHalfAway( size.cy / scale ) ) );
}

Twk::CPtr<IImage> ResizeRasterImage( IImage* image, const Twk::CSize& size, int resolution )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int w0 = info->GetWidth();
	const int h0 = info->GetHeight();
	// Multiplying in 64 bits keeps five times a large side from overflowing. A 1000 x 1000 source
	// goes to the rough compress at 200 x 200, but to the stretch at 201 x 200, since 1000 < 1005.
	const bool stretch = size.cx > w0 || size.cy > h0 || int64_t{ w0 } < int64_t{ 5 } * size.cx || int64_t{ h0 } < int64_t{ 5 } * size.cy;
	// The argument is a null pointer used only for its type, which selects both the fetcher's
	// pixel type and the matching cached image.
	const auto make = [&]<class T>( T* ) {
		Twk::CPtr<typename CLineTraits<T>::TFetcher> fetcher;
		if( stretch ) {
			fetcher = new CStretchImpl<T>( image, size.cx, size.cy );
		} else {
			fetcher = new CRoughCompressImpl<T>( image, size.cx, size.cy );
		}
		const Twk::CPtr<IImageServices> services = GetImageServices();
		if constexpr( std::is_same_v<T, CGrayColor> ) {
			return services->CreateCachedGrayImage( size.cx, size.cy, resolution, fetcher.Ptr() );
		} else {
			return services->CreateCachedRGBImage( size.cx, size.cy, resolution, fetcher.Ptr() );
		}
	};
	switch( image->GetColorType() ) {
		case ICT_Gray:
			return make( static_cast<CGrayColor*>( nullptr ) );
		case ICT_Color:
			return make( static_cast<CRGBColor*>( nullptr ) );
		default:
			TWK_INTERNAL_ERROR( "gray or colour image expected" );
	}
}

Twk::CPtr<IImage> ReduceImageSize( IImage* image, const Twk::CSize& box, ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( box.cx >= 1 && box.cy >= 1 );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CSize ownSize( info->GetWidth(), info->GetHeight() );
	TWK_ASSERT( ownSize.cx >= 1 && ownSize.cy >= 1 );
	// The working size and resolution.
	Twk::CSize workingSize = ownSize;
	int resolution = info->GetHorizontalResolution();
	if( info->GetHorizontalResolution() != info->GetVerticalResolution() ) {
		// Only the size fitted into the box comes from here. The pixels, the converter and the
		// result resolution still start from ownSize, so the two axes may be scaled by different
		// factors.
		const GetProcessingImageParams::CResult params =
			GetImageServices()->GetProcessingImageParams( info.Ptr(), 4, 300, 300, Twk::CSize( 210, 297 ) );
		workingSize = params.Size;
		resolution = std::max( info->GetHorizontalResolution(), info->GetVerticalResolution() );
	}
	const Twk::CSize size = FitIntoBox( workingSize, box );
	TWK_ASSERT( resolution >= 0 );
	const int resultResolution = ReducedImageResolution( resolution, ownSize, size );
	// The box has no upper limit of its own and small images are enlarged to fill it, so the limit
	// is tested on the computed size.
	if( size.cx > MaxImageSide || size.cy > MaxImageSide ) {
		RaiseImageTooBig();
	}
	if( chain != nullptr ) {
		chain->Append( CreateScaleCoordinatesConverter( ownSize, size ).Ptr() );
	}
	if( image->GetColorType() == ICT_BlackWhite ) {
		// The share of black in each cell when the image itself shrinks on both axes.
		if( size.cx <= ownSize.cx && size.cy <= ownSize.cy ) {
			const Twk::CPtr<CRleGrayscaleStretcher> fetcher( new CRleGrayscaleStretcher( image, size.cx, size.cy ) );
			return GetImageServices()->CreateCachedGrayImage( size.cx, size.cy, resultResolution, fetcher.Ptr() );
		}
		// Reached when at least one axis grows. The conversion has to come first because
		// ResizeRasterImage accepts only gray and colour images.
		const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
		return ResizeRasterImage( gray.Ptr(), size, resultResolution );
	}
	return ResizeRasterImage( image, size, resultResolution );
}

} // namespace Image
