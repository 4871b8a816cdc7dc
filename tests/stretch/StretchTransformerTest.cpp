// The stretch transformer and its parameters: defaults and record, the
// result size and info rules with the refused factors and sizes, the same-
// size wrap, the fetcher each kind and method reaches, the converter, the
// two helpers, and gray and colour results beside cv::resize.
#include "tests/stretch/StretchFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/NeighbourStretchers.h"
#include "image/transform/StretchImpl.h"
#include "image/transform/StretchRleImpl.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

using namespace StretchTests;
using TestSupport::CBytes;

// The defaults leave all four target numbers at -1, and HasTargetSize reads these numbers rather
// than a separate switch. The setters store whatever they are given, so bad values show up only
// when the parameters are used or recorded.
TEST( StretchParamsTest, DefaultsAndTargetSizeRule )
{
	const auto params = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	EXPECT_EQ( params->GetFactor(), 1.0 );
	EXPECT_EQ( params->GetMethod(), 0 );
	CSize size;
	int xResolution = 0;
	int yResolution = 0;
	params->GetTargetSize( size, xResolution, yResolution );
	EXPECT_EQ( size, CSize( -1, -1 ) );
	EXPECT_EQ( xResolution, -1 );
	EXPECT_EQ( yResolution, -1 );
	EXPECT_FALSE( params->HasTargetSize() );

	struct CCase {
		CSize Size;
		int XResolution;
		int YResolution;
		bool Set;
	};
	// Both sides at -1, or a -1 in either resolution, leave the target unset. A single side at -1
	// still counts as set, and so do zero sides and zero resolutions.
	const CCase cases[] = {
		{ { 100, 50 }, 300, 200, true },
		{ { 100, 50 }, 0, 0, true },
		{ { -1, -1 }, 300, 300, false },
		{ { 100, 50 }, -1, 300, false },
		{ { 100, 50 }, 300, -1, false },
		{ { -1, 10 }, 300, 300, true }, // set, refused where used
		{ { 0, 0 }, 300, 300, true },
	};
	// One object runs through all the cases, so a later row also shows that an unset combination
	// replaces a target that was set before it.
	for( const CCase& test : cases ) {
		params->SetTargetSize( test.Size, test.XResolution, test.YResolution );
		EXPECT_EQ( params->HasTargetSize(), test.Set ) << test.Size.cx << " x " << test.Size.cy << " at " << test.XResolution;
		params->GetTargetSize( size, xResolution, yResolution );
		EXPECT_EQ( size, test.Size );
		EXPECT_EQ( xResolution, test.XResolution );
	}
	// Stored as given.
	params->SetMethod( 7 );
	EXPECT_EQ( params->GetMethod(), 7 );
}

