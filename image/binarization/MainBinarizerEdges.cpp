// The edge stages of the main binarizer: the search for edge objects with a
// self-adjusting gradient threshold and their classification, then the
// two-sided tests, the pairing of one-sided edges, the mean levels under the
// text and two-sided edges and the demotion of isolated small objects.
#include "image/binarization/MainBinarizer.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationRows.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/model/ImageInfo.h"
#include "image/module/Settings.h"
#include "image/toolkit/EdgeObjectsClassifier.h"
#include "image/toolkit/GradientImage.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/SweepLine.h"
#include "image/transform/TransformerHelpers.h"

#include <emmintrin.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace Image {

namespace {

// The highest gradient threshold; the raising loop stops before passing it.
constexpr int MaxGradientThreshold = 255;
constexpr int ThresholdStep = 10;
// A histogram's top ignores levels of at most one pixel in 87500 of the page.
constexpr int64_t TopLimitDivisor = 8750000;
constexpr int64_t TopLimitFactor = 100;
// Histograms whose top is at most this take the outer pixels too.
constexpr int LowHistogramTop = 15;
constexpr double HistogramTopGrowth = 5.0;
// Noise and coverage are judged on the page without a tenth of each side.
constexpr int MarginDivisor = 10;
constexpr int SpeckPixelCount = 20;
// A cell is busy with more specks than this.
constexpr int BusyCellSpecks = 9;
constexpr int LargeObjectPixelCount = 21;
// Strong gradients across a line-like object, and the counts that make a side.
constexpr int StrongGradient = 10;
constexpr uint32_t MinSideGradients = 101;
constexpr int NarrowObjectSide = 11;
constexpr int PairingReach = 32;
constexpr int IsolationReach = 32;
constexpr int SmallObjectSide = 32;
// Mean levels are kept in 1/4096 of a level.
constexpr int MeanScale = 4096;

// The highest level of more than limit pixels; -1 when none.
int HistogramTop( const THistogram& histogram, int64_t limit )
{
	for( int level = 255; level >= 0; level-- ) {
		if( histogram[level] > limit ) {
			return level;
		}
	}
	return -1;
}

// The inner histogram, or with the outer one added when its own top is low
// and the sum reaches much higher.
void ChooseGradientHistogram( THistogram& inside, const THistogram& outside, Twk::CSize size )
{
	const int64_t limit = int64_t{ size.cx } * size.cy * TopLimitFactor / TopLimitDivisor;
	const int top = HistogramTop( inside, limit );
	if( top > LowHistogramTop ) {
		return;
	}
	THistogram sum;
	for( int level = 0; level < 256; level++ ) {
		sum[level] = inside[level] + outside[level];
	}
	if( top == 0 || ( top != 0 && static_cast<double>( HistogramTop( sum, limit ) ) / top > HistogramTopGrowth ) ) {
		std::copy( std::begin( sum ), std::end( sum ), std::begin( inside ) );
	}
}

// The 64 x 64 cells of the page without a tenth of each side.
struct CInnerCells {
	int MarginX;
	int MarginY;
	int Columns;
	int Rows;

