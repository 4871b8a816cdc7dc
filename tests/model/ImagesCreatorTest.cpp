// The image factory: the 32512 limit and its error before every other check,
// blank, filled, cached, proxy, memory and heap raster images of each colour
// type, line copies and memory copies, the colour records, the singleton and
// the factory's operation order.
#include "image/model/CachedImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/LightImages.h"
#include "image/model/MappedRasterImage.h"
#include "image/model/MemoryRasterImage.h"
#include "image/model/MemoryRleImage.h"
#include "image/module/ErrorIds.h"
#include "tests/model/RleReference.h"
#include "tests/support/InterfaceSupport.h"
#include "tests/support/TestSupport.h"

#include "framework/Errors.h"
#include "framework/Geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Image;
using TestSupport::SlotOffset;
using Twk::CPtr;

namespace {

// The second text of the too-big error that work raises, or what it raised instead.
std::string TooBigLimitText( const std::function<void()>& work )
{
	// The outcome becomes one string, so that the tests can compare any form with a plain
	// equality: the limit text, the name of another check error, "internal", or empty when nothing
	// was raised. Exceptions of other types pass through and fail the test.
	try {
		work();
	} catch( const Twk::CCheckError& error ) {
		// The limit text counts only if the first and third parameters are empty. A too-big error
		// with other parameters falls through to its name, so it cannot be mistaken for the
		// expected one.
		if( error.Is( ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) && error.Param( 0 ).IsEmpty() && error.Param( 2 ).IsEmpty() ) {
			return error.Param( 1 ).ToUtf8();
		}
		return error.ErrorId().Name();
	} catch( const Twk::CInternalError& ) {
		return "internal";
	}
	return "";
}

// One object serves as fetcher for the three kinds of image, told apart by the writer type of the
// overload. Its functions write nothing, so it suits tests that create images without reading
// their lines.
class CNullFetchers : public IRLEImageFetcher, public IGrayImageFetcher, public IRGBImageFetcher {
public:
	void Fetch( int, IRLEImageWriter* ) override {}
	void Fetch( int, IGrayImageWriter* ) override {}
	void Fetch( int, IRGBImageWriter* ) override {}
};

// A source that has no lines to give. It is enough for proxy images that are created and asked for
// their info or colour type, but not read.
class CNullSource : public IImageLineSource {
public:
	const void* GetLine( int ) override { return nullptr; }
};

// The fixture holds one factory, one fetcher and one source, and turns the factory's overloads
// into lists of calls. A test can then state one rule and run it over the whole list, with the
// position of the arguments out of the way.
class ImagesCreatorTest : public testing::Test {
protected:
	const CPtr<IImagesCreator> creator = GetImagesCreator();
	const CPtr<CNullFetchers> fetchers{ new CNullFetchers };
	const CPtr<CNullSource> source{ new CNullSource };
	const CBlankImageColor white = BlankImageColorFromBlackWhite( 1 );

