// The auxiliary image: its transformations against the same transformers
// applied to its image, its record (fill colours rebuilt from their packed
// word, round trips, damaged records) and the object made by name before it
// is loaded.
#include "tests/transform/TransformFixtures.h"

#include "image/codec/ImageSerializationTools.h"
#include "image/module/ImageServices.h"
#include "image/services/AuxiliaryImage.h"
#include "image/transform/Algorithm.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace TransformTests;
using Image::CAuxiliaryImage;
using Image::CBlankImageColor;
using Image::IAuxiliaryData;
using Image::IAuxiliaryImage;
using Image::IImage;
using TestSupport::CBytes;
using Twk::CPtr;

// In the packed word red is the lowest byte, so 0x0000FF is pure red.
const CBlankImageColor Red = Image::BlankImageColorFromColorRef( 0x0000FF );

// A gray, a colour and a black-white page that are not square.
std::vector<CPtr<IImage>> Pages()
{
	// Tests pick pages by index: 0 is gray, 1 is colour, 2 is black-white. The seeds are fixed, so
	// each call makes new image objects with the same pixels. At 37 x 23, a mixed-up width and
	// height shows.
	return { RasterImage( RandomRaster( 37, 23, CV_8UC1, 1 ) ), RasterImage( RandomRaster( 37, 23, CV_8UC3, 2 ) ),
		BlackWhiteImage( RandomMask( 37, 23, 3 ) ) };
}

CPtr<IImage> ImageOf( const CPtr<IAuxiliaryData>& data )
{
	return Twk::CheckedCast<IAuxiliaryImage>( data.Ptr() )->GetImage();
}

// The rotation transformer with the angle, the fill and fill borders.
CPtr<IImage> RotatedDirectly( IImage* image, const Twk::rational& angle, const CBlankImageColor& fill )
{
	// Gives the expected result of CreateRotated without going through the auxiliary image. The
	// fill and the filled borders must be set here too, or the corners that a slanted rotation
	// uncovers could differ.
	const auto params = Twk::CreateObject<Image::IImageRotationParams>( u"Image.RotationParams" );
	params->SetAngle( angle );
	params->SetFillParams( fill );
	params->SetFillBorders( true );
	const CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.RotationalImageTransformer", params.Ptr() );
	return Image::ApplyAlgorithm( image, algorithm.Ptr(), nullptr );
}

CBytes ImageRecord( IImage* image, uint32_t mode )
{
	// The bytes that the serialization tools write for the image alone. An auxiliary record ends
	// with exactly these, so tests can build whole records from them.
	return TestSupport::StoreBytes(
		[&]( Twk::CArchive& archive ) { Image::GetImageSerializationTools()->StoreImage( image, archive, mode, false ); } );
}

// An auxiliary record written field by field.
CBytes Record( uint8_t version, uint32_t mode, uint32_t colorRef, const CBytes& image )
{
	// Nothing is checked here, so a test can write a mode or version that the class itself would
	// refuse. The fixed part takes 1 + 4 + 4 = 9 bytes and the image follows directly.
	CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive << version << mode << colorRef; } );
	bytes.insert( bytes.end(), image.begin(), image.end() );
	return bytes;
}

