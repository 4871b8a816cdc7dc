/*
 * Ties a network to the names, shapes and fillers of its source layers and carries the whole set
 * through archives. SetDnn or a loading Serialize fills the wrapper; callers then hand blobs to
 * SetSourceBlob, call RunOnce and collect results with GetSinkBlobs. The names, shapes and fillers
 * are parallel arrays in the network's source order, so one index serves all three. Changing the
 * engine and copying between holders both work by writing a record to memory and reading it back.
 */
#include "platform/ml/DnnWrapper.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnBlob.h"
#include "platform/ml/MathEngine.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/File.h"

namespace Orlix {

namespace {

constexpr int WrapperVersion = 0;

// One routine for both directions, so the field order stays the same: the type, then the
// dimensions from 0 to BD_Count - 1. When loading, a type other than CT_Float or CT_Int, or a
// dimension of 0, is a bad archive.
void SerializeDesc( Twk::CArchive& archive, CBlobDesc& desc )
{
	if( archive.IsStoring() ) {
		archive.WriteCompact( static_cast<uint64_t>( desc.GetDataType() ) );
		for( int dim = 0; dim < BD_Count; dim++ ) {
			archive.WriteCompact( static_cast<uint64_t>( desc.DimSize( dim ) ) );
		}
		return;
	}
	const uint64_t type = archive.ReadCompact();
	if( type != CT_Float && type != CT_Int ) {
		archive.ThrowBadArchive();
	}
	desc = CBlobDesc( static_cast<TBlobType>( type ) );
	for( int dim = 0; dim < BD_Count; dim++ ) {
		const uint64_t size = archive.ReadCompact( CBlobDesc::MaxDimension );
		if( size < 1 ) {
			archive.ThrowBadArchive();
		}
		desc.SetDimSize( dim, static_cast<int>( size ) );
	}
	if( !desc.FitsLimit() ) {
		archive.ThrowBadArchive();
	}
}

} // namespace

CDnnWrapper::CDnnWrapper() :
	engine( GetDefaultMathEngine() )
{
}

CDnnWrapper::~CDnnWrapper() = default;

void CDnnWrapper::SetDnn( CDnn& network, const Twk::CArray<Twk::CPtr<IDnnSourceBlobFiller>>& newFillers, const Twk::CArray<CBlobDesc>& descs )
{
	// Engines are compared by address. All the checks come before the first assignment, so a
	// failed one leaves the wrapper's members as they were.
	TWK_ASSERT( &network.GetMathEngine() == engine.Ptr() );
	Twk::CArray<Twk::CString> names;
	network.GetSourceLayerNames( names );
	TWK_ASSERT( newFillers.size() == names.size() && descs.size() == names.size() );
	for( const auto& filler : newFillers ) {
		TWK_ASSERT( filler != nullptr );
	}
	dnn = Twk::CPtr<CDnn>( &network );
	sourceNames = std::move( names );
	sourceDescs = descs;
	fillers = newFillers;
}

void CDnnWrapper::SetMathEngine( IMathEngine& newEngine )
{
	if( &newEngine == engine.Ptr() ) {
		return;
	}
	// Set even when there is no network yet, because a later loading Serialize builds its network
	// on this engine.
	engine = Twk::CPtr<IMathEngine>( &newEngine );
	if( dnn == nullptr ) {
		return;
	}
	// The inner scope destroys the storing archive before the file's bytes are detached for
	// reading.
	Twk::CMemoryFile file;
	{
		Twk::CArchive store( file, Twk::CArchive::store );
		dnn->Serialize( store );
	}
	Twk::CMemoryFile reading( file.DetachBytes() );
	Twk::CArchive load( reading, Twk::CArchive::load );
	const Twk::CPtr<CDnn> moved( new CDnn( newEngine ) );
	moved->Serialize( load );
	// Only the network object is replaced; names, shapes and fillers still apply, as the layers
	// come from the same record. A pointer taken earlier from GetDnn does not refer to the new
	// network.
	dnn = moved;
}

const CBlobDesc& CDnnWrapper::GetSourceBlobDesc( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetSourceCount() );
	return sourceDescs[static_cast<size_t>( index )];
}

const Twk::CString& CDnnWrapper::GetSourceName( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetSourceCount() );
	return sourceNames[static_cast<size_t>( index )];
}

void CDnnWrapper::SetSourceBlob( int index, const Twk::CPtr<CDnnBlob>& blob )
{
	TWK_ASSERT( dnn != nullptr && index >= 0 && index < GetSourceCount() && blob != nullptr );
	// The layer is looked up by name at each call, so the lookup still reaches the right network
	// after SetMathEngine has replaced it.
	const Twk::CPtr<CBaseLayer> layer = dnn->GetLayer( sourceNames[static_cast<size_t>( index )] );
	CSourceLayer* source = dynamic_cast<CSourceLayer*>( layer.Ptr() );
	TWK_ASSERT( source != nullptr );
	source->SetBlob( blob );
}

