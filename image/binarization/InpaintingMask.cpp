// Inpainting's mask preparation: the margin modes on run lines (contraction
// and expansion by the sibling transformers, along columns by transposing),
// and the re-shaping mode on regions, from the binarized image and the
// gradient magnitude.
#include "image/binarization/InpaintingMask.h"

#include "image/model/ImageSize.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/module/RegionConversions.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "platform/ml/Random.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// Mode 0 contracts the kept areas by 3, the other margin modes by 1; the
// expansion that decides which erased kept structures survive is 8.
constexpr int WideContraction = 3;
constexpr int ThinContraction = 1;
// Has to exceed ThinContraction, so that the expanded areas cover the margin the contraction took
// off; otherwise KeepThinStructures would put that margin back.
constexpr int Expansion = 8;
constexpr int ReshapingMode = 2;
// Masks with more filled areas keep their shape.
constexpr int MaxReshapedAreas = 5000;
// Serves both as the step by which filled areas grow and as the thickness of the band in
// CreateKeptBand, so a change affects the growth and its threshold together.
constexpr int RingWidth = 3;
constexpr int GradientRise = 2;
// Both the smallest number of samples and the limit between the two ways of sampling in
// EstimateFilledAreaHalfHeight. Sampling the first areas by index relies on the two being the same
// number.
constexpr int SampledAreas = 10;
constexpr uint64_t SamplingSeed = 0x0BADF00D;

Twk::CPtr<IImage> ApplyByName( const char16_t* transformer, IImage* image )
{
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( transformer, nullptr );
	return ApplyAlgorithm( image, algorithm.Ptr(), nullptr );
}

// Contracted along the columns (transposed there and back), then along the rows.
Twk::CPtr<IImage> ContractBothDirections( IImage* image, int amount )
{
	const Twk::CPtr<IImage> transposed = ApplyByName( u"Image.BWImageTransposingTransformer", image );
	const Twk::CPtr<IImage> contracted = ContractRLEStrokes( transposed.Ptr(), amount );
	const Twk::CPtr<IImage> columns = ApplyByName( u"Image.BWImageTransposingTransformer", contracted.Ptr() );
	return ContractRLEStrokes( columns.Ptr(), amount );
}

// C u (M - E), line by line on runs.
Twk::CPtr<IImage> KeepThinStructures( IImageServices* services, IImage* mask, IImage* contracted, IImage* expanded )
{
	const Twk::CSize size = ImageSizeOf( mask );
	const Twk::CPtr<IImageInfo> info = mask->GetImageInfo();
	const Twk::CPtr<IImage> result = services->CreateBWMemoryImage( info.Ptr() );
	// The two buffers are reused for every row, so they are sized for the longest run line this
	// width can have, not for the lines of one row.
	const size_t lineWords = static_cast<size_t>( MaxRleLineWords( size.cx ) );
	Twk::CArray<CRleStroke> outside( lineWords );
	Twk::CArray<CRleStroke> survivors( lineWords );
	const auto maskReader = GetTypedImageReader<CRleStroke>( mask );
	const auto contractedReader = GetTypedImageReader<CRleStroke>( contracted );
	const auto expandedReader = GetTypedImageReader<CRleStroke>( expanded );
	const auto writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *expandedReader, y, [&]( const CRleStroke* e ) { ComplementRleLine( e, size.cx, outside.data() ); } );
		UseRow( *maskReader, y, [&]( const CRleStroke* m ) { IntersectRleLines( outside.data(), m, survivors.data() ); } );
		UseRow( *contractedReader, y, [&]( const CRleStroke* c ) {
			CRleStroke* buffer = writer->GetLineBuffer( y );
			// The line buffer must be released on both paths: after the commit, and before the
			// exception goes on if uniting or committing fails.
			try {
				writer->CommitLine( y, UniteRleLines( c, survivors.data(), buffer ) );
			} catch( ... ) {
				writer->ReleaseLine( y );
				throw;
			}
			writer->ReleaseLine( y );
		} );
	}
	return result;
}

Twk::CPtr<IRegion> NewRegion()
{
	return CreateObject<IRegion>( u"Image.Region" );
}

Twk::CPtr<IRegion> RegionOfBlack( IImage* image )
{
	Twk::CPtr<IRegion> region;
	CreateRegionFromBWImage( region, image );
	return region;
}

