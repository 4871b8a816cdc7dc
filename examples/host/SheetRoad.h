// The crop road's two variants: the sheets of a photo through the sheet
// finder ("Image.SheetFinder"), and a page widened to the scan's margins by
// the scan crop ("Image.ScanCrop").
#pragma once

#include "Picture.h"

#include "framework/Object.h"

namespace Image {
class IImage;
class ISheetHypotesis;
}

namespace ImageHost {

// Top-left, top-right, bottom-right, bottom-left, as the roads print them.
QuadrangleCorners SheetCorners( const Image::ISheetHypotesis& sheet );

// Finds up to count sheets, best first, and prints a line a sheet:
// "sheet K: X0,Y0 X1,Y1 X2,Y2 X3,Y3 confidence C border B" (top-left,
// top-right, bottom-right, bottom-left). False when the first sheet lies on
// every border (no page); else its corners and the sheet cut out and
// rectified through the finder.
bool FindSheets( Image::IImage& photo, int count, QuadrangleCorners& corners, Twk::CPtr<Image::IImage>& page );

// The quadrangle's bounding rectangle widened by the scan crop, cut out of
// the image; prints "scan crop: LEFT,TOP,RIGHT,BOTTOM".
Twk::CPtr<Image::IImage> ScanCropPage( Image::IImage& image, const QuadrangleCorners& corners );

} // namespace ImageHost
