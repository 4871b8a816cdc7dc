// The passport search's first steps: the working image, the fold candidates
// in the red-excess map's middle band, and the side lines.
#include "image/identity/PassportFinderNew.h"
#include "image/identity/PassportSteps.h"

#include "image/model/ImageSize.h"
#include "image/crop/CurvesMerger.h"
#include "image/lines/LineFinderNew.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/regions/Region.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/Algorithm.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// The flags value of the image services' memory images: their row alignment.
constexpr int MemoryImageFlags = 4;
// The stretch helper's interpolating method.
constexpr int32_t StretchMethod = SM_Interpolating;
// Gray morphology closing with a 3 x 3 square.
constexpr int RedMapMorphologySize = 3;
constexpr int RedMapMorphologyOperation = 3;
// Edge maxima of the side-line search must be stronger than this.
constexpr uint8_t SideLineEdgeStrength = 5;

uint8_t Clamp255( int value )
{
	return static_cast<uint8_t>( std::clamp( value, 0, 255 ) );
}

// Halves the difference from the blurred value and centres it on 127: equal values give 127, and
// 200 over 100 gives 177. The largest differences, -255 and 255, end at 0 and 254, so the result
// keeps its sign within a byte.
uint8_t HighPass( uint8_t value, uint8_t blurred )
{
	return Clamp255( ( value - blurred ) / 2 + 127 );
}

// Measures how far red stands out from the pixel's luminance, damped by any excess of blue or
// green. The weights add up to 32768, so y is a rounded fixed-point mean and a gray pixel gives 0.
// For red 200, green 100 and blue 100, y is 130, the red excess is 140 and the others are 0, which
// gives 138. The product of three bytes fits an int, and after the shift it is at most 253.
uint8_t RedExcess( const CRGBColor& pixel )
{
	const int y = ( 9798 * pixel.Red + 19235 * pixel.Green + 3735 * pixel.Blue + 16384 ) >> 15;
	const int blue = Clamp255( 2 * ( pixel.Blue - y ) );
	const int green = Clamp255( 2 * ( pixel.Green - y ) );
	const int red = Clamp255( 2 * ( pixel.Red - y ) );
	return static_cast<uint8_t>( ( ( 255 - blue ) * ( 255 - green ) * red ) >> 16 );
}

// The straight lines of one orientation that the line finder finds in the
// band of the map, directed by isReversed.
template<class TIsReversed>
void FindBandLines( IImage* map, const Twk::CRect& band, TLineOrientation orientation, int32_t directionBins, TIsReversed isReversed,
	CPassportCurveArray& lines )
{
	// Limits the search to the band, so lines near the image border don't compete with the fold.
	const Twk::CPtr<CRegionImpl> region = new CRegionImpl( Rgn::CRegion( band ) );
	const Twk::CPtr<CLineFinderNewParams> params = new CLineFinderNewParams;
	params->SetDirectionBinCount( directionBins );
	CLineFinderNew finder;
	finder.SetParams( params.Ptr() );
	finder.Prepare( map, orientation, region.Ptr() );
	CPassportCurveArray found;
	finder.FindLines( found );
	for( Twk::CPtr<IImageCurve>& curve : found ) {
		// The finder's curves may run either way. Turning them here makes vertical folds run
		// downwards and horizontal ones rightwards; transposing swaps the axes, so a rightward
		// fold then runs downwards like the others.
		if( isReversed( curve->GetFirstPoint().Point, curve->GetLastPoint().Point ) ) {
			Twk::CPtr<IImageCurve> reversed;
			curve->CreateReversed( reversed );
			curve = reversed;
		}
	}
	lines = std::move( found );
}

} // namespace

// Scales the image down to about size x size pixels with its aspect ratio kept, then evens out
// shadows and highlights and applies the high-pass filter. For 4000 x 3000 pixels and a size of
// 1000 the factor is about 0.289, which gives roughly 1155 x 866. Smaller images are not enlarged.
void CPassportFinderNew::PrepareImage( Twk::CPtr<IImage>& result, IImage* image, int size, ICompoundCoordinatesConverter* chain ) const
{
	TWK_ASSERT( image != nullptr && chain != nullptr );
	const Twk::CSize imageSize = ImageSizeOf( image );
	const double factor = size / std::sqrt( static_cast<double>( imageSize.cx * imageSize.cy ) );
	Twk::CPtr<IImage> working;
	if( factor < 1.0 ) {
		working = StretchImageByFactor( image, factor, StretchMethod, chain );
	} else {
		// Even without scaling the chain gets a step, so that Find can map results back through it
		// in both cases.
		chain->Append( CreateCoordinatesConvertersCreator()->CreateIdentityConverter( imageSize ).Ptr() );
		working = image;
	}
	// The correction keeps the geometry: no step for it.
	const auto params = CreateObject<IShadowsHighlightsParams>( u"Image.ShadowsHighlightsParams" );
	working = ApplyAlgorithm( working.Ptr(), CreateAlgorithm( u"Image.ShadowsHighlightsTransformer", params.Ptr() ).Ptr(), nullptr );
	ApplyHighPassFilter( result, working.Ptr(), HighPassSigma );
}