Twk::CPtr<IImage> ImageOfRegion( const IRegion* region, IImage* like )
{
	// Fax pages: the horizontal resolution serves both axes.
	const Twk::CPtr<IImageInfo> info = like->GetImageInfo();
	Twk::CPtr<IImage> image;
	CreateBWImageFromRegion( image, region, ImageSizeOf( like ), info->GetHorizontalResolution() );
	return image;
}

// The reshaping comes first because the growth starts from the filled areas it leaves. The
// gradient is taken from the image, so it does not depend on the reshaped mask.
Twk::CPtr<IImage> PrepareByReshaping( IImage* image, IImage* mask )
{
	const Twk::CPtr<IImage> reshaped = ReshapeMaskByBinarization( image, mask );
	const Twk::CPtr<IImage> gradient = CalculateGradientMagnitude( image );
	const Twk::CPtr<IRegion> kept = RegionOfBlack( reshaped.Ptr() );
	const Twk::CPtr<IRegion> grown = GrowFilledAreasAlongGradient( gradient.Ptr(), kept.Ptr() );
	return ImageOfRegion( grown.Ptr(), image );
}

} // namespace

Twk::CPtr<IImage> ContractRLEStrokes( IImage* image, int amount )
{
	const Twk::CPtr<IRLEStrokesContractionParams> params =
		CreateObject<IRLEStrokesContractionParams>( u"Image.RLEStrokesContractionParams" );
	params->SetAmount( amount );
	params->SetDirection( 0 );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.RLEStrokesContractionTransformer", params.Ptr() );
	return ApplyAlgorithm( image, algorithm.Ptr(), nullptr );
}

Twk::CPtr<IImage> PrepareInpaintingMask( IImageServices* services, IImage* image, IImage* mask, int mode )
{
	TWK_ASSERT( services != nullptr && image != nullptr && mask != nullptr && mask->GetColorType() == ICT_BlackWhite );
	// Mode 2 leaves before the margin steps. Any value other than 0 and 2 is treated as mode 1
	// below.
	if( mode == ReshapingMode ) {
		return PrepareByReshaping( image, mask );
	}
	const int contraction = mode == 0 ? WideContraction : ThinContraction;
	const Twk::CPtr<IImage> contracted = ContractBothDirections( mask, contraction );
	if( mode == 0 ) {
		return contracted;
	}
	static_assert( Expansion > ThinContraction );
	// Along the rows and along the columns; box dilations in either order agree.
	Twk::CPtr<IImage> expanded;
	ExpandStrokesBothDirections( expanded, contracted.Ptr(), Expansion );
	return KeepThinStructures( services, mask, contracted.Ptr(), expanded.Ptr() );
}

