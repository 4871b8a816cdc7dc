// Edge images and the strokes helpers of both axes. The edges of the columns
// are the row edges of the transposed source, transposed back and widened by
// one pixel along the rows; transposition, run expansion, run filter and
// painting are the sibling module's transformers, applied by name.
#include "image/toolkit/BWEdgeImages.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/BlankImageColor.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Containers.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// The least side of a sample cell, and the cell side per dpi in tenths.
constexpr int MinSampleCellSide = 100;
constexpr int SampleCellTenthsPerDpi = 6;
// Quadrants need this many cells across and down.
constexpr int MinQuadrantCells = 2;
constexpr uint32_t WhiteColorRef = 0x00FFFFFF;

// Pixel (x, y) of the result is pixel (y, x) of the image.
Twk::CPtr<IImage> TransposeBW( IImage* image )
{
	const Twk::CPtr<IAlgorithm> transposition = CreateAlgorithm( u"Image.BWImageTransposingTransformer", nullptr );
	return ApplyAlgorithm( image, transposition.Ptr(), nullptr );
}

// Writes the edge strokes of the line: every boundary b strictly inside the
// width marks the pixels b - 1 and b; touching marks merge.
CRleStroke* HorizontalEdges( const CRleStroke* line, int width, CRleStroke* output )
{
	bool open = false;
	CRleStroke stroke{ 0, 0 };
	const auto mark = [&]( int b ) {
		if( b <= 0 || b >= width ) {
			return;
		}
		const auto end = static_cast<int16_t>( std::min( width, b + 1 ) );
		if( open && stroke.End >= b - 1 ) {
			stroke.End = end;
			return;
		}
		if( open ) {
			*output++ = stroke;
		}
		stroke = CRleStroke{ static_cast<int16_t>( b - 1 ), end };
		open = true;
	};
	for( ; !IsTerminator( *line ); line++ ) {
		mark( line->Start );
		mark( line->End );
	}
	if( open ) {
		*output++ = stroke;
	}
	*output++ = RleTerminator;
	return output;
}

// Widens every stroke of the line by a pixel at both ends within the width,
// in place; strokes that come to touch merge.
CRleStroke* WidenStrokes( CRleStroke* line, int width )
{
	CRleStroke* out = line;
	for( const CRleStroke* in = line; !IsTerminator( *in ); in++ ) {
		const auto start = static_cast<int16_t>( std::max( 0, in->Start - 1 ) );
		const auto end = static_cast<int16_t>( std::min( width, in->End + 1 ) );
		if( out != line && out[-1].End >= start ) {
			out[-1].End = end;
		} else {
			*out++ = CRleStroke{ start, end };
		}
	}
	*out++ = RleTerminator;
	return out;
}

// The whole edge image in one pass down the rows: a change down a column at
// row y is a difference between line y and the line above or below (the
// border repeating the last line), which is the row edges of the transposed
// image transposed back.
void CreateEdgeImageByRows( Twk::CPtr<IImage>& result, IImage* source )
{
	const Twk::CSize size = BlackWhiteImageSize( source );
	const size_t words = static_cast<size_t>( MaxRleLineWords( size.cx ) );
	Twk::CArray<CRleStroke> work[3];
	for( Twk::CArray<CRleStroke>& line : work ) {
		line.resize( words );
	}
	Twk::CPtr<IImage> edges = GetImageServices()->CreateBWMemoryImage( source->GetImageInfo().Ptr() );
	{
		CNeighbourRows<CRleStroke> rows( source, size.cy );
		const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( edges.Ptr() );
		for( int y = 0; y < size.cy; y++ ) {
			rows.MoveTo( y );
			XorRleLines( rows.Current(), rows.Above(), work[0].data() );
			XorRleLines( rows.Current(), rows.Below(), work[1].data() );
			UniteRleLines( work[0].data(), work[1].data(), work[2].data() );
			WidenStrokes( work[2].data(), size.cx );
			HorizontalEdges( rows.Current(), size.cx, work[0].data() );
			CRleStroke* buffer = writer->GetLineBuffer( y );
			writer->CommitLine( y, UniteRleLines( work[0].data(), work[2].data(), buffer ) );
			writer->ReleaseLine( y );
		}
	}
	result = edges;
}

