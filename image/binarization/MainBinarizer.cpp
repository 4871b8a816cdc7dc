// The main binarizer: its set-up, the order of its stages, and the black-white
// result. The edge stages are in MainBinarizerEdges.cpp, the threshold map in
// MainBinarizerMap.cpp.
#include "image/binarization/MainBinarizer.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationRows.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/module/Settings.h"
#include "image/toolkit/ImageBrightnessAdjuster.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>

#include <emmintrin.h>

namespace Image {

namespace {

// Pages narrower or lower than this get the fixed threshold.
constexpr int MinWorkSide = 3;
constexpr uint8_t TinyPageLevel = 127;
// Pages with fewer distinct gray values share the cell tables' fills.
constexpr int FewGrayLevels = 16;

// Numbers the dump folders of the process; 64 bits never run out.
std::atomic<uint64_t> DumpFolderCounter{ 0 };

// Copies count bytes, short runs (strokes are) without a call: two
// overlapping moves of the largest power of two that fits.
inline void CopyShort( uint8_t* to, const uint8_t* from, int count )
{
	// Reads head and tail before writing either. The word size must be at most count and at least
	// half of it, which the ladder below ensures: for count 20 the 16-byte block covers bytes 0 to
	// 15 and 4 to 19, and the overlap gets the same values twice.
	const auto move = [&]( auto word ) {
		const size_t size = sizeof( word );
		std::memcpy( &word, from, size );
		decltype( word ) last;
		std::memcpy( &last, from + count - size, size );
		std::memcpy( to, &word, size );
		std::memcpy( to + count - size, &last, size );
	};
	if( count >= 32 ) {
		std::memcpy( to, from, static_cast<size_t>( count ) );
	} else if( count >= 16 ) {
		struct CBlock {
			uint64_t Words[2];
		};
		move( CBlock{} );
	} else if( count >= 8 ) {
		move( uint64_t{} );
	} else if( count >= 4 ) {
		move( uint32_t{} );
	} else {
		// Only counts 0 to 3 get here; an empty run copies nothing.
		for( int i = 0; i < count; i++ ) {
			to[i] = from[i];
		}
	}
}

// Every point of a map row twice, sixteen points a step.
void SpreadPoints( const uint8_t* points, int count, uint8_t* out )
{
	int i = 0;
	// Unpacking a register with itself doubles each byte (a b c becomes a a b b c c), so out must
	// hold 2 * count bytes. The loop below does the same for the last points, fewer than sixteen.
	for( ; i + 16 <= count; i += 16 ) {
		const __m128i p = _mm_loadu_si128( reinterpret_cast<const __m128i*>( points + i ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + 2 * i ), _mm_unpacklo_epi8( p, p ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + 2 * i + 16 ), _mm_unpackhi_epi8( p, p ) );
	}
	for( ; i < count; i++ ) {
		out[2 * i] = points[i];
		out[2 * i + 1] = points[i];
	}
}

int CeilDiv( int value, int divisor )
{
	// Rounds up, so 130 pixels in cells of 64 give 193 / 64 = 3 cells; a zero or negative size
	// gives none.
	return value > 0 ? ( value + divisor - 1 ) / divisor : 0;
}

} // namespace

TWK_REGISTER_CLASS( CMainBinarizer, u"Image.MainBinarizer" );

CMainBinarizer::CMainBinarizer() = default;

CMainBinarizer::~CMainBinarizer() = default;

// Replaces the state an earlier call left in the members. It takes no lock itself: Transform calls
// it while holding callSection.
void CMainBinarizer::SetUp( IImage* image, Twk::IObject* paramsObject )
{
	TWK_ASSERT( image != nullptr );
	workImage = image;
	Twk::CPtr<IBinarizationParams> binarizationParams( dynamic_cast<IBinarizationParams*>( paramsObject ) );
	if( binarizationParams == nullptr ) {
		TWK_INTERNAL_ERROR( "the main binarizer takes binarization parameters" );
	}
	params = binarizationParams;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	sourceSize = Twk::CSize( info->GetWidth(), info->GetHeight() );
	workSize = sourceSize;
	BuildCellGrid();
	// Rounded up so that an odd last column or row has its own point: a width of 5 gives 3 points,
	// the last serving pixel 4 alone.
	mapWidth = workSize.cx > 0 ? ( workSize.cx + 1 ) / 2 : 0;
	mapHeight = workSize.cy > 0 ? ( workSize.cy + 1 ) / 2 : 0;
	// The entries of firstThinTextStroke point into the rows of edgeObjects, so the old pointers
	// are reset to null together with the tree.
	edgeObjects.Clear();
	hasThinTextRows = false;
	firstThinTextStroke.assign( static_cast<size_t>( std::max( workSize.cy, 0 ) ), nullptr );
	lineBuffer.assign( static_cast<size_t>( std::max( workSize.cx, 0 ) ), 0 );
	extractionThresholds.clear();

	// Only uniqueness matters, so relaxed order is enough. A number is used up even when no dump
	// directory is set and the name stays empty.
	const uint64_t number = DumpFolderCounter.fetch_add( 1, std::memory_order_relaxed );
	const Twk::CUnicodeString folder = Setup::BinarizationDirectory.Get();
	dumpFolder = Twk::CUnicodeString();
	if( !folder.IsEmpty() ) {
		dumpFolder = folder;
		if( !folder.EndsWith( u"/" ) ) {
			dumpFolder += u'/';
		}
		// A directory setting of "dumps" and the number 7 give "dumps/7/".
		dumpFolder += Twk::CUnicodeString::FromUtf8( std::to_string( number ) );
		dumpFolder += u'/';
	}
}

void CMainBinarizer::BuildCellGrid()
{
	gridColumns = CeilDiv( workSize.cx, CellSide );
	gridRows = CeilDiv( workSize.cy, CellSide );
	// Widened before the multiplication, so the product is not formed in int.
	const size_t cells = static_cast<size_t>( gridColumns ) * static_cast<size_t>( gridRows );
	cellRects.clear();
	cellRects.reserve( cells );
	for( int r = 0; r < gridRows; r++ ) {
		for( int c = 0; c < gridColumns; c++ ) {
			// Row by row, so the cell at column c and row r has index r * gridColumns + c. The
			// page edge cuts the last cells: on a page 130 wide the third column spans 128 to 130.
			cellRects.emplace_back( CellSide * c, CellSide * r, std::min( workSize.cx, CellSide * c + CellSide ),
				std::min( workSize.cy, CellSide * r + CellSide ) );
		}
	}
	cellTables.Reset( gridColumns, gridRows );
}

bool CMainBinarizer::AnyCellKnowsALevel()
{
	for( int r = 0; r < gridRows; r++ ) {
		const CLevelThresholdCell* cells = cellTables.Row( r );
		if( std::any_of( cells, cells + gridColumns, []( const CLevelThresholdCell& cell ) { return !cell.First.IsEmpty(); } ) ) {
			return true;
		}
	}
	return false;
}

// Takes the caller's source image, not the brightness image. No chain is passed on, because
// Transform has already appended its step.
Twk::CPtr<IImage> CMainBinarizer::FastBinarization( IImage* source ) const
{
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.FastBinarizer", nullptr );
	return ApplyAlgorithm( source, algorithm.Ptr(), nullptr );
}

Twk::CPtr<IImage> CMainBinarizer::Transform( IImage* source, Twk::IObject* paramsObject, ICompoundCoordinatesConverter* chain )
{
	if( source == nullptr || paramsObject == nullptr ) {
		TWK_INTERNAL_ERROR( "the main binarizer needs a source and parameters" );
	}
	// Foreign parameters are refused before the chain grows.
	if( dynamic_cast<IBinarizationParams*>( paramsObject ) == nullptr ) {
		TWK_INTERNAL_ERROR( "the main binarizer takes binarization parameters" );
	}
	// Held until the return, since the stages hand their results on through members.
	const Twk::CCriticalSectionLock turn( callSection );
	AppendStepConverter( *this, source, paramsObject, chain );
	const TImageColorType colorType = source->GetColorType();
	if( colorType == ICT_BlackWhite ) {
		// The caller gets the same image back, not a copy; the chain has grown by a step all the
		// same.
		return source;
	}
	if( colorType != ICT_Gray && colorType != ICT_Color ) {
		TWK_INTERNAL_ERROR( "the main binarizer takes gray and RGB images" );
	}
	SetUp( source, paramsObject );
	if( workSize.cx < MinWorkSide || workSize.cy < MinWorkSide ) {
		return ConvertToBlackWhite( source, TinyPageLevel );
	}

	// The work image holds brightness: 0 is dark.
	workImage = colorType == ICT_Color ? ConvertColorityToGrayMode1( source ) : InvertImage( source, nullptr, nullptr );
	// Without either option this stays the same image as workImage, not a copy.
	Twk::CPtr<IImage> smoothed = workImage;
	bool textureSmoothed = false;
	// Brightness adjustment rules texture smoothing out, so at most one of the two steps runs and
	// each starts from the plain work image.
	if( params->GetTextureFiltering() && !params->GetBrightnessAdjustment() ) {
		smoothed = CTextureSmoothFilter( workImage.Ptr() ).Smooth( false );
		textureSmoothed = true;
	}
	if( params->GetBrightnessAdjustment() ) {
		smoothed = CImageBrightnessAdjuster( smoothed.Ptr() ).Adjust();
	}

	FindEdgeObjects( smoothed.Ptr() );
	MarkTwoSidedEdges( smoothed.Ptr() );
	PairOneSidedEdges();
	bool hasTextEdges = false;
	for( const CEdgeObject* object = edgeObjects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		hasTextEdges = hasTextEdges || object->Class == 2;
	}
	// The threshold map is built from the text edges' means, so without such edges there is
	// nothing to build it from.
	if( !hasTextEdges ) {
		return FastBinarization( source );
	}

	// Has to come before MakeBlackWhiteImage, whose GetWorkingLine relies on the row marks set
	// here.
	MarkThinTextRows( textureSmoothed );
	ComputeTextEdgeMeans( workImage.Ptr(), smoothed.Ptr() );
	for( CEdgeObject* object = edgeObjects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		if( object->BinarizerDecision == 1 ) {
			object->LevelSum = 0;
		}
	}
	ComputeTwoSidedMeans( smoothed.Ptr() );
	if( params->GetBrightnessAdjustment() ) {
		MarkIsolatedSmallObjects();
	}

	CThresholdMap map = BuildThresholdMap( smoothed.Ptr() );
	CompleteCellTables();
	if( !AnyCellKnowsALevel() ) {
		return FastBinarization( source );
	}
	// Both fills take only undecided points, so the order decides who wins: smooth background
	// first, then the cell tables for what is left.
	FillBackgroundPoints( smoothed.Ptr(), map );
	FillMapFromCells( smoothed.Ptr(), HasFewGrayLevels( workImage.Ptr() ), map );
	// A map without any threshold gives the fast binarizer's page too.
	if( !FillMapGaps( map ) ) {
		return FastBinarization( source );
	}
	// Comes after the gap filling, so the lifted values are not spread into neighbouring gaps.
	RaiseMapAtTwoSidedEdges( map );
	return MakeBlackWhiteImage( workImage.Ptr(), smoothed.Ptr(), map );
}

bool CMainBinarizer::HasFewGrayLevels( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	std::bitset<256> seen;
	for( int y = 0; y < height; y++ ) {
		const CHeldGrayLine line( *reader, y );
		const CGrayColor* row = line.Get();
		for( int x = 0; x < width; x++ ) {
			seen.set( row[x] );
		}
		// The set only grows, so the answer is final once 16 values are seen and the remaining
		// rows need not be read. An image with 15 values gives true, as does one without rows.
		if( seen.count() >= FewGrayLevels ) {
			return false;
		}
	}
	return true;
}

void CMainBinarizer::MarkThinTextRows( bool textureSmoothed )
{
	hasThinTextRows = false;
	// The flag stays false here, which makes GetWorkingLine return the smoothed row for each line.
	if( !textureSmoothed ) {
		return;
	}
	for( const CEdgeObject* object = edgeObjects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		hasThinTextRows = hasThinTextRows || ( object->Class == 2 && object->Thin != 0 );
	}
	if( !hasThinTextRows ) {
		return;
	}
	for( int y = 0; y < workSize.cy; y++ ) {
		const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )];
		// The terminator is the only bound of this search, so each row's entries must end with
		// one. A row without a thin text edge stores the terminator itself, which GetWorkingLine
		// tests for.
		while( !IsTerminator( entry->Run ) && !( entry->Owner->Class == 2 && entry->Owner->Thin != 0 ) ) {
			entry++;
		}
		firstThinTextStroke[static_cast<size_t>( y )] = entry;
	}
}

