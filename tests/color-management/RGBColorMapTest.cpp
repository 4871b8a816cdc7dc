// The RGB colour map and colour mask: sizes and buffers, gray and
// black-and-white palettes, records and damaged records (refused before any
// large allocation), and row conversions beside a brute-force reading of
// the masks bit by bit.
#include "image/color/RGBColorMap.h"

#include "framework/Factory.h"
#include "framework/Memory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Image::CRGBColor;
using Image::IRGBColorMap;
using Image::IRGBColorMask;
using TestSupport::CBytes;
using Twk::CPtr;

// The members of CRGBColor come in the order blue, green, red, which matters for the unequal
// triples below.
constexpr CRGBColor Black{ 0, 0, 0 };
constexpr CRGBColor White{ 255, 255, 255 };

CPtr<IRGBColorMap> NewMap()
{
	return Twk::CreateObject<IRGBColorMap>( u"Image.RgbColorMap" );
}

CPtr<IRGBColorMask> NewMask()
{
	return Twk::CreateObject<IRGBColorMask>( u"Image.RgbColorMask" );
}

// Copies the whole buffer, including entries past the size. The map must not be empty, since
// GetColors( 0 ) is an error then.
std::vector<CRGBColor> Buffer( IRGBColorMap& map )
{
	const CRGBColor* colors = map.GetColors( 0 );
	return std::vector<CRGBColor>( colors, colors + map.GetBufferSize() );
}

// Remembers the largest block asked for while it is current.
class CLargestBlockManager : public Twk::IMemoryManager {
public:
	// Only notes the size and passes the request on, so the code under measurement gets real
	// memory.
	void* Allocate( size_t size ) override
	{
		largest = std::max( largest, size );
		return Twk::GetDefaultMemoryManager()->Allocate( size );
	}
	void Free( void* block ) override { Twk::GetDefaultMemoryManager()->Free( block ); }
	size_t largest = 0;
};

// Appends the bytes of the value as they lie in memory, so records built this way have the byte
// order of the machine.
template<class T>
void Append( CBytes& bytes, T value )
{
	const size_t at = bytes.size();
	bytes.resize( at + sizeof( T ) );
	std::memcpy( bytes.data() + at, &value, sizeof( T ) );
}

// A map record: version byte (compact), count, entries, and a size from version 1 on.
CBytes MapRecord( int version, int32_t count, const std::vector<CRGBColor>& entries, int32_t size )
{
	// The arguments are written as given, without checking that the count matches the entries;
	// that is how the damaged records are made.
	CBytes bytes{ static_cast<uint8_t>( version ) };
	Append( bytes, count );
	for( const CRGBColor& entry : entries ) {
		// Three bytes an entry, blue first.
		bytes.insert( bytes.end(), { entry.Blue, entry.Green, entry.Red } );
	}
	if( version >= 1 ) {
		Append( bytes, size );
	}
	return bytes;
}

