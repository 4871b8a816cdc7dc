// The frame finder's search: horizontal candidates below and above the
// field's middle row, vertical candidates for every pair of them, and the
// best-scoring combination of one candidate (or none) per side.
#include "image/forms/FrameFieldMarkingFinder.h"

#include "image/forms/FrameLineDetection.h"
#include "image/module/StaticTables.h"

#include "framework/Rational.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace {

// Types that search the top and the sides, and those that search the
// bottom.
bool SearchesFrame( TFieldMarkingType type )
{
	return type == 2 || type == 11 || type == 13 || type == 14;
}

// A type in neither function makes Run skip both horizontal and vertical searches, so the lists
// keep just their missing entries and Run returns false.
bool SearchesBottom( TFieldMarkingType type )
{
	return SearchesFrame( type ) || type == 1 || type == 12;
}

// A candidate line of one side and its quality, measured once per search;
// the first entry of every list is the missing line.
struct CCandidate {
	// Owned by its list while combinations are scored through raw pointers; Run moves the four
	// chosen lines to the finder afterwards, and the others are destroyed with the search.
	std::unique_ptr<CMarkingLine> Line;
	int Quality = 0;
};
using CCandidateList = Twk::CArray<CCandidate>;

// The mean of two thicknesses, the one present, or the fallback.
int CombinedThickness( const CMarkingLine* a, const CMarkingLine* b, int fallback )
{
	if( a != nullptr && b != nullptr ) {
		// The division drops the half: thicknesses 3 and 4 give 3.
		return ( a->Thickness + b->Thickness ) / 2;
	}
	return a != nullptr ? a->Thickness : b != nullptr ? b->Thickness : fallback;
}

// 2 (|dx| + |dy|) / the shorter of the two lines' bounding extents.
double CornerPenalty( const CMarkingLine& horizontal, const CMarkingLine& vertical, int dx, int dy )
{
	const int extent = std::min( horizontal.Bounds.Width(), vertical.Bounds.Height() );
	// Dividing by the extent makes the same offset weigh more on short lines: dx 3 and dy 2 cost
	// 0.1 on an extent of 100, but 0.2 on one of 50.
	return 2.0 * ( std::abs( dx ) + std::abs( dy ) ) / extent;
}

} // namespace

int MissingFrameLineQuality()
{
	// The frame finder's fraction of a clean line.
	return static_cast<int>( ( Twk::rational( 100 ) * FrameFieldMarkingFractions[0] ).Floor() );
}

// Adds a penalty for each corner whose two lines are present and one for each side's quality, then
// scales the total to a score. With qualities 90, 80, 100 and 100 the sides cost 0.3; one corner
// costing 0.1 brings the penalty to 0.4 and the score to 11.6 / 12, about 0.967. Widely separated
// corners can push the score below zero.
double ScoreFrameCombination( const CFrameCombination& combination )
{
	const CMarkingLine* b = combination.Bottom;
	const CMarkingLine* t = combination.Top;
	const CMarkingLine* l = combination.Left;
	const CMarkingLine* r = combination.Right;
	if( l != nullptr && r != nullptr && l->Bounds.right >= r->Bounds.left ) {
		// Zero rules the combination out, because Run accepts only scores strictly above its
		// starting best of 0. Touching lines count as overlapping too.
		return 0;
	}
	if( b != nullptr && t != nullptr && b->Bounds.top <= t->Bounds.bottom ) {
		return 0;
	}
	double penalty = 0;
	if( b != nullptr && l != nullptr ) {
		penalty += CornerPenalty( *b, *l, b->Bounds.left - l->Bounds.left, l->Bounds.bottom - b->Bounds.bottom );
	}
	if( b != nullptr && r != nullptr ) {
		penalty += CornerPenalty( *b, *r, b->Bounds.right - r->Bounds.right, r->Bounds.bottom - b->Bounds.bottom );
	}
	if( t != nullptr && l != nullptr ) {
		penalty += CornerPenalty( *t, *l, t->Bounds.left - l->Bounds.left, l->Bounds.top - t->Bounds.top );
	}
	if( t != nullptr && r != nullptr ) {
		penalty += CornerPenalty( *t, *r, t->Bounds.right - r->Bounds.right, r->Bounds.top - t->Bounds.top );
	}
	// A missing side is charged here as well, through the quality RateCandidates gave it. A found
	// line rated below that value therefore scores worse than leaving its side empty, other sides
	// being equal.
	for( const int quality : { combination.BottomQuality, combination.TopQuality, combination.LeftQuality, combination.RightQuality } ) {
		penalty += ( 100.0 - quality ) / 100.0;
	}
	return ( 12.0 - penalty ) / 12.0;
}

