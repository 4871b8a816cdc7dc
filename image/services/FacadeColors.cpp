/*
 * Finds text, background and blob colours for lists of regions, on a page given as images or on an
 * image document. The text and background entry points first pass through NeedsAnalysis, which
 * validates the request and answers black-white pages from the region flags alone. Only gray and
 * colour pages reach a finder, which is set up, run and then asked for its results, in that order.
 * Overloads of PageRectOf and ColorTypeOf let the same check serve both kinds of source. Blob
 * colours skip this check and go straight to their finder.
 */
#include "image/services/FacadeColors.h"

#include "image/color/BackgroundColorFinder.h"
#include "image/color/BlobColorsFinder.h"
#include "image/color/TextColorFinder.h"
#include "image/document/ImageDocument.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

namespace Image {

namespace {

// Every region present, not empty and inside the page rectangle.
template<class TRegion>
void CheckRegions( const Twk::CArray<TRegion>& regions, const Twk::CRect& page )
{
	for( const TRegion& item : regions ) {
		// The null test comes first because the emptiness test dereferences the region.
		if( item.Region == nullptr || item.Region->IsEmpty() ) {
			TWK_INTERNAL_ERROR( "a missing or empty region" );
		}
		// If the bounding rectangle fits the page, every pixel of the region does too, so no run
		// has to be looked at.
		if( !page.Contains( item.Region->GetBoundingRect() ) ) {
			TWK_INTERNAL_ERROR( "a region outside the page" );
		}
	}
}

Twk::CRect PageRectOf( IPageImages* page )
{
	Twk::CRect rect;
	page->GetPageRect( rect );
	return rect;
}

Twk::CRect PageRectOf( IImageDocument* document )
{
	Twk::CSize size;
	document->GetImageSize( size, 2 );
	return Twk::CRect( 0, 0, size.cx, size.cy );
}

int ColorTypeOf( IPageImages* page )
{
	// The type arrives as a plain number and later decides which images are fetched, so values
	// outside the known range stop here.
	const int colorType = page->GetColorType();
	if( colorType < ICT_BlackWhite || colorType > ICT_Color ) {
		TWK_INTERNAL_ERROR( "a page of an unknown colour type" );
	}
	return colorType;
}

int ColorTypeOf( IImageDocument* document )
{
	return GetDocumentColorType( document );
}

// Checks the request and answers the page's colour type (1 or 2) when it
// needs the finders; 0 when it is answered already (no regions, or a
// black-white page answered without analysis).
template<class TSource, class TRegion, class TColor, class TAnswer>
int NeedsAnalysis( TSource* source, const Twk::CArray<TRegion>& regions, Twk::CArray<TColor>& colors, TAnswer&& blackWhiteAnswer )
{
	// Cleared before any check, so a refused request does not leave colours of an earlier call
	// behind.
	colors.clear();
	if( source == nullptr ) {
		TWK_INTERNAL_ERROR( "no page for the region colours" );
	}
	if( regions.empty() ) {
		// This value tells the caller that nothing is left to do; here it says nothing about the
		// page, whose type has not been asked.
		return ICT_BlackWhite;
	}
	// Done before the colour type is looked at, so a bad region is refused on a black-white page
	// as well.
	CheckRegions( regions, PageRectOf( source ) );
	const int colorType = ColorTypeOf( source );
	if( colorType != ICT_BlackWhite ) {
		return colorType;
	}
	// Filled aside and swapped in when complete, so a failure part way leaves the caller's list
	// empty and not half filled.
	Twk::CArray<TColor> answers;
	answers.reserve( regions.size() );
	for( const TRegion& region : regions ) {
		// Bit 0 of the flags selects the inverted answer: flags 3 count as inverted, flags 2 do
		// not. One answer is added per region, in the order of the regions.
		answers.push_back( blackWhiteAnswer( ( region.Flags & 1 ) != 0 ) );
	}
	colors.swap( answers );
	return ICT_BlackWhite;
}

CTextColor BlackWhiteText( bool inverted )
{
	return CTextColor{ inverted ? WhiteBlankImageColor : BlackBlankImageColor, 1 };
}

// The opposite of BlackWhiteText for the same flag, so text and background of one region always
// differ.
CBlankImageColor BlackWhiteBackground( bool inverted )
{
	return inverted ? BlackBlankImageColor : WhiteBlankImageColor;
}

// The page's images: colour only for a colour page, gray required.
struct CPageImagesTaken {
	// Stays null for a gray page.
	Twk::CPtr<IImage> Color;
	Twk::CPtr<IImage> Gray;
	Twk::CPtr<IImage> BlackWhite;
};

// The gray image is the only one whose absence is an error here; the others are passed on as the
// page gave them.
CPageImagesTaken TakeImages( IPageImages* page, int colorType )
{
	CPageImagesTaken images;
	if( colorType == ICT_Color ) {
		page->GetImage( images.Color, 2 );
	}
	page->GetImage( images.Gray, 1 );
	if( images.Gray == nullptr ) {
		TWK_INTERNAL_ERROR( "a page without a gray image" );
	}
	page->GetImage( images.BlackWhite, 0 );
	return images;
}

CImageDocumentImpl* ImplementationOf( IImageDocument* document )
{
	// The finders read the planes through the concrete class, so another implementation of the
	// interface cannot be analysed.
	auto* implementation = dynamic_cast<CImageDocumentImpl*>( document );
	if( implementation == nullptr ) {
		TWK_INTERNAL_ERROR( "a document of another implementation" );
	}
	return implementation;
}

} // namespace

void FindTextColor( IPageImages* page, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors )
{
	const int colorType = NeedsAnalysis( page, regions, colors, BlackWhiteText );
	if( colorType == ICT_BlackWhite ) {
		return;
	}
	// Declared before the finder and so destroyed after it: the finder is given raw pointers, and
	// these references keep the images alive while it works.
	const CPageImagesTaken images = TakeImages( page, colorType );
	CTextColorFinder finder( images.Color.Ptr(), images.Gray.Ptr(), images.BlackWhite.Ptr(), regions );
	finder.FindForGrayImage();
	finder.GetResults( colors );
}

void FindTextColor( IImageDocument* document, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors )
{
	if( NeedsAnalysis( document, regions, colors, BlackWhiteText ) == ICT_BlackWhite ) {
		return;
	}
	// The finder takes the planes from the document itself, so no images are fetched here.
	CTextColorFinder finder( ImplementationOf( document ), regions );
	finder.FindForDocument();
	finder.GetResults( colors );
}

// The strict setting matters only to the finder; a black-white page gets the same answers either
// way.
void FindBackgroundColor( IPageImages* page, const Twk::CArray<CBackgroundRegion>& regions, Twk::CArray<CBlankImageColor>& colors, bool strict )
{
	const int colorType = NeedsAnalysis( page, regions, colors, BlackWhiteBackground );
	if( colorType == ICT_BlackWhite ) {
		return;
	}
	const CPageImagesTaken images = TakeImages( page, colorType );
	CBackgroundColorFinder finder( regions, strict );
	// The order is gray, black-white, colour, unlike the text finder's colour, gray, black-white.
	// All three have the same type, so the compiler would not notice a swap.
	finder.SetImages( images.Gray.Ptr(), images.BlackWhite.Ptr(), images.Color.Ptr() );
	finder.FindForImage();
	finder.GetResults( colors );
}

void FindBackgroundColor( IImageDocument* document, const Twk::CArray<CBackgroundRegion>& regions, Twk::CArray<CBlankImageColor>& colors,
	bool strict )
{
	if( NeedsAnalysis( document, regions, colors, BlackWhiteBackground ) == ICT_BlackWhite ) {
		return;
	}
	CBackgroundColorFinder finder( regions, strict );
	// Has to come before FindForDocument, which works on the planes read here.
	finder.SetDocumentImages( ImplementationOf( document ) );
	finder.FindForDocument();
	finder.GetResults( colors );
}

void FindBlobColor( IImage* grayImage, IImage* blackWhiteImage, const Twk::CArray<Twk::CPtr<IRegion>>& blobs,
	Twk::CArray<CBlankImageColor>& colors )
{
	colors.clear();
	// The finder checks the images also for an empty list; it borrows the
	// caller's regions, which outlive this call.
	CBlobColorsFinder finder( grayImage, blackWhiteImage, blobs );
	// An empty list ends with empty colours, but only after the constructor above has seen the
	// images.
	if( blobs.empty() ) {
		return;
	}
	// The presence of a gray image picks the search; without one the finder has only the
	// black-white image to work from.
	if( grayImage != nullptr ) {
		finder.FindBlobLevels( colors );
	} else {
		finder.FindBlobs( colors );
	}
}

} // namespace Image
