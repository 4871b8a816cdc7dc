/*
 * Keeps a network of named layers, puts them in dependency order and runs them over their blobs.
 * Adding a layer or connecting an input only records names and clears the ordered flag; the next
 * run resolves the names, checks the graph and caches the run order with each layer's producers. A
 * run then hands producer blobs to consumers and reshapes a layer only when its input shapes
 * changed or its output is gone. Loading creates layers through the class registry and checks the
 * finished graph at once.
 */
#include "platform/ml/Dnn.h"
#include "platform/ml/ClassRegistry.h"

#include "framework/Archive.h"
#include "framework/Errors.h"


namespace Orlix {

namespace {

constexpr int LayerVersion = 0;
constexpr int DnnVersion = 0;
constexpr uint64_t MaxLayerInputs = 64;

CClassRegistry<CBaseLayer>& LayerClasses()
{
	// A function-local static is built on first use, so registrations made by static objects in
	// other source files work whatever order those files are initialized in.
	static CClassRegistry<CBaseLayer> classes;
	return classes;
}

// The same broken graph is bad data when it comes from an archive and a programming error
// otherwise. It does not return, so callers may go on to use what they have just checked.
[[noreturn]] void Fail( const Twk::CArchive* loading, const char* what )
{
	if( loading != nullptr ) {
		loading->ThrowBadArchive();
	}
	TWK_INTERNAL_ERROR( what );
}

} // namespace

void RegisterLayerClass( const char* name, TCreateLayerFunction create, const std::type_info& type )
{
	LayerClasses().Register( name, create, type );
}

Twk::CPtr<CBaseLayer> CreateLayer( const Twk::CString& name )
{
	return LayerClasses().Create( name );
}

Twk::CString GetLayerClassName( const CBaseLayer& layer )
{
	return LayerClasses().NameOf( layer );
}

void CBaseLayer::SetName( const Twk::CString& newName )
{
	TWK_ASSERT( dnn == nullptr );
	name = newName;
}

void CBaseLayer::Connect( const Twk::CString& layerName )
{
	TWK_ASSERT( !layerName.empty() );
	inputNames.push_back( layerName );
	// The name is not looked up here, so a layer may be connected to one that is added later.
	// Clearing the flag makes the next run resolve the links again.
	if( dnn != nullptr ) {
		dnn->ordered = false;
	}
}

IMathEngine& CBaseLayer::MathEngine() const
{
	TWK_ASSERT( dnn != nullptr );
	return dnn->GetMathEngine();
}

void CBaseLayer::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( LayerVersion );
	if( archive.IsStoring() ) {
		archive << name;
		archive.WriteCompact( inputNames.size() );
		for( const Twk::CString& input : inputNames ) {
			archive << input;
		}
	} else {
		// Loading replaces the name, and a network indexes its layers by name, so a layer must be
		// loaded before it is added.
		TWK_ASSERT( dnn == nullptr );
		archive >> name;
		const uint64_t count = archive.ReadCompact( MaxLayerInputs );
		inputNames.clear();
		for( uint64_t i = 0; i < count; i++ ) {
			Twk::CString input;
			archive >> input;
			inputNames.push_back( std::move( input ) );
		}
	}
	SerializeParams( archive );
}

void CSourceLayer::Reshape()
{
	TWK_ASSERT( outputBlob != nullptr );
	outputDesc = outputBlob->GetDesc();
}

CDnn::CDnn( IMathEngine& engine ) :
	engine( &engine )
{
}

CDnn::~CDnn()
{
	// Layers are counted objects and may outlive the network. Clearing the back pointer keeps them
	// from reaching a destroyed network and lets them join another.
	for( const Twk::CPtr<CBaseLayer>& layer : layers ) {
		layer->dnn = nullptr;
	}
}

void CDnn::AddLayer( CBaseLayer& layer )
{
	TWK_ASSERT( layer.dnn == nullptr );
	TWK_ASSERT( !layer.name.empty() && !HasLayer( layer.name ) );
	// The size before the push is the index the layer is about to get.
	byName[layer.name] = layers.size();
	layers.push_back( Twk::CPtr<CBaseLayer>( &layer ) );
	layer.dnn = this;
	ordered = false;
}