TEST( RGBColorMapTest, SizesAndBuffer )
{
	const CPtr<IRGBColorMap> map = NewMap();
	EXPECT_EQ( map->GetSize(), 0 );
	EXPECT_EQ( map->GetBufferSize(), 0 );
	map->SetSize( 3 );
	// New entries are black, and growing an empty map this way gives exactly three entries with no
	// spare one.
	EXPECT_EQ( Buffer( *map ), ( std::vector<CRGBColor>{ Black, Black, Black } ) );
	map->SetColor( 0, CRGBColor{ 1, 2, 3 } );
	// Shrinking keeps the buffer of three, but the entries that fall out of use turn white.
	map->SetSize( 1 );
	EXPECT_EQ( map->GetSize(), 1 );
	EXPECT_EQ( Buffer( *map ), ( std::vector<CRGBColor>{ CRGBColor{ 1, 2, 3 }, White, White } ) );

	// The buffer holds one entry more than asked for; entries from the size on are white.
	const CPtr<IRGBColorMap> sized = NewMap();
	sized->SetSize( 2 );
	sized->SetBufferSize( 4 );
	EXPECT_EQ( sized->GetBufferSize(), 5 );
	EXPECT_EQ( Buffer( *sized ), ( std::vector<CRGBColor>{ Black, Black, White, White, White } ) );
	// The buffer may shrink as long as it still covers the size: 2 is asked for and 3 are kept.
	sized->SetBufferSize( 2 );
	EXPECT_EQ( sized->GetBufferSize(), 3 );

	// One entry would not hold the two in use.
	EXPECT_INTERNAL_ERROR( sized->SetBufferSize( 1 ) );
	// The extra entry would take the count past the range of int, so this must be refused before
	// the addition.
	EXPECT_INTERNAL_ERROR( sized->SetBufferSize( INT_MAX ) );
	EXPECT_INTERNAL_ERROR( sized->SetSize( -1 ) );
	// Colours can be set only below the size, even though the buffer reaches further.
	EXPECT_INTERNAL_ERROR( sized->SetColor( 2, White ) );
	EXPECT_INTERNAL_ERROR( sized->SetColor( -1, White ) );
	// Reading goes by the buffer and not by the size: index 2 is the spare third entry, and index
	// 3 is refused.
	EXPECT_EQ( sized->GetColors( 2 ), sized->GetColors( 0 ) + 2 );
	EXPECT_INTERNAL_ERROR( sized->GetColors( 3 ) );
	EXPECT_INTERNAL_ERROR( sized->GetColors( -1 ) );
	EXPECT_INTERNAL_ERROR( NewMap()->GetColors( 0 ) );
}

TEST( RGBColorMapTest, GrayAndBlackAndWhite )
{
	struct CCase {
		std::vector<CRGBColor> Entries;
		bool Gray;
		bool BlackAndWhite;
	};
	// An empty palette passes both tests, having no entry that breaks them. The last two entries
	// are pure red and pure blue: each channel is 0 or 255, yet they are neither gray nor
	// black-and-white, so the channels must also be compared with one another.
	const CCase cases[] = {
		{ {}, true, true },
		{ { Black, White }, true, true },
		{ { Black, White, CRGBColor{ 128, 128, 128 } }, true, false },
		{ { Black, White, CRGBColor{ 3, 2, 1 } }, false, false },
		{ { CRGBColor{ 0, 0, 255 } }, false, false },
		{ { CRGBColor{ 255, 0, 0 } }, false, false },
	};
	for( const CCase& c : cases ) {
		const CPtr<IRGBColorMap> map = NewMap();
		map->SetSize( static_cast<int>( c.Entries.size() ) );
		for( size_t i = 0; i < c.Entries.size(); i++ ) {
			map->SetColor( static_cast<int>( i ), c.Entries[i] );
		}
		EXPECT_EQ( map->IsGray(), c.Gray ) << c.Entries.size();
		EXPECT_EQ( map->IsBlackAndWhite(), c.BlackAndWhite ) << c.Entries.size();
	}
	// Entries past the size do not count.
	const CPtr<IRGBColorMap> map = NewMap();
	map->SetSize( 2 );
	// This colour would spoil both answers while in use; the next line takes it out, leaving a
	// single black entry.
	map->SetColor( 1, CRGBColor{ 1, 2, 3 } );
	map->SetSize( 1 );
	EXPECT_TRUE( map->IsBlackAndWhite() );
}

TEST( RGBColorMapTest, Records )
{
	const CPtr<IRGBColorMap> map = NewMap();
	map->SetSize( 2 );
	map->SetColor( 0, CRGBColor{ 10, 20, 30 } );
	map->SetColor( 1, CRGBColor{ 40, 50, 60 } );
	map->SetBufferSize( 3 );
	const CBytes bytes = TestSupport::StoreRecord( *map );
	// The stored count is the whole buffer, 3 + 1 = 4 entries with the white ones included, and
	// the size of 2 follows after them.
	EXPECT_EQ( bytes, MapRecord( 1, 4, { CRGBColor{ 10, 20, 30 }, CRGBColor{ 40, 50, 60 }, White, White }, 2 ) );

	const CPtr<IRGBColorMap> loaded = NewMap();
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	EXPECT_EQ( loaded->GetSize(), 2 );
	EXPECT_EQ( Buffer( *loaded ), Buffer( *map ) );

	// Version 0 has no size: every stored entry is in use.
	const CPtr<IRGBColorMap> old = NewMap();
	// The last argument is not written for version 0; the size must come from the count.
	EXPECT_EQ( TestSupport::LoadRecord( *old, MapRecord( 0, 2, { Black, CRGBColor{ 7, 7, 7 } }, 0 ) ), 0 );
	EXPECT_EQ( old->GetSize(), 2 );
	EXPECT_EQ( old->GetBufferSize(), 2 );
	EXPECT_TRUE( old->IsGray() );
}

