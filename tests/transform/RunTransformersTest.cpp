// The sibling transformers that work on black-white runs: transposition beside
// cv::transpose, run expansion and contraction beside cv::dilate and
// cv::erode, the strokes filter beside a scan of the byte image, along rows
// and columns, with their worked examples, settings and records.
#include "tests/transform/TransformFixtures.h"

#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextPages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace TransformTests;
using Twk::CPoint;
using Twk::CSize;

// All transformers in these tests run through here: the algorithm is created by its registered
// name and applied to the image. A null params suits a transformer without settings, and a chain
// is passed only when a test wants to see the coordinates converter.
Twk::CPtr<Image::IImage> Apply( const char16_t* transformer, Twk::IObject* params, Image::IImage* image,
	Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Image::ApplyAlgorithm( image, Image::CreateAlgorithm( transformer, params ).Ptr(), chain );
}

// The transposition has no settings, so params is null. Other tests also use this helper to turn
// columns into rows and back.
Twk::CPtr<Image::IImage> Transposed( Image::IImage* image, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Apply( u"Image.BWImageTransposingTransformer", nullptr, image, chain );
}

// Expansion (true) or contraction by the amount along the direction.
Twk::CPtr<Image::IImage> Lengthened( bool expand, Image::IImage* image, int amount, int direction )
{
	// Both settings classes are filled through their common amount interface. The settings name
	// and the transformer name below must be chosen by the same flag, since each operation has its
	// own settings class.
	const Twk::CPtr<Image::IRLEStrokesAmountParams> params = Twk::CreateObject<Image::IRLEStrokesAmountParams>(
		expand ? u"Image.RLEStrokesExpansionParams" : u"Image.RLEStrokesContractionParams" );
	params->SetAmount( amount );
	params->SetDirection( direction );
	return Apply( expand ? u"Image.RLEStrokesExpansionTransformer" : u"Image.RLEStrokesContractionTransformer", params.Ptr(), image );
}

// A direction of 0 filters runs along the rows and 1 along the columns. The length is the longest
// run that is still removed.
Twk::CPtr<Image::IImage> Filtered( Image::IImage* image, int direction, int length )
{
	const Twk::CPtr<Image::IRLEStrokesFiltrationParams> params =
		Twk::CreateObject<Image::IRLEStrokesFiltrationParams>( u"Image.RLEStrokesFiltrationParams" );
	params->SetDirection( direction );
	params->SetLength( length );
	return Apply( u"Image.RLEStrokesFilter", params.Ptr(), image );
}

// A mask row by row: each run of 255 of at most length pixels cleared.
cv::Mat FilterRowsModel( const cv::Mat& mask, int length )
{
	// The model edits a copy in place. This is sound because a run is cleared only after x has
	// moved past it, so no cleared pixel is read again.
	cv::Mat out = mask.clone();
	for( int y = 0; y < mask.rows; y++ ) {
		uint8_t* row = out.ptr( y );
		// The loop header has no increment: a white pixel moves x by one, and a black run moves it
		// to the run's end.
		for( int x = 0; x < mask.cols; ) {
			if( row[x] == 0 ) {
				x++;
				continue;
			}
			const int start = x;
			// The bound is tested before the pixel, so a run that touches the right border ends at
			// mask.cols without a read past the row.
			while( x < mask.cols && row[x] != 0 ) {
				x++;
			}
			// The run is [start, x). With start 5 and x 8 it has 3 pixels, so it stays at length 2
			// and goes at length 3.
			if( x - start <= length ) {
				std::fill( row + start, row + x, 0 );
			}
		}
	}
	return out;
}

