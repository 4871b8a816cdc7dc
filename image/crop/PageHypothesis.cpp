// Page hypotheses, their classification settings and results, and the
// classifier's checks.
#include "image/crop/PageHypothesis.h"

#include "image/crop/CropTextChecker.h"
#include "image/model/ImageSize.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/skew/DetectedObjects.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/PerspectiveRemoval.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Dnn.h"

#include "framework/Factory.h"
#include "framework/TextParsing.h"

#include <cmath>

namespace Image {

// The classification result is not registered here; the functions below create it directly with
// new.
TWK_REGISTER_CLASS( CPageHypothesis, u"Image.PageHypothesis" );
TWK_REGISTER_CLASS( CPageHypothesisClassificationParams, u"Image.PageHypothesisClassificationParams" );
TWK_REGISTER_CLASS( CPageHypothesisClassifier, u"Image.PageHypothesisClassifier" );

const Twk::CUnicodeString CroppedPageModelName( u"Image.PageCrop.PostClassifier.cnnmodel" );

namespace {

// The page network's "Offset": a finite decimal number.
double PageOffset( const Cnn::IStorage& storage )
{
	const Twk::CPtr<Twk::IObject> stored = storage.GetMetaparams();
	if( stored == nullptr ) {
		TWK_INTERNAL_ERROR( "the page network has no metaparameters" );
	}
	const Twk::CPtr<Cnn::IKeyValueMetaparams> metaparams = Cnn::CastToKeyValueMetaparams( stored.Ptr() );
	Twk::CString text;
	double offset = 0;
	if( !metaparams->GetValue( "Offset", text ) || !Twk::ParseDouble( text, offset ) ) {
		TWK_INTERNAL_ERROR( "the page network's offset is not a number" );
	}
	return offset;
}

// The page network's first score of the page; exactly two scores.
float PageScore( Cnn::IStorage* storage, IImage* page )
{
	// Runs the network on the page and reads the output of the layer feeding its main sink by
	// name. A missing sink and a missing output end in the same internal error as a wrong size.
	Cnn::CImageRunner runner( storage );
	runner.SetImageInput( page );
	runner.Run( false );
	Orlix::CSinkLayer* sink = storage->GetMainSinkLayer();
	const Twk::CPtr<Orlix::CDnnBlob> output = sink == nullptr ? nullptr : runner.GetOutput( sink->GetName() );
	// The size has to be checked before the copy below, which fills an array of exactly two
	// floats.
	if( output == nullptr || output->GetDataSize() != 2 ) {
		TWK_INTERNAL_ERROR( "the page network's output is not two scores" );
	}
	float scores[2] = {};
	output->CopyTo( scores, 2 );
	return scores[0];
}

// The bounds are half-open: in an image 100 wide, x = 99 is inside and x = 100 is not. One corner
// outside is enough for false.
bool LiesInside( const std::array<Twk::CPoint, 4>& corners, const Twk::CSize& size )
{
	for( const Twk::CPoint& corner : corners ) {
		if( corner.x < 0 || corner.x >= size.cx || corner.y < 0 || corner.y >= size.cy ) {
			return false;
		}
	}
	return true;
}

} // namespace

std::optional<Twk::CRect> TrimmedPageRect( const Twk::CSize& pageSize, double offset )
{
	const double margin = std::round( ( static_cast<double>( pageSize.cx ) + pageSize.cy ) * offset * 0.5 );
	// The negated comparison also refuses a NaN margin. For a 1000 by 1400 page and offset 0.02
	// the margin is 24, giving (24, 24, 976, 1376); a page 10 wide with margin 5 would have no
	// width left and gives none. Passing these tests also means the margin fits the int below.
	if( !( margin >= 0 ) || 2 * margin >= pageSize.cx || 2 * margin >= pageSize.cy ) {
		return std::nullopt;
	}
	const int d = static_cast<int>( margin );
	return Twk::CRect( d, d, pageSize.cx - d, pageSize.cy - d );
}

Twk::CPtr<IPageHypothesisClassificationResult> CroppedPageCheck( IImage* image, const std::array<Twk::CPoint, 4>& corners )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the cut-out page check needs an image" );
	}
	const Twk::CPtr<Cnn::IStorage> storage = CTolvarenCorePatternsManager::Get()->GetCnnStorage( CroppedPageModelName );
	const double offset = PageOffset( *storage );
	const Twk::CSize size = ImageSizeOf( image );
	// One converter is handed to the crop and then to the trim, so that it describes the whole way
	// from the image to the page returned.
	const Twk::CPtr<ICompoundCoordinatesConverter> pageConverter = CreateCompoundCoordinatesConverter( size );

	const Twk::CPtr<ISinglePageCropParams> cropParams = Twk::CreateObject<ISinglePageCropParams>( u"Image.SinglePageCropParams" );
	cropParams->SetOffset( offset );
	cropParams->SetFillColor( WhiteBlankImageColor );
	cropParams->SetCorners( corners );
	const Twk::CPtr<ISinglePageCropTransformer> cropper =
		Twk::CreateObject<ISinglePageCropTransformer>( u"Image.SinglePageCropTransform" );
	const Twk::CPtr<CPageHypothesisClassificationResult> result = new CPageHypothesisClassificationResult;
	// The same parameters serve this test and the transform, so they must be complete before it. A
	// refused quadrangle returns here without running the network, with neither page nor converter
	// set.
	if( !cropper->CanTransform( size, cropParams.Ptr() ) ) {
		result->SetClass( CPageHypothesisClassifier::Rejected );
		return Twk::CPtr<IPageHypothesisClassificationResult>( result.Ptr() );
	}
	const Twk::CPtr<IImage> page = cropper->Transform( image, cropParams.Ptr(), pageConverter.Ptr() );
	// The network sees the page with its margin still on; trimming comes later and affects only
	// the page handed back. The comparison is strict, so a score equal to the limit is rejected.
	const bool accepted = PageScore( storage.Ptr(), page.Ptr() ) > MinAcceptedPageScore;
	result->SetClass( accepted ? CPageHypothesisClassifier::Accepted : CPageHypothesisClassifier::Rejected );
	// A corner outside the image or an unusable margin leaves the page image null without changing
	// the class, so callers must expect an accepted result that has only a converter.
	if( LiesInside( corners, size ) ) {
		const std::optional<Twk::CRect> trimmed = TrimmedPageRect( ImageSizeOf( page.Ptr() ), offset );
		if( trimmed.has_value() ) {
			result->SetPageImage( CutRect( page.Ptr(), *trimmed, pageConverter.Ptr() ).Ptr() );
		}
	}
	result->SetPageConverter( pageConverter.Ptr() );
	return Twk::CPtr<IPageHypothesisClassificationResult>( result.Ptr() );
}

