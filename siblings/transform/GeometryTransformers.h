// Stand-ins for the sibling module's transformers that move pixels; each
// appends its converter to a chain handed to it.
//
// - "Image.TranspositionImageTransformer" (no parameters): gray and RGB
//   images; pixel (x, y) of the result is pixel (y, x) of the source, width
//   and height exchanged and the two resolutions with them. Computed at once
//   into a memory image. Black-white images are refused.
// - "Image.MirrorTransformer" with "Image.MirrorParams" (first setting the
//   mode, 0 by default: 0 left to right, 1 top to bottom): every kind, lazy.
// - "Image.CutRectTransformer" with "Image.CutRectParams" (first setting the
//   rectangle; sides 1 to 32512, corner within 32512 of the origin): every
//   kind, lazy; the result has the rectangle's size, its pixel (0, 0) is the
//   rectangle's top-left pixel, and pixels outside the source are white.
// - "Image.CutTransformer" with "Image.CutParams" (first setting the region,
//   second the fill colour, white by default): every kind, lazy; the result
//   covers the bounding rectangle of the region's part inside the image, which
//   must not be empty, and the pixels outside the region take the fill.
// Parameters records: version 0, then the settings in order (the region by
// class name, the colour as its packed word).
#pragma once
