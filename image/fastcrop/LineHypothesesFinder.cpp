/*
 * Finds the strongest steep lines near the left and right sides of a square edge image and
 * describes each with features. The image is padded sideways and Hough-transformed;
 * CHoughMaximaFinder scans the accumulator's inner rows and keeps the best local maxima in two
 * bounded min-heaps. The maxima, drained strongest first, become lines, which then get a patch of
 * the accumulator and the shares of brightness along their length. One pad value links the steps
 * and must be the same in all of them. Score is not set here.
 */
#include "image/fastcrop/LineHypothesesFinder.h"
#include "image/model/ImageSize.h"

#include "image/fastcrop/BufferImage.h"
#include "image/model/ImageInfo.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerParams.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Image::FastCrop {

namespace {

// A profile value of at least this counts as an edge in the balance.
constexpr int EdgeLevel = 42;

// Moving alone may leave the source with unspecified contents, so it is cleared to be surely
// empty.
template<class T>
void TakeArray( Twk::CArray<T>& target, Twk::CArray<T>& source )
{
	target = std::move( source );
	source.clear();
}

// Integer division rounded half away from zero, for a positive divisor.
int64_t RoundedQuotient( int64_t numerator, int64_t divisor )
{
	// 5 / 3 gives ( 10 + 3 ) / 6 = 2 and -5 / 2 gives -( ( 10 + 2 ) / 4 ) = -3. Plain integer
	// division would cut both towards zero.
	return numerator >= 0 ? ( 2 * numerator + divisor ) / ( 2 * divisor ) : -( ( -2 * numerator + divisor ) / ( 2 * divisor ) );
}

// The min-heap's sifts on the value.
void SiftUp( Twk::CArray<CHoughMaximum>& heap, size_t index )
{
	// Held aside while larger parents move down into the gap, then written once at its final
	// place.
	const CHoughMaximum moving = heap[index];
	while( index > 0 ) {
		const size_t parent = ( index - 1 ) / 2;
		if( !( moving.Value < heap[parent].Value ) ) {
			break;
		}
		heap[index] = heap[parent];
		index = parent;
	}
	heap[index] = moving;
}

void SiftDown( Twk::CArray<CHoughMaximum>& heap, size_t index )
{
	const CHoughMaximum moving = heap[index];
	const size_t size = heap.size();
	for( ;; ) {
		size_t child = 2 * index + 1;
		if( child >= size ) {
			break;
		}
		// The smaller child must move up; the larger one would end above a smaller sibling and
		// break the heap.
		if( child + 1 < size && heap[child + 1].Value < heap[child].Value ) {
			child++;
		}
		if( !( heap[child].Value < moving.Value ) ) {
			break;
		}
		heap[index] = heap[child];
		index = child;
	}
	heap[index] = moving;
}

// Takes the smallest value off the heap each time and fills out from the end, so out runs from
// strongest to weakest. The heap is left empty.
void Drain( Twk::CArray<CHoughMaximum>& heap, Twk::CArray<CHoughMaximum>& out )
{
	out.assign( heap.size(), CHoughMaximum() );
	for( size_t i = out.size(); i-- > 0; ) {
		out[i] = heap[0];
		heap[0] = heap.back();
		heap.pop_back();
		if( !heap.empty() ) {
			SiftDown( heap, 0 );
		}
	}
}

} // namespace

CLineHypothesis::CLineHypothesis( CLineHypothesis&& other ) noexcept
{
	*this = std::move( other );
}

// The source's three arrays end empty while its plain values stay. The self-check is needed
// because TakeArray would otherwise clear the object's own arrays.
CLineHypothesis& CLineHypothesis::operator=( CLineHypothesis&& other ) noexcept
{
	if( this != &other ) {
		Line = other.Line;
		HoughPoint = other.HoughPoint;
		HoughValue = other.HoughValue;
		TakeArray( BrightnessSums, other.BrightnessSums );
		TakeArray( EdgeBalance, other.EdgeBalance );
		MiddleX = other.MiddleX;
		Slant = other.Slant;
		TakeArray( HoughPatch, other.HoughPatch );
		HeadShare = other.HeadShare;
		MiddleShare = other.MiddleShare;
		TailShare = other.TailShare;
		Score = other.Score;
	}
	return *this;
}

