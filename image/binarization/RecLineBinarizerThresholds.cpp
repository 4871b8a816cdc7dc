// The recognition-line binarizer's column thresholds: histograms of the gray
// values under the text edges (or within a pixel of them) in bands of 32
// columns, three thresholds a band from its clusters or percentiles, gaps
// filled from the neighbouring bands, noisy bands lowered and the columns
// well outside the line set to 1.
#include "image/binarization/RecLineBinarizer.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationRows.h"
#include "image/binarization/SlidingColumnWindow.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// A band with fewer pixels or occupied levels gets no thresholds.
constexpr int64_t MinBandPixels = 20;
constexpr int MinBandLevels = 2;
// Bands with fewer occupied levels take thirds of their range.
constexpr int FewBandLevels = 10;
// Clusters farther apart than this split a band.
constexpr int ClusterGap = 30;
// Criterion (c) of clustering applies below this many occupied levels.
constexpr int NarrowBandLevels = 70;
constexpr int NarrowClusterSpan = 50;
// The noise lowering keeps thresholds this far above the pass's least ones.
constexpr int NoiseFloorMargin = 10;
// Columns this far outside the line rectangle are cleared.
constexpr int LineRectColumnMargin = 3;

// Band histograms gathered as differences along the bands: a pixel feeding
// bands first to last adds at first and takes away after last, and the
// running sums over the bands give the counts (unsigned arithmetic wraps
// back exactly). Pixels of one band only are counted in it directly.
class CBandRangeHistograms {
public:
	// The differences have one band more than the counts, so that a range ending in the last band
	// still has a place for its subtraction; SumInto stops before that extra row.
	explicit CBandRangeHistograms( int bandCount ) :
		bandCount( bandCount ),
		direct( static_cast<size_t>( bandCount ) * 256, 0 ),
		changes( static_cast<size_t>( bandCount + 1 ) * 256, 0 )
	{
	}

	// Counts each pixel from x0 to x1 - 1 in all bands from firstBand to lastBand, whichever band
	// its own column lies in. The bands must be in order and below bandCount, as nothing here
	// checks them.
	void Add( const uint8_t* levels, int x0, int x1, int firstBand, int lastBand )
	{
		if( firstBand == lastBand ) {
			uint32_t* counts = direct.data() + static_cast<size_t>( firstBand ) * 256;
			for( int x = x0; x < x1; x++ ) {
				counts[levels[x]]++;
			}
			return;
		}
		uint32_t* first = changes.data() + static_cast<size_t>( firstBand ) * 256;
		uint32_t* after = changes.data() + static_cast<size_t>( lastBand + 1 ) * 256;
		// The cost is two writes a pixel however many bands are fed. A pixel of level 90 for bands
		// 1 to 3 adds 1 in row 1 and takes 1 away in row 4, so its running sums for bands 0 to 4
		// are 0, 1, 1, 1, 0.
		for( int x = x0; x < x1; x++ ) {
			first[levels[x]]++;
			after[levels[x]]--;
		}
	}

	void SumInto( Twk::CArray<CRecLineBinarizer::TBandHistogram>& histograms ) const
	{
		TWK_ASSERT( histograms.size() == static_cast<size_t>( bandCount ) );
		CRecLineBinarizer::TBandHistogram running{};
		for( int b = 0; b < bandCount; b++ ) {
			const uint32_t* change = changes.data() + static_cast<size_t>( b ) * 256;
			const uint32_t* counts = direct.data() + static_cast<size_t>( b ) * 256;
			CRecLineBinarizer::TBandHistogram& histogram = histograms[static_cast<size_t>( b )];
			for( int level = 0; level < 256; level++ ) {
				running[static_cast<size_t>( level )] += change[level];
				// The direct counts go into the result but not into the running sums, or they
				// would carry over into the later bands.
				histogram[static_cast<size_t>( level )] = running[static_cast<size_t>( level )] + counts[level];
			}
		}
	}

private:
	int bandCount;
	Twk::CArray<uint32_t> direct;
	Twk::CArray<uint32_t> changes;
};

} // namespace

bool CRecLineBinarizer::CalculateColumnThresholds( IImage* work, bool second )
{
	Twk::CArray<TBandHistogram> histograms( static_cast<size_t>( bandCount ) );
	if( second ) {
		CollectNeighbourhoodHistograms( work, histograms );
	} else {
		CollectEdgeHistograms( work, histograms );
	}
	return ThresholdsFromHistograms( histograms, second );
}

