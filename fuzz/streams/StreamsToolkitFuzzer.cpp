// libFuzzer target: bytes through the streams toolkit's decoding chains
// (bit unpacking with decode arrays and colour spaces, palettes, CMYK,
// zip with the predictor, LZW, CCITT into an image, JPEG and four-ink JPEG
// through the temporary copy, files and JBIG2 files opened from streams).
// The first bytes choose the settings. Only check errors are expected; any
// other error, a crash, a leak, a hang or a temporary file left is a finding.
#include "image/codec/StreamsToolkit.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"

#include "fuzz/FuzzSupport.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using FuzzSupport::CBytesReadStream;

// Reads the stream to its end in whole pieces, at most a bounded amount.
void Drain( Image::CReadImageStream* stream, int piece )
{
	std::vector<uint8_t> buffer( static_cast<size_t>( piece ) * 4 );
	// The bound counts only what was read, not what was skipped, so a stream that never ends stops
	// after about 16 MiB of reads instead of hanging. The piece must be positive, or the total
	// would not grow.
	for( size_t total = 0; total < ( size_t{ 16 } << 20 ); total += static_cast<size_t>( piece ) ) {
		if( stream->Read( buffer.data(), piece ) < piece ) {
			return;
		}
		// The total is 0 after the first full read, so a skip follows it. A piece divisible by 3
		// gives a skip after each full read; a piece of 38 skips at totals 0, 114, 228 and so on,
		// which mixes adjoining reads with jumps.
		if( total % 3 == 0 ) {
			stream->Skip( piece );
		}
	}
}

