/*
 * Carries one crop request from its input path to an exit code. The output names are checked and
 * their formats chosen before the input is opened, so a bad name fails before any search. The
 * corners then come from the sheet finder, the fast crop or the crop engine, and are printed
 * before the page is cut and written. Errors travel as exceptions up to RunCropRoad, which turns
 * them into a message and the return value 1.
 */
#include "CropRoad.h"

#include "HostSupport.h"
#include "Picture.h"
#include "SheetRoad.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/fastcrop/FastCropInterfaces.h"
#include "image/module/ImageServices.h"
#include "image/transform/ImageTransformationServices.h"

#include "framework/Factory.h"

#include <cstdio>
#include <stdexcept>

namespace ImageHost {

namespace {

constexpr int SideCount = 4;

// The page in the output and, on request, the picture of the photo with
// the quadrangle beside the page.
void WritePage( Image::IImageServices& services, const CCropRequest& request, const std::string& output, Image::IImageFileFormat& outputFormat,
	Image::IImageFileFormat* pictureFormat, const Twk::CPtr<Image::IImage>& photo, const Twk::CPtr<Image::IImage>& page,
	const QuadrangleCorners& corners )
{
	// The format was chosen from the file name alone; the page's colour type is known only now, so
	// it is tested here, before a writer is made.
	if( !outputFormat.CanWriteColorType( page->GetColorType() ) ) {
		throw std::runtime_error( outputFormat.GetFormatName().ToUtf8() + " files hold no " + ColorTypeName( page->GetColorType() ) +
			" pages: " + output );
	}
	outputFormat.CreateWriter( Twk::CUnicodeString::FromUtf8( output ) )->WriteImage( page.Ptr(), nullptr );
	std::printf( "page: %s, %s\n", output.c_str(), DescribeImage( *page ).c_str() );
	// Null when no picture was asked for. The page is already written at this point, so an error
	// in the picture comes after it.
	if( pictureFormat != nullptr ) {
		const Twk::CPtr<Image::IImageTransformationServices> transformations =
			Twk::CreateObject<Image::IImageTransformationServices>( u"Image.ImageTransformationServices" );
		const Twk::CPtr<Image::IImage> picture = MakeSideBySidePicture( services, *transformations, *photo, *page, std::nullopt, corners );
		pictureFormat->CreateWriter( Twk::CUnicodeString::FromUtf8( request.Picture ) )->WriteImage( picture.Ptr(), nullptr );
		std::printf( "picture: %s, %s\n", request.Picture.c_str(), DescribeImage( *picture ).c_str() );
	}
}

void Run( Image::IImageServices& services, const CCropRequest& request, bool& found )
{
	// Only the last extension is replaced: scan.v2.jpg gives scan.v2.cropped.png.
	const std::string output = request.Output.empty() ? Stem( request.Input ) + ".cropped.png" : request.Output;
	for( const std::string* named : { &output, &request.Picture } ) {
		if( !named->empty() && SameFile( request.Input, *named ) ) {
			throw std::runtime_error( "the output " + *named + " is the input" );
		}
	}
	if( !request.Picture.empty() && SameFile( output, request.Picture ) ) {
		throw std::runtime_error( "the picture and the output are one file: " + output );
	}
	// Throws when no writable format has the extension, before the photo is opened.
	Image::IImageFileFormat& outputFormat = FormatOfOutput( services, output );
	// The picture is not the input: checked above.
	Image::IImageFileFormat* pictureFormat = PictureFormat( services, request.Input, request.Picture );

	const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( request.Input ), nullptr );
	const Twk::CPtr<Image::IImage> photo = file->GetPageImage( 0 );

	QuadrangleCorners corners;
	Twk::CPtr<Image::IImage> page;
	if( request.Sheets > 0 ) {
		// The page comes out of FindSheets together with the corners and is written as it is,
		// unless ScanCrop cuts another one from the photo.
		if( !FindSheets( *photo, request.Sheets, corners, page ) ) {
			std::printf( "corners: none\n" );
			return;
		}
		std::printf( "corners:%s\n", PointsText( corners ).c_str() );
		// Pushes the corners out before the cutting and writing, so that a reader of a pipe need
		// not wait for those steps.
		std::fflush( stdout );
		// A later exception still gives 1, because the catch in RunCropRoad does not look at
		// found.
		found = true;
		if( request.ScanCrop ) {
			page = ScanCropPage( *photo, corners );
		}
		WritePage( services, request, output, outputFormat, pictureFormat, photo, page, corners );
		return;
	}

	// Made for the fast crop too, since ApplyCrop below cuts the page from either hypothesis.
	const Twk::CPtr<Image::ICrop> crop = Twk::CreateObject<Image::ICrop>( u"Image.Crop" );
	Twk::CPtr<Image::ICropHypothesis> best;
	if( request.FastCrop ) {
		const Twk::CPtr<Image::IFastCrop> fastCrop = Twk::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
		best = fastCrop->Crop( photo.Ptr(), nullptr );
	} else {
		// The defaults: the launch classifier, then the CNN crop for colour
		// photos and the classic search for gray ones.
		const Twk::CPtr<Image::ICropParams> params = Twk::CreateObject<Image::ICropParams>( u"Image.CropParams" );
		crop->FindBestCrop( best, photo.Ptr(), params.Ptr() );
	}
	// No page is reported only when IsImageEdgeSide holds for all four sides. One side that
	// differs, as in true, true, false, true, is enough to go on and print the corners.
	bool everyEdge = true;
	for( int side = 0; side < SideCount; side++ ) {
		everyEdge = everyEdge && best->IsImageEdgeSide( side );
	}
	if( everyEdge ) {
		std::printf( "corners: none\n" );
		return;
	}
	for( int k = 0; k < SideCount; k++ ) {
		corners[static_cast<size_t>( k )] = best->GetCorner( k );
	}
	std::printf( "corners:%s\n", PointsText( corners ).c_str() );
	std::fflush( stdout );
	found = true;

	if( request.ScanCrop ) {
		page = ScanCropPage( *photo, corners );
	} else {
		crop->ApplyCrop( page, photo.Ptr(), best.Ptr(), nullptr );
	}
	WritePage( services, request, output, outputFormat, pictureFormat, photo, page, corners );
}

} // namespace

int RunCropRoad( Image::IImageServices& services, const CCropRequest& request )
{
	bool found = false;
	try {
		Run( services, request, found );
	} catch( const std::exception& e ) {
		// Standard output is flushed first, so corners already printed come before the error when
		// both streams go to one place.
		std::fflush( stdout );
		std::fprintf( stderr, "error: crop: %s\n", e.what() );
		return 1;
	}
	return found ? 0 : 1;
}

} // namespace ImageHost
