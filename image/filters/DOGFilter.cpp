// The DOG parameters' record, version 0: Sigma1 and Sigma2 as 8-byte doubles.
#include "image/filters/DOGFilter.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/LazyResult.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <emmintrin.h>

namespace Image {

// Both sigmas stay above 0 by every way in: the setters assert it, and loading rejects the archive
// instead.
class CDOGFilterParams : public IDOGFilterParams {
public:
	double GetSigma1() const override { return sigma1; }
	void SetSigma1( double sigma ) override
	{
		TWK_ASSERT( sigma > 0 );
		sigma1 = sigma;
	}
	double GetSigma2() const override { return sigma2; }
	void SetSigma2( double sigma ) override
	{
		TWK_ASSERT( sigma > 0 );
		sigma2 = sigma;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		if( archive.IsStoring() ) {
			archive << sigma1 << sigma2;
			return;
		}
		// Read into locals first, so a rejected record leaves the present sigmas unchanged.
		double first = 0;
		double second = 0;
		archive >> first >> second;
		// Written so that NaN fails too.
		if( !( first > 0 ) || !( second > 0 ) ) {
			archive.ThrowBadArchive();
		}
		sigma1 = first;
		sigma2 = second;
	}

private:
	double sigma1 = 1.0;
	double sigma2 = 0.7;
};

// Reads both images' sizes once and keeps them. FetchBand walks the two images with a single row
// and byte index, so equal size and colour type are what keep it within both.
CSubstractImagesImplBase::CSubstractImagesImplBase( IImage* a, IImage* b, TImageColorType colorType ) : minuend( a ), subtrahend( b )
{
	TWK_ASSERT( a != nullptr && b != nullptr );
	const Twk::CPtr<IImageInfo> infoA = a->GetImageInfo();
	const Twk::CPtr<IImageInfo> infoB = b->GetImageInfo();
	width = infoA->GetWidth();
	height = infoA->GetHeight();
	TWK_ASSERT( width == infoB->GetWidth() && height == infoB->GetHeight() );
	TWK_ASSERT( a->GetColorType() == colorType && b->GetColorType() == colorType );
	bandHeight = RowBandHeight( colorType, width );
}

CSubstractImagesImplBase::~CSubstractImagesImplBase() = default;

// Writes every row of the band that holds y, not just row y. The images are handled as plain
// bytes, so one body serves gray and RGB, with each channel subtracted apart.
template<class T>
void CSubstractImagesImplBase::FetchBand( int y, typename CLineTraits<T>::TWriter* writer )
{
	TWK_ASSERT( writer != nullptr );
	const CRowBand band = RowBandOf( y, bandHeight, height );
	const auto readerA = GetTypedImageReader<T>( minuend.Ptr() );
	const auto readerB = GetTypedImageReader<T>( subtrahend.Ptr() );
	const size_t bytes = sizeof( T ) * static_cast<size_t>( width );
	for( int row = band.First; row < band.Last; row++ ) {
		const uint8_t* a = reinterpret_cast<const uint8_t*>( readerA->GetLine( row ) );
		const uint8_t* b = reinterpret_cast<const uint8_t*>( readerB->GetLine( row ) );
		uint8_t* out = reinterpret_cast<uint8_t*>( writer->GetLineBuffer( row ) );
		size_t i = 0;
		// The vector path has 128 built in; with another offset i stays 0 and the loop below does
		// the whole row.
		if( offset == 128 ) {
			// 128 + (a - b) held to bytes: one of the two saturated
			// differences is 0, so adding one and taking the other away is
			// exact.
			const __m128i middle = _mm_set1_epi8( static_cast<char>( 128 ) );
			for( ; i + 16 <= bytes; i += 16 ) {
				const __m128i va = _mm_loadu_si128( reinterpret_cast<const __m128i*>( a + i ) );
				const __m128i vb = _mm_loadu_si128( reinterpret_cast<const __m128i*>( b + i ) );
				// For a = 200 and b = 50 the sum 128 + 150 stops at 255 and 0 is taken away; for a
				// = 10 and b = 200 nothing is added and 128 - 190 stops at 0.
				const __m128i above = _mm_adds_epu8( middle, _mm_subs_epu8( va, vb ) );
				_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i ), _mm_subs_epu8( above, _mm_subs_epu8( vb, va ) ) );
			}
		}
		// Finishes the bytes left over from the blocks of sixteen: of 100 bytes, 96 are done above
		// and 4 here. The clamping gives the same values as the saturated steps.
		for( ; i < bytes; i++ ) {
			const int value = a[i] - b[i] + offset;
			out[i] = static_cast<uint8_t>( value < 0 ? 0 : value > 255 ? 255 : value );
		}
		writer->ReleaseLine( row );
		readerB->ReleaseLine( row );
		readerA->ReleaseLine( row );
	}
}

CSubstractImagesForGrayImpl::CSubstractImagesForGrayImpl( IImage* a, IImage* b ) : CSubstractImagesImplBase( a, b, ICT_Gray ) {}

void CSubstractImagesForGrayImpl::Fetch( int y, IGrayImageWriter* writer )
{
	FetchBand<CGrayColor>( y, writer );
}

CSubstractImagesForRGBImpl::CSubstractImagesForRGBImpl( IImage* a, IImage* b ) : CSubstractImagesImplBase( a, b, ICT_Color ) {}

void CSubstractImagesForRGBImpl::Fetch( int y, IRGBImageWriter* writer )
{
	FetchBand<CRGBColor>( y, writer );
}

// Sets up the subtraction and leaves it to a fetcher: the smoothed images are made here, while the
// differences are written band by band when the cached image calls Fetch.
class CDOGFilterTransformer : public CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && params != nullptr );
		// Done before the early return below, so the chain gets this step for a black-white source
		// too.
		AppendStepConverter( *this, source, params, chain );
		const IDOGFilterParams& sigmas = *Twk::CheckedCast<IDOGFilterParams>( params );
		const TImageColorType type = source->GetColorType();
		if( type == ICT_BlackWhite ) {
			// A black-white source is handed back as it is, without smoothing or subtraction.
			return Twk::CPtr<IImage>( source );
		}
		TWK_ASSERT( type == ICT_Gray || type == ICT_Color );
		// The smoothings get no chain: the step was already appended above for the filter as a
		// whole.
		const Twk::CPtr<IImage> first = GaussSmoothing( source, sigmas.GetSigma1(), nullptr );
		const Twk::CPtr<IImage> second = GaussSmoothing( source, sigmas.GetSigma2(), nullptr );
		const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
		if( type == ICT_Gray ) {
			// The fetcher holds both smoothed images through its own pointers, so they outlast the
			// locals of this method.
			const Twk::CPtr<CSubstractImagesForGrayImpl> fetcher( new CSubstractImagesForGrayImpl( first.Ptr(), second.Ptr() ) );
			return GetImageServices()->CreateCachedGrayImage( info.Ptr(), fetcher.Ptr() );
		}
		const Twk::CPtr<CSubstractImagesForRGBImpl> fetcher( new CSubstractImagesForRGBImpl( first.Ptr(), second.Ptr() ) );
		return GetImageServices()->CreateCachedRGBImage( info.Ptr(), fetcher.Ptr() );
	}
};

TWK_REGISTER_CLASS( CDOGFilterParams, u"Image.DOGFilterParams" );
TWK_REGISTER_CLASS( CDOGFilterTransformer, u"Image.DOGFilterTransformer" );

} // namespace Image
