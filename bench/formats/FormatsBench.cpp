// A 300-dpi A4 page of text set in a font, opened from memory through
// "Image.ImageServices" with every line read (a G4 TIFF as a run-length image,
// a gray PNG, a colour JPEG), beside the same bytes decoded by libtiff, libpng
// and libjpeg into a plain buffer, by Leptonica's pixReadMem and by OpenCV's
// imdecode. Every peer makes a new page each run, as the modules do. The
// files are made once by the format modules' writers, and every decoder's
// pixels are checked equal to the module's before timing. Interleaved rounds,
// process CPU time, min and median, and the module's ratios to the libraries.
// Beside them, every page of TIFF files of 2000 and 10000 small pages read by
// the module and by libtiff: the pages per second stay flat as the page count
// grows.
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"
#include "siblings/formats/FormatCommon.h"
#include "tests/support/TextPages.h"

#include "framework/File.h"
#include "framework/Module.h"

#include <cstdio>
#include <jpeglib.h>
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <png.h>
#include <tiffio.h>

#include "bench/support/BenchMain.h"
#include "bench/support/Rounds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The writer, the decoders' buffers and the comparison all take the page size from these two
// constants, so the written page and each decoded one must agree with them.
constexpr int PageWidth = TextPages::A4Width;
constexpr int PageHeight = TextPages::A4Height;

using CBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The page's text as ink over a light, slightly noisy paper (gray), as dark
// blue over cream paper with a tint (colour), or as its black pixels.
Twk::CPtr<Image::IImage> MakePage( Image::TImageColorType colorType )
{
	// The text page gives two views of the same ink: Row() holds coverage from 0 to 255 for
	// blending, and Binarized() holds 0 or 1 for the black-white page.
	const TextPages::CTextPage& text = TextPages::CachedTextPage( 17 );
	const std::vector<std::vector<uint8_t>> bitsRows = text.Binarized();
	const Twk::CPtr<Image::IImage> page = Image::GetImagesCreator()->CreateMemoryImage( PageWidth, PageHeight, 300, colorType, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = page->GetImageWriter();
	// The division rounds up to whole bytes: a row of 10 pixels would need (10 + 7) / 8 = 2 bytes,
	// with the last six bits unused.
	std::vector<uint8_t> bits( ( PageWidth + 7 ) / 8 );
	// A fixed seed makes the same noise, and so the same file, on every run. It is declared
	// outside the row loop, so the sequence runs on from row to row instead of repeating.
	uint32_t noise = 1;
	for( int y = 0; y < PageHeight; y++ ) {
		const uint8_t* ink = text.Row( y );
		if( colorType == Image::ICT_BlackWhite ) {
			// The loop below only sets bits with OR, so black left from the row before would stay
			// without this clearing.
			std::fill( bits.begin(), bits.end(), 0 );
			for( int x = 0; x < PageWidth; x++ ) {
				// Pixels are packed from the highest bit down: x = 10 goes to byte 1, shifted left
				// by 7 - 2 = 5.
				bits[x / 8] |= static_cast<uint8_t>( bitsRows[y][x] << ( 7 - x % 8 ) );
			}
			auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer.Ptr() );
			// A run-length line has no fixed size, so it is built in the writer's buffer and then
			// handed over with CommitLine; the gray and colour branches write their pixels in
			// place. The flag must match the one ModulePixels gives RleLineToPackedBits.
			rle->CommitLine( y, Image::PackedBitsToRleLine( bits.data(), PageWidth, true, rle->GetLineBuffer( y ) ) );
		} else if( colorType == Image::ICT_Gray ) {
			Image::CGrayColor* line = Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y );
			for( int x = 0; x < PageWidth; x++ ) {
				// Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
				noise = noise * 1103515245 + 12345;
				// The top three bits of the noise add 0 to 7. At x = 1000 the paper is therefore
				// between 10 and 17.
				const int paper = 8 + x / 500 + static_cast<int>( noise >> 29 );
				// Gray here grows with darkness: ink 0 leaves the paper value and ink 255 gives
				// exactly 235. ModulePixels turns the scale round when it compares with
				// brightness.
				line[x] = static_cast<uint8_t>( paper + ink[x] * ( 235 - paper ) / 255 );
			}
		} else {
			Image::CRGBColor* line = Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y );
			for( int x = 0; x < PageWidth; x++ ) {
				const int k = ink[x];
				// The blend runs in int because text - paper is negative here: from 215 to 90 at k
				// = 128 it is 215 - 16000 / 255 = 215 - 62 = 153.
				const auto blend = [k]( int paper, int text ) { return static_cast<uint8_t>( paper + ( text - paper ) * k / 255 ); };
				// The components stand in the order blue, green, red. The blue tint steps every
				// 200 pixels along the diagonal and starts again after 20 steps: x + y = 4200
				// gives 21 % 20 = 1, so 216.
				line[x] = Image::CRGBColor{ blend( 215 + ( x + y ) / 200 % 20, 90 ), blend( 238 - y / 200, 40 ), blend( 246, 25 ) };
			}
		}
		// Each line taken with GetLineBuffer is given back before the next one is taken, whatever
		// the colour type.
		writer->ReleaseLine( y );
	}
	return page;
}

