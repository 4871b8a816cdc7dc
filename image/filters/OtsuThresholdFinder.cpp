/*
 * Picks the gray level that best splits an image's pixels into a dark and a light class, by the
 * largest between-class variance. The finder gathers the level histogram row by row, and
 * FindOtsuThreshold scores the cuts from running counts and moments.
 */
#include "image/filters/OtsuThresholdFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/LevelCounts.h"

#include "framework/Factory.h"

#include <algorithm>
#include <climits>

namespace Image {

COtsuThresholdResult FindOtsuThreshold( const int64_t histogram[256] )
{
	int64_t counts[256];
	int64_t moments[256];
	int64_t count = 0;
	int64_t moment = 0;
	for( int k = 0; k < 256; k++ ) {
		count += histogram[k];
		moment += static_cast<int64_t>( k ) * histogram[k];
		counts[k] = count;
		moments[k] = moment;
	}
	const double total = static_cast<double>( count );
	const double allMoment = static_cast<double>( moment );
	int best = 0;
	double bestVariance = 0;
	for( int t = 1; t < 256; t++ ) {
		const double n = static_cast<double>( counts[t] );
		const double s = static_cast<double>( moments[t] );
		// Two pixels at level 10 and two at 20 give, for t = 10, 20 * 2 - 40 * 2 = -40 and a
		// variance of 1600 / 4 = 400. With one class empty the difference is 0, and the divisor of
		// at least 1 avoids 0 / 0.
		const double difference = s * ( total - n ) - ( allMoment - s ) * n;
		const double variance = difference * difference / std::max( ( total - n ) * n, 1.0 );
		// Strictly greater, so the lowest of equal cuts wins; a single-level image keeps 0.
		if( variance > bestVariance ) {
			bestVariance = variance;
			best = t;
		}
	}
	COtsuThresholdResult result;
	result.Threshold = best;
	// Pixels exactly at the threshold are in neither count.
	result.PixelsBelow = best == 0 ? 0 : counts[best - 1];
	result.PixelsAbove = count - counts[best];
	return result;
}

class COtsuThresholdFinder : public IOtsuThresholdFinder {
public:
	void Find( COtsuThresholdResult& result, IImage* image ) override
	{
		TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Gray );
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		const int width = info->GetWidth();
		const int height = info->GetHeight();
		// Rows are counted into 32-bit bins, added to the 64-bit histogram
		// before any bin can overflow.
		int64_t histogram[256] = {};
		CLevelCounts partial;
		int64_t pending = 0;
		const auto reader = GetTypedImageReader<CGrayColor>( image );
		for( int y = 0; y < height; y++ ) {
			partial.Add( reader->GetLine( y ), width );
			reader->ReleaseLine( y );
			pending += width;
			// The margin leaves room for another row of up to 65536 pixels; the last row flushes
			// the remainder.
			if( pending > INT32_MAX - 65536 || y == height - 1 ) {
				THistogram chunk = {};
				partial.AddTo( chunk );
				for( int k = 0; k < 256; k++ ) {
					histogram[k] += chunk[k];
				}
				partial = CLevelCounts();
				pending = 0;
			}
		}
		result = FindOtsuThreshold( histogram );
	}
};

TWK_REGISTER_CLASS( COtsuThresholdFinder, u"Image.OtsuThresholdFinder" );

} // namespace Image
