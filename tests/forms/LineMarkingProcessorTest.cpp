/*
 * Drives the line marking processor on small painted fields and checks what it finds, scores,
 * erases and refuses. A typical test adds marking types, hands over an image with SetImage, calls
 * FindMarking, and then passes the info found to EvaluateMarking or EraseSeparators, which fail as
 * internal errors while the processor has no image. Many checks cast the interfaces to their
 * implementation classes, because the type list, the thicknesses, the image data and the full
 * description are read there. Expected scores come from an independent recomputation or from
 * descriptions built by hand, so the comparison rules can be tested without any finder.
 */
#include "image/forms/FrameLineDetection.h"
#include "image/forms/LineMarkingProcessorImpl.h"
#include "tests/forms/FormFixtures.h"

#include "framework/Factory.h"

namespace FormTests {
namespace {

using Image::CFieldMarkingDescription;
using Image::CLineMarkingInfoImpl;
using Image::CLineMarkingProcessorImpl;
using Image::CLineMarkingStatistics;
using Image::ILineMarkingInfo;
using Image::ILineMarkingProcessor;

// A field framed by 3-pixel lines (the sides optional) with a blob inside.
cv::Mat FrameField( bool sides = true, bool blob = false )
{
	// Bottom and top line, 180 x 3 pixels each, in a field of 200 x 80. Several tests below rely
	// on these numbers, and on the margins of 10 pixels at the sides, 12 above and 17 below.
	std::vector<Twk::CRect> rects = { { 10, 60, 190, 63 }, { 10, 12, 190, 15 } };
	if( sides ) {
		// The sides run over the full height from 12 to 63, so each shares a 3 x 3 corner with the
		// top and the bottom line. A side therefore adds 3 x 51 - 18 = 135 black pixels, not 153.
		rects.push_back( Twk::CRect( 10, 12, 13, 63 ) );
		rects.push_back( Twk::CRect( 187, 12, 190, 63 ) );
	}
	if( blob ) {
		// 10 x 10 pixels that touch no line; the erasing test counts on exactly these 100 staying
		// behind.
		rects.push_back( Twk::CRect( 60, 30, 70, 40 ) );
	}
	return PaintedMat( 200, 80, rects );
}

std::vector<Twk::CRect> LineRects( const ILineMarkingInfo& info )
{
	// Copied into a std::vector so that the result compares directly with vectors collected from a
	// description's pieces.
	Twk::CArray<Twk::CRect> rects;
	info.GetLineRects( rects );
	return std::vector<Twk::CRect>( rects.begin(), rects.end() );
}

TEST( LineMarkingProcessorTest, KeepsItsTypeListInOrderWithoutDuplicates )
{
	// The second 2 is dropped and the first keeps its place. The order matters because the earlier
	// type wins a tie.
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 2, 12, 2, 1 } );
	auto& impl = dynamic_cast<CLineMarkingProcessorImpl&>( *processor );
	EXPECT_EQ( std::vector<int>( impl.MarkingTypes.begin(), impl.MarkingTypes.end() ), ( std::vector<int>{ 2, 12, 1 } ) );
	// Type 7 was never added: removing it must neither fail nor disturb the others.
	processor->RemoveMarkingType( 7 );
	processor->RemoveMarkingType( 12 );
	EXPECT_EQ( std::vector<int>( impl.MarkingTypes.begin(), impl.MarkingTypes.end() ), ( std::vector<int>{ 2, 1 } ) );
	EXPECT_TRUE( processor->HasMarkingType( 1 ) );
	EXPECT_FALSE( processor->HasMarkingType( 12 ) );
	// Beyond the 16 held inside.
	for( int type = 100; type < 120; type++ ) {
		processor->AddMarkingType( type );
	}
	// The two types left plus the twenty added from 100 to 119.
	EXPECT_EQ( impl.MarkingTypes.Size(), 22 );
	EXPECT_TRUE( processor->HasMarkingType( 119 ) );

