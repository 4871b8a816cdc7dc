/*
 * Runs the whole line marking processor on rendered fields and compares what it reports with what
 * was drawn: the type, cells, pitch and lines, the slant, and the image left after erasing the
 * lines. FindMarking is the common path: it sets the image, reads the column shifts, searches for
 * a marking and maps its pieces with those shifts, and the erasing tests then reuse the same
 * processor. Much is only counted and printed, above all for handwriting and for the peers,
 * Leptonica, morphology and Hough. The shifts matter throughout, because the erased image is
 * straightened while the truth and the peers' masks are not.
 */
#include "image/forms/LineMarkingProcessorImpl.h"
#include "tests/forms/FormFixtures.h"
#include "tests/forms/LinePeers.h"
#include "tests/forms/MarkingTruth.h"

#include "framework/Factory.h"

#include <leptonica/allheaders.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <array>
#include <map>

namespace FormTests {
namespace {

using Image::ILineMarkingInfo;
using Image::ILineMarkingProcessor;
using RenderedPages::CFieldLine;
using RenderedPages::CFieldRequest;
using RenderedPages::CRenderedField;
using RenderedPages::TFieldKind;
using RenderedPages::TFieldLineRole;

// The strings are literals, so the pointer stays valid for the whole run. Numbers not in the map,
// such as the -1 used when no marking is found, give "none".
const char* KindName( int type )
{
	static const std::map<int, const char*> names = { { 1, "underline" }, { 2, "frame" }, { 11, "char-boxes" }, { 12, "comb" }, { 13, "framed-comb" },
		{ 14, "partitioned-frame" } };
	const auto found = names.find( type );
	return found != names.end() ? found->second : "none";
}

// The processor is kept beside its result because the erasing tests call EraseSeparators on it
// with this same Info. Mapped stays empty when no marking was found.
struct CFound {
	Twk::CPtr<ILineMarkingProcessor> Processor;
	Twk::CPtr<ILineMarkingInfo> Info;
	Twk::CArray<int> Shifts;
	std::vector<Image::CMarkingLinePiece> Mapped;
};

CFound FindMarking( const cv::Mat& mask, std::initializer_list<int> types )
{
	CFound found;
	found.Processor = MarkingProcessor( types );
	found.Processor->SetImage( BlackWhiteImage( mask ).Ptr() );
	// The shifts have to be read before the pieces are mapped below, since the mapping uses them
	// to relate the pieces to the field as drawn.
	found.Processor->GetColumnShifts( found.Shifts );
	found.Info = found.Processor->FindMarking();
	if( found.Info != nullptr ) {
		// The cast is to a reference, so an Info of any other class throws std::bad_cast instead
		// of passing on a null pointer.
		found.Mapped = MappedPieces( *dynamic_cast<Image::CLineMarkingInfoImpl&>( *found.Info ).Description, found.Shifts );
	}
	return found;
}

// The cell pitch the maker drew: boxes are their width and gap apart (one
// box its width), other cells an equal share of the marking.
double TruthPitch( const CRenderedField& field )
{
	// A field without cells has no bounds to take the front and back of, so callers pass only
	// kinds with cells.
	const int cells = field.Request.Cells;
	const int span = field.CellBounds.back() - field.CellBounds.front();
	if( field.Request.Kind != TFieldKind::CharBoxes ) {
		return static_cast<double>( span ) / cells;
	}
	// The bounds span one line thickness less than the boxes. Five boxes 40 wide with gaps of 6
	// are 224 across; adding one more gap gives 230, and a fifth of that is 46, the 40 and 6 from
	// one box to the next. A single box has no gap and keeps its 40.
	const int width = span + field.Request.Thickness;
	const int gap = std::max( 2 * field.Request.Thickness, 6 );
	return cells == 1 ? width : static_cast<double>( width + gap ) / cells;
}

// The field width that gives the pitch for the cells, margins included.
int WidthForPitch( int pitch, int cells, int thickness )
{
	// Pitch 40 with 10 cells and thickness 3 gives 427, as 427 - 24 - 3 = 400. The search only
	// goes up and has no end of its own, so the cells together must need at least what width 100
	// offers, 73 pixels at thickness 3.
	for( int width = 100;; width++ ) {
		if( width - 2 * std::max( 12, width / 40 ) - thickness == pitch * cells ) {
			return width;
		}
	}
}

std::vector<CFieldRequest> CellFields()
{
	std::vector<CFieldRequest> requests;
	// A negative width is a pitch in disguise: -40 asks WidthForPitch for the width that fits
	// cells of exactly 40, so the margins must agree with the renderer's. Each call adds six
	// requests, three thicknesses with and without handwriting.
	const auto add = [&]( TFieldKind kind, int cells, int width ) {
		for( const int thickness : { 2, 3, 4 } ) {
			for( const bool handwriting : { false, true } ) {
				{
					CFieldRequest request;
					request.Kind = kind;
					request.Cells = cells;
					request.Width = width > 0 ? width : WidthForPitch( -width, cells, thickness );
					request.Thickness = thickness;
					request.Handwriting = handwriting;
					// The seed leaves handwriting out, so the clean and the written-over field of
					// one shape share it.
					request.Seed = static_cast<unsigned>( cells + thickness );
					requests.push_back( request );
				}
			}
		}
	};
	for( const int pitch : { 30, 40, 60 } ) {
		add( TFieldKind::Comb, 10, -pitch );
		add( TFieldKind::FramedComb, 10, -pitch );
	}
	for( const int cells : { 1, 5, 10 } ) {
		// Widths of 160, 400 and 700 for 1, 5 and 10 boxes.
		add( TFieldKind::CharBoxes, cells, 100 + 60 * cells );
	}
	add( TFieldKind::PartitionedFrame, 8, 640 );
	return requests;
}

// Clean fields must give their cells and lines exactly; written-over ones
// are reported: a stroke through a gap between boxes hides that boundary,
// and one touching a divider widens its line.
TEST( RenderedMarkingsTest, EveryKindIsFoundWithItsCellsAndLines )
{
	// Index 0 counts clean fields and index 1 written-over ones, in all four arrays.
	int fields[2] = { 0, 0 };
	int cellsRight[2] = { 0, 0 };
	int lines[2] = { 0, 0 };
	int covered[2] = { 0, 0 };
	for( const CFieldRequest& request : CellFields() ) {
		SCOPED_TRACE( request.Name() );
		const CRenderedField field = RenderedPages::RenderField( request );
		const int type = static_cast<int>( request.Kind );
		// Only the drawn type is offered, so this checks how it is measured; the competition
		// between types is left to the next test.
		const CFound found = FindMarking( FieldMat( field ), { type } );
		const int written = request.Handwriting ? 1 : 0;
		fields[written]++;
		// Fatal, even for written-over fields, because everything below reads through Info.
		ASSERT_NE( found.Info, nullptr );
		EXPECT_EQ( found.Info->GetMarkingType(), type );
		// Counted for every field, though only clean ones must pass the separate checks below.
		const bool cells = found.Info->GetCellCount() == request.Cells && std::abs( found.Info->GetCellPitch() - TruthPitch( field ) ) <= 1.0;
		cellsRight[written] += cells ? 1 : 0;
		if( !request.Handwriting ) {
			EXPECT_EQ( found.Info->GetCellCount(), request.Cells );
			EXPECT_NEAR( found.Info->GetCellPitch(), TruthPitch( field ), 1.0 );
			if( request.Kind == TFieldKind::Comb || request.Kind == TFieldKind::FramedComb ) {
				EXPECT_NEAR( found.Info->GetDividerHeight(), field.DividerHeight, 1 );
			}
		}
		for( const CFieldLine& truth : field.Lines ) {
			const bool ok = Covers( found.Mapped, truth );
			if( !request.Handwriting ) {
				EXPECT_TRUE( ok ) << static_cast<int>( truth.Role ) << " " << truth.Left << "," << truth.Top << "," << truth.Right << "," << truth.Bottom;
			}
			lines[written]++;
			covered[written] += ok ? 1 : 0;
		}
	}
	for( const int written : { 0, 1 } ) {
		std::printf( "%s: %d fields of cells, cells and pitch right on %d; %d truth lines, %d covered within a pixel\n",
			written ? "written over" : "clean", fields[written], cellsRight[written], lines[written], covered[written] );
	}
}

TEST( RenderedMarkingsTest, WithEveryTypeEachFieldGetsAWinner )
{
	// Reported, not asserted: the table of kinds drawn and types chosen.
	std::map<std::pair<int, std::string>, int> table;
	// The 60 fields with cells and four without make 64.
	std::vector<CFieldRequest> requests = CellFields();
	for( const TFieldKind kind : { TFieldKind::Frame, TFieldKind::Underline } ) {
		for( const bool handwriting : { false, true } ) {
			CFieldRequest request;
			request.Kind = kind;
			request.Handwriting = handwriting;
			requests.push_back( request );
		}
	}
	int own = 0;
	for( const CFieldRequest& request : requests ) {
		const CRenderedField field = RenderedPages::RenderField( request );
		const CFound found = FindMarking( FieldMat( field ), { 1, 2, 11, 12, 13, 14 } );
		// A field with no marking is tabled under "none" and never counts as its own kind.
		const int winner = found.Info != nullptr ? found.Info->GetMarkingType() : -1;
		table[{ static_cast<int>( request.Kind ), KindName( winner )}]++;
		own += winner == static_cast<int>( request.Kind ) ? 1 : 0;
	}
	std::printf( "%-18s %-18s %s\n", "drawn", "chosen", "fields" );
	for( const auto& [key, count] : table ) {
		std::printf( "%-18s %-18s %d\n", KindName( key.first ), key.second.c_str(), count );
	}
	std::printf( "%d of %zu fields chose the kind drawn\n", own, requests.size() );
	RecordProperty( "own", own );
}

// k of the shifts: x k / 1024 rounded half up at every column.
int SlantOfShifts( const Twk::CArray<int>& shifts )
{
	// Once there is a column 1024, neighbouring values of k differ there by a whole pixel, so at
	// most one fits. On much narrower images several can fit, and the lowest is returned.
	for( int k = -31; k <= 31; k++ ) {
		bool all = true;
		for( size_t x = 0; x < shifts.size() && all; x++ ) {
			const int64_t numerator = 2 * static_cast<int64_t>( x ) * k + 1024;
			int64_t q = numerator / 2048;
			// C++ division rounds towards zero, but rounding half up needs the floor. At x = 100
			// and k = -8 the numerator is -576, which divides to 0 and must become -1, as -0.78
			// rounds to -1.
			if( numerator % 2048 != 0 && numerator < 0 ) {
				q--;
			}
			all = shifts[x] == q;
		}
		if( all ) {
			return k;
		}
	}
	// This marks the test as failed without stopping it, so the caller goes on with 0.
	ADD_FAILURE() << "no slant gives these shifts";
	return 0;
}

// Leptonica's skew sweep (reduction 1, 2 degrees either way by 0.05) as k:
// its angle is positive for content that rises to the right... turned to
// our sign.
double LeptonicaSlant( const cv::Mat& mask )
{
	// pixCreate returns a cleared image, so only the black pixels need setting.
	PIX* pix = pixCreate( mask.cols, mask.rows, 1 );
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			if( mask.at<uint8_t>( y, x ) != 0 ) {
				pixSetPixel( pix, x, y, 1 );
			}
		}
	}
	l_float32 angle = 0;
	const l_ok failed = pixFindSkewSweep( pix, &angle, 1, 2.0f, 0.05f );
	// Released before the result is checked, so the image is freed whether or not the sweep
	// succeeded.
	pixDestroy( &pix );
	EXPECT_EQ( failed, 0 );
	// The tangent is the rise per column, and 1024 times it is k. The steepest slant drawn, 16, is
	// about 0.9 degrees and well inside the sweep; one step of 0.05 degrees is about 0.9 of k.
	return 1024.0 * std::tan( angle * M_PI / 180.0 );
}

