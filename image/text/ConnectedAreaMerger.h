// The connected-area merger: turns the letter areas of a black-white page and
// of its inversion into levelled text-line images. Each polarity is a layer
// whose letters are visited in size order, given a line direction by the
// merge-direction model and grown into line components, which are then
// merged; the layers' conflicts are resolved and every kept component becomes
// one or more records of its line turned level and cut to its ink. The
// text-size finder runs it.
#pragma once

#include "image/text/KDTree.h"
#include "image/text/LetterAreas.h"
#include "image/text/LineComponent.h"
#include "image/text/StackQueue.h"

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Polygon.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <optional>

namespace Orlix {
class IModel;
}

namespace Image {

class IImage;
class IRegion;

// Arc cosines in degrees of -1 + i / 180 for i from 0 to 359; lookups reduce
// their index modulo 360.
extern const std::array<double, 360> AcosDegreeTable;
// The table entry of a cosine: round( ( cos + 1 ) * 180 ) modulo 360.
double AcosDegrees( double cos );

// Bins of 3 degrees over [0, 180).
constexpr int DirectionBinCount = 60;
using CDirectionHistogram = std::array<double, DirectionBinCount>;

// Sum, mean, standard deviation, entropy, signed cube root of the third
// central moment, fourth root of the fourth, over bins 0 to last (internal
// error for a last bin outside 0 to 59 or a negative bin).
std::array<double, 6> GetHistogramStatistics( const CDirectionHistogram& histogram, int last );
// The first largest bin; 0 for an all-zero histogram.
int FindHistogramMaximum( const CDirectionHistogram& histogram );

// The segment of the line from the polygon's smallest to its largest vertex
// projection; internal error for an empty polygon.
Drennix::Geometry::CFSegment ProjectPolygonOnLine( const Drennix::Geometry::CFPolygon& polygon, const Drennix::Geometry::CFloatLine& line );

// The column intervals (start, end) of the pieces of a long line image, cut
// at wide blank gaps (internal error for a missing or other image). An image
// less than 2 columns wide is one piece covering it.
Twk::CArray<std::pair<int, int>> SplitLongLineImage( IImage* image );

struct CLetterSizeRecord {
	Twk::CPtr<CLetterArea> Letter;
	int Index = 0;
	int SmallerSide = 0;
};

// One polarity of the merger. A letter's index in Letters is its identity.
struct CLetterLayer {
	Twk::CArray<Twk::CPtr<CLetterArea>> Letters;
	CKDTree CentreTree;
	// Letters that belong to a component being grown or kept.
	Twk::CDynamicBitSet Used;
	Twk::CArray<Twk::CPtr<CLineComponent>> LineComponents;
	// Black-white: line images are cut from it.
	Twk::CPtr<IImage> Image;
	// Ordered by smaller side.
	Twk::CArray<CLetterSizeRecord> SizeRecords;
};

// One levelled text-line image (or piece of a long line) with its quadrangle
// on the page.
struct CLineComponentImage {
	Twk::CPtr<IImage> Image;
	// Four integer corners in the quadrangle convention.
	std::optional<Drennix::Geometry::CPolygon> Quadrangle;
	// Left unset by the merger.
	Twk::CRect Rect;
	// -1 from the merger.
	double Score = -1.0;
};

// Direction features of a letter: the profile along the dominant direction,
// then the one across it, each of 96 bins summing to 1.
constexpr int DirectionProfileBins = 96;
using CDirectionFeatures = std::array<double, 2 * DirectionProfileBins>;

class CConnectedAreaMerger {
public:
	// Components whose extent is shorter than this many thicknesses are removed.
	static constexpr double MinLengthToThickness = 2.0;
	// Line images longer than this many heights are split.
	static constexpr double MaxUnsplitRatio = 5.0;
	// A class-0 probability above it gives a letter line across the dominant direction.
	static constexpr double AcrossProbability = 0.8;

