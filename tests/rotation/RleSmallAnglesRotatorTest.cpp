// The run rotator of black-white images: its angle range, the copy when the
// sine rounds to 0, coverage of result pixels by the pieces (half a pixel is
// black), the sorted insertion, the outside of the turned page for both fills,
// a full-width stroke's staircase, agreement with the road through gray, and
// a wide page near the limits.
#include "tests/rotation/RotationFixtures.h"

#include "image/model/RleLine.h"
#include "image/transform/RleSmallAnglesRotator.h"

#include "tests/support/TestSupport.h"
#include "tests/support/TextPages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace RotationTests;
using Image::CRLESmallAnglesRotator;
using Image::CRleStroke;
using Image::CRotatedRun;

using CStrokes = std::vector<std::pair<int, int>>;

CStrokes Normalized( std::vector<CRotatedRun> runs, int width )
{
	std::vector<CRleStroke> line( static_cast<size_t>( Image::MaxRleLineWords( width ) ) );
	const CRleStroke* end = CRLESmallAnglesRotator::NormalizeRow( runs, line.data() );
	EXPECT_LE( end - line.data(), static_cast<std::ptrdiff_t>( line.size() ) );
	CStrokes strokes;
	for( const CRleStroke* stroke = line.data(); !Image::IsTerminator( *stroke ); stroke++ ) {
		strokes.emplace_back( stroke->Start, stroke->End );
	}
	return strokes;
}

TEST( RleSmallAnglesRotatorTest, OnlySmallAnglesOfBlackWhiteImages )
{
	const CPtr<IImage> page = BlackWhiteImage( RandomMask( 40, 30, 1 ) );
	for( const int angle : { 20, -20, 380, -380, 0, 1, -1, 740 } ) {
		EXPECT_NO_THROW( CRLESmallAnglesRotator( page.Ptr(), Degrees( angle ) ) ) << angle;
	}
	for( const int angle : { 21, -21, 350, 90 } ) {
		EXPECT_INTERNAL_ERROR( CRLESmallAnglesRotator( page.Ptr(), Degrees( angle ) ) ) << angle;
	}
	EXPECT_INTERNAL_ERROR( CRLESmallAnglesRotator( page.Ptr(), Degrees( 20001, 1000 ) ) );
	const CPtr<IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 1 ) );
	EXPECT_INTERNAL_ERROR( CRLESmallAnglesRotator( gray.Ptr(), Degrees( 5 ) ) );
}

TEST( RleSmallAnglesRotatorTest, SineRoundingToZeroCopiesTheLines )
{
	const cv::Mat mask = RandomMask( 300, 200, 2 );
	const CPtr<IImage> page = BlackWhiteImage( mask );
	for( const rational& angle : { Degrees( 1, 2000 ), Degrees( -1, 2000 ), Degrees( 720001, 2000 ) } ) {
		ASSERT_EQ( Image::FixedCosSin( angle ).Sin, 0 );
		// A black fill has no outside to fill.
		const CPtr<IImage> result = Rotate( page.Ptr(), RotationParams( angle, Image::BlackBlankImageColor ).Ptr() );
		EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), mask ) ) << angle.ToDouble();
	}
}

TEST( RleSmallAnglesRotatorTest, PixelsCoveredAtLeastHalfAreBlack )
{
	struct CCase {
		const char* Name;
		std::vector<CRotatedRun> Runs;
		CStrokes Expected;
	};
	const int p = 32768;
	const CCase cases[] = {
		{ "no pieces", {}, {} },
		{ "half a pixel", { { 0, p / 2 } }, { { 0, 1 } } },
		{ "a little less", { { 0, p / 2 - 1 } }, {} },
		{ "half within a pixel", { { p + p / 4, p + 3 * p / 4 } }, { { 1, 2 } } },
		{ "two pieces that add up", { { 0, p / 4 }, { p / 4, p / 2 } }, { { 0, 1 } } },
		{ "an overlap counts once", { { 0, 12000 }, { 4000, 16000 } }, {} },
		{ "a piece inside another", { { 0, 20000 }, { 1000, 2000 }, { 2000, 3000 } }, { { 0, 1 } } },
		{ "half ends", { { p / 2, 3 * p + p / 2 } }, { { 0, 4 } } },
		{ "ends a unit short of half", { { p / 2 + 1, 3 * p + p / 2 - 1 } }, { { 1, 3 } } },
		{ "neighbours join", { { 0, p }, { p, 2 * p }, { 3 * p, 4 * p } }, { { 0, 2 }, { 3, 4 } } },
		{ "out of order", { { 2 * p, 2 * p + 4464 }, { 0, 20000 } }, { { 0, 1 } } },
		{ "out of order and overlapping", { { 40000, 50000 }, { 30000, 45000 } }, { { 1, 2 } } },
		{ "equal starts", { { 0, 10000 }, { 0, 17000 } }, { { 0, 1 } } },
		{ "to the row's end", { { 9 * p + p / 2, 10 * p } }, { { 9, 10 } } },
		{ "every other pixel", { { 0, p }, { 2 * p, 3 * p }, { 4 * p, 5 * p }, { 6 * p, 7 * p }, { 8 * p, 9 * p } },
			{ { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 }, { 8, 9 } } },
	};
	for( const CCase& test : cases ) {
		EXPECT_EQ( Normalized( test.Runs, 10 ), test.Expected ) << test.Name;
	}
}