TEST( RenderedMarkingsTest, SlantsAreMeasuredWithinOneBesideLeptonica )
{
	int fields = 0;
	int exact = 0;
	int over = 0;
	double ourError = 0;
	double leptonicaError = 0;
	double leptonicaWorst = 0;
	int ourWorst = 0;
	for( const TFieldKind kind : AllFieldKinds ) {
		for( const int width : { 1100, 1600, 2400 } ) {
			for( const bool handwriting : { false, true } ) {
				for( const int k : { -16, -8, 8, 16 } ) {
					CFieldRequest request;
					request.Kind = kind;
					request.Width = width;
					request.Handwriting = handwriting;
					request.Slant = k;
					request.Cells = 12;
					// The sum can be negative, as 11 - 16 = -5; the conversion to unsigned then
					// wraps to a large but well-defined seed.
					request.Seed = static_cast<unsigned>( width / 100 + k );
					SCOPED_TRACE( request.Name() );
					const CRenderedField field = RenderedPages::RenderField( request );
					const cv::Mat mask = FieldMat( field );
					// Only a tally here, but the test ends by requiring at least one field above
					// this size, so shrinking the widths can make it fail.
					over += cv::countNonZero( mask ) > 46341 ? 1 : 0;
					// No types are needed, as only the shifts are read and no marking is searched
					// for.
					const Twk::CPtr<ILineMarkingProcessor> processor = MarkingProcessor( {} );
					processor->SetImage( BlackWhiteImage( mask ).Ptr() );
					Twk::CArray<int> shifts;
					processor->GetColumnShifts( shifts );
					const int ours = SlantOfShifts( shifts );
					// Our slant must be within one of the truth on every field; Leptonica's error
					// is only collected for the report.
					EXPECT_NEAR( ours, k, 1 );
					const double leptonica = LeptonicaSlant( mask );
					fields++;
					exact += ours == k ? 1 : 0;
					ourError += std::abs( ours - k );
					ourWorst = std::max( ourWorst, std::abs( ours - k ) );
					leptonicaError += std::abs( leptonica - k );
					leptonicaWorst = std::max( leptonicaWorst, std::abs( leptonica - k ) );
				}
			}
		}
	}
	EXPECT_GT( over, 0 );
	std::printf( "%d sheared fields (%d of more than 46,341 black pixels): ours exact on %d, mean error %.2f, worst %d; Leptonica's sweep mean "
				 "error %.2f, worst %.2f (k per 1024 columns)\n",
		fields, over, exact, ourError / fields, ourWorst, leptonicaError / fields, leptonicaWorst );
}

} // namespace
} // namespace FormTests