// The state of one Find: the image, its projections and the four lists.
class CFrameFieldMarkingFinder::CSearch {
public:
	CSearch( CFrameFieldMarkingFinder& finder, CFieldMarkingImageData& data ) :
		finder( finder ), data( data ), width( data.GetWidth() ), height( data.GetHeight() ), rowProfile( data.GetRowProfile() )
	{
		// Entry 0 stands for the missing line, so the loops in Run also cover sides where nothing
		// was found, and a list of size 1 means that its search found none.
		for( CCandidateList* list : { &bottoms, &tops, &lefts, &rights } ) {
			list->emplace_back();
		}
	}

	bool Run();

private:
	CFrameFieldMarkingFinder& finder;
	CFieldMarkingImageData& data;
	const int width;
	const int height;
	const CProfile& rowProfile;
	int rowMaximum = 0;
	CCandidateList bottoms;
	CCandidateList tops;
	CCandidateList lefts;
	CCandidateList rights;

	int MiddleRow( TFieldMarkingType type ) const;
	void SearchHorizontal( int from, int to, THorizontalSide side, CCandidateList& list );
	std::unique_ptr<CMarkingLine> SearchVertical( const CMarkingLine* b, const CMarkingLine* t, bool left );
	int ExpectedHeight( const CMarkingLine* b, const CMarkingLine* t ) const;
	int NeitherLineBound( bool left );
	void RateCandidates();
};

// Gives the row that separates the top search from the bottom search. Row 0 leaves the whole
// height to the bottom search and no room for a top one.
int CFrameFieldMarkingFinder::CSearch::MiddleRow( TFieldMarkingType type ) const
{
	if( type == 1 || type == 12 ) {
		return 0;
	}
	if( !SearchesFrame( type ) ) {
		return -1;
	}
	// The centre of mass of the row projection, summed in 64 bits: a
	// page-sized field passes 2^31.
	int64_t mass = 0;
	int64_t moment = 0;
	for( int y = 0; y < rowProfile.Size(); y++ ) {
		mass += rowProfile[y];
		moment += int64_t{ y } * rowProfile[y];
	}
	// Rounds the mean row half up: equal counts of 10 in rows 2 and 5 give moment 70 and mass 20,
	// so (140 + 20) / 40 = 4. An empty field has no mean and takes row 0 instead of dividing by
	// zero.
	return mass == 0 ? 0 : static_cast<int>( ( 2 * moment + mass ) / ( 2 * mass ) );
}

// Appends up to three lines found in rows [from, to): the strongest, then one from the rows left
// on each side of it. Run must have set rowMaximum first, since a line's projection has to exceed
// half of it.
void CFrameFieldMarkingFinder::CSearch::SearchHorizontal( int from, int to, THorizontalSide side, CCandidateList& list )
{
	TWK_ASSERT( from < to );
	const int minLength = rowMaximum * 50 / 100;
	std::unique_ptr<CMarkingLine> line = DetectHorizontalLine( &data, from, to, minLength, side );
	if( line == nullptr ) {
		const TMarkingCellKind kind = side == THorizontalSide::Bottom ? MCK_Bottom : MCK_Top;
		// Only a failed first search records the searched band as a cell; the two extra searches
		// below may find nothing without leaving a trace.
		finder.Cells.emplace_back( Twk::CRect( 0, from, width, to ), kind );
		return;
	}
	// Both edges are read before the line is moved into the list, after which the local pointer is
	// null.
	const int top = line->Bounds.top;
	const int bottom = line->Bounds.bottom;
	list.push_back( CCandidate{ std::move( line ), 0 } );
	// One more candidate above and one below the first.
	for( const auto& [a, b] : { std::pair{ from, top }, std::pair{ bottom, to } } ) {
		// A line touching the end of the band leaves no rows on that side, and
		// DetectHorizontalLine asserts a non-empty range.
		if( a < b ) {
			if( std::unique_ptr<CMarkingLine> more = DetectHorizontalLine( &data, a, b, minLength, side ) ) {
				list.push_back( CCandidate{ std::move( more ), 0 } );
			}
		}
	}
}

