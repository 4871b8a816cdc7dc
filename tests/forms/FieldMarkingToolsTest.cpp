#include "tests/forms/FormFixtures.h"

#include "framework/Rational.h"

#include <climits>

namespace FormTests {
namespace {

using Image::CCandidateRange;
using Image::CCandidateRanges;
using Image::CMarkingLine;
using Image::CSearchBand;

std::vector<std::pair<int, int>> RangePairs( const CCandidateRanges& ranges )
{
	std::vector<std::pair<int, int>> pairs;
	for( const CCandidateRange& range : ranges ) {
		EXPECT_EQ( range.Flag, 1 );
		pairs.emplace_back( range.First, range.Last );
	}
	return pairs;
}

CCandidateRanges Ranges( const std::vector<std::pair<int, int>>& pairs )
{
	CCandidateRanges ranges;
	for( const auto& [first, last] : pairs ) {
		ranges.Add( CCandidateRange{ first, last, 1 } );
	}
	return ranges;
}

TEST( FieldMarkingImageDataTest, ProfileCountsEachRunAndTheWhiteAfterIt )
{
	// Row 0: a run [2, 4); row 1: a run ending at the right edge; row 2 empty.
	const auto data = DataOf( PictureMat( { "..##....", ".....###", "........" } ) );
	EXPECT_EQ( data->GetWidth(), 8 );
	EXPECT_EQ( data->GetHeight(), 3 );
	EXPECT_EQ( ToVector( data->GetColumnProfile() ), ( std::vector<int>{ 0, 0, 1, 1, 1, 1, 1, 1, 1, 0 } ) );
	// The row projection counts the columns' runs the same way.
	EXPECT_EQ( ToVector( data->GetRowProfile() ), ( std::vector<int>{ 2, 5, 3, 0, 0 } ) );
	EXPECT_EQ( data->GetLine( 1 )[0], ( Image::CRleStroke{ 5, 8 } ) );
	EXPECT_TRUE( Image::IsTerminator( data->GetLine( 2 )[0] ) );
}

TEST( FieldMarkingImageDataTest, ProjectionsAndExtentsEqualAPixelCount )
{
	for( unsigned seed = 1; seed <= 6; seed++ ) {
		SCOPED_TRACE( seed );
		const int width = 40 + static_cast<int>( seed ) * 13;
		const int height = 30 + static_cast<int>( seed ) * 7;
		const cv::Mat mask = RandomField( width, height, seed );
		const auto data = DataOf( mask );
		EXPECT_EQ( ToVector( data->GetColumnProfile() ), ReferenceColumnProfile( mask, 0, height ) );
		EXPECT_EQ( ToVector( data->GetRowProfile() ), ReferenceColumnProfile( mask.t(), 0, width ) );

		Image::CProfile part;
		Image::ComputeColumnProfile( part, data->GetImage(), height / 3, height - 2 );
		EXPECT_EQ( ToVector( part ), ReferenceColumnProfile( mask, height / 3, height - 2 ) );

		// Ranges cut to the image, overlapping ones counting twice.
		const std::vector<std::pair<int, int>> pairs = { { -4, 3 }, { 2, 9 }, { height - 5, height + 20 }, { 7, 7 }, { 12, 20 } };
		Twk::CArray<int> overRanges;
		Image::ComputeColumnProfileOverRanges( overRanges, data->GetImage(), Ranges( pairs ) );
		std::vector<int> expected( static_cast<size_t>( width ) + 2, 0 );
		for( const auto& [first, last] : pairs ) {
			const std::vector<int> one = ReferenceColumnProfile( mask, std::max( first, 0 ), std::max( std::max( first, 0 ), std::min( last, height ) ) );
			for( size_t x = 0; x < expected.size(); x++ ) {
				expected[x] += one[x];
			}
		}
		EXPECT_EQ( std::vector<int>( overRanges.begin(), overRanges.end() ), expected );

		// Runs reaching [left, right] by End >= left and Start <= right.
		const Twk::CRect rect( width / 4, 2, width / 2, height - 3 );
		Twk::CArray<int> starts;
		Twk::CArray<int> ends;
		bool anyExpected = false;
		std::vector<int> expectedStarts;
		std::vector<int> expectedEnds;
		for( int y = rect.top; y < rect.bottom; y++ ) {
			int least = INT_MAX;
			int largest = INT_MIN;
			for( int x = 0; x < width; ) {
				if( mask.at<uint8_t>( y, x ) == 0 ) {
					x++;
					continue;
				}
				const int start = x;
				while( x < width && mask.at<uint8_t>( y, x ) != 0 ) {
					x++;
				}
				if( x >= rect.left && start <= rect.right ) {
					least = std::min( least, start );
					largest = std::max( largest, x );
					anyExpected = true;
				}
			}
			expectedStarts.push_back( least );
			expectedEnds.push_back( largest );
		}
		EXPECT_EQ( data->GetRowExtents( rect, starts, ends ), anyExpected );
		EXPECT_EQ( std::vector<int>( starts.begin(), starts.end() ), expectedStarts );
		EXPECT_EQ( std::vector<int>( ends.begin(), ends.end() ), expectedEnds );
	}
}

TEST( FieldMarkingImageDataTest, RowExtentsOfEmptyRowsAreTheSentinels )
{
	const auto data = DataOf( PictureMat( { "##......", "........", "......##" } ) );
	Twk::CArray<int> starts{ 5 };
	Twk::CArray<int> ends{ 5 };
	// A run ending at 2 reaches a rectangle from column 2 (End >= left).
	EXPECT_TRUE( data->GetRowExtents( Twk::CRect( 2, 0, 5, 3 ), starts, ends ) );
	EXPECT_EQ( std::vector<int>( starts.begin(), starts.end() ), ( std::vector<int>{ 0, INT_MAX, INT_MAX } ) );
	EXPECT_EQ( std::vector<int>( ends.begin(), ends.end() ), ( std::vector<int>{ 2, INT_MIN, INT_MIN } ) );
	EXPECT_FALSE( data->GetRowExtents( Twk::CRect( 3, 0, 5, 3 ), starts, ends ) );
	EXPECT_EQ( starts.size(), 3u );
}

TEST( FieldMarkingImageDataTest, TransposedDataHoldsTheImageAndTheProfilesCrosswise )
{
	const cv::Mat mask = RandomField( 37, 23, 5 );
	Twk::CPtr<CFieldMarkingImageData> data = DataOf( mask );
	const std::vector<int> columns = ToVector( data->GetColumnProfile() );
	const Twk::CPtr<CFieldMarkingImageData> transposed = data->GetTransposedData();
	EXPECT_EQ( transposed.Ptr(), data->GetTransposedData().Ptr() );
	EXPECT_EQ( transposed->GetWidth(), 23 );
	EXPECT_EQ( transposed->GetHeight(), 37 );
	EXPECT_EQ( transposed->EnsureTransposedImage(), data->GetImage() );
	EXPECT_EQ( transposed->GetImage(), data->EnsureTransposedImage() );
	EXPECT_EQ( ToVector( transposed->GetRowProfile() ), columns );
	EXPECT_EQ( ToVector( transposed->GetColumnProfile() ), ToVector( data->GetRowProfile() ) );
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( transposed->GetImage() ), mask.t() ) );
	// The transposed data outlives the data it came from.
	data = nullptr;
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( transposed->EnsureTransposedImage() ), mask ) );
}

