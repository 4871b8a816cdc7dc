/*
 * Lists the receipts found on the first page of a file and, when asked, draws them. Either
 * finder's answer is reduced to the same form, a list of point outlines, so printing and drawing
 * don't depend on which one ran. The drawn picture uses the very list that was printed, which
 * keeps its numbers in step with the text. Exceptions are turned into an error line and exit code
 * 1 by the outer function.
 */
#include "ReceiptRoad.h"

#include "HostSupport.h"
#include "Picture.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/receipts/MultipleReceiptsFinder.h"
#include "image/receipts/ReceiptFinder.h"
// Completes the regions the line finder's headers hold.
#include "image/regions/RegionImpl.h"
#include "image/transform/ImageTransformationServices.h"

#include "framework/Factory.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace ImageHost {

namespace {

using COutline = std::vector<Twk::CPoint>;

// Twice the polygon's area, in 64 bits.
int64_t DoubleArea( const Twk::CArray<Twk::CPoint>& polygon )
{
	// Shoelace sum: a 10 x 10 square from (0,0) gives 0 + 100 + 100 + 0 = 200, twice its area. The
	// sign depends on the direction of travel, so the absolute value is returned. The casts come
	// before the products because 50000 * 50000 no longer fits 32 bits.
	int64_t sum = 0;
	for( size_t k = 0; k < polygon.size(); k++ ) {
		const Twk::CPoint& a = polygon[k];
		// The modulo joins the last point to the first. An empty polygon never enters the loop, so
		// there is no division by zero.
		const Twk::CPoint& b = polygon[( k + 1 ) % polygon.size()];
		sum += static_cast<int64_t>( a.x ) * b.y - static_cast<int64_t>( b.x ) * a.y;
	}
	return std::llabs( sum );
}

// The receipts of the photo as outlines: the multiple finder's quadrangles,
// or the receipt finder's polygon unless it is empty or covers (99 % of)
// the photo.
std::vector<COutline> FindReceipts( Image::IImage& photo, bool single )
{
	std::vector<COutline> outlines;
	if( single ) {
		const Twk::CPtr<Image::IReceiptFinder> finder = Twk::CreateObject<Image::IReceiptFinder>( u"Image.ReceiptFinder" );
		finder->Find( &photo, {}, nullptr );
		Twk::CArray<Twk::CPoint> polygon;
		finder->GetReceiptPolygon( polygon );
		const Twk::CPtr<Image::IImageInfo> info = photo.GetImageInfo();
		// The borders' answer may stop a pixel short of the photo's edges.
		const int64_t whole = 2 * static_cast<int64_t>( info->GetWidth() ) * info->GetHeight();
		// Fewer than three points enclose nothing. Both sides are doubled areas, and multiplying
		// keeps the test in integers: in a 1000 x 1000 photo a 999 x 999 polygon gives 199,600,200
		// against 198,000,000 and is dropped as the whole photo.
		if( polygon.size() >= 3 && DoubleArea( polygon ) * 100 < whole * 99 ) {
			outlines.emplace_back( polygon.begin(), polygon.end() );
		}
		return outlines;
	}
	const Twk::CPtr<Image::IMultipleReceiptsFinder> finder = Twk::CreateObject<Image::IMultipleReceiptsFinder>( u"Image.MultipleReceiptsFinder" );
	const Twk::CPtr<Image::IMultipleReceiptsFinderParams> params =
		Twk::CreateObject<Image::IMultipleReceiptsFinderParams>( u"Image.MultipleReceiptsFinderParams" );
	Twk::CArray<Image::CReceiptQuadrangle> receipts;
	finder->FindReceipts( &photo, params.Ptr(), receipts );
	for( const Image::CReceiptQuadrangle& receipt : receipts ) {
		outlines.emplace_back( receipt.Corners.begin(), receipt.Corners.end() );
	}
	return outlines;
}

int Run( Image::IImageServices& services, const CReceiptsRequest& request )
{
	// Settled before the photo is opened, so an exception over the picture's format comes before
	// the search and before any receipt line.
	Image::IImageFileFormat* pictureFormat = PictureFormat( services, request.Input, request.Picture );
	const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( request.Input ), nullptr );
	const Twk::CPtr<Image::IImage> photo = file->GetPageImage( 0 );
	const std::vector<COutline> outlines = FindReceipts( *photo, request.Single );
	// Finding nothing is reported on standard error only, and the return comes before any picture
	// is written.
	if( outlines.empty() ) {
		std::fprintf( stderr, "receipts: none in %s\n", request.Input.c_str() );
		return 1;
	}
	for( size_t i = 0; i < outlines.size(); i++ ) {
		std::printf( "receipt %zu:%s\n", i + 1, PointsText( outlines[i] ).c_str() );
	}
	// The receipt lines go out before the drawing and writing, which may still throw.
	std::fflush( stdout );
	if( pictureFormat != nullptr ) {
		const Twk::CPtr<Image::IImageTransformationServices> transformations =
			Twk::CreateObject<Image::IImageTransformationServices>( u"Image.ImageTransformationServices" );
		const Twk::CPtr<Image::IImage> picture = MakeOutlinedPicture( services, *transformations, *photo, outlines );
		pictureFormat->CreateWriter( Twk::CUnicodeString::FromUtf8( request.Picture ) )->WriteImage( picture.Ptr(), nullptr );
		std::printf( "picture: %s, %s\n", request.Picture.c_str(), DescribeImage( *picture ).c_str() );
	}
	return 0;
}

} // namespace

int RunReceiptRoad( Image::IImageServices& services, const CReceiptsRequest& request )
{
	try {
		return Run( services, request );
	} catch( const std::exception& e ) {
		std::fflush( stdout );
		std::fprintf( stderr, "error: receipts: %s\n", e.what() );
		return 1;
	}
}

} // namespace ImageHost