TEST( RunTransformersTest, TranspositionEqualsOpenCVAndTwiceIsTheIdentity )
{
	unsigned seed = 60;
	// Single rows, single columns and widths that are not multiples of 8 or 16 stand beside the
	// regular 16 x 16.
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 1, 37 ), cv::Size( 41, 1 ), cv::Size( 16, 16 ), cv::Size( 301, 97 ), cv::Size( 64, 513 ) } ) {
		SCOPED_TRACE( testing::Message() << size.width << " x " << size.height );
		const cv::Mat mask = RandomMask( size.width, size.height, seed++ );
		// The resolutions differ so that the exchange can be seen in the result: 300 by 200 must
		// come back as 200 by 300.
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask, 300, 200 );
		const Twk::CPtr<Image::IImage> transposed = Transposed( image.Ptr() );
		cv::Mat expected;
		cv::transpose( mask, expected );
		EXPECT_TRUE( SameMat( ImageMat( transposed.Ptr() ), expected ) );
		EXPECT_TRUE( SameMat( ImageMat( Transposed( transposed.Ptr() ).Ptr() ), mask ) );
		EXPECT_EQ( transposed->GetImageInfo()->GetHorizontalResolution(), 200 );
		EXPECT_EQ( transposed->GetImageInfo()->GetVerticalResolution(), 300 );
	}
	// All black, all white, and a text page.
	for( const cv::Mat& mask : { cv::Mat( 20, 33, CV_8UC1, cv::Scalar( 255 ) ), cv::Mat( 20, 33, CV_8UC1, cv::Scalar( 0 ) ), TextMask( 5 ) } ) {
		cv::Mat expected;
		cv::transpose( mask, expected );
		EXPECT_TRUE( SameMat( ImageMat( Transposed( BlackWhiteImage( mask ).Ptr() ).Ptr() ), expected ) );
	}
	// The transposition's converter goes to the chain.
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( RandomMask( 40, 30, 66 ) );
	// The chain starts with the size of the source image. The transformer then appends its own
	// converter, which makes the count 1 and the result size 30 x 40.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 30 ) );
	Transposed( image.Ptr(), chain.Ptr() );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), CSize( 30, 40 ) );
	// A transposition swaps the coordinates with no offset, so a point and its image differ only
	// in order. The unequal 3 and 4 make the swap visible.
	EXPECT_EQ( chain->ForwardPoint( CPoint( 3, 4 ) ), CPoint( 4, 3 ) );
	EXPECT_INTERNAL_ERROR( Transposed( RasterImage( RandomRaster( 5, 4, CV_8UC1, 1 ) ).Ptr() ) );
}

TEST( RunTransformersTest, WorkedExamplesOfOneRow )
{
	// Rows of width 8 as strings of '#' (black) and '.'.
	const auto row = []( const char* pixels ) {
		// Builds a mask of one row as wide as the string, with 255 for black as in the other masks
		// here.
		cv::Mat mask( 1, static_cast<int>( std::strlen( pixels ) ), CV_8UC1 );
		for( int x = 0; x < mask.cols; x++ ) {
			mask.at<uint8_t>( 0, x ) = pixels[x] == '#' ? 255 : 0;
		}
		return mask;
	};
	// Runs are half-open. In "#...#..." expanded by 1, [0, 1) becomes [0, 2) after clipping and
	// [4, 5) becomes [3, 6), so pixel 2 stays white. In ".#..#..." the results [0, 3) and [3, 6)
	// touch and must come out as one run. Contraction moves an end only where white lies beyond
	// it: "####...." by 2 turns [0, 4) into [0, 2).
	const struct {
		const char* Name;
		bool Expand;
		int Amount;
		const char* Source;
		const char* Result;
	} cases[] = {
		{ "[3, 5) expanded by 2 is [1, 7)", true, 2, "...##...", ".######." },
		{ "expansion clipped to the row", true, 2, "#......#", "###..###" },
		{ "expanded runs that meet merge", true, 1, "#...#...", "##.###.." },
		{ "expanded runs that touch merge", true, 1, ".#..#...", "######.." },
		{ "a one-pixel run contracted by 1 vanishes", false, 1, "...#....", "........" },
		{ "contraction from both ends", false, 1, ".#####..", "..###..." },
		{ "a run at the left border keeps its start", false, 2, "####....", "##......" },
		{ "a run at the right border keeps its end", false, 2, ".....###", ".......#" },
		{ "a whole row stays", false, 100, "########", "########" },
		{ "amount 0 keeps the row", false, 0, ".#.##.#.", ".#.##.#." },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( row( c.Source ) );
		EXPECT_TRUE( SameMat( ImageMat( Lengthened( c.Expand, image.Ptr(), c.Amount, 0 ).Ptr() ), row( c.Result ) ) );
	}
	// The helper expands along the rows.
	EXPECT_TRUE( SameMat( ImageMat( Image::ExpandRLEStrokes( BlackWhiteImage( row( "...##..." ) ).Ptr(), 2 ).Ptr() ), row( ".######." ) ) );
}

