// Images of the colour-analysis tests beside the transformation fixtures: a
// gray image whose reader fails at a chosen row and tells which rows are
// still locked, and a document of fixed pages.
#pragma once

#include "image/document/ImageDocument.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageHolders.h"
#include "image/model/ImageInfo.h"
#include "image/transform/CoordinatesConverter.h"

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

// A document of another implementation with fixed pages (its size is the
// black-white page's); what the colour analyses do not read raises.
class CPagesDocument : public Image::IImageDocument {
public:
	CPagesDocument( Image::IImage* color, Image::IImage* gray, Image::IImage* blackWhite ) : color( color ), gray( gray ), blackWhite( blackWhite ) {}

	Twk::CPtr<Image::IImage> GetBlackWhiteImage() override { return blackWhite; }
	Twk::CPtr<Image::IImage> GetGrayImage() override { return gray; }
	Twk::CPtr<Image::IImage> GetColorImage() override { return color; }

	Twk::CPtr<IPropertySet> GetPropertySet() override { TWK_INTERNAL_ERROR( "not used" ); }
	Twk::CPtr<const IPropertySet> GetPropertySet() const override { TWK_INTERNAL_ERROR( "not used" ); }
	Twk::CPtr<Image::IImage> GetPreviewImage() override { return nullptr; }
	Twk::CUnicodeString GetFolderPath() const override { return {}; }
	Twk::CPtr<Image::IAuxiliaryData> GetAuxObject( const Twk::CUnicodeString& ) override { return nullptr; }
	void GetAuxObjectNames( Twk::CArray<Twk::CUnicodeString>& ) const override {}
	void SetAuxObject( const Twk::CUnicodeString&, Image::IAuxiliaryData* ) override { TWK_INTERNAL_ERROR( "not used" ); }
	bool IsPhoto() const override { return false; }
	bool IsPDFWithTextLayer() const override { return false; }
	bool IsLargePage() const override { return false; }
	bool IsResolutionChanged() const override { return false; }
	bool IsStretchedTwice() const override { return false; }
	Twk::CPtr<Image::ISkewAngles> GetSkewAngles() const override { return nullptr; }
	bool IsIdentityDocument() const override { return false; }
	bool IsRawPage() const override { return false; }
	void CloneToFolder( Twk::CPtr<Image::IImageDocument>&, const Twk::CUnicodeString&, int ) override { TWK_INTERNAL_ERROR( "not used" ); }
	void CreateWithImages( Twk::CPtr<Image::IImageDocument>&, const Twk::CUnicodeString&, Image::IImage*, Image::IImage* ) override
	{
		TWK_INTERNAL_ERROR( "not used" );
	}
	void Commit() override {}
	void GetCoordinatesConverter( Twk::CPtr<Image::ICoordinatesConverter>&, int, int ) override { TWK_INTERNAL_ERROR( "not used" ); }
	void GetImageSize( Twk::CSize& size, int ) override
	{
		const Twk::CPtr<Image::IImageInfo> info = blackWhite->GetImageInfo();
		size = Twk::CSize( info->GetWidth(), info->GetHeight() );
	}
	int GetResolution() const override { return 300; }
	Twk::CPtr<Image::IRegion> GetPageRegion() override { return nullptr; }

private:
	Twk::CPtr<Image::IImage> color;
	Twk::CPtr<Image::IImage> gray;
	Twk::CPtr<Image::IImage> blackWhite;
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