Twk::CPtr<IImage> ReshapeMaskByBinarization( IImage* image, IImage* mask )
{
	TWK_ASSERT( image != nullptr && mask != nullptr );
	const Twk::CSize size = ImageSizeOf( image );
	const Twk::CRect whole( 0, 0, size.cx, size.cy );
	const Twk::CPtr<IRegion> filled = CreateRectRegion( whole );
	// Filled is whatever is not black in the mask, taken over the whole image rectangle.
	filled->Subtract( RegionOfBlack( mask ).Ptr() );
	if( filled->IsEmpty() ) {
		return Twk::CPtr<IImage>( mask );
	}
	Twk::CArray<Twk::CPtr<IRegion>> areas;
	filled->SplitIntoConnectedRegions( areas, 0 );
	const int64_t areaCount = static_cast<int64_t>( areas.size() );
	if( areaCount > MaxReshapedAreas ) {
		return Twk::CPtr<IImage>( mask );
	}
	const Twk::CPtr<IImage> binarized = ApplyByName( u"Image.FastBinarizer", image );
	const Twk::CPtr<IRegion> dark = RegionOfBlack( binarized.Ptr() );
	// The black pixels of the inverted binarized image.
	const Twk::CPtr<IRegion> light = CreateRectRegion( whole );
	light->Subtract( dark.Ptr() );

	Twk::CArray<Twk::CPtr<IRegion>> lightAreas;
	int64_t heights = 0;
	for( const Twk::CPtr<IRegion>& area : areas ) {
		const int64_t pixels = area->GetArea();
		// Ties count as light, and for an odd size so does a dark majority of one: an area of 9
		// pixels is light with up to 5 dark ones, as ( 9 + 1 ) / 2 = 5, and one of 8 pixels with
		// up to 4.
		if( GetBlackPixelCountInRegion( binarized.Ptr(), area.Ptr() ) <= ( pixels + 1 ) / 2 ) {
			lightAreas.push_back( area );
		}
		const Twk::CRect bounds = area->GetBoundingRect();
		heights += bounds.bottom - bounds.top;
	}
	// A third of the mean area height.
	const int margin = static_cast<int>( heights / ( 3 * areaCount ) );
	const Twk::CPtr<IRegion> lightFilled = NewRegion();
	lightFilled->UniteAll( lightAreas );
	const Twk::CPtr<IRegion> reshaped = filled->Clone();
	// What remains are the dark areas. This has to precede the inflation of lightFilled, which
	// would otherwise also remove parts of dark areas lying within the margin.
	reshaped->Subtract( lightFilled.Ptr() );
	reshaped->Inflate( margin, margin );
	// Inflating first and intersecting afterwards lets an area pick up dark pixels outside its old
	// outline, such as the rest of a stroke, and drop the light ones inside it.
	reshaped->Intersect( dark.Ptr() );
	lightFilled->Inflate( margin, margin );
	lightFilled->Intersect( light.Ptr() );
	reshaped->Unite( lightFilled.Ptr() );

	const Twk::CPtr<IRegion> kept = CreateRectRegion( whole );
	// Reshaped lies inside the rectangle, because the dark and light regions do, so the exclusive
	// or is its complement.
	kept->Xor( reshaped.Ptr() );
	Twk::CArray<Twk::CPtr<IRegion>> keptAreas;
	kept->SplitIntoConnectedRegions( keptAreas, 0 );
	if( static_cast<int64_t>( keptAreas.size() ) != areaCount ) {
		return Twk::CPtr<IImage>( mask );
	}
	return ImageOfRegion( kept.Ptr(), image );
}

Twk::CPtr<IRegion> GrowFilledAreasAlongGradient( IImage* gradient, const IRegion* kept )
{
	TWK_ASSERT( gradient != nullptr && kept != nullptr );
	const Twk::CSize size = ImageSizeOf( gradient );
	const Twk::CRect whole( 0, 0, size.cx, size.cy );
	const Twk::CPtr<IRegion> full = CreateRectRegion( whole );
	Twk::CPtr<IRegion> filled = full->Clone();
	filled->Subtract( kept );
	if( filled->IsEmpty() ) {
		return filled;
	}
	const int k = EstimateFilledAreaHalfHeight( filled.Ptr() );
	const Twk::CPtr<IRegion> band = CreateKeptBand( whole, kept, k );
	// The band shows the gradient level of undisturbed kept background. An empty band has mean 0,
	// which makes the threshold 2.
	const int threshold = CalculateMeanOverRegion( gradient, band.Ptr() ) + GradientRise;
	const Twk::CPtr<IRegion> grown = filled->Clone();
	// The number of rings is bounded by k: for k = 20 the loop runs for s = 0, 3, 6 and 9, at most
	// 12 pixels of growth, and for k below 2 it does not run.
	for( int s = 0; s < k / 2; s += RingWidth ) {
		grown->Inflate( RingWidth, RingWidth );
		grown->Intersect( whole );
		const Twk::CPtr<IRegion> ring = grown->Clone();
		// Filled still holds the last accepted state here, so the difference is just the newest
		// ring. It is updated only after the test, and a rejected ring is therefore left out of
		// the result.
		ring->Subtract( filled.Ptr() );
		// A ring that is empty because the growth already covers the image has mean 0 and ends the
		// loop as well.
		if( CalculateMeanOverRegion( gradient, ring.Ptr() ) < threshold ) {
			break;
		}
		filled = grown->Clone();
	}
	const Twk::CPtr<IRegion> result = full->Clone();
	result->Xor( filled.Ptr() );
	return result;
}