// Makes the page, writes it as a single-page file in memory with the format's default parameters,
// and returns the bytes in a shared pointer, so openers can hold them without a copy.
CBytes WriteFile( Image::TImageFileFormat id, Image::TImageColorType colorType )
{
	Twk::CMemoryFile file;
	{
		// The writer lives in an inner scope so that it is let go before DetachBytes; whatever it
		// writes on its way out is then part of the file.
		Image::IImageFileFormat* format = Image::GetImageServices()->GetFileFormats()->GetFormatById( id );
		const Twk::CPtr<Image::IImageFileWriter> writer = format->CreateWriter( &file );
		writer->WriteImage( MakePage( colorType ).Ptr(), nullptr );
	}
	return std::make_shared<const std::vector<uint8_t>>( file.DetachBytes() );
}

// Bytes left as they come from the heap: a decoder that writes every row
// does not need them cleared first (nor do the module's pages clear theirs).
template<class T>
struct CUnclearedAllocator : std::allocator<T> {
	// Containers rebind their allocator. Where std::allocator has a rebind of its own, the
	// inherited one would lead back to std::allocator and lose the construct functions below.
	template<class U>
	struct rebind {
		using other = CUnclearedAllocator<U>;
	};
	CUnclearedAllocator() = default;
	// A rebound allocator has to be constructible from the original one. There is no state to
	// carry over, so the body is empty.
	template<class U>
	explicit CUnclearedAllocator( const CUnclearedAllocator<U>& ) noexcept
	{
	}
	// This is what resize() calls for each new element. "U" without parentheses is
	// default-initialized, which leaves a byte as it is, whereas "U()" would set it to zero.
	template<class U>
	void construct( U* at ) noexcept
	{
		::new( static_cast<void*>( at ) ) U;
	}
	// Construction from a value, as in a copy of the vector, keeps its usual meaning; only
	// elements made without arguments stay uncleared.
	template<class U, class... TArgs>
	void construct( U* at, TArgs&&... args )
	{
		::new( static_cast<void*>( at ) ) U( std::forward<TArgs>( args )... );
	}
};

// A page as the decoders give it: one byte a pixel (gray as brightness,
// black-white as 0 for black and 255 for white) or three (blue, green, red).
struct CPixels {
	int Channels = 1;
	std::vector<uint8_t, CUnclearedAllocator<uint8_t>> Bytes;

	// The cast comes first so that the product is computed in size_t. Row 2 of a three-channel
	// page starts at byte 2 * PageWidth * 3; rows have no padding between them.
	uint8_t* Row( int y ) { return Bytes.data() + static_cast<size_t>( y ) * PageWidth * Channels; }
};

// The bytes are indeterminate until written. A decoder must fill the whole page, because CheckSame
// compares every byte of it.
CPixels NewPixels( int channels )
{
	CPixels pixels{ channels, {} };
	pixels.Bytes.resize( static_cast<size_t>( PageWidth ) * PageHeight * channels );
	return pixels;
}

// Stops the whole run with a message, in builds without assertions too, so that no timings come
// out for decoders that disagree.
void Fail( const std::string& what )
{
	std::fprintf( stderr, "%s\n", what.c_str() );
	std::abort();
}

