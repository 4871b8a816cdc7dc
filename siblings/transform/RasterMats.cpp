/*
 * Copies pixels row by row between images and cv::Mat. ReadRaster gives OpenCV code a matrix with
 * its own pixels, independent of the image's lines; WriteRaster puts a processed matrix into a new
 * memory image, taking the info from the original source.
 */
#include "siblings/transform/RasterMats.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"

#include <cstring>

namespace ImageSiblings {

cv::Mat ReadRaster( IImage* image )
{
	const Twk::CSize size = ImageSize( image );
	const bool gray = image->GetColorType() == Image::ICT_Gray;
	TWK_ASSERT( gray || image->GetColorType() == Image::ICT_Color );
	cv::Mat mat( size.cy, size.cx, gray ? CV_8UC1 : CV_8UC3 );
	// Only the pixel bytes are copied, since rows on the two sides may be padded differently; 10
	// colour pixels make 30 bytes.
	const size_t rowBytes = mat.elemSize() * static_cast<size_t>( size.cx );
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	for( int y = 0; y < size.cy; y++ ) {
		const void* line = gray ? static_cast<const void*>( Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y ) )
								: static_cast<const void*>( Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ) );
		std::memcpy( mat.ptr( y ), line, rowBytes );
		reader->ReleaseLine( y );
	}
	return mat;
}

Twk::CPtr<IImage> WriteRaster( IImage* source, const cv::Mat& mat )
{
	TWK_ASSERT( mat.type() == CV_8UC1 || mat.type() == CV_8UC3 );
	// The size is the matrix's, not the source's, because a warp may change it.
	const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, Twk::CSize( mat.cols, mat.rows ) );
	const bool gray = mat.channels() == 1;
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), gray ? Image::ICT_Gray : Image::ICT_Color, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = result->GetImageWriter();
	const size_t rowBytes = mat.elemSize() * static_cast<size_t>( mat.cols );
	for( int y = 0; y < mat.rows; y++ ) {
		void* row = gray ? static_cast<void*>( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ) )
						 : static_cast<void*>( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) );
		std::memcpy( row, mat.ptr( y ), rowBytes );
		writer->ReleaseLine( y );
	}
	return result;
}

} // namespace ImageSiblings
