// Codec streams over a scripted codec that records what reaches it, and the
// difference predictor streams.
#include "image/codec/CodecStreams.h"
#include "image/codec/DiffPredictor.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/TestSupport.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace Image;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;

namespace {

// What the scripted codec saw.
struct CScript {
	// The size of each PutInput call, in order. It shows how a stream cuts up its input, which the
	// output bytes alone wouldn't.
	std::vector<int> Inputs;
	int Finishes = 0;
	// Codecs created so far. The counts run on over a stream's Reset, so a second codec shows as
	// 2.
	int Codecs = 0;
	// Bytes put out after the input has finished.
	int Trailer = 0;
};

// Puts out each input byte plus one; after FinishInput, Trailer bytes of 0xEE.
class CScriptedCodec : public ISimpleCodec {
public:
	// Only a reference is kept, so the script has to outlive the codec. The tests declare it
	// before the streams, which are therefore destroyed first.
	explicit CScriptedCodec( CScript& script ) : script( script ) {}
	// Converts the whole input at once and holds it until Process asks for it. The addition wraps,
	// so 255 becomes 0.
	void PutInput( ICodecBuffer* input ) override
	{
		script.Inputs.push_back( input->GetSize() );
		for( int i = 0; i < input->GetSize(); i++ ) {
			pending.push_back( static_cast<uint8_t>( input->GetData()[i] + 1 ) );
		}
	}
	// The trailer models a codec that still has output to give once its input has ended, so a
	// stream must go on calling Process after this.
	void FinishInput() override
	{
		script.Finishes++;
		finished = true;
		pending.insert( pending.end(), static_cast<size_t>( script.Trailer ), 0xEE );
	}
	// Appends to what the output buffer already holds and moves on by as much as fits. With 5
	// bytes waiting and room for 3, it gives 3 and reports a full output; the next call gives the
	// other 2.
	uint32_t Process( ICodecBuffer* output ) override
	{
		const size_t room = static_cast<size_t>( output->GetCapacity() - output->GetSize() );
		const size_t count = std::min( room, pending.size() - given );
		if( count > 0 ) {
			std::memcpy( output->GetData() + output->GetSize(), pending.data() + given, count );
		}
		output->SetSize( output->GetSize() + static_cast<int>( count ) );
		given += count;
		// Tests for bytes left over, not for a full buffer: output that fits exactly goes on to
		// ask for input or to finish.
		if( given < pending.size() ) {
			return CS_OutputFull;
		}
		return finished ? CS_Finished : CS_NeedInput;
	}

private:
	CScript& script;
	std::vector<uint8_t> pending;
	// Bytes of pending already put out. They stay in the vector, so this is also the position of
	// the next one.
	size_t given = 0;
	bool finished = false;
};

class CScriptedCreator : public ISimpleCodecCreator {
public:
	explicit CScriptedCreator( CScript& script ) : script( script ) {}
	// Counts the codecs handed out. Each starts with no pending bytes, while all of them write to
	// the same script.
	Twk::CPtr<ISimpleCodec> CreateCodec() override
	{
		script.Codecs++;
		return Twk::CPtr<ISimpleCodec>( new CScriptedCodec( script ) );
	}

private:
	CScript& script;
};

// The step of 13 is odd, so the values repeat only after 256 bytes and a small shift in the data
// shows as a mismatch.
std::vector<uint8_t> Sequence( size_t count )
{
	std::vector<uint8_t> bytes( count );
	for( size_t i = 0; i < count; i++ ) {
		bytes[i] = static_cast<uint8_t>( i * 13 );
	}
	return bytes;
}

// The end of the source is passed on as FinishInput, without an empty PutInput before it.
TEST( CodecReadStreamTest, AnEmptySourceFinishesTheInputOnTheFirstRead )
{
	CScript script;
	const Twk::CPtr<CBytesReadStream> source( new CBytesReadStream( {} ) );
	const Twk::CPtr<CReadStreamWithSimpleCodec> stream( new CReadStreamWithSimpleCodec( source.Ptr(), new CScriptedCreator( script ) ) );
	uint8_t buffer[16];
	EXPECT_EQ( stream->Read( buffer, 16 ), 0 );
	EXPECT_EQ( script.Finishes, 1 );
	EXPECT_TRUE( script.Inputs.empty() );
	EXPECT_EQ( stream->GetName(), Twk::CUnicodeString( u"source" ) );
}

// The codec turns 250000 bytes into as many plus a trailer of 3, so 250003 can be read in all.
TEST( CodecReadStreamTest, ShortCountsAfterTheEndAndResetReadsAgain )
{
	CScript script;
	script.Trailer = 3;
	const std::vector<uint8_t> bytes = Sequence( 250000 );
	const Twk::CPtr<CBytesReadStream> source( new CBytesReadStream( bytes ) );
	const Twk::CPtr<CReadStreamWithSimpleCodec> stream( new CReadStreamWithSimpleCodec( source.Ptr(), new CScriptedCreator( script ) ) );
	std::vector<uint8_t> out( 300000 );
	// Input is pulled in chunks of the heap buffer's capacity.
	EXPECT_EQ( stream->Read( out.data(), 1000 ), 1000 );
	// A read of 1000 bytes takes one whole chunk from the source and no more; the rest of its
	// output waits for later calls.
	EXPECT_EQ( script.Inputs, std::vector<int>( { CCodecBufferOnHeap::DefaultCapacity } ) );
	// Skipped bytes pass through the codec like read ones: 1000 + 9000 brings the stream to 10000,
	// the offset used for the next read.
	EXPECT_EQ( stream->Skip( 9000 ), 9000 );
	// 290000 bytes are asked for and 240003 are left. The count is short, and no error is raised.
	EXPECT_EQ( stream->Read( out.data() + 10000, 300000 - 10000 ), 250003 - 10000 );
	EXPECT_EQ( stream->Read( out.data(), 10 ), 0 );
	// Two full chunks make 204800, which leaves 45200 for the last. Reading again at the end added
	// neither an input nor a second finish.
	EXPECT_EQ( script.Inputs, std::vector<int>( { 102400, 102400, 45200 } ) );
	EXPECT_EQ( script.Finishes, 1 );
	for( size_t i = 10000; i < 250000; i++ ) {
		ASSERT_EQ( out[i], static_cast<uint8_t>( bytes[i] + 1 ) ) << i;
	}
	EXPECT_EQ( out[250002], 0xEE );

	stream->Reset();
	// Reset goes back to the start of the source and also needs a new codec, since the old one has
	// already finished.
	EXPECT_EQ( source.Ptr()->Resets, 1 );
	EXPECT_EQ( stream->Read( out.data(), 5 ), 5 );
	EXPECT_EQ( script.Codecs, 2 );
	EXPECT_EQ( out[0], static_cast<uint8_t>( bytes[0] + 1 ) );
	EXPECT_EQ( stream->Read( nullptr, 0 ), 0 );
	EXPECT_EQ( stream->Skip( 0 ), 0 );
	// A null buffer is accepted for 0 bytes, as above, but not for a real size.
	EXPECT_INTERNAL_ERROR( stream->Read( nullptr, 4 ) );
}

// The large trailer makes End produce far more than one buffer of output, so the splitting is
// tested there as well as in Write.
TEST( CodecWriteStreamTest, OnePutInputPerWriteAndOutputInBoundedPieces )
{
	CScript script;
	script.Trailer = 250000;
	const Twk::CPtr<CBytesWriteStream> target( new CBytesWriteStream() );
	const Twk::CPtr<CWriteStreamWithSimpleCodec> stream( new CWriteStreamWithSimpleCodec( target.Ptr(), new CScriptedCreator( script ) ) );
	// Begin has to come first; neither Write nor End starts the stream by itself.
	EXPECT_INTERNAL_ERROR( stream->Write( "a", 1 ) );
	EXPECT_INTERNAL_ERROR( stream->End() );
	stream->Begin();
	EXPECT_EQ( target.Ptr()->Begins, 1 );
	stream->Write( "abc", 3 );
	const std::vector<uint8_t> big = Sequence( 150000 );
	stream->Write( big.data(), static_cast<int>( big.size() ) );
	stream->End();
	EXPECT_EQ( target.Ptr()->Ends, 1 );
	// Input isn't cut up on this side: 150000 bytes reach the codec in one call although they
	// exceed the buffer's 102400.
	EXPECT_EQ( script.Inputs, std::vector<int>( { 3, 150000 } ) );
	EXPECT_EQ( script.Finishes, 1 );
	const std::vector<int>& pieces = target.Ptr()->Pieces;
	EXPECT_EQ( std::accumulate( pieces.begin(), pieces.end(), 0 ), 3 + 150000 + 250000 );
	// The output buffer is handed to the target and reused, so no piece is larger than its
	// capacity.
	EXPECT_LE( *std::max_element( pieces.begin(), pieces.end() ), CCodecBufferOnHeap::DefaultCapacity );
	EXPECT_EQ( target.Ptr()->Bytes[0], 'b' );
	EXPECT_EQ( target.Ptr()->Bytes.back(), 0xEE );
	// One Begin ... End cycle only.
	EXPECT_INTERNAL_ERROR( stream->Begin() );
	EXPECT_INTERNAL_ERROR( stream->Write( nullptr, 0 ) );
}

TEST( CodecBuffersTest, SizesStayWithinTheCapacity )
{
	uint8_t memory[8];
	const Twk::CPtr<CCodecBufferInMemory> inMemory( new CCodecBufferInMemory( memory, 8 ) );
	EXPECT_EQ( inMemory->GetCapacity(), 8 );
	EXPECT_EQ( inMemory->GetSize(), 0 );
	// A size equal to the capacity is still allowed; one more is refused.
	inMemory->SetSize( 8 );
	EXPECT_INTERNAL_ERROR( inMemory->SetSize( 9 ) );
	EXPECT_INTERNAL_ERROR( inMemory->SetSize( -1 ) );
	EXPECT_INTERNAL_ERROR( CCodecBufferInMemory( memory, 0 ) );
	EXPECT_INTERNAL_ERROR( CCodecBufferInMemory( nullptr, 8 ) );
	// Made from given bytes, the heap buffer is exactly as large as they are, not of the default
	// capacity.
	const Twk::CPtr<CCodecBufferOnHeap> copy( new CCodecBufferOnHeap( "xyz", 3 ) );
	EXPECT_EQ( copy->GetCapacity(), 3 );
	EXPECT_EQ( std::memcmp( copy->GetData(), "xyz", 3 ), 0 );
	EXPECT_INTERNAL_ERROR( CCodecBufferOnHeap( "xyz", 0 ) );
	EXPECT_EQ( Twk::CPtr<CCodecBufferOnHeap>( new CCodecBufferOnHeap() )->GetCapacity(), 102400 );
}

TEST( ProcessingCallbackTest, ErrorsCarryTheIdTheNameAndTheMessage )
{
	const Twk::CPtr<CProcessingCallback> callback( new CProcessingCallback( ERR_IMAGE_ZIP_CODEC_ERROR, u"page.tif" ) );
	// A message raises nothing; only OnError throws.
	callback->OnMessage( u"ignored" );
	try {
		callback->OnError( u"bad block" );
		// Reached only if OnError returns, which would let a codec carry on after its error.
		FAIL();
	} catch( const Twk::CCheckError& error ) {
		EXPECT_TRUE( error.Is( ERR_IMAGE_ZIP_CODEC_ERROR ) );
		EXPECT_EQ( error.Param( 0 ), Twk::CUnicodeString( u"page.tif" ) );
		EXPECT_EQ( error.Param( 1 ), Twk::CUnicodeString( u"bad block" ) );
	}
}

// The parts are checked by the constructors, so a missing one shows before any codec is created or
// data is moved.
TEST( CodecCreatorsTest, RequiredPartsAreChecked )
{
	const Twk::CPtr<CProcessingCallback> callback( new CProcessingCallback( ERR_IMAGE_CCITT_CODEC_ERROR, u"" ) );
	const Twk::CPtr<ICcittParams> params = Twk::CreateObject<ICcittParams>( u"Image.CcittParams" );
	EXPECT_INTERNAL_ERROR( CZipDecoderCreator( nullptr ) );
	EXPECT_INTERNAL_ERROR( CCcittEncoderCreator( nullptr, callback.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CCcittDecoderCreator( params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( CLzwEncoderCreator( nullptr ) );
	EXPECT_INTERNAL_ERROR( CLzwDecoderCreator( new CLzwParams(), nullptr ) );
	EXPECT_INTERNAL_ERROR( CJpegDecoderCreator( nullptr, callback.Ptr() ) );
	const Twk::CPtr<CZipEncoderCreator> creator( new CZipEncoderCreator() );
	EXPECT_INTERNAL_ERROR( CReadStreamWithSimpleCodec( nullptr, creator.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CWriteStreamWithSimpleCodec( new CBytesWriteStream(), nullptr ) );
}

// Predictor

std::vector<uint8_t> Predict( const std::vector<std::vector<uint8_t>>& writes, int rowLength, int channels )
{
	const Twk::CPtr<CBytesWriteStream> target( new CBytesWriteStream() );
	const Twk::CPtr<CDiffPredictorWriteStream> stream( new CDiffPredictorWriteStream( target.Ptr(), rowLength, channels ) );
	stream->Begin();
	for( const auto& write : writes ) {
		stream->Write( write.data(), static_cast<int>( write.size() ) );
	}
	stream->End();
	// The predictor passes on one piece for each write, large ones included, and holds nothing
	// back for End.
	EXPECT_EQ( target.Ptr()->Pieces.size(), writes.size() );
	return target.Ptr()->Bytes;
}

// Each read has to fill its buffer, so the sizes together must not exceed the data.
std::vector<uint8_t> Restore( const std::vector<uint8_t>& differences, const std::vector<int>& reads, int rowLength, int channels )
{
	const Twk::CPtr<CDiffPredictor> stream( new CDiffPredictor( new CBytesReadStream( differences ), rowLength, channels ) );
	std::vector<uint8_t> out;
	for( const int size : reads ) {
		std::vector<uint8_t> piece( static_cast<size_t>( size ) );
		EXPECT_EQ( stream->Read( piece.data(), size ), size );
		out.insert( out.end(), piece.begin(), piece.end() );
	}
	return out;
}

// Each byte is stored as its difference, modulo 256, from the same channel of the pixel to its
// left. A row's first pixel is kept as it is, so 10, 12, 11 becomes 10, 2, 255.
TEST( DiffPredictorTest, ExamplesBothWays )
{
	using Bytes = std::vector<uint8_t>;
	// In the split row the last pixel 4, 4, 4 follows 5, 7, 9 from the write before, giving 255,
	// 253, 251. The previous pixel and the position in the row must therefore survive between
	// calls.
	const struct {
		const char* what;
		std::vector<Bytes> writes;
		int rowLength;
		int channels;
		Bytes differences;
	} cases[] = {
		{ "one gray row", { { 10, 12, 11 } }, 3, 1, { 10, 2, 255 } },
		{ "two RGB rows in one call", { { 1, 2, 3, 5, 7, 9, 100, 100, 100, 90, 80, 70 } }, 2, 3,
			{ 1, 2, 3, 4, 5, 6, 100, 100, 100, 246, 236, 226 } },
		{ "a row split at a pixel", { { 1, 2, 3, 5, 7, 9 }, { 4, 4, 4 } }, 3, 3, { 1, 2, 3, 4, 5, 6, 255, 253, 251 } },
		{ "two channels, rows across calls", { { 9, 8, 7 * 2, 6 }, { 1, 1, 200, 0 } }, 3, 2, { 9, 8, 5, 254, 243, 251, 200, 0 } },
	};
	for( const auto& row : cases ) {
		SCOPED_TRACE( row.what );
		EXPECT_EQ( Predict( row.writes, row.rowLength, row.channels ), row.differences );
		Bytes original;
		std::vector<int> sizes;
		for( const auto& write : row.writes ) {
			original.insert( original.end(), write.begin(), write.end() );
			sizes.push_back( static_cast<int>( write.size() ) );
		}
		// Restored once in a single read and once in the pieces of the writes, as the reader
		// carries the same state between calls.
		EXPECT_EQ( Restore( row.differences, { static_cast<int>( original.size() ) }, row.rowLength, row.channels ), original );
		EXPECT_EQ( Restore( row.differences, sizes, row.rowLength, row.channels ), original );
	}
}

// Rows of many lengths over every channel count, written and read in random
// whole-pixel pieces, the large writes past the inline buffer.
TEST( DiffPredictorTest, RandomPiecesRoundTrip )
{
	// A fixed seed gives the same lengths and pieces on each run, so a failure can be repeated.
	std::mt19937 random( 8 );
	for( const int channels : { 1, 2, 3, 4, 5 } ) {
		const int rowLength = 1 + static_cast<int>( random() % 5000 );
		const int rows = 7;
		std::vector<uint8_t> image( static_cast<size_t>( rowLength * rows * channels ) );
		for( auto& byte : image ) {
			byte = static_cast<uint8_t>( random() );
		}
		std::vector<std::vector<uint8_t>> writes;
		std::vector<int> reads;
		for( size_t at = 0; at < image.size(); ) {
			// Up to 7000 pixels against rows of at most 5000, so a write may end inside a row or
			// cross into later ones.
			const size_t pixels = 1 + random() % 7000;
			// What remains is itself a whole number of pixels, so cutting the last piece to it
			// never splits one.
			const size_t size = std::min( image.size() - at, pixels * static_cast<size_t>( channels ) );
			writes.emplace_back( image.begin() + static_cast<ptrdiff_t>( at ), image.begin() + static_cast<ptrdiff_t>( at + size ) );
			reads.push_back( static_cast<int>( std::min( image.size() - at, ( 1 + random() % 3000 ) * static_cast<size_t>( channels ) ) ) );
			at += size;
		}
		const std::vector<uint8_t> differences = Predict( writes, rowLength, channels );
		// The same image in one write must give the same bytes, whatever the pieces were.
		EXPECT_EQ( Predict( { image }, rowLength, channels ), differences ) << channels;
		std::vector<int> readSizes;
		// Reads are mostly shorter than writes, so the list of sizes can run out before the image
		// does; it is then used again from its start, and the last size is cut to fit.
		for( size_t at = 0, k = 0; at < image.size(); k++ ) {
			const int size = static_cast<int>( std::min<size_t>( image.size() - at, static_cast<size_t>( reads[k % reads.size()] ) ) );
			readSizes.push_back( size );
			at += static_cast<size_t>( size );
		}
		EXPECT_EQ( Restore( differences, readSizes, rowLength, channels ), image ) << channels;
	}
}

TEST( DiffPredictorTest, RefusedSizesShortSourcesAndReset )
{
	// Six bytes are two pixels of three channels, less than the row of three pixels.
	const Twk::CPtr<CBytesReadStream> source( new CBytesReadStream( { 10, 2, 255, 1, 1, 1 } ) );
	const Twk::CPtr<CDiffPredictor> stream( new CDiffPredictor( source.Ptr(), 3, 3 ) );
	uint8_t buffer[9];
	// Reads go by whole pixels, and 4 is no multiple of 3.
	EXPECT_INTERNAL_ERROR( stream->Read( buffer, 4 ) );
	EXPECT_INTERNAL_ERROR( stream->Read( nullptr, 3 ) );
	EXPECT_EQ( stream->Read( buffer, 0 ), 0 );
	EXPECT_EQ( stream->Skip( 3 ), 3 );
	stream->Reset();
	ASSERT_EQ( stream->Read( buffer, 3 ), 3 );
	// The first pixel again, unchanged: Reset goes back in the source and also to the start of a
	// row.
	EXPECT_EQ( buffer[0], 10 );
	// Only 3 of the 6 bytes are left. Unlike the codec stream, the predictor raises an error here
	// and gives no short count.
	EXPECT_CHECK_ERROR( stream->Read( buffer, 6 ), ERR_IMAGE_INVALID_IMAGE_FILE );

	const Twk::CPtr<CBytesWriteStream> target( new CBytesWriteStream() );
	const Twk::CPtr<CDiffPredictorWriteStream> writer( new CDiffPredictorWriteStream( target.Ptr(), 3, 3 ) );
	EXPECT_INTERNAL_ERROR( writer->Write( buffer, 4 ) );
	// Reading 0 bytes was fine above, but a write of 0 is refused on this stream, which hasn't
	// begun.
	EXPECT_INTERNAL_ERROR( writer->Write( buffer, 0 ) );
	EXPECT_INTERNAL_ERROR( CDiffPredictorWriteStream( nullptr, 3, 1 ) );
	EXPECT_INTERNAL_ERROR( CDiffPredictorWriteStream( target.Ptr(), 0, 1 ) );
	EXPECT_INTERNAL_ERROR( CDiffPredictor( source.Ptr(), 3, 0 ) );
}

TEST( FacadeStreamsTest, PredictorAndCodecWriteStreamsComeWithOneReference )
{
	const Twk::CPtr<IImageServices> services = Twk::CreateObject<IImageServices>( u"Image.ImageServices" );
	const Twk::CPtr<CBytesWriteStream> target( new CBytesWriteStream() );
	CWriteImageStream* predictor = services->CreateDiffPredictorWriteStream( target.Ptr(), 3, 1 );
	// The raw pointer carries one reference that belongs to the caller, and the Release below
	// gives it up.
	EXPECT_EQ( predictor->RefCount(), 1 );
	predictor->Begin();
	predictor->Write( "\x0a\x0c\x0b", 3 );
	predictor->End();
	EXPECT_EQ( target.Ptr()->Bytes, std::vector<uint8_t>( { 10, 2, 255 } ) );
	predictor->Release();

	CScript script;
	CWriteImageStream* coded = services->CreateWriteStreamWithCodec( target.Ptr(), new CScriptedCreator( script ) );
	EXPECT_EQ( coded->RefCount(), 1 );
	coded->Begin();
	coded->Write( "a", 1 );
	coded->End();
	coded->Release();
	// The target still holds the predictor's three bytes, so the codec's output is looked for at
	// the end: 'a' plus one.
	EXPECT_EQ( target.Ptr()->Bytes.back(), 'b' );
}

} // namespace
