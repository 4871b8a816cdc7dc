// The image-services facade's text, background and blob colours of regions:
// the input checked, black-white pages answered without analysis, and
// otherwise the page's images handed to the colour finders, whose answers
// are copied out whole or not at all.
#pragma once

#include "image/module/ColorRegions.h"

#include "framework/Containers.h"

namespace Image {

class IImageDocument;

void FindTextColor( IPageImages* page, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors );
void FindTextColor( IImageDocument* document, const Twk::CArray<CTextRegion>& regions, Twk::CArray<CTextColor>& colors );
void FindBackgroundColor( IPageImages* page, const Twk::CArray<CBackgroundRegion>& regions, Twk::CArray<CBlankImageColor>& colors,
	bool strict );
void FindBackgroundColor( IImageDocument* document, const Twk::CArray<CBackgroundRegion>& regions, Twk::CArray<CBlankImageColor>& colors,
	bool strict );
// The blobs are borrowed by the finder for the call.
void FindBlobColor( IImage* grayImage, IImage* blackWhiteImage, const Twk::CArray<Twk::CPtr<IRegion>>& blobs,
	Twk::CArray<CBlankImageColor>& colors );

} // namespace Image
