// The split of a long line image into pieces at wide blank gaps: from the
// column profile and its changes, a piece runs while ink or change comes
// within about a third of the height; short pieces join a neighbour.
#include "image/text/ConnectedAreaMerger.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>

namespace Image {

namespace {

// Pieces shorter than this many heights join a neighbour.
constexpr double MinPieceToHeight = 2.0;

} // namespace

Twk::CArray<std::pair<int, int>> SplitLongLineImage( IImage* image )
{
	if( image == nullptr || image->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "a line image that is not black-white" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int w = info->GetWidth();
	const int h = info->GetHeight();
	Twk::CArray<std::pair<int, int>> pieces;
	if( w < 2 ) {
		// No column changes: one piece covers the image.
		pieces.emplace_back( 0, w );
		return pieces;
	}
	// Black pixels a column: each run adds one from its start and takes it
	// back at its end, and the running sum counts the runs over a column.
	Twk::CArray<int64_t> p( static_cast<size_t>( w ) + 1, 0 );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	for( int y = 0; y < h; y++ ) {
		UseRow( *reader, y, [&]( const CRleStroke* line ) {
			for( ; !IsTerminator( *line ); line++ ) {
				const int start = std::max<int>( 0, line->Start );
				const int end = std::min<int>( w, line->End );
				if( start < end ) {
					p[static_cast<size_t>( start )]++;
					p[static_cast<size_t>( end )]--;
				}
			}
		} );
	}
	std::partial_sum( p.begin(), p.end(), p.begin() );
	p.pop_back();
	const size_t last = static_cast<size_t>( w - 2 );
	Twk::CArray<int64_t> d( last + 1 );
	for( size_t x = 0; x <= last; x++ ) {
		d[x] = std::llabs( p[x] - p[x + 1] );
	}
	// Key columns: the ends and every column where the change changes.
	Twk::CArray<int> keys{ 0 };
	for( size_t x = 1; x + 2 < static_cast<size_t>( w ); x++ ) {
		if( d[x] != d[x - 1] || d[x] != d[x + 1] ) {
			keys.push_back( static_cast<int>( x ) );
		}
	}
	keys.push_back( static_cast<int>( last ) );
	Twk::CArray<int64_t> cp( p.size() );
	Twk::CArray<int64_t> cd( d.size() );
	std::partial_sum( p.begin(), p.end(), cp.begin() );
	std::partial_sum( d.begin(), d.end(), cd.begin() );
	// The blank count that ends a piece: 3h / 10 rounded up.
	const int64_t endingBlank = ( 3 * int64_t{ h } + 9 ) / 10;

	CStackQueue<int> queue( std::move( keys ) );
	Twk::CArray<std::pair<int, int>> raw;
	while( !queue.IsEmpty() ) {
		const size_t s = static_cast<size_t>( queue.Pop() );
		int64_t best = 0;
		int bestEnd = static_cast<int>( s );
		int64_t current = static_cast<int64_t>( s );
		int64_t blank = 0;
		while( !queue.IsEmpty() ) {
			const size_t e = static_cast<size_t>( queue.Pop() );
			// P and D summed over the columns s to e.
			const int64_t score = ( cp[e] - cp[s] + p[s] ) + ( cd[std::min( e, last )] - cd[s] + d[s] );
			if( score > best ) {
				best = score;
				bestEnd = static_cast<int>( e );
				blank = 0;
				current = static_cast<int64_t>( e );
				continue;
			}
			blank += static_cast<int64_t>( e ) - current;
			if( blank >= endingBlank ) {
				break;
			}
			current = static_cast<int64_t>( e );
		}
		raw.emplace_back( static_cast<int>( s ), bestEnd );
	}

	for( size_t i = 0; i < raw.size(); i++ ) {
		const auto [start, end] = raw[i];
		if( static_cast<double>( end - start ) / h >= MinPieceToHeight ) {
			pieces.push_back( raw[i] );
			continue;
		}
		const int64_t gapBefore = pieces.empty() ? INT_MAX : int64_t{ start } - pieces.back().second;
		const int64_t gapAfter = i + 1 < raw.size() ? int64_t{ raw[i + 1].first } - end : INT_MAX;
		if( gapBefore == INT_MAX && gapAfter == INT_MAX ) {
			continue;
		}
		if( gapBefore > gapAfter ) {
			pieces.emplace_back( start, raw[i + 1].second );
			i++;
		} else {
			pieces.back().second = end;
		}
	}
	return pieces;
}

} // namespace Image