// Defined here because the header only forward-declares the type that the smart pointer member
// holds.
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

// Starts from a new result, whose class is 0 (accepted), and lets each selected check only keep or
// worsen it. With no check bits set the hypothesis is therefore accepted, without page or
// converter.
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
		// A count of 4 rejects, while 1 to 3 and anything above 4 only make the hypothesis
		// doubtful. Zero and negative counts leave it accepted.
		if( count == RejectingCount ) {
			result->SetClass( Rejected );
		} else if( count > 0 ) {
			result->SetClass( Doubtful );
		}
	}
	const Twk::CPtr<IDetectedObjectsCollection> objects = params->GetDetectedObjects();
	// A doubtful hypothesis is still checked because the text can reject it. Without detected
	// objects the check is skipped, even when its bit is set.
	if( ( checks & PHC_Text ) != 0 && result->GetClass() != Rejected && objects != nullptr ) {
		const Twk::CPtr<ICropTextChecher> checker = Twk::CreateObject<ICropTextChecher>( u"Image.CropTextChecker" );
		switch( checker->CheckCrop( corners, objects.Ptr() ) ) {
			// Answer 0 changes nothing, so a hypothesis the count made doubtful stays doubtful.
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
	// This check can do no more than make a hypothesis doubtful, so it runs only while the class
	// is still accepted.
	if( ( checks & PHC_CheckValue ) != 0 && result->GetClass() == Accepted ) {
		const int32_t value = params->GetCheckValue();
		// -1 means that no value was set and must not count as a low one. A value of 9 makes the
		// hypothesis doubtful and 10 leaves it accepted.
		if( value != -1 && value < MinCheckValue ) {
			result->SetClass( Doubtful );
		}
	}
	// Last in order, so that a hypothesis already rejected is spared the crop and the network run.
	if( ( checks & PHC_Network ) != 0 && result->GetClass() != Rejected ) {
		const Twk::CPtr<IPageHypothesisClassificationResult> check = CroppedPageCheck( image, corners );
		if( check->GetClass() == Rejected ) {
			result->SetClass( Rejected );
		}
		// Passing the network does not lift a doubtful class, and a doubtful result gets neither
		// page nor converter although the check may have produced both.
		if( result->GetClass() == Accepted ) {
			result->SetPageImage( check->GetPageImage().Ptr() );
			result->SetPageConverter( check->GetPageConverter().Ptr() );
		}
	}
	return Twk::CPtr<IPageHypothesisClassificationResult>( result.Ptr() );
}

} // namespace Image