// The module's page.
CPixels ModulePixels( const CBytes& bytes )
{
	const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( bytes, u"page" ) );
	// The file object is a temporary that goes at the end of this statement; from here on only the
	// page is held. Pages are numbered from 0.
	const Twk::CPtr<Image::IImage> page = Image::GetImageServices()->OpenImageFile( opener.Ptr(), Image::IFF_None )->GetPageImage( 0 );
	const Twk::CPtr<Image::IImageReader> reader = page->GetImageReader();
	CPixels pixels = NewPixels( page->GetColorType() == Image::ICT_Color ? 3 : 1 );
	std::vector<uint8_t> bits( Image::PackedBitRowSize( PageWidth ) );
	for( int y = 0; y < PageHeight; y++ ) {
		uint8_t* row = pixels.Row( y );
		if( page->GetColorType() == Image::ICT_BlackWhite ) {
			Image::RleLineToPackedBits( Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y ), bits.data(), PageWidth, true );
			for( int x = 0; x < PageWidth; x++ ) {
				// The shift binds tighter than the AND, so the pixel's bit is moved down to bit 0
				// and then masked. A set bit is black and becomes brightness 0.
				row[x] = ( bits[x / 8] >> ( 7 - x % 8 ) & 1 ) != 0 ? 0 : 255;
			}
		} else if( page->GetColorType() == Image::ICT_Gray ) {
			const Image::CGrayColor* line = Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y );
			for( int x = 0; x < PageWidth; x++ ) {
				// The module stores darkness and the libraries give brightness: a stored 235
				// becomes 20.
				row[x] = static_cast<uint8_t>( 255 - line[x] );
			}
		} else {
			// The row is copied whole, which relies on CRGBColor being three bytes without
			// padding, in the order blue, green, red.
			std::memcpy( row, Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ), size_t{ PageWidth } * 3 );
		}
		reader->ReleaseLine( y );
	}
	return pixels;
}

// libtiff over the bytes in memory.
struct CMemorySource {
	// The bytes are borrowed, so they must outlive the TIFF handle that reads through this struct.
	const std::vector<uint8_t>* Bytes;
	toff_t Position = 0;
};

// Copies what is left, up to size: at position 90 of 100 bytes, a request for 20 gives 10. The
// inner min keeps the unsigned subtraction from wrapping when a seek has gone past the end; such a
// read then counts 0 bytes.
tmsize_t MemoryRead( thandle_t handle, void* buffer, tmsize_t size )
{
	auto* source = static_cast<CMemorySource*>( handle );
	const tmsize_t n = std::min<tmsize_t>( size, static_cast<tmsize_t>( source->Bytes->size() - std::min<size_t>( source->Position, source->Bytes->size() ) ) );
	std::memcpy( buffer, source->Bytes->data() + source->Position, static_cast<size_t>( n ) );
	source->Position += static_cast<toff_t>( n );
	return n;
}

// TIFFClientOpen takes a write procedure even for a file opened for reading; -1 reports failure if
// it is ever called.
tmsize_t MemoryWrite( thandle_t, void*, tmsize_t )
{
	return -1;
}

// Offsets are unsigned, so a negative one arrives wrapped and the addition wraps it back: -4 from
// the end of 100 bytes gives 96. The position is not limited here; MemoryRead does that.
toff_t MemorySeek( thandle_t handle, toff_t offset, int whence )
{
	auto* source = static_cast<CMemorySource*>( handle );
	source->Position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? source->Position + offset : source->Bytes->size() + offset;
	return source->Position;
}

// Nothing to close: the source and its bytes belong to the caller.
int MemoryClose( thandle_t )
{
	return 0;
}

toff_t MemorySize( thandle_t handle )
{
	return static_cast<CMemorySource*>( handle )->Bytes->size();
}

// Returning 0 says that the file cannot be mapped, so libtiff fetches its data through MemoryRead.
// The "m" in the open mode turns mapping off as well.
int MemoryMap( thandle_t, void**, toff_t* )
{
	return 0;
}

void MemoryUnmap( thandle_t, void*, toff_t )
{
}

