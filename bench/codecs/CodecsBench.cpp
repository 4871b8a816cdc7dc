// A 300-dpi A4 text page through the codec stand-ins, beside the reference
// coders on the same page: CCITT T.6 coded from and decoded to run-length
// lines (the run coder alone, and through the codec streams on stroke bytes)
// beside libtiff's Fax4 coding from and decoding to packed bits (and to run
// lines after it, as a reader of TIFF pages did before); zip through the
// codec streams beside zlib alone. Every output is checked before the runs.
#include "bench/model/TextPage.h"
#include "image/codec/CodecStreams.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "siblings/formats/CcittRunCoder.h"
#include "tests/codecs/CodecFixtures.h"
#include "tests/support/ByteStreams.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;

// Times fax and zip coding of one generated text page, each coder working from the form of the
// page it needs. Page() builds all these forms once, from the same pixel rows, and every check and
// benchmark reads them. The T.6 strip is libtiff's own, so the run decoder, the codec stream and
// libtiff decode the same bytes. CheckOutputs runs ahead of the timing and ends the process on a
// mismatch. The benchmark functions prepare their inputs outside the timed loop and call the same
// helpers that the checks use.
struct CPage {
	CodecFixtures::CStrokePage Lines;
	std::vector<uint8_t> StrokeBytes;
	std::vector<uint8_t> Bits; // packed rows, 1 black
	std::vector<uint8_t> Gray; // one byte a pixel
	std::vector<uint8_t> T6;
	std::vector<uint8_t> LibtiffTiff; // a whole TIFF file
};

// Built on the first call and kept until the program exits; later calls only return the reference,
// so calling it ahead of a timed loop keeps the building out of the figures.
const CPage& Page()
{
	static const CPage page = [] {
		CPage made;
		const auto rows = BenchModel::TextPage( 17 );
		made.Lines = CodecFixtures::PixelsToPage( rows );
		for( const auto& line : made.Lines ) {
			const auto* data = reinterpret_cast<const uint8_t*>( line.data() );
			// Whole lines are appended, with the one closing entry that follows the strokes of
			// each. OurT6Decode lays its lines out the same way, which lets CheckOutputs compare
			// the two as plain memory.
			made.StrokeBytes.insert( made.StrokeBytes.end(), data, data + line.size() * sizeof( Image::CRleStroke ) );
		}
		for( const auto& row : rows ) {
			const auto packed = CodecFixtures::PackRow( row );
			made.Bits.insert( made.Bits.end(), packed.begin(), packed.end() );
			for( const uint8_t pixel : row ) {
				// Just two levels occur, 230 and 12, and neither is zero; the zip check in
				// CheckOutputs gains from that.
				made.Gray.push_back( pixel != 0 ? 230 : 12 );
			}
		}
		made.T6 = CodecFixtures::TiffEncodeStrip( rows, PageWidth, { COMPRESSION_CCITTFAX4, 0 } );
		CodecFixtures::CMemoryTiff file;
		TIFF* tif = file.Open( "w" );
		CodecFixtures::SetBilevelTags( tif, PageWidth, PageHeight, { COMPRESSION_CCITTFAX4, 0 } );
		// The raw call stores bytes that are already coded, so the file carries exactly the strip
		// in T6 and nothing is coded a second time.
		TIFFWriteRawStrip( tif, 0, made.T6.data(), static_cast<tmsize_t>( made.T6.size() ) );
		// Closing writes the TIFF directory, so the bytes can be taken only after it.
		TIFFClose( tif );
		made.LibtiffTiff = file.Bytes();
		return made;
	}();
	return page;
}

// Shared by the encoder and the decoder so that both agree on scheme and width; the other fields
// keep their defaults.
ImageCodecs::CCcittCoding T6Coding()
{
	ImageCodecs::CCcittCoding coding;
	coding.Scheme = ImageCodecs::CS_T6;
	coding.Width = PageWidth;
	return coding;
}

std::vector<uint8_t> OurT6Encode( const CPage& page )
{
	ImageCodecs::CCcittRunEncoder encoder( T6Coding() );
	// T.6 codes each line against the one above it, so the lines must go in from top to bottom,
	// with Finish after the last.
	for( const auto& line : page.Lines ) {
		encoder.EncodeLine( line.data() );
	}
	encoder.Finish();
	// The encoder is a local at the end of its life, so its buffer can be given away.
	return std::move( encoder.Bytes() );
}

