// Blank, proxy and buffered images: constant lines, the one row of a blank
// raster image shared by every reader and thread, proxy reads through the line
// source, buffered rows at 64-bit offsets, argument checks, read-only refusals,
// and the thread image wrapper.
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/LightImages.h"
#include "image/model/ThreadImageWrapper.h"
#include "image/module/Module.h"
#include "tests/model/MetadataFixture.h"
#include "tests/model/RleReference.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <thread>
#include <vector>

using namespace Image;

namespace {

// A black row of width 5 is the single stroke { 0, 5 } followed by the terminator; a white row is
// the terminator alone. Both images go through the same loop, so each check holds for either
// colour.
TEST( BlankImageTest, BlackWhiteLinesAreAllBlackOrAllWhite )
{
	const CBlankRLEImage black( 5, 3, 300, true );
	const CBlankRLEImage white( 5, 3, 300, false );
	for( const CBlankRLEImage* image : { &black, &white } ) {
		const Twk::CPtr<IRLEImageReader> reader =
			GetTypedImageReader<CRleStroke>( const_cast<CBlankRLEImage*>( image ) );
		const std::vector<CRleStroke> expected = image == &black ? std::vector<CRleStroke>{ { 0, 5 }, RleTerminator }
																 : std::vector<CRleStroke>{ RleTerminator };
		for( int y = 0; y < 3; y++ ) {
			EXPECT_EQ( RleReference::Copy( reader->GetLine( y ) ), expected );
			reader->ReleaseLine( y );
			// The second release has no GetLine to pair with and must still pass quietly: callers
			// of a blank image need not balance the two calls.
			reader->ReleaseLine( y );
		}
		// With a height of 3 the valid rows are 0 to 2, so 3 and -1 are the nearest refused values
		// on either side.
		EXPECT_INTERNAL_ERROR( reader->GetLine( 3 ) );
		EXPECT_INTERNAL_ERROR( reader->GetLine( -1 ) );
	}
	EXPECT_EQ( black.GetColorType(), ICT_BlackWhite );
	EXPECT_INTERNAL_ERROR( CBlankRLEImage( 0, 3, 300, true ) );
	EXPECT_INTERNAL_ERROR( CBlankRLEImage( 3, 0, 300, true ) );
}

TEST( BlankImageTest, EveryRasterLineIsTheOneRowOfTheColour )
{
	const CRGBColor color{ 10, 20, 30 };
	Twk::CPtr<CBlankRasterImage<CRGBColor>> image( new CBlankRasterImage<CRGBColor>( 7, 4, 200, color ) );
	const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( image.Ptr() );
	const CRGBColor* first = reader->GetLine( 0 );
	for( int y = 0; y < 4; y++ ) {
		// Addresses are compared, not pixels: a separate row per line would hold equal colours and
		// still fail here.
		EXPECT_EQ( reader->GetLine( y ), first );
	}
	EXPECT_EQ( std::vector<CRGBColor>( first, first + 7 ), std::vector<CRGBColor>( 7, color ) );
	EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_FALSE( image->GetImageFlag() );
	EXPECT_EQ( image->GetFileMapping(), nullptr );
}

TEST( BlankImageTest, APreparedBlankRowServesReadersOfSeveralThreads )
{
	Twk::CPtr<CBlankRasterImage<CGrayColor>> image( new CBlankRasterImage<CGrayColor>( 64, 64, 300, 77 ) );
	// Preparation has to finish before the threads start, so that both of them find the shared row
	// already in place.
	image->PrepareForConcurrentReading();
	// Each thread writes only its own slot and the slots are read after the joins, so no lock is
	// needed.
	const CGrayColor* rows[2] = {};
	std::thread threads[2];
	for( int i = 0; i < 2; i++ ) {
		// The index is captured by value because the loop changes it while the thread runs. The
		// threads ask for rows 63 and 62. Their readers are temporaries, so the stored pointers
		// rely on the image, not the reader, to keep the row.
		threads[i] = std::thread( [&image, &rows, i] { rows[i] = GetTypedImageReader<CGrayColor>( image.Ptr() )->GetLine( 63 - i ); } );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( rows[0], rows[1] );
	EXPECT_EQ( rows[0][63], 77 );
}

TEST( BlankImageTest, TheInfoFormCopiesTheInfoWithItsProperties )
{
	CImageInfo info( 9, 2, 150, 75 );
	// The resolutions differ (150 and 75) so that a swap of the two would show, and one property
	// is set so that the copy has something to carry over.
	info.ShareProperties( TestSupport::PropertiesWith( u"p", 1 ).Ptr() );
	const CBlankRasterImage<CGrayColor> image( &info, 5 );
	const Twk::CPtr<IImageInfo> copy = image.GetImageInfo();
	EXPECT_NE( copy.Ptr(), static_cast<IImageInfo*>( &info ) );
	EXPECT_EQ( copy->GetWidth(), 9 );
	EXPECT_EQ( copy->GetVerticalResolution(), 75 );
	// The copy has a property set of its own, a different object that still contains the value
	// under the same key.
	EXPECT_NE( copy->GetProperties(), info.GetProperties() );
	EXPECT_NE( copy->GetProperties()->GetValue( u"p" ), nullptr );
}

// Answers line y from rows it keeps, and counts the calls.
class CRowSource : public IImageLineSource {
public:
	explicit CRowSource( int width ) : width( width ) {}
	const void* GetLine( int y ) override
	{
		calls++;
		row.assign( static_cast<size_t>( width ), static_cast<CGrayColor>( y ) );
		return row.data();
	}
	int width;
	int calls = 0;
	std::vector<CGrayColor> row;
};

TEST( ProxyImageTest, ReadsAskTheSourceAndTheInfoIsKeptItself )
{
	Twk::CPtr<CRowSource> source( new CRowSource( 4 ) );
	Twk::CPtr<IImageInfo> info( new CImageInfo( 4, 3, 300, 300 ) );
	Twk::CPtr<CProxyImage<CGrayColor>> image( new CProxyImage<CGrayColor>( info.Ptr(), source.Ptr() ) );
	// Unlike a blank image built from an info, the proxy hands back the very object it was given.
	EXPECT_EQ( image->GetImageInfo(), info );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	EXPECT_EQ( reader->GetLine( 2 )[3], 2 );
	EXPECT_EQ( reader->GetLine( 1 )[0], 1 );
	// Row 7 lies outside the 3 rows of the image, yet the release raises no error and does not
	// reach the source: the count stays at the two reads.
	reader->ReleaseLine( 7 );
	EXPECT_EQ( source->calls, 2 );
	// Preparing a proxy reads nothing ahead, so the count is still 2 afterwards.
	image->PrepareForConcurrentReading();
	EXPECT_EQ( source->calls, 2 );
	EXPECT_EQ( image->GetColorType(), ICT_Gray );
	// The colour type follows from the template argument alone. The source produces gray rows,
	// which does no harm here because no line is read from these two images.
	EXPECT_EQ( CProxyImage<CRleStroke>( info.Ptr(), source.Ptr() ).GetColorType(), ICT_BlackWhite );
	EXPECT_EQ( CProxyImage<CRGBColor>( info.Ptr(), source.Ptr() ).GetColorType(), ICT_Color );
	EXPECT_INTERNAL_ERROR( CProxyImage<CGrayColor>( nullptr, source.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CProxyImage<CGrayColor>( info.Ptr(), nullptr ) );
}

TEST( GrayBufferedImageTest, ArgumentsAreCheckedInOrder )
{
	const CGrayColor buffer[64] = {};
	const struct {
		const CGrayColor* buffer;
		int width;
		int height;
		int stride;
		int resolution;
	} refused[] = {
		{ nullptr, 4, 4, 4, 300 },
		{ buffer, 4, 4, 0, 300 },
		{ buffer, 0, 4, 4, 300 },
		{ buffer, 4, 0, 4, 300 },
		{ buffer, 10, 4, 9, 300 },
		{ buffer, 4, 4, 4, 0 },
	};
	// The refused cases are, in turn: no buffer, zero stride, zero width, zero height, a stride of
	// 9 below the width of 10, and zero resolution.
	for( const auto& args : refused ) {
		EXPECT_INTERNAL_ERROR( CGrayBufferedImage( args.buffer, args.width, args.height, args.stride, args.resolution ) );
	}
	const CGrayBufferedImage image( buffer, 10, 4, 16, 96 );
	// Rows are stepped by the stride, not the width: row 2 starts at 2 * 16 = 32, where the width
	// would give 20. Four such rows take up exactly the 64 pixels of the buffer.
	EXPECT_EQ( image.ReadLine( 2 ), buffer + 32 );
	EXPECT_INTERNAL_ERROR( image.ReadLine( 4 ) );
	EXPECT_INTERNAL_ERROR( image.ReadLine( -1 ) );
	EXPECT_EQ( image.GetImageInfo()->GetWidth(), 10 );
	EXPECT_EQ( image.GetImageInfo()->GetVerticalResolution(), 96 );
	EXPECT_EQ( image.GetColorType(), ICT_Gray );
}

TEST( GrayBufferedImageTest, RowsBeyondFourGibibytesAreAddressedIn64Bits )
{
	// Reserved address space, never touched: 4100 rows of 1 MiB.
	const int stride = 1 << 20;
	// The last row starts at 4099 MiB, past the 4096 MiB that 32 bits can count. An offset cut to
	// 32 bits would wrap round to 3 MiB and fail the comparison.
	const int height = 4100;
	const size_t size = static_cast<size_t>( stride ) * height;
	// With PROT_NONE a read of a pixel would fault, so the test also shows that GetLine only
	// computes an address.
	void* reserved = mmap( nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0 );
	ASSERT_NE( reserved, MAP_FAILED );
	const auto* buffer = static_cast<const CGrayColor*>( reserved );
	Twk::CPtr<CGrayBufferedImage> image( new CGrayBufferedImage( buffer, 100, height, stride, 300 ) );
	EXPECT_EQ( GetTypedImageReader<CGrayColor>( image.Ptr() )->GetLine( height - 1 ), buffer + size_t{ height - 1 } * stride );
	// The image only borrows the buffer, so it is let go before the address range is unmapped.
	image.Release();
	munmap( reserved, size );
}

TEST( LightImagesTest, NoneOfThemCanBeWritten )
{
	const CGrayColor buffer[4] = {};
	Twk::CPtr<CRowSource> source( new CRowSource( 2 ) );
	Twk::CPtr<IImageInfo> info( new CImageInfo( 2, 2, 300, 300 ) );
	// The shared pointers own the images, and the list mixes the kinds so that one loop checks the
	// same refusal on each through the common interface.
	const Twk::CPtr<IImage> images[] = {
		new CBlankRLEImage( 2, 2, 300, true ),
		new CBlankRasterImage<CGrayColor>( 2, 2, 300, 0 ),
		new CBlankRasterImage<CRGBColor>( 2, 2, 300, CRGBColor{} ),
		new CProxyImage<CRleStroke>( info.Ptr(), source.Ptr() ),
		new CGrayBufferedImage( buffer, 2, 2, 2, 300 ),
	};
	for( const Twk::CPtr<IImage>& image : images ) {
		EXPECT_INTERNAL_ERROR( image->GetImageWriter() );
		EXPECT_FALSE( image->GetImageFlag() );
	}
}

TEST( ThreadImageWrapperTest, TheWrapperPreparesAndHoldsTheImage )
{
	const Twk::CPtr<IThreadImageWrapperCreator> creator = CreateObject<IThreadImageWrapperCreator>( u"Image.ThreadImageWrapperCreator" );
	Twk::CPtr<IImage> image( new CBlankRasterImage<CGrayColor>( 3, 3, 300, 9 ) );
	Twk::CPtr<const IThreadImageWrapper> wrapper = creator->CreateThreadImageWrapper( image.Ptr() );
	// The raw pointer is kept for comparison only. Once the test drops its own reference, the
	// wrapper is what keeps the image alive.
	IImage* held = image.Ptr();
	image.Release();
	EXPECT_EQ( wrapper->GetImage().Ptr(), held );
	// The test does not prepare the image itself; it goes to another thread just as the wrapper
	// returns it.
	std::thread reader( [&wrapper] { EXPECT_EQ( GetTypedImageReader<CGrayColor>( wrapper->GetImage().Ptr() )->GetLine( 2 )[2], 9 ); } );
	reader.join();
}

} // namespace
