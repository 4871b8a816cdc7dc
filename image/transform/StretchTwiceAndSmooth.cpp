// Stretch twice and smooth: even result rows widen each source run by the
// inserted pixels at its ends that the gray decides; odd rows are the runs
// black in both source rows, widened the same way, united with the pixels
// decided one by one where the two rows differ.
#include "image/transform/StretchTwiceAndSmooth.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/transform/LockedLineWindow.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Image {

namespace {

// Result bytes per band: the longest lines of about 260000 bytes.
constexpr int BandBytes = 260000;

using CGrayLine = CLockedLine<IGrayImageReader>;
using CRleLine = CLockedLine<IRLEImageReader>;

// A resolution doubled; a product past INT_MAX is refused, as the stretch
// transformer refuses one (0, no resolution, stays 0).
int DoubledResolution( int resolution )
{
	// The product is formed in 64 bits, so the check itself cannot overflow. 1073741823 passes and
	// gives 2147483646; 1073741824 is refused, and so is a negative value such as -1.
	TWK_ASSERT( resolution >= 0 && int64_t{ 2 } * resolution < INT_MAX );
	return 2 * resolution;
}

// The casts narrow without a check, so callers must keep both ends within int16_t. The largest end
// made here is twice the source width.
inline CRleStroke Stroke( int start, int end )
{
	return CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
}

} // namespace

CStretchTwiceAndSmoothFetcher::CStretchTwiceAndSmoothFetcher( IImage* grayImage, IImage* blackWhiteImage ) :
	grayImage( grayImage ), blackWhiteImage( blackWhiteImage )
{
	TWK_ASSERT( grayImage != nullptr && blackWhiteImage != nullptr );
	const Twk::CPtr<IImageInfo> info = blackWhiteImage->GetImageInfo();
	// The resolutions are checked before anything is made.
	const int resultXResolution = DoubledResolution( info->GetHorizontalResolution() );
	const int resultYResolution = DoubledResolution( info->GetVerticalResolution() );
	grayReader = GetTypedImageReader<CGrayColor>( grayImage );
	blackWhiteReader = GetTypedImageReader<CRleStroke>( blackWhiteImage );
	sourceWidth = info->GetWidth();
	sourceHeight = info->GetHeight();
	TWK_ASSERT( sourceWidth >= 1 && sourceHeight >= 1 );
	// The gray rows are read at the black-white columns and rows.
	const Twk::CPtr<IImageInfo> grayInfo = grayImage->GetImageInfo();
	// The decisions index a gray line with black-white columns and rows, so a smaller gray image
	// would be read past its end.
	TWK_ASSERT( grayInfo->GetWidth() == sourceWidth && grayInfo->GetHeight() == sourceHeight );
	resultWidth = 2 * sourceWidth;
	resultHeight = 2 * sourceHeight;
	resultInfo = new CImageInfo( info.Ptr(), false );
	resultInfo->SetWidth( resultWidth );
	resultInfo->SetHeight( resultHeight );
	resultInfo->SetHorizontalResolution( resultXResolution );
	resultInfo->SetVerticalResolution( resultYResolution );
	// The row estimate is rounded up to an even number: 1 gives 2, 4 stays 4, 5 gives 6. Fetch
	// makes result rows in pairs from one source row, so an odd band would split a pair.
	bandHeight = 2 * ( ( 1 + std::max( 1, BandBytes / ( 4 * MaxRleLineWords( resultWidth ) ) ) ) / 2 );
	statistics.resize( static_cast<size_t>( sourceWidth ) );
	// Each holds a line of the source width, or of twice it for the widened and decided runs.
	both.resize( static_cast<size_t>( 2 * MaxRleLineWords( sourceWidth ) + 1 ) );
	either.resize( both.size() );
	widened.resize( both.size() );
	// Decided runs lie apart by at least one pixel, so 2 * sourceWidth pixels hold at most
	// sourceWidth of them, plus the terminator.
	decided.resize( static_cast<size_t>( sourceWidth + 2 ) );
	united.resize( widened.size() + decided.size() );
}

// Defined here because the header only declares CImageInfo, which the resultInfo member points to.
CStretchTwiceAndSmoothFetcher::~CStretchTwiceAndSmoothFetcher() = default;

