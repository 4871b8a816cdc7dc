// A network with the source-blob fillers of its inputs and the shapes of its
// source blobs: the form in which a network travels inside a model object.
// CDnnWrapper runs the network once over the source blobs its callers set;
// CDnnCopyableWeights and CDnnLoadableWrapper give the objects that hold a
// wrapper a copy of its layers and weights and its engine-and-archive form.
#pragma once

#include "platform/ml/BlobDesc.h"
#include "platform/ml/SourceBlobFiller.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

namespace Twk {
class CArchive;
}

namespace Orlix {

class CDnn;
class CDnnBlob;
class IMathEngine;

// Record: version 0, the network's record, the filler count (the network's
// source count), then per source layer in source order its filler as an
// object record and its blob's shape (type and seven dimensions as compact
// values). A count, a shape or a filler that does not fit is a bad archive.
class CDnnWrapper {
public:
	// Empty, on the default math engine.
	CDnnWrapper();
	~CDnnWrapper();
	CDnnWrapper( const CDnnWrapper& ) = delete;
	CDnnWrapper& operator=( const CDnnWrapper& ) = delete;

	// The network (null for an empty wrapper).
	CDnn* GetDnn() const { return dnn.Ptr(); }
	// Takes the network with one filler and one blob shape per source layer
	// in source order (internal error otherwise); the network must run on the
	// wrapper's engine.
	void SetDnn( CDnn& network, const Twk::CArray<Twk::CPtr<IDnnSourceBlobFiller>>& fillers, const Twk::CArray<CBlobDesc>& descs );

	IMathEngine& GetMathEngine() const { return *engine; }
	// The engine of the networks loaded next; a network on another engine is
	// moved onto it through its record.
	void SetMathEngine( IMathEngine& newEngine );

	int GetSourceCount() const { return static_cast<int>( sourceNames.size() ); }
	// The stored shape of a source blob; indexes in source order (internal
	// error outside).
	const CBlobDesc& GetSourceBlobDesc( int index ) const;
	const Twk::CString& GetSourceName( int index ) const;
	void SetSourceBlob( int index, const Twk::CPtr<CDnnBlob>& blob );
	IDnnSourceBlobFiller* GetSourceBlobFiller( int index ) const;
	int GetSourceBlobFillerCount() const { return static_cast<int>( fillers.size() ); }

	// Runs the network once (internal error for an empty wrapper).
	void RunOnce();
	// The sink layers' blobs of the last run, in the network's order.
	void GetSinkBlobs( Twk::CArray<Twk::CPtr<CDnnBlob>>& blobs ) const;

	// A network with a source and a sink layer and a filler per source.
	bool IsValid() const;

	void Serialize( Twk::CArchive& archive );

private:
	Twk::CPtr<IMathEngine> engine;
	Twk::CPtr<CDnn> dnn;
	Twk::CArray<Twk::CString> sourceNames;
	Twk::CArray<CBlobDesc> sourceDescs;
	Twk::CArray<Twk::CPtr<IDnnSourceBlobFiller>> fillers;
};

class IDnnWrapperAccess {
public:
	virtual ~IDnnWrapperAccess() = default;
	virtual CDnnWrapper& GetDnnWrapper() = 0;
	virtual const CDnnWrapper& GetDnnWrapper() const = 0;
};

// The holder's wrapper copied from another: layers, weights, fillers and
// shapes, on the holder's engine.
class CDnnCopyableWeights : public virtual IDnnWrapperAccess {
public:
	void CopyWeightsFrom( const IDnnWrapperAccess& source );
};

// The holder's wrapper loaded on an engine from an archive, or stored.
class CDnnLoadableWrapper : public virtual IDnnWrapperAccess {
public:
	void LoadWrapper( IMathEngine& engine, Twk::CArchive& archive );
	void StoreWrapper( Twk::CArchive& archive ) const;
};

} // namespace Orlix