// Expansion is cv::dilate and contraction cv::erode with a 1 x (2a + 1)
// element, on the whole image with OpenCV's default borders: nothing enters
// from outside, and outside counts black for the erosion.
TEST( RunTransformersTest, ExpansionAndContractionEqualDilateAndErode )
{
	unsigned seed = 70;
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 203, 151 ), cv::Size( 17, 60 ) } ) {
		const cv::Mat mask = RandomMask( size.width, size.height, seed++, 12 );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
		// An amount of 0 gives a one-pixel element that changes nothing. An amount of 40 reaches
		// past both sides of the smaller images, so the clipping at the borders is compared as
		// well.
		for( const int amount : { 0, 1, 2, 5, 40 } ) {
			for( const int direction : { 0, 1 } ) {
				SCOPED_TRACE( testing::Message() << size.width << " x " << size.height << ", amount " << amount << ", direction " << direction );
				// The element is centred on its pixel, so 2a + 1 pixels reach a pixels to each
				// side: amount 2 needs 5. Direction 0 lays it along the row and 1 along the
				// column.
				const cv::Mat element =
					direction == 0 ? cv::Mat::ones( 1, 2 * amount + 1, CV_8UC1 ) : cv::Mat::ones( 2 * amount + 1, 1, CV_8UC1 );
				cv::Mat dilated;
				cv::Mat eroded;
				// On a mask of 0 and 255 the dilation takes the maximum under the element, which
				// blackens each pixel within the amount of a black one. The erosion takes the
				// minimum, which keeps only pixels with black all the way across.
				cv::dilate( mask, dilated, element );
				cv::erode( mask, eroded, element );
				EXPECT_TRUE( SameMat( ImageMat( Lengthened( true, image.Ptr(), amount, direction ).Ptr() ), dilated ) );
				EXPECT_TRUE( SameMat( ImageMat( Lengthened( false, image.Ptr(), amount, direction ).Ptr() ), eroded ) );
			}
		}
	}
	// The amounts the callers pass on a text page.
	const cv::Mat page = TextMask( 5 );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( page );
	for( const int amount : { 1, 2, 8 } ) {
		cv::Mat dilated;
		cv::dilate( page, dilated, cv::Mat::ones( 1, 2 * amount + 1, CV_8UC1 ) );
		// Expansion goes through the library's helper here, contraction through the transformer,
		// because the test drives the helper only for expansion along rows.
		EXPECT_TRUE( SameMat( ImageMat( Image::ExpandRLEStrokes( image.Ptr(), amount ).Ptr() ), dilated ) ) << amount;
		cv::Mat eroded;
		cv::erode( page, eroded, cv::Mat::ones( 1, 2 * amount + 1, CV_8UC1 ) );
		EXPECT_TRUE( SameMat( ImageMat( Lengthened( false, image.Ptr(), amount, 0 ).Ptr() ), eroded ) ) << amount;
	}
}