Twk::CPtr<IImageInfo> CStretchTwiceAndSmoothFetcher::GetResultInfo() const
{
	return Twk::CPtr<IImageInfo>( resultInfo.Ptr() );
}

// Adds or takes away one source row in the prefix sums of all columns. Rows above or below the
// image are skipped in both directions, so a window at the border simply holds fewer rows and a
// later removal matches what was added.
void CStretchTwiceAndSmoothFetcher::AddWindowRow( int s, bool add )
{
	if( s < 0 || s >= sourceHeight ) {
		return;
	}
	const CRleLine runs( *blackWhiteReader, s );
	const CGrayLine gray( *grayReader, s );
	const CGrayColor* g = gray.Line();
	CColumnStatistics running;
	const auto walk = [&]( int from, int to, bool black ) {
		for( int x = from; x < to; x++ ) {
			if( black ) {
				running.BlackGraySum += g[x];
				running.BlackCount++;
			} else {
				running.WhiteGraySum += g[x];
				running.WhiteCount++;
			}
			// The running sums cover this row from column 0 to x. With grays 10, 200, 30 and a
			// black run [1, 2), column 2 receives white sum 40, count 2 and black sum 200, count
			// 1.
			CColumnStatistics& record = statistics[static_cast<size_t>( x )];
			if( add ) {
				record.WhiteGraySum += running.WhiteGraySum;
				record.WhiteCount += running.WhiteCount;
				record.BlackGraySum += running.BlackGraySum;
				record.BlackCount += running.BlackCount;
			} else {
				record.WhiteGraySum -= running.WhiteGraySum;
				record.WhiteCount -= running.WhiteCount;
				record.BlackGraySum -= running.BlackGraySum;
				record.BlackCount -= running.BlackCount;
			}
		}
	};
	int x = 0;
	for( const CRleStroke* run = runs.Line(); !IsTerminator( *run ); run++ ) {
		// Runs must be sorted, non-empty and inside the row; otherwise walk would count a column
		// twice or leave the statistics array.
		TWK_ASSERT( run->Start >= x && run->Start < run->End && run->End <= sourceWidth );
		walk( x, run->Start, false );
		walk( run->Start, run->End, true );
		x = run->End;
	}
	walk( x, sourceWidth, false );
}

// Brings the statistics to the five rows about the centre. It must run before any decision for
// that source row, since BoxOf reads whatever window is held.
void CStretchTwiceAndSmoothFetcher::MoveWindow( int centre )
{
	const int previous = windowCentre;
	if( previous == centre ) {
		return;
	}
	// No window until this one is complete: a failing row leaves none half built.
	windowCentre = -1;
	// One step down exchanges a single row: from centre 4 to 5 the window goes from rows 2 to 6 to
	// rows 3 to 7, so row 2 leaves and row 7 enters. Any jump other than one row up or down
	// rebuilds the sums.
	if( previous >= 0 && previous == centre - 1 ) {
		AddWindowRow( centre - 3, false );
		AddWindowRow( centre + 2, true );
	} else if( previous >= 0 && previous == centre + 1 ) {
		AddWindowRow( centre + 3, false );
		AddWindowRow( centre - 2, true );
	} else {
		std::fill( statistics.begin(), statistics.end(), CColumnStatistics{} );
		for( int s = centre - 2; s <= centre + 2; s++ ) {
			AddWindowRow( s, true );
		}
	}
	windowCentre = centre;
}

// Gets the box from two prefix records, whatever its width. Columns are clipped at the sides, so x
// = 0 covers columns 0 to 2 only. With at most 25 pixels the later products stay far below the
// int32_t limit.
CStretchTwiceAndSmoothFetcher::CBox CStretchTwiceAndSmoothFetcher::BoxOf( int x ) const
{
	const int x0 = std::max( 0, x - 2 );
	const int x1 = std::min( sourceWidth - 1, x + 2 );
	const CColumnStatistics& last = statistics[static_cast<size_t>( x1 )];
	CColumnStatistics first;
	if( x0 > 0 ) {
		first = statistics[static_cast<size_t>( x0 ) - 1];
	}
	return CBox{ static_cast<int32_t>( last.WhiteGraySum - first.WhiteGraySum ), static_cast<int32_t>( last.WhiteCount - first.WhiteCount ),
		static_cast<int32_t>( last.BlackGraySum - first.BlackGraySum ), static_cast<int32_t>( last.BlackCount - first.BlackCount ) };
}

