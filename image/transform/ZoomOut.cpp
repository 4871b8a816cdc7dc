// Zoom-out: per result row the k source rows of its cells, black counted
// through one difference row and a running sum, gray levels through column
// sums of the k rows.
#include "image/transform/ZoomOut.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/LazyResult.h"

#include <algorithm>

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

} // namespace

CZoomOutRle::CZoomOutRle( IImage* source, int k ) : source( source ), k( k )
{
	const CZoomGeometry geometry = ZoomGeometry( source, ICT_BlackWhite, k );
	resultWidth = geometry.ResultWidth;
	resultHeight = geometry.ResultHeight;
	resultInfo = geometry.ResultInfo;
	threshold = ( k * k ) / 2;
	bandHeight = std::max( 1, BandBytes / resultWidth );
	counts.assign( static_cast<size_t>( source->GetImageInfo()->GetWidth() ) + 1, 0 );
}

void CZoomOutRle::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, resultHeight );
	const int sourceWidth = static_cast<int>( counts.size() ) - 1;
	// Columns past the last whole cell are not used.
	const int usedWidth = k * resultWidth;
	for( int r = band.First; r < band.Last; r++ ) {
		std::fill( counts.begin(), counts.end(), 0 );
		int high = 0;
		for( int s = k * r; s < k * r + k; s++ ) {
			for( const CRleStroke* run = reader->GetLine( s ); !IsTerminator( *run ); run++ ) {
				TWK_ASSERT( run->Start >= 0 && run->Start < run->End && run->End <= sourceWidth );
				counts[static_cast<size_t>( run->Start )]++;
				counts[static_cast<size_t>( run->End )]--;
				high = std::max<int>( high, run->End );
			}
			reader->ReleaseLine( s );
		}
		CRleStroke* out = writer->GetLineBuffer( r );
		CRleStroke* const line = out;
		// Cells from the first one past the last black column on are white.
		const int cells = std::min( resultWidth, ( std::min( high, usedWidth ) + k - 1 ) / k );
		int32_t running = 0;
		int runStart = -1;
		for( int c = 0, x = 0; c < cells; c++ ) {
			int64_t black = 0;
			for( const int end = x + k; x < end; x++ ) {
				running += counts[static_cast<size_t>( x )];
				black += running;
			}
			const bool isBlack = black > threshold;
			if( isBlack && runStart < 0 ) {
				runStart = c;
			} else if( !isBlack && runStart >= 0 ) {
				*out++ = CRleStroke{ static_cast<int16_t>( runStart ), static_cast<int16_t>( c ) };
				runStart = -1;
			}
		}
		if( runStart >= 0 ) {
			*out++ = CRleStroke{ static_cast<int16_t>( runStart ), static_cast<int16_t>( cells ) };
		}
		*out++ = RleTerminator;
		TWK_ASSERT( out - line <= MaxRleLineWords( resultWidth ) );
		writer->CommitLine( r, out );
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