// The page's strips as packed bits, 1 for black (the writer's G4 files say so).
std::vector<uint8_t> LibtiffDecode( const CBytes& bytes )
{
	std::vector<uint8_t> buffer;
	CMemorySource source{ bytes.get() };
	TIFF* tif = TIFFClientOpen( "page", "rm", &source, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize, MemoryMap, MemoryUnmap );
	// This is the decoded size of a full strip. The last strip may hold fewer rows, so the buffer
	// can be longer than the page; its rows still follow one another without gaps.
	const tmsize_t stripSize = TIFFStripSize( tif );
	const uint32_t strips = TIFFNumberOfStrips( tif );
	buffer.resize( static_cast<size_t>( stripSize ) * strips );
	for( uint32_t strip = 0; strip < strips; strip++ ) {
		// Full strips all decode to the same size, so strip 2 with a strip size of 1000 starts at
		// byte 2000.
		TIFFReadEncodedStrip( tif, strip, buffer.data() + static_cast<size_t>( stripSize ) * strip, stripSize );
	}
	TIFFClose( tif );
	return buffer;
}

struct CPngSource {
	const std::vector<uint8_t>* Bytes;
	size_t Position = 0;
};

void PngRead( png_structp png, png_bytep data, size_t length )
{
	// The pointer is the one given to png_set_read_fn, which is how the reading position survives
	// from call to call.
	auto* source = static_cast<CPngSource*>( png_get_io_ptr( png ) );
	std::memcpy( data, source->Bytes->data() + source->Position, length );
	source->Position += length;
}

// Expects an 8-bit gray image without interlacing: no transformations are set, so one png_read_row
// per line writes the stored samples straight into the page, one byte a pixel.
CPixels LibpngDecode( const CBytes& bytes )
{
	CPixels pixels = NewPixels( 1 );
	CPngSource source{ bytes.get() };
	png_structp png = png_create_read_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
	png_infop info = png_create_info_struct( png );
	// The read function has to be in place before png_read_info, which already fetches the
	// signature and the header chunks.
	png_set_read_fn( png, &source, PngRead );
	png_read_info( png, info );
	for( int y = 0; y < PageHeight; y++ ) {
		png_read_row( png, pixels.Row( y ), nullptr );
	}
	// Reads on through the chunks after the pixels, so the file is consumed to its end as part of
	// the decoding.
	png_read_end( png, nullptr );
	png_destroy_read_struct( &png, &info, nullptr );
	return pixels;
}

CPixels LibjpegDecode( const CBytes& bytes )
{
	CPixels pixels = NewPixels( 3 );
	jpeg_decompress_struct info;
	jpeg_error_mgr error;
	// The error manager must be set before jpeg_create_decompress, which may already report
	// through it. The standard one ends the process on a fatal error, so there is no return code
	// to look at below.
	info.err = jpeg_std_error( &error );
	jpeg_create_decompress( &info );
	jpeg_mem_src( &info, bytes->data(), static_cast<unsigned long>( bytes->size() ) );
	jpeg_read_header( &info, TRUE );
	// The module's decoding: the accurate integer transform, smooth chroma
	// upsampling, blue, green, red rows.
	info.out_color_space = JCS_EXT_BGR;
	// jpeg_read_header fills these fields with defaults, so they are set after it, and before
	// jpeg_start_decompress, which builds the decoder from them. The pixels are compared for exact
	// equality, so a faster, less accurate transform would fail the check.
	info.dct_method = JDCT_ISLOW;
	info.do_fancy_upsampling = TRUE;
	info.do_block_smoothing = TRUE;
	jpeg_start_decompress( &info );
	while( info.output_scanline < info.output_height ) {
		// output_scanline is the index of the row about to be decoded, and jpeg_read_scanlines
		// moves it on; the loop needs no counter of its own.
		JSAMPROW row = pixels.Row( static_cast<int>( info.output_scanline ) );
		jpeg_read_scanlines( &info, &row, 1 );
	}
	jpeg_finish_decompress( &info );
	jpeg_destroy_decompress( &info );
	return pixels;
}

