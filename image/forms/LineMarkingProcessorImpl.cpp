// The line-marking processor: the slant measured on a cleaned copy of the
// field (strokes thickened by a hundredth of an inch, runs up to the stroke
// width removed), the field straightened by it, one finder per listed type,
// and the descriptions reduced from the last to the first, the earlier
// winning ties. Scores and rates are exact in 64 bits.
#include "image/forms/LineMarkingProcessorImpl.h"

#include "image/forms/FormArithmetic.h"
#include "image/forms/FrameLineDetection.h"
#include "image/forms/SeparatorsEraser.h"
#include "image/forms/VerticalSlantCalculator.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Factory.h"
#include "framework/Rational.h"

#include <algorithm>

namespace Image {

namespace {

// Types the comparison treats apart.
constexpr TFieldMarkingType FrameType = 2;
constexpr TFieldMarkingType CharBoxesType = 11;
constexpr TFieldMarkingType FramedCombType = 13;
constexpr TFieldMarkingType PartitionedFrameType = 14;
// The quality at which a line neither adds nor takes away.
constexpr int64_t NeutralQuality = 50;

// Both comparisons are strict, so a rectangle of zero width or height counts as an absent line,
// the same as the empty one.
bool HasRect( const Twk::CRect& r )
{
	return r.left < r.right && r.top < r.bottom;
}

// -1 when the partitioned frame explains the comb better: equal cell counts
// and teeth more than nine tenths of the comb's height between its lines.
int CombRule( const CFieldMarkingDescription& comb, const CFieldMarkingDescription& partitioned )
{
	// Without equal cell counts, both lines and a known divider height there is nothing to
	// compare, and 0 leaves the pair to the scores.
	if( comb.Params.CellCount != partitioned.Params.CellCount || !HasRect( comb.TopLineRect ) || !HasRect( comb.BottomLineRect ) ||
		comb.Params.DividerHeight == -1 ) {
		return 0;
	}
	const int64_t gap = int64_t{ comb.BottomLineRect.top } - comb.TopLineRect.bottom;
	// No height between the lines: the ratio means nothing.
	if( gap <= 0 ) {
		return 0;
	}
	// The ratio is tested in whole numbers: with a gap of 40, teeth of 37 give 370 > 360 and the
	// comb loses, while teeth of 36 give 360 and the rule stays silent.
	return 10 * int64_t{ comb.Params.DividerHeight } > 9 * gap ? -1 : 0;
}

// Whether the series rule decides a one-cell series against a frame, and
// then whether it favours the series (its lines farther apart than a
// tenth short of its width).
bool SeriesRuleApplies( const CFieldMarkingDescription& series, const CFieldMarkingDescription& frame )
{
	// All four lines must exist; the favouring test below reads both rectangles of the series
	// without checking them again.
	return series.Params.CellCount == 1 && HasRect( series.TopLineRect ) && HasRect( series.BottomLineRect ) && HasRect( frame.TopLineRect ) &&
		   HasRect( frame.BottomLineRect );
}

bool SeriesRuleFavoursSeries( const CFieldMarkingDescription& series )
{
	const double gap = static_cast<double>( series.BottomLineRect.top ) - series.TopLineRect.bottom;
	// The width runs from the leftmost to the rightmost end of the two lines together, so lines of
	// unequal length or shifted ends count in full.
	const double width = static_cast<double>( std::max( series.BottomLineRect.right, series.TopLineRect.right ) ) -
						 std::min( series.BottomLineRect.left, series.TopLineRect.left );
	// With a width of 110, a gap of 105 gives 115.5 and favours the series; a gap of 90 gives 99
	// and favours the frame.
	return gap * 1.1 > width;
}

int64_t Area( const Twk::CRect& r )
{
	// The first factor is widened before multiplying, so the product is formed in 64 bits.
	return int64_t{ r.Width() } * r.Height();
}

int64_t BlackPixels( IImage* image )
{
	int64_t count = 0;
	ForEachRleLine( image, [&]( int, const CRleStroke* line ) {
		for( ; !IsTerminator( *line ); line++ ) {
			// End lies one past the last black pixel, so the difference is the length of the run.
			count += line->End - line->Start;
		}
	} );
	return count;
}

} // namespace

int32_t CVerticalSeparatorZone::GetValue( int index ) const
{
	TWK_ASSERT( index >= 0 && index < ValueCount );
	return Values[index];
}

const IVerticalSeparatorZone& CVerticalSeparatorZones::GetAt( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetSize() );
	return zones[static_cast<size_t>( index )];
}

