// Non-maximum suppression by blocks. A band of block rows is handled with the
// rows that its windows reach locked; rows that no later window reaches are
// released after it. Half-widths beyond the image are clipped to it first,
// which changes no window and keeps every block bound within 32 bits.
#include "image/toolkit/NonMaximumSuppression.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

// Rows locked through a reader into a row table, released in order.
class CLockedRows {
public:
	CLockedRows( IGrayImageReader& reader, Twk::CArray<const uint8_t*>& rows ) : reader( reader ), rows( rows ) {}
	~CLockedRows()
	{
		try {
			ReleaseBelow( last + 1 );
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a row could not be released" );
		}
	}
	CLockedRows( const CLockedRows& ) = delete;
	CLockedRows& operator=( const CLockedRows& ) = delete;

	// Locks the rows up to bottom (inclusive) not locked yet; rows are asked for downwards.
	void LockTo( int bottom )
	{
		while( last < bottom ) {
			rows[last + 1] = reader.GetLine( last + 1 );
			last++;
		}
	}
	// Releases the locked rows above y.
	void ReleaseBelow( int y )
	{
		while( first < y && first <= last ) {
			reader.ReleaseLine( first );
			rows[first] = nullptr;
			first++;
		}
	}

private:
	IGrayImageReader& reader;
	Twk::CArray<const uint8_t*>& rows;
	int first = 0;
	int last = -1;
};

} // namespace

void CNonMaximumSuppression::FindMaxima( IImage* image, Twk::CArray<CPeak>& peaks )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "maxima of an image that is not gray" );
	}
	if( !peaks.empty() ) {
		TWK_INTERNAL_ERROR( "maxima into a non-empty array" );
	}
	if( Nx < 0 || Ny < 0 ) {
		TWK_INTERNAL_ERROR( "a negative maxima window" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	const int nx = std::min( Nx, width - 1 );
	const int ny = std::min( Ny, height - 1 );
	rows.assign( static_cast<size_t>( height ), nullptr );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	{
		CLockedRows locked( *reader, rows );
		for( int y0 = 0; y0 < height; y0 += ny + 1 ) {
			const int y1 = std::min( y0 + ny + 1, height );
			locked.LockTo( std::min( y1 - 1 + ny, height - 1 ) );
			for( int x0 = 0; x0 < width; x0 += nx + 1 ) {
				const int x1 = std::min( x0 + nx + 1, width );
				// The block's maximum, ties to the larger x + y, then the larger x.
				int bestX = x0;
				int bestY = y0;
				uint8_t best = rows[y0][x0];
				for( int y = y0; y < y1; y++ ) {
					const uint8_t* row = rows[y];
					for( int x = x0; x < x1; x++ ) {
						if( row[x] > best || ( row[x] == best && ( x + y > bestX + bestY || ( x + y == bestX + bestY && x > bestX ) ) ) ) {
							best = row[x];
							bestX = x;
							bestY = y;
						}
					}
				}
				if( best == 0 ) {
					continue;
				}
				// A larger pixel of the window outside the block drops it.
				const int left = std::max( bestX - nx, 0 );
				const int right = std::min( bestX + nx, width - 1 );
				const int top = std::max( bestY - ny, 0 );
				const int bottom = std::min( bestY + ny, height - 1 );
				bool suppressed = false;
				for( int y = top; y <= bottom && !suppressed; y++ ) {
					const uint8_t* row = rows[y];
					const bool inBlockRows = y >= y0 && y < y1;
					for( int x = left; x <= right; x++ ) {
						if( inBlockRows && x >= x0 && x < x1 ) {
							x = x1 - 1;
							continue;
						}
						if( row[x] > best ) {
							suppressed = true;
							break;
						}
					}
				}
				if( !suppressed ) {
					peaks.push_back( CPeak{ bestX, bestY, best } );
				}
			}
			// No later window reaches above y1 - ny.
			locked.ReleaseBelow( y1 - ny );
		}
	}
	rows.assign( static_cast<size_t>( height ), nullptr );
}

} // namespace Image