// Estimates how long a vertical line should be, which SearchVertical turns into its minimum
// lengths. With both lines it is their outer distance; otherwise it is the stretch from the first
// to the last row with more than three thicknesses of count, weak rows between them included.
// Strong rows 12 and 91 give 80.
int CFrameFieldMarkingFinder::CSearch::ExpectedHeight( const CMarkingLine* b, const CMarkingLine* t ) const
{
	if( b != nullptr && t != nullptr ) {
		TWK_ASSERT( !b->Bounds.IsEmpty() && !t->Bounds.IsEmpty() );
		return b->Bounds.bottom - t->Bounds.top;
	}
	const int threshold = 3 * finder.Params.Thickness1;
	int first = -1;
	int last = -1;
	for( int y = 0; y < rowProfile.Size(); y++ ) {
		if( rowProfile[y] > threshold ) {
			first = first < 0 ? y : first;
			last = y;
		}
	}
	return first < 0 ? 0 : last - first + 1;
}

// The inner bound of a side's search when neither horizontal line is there,
// from the run of strong columns nearest that side.
int CFrameFieldMarkingFinder::CSearch::NeitherLineBound( bool left )
{
	const CProfile& columns = data.GetColumnProfile();
	int largest = 0;
	for( int x = 0; x < columns.Size(); x++ ) {
		largest = std::max<int>( largest, columns[x] );
	}
	const CNaiveCombFinder comb( &data, Twk::CRect( 0, 0, width, height ), largest / 2 );
	CCandidateRanges ranges;
	comb.FindCandidates( ranges );
	if( left ) {
		// Steps past the first run by its own Last - First: a run from 4 to 10 gives the bound 16,
		// cut to the field's width. Without runs the left quarter is searched.
		return ranges.IsEmpty() ? width / 4 : std::min( 2 * ranges[0].Last - ranges[0].First, width );
	}
	if( ranges.IsEmpty() || ranges.Last().Last == 0 ) {
		return 3 * width / 4;
	}
	// The mirror image of the left case: a run from 90 to 96 gives 84, not below column 0.
	return std::max( 0, 2 * ranges.Last().First - ranges.Last().Last );
}

// Looks for one side line that fits the given pair of horizontal lines, either of which may be
// null. The rows of the rectangle limit which runs are measured, while the length test in
// DetectVerticalLine uses the column projection of the whole field.
std::unique_ptr<CMarkingLine> CFrameFieldMarkingFinder::CSearch::SearchVertical( const CMarkingLine* b, const CMarkingLine* t, bool left )
{
	const int expected = ExpectedHeight( b, t );
	const int h = CombinedThickness( b, t, finder.Params.Thickness1 );
	// The search rectangle reaches three line thicknesses into the field
	// from the ends of the horizontal lines.
	int top = 0;
	int bottom = height;
	if( t != nullptr ) {
		top = t->Bounds.top;
	}
	if( b != nullptr ) {
		bottom = b->Bounds.bottom;
	}
	// The bottom line is preferred for the thickness; when both lines exist, the outermost of
	// their ends is used for the position.
	const CMarkingLine* reference = b != nullptr ? b : t;
	Twk::CRect rect( 0, top, width, bottom );
	if( reference == nullptr ) {
		( left ? rect.right : rect.left ) = NeitherLineBound( left );
	} else if( left ) {
		const int end = t != nullptr && b != nullptr ? std::min( b->Bounds.left, t->Bounds.left ) : reference->Bounds.left;
		// With left ends at 40 and 36 and a bottom thickness of 3, columns 0 to 44 are searched.
		// The clamp matters because DetectVerticalLine asserts that the rectangle stays inside the
		// projection.
		rect.right = std::min( end + 3 * reference->Thickness, width );
	} else {
		const int end = t != nullptr && b != nullptr ? std::max( b->Bounds.right, t->Bounds.right ) : reference->Bounds.right;
		rect.left = std::max( 0, end - 3 * reference->Thickness );
	}
	std::unique_ptr<CMarkingLine> line = DetectVerticalMarkingLine( &data, rect, expected * 90 / 100, left );
	// Without a horizontal line there is no end to centre a band on, so the first result stands.
	if( line == nullptr && reference != nullptr ) {
		// Second attempt: a narrower band centred on the lines' ends, with a
		// lower length.
		int c = 0;
		if( left ) {
			c = t != nullptr && b != nullptr ? std::min( b->Bounds.left, t->Bounds.left ) : reference->Bounds.left;
		} else {
			c = t != nullptr && b != nullptr ? std::max( b->Bounds.right, t->Bounds.right ) : reference->Bounds.right;
		}
		// For an end at 36 and a combined thickness of 3 the band is columns 30 to 41; the rows
		// stay those of the first attempt.
		rect.left = std::max( 0, c - 2 * h );
		rect.right = std::min( c + 2 * h, width );
		line = DetectVerticalMarkingLine( &data, rect, expected * 50 / 100, left );
	}
	return line;
}

