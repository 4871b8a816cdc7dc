// Fixtures of the passport tests: images to and from OpenCV matrices, and
// page quadrangles.
#pragma once

#include "image/crop/SheetHypoteses.h"
#include "image/module/Image.h"

#include "tests/crop/CropEstimatorFixtures.h"

#include <opencv2/core.hpp>

#include <array>

namespace PassportTests {

using CropTests::Corners;
using CropTests::CPoint;
using CropTests::NewImage;
using CropTests::RgbImage;

// CV_8UC3 (blue, green, red) or CV_8UC1 as the image stores it.
inline cv::Mat ToMat( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const bool rgb = image->GetColorType() == Image::ICT_Color;
	cv::Mat mat( height, width, rgb ? CV_8UC3 : CV_8UC1 );
	if( rgb ) {
		const auto reader = Image::GetRGBImageReader( image );
		for( int y = 0; y < height; y++ ) {
			std::memcpy( mat.ptr( y ), reader->GetLine( y ), static_cast<size_t>( width ) * 3 );
			reader->ReleaseLine( y );
		}
	} else {
		const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( image );
		for( int y = 0; y < height; y++ ) {
			std::memcpy( mat.ptr( y ), reader->GetLine( y ), static_cast<size_t>( width ) );
			reader->ReleaseLine( y );
		}
	}
	return mat;
}

inline Twk::CPtr<Image::IImage> FromMat( const cv::Mat& mat )
{
	CV_Assert( mat.type() == CV_8UC3 );
	return RgbImage( mat.cols, mat.rows, [&mat]( int x, int y ) {
		const cv::Vec3b& pixel = mat.at<cv::Vec3b>( y, x );
		return Image::CRGBColor{ pixel[0], pixel[1], pixel[2] };
	} );
}

// Corners in the order top-left, top-right, bottom-left, bottom-right.
template<class TSheet>
void SetCorners( TSheet& sheet, const std::array<CPoint, 4>& corners )
{
	sheet.SetTopLeft( corners[0] );
	sheet.SetTopRight( corners[1] );
	sheet.SetBottomLeft( corners[2] );
	sheet.SetBottomRight( corners[3] );
}

inline Twk::CPtr<Image::ISheetHypotesis> Sheet( const std::array<CPoint, 4>& corners, double confidence = 0 )
{
	const Twk::CPtr<Image::ISheetHypotesis> sheet = new Image::CSheetHypotesis;
	SetCorners( *sheet, corners );
	sheet->SetConfidence( confidence );
	return sheet;
}

} // namespace PassportTests
