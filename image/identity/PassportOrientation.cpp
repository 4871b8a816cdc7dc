// The passport search's hypotheses between generation and output: the
// transposed pass brought back to the working image, the orientation and the
// fold correction of the best ones, and the mapping into the source image.
#include "image/identity/PassportFinderNew.h"
#include "image/identity/PassportCentralLineCorrector.h"
#include "image/identity/PassportOrientationDetector.h"
#include "image/identity/PassportSteps.h"

#include <algorithm>

namespace Image {

namespace {

using PassportSteps::CCorners;
using PassportSteps::CornersOf;

// Mirrors the point in the main diagonal, (30, 80) becoming (80, 30); a second call restores it.
Twk::CPoint Transposed( const Twk::CPoint& point )
{
	return Twk::CPoint( point.y, point.x );
}

// A new plain page with the corners, the confidence and the measures of the source.
Twk::CPtr<ISheetHypotesis> PageLike( const ISheetHypotesis& source, const CCorners& corners )
{
	const Twk::CPtr<ISheetHypotesis> page = PassportSteps::PlainSheet( corners );
	page->SetConfidence( source.GetConfidence() );
	CSheetGeometryInfo info;
	source.GetGeometryInfo( info );
	page->SetGeometryInfo( info );
	return page;
}

} // namespace

void CPassportFinderNew::TransposeCurves( CPassportCurveArray& curves )
{
	// The new list is filled slot by slot in the old order and replaces the caller's only when
	// complete. A null curve is an internal error.
	CPassportCurveArray transposed( curves.size() );
	for( size_t i = 0; i < curves.size(); i++ ) {
		TWK_ASSERT( curves[i] != nullptr );
		curves[i]->CreateTransposed( transposed[i] );
	}
	curves = std::move( transposed );
}

Twk::CPtr<ISheetHypotesis> CPassportFinderNew::TransposeSheetHypothesis( const ISheetHypotesis* sheet )
{
	const CCorners old = CornersOf( sheet );
	// Mirroring leaves the top left and bottom right corners in their roles and exchanges the
	// other two. A page with corners (0, 0), (40, 0), (0, 60), (40, 60) becomes (0, 0), (60, 0),
	// (0, 40), (60, 40); without the exchange, top right would lie below bottom left.
	return PageLike( *sheet, CCorners{ Transposed( old.TopLeft ), Transposed( old.BottomLeft ), Transposed( old.TopRight ), Transposed( old.BottomRight ) } );
}

Twk::CPtr<IPassportHypotesis> CPassportFinderNew::TransposePassportHypothesis( const IPassportHypotesis* hypothesis )
{
	TWK_ASSERT( hypothesis != nullptr );
	// 0 and 2, 1 and 3 exchange.
	const int32_t orientation = hypothesis->GetOrientation();
	TWK_ASSERT( orientation >= 0 && orientation <= 3 );
	const Twk::CPtr<IPassportHypotesis> transposed = new CPassportHypotesis;
	transposed->SetFirstSheet( TransposeSheetHypothesis( hypothesis->GetFirstSheet().Ptr() ).Ptr() );
	transposed->SetSecondSheet( TransposeSheetHypothesis( hypothesis->GetSecondSheet().Ptr() ).Ptr() );
	// A vertical fold turns into a horizontal one and the reverse. The sheets need no exchange,
	// because the left page becomes the upper one and both are the first sheet.
	transposed->SetLayout( hypothesis->GetLayout() == 0 ? 1 : 0 );
	transposed->SetConfidence( hypothesis->GetConfidence() );
	// Moves the code into the pair that belongs to the new layout, 0 and 1 for layout 1, 2 and 3
	// for layout 0: code 3 gives 5 % 4 = 1.
	transposed->SetOrientation( ( orientation + 2 ) % 4 );
	return transposed;
}

Twk::CPtr<ISheetHypotesis> CPassportFinderNew::RelabelPageCorners( const ISheetHypotesis* sheet, int32_t code )
{
	const CCorners old = CornersOf( sheet );
	CCorners corners;
	// The points stay where they are and only their names change, so that "top" means the top of
	// the page as it is read. Each case is a rotation, not a mirroring, which keeps the order of
	// the corners around the page.
	switch( code ) {
		case 0:
			// The page's left edge becomes its top: for corners (0, 0), (10, 0), (0, 20), (10,
			// 20), the new top left is (0, 20) and the new top right is (0, 0).
			corners = CCorners{ old.BottomLeft, old.TopLeft, old.BottomRight, old.TopRight };
			break;
		case 1:
			// The right edge becomes the top, half a turn away from code 0.
			corners = CCorners{ old.TopRight, old.BottomRight, old.TopLeft, old.BottomLeft };
			break;
		case 2:
			corners = old;
			break;
		case 3:
			// Half a turn: every corner takes the name of the one diagonally opposite.
			corners = CCorners{ old.BottomRight, old.BottomLeft, old.TopRight, old.TopLeft };
			break;
		default:
			TWK_INTERNAL_ERROR( "an orientation code outside 0 to 3" );
	}
	return PageLike( *sheet, corners );
}

void CPassportFinderNew::OrientAndCorrectHypotheses( CPassportHypothesisArray& hypotheses, const CPassportCurveArray& horizontal,
	const CPassportCurveArray& vertical ) const
{
	TWK_ASSERT( WorkingImage != nullptr );
	SortPassportHypoteses( hypotheses );
	// Cutting after the sort drops the least confident, and cutting before the loop spares them
	// the detection and correction. The inner max matters because a negative limit cast to size_t
	// would be huge; the min keeps resize from adding null entries.
	hypotheses.resize( std::min<size_t>( hypotheses.size(), static_cast<size_t>( std::max( HypothesesLimit, 0 ) ) ) );
	CPassportCentralLineCorrector corrector;
	corrector.MaxDistance = 20.0;
	corrector.MinDistance = 1.0;
	corrector.MaxAngle = 5.0;
	for( Twk::CPtr<IPassportHypotesis>& hypothesis : hypotheses ) {
		const Twk::CPtr<IPassportHypotesis> oriented = OrientHypothesis( hypothesis.Ptr(), WorkingImage.Ptr() );
		// The corrector is given the relabelled spread with its code, so orienting has to come
		// first.
		hypothesis = corrector.Correct( WorkingImage.Ptr(), oriented.Ptr(), oriented->GetLayout() == 0 ? horizontal : vertical );
	}
}

Twk::CPtr<IPassportHypotesis> CPassportFinderNew::OrientHypothesis( const IPassportHypotesis* hypothesis, IImage* workingImage )
{
	TWK_ASSERT( hypothesis != nullptr && workingImage != nullptr );
	CPassportOrientationDetector detector;
	detector.WorkingSize = 500;
	detector.PageAspectRatio = 1.41;
	detector.ProbeLeft = 0.0638;
	detector.ProbeRight = 0.2861;
	detector.ProbeTop = 0.2267;
	detector.ProbeBottom = 0.6233;
	// Detection needs the corners still named by their place in the image: its probe turns are
	// fixed by layout and page, so corners already relabelled would move the probe.
	const bool flipped = detector.Detect( workingImage, hypothesis );
	// Layout 1 reads 0 or 1, any other layout 2 or 3.
	const int32_t code = hypothesis->GetLayout() == 0 ? ( flipped ? 3 : 2 ) : ( flipped ? 1 : 0 );
	const Twk::CPtr<IPassportHypotesis> oriented = new CPassportHypotesis;
	oriented->SetLayout( hypothesis->GetLayout() );
	oriented->SetConfidence( hypothesis->GetConfidence() );
	oriented->SetOrientation( code );
	// Both pages take the same code, since the spread turns as a whole. First and second sheet are
	// not exchanged here, even for the flipped codes.
	oriented->SetFirstSheet( RelabelPageCorners( hypothesis->GetFirstSheet().Ptr(), code ).Ptr() );
	oriented->SetSecondSheet( RelabelPageCorners( hypothesis->GetSecondSheet().Ptr(), code ).Ptr() );
	return oriented;
}

Twk::CPtr<ISheetHypotesis> CPassportFinderNew::MapPageToSource( const ISheetHypotesis* sheet, const ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( chain != nullptr );
	const CCorners old = CornersOf( sheet );
	// The chain leads from the source to the working image, so its backward direction brings each
	// corner home.
	return PageLike( *sheet, CCorners{ chain->BackwardPoint( old.TopLeft ), chain->BackwardPoint( old.TopRight ),
								 chain->BackwardPoint( old.BottomLeft ), chain->BackwardPoint( old.BottomRight ) } );
}

Twk::CPtr<IPassportHypotesis> CPassportFinderNew::MapHypothesisToSource( const IPassportHypotesis* hypothesis,
	const ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( hypothesis != nullptr && chain != nullptr );
	const Twk::CPtr<IPassportHypotesis> mapped = new CPassportHypotesis;
	mapped->SetFirstSheet( MapPageToSource( hypothesis->GetFirstSheet().Ptr(), chain ).Ptr() );
	mapped->SetSecondSheet( MapPageToSource( hypothesis->GetSecondSheet().Ptr(), chain ).Ptr() );
	mapped->SetConfidence( hypothesis->GetConfidence() );
	// Layout and orientation hold in the source too, because the chain only rescales and does not
	// turn the image.
	mapped->SetLayout( hypothesis->GetLayout() );
	mapped->SetOrientation( hypothesis->GetOrientation() );
	return mapped;
}

} // namespace Image
