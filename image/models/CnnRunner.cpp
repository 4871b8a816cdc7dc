/*
 * Feeds a stored network, runs it once and keeps copies of its results by name. Inputs are
 * gathered over one or more calls: each takes the storage's run lock if this runner lacks it,
 * fills a source blob and flips a flag in a map of source names. Run refuses unset flags, copies
 * the sink blobs while still holding the lock, then clears the flags and gives the lock up.
 * Outputs can be read later without the lock, since they are the runner's own copies.
 */
#include "image/models/CnnRunner.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"

#include "platform/ml/Dnn.h"

#include "framework/Memory.h"

namespace Image::Cnn {

CRunner::CRunner( IStorage* storage ) :
	storage( storage )
{
	TWK_ASSERT( storage != nullptr );
	turn = std::unique_lock<Twk::CCriticalSection>( storage->GetRunSection(), std::defer_lock );
	ResetInputs();
}

CRunner::~CRunner()
{
	// The lock refers to a section of the storage, so it is given up before the storage is
	// released; left to the member's own destructor, it would be unlocked after that.
	if( turn.owns_lock() ) {
		turn.unlock();
	}
	outputs.clear();
	inputs.clear();
	storage.Release();
}

void CRunner::TakeTurn()
{
	// A second input of the same run comes here with the lock held, and std::unique_lock throws
	// when locked twice.
	if( !turn.owns_lock() ) {
		turn.lock();
	}
}

void CRunner::ResetInputs()
{
	if( turn.owns_lock() ) {
		turn.unlock();
	}
	inputs.clear();
	Orlix::CDnn* network = storage->GetNetwork();
	// Without a network the map stays empty, so Run finds no unset input and the error comes from
	// Network instead.
	if( network == nullptr ) {
		return;
	}
	Twk::CArray<Twk::CString> names;
	storage->GetSourceLayerNames( names );
	for( const Twk::CString& name : names ) {
		inputs[name] = false;
	}
}

Orlix::CDnn& CRunner::Network() const
{
	Orlix::CDnn* network = storage->GetNetwork();
	if( network == nullptr ) {
		TWK_INTERNAL_ERROR( "the CNN storage has no network" );
	}
	return *network;
}

void CRunner::SetBatch( int objectCount )
{
	// -1 means that no input has fixed the count yet. After an input of 4 objects another of 4
	// passes and one of 5 is an error; Run puts -1 back when it ends.
	if( batch != -1 && batch != objectCount ) {
		TWK_INTERNAL_ERROR( "the inputs of one run have other object counts" );
	}
	batch = objectCount;
}

// The caller must hold the turn, as this may replace the blob of a layer that the storage's
// runners share. A blob of equal dimensions and type is kept as it is, so the caller has to write
// every object.
Orlix::CDnnBlob& CRunner::PrepareSourceBlob( const Twk::CString& name, const Orlix::CBlobDesc& desc )
{
	Orlix::CSourceLayer* layer = storage->GetSourceLayer( name );
	if( layer == nullptr ) {
		TWK_INTERNAL_ERROR( "the network has no source layer of that name" );
	}
	const Twk::CPtr<Orlix::CDnnBlob>& current = layer->GetBlob();
	if( current == nullptr || !current->GetDesc().HasEqualDimensions( desc ) || current->GetDataType() != desc.GetDataType() ) {
		layer->SetBlob( Orlix::CDnnBlob::CreateBlob( storage->GetMathEngine(), desc.GetDataType(), desc ) );
	}
	return *layer->GetBlob();
}

void CRunner::MarkInputSet( const Twk::CString& name )
{
	// The kept outputs belong to earlier inputs, so GetOutput refuses them from here until the
	// next run succeeds.
	ran = false;
	const auto found = inputs.find( name );
	TWK_ASSERT( found != inputs.end() );
	found->second = true;
}

void CRunner::SetInput( const Twk::CString& name, const Twk::CArray<Twk::CArray<float>>& buffers, const CInputDims& dims )
{
	Network();
	TWK_ASSERT( !name.empty() );
	TWK_ASSERT( dims.Objects >= 1 && dims.Height >= 1 && dims.Width >= 1 && dims.Channels >= 1 );
	const int64_t objectSize = static_cast<int64_t>( dims.Height ) * dims.Width * dims.Channels;
	for( const Twk::CArray<float>& buffer : buffers ) {
		TWK_ASSERT( static_cast<int64_t>( buffer.size() ) == objectSize );
	}
	TWK_ASSERT( static_cast<int64_t>( buffers.size() ) == dims.Objects );

	Twk::CMemoryManagerSwitcher modelManager( storage->GetMemoryManager() );
	SetBatch( dims.Objects );
	// 64-bit sizes: an input the engine cannot hold is refused before any blob.
	if( objectSize > Orlix::CBlobDesc::MaxBlobSize / dims.Objects ) {
		// Dividing the limit avoids multiplying by the object count: with a limit of 100 and 3
		// objects, 33 floats each pass and 34 are refused.
		RaiseImageTooBig();
	}
	Orlix::CBlobDesc desc( Orlix::CT_Float );
	desc.SetDimSize( Orlix::BD_Batch, dims.Objects );
	desc.SetDimSize( Orlix::BD_Height, dims.Height );
	desc.SetDimSize( Orlix::BD_Width, dims.Width );
	desc.SetDimSize( Orlix::BD_Channels, dims.Channels );
	TakeTurn();
	Orlix::CDnnBlob& blob = PrepareSourceBlob( name, desc );
	for( int i = 0; i < batch; i++ ) {
		blob.SetObjectData( i, buffers[static_cast<size_t>( i )].data() );
	}
	MarkInputSet( name );
}

void CRunner::Run( bool largePool )
{
	TakeTurn();
	// Whatever happens, the turn ends with the run and no input stays set.
	struct CTurnEnd {
		CRunner& Runner;
		~CTurnEnd()
		{
			Runner.ResetInputs();
			Runner.batch = -1;
		}
	} turnEnd{ *this };
	Twk::CMemoryManagerSwitcher modelManager( storage->GetMemoryManager() );
	Orlix::CPoolBlobSizeLimitSwitcher poolLimit( storage->GetMathEngine(), largePool ? Orlix::PBSL_Large : Orlix::PBSL_Default );
	for( const auto& [name, set] : inputs ) {
		if( !set ) {
			TWK_INTERNAL_ERROR( "an input of the network was not set" );
		}
	}
	Orlix::CDnn& network = Network();
	network.RunOnce();
	// The sinks' blobs belong to the network: the next turn overwrites them.
	outputs.clear();
	Twk::CArray<Twk::CString> names;
	storage->GetSinkLayerNames( names );
	for( const Twk::CString& name : names ) {
		Orlix::CSinkLayer* sink = storage->GetSinkLayer( name );
		TWK_ASSERT( sink != nullptr );
		const Twk::CPtr<Orlix::CDnnBlob>& blob = sink->GetBlob();
		outputs[name] = blob == nullptr ? Twk::CPtr<Orlix::CDnnBlob>() : blob->GetCopy();
	}
	ran = true;
	if( largePool ) {
		network.CleanUp( true );
	}
}

void CRunner::GetOutput( Twk::CPtr<Orlix::CDnnBlob>& blob, const Twk::CString& name ) const
{
	// Released first, so the caller holds null and not an older result when the name is unknown,
	// the sink had no blob or the error is raised.
	blob.Release();
	if( !ran ) {
		TWK_INTERNAL_ERROR( "the network's outputs are read before a run" );
	}
	const auto found = outputs.find( name );
	if( found == outputs.end() || found->second == nullptr ) {
		return;
	}
	Twk::CMemoryManagerSwitcher modelManager( storage->GetMemoryManager() );
	blob = found->second->GetCopy();
}

Twk::CPtr<Orlix::CDnnBlob> CRunner::GetOutput( const Twk::CString& name ) const
{
	Twk::CPtr<Orlix::CDnnBlob> blob;
	GetOutput( blob, name );
	return blob;
}

void CImageRunner::SetImagesInput( const Twk::CArray<Twk::CPtr<IImage>>& images, const Twk::CString& name )
{
	Network();
	TWK_ASSERT( !name.empty() );
	TWK_ASSERT( !images.empty() );
	for( const Twk::CPtr<IImage>& image : images ) {
		TWK_ASSERT( image != nullptr );
	}

	Twk::CMemoryManagerSwitcher modelManager( GetStorage().GetMemoryManager() );
	SetBatch( static_cast<int>( images.size() ) );
	const Twk::CPtr<IImageSourceBlobFiller> filler = Twk::CheckedCast<IImageSourceBlobFiller>( GetStorage().GetImageSourceBlobFiller( name ) );
	if( filler == nullptr ) {
		TWK_INTERNAL_ERROR( "the input has no image filler" );
	}
	const auto sizeOf = []( const Twk::CPtr<IImage>& image ) {
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		return Twk::CSize( info->GetWidth(), info->GetHeight() );
	};
	const Twk::CSize firstSize = sizeOf( images[0] );
	Orlix::CBlobDesc objectDesc;
	// Each image is described as a blob of one object and compared with the first. With a filler
	// that resamples to a target size, images of 100 x 50 and 200 x 80 match; with one that keeps
	// each image's size they do not, and the error comes before the source blob is touched.
	filler->DescribeBlob( objectDesc, firstSize, 1 );
	for( const Twk::CPtr<IImage>& image : images ) {
		Orlix::CBlobDesc desc;
		filler->DescribeBlob( desc, sizeOf( image ), 1 );
		if( !desc.HasEqualDimensions( objectDesc ) ) {
			TWK_INTERNAL_ERROR( "the images of an input give objects of other shapes" );
		}
	}
	Orlix::CBlobDesc desc;
	filler->DescribeBlob( desc, firstSize, static_cast<int>( images.size() ) );
	TakeTurn();
	Orlix::CDnnBlob& blob = PrepareSourceBlob( name, desc );
	for( size_t i = 0; i < images.size(); i++ ) {
		filler->FillObject( images[i].Ptr(), static_cast<int>( i ), blob );
	}
	MarkInputSet( name );
}

void CImageRunner::SetImageInput( IImage* image )
{
	Orlix::CSourceLayer* source = GetStorage().GetMainSourceLayer();
	if( source == nullptr ) {
		TWK_INTERNAL_ERROR( "the network has no main source layer" );
	}
	SetImagesInput( Twk::CArray<Twk::CPtr<IImage>>{ Twk::CPtr<IImage>( image ) }, source->GetName() );
}

} // namespace Image::Cnn
