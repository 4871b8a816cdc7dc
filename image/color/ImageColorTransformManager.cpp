// The built-in CMYK table: its transforms interpolate between the sixteen
// grid nodes around four ink bytes in integers, every term shifted before it
// is added, as the stored tables were made for.
#include "image/color/ImageColorTransformManager.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

#include <algorithm>
#include <cmath>

namespace Image {

TWK_REGISTER_CLASS( CImageColorTransformManager, u"Image.ImageColorTransformManager" );

namespace {

// A percent value as an ink byte: v x 255 / 100 rounded half away from zero,
// the value clamped to 0 to 100 first (NaN as 0).
template<class TFloat>
uint8_t InkOfPercent( TFloat value )
{
	// The negated test also catches NaN, for which every comparison is false; written as value <=
	// 0 it would let NaN through to the integer cast.
	if( !( value > 0 ) ) {
		return 0;
	}
	value = std::min<TFloat>( value, 100 );
	// The cast truncates, so adding a half rounds: 50 percent gives 127.5 + 0.5 = 128, and 100
	// percent gives 255.5, cut to 255.
	return static_cast<uint8_t>( static_cast<int>( value * 255 / 100 + TFloat( 0.5 ) ) );
}

} // namespace

// The codes are not checked here; GetTransform does that, and Transform relies on it.
CImageColorTransformManager::CImageColorTransform::CImageColorTransform( const CImageColorTransformManager* manager, uint32_t sourceCode,
	uint32_t destinationCode ) :
	manager( manager ), sourceCode( sourceCode ), destinationCode( destinationCode )
{
}

// Takes each pixel through ink bytes and Interpolate to three output bytes. count is in pixels,
// and both buffers are packed: four components a pixel in, three bytes out.
void CImageColorTransformManager::CImageColorTransform::Transform( const void* source, void* destination, int count )
{
	if( count <= 0 ) {
		return;
	}
	TWK_ASSERT( source != nullptr && destination != nullptr );
	uint8_t* out = static_cast<uint8_t*>( destination );
	for( int i = 0; i < count; i++, out += 3 ) {
		uint8_t inks[4];
		switch( sourceCode ) {
			case ColorManagement::SF_Cmyk8:
				std::copy_n( static_cast<const uint8_t*>( source ) + 4 * i, 4, inks );
				break;
			case ColorManagement::SF_CmykFloatPercent:
				for( int k = 0; k < 4; k++ ) {
					inks[k] = InkOfPercent( static_cast<const float*>( source )[4 * i + k] );
				}
				break;
			// GetTransform admits three source codes, so what is left here is
			// SF_CmykDoublePercent. A further code admitted there would be read as doubles unless
			// it gets its own case.
			default:
				for( int k = 0; k < 4; k++ ) {
					inks[k] = InkOfPercent( static_cast<const double*>( source )[4 * i + k] );
				}
				break;
		}
		const CEntry color = manager->Interpolate( inks );
		if( destinationCode == ColorManagement::SF_Bgr8 ) {
			out[0] = color.Blue;
			out[1] = color.Green;
			out[2] = color.Red;
		} else {
			out[0] = color.Red;
			out[1] = color.Green;
			out[2] = color.Blue;
		}
	}
}

IColorTransform* CImageColorTransformManager::GetTransform( uint32_t sourceCode, uint32_t destinationCode ) const
{
	TWK_ASSERT( sourceCode == ColorManagement::SF_Cmyk8 || sourceCode == ColorManagement::SF_CmykFloatPercent ||
		sourceCode == ColorManagement::SF_CmykDoublePercent );
	TWK_ASSERT( destinationCode == ColorManagement::SF_Rgb8 || destinationCode == ColorManagement::SF_Bgr8 );
	// Interpolate indexes the table without a check, so a transform may only be made once Fill or
	// a load has supplied one.
	TWK_ASSERT( HasTable() );
	return new CImageColorTransform( this, sourceCode, destinationCode );
}

const CImageColorTransformManager::CEntry& CImageColorTransformManager::Node( int c, int m, int y, int k ) const
{
	// Each axis is checked by itself, because an index too large on one axis can still land inside
	// the table: with 9 nodes, k = 9 would answer the node (c, m, y + 1, 0).
	TWK_ASSERT( c >= 0 && c < nodes && m >= 0 && m < nodes && y >= 0 && y < nodes && k >= 0 && k < nodes );
	return table[( ( static_cast<size_t>( c ) * nodes + m ) * nodes + y ) * nodes + k];
}

CImageColorTransformManager::CEntry CImageColorTransformManager::Interpolate( const uint8_t inks[4] ) const
{
	int index[4];
	int32_t weights[4][2];
	for( int i = 0; i < 4; i++ ) {
		// The high bits pick the lower node and the low bits the distance from it. At shift 5 ink
		// 100 gives node 3, fraction 4 and weights 28 and 4. Ink 255 gives node 7, whose upper
		// neighbour 8 is the last of the 9 nodes.
		index[i] = inks[i] >> gridShift;
		const int32_t fraction = static_cast<int32_t>( inks[i] & gridMask );
		weights[i][0] = static_cast<int32_t>( gridStep ) - fraction;
		weights[i][1] = fraction;
	}
	// The sixteen weight products add up to gridStep^4, that is 4 x gridShift bits. Half of them
	// are dropped from each term and half from the sum; a single shift at the end would round
	// differently and change some colours.
	const uint32_t shift = 2 * gridShift;
	int32_t sums[3] = {};
	for( int corner = 0; corner < 16; corner++ ) {
		// The bits of corner choose the lower or upper node per axis, cyan highest: corner 10
		// (binary 1010) is upper cyan, lower magenta, upper yellow, lower black.
		const int dc = corner >> 3;
		const int dm = ( corner >> 2 ) & 1;
		const int dy = ( corner >> 1 ) & 1;
		const int dk = corner & 1;
		const int32_t w = weights[0][dc] * weights[1][dm] * weights[2][dy] * weights[3][dk];
		const CEntry& entry =
			table[( ( static_cast<size_t>( index[0] + dc ) * nodes + ( index[1] + dm ) ) * nodes + ( index[2] + dy ) ) * nodes + ( index[3] + dk )];
		sums[0] += ( entry.Blue * w ) >> shift;
		sums[1] += ( entry.Green * w ) >> shift;
		sums[2] += ( entry.Red * w ) >> shift;
	}
	return CEntry{ static_cast<uint8_t>( sums[0] >> shift ), static_cast<uint8_t>( sums[1] >> shift ), static_cast<uint8_t>( sums[2] >> shift ) };
}

// Derives the other grid fields, so that they cannot disagree: shift 4 gives step 16, mask 15 and
// 17 nodes. The table must already have the size for this shift.
void CImageColorTransformManager::setShift( uint32_t shift )
{
	TWK_ASSERT( shift <= MaxGridShift );
	gridShift = shift;
	gridStep = 1u << shift;
	gridMask = gridStep - 1;
	nodes = NodeCount( shift );
}

void CImageColorTransformManager::Fill( uint32_t shift, const std::function<CEntry( const int inks[4] )>& color )
{
	TWK_ASSERT( shift <= MaxGridShift );
	const int n = NodeCount( shift );
	std::vector<CEntry> filled( static_cast<size_t>( n ) * n * n * n );
	size_t i = 0;
	int inks[4];
	for( int c = 0; c < n; c++ ) {
		for( int m = 0; m < n; m++ ) {
			for( int y = 0; y < n; y++ ) {
				for( int k = 0; k < n; k++ ) {
					// The last node of an axis is at 256 for every allowed shift (8 << 5, for
					// example), so color must accept inks of 256.
					inks[0] = c << shift;
					inks[1] = m << shift;
					inks[2] = y << shift;
					inks[3] = k << shift;
					filled[i++] = color( inks );
				}
			}
		}
	}
	// The swap waits until every node is computed, so an exception from color leaves the old table
	// and its shift together.
	table.swap( filled );
	setShift( shift );
}

void CImageColorTransformManager::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		TWK_ASSERT( HasTable() );
		uint32_t shift = gridShift;
		archive.Serialize( shift );
		int32_t count = nodes;
		archive.Serialize( count );
		size_t i = 0;
		for( int c = 0; c < nodes; c++ ) {
			archive.Serialize( count );
			for( int m = 0; m < nodes; m++ ) {
				archive.Serialize( count );
				for( int y = 0; y < nodes; y++ ) {
					archive.Serialize( count );
					// A whole black axis goes out as raw bytes, which relies on CEntry being
					// exactly three bytes without padding.
					archive.Write( &table[i], 3 * static_cast<size_t>( nodes ) );
					i += static_cast<size_t>( nodes );
				}
			}
		}
		return;
	}
	// Read whole before anything changes; the node counts must be the grid's.
	uint32_t shift = 0;
	archive.Serialize( shift );
	// Tested before NodeCount shifts by it and before any size is derived from it.
	if( shift > MaxGridShift ) {
		archive.ThrowBadArchive();
	}
	const int n = NodeCount( shift );
	const auto readCount = [&archive, n] {
		int32_t count = 0;
		archive.Serialize( count );
		if( count != n ) {
			archive.ThrowBadArchive();
		}
	};
	readCount();
	// The total, 6561 nodes of 3 bytes at shift 5, is checked before the vector is allocated.
	archive.CheckCount( static_cast<uint64_t>( n ) * n * n * n, 3 );
	std::vector<CEntry> loaded( static_cast<size_t>( n ) * n * n * n );
	size_t i = 0;
	for( int c = 0; c < n; c++ ) {
		readCount();
		for( int m = 0; m < n; m++ ) {
			readCount();
			for( int y = 0; y < n; y++ ) {
				readCount();
				archive.Read( &loaded[i], 3 * static_cast<size_t>( n ) );
				i += static_cast<size_t>( n );
			}
		}
	}
	table.swap( loaded );
	setShift( shift );
}

} // namespace Image
