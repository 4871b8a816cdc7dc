// Per result row: the row entry's source rows add their weight over their
// runs into a float share per source column, then each result column sums
// its column entry's weighted shares and the black ones become runs.
#include "image/transform/StretchRleImpl.h"

#include "image/model/ImageInfo.h"
#include "image/transform/LazyResult.h"

#include <algorithm>
#include <deque>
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
	// The locked source rows, from windowFirst on; all given back at the end.
	std::deque<const CRleStroke*> window;
	int windowFirst = rows[band.First].First;
	struct CRelease {
		IRLEImageReader& Reader;
		std::deque<const CRleStroke*>& Window;
		int& First;
		~CRelease()
		{
			for( size_t i = 0; i < Window.size(); i++ ) {
				Reader.ReleaseLine( First + static_cast<int>( i ) );
			}
		}
	} release{ *reader, window, windowFirst };

	for( int r = band.First; r < band.Last; r++ ) {
		const CStretchTable::CEntry& entry = rows[r];
		TWK_ASSERT( window.empty() || entry.First >= windowFirst );
		while( !window.empty() && windowFirst < entry.First ) {
			window.pop_front();
			reader->ReleaseLine( windowFirst );
			windowFirst++;
		}
		if( window.empty() ) {
			windowFirst = entry.First;
		}
		while( windowFirst + static_cast<int>( window.size() ) <= entry.Last ) {
			window.push_back( reader->GetLine( windowFirst + static_cast<int>( window.size() ) ) );
		}
		// The shares, in increasing source rows; [low, high) holds every column touched.
		int low = sourceWidth;
		int high = 0;
		const float* rowWeights = rows.WeightsOf( entry );
		for( int s = entry.First; s <= entry.Last; s++ ) {
			const float w = rowWeights[s - entry.First];
			for( const CRleStroke* run = window[static_cast<size_t>( s - windowFirst )]; !IsTerminator( *run ); run++ ) {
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
