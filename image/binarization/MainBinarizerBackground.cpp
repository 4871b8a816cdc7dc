// The smooth background of the main binarizer's threshold map, before the
// cells' tables complete it: undecided points joined to the paper beside the
// text edges by steps between neighbouring points that no edge could make
// are paper, however dark their light, and take a threshold below their own
// level. Undecided points that no such path reaches (inside dark objects
// ringed by steep steps, and near pictures) are left to the tables.
#include "image/binarization/MainBinarizer.h"

#include "image/binarization/BinarizationRows.h"

#include <emmintrin.h>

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

// A paper point beside a text edge: a neighbour's threshold below its
// level (a threshold is 1 to 254; one below a level is never 255).
bool SeedsBelow( int neighbour, int level )
{
	return neighbour != CThresholdMap::Unknown && neighbour < level;
}

constexpr int Lanes = 16;

// 0xFF in the lanes where |a - b| <= limit.
inline __m128i Within( __m128i a, __m128i b, __m128i limit )
{
	const __m128i difference = _mm_or_si128( _mm_subs_epu8( a, b ), _mm_subs_epu8( b, a ) );
	return _mm_cmpeq_epi8( _mm_subs_epu8( difference, limit ), _mm_setzero_si128() );
}

// 0xFF in the lanes where the neighbour seeds the level.
inline __m128i SeedsBelow( __m128i neighbour, __m128i level )
{
	const __m128i zero = _mm_setzero_si128();
	return _mm_andnot_si128( _mm_or_si128( _mm_cmpeq_epi8( neighbour, zero ), _mm_cmpeq_epi8( _mm_subs_epu8( level, neighbour ), zero ) ),
		_mm_set1_epi8( -1 ) );
}

// The even pixels of a row, 16 from 32.
inline __m128i EvenPixels( const uint8_t* pixels )
{
	const __m128i even = _mm_set1_epi16( 0x00FF );
	const __m128i first = _mm_and_si128( _mm_loadu_si128( reinterpret_cast<const __m128i*>( pixels ) ), even );
	const __m128i second = _mm_and_si128( _mm_loadu_si128( reinterpret_cast<const __m128i*>( pixels + Lanes ) ), even );
	return _mm_packus_epi16( first, second );
}

// A run of open points [Start, End) of a row and its set.
struct CRun {
	int Start;
	int End;
	int Set;
};

// One map row as the background walks it: the points' levels (their first
// pixels) and which points are open (undecided and outside pictures), in
// arrays with a lane of zeros before the row and zeros after it to whole
// blocks; and bit masks, a bit a point: where runs start and end (a point
// not open, or a step from the point before that is not smooth, parts
// them), where a point joins the point above (both open, the step smooth),
// and where a point is a seed.
class CBackgroundRow {
public:
	explicit CBackgroundRow( int width ) :
		width( width ),
		blocks( ( width + Lanes ) / Lanes ),
		levels( Padded() ),
		open( Padded() ),
		points( Padded() ),
		starts( Words() ),
		ends( Words() ),
		joins( Words() ),
		seeds( Words() )
	{
	}

	const uint8_t* Levels() const { return levels.data() + 1; }
	const uint8_t* Points() const { return points.data() + 1; }

