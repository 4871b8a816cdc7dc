// The 8-connected components of the black pixels of a black-white image, each
// as a region of its own, found in one pass over the image's run lines with a
// union-find over component nodes. The multiple-receipts finder splits masks
// with it.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IRegion;

// Appends one new region per component to the empty array, in the order in
// which the surviving node of each component was created (rows top down,
// runs left to right; a join keeps the component of the leftmost run above).
// Internal error for a null or non-black-white image or a non-empty array.
void FindConnectedComponents( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions );

} // namespace Image
