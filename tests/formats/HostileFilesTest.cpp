// Damaged and hostile files: every cut of valid files, header fields out of
// range, overflowing products, offsets outside the file, decompression bombs
// and random damage. Each either reads back the page it holds or raises the
// invalid-file or a codec error naming the file, quickly.
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace FormatFixtures;

// Given to the opener and then looked for in the errors, which shows that the name travels from
// the opener into the message.
const Twk::CUnicodeString FileName = u"hostile.bin";

// "" when the bytes read whole, else the id of the error raised; anything
// but a check error of a file (an internal error, a crash) fails the test.
std::string Outcome( const std::vector<uint8_t>& bytes, std::vector<CPixels>* pages = nullptr )
{
	try {
		const Twk::CPtr<Image::IImageFile> file = OpenFile( bytes, FileName );
		// Stops after four pages, so a damaged count of thousands does not make a run long; errors
		// on later pages go unseen.
		for( int page = 0; page < std::min( file->GetPageCount(), 4 ); page++ ) {
			const CPixels pixels = ReadPixels( file->GetPageImage( page ).Ptr() );
			if( pages != nullptr ) {
				// Pages are added as they are read, so after an error the list may hold the ones
				// before it. It is complete only when the result is empty.
				pages->push_back( pixels );
			}
		}
		return "";
	} catch( const Twk::CCheckError& e ) {
		// A side over the limit: the size error, which names the limit.
		if( e.Is( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) ) {
			// This error is checked by its limit and returns before the file name checks below,
			// which do not apply to it.
			EXPECT_EQ( e.Param( 1 ), u"32512 x 32512" );
			return e.ErrorId().Name();
		}
		const bool fileError = e.Is( Image::ERR_IMAGE_INVALID_IMAGE_FILE ) || e.Is( Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
		const bool codecError = e.Is( Image::ERR_IMAGE_FILE_CODEC_ERROR ) || e.Is( Image::ERR_IMAGE_ZIP_CODEC_ERROR )
			|| e.Is( Image::ERR_IMAGE_CCITT_CODEC_ERROR ) || e.Is( Image::ERR_IMAGE_JPEG_CODEC_ERROR );
		// Any other check error fails the test, yet its id is still returned, so the caller goes
		// on as with an ordinary refusal.
		EXPECT_TRUE( fileError || codecError ) << e.what();
		if( fileError ) {
			// File errors carry the bare name as their first parameter, while codec errors need
			// only contain it somewhere in theirs.
			EXPECT_EQ( e.Param( 0 ), FileName );
		} else {
			EXPECT_NE( e.Param( 0 ).Find( FileName ), -1 ) << e.what();
		}
		return e.ErrorId().Name();
	} catch( const std::exception& e ) {
		ADD_FAILURE() << "unexpected error: " << e.what();
		// Not empty, so callers do not take it for a file that was read.
		return "unexpected";
	}
}

// Pages holds what the intact file decodes to and not the pages it was made from, so lossy formats
// can be compared exactly as well.
struct CSeed {
	const char* Name;
	std::vector<uint8_t> Bytes;
	std::vector<CPixels> Pages;
};

// Writes and decodes all seeds anew on each call, so a test should call it once and keep the
// result.
std::vector<CSeed> Seeds()
{
	// The widths 61, 29 and 17 are multiples of neither 8 nor 4, so formats that pad their rows
	// have padding to handle: 61 pixels pack into 8 bytes with 3 bits over.
	const CPixels text = TextPage( 61, 23, 3 );
	const CPixels gray = TonePage( 29, 13, Image::ICT_Gray, 3 );
	const CPixels colour = TonePage( 17, 11, Image::ICT_Color, 3 );
	const auto file = [&]( Image::TImageFileFormat id, const CPixels& page, Image::TImageCompression compression ) {
		Image::CImageWriteParams params;
		params.SetCompression( compression );
		return WriteFile( id, { MakeImage( page ) }, &params );
	};
	std::vector<CSeed> seeds = {
		{ "bmp1", file( Image::IFF_Bmp, text, Image::IC_Default ), {} },
		{ "bmp8rle", file( Image::IFF_Bmp, gray, Image::IC_Rle ), {} },
		{ "bmp24", file( Image::IFF_Bmp, colour, Image::IC_Default ), {} },
		{ "tiffG4", file( Image::IFF_Tiff, text, Image::IC_CcittG4 ), {} },
		{ "tiffG3", file( Image::IFF_Tiff, text, Image::IC_CcittG3 ), {} },
		{ "tiffLzw", file( Image::IFF_Tiff, gray, Image::IC_Lzw ), {} },
		{ "tiffZip", file( Image::IFF_Tiff, colour, Image::IC_Zip ), {} },
		{ "tiffJpeg", file( Image::IFF_Tiff, colour, Image::IC_JpegYCbCr ), {} },
		{ "tiffPages", WriteFile( Image::IFF_Tiff, { MakeImage( text ), MakeImage( gray ), MakeImage( colour ) } ), {} },
		{ "png1", file( Image::IFF_Png, text, Image::IC_Default ), {} },
		{ "pngRgb", file( Image::IFF_Png, colour, Image::IC_Default ), {} },
		{ "jpegGray", file( Image::IFF_Jpeg, gray, Image::IC_Default ), {} },
		{ "jpegRgb", file( Image::IFF_Jpeg, colour, Image::IC_Default ), {} },
		{ "gifPages", WriteFile( Image::IFF_Gif, { MakeImage( text ), MakeImage( gray ) } ), {} },
		{ "pcx1", file( Image::IFF_Pcx, text, Image::IC_Default ), {} },
		{ "pcx8", file( Image::IFF_Pcx, gray, Image::IC_Default ), {} },
		{ "pcx24", file( Image::IFF_Pcx, colour, Image::IC_Default ), {} },
		{ "dcxPages", WriteFile( Image::IFF_Dcx, { MakeImage( gray ), MakeImage( text ) } ), {} },
		{ "jbig", file( Image::IFF_Jbig, text, Image::IC_Default ), {} },
		{ "jp2Gray", file( Image::IFF_Jpeg2k, gray, Image::IC_Default ), {} },
		{ "jp2Rgb", file( Image::IFF_Jpeg2k, colour, Image::IC_Jpeg ), {} },
		{ "webpLossless", file( Image::IFF_WebP, colour, Image::IC_None ), {} },
		{ "webpLossy", file( Image::IFF_WebP, gray, Image::IC_Default ), {} },
	};
	for( CSeed& seed : seeds ) {
		// Fills Pages as a side effect of the check. No seed has more than three pages, so the
		// limit of four in Outcome cuts none off.
		EXPECT_EQ( Outcome( seed.Bytes, &seed.Pages ), "" ) << seed.Name;
	}
	return seeds;
}

// Every cut of every seed: an error, or (a cut of bytes no page needs) the
// same pages.
TEST( HostileFilesTest, EveryTruncationRaisesOrReadsTheSamePages )
{
	for( const CSeed& seed : Seeds() ) {
		SCOPED_TRACE( seed.Name );
		// Starts with the empty file and stops one byte short of the whole one.
		for( size_t size = 0; size < seed.Bytes.size(); size++ ) {
			std::vector<CPixels> pages;
			const std::vector<uint8_t> cut( seed.Bytes.begin(), seed.Bytes.begin() + static_cast<ptrdiff_t>( size ) );
			if( Outcome( cut, &pages ).empty() ) {
				EXPECT_EQ( pages, seed.Pages ) << "cut at " << size;
			}
			// One failure ends the test, as neighbouring cuts would mostly repeat it. A failure
			// recorded while the seeds were made counts too and ends the test after the first cut.
			if( HasFailure() ) {
				return;
			}
		}
	}
}

// Random damage: bytes overwritten, reads either succeed or raise file errors.
TEST( HostileFilesTest, RandomDamageNeverCrashes )
{
	// The fixed seed makes a failure repeatable. The generator runs on from seed to seed, so
	// adding or moving an entry in Seeds changes the damage done to the later ones.
	std::mt19937 random( 1234 );
	for( const CSeed& seed : Seeds() ) {
		SCOPED_TRACE( seed.Name );
		for( int round = 0; round < 150 && !HasFailure(); round++ ) {
			std::vector<uint8_t> damaged = seed.Bytes;
			// One to eight writes, which may hit the same byte twice or write the value already
			// there.
			const int changes = 1 + static_cast<int>( random() % 8 );
			for( int i = 0; i < changes; i++ ) {
				// The right side of an assignment is evaluated first, so the value is drawn before
				// the position, in the same order with every compiler.
				damaged[random() % damaged.size()] = static_cast<uint8_t>( random() );
			}
			// The result is not needed: damage may leave a readable file with other pixels, and
			// Outcome itself records any error of the wrong sort.
			Outcome( damaged );
		}
	}
}

// Low byte first, and bits above 16 are dropped: 0x1234 is stored as 34 12. Both bytes must
// already exist, as nothing is resized.
void Put16( std::vector<uint8_t>& out, size_t at, uint32_t value )
{
	out[at] = static_cast<uint8_t>( value );
	out[at + 1] = static_cast<uint8_t>( value >> 8 );
}

// The low half goes first, and Put16 cuts the upper bits off it.
void Put32( std::vector<uint8_t>& out, size_t at, uint32_t value )
{
	Put16( out, at, value );
	Put16( out, at + 2, value >> 16 );
}

// A BMP file header and 40-byte info header with no colour table.
std::vector<uint8_t> BmpHeader( int32_t width, int32_t height, int bits, uint32_t compression, uint32_t pixelOffset = 54 )
{
	// 54 bytes are the file header of 14 and the info header of 40. Fields not set below, such as
	// the file size, stay 0.
	std::vector<uint8_t> bytes( 54, 0 );
	bytes[0] = 'B';
	bytes[1] = 'M';
	Put32( bytes, 10, pixelOffset );
	Put32( bytes, 14, 40 );
	Put32( bytes, 18, static_cast<uint32_t>( width ) );
	// The cast keeps the sign pattern: -2 is stored as FE FF FF FF, which BMP reads as two rows
	// from the top down.
	Put32( bytes, 22, static_cast<uint32_t>( height ) );
	Put16( bytes, 26, 1 );
	Put16( bytes, 28, static_cast<uint32_t>( bits ) );
	Put32( bytes, 30, compression );
	return bytes;
}

// A little-endian TIFF of one IFD with the given short or long tags, then the data.
std::vector<uint8_t> TiffFile( const std::vector<std::pair<uint16_t, uint32_t>>& tags, const std::vector<uint8_t>& data )
{
	std::vector<uint8_t> bytes = { 'I', 'I', 42, 0, 8, 0, 0, 0 };
	// The directory at offset 8 holds a count of two bytes, twelve bytes a tag and four for the
	// next directory, left 0 to end the chain. After six tags the data begins at 8 + 2 + 72 + 4 =
	// 86.
	bytes.resize( 8 + 2 + 12 * tags.size() + 4, 0 );
	Put16( bytes, 8, static_cast<uint32_t>( tags.size() ) );
	for( size_t i = 0; i < tags.size(); i++ ) {
		const size_t at = 10 + 12 * i;
		Put16( bytes, at, tags[i].first );
		// Type 4 is a 32-bit value and the count is 1, so each value fits in the entry itself.
		// Tags are written in the order given.
		Put16( bytes, at + 2, 4 );
		Put32( bytes, at + 4, 1 );
		Put32( bytes, at + 8, tags[i].second );
	}
	bytes.insert( bytes.end(), data.begin(), data.end() );
	return bytes;
}

// The size goes in as the room available and comes back as the bytes used, hence the final resize.
// Zeros shrink about a thousandfold, so 4 MiB become some four thousand bytes.
std::vector<uint8_t> Deflated( size_t zeros )
{
	std::vector<uint8_t> input( zeros, 0 );
	uLongf size = compressBound( static_cast<uLong>( zeros ) );
	std::vector<uint8_t> output( size );
	compress2( output.data(), &size, input.data(), static_cast<uLong>( zeros ), 9 );
	output.resize( size );
	return output;
}

// Writes length, type, data and checksum, with numbers high byte first. The length counts the data
// alone, but the checksum covers type and data, which is why the two are joined in body. The
// checksums are right, so a reader cannot refuse the chunk for that reason.
void AppendChunk( std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data )
{
	const uint32_t length = static_cast<uint32_t>( data.size() );
	for( int shift = 24; shift >= 0; shift -= 8 ) {
		png.push_back( static_cast<uint8_t>( length >> shift ) );
	}
	std::vector<uint8_t> body( type, type + 4 );
	body.insert( body.end(), data.begin(), data.end() );
	png.insert( png.end(), body.begin(), body.end() );
	const uint32_t crc = static_cast<uint32_t>( crc32( 0, body.data(), static_cast<uInt>( body.size() ) ) );
	for( int shift = 24; shift >= 0; shift -= 8 ) {
		png.push_back( static_cast<uint8_t>( crc >> shift ) );
	}
}

std::vector<uint8_t> PngFile( uint32_t width, uint32_t height, const std::vector<uint8_t>& idat )
{
	std::vector<uint8_t> png = { 137, 80, 78, 71, 13, 10, 26, 10 };
	std::vector<uint8_t> header;
	for( const uint32_t v : { width, height } ) {
		for( int shift = 24; shift >= 0; shift -= 8 ) {
			header.push_back( static_cast<uint8_t>( v >> shift ) );
		}
	}
	// Eight bits a sample and colour type 0, gray, without interlacing. A row then takes its width
	// plus one filter byte: 40001 for a width of 40000.
	header.insert( header.end(), { 8, 0, 0, 0, 0 } );
	AppendChunk( png, "IHDR", header );
	AppendChunk( png, "IDAT", idat );
	AppendChunk( png, "IEND", {} );
	return png;
}

// A JPEG page with its frame header's size replaced.
std::vector<uint8_t> JpegClaiming( uint16_t width, uint16_t height )
{
	std::vector<uint8_t> bytes = WriteFile( Image::IFF_Jpeg, { MakeImage( TonePage( 16, 16, Image::ICT_Gray, 1 ) ) } );
	for( size_t i = 0; i + 8 < bytes.size(); i++ ) {
		// FF C0 starts a baseline frame header; two length bytes and one of precision follow, so
		// the height is at 5 and the width at 7, high byte first. Only the first match is changed,
		// and without one the file comes back as written.
		if( bytes[i] == 0xFF && bytes[i + 1] == 0xC0 ) {
			bytes[i + 5] = static_cast<uint8_t>( height >> 8 );
			bytes[i + 6] = static_cast<uint8_t>( height );
			bytes[i + 7] = static_cast<uint8_t>( width >> 8 );
			bytes[i + 8] = static_cast<uint8_t>( width );
			break;
		}
	}
	return bytes;
}

// A PCX header of 8 bits in one plane (or as given), then count bytes of
// one run-length code.
std::vector<uint8_t> PcxHeader( int width, int height, int bits, int planes, int lineBytes = 0 )
{
	std::vector<uint8_t> bytes( 128, 0 );
	bytes[0] = 0x0A;
	bytes[1] = 5;
	bytes[2] = 1;
	bytes[3] = static_cast<uint8_t>( bits );
	// PCX stores the last column and row, not the size. The first ones stay 0, so a width of 100
	// is written as 99.
	Put16( bytes, 8, static_cast<uint32_t>( width - 1 ) );
	Put16( bytes, 10, static_cast<uint32_t>( height - 1 ) );
	bytes[65] = static_cast<uint8_t>( planes );
	// A given line size is taken as it is, even one too short for the width. Otherwise it is
	// rounded up to an even number of bytes: 29 pixels of 8 bits give 30.
	Put16( bytes, 66, static_cast<uint32_t>( lineBytes > 0 ? lineBytes : ( width * bits + 15 ) / 16 * 2 ) );
	return bytes;
}

TEST( HostileFilesTest, SizesOffsetsAndBombsAreRefusedQuickly )
{
	// 32000 x 32000 white from 2000 bytes of runs.
	std::vector<uint8_t> pcxBomb = PcxHeader( 32000, 32000, 8, 1 );
	// FF is a run of 63 and the byte after it the value, so 2000 bytes make 1000 runs or 63000
	// pixels, against the 1024 million that the header claims.
	pcxBomb.insert( pcxBomb.end(), 2000, 0xFF );
	// A GIF whose only frame claims 65535 x 65535 in a few bytes.
	std::vector<uint8_t> gifBomb = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255 };
	gifBomb.insert( gifBomb.end(), { ',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, ';' } );
	// A codestream whose size marker claims 46341 x 46341.
	std::vector<uint8_t> j2kBomb = { 0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0, 0, 0, 0xB5, 0x05, 0, 0, 0xB5, 0x05, 0, 0, 0, 0, 0, 0, 0,
		0, 0, 0, 0xB5, 0x05, 0, 0, 0xB5, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 1, 1 };
	// A lossless WebP header claiming 16383 x 16383.
	std::vector<uint8_t> webpBomb = { 'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 14, 0, 0, 0, 0x2F,
		0xFE, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

	std::vector<uint8_t> rleBomb = BmpHeader( 30000, 30000, 8, 1 );
	// 0, 1 is the end-of-bitmap code, so the 900 million pixels claimed have no data at all.
	rleBomb.insert( rleBomb.end(), { 0, 1 } );
	// At four bytes a pixel this is 4228120576 bytes, more than a signed 32-bit number holds,
	// though each side is exactly at the limit. Only 64 bytes of pixels follow.
	std::vector<uint8_t> overflow = BmpHeader( 32512, 32512, 32, 0 );
	overflow.resize( overflow.size() + 64, 0 );
	const std::vector<uint8_t> zipBomb = TiffFile(
		{ { 256, 30000 }, { 257, 30000 }, { 258, 8 }, { 259, 8 }, { 262, 1 }, { 273, 70 }, { 278, 30000 }, { 279, 4000 } },
		Deflated( 4 << 20 ) );
	// Sides of 32513 are the smallest over the limit of 32512. INT32_MIN is there because it has
	// no positive counterpart in 32 bits and so cannot simply be negated to get the height.
	const struct {
		const char* Name;
		std::vector<uint8_t> Bytes;
	} cases[] = {
		{ "bmp width over the limit", BmpHeader( 32513, 1, 24, 0 ) },
		{ "bmp height of the lowest int", BmpHeader( 1, INT32_MIN, 24, 0 ) },
		{ "bmp zero width", BmpHeader( 0, 5, 24, 0 ) },
		{ "bmp pixels missing for a huge page", overflow },
		{ "bmp pixel offset past the end", BmpHeader( 2, 2, 24, 0, 1 << 30 ) },
		{ "bmp pixel offset inside the header", BmpHeader( 2, 2, 24, 0, 20 ) },
		{ "bmp run-length bomb", rleBomb },
		{ "bmp top-down run-length", BmpHeader( 2, -2, 8, 1 ) },
		{ "bmp unknown compression", BmpHeader( 2, 2, 24, 9 ) },
		{ "tiff width over the limit", TiffFile( { { 256, 40000 }, { 257, 1 }, { 258, 8 }, { 262, 1 }, { 273, 8 }, { 279, 1 } }, { 0 } ) },
		{ "tiff strip past the end", TiffFile( { { 256, 4 }, { 257, 4 }, { 258, 8 }, { 262, 1 }, { 273, 1 << 30 }, { 279, 16 } }, {} ) },
		{ "tiff deflate bomb", zipBomb },
		{ "tiff directory pointing at itself", { 'I', 'I', 42, 0, 0, 0, 0, 0 } },
		{ "png width over the limit", PngFile( 40000, 1, Deflated( 40001 ) ) },
		{ "png deflate bomb", PngFile( 30000, 30000, Deflated( 1 << 20 ) ) },
		{ "jpeg size over the limit", JpegClaiming( 40000, 16 ) },
		{ "jpeg bomb", JpegClaiming( 32000, 32000 ) },
		{ "pcx width over the limit", PcxHeader( 40000, 1, 8, 1 ) },
		{ "pcx run-length bomb", pcxBomb },
		{ "pcx line shorter than the width", PcxHeader( 100, 1, 8, 1, 10 ) },
		{ "gif frame of 65535 x 65535", gifBomb },
		{ "jbig side over the limit", { 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0 } },
		{ "jbig bomb", { 0, 0, 1, 0, 0, 0, 0x7F, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0x80, 8, 0, 3, 0x08 } },
		// Of variable length, stating 0x60000010 lines (a fuzzer's find).
		{ "jbig of variable length stating 2^30 lines", { 0, 0, 1, 0, 0, 0, 0, 0x18, 0x60, 0, 0, 0x10, 0, 0, 0, 2, 8, 0, 0, 0x60, 0xC0, 0, 0,
			0x1C, 0xFC, 0, 3, 0x1C, 0xFF, 2, 0xFF, 2, 0, 0, 0x60, 0xC0, 0, 0x0C, 0xC2, 0x80, 0x61, 0x80, 0xFF, 2, 0x84, 0xCE, 0x7C, 0xFF, 0, 0,
			0x10, 0, 0xFF, 2, 0xFF, 2 } },
		{ "dcx page table pointing past the end", { 0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0 } },
		{ "jp2 codestream claiming 2^31 pixels", j2kBomb },
		{ "webp claiming 16383 x 16383", webpBomb },
		{ "garbage after a tiff signature", { 'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3 } },
		{ "garbage after a jpeg signature", { 0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xC0 } },
	};
	for( const auto& c : cases ) {
		const auto start = std::chrono::steady_clock::now();
		// Any of the errors that Outcome accepts will do; which one a format raises is not fixed
		// here.
		EXPECT_NE( Outcome( c.Bytes ), "" ) << c.Name;
		// A hang guard, not a timing: each case takes milliseconds.
		EXPECT_LT( std::chrono::steady_clock::now() - start, std::chrono::seconds( 120 ) ) << c.Name;
	}
}

// The decoded size a small file may claim is bounded by its size.
TEST( HostileFilesTest, DecodeLimitsScaleWithTheFileSize )
{
	ImageFormats::CPageLayout layout;
	layout.Width = 10000;
	layout.Height = 10000;
	layout.ColorType = Image::ICT_Color;
	const ImageFormats::CDecodeLimits limits = ImageFormats::GetDecodeLimits();
	// The page decodes to 10000 x 10000 x 3 = 300 million bytes, too much for a file of 1000.
	EXPECT_CHECK_ERROR( ImageFormats::CheckPageLayout( layout, 1000, FileName ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// The smallest file size, up to rounding, that the ratio allows for these 300 million bytes.
	// The call must not throw, as an exception would fail the test.
	ImageFormats::CheckPageLayout( layout, 300000000 / limits.ExpansionRatio, FileName );
	layout.ColorType = Image::ICT_BlackWhite;
	// In one bit a pixel the same page is only 12.5 million bytes, which must pass even for a file
	// size of 0.
	ImageFormats::CheckPageLayout( layout, 0, FileName );
	layout.Width = 32513;
	// The side limit holds on its own: one column too many is refused however large the file is.
	EXPECT_CHECK_ERROR( ImageFormats::CheckPageLayout( layout, INT32_MAX, FileName ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

} // namespace
