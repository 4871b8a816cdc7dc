// Stretching without interpolation and the reduction of black-white images
// to gray: the nearest-neighbour stretch of gray and RGB images, that of
// black-white images, which maps run boundaries, and the black-white to gray
// reduction, each result pixel the share of black in its cell. Fetchers of
// cached images; integer index arithmetic only.
#pragma once

#include "image/module/Image.h"

#include <cstdint>
#include <vector>

namespace Image {

// The source and the two index tables of the gray and colour stretch.
// Source or result sides above 32512 raise ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,
// a result side below 1 is the internal error.
class CStretchByNeighbourImplBase {
public:
	CStretchByNeighbourImplBase( IImage* source, int resultWidth, int resultHeight );
	~CStretchByNeighbourImplBase();
	CStretchByNeighbourImplBase( const CStretchByNeighbourImplBase& ) = delete;
	CStretchByNeighbourImplBase& operator=( const CStretchByNeighbourImplBase& ) = delete;

	// The resultLength source indexes of a side of sourceLength (both at
	// least 1): i (S - 1) / (D - 1) in 15-bit fixed point rounded to nearest,
	// so ends meet ends; (S - 1) / 2 for a single result index.
	static std::vector<int32_t> CalculateNeighbourTable( int sourceLength, int resultLength );

	const std::vector<int32_t>& ColumnTable() const { return columnTable; }
	const std::vector<int32_t>& RowTable() const { return rowTable; }

protected:
	const Twk::CPtr<IImage> source;
	const int sourceWidth;
	const int sourceHeight;
	const int resultWidth;
	const int resultHeight;
	std::vector<int32_t> columnTable;
	std::vector<int32_t> rowTable;
};

// T = CGrayColor or CRGBColor. Bands of about 260000 result bytes.
template<class T>
class CStretchByNeighbourImpl : public CLineTraits<T>::TFetcher, public CStretchByNeighbourImplBase {
public:
	using TWriter = typename CLineTraits<T>::TWriter;

	CStretchByNeighbourImpl( IImage* source, int resultWidth, int resultHeight );

	int GetBandHeight() const { return bandHeight; }
	void Fetch( int y, TWriter* writer ) override;

private:
	int bandHeight;
};

extern template class CStretchByNeighbourImpl<CGrayColor>;
extern template class CStretchByNeighbourImpl<CRGBColor>;

// The nearest-neighbour stretch of black-white images: source run boundary s
// lands on floor((s W' + W / 2) / W), result row r shows source row
// floor(r H / H'); runs that become empty vanish, touching ones merge.
class CRleByNeighbourStretcher : public IRLEImageFetcher {
public:
	CRleByNeighbourStretcher( IImage* source, int resultWidth, int resultHeight );

	int GetBandHeight() const { return bandHeight; }
	const std::vector<int32_t>& ColumnTable() const { return columnTable; }
	const std::vector<int32_t>& RowTable() const { return rowTable; }
	void Fetch( int y, IRLEImageWriter* writer ) override;

private:
	const Twk::CPtr<IImage> source;
	int resultWidth;
	int resultHeight;
	int bandHeight;
	// Source width + 1 result boundaries.
	std::vector<int32_t> columnTable;
	// Result height + 1 source rows.
	std::vector<int32_t> rowTable;
};

// The reduction of a black-white image to gray: result pixel (c, r) is
// (area / 2 + 255 black) / area over its cell of source columns
// columnBoundaries[c] .. columnBoundaries[c + 1] - 1 and likewise rows, so an
// all-black cell is 255 and an all-white one 0. A result side larger than
// the source's is the internal error. One Fetch at a time: the cell counts
// are the fetcher's own.
class CRleGrayscaleStretcher : public IGrayImageFetcher {
public:
	CRleGrayscaleStretcher( IImage* source, int resultWidth, int resultHeight );

	int GetBandHeight() const { return bandHeight; }
	const std::vector<int32_t>& ColumnBoundaries() const { return columnBoundaries; }
	const std::vector<int32_t>& RowBoundaries() const { return rowBoundaries; }
	void Fetch( int y, IGrayImageWriter* writer ) override;

private:
	const Twk::CPtr<IImage> source;
	int resultWidth;
	int resultHeight;
	int bandHeight;
	std::vector<int32_t> columnBoundaries;
	std::vector<int32_t> rowBoundaries;
	// The result column of each source column.
	std::vector<int32_t> cellOfColumn;
	// Black pixels per cell of the row being made, and the cells with any.
	std::vector<int32_t> blackCounts;
	std::vector<int32_t> touchedCells;
	// Packed rows when every cell is 2 x 2, else empty.
	std::vector<uint64_t> upperBits;
	std::vector<uint64_t> lowerBits;
};

} // namespace Image
