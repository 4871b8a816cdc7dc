#include "image/filters/TextureFilterFetchers.h"

#include "image/model/ImageInfo.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Image {

namespace {

Twk::CPtr<IRegion> CopyOf( const IRegion* region )
{
	TWK_ASSERT( region != nullptr );
	return region->Clone();
}

// The runs [start, end) of row y of the region, clipped to the columns that
// have both neighbours (1 .. width - 2).
void FilteredRuns( const IRegion& region, std::mutex& guard, int y, int width, std::vector<CRleStroke>& runs )
{
	runs.clear();
	const std::lock_guard<std::mutex> lock( guard );
	for( const CRleStroke* stroke = region.GetRLELine( y ); !IsTerminator( *stroke ); stroke++ ) {
		const int start = std::max<int>( stroke->Start, 1 );
		const int end = std::min<int>( stroke->End, width - 1 );
		if( start < end ) {
			runs.push_back( CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) } );
		}
	}
}

// Rows y - 1, y and y + 1 of the reader, released at the end of the scope.
template<class T>
class CThreeRows {
public:
	CThreeRows( typename CLineTraits<T>::TReader& reader, int y ) : reader( reader ), y( y )
	{
		above = reader.GetLine( y - 1 );
		try {
			row = reader.GetLine( y );
			try {
				below = reader.GetLine( y + 1 );
			} catch( ... ) {
				reader.ReleaseLine( y );
				throw;
			}
		} catch( ... ) {
			reader.ReleaseLine( y - 1 );
			throw;
		}
	}
	~CThreeRows()
	{
		try {
			reader.ReleaseLine( y + 1 );
			reader.ReleaseLine( y );
			reader.ReleaseLine( y - 1 );
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a row could not be released" );
		}
	}
	CThreeRows( const CThreeRows& ) = delete;
	CThreeRows& operator=( const CThreeRows& ) = delete;

	const T* above = nullptr;
	const T* row = nullptr;
	const T* below = nullptr;

private:
	typename CLineTraits<T>::TReader& reader;
	int y;
};

// Copies row y of the source into the writer's line and hands the line to
// filter( out ) unless it is a border row; releases the line also on errors.
template<class T, class TFilter>
void FetchLine( IImage* source, int y, int height, int width, typename CLineTraits<T>::TWriter* writer, TFilter&& filter )
{
	TWK_ASSERT( y >= 0 && y < height && writer != nullptr );
	const auto reader = GetTypedImageReader<T>( source );
	T* out = writer->GetLineBuffer( y );
	try {
		if( y == 0 || y == height - 1 ) {
			const T* row = reader->GetLine( y );
			std::memcpy( out, row, sizeof( T ) * static_cast<size_t>( width ) );
			reader->ReleaseLine( y );
		} else {
			const CThreeRows<T> rows( *reader, y );
			std::memcpy( out, rows.row, sizeof( T ) * static_cast<size_t>( width ) );
			filter( rows, out );
		}
	} catch( ... ) {
		writer->ReleaseLine( y );
		throw;
	}
	writer->ReleaseLine( y );
}

struct CGrayLevel {
	int operator()( CGrayColor value ) const { return value; }
};

} // namespace

CFilterTextureGrayImageFetcher::CFilterTextureGrayImageFetcher( IImage* image, const IRegion* area ) :
	source( image ), region( CopyOf( area ) )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
}

void CFilterTextureGrayImageFetcher::Fetch( int y, IGrayImageWriter* writer )
{
	std::vector<CRleStroke> runs;
	if( y > 0 && y < height - 1 ) {
		FilteredRuns( *region, regionGuard, y, width, runs );
	}
	FetchLine<CGrayColor>( source.Ptr(), y, height, width, writer, [&]( const CThreeRows<CGrayColor>& rows, CGrayColor* out ) {
		const CGrayColor* a = rows.above;
		const CGrayColor* c = rows.row;
		const CGrayColor* b = rows.below;
		for( const CRleStroke& run : runs ) {
			for( int x = run.Start; x < run.End; x++ ) {
				if( TextureFilter::Deviation( a, c, b, x, CGrayLevel() ) < TextureFilter::FlatnessLimit ) {
					const int sum = a[x - 1] + a[x] + a[x + 1] + c[x - 1] + c[x] + c[x + 1] + b[x - 1] + b[x] + b[x + 1];
					out[x] = static_cast<CGrayColor>( sum / 9 );
				}
			}
		}
	} );
}

CFilterTextureRGBImageFetcher::CFilterTextureRGBImageFetcher( IImage* image, const IRegion* area ) : source( image ), region( CopyOf( area ) )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
}

bool CFilterTextureRGBImageFetcher::IsFlatTexture( const CRGBColor* above, const CRGBColor* row, const CRGBColor* below, int x )
{
	return TextureFilter::Deviation( above, row, below, x, TextureFilter::Luminance ) < TextureFilter::FlatnessLimit;
}

void CFilterTextureRGBImageFetcher::Fetch( int y, IRGBImageWriter* writer )
{
	std::vector<CRleStroke> runs;
	if( y > 0 && y < height - 1 ) {
		FilteredRuns( *region, regionGuard, y, width, runs );
	}
	FetchLine<CRGBColor>( source.Ptr(), y, height, width, writer, [&]( const CThreeRows<CRGBColor>& rows, CRGBColor* out ) {
		for( const CRleStroke& run : runs ) {
			for( int x = run.Start; x < run.End; x++ ) {
				if( !IsFlatTexture( rows.above, rows.row, rows.below, x ) ) {
					continue;
				}
				int blue = 0;
				int green = 0;
				int red = 0;
				for( const CRGBColor* line : { rows.above, rows.row, rows.below } ) {
					for( int i = x - 1; i <= x + 1; i++ ) {
						blue += line[i].Blue;
						green += line[i].Green;
						red += line[i].Red;
					}
				}
				out[x] = CRGBColor{ static_cast<uint8_t>( blue / 9 ), static_cast<uint8_t>( green / 9 ), static_cast<uint8_t>( red / 9 ) };
			}
		}
	} );
}

} // namespace Image
