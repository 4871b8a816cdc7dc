/*
 * Finds an open passport in a photo, prints its two pages and, on request, draws them.
 * RunPassportRoad calls Run, which opens the photo, runs the finder and prints the first
 * hypothesis, and turns the outcome into an exit code. The found flag passes between them by
 * reference, so that "none" can be told from success without an exception.
 */
#include "PassportRoad.h"
#include "HostSupport.h"
#include "Picture.h"
#include "SheetRoad.h"

#include "image/identity/PassportFinder.h"
#include "image/module/ImageServices.h"
#include "image/transform/ImageTransformationServices.h"

#include "framework/Factory.h"

#include <cstdio>
#include <stdexcept>

namespace ImageHost {

namespace {

// Sets found once there is a hypothesis and leaves it alone otherwise, so the caller must start it
// at false.
void Run( Image::IImageServices& services, const CPassportRequest& request, bool& found )
{
	Image::IImageFileFormat* pictureFormat = PictureFormat( services, request.Input, request.Picture );
	const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( request.Input ), nullptr );
	// Only the first page of the file is searched.
	const Twk::CPtr<Image::IImage> photo = file->GetPageImage( 0 );
	const Twk::CPtr<Image::IPassportFinder> finder = Twk::CreateObject<Image::IPassportFinder>( u"Image.PassportFinder" );
	const Twk::CPtr<Image::IPassportFinderParams> params = Twk::CreateObject<Image::IPassportFinderParams>( u"Image.PassportFinderParams" );
	const Twk::CPtr<Image::IPassportHypoteses> results = Twk::CreateObject<Image::IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	finder->Find( photo.Ptr(), params.Ptr(), results.Ptr() );
	if( results->GetCount() == 0 ) {
		std::printf( "passport: none\n" );
		return;
	}
	found = true;
	// Further hypotheses are not printed, whatever the count.
	const Image::IPassportHypotesis& passport = *results->GetHypotesis( 0 );
	std::printf( "passport 1: fold %s, orientation %d, confidence %.4f\n", passport.GetLayout() == 1 ? "vertical" : "horizontal",
		passport.GetOrientation(), passport.GetConfidence() );
	// Both corner sets run top-left, top-right, bottom-right, bottom-left; the fold and the dots
	// below depend on that order.
	std::array<QuadrangleCorners, 2> pages{ SheetCorners( *passport.GetFirstSheet() ), SheetCorners( *passport.GetSecondSheet() ) };
	for( size_t i = 0; i < pages.size(); i++ ) {
		std::printf( "page %zu:%s\n", i + 1, PointsText( pages[i] ).c_str() );
	}
	// Puts the corners out before the drawing starts, which may take time or fail.
	std::fflush( stdout );
	if( pictureFormat != nullptr ) {
		// The fold: the first page's side that faces the second, right with
		// a vertical fold, bottom with a horizontal one, in the photo's terms.
		const QuadrangleCorners& first = pages[0];
		// Corners 1 and 2 are the right side, corners 3 and 2 the bottom side.
		const CMarkedSegment fold = passport.GetLayout() == 1 ? CMarkedSegment{ first[1], first[2] } : CMarkedSegment{ first[3], first[2] };
		const Twk::CPtr<Image::IImageTransformationServices> transformations =
			Twk::CreateObject<Image::IImageTransformationServices>( u"Image.ImageTransformationServices" );
		// Both pages are outlined, the fold is the one marked segment, and corner 0 of each page
		// gets a dot.
		const Twk::CPtr<Image::IImage> picture = MakeMarkedPicture( services, *transformations, *photo, { pages[0], pages[1] }, { fold },
			{ pages[0][0], pages[1][0] } );
		pictureFormat->CreateWriter( Twk::CUnicodeString::FromUtf8( request.Picture ) )->WriteImage( picture.Ptr(), nullptr );
		std::printf( "picture: %s, %s\n", request.Picture.c_str(), DescribeImage( *picture ).c_str() );
	}
}

} // namespace

int RunPassportRoad( Image::IImageServices& services, const CPassportRequest& request )
{
	bool found = false;
	try {
		Run( services, request, found );
	} catch( const std::exception& e ) {
		std::fflush( stdout );
		std::fprintf( stderr, "error: passport: %s\n", e.what() );
		return 1;
	}
	// A failure while drawing returns 1 through the handler above even though the passport was
	// found and printed.
	return found ? 0 : 1;
}

} // namespace ImageHost
