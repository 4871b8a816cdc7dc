// A 300-dpi A4 page opened from memory through "Image.ImageServices" and read
// line by line (a G4 TIFF as a run-length image, a gray PNG, a colour JPEG),
// beside libtiff, libpng and libjpeg decoding the same bytes into a plain
// buffer of the page, made for each page as the modules make their images.
// The files are made once by the format modules' writers.
#include "bench/model/TextPage.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"
#include "siblings/formats/FormatCommon.h"

#include "framework/File.h"
#include "framework/Module.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;

using CBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The page's text as ink over a light, slightly noisy tone (gray) or over
// coloured bands (colour).
Twk::CPtr<Image::IImage> MakePage( Image::TImageColorType colorType )
{
	const std::vector<std::vector<uint8_t>> text = BenchModel::TextPage( 17 );
	const Twk::CPtr<Image::IImage> page = Image::GetImagesCreator()->CreateMemoryImage( PageWidth, PageHeight, 300, colorType, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = page->GetImageWriter();
	std::vector<uint8_t> bits( ( PageWidth + 7 ) / 8 );
	uint32_t noise = 1;
	for( int y = 0; y < PageHeight; y++ ) {
		const std::vector<uint8_t>& row = text[y];
		if( colorType == Image::ICT_BlackWhite ) {
			std::fill( bits.begin(), bits.end(), 0 );
			for( int x = 0; x < PageWidth; x++ ) {
				bits[x / 8] |= static_cast<uint8_t>( row[x] << ( 7 - x % 8 ) );
			}
			auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer.Ptr() );
			rle->CommitLine( y, Image::PackedBitsToRleLine( bits.data(), PageWidth, true, rle->GetLineBuffer( y ) ) );
		} else if( colorType == Image::ICT_Gray ) {
			Image::CGrayColor* line = Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y );
			for( int x = 0; x < PageWidth; x++ ) {
				noise = noise * 1103515245 + 12345;
				line[x] = row[x] != 0 ? static_cast<uint8_t>( 220 + ( noise >> 28 ) ) : static_cast<uint8_t>( 10 + x / 400 + ( noise >> 29 ) );
			}
		} else {
			Image::CRGBColor* line = Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y );
			for( int x = 0; x < PageWidth; x++ ) {
				const uint8_t band = static_cast<uint8_t>( 160 + ( x + y ) / 64 % 80 );
				line[x] = row[x] != 0 ? Image::CRGBColor{ 40, 30, 20 } : Image::CRGBColor{ band, static_cast<uint8_t>( 250 - y / 40 ), 230 };
			}
		}
		writer->ReleaseLine( y );
	}
	return page;
}

CBytes WriteFile( Image::TImageFileFormat id, Image::TImageColorType colorType )
{
	Twk::CMemoryFile file;
	{
		Image::IImageFileFormat* format = Image::GetImageServices()->GetFileFormats()->GetFormatById( id );
		const Twk::CPtr<Image::IImageFileWriter> writer = format->CreateWriter( &file );
		writer->WriteImage( MakePage( colorType ).Ptr(), nullptr );
	}
	return std::make_shared<const std::vector<uint8_t>>( file.DetachBytes() );
}

const CBytes& TiffG4()
{
	static const CBytes bytes = WriteFile( Image::IFF_Tiff, Image::ICT_BlackWhite );
	return bytes;
}

const CBytes& PngGray()
{
	static const CBytes bytes = WriteFile( Image::IFF_Png, Image::ICT_Gray );
	return bytes;
}

const CBytes& JpegColor()
{
	static const CBytes bytes = WriteFile( Image::IFF_Jpeg, Image::ICT_Color );
	return bytes;
}

void Report( benchmark::State& state, const CBytes& bytes )
{
	state.counters["file KB"] = static_cast<double>( bytes->size() ) / 1024.0;
	state.counters["pages/s"] = benchmark::Counter( static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
}

// Opens the bytes through the facade and reads every line of the page.
template<class TReader>
void OpenAndRead( benchmark::State& state, const CBytes& bytes )
{
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( bytes, u"page" ) );
	for( auto _ : state ) {
		const Twk::CPtr<Image::IImage> page = services->OpenImageFile( opener.Ptr(), Image::IFF_None )->GetPageImage( 0 );
		const Twk::CPtr<TReader> reader = Twk::CheckedCast<TReader>( page->GetImageReader() );
		for( int y = 0; y < PageHeight; y++ ) {
			benchmark::DoNotOptimize( reader->GetLine( y ) );
			reader->ReleaseLine( y );
		}
	}
	Report( state, bytes );
}

void ModuleTiffG4( benchmark::State& state )
{
	OpenAndRead<Image::IRLEImageReader>( state, TiffG4() );
}

void ModulePngGray( benchmark::State& state )
{
	OpenAndRead<Image::IGrayImageReader>( state, PngGray() );
}

void ModuleJpegColor( benchmark::State& state )
{
	OpenAndRead<Image::IRGBImageReader>( state, JpegColor() );
}

// libtiff over the bytes in memory.
struct CMemorySource {
	const std::vector<uint8_t>* Bytes;
	toff_t Position = 0;
};

