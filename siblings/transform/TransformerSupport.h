// What the sibling module's transformers share: the checks at the door, the
// result infos, the band fetchers of their lazy results, the scratch lines of
// black-white rows, and the converters creator.
#pragma once

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Geometry.h"

#include <algorithm>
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

// The converters creator of this module.
Twk::CPtr<Image::ICoordinatesConvertersCreator> ConvertersCreator();

// A region made by name: a copy of region (null: none) cut to the rectangle.
Twk::CPtr<Image::IRegion> ClippedRegionCopy( const Image::IRegion* region, const Twk::CRect& rect );

// The region parameter's record: the region object by class name, null allowed.
void SerializeRegion( Twk::CArchive& archive, Twk::CPtr<Image::IRegion>& region );

} // namespace ImageSiblings
