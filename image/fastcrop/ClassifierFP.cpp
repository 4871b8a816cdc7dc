/*
 * Decides whether a found quadrangle is kept, from ten brightness statistics of the gray working
 * image. One pass over the pixels adds each to the power sums of the inside or of the outside set;
 * the central moments are then derived from the sums, so the pixels need not be read again once
 * the mean is known. IsAccepted hands the ten values to the model's classifier and compares the
 * probability of class 1 with the threshold.
 */
#include "image/fastcrop/ClassifierFP.h"

#include "image/model/ImageSize.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"

#include "platform/ml/FloatVector.h"

#include "framework/Errors.h"

#include <cmath>

namespace Image::FastCrop {

void CBrightnessSums::Add( double v )
{
	const double v2 = v * v;
	S1 += v;
	S2 += v2;
	S3 += v2 * v;
	S4 += v2 * v2;
	Count++;
}

void CalculateFalsePositiveFeatures( IImage* workingImage, const CIntQuadrangle& quadrangle, CBrightnessMoments& inside,
	CBrightnessMoments& outside )
{
	if( workingImage == nullptr || workingImage->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the false-positive features need a gray working image" );
	}
	const Twk::CSize size = ImageSizeOf( workingImage );
	const Twk::CRect bounds = quadrangle.BoundingRect();
	// A corner at x = -7 gives dx = 7 and enters the region at 0; image column x then lies at x +
	// dx there, and rows shift by dy likewise. Corners past the right or bottom edge need no
	// shift, since the pixel loops stop at the image's size.
	const int dy = bounds.top < 0 ? -bounds.top : 0;
	const int dx = bounds.left < 0 ? -bounds.left : 0;
	Twk::CPoint points[4];
	for( int i = 0; i < 4; i++ ) {
		points[i] = Twk::CPoint( quadrangle[i].x + dx, quadrangle[i].y + dy );
	}
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	region->AssignConvexPolygon( points, 4 );

	const auto reader = GetTypedImageReader<CGrayColor>( workingImage );
	CBrightnessSums insideSums;
	CBrightnessSums outsideSums;
	for( int y = 0; y < size.cy; y++ ) {
		const CRleStroke* runs = region->GetRLELine( y + dy );
		// A convex polygon covers at most one run of a row, so the first run is enough. Without a
		// run, start and end are both 0, the test below fails for every x and the whole row counts
		// as outside.
		const bool hasRun = runs != nullptr && runs->Start != RleTerminatorStart;
		// Back to image columns: with dx = 7 a run from 0 to 20 becomes -7 to 13, and columns 0 to
		// 12 count as inside, the end being exclusive.
		const int start = hasRun ? runs->Start - dx : 0;
		const int end = hasRun ? runs->End - dx : 0;
		const CGrayColor* row = reader->GetLine( y );
		for( int x = 0; x < size.cx; x++ ) {
			const double v = row[x] / 255.0;
			( x >= start && x < end ? insideSums : outsideSums ).Add( v );
		}
		reader->ReleaseLine( y );
	}
	// A quadrangle over the whole frame leaves nothing outside: zeros, as
	// for an all-black set.
	inside = CBrightnessMoments();
	outside = CBrightnessMoments();
	// An empty set must not reach CalculateBrightnessMoments, which raises an internal error for
	// it.
	if( insideSums.Count > 0 ) {
		CalculateBrightnessMoments( insideSums, inside );
	}
	if( outsideSums.Count > 0 ) {
		CalculateBrightnessMoments( outsideSums, outside );
	}
}

void CalculateBrightnessMoments( const CBrightnessSums& sums, CBrightnessMoments& moments )
{
	if( sums.Count < 1 ) {
		TWK_INTERNAL_ERROR( "brightness moments need a pixel" );
	}
	const double n = sums.Count;
	const double m = sums.S1 / n;
	const double variance = sums.S2 / n - m * m;
	moments = CBrightnessMoments();
	moments.Mean = static_cast<float>( m );
	// For equal pixels rounding can leave a variance of zero or slightly below; returning here
	// avoids its square root and the divisions below. The negated test also stops a NaN.
	if( !( variance > 0 ) ) {
		return;
	}
	const double sigma = std::sqrt( variance );
	moments.StandardDeviation = static_cast<float>( sigma );
	moments.Variance = static_cast<float>( variance );
	// The third central moment written in raw sums, over sigma cubed. Two pixels 0 and 1 have all
	// four sums 1, m = 0.5 and variance 0.25: skewness is 0 and kurtosis 0.0625 / 0.0625 = 1.
	moments.Skewness = static_cast<float>( ( ( sums.S3 - 3 * m * sums.S2 ) / n + 2 * m * m * m ) / ( sigma * variance ) );
	moments.Kurtosis =
		static_cast<float>( ( ( sums.S4 - 4 * m * sums.S3 + 6 * m * m * sums.S2 ) / n - 3 * m * m * m * m ) / ( variance * variance ) );
}

CClassifierFP::CFeatures CClassifierFP::Features( IImage* workingImage, const CIntQuadrangle& quadrangle )
{
	CBrightnessMoments inside;
	CBrightnessMoments outside;
	CalculateFalsePositiveFeatures( workingImage, quadrangle, inside, outside );
	// The position in this list is the feature index the classifier sees, so the order has to stay
	// as the model expects it.
	return { inside.Mean, inside.StandardDeviation, inside.Variance, inside.Skewness, inside.Kurtosis, outside.Mean, outside.StandardDeviation,
		outside.Variance, outside.Skewness, outside.Kurtosis };
}

bool CClassifierFP::IsAccepted( IImage* workingImage, const CIntQuadrangle& quadrangle ) const
{
	if( record.Classifier == nullptr ) {
		TWK_INTERNAL_ERROR( "the fast-crop model has no false-positive classifier" );
	}
	const CFeatures values = Features( workingImage, quadrangle );
	Orlix::CSparseFloatVector features;
	for( int i = 0; i < FeatureCount; i++ ) {
		features.SetAt( i, values[static_cast<size_t>( i )] );
	}
	Orlix::CClassificationResult result;
	if( !record.Classifier->Classify( features.GetDesc(), result ) ) {
		TWK_INTERNAL_ERROR( "the false-positive classifier failed" );
	}
	if( result.Probability.size() < 2 ) {
		TWK_INTERNAL_ERROR( "the false-positive classifier gave no probability of class 1" );
	}
	// The comparison is strict: a probability equal to the threshold rejects the quadrangle.
	return result.Probability[1] > static_cast<double>( record.Threshold );
}

} // namespace Image::FastCrop
