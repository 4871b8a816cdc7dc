/*
 * Runs libjpeg decompression as step functions that turn its longjmp errors into a false return.
 * The steps share one state structure and go in order: create, read the header, start, read rows,
 * finish. While a step runs, libjpeg pulls its bytes through the source callbacks here and reports
 * through the error and progress callbacks. A fatal error, an early end of data or too many scans
 * jumps back to the target that the running step has set.
 */
#include "siblings/formats/JpegDecompress.h"

#include <jerror.h>

namespace ImageFormats {

namespace {

void JpegErrorExit( j_common_ptr info )
{
	// The cast holds because Public is the first member of CJpegErrorManager; the same layout rule
	// lets JpegFillInput reach its CJpegSource.
	auto* error = reinterpret_cast<CJpegErrorManager*>( info->err );
	( *info->err->format_message )( info, error->Message );
	longjmp( error->Jump, 1 );
}

// Warnings are dropped, except the end of the file inside the data: a
// truncated file is an error.
void JpegEmitMessage( j_common_ptr info, int level )
{
	// Negative levels are warnings; trace messages, from 0 up, are ignored.
	if( level < 0 ) {
		if( info->err->msg_code == JWRN_JPEG_EOF ) {
			JpegErrorExit( info );
		}
		info->err->num_warnings++;
	}
}

void JpegOutputMessage( j_common_ptr )
{
}

} // namespace

void SetErrorManager( CJpegErrorManager& error )
{
	jpeg_std_error( &error.Public );
	error.Public.error_exit = JpegErrorExit;
	error.Public.emit_message = JpegEmitMessage;
	error.Public.output_message = JpegOutputMessage;
	error.Message[0] = '\0';
}


namespace {

void JpegInitSource( j_decompress_ptr )
{
}

boolean JpegFillInput( j_decompress_ptr info )
{
	auto* source = reinterpret_cast<CJpegSource*>( info->src );
	// Bytes in memory are decoded where they lie.
	size_t count = 0;
	const JOCTET* bytes = source->Io->ReadInPlace( &count );
	if( bytes == nullptr ) {
		count = source->Io->Read( source->Buffer, BufferSize );
		bytes = source->Buffer;
	}
	if( source->Io->FileError != nullptr ) {
		ERREXIT( info, JERR_FILE_READ );
	}
	// No bytes means the data ended early. The warning goes to JpegEmitMessage, which raises it to
	// an error and leaves by longjmp.
	if( count == 0 ) {
		source->Buffer[0] = 0xFF;
		source->Buffer[1] = JPEG_EOI;
		bytes = source->Buffer;
		count = 2;
		WARNMS( info, JWRN_JPEG_EOF );
	}
	source->Public.next_input_byte = bytes;
	source->Public.bytes_in_buffer = count;
	return TRUE;
}

void JpegSkipInput( j_decompress_ptr info, long count )
{
	jpeg_source_mgr* source = info->src;
	if( count <= 0 ) {
		return;
	}
	// A skip may reach past the buffered bytes: to skip 5000 with 3000 buffered, the 3000 are
	// dropped, the buffer is refilled and the pointer moves on by 2000.
	while( static_cast<size_t>( count ) > source->bytes_in_buffer ) {
		count -= static_cast<long>( source->bytes_in_buffer );
		JpegFillInput( info );
	}
	source->next_input_byte += count;
	source->bytes_in_buffer -= static_cast<size_t>( count );
}

void JpegTermSource( j_decompress_ptr )
{
}

void JpegProgress( j_common_ptr info )
{
	if( info->is_decompressor && reinterpret_cast<j_decompress_ptr>( info )->input_scan_number > MaxScans ) {
		auto* error = reinterpret_cast<CJpegErrorManager*>( info->err );
		std::snprintf( error->Message, sizeof( error->Message ), "more than %d scans", MaxScans );
		longjmp( error->Jump, 1 );
	}
}


} // namespace

bool StepCreateDecompress( CJpegDecompress* state, CJpegIo* io )
{
	SetErrorManager( state->Error );
	// Creation itself can raise an error, so the manager and the jump target must be in place
	// before it.
	state->Info.err = &state->Error.Public;
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	jpeg_create_decompress( &state->Info );
	// This and the fields below are set only after creation, which clears the structure and makes
	// the memory manager.
	state->Info.mem->max_memory_to_use = MaxLibjpegMemory;
	state->Source.Io = io;
	state->Source.Public.init_source = JpegInitSource;
	state->Source.Public.fill_input_buffer = JpegFillInput;
	state->Source.Public.skip_input_data = JpegSkipInput;
	state->Source.Public.resync_to_restart = jpeg_resync_to_restart;
	state->Source.Public.term_source = JpegTermSource;
	state->Source.Public.next_input_byte = nullptr;
	// An empty buffer makes libjpeg call JpegFillInput for its first byte.
	state->Source.Public.bytes_in_buffer = 0;
	state->Info.src = &state->Source.Public;
	state->Progress.progress_monitor = JpegProgress;
	state->Info.progress = &state->Progress;
	// Must precede the header read, or the APP1 blocks that hold EXIF data are skipped instead of
	// saved.
	jpeg_save_markers( &state->Info, JPEG_APP0 + 1, 0xFFFF );
	return true;
}

bool StepReadHeader( CJpegDecompress* state, int* result )
{
	// Each step sets the target anew, since a jump into a function that has returned is undefined.
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	*result = jpeg_read_header( &state->Info, TRUE );
	return true;
}

bool StepStartDecompress( CJpegDecompress* state, J_COLOR_SPACE outputSpace )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	// Reading the header sets a default output space, so the choice goes between the header and
	// the start.
	state->Info.out_color_space = outputSpace;
	jpeg_start_decompress( &state->Info );
	return true;
}

bool StepReadRow( CJpegDecompress* state, JSAMPROW row )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	JSAMPROW rows[1] = { row };
	return jpeg_read_scanlines( &state->Info, rows, 1 ) == 1;
}

bool StepReadRows( CJpegDecompress* state, JSAMPARRAY rows, int count, int* read )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	*read = static_cast<int>( jpeg_read_scanlines( &state->Info, rows, static_cast<JDIMENSION>( count ) ) );
	return *read > 0;
}

bool StepFinishDecompress( CJpegDecompress* state )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	jpeg_finish_decompress( &state->Info );
	return true;
}

} // namespace ImageFormats