// Amounts far beyond the width are clipped before a run is written.
TEST( RunTransformersTest, HugeAmountsAreClipped )
{
	// Each row is a different case: row 0 has one pixel inside, row 1 a run from the left border,
	// row 2 is fully black and row 3 is empty.
	cv::Mat mask = cv::Mat::zeros( 4, 50, CV_8UC1 );
	mask.at<uint8_t>( 0, 20 ) = 255;
	mask( cv::Rect( 0, 1, 10, 1 ) ).setTo( 255 );
	mask( cv::Rect( 0, 2, 50, 1 ) ).setTo( 255 );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
	cv::Mat expanded = cv::Mat::zeros( 4, 50, CV_8UC1 );
	// Any run grows to the full width, but row 3 has nothing to grow from and stays white.
	expanded.rowRange( 0, 3 ).setTo( 255 );
	cv::Mat contracted = cv::Mat::zeros( 4, 50, CV_8UC1 );
	// Row 0 shrinks from both ends and vanishes. Row 1 keeps its start, but its end falls below
	// that start, so it vanishes too. Row 2 touches both borders, so neither end moves.
	contracted.row( 2 ).setTo( 255 );
	for( const int direction : { 0, 1 } ) {
		// For direction 1 the source is transposed, so the same runs lie along the columns. The
		// lambda turns the result back, and one set of expected masks serves both directions.
		const Twk::CPtr<Image::IImage> source = direction == 0 ? image : Transposed( image.Ptr() );
		const auto along = [&]( const Twk::CPtr<Image::IImage>& result ) {
			return direction == 0 ? ImageMat( result.Ptr() ) : ImageMat( Transposed( result.Ptr() ).Ptr() );
		};
		// The end of the run in row 0 is 21, and 21 + INT_MAX does not fit an int. The amount
		// therefore has to be limited before it is added.
		EXPECT_TRUE( SameMat( along( Lengthened( true, source.Ptr(), INT_MAX, direction ) ), expanded ) ) << direction;
		EXPECT_TRUE( SameMat( along( Lengthened( false, source.Ptr(), INT_MAX, direction ) ), contracted ) ) << direction;
		// The filter looks at the length alone, so even the fully black row goes. Unlike in the
		// contraction, touching a border does not protect a run.
		EXPECT_TRUE( SameMat( along( Filtered( source.Ptr(), direction, INT_MAX ) ), cv::Mat::zeros( 4, 50, CV_8UC1 ) ) ) << direction;
	}
}

TEST( RunTransformersTest, FilterRemovesShortRunsAlongEitherDirection )
{
	// A 2-pixel run goes at length 2, a 3-pixel one stays; length 1 cleans
	// single pixels.
	cv::Mat row = cv::Mat::zeros( 1, 12, CV_8UC1 );
	// The row holds runs of 2, 3 and 1 pixels at [1, 3), [5, 8) and [10, 11).
	row.colRange( 1, 3 ).setTo( 255 );
	row.colRange( 5, 8 ).setTo( 255 );
	row.at<uint8_t>( 10 ) = 255;
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( row );
	cv::Mat expected = cv::Mat::zeros( 1, 12, CV_8UC1 );
	expected.colRange( 5, 8 ).setTo( 255 );
	EXPECT_TRUE( SameMat( ImageMat( Image::RleStrokesFiltration( image.Ptr(), 2 ).Ptr() ), expected ) );
	// At length 1 the pair returns to the expected row, while the single pixel at 10 remains
	// removed.
	expected.colRange( 1, 3 ).setTo( 255 );
	EXPECT_TRUE( SameMat( ImageMat( Image::RleStrokesFiltration( image.Ptr(), 1 ).Ptr() ), expected ) );
	// No run has 0 pixels, so length 0 must leave the row as it is.
	EXPECT_TRUE( SameMat( ImageMat( Image::RleStrokesFiltration( image.Ptr(), 0 ).Ptr() ), row ) );

	const cv::Mat mask = RandomMask( 180, 130, 75 );
	const Twk::CPtr<Image::IImage> page = BlackWhiteImage( mask );
	for( const int length : { 1, 3, 10, 30 } ) {
		SCOPED_TRACE( length );
		EXPECT_TRUE( SameMat( ImageMat( Filtered( page.Ptr(), 0, length ).Ptr() ), FilterRowsModel( mask, length ) ) );
		// The model only knows rows. For the columns the mask is transposed, filtered and
		// transposed back, which checks direction 1 without using the library's own transposition.
		cv::Mat transposed;
		cv::transpose( mask, transposed );
		cv::Mat expectedColumns;
		cv::transpose( FilterRowsModel( transposed, length ), expectedColumns );
		EXPECT_TRUE( SameMat( ImageMat( Filtered( page.Ptr(), 1, length ).Ptr() ), expectedColumns ) );
	}
}

TEST( RunTransformersTest, OtherColourTypesAreRefused )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 6, 5, CV_8UC1, 2 ) );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( RandomRaster( 6, 5, CV_8UC3, 3 ) );
	// Both settings-driven operations and the transposition need runs, so gray and RGB images are
	// refused whatever the direction. The settings passed are valid and cannot be the cause of the
	// error.
	for( const Twk::CPtr<Image::IImage>& image : { gray, rgb } ) {
		EXPECT_INTERNAL_ERROR( Transposed( image.Ptr() ) );
		EXPECT_INTERNAL_ERROR( Lengthened( true, image.Ptr(), 1, 0 ) );
		EXPECT_INTERNAL_ERROR( Lengthened( false, image.Ptr(), 1, 1 ) );
		EXPECT_INTERNAL_ERROR( Filtered( image.Ptr(), 0, 1 ) );
	}
}