	// A row of the map and the row of the smoothed image under it; up and
	// down are the map's rows beside it, readable to the end of the last
	// block (null at the map's edges); cells the picture marks of its cells;
	// above the map row before, prepared (null for none).
	void Prepare( const uint8_t* pixels, const uint8_t* mapRow, const uint8_t* up, const uint8_t* down, const uint8_t* cells, int cellCount,
		const CBackgroundRow* above, int step )
	{
		// The even pixels, 16 from 32 while the row holds them (it holds at
		// least 2 width - 1).
		uint8_t* level = levels.data() + 1;
		int i = 0;
		for( ; 2 * ( i + Lanes ) <= 2 * width - 1; i += Lanes ) {
			_mm_storeu_si128( reinterpret_cast<__m128i*>( level + i ), EvenPixels( pixels + 2 * i ) );
		}
		for( ; i < width; i++ ) {
			level[i] = pixels[2 * i];
		}
		std::copy( mapRow, mapRow + width, points.begin() + 1 );
		// A cell is two blocks wide: the lanes of a block share its picture
		// mark. The zeros past the row are not open.
		for( int b = 0; b < blocks; b++ ) {
			const __m128i undecided = _mm_cmpeq_epi8( Load( points, b ), _mm_set1_epi8( static_cast<char>( CThresholdMap::Undecided ) ) );
			const int cell = std::min( b * Lanes / ( CMainBinarizer::CellSide / 2 ), cellCount - 1 );
			const __m128i outside = cells[cell] == 0 ? _mm_set1_epi8( -1 ) : _mm_setzero_si128();
			_mm_storeu_si128( reinterpret_cast<__m128i*>( open.data() + 1 + b * Lanes ), _mm_and_si128( undecided, outside ) );
		}
		const __m128i limit = _mm_set1_epi8( static_cast<char>( std::min( step, 255 ) ) );
		const __m128i none = _mm_setzero_si128();
		for( int b = 0; b < blocks; b++ ) {
			const size_t word = static_cast<size_t>( b );
			const __m128i level = Load( levels, b );
			const __m128i isOpen = Load( open, b );
			const __m128i wasOpen = LoadBefore( open, b );
			const __m128i smooth = Within( level, LoadBefore( levels, b ), limit );
			const __m128i continued = _mm_and_si128( wasOpen, smooth );
			starts[word] = Mask( _mm_andnot_si128( continued, isOpen ) );
			ends[word] = Mask( _mm_andnot_si128( _mm_and_si128( isOpen, smooth ), wasOpen ) );
			const __m128i joined = above == nullptr ? none
				: _mm_and_si128( _mm_and_si128( isOpen, Load( above->open, b ) ), Within( level, Load( above->levels, b ), limit ) );
			joins[word] = Mask( joined );
			__m128i seeding = _mm_or_si128( SeedsBelow( LoadBefore( points, b ), level ), SeedsBelow( LoadAfter( points, b ), level ) );
			if( up != nullptr ) {
				seeding = _mm_or_si128( seeding, SeedsBelow( LoadRow( up, b ), level ) );
			}
			if( down != nullptr ) {
				seeding = _mm_or_si128( seeding, SeedsBelow( LoadRow( down, b ), level ) );
			}
			seeds[word] = Mask( _mm_and_si128( seeding, isOpen ) );
		}
	}

	// Hands the runs of the row to visit( start, end ), left to right.
	template<class TVisit>
	void ForEachRun( TVisit&& visit ) const
	{
		int start = -1;
		for( int b = 0; b < blocks; b++ ) {
			unsigned changes = static_cast<unsigned>( starts[static_cast<size_t>( b )] | ends[static_cast<size_t>( b )] );
			while( changes != 0 ) {
				const int lane = __builtin_ctz( changes );
				const int i = b * Lanes + lane;
				if( ( ends[static_cast<size_t>( b )] >> lane & 1 ) != 0 ) {
					visit( start, i );
					start = -1;
				}
				if( ( starts[static_cast<size_t>( b )] >> lane & 1 ) != 0 ) {
					start = i;
				}
				changes &= changes - 1;
			}
		}
	}

	bool AnyJoin( int start, int end ) const { return AnyBit( joins, start, end ); }
	bool AnySeed( int start, int end ) const { return AnyBit( seeds, start, end ); }
	// Hands the seeds of [start, end) to visit( i ).
	template<class TVisit>
	void ForEachSeed( int start, int end, TVisit&& visit ) const
	{
		for( int b = start / Lanes; b * Lanes < end; b++ ) {
			unsigned bits = seeds[static_cast<size_t>( b )];
			while( bits != 0 ) {
				const int i = b * Lanes + __builtin_ctz( bits );
				if( i >= start && i < end ) {
					visit( i );
				}
				bits &= bits - 1;
			}
		}
	}

private:
	int width;
	int blocks;
	Twk::CArray<uint8_t> levels;
	Twk::CArray<uint8_t> open;
	Twk::CArray<uint8_t> points;
	Twk::CArray<uint16_t> starts;
	Twk::CArray<uint16_t> ends;
	Twk::CArray<uint16_t> joins;
	Twk::CArray<uint16_t> seeds;

