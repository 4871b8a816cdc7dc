// Stand-ins for the sibling module's transformers that change the scale by a
// fixed factor; each is also an Image::IImageTransformerResolution and
// appends its scaling converter to a chain handed to it.
//
// - "Image.StretchTwiceTransformer" (no parameters): gray and RGB images
//   doubled on both axes, lazily, by bilinear weights 3/4 and 1/4 between the
//   pixel centres (the edge pixels repeated outside), each pixel
//   (9 a + 3 b + 3 c + d + 8) >> 4 of its four neighbours; both resolutions
//   doubled (r becomes 2 r). A side above 32512 raises
//   ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
#pragma once