// Applies the one-axis helper along the rows, then along the columns.
template<class TApply>
void BothDirections( Twk::CPtr<IImage>& result, IImage* image, int value, TApply&& apply )
{
	CheckBlackWhiteImage( image );
	if( value < 1 ) {
		TWK_INTERNAL_ERROR( "a length or amount below 1" );
	}
	const Twk::CPtr<IImage> rows = apply( image, value );
	const Twk::CPtr<IImage> transposed = TransposeBW( rows.Ptr() );
	const Twk::CPtr<IImage> columns = apply( transposed.Ptr(), value );
	result = TransposeBW( columns.Ptr() );
}

// A cell's counters: black pixels and run pieces.
struct CCellCounts {
	int64_t Pixels = 0;
	int64_t Runs = 0;
};

// Dense but not too dense, in short runs: rises with the density up to
// 1 / (4 sqrt 2), falls beyond it and as the runs grow longer; -1 without runs.
double CellScore( const CCellCounts& counts, int side )
{
	if( counts.Runs == 0 ) {
		return -1;
	}
	if( counts.Pixels == 0 ) {
		TWK_INTERNAL_ERROR( "a cell with runs but no black pixels" );
	}
	const double density = static_cast<double>( counts.Pixels ) / ( static_cast<double>( side ) * side );
	const double meanRun = static_cast<double>( counts.Pixels ) / static_cast<double>( counts.Runs );
	const double spread = 4 * density;
	const double runTerm = 0.2 * meanRun;
	return density * std::exp( -spread * spread ) / ( 1 + runTerm * runTerm * runTerm * runTerm );
}

} // namespace

CBWImageHelper::CBWImageHelper( IImage* source )
{
	const Twk::CSize size = BlackWhiteImageSize( source );
	image = source;
	width = size.cx;
	height = size.cy;
}

CBWImageHelper::~CBWImageHelper() = default;

void CBWImageHelper::CreateEdgeImage( Twk::CPtr<IImage>& result, bool sampleCellsOnly )
{
	if( !sampleCellsOnly ) {
		CreateEdgeImageByRows( result, image.Ptr() );
		return;
	}
	if( horizontalEdges == nullptr ) {
		CreateHorizontalEdgeImage( horizontalEdges, image.Ptr() );
	}
	Twk::CPtr<IImage> rowEdges = horizontalEdges;
	Twk::CPtr<IImage> columnEdges;
	GetTransposedEdgeImage( columnEdges );
	if( sampleCellsOnly ) {
		KeepSampleCells( rowEdges, horizontalEdges.Ptr() );
		// Cells of the transposed edges are chosen on them, in their coordinates.
		KeepSampleCells( columnEdges, columnEdges.Ptr() );
	}
	const Twk::CPtr<IImage> columns = TransposeBW( columnEdges.Ptr() );
	// A change down a column marks the pixels beside the two as well.
	const Twk::CPtr<IImage> widened = ExpandRLEStrokes( columns.Ptr(), 1 );
	CombineBWImagesWith( result, rowEdges.Ptr(), widened.Ptr(), UniteRleLines );
}

void CBWImageHelper::GetTransposedEdgeImage( Twk::CPtr<IImage>& result )
{
	if( transposedEdges == nullptr ) {
		const Twk::CPtr<IImage> transposed = TransposeBW( image.Ptr() );
		CreateHorizontalEdgeImage( transposedEdges, transposed.Ptr() );
	}
	result = transposedEdges;
}

void CBWImageHelper::KeepSampleCells( Twk::CPtr<IImage>& result, IImage* source ) const
{
	const Twk::CSize size = BlackWhiteImageSize( source );
	// The horizontal resolution, also for pages of unequal resolutions;
	// rounded half away from zero (0.6 r is never halfway).
	const int resolution = std::max( 0, image->GetImageInfo()->GetHorizontalResolution() );
	const int side = std::max( MinSampleCellSide, ( resolution * SampleCellTenthsPerDpi * 2 + 10 ) / 20 );
	const int cx = size.cx / 2;
	const int cy = size.cy / 2;
	const int nx = cx / side;
	const int ny = cy / side;
	if( nx < MinQuadrantCells || ny < MinQuadrantCells ) {
		result = source;
		return;
	}
	const int qw = nx * side;
	const int qh = ny * side;
	const Twk::CRect quadrants[] = { Twk::CRect( cx - qw, cy - qh, cx, cy ), Twk::CRect( cx, cy - qh, cx + qw, cy ),
		Twk::CRect( cx - qw, cy, cx, cy + qh ), Twk::CRect( cx, cy, cx + qw, cy + qh ) };
	const Twk::CPtr<IRegion> cells = CreateObject<IRegion>( u"Image.Region" );
	for( const Twk::CRect& quadrant : quadrants ) {
		Twk::CRect cell;
		FindSampleCell( cell, source, quadrant, side );
		cells->Unite( cell );
	}
	const Twk::CPtr<IRegion> outside = CreateObject<IRegion>( u"Image.Region" );
	outside->AssignRect( Twk::CRect( 0, 0, size.cx, size.cy ) );
	outside->Subtract( cells.Ptr() );
	const Twk::CPtr<IPaintRegions> paint = CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	paint->Add( outside.Ptr(), BlankImageColorFromColorRef( WhiteColorRef ) );
	result = PaintImage( source, paint.Ptr(), nullptr );
}