void CVerticalSeparatorZones::Offset( int dx )
{
	for( CVerticalSeparatorZone& zone : zones ) {
		zone.Values[2] += dx;
		zone.Values[3] += dx;
	}
}

CLineMarkingInfoImpl::CLineMarkingInfoImpl( CFieldMarkingDescription* description ) : Description( description )
{
	TWK_ASSERT( description != nullptr );
}

void CLineMarkingInfoImpl::GetLineRects( Twk::CArray<Twk::CRect>& rects ) const
{
	rects.clear();
	for( const CMarkingLinePiece& piece : Description->Pieces ) {
		rects.push_back( piece.Rect );
	}
}

// Changes the held description itself. The stored Width and Height of the cells stay, but line
// qualities and erasure are then taken at the new place, and the eraser asserts that every
// non-empty piece lies inside the image.
void CLineMarkingInfoImpl::Offset( int dx, int dy )
{
	for( CMarkingLinePiece& piece : Description->Pieces ) {
		piece.Rect.Offset( dx, dy );
	}
	for( CMarkingCell& cell : Description->Cells ) {
		cell.Rect.Offset( dx, dy );
	}
	Description->TopLineRect.Offset( dx, dy );
	Description->BottomLineRect.Offset( dx, dy );
	Zones.Offset( dx );
}

// Quality 50 is the break-even point: a 3 by 40 piece of quality 90 adds 40 * 120 = 4800, one of
// quality 30 takes away 2400. Cells only cost, a 20 by 30 one 30000, so a marking has to earn its
// cells with good lines.
int64_t ScoreMarking( CFieldMarkingImageData& data, const CFieldMarkingDescription& description )
{
	int64_t score = 0;
	for( const CMarkingLinePiece& piece : description.Pieces ) {
		const Twk::CRect& r = piece.Rect;
		int quality = 0;
		if( r.Height() > r.Width() ) {
			quality = CalculateLineQuality( &data, r );
		} else {
			// Swapping the coordinates turns a lying piece into a standing one on the transposed
			// data: left 10, top 50, right 90, bottom 53 becomes left 50, top 10, right 53, bottom
			// 90. Square pieces take this way too.
			quality = CalculateLineQuality( data.GetTransposedData().Ptr(), Twk::CRect( r.top, r.left, r.bottom, r.right ) );
		}
		score += ( quality - NeutralQuality ) * Area( r );
	}
	for( const CMarkingCell& cell : description.Cells ) {
		// The 64-bit constant stands first, so the whole product is computed in 64 bits.
		score -= NeutralQuality * cell.Width * cell.Height;
	}
	return score;
}

// Each rule is written for both orders of its pair with the sign turned, so swapping the arguments
// does not change the winner. The comb rule can only speak for the partitioned frame and otherwise
// falls through to the scores; the series rule, once it applies, settles the pair either way.
int64_t CompareMarkings( CFieldMarkingImageData& data, const CFieldMarkingDescription& a, const CFieldMarkingDescription& b )
{
	const TFieldMarkingType ta = a.Params.Type;
	const TFieldMarkingType tb = b.Params.Type;
	if( ta == FramedCombType && tb == PartitionedFrameType && CombRule( a, b ) == -1 ) {
		return -1;
	}
	if( ta == PartitionedFrameType && tb == FramedCombType && CombRule( b, a ) == -1 ) {
		return 1;
	}
	if( ta == CharBoxesType && tb == FrameType && SeriesRuleApplies( a, b ) ) {
		return SeriesRuleFavoursSeries( a ) ? 1 : -1;
	}
	if( ta == FrameType && tb == CharBoxesType && SeriesRuleApplies( b, a ) ) {
		return SeriesRuleFavoursSeries( b ) ? -1 : 1;
	}
	return ScoreMarking( data, a ) - ScoreMarking( data, b );
}

CLineMarkingProcessorImpl::CLineMarkingProcessorImpl()
{
	Params.Type = 0;
}

