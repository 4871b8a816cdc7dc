// The texture filter's row fetchers: inside a region, a pixel whose 3 x 3
// window is flat (its four 2 x 2 quadrants, each holding the pixel, have
// nearly the window's mean) becomes the window's mean; edges, the border
// rows and columns and everything outside the region are copied. The
// transformation services wrap them in cached images of the source's info.
#pragma once

#include "image/module/Image.h"

#include <mutex>

namespace Image {

class IRegion;

namespace TextureFilter {

// Quadrant means below this summed squared distance from the window mean
// make a window flat.
constexpr int FlatnessLimit = 3600;

// Sum over the four quadrants of (quadrant mean - window mean)^2, every
// mean rounded down, of the window centred at column x of the three rows.
template<class T, class TLevel>
int Deviation( const T* above, const T* row, const T* below, int x, TLevel level )
{
	const int a0 = level( above[x - 1] ), a1 = level( above[x] ), a2 = level( above[x + 1] );
	const int c0 = level( row[x - 1] ), c1 = level( row[x] ), c2 = level( row[x + 1] );
	const int b0 = level( below[x - 1] ), b1 = level( below[x] ), b2 = level( below[x + 1] );
	const int m = ( a0 + a1 + a2 + c0 + c1 + c2 + b0 + b1 + b2 ) / 9;
	const int ul = ( a0 + a1 + c0 + c1 ) / 4 - m;
	const int ur = ( a1 + a2 + c1 + c2 ) / 4 - m;
	const int ll = ( c0 + c1 + b0 + b1 ) / 4 - m;
	const int lr = ( c1 + c2 + b1 + b2 ) / 4 - m;
	return ul * ul + ur * ur + ll * ll + lr * lr;
}

// The luminance of an RGB pixel, weights 0.114, 0.587 and 0.299 in Q15.
inline int Luminance( const CRGBColor& pixel )
{
	return ( 3735 * pixel.Blue + 19235 * pixel.Green + 9798 * pixel.Red + 16384 ) >> 15;
}

} // namespace TextureFilter

// Gray sources. Holds the source and a copy of the region, whose run-line
// query keeps state: fetches of one fetcher take it in turn. Fetches on
// several threads need a source prepared for concurrent reading.
class CFilterTextureGrayImageFetcher : public IGrayImageFetcher {
public:
	// Internal error for a null source or region or a source that is not gray.
	CFilterTextureGrayImageFetcher( IImage* source, const IRegion* region );

	// Writes exactly line y; y outside the image is the internal error.
	void Fetch( int y, IGrayImageWriter* writer ) override;

private:
	const Twk::CPtr<IImage> source;
	int width = 0;
	int height = 0;
	const Twk::CPtr<IRegion> region;
	std::mutex regionGuard;
};

// RGB sources: flatness judged on the luminance, the mean taken channel by
// channel. Holds its source and a copy of the region as the gray fetcher does.
class CFilterTextureRGBImageFetcher : public IRGBImageFetcher {
public:
	CFilterTextureRGBImageFetcher( IImage* source, const IRegion* region );

	void Fetch( int y, IRGBImageWriter* writer ) override;

	// The flatness test of the window centred at column x (1 .. width - 2).
	static bool IsFlatTexture( const CRGBColor* above, const CRGBColor* row, const CRGBColor* below, int x );

private:
	const Twk::CPtr<IImage> source;
	int width = 0;
	int height = 0;
	const Twk::CPtr<IRegion> region;
	std::mutex regionGuard;
};

} // namespace Image
