// "Image.TranslucentTextPageClassifier": tells whether a page shows text
// shining through from the other side of the sheet. One 256 x 256 tile of
// every 512 x 512 block, centred on the page, is reduced to 64 x 64 and
// given to the network "TranslucentTextPageClassifier.cnnmodel"; the page is
// translucent when a tenth of its tiles are. Created by the host by name.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class ITranslucentTextPageClassifier : public virtual Twk::IObject {
public:
	virtual bool IsTranslucentTextPage( IImage* image ) = 0;
};

class CTranslucentTextPageClassifier : public ITranslucentTextPageClassifier {
public:
	// The tile side, also the smallest page side; the tiles' step.
	static constexpr int TileSide = 256;
	static constexpr int TileStep = 512;
	// The network's input side.
	static constexpr int InputSide = 64;
	// A tile is translucent from this first probability on.
	static constexpr float TileThreshold = 0.75f;
	static const char16_t* const ModelName;

	// Internal error for a null image or a side below 1; the errors of the
	// model cache for a missing model and those of TileProbability.
	bool IsTranslucentTextPage( IImage* image ) override;

	// The page the tiles are cut from: the image itself when both sides are
	// at least the tile side, else the image centred on a white page of at
	// least that side (halves of the margins truncated).
	static Twk::CPtr<IImage> TilePage( IImage* image );
	// The tiles of a page of the size (both sides at least the tile side),
	// columns outer, rows inner.
	static Twk::CArray<Twk::CRect> TileRects( int width, int height );
	// The network input of the tile: cut out, a black-white one turned into
	// gray, stretched to 64 x 64 by area means.
	static Twk::CPtr<IImage> NetworkTile( IImage* page, const Twk::CRect& tile );
	// The network's first probability for a 64 x 64 tile. Internal error for
	// another size, no output "ProbsOutput", an output of other than two
	// values, or values that are not finite or do not sum to 1 within 0.001.
	static float TileProbability( IImage* tile );
};

} // namespace Image
