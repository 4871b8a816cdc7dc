// The partitioned-frame finder (type 14): the frame, its partitions in a
// thin band below the top line (else above the bottom line), a regular grid
// of cell boundaries and one partition line per boundary over the frame's
// whole height.
#pragma once

#include "image/forms/FrameFieldMarkingFinder.h"

namespace Image {

class CPartitionedFrameMarkingFinder : public CFrameFieldMarkingFinder {
public:
	CPartitionedFrameMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params );
	~CPartitionedFrameMarkingFinder() override;

	bool Find() override;
	// The frame's description and the partition lines' bounds (protected
	// left and right).
	Twk::CPtr<CFieldMarkingDescription> CreateDescription() const override;

	const Twk::CArray<CMarkingLine>& PartitionLines() const { return partitionLines; }

private:
	Twk::CArray<CMarkingLine> partitionLines;

	enum class TSide { Top, Bottom };
	// The candidates of the band of the side; false when none lies between
	// the side lines.
	bool FindPartitions( TSide side, CCandidateRanges& partitions ) const;
};

} // namespace Image
