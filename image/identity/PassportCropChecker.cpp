/*
 * Scores page images by stretching them to one fixed size and passing them as a single batch to
 * the first-page or second-page classifier. Both classifiers are fetched together at the first
 * Check, replacing the empty ones from the constructor, and are kept for later calls.
 */
#include "image/identity/PassportCropChecker.h"

#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/transform/StretchTransformer.h"

#include "framework/Errors.h"

namespace Image {

namespace {

constexpr int PageSide = 80;

Twk::CPtr<ICnnPassportCropClassifier> AsClassifier( const Twk::CPtr<Twk::IObject>& object )
{
	// An object of another type becomes null here and is stopped by the assertion.
	const Twk::CPtr<ICnnPassportCropClassifier> classifier( dynamic_cast<ICnnPassportCropClassifier*>( object.Ptr() ) );
	TWK_ASSERT( classifier != nullptr );
	return classifier;
}

} // namespace

CPassportCropChecker::CPassportCropChecker() :
	FirstPageClassifier( new CCnnPassportCropClassifier ),
	SecondPageClassifier( new CCnnPassportCropClassifier )
{
}

CPassportCropChecker::~CPassportCropChecker()
{
	SecondPageClassifier.Release();
	FirstPageClassifier.Release();
}

void CPassportCropChecker::Check( const Twk::CArray<Twk::CPtr<IImage>>& images, bool firstPages, const Twk::CArray<Twk::CArray<float>>& features,
	Twk::CArray<double>& scores )
{
	if( !Loaded ) {
		// The cache gives each thread its own pair, so no classifier is
		// shared with another thread.
		Twk::CPtr<Twk::IObject> first;
		Twk::CPtr<Twk::IObject> second;
		CTolvarenCorePatternsManager::Get()->GetPassportPagesClassifier( first, second );
		// Loaded is set only once both conversions succeed, so after an error the next check
		// fetches the pair again.
		FirstPageClassifier = AsClassifier( first );
		SecondPageClassifier = AsClassifier( second );
		Loaded = true;
	}
	Twk::CArray<Twk::CPtr<IImage>> stretched;
	stretched.reserve( images.size() );
	for( const Twk::CPtr<IImage>& image : images ) {
		TWK_ASSERT( image != nullptr );
		// The order is kept, so stretched[i] still belongs to features[i].
		stretched.push_back( StretchImageToSize( image.Ptr(), Twk::CSize( PageSide, PageSide ), 0, 0, 0, nullptr ) );
	}
	Twk::CArray<float> values;
	( firstPages ? FirstPageClassifier : SecondPageClassifier )->Classify( stretched, features, values );
	scores.resize( values.size() );
	for( size_t i = 0; i < values.size(); i++ ) {
		// Turns the network's value round: 0.2 becomes a score of 0.8.
		scores[i] = static_cast<double>( 1.f - values[i] );
	}
}

} // namespace Image
