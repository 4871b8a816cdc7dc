/*
 * Decides which way up a spread is by comparing how black the same small area is on its two pages.
 * Detect binarizes a rescaled copy of the image, and the converter chain filled on the way carries
 * the page corners into that copy. For each page a probe rectangle, given as shares of the upright
 * page, is taken back through the page's turn and its perspective to a quadrangle in the copy. The
 * black share of each quadrangle is then counted from run-length rows, and the comparison of the
 * two is the answer.
 */
#include "image/identity/PassportOrientationDetector.h"

#include "image/model/ImageSize.h"
#include "image/identity/PassportSteps.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/PerspectiveRemoval.h"
#include "image/transform/StretchTransformer.h"

#include "framework/Rational.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// The quarter turn of the page of the probe.
constexpr double RotationPrecision = 1e-6;

} // namespace

bool CPassportOrientationDetector::Detect( IImage* image, const IPassportHypotesis* hypothesis ) const
{
	TWK_ASSERT( image != nullptr && hypothesis != nullptr );
	const auto chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// Has to run before the probes are computed: it adds the scaling step to the chain, through
	// which they map the sheet corners.
	const Twk::CPtr<IImage> working = BinarizeForOrientation( image, chain.Ptr() );
	const Twk::CSize workingSize = ImageSizeOf( working.Ptr() );
	const bool vertical = hypothesis->GetLayout() == 1;
	const CProbeQuadrangle first = GetProbeQuadrangle( workingSize, hypothesis->GetFirstSheet().Ptr(), chain.Ptr(), vertical, true );
	const CProbeQuadrangle second = GetProbeQuadrangle( workingSize, hypothesis->GetSecondSheet().Ptr(), chain.Ptr(), vertical, false );
	// True means that the first page's probe is the blacker one. Equal shares, including two empty
	// probes, give false.
	return GetBlackShare( working.Ptr(), first ) > GetBlackShare( working.Ptr(), second );
}

Twk::CPtr<IImage> CPassportOrientationDetector::BinarizeForOrientation( IImage* image, ICompoundCoordinatesConverter* chain ) const
{
	TWK_ASSERT( image != nullptr && chain != nullptr );
	const Twk::CSize size = ImageSizeOf( image );
	// Not limited: small images are enlarged.
	const double factor = WorkingSize / std::sqrt( static_cast<double>( size.cx * size.cy ) );
	// The factor brings the area to about WorkingSize squared. With 500, a 1000 x 1000 image is
	// scaled by 0.5 and a 250 x 250 one by 2.
	const Twk::CPtr<IImage> scaled = StretchImageByFactor( image, factor, SM_Interpolating, chain );
	return ApplyAlgorithm( scaled.Ptr(), CreateAlgorithm( u"Image.FastBinarizer", nullptr ).Ptr(), nullptr );
}

CProbeQuadrangle CPassportOrientationDetector::GetProbeQuadrangle( const Twk::CSize& workingSize, const ISheetHypotesis* sheet,
	const ICompoundCoordinatesConverter* chain, bool vertical, bool first ) const
{
	TWK_ASSERT( sheet != nullptr && chain != nullptr );
	const PassportSteps::CCorners corners = PassportSteps::CornersOf( sheet );
	const auto removal = CreateObject<IRemovePerspectiveDistortion>( u"Image.RemovePerspectiveDistortion" );
	removal->SetTopLeft( chain->ForwardPoint( corners.TopLeft ) );
	removal->SetTopRight( chain->ForwardPoint( corners.TopRight ) );
	removal->SetBottomLeft( chain->ForwardPoint( corners.BottomLeft ) );
	removal->SetBottomRight( chain->ForwardPoint( corners.BottomRight ) );
	removal->SetAspectRatio( PageAspectRatio );
	// Only coordinates are rectified, no page image is made: the probe is placed on the flat page
	// and its corners are carried back into the working image.
	const Twk::CPtr<ICoordinatesConverter> rectification = removal->CreateCoordinatesConverter( workingSize );
	const Twk::CRect probe = GetProbeRect( rectification->GetResultSize(), vertical, first );
	return CProbeQuadrangle{ rectification->BackwardPoint( Twk::CPoint( probe.left, probe.top ) ),
		rectification->BackwardPoint( Twk::CPoint( probe.right, probe.top ) ), rectification->BackwardPoint( Twk::CPoint( probe.left, probe.bottom ) ),
		rectification->BackwardPoint( Twk::CPoint( probe.right, probe.bottom ) ) };
}