// Decodes into one buffer of lines; answers the words written.
size_t OurT6Decode( const std::vector<uint8_t>& strip, std::vector<Image::CRleStroke>& lines )
{
	ImageCodecs::CCcittRunDecoder decoder( T6Coding() );
	decoder.Start( strip.data(), strip.size() );
	// The most words one line of this width can take. The decoder gets a bare pointer, so this
	// much room has to exist before each line is decoded.
	const size_t room = static_cast<size_t>( Image::MaxRleLineWords( PageWidth ) );
	size_t used = 0;
	for( int y = 0; y < PageHeight; y++ ) {
		if( lines.size() < used + room ) {
			// Growing may move the storage, which is why lines.data() is read afresh below. The
			// vector is not shrunk, so a caller that passes it again pays for no new growth, and
			// the valid length is the returned count, not lines.size().
			lines.resize( used + room );
		}
		if( decoder.DecodeLine( lines.data() + used ) != ImageCodecs::CLR_Line ) {
			std::abort();
		}
		// One more than the stroke count, for the closing entry: a line of 3 strokes takes 4
		// words, and the next line starts right after them.
		used += static_cast<size_t>( Image::RleStrokeCount( lines.data() + used ) ) + 1;
	}
	return used;
}

// Returns a whole TIFF file, so opening the memory file, setting the tags and writing the
// directory are part of the measured time.
std::vector<uint8_t> LibtiffFax4Encode( const CPage& page )
{
	CodecFixtures::CMemoryTiff file;
	TIFF* tif = file.Open( "w" );
	CodecFixtures::SetBilevelTags( tif, PageWidth, PageHeight, { COMPRESSION_CCITTFAX4, 0 } );
	TIFFWriteEncodedStrip( tif, 0, const_cast<uint8_t*>( page.Bits.data() ), static_cast<tmsize_t>( page.Bits.size() ) );
	TIFFClose( tif );
	return file.Bytes();
}

// The codec streams take their settings as this object instead of a CCcittCoding. Its width has to
// match T6Coding, since both describe the same strip.
Twk::CPtr<Image::ICcittParams> T6Params()
{
	const Twk::CPtr<Image::ICcittParams> params = Twk::CreateObject<Image::ICcittParams>( u"Image.CcittParams" );
	params->SetMode( 2 );
	params->SetWidth( PageWidth );
	params->SetOptions( 1, 0 );
	return params;
}

// Feeds the data in pieces, the last one shorter: 100000 bytes in pieces of 65536 go as 65536 and
// 34464. The piece must be above zero, or the loop would not advance, and must fit an int. End
// comes before the target's bytes are taken.
std::vector<uint8_t> StreamEncode( Image::ISimpleCodecCreator* creator, const std::vector<uint8_t>& data, size_t piece )
{
	const Twk::CPtr<CBytesWriteStream> target( new CBytesWriteStream() );
	const Twk::CPtr<Image::CWriteStreamWithSimpleCodec> stream( new Image::CWriteStreamWithSimpleCodec( target.Ptr(), creator ) );
	stream->Begin();
	for( size_t at = 0; at < data.size(); at += piece ) {
		stream->Write( data.data() + at, static_cast<int>( std::min( piece, data.size() - at ) ) );
	}
	stream->End();
	return std::move( target.Ptr()->Bytes );
}

std::vector<uint8_t> StreamDecode( Image::ISimpleCodecCreator* creator, const std::vector<uint8_t>& data, size_t size )
{
	const Twk::CPtr<Image::CReadStreamWithSimpleCodec> stream( new Image::CReadStreamWithSimpleCodec( new CBytesReadStream( data ), creator ) );
	// One byte more than expected, so that a decoder giving too much shows up as a longer result
	// instead of being cut to the right size. A short result is caught as well, since the vector
	// is then resized to the count read.
	std::vector<uint8_t> out( size + 1 );
	out.resize( static_cast<size_t>( stream->Read( out.data(), static_cast<int>( out.size() ) ) ) );
	return out;
}