void CreateHorizontalEdgeImage( Twk::CPtr<IImage>& result, IImage* source )
{
	const Twk::CSize size = BlackWhiteImageSize( source );
	Twk::CPtr<IImage> edges = GetImageServices()->CreateBWMemoryImage( source->GetImageInfo().Ptr() );
	{
		const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( source );
		const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( edges.Ptr() );
		for( int y = 0; y < size.cy; y++ ) {
			UseRow( *reader, y, [&]( const CRleStroke* line ) {
				CRleStroke* buffer = writer->GetLineBuffer( y );
				writer->CommitLine( y, HorizontalEdges( line, size.cx, buffer ) );
				writer->ReleaseLine( y );
			} );
		}
	}
	result = edges;
}

void FindSampleCell( Twk::CRect& cell, IImage* source, const Twk::CRect& quadrant, int side )
{
	const Twk::CSize size = BlackWhiteImageSize( source );
	TWK_ASSERT( side >= 1 );
	if( quadrant.IsEmpty() || !Twk::CRect( Twk::CPoint(), size ).Contains( quadrant ) ) {
		TWK_INTERNAL_ERROR( "a quadrant outside the image" );
	}
	if( quadrant.Width() % side != 0 || quadrant.Height() % side != 0 ) {
		TWK_INTERNAL_ERROR( "quadrant sides that are not multiples of the cell side" );
	}
	const int nx = quadrant.Width() / side;
	const int ny = quadrant.Height() / side;
	if( nx < MinQuadrantCells || ny < MinQuadrantCells ) {
		TWK_INTERNAL_ERROR( "a quadrant of fewer than 2 x 2 cells" );
	}
	Twk::CArray<CCellCounts> counts( static_cast<size_t>( nx ) * static_cast<size_t>( ny ) );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( source );
	for( int y = quadrant.top; y < quadrant.bottom; y++ ) {
		CCellCounts* const row = counts.data() + static_cast<ptrdiff_t>( ( y - quadrant.top ) / side ) * nx;
		UseRow( *reader, y, [&]( const CRleStroke* line ) {
			for( ; !IsTerminator( *line ); line++ ) {
				const int s = std::max<int>( line->Start, quadrant.left );
				const int e = std::min<int>( line->End, quadrant.right );
				if( s >= e ) {
					continue;
				}
				const int first = ( s - quadrant.left ) / side;
				const int last = ( e - quadrant.left - 1 ) / side;
				for( int column = first; column <= last; column++ ) {
					const int cellLeft = quadrant.left + column * side;
					row[column].Pixels += std::min( e, cellLeft + side ) - std::max( s, cellLeft );
					row[column].Runs++;
				}
			}
		} );
	}
	// Ties go to the later cell; a white quadrant gives its middle cell.
	int chosen = -1;
	double best = 0;
	for( int i = 0; i < nx * ny; i++ ) {
		const double score = CellScore( counts[static_cast<size_t>( i )], side );
		if( score >= 0 && score >= best ) {
			best = score;
			chosen = i;
		}
	}
	const int column = chosen < 0 ? nx / 2 : chosen % nx;
	const int row = chosen < 0 ? ny / 2 : chosen / nx;
	cell = Twk::CRect( quadrant.left + column * side, quadrant.top + row * side, quadrant.left + ( column + 1 ) * side,
		quadrant.top + ( row + 1 ) * side );
}

void FilterStrokesBothDirections( Twk::CPtr<IImage>& result, IImage* image, int length )
{
	BothDirections( result, image, length, []( IImage* source, int value ) { return RleStrokesFiltration( source, value ); } );
}

void ExpandStrokesBothDirections( Twk::CPtr<IImage>& result, IImage* image, int amount )
{
	BothDirections( result, image, amount, []( IImage* source, int value ) { return ExpandRLEStrokes( source, value ); } );
}

} // namespace Image