// Compares without division: mean >= (A / B + C / D) / 2, multiplied by 2 * B * D. With A = 400, B
// = 10, C = 3000, D = 15 the threshold is 36000 and the two grays must sum to 240, a mean of 120
// between 40 and 200. A box of one colour gives 0 >= 0, hence black.
bool CStretchTwiceAndSmoothFetcher::DecideBetweenColumns( const CGrayColor* g, int x ) const
{
	const CBox box = BoxOf( x );
	const int32_t threshold = box.B * box.C + box.D * box.A;
	// The last column has no right neighbour, so its own gray counts twice.
	if( x == sourceWidth - 1 ) {
		return g[x] * box.B * box.D * 2 >= threshold;
	}
	return ( g[x] + g[x + 1] ) * box.B * box.D >= threshold;
}

bool CStretchTwiceAndSmoothFetcher::DecideBetweenRows( const CGrayColor* g0, const CGrayColor* g1, int x ) const
{
	const CBox box = BoxOf( x );
	const int32_t threshold = box.B * box.C + box.D * box.A;
	if( x == sourceWidth - 1 ) {
		return ( g0[x] + g1[x] ) * box.B * box.D >= threshold;
	}
	// Four grays need half the factor of two. The truncating division loses nothing, because the
	// threshold is a whole number: for a threshold of 36000 and B * D = 150, a sum of 480 gives
	// 36000 and passes, 479 gives 35925 and fails.
	return ( ( g0[x] + g0[x + 1] + g1[x] + g1[x + 1] ) * box.B * box.D * 2 ) / 4 >= threshold;
}

// For a pixel right between two rows in a source column, so no horizontal neighbour and no edge
// case are involved.
bool CStretchTwiceAndSmoothFetcher::DecideVerticalPair( const CGrayColor* g0, const CGrayColor* g1, int x ) const
{
	const CBox box = BoxOf( x );
	return ( g0[x] + g1[x] ) * box.B * box.D >= box.B * box.C + box.D * box.A;
}

// Writes the runs and the terminator, and returns the position after it. Inserted pixels inside a
// run need no test, as both neighbours are black.
CRleStroke* CStretchTwiceAndSmoothFetcher::MakeEvenRow( CRleStroke* out, int r )
{
	const CRleLine runs( *blackWhiteReader, r );
	if( !IsTerminator( *runs.Line() ) ) {
		const CGrayLine gray( *grayReader, r );
		const CGrayColor* g = gray.Line();
		for( const CRleStroke* run = runs.Line(); !IsTerminator( *run ); run++ ) {
			const int s = run->Start;
			const int e = run->End;
			TWK_ASSERT( s >= 0 && s < e && e <= sourceWidth );
			// Run [3, 5) surely covers pixels 6 to 8; pixel 5 joins by starting at 5, pixel 9 by
			// ending at 10. A following run [6, 8) starts at 11 at the earliest, so white pixel 10
			// keeps them apart.
			const int start = s > 0 && DecideBetweenColumns( g, s - 1 ) ? 2 * s - 1 : 2 * s;
			const int end = DecideBetweenColumns( g, e - 1 ) ? 2 * e : 2 * e - 1;
			*out++ = Stroke( start, end );
		}
	}
	*out++ = RleTerminator;
	return out;
}

