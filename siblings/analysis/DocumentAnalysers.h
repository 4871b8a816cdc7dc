// The document analysers of the creation, small real stand-ins:
// - "Image.Analysis.ImageContentClassifier" answers 6 (a raw page) for an
//   image of one colour, 5 (an identity document) for a page within 10 % of
//   an ID-1 card (85.60 x 53.98 mm) either way round, else 0.
// - "Image.Analysis.ImageSourceClassifier" answers source kind 0 (a camera)
//   when the image's metadata says "isPhoto", else 1.
// - "Image.Analysis.IdentityDocumentPreprocessor" estimates the resolution
//   from the image's sides over the card's in inches (long side first) and
//   turns a portrait card to landscape by a quarter turn through the
//   rotation transformer, appending its converter.
#pragma once

#include "image/document/DocumentCreation.h"

namespace Image {

// An ID-1 card's sides in millimetres.
constexpr double IdentityCardLongSideMm = 85.60;
constexpr double IdentityCardShortSideMm = 53.98;

// Whether every pixel of the image has one colour.
bool IsSingleColorImage( IImage* image );
// Whether a page of that size at those resolutions lies within 10 % of the
// card on both sides, either way round.
bool HasIdentityCardSize( const Twk::CSize& size, int xResolution, int yResolution );

} // namespace Image
