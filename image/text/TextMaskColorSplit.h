// The split of a text mask into colour layers: every connected area of the
// mask takes the mean colour of the page under it, near areas of like colour
// are grouped, the groups clustered by colour, and one black-white mask is
// made per layer, cut to the layer's rectangle and tagged with its colour.
// With fewer layers than asked for, layers are split in two across their
// widest white gaps.
#pragma once

#include "image/module/RleStroke.h"
#include "image/toolkit/ConnectedAreas.h"
#include "platform/ml/ClusteringData.h"

#include "platform/ml/Clustering.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <unordered_map>

namespace Image {

class IImage;

class IColorTextMask : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<IImage> GetMask() const = 0;
	// The mask's top-left corner on the page.
	virtual Twk::CPoint GetPosition() const = 0;
	virtual CRGBColor GetColor() const = 0;
};

class CColorTextMask : public IColorTextMask {
public:
	CColorTextMask( const Twk::CPtr<IImage>& mask, const Twk::CPoint& position, const CRGBColor& color ) :
		mask( mask ), position( position ), color( color )
	{
	}

	Twk::CPtr<IImage> GetMask() const override { return mask; }
	Twk::CPoint GetPosition() const override { return position; }
	CRGBColor GetColor() const override { return color; }

private:
	Twk::CPtr<IImage> mask;
	Twk::CPoint position;
	CRGBColor color;
};

// Rows of sparse colour vectors (blue, red, green) / 255, each of weight 1:
// the twin of the clustering data of the one-dimensional clustering.
using CCLusteringData = CClusteringData;

// The scalar product in double precision, summed in index order, of dense
// or sparse vectors.
double ClusterCenterDotProduct( const Orlix::CFloatVectorDesc& first, const Orlix::CFloatVectorDesc& second );

struct CTextMaskArea {
	Twk::CRect Rect;
	// Mean colour of the page under the area's pixels.
	CRGBColor Color{ 0, 0, 0 };
	// In order of first appearance in the run records.
	int Index = 0;
};

struct CTextMaskAreaGroup {
	Twk::CRect Rect;
	// The member-weighted mean colour.
	CRGBColor Color{ 0, 0, 0 };
	// Positions in the list the groups are built from.
	Twk::CArray<int> Members;
};

// True when the rectangles are less than 30 pixels apart across and less
// than 32 down (overlaps count as near).
bool AreTextMaskRectsNear( const Twk::CRect& a, const Twk::CRect& b );

// Merges the listed groups (ascending indexes, the newest last) into one
// appended at the end.
void MergeAreaGroups( Twk::CArray<CTextMaskAreaGroup>& groups, const Twk::CArray<int>& indexes );

// The areas of the run records (the height rows of the RGB page) in order of
// first appearance with the mean colour under them, halves up; indexes gets
// each area's index.
Twk::CArray<CTextMaskArea> CollectAreaColors( IImage* rgb, const Twk::CArray<CConnectedAreaRun>& records,
	std::unordered_map<const CConnectedArea*, int>& indexes );
// Groups of areas less than 30 pixels apart across, 32 down and of a
// squared colour distance below 0.01 of 255 squared.
Twk::CArray<CTextMaskAreaGroup> GroupTextMaskAreas( const Twk::CArray<CTextMaskArea>& areas );

// Appends one mask per colour layer of the mask's connected areas (the run
// records of its rows, each closed by a terminator record) to the result;
// nothing for a mask without black. At least layerCount layers are made
// where gaps allow. Internal error when the records do not hold the page's
// rows within its width.
void SplitTextMaskByColor( IImage* page, const Twk::CArray<CConnectedAreaRun>& records, int layerCount,
	Twk::CArray<Twk::CPtr<IColorTextMask>>& result );

// A split candidate of one layer.
struct CTextLayerSplit {
	// The part that stays (left or upper) and the one that becomes a layer.
	Twk::CRect FirstPart;
	Twk::CRect SecondPart;
	// White space of the cut; -1 when the layer cannot be split.
	int Score = -1;
	int Layer = 0;
	// Positions, in the layer's sorted area list, of the second part's areas.
	Twk::CArray<int> Moved;
};

struct CTextLayerBand {
	Twk::CRect Rect;
	Twk::CArray<int> Groups;
};

// Splits layers in two across white gaps, the widest first, while fewer than
// layerCount layers exist and a cut leaves at least 10000 white pixels.
void SplitLayersByGaps( int layerCount, Twk::CArray<Twk::CRect>& rects, Twk::CArray<Twk::CArray<CTextMaskArea>>& areas,
	Orlix::CClusteringResult& clustering );
// Sorts the areas by top, then left, groups them and takes the better of the
// row and column cuts (a tie the column cut).
void FindLayerSplit( Twk::CArray<CTextMaskArea>& areas, const Twk::CRect& rect, CTextLayerSplit& split );
// The best cut between bands of groups along x (a layer of the height) or y
// (of the width); -1, split untouched, with one band.
int FindColumnGapSplit( Twk::CArray<CTextMaskAreaGroup>& groups, int height, CTextLayerSplit& split );
int FindRowGapSplit( Twk::CArray<CTextMaskAreaGroup>& groups, int width, CTextLayerSplit& split );
// Places the two by score from start on, the higher first (the second on
// ties); candidates of score -1 are not placed.
void InsertLayerSplits( const CTextLayerSplit& first, const CTextLayerSplit& second, Twk::CArray<CTextLayerSplit>& splits, int start );

} // namespace Image
