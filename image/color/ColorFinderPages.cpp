#include "image/color/ColorFinderPages.h"

#include "image/model/ImageInfo.h"

namespace Image {

namespace {

int ChromaSide( int side, bool halved, bool odd )
{
	return !halved ? side : odd ? 1 + side / 2 : ( side + 1 ) / 2;
}

bool Covers( IImage* image, TImageColorType colorType, Twk::CSize size )
{
	if( image == nullptr || image->GetColorType() != colorType ) {
		return false;
	}
	const Twk::CSize own = ImageSizeOf( image );
	return own.cx >= size.cx && own.cy >= size.cy;
}

} // namespace

Twk::CSize ImageSizeOf( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

void CheckChromaPlanes( IImage* cb, IImage* cr, Twk::CSize page, bool halved, bool oddWidth, bool oddHeight )
{
	const Twk::CSize samples( ChromaSide( page.cx, halved, oddWidth ), ChromaSide( page.cy, halved, oddHeight ) );
	if( !Covers( cb, ICT_Gray, samples ) || !Covers( cr, ICT_Gray, samples ) ) {
		TWK_INTERNAL_ERROR( "the chroma planes do not cover the page" );
	}
}

void CheckRgbPage( IImage* rgb, Twk::CSize page )
{
	if( !Covers( rgb, ICT_Color, page ) ) {
		TWK_INTERNAL_ERROR( "the RGB image does not cover the page" );
	}
}

void CRegionEntryIndex::Collect( const Twk::CArray<IRegion*>& regions, Twk::CArray<int>& entries ) const
{
	entries.clear();
	for( const IRegion* region : regions ) {
		const auto [first, last] = nodes.equal_range( region );
		for( auto node = first; node != last; ++node ) {
			entries.push_back( node->second );
		}
	}
}

} // namespace Image