	EXPECT_EQ( processor->GetCellCount(), -1 );
	EXPECT_EQ( processor->GetDividerHeight(), -1 );
	processor->SetCellCount( 8 );
	processor->SetDividerHeight( 20 );
	EXPECT_EQ( processor->GetCellCount(), 8 );
	EXPECT_EQ( processor->GetDividerHeight(), 20 );
	// Setting the cell count and the divider height must leave the other parameters at -1, their
	// value while unknown; resolution and image data are likewise unset until an image arrives.
	EXPECT_EQ( impl.Params.CellPitch, -1 );
	EXPECT_EQ( impl.Params.Thickness1, -1 );
	EXPECT_EQ( impl.Resolution, -1 );
	EXPECT_EQ( impl.ImageData, nullptr );
	// Filled beforehand to show that the call empties the array when there is no image, rather
	// than leaving old values in it.
	Twk::CArray<int> shifts = { 1, 2 };
	processor->GetColumnShifts( shifts );
	EXPECT_TRUE( shifts.empty() );
}

TEST( LineMarkingProcessorTest, FindsTheBestMarkingOrNone )
{
	const Twk::CPtr<Image::IImage> frame = BlackWhiteImage( FrameField() );
	{
		SCOPED_TRACE( "no types" );
		const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( {} );
		processor->SetImage( frame.Ptr() );
		EXPECT_EQ( processor->FindMarking(), nullptr );
	}
	{
		SCOPED_TRACE( "all finders failing" );
		const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 0, 10, 12, 14 } );
		// The temporary pointer to the image ends with this statement, so the processor itself has
		// to hold whatever FindMarking needs afterwards.
		processor->SetImage( BlackWhiteImage( PaintedMat( 200, 80, {} ) ).Ptr() );
		EXPECT_EQ( processor->FindMarking(), nullptr );
	}
	{
		SCOPED_TRACE( "a frame" );
		// Type 1 stands first, so a tie would go to it; a result of 2 means that the frame won on
		// merit and not by its place in the list.
		const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 1, 2 } );
		processor->SetImage( frame.Ptr() );
		const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
		ASSERT_NE( info, nullptr );
		EXPECT_EQ( info->GetMarkingType(), 2 );
		EXPECT_TRUE( Near( info->GetBottomLineRect(), Twk::CRect( 10, 60, 190, 63 ) ) );
		EXPECT_TRUE( Near( info->GetTopLineRect(), Twk::CRect( 10, 12, 190, 15 ) ) );
		EXPECT_EQ( info->GetVerticalSeparatorZones().GetSize(), 0 );
		EXPECT_EQ( info->GetCellPitch(), -1 );
		const auto& description = *dynamic_cast<CLineMarkingInfoImpl&>( *info ).Description;
		std::vector<Twk::CRect> pieces;
		for( const Image::CMarkingLinePiece& piece : description.Pieces ) {
			pieces.push_back( piece.Rect );
		}
		// The info must report the rectangles of the description's pieces, all of them and in the
		// same order.
		EXPECT_EQ( LineRects( *info ), pieces );
	}
}

TEST( LineMarkingProcessorTest, TheEarlierTypeWinsTies )
{
	// On an underline the one-cell comb describes exactly the underline.
	const Twk::CPtr<Image::IImage> underline = BlackWhiteImage( PaintedMat( 200, 80, { { 10, 60, 190, 63 } } ) );
	// Both orders are tried, because with only one of them a fixed preference for that type would
	// pass as well.
	for( const auto& order : { std::vector<int>{ 1, 12 }, std::vector<int>{ 12, 1 } } ) {
		const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( {} );
		for( const int type : order ) {
			processor->AddMarkingType( type );
		}
		// With one cell the comb has no inner dividers to look for, which makes its description
		// equal to the underline's and forces the tie.
		processor->SetCellCount( 1 );
		processor->SetImage( underline.Ptr() );
		const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
		ASSERT_NE( info, nullptr );
		EXPECT_EQ( info->GetMarkingType(), order[0] );
	}
}