// Fills in the quality of every entry, so it must run after the last candidate is added and before
// any combination is scored.
void CFrameFieldMarkingFinder::CSearch::RateCandidates()
{
	const int missing = MissingFrameLineQuality();
	// Horizontal lines are rated on the transposed field, where they stand.
	const bool horizontal = bottoms.size() > 1 || tops.size() > 1;
	// May stay null: the transposed field is read only for horizontal candidates that have a line,
	// and then at least one of the two lists has more than one entry.
	const Twk::CPtr<CFieldMarkingImageData> transposed = horizontal ? data.GetTransposedData() : nullptr;
	for( CCandidateList* list : { &bottoms, &tops, &lefts, &rights } ) {
		for( CCandidate& candidate : *list ) {
			if( candidate.Line == nullptr ) {
				// A missing top therefore costs the full penalty of 1, unlike the other three
				// sides.
				candidate.Quality = list == &tops ? 0 : missing;
			} else if( list == &bottoms || list == &tops ) {
				const Twk::CRect& r = candidate.Line->Bounds;
				candidate.Quality = CalculateLineQuality( transposed.Ptr(), Twk::CRect( r.top, r.left, r.bottom, r.right ) );
			} else {
				candidate.Quality = CalculateLineQuality( &data, candidate.Line->Bounds );
			}
		}
	}
}

bool CFrameFieldMarkingFinder::CSearch::Run()
{
	const TFieldMarkingType type = finder.Params.Type;
	const int middle = MiddleRow( type );
	// Must precede the horizontal searches, which derive their minimum length from this maximum.
	for( int y = 0; y < rowProfile.Size(); y++ ) {
		rowMaximum = std::max<int>( rowMaximum, rowProfile[y] );
	}
	if( SearchesBottom( type ) && height - middle > 0 ) {
		SearchHorizontal( middle, height, THorizontalSide::Bottom, bottoms );
	}
	// At row 0 the top range would be empty, which SearchHorizontal asserts against.
	if( SearchesFrame( type ) && middle >= 1 ) {
		SearchHorizontal( 0, middle, THorizontalSide::Top, tops );
	}
	if( SearchesFrame( type ) ) {
		// The missing entries take part, so a side line can be found with one horizontal line or
		// none. At most 4 bottoms and 4 tops make 16 pairs, hence up to 17 entries in each side
		// list and 4 * 4 * 17 * 17 = 4624 combinations to score. A side line may be scored with a
		// different pair from the one that led to it.
		for( const CCandidate& b : bottoms ) {
			for( const CCandidate& t : tops ) {
				if( std::unique_ptr<CMarkingLine> line = SearchVertical( b.Line.get(), t.Line.get(), true ) ) {
					lefts.push_back( CCandidate{ std::move( line ), 0 } );
				}
				if( std::unique_ptr<CMarkingLine> line = SearchVertical( b.Line.get(), t.Line.get(), false ) ) {
					rights.push_back( CCandidate{ std::move( line ), 0 } );
				}
			}
		}
		if( lefts.size() == 1 ) {
			finder.Cells.emplace_back( Twk::CRect( 0, 0, width, height ), MCK_Left );
		}
		if( rights.size() == 1 ) {
			finder.Cells.emplace_back( Twk::CRect( 0, 0, width, height ), MCK_Right );
		}
	}

	RateCandidates();
	// Strictly greater replaces: ties keep the combination met first.
	double best = 0;
	// Indices in the order bottom, top, left, right. If no score exceeds 0 they all stay at the
	// missing entries.
	size_t chosen[4] = { 0, 0, 0, 0 };
	for( size_t bi = 0; bi < bottoms.size(); bi++ ) {
		for( size_t ti = 0; ti < tops.size(); ti++ ) {
			for( size_t li = 0; li < lefts.size(); li++ ) {
				for( size_t ri = 0; ri < rights.size(); ri++ ) {
					const double score = ScoreFrameCombination( CFrameCombination{ bottoms[bi].Line.get(), tops[ti].Line.get(),
						lefts[li].Line.get(), rights[ri].Line.get(), bottoms[bi].Quality, tops[ti].Quality, lefts[li].Quality, rights[ri].Quality } );
					if( score > best ) {
						best = score;
						chosen[0] = bi;
						chosen[1] = ti;
						chosen[2] = li;
						chosen[3] = ri;
					}
				}
			}
		}
	}

	CFieldMarkingParams& params = finder.Params;
	std::unique_ptr<CMarkingLine> b = std::move( bottoms[chosen[0]].Line );
	std::unique_ptr<CMarkingLine> t = std::move( tops[chosen[1]].Line );
	std::unique_ptr<CMarkingLine> l = std::move( lefts[chosen[2]].Line );
	std::unique_ptr<CMarkingLine> r = std::move( rights[chosen[3]].Line );
	// Updated only now, because ExpectedHeight and SearchVertical read Thickness1 and all pairs
	// must be searched with the same value. A direction without lines keeps its old thickness.
	params.Thickness1 = CombinedThickness( b.get(), t.get(), params.Thickness1 );
	params.Thickness2 = CombinedThickness( l.get(), r.get(), params.Thickness2 );
	finder.bottomLine = std::move( b );
	finder.topLine = std::move( t );
	finder.leftLine = std::move( l );
	finder.rightLine = std::move( r );

	if( !finder.bottomLine && !finder.topLine && !finder.leftLine && !finder.rightLine ) {
		return false;
	}
	// The inside runs between the facing edges of the lines, with the field's border in place of a
	// missing one. Facing edges at 8 and 10 leave a width of 2, which fails for a Thickness2 of 3.
	const int leftEdge = finder.leftLine ? finder.leftLine->Bounds.right : 0;
	const int rightEdge = finder.rightLine ? finder.rightLine->Bounds.left : width;
	const int topEdge = finder.topLine ? finder.topLine->Bounds.bottom : 0;
	const int bottomEdge = finder.bottomLine ? finder.bottomLine->Bounds.top : height;
	return rightEdge - leftEdge > params.Thickness2 && bottomEdge - topEdge > params.Thickness1;
}

