// GDI objects of the Windows-call layer: the handle table, device contexts,
// DIB sections, device-dependent bitmaps, GetObjectW and GetDIBits.
#include "platform/windows/Gdi.h"
#include "platform/windows/HandleTable.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Win {

namespace {

// Bitmaps and device contexts live in one process-wide handle table, and callers hold opaque
// handles while shared pointers own the objects. The creation functions check their arguments,
// build an object, allocate its pixels and insert it last, so a failed creation leaves no handle
// behind. GetDIBits finds the bitmap again, prepares the destination colour table, maps the
// requested scans to image rows and converts them one by one. Device contexts carry nothing but
// their type: they are checked for being valid, and no drawing state hangs on them. Failures
// mostly return null or 0 with the last error set.
constexpr int64_t MaxBitmapBytes = 0x7FFFFFFF;
// GDI handle values live far above the kernel handles' values.
constexpr uintptr_t FirstGdiHandle = uintptr_t{ 1 } << 40;

// The type tag is what makes the downcast in FindBitmap valid, so a derived class must pass the
// constant that belongs to it.
struct CGdiObject {
	explicit CGdiObject( DWORD type ) : type( type ) {}
	virtual ~CGdiObject() = default;
	const DWORD type;
};

// Device-dependent bitmaps and DIB sections share this class, told apart by isDib. It owns bits,
// which come from calloc and so must go back through free. The header and the colours are filled
// for DIB sections alone.
struct CBitmapObject : CGdiObject {
	CBitmapObject() : CGdiObject( OBJ_BITMAP ) {}
	~CBitmapObject() override { std::free( bits ); }

	bool isDib = false;
	int width = 0;
	int height = 0; // rows, always positive
	int bitCount = 0;
	int64_t stride = 0;
	BYTE* bits = nullptr;
	BITMAPINFOHEADER header{}; // the header as kept (DIB sections)
	std::vector<RGBQUAD> colors;
	// Red, green, blue, in that order, which is the reverse of the byte order of RGBQUAD.
	DWORD masks[3] = { 0, 0, 0 };
	// True only for BI_BITFIELDS sections. The 32-bit reader then goes through the masks instead
	// of taking the bytes as blue, green, red.
	bool bitFields = false;

