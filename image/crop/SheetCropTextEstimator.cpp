/*
 * Turns a page, or a text image the caller already has, into a small gray image, and scores a side
 * of a quadrangle by the gray values in the band along it. Load comes first, because the
 * preparation and the scoring assert on it. PrepareTextEvidence then stores the image, its size
 * and the converter that leads to it, and ScoreTextSide reads its sums from a surrounding that the
 * caller supplies.
 */
#include "image/crop/SheetCropTextEstimator.h"

#include "image/crop/ImageCurveSurrounding.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include <algorithm>

namespace Image {

namespace {

constexpr int32_t InterpolatingStretch = 0;
// 255 - (g - open (g)): thin dark strokes light, everything else dark.
constexpr int InvertedTopHat = 8;

} // namespace

CSheetCropTextEstimator::CSheetCropTextEstimator() :
	converter( CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" ) )
{
}

CSheetCropTextEstimator::~CSheetCropTextEstimator() = default;

void CSheetCropTextEstimator::Load( const ISheetCropHypotesesEstimatorParamsNew& params )
{
	surroundingWidth = params.GetTextSurroundingWidth();
	densityThreshold = params.GetTextDensityThreshold();
	maxSide = params.GetTextImageMaxSide();
	morphologySize = params.GetTextMorphologySize();
	ready = true;
}

void CSheetCropTextEstimator::PrepareTextEvidence( IImage* image, bool given, ICoordinatesConverter* givenConverter )
{
	TWK_ASSERT( ready && image != nullptr );
	Twk::CPtr<IImage> evidence;
	if( given ) {
		TWK_ASSERT( givenConverter != nullptr );
		const TImageColorType colorType = image->GetColorType();
		TWK_ASSERT( colorType == ICT_BlackWhite || colorType == ICT_Gray );
		converter->Append( givenConverter );
		// A gray image is shared with the caller, not copied; a black-white one becomes a new gray
		// image, since the score needs gray sums.
		evidence = colorType == ICT_Gray ? Twk::CPtr<IImage>( image ) : ConvertColorityToGray( image, nullptr );
	} else {
		evidence = PrepareTextImage( image, converter.Ptr() );
	}
	// The size is read from the finished image, so it holds for a given image as well as for a
	// stretched one.
	const Twk::CPtr<IImageInfo> info = evidence->GetImageInfo();
	textImageSize = Twk::CSize( info->GetWidth(), info->GetHeight() );
	textImage = evidence;
}

// Works on the chain it is handed and stores nothing in the object, so it can also run with a
// chain other than the object's own.
Twk::CPtr<IImage> CSheetCropTextEstimator::PrepareTextImage( IImage* image, ICompoundCoordinatesConverter* chain ) const
{
	TWK_ASSERT( ready && image != nullptr && chain != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int longerSide = std::max( info->GetWidth(), info->GetHeight() );
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	// With a max side of 256, a page of 2000 by 3000 gets the factor 256 / 3000, about 0.085; a
	// page smaller than the max side is enlarged. The cast keeps the division from being done in
	// integers, which would give 0 here. Only this step changes coordinates, so the filters below
	// get no converter.
	Twk::CPtr<IImage> result = StretchImageByFactor( gray.Ptr(), static_cast<double>( maxSide ) / longerSide, InterpolatingStretch, chain );

	const Twk::CPtr<IAutoContrastParams> contrast = CreateObject<IAutoContrastParams>( u"Image.AutoContrastParams" );
	const Twk::CPtr<IAlgorithm> autoContrast = CreateAlgorithm( u"Image.AutoContrastTransformer", contrast.Ptr() );
	result = ApplyAlgorithm( result.Ptr(), autoContrast.Ptr(), nullptr );

	const Twk::CPtr<IGrayMorphologyParams> morphology = CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	morphology->SetSide( morphologySize );
	morphology->SetOperation( InvertedTopHat );
	result = ApplyAlgorithm( result.Ptr(), CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );

	result = ApplyAlgorithm( result.Ptr(), autoContrast.Ptr(), nullptr );
	return InvertImage( result.Ptr(), nullptr, nullptr );
}

double CSheetCropTextEstimator::ScoreTextSide( const CCurveSurrounding& surrounding, const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	TWK_ASSERT( ready && converter != nullptr );
	// Ends on one position of the small text image: an empty band.
	const bool empty = surrounding.GetPosition( a ) == surrounding.GetPosition( b );
	// An empty band is not measured: both values stay 0 and the score is 1 on either path below.
	const int count = empty ? 0 : surrounding.GetPointCount( a, b );
	const int sum = empty ? 0 : surrounding.GetGraySum( a, b );
	if( densityThreshold == 0 ) {
		// Kept apart because the formula below would divide by 0.
		return sum == 0 ? 1.0 : 0.0;
	}
	const double mean = count == 0 ? 0.0 : static_cast<double>( sum ) / count;
	// With a threshold of 200, 10 points summing to 500 have the mean 50 and score 0.75. A mean
	// above the threshold makes the score negative; it is not clamped.
	return 1 - mean / densityThreshold;
}

} // namespace Image
