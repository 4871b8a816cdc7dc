/*
 * Both public searches run through findAreas, which stores the call's parameters, builds the mask
 * and splits it into connected areas; DecomposeRegion then turns each area into quadrangles.
 * Everything up to that point happens in the coordinates of the shrunken working image. The
 * converter chain filled during the preparation carries corners and regions back to the source.
 * CutReceipts goes one step further and cuts from the source image, not from the mask. The
 * parameters are shared through a member, so the lock is held for the whole of a search.
 */
#include "image/receipts/MultipleReceiptsFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/receipts/PolygonDecomposer.h"
#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "image/regions/RegionSimplification.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace Image {

TWK_REGISTER_CLASS( CMultipleReceiptsFinderParams, u"Image.MultipleReceiptsFinderParams" );
TWK_REGISTER_CLASS( CMultipleReceiptsFinder, u"Image.MultipleReceiptsFinder" );

namespace {

// Used for both ends of the histogram, the brightest pixels as well as the darkest.
constexpr double DarkestShare = 0.01;
constexpr double GrowDistance = 2.0;

Twk::CPtr<ICompoundCoordinatesConverter> NewChain()
{
	return Twk::CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
}

// Changes the corners in place, from working-image to source coordinates, so it must be applied
// once to a receipt.
void MapBack( CReceiptQuadrangle& receipt, const ICompoundCoordinatesConverter& chain )
{
	for( Twk::CPoint& corner : receipt.Corners ) {
		corner = chain.BackwardPoint( corner );
	}
}

} // namespace

CMultipleReceiptsFinder::CMultipleReceiptsFinder() = default;
CMultipleReceiptsFinder::~CMultipleReceiptsFinder() = default;

// Counts in from both ends of the histogram until each has its percent of the pixels, and takes
// the middle. For 500 x 500 pixels that is 2500 at each end; if they are reached at levels 40 and
// 220, the bounds become 41 and 219 and the threshold 130.
bool CMultipleReceiptsFinder::FindThreshold( IImage* gray, int& threshold )
{
	TWK_ASSERT( gray != nullptr && gray->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = gray->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	uint64_t histogram[256] = {};
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gray );
	for( int y = 0; y < height; y++ ) {
		const CGrayColor* line = reader->GetLine( y );
		for( int x = 0; x < width; x++ ) {
			histogram[line[x]]++;
		}
		reader->ReleaseLine( y );
	}
	const double share = DarkestShare * width * height;
	const auto n = static_cast<uint64_t>( std::llround( share ) );
	int low = 0;
	int high = 255;
	// Below 50 pixels the percent rounds to 0; the bounds then stay 0 and 255 and the threshold is
	// 127.
	if( n >= 1 ) {
		uint64_t running = 0;
		for( low = 0; low < 256; low++ ) {
			running += histogram[low];
			if( running >= n ) {
				break;
			}
		}
		// Steps past the level that completed the percent, as the loop below does from the other
		// side. An image of the single level 200 ends with low 201 and high 199 and is refused.
		low++;
		running = 0;
		for( high = 255; high >= 0; high-- ) {
			running += histogram[high];
			if( running >= n ) {
				break;
			}
		}
		high--;
		// The darkest and brightest percent meet: nothing stands out.
		if( high <= low ) {
			return false;
		}
	}
	threshold = std::clamp( ( low + high ) / 2, 0, 255 );
	return true;
}

// Works from the outside in: an all-black image of the same size is made and the inner part of the
// original copied onto it at the same place.
Twk::CPtr<IImage> CMultipleReceiptsFinder::BlankBorder( IImage* image, int margin )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
	TWK_ASSERT( margin >= 0 );
	if( margin == 0 ) {
		return image;
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// Doubled in 64 bits, so a huge margin cannot overflow and slip through.
	TWK_ASSERT( width > 2 * int64_t{ margin } && height > 2 * int64_t{ margin } );
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	CBlankImageColor black;
	black.BlackWhite = 0;
	const Twk::CPtr<IImage> framed =
		services->CreateMemoryImage( services->CreateFilledImage( width, height, info->GetHorizontalResolution(), black, ICT_BlackWhite, 4 ).Ptr(), 4 );
	const Twk::CPtr<IRegion> inside = Twk::CreateObject<IRegion>( u"Image.Region" );
	inside->AssignRect( Twk::CRect( margin, margin, width - margin, height - margin ) );
	services->CopyImageFragment( image, framed.Ptr(), Twk::CPoint( 0, 0 ), inside.Ptr() );
	return framed;
}

