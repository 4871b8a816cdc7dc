// Planes, masks and pages of the inpainting tests: gray and RGB images and
// black-white masks from cv::Mat, the fill run on a plane and its flags, and
// a plain model of the pyramid fill on arrays.
#pragma once

#include "image/binarization/Inpainting.h"
#include "image/binarization/InpaintingPyramid.h"
#include "image/module/ImageServices.h"

#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace InpaintingTests {

using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RandomRaster;
using TransformTests::RasterImage;
using TransformTests::SameMat;

inline Twk::CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// The plane filled where the flags (255 kept, 0 missing) are 0.
inline cv::Mat FillPlane( const cv::Mat& values, const cv::Mat& flags )
{
	const Twk::CPtr<Image::IImage> plane = RasterImage( values );
	const Twk::CPtr<Image::IImage> flagPlane = RasterImage( flags );
	Image::InpaintByHalvingWidth( plane.Ptr(), flagPlane.Ptr(), Services().Ptr() );
	return ImageMat( plane.Ptr() );
}

// 255 where the random mask is set with the given share in 1000.
inline cv::Mat RandomFlags( int width, int height, unsigned seed, int keptPerMille )
{
	cv::Mat flags( height, width, CV_8UC1 );
	cv::RNG random( seed );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			flags.at<uint8_t>( y, x ) = random.uniform( 0, 1000 ) < keptPerMille ? 255 : 0;
		}
	}
	return flags;
}

// The pyramid fill as written: lines are rows for the width step and columns
// for the height step, levels are plain arrays.
class CPyramidModel {
public:
	struct CPlane {
		int Width = 0;
		int Height = 0;
		std::vector<int> Values;
		std::vector<int> Flags;
		int& V( int x, int y ) { return Values[static_cast<size_t>( y ) * Width + x]; }
		int& F( int x, int y ) { return Flags[static_cast<size_t>( y ) * Width + x]; }
	};

	static cv::Mat Fill( const cv::Mat& values, const cv::Mat& flags )
	{
		CPlane plane{ values.cols, values.rows, {}, {} };
		for( int y = 0; y < values.rows; y++ ) {
			for( int x = 0; x < values.cols; x++ ) {
				plane.Values.push_back( values.at<uint8_t>( y, x ) );
				plane.Flags.push_back( flags.at<uint8_t>( y, x ) != 0 ? 1 : 0 );
			}
		}
		if( Step( plane, true ) ) {
			cv::Mat out( values.size(), CV_8UC1 );
			for( int y = 0; y < values.rows; y++ ) {
				for( int x = 0; x < values.cols; x++ ) {
					out.at<uint8_t>( y, x ) = static_cast<uint8_t>( plane.V( x, y ) );
				}
			}
			return out;
		}
		return values.clone();
	}

private:
	static int Avg( int p, int q ) { return ( p + q + 1 ) / 2; }

	// A line of n pixels read through get(i) -> (flag, value); outside is (0, 0).
	template<class TGet, class TPut>
	static void ReduceLine( int n, TGet get, TPut put )
	{
		for( int i = 0; i < ( n + 1 ) / 2; i++ ) {
			const auto at = [&]( int j ) { return j >= 0 && j < n ? get( j ) : std::pair<int, int>( 0, 0 ); };
			const auto [f0, v0] = at( 2 * i - 1 );
			const auto [f1, v1] = at( 2 * i );
			const auto [f2, v2] = at( 2 * i + 1 );
			const auto [f3, v3] = at( 2 * i + 2 );
			const int pair = f1 && f2 ? Avg( v1, v2 ) : ( f1 ? v1 : v2 );
			const int outer = f0 && f3 ? Avg( v0, v3 ) : ( f0 ? v0 : v3 );
			put( i, f1 | f2, f0 || f3 ? Avg( pair, outer ) : pair );
		}
	}

	template<class TFull, class THalf>
	static void ExpandLine( int n, TFull full, THalf half )
	{
		const int m = ( n + 1 ) / 2;
		full( 0, half( 0 ) );
		for( int i = 0; i + 1 < m; i++ ) {
			full( 2 * i + 1, ( 3 * half( i ) + half( i + 1 ) ) >> 2 );
			full( 2 * i + 2, ( half( i ) + 3 * half( i + 1 ) ) >> 2 );
		}
		if( n % 2 == 0 ) {
			full( n - 1, half( m - 1 ) );
		}
	}

	static bool Step( CPlane& plane, bool width )
	{
		const int w = plane.Width;
		const int h = plane.Height;
		if( w == 1 && h == 1 ) {
			return plane.Flags[0] != 0;
		}
		if( ( width && w == 1 ) || ( !width && h == 1 ) ) {
			return Step( plane, !width );
		}
		CPlane half{ width ? ( w + 1 ) / 2 : w, width ? h : ( h + 1 ) / 2, {}, {} };
		half.Values.assign( static_cast<size_t>( half.Width ) * half.Height, 0 );
		half.Flags.assign( half.Values.size(), 0 );
		const int lines = width ? h : w;
		for( int line = 0; line < lines; line++ ) {
			const auto get = [&]( int j ) {
				return width ? std::pair<int, int>( plane.F( j, line ), plane.V( j, line ) ) : std::pair<int, int>( plane.F( line, j ), plane.V( line, j ) );
			};
			const auto put = [&]( int i, int f, int v ) {
				( width ? half.F( i, line ) : half.F( line, i ) ) = f;
				( width ? half.V( i, line ) : half.V( line, i ) ) = v;
			};
			ReduceLine( width ? w : h, get, put );
		}
		if( !Step( half, !width ) ) {
			return false;
		}
		for( int line = 0; line < lines; line++ ) {
			const auto full = [&]( int j, int v ) {
				if( !( width ? plane.F( j, line ) : plane.F( line, j ) ) ) {
					( width ? plane.V( j, line ) : plane.V( line, j ) ) = v;
				}
			};
			const auto halfValue = [&]( int i ) { return width ? half.V( i, line ) : half.V( line, i ); };
			ExpandLine( width ? w : h, full, halfValue );
		}
		return true;
	}
};

} // namespace InpaintingTests
