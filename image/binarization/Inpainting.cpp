// Inpainting's entry points and the colour planes: the mask brought to its
// working polarity and prepared, turned into a gray mask, and the fill run on
// the image or on each of its planes.
#include "image/binarization/Inpainting.h"

#include "image/model/ImageSize.h"
#include "image/binarization/InpaintingMask.h"
#include "image/binarization/InpaintingPyramid.h"
#include "image/binarization/PoolThreads.h"
#include "image/binarization/RgbPlanes.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/runtime/CoroutinesTaskProcessor.h"

#include "framework/Errors.h"

namespace Image {

namespace {

constexpr int ResultRowAlignment = 4;
// Both the number of tasks submitted by InpaintRGBImage and the limit passed to PoolThreadCount,
// since more threads than planes would have nothing to run.
constexpr int PlaneCount = 3;
// Specks of at most this many pixels leave the prepared masks of modes 0 and 2.
constexpr int PreparedMaskGarbageSize = 10;

// A null image gives false, so the assertions of Inpaint and PaintOverRegions cover null and
// unsupported kinds with one test.
bool IsGrayOrColor( IImage* image )
{
	return image != nullptr && ( image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_Color );
}

// A white image of the image's own kind and info.
Twk::CPtr<IImage> WhiteImage( IImageServices* services, IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	if( image->GetColorType() == ICT_Color ) {
		return services->CreateBlankRGBImage( info.Ptr(), WhiteBlankImageColor.Rgb );
	}
	return services->CreateBlankGrayImage( info.Ptr(), WhiteBlankImageColor.Gray );
}

// Splits the image into three gray planes, fills each with InpaintPlane under the same gray mask,
// and merges the results with the source's info. The image itself is not written to.
Twk::CPtr<IImage> InpaintRGBImage( IImage* image, IImage* grayMask, int threadCount )
{
	CRGBPlanes planes = SplitRGBImage( image, nullptr );
	const int poolThreads = PoolThreadCount( threadCount, PlaneCount );
	// Without pool threads no second thread reads the planes or the mask, so the preparation is
	// skipped. With them it has to come before the first SubmitFunction, because a task may start
	// reading at once.
	if( poolThreads > 0 ) {
		// One lock-free reader each serves every task.
		planes.Red->PrepareForConcurrentReading();
		planes.Green->PrepareForConcurrentReading();
		planes.Blue->PrepareForConcurrentReading();
		grayMask->PrepareForConcurrentReading();
	}
	CRGBPlanes filled;
	{
		// Ends (its pool threads with it) before the planes and the mask go,
		// also when a task fails.
		Drennix::CCoroutinesTaskProcessor processor( poolThreads );
		Twk::CArray<Twk::CPtr<Drennix::ICoroutineTaskHandle<Twk::CPtr<IImage>>>> handles;
		for( IImage* plane : { planes.Red.Ptr(), planes.Green.Ptr(), planes.Blue.Ptr() } ) {
			// The plane pointer is captured by value: a reference to the loop variable would no
			// longer be valid when the task runs. The raw pointers own nothing; planes and the
			// caller keep the images alive.
			handles.push_back( processor.SubmitFunction( [plane, grayMask] { return InpaintPlane( plane, grayMask ); } ) );
		}
		Drennix::CCoroutinesTaskProcessor::WaitAll( handles );
		// The handles are in order of submission, so 0, 1 and 2 are red, green and blue. Changing
		// the order of the loop above would swap colours in the merged image.
		filled = CRGBPlanes{ handles[0]->GetResult(), handles[1]->GetResult(), handles[2]->GetResult() };
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return MergeRGBPlanes( filled, info.Ptr() );
}

} // namespace

Twk::CPtr<IImage> Inpaint( IImageServices* services, IImage* image, IImage* mask, bool isMaskOfKeptPixels, int maskPreparation,
	int threadCount )
{
	TWK_ASSERT( services != nullptr && IsGrayOrColor( image ) );
	TWK_ASSERT( mask != nullptr && mask->GetColorType() == ICT_BlackWhite );
	// Comes after the null checks because ImageSizeOf dereferences its argument.
	TWK_ASSERT( ImageSizeOf( mask ) == ImageSizeOf( image ) );
	// Black is kept from here on.
	Twk::CPtr<IImage> kept( mask );
	if( !isMaskOfKeptPixels ) {
		kept = InvertImage( mask, nullptr, nullptr );
	}
	// Tested before the preparation: with no kept pixel there is no source to interpolate from, so
	// the answer is a white page and not a fill.
	if( GetBlackPixelCount( kept.Ptr() ) == 0 ) {
		return WhiteImage( services, image );
	}
	Twk::CPtr<IImage> prepared = PrepareInpaintingMask( services, image, kept.Ptr(), maskPreparation );
	// In the other modes this step would also delete small thin structures that KeepThinStructures
	// has just retained.
	if( maskPreparation == 0 || maskPreparation == 2 ) {
		prepared = RemoveGarbage( prepared.Ptr(), nullptr, PreparedMaskGarbageSize, nullptr );
	}
	// Contraction or speck removal can erase every kept pixel, and GrowFilledAreasAlongGradient
	// returns an empty region when nothing is to be filled. In both cases the unprepared mask is
	// used, which is known from the test above to have a kept pixel.
	if( GetBlackPixelCount( prepared.Ptr() ) == 0 ) {
		prepared = kept;
	}
	const Twk::CPtr<IImage> grayMask = ConvertColorityToGray( prepared.Ptr(), nullptr );
	return InpaintWithMask( services, image, grayMask.Ptr(), threadCount );
}

Twk::CPtr<IImage> PaintOverRegions( IImageServices* services, IImage* image, const Twk::CRect& rect )
{
	TWK_ASSERT( services != nullptr && IsGrayOrColor( image ) );
	const Twk::CSize size = ImageSizeOf( image );
	// The right and bottom edges are exclusive, so they may equal the image size. An empty
	// rectangle passes too and marks nothing.
	TWK_ASSERT( rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom && rect.right <= size.cx &&
		rect.bottom <= size.cy );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// Everything kept but the rectangle.
	const Twk::CPtr<IImage> blank = services->CreateBlankGrayImage( info.Ptr(), BlackBlankImageColor.Gray );
	const Twk::CPtr<IPaintRegions> paint = CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( rect );
	paint->Add( region.Ptr(), WhiteBlankImageColor );
	const Twk::CPtr<IImage> grayMask = PaintImage( blank.Ptr(), paint.Ptr(), nullptr );
	// The mask goes to the fill as painted, without the margin that PrepareInpaintingMask would
	// add, so exactly the rectangle is replaced.
	return InpaintWithMask( services, image, grayMask.Ptr(), 1 );
}

Twk::CPtr<IImage> InpaintWithMask( IImageServices* services, IImage* image, IImage* grayMask, int threadCount )
{
	TWK_ASSERT( services != nullptr && image != nullptr && grayMask != nullptr && grayMask->GetColorType() == ICT_Gray );
	TWK_ASSERT( ImageSizeOf( grayMask ) == ImageSizeOf( image ) );
	switch( image->GetColorType() ) {
		case ICT_Gray: {
			// InpaintByHalvingWidth works in place, so it gets a copy and the caller's image stays
			// unchanged.
			const Twk::CPtr<IImage> copy = services->CreateMemoryImage( image, ResultRowAlignment );
			InpaintByHalvingWidth( copy.Ptr(), grayMask, services );
			return copy;
		}
		case ICT_Color:
			return InpaintRGBImage( image, grayMask, threadCount );
		default:
			TWK_INTERNAL_ERROR( "inpainting takes gray and RGB images" );
	}
}

Twk::CPtr<IImage> InpaintPlane( IImage* plane, IImage* grayMask )
{
	// The task creates its own services object, so the three plane tasks share none between them.
	const Twk::CPtr<IImageServices> services = CreateObject<IImageServices>( u"Image.ImageServices" );
	const Twk::CPtr<IImage> copy = services->CreateMemoryImage( plane, ResultRowAlignment );
	InpaintByHalvingWidth( copy.Ptr(), grayMask, services.Ptr() );
	// Done after the fill, when the pixels are final; the merge then reads the copy outside the
	// task that wrote it.
	copy->PrepareForConcurrentReading();
	return copy;
}

} // namespace Image