namespace FormTests {
namespace {

// A stroke (cv::line of thickness 3, about 5 pixels across) crossing a
// line at an angle from the perpendicular, 16 pixels past its middle either
// way, and its mask.
struct CStroke {
	int Angle = 0;
	// As large as the whole field, so it can be merged into the field's mask without an offset.
	cv::Mat Mask;
};

CStroke CrossingStroke( cv::Size size, const Twk::CRect& line, bool horizontal, int angle, cv::Point centre )
{
	const double a = angle * M_PI / 180.0;
	const double reach = 16 + std::min( line.Width(), line.Height() ) / 2.0;
	// Angle 0 is square to the line: straight down for a horizontal one, straight across for a
	// vertical one. At 30 degrees a horizontal line is crossed along ( 0.5, 0.87 ).
	const cv::Point2d along = horizontal ? cv::Point2d( std::sin( a ), std::cos( a ) ) : cv::Point2d( std::cos( a ), std::sin( a ) );
	CStroke stroke{ angle, cv::Mat::zeros( size, CV_8UC1 ) };
	cv::line( stroke.Mask, cv::Point( cvRound( centre.x - reach * along.x ), cvRound( centre.y - reach * along.y ) ),
		cv::Point( cvRound( centre.x + reach * along.x ), cvRound( centre.y + reach * along.y ) ), 255, 3, cv::LINE_8 );
	return stroke;
}

// The stroke's pixels more than 5 pixels from every line, where any eraser
// must leave it, moved down by the shifts of their columns.
std::vector<cv::Point> FarPixels( const cv::Mat& stroke, const std::vector<CFieldLine>& lines, const Twk::CArray<int>* shifts )
{
	std::vector<cv::Point> far;
	for( int y = 0; y < stroke.rows; y++ ) {
		for( int x = 0; x < stroke.cols; x++ ) {
			if( stroke.at<uint8_t>( y, x ) == 0 ) {
				continue;
			}
			// The margin surrounds the whole rectangle, ends included. For a line on rows 50 to
			// 52, rows 45 to 57 are left out within its columns.
			const bool near = std::any_of( lines.begin(), lines.end(), [&]( const CFieldLine& l ) {
				return x >= l.Left - 5 && x < l.Right + 5 && y >= l.Top - 5 && y < l.Bottom + 5;
			} );
			if( !near ) {
				// With shifts the points match the straightened image the processor returns; the
				// peers erase in the original image, so for them the shifts are null.
				far.emplace_back( x, y + ( shifts != nullptr ? ( *shifts )[static_cast<size_t>( x )] : 0 ) );
			}
		}
	}
	return far;
}

// Whether the far pixels are all black and in one 8-connected piece of the
// erased image.
bool Whole( const cv::Mat& erased, const std::vector<cv::Point>& far )
{
	cv::Mat labels;
	// Label 0 is the background, so a far pixel with that label was erased. The piece may hold
	// together through any black pixels, not just the stroke's own.
	cv::connectedComponents( erased, labels, 8, CV_32S );
	int label = -1;
	for( const cv::Point& p : far ) {
		// A shift can carry a pixel past the top or bottom edge, and such a stroke counts as not
		// whole. Columns never move, so x needs no check.
		if( p.y < 0 || p.y >= erased.rows ) {
			return false;
		}
		const int l = labels.at<int>( p.y, p.x );
		if( l == 0 || ( label != -1 && l != label ) ) {
			return false;
		}
		label = l;
	}
	// With no far pixels there is nothing to prove, and the answer is false.
	return label != -1;
}

// Crossing strokes on every line of the field: two along each horizontal
// line between the cells' dividers, one across each vertical line, their
// angles taken in turn from the list. As in the maker, crossings keep to
// the first two thirds of a line, where they do not tilt its fit.
std::vector<CStroke> CrossingStrokes( const CRenderedField& field, const std::vector<int>& angles, size_t first )
{
	std::vector<CStroke> strokes;
	const cv::Size size( field.Width, field.Height );
	size_t next = first;
	// Starting at 4 in the list of six, the angles run 30, 45, 0, 5 and so on. The caller starts
	// each field one place later, so kinds and thicknesses meet different angles.
	const auto angle = [&]() { return angles[next++ % angles.size()]; };
	std::vector<int> along = { field.Width / 5, field.Width / 2 };
	// Five bounds mean at least four cells; the strokes then go through the middles of the second
	// and fourth, clear of the dividers.
	if( field.CellBounds.size() >= 5 ) {
		along = { ( field.CellBounds[1] + field.CellBounds[2] ) / 2, ( field.CellBounds[3] + field.CellBounds[4] ) / 2 };
	}
	for( const CFieldLine& line : field.Lines ) {
		const Twk::CRect r = TruthRect( line );
		if( IsHorizontal( line.Role ) ) {
			for( const int x : along ) {
				strokes.push_back( CrossingStroke( size, r, true, angle(), cv::Point( x, ( r.top + r.bottom ) / 2 ) ) );
			}
		} else if( line.Role != TFieldLineRole::Divider || field.Request.Kind != TFieldKind::CharBoxes ) {
			// The centre lies a third of the way down: a line from 30 to 120 is crossed at 60.
			// Dividers of character boxes get no stroke.
			strokes.push_back( CrossingStroke( size, r, false, angle(), cv::Point( ( r.left + r.right ) / 2, ( 2 * r.top + r.bottom ) / 3 ) ) );
		}
	}
	return strokes;
}

TEST( RenderedMarkingsTest, ErasingKeepsCrossingStrokesWholeWhereThePeersCutThem )
{
	const std::vector<int> angles = { 0, 5, 10, 20, 30, 45 };
	// For each angle: strokes drawn, then those left whole by our eraser, by morphology and by
	// Hough.
	std::map<int, std::array<int, 4>> byAngle;
	int64_t linePixels = 0;
	int64_t lineLeft = 0;
	int truthLines = 0;
	int peersFound = 0;
	size_t turn = 0;
	for( const TFieldKind kind : AllFieldKinds ) {
		for( const int thickness : { 2, 3, 4 } ) {
			CFieldRequest request;
			request.Kind = kind;
			request.Thickness = thickness;
			request.Cells = 8;
			request.Seed = static_cast<unsigned>( thickness );
			SCOPED_TRACE( request.Name() );
			const CRenderedField field = RenderedPages::RenderField( request );
			cv::Mat mask = FieldMat( field );
			const std::vector<CStroke> strokes = CrossingStrokes( field, angles, turn++ );
			// Kept apart from the field so that line pixels under a stroke, which should survive,
			// can be left out of the count of leftovers.
			cv::Mat strokesMask = cv::Mat::zeros( mask.size(), CV_8UC1 );
			for( const CStroke& stroke : strokes ) {
				strokesMask |= stroke.Mask;
			}
			mask |= strokesMask;

			const CFound found = FindMarking( mask, { static_cast<int>( kind ) } );
			ASSERT_NE( found.Info, nullptr );
			ASSERT_EQ( found.Info->GetMarkingType(), static_cast<int>( kind ) );
			const cv::Mat erased = ImageMat( found.Processor->EraseSeparators( found.Info.Ptr() ).Ptr() );
			// Each peer erases by clearing every pixel of the lines it found, including those a
			// stroke shares with them.
			const cv::Mat byMorphology = mask & ~MorphologyLines( mask );
			const cv::Mat byHough = mask & ~HoughLines( HoughSegments( mask ), mask.size() );
			for( const CStroke& stroke : strokes ) {
				const bool ours = Whole( erased, FarPixels( stroke.Mask, field.Lines, &found.Shifts ) );
				const std::vector<cv::Point> far = FarPixels( stroke.Mask, field.Lines, nullptr );
				std::array<int, 4>& counts = byAngle[stroke.Angle];
				counts[0]++;
				counts[1] += ours ? 1 : 0;
				counts[2] += Whole( byMorphology, far ) ? 1 : 0;
				counts[3] += Whole( byHough, far ) ? 1 : 0;
				// Up to 10 degrees from the perpendicular our eraser must keep the stroke whole;
				// steeper ones are only counted.
				if( stroke.Angle <= 10 ) {
					EXPECT_TRUE( ours ) << "angle " << stroke.Angle;
				}
			}
			// Line pixels left, strokes aside, in the straightened field.
			for( const CFieldLine& line : field.Lines ) {
				for( int y = line.Top; y < line.Bottom; y++ ) {
					for( int x = line.Left; x < line.Right; x++ ) {
						if( field.At( x, y ) != 0 && strokesMask.at<uint8_t>( y, x ) == 0 ) {
							linePixels++;
							// The truth is in the drawn field's rows and the erased image in
							// straightened ones. A pixel shifted out of the image counts as
							// erased.
							const int shifted = y + found.Shifts[static_cast<size_t>( x )];
							lineLeft += shifted >= 0 && shifted < erased.rows && erased.at<uint8_t>( shifted, x ) != 0 ? 1 : 0;
						}
					}
				}
			}
			// Every truth line a peer finds, ours finds; a stroke across a side
			// line widens its rectangle by up to 2 pixels (the line's fit
			// follows the stroke's rows).
			const std::vector<Twk::CRect> boxes = MorphologyBoxes( mask );
			const std::vector<cv::Vec4i> segments = HoughSegments( mask );
			for( const CFieldLine& truth : field.Lines ) {
				const bool byPeer = MorphologyFinds( boxes, TruthRect( truth ) ) || HoughFinds( segments, TruthRect( truth ) );
				EXPECT_TRUE( !byPeer || Covers( found.Mapped, truth, 2 ) ) << static_cast<int>( truth.Role ) << " " << truth.Left << "," << truth.Top;
				truthLines++;
				peersFound += byPeer ? 1 : 0;
			}
		}
	}
	std::printf( "%-6s %-8s %-11s %-15s %s\n", "angle", "strokes", "ours whole", "morphology cut", "Hough cut" );
	for( const auto& [angle, counts] : byAngle ) {
		// Ours is printed as strokes kept, the peers as strokes cut: 10 strokes with 7 whole print
		// as 3.
		std::printf( "%-6d %-8d %-11d %-15d %d\n", angle, counts[0], counts[1], counts[0] - counts[2], counts[0] - counts[3] );
	}
	std::printf( "line pixels left after erasing: %lld of %lld; truth lines found by a peer: %d of %d\n", static_cast<long long>( lineLeft ),
		static_cast<long long>( linePixels ), peersFound, truthLines );
}

TEST( RenderedMarkingsTest, WrittenFieldsKeepTheirHandwritingAcrossTheLines )
{
	// Reported: the rendered glyphs and polylines that reach across a line,
	// whole after erasing.
	int crossing = 0;
	int whole = 0;
	for( const TFieldKind kind : AllFieldKinds ) {
		for( unsigned seed = 1; seed <= 4; seed++ ) {
			CFieldRequest request;
			request.Kind = kind;
			request.Handwriting = true;
			request.Seed = seed;
			const CRenderedField field = RenderedPages::RenderField( request );
			const cv::Mat mask = FieldMat( field );
			const CFound found = FindMarking( mask, { static_cast<int>( kind ) } );
			ASSERT_NE( found.Info, nullptr );
			const cv::Mat erased = ImageMat( found.Processor->EraseSeparators( found.Info.Ptr() ).Ptr() );
			// The handwriting alone is labelled, as in the full mask the printed lines would join
			// separate strokes into one piece. The matrix starts uninitialised, so the loop writes
			// the zeros too.
			cv::Mat hand( field.Height, field.Width, CV_8UC1 );
			for( int y = 0; y < field.Height; y++ ) {
				for( int x = 0; x < field.Width; x++ ) {
					hand.at<uint8_t>( y, x ) = field.Handwriting[static_cast<size_t>( y ) * field.Width + x] != 0 ? 255 : 0;
				}
			}
			cv::Mat labels;
			const int count = cv::connectedComponents( hand, labels, 8, CV_32S );
			for( int label = 1; label < count; label++ ) {
				const cv::Mat piece = labels == label;
				// Crossing: black on both sides of a horizontal line.
				const bool crosses = std::any_of( field.Lines.begin(), field.Lines.end(), [&]( const CFieldLine& l ) {
					if( !IsHorizontal( l.Role ) ) {
						return false;
					}
					// Only the columns the line covers count, so ink passing beyond its ends is
					// not a crossing. The rows within 5 pixels of it are ignored, the same margin
					// as in FarPixels.
					const cv::Rect columns( l.Left, 0, l.Right - l.Left, field.Height );
					const cv::Mat above = piece( columns )( cv::Range( 0, std::max( 0, l.Top - 5 ) ), cv::Range::all() );
					const cv::Mat below = piece( columns )( cv::Range( std::min( field.Height, l.Bottom + 5 ), field.Height ), cv::Range::all() );
					return cv::countNonZero( above ) > 0 && cv::countNonZero( below ) > 0;
				} );
				if( crosses ) {
					crossing++;
					whole += Whole( erased, FarPixels( piece, field.Lines, &found.Shifts ) ) ? 1 : 0;
				}
			}
		}
	}
	std::printf( "written strokes across a line: %d, whole after erasing: %d\n", crossing, whole );
}

} // namespace
} // namespace FormTests
