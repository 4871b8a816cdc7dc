// The colour-type detector over a document's pages: read here, above the
// documents, and handed to the detector's page setup.
#include "image/document/ImageDocument.h"
#include "image/quality/ImageColorTypeDetector.h"
#include "image/toolkit/BWEdgeImages.h"

#include "framework/Errors.h"

namespace Image {

CImageColorTypeDetector::CImageColorTypeDetector( IImageDocument* document, IRegion* region, int maxText, int minBackground )
{
	TWK_ASSERT( document != nullptr );
	const Twk::CPtr<IImage> color = document->GetColorImage();
	const Twk::CPtr<IImage> gray = document->GetGrayImage();
	const Twk::CPtr<IImage> blackWhite = document->GetBlackWhiteImage();
	TWK_ASSERT( color != nullptr && gray != nullptr && blackWhite != nullptr );
	setPages( color.Ptr(), gray.Ptr(), blackWhite.Ptr(), region, false );
	setThresholds( maxText, minBackground );
}

} // namespace Image