TEST( AuxiliaryImageTest, TransformationsEqualTheirTransformersOnTheImage )
{
	// The two rectangles overlap but do not form a rectangle together. Their bounding box (3, 2,
	// 33, 21) has uncovered corners, where the cut has to use the object's fill.
	const CPtr<Image::IRegion> region = RegionOf( { Twk::CRect( 3, 2, 20, 15 ), Twk::CRect( 10, 12, 33, 21 ) } );
	// Covers no turn, the right angles, slanted turns and a negative fraction of a degree, which
	// shows that the angle is passed on as an exact rational.
	const Twk::rational angles[] = { 0, 3, 45, 90, 180, 270, Twk::rational( -7, 3 ) };
	for( const CPtr<IImage>& page : Pages() ) {
		SCOPED_TRACE( page->GetColorType() );
		// Mode 1 and a red fill are neither zero nor black, the values of an object that was only
		// made by name. A transformation that forgot to hand them on would be noticed.
		const CPtr<CAuxiliaryImage> original( new CAuxiliaryImage( page.Ptr(), 1, Red ) );
		const cv::Mat before = ImageMat( page.Ptr() );

		struct CCase {
			std::string Name;
			std::function<CPtr<IAuxiliaryData>()> Transform;
			std::function<CPtr<IImage>()> Direct;
		};
		// Each case pairs a method of the object with the direct call that must give the same
		// image. The single resolution of CreateStretched stands for both axes, so the direct call
		// gets it twice.
		std::vector<CCase> cases = {
			{ "mirror 0", [&] { return original->CreateMirrored( 0 ); }, [&] { return Image::MirrorImage( page.Ptr(), 0, nullptr ); } },
			{ "mirror 1", [&] { return original->CreateMirrored( 1 ); }, [&] { return Image::MirrorImage( page.Ptr(), 1, nullptr ); } },
			{ "invert", [&] { return original->CreateInverted(); }, [&] { return Image::InvertImage( page.Ptr(), nullptr, nullptr ); } },
			{ "cut", [&] { return original->CreateCut( region.Ptr() ); },
				[&] { return Image::Cut( page.Ptr(), region.Ptr(), Red, nullptr ); } },
			{ "stretch", [&] { return original->CreateStretched( Twk::CSize( 74, 46 ), 600 ); },
				[&] { return Image::StretchImageToSize( page.Ptr(), Twk::CSize( 74, 46 ), 600, 600, 0, nullptr ); } },
			{ "shrink", [&] { return original->CreateStretched( Twk::CSize( 20, 11 ), 150 ); },
				[&] { return Image::StretchImageToSize( page.Ptr(), Twk::CSize( 20, 11 ), 150, 150, 0, nullptr ); } },
		};
		for( const Twk::rational& angle : angles ) {
			// The angle is captured by value because the lambdas run after this loop has ended;
			// the page and the object outlive them and are captured by reference.
			cases.push_back( { "rotate " + std::to_string( angle.Numerator() ) + "/" + std::to_string( angle.Denominator() ),
				[&, angle] { return original->CreateRotated( angle ); }, [&, angle] { return RotatedDirectly( page.Ptr(), angle, Red ); } } );
		}
		for( const CCase& test : cases ) {
			SCOPED_TRACE( test.Name );
			const CPtr<IAuxiliaryData> result = test.Transform();
			ASSERT_NE( result, nullptr );
			// The result must be a new object for every case, even for a rotation by 0 degrees.
			EXPECT_NE( result.Ptr(), static_cast<IAuxiliaryData*>( original.Ptr() ) );
			const auto* transformed = dynamic_cast<const CAuxiliaryImage*>( result.Ptr() );
			ASSERT_NE( transformed, nullptr );
			EXPECT_EQ( transformed->GetMode(), 1u );
			EXPECT_EQ( transformed->GetFill(), Red );
			const CPtr<IImage> direct = test.Direct();
			// The kind is compared as well as the pixels, since a transformer may give an image of
			// another kind than the page it got.
			EXPECT_EQ( transformed->GetImage()->GetColorType(), direct->GetColorType() );
			EXPECT_TRUE( SameMat( ImageMat( transformed->GetImage().Ptr() ), ImageMat( direct.Ptr() ) ) );
			// The object itself is unchanged.
			EXPECT_EQ( original->GetImage(), page );
			EXPECT_TRUE( SameMat( ImageMat( page.Ptr() ), before ) );
		}
	}
}

