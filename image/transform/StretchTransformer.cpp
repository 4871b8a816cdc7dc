// The stretch parameters with their record, the result info, the dispatch to
// the fetcher of the method and the image kind, and the transformer.
#include "image/transform/StretchTransformer.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/LazyResult.h"
#include "image/transform/NeighbourStretchers.h"
#include "image/transform/StretchImpl.h"
#include "image/transform/StretchRleImpl.h"

#include "framework/Archive.h"

#include <climits>
#include <cmath>

namespace Image {

namespace {

// Describes the size of a stretch in two ways at once: a factor, and a target size with its
// resolutions. The setters check nothing and do not clear each other's values. While HasTargetSize
// is true the factor is ignored, whichever was set last. Bad values come to light later, in the
// functions that use them.
class CStretchParams : public IStretchParams {
public:
	double GetFactor() const override { return factor; }
	void SetFactor( double value ) override { factor = value; }
	void GetTargetSize( Twk::CSize& size, int& xResolution, int& yResolution ) const override
	{
		size = targetSize;
		xResolution = horizontalResolution;
		yResolution = verticalResolution;
	}
	void SetTargetSize( const Twk::CSize& size, int xResolution, int yResolution ) override
	{
		targetSize = size;
		horizontalResolution = xResolution;
		verticalResolution = yResolution;
	}
	// The size counts only together with both resolutions: 100 x 50 with resolutions 300 and -1 is
	// not a target size, and the factor decides instead. A size with just one side at -1 still
	// passes here and fails the assertion in CreateStretchResultInfo.
	bool HasTargetSize() const override
	{
		return targetSize != Twk::CSize( -1, -1 ) && horizontalResolution != -1 && verticalResolution != -1;
	}
	int32_t GetMethod() const override { return method; }
	void SetMethod( int32_t value ) override { method = value; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	double factor = 1.0;
	// The -1 values mean "not set", so new parameters stretch by the factor 1.
	Twk::CSize targetSize = Twk::CSize( -1, -1 );
	int32_t horizontalResolution = -1;
	int32_t verticalResolution = -1;
	int32_t method = SM_Interpolating;
	// Read by no operation; it only travels in the record.
	bool reserved = true;
};

bool IsKnownMethod( int32_t method )
{
	return method == SM_Interpolating || method == SM_NearestNeighbour;
}

// Stores or loads through the same locals, in an order that is the layout of the record. The
// fields are assigned after the last check, so a bad record leaves the object as it was.
void CStretchParams::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		// SetMethod accepts any value, so an unknown method is stopped here, before anything is
		// written.
		TWK_ASSERT( IsKnownMethod( method ) );
	}
	const int version = archive.SerializeVersion( 1 );
	// Every field is read before any changes.
	int32_t width = targetSize.cx;
	int32_t height = targetSize.cy;
	int32_t xResolution = horizontalResolution;
	int32_t yResolution = verticalResolution;
	archive.Serialize( width );
	archive.Serialize( height );
	archive.Serialize( xResolution );
	archive.Serialize( yResolution );
	uint64_t storedMethod = static_cast<uint64_t>( method );
	// Starts from the present value, which a record of version 0 keeps because it has no flag to
	// read.
	uint8_t flag = reserved ? 1 : 0;
	if( archive.IsStoring() ) {
		archive.WriteCompact( storedMethod );
		archive.Serialize( flag );
		return;
	}
	storedMethod = archive.ReadCompact();
	if( version >= 1 ) {
		archive.Serialize( flag );
		if( flag > 1 ) {
			archive.ThrowBadArchive();
		}
	}
	// Compared in 64 bits, before the narrowing cast below: 4294967296 would otherwise turn into 0
	// and pass as a small number.
	if( storedMethod > SM_NearestNeighbour ) {
		archive.ThrowBadArchive();
	}
	targetSize = Twk::CSize( width, height );
	horizontalResolution = xResolution;
	verticalResolution = yResolution;
	method = static_cast<int32_t>( storedMethod );
	reserved = flag == 1;
}

// The reference borrows from params, which must outlive its use.
const IStretchParams& StretchParamsOf( Twk::IObject* params )
{
	TWK_ASSERT( params != nullptr );
	return *Twk::CheckedCast<IStretchParams>( params );
}

// value rounded half away from zero, value checked to fit first.
int RoundToInt( double value )
{
	// NaN fails both comparisons and stops here too. The strict bounds leave room for the added
	// half: a value just below INT_MAX still truncates to at most INT_MAX.
	TWK_ASSERT( value > INT_MIN && value < INT_MAX );
	return static_cast<int>( value >= 0 ? value + 0.5 : value - 0.5 );
}

// A side of 5 at factor 0.5 gives 2.5 and so 3; a side of 3 at 0.1 gives 0.3, which rounds to 0
// and is raised to 1.
int StretchedSide( int side, double factor )
{
	const double product = side * factor;
	// Decided before converting: an infinite or huge product is too big, not undefined.
	if( !( product < MaxImageSide + 0.5 ) ) {
		// A product of MaxImageSide + 0.5 is the first that would round to one above the limit.
		// The negated comparison also brings NaN here.
		RaiseImageTooBig();
	}
	return std::max( 1, RoundToInt( product ) );
}

// 0 stays 0, and any other resolution ends at 1 or more, so scaling never turns a nonzero
// resolution into 0: 300 at 0.001 gives 0.3 and so 1.
int StretchedResolution( int resolution, double factor )
{
	if( resolution == 0 ) {
		return 0;
	}
	const double product = resolution * factor;
	TWK_ASSERT( product < INT_MAX );
	return std::max( 1, RoundToInt( product ) );
}

class CStretchTransformer : public IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override;
	Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override;
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override;
};

