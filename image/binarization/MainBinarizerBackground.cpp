// The smooth background of the main binarizer's threshold map, before the
// cells' tables complete it: undecided points joined to the paper beside the
// text edges by steps between neighbouring points that no edge could make
// are paper, however dark their light, and take a threshold below their own
// level. Undecided points that no such path reaches (inside dark objects
// ringed by steep steps, and near pictures) are left to the tables.
#include "image/binarization/MainBinarizer.h"

#include "image/binarization/BinarizationRows.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace {

// Steps are taken between map points two pixels apart: a step of at most
// the gradient threshold is at most half the slope the edge search takes
// for an edge. Before any edge search (the stages' tests) this threshold
// serves.
constexpr int DefaultGradientThreshold = 10;
// The background's threshold is its level times the ratio of the text
// edges' thresholds to the paper beside them, in 1/256, kept within these.
constexpr int RatioUnit = 256;
constexpr int MinBackgroundRatio = 64;
constexpr int MaxBackgroundRatio = 240;
// Rejected objects of at least this many pixels are the edges of a picture,
// which covers their box; smaller ones are specks.
constexpr int PictureEdgePixels = 64;

// Sets of runs of open points, joined as the rows are walked; a set is
// seeded when one of its runs touches the paper beside a text edge.
class CRunSets {
public:
	int Add()
	{
		parent.push_back( static_cast<int32_t>( parent.size() ) );
		seeded.push_back( 0 );
		return static_cast<int>( parent.size() ) - 1;
	}
	int Find( int run )
	{
		while( parent[static_cast<size_t>( run )] != run ) {
			int32_t& up = parent[static_cast<size_t>( run )];
			up = parent[static_cast<size_t>( up )];
			run = up;
		}
		return run;
	}
	void Unite( int a, int b )
	{
		a = Find( a );
		b = Find( b );
		if( a != b ) {
			parent[static_cast<size_t>( b )] = a;
			seeded[static_cast<size_t>( a )] |= seeded[static_cast<size_t>( b )];
		}
	}
	void Seed( int run ) { seeded[static_cast<size_t>( Find( run ) )] = 1; }
	bool IsSeeded( int run ) { return seeded[static_cast<size_t>( Find( run ) )] != 0; }

private:
	Twk::CArray<int32_t> parent;
	Twk::CArray<uint8_t> seeded;
};

bool IsThreshold( uint8_t point )
{
	return point != CThresholdMap::Unknown && point != CThresholdMap::Undecided;
}

} // namespace

Twk::CArray<uint8_t> CMainBinarizer::FindPictureCells() const
{
	Twk::CArray<uint8_t> pictures( cellTables.size(), 0 );
	for( const CEdgeObject* object = edgeObjects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		if( object->Class != 0 || object->PixelCount < PictureEdgePixels ) {
			continue;
		}
		const Twk::CRect& rect = object->Rect;
		for( int r = rect.top / CellSide; r <= ( rect.bottom - 1 ) / CellSide; r++ ) {
			for( int c = rect.left / CellSide; c <= ( rect.right - 1 ) / CellSide; c++ ) {
				pictures[static_cast<size_t>( r * gridColumns + c )] = 1;
			}
		}
	}
	return pictures;
}

