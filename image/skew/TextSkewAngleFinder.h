// The text skew finder: the skew of a page from its lines of text. The page
// is reduced to about 96 dots per inch and turned into an edge image (the
// contour image of a black-white page, the Roberts edge strength of a gray
// or colour one), cropped to its content; text lines that run from top to
// bottom are found by projecting narrow stripes along slanted directions,
// measuring how sharply each zone's projection separates lines from gaps and
// grouping the zones' angles. Vertical text is analysed on the working image,
// horizontal text on the working image turned by a quarter. The skew-angles
// finder runs it for the text evidence; the text-area preparation takes its
// reduced size.
#pragma once

#include "image/skew/TextSkewZones.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace Image {

class IImage;

// One search per object, on one thread.
class CTextSkewAngleFinder {
public:
	static constexpr uint32_t HorizontalText = 1;
	static constexpr uint32_t VerticalText = 2;
	// The coarse search within +-12 degrees instead of 25.
	static constexpr uint32_t NarrowRange = 4;
	// Zone and group thresholds 0.05 instead of 0.17.
	static constexpr uint32_t RelaxedThresholds = 8;

	// Runs one search of a black-white, gray or colour image; "Image"
	// setting "EnableSearchSkewAnglesByVerticalText" off drops vertical text
	// from the mode. Internal error for a null image, unequal resolutions or
	// a mode without either direction.
	void FindSkewAngles( IImage* image, uint32_t mode );
	// The same search with the setting's value given.
	void FindSkewAngles( IImage* image, uint32_t mode, bool verticalTextEnabled );

	bool IsCalculated() const { return calculated; }
	// 0, 1 or 2 angles (degrees; the better group's first).
	const Twk::CArray<double>& GetAngles() const { return angles; }
	double GetMainAngle() const { return mainAngle; }
	bool IsHorizontalChosen() const { return horizontalChosen; }
	bool IsNarrowRange() const { return narrowRange; }

	// The image's size at 96 dots per inch, (0, 0) below 1 dot per inch.
	// Internal error for unequal resolutions.
	static Twk::CSize GetReducedImageSize( IImage* image );
	// Both sides at least 31 pixels and one at least max(120, 1.2 x the
	// resolution). Internal error for unequal resolutions.
	static bool IsImageBigEnough( IImage* image );

	// The reduction of pass 1, 2, 4 ... of the preparation: about 96, 192 ...
	// dots per inch, at least 1 (1 at 0 dots per inch).
	static int GetReductionFactor( int resolution, int pass );

	// The steps of a search, in order.
	// The working images; false when the page has no measurable content.
	bool PrepareWorkingImages( IImage* image );
	IImage* GetWorkingImage() const { return workingImage.Ptr(); }
	IImage* GetRotatedWorkingImage() const { return rotatedImage.Ptr(); }
	int GetResolution() const { return resolution; }
	double GetDarkness() const { return darkness; }
	// The angle groups of one analysed image (the working image or its
	// turned copy) in the mode's range and thresholds.
	std::vector<CAngleGroup> FindDirectionAngles( IImage* analysed, uint32_t mode );
	// The answer from the horizontal and vertical groups and the size of
	// the image given to the search.
	void ChooseAngles( std::vector<CAngleGroup> horizontal, std::vector<CAngleGroup> vertical, Twk::CSize size );

	// The smallest rectangle of the 30-pixel cells darker than 8.5 on
	// average; left > right when there is none.
	static Twk::CRect FindContentRect( IImage* image );
	// The mean darkness, 0 white to 255 black.
	static double CalculateDarkness( IImage* image );

private:
	Twk::CPtr<IImage> workingImage;
	Twk::CPtr<IImage> rotatedImage;
	int resolution = 0;
	double darkness = 0;
	bool calculated = false;
	bool narrowRange = false;
	Twk::CArray<double> angles;
	double mainAngle = 0;
	bool horizontalChosen = false;

	// Crops the working image to its content; false when it has none.
	bool CropToContent();
};

} // namespace Image
