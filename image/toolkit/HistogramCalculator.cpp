// The histogram calculator. Region and block histograms read the gray image
// one row at a time, and only the rows where the region has pixels; the
// saturation histogram holds the rows of one band of blocks of the page.
#include "image/toolkit/HistogramCalculator.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/LevelCounts.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Image {

namespace {

// Counts levels or colour saturations of a page into 256 bins. The constructor prepares the gray
// image once; the region and block histograms share StartHistogram for their checks and then read
// only that image, while the saturation histogram goes back to the colour page itself. Blocks are
// gathered in per-column sums or in a band of locked rows, so the page is passed once from top to
// bottom. The whole-page histogram is a region histogram over a rectangle region, and the
// smoothing works on a finished histogram.
constexpr int BlockSide = 4;

// Calls use( x, end ) for every stroke of row y of the region.
template<class TUse>
void ForEachStroke( const IRegion* region, int y, TUse&& use )
{
	// A line carries no stroke count; the terminator ends it, and a line that starts with one has
	// no pixels. The end of a stroke is exclusive.
	for( const CRleStroke* stroke = region->GetRLELine( y ); !IsTerminator( *stroke ); stroke++ ) {
		use( static_cast<int>( stroke->Start ), static_cast<int>( stroke->End ) );
	}
}

bool HasStrokes( const IRegion* region, int y )
{
	return !IsTerminator( *region->GetRLELine( y ) );
}

int Luma( const CRGBColor& pixel )
{
	// The weights add up to 32768, so the shift by 15 maps white to exactly 255, and 16384 rounds
	// to nearest. Pure green of 255 gives 150.
	return ( 3735 * pixel.Blue + 19235 * pixel.Green + 9798 * pixel.Red + 16384 ) >> 15;
}

int Saturation( const CRGBColor& pixel )
{
	// Each set of weights adds up to 0, so any gray gives 128 and a saturation of 0. The constant
	// is one less than 128.5 * 32768, which keeps the largest value at 255 instead of 256. The
	// result lies between 0 and 128 and is a valid bin; pure red gives 127.
	const int cr = ( 16384 * pixel.Red - 13720 * pixel.Green - 2664 * pixel.Blue + 4210687 ) >> 15;
	const int cb = ( 16384 * pixel.Blue - 10855 * pixel.Green - 5529 * pixel.Red + 4210687 ) >> 15;
	return std::max( std::abs( cr - 128 ), std::abs( cb - 128 ) );
}

// Rows first to first + count - 1 of an RGB image, locked together.
class CLockedBand {
public:
	CLockedBand( IRGBImageReader& reader, int first, int count ) : reader( reader ), first( first )
	{
		// With the room reserved, push_back cannot throw after GetLine has locked a row, so every
		// locked row is on the list that Release walks.
		rows.reserve( static_cast<size_t>( count ) );
		try {
			for( int y = first; y < first + count; y++ ) {
				rows.push_back( reader.GetLine( y ) );
			}
		} catch( ... ) {
			// The destructor does not run for an object whose constructor throws, so the rows
			// locked so far are released here.
			Release();
			throw;
		}
	}
	~CLockedBand() { Release(); }
	CLockedBand( const CLockedBand& ) = delete;
	CLockedBand& operator=( const CLockedBand& ) = delete;

	const CRGBColor* Row( int index ) const { return rows[static_cast<size_t>( index )]; }

private:
	// Held by reference: the reader must outlive the band.
	IRGBImageReader& reader;
	int first;
	std::vector<const CRGBColor*> rows;

	void Release() noexcept
	{
		try {
			for( size_t i = 0; i < rows.size(); i++ ) {
				reader.ReleaseLine( first + static_cast<int>( i ) );
			}
		} catch( ... ) {
			// An exception must not leave this function, which the destructor calls, so it is
			// reported instead of passed on.
			Twk::ReportFault( __FILE__, __LINE__, "a row could not be released" );
		}
		rows.clear();
	}
};

} // namespace