TEST( LineMarkingProcessorTest, TypesWithoutFinderFailWhenReached )
{
	const Twk::CPtr<Image::IImage> frame = BlackWhiteImage( FrameField() );
	for( const int type : { 3, 5, 9, 15, 100, -1 } ) {
		SCOPED_TRACE( type );
		const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 2 } );
		// Added behind type 2, so a valid marking has already been searched when the type without
		// a finder is reached. The error must still come out instead of the frame found before it.
		processor->AddMarkingType( type );
		processor->SetImage( frame.Ptr() );
		EXPECT_INTERNAL_ERROR( processor->FindMarking() );
		// The thicknesses set before the failure stay.
		EXPECT_EQ( dynamic_cast<CLineMarkingProcessorImpl&>( *processor ).Params.Thickness1, 3 );
		// With the offending type gone, the same processor must work again on the image it already
		// holds: the failure leaves it usable.
		processor->RemoveMarkingType( type );
		EXPECT_NE( processor->FindMarking(), nullptr );
	}
}

Twk::CPtr<CFieldMarkingDescription> Description( int type, int cells, const Twk::CRect& top, const Twk::CRect& bottom, int dividerHeight = -1,
	int assumedCells = 0 )
{
	// The description gets no pieces, so its score comes from the assumed cells alone: none gives
	// 0, three give -15000. That makes it plain which side the scores would favour in each case of
	// the table.
	Twk::CPtr<CFieldMarkingDescription> d( new CFieldMarkingDescription );
	d->Params.Type = type;
	d->Params.CellCount = cells;
	d->Params.DividerHeight = dividerHeight;
	d->TopLineRect = top;
	d->BottomLineRect = bottom;
	// Each assumed cell of 10 x 10 costs 5000.
	for( int i = 0; i < assumedCells; i++ ) {
		d->Cells.emplace_back( Twk::CRect( 0, 0, 10, 10 ), 5 );
	}
	return d;
}

