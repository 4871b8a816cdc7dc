// Small valid files of every format module, kind and compression: each opens
// and reads back, and together they seed the libFuzzer target's corpus
// (written to $FUZZ_CORPUS_DIR, else to this test's output folder).
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace FormatFixtures;

TEST( FuzzCorpusTest, SeedsAreSmallFilesThatReadBack )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	const std::string corpus = folder != nullptr && folder[0] != '\0' ? std::string( folder ) : TestSupport::OutputFolder( "fuzz-corpus" );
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
	};
	int count = 0;
	for( const auto& variant : variants ) {
		for( const TImageColorType kind : variant.Kinds ) {
			const CPixels page = kind == Image::ICT_BlackWhite ? TextPage( 24, 16, 1, 300 ) : TonePage( 16, 16, kind, 1, 150 );
			Image::CImageWriteParams params;
			params.SetCompression( variant.Compression );
			const std::vector<uint8_t> bytes = WriteFile( variant.Format, { MakeImage( page ) }, &params );
			EXPECT_LT( bytes.size(), 4096u );
			EXPECT_EQ( ReadPage( bytes ).Width, page.Width );
			std::ofstream( corpus + "/seed-" + std::to_string( count++ ), std::ios::binary )
				.write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
		}
	}
	// A file of three pages.
	const std::vector<uint8_t> pages = WriteFile( Image::IFF_Tiff,
		{ MakeImage( TextPage( 16, 8, 2 ) ), MakeImage( TonePage( 8, 8, Image::ICT_Gray, 2 ) ), MakeImage( TonePage( 8, 4, Image::ICT_Color, 2 ) ) } );
	EXPECT_EQ( OpenFile( pages )->GetPageCount(), 3 );
	std::ofstream( corpus + "/seed-pages", std::ios::binary )
		.write( reinterpret_cast<const char*>( pages.data() ), static_cast<std::streamsize>( pages.size() ) );
}

} // namespace
