// Integer and floating polygons with shared copy-on-write vertex bodies: copies
// share the body, the first change after a copy detaches it. Vertex i's side
// runs to vertex (i + 1) mod n. Crop quadrangles, region hulls, text blocks and
// the hull and intersection algorithms use them.
#pragma once

#include "core/drennix/geometry/FastArray.h"
#include "core/drennix/geometry/Point.h"

#include <utility>

namespace Drennix::Geometry {

// A vertex body shared by polygons; its count is plain (a polygon and its
// copies belong to one thread at a time).
template<class TPoint>
class CPolygonBody {
public:
	using CPoints = CFastArray<TPoint, 4>;

	CPolygonBody() = default;
	CPolygonBody( const CPolygonBody& ) = delete;
	CPolygonBody& operator=( const CPolygonBody& ) = delete;

	// A new body (not yet referenced) with a copy of the vertices.
	CPolygonBody* Clone() const
	{
		CPolygonBody* clone = new CPolygonBody;
		clone->Points = Points;
		return clone;
	}
	int RefCount() const { return refCount; }

	CPoints Points;

private:
	template<class, class>
	friend class CPolygonBase;
	int refCount = 0;
};

// What the integer and floating polygons share: the body and the cached
// bounding rectangle.
template<class TPoint, class TRect>
class CPolygonBase {
public:
	using CBody = CPolygonBody<TPoint>;
	using CPointType = TPoint;

	int Size() const { return body == nullptr ? 0 : body->Points.Size(); }
	bool IsEmpty() const { return Size() == 0; }
	const TPoint& operator[]( int index ) const
	{
		TWK_ASSERT( index >= 0 && index < Size() );
		return body->Points.GetPtr()[index];
	}
	const TPoint* GetPoints() const { return body == nullptr ? nullptr : body->Points.GetPtr(); }
	const TPoint* begin() const { return GetPoints(); }
	const TPoint* end() const { return GetPoints() + Size(); }

	void Add( const TPoint& point ) { MakeUnique().Points.Add( point ); }
	void SetAt( int index, const TPoint& point ) { MakeUnique().Points[index] = point; }
	void SetSize( int size ) { MakeUnique().Points.SetSize( size ); }
	void DeleteAt( int index ) { MakeUnique().Points.DeleteAt( index ); }
	void DeleteAll() { MakeUnique().Points.DeleteAll(); }

	// The body for writing: the cached rectangle is dropped and a shared body
	// is replaced by a copy. Internal error for a polygon without a body.
	CBody& MakeUnique()
	{
		TWK_ASSERT( body != nullptr );
		isCachedRectValid = false;
		if( body->refCount != 1 ) {
			CBody* clone = body->Clone();
			clone->refCount++;
			ReleaseBody();
			body = clone;
		}
		return *body;
	}
	const CBody* GetBody() const { return body; }

protected:
	CPolygonBase() : body( new CBody ) { body->refCount++; }
	CPolygonBase( const TPoint* points, int count ) : CPolygonBase()
	{
		TWK_ASSERT( count >= 0 && ( count == 0 || points != nullptr ) );
		body->Points.SetSize( count );
		for( int i = 0; i < count; i++ ) {
			body->Points[i] = points[i];
		}
		isCachedRectValid = count == 0;
	}
	CPolygonBase( const CPolygonBase& other ) :
		cachedRect( other.cachedRect ), isCachedRectValid( other.isCachedRectValid ), body( other.body )
	{
		if( body != nullptr ) {
			body->refCount++;
		}
	}
	CPolygonBase( CPolygonBase&& other ) noexcept :
		cachedRect( other.cachedRect ), isCachedRectValid( other.isCachedRectValid ), body( std::exchange( other.body, nullptr ) )
	{
	}
	CPolygonBase& operator=( const CPolygonBase& other )
	{
		CPolygonBase copy( other );
		Swap( copy );
		return *this;
	}
	CPolygonBase& operator=( CPolygonBase&& other ) noexcept
	{
		CPolygonBase moved( std::move( other ) );
		Swap( moved );
		return *this;
	}
	~CPolygonBase() { ReleaseBody(); }

	void Swap( CPolygonBase& other ) noexcept
	{
		std::swap( cachedRect, other.cachedRect );
		std::swap( isCachedRectValid, other.isCachedRectValid );
		std::swap( body, other.body );
	}

	mutable TRect cachedRect;
	mutable bool isCachedRectValid = true;

private:
	CBody* body;

	void ReleaseBody() noexcept
	{
		if( body != nullptr && --body->refCount == 0 ) {
			delete body;
		}
		body = nullptr;
	}
};

class CFPolygon;

class CPolygon : public CPolygonBase<Twk::CPoint, Twk::CRect> {
public:
	CPolygon() = default;
	CPolygon( const Twk::CPoint* points, int count ) : CPolygonBase( points, count ) {}
	// Every vertex rounded half away from zero.
	explicit CPolygon( const CFPolygon& polygon );

	// Side i from vertex i to vertex (i + 1) mod n; internal error outside [0, n).
	CSegment GetSide( int index ) const;
	// Smallest and largest coordinates; all zero for an empty polygon.
	void GetBoundingRect( Twk::CRect& rect ) const;
	// The cached bounding rectangle in the framework's convention: right and
	// bottom one past the largest coordinates (saturated at the int32 limit).
	const Twk::CRect& BoundingRect() const;
};

class CFPolygon : public CPolygonBase<CFPoint, CFRect> {
public:
	CFPolygon() = default;
	CFPolygon( const CFPoint* points, int count ) : CPolygonBase( points, count ) {}
	// The corners (left, top), (right, top), (right, bottom), (left, bottom).
	explicit CFPolygon( const CFRect& rect );
	explicit CFPolygon( const CPolygon& polygon );

	CFSegment GetSide( int index ) const;
	// The mean of the vertices (not a number for an empty polygon).
	CFPoint GetVerticesCenter() const;
	// Area of a simple polygon of either orientation; 0 below 3 vertices.
	double GetArea() const;
	void GetBoundingRect( CFRect& rect ) const;
	// The cached bounding rectangle: the largest coordinates themselves.
	const CFRect& BoundingRect() const;
};

} // namespace Drennix::Geometry
