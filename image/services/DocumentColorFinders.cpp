// The background and text colour finders over a document's page: its planes
// are read here, above the documents, and handed to the finders.
#include "image/color/BackgroundColorFinder.h"
#include "image/color/TextColorFinder.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// The stored Y, Cb and Cr planes with their layout (the document refuses
// when it is not open), and the black-white page when asked for.
CDocumentPlanes PlanesOf( CImageDocumentImpl* document, bool withBlackWhite )
{
	if( document == nullptr ) {
		TWK_INTERNAL_ERROR( "no document for the colour finder" );
	}
	CDocumentPlanes planes;
	document->GetColorComponents( planes.Y, planes.Cb, planes.Cr, planes.Halved, planes.OddWidth, planes.OddHeight );
	if( withBlackWhite ) {
		planes.BlackWhite = document->GetBlackWhiteImage();
	}
	return planes;
}

bool AnyTakesBlackWhite( const Twk::CArray<CTextColorRegion>& regions )
{
	return std::any_of( regions.begin(), regions.end(), []( const CTextColorRegion& region ) { return region.Threshold == -1; } );
}

} // namespace

void CBackgroundColorFinder::SetDocumentImages( CImageDocumentImpl* document )
{
	SetDocumentPlanes( PlanesOf( document, true ) );
}

CTextColorFinder::CTextColorFinder( CImageDocumentImpl* document, const Twk::CArray<CTextColorRegion>& regions ) :
	CTextColorFinder( PlanesOf( document, AnyTakesBlackWhite( regions ) ), regions )
{
}

} // namespace Image
