// The texture smoother: bands cut with one overlapping row on each side, one
// task a band, the bands' own rows copied into the result.
#include "image/binarization/TextureSmoother.h"

#include "image/model/ImageSize.h"
#include "image/binarization/PoolThreads.h"
#include "image/binarization/RgbPlanes.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/runtime/CoroutinesTaskProcessor.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <cstring>

namespace Image {

TWK_REGISTER_CLASS( CTextureSmootherParams, u"Image.TextureSmootherParams" );
TWK_REGISTER_CLASS( CTextureSmoother, u"Image.TextureSmoother" );

namespace {

// Applies only to an image joined from several bands; a lone band is returned with the rows its
// own smoothing gave it.
constexpr int JoinRowAlignment = 4;

// The smoothing filter on each plane of an RGB band.
Twk::CPtr<IImage> SmoothRGBImage( IImage* band )
{
	const Twk::CPtr<IImageInfo> info = band->GetImageInfo();
	CRGBPlanes planes = SplitRGBImage( band, info.Ptr() );
	// The loop goes over the addresses of the planes, so each smoothed image replaces its plane
	// inside planes and the merge below picks it up.
	for( Twk::CPtr<IImage>* plane : { &planes.Red, &planes.Green, &planes.Blue } ) {
		*plane = CTextureSmoothFilter( plane->Ptr() ).Smooth( false );
	}
	const Twk::CPtr<IImageInfo> redInfo = planes.Red->GetImageInfo();
	return MergeRGBPlanes( planes, redInfo.Ptr() );
}

// The bands' own rows, below their top overlaps, copied into the result.
template<class T>
void CopyBandRows( const Twk::CArray<CTextureSmoothingPart>& parts, IImage* result, int width )
{
	const auto writer = GetTypedImageWriter<T>( result );
	for( const CTextureSmoothingPart& part : parts ) {
		TWK_ASSERT( part.Result != nullptr );
		const auto reader = GetTypedImageReader<T>( part.Result.Ptr() );
		for( int y = part.FirstRow; y < part.EndRow; y++ ) {
			// A band's result begins at its overlap row, not at FirstRow. With FirstRow 3 and
			// TopOverlap 1, image row 3 is read from row 1 of the result and row 6 from row 4; the
			// overlap rows themselves are never copied.
			UseRow( *reader, y - part.FirstRow + part.TopOverlap, [&]( const T* row ) {
				FillRow( *writer, y, [&]( T* out ) { std::memcpy( static_cast<void*>( out ), row, sizeof( T ) * static_cast<size_t>( width ) ); } );
			} );
		}
	}
}

} // namespace

void CTextureSmootherParams::SetThreadCount( int count )
{
	TWK_ASSERT( count > 0 );
	threadCount = count;
}

Twk::CPtr<IImage> CTextureSmoother::Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( source != nullptr );
	// Foreign parameters are refused before the chain grows.
	Twk::CPtr<ITextureSmootherParams> smootherParams( dynamic_cast<ITextureSmootherParams*>( params ) );
	// The cast yields null both for absent parameters and for foreign ones. Only the absent ones
	// pass here, and they get default parameters further down.
	TWK_ASSERT( params == nullptr || smootherParams != nullptr );
	AppendStepConverter( *this, source, params, chain );
	if( source->GetColorType() == ICT_BlackWhite ) {
		return Twk::CPtr<IImage>( source );
	}
	if( smootherParams == nullptr ) {
		smootherParams = CreateObject<ITextureSmootherParams>( u"Image.TextureSmootherParams" );
	}
	// The three calls depend on this order: the tasks read the Source that PrepareParts sets, and
	// the join reads the Result that the tasks set.
	CTextureSmoothingJob job( source, smootherParams->GetThreadCount() );
	job.PrepareParts();
	job.RunParts();
	return job.JoinParts();
}

