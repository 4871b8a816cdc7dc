// What the sibling module's transformers share: the checks at the door, the
// result infos, the band fetchers of their lazy results, run lines from pixel
// flags, the scratch lines of black-white rows, and the converters creator.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Geometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace Twk {
class CArchive;
}

namespace ImageSiblings {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;
using Image::IImage;

// The parameters object cast to the transformer's interface; null or another
// kind is the internal error.
template<class T>
T& ParamsOf( Twk::IObject* params )
{
	TWK_ASSERT( params != nullptr );
	return *Twk::CheckedCast<T>( params );
}

inline Twk::CSize ImageSize( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

// Calls make with an element of the image's colour type (CRleStroke,
// CGrayColor or CRGBColor) and returns what it makes.
template<class TMake>
auto ByColorType( IImage* image, TMake&& make )
{
	TWK_ASSERT( image != nullptr );
	switch( image->GetColorType() ) {
		case Image::ICT_BlackWhite:
			return make( CRleStroke() );
		case Image::ICT_Gray:
			return make( CGrayColor() );
		case Image::ICT_Color:
			return make( CRGBColor() );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

// The same for gray and RGB images; a black-white one is the internal error.
template<class TMake>
auto ByRasterType( IImage* image, TMake&& make )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() != Image::ICT_BlackWhite );
	return image->GetColorType() == Image::ICT_Gray ? make( CGrayColor() ) : make( CRGBColor() );
}

// A copy of the source's info (metadata and properties shared) of the given
// size and resolutions.
Twk::CPtr<Image::IImageInfo> ResultInfo( IImage* source, const Twk::CSize& size, int horizontalResolution, int verticalResolution );
// The same with the source's resolutions.
Twk::CPtr<Image::IImageInfo> ResultInfo( IImage* source, const Twk::CSize& size );

// A cached image of that info whose lines the fetcher computes.
Twk::CPtr<IImage> CreateCachedImage( Image::TImageColorType colorType, const Image::IImageInfo* info, Twk::IObject* fetcher );

// Rows of a result per fetch: about 260000 bytes of result pixels.
int BandHeight( Image::TImageColorType colorType, int width );

// Writes the bands of a lazy result of element T: Fetch (y) computes the band
// of rows that holds y through ComputeBand.
template<class T>
class CBandFetcher : public Image::CLineTraits<T>::TFetcher {
public:
	using TWriter = typename Image::CLineTraits<T>::TWriter;

	CBandFetcher( int width, int height ) :
		width( width ),
		height( height ),
		bandHeight( BandHeight( Image::CLineTraits<T>::ColorType, width ) )
	{
	}

	void Fetch( int y, TWriter* writer ) override
	{
		TWK_ASSERT( writer != nullptr && y >= 0 && y < height );
		const int first = y - y % bandHeight;
		ComputeBand( first, std::min( first + bandHeight, height ), *writer );
	}

protected:
	const int width;
	const int height;
	const int bandHeight;

	// Rows first to last - 1, each taken from and given back to the writer.
	virtual void ComputeBand( int first, int last, TWriter& writer ) = 0;
};

// Writes the row through the writer: raster rows in place, black-white rows
// committed up to their terminator.
template<class TWriter, class TCompute>
void WriteRow( TWriter& writer, int y, TCompute&& compute )
{
	auto* row = writer.GetLineBuffer( y );
	if constexpr( std::is_same_v<TWriter, Image::IRLEImageWriter> ) {
		CRleStroke* end = compute( row );
		writer.CommitLine( y, end );
	} else {
		compute( row );
	}
	writer.ReleaseLine( y );
}

// The band fetcher of a result of element TOut computed row by row from the
// same row of a source of element TIn; compute (y, source line, result row)
// returns, for black-white results, the word after the terminator.
template<class TIn, class TOut, class TCompute>
class CRowFetcher : public CBandFetcher<TOut> {
public:
	CRowFetcher( IImage* source, const Twk::CSize& size, TCompute compute ) :
		CBandFetcher<TOut>( size.cx, size.cy ),
		source( source ),
		compute( std::move( compute ) )
	{
	}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<TOut>::TWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<TIn>( source.Ptr() );
		for( int y = first; y < last; y++ ) {
			const TIn* line = reader->GetLine( y );
			WriteRow( writer, y, [&]( TOut* row ) { return compute( y, line, row ); } );
			reader->ReleaseLine( y );
		}
	}

private:
	const Twk::CPtr<IImage> source;
	TCompute compute;
};

// A lazy result of the source's size and info whose row y is compute's of
// source row y.
template<class TIn, class TOut, class TCompute>
Twk::CPtr<IImage> CreateRowImage( IImage* source, TCompute compute )
{
	const Twk::CSize size = ImageSize( source );
	const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
	const Twk::CPtr<CRowFetcher<TIn, TOut, TCompute>> fetcher( new CRowFetcher<TIn, TOut, TCompute>( source, size, std::move( compute ) ) );
	return CreateCachedImage( Image::CLineTraits<TOut>::ColorType, info.Ptr(), fetcher.Ptr() );
}

// Y = (9798 R + 19235 G + 3735 B + 16384) >> 15, the brightness of a colour.
inline uint8_t Luminance( const CRGBColor& c )
{
	return static_cast<uint8_t>( ( 9798 * c.Red + 19235 * c.Green + 3735 * c.Blue + 16384 ) >> 15 );
}

// Writes the run line of a row of width pixels in which pixel x is black
// when pixel (x) is true; block (x) gives the same for pixels x to x + 15 as
// the bits 0 to 15 of a word (called only for x + 16 <= width). Returns the
// word after the terminator.
template<class TBlock, class TPixel>
CRleStroke* RunsFromFlags( int width, TBlock&& block, TPixel&& pixel, CRleStroke* out )
{
	bool black = false;
	int start = 0;
	const auto change = [&]( int x ) {
		if( black ) {
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		} else {
			start = x;
		}
		black = !black;
	};
	int x = 0;
	for( ; x + 16 <= width; x += 16 ) {
		const uint32_t bits = block( x );
		// Bit i: pixel x + i differs from the pixel before it.
		uint32_t changes = ( bits ^ ( ( bits << 1 ) | ( black ? 1u : 0u ) ) ) & 0xFFFFu;
		for( ; changes != 0; changes &= changes - 1 ) {
			change( x + std::countr_zero( changes ) );
		}
	}
	for( ; x < width; x++ ) {
		if( static_cast<bool>( pixel( x ) ) != black ) {
			change( x );
		}
	}
	if( black ) {
		change( width );
	}
	*out++ = Image::RleTerminator;
	return out;
}

// The run line of a byte row, black where the byte is not 0.
CRleStroke* RunsFromMask( const uint8_t* mask, int width, CRleStroke* out );
// The run line of a gray row, black where the byte is above the level.
CRleStroke* RunsAboveLevel( const CGrayColor* row, int width, uint8_t level, CRleStroke* out );

// Adds 1 to counts[x] for every black pixel x of the run line.
void AddRunCounts( const CRleStroke* line, uint8_t* counts );

// Scratch run lines of a width: each holds any valid line of that width.
class CRleScratch {
public:
	explicit CRleScratch( int width, int count ) : words( Image::MaxRleLineWords( width ) ), lines( static_cast<size_t>( count ) * words ) {}
	CRleStroke* operator[]( int index ) { return lines.data() + static_cast<size_t>( index ) * words; }

private:
	size_t words;
	std::vector<CRleStroke> lines;
};

// The run line [start, end) of one run, or the empty line for an empty run.
inline CRleStroke* SingleRunLine( CRleStroke* out, int start, int end )
{
	if( start < end ) {
		*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
	}
	*out++ = Image::RleTerminator;
	return out;
}

// Copies a run line; returns the word after the terminator.
inline CRleStroke* CopyRleLine( const CRleStroke* line, CRleStroke* out )
{
	while( !Image::IsTerminator( *line ) ) {
		*out++ = *line++;
	}
	*out++ = Image::RleTerminator;
	return out;
}

// The range of an integer setting, both ends included.
struct CIntRange {
	int64_t Low;
	int64_t High;

