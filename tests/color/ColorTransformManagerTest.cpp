// The CMYK colour map and the built-in CMYK table: sizes, interpolation
// beside a double-precision reference, sample codes, the archive record and
// damaged records.
#include "image/color/CMYKColorMap.h"
#include "image/color/ImageColorTransformManager.h"

#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace {

using Image::CImageColorTransformManager;
using Twk::CPtr;
using TEntry = CImageColorTransformManager::CEntry;

TEST( CMYKColorMapTest, SizesAndEntries )
{
	const auto map = Twk::CreateObject<Image::ICMYKColorMap>( u"Image.CMYKColorMap" );
	EXPECT_EQ( map->GetSize(), 0 );
	map->SetSize( 255 );
	// In each call here the map holds one entry more than the number passed: 255 gives 256, and 1
	// gives 2.
	EXPECT_EQ( map->GetSize(), 256 );
	map->SetSize( 1 );
	// Fatal on purpose, because the reads below need both entries.
	ASSERT_EQ( map->GetSize(), 2 );
	EXPECT_EQ( map->GetColor( 0 ), Image::CCMYKColor() );
	EXPECT_EQ( map->GetColor( 1 ), Image::CCMYKColor() );
	map->SetColor( 0, { 1, 2, 3, 4 } );
	map->SetColor( 1, { 5, 6, 7, 8 } );
	// Growing keeps the existing entries and fills the new ones with the default colour.
	map->SetSize( 3 );
	ASSERT_EQ( map->GetSize(), 4 );
	EXPECT_EQ( map->GetColor( 0 ), ( Image::CCMYKColor{ 1, 2, 3, 4 } ) );
	EXPECT_EQ( map->GetColor( 1 ), ( Image::CCMYKColor{ 5, 6, 7, 8 } ) );
	EXPECT_EQ( map->GetColor( 3 ), Image::CCMYKColor() );
	// Refusals leave the map as it was.
	for( const int bad : { 0, -1, 65536, std::numeric_limits<int>::max() } ) {
		// Zero is refused although one entry would be conceivable. The largest int has to be
		// refused before one is added to it, as that sum would overflow.
		EXPECT_INTERNAL_ERROR( map->SetSize( bad ) );
	}
	EXPECT_EQ( map->GetSize(), 4 );
	map->SetSize( 65535 );
	EXPECT_EQ( map->GetSize(), 65536 );
	EXPECT_INTERNAL_ERROR( map->GetColor( 65536 ) );
	EXPECT_INTERNAL_ERROR( map->GetColor( -1 ) );
	EXPECT_INTERNAL_ERROR( map->SetColor( 65536, {} ) );
}

// A smooth colour of the inks, so that the interpolation has something to do.

double Smooth( int channel, const double inks[4] )
{
	// Grid inks reach 256, and over that range the value stays between about 18 and 217, so the
	// cast to a byte in SmoothEntry cannot overflow.
	return 255 * ( 1 - inks[channel % 3] / 300 ) * ( 1 - inks[3] / 400 ) * ( 1 - 0.2 * std::sin( inks[( channel + 1 ) % 4] / 80 ) ) * 0.8 + 10;
}

TEntry SmoothEntry( const int inks[4] )
{
	double values[4];
	for( int i = 0; i < 4; i++ ) {
		values[i] = inks[i];
	}
	// Channel 0 lands in Blue, 1 in Green and 2 in Red, the same numbering that ReferenceChannel
	// uses. The casts truncate, so nodes hold whole bytes and the reference blends those, not the
	// smooth function itself.
	return TEntry{ static_cast<uint8_t>( Smooth( 0, values ) ), static_cast<uint8_t>( Smooth( 1, values ) ), static_cast<uint8_t>( Smooth( 2, values ) ) };
}

CPtr<CImageColorTransformManager> SmoothTable( uint32_t shift )
{
	const CPtr<CImageColorTransformManager> manager( new CImageColorTransformManager );
	// The grid step is 1 << shift ink units, so a larger shift means a coarser and smaller table.
	manager->Fill( shift, SmoothEntry );
	return manager;
}

