// The last steps of the colority layers split: the expanded colority map (the
// weight of every pixel as part of a colour object) and the three layers
// blended from it with a 15-bit table.
#include "image/color/ColorityLayersSplitter.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <atomic>
#include <immintrin.h>
#include <mutex>

namespace Image {

namespace {

// Turns colority into per-pixel weights and blends the output layers with them. ExpandColorityMap
// passes both maps through a sliding window of three weakened rows, takes column maxima and then
// row maxima, and so gets 3 by 3 maxima that decide where colour may spread; vector versions do
// the first columns and plain loops finish the row. RenderLayers then uses each weight as an index
// into a shared table, which is filled once on first use and only read afterwards. Rows must be
// visited from top to bottom, because the window reuses its buffers.
CColorityLayersSplitter::CBlendEntry blendTable[256];
std::once_flag blendTableFilled;
std::atomic<int> blendTableFillCount{ 0 };

int32_t Fixed( double value )
{
	// The cast cuts towards zero, so half is added away from zero first to round to the nearest:
	// -2.6 becomes -3.1 and then -3.
	return static_cast<int32_t>( value < 0 ? value - 0.5 : value + 0.5 );
}

void FillBlendTable()
{
	for( int w = 0; w < 256; w++ ) {
		const double t = w / 255.0;
		// A and B are the weight and its complement scaled by 32768, and C is white times the
		// complement. For w = 128 they are 16448, 16320 and 4161536. A and B add up to 32768 in
		// every entry, so a blend of two equal values gives that value back.
		blendTable[w] = CColorityLayersSplitter::CBlendEntry{ Fixed( 32768 * t ), Fixed( 32768 * ( 1 - t ) ), Fixed( 32768.0 * 255 * ( 1 - t ) ) };
	}
	blendTableFillCount.fetch_add( 1, std::memory_order_relaxed );
}

// Quartered values can still reach this level: 240 >> 2 is 60 and stops the widening, while 239 >>
// 2 is 59 and does not.
constexpr int GrayStopLevel = 60;

// A row weakened by a set: the value where the pixel's component is in the
// set, a quarter of it elsewhere.
void MaskRowByComponents( const CGrayColor* values, const uint32_t* labels, const uint8_t* inSet, int width, uint8_t* out )
{
	for( int x = 0; x < width; x++ ) {
		// The label is used directly as an index, so the flags need an entry for every label that
		// can occur in the row.
		out[x] = inSet[labels[x]] != 0 ? values[x] : static_cast<uint8_t>( values[x] >> 2 );
	}
}

// The weakened rows y - 1, y and y + 1 of a map, computed once each; the rows
// outside the map repeat the edge row, which leaves window maxima unchanged.
class CWeakenedRows {
public:
	// Without components, the rows as they are.
	CWeakenedRows( IImage* map, const CGrayComponents* components, const uint8_t* inSet, int width, int height ) :
		reader( GetTypedImageReader<CGrayColor>( map ) ), components( components ), inSet( inSet ), width( width ), height( height )
	{
		for( Twk::CArray<uint8_t>& row : rows ) {
			row.resize( static_cast<size_t>( width ) );
		}
	}

	// Call with y rising from 0. The three pointers hold until the next call, which may overwrite
	// the buffer of the oldest row.
	void MoveTo( int y )
	{
		const int bottom = std::min( y + 1, height - 1 );
		if( y == 0 ) {
			Load( 0 );
		}
		// Moving from row 1 to row 2 loads row 3 into slot 0, over row 0, which is no longer
		// needed. On the last row nothing is loaded and below equals current; with a height of 1
		// all three pointers are the same row.
		while( loaded < bottom ) {
			Load( loaded + 1 );
		}
		above = rows[std::max( y - 1, 0 ) % 3].data();
		current = rows[y % 3].data();
		below = rows[bottom % 3].data();
	}

	const uint8_t* above = nullptr;
	const uint8_t* current = nullptr;
	const uint8_t* below = nullptr;

private:
	Twk::CPtr<IGrayImageReader> reader;
	// Both pointers are borrowed and must outlive this object. The flags are read only when there
	// are components, so both may be null together.
	const CGrayComponents* components;
	const uint8_t* inSet;
	int width;
	int height;
	int loaded = -1;
	// Row y lives in slot y % 3, so any three neighbouring rows have different slots. The buffers
	// are never resized after construction, which keeps the pointers handed out by MoveTo valid.
	Twk::CArray<uint8_t> rows[3];