// Subtracts a Gaussian-blurred copy from each colour channel, which flattens slow changes of
// brightness and leaves edges around a middle gray. The input must be a colour image, as rows are
// read as RGB.
void CPassportFinderNew::ApplyHighPassFilter( Twk::CPtr<IImage>& result, IImage* image, double sigma ) const
{
	TWK_ASSERT( image != nullptr && sigma > 0 && image->GetColorType() == ICT_Color );
	const Twk::CPtr<IImage> blurred = GaussSmoothing( image, sigma, nullptr );
	// The loop below takes the unblurred values from the very row it overwrites, so this image has
	// to start out with the pixels of the source.
	const Twk::CPtr<IImage> filtered = GetImageServices()->CreateMemoryImage( image, MemoryImageFlags );
	const int width = ImageSizeOf( image ).cx;
	const int height = ImageSizeOf( image ).cy;
	{
		// The inner block ends the reader and the writer before the filtered image is handed on.
		const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( blurred.Ptr() );
		const Twk::CPtr<IRGBImageWriter> writer = GetRGBImageWriter( filtered.Ptr() );
		for( int y = 0; y < height; y++ ) {
			UseRow( *reader, y, [&]( const CRGBColor* smooth ) {
				FillRow( *writer, y, [&]( CRGBColor* row ) {
					for( int x = 0; x < width; x++ ) {
						row[x].Blue = HighPass( row[x].Blue, smooth[x].Blue );
						row[x].Green = HighPass( row[x].Green, smooth[x].Green );
						row[x].Red = HighPass( row[x].Red, smooth[x].Red );
					}
				} );
			} );
		}
	}
	result = filtered;
}

void CPassportFinderNew::CreateRedExcessMap( Twk::CPtr<IImage>& result, IImage* image ) const
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImage> map = GetImageServices()->CreateGrayMemoryImage( image->GetImageInfo().Ptr(), MemoryImageFlags );
	const int width = ImageSizeOf( image ).cx;
	const int height = ImageSizeOf( image ).cy;
	{
		// Reader and writer live in their own block, so both are gone before the morphology reads
		// the map.
		const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( image );
		const Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( map.Ptr() );
		for( int y = 0; y < height; y++ ) {
			UseRow( *reader, y, [&]( const CRGBColor* pixels ) {
				FillRow( *writer, y, [&]( CGrayColor* row ) {
					for( int x = 0; x < width; x++ ) {
						row[x] = RedExcess( pixels[x] );
					}
				} );
			} );
		}
	}
	// The closing fills dark gaps one or two pixels wide, so a thin break in a red line is bridged
	// before the line search.
	result = GrayMorphology( map.Ptr(), RedMapMorphologySize, RedMapMorphologyOperation );
}

// Searches both directions in one red-excess map, since it isn't known yet which way the spread is
// folded. maxCount limits both lists together, so one direction may take all the places.
void CPassportFinderNew::FindCentralLineCandidates( CPassportCurveArray& vertical, CPassportCurveArray& horizontal, int maxCount ) const
{
	TWK_ASSERT( WorkingImage != nullptr && vertical.empty() && horizontal.empty() );
	Twk::CPtr<IImage> map;
	CreateRedExcessMap( map, WorkingImage.Ptr() );
	CPassportCurveArray foundHorizontal;
	FindHorizontalCentralLines( map.Ptr(), foundHorizontal );
	CPassportCurveArray foundVertical;
	FindVerticalCentralLines( map.Ptr(), foundVertical );
	// KeepLongestCentralLines keeps the front of each list and therefore needs both sorted by
	// falling point count.
	SortCurvesByPointCount( foundHorizontal.data(), static_cast<int>( foundHorizontal.size() ) );
	SortCurvesByPointCount( foundVertical.data(), static_cast<int>( foundVertical.size() ) );
	KeepLongestCentralLines( foundVertical, foundHorizontal, maxCount );
	vertical = std::move( foundVertical );
	horizontal = std::move( foundHorizontal );
}

