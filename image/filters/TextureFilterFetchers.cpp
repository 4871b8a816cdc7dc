/*
 * Produces the texture-filtered rows of a gray or RGB image, one line per call. Fetch collects the
 * region's runs of the row under the fetcher's mutex; FetchLine then copies the source row and
 * hands three source rows to a filter that overwrites the flat pixels of those runs. Windows are
 * read from the source rows, so a filtered pixel never feeds the next window. Gray runs go through
 * SSE2 in blocks of eight with a scalar tail, RGB runs pixel by pixel.
 */
#include "image/filters/TextureFilterFetchers.h"

#include "image/model/ImageInfo.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <vector>

namespace Image {

namespace {

// The null check sits here because the member initializers clone the region before the constructor
// body runs.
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
	// The run-line query keeps state in the region, so the strokes are copied out before the lock
	// is released.
	const std::lock_guard<std::mutex> lock( guard );
	for( const CRleStroke* stroke = region.GetRLELine( y ); !IsTerminator( *stroke ); stroke++ ) {
		// In a row of width 10 a stroke [0, 10) becomes [1, 9); a stroke [0, 1) becomes [1, 1) and
		// is dropped. Below width 3 no run is left.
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
	// The destructor does not run when the constructor throws, so a failed GetLine must release
	// the rows already taken: a failure at y + 1 releases y, then y - 1.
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
		// An exception leaving a destructor would end the program, so a failed release is reported
		// instead.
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
			// The whole row is copied first, so filter has to write just the pixels it changes.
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

// The 16-bit columns x - 1, x and x + 1 of eight pixels from x on.
struct CColumns {
	__m128i Left, Centre, Right;
};

// The three loads read bytes x - 1 to x + 8. The caller keeps x + 8 <= end <= width - 1, so the
// last byte is still in the row.
CColumns LoadColumns( const CGrayColor* row, int x )
{
	const __m128i zero = _mm_setzero_si128();
	const auto load = [&]( int from ) {
		return _mm_unpacklo_epi8( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( row + from ) ), zero );
	};
	return CColumns{ load( x - 1 ), load( x ), load( x + 1 ) };
}

// Pixels [start, end) of the line (1 <= start, end <= width - 1) filtered:
// eight at a time in 16-bit lanes (floor( s / 9 ) = ( s x 7282 ) >> 16 for
// every window sum s up to 9 x 255), the rest one by one.
void FilterGrayRun( const CGrayColor* a, const CGrayColor* c, const CGrayColor* b, int start, int end, CGrayColor* out )
{
	int x = start;
	// A sum of 2295 gives 255 and 2294 gives 254, as integer division by 9 does.
	const __m128i ninth = _mm_set1_epi16( 7282 );
	const __m128i limit = _mm_set1_epi32( TextureFilter::FlatnessLimit );
	for( ; x + 8 <= end; x += 8 ) {
		const CColumns above = LoadColumns( a, x );
		const CColumns row = LoadColumns( c, x );
		const CColumns below = LoadColumns( b, x );
		// Column pairs above-centre and centre-below.
		const __m128i upperL = _mm_add_epi16( above.Left, row.Left );
		const __m128i upperC = _mm_add_epi16( above.Centre, row.Centre );
		const __m128i upperR = _mm_add_epi16( above.Right, row.Right );
		const __m128i lowerL = _mm_add_epi16( row.Left, below.Left );
		const __m128i lowerC = _mm_add_epi16( row.Centre, below.Centre );
		const __m128i lowerR = _mm_add_epi16( row.Right, below.Right );
		const __m128i sum = _mm_add_epi16( _mm_add_epi16( _mm_add_epi16( upperL, upperC ), upperR ),
			_mm_add_epi16( _mm_add_epi16( below.Left, below.Centre ), below.Right ) );
		const __m128i m = _mm_mulhi_epu16( sum, ninth );
		const __m128i ul = _mm_sub_epi16( _mm_srli_epi16( _mm_add_epi16( upperL, upperC ), 2 ), m );
		const __m128i ur = _mm_sub_epi16( _mm_srli_epi16( _mm_add_epi16( upperC, upperR ), 2 ), m );
		const __m128i ll = _mm_sub_epi16( _mm_srli_epi16( _mm_add_epi16( lowerL, lowerC ), 2 ), m );
		const __m128i lr = _mm_sub_epi16( _mm_srli_epi16( _mm_add_epi16( lowerC, lowerR ), 2 ), m );
		// With p equal to q, each 32-bit lane gets the sum of two adjacent squares. Interleaving
		// ul with ur, and ll with lr, puts the two values of one pixel side by side for this.
		const auto squares = [&]( __m128i p, __m128i q ) { return _mm_madd_epi16( p, q ); };
		const __m128i upperLo = _mm_unpacklo_epi16( ul, ur );
		const __m128i upperHi = _mm_unpackhi_epi16( ul, ur );
		const __m128i lowerLo = _mm_unpacklo_epi16( ll, lr );
		const __m128i lowerHi = _mm_unpackhi_epi16( ll, lr );
		const __m128i dLo = _mm_add_epi32( squares( upperLo, upperLo ), squares( lowerLo, lowerLo ) );
		const __m128i dHi = _mm_add_epi32( squares( upperHi, upperHi ), squares( lowerHi, lowerHi ) );
		// The comparison masks are 0 or -1, which signed saturation keeps, so the pack gives one
		// 16-bit mask per pixel in the order of m.
		const __m128i flat = _mm_packs_epi32( _mm_cmplt_epi32( dLo, limit ), _mm_cmplt_epi32( dHi, limit ) );
		const __m128i chosen = _mm_or_si128( _mm_and_si128( flat, m ), _mm_andnot_si128( flat, row.Centre ) );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out + x ), _mm_packus_epi16( chosen, chosen ) );
	}
	for( ; x < end; x++ ) {
		// A left column of 0 beside two columns of 90 has mean 60 and quadrant distances 15, 30,
		// 15 and 30; the squares add up to 2250 and the pixel becomes 60. With 120 instead of 90
		// they add up to 4000 and the pixel keeps its copied value.
		if( TextureFilter::Deviation( a, c, b, x, CGrayLevel() ) < TextureFilter::FlatnessLimit ) {
			const int sum = a[x - 1] + a[x] + a[x + 1] + c[x - 1] + c[x] + c[x + 1] + b[x - 1] + b[x] + b[x + 1];
			out[x] = static_cast<CGrayColor>( sum / 9 );
		}
	}
}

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
	// Border rows leave the runs empty. A y outside the image also skips the query and is stopped
	// by the assertion in FetchLine.
	std::vector<CRleStroke> runs;
	if( y > 0 && y < height - 1 ) {
		FilteredRuns( *region, regionGuard, y, width, runs );
	}
	FetchLine<CGrayColor>( source.Ptr(), y, height, width, writer, [&]( const CThreeRows<CGrayColor>& rows, CGrayColor* out ) {
		for( const CRleStroke& run : runs ) {
			FilterGrayRun( rows.above, rows.row, rows.below, run.Start, run.End, out );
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
	// Neighbours of different hue but equal luminance count as flat and are averaged.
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
				// Nine channel values sum to at most 2295, so each quotient fits in a byte.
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
