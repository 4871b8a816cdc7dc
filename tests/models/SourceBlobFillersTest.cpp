// The library's source-blob fillers: the image filler's values and layout,
// the geometry filler's copy, and every mismatch refused before a write.
#include "image/models/SourceBlobFillers.h"
#include "tests/models/ModelsFixture.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"

#include <gtest/gtest.h>

namespace {

// Tests below compare untouched values with 0, so they count on a new blob being zero-filled.
// Depth comes last because nearly all callers leave it at 1.
Twk::CPtr<Orlix::CDnnBlob> Blob( int objects, int height, int width, int channels, int depth = 1 )
{
	Orlix::CBlobDesc desc;
	desc.SetDimSize( Orlix::BD_Batch, objects );
	desc.SetDimSize( Orlix::BD_Height, height );
	desc.SetDimSize( Orlix::BD_Width, width );
	desc.SetDimSize( Orlix::BD_Depth, depth );
	desc.SetDimSize( Orlix::BD_Channels, channels );
	return Orlix::CDnnBlob::CreateBlob( *Orlix::GetDefaultMathEngine(), desc );
}

// A byte v becomes 2 * v / 255 - 1, so 0 gives -1, 255 gives 1, 51 gives -0.6 and 102 gives -0.2.
// Values go pixel by pixel, red, green, blue within each.
TEST( SourceBlobFillersTest, ImageFillerWritesTwiceTheBytesOver255LessOneInMemoryOrder )
{
	const Twk::CPtr<Image::IImage> image = ModelsTest::RgbImage( 2, 1, []( int x, int ) {
		return x == 0 ? Image::CRGBColor{ 0, 255, 51 } : Image::CRGBColor{ 255, 0, 102 };
	} );
	const Twk::CPtr<Image::IImageSourceBlobFiller> filler = Image::CreateObject<Image::IImageSourceBlobFiller>( u"ImageSourceBlobFiller" );
	// Each object holds 1 * 2 * 3 = 6 values, so index 1 must fill values 6 to 11.
	const Twk::CPtr<Orlix::CDnnBlob> blob = Blob( 2, 1, 2, 3 );
	filler->FillBlob( image.Ptr(), *blob, 1 );
	const std::vector<float> values = ModelsTest::Values( blob );
	// Object 0 stays untouched.
	EXPECT_EQ( std::vector<float>( values.begin(), values.begin() + 6 ), std::vector<float>( 6, 0.f ) );
	// The comparison is exact, so the rounding counts too: 0.8f - 1 gives -0.1999999881, which is
	// not the float nearest to -0.2. Reordering the filler's arithmetic can break this.
	EXPECT_EQ( std::vector<float>( values.begin() + 6, values.end() ),
		( std::vector<float>{ -1.0f, 1.0f, -0.6000000238f, 1.0f, -1.0f, -0.1999999881f } ) );
	// The base interface takes the image as its source data.
	const Twk::CPtr<Orlix::CDnnBlob> other = Blob( 1, 1, 2, 3 );
	static_cast<Orlix::IDnnSourceBlobFiller&>( *filler ).FillBlob( static_cast<const void*>( image.Ptr() ), *other, 0 );
	EXPECT_EQ( ModelsTest::Values( other ), std::vector<float>( values.begin() + 6, values.end() ) );
}

TEST( SourceBlobFillersTest, ImageFillerRefusesEveryMismatchWithoutWriting )
{
	Image::CImageSourceBlobFiller filler;
	const Twk::CPtr<Image::IImage> rgb = ModelsTest::RgbImage( 3, 2, []( int x, int y ) { return ModelsTest::Pattern( x, y ); } );
	struct CCase {
		const char* Name;
		Twk::CPtr<Image::IImage> Image;
		Twk::CPtr<Orlix::CDnnBlob> Blob;
		int Index;
	};
	// The image is 3 wide and 2 high, so Blob( 1, 2, 3, 3 ) with index 0 would fit. Each row
	// departs from a fitting call in one respect, which ties the error to that check.
	const CCase cases[] = {
		{ "null image", nullptr, Blob( 1, 2, 3, 3 ), 0 },
		{ "gray image", ModelsTest::GrayImage( 3, 2, 9 ), Blob( 1, 2, 3, 3 ), 0 },
		{ "4 channels", rgb, Blob( 1, 2, 3, 4 ), 0 },
		{ "other height", rgb, Blob( 1, 3, 3, 3 ), 0 },
		{ "other width", rgb, Blob( 1, 2, 2, 3 ), 0 },
		{ "index past the objects", rgb, Blob( 2, 2, 3, 3 ), 2 },
		{ "negative index", rgb, Blob( 2, 2, 3, 3 ), -1 },
		{ "depth 2", rgb, Blob( 1, 2, 3, 3, 2 ), 0 },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		EXPECT_INTERNAL_ERROR( filler.FillBlob( test.Image.Ptr(), *test.Blob, test.Index ) );
		// No byte maps to 0, as that would take v = 127.5, so an all-zero blob proves that nothing
		// was written before the error.
		const std::vector<float> values = ModelsTest::Values( test.Blob );
		EXPECT_EQ( values, std::vector<float>( values.size(), 0.f ) );
	}
}

TEST( SourceBlobFillersTest, GeometryFillerCopiesTheFeaturesOfAMatchingBlob )
{
	const Twk::CPtr<Image::IGeometryFeaturesSourceBlobFiller> filler =
		Image::CreateObject<Image::IGeometryFeaturesSourceBlobFiller>( u"GeometryFeaturesSourceBlobFiller" );
	const Twk::CArray<float> features{ 1.5f, -2, 3, 1e-7f };
	const Twk::CPtr<Orlix::CDnnBlob> blob = Blob( 3, 1, 1, 4 );
	filler->FillBlob( features, *blob, 2 );
	// Four features an object put index 2 at values 8 to 11. They arrive unscaled, hence the exact
	// comparison.
	const std::vector<float> values = ModelsTest::Values( blob );
	EXPECT_EQ( std::vector<float>( values.begin() + 8, values.end() ), features );
	EXPECT_EQ( std::vector<float>( values.begin(), values.begin() + 8 ), std::vector<float>( 8, 0.f ) );
	// Height and width must both be 1: the last two blobs have the right 4 channels but 8 values
	// an object.
	for( const Twk::CPtr<Orlix::CDnnBlob>& wrong : { Blob( 1, 1, 1, 5 ), Blob( 1, 2, 1, 4 ), Blob( 1, 1, 2, 4 ) } ) {
		EXPECT_INTERNAL_ERROR( filler->FillBlob( features, *wrong, 0 ) );
	}
	EXPECT_INTERNAL_ERROR( filler->FillBlob( features, *blob, 3 ) );
}

TEST( SourceBlobFillersTest, FillersArchiveAsTheirClassNameAlone )
{
	Image::CImageSourceBlobFiller filler;
	const TestSupport::CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive.WriteObject( &filler ); } );
	// The name has 21 characters of two bytes each, so the archive takes 1 + 42 = 43 bytes. A
	// field added to the filler's archive would change this size.
	EXPECT_EQ( bytes.size(), 1 + 2 * std::u16string( u"ImageSourceBlobFiller" ).size() );
	Twk::CPtr<Twk::IObject> loaded;
	EXPECT_EQ( TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { loaded = archive.ReadObject(); } ), 0 );
	EXPECT_NE( Twk::TryCast<Image::IImageSourceBlobFiller>( loaded ), nullptr );
}

} // namespace
