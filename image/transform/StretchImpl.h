// Resizing of gray and RGB images for cached images: the interpolating
// stretch (every target pixel a separable weighted sum of source pixels,
// averaging when shrinking, linear between the two nearest pixels when
// enlarging) and the rough compress (truncated integer means of whole
// source boxes, for shrinking by large factors). Both produce bands of about
// 260000 target bytes. The stretch transformer and the size reduction of the
// transformation services use them.
#pragma once

#include "image/module/Image.h"

#include <cstdint>
#include <vector>

namespace Image {

// The weights of one axis from n source indexes to m target indexes: entry i
// covers source indexes First to Last with one weight each, the weights of
// an entry summing to 1.
class CStretchTable {
public:
	struct CEntry {
		int32_t First = 0;
		int32_t Last = 0;
		// Index of the entry's first weight in the weights.
		int32_t Weights = 0;
	};

	// n and m at least 1.
	CStretchTable( int n, int m );

	int Size() const { return static_cast<int>( entries.size() ); }
	// The most source indexes of one entry.
	int MaxTaps() const { return maxTaps; }
	const CEntry& operator[]( int i ) const { return entries[static_cast<size_t>( i )]; }
	const float* WeightsOf( const CEntry& entry ) const { return weights.data() + entry.Weights; }

private:
	std::vector<CEntry> entries;
	std::vector<float> weights;
	int maxTaps = 1;
};

// The source, the two sizes and the row and column tables. Source sides below
// 1 are the internal error; a target side above 32512 raises
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, one below 1 the internal error.
class CStretchImplBase {
public:
	CStretchImplBase( IImage* source, int targetWidth, int targetHeight );
	~CStretchImplBase();
	CStretchImplBase( const CStretchImplBase& ) = delete;
	CStretchImplBase& operator=( const CStretchImplBase& ) = delete;

	const CStretchTable& RowTable() const { return rows; }
	const CStretchTable& ColumnTable() const { return columns; }

protected:
	const Twk::CPtr<IImage> source;
	const int sourceWidth;
	const int sourceHeight;
	const int targetWidth;
	const int targetHeight;
	const CStretchTable rows;
	const CStretchTable columns;
};

// T = CGrayColor or CRGBColor; the fetcher of a cached image of the target size.
template<class T>
class CStretchImpl : public CLineTraits<T>::TFetcher, public CStretchImplBase {
public:
	using TWriter = typename CLineTraits<T>::TWriter;

	CStretchImpl( IImage* source, int targetWidth, int targetHeight );

	int GetStripeHeight() const { return stripeHeight; }
	// Writes every line of the band that holds y.
	void Fetch( int y, TWriter* writer ) override;

private:
	int stripeHeight;
	// Columns of at most two source pixels (enlarging and equal sizes), one
	// entry per output component: the index of the first tap's component and
	// both weights, a missing second tap given weight 0.
	std::vector<int32_t> columnIndexes;
	// Per eight components: the least index, or -1 where they spread over more than eight values.
	std::vector<int32_t> groupBases;
	std::vector<float> firstWeights;
	std::vector<float> secondWeights;
};

// Whether the stretch runs its AVX2 kernels (only where the processor has
// AVX2; the default there) or the plain ones; both give the same bytes, and
// tests switch to pin each. Returns whether AVX2 was in use before.
bool UseStretchAvx2( bool use );

extern template class CStretchImpl<CGrayColor>;
extern template class CStretchImpl<CRGBColor>;

// The box boundaries and the row cap. A target side above 32512 raises
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG; one below 1 or above the source side is
// the internal error.
class CRoughCompressBase {
public:
	CRoughCompressBase( IImage* source, int targetWidth, int targetHeight );
	~CRoughCompressBase();
	CRoughCompressBase( const CRoughCompressBase& ) = delete;
	CRoughCompressBase& operator=( const CRoughCompressBase& ) = delete;

	// Target index i covers source indexes boundary[i] to boundary[i + 1] - 1.
	const std::vector<int32_t>& ColumnBoundaries() const { return columnBoundaries; }
	const std::vector<int32_t>& RowBoundaries() const { return rowBoundaries; }
	// The most source rows summed for one target line: every box sum stays in 31 bits.
	int GetRowCap() const { return rowCap; }

	// The m + 1 boundaries of n source indexes over m boxes, from 0 to n,
	// the remainder spread evenly.
	static std::vector<int32_t> Boundaries( int n, int m );

protected:
	const Twk::CPtr<IImage> source;
	const int sourceWidth;
	const int sourceHeight;
	const int targetWidth;
	const int targetHeight;
	std::vector<int32_t> columnBoundaries;
	std::vector<int32_t> rowBoundaries;
	int rowCap = 1;
};

template<class T>
class CRoughCompressImpl : public CLineTraits<T>::TFetcher, public CRoughCompressBase {
public:
	using TWriter = typename CLineTraits<T>::TWriter;

	CRoughCompressImpl( IImage* source, int targetWidth, int targetHeight );

	int GetStripeHeight() const { return stripeHeight; }
	void Fetch( int y, TWriter* writer ) override;

private:
	int stripeHeight;
};

extern template class CRoughCompressImpl<CGrayColor>;
extern template class CRoughCompressImpl<CRGBColor>;

} // namespace Image