TEST( LineMarkingProcessorTest, CombAndSeriesRulesDecideBeforeTheScores )
{
	const auto data = DataOf( PaintedMat( 300, 100, {} ) );
	const Twk::CRect top( 10, 10, 200, 13 );
	const Twk::CRect bottom( 10, 60, 200, 63 );
	const Twk::CRect none;
	// Comb gap 60 - 13 = 47: the rule needs 10 DividerHeight > 9 x 47 = 423.
	struct CCase {
		const char* Name;
		Twk::CPtr<CFieldMarkingDescription> A;
		Twk::CPtr<CFieldMarkingDescription> B;
		// The sign of the comparison: negative prefers B.
		int Sign;
	};
	// Where type 14 carries three assumed cells it scores -15000 against 0, so the scores alone
	// give 1 with type 13 as A. A sign of -1 there proves that the rule overruled them: 10 x 43 =
	// 430 exceeds 423, while 10 x 42 = 420 does not. For the single box 1.1 x 47 = 51.7 is below
	// the width of 190 but above the 50 of the square one. The swapped cases check that the sign
	// turns with the order of the arguments.
	const CCase cases[] = {
		{ "teeth over nine tenths: the partitioned frame", Description( 13, 8, top, bottom, 43 ), Description( 14, 8, top, bottom, -1, 3 ), -1 },
		{ "teeth over nine tenths, other order", Description( 14, 8, top, bottom, -1, 3 ), Description( 13, 8, top, bottom, 43 ), 1 },
		{ "teeth at most nine tenths: the scores", Description( 13, 8, top, bottom, 42 ), Description( 14, 8, top, bottom, -1, 3 ), 1 },
		// Gap 40, teeth 36.
		{ "teeth of exactly nine tenths: the scores", Description( 13, 8, top, { 10, 53, 200, 56 }, 36 ),
			Description( 14, 8, top, bottom, -1, 3 ), 1 },
		{ "other cell counts: the scores", Description( 13, 7, top, bottom, 43 ), Description( 14, 8, top, bottom, -1, 3 ), 1 },
		{ "no divider height: the scores", Description( 13, 8, top, bottom ), Description( 14, 8, top, bottom, -1, 3 ), 1 },
		{ "no top line: the scores", Description( 13, 8, none, bottom, 43 ), Description( 14, 8, top, bottom, -1, 3 ), 1 },
		{ "lines crossed: the rule does not apply", Description( 13, 8, bottom, top, 43 ), Description( 14, 8, top, bottom, -1, 3 ), 1 },
		// One box: gap 47, width 190; 1.1 x gap > width favours the series.
		{ "a flat box: the frame", Description( 11, 1, top, bottom, -1, 0 ), Description( 2, -1, top, bottom, -1, 3 ), -1 },
		{ "a flat box, other order", Description( 2, -1, top, bottom, -1, 3 ), Description( 11, 1, top, bottom, -1, 0 ), 1 },
		{ "a square box: the series", Description( 11, 1, { 10, 10, 60, 13 }, { 10, 60, 60, 63 }, -1, 3 ), Description( 2, -1, top, bottom ), 1 },
		{ "a square box, other order", Description( 2, -1, top, bottom ), Description( 11, 1, { 10, 10, 60, 13 }, { 10, 60, 60, 63 }, -1, 3 ), -1 },
		{ "a series of two: the scores", Description( 11, 2, top, bottom, -1, 0 ), Description( 2, -1, top, bottom, -1, 3 ), 1 },
		{ "a frame without top: the scores", Description( 11, 1, top, bottom, -1, 0 ), Description( 2, -1, none, bottom, -1, 3 ), 1 },
		{ "other types: the scores", Description( 12, 8, top, bottom, -1, 1 ), Description( 1, -1, none, bottom, -1, 0 ), -1 },
		{ "equal scores", Description( 12, 8, top, bottom ), Description( 2, -1, none, bottom ), 0 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const int64_t result = Image::CompareMarkings( *data, *c.A, *c.B );
		// Reduces the 64-bit result to -1, 0 or 1, since only its sign has a meaning here; a cast
		// to int could lose it.
		EXPECT_EQ( ( result > 0 ) - ( result < 0 ), c.Sign );
	}
}

TEST( LineMarkingProcessorTest, OffsetMovesEveryCoordinateButTheCellSizes )
{
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 2 } );
	// The frame without sides is chosen because its missing sides become cells; with a complete
	// frame there might be none to move.
	processor->SetImage( BlackWhiteImage( FrameField( false ) ).Ptr() );
	const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
	ASSERT_NE( info, nullptr );
	const CFieldMarkingDescription& description = *dynamic_cast<CLineMarkingInfoImpl&>( *info ).Description;
	ASSERT_FALSE( description.Cells.empty() );
	// A copy, because the reference above follows the info and changes with every Offset.
	const CFieldMarkingDescription before = description;
	info->Offset( 0, 0 );
	EXPECT_EQ( description.Pieces, before.Pieces );
	// Two different distances of opposite sign, so that swapped axes or a lost sign would show.
	info->Offset( 37, -11 );
	for( size_t i = 0; i < before.Pieces.size(); i++ ) {
		Twk::CRect moved = before.Pieces[i].Rect;
		moved.Offset( 37, -11 );
		EXPECT_EQ( description.Pieces[i].Rect, moved );
	}
	for( size_t i = 0; i < before.Cells.size(); i++ ) {
		EXPECT_EQ( description.Cells[i].Rect.left, before.Cells[i].Rect.left + 37 );
		// Width and Height are sizes, not positions. They also set what a cell costs in the score,
		// so a move must not touch them.
		EXPECT_EQ( description.Cells[i].Width, before.Cells[i].Width );
		EXPECT_EQ( description.Cells[i].Height, before.Cells[i].Height );
	}
	EXPECT_EQ( info->GetTopLineRect().top, before.TopLineRect.top - 11 );
	EXPECT_EQ( description.Params, before.Params );
	info->Offset( -37, 11 );
	EXPECT_EQ( description.Pieces, before.Pieces );
	EXPECT_EQ( description.Cells, before.Cells );
	EXPECT_EQ( description.TopLineRect, before.TopLineRect );
	EXPECT_EQ( description.BottomLineRect, before.BottomLineRect );
	// The info keeps its description after the processor is gone.
	const Twk::CPtr<ILineMarkingInfo> kept = info;
	EXPECT_EQ( kept->GetMarkingType(), 2 );
}

