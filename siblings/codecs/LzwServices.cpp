// "Image.LzwServices": LZW as TIFF and PDF hold it. Codes are written most
// significant bit first, 9 to 12 bits wide, 256 clears the table and 257
// ends the data. The parameters object the caller gives is an
// Image::ILzwParams: with early change 1 (TIFF, PDF's default) the code width
// grows one code before the table needs it, with 0 at the code that needs it.
// The encoder clears the table before it would grow past 4093 codes. A
// decoder meeting a code that is not yet in its table reports it through the
// callback; data ending without the end code end the output there.
#include "siblings/codecs/CodecSupport.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

namespace ImageCodecs {

namespace {

constexpr int ClearCode = 256;
constexpr int EndCode = 257;
constexpr int FirstCode = 258;
constexpr int MaxCodes = 4096;
constexpr int MaxWidth = 12;
// The encoder clears its table when it holds this many codes.
constexpr int EncoderLimit = 4093;

int EarlyChangeOf( Twk::IObject* params )
{
	const Twk::CPtr<Image::ILzwParams> lzw = Twk::CheckedCast<Image::ILzwParams>( Twk::CPtr<Twk::IObject>( params ) );
	TWK_ASSERT( lzw != nullptr );
	const int early = lzw->GetEarlyChange();
	TWK_ASSERT( early == 0 || early == 1 );
	return early;
}

// The width of the next code once the decoder's table holds next codes.
inline int WidthFor( int next, int early, int width )
{
	while( width < MaxWidth && next + early >= ( 1 << width ) ) {
		width++;
	}
	return width;
}

class CLzwDecoder : public Image::ISimpleCodec {
public:
	CLzwDecoder( int early, Image::IProcessingCallback* callback ) : early( early ), callback( callback )
	{
		for( int c = 0; c < 256; c++ ) {
			prefix[c] = -1;
			suffix[c] = static_cast<uint8_t>( c );
			first[c] = static_cast<uint8_t>( c );
			length[c] = 1;
		}
	}

	void PutInput( Image::ICodecBuffer* buffer ) override { input.Append( buffer ); }
	void FinishInput() override { inputFinished = true; }
	uint32_t Process( Image::ICodecBuffer* output ) override;

private:
	const int early;
	const Twk::CPtr<Image::IProcessingCallback> callback;
	CByteQueue input;
	CByteQueue pending;
	bool inputFinished = false;
	bool finished = false;
	uint32_t bits = 0;
	int bitCount = 0;
	int width = 9;
	int next = FirstCode;
	int previous = -1;
	int16_t prefix[MaxCodes];
	uint8_t suffix[MaxCodes];
	uint8_t first[MaxCodes];
	uint16_t length[MaxCodes];
	uint8_t text[MaxCodes];

	// Writes the string of the code; what does not fit waits in pending.
	void Put( int code, Image::ICodecBuffer* output )
	{
		const int count = length[code];
		for( int i = count - 1, c = code; i >= 0; i-- ) {
			text[i] = suffix[c];
			c = prefix[c];
		}
		const int room = output->GetCapacity() - output->GetSize();
		const int now = std::min( room, count );
		std::memcpy( output->GetData() + output->GetSize(), text, static_cast<size_t>( now ) );
		output->SetSize( output->GetSize() + now );
		if( now < count ) {
			pending.Append( text + now, static_cast<size_t>( count - now ) );
		}
	}
};

uint32_t CLzwDecoder::Process( Image::ICodecBuffer* output )
{
	for( ;; ) {
		if( !pending.MoveTo( output ) ) {
			return Image::CS_OutputFull;
		}
		if( finished ) {
			return Image::CS_Finished;
		}
		if( IsFull( output ) ) {
			return Image::CS_OutputFull;
		}
		while( bitCount < width && !input.Empty() ) {
			bits = bits << 8 | *input.Data();
			input.Consume( 1 );
			bitCount += 8;
		}
		if( bitCount < width ) {
			if( !inputFinished ) {
				return Image::CS_NeedInput;
			}
			finished = true;
			continue;
		}
		bitCount -= width;
		const int code = static_cast<int>( ( bits >> bitCount ) & ( ( 1u << width ) - 1 ) );
		if( code == ClearCode ) {
			next = FirstCode;
			width = 9;
			previous = -1;
			continue;
		}
		if( code == EndCode ) {
			finished = true;
			continue;
		}
		if( previous < 0 ) {
			if( code >= 256 ) {
				RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_FILE_CODEC_ERROR, "bad LZW code after a clear code" );
			}
			Put( code, output );
			previous = code;
			continue;
		}
		if( code > next || ( code == next && next >= MaxCodes ) ) {
			RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_FILE_CODEC_ERROR, "LZW code not in the table" );
		}
		if( next < MaxCodes ) {
			// The new entry: the previous string and the first byte of this one.
			prefix[next] = static_cast<int16_t>( previous );
			suffix[next] = code == next ? first[previous] : first[code];
			first[next] = first[previous];
			length[next] = static_cast<uint16_t>( std::min<int>( length[previous] + 1, MaxCodes ) );
			next++;
			width = WidthFor( next, early, width );
		}
		Put( code, output );
		previous = code;
	}
}