// The order matters: the threshold is found on the stretched image, the frame is drawn while the
// table is still black, and the inversion then makes the paper black for the component search. The
// caller must have set params first.
Twk::CPtr<IImage> CMultipleReceiptsFinder::PrepareImage( IImage* image, ICompoundCoordinatesConverter* chain ) const
{
	TWK_ASSERT( image != nullptr && params != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const double area = double( info->GetWidth() ) * info->GetHeight();
	TWK_ASSERT( area > 0 );
	// Scales to about 500 x 500 pixels in area while keeping the proportions: 1000 x 4000 has the
	// root 2000, so the factor is 0.25 and the result 250 x 1000.
	Twk::CPtr<IImage> prepared = StretchImageByFactor( image, WorkingSize / std::sqrt( area ), SM_Interpolating, chain );
	if( prepared->GetColorType() != ICT_BlackWhite ) {
		const Twk::CPtr<IImage> gray = ConvertColorityToGray( prepared.Ptr(), nullptr );
		int threshold = 0;
		if( !FindThreshold( gray.Ptr(), threshold ) ) {
			return nullptr;
		}
		prepared = ConvertToBlackWhite( gray.Ptr(), static_cast<uint8_t>( threshold ) );
	}
	TWK_ASSERT( params->GetMargin() >= 0 );
	// The frame is at most one pixel wide, whatever the margin; the full margin takes effect in
	// the search rectangle of findAreas. Black like the table, it turns white in the inversion and
	// so parts paper that runs to the edge from the border.
	prepared = BlankBorder( prepared.Ptr(), std::min( params->GetMargin(), 1 ) );
	const Twk::CPtr<IImageInfo> preparedInfo = prepared->GetImageInfo();
	const double specks = double( preparedInfo->GetWidth() ) * preparedInfo->GetHeight() * GarbageAreaFraction;
	// For 250000 pixels this gives 1250. The bound by INT_MAX keeps the conversion to int defined.
	const int n = static_cast<int>( std::min<double>( std::round( specks ), INT_MAX ) );
	prepared = RemoveGarbage( prepared.Ptr(), nullptr, n, nullptr );
	// The inversion stands between two equal cleaning passes, so that small spots of both colours
	// go through one.
	prepared = InvertImage( prepared.Ptr(), nullptr, nullptr );
	return RemoveGarbage( prepared.Ptr(), nullptr, n, nullptr );
}

// FindReceipts hands over the same array for area after area, and so relies on the decomposer
// adding to it. The region and searchRect must both be in working-image coordinates.
bool CMultipleReceiptsFinder::DecomposeRegion( IRegion* region, const Twk::CRect& searchRect, Twk::CArray<CReceiptQuadrangle>& receipts ) const
{
	TWK_ASSERT( region != nullptr && params != nullptr );
	if( region->IsEmpty() ) {
		return true;
	}
	Twk::CArray<Twk::CPoint> polygon;
	SimplifyRegion( region, params->GetSimplifyTolerance(), params->GetSimplifySecondTolerance(), params->GetSimplifyAreaFraction(), polygon );
	const Twk::CPtr<CPolygonDecomposer> decomposer = new CPolygonDecomposer;
	decomposer->HeldValues[0] = params->GetDecompositionParameter1();
	decomposer->HeldValues[1] = params->GetDecompositionParameter2();
	decomposer->HeldValues[2] = params->GetDecompositionParameter3();
	decomposer->OverlapWeight = params->GetDecompositionParameter4();
	decomposer->UncoveredWeight = params->GetDecompositionParameter5();
	decomposer->OutsideWeight = params->GetDecompositionParameter6();
	// The one setting here that callers cannot change through the parameters.
	decomposer->GrowDistance = GrowDistance;
	return decomposer->Decompose( polygon, region, searchRect, receipts );
}

// Call it only with callSection held, as it replaces params.
bool CMultipleReceiptsFinder::findAreas( IImage* image, IMultipleReceiptsFinderParams* newParams, ICompoundCoordinatesConverter* chain,
	Twk::CArray<Twk::CPtr<IRegion>>& areas, Twk::CRect& searchRect )
{
	TWK_ASSERT( image != nullptr && newParams != nullptr );
	// Must precede PrepareImage, which reads the member; DecomposeRegion reads it later too.
	params = newParams;
	const Twk::CPtr<IImage> prepared = PrepareImage( image, chain );
	if( prepared == nullptr ) {
		return false;
	}
	FindConnectedComponents( prepared.Ptr(), areas );
	const Twk::CPtr<IImageInfo> info = prepared->GetImageInfo();
	const int margin = params->GetMargin();
	// A margin of 5 on a 400 x 625 working image leaves the rectangle from (5, 5) to (395, 620).
	searchRect = Twk::CRect( margin, margin, info->GetWidth() - margin, info->GetHeight() - margin );
	return true;
}

bool CMultipleReceiptsFinder::FindReceipts( IImage* image, IMultipleReceiptsFinderParams* newParams, Twk::CArray<CReceiptQuadrangle>& receipts )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( receipts.empty() );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewChain();
	Twk::CArray<Twk::CPtr<IRegion>> areas;
	Twk::CRect searchRect;
	// An image too uniform for a threshold counts as success with no receipts.
	if( !findAreas( image, newParams, chain.Ptr(), areas, searchRect ) ) {
		return true;
	}
	Twk::CArray<CReceiptQuadrangle> found;
	bool all = true;
	for( const Twk::CPtr<IRegion>& area : areas ) {
		// The call stands before the && so that the remaining areas are still decomposed after one
		// has failed.
		all = DecomposeRegion( area.Ptr(), searchRect, found ) && all;
	}
	for( CReceiptQuadrangle& receipt : found ) {
		MapBack( receipt, *chain );
	}
	// The output is filled only when everything is done; until then it stays empty.
	receipts = std::move( found );
	return all;
}

