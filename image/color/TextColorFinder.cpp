/*
 * Works out a text colour for each region as a weighted mean over its ink pixels, where pixels
 * deep inside the ink weigh most. A constructor turns the regions into entries with their weight
 * tables and attaches the page; FindForDocument or FindForGrayImage then makes one pass over the
 * rows. For each row the pass groups the active regions by kind of ink, finds the ink and its
 * counts under each stroke, and adds pixel colours to the sums of the region's entry. After the
 * last row the sums become the results.
 */
#include "image/color/TextColorFinder.h"

#include "image/color/ChromaGamutFit.h"
#include "image/model/RleLine.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace TextColorFinder {

// By default a pixel counts from 4 ink neighbours on (1/32) and fully with
// all 8, and with halved chroma only when 3 or 4 pixels of its block are ink.
const uint32_t DefaultNeighbourWeights[9] = { 0, 0, 0, 0, 1024, 2048, 4096, 8192, 32768 };
const uint32_t EdgeNeighbourWeights[9] = { 256, 256, 256, 256, 1024, 2048, 4096, 8192, 32768 };
const uint32_t DefaultBlockWeights[5] = { 0, 0, 0, 2048, 32768 };
// The smallest product of the two edge tables, 256 * 256 >> 15 = 2, is still above 0, so halved
// chroma drops no ink pixel of an edge region.
const uint32_t EdgeBlockWeights[5] = { 256, 256, 256, 2048, 32768 };

namespace {

// Four fully weighted pixels' worth of weight and ten contributions.
constexpr int64_t ReliableWeight = 131072;
constexpr uint32_t ReliablePixels = 10;
// A quarter of a full pixel's weight and five contributions.
constexpr int64_t ColorWeight = 8192;
constexpr uint32_t ColorPixels = 5;

CRGBColor ColorOf( const uint8_t bgr[3] )
{
	return CRGBColor{ bgr[0], bgr[1], bgr[2] };
}

// The pixel of ink density level with the chroma bytes, fitted into the gamut.
CRGBColor FittedColor( CGrayColor level, CGrayColor cb, CGrayColor cr )
{
	const uint8_t in[3] = { static_cast<uint8_t>( 255 - level ), cb, cr };
	uint8_t out[3];
	FitChromaToGamut( in, out );
	return ColorOf( out );
}

// The first of two pixels sharing the chroma bytes.
CRGBColor ContrastColor( CGrayColor level, CGrayColor partner, CGrayColor cb, CGrayColor cr )
{
	uint8_t first[3];
	uint8_t second[3];
	MakeContrastColors( level, partner, cb, cr, first, second );
	return ColorOf( first );
}

} // namespace

void CColorSums::AccumulateFullResolution( int s, int e, const CRleStroke* inkRuns, const int32_t* neighbourCounts, const CGrayColor* yRow,
	const CGrayColor* cbRow, const CGrayColor* crRow )
{
	const bool withChroma = cbRow != nullptr && crRow != nullptr;
	for( const CRleStroke* run = inkRuns; !IsTerminator( *run ); run++ ) {
		const int last = std::min<int>( run->End, e );
		for( int x = std::max<int>( run->Start, s ); x < last; x++ ) {
			// The counts start at column s of the part while the runs and rows use image columns,
			// hence the x - s.
			const auto weight = static_cast<int32_t>( NeighbourWeights[neighbourCounts[x - s]] );
			if( weight == 0 ) {
				continue;
			}
			if( withChroma ) {
				Add( FittedColor( yRow[x], cbRow[x], crRow[x] ), weight );
			} else {
				const auto brightness = static_cast<uint8_t>( 255 - yRow[x] );
				Add( CRGBColor{ brightness, brightness, brightness }, weight );
			}
		}
	}
}