// Version 1: the size, the resolutions, the method as a compact value and
// the flag; the factor is not stored, damaged records change nothing.
TEST( StretchParamsTest, Record )
{
	const auto defaults = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	// The layout behind the indices used below is the version at 0, width and height at 1 to 8,
	// the two resolutions at 9 to 16, the method at 17 and the flag at 18. Sixteen 0xFF bytes are
	// four 32-bit values of -1.
	const CBytes expectedDefaults = { 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1 };
	EXPECT_EQ( TestSupport::StoreRecord( *defaults ), expectedDefaults );

	const auto params = SizeParams( CSize( 640, 480 ), 300, 200, 1 );
	// The factor differs from its default on purpose: the loaded object must still answer 1.0,
	// which shows that the record does not carry it.
	params->SetFactor( 2.0 );
	const CBytes bytes = TestSupport::StoreRecord( *params );
	// Integers are stored low byte first: 640 is 0x280, so 0x80, 2, 0, 0, and 480 is 0x1E0, so
	// 0xE0, 1, 0, 0. The resolutions 300 and 200 follow as 0x12C and 0xC8.
	const CBytes expected = { 1, 0x80, 2, 0, 0, 0xE0, 1, 0, 0, 0x2C, 1, 0, 0, 0xC8, 0, 0, 0, 1, 1 };
	EXPECT_EQ( bytes, expected );
	const auto loaded = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	EXPECT_EQ( loaded->GetFactor(), 1.0 );
	CSize size;
	int xResolution = 0;
	int yResolution = 0;
	loaded->GetTargetSize( size, xResolution, yResolution );
	EXPECT_EQ( size, CSize( 640, 480 ) );
	EXPECT_EQ( xResolution, 300 );
	EXPECT_EQ( yResolution, 200 );
	EXPECT_EQ( loaded->GetMethod(), 1 );

	// A version-0 record has no flag.
	CBytes version0( bytes.begin(), bytes.end() - 1 );
	// Dropping the last byte removed the flag, so the version must go down with it. With version 1
	// left in place the record would be one byte short.
	version0[0] = 0;
	const auto old = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	EXPECT_EQ( TestSupport::LoadRecord( *old, version0 ), 0 );
	EXPECT_EQ( old->GetMethod(), 1 );

	struct CCase {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	};
	// Each damaged record is a copy with one byte changed, so a refusal can come only from that
	// byte and the good record stays intact for the next row.
	const auto with = [&bytes]( size_t index, uint8_t value ) {
		CBytes changed = bytes;
		changed[index] = value;
		return changed;
	};
	CBytes longMethod = bytes;
	// The compact form keeps seven bits a byte, lowest first, with the high bit saying that
	// another byte follows: 0x80, 0x01 is 0 + 1 * 128. The inserted byte moves the flag from 18 to
	// 19, so the rest of the record stays well formed.
	longMethod[17] = 0x80;
	longMethod.insert( longMethod.begin() + 18, 0x01 ); // 128 in two bytes
	const CCase damaged[] = {
		{ "method 2", with( 17, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "method 128", longMethod, Twk::ERR_BAD_ARCHIVE },
		{ "flag byte 2", with( 18, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "newer version", with( 0, 2 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "truncated", TestSupport::Truncated( bytes, 18 ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const CCase& test : damaged ) {
		// A fresh target with a factor other than the default makes partial loading visible: the
		// size and the method come before the flag in the record, yet a bad flag must leave them
		// unset too.
		const auto target = FactorParams( 0.5 );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, test.Bytes ), test.Error ) << test.Name;
		EXPECT_FALSE( target->HasTargetSize() ) << test.Name;
		EXPECT_EQ( target->GetMethod(), 0 ) << test.Name;
		EXPECT_EQ( target->GetFactor(), 0.5 ) << test.Name;
	}
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( *FactorParams( 1 ), with( 17, 2 ) ); } ),
		"ERR_BAD_ARCHIVE(test.archive)" );
	// A method that cannot be loaded is not stored either.
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *FactorParams( 1, 2 ) ) );
}