// Leptonica's page in the same layout: 1-bit pages have 1 for black, 8-bit
// ones brightness, 32-bit ones red in the high byte.
CPixels LeptonicaPixels( PIX* pix )
{
	const int depth = pixGetDepth( pix );
	CPixels pixels = NewPixels( depth == 32 ? 3 : 1 );
	for( int y = 0; y < PageHeight; y++ ) {
		// Leptonica pads rows to whole 32-bit words and counts the stride in words: a 1-bit row of
		// 100 pixels takes 4 words. The line pointer is a word pointer, so the stride is added
		// without scaling.
		const l_uint32* line = pixGetData( pix ) + static_cast<ptrdiff_t>( y ) * pixGetWpl( pix );
		uint8_t* row = pixels.Row( y );
		for( int x = 0; x < PageWidth; x++ ) {
			if( depth == 1 ) {
				// The access macros allow for the byte order inside each word; on a little-endian
				// machine a plain memcpy of the row would give the pixels in the wrong order.
				row[x] = GET_DATA_BIT( line, x ) != 0 ? 0 : 255;
			} else if( depth == 8 ) {
				row[x] = static_cast<uint8_t>( GET_DATA_BYTE( line, x ) );
			} else {
				l_int32 r;
				l_int32 g;
				l_int32 b;
				extractRGBValues( line[x], &r, &g, &b );
				// The components are stored blue first, to match the layout of the module's colour
				// lines.
				row[3 * x] = static_cast<uint8_t>( b );
				row[3 * x + 1] = static_cast<uint8_t>( g );
				row[3 * x + 2] = static_cast<uint8_t>( r );
			}
		}
	}
	return pixels;
}

CPixels OpenCVPixels( const cv::Mat& mat )
{
	CPixels pixels = NewPixels( mat.channels() == 3 ? 3 : 1 );
	for( int y = 0; y < PageHeight; y++ ) {
		// OpenCV's colour pixels are already blue, green, red, so nothing is reordered. Rows are
		// copied one by one because ptr() takes the matrix's own stride into account.
		std::memcpy( pixels.Row( y ), mat.ptr( y ), size_t{ PageWidth } * static_cast<size_t>( pixels.Channels ) );
	}
	return pixels;
}

cv::Mat OpenCVDecode( const CBytes& bytes )
{
	// The matrix is only a header over the file's bytes, without a copy; the const_cast is there
	// because its constructor takes a non-const pointer, and imdecode just reads. IMREAD_UNCHANGED
	// keeps a gray page at one channel instead of expanding it to three.
	return cv::imdecode( cv::Mat( 1, static_cast<int>( bytes->size() ), CV_8U, const_cast<uint8_t*>( bytes->data() ) ), cv::IMREAD_UNCHANGED );
}

// Equality is exact, with no tolerance for rounding, so one differing byte ends the run.
void CheckSame( const char* what, const CPixels& module, const CPixels& peer )
{
	if( module.Channels != peer.Channels || module.Bytes != peer.Bytes ) {
		Fail( std::string( what ) + ": the decoded pixels differ from the module's" );
	}
}

// Each file decoded by the module and by every peer, compared once.
const CBytes& Checked( const CBytes& bytes, Image::TImageFileFormat id )
{
	// The result is the argument itself, by reference. The callers pass a temporary and copy the
	// shared pointer within the same statement, while that temporary is still alive.
	const CPixels module = ModulePixels( bytes );
	if( id == Image::IFF_Tiff ) {
		const std::vector<uint8_t> bits = LibtiffDecode( bytes );
		CPixels libtiff = NewPixels( 1 );
		const size_t rowBytes = ( PageWidth + 7 ) / 8;
		for( int y = 0; y < PageHeight; y++ ) {
			for( int x = 0; x < PageWidth; x++ ) {
				// Expands libtiff's packed bits to a byte a pixel with the same mapping as
				// ModulePixels, so both sides have one layout.
				libtiff.Row( y )[x] = ( bits[rowBytes * y + x / 8] >> ( 7 - x % 8 ) & 1 ) != 0 ? 0 : 255;
			}
		}
		CheckSame( "libtiff", module, libtiff );
	} else {
		CheckSame( id == Image::IFF_Png ? "libpng" : "libjpeg", module, id == Image::IFF_Png ? LibpngDecode( bytes ) : LibjpegDecode( bytes ) );
	}
	// Leptonica recognises the format from the bytes, so this call serves all three files.
	PIX* pix = pixReadMem( bytes->data(), bytes->size() );
	CheckSame( "Leptonica", module, LeptonicaPixels( pix ) );
	pixDestroy( &pix );
	CheckSame( "OpenCV", module, OpenCVPixels( OpenCVDecode( bytes ) ) );
	return bytes;
}

