#include "image/transform/GrayConnectedComponents.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <typeinfo>

namespace Image {

namespace {

bool DifferByAtMost100( uint8_t value, uint8_t neighbourValue )
{
	return std::abs( value - neighbourValue ) <= 100;
}

} // namespace

bool CColorityConnectivityChecker::AreConnected( int, int, uint8_t value, uint8_t neighbourValue ) const
{
	return DifferByAtMost100( value, neighbourValue );
}

bool CGraynessConnectivityChecker::AreConnected( int, int, uint8_t value, uint8_t neighbourValue ) const
{
	return DifferByAtMost100( value, neighbourValue );
}

int CGrayComponentSet::Size() const
{
	return static_cast<int>( std::count( flags.begin(), flags.end(), uint8_t{ 1 } ) );
}

namespace {

// Parent entries: the parent's pixel index, the pixel's own for a root, or
// this mark.
constexpr uint32_t NotObject = 0xFFFFFFFEu;

template<class T>
void AllocateArray( Twk::CArray<T>& array, size_t size, T value )
{
	try {
		array.assign( size, value );
	} catch( const std::bad_alloc& ) {
		Twk::GenerateMemoryException();
	}
}

// The disjoint-set union over the pixels with path compression, in which the
// root of a set is always its first pixel in raster order: every parent lies
// before its child, so one raster pass can turn the parents into labels.
class CPixelUnion {
public:
	explicit CPixelUnion( size_t size ) { AllocateArray( parent, size, NotObject ); }

	void MakeRoot( uint32_t i ) { parent[i] = i; }

	uint32_t Find( uint32_t i )
	{
		uint32_t root = i;
		while( parent[root] != root ) {
			root = parent[root];
		}
		while( parent[i] != root ) {
			const uint32_t next = parent[i];
			parent[i] = root;
			i = next;
		}
		return root;
	}
	void Join( uint32_t current, uint32_t neighbour )
	{
		const uint32_t a = Find( current );
		const uint32_t b = Find( neighbour );
		if( a < b ) {
			parent[b] = a;
		} else if( b < a ) {
			parent[a] = b;
		}
	}

	Twk::CArray<uint32_t> parent;
};

// Joins each object pixel of row y with its upper-left, upper, upper-right and
// left neighbours (above is null for the first row).
template<class TConnected>
void JoinRow( const CGrayColor* row, const CGrayColor* above, int y, int width, const bool* isObject, TConnected& connected,
	CPixelUnion& pixels )
{
	const uint32_t rowStart = static_cast<uint32_t>( y ) * static_cast<uint32_t>( width );
	for( int x = 0; x < width; x++ ) {
		const uint8_t value = row[x];
		if( !isObject[value] ) {
			continue;
		}
		const uint32_t i = rowStart + static_cast<uint32_t>( x );
		pixels.MakeRoot( i );
		const auto join = [&]( int neighbourX, uint8_t neighbourValue, uint32_t neighbour ) {
			if( isObject[neighbourValue] && connected( x, neighbourX, value, neighbourValue ) ) {
				pixels.Join( i, neighbour );
			}
		};
		if( above != nullptr ) {
			const uint32_t up = i - static_cast<uint32_t>( width );
			if( x > 0 ) {
				join( x - 1, above[x - 1], up - 1 );
			}
			join( x, above[x], up );
			if( x + 1 < width ) {
				join( x + 1, above[x + 1], up + 1 );
			}
		}
		if( x > 0 ) {
			join( x - 1, row[x - 1], i - 1 );
		}
	}
}

template<class TConnected>
void JoinPixels( IGrayImageReader& reader, int width, int height, const bool* isObject, TConnected&& connected, CPixelUnion& pixels )
{
	const CGrayColor* above = nullptr;
	for( int y = 0; y < height; y++ ) {
		const CGrayColor* row = nullptr;
		try {
			row = reader.GetLine( y );
			JoinRow( row, above, y, width, isObject, connected, pixels );
		} catch( ... ) {
			if( row != nullptr ) {
				reader.ReleaseLine( y );
			}
			if( y > 0 ) {
				reader.ReleaseLine( y - 1 );
			}
			throw;
		}
		if( y > 0 ) {
			reader.ReleaseLine( y - 1 );
		}
		above = row;
	}
	reader.ReleaseLine( height - 1 );
}

} // namespace

void FindConnectedComponents( IImage* image, const IGrayConnectivityChecker* checker, CGrayComponents& result )
{
	TWK_ASSERT( image != nullptr && checker != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	TWK_ASSERT( width >= 1 && height >= 1 );
	const size_t count = static_cast<size_t>( width ) * static_cast<size_t>( height );
	TWK_ASSERT( count < NotObject );
	const auto reader = GetTypedImageReader<CGrayColor>( image );

	bool isObject[256];
	for( int value = 0; value < 256; value++ ) {
		isObject[value] = checker->IsObjectPixel( static_cast<uint8_t>( value ) );
	}
	CPixelUnion pixels( count );
	// The library's two checkers ignore the columns and join values at most
	// 100 apart; any other checker is asked for every pair.
	const std::type_info& type = typeid( *checker );
	if( type == typeid( CColorityConnectivityChecker ) || type == typeid( CGraynessConnectivityChecker ) ) {
		JoinPixels( *reader, width, height, isObject,
			[]( int, int, uint8_t value, uint8_t neighbourValue ) { return DifferByAtMost100( value, neighbourValue ); }, pixels );
	} else {
		JoinPixels( *reader, width, height, isObject,
			[checker]( int x, int neighbourX, uint8_t value, uint8_t neighbourValue ) {
				return checker->AreConnected( x, neighbourX, value, neighbourValue );
			},
			pixels );
	}

	// In raster order a root takes the next label and every other pixel its
	// parent's, which lies before it and so already holds the label.
	Twk::CArray<uint32_t>& parent = pixels.parent;
	CGrayComponents found;
	try {
		found.records.reserve( 64 );
	} catch( const std::bad_alloc& ) {
		Twk::GenerateMemoryException();
	}
	for( int y = 0; y < height; y++ ) {
		const uint32_t rowStart = static_cast<uint32_t>( y ) * static_cast<uint32_t>( width );
		for( int x = 0; x < width; x++ ) {
			const uint32_t i = rowStart + static_cast<uint32_t>( x );
			const uint32_t entry = parent[i];
			if( entry == NotObject ) {
				parent[i] = 0;
				continue;
			}
			if( entry == i ) {
				try {
					found.records.push_back( CGrayComponent{ Twk::CRect( x, y, x + 1, y + 1 ), 0, static_cast<int32_t>( found.records.size() ) } );
				} catch( const std::bad_alloc& ) {
					Twk::GenerateMemoryException();
				}
				parent[i] = static_cast<uint32_t>( found.records.size() );
			} else {
				parent[i] = parent[entry];
			}
			CGrayComponent& record = found.records[parent[i] - 1];
			record.Rect.left = std::min( record.Rect.left, x );
			record.Rect.right = std::max( record.Rect.right, x + 1 );
			record.Rect.bottom = y + 1;
			record.PixelCount++;
		}
	}
	found.labels = std::move( parent );
	found.width = width;
	found.height = height;
	result = std::move( found );
}

} // namespace Image