Twk::CPtr<IImage> CStretchTransformer::Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( source != nullptr );
	const IStretchParams& stretch = StretchParamsOf( params );
	const Twk::CPtr<IImageInfo> info = CreateStretchResultInfo( source->GetImageInfo().Ptr(), stretch );
	const Twk::CPtr<IImage> result = CreateStretchedImage( source, info.Ptr(), stretch.GetMethod() );
	// Comes last, so a stretch that raises an error above leaves the chain without this step.
	AppendStepConverter( *this, source, params, chain );
	return result;
}

Twk::CPtr<ICoordinatesConverter> CStretchTransformer::CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params )
{
	Twk::CSize resultSize;
	GetResultSize( sourceSize, params, resultSize );
	// Built from the two sizes and not from the factor, because rounding changes the real scale: 5
	// columns at 0.5 become 3, not 2.5.
	return CreateCoordinatesConvertersCreator()->CreateScaleConverter( sourceSize, resultSize );
}

// Must choose between target size and factor just as CreateStretchResultInfo does, or the
// coordinates would not fit the image. A target size is passed on without a range check; a factor
// is checked by CalculateStretchedSize.
bool CStretchTransformer::GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize )
{
	const IStretchParams& stretch = StretchParamsOf( params );
	if( stretch.HasTargetSize() ) {
		int xResolution = 0;
		int yResolution = 0;
		stretch.GetTargetSize( resultSize, xResolution, yResolution );
	} else {
		resultSize = CalculateStretchedSize( sourceSize, stretch.GetFactor() );
	}
	return true;
}

// StretchImageByFactor and StretchImageToSize create both classes by these names, so the strings
// must change together.
TWK_REGISTER_CLASS( CStretchParams, u"Image.StretchParams" );
TWK_REGISTER_CLASS( CStretchTransformer, u"Image.StretchTransformer" );

// The cached image of a fetcher of the element T.
template<class T>
Twk::CPtr<IImage> Cached( IImageInfo* info, typename CLineTraits<T>::TFetcher* fetcher )
{
	// Owns the newly created fetcher during the call, so it is released if creating the result
	// raises an error.
	const Twk::CPtr<typename CLineTraits<T>::TFetcher> held( fetcher );
	return CreateCachedResult<T>( info, fetcher );
}

template<class T>
Twk::CPtr<IImage> StretchRaster( IImage* source, IImageInfo* info, int32_t method )
{
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	switch( method ) {
		case SM_Interpolating:
			return Cached<T>( info, new CStretchImpl<T>( source, width, height ) );
		case SM_NearestNeighbour:
			return Cached<T>( info, new CStretchByNeighbourImpl<T>( source, width, height ) );
	}
	TWK_INTERNAL_ERROR( "unknown stretch method" );
}

} // namespace