CRleStroke* CStretchTwiceAndSmoothFetcher::MakeOddRow( CRleStroke* out, int r )
{
	// The last source row has no row below it to blend with, so its even row is repeated.
	if( r == sourceHeight - 1 ) {
		return MakeEvenRow( out, r );
	}
	const CRleLine upper( *blackWhiteReader, r );
	const CRleLine lower( *blackWhiteReader, r + 1 );
	if( IsTerminator( *upper.Line() ) && IsTerminator( *lower.Line() ) ) {
		*out++ = RleTerminator;
		return out;
	}
	const CGrayLine upperGray( *grayReader, r );
	const CGrayLine lowerGray( *grayReader, r + 1 );
	const CGrayColor* g0 = upperGray.Line();
	const CGrayColor* g1 = lowerGray.Line();

	// Black in both rows, each run widened where the gray decides.
	IntersectRleLines( upper.Line(), lower.Line(), both.data() );
	CRleStroke* w = widened.data();
	for( const CRleStroke* run = both.data(); !IsTerminator( *run ); run++ ) {
		const int s = run->Start;
		const int e = run->End;
		const int start = s > 0 && DecideBetweenRows( g0, g1, s - 1 ) ? 2 * s - 1 : 2 * s;
		const int end = DecideBetweenRows( g0, g1, e - 1 ) ? 2 * e : 2 * e - 1;
		*w++ = Stroke( start, end );
	}
	*w = RleTerminator;

	// Black in one row only: every pixel at and after such a column decided.
	XorRleLines( upper.Line(), lower.Line(), either.data() );
	CRleStroke* v = decided.data();
	// Start of the black run being collected, -1 when none; mark is the end of the pixels decided
	// so far, where an open run is closed.
	int open = -1;
	int mark = 0;
	const auto decide = [&]( int pixel, bool black ) {
		if( black && open < 0 ) {
			open = pixel;
		} else if( !black && open >= 0 ) {
			*v++ = Stroke( open, pixel );
			open = -1;
		}
	};
	for( const CRleStroke* run = either.data(); !IsTerminator( *run ); run++ ) {
		const int s = run->Start;
		if( s > 0 ) {
			// The pixels up to this differing run were not decided here, so the open run must end
			// at mark and not stretch over them.
			if( open >= 0 ) {
				*v++ = Stroke( open, mark );
				open = -1;
			}
			// If column s - 1 is black in both rows, the widening above tested this same pixel
			// with the same arguments, so the two lists agree on it.
			decide( 2 * s - 1, DecideBetweenRows( g0, g1, s - 1 ) );
			mark = 2 * s;
		}
		// A differing run [3, 4) decides pixel 5 before this loop, then 6 from the vertical pair
		// and 7 between the columns, leaving mark at 8.
		for( int k = s; k < run->End; k++ ) {
			decide( 2 * k, DecideVerticalPair( g0, g1, k ) );
			decide( 2 * k + 1, DecideBetweenRows( g0, g1, k ) );
			mark = 2 * k + 2;
		}
	}
	if( open >= 0 ) {
		*v++ = Stroke( open, mark );
	}
	*v = RleTerminator;
	TWK_ASSERT( v - decided.data() < static_cast<ptrdiff_t>( decided.size() ) );
	// United apart: the union may use all the room its bound allows.
	CRleStroke* unitedEnd = UniteRleLines( widened.data(), decided.data(), united.data() );
	TWK_ASSERT( unitedEnd - united.data() <= MaxRleLineWords( resultWidth ) );
	return std::copy( united.data(), unitedEnd, out );
}

// Makes the whole band that holds row y. With a band height of 6, y = 8 gives result rows 6 to 11
// from source rows 3 to 5; the last band is cut at the result height, which is even too.
void CStretchTwiceAndSmoothFetcher::Fetch( int y, IRLEImageWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	TWK_ASSERT( y >= 0 && y < resultHeight );
	const int start = y - y % bandHeight;
	const int end = std::min( resultHeight, start + bandHeight );
	TWK_ASSERT( start % 2 == 0 && end % 2 == 0 );
	for( int r = start / 2; r < end / 2; r++ ) {
		// Both result rows of a source row use this one window; it reaches row r + 1, which the
		// odd row also reads.
		MoveWindow( r );
		for( const int row : { 2 * r, 2 * r + 1 } ) {
			CRleStroke* line = writer->GetLineBuffer( row );
			CRleStroke* lineEnd = row == 2 * r ? MakeEvenRow( line, r ) : MakeOddRow( line, r );
			writer->CommitLine( row, lineEnd );
			writer->ReleaseLine( row );
		}
	}
}

} // namespace Image
