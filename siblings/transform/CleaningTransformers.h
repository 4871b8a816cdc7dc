// Stand-ins for the sibling module's transformers that clean specks off
// black-white images; other colour types are refused with the internal
// error. Both keep the size and append the identity converter to a chain
// handed to them.
//
// - "Image.GarbageRemovalTransformer" with "Image.GarbageRemovalParams"
//   (first setting the region, null by default: the whole image; second the
//   garbage size, -1 by default, at least -1; third kept and stored only, 0
//   by default): every eight-connected black area of at most the garbage size
//   pixels that lies wholly inside the region becomes white; areas that reach
//   outside it are kept whole. Garbage size -1 takes the page's own garbage
//   size, estimated from the histogram of its areas' sizes (Image::
//   CGarbageSizeHistogram at the page's resolutions); a page without one, and
//   garbage size 0, give the source itself back. Made at once from the runs.
// - "Image.IsolatedPointsFilter" with "Image.IsolatedPointsRemovalParams"
//   (first setting the region, null by default: the whole image; second
//   whether lone white pixels are filled, false by default): inside the
//   region a black pixel whose eight neighbours are all white becomes white,
//   and with the second setting a white pixel whose eight neighbours are all
//   black becomes black; the outside of the image counts white. Lazy.
// Parameters records: the garbage removal's version 0, the region by class
// name (null allowed), then its two settings as 32-bit integers; the
// isolated points' version 1, the region, then the second setting as a byte
// (version 0 has no byte and fills lone white pixels).
#pragma once
