#include "image/forms/PartitionedFrameMarkingFinder.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CPartitionedFrameMarkingFinder;

// A frame 15..83 high, 20 wide plus 8 cells of 40, its partitions over the
// rows given.
constexpr int FrameLeft = 20;
constexpr int FrameTop = 15;
constexpr int FrameBottom = 83;
constexpr int CellWidth = 40;
constexpr int CellCount = 8;
constexpr int FrameRight = FrameLeft + CellCount * CellWidth + 3;

cv::Mat PartitionedMat( int partitionTop, int partitionBottom, bool topLine = true )
{
	std::vector<Twk::CRect> rects = { { FrameLeft, FrameBottom - 3, FrameRight, FrameBottom }, { FrameLeft, FrameTop, FrameLeft + 3, FrameBottom },
		{ FrameRight - 3, FrameTop, FrameRight, FrameBottom } };
	if( topLine ) {
		rects.push_back( Twk::CRect( FrameLeft, FrameTop, FrameRight, FrameTop + 3 ) );
	}
	for( int i = 1; i < CellCount; i++ ) {
		const int x = FrameLeft + i * CellWidth;
		rects.push_back( Twk::CRect( x, partitionTop, x + 3, partitionBottom ) );
	}
	return PaintedMat( FrameRight + 20, 100, rects );
}

TEST( PartitionedFrameMarkingFinderTest, FindsThePartitionsFromTheTopOrTheBottom )
{
	struct CCase {
		const char* Name;
		cv::Mat Mask;
		bool TopLine;
	};
	const CCase cases[] = {
		{ "whole partitions", PartitionedMat( FrameTop, FrameBottom ), true },
		// Hanging from the top line, stopping short of the bottom.
		{ "from the top", PartitionedMat( FrameTop, 50 ), true },
		// Rising from the bottom line only: the top band holds nothing but
		// the side lines.
		{ "from the bottom", PartitionedMat( 60, FrameBottom ), true },
		// Without a top line the whole height is searched with threshold half
		// the field's height (50): partitions 50 high count.
		{ "no top line", PartitionedMat( 10, 60, false ), false },
		// Shorter ones are found in the bottom band when they rise from the
		// bottom line.
		{ "no top line, from the bottom", PartitionedMat( 45, FrameBottom, false ), false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto data = DataOf( c.Mask );
		CPartitionedFrameMarkingFinder finder( data.Ptr(), CellParams( 14 ) );
		ASSERT_TRUE( finder.Find() );
		ASSERT_EQ( finder.TopLine() != nullptr, c.TopLine );
		ASSERT_NE( finder.BottomLine(), nullptr );
		EXPECT_EQ( finder.GetParams().CellCount, CellCount );
		EXPECT_NEAR( finder.GetParams().CellPitch, CellWidth, 1 );
		ASSERT_EQ( static_cast<int>( finder.PartitionLines().size() ), CellCount - 1 );
		// Every line spans the frame's rows, however short the partition.
		const int yTop = c.TopLine ? finder.TopLine()->Bounds.top : 0;
		for( size_t i = 0; i < finder.PartitionLines().size(); i++ ) {
			const Twk::CRect& bounds = finder.PartitionLines()[i].Bounds;
			const int x = FrameLeft + static_cast<int>( i + 1 ) * CellWidth;
			EXPECT_TRUE( Near( bounds, Twk::CRect( x, yTop, x + 3, finder.BottomLine()->Bounds.bottom ) ) ) << bounds.left << " " << bounds.right;
			EXPECT_EQ( bounds.top, yTop );
			EXPECT_EQ( bounds.bottom, finder.BottomLine()->Bounds.bottom );
		}
		const Twk::CPtr<Image::CFieldMarkingDescription> description = finder.CreateDescription();
		ExpectTrailingPieces( *description, finder.PartitionLines() );
	}
}

TEST( PartitionedFrameMarkingFinderTest, FailsWithoutPartitions )
{
	struct CCase {
		const char* Name;
		cv::Mat Mask;
	};
	const CCase cases[] = {
		// Partitions in neither band: the side lines alone make no
		// partitioned frame.
		{ "partitions in the middle only", PartitionedMat( 35, 60 ) },
		{ "a plain frame", PartitionedMat( 0, 0 ) },
		// Without a top line, partitions under half the height and off the
		// bottom line do not count.
		{ "short partitions, no top line", PartitionedMat( 20, 60, false ) },
		{ "blank", PaintedMat( 300, 100, {} ) },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto data = DataOf( c.Mask );
		CPartitionedFrameMarkingFinder finder( data.Ptr(), CellParams( 14 ) );
		EXPECT_FALSE( finder.Find() );
	}
}

} // namespace
} // namespace FormTests