void CColorSums::AccumulateHalvedChroma( int s, int e, int y, const CRleStroke* inkRuns, int oy, int width, const int32_t* neighbourCounts,
	const int32_t* blockCounts, int ox, const CGrayColor* const yRows[3], const CGrayColor* cbRow, const CGrayColor* crRow )
{
	// The row sharing y's chroma row, below or above; none outside the page.
	const CGrayColor* const levels = yRows[1];
	// This choice must match the band row that ComputeInk counts the blocks with, or a pixel would
	// be weighted by one block and coloured with another. With oy 0, row 4 takes row 5 and row 5
	// takes row 4.
	const CGrayColor* const partner = ChromaIndex( y + 1, true, oy ) == ChromaIndex( y, true, oy ) ? yRows[2] : yRows[0];
	const auto weightOf = [&]( int x ) {
		// Both tables use 32768 for full weight, so the product is brought back to that scale:
		// 2048 * 8192 >> 15 = 512. The largest product, 32768 * 32768 = 2^30, still fits 32 bits.
		return static_cast<int32_t>( ( BlockWeights[blockCounts[x - s]] * NeighbourWeights[neighbourCounts[x - s]] ) >> 15 );
	};
	// A pixel whose row partner does not share its chroma sample.
	const auto addAlone = [&]( int x, int chroma ) {
		const int32_t weight = weightOf( x );
		if( weight != 0 ) {
			Add( partner != nullptr ? ContrastColor( levels[x], partner[x], cbRow[chroma], crRow[chroma] )
									: FittedColor( levels[x], cbRow[chroma], crRow[chroma] ),
				weight );
		}
	};
	// The two pixels of the chroma pair starting at first, coloured
	// together and added where they lie in the part.
	const auto addPair = [&]( int first, bool withFirst, bool withSecond ) {
		// weightOf reads the counts at x - s, so it may be called only for a pixel inside the
		// part; for a pair starting at s - 1 the index would be -1.
		const int32_t firstWeight = withFirst ? weightOf( first ) : 0;
		const int32_t secondWeight = withSecond ? weightOf( first + 1 ) : 0;
		if( firstWeight == 0 && secondWeight == 0 ) {
			return;
		}
		const int chroma = ChromaIndex( first, true, ox );
		uint8_t a[3];
		uint8_t b[3];
		if( partner != nullptr ) {
			uint8_t c[3];
			uint8_t d[3];
			// All four pixels of the block are coloured together, but only a and b, the pixels of
			// row y, are added; c and d lie in the partner row.
			MakeContrastColorsEx( levels[first], levels[first + 1], partner[first], partner[first + 1], cbRow[chroma], crRow[chroma], a, b,
				c, d );
		} else {
			MakeContrastColors( levels[first], levels[first + 1], cbRow[chroma], crRow[chroma], a, b );
		}
		if( withFirst ) {
			Add( ColorOf( a ), firstWeight );
		}
		if( withSecond ) {
			Add( ColorOf( b ), secondWeight );
		}
	};
	for( const CRleStroke* run = inkRuns; !IsTerminator( *run ); run++ ) {
		int x = std::max<int>( run->Start, s );
		const int last = std::min<int>( run->End, e );
		if( x >= last ) {
			continue;
		}
		if( ox > 0 && x == 0 ) {
			// Pixel 0 has chroma sample 0 to itself.
			addAlone( 0, 0 );
			x = 1;
		}
		if( x < last && ( ( x - ox ) & 1 ) != 0 ) {
			// A part starting on the second pixel of a chroma pair: the pair
			// is its sample's, the first pixel outside the part.
			addPair( x - 1, false, true );
			x++;
		}
		// From here x is the first of a pair. With ox 0 and a run [5, 9), the step above adds
		// pixel 5 from pair (4, 5), then pair (6, 7) is added whole and pair (8, 9) with its first
		// pixel only. Stopping at x + 1 == width keeps the read of the second level inside the
		// row.
		for( ; x < last && x + 1 != width; x += 2 ) {
			addPair( x, true, x + 1 < last );
		}
		if( x < last ) {
			// The page row's last pixel, left without a partner; its own
			// sample column, which stays inside the plane.
			addAlone( x, ChromaIndex( x, true, ox ) );
		}
	}
}