TEST( RGBColorMapTest, DamagedRecordsAreRefusedBeforeAllocating )
{
	struct CCase {
		const char* What;
		CBytes Bytes;
		const char* Error;
	};
	// The counts are far larger than the data behind them. At three bytes an entry, 2^30 entries
	// would need about 3 GB, so the count has to be held against the bytes left before a buffer is
	// requested.
	const CCase cases[] = {
		{ "count 2^31 - 1 over no entries", MapRecord( 1, INT32_MAX, {}, 0 ), "ERR_BAD_ARCHIVE" },
		{ "count 2^30 over three entries", MapRecord( 1, 1 << 30, { Black, Black, Black }, 0 ), "ERR_BAD_ARCHIVE" },
		{ "negative count", MapRecord( 1, INT32_MIN, {}, 0 ), "ERR_BAD_ARCHIVE" },
		{ "size above the count", MapRecord( 1, 2, { Black, White }, 3 ), "ERR_BAD_ARCHIVE" },
		{ "negative size", MapRecord( 1, 2, { Black, White }, -1 ), "ERR_BAD_ARCHIVE" },
		{ "cut inside the entries", TestSupport::Truncated( MapRecord( 0, 2, { Black, White }, 0 ), 9 ), "ERR_BAD_ARCHIVE" },
		{ "cut before the size", TestSupport::Truncated( MapRecord( 1, 1, { Black }, 1 ), 9 ), "ERR_BAD_ARCHIVE" },
		{ "newer version", MapRecord( 2, 0, {}, 0 ), "ERR_BAD_ARCHIVE_VERSION" },
	};
	const CPtr<IRGBColorMap> map = NewMap();
	map->SetSize( 1 );
	// A recognisable colour, so that any part of a refused record reaching the map would change
	// its stored form.
	map->SetColor( 0, CRGBColor{ 1, 2, 3 } );
	const CBytes before = TestSupport::StoreRecord( *map );
	for( const CCase& c : cases ) {
		CLargestBlockManager manager;
		std::string error;
		{
			// The counting manager is current only while the record is loaded, so the allocations
			// of the test itself are not measured.
			Twk::CMemoryManagerSwitcher switcher( &manager );
			error = TestSupport::RaisedError( [&] { TestSupport::LoadRecord( *map, c.Bytes ); } );
		}
		EXPECT_EQ( error, c.Error ) << c.What;
		// The limit is 1 MB, well above what these short records need and far below the sizes they
		// claim.
		EXPECT_LT( manager.largest, size_t{ 1 } << 20 ) << c.What;
		// The map is as it was, and answers its size.
		EXPECT_EQ( TestSupport::StoreRecord( *map ), before ) << c.What;
		EXPECT_EQ( map->GetSize(), 1 ) << c.What;
	}
}

// The brute-force reading of one channel: the mask's lowest run of set
// bits, read bit by bit, scaled to 0..255 in wide arithmetic.
uint8_t BruteForceChannel( uint64_t pixel, uint32_t mask )
{
	int bit = 0;
	// Finds the lowest set bit. The mask must not be 0, or the search would not end properly.
	while( ( mask >> bit & 1 ) == 0 ) {
		bit++;
	}
	uint64_t value = 0;
	uint64_t maximum = 0;
	// Stops at the first gap or after bit 31; testing bit < 32 first avoids a shift by the full
	// width. For the pixel 0x8410 and the mask 0x07E0 the value is 32 and the maximum 63.
	for( int place = 0; bit < 32 && ( mask >> bit & 1 ) != 0; bit++, place++ ) {
		value |= ( pixel >> bit & 1 ) << place;
		maximum |= uint64_t{ 1 } << place;
	}
	// The division rounds down: 32 * 255 / 63 = 129. The product is formed in 64 bits, because a
	// channel of 31 bits times 255 does not fit in 32.
	return static_cast<uint8_t>( value * 255 / maximum );
}