void CMainBinarizer::FillBackgroundPoints( IImage* smoothed, CThresholdMap& map )
{
	TWK_ASSERT( map.Width == mapWidth && map.Height == mapHeight );
	const int step = extractionThresholds.empty() ? DefaultGradientThreshold : extractionThresholds.back();
	const Twk::CArray<uint8_t> pictures = FindPictureCells();
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( smoothed );
	const int width = map.Width;
	// The levels of a map row's points (their first pixels) and of the row above.
	Twk::CArray<uint8_t> levels( static_cast<size_t>( width ) );
	Twk::CArray<uint8_t> levelsAbove( static_cast<size_t>( width ) );
	const auto readLevels = [&]( int j ) {
		const CHeldGrayLine line( *reader, 2 * j );
		for( int i = 0; i < width; i++ ) {
			levels[static_cast<size_t>( i )] = line.Get()[2 * i];
		}
	};
	const auto isOpen = [&]( int i, int j, uint8_t point ) {
		return point == CThresholdMap::Undecided && pictures[static_cast<size_t>( 2 * j / CellSide * gridColumns + 2 * i / CellSide )] == 0;
	};
	const auto smooth = [step]( int a, int b ) { return std::abs( a - b ) <= step; };

	// The runs of open points along the rows, smooth steps within each,
	// joined to the runs above by smooth steps; the seeds, and the ratios of
	// their text thresholds to their levels.
	CRunSets sets;
	Twk::CArray<int32_t> runs( static_cast<size_t>( width ), -1 );
	Twk::CArray<int32_t> runsAbove( static_cast<size_t>( width ), -1 );
	Twk::CArray<int64_t> ratios( RatioUnit, 0 );
	int64_t seeds = 0;
	for( int j = 0; j < map.Height; j++ ) {
		readLevels( j );
		const uint8_t* points = map.Row( j );
		const uint8_t* up = j > 0 ? map.Row( j - 1 ) : nullptr;
		const uint8_t* down = j + 1 < map.Height ? map.Row( j + 1 ) : nullptr;
		for( int i = 0; i < width; i++ ) {
			const size_t at = static_cast<size_t>( i );
			if( !isOpen( i, j, points[i] ) ) {
				runs[at] = -1;
				continue;
			}
			const int p = levels[at];
			runs[at] = i > 0 && runs[at - 1] >= 0 && smooth( p, levels[at - 1] ) ? runs[at - 1] : sets.Add();
			if( runsAbove[at] >= 0 && smooth( p, levelsAbove[at] ) ) {
				sets.Unite( runs[at], runsAbove[at] );
			}
			// Paper beside a text edge: a neighbour's threshold below the level.
			for( const uint8_t neighbour : { i > 0 ? points[i - 1] : uint8_t{ 0 }, i + 1 < width ? points[i + 1] : uint8_t{ 0 },
					 up != nullptr ? up[i] : uint8_t{ 0 }, down != nullptr ? down[i] : uint8_t{ 0 } } ) {
				if( IsThreshold( neighbour ) && neighbour < p ) {
					sets.Seed( runs[at] );
					ratios[static_cast<size_t>( neighbour * RatioUnit / p )]++;
					seeds++;
					break;
				}
			}
		}
		std::swap( runs, runsAbove );
		std::swap( levels, levelsAbove );
	}
	if( seeds == 0 ) {
		return;
	}
	int ratio = 0;
	for( int64_t counted = 0; ratio < RatioUnit - 1 && 2 * ( counted + ratios[static_cast<size_t>( ratio )] ) < seeds; ratio++ ) {
		counted += ratios[static_cast<size_t>( ratio )];
	}
	ratio = std::clamp( ratio, MinBackgroundRatio, MaxBackgroundRatio );

	// The same runs once more, numbered in the same order: the points of
	// seeded sets take the ratio of their level.
	int next = 0;
	for( int j = 0; j < map.Height; j++ ) {
		readLevels( j );
		uint8_t* points = map.Row( j );
		int run = -1;
		for( int i = 0; i < width; i++ ) {
			const size_t at = static_cast<size_t>( i );
			if( !isOpen( i, j, points[i] ) ) {
				run = -1;
				continue;
			}
			const int p = levels[at];
			run = run >= 0 && smooth( p, levels[at - 1] ) ? run : next++;
			if( sets.IsSeeded( run ) ) {
				points[i] = static_cast<uint8_t>( std::clamp( p * ratio / RatioUnit, 1, 254 ) );
			}
		}
	}
}

} // namespace Image
