/*
 * Precomputes what depends on single candidates or pairs of neighbours, so that scoring a
 * combination comes down to table reads. The geometry helper turns the segments clockwise and
 * intersects the lines of adjacent sides; its corner methods look up the entries a combination
 * names. The vanishing point helper keeps the finder's line as a record and tabulates how far
 * candidates tilt from what it predicts; records must be stored before BuildAngleTables, which
 * sizes its tables by them. The default sides helper stands apart and just finds the image-edge
 * candidates.
 */
#include "image/crop/CropEstimatorGeometry.h"

#include "image/crop/SidesHypotheses.h"
#include "image/crop/VanishingLineFinder.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/module/Image.h"

#include <cmath>
#include <numbers>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

// These values index the side arrays, and their clockwise order is what lets NextCropSide step to
// the adjacent side.
enum TSide { S_Left = 0, S_Top = 1, S_Right = 2, S_Bottom = 3 };

void CheckSide( int side )
{
	TWK_ASSERT( side >= 0 && side < CropSideCount );
}

CFPoint FinitePoint( const CHomogeneousPoint& point )
{
	// Written as a negated comparison so that a NaN W is refused as well as a small or negative
	// one.
	if( !( point.W > Drennix::Geometry::InfinityTolerance ) ) {
		TWK_INTERNAL_ERROR( "a corner at infinity" );
	}
	return CFPoint( point.X / point.W, point.Y / point.W );
}

} // namespace

CCropEstimatorDefaultSidesHelper::CCropEstimatorDefaultSidesHelper( CSidesHypotheses* sides )
{
	TWK_ASSERT( sides != nullptr );
	for( int side = 0; side < CropSideCount; side++ ) {
		const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates = sides->Sides[side];
		for( size_t i = 0; i < candidates.size(); i++ ) {
			TWK_ASSERT( candidates[i] != nullptr );
			if( candidates[i]->IsStraight() ) {
				// The initial -1 doubles as the mark that no edge candidate was met yet, so a
				// second one is caught here.
				if( indexes[static_cast<size_t>( side )] >= 0 ) {
					TWK_INTERNAL_ERROR( "two image-edge candidates in one side" );
				}
				indexes[static_cast<size_t>( side )] = static_cast<int32_t>( i );
			}
		}
	}
}

int CCropEstimatorDefaultSidesHelper::GetIndex( int side ) const
{
	CheckSide( side );
	return indexes[static_cast<size_t>( side )];
}

CFSegment CCropEstimatorGeometryHelper::OrientSegment( int side, const CFSegment& segment )
{
	const CFPoint& p = segment.Start();
	const CFPoint& q = segment.End();
	bool swap = false;
	// Image y grows downwards, so a Left segment running upwards starts at the larger y: (10,
	// 0)-(10, 100) becomes (10, 100)-(10, 0).
	switch( side ) {
		case S_Left:
			swap = q.y > p.y;
			break;
		case S_Top:
			swap = p.x > q.x;
			break;
		case S_Right:
			swap = p.y > q.y;
			break;
		case S_Bottom:
			swap = q.x > p.x;
			break;
		default:
			TWK_INTERNAL_ERROR( "a side index outside 0 to 3" );
	}
	return swap ? CFSegment( q, p ) : segment;
}

CCropEstimatorGeometryHelper::CCropEstimatorGeometryHelper( const CSideSegments& sideSegments )
{
	std::array<Twk::CArray<CFloatLine>, CropSideCount> lines;
	for( int side = 0; side < CropSideCount; side++ ) {
		for( const CFSegment& segment : sideSegments[static_cast<size_t>( side )] ) {
			const CFSegment oriented = OrientSegment( side, segment );
			// The line raises for points that coincide.
			lines[static_cast<size_t>( side )].push_back( CFloatLine( oriented.Start(), oriented.End() ) );
			// The oriented segment is kept, so GetCornerAngle gets clockwise directions whichever
			// way the input ran.
			segments[static_cast<size_t>( side )].push_back( oriented );
		}
	}
	for( int corner = 0; corner < CropSideCount; corner++ ) {
		const Twk::CArray<CFloatLine>& rows = lines[static_cast<size_t>( corner )];
		const Twk::CArray<CFloatLine>& columns = lines[static_cast<size_t>( NextCropSide( corner ) )];
		CCornerMatrix& matrix = corners[static_cast<size_t>( corner )];
		matrix.RowCount = static_cast<int32_t>( rows.size() );
		matrix.ColumnCount = static_cast<int32_t>( columns.size() );
		matrix.Points.assign( rows.size() * columns.size(), CHomogeneousPoint( 0, 0, 1 ) );
		for( size_t i = 0; i < rows.size(); i++ ) {
			for( size_t j = 0; j < columns.size(); j++ ) {
				// Stored row by row: with 3 Left and 4 Top candidates, corner 0 holds 12 points
				// and the pair (2, 1) sits at 2 * 4 + 1 = 9.
				matrix.Points[i * columns.size() + j] = Drennix::Geometry::GetIntersection( rows[i], columns[j] );
			}
		}
	}
}

