/*
 * Finds a document's quadrangle by letting two proposers compete under one classifier. FindCrop
 * stores the image and the parameters, then loads the models, scales the image and runs the
 * detector; the later steps read the members that the earlier ones fill, so the order matters.
 * Both proposals live in the scaled image's coordinates until MapToSourceImage takes the winner
 * back, while the fallback is built in the source image's coordinates from the start. The classic
 * engine is run only when the detector's score does not settle the matter.
 */
#include "image/crop/CnnCrop.h"
#include "image/crop/CnnCropClassifier.h"
#include "image/crop/CnnCropDetector.h"
#include "image/crop/Crop.h"

#include "image/model/ImageInfo.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/toolkit/Quadrangle.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"

#include <cmath>

namespace Image::CnnCrop {

namespace {

// Half away from zero.
int RoundHalfAway( double value )
{
	// The cast cuts towards zero, so half is added away from zero first: 2.5 becomes 3, -2.5
	// becomes -3 and -0.4 becomes 0.
	return static_cast<int>( value > 0 ? value + 0.5 : value - 0.5 );
}

} // namespace

bool IsDetectorTakenAtOnce( double detectorScore )
{
	return detectorScore > DetectorAcceptScore;
}

TCnnCropAnswer ChooseCnnCropAnswer( double detectorScore, double secondPassScore )
{
	if( IsDetectorTakenAtOnce( detectorScore ) ) {
		return CCA_Detector;
	}
	const bool detectorBetter = detectorScore > secondPassScore;
	// Only the better score meets the threshold, and a score equal to it passes. Scores 0.6 and
	// 0.6 give the second pass, 0.7 and 0.2 the detector, 0.0005 and -1 the fallback.
	if( ( detectorBetter ? detectorScore : secondPassScore ) < MinAcceptedScore ) {
		return CCA_Fallback;
	}
	return detectorBetter ? CCA_Detector : CCA_SecondPass;
}

void CCnnCrop::FindCrop( Twk::CPtr<ICropHypothesis>& result, IImage* newImage, ICropParams* newParams )
{
	if( newImage == nullptr || newParams == nullptr ) {
		TWK_INTERNAL_ERROR( "the CNN crop needs an image and its parameters" );
	}
	image = newImage;
	params = newParams;
	if( image->GetColorType() != ICT_Gray && image->GetColorType() != ICT_Color ) {
		TWK_INTERNAL_ERROR( "the CNN crop takes gray and RGB images" );
	}
	LoadModels();
	PrepareInput();
	Twk::CPtr<ICropHypothesis> detected;
	RunDetector( detected );
	// The same test opens ChooseCnnCropAnswer; asking it here saves the whole second pass for a
	// confident detector.
	if( IsDetectorTakenAtOnce( detected->GetConfidence() ) ) {
		MapToSourceImage( detected.Ptr() );
		result = detected;
		return;
	}
	Twk::CPtr<ICropHypothesis> second;
	RunSecondPass( second );
	switch( ChooseCnnCropAnswer( detected->GetConfidence(), second->GetConfidence() ) ) {
		case CCA_Fallback:
			// Returns without the mapping below: these corners are already in source coordinates,
			// and mapping them would scale them a second time.
			MakeFallbackHypothesis( result );
			return;
		case CCA_Detector:
			result = detected;
			break;
		case CCA_SecondPass:
			result = second;
			break;
	}
	MapToSourceImage( result.Ptr() );
}

void CCnnCrop::LoadModels()
{
	TWK_ASSERT( params != nullptr );
	const int mode = params->GetCnnCropMode();
	// Mode 0 is refused as well; it is the value RunSecondPass gives the classic engine to keep it
	// out of this code.
	if( mode < 1 || mode > 3 ) {
		TWK_INTERNAL_ERROR( "the CNN crop takes CNN crop modes 1 to 3" );
	}
	const Twk::CPtr<CTolvarenCorePatternsManager> manager = CTolvarenCorePatternsManager::Get();
	detectorStorage = manager->GetCnnCropDetector( mode );
	detectorMetaparams = Cnn::CastToKeyValueMetaparams( detectorStorage->GetMetaparams().Ptr() );
	classifierStorage = manager->GetCnnStorage( ClassifierModelName );
	classifierMetaparams = Cnn::CastToKeyValueMetaparams( classifierStorage->GetMetaparams().Ptr() );
}

void CCnnCrop::PrepareInput()
{
	TWK_ASSERT( image != nullptr && detectorMetaparams != nullptr );
	const Twk::CSize area = GetSizeMetaparam( *detectorMetaparams, "DetectorImageSize" );
	CheckPositive( area, "DetectorImageSize" );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// The square root turns a ratio of areas into one factor for both sides, so the aspect ratio
	// stays. For a detector area of 512 x 512 and an image of 4096 x 1024 it is sqrt( 1 / 16 ) =
	// 0.25, which gives 1024 x 256, the same area. The products are taken in 64 bits, as large
	// images could overflow an int.
	const double factor = std::sqrt( static_cast<double>( static_cast<int64_t>( area.cx ) * area.cy )
		/ static_cast<double>( static_cast<int64_t>( info->GetWidth() ) * info->GetHeight() ) );
	// Records the stretch; MapToSourceImage later runs it backwards, so the two must belong to the
	// same image.
	stretchConverter = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	scaledImage = StretchImageByFactor( image.Ptr(), factor, 0, stretchConverter.Ptr() );
}

void CCnnCrop::RunDetector( Twk::CPtr<ICropHypothesis>& result )
{
	const CCornerPoints points = DetectCorners( detectorStorage.Ptr(), scaledImage.Ptr() );
	const Twk::CPtr<ICropHypothesis> hypothesis = CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		const Drennix::Geometry::CFPoint& point = points[static_cast<size_t>( i )];
		hypothesis->SetCorner( i, Twk::CPoint( RoundHalfAway( point.x ), RoundHalfAway( point.y ) ) );
	}
	// The corners are scored after rounding, so the score belongs to the very quadrangle that is
	// returned.
	hypothesis->SetConfidence( ClassifyCrop( scaledImage.Ptr(), hypothesis.Ptr(), classifierStorage.Ptr() ) );
	result = hypothesis;
}

