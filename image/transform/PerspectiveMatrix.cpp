#include "image/transform/PerspectiveMatrix.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"

#include <algorithm>
#include <array>
#include <string>
#include <cmath>
#include <vector>

namespace Image {

namespace {

using Drennix::Geometry::CFPoint;

// Below this share of its row-length product the determinant counts as 0.
constexpr double RelativeDeterminantLimit = 1e-13;
// Below this, twice the area of a triangle of normalised points (mean
// distance sqrt(2) from the centroid) counts as 0: three points on a line.
constexpr double CollinearLimit = 1e-9;
// Mapped points may miss their targets by this share of the targets' spread.
constexpr double MappingTolerance = 1e-7;

// x' = scale (x - cx), y' = scale (y - cy).
struct CNormalisation {
	double Cx = 0;
	double Cy = 0;
	double Scale = 1;
	// The spread of the points: their mean distance from the centroid.
	double Spread = 0;

	CFPoint Apply( const CFPoint& p ) const { return CFPoint( Scale * ( p.x - Cx ), Scale * ( p.y - Cy ) ); }
};

// The refusals of the matrix, each with its text for the internal error.
enum TRefusal { R_None, R_NotFinite, R_Coincide, R_Collinear, R_Singular, R_NoUnitEntry, R_NotMapped };

std::string RefusalText( TRefusal refusal, const char* which )
{
	switch( refusal ) {
		case R_NotFinite:
			return std::string( "the perspective " ) + which + " points are not finite";
		case R_Coincide:
			return std::string( "the perspective " ) + which + " points coincide";
		case R_Collinear:
			return std::string( "three of the perspective " ) + which + " points lie on a line";
		case R_Singular:
			return "the perspective system is singular";
		case R_NoUnitEntry:
			return "no perspective matrix with a unit last entry maps the points";
		case R_NotMapped:
			return "the perspective matrix does not map the points";
		case R_None:
			break;
	}
	return std::string();
}

TRefusal Normalise( const Twk::CArray<CFPoint>& points, CNormalisation& n )
{
	for( const CFPoint& p : points ) {
		if( !std::isfinite( p.x ) || !std::isfinite( p.y ) ) {
			return R_NotFinite;
		}
		n.Cx += p.x / 4;
		n.Cy += p.y / 4;
	}
	for( const CFPoint& p : points ) {
		n.Spread += std::hypot( p.x - n.Cx, p.y - n.Cy ) / 4;
	}
	if( !( n.Spread > 0 ) || !std::isfinite( n.Spread ) ) {
		return R_Coincide;
	}
	n.Scale = std::sqrt( 2.0 ) / n.Spread;
	// No three of the points on a line.
	std::array<CFPoint, 4> q;
	for( size_t i = 0; i < 4; i++ ) {
		q[i] = n.Apply( points[i] );
	}
	for( size_t skipped = 0; skipped < 4; skipped++ ) {
		std::array<CFPoint, 3> t;
		size_t k = 0;
		for( size_t i = 0; i < 4; i++ ) {
			if( i != skipped ) {
				t[k++] = q[i];
			}
		}
		const double cross = ( t[1].x - t[0].x ) * ( t[2].y - t[0].y ) - ( t[1].y - t[0].y ) * ( t[2].x - t[0].x );
		if( std::fabs( cross ) <= CollinearLimit ) {
			return R_Collinear;
		}
	}
	return R_None;
}

// c = a x b for row-major 3 x 3 matrices.
void Multiply3( const double a[9], const double b[9], double c[9] )
{
	for( int i = 0; i < 3; i++ ) {
		for( int j = 0; j < 3; j++ ) {
			c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
		}
	}
}

// The 8 x 8 system's solution with h8 = 1, by the inversion.
bool SolveSystem( const std::array<CFPoint, 4>& from, const std::array<CFPoint, 4>& to, double h[8] )
{
	double a[64] = {};
	double b[8];
	for( int i = 0; i < 4; i++ ) {
		const double x = from[static_cast<size_t>( i )].x;
		const double y = from[static_cast<size_t>( i )].y;
		const double u = to[static_cast<size_t>( i )].x;
		const double v = to[static_cast<size_t>( i )].y;
		double* r0 = a + 16 * i;
		double* r1 = r0 + 8;
		r0[0] = x;
		r0[1] = y;
		r0[2] = 1;
		r0[6] = -x * u;
		r0[7] = -y * u;
		r1[3] = x;
		r1[4] = y;
		r1[5] = 1;
		r1[6] = -x * v;
		r1[7] = -y * v;
		b[2 * i] = u;
		b[2 * i + 1] = v;
	}
	double inverse[64];
	if( !InvertByGivensQR( 8, a, inverse ) ) {
		return false;
	}
	for( int k = 0; k < 8; k++ ) {
		double sum = 0.0;
		for( int j = 0; j < 8; j++ ) {
			sum += b[j] * inverse[8 * k + j];
		}
		h[k] = sum;
	}
	return true;
}

} // namespace

bool InvertByGivensQR( int n, const double* matrix, double* inverse )
{
	TWK_ASSERT( n >= 1 && matrix != nullptr && inverse != nullptr );
	const size_t size = static_cast<size_t>( n );
	std::vector<double> q( size * size, 0.0 );
	std::vector<double> r( matrix, matrix + size * size );
	for( size_t i = 0; i < size; i++ ) {
		q[i * size + i] = 1.0;
	}
	// The bound |det| <= product of the row lengths (Hadamard).
	double rowProduct = 1.0;
	for( size_t i = 0; i < size; i++ ) {
		double squares = 0.0;
		for( size_t j = 0; j < size; j++ ) {
			squares += r[i * size + j] * r[i * size + j];
		}
		rowProduct *= std::sqrt( squares );
	}
	for( size_t k = 0; k + 1 < size; k++ ) {
		for( size_t j = k + 1; j < size; j++ ) {
			const double p = r[k * size + k];
			const double s0 = -r[j * size + k];
			const double length = std::hypot( p, s0 );
			const double c = length == 0 ? 1.0 : p / length;
			const double s = length == 0 ? 0.0 : s0 / length;
			// Rows k and j of R: R[j][k] becomes 0.
			for( size_t col = 0; col < size; col++ ) {
				const double rk = r[k * size + col];
				const double rj = r[j * size + col];
				r[k * size + col] = c * rk - s * rj;
				r[j * size + col] = s * rk + c * rj;
			}
			// Columns k and j of Q, so that Q R stays the matrix.
			for( size_t row = 0; row < size; row++ ) {
				const double qk = q[row * size + k];
				const double qj = q[row * size + j];
				q[row * size + k] = c * qk - s * qj;
				q[row * size + j] = s * qk + c * qj;
			}
		}
	}
	double determinant = 1.0;
	for( size_t i = 0; i < size; i++ ) {
		determinant *= std::fabs( r[i * size + i] );
	}
	if( !( determinant > RelativeDeterminantLimit * rowProduct ) || !std::isfinite( determinant ) ) {
		return false;
	}
	// R^-1 by back substitution, column by column.
	std::vector<double> rInverse( size * size, 0.0 );
	for( size_t i = 0; i < size; i++ ) {
		rInverse[i * size + i] = 1.0 / r[i * size + i];
		for( size_t j = i; j-- > 0; ) {
			double sum = 0.0;
			for( size_t k = j + 1; k <= i; k++ ) {
				sum += r[j * size + k] * rInverse[k * size + i];
			}
			rInverse[j * size + i] = -sum / r[j * size + j];
		}
	}
	// A^-1 = R^-1 Q^T.
	for( size_t i = 0; i < size; i++ ) {
		for( size_t j = 0; j < size; j++ ) {
			double sum = 0.0;
			for( size_t k = i; k < size; k++ ) {
				sum += rInverse[i * size + k] * q[j * size + k];
			}
			inverse[i * size + j] = sum;
		}
	}
	return true;
}

namespace {

// The matrix, or the refusal and which points it concerns.
TRefusal TryCalculate( const Twk::CArray<CFPoint>& source, const Twk::CArray<CFPoint>& target, double matrix[9], const char*& which )
{
	CNormalisation from;
	CNormalisation to;
	which = "source";
	if( const TRefusal refusal = Normalise( source, from ); refusal != R_None ) {
		return refusal;
	}
	which = "target";
	if( const TRefusal refusal = Normalise( target, to ); refusal != R_None ) {
		return refusal;
	}
	std::array<CFPoint, 4> s;
	std::array<CFPoint, 4> t;
	for( size_t i = 0; i < 4; i++ ) {
		s[i] = from.Apply( source[i] );
		t[i] = to.Apply( target[i] );
	}
	double h[8];
	if( !SolveSystem( s, t, h ) ) {
		return R_Singular;
	}
	// H = T_to^-1 Hn T_from.
	const double normalised[9] = { h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0 };
	const double fromMatrix[9] = { from.Scale, 0, -from.Scale * from.Cx, 0, from.Scale, -from.Scale * from.Cy, 0, 0, 1 };
	const double toInverse[9] = { 1 / to.Scale, 0, to.Cx, 0, 1 / to.Scale, to.Cy, 0, 0, 1 };
	double right[9];
	double full[9];
	Multiply3( normalised, fromMatrix, right );
	Multiply3( toInverse, right, full );
	// H[8] = 1 needs the source origin not to go to infinity.
	double largest = 0;
	for( const double value : full ) {
		largest = std::max( largest, std::fabs( value ) );
	}
	if( !( std::fabs( full[8] ) > 1e-12 * largest ) ) {
		return R_NoUnitEntry;
	}
	double result[9];
	for( int i = 0; i < 9; i++ ) {
		result[i] = full[i] / full[8];
	}
	result[8] = 1.0;
	// The matrix must map every source point to its target.
	for( size_t i = 0; i < 4; i++ ) {
		const double x = source[i].x;
		const double y = source[i].y;
		const double w = result[6] * x + result[7] * y + 1.0;
		const double u = ( result[0] * x + result[1] * y + result[2] ) / w;
		const double v = ( result[3] * x + result[4] * y + result[5] ) / w;
		if( !( std::hypot( u - target[i].x, v - target[i].y ) <= MappingTolerance * to.Spread ) ) {
			return R_NotMapped;
		}
	}
	std::copy( result, result + 9, matrix );
	return R_None;
}

} // namespace

void CalculatePerspectiveMatrix( const Twk::CArray<CFPoint>& source, const Twk::CArray<CFPoint>& target, double matrix[9] )
{
	TWK_ASSERT( source.size() == 4 && target.size() == 4 && matrix != nullptr );
	const char* which = nullptr;
	if( const TRefusal refusal = TryCalculate( source, target, matrix, which ); refusal != R_None ) {
		Twk::GenerateInternalError( __FILE__, __LINE__, RefusalText( refusal, which ).c_str() );
	}
}

bool CanCalculatePerspectiveMatrix( const Twk::CArray<CFPoint>& source, const Twk::CArray<CFPoint>& target )
{
	TWK_ASSERT( source.size() == 4 && target.size() == 4 );
	double matrix[9];
	const char* which = nullptr;
	return TryCalculate( source, target, matrix, which ) == R_None;
}

} // namespace Image
