// "Image.TypographicRasterClassifier": tells, for rectangles of a gray or
// RGB page, which are printed with a halftone screen. Each rectangle gives 65
// features (the share of mid-range pixels, gray-level statistics, and
// histograms of runs of similar mid-range levels along the lines for six
// tolerances) to the model "TypographicRasterClassifier.imodel", loaded when
// the classifier is created. Created by the host by name.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Orlix {
class IModel;
class CSparseFloatVector;
} // namespace Orlix

namespace Image {

class IImage;

class ITypographicRasterClassifier : public virtual Twk::IObject {
public:
	// flags gets one value per rectangle (right and bottom exclusive): 1 for
	// a halftone screen, else 0.
	virtual void Classify( IImage* image, const Twk::CArray<Twk::CRect>& rectangles, Twk::CArray<int32_t>& flags ) = 0;
};

class CTypographicRasterClassifier : public ITypographicRasterClassifier {
public:
	static constexpr int FeatureCount = 65;
	// Mid-range levels, inclusive.
	static constexpr int LowestMidLevel = 20;
	static constexpr int HighestMidLevel = 235;
	// The shortest side of a rectangle.
	static constexpr int MinimumSide = 10;
	// The longest run a tracker keeps open.
	static constexpr int LongestRun = 10;
	static constexpr int TrackerCount = 6;
	static constexpr float Tolerances[TrackerCount] = { 5, 10, 20, 40, 70, 100 };
	// Rectangles with a smaller share of mid-range pixels are no screen.
	static constexpr float LeastMidShare = 0.2f;

	// The shipped model, through the model cache (its errors for a missing
	// or damaged file; the internal error for an object that is no model).
	CTypographicRasterClassifier();
	// The model given (for tools that judge a model); internal error for null.
	explicit CTypographicRasterClassifier( const Twk::CPtr<Orlix::IModel>& model );
	~CTypographicRasterClassifier() override;

	// Internal errors: the errors of ComputeFeatures, a model that declines
	// a vector.
	void Classify( IImage* image, const Twk::CArray<Twk::CRect>& rectangles, Twk::CArray<int32_t>& flags ) override;

	// The features of each rectangle, every id 0 to 64 set. An RGB image is
	// read as its gray conversion; each rectangle is clipped to the image and
	// must keep at least 10 x 10 pixels. Internal errors: no image, a
	// black-white one, a smaller or empty clipped rectangle.
	static void ComputeFeatures( IImage* image, const Twk::CArray<Twk::CRect>& rectangles, Twk::CArray<Orlix::CSparseFloatVector>& vectors );
	// The flag of one vector by the model (not asked below the mid share).
	static int32_t Decide( const Orlix::IModel& model, const Orlix::CSparseFloatVector& features );

private:
	Twk::CPtr<Orlix::IModel> model;
};

} // namespace Image