// The quadrilinear blend of the sixteen nodes in double precision.
double ReferenceChannel( const CImageColorTransformManager& manager, const uint8_t inks[4], int channel )
{
	const uint32_t shift = manager.GetGridShift();
	const double step = 1 << shift;
	double sum = 0;
	for( int corner = 0; corner < 16; corner++ ) {
		int index[4];
		double weight = 1;
		for( int i = 0; i < 4; i++ ) {
			// The highest of the four corner bits belongs to the first ink. Corner 5, binary 0101,
			// takes the upper node for the second and fourth inks.
			const int d = ( corner >> ( 3 - i ) ) & 1;
			index[i] = ( inks[i] >> shift ) + d;
			// With shift 4, ink 200 lies at node 12 with fraction 8 / 16 = 0.5. The sixteen
			// weights add up to 1.
			const double fraction = ( inks[i] & ( ( 1 << shift ) - 1 ) ) / step;
			weight *= d == 1 ? fraction : 1 - fraction;
		}
		const TEntry& node = manager.Node( index[0], index[1], index[2], index[3] );
		sum += weight * ( channel == 0 ? node.Blue : channel == 1 ? node.Green : node.Red );
	}
	return sum;
}

std::array<uint8_t, 3> TransformBytes( const CImageColorTransformManager& manager, uint32_t source, uint32_t destination, const void* sample )
{
	// The caller owns the returned transform, hence the unique_ptr. The sample is untyped because
	// the source code decides how it is read.
	std::unique_ptr<Image::IColorTransform> transform( manager.GetTransform( source, destination ) );
	std::array<uint8_t, 3> out{};
	transform->Transform( sample, out.data(), 1 );
	return out;
}

TEST( ColorTransformManagerTest, InterpolationBesideDoublePrecision )
{
	for( const uint32_t shift : { 0u, 3u, 4u, 5u } ) {
		// Shift 0 would need more than four thousand million nodes, so it is skipped before a
		// table is built.
		if( shift == 0 ) {
			continue; // 257^4 nodes
		}
		const CPtr<CImageColorTransformManager> manager = SmoothTable( shift );
		// Shift 4 gives 15 + 2 = 17 nodes, at inks 0, 16 and so on up to 256. The extra one lets
		// ink 255 have an upper neighbour.
		EXPECT_EQ( CImageColorTransformManager::NodeCount( shift ), ( 255 >> shift ) + 2 );
		std::mt19937 random( shift );
		for( int sample = 0; sample < 3000; sample++ ) {
			uint8_t inks[4];
			for( uint8_t& ink : inks ) {
				ink = static_cast<uint8_t>( random() % 256 );
			}
			// The first sixteen samples replace the random inks: bit i of the sample number sets
			// ink i to 255 or 0, so each corner comes up once.
			if( sample < 16 ) {
				// Corners of the ink cube, ink 255 reading the node past it.
				for( int i = 0; i < 4; i++ ) {
					inks[i] = ( sample >> i ) & 1 ? 255 : 0;
				}
			}
			const auto bgr = TransformBytes( *manager, 2, 1, inks );
			for( int channel = 0; channel < 3; channel++ ) {
				// Every term is truncated before it is added: at most 16 / step^2 + 1 below.
				const double reference = ReferenceChannel( *manager, inks, channel );
				// Truncation can only lower the result, so the reference is the upper limit; 1e-9
				// absorbs rounding in the reference's own arithmetic.
				EXPECT_LE( bgr[channel], reference + 1e-9 );
				EXPECT_GE( bgr[channel], reference - 2 ) << "shift " << shift;
			}
		}
		// Ink bytes on the grid reproduce their node exactly.
		const int step = 1 << shift;
		// The strides of three and five steps thin out the grid. For shift 5, c takes 0, 96 and
		// 192, and k takes 0 and 160. All fractions are zero there, so a single node has the whole
		// weight.
		for( int c = 0; c < 256; c += 3 * step ) {
			for( int k = 0; k < 256; k += 5 * step ) {
				const uint8_t inks[4] = { static_cast<uint8_t>( c ), static_cast<uint8_t>( step ), 0, static_cast<uint8_t>( k ) };
				const TEntry& node = manager->Node( c >> shift, 1, 0, k >> shift );
				EXPECT_EQ( TransformBytes( *manager, 2, 1, inks ), ( std::array<uint8_t, 3>{ node.Blue, node.Green, node.Red } ) );
			}
		}
	}
}

