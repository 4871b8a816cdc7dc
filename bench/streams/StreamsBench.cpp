// A 300-dpi A4 text page decoded through the streams toolkit's chains beside
// the reference decoders on the same data: zip with the predictor and LZW
// (gray page) beside libtiff reading the strip, CCITT T.6 into a black-white
// image beside libtiff's Fax4 into packed bits, JPEG (colour page, through
// the toolkit's temporary copy) beside libjpeg-turbo from memory. Every
// output is checked equal before the runs.
#include "bench/model/TextPage.h"
#include "image/codec/StreamsToolkit.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "tests/codecs/CodecFixtures.h"
#include "tests/codecs/JpegFixtures.h"
#include "tests/support/ByteStreams.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;
using CBytes = std::vector<uint8_t>;
using TestSupport::CBytesReadStream;

// Gray and Bits are the expected results for the strip decoders, and the encoded fields are what
// both sides decode. Rgb serves only as input to the JPEG encoder.
struct CPage {
	CBytes Gray;         // one byte a pixel
	CBytes Rgb;          // three bytes a pixel, red first
	CBytes ZipTiff;      // deflate with the predictor, one strip
	CBytes LzwTiff;
	CBytes Fax4Tiff;
	CBytes Bits;         // packed rows, 1 black
	CBytes Jpeg;
	// JPEG loses detail, so the toolkit's output is held against this decode and not against Rgb.
	CBytes JpegDecoded;  // libjpeg-turbo's output
};

void DecodeJpeg( const CBytes& data, CBytes& out )
{
	out = CodecFixtures::DecodeJpeg( data, JCS_RGB );
}

// Built on the first call and kept for the whole run. Check() makes that call, so rendering and
// encoding stay out of the timed loops.
const CPage& Page()
{
	static const CPage page = [] {
		CPage made;
		const auto pixels = BenchModel::TextPage( 23 );
		std::vector<CBytes> grayRows;
		for( int y = 0; y < PageHeight; y++ ) {
			CBytes row( PageWidth );
			for( int x = 0; x < PageWidth; x++ ) {
				// Ink varies over 30..38 and paper over 234..240, so rows are not flat runs. At x
				// = 10, y = 5 ink gives 30 + 15 % 9 = 36 and paper 240 - 35 % 7 = 240.
				row[x] = pixels[y][x] != 0 ? static_cast<uint8_t>( 30 + ( x + y ) % 9 ) : static_cast<uint8_t>( 240 - ( x * 3 + y ) % 7 );
				// The channels differ so that a swapped order would show: gray 240 becomes red
				// 240, green 210, blue 175.
				made.Rgb.insert( made.Rgb.end(), { row[x], static_cast<uint8_t>( row[x] * 7 / 8 ), static_cast<uint8_t>( 255 - row[x] / 3 ) } );
			}
			made.Gray.insert( made.Gray.end(), row.begin(), row.end() );
			// The row is moved away here, so Gray and Rgb have to take their copies first.
			grayRows.push_back( std::move( row ) );
			const CBytes packed = CodecFixtures::PackRow( pixels[y] );
			made.Bits.insert( made.Bits.end(), packed.begin(), packed.end() );
		}
		made.ZipTiff = CodecFixtures::TiffWriteSamples( grayRows, PageWidth, 1, COMPRESSION_ADOBE_DEFLATE, true );
		made.LzwTiff = CodecFixtures::TiffWriteSamples( grayRows, PageWidth, 1, COMPRESSION_LZW, false );
		CodecFixtures::CMemoryTiff fax;
		TIFF* tif = fax.Open( "w" );
		CodecFixtures::SetBilevelTags( tif, PageWidth, PageHeight, { COMPRESSION_CCITTFAX4, 0 } );
		const CBytes t6 = CodecFixtures::TiffEncodeStrip( pixels, PageWidth, { COMPRESSION_CCITTFAX4, 0 } );
		// The strip is already T.6 data. Writing it raw makes libtiff wrap these bytes without
		// encoding them again.
		TIFFWriteRawStrip( tif, 0, const_cast<uint8_t*>( t6.data() ), static_cast<tmsize_t>( t6.size() ) );
		// Closing writes the TIFF directory, so the file's bytes are taken only afterwards.
		TIFFClose( tif );
		made.Fax4Tiff = fax.Bytes();
		made.Jpeg = CodecFixtures::EncodeJpeg( made.Rgb, PageWidth, PageHeight, 3, 85 );
		DecodeJpeg( made.Jpeg, made.JpegDecoded );
		return made;
	}();
	return page;
}

