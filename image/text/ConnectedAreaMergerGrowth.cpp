// Growing line components: seeds in size order, each with its letter line,
// take in the letters of a window around the component that lie on its line,
// have its thickness and continue it without a large gap; a lone letter that
// is not elongated along its line is given up.
#include "image/text/ConnectedAreaMerger.h"

#include "core/drennix/geometry/Segment.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::RoundToInt;

namespace {

double Length( const CFSegment& segment )
{
	return std::sqrt( segment.Direction().SquaredLength() );
}

// A set of the right size is left alone, so the marks of components grown earlier survive the call
// made for each new seed.
void SizeUsedSet( CLetterLayer& layer )
{
	if( layer.Used.Size() != layer.Letters.size() ) {
		layer.Used.SetSize( layer.Letters.size() );
	}
}

} // namespace

// The segment runs between the outermost projections of the polygon, so its length is the
// polygon's width along the line.
CFSegment ProjectPolygonOnLine( const CFPolygon& polygon, const CFloatLine& line )
{
	const Drennix::Geometry::CFInterval interval = line.GetProjection( polygon );
	return CFSegment( line.GetPoint( interval.Min ), line.GetPoint( interval.Max ) );
}

// The size records must match the letters, or making the queue raises an error.
void CConnectedAreaMerger::BuildLineComponents( CLetterLayer& layer )
{
	SizeUsedSet( layer );
	CStackQueue<int> queue = MakeSizeOrderQueue( layer );
	while( !queue.IsEmpty() ) {
		const int index = queue.Pop();
		// An earlier component may have taken this letter after it was queued.
		if( layer.Used.Has( static_cast<size_t>( index ) ) ) {
			continue;
		}
		const std::optional<CFloatLine> letterLine = FindLetterLineDirection( index, layer );
		// A seed without a direction stays unmarked, so a later component can still take it in.
		if( !letterLine.has_value() ) {
			continue;
		}
		Twk::CPtr<CLineComponent> component = GrowLineComponent( index, *letterLine, layer );
		if( component != nullptr ) {
			auto& components = layer.LineComponents;
			// Capacity grows by half but by at least 8: 0, 8, 16, 24, 36.
			if( components.size() == components.capacity() ) {
				components.reserve( components.capacity() + std::max<size_t>( components.capacity() / 2, 8 ) );
			}
			components.push_back( std::move( component ) );
		}
	}
}

Twk::CPtr<CLineComponent> CConnectedAreaMerger::GrowLineComponent( int seed, const CFloatLine& letterLine, CLetterLayer& layer )
{
	SizeUsedSet( layer );
	Twk::CPtr<CLineComponent> component( new CLineComponent( &layer.Letters, letterLine ) );
	component->AddMember( seed );
	// Marked before the first search, or the seed would be found as its own candidate.
	layer.Used.Set( static_cast<size_t>( seed ) );
	while( true ) {
		// The window: the quadrangle's box widened by about a thickness and a letter.
		const Drennix::Geometry::CFRect& box = component->Quadrangle.BoundingRect();
		// The search leaves out the right and bottom edges, hence the extra 1.
		Twk::CRect window( RoundToInt( box.left ), RoundToInt( box.top ), RoundToInt( box.right ) + 1, RoundToInt( box.bottom ) + 1 );
		const double t = component->Thickness;
		// Thickness 10 and a largest side of 14 give 2 * 12 = 24 pixels on each side.
		const int margin = 2 * static_cast<int>( std::ceil( ( std::max( t, component->MaxSide ) + t ) * 0.5 ) );
		window.Inflate( margin, margin );
		Twk::CArray<int> found;
		for( const CKDPoint& p : layer.CentreTree.FindInRect( window ) ) {
			if( !layer.Used.Has( static_cast<size_t>( p.index ) ) ) {
				found.push_back( p.index );
			}
		}
		CStackQueue<int> candidates( std::move( found ) );
		CStackQueue<int> deferred;
		int added = 0;
		while( !candidates.IsEmpty() ) {
			const int j = candidates.Pop();
			if( IsLetterOffComponent( *component, *layer.Letters[static_cast<size_t>( j )] ) ) {
				deferred.Push( j );
				continue;
			}
			layer.Used.Set( static_cast<size_t>( j ) );
			component->AddMember( j );
			added++;
			// Letters set aside are tested again against the grown component.
			while( !deferred.IsEmpty() ) {
				candidates.Push( deferred.Pop() );
			}
		}
		// Each pass that goes on has marked at least one more letter as used, so the loop ends.
		if( added == 0 ) {
			break;
		}
	}
	const double t = component->Thickness;
	// Testing t first keeps a component of zero thickness out of the division; it is kept.
	if( component->MemberCount() < 2 && t > 0 && Length( component->Extent ) / t < MinLengthToThickness ) {
		// The mark is taken back so that another component can still claim the letter.
		for( size_t i = component->Members.FindNextSet( 0 ); i < component->Members.Size(); i = component->Members.FindNextSet( i + 1 ) ) {
			layer.Used.Reset( i );
		}
		return nullptr;
	}
	return component;
}

// A true answer holds only for the component as it is now; the caller asks again after each
// addition. The letter is not const because its polygon is made on first use.
bool CConnectedAreaMerger::IsLetterOffComponent( const CLineComponent& component, CLetterArea& letter )
{
	const double t = component.Thickness;
	const CFPoint c( letter.Centre() );
	if( Drennix::Geometry::SquaredDistance( c, component.Line ).IsGreaterThan( 0.3 * t ) ) {
		return true;
	}
	const CFPolygon& polygon = letter.GetPolygon();
	const double cross = Length( ProjectPolygonOnLine( polygon, component.CrossLine ) );
	// Measured against the larger of the two, so neither may be under half the other: with t = 16,
	// a width of 8 passes and 7 does not.
	if( std::fabs( cross - t ) > 0.5 * std::max( cross, t ) ) {
		return true;
	}
	const CFSegment along = ProjectPolygonOnLine( polygon, component.Line );
	return Drennix::Geometry::SquaredDistance( component.Extent, along ).IsGreaterThan( 1.5 * t );
}

} // namespace Image