Twk::CRect CPassportOrientationDetector::GetProbeRect( const Twk::CSize& pageSize, bool vertical, bool first ) const
{
	// The two pages' turns differ by half a turn.
	const int angle = first ? ( vertical ? 270 : 180 ) : ( vertical ? 90 : 0 );
	const bool quarter = angle == 90 || angle == 270;
	// A quarter turn exchanges the sides, so a 400 x 300 page is 300 x 400 when upright.
	const Twk::CSize upright = quarter ? Twk::CSize( pageSize.cy, pageSize.cx ) : pageSize;
	using PassportSteps::RoundHalfAway;
	// With shares 0.0638, 0.2267, 0.2861 and 0.6233 for left, top, right and bottom, a 300 x 400
	// upright page gives the probe (19, 91, 86, 249).
	const Twk::CRect probe( RoundHalfAway( upright.cx * ProbeLeft ), RoundHalfAway( upright.cy * ProbeTop ), RoundHalfAway( upright.cx * ProbeRight ),
		RoundHalfAway( upright.cy * ProbeBottom ) );
	const Twk::CPtr<ICoordinatesConverter> rotation = CreateCoordinatesConvertersCreator()->CreateRotationConverter(
		pageSize, upright, Twk::rational::FromDoubleWithPrecision( angle, RotationPrecision ) );
	return rotation->BackwardRect( probe );
}

double CPassportOrientationDetector::GetBlackShare( IImage* image, const CProbeQuadrangle& probe )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
	const Twk::CSize size = ImageSizeOf( image );
	// The probe lists its corners as top left, top right, bottom left, bottom right. The last two
	// are exchanged to walk around the outline; in the stored order the edges would cross.
	const Twk::CPoint polygon[4] = { probe[0], probe[1], probe[3], probe[2] };
	const Twk::CPtr<CRegionImpl> region = new CRegionImpl;
	region->AssignPolygon( polygon, 4 );
	// A page may reach past the image's border; clipping keeps the loop to rows the reader has.
	region->Intersect( Twk::CRect( 0, 0, size.cx, size.cy ) );
	const Twk::CRect bounds = region->GetBoundingRect();
	int64_t black = 0;
	int64_t area = 0;
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	for( int y = bounds.top; y < bounds.bottom; y++ ) {
		const CRleStroke* row = region->GetRLELine( y );
		// Skipped rows add to neither sum, and the skip comes before GetLine, so each line fetched
		// is also released.
		if( row == nullptr || IsTerminator( row[0] ) ) {
			continue;
		}
		// Only the row's first run of the probe.
		const int s = row[0].Start;
		const int e = row[0].End;
		const CRleStroke* runs = reader->GetLine( y );
		for( const CRleStroke* run = runs; !IsTerminator( *run ); run++ ) {
			// Runs end before End, so the overlap is a plain difference: probe 10 to 20 and run 15
			// to 30 share 5 pixels. A run that merely touches, such as 20 to 25, passes the test
			// but adds 0.
			if( run->Start <= e && run->End >= s ) {
				black += std::min<int>( run->End, e ) - std::max<int>( run->Start, s );
			}
		}
		reader->ReleaseLine( y );
		area += e - s;
	}
	// A probe wholly outside the image has no area and counts as white, which also avoids dividing
	// by zero.
	return area == 0 ? 0.0 : static_cast<double>( black ) / static_cast<double>( area );
}

} // namespace Image
