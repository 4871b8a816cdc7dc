// The half turn: result row y is source row H - 1 - y read backwards. The
// source is copied into memory once; its rows are then produced band by band
// for a cached image of the source's kind and size.
#pragma once

#include "image/module/Image.h"

namespace Image {

// What the three fetchers share: the memory copy and the result's info.
class CRotate180DegreesBase {
public:
	// Copies the source into memory (row alignment 4), reading every line of
	// the copy once from the top.
	explicit CRotate180DegreesBase( IImage* source );
	~CRotate180DegreesBase();
	CRotate180DegreesBase( const CRotate180DegreesBase& ) = delete;
	CRotate180DegreesBase& operator=( const CRotate180DegreesBase& ) = delete;

	// A copy of the copy's info (metadata and properties shared).
	IImageInfo* GetResultInfo() const { return resultInfo.Ptr(); }
	int GetBandHeight() const { return bandHeight; }

protected:
	Twk::CPtr<IImage> sourceCopy;
	int W = 0;
	int H = 0;
	int bandHeight = 1;
	Twk::CPtr<IImageInfo> resultInfo;
};

// T = CRleStroke, CGrayColor or CRGBColor.
template<class T>
class CRotate180Degrees : public CLineTraits<T>::TFetcher, public CRotate180DegreesBase {
public:
	using TWriter = typename CLineTraits<T>::TWriter;

	explicit CRotate180Degrees( IImage* source );
	void Fetch( int y, TWriter* writer ) override;
};

using CRotate180DegreesRLE = CRotate180Degrees<CRleStroke>;

extern template class CRotate180Degrees<CRleStroke>;
extern template class CRotate180Degrees<CGrayColor>;
extern template class CRotate180Degrees<CRGBColor>;

// A cached image of the source turned by 180 degrees.
Twk::CPtr<IImage> Rotate180( IImage* source );

} // namespace Image
