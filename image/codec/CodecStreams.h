// Codec creators, which hold a codec's parameters and callback and make a new
// codec from its sibling module's services on demand, and the codec streams
// that put a codec between two image streams, or between a file and a read
// stream for JPEG data.
#pragma once

#include "image/codec/Codecs.h"
#include "image/codec/ImageStreams.h"

#include <memory>

namespace Image {

class IBaseFileOpener;

class CZipEncoderCreator : public ISimpleCodecCreator {
public:
	// params may be null: the encoder's default level.
	explicit CZipEncoderCreator( IZipParams* params = nullptr );
	Twk::CPtr<ISimpleCodec> CreateCodec() override;

private:
	const Twk::CPtr<IZipParams> params;
};

class CZipDecoderCreator : public ISimpleCodecCreator {
public:
	explicit CZipDecoderCreator( IProcessingCallback* callback );
	Twk::CPtr<ISimpleCodec> CreateCodec() override;

private:
	const Twk::CPtr<IProcessingCallback> callback;
};

class CCcittEncoderCreator : public ISimpleCodecCreator {
public:
	CCcittEncoderCreator( ICcittParams* params, IProcessingCallback* callback );
	Twk::CPtr<ISimpleCodec> CreateCodec() override;

private:
	const Twk::CPtr<ICcittParams> params;
	const Twk::CPtr<IProcessingCallback> callback;
};

class CCcittDecoderCreator : public ISimpleCodecCreator {
public:
	CCcittDecoderCreator( ICcittParams* params, IProcessingCallback* callback );
	Twk::CPtr<ISimpleCodec> CreateCodec() override;

private:
	const Twk::CPtr<ICcittParams> params;
	const Twk::CPtr<IProcessingCallback> callback;
};

class CLzwEncoderCreator : public ISimpleCodecCreator {
public:
	explicit CLzwEncoderCreator( Twk::IObject* params );
	Twk::CPtr<ISimpleCodec> CreateCodec() override;

private:
	const Twk::CPtr<Twk::IObject> params;
};

class CLzwDecoderCreator : public ISimpleCodecCreator {
public:
	CLzwDecoderCreator( Twk::IObject* params, IProcessingCallback* callback );
	Twk::CPtr<ISimpleCodec> CreateCodec() override;

private:
	const Twk::CPtr<Twk::IObject> params;
	const Twk::CPtr<IProcessingCallback> callback;
};

class CJpegDecoderCreator : public IJpegDecoderCreator {
public:
	CJpegDecoderCreator( IJpegParams* params, IProcessingCallback* callback );
	Twk::CPtr<IJpegDecoder> CreateCodec() override;

private:
	const Twk::CPtr<IJpegParams> params;
	const Twk::CPtr<IProcessingCallback> callback;
};

// Decodes (or encodes) what its source delivers: input is pulled in chunks of
// CCodecBufferOnHeap::DefaultCapacity bytes, output goes straight into the
// caller's buffer.
class CReadStreamWithSimpleCodec : public CReadImageStream {
public:
	// The creator is held from the call on, also when this raises.
	CReadStreamWithSimpleCodec( CReadImageStream* source, const Twk::CPtr<ISimpleCodecCreator>& creator );

	void Reset() override;
	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return source->GetName(); }

private:
	const Twk::CPtr<CReadImageStream> source;
	const Twk::CPtr<ISimpleCodecCreator> creator;
	Twk::CPtr<ISimpleCodec> codec;
	Twk::CPtr<CCodecBufferOnHeap> input;
	uint32_t status = CS_NeedInput;
	bool inputEnded = false;
};

// Encodes (or decodes) what is written into its target, in pieces of at most
// CCodecBufferOnHeap::DefaultCapacity bytes; one Begin ... End cycle.
class CWriteStreamWithSimpleCodec : public CWriteImageStream {
public:
	// The creator is held from the call on, also when this raises.
	CWriteStreamWithSimpleCodec( CWriteImageStream* target, const Twk::CPtr<ISimpleCodecCreator>& creator );

	void Write( const void* data, int size ) override;
	void Begin() override;
	void End() override;

private:
	const Twk::CPtr<CCodecBufferOnHeap> output;
	const Twk::CPtr<CWriteImageStream> target;
	const Twk::CPtr<ISimpleCodecCreator> creator;
	Twk::CPtr<ISimpleCodec> codec;

	void Drain();
};

// Decoded JPEG data of a file from an offset on; the file is opened at
// construction and owned by the stream.
class CReadStreamWithJpegCodec : public CReadImageStream {
public:
	CReadStreamWithJpegCodec( IBaseFileOpener* opener, int64_t startOffset, IJpegDecoderCreator* creator );
	~CReadStreamWithJpegCodec() override;

	void Reset() override;
	// Fills the buffer unless the decoded data end first.
	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override;

private:
	std::unique_ptr<Twk::CBaseFile> file;
	const int64_t startOffset;
	const Twk::CPtr<IJpegDecoderCreator> creator;
	Twk::CPtr<IJpegDecoder> decoder;
};

} // namespace Image
