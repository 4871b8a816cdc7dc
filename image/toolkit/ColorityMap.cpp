#include "image/toolkit/ColorityMap.h"

#include "image/color/HueScale.h"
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

int Grayness( int luma, int cb, int cr, int meanCb, int meanCr )
{
	const int chroma = std::min( std::abs( cb ) + std::abs( cr ), std::abs( meanCb ) + std::abs( meanCr ) );
	return chroma <= 30 ? ( 30 - chroma ) * tables.LumaGraynessWeights[luma] / 30 : 0;
}

int Colority( int luma, int meanCb, int meanCr )
{
	const int chromaWeight = tables.ChromaWeights[std::max( std::abs( meanCb ), std::abs( meanCr ) )];
	if( chromaWeight == 0 ) {
		return 0;
	}
	// The pixel's own luma with the smoothed chroma. The largest channel is
	// never negative: a negative red needs Cr < 0, a negative blue Cb < 0, and
	// then green is positive.
	const int base = 32768 * luma + 16384;
	const int red = ( base + 45940 * meanCr ) >> 15;
	const int green = ( base - 11275 * meanCb - 23401 * meanCr ) >> 15;
	const int blue = ( base + 58066 * meanCb ) >> 15;
	const int largest = std::max( { red, green, blue } );
	const int smallest = std::min( { red, green, blue } );
	const int middle = red + green + blue - largest - smallest;
	const int high = std::min( largest, 255 );
	const int mid = std::clamp( middle, 0, 255 );
	const int low = std::max( smallest, 0 );
	int saturation = 0;
	int intensity = high;
	if( low < high ) {
		saturation = static_cast<int>( HueScale::Divide( static_cast<uint32_t>( 255 * ( high - low ) ), static_cast<uint32_t>( high ) ) );
		intensity = ( low + mid + high ) / 3;
	}
	const int saturationWeight =
		intensity < 128 ? tables.DarkSaturationWeights[saturation] : tables.LightSaturationWeights[saturation];
	const int weight = std::min( saturationWeight, tables.IntensityWeights[intensity] );
	return ( weight * chromaWeight + 16384 ) >> 15;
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
					for( int x = 0; x < width; x++ ) {
						const int luma = current->Y[x];
						grayLevelRow[x] = static_cast<CGrayColor>( 255 - luma );
						graynessRow[x] = static_cast<CGrayColor>( Grayness( luma, current->Cb[x], current->Cr[x], meanCb[x], meanCr[x] ) );
						colorityRow[x] = static_cast<CGrayColor>( Colority( luma, meanCb[x], meanCr[x] ) );
					}
				} );
			} );
		} );
	}
	grayness = graynessMap;
	colority = colorityMap;
	grayLevel = grayLevelMap;
}

} // namespace Image
