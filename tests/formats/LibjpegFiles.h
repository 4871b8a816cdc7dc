// JPEG files that libjpeg writes for the format tests, in layouts the
// module's writer does not make.
#pragma once

#include "tests/formats/FormatFixtures.h"

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace FormatFixtures {

// A JPEG file of the rows given (components bytes a pixel in the colour
// space); setup changes the parameters before compressing, markers writes
// markers after the start.
inline std::vector<uint8_t> LibjpegFile( int width, const std::vector<std::vector<uint8_t>>& rows, J_COLOR_SPACE space, int components,
	const std::function<void( jpeg_compress_struct& )>& setup = nullptr, const std::function<void( jpeg_compress_struct& )>& markers = nullptr )
{
	jpeg_compress_struct info;
	jpeg_error_mgr error;
	info.err = jpeg_std_error( &error );
	jpeg_create_compress( &info );
	unsigned char* buffer = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest( &info, &buffer, &size );
	info.image_width = static_cast<JDIMENSION>( width );
	info.image_height = static_cast<JDIMENSION>( rows.size() );
	info.input_components = components;
	info.in_color_space = space;
	jpeg_set_defaults( &info );
	jpeg_set_quality( &info, 98, TRUE );
	if( setup ) {
		setup( info );
	}
	jpeg_start_compress( &info, TRUE );
	if( markers ) {
		markers( info );
	}
	for( const std::vector<uint8_t>& row : rows ) {
		JSAMPROW pointer = const_cast<JSAMPROW>( row.data() );
		jpeg_write_scanlines( &info, &pointer, 1 );
	}
	jpeg_finish_compress( &info );
	jpeg_destroy_compress( &info );
	std::vector<uint8_t> bytes( buffer, buffer + size );
	std::free( buffer );
	KeepSeed( "jpeg", bytes );
	return bytes;
}

} // namespace FormatFixtures
