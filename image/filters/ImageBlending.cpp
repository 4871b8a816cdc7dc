// The blending parameters' record, version 1: the weight as an 8-byte double
// (records of version 0 read the same way).
#include "image/filters/ImageBlending.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace Image {

namespace {

bool IsRaster( IImage* image )
{
	return image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_Color;
}

// Weight x 256 rounded half away from zero, kept within 0..256.
int FixedWeight( double weight )
{
	// A weight of 0.3 gives 76.8, hence 77. The limits are tested on the double, since converting
	// one outside the range of int is undefined.
	const double scaled = std::round( weight * 256 );
	return scaled <= 0 ? 0 : scaled >= 256 ? 256 : static_cast<int>( scaled );
}

// Sixteen bytes at a time in 16-bit lanes: A w + B (256 - w) is at most 65280.
void BlendBytes( uint8_t* out, const uint8_t* b, size_t count, int w )
{
	// The weights add up to 256, so equal bytes blend to themselves. With w = 77, bytes 200 and
	// 100 give (15400 + 17900) >> 8 = 130; the fraction is dropped.
	const int v = 256 - w;
	const __m128i weightA = _mm_set1_epi16( static_cast<int16_t>( w ) );
	const __m128i weightB = _mm_set1_epi16( static_cast<int16_t>( v ) );
	const __m128i zero = _mm_setzero_si128();
	size_t i = 0;
	for( ; i + 16 <= count; i += 16 ) {
		const __m128i a = _mm_loadu_si128( reinterpret_cast<const __m128i*>( out + i ) );
		const __m128i c = _mm_loadu_si128( reinterpret_cast<const __m128i*>( b + i ) );
		// Sums may exceed 32767, so the shift must be the logical one: an arithmetic shift would
		// take 33300 for a negative number.
		const __m128i low = _mm_srli_epi16(
			_mm_add_epi16( _mm_mullo_epi16( _mm_unpacklo_epi8( a, zero ), weightA ), _mm_mullo_epi16( _mm_unpacklo_epi8( c, zero ), weightB ) ), 8 );
		const __m128i high = _mm_srli_epi16(
			_mm_add_epi16( _mm_mullo_epi16( _mm_unpackhi_epi8( a, zero ), weightA ), _mm_mullo_epi16( _mm_unpackhi_epi8( c, zero ), weightB ) ), 8 );
		// After the shift no lane exceeds 255, so packing loses nothing, and low before high
		// restores the byte order.
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i ), _mm_packus_epi16( low, high ) );
	}
	// The remaining bytes, fewer than sixteen, use the same formula, so a pixel's result does not
	// depend on its column.
	for( ; i < count; i++ ) {
		out[i] = static_cast<uint8_t>( ( out[i] * w + b[i] * v ) >> 8 );
	}
}

// The result must already hold the first image, as its rows are both input and output. T only sets
// the bytes per pixel; every channel gets the same weight.
template<class T>
void BlendRows( IImage* result, IImage* b, int width, int height, int w )
{
	const auto reader = GetTypedImageReader<T>( b );
	const auto writer = GetTypedImageWriter<T>( result );
	const size_t bytes = sizeof( T ) * static_cast<size_t>( width );
	for( int y = 0; y < height; y++ ) {
		const T* line = reader->GetLine( y );
		T* out = writer->GetLineBuffer( y );
		BlendBytes( reinterpret_cast<uint8_t*>( out ), reinterpret_cast<const uint8_t*>( line ), bytes, w );
		writer->ReleaseLine( y );
		reader->ReleaseLine( y );
	}
}

} // namespace

// Keeps the weight finite on both ways in, the setter and the archive. Its range is not limited
// here, because FixedWeight clamps it on use.
class CImageBlendingParams : public IImageBlendingParams {
public:
	double GetWeight() const override { return weight; }
	void SetWeight( double value ) override
	{
		TWK_ASSERT( std::isfinite( value ) );
		weight = value;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 1 );
		if( archive.IsStoring() ) {
			archive << weight;
			return;
		}
		// Read into a local first, so that a record with a non-finite value leaves the current
		// weight as it was.
		double value = 0;
		archive >> value;
		if( !std::isfinite( value ) ) {
			archive.ThrowBadArchive();
		}
		weight = value;
	}

private:
	double weight = 50.0;
};

class CImageBlending : public IImageBlending {
public:
	Twk::CPtr<IImage> Blend( IImage* a, IImage* b, Twk::IObject* params ) override
	{
		TWK_ASSERT( a != nullptr && b != nullptr );
		// This return comes before the check of params, so null params are accepted for such
		// images.
		if( !IsRaster( a ) || !IsRaster( b ) ) {
			return Twk::CPtr<IImage>( a );
		}
		TWK_ASSERT( params != nullptr );
		const int w = FixedWeight( Twk::CheckedCast<IImageBlendingParams>( params )->GetWeight() );
		// Sizes and colour types are checked before A is copied.
		const Twk::CPtr<IImageInfo> infoA = a->GetImageInfo();
		const Twk::CPtr<IImageInfo> infoB = b->GetImageInfo();
		const int width = infoA->GetWidth();
		const int height = infoA->GetHeight();
		TWK_ASSERT( width == infoB->GetWidth() && height == infoB->GetHeight() && a->GetColorType() == b->GetColorType() );
		// This copy of A supplies the A side of the blend, leaving the caller's image unwritten.
		const Twk::CPtr<IImage> result = GetImageServices()->CreateMemoryImage( a, 4 );
		if( a->GetColorType() == ICT_Gray ) {
			BlendRows<CGrayColor>( result.Ptr(), b, width, height, w );
		} else {
			BlendRows<CRGBColor>( result.Ptr(), b, width, height, w );
		}
		return result;
	}
};

TWK_REGISTER_CLASS( CImageBlendingParams, u"Image.ImageBlendingParamsClass" );
TWK_REGISTER_CLASS( CImageBlending, u"Image.Blending" );

} // namespace Image
