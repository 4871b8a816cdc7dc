// Black-white, gray and colour pages written by every format module with each
// of its compressions and read back: pixel for pixel with the resolutions for
// the lossless codecs, within a small error for JPEG.
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/FileSystem.h"

#include <gtest/gtest.h>

namespace {

using namespace FormatFixtures;

// Encodes generated pages with the format writers, opens the result again and compares it with
// what went in. The parameterized test takes one row of format, colour kind and compression at a
// time: SourcePage builds the page, WriteFile turns it into bytes, OpenFile and ReadPixels bring
// it back. The other tests reuse the same steps for lossy JPEG, for TIFF files of several pages
// and for parameters that must be refused. Two tests go through files on disk, where the writer
// has to be released before the folder or the file is examined.
struct CRoundTrip {
	const char* Name;
	Image::TImageFileFormat Format;
	TImageColorType ColorType;
	Image::TImageCompression Compression;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name for the
// parameter instead of a dump of the struct's bytes.
void PrintTo( const CRoundTrip& c, std::ostream* os )
{
	*os << c.Name;
}

class RoundTripTest : public testing::TestWithParam<CRoundTrip> {};

// Equal arguments must give equal pages: NamedWriterTest builds its 5 x 5 page once to write it
// and again to compare.
CPixels SourcePage( TImageColorType colorType, int width, int height )
{
	CPixels page = colorType == Image::ICT_BlackWhite ? TextPage( width, height, 7 ) : TonePage( width, height, colorType, 7 );
	// A colour page is never all gray, which formats without a colour type
	// would read as gray.
	if( colorType == Image::ICT_Color ) {
		// Byte 0 is the blue of the first pixel, as colour rows hold blue, green, red. On the 1 x
		// 1 page this pixel is the whole page, so it alone has to carry the colour.
		page.Row( 0 )[0] = 10;
	}
	// Unequal resolutions travel too.
	page.XResolution = 300;
	// With different values for the two axes, a reader or writer that swaps them fails the test.
	page.YResolution = 150;
	return page;
}

TEST_P( RoundTripTest, PagesComeBackPixelForPixel )
{
	const CRoundTrip& c = GetParam();
	// Odd sizes reach row padding and partial bytes.
	for( const auto& [width, height] : { std::pair{ 1, 1 }, std::pair{ 37, 21 }, std::pair{ 301, 97 } } ) {
		// A row of 37 pixels takes 4 bytes and 5 bits at one bit per pixel; in colour it takes 111
		// bytes, which BMP pads to 112. The 301-pixel row likewise ends 5 bits into a byte, and
		// its 903 colour bytes are padded to 904.
		SCOPED_TRACE( std::to_string( width ) + " x " + std::to_string( height ) );
		const CPixels source = SourcePage( c.ColorType, width, height );
		Image::CImageWriteParams params;
		params.SetCompression( c.Compression );
		const std::vector<uint8_t> bytes = WriteFile( c.Format, { MakeImage( source ) }, &params );
		const Twk::CPtr<Image::IImageFile> file = OpenFile( bytes );
		// OpenFile gets nothing but the bytes, so the format has to be recognised from the
		// content.
		EXPECT_EQ( file->GetFormatId(), c.Format );
		ASSERT_EQ( file->GetPageCount(), 1 );
		const CPixels read = ReadPixels( file->GetPageImage( 0 ).Ptr() );
		// PNG and BMP store pixels per metre: 300 dpi becomes 11811, which is 299.9994 dpi on the
		// way back. The check holds only if the reader rounds instead of truncating.
		EXPECT_EQ( read.XResolution, 300 );
		EXPECT_EQ( read.YResolution, 150 );
		EXPECT_EQ( read, source );
	}
}

// The lambda makes Name the last part of the test's name, so names must be unique and made of
// letters and digits. Rows added here must be lossless, since the test compares for equality; JPEG
// has its own test below.
INSTANTIATE_TEST_SUITE_P( Lossless, RoundTripTest,
	testing::Values( CRoundTrip{ "BmpBlackWhite", Image::IFF_Bmp, Image::ICT_BlackWhite, Image::IC_Default },
		CRoundTrip{ "BmpGray", Image::IFF_Bmp, Image::ICT_Gray, Image::IC_Default },
		CRoundTrip{ "BmpGrayRle8", Image::IFF_Bmp, Image::ICT_Gray, Image::IC_Rle },
		CRoundTrip{ "BmpColor", Image::IFF_Bmp, Image::ICT_Color, Image::IC_None },
		CRoundTrip{ "PngBlackWhite", Image::IFF_Png, Image::ICT_BlackWhite, Image::IC_Default },
		CRoundTrip{ "PngGray", Image::IFF_Png, Image::ICT_Gray, Image::IC_Default },
		CRoundTrip{ "PngColor", Image::IFF_Png, Image::ICT_Color, Image::IC_Zip },
		CRoundTrip{ "TiffG4", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_CcittG4 },
		CRoundTrip{ "TiffG3", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_CcittG3 },
		CRoundTrip{ "TiffHuffman", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_CcittRle },
		CRoundTrip{ "TiffBlackWhiteLzw", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_Lzw },
		CRoundTrip{ "TiffBlackWhitePackBits", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_PackBits },
		CRoundTrip{ "TiffBlackWhiteZip", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_Zip },
		CRoundTrip{ "TiffBlackWhiteNone", Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_None },
		CRoundTrip{ "TiffGrayLzw", Image::IFF_Tiff, Image::ICT_Gray, Image::IC_Lzw },
		CRoundTrip{ "TiffGrayZip", Image::IFF_Tiff, Image::ICT_Gray, Image::IC_Zip },
		CRoundTrip{ "TiffGrayPackBits", Image::IFF_Tiff, Image::ICT_Gray, Image::IC_PackBits },
		CRoundTrip{ "TiffGrayNone", Image::IFF_Tiff, Image::ICT_Gray, Image::IC_None },
		CRoundTrip{ "TiffColorLzw", Image::IFF_Tiff, Image::ICT_Color, Image::IC_Default },
		CRoundTrip{ "TiffColorZip", Image::IFF_Tiff, Image::ICT_Color, Image::IC_Zip },
		CRoundTrip{ "TiffColorNone", Image::IFF_Tiff, Image::ICT_Color, Image::IC_None },
		CRoundTrip{ "PcxBlackWhite", Image::IFF_Pcx, Image::ICT_BlackWhite, Image::IC_Default },
		CRoundTrip{ "PcxGray", Image::IFF_Pcx, Image::ICT_Gray, Image::IC_Rle },
		CRoundTrip{ "PcxColor", Image::IFF_Pcx, Image::ICT_Color, Image::IC_Default },
		CRoundTrip{ "DcxBlackWhite", Image::IFF_Dcx, Image::ICT_BlackWhite, Image::IC_Default },
		CRoundTrip{ "DcxColor", Image::IFF_Dcx, Image::ICT_Color, Image::IC_Default },
		CRoundTrip{ "Jpeg2kBlackWhite", Image::IFF_Jpeg2k, Image::ICT_BlackWhite, Image::IC_Default },
		CRoundTrip{ "Jpeg2kGray", Image::IFF_Jpeg2k, Image::ICT_Gray, Image::IC_None },
		CRoundTrip{ "Jpeg2kColor", Image::IFF_Jpeg2k, Image::ICT_Color, Image::IC_Default },
		CRoundTrip{ "WebPBlackWhite", Image::IFF_WebP, Image::ICT_BlackWhite, Image::IC_Default },
		CRoundTrip{ "WebPGray", Image::IFF_WebP, Image::ICT_Gray, Image::IC_None },
		CRoundTrip{ "WebPColor", Image::IFF_WebP, Image::ICT_Color, Image::IC_None } ),
	[]( const testing::TestParamInfo<CRoundTrip>& info ) { return std::string( info.param.Name ); } );

// JPEG is lossy: the page comes back close, of the same size and resolution;
// a black-white page comes back gray.
TEST( JpegRoundTripTest, PagesComeBackCloseWithTheirResolutions )
{
	// ReadType stands apart from ColorType because a black-white page returns as gray. MeanError
	// is the bound for each case, widest for text, whose sharp edges suffer most from JPEG's
	// quantization.
	const struct {
		TImageColorType ColorType;
		Image::TImageCompression Compression;
		TImageColorType ReadType;
		double MeanError;
	} cases[] = {
		{ Image::ICT_Gray, Image::IC_Default, Image::ICT_Gray, 1.0 },
		{ Image::ICT_Color, Image::IC_Jpeg, Image::ICT_Color, 1.5 },
		{ Image::ICT_Color, Image::IC_JpegYCbCr, Image::ICT_Color, 5.0 },
		{ Image::ICT_BlackWhite, Image::IC_Default, Image::ICT_Gray, 6.0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( "type " + std::to_string( c.ColorType ) + " compression " + std::to_string( c.Compression ) );
		CPixels source = c.ColorType == Image::ICT_BlackWhite ? TextPage( 203, 117, 3 ) : TonePage( 203, 117, c.ColorType, 3, 0, true );
		source.XResolution = 300;
		source.YResolution = 150;
		Image::CImageWriteParams params;
		params.SetCompression( c.Compression );
		// The error bounds in the table go with this quality; a lower one would need wider bounds.
		params.SetQuality( 95 );
		const CPixels read = ReadPage( WriteFile( Image::IFF_Jpeg, { MakeImage( source ) }, &params ) );
		// These are assertions because the pixel comparison below makes sense only for two pages
		// of the same kind and size.
		ASSERT_EQ( read.ColorType, c.ReadType );
		ASSERT_EQ( read.Width, source.Width );
		ASSERT_EQ( read.Height, source.Height );
		EXPECT_EQ( read.XResolution, 300 );
		EXPECT_EQ( read.YResolution, 150 );
		CPixels expected = source;
		if( c.ColorType == Image::ICT_BlackWhite ) {
			expected.ColorType = Image::ICT_Gray;
			for( uint8_t& pixel : expected.Bytes ) {
				// Black-white pixels are nonzero for ink, and gray is held as ink too, so ink 1
				// becomes 255 and paper stays 0 without inversion.
				pixel = pixel != 0 ? 255 : 0;
			}
		}
		EXPECT_LT( MeanDifference( read, expected ), c.MeanError );
	}
}

// Several pages of every kind in one TIFF file, each written whole.
TEST( TiffRoundTripTest, MultiPageFileKeepsEveryPage )
{
	// Kind and size change from page to page, so a value carried over from the previous page would
	// show up.
	const std::vector<CPixels> pages = { SourcePage( Image::ICT_BlackWhite, 120, 80 ), SourcePage( Image::ICT_Gray, 33, 44 ),
		SourcePage( Image::ICT_Color, 50, 10 ), SourcePage( Image::ICT_BlackWhite, 7, 300 ) };
	std::vector<Twk::CPtr<Image::IImage>> images;
	for( const CPixels& page : pages ) {
		images.push_back( MakeImage( page ) );
	}
	const Twk::CPtr<Image::IImageFile> file = OpenFile( WriteFile( Image::IFF_Tiff, images ) );
	ASSERT_EQ( file->GetPageCount(), 4 );
	// Pages are read in any order, each as often as asked.
	for( const int index : { 3, 0, 2, 1, 0 } ) {
		// The order starts at the last page and comes back to page 0, so reading may not depend on
		// going forward or on a page being read just once.
		EXPECT_EQ( ReadPixels( file->GetPageImage( index ).Ptr() ), pages[index] ) << "page " << index;
	}
	// Valid indexes are 0 to 3; one past the end is an error, not a null page.
	EXPECT_INTERNAL_ERROR( file->GetPageImage( 4 ) );
}

TEST( TiffRoundTripTest, BlackWhitePagesReadAsGrayOnRequest )
{
	const CPixels page = SourcePage( Image::ICT_BlackWhite, 45, 12 );
	const Twk::CPtr<Image::IImageFile> file = OpenFile( WriteFile( Image::IFF_Tiff, { MakeImage( page ) } ) );
	// The switch belongs to the TIFF interface, hence the cast, and it is set before the page is
	// requested.
	Twk::CheckedCast<Image::ITiffImageFile>( file.Ptr() )->SetReadAsGray( true );
	const CPixels read = ReadPixels( file->GetPageImage( 0 ).Ptr() );
	ASSERT_EQ( read.ColorType, Image::ICT_Gray );
	for( size_t i = 0; i < page.Bytes.size(); i++ ) {
		ASSERT_EQ( read.Bytes[i], page.Bytes[i] != 0 ? 255 : 0 ) << i;
	}
}

// An A4 page at 300 dpi in G4 opens as a run-length image, named by file.
TEST( TiffRoundTripTest, A4BlackWhitePageOpensAsRunLengthImageByName )
{
	// A4 is 210 x 297 mm: 210 / 25.4 * 300 is about 2480 and 297 / 25.4 * 300 about 3508.
	const CPixels page = TextPage( 2480, 3508, 11 );
	const std::string folder = TestSupport::OutputFolder( "TiffRoundTripTest" );
	// The extension is in upper case, so neither writing nor opening may rely on a lower-case one.
	const Twk::CUnicodeString name = Twk::CUnicodeString::FromUtf8( folder + "/a4.TIF" );
	{
		// The inner block releases the writer before the file is opened by name.
		const Twk::CPtr<Image::IImageFileWriter> writer = Format( Image::IFF_Tiff )->CreateWriter( name );
		writer->WriteImage( MakeImage( page ).Ptr(), nullptr );
	}
	const Twk::CPtr<Image::IImageFile> file = Image::GetImageServices()->OpenImageFile( name, nullptr );
	const Twk::CPtr<Image::IImage> image = file->GetPageImage( 0 );
	EXPECT_EQ( image->GetColorType(), Image::ICT_BlackWhite );
	// Equal pixels would not show how the page is held; the cast checks that its reader offers the
	// run-length interface.
	EXPECT_NE( dynamic_cast<Image::IRLEImageReader*>( image->GetImageReader().Ptr() ), nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), page );
	Twk::FileSystem::Remove( name );
}

// A written file appears whole or not at all: a writer released before its
// first page leaves nothing, one that fails leaves nothing.
TEST( NamedWriterTest, FileAppearsOnlyWhenThePageIsWritten )
{
	const std::string folder = TestSupport::OutputFolder( "NamedWriterTest" );
	const Twk::CUnicodeString name = Twk::CUnicodeString::FromUtf8( folder + "/page.png" );
	// A file left by an earlier run would be counted in the starting number and spoil the
	// comparisons below.
	Twk::FileSystem::Remove( name );
	// Counting the whole folder also catches a temporary file left under another name.
	const auto entries = [&] { return Twk::FileSystem::ListDirectory( Twk::CUnicodeString::FromUtf8( folder ) ).size(); };
	const size_t before = entries();
	{
		const Twk::CPtr<Image::IImageFileWriter> writer = Format( Image::IFF_Png )->CreateWriter( name );
		EXPECT_FALSE( Twk::FileSystem::FileExists( name ) );
	}
	EXPECT_EQ( entries(), before );
	{
		const Twk::CPtr<Image::IImageFileWriter> writer = Format( Image::IFF_Png )->CreateWriter( name );
		// The null image makes the write fail; the count is taken after the block, once the writer
		// is gone.
		EXPECT_INTERNAL_ERROR( writer->WriteImage( nullptr, nullptr ) );
	}
	EXPECT_EQ( entries(), before );
	{
		const Twk::CPtr<Image::IImageFileWriter> writer = Format( Image::IFF_Png )->CreateWriter( name );
		writer->WriteImage( MakeImage( SourcePage( Image::ICT_Gray, 5, 5 ) ).Ptr(), nullptr );
		// Checked while the writer still lives: the file appears through WriteImage, not through
		// the release.
		EXPECT_TRUE( Twk::FileSystem::FileExists( name ) );
		// One page only.
		EXPECT_INTERNAL_ERROR( writer->WriteImage( MakeImage( SourcePage( Image::ICT_Gray, 5, 5 ) ).Ptr(), nullptr ) );
	}
	// Exactly one new entry, even after the refused second page, and the read below shows that the
	// first page survived it.
	EXPECT_EQ( entries(), before + 1 );
	EXPECT_EQ( ReadPixels( Image::GetImageServices()->OpenImageFile( name, nullptr )->GetPageImage( 0 ).Ptr() ),
		SourcePage( Image::ICT_Gray, 5, 5 ) );
	Twk::FileSystem::Remove( name );
}

// Writers refuse compressions that their format cannot write for the kind.
TEST( WriteParamsTest, CompressionsOutsideTheFormatAreRefused )
{
	// The kind matters as much as the format: BMP takes run-length for gray in the round trips
	// above but not for black-white, and G4 codes only two-level pixels.
	const struct {
		Image::TImageFileFormat Format;
		TImageColorType ColorType;
		Image::TImageCompression Compression;
	} refused[] = {
		{ Image::IFF_Bmp, Image::ICT_BlackWhite, Image::IC_Rle },
		{ Image::IFF_Bmp, Image::ICT_Color, Image::IC_Lzw },
		{ Image::IFF_Tiff, Image::ICT_Gray, Image::IC_CcittG4 },
		{ Image::IFF_Tiff, Image::ICT_BlackWhite, Image::IC_Jpeg },
		{ Image::IFF_Tiff, Image::ICT_Gray, Image::IC_JpegYCbCr },
		{ Image::IFF_Png, Image::ICT_Gray, Image::IC_Lzw },
		{ Image::IFF_Jpeg, Image::ICT_Gray, Image::IC_None },
	};
	for( const auto& c : refused ) {
		Image::CImageWriteParams params;
		// The setter accepts each of these values; the pairing with format and kind is refused
		// only when the page is written.
		params.SetCompression( c.Compression );
		EXPECT_INTERNAL_ERROR( WriteFile( c.Format, { MakeImage( SourcePage( c.ColorType, 8, 8 ) ) }, &params ) )
			<< c.Format << " " << c.ColorType << " " << c.Compression;
	}
	Image::CImageWriteParams params;
	// Out-of-range numbers, unlike compressions, are refused by the setter itself, before any
	// writer is involved.
	EXPECT_INTERNAL_ERROR( params.SetQuality( 0 ) );
	EXPECT_INTERNAL_ERROR( params.SetCompressionLevel( 10 ) );
}

} // namespace