TEST( LineMarkingProcessorTest, TheZonesMoveTheirXCoordinates )
{
	Image::CVerticalSeparatorZones zones;
	Image::CVerticalSeparatorZone zone;
	for( int i = 0; i < 6; i++ ) {
		// Each value tells its own index, so the expected list shows exactly which entries moved:
		// 2 and 3, from 20 and 30 to 25 and 35.
		zone.Values[i] = 10 * i;
	}
	zones.Add( zone );
	zones.Offset( 5 );
	ASSERT_EQ( zones.GetSize(), 1 );
	const Image::IVerticalSeparatorZone& moved = zones.GetAt( 0 );
	EXPECT_EQ( ( std::vector<int>{ moved.GetValue( 0 ), moved.GetValue( 1 ), moved.GetValue( 2 ), moved.GetValue( 3 ), moved.GetValue( 4 ), moved.GetValue( 5 ) } ),
		( std::vector<int>{ 0, 10, 25, 35, 40, 50 } ) );
	EXPECT_INTERNAL_ERROR( zones.GetAt( 1 ) );
	EXPECT_INTERNAL_ERROR( moved.GetValue( 6 ) );
}

TEST( LineMarkingProcessorTest, ThicknessesFollowEachImagesResolution )
{
	struct CCase {
		int Resolution;
		int Thickness;
	};
	// A hundredth of an inch rounded half away: 300 gives 3, 249 gives 2,
	// 250 gives 3, 40 gives 1 at least.
	const CCase cases[] = { { 300, 3 }, { 249, 2 }, { 250, 3 }, { 40, 1 }, { 600, 6 } };
	// One processor serves all the resolutions in turn, so a thickness kept from the image before
	// would fail the next case.
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 0 } );
	auto& impl = dynamic_cast<CLineMarkingProcessorImpl&>( *processor );
	for( const CCase& c : cases ) {
		processor->SetImage( BlackWhiteImage( FrameField(), c.Resolution, c.Resolution ).Ptr() );
		EXPECT_EQ( impl.Resolution, c.Resolution );
		// The result is ignored: the search is run for the thicknesses it leaves in Params,
		// whether or not it finds a marking.
		processor->FindMarking();
		EXPECT_EQ( impl.Params.Thickness1, c.Thickness ) << c.Resolution;
		EXPECT_EQ( impl.Params.Thickness2, c.Thickness ) << c.Resolution;
	}
}

TEST( LineMarkingProcessorTest, AFieldAfterAnotherResolutionGetsTheInfoOfANewProcessor )
{
	// A comb of 6-pixel lines at 600 dpi, searched after a 300-dpi frame.
	std::vector<Twk::CRect> comb = { { 20, 150, 620, 156 } };
	// Ten teeth from x = 20 to 614, 66 apart, make nine cells. The last tooth ends at 620, flush
	// with the base line, and each rises 40 pixels above it.
	for( int x = 20; x <= 614; x += 66 ) {
		comb.push_back( Twk::CRect( x, 110, x + 6, 156 ) );
	}
	const Twk::CPtr<Image::IImage> field600 = BlackWhiteImage( PaintedMat( 660, 190, comb ), 600, 600 );
	const auto infoOf = []( ILineMarkingProcessor& processor, Image::IImage* image ) {
		processor.SetImage( image );
		return processor.FindMarking();
	};
	const Twk::CPtr<ILineMarkingProcessor> used = MarkingProcessor( { 1, 2, 12, 13, 14 } );
	// Run only to leave the state of a 300-dpi search in the processor; its result is dropped.
	infoOf( *used, BlackWhiteImage( FrameField() ).Ptr() );
	const Twk::CPtr<ILineMarkingInfo> later = infoOf( *used, field600.Ptr() );
	// The new processor is a temporary and is gone after this statement, so the info read below
	// has to stand without it.
	const Twk::CPtr<ILineMarkingInfo> fresh = infoOf( *MarkingProcessor( { 1, 2, 12, 13, 14 } ), field600.Ptr() );
	ASSERT_NE( later, nullptr );
	ASSERT_NE( fresh, nullptr );
	EXPECT_EQ( later->GetMarkingType(), 12 );
	EXPECT_EQ( later->GetMarkingType(), fresh->GetMarkingType() );
	EXPECT_EQ( later->GetCellCount(), fresh->GetCellCount() );
	EXPECT_EQ( later->GetCellPitch(), fresh->GetCellPitch() );
	EXPECT_EQ( later->GetDividerHeight(), fresh->GetDividerHeight() );
	EXPECT_EQ( LineRects( *later ), LineRects( *fresh ) );
	EXPECT_EQ( dynamic_cast<CLineMarkingProcessorImpl&>( *used ).Params.Thickness1, 6 );
}

