/*
 * Judges one page's quality and prints the figures as text. The page is first brought to gray,
 * then a single analyzer object works on it, and the blur, noise and glare results as well as the
 * flags are read back from that same object, so the analysis has to run before any of them is
 * asked for. The glare result holds an ellipse as coefficients, which are turned into semi-axes
 * and an angle just before printing. Exceptions from any of these steps end in an error line and
 * exit code 1.
 */
#include "Quality.h"

#include "HostSupport.h"

#include "image/module/ImageServices.h"
#include "image/quality/ImageDefectAnalyzer.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace ImageHost {

namespace {

const char* YesNo( bool value )
{
	return value ? "yes" : "no";
}

Twk::CPtr<Image::IImage> GrayPage( Image::IImageServices& services, const CQualityRequest& request )
{
	const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( request.Input ), nullptr );
	const int count = file->GetPageCount();
	// The request counts pages from 1 and the file from 0: with three pages, page 3 passes this
	// check and is fetched as index 2.
	if( request.Page > count ) {
		throw std::runtime_error( request.Input + " has " + std::to_string( count ) + " page" + ( count == 1 ? "" : "s" ) + ": there is no page " +
			std::to_string( request.Page ) );
	}
	const Twk::CPtr<Image::IImage> page = file->GetPageImage( request.Page - 1 );
	// A gray page is returned as it was opened; other colour types go through the conversion
	// below.
	if( page->GetColorType() == Image::ICT_Gray ) {
		return page;
	}
	const Twk::CPtr<Image::IColorityConversionParams> params =
		Twk::CreateObject<Image::IColorityConversionParams>( u"Image.ColorityConversionParams" );
	params->SetBrightness( false );
	const Twk::CPtr<Image::IImageTransformer> conversion =
		Twk::CreateObject<Image::IImageTransformer>( u"Image.ColorityConversionToGrayTransformer" );
	return services.CreateMemoryImage( conversion->Transform( page.Ptr(), params.Ptr(), nullptr ).Ptr(), 4 );
}

void PrintGlare( const Image::IImageGlareDetectorResult& glare )
{
	if( !glare.IsGlareDetected() ) {
		std::printf( "glare: none\n" );
		return;
	}
	// The ellipse A dx^2 - 2 B dx dy + C dy^2 = 1: semi-axes 1 / sqrt (lambda)
	// of the eigenvalues of [[A, -B], [-B, C]], the longer along the
	// eigenvector of the smaller one.
	const Image::CGlareEllipse& e = glare.GetGlareEllipse();
	const double off = -e.B;
	// Half the distance between the two eigenvalues, which lie evenly around the mean of A and C.
	// With A = C = 0.0005 and B = 0.0003 it is 0.0003, so the eigenvalues are 0.0002 and 0.0008
	// and the semi-axes about 70.7 and 35.4.
	const double half = std::hypot( ( e.A - e.C ) / 2, off );
	const double small = ( e.A + e.C ) / 2 - half;
	const double large = ( e.A + e.C ) / 2 + half;
	// (off, small - A) is an eigenvector of the smaller eigenvalue. Without a mixed term it can
	// shrink to (0, 0), which has no direction, so the axis with the smaller coefficient is taken
	// instead.
	double angle = std::fabs( off ) > 0 ? std::atan2( small - e.A, off ) : ( e.A <= e.C ? 0.0 : std::numbers::pi / 2 );
	// An axis has no sense of direction, so angles 180 degrees apart are the same. fmod keeps the
	// sign of its argument, hence the 360 added first: -135 becomes 225 and then 45.
	angle = std::fmod( angle * 180 / std::numbers::pi + 360, 180 );
	// An eigenvalue of zero or less gives no finite semi-axis, and infinity stands in for it.
	const double longer = small > 0 ? 1 / std::sqrt( small ) : std::numeric_limits<double>::infinity();
	const double shorter = large > 0 ? 1 / std::sqrt( large ) : std::numeric_limits<double>::infinity();
	std::printf( "glare: threshold %d, centre %.1f,%.1f, semi-axes %.1f and %.1f, angle %.1f degrees\n", glare.GetBrightnessThreshold(), e.X0, e.Y0,
		longer, shorter, angle );
}

} // namespace

int RunQuality( Image::IImageServices& services, const CQualityRequest& request )
{
	try {
		const Twk::CPtr<Image::IImage> page = GrayPage( services, request );
		const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = Twk::CreateObject<Image::IImageDefectAnalyzer>( u"Image.ImageDefectAnalyzer" );
		const Twk::CPtr<Image::IImageDefectAnalyzerParams> params =
			Twk::CreateObject<Image::IImageDefectAnalyzerParams>( u"Image.ImageDefectAnalyzerParams" );
		analyzer->Analyze( page.Ptr(), params.Ptr() );
		const Twk::CPtr<Image::IImageBlurDetectorResult> blur = analyzer->GetBlurDetectorResult();
		const Twk::CPtr<Image::IImageHighNoiseLevelDetectorResult> noise = analyzer->GetHighNoiseLevelDetectorResult();
		const Twk::CPtr<Image::IImageGlareDetectorResult> glare = analyzer->GetGlareDetectorResult();
		std::printf( "blur: analysed %.3f, class 2 %.3f, class 3 %.3f, class 4 %.3f, blocks %zu of class 2 and %zu of class 3\n",
			blur->GetAnalyzedRatio(), blur->GetClass2Ratio(), blur->GetClass3Ratio(), blur->GetClass4Ratio(), blur->GetClass2Blocks().size(),
			blur->GetClass3Blocks().size() );
		const double ratio = noise->GetSignalToNoiseRatio();
		// The largest double is taken as "no bound"; printed with %.2f it would run to more than
		// 300 digits.
		if( ratio == std::numeric_limits<double>::max() ) {
			std::printf( "noise: signal-to-noise unbounded, high noise %s\n", YesNo( noise->IsHighNoiseLevel() ) );
		} else {
			std::printf( "noise: signal-to-noise %.2f, high noise %s\n", ratio, YesNo( noise->IsHighNoiseLevel() ) );
		}
		PrintGlare( *glare );
		std::printf( "low signal-to-noise: %s\n", YesNo( analyzer->IsLowSignalToNoiseRatio() ) );
		std::printf( "flags: 0x%03x\n", analyzer->GetDefectFlags() );
		return 0;
	} catch( const std::exception& e ) {
		// Lines already printed stay valid output; flushing puts them ahead of the error when both
		// streams share a terminal.
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s\n", e.what() );
		return 1;
	}
}

} // namespace ImageHost
