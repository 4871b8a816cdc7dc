// The 3 x 3 perspective matrix that maps four points to four others, and the
// inversion of a square matrix through its QR decomposition by Givens
// rotations on which it rests.
#pragma once

#include "framework/Containers.h"

namespace Drennix::Geometry {
struct CFPoint;
}

namespace Image {

// Inverts the row-major n x n matrix into inverse (n * n values). False,
// with inverse untouched, when the matrix is singular or so ill-conditioned
// that |det| falls below 1e-13 of the product of its row lengths (a bound
// of |det| that scales with the matrix, so that the judgement does not
// depend on the units). Internal error for n < 1.
bool InvertByGivensQR( int n, const double* matrix, double* inverse );

// The row-major matrix H (H[8] = 1) with source[i] mapped to target[i]:
// u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v = (h3 x + h4 y + h5) / (...).
// Both quadruples are first moved to their centroid and scaled to a mean
// distance of sqrt(2), so that the system is judged at one scale. Internal
// error unless both arrays hold 4 points, when three points of one of them
// lie on a line (or nearly, relative to their spread), when no such matrix
// exists with H[8] = 1, or when the matrix found does not map the points.
void CalculatePerspectiveMatrix( const Twk::CArray<Drennix::Geometry::CFPoint>& source,
	const Twk::CArray<Drennix::Geometry::CFPoint>& target, double matrix[9] );
// Whether CalculatePerspectiveMatrix maps the points (false exactly where it
// refuses them), so that a caller can step round points that lie on a line
// without an error. Internal error unless both arrays hold 4 points.
bool CanCalculatePerspectiveMatrix( const Twk::CArray<Drennix::Geometry::CFPoint>& source,
	const Twk::CArray<Drennix::Geometry::CFPoint>& target );

} // namespace Image