Twk::CPtr<Image::IProcessingCallback> Callback()
{
	return Twk::CPtr<Image::IProcessingCallback>( new Image::CProcessingCallback( Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"page" ) );
}

void Check( bool condition, const char* what )
{
	if( !condition ) {
		std::fprintf( stderr, "benchmark output differs: %s\n", what );
		std::exit( 1 );
	}
}

void CheckOutputs()
{
	const CPage& page = Page();
	std::vector<Image::CRleStroke> lines;
	const size_t words = OurT6Decode( page.T6, lines );
	// The sizes are compared first because memcmp reads as many bytes as the page has; the vector
	// itself may be longer than the words decoded.
	Check( words * sizeof( Image::CRleStroke ) == page.StrokeBytes.size()
			&& std::memcmp( lines.data(), page.StrokeBytes.data(), page.StrokeBytes.size() ) == 0,
		"our T.6 decoding of libtiff's strip" );
	Check( OurT6Encode( page ) == page.T6, "our T.6 coding against libtiff's" );
	const auto callback = Callback();
	const auto params = T6Params();
	Check( StreamDecode( new Image::CCcittDecoderCreator( params.Ptr(), callback.Ptr() ), page.T6, page.StrokeBytes.size() ) == page.StrokeBytes,
		"T.6 decoding through the codec stream" );
	// Smaller pieces than the 65536 bytes of the benchmarks, so the encoder is also checked with
	// many short writes.
	const auto zipped = StreamEncode( new Image::CZipEncoderCreator(), page.Gray, 2480 );
	std::vector<uint8_t> plain( page.Gray.size() );
	uLongf size = static_cast<uLongf>( plain.size() );
	// Too much output makes uncompress fail. Too little leaves zeros at the end of plain, which
	// cannot equal the page's 230 or 12.
	Check( uncompress( plain.data(), &size, zipped.data(), static_cast<uLong>( zipped.size() ) ) == Z_OK && plain == page.Gray,
		"zip coding through the codec stream" );
}

void OurT6EncodeRuns( benchmark::State& state )
{
	const CPage& page = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurT6Encode( page ) );
	}
}

void LibtiffFax4EncodeBits( benchmark::State& state )
{
	const CPage& page = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( LibtiffFax4Encode( page ) );
	}
}

void OurT6DecodeRuns( benchmark::State& state )
{
	const CPage& page = Page();
	// Kept across iterations, so the buffer grows in the first one and is reused afterwards.
	std::vector<Image::CRleStroke> lines;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurT6Decode( page.T6, lines ) );
	}
}

// libtiff's Fax4 decoding of the same strip into packed bits; with runs, the
// packed rows made run lines afterwards.
void LibtiffFax4Decode( benchmark::State& state, bool toRuns )
{
	const CPage& page = Page();
	CodecFixtures::CMemoryTiff file( page.LibtiffTiff );
	// Opened once, outside the loop; each read below decodes strip 0 again from its start.
	TIFF* tif = file.Open( "r" );
	std::vector<uint8_t> bits( page.Bits.size() );
	// Sized for the longest possible lines, since the loop below writes through a pointer that
	// does not check for room.
	std::vector<Image::CRleStroke> lines( static_cast<size_t>( Image::MaxRleLineWords( PageWidth ) ) * PageHeight );
	// Rounded up to whole bytes: a width of 2480 gives 310, and 2481 would give 311.
	const size_t rowBytes = ( PageWidth + 7 ) / 8;
	for( auto _ : state ) {
		if( TIFFReadEncodedStrip( tif, 0, bits.data(), static_cast<tmsize_t>( bits.size() ) ) < 0 ) {
			std::abort();
		}
		if( toRuns ) {
			Image::CRleStroke* out = lines.data();
			for( int y = 0; y < PageHeight; y++ ) {
				// The call returns the place for the next line, so the lines lie one after
				// another.
				out = Image::PackedBitsToRleLine( bits.data() + rowBytes * static_cast<size_t>( y ), PageWidth, true, out );
			}
		}
		benchmark::DoNotOptimize( bits.data() );
		benchmark::DoNotOptimize( lines.data() );
	}
	TIFFClose( tif );
}