// Sets pad to half the height; column x of the edge image is column x + pad of the result. A 256 x
// 256 image gets a pad of 128 and a width of 512, which leaves room to sample lines that pass
// beyond the sides.
Twk::CPtr<IImage> CreatePaddedImage( IImage* edgeImage, int& pad )
{
	TWK_ASSERT( edgeImage != nullptr );
	const Twk::CSize size = ImageSizeOf( edgeImage );
	pad = size.cy / 2;
	const int paddedWidth = size.cx + 2 * pad;
	CImageBuffer buffer;
	buffer.Create( paddedWidth, size.cy, 8, paddedWidth );
	const auto reader = Twk::CheckedCast<IGrayImageReader>( edgeImage->GetImageReader() );
	for( int y = 0; y < size.cy; y++ ) {
		std::memcpy( buffer.Row( y ) + pad, reader->GetLine( y ), static_cast<size_t>( size.cx ) );
		reader->ReleaseLine( y );
	}
	return Twk::CPtr<IImage>( new CBufferImageWrapper( buffer ) );
}

// The transform must be given the pad of the padded image, since the finder and ConvertHoughLines
// subtract or skip the same amount.
Twk::CPtr<IImage> CalculateHoughImage( IImage* paddedImage, int pad )
{
	TWK_ASSERT( paddedImage != nullptr );
	const auto params = Twk::CreateObject<IFastHoughTransformerParams>( u"Image.FastHoughTransformerParams" );
	params->SetPadding( pad );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.FastHoughTransformerTransformer", params.Ptr() );
	return ApplyAlgorithm( paddedImage, algorithm.Ptr(), nullptr );
}

void CHoughMaximaFinder::Initialize( int newCapacity, double newSideFraction, IImage* newAccumulator, int newPad )
{
	TWK_ASSERT( newCapacity >= 0 && newSideFraction > 0 && newSideFraction < 1 && newAccumulator != nullptr );
	capacity = newCapacity;
	sideFraction = newSideFraction;
	accumulator = newAccumulator;
	pad = newPad;
	const Twk::CSize size = ImageSizeOf( newAccumulator );
	width = size.cx;
	height = size.cy;
	// The number of columns scanned in each row: a height of 15 and a pad of 4 give 7, with
	// middleRow 7.
	rangeLength = height - 2 * pad;
	middleRow = ( height - 1 ) / 2;
	reader = Twk::CheckedCast<IGrayImageReader>( newAccumulator->GetImageReader() );
	leftHeap.clear();
	rightHeap.clear();
	leftHeap.reserve( static_cast<size_t>( capacity ) );
	rightHeap.reserve( static_cast<size_t>( capacity ) );
}

// The start moves one column per two rows so that the scan follows the line's middle instead of
// its top end. With height 15 and pad 4, rows 5, 7 and 9 start at columns 5, 4 and 3; for an image
// of height 8 ConvertHoughLines gives all three a MiddleX of 0.
int CHoughMaximaFinder::RowStart( int row ) const
{
	if( row == middleRow ) {
		return pad;
	}
	return row < middleRow ? pad + 1 + ( middleRow - row - 1 ) / 2 : pad - 1 - ( row - middleRow - 1 ) / 2;
}

// The root is the weakest maximum kept. A value equal to it is not taken, so earlier finds win
// ties, and a capacity of 0 takes nothing.
bool CHoughMaximaFinder::Takes( const Twk::CArray<CHoughMaximum>& heap, uint8_t value ) const
{
	return static_cast<int>( heap.size() ) < capacity || ( !heap.empty() && value > heap[0].Value );
}

