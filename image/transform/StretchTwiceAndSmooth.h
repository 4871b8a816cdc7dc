// Doubling of a black-white image with edges smoothed by the gray image it
// was binarized from. Source pixel (x, y) becomes result pixel (2x, 2y) with
// its value; a pixel inserted between source pixels that agree takes their
// value, one between a black and a white pixel is black when the gray around
// it reaches the midpoint of the mean gray of the black and of the white
// pixels of the 5 x 5 source box about its left (upper) source column.
#pragma once

#include "image/module/Image.h"

#include <cstdint>
#include <vector>

namespace Image {

class CImageInfo;

// The fetcher of a cached black-white image of twice the size. One Fetch at
// a time: the box statistics of the five source rows about the last row
// made are kept between calls, so reading downwards (or upwards) moves them
// by one row per source row.
class CStretchTwiceAndSmoothFetcher : public IRLEImageFetcher {
public:
	// Both images present, the gray one of the black-white one's size
	// (internal error otherwise).
	CStretchTwiceAndSmoothFetcher( IImage* grayImage, IImage* blackWhiteImage );
	~CStretchTwiceAndSmoothFetcher() override;

	// The black-white image's info with both sides and the resolutions
	// other than 0 doubled.
	Twk::CPtr<IImageInfo> GetResultInfo() const;
	// Result rows per band, always even.
	int GetBandHeight() const { return bandHeight; }
	void Fetch( int y, IRLEImageWriter* writer ) override;

private:
	// Sums over the window's rows of columns 0 to x.
	struct CColumnStatistics {
		uint32_t WhiteGraySum = 0;
		uint32_t WhiteCount = 0;
		uint32_t BlackGraySum = 0;
		uint32_t BlackCount = 0;
	};
	// A box's statistics and the sides of its tests: black when m b d >= b c + d a
	// for an average m of gray values.
	struct CBox {
		int32_t A = 0; // white gray sum
		int32_t B = 0; // white count
		int32_t C = 0; // black gray sum
		int32_t D = 0; // black count
	};

	const Twk::CPtr<IImage> grayImage;
	const Twk::CPtr<IImage> blackWhiteImage;
	Twk::CPtr<IGrayImageReader> grayReader;
	Twk::CPtr<IRLEImageReader> blackWhiteReader;
	Twk::CPtr<CImageInfo> resultInfo;
	std::vector<CColumnStatistics> statistics;
	// The source row whose window the statistics hold, -1 for none.
	int windowCentre = -1;
	int resultWidth = 0;
	int resultHeight = 0;
	int sourceWidth = 0;
	int sourceHeight = 0;
	int bandHeight = 2;
	// Working lines of an odd result row.
	std::vector<CRleStroke> both;
	std::vector<CRleStroke> either;
	std::vector<CRleStroke> widened;
	std::vector<CRleStroke> decided;
	std::vector<CRleStroke> united;

	void MoveWindow( int centre );
	void AddWindowRow( int s, bool add );
	CBox BoxOf( int x ) const;
	bool DecideBetweenColumns( const CGrayColor* g, int x ) const;
	bool DecideBetweenRows( const CGrayColor* g0, const CGrayColor* g1, int x ) const;
	bool DecideVerticalPair( const CGrayColor* g0, const CGrayColor* g1, int x ) const;
	CRleStroke* MakeEvenRow( CRleStroke* out, int r );
	CRleStroke* MakeOddRow( CRleStroke* out, int r );
};

} // namespace Image
