// "Image.MainBinarizer": gray and RGB pages to black-white with a threshold
// that varies over the page. The page becomes a gray work image of brightness
// and is smoothed; the strong gradients of the smoothed image are cut into
// edge objects and classified (text edges, doubtful, rejected); the mean
// levels under the text edges make a half-resolution threshold map, which
// per-cell statistics of gray level and threshold complete; the gaps of the
// map are interpolated and every pixel at or below its threshold is black.
// Undecided map points of smooth background, however dark, are paper.
// Pages without text edges go to the sibling module's fast binarizer.
//
// The stages are public so that their tests can run them one by one on a
// binarizer set up by SetUp; Transform runs them in order.
#pragma once

#include "image/binarization/LevelCellIndex.h"
#include "image/binarization/LevelThresholdCells.h"
#include "image/binarization/LevelThresholdTable.h"
#include "image/toolkit/EdgeObjects.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/String.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

class IBinarizationParams;
class IGrayImageReader;
class IGrayImageWriter;

// The half-resolution threshold map: point (i, j) serves the pixels (2i, 2j),
// (2i + 1, 2j), (2i, 2j + 1) and (2i + 1, 2j + 1). 255 is not yet decided, 0
// no threshold known (filled from the neighbours), 1 to 254 a threshold.
// The points live in a gray memory image that the image-services facade
// makes, so the image memory counts them and can send them to its file. Row
// (y) locks row y and keeps the RowsHeld rows handed out last locked: a
// caller may hold that many rows at once (rows RowsHeld apart share a slot).
class CThresholdMap {
public:
	static constexpr uint8_t Undecided = 255;
	static constexpr uint8_t Unknown = 0;
	static constexpr int RowsHeld = 64;

	int Width = 0;
	int Height = 0;

	CThresholdMap() = default;
	// Every point value; with the resolutions of the page it serves.
	CThresholdMap( int width, int height, uint8_t value, int xResolution = 0, int yResolution = 0 );
	// A new image with the same points.
	CThresholdMap( const CThresholdMap& other );
	CThresholdMap& operator=( const CThresholdMap& other );
	CThresholdMap( CThresholdMap&& other ) noexcept;
	CThresholdMap& operator=( CThresholdMap&& other ) noexcept;
	~CThresholdMap();

	uint8_t* Row( int y );
	const uint8_t* Row( int y ) const;
	// Every point, row after row.
	Twk::CArray<uint8_t> AllPoints() const;

private:
	Twk::CPtr<IImage> image;
	mutable Twk::CPtr<IGrayImageWriter> writer;
	// The held rows by slot y % RowsHeld, as y + 1 (0 for none), and their pixels.
	mutable int heldRows[RowsHeld] = {};
	mutable uint8_t* heldPixels[RowsHeld] = {};

	void Make( int width, int height, int xResolution, int yResolution );
	void ReleaseRows() const noexcept;
};

// The gap filling of a threshold map: the zero points are filled from their
// neighbours along the rows and from the rows beside them. False when no row
// holds a threshold (the map is left as it is).
bool FillMapGaps( CThresholdMap& map );

class CMainBinarizer : public CSizeKeepingImageTransformer {
public:
	static constexpr int CellSide = 64;

	CMainBinarizer();
	~CMainBinarizer() override;

	// Calls on one object from several threads run one after the other.
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override;

	// Keeps the image and the parameters (internal error unless they are
	// IBinarizationParams), lays the grid of cells with cleared tables and
	// forms this call's dump-folder name.
	void SetUp( IImage* image, Twk::IObject* params );

