/*
 * Searches an image with the crop engine and answers with sheet hypotheses whose sides are
 * straight curves between neighbouring corners. Find derives crop parameters from its own, lets
 * the engine fill a local array, converts each entry in the order found and hands the whole array
 * over at the end. An error anywhere before that last move leaves the caller's array empty, as it
 * came.
 */
#include "image/crop/SheetFinderNew.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/module/Image.h"
#include "image/crop/SheetFinder.h"
#include "image/lines/ImageCurve.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CSheetFinderNew, u"Image.SheetFinderNew" );

namespace {

// A straight curve from a to b; null when they coincide (a degenerate
// answer), which would make the curve raise and lose every hypothesis.
Twk::CPtr<IImageCurve> StraightSide( const Twk::CPoint& a, const Twk::CPoint& b )
{
	Twk::CPtr<IImageCurve> curve;
	if( a != b ) {
		CreateStraightCurve( curve, a, b );
	}
	return curve;
}

} // namespace

Twk::CPtr<ISheetHypothesisNew> SheetNewFromCropHypothesis( const ICropHypothesis& hypothesis )
{
	const Twk::CPoint c0 = hypothesis.GetCorner( 0 );
	const Twk::CPoint c1 = hypothesis.GetCorner( 1 );
	const Twk::CPoint c2 = hypothesis.GetCorner( 2 );
	const Twk::CPoint c3 = hypothesis.GetCorner( 3 );
	const Twk::CPtr<CSheetHypotesisNew> sheet = new CSheetHypotesisNew;
	sheet->SetTopLeft( c0 );
	sheet->SetTopRight( c1 );
	// Crop corners go round the quadrangle, so 3 is bottom-left and 2 is bottom-right; passing
	// them in row order would cross the sides.
	sheet->SetBottomLeft( c3 );
	sheet->SetBottomRight( c2 );
	sheet->SetConfidence( hypothesis.GetConfidence() );
	// Left and right curves run downwards, top and bottom ones rightwards.
	// CSheetToPolygonConverter::GetPolygon counts on these directions when it walks the bottom and
	// left points backwards.
	sheet->SetLeftSide( StraightSide( c0, c3 ).Ptr() );
	sheet->SetRightSide( StraightSide( c1, c2 ).Ptr() );
	sheet->SetTopSide( StraightSide( c0, c1 ).Ptr() );
	sheet->SetBottomSide( StraightSide( c3, c2 ).Ptr() );
	return Twk::CPtr<ISheetHypothesisNew>( sheet.Ptr() );
}

void CSheetFinderNew::Find( IImage* image, ISheetFinderParams* params, Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result )
{
	if( params == nullptr ) {
		TWK_INTERNAL_ERROR( "the sheet finder needs its parameters" );
	}
	if( !result.empty() ) {
		TWK_INTERNAL_ERROR( "the sheet finder's result must be empty" );
	}
	const Twk::CPtr<ICropParams> cropParams = CreateCropParams( params );
	CCropHypothesisArray found;
	const Twk::CPtr<CCrop> crop = new CCrop;
	crop->FindCrop( image, cropParams.Ptr(), found );
	Twk::CArray<Twk::CPtr<ISheetHypothesisNew>> sheets;
	sheets.reserve( found.size() );
	for( const Twk::CPtr<ICropHypothesis>& hypothesis : found ) {
		sheets.push_back( SheetNewFromCropHypothesis( *hypothesis ) );
	}
	result = std::move( sheets );
}

} // namespace Image