IDnnSourceBlobFiller* CDnnWrapper::GetSourceBlobFiller( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetSourceBlobFillerCount() );
	return fillers[static_cast<size_t>( index )].Ptr();
}

void CDnnWrapper::RunOnce()
{
	TWK_ASSERT( dnn != nullptr );
	dnn->RunOnce();
}

void CDnnWrapper::GetSinkBlobs( Twk::CArray<Twk::CPtr<CDnnBlob>>& blobs ) const
{
	blobs.clear();
	if( dnn == nullptr ) {
		return;
	}
	Twk::CArray<Twk::CString> names;
	dnn->GetSinkLayerNames( names );
	for( const Twk::CString& name : names ) {
		const Twk::CPtr<CBaseLayer> layer = dnn->GetLayer( name );
		// The cast is unchecked and relies on GetSinkLayerNames naming only CSinkLayer objects.
		blobs.push_back( static_cast<const CSinkLayer*>( layer.Ptr() )->GetBlob() );
	}
}

bool CDnnWrapper::IsValid() const
{
	if( dnn == nullptr || sourceNames.empty() || fillers.size() != sourceNames.size() ) {
		return false;
	}
	Twk::CArray<Twk::CString> sinks;
	dnn->GetSinkLayerNames( sinks );
	if( sinks.empty() ) {
		return false;
	}
	for( const auto& filler : fillers ) {
		if( filler == nullptr ) {
			return false;
		}
	}
	return true;
}

void CDnnWrapper::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		TWK_ASSERT( dnn != nullptr );
		archive.SerializeVersion( WrapperVersion );
		dnn->Serialize( archive );
		archive.WriteCompact( fillers.size() );
		for( size_t i = 0; i < fillers.size(); i++ ) {
			archive.WriteObject( fillers[i].Ptr() );
			SerializeDesc( archive, sourceDescs[i] );
		}
		return;
	}
	if( archive.ReadCompact() != WrapperVersion ) {
		archive.ThrowBadArchive();
	}
	// The load builds everything in locals and assigns the members only at the end, so an
	// exception on a bad record leaves the previous network, names, shapes and fillers in place.
	const Twk::CPtr<CDnn> loaded( new CDnn( *engine ) );
	loaded->Serialize( archive );
	Twk::CArray<Twk::CString> names;
	loaded->GetSourceLayerNames( names );
	// The stored count must equal the number of sources the loaded network reports: with two
	// source layers, a count of 3 is refused before any filler is read.
	if( archive.ReadCompact() != names.size() ) {
		archive.ThrowBadArchive();
	}
	Twk::CArray<Twk::CPtr<IDnnSourceBlobFiller>> loadedFillers;
	Twk::CArray<CBlobDesc> descs( names.size() );
	for( size_t i = 0; i < names.size(); i++ ) {
		const Twk::CPtr<IDnnSourceBlobFiller> filler = archive.ReadObjectAs<IDnnSourceBlobFiller>();
		if( filler == nullptr ) {
			archive.ThrowBadArchive();
		}
		loadedFillers.push_back( filler );
		SerializeDesc( archive, descs[i] );
	}
	dnn = loaded;
	sourceNames = std::move( names );
	sourceDescs = std::move( descs );
	fillers = std::move( loadedFillers );
}

void CDnnCopyableWeights::CopyWeightsFrom( const IDnnWrapperAccess& source )
{
	Twk::CMemoryFile file;
	{
		Twk::CArchive store( file, Twk::CArchive::store );
		// Serialize is non-const because it also loads; its storing branch reassigns none of the
		// wrapper's members. The source must hold a network, or the assertion there fails.
		const_cast<CDnnWrapper&>( source.GetDnnWrapper() ).Serialize( store );
	}
	Twk::CMemoryFile reading( file.DetachBytes() );
	Twk::CArchive load( reading, Twk::CArchive::load );
	GetDnnWrapper().Serialize( load );
}

void CDnnLoadableWrapper::LoadWrapper( IMathEngine& engine, Twk::CArchive& archive )
{
	TWK_ASSERT( archive.IsLoading() );
	// The engine must be set first, since Serialize creates the network on the wrapper's current
	// engine. A network already held is moved to that engine, then replaced by the loaded one.
	GetDnnWrapper().SetMathEngine( engine );
	GetDnnWrapper().Serialize( archive );
}

void CDnnLoadableWrapper::StoreWrapper( Twk::CArchive& archive ) const
{
	TWK_ASSERT( archive.IsStoring() );
	const_cast<CDnnWrapper&>( GetDnnWrapper() ).Serialize( archive );
}

} // namespace Orlix
