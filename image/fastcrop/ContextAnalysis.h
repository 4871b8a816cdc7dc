// The fast crop's hypothesis record and its context: the history of the last
// results of a stream of calls, whose per-coordinate median (or the first
// current candidate near it) steadies the answer from frame to frame.
#pragma once

#include "image/fastcrop/Preprocessor.h"

#include "core/drennix/geometry/Polygon.h"
#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image::FastCrop {

// Corners 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left, in working
// pixels until the post-processing scales them to the source. A new record
// has four (0, 0) vertices, score 0 and both flags set.
struct CFastCropHypothesis {
	Drennix::Geometry::CFPolygon Quadrangle;
	double Score = 0;
	// No quadrangle was found.
	bool IsDefault = true;
	bool IsAspectRatioMismatch = true;

	CFastCropHypothesis();
};

// Vertices (left, top), (right, top), (right, bottom), (left, bottom).
CFastCropHypothesis CreateDefaultHypothesis( const Twk::CRect& rect );

class CFastCropContext : public Twk::IObject {
public:
	static constexpr int DefaultCapacity = 3;
	// Internal error for a capacity below 1.
	explicit CFastCropContext( int capacity = DefaultCapacity );

	int Capacity;
	// At most Capacity entries; room for Capacity.
	Twk::CArray<CFastCropHypothesis> History;
	// Index of the newest entry; 0 when empty.
	int Position = 0;

	bool IsFull() const { return static_cast<int>( History.size() ) >= Capacity; }
	// No entries, position 0; the room stays.
	void Reset();
	// The newest entry when not full, else in place of the oldest.
	void Add( const CFastCropHypothesis& hypothesis );
	// Flags, score and every coordinate the median of the history's entries
	// (the element at Capacity / 2 of each sorted list). Internal error for a
	// history that is not full.
	CFastCropHypothesis GetMedianHypothesis() const;
};

// The first hypothesis (the default of the working image's rectangle for
// none); with a context, after it enters the history: the default while the
// history fills, then the first hypothesis whose IsDefault is the median's
// and whose every vertex lies within squared distance 25 of the median's,
// else the median.
CFastCropHypothesis AnalyzeContext( const Twk::CArray<CFastCropHypothesis>& hypotheses, const CPreprocessedImage& images,
	CFastCropContext* context );

} // namespace Image::FastCrop
