/*
 * Implements read-only images that store at most one line of pixels themselves: blank images
 * repeat one line, proxy images ask a line source, and the gray buffered image points into its
 * creator's rows. Pixels leave through the reader from GetImageReader; for blank and buffered
 * images it is built over the image and its ReadLine, while a proxy's reader goes straight to the
 * source. Asking any of them for a writer is an internal error.
 */
#include "image/model/LightImages.h"
#include "image/model/ImageHolders.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/SourceCheck.h"

#include <algorithm>

namespace Image {

// CBlankImageBase

CBlankImageBase::CBlankImageBase( const IImageInfo* source )
{
	IMAGE_SOURCE_CHECK( "BlankImage", source != nullptr );
	info = new CImageInfo( source, true );
	// Taken from the copied info. This form does not refuse sizes below 1; with a height of 0,
	// CheckLine rejects every line.
	width = info->GetWidth();
	height = info->GetHeight();
}

CBlankImageBase::CBlankImageBase( int width, int height, int resolution ) :
	width( width ),
	height( height ),
	info( new CImageInfo( width, height, resolution, resolution ) )
{
	IMAGE_SOURCE_CHECK( "BlankImage", width >= 1 && height >= 1 );
}

Twk::CPtr<IImageInfo> CBlankImageBase::GetImageInfo() const
{
	return info;
}

Twk::CPtr<IImageWriter> CBlankImageBase::GetImageWriter()
{
	Twk::GenerateInternalError( "BlankImage", __LINE__, "a blank image is read-only" );
}

void CBlankImageBase::CheckLine( int y ) const
{
	IMAGE_SOURCE_CHECK( "BlankImage", y >= 0 && y < height );
}

// CBlankRLEImage

CBlankRLEImage::CBlankRLEImage( const IImageInfo* info, bool black ) :
	CBlankImageBase( info )
{
	MakeLine( black );
}

CBlankRLEImage::CBlankRLEImage( int width, int height, int resolution, bool black ) :
	CBlankImageBase( width, height, resolution )
{
	MakeLine( black );
}

void CBlankRLEImage::MakeLine( bool black )
{
	// A line without pixels has no black run to hold.
	if( black && Width() >= 1 && Width() <= MaxRleWidth ) {
		line[0] = CRleStroke{ 0, static_cast<int16_t>( Width() ) };
		line[1] = RleTerminator;
	} else {
		line[0] = RleTerminator;
		line[1] = RleTerminator;
	}
}

Twk::CPtr<IImageReader> CBlankRLEImage::GetImageReader()
{
	return Twk::CPtr<IImageReader>( new CProxyImageReader<CBlankRLEImage, CRleStroke>( this ) );
}

const CRleStroke* CBlankRLEImage::ReadLine( int y ) const
{
	CheckLine( y );
	return line;
}

// CBlankRasterImage

template<class T>
CBlankRasterImage<T>::CBlankRasterImage( const IImageInfo* info, T color ) :
	CBlankImageBase( info ),
	color( color )
{
}

template<class T>
CBlankRasterImage<T>::CBlankRasterImage( int width, int height, int resolution, T color ) :
	CBlankImageBase( width, height, resolution ),
	color( color )
{
}

// Several threads may ask for readers at once: one fills the row and the others wait for it. A
// negative width from an info is raised to 0, since as size_t it would become a huge length.
template<class T>
void CBlankRasterImage<T>::BuildRow()
{
	std::call_once( rowBuilt, [this] { row.assign( static_cast<size_t>( std::max( Width(), 0 ) ), color ); } );
}

template<class T>
Twk::CPtr<IImageReader> CBlankRasterImage<T>::GetImageReader()
{
	// Must run before a reader exists, because ReadLine returns the row without building it.
	BuildRow();
	return Twk::CPtr<IImageReader>( new CProxyImageReader<CBlankRasterImage, T>( this ) );
}

template<class T>
const T* CBlankRasterImage<T>::ReadLine( int y ) const
{
	CheckLine( y );
	return row.data();
}

// The template bodies live in this source file, so only the types instantiated here can be linked
// from elsewhere.
template class CBlankRasterImage<CGrayColor>;
template class CBlankRasterImage<CRGBColor>;

// CProxyImage

template<class T>
CProxyImage<T>::CProxyImage( IImageInfo* info, IImageLineSource* source ) :
	source( source ),
	info( info )
{
	IMAGE_SOURCE_CHECK( "ProxyImage", info != nullptr && source != nullptr );
}

template<class T>
Twk::CPtr<IImageReader> CProxyImage<T>::GetImageReader()
{
	// Holds the source without a reference, as every reader its image.
	class CImageReader : public CLineTraits<T>::TReader {
	public:
		explicit CImageReader( IImageLineSource* source ) : source( source ) {}
		// The source returns an untyped address, so it must supply elements of this proxy's T. The
		// line number is passed on unchecked.
		const T* GetLine( int y ) override { return static_cast<const T*>( source->GetLine( y ) ); }
		void ReleaseLine( int ) override {}

	private:
		IImageLineSource* source;
	};
	return Twk::CPtr<IImageReader>( new CImageReader( source.Ptr() ) );
}

template<class T>
Twk::CPtr<IImageWriter> CProxyImage<T>::GetImageWriter()
{
	Twk::GenerateInternalError( "ProxyImage", __LINE__, "a proxy image is read-only" );
}

template class CProxyImage<CRleStroke>;
template class CProxyImage<CGrayColor>;
template class CProxyImage<CRGBColor>;

// CGrayBufferedImage

CGrayBufferedImage::CGrayBufferedImage( const CGrayColor* buffer, int width, int height, int stride, int resolution ) :
	buffer( buffer ),
	width( width ),
	height( height ),
	stride( stride )
{
	// The buffer is not copied, so it must outlive the image and its readers.
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", buffer != nullptr );
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", stride >= 1 );
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", width >= 1 );
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", height >= 1 );
	// A shorter stride would make neighbouring rows overlap.
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", width <= stride );
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", resolution >= 1 );
	info = GetImageInfoEditor()->CreateImageInfo( width, height, resolution );
}

Twk::CPtr<IImageReader> CGrayBufferedImage::GetImageReader()
{
	return Twk::CPtr<IImageReader>( new CProxyImageReader<CGrayBufferedImage, CGrayColor>( this ) );
}

Twk::CPtr<IImageWriter> CGrayBufferedImage::GetImageWriter()
{
	Twk::GenerateInternalError( "GrayBufferedImage", __LINE__, "a buffered image is read-only" );
}

const CGrayColor* CGrayBufferedImage::ReadLine( int y ) const
{
	IMAGE_SOURCE_CHECK( "GrayBufferedImage", y >= 0 && y < height );
	// Rows of large buffers lie beyond 2 GiB.
	return buffer + static_cast<ptrdiff_t>( y ) * stride;
}

} // namespace Image
