/*
 * Holds the images of one page for a colour finder's pass and checks them before their pixels are
 * read. SetPlanes or SetPageImages fills the page, CheckPage then verifies it and sets the sides
 * and hasChroma, and OpenPassReaders relies on that flag, so the calls must come in this order.
 * ReleaseImages drops the images, and a further pass needs them set again.
 */
#include "image/color/ColorFinderPages.h"

#include "image/model/ImageInfo.h"

namespace Image {

namespace {

int ChromaSide( int side, bool halved, bool odd )
{
	// One more than the largest index ChromaIndex gives for the side. For side 6 the last pixel is
	// 5: with the odd offset its sample is 1 + 4 / 2 = 3, so 4 samples are needed; without it 5 /
	// 2 = 2, so 3 are.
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

void CColorFinderPage::SetPlanes( const CDocumentPlanes& planes, bool withBlackWhite )
{
	if( planes.Y == nullptr ) {
		TWK_INTERNAL_ERROR( "a document page without a Y plane" );
	}
	blackWhiteImage = withBlackWhite ? planes.BlackWhite : nullptr;
	grayImage = planes.Y;
	cbImage = planes.Cb;
	crImage = planes.Cr;
	// An RGB page left from an earlier image page would make CheckPage refuse the document.
	rgbImage.Release();
	isHalved = planes.Halved;
	isOddWidth = planes.OddWidth;
	isOddHeight = planes.OddHeight;
}

void CColorFinderPage::SetPageImages( IImage* gray, IImage* blackWhite, IImage* rgb )
{
	if( gray == nullptr ) {
		TWK_INTERNAL_ERROR( "no gray page for the region colours" );
	}
	blackWhiteImage = blackWhite;
	grayImage = gray;
	// Chroma planes or a halved layout left from a document would make CheckPage refuse the image
	// page.
	cbImage.Release();
	crImage.Release();
	rgbImage = rgb;
	isHalved = false;
	isOddWidth = false;
	isOddHeight = false;
}

void CColorFinderPage::CheckPage( bool document, bool needsBlackWhite )
{
	if( grayImage == nullptr || grayImage->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "no gray page for the region colours" );
	}
	const Twk::CSize page = ImageSizeOf( grayImage.Ptr() );
	if( needsBlackWhite ) {
		if( blackWhiteImage == nullptr || blackWhiteImage->GetColorType() != ICT_BlackWhite ) {
			TWK_INTERNAL_ERROR( "no black-white page for the region colours" );
		}
		if( !( ImageSizeOf( blackWhiteImage.Ptr() ) == page ) ) {
			TWK_INTERNAL_ERROR( "the black-white and gray pages differ in size" );
		}
	}
	if( document ) {
		if( ( cbImage != nullptr ) != ( crImage != nullptr ) || ( isHalved && cbImage == nullptr ) || rgbImage != nullptr ) {
			TWK_INTERNAL_ERROR( "the chroma planes do not match their layout" );
		}
		if( cbImage != nullptr ) {
			CheckChromaPlanes( cbImage.Ptr(), crImage.Ptr(), page, isHalved, isOddWidth, isOddHeight );
		}
		hasChroma = cbImage != nullptr;
	} else {
		if( isHalved || cbImage != nullptr || crImage != nullptr ) {
			TWK_INTERNAL_ERROR( "an image page with chroma planes" );
		}
		if( rgbImage != nullptr ) {
			CheckRgbPage( rgbImage.Ptr(), page );
		}
		hasChroma = rgbImage != nullptr;
	}
	// Reached only when every check has passed, so a refused page leaves the sides and hasChroma
	// as they were.
	width = page.cx;
	height = page.cy;
}

void CColorFinderPage::ReleaseImages()
{
	blackWhiteImage.Release();
	grayImage.Release();
	cbImage.Release();
	crImage.Release();
	rgbImage.Release();
}

CColorFinderPage::CPassReaders CColorFinderPage::OpenPassReaders() const
{
	if( grayImage == nullptr ) {
		TWK_INTERNAL_ERROR( "no gray page for the region colours" );
	}
	CPassReaders readers;
	// hasChroma outlives ReleaseImages and holds for both kinds of page, so the pointer tells
	// which readers to open. Readers left empty give null rows in CHeldRow.
	if( hasChroma && cbImage != nullptr ) {
		readers.Cb = GetTypedImageReader<CGrayColor>( cbImage.Ptr() );
		readers.Cr = GetTypedImageReader<CGrayColor>( crImage.Ptr() );
	}
	if( hasChroma && rgbImage != nullptr ) {
		readers.Rgb = GetRGBImageReader( rgbImage.Ptr() );
	}
	return readers;
}

void CRegionEntryIndex::Collect( const Twk::CArray<IRegion*>& regions, Twk::CArray<int>& entries ) const
{
	entries.clear();
	for( const IRegion* region : regions ) {
		// A region without entries adds nothing, and one named by several entries adds them all,
		// in no fixed order among themselves.
		const auto [first, last] = nodes.equal_range( region );
		for( auto node = first; node != last; ++node ) {
			entries.push_back( node->second );
		}
	}
}

} // namespace Image
