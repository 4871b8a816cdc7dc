// Fixtures of the black-white toolkit tests: pages drawn from text rows,
// seeded random and text pages (through the transformation tests' cv::Mat
// images), an image whose reader fails at a chosen line, and the stroke
// lines of a page.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/EdgeObjects.h"

#include "tests/transform/TransformFixtures.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace BWToolkitTests {

using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RandomMask;
using TransformTests::TextMask;

// Rows of '#' (black, 255) and '.' (white, 0).
inline cv::Mat Mask( const std::vector<std::string>& rows )
{
	cv::Mat mask = cv::Mat::zeros( static_cast<int>( rows.size() ), static_cast<int>( rows[0].size() ), CV_8UC1 );
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			mask.at<uint8_t>( y, x ) = rows[y][x] == '#' ? 255 : 0;
		}
	}
	return mask;
}

inline Twk::CPtr<Image::IImage> Page( const std::vector<std::string>& rows, int xResolution = 300, int yResolution = 300 )
{
	return BlackWhiteImage( Mask( rows ), xResolution, yResolution );
}

// Seeded random pages of several sizes, then a binarized text page.
inline std::vector<cv::Mat> PropertyPages( int randomPages = 24 )
{
	std::vector<cv::Mat> pages;
	for( int seed = 0; seed < randomPages; seed++ ) {
		const int width = 1 + ( seed * 37 ) % 190;
		const int height = 1 + ( seed * 53 ) % 150;
		pages.push_back( RandomMask( width, height, static_cast<unsigned>( seed ), 5 + seed % 40 ) );
	}
	pages.push_back( TextMask( 1 ) );
	return pages;
}

// A gray image of the size.
inline Twk::CPtr<Image::IImage> GrayPage( int width, int height )
{
	return TransformTests::RasterImage( cv::Mat::zeros( height, width, CV_8UC1 ) );
}

// The run lines of a black-white image, each with its terminator.
inline std::vector<std::vector<Image::CRleStroke>> Lines( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	std::vector<std::vector<Image::CRleStroke>> lines;
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( image );
	for( int y = 0; y < height; y++ ) {
		std::vector<Image::CRleStroke> line;
		const Image::CRleStroke* run = reader->GetLine( y );
		do {
			line.push_back( *run );
		} while( !Image::IsTerminator( *run++ ) );
		reader->ReleaseLine( y );
		lines.push_back( line );
	}
	return lines;
}

// Strokes as (start, end) pairs, terminator added.
inline std::vector<Image::CRleStroke> Strokes( std::initializer_list<std::pair<int, int>> strokes )
{
	std::vector<Image::CRleStroke> line;
	for( const auto& [start, end] : strokes ) {
		line.push_back( Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) } );
	}
	line.push_back( Image::RleTerminator );
	return line;
}

// The objects of an extraction in the order of the root's children.
inline std::vector<Image::CEdgeObject*> Objects( const Image::CEdgeObjectTree& tree )
{
	std::vector<Image::CEdgeObject*> objects;
	for( Image::CEdgeObject* object = tree.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		objects.push_back( object );
	}
	return objects;
}

// A black-white image over another whose readers raise the internal error
// when line failLine is asked for after it has been read goodReads times.
class CFailingImage : public Image::IImage {
public:
	CFailingImage( Image::IImage* image, int failLine, int goodReads = 0 ) : image( image ), failLine( failLine ), goodReads( goodReads ) {}

	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	Image::TImageColorType GetColorType() const override { return image->GetColorType(); }
	Twk::CPtr<Image::IImageReader> GetImageReader() override
	{
		return Twk::CPtr<Image::IImageReader>( new CReader( Image::GetTypedImageReader<Image::CRleStroke>( image.Ptr() ), *this ) );
	}
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "read-only" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	class CReader : public Image::IRLEImageReader {
	public:
		CReader( Twk::CPtr<Image::IRLEImageReader> reader, CFailingImage& owner ) : reader( reader ), owner( owner ) {}
		const Image::CRleStroke* GetLine( int y ) override
		{
			if( y == owner.failLine && owner.goodReads-- == 0 ) {
				TWK_INTERNAL_ERROR( "a line that cannot be read" );
			}
			return reader->GetLine( y );
		}
		void ReleaseLine( int y ) override { reader->ReleaseLine( y ); }

	private:
		Twk::CPtr<Image::IRLEImageReader> reader;
		CFailingImage& owner;
	};

	Twk::CPtr<Image::IImage> image;
	int failLine;
	int goodReads;
};

} // namespace BWToolkitTests