void CColorSums::GetResult( CTextColorResult& result ) const
{
	// Reliability needs both limits: sixteen pixels at 8192 reach 131072 and pass, while four at
	// 32768 reach the same weight with too few contributions.
	const bool isReliable = WeightTotal >= ReliableWeight && PixelCount >= ReliablePixels;
	// Regions that use edge pixels accept any weight above 0. Either branch implies a nonzero
	// WeightTotal, which the divisions below depend on.
	const bool hasColor = UseEdgePixels != 0 ? WeightTotal != 0 : WeightTotal >= ColorWeight && PixelCount >= ColorPixels;
	if( !hasColor ) {
		result.Color = UndeterminedBlankImageColor;
		result.IsReliable = 0;
		return;
	}
	const auto mean = [this]( int64_t sum ) { return static_cast<uint8_t>( sum / WeightTotal ); };
	result.Color = BlankImageColorFromRgb( mean( RedSum ), mean( GreenSum ), mean( BlueSum ) );
	result.IsReliable = isReliable ? 1 : 0;
}

} // namespace TextColorFinder

using TextColorFinder::CRegionEntry;

CTextColorFinder::CTextColorFinder( const CDocumentPlanes& planes, const Twk::CArray<CTextColorRegion>& regions ) : isDocument( true )
{
	// The entries must exist first: NeedsBlackWhite looks for a threshold of -1 among them.
	BuildRegionIndex( regions );
	if( NeedsBlackWhite() && planes.BlackWhite == nullptr ) {
		TWK_INTERNAL_ERROR( "no black-white page for the text colours" );
	}
	SetPlanes( planes, NeedsBlackWhite() );
}

CTextColorFinder::CTextColorFinder( IImage* rgb, IImage* gray, IImage* blackWhite, const Twk::CArray<CTextColorRegion>& regions )
{
	BuildRegionIndex( regions );
	if( NeedsBlackWhite() && blackWhite == nullptr ) {
		TWK_INTERNAL_ERROR( "no black-white page for the text colours" );
	}
	SetPageImages( gray, NeedsBlackWhite() ? blackWhite : nullptr, rgb );
}

void CTextColorFinder::BuildRegionIndex( const Twk::CArray<CTextColorRegion>& regions )
{
	if( regions.empty() ) {
		TWK_INTERNAL_ERROR( "no regions for the text colours" );
	}
	entries.resize( regions.size() );
	for( size_t i = 0; i < regions.size(); i++ ) {
		CRegionEntry& entry = entries[i];
		entry.Region = regions[i].Region;
		entry.Threshold = regions[i].Threshold;
		entry.IsInverted = ( regions[i].Flags & TRF_Inverted ) != 0 ? 1 : 0;
		const bool edges = ( regions[i].Flags & TRF_UseEdgePixels ) != 0;
		entry.Sums.UseEdgePixels = edges ? 1 : 0;
		entry.Sums.NeighbourWeights = edges ? TextColorFinder::EdgeNeighbourWeights : TextColorFinder::DefaultNeighbourWeights;
		entry.Sums.BlockWeights = edges ? TextColorFinder::EdgeBlockWeights : TextColorFinder::DefaultBlockWeights;
		// The position i ties the region to its entry and to its result, so results come in the
		// order given.
		regionIndex.Add( entry.Region.Ptr(), static_cast<int>( i ) );
	}
}

bool CTextColorFinder::NeedsBlackWhite() const
{
	return std::any_of( entries.begin(), entries.end(), []( const CRegionEntry& entry ) { return entry.Threshold == -1; } );
}

void CTextColorFinder::FindForDocument()
{
	if( !isDocument ) {
		TWK_INTERNAL_ERROR( "the text colour finder holds an image page" );
	}
	// The page is checked before any row is processed, and the results are built only after the
	// last row, since a stroke of any row may still change a sum.
	RunPass( [this] {
		CheckPage( true, NeedsBlackWhite() );
		ProcessDocumentRows();
		BuildResults();
	} );
}

void CTextColorFinder::FindForGrayImage()
{
	if( isDocument ) {
		TWK_INTERNAL_ERROR( "the text colour finder holds a document page" );
	}
	RunPass( [this] {
		CheckPage( false, NeedsBlackWhite() );
		ProcessGrayImageRows();
		BuildResults();
	} );
}

void CTextColorFinder::GetResults( Twk::CArray<CTextColorResult>& colors ) const
{
	CopyResults( results, entries.size(), colors );
}

