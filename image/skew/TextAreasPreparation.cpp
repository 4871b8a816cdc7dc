/*
 * Readies a page for the text and FFT searches by shrinking it and fading the surroundings of the
 * detected objects into a blurred copy. The steps build on each other: the page is reduced first,
 * the mask is drawn at the reduced size from objects already mapped to it, and the blend then
 * needs page and mask of equal size. The mask is gray with softened edges, so the page passes into
 * its blur gradually.
 */
#include "image/skew/TextAreasPreparation.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "image/skew/DetectedObjects.h"
#include "image/skew/FFTSkewAngleFinder.h"
#include "image/skew/TextSkewAngleFinder.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/Algorithm.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Errors.h"

#include <algorithm>
#include <vector>

namespace Image {

namespace {

constexpr int MinGrowth = 5;
constexpr int MaxGrowth = 100;
constexpr double BlurSigma = 30.0;
// The row alignment of the blend's memory image.
constexpr int BlendImageFlags = 4;

Twk::CPtr<IImage> ToGray( IImage* image )
{
	return image->GetColorType() == ICT_Gray ? Twk::CPtr<IImage>( image ) : ConvertColorityToGray( image, nullptr );
}

} // namespace

double GetSkewSearchReduction( IImage* image, bool fft )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const double width = info->GetWidth();
	const double height = info->GetHeight();
	double scale = 1.0;
	const Twk::CSize text = CTextSkewAngleFinder::GetReducedImageSize( image );
	if( text != Twk::CSize() ) {
		// The larger ratio keeps both sides at least as long as the finder wants: for a page of
		// 2000 by 3000 and a wanted size of 1000 by 1200 it is max( 0.4, 0.5 ) = 0.5.
		scale = std::max( text.cy / height, text.cx / width );
	}
	if( fft ) {
		const Twk::CSize working = CFFTSkewAngleFinder::GetWorkingSize( image );
		if( working != Twk::CSize() ) {
			// The FFT size can only raise the scale, so the one reduced page has enough detail for
			// both finders. If the text finder named no size, the scale is already 1 and stays
			// there.
			scale = std::max( { working.cy / height, working.cx / width, scale } );
		}
	}
	// A wanted size above the page's own gives a ratio over 1; the page is then left at its size,
	// not enlarged.
	return std::min( scale, 1.0 );
}

Twk::CPtr<IImage> ReduceImageForSkewSearch( IImage* image, ICompoundCoordinatesConverter* chain, bool fft )
{
	return StretchImageByFactor( image, GetSkewSearchReduction( image, fft ), SM_Interpolating, chain );
}

int GetTextAreasGrowth( int length )
{
	// The step to an odd number follows the clamp, so results run from 5 to 101: -1 gives 5, 20
	// gives 21, and 100 or more gives 101.
	int k = length == -1 ? MinGrowth : std::clamp( length, MinGrowth, MaxGrowth );
	if( k % 2 == 0 ) {
		k++;
	}
	return k;
}

Twk::CPtr<IImage> CreateTextAreasMask( IImageInfo* info, IDetectedObjectsCollection* objects, int length )
{
	TWK_ASSERT( info != nullptr && objects != nullptr );
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	const int count = objects->GetCount();
	for( int i = 0; i < count; i++ ) {
		const Twk::CPtr<IDetectedObject> object = objects->GetAt( i );
		TWK_ASSERT( object != nullptr );
		const Twk::CPtr<IRegion> objectRegion = object->GetRegion();
		// An object without a region adds nothing to the mask. If no object has one, the region
		// stays empty.
		if( objectRegion != nullptr ) {
			region->Unite( objectRegion.Ptr() );
		}
	}
	// The black-white image below takes a single resolution, so the two must be equal.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	const Twk::CSize size( info->GetWidth(), info->GetHeight() );
	// Host regions may reach past the reduced page.
	region->Intersect( Twk::CRect( 0, 0, size.cx, size.cy ) );
	Twk::CPtr<IImage> areas;
	CreateBWImageFromRegion( areas, region.Ptr(), size, info->GetHorizontalResolution() );
	const int k = GetTextAreasGrowth( length );
	const Twk::CPtr<IImage> grown = MorphologicalFiltering( areas.Ptr(), 3, 3, k );
	// The window is odd for any k and reaches k pixels to each side of its centre: k = 21 gives
	// 43. The black-white mask turns gray first, since the average needs values between its two
	// levels.
	return Averaging( ConvertColorityToGray( grown.Ptr(), nullptr ).Ptr(), 2 * k + 1 );
}

Twk::CPtr<IImage> BlendWithBlurredImage( IImage* image, IImage* mask )
{
	TWK_ASSERT( image != nullptr && mask != nullptr && mask->GetColorType() == ICT_Gray );
	// The blur and the blend work on gray values, so other pages are converted; a gray page is
	// used as it is.
	const Twk::CPtr<IImage> gray = ToGray( image );
	const Twk::CPtr<IImage> blurred = GaussSmoothing( gray.Ptr(), BlurSigma, nullptr );
	const Twk::CPtr<IImageInfo> info = gray->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	{
		const Twk::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
		TWK_ASSERT( maskInfo->GetWidth() == width && maskInfo->GetHeight() == height );
	}
	const Twk::CPtr<IImage> result = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), BlendImageFlags );
	const Twk::CPtr<IGrayImageReader> pageReader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
	const Twk::CPtr<IGrayImageReader> maskReader = GetTypedImageReader<CGrayColor>( mask );
	const Twk::CPtr<IGrayImageReader> blurReader = GetTypedImageReader<CGrayColor>( blurred.Ptr() );
	const Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( result.Ptr() );
	// The page and mask rows are copied because their pointers are used after their UseRow calls
	// have ended. The blurred row needs no copy, as the output row is written inside its call.
	std::vector<CGrayColor> pageRow( static_cast<size_t>( width ) );
	std::vector<CGrayColor> maskRow( static_cast<size_t>( width ) );
	for( int y = 0; y < height; y++ ) {
		UseRow( *pageReader, y, [&]( const CGrayColor* row ) { std::copy( row, row + width, pageRow.begin() ); } );
		UseRow( *maskReader, y, [&]( const CGrayColor* row ) { std::copy( row, row + width, maskRow.begin() ); } );
		UseRow( *blurReader, y, [&]( const CGrayColor* blur ) {
			FillRow( *writer, y, [&]( CGrayColor* out ) {
				for( int x = 0; x < width; x++ ) {
					const size_t i = static_cast<size_t>( x );
					out[x] = static_cast<CGrayColor>( BlendPixel( pageRow[i], maskRow[i], blur[x] ) );
				}
			} );
		} );
	}
	return result;
}

Twk::CPtr<IImage> Averaging( IImage* image, int size )
{
	const Twk::CPtr<IAveragingParams> params = CreateObject<IAveragingParams>( u"Image.AveragingParams" );
	// Sizes and regions are lists with one entry each, and the one region is a null object, so no
	// area is named for the window.
	params->SetWindowSizes( { size } );
	params->SetRegions( { Twk::CPtr<Twk::IObject>() } );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.AveragingTransformer", params.Ptr() );
	return ApplyAlgorithm( image, algorithm.Ptr(), nullptr );
}

} // namespace Image
