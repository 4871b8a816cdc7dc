// Small valid files of every format module, kind and compression: each opens
// and reads back, and together they seed the libFuzzer target's corpus
// (written to $FUZZ_CORPUS_DIR, else to this test's output folder).
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace FormatFixtures;

TEST( FuzzCorpusTest, SeedsAreSmallFilesThatReadBack )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	// A variable that is set but empty counts as unset, so the seeds do not land in the root
	// folder.
	const std::string corpus = folder != nullptr && folder[0] != '\0' ? std::string( folder ) : TestSupport::OutputFolder( "fuzz-corpus" );
	// Each entry is one format and compression with the kinds of page written with it; a new
	// combination needs only a new entry.
	const struct {
		Image::TImageFileFormat Format;
		Image::TImageCompression Compression;
		std::vector<TImageColorType> Kinds;
	} variants[] = {
		{ Image::IFF_Bmp, Image::IC_Default, { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Bmp, Image::IC_Rle, { Image::ICT_Gray } },
		{ Image::IFF_Png, Image::IC_Default, { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Jpeg, Image::IC_Default, { Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Tiff, Image::IC_Default, { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Tiff, Image::IC_CcittG3, { Image::ICT_BlackWhite } },
		{ Image::IFF_Tiff, Image::IC_CcittRle, { Image::ICT_BlackWhite } },
		{ Image::IFF_Tiff, Image::IC_PackBits, { Image::ICT_Gray } },
		{ Image::IFF_Tiff, Image::IC_Zip, { Image::ICT_Color } },
		{ Image::IFF_Tiff, Image::IC_Jpeg, { Image::ICT_Gray } },
		{ Image::IFF_Tiff, Image::IC_JpegYCbCr, { Image::ICT_Color } },
		{ Image::IFF_Gif, Image::IC_Default, { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Pcx, Image::IC_Default, { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Dcx, Image::IC_Default, { Image::ICT_Gray } },
		{ Image::IFF_Jbig, Image::IC_Default, { Image::ICT_BlackWhite } },
		{ Image::IFF_Jpeg2k, Image::IC_Default, { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_Jpeg2k, Image::IC_Jpeg, { Image::ICT_Color } },
		{ Image::IFF_WebP, Image::IC_Default, { Image::ICT_Gray, Image::ICT_Color } },
		{ Image::IFF_WebP, Image::IC_None, { Image::ICT_BlackWhite, Image::ICT_Color } },
	};
	// Numbers the files across all entries, so the names stay unique; an entry added in the middle
	// shifts the numbers of those after it.
	int count = 0;
	for( const auto& variant : variants ) {
		for( const TImageColorType kind : variant.Kinds ) {
			// A black-white page of 24 x 16 packs into three whole bytes a row and holds one line
			// of text.
			const CPixels page = kind == Image::ICT_BlackWhite ? TextPage( 24, 16, 1, 300 ) : TonePage( 16, 16, kind, 1, 150 );
			Image::CImageWriteParams params;
			params.SetCompression( variant.Compression );
			const std::vector<uint8_t> bytes = WriteFile( variant.Format, { MakeImage( page ) }, &params );
			// Small inputs keep each fuzzer run short and let its mutations reach the headers
			// often.
			EXPECT_LT( bytes.size(), 8192u );
			// Only the width is compared, because the lossy formats among the entries do not give
			// the same bytes back.
			EXPECT_EQ( ReadPage( bytes ).Width, page.Width );
			std::ofstream( corpus + "/seed-" + std::to_string( count++ ), std::ios::binary )
				.write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
		}
	}
	const auto keep = [&]( const std::string& name, const std::vector<uint8_t>& bytes ) {
		std::ofstream( corpus + "/seed-" + name, std::ios::binary )
			.write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
	};
	// BigTIFF, 16-bit samples, in tiles.
	{
		const std::string path = corpus + "/seed-bigtiff";
		// Mode w8 makes libtiff write a BigTIFF, with 64-bit offsets. The file is made with
		// libtiff directly instead of through WriteFile.
		TIFF* tif = TIFFOpen( path.c_str(), "w8" );
		// Has to stop the test, because the calls below would use the null handle.
		ASSERT_NE( tif, nullptr );
		TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, 20 );
		TIFFSetField( tif, TIFFTAG_IMAGELENGTH, 20 );
		TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 16 );
		TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, 1 );
		TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK );
		// The tile size must be set before the first tile is written. Sides of 20 with tiles of 16
		// need two tiles each way, hence the four tiles of the loop below.
		TIFFSetField( tif, TIFFTAG_TILEWIDTH, 16 );
		TIFFSetField( tif, TIFFTAG_TILELENGTH, 16 );
		std::vector<uint16_t> tile( 16 * 16, 1234 );
		for( uint32_t t = 0; t < 4; t++ ) {
			// The size is in bytes: 256 samples of two bytes make 512. Tiles at the right and
			// bottom edges are written whole too, though the page covers only part of them.
			TIFFWriteEncodedTile( tif, t, tile.data(), static_cast<tmsize_t>( tile.size() * 2 ) );
		}
		// Closing writes the directory, without which the tiles could not be found.
		TIFFClose( tif );
	}
	// A JPEG page with an EXIF block that turns it.
	{
		std::vector<uint8_t> jpeg = WriteFile( Image::IFF_Jpeg, { MakeImage( TonePage( 16, 8, Image::ICT_Color, 3 ) ) } );
		const std::vector<uint8_t> exif = ImageFormats::MakeExif( 200, 200, 6 );
		const size_t length = exif.size() + 2;
		std::vector<uint8_t> marker = { 0xFF, 0xE1, static_cast<uint8_t>( length >> 8 ), static_cast<uint8_t>( length ) };
		marker.insert( marker.end(), exif.begin(), exif.end() );
		jpeg.insert( jpeg.begin() + 2, marker.begin(), marker.end() );
		// Orientation 6 stands for a quarter turn, which would make this 16 x 8 page 8 wide. A
		// width of 16 shows that the pixels are read as stored.
		EXPECT_EQ( ReadPage( jpeg ).Width, 16 );
		keep( "jpeg-exif", jpeg );
	}
	// HEIF and AVIF pages of the library's tool, a PDF page of text and shapes.
	{
		const std::string png = corpus + "/heif-source.png";
		const std::vector<uint8_t> source = WriteFile( Image::IFF_Png, { MakeImage( TonePage( 16, 16, Image::ICT_Color, 3 ) ) } );
		std::ofstream( png, std::ios::binary ).write( reinterpret_cast<const char*>( source.data() ), static_cast<std::streamsize>( source.size() ) );
		// Needs heif-enc on the path. Its output is discarded, so a missing tool shows only as a
		// status other than 0.
		EXPECT_EQ( std::system( ( "heif-enc -q 50 " + png + " -o " + corpus + "/seed-heic.heic >/dev/null 2>&1" ).c_str() ), 0 );
		EXPECT_EQ( std::system( ( "heif-enc -A -q 50 " + png + " -o " + corpus + "/seed-avif.avif >/dev/null 2>&1" ).c_str() ), 0 );
		// The PNG is only the encoder's input and must not stay in the corpus folder as a seed.
		std::remove( png.c_str() );
		// A page of 20 x 20 points with one gray square. Length counts the content stream with
		// both line ends, 22 bytes, so it must change with the drawing. There is no
		// cross-reference table, so a reader has to find the objects by scanning.
		const std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
								"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
								"3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Contents 4 0 R >> endobj\n"
								"4 0 obj << /Length 22 >> stream\n0.5 g 2 2 10 10 re f\n\nendstream endobj\n"
								"trailer << /Root 1 0 R >>\n%%EOF\n";
		keep( "pdf", std::vector<uint8_t>( pdf.begin(), pdf.end() ) );
	}
	// A file of three pages.
	const std::vector<uint8_t> pages = WriteFile( Image::IFF_Tiff,
		{ MakeImage( TextPage( 16, 8, 2 ) ), MakeImage( TonePage( 8, 8, Image::ICT_Gray, 2 ) ), MakeImage( TonePage( 8, 4, Image::ICT_Color, 2 ) ) } );
	EXPECT_EQ( OpenFile( pages )->GetPageCount(), 3 );
	std::ofstream( corpus + "/seed-pages", std::ios::binary )
		.write( reinterpret_cast<const char*>( pages.data() ), static_cast<std::streamsize>( pages.size() ) );
}

} // namespace