// One toolkit serves all calls, so its creation is not part of each iteration. The first call
// needs the framework started.
Twk::CPtr<Image::IStreamsToolkit> Toolkit()
{
	static const Twk::CPtr<Image::IStreamsToolkit> toolkit = Twk::CreateObject<Image::IStreamsToolkit>( u"Image.StreamsToolkit" );
	return toolkit;
}

// The toolkit's zip-predictor or LZW chain over the strip, read whole.
void OurStrip( const CBytes& strip, bool lzw, CBytes& out )
{
	const Twk::CPtr<CBytesReadStream> source( new CBytesReadStream( strip ) );
	Image::IStreamsToolkit::TReadStream stream;
	if( lzw ) {
		const Twk::CPtr<Twk::IObject> params( new Image::CLzwParams( 1 ) );
		Toolkit()->CreateLzwDecompressingReadStream( source.Ptr(), params.Ptr(), stream );
	} else {
		// Two stages: the zip stream inflates, and the predictor stream pulls from it and adds the
		// differences back up. It needs the row width because the differences start afresh on each
		// row. The LZW strip was written without a predictor and needs one stage only.
		Image::IStreamsToolkit::TReadStream zip;
		Toolkit()->CreateZipDecompressingReadStream( source.Ptr(), zip );
		Toolkit()->CreateDiffPredictorReadStream( zip.Ptr(), PageWidth, 1, stream );
	}
	// A caller that passes the same buffer again pays for the allocation only once.
	out.resize( static_cast<size_t>( PageWidth ) * PageHeight );
	// A single Read has to deliver the whole page; a short count ends the program, so a partial
	// decode is never timed.
	if( stream->Read( out.data(), static_cast<int>( out.size() ) ) != static_cast<int>( out.size() ) ) {
		std::abort();
	}
}

// Takes the whole TIFF file, not the bare strip, so opening it and reading its directory count in
// the timing. The buffer has a byte for each pixel; Fax4 output is packed bits and fills only the
// front of it, which is why only a negative result counts as failure.
void LibtiffStrip( const CBytes& file, CBytes& out )
{
	CodecFixtures::CMemoryTiff tiff( file );
	TIFF* tif = tiff.Open( "r" );
	out.resize( static_cast<size_t>( PageWidth ) * PageHeight );
	if( TIFFReadEncodedStrip( tif, 0, out.data(), static_cast<tmsize_t>( out.size() ) ) < 0 ) {
		std::abort();
	}
	TIFFClose( tif );
}

Twk::CPtr<Image::IImage> OurCcitt( const CBytes& strip )
{
	const Twk::CPtr<CBytesReadStream> source( new CBytesReadStream( strip ) );
	// Raw T.6 data does not carry its own dimensions, so the page size has to come from here.
	const Twk::CPtr<Image::IImageInfo> info( new Image::CImageInfo( PageWidth, PageHeight, 300, 300 ) );
	return Toolkit()->ReadCcittImage( source.Ptr(), 2, info.Ptr() );
}

void OurJpeg( const CBytes& jpeg, CBytes& out )
{
	const Twk::CPtr<CBytesReadStream> source( new CBytesReadStream( jpeg ) );
	const Twk::CPtr<Image::IJpegParams> params = Twk::CreateObject<Image::IJpegParams>( u"Image.JpegParams" );
	params->SetComponents( 3 );
	Image::IStreamsToolkit::TReadStream stream;
	Toolkit()->CreateJpegDecompressingReadStream( source.Ptr(), params.Ptr(), stream );
	out.resize( static_cast<size_t>( PageWidth ) * PageHeight * 3 );
	if( stream->Read( out.data(), static_cast<int>( out.size() ) ) != static_cast<int>( out.size() ) ) {
		std::abort();
	}
}

