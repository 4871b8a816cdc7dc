// JPEG data in memory coded and decoded by libjpeg-turbo called directly,
// for the tests and benchmarks that compare the JPEG codec streams with it.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace CodecFixtures {

// Rows of components bytes a pixel, top first: 1 gray, 3 RGB, 4 CMYK.
inline std::vector<uint8_t> EncodeJpeg( const std::vector<uint8_t>& samples, int width, int height, int components, int quality )
{
	jpeg_compress_struct info{};
	jpeg_error_mgr error{};
	info.err = jpeg_std_error( &error );
	jpeg_create_compress( &info );
	unsigned char* buffer = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest( &info, &buffer, &size );
	info.image_width = static_cast<JDIMENSION>( width );
	info.image_height = static_cast<JDIMENSION>( height );
	info.input_components = components;
	info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
	jpeg_set_defaults( &info );
	jpeg_set_quality( &info, quality, TRUE );
	jpeg_start_compress( &info, TRUE );
	for( int y = 0; y < height; y++ ) {
		JSAMPROW row = const_cast<JSAMPROW>( samples.data() + static_cast<size_t>( y ) * width * components );
		jpeg_write_scanlines( &info, &row, 1 );
	}
	jpeg_finish_compress( &info );
	jpeg_destroy_compress( &info );
	std::vector<uint8_t> bytes( buffer, buffer + size );
	free( buffer );
	return bytes;
}

// The decoded rows in the colour space; adobe (when given) tells whether the
// data carry an Adobe marker.
inline std::vector<uint8_t> DecodeJpeg( const std::vector<uint8_t>& data, J_COLOR_SPACE space, bool* adobe = nullptr )
{
	jpeg_decompress_struct info{};
	jpeg_error_mgr error{};
	info.err = jpeg_std_error( &error );
	jpeg_create_decompress( &info );
	jpeg_mem_src( &info, data.data(), static_cast<unsigned long>( data.size() ) );
	jpeg_read_header( &info, TRUE );
	info.out_color_space = space;
	jpeg_start_decompress( &info );
	if( adobe != nullptr ) {
		*adobe = info.saw_Adobe_marker;
	}
	std::vector<uint8_t> out( static_cast<size_t>( info.output_width ) * info.output_components * info.output_height );
	while( info.output_scanline < info.output_height ) {
		JSAMPROW row = out.data() + static_cast<size_t>( info.output_scanline ) * info.output_width * info.output_components;
		jpeg_read_scanlines( &info, &row, 1 );
	}
	jpeg_finish_decompress( &info );
	jpeg_destroy_decompress( &info );
	return out;
}

} // namespace CodecFixtures