// Column x moved down by x * n / d rounded half up, pixels pushed out lost.
cv::Mat ShearedReference( const cv::Mat& mask, int64_t n, int64_t d, std::vector<int>& shifts )
{
	cv::Mat result = cv::Mat::zeros( mask.size(), CV_8UC1 );
	shifts.clear();
	for( int x = 0; x < mask.cols; x++ ) {
		const int shift = static_cast<int>( std::floor( ( 2.0 * x * n + d ) / ( 2.0 * d ) ) );
		shifts.push_back( shift );
		for( int y = 0; y < mask.rows; y++ ) {
			if( y + shift >= 0 && y + shift < mask.rows ) {
				result.at<uint8_t>( y + shift, x ) = mask.at<uint8_t>( y, x );
			}
		}
	}
	return result;
}

TEST( FieldMarkingImageDataTest, SlantCorrectionIsAPerPixelShear )
{
	const cv::Mat mask = RandomField( 90, 40, 3 );
	const auto data = DataOf( mask );
	const std::vector<std::pair<int, int>> slants = { { 0, 1 }, { 1, 8 }, { 3, 7 }, { -5, 11 }, { 41, 1024 }, { -1, 2 }, { 1, 1 } };
	for( const auto& [n, d] : slants ) {
		SCOPED_TRACE( std::to_string( n ) + "/" + std::to_string( d ) );
		Twk::CArray<int> shifts{ 99 };
		const auto corrected = data->CreateSlantCorrectedData( Twk::rational( n, d ), shifts );
		std::vector<int> expectedShifts;
		const cv::Mat expected = ShearedReference( mask, n, d, expectedShifts );
		EXPECT_EQ( std::vector<int>( shifts.begin(), shifts.end() ), expectedShifts );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( corrected->GetImage() ), expected ) );
		// Its transposition is the sheared image itself.
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( corrected->EnsureTransposedImage() ), expected.t() ) );
		if( n == 0 ) {
			EXPECT_TRUE( TransformTests::SameMat( ImageMat( corrected->GetImage() ), mask ) );
		}
	}
}

