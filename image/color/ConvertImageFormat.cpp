/*
 * Converts RGB lines to inverted gray or to black runs on demand. A Create function builds a
 * converter with a band height suited to the image's width and hands it to a cached image as the
 * fetcher. Each Fetch then gets from the base class the band around the requested line and
 * converts that whole band, not just the one line. Source and output lines are taken in pairs and
 * released before the next pair.
 */
#include "image/color/ConvertImageFormat.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/module/ImageServices.h"
#include "image/module/SourceCheck.h"

#include <algorithm>

#define CONVERT_CHECK( condition ) IMAGE_SOURCE_CHECK( "ConvertImageFormat", condition )

namespace Image {

namespace {

constexpr int BandBytes = 260000;

// Returns its argument so that the check can sit inside an initialiser list, ahead of the first
// use of the image.
IImage* CheckedSource( IImage* source )
{
	CONVERT_CHECK( source != nullptr );
	CONVERT_CHECK( source->GetColorType() == ICT_Color );
	return source;
}

int SourceWidth( IImage* source )
{
	return CheckedSource( source )->GetImageInfo()->GetWidth();
}

// The converters' gray lines, one band from the writer's buffers.
template<class TPixel>
void FetchGray( IRGBImageReader& reader, IGrayImageWriter& writer, int first, int last, int width, TPixel pixel )
{
	for( int r = first; r < last; r++ ) {
		CGrayColor* out = writer.GetLineBuffer( r );
		const CRGBColor* in = reader.GetLine( r );
		for( int x = 0; x < width; x++ ) {
			out[x] = pixel( in[x] );
		}
		reader.ReleaseLine( r );
		writer.ReleaseLine( r );
	}
}

template<class TConverter>
Twk::CPtr<TConverter> MakeConverter( IImage* source, int linesPerFetch )
{
	const Twk::CPtr<TConverter> converter( new TConverter( source ) );
	converter->SetLinesPerFetch( linesPerFetch );
	return converter;
}

} // namespace

// source is declared first in the class and so initialised first; its check runs before width,
// height and info dereference the image.
CConvertFormatImplBase::CConvertFormatImplBase( IImage* image ) :
	source( CheckedSource( image ) ),
	width( image->GetImageInfo()->GetWidth() ),
	height( image->GetImageInfo()->GetHeight() ),
	info( GetImageInfoEditor()->CreateImageInfoCopy( image->GetImageInfo().Ptr(), false, false ) )
{
}

void CConvertFormatImplBase::SetLinesPerFetch( int lines )
{
	CONVERT_CHECK( lines >= 1 );
	linesPerFetch = lines;
}

int CConvertFormatImplBase::GrayLinesPerFetch( int width )
{
	CONVERT_CHECK( width >= 1 );
	// A width of 2480 gives 260000 / 2480 = 104 lines; a line wider than the budget would give 0,
	// so at least one is kept.
	return std::max( BandBytes / width, 1 );
}

int CConvertFormatImplBase::RLELinesPerFetch( int width )
{
	CONVERT_CHECK( width >= 1 );
	return std::max( BandBytes / ( MaxRleLineWords( width ) * static_cast<int>( sizeof( CRleStroke ) ) ), 1 );
}

Twk::CPtr<IRGBImageReader> CConvertFormatImplBase::StartFetch( int y, int& first, int& last ) const
{
	Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( source.Ptr() );
	CONVERT_CHECK( y >= 0 && y < height );
	// Bands start at multiples of linesPerFetch: with 104 lines, row 250 falls in the band from
	// 208 to 312, cut at the image height. The 64-bit sum cannot overflow for a large
	// linesPerFetch.
	first = y / linesPerFetch * linesPerFetch;
	last = static_cast<int>( std::min<int64_t>( int64_t{ first } + linesPerFetch, height ) );
	return reader;
}

void CConvertRGBToGrayImpl::Fetch( int y, IGrayImageWriter* writer )
{
	int first = 0;
	int last = 0;
	const Twk::CPtr<IRGBImageReader> reader = StartFetch( y, first, last );
	CONVERT_CHECK( writer != nullptr );
	FetchGray( *reader, *writer, first, last, width, []( CRGBColor c ) {
		// The weights add up to 32768 and 16384 rounds to nearest, so white gives 255 - 255 = 0
		// and black 255. Pure red gives 255 - 76 = 179.
		return static_cast<CGrayColor>( 255 - ( ( 9798u * c.Red + 19235u * c.Green + 3735u * c.Blue + 16384u ) >> 15 ) );
	} );
}

void CConvertTrivialRGBToGrayImpl::Fetch( int y, IGrayImageWriter* writer )
{
	int first = 0;
	int last = 0;
	const Twk::CPtr<IRGBImageReader> reader = StartFetch( y, first, last );
	CONVERT_CHECK( writer != nullptr );
	FetchGray( *reader, *writer, first, last, width, []( CRGBColor c ) { return static_cast<CGrayColor>( 255 - c.Red ); } );
}

void CConvertTrivialRGBToRLEImpl::Fetch( int y, IRLEImageWriter* writer )
{
	int first = 0;
	int last = 0;
	const Twk::CPtr<IRGBImageReader> reader = StartFetch( y, first, last );
	CONVERT_CHECK( writer != nullptr );
	for( int r = first; r < last; r++ ) {
		const CRGBColor* in = reader->GetLine( r );
		CRleStroke* out = writer->GetLineBuffer( r );
		CRleStroke* stroke = out;
		// Runs are half-open: red values 255, 0, 0, 255, 0 produce {1, 3} and {4, 5}, then the
		// terminator.
		for( int x = 0; x < width; ) {
			if( in[x].Red != 0 ) {
				x++;
				continue;
			}
			const int start = x;
			while( x < width && in[x].Red == 0 ) {
				x++;
			}
			*stroke++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*stroke++ = RleTerminator;
		// stroke points one past the terminator, which tells the writer where the line ends.
		writer->CommitLine( r, stroke );
		writer->ReleaseLine( r );
		reader->ReleaseLine( r );
	}
}

Twk::CPtr<IImage> CreateRGBToGrayImage( IImage* source )
{
	// The width lookup runs the source checks before any converter is constructed.
	const auto converter = MakeConverter<CConvertRGBToGrayImpl>( source, CConvertFormatImplBase::GrayLinesPerFetch( SourceWidth( source ) ) );
	return GetImageServices()->CreateCachedGrayImage( converter->GetImageInfo(), converter.Ptr() );
}

Twk::CPtr<IImage> CreateTrivialRGBToGrayImage( IImage* source )
{
	const auto converter =
		MakeConverter<CConvertTrivialRGBToGrayImpl>( source, CConvertFormatImplBase::GrayLinesPerFetch( SourceWidth( source ) ) );
	return GetImageServices()->CreateCachedGrayImage( converter->GetImageInfo(), converter.Ptr() );
}

Twk::CPtr<IImage> CreateTrivialRGBToRLEImage( IImage* source )
{
	const auto converter =
		MakeConverter<CConvertTrivialRGBToRLEImpl>( source, CConvertFormatImplBase::RLELinesPerFetch( SourceWidth( source ) ) );
	return GetImageServices()->CreateCachedRLEImage( converter->GetImageInfo(), converter.Ptr() );
}

} // namespace Image
