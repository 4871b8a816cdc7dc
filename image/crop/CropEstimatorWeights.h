// What lies along a side between its two corners, for the crop estimator's
// features: the weighted points of each candidate curve, and the colour
// samples of two narrow bands beside each candidate (inside and outside the
// page) on a reduced copy of the page. Each candidate gets projection
// objects, built once, so that any stretch between a corner with the
// previous side and one with the next side is two table reads.
#pragma once

#include "image/crop/CropEstimatorGeometry.h"
#include "image/crop/FeaturePointProjections.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>

namespace Image {

class CSidesHypotheses;
class IImage;
class IRegion;

class CCropEstimatorWeightsHelper : public virtual Twk::IObject {
public:
	// Internal errors: a null helper, null sides or a null candidate.
	CCropEstimatorWeightsHelper( CCropEstimatorGeometryHelper* geometry, CSidesHypotheses* sides );

	// For side s of the combination (four candidate indexes in side order):
	// the weight and number of its candidate's points between its corner
	// with the previous side's candidate and its corner with the next one's,
	// and the weight of its other points. Internal errors: an index out of
	// range, the side's image-edge candidate.
	double GetInsideWeight( const int* combination, int side ) const;
	int GetInsidePointCount( const int* combination, int side ) const;
	double GetOutsideWeight( const int* combination, int side ) const;

	const CFeaturePointProjections& GetProjections( int side, int candidate ) const;

private:
	Twk::CPtr<CCropEstimatorGeometryHelper> geometry;
	Twk::CPtr<CSidesHypotheses> sides;
	std::array<Twk::CArray<Twk::CPtr<CFeaturePointProjections>>, CropSideCount> projections;

	const CFeaturePointProjections& Chosen( const int* combination, int side ) const;
};

class CCropEstimatorColorsHelper : public virtual Twk::IObject {
public:
	static constexpr int ChannelCount = 3;
	// The reduced page's width plus height.
	static constexpr double ReducedSizeSum = 512;
	// The bands lie between these distances (reduced pixels) from the side.
	static constexpr double BandNear = 2;
	static constexpr double BandFar = 6;

	// Internal errors: a null image, helper, sides or candidate.
	CCropEstimatorColorsHelper( IImage* image, CCropEstimatorGeometryHelper* geometry, CSidesHypotheses* sides );

	// The band's samples of a channel (byte c of the pixel: blue, green, red).
	// Lines and corners reach the reduced copy by its pixel centres, as the
	// stretch samples it.
	const CFeaturePointProjections& GetInside( int side, int candidate, int channel ) const;
	const CFeaturePointProjections& GetOutside( int side, int candidate, int channel ) const;

	IImage* GetReducedImage() const { return reducedImage.Ptr(); }
	// Reduced size over page size.
	double GetScale() const { return scale; }

	// The strip between the lines (a, b, c + near) and (a, b, c + far) within
	// (0, 0, size): its crossings with the left and right edges when the line
	// is nearer horizontal, else with the top and bottom edges, rounded.
	// Public for tests.
	static Twk::CPtr<IRegion> MakeBand( const Drennix::Geometry::CFloatLine& line, double near, double far, const Twk::CSize& size );

private:
	using CChannels = std::array<Twk::CPtr<CFeaturePointProjections>, ChannelCount>;

	Twk::CPtr<CCropEstimatorGeometryHelper> geometry;
	std::array<Twk::CArray<CChannels>, CropSideCount> inside;
	std::array<Twk::CArray<CChannels>, CropSideCount> outside;
	Twk::CPtr<IImage> reducedImage;
	double scale = 0;

	void BuildBands( int side, int candidate, const Twk::CSize& reducedSize );
	static const CFeaturePointProjections& Get( const std::array<Twk::CArray<CChannels>, CropSideCount>& bands, int side, int candidate, int channel );
};

} // namespace Image
