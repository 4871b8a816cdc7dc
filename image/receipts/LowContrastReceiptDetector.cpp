/*
 * Reduces the image to a luminance histogram and decides from that alone, so Measure can also be
 * run on a histogram without an image.
 */
#include "image/receipts/LowContrastReceiptDetector.h"

#include "image/module/Image.h"
#include "image/transform/ImageTransformationServices.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <cmath>
#include <cstdint>

namespace Image {

TWK_REGISTER_CLASS( CLowContrastReceiptDetector, u"Image.LowContrastReceiptDetector" );

namespace {

// The luminance channel of the histogram.
constexpr int LuminanceChannel = 3;

} // namespace

bool CLowContrastReceiptDetector::Detect( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	if( image->GetColorType() == ICT_BlackWhite ) {
		return false;
	}
	const Twk::CPtr<IImageTransformationServices> services =
		Twk::CreateObject<IImageTransformationServices>( u"Image.ImageTransformationServices" );
	THistogram256 histogram = {};
	services->CalculateHistogram( image, LuminanceChannel, histogram );
	return Measure( histogram ).Detected;
}

CLowContrastReceiptDetector::CMeasures CLowContrastReceiptDetector::Measure( const uint32_t ( &h )[256] )
{
	CMeasures measures;
	double n = 0;
	double sum = 0;
	for( int i = 0; i < 256; i++ ) {
		n += h[i];
		sum += double( i ) * h[i];
	}
	// An empty histogram keeps the default measures and is not detected, which also avoids
	// dividing by zero.
	if( n == 0 ) {
		return measures;
	}
	const double mean = sum / n;
	double variance = 0;
	double third = 0;
	for( int i = 0; i < 256; i++ ) {
		// m - i: positive skew for a tail on the dark side.
		const double d = mean - i;
		variance += h[i] * d * d;
		third += h[i] * d * d * d;
	}
	variance /= n;
	third /= n;
	measures.Variance = variance;
	// A practically uniform image has no usable skew; Dark and Bright stay 0.
	if( variance < 0.001 ) {
		return measures;
	}
	measures.Skew = third / std::pow( std::sqrt( variance ), 3 );

	const auto total = static_cast<uint64_t>( n );
	// With 10000 pixels, Dark is the first level from below whose running count exceeds 100, and
	// Bright the first from above to exceed 1900.
	const uint64_t darkLimit = total / 100;
	const uint64_t brightLimit = 19 * total / 100;
	uint64_t running = 0;
	int dark = 255;
	for( int i = 0; i < 256; i++ ) {
		running += h[i];
		if( running > darkLimit ) {
			dark = i;
			break;
		}
	}
	// The cap at 254 leaves room for the step below, which parts equal bounds without passing 255.
	measures.Dark = dark > 254 ? 254 : dark;
	running = 0;
	int bright = 0;
	for( int i = 255; i >= 0; i-- ) {
		running += h[i];
		if( running > brightLimit ) {
			bright = i;
			break;
		}
	}
	if( bright == measures.Dark ) {
		bright++;
	}
	measures.Bright = bright;
	// The first two conditions together require Dark to be at least 127, since 252 - 125 = 127.
	measures.Detected = measures.Bright - measures.Dark <= 125 && measures.Bright >= 252 && measures.Skew >= 1.7;
	return measures;
}

} // namespace Image
