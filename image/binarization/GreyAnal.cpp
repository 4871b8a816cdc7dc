// The pass of the gray-level threshold analysis, its grid and the row
// interpolation.
#include "image/binarization/GreyAnal.h"

#include "image/binarization/StripCandidates.h"
#include "image/binarization/StripThresholds.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// Grid values are threshold levels in gray values.
constexpr int LevelScale = 4;
// The vertical weight of the row interpolation: 1024 is the lower row.
constexpr int WeightOne = 1024;
// Weights are fixed point: a product with a weight is shifted right by 10 bits, the same as
// dividing by WeightOne.
constexpr int WeightShift = 10;
constexpr int MaxGray = 255;

// The rows of a band held by the reader, given back when it ends.
class CLockedRows {
public:
	explicit CLockedRows( IGrayImageReader& reader ) : reader( reader ) {}
	~CLockedRows()
	{
		// Destructors are noexcept by default, so an exception from Release leaving this one would
		// end the process; it is reported instead.
		try {
			Release();
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a line could not be released" );
		}
	}
	// A copy would hold the same line numbers and release each line a second time.
	CLockedRows( const CLockedRows& ) = delete;
	CLockedRows& operator=( const CLockedRows& ) = delete;

	void Lock( int first, int count )
	{
		for( int y = first; y < first + count; y++ ) {
			rows.push_back( reader.GetLine( y ) );
			lines.push_back( y );
		}
	}
	void Release()
	{
		while( !lines.empty() ) {
			// The entry is dropped before ReleaseLine is called, so if that call throws, the
			// destructor does not release the same line again.
			const int y = lines.back();
			lines.pop_back();
			rows.pop_back();
			reader.ReleaseLine( y );
		}
	}
	const uint8_t* const* Rows() const { return rows.data(); }

private:
	IGrayImageReader& reader;
	Twk::CArray<const uint8_t*> rows;
	Twk::CArray<int> lines;
};

} // namespace

CGreyAnal::CGreyAnal( const CStripGeometry& geometry, bool searchSingleClusterStrips ) :
	geometry( geometry ),
	searchSingleClusterStrips( searchSingleClusterStrips ),
	settings( ReadGrayLevelAnalysisSettings() ),
	bands{ CHistoRow( geometry ), CHistoRow( geometry ), CHistoRow( geometry ) }
{
	TWK_ASSERT( geometry.Width >= 1 );
	rowThresholds.resize( static_cast<size_t>( geometry.Width ) );
}

// Each step reads one band, but thresholds are made for the band read a step earlier, because
// ProcessStrips needs the bands on both sides. With Height 20 and BandHeight 8, newStart runs 0,
// 8, 16, 20: the first step only fills, and the last reads no rows and finishes the band at 16.
void CGreyAnal::Analyze( IGrayImageReader& reader )
{
	CHistoRow* previous = &bands[0];
	CHistoRow* current = &bands[1];
	CHistoRow* next = &bands[2];
	CLockedRows locked( reader );
	// The band read one step ago is the current band of this step.
	int currentStart = -1;
	int nextRow = 0;
	while( currentStart < geometry.Height ) {
		const int newStart = nextRow;
		const int count = std::min( geometry.BandHeight, geometry.Height - nextRow );
		locked.Lock( newStart, count );
		nextRow += count;

		// The three buffers rotate: the oldest is emptied by Reset and takes the new band, while
		// the other two keep their histograms, labels and thresholds for the neighbour steps.
		CHistoRow* reused = previous;
		previous = current;
		current = next;
		next = reused;
		next->Reset();
		if( count > 0 ) {
			next->Fill( locked.Rows(), count );
			next->Smooth();
			next->RowCount = count;
		}
		if( newStart != 0 ) {
			TWK_ASSERT( !current->ThresholdsDone );
			ProcessStrips( *previous, *current, *next );
			AppendGridRows( *current, currentStart, currentStart == 0, newStart == geometry.Height );
		}
		locked.Release();
		currentStart = newStart;
	}
	TWK_ASSERT( !columnAnchors.empty() && columnAnchors.front() == 0 && columnAnchors.back() == geometry.Width - 1 );
	TWK_ASSERT( !rowAnchors.empty() && rowAnchors.front() == 0 && rowAnchors.back() == geometry.Height - 1 );
	TWK_ASSERT( thresholdRows.size() == rowAnchors.size() );
}

