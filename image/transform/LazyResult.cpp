// Cached results made by the image services.
#include "image/transform/LazyResult.h"

#include "image/module/ImageServices.h"

namespace Image {

template<class T>
Twk::CPtr<IImage> CreateCachedResult( IImageInfo* info, typename CLineTraits<T>::TFetcher* fetcher )
{
	const Twk::CPtr<IImageServices> services = GetImageServices();
	// Settled at compile time: the branches not taken are discarded, so each instantiation
	// compiles only the call that fits its fetcher type.
	if constexpr( std::is_same_v<T, CRleStroke> ) {
		return services->CreateCachedRLEImage( info, fetcher );
	} else if constexpr( std::is_same_v<T, CGrayColor> ) {
		return services->CreateCachedGrayImage( info, fetcher );
	} else {
		return services->CreateCachedRGBImage( info, fetcher );
	}
}

// The header declares these extern and holds no body, so another element type needs its own
// instantiation here, or linking fails.
template Twk::CPtr<IImage> CreateCachedResult<CRleStroke>( IImageInfo*, IRLEImageFetcher* );
template Twk::CPtr<IImage> CreateCachedResult<CGrayColor>( IImageInfo*, IGrayImageFetcher* );
template Twk::CPtr<IImage> CreateCachedResult<CRGBColor>( IImageInfo*, IRGBImageFetcher* );

} // namespace Image