	explicit CInnerCells( Twk::CSize size ) :
		MarginX( size.cx / MarginDivisor ),
		MarginY( size.cy / MarginDivisor ),
		Columns( ( size.cx - 2 * MarginX + CMainBinarizer::CellSide - 1 ) / CMainBinarizer::CellSide ),
		Rows( ( size.cy - 2 * MarginY + CMainBinarizer::CellSide - 1 ) / CMainBinarizer::CellSide )
	{
	}
	int Count() const { return Columns * Rows; }
	// Whether nine in ten of the cells are taken.
	bool MostlyTaken( int taken ) const { return int64_t{ taken } * 10 >= int64_t{ Count() } * 9; }
};

// The strong gradients of both signs along the columns [x0, x1) of a row.
void CountGradientSigns( const uint8_t* above, const uint8_t* row, const uint8_t* below, int x0, int x1, int width, CEdgeObject& object )
{
	for( int x = std::max( x0, 1 ); x < std::min( width - 1, x1 ); x++ ) {
		const int gx = ( row[x - 1] >> 1 ) - ( row[x + 1] >> 1 ) + ( above[x - 1] >> 2 ) + ( below[x - 1] >> 2 ) - ( above[x + 1] >> 2 ) -
			( below[x + 1] >> 2 );
		const int gy = ( above[x] >> 1 ) - ( below[x] >> 1 ) + ( above[x - 1] >> 2 ) + ( above[x + 1] >> 2 ) - ( below[x - 1] >> 2 ) -
			( below[x + 1] >> 2 );
		object.BinarizerCounters[0] += gx > StrongGradient ? 1 : 0;
		object.BinarizerCounters[1] += gx < -StrongGradient ? 1 : 0;
		object.BinarizerCounters[2] += gy > StrongGradient ? 1 : 0;
		object.BinarizerCounters[3] += gy < -StrongGradient ? 1 : 0;
	}
}

// Strong gradients of both signs, neither sign three times the other.
bool HasBothSides( int32_t positive, int32_t negative )
{
	const uint32_t a = static_cast<uint32_t>( std::min( positive, negative ) );
	const uint32_t b = static_cast<uint32_t>( std::max( positive, negative ) );
	return uint64_t{ 3 } * a >= b && a >= MinSideGradients;
}

// Line-like objects with a narrow box or no objects inside are judged by
// one direction only.
bool IsNarrowOrAlone( const CEdgeObject& object )
{
	return object.GetContainedCount() < 1 || std::min( object.Rect.Width(), object.Rect.Height() ) < NarrowObjectSide;
}

int MeanLevel( int64_t sum, int32_t pixels )
{
	return static_cast<int>( sum * MeanScale / pixels );
}

// A small rejected object and its box widened by the isolation reach.
struct CIsolationItem {
	Twk::CRect Rect;
	CEdgeObject* Object;
	bool Hit;
};

// The sum of line[start, end) of a row of width bytes: a run of at most 16
// bytes that 16 bytes from its start stay in the row takes one masked
// load, the rest byte by byte.
int64_t SumOfRun( const uint8_t* line, int start, int end, int width )
{
	static constexpr uint8_t Masks[32] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
	const int length = end - start;
	if( length <= 16 && start + 16 <= width ) {
		const __m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i*>( line + start ) );
		const __m128i mask = _mm_loadu_si128( reinterpret_cast<const __m128i*>( Masks + 16 - length ) );
		const __m128i sums = _mm_sad_epu8( _mm_and_si128( bytes, mask ), _mm_setzero_si128() );
		return _mm_cvtsi128_si32( sums ) + _mm_extract_epi16( sums, 4 );
	}
	int64_t sum = 0;
	for( int x = start; x < end; x++ ) {
		sum += line[x];
	}
	return sum;
}

} // namespace

void CMainBinarizer::Extract( IImage* gradient, int threshold )
{
	extractionThresholds.push_back( threshold );
	const Twk::CPtr<IImage> edges = ConvertToBlackWhite( gradient, static_cast<uint8_t>( threshold ) );
	edgeObjects.Clear();
	CEdgeObjectsExtractor( edges.Ptr() ).Extract( params->GetBrightnessAdjustment(), edgeObjects );
}

void CMainBinarizer::FindEdgeObjects( IImage* smoothed )
{
	extractionThresholds.clear();
	const bool brightness = params->GetBrightnessAdjustment();
	const bool ignoreBigFields = Setup::IgnoreBigFieldsOnImageDuringBinarization.Get();
	Twk::CPtr<IImage> image = smoothed;
	Twk::CPtr<IImage> gradient;
	int threshold = 0;
	bool classified = false;
	for( int pass = 0; pass < 2; pass++ ) {
		THistogram inside;
		THistogram outside;
		gradient = GradientHelper::CalculateGradientImage( image.Ptr(), Twk::CRect(), inside, outside, false );
		ChooseGradientHistogram( inside, outside, workSize );
		threshold = GradientHelper::CalculateGradientThreshold( gradient.Ptr(), inside, workSize, brightness, ignoreBigFields ) & 0xFF;
		Extract( gradient.Ptr(), threshold );
		if( !IsNoisy() ) {
			ClassifyEdgeObjects();
			if( !IsCoveredByLargeObjects() ) {
				return;
			}
			classified = true;
			break;
		}
		// Noise: smooth once more and look again.
		if( pass == 0 ) {
			image = CTextureSmoothFilter( image.Ptr() ).Smooth( false );
		}
	}
	// Raise the threshold while the edges look like noise or rejected large
	// objects cover the page; the last threshold below the top ends it.
	while( threshold + ThresholdStep <= MaxGradientThreshold ) {
		threshold += ThresholdStep;
		Extract( gradient.Ptr(), threshold );
		classified = false;
		if( IsNoisy() ) {
			continue;
		}
		ClassifyEdgeObjects();
		classified = true;
		if( !IsCoveredByLargeObjects() ) {
			return;
		}
	}
	if( !classified ) {
		ClassifyEdgeObjects();
	}
}