	// Memory order and scan numbering are separate questions. A device-dependent bitmap keeps its
	// top row first in memory yet counts scans from the bottom, so both this and ScansFromBottom
	// are true for it and neither can stand for the other's negation.
	bool TopDownRows() const { return !isDib || header.biHeight < 0; }
	bool ScansFromBottom() const { return !isDib || header.biHeight > 0; }
	// Memory row of image row r (0 is the top row).
	const BYTE* Row( int r ) const { return bits + stride * ( TopDownRows() ? r : height - 1 - r ); }
	RGBQUAD Pixel( const BYTE* row, int x ) const;
};

RGBQUAD Gray( BYTE level )
{
	return RGBQUAD{ level, level, level, 0 };
}

// Scales the masked bits to 0..255, taking the position from the lowest set bit and the width from
// the number of set bits, so the mask must be one unbroken run. An absent mask gives 0.
BYTE MaskedComponent( DWORD pixel, DWORD mask )
{
	if( mask == 0 ) {
		return 0;
	}
	const int shift = std::countr_zero( mask );
	const int bits = std::popcount( mask );
	const DWORD value = ( pixel & mask ) >> shift;
	// Wide components keep their top 8 bits: 1023 in a 10-bit mask becomes 1023 >> 2 = 255.
	if( bits >= 8 ) {
		return static_cast<BYTE>( value >> ( bits - 8 ) );
	}
	// Narrow ones are scaled with rounding, so that the maximum reaches 255 exactly. With 5 bits,
	// 16 gives (4080 + 15) / 31 = 132 and 31 gives 255.
	const DWORD maximum = ( DWORD{ 1 } << bits ) - 1;
	return static_cast<BYTE>( ( value * 255 + maximum / 2 ) / maximum );
}

RGBQUAD CBitmapObject::Pixel( const BYTE* row, int x ) const
{
	switch( bitCount ) {
		case 1:
		case 4:
		case 8: {
			const int bitOffset = x * bitCount;
			// The leftmost pixel sits in the highest bits of a byte. With 4 bits, x = 2 has offset
			// 8 and takes byte 1 shifted by 4, while x = 3 has offset 12 and takes the same byte
			// shifted by 0.
			const int index = ( row[bitOffset / 8] >> ( 8 - bitCount - bitOffset % 8 ) ) & ( ( 1 << bitCount ) - 1 );
			if( !isDib ) {
				return Gray( index != 0 ? 255 : 0 );
			}
			// The table may be shorter than the index range when biClrUsed was small, so an index
			// past its end reads as black.
			return static_cast<size_t>( index ) < colors.size() ? colors[static_cast<size_t>( index )] : Gray( 0 );
		}
		case 16: {
			const DWORD pixel = row[2 * x] | row[2 * x + 1] << 8;
			// RGBQUAD starts with blue, hence the masks in reverse order.
			return RGBQUAD{ MaskedComponent( pixel, masks[2] ), MaskedComponent( pixel, masks[1] ), MaskedComponent( pixel, masks[0] ), 0 };
		}
		case 24:
			return RGBQUAD{ row[3 * x], row[3 * x + 1], row[3 * x + 2], 0 };
		default: {
			const BYTE* p = row + 4 * x;
			if( !bitFields ) {
				return RGBQUAD{ p[0], p[1], p[2], 0 };
			}
			const DWORD pixel = p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>( p[3] ) << 24;
			return RGBQUAD{ MaskedComponent( pixel, masks[2] ), MaskedComponent( pixel, masks[1] ), MaskedComponent( pixel, masks[0] ), 0 };
		}
	}
}

struct CDeviceContext : CGdiObject {
	explicit CDeviceContext( DWORD type ) : CGdiObject( type ) {}
};

// The table is allocated once and never deleted, so it stays usable while other static objects are
// being destroyed at exit.
Internal::CHandleTable<CGdiObject>& GdiTable()
{
	static auto* table = new Internal::CHandleTable<CGdiObject>( FirstGdiHandle );
	return *table;
}

// Takes a GDI object of the given type out of the table.
std::shared_ptr<CGdiObject> RemoveObject( const void* handle, DWORD type )
{
	return GdiTable().Remove( handle, [type]( const CGdiObject& object ) { return object.type == type; } );
}

// The returned pointer shares ownership, so the pixels outlive a DeleteObject that comes while the
// caller still works on them. Sets the last error itself, unlike IsDeviceContext, which leaves
// that to its callers.
std::shared_ptr<CBitmapObject> FindBitmap( const void* handle )
{
	auto object = GdiTable().Find( handle );
	if( object == nullptr || object->type != OBJ_BITMAP ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return nullptr;
	}
	return std::static_pointer_cast<CBitmapObject>( object );
}

bool IsDeviceContext( const void* handle )
{
	const auto object = GdiTable().Find( handle );
	return object != nullptr && ( object->type == OBJ_DC || object->type == OBJ_MEMDC );
}

bool IsDibBitCount( int bitCount )
{
	return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

HBITMAP InsertBitmap( std::shared_ptr<CBitmapObject> bitmap )
{
	return reinterpret_cast<HBITMAP>( GdiTable().Insert( std::move( bitmap ) ) );
}

// Allocates the zero-filled pixels; false with the last error set.
bool AllocatePixels( CBitmapObject& bitmap )
{
	// The pixel count in bytes includes the row padding, so stride and height must be set before
	// this call.
	const int64_t size = bitmap.stride * bitmap.height;
	if( size > MaxBitmapBytes ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return false;
	}
	bitmap.bits = static_cast<BYTE*>( std::calloc( static_cast<size_t>( size ), 1 ) );
	if( bitmap.bits == nullptr ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return false;
	}
	return true;
}

BYTE Luminance( const RGBQUAD& c )
{
	// The weights add up to 32768, so the shift by 15 maps white to 255 exactly, and 16384 rounds
	// to nearest. Pure green gives 150 and pure red 76, so the 1-bit threshold of 128 turns green
	// white and red black.
	return static_cast<BYTE>( ( 9798 * c.rgbRed + 19235 * c.rgbGreen + 3735 * c.rgbBlue + 16384 ) >> 15 );
}

// Writes one image row of the source into a destination row of bitCount
// bits and stride bytes, the bytes after the pixels zero.
void ConvertRow( const CBitmapObject& source, int row, int bitCount, bool copyIndices, BYTE* out, int64_t stride )
{
	const BYTE* in = source.Row( row );
	// Indices, and 24-bit pixels into 24 bits, are copied as they are.
	if( copyIndices || ( bitCount == 24 && source.bitCount == 24 ) ) {
		// Only the bytes the pixels occupy are read from the source, whose stride may be smaller
		// than the destination's. Five 24-bit pixels take 15 bytes, and a 16-byte row gets one
		// zero byte.
		const auto bytes = static_cast<size_t>( ( static_cast<int64_t>( source.width ) * bitCount + 7 ) / 8 );
		std::memcpy( out, in, bytes );
		std::memset( out + bytes, 0, static_cast<size_t>( stride ) - bytes );
		return;
	}
	// The 1-bit case below only sets bits, so the row must start as zeros.
	std::memset( out, 0, static_cast<size_t>( stride ) );
	for( int x = 0; x < source.width; x++ ) {
		const RGBQUAD c = source.Pixel( in, x );
		switch( bitCount ) {
			case 1:
				if( Luminance( c ) >= 128 ) {
					out[x / 8] |= static_cast<BYTE>( 0x80 >> ( x % 8 ) );
				}
				break;
			case 16: {
				// Packs 5-5-5 by dropping the low 3 bits. A 5-bit source component survives the
				// trip: 16 is widened to 132, and 132 >> 3 is 16 again.
				const int pixel = ( c.rgbRed >> 3 ) << 10 | ( c.rgbGreen >> 3 ) << 5 | ( c.rgbBlue >> 3 );
				out[2 * x] = static_cast<BYTE>( pixel );
				out[2 * x + 1] = static_cast<BYTE>( pixel >> 8 );
				break;
			}
			case 24:
				out[3 * x] = c.rgbBlue;
				out[3 * x + 1] = c.rgbGreen;
				out[3 * x + 2] = c.rgbRed;
				break;
			default:
				out[4 * x] = c.rgbBlue;
				out[4 * x + 1] = c.rgbGreen;
				out[4 * x + 2] = c.rgbRed;
				out[4 * x + 3] = 0;
				break;
		}
	}
}

// Fills the destination colour table; false when the format cannot be made.
bool FillDestinationTable( const CBitmapObject& source, int bitCount, BITMAPINFO* info, bool& copyIndices )
{
	copyIndices = false;
	if( bitCount > 8 ) {
		return true;
	}
	// The caller's block must have room for 2^bitCount entries after the header: 2, 16 or 256.
	RGBQUAD* table = ColorTable( info );
	const size_t entries = size_t{ 1 } << bitCount;
	if( source.bitCount == bitCount ) {
		copyIndices = true;
		for( size_t i = 0; i < entries; i++ ) {
			// Entries the source does not have are written as black, so the whole table is defined
			// for the copied indices.
			table[i] = !source.isDib ? Gray( i != 0 ? 255 : 0 ) : i < source.colors.size() ? source.colors[i] : RGBQUAD{ 0, 0, 0, 0 };
		}
		return true;
	}
	// No palette is ever built for a new bit count. Black and white is the one table that suits
	// any source.
	if( bitCount != 1 ) {
		return false;
	}
	table[0] = Gray( 0 );
	table[1] = Gray( 255 );
	return true;
}

} // namespace

HDC CreateCompatibleDC( HDC device )
{
	if( device != nullptr && !IsDeviceContext( device ) ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return nullptr;
	}
	return reinterpret_cast<HDC>( GdiTable().Insert( std::make_shared<CDeviceContext>( OBJ_MEMDC ) ) );
}

BOOL DeleteDC( HDC dc )
{
	// Accepts both kinds of context, whereas ReleaseDC takes only those made by GetDC.
	if( GdiTable().Remove( dc, []( const CGdiObject& object ) { return object.type == OBJ_MEMDC || object.type == OBJ_DC; } ) == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return FALSE;
	}
	return TRUE;
}

HDC GetDC( HWND window )
{
	if( window != nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return nullptr;
	}
	return reinterpret_cast<HDC>( GdiTable().Insert( std::make_shared<CDeviceContext>( OBJ_DC ) ) );
}

int ReleaseDC( HWND /*window*/, HDC dc )
{
	// A memory context or an unknown handle gives 0, and no last error is set here.
	return RemoveObject( dc, OBJ_DC ) != nullptr ? 1 : 0;
}

HBITMAP CreateDIBSection( HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset )
{
	// Cleared before any check, so that every failure leaves the caller with a null pixel pointer.
	if( bits != nullptr ) {
		*bits = nullptr;
	}
	if( dc != nullptr && !IsDeviceContext( dc ) ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return nullptr;
	}
	if( info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0 ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return nullptr;
	}
	const BITMAPINFOHEADER& h = info->bmiHeader;
	const bool bitFields = h.biCompression == BI_BITFIELDS && ( h.biBitCount == 16 || h.biBitCount == 32 );
	// INT32_MIN is refused because the height is negated below and its positive value does not fit
	// in 32 bits.
	if( h.biSize < sizeof( BITMAPINFOHEADER ) || h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1
		|| !IsDibBitCount( h.biBitCount ) || ( h.biCompression != BI_RGB && !bitFields ) )
	{
		SetLastError( ERROR_INVALID_PARAMETER );
		return nullptr;
	}
	try {
		auto bitmap = std::make_shared<CBitmapObject>();
		bitmap->isDib = true;
		bitmap->width = h.biWidth;
		bitmap->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
		bitmap->bitCount = h.biBitCount;
		bitmap->stride = DibStride( h.biWidth, h.biBitCount );
		bitmap->bitFields = bitFields;
		if( !AllocatePixels( *bitmap ) ) {
			return nullptr;
		}
		bitmap->header = h;
		// The caller's header may be a longer one. Only its first 40 bytes are kept, so the size
		// is set to match, while the table is still located by the caller's own biSize.
		bitmap->header.biSize = sizeof( BITMAPINFOHEADER );
		bitmap->header.biSizeImage = static_cast<DWORD>( bitmap->stride * bitmap->height );
		const RGBQUAD* table = ColorTable( info );
		if( h.biBitCount <= 8 ) {
			const DWORD all = DWORD{ 1 } << h.biBitCount;
			// An oversized count is cut to what the bits can index: 300 entries for a 4-bit
			// section become 16.
			const DWORD entries = h.biClrUsed == 0 ? all : std::min( h.biClrUsed, all );
			bitmap->colors.assign( table, table + entries );
		} else if( bitFields ) {
			// For BI_BITFIELDS the three masks stand where the colour table would start.
			std::memcpy( bitmap->masks, table, sizeof( bitmap->masks ) );
		} else if( h.biBitCount == 16 ) {
			bitmap->masks[0] = 0x7C00;
			bitmap->masks[1] = 0x03E0;
			bitmap->masks[2] = 0x001F;
		} else if( h.biBitCount == 32 ) {
			bitmap->masks[0] = 0xFF0000;
			bitmap->masks[1] = 0x00FF00;
			bitmap->masks[2] = 0x0000FF;
		}
		// Taken before the bitmap is moved into the table. The pixels stay owned by the bitmap, so
		// the caller must not free them or use them once the section is destroyed.
		void* pixels = bitmap->bits;
		HBITMAP handle = InsertBitmap( std::move( bitmap ) );
		if( bits != nullptr ) {
			*bits = pixels;
		}
		return handle;
	} catch( const std::bad_alloc& ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return nullptr;
	}
}

HBITMAP CreateBitmap( int width, int height, UINT planes, UINT bitCount, const void* bits )
{
	if( width < 1 || height < 1 || planes != 1 || ( bitCount != 1 && bitCount != 16 && bitCount != 24 && bitCount != 32 ) ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return nullptr;
	}
	try {
		auto bitmap = std::make_shared<CBitmapObject>();
		bitmap->width = width;
		bitmap->height = height;
		bitmap->bitCount = static_cast<int>( bitCount );
		// Rows are padded to 16 bits, not 32 as in a DIB: three 24-bit pixels take 72 bits, so 10
		// bytes here against 12 from DibStride.
		bitmap->stride = ( static_cast<int64_t>( width ) * bitCount + 15 ) / 16 * 2;
		if( bitCount == 16 ) {
			bitmap->masks[0] = 0x7C00;
			bitmap->masks[1] = 0x03E0;
			bitmap->masks[2] = 0x001F;
		}
		if( !AllocatePixels( *bitmap ) ) {
			return nullptr;
		}
		if( bits != nullptr ) {
			// The caller's rows must have this same 16-bit padding, and the buffer must hold
			// stride times height bytes.
			std::memcpy( bitmap->bits, bits, static_cast<size_t>( bitmap->stride * height ) );
		}
		return InsertBitmap( std::move( bitmap ) );
	} catch( const std::bad_alloc& ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return nullptr;
	}
}

int GetObjectW( HGDIOBJ object, int bufferSize, void* buffer )
{
	const auto bitmap = FindBitmap( object );
	if( bitmap == nullptr ) {
		return 0;
	}
	const int needed = bitmap->isDib ? static_cast<int>( sizeof( DIBSECTION ) ) : static_cast<int>( sizeof( BITMAP ) );
	if( buffer == nullptr ) {
		return needed;
	}
	if( bufferSize < static_cast<int>( sizeof( BITMAP ) ) ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return 0;
	}
	DIBSECTION description{};
	description.dsBm.bmType = 0;
	description.dsBm.bmWidth = bitmap->width;
	description.dsBm.bmHeight = bitmap->height;
	description.dsBm.bmWidthBytes = static_cast<LONG>( bitmap->stride );
	description.dsBm.bmPlanes = 1;
	description.dsBm.bmBitsPixel = static_cast<WORD>( bitmap->bitCount );
	// A device-dependent bitmap does not expose its pixels; they are read through GetDIBits.
	description.dsBm.bmBits = bitmap->isDib ? bitmap->bits : nullptr;
	if( !bitmap->isDib || bufferSize < static_cast<int>( sizeof( DIBSECTION ) ) ) {
		std::memcpy( buffer, &description.dsBm, sizeof( BITMAP ) );
		return static_cast<int>( sizeof( BITMAP ) );
	}
	description.dsBmih = bitmap->header;
	// Also filled for plain BI_RGB sections of 16 and 32 bits, with the default masks; zeros for
	// the other bit counts.
	std::memcpy( description.dsBitfields, bitmap->masks, sizeof( description.dsBitfields ) );
	std::memcpy( buffer, &description, sizeof( DIBSECTION ) );
	return static_cast<int>( sizeof( DIBSECTION ) );
}

DWORD GetObjectType( HGDIOBJ object )
{
	const auto found = GdiTable().Find( object );
	return found == nullptr ? 0 : found->type;
}

BOOL DeleteObject( HGDIOBJ object )
{
	// Only bitmaps go this way. A device context handle fails here and needs DeleteDC or
	// ReleaseDC.
	if( RemoveObject( object, OBJ_BITMAP ) == nullptr ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return FALSE;
	}
	return TRUE;
}

int GetDIBits( HDC dc, HBITMAP bitmapHandle, UINT startScan, UINT lineCount, void* bits, BITMAPINFO* info, UINT usage )
{
	const auto bitmap = FindBitmap( bitmapHandle );
	if( bitmap == nullptr || !IsDeviceContext( dc ) ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return 0;
	}
	if( info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof( BITMAPINFOHEADER ) ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return 0;
	}
	BITMAPINFOHEADER& h = info->bmiHeader;
	// A zero bit count without a buffer asks for the bitmap's own format. The height is reported
	// positive even for a top-down section, and no colour table is written.
	if( bits == nullptr && h.biBitCount == 0 ) {
		h.biWidth = bitmap->width;
		h.biHeight = bitmap->height;
		h.biPlanes = 1;
		h.biBitCount = static_cast<WORD>( bitmap->bitCount );
		h.biCompression = BI_RGB;
		h.biSizeImage = static_cast<DWORD>( DibStride( bitmap->width, bitmap->bitCount ) * bitmap->height );
		return bitmap->height;
	}
	// The width must match exactly, but of the height only the sign is used, to choose the row
	// order of the buffer.
	if( !IsDibBitCount( h.biBitCount ) || h.biCompression != BI_RGB || h.biWidth != bitmap->width || h.biHeight == 0 ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return 0;
	}
	const int bitCount = h.biBitCount;
	bool copyIndices = false;
	// Runs before the check for a null buffer, so a call that only fills the header receives the
	// colour table too.
	if( !FillDestinationTable( *bitmap, bitCount, info, copyIndices ) ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return 0;
	}
	const int64_t stride = DibStride( bitmap->width, bitCount );
	// The size of the whole image, even when fewer lines are asked for.
	h.biSizeImage = static_cast<DWORD>( stride * bitmap->height );
	if( bits == nullptr ) {
		return bitmap->height;
	}
	if( startScan >= static_cast<UINT>( bitmap->height ) ) {
		return 0;
	}
	// Cut to the scans that remain: with height 10, startScan 8 and lineCount 5, two lines are
	// copied.
	const int count = static_cast<int>( std::min<int64_t>( lineCount, bitmap->height - static_cast<int64_t>( startScan ) ) );
	// The image rows [first, first + count) that the scans cover.
	const int first = bitmap->ScansFromBottom() ? bitmap->height - static_cast<int>( startScan ) - count : static_cast<int>( startScan );
	// The buffer's row order is independent of the source's. For a bottom-up source of height 10,
	// scans 2 to 4 are image rows 5 to 7; a bottom-up buffer receives them as 7, 6, 5 and a
	// top-down one as 5, 6, 7.
	const bool topDownBuffer = h.biHeight < 0;
	BYTE* out = static_cast<BYTE*>( bits );
	for( int i = 0; i < count; i++ ) {
		ConvertRow( *bitmap, topDownBuffer ? first + i : first + count - 1 - i, bitCount, copyIndices, out + stride * i, stride );
	}
	return count;
}

int GetGdiObjectCount()
{
	return GdiTable().Count();
}

} // namespace Win
