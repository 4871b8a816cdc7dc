// Zoom-out: per result row the k source rows of its cells, black counted
// per cell from the overlaps of the runs and the cells above the threshold
// packed as bits (by 2: on packed bits, a word at a time), gray levels
// through column sums of the k rows.
#include "image/transform/ZoomOut.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/ImageServices.h"
#include "image/transform/LazyResult.h"
#include "image/transform/PackedRows.h"

#include "core/drennix/ProcessorFeatures.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace Image {

namespace {

constexpr int BandBytes = 260000;

struct CZoomGeometry {
	int ResultWidth = 0;
	int ResultHeight = 0;
	Twk::CPtr<IImageInfo> ResultInfo;
};

CZoomGeometry ZoomGeometry( IImage* source, TImageColorType colorType, int k )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == colorType );
	TWK_ASSERT( k >= 2 );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	TWK_ASSERT( width >= 1 && height >= 1 );
	CZoomGeometry geometry;
	geometry.ResultWidth = width / k;
	geometry.ResultHeight = height / k;
	TWK_ASSERT( geometry.ResultWidth >= 1 && geometry.ResultHeight >= 1 );
	geometry.ResultInfo = GetImageServices()->CreateImageInfo( geometry.ResultWidth, geometry.ResultHeight,
		info->GetHorizontalResolution() / k, info->GetVerticalResolution() / k, nullptr, nullptr );
	return geometry;
}

// Adds each run's black pixels to the k-wide cells it reaches (columns from
// usedWidth on left out).
// cellOf[x] is x / k.
void AddRunsToCells( const CRleStroke* run, int usedWidth, int sourceWidth, int k, const int32_t* cellOf, int32_t* counts )
{
	for( ; !IsTerminator( *run ) && run->Start < usedWidth; run++ ) {
		const int start = run->Start;
		// 0 <= start < end <= width, in two comparisons.
		TWK_ASSERT( static_cast<unsigned>( start ) < static_cast<unsigned>( run->End ) && run->End <= sourceWidth );
		const int end = std::min<int>( run->End, usedWidth );
		const int first = cellOf[start];
		const int last = cellOf[end - 1];
		if( first == last ) {
			counts[first] += end - start;
			continue;
		}
		counts[first] += ( first + 1 ) * k - start;
		for( int c = first + 1; c < last; c++ ) {
			counts[c] += k;
		}
		counts[last] += end - last * k;
	}
}

#define ZOOM_AVX2 __attribute__( ( target( "avx2" ) ) )

bool UseAvx2()
{
	static const bool supported = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return supported;
}

// Bit 7 - i of a byte: cell i of eight above the threshold; the counts are
// cleared. Eight cells a step; answers the cells done.
ZOOM_AVX2 int BlackCellsAvx2( int32_t* counts, int cells, int threshold, uint8_t* bits )
{
	const __m256i limit = _mm256_set1_epi32( threshold );
	const __m256i reversed = _mm256_setr_epi32( 7, 6, 5, 4, 3, 2, 1, 0 );
	const __m256i zero = _mm256_setzero_si256();
	int c = 0;
	for( ; c + 8 <= cells; c += 8 ) {
		__m256i* at = reinterpret_cast<__m256i*>( counts + c );
		const __m256i black = _mm256_cmpgt_epi32( _mm256_loadu_si256( at ), limit );
		_mm256_storeu_si256( at, zero );
		bits[c / 8] = static_cast<uint8_t>( _mm256_movemask_ps( _mm256_castsi256_ps( _mm256_permutevar8x32_epi32( black, reversed ) ) ) );
	}
	return c;
}

// The packed row of the cells above the threshold, the first cell in the
// most significant bit of byte 0; the counts are cleared.
void BlackCells( int32_t* counts, int cells, int threshold, uint8_t* bits )
{
	int c = UseAvx2() ? BlackCellsAvx2( counts, cells, threshold, bits ) : 0;
	for( ; c < cells; c += 8 ) {
		uint8_t byte = 0;
		for( int i = c; i < std::min( cells, c + 8 ); i++ ) {
			if( counts[i] > threshold ) {
				byte = static_cast<uint8_t>( byte | ( 0x80 >> ( i - c ) ) );
			}
			counts[i] = 0;
		}
		bits[c / 8] = byte;
	}
}

// 32 cells of k = 2 from 64 pixels of two rows: black when at least 3 of the
// 4 pixels are, that is both of one row and one of the other; in order in
// the low 32 bits, the first cell highest.
inline uint64_t ZoomOutPackedPair( uint64_t a, uint64_t b )
{
	constexpr uint64_t Left = 0xAAAAAAAAAAAAAAAAull;
	const uint64_t aLeft = a & Left;
	const uint64_t aRight = ( a << 1 ) & Left;
	const uint64_t bLeft = b & Left;
	const uint64_t bRight = ( b << 1 ) & Left;
	const uint64_t black = ( aLeft & aRight & ( bLeft | bRight ) ) | ( bLeft & bRight & ( aLeft | aRight ) );
	uint64_t x = ( black >> 1 ) & 0x5555555555555555ull;
	x = ( x | ( x >> 1 ) ) & 0x3333333333333333ull;
	x = ( x | ( x >> 2 ) ) & 0x0F0F0F0F0F0F0F0Full;
	x = ( x | ( x >> 4 ) ) & 0x00FF00FF00FF00FFull;
	x = ( x | ( x >> 8 ) ) & 0x0000FFFF0000FFFFull;
	return ( x | ( x >> 16 ) ) & 0x00000000FFFFFFFFull;
}

} // namespace

