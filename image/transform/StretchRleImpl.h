// The interpolating stretch of black-white images: the tables of the gray and
// colour stretch applied to the 0/1 image, a result pixel black when its
// weighted share of black is at least 127/255.
#pragma once

#include "image/transform/StretchImpl.h"

#include <vector>

namespace Image {

// The fetcher of a cached black-white image of the result size; the source
// must be black-white (internal error otherwise).
class CStretchRleImpl : public IRLEImageFetcher, public CStretchImplBase {
public:
	// The share from which a result pixel is black: 127/255 as a float.
	static constexpr float BlackShare = 0.49803922f;

	CStretchRleImpl( IImage* source, int resultWidth, int resultHeight );

	int GetBandHeight() const { return bandHeight; }
	// Writes every row of the band that holds y.
	void Fetch( int y, IRLEImageWriter* writer ) override;

private:
	// Result rows first to last - 1 of a source exactly twice their size.
	void FetchHalves( int first, int last, IRLEImageReader& reader, IRLEImageWriter* writer );
	// The runs of result row r from the shares of the source row entry,
	// constant between the segment starts.
	CRleStroke* RowRuns( const std::vector<int>& starts, const std::vector<float>& shares, CRleStroke* out ) const;
	// The weighted share of result column c whose first tap lies in segment
	// i or before.
	float ColumnSum( int c, size_t i, const std::vector<int>& starts, const std::vector<float>& shares ) const;

	int bandHeight;
	// Per source column x (and the width): the first result column whose
	// last tap is x or later, and the first whose first tap is x or later
	// (the result width when none is).
	std::vector<int> reach;
	std::vector<int> firstAt;
};

} // namespace Image
