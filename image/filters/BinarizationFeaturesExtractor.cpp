// The features grid's record, version 0: the grid's own version record
// (version 0), rows and columns (int32), the record count (int32, rows x
// columns), then per record a version record (version 0), the seven int32
// fields in declaration order and the two flags (one byte each).
#include "image/filters/BinarizationFeaturesExtractor.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Containers.h"
#include "framework/Factory.h"
#include "framework/Thread.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Image {

namespace {

// The whole-patch path has this size built in: eight bands of four rows, two loads of sixteen
// pixels, shifts by 10 and 20, and 64 block means. Another value needs all of these changed with
// it.
constexpr int PatchSide = 32;
constexpr int NeighbourhoodRadius = 8;
// Version byte, seven int32 fields, two flags.
constexpr size_t RecordBytes = 1 + 7 * 4 + 2;

// Serves both storing and loading, so the order of the calls is the format itself.
void SerializeFeatures( Twk::CArchive& archive, CPatchFeatures& record )
{
	archive.SerializeVersion( 0 );
	archive.Serialize( record.StdDev );
	archive.Serialize( record.BlockStdDev );
	archive.Serialize( record.Mean );
	archive.Serialize( record.Asymmetry );
	archive.Serialize( record.HorizontalVariation );
	archive.Serialize( record.VerticalVariation );
	archive.Serialize( record.NeighbourhoodStdDev );
	archive.Serialize( record.HasContrast );
	archive.Serialize( record.IsDirectional );
}

} // namespace

class CBinarizationPatchesFeatures : public IBinarizationPatchesFeatures {
public:
	CBinarizationPatchesFeatures() = default;
	// Copies the records, so the extractor can refill its own grid on the next call without
	// touching a result already handed out.
	CBinarizationPatchesFeatures( int patchRows, int patchColumns, const std::vector<CPatchFeatures>& grid ) :
		rows( patchRows ), columns( patchColumns ), records( grid.begin(), grid.end() )
	{
	}

	Twk::CSize GetGridSize() const override { return Twk::CSize( columns, rows ); }
	// The pointer leads into the records held here, so loading another grid into this object ends
	// its use.
	const CPatchFeatures* GetFeatures( int row, int column ) const override
	{
		TWK_ASSERT( row >= 0 && row < rows && column >= 0 && column < columns );
		return &records[static_cast<size_t>( row ) * columns + column];
	}
	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t rows = 0;
	int32_t columns = 0;
	Twk::CArray<CPatchFeatures> records;
};

TWK_REGISTER_CLASS( CBinarizationPatchesFeatures, u"Image.CBinarizationPatchesFeatures" );

void CBinarizationPatchesFeatures::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		archive << rows << columns << static_cast<int32_t>( records.size() );
		for( CPatchFeatures& record : records ) {
			SerializeFeatures( archive, record );
		}
		return;
	}
	int32_t newRows = 0;
	int32_t newColumns = 0;
	int32_t count = 0;
	archive >> newRows >> newColumns >> count;
	// The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and agree with a
	// count of 0.
	if( newRows < 0 || newColumns < 0 || count < 0 || static_cast<int64_t>( newRows ) * newColumns != count ) {
		archive.ThrowBadArchive();
	}
	// Comes before the allocation, so that a count refused here never sizes the array.
	archive.CheckCount( static_cast<uint64_t>( count ), RecordBytes );
	Twk::CArray<CPatchFeatures> newRecords( static_cast<size_t>( count ) );
	for( CPatchFeatures& record : newRecords ) {
		SerializeFeatures( archive, record );
	}
	// The members change only after every record has been read; a failure on the way leaves the
	// old grid whole.
	rows = newRows;
	columns = newColumns;
	records.swap( newRecords );
}