	// The merge-direction model comes from the process-wide model cache.
	// Internal error unless both images are black-white.
	CConnectedAreaMerger( const Twk::CPtr<IImage>& image, const Twk::CArray<CLetterArea>& darkLetters, const Twk::CPtr<IImage>& invertedImage,
		const Twk::CArray<CLetterArea>& lightLetters, bool estimateAngleOnLightLayer );
	~CConnectedAreaMerger();
	CConnectedAreaMerger( const CConnectedAreaMerger& ) = delete;
	CConnectedAreaMerger& operator=( const CConnectedAreaMerger& ) = delete;

	// The records of the dark layer's lines, then of the light layer's. Once
	// per merger (internal error on a second call with letters).
	Twk::CArray<CLineComponentImage> Merge();

	// The steps of Merge, in their order.
	void BuildCentreTrees();
	void MakeSizeRecords( CLetterLayer& layer );
	void EstimateTextAngle();
	void BuildLineComponents( CLetterLayer& layer );
	void MergeLineComponents( CLetterLayer& layer );
	void ResolveLayerConflicts();
	void RemoveShortComponents( CLetterLayer& layer );
	void MakeRecords( CLetterLayer& layer, Twk::CArray<CLineComponentImage>& records );

	// Letter indices from the median size outward.
	CStackQueue<int> MakeSizeOrderQueue( const CLetterLayer& layer ) const;
	std::optional<CDirectionHistogram> GetNeighbourDirectionHistogram( int index, const CLetterLayer& layer ) const;
	std::optional<CDirectionFeatures> GetDirectionFeatures( int index, const CLetterLayer& layer ) const;
	// Through the letter's centre, parallel to the dominant direction or, when
	// the model says so, across it.
	std::optional<Drennix::Geometry::CFloatLine> FindLetterLineDirection( int index, const CLetterLayer& layer ) const;
	Twk::CPtr<CLineComponent> GrowLineComponent( int seed, const Drennix::Geometry::CFloatLine& letterLine, CLetterLayer& layer );
	static bool IsLetterOffComponent( const CLineComponent& component, CLetterArea& letter );
	// True when component a must not absorb b.
	static bool AreNotMergeable( const CLineComponent& a, const CLineComponent& b );

	// The line image of a component: its box cut from the layer's image,
	// turned level and cut to the component's quadrangle.
	Twk::CPtr<IImage> ExtractComponentImage( const CLineComponent& component, const CLetterLayer& layer ) const;
	// top: the first line with ink; bottom: one past the last one found from
	// line height - 1 up to line 1; each kept when its scan finds none.
	static void FindInkRows( IImage* image, int& top, int& bottom );
	// The region's minimum-area rectangle, corners in the quadrangle convention.
	static Drennix::Geometry::CPolygon RegionQuadrangle( const IRegion& region );

	CLetterLayer& DarkLayer() { return dark; }
	CLetterLayer& LightLayer() { return light; }
	const CDirectionHistogram& AngleHistogram() const { return angleHistogram; }
	const Drennix::Geometry::CFloatLine& MainLine() const { return mainLine; }
	const Drennix::Geometry::CFloatLine& CrossLine() const { return crossLine; }
	const Twk::CRect& ImageRect() const { return imageRect; }
	// Sets the dominant direction to theta degrees (what the angle estimate ends with).
	void SetTextAngle( double theta );

private:
	CLetterLayer dark;
	CLetterLayer light;
	Twk::CPtr<Orlix::IModel> model;
	bool estimateAngleOnLightLayer;
	Twk::CRect imageRect;
	CDirectionHistogram angleHistogram{};
	Drennix::Geometry::CFloatLine mainLine;
	Drennix::Geometry::CFloatLine crossLine;

	// Keeps the count entries nearest to the centre (exact squared distances; ties in their order).
	static void KeepNearest( Twk::CArray<CKDPoint>& entries, const Twk::CPoint& c, size_t count );
	void MakeComponentRecords( CLineComponent& component, CLetterLayer& layer, Twk::CArray<CLineComponentImage>& records );
};

} // namespace Image