	bool Contains( int64_t value ) const { return value >= Low && value <= High; }
};

// Integer settings of a parameters object, each within its range: a setter
// given a value out of range raises the internal error.
template<int Count>
class CIntSettings {
public:
	CIntSettings( const std::array<int32_t, Count>& values, const std::array<CIntRange, Count>& ranges ) : values( values ), ranges( ranges ) {}

	int32_t operator[]( int index ) const { return values[index]; }
	void Set( int index, int64_t value )
	{
		TWK_ASSERT( ranges[index].Contains( value ) );
		values[index] = static_cast<int32_t>( value );
	}
	// Each setting as a 32-bit integer; a loaded value out of its range
	// raises ERR_BAD_ARCHIVE and leaves every setting as it was.
	void Serialize( Twk::CArchive& archive ) { SerializeIntSettings( archive, values.data(), ranges.data(), Count ); }

private:
	std::array<int32_t, Count> values;
	std::array<CIntRange, Count> ranges;
};

void SerializeIntSettings( Twk::CArchive& archive, int32_t* values, const CIntRange* ranges, int count );

// The converters creator of this module.
Twk::CPtr<Image::ICoordinatesConvertersCreator> ConvertersCreator();

// The transformers that transpose: Transpose's result, width and height
// exchanged, the transposition converter.
template<Twk::CPtr<IImage> ( *Transpose )( IImage* )>
class CTransposingTransformer : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		Twk::CPtr<IImage> result = Transpose( source );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* ) override
	{
		return ConvertersCreator()->CreateTranspositionConverter( sourceSize );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize ) override
	{
		resultSize = Twk::CSize( sourceSize.cy, sourceSize.cx );
		return true;
	}
};

// A region made by name: a copy of region (null: none) cut to the rectangle.
Twk::CPtr<Image::IRegion> ClippedRegionCopy( const Image::IRegion* region, const Twk::CRect& rect );

// The region parameter's record: the region object by class name, null allowed.
void SerializeRegion( Twk::CArchive& archive, Twk::CPtr<Image::IRegion>& region );
// The record of parameters that hold a region alone: version 0, the region.
void SerializeRegionParams( Twk::CArchive& archive, Twk::CPtr<Image::IRegion>& region );

// A parameters object whose one setting is a region, null by default.
template<class TInterface>
class CRegionParams : public TInterface {
public:
	Twk::CPtr<Image::IRegion> GetRegion() const override { return region; }
	void SetRegion( Image::IRegion* value ) override { region = value; }
	// Version 0, then the region.
	void Serialize( Twk::CArchive& archive ) override { SerializeRegionParams( archive, region ); }

private:
	Twk::CPtr<Image::IRegion> region;
};

} // namespace ImageSiblings