	void Load( int y )
	{
		UseRow( *reader, y, [&]( const CGrayColor* values ) {
			uint8_t* out = rows[y % 3].data();
			if( components == nullptr ) {
				std::copy( values, values + width, out );
			} else {
				MaskRowByComponents( values, components->LabelRow( y ), inSet, width, out );
			}
		} );
		loaded = y;
	}
};

// Column maxima of three rows.
void MaxOfRows( const uint8_t* above, const uint8_t* current, const uint8_t* below, int from, int width, uint8_t* out )
{
	for( int x = from; x < width; x++ ) {
		out[x] = std::max( { above[x], current[x], below[x] } );
	}
}

// The expanded row from the column maxima of both maps (columns[x + 1] for
// column x, the edge columns repeated): colour widens where no strong gray is
// in the window.
void ExpandRow( const uint8_t* grayColumns, const uint8_t* colorColumns, const uint8_t* color, int from, int width, uint8_t* out )
{
	for( int x = from; x < width; x++ ) {
		// Because of the padding, index x is column x - 1 and x + 2 is column x + 1, so the window
		// is centred on x.
		const uint8_t grayMax = std::max( { grayColumns[x], grayColumns[x + 1], grayColumns[x + 2] } );
		// With strong gray nearby the pixel keeps its own weakened value, so colour does not
		// spread across it.
		out[x] = grayMax < GrayStopLevel ? std::max( { colorColumns[x], colorColumns[x + 1], colorColumns[x + 2] } ) : color[x];
	}
}

// The same 32 columns a step where the processor has AVX2; each returns the
// first column left to the plain loop.
__attribute__( ( target( "avx2" ) ) ) inline __m256i LoadBytes( const uint8_t* from )
{
	// An unaligned load is required: callers pass addresses offset by one and two bytes.
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( from ) );
}

__attribute__( ( target( "avx2" ) ) ) int MaxOfRowsAvx2( const uint8_t* above, const uint8_t* current, const uint8_t* below, int width,
	uint8_t* out )
{
	int x = 0;
	// Takes whole blocks only. A width of 100 returns 96 and leaves 4 columns to the plain loop; a
	// width below 32 returns 0 and leaves all of them.
	for( ; x + 32 <= width; x += 32 ) {
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + x ),
			_mm256_max_epu8( _mm256_max_epu8( LoadBytes( above + x ), LoadBytes( current + x ) ), LoadBytes( below + x ) ) );
	}
	return x;
}

__attribute__( ( target( "avx2" ) ) ) inline __m256i MaxOfThree( const uint8_t* from )
{
	// Reads 34 bytes from the given address. In the last block that ends exactly at the second
	// padding byte, so the column arrays must keep their width + 2 entries.
	return _mm256_max_epu8( _mm256_max_epu8( LoadBytes( from ), LoadBytes( from + 1 ) ), LoadBytes( from + 2 ) );
}

__attribute__( ( target( "avx2" ) ) ) int ExpandRowAvx2( const uint8_t* grayColumns, const uint8_t* colorColumns, const uint8_t* color,
	int width, uint8_t* out )
{
	const __m256i belowStop = _mm256_set1_epi8( static_cast<char>( GrayStopLevel - 1 ) );
	int x = 0;
	for( ; x + 32 <= width; x += 32 ) {
		const __m256i grayMax = MaxOfThree( grayColumns + x );
		// AVX2 has no unsigned byte comparison, so "below 60" is tested as min( value, 59 ) ==
		// value: 59 passes, while 60 becomes 59 and fails. This must give the same result as the
		// test in ExpandRow.
		const __m256i weak = _mm256_cmpeq_epi8( _mm256_min_epu8( grayMax, belowStop ), grayMax );
		_mm256_storeu_si256(
			reinterpret_cast<__m256i*>( out + x ), _mm256_blendv_epi8( LoadBytes( color + x ), MaxOfThree( colorColumns + x ), weak ) );
	}
	return x;
}

bool HasAvx2()
{
	// The processor is asked once. The vector functions may run only when this is true; elsewhere
	// their instructions would fault.
	static const bool has = __builtin_cpu_supports( "avx2" );
	return has;
}