// The steps depend on their order. A band without thresholds is skipped, and FillThresholdGaps
// knows its columns only by their zeros, so the pass's arrays must hold zeros there on entry. On a
// false return no gap has been filled.
bool CRecLineBinarizer::ThresholdsFromHistograms( const Twk::CArray<TBandHistogram>& histograms, bool second )
{
	TWK_ASSERT( histograms.size() == static_cast<size_t>( bandCount ) );
	int minThin = 255;
	int minMedium = 255;
	int minBold = 255;
	for( int b = 0; b < bandCount; b++ ) {
		int thin = 0;
		int medium = 0;
		int bold = 0;
		if( !CalculateBandThresholds( histograms[static_cast<size_t>( b )], thin, medium, bold ) ) {
			continue;
		}
		SetBandThresholds( b, thin, medium, bold, second );
		minThin = std::min( minThin, thin );
		minMedium = std::min( minMedium, medium );
		minBold = std::min( minBold, bold );
	}
	// Band thresholds reach 254 at most, so a minimum still at 255 means that no band gave any.
	if( minThin == 255 || minMedium == 255 || minBold == 255 ) {
		return false;
	}
	Twk::CArray<uint8_t>* arrays = PassArrays( second );
	for( int v = 0; v < VariantCount; v++ ) {
		FillThresholdGaps( arrays[v] );
	}
	// Lowering has to follow the gap filling: it would lift a zero to the floor value, and the
	// column would no longer be seen as a gap.
	if( useGradientMeans ) {
		Twk::CArray<CBandNoise> noise( static_cast<size_t>( bandCount ) );
		CountBandNoise( noise );
		LowerThresholdsInNoisyBands( noise, minThin, minMedium, minBold, second );
	}
	// Clearing comes last, since the gap filling would take the ones for real thresholds and the
	// noise lowering could raise them to its floor.
	ClearThresholdsOutsideLine( second );
	return true;
}

void CRecLineBinarizer::CollectEdgeHistograms( IImage* work, Twk::CArray<TBandHistogram>& histograms ) const
{
	CBandRangeHistograms ranges( bandCount );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( work );
	for( int y = 0; y < workSize.cy; y++ ) {
		const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )];
		// Skipping ahead to the first class 2 entry avoids fetching the gray row when it has none.
		// The loop below goes on from that entry and must test the class again, as other classes
		// can follow.
		while( !IsTerminator( entry->Run ) && entry->Owner->Class != 2 ) {
			entry++;
		}
		if( IsTerminator( entry->Run ) ) {
			continue;
		}
		const CHeldGrayLine line( *reader, y );
		for( ; !IsTerminator( entry->Run ); entry++ ) {
			const CEdgeObject& object = *entry->Owner;
			if( object.Class == 2 ) {
				// A text edge feeds every band its box touches.
				ranges.Add( line.Get(), entry->Run.Start, entry->Run.End, object.Rect.left / BandWidth, ( object.Rect.right - 1 ) / BandWidth );
			}
		}
	}
	ranges.SumInto( histograms );
}

// Unlike the edge histograms, the bands here come from the span's own columns, not from an
// object's box. A span across a border counts whole on both sides: columns 30 to 39 all feed bands
// 0 and 1.
void CRecLineBinarizer::CollectNeighbourhoodHistograms( IImage* work, Twk::CArray<TBandHistogram>& histograms ) const
{
	CBandRangeHistograms ranges( bandCount );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( work );
	CSlidingColumnWindow window( edgeObjects, workSize.cx, workSize.cy, 2, 1, false );
	for( int y = 0; y < workSize.cy; y++ ) {
		window.MoveTo( y );
		const CHeldGrayLine line( *reader, y );
		// Pixels within a row and a column of a text-edge stroke.
		window.ForEachSpan( [&]( int x0, int x1, int count ) {
			// Spans are cut at the image width before the gray row is read; one that starts beyond
			// it becomes empty and is dropped.
			x1 = std::min( x1, workSize.cx );
			if( count > 0 && x0 < x1 ) {
				ranges.Add( line.Get(), x0, x1, x0 / BandWidth, ( x1 - 1 ) / BandWidth );
			}
		} );
	}
	ranges.SumInto( histograms );
}