TEST( RunTransformersTest, SettingsRangesAndRecords )
{
	// Each call makes a new object, so a refused setting in one check cannot affect the defaults
	// read in a later one.
	const auto expansion = [] { return Twk::CreateObject<Image::IRLEStrokesExpansionParams>( u"Image.RLEStrokesExpansionParams" ); };
	const auto contraction = [] { return Twk::CreateObject<Image::IRLEStrokesContractionParams>( u"Image.RLEStrokesContractionParams" ); };
	const auto filtration = [] { return Twk::CreateObject<Image::IRLEStrokesFiltrationParams>( u"Image.RLEStrokesFiltrationParams" ); };
	EXPECT_INTERNAL_ERROR( expansion()->SetAmount( -1 ) );
	EXPECT_INTERNAL_ERROR( contraction()->SetAmount( INT_MIN ) );
	EXPECT_INTERNAL_ERROR( expansion()->SetDirection( 2 ) );
	EXPECT_INTERNAL_ERROR( filtration()->SetDirection( -1 ) );
	EXPECT_INTERNAL_ERROR( filtration()->SetLength( -1 ) );
	// One interface does not stand for the other.
	EXPECT_EQ( Twk::TryCast<Image::IRLEStrokesContractionParams>( expansion() ), nullptr );
	EXPECT_EQ( filtration()->GetDirection(), 0 );
	EXPECT_EQ( expansion()->GetAmount(), 0 );

	const Twk::CPtr<Image::IRLEStrokesExpansionParams> params = expansion();
	// INT_MAX is the upper end of the accepted range and must survive the copy in full. Direction
	// 1 differs from the default 0, so a field that was not carried over would show.
	params->SetAmount( INT_MAX );
	params->SetDirection( 1 );
	const auto loaded = Twk::CheckedCast<Image::IRLEStrokesExpansionParams>( Twk::DuplicateObject( *params ) );
	EXPECT_EQ( loaded->GetAmount(), INT_MAX );
	EXPECT_EQ( loaded->GetDirection(), 1 );
	const Twk::CPtr<Image::IRLEStrokesFiltrationParams> filter = filtration();
	filter->SetDirection( 1 );
	filter->SetLength( 3 );
	const auto loadedFilter = Twk::CheckedCast<Image::IRLEStrokesFiltrationParams>( Twk::DuplicateObject( *filter ) );
	EXPECT_EQ( loadedFilter->GetDirection(), 1 );
	EXPECT_EQ( loadedFilter->GetLength(), 3 );

	// Each row a stored setting out of range; the object stays as it was.
	const auto record = []( int32_t first, int32_t second ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive << first << second;
		} );
	};
	// Only one value in each record is out of range, so each case tests a single check. In record(
	// 1, 2 ) the amount 1 is valid and the direction 2 is not.
	const struct {
		const char* Name;
		const char16_t* Class;
		TestSupport::CBytes Bytes;
	} cases[] = {
		{ "negative amount", u"Image.RLEStrokesExpansionParams", record( -1, 0 ) },
		{ "direction 2", u"Image.RLEStrokesContractionParams", record( 1, 2 ) },
		{ "direction -1", u"Image.RLEStrokesFiltrationParams", record( -1, 3 ) },
		{ "negative length", u"Image.RLEStrokesFiltrationParams", record( 0, -5 ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Twk::IObject> object = Twk::CreateObject<Twk::IObject>( c.Class );
		// The stored bytes are compared before and after the failed load. With amount 1 and
		// direction 2, a loader that set the amount before checking the direction would leave 1 in
		// place of the default 0 and fail here.
		const TestSupport::CBytes before = TestSupport::StoreRecord( *object );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *object, c.Bytes ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( TestSupport::StoreRecord( *object ), before );
	}
}

} // namespace
