// The passport search's run: the working image, both fold directions, the
// orientation and fold correction, the page networks' check and the mapping
// back; and the page extraction that the check and the finder share.
#include "image/identity/PassportCropChecker.h"
#include "image/identity/PassportFinderNew.h"

#include "image/model/ImageSize.h"
#include "image/module/Module.h"
#include "image/transform/PerspectiveRemoval.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Rational.h"

#include <algorithm>

namespace Image {

TWK_REGISTER_CLASS( CPassportFinderNew, u"Image.PassportFinderNew" );

namespace {

// A negative count keeps nothing; cast directly it would become a huge size and keep everything.
// The outer minimum prevents growth, which would add null hypotheses.
void KeepFirst( CPassportHypothesisArray& hypotheses, int count )
{
	hypotheses.resize( std::min( hypotheses.size(), static_cast<size_t>( std::max( count, 0 ) ) ) );
}

Twk::CRect WholeRect( IImage* image )
{
	const Twk::CSize size = ImageSizeOf( image );
	return Twk::CRect( 0, 0, size.cx, size.cy );
}

// The first index of the largest score (internal error for none).
size_t BestIndex( const Twk::CArray<double>& scores )
{
	TWK_ASSERT( !scores.empty() );
	return static_cast<size_t>( std::max_element( scores.begin(), scores.end() ) - scores.begin() );
}

} // namespace

// Leaves the list empty for an image that isn't colour. The run keeps its state in WorkingImage,
// WorkingRect and HypothesesLimit, which the helper methods read, so one object can't serve two
// searches at once. maxCount bounds the list of each fold direction before orientation; the final
// list is cut to MaxResultCount.
void CPassportFinderNew::Find( const IImage* constImage, CPassportHypothesisArray& hypotheses, int maxCount, bool cnnCheck )
{
	TWK_ASSERT( constImage != nullptr );
	TWK_ASSERT( hypotheses.empty() );
	TWK_ASSERT( maxCount >= 1 );
	IImage* image = const_cast<IImage*>( constImage );
	if( image->GetColorType() != ICT_Color ) {
		return;
	}
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The chain records the scaling and is needed again at the very end, to map the corners back
	// to the source image.
	PrepareImage( WorkingImage, image, WorkingImageSize, chain.Ptr() );
	WorkingRect = WholeRect( WorkingImage.Ptr() );
	HypothesesLimit = maxCount;

	CPassportCurveArray verticalFolds;
	CPassportCurveArray horizontalFolds;
	FindCentralLineCandidates( verticalFolds, horizontalFolds, MaxCentralLinesCount );
	CPassportCurveArray verticalSides;
	CPassportCurveArray horizontalSides;
	FindSideLines( verticalSides, horizontalSides );

	CPassportHypothesisArray found;
	for( const Twk::CPtr<IImageCurve>& fold : verticalFolds ) {
		GenerateHypotheses( fold.Ptr(), verticalSides, horizontalSides, found );
	}
	SortPassportHypoteses( found );
	KeepFirst( found, HypothesesLimit );

	// Holds on to the upright working image while the member points to its transposed version.
	const Twk::CPtr<IImage> working = WorkingImage;
	if( !horizontalFolds.empty() ) {
		// Horizontal folds as vertical ones of the transposed image, whose
		// vertical sides are the former horizontal ones.
		TransposeCurves( verticalSides );
		TransposeCurves( horizontalSides );
		TransposeCurves( horizontalFolds );
		WorkingImage = Transposition( working.Ptr() );
		WorkingRect = WholeRect( WorkingImage.Ptr() );
		CPassportHypothesisArray transposed;
		for( const Twk::CPtr<IImageCurve>& fold : horizontalFolds ) {
			GenerateHypotheses( fold.Ptr(), horizontalSides, verticalSides, transposed );
		}
		SortPassportHypoteses( transposed );
		KeepFirst( transposed, HypothesesLimit );
		for( const Twk::CPtr<IPassportHypotesis>& hypothesis : transposed ) {
			// Turned back into working-image coordinates, so that found holds a single coordinate
			// system.
			found.push_back( TransposePassportHypothesis( hypothesis.Ptr() ) );
		}
		// A second transposition restores the folds for OrientAndCorrectHypotheses. The side lines
		// stay transposed because nothing below uses them.
		TransposeCurves( horizontalFolds );
		// The transposition of the transposed image is the working image.
		WorkingImage = working;
		WorkingRect = WholeRect( WorkingImage.Ptr() );
	}

	OrientAndCorrectHypotheses( found, horizontalFolds, verticalFolds );
	// Until here found is the list of one direction followed by that of the other. Without this
	// sort the cut would favour vertical folds whatever their confidence.
	SortPassportHypoteses( found );
	KeepFirst( found, MaxResultCount );
	// Checked after the cut, so the networks run on MaxResultCount hypotheses at most.
	if( cnnCheck ) {
		CheckHypothesesWithCnn( working.Ptr(), found );
	}
	hypotheses.clear();
	hypotheses.resize( found.size() );
	for( size_t i = 0; i < found.size(); i++ ) {
		hypotheses[i] = MapHypothesisToSource( found[i].Ptr(), chain.Ptr() );
	}
}

// Cuts both sheets out of the image, rectified and turned upright, and returns them in page order.
// The corners must be in the coordinates of the given image. Orientation codes 0, 1, 2 and 3 stand
// for turns of 0, 180, 90 and 270 degrees. With codes 1 and 3 the sheets trade places: after a
// half turn, for example, the left sheet has become the right one.
void CPassportFinderNew::ExtractPages( const IImage* constImage, const IPassportHypotesis* hypothesis, Twk::CPtr<IImage>& firstPage,
	Twk::CPtr<IImage>& secondPage ) const
{
	TWK_ASSERT( constImage != nullptr && hypothesis != nullptr );
	IImage* image = const_cast<IImage*>( constImage );
	const int32_t code = hypothesis->GetOrientation();
	// The code indexes the table of turns below, so a value outside it must stop here.
	if( code < 0 || code > 3 ) {
		TWK_INTERNAL_ERROR( "an orientation code outside 0 to 3" );
	}
	const Twk::CPtr<IRemovePerspectiveDistortion> transformer = CreateObject<IRemovePerspectiveDistortion>( u"Image.RemovePerspectiveDistortion" );
	// One transformer serves both sheets. All four corners and the ratio are set anew each time,
	// so nothing carries over from the first page.
	const auto rectify = [&]( const Twk::CPtr<ISheetHypotesis>& sheet ) {
		TWK_ASSERT( sheet != nullptr );
		Twk::CPoint point;
		sheet->GetTopLeft( point );
		transformer->SetTopLeft( point );
		sheet->GetTopRight( point );
		transformer->SetTopRight( point );
		sheet->GetBottomLeft( point );
		transformer->SetBottomLeft( point );
		sheet->GetBottomRight( point );
		transformer->SetBottomRight( point );
		transformer->SetAspectRatio( PageAspectRatio );
		return transformer->Transform( image, nullptr );
	};
	Twk::CPtr<IImage> first = rectify( hypothesis->GetFirstSheet() );
	Twk::CPtr<IImage> second = rectify( hypothesis->GetSecondSheet() );
	static constexpr int turns[] = { 0, 180, 90, 270 };
	const int angle = turns[code];
	if( angle != 0 ) {
		first = Rotation( first.Ptr(), Twk::rational( angle ), BlackBlankImageColor, nullptr );
		second = Rotation( second.Ptr(), Twk::rational( angle ), BlackBlankImageColor, nullptr );
	}
	if( code == 1 || code == 3 ) {
		std::swap( first, second );
	}
	firstPage = first;
	secondPage = second;
}

// Scores the first and second pages separately and joins the best of each, which may come from
// different hypotheses, into a new leader at index 0. The list stays as it was when either best
// score is below MinPageScore or the two winners differ in layout or orientation.
void CPassportFinderNew::CheckHypothesesWithCnn( IImage* workingImage, CPassportHypothesisArray& hypotheses )
{
	if( hypotheses.empty() ) {
		return;
	}
	Twk::CArray<Twk::CPtr<IImage>> firstPages( hypotheses.size() );
	Twk::CArray<Twk::CPtr<IImage>> secondPages( hypotheses.size() );
	for( size_t i = 0; i < hypotheses.size(); i++ ) {
		// ExtractPages uses none of the working state that Find sets up, so a new object will do.
		const CPassportFinderNew search;
		search.ExtractPages( workingImage, hypotheses[i].Ptr(), firstPages[i], secondPages[i] );
	}
	CPassportCropChecker checker;
	const Twk::CArray<Twk::CArray<float>> features( hypotheses.size() );
	Twk::CArray<double> firstScores;
	checker.Check( firstPages, true, features, firstScores );
	// On equal scores the earlier hypothesis wins, which in the sorted list is the one ranked
	// higher.
	const size_t best1 = BestIndex( firstScores );
	Twk::CArray<double> secondScores;
	checker.Check( secondPages, false, features, secondScores );
	const size_t best2 = BestIndex( secondScores );
	if( firstScores[best1] < MinPageScore || secondScores[best2] < MinPageScore ) {
		return;
	}
	const IPassportHypotesis& b1 = *hypotheses[best1];
	const IPassportHypotesis& b2 = *hypotheses[best2];
	// Pages of different folds or turns form no spread.
	if( b1.GetLayout() != b2.GetLayout() || b1.GetOrientation() != b2.GetOrientation() ) {
		return;
	}
	// The sheets whose images scored: with codes 1 and 3 the first page's
	// image is the second sheet's.
	const bool swapped = b1.GetOrientation() == 1 || b1.GetOrientation() == 3;
	const Twk::CPtr<IPassportHypotesis> combined = new CPassportHypotesis;
	// Say the code is 1, the best first page comes from hypothesis 2 and the best second page from
	// hypothesis 0. The images that scored were then the second sheet of 2 and the first sheet of
	// 0, and these are stored in those same places, so ExtractPages yields the two winners again.
	combined->SetFirstSheet( ( swapped ? b2.GetFirstSheet() : b1.GetFirstSheet() ).Ptr() );
	combined->SetSecondSheet( ( swapped ? b1.GetSecondSheet() : b2.GetSecondSheet() ).Ptr() );
	combined->SetLayout( b1.GetLayout() );
	combined->SetOrientation( b1.GetOrientation() );
	// Taking over the leader's confidence keeps the list in order without another sort.
	combined->SetConfidence( hypotheses[0]->GetConfidence() );
	hypotheses[0] = combined;
}

} // namespace Image