void CGreyAnal::AnalyseBand( CHistoRow& band )
{
	for( int i = 0; i < band.StripCount(); i++ ) {
		FindClusters( band.Strip( i ), band.Histograms( i ).B, geometry.StripArea );
	}
	for( int i = 0; i < band.StripCount(); i++ ) {
		const CStripHistograms strip = band.Histograms( i );
		FindEdgeRanges( band.Strip( i ), strip.C, strip.E, geometry.StripAreaRoot );
	}
	SetFirstLabels( band );
	band.Analysed = true;
}

void CGreyAnal::ProcessStrips( CHistoRow& previous, CHistoRow& current, CHistoRow& next )
{
	// Normally only the image's first band is analysed here; later ones were already analysed as
	// next in the step before, and repeating that would overwrite their labels.
	if( !current.Analysed ) {
		AnalyseBand( current );
	}
	// After the last band next has no rows and is left unanalysed.
	if( next.RowCount > 0 && !next.Analysed ) {
		AnalyseBand( next );
	}
	PropagateLabels( previous, current, next, 0 );
	CalculateCandidates( current, settings.FitToSingleCluster, meanContrast, score );
	const int strips = current.StripCount();
	for( int i = 0; i < strips; i++ ) {
		ChooseThreshold( current.Strip( i ) );
	}
	LabelByThreshold( current, 2 );
	PropagateLabels( previous, current, next, 2 );
	for( int i = 0; i < strips; i++ ) {
		for( CCluster& cluster : current.Strip( i ).Clusters ) {
			// The labels in slot 3 take precedence; a cluster with 0 there falls back to slot 1.
			cluster.SetLabel( 4, cluster.Label( 3 ) != 0 ? cluster.Label( 3 ) : cluster.Label( 1 ) );
		}
	}
	// Strips still without a threshold get two tries. The first pass relabels and spreads the
	// labels to the neighbours, so the second can decide on what came from them.
	for( const bool firstPass : { true, false } ) {
		for( int i = 0; i < strips; i++ ) {
			if( !current.Strip( i ).HasThreshold() ) {
				ResolveThreshold( current.Strip( i ), firstPass );
			}
		}
		LabelByThreshold( current, 4 );
		if( firstPass ) {
			PropagateLabels( previous, current, next, 4 );
		}
	}
	// Covers the strips both passes left open, which is what the assertion below relies on.
	FillMissingThresholds( previous, current, next );
	LabelByThreshold( current, 4 );
	for( int i = 0; i < strips; i++ ) {
		TWK_ASSERT( current.Strip( i ).HasThreshold() );
	}
	if( searchSingleClusterStrips ) {
		SearchSingleClusterStrips( current );
	}
	// A running median over each strip and its neighbours.
	for( int i = 1; i + 1 < strips; i++ ) {
		const int a = current.Strip( i - 1 ).ThresholdLevel;
		const int b = current.Strip( i ).ThresholdLevel;
		const int c = current.Strip( i + 1 ).ThresholdLevel;
		// This is the median of three, written in place, so the left value is already filtered:
		// levels 10, 30, 20, 40 become 10, 20, 20, 40, where unfiltered left values would give 30
		// in third place. The two end strips keep their levels.
		current.Strip( i ).ThresholdLevel = std::max( std::min( a, b ), std::min( std::max( a, b ), c ) );
	}
	current.ThresholdsDone = true;
}

// Anchors enclose the middle third of each strip, stretched to the image edge at both ends. Width
// 20 with strips of 8 gives 0, 5, 10, 13, 17, 19. They must strictly increase, since the
// interpolation divides by their distances; hence a last strip one pixel wide gets a single
// anchor.
void CGreyAnal::BuildColumnAnchors()
{
	const int width = geometry.StripWidth;
	const int strips = geometry.StripCount;
	columnAnchors.clear();
	if( strips == 1 ) {
		columnAnchors.push_back( 0 );
		if( geometry.Width >= 2 ) {
			columnAnchors.push_back( geometry.Width - 1 );
		}
		return;
	}
	const int third = width / 3;
	const int middle = width - 2 * third;
	columnAnchors.push_back( 0 );
	columnAnchors.push_back( third - 1 + middle );
	for( int i = 1; i + 1 < strips; i++ ) {
		columnAnchors.push_back( i * width + third );
		columnAnchors.push_back( i * width + third - 1 + middle );
	}
	columnAnchors.push_back( ( strips - 1 ) * width + geometry.LastStripWidth / 3 );
	if( geometry.LastStripWidth >= 2 ) {
		columnAnchors.push_back( geometry.Width - 1 );
	}
}