// Extract fills the members for one image and runs the passes in order: patch statistics,
// neighbourhood means, flags. The finished grid is copied into the result object. Only the table
// of roots carries over to later calls with its contents in use.
class CPatchFeaturesExtractor : public IPatchFeaturesExtractor {
public:
	void Extract( Twk::CPtr<IBinarizationPatchesFeatures>& features, IImage* image, int minimumSide ) override;

private:
	// One call at a time: a call keeps its state in the members, so a second
	// caller waits for the first.
	Twk::CCriticalSection callSection;
	Twk::CPtr<IImage> source;
	Twk::CPtr<IImage> gray;
	Twk::CPtr<IImageInfo> info;
	int width = 0;
	int height = 0;
	int columns = 0;
	int rows = 0;
	std::vector<CPatchFeatures> grid;
	std::vector<uint16_t> squareRoots;

	void BuildSquareRoots();
	// Floor of the square root by table. Values above 16383 all give 127; the value must not be
	// negative, as nothing holds it from below before it becomes an index.
	int Root( int64_t value ) const { return squareRoots[static_cast<size_t>( std::min<int64_t>( value, 16383 ) )]; }
	void MeasurePatchRow( int row, const CGrayColor* const* lines );
	void MeasureFullPatch( CPatchFeatures& record, const CGrayColor* const* lines, int x0 );
	void MeasurePatch( CPatchFeatures& record, const CGrayColor* const* lines, int x0, int w, int h );
	// The block statistics of the means of a grid of blocks, row-major.
	void SetBlockFeatures( CPatchFeatures& record, const int* blockMeans, int blocksWide, int blocksHigh );
	void SetNeighbourhoods();
	void SetFlags();
};

TWK_REGISTER_CLASS( CPatchFeaturesExtractor, u"Image.CPatchFeaturesExtractor" );

// Fills the table on the first call only; Extract calls it under the lock. The root never falls as
// i grows, so one pass does: at i = 15 it is 3, and at 16 the test 4 * 4 <= 16 moves it to 4.
void CPatchFeaturesExtractor::BuildSquareRoots()
{
	if( !squareRoots.empty() ) {
		return;
	}
	squareRoots.resize( 16384 );
	int root = 0;
	for( int i = 0; i < 16384; i++ ) {
		while( ( root + 1 ) * ( root + 1 ) <= i ) {
			root++;
		}
		squareRoots[static_cast<size_t>( i )] = static_cast<uint16_t>( root );
	}
}

void CPatchFeaturesExtractor::Extract( Twk::CPtr<IBinarizationPatchesFeatures>& features, IImage* image, int minimumSide )
{
	TWK_ASSERT( image != nullptr && minimumSide >= 1 );
	const Twk::CPtr<IImageInfo> imageInfo = image->GetImageInfo();
	TWK_ASSERT( imageInfo->GetWidth() >= minimumSide && imageInfo->GetHeight() >= minimumSide );
	// The checks above use locals only; from here on the members are written, so the lock has to
	// be held until the result is made.
	const Twk::CCriticalSectionLock turn( callSection );
	source = image;
	info = imageInfo;
	width = info->GetWidth();
	height = info->GetHeight();
	// Rounded up, so the edge patches may be smaller: a width of 70 gives ( 70 + 31 ) / 32 = 3
	// columns, the last 6 pixels wide.
	columns = ( width + PatchSide - 1 ) / PatchSide;
	rows = ( height + PatchSide - 1 ) / PatchSide;
	// Resets every record, which matters for the flags: SetFlags skips many patches and relies on
	// their being false already.
	grid.assign( static_cast<size_t>( rows ) * columns, CPatchFeatures() );
	BuildSquareRoots();
	// A black-white image is not converted and so fails the assertion below.
	gray = image->GetColorType() == ICT_Color ? ConvertColorityToGray( image, nullptr ) : source;
	TWK_ASSERT( gray->GetColorType() == ICT_Gray );

	const auto reader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
	// The lines of one row of patches. In a lower last row only the first bottom - top entries are
	// set, and MeasurePatchRow works out the same height to stay within them.
	const CGrayColor* lines[PatchSide];
	for( int row = 0; row < rows; row++ ) {
		const int top = row * PatchSide;
		const int bottom = std::min( top + PatchSide, height );
		for( int y = top; y < bottom; y++ ) {
			lines[y - top] = reader->GetLine( y );
		}
		MeasurePatchRow( row, lines );
		// The lines are released only after the whole row of patches is measured, as the measuring
		// reads through these pointers.
		for( int y = top; y < bottom; y++ ) {
			reader->ReleaseLine( y );
		}
	}
	// The neighbourhood means need StdDev of patches further down the grid, and the flags need
	// those means, so neither step can join the loop above.
	SetNeighbourhoods();
	SetFlags();
	features = Twk::CPtr<IBinarizationPatchesFeatures>( new CBinarizationPatchesFeatures( rows, columns, grid ) );
}