CFrameFieldMarkingFinder::CFrameFieldMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params ) :
	CFieldMarkingFinder( data, params )
{
}

CFrameFieldMarkingFinder::~CFrameFieldMarkingFinder() = default;

// The search object lives for this call only; what remains is the four lines, the thicknesses in
// Params and the recorded cells. A repeated call starts from the thicknesses measured before.
bool CFrameFieldMarkingFinder::Find()
{
	CSearch search( *this, Data() );
	return search.Run();
}

Twk::CPtr<CFieldMarkingDescription> CFrameFieldMarkingFinder::CreateDescription() const
{
	Twk::CPtr<CFieldMarkingDescription> description = CFieldMarkingFinder::CreateDescription();
	// Horizontal lines contribute their separate pieces, which follow the slope, whereas side
	// lines are described below by their bounds alone.
	const auto addPieces = [&]( const CMarkingLine* line, int32_t sides ) {
		if( line != nullptr ) {
			for( const Twk::CRect& piece : line->Pieces ) {
				description->Pieces.push_back( CMarkingLinePiece{ piece, sides } );
			}
		}
	};
	const auto addBounds = [&]( const CMarkingLine* line, int32_t sides ) {
		if( line != nullptr && !line->Bounds.IsEmpty() ) {
			description->Pieces.push_back( CMarkingLinePiece{ line->Bounds, sides } );
		}
	};
	addPieces( bottomLine.get(), PS_Above | PS_Below );
	addPieces( topLine.get(), PS_Below );
	addBounds( leftLine.get(), PS_Right );
	addBounds( rightLine.get(), PS_Left );
	if( topLine != nullptr ) {
		description->TopLineRect = topLine->Bounds;
	}
	if( bottomLine != nullptr ) {
		description->BottomLineRect = bottomLine->Bounds;
	}
	return description;
}

// Compacts the list in place: kept never passes i, so no unread range is overwritten. With inner
// edges at 10 and 90, ranges 10 to 12 and 85 to 90 stay, while 9 to 12 and 85 to 91 go. A missing
// line sets no limit on its side.
void CFrameFieldMarkingFinder::ClipRangesToFrame( CCandidateRanges& ranges ) const
{
	int kept = 0;
	for( int i = 0; i < ranges.Size(); i++ ) {
		const CCandidateRange& range = ranges[i];
		if( leftLine != nullptr && range.First < leftLine->Bounds.right ) {
			continue;
		}
		if( rightLine != nullptr && range.Last > rightLine->Bounds.left ) {
			continue;
		}
		ranges[kept++] = range;
	}
	ranges.Truncate( kept );
}

} // namespace Image
