// A test host's detected objects: words given by their four corners (top-left,
// top-right, bottom-right, bottom-left in reading direction), as a text
// detector would report them, with their region, segments and score; objects
// of other kinds; and the rendered pages' words as such a collection.
#pragma once

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/skew/DetectedObjects.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Polygon.h"
#include "tests/support/RenderedPages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace SkewTests {

using Drennix::Geometry::CFPoint;

inline Twk::CPoint Rounded( const CFPoint& p )
{
	return Twk::CPoint( Drennix::Geometry::RoundToInt( p.x ), Drennix::Geometry::RoundToInt( p.y ) );
}

inline CFPoint Middle( const CFPoint& a, const CFPoint& b )
{
	return CFPoint( ( a.x + b.x ) / 2, ( a.y + b.y ) / 2 );
}

// A word: the corners, the score, the writing direction; the segments are
// its top, its bottom and its middle line from the first end to the second.
class CDetectedWord : public Image::IDetectedTextObject {
public:
	std::vector<CFPoint> Corners;
	double Score = 0.95;
	std::optional<bool> Vertical;
	// Extra region united into the word's own (host regions may be sloppy).
	std::optional<Twk::CRect> ExtraRect;
	// The segments' points handed out last first.
	bool ReversedSegments = false;

	CDetectedWord( std::vector<CFPoint> corners, std::optional<bool> vertical ) : Corners( std::move( corners ) ), Vertical( vertical ) {}

	// An upright word of the length and height whose middle line runs from
	// (x, y) at the angle (degrees, positive descending to the right).
	static Twk::CPtr<CDetectedWord> Horizontal( double x, double y, double length, double height, double degrees = 0 )
	{
		const double a = degrees * 3.14159265358979323846 / 180;
		const double ux = std::cos( a );
		const double uy = std::sin( a );
		const double hx = -uy * height / 2;
		const double hy = ux * height / 2;
		const CFPoint start( x, y );
		const CFPoint end( x + ux * length, y + uy * length );
		return Twk::CPtr<CDetectedWord>( new CDetectedWord(
			{ CFPoint( start.x - hx, start.y - hy ), CFPoint( end.x - hx, end.y - hy ), CFPoint( end.x + hx, end.y + hy ),
				CFPoint( start.x + hx, start.y + hy ) },
			std::nullopt ) );
	}

	Twk::CPtr<Image::IRegion> GetRegion() const override
	{
		const Twk::CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
		std::vector<Twk::CPoint> points;
		for( const CFPoint& p : Corners ) {
			points.push_back( Rounded( p ) );
		}
		region->AssignPolygon( points.data(), static_cast<int>( points.size() ) );
		if( ExtraRect.has_value() ) {
			region->Unite( *ExtraRect );
		}
		return region;
	}
	Twk::CRect GetBoundingRect() const override
	{
		double left = 0, top = 0, right = 0, bottom = 0;
		GetRect( left, top, right, bottom );
		return Twk::CRect( static_cast<int>( std::floor( left ) ), static_cast<int>( std::floor( top ) ), static_cast<int>( std::ceil( right ) ) + 1,
			static_cast<int>( std::ceil( bottom ) ) + 1 );
	}
	void GetOutline( Drennix::Geometry::CFPolygon& outline ) const override
	{
		outline = Drennix::Geometry::CFPolygon( Corners.data(), static_cast<int>( Corners.size() ) );
	}
	double GetScore() const override { return Score; }
	Image::CDetectedSegment GetUpperSegment() const override { return Segment( Corners.at( 0 ), Corners.at( 1 ) ); }
	Image::CDetectedSegment GetLowerSegment() const override { return Segment( Corners.at( 3 ), Corners.at( 2 ) ); }
	void GetRect( double& left, double& top, double& right, double& bottom ) const override
	{
		left = top = 1e300;
		right = bottom = -1e300;
		for( const CFPoint& p : Corners ) {
			left = std::min( left, p.x );
			top = std::min( top, p.y );
			right = std::max( right, p.x );
			bottom = std::max( bottom, p.y );
		}
	}
	Image::CDetectedSegment GetDirectionSegment() const override
	{
		return Segment( Middle( Corners.at( 0 ), Corners.at( 3 ) ), Middle( Corners.at( 1 ), Corners.at( 2 ) ) );
	}
	std::optional<bool> IsVertical() const override { return Vertical; }

