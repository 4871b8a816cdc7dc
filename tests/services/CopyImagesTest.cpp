// Fragment copies against a pixel reference: random sizes, offsets and
// regions reaching outside both images, for every colour type; the stated
// examples; refused arguments; and images under another info.
#include "image/regions/RegionImpl.h"
#include "image/module/Module.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Twk::CPtr;
using namespace FormatFixtures;

// Pages hold tone as ink: in black-white a byte of 1 is black, and about one pixel in three gets
// it. Gray and colour bytes take the full range from 0 to 255. The generator is passed by
// reference, so successive calls go on along one sequence and give different pages.
CPixels RandomPage( std::mt19937& random, int width, int height, Image::TImageColorType colorType )
{
	CPixels page( width, height, colorType );
	for( uint8_t& byte : page.Bytes ) {
		byte = colorType == Image::ICT_BlackWhite ? static_cast<uint8_t>( random() % 3 == 0 ) : static_cast<uint8_t>( random() );
	}
	return page;
}

// The mask's pixel (x, y) for x, y from -Margin; null means everything.
constexpr int Margin = 5;

// A region model with one byte per pixel, stored row by row. Width and Height include the margin
// on both sides, so a source 10 pixels wide needs a Width of 20, and Bits must hold Width * Height
// bytes.
struct CMask {
	int Width = 0;
	int Height = 0;
	std::vector<uint8_t> Bits;
	// Takes source coordinates and shifts them by the margin, so (-5, -5) reads Bits[0]. With a
	// Width of 20, x = 14 is the last column and x = 15 is already outside; outside pixels count
	// as not in the mask.
	bool Has( int x, int y ) const
	{
		x += Margin;
		y += Margin;
		return x >= 0 && y >= 0 && x < Width && y < Height && Bits[static_cast<size_t>( y ) * Width + x] != 0;
	}
};

// Walks the source pixel by pixel, so the clipping is a plain test and not a computed rectangle
// that could share a mistake with the tested copy. The destination comes by value: the caller's
// page stays as it was and the changed copy is returned.
CPixels ReferenceCopy( const CPixels& source, CPixels destination, Twk::CPoint offset, const CMask* mask )
{
	const int size = source.PixelSize();
	for( int y = 0; y < source.Height; y++ ) {
		for( int x = 0; x < source.Width; x++ ) {
			const int tx = x + offset.x;
			const int ty = y + offset.y;
			// The mask is asked with source coordinates, the bounds with destination ones. At
			// offset (-10, 0) source column 12 lands on column 2, but the mask is still asked
			// about column 12.
			if( tx < 0 || ty < 0 || tx >= destination.Width || ty >= destination.Height || ( mask != nullptr && !mask->Has( x, y ) ) ) {
				continue;
			}
			std::copy( source.Row( y ) + x * size, source.Row( y ) + ( x + 1 ) * size, destination.Row( ty ) + tx * size );
		}
	}
	return destination;
}

// Gives the region the same pixels that CMask::Has reports. Bit 0 of row 0 is placed at (-Margin,
// -Margin), so the shift here must stay the same as in Has, or the reference and the region would
// describe different shapes.
CPtr<Image::IRegion> RegionOf( const CMask& mask )
{
	Twk::CArray<Twk::CDynamicBitSet> rows( static_cast<size_t>( mask.Height ), Twk::CDynamicBitSet( static_cast<size_t>( mask.Width ) ) );
	for( int y = 0; y < mask.Height; y++ ) {
		for( int x = 0; x < mask.Width; x++ ) {
			if( mask.Bits[static_cast<size_t>( y ) * mask.Width + x] != 0 ) {
				rows[y].Set( static_cast<size_t>( x ) );
			}
		}
	}
	CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignBitRows( rows, Twk::CPoint( -Margin, -Margin ) );
	return region;
}

