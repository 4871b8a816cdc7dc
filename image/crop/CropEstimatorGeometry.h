// Geometry the crop estimator's features look up for a side combination:
// which candidate of each side stands for the image edge, the clockwise
// segments of all candidates with the corners of every pair of adjacent
// candidates, and the page's vanishing line with the angle between every
// candidate and the slope that line predicts for it. The crop feature set
// builds these once per page; scoring a combination then only reads them.
// Sides go 0 Left, 1 Top, 2 Right, 3 Bottom; corner k joins side k and side
// k + 1 (mod 4).
#pragma once

#include "core/drennix/geometry/HomogeneousPoint.h"
#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Point.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>

namespace Image {

class CSidesHypotheses;
class IImage;

constexpr int CropSideCount = 4;

// The sides before and after a side, round the page.
constexpr int PreviousCropSide( int side )
{
	return ( side + CropSideCount - 1 ) % CropSideCount;
}

constexpr int NextCropSide( int side )
{
	return ( side + 1 ) % CropSideCount;
}

// The candidates' segments of one side, in candidate order.
using CCandidateSegments = Twk::CArray<Drennix::Geometry::CFSegment>;
using CSideSegments = std::array<CCandidateSegments, CropSideCount>;

// Per side, the index of the candidate whose curve is straight (the image
// edge), or -1.
class CCropEstimatorDefaultSidesHelper : public virtual Twk::IObject {
public:
	// Internal errors: null sides, a null candidate, two image-edge
	// candidates in one side.
	explicit CCropEstimatorDefaultSidesHelper( CSidesHypotheses* sides );

	int GetIndex( int side ) const;

private:
	std::array<int32_t, CropSideCount> indexes{ -1, -1, -1, -1 };
};

class CCropEstimatorGeometryHelper : public virtual Twk::IObject {
public:
	// Internal error for a segment whose points coincide.
	explicit CCropEstimatorGeometryHelper( const CSideSegments& segments );

	int GetCandidateCount( int side ) const;
	// The clockwise segment of candidate i of the side.
	const Drennix::Geometry::CFSegment& GetSegment( int side, int i ) const;
	// Where candidate i of side k meets candidate j of side k + 1; w = 0 for
	// parallel candidates.
	const Drennix::Geometry::CHomogeneousPoint& GetCorner( int corner, int i, int j ) const;
	// The combination's four corners (four candidate indexes in side order).
	void GetCorners( const int* combination, std::array<Drennix::Geometry::CHomogeneousPoint, CropSideCount>& corners ) const;
	// The same as points, and rounded half away from zero; internal error for
	// a corner at infinity (w not above 1e-8).
	void GetCornersF( const int* combination, std::array<Drennix::Geometry::CFPoint, CropSideCount>& corners ) const;
	void GetCornersI( const int* combination, std::array<Twk::CPoint, CropSideCount>& corners ) const;
	// pi minus the signed angle from candidate i of side k to candidate j of
	// side k + 1: the inner angle of a clockwise convex quadrangle, radians.
	double GetCornerAngle( int corner, int i, int j ) const;

	// The segment turned to run clockwise round the page on screen: Left
	// upwards, Top to the right, Right downwards, Bottom to the left; equal
	// coordinates leave it as it is.
	static Drennix::Geometry::CFSegment OrientSegment( int side, const Drennix::Geometry::CFSegment& segment );

private:
	struct CCornerMatrix {
		int32_t RowCount = 0;
		int32_t ColumnCount = 0;
		Twk::CArray<Drennix::Geometry::CHomogeneousPoint> Points;
	};

	CSideSegments segments;
	std::array<CCornerMatrix, CropSideCount> corners;
};

// A vanishing line of the page: the line of its dominant pencil in the plane
// of the lines' crossings with two opposite image edges (for horizontal
// lines their y at the left and right edges, for vertical lines their x at
// the top and bottom edges).
struct CVanishingLineRecord {
	Drennix::Geometry::CFloatLine Line;
	double Confidence = 0;
	bool Horizontal = false;
};

class CCropEstimatorVanishingPointHelper : public virtual Twk::IObject {
public:
	// Confidences at or below this store no record.
	static constexpr double MinConfidence = 0.1;

	explicit CCropEstimatorVanishingPointHelper( const Twk::CSize& imageSize );

	// Runs the vanishing line finder once on a non-null image and stores what
	// it found. Internal errors: a null image, records already stored.
	void FindVanishingLines( IImage* image );
	// Stores the finder's answer: a record when the confidence is above
	// MinConfidence, horizontal for kind 1. Public for tests.
	void StoreVanishingLine( const Drennix::Geometry::CFloatLine& line, int kind, double confidence );
	// Per side, per record and candidate, the angle in degrees between the
	// candidate (as given, not oriented) and the slope the record predicts
	// through its centre-line crossing; 0 where the record's family is not
	// the side's. Divisions are not guarded: a degenerate record or
	// candidate gives an infinite or NaN entry.
	void BuildAngleTables( const CSideSegments& segments );

	const Twk::CSize& GetImageSize() const { return imageSize; }
	int GetRecordCount() const { return static_cast<int>( records.size() ); }
	const CVanishingLineRecord& GetRecord( int record ) const;
	// Internal error for an index out of range.
	double GetAngle( int side, int record, int candidate ) const;

private:
	struct CAngleTable {
		int32_t RowCount = 0;
		int32_t ColumnCount = 0;
		Twk::CArray<double> Angles;
	};

	Twk::CSize imageSize;
	Twk::CArray<CVanishingLineRecord> records;
	std::array<CAngleTable, CropSideCount> tables;
};

} // namespace Image
