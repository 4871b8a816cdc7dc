// Rotation of gray and colour images by any angle: row fetchers that sample
// the source bilinearly in 15-bit fixed point (32768 = 1), band by band, for
// cached images. Result pixel (X, Y) samples the source at
//   xs = x0 + c X + s Y,  ys = y0 - s X + c Y
// (pixel centres at integers), the source turned clockwise on the display
// about the centres of the two images. The base also sets up the run
// rotator of black-white images.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"

#include "framework/Geometry.h"
#include "framework/Rational.h"

#include <cstdint>

namespace Image {

// Cosine and sine of the angle in 15-bit fixed point, each computed in double
// precision and rounded half away from zero.
struct CFixedCosSin {
	int32_t Cos = 32768;
	int32_t Sin = 0;
};
CFixedCosSin FixedCosSin( const Twk::rational& angle );

// The size of the source turned by the angle: the extents of the turned
// centres of the corner pixels, rounded, plus one. Saturates at INT32_MAX.
Twk::CSize CalculateRotatedImageSize( const Twk::CSize& size, const Twk::rational& angle );

// What every rotator of any angle shares: the source, the sampling map and
// the result's size and info. Sides above 32512, of the source or the
// result, raise ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
class CRotateImplBase {
public:
	CRotateImplBase( IImage* source, const Twk::rational& angle, bool preserveFillAreas, bool fillBorders );
	~CRotateImplBase();
	CRotateImplBase( const CRotateImplBase& ) = delete;
	CRotateImplBase& operator=( const CRotateImplBase& ) = delete;

	// A copy of the source's info (metadata and properties shared) of the result's size.
	IImageInfo* GetResultInfo() const { return resultInfo.Ptr(); }
	int GetBandHeight() const { return bandHeight; }
	int32_t GetCos() const { return c; }
	int32_t GetSin() const { return s; }
	int32_t GetX0() const { return x0; }
	int32_t GetY0() const { return y0; }

protected:
	const Twk::CPtr<IImage> source;
	const int W;
	const int H;
	const bool preserveFillAreas;
	const bool fillBorders;
	int32_t c = 32768;
	int32_t s = 0;
	// The source position sampled by result pixel (0, 0).
	int32_t x0 = 0;
	int32_t y0 = 0;
	int resultWidth = 0;
	int resultHeight = 0;
	int bandHeight = 1;
	Twk::CPtr<IImageInfo> resultInfo;
};

// T = CGrayColor or CRGBColor. Pixels whose sample falls outside the source
// are the fill value; a pixel whose four neighbours are not all inside the
// source blends them with the fill value (the fill value itself with fill
// borders); with fill areas preserved a pixel whose four neighbours include a
// fill-valued one is the fill value.
template<class T>
class CRotateImpl : public CLineTraits<T>::TFetcher, public CRotateImplBase {
public:
	using TWriter = typename CLineTraits<T>::TWriter;

	// The fill starts white (gray 0, colour 255, 255, 255).
	CRotateImpl( IImage* source, const Twk::rational& angle, bool preserveFillAreas, bool fillBorders );

	void SetFill( T value ) { fill = value; }
	T GetFill() const { return fill; }

	void Fetch( int y, TWriter* writer ) override;

private:
	T fill;
};

extern template class CRotateImpl<CGrayColor>;
extern template class CRotateImpl<CRGBColor>;

// The vector level of the interior samples: AVX2 (eight at a time), SSE4.1
// (four) or none, the highest the processor has unless switched down. All
// give the same pixels; tests switch the level to pin each form.
enum TRotationLevel : int {
	RL_Scalar,
	RL_Sse41,
	RL_Avx2,
};

// Switches to the level, or to the supported one if that is lower; returns
// the level before.
TRotationLevel SetRotationLevel( TRotationLevel level );

// A cached image of the gray or colour source turned by the angle, filled
// with the fill record's gray level or colour bytes.
Twk::CPtr<IImage> RotateRasterByAngle( IImage* source, const Twk::rational& angle, bool preserveFillAreas, bool fillBorders,
	const CBlankImageColor& fill );

} // namespace Image