TEST( StretchTransformerTest, StretchedSizes )
{
	struct CCase {
		CSize Size;
		double Factor;
		CSize Expected;
	};
	// Each side is scaled, rounded and then raised to at least 1: 100 * 0.001 is 0.1, which rounds
	// to 0 and becomes 1. In the last row 2 * 16256.2 is 32512.4, which rounds down to 32512, the
	// largest side allowed.
	const CCase cases[] = {
		{ { 100, 100 }, 0.001, { 1, 1 } }, // never below 1
		{ { 3, 5 }, 0.5, { 2, 3 } },        // 1.5 and 2.5 round away from zero
		{ { 7, 9 }, 1.0, { 7, 9 } },
		{ { 10, 1 }, 2.25, { 23, 2 } },     // 22.5 -> 23, 2.25 -> 2
		{ { 2, 1 }, 16256.2, { 32512, 16256 } },
	};
	for( const CCase& test : cases ) {
		EXPECT_EQ( Image::CalculateStretchedSize( test.Size, test.Factor ), test.Expected ) << test.Factor;
		CSize result;
		EXPECT_TRUE( StretchTransformer()->GetResultSize( test.Size, FactorParams( test.Factor ).Ptr(), result ) );
		EXPECT_EQ( result, test.Expected );
	}
	// Factors refused before any side is converted to an integer.
	const double infinity = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// NaN needs its own case because every ordered comparison with it is false, so a plain test
	// for factor <= 0 would let it through. Negative infinity belongs here with the other factors
	// that are not positive, not with the sizes that are too big.
	for( const double factor : { 0.0, -1.0, nan, -infinity } ) {
		EXPECT_INTERNAL_ERROR( Image::CalculateStretchedSize( CSize( 10, 10 ), factor ) ) << factor;
	}
	// The last factor is the nearest miss: 2 * 16256.25 is 32512.5, which rounds to 32513, one
	// above the limit. With 3e9 the side would be 6e9, more than an int holds, so the limit has to
	// be checked while the side is still a double.
	for( const double factor : { infinity, 1e300, 3e9, 16256.25 } ) {
		EXPECT_CHECK_ERROR( Image::CalculateStretchedSize( CSize( 2, 1 ), factor ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) << factor;
	}
	// The same refusals must come through the whole transformer, not only from the size function.
	const cv::Mat page = RandomRaster( 4, 4, CV_8UC1, 1 );
	EXPECT_INTERNAL_ERROR( Stretch( RasterImage( page ).Ptr(), FactorParams( nan ).Ptr() ) );
	EXPECT_CHECK_ERROR( Stretch( RasterImage( page ).Ptr(), FactorParams( 1e12 ).Ptr() ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
}

// Size and resolutions of the result for factors and target sizes.
TEST( StretchTransformerTest, ResultInfo )
{
	struct CCase {
		const char* Name;
		CSize Source;
		int XResolution;
		int YResolution;
		CPtr<Image::IStretchParams> Params;
		CSize Size;
		int ResultX;
		int ResultY;
	};
	// With a factor the resolutions are scaled and rounded like the sides: 301 * 0.5 is 150.5 and
	// gives 151, 299 * 0.5 is 149.5 and gives 150. A nonzero resolution stays at least 1 (300 *
	// 0.001 is 0.3), while 0 stays 0. A target brings its own resolutions unscaled. An unset
	// target falls back to the factor, here the default 1.0, so the source's size and resolutions
	// come back.
	const CCase cases[] = {
		{ "tiny factor", { 100, 100 }, 300, 0, FactorParams( 0.001 ), { 1, 1 }, 1, 0 },
		{ "halving", { 3, 5 }, 300, 200, FactorParams( 0.5 ), { 2, 3 }, 150, 100 },
		{ "resolution rounded", { 10, 10 }, 301, 299, FactorParams( 0.5 ), { 5, 5 }, 151, 150 },
		{ "target", { 30, 20 }, 300, 300, SizeParams( { 7, 40 }, 72, 96 ), { 7, 40 }, 72, 96 },
		{ "target resolutions 0", { 30, 20 }, 300, 300, SizeParams( { 7, 40 }, 0, 0 ), { 7, 40 }, 0, 0 },
		{ "target without resolution", { 30, 20 }, 300, 300, SizeParams( { 7, 40 }, -1, 96 ), { 30, 20 }, 300, 300 },
	};
	for( const CCase& test : cases ) {
		const CPtr<IImage> source = RasterImage( RandomRaster( test.Source.cx, test.Source.cy, CV_8UC1, 2 ), test.XResolution, test.YResolution );
		const CPtr<Image::IImageInfo> info = Stretch( source.Ptr(), test.Params.Ptr() )->GetImageInfo();
		EXPECT_EQ( SizeOf( source.Ptr() ), test.Source ) << test.Name;
		EXPECT_EQ( CSize( info->GetWidth(), info->GetHeight() ), test.Size ) << test.Name;
		EXPECT_EQ( info->GetHorizontalResolution(), test.ResultX ) << test.Name;
		EXPECT_EQ( info->GetVerticalResolution(), test.ResultY ) << test.Name;
	}
}

TEST( StretchTransformerTest, RefusedSizesAndMethods )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 6, 4, CV_8UC1, 3 ) );
	// The limit is named, not the size asked for; the size itself is still answered.
	try {
		Stretch( source.Ptr(), SizeParams( CSize( 40000, 10 ) ).Ptr() );
		// Reached only if the stretch returned. Without it a missing error would skip the catch
		// block and the test would pass.
		ADD_FAILURE() << "no error";
	} catch( const Twk::CCheckError& error ) {
		EXPECT_EQ( error.ErrorId().Name(), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.Name() );
		EXPECT_EQ( error.Param( 0 ).ToUtf8(), "" );
		EXPECT_EQ( error.Param( 1 ).ToUtf8(), "32512 x 32512" );
	}
	CSize size;
	// For a target size GetResultSize answers the size as asked, without the limit, so a caller
	// cannot take its success as a sign that the stretch will be accepted.
	EXPECT_TRUE( StretchTransformer()->GetResultSize( CSize( 6, 4 ), SizeParams( CSize( 40000, 10 ) ).Ptr(), size ) );
	EXPECT_EQ( size, CSize( 40000, 10 ) );

	// A side of -1 beside a valid one counts as a set target, so it is refused here instead of
	// falling back to the factor. The resolution of -5 below is likewise an error, since only -1
	// stands for a missing one.
	EXPECT_INTERNAL_ERROR( Stretch( source.Ptr(), SizeParams( CSize( -1, 10 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Stretch( source.Ptr(), SizeParams( CSize( 5, 0 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Stretch( source.Ptr(), SizeParams( CSize( 5, 5 ), -5, 300 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Stretch( nullptr, FactorParams( 2 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Stretch( source.Ptr(), nullptr ) );
	// Parameters of another transformer.
	EXPECT_INTERNAL_ERROR( Stretch( source.Ptr(), RotationParams( Degrees( 90 ) ).Ptr() ) );
	// Each colour type has fetchers of its own, so an unknown method has to be refused for all
	// three.
	for( const Image::TImageColorType type : { Image::ICT_BlackWhite, Image::ICT_Gray, Image::ICT_Color } ) {
		const CPtr<IImage> image = Image::GetImagesCreator()->CreateFilledImage( 6, 4, 300, Image::WhiteBlankImageColor, type, 4 );
		EXPECT_INTERNAL_ERROR( Stretch( image.Ptr(), FactorParams( 2, 2 ).Ptr() ) ) << type;
		EXPECT_INTERNAL_ERROR( Stretch( image.Ptr(), FactorParams( 2, -1 ).Ptr() ) ) << type;
		// No fetcher is made for an unchanged size, so the method is not looked at.
		EXPECT_EQ( SizeOf( Stretch( image.Ptr(), FactorParams( 1, 2 ).Ptr() ).Ptr() ), CSize( 6, 4 ) ) << type;
	}
}

// An unchanged size is the source under the new info: no cached image.
TEST( StretchTransformerTest, SameSizeWrapsTheSource )
{
	const cv::Mat page = RandomRaster( 9, 7, CV_8UC3, 4 );
	const CPtr<IImage> source = RasterImage( page, 300, 200 );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	// The wrap depends on the resulting size alone: a factor of 1.0, either method, and a target
	// equal to the source with other resolutions all take this path.
	for( const auto& params : { FactorParams( 1.0 ), FactorParams( 1.0, 1 ), SizeParams( CSize( 9, 7 ), 600, 100, 1 ) } ) {
		const CPtr<IImage> result = Stretch( source.Ptr(), params.Ptr() );
		EXPECT_NE( result.Ptr(), source.Ptr() );
		EXPECT_FALSE( services->IsCachedImage( result.Ptr() ) );
		EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), page ) );
	}
	const CPtr<Image::IImageInfo> info = Stretch( source.Ptr(), SizeParams( CSize( 9, 7 ), 600, 100 ).Ptr() )->GetImageInfo();
	EXPECT_EQ( info->GetHorizontalResolution(), 600 );
	EXPECT_EQ( info->GetVerticalResolution(), 100 );
	// The new resolutions belong to the wrapper only; the source must keep its own 300 after being
	// wrapped at 600.
	EXPECT_EQ( source->GetImageInfo()->GetHorizontalResolution(), 300 );
}

// Each kind and method gives the pixels of its fetcher, in a cached image.
TEST( StretchTransformerTest, FetcherOfEachKindAndMethod )
{
	const cv::Mat gray = RandomRaster( 23, 17, CV_8UC1, 5 );
	const cv::Mat color = RandomRaster( 23, 17, CV_8UC3, 6 );
	const cv::Mat mask = RandomMask( 23, 17, 7, 12 );
	// From 23 x 17 this enlarges the width and reduces the height, so one stretch exercises both
	// directions of each fetcher.
	const CSize target( 41, 9 );
	// Builds the expected pixels without the transformer, by giving the fetcher for the colour
	// type and method straight to a cached image. A wrong choice inside the transformer then shows
	// as a difference in pixels.
	const auto direct = [&]( IImage* source, int method ) -> cv::Mat {
		switch( source->GetColorType() ) {
			case Image::ICT_BlackWhite:
				return method == 0 ? ImageMat( CachedImage( target.cx, target.cy, new Image::CStretchRleImpl( source, target.cx, target.cy ) ).Ptr() )
								   : ImageMat( CachedImage( target.cx, target.cy, new Image::CRleByNeighbourStretcher( source, target.cx, target.cy ) ).Ptr() );
			case Image::ICT_Gray:
				return method == 0
					? ImageMat( CachedImage( target.cx, target.cy, new Image::CStretchImpl<CGrayColor>( source, target.cx, target.cy ) ).Ptr() )
					: ImageMat( CachedImage( target.cx, target.cy, new Image::CStretchByNeighbourImpl<CGrayColor>( source, target.cx, target.cy ) ).Ptr() );
			case Image::ICT_Color:
				return method == 0
					? ImageMat( CachedImage( target.cx, target.cy, new Image::CStretchImpl<CRGBColor>( source, target.cx, target.cy ) ).Ptr() )
					: ImageMat( CachedImage( target.cx, target.cy, new Image::CStretchByNeighbourImpl<CRGBColor>( source, target.cx, target.cy ) ).Ptr() );
		}
		return cv::Mat();
	};
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	for( const CPtr<IImage>& source : { BlackWhiteImage( mask ), RasterImage( gray ), RasterImage( color ) } ) {
		const cv::Mat interpolated = ImageMat( Stretch( source.Ptr(), SizeParams( target, 300, 300, 0 ).Ptr() ).Ptr() );
		const cv::Mat neighbour = ImageMat( Stretch( source.Ptr(), SizeParams( target, 300, 300, 1 ).Ptr() ).Ptr() );
		EXPECT_TRUE( SameMat( interpolated, direct( source.Ptr(), 0 ) ) ) << source->GetColorType();
		EXPECT_TRUE( SameMat( neighbour, direct( source.Ptr(), 1 ) ) ) << source->GetColorType();
		// Guards the two checks above: if both methods gave the same pixels, swapping their
		// fetchers would go unnoticed.
		EXPECT_FALSE( SameMat( interpolated, neighbour ) ) << source->GetColorType();
		const CPtr<IImage> result = Stretch( source.Ptr(), FactorParams( 0.5 ).Ptr() );
		EXPECT_TRUE( services->IsCachedImage( result.Ptr() ) );
		EXPECT_EQ( result->GetColorType(), source->GetColorType() );
	}
}

// The chain gets the scaling step from the source size to the result's, and
// only once the result exists.
TEST( StretchTransformerTest, ConverterOfTheStep )
{
	const CPtr<IImage> source = BlackWhiteImage( RandomMask( 40, 30, 8 ) );
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
	const CPtr<IImage> result = Stretch( source.Ptr(), FactorParams( 2.5 ).Ptr(), chain.Ptr() );
	// Stops the test if the step is missing, because GetAt( 0 ) is used right after.
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetAt( 0 )->GetSourceSize(), CSize( 40, 30 ) );
	EXPECT_EQ( chain->GetAt( 0 )->GetResultSize(), CSize( 100, 75 ) );
	// By pixel centres: 10.5 x 2.5 and 20.5 x 2.5.
	EXPECT_EQ( chain->ForwardPoint( Twk::CPoint( 10, 20 ) ), Twk::CPoint( 26, 51 ) );
	EXPECT_EQ( SizeOf( result.Ptr() ), CSize( 100, 75 ) );

	// A new chain, so that a count of 0 after the refused stretch shows that nothing was added
	// before the error. A caller can therefore go on using its chain after a failure.
	const auto unchanged = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
	EXPECT_CHECK_ERROR( Stretch( source.Ptr(), SizeParams( CSize( 40000, 10 ) ).Ptr(), unchanged.Ptr() ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	EXPECT_EQ( unchanged->GetCount(), 0 );

	const CPtr<Image::ICoordinatesConverter> converter =
		StretchTransformer()->CreateCoordinatesConverter( CSize( 40, 30 ), SizeParams( CSize( 20, 90 ) ).Ptr() );
	EXPECT_EQ( converter->GetResultSize(), CSize( 20, 90 ) );
}

TEST( StretchTransformerTest, Helpers )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 40, 30, CV_8UC1, 9 ), 200, 200 );
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
	const CPtr<IImage> halved = Image::StretchImageByFactor( source.Ptr(), 0.5, 1, chain.Ptr() );
	EXPECT_EQ( SizeOf( halved.Ptr() ), CSize( 20, 15 ) );
	EXPECT_EQ( halved->GetImageInfo()->GetHorizontalResolution(), 100 );
	EXPECT_EQ( chain->GetCount(), 1 );
	// Method 1 reached: every pixel is a source pixel of the neighbour tables.
	const cv::Mat pixels = ImageMat( halved.Ptr() );
	const cv::Mat sourcePixels = ImageMat( source.Ptr() );
	// A table gives, for each result position, the source position it is copied from: 20 entries
	// pointing into 40 columns, and below 15 entries pointing into 30 rows.
	const auto columns = Image::CStretchByNeighbourImplBase::CalculateNeighbourTable( 40, 20 );
	const auto rows = Image::CStretchByNeighbourImplBase::CalculateNeighbourTable( 30, 15 );
	for( int y = 0; y < 15; y++ ) {
		for( int x = 0; x < 20; x++ ) {
			ASSERT_EQ( pixels.at<uint8_t>( y, x ), sourcePixels.at<uint8_t>( rows[y], columns[x] ) ) << x << ", " << y;
		}
	}

	// The second helper also starts from the 40 x 30 source, so it needs its own chain; the first
	// one already ends at 20 x 15.
	const auto sizedChain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
	const CPtr<IImage> sized = Image::StretchImageToSize( source.Ptr(), CSize( 7, 70 ), 50, 60, 0, sizedChain.Ptr() );
	const CPtr<Image::IImageInfo> info = sized->GetImageInfo();
	EXPECT_EQ( CSize( info->GetWidth(), info->GetHeight() ), CSize( 7, 70 ) );
	EXPECT_EQ( info->GetHorizontalResolution(), 50 );
	EXPECT_EQ( info->GetVerticalResolution(), 60 );
	ASSERT_EQ( sizedChain->GetCount(), 1 );
	EXPECT_EQ( sizedChain->GetResultSize(), CSize( 7, 70 ) );
}

// Gray and colour, one axis at a time: linear enlarging, area reducing,
// within one level of cv::resize.
TEST( StretchTransformerTest, RasterWithinOneLevelOfOpenCV )
{
	struct CCase {
		int W;
		int H;
		int w;
		int h;
	};
	const CCase cases[] = {
		{ 57, 31, 131, 31 }, { 57, 31, 57, 80 }, { 200, 90, 74, 90 }, { 200, 90, 200, 33 }, { 64, 64, 32, 64 }, { 13, 40, 13, 3 },
	};
	// The seed moves on with every page, so no two comparisons use the same random stream, and a
	// failing case can still be repeated.
	unsigned seed = 10;
	for( const CCase& test : cases ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const cv::Mat page = RandomRaster( test.W, test.H, type, seed++ );
			const cv::Mat ours = ImageMat( Stretch( RasterImage( page ).Ptr(), SizeParams( CSize( test.w, test.h ) ).Ptr() ).Ptr() );
			// One flag is enough because each case changes a single axis. A case that enlarged one
			// axis and reduced the other would need both kinds of interpolation, while cv::resize
			// takes one for the whole call.
			const bool enlarging = test.w > test.W || test.h > test.H;
			cv::Mat peer;
			cv::resize( page, peer, cv::Size( test.w, test.h ), 0, 0, enlarging ? cv::INTER_LINEAR : cv::INTER_AREA );
			// NORM_INF is the largest absolute difference over all pixels and channels, so a
			// single sample two levels off fails the case.
			EXPECT_LE( cv::norm( ours, peer, cv::NORM_INF ), 1 ) << test.W << " x " << test.H << " -> " << test.w << " x " << test.h << " type " << type;
		}
	}
}

} // namespace
