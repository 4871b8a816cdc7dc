/*
 * Picks the final crop and brings it from working to source coordinates. PostProcess lets
 * AnalyzeContext choose among the hypotheses, refits the choice on the two edge images, scales it,
 * and only then calls CheckAspectRatio, which measures it against the source image's size. A
 * default result skips these later steps and goes back as chosen.
 */
#include "image/fastcrop/PostProcessor.h"

#include "image/fastcrop/QuadrangleAdjuster.h"
#include "image/model/ImageSize.h"
#include "image/toolkit/AspectRatioFinder.h"

#include "framework/Errors.h"

namespace Image::FastCrop {

namespace {

// Both ranges are closed, so touching ends overlap. A range whose low end lies above its high end
// overlaps nothing.
bool Overlaps( double lo, double hi, double expectedLo, double expectedHi )
{
	return expectedLo <= expectedHi && lo <= hi && lo <= expectedHi && expectedLo <= hi;
}

} // namespace

CFastCropHypothesis PostProcess( const CPreprocessedImage& images, const Twk::CArray<CFastCropHypothesis>& hypotheses,
	IFastCropParams* params )
{
	if( params == nullptr ) {
		TWK_INTERNAL_ERROR( "the fast crop's post-processing needs params" );
	}
	CFastCropContext* context = nullptr;
	if( Twk::IObject* object = params->GetContext(); object != nullptr ) {
		// A missing context is passed on as null; only an object of another class is an error.
		context = dynamic_cast<CFastCropContext*>( object );
		if( context == nullptr ) {
			TWK_INTERNAL_ERROR( "the fast crop's context is of another class" );
		}
	}
	CFastCropHypothesis result = AnalyzeContext( hypotheses, images, context );
	if( result.IsDefault ) {
		return result;
	}
	const CIntQuadrangle q( result.Quadrangle );
	CFloatQuadrangle adjusted = AdjustQuadrangle( q, images.EdgeImage.Ptr(), images.TransposedEdgeImage.Ptr() );
	for( int i = 0; i < 4; i++ ) {
		const Drennix::Geometry::CFPoint& p = adjusted[i];
		// The refit had to come first, as the edge images are in working coordinates. For a 1024 x
		// 768 source and N = 256 the scales are 4 and 3, so (10, 20) becomes (40, 60).
		adjusted.SetAt( i, Drennix::Geometry::CFPoint( p.x * images.ScaleX, p.y * images.ScaleY ) );
	}
	result.Quadrangle = adjusted;
	CheckAspectRatio( images, params, result );
	return result;
}

void CheckAspectRatio( const CPreprocessedImage& images, IFastCropParams* params, CFastCropHypothesis& result )
{
	TWK_ASSERT( params != nullptr );
	const double minRatio = params->GetMinAspectRatio();
	const double maxRatio = params->GetMaxAspectRatio();
	// A minimum of 0 means no expectation; returning here also keeps 1 / minRatio from dividing by
	// zero.
	if( minRatio == 0 ) {
		if( maxRatio != 0 ) {
			TWK_INTERNAL_ERROR( "an aspect-ratio range without a minimum has no maximum" );
		}
		result.IsAspectRatioMismatch = false;
		return;
	}
	TWK_ASSERT( images.SourceImage != nullptr );
	const Twk::CSize size = ImageSizeOf( images.SourceImage.Ptr() );
	CAspectRatioFinder::CParams finderParams;
	finderParams.Quadrangle = CIntQuadrangle( result.Quadrangle );
	finderParams.ImageWidth = size.cx;
	finderParams.ImageHeight = size.cy;
	finderParams.FocalLength = params->GetFocalLength();
	CAspectRatioFinder::CResult measured;
	CAspectRatioFinder::FindAspectRatio( measured, finderParams );
	result.IsAspectRatioMismatch = !IsAspectRatioInRange( measured.Minimum, measured.Maximum, minRatio, maxRatio );
}

bool IsAspectRatioInRange( double lo, double hi, double minRatio, double maxRatio )
{
	// The reciprocal admits the same shape turned on its side: for 1.25 to 1.6 it is 0.625 to 0.8,
	// so a measured 0.6 to 0.7 passes the second test.
	return Overlaps( lo, hi, minRatio, maxRatio ) || Overlaps( lo, hi, 1 / maxRatio, 1 / minRatio );
}

} // namespace Image::FastCrop