TEST( FieldMarkingImageDataTest, PositiveSlantMovesTheRightEndDownAndCutsBelow )
{
	// Bars along rows 2 and 5: the right ends move down by up to 4 rows and
	// leave the image.
	const auto data = DataOf( PaintedMat( 20, 6, { { 0, 2, 20, 3 }, { 0, 5, 20, 6 } } ) );
	Twk::CArray<int> shifts;
	const auto corrected = data->CreateSlantCorrectedData( Twk::rational( 1, 5 ), shifts );
	EXPECT_EQ( shifts.front(), 0 );
	EXPECT_EQ( shifts.back(), 4 );
	const cv::Mat result = ImageMat( corrected->GetImage() );
	EXPECT_EQ( result.at<uint8_t>( 2, 0 ), 255 );
	EXPECT_EQ( result.at<uint8_t>( 2 + 3, 17 ), 255 );
	// Row 5: the unshifted start of its own bar and row 2's columns 13 to 17.
	EXPECT_EQ( cv::countNonZero( result.row( 5 ) ), 3 + 5 );
	EXPECT_EQ( cv::countNonZero( result ), 20 - 2 + 3 );
}

TEST( NaiveCandidatesFinderTest, RunsOfCandidatesOverTheWholeProjection )
{
	const auto data = DataOf( PaintedMat( 30, 10, { { 3, 0, 5, 10 }, { 12, 2, 13, 10 }, { 20, 0, 22, 4 } } ) );
	// All white: one range over W + 2 entries.
	{
		const Image::CNaiveGapsFinder gaps( data.Ptr(), Twk::CRect( 24, 1, 30, 9 ) );
		CCandidateRanges ranges;
		gaps.FindCandidates( ranges );
		EXPECT_EQ( RangePairs( ranges ), ( std::vector<std::pair<int, int>>{ { 24, 24 + 6 + 1 } } ) );
	}
	// Gaps of the left half: the white after a bar is not a gap.
	{
		const Image::CNaiveGapsFinder gaps( data.Ptr(), Twk::CRect( 0, 0, 15, 10 ) );
		CCandidateRanges ranges{};
		ranges.Add( CCandidateRange{ -7, -7, 1 } );
		gaps.FindCandidates( ranges );
		EXPECT_EQ( RangePairs( ranges ), ( std::vector<std::pair<int, int>>{ { -7, -7 }, { 0, 2 }, { 6, 11 }, { 14, 16 } } ) );
	}
	// Teeth of at least 6 rows in a cut starting at column 2.
	{
		const Image::CNaiveCombFinder comb( data.Ptr(), Twk::CRect( 2, 0, 28, 10 ), 6 );
		CCandidateRanges ranges;
		comb.FindCandidates( ranges );
		EXPECT_EQ( RangePairs( ranges ), ( std::vector<std::pair<int, int>>{ { 3, 5 }, { 12, 13 } } ) );
		EXPECT_EQ( comb.Data()->GetWidth(), 26 );
	}
}