// Merges two lists sorted by falling point count without moving anything: i and j count how many
// curves from the front of each list are among the longest. With 90 and 40 points vertical, 70 and
// 40 horizontal and a maxCount of 3, the picks are 90, 70 and the horizontal 40, leaving one
// vertical and two horizontal. On a tie the horizontal curve wins. If there are fewer curves than
// maxCount, all stay.
void CPassportFinderNew::KeepLongestCentralLines( CPassportCurveArray& vertical, CPassportCurveArray& horizontal, int maxCount )
{
	size_t i = 0;
	size_t j = 0;
	while( static_cast<int>( i + j ) < maxCount ) {
		if( i == vertical.size() ) {
			if( j == horizontal.size() ) {
				break;
			}
			j++;
		} else if( j == horizontal.size() ) {
			i++;
		} else if( vertical[i]->GetPointCount() > horizontal[j]->GetPointCount() ) {
			i++;
		} else {
			j++;
		}
	}
	vertical.resize( i );
	horizontal.resize( j );
}

// The fold of a spread lies near its middle, so a margin is cut off on the left and right while
// the full height stays. At a ratio of 0.25 and a width of 800 the band would run from x = 200 to
// x = 600.
void CPassportFinderNew::FindVerticalCentralLines( IImage* map, CPassportCurveArray& lines ) const
{
	TWK_ASSERT( map != nullptr && lines.empty() && WorkingImage != nullptr );
	const int margin = PassportSteps::RoundHalfAway( WorkingRect.Width() * CentralBandMarginRatio );
	const Twk::CRect band( WorkingRect.left + margin, WorkingRect.top, WorkingRect.right - margin, WorkingRect.bottom );
	FindBandLines(
		map, band, LO_Vertical, CentralLineSearchParameter, []( const Twk::CPoint& first, const Twk::CPoint& last ) { return last.y < first.y; },
		lines );
}

// The same search turned by a quarter: the margin now comes off the height, and the band keeps the
// full width.
void CPassportFinderNew::FindHorizontalCentralLines( IImage* map, CPassportCurveArray& lines ) const
{
	TWK_ASSERT( map != nullptr && lines.empty() && WorkingImage != nullptr );
	const int margin = PassportSteps::RoundHalfAway( WorkingRect.Height() * CentralBandMarginRatio );
	const Twk::CRect band( WorkingRect.left, WorkingRect.top + margin, WorkingRect.right, WorkingRect.bottom - margin );
	FindBandLines(
		map, band, LO_Horizontal, CentralLineSearchParameter, []( const Twk::CPoint& first, const Twk::CPoint& last ) { return last.x < first.x; },
		lines );
}

// Finds candidates for the outer page sides in the whole filtered working image, not in the
// red-excess map. Find runs this once, and each fold then draws on the same two lists.
void CPassportFinderNew::FindSideLines( CPassportCurveArray& vertical, CPassportCurveArray& horizontal ) const
{
	TWK_ASSERT( WorkingImage != nullptr && vertical.empty() && horizontal.empty() );
	const Twk::CPtr<CLineFinderNewParams> params = new CLineFinderNewParams;
	params->SetSeedStrengthThreshold( SideLineEdgeStrength );
	CPassportCurveArray found;
	{
		CLineFinderNew finder;
		finder.SetParams( params.Ptr() );
		finder.Prepare( WorkingImage.Ptr(), LO_Any, nullptr );
		finder.FindLines( found );
	}
	CPassportCurveArray horizontalGroup;
	CPassportCurveArray verticalGroup;
	// The two directions are merged separately, so a horizontal piece can't be joined to a
	// vertical one at a page corner.
	for( const Twk::CPtr<IImageCurve>& curve : found ) {
		( curve->IsHorizontal() ? horizontalGroup : verticalGroup ).push_back( curve );
	}
	const Twk::CPtr<CCurvesMergerParams> mergerParams = new CCurvesMergerParams;
	const Twk::CSize size( WorkingRect.Width(), WorkingRect.Height() );
	CCurvesMerger merger;
	CPassportCurveArray mergedHorizontal;
	merger.Merge( horizontalGroup, mergerParams.Ptr(), size, mergedHorizontal );
	CPassportCurveArray mergedVertical;
	merger.Merge( verticalGroup, mergerParams.Ptr(), size, mergedVertical );
	vertical = std::move( mergedVertical );
	horizontal = std::move( mergedHorizontal );
}

} // namespace Image