void CTextColorFinder::ComputeInk( int32_t threshold, bool inverted, int s, int e, CInkBuffers& ink )
{
	const int y = row.Row;
	if( threshold == -1 ) {
		// The rows beyond the page hold no ink, also for inverted regions.
		processor.SetRunLineRows( y > 0 ? row.LineAbove : nullptr, row.Line, y + 1 < height ? row.LineBelow : nullptr );
	} else {
		processor.SetGrayRows( threshold, row.GrayRowAbove, row.GrayRow, row.GrayRowBelow );
	}
	// This call also leaves the three band rows in the processor, which BandRow and
	// CountBlockPixels use below; another segment would replace them.
	processor.ProcessNeighbouringLines( ink.Runs, ink.NeighbourCounts, inverted, s, e );
	if( isHalved ) {
		// The band row sharing y's chroma row: below when (y - oy) is even,
		// above when odd (-1 counts as odd).
		const int oy = isOddHeight ? 1 : 0;
		const CRleStroke* partner = ( ( y - oy ) & 1 ) == 0 ? processor.BandRow( 2 ) : processor.BandRow( 0 );
		processor.CountBlockPixels( processor.BandRow( 1 ), partner, isOddWidth ? 1 : 0, ink.BlockCounts );
	}
}

// Groups the row's active regions by threshold and inversion, and records for each group the span
// of its strokes and their summed length. Only sharedCount is reset between rows, so the slots and
// their ink buffers are used again.
void CTextColorFinder::PlanSharedInk()
{
	sharedCount = 0;
	for( const int index : indexList ) {
		const CRegionEntry& entry = entries[static_cast<size_t>( index )];
		size_t k = 0;
		while( k < sharedCount && ( sharedInk[k].Threshold != entry.Threshold || sharedInk[k].IsInverted != entry.IsInverted ) ) {
			k++;
		}
		if( k == sharedCount ) {
			if( sharedInk.size() == sharedCount ) {
				sharedInk.emplace_back();
			}
			CSharedInk& added = sharedInk[sharedCount++];
			added.Threshold = entry.Threshold;
			added.IsInverted = entry.IsInverted;
			added.Start = width;
			added.End = 0;
			added.Covered = 0;
			added.IsFound = false;
		}
		CSharedInk& shared = sharedInk[k];
		for( const CRleStroke* stroke = entry.Region->GetRLELine( row.Row ); !IsTerminator( *stroke ); stroke++ ) {
			shared.Start = std::min<int>( shared.Start, stroke->Start );
			shared.End = std::max<int>( shared.End, stroke->End );
			shared.Covered += stroke->End - stroke->Start;
		}
	}
}

CTextColorFinder::CStrokeInk CTextColorFinder::FindInk( const CRegionEntry& entry, int s, int e )
{
	size_t k = 0;
	// The search has no end test: it relies on PlanSharedInk having made a slot for each active
	// region of this row.
	while( sharedInk[k].Threshold != entry.Threshold || sharedInk[k].IsInverted != entry.IsInverted ) {
		k++;
	}
	CSharedInk& shared = sharedInk[k];
	// Strokes [10, 30) and [20, 40) cover 40 columns over a span of 30, so they must overlap and
	// share one window. Strokes [0, 10) and [50, 60) cover 20 over 60 and get their own, which
	// avoids scanning the gap. Overlaps outweighed by wide gaps also land here, with the same
	// counts.
	if( shared.Covered <= shared.End - shared.Start ) {
		// Strokes that do not overlap: each one's own window.
		ComputeInk( entry.Threshold, entry.IsInverted != 0, s, e, strokeInk );
		// The pointers lead into strokeInk, so they hold only until the next FindInk call.
		return CStrokeInk{ strokeInk.Runs.data(), strokeInk.NeighbourCounts.data(), strokeInk.BlockCounts.data() };
	}
	// Overlapping strokes of one kind of ink take theirs from one window
	// over all of them: the counts of a pixel do not depend on the stroke.
	if( !shared.IsFound ) {
		ComputeInk( shared.Threshold, shared.IsInverted != 0, shared.Start, shared.End, shared.Ink );
		shared.IsFound = true;
	}
	if( strokeInk.Runs.size() < static_cast<size_t>( MaxRleLineWords( e - s ) ) ) {
		strokeInk.Runs.resize( static_cast<size_t>( MaxRleLineWords( e - s ) ) );
	}
	CutRleLine( shared.Ink.Runs.data(), s, e, strokeInk.Runs.data(), 0 );
	// The shared counts begin at shared.Start: with a start of 10, a stroke at 20 reads from entry
	// 10.
	const size_t offset = static_cast<size_t>( s - shared.Start );
	return CStrokeInk{ strokeInk.Runs.data(), shared.Ink.NeighbourCounts.data() + offset,
		isHalved ? shared.Ink.BlockCounts.data() + offset : nullptr };
}

