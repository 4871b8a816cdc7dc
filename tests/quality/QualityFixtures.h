// Images of the colour-analysis tests beside the transformation fixtures: a
// gray image whose reader fails at a chosen row and tells which rows are
// still locked.
#pragma once

#include "image/model/ImageHolders.h"
#include "image/model/ImageInfo.h"

#include "tests/transform/TransformFixtures.h"

#include <stdexcept>
#include <vector>

namespace QualityTests {

using namespace TransformTests;

// A read-only gray image of one level whose row failingRow cannot be read.
class CFailingGrayImage : public Image::IImage {
public:
	CFailingGrayImage( int width, int height, int failingRow ) :
		readers( this ),
		info( new Image::CImageInfo( width, height, 300, 300 ) ),
		row( static_cast<size_t>( width ), 40 ),
		height( height ),
		failingRow( failingRow )
	{
	}

	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return info; }
	Image::TImageColorType GetColorType() const override { return Image::ICT_Gray; }
	Twk::CPtr<Image::IImageReader> GetImageReader() override { return readers.GetReader(); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "a test image is read-only" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override { readers.Prepare( nullptr ); }

	// The holder's hooks.
	int Height() const { return height; }
	const Image::CGrayColor* ReadLine( int y )
	{
		if( y == failingRow ) {
			throw std::runtime_error( "an unreadable row" );
		}
		return row.data();
	}

	bool HasLockedLines() const
	{
		for( int y = 0; y < height; y++ ) {
			if( readers.IsLineLocked( y ) ) {
				return true;
			}
		}
		return false;
	}

private:
	Image::CImageReadersHolder<CFailingGrayImage, Image::CGrayColor> readers;
	Twk::CPtr<Image::IImageInfo> info;
	std::vector<Image::CGrayColor> row;
	int height;
	int failingRow;
};

} // namespace QualityTests

namespace QualityTests {

// A page with its binarization: the colour or gray pixels and black where
// black.
struct CPage {
	cv::Mat Pixels;
	cv::Mat Black;
};

// A text page (a 300-dpi A4 page for seed, its upper rows kept) as gray ink
// density on white, binarized at half coverage.
inline CPage GrayTextPage( unsigned seed, int rows = 1200 )
{
	const TextPages::CTextPage& text = TextPages::CachedTextPage( seed );
	CPage page;
	rows = std::min( rows, text.Height );
	page.Pixels = cv::Mat( rows, text.Width, CV_8UC1 );
	for( int y = 0; y < rows; y++ ) {
		std::memcpy( page.Pixels.ptr( y ), text.Row( y ), static_cast<size_t>( text.Width ) );
	}
	page.Black = page.Pixels > 127;
	return page;
}

// The black pixels of a colour page: darkness (255 - luma) above 127.
inline cv::Mat DarkPixels( const cv::Mat& bgr )
{
	cv::Mat gray;
	cv::cvtColor( bgr, gray, cv::COLOR_BGR2GRAY );
	return gray < 128;
}

} // namespace QualityTests
