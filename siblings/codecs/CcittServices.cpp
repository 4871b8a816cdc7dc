/*
 * Converts black-white lines between stroke words and CCITT bits, one line at a time. A codec
 * takes its settings from the parameter object once, when it is made, so later changes to that
 * object do not reach it. PutInput queues bytes, and Process drains finished bytes into the output
 * before it works on the next line; its result tells the caller to bring input, bring a fresh
 * output buffer or stop. The run encoder and decoder do the coding, while the classes here keep
 * the queues, the bit order and the failure reports. The encoder can finish only after
 * FinishInput.
 */
#include "siblings/codecs/CcittServices.h"

#include "siblings/codecs/CodecSupport.h"
#include "siblings/formats/CcittRunCoder.h"

#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

namespace ImageCodecs {

namespace {

// The setters store values unchecked; CodingOf checks mode, width and bit order when a codec is
// made. The default width of 0 is refused there, so a width must be set.
class CCcittParams : public Image::ICcittParams {
public:
	void SetMode( int32_t value ) override { mode = value; }
	int32_t GetMode() const override { return mode; }
	void SetWidth( int32_t value ) override { width = value; }
	int32_t GetWidth() const override { return width; }
	void SetHeight( int32_t value ) override { height = value; }
	int32_t GetHeight() const override { return height; }
	void SetOptions( int32_t first, int32_t second ) override
	{
		firstOption = first;
		secondOption = second;
	}
	int32_t GetFirstOption() const override { return firstOption; }
	int32_t GetSecondOption() const override { return secondOption; }

private:
	int32_t mode = CS_T6;
	int32_t width = 0;
	int32_t height = 0;
	int32_t firstOption = CcittOptionMsbFirst;
	int32_t secondOption = 0;
};

TWK_REGISTER_CLASS( CCcittParams, u"Image.CcittParams" );

// The coding the parameters select; values outside their ranges are internal errors.
CCcittCoding CodingOf( const Image::ICcittParams& params, bool& lsbFirst )
{
	TWK_ASSERT( params.GetMode() >= CS_ModifiedHuffman && params.GetMode() <= CS_T6 );
	TWK_ASSERT( params.GetWidth() >= 1 && params.GetWidth() <= Image::MaxRleWidth );
	TWK_ASSERT( params.GetFirstOption() >= 0 && params.GetFirstOption() <= CcittOptionLsbFirst );
	CCcittCoding coding;
	coding.Scheme = static_cast<TCcittScheme>( params.GetMode() );
	coding.Width = params.GetWidth();
	// Flags combine, so 0x5 asks for 2-D lines and byte-aligned EOLs together. Bits other than
	// these three are ignored.
	const int32_t flags = params.GetSecondOption();
	coding.TwoDimensional = ( flags & CcittFlagTwoDimensional ) != 0;
	coding.ByteAlignedEol = ( flags & CcittFlagByteAlignedEol ) != 0;
	coding.WhiteStrokes = ( flags & CcittFlagWhiteStrokes ) != 0;
	lsbFirst = params.GetFirstOption() == CcittOptionLsbFirst;
	return coding;
}

constexpr size_t StrokeBytes = sizeof( Image::CRleStroke );

class CCcittEncoder : public Image::ISimpleCodec {
public:
	CCcittEncoder( const Image::ICcittParams& params, Image::IProcessingCallback* callback ) :
		encoder( CodingOf( params, lsbFirst ) ), callback( callback ),
		maxWords( static_cast<size_t>( Image::MaxRleLineWords( params.GetWidth() ) ) )
	{
		// The room includes the terminator. Process fails before a line outgrows it, so the vector
		// is not reallocated.
		line.reserve( maxWords );
	}

	void PutInput( Image::ICodecBuffer* buffer ) override { input.Append( buffer ); }
	void FinishInput() override { inputFinished = true; }
	uint32_t Process( Image::ICodecBuffer* output ) override;

private:
	// Set while the encoder is made.
	bool lsbFirst = false;
	// Must stay declared after lsbFirst: members are initialised in declaration order, and
	// CodingOf sets the flag while this one is made. The other way round, the flag's default would
	// overwrite it.
	CCcittRunEncoder encoder;
	const Twk::CPtr<Image::IProcessingCallback> callback;
	const size_t maxWords;
	CByteQueue input;
	CByteQueue coded;
	std::vector<Image::CRleStroke> line;
	bool inputFinished = false;
	bool finished = false;