TEST( LineMarkingProcessorTest, AFieldWithoutBlackIsLevel )
{
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 1, 2 } );
	processor->SetImage( BlackWhiteImage( PaintedMat( 150, 40, {} ) ).Ptr() );
	Twk::CArray<int> shifts;
	processor->GetColumnShifts( shifts );
	// One zero for each of the 150 columns, unlike the empty array given before any image is set.
	EXPECT_EQ( shifts, Twk::CArray<int>( 150, 0 ) );
	EXPECT_EQ( processor->FindMarking(), nullptr );
}

// The score of a description recomputed from its pieces' qualities and its
// cells, and the confidence as the exact fraction rounded half up.
std::pair<int64_t, int> BruteForce( Image::CFieldMarkingImageData& data, const CFieldMarkingDescription& d )
{
	int64_t score = 0;
	__int128 covered = 0;
	for( const Image::CMarkingLinePiece& piece : d.Pieces ) {
		const Twk::CRect& r = piece.Rect;
		// CalculateLineQuality is handed upright lines: a horizontal piece is measured on the
		// transposed data with its x and y coordinates exchanged.
		const int quality = r.Height() > r.Width() ? Image::CalculateLineQuality( &data, r )
												   : Image::CalculateLineQuality( data.GetTransposedData().Ptr(), Twk::CRect( r.top, r.left, r.bottom, r.right ) );
		// Quality 50 is neutral: a pixel of a line rated 100 adds 50 and one rated 0 takes 50
		// away. The factor is widened first so that the product is formed in 64 bits.
		score += int64_t{ quality - 50 } * r.Width() * r.Height();
		covered += int64_t{ r.Width() } * r.Height();
	}
	for( const Image::CMarkingCell& cell : d.Cells ) {
		score -= int64_t{ 50 } * cell.Width * cell.Height;
		covered += int64_t{ cell.Width } * cell.Height;
	}
	// The score if everything covered were rated 100, hence the base of the percentage. The 1
	// keeps the division defined for a description that covers nothing.
	const __int128 w = std::max<__int128>( 50 * covered, 1 );
	__int128 numerator = 200 * static_cast<__int128>( score ) + w;
	__int128 confidence = numerator / ( 2 * w );
	// Division in C++ cuts towards zero, but rounding half up needs the floor. With score -7 and w
	// 100 the numerator is -1300, and -1300 / 200 gives -6; the step down yields the correct -7.
	if( numerator % ( 2 * w ) != 0 && numerator < 0 ) {
		confidence--;
	}
	return { score, static_cast<int>( confidence ) };
}