void CPatchFeaturesExtractor::MeasurePatchRow( int row, const CGrayColor* const* lines )
{
	const int h = std::min( PatchSide, height - row * PatchSide );
	for( int column = 0; column < columns; column++ ) {
		const int x0 = column * PatchSide;
		const int w = std::min( PatchSide, width - x0 );
		CPatchFeatures& record = grid[static_cast<size_t>( row ) * columns + column];
		if( w == PatchSide && h == PatchSide ) {
			MeasureFullPatch( record, lines, x0 );
		} else {
			MeasurePatch( record, lines, x0, w, h );
		}
	}
}

// Handles the cropped patches at the right and bottom edges. Every pixel counts in Mean and
// StdDev, but only whole 4 x 4 blocks enter the block features: a patch 6 wide has one block
// across and its last two columns are left out of them.
void CPatchFeaturesExtractor::MeasurePatch( CPatchFeatures& record, const CGrayColor* const* lines, int x0, int w, int h )
{
	int64_t sum = 0;
	int64_t squares = 0;
	for( int y = 0; y < h; y++ ) {
		for( int x = x0; x < x0 + w; x++ ) {
			const int p = lines[y][x];
			sum += p;
			squares += p * p;
		}
	}
	const int64_t n = static_cast<int64_t>( w ) * h;
	record.Mean = static_cast<int32_t>( sum / n );
	// Both quotients are floored before the subtraction. The mean of squares is never below the
	// square of the mean, so the index is not negative. A patch half 0 and half 255 gives 32512 -
	// 16256 = 16256, root 127.
	record.StdDev = Root( squares / n - sum * sum / ( n * n ) );
	const int blocksWide = w / 4;
	const int blocksHigh = h / 4;
	// Enough for the largest patch, 8 x 8 blocks.
	int means[64];
	for( int by = 0; by < blocksHigh; by++ ) {
		for( int bx = 0; bx < blocksWide; bx++ ) {
			int block = 0;
			for( int y = 4 * by; y < 4 * by + 4; y++ ) {
				for( int x = x0 + 4 * bx; x < x0 + 4 * bx + 4; x++ ) {
					block += lines[y][x];
				}
			}
			// Rounds to the nearest, halves up: a block sum of 24 gives 32 >> 4 = 2, a sum of 23
			// gives 1.
			means[by * blocksWide + bx] = ( block + 8 ) >> 4;
		}
	}
	SetBlockFeatures( record, means, blocksWide, blocksHigh );
}

