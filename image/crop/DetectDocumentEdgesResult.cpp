/*
 * Holds four corners with a found flag each, a number, a polygon and a rectangle, and archives
 * them. Access to a corner or its flag goes through one index check, so a bad index is an internal
 * error and not a read outside the arrays. Saving and loading must walk the fields in the same
 * order: corners, flags, value, polygon, rectangle, with a count ahead of each list.
 */
#include "image/crop/DetectDocumentEdgesResult.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>

namespace Image {

TWK_REGISTER_CLASS( CDetectDocumentEdgesResult, u"Image.DetectDocumentEdgesResult" );

namespace {

constexpr int ResultVersion = 0;
// x and y of a point.
constexpr size_t PointBytes = 8;

size_t CornerIndex( int index )
{
	if( index < 0 || index >= IDetectDocumentEdgesResult::CornerCount ) {
		TWK_INTERNAL_ERROR( "a document-edges corner index is outside 0 to 3" );
	}
	return static_cast<size_t>( index );
}

// A count that must be expected, or any when expected is negative, and
// that the stream can hold.
int32_t ReadCount( Twk::CArchive& archive, int32_t expected, size_t itemSize )
{
	int32_t count = 0;
	archive >> count;
	if( count < 0 || ( expected >= 0 && count != expected ) ) {
		archive.ThrowBadArchive();
	}
	// Done before the caller resizes to this count, so that a damaged number cannot ask for a huge
	// array. For 1000 points the check is for 8000 bytes.
	archive.CheckCount( static_cast<uint64_t>( count ), itemSize );
	return count;
}

} // namespace

bool CDetectDocumentEdgesResult::AreAllCornersFound() const
{
	return std::all_of( cornerFound.begin(), cornerFound.end(), []( bool found ) { return found; } );
}

bool CDetectDocumentEdgesResult::IsCornerFound( int index ) const
{
	return cornerFound[CornerIndex( index )];
}

const Twk::CPoint& CDetectDocumentEdgesResult::GetCorner( int index ) const
{
	return corners[CornerIndex( index )];
}

void CDetectDocumentEdgesResult::SetCornerFound( int index, bool found )
{
	cornerFound[CornerIndex( index )] = found;
}

void CDetectDocumentEdgesResult::SetCorner( int index, const Twk::CPoint& corner )
{
	corners[CornerIndex( index )] = corner;
}

void CDetectDocumentEdgesResult::SetPolygon( const Twk::CArray<Twk::CPoint>& newPolygon )
{
	// Passing the object's own polygon changes nothing.
	if( &newPolygon != &polygon ) {
		polygon = newPolygon;
	}
}

void CDetectDocumentEdgesResult::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( ResultVersion );
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( CornerCount );
		for( const Twk::CPoint& corner : corners ) {
			archive << corner.x << corner.y;
		}
		archive << static_cast<int32_t>( CornerCount );
		for( const bool found : cornerFound ) {
			archive << found;
		}
		// The cast keeps the bits of a negative value: -1 is written as 4294967295, and the cast
		// back on loading gives -1 again.
		archive.WriteCompact( static_cast<uint32_t>( value ) );
		archive << static_cast<int32_t>( polygon.size() );
		for( const Twk::CPoint& point : polygon ) {
			archive << point.x << point.y;
		}
		archive << rect.left << rect.top << rect.right << rect.bottom;
		return;
	}
	// Read whole into a copy, then taken: a failed load changes nothing.
	CDetectDocumentEdgesResult loaded;
	// The returned count can be dropped: it can only be CornerCount, as another number is refused
	// as a bad archive.
	ReadCount( archive, CornerCount, PointBytes );
	for( Twk::CPoint& corner : loaded.corners ) {
		archive >> corner.x >> corner.y;
	}
	ReadCount( archive, CornerCount, 1 );
	for( bool& found : loaded.cornerFound ) {
		archive >> found;
	}
	loaded.value = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( UINT32_MAX ) ) );
	// With -1 as the expected count, any length is accepted, zero included.
	const int32_t pointCount = ReadCount( archive, -1, PointBytes );
	loaded.polygon.resize( static_cast<size_t>( pointCount ) );
	for( Twk::CPoint& point : loaded.polygon ) {
		archive >> point.x >> point.y;
	}
	archive >> loaded.rect.left >> loaded.rect.top >> loaded.rect.right >> loaded.rect.bottom;
	// No archive read follows from here on, so a stream that fails to read has already thrown.
	corners = loaded.corners;
	cornerFound = loaded.cornerFound;
	value = loaded.value;
	polygon = std::move( loaded.polygon );
	rect = loaded.rect;
}

} // namespace Image
