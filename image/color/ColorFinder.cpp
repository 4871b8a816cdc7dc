#include "image/color/ColorFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ColorityMap.h"
#include "image/toolkit/HueScale.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <array>

namespace Image::ColorFinder {

void GetChromaAndBrightness( const CRGBColor& color, CChromaAndBrightness& result )
{
	const int high = std::max( { color.Red, color.Green, color.Blue } );
	const int low = std::min( { color.Red, color.Green, color.Blue } );
	if( high == low ) {
		result = CChromaAndBrightness{ 0, 0, static_cast<uint8_t>( high ) };
		return;
	}
	result.Hue = static_cast<uint8_t>( HueScale::Hue( color ) );
	result.Saturation = static_cast<uint8_t>( HueScale::Divide( static_cast<uint32_t>( 255 * ( high - low ) ), static_cast<uint32_t>( high ) ) );
	result.Intensity = static_cast<uint8_t>( ( color.Red + color.Green + color.Blue ) / 3 );
}

void MakeColorRange( int hue, int innerTolerance, int outerTolerance, CColorRange& range )
{
	TWK_ASSERT( hue >= 0 && hue <= 255 );
	TWK_ASSERT( innerTolerance >= 0 && innerTolerance <= outerTolerance && outerTolerance <= 255 );
	if( hue - outerTolerance < 0 ) {
		range.Shift = outerTolerance;
	} else if( hue + outerTolerance > 255 ) {
		range.Shift = -outerTolerance;
	}
	const int centre = range.Shift + hue;
	range.InnerLow = centre - innerTolerance;
	range.InnerHigh = centre + innerTolerance;
	range.OuterLow = centre - outerTolerance;
	range.OuterHigh = centre + outerTolerance;
	range.SquaredWidth = ( outerTolerance - innerTolerance ) * ( outerTolerance - innerTolerance );
}

double GetHueWeight( const CColorRange& range, int hue )
{
	// The shifted hue on a circle of 255 steps.
	int v = hue + range.Shift;
	if( v < 0 ) {
		v += 255;
	} else if( v >= 256 ) {
		v -= 255;
	}
	if( v <= range.OuterLow ) {
		return 0;
	}
	if( v <= range.InnerLow ) {
		const double d = v - range.OuterLow;
		return d * d / range.SquaredWidth;
	}
	if( v <= range.InnerHigh ) {
		return 1;
	}
	if( v < range.OuterHigh ) {
		const double d = range.OuterHigh - v;
		return d * d / range.SquaredWidth;
	}
	return 0;
}

namespace {

// The masked value of every (hue, colority) pair: colority times the hue's
// weight, truncated.
using CMaskTable = std::array<std::array<uint8_t, 256>, 256>;

void BuildMask( const CMaskTable& table, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap )
{
	TWK_ASSERT( source != nullptr && colorityMap != nullptr );
	TWK_ASSERT( source->GetColorType() == ICT_Color && colorityMap->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IImageInfo> mapInfo = colorityMap->GetImageInfo();
	TWK_ASSERT( mapInfo->GetWidth() == width && mapInfo->GetHeight() == height );

	const Twk::CPtr<IImage> mask = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), 4 );
	const auto sourceReader = GetRGBImageReader( source );
	const auto mapReader = GetTypedImageReader<CGrayColor>( colorityMap );
	const auto writer = GetGrayImageWriter( mask.Ptr() );
	for( int y = 0; y < height; y++ ) {
		UseRow( *sourceReader, y, [&]( const CRGBColor* pixels ) {
			UseRow( *mapReader, y, [&]( const CGrayColor* colority ) {
				FillRow( *writer, y, [&]( CGrayColor* out ) {
					for( int x = 0; x < width; x++ ) {
						// Pixels without colority need no hue.
						out[x] = colority[x] == 0 ? 0 : table[HueScale::Hue( pixels[x] )][colority[x]];
					}
				} );
			} );
		} );
	}
	result = mask;
}

void FillMaskRow( std::array<uint8_t, 256>& row, double weight )
{
	for( int value = 0; value < 256; value++ ) {
		row[value] = static_cast<uint8_t>( value * weight );
	}
}

} // namespace

void BuildColorMask( const CColorRange& range, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap )
{
	CMaskTable table;
	for( int hue = 0; hue < 256; hue++ ) {
		FillMaskRow( table[hue], GetHueWeight( range, hue ) );
	}
	BuildMask( table, result, source, colorityMap );
}

void BuildColorMask2( const Twk::CArray<CColorRange>& ranges, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap )
{
	CMaskTable table;
	for( int hue = 0; hue < 256; hue++ ) {
		double weight = 0;
		for( const CColorRange& range : ranges ) {
			weight = std::max( weight, GetHueWeight( range, hue ) );
		}
		FillMaskRow( table[hue], weight );
	}
	BuildMask( table, result, source, colorityMap );
}

void FindColor( CColorRange& range, Twk::CPtr<IImage>& result, IImage* image, const uint8_t target[3], IImage* colorityMap )
{
	TWK_ASSERT( image != nullptr && target != nullptr );
	if( image->GetColorType() != ICT_Color ) {
		result = image;
		return;
	}
	Twk::CPtr<IImage> map( colorityMap );
	if( map == nullptr ) {
		ColorityMap::InitTables();
		ColorityMap builder;
		Twk::CPtr<IImage> grayness;
		Twk::CPtr<IImage> grayLevel;
		ColorityMap::Build( builder, image, grayness, map, grayLevel );
	}
	MakeColorRange( target[0], target[1], target[2], range );
	BuildColorMask( range, result, image, map.Ptr() );
}

} // namespace Image::ColorFinder