TEST( ColorTransformManagerTest, InkByte255ReadsTheNodePastItWithWeight15 )
{
	// Only node 16 of every axis differs: its weight is 15^4 of 16^4.
	const CPtr<CImageColorTransformManager> manager( new CImageColorTransformManager );
	manager->Fill( 4, []( const int inks[4] ) {
		// Fill passes node positions in ink units, so the last node of an axis arrives as 256 and
		// not as index 16.
		const bool last = inks[0] == 256 && inks[1] == 256 && inks[2] == 256 && inks[3] == 256;
		return last ? TEntry{ 160, 80, 16 } : TEntry{ 0, 0, 0 };
	} );
	const uint8_t inks[4] = { 255, 255, 255, 255 };
	// (160 x 15^4) >> 8 = 31640, then >> 8: 123.
	EXPECT_EQ( TransformBytes( *manager, 2, 1, inks ), ( std::array<uint8_t, 3>{ 123, 61, 12 } ) );
}

TEST( ColorTransformManagerTest, SampleCodesAndOrder )
{
	const CPtr<CImageColorTransformManager> manager = SmoothTable( 4 );
	const uint8_t bytes[4] = { 128, 0, 255, 16 };
	// 100 x 16 / 255 is ink byte 16 written as a percentage, so the conversion back must return
	// exactly that byte.
	const double percent[4] = { 50, 0, 100, 100.0 * 16 / 255 };
	const float percentFloat[4] = { 50, 0, 100, 100.0f * 16 / 255 };
	const auto bgr = TransformBytes( *manager, 2, 1, bytes );
	// 50 % is ink 128 (127.5 rounded up), in both precisions.
	EXPECT_EQ( TransformBytes( *manager, 9, 1, percent ), bgr );
	EXPECT_EQ( TransformBytes( *manager, 5, 1, percentFloat ), bgr );
	// Destination 0 writes red first and destination 1 writes blue first, so one is the other
	// reversed.
	EXPECT_EQ( TransformBytes( *manager, 9, 0, percent ), ( std::array<uint8_t, 3>{ bgr[2], bgr[1], bgr[0] } ) );
	// Out of range and NaN inputs are clamped, NaN as 0.
	const double wild[4] = { 500, -7, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
	const uint8_t clamped[4] = { 255, 0, 255, 0 };
	// 500 and infinity become 255, while -7 and NaN become 0.
	EXPECT_EQ( TransformBytes( *manager, 9, 1, wild ), TransformBytes( *manager, 2, 1, clamped ) );
	const float wildFloat[4] = { 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), 100 };
	const uint8_t clampedFloat[4] = { 255, 0, 0, 255 };
	EXPECT_EQ( TransformBytes( *manager, 5, 1, wildFloat ), TransformBytes( *manager, 2, 1, clampedFloat ) );

	std::unique_ptr<Image::IColorTransform> transform( manager->GetTransform( 9, 0 ) );
	EXPECT_TRUE( transform->IsValid() );
	EXPECT_TRUE( transform->HasFloatingPointSource() );
	EXPECT_FALSE( transform->IsOwnedByHelperModule() );
	EXPECT_FALSE( std::unique_ptr<Image::IColorTransform>( manager->GetTransform( 2, 0 ) )->HasFloatingPointSource() );
	// Several samples at once.
	const uint8_t two[8] = { 128, 0, 255, 16, 128, 0, 255, 16 };
	uint8_t out[6] = {};
	std::unique_ptr<Image::IColorTransform>( manager->GetTransform( 2, 1 ) )->Transform( two, out, 2 );
	EXPECT_TRUE( std::equal( out, out + 3, bgr.begin() ) && std::equal( out + 3, out + 6, bgr.begin() ) );

	// Sources 3, 0 and 10 are refused with valid destinations, and destinations 2 and 9 with valid
	// sources, so each side is checked on its own.
	for( const auto& [source, destination] : { std::pair{ 3u, 0u }, { 2u, 2u }, { 0u, 1u }, { 10u, 0u }, { 9u, 9u } } ) {
		EXPECT_INTERNAL_ERROR( manager->GetTransform( source, destination ) ) << source << ", " << destination;
	}
	const CPtr<CImageColorTransformManager> empty( new CImageColorTransformManager );
	// A manager that was neither filled nor loaded has no table, so even a supported pair of codes
	// is refused.
	EXPECT_INTERNAL_ERROR( empty->GetTransform( 2, 1 ) );
}