// Runs up to 120 random copies per colour type and compares the whole destination with
// ReferenceCopy, so pixels that had to stay are checked too. The seed is fixed, and the loops stop
// at the first failure, so the message shows the round that broke.
TEST( CopyImagesTest, FragmentsAgreeWithThePixelReference )
{
	std::mt19937 random( 77 );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	for( const Image::TImageColorType colorType : { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } ) {
		for( int round = 0; round < 120 && !HasFailure(); round++ ) {
			const CPixels source = RandomPage( random, 1 + static_cast<int>( random() % 60 ), 1 + static_cast<int>( random() % 40 ), colorType );
			const CPixels destination =
				RandomPage( random, 1 + static_cast<int>( random() % 60 ), 1 + static_cast<int>( random() % 40 ), colorType );
			// Offsets run from -70 to 70 and from -50 to 50, further than the largest page of 60 x
			// 40. Some copies therefore miss the destination entirely: a source 60 wide at -70
			// ends before column -10.
			const Twk::CPoint offset( static_cast<int>( random() % 141 ) - 70, static_cast<int>( random() % 101 ) - 50 );
			const bool withRegion = round % 2 == 1;
			// The mask is five pixels larger than the source on all four sides, so the region also
			// holds pixels for which the source has none.
			CMask mask{ source.Width + 2 * Margin, source.Height + 2 * Margin, {} };
			for( int i = 0; i < mask.Width * mask.Height; i++ ) {
				mask.Bits.push_back( static_cast<uint8_t>( random() % 4 != 0 ) );
			}
			const CPtr<Image::IRegion> region = RegionOf( mask );
			// A copy made before the call, so that a region clipped or moved in place by the
			// service shows up in the comparison below.
			const CPtr<Image::IRegion> before = region->Clone();
			const CPtr<Image::IImage> target = MakeImage( destination );
			services->CopyImageFragment( MakeImage( source ).Ptr(), target.Ptr(), offset, withRegion ? region.Ptr() : nullptr );
			EXPECT_EQ( ReadPixels( target.Ptr() ), ReferenceCopy( source, destination, offset, withRegion ? &mask : nullptr ) )
				<< "type " << colorType << " round " << round << " offset " << offset.x << ", " << offset.y;
			EXPECT_TRUE( region->IsEqual( before.Ptr() ) );
		}
	}
}

TEST( CopyImagesTest, StatedExamples )
{
	std::mt19937 random( 3 );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	// A 100 x 100 source at (-10, -10): its rows and columns 10 to 59 fill 50 x 50.
	const CPixels source = RandomPage( random, 100, 100, Image::ICT_Gray );
	const CPtr<Image::IImage> target = services->CreateGrayMemoryImage( 50, 50, 300, 4 );
	services->CopyImageFragment( MakeImage( source ).Ptr(), target.Ptr(), Twk::CPoint( -10, -10 ), nullptr );
	// Reading the result once gives a page whose row y must equal 50 pixels of source row y + 10,
	// starting at column 10.
	const CPixels read = ReadPixels( target.Ptr() );
	for( int y = 0; y < 50; y++ ) {
		ASSERT_TRUE( std::equal( read.Row( y ), read.Row( y ) + 50, source.Row( y + 10 ) + 10 ) ) << y;
	}
	// Entirely right of or below the destination: nothing changes.
	CPixels page = RandomPage( random, 20, 20, Image::ICT_BlackWhite );
	const CPtr<Image::IImage> blackWhite = MakeImage( page );
	// The first three offsets just miss: 20 is one past the last column or row, and -20 ends right
	// before column 0. The last one holds the int limits, where adding a width of 20 to the offset
	// would overflow.
	for( const Twk::CPoint offset : { Twk::CPoint( 20, 0 ), Twk::CPoint( 0, 20 ), Twk::CPoint( -20, 5 ), Twk::CPoint( INT32_MAX, INT32_MIN ) } ) {
		services->CopyImageFragment( MakeImage( RandomPage( random, 20, 20, Image::ICT_BlackWhite ) ).Ptr(), blackWhite.Ptr(), offset, nullptr );
		EXPECT_EQ( ReadPixels( blackWhite.Ptr() ), page );
	}
	// A white source pixel inside the region clears a black destination pixel.
	CPixels black( 6, 1, Image::ICT_BlackWhite );
	std::fill( black.Bytes.begin(), black.Bytes.end(), 1 );
	const CPtr<Image::IImage> cleared = MakeImage( black );
	CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	// The right and bottom edges are exclusive, so the rectangle covers columns 1 and 2 of row 0.
	// It is given in source coordinates; read as destination coordinates it would clear columns 1
	// and 2 instead of 2 and 3.
	region->AssignRect( Twk::CRect( 1, 0, 3, 1 ) );
	services->CopyImageFragment( MakeImage( CPixels( 6, 1, Image::ICT_BlackWhite ) ).Ptr(), cleared.Ptr(), Twk::CPoint( 1, 0 ), region.Ptr() );
	// Source columns 1 and 2 land on 2 and 3; the rest of the row is kept.
	EXPECT_EQ( ReadPixels( cleared.Ptr() ).Bytes, ( std::vector<uint8_t>{ 1, 1, 0, 0, 1, 1 } ) );
}

