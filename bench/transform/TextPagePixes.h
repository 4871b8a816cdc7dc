// The text page of the transformation benchmarks in the three kinds, as
// library images and as the same pixels in Leptonica images (8-bit
// brightness, 32-bit RGB, 1-bit black), for the benchmarks that run beside
// Leptonica.
#pragma once

#include "bench/transform/TextPageMats.h"
#include "tests/transform/TransformFixtures.h"

#include <leptonica/allheaders.h>

namespace TransformBench {

enum TKind { Gray = 0, Rgb = 1, BlackWhite = 2 };
inline const char* const KindNames[] = { "gray", "RGB", "black-white" };

struct CPages {
	cv::Mat Mats[3];
	Twk::CPtr<Image::IImage> Images[3];
	PIX* Pixes[3] = {};

	CPages()
	{
		const CTextPageMats mats = TextPageMats( 1 );
		Mats[Gray] = mats.Gray;
		Mats[Rgb] = mats.Rgb;
		Mats[BlackWhite] = mats.Mask;
		Images[Gray] = TransformTests::RasterImage( Mats[Gray] );
		Images[Rgb] = TransformTests::RasterImage( Mats[Rgb] );
		Images[BlackWhite] = TransformTests::BlackWhiteImage( Mats[BlackWhite] );
		for( int kind = 0; kind < 3; kind++ ) {
			Pixes[kind] = ToPix( Mats[kind], static_cast<TKind>( kind ) );
		}
	}
	~CPages()
	{
		for( PIX*& pix : Pixes ) {
			pixDestroy( &pix );
		}
	}
	CPages( const CPages& ) = delete;
	CPages& operator=( const CPages& ) = delete;

	static PIX* ToPix( const cv::Mat& mat, TKind kind )
	{
		const int depth = kind == Gray ? 8 : kind == Rgb ? 32 : 1;
		PIX* pix = pixCreate( mat.cols, mat.rows, depth );
		for( int y = 0; y < mat.rows; y++ ) {
			l_uint32* line = pixGetData( pix ) + static_cast<ptrdiff_t>( y ) * pixGetWpl( pix );
			for( int x = 0; x < mat.cols; x++ ) {
				if( kind == Gray ) {
					SET_DATA_BYTE( line, x, 255 - mat.at<uint8_t>( y, x ) );
				} else if( kind == Rgb ) {
					const cv::Vec3b p = mat.at<cv::Vec3b>( y, x );
					composeRGBPixel( p[2], p[1], p[0], line + x );
				} else if( mat.at<uint8_t>( y, x ) != 0 ) {
					SET_DATA_BIT( line, x );
				}
			}
		}
		return pix;
	}
};

} // namespace TransformBench
