// What the library and the codec services of the sibling modules share: the
// byte buffers handed to codecs, the error callback, the codec objects, their
// parameter objects and the services that make them. The services are
// reached only by registered name ("Image.ZipServices", "Image.CcittServices",
// "Image.LzwServices", "Image.JpegServices").
#pragma once

#include "framework/Errors.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <memory>

namespace Twk {
class CBaseFile;
}

namespace Image {

class ICodecBuffer : public virtual Twk::IObject {
public:
	virtual int GetCapacity() const = 0;
	// Bytes valid from the start.
	virtual int GetSize() const = 0;
	// 0 <= size <= capacity, else an internal error.
	virtual void SetSize( int size ) = 0;
	virtual uint8_t* GetData() = 0;
};

// A buffer over the caller's memory, which it does not own.
class CCodecBufferInMemory : public ICodecBuffer {
public:
	// data not null, capacity > 0.
	CCodecBufferInMemory( void* data, int capacity );

	int GetCapacity() const override { return capacity; }
	int GetSize() const override { return size; }
	void SetSize( int newSize ) override;
	uint8_t* GetData() override { return data; }

private:
	uint8_t* const data;
	const int capacity;
	int size = 0;
};

// A buffer that owns its heap block.
class CCodecBufferOnHeap : public ICodecBuffer {
public:
	static constexpr int DefaultCapacity = 0x19000;

	// An empty buffer of DefaultCapacity bytes.
	CCodecBufferOnHeap();
	// A copy of count bytes (count > 0, data not null); the size is 0 until set.
	CCodecBufferOnHeap( const void* data, int count );

	int GetCapacity() const override { return capacity; }
	int GetSize() const override { return size; }
	void SetSize( int newSize ) override;
	uint8_t* GetData() override { return data.get(); }

private:
	const int capacity;
	int size = 0;
	const std::unique_ptr<uint8_t[]> data;
};

class IProcessingCallback : public virtual Twk::IObject {
public:
	// A codec failure; raises.
	virtual void OnError( const Twk::CUnicodeString& message ) = 0;
	// Information from the codec.
	virtual void OnMessage( const Twk::CUnicodeString& text ) = 0;
};

// Raises the check error of its id with its name and the codec's message.
class CProcessingCallback : public IProcessingCallback {
public:
	CProcessingCallback( const Twk::CError& errorId, const Twk::CUnicodeString& name );

	[[noreturn]] void OnError( const Twk::CUnicodeString& message ) override;
	// Goes to the debug trace, which writes nothing.
	void OnMessage( const Twk::CUnicodeString& text ) override;

private:
	const Twk::CError errorId;
	const Twk::CUnicodeString name;
};

// Statuses of ISimpleCodec::Process.
enum TCodecStatus : uint32_t {
	CS_OutputFull = 0, // the output buffer is full and more output may follow
	CS_NeedInput = 1,  // all input given so far is used
	CS_Finished = 2,   // all output has been delivered
};

// A streaming codec. It copies or consumes its input during PutInput and
// Process and keeps no pointer into a buffer it was handed.
class ISimpleCodec : public virtual Twk::IObject {
public:
	virtual void PutInput( ICodecBuffer* input ) = 0;
	// No more input will come.
	virtual void FinishInput() = 0;
	// Appends output from the buffer's size up to its capacity, sets the new
	// size and answers a TCodecStatus.
	virtual uint32_t Process( ICodecBuffer* output ) = 0;
};

class IJpegDecoder : public virtual Twk::IObject {
public:
	// Prepares decoding of the JPEG data in the file from the offset on; the
	// file stays the caller's and must outlive the decoder.
	virtual void Start( Twk::CBaseFile* file, int64_t offset ) = 0;
	// Fills the buffer (from its start) with the next decoded bytes and sets
	// its size; 0 at the end.
	virtual void Decode( ICodecBuffer* output ) = 0;
};

class ISimpleCodecCreator : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<ISimpleCodec> CreateCodec() = 0;
};

class IJpegDecoderCreator : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IJpegDecoder> CreateCodec() = 0;
};

// Parameter objects, created by name ("Image.ZipParams", "Image.CcittParams",
// "Image.JpegParams"); what their values select is said where they are
// implemented.
class IZipParams : public virtual Twk::IObject {
public:
	virtual void SetLevel( int32_t level ) = 0;
	virtual int32_t GetLevel() const = 0;
};

class ICcittParams : public virtual Twk::IObject {
public:
	virtual void SetMode( int32_t mode ) = 0;
	virtual int32_t GetMode() const = 0;
	virtual void SetWidth( int32_t width ) = 0;
	virtual int32_t GetWidth() const = 0;
	virtual void SetHeight( int32_t height ) = 0;
	virtual int32_t GetHeight() const = 0;
	virtual void SetOptions( int32_t first, int32_t second ) = 0;
	virtual int32_t GetFirstOption() const = 0;
	virtual int32_t GetSecondOption() const = 0;
};

class IJpegParams : public virtual Twk::IObject {
public:
	virtual void SetOptions( int32_t options ) = 0;
	virtual int32_t GetOptions() const = 0;
	virtual void SetWidth( int32_t width ) = 0;
	virtual int32_t GetWidth() const = 0;
	virtual void SetHeight( int32_t height ) = 0;
	virtual int32_t GetHeight() const = 0;
	virtual void SetComponents( int32_t components ) = 0;
	virtual int32_t GetComponents() const = 0;
};

// The LZW parameters a caller gives the LZW creators: 1 when the code width
// grows one code early (TIFF, and PDF's default), 0 when it grows at the
// code that needs it.
class ILzwParams : public virtual Twk::IObject {
public:
	virtual int32_t GetEarlyChange() const = 0;
};

class CLzwParams : public ILzwParams {
public:
	explicit CLzwParams( int32_t earlyChange = 1 ) : earlyChange( earlyChange ) {}
	int32_t GetEarlyChange() const override { return earlyChange; }

private:
	const int32_t earlyChange;
};

// Codec services, each made by name for one codec and released at once.
class IZipServices : public virtual Twk::IObject {
public:
	// params may be null: the default level.
	virtual Twk::CPtr<ISimpleCodec> CreateEncoder( IZipParams* params ) = 0;
	virtual Twk::CPtr<ISimpleCodec> CreateDecoder( IProcessingCallback* callback ) = 0;
};

class ICcittServices : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<ISimpleCodec> CreateEncoder( ICcittParams* params, IProcessingCallback* callback ) = 0;
	virtual Twk::CPtr<ISimpleCodec> CreateDecoder( ICcittParams* params, IProcessingCallback* callback ) = 0;
};

class ILzwServices : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<ISimpleCodec> CreateEncoder( Twk::IObject* params ) = 0;
	virtual Twk::CPtr<ISimpleCodec> CreateDecoder( Twk::IObject* params, IProcessingCallback* callback ) = 0;
};

class IJpegServices : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<ISimpleCodec> CreateEncoder( IJpegParams* params, IProcessingCallback* callback ) = 0;
	virtual Twk::CPtr<IJpegDecoder> CreateDecoder( IJpegParams* params, IProcessingCallback* callback ) = 0;
};

} // namespace Image