Twk::CPtr<CBaseLayer> CDnn::GetLayer( const Twk::CString& name ) const
{
	const auto found = byName.find( name );
	return found == byName.end() ? Twk::CPtr<CBaseLayer>() : layers[found->second];
}

void CDnn::GetLayerList( Twk::CArray<Twk::CString>& names ) const
{
	names.clear();
	for( const Twk::CPtr<CBaseLayer>& layer : layers ) {
		names.push_back( layer->name );
	}
}

void CDnn::GetSourceLayerNames( Twk::CArray<Twk::CString>& names ) const
{
	names.clear();
	for( const Twk::CPtr<CBaseLayer>& layer : layers ) {
		if( dynamic_cast<const CSourceLayer*>( layer.Ptr() ) != nullptr ) {
			names.push_back( layer->name );
		}
	}
}

void CDnn::GetSinkLayerNames( Twk::CArray<Twk::CString>& names ) const
{
	names.clear();
	for( const Twk::CPtr<CBaseLayer>& layer : layers ) {
		if( dynamic_cast<const CSinkLayer*>( layer.Ptr() ) != nullptr ) {
			names.push_back( layer->name );
		}
	}
}

void CDnn::Order( const Twk::CArchive* loading )
{
	const size_t count = layers.size();
	// Each layer's producers, and how many inputs each still waits for.
	Twk::CArray<Twk::CArray<size_t>> consumers( count );
	Twk::CArray<size_t> waiting( count, 0 );
	Twk::CArray<Twk::CArray<CBaseLayer*>> inputs( count );
	for( size_t i = 0; i < count; i++ ) {
		CBaseLayer& layer = *layers[i];
		const int inputCount = layer.GetInputCount();
		if( inputCount < layer.MinInputCount() || inputCount > layer.MaxInputCount() ) {
			Fail( loading, "a layer has a wrong number of inputs" );
		}
		for( const Twk::CString& input : layer.inputNames ) {
			const auto found = byName.find( input );
			if( found == byName.end() ) {
				Fail( loading, "a layer reads a layer that is not in the network" );
			}
			CBaseLayer& producer = *layers[found->second];
			if( !producer.HasOutput() ) {
				Fail( loading, "a layer reads a layer without output" );
			}
			inputs[i].push_back( &producer );
			consumers[found->second].push_back( i );
			// A layer that reads the same producer twice waits for two and is listed twice among
			// its consumers, so the count still comes down to zero.
			waiting[i]++;
		}
	}
	// Kahn's order, the layers that wait for nothing in the order added.
	Twk::CArray<size_t> ready;
	for( size_t i = 0; i < count; i++ ) {
		if( waiting[i] == 0 ) {
			ready.push_back( i );
		}
	}
	Twk::CArray<size_t> sorted;
	for( size_t next = 0; next < ready.size(); next++ ) {
		const size_t i = ready[next];
		sorted.push_back( i );
		for( const size_t consumer : consumers[i] ) {
			if( --waiting[consumer] == 0 ) {
				ready.push_back( consumer );
			}
		}
	}
	// Layers on a cycle, or behind one, never reach a count of zero and so are missing from the
	// sorted list. A layer that reads itself is caught this way too.
	if( sorted.size() != count ) {
		Fail( loading, "the layers of the network make a cycle" );
	}
	// The members change only after the checks have passed. Both arrays follow run order: with a
	// dense layer added before its source, order is source, dense and producers is {}, {source}.
	order.clear();
	producers.clear();
	for( const size_t i : sorted ) {
		order.push_back( layers[i].Ptr() );
		producers.push_back( std::move( inputs[i] ) );
	}
	ordered = true;
}