int CCropEstimatorGeometryHelper::GetCandidateCount( int side ) const
{
	CheckSide( side );
	return static_cast<int>( segments[static_cast<size_t>( side )].size() );
}

const CFSegment& CCropEstimatorGeometryHelper::GetSegment( int side, int i ) const
{
	CheckSide( side );
	const CCandidateSegments& list = segments[static_cast<size_t>( side )];
	TWK_ASSERT( i >= 0 && static_cast<size_t>( i ) < list.size() );
	return list[static_cast<size_t>( i )];
}

const CHomogeneousPoint& CCropEstimatorGeometryHelper::GetCorner( int corner, int i, int j ) const
{
	CheckSide( corner );
	const CCornerMatrix& matrix = corners[static_cast<size_t>( corner )];
	TWK_ASSERT( i >= 0 && i < matrix.RowCount && j >= 0 && j < matrix.ColumnCount );
	return matrix.Points[static_cast<size_t>( i ) * static_cast<size_t>( matrix.ColumnCount ) + static_cast<size_t>( j )];
}

void CCropEstimatorGeometryHelper::GetCorners( const int* combination, std::array<CHomogeneousPoint, CropSideCount>& result ) const
{
	TWK_ASSERT( combination != nullptr );
	for( int corner = 0; corner < CropSideCount; corner++ ) {
		// For the combination {2, 0, 1, 3}, corner 0 is read at (2, 0) and corner 3 at (3, 2), the
		// Left index coming back as the column.
		result[static_cast<size_t>( corner )] = GetCorner( corner, combination[corner], combination[NextCropSide( corner )] );
	}
}

void CCropEstimatorGeometryHelper::GetCornersF( const int* combination, std::array<CFPoint, CropSideCount>& result ) const
{
	std::array<CHomogeneousPoint, CropSideCount> points;
	GetCorners( combination, points );
	for( int corner = 0; corner < CropSideCount; corner++ ) {
		// One corner at infinity fails the whole call, here and in GetCornersI; GetCorners hands
		// such a corner back unchanged.
		result[static_cast<size_t>( corner )] = FinitePoint( points[static_cast<size_t>( corner )] );
	}
}

void CCropEstimatorGeometryHelper::GetCornersI( const int* combination, std::array<Twk::CPoint, CropSideCount>& result ) const
{
	std::array<CFPoint, CropSideCount> points;
	GetCornersF( combination, points );
	for( int corner = 0; corner < CropSideCount; corner++ ) {
		const CFPoint& p = points[static_cast<size_t>( corner )];
		result[static_cast<size_t>( corner )] = p.Round();
	}
}

double CCropEstimatorGeometryHelper::GetCornerAngle( int corner, int i, int j ) const
{
	CheckSide( corner );
	const CFSegment& first = GetSegment( corner, i );
	const CFSegment& second = GetSegment( NextCropSide( corner ), j );
	// The angle between the directions is the turn at the corner. Left upwards to Top rightwards
	// turns by pi / 2, leaving pi / 2 inside; sides running on in the same direction turn by 0 and
	// give pi.
	return std::numbers::pi - Drennix::Geometry::Angle( first.Direction(), second.Direction() );
}

CCropEstimatorVanishingPointHelper::CCropEstimatorVanishingPointHelper( const Twk::CSize& size ) : imageSize( size ) {}

