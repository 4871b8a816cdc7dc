/*
 * Runs page images, each with its feature array, through one network as a single batch and gives
 * back one float per image. The source blobs are sized for the batch and filled image by image by
 * the network's own fillers, which are found by type; the single sink is then copied out in the
 * same order. The one-image Classify is a batch of one. A network must be set or loaded before a
 * batch that is not empty, and IsValid guards the record both when storing and when loading.
 */
#include "image/identity/CnnPassportCropClassifier.h"

#include "image/models/SourceBlobFillers.h"
#include "image/module/Image.h"
#include "image/module/MathEngineStorage.h"
#include "image/module/Module.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnBlob.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

namespace Image {

TWK_REGISTER_CLASS( CCnnPassportCropClassifier, u"Image.CCnnPassportCropClassifier" );

namespace {

// The index of the one filler of the kind, -1 for none; a second one is an
// internal error.
template<class TFiller>
int FindFiller( const Orlix::CDnnWrapper& network )
{
	// The search goes on after a match, since stopping there would let a second filler of the kind
	// pass unnoticed.
	int found = -1;
	for( int i = 0; i < network.GetSourceBlobFillerCount(); i++ ) {
		if( dynamic_cast<TFiller*>( network.GetSourceBlobFiller( i ) ) != nullptr ) {
			if( found >= 0 ) {
				TWK_INTERNAL_ERROR( "a network with two fillers of one kind" );
			}
			found = i;
		}
	}
	return found;
}

} // namespace

float CCnnPassportCropClassifier::Classify( IImage* image, const Twk::CArray<float>& features )
{
	const Twk::CArray<Twk::CPtr<IImage>> images{ Twk::CPtr<IImage>( image ) };
	const Twk::CArray<Twk::CArray<float>> allFeatures{ features };
	Twk::CArray<float> values;
	Classify( images, allFeatures, values );
	TWK_ASSERT( values.size() == 1 );
	return values[0];
}

void CCnnPassportCropClassifier::Classify( const Twk::CArray<Twk::CPtr<IImage>>& images, const Twk::CArray<Twk::CArray<float>>& features,
	Twk::CArray<float>& values )
{
	TWK_ASSERT( images.size() == features.size() );
	values.clear();
	// An empty batch ends here with empty values, before the network is needed, so it works even
	// with no network loaded.
	if( images.empty() ) {
		return;
	}
	TWK_ASSERT( Network.GetDnn() != nullptr );
	const int count = static_cast<int>( images.size() );
	// Held until the sink is copied out: the source and sink blobs belong to the one Network, so a
	// second run in between would replace this run's input or results.
	const Twk::CCriticalSectionLock lock( runSection );
	Twk::CArray<Twk::CPtr<Orlix::CDnnBlob>> blobs;
	for( int i = 0; i < Network.GetSourceCount(); i++ ) {
		// Only these two dimensions of the network's own description are replaced; three images
		// give a sequence of 3 with batch width 1, the rest as stored.
		Orlix::CBlobDesc desc = Network.GetSourceBlobDesc( i );
		// Batch length N, batch width 1.
		desc.SetDimSize( Orlix::BD_Sequence, count );
		desc.SetDimSize( Orlix::BD_Batch, 1 );
		blobs.push_back( Orlix::CDnnBlob::CreateBlob( Network.GetMathEngine(), desc ) );
		Network.SetSourceBlob( i, blobs.back() );
	}
	// A filler's index is also used as the index of its blob, so filler i must serve source i.
	const int imageIndex = FindFiller<IImageSourceBlobFiller>( Network );
	if( imageIndex < 0 ) {
		TWK_INTERNAL_ERROR( "a network without an image filler" );
	}
	const int geometryIndex = FindFiller<IGeometryFeaturesSourceBlobFiller>( Network );
	auto* imageFiller = static_cast<IImageSourceBlobFiller*>( Network.GetSourceBlobFiller( imageIndex ) );
	auto* geometryFiller = geometryIndex < 0 ? nullptr : static_cast<IGeometryFeaturesSourceBlobFiller*>( Network.GetSourceBlobFiller( geometryIndex ) );
	for( int i = 0; i < count; i++ ) {
		imageFiller->FillBlob( images[static_cast<size_t>( i )].Ptr(), *blobs[static_cast<size_t>( imageIndex )], i );
		if( geometryFiller != nullptr ) {
			geometryFiller->FillBlob( features[static_cast<size_t>( i )], *blobs[static_cast<size_t>( geometryIndex )], i );
		}
	}
	Network.RunOnce();
	Twk::CArray<Twk::CPtr<Orlix::CDnnBlob>> sinks;
	Network.GetSinkBlobs( sinks );
	TWK_ASSERT( sinks.size() == 1 && sinks[0] != nullptr );
	// One value per image is required; any other size would break the match between values[i] and
	// images[i].
	TWK_ASSERT( sinks[0]->GetDataSize() == count );
	values.resize( static_cast<size_t>( count ) );
	sinks[0]->CopyTo( values.data(), count );
}

bool CCnnPassportCropClassifier::IsValid() const
{
	if( !Network.IsValid() ) {
		return false;
	}
	// A filler of another kind is refused because Classify would never call it and its blob would
	// stay unfilled.
	for( int i = 0; i < Network.GetSourceBlobFillerCount(); i++ ) {
		Orlix::IDnnSourceBlobFiller* filler = Network.GetSourceBlobFiller( i );
		if( dynamic_cast<IImageSourceBlobFiller*>( filler ) == nullptr && dynamic_cast<IGeometryFeaturesSourceBlobFiller*>( filler ) == nullptr ) {
			return false;
		}
	}
	return true;
}

void CCnnPassportCropClassifier::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		// Tested before the first write, so an invalid classifier leaves no partial record.
		if( !IsValid() ) {
			archive.ThrowBadArchive();
		}
		archive.WriteCompact( 0 );
	} else if( archive.ReadCompact() != 0 ) {
		archive.ThrowBadArchive();
	}
	Cnn::ReadMathEngine( [this]( Orlix::IMathEngine& engine ) {
		Network.SetMathEngine( engine );
		return 0;
	} );
	Network.Serialize( archive );
	if( archive.IsStoring() ) {
		archive.Write( &Tag, sizeof( Tag ) );
	} else {
		archive.Read( &Tag, sizeof( Tag ) );
	}
	if( !IsValid() ) {
		archive.ThrowBadArchive();
	}
}

} // namespace Image
