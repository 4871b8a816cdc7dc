/*
 * Finds horizontal bands that stand out in a colour map of a page, and separately repairs a
 * picture where garbage was removed from its black-white version. For the bands, the image is
 * binarized, turned straight and mapped to gray levels; each row gets a level and a black count,
 * bands grow outward from the strongest rows, and each band yields a rectangle from the left edge
 * to where its content starts. The rectangles belong to the straightened image that is returned,
 * not to the source. For the repair, the pixels that differ between the black-white image and its
 * cleaned copy become the mask for inpainting.
 */
#include "image/binarization/GarbageRemovalColorTransformer.h"
#include "image/model/ImageSize.h"

#include "image/binarization/BinarizationParams.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleImageData.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"
#include "framework/Rational.h"

#include <algorithm>

namespace Image {

namespace ColorGarbage {

namespace {

// Upper bound on the bands of one page, which also bounds the search loop in FindBands.
constexpr int MaxBands = 50;
// How many rows beyond a weak one are examined before a band is ended there.
constexpr int LookAhead = 10;
// Skew evidence: horizontal lines, vertical lines, horizontal text.
constexpr uint32_t SkewEvidence = 28;

int ProcessingResolution( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return GetImageServices()->GetProcessingImageParams( info.Ptr(), 13, 0, 0, Twk::CSize( 148, 210 ) ).ProcessingResolution;
}

// Used on the source image, to find its skew, and again on the turned one, to count black pixels
// per row.
Twk::CPtr<IImage> BinarizeWithMainBinarizer( IImage* image, int resolution )
{
	const Twk::CPtr<IBinarizationParams> params = Twk::CreateObject<IBinarizationParams>( u"Image.BinarizationParams" );
	params->SetResolution( resolution );
	params->SetBrightnessAdjustment( true );
	return ApplyAlgorithm( image, CreateAlgorithm( u"Image.MainBinarizer", params.Ptr() ).Ptr(), nullptr );
}

// The image turned back by its skew, and page: the source's outline in the
// turned image (the rest of it is the white fill of the turn).
Twk::CPtr<IImage> DeskewColorImage( IImage* image, IImage* blackWhite, Twk::CPtr<IRegion>& page )
{
	// The skew is sought with the black-white version at hand, so binarization has to come before
	// the turn.
	const Twk::CPtr<ISkewAngles> angles = GetImageServices()->FindSkewAngles( image, blackWhite, SkewEvidence, nullptr );
	const Twk::CSize size = ImageSizeOf( image );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateCoordinatesConvertersCreator()->CreateCompoundConverter( size );
	// The turn records its coordinate mapping in chain; only after it can the source's outline be
	// carried over to the turned image.
	const Twk::CPtr<IImage> turned = Rotation( image, -angles->GetAngle(), WhiteBlankImageColor, chain.Ptr() );
	page = Twk::CreateObject<IRegion>( u"Image.Region" );
	page->AssignRect( Twk::CRect( Twk::CPoint( 0, 0 ), size ) );
	chain->ForwardRegion( page.Ptr() );
	return turned;
}

// The columns of row y that lie on the page: its runs, each less one pixel
// at an end inside the image (a pixel there is blended with the fill); the
// whole row without a page.
void PageSpans( const IRegion* page, int y, int width, std::vector<std::pair<int, int>>& spans )
{
	spans.clear();
	if( page == nullptr ) {
		spans.emplace_back( 0, width );
		return;
	}
	for( const CRleStroke* run = page->GetRLELine( y ); !IsTerminator( *run ); run++ ) {
		// In a width of 100, a run from 5 to 90 becomes 6 to 89, while one from 0 to 100 stays
		// whole because its ends are the image's edges.
		const int start = std::max<int>( run->Start, 0 ) + ( run->Start > 0 ? 1 : 0 );
		const int end = std::min<int>( run->End, width ) - ( run->End < width ? 1 : 0 );
		// Runs of one or two pixels inside the image vanish here.
		if( start < end ) {
			spans.emplace_back( start, end );
		}
	}
}

// The walk away from the peak in one direction (step -1 up, +1 down) over
// rows from the peak's neighbour to limit (inclusive upward, exclusive
// downward); answers the stop row.
int WalkFromPeak( const std::vector<CRowLevel>& rows, int median, int peak, int step, int limit, CBand& current )
{
	const int count = static_cast<int>( rows.size() );
	// On a map with a low median, a row must also exceed twice that median: at median 30 a level
	// of 60 is still too weak.
	const bool lowMedian = median < 100;
	const auto inside = [&]( int k ) { return step < 0 ? k >= limit : k < limit; };
	for( int k = peak + step; inside( k ); k += step ) {
		// The mean moves as rows join. The caller must have counted the peak already, otherwise
		// this divides by zero.
		const int mean = current.LevelSum / current.RowCount;
		const CRowLevel& row = rows[static_cast<size_t>( k )];
		// A row joins when its level is above half the mean: at mean 120, 61 joins and 60 does
		// not. Once ten rows are counted, it also needs at least a fifth of their average black
		// count.
		if( 2 * row.Level > mean && !( lowMedian && row.Level <= 2 * median ) &&
			( current.RowCount < 10 || 5 * row.BlackCount >= current.BlackSum / current.RowCount ) ) {
			current.RowCount++;
			current.LevelSum += row.Level;
			current.BlackSum += row.BlackCount;
			continue;
		}
		// A weak row alone does not end the band. The best level and the best black count among it
		// and the next ten rows are compared with the band, and the two may come from different
		// rows.
		int highestLevel = 0;
		int mostBlack = 0;
		// Bounded by the map, not by limit, so the view may reach past the rows the walk itself
		// can enter.
		const int last = std::clamp( k + step * LookAhead, 0, count - 1 );
		for( int j = k;; j += step ) {
			highestLevel = std::max( highestLevel, rows[static_cast<size_t>( j )].Level );
			mostBlack = std::max( mostBlack, rows[static_cast<size_t>( j )].BlackCount );
			if( j == last ) {
				break;
			}
		}
		// The black test is stricter than for joining: two thirds of the average instead of a
		// fifth. If the band goes on, the weak row is stepped over without entering the sums.
		if( 2 * highestLevel <= mean || ( lowMedian && highestLevel <= 2 * median ) ||
			( current.RowCount >= 10 && 3 * mostBlack < 2 * ( current.BlackSum / current.RowCount ) ) ) {
			return k;
		}
	}
	// No stop was found, so the answer is the first row beyond the walk. Going up it can be -1,
	// which FindNextBand clamps.
	return step < 0 ? limit - 1 : limit;
}

// Cuts rows top to bottom (exclusive) out of the free ranges: { 0, 100 } less 20 to 30 leaves { 0,
// 20 } and { 30, 100 }. The ranges stay in ascending order, which FindNextBand relies on.
void RemoveRows( TFreeRows& freeRows, int top, int bottom )
{
	TFreeRows kept;
	for( const auto& [first, end] : freeRows ) {
		if( end <= top || first >= bottom ) {
			kept.emplace_back( first, end );
			continue;
		}
		if( first < top ) {
			kept.emplace_back( first, top );
		}
		if( end > bottom ) {
			kept.emplace_back( bottom, end );
		}
	}
	freeRows.swap( kept );
}

// The mean of the ten smallest of [first, last), reordering the range in place.
int MeanOfTenSmallestInPlace( int* first, int* last )
{
	const size_t n = std::min<size_t>( static_cast<size_t>( last - first ), 10 );
	if( n == 0 ) {
		return 0;
	}
	// Brings the n smallest to the front in no particular order, which is enough for a sum and
	// cheaper than sorting.
	std::nth_element( first, first + static_cast<std::ptrdiff_t>( n - 1 ), last );
	int64_t sum = 0;
	for( size_t i = 0; i < n; i++ ) {
		sum += first[i];
	}
	return static_cast<int>( sum / static_cast<int64_t>( n ) );
}

} // namespace

// Takes its values by copy because the helper reorders them.
int MeanOfTenSmallest( std::vector<int> values )
{
	return MeanOfTenSmallestInPlace( values.data(), values.data() + values.size() );
}

// Gives each row the mean of its ten lowest map levels and its number of black pixels. A few low
// pixels are enough to pull a row down: ten zeros among 200s give level 0, five zeros give 100.
// Both images must have the same size.
std::vector<CRowLevel> MeasureRows( IImage* map, IImage* blackWhite, const IRegion* page )
{
	TWK_ASSERT( map != nullptr && map->GetColorType() == ICT_Gray );
	TWK_ASSERT( blackWhite != nullptr && blackWhite->GetColorType() == ICT_BlackWhite );
	const Twk::CSize size = ImageSizeOf( map );
	TWK_ASSERT( ImageSizeOf( blackWhite ) == size );
	std::vector<CRowLevel> rows( static_cast<size_t>( size.cy ) );
	const auto grayReader = GetTypedImageReader<CGrayColor>( map );
	const auto runReader = GetTypedImageReader<CRleStroke>( blackWhite );
	std::vector<int> values;
	values.reserve( static_cast<size_t>( size.cx ) );
	std::vector<std::pair<int, int>> spans;
	for( int y = 0; y < size.cy; y++ ) {
		PageSpans( page, y, size.cx, spans );
		const CGrayColor* line = grayReader->GetLine( y );
		values.clear();
		for( const auto& [start, end] : spans ) {
			values.insert( values.end(), line + start, line + end );
		}
		// The pixels were copied, so the line can go back before the copy is reordered.
		grayReader->ReleaseLine( y );
		rows[static_cast<size_t>( y )].Level = MeanOfTenSmallestInPlace( values.data(), values.data() + values.size() );
		int black = 0;
		for( const CRleStroke* run = runReader->GetLine( y ); !IsTerminator( *run ); run++ ) {
			black += run->End - run->Start;
		}
		runReader->ReleaseLine( y );
		rows[static_cast<size_t>( y )].BlackCount = black;
	}
	return rows;
}

// Measures the columns of a map cut from a larger one. Its row 0 is row top of the page, so the
// page's runs are looked up with that offset.
std::vector<CRowLevel> MeasureColumns( IImage* map, const IRegion* page, int top )
{
	TWK_ASSERT( map != nullptr && map->GetColorType() == ICT_Gray );
	const Twk::CSize size = ImageSizeOf( map );
	// Column by column from a copy of the page's pixels, transposed.
	std::vector<int> pixels( static_cast<size_t>( size.cx ) * size.cy );
	std::vector<int> counts( static_cast<size_t>( size.cx ), 0 );
	std::vector<std::pair<int, int>> spans;
	const auto reader = GetTypedImageReader<CGrayColor>( map );
	for( int y = 0; y < size.cy; y++ ) {
		PageSpans( page, top + y, size.cx, spans );
		const CGrayColor* line = reader->GetLine( y );
		for( const auto& [start, end] : spans ) {
			for( int x = start; x < end; x++ ) {
				// Column x owns size.cy slots from x * size.cy, filled without gaps: with 20 rows,
				// the third page pixel of column 3 lands in slot 62.
				pixels[static_cast<size_t>( x ) * size.cy + static_cast<size_t>( counts[static_cast<size_t>( x )]++ )] = line[x];
			}
		}
		reader->ReleaseLine( y );
	}
	std::vector<CRowLevel> columns( static_cast<size_t>( size.cx ) );
	for( int x = 0; x < size.cx; x++ ) {
		int* const first = pixels.data() + static_cast<size_t>( x ) * size.cy;
		// Only the pixels on the page count; a column with none gets level 0. Black counts are not
		// measured here, and FindContentStart does not use them.
		columns[static_cast<size_t>( x )].Level = MeanOfTenSmallestInPlace( first, first + counts[static_cast<size_t>( x )] );
	}
	return columns;
}

int MedianRowLevel( const std::vector<CRowLevel>& rows )
{
	TWK_ASSERT( !rows.empty() );
	std::vector<int> levels;
	levels.reserve( rows.size() );
	for( const CRowLevel& row : rows ) {
		levels.push_back( row.Level );
	}
	// With an even number of rows this is the upper of the two middle levels.
	const auto middle = levels.begin() + static_cast<std::ptrdiff_t>( levels.size() / 2 );
	std::nth_element( levels.begin(), middle, levels.end() );
	return *middle;
}

// Looks for the strongest free row and grows a band around it. False means the search is over: the
// limit is reached, no row is free, or the peak is too weak. In those cases current is unchanged.
bool FindNextBand( const std::vector<CRowLevel>& rows, int median, const TFreeRows& freeRows, const std::vector<CBand>& bands,
	CBand& current )
{
	if( static_cast<int>( bands.size() ) >= MaxBands ) {
		return false;
	}
	int peak = -1;
	for( const auto& [first, end] : freeRows ) {
		for( int k = first; k < end; k++ ) {
			// The strict comparison keeps the topmost of equally strong rows.
			if( peak < 0 || rows[static_cast<size_t>( k )].Level > rows[static_cast<size_t>( peak )].Level ) {
				peak = k;
			}
		}
	}
	if( peak < 0 ) {
		return false;
	}
	const int v = rows[static_cast<size_t>( peak )].Level;
	if( median < 100 && v <= 2 * median ) {
		return false;
	}
	for( const CBand& band : bands ) {
		// A peak below half the mean of any earlier band ends the search: a mean of 180 rules out
		// 89 but not 90.
		if( band.LevelSum / band.RowCount > 2 * v ) {
			return false;
		}
	}
	// The sums still contain the earlier bands, so the walks below compare rows with the mean of
	// everything found so far.
	current.RowCount++;
	current.LevelSum += v;
	current.BlackSum += rows[static_cast<size_t>( peak )].BlackCount;

	const int count = static_cast<int>( rows.size() );
	// The walks are limited by the neighbouring free ranges, not by the peak's own. With { 0, 20 }
	// and { 30, 100 } free and a peak at 50, the upward walk may cross the taken rows 20 to 29 but
	// stops short of row 19. Bands can therefore overlap until MergeBands joins them.
	int upperLimit = 0;
	int lowerLimit = count;
	for( const auto& [first, end] : freeRows ) {
		if( end <= peak ) {
			upperLimit = end;
		}
		if( first > peak && lowerLimit == count ) {
			lowerLimit = first;
		}
	}
	const int stopUp = WalkFromPeak( rows, median, peak, -1, upperLimit, current );
	const int stopDown = WalkFromPeak( rows, median, peak, 1, lowerLimit, current );
	const int top = std::max( stopUp, 0 );
	const int bottom = std::min( stopDown, count - 1 );
	// Widens the band by a tenth of its height on both sides: 40 to 90 becomes 35 to 95, within
	// the map.
	const int margin = ( bottom - top ) / 10;
	current.Top = std::max( top - margin, 0 );
	current.Bottom = std::min( bottom + margin, count );
	return true;
}

// Collects bands from the strongest peak down, then merges and filters them. If records is given,
// it receives the bands as found, before either step.
std::vector<CBandRows> FindBands( const std::vector<CRowLevel>& rows, Twk::CSize mapSize, std::vector<CBand>* records )
{
	const int median = MedianRowLevel( rows );
	TFreeRows freeRows{ { 0, static_cast<int>( rows.size() ) } };
	std::vector<CBand> bands;
	// The sums run on from band to band.
	CBand current;
	while( FindNextBand( rows, median, freeRows, bands, current ) ) {
		bands.push_back( current );
		RemoveRows( freeRows, current.Top, current.Bottom );
	}
	std::vector<CBandRows> list;
	for( const CBand& band : bands ) {
		// Rows are narrowed to 16 bits here, so the map may not be taller than that type can hold.
		list.push_back( CBandRows{ static_cast<int16_t>( band.Top ), static_cast<int16_t>( band.Bottom ) } );
	}
	if( records != nullptr ) {
		records->swap( bands );
	}
	// Merging comes first, so that short neighbouring pieces can together pass the height test of
	// the filter.
	MergeBands( list );
	FilterBands( mapSize, list );
	return list;
}

void MergeBands( std::vector<CBandRows>& bands )
{
	if( bands.size() < 2 ) {
		return;
	}
	// Bands arrive in the order they were found, while the pass below compares each one only with
	// the last merged band.
	std::stable_sort( bands.begin(), bands.end(), []( const CBandRows& a, const CBandRows& b ) { return a.Top < b.Top; } );
	std::vector<CBandRows> merged{ bands.front() };
	for( size_t i = 1; i < bands.size(); i++ ) {
		CBandRows& current = merged.back();
		// Gaps of up to 9 rows are closed: 10 to 30 and 39 to 50 become 10 to 50, but a second
		// band starting at 40 would stay separate.
		if( bands[i].Top - current.Bottom <= 9 ) {
			// A band inside the current one does not shorten it.
			current.Bottom = std::max( current.Bottom, bands[i].Bottom );
		} else {
			merged.push_back( bands[i] );
		}
	}
	bands.swap( merged );
}

// A single band is kept whatever its size or place. Of several, those of 10 rows or fewer and
// those touching the top or bottom of the map are dropped, which may leave none.
void FilterBands( Twk::CSize mapSize, std::vector<CBandRows>& bands )
{
	if( bands.size() < 2 ) {
		return;
	}
	std::erase_if( bands, [&]( const CBandRows& band ) { return !( band.Bottom - band.Top > 10 && band.Top != 0 && band.Bottom != mapSize.cy ); } );
}

// Finds the column just left of the first strong stretch. With a cut-off of 40 and columns
// beginning 10, 15, 25, 60, it runs right to the 60, then back over the 25, which is at least half
// the cut-off, and stops at column 1.
int FindContentStart( const std::vector<CRowLevel>& columns )
{
	const int count = static_cast<int>( columns.size() );
	TWK_ASSERT( count >= 1 );
	std::vector<int> levels;
	levels.reserve( columns.size() );
	for( const CRowLevel& column : columns ) {
		levels.push_back( column.Level );
	}
	std::sort( levels.begin(), levels.end() );
	const int k = std::max( count / 10, 1 );
	int64_t sum = 0;
	for( int i = 0; i < k; i++ ) {
		sum += levels[static_cast<size_t>( i )];
	}
	// The cut-off is the mean of the lowest tenth of the columns, but at least 1; at 0, columns of
	// level 0 would count as strong too.
	const int64_t cutOff = std::max<int64_t>( sum / k, 1 );
	int c = 0;
	// Stops at the last column even if none reaches the cut-off, so the index stays valid.
	while( c < count - 1 && columns[static_cast<size_t>( c )].Level < cutOff ) {
		c++;
	}
	while( c >= 0 && 2 * static_cast<int64_t>( columns[static_cast<size_t>( c )].Level ) >= cutOff ) {
		c--;
	}
	// The walk back can run off the left edge to -1; the result 0 then gives a rectangle without
	// width.
	return std::max( c, 0 );
}

// Adds one rectangle per band to rects and keeps what the array already holds.
void AppendBandRectangles( IImage* map, IImage* blackWhite, Twk::CArray<Twk::CRect>& rects, const IRegion* page )
{
	const Twk::CSize size = ImageSizeOf( map );
	const std::vector<CBandRows> bands = FindBands( MeasureRows( map, blackWhite, page ), size );
	for( const CBandRows& band : bands ) {
		const Twk::CPtr<IImage> cut = CutRect( map, Twk::CRect( 0, band.Top, size.cx, band.Bottom ), nullptr );
		const int x = FindContentStart( MeasureColumns( cut.Ptr(), page, band.Top ) );
		rects.push_back( Twk::CRect( 0, band.Top, x, band.Bottom ) );
	}
}

// An exclusive or of the two images: a pixel is set where they differ. When the second is a
// cleaned copy of the first, these are the pixels that cleaning changed. The mask takes its
// resolution from the first image.
Twk::CPtr<IImage> BuildRemovedPixelsMask( IImage* a, IImage* b )
{
	TWK_ASSERT( a != nullptr && b != nullptr );
	TWK_ASSERT( ImageSizeOf( a ) == ImageSizeOf( b ) );
	Twk::CPtr<::CRLEImageData> first;
	Twk::CPtr<::CRLEImageData> second;
	CreateRLEImageData( first, a );
	CreateRLEImageData( second, b );
	Twk::CPtr<IImage> mask;
	CreateBWImageFromRLEImageData( mask, XorRleImages( first.Ptr(), second.Ptr() ), a->GetImageInfo()->GetHorizontalResolution() );
	return mask;
}

} // namespace ColorGarbage

// For an image that is not colour, the same image comes back and rects is left alone. Otherwise
// the caller must go on with the returned image, since the rectangles are in its coordinates.
Twk::CPtr<IImage> RemoveColorGarbage( IImage* image, Twk::CArray<Twk::CRect>& rects )
{
	TWK_ASSERT( image != nullptr );
	if( image->GetColorType() != ICT_Color ) {
		return Twk::CPtr<IImage>( image );
	}
	// Worked out once from the source and used for both binarizations.
	const int resolution = ColorGarbage::ProcessingResolution( image );
	const Twk::CPtr<IImage> blackWhite = ColorGarbage::BinarizeWithMainBinarizer( image, resolution );
	Twk::CPtr<IRegion> page;
	const Twk::CPtr<IImage> straightened = ColorGarbage::DeskewColorImage( image, blackWhite.Ptr(), page );
	// Blue 250, green 10, red 30 in memory order.
	const uint8_t target[3] = { 250, 10, 30 };
	const Twk::CPtr<IImage> map = GetImageTransformationServices()->FindColors( straightened.Ptr(), target );
	// The first black-white image does not fit the turned one; MeasureRows needs rows that match
	// those of the map.
	const Twk::CPtr<IImage> straightenedBlackWhite = ColorGarbage::BinarizeWithMainBinarizer( straightened.Ptr(), resolution );
	// The turn's white fill is no page: only the page's own pixels are measured.
	ColorGarbage::AppendBandRectangles( map.Ptr(), straightenedBlackWhite.Ptr(), rects, page.Ptr() );
	return straightened;
}

// Cleans a black-white image directly and then ignores blackWhiteImage. For other types,
// blackWhiteImage is required: the garbage is found there, and only the matching pixels of image
// are filled in.
Twk::CPtr<IImage> RemoveGarbageByColor( IImage* image, IImage* blackWhiteImage, Twk::IObject* params )
{
	TWK_ASSERT( image != nullptr && params != nullptr );
	const IGarbageRemovalParams& garbage = *Twk::CheckedCast<IGarbageRemovalParams>( params );
	const Twk::CPtr<IRegion> region = garbage.GetRegion();
	const int size = garbage.GetGarbageSize();
	if( image->GetColorType() == ICT_BlackWhite ) {
		return RemoveGarbage( image, region.Ptr(), size, nullptr );
	}
	TWK_ASSERT( blackWhiteImage != nullptr );
	const Twk::CPtr<IImage> cleaned = RemoveGarbage( blackWhiteImage, region.Ptr(), size, nullptr );
	// The uncleaned image is still needed here, to be compared with its cleaned copy.
	const Twk::CPtr<IImage> mask = ColorGarbage::BuildRemovedPixelsMask( blackWhiteImage, cleaned.Ptr() );
	return GetImageTransformationServices()->InpaintImage( image, mask.Ptr(), false, 1, 1 );
}

} // namespace Image
