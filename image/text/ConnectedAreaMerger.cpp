// The merger's frame: its layers, the order of its steps, the removal of
// short components and the records of the kept ones (the line cut from the
// layer's image, turned level, cut to its quadrangle and to its ink rows,
// and split when it is long).
#include "image/text/ConnectedAreaMerger.h"
#include "image/model/ImageSize.h"

#include "image/model/ImageInfo.h"
#include "image/models/PatternsManager.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/Quadrangle.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Model.h"

#include "framework/Errors.h"
#include "framework/Rational.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFRect;
using Drennix::Geometry::RoundToInt;

namespace {

void CheckBlackWhite( const IImage* image )
{
	// The null test has to come first, as the colour type is read through the pointer. Cuts and
	// turned images pass through here as well as the inputs, because the ink scan reads their rows
	// as CRleStroke.
	if( image == nullptr || image->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "a merger image that is not black-white" );
	}
}

void CopyLetters( const Twk::CArray<CLetterArea>& letters, CLetterLayer& layer )
{
	layer.Letters.reserve( letters.size() );
	for( const CLetterArea& letter : letters ) {
		// Each letter gets an object of its own, so work on the layer does not reach the caller's
		// array.
		layer.Letters.push_back( Twk::CPtr<CLetterArea>( new CLetterArea( letter ) ) );
	}
}

// (round( left ), round( top ), round( right ) + 1, round( bottom ) + 1).
Twk::CRect RoundedBox( const CFRect& box )
{
	// The right and bottom edges are exclusive, hence the 1 added: a box from 2.3 to 7.6 becomes 2
	// to 9 and covers columns 2 to 8.
	return Twk::CRect( RoundToInt( box.left ), RoundToInt( box.top ), RoundToInt( box.right ) + 1, RoundToInt( box.bottom ) + 1 );
}

CFRect BoxOf( const CFPoint* points, int count )
{
	// Starts from the first point, so the count must be at least 1.
	CFRect box( points[0].x, points[0].y, points[0].x, points[0].y );
	for( int i = 1; i < count; i++ ) {
		box.left = std::min( box.left, points[i].x );
		box.top = std::min( box.top, points[i].y );
		box.right = std::max( box.right, points[i].x );
		box.bottom = std::max( box.bottom, points[i].y );
	}
	return box;
}

Twk::CPtr<IImage> CheckedCut( IImage* image, const Twk::CRect& rect, ICompoundCoordinatesConverter* chain )
{
	Twk::CPtr<IImage> cut = CutRect( image, rect, chain );
	CheckBlackWhite( cut.Ptr() );
	return cut;
}

// The image's rows from top to bottom cut to the rows that hold ink.
Twk::CPtr<IImage> CutToInkRows( IImage* image )
{
	const Twk::CSize size = ImageSizeOf( image );
	// FindInkRows leaves a bound untouched when its scan finds nothing, so these start at the full
	// height and a blank image is returned uncut.
	int top = 0;
	int bottom = size.cy;
	CConnectedAreaMerger::FindInkRows( image, top, bottom );
	return CheckedCut( image, Twk::CRect( 0, top, size.cx, bottom ), nullptr );
}

} // namespace

CConnectedAreaMerger::CConnectedAreaMerger( const Twk::CPtr<IImage>& image, const Twk::CArray<CLetterArea>& darkLetters,
	const Twk::CPtr<IImage>& invertedImage, const Twk::CArray<CLetterArea>& lightLetters, bool estimateAngleOnLightLayer ) :
	estimateAngleOnLightLayer( estimateAngleOnLightLayer )
{
	CheckBlackWhite( image.Ptr() );
	CheckBlackWhite( invertedImage.Ptr() );
	model = CTolvarenCorePatternsManager::Get()->GetMergeDirectionClassifier();
	// Taken from the dark image but used to clip the boxes of both layers, so the inverted image
	// has to match it in size.
	imageRect = Twk::CRect( Twk::CPoint( 0, 0 ), ImageSizeOf( image.Ptr() ) );
	dark.Image = image;
	light.Image = invertedImage;
	CopyLetters( darkLetters, dark );
	CopyLetters( lightLetters, light );
}

CConnectedAreaMerger::~CConnectedAreaMerger() = default;