const CBytes& TiffG4()
{
	// Made and checked on the first call and kept for the whole run, so the benchmarks of this
	// format share the same bytes.
	static const CBytes bytes = Checked( WriteFile( Image::IFF_Tiff, Image::ICT_BlackWhite ), Image::IFF_Tiff );
	return bytes;
}

const CBytes& PngGray()
{
	static const CBytes bytes = Checked( WriteFile( Image::IFF_Png, Image::ICT_Gray ), Image::IFF_Png );
	return bytes;
}

const CBytes& JpegColor()
{
	static const CBytes bytes = Checked( WriteFile( Image::IFF_Jpeg, Image::ICT_Color ), Image::IFF_Jpeg );
	return bytes;
}

const CBytes& File( Image::TImageFileFormat id )
{
	// An id other than TIFF or PNG gets the JPEG, so the templates below are meant for these three
	// formats.
	return id == Image::IFF_Tiff ? TiffG4() : id == Image::IFF_Png ? PngGray() : JpegColor();
}

void Report( benchmark::State& state, const CBytes& bytes )
{
	state.counters["file KB"] = static_cast<double>( bytes->size() ) / 1024.0;
	// kIsRate divides the value by the measured time: 50 iterations in 2 seconds show as 25
	// pages/s. The count is complete only after the loop, so the report comes last.
	state.counters["pages/s"] = benchmark::Counter( static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
}

// Opens the bytes through the facade and reads every line of the page.
template<Image::TImageFileFormat Id>
void Module( benchmark::State& state )
{
	// The file is fetched before the loop, which keeps making and checking it out of the timing.
	// The services and the opener are also set up once; opening and reading are repeated.
	const CBytes& bytes = File( Id );
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( bytes, u"page" ) );
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> page = services->OpenImageFile( opener.Ptr(), Image::IFF_None )->GetPageImage( 0 );
		const Twk::CPtr<Image::IImageReader> reader = page->GetImageReader();
		for( int y = 0; y < PageHeight; y++ ) {
			// Id is a template constant, so the condition is settled at compile time. The
			// static_cast relies on the page having the colour type that goes with the format.
			if( Id == Image::IFF_Tiff ) {
				// Without DoNotOptimize the unused line could let the compiler drop work that is
				// meant to be timed.
				benchmark::DoNotOptimize( static_cast<Image::IRLEImageReader*>( reader.Ptr() )->GetLine( y ) );
			} else if( Id == Image::IFF_Png ) {
				benchmark::DoNotOptimize( static_cast<Image::IGrayImageReader*>( reader.Ptr() )->GetLine( y ) );
			} else {
				benchmark::DoNotOptimize( static_cast<Image::IRGBImageReader*>( reader.Ptr() )->GetLine( y ) );
			}
			reader->ReleaseLine( y );
		}
	}
	Report( state, bytes );
}

void LibtiffTiffG4( benchmark::State& state )
{
	for( auto _ : state ) {
		// The result stays packed, eight pixels to a byte; the expansion done in Checked is not
		// part of this timing.
		benchmark::DoNotOptimize( LibtiffDecode( TiffG4() ).data() );
	}
	Report( state, TiffG4() );
}

void LibpngPngGray( benchmark::State& state )
{
	for( auto _ : state ) {
		// Each iteration allocates a new page, as the other peers do; the uncleared allocator
		// keeps a needless zero fill out of the figure.
		benchmark::DoNotOptimize( LibpngDecode( PngGray() ).Bytes.data() );
	}
	Report( state, PngGray() );
}

void LibjpegJpegColor( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( LibjpegDecode( JpegColor() ).Bytes.data() );
	}
	Report( state, JpegColor() );
}