// A rotation by 0 degrees is a new object holding the transformer's result.
TEST( AuxiliaryImageTest, RotationByZeroIsANewObject )
{
	const CPtr<IImage> page = Pages()[0];
	const CPtr<CAuxiliaryImage> original( new CAuxiliaryImage( page.Ptr(), 0, Red ) );
	const CPtr<IAuxiliaryData> rotated = original->CreateRotated( 0 );
	EXPECT_NE( rotated.Ptr(), static_cast<IAuxiliaryData*>( original.Ptr() ) );
	// The images are compared as objects, not by pixels. Two separate runs of the transformer can
	// only agree if a rotation by 0 degrees hands back the page itself, so the new auxiliary
	// object shares its image with the old one.
	EXPECT_EQ( ImageOf( rotated ), RotatedDirectly( page.Ptr(), 0, Red ) );
	EXPECT_TRUE( rotated->HasSize( Twk::CSize( 37, 23 ) ) );
}

TEST( AuxiliaryImageTest, HasSizeIsTheExactSize )
{
	const CPtr<CAuxiliaryImage> wide( new CAuxiliaryImage( Pages()[2].Ptr(), 0, Red ) );
	const CPtr<CAuxiliaryImage> square( new CAuxiliaryImage( RasterImage( RandomRaster( 16, 16, CV_8UC1, 4 ) ).Ptr(), 0, Red ) );
	struct CCase {
		const CAuxiliaryImage* Object;
		Twk::CSize Size;
		bool Has;
	};
	// The false cases swap the sides or miss by one pixel in one direction, so neither the area
	// alone nor a tolerance would pass.
	const CCase cases[] = {
		{ wide.Ptr(), { 37, 23 }, true },
		{ wide.Ptr(), { 23, 37 }, false },
		{ wide.Ptr(), { 37, 24 }, false },
		{ wide.Ptr(), { 36, 23 }, false },
		{ square.Ptr(), { 16, 16 }, true },
		{ square.Ptr(), { 16, 15 }, false },
	};
	for( const CCase& test : cases ) {
		EXPECT_EQ( test.Object->HasSize( test.Size ), test.Has ) << test.Size.cx << " x " << test.Size.cy;
	}
	EXPECT_TRUE( wide->QueryFlag() );
}

// Loading rebuilds the whole fill from its packed word.
TEST( AuxiliaryImageTest, FillsLoadFromTheirPackedWord )
{
	const CPtr<IImage> page = Pages()[1];
	struct CCase {
		const char* Name;
		uint32_t ColorRef;
		CBlankImageColor Fill;
	};
	// The colour is listed as blue, green, red, then its gray value, a 0 or 1 that is 1 for the
	// light colours here, and the packed word. Gray is 255 minus the rounded brightness, as black
	// is 255: for red ( 9798 * 255 + 16384 ) >> 15 is 76, which gives 179. Blue gives 255 - 29 =
	// 226 and light green 255 - 203 = 52.
	const CCase cases[] = {
		{ "red", 0x0000FF, { { 0, 0, 255 }, 179, 0, 0x0000FF } },
		{ "white", 0xFFFFFF, { { 255, 255, 255 }, 0, 1, 0xFFFFFF } },
		{ "black", 0, { { 0, 0, 0 }, 255, 0, 0 } },
		{ "blue", 0xFF0000, { { 255, 0, 0 }, 255 - ( ( 3735 * 255 + 16384 ) >> 15 ), 0, 0xFF0000 } },
		{ "light green", 0x80FF80, { { 0x80, 0xFF, 0x80 }, 255 - ( ( 9798 * 128 + 19235 * 255 + 3735 * 128 + 16384 ) >> 15 ), 1, 0x80FF80 } },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		// The object starts without an image and with a black fill, so what is checked below must
		// have come from the record.
		const auto loaded = Twk::CreateObject<CAuxiliaryImage>( u"Image.AuxiliaryImage" );
		EXPECT_EQ( TestSupport::LoadRecord( *loaded, Record( 0, 0, test.ColorRef, ImageRecord( page.Ptr(), 0 ) ) ), 0 );
		EXPECT_EQ( loaded->GetFill(), test.Fill );
		EXPECT_EQ( loaded->GetMode(), 0u );
		EXPECT_TRUE( SameMat( ImageMat( loaded->GetImage().Ptr() ), ImageMat( page.Ptr() ) ) );
	}
}