// A cluster is an unbroken run of occupied levels with End exclusive, and one empty level is
// enough to part two. Pixels at levels 10, 11, 12 and 50 give the clusters 10 to 13 and 50 to 51,
// in ascending order.
void CRecLineBinarizer::FindLevelClusters( const TBandHistogram& histogram, Twk::CArray<CLevelCluster>& clusters )
{
	clusters.clear();
	for( int level = 0; level < 256; level++ ) {
		if( histogram[static_cast<size_t>( level )] == 0 ) {
			continue;
		}
		if( clusters.empty() || clusters.back().End != level ) {
			clusters.push_back( CLevelCluster{ level, level, 0 } );
		}
		clusters.back().End = level + 1;
		clusters.back().Sum += static_cast<int32_t>( histogram[static_cast<size_t>( level )] );
	}
}

// Returns false with the three outputs untouched when the band has too little to go by. Otherwise
// it picks between thirds of the occupied range and the percentiles of SelectBandThresholds.
bool CRecLineBinarizer::CalculateBandThresholds( const TBandHistogram& histogram, int& thin, int& medium, int& bold ) const
{
	int nonEmpty = 0;
	int64_t total = 0;
	int64_t largest = 0;
	int lo = -1;
	int hi = -1;
	for( int level = 0; level < 256; level++ ) {
		const int64_t count = histogram[static_cast<size_t>( level )];
		if( count > 0 ) {
			nonEmpty++;
			lo = lo < 0 ? level : lo;
			hi = level;
		}
		total += count;
		largest = std::max( largest, count );
	}
	if( nonEmpty < MinBandLevels || total < MinBandPixels ) {
		return false;
	}
	Twk::CArray<CLevelCluster> clusters;
	FindLevelClusters( histogram, clusters );

	// Clearly separate clusters: (a) one level with a third of the pixels, (b)
	// a wide gap beside a cluster of a tenth, (c) two narrow clusters of a
	// third each.
	bool clustered = 3 * largest > total;
	for( size_t i = 1; !clustered && i < clusters.size(); i++ ) {
		const CLevelCluster& c = clusters[i - 1];
		const CLevelCluster& d = clusters[i];
		// As End is exclusive, the difference is the number of empty levels between the
		// neighbours: exactly 30 do not split a band, 31 do if either cluster holds over a tenth
		// of the pixels.
		clustered = d.Start - c.End > ClusterGap && ( 10 * int64_t{ c.Sum } > total || 10 * int64_t{ d.Sum } > total );
	}
	if( !clustered && nonEmpty < NarrowBandLevels ) {
		const auto heavy = std::count_if( clusters.begin(), clusters.end(), [total]( const CLevelCluster& c ) {
			return 3 * int64_t{ c.Sum } > total && c.End - c.Start < NarrowClusterSpan;
		} );
		// At most two clusters can each hold more than a third, so this asks for exactly two.
		clustered = heavy >= 2;
	}
	if( nonEmpty < FewBandLevels || clustered ) {
		// For levels from 40 to 200 this gives 93, 120 and 146. As lo is below hi, all three stay
		// below hi.
		thin = lo + ( hi - lo ) / 3;
		medium = ( lo + hi ) / 2;
		bold = lo + 2 * ( hi - lo ) / 3;
	} else {
		SelectBandThresholds( histogram, total, thin, medium, bold );
	}
	return true;
}

