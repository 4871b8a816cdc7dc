/*
 * Splits layers of text areas at wide blank gaps until the wanted number of layers is reached or
 * the best remaining gap is too small. FindLayerSplit gathers a layer's areas into groups, the
 * groups into bands by rows and by columns, and keeps the cut that leaves more white space.
 * SplitLayersByGaps carries out these cuts best first and puts the candidates of both halves back
 * into its ranked list. Rectangles, areas and clusters share the layer number as index and must
 * grow together. A split names its areas by position, so a layer must not be reordered between
 * finding its cut and making it.
 */
#include "image/text/TextMaskColorSplit.h"

#include <algorithm>

namespace Image {

namespace {

// Both limits are exclusive: a gap of 29 columns counts as near, one of 30 does not.
constexpr int NearX = 30;
constexpr int NearY = 32;
// The least score, in pixels of white space, for which a layer is still cut.
constexpr int LeastWhiteSpace = 10000;

// The gap along one axis; negative when the spans overlap.
int Gap( int aStart, int aEnd, int bStart, int bEnd )
{
	// Spans 10-20 and 25-40 first give 10 - 40 = -30, then 25 - 20 = 5; in swapped order the first
	// difference is already 5.
	const int gap = aStart - bEnd;
	return gap < 0 ? bStart - aEnd : gap;
}

Twk::CRect Union( const Twk::CRect& a, const Twk::CRect& b )
{
	return Twk::CRect( std::min( a.left, b.left ), std::min( a.top, b.top ), std::max( a.right, b.right ), std::max( a.bottom, b.bottom ) );
}

// Bands of groups along one axis: a group starting at or past the band's end
// opens the next.
template<class TStart, class TEnd>
Twk::CArray<CTextLayerBand> MakeBands( const Twk::CArray<CTextMaskAreaGroup>& groups, TStart start, TEnd end )
{
	Twk::CArray<CTextLayerBand> bands;
	for( size_t g = 0; g < groups.size(); g++ ) {
		const Twk::CRect& rect = groups[g].Rect;
		// Needs the groups sorted by start. Spans 0-10, 5-20 and 20-30 make the bands 0-20 and
		// 20-30: the second widens the first band, the third only touches it.
		if( bands.empty() || start( rect ) >= end( bands.back().Rect ) ) {
			bands.push_back( CTextLayerBand{ rect, { static_cast<int>( g ) } } );
		} else {
			bands.back().Rect = Union( bands.back().Rect, rect );
			bands.back().Groups.push_back( static_cast<int>( g ) );
		}
	}
	return bands;
}

// The best cut between bands; score( first, second ) in 32 bits.
template<class TScore>
int FindBandCut( const Twk::CArray<CTextMaskAreaGroup>& groups, const Twk::CArray<CTextLayerBand>& bands, TScore score, CTextLayerSplit& split )
{
	// Nothing to cut; split is left as it was.
	if( bands.size() < 2 ) {
		return -1;
	}
	int best = -1;
	size_t bestCut = 0;
	Twk::CRect bestFirst;
	Twk::CRect bestSecond;
	for( size_t k = 0; k + 1 < bands.size(); k++ ) {
		Twk::CRect first = bands[0].Rect;
		for( size_t i = 1; i <= k; i++ ) {
			first = Union( first, bands[i].Rect );
		}
		Twk::CRect second = bands[k + 1].Rect;
		for( size_t i = k + 2; i < bands.size(); i++ ) {
			second = Union( second, bands[i].Rect );
		}
		const int value = score( first, second );
		// The first cut is taken whatever its score, so a cut is always recorded; on a tie the
		// earlier one stays.
		if( k == 0 || value > best ) {
			best = value;
			bestCut = k;
			bestFirst = first;
			bestSecond = second;
		}
	}
	split.FirstPart = bestFirst;
	split.SecondPart = bestSecond;
	split.Score = best;
	split.Moved.clear();
	// Group numbers are turned into area positions here, so the result outlives a later sorting of
	// the groups.
	for( size_t b = bestCut + 1; b < bands.size(); b++ ) {
		for( const int g : bands[b].Groups ) {
			const Twk::CArray<int>& members = groups[static_cast<size_t>( g )].Members;
			split.Moved.insert( split.Moved.end(), members.begin(), members.end() );
		}
	}
	return best;
}

} // namespace

bool AreTextMaskRectsNear( const Twk::CRect& a, const Twk::CRect& b )
{
	return Gap( a.left, a.right, b.left, b.right ) < NearX && Gap( a.top, a.bottom, b.top, b.bottom ) < NearY;
}

int FindColumnGapSplit( Twk::CArray<CTextMaskAreaGroup>& groups, int height, CTextLayerSplit& split )
{
	std::stable_sort( groups.begin(), groups.end(), []( const CTextMaskAreaGroup& a, const CTextMaskAreaGroup& b ) {
		return a.Rect.left != b.Rect.left ? a.Rect.left < b.Rect.left : a.Rect.top < b.Rect.top;
	} );
	const Twk::CArray<CTextLayerBand> bands =
		MakeBands( groups, []( const Twk::CRect& r ) { return r.left; }, []( const Twk::CRect& r ) { return r.right; } );
	return FindBandCut( groups, bands,
		[height]( const Twk::CRect& p1, const Twk::CRect& p2 ) {
			// White space beside each part over its own width, plus the gap at full height. At
			// height 100, parts of 200 x 40 and 100 x 60 with 50 columns between them give 12000 +
			// 4000 + 5000 = 21000.
			return ( height - p1.Height() ) * p1.Width() + ( height - p2.Height() ) * p2.Width() + ( p2.left - p1.right ) * height;
		},
		split );
}

int FindRowGapSplit( Twk::CArray<CTextMaskAreaGroup>& groups, int width, CTextLayerSplit& split )
{
	std::stable_sort( groups.begin(), groups.end(), []( const CTextMaskAreaGroup& a, const CTextMaskAreaGroup& b ) {
		return a.Rect.top != b.Rect.top ? a.Rect.top < b.Rect.top : a.Rect.left < b.Rect.left;
	} );
	const Twk::CArray<CTextLayerBand> bands =
		MakeBands( groups, []( const Twk::CRect& r ) { return r.top; }, []( const Twk::CRect& r ) { return r.bottom; } );
	return FindBandCut( groups, bands,
		[width]( const Twk::CRect& p1, const Twk::CRect& p2 ) {
			// The same measure turned by a quarter: two parts as wide as a layer of 300 need a gap
			// of 34 rows to reach the least score, as 33 give only 9900.
			return ( width - p1.Width() ) * p1.Height() + ( width - p2.Width() ) * p2.Height() + ( p2.top - p1.bottom ) * width;
		},
		split );
}

void FindLayerSplit( Twk::CArray<CTextMaskArea>& areas, const Twk::CRect& rect, CTextLayerSplit& split )
{
	const int width = rect.Width();
	const int height = rect.Height();
	// This reorders the caller's array, and Moved refers to the new order.
	std::stable_sort( areas.begin(), areas.end(), []( const CTextMaskArea& a, const CTextMaskArea& b ) {
		return a.Rect.top != b.Rect.top ? a.Rect.top < b.Rect.top : a.Rect.left < b.Rect.left;
	} );
	Twk::CArray<CTextMaskAreaGroup> groups;
	for( size_t q = 0; q < areas.size(); q++ ) {
		const Twk::CRect& a = areas[q].Rect;
		Twk::CArray<int> near;
		for( size_t g = 0; g < groups.size(); g++ ) {
			const Twk::CRect& r = groups[g].Rect;
			// Nearness is measured to the group's whole rectangle, so an area may qualify though
			// it is far from each single member.
			if( AreTextMaskRectsNear( a, r ) ) {
				near.push_back( static_cast<int>( g ) );
			}
		}
		groups.push_back( CTextMaskAreaGroup{ a, areas[q].Color, { static_cast<int>( q ) } } );
		if( !near.empty() ) {
			// The new group goes last, which keeps the list of group numbers ascending.
			near.push_back( static_cast<int>( groups.size() ) - 1 );
			MergeAreaGroups( groups, near );
		}
	}
	split.Moved.clear();
	split.Score = -1;
	// A single group leaves no gap to cut; the score of -1 keeps the layer from being split.
	if( groups.size() == 1 ) {
		split.FirstPart = split.SecondPart = groups[0].Rect;
		return;
	}
	CTextLayerSplit rows;
	CTextLayerSplit columns;
	const int r = FindRowGapSplit( groups, width, rows );
	const int c = FindColumnGapSplit( groups, height, columns );
	// The assignment below replaces the whole record, so the layer number is carried across it.
	// Columns win a tie.
	const int layer = split.Layer;
	split = r > c ? rows : columns;
	split.Score = std::max( r, c );
	split.Layer = layer;
}

void InsertLayerSplits( const CTextLayerSplit& first, const CTextLayerSplit& second, Twk::CArray<CTextLayerSplit>& splits, int start )
{
	const CTextLayerSplit* order[2] = { &second, &first };
	// The higher score has to be placed first, because the walk below goes through the list only
	// once.
	if( first.Score > second.Score ) {
		std::swap( order[0], order[1] );
	}
	size_t next = 0;
	for( size_t p = static_cast<size_t>( std::max( start, 0 ) ); p < splits.size() && next < 2; p++ ) {
		// Scores 50, 30, 10 with start 1 and new scores 40 and 20 become 50, 40, 30, 20, 10. An
		// equal score already in the list stays ahead, and a split of -1 is not entered.
		if( splits[p].Score < order[next]->Score && order[next]->Score != -1 ) {
			splits.insert( splits.begin() + static_cast<std::ptrdiff_t>( p ), *order[next] );
			next++;
		}
	}
	for( ; next < 2; next++ ) {
		if( order[next]->Score != -1 ) {
			splits.push_back( *order[next] );
		}
	}
}

void SplitLayersByGaps( int layerCount, Twk::CArray<Twk::CRect>& rects, Twk::CArray<Twk::CArray<CTextMaskArea>>& areas,
	Orlix::CClusteringResult& clustering )
{
	int count = static_cast<int>( rects.size() );
	if( layerCount <= count ) {
		return;
	}
	Twk::CArray<CTextLayerSplit> splits( static_cast<size_t>( count ) );
	for( int i = 0; i < count; i++ ) {
		splits[static_cast<size_t>( i )].Layer = i;
		FindLayerSplit( areas[static_cast<size_t>( i )], rects[static_cast<size_t>( i )], splits[static_cast<size_t>( i )] );
	}
	std::stable_sort( splits.begin(), splits.end(), []( const CTextLayerSplit& a, const CTextLayerSplit& b ) { return a.Score > b.Score; } );
	// Each cut adds one layer, so candidates beyond the number still wanted can never have their
	// turn: from 3 layers to 5, two are enough.
	splits.resize( static_cast<size_t>( std::min( layerCount - count, count ) ) );
	for( size_t p = 0; p < splits.size(); p++ ) {
		// A copy, since the insertions at the end of this pass may move the list's elements.
		const CTextLayerSplit split = splits[p];
		// The list falls in score, so no later candidate can pass either.
		if( split.Score < LeastWhiteSpace ) {
			break;
		}
		const size_t j = static_cast<size_t>( split.Layer );
		const int k = count;
		rects[j] = split.FirstPart;
		rects.push_back( split.SecondPart );
		Twk::CArray<CTextMaskArea> moved;
		Twk::CArray<char> isMoved( areas[j].size(), 0 );
		for( const int q : split.Moved ) {
			const CTextMaskArea& area = areas[j][static_cast<size_t>( q )];
			moved.push_back( area );
			// The area's entry in the clustering follows it to the new layer k.
			clustering.Data[static_cast<size_t>( area.Index )] = k;
			isMoved[static_cast<size_t>( q )] = 1;
		}
		Twk::CArray<CTextMaskArea> staying;
		for( size_t q = 0; q < areas[j].size(); q++ ) {
			if( isMoved[q] == 0 ) {
				staying.push_back( areas[j][q] );
			}
		}
		areas[j].swap( staying );
		areas.push_back( std::move( moved ) );
		// Both halves keep the same mean; the new centre gets unit dispersions, zero weight and a
		// norm taken from that mean. It lands at index k only if there was one cluster for each
		// layer before.
		Orlix::CClusterCenter centre( clustering.Clusters[j].Mean );
		centre.Disp = Orlix::CFloatVector( centre.Mean.Size(), 1.f );
		centre.Norm = ClusterCenterDotProduct( centre.Mean.GetDesc(), centre.Mean.GetDesc() );
		centre.Weight = 0;
		clustering.Clusters.push_back( centre );
		count = k + 1;
		clustering.ClusterCount = count;
		CTextLayerSplit a;
		a.Layer = static_cast<int>( j );
		FindLayerSplit( areas[j], rects[j], a );
		CTextLayerSplit b;
		b.Layer = k;
		FindLayerSplit( areas[static_cast<size_t>( k )], rects[static_cast<size_t>( k )], b );
		// Starting behind p keeps finished entries untouched, even when a half scores higher than
		// they did.
		InsertLayerSplits( a, b, splits, static_cast<int>( p ) + 1 );
		// Keeps the finished entries and as many candidates as layers are still wanted; once the
		// count is reached nothing follows p and the loop ends.
		splits.resize( std::min( splits.size(), p + 1 + static_cast<size_t>( layerCount - count ) ) );
	}
}

} // namespace Image
