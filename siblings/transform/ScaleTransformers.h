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
// - "Image.ScaleDownTwiceTransformer" (no parameters), its twin: every kind
//   halved on both axes, lazily, to ((w + 1) / 2) x ((h + 1) / 2); each
//   result pixel is the cell of the 2 x 2 source pixels it covers (fewer in
//   the last column and row of odd sides): gray and colour the rounded mean
//   of the cell, channel by channel; black-white black when at least three
//   quarters of the cell is black (3 of 4, 2 of 2, 1 of 1). Both resolutions
//   halved (r becomes r / 2, rounded down).
// - "Image.DownscaleTwiceWithSmoothingTransformer" (no parameters): gray and
//   RGB images halved on both axes with smoothing, lazily, to
//   ((w + 1) / 2) x ((h + 1) / 2), each result pixel (X, Y) the 5 x 5 binomial
//   weights (1 4 6 4 1) x (1 4 6 4 1) / 256 around source pixel (2X, 2Y),
//   rounded, the source mirrored about its edge pixels outside (pixel -1 is
//   pixel 1): the same bytes as cv::pyrDown. Both resolutions halved as its
//   twin's. A black-white image raises the internal error.
