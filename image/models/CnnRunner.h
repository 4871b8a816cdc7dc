// The CNN runner: feeds a CNN model storage's network named inputs from float
// buffers (CRunner) or from images through the model's image fillers
// (CImageRunner), runs it once under the model's memory manager and keeps the
// sink layers' blobs by name, handing out copies. A runner is a caller's local
// object for one thread; source blobs of unchanged shape are reused. Runners
// of one storage take turns: each holds the storage's run lock from its first
// input to the end of its run, so a network shared by threads runs one call at
// a time and every run reads only its own inputs.
#pragma once

#include "image/models/CnnStorage.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <map>
#include <mutex>

namespace Image::Cnn {

// The shape of a float input: objects, height, width, channels.
struct CInputDims {
	int Objects = 1;
	int Height = 1;
	int Width = 1;
	int Channels = 1;
};

class CRunner {
public:
	// A null storage is an internal error.
	explicit CRunner( IStorage* storage );
	virtual ~CRunner();
	CRunner( const CRunner& ) = delete;
	CRunner& operator=( const CRunner& ) = delete;

	// Marks every source layer of the network not set and lets other runners
	// of the storage take their turn.
	void ResetInputs();
	// One buffer of height x width x channels floats per object. Internal
	// errors: no network, an empty or unknown name, buffers not matching the
	// dimensions, an object count other than an earlier input's of this run;
	// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG for an input too large for a blob.
	void SetInput( const Twk::CString& name, const Twk::CArray<Twk::CArray<float>>& buffers, const CInputDims& dims );
	// Runs the network once and copies its outputs; every input must be set
	// (internal error otherwise). Afterwards, whether it succeeded or not, no
	// input is set. largePool keeps every freed blob in the engine's pools
	// during the run and cleans the network up after it.
	virtual void Run( bool largePool );
	// A copy of the named output of the last run; null for a name that is no
	// sink layer. Internal error before a run or after a new input was set.
	void GetOutput( Twk::CPtr<Orlix::CDnnBlob>& blob, const Twk::CString& name ) const;
	Twk::CPtr<Orlix::CDnnBlob> GetOutput( const Twk::CString& name ) const;

	IStorage& GetStorage() const { return *storage; }

protected:
	// The network; internal error for a storage without one.
	Orlix::CDnn& Network() const;
	// Fixes the object count of the coming run (internal error when it
	// differs from an earlier input's).
	void SetBatch( int objectCount );
	// The source layer of the name, given a blob of the shape (its own kept
	// when the dimensions are equal).
	Orlix::CDnnBlob& PrepareSourceBlob( const Twk::CString& name, const Orlix::CBlobDesc& desc );
	void MarkInputSet( const Twk::CString& name );
	// Waits for the storage's run lock unless this runner holds it already.
	void TakeTurn();

private:
	Twk::CPtr<IStorage> storage;
	std::unique_lock<Twk::CCriticalSection> turn;
	bool ran = false;
	std::map<Twk::CString, bool> inputs;
	int batch = -1;
	std::map<Twk::CString, Twk::CPtr<Orlix::CDnnBlob>> outputs;
};

class CImageRunner : public CRunner {
public:
	explicit CImageRunner( IStorage* storage ) : CRunner( storage ) {}

	// One object per image, made by the image filler of the input. Internal
	// errors: no network, an empty name, no image or a null one, a filler
	// that is no image filler, images that give objects of other shapes, and
	// the errors of SetInput.
	void SetImagesInput( const Twk::CArray<Twk::CPtr<IImage>>& images, const Twk::CString& name );
	// The image as the input of the main source layer.
	void SetImageInput( IImage* image );
};

} // namespace Image::Cnn
