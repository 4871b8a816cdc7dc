// The gray and colour components of a document page and its preview: the
// split of a colour page into Y (as ink density), Cb and Cr, optionally
// halved, the component entries in their BMP or TIFF forms, and the page
// images built from them (the colour page merged row by row on demand).
#include "image/model/ImageSize.h"
#include "image/binarization/RgbPlanes.h"
#include "image/color/ColorComponentsMerger.h"
#include "image/document/ComponentFiles.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/MappedRasterImage.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"

#include "framework/FileSystem.h"

#include <emmintrin.h>

#include <vector>

namespace Image {

namespace {

// Full-range BT.601 with 15 fractional bits; Y as ink density. Each result
// lies in 0 to 255.
inline int LumaInk( int red, int green, int blue )
{
	// Turns a colour page into component entries and builds the gray and colour page images back
	// from them. StoreColorImage shows the whole path: WriteColorComponents splits and writes, the
	// two load methods take the entries up again, and BuildPageImages wraps them. The load methods
	// must run gray first, since colour is not loaded without a gray component. The DPB_ flags in
	// params fix the file form and the chroma layout, so writing, loading and merging must see the
	// same flags. The row splits share per-thread buffers, and the preview is kept apart in an
	// entry of its own. The three luma factors add up to 32768, so white gives 255 - 255 = 0 and
	// black gives 255.
	return 255 - ( ( 9798 * red + 19235 * green + 3735 * blue + 16384 ) >> 15 );
}

inline int ChromaBlue( int red, int green, int blue )
{
	// The constant is 128 x 32768 + 16383. Pure blue gives 16384 x 255 + 4210687 = 8388607, which
	// shifts to 255; one more in the constant would give 256 and wrap to 0 in a byte. Pure yellow
	// gives 32767, which shifts to 0.
	return ( 16384 * blue - 10855 * green - 5529 * red + 4210687 ) >> 15;
}

inline int ChromaRed( int red, int green, int blue )
{
	// The factors sum to zero here too, so any gray pixel gives 128.
	return ( 16384 * red - 13720 * green - 2664 * blue + 4210687 ) >> 15;
}

// Two 16-bit factors in every 32-bit lane, the first in the low half.
inline __m128i FactorPair( int first, int second )
{
	// Going through uint16_t keeps the sign bits of a negative first factor out of the high half:
	// -5529 becomes 0xEA67, not 0xFFFFEA67, which would overwrite the second factor.
	return _mm_set1_epi32( static_cast<int>( static_cast<uint16_t>( first ) | static_cast<uint32_t>( static_cast<uint16_t>( second ) ) << 16 ) );
}

// (a x red + b x green + c x blue + constant) >> 15 of four pixels, from
// their red-green pairs and blue-zero pairs in 16-bit lanes: exact, the sums
// are whole 32-bit products.
inline __m128i Weighted( __m128i redGreen, __m128i blueZero, __m128i redGreenFactors, __m128i blueFactors, __m128i constant )
{
	return _mm_srai_epi32( _mm_add_epi32( _mm_add_epi32( _mm_madd_epi16( redGreen, redGreenFactors ), _mm_madd_epi16( blueZero, blueFactors ) ), constant ), 15 );
}

// Y, Cb and Cr of n pixels given as planes of red, green and blue; sixteen
// pixels a step in SSE2, the same values as the scalar formulas.
void YCbCrFromPlanes( const uint8_t* red, const uint8_t* green, const uint8_t* blue, CGrayColor* y, CGrayColor* cb, CGrayColor* cr, int n )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i ones = _mm_set1_epi8( -1 );
	const __m128i yRedGreen = FactorPair( 9798, 19235 );
	const __m128i yBlue = FactorPair( 3735, 0 );
	const __m128i cbRedGreen = FactorPair( -5529, -10855 );
	const __m128i cbBlue = FactorPair( 16384, 0 );
	const __m128i crRedGreen = FactorPair( 16384, -13720 );
	const __m128i crBlue = FactorPair( -2664, 0 );
	const __m128i lumaConstant = _mm_set1_epi32( 16384 );
	const __m128i chromaConstant = _mm_set1_epi32( 4210687 );
	int x = 0;
	// The loads and stores are unaligned, so rows may start anywhere. For n = 35 this loop takes
	// 32 pixels in two steps and the scalar loop the last 3; a row shorter than 16 is wholly
	// scalar.
	for( ; x + 16 <= n; x += 16 ) {
		const __m128i r8 = _mm_loadu_si128( reinterpret_cast<const __m128i*>( red + x ) );
		const __m128i g8 = _mm_loadu_si128( reinterpret_cast<const __m128i*>( green + x ) );
		const __m128i b8 = _mm_loadu_si128( reinterpret_cast<const __m128i*>( blue + x ) );
		__m128i luma16[2];
		__m128i cb16[2];
		__m128i cr16[2];
		// Each half widens eight pixels to 16 bits, and the low and high unpacks inside it give
		// four pixels each. Packing low before high puts the pixels back in their order.
		for( int half = 0; half < 2; half++ ) {
			const __m128i r16 = half == 0 ? _mm_unpacklo_epi8( r8, zero ) : _mm_unpackhi_epi8( r8, zero );
			const __m128i g16 = half == 0 ? _mm_unpacklo_epi8( g8, zero ) : _mm_unpackhi_epi8( g8, zero );
			const __m128i b16 = half == 0 ? _mm_unpacklo_epi8( b8, zero ) : _mm_unpackhi_epi8( b8, zero );
			const __m128i redGreen[2] = { _mm_unpacklo_epi16( r16, g16 ), _mm_unpackhi_epi16( r16, g16 ) };
			const __m128i blueZero[2] = { _mm_unpacklo_epi16( b16, zero ), _mm_unpackhi_epi16( b16, zero ) };
			// The packs saturate, but the results already lie in 0 to 255, so no value changes.
			// Luma is still brightness here and is inverted when it is stored.
			luma16[half] = _mm_packs_epi32( Weighted( redGreen[0], blueZero[0], yRedGreen, yBlue, lumaConstant ),
				Weighted( redGreen[1], blueZero[1], yRedGreen, yBlue, lumaConstant ) );
			cb16[half] = _mm_packs_epi32( Weighted( redGreen[0], blueZero[0], cbRedGreen, cbBlue, chromaConstant ),
				Weighted( redGreen[1], blueZero[1], cbRedGreen, cbBlue, chromaConstant ) );
			cr16[half] = _mm_packs_epi32( Weighted( redGreen[0], blueZero[0], crRedGreen, crBlue, chromaConstant ),
				Weighted( redGreen[1], blueZero[1], crRedGreen, crBlue, chromaConstant ) );
		}
		// 255 - v is every bit of v flipped.
		_mm_storeu_si128( reinterpret_cast<__m128i*>( y + x ), _mm_xor_si128( _mm_packus_epi16( luma16[0], luma16[1] ), ones ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( cb + x ), _mm_packus_epi16( cb16[0], cb16[1] ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( cr + x ), _mm_packus_epi16( cr16[0], cr16[1] ) );
	}
	// Must stay in step with the vector loop, otherwise the last columns of a row would differ
	// from the rest.
	for( ; x < n; x++ ) {
		y[x] = static_cast<CGrayColor>( LumaInk( red[x], green[x], blue[x] ) );
		cb[x] = static_cast<CGrayColor>( ChromaBlue( red[x], green[x], blue[x] ) );
		cr[x] = static_cast<CGrayColor>( ChromaRed( red[x], green[x], blue[x] ) );
	}
}

// Per-thread rows of one split: the source's planes, and per-pixel chroma.
struct CSplitScratch {
	std::vector<uint8_t> Red;
	std::vector<uint8_t> Green;
	std::vector<uint8_t> Blue;
	std::vector<uint8_t> Cb[2];
	std::vector<uint8_t> Cr[2];

	// Rows grow but do not shrink, so a split allocates only when it meets a wider row than before
	// on its thread. Growing may move the data: take pointers after this call.
	void Fit( int width )
	{
		const size_t n = static_cast<size_t>( width );
		for( std::vector<uint8_t>* row : { &Red, &Green, &Blue, &Cb[0], &Cb[1], &Cr[0], &Cr[1] } ) {
			if( row->size() < n ) {
				row->resize( n );
			}
		}
	}
};

// A second call on the same thread returns the same buffers, so results kept in them last only
// until the next split there.
CSplitScratch& Scratch( int width )
{
	thread_local CSplitScratch scratch;
	scratch.Fit( width );
	return scratch;
}

// The Y, Cb and Cr of every pixel of an RGB row, through planes in the
// scratch, which fits the width.
void SplitPixels( CSplitScratch& scratch, const CRGBColor* rgb, int width, CGrayColor* y, CGrayColor* cb, CGrayColor* cr )
{
	// The colour planes are overwritten by each call. SplitRowPairHalved can therefore call this
	// twice with one scratch, as long as the two calls get different chroma rows.
	SplitRGBRowToPlanes( rgb, scratch.Red.data(), scratch.Green.data(), scratch.Blue.data(), width );
	YCbCrFromPlanes( scratch.Red.data(), scratch.Green.data(), scratch.Blue.data(), y, cb, cr, width );
}

inline CGrayColor Byte( int value )
{
	// Narrows without clamping; the callers pass rounded means of bytes, which cannot exceed 255.
	return static_cast<CGrayColor>( value );
}

// Null gives false, so the result of a failed read can be passed in directly.
bool IsGrayOfSize( IImage* image, Twk::CSize size )
{
	return image != nullptr && image->GetColorType() == ICT_Gray && ImageSizeOf( image ) == size;
}

// Rows of one RGB source and the gray planes written from it, taken for one
// source row or pair of rows and given back planes first.
class CSplitRows {
public:
	// The readers and writers are held for the whole split, and their rows are borrowed: a pointer
	// from the methods below is not to be used after Release.
	CSplitRows( IImage* rgb, IImage* y, IImage* cb, IImage* cr ) :
		reader( GetRGBImageReader( rgb ) ),
		yWriter( GetGrayImageWriter( y ) ),
		cbWriter( GetGrayImageWriter( cb ) ),
		crWriter( GetGrayImageWriter( cr ) )
	{
	}

	const CRGBColor* Source( int row ) { return reader->GetLine( row ); }
	CGrayColor* Luma( int row ) { return yWriter->GetLineBuffer( row ); }
	CGrayColor* Cb( int row ) { return cbWriter->GetLineBuffer( row ); }
	CGrayColor* Cr( int row ) { return crWriter->GetLineBuffer( row ); }
	// Gives back the luma rows, the chroma row, then the source rows.
	void Release( int firstRow, int rows, int chromaRow )
	{
		for( int r = 0; r < rows; r++ ) {
			yWriter->ReleaseLine( firstRow + r );
		}
		cbWriter->ReleaseLine( chromaRow );
		crWriter->ReleaseLine( chromaRow );
		for( int r = 0; r < rows; r++ ) {
			reader->ReleaseLine( firstRow + r );
		}
	}

private:
	const Twk::CPtr<IRGBImageReader> reader;
	const Twk::CPtr<IGrayImageWriter> yWriter;
	const Twk::CPtr<IGrayImageWriter> cbWriter;
	const Twk::CPtr<IGrayImageWriter> crWriter;
};

// A plain info of the size and resolution.
Twk::CPtr<IImageInfo> PlainInfo( int width, int height, int resolution )
{
	return Twk::CPtr<IImageInfo>( new CImageInfo( width, height, resolution, resolution ) );
}

} // namespace

// Splits

void CImageDocumentImpl::SplitColorComponents( IImage* rgb, IImage* y, IImage* cb, IImage* cr )
{
	TWK_ASSERT( rgb != nullptr && y != nullptr && cb != nullptr && cr != nullptr );
	const Twk::CSize size = ImageSizeOf( rgb );
	TWK_ASSERT( ImageSizeOf( y ) == size && ImageSizeOf( cb ) == size && ImageSizeOf( cr ) == size );
	CSplitRows rows( rgb, y, cb, cr );
	// Fetched once before the loop, as the width is the same for all rows.
	CSplitScratch& scratch = Scratch( size.cx );
	for( int row = 0; row < size.cy; row++ ) {
		const CRGBColor* source = rows.Source( row );
		CGrayColor* luma = rows.Luma( row );
		CGrayColor* blue = rows.Cb( row );
		CGrayColor* red = rows.Cr( row );
		SplitPixels( scratch, source, size.cx, luma, blue, red );
		rows.Release( row, 1, row );
	}
}

// Halves the chroma across one row that has no partner row, while luma keeps its full width. With
// oddColumn the first pixel stands alone and pairing starts at the second: width 5 gives 0, 1-2,
// 3-4, and without it 0-1, 2-3, 4.
void CImageDocumentImpl::SplitRowHalved( const CRGBColor* rgb, int width, CGrayColor* y, CGrayColor* cb, CGrayColor* cr, bool oddColumn )
{
	CSplitScratch& scratch = Scratch( width );
	const uint8_t* blue = scratch.Cb[0].data();
	const uint8_t* red = scratch.Cr[0].data();
	SplitPixels( scratch, rgb, width, y, scratch.Cb[0].data(), scratch.Cr[0].data() );
	int x = 0;
	int k = 0;
	if( oddColumn && width > 0 ) {
		cb[0] = blue[0];
		cr[0] = red[0];
		x = 1;
		k = 1;
	}
	for( ; x + 1 < width; x += 2, k++ ) {
		// The mean rounds half up: 100 and 101 give 202 >> 1 = 101.
		cb[k] = Byte( ( blue[x] + blue[x + 1] + 1 ) >> 1 );
		cr[k] = Byte( ( red[x] + red[x + 1] + 1 ) >> 1 );
	}
	// A last column without a partner keeps its own chroma. Width 4 with oddColumn ends this way,
	// as 0, 1-2, 3, and needs three chroma values instead of two.
	if( x < width ) {
		cb[k] = blue[x];
		cr[k] = red[x];
	}
}

// Halves the chroma of two rows in both directions. The columns are grouped as in SplitRowHalved,
// so both methods fill the same number of chroma values for a width.
void CImageDocumentImpl::SplitRowPairHalved( const CRGBColor* rgb0, const CRGBColor* rgb1, int width, CGrayColor* y0, CGrayColor* y1,
	CGrayColor* cb, CGrayColor* cr, bool oddColumn )
{
	CSplitScratch& scratch = Scratch( width );
	const uint8_t* blue0 = scratch.Cb[0].data();
	const uint8_t* blue1 = scratch.Cb[1].data();
	const uint8_t* red0 = scratch.Cr[0].data();
	const uint8_t* red1 = scratch.Cr[1].data();
	SplitPixels( scratch, rgb0, width, y0, scratch.Cb[0].data(), scratch.Cr[0].data() );
	// The second row has its own chroma buffers, because the means below need both rows at once.
	SplitPixels( scratch, rgb1, width, y1, scratch.Cb[1].data(), scratch.Cr[1].data() );
	// One column: a vertical pair.
	const auto column = [&]( int x, int k ) {
		cb[k] = Byte( ( blue0[x] + blue1[x] + 1 ) >> 1 );
		cr[k] = Byte( ( red0[x] + red1[x] + 1 ) >> 1 );
	};
	int x = 0;
	int k = 0;
	if( oddColumn && width > 0 ) {
		column( 0, 0 );
		x = 1;
		k = 1;
	}
	for( ; x + 1 < width; x += 2, k++ ) {
		// Adding 2 before the shift rounds to nearest: 10, 11, 12 and 13 give 48 >> 2 = 12.
		// Averaging two rounded pair means instead could round up twice.
		cb[k] = Byte( ( blue0[x] + blue0[x + 1] + blue1[x] + blue1[x + 1] + 2 ) >> 2 );
		cr[k] = Byte( ( red0[x] + red0[x + 1] + red1[x] + red1[x + 1] + 2 ) >> 2 );
	}
	if( x < width ) {
		column( x, k );
	}
}

// With oddRow the first row stands alone, then rows go in pairs, and a row left over at the end
// stands alone too. Six rows with oddRow become 0, 1-2, 3-4, 5, which is four chroma rows.
void CImageDocumentImpl::SplitColorComponentsHalved( IImage* rgb, IImage* y, IImage* cb, IImage* cr, bool oddColumn, bool oddRow )
{
	TWK_ASSERT( rgb != nullptr && y != nullptr && cb != nullptr && cr != nullptr );
	const Twk::CSize size = ImageSizeOf( rgb );
	const Twk::CSize chroma( HalvedSide( size.cx, oddColumn ), HalvedSide( size.cy, oddRow ) );
	// The row splits write without bounds checks, so the chroma planes must have exactly the size
	// that HalvedSide gives for the same flags.
	TWK_ASSERT( ImageSizeOf( y ) == size && ImageSizeOf( cb ) == chroma && ImageSizeOf( cr ) == chroma );
	CSplitRows rows( rgb, y, cb, cr );
	const int width = size.cx;
	const int first = oddRow ? 1 : 0;
	if( oddRow ) {
		SplitRowHalved( rows.Source( 0 ), width, rows.Luma( 0 ), rows.Cb( 0 ), rows.Cr( 0 ), oddColumn );
		rows.Release( 0, 1, 0 );
	}
	const int pairs = ( size.cy - first ) / 2;
	for( int k = 0; k < pairs; k++ ) {
		const int top = first + 2 * k;
		// Row 0 has already used chroma row 0 when oddRow is set, hence the offset.
		const int chromaRow = first + k;
		const CRGBColor* source0 = rows.Source( top );
		const CRGBColor* source1 = rows.Source( top + 1 );
		CGrayColor* luma0 = rows.Luma( top );
		CGrayColor* luma1 = rows.Luma( top + 1 );
		SplitRowPairHalved( source0, source1, width, luma0, luma1, rows.Cb( chromaRow ), rows.Cr( chromaRow ), oddColumn );
		// Rows are given back after each pair, before the next ones are taken.
		rows.Release( top, 2, chromaRow );
	}
	const int left = size.cy - first - 2 * pairs;
	TWK_ASSERT( left <= 1 );
	if( left == 1 ) {
		const int last = size.cy - 1;
		const int chromaRow = chroma.cy - 1;
		SplitRowHalved( rows.Source( last ), width, rows.Luma( last ), rows.Cb( chromaRow ), rows.Cr( chromaRow ), oddColumn );
		rows.Release( last, 1, chromaRow );
	}
}

// Writing

void CImageDocumentImpl::StoreColorImage( IImage* image, bool flush )
{
	TWK_ASSERT( image != nullptr && ( image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_Color ) );
	// The page is then served from the entries just written, so what callers see is what a later
	// load would find, including any change the file form makes.
	WriteColorComponents( image, flush );
	LoadGrayComponent();
	LoadColorComponents();
	BuildPageImages();
}

void CImageDocumentImpl::WriteColorComponents( IImage* image, bool flush )
{
	TWK_ASSERT( image != nullptr );
	const TImageColorType colorType = image->GetColorType();
	TWK_ASSERT( colorType == ICT_Gray || colorType == ICT_Color );
	const bool halved = params->Has( DPB_HalvedChroma );
	const bool oddColumn = params->Has( DPB_OddChromaColumn );
	const bool oddRow = params->Has( DPB_OddChromaRow );
	const bool tiff = params->Has( DPB_CompressedComponents );
	// Whole colour counts only together with the compressed form; the load and build methods apply
	// the same two flags.
	const bool whole = tiff && params->Has( DPB_WholeColorComponent );
	const Twk::CPtr<IImageInfo> pageInfo = image->GetImageInfo();
	const int width = pageInfo->GetWidth();
	const int height = pageInfo->GetHeight();
	const int resolution = pageInfo->GetHorizontalResolution();
	const Twk::CPtr<IImageInfo> lumaInfo = PlainInfo( width, height, resolution );

	// Entries of an earlier page that this one does not replace would be
	// taken up with it.
	const auto remove = [this]( const Twk::CUnicodeString& name ) {
		const Twk::CUnicodeString path = EntryPath( name );
		if( Twk::FileSystem::AccessFile( path ) ) {
			Twk::FileSystem::Remove( path );
		}
	};
	// A gray page drops all the colour entries, a whole colour page drops Cb and Cr, and a split
	// page drops the whole colour entry. Without this a new gray page could show the colours of an
	// old one.
	if( colorType == ICT_Gray || !whole ) {
		remove( ColorComponentEntryName );
	}
	if( colorType == ICT_Gray || whole ) {
		remove( CbComponentEntryName );
		remove( CrComponentEntryName );
	}

	if( colorType == ICT_Gray ) {
		// A gray page's component is not synced: it is the page itself.
		if( tiff ) {
			WriteTiffComponentFile( image, EntryPath( GrayComponentEntryName ), whole, false );
			return;
		}
		CEntryFileWriter entry( EntryPath( GrayComponentEntryName ) );
		{
			Twk::CPtr<IImage> component = CreateBmpComponentFile( lumaInfo.Ptr(), ICT_Gray, entry );
			GetImageServices()->CopyImageContent( image, component.Ptr() );
		}
		entry.Commit( false );
		return;
	}

	if( whole ) {
		WriteTiffComponentFile( image, EntryPath( ColorComponentEntryName ), true, flush );
		return;
	}
	// The planes get one resolution for both directions, taken from the horizontal one.
	TWK_ASSERT( pageInfo->GetHorizontalResolution() == pageInfo->GetVerticalResolution() );
	// Halved chroma covers the same area with half the pixels, so its resolution is halved too,
	// rounded up: 300 gives 150 and 301 gives 151.
	const Twk::CPtr<IImageInfo> chromaInfo = halved
		? PlainInfo( HalvedSide( width, oddColumn ), HalvedSide( height, oddRow ), ( resolution + 1 ) / 2 )
		: lumaInfo;
	const auto split = [&]( IImage* y, IImage* cb, IImage* cr ) {
		if( halved ) {
			SplitColorComponentsHalved( image, y, cb, cr, oddColumn, oddRow );
		} else {
			SplitColorComponents( image, y, cb, cr );
		}
	};
	if( tiff ) {
		// The planes live in memory (or their own temporary files) until written.
		const Twk::CPtr<IImage> y( new CMappedRasterImage<CGrayColor>( HeapFirstBands, lumaInfo.Ptr(), 4 ) );
		const Twk::CPtr<IImage> cb( new CMappedRasterImage<CGrayColor>( HeapFirstBands, chromaInfo.Ptr(), 4 ) );
		const Twk::CPtr<IImage> cr( new CMappedRasterImage<CGrayColor>( HeapFirstBands, chromaInfo.Ptr(), 4 ) );
		split( y.Ptr(), cb.Ptr(), cr.Ptr() );
		WriteTiffComponentFile( y.Ptr(), EntryPath( GrayComponentEntryName ), false, flush );
		WriteTiffComponentFile( cb.Ptr(), EntryPath( CbComponentEntryName ), false, flush );
		WriteTiffComponentFile( cr.Ptr(), EntryPath( CrComponentEntryName ), false, flush );
		return;
	}
	// All three planes are filled before the first commit, so a split that throws leaves none of
	// the new entries committed.
	CEntryFileWriter yEntry( EntryPath( GrayComponentEntryName ) );
	CEntryFileWriter cbEntry( EntryPath( CbComponentEntryName ) );
	CEntryFileWriter crEntry( EntryPath( CrComponentEntryName ) );
	{
		const Twk::CPtr<IImage> y = CreateBmpComponentFile( lumaInfo.Ptr(), ICT_Gray, yEntry );
		const Twk::CPtr<IImage> cb = CreateBmpComponentFile( chromaInfo.Ptr(), ICT_Gray, cbEntry );
		const Twk::CPtr<IImage> cr = CreateBmpComponentFile( chromaInfo.Ptr(), ICT_Gray, crEntry );
		split( y.Ptr(), cb.Ptr(), cr.Ptr() );
	}
	yEntry.Commit( flush );
	cbEntry.Commit( flush );
	crEntry.Commit( flush );
}

// Taking up

void CImageDocumentImpl::LoadGrayComponent()
{
	// Released first, so a failed read leaves no component rather than the one of an earlier page.
	grayComponent.Release();
	Twk::CPtr<IImage> read;
	if( params->Has( DPB_CompressedComponents ) ) {
		if( params->Has( DPB_WholeColorComponent ) ) {
			// The whole colour entry is read as gray here; if that gives nothing, the gray entry
			// is tried, which is where a gray page is written.
			read = ReadTiffComponentFile( EntryPath( ColorComponentEntryName ), true );
		}
		if( read == nullptr ) {
			read = ReadTiffComponentFile( EntryPath( GrayComponentEntryName ), false );
		}
	} else {
		read = ReadBmpComponentFile( EntryPath( GrayComponentEntryName ) );
	}
	// An entry of another type or size is treated as missing, and then the document has neither a
	// gray nor a colour page.
	if( IsGrayOfSize( read.Ptr(), params->PageSize ) ) {
		grayComponent = read;
	}
}

// Finding no colour is normal for a gray page: the members stay null and nothing is thrown.
void CImageDocumentImpl::LoadColorComponents()
{
	cbComponent.Release();
	crComponent.Release();
	colorComponent.Release();
	if( grayComponent == nullptr ) {
		return;
	}
	Twk::CPtr<IImage> cb;
	Twk::CPtr<IImage> cr;
	if( !params->Has( DPB_CompressedComponents ) ) {
		cb = ReadBmpComponentFile( EntryPath( CbComponentEntryName ) );
		cr = ReadBmpComponentFile( EntryPath( CrComponentEntryName ) );
	} else if( !params->Has( DPB_WholeColorComponent ) ) {
		cb = ReadTiffComponentFile( EntryPath( CbComponentEntryName ), false );
		cr = ReadTiffComponentFile( EntryPath( CrComponentEntryName ), false );
	} else {
		Twk::CPtr<IImage> color = ReadTiffComponentFile( EntryPath( ColorComponentEntryName ), false );
		if( color != nullptr && color->GetColorType() == ICT_Color && ImageSizeOf( color.Ptr() ) == params->PageSize ) {
			colorComponent = color;
		}
		// In this form the single colour image replaces the Cb and Cr pair, which stays null.
		return;
	}
	const Twk::CSize page = params->PageSize;
	// The expected size follows from the page size and the flags, as in WriteColorComponents. For
	// a page 101 wide and halved, chroma of width 101 is refused.
	const Twk::CSize chroma = params->Has( DPB_HalvedChroma )
		? Twk::CSize( HalvedSide( page.cx, params->Has( DPB_OddChromaColumn ) ), HalvedSide( page.cy, params->Has( DPB_OddChromaRow ) ) )
		: page;
	// Both are taken up or neither, so BuildPageImages needs to test only one of them.
	if( IsGrayOfSize( cb.Ptr(), chroma ) && IsGrayOfSize( cr.Ptr(), chroma ) ) {
		cbComponent = cb;
		crComponent = cr;
	}
}

// Old pages are dropped first. A missing colour part leaves colorPage null while grayPage stays
// usable, and GetColorPageImage then falls back to gray.
void CImageDocumentImpl::BuildPageImages()
{
	grayPage.Release();
	colorPage.Release();
	if( grayComponent == nullptr ) {
		return;
	}
	const int resolution = params->PageResolution;
	grayPage = MakePageImage( grayComponent.Ptr() );
	// The page resolution from params replaces whatever the component file holds.
	grayPage->SetResolution( resolution, resolution );
	Twk::CPtr<IImage> color;
	if( !params->Has( DPB_WholeColorComponent ) || !params->Has( DPB_CompressedComponents ) ) {
		if( cbComponent == nullptr ) {
			return;
		}
		TWK_ASSERT( crComponent != nullptr );
		color = params->Has( DPB_HalvedChroma )
			? CreateMergedHalvedColorImage( params->Has( DPB_OddChromaColumn ), params->Has( DPB_OddChromaRow ) )
			: CreateMergedColorImage();
	} else {
		if( colorComponent == nullptr ) {
			return;
		}
		color = colorComponent;
	}
	colorPage = MakePageImage( color.Ptr() );
	colorPage->SetResolution( resolution, resolution );
}

// Needs three components of equal size, which the load methods have checked against the page size.
// The merger supplies both the image info and the rows.
Twk::CPtr<IImage> CImageDocumentImpl::CreateMergedColorImage() const
{
	const Twk::CPtr<CComponentsMerger> merger( new CComponentsMerger( grayComponent.Ptr(), cbComponent.Ptr(), crComponent.Ptr() ) );
	return GetImageServices()->CreateCachedRGBImage( merger->GetResultInfo(), merger.Ptr() );
}

Twk::CPtr<IImage> CImageDocumentImpl::CreateMergedHalvedColorImage( bool oddColumn, bool oddRow ) const
{
	// The flags must be those of the split: with the wrong parity, chroma would be spread over
	// neighbouring pixels one column or row off.
	const Twk::CPtr<CDownsampledComponentsMerger> merger(
		new CDownsampledComponentsMerger( grayComponent.Ptr(), cbComponent.Ptr(), crComponent.Ptr(), oddColumn, oddRow ) );
	return GetImageServices()->CreateCachedRGBImage( merger->GetResultInfo(), merger.Ptr() );
}

// Preview

void CImageDocumentImpl::StorePreview( IImage* image, bool flush )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() != ICT_BlackWhite );
	// The old preview is built on previewMapping, so it goes first, and both go before the entry
	// is replaced. If the write throws, the document is left without a preview in memory.
	preview.Release();
	previewMapping.Release();
	WritePreviewFile( image, flush );
	preview = ReadPreview();
}

// The preview keeps the image's own type, gray or colour, and both of its resolutions; it is not
// split into components.
void CImageDocumentImpl::WritePreviewFile( IImage* image, bool flush )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() != ICT_BlackWhite );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	CEntryFileWriter entry( EntryPath( PreviewEntryName ) );
	{
		const Twk::CPtr<IImageInfo> plain( new CImageInfo( info->GetWidth(), info->GetHeight(), info->GetHorizontalResolution(),
			info->GetVerticalResolution() ) );
		const Twk::CPtr<IImage> file = CreateBmpComponentFile( plain.Ptr(), image->GetColorType(), entry );
		GetImageServices()->CopyImageContent( image, file.Ptr() );
	}
	entry.Commit( flush );
}

Twk::CPtr<IImage> CImageDocumentImpl::ReadPreview()
{
	// Also sets the member, because the returned image is built on this mapping. Null means the
	// entry could not be read; the size is not checked here as it is for the page components.
	previewMapping = ReadBmpComponentFile( EntryPath( PreviewEntryName ) );
	if( previewMapping == nullptr ) {
		return nullptr;
	}
	return Twk::CPtr<IImage>( MakePageImage( previewMapping.Ptr() ).Ptr() );
}

} // namespace Image
