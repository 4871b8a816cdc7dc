/*
 * Adapts the host's finder interface to the passport search object and adds a second attempt for
 * images where the first finds nothing. Find takes the hypothesis limit from the parameters,
 * searches the whole image, falls back to FindInCentralPart on an empty list and hands the list
 * over in order. The fallback searches a cut-out rectangle and rebuilds its hypotheses through the
 * two Shift methods. ExtractPages goes straight to the search object.
 */
#include "image/identity/PassportFinder.h"
#include "image/identity/PassportSteps.h"

#include "image/model/ImageSize.h"
#include "image/module/Module.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"

namespace Image {

TWK_REGISTER_CLASS( CPassportFinder, u"Image.PassportFinder" );
TWK_REGISTER_CLASS( CPassportFinderParams, u"Image.PassportFinderParams" );

void CPassportFinderParams::Serialize( Twk::CArchive& )
{
	TWK_INTERNAL_ERROR( "the passport finder's parameters are not serializable" );
}

void CPassportFinder::Serialize( Twk::CArchive& archive )
{
	if( archive.IsLoading() ) {
		// The three reads consume 16 bytes in all and discard them, so that the archive stands at
		// whatever follows the record; the buffer is sized for the longest read.
		uint8_t skipped[8];
		archive.Read( skipped, 4 );
		archive.Read( skipped, 4 );
		archive.Read( skipped, 8 );
	}
}

void CPassportFinder::Find( const IImage* image, IPassportFinderParams* params, IPassportHypoteses* results )
{
	TWK_ASSERT( image != nullptr && params != nullptr && results != nullptr );
	const Twk::CPtr<CPassportFinderNew> search = new CPassportFinderNew;
	const int count = params->GetMaxHypothesesCount();
	CPassportHypothesisArray hypotheses;
	search->Find( image, hypotheses, count, true );
	// An empty list is both the reason for the second pass and the precondition that
	// FindInCentralPart asserts.
	if( hypotheses.empty() ) {
		FindInCentralPart( *search, image, count, hypotheses );
	}
	for( const Twk::CPtr<IPassportHypotesis>& hypothesis : hypotheses ) {
		results->AddHypotesis( hypothesis.Ptr() );
	}
}

void CPassportFinder::ExtractPages( const IImage* image, IPassportHypotesis* hypothesis, Twk::CPtr<IImage>& firstPage,
	Twk::CPtr<IImage>& secondPage )
{
	const CPassportFinderNew search;
	search.ExtractPages( image, hypothesis, firstPage, secondPage );
}

Twk::CRect CPassportFinder::CentralPart( const Twk::CSize& size )
{
	const int width = size.cx;
	const int height = size.cy;
	// Integer division truncates the margins. A 1005 x 600 image gives dx = 2010 / 10 = 201 and dy
	// = 60, so the rectangle is (201, 60, 804, 540).
	const int dx = width >= height ? ( 2 * width ) / 10 : width / 10;
	const int dy = width >= height ? height / 10 : ( 2 * height ) / 10;
	return Twk::CRect( dx, dy, width - dx, height - dy );
}

void CPassportFinder::FindInCentralPart( CPassportFinderNew& search, const IImage* image, int maxCount, CPassportHypothesisArray& hypotheses )
{
	TWK_ASSERT( hypotheses.empty() && image != nullptr );
	IImage* source = const_cast<IImage*>( image );
	const Twk::CRect rect = CentralPart( ImageSizeOf( source ) );
	const Twk::CPtr<IImage> central = CutRect( source, rect, nullptr );
	search.Find( central.Ptr(), hypotheses, maxCount, true );
	// Pixel (0, 0) of the cut is the image's (left, top), so adding that point undoes the cut:
	// with a rectangle starting at (201, 60), a corner found at (10, 5) becomes (211, 65).
	const Twk::CPoint offset( rect.left, rect.top );
	for( Twk::CPtr<IPassportHypotesis>& hypothesis : hypotheses ) {
		hypothesis = ShiftPassportHypotesis( hypothesis.Ptr(), offset );
	}
}

Twk::CPtr<IPassportHypotesis> CPassportFinder::ShiftPassportHypotesis( const IPassportHypotesis* hypothesis, const Twk::CPoint& offset )
{
	TWK_ASSERT( hypothesis != nullptr );
	const Twk::CPtr<IPassportHypotesis> shifted = new CPassportHypotesis;
	shifted->SetFirstSheet( ShiftSheetHypotesis( hypothesis->GetFirstSheet().Ptr(), offset ).Ptr() );
	shifted->SetSecondSheet( ShiftSheetHypotesis( hypothesis->GetSecondSheet().Ptr(), offset ).Ptr() );
	shifted->SetLayout( hypothesis->GetLayout() );
	shifted->SetConfidence( hypothesis->GetConfidence() );
	shifted->SetOrientation( hypothesis->GetOrientation() );
	return shifted;
}

Twk::CPtr<ISheetHypotesis> CPassportFinder::ShiftSheetHypotesis( const ISheetHypotesis* sheet, const Twk::CPoint& offset )
{
	PassportSteps::CCorners corners = PassportSteps::CornersOf( sheet );
	for( Twk::CPoint* corner : { &corners.TopLeft, &corners.TopRight, &corners.BottomLeft, &corners.BottomRight } ) {
		corner->x += offset.x;
		corner->y += offset.y;
	}
	// The corners are a local copy, so the caller's sheet keeps its own; confidence and geometry
	// measures are not part of them and are carried over separately.
	const Twk::CPtr<ISheetHypotesis> shifted = PassportSteps::PlainSheet( corners );
	shifted->SetConfidence( sheet->GetConfidence() );
	CSheetGeometryInfo info;
	sheet->GetGeometryInfo( info );
	shifted->SetGeometryInfo( info );
	return shifted;
}

} // namespace Image