void CLineMarkingProcessorImpl::AddMarkingType( int type )
{
	const Twk::CCriticalSectionLock turn( callSection );
	// HasMarkingType enters the same critical section again on this thread, so the section has to
	// allow its owner to re-enter.
	if( !HasMarkingType( type ) ) {
		MarkingTypes.Add( type );
	}
}

void CLineMarkingProcessorImpl::RemoveMarkingType( int type )
{
	const Twk::CCriticalSectionLock turn( callSection );
	const int32_t* found = std::find( MarkingTypes.begin(), MarkingTypes.end(), type );
	if( found == MarkingTypes.end() ) {
		return;
	}
	// The later types move down one place instead of the last filling the hole, because list order
	// decides ties. Removing 11 from 2, 11, 14 gives 2, 14, 14, and the truncation drops the last.
	for( int i = static_cast<int>( found - MarkingTypes.begin() ); i + 1 < MarkingTypes.Size(); i++ ) {
		MarkingTypes[i] = MarkingTypes[i + 1];
	}
	MarkingTypes.Truncate( MarkingTypes.Size() - 1 );
}

bool CLineMarkingProcessorImpl::HasMarkingType( int type ) const
{
	const Twk::CCriticalSectionLock turn( callSection );
	return std::find( MarkingTypes.begin(), MarkingTypes.end(), type ) != MarkingTypes.end();
}

int CLineMarkingProcessorImpl::GetCellCount() const
{
	const Twk::CCriticalSectionLock turn( callSection );
	// This is the number the host expects; the count of a found marking is read from its info.
	return Params.CellCount;
}

void CLineMarkingProcessorImpl::SetCellCount( int count )
{
	const Twk::CCriticalSectionLock turn( callSection );
	Params.CellCount = count;
}

int CLineMarkingProcessorImpl::GetDividerHeight() const
{
	const Twk::CCriticalSectionLock turn( callSection );
	return Params.DividerHeight;
}

void CLineMarkingProcessorImpl::SetDividerHeight( int height )
{
	const Twk::CCriticalSectionLock turn( callSection );
	Params.DividerHeight = height;
}

void CLineMarkingProcessorImpl::GetColumnShifts( Twk::CArray<int>& shifts ) const
{
	const Twk::CCriticalSectionLock turn( callSection );
	shifts = ColumnShifts;
}

// The members are replaced only in the last assignments, so an exception in an earlier step leaves
// the former image, shifts and resolution together.
void CLineMarkingProcessorImpl::SetImage( IImage* image )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// One resolution stands for both axes, since the same thickness is later used for horizontal
	// and vertical lines.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	const int resolution = info->GetHorizontalResolution();

	const CVerticalSlantCalculator calculator( image );
	const Twk::CPtr<CFieldMarkingImageData> data( new CFieldMarkingImageData( image ) );
	// The slant is measured with the strokes thickened by a hundredth of an
	// inch and the runs no longer than a stroke removed.
	const int u = static_cast<int>( RoundHalfAway( resolution, 100 ) );
	const Twk::CPtr<IImage> expanded = ExpandRLEStrokes( image, u );
	// The estimate is made on the thickened copy, so the thickening is taken off again: an
	// estimate of 8 at 300 dpi, where u is 3, gives 5. The filter length never falls below 1.
	int v = calculator.EstimateStrokeWidth( expanded.Ptr() ) - u;
	if( v < 2 ) {
		v = 1;
	}
	const Twk::CPtr<IImage> filtered = RleStrokesFiltration( expanded.Ptr(), v );
	const Twk::rational slant = calculator.CalculateSlant( filtered.Ptr() );

	Twk::CArray<int> shifts;
	// The slant comes from the cleaned copy, but it is the data of the original image that is
	// straightened, so the finders and the eraser work on the real strokes.
	Twk::CPtr<CFieldMarkingImageData> corrected = data->CreateSlantCorrectedData( slant, shifts );
	ImageData = std::move( corrected );
	ColumnShifts = std::move( shifts );
	Resolution = resolution;
}

