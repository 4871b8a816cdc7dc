// The fast Hough transform and its parameters.
#include "siblings/transform/FastHoughTransformer.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <opencv2/core.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#include <algorithm>
#include <cstring>

namespace ImageSiblings {

namespace {

class CFastHoughTransformerParams : public Image::IFastHoughTransformerParams {
public:
	int GetPadding() const override { return padding; }
	void SetPadding( int value ) override { padding = value; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		int32_t value = padding;
		archive.Serialize( value );
		padding = value;
	}

private:
	int padding = 0;
};

class CFastHoughTransformer : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && source->GetColorType() == Image::ICT_Gray );
		TWK_ASSERT( chain == nullptr );
		const Twk::CSize size = ImageSize( source );
		const int padding = ParamsOf<Image::IFastHoughTransformerParams>( params ).GetPadding();
		TWK_ASSERT( padding >= 0 && 2 * int64_t{ padding } < size.cx );
		const int width = size.cx;
		const int height = size.cy;
		cv::Mat pixels( height, width, CV_8UC1 );
		{
			const auto reader = Image::GetTypedImageReader<CGrayColor>( source );
			for( int y = 0; y < height; y++ ) {
				std::memcpy( pixels.ptr( y ), reader->GetLine( y ), static_cast<size_t>( width ) );
				reader->ReleaseLine( y );
			}
		}
		// Sums of up to 257 rows fit 16 bits.
		const bool narrow = int64_t{ 255 } * height <= 65535;
		cv::Mat sums;
		cv::ximgproc::FastHoughTransform( pixels, sums, narrow ? CV_16U : CV_32S, cv::ximgproc::ARO_315_45, cv::ximgproc::FHT_ADD,
			cv::ximgproc::HDO_RAW );
		if( narrow ) {
			sums.convertTo( sums, CV_32S );
		}
		TWK_ASSERT( sums.rows == 2 * height - 1 && sums.cols == width + height );
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, Twk::CSize( width, sums.rows ) );
		Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_Gray, 4 );
		const auto writer = Image::GetGrayImageWriter( result.Ptr() );
		for( int r = 0; r < sums.rows; r++ ) {
			// Its row 2 (h - 1) - r shifts the bottom end by (h - 1) - r the
			// other way.
			const int32_t* sum = sums.ptr<int32_t>( sums.rows - 1 - r );
			CGrayColor* row = writer->GetLineBuffer( r );
			for( int c = 0; c < width; c++ ) {
				row[c] = static_cast<CGrayColor>( std::min( 255, ( sum[c] + height / 2 ) / height ) );
			}
			writer->ReleaseLine( r );
		}
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize, Twk::IObject* ) override
	{
		TWK_INTERNAL_ERROR( "an accumulator has no coordinate converter" );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize ) override
	{
		resultSize = Twk::CSize( sourceSize.cx, 2 * sourceSize.cy - 1 );
		return true;
	}
};

} // namespace

TWK_REGISTER_CLASS( CFastHoughTransformerParams, u"Image.FastHoughTransformerParams" );
TWK_REGISTER_CLASS( CFastHoughTransformer, u"Image.FastHoughTransformerTransformer" );

} // namespace ImageSiblings
