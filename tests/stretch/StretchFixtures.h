// What the stretch tests share: parameters and transformers made by name,
// an image that counts the locks of its lines, and the cached image of a
// fetcher.
#pragma once

#include "tests/rotation/RotationFixtures.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/StretchTransformer.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>

namespace StretchTests {

using namespace RotationTests;
using Image::CRleStroke;
using Twk::CSize;

inline CPtr<Image::IStretchParams> FactorParams( double factor, int method = 0 )
{
	const auto params = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	params->SetFactor( factor );
	params->SetMethod( method );
	return params;
}

inline CPtr<Image::IStretchParams> SizeParams( CSize size, int xResolution = 300, int yResolution = 300, int method = 0 )
{
	const auto params = Twk::CreateObject<Image::IStretchParams>( u"Image.StretchParams" );
	params->SetTargetSize( size, xResolution, yResolution );
	params->SetMethod( method );
	return params;
}

inline CPtr<Image::IImageTransformer> StretchTransformer()
{
	return Twk::CreateObject<Image::IImageTransformer>( u"Image.StretchTransformer" );
}

inline CPtr<IImage> Stretch( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return StretchTransformer()->Transform( source, params, chain );
}

// The cached image of the fetcher over the info, as the transformer makes it.
template<class TFetcher>
CPtr<IImage> CachedImage( Image::IImageInfo* info, TFetcher* fetcher )
{
	const CPtr<TFetcher> held( fetcher );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	if constexpr( std::is_base_of_v<Image::IRLEImageFetcher, TFetcher> ) {
		return services->CreateCachedRLEImage( info, fetcher );
	} else if constexpr( std::is_base_of_v<Image::IGrayImageFetcher, TFetcher> ) {
		return services->CreateCachedGrayImage( info, fetcher );
	} else {
		return services->CreateCachedRGBImage( info, fetcher );
	}
}

template<class TFetcher>
CPtr<IImage> CachedImage( int width, int height, TFetcher* fetcher )
{
	return CachedImage( MakeInfo( width, height ).Ptr(), fetcher );
}

// An image over another whose readers count GetLine per line and check that
// every line is given back once and no line is locked twice by one reader.
template<class T>
class CCountingImage : public IImage {
public:
	explicit CCountingImage( IImage* image ) : image( image ) {}

	CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	Image::TImageColorType GetColorType() const override { return image->GetColorType(); }
	CPtr<Image::IImageReader> GetImageReader() override
	{
		return CPtr<Image::IImageReader>( new CReader( Image::GetTypedImageReader<T>( image.Ptr() ), *this ) );
	}
	CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "read-only" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

	// GetLine calls per line, and the lines still locked.
	std::map<int, int> Reads;
	int Locked = 0;

private:
	class CReader : public Image::CLineTraits<T>::TReader {
	public:
		CReader( CPtr<typename Image::CLineTraits<T>::TReader> reader, CCountingImage& owner ) : reader( reader ), owner( owner ) {}
		~CReader() override { EXPECT_TRUE( locked.empty() ) << locked.size() << " lines left locked"; }
		const T* GetLine( int y ) override
		{
			EXPECT_TRUE( locked.insert( y ).second ) << "line " << y << " locked twice";
			owner.Reads[y]++;
			owner.Locked++;
			return reader->GetLine( y );
		}
		void ReleaseLine( int y ) override
		{
			EXPECT_EQ( locked.erase( y ), 1u ) << "line " << y << " released unlocked";
			owner.Locked--;
			reader->ReleaseLine( y );
		}

	private:
		CPtr<typename Image::CLineTraits<T>::TReader> reader;
		CCountingImage& owner;
		std::set<int> locked;
	};

	CPtr<IImage> image;
};

// A 255-on-0 mask of rows drawn with '#' for black.
inline cv::Mat MaskOf( const std::vector<std::string>& rows )
{
	cv::Mat mask = cv::Mat::zeros( static_cast<int>( rows.size() ), static_cast<int>( rows[0].size() ), CV_8UC1 );
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			mask.at<uint8_t>( y, x ) = rows[y][x] == '#' ? 255 : 0;
		}
	}
	return mask;
}

} // namespace StretchTests