	// The lane before the row, the row, and zeros to the end of the last
	// block and one lane past it.
	size_t Padded() const { return static_cast<size_t>( blocks * Lanes + 2 ); }
	size_t Words() const { return static_cast<size_t>( blocks ); }
	static __m128i Load( const Twk::CArray<uint8_t>& array, int b ) { return LoadRow( array.data() + 1, b ); }
	static __m128i LoadBefore( const Twk::CArray<uint8_t>& array, int b ) { return LoadRow( array.data(), b ); }
	static __m128i LoadAfter( const Twk::CArray<uint8_t>& array, int b ) { return LoadRow( array.data() + 2, b ); }
	static __m128i LoadRow( const uint8_t* row, int b ) { return _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + b * Lanes ) ); }
	static uint16_t Mask( __m128i lanes ) { return static_cast<uint16_t>( _mm_movemask_epi8( lanes ) ); }
	static bool AnyBit( const Twk::CArray<uint16_t>& words, int start, int end )
	{
		for( int b = start / Lanes; b * Lanes < end; b++ ) {
			unsigned bits = words[static_cast<size_t>( b )];
			if( b == start / Lanes ) {
				bits &= ~0u << ( start % Lanes );
			}
			if( ( b + 1 ) * Lanes > end ) {
				bits &= ( 1u << ( end - b * Lanes ) ) - 1;
			}
			if( bits != 0 ) {
				return true;
			}
		}
		return false;
	}
};

