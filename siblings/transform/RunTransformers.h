// Stand-ins for the sibling module's transformers that work on the runs of
// black-white images; other colour types are refused with the internal
// error. Each appends its converter to a chain handed to it (the identity of
// the source size, the transposition for the transposing one).
//
// - "Image.BWImageTransposingTransformer" (no parameters): pixel (x, y) of the
//   result is pixel (y, x) of the source, width and height exchanged and the
//   two resolutions with them. Made at once from the runs, every source line
//   read once: the symmetric difference of two neighbouring lines marks where
//   the columns' vertical runs start and end.
// - "Image.RLEStrokesExpansionTransformer" with
//   "Image.RLEStrokesExpansionParams" (first setting the amount a, 0 by
//   default, at least 0; second the direction, 0 by default: along the rows,
//   1 along the columns): each black run [s, e) becomes [s - a, e + a), cut to
//   the image; runs that come to touch or overlap merge. This is a dilation by
//   a 1 x (2a + 1) element (a (2a + 1) x 1 one along the columns) with nothing
//   entering from outside the image.
// - "Image.RLEStrokesContractionTransformer" with
//   "Image.RLEStrokesContractionParams" (the same settings): each black run
//   [s, e) becomes [s + a, e - a), and goes when that is empty; an end at the
//   image's border stays where it is (a run [0, e) becomes [0, e - a), a run
//   over the whole row stays). This is an erosion by the same element with
//   the outside of the image counted black.
// - "Image.RLEStrokesFilter" with "Image.RLEStrokesFiltrationParams" (first
//   setting the direction, 0 by default: along the rows; 1 along the columns,
//   the callers' second, vertical pass; second the length, 0 by default, at
//   least 0): every black run of at most that many pixels becomes white, so
//   length 1 cleans single-pixel runs and 0 keeps the image.
// Along the rows the results are lazy; along the columns they are made at
// once by transposing, working along the rows and transposing back.
// Parameters records: version 0, then the two settings as 32-bit integers.
#pragma once