class CLzwEncoder : public Image::ISimpleCodec {
public:
	explicit CLzwEncoder( int early ) : early( early ) { ClearTable(); }

	void PutInput( Image::ICodecBuffer* buffer ) override { input.Append( buffer ); }
	void FinishInput() override { inputFinished = true; }
	uint32_t Process( Image::ICodecBuffer* output ) override;

private:
	static constexpr int HashSize = 1 << 13;

	const int early;
	CByteQueue input;
	CByteQueue coded;
	bool inputFinished = false;
	bool finished = false;
	bool started = false;
	uint64_t bits = 0;
	int bitCount = 0;
	int width = 9;
	int next = FirstCode;
	// The decoder's count of codes when it reads the next code.
	int decoderNext = FirstCode;
	bool firstAfterClear = true;
	int prefix = -1;
	// Open addressing over (prefix << 8 | byte); 0 is free.
	uint32_t keys[HashSize];
	uint16_t codes[HashSize];

	void ClearTable()
	{
		std::memset( keys, 0, sizeof( keys ) );
		next = FirstCode;
	}
	void PutCode( int code )
	{
		bits = bits << width | static_cast<uint32_t>( code );
		bitCount += width;
		while( bitCount >= 8 ) {
			bitCount -= 8;
			const uint8_t byte = static_cast<uint8_t>( bits >> bitCount );
			coded.Append( &byte, 1 );
		}
		if( code == ClearCode ) {
			width = 9;
			decoderNext = FirstCode;
			firstAfterClear = true;
			return;
		}
		if( !firstAfterClear ) {
			decoderNext++;
			width = WidthFor( decoderNext, early, width );
		}
		firstAfterClear = false;
	}
	static size_t Slot( uint32_t key ) { return ( key * 2654435761u ) >> ( 32 - 13 ); }
};

uint32_t CLzwEncoder::Process( Image::ICodecBuffer* output )
{
	if( !started ) {
		started = true;
		PutCode( ClearCode );
	}
	while( !input.Empty() ) {
		if( coded.Size() >= 4096 && !coded.MoveTo( output ) ) {
			return Image::CS_OutputFull;
		}
		const uint8_t* data = input.Data();
		const size_t count = std::min<size_t>( input.Size(), 4096 );
		for( size_t i = 0; i < count; i++ ) {
			const int c = data[i];
			if( prefix < 0 ) {
				prefix = c;
				continue;
			}
			const uint32_t key = static_cast<uint32_t>( prefix ) << 8 | static_cast<uint32_t>( c ) | 0x1000000u;
			size_t slot = Slot( key );
			while( keys[slot] != 0 && keys[slot] != key ) {
				slot = ( slot + 1 ) & ( HashSize - 1 );
			}
			if( keys[slot] == key ) {
				prefix = codes[slot];
				continue;
			}
			PutCode( prefix );
			if( next < EncoderLimit ) {
				keys[slot] = key;
				codes[slot] = static_cast<uint16_t>( next++ );
			} else {
				PutCode( ClearCode );
				ClearTable();
			}
			prefix = c;
		}
		input.Consume( count );
	}
	if( !coded.MoveTo( output ) ) {
		return Image::CS_OutputFull;
	}
	if( !inputFinished ) {
		return Image::CS_NeedInput;
	}
	if( !finished ) {
		finished = true;
		if( prefix >= 0 ) {
			PutCode( prefix );
		}
		PutCode( EndCode );
		if( bitCount > 0 ) {
			const uint8_t byte = static_cast<uint8_t>( bits << ( 8 - bitCount ) );
			coded.Append( &byte, 1 );
			bitCount = 0;
		}
	}
	return coded.MoveTo( output ) ? Image::CS_Finished : Image::CS_OutputFull;
}

class CLzwServices : public Image::ILzwServices {
public:
	Twk::CPtr<Image::ISimpleCodec> CreateEncoder( Twk::IObject* params ) override
	{
		return Twk::CPtr<Image::ISimpleCodec>( new CLzwEncoder( EarlyChangeOf( params ) ) );
	}
	Twk::CPtr<Image::ISimpleCodec> CreateDecoder( Twk::IObject* params, Image::IProcessingCallback* callback ) override
	{
		return Twk::CPtr<Image::ISimpleCodec>( new CLzwDecoder( EarlyChangeOf( params ), callback ) );
	}
};

TWK_REGISTER_CLASS( CLzwServices, u"Image.LzwServices" );

} // namespace

} // namespace ImageCodecs
