#include "image/toolkit/ColorityMap.h"

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace Image {

namespace {

ColorityMap::CTables tables;
std::once_flag tablesFilled;
std::atomic<int> tablesFillCount{ 0 };

void FillTables()
{
	for( int i = 0; i < 256; i++ ) {
		if( i <= 128 ) {
			tables.LumaGraynessWeights[i] = 255;
		} else if( i <= 190 ) {
			tables.LumaGraynessWeights[i] = 255 - 204 * ( i - 128 ) / 62;
		} else {
			tables.LumaGraynessWeights[i] = 51 - 51 * ( i - 190 ) / 65;
		}
		tables.DarkSaturationWeights[i] = i < 90 ? 32768 * i * i / 8100 : 32768;
		tables.LightSaturationWeights[i] = i < 90 ? 32768 * i / 90 : 32768;
		const int d = std::max( { 80 - i, i - 175, 0 } );
		tables.IntensityWeights[i] = 32768 - 32768 * d * d / 6400;
		tables.ChromaWeights[i] = i < 20 ? 255 * i / 20 : 255;
	}
	tablesFillCount.fetch_add( 1, std::memory_order_relaxed );
}

// Luma and chroma of one source row.
struct CRowComponents {
	Twk::CArray<uint8_t> Y;
	Twk::CArray<int32_t> Cb;
	Twk::CArray<int32_t> Cr;

	void Resize( int width )
	{
		Y.resize( static_cast<size_t>( width ) );
		Cb.resize( static_cast<size_t>( width ) );
		Cr.resize( static_cast<size_t>( width ) );
	}
};

void ConvertRow( IRGBImageReader& reader, int y, int width, CRowComponents& row )
{
	UseRow( reader, y, [&]( const CRGBColor* pixels ) {
		for( int x = 0; x < width; x++ ) {
			const int red = pixels[x].Red;
			const int green = pixels[x].Green;
			const int blue = pixels[x].Blue;
			row.Y[x] = static_cast<uint8_t>( ( 9798 * red + 19235 * green + 3735 * blue + 16384 ) >> 15 );
			row.Cb[x] = ( 16384 * blue - 5529 * red - 10855 * green ) >> 15;
			row.Cr[x] = ( 16384 * red - 2664 * blue - 13720 * green ) >> 15;
		}
	} );
}

// The three maps of one row from the row's luma and chroma and the smoothed
// chroma; written without branches so that it runs on vectors where the
// processor has them. The largest rebuilt channel is never negative (a
// negative red needs Cr < 0, a negative blue Cb < 0, and then green is
// positive), so every index stays within the tables. The saturation quotient
// 255 (high - low) / high is exact in single precision: its numerator is below
// 2^16 and a quotient that is not whole lies at least 1 / 255 from the next
// whole number.
__attribute__( ( target_clones( "avx2", "default" ) ) ) void MapRow( const uint8_t* luma, const int32_t* cb, const int32_t* cr,
	const int32_t* meanCb, const int32_t* meanCr, int width, CGrayColor* grayness, CGrayColor* colority, CGrayColor* grayLevel )
{
	const int32_t* lumaGrayness = tables.LumaGraynessWeights;
	const int32_t* dark = tables.DarkSaturationWeights;
	const int32_t* light = tables.LightSaturationWeights;
	const int32_t* intensityWeights = tables.IntensityWeights;
	const int32_t* chromaWeights = tables.ChromaWeights;
	for( int x = 0; x < width; x++ ) {
		const int y = luma[x];
		const int mcb = meanCb[x];
		const int mcr = meanCr[x];
		grayLevel[x] = static_cast<CGrayColor>( 255 - y );

		// Neutral when either the pixel's own chroma or its neighbourhood's is small.
		const int chroma = std::min( std::abs( cb[x] ) + std::abs( cr[x] ), std::abs( mcb ) + std::abs( mcr ) );
		grayness[x] = static_cast<CGrayColor>( chroma <= 30 ? ( 30 - chroma ) * lumaGrayness[y] / 30 : 0 );

		// The pixel's own luma with the smoothed chroma.
		const int base = 32768 * y + 16384;
		const int red = ( base + 45940 * mcr ) >> 15;
		const int green = ( base - 11275 * mcb - 23401 * mcr ) >> 15;
		const int blue = ( base + 58066 * mcb ) >> 15;
		const int largest = std::max( std::max( red, green ), blue );
		const int smallest = std::min( std::min( red, green ), blue );
		const int high = std::min( largest, 255 );
		const int mid = std::clamp( red + green + blue - largest - smallest, 0, 255 );
		const int low = std::max( smallest, 0 );
		const bool chromatic = low < high;
		const int saturation =
			chromatic ? static_cast<int>( static_cast<float>( 255 * ( high - low ) ) / static_cast<float>( std::max( high, 1 ) ) ) : 0;
		const int intensity = chromatic ? ( low + mid + high ) / 3 : high;
		const int saturationWeight = intensity < 128 ? dark[saturation] : light[saturation];
		const int weight = std::min( saturationWeight, intensityWeights[intensity] );
		const int chromaWeight = chromaWeights[std::max( std::abs( mcb ), std::abs( mcr ) )];
		colority[x] = static_cast<CGrayColor>( ( weight * chromaWeight + 16384 ) >> 15 );
	}
}

} // namespace

void ColorityMap::InitTables()
{
	std::call_once( tablesFilled, FillTables );
}

const ColorityMap::CTables& ColorityMap::Tables()
{
	InitTables();
	return tables;
}

int ColorityMap::TablesFillCount()
{
	return tablesFillCount.load( std::memory_order_relaxed );
}

void ColorityMap::Build( ColorityMap& builder, IImage* source, Twk::CPtr<IImage>& grayness, Twk::CPtr<IImage>& colority,
	Twk::CPtr<IImage>& grayLevel )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Color );
	InitTables();
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const Twk::CPtr<IImage> graynessMap = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const Twk::CPtr<IImage> colorityMap = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const Twk::CPtr<IImage> grayLevelMap = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const auto reader = GetRGBImageReader( source );
	const auto graynessWriter = GetGrayImageWriter( graynessMap.Ptr() );
	const auto colorityWriter = GetGrayImageWriter( colorityMap.Ptr() );
	const auto grayLevelWriter = GetGrayImageWriter( grayLevelMap.Ptr() );
	const int width = info->GetWidth();
	const int height = info->GetHeight();

	// Rows y - 1, y and y + 1; the first and last rows stand in for the rows
	// outside, and each row is converted once.
	CRowComponents rows[3];
	for( CRowComponents& row : rows ) {
		row.Resize( width );
	}
	CRowComponents* previous = &rows[0];
	CRowComponents* current = &rows[1];
	CRowComponents* next = &rows[2];
	builder.sumCb.assign( static_cast<size_t>( width ) + 2, 0 );
	builder.sumCr.assign( static_cast<size_t>( width ) + 2, 0 );
	int32_t* sumCb = builder.sumCb.data();
	int32_t* sumCr = builder.sumCr.data();
	Twk::CArray<int32_t> meanCb( static_cast<size_t>( width ) );
	Twk::CArray<int32_t> meanCr( static_cast<size_t>( width ) );

	for( int y = 0; y < height; y++ ) {
		if( y == 0 ) {
			ConvertRow( *reader, 0, width, *current );
			*previous = *current;
		} else {
			std::swap( previous, current );
			std::swap( current, next );
		}
		if( y == height - 1 ) {
			*next = *current;
		} else {
			ConvertRow( *reader, y + 1, width, *next );
		}

		for( int x = 0; x < width; x++ ) {
			sumCb[x + 1] = previous->Cb[x] + current->Cb[x] + next->Cb[x];
			sumCr[x + 1] = previous->Cr[x] + current->Cr[x] + next->Cr[x];
		}
		sumCb[0] = sumCb[1];
		sumCr[0] = sumCr[1];
		sumCb[width + 1] = sumCb[width];
		sumCr[width + 1] = sumCr[width];
		for( int x = 0; x < width; x++ ) {
			meanCb[x] = ( sumCb[x] + sumCb[x + 1] + sumCb[x + 2] ) / 9;
			meanCr[x] = ( sumCr[x] + sumCr[x + 1] + sumCr[x + 2] ) / 9;
		}

		FillRow( *graynessWriter, y, [&]( CGrayColor* graynessRow ) {
			FillRow( *colorityWriter, y, [&]( CGrayColor* colorityRow ) {
				FillRow( *grayLevelWriter, y, [&]( CGrayColor* grayLevelRow ) {
					MapRow( current->Y.data(), current->Cb.data(), current->Cr.data(), meanCb.data(), meanCr.data(), width, graynessRow,
						colorityRow, grayLevelRow );
				} );
			} );
		} );
	}
	grayness = graynessMap;
	colority = colorityMap;
	grayLevel = grayLevelMap;
}

} // namespace Image