CTextureSmoothingJob::CTextureSmoothingJob( IImage* image, int partCount ) :
	source( image ),
	colorType( image != nullptr ? image->GetColorType() : ICT_BlackWhite )
{
	// The initializers run before this check, which is why colorType tests the image for null
	// itself.
	TWK_ASSERT( image != nullptr && partCount >= 1 );
	TWK_ASSERT( colorType == ICT_Gray || colorType == ICT_Color );
	const int64_t height = ImageSizeOf( image ).cy;
	const int64_t count = partCount;
	// Rounds k * height / count to the nearest row, in 64 bits so that the product cannot
	// overflow. Ten rows in three bands start at 0, 3 and 7, and k = 3 gives 10. Each band ends
	// where the next one starts, so no row is lost or smoothed into the result twice.
	const auto bandStart = [&]( int64_t k ) { return static_cast<int>( ( k * height + count / 2 ) / count ); };
	if( count >= height ) {
		// Bands hold at most one row each: every row is a band of its own.
		parts.resize( static_cast<size_t>( height ) );
		for( int y = 0; y < height; y++ ) {
			parts[static_cast<size_t>( y )].FirstRow = y;
			parts[static_cast<size_t>( y )].EndRow = y + 1;
		}
	} else {
		for( int64_t k = 0; k < count; k++ ) {
			CTextureSmoothingPart part;
			part.FirstRow = bandStart( k );
			part.EndRow = bandStart( k + 1 );
			if( part.FirstRow < part.EndRow ) {
				parts.push_back( std::move( part ) );
			}
		}
	}
	// Zero pool threads make the later steps skip the preparation for concurrent reading.
	poolThreads = PoolThreadCount( partCount, static_cast<int>( parts.size() ) );
}

CTextureSmoothingJob::~CTextureSmoothingJob() = default;

void CTextureSmoothingJob::PrepareParts()
{
	const Twk::CSize size = ImageSizeOf( source.Ptr() );
	const bool concurrent = poolThreads > 0;
	if( concurrent ) {
		source->PrepareForConcurrentReading();
	}
	for( CTextureSmoothingPart& part : parts ) {
		// The 3 x 3 window needs one neighbour row above and below, clamped at the image's edges.
		// Of ten rows, band [3, 7) is cut as rows 2 to 7 with both overlaps 1, while band [0, 3)
		// has no top overlap.
		const int top = std::max( part.FirstRow - 1, 0 );
		const int bottom = std::min( part.EndRow + 1, size.cy );
		part.TopOverlap = part.FirstRow - top;
		part.BottomOverlap = bottom - part.EndRow;
		if( top == 0 && bottom == size.cy ) {
			// Several bands can share the source this way: two rows in two bands give both the
			// whole image.
			part.Source = source;
		} else {
			part.Source = CutRect( source.Ptr(), Twk::CRect( 0, top, size.cx, bottom ), nullptr );
		}
		if( concurrent ) {
			part.Source->PrepareForConcurrentReading();
		}
	}
}

// Writes nothing but the given part, so tasks on different bands can run it at the same time.
void CTextureSmoothingJob::SmoothPart( CTextureSmoothingPart& part ) const
{
	switch( part.Source->GetColorType() ) {
		case ICT_Gray:
			part.Result = CTextureSmoothFilter( part.Source.Ptr() ).Smooth( false );
			break;
		case ICT_Color:
			part.Result = SmoothRGBImage( part.Source.Ptr() );
			break;
		default:
			TWK_INTERNAL_ERROR( "the texture smoother takes gray and RGB bands" );
	}
}

void CTextureSmoothingJob::RunParts()
{
	const bool concurrent = poolThreads > 0;
	// The processor ends before the parts it works on, also when a band fails.
	Drennix::CCoroutinesTaskProcessor processor( poolThreads );
	Twk::CArray<Twk::CPtr<Drennix::ICoroutineTaskHandle<bool>>> handles;
	handles.reserve( parts.size() );
	for( CTextureSmoothingPart& part : parts ) {
		// The task keeps this pointer beyond the loop step. It stays valid because parts is not
		// resized after the constructor.
		CTextureSmoothingPart* band = &part;
		handles.push_back( processor.SubmitFunction( [this, band, concurrent] {
			SmoothPart( *band );
			if( concurrent ) {
				// The join reads it on the calling thread.
				band->Result->PrepareForConcurrentReading();
			}
			return true;
		} ) );
	}
	Drennix::CCoroutinesTaskProcessor::WaitAll( handles );
}

Twk::CPtr<IImage> CTextureSmoothingJob::JoinParts()
{
	// A lone band covers all rows and has no overlap to strip.
	if( parts.size() == 1 ) {
		return parts[0].Result;
	}
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const Twk::CPtr<IImage> result = GetImageServices()->CreateMemoryImage( info.Ptr(), static_cast<TImageColorType>( colorType ), JoinRowAlignment );
	// The pixel type sets how many bytes a row copy moves. The other branch can only be gray,
	// since the constructor refuses the remaining kinds.
	if( colorType == ICT_Color ) {
		CopyBandRows<CRGBColor>( parts, result.Ptr(), info->GetWidth() );
	} else {
		CopyBandRows<CGrayColor>( parts, result.Ptr(), info->GetWidth() );
	}
	return result;
}

} // namespace Image