CHistogramCalculator::CHistogramCalculator( IImage* page ) : image( page )
{
	if( page == nullptr ) {
		TWK_INTERNAL_ERROR( "no page for the histograms" );
	}
	const Twk::CPtr<IImageInfo> info = page->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	switch( page->GetColorType() ) {
		case ICT_Gray:
			gray = InvertImage( page, nullptr, nullptr );
			break;
		case ICT_Color:
			gray = ConvertColorityToGrayMode1( page );
			break;
		default:
			TWK_INTERNAL_ERROR( "histograms of a black-white page" );
	}
}

Twk::CRect CHistogramCalculator::StartHistogram( const IRegion* region, THistogram& histogram ) const
{
	TWK_ASSERT( region != nullptr );
	const Twk::CRect rect = region->GetBoundingRect();
	// This check lets the callers use stroke columns as indices into rows and per-column arrays
	// without testing them. It comes before the clearing, so a rejected region leaves the
	// histogram as it was.
	if( !Twk::CRect( 0, 0, width, height ).Contains( rect ) ) {
		TWK_INTERNAL_ERROR( "a histogram region outside the page" );
	}
	ClearHistogram( histogram );
	return rect;
}

void CHistogramCalculator::CalculateRegionHistogram( const IRegion* region, THistogram& histogram ) const
{
	const Twk::CRect rect = StartHistogram( region, histogram );
	if( rect.IsEmpty() ) {
		return;
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
	CLevelCounts counts;
	for( int y = rect.top; y < rect.bottom; y++ ) {
		if( !HasStrokes( region, y ) ) {
			continue;
		}
		UseRow( *reader, y, [&]( const CGrayColor* levels ) {
			ForEachStroke( region, y, [&]( int start, int end ) { counts.Add( levels + start, end - start ); } );
		} );
	}
	counts.AddTo( histogram );
}

// Adds up levels and pixel counts per column over four rows, then joins four columns at a time
// into a block. Pixels outside the region enter neither sum, so the mean is that of the region's
// part of the block.
void CHistogramCalculator::CalculateBlockHistogram( const IRegion* region, int, THistogram& histogram ) const
{
	const Twk::CRect rect = StartHistogram( region, histogram );
	if( rect.IsEmpty() ) {
		return;
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
	std::vector<int32_t> sums( static_cast<size_t>( width ), 0 );
	std::vector<int32_t> counts( static_cast<size_t>( width ), 0 );
	for( int groupTop = rect.top; groupTop < rect.bottom; groupTop += BlockSide ) {
		const int groupBottom = std::min( groupTop + BlockSide, rect.bottom );
		// The columns that the group's strokes reach.
		int minX = INT_MAX;
		int maxX = -1;
		for( int y = groupTop; y < groupBottom; y++ ) {
			if( !HasStrokes( region, y ) ) {
				continue;
			}
			UseRow( *reader, y, [&]( const CGrayColor* levels ) {
				ForEachStroke( region, y, [&]( int start, int end ) {
					for( int x = start; x < end; x++ ) {
						sums[x] += levels[x];
						counts[x]++;
					}
					minX = std::min( minX, start );
					maxX = std::max( maxX, end - 1 );
				} );
			} );
		}
		// Block columns start at multiples of 4: with minX = 6 and maxX = 13 the blocks start at
		// 4, 8 and 12. For a group without strokes minX stays above maxX and the loop does not
		// run.
		for( int x0 = minX / BlockSide * BlockSide; x0 <= maxX; x0 += BlockSide ) {
			int32_t s = 0;
			int32_t c = 0;
			for( int x = x0; x < std::min( x0 + BlockSide, width ); x++ ) {
				s += sums[x];
				c += counts[x];
				// Clearing while reading leaves both arrays zero for the next group, since the
				// blocks cover every column the strokes touched.
				sums[x] = 0;
				counts[x] = 0;
			}
			if( c > 0 ) {
				// The mean is rounded down: three region pixels of levels 10, 20 and 31 add 3 to
				// bin 20.
				histogram[s / c] += c;
			}
		}
	}
}

void CHistogramCalculator::CalculateSaturationHistogram( int low, int high, THistogram& histogram ) const
{
	if( image->GetColorType() != ICT_Color ) {
		TWK_INTERNAL_ERROR( "a saturation histogram of a page that is not RGB" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// The block side comes from the horizontal resolution and serves both directions, so the two
	// must agree.
	if( info->GetHorizontalResolution() != info->GetVerticalResolution() ) {
		TWK_INTERNAL_ERROR( "a saturation histogram of a page with unequal resolutions" );
	}
	ClearHistogram( histogram );
	// An odd side gives a full block a centre pixel. At 300 dpi, 300 / 72 is 4 and n is 9; below
	// 288 dpi n stays 7.
	const int n = 2 * std::max( 3, info->GetHorizontalResolution() / 72 ) + 1;
	const auto inRange = [low, high]( int luma ) { return luma >= low && luma <= high; };
	const Twk::CPtr<IRGBImageReader> reader = GetTypedImageReader<CRGBColor>( image.Ptr() );
	for( int top = 0; top < height; top += n ) {
		// The last band is the lines left.
		const int lines = std::min( n, height - top );
		// The band releases its rows at the end of each pass, so at most n rows are locked at
		// once.
		const CLockedBand band( *reader, top, lines );
		const CRGBColor* centreRow = band.Row( lines / 2 );
		for( int x0 = 0; x0 < width; x0 += n ) {
			const int end = std::min( x0 + n, width );
			// For a block cut off by the page edge the centre is that of the part left, which
			// always lies inside it. A block whose centre fails the range is skipped whole.
			if( !inRange( Luma( centreRow[( x0 + end ) / 2] ) ) ) {
				continue;
			}
			int darkest = 255;
			int brightest = 0;
			// The value -1 marks an extreme that no pixel has set. In an all-white block no luma
			// is below 255, so the darkest stays unset and adds nothing.
			int darkestSaturation = -1;
			int brightestSaturation = -1;
			for( int row = 0; row < lines; row++ ) {
				const CRGBColor* pixels = band.Row( row );
				for( int x = x0; x < end; x++ ) {
					const int luma = Luma( pixels[x] );
					if( luma < darkest ) {
						darkest = luma;
						darkestSaturation = Saturation( pixels[x] );
					} else if( luma > brightest ) {
						brightest = luma;
						brightestSaturation = Saturation( pixels[x] );
					}
				}
			}
			const int weight = ( end - x0 ) * lines;
			if( darkestSaturation >= 0 && inRange( darkest ) ) {
				histogram[darkestSaturation] += weight;
			}
			if( brightestSaturation >= 0 && inRange( brightest ) ) {
				histogram[brightestSaturation] += weight;
			}
		}
	}
}

void CalculateWholeImageHistogram( IImage* image, THistogram& histogram )
{
	// Constructed first because it rejects a null image before the image is used below.
	const CHistogramCalculator calculator( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() ) );
	calculator.CalculateRegionHistogram( region.Ptr(), histogram );
}

void SmoothHistogram( THistogram& histogram )
{
	int32_t smoothed[256];
	for( int i = 0; i < 256; i++ ) {
		// The window has up to 8 bins and is cut at the ends: bin 0 averages bins 0 to 4 and
		// divides by 5, bin 255 averages 252 to 255 and divides by 4.
		const int first = std::max( i - 3, 0 );
		const int last = std::min( i + 4, 255 );
		int64_t sum = 0;
		for( int j = first; j <= last; j++ ) {
			sum += histogram[j];
		}
		// A mean cannot exceed the largest bin, so it fits 32 bits again although the sum may not.
		smoothed[i] = static_cast<int32_t>( sum / ( last - first + 1 ) );
	}
	std::memcpy( histogram, smoothed, sizeof( smoothed ) );
}

} // namespace Image
