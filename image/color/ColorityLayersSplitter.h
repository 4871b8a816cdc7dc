// The colority layers split: a colour page becomes a gray layer without its
// colour objects (stamps, coloured ink and lines), a colour layer with only
// them on white, and on request the page with them painted over in the
// background colour. The colours are chosen by code or hue range, or, with
// neither, every colour object after the page's tinted background has been
// suppressed. The transformation services call it.
#pragma once

#include "image/color/ColorityLayersSplittingParams.h"
#include "image/module/RleStroke.h"
#include "image/transform/GrayConnectedComponents.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <climits>
#include <cstdint>
#include <deque>

namespace Image {

class IImage;

class CColorityLayersSplitter {
public:
	// Gray layer (gray), colour layer (RGB) and cleaned image (RGB, or null
	// unless needed) of an RGB source (internal error for another colour
	// type). A page without colour objects gives the source's gray
	// conversion, a white colour layer and the source itself as the third
	// image. The outputs are written only when the split succeeds.
	static void Split( IImage* source, const IColorityLayersSplittingParams* params, Twk::CPtr<IImage>& grayLayer,
		Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage );

	// The colority map weighted by how well each pixel's hue fits the nearest
	// range; at least one range (internal error otherwise).
	static Twk::CPtr<IImage> BuildTargetColorityMap( IImage* source, IImage* colorityMap, const Twk::CArray<CHueRange>& ranges );
	// The mean colour of the pixels of no component of either kind in the
	// component's rectangle widened by 10 (clipped); white when there is none.
	static CRGBColor CalculateSurroundingColor( IImage* source, const CGrayComponents& colorityComponents,
		const CGrayComponents& graynessComponents, const CGrayComponent& component );

	// Background suppression. One connected area of white pixels of the
	// binarized page.
	struct CWhiteConnectedArea {
		// Set when the area was joined to another one.
		CWhiteConnectedArea* MergedInto = nullptr;
		int32_t PixelCount = 0;
		// Right and bottom exclusive.
		Twk::CRect Rect{ INT_MAX, INT_MAX, INT_MIN, INT_MIN };
		// The area covers at least a quarter of the page.
		bool IsBig = false;
		// Over the coloured pixels of a big area.
		int64_t RedSum = 0;
		int64_t GreenSum = 0;
		int64_t BlueSum = 0;
		int64_t ColoredCount = 0;
		CRGBColor MeanColor{ 0, 0, 0 };
		// Folded into its final area; no longer one of the page's areas.
		bool Removed = false;
	};
	// The areas of a page in creation order, the folded ones marked Removed.
	using CWhiteConnectedAreas = std::deque<CWhiteConnectedArea>;
	// A white run of the page and its area; the record that closes a line
	// holds the terminator stroke and no area.
	struct CWhiteStroke {
		CRleStroke Stroke;
		CWhiteConnectedArea* Area;
	};

	// The colority map to use: the given one when no background colour is
	// found, else a new map in which background pixels of those colours are
	// weakened to a tenth.
	static Twk::CPtr<IImage> SuppressBackground( IImage* source, IImage* colorityMap );
	// The eight-connected white areas of a black-white page and the white runs
	// of every line, each pointing at its final area.
	static void FindWhiteConnectedAreas( IImage* blackWhiteImage, CWhiteConnectedAreas& areas, Twk::CArray<CWhiteStroke>& strokes );
	// The mean colours of the coloured pixels of the big areas in which at
	// least one pixel in ten is coloured.
	static void FindBackgroundColors( CWhiteConnectedAreas& areas, const Twk::CArray<CWhiteStroke>& strokes, IImage* source,
		IImage* colorityMap, Twk::CArray<CRGBColor>& colors );
	static Twk::CPtr<IImage> SuppressBackgroundColors( IImage* colorityMap, const Twk::CArray<CWhiteStroke>& strokes, IImage* source,
		const Twk::CArray<CRGBColor>& colors );

	// Layer mask and rendering. The blend table, filled once per process.
	struct CBlendEntry {
		int32_t A;
		int32_t B;
		int32_t C;
	};
	static void InitBlendTable();
	static const CBlendEntry* BlendTable();
	// How many times the blend table was filled (1 once any call has run).
	static int BlendTableFillCount();

	// The weight of each pixel as part of a colour object: colority of the
	// unselected colour areas and grayness of the gray areas that are not
	// interesting count at a quarter, and colour widens by one pixel where no
	// weighted grayness of 60 or more is in the 3 x 3 window.
	static Twk::CPtr<IImage> BuildExpandedColorityMap( const CGrayComponents& colorityComponents, const CGrayComponents& graynessComponents,
		const CGrayComponentSet& selectedColorAreas, const CGrayComponentSet& interestingGrayAreas, IImage* colorityMap,
		IImage* graynessMap );
	static Twk::CPtr<IImage> BuildExpandedColorityMapWithoutSelection( const CGrayComponents& graynessComponents,
		const CGrayComponentSet& interestingGrayAreas, IImage* colorityMap, IImage* graynessMap );
	// Blends the layers with the expanded map's weights: the gray layer fades
	// from the gray level to the background's, the colour layer from white to
	// the source, the cleaned image from the source to the background colour.
	static void RenderLayers( IImage* source, IImage* grayLevelMap, IImage* expandedColorityMap, const CRGBColor& backgroundColor,
		Twk::CPtr<IImage>& grayLayer, Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage, bool cleanedImageNeeded );
};

} // namespace Image
