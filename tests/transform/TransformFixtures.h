// Images of the transformation tests made from and read back into cv::Mat:
// gray pages as CV_8UC1, RGB pages as CV_8UC3 (OpenCV's BGR is the RGB
// pixels' byte order), black-white pages as CV_8UC1 with 255 for black. Also
// seeded random pages, binarized text pages, and regions of rectangles.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"

#include "framework/Factory.h"

#include "tests/support/TextPages.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace TransformTests {

using Image::CRleStroke;

inline Twk::CPtr<Image::IImageInfo> MakeInfo( int width, int height, int xResolution = 300, int yResolution = 300 )
{
	return Image::GetImageInfoEditor()->CreateImageInfo( width, height, xResolution, yResolution );
}

// A gray (CV_8UC1) or RGB (CV_8UC3) heap image of the pixels.
inline Twk::CPtr<Image::IImage> RasterImage( const cv::Mat& mat, int xResolution = 300, int yResolution = 300 )
{
	const bool gray = mat.type() == CV_8UC1;
	const Twk::CPtr<Image::IImageInfo> info = MakeInfo( mat.cols, mat.rows, xResolution, yResolution );
	const Twk::CPtr<Image::IImage> image =
		Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, gray ? Image::ICT_Gray : Image::ICT_Color, info.Ptr(), true );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	for( int y = 0; y < mat.rows; y++ ) {
		void* row = gray ? static_cast<void*>( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ) )
						 : static_cast<void*>( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) );
		std::memcpy( row, mat.ptr( y ), mat.elemSize() * static_cast<size_t>( mat.cols ) );
		writer->ReleaseLine( y );
	}
	return image;
}

// A black-white memory image, black where the mask is not 0.
inline Twk::CPtr<Image::IImage> BlackWhiteImage( const cv::Mat& mask, int xResolution = 300, int yResolution = 300 )
{
	const Twk::CPtr<Image::IImageInfo> info = MakeInfo( mask.cols, mask.rows, xResolution, yResolution );
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( info.Ptr(), Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( image.Ptr() );
	for( int y = 0; y < mask.rows; y++ ) {
		CRleStroke* out = writer->GetLineBuffer( y );
		const uint8_t* row = mask.ptr( y );
		for( int x = 0; x < mask.cols; ) {
			if( row[x] == 0 ) {
				x++;
				continue;
			}
			const int start = x;
			while( x < mask.cols && row[x] != 0 ) {
				x++;
			}
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*out++ = Image::RleTerminator;
		writer->CommitLine( y, out );
		writer->ReleaseLine( y );
	}
	return image;
}

// The pixels of any image: CV_8UC3 for RGB, else CV_8UC1 (255 for black
// pixels of a black-white image).
inline cv::Mat ImageMat( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Image::TImageColorType type = image->GetColorType();
	cv::Mat mat = cv::Mat::zeros( height, width, type == Image::ICT_Color ? CV_8UC3 : CV_8UC1 );
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	for( int y = 0; y < height; y++ ) {
		switch( type ) {
			case Image::ICT_BlackWhite:
				for( const CRleStroke* run = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y ); !Image::IsTerminator( *run );
					 run++ ) {
					std::memset( mat.ptr( y ) + run->Start, 255, static_cast<size_t>( run->End - run->Start ) );
				}
				break;
			case Image::ICT_Gray:
				std::memcpy( mat.ptr( y ), Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y ), static_cast<size_t>( width ) );
				break;
			case Image::ICT_Color:
				std::memcpy( mat.ptr( y ), Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ), 3 * static_cast<size_t>( width ) );
				break;
		}
		reader->ReleaseLine( y );
	}
	return mat;
}

inline bool SameMat( const cv::Mat& a, const cv::Mat& b )
{
	return a.size() == b.size() && a.type() == b.type() && cv::norm( a, b, cv::NORM_INF ) == 0;
}

inline cv::Mat RandomRaster( int width, int height, int type, unsigned seed )
{
	cv::Mat mat( height, width, type );
	cv::RNG random( seed );
	random.fill( mat, cv::RNG::UNIFORM, 0, 256 );
	return mat;
}

