// The CNN crop's corner detector: the four corner regions of the scaled image,
// each mirrored so that its corner lies top-left, go as one batch through a
// network that answers a heat map a corner; each map's peak, mapped back
// through the heat-map scale and the crop's own chain, is a corner of the
// scaled image.
#pragma once

#include "image/crop/SimpleCnnCropAnalyzer.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>

namespace Orlix {
class CDnnBlob;
}

namespace Image {

namespace Cnn {
class IKeyValueMetaparams;
class IStorage;
} // namespace Cnn

namespace CnnCrop {

using CCornerPoints = std::array<Drennix::Geometry::CFPoint, 4>;
// Crop i shows corner i of the scaled image at its top-left.
using CCornerImages = std::array<CImageAndConverter, 4>;

// The corners of the scaled image (scaled-image pixels, corner order).
// Internal errors, raised before any cut: missing or bad metaparameters
// ("DetectorImageSize", "DetectorCornerSize" and "DetectorScale" positive),
// corner crops of no width or height.
CCornerPoints DetectCorners( Cnn::IStorage* detector, IImage* scaledImage );
// The corner crops' size for a scaled image of the size: each side scaled
// as "DetectorCornerSize" is to "DetectorImageSize", less its remainder by
// "DetectorScale". Internal errors naming the key: missing or bad values
// (each positive), crops of no width or height or beyond the image.
Twk::CSize GetCornerCropSize( const Twk::CSize& scaledSize, const Cnn::IKeyValueMetaparams& metaparams );
// The four corner crops of the size: crop 0 cut from the image, then the
// image mirrored top to bottom (crop 3), left to right (crop 2), top to
// bottom again (crop 1).
CCornerImages CutCornerImages( IImage* scaledImage, const Twk::CSize& cornerSize );
// The cut of the pair's image, with a chain of its own: the pair's, then the cut.
CImageAndConverter CutWithConverter( const CImageAndConverter& source, const Twk::CRect& rect );
// The pair's image mirrored (0 left to right, 1 top to bottom), and its chain
// replaced by a new one: the old, then the mirror.
void MirrorWithConverter( CImageAndConverter& pair, int mode );
// A new chain made by name whose first step is the converter.
Twk::CPtr<ICompoundCoordinatesConverter> CloneConverterChain( ICoordinatesConverter* converter );
// A copy of the network's main output for the four crops as one batch, or
// null when the run gave none.
Twk::CPtr<Orlix::CDnnBlob> RunDetectorNetwork( Cnn::IStorage* detector, const CCornerImages& corners );
// Each object's heat-map peak (cells). Internal errors: no blob, a batch
// other than 4.
CCornerPoints DecodeCornerHeatMaps( const Orlix::CDnnBlob* blob );
// The centroid of the 7 x 7 window (clipped to the map) around the first
// greatest positive value (row by row; (0, 0) when none is positive), held
// inside the map. values: height rows of width values.
Drennix::Geometry::CFPoint FindHeatMapPeak( const Twk::CArray<float>& values, int width, int height );

} // namespace CnnCrop

} // namespace Image
