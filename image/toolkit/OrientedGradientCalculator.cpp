// The oriented gradient calculator: three source rows locked at a time, the
// columns 1 to width - 2 of the three output rows computed in integers (the
// RGB magnitude's square root aside), then the edge columns copied.
#include "image/toolkit/OrientedGradientCalculator.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/SobelResponses.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// 127 g / 1020 rounded half away from zero, around 127.
inline CGrayColor SignedLevel( int g )
{
	const int sign = 127 * g >= 1 ? 1 : -1;
	return static_cast<CGrayColor>( std::clamp( 127 + ( 127 * g + 510 * sign ) / 1020, 0, 255 ) );
}

struct COutputRows {
	CGrayColor* Horizontal;
	CGrayColor* Vertical;
	CGrayColor* Magnitude;
};

inline void Store( const COutputRows& out, int x, const CSobelResponse& g, CGrayColor magnitude )
{
	out.Horizontal[x] = SignedLevel( g.Gx );
	out.Vertical[x] = SignedLevel( g.Gy );
	out.Magnitude[x] = magnitude;
}

void ComputeRow( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int width, const COutputRows& out )
{
	for( int x = 1; x < width - 1; x++ ) {
		const CSobelResponse g = SobelResponse( p, c, n, x - 1, x, x + 1 );
		const int magnitude = ( std::min( std::abs( g.Gx / 4 ), 255 ) + std::min( std::abs( g.Gy / 4 ), 255 ) ) / 2;
		Store( out, x, g, static_cast<CGrayColor>( magnitude ) );
	}
}

void ComputeRow( const CRGBColor* p, const CRGBColor* c, const CRGBColor* n, int width, const COutputRows& out )
{
	for( int x = 1; x < width - 1; x++ ) {
		// Blue, then green, then red on ties: a later channel must be strictly stronger.
		CSobelResponse best = SobelResponse( p, c, n, x - 1, x, x + 1, 0 );
		int bestEnergy = best.Gx * best.Gx + best.Gy * best.Gy;
		for( int channel = 1; channel < 3; channel++ ) {
			const CSobelResponse g = SobelResponse( p, c, n, x - 1, x, x + 1, channel );
			const int energy = g.Gx * g.Gx + g.Gy * g.Gy;
			if( energy > bestEnergy ) {
				best = g;
				bestEnergy = energy;
			}
		}
		const long magnitude = std::lround( std::sqrt( static_cast<double>( bestEnergy ) ) / 8 );
		Store( out, x, best, static_cast<CGrayColor>( std::clamp( magnitude, 0L, 255L ) ) );
	}
}

void CopyEdges( CGrayColor* row, int width )
{
	row[0] = row[1];
	row[width - 1] = row[width - 2];
}

template<class T>
void CalculateRows( IImage* source, int width, int height, IGrayImageWriter& horizontal, IGrayImageWriter& vertical,
	IGrayImageWriter& magnitude )
{
	CNeighbourRows<T> rows( source, height );
	for( int y = 0; y < height; y++ ) {
		rows.MoveTo( y );
		FillRow( horizontal, y, [&]( CGrayColor* h ) {
			FillRow( vertical, y, [&]( CGrayColor* v ) {
				FillRow( magnitude, y, [&]( CGrayColor* m ) {
					ComputeRow( rows.Above(), rows.Current(), rows.Below(), width, COutputRows{ h, v, m } );
					CopyEdges( h, width );
					CopyEdges( v, width );
					CopyEdges( m, width );
				} );
			} );
		} );
	}
}

Twk::CSize SizeOf( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

} // namespace

void COrientedGradientCalculator::Calculate( IImage* source, IImage* horizontal, IImage* vertical, IImage* magnitude )
{
	if( source == nullptr || ( source->GetColorType() != ICT_Gray && source->GetColorType() != ICT_Color ) ) {
		TWK_INTERNAL_ERROR( "oriented gradients of a source neither gray nor RGB" );
	}
	for( IImage* output : { horizontal, vertical, magnitude } ) {
		if( output == nullptr || output->GetColorType() != ICT_Gray ) {
			TWK_INTERNAL_ERROR( "an oriented gradient output that is missing or not gray" );
		}
	}
	const Twk::CSize sourceSize = SizeOf( source );
	if( sourceSize.cx < 3 || sourceSize.cy < 3 ) {
		TWK_INTERNAL_ERROR( "oriented gradients of a source below 3 x 3" );
	}
	for( IImage* output : { horizontal, vertical, magnitude } ) {
		if( SizeOf( output ) != sourceSize ) {
			TWK_INTERNAL_ERROR( "an oriented gradient output of another size" );
		}
	}
	size = sourceSize;
	const Twk::CPtr<IGrayImageWriter> h = GetTypedImageWriter<CGrayColor>( horizontal );
	const Twk::CPtr<IGrayImageWriter> v = GetTypedImageWriter<CGrayColor>( vertical );
	const Twk::CPtr<IGrayImageWriter> m = GetTypedImageWriter<CGrayColor>( magnitude );
	if( source->GetColorType() == ICT_Gray ) {
		CalculateRows<CGrayColor>( source, size.cx, size.cy, *h, *v, *m );
	} else {
		CalculateRows<CRGBColor>( source, size.cx, size.cy, *h, *v, *m );
	}
}

} // namespace Image