CZoomOutRle::CZoomOutRle( IImage* source, int k ) : source( source ), k( k )
{
	const CZoomGeometry geometry = ZoomGeometry( source, ICT_BlackWhite, k );
	resultWidth = geometry.ResultWidth;
	resultHeight = geometry.ResultHeight;
	resultInfo = geometry.ResultInfo;
	threshold = ( k * k ) / 2;
	bandHeight = std::max( 1, BandBytes / resultWidth );
	sourceWidth = source->GetImageInfo()->GetWidth();
	cellCounts.assign( static_cast<size_t>( resultWidth ), 0 );
	cellOfColumn.resize( static_cast<size_t>( sourceWidth ) + 1 );
	for( int x = 0; x <= sourceWidth; x++ ) {
		cellOfColumn[static_cast<size_t>( x )] = x / k;
	}
	// Words of 64 packed pixels; 32 cells from each.
	const size_t words = ( static_cast<size_t>( sourceWidth ) + 63 ) / 64;
	upperBits.assign( words, 0 );
	lowerBits.assign( words, 0 );
	// By 2 whole words of 32 cells; else a byte per 8 cells.
	cellBits.assign( std::max( 8 * ( ( words + 1 ) / 2 ), ( static_cast<size_t>( resultWidth ) + 7 ) / 8 ), 0 );
}

void CZoomOutRle::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	// Columns past the last whole cell are not used.
	const int usedWidth = k * resultWidth;
	if( k == 2 ) {
		const int words = static_cast<int>( upperBits.size() );
		for( int r = band.First; r < band.Last; r++ ) {
			PackRowPair( *reader, 2 * r, sourceWidth, upperBits.data(), lowerBits.data(), words );
			for( int i = 0; i < words; i += 2 ) {
				const uint64_t high = ZoomOutPackedPair( upperBits[static_cast<size_t>( i )], lowerBits[static_cast<size_t>( i )] );
				const uint64_t low = i + 1 < words
					? ZoomOutPackedPair( upperBits[static_cast<size_t>( i ) + 1], lowerBits[static_cast<size_t>( i ) + 1] )
					: 0;
				// In memory order: the first cell in the most significant bit of the first byte.
				const uint64_t cells = __builtin_bswap64( high << 32 | low );
				std::memcpy( cellBits.data() + 8 * static_cast<size_t>( i / 2 ), &cells, 8 );
			}
			CRleStroke* const line = writer->GetLineBuffer( r );
			writer->CommitLine( r, PackedBitsToRleLine( cellBits.data(), resultWidth, true, line ) );
			writer->ReleaseLine( r );
		}
		return;
	}
	for( int r = band.First; r < band.Last; r++ ) {
		// Black per cell from the runs' overlaps, then the cells above the
		// threshold as packed bits.
		for( int s = k * r; s < k * r + k; s++ ) {
			AddRunsToCells( reader->GetLine( s ), usedWidth, sourceWidth, k, cellOfColumn.data(), cellCounts.data() );
			reader->ReleaseLine( s );
		}
		BlackCells( cellCounts.data(), resultWidth, threshold, cellBits.data() );
		CRleStroke* const line = writer->GetLineBuffer( r );
		writer->CommitLine( r, PackedBitsToRleLine( cellBits.data(), resultWidth, true, line ) );
		writer->ReleaseLine( r );
	}
}

CZoomOutImpl::CZoomOutImpl( IImage* source, int k ) : source( source ), k( k )
{
	const CZoomGeometry geometry = ZoomGeometry( source, ICT_Gray, k );
	resultWidth = geometry.ResultWidth;
	resultHeight = geometry.ResultHeight;
	resultInfo = geometry.ResultInfo;
	bandHeight = std::max( 1, BandBytes / resultWidth );
}

void CZoomOutImpl::Fetch( int y, IGrayImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<CGrayColor>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	const int usedWidth = k * resultWidth;
	// Column sums of the k rows: at most 255 x 32512, within 32 bits.
	std::vector<uint32_t> sums( static_cast<size_t>( usedWidth ) );
	// In 64 bits: a cell's sum passes 31 bits from k = 2902 on.
	const int64_t area = int64_t{ k } * k;
	for( int r = band.First; r < band.Last; r++ ) {
		std::fill( sums.begin(), sums.end(), 0u );
		for( int s = k * r; s < k * r + k; s++ ) {
			const CGrayColor* line = reader->GetLine( s );
			for( int x = 0; x < usedWidth; x++ ) {
				sums[static_cast<size_t>( x )] += line[x];
			}
			reader->ReleaseLine( s );
		}
		CGrayColor* out = writer->GetLineBuffer( r );
		for( int c = 0; c < resultWidth; c++ ) {
			int64_t sum = 0;
			for( int x = c * k; x < c * k + k; x++ ) {
				sum += sums[static_cast<size_t>( x )];
			}
			out[c] = static_cast<CGrayColor>( sum / area );
		}
		writer->ReleaseLine( r );
	}
}

} // namespace Image
