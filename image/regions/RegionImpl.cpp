// "Image.Region": the region object over one region store, its operations in
// interface order and its archive record (a count, then one rectangle per run
// per band).
#include "image/regions/RegionImpl.h"

#include "image/regions/MultiRegionOperator.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include <cstdint>

// Puts the region store behind the IRegion interface as a class registered by name, able to save
// and load itself. Nearly all methods forward straight to the single store held here, so the pixel
// work and the cached results live in that store. Where another region comes in as an interface
// pointer, StoreOf and Of first turn it into its store. Logic of its own sits in Serialize, which
// reads and checks a whole record before replacing the pixels, and in IntersectAll and UniteAll,
// which combine a list into a temporary region before touching this one.
TWK_REGISTER_CLASS( Image::CRegionImpl, u"Image.Region" );

namespace Image {

namespace {

// Lets the two-region methods work store to store; the reference stays valid only as long as the
// region object it came from.
const Rgn::CRegion& StoreOf( const IRegion* region )
{
	return CRegionImpl::Of( region ).Region();
}

} // namespace

// The argument is checked by StoreOf while the member is initialised, so a null or foreign region
// is reported before any pixels are copied.
CRegionImpl::CRegionImpl( const IRegion* other ) :
	region( StoreOf( other ) )
{
}

const CRegionImpl& CRegionImpl::Of( const IRegion* region )
{
	// The cast yields null both for a null pointer and for another implementation of IRegion, so
	// the one test below covers both.
	const CRegionImpl* impl = dynamic_cast<const CRegionImpl*>( region );
	if( impl == nullptr ) {
		TWK_INTERNAL_ERROR( "not a region object of this library" );
	}
	return *impl;
}

void CRegionImpl::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		Twk::CArray<Twk::CRect> rects;
		region.GetRects( rects );
		// The count comes first so that loading knows how many rectangles follow. A region with
		// pixels 0 to 3 in rows 0 and 1 and pixels 0 to 9 in row 2 has two bands of one run each:
		// count 2, then (0, 0, 4, 2) and (0, 2, 10, 3), 36 bytes in all.
		archive << static_cast<int32_t>( rects.size() );
		for( const Twk::CRect& rect : rects ) {
			archive << static_cast<int32_t>( rect.left ) << static_cast<int32_t>( rect.top ) << static_cast<int32_t>( rect.right )
					<< static_cast<int32_t>( rect.bottom );
		}
		return;
	}
	int32_t count = 0;
	archive >> count;
	// Must come before the unsigned cast below, which would turn -1 into 18446744073709551615.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// Every rectangle takes 16 bytes: a count that the stream cannot hold is
	// refused before anything is allocated.
	archive.CheckCount( static_cast<uint64_t>( count ), 4 * sizeof( int32_t ) );
	Twk::CArray<Twk::CRect> rects( static_cast<size_t>( count ) );
	for( Twk::CRect& rect : rects ) {
		int32_t left = 0;
		int32_t top = 0;
		int32_t right = 0;
		int32_t bottom = 0;
		archive >> left >> top >> right >> bottom;
		// Only inverted rectangles are refused; equal edges, as in (5, 0, 5, 3), pass this test.
		if( top > bottom || left > right ) {
			archive.ThrowBadArchive();
		}
		rect = Twk::CRect( left, top, right, bottom );
	}
	// The store is replaced only once the whole record has been read, so a record refused part way
	// leaves the old pixels in place.
	region.AssignRects( rects );
}

void CRegionImpl::Assign( const IRegion* other )
{
	const Rgn::CRegion& source = StoreOf( other );
	// The other region may be this very object; its store is then the same one and there is
	// nothing to copy.
	if( &source != &region ) {
		region = source;
	}
}

void CRegionImpl::AssignRLELines( const CRleStroke* lines, int lineCount, Twk::CPoint offset )
{
	region.AssignRLELines( lines, lineCount, offset );
}

void CRegionImpl::AssignBitRows( const Twk::CArray<Twk::CDynamicBitSet>& rows, Twk::CPoint offset )
{
	region.AssignBitRows( rows, offset );
}

void CRegionImpl::AssignRects( const Twk::CArray<Twk::CRect>& rects )
{
	region.AssignRects( rects );
}

void CRegionImpl::AssignRect( const Twk::CRect& rect )
{
	region.AssignRect( rect );
}

Twk::CPtr<IRegion> CRegionImpl::Clone() const
{
	// The new object is handed straight to the smart pointer that the caller receives.
	return Twk::CPtr<IRegion>( new CRegionImpl( region ) );
}

bool CRegionImpl::IsEqual( const IRegion* other ) const
{
	return region.IsEqual( StoreOf( other ) );
}

void CRegionImpl::GetRects( Twk::CArray<Twk::CRect>& rects ) const
{
	region.GetRects( rects );
}

void CRegionImpl::GetRowSpans( Twk::CArray<Twk::CRect>& spans ) const
{
	region.GetRowSpans( spans );
}