std::vector<uint8_t> Store( Twk::IObject& object )
{
	return TestSupport::StoreRecord( object );
}

void Load( Twk::IObject& object, const std::vector<uint8_t>& bytes )
{
	TestSupport::LoadRecord( object, bytes );
}

TEST( ColorTransformManagerTest, RecordRoundTrip )
{
	const CPtr<CImageColorTransformManager> manager = SmoothTable( 5 );
	const std::vector<uint8_t> bytes = Store( *manager );
	// Version, shift, then 9 nodes an axis: counts and three bytes a node.
	EXPECT_EQ( bytes.size(), 1 + 4 + 4 * ( 1 + 9 + 81 + 729 ) + 3 * 6561u );
	// Byte 1 is the first byte of the four-byte shift, so finding 5 there shows that the low byte
	// is stored first.
	EXPECT_EQ( bytes[1], 5 );
	const auto loaded = Twk::CreateObject<CImageColorTransformManager>( u"Image.ImageColorTransformManager" );
	EXPECT_FALSE( loaded->HasTable() );
	Load( *loaded, bytes );
	EXPECT_EQ( loaded->GetGridShift(), 5u );
	EXPECT_EQ( Store( *loaded ), bytes );
}

TEST( ColorTransformManagerTest, DamagedRecords )
{
	const CPtr<CImageColorTransformManager> manager = SmoothTable( 5 );
	const std::vector<uint8_t> good = Store( *manager );
	// The vector is taken by value, so the good record stays intact for the other cases. The
	// offsets are not multiples of four, which memcpy handles without an aligned pointer.
	const auto withInt = []( std::vector<uint8_t> bytes, size_t at, int32_t value ) {
		std::memcpy( bytes.data() + at, &value, 4 );
		return bytes;
	};
	// Offsets: version 0, shift 1, cyan count 5, first magenta count 9, first yellow 13, first black 17.
	struct CCase {
		const char* What;
		std::vector<uint8_t> Bytes;
		const char* Error;
	};
	std::vector<uint8_t> shift6 = good;
	shift6[1] = 6;
	std::vector<uint8_t> newer = good;
	newer[0] = 1;
	// Shift 5 needs 9 nodes an axis, so the counts 8 and 10 are each off by one. The cut after
	// five bytes keeps just the version and the shift.
	const CCase cases[] = {
		{ "GridShift 6", shift6, "ERR_BAD_ARCHIVE" },
		{ "short cyan axis", withInt( good, 5, 8 ), "ERR_BAD_ARCHIVE" },
		{ "long cyan axis", withInt( good, 5, 10 ), "ERR_BAD_ARCHIVE" },
		{ "negative magenta count", withInt( good, 9, -1 ), "ERR_BAD_ARCHIVE" },
		{ "short yellow axis", withInt( good, 13, 8 ), "ERR_BAD_ARCHIVE" },
		{ "huge black count", withInt( good, 17, 0x7FFFFFFF ), "ERR_BAD_ARCHIVE" },
		{ "cut inside the nodes", std::vector<uint8_t>( good.begin(), good.end() - 1 ), "ERR_BAD_ARCHIVE" },
		{ "cut after the shift", std::vector<uint8_t>( good.begin(), good.begin() + 5 ), "ERR_BAD_ARCHIVE" },
		{ "newer version", newer, "ERR_BAD_ARCHIVE_VERSION" },
	};
	// The target has a different shift from the damaged records, so a shift or nodes taken over
	// before the error would show in its stored bytes.
	const CPtr<CImageColorTransformManager> target = SmoothTable( 3 );
	const std::vector<uint8_t> before = Store( *target );
	for( const CCase& c : cases ) {
		EXPECT_EQ( TestSupport::RaisedError( [&] { Load( *target, c.Bytes ); } ), c.Error ) << c.What;
		// Loading is all or nothing: after each error the table that was there must still store to
		// the same bytes.
		EXPECT_EQ( Store( *target ), before ) << c.What;
	}
}

} // namespace