TEST( RleSmallAnglesRotatorTest, SortedInsertionMergesOverlaps )
{
	using CRuns = std::vector<CRotatedRun>;
	struct CCase {
		const char* Name;
		CRuns Sorted;
		CRotatedRun Run;
		CRuns Expected;
	};
	const CCase cases[] = {
		{ "into nothing", {}, { 5, 9 }, { { 5, 9 } } },
		{ "after the last", { { 0, 4 } }, { 4, 9 }, { { 0, 4 }, { 4, 9 } } },
		{ "before the first", { { 10, 14 } }, { 2, 10 }, { { 2, 10 }, { 10, 14 } } },
		{ "between", { { 0, 4 }, { 10, 14 } }, { 5, 9 }, { { 0, 4 }, { 5, 9 }, { 10, 14 } } },
		{ "touching both", { { 0, 4 }, { 10, 14 } }, { 4, 10 }, { { 0, 4 }, { 4, 10 }, { 10, 14 } } },
		{ "over one", { { 0, 4 }, { 10, 14 }, { 20, 24 } }, { 9, 15 }, { { 0, 4 }, { 9, 15 }, { 20, 24 } } },
		{ "inside one", { { 0, 4 }, { 10, 14 } }, { 11, 12 }, { { 0, 4 }, { 10, 14 } } },
		{ "across several", { { 0, 4 }, { 10, 14 }, { 20, 24 }, { 30, 34 } }, { 2, 22 }, { { 0, 24 }, { 30, 34 } } },
		{ "across all", { { 0, 4 }, { 10, 14 } }, { -5, 50 }, { { -5, 50 } } },
	};
	for( const CCase& test : cases ) {
		CRuns runs = test.Sorted;
		CRLESmallAnglesRotator::InsertRun( runs, test.Run );
		EXPECT_EQ( runs, test.Expected ) << test.Name;
	}
}

// Whether the centre of result pixel (x, y) maps back inside the source's
// pixels by more than margin (> 0), outside by more (< 0), or near the edge.
int InsideByMargin( const CSampling& m, int x, int y, double margin )
{
	const double xs = ( m.X0 + m.C * x + m.S * y ) / 32768.0;
	const double ys = ( m.Y0 - m.S * x + m.C * y ) / 32768.0;
	const double distance = std::min( { xs + 0.5, m.W - 0.5 - xs, ys + 0.5, m.H - 0.5 - ys } );
	return distance > margin ? 1 : distance < -margin ? -1 : 0;
}