void CHoughMaximaFinder::Offer( Twk::CArray<CHoughMaximum>& heap, const CHoughMaximum& maximum ) const
{
	if( static_cast<int>( heap.size() ) < capacity ) {
		heap.push_back( maximum );
		SiftUp( heap, heap.size() - 1 );
	} else if( !heap.empty() && maximum.Value > heap[0].Value ) {
		heap[0] = maximum;
		SiftDown( heap, 0 );
	}
}

// At least its four earlier neighbours in column-major order, above the four
// later ones.
bool CHoughMaximaFinder::IsMaximum( int c ) const
{
	// Of two equal neighbours the later in that order can pass and the earlier cannot, so a flat
	// pair does not count twice.
	const uint8_t v = current[c];
	return v >= above[c - 1] && v >= above[c] && v >= current[c - 1] && v >= below[c - 1] && v > above[c + 1] && v > current[c + 1] &&
		v > below[c] && v > below[c + 1];
}

// Needs a row above and below, hence the range of row. The three row pointers are valid only
// within this call; IsMaximum reads them.
void CHoughMaximaFinder::ProcessRow( int row )
{
	TWK_ASSERT( reader != nullptr && row >= 1 && row <= height - 2 );
	const int s = RowStart( row );
	const int e = s + rangeLength;
	TWK_ASSERT( s >= 1 && e <= width - 1 );
	// Rounds to the nearest column count: 7 columns at a fraction of 0.3 give floor( 2.6 ) = 2 for
	// each side.
	const int q = static_cast<int>( std::floor( rangeLength * sideFraction + 0.5 ) );
	// Columns [s, s + q) feed the left heap and [e - q, e) the right one:
	// from a fraction of one half on both take the middle columns, below it
	// neither does.
	const int leftEnd = s + q;
	const int rightStart = e - q;
	above = reader->GetLine( row - 1 );
	current = reader->GetLine( row );
	below = reader->GetLine( row + 1 );
	for( int c = s; c < e; c++ ) {
		const bool left = c < leftEnd;
		const bool right = c >= rightStart;
		const uint8_t v = current[c];
		// The cheap heap test comes first, so most weak pixels skip the eight comparisons of
		// IsMaximum once the heaps are full.
		const bool toLeft = left && Takes( leftHeap, v );
		const bool toRight = right && Takes( rightHeap, v );
		if( ( toLeft || toRight ) && IsMaximum( c ) ) {
			const CHoughMaximum maximum{ c, row, v };
			if( toLeft ) {
				Offer( leftHeap, maximum );
			}
			if( toRight ) {
				Offer( rightHeap, maximum );
			}
		}
	}
	reader->ReleaseLine( row - 1 );
	reader->ReleaseLine( row );
	reader->ReleaseLine( row + 1 );
	above = current = below = nullptr;
}

void CHoughMaximaFinder::TakeMaxima( Twk::CArray<CHoughMaximum>& left, Twk::CArray<CHoughMaximum>& right )
{
	Drain( leftHeap, left );
	Drain( rightHeap, right );
}

// A maximum's column gives x0, where the line meets y = 0, and its row the shift to x1, reached at
// y = h; row h - 1 is vertical. With h = 8 and pad 4, column 5 in row 5 gives x0 = 1, x1 = -1, the
// line (-8, -2, 8), MiddleX 0 and Slant 2. Lines are appended in the order of the maxima.
void ConvertHoughLines( int h, int pad, const Twk::CArray<CHoughMaximum>& maxima, Twk::CArray<CLineHypothesis>& lines )
{
	lines.reserve( lines.size() + maxima.size() );
	for( const CHoughMaximum& maximum : maxima ) {
		const int x0 = maximum.Column - pad;
		const int x1 = x0 + maximum.Row - h + 1;
		CLineHypothesis line;
		line.Line = Drennix::Geometry::CLine( -h, x1 - x0, int64_t{ x0 * h } );
		line.HoughPoint = Twk::CPoint( maximum.Column, maximum.Row );
		line.HoughValue = maximum.Value;
		line.MiddleX = static_cast<float>( ( x0 + x1 ) * 0.5 );
		line.Slant = static_cast<float>( x0 - x1 );
		lines.push_back( std::move( line ) );
	}
}