void CCnnCrop::RunSecondPass( Twk::CPtr<ICropHypothesis>& result )
{
	TWK_ASSERT( params != nullptr && scaledImage != nullptr );
	// The engine must not come back here, and its best answer is the one
	// asked for whatever count the caller wants of its own search.
	const Twk::CPtr<ICropParams> copy = Twk::CheckedCast<ICropParams>( Twk::DuplicateObject( *params ) );
	copy->SetCnnCropMode( 0 );
	copy->SetMaxHypothesesCount( 1 );
	const Twk::CPtr<ICrop> engine = CreateObject<ICrop>( u"Image.Crop" );
	// The engine searches a gray copy, but the score below is taken on the scaled image itself, as
	// for the detector.
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( scaledImage.Ptr(), nullptr );
	Twk::CPtr<ICropHypothesis> found;
	engine->FindBestCrop( found, gray.Ptr(), copy.Ptr() );
	// Replaces the confidence set by the engine, so that both proposals are compared by the same
	// classifier's measure.
	found->SetConfidence( ClassifyCrop( scaledImage.Ptr(), found.Ptr(), classifierStorage.Ptr() ) );
	result = found;
}

void CCnnCrop::MapToSourceImage( ICropHypothesis* hypothesis ) const
{
	TWK_ASSERT( hypothesis != nullptr && stretchConverter != nullptr );
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		// Overwrites the corners in place, so a hypothesis may go through here just once.
		hypothesis->SetCorner( i, stretchConverter->BackwardPoint( hypothesis->GetCorner( i ) ) );
	}
}

void CCnnCrop::MakeFallbackHypothesis( Twk::CPtr<ICropHypothesis>& result ) const
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const CIntQuadrangle whole = QuadrangleFromRect( Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() ) );
	const Twk::CPtr<ICropHypothesis> hypothesis = CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		hypothesis->SetCorner( i, whole[i] );
		hypothesis->SetImageEdgeSide( i, true );
	}
	hypothesis->SetConfidence( 0.0 );
	result = hypothesis;
}

} // namespace Image::CnnCrop
