/*
 * Draws synthetic form fields whose line positions are known and holds the frame finder to them,
 * with a morphological and a Hough line search run on the same mask for comparison. The renderer
 * returns a field with its pixels and true lines; the mask made from it feeds the finder and both
 * peers, and each true line is then looked up in every result. The other tests check the renderer
 * itself, since a wrong truth would make the comparisons worthless: its line rectangles, cell
 * bounds and shear, and the layout of a whole form page.
 */
#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/forms/FrameLineDetection.h"
#include "tests/forms/FormFixtures.h"
#include "tests/forms/LinePeers.h"

#include "framework/Rational.h"

#include <cstdio>

namespace FormTests {
namespace {

using RenderedPages::CFieldLine;
using RenderedPages::CFieldRequest;
using RenderedPages::CRenderedField;
using RenderedPages::TFieldKind;
using RenderedPages::TFieldLineRole;

// Null stands both for a role a frame has no line for, such as a divider, and for a line the
// finder lacks; the caller counts either as a miss.
const Image::CMarkingLine* FoundLine( const Image::CFrameFieldMarkingFinder& finder, TFieldLineRole role )
{
	switch( role ) {
		case TFieldLineRole::Bottom:
			return finder.BottomLine();
		case TFieldLineRole::Top:
			return finder.TopLine();
		case TFieldLineRole::Left:
			return finder.LeftLine();
		case TFieldLineRole::Right:
			return finder.RightLine();
		default:
			return nullptr;
	}
}

TEST( RenderedFieldsTest, FrameFinderFindsEveryLineWithinAPixelBesideThePeers )
{
	int truthLines = 0;
	int ours = 0;
	int morphology = 0;
	int hough = 0;
	for( const TFieldKind kind : { TFieldKind::Frame, TFieldKind::Underline } ) {
		for( int thickness = 2; thickness <= 4; thickness++ ) {
			for( const bool handwriting : { false, true } ) {
				for( unsigned seed = 1; seed <= 4; seed++ ) {
					CFieldRequest request;
					request.Kind = kind;
					request.Thickness = thickness;
					request.Handwriting = handwriting;
					request.Seed = seed;
					// The seed sets the size too: seed 1 gives 510 by 125 pixels, seed 4 gives 780
					// by 170.
					request.Width = 420 + 90 * static_cast<int>( seed );
					request.Height = 110 + 15 * static_cast<int>( seed );
					SCOPED_TRACE( request.Name() );
					const CRenderedField field = RenderedPages::RenderField( request );
					const cv::Mat mask = FieldMat( field );
					const auto data = DataOf( mask );
					Image::CFieldMarkingParams params;
					// The enumerators double as the finder's type numbers, so the two numberings
					// must stay in step.
					params.Type = static_cast<int>( kind );
					// The finder is told 3 whatever was drawn, so it must cope with lines one
					// pixel thinner or thicker than announced.
					params.Thickness1 = params.Thickness2 = 3;
					Image::CFrameFieldMarkingFinder finder( data.Ptr(), params );
					EXPECT_TRUE( finder.Find() );
					const std::vector<Twk::CRect> boxes = MorphologyBoxes( mask );
					const std::vector<cv::Vec4i> segments = HoughSegments( mask );
					for( const CFieldLine& truth : field.Lines ) {
						const Twk::CRect rect = TruthRect( truth );
						const Image::CMarkingLine* line = FoundLine( finder, truth.Role );
						const bool found = line != nullptr && Near( line->Bounds, rect );
						EXPECT_TRUE( found ) << static_cast<int>( truth.Role ) << ": " << ( line ? line->Bounds.left : -1 ) << " "
											 << ( line ? line->Bounds.top : -1 ) << " " << ( line ? line->Bounds.right : -1 ) << " "
											 << ( line ? line->Bounds.bottom : -1 );
						const bool byMorphology = MorphologyFinds( boxes, rect );
						const bool byHough = HoughFinds( segments, rect );
						// Every line a peer finds, ours finds.
						EXPECT_TRUE( found || ( !byMorphology && !byHough ) );
						truthLines++;
						ours += found ? 1 : 0;
						morphology += byMorphology ? 1 : 0;
						hough += byHough ? 1 : 0;
						if( !handwriting && line != nullptr ) {
							// Clean lines rate 100, horizontal ones on the transposition.
							const Twk::CRect& r = line->Bounds;
							// Swapping the coordinates makes a horizontal line run down the rows
							// of the transposed data: 10, 50, 200, 53 becomes 50, 10, 53, 200.
							const bool horizontal = truth.Role == TFieldLineRole::Bottom || truth.Role == TFieldLineRole::Top;
							const int quality = horizontal ? Image::CalculateLineQuality( data->GetTransposedData().Ptr(), Twk::CRect( r.top, r.left, r.bottom, r.right ) )
														   : Image::CalculateLineQuality( data.Ptr(), r );
							EXPECT_EQ( quality, 100 );
						}
					}
				}
			}
		}
	}
	std::printf( "truth lines %d: frame finder %d, morphological opening %d, probabilistic Hough %d\n", truthLines, ours, morphology, hough );
	RecordProperty( "ours", ours );
	RecordProperty( "morphology", morphology );
	RecordProperty( "hough", hough );
}

TEST( RenderedFieldsTest, FieldsHoldTheirTruth )
{
	for( const TFieldKind kind : { TFieldKind::Frame, TFieldKind::Underline, TFieldKind::Comb, TFieldKind::FramedComb, TFieldKind::CharBoxes,
			 TFieldKind::PartitionedFrame } ) {
		// Slants are in 1024ths of a pixel per column; both signs are tried because they shear the
		// field opposite ways.
		for( const int slant : { 0, 37, -23 } ) {
			CFieldRequest request;
			request.Kind = kind;
			request.Slant = slant;
			request.Handwriting = true;
			request.Cells = 7;
			SCOPED_TRACE( request.Name() );
			const CRenderedField field = RenderedPages::RenderField( request );
			ASSERT_EQ( field.Black.size(), static_cast<size_t>( field.Width ) * static_cast<size_t>( field.Height ) );
			const cv::Mat mask = FieldMat( field );
			// Every line's rectangle holds the whole sheared line, and the
			// handwriting is black too.
			for( const CFieldLine& line : field.Lines ) {
				// A lower bound on the drawn length. With slant 37, a vertical line's rectangle 3
				// wide and 100 high counts as 63 long, while a horizontal one 500 wide keeps its
				// 500.
				int length = std::max( line.Right - line.Left, line.Bottom - line.Top - std::abs( slant ) );
				// Seven boxes leave six gaps; at thickness 3 each is 6 pixels, so 36 come off.
				// Lines taller than wide are left alone.
				if( kind == TFieldKind::CharBoxes && line.Right - line.Left > line.Bottom - line.Top ) {
					// The top and bottom lines are broken between the boxes.
					length -= 6 * std::max( 2 * request.Thickness, 6 );
				}
				const cv::Mat inside = mask( cv::Rect( line.Left, line.Top, line.Right - line.Left, line.Bottom - line.Top ) );
				// At least, not exactly, as handwriting inside the rectangle adds black pixels.
				EXPECT_GE( cv::countNonZero( inside ), length * request.Thickness );
			}
			for( size_t i = 0; i < field.Black.size(); i++ ) {
				if( field.Handwriting[i] != 0 ) {
					ASSERT_NE( field.Black[i], 0 );
				}
			}
			const bool cells = kind != TFieldKind::Frame && kind != TFieldKind::Underline;
			// Seven cells have eight bounds, both outer edges included. The sort check below
			// passes trivially for kinds with no bounds.
			EXPECT_EQ( field.CellBounds.size(), cells ? 8u : 0u );
			EXPECT_TRUE( std::is_sorted( field.CellBounds.begin(), field.CellBounds.end() ) );
			EXPECT_EQ( field.DividerHeight > 0, kind == TFieldKind::Comb || kind == TFieldKind::FramedComb );

			// Correcting the slant undoes the shear: the unsheared field,
			// moved down by the offset.
			if( slant != 0 ) {
				// Copying the request keeps the seed and all else, so the two renderings differ by
				// the shear alone and can be compared pixel for pixel.
				CFieldRequest flat = request;
				flat.Slant = 0;
				const CRenderedField unsheared = RenderedPages::RenderField( flat );
				Twk::CArray<int> shifts;
				const auto corrected = DataOf( mask )->CreateSlantCorrectedData( Twk::rational( slant, 1024 ), shifts );
				cv::Mat expected = cv::Mat::zeros( mask.size(), CV_8UC1 );
				// The sheared field must be tall enough to hold the flat one ShearOffset rows
				// down; OpenCV throws if the rectangle leaves the matrix.
				FieldMat( unsheared ).copyTo( expected( cv::Rect( 0, field.ShearOffset, unsheared.Width, unsheared.Height ) ) );
				EXPECT_TRUE( TransformTests::SameMat( ImageMat( corrected->GetImage() ), expected ) );
				EXPECT_EQ( std::vector<int>( shifts.begin(), shifts.end() ), field.Shifts );
			}
		}
	}
}

TEST( RenderedFieldsTest, FormPageHoldsFortyFieldsApart )
{
	const RenderedPages::CFormPage& page = RenderedPages::CachedFormPage( 1 );
	EXPECT_EQ( page.Width, 2480 );
	EXPECT_EQ( page.Height, 3508 );
	ASSERT_EQ( page.Fields.size(), 40u );
	int frames = 0;
	int underlines = 0;
	for( size_t i = 0; i < page.Fields.size(); i++ ) {
		const RenderedPages::CPlacedField& placed = page.Fields[i];
		const Twk::CRect rect( placed.Left, placed.Top, placed.Left + placed.Field.Width, placed.Top + placed.Field.Height );
		EXPECT_TRUE( Twk::CRect( 0, 0, page.Width, page.Height ).Contains( rect ) );
		// Comparing only with earlier fields tests each pair once, 780 pairs for 40 fields.
		for( size_t j = 0; j < i; j++ ) {
			const RenderedPages::CPlacedField& other = page.Fields[j];
			EXPECT_FALSE( rect.Intersects( Twk::CRect( other.Left, other.Top, other.Left + other.Field.Width, other.Top + other.Field.Height ) ) );
		}
		// The page holds the field's pixels where the field lies.
		for( int y = 0; y < placed.Field.Height; y += 7 ) {
			// A sample of every fifth column on every seventh row. The 2480 in the index is the
			// page width expected above, so the two must change together.
			for( int x = 0; x < placed.Field.Width; x += 5 ) {
				ASSERT_EQ( page.Black[static_cast<size_t>( placed.Top + y ) * 2480 + static_cast<size_t>( placed.Left + x )], placed.Field.At( x, y ) );
			}
		}
		frames += placed.Field.Request.Kind == TFieldKind::Frame ? 1 : 0;
		underlines += placed.Field.Request.Kind == TFieldKind::Underline ? 1 : 0;
	}
	// Frames and underlines take 32 of the 40 places, which leaves 8 for other kinds.
	EXPECT_EQ( frames, 16 );
	EXPECT_EQ( underlines, 16 );
}

} // namespace
} // namespace FormTests
