// Tells whether a page is black-white (0), gray (1) or colour (2). A colour
// page is colour when, after coloured fringes around neutral text are
// removed, a coloured area of sufficient size remains; otherwise its gray
// rendering is gray unless it splits cleanly into one narrow text level and
// one narrow background level with no sizeable group of pixels straying from
// them. A work object of one request, built by the transformation-services
// facade on its stack.
#pragma once

#include "image/quality/ColorTypeAreas.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>
#include <memory>

namespace Image {

class CBWImageHelper;
class IImage;
class IImageDocument;
class IRegion;

// The brightness counts of the gray test, brightness being 255 - the gray level.
struct CLevelPeak {
	int32_t Lo = -1;
	int32_t Hi = -1;
	int32_t Mean = -1;
};

struct CLevelHistograms {
	uint32_t Text[256] = {};
	uint32_t Background[256] = {};
	uint32_t Band[256] = {};
	bool Valid = false;
	CLevelPeak TextPeak;
	CLevelPeak BackgroundPeak;
	// The brightnesses under and above which 2% of the band lie.
	int32_t BandLow = -1;
	int32_t BandHigh = -1;
};

class CImageColorTypeDetector {
public:
	static constexpr int DefaultMaxTextBrightness = 120;
	static constexpr int DefaultMinBackgroundBrightness = 170;
	static constexpr int WeightTableSize = 65536;

	// The document's colour, gray and black-white pages, each cut to the
	// region (when given) with white around it. Internal error for a null
	// document, pages of different sizes, a black-white page that is not
	// black-white, or a region that is empty or leaves the colour page. -1 in
	// either threshold asks for its default. Built beside the documents'
	// facade, which reads the pages.
	CImageColorTypeDetector( IImageDocument* document, IRegion* region, int maxTextBrightness, int minBackgroundBrightness );
	// The image and its binarization, both cut to the region when given; the
	// gray image is the image's gray conversion (the image itself when it is
	// black-white). Internal error for a missing image, sizes that differ, a
	// black-white image of another colour type or a bad region.
	CImageColorTypeDetector( IImage* image, IImage* blackWhiteImage, IRegion* region, int maxTextBrightness, int minBackgroundBrightness );
	~CImageColorTypeDetector();
	CImageColorTypeDetector( const CImageColorTypeDetector& ) = delete;
	CImageColorTypeDetector& operator=( const CImageColorTypeDetector& ) = delete;

	// 0 black-white, 1 gray, 2 colour; with alignComponents the colour
	// channels are first brought into register around the text edges.
	int32_t DetectColorType( bool alignComponents );

	int GetMaxTextBrightness() const { return maxTextBrightness; }
	int GetMinBackgroundBrightness() const { return minBackgroundBrightness; }
	IImage* GetColorImage() const { return colorImage.Ptr(); }
	IImage* GetGrayImage() const { return grayImage.Ptr(); }
	IImage* GetBlackWhiteImage() const { return blackWhiteImage.Ptr(); }

	// The chroma weight of every (chroma, lightness) pair at chroma x 256 +
	// lightness, the same for every detector: filled once per process.
	static const uint8_t* BuildWeightTable();

	// The colour test and its steps.
	bool HasColorAreas( bool align );
	// A gray image of the RGB image's size whose pixel is the weight of its
	// chroma and lightness. Internal error for another colour type or unequal
	// resolutions.
	Twk::CPtr<IImage> BuildWeightImage( IImage* image ) const;
	// Every area not small gets the mean of the weight image under its runs.
	void AccumulateAreaWeights( IImage* weightImage, const Twk::CArray<CConnectedAreaRun>& runs, CConnectedAreasRoot& root ) const;
	// The areas large and coloured enough, flagged counted; lines flagged thin.
	int32_t CountColorAreas( CConnectedAreasRoot& root ) const;

	// The gray test (true: gray) and its steps.
	bool HasGrayLevels();
	void FillLevelHistograms( CLevelHistograms& histograms, IImage* band, IImage* textInterior, IImage* backgroundInterior ) const;
	void AnalyzeLevelHistograms( CLevelHistograms& histograms ) const;
	// False when less than 90% of the pixels fall into the densest window of
	// 130 levels or the levels there split in two; the peak stays -1, -1, -1
	// (set by the caller) for fewer than 50 pixels.
	static bool FindLevelPeak( const uint32_t histogram[256], CLevelPeak& peak );
	static bool IsSingleMode( const uint32_t histogram[256], int lo, int hi, double n, double sum );
	// Black where a pixel under the mask strays from the peak's levels.
	Twk::CPtr<IImage> BuildOutlierImage( IImage* mask, const CLevelPeak& peak ) const;
	int32_t CountOutlierAreas( CConnectedAreasRoot& root ) const;
	int32_t CountWideOutlierAreas( CConnectedAreasRoot& root ) const;

private:
	Twk::CPtr<IImage> colorImage;
	Twk::CPtr<IImage> grayImage;
	Twk::CPtr<IImage> blackWhiteImage;
	std::unique_ptr<CBWImageHelper> helper;
	const uint8_t* weightTable = nullptr;
	int maxTextBrightness = DefaultMaxTextBrightness;
	int minBackgroundBrightness = DefaultMinBackgroundBrightness;

	void setPages( IImage* color, IImage* gray, IImage* blackWhite, IRegion* region, bool grayFromColor );
	void setThresholds( int maxText, int minBackground );
	// round (0.3 x the colour image's resolution); internal error for unequal resolutions.
	int resolutionUnit() const;
};

} // namespace Image