	[[noreturn]] void Fail( const char* message ) { RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_CCITT_CODEC_ERROR, message ); }
	// Empties the encoder's bytes after queuing them, so each byte is reversed just once. For
	// least significant bit first, 0x01 goes out as 0x80.
	void TakeCoded()
	{
		std::vector<uint8_t>& bytes = encoder.Bytes();
		if( lsbFirst ) {
			ReverseBitOrder( bytes.data(), bytes.size() );
		}
		coded.Append( bytes.data(), bytes.size() );
		bytes.clear();
	}
};

uint32_t CCcittEncoder::Process( Image::ICodecBuffer* output )
{
	for( ;; ) {
		// The next line is encoded only once the queue is empty, so it holds no more than one
		// line's codes or the ending.
		if( !coded.MoveTo( output ) ) {
			return Image::CS_OutputFull;
		}
		if( finished ) {
			return Image::CS_Finished;
		}
		if( input.Size() < StrokeBytes ) {
			break;
		}
		// Strokes up to the end of a line, or of the whole words given.
		const size_t words = input.Size() / StrokeBytes;
		const uint8_t* data = input.Data();
		size_t used = 0;
		bool lineDone = false;
		while( used < words && !lineDone ) {
			Image::CRleStroke stroke;
			// Copied rather than cast, as the queued bytes need not be aligned for a stroke.
			std::memcpy( &stroke, data + used * StrokeBytes, StrokeBytes );
			used++;
			if( line.size() >= maxWords ) {
				Fail( "a line holds more strokes than its width allows" );
			}
			line.push_back( stroke );
			lineDone = Image::IsTerminator( stroke );
		}
		// Words of an unfinished line are consumed too and wait in line for the next call. Of 10
		// queued bytes, 2 words are taken and 2 bytes stay.
		input.Consume( used * StrokeBytes );
		if( lineDone ) {
			if( !encoder.EncodeLine( line.data() ) ) {
				Fail( "the strokes are no valid line of the width" );
			}
			line.clear();
			TakeCoded();
		}
	}
	if( !inputFinished ) {
		return Image::CS_NeedInput;
	}
	// Catches both strokes without a terminator and a leftover piece of a word.
	if( !line.empty() || !input.Empty() ) {
		Fail( "the stroke data end inside a line" );
	}
	encoder.Finish();
	TakeCoded();
	// Keeps a later call, made because the output was full, from writing the ending twice.
	finished = true;
	return coded.MoveTo( output ) ? Image::CS_Finished : Image::CS_OutputFull;
}

class CCcittDecoder : public Image::ISimpleCodec {
public:
	CCcittDecoder( const Image::ICcittParams& params, Image::IProcessingCallback* callback ) :
		decoder( CodingOf( params, lsbFirst ) ), callback( callback ), height( params.GetHeight() ),
		line( static_cast<size_t>( Image::MaxRleLineWords( params.GetWidth() ) ) )
	{
		TWK_ASSERT( height >= 0 );
		// Starts on no data, so that the first pass of Process can use ConsumedBytes and Continue
		// like later ones.
		decoder.Start( nullptr, 0, false );
	}

	void PutInput( Image::ICodecBuffer* buffer ) override
	{
		// Only the bytes just added are reversed; those queued before already were.
		const size_t start = input.Size();
		input.Append( buffer );
		if( lsbFirst ) {
			ReverseBitOrder( input.Data() + start, input.Size() - start );
		}
	}
	void FinishInput() override { inputFinished = true; }
	uint32_t Process( Image::ICodecBuffer* output ) override;

private:
	// Set while the decoder is made.
	bool lsbFirst = false;
	CCcittRunDecoder decoder;
	const Twk::CPtr<Image::IProcessingCallback> callback;
	const int height;
	std::vector<Image::CRleStroke> line;
	CByteQueue input;
	CByteQueue decoded;
	bool inputFinished = false;
	bool finished = false;
};

uint32_t CCcittDecoder::Process( Image::ICodecBuffer* output )
{
	for( ;; ) {
		if( !decoded.MoveTo( output ) ) {
			return Image::CS_OutputFull;
		}
		if( finished || ( height > 0 && decoder.LineCount() >= height ) ) {
			finished = true;
			return Image::CS_Finished;
		}
		// Drops what the last line used before passing the data on again; the pointer must be
		// renewed because PutInput may have moved the queue's memory.
		input.Consume( decoder.ConsumedBytes() );
		decoder.Continue( input.Data(), input.Size(), inputFinished );
		switch( decoder.DecodeLine( line.data() ) ) {
			case CLR_Line: {
				// One more for the terminator, so a blank line still gives one word.
				const size_t words = static_cast<size_t>( Image::RleStrokeCount( line.data() ) ) + 1;
				decoded.Append( reinterpret_cast<const uint8_t*>( line.data() ), words * StrokeBytes );
				break;
			}
			case CLR_End:
				finished = true;
				break;
			case CLR_NeedData:
				return Image::CS_NeedInput;
			case CLR_Error:
				RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_CCITT_CODEC_ERROR, decoder.ErrorText() );
		}
	}
}

class CCcittServices : public Image::ICcittServices {
public:
	Twk::CPtr<Image::ISimpleCodec> CreateEncoder( Image::ICcittParams* params, Image::IProcessingCallback* callback ) override
	{
		TWK_ASSERT( params != nullptr );
		return Twk::CPtr<Image::ISimpleCodec>( new CCcittEncoder( *params, callback ) );
	}
	Twk::CPtr<Image::ISimpleCodec> CreateDecoder( Image::ICcittParams* params, Image::IProcessingCallback* callback ) override
	{
		TWK_ASSERT( params != nullptr );
		return Twk::CPtr<Image::ISimpleCodec>( new CCcittDecoder( *params, callback ) );
	}
};

TWK_REGISTER_CLASS( CCcittServices, u"Image.CcittServices" );

} // namespace

} // namespace ImageCodecs