void CRegionImpl::GetConnectedRowSpans( Twk::CArray<Twk::CRect>& spans ) const
{
	region.GetConnectedRowSpans( spans );
}

bool CRegionImpl::IsVerticalRunChain() const
{
	return region.IsVerticalRunChain();
}

void CRegionImpl::FillRowSpans()
{
	region.FillRowSpans();
}

void CRegionImpl::FillRowSpansBridged()
{
	region.FillRowSpansBridged();
}

void CRegionImpl::FillRowSpansConnected()
{
	region.FillRowSpansConnected();
}

void CRegionImpl::IntersectAll( const Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	// An empty list leaves the region as it is; it is not taken as an intersection that yields no
	// pixels.
	if( regions.empty() ) {
		return;
	}
	Twk::CPtr<IRegion> combined;
	// The list is combined by itself first, and this region joins in one last step: for A and B
	// the result is this ∩ (A ∩ B). The result passes through StoreOf like any other argument, so
	// it too must be a CRegionImpl.
	CMultiRegionsOperator().Combine( combined, regions, IntersectRegionsCallback );
	Intersect( combined.Ptr() );
}

void CRegionImpl::Intersect( const Twk::CRect& rect )
{
	region.Intersect( rect );
}

void CRegionImpl::Intersect( const IRegion* other )
{
	region.Intersect( StoreOf( other ) );
}

void CRegionImpl::UniteAll( const Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	if( regions.empty() ) {
		return;
	}
	Twk::CPtr<IRegion> combined;
	// Works as in IntersectAll, giving this ∪ (A ∪ B); the temporary region is released on return.
	CMultiRegionsOperator().Combine( combined, regions, UniteRegionsCallback );
	Unite( combined.Ptr() );
}

void CRegionImpl::Unite( const Twk::CRect& rect )
{
	region.Unite( rect );
}

void CRegionImpl::Unite( const IRegion* other )
{
	region.Unite( StoreOf( other ) );
}

void CRegionImpl::Xor( const Twk::CRect& rect )
{
	region.Xor( rect );
}

void CRegionImpl::Xor( const IRegion* other )
{
	region.Xor( StoreOf( other ) );
}

void CRegionImpl::Subtract( const Twk::CRect& rect )
{
	region.Subtract( rect );
}

void CRegionImpl::Subtract( const IRegion* other )
{
	region.Subtract( StoreOf( other ) );
}

void CRegionImpl::ScaleTwice()
{
	region.ScaleTwice();
}

void CRegionImpl::ScaleDownTwice()
{
	region.ScaleDownTwice();
}

void CRegionImpl::ScaleDownTwiceByUnion()
{
	region.ScaleDownTwiceByUnion();
}

void CRegionImpl::ScaleDownTwiceByIntersection()
{
	region.ScaleDownTwiceByIntersection();
}

void CRegionImpl::Scale( Twk::rational sx, Twk::rational sy )
{
	region.Scale( sx, sy );
}

void CRegionImpl::Offset( int dx, int dy )
{
	region.Offset( dx, dy );
}

void CRegionImpl::Inflate( int dx, int dy )
{
	region.Inflate( dx, dy );
}

void CRegionImpl::InflateHorizontally( int n )
{
	region.InflateHorizontally( n );
}

void CRegionImpl::InflateVertically( int n )
{
	region.InflateVertically( n );
}

bool CRegionImpl::IsEmpty() const
{
	return region.IsEmpty();
}

bool CRegionImpl::IsRectangle() const
{
	return region.IsRectangle();
}

// Although const, this query can write the store's mutable cache, so threads sharing one object
// need a lock even for reading.
Twk::CRect CRegionImpl::GetBoundingRect() const
{
	return region.GetBoundingRect();
}

int CRegionImpl::GetArea() const
{
	return region.GetArea();
}

bool CRegionImpl::IntersectsRect( const Twk::CRect& rect ) const
{
	return region.IntersectsRect( rect );
}

bool CRegionImpl::Intersects( const IRegion* other ) const
{
	return region.Intersects( StoreOf( other ) );
}

bool CRegionImpl::Contains( const IRegion* other ) const
{
	return region.Contains( StoreOf( other ) );
}

bool CRegionImpl::ContainsRect( const Twk::CRect& rect ) const
{
	return region.ContainsRect( rect );
}

bool CRegionImpl::ContainsPoint( const Twk::CPoint& point ) const
{
	return region.ContainsPoint( point );
}

int CRegionImpl::GetAreaInRect( const Twk::CRect& rect ) const
{
	return region.GetAreaInRect( rect );
}

int CRegionImpl::GetIntersectionArea( const IRegion* other ) const
{
	return region.GetIntersectionArea( StoreOf( other ) );
}

// The line is owned by this object's store: the caller must not free it, and must copy it to keep
// it while asking for rows of other bands.
const CRleStroke* CRegionImpl::GetRLELine( int y ) const
{
	return region.GetRLELine( y );
}

void CRegionImpl::Transpose()
{
	region.Transpose();
}

} // namespace Image