	void Map( const Image::ICoordinatesConverter& converter, bool backward )
	{
		for( CFPoint& p : Corners ) {
			p = backward ? converter.BackwardPosition( p ) : converter.ForwardPosition( p );
		}
	}

private:
	Image::CDetectedSegment Segment( const CFPoint& a, const CFPoint& b ) const
	{
		return ReversedSegments ? Image::CDetectedSegment{ Rounded( b ), Rounded( a ) } : Image::CDetectedSegment{ Rounded( a ), Rounded( b ) };
	}
};

// An object that is not a text object: a picture block of a rectangle.
class CDetectedBlock : public Image::IDetectedObject {
public:
	Twk::CRect Rect;

	explicit CDetectedBlock( const Twk::CRect& rect ) : Rect( rect ) {}

	Twk::CPtr<Image::IRegion> GetRegion() const override
	{
		const Twk::CPtr<Image::IRegion> region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
		region->AssignRect( Rect );
		return region;
	}
	Twk::CRect GetBoundingRect() const override { return Rect; }
	void GetOutline( Drennix::Geometry::CFPolygon& outline ) const override
	{
		outline = Drennix::Geometry::CFPolygon( Drennix::Geometry::CFRect( Rect ) );
	}
	double GetScore() const override { return 1.0; }
};

class CDetectedCollection : public Image::IDetectedObjectsCollection {
public:
	std::vector<Twk::CPtr<CDetectedWord>> Words;
	std::vector<Twk::CPtr<CDetectedBlock>> Blocks;
	// Clone gives null (a host that cannot copy).
	bool CloneFails = false;
	mutable int MapCount = 0;

	int GetCount() const override { return static_cast<int>( Words.size() + Blocks.size() ); }
	Twk::CPtr<Image::IDetectedObject> GetAt( int index ) const override
	{
		const size_t i = static_cast<size_t>( index );
		if( i < Words.size() ) {
			return Twk::CPtr<Image::IDetectedObject>( Words[i].Ptr() );
		}
		return Twk::CPtr<Image::IDetectedObject>( Blocks.at( i - Words.size() ).Ptr() );
	}
	void ConvertCoordinates( const Image::ICoordinatesConverter* converter, bool backward ) override
	{
		MapCount++;
		for( const Twk::CPtr<CDetectedWord>& word : Words ) {
			word->Map( *converter, backward );
		}
		for( const Twk::CPtr<CDetectedBlock>& block : Blocks ) {
			block->Rect = backward ? converter->BackwardRect( block->Rect ) : converter->ForwardRect( block->Rect );
		}
	}
	Twk::CPtr<Image::IDetectedObjectsCollection> Clone() const override
	{
		if( CloneFails ) {
			return Twk::CPtr<Image::IDetectedObjectsCollection>();
		}
		const Twk::CPtr<CDetectedCollection> copy( new CDetectedCollection );
		for( const Twk::CPtr<CDetectedWord>& word : Words ) {
			copy->Words.push_back( Twk::CPtr<CDetectedWord>( new CDetectedWord( *word ) ) );
		}
		for( const Twk::CPtr<CDetectedBlock>& block : Blocks ) {
			copy->Blocks.push_back( Twk::CPtr<CDetectedBlock>( new CDetectedBlock( *block ) ) );
		}
		return copy;
	}
};

class CDetectedObjectsSource : public Image::IDetectedObjects {
public:
	Twk::CPtr<CDetectedCollection> Objects;

	explicit CDetectedObjectsSource( Twk::CPtr<CDetectedCollection> objects ) : Objects( std::move( objects ) ) {}

	Twk::CPtr<Image::IDetectedObjectsCollection> GetObjects() const override { return Objects; }
};

// The rendered page's words (table rows included), vertical on a page of vertical text.
inline Twk::CPtr<CDetectedCollection> PageWords( const RenderedPages::CRenderedPage& page )
{
	const Twk::CPtr<CDetectedCollection> collection( new CDetectedCollection );
	const bool vertical = page.Request.Layout == RenderedPages::TLayout::Vertical;
	for( const RenderedPages::CTextLine& line : page.Lines ) {
		for( const RenderedPages::CTextBox& word : line.Words ) {
			std::vector<CFPoint> corners;
			for( const RenderedPages::CPointF& p : word.Corners ) {
				corners.emplace_back( p.X, p.Y );
			}
			collection->Words.push_back( Twk::CPtr<CDetectedWord>( new CDetectedWord( std::move( corners ), vertical ) ) );
		}
	}
	return collection;
}

inline Twk::CPtr<CDetectedObjectsSource> SourceOf( Twk::CPtr<CDetectedCollection> collection )
{
	return Twk::CPtr<CDetectedObjectsSource>( new CDetectedObjectsSource( std::move( collection ) ) );
}

} // namespace SkewTests
