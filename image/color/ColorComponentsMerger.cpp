// The mergers read each plane through its own gray reader for the length of
// a fetch and write the band's lines in order. A group of pixels sharing a
// chroma sample whose channels all stay within -1..256 is converted with the
// plain formula directly: the gamut fit and the contrast functions change
// nothing there.
#include "image/color/ColorComponentsMerger.h"

#include "image/color/ChromaGamutFit.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/toolkit/ImageRows.h"

#include <algorithm>

namespace Image {

namespace {

using namespace ChromaGamut;

constexpr int BandBytes = 260000;

Twk::CSize PlaneSize( IImage* plane )
{
	TWK_ASSERT( plane != nullptr && plane->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = plane->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

Twk::CPtr<IImageInfo> ResultInfo( IImage* luma )
{
	return GetImageInfoEditor()->CreateImageInfoCopy( luma->GetImageInfo().Ptr(), false, false );
}

uint8_t* Bytes( CRGBColor* pixel )
{
	return reinterpret_cast<uint8_t*>( pixel );
}

// The gray readers of the three planes during one fetch; rows are read and
// released around their use.
class CPlaneReaders {
public:
	CPlaneReaders( IImage* luma, IImage* cb, IImage* cr ) :
		luma( GetTypedImageReader<CGrayColor>( luma ) ),
		cb( GetTypedImageReader<CGrayColor>( cb ) ),
		cr( GetTypedImageReader<CGrayColor>( cr ) )
	{
	}
	IGrayImageReader& Luma() { return *luma; }
	// Chroma row c of both planes handed to use.
	template<class TUse>
	void UseChroma( int c, TUse&& use )
	{
		UseRow( *cb, c, [&]( const CGrayColor* cbRow ) { UseRow( *cr, c, [&]( const CGrayColor* crRow ) { use( cbRow, crRow ); } ); } );
	}

private:
	const Twk::CPtr<IGrayImageReader> luma;
	const Twk::CPtr<IGrayImageReader> cb;
	const Twk::CPtr<IGrayImageReader> cr;
};

// The chroma terms of one sample and the plain conversion with them.
struct CChroma {
	int32_t Red;
	int32_t Green;
	int32_t Blue;
	uint8_t Cb;
	uint8_t Cr;

	CChroma( uint8_t cb, uint8_t cr ) : Red( RedTerm( cr ) ), Green( GreenTerm( cb, cr ) ), Blue( BlueTerm( cb ) ), Cb( cb ), Cr( cr ) {}

	void Convert( CGrayColor level, CRGBColor& out ) const
	{
		const int32_t y15 = ( 255 - level ) * 32768 + 16384;
		out.Red = Clamp( ( y15 + Red ) >> 15 );
		out.Green = Clamp( ( y15 + Green ) >> 15 );
		out.Blue = Clamp( ( y15 + Blue ) >> 15 );
	}
	// Whether every pixel of gray levels within [low, high] keeps all its
	// channels within -1..256 (the channels grow with Y = 255 - level).
	bool Fits( int low, int high ) const
	{
		const int32_t dark = ( 255 - high ) * 32768 + 16384;
		const int32_t light = ( 255 - low ) * 32768 + 16384;
		const int32_t lowest = std::min( { Red, Green, Blue } );
		const int32_t highest = std::max( { Red, Green, Blue } );
		return ( ( dark + lowest ) >> 15 ) >= -1 && ( ( light + highest ) >> 15 ) <= 256;
	}
};

void ConvertSingle( CGrayColor level, const CChroma& chroma, CRGBColor& out )
{
	if( chroma.Fits( level, level ) ) {
		chroma.Convert( level, out );
		return;
	}
	const uint8_t in[3] = { static_cast<uint8_t>( 255 - level ), chroma.Cb, chroma.Cr };
	double scale = 1.0;
	GetChromaScaleToFitGamut( in, Bytes( &out ), scale );
}

void ConvertPair( CGrayColor a, CGrayColor b, const CChroma& chroma, CRGBColor& outA, CRGBColor& outB )
{
	if( chroma.Fits( std::min( a, b ), std::max( a, b ) ) ) {
		chroma.Convert( a, outA );
		chroma.Convert( b, outB );
		return;
	}
	MakeContrastColors( a, b, chroma.Cb, chroma.Cr, Bytes( &outA ), Bytes( &outB ) );
}

void ConvertBlock( const CGrayColor levels[4], const CChroma& chroma, CRGBColor& outA, CRGBColor& outB, CRGBColor& outC, CRGBColor& outD )
{
	const auto [low, high] = std::minmax( { levels[0], levels[1], levels[2], levels[3] } );
	if( chroma.Fits( low, high ) ) {
		chroma.Convert( levels[0], outA );
		chroma.Convert( levels[1], outB );
		chroma.Convert( levels[2], outC );
		chroma.Convert( levels[3], outD );
		return;
	}
	MakeContrastColorsEx( levels[0], levels[1], levels[2], levels[3], chroma.Cb, chroma.Cr, Bytes( &outA ), Bytes( &outB ), Bytes( &outC ),
		Bytes( &outD ) );
}

} // namespace

int CComponentsMerger::BandHeight( int width )
{
	return std::max( 1, BandBytes / ( 3 * std::max( width, 1 ) ) );
}

CComponentsMerger::CComponentsMerger( IImage* lumaPlane, IImage* cbPlane, IImage* crPlane ) :
	luma( lumaPlane ), cb( cbPlane ), cr( crPlane )
{
	const Twk::CSize size = PlaneSize( luma.Ptr() );
	TWK_ASSERT( PlaneSize( cb.Ptr() ) == size && PlaneSize( cr.Ptr() ) == size );
	width = size.cx;
	height = size.cy;
	bandHeight = BandHeight( width );
	resultInfo = ResultInfo( luma.Ptr() );
}

void CComponentsMerger::Fetch( int y, IRGBImageWriter* writer )
{
	TWK_ASSERT( y >= 0 && y < height && writer != nullptr );
	const int first = y / bandHeight * bandHeight;
	const int last = std::min( first + bandHeight, height );
	CPlaneReaders readers( luma.Ptr(), cb.Ptr(), cr.Ptr() );
	for( int r = first; r < last; r++ ) {
		UseRow( readers.Luma(), r, [&]( const CGrayColor* levels ) {
			readers.UseChroma( r, [&]( const CGrayColor* cbRow, const CGrayColor* crRow ) {
				FillRow( *writer, r, [&]( CRGBColor* out ) {
					for( int x = 0; x < width; x++ ) {
						CChroma( cbRow[x], crRow[x] ).Convert( levels[x], out[x] );
					}
				} );
			} );
		} );
	}
}

int CDownsampledComponentsMerger::BandHeight( int width )
{
	const int band = CComponentsMerger::BandHeight( width );
	return band + ( band & 1 );
}

CDownsampledComponentsMerger::CDownsampledComponentsMerger( IImage* lumaPlane, IImage* cbPlane, IImage* crPlane, bool horizontal,
	bool vertical ) :
	luma( lumaPlane ), cb( cbPlane ), cr( crPlane ), horizontalPhase( horizontal ? 1 : 0 ), verticalPhase( vertical ? 1 : 0 )
{
	const Twk::CSize size = PlaneSize( luma.Ptr() );
	const Twk::CSize chroma = PlaneSize( cb.Ptr() );
	TWK_ASSERT( PlaneSize( cr.Ptr() ) == chroma );
	TWK_ASSERT( chroma.cx == ChromaSize( size.cx, horizontalPhase ) && chroma.cy == ChromaSize( size.cy, verticalPhase ) );
	width = size.cx;
	height = size.cy;
	bandHeight = BandHeight( width );
	resultInfo = ResultInfo( luma.Ptr() );
}

void CDownsampledComponentsMerger::Fetch( int y, IRGBImageWriter* writer )
{
	TWK_ASSERT( y >= 0 && y < height && writer != nullptr );
	const int p = horizontalPhase;
	const int q = verticalPhase;
	const int pairs = ( width - p ) / 2;
	const bool oddEnd = ( width - p ) % 2 != 0;
	CPlaneReaders readers( luma.Ptr(), cb.Ptr(), cr.Ptr() );

	// A line whose chroma row serves it alone.
	const auto singleLine = [&]( int r, int c ) {
		UseRow( readers.Luma(), r, [&]( const CGrayColor* levels ) {
			readers.UseChroma( c, [&]( const CGrayColor* cbRow, const CGrayColor* crRow ) {
				FillRow( *writer, r, [&]( CRGBColor* out ) {
					if( p == 1 ) {
						ConvertSingle( levels[0], CChroma( cbRow[0], crRow[0] ), out[0] );
					}
					for( int k = 0; k < pairs; k++ ) {
						const int x = p + 2 * k;
						ConvertPair( levels[x], levels[x + 1], CChroma( cbRow[p + k], crRow[p + k] ), out[x], out[x + 1] );
					}
					if( oddEnd ) {
						ConvertSingle( levels[width - 1], CChroma( cbRow[p + pairs], crRow[p + pairs] ), out[width - 1] );
					}
				} );
			} );
		} );
	};
	// Lines r and r + 1 sharing chroma row c.
	const auto linePair = [&]( int r, int c ) {
		UseRow( readers.Luma(), r, [&]( const CGrayColor* upper ) {
			UseRow( readers.Luma(), r + 1, [&]( const CGrayColor* lower ) {
				readers.UseChroma( c, [&]( const CGrayColor* cbRow, const CGrayColor* crRow ) {
					FillRow( *writer, r, [&]( CRGBColor* top ) {
						FillRow( *writer, r + 1, [&]( CRGBColor* bottom ) {
							if( p == 1 ) {
								ConvertPair( upper[0], lower[0], CChroma( cbRow[0], crRow[0] ), top[0], bottom[0] );
							}
							for( int k = 0; k < pairs; k++ ) {
								const int x = p + 2 * k;
								const CGrayColor levels[4] = { upper[x], upper[x + 1], lower[x], lower[x + 1] };
								ConvertBlock( levels, CChroma( cbRow[p + k], crRow[p + k] ), top[x], top[x + 1], bottom[x], bottom[x + 1] );
							}
							if( oddEnd ) {
								const int x = width - 1;
								ConvertPair( upper[x], lower[x], CChroma( cbRow[p + pairs], crRow[p + pairs] ), top[x], bottom[x] );
							}
						} );
					} );
				} );
			} );
		} );
	};

	if( y == 0 && q == 1 ) {
		singleLine( 0, 0 );
		return;
	}
	if( y == height - 1 && ( y - q ) % 2 == 0 ) {
		singleLine( y, q + ( y - q ) / 2 );
		return;
	}
	const int first = q + ( y - q ) / bandHeight * bandHeight;
	const int end = std::min( first + bandHeight, q + ( height - q ) / 2 * 2 );
	for( int r = first; r < end; r += 2 ) {
		linePair( r, q + ( r - q ) / 2 );
	}
}

} // namespace Image