// The same values for a whole 32 x 32 patch, sixteen pixels at a time: per
// band of four rows the column sums in 16 bits, the squares through
// multiply-add; the block sums from pairs of column sums.
void CPatchFeaturesExtractor::MeasureFullPatch( CPatchFeatures& record, const CGrayColor* const* lines, int x0 )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i ones = _mm_set1_epi16( 1 );
	__m128i squares = zero;
	int means[64];
	int64_t sum = 0;
	for( int band = 0; band < 8; band++ ) {
		// Columns 0 to 31 in four groups of eight, cleared for each band. Four rows of 255 make
		// 1020, well within the signed 16 bits that the multiply-add below expects.
		__m128i columnSums[4] = { zero, zero, zero, zero };
		for( int y = 4 * band; y < 4 * band + 4; y++ ) {
			const CGrayColor* line = lines[y] + x0;
			for( int half = 0; half < 2; half++ ) {
				const __m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i*>( line + 16 * half ) );
				const __m128i low = _mm_unpacklo_epi8( bytes, zero );
				const __m128i high = _mm_unpackhi_epi8( bytes, zero );
				columnSums[2 * half] = _mm_add_epi16( columnSums[2 * half], low );
				columnSums[2 * half + 1] = _mm_add_epi16( columnSums[2 * half + 1], high );
				// Each of the four lanes gathers 256 squares over the patch, at most 256 * 65025 =
				// 16646400, so 32 bits are enough.
				squares = _mm_add_epi32( squares, _mm_add_epi32( _mm_madd_epi16( low, low ), _mm_madd_epi16( high, high ) ) );
			}
		}
		// Each 32-bit lane: two neighbouring columns; two lanes make a block.
		alignas( 16 ) int32_t pairs[16];
		for( int i = 0; i < 4; i++ ) {
			// Multiplying by ones adds neighbouring 16-bit sums into 32-bit lanes; block 3,
			// columns 12 to 15, is then pairs[6] + pairs[7].
			_mm_store_si128( reinterpret_cast<__m128i*>( pairs + 4 * i ), _mm_madd_epi16( columnSums[i], ones ) );
		}
		for( int block = 0; block < 8; block++ ) {
			const int blockSum = pairs[2 * block] + pairs[2 * block + 1];
			sum += blockSum;
			means[band * 8 + block] = ( blockSum + 8 ) >> 4;
		}
	}
	alignas( 16 ) int32_t squareLanes[4];
	_mm_store_si128( reinterpret_cast<__m128i*>( squareLanes ), squares );
	const int64_t squareSum = static_cast<int64_t>( squareLanes[0] ) + squareLanes[1] + squareLanes[2] + squareLanes[3];
	// The patch has 1024 = 2^10 pixels, so the shifts are the divisions by n and n * n in
	// MeasurePatch, with the same floors. The sum reaches 261120, whose square needs the 64 bits.
	record.Mean = static_cast<int32_t>( sum >> 10 );
	record.StdDev = Root( ( squareSum >> 10 ) - ( ( sum * sum ) >> 20 ) );
	SetBlockFeatures( record, means, 8, 8 );
}

// Reads record.Mean, so the caller must have set it first; both measuring methods do.
void CPatchFeaturesExtractor::SetBlockFeatures( CPatchFeatures& record, const int* blockMeans, int blocksWide, int blocksHigh )
{
	record.HorizontalVariation = 0;
	record.VerticalVariation = 0;
	record.BlockStdDev = 0;
	record.Asymmetry = 0;
	const int blocks = blocksWide * blocksHigh;
	// A patch less than 4 pixels wide or high has no whole block; it keeps the zeros and avoids
	// the division by 0.
	if( blocks == 0 ) {
		return;
	}
	int64_t upper = 0;
	int64_t lower = 0;
	for( int by = 0; by < blocksHigh; by++ ) {
		for( int bx = 0; bx < blocksWide; bx++ ) {
			const int mean = blockMeans[by * blocksWide + bx];
			if( bx > 0 ) {
				record.HorizontalVariation += std::abs( mean - blockMeans[by * blocksWide + bx - 1] );
			}
			if( by > 0 ) {
				record.VerticalVariation += std::abs( mean - blockMeans[( by - 1 ) * blocksWide + bx] );
			}
			// Deviations are taken from the mean of all the patch's pixels, not from the mean of
			// the blocks, so the two sides need not balance.
			const int d = mean - record.Mean;
			( d >= 0 ? upper : lower ) += d * d;
		}
	}
	// With a patch mean of 20 and two blocks of 30 and 14, upper is 100 and lower 36: a = 32 and v
	// = 68, which gives Asymmetry 5 and BlockStdDev 8. The sign is put back outside Root, as the
	// table takes no negative value.
	const int64_t a = ( upper - lower ) / blocks;
	const int64_t v = ( upper + lower ) / blocks;
	record.BlockStdDev = Root( v );
	record.Asymmetry = a >= 0 ? Root( a ) : -Root( -a );
}

