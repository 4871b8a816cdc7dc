// Where the lines through the fitted ends of two side curves meet, computed
// exactly from their integer ends: the sheet-crop estimator and the
// best-sheet generator make their corners with it.
#pragma once

namespace Image {

class IImageCurve;

// False for parallel lines (x and y unchanged); otherwise the crossing in
// double precision. Any int32 ends are exact up to the final division.
bool IntersectCurveLines( IImageCurve& first, IImageCurve& second, double& x, double& y );

} // namespace Image