// A comb: a bottom line at rows 40 to 43 and teeth 3 wide from row 25 on it
// every 20 columns from 10.
cv::Mat CombMat()
{
	std::vector<Twk::CRect> rects = { { 0, 40, 100, 44 } };
	for( int x = 10; x < 100; x += 20 ) {
		rects.push_back( Twk::CRect( x, 25, x + 3, 40 ) );
	}
	return PaintedMat( 100, 50, rects );
}

// Ranges are inclusive, their rows in the projection end before Last.
const std::vector<std::pair<int, int>> Teeth = { { 10, 12 }, { 30, 32 }, { 50, 52 }, { 70, 72 }, { 90, 92 } };

TEST( FieldMarkingSearchesTest, TeethTopIsTheSharpestRiseAboveTheLine )
{
	const auto data = DataOf( CombMat() );
	const CCandidateRanges teeth = Ranges( Teeth );
	// The walk starts inside the line (row 41) and stops at row 29, where
	// rows 24 and 29 differ by 10 > 15 / 2; the rise is at row 25.
	EXPECT_EQ( Image::FindTeethTop( CSearchBand{ data.Ptr(), -1, 44, 3, -1 }, teeth ), 25 );
	// Started below the line, the walk meets a white row (under a third of
	// T) before any rise.
	EXPECT_EQ( Image::FindTeethTop( CSearchBand{ data.Ptr(), -1, 50, 3, -1 }, teeth ), -1 );
	// No room for a step above the start.
	EXPECT_EQ( Image::FindTeethTop( CSearchBand{ data.Ptr(), -1, 7, 3, -1 }, teeth ), -1 );
}

TEST( FieldMarkingSearchesTest, LinesInRangesSkipWindowsWithoutBlackAndOutsideTheImage )
{
	const auto data = DataOf( CombMat() );
	const int t = 3;
	// Teeth at 10 and 50, a range at 58 whose window holds no black, and
	// ranges t or more columns past either edge (their windows are empty).
	const CCandidateRanges ranges = Ranges( { { -9, -t }, { 10, 12 }, { 58, 62 }, { 50, 52 }, { 100 + t, 100 + t + 4 }, { 140, 150 } } );
	CSearchBand band{ data.Ptr(), 20, 40, t, -1 };
	Twk::CArray<CMarkingLine> lines( 2 );
	ASSERT_TRUE( Image::FindLinesInRanges( band, ranges, lines ) );
	EXPECT_EQ( band.FoundTop, 20 );
	ASSERT_EQ( lines.size(), 2u );
	// Rows 20 to 39 count 15 in each tooth column and the white after it.
	EXPECT_EQ( lines[0].Bounds, Twk::CRect( 10, 20, 14, 40 ) );
	EXPECT_EQ( lines[0].Thickness, 4 );
	EXPECT_EQ( lines[0].Pieces, ( Twk::CArray<Twk::CRect>{ lines[0].Bounds } ) );
	EXPECT_EQ( lines[1].Bounds, Twk::CRect( 50, 20, 54, 40 ) );

	// Top -1: the teeth top is found first; the line's rows in the window
	// stay under two thirds of the peak.
	CSearchBand teeth{ data.Ptr(), -1, 44, t, -1 };
	ASSERT_TRUE( Image::FindLinesInRanges( teeth, Ranges( Teeth ), lines ) );
	EXPECT_EQ( teeth.FoundTop, 25 );
	ASSERT_EQ( lines.size(), 5u );
	EXPECT_EQ( lines[0].Bounds, Twk::CRect( 10, 25, 14, 44 ) );
	EXPECT_EQ( lines[4].Bounds, Twk::CRect( 90, 25, 94, 44 ) );
	// A teeth top that is not found fails with no line.
	CSearchBand none{ data.Ptr(), -1, 50, t, 0 };
	EXPECT_FALSE( Image::FindLinesInRanges( none, Ranges( Teeth ), lines ) );
	EXPECT_EQ( none.FoundTop, -1 );
	EXPECT_TRUE( lines.empty() );
	// A bottom at or above the top.
	CSearchBand upside{ data.Ptr(), 30, 30, t, -1 };
	EXPECT_INTERNAL_ERROR( Image::FindLinesInRanges( upside, ranges, lines ) );
}

