// The shared pieces of the sibling module's transformers.
#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace ImageSiblings {

Twk::CPtr<Image::IImageInfo> ResultInfo( IImage* source, const Twk::CSize& size, int horizontalResolution, int verticalResolution )
{
	TWK_ASSERT( source != nullptr );
	if( size.cx > Image::MaxImageSide || size.cy > Image::MaxImageSide ) {
		Image::RaiseImageTooBig();
	}
	const Twk::CPtr<Image::IImageInfoEditor> editor = Image::GetImageInfoEditor();
	const Twk::CPtr<Image::IImageInfo> info = editor->CreateImageInfoCopy( source->GetImageInfo().Ptr(), false, false );
	editor->SetSize( info.Ptr(), size );
	editor->SetResolution( info.Ptr(), horizontalResolution, verticalResolution );
	return info;
}

Twk::CPtr<Image::IImageInfo> ResultInfo( IImage* source, const Twk::CSize& size )
{
	TWK_ASSERT( source != nullptr );
	const Twk::CPtr<Image::IImageInfo> info = source->GetImageInfo();
	return ResultInfo( source, size, info->GetHorizontalResolution(), info->GetVerticalResolution() );
}

Twk::CPtr<IImage> CreateCachedImage( Image::TImageColorType colorType, const Image::IImageInfo* info, Twk::IObject* fetcher )
{
	const Twk::CPtr<Image::IImagesCreator> creator = Image::GetImagesCreator();
	switch( colorType ) {
		case Image::ICT_BlackWhite:
			return creator->CreateCachedRLEImage( info, Twk::CheckedCast<Image::IRLEImageFetcher>( fetcher ) );
		case Image::ICT_Gray:
			return creator->CreateCachedGrayImage( info, Twk::CheckedCast<Image::IGrayImageFetcher>( fetcher ) );
		case Image::ICT_Color:
			return creator->CreateCachedRGBImage( info, Twk::CheckedCast<Image::IRGBImageFetcher>( fetcher ) );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

int BandHeight( Image::TImageColorType colorType, int width )
{
	constexpr int BandBytes = 260000;
	switch( colorType ) {
		case Image::ICT_BlackWhite:
			return std::max( 1, BandBytes / ( 4 * ( ( width + 3 ) / 2 ) ) );
		case Image::ICT_Gray:
			return std::max( 1, BandBytes / width );
		case Image::ICT_Color:
			return std::max( 1, BandBytes / ( 3 * width ) );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

Twk::CPtr<Image::ICoordinatesConvertersCreator> ConvertersCreator()
{
	return Twk::CreateObject<Image::ICoordinatesConvertersCreator>( u"Image.CoordinatesConvertersCreator" );
}

Twk::CPtr<Image::IRegion> ClippedRegionCopy( const Image::IRegion* region, const Twk::CRect& rect )
{
	const Twk::CPtr<Image::IRegion> copy = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	if( region != nullptr ) {
		copy->Assign( region );
		copy->Intersect( rect );
	}
	return copy;
}

void SerializeRegion( Twk::CArchive& archive, Twk::CPtr<Image::IRegion>& region )
{
	if( archive.IsStoring() ) {
		archive.WriteObject( region.Ptr() );
	} else {
		region = archive.ReadObjectAs<Image::IRegion>();
	}
}

} // namespace ImageSiblings