// The same target serves the refused calls first and is compared afterwards, so a call that writes
// before it checks its arguments would be noticed.
TEST( CopyImagesTest, RefusedArgumentsCopyNothing )
{
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	const CPixels gray = TonePage( 4, 4, Image::ICT_Gray, 1 );
	const CPtr<Image::IImage> target = MakeImage( gray );
	// Source and destination must have the same colour type; colour is not converted to gray on
	// the way.
	EXPECT_INTERNAL_ERROR(
		services->CopyImageFragment( MakeImage( TonePage( 4, 4, Image::ICT_Color, 1 ) ).Ptr(), target.Ptr(), Twk::CPoint(), nullptr ) );
	EXPECT_INTERNAL_ERROR( services->CopyImageFragment( nullptr, target.Ptr(), Twk::CPoint(), nullptr ) );
	EXPECT_INTERNAL_ERROR( services->CopyImageFragment( target.Ptr(), nullptr, Twk::CPoint(), nullptr ) );
	EXPECT_EQ( ReadPixels( target.Ptr() ), gray );
	// A read-only destination refuses its writer.
	EXPECT_INTERNAL_ERROR( services->CopyImageFragment( target.Ptr(), services->CreateBlankGrayImage( 4, 4, 300, 0 ).Ptr(), Twk::CPoint(), nullptr ) );
	// Whole copies go through the factory.
	const CPtr<Image::IImage> copy = services->CreateGrayMemoryImage( 4, 4, 300, 4 );
	services->CopyImageContent( target.Ptr(), copy.Ptr() );
	// Compares the pixel bytes alone, not the resolution or the other members of the page.
	EXPECT_EQ( ReadPixels( copy.Ptr() ).Bytes, gray.Bytes );
	// An image can't be copied onto itself: source and destination must be different objects.
	EXPECT_INTERNAL_ERROR( services->CopyImageContent( target.Ptr(), target.Ptr() ) );
}

// The new image shows the same pixels under the resolutions of the given info, while the image it
// was made from keeps its own 300.
TEST( CopyImagesTest, ImagesUnderAnotherInfo )
{
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	const CPixels page = TextPage( 9, 4, 2 );
	const CPtr<Image::IImage> image = MakeImage( page );
	const CPtr<Image::IImageInfo> info( new Image::CImageInfo( 9, 4, 600, 100 ) );
	const CPtr<Image::IImage> seen = services->CreateImageWithModifiedInfo( image.Ptr(), info.Ptr() );
	CPixels expected = page;
	expected.XResolution = 600;
	expected.YResolution = 100;
	EXPECT_EQ( ReadPixels( seen.Ptr() ), expected );
	// Compares the pointers: the image has an info object of its own and does not hand out the one
	// the caller passed in.
	EXPECT_NE( seen->GetImageInfo(), info );
	EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), 300 );
	// The size must match the image. Here the height is 5 where the image has 4 rows, so the call
	// is refused although the resolutions are ordinary.
	const CPtr<Image::IImageInfo> other( new Image::CImageInfo( 9, 5, 300, 300 ) );
	EXPECT_INTERNAL_ERROR( services->CreateImageWithModifiedInfo( image.Ptr(), other.Ptr() ) );
	EXPECT_INTERNAL_ERROR( services->CreateImageWithModifiedInfo( image.Ptr(), nullptr ) );
}

} // namespace