void CGreyAnal::AppendGridRows( const CHistoRow& band, int start, bool first, bool last )
{
	if( first ) {
		rowAnchors.clear();
		thresholdRows.clear();
		BuildColumnAnchors();
	}
	Twk::CArray<int> values;
	values.reserve( columnAnchors.size() );
	if( settings.UsePredefinedThreshold ) {
		values.assign( columnAnchors.size(), settings.PredefinedThreshold );
	} else {
		for( int i = 0; i < band.StripCount(); i++ ) {
			const int level = band.Strip( i ).ThresholdLevel;
			// Levels are gray values shifted right by 2, so this returns them to the gray scale;
			// the predefined threshold above is used unscaled.
			const int value = level < 0 ? -1 : LevelScale * level;
			const bool single = i + 1 == band.StripCount() && geometry.LastStripWidth < 2;
			values.insert( values.end(), single ? 1 : 2, value );
		}
	}
	TWK_ASSERT( values.size() == columnAnchors.size() );

	const int rows = band.RowCount;
	const int third = rows / 3;
	const int middle = rows - 2 * third;
	// Rows follow the same thirds as columns: 20 rows in bands of 8 give anchors 0, 5, 10, 13, 17,
	// 19.
	rowAnchors.push_back( first ? start : start + third );
	if( !( last && rows < 2 ) ) {
		rowAnchors.push_back( last ? start + rows - 1 : start + third - 1 + middle );
	}
	// Both anchors of a band receive the same values, so thresholds change vertically only between
	// bands.
	while( thresholdRows.size() < rowAnchors.size() ) {
		thresholdRows.push_back( values );
	}
}

void CGreyAnal::CalculateRowThresholds( int y )
{
	TWK_ASSERT( y >= 0 && y < geometry.Height );
	const size_t anchors = rowAnchors.size();
	// k counts the anchors at or above row y, so k - 1 is the nearest one. With anchors 0, 5, 10,
	// row 7 gives k = 2 and w = 409, two fifths of 1024 rounded down. On the last anchor w stays
	// 0.
	const size_t k = static_cast<size_t>( std::upper_bound( rowAnchors.begin(), rowAnchors.end(), y ) - rowAnchors.begin() );
	TWK_ASSERT( k >= 1 && k <= anchors );
	const Twk::CArray<int>& upper = thresholdRows[k - 1];
	const Twk::CArray<int>& lower = k < thresholdRows.size() ? thresholdRows[k] : upper;
	int w = 0;
	if( k < anchors ) {
		const int a0 = rowAnchors[k - 1];
		const int a1 = rowAnchors[k];
		w = static_cast<int>( static_cast<double>( y - a0 ) / static_cast<double>( a1 - a0 ) * WeightOne );
		TWK_ASSERT( w >= 0 && w < WeightOne );
	}
	const auto mixed = [&]( size_t j ) { return w * lower[j] + ( WeightOne - w ) * upper[j]; };
	uint8_t* out = rowThresholds.data();
	if( columnAnchors.size() == 1 ) {
		// One column: the anchor's value between the row anchors.
		out[0] = static_cast<uint8_t>( ( mixed( 0 ) + WeightOne / 2 ) >> WeightShift );
	}
	for( size_t j = 0; j + 1 < columnAnchors.size(); j++ ) {
		const int x0 = columnAnchors[j];
		const int x1 = columnAnchors[j + 1];
		const int a = mixed( j );
		const int step = ( mixed( j + 1 ) - a ) / ( x1 - x0 );
		// The added half makes the shift round to nearest. From 100 at column 5 to 120 at column
		// 10 the step is 4096, giving 100, 104, 108, 112, 116, 120.
		int value = a + WeightOne / 2;
		// Column x1 is included so that the last column is written; at inner anchors the next
		// segment overwrites it with a value free of the truncated step's drift.
		for( int x = x0; x <= x1; x++ ) {
			out[x] = static_cast<uint8_t>( value >> WeightShift );
			value += step;
		}
	}
	if( settings.ShouldCorrectThreshold ) {
		const int64_t delta = settings.ThresholdDelta;
		for( int x = 0; x < geometry.Width; x++ ) {
			// Clamping comes before the narrowing: 250 + 10 becomes 255, where a bare cast would
			// wrap to 4.
			out[x] = static_cast<uint8_t>( std::clamp<int64_t>( out[x] + delta, 0, MaxGray ) );
		}
	}
}

} // namespace Image