// White pages with a black fill are black exactly outside the turned page
// (up to a pixel at its edges), black pages with the white fill the reverse;
// a white page with the white fill stays white.
TEST( RleSmallAnglesRotatorTest, OutsideOfTheTurnedPage )
{
	for( const rational& angle : { Degrees( 3 ), Degrees( -3 ), Degrees( 1, 2 ), Degrees( 19 ), Degrees( -20 ), Degrees( 365 ), Degrees( 1, 500 ) } ) {
		for( const bool blackPage : { false, true } ) {
			SCOPED_TRACE( testing::Message() << angle.ToDouble() << ( blackPage ? " black page" : " white page" ) );
			const cv::Mat pixels( 170, 230, CV_8UC1, cv::Scalar( blackPage ? 255 : 0 ) );
			const CPtr<IImage> page = BlackWhiteImage( pixels );
			const CBlankImageColor fill = blackPage ? Image::WhiteBlankImageColor : Image::BlackBlankImageColor;
			const cv::Mat result = ImageMat( Rotate( page.Ptr(), RotationParams( angle, fill ).Ptr() ).Ptr() );
			const CSampling m = SamplingOf( pixels.cols, pixels.rows, angle );
			ASSERT_EQ( result.size(), cv::Size( m.ResultWidth, m.ResultHeight ) );
			int wrong = 0;
			for( int y = 0; y < result.rows; y++ ) {
				for( int x = 0; x < result.cols; x++ ) {
					const int where = InsideByMargin( m, x, y, 1.0 );
					const bool black = result.at<uint8_t>( y, x ) != 0;
					wrong += ( where > 0 && black != blackPage ) || ( where < 0 && black == blackPage ) ? 1 : 0;
				}
			}
			EXPECT_EQ( wrong, 0 );
			if( !blackPage ) {
				const cv::Mat white = ImageMat( Rotate( page.Ptr(), angle ).Ptr() );
				EXPECT_EQ( cv::countNonZero( white ), 0 );
			}
		}
	}
}

// One full-width black row at 5 degrees: a staircase of pieces of one step
// (c / s pixels) each, every row's piece starting where the row above ends.
TEST( RleSmallAnglesRotatorTest, FullWidthStrokeIsAStaircase )
{
	cv::Mat pixels = cv::Mat::zeros( 5, 400, CV_8UC1 );
	pixels.row( 2 ).setTo( 255 );
	const cv::Mat result = ImageMat( Rotate( BlackWhiteImage( pixels ).Ptr(), Degrees( 5 ) ).Ptr() );
	const Image::CFixedCosSin cs = Image::FixedCosSin( Degrees( 5 ) );
	const double step = static_cast<double>( cs.Cos ) / cs.Sin;
	std::vector<std::pair<int, int>> pieces;
	for( int y = 0; y < result.rows; y++ ) {
		const cv::Mat row = result.row( y );
		if( cv::countNonZero( row ) == 0 ) {
			continue;
		}
		std::vector<cv::Point> points;
		cv::findNonZero( row, points );
		const int first = points.front().x;
		const int last = points.back().x + 1;
		ASSERT_EQ( last - first, static_cast<int>( points.size() ) ) << "row " << y << " holds one stroke";
		pieces.emplace_back( first, last );
	}
	ASSERT_GE( pieces.size(), 30u );
	int total = 0;
	for( size_t i = 0; i < pieces.size(); i++ ) {
		const int length = pieces[i].second - pieces[i].first;
		total += length;
		if( i > 0 && i + 1 < pieces.size() ) {
			EXPECT_NEAR( length, step, 1.0 ) << "piece " << i;
		} else {
			EXPECT_LE( length, step + 1 );
		}
		if( i > 0 ) {
			EXPECT_EQ( pieces[i].first, pieces[i - 1].second ) << "piece " << i;
		}
	}
	EXPECT_NEAR( total, 400 * cs.Cos / 32768.0, 2 );
}

// Black where either image has a black and a white pixel within one step.
cv::Mat Edges( const cv::Mat& mask )
{
	cv::Mat grown;
	cv::Mat shrunk;
	cv::dilate( mask, grown, cv::Mat::ones( 3, 3, CV_8UC1 ) );
	cv::erode( mask, shrunk, cv::Mat::ones( 3, 3, CV_8UC1 ), cv::Point( -1, -1 ), 1, cv::BORDER_CONSTANT, cv::Scalar( 0 ) );
	return grown - shrunk;
}