// Handles area by area, unlike FindReceipts, because each receipt is cut with the region of the
// area it came from.
bool CMultipleReceiptsFinder::CutReceipts( IImage* image, IMultipleReceiptsFinderParams* newParams, Twk::CArray<Twk::CPtr<IImage>>& images,
	Twk::CArray<Twk::CPtr<ICompoundCoordinatesConverter>>& converters )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( images.empty() && converters.empty() );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewChain();
	Twk::CArray<Twk::CPtr<IRegion>> areas;
	Twk::CRect searchRect;
	if( !findAreas( image, newParams, chain.Ptr(), areas, searchRect ) ) {
		return true;
	}
	Twk::CArray<Twk::CPtr<IImage>> cut;
	Twk::CArray<Twk::CPtr<ICompoundCoordinatesConverter>> cutConverters;
	bool all = true;
	for( const Twk::CPtr<IRegion>& area : areas ) {
		Twk::CArray<CReceiptQuadrangle> found;
		all = DecomposeRegion( area.Ptr(), searchRect, found ) && all;
		// Mapped as a copy, after the decomposition, so the area itself stays in working-image
		// coordinates.
		const Twk::CPtr<IRegion> mapped = area->Clone();
		chain->BackwardRegion( mapped.Ptr() );
		for( CReceiptQuadrangle& receipt : found ) {
			MapBack( receipt, *chain );
			// Each receipt gets a chain of its own: it leads from the source to its cut-out and
			// has no part of the stretch to the working size.
			const Twk::CPtr<ICompoundCoordinatesConverter> converter = NewChain();
			cut.push_back( CutReceipt( image, mapped.Ptr(), receipt, converter.Ptr() ) );
			cutConverters.push_back( converter );
		}
	}
	images = std::move( cut );
	converters = std::move( cutConverters );
	return all;
}

// The converters are built all the same and then dropped; the lock is taken inside the other
// overload.
bool CMultipleReceiptsFinder::CutReceipts( IImage* image, IMultipleReceiptsFinderParams* newParams, Twk::CArray<Twk::CPtr<IImage>>& images )
{
	Twk::CArray<Twk::CPtr<ICompoundCoordinatesConverter>> converters;
	return CutReceipts( image, newParams, images, converters );
}