size_t TemporaryFiles()
{
	// Counts directory entries without telling them apart, so the figure means something only when
	// compared with an earlier one.
	return Twk::FileSystem::ListDirectory( Twk::FileSystem::GetVirtualRootDir() ).size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	// Four setting bytes are needed; an input of exactly four is accepted and gives the decoders
	// an empty source.
	if( size < 4 ) {
		return 0;
	}
	// The bits of this byte are reused: the low three pick the colour chain, bits 0 and 1 are also
	// the unpacking flags, and the upper five set the piece size. Chain 3, for example, always
	// runs with both flags set.
	const uint8_t choice = data[0];
	const int bits = 1 + data[1] % 7;
	// Ranges from 1 to 1024: bytes 0xFF and 0x03 give 1 + 255 + 768. The upper six bits of the
	// second byte are ignored.
	const int samplesPerRow = 1 + ( data[2] | ( data[3] & 0x3 ) << 8 );
	const uint8_t* coded = data + 4;
	const size_t codedSize = size - 4;
	// From 1 to 1148 (1 + 31 * 37).
	const int pixels = 1 + ( choice >> 3 ) * 37;
	// Taken before any stream exists, so files already present do not count as left behind.
	const size_t filesBefore = TemporaryFiles();
	const Twk::CPtr<Image::IStreamsToolkit> toolkit = Twk::CreateObject<Image::IStreamsToolkit>( u"Image.StreamsToolkit" );
	using TRead = Image::IStreamsToolkit::TReadStream;
	// Each call starts a new stream at the first coded byte, so no chain depends on how far
	// another one read.
	const auto source = [&] { return Twk::CPtr<Image::CReadImageStream>( new CBytesReadStream( coded, codedSize ) ); };

	// Bit samples through the decode arrays and the colour spaces.
	FuzzSupport::Try( [&] {
		TRead unpacked;
		toolkit->CreateUnpackBitStream( source().Ptr(), bits, samplesPerRow, choice & 1, choice & 2, unpacked );
		const Image::CDecodePair decode[4] = { { 0, 1 }, { 1, 0 }, { -2, 3 }, { 0, 100 } };
		TRead stream;
		switch( choice % 8 ) {
			case 0:
				toolkit->CreateFourComponentsNonScaledDecodeArrayStream8( unpacked.Ptr(), decode, stream );
				// The same input bytes serve as samples and as the ICC profile. The variable is
				// both source and result, so the new stream has to keep the old one alive itself.
				toolkit->CreateICCBasedDecodingStream( stream.Ptr(), 4, coded, codedSize, stream );
				break;
			case 1:
				toolkit->CreateThreeComponentsScaledDecodeArrayStream16( unpacked.Ptr(), decode, stream );
				toolkit->CreateDeviceRGBDecodingStream16( stream.Ptr(), stream );
				break;
			case 2:
				toolkit->CreateDeviceCMYKDecodingStream8( unpacked.Ptr(), stream );
				break;
			case 3:
				toolkit->CreateDeviceCMYKDecodingStream16( unpacked.Ptr(), stream );
				break;
			case 4: {
				const double white[3] = { 0.9642, 1, 0.8249 };
				const double gamma[3] = { 1.8, 2.2, 1 };
				const double matrix[9] = { 0.4, 0.3, 0.2, 0.2, 0.7, 0.1, 0, 0.1, 0.9 };
				toolkit->CreateCalRGBDecodingStream8( unpacked.Ptr(), gamma, matrix, white, stream );
				break;
			}
			case 5: {
				const double white[3] = { 0.9642, 1, 0.8249 };
				toolkit->CreateCalGrayDecodingStream16( unpacked.Ptr(), white, 2.2, stream );
				break;
			}
			case 6: {
				// The same byte sets the sample width, so indexes can pass the palette's end: 6
				// gives 7-bit samples, up to 127, over 7 entries.
				Twk::CArray<Image::CRGBColor> palette( 1 + data[1] % 40 );
				for( size_t i = 0; i < palette.size(); i++ ) {
					palette[i] = Image::CRGBColor{ static_cast<uint8_t>( i ), static_cast<uint8_t>( 3 * i ), 9 };
				}
				toolkit->CreateIndexedDeviceRGBDecodingStream( unpacked.Ptr(), palette, stream );
				break;
			}
			default: {
				const Image::CDecodePair lab[3] = { { 0, 100 }, { -128, 127 }, { -128, 127 } };
				const double white[3] = { 0.9642, 1, 0.8249 };
				Twk::CArray<Image::CLabPaletteEntry> palette( 1 + data[1] % 40, Image::CLabPaletteEntry{ 200, 100, 50 } );
				toolkit->CreateIndexedLabDecodingStream( unpacked.Ptr(), palette, lab, white, stream );
				break;
			}
		}
		Drain( stream.Ptr(), 12 * pixels );
	} );

	// Codec chains.
	FuzzSupport::Try( [&] {
		TRead zip;
		toolkit->CreateZipDecompressingReadStream( source().Ptr(), zip );
		TRead predicted;
		toolkit->CreateDiffPredictorReadStream( zip.Ptr(), samplesPerRow, 3, predicted );
		Drain( predicted.Ptr(), 3 * pixels );
	} );
	FuzzSupport::Try( [&] {
		const Twk::CPtr<Twk::IObject> params( new Image::CLzwParams( choice & 1 ) );
		TRead lzw;
		toolkit->CreateLzwDecompressingReadStream( source().Ptr(), params.Ptr(), lzw );
		Drain( lzw.Ptr(), pixels );
	} );
	// Keeps the claimed size within 1024 by 256, however short the coded data is.
	const Twk::CPtr<Image::IImageInfo> info( new Image::CImageInfo( samplesPerRow, 1 + data[1], 300, 300 ) );
	FuzzSupport::Try( [&] {
		const Twk::CPtr<Image::IImage> image = toolkit->ReadCcittImage( source().Ptr(), choice % 3, info.Ptr() );
	} );

	// The temporary copies.
	FuzzSupport::Try( [&] {
		const Twk::CPtr<Image::IJpegParams> params = Twk::CreateObject<Image::IJpegParams>( u"Image.JpegParams" );
		params->SetComponents( ( choice & 4 ) != 0 ? 3 : 0 );
		TRead jpeg;
		toolkit->CreateJpegDecompressingReadStream( source().Ptr(), params.Ptr(), jpeg );
		Drain( jpeg.Ptr(), 3 * pixels );
	} );
	if( ( choice & 0x40 ) != 0 ) {
		FuzzSupport::Try( [&] { toolkit->ReadJpegCMYKImage( source().Ptr(), info.Ptr() ); } );
		FuzzSupport::Try( [&] { FuzzSupport::ReadEveryLine( toolkit->OpenImageFileFromStream( source().Ptr() ).Ptr() ); } );
		// The second argument is either a separate stream over the same bytes or null, so both
		// forms of the call are reached.
		FuzzSupport::Try( [&] { toolkit->OpenJbig2Image( source().Ptr(), ( choice & 0x80 ) != 0 ? source().Ptr() : nullptr ); } );
	}
	// The chains' streams are locals of the lambdas above and are gone by now; a file still here
	// has outlived its reader. The abort stands outside Try so that it ends the run as a finding.
	if( TemporaryFiles() != filesBefore ) {
		std::fprintf( stderr, "a temporary file was left\n" );
		std::abort();
	}
	return 0;
}