// The run rotator and the road through gray at level 127 differ only next to
// edges, and their black counts by at most 2 %.
TEST( RleSmallAnglesRotatorTest, AgreesWithTheRoadThroughGray )
{
	const TextPages::CTextPage& text = TextPages::CachedTextPage( 3 );
	cv::Mat textMask( text.Height, text.Width, CV_8UC1, const_cast<uint8_t*>( text.Ink.data() ) );
	textMask = textMask >= 128;
	struct CPage {
		const char* Name;
		cv::Mat Mask;
	};
	const CPage pages[] = {
		{ "random", RandomMask( 500, 400, 11 ) },
		{ "text", textMask( cv::Rect( 200, 200, 1200, 900 ) ).clone() },
	};
	for( const CPage& page : pages ) {
		const CPtr<IImage> source = BlackWhiteImage( page.Mask );
		for( const rational& angle : { Degrees( 1, 2 ), Degrees( 3 ), Degrees( -3 ), Degrees( 7 ), Degrees( 199, 10 ), Degrees( -20 ) } ) {
			for( const CBlankImageColor& fill : { Image::WhiteBlankImageColor, Image::BlackBlankImageColor } ) {
				SCOPED_TRACE( testing::Message() << page.Name << " at " << angle.ToDouble() << ( fill.BlackWhite == 0 ? " black fill" : "" ) );
				const cv::Mat runs = ImageMat( Rotate( source.Ptr(), RotationParams( angle, fill ).Ptr() ).Ptr() );
				const cv::Mat gray = ImageMat( Rotate( source.Ptr(), RotationParams( angle, fill, false, false, true ).Ptr() ).Ptr() );
				ASSERT_EQ( runs.size(), gray.size() );
				const cv::Mat differences = runs != gray;
				const cv::Mat nearEdges = Edges( runs ) | Edges( gray );
				EXPECT_EQ( cv::countNonZero( differences & ~nearEdges ), 0 );
				const double runBlack = cv::countNonZero( runs );
				const double grayBlack = cv::countNonZero( gray );
				EXPECT_NEAR( runBlack, grayBlack, 0.02 * grayBlack );
			}
		}
	}
}

// Bands: Fetch writes the band of its row, every row given back; rows past
// the result are the internal error.
TEST( RleSmallAnglesRotatorTest, FetchWritesTheBandOfTheRow )
{
	const CPtr<IImage> page = BlackWhiteImage( RandomMask( 3000, 700, 4 ) );
	const CPtr<CRLESmallAnglesRotator> rotator( new CRLESmallAnglesRotator( page.Ptr(), Degrees( 2 ) ) );
	const int width = rotator->GetResultInfo()->GetWidth();
	const int height = rotator->GetResultInfo()->GetHeight();
	const int band = rotator->GetBandHeight();
	EXPECT_EQ( band, 260000 / ( ( width + 3 ) / 2 * 4 ) );
	CRecordingRleWriter writer( width );
	rotator->Fetch( 2 * band + 1, &writer );
	EXPECT_TRUE( writer.Open.empty() );
	ASSERT_EQ( writer.Rows.size(), static_cast<size_t>( band ) );
	EXPECT_EQ( writer.Rows.begin()->first, 2 * band );
	for( const auto& [y, line] : writer.Rows ) {
		EXPECT_TRUE( Image::CheckRleLines( line.data(), width, 1, line.size() ) ) << "row " << y;
	}
	EXPECT_INTERNAL_ERROR( rotator->Fetch( height, &writer ) );
}

// A wide page near the limits with a black fill: a near-flat edge (a sine of
// 1 in fixed point) and a steep turn; every line is read.
TEST( RleSmallAnglesRotatorTest, WidePageWithABlackFill )
{
	cv::Mat mask = cv::Mat::zeros( 1000, 32500, CV_8UC1 );
	std::mt19937 random( 8 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	for( int i = 0; i < 600; i++ ) {
		const cv::Point corner( uniform( 0, 32499 ), uniform( 0, 999 ) );
		cv::rectangle( mask, cv::Rect( corner, cv::Size( uniform( 1, 300 ), uniform( 1, 40 ) ) ), cv::Scalar( 255 ), cv::FILLED );
	}
	const CPtr<IImage> page = BlackWhiteImage( mask );
	const double sourceBlack = cv::countNonZero( mask );
	for( const rational& angle : { Degrees( 1, 500 ), Degrees( 19 ) } ) {
		SCOPED_TRACE( angle.ToDouble() );
		const CPtr<IImage> result = Rotate( page.Ptr(), RotationParams( angle, Image::BlackBlankImageColor ).Ptr() );
		const Twk::CSize size = SizeOf( result.Ptr() );
		const auto reader = Image::GetTypedImageReader<CRleStroke>( result.Ptr() );
		double black = 0;
		for( int y = 0; y < size.cy; y++ ) {
			for( const CRleStroke* stroke = reader->GetLine( y ); !Image::IsTerminator( *stroke ); stroke++ ) {
				black += stroke->End - stroke->Start;
			}
			reader->ReleaseLine( y );
		}
		// The page keeps its area; the rest of the result is the fill.
		const double outside = static_cast<double>( size.cx ) * size.cy - 32500.0 * 1000.0;
		EXPECT_NEAR( black, sourceBlack + outside, 0.002 * ( sourceBlack + outside ) + 2 * ( size.cx + size.cy ) );
	}
}

} // namespace
