// The colority map of an RGB page: three gray images of its size, the
// grayness (how much a pixel looks like dark neutral ink), the colority (how
// strongly coloured it is) and the gray level (255 - luma). Chroma is judged
// on its 3 x 3 mean, in integer YCbCr. The colority layers splitter and the
// colour finder build it.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>
#include <functional>

namespace Image {

class IImage;

// The builder object: the column sums of a build, kept between builds and
// resized to each source's width, so one object serves many pages. Builds on
// different pages may run at once with different objects.
class ColorityMap {
public:
	// The five lookup tables, 256 entries each, filled once per process.
	struct CTables {
		int32_t LumaGraynessWeights[256];
		int32_t DarkSaturationWeights[256];
		int32_t LightSaturationWeights[256];
		int32_t IntensityWeights[256];
		int32_t ChromaWeights[256];
	};

	// Fills the tables on the first call of the process (also when threads
	// come first together); later calls return at once.
	static void InitTables();
	// The tables, filled first if need be.
	static const CTables& Tables();
	// How many times the tables were filled (1 once any call has run).
	static int TablesFillCount();

	// The three maps of an RGB source (internal error for another colour
	// type), each a new gray memory image with the source's info. A slot is
	// written only when its image is complete.
	static void Build( ColorityMap& builder, IImage* source, Twk::CPtr<IImage>& grayness, Twk::CPtr<IImage>& colority,
		Twk::CPtr<IImage>& grayLevel );
	// One row of the colority plane, computed where asked: the values Build
	// stores, for the pixels [from, to) into out[from..to).
	class CColorityRow {
	public:
		CColorityRow( const uint8_t* luma, const int32_t* sumCb, const int32_t* sumCr, int width, bool avx2 ) :
			luma( luma ), sumCb( sumCb ), sumCr( sumCr ), width( width ), avx2( avx2 )
		{
		}
		void Compute( int from, int to, CGrayColor* out ) const;
		int Width() const { return width; }

	private:
		const uint8_t* luma;
		const int32_t* sumCb;
		const int32_t* sumCr;
		int width;
		bool avx2;
	};
	// The colority plane alone, no image made: use(y, row) for every row
	// from the top, the row valid during the call.
	static void WalkColorityRows( ColorityMap& builder, IImage* source, const std::function<void( int y, const CColorityRow& row )>& use );

private:
	// Chroma sums over the three rows of each column, with the edge column
	// repeated on each side: width + 2 entries.
	Twk::CArray<int32_t> sumCb;
	Twk::CArray<int32_t> sumCr;

	// Converts the source's rows once each and, per row, hands mapRow the
	// row's luma and chroma and the column sums of chroma.
	template<class TMapRow>
	void WalkRows( IImage* source, TMapRow&& mapRow );
};

} // namespace Image
