// Page hypotheses, their classification settings and results, and the
// classifier's checks.
#include "image/crop/PageHypothesis.h"

#include "image/crop/CropTextChecker.h"
#include "image/module/Image.h"
#include "image/skew/DetectedObjects.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CPageHypothesis, u"Image.PageHypothesis" );
TWK_REGISTER_CLASS( CPageHypothesisClassificationParams, u"Image.PageHypothesisClassificationParams" );
TWK_REGISTER_CLASS( CPageHypothesisClassifier, u"Image.PageHypothesisClassifier" );

CPageHypothesisClassificationParams::CPageHypothesisClassificationParams() = default;
CPageHypothesisClassificationParams::~CPageHypothesisClassificationParams() = default;

Twk::CPtr<IDetectedObjectsCollection> CPageHypothesisClassificationParams::GetDetectedObjects() const
{
	return detectedObjects;
}

void CPageHypothesisClassificationParams::SetDetectedObjects( IDetectedObjectsCollection* objects )
{
	detectedObjects = objects;
}

CPageHypothesisClassificationResult::CPageHypothesisClassificationResult() = default;
CPageHypothesisClassificationResult::~CPageHypothesisClassificationResult() = default;

Twk::CPtr<IImage> CPageHypothesisClassificationResult::GetPageImage() const
{
	return pageImage;
}

void CPageHypothesisClassificationResult::SetPageImage( IImage* image )
{
	pageImage = image;
}

Twk::CPtr<ICompoundCoordinatesConverter> CPageHypothesisClassificationResult::GetPageConverter() const
{
	return pageConverter;
}

void CPageHypothesisClassificationResult::SetPageConverter( ICompoundCoordinatesConverter* converter )
{
	pageConverter = converter;
}

Twk::CPtr<IPageHypothesisClassificationResult> CPageHypothesisClassifier::Classify( IImage* image, IPageHypothesis* hypothesis,
	IPageHypothesisClassificationParams* params )
{
	if( image == nullptr || hypothesis == nullptr || params == nullptr ) {
		TWK_INTERNAL_ERROR( "the page classifier needs an image, a hypothesis and its settings" );
	}
	const Twk::CPtr<CPageHypothesisClassificationResult> result = new CPageHypothesisClassificationResult;
	uint32_t checks = 0;
	params->GetChecks( checks );
	std::array<Twk::CPoint, 4> corners;
	hypothesis->GetCorners( corners );

	if( ( checks & PHC_Count ) != 0 ) {
		const int32_t count = hypothesis->GetCount();
		if( count == RejectingCount ) {
			result->SetClass( Rejected );
		} else if( count > 0 ) {
			result->SetClass( Doubtful );
		}
	}
	const Twk::CPtr<IDetectedObjectsCollection> objects = params->GetDetectedObjects();
	if( ( checks & PHC_Text ) != 0 && result->GetClass() != Rejected && objects != nullptr ) {
		const Twk::CPtr<ICropTextChecher> checker = Twk::CreateObject<ICropTextChecher>( u"Image.CropTextChecker" );
		switch( checker->CheckCrop( corners, objects.Ptr() ) ) {
			case 0:
				break;
			case 1:
				result->SetClass( Rejected );
				break;
			case 2:
				result->SetClass( Doubtful );
				break;
			default:
				TWK_INTERNAL_ERROR( "the crop text checker gave an unknown answer" );
		}
	}
	if( ( checks & PHC_CheckValue ) != 0 && result->GetClass() == Accepted ) {
		const int32_t value = params->GetCheckValue();
		if( value != -1 && value < MinCheckValue ) {
			result->SetClass( Doubtful );
		}
	}
	if( ( checks & PHC_Network ) != 0 && result->GetClass() != Rejected ) {
		// The network check reads the page network's offset, which the CNN
		// storages of this build do not carry.
		TWK_INTERNAL_ERROR( "the network check of a cut-out page is not available" );
	}
	return Twk::CPtr<IPageHypothesisClassificationResult>( result.Ptr() );
}

} // namespace Image