Twk::CPtr<IImage> CMultipleReceiptsFinder::CutReceipt( IImage* source, IRegion* region, const CReceiptQuadrangle& receipt,
	ICompoundCoordinatesConverter* converter )
{
	TWK_ASSERT( source != nullptr && region != nullptr && converter != nullptr );
	const Twk::CPoint& p0 = receipt.Corners[0];
	const Twk::CPoint& p1 = receipt.Corners[1];
	// The angle is in degrees between -90 and 90 and is the same if the two corners are swapped.
	// Corners (110, 100) and (100, 200) give atan( 10 / -100 ), about -5.7. Equal y values would
	// divide by zero and get the angle 0.
	const double angle = p0.y == p1.y ? 0.0 : std::atan( ( double( p0.x ) - p1.x ) / ( double( p0.y ) - p1.y ) ) * 180 / std::numbers::pi;

	// Turned so that the side from corner 0 to corner 1 stands upright.
	const Twk::CPtr<IRegion> turnedRegion = region->Clone();
	const Twk::CPtr<ICompoundCoordinatesConverter> turn = NewChain();
	CBlankImageColor fill;
	fill.Rgb = CRGBColor{ 0, 0, 0 };
	fill.Gray = 255;
	fill.BlackWhite = 0;
	fill.ColorRef = 0;
	const Twk::CPtr<IImage> turned = Rotation( source, Twk::rational::FromDoubleWithPrecision( angle, 1e-6 ), fill, turn.Ptr() );
	// Only the copy is turned: CutReceipts passes the same region for every receipt of an area,
	// and it must stay in source coordinates.
	turn->ForwardRegion( turnedRegion.Ptr() );
	int minX = INT_MAX;
	int maxX = INT_MIN;
	int minY = INT_MAX;
	int maxY = INT_MIN;
	for( const Twk::CPoint& corner : receipt.Corners ) {
		// The corners go through the same converter as the region, so the box and the region agree
		// with the turned image.
		const Twk::CPoint p = turn->ForwardPoint( corner );
		minX = std::min( minX, p.x );
		maxX = std::max( maxX, p.x );
		minY = std::min( minY, p.y );
		maxY = std::max( maxY, p.y );
	}
	// The turn has to be appended before the cut, in the order in which the image is changed.
	converter->Append( turn.Ptr() );

	// The box of the turned corners, black outside the receipt's region.
	const Twk::CPtr<IImageInfo> turnedInfo = turned->GetImageInfo();
	// One resolution is passed on for both directions below.
	TWK_ASSERT( turnedInfo->GetHorizontalResolution() == turnedInfo->GetVerticalResolution() );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const int resolution = turnedInfo->GetHorizontalResolution();
	const Twk::CPtr<IImageInfo> info =
		services->CreateImageInfo( maxX - minX, maxY - minY, resolution, resolution, turnedInfo->GetMetadata().Ptr(), turnedInfo->GetProperties().Ptr() );
	CBlankImageColor black;
	black.Rgb = CRGBColor{ 0, 0, 0 };
	black.Gray = 255;
	black.BlackWhite = 0;
	const TImageColorType colorType = turned->GetColorType();
	TWK_ASSERT( colorType == ICT_BlackWhite || colorType == ICT_Gray || colorType == ICT_Color );
	const Twk::CPtr<IImage> receiptImage = services->CreateMemoryImage( services->CreateFilledImage( info.Ptr(), black, colorType, 4 ).Ptr(), 4 );
	// Only pixels of the region are copied, so the rest of the box keeps the fill. The shift
	// brings the box's corner to the origin: with minX 30 and minY 12, the turned point (35, 20)
	// lands at (5, 8).
	services->CopyImageFragment( turned.Ptr(), receiptImage.Ptr(), Twk::CPoint( -minX, -minY ), turnedRegion.Ptr() );
	// Records the same shift as the copy; if the two differed, points mapped back from the cut-out
	// would miss their place in the source.
	converter->Append( CreateCoordinatesConvertersCreator()
						   ->CreateCutConverter( Twk::CSize( turnedInfo->GetWidth(), turnedInfo->GetHeight() ), Twk::CSize( maxX - minX, maxY - minY ),
							   Twk::CPoint( minX, minY ) )
						   .Ptr() );
	return receiptImage;
}

} // namespace Image