TEST( AuxiliaryImageTest, RecordRoundTrips )
{
	for( const CPtr<IImage>& page : Pages() ) {
		for( const uint32_t mode : { 0u, 1u } ) {
			SCOPED_TRACE( std::to_string( page->GetColorType() ) + " mode " + std::to_string( mode ) );
			// The three bytes differ, red 0x56, green 0x34 and blue 0x12, so a swap of channels on
			// the way would change the fill.
			const CBlankImageColor fill = Image::BlankImageColorFromColorRef( 0x123456 );
			CAuxiliaryImage original( page.Ptr(), mode, fill );
			// Version, mode, packed word, then the tools' record of the image.
			const CBytes bytes = TestSupport::StoreRecord( original );
			// The mode appears twice: as a field of the record and as the mode with which the
			// tools store the image.
			EXPECT_EQ( bytes, Record( 0, mode, 0x123456, ImageRecord( page.Ptr(), mode ) ) );

			// Through the framework's object record, by class name.
			const CPtr<Twk::IObject> copy = Twk::DuplicateObject( original );
			const auto* loaded = dynamic_cast<const CAuxiliaryImage*>( copy.Ptr() );
			ASSERT_NE( loaded, nullptr );
			EXPECT_EQ( loaded->GetMode(), mode );
			EXPECT_EQ( loaded->GetFill(), fill );
			EXPECT_TRUE( loaded->HasSize( Twk::CSize( 37, 23 ) ) );
			EXPECT_TRUE( SameMat( ImageMat( loaded->GetImage().Ptr() ), ImageMat( page.Ptr() ) ) );
		}
	}
}

TEST( AuxiliaryImageTest, DamagedRecordsLeaveTheObjectAsItWas )
{
	const CPtr<IImage> page = Pages()[0];
	const CBytes image = ImageRecord( page.Ptr(), 0 );
	const CBytes whole = Record( 0, 1, 0x0000FF, image );
	struct CCase {
		const char* Name;
		CBytes Bytes;
		std::string Error;
	};
	// The truncated records stop in different fields. After 7 bytes the version and the mode are
	// complete, 1 + 4 bytes, but only 2 of the fill's 4 are there; the other one loses the last 5
	// bytes of the image.
	const CCase cases[] = {
		{ "mode 2", Record( 0, 2, 0x0000FF, image ), "ERR_BAD_ARCHIVE(test.archive)" },
		{ "mode 0xFFFFFFFF", Record( 0, 0xFFFFFFFF, 0x0000FF, image ), "ERR_BAD_ARCHIVE(test.archive)" },
		{ "newer version", Record( 1, 0, 0x0000FF, image ), std::string( Twk::ERR_BAD_ARCHIVE_VERSION.Name() ) + "(test.archive)" },
		{ "no image", Record( 0, 0, 0x0000FF, {} ), "ERR_BAD_ARCHIVE(test.archive)" },
		{ "truncated fill", TestSupport::Truncated( whole, 7 ), "ERR_BAD_ARCHIVE(test.archive)" },
		{ "truncated image", TestSupport::Truncated( whole, whole.size() - 5 ), "ERR_BAD_ARCHIVE(test.archive)" },
	};
	// A black-white page, while the records hold a gray one. Together with the white fill, against
	// red in the records, this makes a half-finished load visible in the target.
	const CPtr<IImage> kept = Pages()[2];
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		CAuxiliaryImage target( kept.Ptr(), 0, Image::WhiteBlankImageColor );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( target, test.Bytes ); } ), test.Error );
		// The old image must still be held as the same object. Loading therefore has to read and
		// check the whole record before it changes any field.
		EXPECT_EQ( target.GetImage(), kept );
		EXPECT_EQ( target.GetMode(), 0u );
		EXPECT_EQ( target.GetFill(), Image::WhiteBlankImageColor );
	}
}