bool CMainBinarizer::IsNoisy() const
{
	const CInnerCells cells( workSize );
	Twk::CArray<int> specks( static_cast<size_t>( cells.Count() ), 0 );
	for( const CEdgeObject* object = edgeObjects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		if( object->PixelCount > SpeckPixelCount ) {
			continue;
		}
		const int cx = ( object->Rect.left + object->Rect.right ) / 2;
		const int cy = ( object->Rect.top + object->Rect.bottom ) / 2;
		if( cx < cells.MarginX || cx >= workSize.cx - cells.MarginX || cy < cells.MarginY || cy >= workSize.cy - cells.MarginY ) {
			continue;
		}
		specks[static_cast<size_t>( ( cy - cells.MarginY ) / CellSide * cells.Columns + ( cx - cells.MarginX ) / CellSide )]++;
	}
	const int busy = static_cast<int>( std::count_if( specks.begin(), specks.end(), []( int count ) { return count > BusyCellSpecks; } ) );
	return cells.MostlyTaken( busy );
}

void CMainBinarizer::ClassifyEdgeObjects()
{
	CEdgeObjectsClassificationParams record;
	record.SetImageSize( workSize.cx, workSize.cy );
	record.LongObjectsOnly = params->GetBrightnessAdjustment() ? 1 : 0;
	record.DiagnosticFolder = dumpFolder;
	EdgeObjectsClassifier::Classify( record, edgeObjects, params->GetElongatedEdgesAsLines() );
	EdgeObjectsClassifier::AssignClasses( record, edgeObjects );
	bool allRejected = true;
	ForEachObject( edgeObjects, [&allRejected]( CEdgeObject& object ) { allRejected = allRejected && object.Class == 0; } );
	if( allRejected ) {
		ForEachObject( edgeObjects, []( CEdgeObject& object ) {
			if( object.Small == 0 ) {
				object.Class = 2;
			}
		} );
	}
}

bool CMainBinarizer::IsCoveredByLargeObjects() const
{
	const CInnerCells cells( workSize );
	Twk::CArray<uint8_t> marks( static_cast<size_t>( cells.Count() ), 0 );
	const int left = cells.MarginX;
	const int right = workSize.cx - cells.MarginX;
	for( int y = cells.MarginY; y < workSize.cy - cells.MarginY; y++ ) {
		const int cellRow = ( y - cells.MarginY ) / CellSide;
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			const CEdgeObject& object = *entry->Owner;
			if( object.Class != 0 || object.PixelCount < LargeObjectPixelCount || object.LineLike != 0 ) {
				continue;
			}
			if( entry->Run.End <= left || entry->Run.Start >= right ) {
				continue;
			}
			const int first = ( std::max<int>( entry->Run.Start, left ) - left ) / CellSide;
			const int last = ( std::min<int>( entry->Run.End, right ) - left - 1 ) / CellSide;
			for( int c = first; c <= last; c++ ) {
				marks[static_cast<size_t>( cellRow * cells.Columns + c )] = 1;
			}
		}
	}
	return cells.MostlyTaken( static_cast<int>( std::count( marks.begin(), marks.end(), 1 ) ) );
}