tmsize_t MemoryRead( thandle_t handle, void* buffer, tmsize_t size )
{
	auto* source = static_cast<CMemorySource*>( handle );
	const tmsize_t n = std::min<tmsize_t>( size, static_cast<tmsize_t>( source->Bytes->size() - std::min<size_t>( source->Position, source->Bytes->size() ) ) );
	std::memcpy( buffer, source->Bytes->data() + source->Position, static_cast<size_t>( n ) );
	source->Position += static_cast<toff_t>( n );
	return n;
}

tmsize_t MemoryWrite( thandle_t, void*, tmsize_t )
{
	return -1;
}

toff_t MemorySeek( thandle_t handle, toff_t offset, int whence )
{
	auto* source = static_cast<CMemorySource*>( handle );
	source->Position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? source->Position + offset : source->Bytes->size() + offset;
	return source->Position;
}

int MemoryClose( thandle_t )
{
	return 0;
}

toff_t MemorySize( thandle_t handle )
{
	return static_cast<CMemorySource*>( handle )->Bytes->size();
}

int MemoryMap( thandle_t, void**, toff_t* )
{
	return 0;
}

void MemoryUnmap( thandle_t, void*, toff_t )
{
}

void LibtiffTiffG4( benchmark::State& state )
{
	const CBytes& bytes = TiffG4();
	for( auto _ : state ) {
		std::vector<uint8_t> buffer;
		CMemorySource source{ bytes.get() };
		TIFF* tif = TIFFClientOpen( "page", "rm", &source, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize, MemoryMap, MemoryUnmap );
		const tmsize_t stripSize = TIFFStripSize( tif );
		const uint32_t strips = TIFFNumberOfStrips( tif );
		buffer.resize( static_cast<size_t>( stripSize ) * strips );
		for( uint32_t strip = 0; strip < strips; strip++ ) {
			TIFFReadEncodedStrip( tif, strip, buffer.data() + static_cast<size_t>( stripSize ) * strip, stripSize );
		}
		benchmark::DoNotOptimize( buffer.data() );
		TIFFClose( tif );
	}
	Report( state, bytes );
}

struct CPngSource {
	const std::vector<uint8_t>* Bytes;
	size_t Position = 0;
};

void PngRead( png_structp png, png_bytep data, size_t length )
{
	auto* source = static_cast<CPngSource*>( png_get_io_ptr( png ) );
	std::memcpy( data, source->Bytes->data() + source->Position, length );
	source->Position += length;
}

void LibpngPngGray( benchmark::State& state )
{
	const CBytes& bytes = PngGray();
	for( auto _ : state ) {
		std::vector<uint8_t> buffer( size_t{ PageWidth } * PageHeight );
		CPngSource source{ bytes.get() };
		png_structp png = png_create_read_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
		png_infop info = png_create_info_struct( png );
		png_set_read_fn( png, &source, PngRead );
		png_read_info( png, info );
		for( int y = 0; y < PageHeight; y++ ) {
			png_read_row( png, buffer.data() + size_t{ PageWidth } * y, nullptr );
		}
		png_read_end( png, nullptr );
		png_destroy_read_struct( &png, &info, nullptr );
		benchmark::DoNotOptimize( buffer.data() );
	}
	Report( state, bytes );
}

void LibjpegJpegColor( benchmark::State& state )
{
	const CBytes& bytes = JpegColor();
	for( auto _ : state ) {
		std::vector<uint8_t> buffer( size_t{ PageWidth } * PageHeight * 3 );
		jpeg_decompress_struct info;
		jpeg_error_mgr error;
		info.err = jpeg_std_error( &error );
		jpeg_create_decompress( &info );
		jpeg_mem_src( &info, bytes->data(), static_cast<unsigned long>( bytes->size() ) );
		jpeg_read_header( &info, TRUE );
		info.out_color_space = JCS_EXT_BGR;
		jpeg_start_decompress( &info );
		while( info.output_scanline < info.output_height ) {
			JSAMPROW row = buffer.data() + size_t{ PageWidth } * 3 * info.output_scanline;
			jpeg_read_scanlines( &info, &row, 1 );
		}
		jpeg_finish_decompress( &info );
		jpeg_destroy_decompress( &info );
		benchmark::DoNotOptimize( buffer.data() );
	}
	Report( state, bytes );
}

} // namespace

BENCHMARK( ModuleTiffG4 )->Unit( benchmark::kMillisecond );
BENCHMARK( LibtiffTiffG4 )->Unit( benchmark::kMillisecond );
BENCHMARK( ModulePngGray )->Unit( benchmark::kMillisecond );
BENCHMARK( LibpngPngGray )->Unit( benchmark::kMillisecond );
BENCHMARK( ModuleJpegColor )->Unit( benchmark::kMillisecond );
BENCHMARK( LibjpegJpegColor )->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	benchmark::Initialize( &argc, argv );
	Twk::StartUp();
	benchmark::RunSpecifiedBenchmarks();
	Twk::ShutDown();
	benchmark::Shutdown();
	return 0;
}