void CRecLineBinarizer::SelectBandThresholds( const TBandHistogram& histogram, int64_t total, int& thin, int& medium, int& bold ) const
{
	int64_t percents[3] = { 32, 43, 52 };
	// The brightness adjustment takes precedence when both settings are on.
	if( params->GetBrightnessAdjustment() ) {
		percents[0] = 40;
		percents[1] = 60;
		percents[2] = 80;
	} else if( params->GetFourthFlag() ) {
		percents[0] = 37;
		percents[1] = 47;
		percents[2] = 57;
	}
	int lowest = 0;
	while( lowest < 255 && histogram[static_cast<size_t>( lowest )] == 0 ) {
		lowest++;
	}
	int highest = 255;
	while( highest > 0 && histogram[static_cast<size_t>( highest )] == 0 ) {
		highest--;
	}
	// cumulative[k]: the pixels of the first k levels.
	int64_t cumulative[257];
	cumulative[0] = 0;
	for( int level = 0; level < 256; level++ ) {
		cumulative[level + 1] = cumulative[level] + histogram[static_cast<size_t>( level )];
	}
	// The level of a count: the number of leading levels that hold it.
	const auto levelOf = [&]( int64_t p ) {
		if( p <= 0 ) {
			return lowest + 1;
		}
		// The result is one above the level at which the count is reached: if levels 0 to 5 hold
		// 30 pixels and levels 0 to 6 hold 45, a count of 40 gives 7.
		const int k = static_cast<int>( std::lower_bound( cumulative, cumulative + 257, p ) - cumulative );
		// At the top of the scale the result falls back to just below the highest occupied level,
		// so that level stays above the threshold.
		return k >= 255 ? highest - 1 : k;
	};
	thin = levelOf( total * percents[0] / 100 );
	medium = levelOf( total * percents[1] / 100 );
	bold = levelOf( total * percents[2] / 100 );
	// Bold moves into the valley below the 80 % level.
	const int k80 = levelOf( total * 8 / 10 );
	int valley = -1;
	// The rarest occupied level wins, the darkest one on a tie, and empty levels do not count.
	// With 9, 0, 4 and 4 pixels at levels 120 to 123, a bold of 120 and k80 at 124, bold becomes
	// 122. Under the brightness adjustment bold already equals k80, so the range is empty and bold
	// stays.
	for( int level = std::max( bold, 0 ); level < k80; level++ ) {
		const uint32_t count = histogram[static_cast<size_t>( level )];
		if( count > 0 && ( valley < 0 || count < histogram[static_cast<size_t>( valley )] ) ) {
			valley = level;
		}
	}
	if( valley >= 0 ) {
		bold = valley;
	}
}

void CRecLineBinarizer::SetBandThresholds( int band, int thin, int medium, int bold, bool second )
{
	Twk::CArray<uint8_t>* arrays = PassArrays( second );
	const int values[VariantCount] = { thin, medium, bold };
	for( int v = 0; v < VariantCount; v++ ) {
		std::fill( arrays[v].begin() + BandWidth * band, arrays[v].begin() + BandEnd( band ), static_cast<uint8_t>( values[v] ) );
	}
}

// Zero marks a column without a threshold. Zeros before the first threshold and after the last one
// copy the nearest threshold, those between two are interpolated, and an array of zeros is left as
// it is.
void CRecLineBinarizer::FillThresholdGaps( Twk::CArray<uint8_t>& array )
{
	const auto first = std::find_if( array.begin(), array.end(), []( uint8_t value ) { return value != 0; } );
	if( first == array.end() ) {
		return;
	}
	std::fill( array.begin(), first, *first );
	const size_t size = array.size();
	size_t last = static_cast<size_t>( first - array.begin() );
	for( size_t x = last + 1; x < size; x++ ) {
		if( array[x] == 0 ) {
			continue;
		}
		// A ramp in Q15 over the zeros between two thresholds.
		if( x > last + 1 ) {
			// From 100 at column 31 to 110 at column 64 the step is 327680 / 33 = 9929. Column 47,
			// 16 steps on, gets 105; the 16384 added at the start rounds to the nearest level.
			const int64_t step = ( int64_t{ array[x] } - array[last] ) * 32768 / static_cast<int64_t>( x - last );
			int64_t acc = int64_t{ array[last] } * 32768 + 16384;
			for( size_t i = last + 1; i < x; i++ ) {
				acc += step;
				array[i] = static_cast<uint8_t>( acc >> 15 );
			}
		}
		last = x;
	}
	std::fill( array.begin() + static_cast<ptrdiff_t>( last ) + 1, array.end(), array[last] );
}