void CMainBinarizer::MarkTwoSidedEdges( IImage* smoothed )
{
	const int width = workSize.cx;
	const int height = workSize.cy;
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( smoothed );
	for( int y = 0; y < height; y++ ) {
		const CEdgeObjectEntry* const first = edgeObjects.RowStarts[static_cast<size_t>( y )];
		const CEdgeObjectEntry* entry = first;
		while( !IsTerminator( entry->Run ) && entry->Owner->LineLike == 0 ) {
			entry++;
		}
		if( IsTerminator( entry->Run ) ) {
			continue;
		}
		// The window of up to five rows around y; its second to fourth rows
		// are the centre rows.
		const int top = std::max( y - 2, 0 );
		const int count = std::min( y + 2, height - 1 ) - top + 1;
		std::optional<CHeldGrayLine> lines[5];
		const uint8_t* rows[5] = {};
		for( int i = 0; i < count; i++ ) {
			lines[i].emplace( *reader, top + i );
			rows[i] = lines[i]->Get();
		}
		for( ; !IsTerminator( entry->Run ); entry++ ) {
			if( entry->Owner->LineLike == 0 ) {
				continue;
			}
			const int x0 = std::max( entry->Run.Start - 1, 0 );
			const int x1 = std::min( entry->Run.End + 1, width );
			for( int centre = 1; centre <= 3 && centre < count; centre++ ) {
				const uint8_t* below = centre + 1 < count ? rows[centre + 1] : rows[centre];
				CountGradientSigns( rows[centre - 1], rows[centre], below, x0, x1, width, *entry->Owner );
			}
		}
	}
	ForEachObject( edgeObjects, []( CEdgeObject& object ) {
		if( object.LineLike == 0 ) {
			return;
		}
		const int32_t* counts = object.BinarizerCounters;
		const bool horizontal = HasBothSides( counts[0], counts[1] );
		const bool vertical = HasBothSides( counts[2], counts[3] );
		if( IsNarrowOrAlone( object ) ) {
			object.BinarizerDecision = ( object.Rect.Width() > object.Rect.Height() ? vertical : horizontal ) ? 1 : 0;
		} else {
			object.BinarizerDecision = horizontal && vertical ? 1 : 0;
		}
	} );
}

void CMainBinarizer::PairOneSidedEdges()
{
	Twk::CArray<CEdgeObject*> horizontal;
	Twk::CArray<CEdgeObject*> vertical;
	ForEachObject( edgeObjects, [&]( CEdgeObject& object ) {
		if( object.BinarizerDecision == 0 && IsNarrowOrAlone( object ) ) {
			( object.Rect.Width() > object.Rect.Height() ? horizontal : vertical ).push_back( &object );
		}
	} );
	std::stable_sort( horizontal.begin(), horizontal.end(), []( const CEdgeObject* a, const CEdgeObject* b ) { return a->Rect.top < b->Rect.top; } );
	std::stable_sort( vertical.begin(), vertical.end(), []( const CEdgeObject* a, const CEdgeObject* b ) { return a->Rect.left < b->Rect.left; } );

	std::unordered_map<CEdgeObject*, CEdgeObject*> mergedInto;
	const auto mergeNearby = [&]( Twk::CArray<CEdgeObject*>& list, bool byRows ) {
		for( size_t i = 0; i < list.size(); i++ ) {
			CEdgeObject& object = *list[i];
			Twk::CRect reach = object.Rect;
			( byRows ? reach.bottom : reach.right ) += PairingReach;
			for( size_t j = i + 1; j < list.size(); ) {
				CEdgeObject& other = *list[j];
				if( ( byRows ? other.Rect.top >= reach.bottom : other.Rect.left >= reach.right ) ) {
					break;
				}
				if( !reach.Intersects( other.Rect ) ) {
					j++;
					continue;
				}
				object.BinarizerDecision = 1;
				object.Merge( other );
				mergedInto[&other] = &object;
				// Parked: the tree keeps it while entries point at it.
				edgeObjects.Root.DetachChild( &other );
				edgeObjects.Parked.AppendChild( &other );
				list.erase( list.begin() + static_cast<std::ptrdiff_t>( j ) );
			}
		}
	};
	mergeNearby( horizontal, true );
	mergeNearby( vertical, false );
	if( mergedInto.empty() ) {
		return;
	}
	for( CEdgeObjectEntry& entry : edgeObjects.Entries ) {
		if( entry.Owner == nullptr ) {
			continue;
		}
		for( auto found = mergedInto.find( entry.Owner ); found != mergedInto.end(); found = mergedInto.find( entry.Owner ) ) {
			entry.Owner = found->second;
		}
	}
}

