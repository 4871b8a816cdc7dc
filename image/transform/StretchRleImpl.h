// The interpolating stretch of black-white images: the tables of the gray and
// colour stretch applied to the 0/1 image, a result pixel black when its
// weighted share of black is at least 127/255.
#pragma once

#include "image/transform/StretchImpl.h"

#include <cstddef>
#include <cstdint>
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
	class CRowRunsOut;
	enum TSide : uint8_t { S_White, S_Black, S_Near };
	// The shares of one result row's entry: segment i covers source columns
	// Starts[i] to Starts[i + 1] - 1 (start Count is the width) with share
	// Shares[i] (Shares[Count] is 0), on side Sides[i] of the threshold; group g covers segments
	// Groups[g] to Groups[g + 1] - 1, all on one side or one near it.
	struct CRowShares {
		const int* Starts = nullptr;
		const float* Shares = nullptr;
		const uint8_t* Sides = nullptr;
		size_t Count = 0;
		const uint32_t* Groups = nullptr;
		size_t GroupCount = 0;
	};

	// Result rows first to last - 1 of a source exactly twice their size.
	void FetchHalves( int first, int last, IRLEImageReader& reader, IRLEImageWriter* writer );
	// The runs of a result row from its entry's shares.
	void RowRuns( const CRowShares& row, CRowRunsOut& out ) const;
	// The weighted share of result column c whose first tap lies in segment
	// i or before.
	float ColumnSum( int c, size_t i, const CRowShares& row ) const;

	int bandHeight;
	// Per source column x (and the width): the first result column whose
	// last tap is x or later, and the first whose first tap is x or later
	// (the result width when none is).
	std::vector<int> reach;
	std::vector<int> firstAt;
	// The most result columns that cross one source column boundary.
	int crossings = 0;
	// For columns of at most two taps: the weights of the first and second
	// (0 where there is one).
	std::vector<float> firstWeights;
	std::vector<float> secondWeights;
};

} // namespace Image