// Adds up, band by band, the edge pixels inside the line rectangle, or in the whole image without
// one. The counts are only added to, so they must start at zero, and the rectangle's rows must lie
// within the image because they index RowStarts directly.
void CRecLineBinarizer::CountBandNoise( Twk::CArray<CBandNoise>& noise ) const
{
	TWK_ASSERT( noise.size() == static_cast<size_t>( bandCount ) );
	const bool inLine = !lineRect.IsNull();
	const int largeSide = inLine ? ( lineRect.bottom - lineRect.top ) / 2 : 20;
	const int y0 = inLine ? lineRect.top : 0;
	const int y1 = inLine ? lineRect.bottom : workSize.cy;
	const int x0 = inLine ? lineRect.left : 0;
	const int x1 = inLine ? lineRect.right : workSize.cx;
	for( int y = y0; y < y1; y++ ) {
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			const CEdgeObject& object = *entry->Owner;
			// The two marks exclude each other, so a pixel adds to at most one of them; pixels of
			// class 2 edges go into All alone.
			const bool rejectedTopLevel = object.Class == 0 && object.GetContainedCount() == 0;
			const bool largeDoubtful = object.Class != 0 && object.Class != 2 &&
				std::max( object.Rect.right - object.Rect.left, object.Rect.bottom - object.Rect.top ) > largeSide;
			const int start = std::max<int>( entry->Run.Start, x0 );
			const int end = std::min<int>( entry->Run.End, x1 );
			// Runs are cut at the band borders: columns 20 to 69 add 12, 32 and 6 pixels to bands
			// 0, 1 and 2. A run outside the rectangle has start at or past end and adds nothing.
			for( int x = start; x < end; ) {
				const int b = x / BandWidth;
				const int pieceEnd = std::min( end, BandWidth * ( b + 1 ) );
				CBandNoise& band = noise[static_cast<size_t>( b )];
				band.All += pieceEnd - x;
				band.RejectedTopLevel += rejectedTopLevel ? pieceEnd - x : 0;
				band.LargeDoubtful += largeDoubtful ? pieceEnd - x : 0;
				x = pieceEnd;
			}
		}
	}
}

void CRecLineBinarizer::LowerThresholdsInNoisyBands( const Twk::CArray<CBandNoise>& noise, int minThin, int minMedium, int minBold,
	bool second )
{
	TWK_ASSERT( noise.size() == static_cast<size_t>( bandCount ) );
	Twk::CArray<uint8_t>* arrays = PassArrays( second );
	// The least thresholds were taken before the gaps were filled.
	const int floors[VariantCount] = { std::max( minThin - NoiseFloorMargin, 0 ), std::max( minMedium - NoiseFloorMargin, 0 ),
		std::max( minBold - NoiseFloorMargin, 0 ) };
	for( int b = 0; b < bandCount; b++ ) {
		const CBandNoise& band = noise[static_cast<size_t>( b )];
		const int64_t s = band.LargeDoubtful / 4 + int64_t{ band.RejectedTopLevel };
		if( s == 0 ) {
			continue;
		}
		// The reduction grows with the noise share up to 30, reached at half of the edge pixels.
		// With All 400, LargeDoubtful 80 and RejectedTopLevel 60, s is 80 and d is 12. The
		// division is reached only when All is above zero.
		const int64_t d = 2 * s < band.All ? s * 60 / band.All : 30;
		if( d == 0 ) {
			continue;
		}
		for( int v = 0; v < VariantCount; v++ ) {
			for( int x = BandWidth * b; x < BandEnd( b ); x++ ) {
				uint8_t& value = arrays[v][static_cast<size_t>( x )];
				// The difference is signed and may fall below zero; the floor, itself at least 0,
				// brings it back into a byte.
				value = static_cast<uint8_t>( std::max<int64_t>( floors[v], value - d ) );
			}
		}
	}
}

void CRecLineBinarizer::ClearThresholdsOutsideLine( bool second )
{
	if( lineRect.IsNull() ) {
		return;
	}
	Twk::CArray<uint8_t>* arrays = PassArrays( second );
	// A rectangle from 40 to 200 keeps columns 37 to 202 and clears the rest.
	const int left = std::max( lineRect.left - LineRectColumnMargin, 0 );
	const int right = std::min( workSize.cx, lineRect.right + LineRectColumnMargin );
	for( int v = 0; v < VariantCount; v++ ) {
		// A threshold of 1 leaves only levels 0 and 1 black, while 0 is the mark of a gap.
		std::fill( arrays[v].begin(), arrays[v].begin() + left, uint8_t{ 1 } );
		if( right < workSize.cx ) {
			std::fill( arrays[v].begin() + right, arrays[v].end(), uint8_t{ 1 } );
		}
	}
}

} // namespace Image