void CCropEstimatorVanishingPointHelper::FindVanishingLines( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( records.empty() );
	CVanishingLineFinder finder;
	CFloatLine line;
	// These starting values mean no line, so a finder that leaves them untouched stores no record.
	int kind = VLK_None;
	double confidence = 0;
	finder.Find( line, image, kind, confidence );
	StoreVanishingLine( line, kind, confidence );
}

void CCropEstimatorVanishingPointHelper::StoreVanishingLine( const CFloatLine& line, int kind, double confidence )
{
	// The comparison is strict, so 0.1 itself stores nothing, nor does a NaN. A kind other than
	// VLK_Horizontal is recorded as vertical.
	if( confidence > MinConfidence ) {
		records.push_back( CVanishingLineRecord{ line, confidence, kind == VLK_Horizontal } );
	}
}

void CCropEstimatorVanishingPointHelper::BuildAngleTables( const CSideSegments& segments )
{
	const double w = imageSize.cx;
	const double h = imageSize.cy;
	for( int side = 0; side < CropSideCount; side++ ) {
		const CCandidateSegments& candidates = segments[static_cast<size_t>( side )];
		CAngleTable& table = tables[static_cast<size_t>( side )];
		table.RowCount = static_cast<int32_t>( records.size() );
		table.ColumnCount = static_cast<int32_t>( candidates.size() );
		// Sized by the records stored so far; a record added later is out of GetAngle's range
		// until the tables are built again.
		table.Angles.assign( records.size() * candidates.size(), 0.0 );
		const bool horizontalSide = side == S_Top || side == S_Bottom;
		for( size_t r = 0; r < records.size(); r++ ) {
			const CVanishingLineRecord& record = records[r];
			if( record.Horizontal != horizontalSide ) {
				// The entries stay 0, which reads like a perfect match, so a reader has to compare
				// the record's Horizontal flag with the side.
				continue;
			}
			const double A = record.Line.A();
			const double B = record.Line.B();
			const double C = record.Line.C();
			for( size_t i = 0; i < candidates.size(); i++ ) {
				const CFloatLine line( candidates[i].Start(), candidates[i].End() );
				const double a = line.A();
				const double b = line.B();
				const double c = line.C();
				double t1 = 0;
				double t2 = 0;
				if( record.Horizontal ) {
					// The record relates a line's heights at the left and right
					// edges: the slope it predicts through the height at the
					// vertical centre line.
					const double yc = -( a * w / 2 + c ) / b;
					t1 = std::atan( a / b );
					// With heights yl and yr at the edges, the record says A * yl + B * yr + C =
					// 0, and yl + yr = 2 * yc. Solving for (yr - yl) / w gives the negative of
					// this argument; a / b is likewise the candidate's negated slope, so the signs
					// agree. For A = 1, B = -1, C = 0 the heights are equal and t2 is 0.
					t2 = std::atan( 2 * ( A * yc + B * yc + C ) / ( ( B - A ) * w ) );
				} else {
					const double xc = -( b * h / 2 + c ) / a;
					t1 = std::atan( b / a );
					// The same with x and y exchanged: slopes are taken as x over y, so an upright
					// candidate has t1 = 0 rather than an infinite tangent.
					t2 = std::atan( 2 * ( A * xc + B * xc + C ) / ( ( B - A ) * h ) );
				}
				table.Angles[r * candidates.size() + i] = std::abs( t1 - t2 ) * 180 / std::numbers::pi;
			}
		}
	}
}

const CVanishingLineRecord& CCropEstimatorVanishingPointHelper::GetRecord( int record ) const
{
	TWK_ASSERT( record >= 0 && static_cast<size_t>( record ) < records.size() );
	return records[static_cast<size_t>( record )];
}

double CCropEstimatorVanishingPointHelper::GetAngle( int side, int record, int candidate ) const
{
	CheckSide( side );
	const CAngleTable& table = tables[static_cast<size_t>( side )];
	// Before BuildAngleTables both counts are 0, so an early read is an internal error.
	TWK_ASSERT( record >= 0 && record < table.RowCount && candidate >= 0 && candidate < table.ColumnCount );
	return table.Angles[static_cast<size_t>( record ) * static_cast<size_t>( table.ColumnCount ) + static_cast<size_t>( candidate )];
}

} // namespace Image