void LibtiffFax4DecodeBits( benchmark::State& state )
{
	LibtiffFax4Decode( state, false );
}

void LibtiffFax4DecodeBitsThenRuns( benchmark::State& state )
{
	LibtiffFax4Decode( state, true );
}

void StreamT6Encode( benchmark::State& state )
{
	const CPage& page = Page();
	const auto callback = Callback();
	const auto params = T6Params();
	for( auto _ : state ) {
		// Stroke lines differ in length, so a piece may end in the middle of a line.
		benchmark::DoNotOptimize( StreamEncode( new Image::CCcittEncoderCreator( params.Ptr(), callback.Ptr() ), page.StrokeBytes, 65536 ) );
	}
}

void StreamT6Decode( benchmark::State& state )
{
	const CPage& page = Page();
	const auto callback = Callback();
	const auto params = T6Params();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( StreamDecode( new Image::CCcittDecoderCreator( params.Ptr(), callback.Ptr() ), page.T6, page.StrokeBytes.size() ) );
	}
}

void StreamZipEncode( benchmark::State& state )
{
	const CPage& page = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( StreamEncode( new Image::CZipEncoderCreator(), page.Gray, 65536 ) );
	}
}

void ZlibCompress( benchmark::State& state )
{
	const CPage& page = Page();
	// compressBound gives the largest size the compressed data can reach, so one buffer made
	// before the loop serves every run.
	std::vector<uint8_t> out( compressBound( static_cast<uLong>( page.Gray.size() ) ) );
	for( auto _ : state ) {
		// Set again for each run, because zlib takes the capacity here and overwrites it with the
		// length produced.
		uLongf size = static_cast<uLongf>( out.size() );
		compress2( out.data(), &size, page.Gray.data(), static_cast<uLong>( page.Gray.size() ), Z_DEFAULT_COMPRESSION );
		benchmark::DoNotOptimize( out.data() );
	}
}

void StreamZipDecode( benchmark::State& state )
{
	const CPage& page = Page();
	const auto zipped = StreamEncode( new Image::CZipEncoderCreator(), page.Gray, 65536 );
	const Twk::CPtr<Image::IProcessingCallback> callback( new Image::CProcessingCallback( Image::ERR_IMAGE_ZIP_CODEC_ERROR, u"page" ) );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( StreamDecode( new Image::CZipDecoderCreator( callback.Ptr() ), zipped, page.Gray.size() ) );
	}
}

void ZlibUncompress( benchmark::State& state )
{
	const CPage& page = Page();
	// The same coded bytes as in StreamZipDecode, so both benchmarks inflate identical input.
	const auto zipped = StreamEncode( new Image::CZipEncoderCreator(), page.Gray, 65536 );
	std::vector<uint8_t> out( page.Gray.size() );
	for( auto _ : state ) {
		uLongf size = static_cast<uLongf>( out.size() );
		uncompress( out.data(), &size, zipped.data(), static_cast<uLong>( zipped.size() ) );
		benchmark::DoNotOptimize( out.data() );
	}
}

} // namespace

BENCHMARK( OurT6EncodeRuns )->Unit( benchmark::kMicrosecond );
BENCHMARK( StreamT6Encode )->Unit( benchmark::kMicrosecond );
BENCHMARK( LibtiffFax4EncodeBits )->Unit( benchmark::kMicrosecond );
BENCHMARK( OurT6DecodeRuns )->Unit( benchmark::kMicrosecond );
BENCHMARK( StreamT6Decode )->Unit( benchmark::kMicrosecond );
BENCHMARK( LibtiffFax4DecodeBits )->Unit( benchmark::kMicrosecond );
BENCHMARK( LibtiffFax4DecodeBitsThenRuns )->Unit( benchmark::kMicrosecond );
BENCHMARK( StreamZipEncode )->Unit( benchmark::kMillisecond );
BENCHMARK( ZlibCompress )->Unit( benchmark::kMillisecond );
BENCHMARK( StreamZipDecode )->Unit( benchmark::kMillisecond );
BENCHMARK( ZlibUncompress )->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	// CheckOutputs exits by itself on a mismatch, so reaching the return means success. The last
	// function is empty because the page is a static with nothing to release early.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] {} );
}