void CDnn::RunOnce()
{
	if( !ordered ) {
		Order( nullptr );
	}
	for( size_t i = 0; i < order.size(); i++ ) {
		CBaseLayer& layer = *order[i];
		if( dynamic_cast<CSourceLayer*>( &layer ) != nullptr ) {
			if( layer.outputBlob == nullptr ) {
				TWK_INTERNAL_ERROR( "a source layer has no blob" );
			}
			layer.Reshape();
			continue;
		}
		const Twk::CArray<CBaseLayer*>& inputs = producers[i];
		// Empty shapes mean a first run or one after CleanUp. A sink never has an output blob, so
		// the missing blob counts only for layers with output.
		bool changed = layer.inputDescs.size() != inputs.size() || ( layer.HasOutput() && layer.outputBlob == nullptr );
		layer.inputBlobs.resize( inputs.size() );
		layer.inputDescs.resize( inputs.size() );
		for( size_t k = 0; k < inputs.size(); k++ ) {
			const Twk::CPtr<CDnnBlob>& blob = inputs[k]->outputBlob;
			// Producers come earlier in the order, so their blobs exist by now.
			TWK_ASSERT( blob != nullptr );
			if( !( layer.inputDescs[k] == blob->GetDesc() ) ) {
				layer.inputDescs[k] = blob->GetDesc();
				changed = true;
			}
			// Taken on each run even when the shape is the same, since a caller may have set
			// another source blob of equal shape.
			layer.inputBlobs[k] = blob;
		}
		if( changed ) {
			layer.Reshape();
			if( layer.HasOutput() ) {
				if( !layer.outputDesc.FitsLimit() ) {
					Twk::GenerateMemoryException();
				}
				if( layer.outputBlob == nullptr || !( layer.outputBlob->GetDesc() == layer.outputDesc ) ) {
					// Lets go of the old blob first, so this layer does not hold two while the new
					// one is allocated.
					layer.outputBlob.Release();
					layer.outputBlob = CDnnBlob::CreateBlob( *engine, layer.outputDesc );
				}
			}
		}
		layer.RunOnce();
	}
}

void CDnn::CleanUp( bool total )
{
	for( const Twk::CPtr<CBaseLayer>& layer : layers ) {
		const bool source = dynamic_cast<const CSourceLayer*>( layer.Ptr() ) != nullptr;
		// Source blobs come from the caller and cannot be recomputed, so a partial clean-up keeps
		// them and the network can run again.
		if( !source || total ) {
			layer->outputBlob.Release();
		}
		layer->inputBlobs.clear();
		// With no remembered shapes, the next run reshapes the layers that have inputs.
		layer->inputDescs.clear();
	}
	if( total ) {
		engine->CleanUp();
	}
}

void CDnn::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( DnnVersion );
	if( archive.IsStoring() ) {
		archive.WriteCompact( layers.size() );
		for( const Twk::CPtr<CBaseLayer>& layer : layers ) {
			const Twk::CString className = GetLayerClassName( *layer );
			if( className.empty() ) {
				TWK_INTERNAL_ERROR( "a layer of an unregistered class cannot be stored" );
			}
			archive << className;
			layer->Serialize( archive );
		}
		return;
	}
	TWK_ASSERT( layers.empty() );
	// A layer record takes at least its class name, version, name and inputs.
	const uint64_t count = archive.ReadCompact( MaxLayerCount );
	archive.CheckCount( count, 4 );
	for( uint64_t i = 0; i < count; i++ ) {
		Twk::CString className;
		archive >> className;
		const Twk::CPtr<CBaseLayer> layer = CreateLayer( className );
		if( layer == nullptr ) {
			archive.ThrowBadArchive();
		}
		layer->Serialize( archive );
		// Checked before AddLayer, whose assertions would report the same fault as an internal
		// error instead of a bad archive.
		if( layer->name.empty() || HasLayer( layer->name ) ) {
			archive.ThrowBadArchive();
		}
		AddLayer( *layer );
	}
	// Records are in the order of adding, so an input may name a later record. Links can be
	// resolved only once the layers are in.
	Order( &archive );
}

} // namespace Orlix