// Both decoders are compared with the source page, not just with each other, so an error they
// share would show too. The first mismatch aborts before anything is timed.
void Check()
{
	const CPage& page = Page();
	CBytes ours;
	CBytes theirs;
	for( const bool lzw : { false, true } ) {
		OurStrip( CodecFixtures::TiffRawStrip( lzw ? page.LzwTiff : page.ZipTiff ), lzw, ours );
		LibtiffStrip( lzw ? page.LzwTiff : page.ZipTiff, theirs );
		if( ours != page.Gray || theirs != page.Gray ) {
			std::fprintf( stderr, "%s outputs differ\n", lzw ? "LZW" : "zip" );
			std::abort();
		}
	}
	const Twk::CPtr<Image::IImage> image = OurCcitt( CodecFixtures::TiffRawStrip( page.Fax4Tiff ) );
	LibtiffStrip( page.Fax4Tiff, theirs );
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	CBytes packed;
	for( int y = 0; y < PageHeight; y++ ) {
		// Starts all white, since the strokes below only set black bits.
		CBytes row( ( PageWidth + 7 ) / 8, 0 );
		const Image::CRleStroke* line = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y );
		for( ; !Image::IsTerminator( *line ); line++ ) {
			// End is exclusive and the leftmost pixel is the highest bit: a stroke from 6 to 10
			// sets 0x03 in byte 0 and 0xC0 in byte 1.
			for( int x = line->Start; x < line->End; x++ ) {
				row[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
			}
		}
		// Each line is given back before the next is fetched; its strokes are not used after this.
		reader->ReleaseLine( y );
		packed.insert( packed.end(), row.begin(), row.end() );
	}
	// The buffer still has a byte for each pixel, and behind the packed rows lie leftovers of the
	// LZW page. They are cut off before comparing.
	theirs.resize( packed.size() );
	if( packed != page.Bits || theirs != page.Bits ) {
		std::fprintf( stderr, "CCITT outputs differ\n" );
		std::abort();
	}
	OurJpeg( page.Jpeg, ours );
	if( ours != page.JpegDecoded ) {
		std::fprintf( stderr, "JPEG outputs differ\n" );
		std::abort();
	}
}

void OurZipPredictor( benchmark::State& state )
{
	// The strip is taken out of the file before the loop, so only the toolkit's decoding is timed.
	const CBytes strip = CodecFixtures::TiffRawStrip( Page().ZipTiff );
	CBytes out;
	for( auto _ : state ) {
		OurStrip( strip, false, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

void LibtiffZipPredictor( benchmark::State& state )
{
	CBytes out;
	for( auto _ : state ) {
		LibtiffStrip( Page().ZipTiff, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

void OurLzw( benchmark::State& state )
{
	const CBytes strip = CodecFixtures::TiffRawStrip( Page().LzwTiff );
	CBytes out;
	for( auto _ : state ) {
		OurStrip( strip, true, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

void LibtiffLzw( benchmark::State& state )
{
	CBytes out;
	for( auto _ : state ) {
		LibtiffStrip( Page().LzwTiff, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

void OurCcittImage( benchmark::State& state )
{
	const CBytes strip = CodecFixtures::TiffRawStrip( Page().Fax4Tiff );
	for( auto _ : state ) {
		// The returned pointer is a temporary, so its release at the end of the statement is timed
		// as well.
		benchmark::DoNotOptimize( OurCcitt( strip ).Ptr() );
	}
}

void LibtiffFax4Bits( benchmark::State& state )
{
	CBytes out;
	for( auto _ : state ) {
		LibtiffStrip( Page().Fax4Tiff, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

void OurJpegCopy( benchmark::State& state )
{
	CBytes out;
	for( auto _ : state ) {
		OurJpeg( Page().Jpeg, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

void LibjpegFromMemory( benchmark::State& state )
{
	CBytes out;
	for( auto _ : state ) {
		DecodeJpeg( Page().Jpeg, out );
		benchmark::DoNotOptimize( out.data() );
	}
}

BENCHMARK( OurZipPredictor )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffZipPredictor )->Unit( benchmark::kMillisecond );
BENCHMARK( OurLzw )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffLzw )->Unit( benchmark::kMillisecond );
BENCHMARK( OurCcittImage )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffFax4Bits )->Unit( benchmark::kMillisecond );
BENCHMARK( OurJpegCopy )->Unit( benchmark::kMillisecond );
BENCHMARK( LibjpegFromMemory )->Unit( benchmark::kMillisecond );

} // namespace

// The framework starts first because Check() already creates toolkit objects. Check() runs before
// the arguments are parsed, so no benchmark filter can skip it.
int main( int argc, char** argv )
{
	Twk::StartUp();
	Check();
	benchmark::Initialize( &argc, argv );
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	Twk::ShutDown();
	return 0;
}
