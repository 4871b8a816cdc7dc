/*
 * Keeps a colour table whose buffer can be longer than the part in use, and turns rows of
 * bit-masked pixels into RGB. Both resizing calls refill the entries past the size with white. The
 * mask class holds a pixel kind with three masks; a row call checks the kind, then derives each
 * channel's shift and range afresh. Both classes load into locals first and change their fields
 * last, so a failed read leaves the old state.
 */
#include "image/color/RGBColorMap.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace Image {

TWK_REGISTER_CLASS( CRGBColorMap, u"Image.RgbColorMap" );
TWK_REGISTER_CLASS( CRGBColorMask, u"Image.RgbColorMask" );

namespace {

constexpr CRGBColor Black{ 0, 0, 0 };
constexpr CRGBColor White{ 255, 255, 255 };

bool IsGrayColor( const CRGBColor& color )
{
	return color.Blue == color.Red && color.Green == color.Red;
}

} // namespace

int CRGBColorMap::GetSize() const
{
	TWK_ASSERT( static_cast<size_t>( size ) <= buffer.size() );
	return size;
}

void CRGBColorMap::SetSize( int n )
{
	TWK_ASSERT( n >= 0 );
	// Only entries added by growth turn black; those already in the buffer keep their values.
	// After SetBufferSize( 4 ) on an empty map there are 5 white entries, so SetSize( 3 ) then
	// exposes three white ones.
	if( buffer.size() < static_cast<size_t>( n ) ) {
		buffer.resize( static_cast<size_t>( n ), Black );
	}
	std::fill( buffer.begin() + n, buffer.end(), White );
	size = n;
}

int CRGBColorMap::GetBufferSize() const
{
	TWK_ASSERT( static_cast<size_t>( size ) <= buffer.size() );
	return static_cast<int>( buffer.size() );
}

void CRGBColorMap::SetBufferSize( int n )
{
	// INT_MAX is excluded because one entry more than n is allocated and GetBufferSize returns
	// that total as an int. The resize may move the buffer, so pointers from GetColors do not
	// outlive it.
	TWK_ASSERT( n >= size && n < INT_MAX );
	buffer.resize( static_cast<size_t>( n ) + 1 );
	std::fill( buffer.begin() + size, buffer.end(), White );
}

CRGBColor* CRGBColorMap::GetColors( int i )
{
	// The bound is the buffer, not the size, so the white tail can be reached and written through
	// the pointer.
	TWK_ASSERT( i >= 0 && static_cast<size_t>( i ) < buffer.size() );
	return buffer.data() + i;
}

void CRGBColorMap::SetColor( int i, const CRGBColor& color )
{
	TWK_ASSERT( i >= 0 && i < size );
	buffer[static_cast<size_t>( i )] = color;
}

bool CRGBColorMap::IsGray() const
{
	return std::all_of( buffer.begin(), buffer.begin() + GetSize(), IsGrayColor );
}

bool CRGBColorMap::IsBlackAndWhite() const
{
	return std::all_of( buffer.begin(), buffer.begin() + GetSize(),
		[]( const CRGBColor& color ) { return color == Black || color == White; } );
}

void CRGBColorMap::Serialize( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( 1 );
	if( archive.IsStoring() ) {
		// The white tail is stored too, so the buffer length survives a save and load.
		archive << static_cast<int32_t>( buffer.size() );
		archive.Write( buffer.data(), 3 * buffer.size() );
		archive << static_cast<int32_t>( size );
		return;
	}
	int32_t count = 0;
	archive >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	archive.CheckCount( static_cast<uint64_t>( count ), 3 );
	Twk::CArray<CRGBColor> entries( static_cast<size_t>( count ) );
	archive.Read( entries.data(), 3 * entries.size() );
	int32_t loadedSize = count;
	if( version >= 1 ) {
		archive >> loadedSize;
		if( loadedSize < 0 || loadedSize > count ) {
			archive.ThrowBadArchive();
		}
	}
	buffer.swap( entries );
	size = loadedSize;
}

void CRGBColorMask::SetMasks( int kind, uint32_t red, uint32_t green, uint32_t blue )
{
	pixelKind = kind;
	redMask = red;
	greenMask = green;
	blueMask = blue;
}

CRGBColorMask::CChannel CRGBColorMask::AnalyzeChannelMask( uint32_t mask )
{
	// A zero mask would give a shift of 32, which is undefined for a 32-bit value.
	TWK_ASSERT( mask != 0 && mask != UINT32_MAX );
	CChannel channel;
	// For mask 0x07E0 the shift is 5, the rest is 0x3F with 6 ones, and the maximum is 63.
	channel.Shift = std::countr_zero( mask );
	const int count = std::countr_one( mask >> channel.Shift );
	channel.Maximum = static_cast<uint32_t>( ( uint64_t{ 1 } << count ) - 1 );
	return channel;
}

template<class TPixel>
void CRGBColorMask::convertRow( const TPixel* pixels, CRGBColor* row, int count ) const
{
	const CChannel red = AnalyzeChannelMask( redMask );
	const CChannel green = AnalyzeChannelMask( greenMask );
	const CChannel blue = AnalyzeChannelMask( blueMask );
	// In 64 bits: a run of more than 24 bits times 255 leaves 32.
	const auto value = []( uint32_t pixel, const CChannel& channel ) {
		// A 5-bit value of 16 gives 16 * 255 / 31 = 131, and the maximum gives exactly 255.
		return static_cast<uint8_t>( ( uint64_t{ ( pixel >> channel.Shift ) & channel.Maximum } * 255 ) / channel.Maximum );
	};
	for( int i = 0; i < count; i++ ) {
		const uint32_t pixel = pixels[i];
		row[i] = CRGBColor{ value( pixel, blue ), value( pixel, green ), value( pixel, red ) };
	}
}

void CRGBColorMask::ConvertRow32( const uint32_t* pixels, CRGBColor* row, int count ) const
{
	TWK_ASSERT( pixelKind == MPK_32Bits );
	convertRow( pixels, row, count );
}

void CRGBColorMask::ConvertRow16( const uint16_t* pixels, CRGBColor* row, int count ) const
{
	TWK_ASSERT( pixelKind == MPK_16Bits );
	convertRow( pixels, row, count );
}

void CRGBColorMask::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		TWK_ASSERT( pixelKind >= MPK_None && pixelKind <= MPK_32Bits );
		archive.WriteCompact( static_cast<uint64_t>( pixelKind ) );
		archive << redMask << greenMask << blueMask;
		return;
	}
	const int32_t kind = static_cast<int32_t>( archive.ReadCompact( MPK_32Bits ) );
	uint32_t red = 0;
	uint32_t green = 0;
	uint32_t blue = 0;
	archive >> red >> green >> blue;
	SetMasks( kind, red, green, blue );
}

} // namespace Image
