// The photo scenes the crop models are fitted and judged on, about a
// megapixel each: photos of pages, receipts and ID cards on tables in
// perspective, and flat scans of them on dark or white covers. A set of a
// kind takes its seeds from a range of its own, the fitting sets from the
// fitting seeds and the judging sets from the judging seeds.
#pragma once

#include "pages/PhotoScenes.h"

#include "framework/Object.h"

#include <vector>

namespace Image {
class IImage;
}

namespace CropModels {

enum class TSceneKind { Photo, Scan };
enum class TSceneUse { Fitting, Judging };

// count requests of the kind, the documents in turn (page, receipt, ID card),
// landscape and portrait frames in turn; the range picks another run of seeds
// for a family that wants scenes of its own (0 to 7).
std::vector<PhotoScenes::CSceneRequest> SceneRequests( TSceneKind kind, TSceneUse use, int count, int range = 0 );

// A library image of the scene's pixels: gray (its darkness bytes) or RGB.
Twk::CPtr<Image::IImage> SceneImage( const PhotoScenes::CPhotoScene& scene, bool gray );

} // namespace CropModels
