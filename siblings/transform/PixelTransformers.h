// Stand-ins for the sibling module's transformers that change pixel values in
// place; every kind of image, lazy results of the source's size, and the
// identity converter appended to a chain handed to them.
//
// - "Image.InversionTransformer" with "Image.InversionParams" (first setting
//   the region, null by default: the whole image): inside the region black
//   and white exchange, gray g becomes 255 - g, each colour channel c 255 - c.
// - "Image.ColorityConversionToGrayTransformer" with
//   "Image.ColorityConversionParams": a gray image. First setting false (the
//   default): darkness, the gray images' ink density: 255 - Y for colour with
//   Y = (9798 R + 19235 G + 3735 B + 16384) >> 15, 255 for black and 0 for
//   white, gray as it is (the source itself comes back). True: brightness, Y
//   for colour, 0 for black and 255 for white, 255 - g for gray. The second
//   setting is kept and stored only; the third, the level of the conversion
//   to black-white (0 by default), is read by the black-white conversion.
// - "Image.ColorityConversionToRLETransformer" with
//   "Image.ColorityConversionParams": a black-white image, black where the
//   darkness (the gray byte; 255 - Y for colour) is above the third setting's
//   level, so level 127 makes 127 white and 128 black; the other settings are
//   not read. A black-white image comes back as it is.
// - "Image.ColorityConversionToRGBTransformer" (no parameters): an RGB image;
//   gray g becomes 255 - g on each channel, black (0, 0, 0) and white
//   (255, 255, 255); an RGB image comes back as it is.
// - "Image.PaintingTransformer" with "Image.PaintingParams" (first setting the
//   list of regions with their colours): each region filled with its colour,
//   later items over earlier ones; black-white pixels take black when the
//   colour's black-white value is 0, else white.
// - "Image.BWPixelReplacementTransformer" with "Image.BWPixelReplacementParams"
//   (first setting the mode, 0 by default, 0 or 1; second the black-white
//   reference image of the page, null by default; third the replace-paint
//   list, null by default): inside each item's region, mode 0 gives the
//   item's colour to the pixels that are black in the reference, mode 1 to
//   those that are white there, later items over earlier ones, as painting
//   does; the reference is read at the image's own coordinates and counts
//   white outside its size. Without items the source itself comes back; with
//   items a null reference is the internal error.
// Parameters records: version 0, then the settings in order (objects by class
// name, null allowed; the flag as a byte; the second setting as a 32-bit
// integer; the level as a byte). The replacement's: the mode as a 32-bit
// integer, a byte 1 when a reference follows in the image record of
// "Image.ImageSerializationTools" (CCITT-coded), then the list by class name.
#pragma once