TEST( RGBColorMaskTest, WorkedPixels )
{
	const CPtr<IRGBColorMask> mask = NewMask();
	EXPECT_EQ( mask->GetPixelKind(), 0 );
	// Kind 1 is for 16-bit pixels and kind 2 for 32-bit ones; a row conversion of the other width
	// is an error.
	mask->SetMasks( 1, 0xF800, 0x07E0, 0x001F );
	const uint16_t pixels16[] = { 0xFFFF, 0x8410, 0x0000 };
	CRGBColor row[3];
	mask->ConvertRow16( pixels16, row, 3 );
	EXPECT_EQ( row[0], White );
	// The pixel 0x8410 has red 16 of 31, green 32 of 63 and blue 16 of 31, which give 131, 129 and
	// 131.
	EXPECT_EQ( row[1], ( CRGBColor{ 131, 129, 131 } ) );
	EXPECT_EQ( row[2], Black );
	// The kind is wrong, and that is refused even for a row of no pixels.
	EXPECT_INTERNAL_ERROR( mask->ConvertRow32( nullptr, row, 0 ) );

	mask->SetMasks( 2, 0x00FF0000, 0x0000FF00, 0x000000FF );
	const uint32_t pixels32[] = { 0x00123456, 0xFF000000 };
	mask->ConvertRow32( pixels32, row, 2 );
	EXPECT_EQ( row[0], ( CRGBColor{ 0x56, 0x34, 0x12 } ) );
	// Only the top byte is set, and no mask covers it, so the pixel is black.
	EXPECT_EQ( row[1], Black );
	EXPECT_INTERNAL_ERROR( mask->ConvertRow16( pixels16, row, 1 ) );

	// Bits above the first gap are ignored: 0x0F0F reads 4 bits, maximum 15.
	EXPECT_EQ( Image::CRGBColorMask::AnalyzeChannelMask( 0x0F0F ).Maximum, 15u );
	EXPECT_EQ( Image::CRGBColorMask::AnalyzeChannelMask( 0x0F0F ).Shift, 0 );
	mask->SetMasks( 1, 0x0F0F, 0x00F0, 0xF000 );
	// The second pixel has bits only above the gap, so its red must come out as 0.
	const uint16_t gapped[] = { 0x0F0F, 0x0F00 };
	mask->ConvertRow16( gapped, row, 2 );
	EXPECT_EQ( row[0].Red, 255 );
	EXPECT_EQ( row[1].Red, 0 );

	// Masks of 0 or of all 32 bits, and a kind that is not set.
	for( const uint32_t bad : { 0u, 0xFFFFFFFFu } ) {
		// Setting such masks is accepted; the error comes when a row is converted.
		mask->SetMasks( 2, bad, 0xFF00, 0xFF );
		EXPECT_INTERNAL_ERROR( mask->ConvertRow32( pixels32, row, 1 ) ) << bad;
	}
	mask->SetMasks( 0, 0xFF0000, 0xFF00, 0xFF );
	EXPECT_INTERNAL_ERROR( mask->ConvertRow32( pixels32, row, 1 ) );
}