// The result is either smoothedRow or lineBuffer. It is therefore good only while the caller holds
// the smoothed line, and only until the next call overwrites the buffer.
const uint8_t* CMainBinarizer::GetWorkingLine( IGrayImageReader& raw, const uint8_t* smoothedRow, int y )
{
	if( !hasThinTextRows ) {
		return smoothedRow;
	}
	const CEdgeObjectEntry* entry = firstThinTextStroke[static_cast<size_t>( y )];
	if( IsTerminator( entry->Run ) ) {
		return smoothedRow;
	}
	const CHeldGrayLine rawLine( raw, y );
	const CGrayColor* rawRow = rawLine.Get();
	uint8_t* out = lineBuffer.data();
	std::memcpy( out, smoothedRow, static_cast<size_t>( workSize.cx ) );
	for( ; !IsTerminator( entry->Run ); entry++ ) {
		// End is exclusive: a run from 10 to 14 copies the four pixels 10 to 13.
		CopyShort( out + entry->Run.Start, rawRow + entry->Run.Start, entry->Run.End - entry->Run.Start );
	}
	return out;
}

Twk::CPtr<IImage> CMainBinarizer::MakeBlackWhiteImage( IImage* work, IImage* smoothed, const CThresholdMap& map )
{
	TWK_ASSERT( map.Width == mapWidth && map.Height == mapHeight );
	const Twk::CPtr<IImageInfo> info = work->GetImageInfo();
	const Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( info.Ptr() );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	const Twk::CPtr<IGrayImageReader> rawReader = GetTypedImageReader<CGrayColor>( work );
	const Twk::CPtr<IGrayImageReader> smoothedReader = GetTypedImageReader<CGrayColor>( smoothed );
	const int width = workSize.cx;
	// The map row spread over the pixels it serves, two a point.
	Twk::CArray<uint8_t> thresholds( static_cast<size_t>( 2 * mapWidth ) );
	for( int r = 0; r < mapHeight; r++ ) {
		// Writes 2 * mapWidth thresholds, one more than the page has pixels when its width is odd;
		// the width passed to WriteBlackRuns leaves that last one out.
		SpreadPoints( map.Row( r ), mapWidth, thresholds.data() );
		// Both pixel rows of a map row share the spread thresholds. With an odd height the last
		// map row serves one row: at height 5, r = 2 gives only y = 4.
		for( int y = 2 * r; y < std::min( 2 * r + 2, workSize.cy ); y++ ) {
			const CHeldGrayLine smoothedLine( *smoothedReader, y );
			// levels may point straight into smoothedLine, which therefore has to stay held until
			// the runs are written.
			const uint8_t* levels = GetWorkingLine( *rawReader, smoothedLine.Get(), y );
			CRleStroke* buffer = writer->GetLineBuffer( y );
			// The runs go into the writer's own line buffer first; the commit then takes what
			// WriteBlackRuns returns, and the line is released only after that.
			writer->CommitLine( y, WriteBlackRuns( levels, thresholds.data(), width, buffer ) );
			writer->ReleaseLine( y );
		}
	}
	return result;
}

} // namespace Image
