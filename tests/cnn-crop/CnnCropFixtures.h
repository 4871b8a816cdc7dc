// Fixtures of the CNN crop tests: gray and RGB images drawn from a brightness
// function, blobs of given values, and a test whose fixed-answer models are
// installed per case and removed after it.
#pragma once

#include "tests/support/FixedCropModels.h"
#include "tests/support/TestSupport.h"

#include "image/crop/CropHypothesis.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Module.h"

#include "platform/ml/DnnBlob.h"
#include "platform/ml/MathEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace CnnCropTest {

// brightness( x, y ): 0 black .. 255 white.
using TBrightness = std::function<int( int x, int y )>;

// A gray (ink density 255 - brightness) or RGB (brightness on every
// channel) image at 300 dpi.
inline Twk::CPtr<Image::IImage> DrawImage( Image::TImageColorType type, int width, int height, const TBrightness& brightness )
{
	const Twk::CPtr<Image::IImageInfo> info = Image::GetImageInfoEditor()->CreateImageInfo( width, height, 300, 300 );
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, type, info.Ptr(), true );
	if( type == Image::ICT_Color ) {
		const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( image.Ptr() );
		for( int y = 0; y < height; y++ ) {
			Image::CRGBColor* line = writer->GetLineBuffer( y );
			for( int x = 0; x < width; x++ ) {
				const auto value = static_cast<uint8_t>( brightness( x, y ) );
				line[x] = Image::CRGBColor{ value, value, value };
			}
			writer->ReleaseLine( y );
		}
		return image;
	}
	TWK_ASSERT( type == Image::ICT_Gray );
	const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		Image::CGrayColor* line = writer->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			line[x] = static_cast<Image::CGrayColor>( 255 - brightness( x, y ) );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

// A dark rectangle (right and bottom exclusive) on white.
inline TBrightness DarkRect( const Twk::CRect& rect, int inside = 40, int outside = 250 )
{
	return [=]( int x, int y ) { return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom ? inside : outside; };
}

inline Twk::CPtr<Image::IImage> BlackWhiteImage( int width, int height )
{
	return Image::GetImagesCreator()->CreateFilledImage( width, height, 300, Image::CBlankImageColor{}, Image::ICT_BlackWhite, 1 );
}

// A float blob of the height, width and batch holding the values in order.
inline Twk::CPtr<Orlix::CDnnBlob> Blob( int batch, int height, int width, const std::vector<float>& values )
{
	Orlix::CBlobDesc desc;
	desc.SetDimSize( Orlix::BD_Batch, batch );
	desc.SetDimSize( Orlix::BD_Height, height );
	desc.SetDimSize( Orlix::BD_Width, width );
	TWK_ASSERT( desc.BlobSize() == static_cast<int64_t>( values.size() ) );
	const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( *Orlix::GetDefaultMathEngine(), desc );
	blob->CopyFrom( values.data(), desc.BlobSize() );
	return blob;
}

inline std::array<Twk::CPoint, 4> Corners( const Image::ICropHypothesis& hypothesis )
{
	return { hypothesis.GetCorner( 0 ), hypothesis.GetCorner( 1 ), hypothesis.GetCorner( 2 ), hypothesis.GetCorner( 3 ) };
}

// A model file cut in half: the cache reads it as a bad archive, whatever
// the shared packages hold under its name.
inline FixedCropModels::CBytes Damaged( FixedCropModels::CBytes bytes )
{
	bytes.resize( bytes.size() / 2 );
	return bytes;
}

// Models installed for one case at a time; the shared packages alone after it.
class ModelsTest : public testing::Test {
public:
	void TearDown() override { FixedCropModels::Uninstall(); }
	static void Install( const FixedCropModels::CNamedModels& models ) { FixedCropModels::Install( models ); }
};

} // namespace CnnCropTest