Twk::CPtr<IImage> ExpandColorityMap( const CGrayComponents* colorityComponents, const CGrayComponents& graynessComponents,
	const uint8_t* selectedFlags, const CGrayComponentSet& interestingGrayAreas, IImage* colorityMap, IImage* graynessMap )
{
	TWK_ASSERT( colorityMap != nullptr && graynessMap != nullptr );
	const Twk::CPtr<IImageInfo> info = colorityMap->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// Labels are read with the map's width and height, so components of another size would be
	// indexed out of range.
	TWK_ASSERT( graynessComponents.Width() == width && graynessComponents.Height() == height );
	TWK_ASSERT( colorityComponents == nullptr || ( colorityComponents->Width() == width && colorityComponents->Height() == height ) );
	const Twk::CPtr<IImage> result = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), 4 );
	const auto writer = GetGrayImageWriter( result.Ptr() );
	CWeakenedRows gray( graynessMap, &graynessComponents, interestingGrayAreas.Flags(), width, height );
	CWeakenedRows color( colorityMap, colorityComponents, selectedFlags, width, height );
	// Column maxima over the three rows, with the edge columns repeated.
	Twk::CArray<uint8_t> grayColumns( static_cast<size_t>( width ) + 2 );
	Twk::CArray<uint8_t> colorColumns( static_cast<size_t>( width ) + 2 );
	const bool avx2 = HasAvx2();
	for( int y = 0; y < height; y++ ) {
		gray.MoveTo( y );
		color.MoveTo( y );
		// The vector call is an argument, so it runs first, fills the leading columns and returns
		// where the plain loop goes on. Output starts at index 1 to leave room for the left
		// padding.
		MaxOfRows( gray.above, gray.current, gray.below, avx2 ? MaxOfRowsAvx2( gray.above, gray.current, gray.below, width, grayColumns.data() + 1 ) : 0,
			width, grayColumns.data() + 1 );
		MaxOfRows( color.above, color.current, color.below,
			avx2 ? MaxOfRowsAvx2( color.above, color.current, color.below, width, colorColumns.data() + 1 ) : 0, width, colorColumns.data() + 1 );
		// Repeating the edge columns adds no new value to a window, so edge pixels need no special
		// case in either version.
		grayColumns[0] = grayColumns[1];
		colorColumns[0] = colorColumns[1];
		grayColumns[width + 1] = grayColumns[width];
		colorColumns[width + 1] = colorColumns[width];
		FillRow( *writer, y, [&]( CGrayColor* out ) {
			const int from = avx2 ? ExpandRowAvx2( grayColumns.data(), colorColumns.data(), color.current, width, out ) : 0;
			ExpandRow( grayColumns.data(), colorColumns.data(), color.current, from, width, out );
		} );
	}
	return result;
}

int Round15( int32_t value )
{
	// Adds half of 32768 before the shift, which rounds to the nearest. The largest blend, 255 *
	// 32768, still fits easily in 32 bits.
	return ( value + 16384 ) >> 15;
}

} // namespace

void CColorityLayersSplitter::InitBlendTable()
{
	// Threads arriving during the first fill wait until it is complete, so no caller sees a
	// half-filled table.
	std::call_once( blendTableFilled, FillBlendTable );
}

const CColorityLayersSplitter::CBlendEntry* CColorityLayersSplitter::BlendTable()
{
	InitBlendTable();
	return blendTable;
}

int CColorityLayersSplitter::BlendTableFillCount()
{
	return blendTableFillCount.load( std::memory_order_relaxed );
}

Twk::CPtr<IImage> CColorityLayersSplitter::BuildExpandedColorityMap( const CGrayComponents& colorityComponents,
	const CGrayComponents& graynessComponents, const CGrayComponentSet& selectedColorAreas, const CGrayComponentSet& interestingGrayAreas,
	IImage* colorityMap, IImage* graynessMap )
{
	return ExpandColorityMap( &colorityComponents, graynessComponents, selectedColorAreas.Flags(), interestingGrayAreas, colorityMap,
		graynessMap );
}

Twk::CPtr<IImage> CColorityLayersSplitter::BuildExpandedColorityMapWithoutSelection( const CGrayComponents& graynessComponents,
	const CGrayComponentSet& interestingGrayAreas, IImage* colorityMap, IImage* graynessMap )
{
	// With null components the colority rows are used unweakened, while the gray rows are still
	// weakened by their set.
	return ExpandColorityMap( nullptr, graynessComponents, nullptr, interestingGrayAreas, colorityMap, graynessMap );
}

