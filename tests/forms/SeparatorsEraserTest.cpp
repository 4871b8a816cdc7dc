/*
 * Checks the erasing of ruling lines from black and white images at three levels: one vertical
 * band, the grouping of row states into runs, and a whole Erase over a list of pieces. Band
 * results are drawn as text pictures, which ErasedBand turns into an image, erases and turns back
 * for comparison. The whole-image tests paint rectangles, pass the lines among them as pieces with
 * side bits, and count the black pixels left. They also hold that the image given stays as it was
 * and that bad input raises an internal error.
 */
#include "image/forms/SeparatorsEraser.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CMarkingLinePiece;
using Image::CProtrusionRun;
using Image::CSeparatorsEraser;

// The mask must hold one byte per pixel. Any value but 0 becomes '#', so a failed comparison
// prints as two readable pictures.
std::vector<std::string> Picture( const cv::Mat& mask )
{
	std::vector<std::string> rows;
	for( int y = 0; y < mask.rows; y++ ) {
		std::string row;
		for( int x = 0; x < mask.cols; x++ ) {
			row += mask.at<uint8_t>( y, x ) != 0 ? '#' : '.';
		}
		rows.push_back( row );
	}
	return rows;
}

// The band of columns 10 to 12 of the picture erased alone.
std::vector<std::string> ErasedBand( const std::vector<std::string>& picture )
{
	// The source and the work image are built separately from the same picture, so the band is
	// erased on pixels the source does not share.
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( PictureMat( picture ) );
	CSeparatorsEraser eraser( image.Ptr(), {}, 3, 3 );
	// EraseVerticalBand works on WorkImage, so a call to it without Erase needs one set
	// beforehand.
	eraser.WorkImage = BlackWhiteImage( PictureMat( picture ) );
	// Right and bottom are exclusive: 10 to 13 covers columns 10, 11 and 12, and the height is the
	// number of picture rows.
	eraser.EraseVerticalBand( Twk::CRect( 10, 0, 13, static_cast<int>( picture.size() ) ) );
	return Picture( ImageMat( eraser.WorkImage.Ptr() ) );
}

TEST( SeparatorsEraserTest, BandsKeepWhatCrossesAndSticksOut )
{
	struct CCase {
		const char* Name;
		std::vector<std::string> Before;
		std::vector<std::string> After;
	};
	// Each pair is read against the band in columns 10 to 12. In the slanted case row 3 keeps
	// column 10 of the band, row 4 keeps columns 10 and 11, and rows 5 and 6 keep all three, so
	// the cut recedes a column per row towards the crossing. In the bump case the 3 pixels left of
	// the band in row 1 go, while the 2 in row 6 stay because the row above them sticks out by 8.
	const CCase cases[] = {
		{ "a crossing stroke stays whole; the row after it keeps the line",
			{
				"..........###.......",
				"..........###.......",
				"..################..",
				"..################..",
				"..........###.......",
				"..........###.......",
				"..........###.......",
			},
			{
				"....................",
				"....................",
				"..################..",
				"..################..",
				"..........###.......",
				"....................",
				"....................",
			} },
		{ "a slanted crossing: the band narrows diagonally around it",
			{
				"..........###.......",
				"..........###.......",
				"..........###.......",
				"..###########.......",
				"..###########.......",
				"..##################",
				"..##################",
				"..........##########",
				"..........##########",
				"..........###.......",
				"..........###.......",
				"..........###.......",
			},
			{
				"....................",
				"....................",
				"....................",
				"..#########.........",
				"..##########........",
				"..##################",
				"..##################",
				"..........##########",
				"............########",
				"............#.......",
				"....................",
				"....................",
			} },
		{ "a stroke strong on one side keeps its outside part and the outer column",
			{
				"..........###.......",
				"..........###.......",
				"..###########.......",
				"..###########.......",
				"..........###.......",
				"..........###.......",
				"..........###.......",
			},
			{
				"....................",
				"....................",
				"..#########.........",
				"..#########.........",
				"..........#.........",
				"....................",
				"....................",
			} },
		{ "bumps of 2 to 4 go with the line, but on the rows of a strong run",
			{
				"..........###.......",
				".......######.......",
				"..........#####.....",
				"..........###.......",
				"..........###.......",
				"..###########.......",
				"........#####.......",
				"..........###.......",
				"..........###.......",
				"..........###.......",
			},
			{
				"....................",
				"....................",
				"....................",
				"....................",
				"....................",
				"..#########.........",
				"........###.........",
				"..........#.........",
				"....................",
				"....................",
			} },
		{ "one-pixel runs go, inside the band or touching it",
			{
				"...........#........",
				"..........#.#.......",
				".........#...#......",
				"..........###.......",
			},
			{
				"....................",
				"....................",
				"....................",
				"....................",
			} },
		{ "runs beside the band stay",
			{
				"......##..###..##...",
				"..........###.......",
			},
			{
				"......##.......##...",
				"....................",
			} },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( ErasedBand( c.Before ), c.After );
	}
}