// Stores the ( 2 radius + 1 ) squared accumulator values around the line's maximum row by row,
// scaled to 0 to 1; a radius of 2 gives 25.
void CalculateHoughPatches( int radius, IImage* accumulator, Twk::CArray<CLineHypothesis>& lines )
{
	TWK_ASSERT( radius >= 0 && accumulator != nullptr );
	const Twk::CSize size = ImageSizeOf( accumulator );
	const auto reader = Twk::CheckedCast<IGrayImageReader>( accumulator->GetImageReader() );
	const size_t count = static_cast<size_t>( 2 * radius + 1 ) * static_cast<size_t>( 2 * radius + 1 );
	for( CLineHypothesis& line : lines ) {
		line.HoughPatch.clear();
		line.HoughPatch.reserve( count );
		for( int dy = -radius; dy <= radius; dy++ ) {
			// Near the border the edge row is repeated, which keeps the patch size fixed: around
			// row 1 with radius 2 the rows are 0, 0, 1, 2, 3.
			const int y = std::clamp( line.HoughPoint.y + dy, 0, size.cy - 1 );
			const CGrayColor* row = reader->GetLine( y );
			for( int dx = -radius; dx <= radius; dx++ ) {
				line.HoughPatch.push_back( row[std::clamp( line.HoughPoint.x + dx, 0, size.cx - 1 )] / 255.0f );
			}
			reader->ReleaseLine( y );
		}
		TWK_ASSERT( line.HoughPatch.size() == count );
	}
}

// Takes one value per image row, the largest of three neighbouring pixels, so an edge one column
// beside the line still counts. A must be negative because its negation is the positive divisor
// that RoundedQuotient needs.
void SampleLineProfile( IGrayImageReader& paddedImage, int paddedWidth, int h, int pad, const CLineHypothesis& line, Twk::CArray<uint8_t>& profile )
{
	const int a = line.Line.A();
	const int b = line.Line.B();
	TWK_ASSERT( a < 0 );
	const auto c = static_cast<int32_t>( static_cast<uint32_t>( line.Line.C() ) );
	profile.resize( static_cast<size_t>( h ) );
	for( int y = 0; y < h; y++ ) {
		// For the line (-8, -2, 8) and y = 1 this is 6 / 8, rounded to 1, plus the pad. The
		// assertion below keeps both neighbours inside the row.
		const int x = static_cast<int>( RoundedQuotient( int64_t{ c } + int64_t{ b } * y, -int64_t{ a } ) ) + pad;
		TWK_ASSERT( x >= 1 && x + 1 < paddedWidth );
		const CGrayColor* row = paddedImage.GetLine( y );
		profile[static_cast<size_t>( y )] = std::max( { row[x - 1], row[x], row[x + 1] } );
		paddedImage.ReleaseLine( y );
	}
}

// Both arrays are running sums with a leading 0, so any stretch [i, j) is the difference of
// entries j and i. The profile 50, 10, 42 gives the sums 0, 50, 60, 102 and the balance 0, 1, 0,
// 1.
void AccumulateProfile( const Twk::CArray<uint8_t>& profile, CLineHypothesis& line )
{
	line.BrightnessSums.assign( profile.size() + 1, 0 );
	line.EdgeBalance.assign( profile.size() + 1, 0 );
	for( size_t i = 0; i < profile.size(); i++ ) {
		line.BrightnessSums[i + 1] = line.BrightnessSums[i] + profile[i];
		line.EdgeBalance[i + 1] = line.EdgeBalance[i] + ( profile[i] >= EdgeLevel ? 1 : -1 );
	}
}