TEST( RGBColorMaskTest, RandomContiguousMasksBesideBruteForce )
{
	std::mt19937 random( 17 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	// A contiguous mask of count bits (1..31) from a shift that keeps it in the pixel.
	const auto contiguous = [&]( int pixelBits ) {
		const int count = uniform( 1, std::min( 31, pixelBits ) );
		const int shift = uniform( 0, pixelBits - count );
		// For example, 5 bits with a shift of 11 give 0xF800. The shift is done in 64 bits, and at
		// most 31 bits are set, so neither 0 nor the refused full mask can arise.
		return static_cast<uint32_t>( ( ( uint64_t{ 1 } << count ) - 1 ) << shift );
	};
	const CPtr<IRGBColorMask> mask = NewMask();
	for( int round = 0; round < 400; round++ ) {
		// Even rounds use 32-bit pixels and odd rounds 16-bit ones, so both conversions get 200
		// rounds.
		const bool wide = round % 2 == 0;
		const int bits = wide ? 32 : 16;
		// Every few rounds channels of more than 24 bits, whose value x 255 leaves 32 bits.
		uint32_t masks[3] = { contiguous( bits ), contiguous( bits ), contiguous( bits ) };
		if( wide && round % 8 == 0 ) {
			// A run of 31 bits, starting at bit 0 or at bit 1.
			masks[0] = 0x7FFFFFFFu << uniform( 0, 1 );
		}
		mask->SetMasks( wide ? 2 : 1, masks[0], masks[1], masks[2] );
		std::vector<uint32_t> pixels( 64 );
		for( uint32_t& p : pixels ) {
			p = static_cast<uint32_t>( random() );
			if( !wide ) {
				p &= 0xFFFF;
			}
		}
		// Random pixels would hardly hit the two ends of the range: all bits set must give 255 in
		// each channel, and 0 must give 0.
		pixels[0] = wide ? 0xFFFFFFFFu : 0xFFFF;
		pixels[1] = 0;
		std::vector<CRGBColor> row( pixels.size() );
		if( wide ) {
			mask->ConvertRow32( pixels.data(), row.data(), static_cast<int>( pixels.size() ) );
		} else {
			// The values were cut to 16 bits above, so nothing is lost in this copy.
			const std::vector<uint16_t> narrow( pixels.begin(), pixels.end() );
			mask->ConvertRow16( narrow.data(), row.data(), static_cast<int>( narrow.size() ) );
		}
		for( size_t i = 0; i < pixels.size(); i++ ) {
			// The colour is built blue first while the masks are kept red first, hence the indices
			// run from 2 down to 0.
			const CRGBColor expected{ BruteForceChannel( pixels[i], masks[2] ), BruteForceChannel( pixels[i], masks[1] ),
				BruteForceChannel( pixels[i], masks[0] ) };
			ASSERT_EQ( row[i], expected ) << std::hex << pixels[i] << " " << masks[0] << " " << masks[1] << " " << masks[2];
		}
	}
}

TEST( RGBColorMaskTest, Records )
{
	const CPtr<IRGBColorMask> mask = NewMask();
	mask->SetMasks( 1, 0xF800, 0x07E0, 0x001F );
	const CBytes bytes = TestSupport::StoreRecord( *mask );
	// A version byte, the kind, then the red, green and blue masks of four bytes each, lowest byte
	// first: 0xF800 is stored as 00 F8 00 00.
	EXPECT_EQ( bytes, TestSupport::Hex( "00 01 00F80000 E0070000 1F000000" ) );
	const CPtr<IRGBColorMask> loaded = NewMask();
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	EXPECT_EQ( loaded->GetPixelKind(), 1 );
	EXPECT_EQ( loaded->GetRedMask(), 0xF800u );
	EXPECT_EQ( loaded->GetGreenMask(), 0x07E0u );
	EXPECT_EQ( loaded->GetBlueMask(), 0x001Fu );

	// A kind outside 0..2 is refused before the masks are read (none follow
	// here), and leaves the mask as it was; storing one is the internal error.
	for( const char* bad : { "00 03", "00 FF 01", "01 00" } ) {
		const std::string expected = std::string( bad ) == "01 00" ? "ERR_BAD_ARCHIVE_VERSION" : "ERR_BAD_ARCHIVE";
		EXPECT_EQ( TestSupport::RaisedError( [&] { TestSupport::LoadRecord( *loaded, TestSupport::Hex( bad ) ); } ), expected ) << bad;
		// The mask loaded earlier must still store to the same bytes, so a refused record may not
		// change any of its members.
		EXPECT_EQ( TestSupport::StoreRecord( *loaded ), bytes ) << bad;
	}
	// The kind is valid but only one of the three masks follows, so the record ends too early.
	EXPECT_EQ( TestSupport::RaisedError( [&] { TestSupport::LoadRecord( *loaded, TestSupport::Hex( "00 02 FF000000" ) ); } ), "ERR_BAD_ARCHIVE" );
	// SetMasks takes any kind without complaint; the range is checked when the record is stored.
	// Both sides of it are tried, 3 and -1.
	mask->SetMasks( 3, 1, 2, 4 );
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *mask ) );
	mask->SetMasks( -1, 1, 2, 4 );
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *mask ) );
}

} // namespace