// Specks, bars and blobs of black on white, as 255 on 0.
inline cv::Mat RandomMask( int width, int height, unsigned seed, int shapes = 60 )
{
	cv::Mat mask = cv::Mat::zeros( height, width, CV_8UC1 );
	std::mt19937 random( seed );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	for( int i = 0; i < shapes; i++ ) {
		const int x = uniform( -5, width + 4 );
		const int y = uniform( -5, height + 4 );
		const int w = uniform( 1, std::max( 1, width / 6 ) );
		const int h = uniform( 1, std::max( 1, height / 6 ) );
		const cv::Rect rect = cv::Rect( x, y, w, h ) & cv::Rect( 0, 0, width, height );
		if( rect.area() > 0 ) {
			mask( rect ).setTo( 255 );
		}
	}
	for( int i = 0; i < width * height / 50; i++ ) {
		mask.at<uint8_t>( uniform( 0, height - 1 ), uniform( 0, width - 1 ) ) ^= 255;
	}
	return mask;
}

// A binarized A4 page of text set in a font, as 255 on 0.
inline cv::Mat TextMask( unsigned seed )
{
	const std::vector<std::vector<uint8_t>> rows = TextPages::CachedTextPage( seed ).Binarized();
	cv::Mat mask( static_cast<int>( rows.size() ), static_cast<int>( rows[0].size() ), CV_8UC1 );
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			mask.at<uint8_t>( y, x ) = rows[y][x] != 0 ? 255 : 0;
		}
	}
	return mask;
}

// A region made by name of the rectangles, and its pixels as 255 on 0.
inline Twk::CPtr<Image::IRegion> RegionOf( const std::vector<Twk::CRect>& rects )
{
	const Twk::CPtr<Image::IRegion> region = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRects( rects );
	return region;
}

// The pixels of a region, as (x, y) pairs.
using CPixels = std::set<std::pair<int, int>>;

inline CPixels PixelsOf( const Image::IRegion* region )
{
	std::vector<Twk::CRect> rects;
	region->GetRects( rects );
	CPixels pixels;
	for( const Twk::CRect& r : rects ) {
		for( int y = r.top; y < r.bottom; y++ ) {
			for( int x = r.left; x < r.right; x++ ) {
				pixels.emplace( x, y );
			}
		}
	}
	return pixels;
}

inline cv::Mat RegionMask( const std::vector<Twk::CRect>& rects, cv::Size size )
{
	cv::Mat mask = cv::Mat::zeros( size, CV_8UC1 );
	for( const Twk::CRect& r : rects ) {
		mask( cv::Rect( r.left, r.top, r.Width(), r.Height() ) & cv::Rect( cv::Point(), size ) ).setTo( 255 );
	}
	return mask;
}

// OpenCV's connected components of black (not 0) in the connectivity (8 or
// 4): left, top, right and bottom (exclusive) and the pixel count of each,
// sorted; with labels, the label image too (0 white, components from 1).
using CAreaBox = std::array<int, 5>;
inline std::vector<CAreaBox> OpenCVAreaBoxes( const cv::Mat& mask, int connectivity, cv::Mat* labels = nullptr )
{
	cv::Mat ownLabels;
	cv::Mat stats;
	cv::Mat centroids;
	const int count = cv::connectedComponentsWithStats( mask, labels != nullptr ? *labels : ownLabels, stats, centroids, connectivity, CV_32S );
	std::vector<CAreaBox> boxes;
	for( int i = 1; i < count; i++ ) {
		const int left = stats.at<int>( i, cv::CC_STAT_LEFT );
		const int top = stats.at<int>( i, cv::CC_STAT_TOP );
		boxes.push_back( { left, top, left + stats.at<int>( i, cv::CC_STAT_WIDTH ), top + stats.at<int>( i, cv::CC_STAT_HEIGHT ),
			stats.at<int>( i, cv::CC_STAT_AREA ) } );
	}
	std::sort( boxes.begin(), boxes.end() );
	return boxes;
}

} // namespace TransformTests