// Two-dimensional prefix sums of StdDev, one window sum per patch.
void CPatchFeaturesExtractor::SetNeighbourhoods()
{
	// One extra row and column of zeros stand before the grid, so windows touching the top or left
	// edge need no case of their own.
	const size_t stride = static_cast<size_t>( columns ) + 1;
	std::vector<int64_t> prefix( stride * ( static_cast<size_t>( rows ) + 1 ), 0 );
	for( int r = 0; r < rows; r++ ) {
		int64_t rowSum = 0;
		for( int c = 0; c < columns; c++ ) {
			rowSum += grid[static_cast<size_t>( r ) * columns + c].StdDev;
			// The entry at ( r + 1, c + 1 ) is the sum of StdDev over rows 0 to r and columns 0 to
			// c.
			prefix[( r + 1 ) * stride + c + 1] = prefix[r * stride + c + 1] + rowSum;
		}
	}
	for( int r = 0; r < rows; r++ ) {
		// The window is half open and cut at the grid's edges: in row 2 of 30 it covers rows 0 to
		// 10. Dividing by the patches really inside keeps the mean from sinking near the edges.
		const int r0 = std::max( r - NeighbourhoodRadius, 0 );
		const int r1 = std::min( r + NeighbourhoodRadius + 1, rows );
		for( int c = 0; c < columns; c++ ) {
			const int c0 = std::max( c - NeighbourhoodRadius, 0 );
			const int c1 = std::min( c + NeighbourhoodRadius + 1, columns );
			// The corner above and to the left is taken away twice, so it is added back once.
			const int64_t total = prefix[r1 * stride + c1] - prefix[r0 * stride + c1] - prefix[r1 * stride + c0] + prefix[r0 * stride + c0];
			const int64_t count = static_cast<int64_t>( r1 - r0 ) * ( c1 - c0 );
			grid[static_cast<size_t>( r ) * columns + c].NeighbourhoodStdDev = static_cast<int32_t>( total / count );
		}
	}
}

void CPatchFeaturesExtractor::SetFlags()
{
	// The last row and the last column are left out, whether or not their patches are whole; their
	// flags stay false.
	for( int r = 0; r + 1 < rows; r++ ) {
		for( int c = 0; c + 1 < columns; c++ ) {
			CPatchFeatures& record = grid[static_cast<size_t>( r ) * columns + c];
			// A patch much flatter than its surroundings gets no flags: with a neighbourhood mean
			// of 20 a StdDev of 13 is passed over and 15 goes on.
			if( 0.7 * record.NeighbourhoodStdDev > record.StdDev ) {
				continue;
			}
			const double blockStdDev = record.BlockStdDev;
			// As BlockStdDev is whole, 26 or more is enough alone; from 7 to 25 the blocks must
			// also lean to one side, dark or light. At 10, an Asymmetry of 6 or -6 passes and 5
			// does not.
			record.HasContrast = blockStdDev > 25.6 || ( blockStdDev > 6.4 && std::abs( record.Asymmetry ) > 0.5 * blockStdDev );
			if( record.HasContrast ) {
				// One variation must be more than twice the other: 100 against 49 is directional,
				// 100 against 50 is not.
				record.IsDirectional = 0.5 * record.VerticalVariation > record.HorizontalVariation ||
									   0.5 * record.HorizontalVariation > record.VerticalVariation;
			}
		}
	}
}

} // namespace Image
