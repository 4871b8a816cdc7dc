/*
 * Runs the skew finders in turn and packs the outcome into a record. FindSkewAngles only converts
 * what SearchSkewAngles finds from doubles to fractions. Within the search a stage either returns
 * with its answer or leaves a weaker one behind: status 1 results of the first two finders and
 * text angles around a main angle of 0 wait for the end. The text and FFT stages share one image,
 * the page or its prepared form.
 */
#include "image/skew/SkewAnglesFinder.h"

#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/skew/BlackSquareSkewAngleFinder.h"
#include "image/skew/DetectedObjects.h"
#include "image/skew/FastDeskew.h"
#include "image/skew/FFTSkewAngleFinder.h"
#include "image/skew/SeparatorsSkewAngleFinder.h"
#include "image/skew/TextAreasPreparation.h"
#include "image/skew/TextSkewAngleFinder.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"
#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include <algorithm>
#include <cmath>

namespace Image {

TWK_REGISTER_CLASS( CSkewAnglesFinder, u"Image.SkewAnglesFinder" );

namespace {

constexpr double AnglePrecision = 1e-8;

// The image under its larger resolution as both, when the two differ (a
// fax page): every finder measures in square pixels.
Twk::CPtr<IImage> WithSquarePixels( IImage* image )
{
	// The black-white page is optional, so null passes through; the stages that need it assert it
	// themselves.
	if( image == nullptr ) {
		return Twk::CPtr<IImage>();
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int horizontal = info->GetHorizontalResolution();
	const int vertical = info->GetVerticalResolution();
	if( horizontal == vertical ) {
		return Twk::CPtr<IImage>( image );
	}
	// Width and height stay as they are and only the lower resolution is raised: 204 by 98 dpi
	// becomes 204 by 204.
	const int resolution = std::max( horizontal, vertical );
	const Twk::CPtr<IImageInfo> square( new CImageInfo( info->GetWidth(), info->GetHeight(), resolution, resolution ) );
	return GetImageServices()->CreateImageWithModifiedInfo( image, square.Ptr() );
}

// The page reduced and faded outside the objects' areas; null when the host
// gives no objects to map.
Twk::CPtr<IImage> PrepareTextAreas( IImage* image, IDetectedObjects* detectedObjects, TSkewSearchFlags flags, int length )
{
	const Twk::CPtr<IDetectedObjectsCollection> objects = detectedObjects->GetObjects();
	if( objects == nullptr ) {
		return Twk::CPtr<IImage>();
	}
	// The coordinates are converted on a clone, so that the host's collection stays in page
	// coordinates.
	const Twk::CPtr<IDetectedObjectsCollection> mapped = objects->Clone();
	if( mapped == nullptr ) {
		return Twk::CPtr<IImage>();
	}
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The reduction is handed the chain and has to come first: the objects and the length are then
	// mapped through it to match the reduced page.
	const Twk::CPtr<IImage> reduced = ReduceImageForSkewSearch( image, chain.Ptr(), ( flags & SSF_FFT ) != 0 );
	mapped->ConvertCoordinates( chain.Ptr(), false );
	int mappedLength = -1;
	if( length != -1 ) {
		// The length is mapped as the distance between two points, so a shift in the chain cancels
		// out: at a scale of 0.5 a length of 40 becomes 20.
		const Drennix::Geometry::CFPoint origin = chain->ForwardPosition( Drennix::Geometry::CFPoint( 0, 0 ) );
		const Drennix::Geometry::CFPoint end = chain->ForwardPosition( Drennix::Geometry::CFPoint( 0, length ) );
		mappedLength = Drennix::Geometry::RoundToInt( std::hypot( end.x - origin.x, end.y - origin.y ) );
	}
	const Twk::CPtr<IImageInfo> info = reduced->GetImageInfo();
	const Twk::CPtr<IImage> mask = CreateTextAreasMask( info.Ptr(), mapped.Ptr(), mappedLength );
	return BlendWithBlurredImage( reduced.Ptr(), mask.Ptr() );
}

} // namespace

void CSkewAnglesFinder::FindSkewAngles( Twk::CPtr<ISkewAngles>& result, IImage* image, IImage* blackWhiteImage, TSkewSearchFlags flags,
	IDetectedObjects* detectedObjects, int length )
{
	Twk::CArray<double> angles;
	double mainAngle = 0;
	SearchSkewAngles( image, blackWhiteImage, flags, detectedObjects, length, angles, mainAngle );
	Twk::CArray<Twk::rational> rationals;
	rationals.reserve( angles.size() );
	for( const double angle : angles ) {
		rationals.push_back( Twk::rational::FromDoubleWithPrecision( angle, AnglePrecision ) );
	}
	const Twk::CPtr<CSkewAngles> record( new CSkewAngles );
	// The main angle uses the same precision as the list, so equal doubles become equal fractions,
	// as SetAngles demands for a list of one.
	record->SetAngles( rationals, Twk::rational::FromDoubleWithPrecision( mainAngle, AnglePrecision ) );
	// The word tells what was asked for, not which finder answered: flags 0x250 are stored as
	// 0x50, and the fast deskew leaves no trace.
	record->SetAttributes( 0, flags & SkewEvidenceBits );
	result = record;
}

void CSkewAnglesFinder::SearchSkewAngles( IImage* pageImage, IImage* blackWhitePage, TSkewSearchFlags flags, IDetectedObjects* detectedObjects,
	int length, Twk::CArray<double>& angles, double& mainAngle )
{
	TWK_ASSERT( pageImage != nullptr );
	const Twk::CPtr<IImage> image = WithSquarePixels( pageImage );
	// A black-white image is used itself and the page passed beside it is ignored. The result may
	// be null, which matters only to the square and line stages.
	const Twk::CPtr<IImage> blackWhite = image->GetColorType() == ICT_BlackWhite ? image : WithSquarePixels( blackWhitePage );
	angles.clear();
	mainAngle = 0;
	int squaresStatus = 0;
	double squaresAngle = 0;
	int separatorsStatus = 0;
	double separatorsAngle = 0;
	// Sets the list and the main angle together, which keeps the record's rule for a single angle.
	const auto answer = [&]( double angle ) {
		angles.assign( 1, angle );
		mainAngle = angle;
	};

	if( ( flags & ( SSF_HorizontalBlackSquares | SSF_VerticalBlackSquares ) ) != 0 ) {
		TWK_ASSERT( blackWhite != nullptr );
		const uint32_t mask = ( ( flags & SSF_HorizontalBlackSquares ) != 0 ? CBlackSquareSkewAngleFinder::HorizontalPairs : 0 ) |
			( ( flags & SSF_VerticalBlackSquares ) != 0 ? CBlackSquareSkewAngleFinder::VerticalPairs : 0 );
		CBlackSquareSkewAngleFinder finder( blackWhite.Ptr(), mask );
		finder.FindSquares();
		squaresStatus = finder.CalculateSkewAngle( squaresAngle );
		// Only status 2 ends the search here. A status 1 angle stays in squaresAngle, and the
		// later stages get their chance first.
		if( squaresStatus == 2 ) {
			answer( squaresAngle );
			return;
		}
	}
	if( ( flags & ( SSF_HorizontalLines | SSF_VerticalLines ) ) != 0 ) {
		TWK_ASSERT( blackWhite != nullptr );
		const uint32_t mask = ( ( flags & SSF_HorizontalLines ) != 0 ? CSeparatorsSkewAngleFinder::HorizontalSeparators : 0 ) |
			( ( flags & SSF_VerticalLines ) != 0 ? CSeparatorsSkewAngleFinder::VerticalSeparators : 0 );
		CSeparatorsSkewAngleFinder finder( blackWhite.Ptr(), mask );
		finder.FindSkewAngle();
		separatorsStatus = finder.GetStatus();
		separatorsAngle = finder.GetAngle();
		if( separatorsStatus == 2 ) {
			answer( separatorsAngle );
			return;
		}
	}
	// This stage works on the unreduced image with the host's objects in page coordinates, so it
	// does not depend on the preparation below.
	if( ( flags & SSF_FastDeskew ) != 0 && detectedObjects != nullptr ) {
		const Twk::CPtr<IDetectedObjectsCollection> objects = detectedObjects->GetObjects();
		if( objects != nullptr ) {
			FastDeskew::CFastDeskewState state;
			double deskewAngle = 0.0;
			if( FastDeskew::FindSkewByWords( state, image.Ptr(), objects.Ptr(), angles, deskewAngle ) ) {
				TWK_ASSERT( !angles.empty() );
				mainAngle = deskewAngle;
				return;
			}
		}
	}

	Twk::CPtr<IImage> current = image;
	// Stays false without objects or when the preparation gives null; the text finder then runs on
	// the whole page, with relaxed thresholds unless the strict flag is set.
	bool prepared = false;
	if( ( flags & SSF_NoTextAreasPreparation ) == 0 && detectedObjects != nullptr ) {
		const Twk::CPtr<IImage> blended = PrepareTextAreas( image.Ptr(), detectedObjects, flags, length );
		if( blended != nullptr ) {
			current = blended;
			prepared = true;
		}
	}
	if( ( flags & ( SSF_HorizontalText | SSF_VerticalText ) ) != 0 ) {
		uint32_t mode = ( ( flags & SSF_HorizontalText ) != 0 ? CTextSkewAngleFinder::HorizontalText : 0 ) |
			( ( flags & SSF_VerticalText ) != 0 ? CTextSkewAngleFinder::VerticalText : 0 ) |
			( ( flags & SSF_NarrowTextRange ) != 0 ? CTextSkewAngleFinder::NarrowRange : 0 );
		if( !prepared && ( flags & SSF_StrictTextThreshold ) == 0 ) {
			mode |= CTextSkewAngleFinder::RelaxedThresholds;
		}
		CTextSkewAngleFinder finder;
		finder.FindSkewAngles( current.Ptr(), mode );
		TWK_ASSERT( finder.IsCalculated() );
		angles = finder.GetAngles();
		// With the FFT flag a main angle of exactly 0 is not final: the angles are kept while the
		// FFT runs. A main angle of 0.01 ends the search, and without the flag so does 0.
		if( !angles.empty() && ( ( flags & SSF_FFT ) == 0 || finder.GetMainAngle() != 0.0 ) ) {
			mainAngle = finder.GetMainAngle();
			return;
		}
	}
	if( ( flags & SSF_FFT ) != 0 ) {
		CFFTSkewAngleFinder finder;
		// The text angles are replaced only when the FFT succeeds; otherwise they remain for the
		// choice below.
		if( finder.FindSkewAngles( current.Ptr() ) ) {
			angles = finder.GetAngles();
			mainAngle = finder.GetMainAngle();
			return;
		}
	}
	// Text angles that get this far had a main angle of 0 and go before the weak answers; of
	// those, squares go before separators. If nothing applies, the list stays empty and the main
	// angle 0, the pair HasSingleAngle expects.
	if( !angles.empty() ) {
		mainAngle = 0.0;
	} else if( squaresStatus == 1 ) {
		answer( squaresAngle );
	} else if( separatorsStatus == 1 ) {
		answer( separatorsAngle );
	}
}

} // namespace Image
