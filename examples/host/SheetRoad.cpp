/*
 * Turns a photo or scan into a cropped page in one of two ways. The sheet way searches for sheets,
 * prints them all and lets the same finder cut out the first. The scan way takes corners already
 * known, boxes them, lets the scan crop adjust the box and cuts that rectangle without rectifying
 * it.
 */
#include "SheetRoad.h"
#include "HostSupport.h"

#include "image/crop/ScanCrop.h"
#include "image/crop/SheetFinder.h"
#include "image/module/Image.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace ImageHost {

namespace {

constexpr int SideCount = 4;

} // namespace

// The order of the slots matters to callers: it is the one QuadrangleCorners prescribes, and the
// printed sheet lines follow it.
QuadrangleCorners SheetCorners( const Image::ISheetHypotesis& sheet )
{
	QuadrangleCorners corners;
	sheet.GetTopLeft( corners[0] );
	sheet.GetTopRight( corners[1] );
	sheet.GetBottomRight( corners[2] );
	sheet.GetBottomLeft( corners[3] );
	return corners;
}

bool FindSheets( Image::IImage& photo, int count, QuadrangleCorners& corners, Twk::CPtr<Image::IImage>& page )
{
	const Twk::CPtr<Image::ISheetFinder> finder = Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" );
	const Twk::CPtr<Image::ISheetFinderParams> params = Twk::CreateObject<Image::ISheetFinderParams>( u"Image.SheetFinderParams" );
	params->SetMaxHypothesesCount( count );
	const Twk::CPtr<Image::ISheetHypoteses> sheets = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	finder->Find( &photo, params.Ptr(), sheets.Ptr() );
	for( int i = 0; i < sheets->GetCount(); i++ ) {
		const Image::ISheetHypotesis& sheet = *sheets->Get( i );
		std::printf( "sheet %d:%s confidence %.4f border %d\n", i + 1, PointsText( SheetCorners( sheet ) ).c_str(), sheet.GetConfidence(),
			sheet.GetBorderSideCount() );
	}
	// The empty case is tested first, as there is no sheet 0 to ask then. Only the first sheet
	// decides, even if a later one leaves a border free. On this return corners and page keep what
	// the caller had in them.
	if( sheets->GetCount() == 0 || sheets->Get( 0 )->GetBorderSideCount() == SideCount ) {
		return false;
	}
	corners = SheetCorners( *sheets->Get( 0 ) );
	finder->Apply( page, &photo, sheets->Get( 0 ) );
	return true;
}

Twk::CPtr<Image::IImage> ScanCropPage( Image::IImage& image, const QuadrangleCorners& corners )
{
	// Starting from a real corner rather than from zeros keeps the origin out of the box. Corners
	// (10,20), (110,5), (120,200) and (15,210) give 10,5,120,210.
	Twk::CRect bounds( corners[0].x, corners[0].y, corners[0].x, corners[0].y );
	for( const Twk::CPoint& corner : corners ) {
		bounds.left = std::min( bounds.left, corner.x );
		bounds.top = std::min( bounds.top, corner.y );
		bounds.right = std::max( bounds.right, corner.x );
		bounds.bottom = std::max( bounds.bottom, corner.y );
	}
	Twk::CRect widened;
	// The bounds are taken as pixels of this image, so the corners must have been measured on it
	// and not on a reduced or rectified copy.
	Twk::CreateObject<Image::IScanCrop>( u"Image.ScanCrop" )->FindCropRect( widened, &image, bounds );
	std::printf( "scan crop: %d,%d,%d,%d\n", widened.left, widened.top, widened.right, widened.bottom );
	const Twk::CPtr<Image::ICutRectParams> cut = Twk::CreateObject<Image::ICutRectParams>( u"Image.CutRectParams" );
	cut->SetRect( widened );
	const Twk::CPtr<Image::IImageTransformer> cutter = Twk::CreateObject<Image::IImageTransformer>( u"Image.CutRectTransformer" );
	return cutter->Transform( &image, cut.Ptr(), nullptr );
}

} // namespace ImageHost