Twk::CArray<CLineComponentImage> CConnectedAreaMerger::Merge()
{
	Twk::CArray<CLineComponentImage> records;
	// One empty layer is no reason to stop, so the steps below must cope with a layer that has no
	// letters.
	if( dark.Letters.empty() && light.Letters.empty() ) {
		return records;
	}
	BuildCentreTrees();
	MakeSizeRecords( dark );
	MakeSizeRecords( light );
	EstimateTextAngle();
	for( CLetterLayer* layer : { &dark, &light } ) {
		BuildLineComponents( *layer );
		MergeLineComponents( *layer );
	}
	ResolveLayerConflicts();
	// Length is judged only after merging, which gives a short fragment the chance to become part
	// of a longer line first. MakeRecords then sees just the components that are left.
	RemoveShortComponents( dark );
	RemoveShortComponents( light );
	MakeRecords( dark, records );
	MakeRecords( light, records );
	return records;
}

void CConnectedAreaMerger::BuildCentreTrees()
{
	for( CLetterLayer* layer : { &dark, &light } ) {
		// A filled tree means the steps have already run on this merger.
		if( !layer->CentreTree.IsEmpty() ) {
			TWK_INTERNAL_ERROR( "a centre tree built twice" );
		}
		Twk::CArray<CKDPoint> points;
		points.reserve( layer->Letters.size() );
		for( size_t i = 0; i < layer->Letters.size(); i++ ) {
			const CLetterArea& letter = *layer->Letters[i];
			const Twk::CPoint c = letter.Centre();
			// The point carries the letter's index, so a hit in the tree leads back to Letters;
			// reordering that array later would break the link.
			points.push_back( CKDPoint{ c.x, c.y, static_cast<int>( i ) } );
		}
		if( !points.empty() && layer->CentreTree.Build( points, 0 ) != 0 ) {
			TWK_INTERNAL_ERROR( "a centre tree whose root is not node 0" );
		}
	}
}

void CConnectedAreaMerger::RemoveShortComponents( CLetterLayer& layer )
{
	auto& components = layer.LineComponents;
	// Goes backward so that erasing a component does not move those still to be checked.
	for( size_t i = components.size(); i-- > 0; ) {
		const CLineComponent& component = *components[i];
		// A thickness of 0 cannot be divided by, and such a component is kept. Otherwise a length
		// of 30 at thickness 20 gives 1.5 and is removed, while 40 gives exactly 2 and stays.
		if( component.Thickness != 0 ) {
			const double length = Drennix::Geometry::SquaredDistance( component.Extent.Start(), component.Extent.End() ).GetDistance();
			if( length / component.Thickness < MinLengthToThickness ) {
				components.erase( components.begin() + static_cast<std::ptrdiff_t>( i ) );
			}
		}
	}
}

void CConnectedAreaMerger::MakeRecords( CLetterLayer& layer, Twk::CArray<CLineComponentImage>& records )
{
	for( const Twk::CPtr<CLineComponent>& component : layer.LineComponents ) {
		MakeComponentRecords( *component, layer, records );
	}
}

// Yields one record for a line of moderate length and one for each non-empty piece of a long one.
// The region holds the component's quadrangle on the page, while the image is already level, so
// pictures come from the image and quadrangles from the region.
void CConnectedAreaMerger::MakeComponentRecords( CLineComponent& component, CLetterLayer& layer, Twk::CArray<CLineComponentImage>& records )
{
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	const Drennix::Geometry::CPolygon quadrangle( component.Quadrangle );
	region->AssignPolygon( quadrangle.GetPoints(), quadrangle.Size() );
	const Twk::CPtr<IImage> image = ExtractComponentImage( component, layer );
	const Twk::CSize size = ImageSizeOf( image.Ptr() );
	const int shorter = std::min( size.cx, size.cy );
	const int longer = std::max( size.cx, size.cy );
	if( shorter < 1 ) {
		TWK_INTERNAL_ERROR( "an empty line image" );
	}
	// An image of 500 by 100 has the ratio 5 and stays whole; 501 by 100 is split. The check above
	// keeps the divisor at 1 or more.
	if( static_cast<double>( longer ) / shorter <= MaxUnsplitRatio ) {
		CLineComponentImage record;
		record.Image = CutToInkRows( image.Ptr() );
		record.Quadrangle = RegionQuadrangle( *region );
		records.push_back( std::move( record ) );
		return;
	}
	const Twk::CRect bounds = region->GetBoundingRect();
	for( const auto& [start, end] : SplitLongLineImage( image.Ptr() ) ) {
		if( start >= end ) {
			continue;
		}
		CLineComponentImage record;
		// Ink rows are sought for each piece separately, so a piece with low letters is cut lower
		// than its neighbours.
		record.Image = CutToInkRows( CheckedCut( image.Ptr(), Twk::CRect( start, 0, end, size.cy ), nullptr ).Ptr() );
		// The piece's columns on the page, along the longer side of the region's box.
		const Twk::CRect piece = bounds.Width() >= bounds.Height() ? Twk::CRect( bounds.left + start, bounds.top, bounds.left + end, bounds.bottom )
																   : Twk::CRect( bounds.left, bounds.top + start, bounds.right, bounds.top + end );
		const Twk::CPtr<IRegion> pieceRegion = CreateObject<IRegion>( u"Image.Region" );
		pieceRegion->AssignRect( piece );
		// The piece is an upright rectangle; the intersection trims it to the part of the line's
		// quadrangle inside it, and the minimum-area rectangle is then taken of that part.
		pieceRegion->Intersect( region.Ptr() );
		record.Quadrangle = RegionQuadrangle( *pieceRegion );
		records.push_back( std::move( record ) );
	}
}

