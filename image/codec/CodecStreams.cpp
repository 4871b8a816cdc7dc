/*
 * Runs image data through codecs that are made on demand by registered service name. Creators keep
 * the parameters and callbacks, and the streams ask them for a codec when one is needed. The
 * simple read stream pulls chunks from its source and decodes straight into the caller's memory,
 * while the write stream pushes each block through the codec and on to its target. The JPEG stream
 * instead lets its decoder read the file itself. Readers make their codec at the first Read if
 * there is none yet; the writer makes it in Begin, which must precede Write and End.
 */
#include "image/codec/CodecStreams.h"

#include "image/module/ErrorIds.h"
#include "image/module/ImageFileFormat.h"

#include "framework/Factory.h"
#include "framework/File.h"

#include <algorithm>
#include <cstring>

namespace Image {

// Buffers and the callback

CCodecBufferInMemory::CCodecBufferInMemory( void* data, int capacity ) : data( static_cast<uint8_t*>( data ) ), capacity( capacity )
{
	// The streams here answer a read of size 0 before they build a buffer, so a capacity of 0 does
	// not come from them.
	TWK_ASSERT( data != nullptr && capacity > 0 );
}

void CCodecBufferInMemory::SetSize( int newSize )
{
	TWK_ASSERT( newSize >= 0 && newSize <= capacity );
	size = newSize;
}

// The bytes are left uninitialised; the size of 0 marks none of them as valid.
CCodecBufferOnHeap::CCodecBufferOnHeap() : capacity( DefaultCapacity ), data( new uint8_t[DefaultCapacity] )
{
}

// The initialiser runs before the assertion in the body, so the condition there keeps a bad count
// away from new until the assertion can report it.
CCodecBufferOnHeap::CCodecBufferOnHeap( const void* bytes, int count ) :
	capacity( count ), data( count > 0 && bytes != nullptr ? new uint8_t[static_cast<size_t>( count )] : nullptr )
{
	TWK_ASSERT( count > 0 && bytes != nullptr );
	std::memcpy( data.get(), bytes, static_cast<size_t>( count ) );
}

void CCodecBufferOnHeap::SetSize( int newSize )
{
	TWK_ASSERT( newSize >= 0 && newSize <= capacity );
	size = newSize;
}

CProcessingCallback::CProcessingCallback( const Twk::CError& errorId, const Twk::CUnicodeString& name ) :
	errorId( errorId ), name( name )
{
}

// Does not return to the codec that calls it, so a codec failure ends the running Read, Write or
// End.
void CProcessingCallback::OnError( const Twk::CUnicodeString& message )
{
	Twk::GenerateCheck( errorId, name, message );
}

void CProcessingCallback::OnMessage( const Twk::CUnicodeString& )
{
	// The library's debug trace writes nothing: informational codec messages are dropped.
}

// Creators

namespace {

// The codec services registered under name, or ERR_IMAGE_COMPONENT_NOT_AVAILABLE.
template<class TServices>
Twk::CPtr<TServices> CreateServices( const char16_t* name )
{
	// Asked first, so that an absent codec module gives this specific error rather than a failure
	// inside object creation.
	if( !Twk::IsRegisteredClassName( name ) ) {
		Twk::GenerateCheck( ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	}
	return Twk::CheckedCast<TServices>( Twk::DoCreateObject( name ) );
}

// Lets the null check stand in a member initialiser, before the pointer is stored.
template<class T>
T* Required( T* object )
{
	TWK_ASSERT( object != nullptr );
	return object;
}

} // namespace

CZipEncoderCreator::CZipEncoderCreator( IZipParams* params ) : params( params )
{
}

// The services object is a temporary that is let go after the call; only the codec is handed back.
Twk::CPtr<ISimpleCodec> CZipEncoderCreator::CreateCodec()
{
	return CreateServices<IZipServices>( u"Image.ZipServices" )->CreateEncoder( params.Ptr() );
}

CZipDecoderCreator::CZipDecoderCreator( IProcessingCallback* callback ) : callback( Required( callback ) )
{
}

Twk::CPtr<ISimpleCodec> CZipDecoderCreator::CreateCodec()
{
	return CreateServices<IZipServices>( u"Image.ZipServices" )->CreateDecoder( callback.Ptr() );
}

CCcittEncoderCreator::CCcittEncoderCreator( ICcittParams* params, IProcessingCallback* callback ) :
	params( Required( params ) ), callback( Required( callback ) )
{
}

// May be called repeatedly. Each codec is given the same parameter object, so a change to it shows
// in the codecs made afterwards.
Twk::CPtr<ISimpleCodec> CCcittEncoderCreator::CreateCodec()
{
	return CreateServices<ICcittServices>( u"Image.CcittServices" )->CreateEncoder( params.Ptr(), callback.Ptr() );
}

CCcittDecoderCreator::CCcittDecoderCreator( ICcittParams* params, IProcessingCallback* callback ) :
	params( Required( params ) ), callback( Required( callback ) )
{
}

Twk::CPtr<ISimpleCodec> CCcittDecoderCreator::CreateCodec()
{
	return CreateServices<ICcittServices>( u"Image.CcittServices" )->CreateDecoder( params.Ptr(), callback.Ptr() );
}

CLzwEncoderCreator::CLzwEncoderCreator( Twk::IObject* params ) : params( Required( params ) )
{
}

Twk::CPtr<ISimpleCodec> CLzwEncoderCreator::CreateCodec()
{
	return CreateServices<ILzwServices>( u"Image.LzwServices" )->CreateEncoder( params.Ptr() );
}

CLzwDecoderCreator::CLzwDecoderCreator( Twk::IObject* params, IProcessingCallback* callback ) :
	params( Required( params ) ), callback( Required( callback ) )
{
}

Twk::CPtr<ISimpleCodec> CLzwDecoderCreator::CreateCodec()
{
	return CreateServices<ILzwServices>( u"Image.LzwServices" )->CreateDecoder( params.Ptr(), callback.Ptr() );
}

CJpegDecoderCreator::CJpegDecoderCreator( IJpegParams* params, IProcessingCallback* callback ) :
	params( Required( params ) ), callback( Required( callback ) )
{
}

// Unlike the other creators this gives an IJpegDecoder, which gets its data from a file through
// Start and not through PutInput.
Twk::CPtr<IJpegDecoder> CJpegDecoderCreator::CreateCodec()
{
	return CreateServices<IJpegServices>( u"Image.JpegServices" )->CreateDecoder( params.Ptr(), callback.Ptr() );
}

// CReadStreamWithSimpleCodec

CReadStreamWithSimpleCodec::CReadStreamWithSimpleCodec( CReadImageStream* source, const Twk::CPtr<ISimpleCodecCreator>& creator ) :
	source( Required( source ) ), creator( Required( creator.Ptr() ) )
{
}

// A codec in mid-stream cannot be rewound, so it is dropped and the next Read makes a new one.
// That Read also sets status and inputEnded back.
void CReadStreamWithSimpleCodec::Reset()
{
	source->Reset();
	codec.Release();
	input.Release();
}

// Feeds the codec whenever it asks for input and lets it append to the caller's buffer. A source
// that gives 102400, 47600 and then 0 bytes leads to two PutInput calls and one FinishInput.
// Codec, status and inputEnded last between calls, so the next Read goes on where this one
// stopped. A result below size means that the decoded data have ended.
int CReadStreamWithSimpleCodec::Read( void* buffer, int size )
{
	TWK_ASSERT( size >= 0 && ( buffer != nullptr || size == 0 ) );
	if( size == 0 ) {
		return 0;
	}
	if( codec == nullptr ) {
		codec = creator->CreateCodec();
		TWK_ASSERT( codec != nullptr );
		// Makes the first pass fetch input before Process is called.
		status = CS_NeedInput;
		inputEnded = false;
	}
	const Twk::CPtr<CCodecBufferInMemory> output( new CCodecBufferInMemory( buffer, size ) );
	for( ;; ) {
		if( status == CS_NeedInput && !inputEnded ) {
			input = new CCodecBufferOnHeap();
			const int count = source->Read( input->GetData(), input->GetCapacity() );
			if( count > 0 ) {
				input->SetSize( count );
				codec->PutInput( input.Ptr() );
			} else {
				codec->FinishInput();
				inputEnded = true;
			}
		}
		status = codec->Process( output.Ptr() );
		// Stops at the end of the data, when the codec wants more than the source has, or when the
		// buffer is full. A full buffer with CS_NeedInput goes round again: the next chunk is put
		// in and Process is called with no room left.
		if( status == CS_Finished || ( status == CS_NeedInput && inputEnded ) || ( output->GetSize() == size && status != CS_NeedInput ) ) {
			break;
		}
	}
	return output->GetSize();
}

int CReadStreamWithSimpleCodec::Skip( int size )
{
	return SkipByReading( *this, size );
}

// CWriteStreamWithSimpleCodec

CWriteStreamWithSimpleCodec::CWriteStreamWithSimpleCodec( CWriteImageStream* target, const Twk::CPtr<ISimpleCodecCreator>& creator ) :
	output( new CCodecBufferOnHeap() ), target( Required( target ) ), creator( Required( creator.Ptr() ) )
{
}

// The target is begun first, ready for output. End leaves the codec in place, so a second Begin on
// the same stream fails the assertion.
void CWriteStreamWithSimpleCodec::Begin()
{
	target->Begin();
	TWK_ASSERT( codec == nullptr );
	codec = creator->CreateCodec();
	TWK_ASSERT( codec != nullptr );
}

// size must be above 0, as the buffer's constructor demands. The copy starts with size 0, so
// without SetSize the codec would see no bytes.
void CWriteStreamWithSimpleCodec::Write( const void* data, int size )
{
	TWK_ASSERT( codec != nullptr );
	const Twk::CPtr<CCodecBufferOnHeap> input( new CCodecBufferOnHeap( data, size ) );
	input->SetSize( size );
	codec->PutInput( input.Ptr() );
	Drain();
}

// Passes on all output the codec can give now, holding nothing back between calls: 250000 bytes go
// out as 102400, 102400 and 45200. The size is set back to 0 after each piece because Process
// appends behind it.
void CWriteStreamWithSimpleCodec::Drain()
{
	while( codec->Process( output.Ptr() ) == CS_OutputFull ) {
		target->Write( output->GetData(), output->GetSize() );
		output->SetSize( 0 );
	}
	if( output->GetSize() > 0 ) {
		target->Write( output->GetData(), output->GetSize() );
		output->SetSize( 0 );
	}
}

// FinishInput comes before Drain so that the codec can give up its last bytes, and the target is
// ended only after it has received them.
void CWriteStreamWithSimpleCodec::End()
{
	TWK_ASSERT( codec != nullptr );
	codec->FinishInput();
	Drain();
	target->End();
}

// CReadStreamWithJpegCodec

CReadStreamWithJpegCodec::CReadStreamWithJpegCodec( IBaseFileOpener* opener, int64_t startOffset, IJpegDecoderCreator* creator ) :
	startOffset( startOffset ), creator( Required( creator ) )
{
	// The opener is used only here and not kept; the opened file serves every decoder this stream
	// makes.
	TWK_ASSERT( opener != nullptr && startOffset >= 0 );
	file = opener->OpenBaseFile();
	TWK_ASSERT( file != nullptr );
}

// The decoder reads the file: it goes first.
CReadStreamWithJpegCodec::~CReadStreamWithJpegCodec()
{
	decoder.Release();
}

// The old decoder goes before a new one starts on the same file. Start gets the offset again, so
// decoding begins anew wherever the file position was left.
void CReadStreamWithJpegCodec::Reset()
{
	decoder.Release();
	decoder = creator->CreateCodec();
	TWK_ASSERT( decoder != nullptr );
	decoder->Start( file.get(), startOffset );
}

// Decode may give less than asked, and it fills from the start of its buffer, so each round wraps
// just the unfilled rest. For size 1000, a first answer of 600 bytes leaves a buffer of 400 at
// offset 600. An empty answer is the end of the data.
int CReadStreamWithJpegCodec::Read( void* buffer, int size )
{
	TWK_ASSERT( size >= 0 && ( buffer != nullptr || size == 0 ) );
	if( size == 0 ) {
		return 0;
	}
	if( decoder == nullptr ) {
		Reset();
	}
	int got = 0;
	while( got < size ) {
		const Twk::CPtr<CCodecBufferInMemory> output( new CCodecBufferInMemory( static_cast<uint8_t*>( buffer ) + got, size - got ) );
		decoder->Decode( output.Ptr() );
		if( output->GetSize() == 0 ) {
			break;
		}
		got += output->GetSize();
	}
	return got;
}

// Skipped bytes count in decoded data, so the decoder has to run through them.
int CReadStreamWithJpegCodec::Skip( int size )
{
	return SkipByReading( *this, size );
}

Twk::CUnicodeString CReadStreamWithJpegCodec::GetName()
{
	return file->GetFileName();
}

} // namespace Image