	// Every size form over the size given, with the fetcher and source given.
	std::vector<std::function<void()>> SizeForms( int width, int height, int resolution, bool withFetcher = true )
	{
		// The lambdas capture these locals by value. The raw pointers are owned by the fixture's
		// members, so the returned list may be used only while the fixture exists.
		IImagesCreator* c = creator.Ptr();
		// The null keeps the type CNullFetchers*, which converts to whichever fetcher interface an
		// overload takes and remains null there. A bare nullptr would not fit the conditional's
		// use for three interfaces.
		CNullFetchers* f = withFetcher ? fetchers.Ptr() : nullptr;
		IImageLineSource* s = source.Ptr();
		const CBlankImageColor color = white;
		// The heap raster forms are left out on purpose of the rule tested: they have no size
		// limit, which their own test shows.
		return {
			[=] { c->CreateBlankImage( width, height, resolution, color, ICT_Gray ); },
			[=] { c->CreateFilledImage( width, height, resolution, color, ICT_BlackWhite, 4 ); },
			[=] { c->CreateCachedRLEImage( width, height, resolution, f ); },
			[=] { c->CreateCachedGrayImage( width, height, resolution, f ); },
			[=] { c->CreateCachedRGBImage( width, height, resolution, f ); },
			[=] { c->CreateProxyRLEImage( width, height, resolution, s ); },
			[=] { c->CreateProxyGrayImage( width, height, resolution, s ); },
			[=] { c->CreateProxyRGBImage( width, height, resolution, s ); },
			[=] { c->CreateMemoryImage( width, height, resolution, ICT_BlackWhite, 4 ); },
		};
	}
	// Every info form over the info given.
	std::vector<std::function<void()>> InfoForms( CImageInfo* info, bool withFetcher = true )
	{
		// The info is captured as a raw pointer too, so the caller has to keep it alive until the
		// last form has run.
		IImagesCreator* c = creator.Ptr();
		CNullFetchers* f = withFetcher ? fetchers.Ptr() : nullptr;
		IImageLineSource* s = source.Ptr();
		// The sources stay non-null even when the fetchers are left out, so for the proxy forms
		// the size is the one thing wrong in the tests of the limit.
		const CBlankImageColor color = white;
		return {
			[=] { c->CreateBlankImage( info, color, ICT_BlackWhite ); },
			[=] { c->CreateFilledImage( info, color, ICT_BlackWhite, 4 ); },
			[=] { c->CreateCachedRLEImage( info, f ); },
			[=] { c->CreateCachedGrayImage( info, f ); },
			[=] { c->CreateCachedRGBImage( info, f ); },
			[=] { c->CreateProxyRLEImage( info, s ); },
			[=] { c->CreateProxyGrayImage( info, s ); },
			[=] { c->CreateProxyRGBImage( info, s ); },
			[=] { c->CreateMemoryImage( info, ICT_BlackWhite, 4 ); },
		};
	}
};

TEST_F( ImagesCreatorTest, SidesOfAtMost32512AreAccepted )
{
	// Each side is taken to the limit alone, with 1 for the other, which keeps the images small
	// while testing both comparisons.
	for( const auto& size : { Twk::CSize( MaxImageSide, 1 ), Twk::CSize( 1, MaxImageSide ) } ) {
		for( const auto& form : SizeForms( size.cx, size.cy, 300 ) ) {
			EXPECT_EQ( TooBigLimitText( form ), "" );
		}
		// The info is reference-counted rather than a local object because the cached and proxy
		// forms may hold on to it beyond the call.
		CPtr<CImageInfo> info( new CImageInfo( size.cx, size.cy, 300, 300 ) );
		for( const auto& form : InfoForms( info.Ptr() ) ) {
			EXPECT_EQ( TooBigLimitText( form ), "" );
		}
	}
	// Both sides at the limit together are accepted as well: 32512 x 32512 gray pixels of one byte
	// come to 1,057,030,144 bytes. The limit applies to a side and not to the area.
	EXPECT_EQ( TooBigLimitText( [this] { creator->CreateMemoryImage( MaxImageSide, MaxImageSide, 300, ICT_Gray, 4 ); } ), "" );
}

TEST_F( ImagesCreatorTest, ALargerSideRaisesTheErrorWithTheLimitBeforeOtherChecks )
{
	// The first two sizes exceed the limit by one on a single side, which catches a comparison
	// that is off by one. The third is far beyond it.
	for( const auto& size : { Twk::CSize( MaxImageSide + 1, 1 ), Twk::CSize( 1, MaxImageSide + 1 ), Twk::CSize( 40000, 10 ) } ) {
		// A null fetcher does not come first.
		for( const auto& form : SizeForms( size.cx, size.cy, 300, false ) ) {
			EXPECT_EQ( TooBigLimitText( form ), "32512 x 32512" );
		}
		// CImageInfo itself takes such a size. The limit belongs to the factory, which has to read
		// the sides from the info before it does anything else with it.
		CPtr<CImageInfo> info( new CImageInfo( size.cx, size.cy, 300, 300 ) );
		for( const auto& form : InfoForms( info.Ptr(), false ) ) {
			EXPECT_EQ( TooBigLimitText( form ), "32512 x 32512" );
		}
	}
	// The colour type is invalid as well, yet the size error has to win. Checking the type first
	// would give "internal" here.
	EXPECT_EQ( TooBigLimitText( [this] { creator->CreateMemoryImage( 40000, 10, 300, static_cast<TImageColorType>( 7 ), 4 ); } ),
		"32512 x 32512" );
}

TEST_F( ImagesCreatorTest, SizeFormsRefuseSidesBelowOneAndNegativeResolutions )
{
	// A side of 0 and a side of -1 are refused on different axes, and both with an internal error
	// instead of the too-big one. That keeps a wrong argument apart from an image that is merely
	// too large.
	for( const auto& form : SizeForms( 0, 10, 300 ) ) {
		EXPECT_EQ( TooBigLimitText( form ), "internal" );
	}
	for( const auto& form : SizeForms( 10, -1, 300 ) ) {
		EXPECT_EQ( TooBigLimitText( form ), "internal" );
	}
	for( const auto& form : SizeForms( 10, 10, -2 ) ) {
		EXPECT_EQ( TooBigLimitText( form ), "internal" );
	}
	// The info refuses -1 after the check has let it through.
	for( const auto& form : SizeForms( 10, 10, -1 ) ) {
		EXPECT_EQ( TooBigLimitText( form ), "internal" );
	}
	// The null fetcher or source of a size that passes.
	EXPECT_INTERNAL_ERROR( creator->CreateCachedGrayImage( 10, 10, 300, nullptr ) );
	// The size is fine in these calls, so the missing object is what raises the error. With a side
	// too large the same null would go unreported, as the preceding test shows.
	EXPECT_INTERNAL_ERROR( creator->CreateProxyGrayImage( 10, 10, 300, nullptr ) );
	EXPECT_INTERNAL_ERROR( creator->CreateBlankImage( nullptr, white, ICT_Gray ) );
	// An info of width 0 passes the factory's check; the image decides.
	CPtr<CImageInfo> narrow( new CImageInfo( 0, 5, 300, 300 ) );
	EXPECT_NO_THROW( creator->CreateBlankImage( narrow.Ptr(), white, ICT_BlackWhite ) );
	// The very info that a blank image has just accepted is refused by a cached raster image. A
	// change to the factory's own check would therefore alter one of these two results.
	EXPECT_INTERNAL_ERROR( creator->CreateCachedGrayImage( narrow.Ptr(), fetchers.Ptr() ) );
}

std::vector<CRleStroke> FirstLine( IImage* image )
{
	return RleReference::Copy( GetTypedImageReader<CRleStroke>( image )->GetLine( 0 ) );
}

TEST_F( ImagesCreatorTest, BlankImagesTakeTheirKindsFieldOfTheColour )
{
	const CBlankImageColor black = BlankImageColorFromBlackWhite( 0 );
	// A black line is one stroke from 0 to 9, the end being one past the last pixel, and then the
	// terminator. A white line has no strokes, so the terminator stands alone.
	EXPECT_EQ( FirstLine( creator->CreateBlankImage( 9, 3, 300, black, ICT_BlackWhite ).Ptr() ),
		( std::vector<CRleStroke>{ { 0, 9 }, RleTerminator } ) );
	EXPECT_EQ( FirstLine( creator->CreateBlankImage( 9, 3, 300, white, ICT_BlackWhite ).Ptr() ), std::vector<CRleStroke>{ RleTerminator } );
	const CBlankImageColor red = BlankImageColorFromRgb( 255, 0, 0 );
	const CPtr<IImage> gray = creator->CreateBlankImage( 9, 3, 300, red, ICT_Gray );
	EXPECT_EQ( GetTypedImageReader<CGrayColor>( gray.Ptr() )->GetLine( 2 )[8], red.Gray );
	const CPtr<IImage> rgb = creator->CreateBlankImage( 9, 3, 300, red, ICT_Color );
	EXPECT_EQ( GetRGBImageReader( rgb.Ptr() )->GetLine( 1 )[4], red.Rgb );
	EXPECT_NE( dynamic_cast<CBlankRasterImage<CRGBColor>*>( rgb.Ptr() ), nullptr );
	// A colour type outside the three kinds is refused and not mapped to one of them.
	EXPECT_INTERNAL_ERROR( creator->CreateBlankImage( 9, 3, 300, red, static_cast<TImageColorType>( 3 ) ) );
	// The info form copies the info.
	CImageInfo info( 4, 4, 100, 200 );
	const CPtr<IImage> copied = creator->CreateBlankImage( &info, red, ICT_Gray );
	// The info is a local object here, so an image that kept its address would be left with a
	// dangling pointer. The different resolutions, 100 and 200, also show that the copy does not
	// mix up the axes.
	EXPECT_NE( copied->GetImageInfo().Ptr(), static_cast<IImageInfo*>( &info ) );
	EXPECT_EQ( copied->GetImageInfo()->GetVerticalResolution(), 200 );
}

// A filled image starts with the content of the blank one but owns memory that can be written. Its
// class follows the colour type: mapped raster for gray and colour, run-length for black and
// white.
TEST_F( ImagesCreatorTest, FilledImagesAreMemoryCopiesOfTheBlankOnes )
{
	const CPtr<IImage> gray = creator->CreateFilledImage( 50, 20, 300, BlankImageColorFromGray( 200 ), ICT_Gray, 4 );
	ASSERT_NE( dynamic_cast<CMappedRasterImage<CGrayColor>*>( gray.Ptr() ), nullptr );
	{
		// The inner block ends the reader's life before a writer is requested, so the two are not
		// open on the same image at once.
		const CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
		for( int y = 0; y < 20; y++ ) {
			// The range covers the 50 pixels of the row and leaves out the padding that the
			// alignment of 4 adds, which brings the stride to 52.
			EXPECT_EQ( std::vector<CGrayColor>( reader->GetLine( y ), reader->GetLine( y ) + 50 ), std::vector<CGrayColor>( 50, 200 ) );
			reader->ReleaseLine( y );
		}
	}
	// Writable, unlike the blank image.
	EXPECT_NO_THROW( GetGrayImageWriter( gray.Ptr() ) );
	const CPtr<IImage> blackWhite = creator->CreateFilledImage( 7, 3, 300, BlankImageColorFromBlackWhite( 0 ), ICT_BlackWhite, 1 );
	EXPECT_NE( dynamic_cast<CMemoryRLEImage*>( blackWhite.Ptr() ), nullptr );
	// The copy has to preserve the run-length form: one stroke over the 7 pixels, then the
	// terminator.
	EXPECT_EQ( FirstLine( blackWhite.Ptr() ), ( std::vector<CRleStroke>{ { 0, 7 }, RleTerminator } ) );
	CImageInfo info( 5, 2, 300, 300 );
	const CPtr<IImage> rgb = creator->CreateFilledImage( &info, BlankImageColorFromRgb( 1, 2, 3 ), ICT_Color, 4 );
	EXPECT_EQ( GetRGBImageReader( rgb.Ptr() )->GetLine( 1 )[4], ( CRGBColor{ 3, 2, 1 } ) );
}

TEST_F( ImagesCreatorTest, CachedAndProxyImagesOfEachKind )
{
	// The images are temporaries that vanish after each check. The cast compares the concrete
	// class, which the common interface does not reveal.
	EXPECT_NE( dynamic_cast<CCachedRLEImage*>( creator->CreateCachedRLEImage( 8, 8, 300, fetchers.Ptr() ).Ptr() ), nullptr );
	EXPECT_NE( dynamic_cast<CCachedRasterImage<CGrayColor>*>( creator->CreateCachedGrayImage( 8, 8, 300, fetchers.Ptr() ).Ptr() ), nullptr );
	EXPECT_NE( dynamic_cast<CCachedRasterImage<CRGBColor>*>( creator->CreateCachedRGBImage( 8, 8, 300, fetchers.Ptr() ).Ptr() ), nullptr );
	CPtr<CImageInfo> info( new CImageInfo( 8, 8, 300, 300 ) );
	// The cached form given an info keeps that very object, in contrast to the blank form, which
	// copies it. A later change to the info is therefore visible through the image.
	EXPECT_EQ( creator->CreateCachedGrayImage( info.Ptr(), fetchers.Ptr() )->GetImageInfo(), CPtr<IImageInfo>( info.Ptr() ) );
	// The proxy's info form keeps the info itself; its size form makes one.
	const CPtr<IImage> proxy = creator->CreateProxyRGBImage( info.Ptr(), source.Ptr() );
	EXPECT_EQ( proxy->GetImageInfo(), CPtr<IImageInfo>( info.Ptr() ) );
	EXPECT_EQ( proxy->GetColorType(), ICT_Color );
	const CPtr<IImage> sized = creator->CreateProxyRLEImage( 3, 4, 150, source.Ptr() );
	EXPECT_EQ( sized->GetImageInfo()->GetHeight(), 4 );
	// The single resolution of the size form has to reach the vertical axis of the info it makes,
	// as well as the horizontal one.
	EXPECT_EQ( sized->GetImageInfo()->GetVerticalResolution(), 150 );
	EXPECT_EQ( sized->GetColorType(), ICT_BlackWhite );
}

// The last argument is the row alignment of mapped images. Black and white goes to the run-length
// class, which has strokes instead of fixed rows.
TEST_F( ImagesCreatorTest, MemoryImagesAreRunLengthOrMappedByColourType )
{
	const CPtr<IImage> blackWhite = creator->CreateMemoryImage( 10, 10, 300, ICT_BlackWhite, 4 );
	EXPECT_NE( dynamic_cast<CMemoryRLEImage*>( blackWhite.Ptr() ), nullptr );
	const CPtr<IImage> gray = creator->CreateMemoryImage( 10, 10, 300, ICT_Gray, 8 );
	ASSERT_NE( dynamic_cast<CMappedRasterImage<CGrayColor>*>( gray.Ptr() ), nullptr );
	// Ten one-byte pixels rounded up to a multiple of 8 take 16 bytes. An alignment of 4 would
	// give 12, so the result shows that the argument is really used.
	EXPECT_EQ( dynamic_cast<CMappedRasterImage<CGrayColor>*>( gray.Ptr() )->Stride(), 16 );
	EXPECT_NE( gray->GetFileMapping(), nullptr );
	CImageInfo info( 10, 10, 72, 96 );
	// This free function is called without the factory, and has to choose the class by colour type
	// in the same way.
	const CPtr<IImage> rgb = CreateMemoryImageFromInfo( &info, ICT_Color, 4 );
	ASSERT_NE( dynamic_cast<CMappedRasterImage<CRGBColor>*>( rgb.Ptr() ), nullptr );
	EXPECT_EQ( rgb->GetImageInfo()->GetVerticalResolution(), 96 );
	// One value lies below the range of colour types and one above it, and each is tried through a
	// different overload.
	EXPECT_INTERNAL_ERROR( creator->CreateMemoryImage( 10, 10, 300, static_cast<TImageColorType>( -1 ), 4 ) );
	EXPECT_INTERNAL_ERROR( creator->CreateMemoryImage( &info, static_cast<TImageColorType>( 3 ), 4 ) );
}

TEST_F( ImagesCreatorTest, HeapRasterImagesUseTheCallersBufferOrTheirOwn )
{
	// The buffer comes from Twk::Allocate because the image is told to take ownership of it. Six
	// bytes hold 3 by 2 gray pixels with no padding between rows.
	auto* buffer = static_cast<CGrayColor*>( Twk::Allocate( 6 ) );
	std::memset( buffer, 5, 6 );
	const CPtr<IImage> owning = creator->CreateHeapRasterImage( buffer, 3, 2, 300, ICT_Gray, true );
	EXPECT_EQ( GetTypedImageReader<CGrayColor>( owning.Ptr() )->GetLine( 1 ), buffer + 3 );
	CImageInfo info( 4, 4, 300, 300 );
	// Without a buffer the image has to provide its own memory, even though the ownership flag is
	// false.
	const CPtr<IImage> own = creator->CreateHeapRasterImage( nullptr, ICT_Color, &info, false );
	EXPECT_NE( dynamic_cast<CMemoryRasterImage<CRGBColor>*>( own.Ptr() ), nullptr );
	// No size check here.
	EXPECT_NO_THROW( creator->CreateHeapRasterImage( nullptr, 40000, 1, 300, ICT_Gray, false ) );
	// Neither overload makes a black-and-white image here, since a flat buffer of pixels does not
	// hold strokes.
	EXPECT_INTERNAL_ERROR( creator->CreateHeapRasterImage( nullptr, 3, 2, 300, ICT_BlackWhite, false ) );
	EXPECT_INTERNAL_ERROR( creator->CreateHeapRasterImage( nullptr, ICT_BlackWhite, &info, false ) );
}

// Each refused pair departs from the accepted one in a single respect: the same object twice,
// another colour type, another height, or a null on one side. The accepted pair comes last and
// shows that the refusals are not caused by the images themselves.
TEST_F( ImagesCreatorTest, CopiesNeedDistinctImagesOfOneKindAndSize )
{
	const CPtr<IImage> gray = creator->CreateMemoryImage( 4, 4, 300, ICT_Gray, 1 );
	// This image differs from the first in its alignment argument alone, which must not stand in
	// the way of a copy.
	const CPtr<IImage> otherGray = creator->CreateMemoryImage( 4, 4, 300, ICT_Gray, 4 );
	const CPtr<IImage> rgb = creator->CreateMemoryImage( 4, 4, 300, ICT_Color, 1 );
	const CPtr<IImage> taller = creator->CreateMemoryImage( 4, 5, 300, ICT_Gray, 1 );
	EXPECT_INTERNAL_ERROR( creator->CopyImageContent( gray.Ptr(), gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( creator->CopyImageContent( gray.Ptr(), rgb.Ptr() ) );
	EXPECT_INTERNAL_ERROR( creator->CopyImageContent( gray.Ptr(), taller.Ptr() ) );
	EXPECT_INTERNAL_ERROR( creator->CopyImageContent( nullptr, gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( creator->CopyImageContent( gray.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( creator->CreateMemoryCopy( nullptr, 1 ) );
	EXPECT_NO_THROW( creator->CopyImageContent( gray.Ptr(), otherGray.Ptr() ) );
}

// Black-white lines with a stroke per row that moves with y.
class CStripeFetcher : public IRLEImageFetcher {
public:
	// Rows whose number divides by 3 stay white; the others get one stroke two pixels wide that
	// starts at x = y. Row 4, for example, holds a stroke from 4 to 6. Neighbouring rows therefore
	// differ, and a copy that repeats or shifts a line is noticed.
	void Fetch( int y, IRLEImageWriter* writer ) override
	{
		CRleStroke* buffer = writer->GetLineBuffer( y );
		int words = 0;
		if( y % 3 != 0 ) {
			buffer[words++] = CRleStroke{ static_cast<int16_t>( y ), static_cast<int16_t>( y + 2 ) };
		}
		// A white row needs the terminator too, because readers find the end of a line by it.
		buffer[words++] = RleTerminator;
		// The end passed lies one past the terminator, so it is buffer + 1 for a white row and
		// buffer + 2 for a striped one.
		writer->CommitLine( y, buffer + words );
	}
};

TEST_F( ImagesCreatorTest, MemoryCopiesHoldEveryLineOfTheSource )
{
	// The height of 20 keeps the last stroke, from 19 to 21, inside the width of 30. The pointer
	// to the fetcher is a temporary, so the image needs its own reference to use it later.
	const CPtr<IImage> source = creator->CreateCachedRLEImage( 30, 20, 300, CPtr<IRLEImageFetcher>( new CStripeFetcher ).Ptr() );
	const CPtr<IImage> copy = creator->CreateMemoryCopy( source.Ptr(), 1 );
	EXPECT_NE( dynamic_cast<CMemoryRLEImage*>( copy.Ptr() ), nullptr );
	const CPtr<IRLEImageReader> original = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CPtr<IRLEImageReader> copied = GetTypedImageReader<CRleStroke>( copy.Ptr() );
	for( int y = 0; y < 20; y++ ) {
		const CRleStroke* a = original->GetLine( y );
		const CRleStroke* b = copied->GetLine( y );
		// On a striped row this compares the stroke, and on a white one the terminators. The next
		// check then finds the copy's end at index 1 or 0, so no stroke was added or lost.
		EXPECT_EQ( a[0], b[0] ) << y;
		EXPECT_TRUE( IsTerminator( b[y % 3 == 0 ? 0 : 1] ) ) << y;
		original->ReleaseLine( y );
		copied->ReleaseLine( y );
	}
	EXPECT_EQ( copy->GetImageInfo()->GetWidth(), 30 );

	const CPtr<IImage> rgb = creator->CreateFilledImage( 3, 3, 300, BlankImageColorFromRgb( 9, 8, 7 ), ICT_Color, 4 );
	const CPtr<IImage> rgbCopy = creator->CreateMemoryCopy( rgb.Ptr(), 1 );
	// Red 9, green 8 and blue 7 come back blue first, and from the last pixel of the last row, so
	// the copy covers the whole image.
	EXPECT_EQ( GetRGBImageReader( rgbCopy.Ptr() )->GetLine( 2 )[2], ( CRGBColor{ 7, 8, 9 } ) );
}

TEST_F( ImagesCreatorTest, ALineWithoutItsTerminatorIsRefused )
{
	// A proxy line that runs to the line's capacity without a terminator.
	class CEndlessSource : public IImageLineSource {
	public:
		const void* GetLine( int ) override { return strokes; }
		// None of the three strokes is a terminator. A search for the end has to stop at the
		// line's capacity, or it would run past this array.
		CRleStroke strokes[3] = { { 0, 1 }, { 2, 3 }, { 4, 5 } };
	};
	// Creating the proxy raises nothing, as the lines are not examined at that point. The error
	// comes when the copy reads the line.
	const CPtr<IImage> source = creator->CreateProxyRLEImage( 3, 1, 300, CPtr<IImageLineSource>( new CEndlessSource ).Ptr() );
	EXPECT_INTERNAL_ERROR( creator->CreateMemoryCopy( source.Ptr(), 1 ) );
}

// A colour record holds the same colour in four forms, and each function derives the others from
// what it is given. The table fixes the conversions, including their rounding.
TEST( BlankImageColorTest, RecordsAreMadeConsistentFromOneColour )
{
	const struct {
		const char* name;
		CBlankImageColor color;
		// Listed in storage order, blue first: red is 0, 0, 255.
		CRGBColor rgb;
		// Gray runs the other way from the channels: 0 is white and 255 is black. Gray 200
		// therefore gives 255 - 200 = 55 in each channel, and gray 100 gives 155.
		CGrayColor gray;
		// Light colours give 1 and dark ones 0: gray 100 counts as light, while teal at 165 counts
		// as dark. A value given directly is kept as it is, so 7 stays 7 and is still treated as
		// white.
		uint32_t blackWhite;
		// Red sits in the lowest byte, opposite to the order of the pixel, so pure red is
		// 0x0000FF.
		uint32_t colorRef;
	} cases[] = {
		{ "white", BlankImageColorFromRgb( 255, 255, 255 ), { 255, 255, 255 }, 0, 1, 0xFFFFFF },
		{ "red", BlankImageColorFromRgb( 255, 0, 0 ), { 0, 0, 255 }, 179, 0, 0x0000FF },
		{ "teal", BlankImageColorFromRgb( 0, 128, 128 ), { 128, 128, 0 }, 165, 0, 0x808000 },
		{ "gray 200", BlankImageColorFromGray( 200 ), { 55, 55, 55 }, 200, 0, 0x373737 },
		{ "gray 100", BlankImageColorFromGray( 100 ), { 155, 155, 155 }, 100, 1, 0x9B9B9B },
		{ "black", BlankImageColorFromBlackWhite( 0 ), { 0, 0, 0 }, 255, 0, 0 },
		{ "white 7", BlankImageColorFromBlackWhite( 7 ), { 255, 255, 255 }, 0, 7, 0xFFFFFF },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.name );
		EXPECT_EQ( c.color.Rgb, c.rgb );
		EXPECT_EQ( c.color.Gray, c.gray );
		EXPECT_EQ( c.color.BlackWhite, c.blackWhite );
		EXPECT_EQ( c.color.ColorRef, c.colorRef );
	}
	const CBlankImageColor color = BlankImageColorFromRgb( 1, 2, 3 );
	// The record's layout in memory is fixed too, which the comparison of fields above would not
	// notice. Reordering its members would break code that reads it as bytes.
	unsigned char bytes[12];
	std::memcpy( bytes, &color, sizeof( bytes ) );
	EXPECT_EQ( bytes[0], 3 );
	EXPECT_EQ( bytes[2], 1 );
	// For 1, 2, 3 the last field is 0x030201. Stored low byte first from offset 8, it puts red at
	// byte 8 and blue at byte 10, while the pixel at the start has them reversed.
	EXPECT_EQ( bytes[8], 1 );
	EXPECT_EQ( bytes[10], 3 );
}

TEST( ImagesCreatorSingletonTest, TheFactoryIsOneObject )
{
	// The pointers are compared, so a factory created anew on each call would fail even if it
	// behaved the same.
	EXPECT_EQ( GetImagesCreator(), GetImagesCreator() );
}

// Callers reach a virtual function by its place in the table, so moving a declaration would make
// binaries built earlier call the wrong operation. The list repeats the order of the interface and
// has to change together with it.
TEST( ImagesCreatorInterfaceTest, OperationsKeepTheirPublishedOrder )
{
	using C = IImagesCreator;
	using CInfo = const IImageInfo*;
	using CColor = const CBlankImageColor&;
	using CImagePtr = CPtr<IImage>;
	// The casts select one overload each by its full signature. They also stop the build if a
	// parameter type changes.
	const ptrdiff_t offsets[] = {
		SlotOffset( static_cast<CImagePtr ( C::* )( CInfo, CColor, TImageColorType )>( &C::CreateBlankImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, CColor, TImageColorType )>( &C::CreateBlankImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( CInfo, CColor, TImageColorType, int )>( &C::CreateFilledImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, CColor, TImageColorType, int )>( &C::CreateFilledImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( CInfo, IRLEImageFetcher* )>( &C::CreateCachedRLEImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, IRLEImageFetcher* )>( &C::CreateCachedRLEImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( CInfo, IGrayImageFetcher* )>( &C::CreateCachedGrayImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, IGrayImageFetcher* )>( &C::CreateCachedGrayImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( CInfo, IRGBImageFetcher* )>( &C::CreateCachedRGBImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, IRGBImageFetcher* )>( &C::CreateCachedRGBImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( IImageInfo*, IImageLineSource* )>( &C::CreateProxyRLEImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, IImageLineSource* )>( &C::CreateProxyRLEImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( IImageInfo*, IImageLineSource* )>( &C::CreateProxyGrayImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, IImageLineSource* )>( &C::CreateProxyGrayImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( IImageInfo*, IImageLineSource* )>( &C::CreateProxyRGBImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, IImageLineSource* )>( &C::CreateProxyRGBImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( int, int, int, TImageColorType, int )>( &C::CreateMemoryImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( CInfo, TImageColorType, int )>( &C::CreateMemoryImage ) ),
		SlotOffset( &C::CopyImageContent ),
		SlotOffset( &C::CreateMemoryCopy ),
		SlotOffset( static_cast<CImagePtr ( C::* )( void*, TImageColorType, CInfo, bool )>( &C::CreateHeapRasterImage ) ),
		SlotOffset( static_cast<CImagePtr ( C::* )( void*, int, int, int, TImageColorType, bool )>( &C::CreateHeapRasterImage ) ),
	};
	// The count guards the list itself: dropping an entry by accident is reported here and not as
	// a shifted slot.
	ASSERT_EQ( std::size( offsets ), 22u );
	for( size_t slot = 0; slot < std::size( offsets ); slot++ ) {
		// Offsets are taken relative to the first operation, because the interface may have
		// inherited slots before it. With pointers of 8 bytes, slot 3 has to lie 24 bytes after
		// slot 0.
		EXPECT_EQ( offsets[slot] - offsets[0], static_cast<ptrdiff_t>( slot * sizeof( void* ) ) ) << slot;
	}
}

} // namespace
