// The facade object and its creation operations: one instance for every
// thread, size and argument checks, the image kinds made, blank colours,
// cached images behind info wrappers, packed run data, image memory and a
// colour operation's bad input.
#include "image/metadata/RootMetadata.h"
#include "image/model/RleImageData.h"
#include "image/module/ImageMemory.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Twk::CPtr;
using namespace FormatFixtures;

CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// Two threads ask for the object at about the same time and the main thread asks a third time. The
// three addresses must agree, so a first request that races another may not build a second object.
TEST( ImageServicesTest, EveryCreationGivesTheOneFacade )
{
	// The addresses outlive the CPtr that gave them, so they are compared here and not
	// dereferenced.
	Image::IImageServices* first = nullptr;
	Image::IImageServices* second = nullptr;
	std::thread a( [&] { first = Services().Ptr(); } );
	std::thread b( [&] { second = Services().Ptr(); } );
	// Both joins come before the comparison: they end the threads' writes to first and second,
	// which would otherwise race with the reads.
	a.join();
	b.join();
	EXPECT_EQ( first, second );
	EXPECT_EQ( first, Services().Ptr() );
}

TEST( ImageServicesTest, ImageInfosAreCheckedAndShareTheirMetadata )
{
	const CPtr<Image::IMetadata> metadata = Image::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	// The width sits exactly on the limit, and the two resolutions differ so that a swap of the
	// axes would show in GetVerticalResolution.
	const CPtr<Image::IImageInfo> info = Services()->CreateImageInfo( 32512, 1, 300, 200, metadata.Ptr(), nullptr );
	EXPECT_EQ( info->GetWidth(), 32512 );
	EXPECT_EQ( info->GetVerticalResolution(), 200 );
	EXPECT_EQ( info->GetMetadata(), metadata );
	EXPECT_EQ( info->GetProperties(), nullptr );
	try {
		Services()->CreateImageInfo( 32513, 1, 300, 300, nullptr, nullptr );
		// Reached when nothing was thrown; without it a missing size check would pass unnoticed.
		ADD_FAILURE();
	} catch( const Twk::CCheckError& e ) {
		EXPECT_TRUE( e.Is( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) );
		EXPECT_EQ( e.Param( 1 ), u"32512 x 32512" );
	}
	// A negative resolution counts as an internal error, while the size above is a check error
	// that carries parameters.
	EXPECT_INTERNAL_ERROR( Services()->CreateImageInfo( 10, 10, -1, 300, nullptr, nullptr ) );
}

