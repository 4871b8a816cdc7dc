/*
 * Turns a page and a list of regions into one background colour per region. A pass checks the
 * page, lets DetectInversion settle which regions are inverted, walks the rows in ProcessRows and
 * gathers the answers in BuildResults. During the walk each region stroke is reduced to background
 * runs, whose pixels a document or image callback feeds into that region's CColorStatistics. The
 * steps communicate through members that are refilled as the walk advances (row, indexList,
 * backgroundRuns), so each must be used up before the next step. The page has to be set before a
 * pass, and results are read after it.
 */
#include "image/color/BackgroundColorFinder.h"

#include "image/color/ChromaGamutFit.h"
#include "image/model/RleLine.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

namespace Image {

using BackgroundColorFinder::CColorStatistics;
using BackgroundColorFinder::CRegionEntry;

namespace {

// Strokes are half-open, so [3, 7) adds 4 pixels, and a line holding just the terminator gives 0.
int64_t StrokePixels( const CRleStroke* line )
{
	int64_t pixels = 0;
	for( ; !IsTerminator( *line ); line++ ) {
		pixels += line->End - line->Start;
	}
	return pixels;
}

} // namespace

CBackgroundColorFinder::CBackgroundColorFinder( const Twk::CArray<CBackgroundColorRegion>& regions, bool strict ) : isStrict( strict )
{
	if( regions.empty() ) {
		TWK_INTERNAL_ERROR( "no regions for the background colours" );
	}
	entries.resize( regions.size() );
	for( size_t i = 0; i < regions.size(); i++ ) {
		CRegionEntry& entry = entries[i];
		entry.Region = regions[i].Region;
		entry.IsInverted = ( regions[i].Flags & BRF_Inverted ) != 0 ? 1 : 0;
		entry.DetectInversion = ( regions[i].Flags & BRF_DetectInversion ) != 0 ? 1 : 0;
		entry.Statistics.IsStrict = strict;
		// Leads from a region pointer back to its entry: the iterator reports regions, while the
		// statistics are held by index.
		regionIndex.Add( entry.Region.Ptr(), static_cast<int>( i ) );
	}
}

void CBackgroundColorFinder::SetDocumentPlanes( const CDocumentPlanes& planes )
{
	SetPlanes( planes, true );
}

void CBackgroundColorFinder::SetImages( IImage* gray, IImage* blackWhite, IImage* rgb )
{
	SetPageImages( gray, blackWhite, rgb );
}

void CBackgroundColorFinder::FindForDocument()
{
	RunPass( [this] {
		CheckPage( true, true );
		// IntersectRleLines writes through a raw pointer and cannot grow the buffer, so it is
		// sized from the width before DetectInversion runs.
		intersection.resize( static_cast<size_t>( MaxRleLineWords( width ) ) );
		DetectInversion();
		ProcessDocumentRows();
		BuildResults();
	} );
}

void CBackgroundColorFinder::FindForImage()
{
	RunPass( [this] {
		CheckPage( false, true );
		intersection.resize( static_cast<size_t>( MaxRleLineWords( width ) ) );
		DetectInversion();
		ProcessImageRows();
		BuildResults();
	} );
}

void CBackgroundColorFinder::GetResults( Twk::CArray<CBlankImageColor>& colors ) const
{
	CopyResults( results, entries.size(), colors );
}

// Walks the rows of the flagged regions separately from the colour walk, which needs IsInverted
// settled to tell ink from background. Entries without the flag keep the value from the
// constructor.
void CBackgroundColorFinder::DetectInversion()
{
	Twk::CArray<Twk::CPtr<IRegion>> regions;
	for( const CRegionEntry& entry : entries ) {
		if( entry.DetectInversion != 0 ) {
			regions.push_back( entry.Region );
		}
	}
	if( regions.empty() ) {
		return;
	}
	for( CRegionEntry& entry : entries ) {
		entry.TotalPixels = 0;
		entry.BlackPixels = 0;
	}
	CImagesRegionsIterator iterator;
	iterator.Init( regions, blackWhiteImage.Ptr(), nullptr, true );
	do {
		iterator.GetCurrentRow( row );
		CollectRegionIndices( row.ActiveRegions );
		for( const int index : indexList ) {
			CRegionEntry& entry = entries[static_cast<size_t>( index )];
			const CRleStroke* line = entry.Region->GetRLELine( row.Row );
			entry.TotalPixels += static_cast<uint64_t>( StrokePixels( line ) );
			IntersectRleLines( line, row.Line, intersection.data() );
			entry.BlackPixels += static_cast<uint64_t>( StrokePixels( intersection.data() ) );
		}
	} while( iterator.Next() );
	for( CRegionEntry& entry : entries ) {
		if( entry.DetectInversion != 0 ) {
			// Black must exceed half the pixels, rounded down: 3 of 5 gives 3 > 2 and inverts, 2
			// of 4 gives 2 > 2 and does not. A region with no pixels comes out as not inverted.
			entry.IsInverted = static_cast<int64_t>( entry.BlackPixels ) > static_cast<int64_t>( entry.TotalPixels ) / 2 ? 1 : 0;
		}
	}
}

// The answer is left in backgroundRuns until the next stroke overwrites it. Callers add s back:
// with s = 40, a run [2, 5) covers columns 42 to 44.
void CBackgroundColorFinder::FindBackgroundRuns( const CRegionEntry& entry, int s, int e )
{
	// The ink of the stroke, then its gaps inside [s, min(e, width)), in
	// columns counted from s.
	processor.SetRunLineRows( nullptr, row.Line, nullptr );
	processor.ProcessCurrentLine( inkRuns, entry.IsInverted != 0, s, e );
	processor.ExtractRleWindow( inkRuns.data(), s, e, backgroundRuns, true );
}

template<class TVisitRow>
void CBackgroundColorFinder::ProcessRows( TVisitRow&& visitRow )
{
	processor.SetWidth( width );
	Twk::CDynamicBitSet live( entries.size() );
	CImagesRegionsIterator iterator;
	iterator.Init( RegionsOf( entries ), blackWhiteImage.Ptr(), grayImage.Ptr(), false );
	do {
		iterator.GetCurrentRow( row );
		// Histograms are created here, before the active regions are visited, because Add indexes
		// straight into them.
		CollectRegionIndices( row.StartedRegions );
		for( const int index : indexList ) {
			live.Set( static_cast<size_t>( index ) );
			entries[static_cast<size_t>( index )].Statistics.Create();
		}
		CollectRegionIndices( row.EndedRegions );
		for( const int index : indexList ) {
			live.Reset( static_cast<size_t>( index ) );
			CColorStatistics& statistics = entries[static_cast<size_t>( index )].Statistics;
			// Finish reads the histograms, so it comes before Free; Result survives for
			// BuildResults. Freeing here keeps memory to the regions still being scanned.
			statistics.Finish();
			statistics.Free();
		}
		CollectRegionIndices( row.ActiveRegions );
		// The functor reads indexList and row when it is called, so visitRow has to call it before
		// returning. Overlapping regions each count a shared pixel.
		visitRow( row.Row, [this, &live]( auto&& accumulate ) {
			for( const int index : indexList ) {
				CRegionEntry& entry = entries[static_cast<size_t>( index )];
				TWK_ASSERT( live.Has( static_cast<size_t>( index ) ) );
				for( const CRleStroke* stroke = entry.Region->GetRLELine( row.Row ); !IsTerminator( *stroke ); stroke++ ) {
					FindBackgroundRuns( entry, stroke->Start, stroke->End );
					accumulate( entry.Statistics, stroke->Start, stroke->End );
				}
			}
		} );
	} while( iterator.Next() );
	// Regions whose last row was the walk's last are decided in entry order.
	for( size_t index = live.FindNextSet( 0 ); index < live.Size(); index = live.FindNextSet( index + 1 ) ) {
		CColorStatistics& statistics = entries[index].Statistics;
		statistics.Finish();
		statistics.Free();
	}
}

void CBackgroundColorFinder::ProcessDocumentRows()
{
	const CPassReaders readers = OpenPassReaders();
	rowColors.resize( static_cast<size_t>( width ) );
	// No row has number -1, so nothing counts as converted at first. Later rows need no clearing,
	// since their number differs from the stamps left behind.
	rowConverted.assign( static_cast<size_t>( width ), -1 );
	ProcessRows( [&]( int y, auto&& forEachStroke ) {
		const CPassRows rows( readers, ChromaRowOf( y ), y );
		forEachStroke( [&]( CColorStatistics& statistics, int s, int e ) {
			AccumulateDocumentPixels( statistics, s, e, row.GrayRow, rows.Cb.Get(), rows.Cr.Get() );
		} );
	} );
}

void CBackgroundColorFinder::AccumulateDocumentPixels( CColorStatistics& statistics, int s, int e, const CGrayColor* yRow,
	const CGrayColor* cbRow, const CGrayColor* crRow )
{
	const int ox = isOddWidth ? 1 : 0;
	const bool withChroma = cbRow != nullptr && crRow != nullptr;
	// A pixel's colour is converted once a row, whichever regions count it.
	const int y = row.Row;
	CRGBColor* const colors = rowColors.data();
	int32_t* const converted = rowConverted.data();
	for( const CRleStroke* run = backgroundRuns.data(); !IsTerminator( *run ); run++ ) {
		const int last = std::min( s + run->End, e );
		for( int x = s + run->Start; x < last; x++ ) {
			if( converted[x] != y ) {
				// The gray row is stored inverted relative to luma: a stored 0 becomes 255 and a
				// stored 255 becomes 0.
				const auto luma = static_cast<uint8_t>( 255 - yRow[x] );
				if( withChroma ) {
					const int xc = ChromaIndex( x, isHalved, ox );
					const uint8_t in[3] = { luma, cbRow[xc], crRow[xc] };
					uint8_t out[3];
					FitChromaToGamut( in, out );
					colors[x] = CRGBColor{ out[0], out[1], out[2] };
				} else {
					// Without both chroma rows the pixel is a neutral gray of its luma.
					colors[x] = CRGBColor{ luma, luma, luma };
				}
				converted[x] = y;
			}
			statistics.Add( colors[x] );
		}
	}
}

// Unlike the document pass, this one has no conversion to share between regions, so pixels go to
// the statistics directly and no row cache is kept.
void CBackgroundColorFinder::ProcessImageRows()
{
	const CPassReaders readers = OpenPassReaders();
	ProcessRows( [&]( int y, auto&& forEachStroke ) {
		const CPassRows rows( readers, y, y );
		const CRGBColor* colors = rows.Rgb.Get();
		const CGrayColor* levels = row.GrayRow;
		forEachStroke( [&]( CColorStatistics& statistics, int s, int e ) {
			for( const CRleStroke* run = backgroundRuns.data(); !IsTerminator( *run ); run++ ) {
				const int last = std::min( s + run->End, e );
				for( int x = s + run->Start; x < last; x++ ) {
					statistics.Add( ImagePixel( colors, levels, x ) );
				}
			}
		} );
	} );
}

void CBackgroundColorFinder::BuildResults()
{
	results.clear();
	results.reserve( entries.size() );
	for( const CRegionEntry& entry : entries ) {
		// Entry order is the input order. A region the walk never started still has the Result it
		// held before, undetermined by default.
		results.push_back( entry.Statistics.Result );
	}
}

} // namespace Image