TEST( LineMarkingProcessorTest, EvaluatesHowWellTheMarkingExplainsTheField )
{
	struct CCase {
		const char* Name;
		cv::Mat Mask;
		int Type;
	};
	const CCase cases[] = {
		{ "a clean frame with a blob", FrameField( true, true ), 2 },
		// The missing sides are cells of the whole field.
		{ "a frame without sides", FrameField( false, true ), 2 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { c.Type } );
		processor->SetImage( BlackWhiteImage( c.Mask ).Ptr() );
		const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
		ASSERT_NE( info, nullptr );
		CLineMarkingStatistics statistics;
		processor->EvaluateMarking( info.Ptr(), statistics );
		auto& impl = dynamic_cast<CLineMarkingProcessorImpl&>( *processor );
		const CFieldMarkingDescription& description = *dynamic_cast<CLineMarkingInfoImpl&>( *info ).Description;
		EXPECT_EQ( statistics.Confidence, BruteForce( *impl.ImageData, description ).second );
		// The lines erased, the blob of 100 pixels left.
		EXPECT_EQ( statistics.RemainingBlackPercent, 100 * 100 / cv::countNonZero( c.Mask ) );
		const cv::Mat erased = ImageMat( processor->EraseSeparators( info.Ptr() ).Ptr() );
		EXPECT_EQ( cv::countNonZero( erased ), 100 );
	}
	// Clean lines rate 100: confidence 100 for the whole frame.
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 2 } );
	processor->SetImage( BlackWhiteImage( FrameField() ).Ptr() );
	const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
	CLineMarkingStatistics statistics;
	processor->EvaluateMarking( info.Ptr(), statistics );
	EXPECT_EQ( statistics.Confidence, 100 );
	EXPECT_EQ( statistics.RemainingBlackPercent, 0 );
}

TEST( LineMarkingProcessorTest, PageSizedFieldsScoreInSixtyFourBits )
{
	// 4960 x 7016 at 600 dpi with a top and a bottom line only: the frame's
	// two missing sides charge 50 x 4960 x 7016 each, 3.48e9 in all; in 32
	// bits its score would wrap positive and win over the underline.
	const cv::Mat mask = PaintedMat( 4960, 7016, { { 100, 6800, 4860, 6806 }, { 100, 200, 4860, 206 } } );
	// The frame comes first and would also win a tie. Wrapped to 32 bits its score would be about
	// +8.1e8, far above the underline's best of 50 x 4760 x 6 = 1428000.
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 2, 1 } );
	processor->SetImage( BlackWhiteImage( mask, 600, 600 ).Ptr() );
	auto& impl = dynamic_cast<CLineMarkingProcessorImpl&>( *processor );
	const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
	ASSERT_NE( info, nullptr );
	EXPECT_EQ( info->GetMarkingType(), 1 );

	CLineMarkingProcessorImpl frameOnly;
	frameOnly.AddMarkingType( 2 );
	// Takes over the prepared image data instead of calling SetImage, so the resolution has to be
	// set by hand as well; the line thicknesses follow from it.
	frameOnly.ImageData = impl.ImageData;
	frameOnly.Resolution = 600;
	const Twk::CPtr<ILineMarkingInfo> frame = frameOnly.FindMarking();
	ASSERT_NE( frame, nullptr );
	const CFieldMarkingDescription& description = *dynamic_cast<CLineMarkingInfoImpl&>( *frame ).Description;
	ASSERT_EQ( description.Cells.size(), 2u );
	const auto [score, confidence] = BruteForce( *impl.ImageData, description );
	EXPECT_LT( score, -3000000000LL );
	EXPECT_EQ( Image::ScoreMarking( *impl.ImageData, description ), score );
	CLineMarkingStatistics statistics;
	frameOnly.EvaluateMarking( frame.Ptr(), statistics );
	EXPECT_EQ( statistics.Confidence, confidence );
	EXPECT_LT( statistics.Confidence, -40 );
}

// An info of a foreign class that answers like a frame without cells. It has no description behind
// it, so the processor must refuse it by its class, whatever its getters return.
class COtherInfo : public ILineMarkingInfo {
public:
	int GetMarkingType() const override { return 2; }
	int GetCellCount() const override { return -1; }
	int GetDividerHeight() const override { return -1; }
	Twk::CRect GetBottomLineRect() const override { return {}; }
	Twk::CRect GetTopLineRect() const override { return {}; }
	void GetLineRects( Twk::CArray<Twk::CRect>& rects ) const override { rects.clear(); }
	const Image::IArray<Image::IVerticalSeparatorZone>& GetVerticalSeparatorZones() const override { return zones; }
	int GetCellPitch() const override { return -1; }
	void Offset( int, int ) override {}

private:
	Image::CVerticalSeparatorZones zones;
};