void CColorityLayersSplitter::RenderLayers( IImage* source, IImage* grayLevelMap, IImage* expandedColorityMap,
	const CRGBColor& backgroundColor, Twk::CPtr<IImage>& grayLayer, Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage,
	bool cleanedImageNeeded )
{
	TWK_ASSERT( source != nullptr && grayLevelMap != nullptr && expandedColorityMap != nullptr );
	const CBlendEntry* table = BlendTable();
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// All rows are indexed with the source's width and height, so both maps must match it.
	for( IImage* map : { grayLevelMap, expandedColorityMap } ) {
		const Twk::CPtr<IImageInfo> mapInfo = map->GetImageInfo();
		TWK_ASSERT( mapInfo->GetWidth() == width && mapInfo->GetHeight() == height );
	}
	const Twk::CPtr<IImage> gray = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const Twk::CPtr<IImage> color = services->CreateRGBMemoryImage( info.Ptr(), 4 );
	const Twk::CPtr<IImage> cleaned = cleanedImageNeeded ? services->CreateRGBMemoryImage( info.Ptr(), 4 ) : Twk::CPtr<IImage>();
	const auto sourceReader = GetRGBImageReader( source );
	const auto levelReader = GetTypedImageReader<CGrayColor>( grayLevelMap );
	const auto weightReader = GetTypedImageReader<CGrayColor>( expandedColorityMap );
	const auto grayWriter = GetGrayImageWriter( gray.Ptr() );
	const auto colorWriter = GetRGBImageWriter( color.Ptr() );
	const Twk::CPtr<IRGBImageWriter> cleanedWriter = cleaned != nullptr ? GetRGBImageWriter( cleaned.Ptr() ) : nullptr;

	// The three factors add up to 32768, so white gives exactly 255; pure red gives 76.
	const int backgroundLuma = ( 9798 * backgroundColor.Red + 19235 * backgroundColor.Green + 3735 * backgroundColor.Blue + 16384 ) >> 15;
	for( int y = 0; y < height; y++ ) {
		UseRow( *sourceReader, y, [&]( const CRGBColor* pixels ) {
			UseRow( *levelReader, y, [&]( const CGrayColor* levels ) {
				UseRow( *weightReader, y, [&]( const CGrayColor* weights ) {
					FillRow( *grayWriter, y, [&]( CGrayColor* grayRow ) {
						FillRow( *colorWriter, y, [&]( CRGBColor* colorRow ) {
							for( int x = 0; x < width; x++ ) {
								const CBlendEntry& blend = table[weights[x]];
								// Levels run opposite to brightness, so the blend is done on 255 -
								// level and turned back. Weight 0 keeps the level, and weight 255
								// gives 255 - backgroundLuma.
								grayRow[x] = static_cast<CGrayColor>( 255 - Round15( backgroundLuma * blend.A + ( 255 - levels[x] ) * blend.B ) );
								const CRGBColor& pixel = pixels[x];
								// Fades the pixel towards white as the weight falls: weight 0
								// gives 255 and weight 255 the pixel itself. A component of 100 at
								// weight 128 gives ( 1644800 + 4161536 + 16384 ) >> 15 = 177. The
								// initializer order is blue, green, red.
								colorRow[x] = CRGBColor{ static_cast<uint8_t>( Round15( pixel.Blue * blend.A + blend.C ) ),
									static_cast<uint8_t>( Round15( pixel.Green * blend.A + blend.C ) ),
									static_cast<uint8_t>( Round15( pixel.Red * blend.A + blend.C ) ) };
							}
						} );
					} );
					if( cleanedWriter != nullptr ) {
						FillRow( *cleanedWriter, y, [&]( CRGBColor* cleanedRow ) {
							for( int x = 0; x < width; x++ ) {
								const CBlendEntry& blend = table[weights[x]];
								const CRGBColor& pixel = pixels[x];
								// The reverse of the colour layer: weight 0 keeps the source pixel
								// and weight 255 replaces it with the background colour.
								cleanedRow[x] = CRGBColor{ static_cast<uint8_t>( Round15( backgroundColor.Blue * blend.A + pixel.Blue * blend.B ) ),
									static_cast<uint8_t>( Round15( backgroundColor.Green * blend.A + pixel.Green * blend.B ) ),
									static_cast<uint8_t>( Round15( backgroundColor.Red * blend.A + pixel.Red * blend.B ) ) };
							}
						} );
					}
				} );
			} );
		} );
	}
	// The results are handed over only after all rows are done, so an exception leaves the
	// caller's pointers as they were. cleanedImage becomes null when it was not asked for.
	grayLayer = gray;
	colorLayer = color;
	cleanedImage = cleaned;
}

} // namespace Image