TEST( AuxiliaryImageTest, ObjectsWithoutImageAndBadModes )
{
	// The constructor refuses a null image, so an object without one can only come from creation
	// by name, as below.
	EXPECT_INTERNAL_ERROR( CAuxiliaryImage( nullptr, 0, Red ) );

	// Made by name and never loaded: black fill, mode 0, no image.
	const auto empty = Twk::CreateObject<CAuxiliaryImage>( u"Image.AuxiliaryImage" );
	EXPECT_EQ( empty->GetFill(), Image::BlackBlankImageColor );
	EXPECT_EQ( empty->GetMode(), 0u );
	EXPECT_TRUE( empty->QueryFlag() );
	const CPtr<Image::IRegion> region = RegionOf( { Twk::CRect( 0, 0, 2, 2 ) } );
	// Each of these needs the image, and without one each must raise the internal error. Storing
	// is among them, so an object that was never loaded cannot produce a record.
	const std::function<void()> operations[] = {
		[&] { empty->HasSize( Twk::CSize( 1, 1 ) ); },
		[&] { empty->CreateStretched( Twk::CSize( 2, 2 ), 300 ); },
		[&] { empty->CreateRotated( 90 ); },
		[&] { empty->CreateMirrored( 0 ); },
		[&] { empty->CreateInverted(); },
		[&] { empty->CreateCut( region.Ptr() ); },
		[&] { empty->GetImage(); },
		[&] { TestSupport::StoreRecord( *empty ); },
	};
	for( size_t i = 0; i < std::size( operations ); i++ ) {
		// The index is printed because the operations have no names; it counts from 0 in the order
		// of the list above.
		EXPECT_INTERNAL_ERROR( operations[i]() ) << i;
	}

	// A mode above 1 is taken at construction and refused, before any byte,
	// when stored.
	CAuxiliaryImage badMode( Pages()[0].Ptr(), 2, Red );
	EXPECT_EQ( badMode.GetMode(), 2u );
	Twk::CMemoryFile file;
	{
		Twk::CArchive archive( file, Twk::CArchive::store );
		// The refusal happens inside the scope of the archive. The archive is destroyed before the
		// bytes are looked at, so anything it still held back would have reached the file by then.
		EXPECT_INTERNAL_ERROR( badMode.Serialize( archive ) );
	}
	EXPECT_TRUE( file.Bytes().empty() );
}

// A stretched object has exactly the size and resolution asked for.
TEST( AuxiliaryImageTest, StretchedToTheSizeAndResolution )
{
	// The target 74 x 46 is twice 37 x 23 in both directions, and it must be met for every kind of
	// page.
	for( const CPtr<IImage>& page : Pages() ) {
		const CAuxiliaryImage object( page.Ptr(), 0, Red );
		const CPtr<IAuxiliaryData> stretched = object.CreateStretched( Twk::CSize( 74, 46 ), 600 );
		EXPECT_TRUE( stretched->HasSize( Twk::CSize( 74, 46 ) ) );
		const CPtr<Image::IImageInfo> info = dynamic_cast<const CAuxiliaryImage*>( stretched.Ptr() )->GetImage()->GetImageInfo();
		// Both axes are checked because the method takes one resolution and has to set it for the
		// horizontal and the vertical direction.
		EXPECT_EQ( info->GetHorizontalResolution(), 600 );
		EXPECT_EQ( info->GetVerticalResolution(), 600 );
	}
}

TEST( AuxiliaryImageTest, FacadeMakesAuxiliaryImages )
{
	const CPtr<IImage> page = Pages()[1];
	const CPtr<IAuxiliaryImage> made = Image::GetImageServices()->CreateAuxiliaryImage( page.Ptr(), 1, Red );
	const auto* object = dynamic_cast<const CAuxiliaryImage*>( made.Ptr() );
	ASSERT_NE( object, nullptr );
	// The facade's object holds the given image itself, not a copy, and refuses a null image just
	// as the constructor does.
	EXPECT_EQ( object->GetImage(), page );
	EXPECT_EQ( object->GetMode(), 1u );
	EXPECT_EQ( object->GetFill(), Red );
	EXPECT_INTERNAL_ERROR( Image::GetImageServices()->CreateAuxiliaryImage( nullptr, 0, Red ) );
}

} // namespace