TEST( LineMarkingProcessorTest, BadInputIsAnInternalErrorAndChangesNothing )
{
	const Twk::CPtr<Image::IImage> frame = BlackWhiteImage( FrameField() );
	const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( { 2 } );
	// Before any image.
	{
		// The info comes from a second processor and is valid, which leaves the absent image as
		// the only cause of the errors below.
		const Twk::CPtr<ILineMarkingProcessor> other = MarkingProcessor( { 2 } );
		other->SetImage( frame.Ptr() );
		const Twk::CPtr<ILineMarkingInfo> info = other->FindMarking();
		CLineMarkingStatistics statistics;
		EXPECT_INTERNAL_ERROR( processor->EraseSeparators( info.Ptr() ) );
		EXPECT_INTERNAL_ERROR( processor->EvaluateMarking( info.Ptr(), statistics ) );
		EXPECT_INTERNAL_ERROR( processor->FindMarking() );
	}
	processor->SetImage( frame.Ptr() );
	Twk::CArray<int> shifts;
	processor->GetColumnShifts( shifts );
	const Twk::CPtr<Image::IImage> fax = BlackWhiteImage( FrameField(), 204, 196 );
	const Twk::CPtr<Image::IImage> gray = TransformTests::RasterImage( cv::Mat( 80, 200, CV_8UC1, cv::Scalar( 10 ) ) );
	const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( cv::Mat( 80, 200, CV_8UC3, cv::Scalar( 10, 20, 30 ) ) );
	auto& impl = dynamic_cast<CLineMarkingProcessorImpl&>( *processor );
	// Kept only to compare addresses: after each refused image the processor must still hold this
	// very object, not an equal one built anew.
	const Image::CFieldMarkingImageData* data = impl.ImageData.Ptr();
	// The cast gives the null pointer the type of the other elements; without it no common type
	// could be deduced for the list. The fax image is refused for its unequal resolutions, 204 by
	// 196, the other two for not being black and white.
	for( Image::IImage* bad : { static_cast<Image::IImage*>( nullptr ), fax.Ptr(), gray.Ptr(), rgb.Ptr() } ) {
		EXPECT_INTERNAL_ERROR( processor->SetImage( bad ) );
		EXPECT_EQ( impl.ImageData.Ptr(), data );
		EXPECT_EQ( impl.Resolution, 300 );
	}
	const Twk::CPtr<ILineMarkingInfo> info = processor->FindMarking();
	ASSERT_NE( info, nullptr );
	const Twk::CPtr<COtherInfo> other( new COtherInfo );
	CLineMarkingStatistics statistics;
	EXPECT_INTERNAL_ERROR( processor->EraseSeparators( other.Ptr() ) );
	EXPECT_INTERNAL_ERROR( processor->EvaluateMarking( other.Ptr(), statistics ) );
	EXPECT_INTERNAL_ERROR( processor->EraseSeparators( nullptr ) );
	// Moved out of the image (to page coordinates, say) and handed back.
	for( const auto& [dx, dy] : { std::pair{ -15, 0 }, std::pair{ 0, -15 }, std::pair{ 15, 0 }, std::pair{ 0, 20 } } ) {
		info->Offset( dx, dy );
		EXPECT_INTERNAL_ERROR( processor->EraseSeparators( info.Ptr() ) ) << dx << " " << dy;
		EXPECT_INTERNAL_ERROR( processor->EvaluateMarking( info.Ptr(), statistics ) );
		// Moved back so that the next case starts from the original place and crosses one edge
		// only.
		info->Offset( -dx, -dy );
	}
	// Back in place, the same info is accepted again and the whole frame is erased.
	EXPECT_EQ( cv::countNonZero( ImageMat( processor->EraseSeparators( info.Ptr() ).Ptr() ) ), 0 );
	// Erasing works on an image of its own: the one held by the processor still shows every line,
	// so it can be evaluated or erased again.
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( impl.ImageData->GetImage() ), FrameField() ) );
}

} // namespace
} // namespace FormTests