template<class TVisitRow>
void CTextColorFinder::ProcessRows( TVisitRow&& visitRow )
{
	processor.SetWidth( width );
	CImagesRegionsIterator iterator;
	iterator.Init( RegionsOf( entries ), blackWhiteImage.Ptr(), grayImage.Ptr(), true );
	do {
		iterator.GetCurrentRow( row );
		CollectRegionIndices( row.ActiveRegions );
		PlanSharedInk();
		// The visitor gets a function that walks the strokes, so it can open its own rows once
		// before the first stroke. A pixel under two regions is offered to the sums of both.
		visitRow( row.Row, [this]( auto&& accumulate ) {
			for( const int index : indexList ) {
				CRegionEntry& entry = entries[static_cast<size_t>( index )];
				for( const CRleStroke* stroke = entry.Region->GetRLELine( row.Row ); !IsTerminator( *stroke ); stroke++ ) {
					accumulate( entry.Sums, stroke->Start, stroke->End, FindInk( entry, stroke->Start, stroke->End ) );
				}
			}
		} );
	} while( iterator.Next() );
}

void CTextColorFinder::ProcessDocumentRows()
{
	const CPassReaders readers = OpenPassReaders();
	const int ox = isOddWidth ? 1 : 0;
	const int oy = isOddHeight ? 1 : 0;
	ProcessRows( [&]( int y, auto&& forEachStroke ) {
		const CPassRows rows( readers, ChromaRowOf( y ), y );
		forEachStroke( [&]( TextColorFinder::CColorSums& sums, int s, int e, const CStrokeInk& ink ) {
			// ComputeInk fills the block counts only in the halved case, so this choice must
			// follow the same flag.
			if( isHalved ) {
				const CGrayColor* const yRows[3] = { row.GrayRowAbove, row.GrayRow, row.GrayRowBelow };
				sums.AccumulateHalvedChroma( s, e, y, ink.Runs, oy, width, ink.NeighbourCounts, ink.BlockCounts, ox, yRows, rows.Cb.Get(),
					rows.Cr.Get() );
			} else {
				sums.AccumulateFullResolution( s, e, ink.Runs, ink.NeighbourCounts, row.GrayRow, rows.Cb.Get(), rows.Cr.Get() );
			}
		} );
	} );
}

void CTextColorFinder::ProcessGrayImageRows()
{
	const CPassReaders readers = OpenPassReaders();
	ProcessRows( [&]( int y, auto&& forEachStroke ) {
		const CPassRows rows( readers, y, y );
		const CRGBColor* colors = rows.Rgb.Get();
		const CGrayColor* levels = row.GrayRow;
		forEachStroke( [&]( TextColorFinder::CColorSums& sums, int s, int e, const CStrokeInk& ink ) {
			for( const CRleStroke* run = ink.Runs; !IsTerminator( *run ); run++ ) {
				const int last = std::min<int>( run->End, e );
				for( int x = std::max<int>( run->Start, s ); x < last; x++ ) {
					// Block counts play no part here: the neighbour weight alone decides, and a
					// weight of 0 skips the colour lookup.
					const auto weight = static_cast<int32_t>( sums.NeighbourWeights[ink.NeighbourCounts[x - s]] );
					if( weight != 0 ) {
						sums.Add( ImagePixel( colors, levels, x ), weight );
					}
				}
			}
		} );
	} );
}

void CTextColorFinder::BuildResults()
{
	results.assign( entries.size(), CTextColorResult{} );
	for( size_t i = 0; i < entries.size(); i++ ) {
		entries[i].Sums.GetResult( results[i] );
	}
}

} // namespace Image