int EstimateFilledAreaHalfHeight( const IRegion* filled )
{
	TWK_ASSERT( filled != nullptr );
	Twk::CArray<Twk::CPtr<IRegion>> areas;
	filled->SplitIntoConnectedRegions( areas, 0 );
	const int n = static_cast<int>( areas.size() );
	TWK_ASSERT( n >= 1 );
	// 250 areas give 25 samples, 40 give 10. In the branch for more than 10 areas the count stays
	// below n, so the indices are valid.
	const int count = std::max( n / 10, SampledAreas );
	const auto halfHeight = [&]( int index ) {
		const Twk::CRect bounds = areas[static_cast<size_t>( index )]->GetBoundingRect();
		return ( bounds.bottom - bounds.top ) / 2;
	};
	int largest = 0;
	if( n > SampledAreas ) {
		for( int i = 0; i < count; i++ ) {
			largest = std::max( largest, halfHeight( i ) );
		}
	} else {
		// Drawn with replacement; the same draws at every call.
		Orlix::CRandom random( SamplingSeed );
		for( int i = 0; i < count; i++ ) {
			// A draw may repeat one area and miss another, so the largest area can go unseen. A
			// single area is drawn every time.
			largest = std::max( largest, halfHeight( random.UniformInt( 0, n - 1 ) ) );
		}
	}
	return largest;
}

Twk::CPtr<IRegion> CreateKeptBand( const Twk::CRect& rect, const IRegion* kept, int k )
{
	TWK_ASSERT( kept != nullptr && k >= 0 );
	const int depth = k + RingWidth;
	const Twk::CPtr<IRegion> band = kept->Clone();
	band->Inflate( -k, -k );
	// Subtracting the deeper contraction leaves a layer 3 pixels thick: for k = 10, the pixels
	// from 10 up to but not including 13 pixels inside the border.
	const Twk::CPtr<IRegion> deeper = kept->Clone();
	deeper->Inflate( -depth, -depth );
	band->Subtract( deeper.Ptr() );
	// Where the kept region touches the rectangle's edge, the layer would follow that edge,
	// although no filled area is there. For k = 10 it would take columns 10 to 12 on the left, and
	// the inner rectangle starts at column 13.
	const Twk::CRect inner( rect.left + depth, rect.top + depth, rect.right - depth, rect.bottom - depth );
	// For k = 10 this happens when a side is 26 or shorter. The caller then gets mean 0 for the
	// empty band.
	if( inner.left >= inner.right || inner.top >= inner.bottom ) {
		return NewRegion();
	}
	band->Intersect( inner );
	return band;
}

int CalculateMeanOverRegion( IImage* grayImage, const IRegion* region )
{
	TWK_ASSERT( grayImage != nullptr && region != nullptr && grayImage->GetColorType() == ICT_Gray );
	if( region->IsEmpty() ) {
		return 0;
	}
	const Twk::CSize size = ImageSizeOf( grayImage );
	const Twk::CRect bounds = region->GetBoundingRect();
	const auto reader = GetTypedImageReader<CGrayColor>( grayImage );
	int64_t sum = 0;
	int64_t samples = 0;
	// Every second pixel of the runs taken one after the other.
	int phase = 0;
	// Starts at the first even row of the bounds, so 5 becomes 6, and stays within the image even
	// if the region reaches beyond it.
	for( int y = std::max( 0, bounds.top + ( bounds.top & 1 ) ); y < std::min( bounds.bottom, size.cy ); y += 2 ) {
		const CRleStroke* line = region->GetRLELine( y );
		if( IsTerminator( *line ) ) {
			continue;
		}
		UseRow( *reader, y, [&]( const CGrayColor* row ) {
			for( ; !IsTerminator( *line ); line++ ) {
				int x = line->Start + phase;
				if( x < 0 ) {
					// The first sample inside the image, of the same parity.
					x += ( 1 - x ) / 2 * 2;
				}
				const int end = std::min<int>( line->End, size.cx );
				for( ; x < end; x += 2 ) {
					sum += row[x];
					samples++;
				}
				// Carries the spacing over to the next run, also across rows. Run 0 to 3 gives
				// samples 0 and 2 and leaves phase 1, so run 10 to 14 gives 11 and 13. The full
				// run length is used, not the part inside the image, so clipping does not shift
				// the pattern.
				phase = ( phase + line->End - line->Start ) & 1;
			}
		} );
	}
	// The quotient is truncated. A region that is not empty can still have no sample, for example
	// when it lies on a single odd row, and then gives 0.
	return samples > 0 ? static_cast<int>( sum / samples ) : 0;
}

} // namespace Image