TEST( ImageServicesTest, MemoryImagesOfEveryKind )
{
	const CPtr<Image::IImageInfo> info( new Image::CImageInfo( 7, 5, 300, 150 ) );
	const CPtr<Image::IImageServices> services = Services();
	const struct {
		CPtr<Image::IImage> Image;
		Image::TImageColorType ColorType;
	} made[] = {
		{ services->CreateRGBMemoryImage( info.Ptr(), 4 ), Image::ICT_Color },
		{ services->CreateRGBMemoryImage( 7, 5, 300, 1 ), Image::ICT_Color },
		{ services->CreateGrayMemoryImage( info.Ptr(), 8 ), Image::ICT_Gray },
		{ services->CreateGrayMemoryImage( 7, 5, 300, 4 ), Image::ICT_Gray },
		{ services->CreateBWMemoryImage( info.Ptr() ), Image::ICT_BlackWhite },
		{ services->CreateBWMemoryImage( 7, 5, 300 ), Image::ICT_BlackWhite },
		{ services->CreateMemoryImage( info.Ptr(), Image::ICT_Gray, 4 ), Image::ICT_Gray },
		{ services->CreateGrayHeapImage( info.Ptr(), 16 ), Image::ICT_Gray },
	};
	for( const auto& m : made ) {
		EXPECT_EQ( m.Image->GetColorType(), m.ColorType );
		EXPECT_EQ( m.Image->GetImageInfo()->GetWidth(), 7 );
		EXPECT_EQ( m.Image->GetImageInfo()->GetHeight(), 5 );
		EXPECT_NE( m.Image->GetImageWriter(), nullptr );
	}
	// A writable copy of any image, and filled images.
	const CPixels page = TonePage( 7, 5, Image::ICT_Color, 1 );
	EXPECT_EQ( ReadPixels( services->CreateMemoryImage( MakeImage( page ).Ptr(), 4 ).Ptr() ), page );
	const CPixels filled = ReadPixels( services->CreateFilledImage( 3, 2, 300, Image::BlankImageColorFromGray( 200 ), Image::ICT_Gray, 1 ).Ptr() );
	EXPECT_EQ( filled.Bytes, std::vector<uint8_t>( 6, 200 ) );
	EXPECT_CHECK_ERROR( services->CreateGrayMemoryImage( 32513, 1, 300, 4 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// A gray image over the caller's pixels.
	const uint8_t pixels[] = { 1, 2, 3, 9, 4, 5, 6, 9 };
	// Rows are 4 bytes apart but 3 pixels wide, so the 9 that ends each row is padding and must
	// not appear in the six bytes read.
	EXPECT_EQ( ReadPixels( services->CreateGrayBufferedImage( pixels, 3, 2, 4, 96 ).Ptr() ).Bytes, ( std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6 } ) );
}

TEST( ImageServicesTest, BlankImagesCarryTheirColourInEveryForm )
{
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<Image::IImageInfo> info( new Image::CImageInfo( 4, 2, 300, 300 ) );
	// The third component alone is set and looked for in the third byte of the second row, which
	// shows that the component order survives and that the fill goes past the first row.
	EXPECT_EQ( ReadPixels( services->CreateBlankRGBImage( info.Ptr(), Image::CRGBColor{ 0, 0, 255 } ).Ptr() ).Row( 1 )[2], 255 );
	EXPECT_EQ( ReadPixels( services->CreateBlankGrayImage( 4, 2, 300, 127 ).Ptr() ).Bytes, std::vector<uint8_t>( 8, 127 ) );
	// Any non-zero value is white.
	EXPECT_EQ( ReadPixels( services->CreateBlankBWImage( info.Ptr(), 2 ).Ptr() ).Bytes, std::vector<uint8_t>( 8, 0 ) );
	// ReadPixels gives 0 for white and 1 for black in a black-and-white image, the reverse of the
	// colour argument, so colour 0 reads back as ones.
	EXPECT_EQ( ReadPixels( services->CreateBlankBWImage( 4, 2, 300, 0 ).Ptr() ).Bytes, std::vector<uint8_t>( 8, 1 ) );
	EXPECT_INTERNAL_ERROR( services->CreateBlankImage( 4, 2, 300, Image::BlackBlankImageColor, static_cast<Image::TImageColorType>( 3 ) ) );
	// Blank images have no writer.
	EXPECT_INTERNAL_ERROR( services->CreateBlankGrayImage( info.Ptr(), 0 )->GetImageWriter() );
}

class CGrayStripes : public Image::IGrayImageFetcher {
public:
	// Fills row y with the value y * 10, so row 2 holds 20. It writes five bytes whatever the
	// image's width, so it suits images at least 5 pixels wide.
	void Fetch( int y, Image::IGrayImageWriter* writer ) override
	{
		std::fill( writer->GetLineBuffer( y ), writer->GetLineBuffer( y ) + 5, static_cast<uint8_t>( y * 10 ) );
		writer->ReleaseLine( y );
		// A repeated release of the same line has to be harmless, since the cached image is read
		// through this fetcher.
		writer->ReleaseLine( y );
	}
};

TEST( ImageServicesTest, CachedImagesAreKnownBehindInfoWrappers )
{
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<Image::IGrayImageFetcher> fetcher( new CGrayStripes );
	const CPtr<Image::IImage> cached = services->CreateCachedGrayImage( 5, 3, 300, fetcher.Ptr() );
	EXPECT_EQ( ReadPixels( cached.Ptr() ).Row( 2 )[4], 20 );
	const CPtr<Image::IImageInfo> other( new Image::CImageInfo( 5, 3, 72, 72 ) );
	// Two wrappers stand between the caller and the cached image, so IsCachedImage has to look
	// through more than one layer.
	const CPtr<Image::IImage> wrapped = services->CreateImageWithModifiedInfo(
		services->CreateImageWithModifiedInfo( cached.Ptr(), other.Ptr() ).Ptr(), other.Ptr() );
	EXPECT_TRUE( services->IsCachedImage( wrapped.Ptr() ) );
	EXPECT_EQ( wrapped->GetImageInfo()->GetHorizontalResolution(), 72 );
	EXPECT_FALSE( services->IsCachedImage( services->CreateGrayMemoryImage( 5, 3, 300, 4 ).Ptr() ) );
	EXPECT_FALSE( services->IsCachedImage( services->CreateBlankBWImage( 5, 3, 300, 1 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( services->IsCachedImage( nullptr ) );
	// No fetcher is given, yet the size error is what must come back, so the size has to be
	// checked before the missing fetcher matters.
	EXPECT_CHECK_ERROR( services->CreateCachedRGBImage( 40000, 10, 300, nullptr ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// The info is built directly, without CreateImageInfo and its size check, so the cached-image
	// call has to reject the 40000 rows itself.
	const CPtr<Image::IImageInfo> tall( new Image::CImageInfo( 1, 40000, 0, 0 ) );
	EXPECT_CHECK_ERROR( services->CreateCachedRLEImage( tall.Ptr(), nullptr ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
}

TEST( ImageServicesTest, PackedRunDataRoundTrips )
{
	const CPixels page = TextPage( 83, 31, 5, 200 );
	const CPtr<Image::IImageServices> services = Services();
	const CPtr<CRLEImageData> block = services->CreateRLEImageData( MakeImage( page ).Ptr() );
	ASSERT_TRUE( CRLEImageData::IsValid( block.Ptr() ) );
	CPixels read = ReadPixels( services->CreateImageFromRLEData( block, 200 ).Ptr() );
	EXPECT_EQ( read, page );
	EXPECT_INTERNAL_ERROR( services->CreateImageFromRLEData( nullptr, 200 ) );
	// A block whose line never ends within the words it has.
	const CPtr<CRLEImageData> broken = CRLEImageData::Create( 2 );
	// Both entries are taken by strokes whose values lie below the width of 10, so what is left to
	// refuse is the missing end of the line.
	broken->SetWidth( 10 );
	broken->SetLineCount( 1 );
	broken->Lines()[0] = Image::CRleStroke{ 1, 2 };
	broken->Lines()[1] = Image::CRleStroke{ 4, 5 };
	EXPECT_INTERNAL_ERROR( services->CreateImageFromRLEData( broken, 200 ) );
}

TEST( ImageServicesTest, SmallOperations )
{
	const CPtr<Image::IImageServices> services = Services();
	// The bounds 50 and 3200 are themselves in range; 49 and 3201 are the nearest values outside.
	for( const auto& [dpi, out] : { std::pair{ 49, true }, std::pair{ 50, false }, std::pair{ 3200, false }, std::pair{ 3201, true } } ) {
		EXPECT_EQ( services->IsResolutionOutOfRange( dpi ), out ) << dpi;
	}
	EXPECT_INTERNAL_ERROR( services->AllocateImageMemory( 0 ) );
	void* block = services->AllocateImageMemory( 64 );
	ASSERT_NE( block, nullptr );
	// The caller owns the block and gives it back through Twk::Free.
	Twk::Free( block );
	const int64_t limit = services->GetMemoryLimit();
	services->SetMemoryLimit( limit + 4096 );
	EXPECT_EQ( services->GetMemoryLimit(), limit + 4096 );
	// The facade is shared by the whole process, so the old limit is put back before later tests
	// allocate under it.
	services->SetMemoryLimit( limit );
	EXPECT_GE( services->GetUsedMemory(), 0 );
}

TEST( ImageServicesTest, BlobColoursRefuseAMissingBlackWhiteImage )
{
	const CPtr<Image::IImageServices> services = Services();
	Twk::CArray<Image::CBlankImageColor> colors;
	EXPECT_INTERNAL_ERROR( services->FindBlobColor( nullptr, nullptr, {}, colors ) );
}

} // namespace