TEST( SeparatorsEraserTest, ProtrusionRunsEndAtTwoFlushRows )
{
	// Runs holds the first row, the last row and the strength of each expected run; both row
	// numbers are inclusive.
	struct CCase {
		std::vector<int32_t> States;
		std::vector<std::tuple<int, int, int>> Runs;
	};
	// State 2 is a flush row, and the strength is the lowest state met in the run. In { 2, 0, 2,
	// 0, 2, 2, 1, 1 } the run opens at row 1, passes over the single 2 at row 2 and closes at row
	// 4, the first of two flush rows; the next opens at row 6 and ends with the input at row 7. In
	// { 1, 1, 2, 1, 0, 2 } the lone 2 at the end still belongs to the run, so its last row is 5.
	const CCase cases[] = {
		{ { 2, 2, 2 }, {} },
		// A single flush row does not end a run; two do, on the first.
		{ { 2, 0, 2, 0, 2, 2, 1, 1 }, { { 1, 4, 0 }, { 6, 7, 1 } } },
		{ { 1, 1, 2, 1, 0, 2 }, { { 0, 5, 0 } } },
		{ { 2, 2, 1 }, { { 2, 2, 1 } } },
		{ { 0 }, { { 0, 0, 0 } } },
		{ { 1, 2, 2, 0, 2, 2 }, { { 0, 1, 1 }, { 3, 4, 0 } } },
	};
	for( const CCase& c : cases ) {
		std::vector<std::tuple<int, int, int>> runs;
		for( const CProtrusionRun& run : Image::FindProtrusionRuns( c.States ) ) {
			runs.emplace_back( run.First, run.Last, run.Strength );
		}
		EXPECT_EQ( runs, c.Runs ) << ::testing::PrintToString( c.States );
	}
}

TEST( SeparatorsEraserTest, ErasesHorizontalAndVerticalPiecesAndKeepsTheSize )
{
	const cv::Mat frame = PaintedMat( 120, 60, { { 10, 10, 110, 13 }, { 10, 47, 110, 50 }, { 10, 10, 13, 50 }, { 107, 10, 110, 50 }, { 50, 20, 53, 47 } } );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( frame, 200, 200 );
	// The pieces overlap at the corners, and the inner one reaches down through the bottom line to
	// row 50, so some pixels belong to two pieces. The last piece has no width and must change
	// nothing.
	const Twk::CArray<CMarkingLinePiece> pieces = { { { 10, 47, 110, 50 }, 10 }, { { 10, 10, 110, 13 }, 8 }, { { 10, 10, 13, 50 }, 4 },
		{ { 107, 10, 110, 50 }, 1 }, { { 50, 20, 53, 50 }, 5 }, { { 60, 0, 60, 50 }, 5 } };
	CSeparatorsEraser eraser( image.Ptr(), pieces, 3, 3 );
	const Twk::CPtr<Image::IImage> erased = eraser.Erase();
	const cv::Mat after = ImageMat( erased.Ptr() );
	EXPECT_EQ( after.size(), frame.size() );
	EXPECT_EQ( cv::countNonZero( after ), 0 );
	// The resolution has to be carried over to the result along with the size.
	EXPECT_EQ( erased->GetImageInfo()->GetHorizontalResolution(), 200 );
	// The image given is not changed.
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( image.Ptr() ), frame ) );
	// Without pieces: a plain copy.
	CSeparatorsEraser none( image.Ptr(), {}, 3, 3 );
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( none.Erase().Ptr() ), frame ) );
}