// The background's thresholds of the map points [start, end) of a row of
// pixels (the first pixel of each point, the row holding at least 2 end - 1):
// ratio / 256 of their levels, within 1 and 254.
void FillWithRatio( const uint8_t* pixels, uint8_t* points, int start, int end, int ratio )
{
	int i = start;
	const __m128i factor = _mm_set1_epi16( static_cast<short>( ratio ) );
	const __m128i zero = _mm_setzero_si128();
	for( ; 2 * ( i + Lanes ) <= 2 * end - 1; i += Lanes ) {
		const __m128i level = EvenPixels( pixels + 2 * i );
		const __m128i low = _mm_srli_epi16( _mm_mullo_epi16( _mm_unpacklo_epi8( level, zero ), factor ), 8 );
		const __m128i high = _mm_srli_epi16( _mm_mullo_epi16( _mm_unpackhi_epi8( level, zero ), factor ), 8 );
		const __m128i value = _mm_min_epu8( _mm_max_epu8( _mm_packus_epi16( low, high ), _mm_set1_epi8( 1 ) ), _mm_set1_epi8( static_cast<char>( 254 ) ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( points + i ), value );
	}
	for( ; i < end; i++ ) {
		points[i] = static_cast<uint8_t>( std::clamp( pixels[2 * i] * ratio / RatioUnit, 1, 254 ) );
	}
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
	// The up and down rows read past the row by the lanes of its last block.
	Twk::CArray<uint8_t> up( static_cast<size_t>( width + Lanes ), 0 );
	Twk::CArray<uint8_t> down( static_cast<size_t>( width + Lanes ), 0 );
	const auto prepare = [&]( int j, CBackgroundRow& row, const CBackgroundRow* above ) {
		if( j > 0 ) {
			std::copy( map.Row( j - 1 ), map.Row( j - 1 ) + width, up.begin() );
		}
		if( j + 1 < map.Height ) {
			std::copy( map.Row( j + 1 ), map.Row( j + 1 ) + width, down.begin() );
		}
		const CHeldGrayLine line( *reader, 2 * j );
		row.Prepare( line.Get(), map.Row( j ), j > 0 ? up.data() : nullptr, j + 1 < map.Height ? down.data() : nullptr,
			pictures.data() + static_cast<size_t>( 2 * j / CellSide * gridColumns ), gridColumns, above, step );
	};

	// The runs of every row, joined to the runs above them where a point of
	// one joins the point above it in the other; the seeds, and the ratios
	// of their text thresholds to their levels.
	CRunSets sets;
	Twk::CArray<int64_t> ratios( RatioUnit, 0 );
	int64_t seeds = 0;
	CBackgroundRow rows[2] = { CBackgroundRow( width ), CBackgroundRow( width ) };
	// The runs of all rows, row after row; the first run of each row.
	Twk::CArray<CRun> runs;
	Twk::CArray<size_t> firstRuns( static_cast<size_t>( map.Height ) + 1, 0 );
	for( int j = 0; j < map.Height; j++ ) {
		CBackgroundRow& row = rows[j % 2];
		prepare( j, row, j > 0 ? &rows[( j + 1 ) % 2] : nullptr );
		const size_t aboveEnd = runs.size();
		size_t a = j > 0 ? firstRuns[static_cast<size_t>( j - 1 )] : aboveEnd;
		firstRuns[static_cast<size_t>( j )] = runs.size();
		row.ForEachRun( [&]( int start, int end ) {
			const int set = sets.Add();
			runs.push_back( CRun{ start, end, set } );
			// The runs above that overlap this one.
			while( a < aboveEnd && runs[a].End <= start ) {
				a++;
			}
			for( size_t k = a; k < aboveEnd && runs[k].Start < end; k++ ) {
				if( row.AnyJoin( std::max( start, runs[k].Start ), std::min( end, runs[k].End ) ) ) {
					sets.Unite( set, runs[k].Set );
				}
			}
			if( row.AnySeed( start, end ) ) {
				sets.Seed( set );
				row.ForEachSeed( start, end, [&]( int i ) {
					const int p = row.Levels()[i];
					const uint8_t* points = row.Points();
					int neighbour = i > 0 && SeedsBelow( points[i - 1], p ) ? points[i - 1] : 0;
					neighbour = neighbour == 0 && i + 1 < width && SeedsBelow( points[i + 1], p ) ? points[i + 1] : neighbour;
					neighbour = neighbour == 0 && j > 0 && SeedsBelow( up[static_cast<size_t>( i )], p ) ? up[static_cast<size_t>( i )] : neighbour;
					neighbour = neighbour == 0 && j + 1 < map.Height && SeedsBelow( down[static_cast<size_t>( i )], p ) ? down[static_cast<size_t>( i )]
																													 : neighbour;
					ratios[static_cast<size_t>( neighbour * RatioUnit / p )]++;
					seeds++;
				} );
			}
		} );
	}
	firstRuns.back() = runs.size();
	if( seeds == 0 ) {
		return;
	}
	int ratio = 0;
	for( int64_t counted = 0; ratio < RatioUnit - 1 && 2 * ( counted + ratios[static_cast<size_t>( ratio )] ) < seeds; ratio++ ) {
		counted += ratios[static_cast<size_t>( ratio )];
	}
	ratio = std::clamp( ratio, MinBackgroundRatio, MaxBackgroundRatio );

	// The points of the seeded sets' runs take the ratio of their level.
	for( int j = 0; j < map.Height; j++ ) {
		const CRun* first = runs.data() + firstRuns[static_cast<size_t>( j )];
		const CRun* last = runs.data() + firstRuns[static_cast<size_t>( j ) + 1];
		if( std::none_of( first, last, [&]( const CRun& run ) { return sets.IsSeeded( run.Set ); } ) ) {
			continue;
		}
		const CHeldGrayLine line( *reader, 2 * j );
		for( const CRun* run = first; run != last; run++ ) {
			if( sets.IsSeeded( run->Set ) ) {
				FillWithRatio( line.Get(), map.Row( j ), run->Start, run->End, ratio );
			}
		}
	}
}

} // namespace Image
