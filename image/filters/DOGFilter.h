// The difference-of-Gaussians filter "Image.DOGFilterTransformer" with its
// parameters "Image.DOGFilterParams": the source smoothed with Sigma1 minus
// the source smoothed with Sigma2, plus 128, clamped to 0..255 per stored
// byte, as a lazily computed image of the source's kind and size. The
// subtraction fetchers are also used on their own.
#pragma once

#include "image/module/Image.h"

namespace Image {

class IDOGFilterParams : public virtual Twk::IObject {
public:
	// Widths of the two smoothings; a value not above 0 (or NaN) is the internal error.
	virtual double GetSigma1() const = 0;
	virtual void SetSigma1( double sigma ) = 0;
	virtual double GetSigma2() const = 0;
	virtual void SetSigma2( double sigma ) = 0;
};

// What both subtraction fetchers share: A and B of one size, the offset 128
// and the rows written per fetch.
class CSubstractImagesImplBase {
public:
	int GetBandHeight() const { return bandHeight; }
	int GetWidth() const { return width; }
	int GetHeight() const { return height; }

protected:
	// A and B non-null, of the colour type and of one size (internal error otherwise).
	CSubstractImagesImplBase( IImage* a, IImage* b, TImageColorType colorType );
	~CSubstractImagesImplBase();
	CSubstractImagesImplBase( const CSubstractImagesImplBase& ) = delete;
	CSubstractImagesImplBase& operator=( const CSubstractImagesImplBase& ) = delete;

	// Writes the band of line y: every byte min( A - B + 128, 255 ), at least 0.
	template<class T>
	void FetchBand( int y, typename CLineTraits<T>::TWriter* writer );

	Twk::CPtr<IImage> minuend;
	Twk::CPtr<IImage> subtrahend;
	int offset = 128;
	int width = 0;
	int height = 0;
	int bandHeight = 1;
};

// Gray A - B.
class CSubstractImagesForGrayImpl : public IGrayImageFetcher, public CSubstractImagesImplBase {
public:
	CSubstractImagesForGrayImpl( IImage* a, IImage* b );
	void Fetch( int y, IGrayImageWriter* writer ) override;
};

// RGB A - B, channel by channel.
class CSubstractImagesForRGBImpl : public IRGBImageFetcher, public CSubstractImagesImplBase {
public:
	CSubstractImagesForRGBImpl( IImage* a, IImage* b );
	void Fetch( int y, IRGBImageWriter* writer ) override;
};

} // namespace Image
