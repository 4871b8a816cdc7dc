// The field-marking image data, its projections, transposition and slant
// correction, and the range searches of the field-marking finders.
#include "image/forms/FieldMarkingTools.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Rational.h"

#include <algorithm>
#include <climits>

namespace Image {

namespace {

// Turns the run lines of a black-white field into projections, and these into candidate columns
// and measured lines. The image data locks its rows and computes projections and the transposition
// on first need. Candidate finders read its column projection and give ranges; FindLinesInRanges
// measures one line in a range's window, after FindTeethTop when the top is unknown, and
// RebuildRanges puts the ranges in grid order. Work along rows is done as column work on the
// transposition.
void CheckBlackWhite( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( image->GetColorType() == ICT_BlackWhite );
}

// Adds every run of the line to the difference array: +1 at Start, -1 at
// End + 1.
template<class T>
void AddRuns( T* difference, const CRleStroke* line )
{
	for( ; !IsTerminator( *line ); line++ ) {
		difference[line->Start]++;
		difference[line->End + 1]--;
	}
}

// Running sums of the difference array, in place.
template<class T>
void Accumulate( T* values, int count )
{
	T sum = 0;
	for( int i = 0; i < count; i++ ) {
		sum = static_cast<T>( sum + values[i] );
		values[i] = sum;
	}
}

// The projection of rows first to end - 1 read through getLine. The counts
// of at most 32766 rows fit 16 bits, and so do the partial sums of the
// difference array taken modulo 2^16.
template<class GetLine>
void ProjectRows( CProfile& profile, int width, int first, int end, GetLine getLine )
{
	// A run may end at width, and its -1 then goes to entry width + 1, hence the two extra
	// entries. A run from 2 to 5 puts +1 at 2 and -1 at 6, so entries 2 to 5 count it.
	profile.SetSize( width + 2 );
	std::fill( profile.Ptr(), profile.Ptr() + profile.Size(), uint16_t{ 0 } );
	uint16_t* values = profile.Ptr();
	for( int y = first; y < end; y++ ) {
		for( const CRleStroke* run = getLine( y ); !IsTerminator( *run ); run++ ) {
			values[run->Start]++;
			values[run->End + 1]--;
		}
	}
	Accumulate( values, profile.Size() );
}

// The rounded half-up value of t * n / d, d > 0.
int RoundedShift( int64_t t, int64_t n, int64_t d )
{
	const int64_t numerator = 2 * t * n + d;
	const int64_t denominator = 2 * d;
	int64_t quotient = numerator / denominator;
	// Division truncates toward zero, so a negative inexact quotient is lowered to get the floor.
	// For -2/3 the numerator is -1 and the denominator 6: 0 becomes -1. For -3/2 it is -4 / 4,
	// exactly -1, so halves go up.
	if( numerator % denominator != 0 && numerator < 0 ) {
		quotient--;
	}
	return static_cast<int>( quotient );
}

} // namespace

Twk::CPtr<IImage> TransposeBlackWhite( IImage* image )
{
	const Twk::CPtr<IAlgorithm> transposition = CreateAlgorithm( u"Image.BWImageTransposingTransformer", nullptr );
	return ApplyAlgorithm( image, transposition.Ptr(), nullptr );
}

void CMarkingLine::AddPiece( const Twk::CRect& piece )
{
	Pieces.push_back( piece );
	// Bounds follows only pieces added here; one pushed straight into Pieces would leave it
	// behind.
	Bounds = Twk::CRect::Union( Bounds, piece );
}

CFieldMarkingImageData::CFieldMarkingImageData( IImage* source ) : CFieldMarkingImageData( source, nullptr ) {}

CFieldMarkingImageData::CFieldMarkingImageData( IImage* source, IImage* transposed ) : image( source ), transposedImage( transposed )
{
	CheckBlackWhite( source );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	reader = GetTypedImageReader<CRleStroke>( source );
	// With the room reserved first, push_back cannot fail after a row is locked, so every locked
	// row is in lines and can be released.
	lines.reserve( static_cast<size_t>( height ) );
	try {
		for( int y = 0; y < height; y++ ) {
			lines.push_back( reader->GetLine( y ) );
		}
	} catch( ... ) {
		// A constructor that throws gets no destructor call, so the rows locked so far must be
		// released here.
		ReleaseLines();
		throw;
	}
}

CFieldMarkingImageData::~CFieldMarkingImageData()
{
	ReleaseLines();
}

void CFieldMarkingImageData::ReleaseLines() noexcept
{
	// lines holds exactly the locked rows, from 0 up, so the index is the row number. A failing
	// release is reported and the loop goes on to the next row.
	for( size_t y = 0; y < lines.size(); y++ ) {
		try {
			reader->ReleaseLine( static_cast<int>( y ) );
		} catch( const std::exception& error ) {
			Twk::ReportFault( __FILE__, __LINE__, error.what() );
		}
	}
	lines.clear();
}

const CProfile& CFieldMarkingImageData::GetColumnProfile()
{
	// Empty means not computed: a computed profile has at least two entries, even for an image of
	// no width.
	if( columnProfile.IsEmpty() ) {
		ProjectRows( columnProfile, width, 0, height, [this]( int y ) { return lines[static_cast<size_t>( y )]; } );
	}
	return columnProfile;
}

const CProfile& CFieldMarkingImageData::GetRowProfile()
{
	if( rowProfile.IsEmpty() ) {
		if( transposedData != nullptr ) {
			// The transposed data reads its locked lines: no reader to take.
			rowProfile = transposedData->GetColumnProfile();
		} else {
			// The transposition has width rows, and its column projection is this image's row
			// projection.
			ComputeColumnProfile( rowProfile, EnsureTransposedImage(), 0, width );
		}
	}
	return rowProfile;
}

IImage* CFieldMarkingImageData::EnsureTransposedImage()
{
	if( transposedImage == nullptr ) {
		transposedImage = TransposeBlackWhite( image.Ptr() );
	}
	return transposedImage.Ptr();
}

Twk::CPtr<CFieldMarkingImageData> CFieldMarkingImageData::GetTransposedData()
{
	if( transposedData == nullptr ) {
		transposedData = CreateTransposedData();
	}
	return transposedData;
}

Twk::CPtr<CFieldMarkingImageData> CFieldMarkingImageData::CreateTransposedData()
{
	// The new data holds this image, not this data: two data pointing at each
	// other would never be freed.
	const Twk::CPtr<CFieldMarkingImageData> data( new CFieldMarkingImageData( EnsureTransposedImage(), image.Ptr() ) );
	// Rows and columns change places, so the profiles cross over. One not yet computed stays empty
	// and is made by the new data when asked for.
	if( !columnProfile.IsEmpty() ) {
		data->rowProfile = columnProfile;
	}
	if( !rowProfile.IsEmpty() ) {
		data->columnProfile = rowProfile;
	}
	return data;
}

// Moving a column down is moving a row of the transposition right, which only shifts run ends.
// With slant 1/2, column 3 moves by 1.5, rounded to 2. The shifted image is transposed back and
// also kept as the new data's transposition.
Twk::CPtr<CFieldMarkingImageData> CFieldMarkingImageData::CreateSlantCorrectedData( const Twk::rational& slant, Twk::CArray<int>& shifts )
{
	IImage* transposed = EnsureTransposedImage();
	const Twk::CPtr<IImageInfo> transposedInfo = transposed->GetImageInfo();
	const Twk::CPtr<IImage> sheared = GetImageServices()->CreateBWMemoryImage( transposedInfo.Ptr() );
	const Twk::CPtr<IImageInfo> shearedInfo = sheared->GetImageInfo();
	const int rowWidth = shearedInfo->GetWidth();
	const int rowCount = shearedInfo->GetHeight();
	TWK_ASSERT( rowWidth == transposedInfo->GetWidth() && rowCount == transposedInfo->GetHeight() );
	shifts.assign( static_cast<size_t>( rowCount ), 0 );
	{
		// Row t of the transposition is column t of the field.
		const Twk::CPtr<IRLEImageReader> rows = GetTypedImageReader<CRleStroke>( transposed );
		const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( sheared.Ptr() );
		for( int t = 0; t < rowCount; t++ ) {
			const int shift = RoundedShift( t, slant.Numerator(), slant.Denominator() );
			shifts[static_cast<size_t>( t )] = shift;
			const CRleStroke* line = rows->GetLine( t );
			CRleStroke* out = writer->GetLineBuffer( t );
			for( ; !IsTerminator( *line ); line++ ) {
				// Runs are cut at the image edges: with rowWidth 100 and shift 3, a run from 95 to
				// 99 becomes 98 to 100. One pushed out entirely has start >= end and is dropped.
				const int64_t start = std::max<int64_t>( int64_t{ line->Start } + shift, 0 );
				const int64_t end = std::min<int64_t>( int64_t{ line->End } + shift, rowWidth );
				if( start < end ) {
					*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
				}
			}
			*out++ = RleTerminator;
			rows->ReleaseLine( t );
			// out stands past the terminator, so the committed line includes it.
			writer->CommitLine( t, out );
			writer->ReleaseLine( t );
		}
	}
	// The block above has ended, so the reader and writer are gone before the sheared image is
	// read.
	const Twk::CPtr<IImage> corrected = TransposeBlackWhite( sheared.Ptr() );
	return Twk::CPtr<CFieldMarkingImageData>( new CFieldMarkingImageData( corrected.Ptr(), sheared.Ptr() ) );
}

bool CFieldMarkingImageData::GetRowExtents( const Twk::CRect& rect, Twk::CArray<int>& minStarts, Twk::CArray<int>& maxEnds ) const
{
	TWK_ASSERT( rect.top >= 0 && rect.top <= height );
	TWK_ASSERT( rect.bottom >= 0 && rect.bottom <= height );
	minStarts.clear();
	maxEnds.clear();
	bool taken = false;
	for( int y = rect.top; y < rect.bottom; y++ ) {
		int least = INT_MAX;
		int largest = INT_MIN;
		// Stopping at the first Start beyond rect.right relies on runs ordered from left to right.
		// Runs that only touch the rectangle count too: with rect.left 10, a run from 5 to 10 is
		// taken. The extents are not clipped to the rectangle.
		for( const CRleStroke* run = lines[static_cast<size_t>( y )]; !IsTerminator( *run ) && run->Start <= rect.right; run++ ) {
			if( run->End >= rect.left ) {
				least = std::min<int>( least, run->Start );
				largest = std::max<int>( largest, run->End );
				taken = true;
			}
		}
		minStarts.push_back( least );
		maxEnds.push_back( largest );
	}
	return taken;
}

void ComputeColumnProfile( CProfile& profile, IImage* image, int first, int end )
{
	CheckBlackWhite( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( first >= 0 && end <= info->GetHeight() && first <= end );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	ProjectRows( profile, info->GetWidth(), first, end, [&]( int y ) {
		// ProjectRows is done with a row when it asks for the next, so one row is locked at a
		// time; the last is released after the loop.
		if( y > first ) {
			reader->ReleaseLine( y - 1 );
		}
		return reader->GetLine( y );
	} );
	if( end > first ) {
		reader->ReleaseLine( end - 1 );
	}
}

void ComputeColumnProfileOverRanges( Twk::CArray<int>& profile, IImage* image, const CCandidateRanges& ranges )
{
	CheckBlackWhite( image );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int height = info->GetHeight();
	profile.assign( static_cast<size_t>( info->GetWidth() ) + 2, 0 );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	for( const CCandidateRange& range : ranges ) {
		// Last is left out because a range found from a projection ends on the first white: a run
		// from 10 to 13 gives the range 10 to 13, and rows 10, 11 and 12 are read.
		const int end = std::min( range.Last, height );
		for( int y = std::max( range.First, 0 ); y < end; y++ ) {
			AddRuns( profile.data(), reader->GetLine( y ) );
			reader->ReleaseLine( y );
		}
	}
	Accumulate( profile.data(), static_cast<int>( profile.size() ) );
}

// Walks up from just above the bottom line until the black in the ranges' columns falls sharply.
// Full teeth give about Thickness times the number of ranges: 4 and 10 give threshold 40, so a
// fall of more than 20 over 5 rows is the top, while a count below 13 without such a fall gives
// -1.
int FindTeethTop( const CSearchBand& band, const CCandidateRanges& ranges )
{
	TWK_ASSERT( band.Data != nullptr );
	Twk::CArray<int> p;
	ComputeColumnProfileOverRanges( p, band.Data->EnsureTransposedImage(), ranges );
	const int threshold = band.Thickness * ranges.Size();
	const int third = threshold / 3;
	const int step = std::max( band.Thickness / 2, 5 );
	int y = std::min( band.Bottom - band.Thickness, static_cast<int>( p.size() ) - 1 );
	if( y < 0 || y - step < 0 ) {
		return -1;
	}
	for( ;; ) {
		if( p[y] - p[y - step] > threshold / 2 ) {
			break;
		}
		if( p[y] < third ) {
			return -1;
		}
		y--;
		if( y - step < 0 ) {
			return -1;
		}
	}
	int best = y - step;
	// The fall lies somewhere within step rows; the steepest single rise places it, the upper one
	// on a tie. The result is the row below that rise, the first one of the teeth.
	for( int i = y - step + 1; i < y; i++ ) {
		if( p[i + 1] - p[i] > p[best + 1] - p[best] ) {
			best = i;
		}
	}
	return best + 1;
}

bool FindLinesInRanges( CSearchBand& band, const CCandidateRanges& ranges, Twk::CArray<CMarkingLine>& lines )
{
	TWK_ASSERT( band.Data != nullptr );
	lines.clear();
	band.FoundTop = band.Top;
	if( band.FoundTop == -1 ) {
		band.FoundTop = FindTeethTop( band, ranges );
		if( band.FoundTop == -1 ) {
			return false;
		}
	}
	TWK_ASSERT( band.Bottom > band.FoundTop );
	CProfile q;
	ComputeColumnProfile( q, band.Data->GetImage(), band.FoundTop, band.Bottom );
	const int width = band.Data->GetWidth();
	const int t = band.Thickness;
	// A range without black in its window adds no line, so lines can be shorter than ranges and an
	// index in one does not fit the other.
	for( const CCandidateRange& range : ranges ) {
		const int x0 = std::max( range.First - t, 0 );
		const int x1 = std::min( width, range.Last + t );
		// A range t or more columns outside the image has an empty window.
		if( x0 >= x1 ) {
			continue;
		}
		int peak = x0;
		for( int x = x0 + 1; x < x1; x++ ) {
			if( q[x] > q[peak] ) {
				peak = x;
			}
		}
		if( q[peak] == 0 ) {
			continue;
		}
		// The line grows from its peak while counts stay at two thirds or more: peak 30 gives
		// limit 20. As the projection counts the first white too, solid black columns 10 to 12
		// give l 10, r 14 and Thickness 4 when the window reaches that far.
		const int limit = 2 * q[peak] / 3;
		int l = peak;
		while( l > x0 && q[l - 1] >= limit ) {
			l--;
		}
		int r = peak + 1;
		while( r < x1 && q[r] >= limit ) {
			r++;
		}
		const Twk::CRect bounds( l, band.FoundTop, r, band.Bottom );
		TWK_ASSERT( !bounds.IsEmpty() );
		CMarkingLine& line = lines.emplace_back();
		line.Thickness = r - l;
		line.AddPiece( bounds );
	}
	return true;
}

void RebuildRanges( const CSearchBand& band, CCandidateRanges& ranges, const CGridPositions& grid )
{
	CCandidateRanges rebuilt;
	const int t = band.Thickness;
	for( const CGridPosition& position : grid ) {
		if( position.RangeIndex != -1 ) {
			TWK_ASSERT( position.RangeIndex >= 0 && position.RangeIndex < ranges.Size() );
			rebuilt.Add( ranges[position.RangeIndex] );
		} else {
			// Position 50 with Thickness 4 gives the range 48 to 52.
			const int first = position.Position - t / 2;
			rebuilt.Add( CCandidateRange{ first, first + t, 1 } );
		}
	}
	// Replaced only at the end, since the loop reads the old ranges by index. Ranges that no
	// position names are lost, and the grid's RangeIndex values still refer to the old order.
	ranges = std::move( rebuilt );
}

CNaiveCandidatesFinder::CNaiveCandidatesFinder( CFieldMarkingImageData* source, const Twk::CRect& searched ) : rect( searched )
{
	TWK_ASSERT( source != nullptr );
	TWK_ASSERT( !rect.IsEmpty() && rect.left >= 0 && rect.top >= 0 && rect.right <= source->GetWidth() && rect.bottom <= source->GetHeight() );
	if( rect == Twk::CRect( 0, 0, source->GetWidth(), source->GetHeight() ) ) {
		// The cut of the whole image is the image: its data serves as it is.
		data = source;
	} else {
		const Twk::CPtr<IImage> cut = CutRect( source->GetImage(), rect, nullptr );
		// The cut has its own origin, so columns of this data are relative to rect.left.
		data = Twk::CPtr<CFieldMarkingImageData>( new CFieldMarkingImageData( cut.Ptr() ) );
	}
}

CNaiveCandidatesFinder::~CNaiveCandidatesFinder() = default;

void CNaiveCandidatesFinder::FindCandidates( CCandidateRanges& ranges ) const
{
	const CProfile& profile = data->GetColumnProfile();
	const int count = profile.Size();
	for( int a = 0; a < count; ) {
		if( !IsCandidate( profile[a] ) ) {
			a++;
			continue;
		}
		int b = a + 1;
		while( b < count && IsCandidate( profile[b] ) ) {
			b++;
		}
		// Adding rect.left returns to the field's columns. The two extra entries are scanned too,
		// so a range can end past the rectangle: with rect.left 100, width 20 and the last run
		// ending at 15, the gaps finder gives 116 to 121.
		ranges.Add( CCandidateRange{ rect.left + a, rect.left + b - 1, 1 } );
		a = b;
	}
}

} // namespace Image