TEST( SeparatorsEraserTest, LeftoversHangingOnAPieceAreErased )
{
	const Twk::CRect line( 10, 40, 110, 43 );
	struct CCase {
		const char* Name;
		Twk::CRect Blob;
		// Bits of the sides where larger leftovers are protected: 2 is above, 8 below and 4 to the
		// right of the piece, and 15 sets these and the remaining low bit together.
		int32_t Sides;
		bool Erased;
	};
	// With both thicknesses 3, a small blob is at most 6 by 6. The first, 4 by 3, ends at row 35 +
	// 3 = 38, 2 rows above the line at row 40, and goes; the one ending at row 32 is 8 rows away,
	// beyond the 5 allowed, and stays. The slivers are 15 wide, over both 6 and 3 + 8 = 11, so the
	// side bits decide. The large area is 12 by 15 and stays although it touches the line.
	const CCase cases[] = {
		// At most 2 x Thickness1 by 2 x Thickness2 within tol (5): whatever
		// the protected sides.
		{ "a small blob above", { 30, 35, 34, 38 }, 15, true },
		{ "a small blob below", { 30, 45, 35, 48 }, 15, true },
		{ "a small blob too far", { 30, 28, 34, 32 }, 0, false },
		// Wider than 2 x Thickness1 and Thickness2 + 8, within tol: kept on
		// a side protected above, erased on one that is not. (Touching the
		// line it would go with it as a bump.)
		{ "a flat sliver on a protected side", { 40, 36, 55, 38 }, 2, false },
		{ "a flat sliver on a free side", { 40, 36, 55, 38 }, 8, true },
		{ "a flat sliver under a side protected below", { 40, 45, 55, 47 }, 8, false },
		{ "a flat sliver under a free side", { 40, 45, 55, 47 }, 2, true },
		// Beside the piece's end, within its rows.
		{ "a narrow sliver right of the end", { 112, 37, 114, 46 }, 2, true },
		{ "a narrow sliver right of a protected end", { 112, 37, 114, 46 }, 4 | 2, false },
		// As tall as Thickness1 + 8 and as wide as Thickness2 + 8: never.
		{ "a large area", { 40, 25, 52, 40 }, 0, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const cv::Mat mask = PaintedMat( 130, 60, { line, c.Blob } );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
		CSeparatorsEraser eraser( image.Ptr(), { { line, c.Sides } }, 3, 3 );
		const cv::Mat after = ImageMat( eraser.Erase().Ptr() );
		// Just the blob's own rectangle is counted. It never overlaps the line, so a kept blob
		// must still have its full area, and a partly erased one fails either way.
		const int left = cv::countNonZero( after( cv::Rect( c.Blob.left, c.Blob.top, c.Blob.Width(), c.Blob.Height() ) ) );
		if( c.Erased ) {
			EXPECT_EQ( left, 0 );
		} else {
			EXPECT_EQ( left, c.Blob.Width() * c.Blob.Height() );
		}
	}
}

TEST( SeparatorsEraserTest, PiecesOutsideTheImageAreInternalErrors )
{
	const cv::Mat mask = PaintedMat( 50, 30, { { 10, 10, 40, 13 } } );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
	// The image is 50 by 30. The first four pieces each pass one edge by a single pixel (-1, -1,
	// 51 and 31); the last lies across the top left corner.
	for( const Twk::CRect& piece : { Twk::CRect( -1, 10, 40, 13 ), Twk::CRect( 10, -1, 13, 20 ), Twk::CRect( 10, 10, 51, 13 ),
			 Twk::CRect( 10, 10, 13, 31 ), Twk::CRect( -5, -5, 3, 2 ) } ) {
		CSeparatorsEraser eraser( image.Ptr(), { { piece, 0 } }, 3, 3 );
		EXPECT_INTERNAL_ERROR( eraser.Erase() ) << piece.left << " " << piece.top;
		// A refused piece must leave no half-erased work image behind.
		EXPECT_EQ( eraser.WorkImage, nullptr );
	}
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( image.Ptr() ), mask ) );
	// Empty pieces are skipped wherever they are.
	CSeparatorsEraser empty( image.Ptr(), { { Twk::CRect( -9, -9, -9, 5 ), 0 } }, 3, 3 );
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( empty.Erase().Ptr() ), mask ) );

	// A raster with gray levels is refused by the constructor already, as is a null image, so
	// Erase is never reached with them.
	const Twk::CPtr<Image::IImage> gray = TransformTests::RasterImage( cv::Mat( 20, 40, CV_8UC1, cv::Scalar( 10 ) ) );
	EXPECT_INTERNAL_ERROR( CSeparatorsEraser( gray.Ptr(), {}, 3, 3 ) );
	EXPECT_INTERNAL_ERROR( CSeparatorsEraser( nullptr, {}, 3, 3 ) );
	// A band beyond the work image.
	CSeparatorsEraser eraser( image.Ptr(), {}, 3, 3 );
	eraser.WorkImage = BlackWhiteImage( mask );
	// The bottom, 31, is one row past the 30 rows of the work image; the columns are valid.
	EXPECT_INTERNAL_ERROR( eraser.EraseVerticalBand( Twk::CRect( 10, 20, 13, 31 ) ) );
}

} // namespace
} // namespace FormTests