// SetImage has to come first, because the finders read ImageData. An empty type list gives null.
Twk::CPtr<ILineMarkingInfo> CLineMarkingProcessorImpl::FindMarking()
{
	const Twk::CCriticalSectionLock turn( callSection );
	// Line thicknesses of a hundredth of an inch of this image's resolution.
	const int thickness = std::max( static_cast<int>( RoundHalfAway( Resolution, 100 ) ), 1 );
	Params.Thickness1 = thickness;
	Params.Thickness2 = thickness;

	Twk::CArray<Twk::CPtr<CFieldMarkingDescription>> descriptions;
	for( const int32_t type : MarkingTypes ) {
		// Each finder gets its own copy, so the host's cell count and divider height in Params
		// stay as they were set for the next type and the next search.
		CFieldMarkingParams params = Params;
		params.Type = type;
		const std::unique_ptr<CFieldMarkingFinder> finder = CFieldMarkingFinder::Create( ImageData.Ptr(), params );
		// A description is made only after a successful Find, since it is built from the lines
		// which that search collected.
		if( finder->Find() ) {
			descriptions.push_back( finder->CreateDescription() );
		}
	}
	if( descriptions.empty() ) {
		return nullptr;
	}
	// From the last pair to the first; the earlier wins ties.
	while( descriptions.size() >= 2 ) {
		const size_t a = descriptions.size() - 2;
		const size_t b = descriptions.size() - 1;
		// Only a strictly negative result replaces the earlier one. With three descriptions the
		// second meets the third, the winner takes the second place and then meets the first.
		if( CompareMarkings( *ImageData, *descriptions[a], *descriptions[b] ) < 0 ) {
			descriptions[a] = descriptions[b];
		}
		descriptions.pop_back();
	}
	return Twk::CPtr<ILineMarkingInfo>( new CLineMarkingInfoImpl( descriptions[0].Ptr() ) );
}

const CFieldMarkingDescription& CLineMarkingProcessorImpl::DescriptionOf( ILineMarkingInfo* info ) const
{
	// The cast gives null for a null info or one of another implementation, and the assertion
	// stops both. The returned reference lives only as long as the info.
	const CLineMarkingInfoImpl* impl = dynamic_cast<const CLineMarkingInfoImpl*>( info );
	TWK_ASSERT( impl != nullptr );
	return *impl->Description;
}

// The pieces are applied to the current field, so the info should stem from the last image set.
// The thicknesses are those stored in the description, not the present Params.
Twk::CPtr<IImage> CLineMarkingProcessorImpl::Erase( const CFieldMarkingDescription& description ) const
{
	TWK_ASSERT( ImageData != nullptr );
	CSeparatorsEraser eraser( ImageData->GetImage(), description.Pieces, description.Params.Thickness1, description.Params.Thickness2 );
	return eraser.Erase();
}

Twk::CPtr<IImage> CLineMarkingProcessorImpl::EraseSeparators( ILineMarkingInfo* info )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( ImageData != nullptr );
	return Erase( DescriptionOf( info ) );
}

void CLineMarkingProcessorImpl::EvaluateMarking( ILineMarkingInfo* info, CLineMarkingStatistics& statistics )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( ImageData != nullptr );
	const CFieldMarkingDescription& description = DescriptionOf( info );
	const Twk::CPtr<IImage> erased = Erase( description );
	// Counting after the erasure still sees the full field, because the eraser rewrites a work
	// copy.
	const int64_t before = BlackPixels( ImageData->GetImage() );
	const int64_t after = BlackPixels( erased.Ptr() );
	int64_t covered = 0;
	for( const CMarkingLinePiece& piece : description.Pieces ) {
		covered += Area( piece.Rect );
	}
	for( const CMarkingCell& cell : description.Cells ) {
		covered += int64_t{ cell.Width } * cell.Height;
	}
	// This is the score that lines of quality 100 alone would reach on the covered area; the lower
	// limit of 1 avoids a division by zero when nothing is covered.
	const int64_t w = std::max<int64_t>( NeutralQuality * covered, 1 );
	const int64_t score = ScoreMarking( *ImageData, description );
	// 100 score / W rounded half up, the floor also below zero.
	statistics.Confidence = static_cast<int32_t>( FloorDivide( 200 * score + w, 2 * w ) );
	// The percentage is cut, not rounded: 57 of 200 pixels left give 28. A blank field gives 0.
	statistics.RemainingBlackPercent = static_cast<int32_t>( after * 100 / std::max<int64_t>( before, 1 ) );
}

// The host creates the object by this string, so changing it breaks the lookup.
TWK_REGISTER_CLASS( CLineMarkingProcessorImpl, u"Image.LineMarkingProcessor" );

} // namespace Image