// Each side is rounded on its own, so the proportions can shift: 1000 x 3 at 0.1 gives 100 x 1.
Twk::CSize CalculateStretchedSize( const Twk::CSize& size, double factor )
{
	TWK_ASSERT( factor > 0 );
	return Twk::CSize( StretchedSide( size.cx, factor ), StretchedSide( size.cy, factor ) );
}

Twk::CPtr<IImageInfo> CreateStretchResultInfo( const IImageInfo* sourceInfo, const IStretchParams& params )
{
	TWK_ASSERT( sourceInfo != nullptr );
	Twk::CSize size;
	int xResolution = 0;
	int yResolution = 0;
	if( params.HasTargetSize() ) {
		params.GetTargetSize( size, xResolution, yResolution );
	} else {
		const double factor = params.GetFactor();
		// The size is computed before the resolutions, so a far too large factor ends in the too
		// big error and not in the assertion of StretchedResolution.
		size = CalculateStretchedSize( Twk::CSize( sourceInfo->GetWidth(), sourceInfo->GetHeight() ), factor );
		xResolution = StretchedResolution( sourceInfo->GetHorizontalResolution(), factor );
		yResolution = StretchedResolution( sourceInfo->GetVerticalResolution(), factor );
	}
	// Needed for a target size, which arrives unchecked; sides computed from a factor are already
	// within both limits.
	TWK_ASSERT( size.cx >= 1 && size.cy >= 1 );
	if( size.cx > MaxImageSide || size.cy > MaxImageSide ) {
		RaiseImageTooBig();
	}
	// Starts from the source's info and replaces only the sizes and resolutions; the source's own
	// info is not touched.
	const Twk::CPtr<CImageInfo> info( new CImageInfo( sourceInfo, false ) );
	info->SetWidth( size.cx );
	info->SetHeight( size.cy );
	info->SetHorizontalResolution( xResolution );
	info->SetVerticalResolution( yResolution );
	return info;
}

Twk::CPtr<IImage> CreateStretchedImage( IImage* source, IImageInfo* resultInfo, int32_t method )
{
	TWK_ASSERT( source != nullptr && resultInfo != nullptr );
	const Twk::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
	const int width = resultInfo->GetWidth();
	const int height = resultInfo->GetHeight();
	// With equal sizes no fetcher is built, so a stretch that changes only the resolutions
	// resamples nothing. The method is not looked at on this path, so an unknown one goes
	// unnoticed.
	if( width == sourceInfo->GetWidth() && height == sourceInfo->GetHeight() ) {
		return GetImageInfoEditor()->CreateImageWithInfo( source, resultInfo, false );
	}
	switch( source->GetColorType() ) {
		// Black-white lines are runs and not pixels, so this kind has its own fetchers instead of
		// going through StretchRaster.
		case ICT_BlackWhite:
			switch( method ) {
				case SM_Interpolating:
					return Cached<CRleStroke>( resultInfo, new CStretchRleImpl( source, width, height ) );
				case SM_NearestNeighbour:
					return Cached<CRleStroke>( resultInfo, new CRleByNeighbourStretcher( source, width, height ) );
			}
			// Reached only by an unknown method, since both cases above return.
			TWK_INTERNAL_ERROR( "unknown stretch method" );
		case ICT_Gray:
			return StretchRaster<CGrayColor>( source, resultInfo, method );
		case ICT_Color:
			return StretchRaster<CRGBColor>( source, resultInfo, method );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

Twk::CPtr<IImage> StretchImageByFactor( IImage* image, double factor, int32_t method, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IStretchParams> params = CreateObject<IStretchParams>( u"Image.StretchParams" );
	// The target size stays unset in the new parameters, so the factor decides.
	params->SetFactor( factor );
	params->SetMethod( method );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.StretchTransformer", params.Ptr() );
	return ApplyAlgorithm( image, algorithm.Ptr(), chain );
}

// Neither resolution may be -1: the target size would then count as unset, and the default factor
// 1 would keep the source's size.
Twk::CPtr<IImage> StretchImageToSize( IImage* image, const Twk::CSize& size, int xResolution, int yResolution, int32_t method,
	ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IStretchParams> params = CreateObject<IStretchParams>( u"Image.StretchParams" );
	params->SetTargetSize( size, xResolution, yResolution );
	params->SetMethod( method );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.StretchTransformer", params.Ptr() );
	return ApplyAlgorithm( image, algorithm.Ptr(), chain );
}

} // namespace Image