void CalculateProfileFeatures( IImage* paddedImage, int pad, Twk::CArray<CLineHypothesis>& lines )
{
	TWK_ASSERT( paddedImage != nullptr );
	const Twk::CSize size = ImageSizeOf( paddedImage );
	const auto reader = Twk::CheckedCast<IGrayImageReader>( paddedImage->GetImageReader() );
	Twk::CArray<uint8_t> profile;
	for( CLineHypothesis& line : lines ) {
		SampleLineProfile( *reader, size.cx, size.cy, pad, line, profile );
		AccumulateProfile( profile, line );
		const Twk::CArray<int32_t>& sums = line.BrightnessSums;
		const size_t n = sums.size();
		// The sums have one entry more than the rows, so n - 1 is the row count; 8 rows are split
		// at entries 2 and 6 into a quarter, a half and a quarter.
		const int32_t q1 = sums[( n - 1 ) / 4];
		const int32_t q3 = sums[3 * ( n - 1 ) / 4];
		const int32_t total = sums[n - 1];
		// The extra 1 avoids a division by zero on an entirely black line, whose shares are then
		// all 0; otherwise they add up to slightly less than 1.
		const auto denominator = static_cast<float>( total + 1 );
		line.HeadShare = static_cast<float>( q1 ) / denominator;
		line.MiddleShare = static_cast<float>( q3 - q1 ) / denominator;
		line.TailShare = static_cast<float>( total - q3 ) / denominator;
	}
}

void FindLineHypotheses( const CLineFinderSettings& settings, IImage* edgeImage, Twk::CArray<CLineHypothesis>& leftLines,
	Twk::CArray<CLineHypothesis>& rightLines )
{
	TWK_ASSERT( edgeImage != nullptr && leftLines.empty() && rightLines.empty() );
	// The scan ranges fit the accumulator of an even square image only (an
	// odd one's last range reaches one column past it).
	const Twk::CSize size = ImageSizeOf( edgeImage );
	TWK_ASSERT( size.cx == size.cy && size.cy >= 2 && size.cy % 2 == 0 );
	TWK_ASSERT( settings.MaximaPerSide >= 0 && settings.PatchRadius >= 0 );
	TWK_ASSERT( settings.SideFraction > 0 && settings.SideFraction < 1 );
	int pad = 0;
	const Twk::CPtr<IImage> padded = CreatePaddedImage( edgeImage, pad );
	const Twk::CPtr<IImage> accumulator = CalculateHoughImage( padded.Ptr(), pad );
	CHoughMaximaFinder finder;
	finder.Initialize( settings.MaximaPerSide, settings.SideFraction, accumulator.Ptr(), pad );
	const int accumulatorHeight = ImageSizeOf( accumulator.Ptr() ).cy;
	// The first and last rows are left out because a maximum is compared with the rows on both
	// sides of it.
	for( int row = 1; row <= accumulatorHeight - 2; row++ ) {
		finder.ProcessRow( row );
	}
	Twk::CArray<CHoughMaximum> leftMaxima;
	Twk::CArray<CHoughMaximum> rightMaxima;
	finder.TakeMaxima( leftMaxima, rightMaxima );
	Twk::CArray<CLineHypothesis> left;
	Twk::CArray<CLineHypothesis> right;
	// Conversion must come first: the patches need HoughPoint and the profiles need Line. Patches
	// are read from the accumulator, profiles from the padded image.
	for( auto [maxima, lines] : { std::pair( &leftMaxima, &left ), std::pair( &rightMaxima, &right ) } ) {
		ConvertHoughLines( size.cy, pad, *maxima, *lines );
		CalculateHoughPatches( settings.PatchRadius, accumulator.Ptr(), *lines );
		CalculateProfileFeatures( padded.Ptr(), pad, *lines );
	}
	// Handed over only when both sides are complete, so an exception on the way leaves the
	// caller's arrays empty.
	leftLines = std::move( left );
	rightLines = std::move( right );
}

} // namespace Image::FastCrop