	// Edge objects of the smoothed image, every one of class 0, 1 or 2.
	void FindEdgeObjects( IImage* smoothed );
	// Which line-like objects have strong gradients of both signs across them.
	void MarkTwoSidedEdges( IImage* smoothed );
	// One-sided edges within 32 pixels of each other become one two-sided edge.
	void PairOneSidedEdges();
	// The mean working level under every text edge.
	void ComputeTextEdgeMeans( IImage* work, IImage* smoothed );
	// The mean smoothed level under every two-sided edge.
	void ComputeTwoSidedMeans( IImage* smoothed );
	// Small rejected objects farther than 32 pixels from every text-edge
	// stroke become doubtful.
	void MarkIsolatedSmallObjects();
	// Marks the rows whose working line takes raw values under thin text
	// edges (when the texture smoothing ran).
	void MarkThinTextRows( bool textureSmoothed );
	// The threshold map from the text edges' means; fills the cell tables.
	CThresholdMap BuildThresholdMap( IImage* smoothed );
	void CompleteCellTables();
	// The undecided points of the smooth background, joined to the paper
	// beside the text edges by steps of at most the gradient threshold and
	// outside pictures, take their level times the text edges' ratio of
	// threshold to paper (white); the other points stay undecided.
	void FillBackgroundPoints( IImage* smoothed, CThresholdMap& map );
	// The undecided map points from the cell tables.
	void FillMapFromCells( IImage* smoothed, bool fewGrayLevels, CThresholdMap& map );
	// Lifts the map under two-sided edges to their own mean level.
	void RaiseMapAtTwoSidedEdges( CThresholdMap& map ) const;
	// The black-white result: black where the working level is at most the threshold.
	Twk::CPtr<IImage> MakeBlackWhiteImage( IImage* work, IImage* smoothed, const CThresholdMap& map );

	// Whether the gray image holds fewer than 16 distinct values.
	static bool HasFewGrayLevels( IImage* image );
	// The working line of row y, given the smoothed row (held by the caller):
	// the smoothed row itself, or from the row's first thin text stroke on the
	// raw values under every stroke (the raw line read and released here).
	const uint8_t* GetWorkingLine( IGrayImageReader& raw, const uint8_t* smoothedRow, int y );

	Twk::CSize GetWorkSize() const { return workSize; }
	int GetGridColumns() const { return gridColumns; }
	int GetGridRows() const { return gridRows; }
	const Twk::CArray<Twk::CRect>& GetCellRects() const { return cellRects; }
	CLevelThresholdCells& CellTables() { return cellTables; }
	CEdgeObjectTree& EdgeObjects() { return edgeObjects; }
	const Twk::CUnicodeString& GetDumpFolder() const { return dumpFolder; }
	bool HasThinTextRows() const { return hasThinTextRows; }
	// The gradient thresholds of the extractions of the last FindEdgeObjects.
	const Twk::CArray<int>& GetExtractionThresholds() const { return extractionThresholds; }

private:
	// One call at a time: a call keeps its state in the members, so a second
	// caller waits for the first.
	Twk::CCriticalSection callSection;
	Twk::CPtr<IBinarizationParams> params;
	Twk::CPtr<IImage> workImage;
	Twk::CSize sourceSize;
	Twk::CSize workSize;
	int gridColumns = 0;
	int gridRows = 0;
	Twk::CArray<Twk::CRect> cellRects;
	CLevelThresholdCells cellTables;
	int mapWidth = 0;
	int mapHeight = 0;
	CEdgeObjectTree edgeObjects;
	bool hasThinTextRows = false;
	// Per row, the first run entry of a thin text edge (or the terminator).
	Twk::CArray<const CEdgeObjectEntry*> firstThinTextStroke;
	Twk::CArray<uint8_t> lineBuffer;
	Twk::CUnicodeString dumpFolder;
	Twk::CArray<int> extractionThresholds;
	// The cells holding each level while the map is filled from the cells.
	CLevelCellIndex levelCells;

	void BuildCellGrid();
	// Whether some cell's first table holds a level.
	bool AnyCellKnowsALevel();
	Twk::CPtr<IImage> FastBinarization( IImage* source ) const;
	void Extract( IImage* gradient, int threshold );
	bool IsNoisy() const;
	void ClassifyEdgeObjects();
	bool IsCoveredByLargeObjects() const;
	// Per cell, whether a picture's box (of a large rejected object) reaches it.
	Twk::CArray<uint8_t> FindPictureCells() const;
	// The undecided points of the cell in the map row; ownTable: they change
	// the cell's own table, else a copy of it.
	void FillCellPoints( int cell, bool ownTable, const uint8_t* smoothedRow, uint8_t* mapRow, Twk::CArray<uint8_t>& empty );
	int FindNearestLevelCell( int column, int row, int level );
	void CollectNearestCells( int column, int row, const Twk::CArray<uint8_t>& empty, Twk::CArray<int>& cells ) const;
};

} // namespace Image