// Cuts before turning, so only the line's surroundings are rotated, and cuts again afterwards to
// drop what the upright box held beyond the quadrangle.
Twk::CPtr<IImage> CConnectedAreaMerger::ExtractComponentImage( const CLineComponent& component, const CLetterLayer& layer ) const
{
	// Collects the shift of the first cut and then the turn, so that ForwardPosition takes a page
	// point into the turned image. The last cut gets no chain, as no point is mapped after it.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	const CFPoint* corners = component.Quadrangle.GetPoints();
	const int cornerCount = component.Quadrangle.Size();
	TWK_ASSERT( cornerCount > 0 );
	// Corners may lie beyond the page, so the box is clipped to it before the cut.
	const Twk::CRect box = Twk::CRect::Intersection( RoundedBox( BoxOf( corners, cornerCount ) ), imageRect );
	const Twk::CPtr<IImage> cut = CheckedCut( layer.Image.Ptr(), box, chain.Ptr() );
	// The turn that brings the line's direction onto the x axis.
	const double degrees = Drennix::Geometry::Angle( component.Line.GetDirection(), Drennix::Geometry::CFVector( 1, 0 ) ) * 180 / std::numbers::pi;
	// The angle comes in radians, so pi / 4 becomes 45 degrees. The corners a turn opens up are
	// filled with white and so add no ink to the later row scans.
	const Twk::CPtr<IImage> rotated = Rotation( cut.Ptr(), Twk::rational::FromDoubleWithPrecision( degrees, 1e-6 ), WhiteBlankImageColor, chain.Ptr() );
	CheckBlackWhite( rotated.Ptr() );
	rotated->PrepareForConcurrentReading();
	// The quadrangle's corners mapped forward into the turned image.
	CFPoint mapped[4];
	// The array and the loop are fixed at four corners, so a polygon of another size must not get
	// past this point.
	TWK_ASSERT( cornerCount == 4 );
	for( int i = 0; i < 4; i++ ) {
		mapped[i] = chain->ForwardPosition( corners[i] );
	}
	const Twk::CRect window = Twk::CRect::Intersection( RoundedBox( BoxOf( mapped, 4 ) ), Twk::CRect( Twk::CPoint( 0, 0 ), ImageSizeOf( rotated.Ptr() ) ) );
	if( window.IsEmpty() ) {
		TWK_INTERNAL_ERROR( "a line outside its turned image" );
	}
	return CheckedCut( rotated.Ptr(), window, nullptr );
}

void CConnectedAreaMerger::FindInkRows( IImage* image, int& top, int& bottom )
{
	CheckBlackWhite( image );
	const int height = ImageSizeOf( image ).cy;
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	const auto hasInk = [&reader]( int y ) {
		bool ink = false;
		// A line that opens with the terminator has no strokes, so its first entry alone decides.
		UseRow( *reader, y, [&ink]( const CRleStroke* line ) { ink = !IsTerminator( line[0] ); } );
		return ink;
	};
	for( int y = 0; y < height; y++ ) {
		if( hasInk( y ) ) {
			top = y;
			break;
		}
	}
	for( int y = height - 1; y >= 1; y-- ) {
		if( hasInk( y ) ) {
			bottom = y + 1;
			break;
		}
	}
}

Drennix::Geometry::CPolygon CConnectedAreaMerger::RegionQuadrangle( const IRegion& region )
{
	const CMinAreaRect rect = region.GetMinAreaRect();
	Drennix::Geometry::CPolygon quadrangle( rect.Corners, 4 );
	// Whole lines and pieces both pass through here, so all records share one corner order.
	SortQuadrangleCorners( quadrangle );
	return quadrangle;
}

} // namespace Image