void CMainBinarizer::ComputeTextEdgeMeans( IImage* work, IImage* smoothed )
{
	const Twk::CPtr<IGrayImageReader> rawReader = GetTypedImageReader<CGrayColor>( work );
	const Twk::CPtr<IGrayImageReader> smoothedReader = GetTypedImageReader<CGrayColor>( smoothed );
	const int width = workSize.cx;
	for( int y = 0; y < workSize.cy; y++ ) {
		const CHeldGrayLine smoothedLine( *smoothedReader, y );
		// The working line without making it: the raw values under the
		// strokes from the row's first thin text stroke on.
		const CEdgeObjectEntry* const firstRaw = hasThinTextRows ? firstThinTextStroke[static_cast<size_t>( y )] : nullptr;
		const bool rawStrokes = firstRaw != nullptr && !IsTerminator( firstRaw->Run );
		std::optional<CHeldGrayLine> rawLine;
		if( rawStrokes ) {
			rawLine.emplace( *rawReader, y );
		}
		const uint8_t* line = smoothedLine.Get();
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			if( rawStrokes && entry == firstRaw ) {
				line = rawLine->Get();
			}
			CEdgeObject& object = *entry->Owner;
			const int64_t sum = SumOfRun( line, entry->Run.Start, entry->Run.End, width );
			// Every stroke is summed; only text edges keep the sum.
			object.LevelSum += object.Class == 2 ? sum : 0;
		}
	}
	ForEachObject( edgeObjects, []( CEdgeObject& object ) {
		if( object.Class == 2 ) {
			object.MeanLevel = MeanLevel( object.LevelSum, object.PixelCount );
		}
	} );
}

void CMainBinarizer::ComputeTwoSidedMeans( IImage* smoothed )
{
	const int width = workSize.cx;
	CNeighbourRows<CGrayColor> rows( smoothed, workSize.cy );
	for( int y = 0; y < workSize.cy; y++ ) {
		const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )];
		while( !IsTerminator( entry->Run ) && entry->Owner->BinarizerDecision != 1 ) {
			entry++;
		}
		if( IsTerminator( entry->Run ) ) {
			continue;
		}
		rows.MoveTo( y );
		const uint8_t* above = rows.Above();
		const uint8_t* row = rows.Current();
		const uint8_t* below = rows.Below();
		// The vertical sums, the columns beyond the row repeating its ends.
		const auto v = [&]( int x ) {
			x = std::clamp( x, 0, width - 1 );
			return above[x] + 2 * row[x] + below[x];
		};
		for( ; !IsTerminator( entry->Run ); entry++ ) {
			if( entry->Owner->BinarizerDecision != 1 ) {
				continue;
			}
			int64_t sum = 0;
			for( int x = entry->Run.Start; x < entry->Run.End; x++ ) {
				sum += ( v( x - 1 ) + 2 * v( x ) + v( x + 1 ) ) / 16;
			}
			entry->Owner->LevelSum += sum;
		}
	}
	ForEachObject( edgeObjects, []( CEdgeObject& object ) {
		if( object.BinarizerDecision == 1 ) {
			object.MeanLevel = MeanLevel( object.LevelSum, object.PixelCount );
		}
	} );
}

void CMainBinarizer::MarkIsolatedSmallObjects()
{
	Twk::CArray<CIsolationItem> items;
	ForEachObject( edgeObjects, [&items]( CEdgeObject& object ) {
		if( object.Class != 0 || object.Rect.Width() > SmallObjectSide || object.Rect.Height() > SmallObjectSide ) {
			return;
		}
		const Twk::CRect& r = object.Rect;
		// Items near the top open at row 0, so that they enter the sweep.
		items.push_back( CIsolationItem{ Twk::CRect( r.left - IsolationReach, std::max( r.top - IsolationReach, 0 ), r.right + IsolationReach,
											 r.bottom + IsolationReach ),
			&object, false } );
	} );
	if( items.empty() ) {
		return;
	}
	SweepLine::CState<CIsolationItem> sweep;
	for( CIsolationItem& item : items ) {
		sweep.Add( &item );
	}
	sweep.SortEvents();
	for( int y = 0; y < workSize.cy; y++ ) {
		SweepLine::AdvanceTo( sweep, y );
		if( sweep.Active.empty() ) {
			continue;
		}
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			if( entry->Owner->Class != 2 ) {
				continue;
			}
			// Active items are sorted by their left sides.
			for( CIsolationItem* item : sweep.Active ) {
				if( item->Rect.left >= entry->Run.End ) {
					break;
				}
				if( item->Rect.right > entry->Run.Start ) {
					item->Hit = true;
				}
			}
		}
	}
	for( const CIsolationItem& item : items ) {
		if( !item.Hit ) {
			item.Object->Class = 1;
		}
	}
}

} // namespace Image
