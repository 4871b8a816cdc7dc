/*
 * Turns a kind, a use and a count into reproducible scene requests, and copies a rendered scene's
 * pixels into a library image. The requests depend on nothing but the arguments, so fitting and
 * judging can be repeated on equal scenes.
 */
#include "tools/crop-models/CropScenes.h"
#include "tools/crop-models/CropModelFamilies.h"

#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"

#include <cstring>
#include <stdexcept>

namespace CropModels {

std::vector<PhotoScenes::CSceneRequest> SceneRequests( TSceneKind kind, TSceneUse use, int count, int range )
{
	if( range < 0 || range > 7 ) {
		throw std::invalid_argument( "a scene range outside 0 to 7" );
	}
	static const PhotoScenes::TDocument documents[] = { PhotoScenes::TDocument::Page, PhotoScenes::TDocument::Receipt,
		PhotoScenes::TDocument::IdCard };
	// Each range takes two blocks of RangeOfSeeds, photos then scans: judging scans of range 0
	// start at 91000, fitting scans of range 7 at 65000. A count above 1000 would run into the
	// next block.
	const unsigned first = ( use == TSceneUse::Fitting ? FirstFittingSeed : FirstJudgingSeed ) +
		( 2 * static_cast<unsigned>( range ) + ( kind == TSceneKind::Scan ? 1 : 0 ) ) * RangeOfSeeds;
	std::vector<PhotoScenes::CSceneRequest> requests;
	for( int i = 0; i < count; i++ ) {
		PhotoScenes::CSceneRequest request;
		request.Document = documents[i % 3];
		request.Capture = kind == TSceneKind::Photo ? PhotoScenes::TCapture::Photo : PhotoScenes::TCapture::Scan;
		// The frame turns after each three documents, so both frames meet all three kinds within
		// six requests.
		const bool portrait = ( i / 3 ) % 2 == 1;
		request.Width = portrait ? 864 : 1152;
		request.Height = portrait ? 1152 : 864;
		request.Seed = first + static_cast<unsigned>( i );
		requests.push_back( request );
	}
	return requests;
}

Twk::CPtr<Image::IImage> SceneImage( const PhotoScenes::CPhotoScene& scene, bool gray )
{
	const cv::Mat& pixels = gray ? scene.Gray : scene.Rgb;
	const Twk::CPtr<Image::IImage> image =
		Image::GetImagesCreator()->CreateMemoryImage( pixels.cols, pixels.rows, 300, gray ? Image::ICT_Gray : Image::ICT_Color, 4 );
	// Only the pixel bytes of a row are copied, row by row, because the two images may pad their
	// lines differently.
	const size_t bytes = pixels.elemSize() * static_cast<size_t>( pixels.cols );
	if( gray ) {
		const auto writer = Image::GetGrayImageWriter( image.Ptr() );
		for( int y = 0; y < pixels.rows; y++ ) {
			std::memcpy( writer->GetLineBuffer( y ), pixels.ptr( y ), bytes );
			writer->ReleaseLine( y );
		}
	} else {
		const auto writer = Image::GetRGBImageWriter( image.Ptr() );
		for( int y = 0; y < pixels.rows; y++ ) {
			std::memcpy( writer->GetLineBuffer( y ), pixels.ptr( y ), bytes );
			writer->ReleaseLine( y );
		}
	}
	return image;
}

} // namespace CropModels