// A TIFF of range(0) small black-white pages (64 x 48, every seventh blank),
// made once per page count.
const CBytes& ManyPagesTiff( int pageCount )
{
	static std::map<int, CBytes> files;
	// A new key gets a null pointer, which marks the file as still to be made. Elements of a
	// std::map do not move, so references returned earlier hold when another page count is added.
	CBytes& bytes = files[pageCount];
	if( bytes == nullptr ) {
		const Twk::CPtr<Image::IImage> pages[] = {
			Image::GetImagesCreator()->CreateBlankImage( 64, 48, 300, Image::WhiteBlankImageColor, Image::ICT_BlackWhite ),
			Image::GetImagesCreator()->CreateFilledImage( 64, 48, 300, Image::BlackBlankImageColor, Image::ICT_BlackWhite, 4 ) };
		Twk::CMemoryFile file;
		{
			Image::IImageFileFormat* format = Image::GetImageServices()->GetFileFormats()->GetFormatById( Image::IFF_Tiff );
			const Twk::CPtr<Image::IImageFileWriter> writer = format->CreateWriter( &file );
			for( int i = 0; i < pageCount; i++ ) {
				// Pages 0, 7, 14 and so on are the blank ones: 286 of 2000. Two images serve for
				// all the pages, so memory for sources does not grow with the count.
				writer->WriteImage( pages[i % 7 == 0 ? 0 : 1].Ptr(), nullptr );
			}
		}
		bytes = std::make_shared<const std::vector<uint8_t>>( file.DetachBytes() );
	}
	return bytes;
}

void ReportPages( benchmark::State& state, int pageCount )
{
	// An iteration reads the whole file, so 3 iterations over 2000 pages count as 6000 pages.
	state.counters["pages/s"] = benchmark::Counter( static_cast<double>( state.iterations() ) * pageCount, benchmark::Counter::kIsRate );
}

// Every page of the file opened once, in order, with every line read: the
// time per page stays flat as the page count grows.
void ModuleEveryTiffPage( benchmark::State& state )
{
	const int pageCount = static_cast<int>( state.range( 0 ) );
	const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( ManyPagesTiff( pageCount ), u"pages" ) );
	for( auto _ : state ) {
		// The file is opened inside the loop, so the cost of finding its pages is part of the time
		// per page.
		const Twk::CPtr<Image::IImageFile> file = Image::GetImageServices()->OpenImageFile( opener.Ptr(), Image::IFF_None );
		if( file->GetPageCount() != pageCount ) {
			Fail( "the module counts other pages" );
		}
		for( int i = 0; i < pageCount; i++ ) {
			const Twk::CPtr<Image::IImage> page = file->GetPageImage( i );
			const Twk::CPtr<Image::IImageReader> reader = page->GetImageReader();
			// 48 is the height given to the pages in ManyPagesTiff; the two must change together.
			for( int y = 0; y < 48; y++ ) {
				benchmark::DoNotOptimize( static_cast<Image::IRLEImageReader*>( reader.Ptr() )->GetLine( y ) );
				reader->ReleaseLine( y );
			}
		}
	}
	ReportPages( state, pageCount );
}

// libtiff reading each directory in turn and decoding its strips.
void LibtiffEveryTiffPage( benchmark::State& state )
{
	const int pageCount = static_cast<int>( state.range( 0 ) );
	const CBytes& bytes = ManyPagesTiff( pageCount );
	// The buffer is kept between pages and iterations, so once it has grown to the page size no
	// further allocation takes place.
	std::vector<uint8_t> buffer;
	for( auto _ : state ) {
		// A new source for each iteration starts reading at position 0 again.
		CMemorySource source{ bytes.get() };
		TIFF* tif = TIFFClientOpen( "pages", "rm", &source, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize, MemoryMap, MemoryUnmap );
		int pages = 0;
		// TIFFClientOpen has already read the first directory, so a page is decoded before moving
		// on. TIFFReadDirectory returns 1 while there is another; an early stop shows up in the
		// page count below.
		do {
			const tmsize_t stripSize = TIFFStripSize( tif );
			const uint32_t strips = TIFFNumberOfStrips( tif );
			buffer.resize( static_cast<size_t>( stripSize ) * strips );
			for( uint32_t strip = 0; strip < strips; strip++ ) {
				TIFFReadEncodedStrip( tif, strip, buffer.data() + static_cast<size_t>( stripSize ) * strip, stripSize );
			}
			pages++;
		} while( TIFFReadDirectory( tif ) == 1 );
		TIFFClose( tif );
		if( pages != pageCount ) {
			Fail( "libtiff counts other pages" );
		}
		benchmark::DoNotOptimize( buffer.data() );
	}
	ReportPages( state, pageCount );
}