TEST( FieldMarkingSearchesTest, RebuildRangesKeepsTiedRangesAndMakesTheOthers )
{
	const auto data = DataOf( CombMat() );
	CCandidateRanges ranges = Ranges( { { 10, 12 }, { 30, 32 } } );
	Image::CGridPositions grid;
	grid.Add( Image::CGridPosition{ 11, 0 } );
	grid.Add( Image::CGridPosition{ 21, -1 } );
	grid.Add( Image::CGridPosition{ 31, 1 } );
	grid.Add( Image::CGridPosition{ 41, -1 } );
	Image::RebuildRanges( CSearchBand{ data.Ptr(), -1, 44, 5, -1 }, ranges, grid );
	EXPECT_EQ( RangePairs( ranges ), ( std::vector<std::pair<int, int>>{ { 10, 12 }, { 19, 24 }, { 30, 32 }, { 39, 44 } } ) );
}

TEST( FieldMarkingBadInputTest, InternalErrorsAndNothingLeftLocked )
{
	const auto data = DataOf( CombMat() );
	const cv::Mat gray( 8, 8, CV_8UC1, cv::Scalar( 0 ) );
	const cv::Mat rgb( 8, 8, CV_8UC3, cv::Scalar( 0, 0, 0 ) );
	EXPECT_INTERNAL_ERROR( CFieldMarkingImageData( TransformTests::RasterImage( gray ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( CFieldMarkingImageData( TransformTests::RasterImage( rgb ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( CFieldMarkingImageData( nullptr ) );
	Image::CProfile profile;
	Twk::CArray<int> counts;
	EXPECT_INTERNAL_ERROR( Image::ComputeColumnProfile( profile, TransformTests::RasterImage( gray ).Ptr(), 0, 8 ) );
	EXPECT_INTERNAL_ERROR( Image::ComputeColumnProfile( profile, data->GetImage(), -1, 8 ) );
	EXPECT_INTERNAL_ERROR( Image::ComputeColumnProfile( profile, data->GetImage(), 0, 51 ) );
	EXPECT_INTERNAL_ERROR( Image::ComputeColumnProfile( profile, data->GetImage(), 9, 8 ) );
	EXPECT_INTERNAL_ERROR( Image::ComputeColumnProfileOverRanges( counts, TransformTests::RasterImage( rgb ).Ptr(), Ranges( { { 0, 1 } } ) ) );
	Twk::CArray<int> starts;
	Twk::CArray<int> ends;
	EXPECT_INTERNAL_ERROR( data->GetRowExtents( Twk::CRect( 0, -1, 10, 5 ), starts, ends ) );
	EXPECT_INTERNAL_ERROR( data->GetRowExtents( Twk::CRect( 0, 0, 10, 51 ), starts, ends ) );
	EXPECT_INTERNAL_ERROR( data->GetRowExtents( Twk::CRect( 0, 51, 10, 51 ), starts, ends ) );
	for( const Twk::CRect& outside : { Twk::CRect( -1, 0, 10, 10 ), Twk::CRect( 0, 0, 101, 10 ), Twk::CRect( 0, 45, 10, 51 ), Twk::CRect( 5, 5, 5, 9 ) } ) {
		EXPECT_INTERNAL_ERROR( Image::CNaiveGapsFinder( data.Ptr(), outside ) );
	}
	EXPECT_INTERNAL_ERROR( Image::CNaiveGapsFinder( nullptr, Twk::CRect( 0, 0, 1, 1 ) ) );

	// A reader failing at row 20 of 50: the rows taken before are released.
	const Twk::CPtr<CFailingImage> failing( new CFailingImage( CombMat(), 20 ) );
	EXPECT_INTERNAL_ERROR( CFieldMarkingImageData( failing.Ptr() ) );
	EXPECT_EQ( failing->Locked, 0 );
	const Twk::CPtr<CFailingImage> whole( new CFailingImage( CombMat(), -1 ) );
	{
		const Twk::CPtr<CFieldMarkingImageData> held( new CFieldMarkingImageData( whole.Ptr() ) );
		EXPECT_EQ( whole->Locked, 50 );
	}
	EXPECT_EQ( whole->Locked, 0 );
}

} // namespace
} // namespace FormTests
