// Per result row: the row entry's source rows add their weight over their
// runs into a float share per source column, then each result column sums
// its column entry's weighted shares and the black ones become runs.
#include "image/transform/StretchRleImpl.h"

#include "image/model/ImageInfo.h"
#include "image/transform/LazyResult.h"
#include "image/transform/LockedLineWindow.h"

#include <algorithm>
#include <vector>

namespace Image {

namespace {

TImageColorType CheckedBlackWhite( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	const TImageColorType type = source->GetColorType();
	TWK_ASSERT( type == ICT_BlackWhite );
	return type;
}

} // namespace

CStretchRleImpl::CStretchRleImpl( IImage* source, int resultWidth, int resultHeight ) :
	CStretchImplBase( source, resultWidth, resultHeight ),
	bandHeight( RowBandHeight( CheckedBlackWhite( source ), resultWidth ) )
{
}

void CStretchRleImpl::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( source.Ptr() );
	const CRowBand band = RowBandOf( y, bandHeight, targetHeight );
	std::vector<float> shares( static_cast<size_t>( sourceWidth ), 0.0f );
	CLockedLineWindow<IRLEImageReader, const CRleStroke*> window( *reader, rows[band.First].First );

	for( int r = band.First; r < band.Last; r++ ) {
		const CStretchTable::CEntry& entry = rows[r];
		window.Cover( entry.First, entry.Last );
		// The shares, in increasing source rows; [low, high) holds every column touched.
		int low = sourceWidth;
		int high = 0;
		const float* rowWeights = rows.WeightsOf( entry );
		for( int s = entry.First; s <= entry.Last; s++ ) {
			const float w = rowWeights[s - entry.First];
			for( const CRleStroke* run = window[s]; !IsTerminator( *run ); run++ ) {
				TWK_ASSERT( run->Start < run->End && run->End <= sourceWidth );
				low = std::min<int>( low, run->Start );
				high = std::max<int>( high, run->End );
				for( int x = run->Start; x < run->End; x++ ) {
					shares[static_cast<size_t>( x )] += w;
				}
			}
		}
		// The result columns whose entries reach the touched columns, as runs.
		CRleStroke* const line = writer->GetLineBuffer( r );
		CRleStroke* out = line;
		int runStart = -1;
		int c = 0;
		for( ; c < targetWidth && low < high; c++ ) {
			const CStretchTable::CEntry& column = columns[c];
			if( column.First >= high ) {
				// This column and every later one are white.
				break;
			}
			bool black = false;
			if( column.Last >= low ) {
				const float* w = columns.WeightsOf( column );
				float sum = 0;
				for( int x = column.First; x <= column.Last; x++ ) {
					sum += shares[static_cast<size_t>( x )] * w[x - column.First];
				}
				black = sum >= BlackShare;
			}
			if( black && runStart < 0 ) {
				runStart = c;
			} else if( !black && runStart >= 0 ) {
				*out++ = CRleStroke{ static_cast<int16_t>( runStart ), static_cast<int16_t>( c ) };
				runStart = -1;
			}
		}
		if( runStart >= 0 ) {
			*out++ = CRleStroke{ static_cast<int16_t>( runStart ), static_cast<int16_t>( c ) };
		}
		*out++ = RleTerminator;
		writer->CommitLine( r, out );
		writer->ReleaseLine( r );
		if( low < high ) {
			std::fill( shares.begin() + low, shares.begin() + high, 0.0f );
		}
	}
}

} // namespace Image
