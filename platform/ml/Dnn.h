// Networks of layers over blobs: CDnn holds named layers joined by name, runs
// them once in the order of their links over the blobs of its source layers,
// and leaves the result blobs in its sink layers. Layers and networks are
// archived with their weights; a layer record is its class name (a layer
// class registered with ORLIX_REGISTER_LAYER) followed by the layer's own part.
#pragma once

#include "platform/ml/DnnBlob.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <initializer_list>
#include <map>
#include <typeinfo>

namespace Twk {
class CArchive;
}

namespace Orlix {

class CDnn;

class CBaseLayer : public Twk::IObject {
public:
	const Twk::CString& GetName() const { return name; }
	// Internal error once the layer is in a network.
	void SetName( const Twk::CString& newName );
	int GetInputCount() const { return static_cast<int>( inputNames.size() ); }
	const Twk::CString& GetInputName( int index ) const { return inputNames[static_cast<size_t>( index )]; }
	// Appends an input: the output of the named layer.
	void Connect( const Twk::CString& layerName );
	void Connect( const CBaseLayer& layer ) { Connect( layer.GetName() ); }
	// The network the layer is in, or null.
	CDnn* GetDnn() const { return dnn; }

	// Version, name and inputs, then the layer's own part.
	void Serialize( Twk::CArchive& archive ) final;

protected:
	// Shapes of the inputs at the last run, their blobs, and the output.
	Twk::CArray<CBlobDesc> inputDescs;
	Twk::CArray<Twk::CPtr<CDnnBlob>> inputBlobs;
	CBlobDesc outputDesc;
	Twk::CPtr<CDnnBlob> outputBlob;

	// The inputs a layer of the class takes.
	virtual int MinInputCount() const { return 1; }
	virtual int MaxInputCount() const { return 1; }
	// Whether the layer makes an output blob that later layers read.
	virtual bool HasOutput() const { return true; }
	// Sets outputDesc from inputDescs; a shape the layer cannot take is an
	// internal error.
	virtual void Reshape() = 0;
	// Computes outputBlob from inputBlobs.
	virtual void RunOnce() = 0;
	// The layer's own record: parameters and weights. Loading checks every
	// value and count (ERR_BAD_ARCHIVE).
	virtual void SerializeParams( Twk::CArchive& ) {}

	IMathEngine& MathEngine() const;

private:
	friend class CDnn;

	Twk::CString name;
	Twk::CArray<Twk::CString> inputNames;
	CDnn* dnn = nullptr;
};

// A network input: the blob a caller sets is the layer's output.
class CSourceLayer : public CBaseLayer {
public:
	void SetBlob( const Twk::CPtr<CDnnBlob>& blob ) { outputBlob = blob; }
	const Twk::CPtr<CDnnBlob>& GetBlob() const { return outputBlob; }

protected:
	int MinInputCount() const override { return 0; }
	int MaxInputCount() const override { return 0; }
	void Reshape() override;
	void RunOnce() override {}
};

// A network output: after a run, the blob of its input.
class CSinkLayer : public CBaseLayer {
public:
	Twk::CPtr<CDnnBlob> GetBlob() const { return inputBlobs.empty() ? Twk::CPtr<CDnnBlob>() : inputBlobs[0]; }

protected:
	bool HasOutput() const override { return false; }
	void Reshape() override {}
	void RunOnce() override {}
};

class CDnn : public Twk::IObject {
	friend class CBaseLayer;

public:
	// The most layers a stored network may hold.
	static constexpr int MaxLayerCount = 4096;

	explicit CDnn( IMathEngine& engine );
	~CDnn() override;
	CDnn( const CDnn& ) = delete;
	CDnn& operator=( const CDnn& ) = delete;

	IMathEngine& GetMathEngine() const { return *engine; }

	// Adds a layer of a name not yet in the network (internal error
	// otherwise); its inputs are found by name when the network runs.
	void AddLayer( CBaseLayer& layer );
	bool HasLayer( const Twk::CString& name ) const { return byName.find( name ) != byName.end(); }
	// The layer of the name, or null.
	Twk::CPtr<CBaseLayer> GetLayer( const Twk::CString& name ) const;
	int GetLayerCount() const { return static_cast<int>( layers.size() ); }
	// Names in the order the layers were added.
	void GetLayerList( Twk::CArray<Twk::CString>& names ) const;
	void GetSourceLayerNames( Twk::CArray<Twk::CString>& names ) const;
	void GetSinkLayerNames( Twk::CArray<Twk::CString>& names ) const;

	// Runs every layer once, each after the layers it reads; a source without
	// a blob, an input of no layer, a wrong input count or a cycle is an
	// internal error. Output blobs of unchanged shape are reused.
	void RunOnce();
	// Lets go of the layers' work blobs; with total, of the source blobs and
	// the engine's pools as well.
	void CleanUp( bool total );

	// Version and the layer records. Loading refuses unknown layer classes,
	// repeated names, inputs of no layer, wrong input counts and cycles with
	// ERR_BAD_ARCHIVE; the layers go into this (empty) network.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CPtr<IMathEngine> engine;
	Twk::CArray<Twk::CPtr<CBaseLayer>> layers;
	std::map<Twk::CString, size_t> byName;
	// The layers in run order, with the index of each input's layer.
	Twk::CArray<CBaseLayer*> order;
	Twk::CArray<Twk::CArray<CBaseLayer*>> producers;
	bool ordered = false;

	// Orders the layers; a broken graph is a bad archive while loading one,
	// else an internal error.
	void Order( const Twk::CArchive* loading );
};

// A new layer of class T of the name, reading the named layers, added to the
// network; for the code that builds networks.
template<class T>
Twk::CPtr<T> AddLayer( CDnn& network, const Twk::CString& name, std::initializer_list<const char*> inputs = {} )
{
	const Twk::CPtr<T> layer( new T );
	layer->SetName( name );
	for( const char* input : inputs ) {
		layer->Connect( input );
	}
	network.AddLayer( *layer );
	return layer;
}

// Layer classes by their record name.
using TCreateLayerFunction = Twk::CPtr<CBaseLayer> ( * )();
void RegisterLayerClass( const char* name, TCreateLayerFunction create, const std::type_info& type );
// A new layer of the registered name, or null.
Twk::CPtr<CBaseLayer> CreateLayer( const Twk::CString& name );
// The registered name of the layer's class; empty for none.
Twk::CString GetLayerClassName( const CBaseLayer& layer );

template<class T>
struct CLayerRegistration {
	explicit CLayerRegistration( const char* name )
	{
		RegisterLayerClass( name, []() { return Twk::CPtr<CBaseLayer>( new T ); }, typeid( T ) );
	}
};

} // namespace Orlix

#define ORLIX_CONCAT_INNER( a, b ) a##b
#define ORLIX_CONCAT( a, b ) ORLIX_CONCAT_INNER( a, b )
// Registers a layer class under its record name at load.
#define ORLIX_REGISTER_LAYER( Class, name ) static ::Orlix::CLayerRegistration<Class> ORLIX_CONCAT( layerRegistration, __COUNTER__ )( name )