template<Image::TImageFileFormat Id>
void LeptonicaPixReadMem( benchmark::State& state )
{
	const CBytes& bytes = File( Id );
	for( auto _ : state ) {
		PIX* pix = pixReadMem( bytes->data(), bytes->size() );
		// The pixels stay in Leptonica's own layout; the conversion in LeptonicaPixels serves the
		// check and is not timed.
		benchmark::DoNotOptimize( pixGetData( pix ) );
		pixDestroy( &pix );
	}
	Report( state, bytes );
}

template<Image::TImageFileFormat Id>
void OpenCVImdecode( benchmark::State& state )
{
	const CBytes& bytes = File( Id );
	for( auto _ : state ) {
		const cv::Mat mat = OpenCVDecode( bytes );
		benchmark::DoNotOptimize( mat.data );
	}
	Report( state, bytes );
}

// Gives Apply a plain function of the signature it takes; the qualified name calls the shared one,
// not this function again.
void Rounds( benchmark::internal::Benchmark* benchmark )
{
	BenchSupport::Rounds( benchmark );
}

} // namespace

// The names given here are also the keys that main uses for its ratios, so renaming a benchmark
// means changing both places.
BENCHMARK( Module<Image::IFF_Tiff> )->Name( "TiffG4/Module" )->Apply( Rounds );
// Each Arg is a page count and registers a separate run, read back through state.range( 0 );
// comparing the two shows whether the speed holds as the file grows.
BENCHMARK( ModuleEveryTiffPage )->Name( "TiffPages/Module" )->Arg( 2000 )->Arg( 10000 )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffEveryTiffPage )->Name( "TiffPages/Libtiff" )->Arg( 2000 )->Arg( 10000 )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffTiffG4 )->Name( "TiffG4/LibtiffToBits" )->Apply( Rounds );
BENCHMARK( LeptonicaPixReadMem<Image::IFF_Tiff> )->Name( "TiffG4/LeptonicaPixReadMem" )->Apply( Rounds );
BENCHMARK( OpenCVImdecode<Image::IFF_Tiff> )->Name( "TiffG4/OpenCVImdecode" )->Apply( Rounds );
BENCHMARK( Module<Image::IFF_Png> )->Name( "PngGray/Module" )->Apply( Rounds );
BENCHMARK( LibpngPngGray )->Name( "PngGray/Libpng" )->Apply( Rounds );
BENCHMARK( LeptonicaPixReadMem<Image::IFF_Png> )->Name( "PngGray/LeptonicaPixReadMem" )->Apply( Rounds );
BENCHMARK( OpenCVImdecode<Image::IFF_Png> )->Name( "PngGray/OpenCVImdecode" )->Apply( Rounds );
BENCHMARK( Module<Image::IFF_Jpeg> )->Name( "JpegColor/Module" )->Apply( Rounds );
BENCHMARK( LibjpegJpegColor )->Name( "JpegColor/Libjpeg" )->Apply( Rounds );
BENCHMARK( LeptonicaPixReadMem<Image::IFF_Jpeg> )->Name( "JpegColor/LeptonicaPixReadMem" )->Apply( Rounds );
BENCHMARK( OpenCVImdecode<Image::IFF_Jpeg> )->Name( "JpegColor/OpenCVImdecode" )->Apply( Rounds );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	// Each entry is a title and the names of two registered benchmarks, the module's first and the
	// library's second.
	const std::vector<BenchSupport::CRatio> ratios = {
		{ "open TIFF G4 / libtiff to bits", "TiffG4/Module", "TiffG4/LibtiffToBits" },
		{ "open PNG gray / libpng", "PngGray/Module", "PngGray/Libpng" },
		{ "open JPEG colour / libjpeg-turbo", "JpegColor/Module", "JpegColor/Libjpeg" },
	};
	// The two callbacks have nothing to do here, since none of these libraries needs global
	// set-up.
	return BenchSupport::RunInRounds(
		argc, argv, ratios, [] { return true; }, [] {} );
}
