/*
 * Separates coloured objects from a page in stages that successively replace the colority map.
 * Split narrows that map to the wanted hues or suppresses the background, labels connected areas
 * in the colority and grayness maps, and lets an analyzer judge them. The labels then feed both
 * the expanded weight map and, unless the parameters fix one, a background colour averaged from
 * around the coloured areas. Rendering comes last. Codes without a hue range, or a page without
 * coloured components, leave early with a plain gray conversion.
 */
#include "image/color/ColorityLayersSplitter.h"

#include "image/color/ColorFinder.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ColorityMap.h"
#include "image/toolkit/ColorObjectsAnalyzer.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

constexpr CRGBColor White{ 255, 255, 255 };

// The result of a page without colour objects.
void SplitColorless( IImage* source, Twk::CPtr<IImage>& grayLayer, Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage )
{
	Twk::CPtr<IImage> gray = ConvertColorityToGray( source, nullptr );
	Twk::CPtr<IImage> color = GetImageServices()->CreateBlankRGBImage( source->GetImageInfo().Ptr(), White );
	// Both images exist before the first output is assigned, so a failure in creating either
	// leaves the caller's pointers as they were.
	grayLayer = gray;
	colorLayer = color;
	// The source is handed back as the cleaned image whether or not the parameters asked for one.
	cleanedImage = source;
}

// The ranges of the colority codes in order, then the parameters' own.
Twk::CArray<CHueRange> TargetHueRanges( const IColorityLayersSplittingParams& params )
{
	Twk::CArray<CHueRange> ranges;
	for( const int32_t code : params.GetColorities() ) {
		for( const int centre : GetColorityCodeHues( code ) ) {
			// 20 is the inner and 40 the outer tolerance. Codes 0 and 3 together give three
			// windows, centred at 0, 255 and 120; a code without centres adds none.
			ranges.push_back( CHueRange{ static_cast<uint8_t>( centre ), 20, 40 } );
		}
	}
	const Twk::CArray<CHueRange>& own = params.GetHueRanges();
	ranges.insert( ranges.end(), own.begin(), own.end() );
	return ranges;
}

} // namespace

Twk::CPtr<IImage> CColorityLayersSplitter::BuildTargetColorityMap( IImage* source, IImage* colorityMap, const Twk::CArray<CHueRange>& ranges )
{
	TWK_ASSERT( !ranges.empty() );
	Twk::CArray<ColorFinder::CColorRange> windows( ranges.size() );
	for( size_t i = 0; i < ranges.size(); i++ ) {
		ColorFinder::MakeColorRange( ranges[i].Hue, ranges[i].InnerTolerance, ranges[i].OuterTolerance, windows[i] );
	}
	Twk::CPtr<IImage> result;
	if( windows.size() == 1 ) {
		ColorFinder::BuildColorMask( windows[0], result, source, colorityMap );
	} else {
		ColorFinder::BuildColorMask2( windows, result, source, colorityMap );
	}
	return result;
}

CRGBColor CColorityLayersSplitter::CalculateSurroundingColor( IImage* source, const CGrayComponents& colorityComponents,
	const CGrayComponents& graynessComponents, const CGrayComponent& component )
{
	// Clipping keeps the window inside the label rows, which are indexed by page coordinates: a
	// left edge at 4 becomes 0, not -6.
	const int left = std::max( component.Rect.left - 10, 0 );
	const int top = std::max( component.Rect.top - 10, 0 );
	const int right = std::min( component.Rect.right + 10, colorityComponents.Width() );
	const int bottom = std::min( component.Rect.bottom + 10, colorityComponents.Height() );
	int64_t sums[3] = {};
	int64_t count = 0;
	const auto reader = GetRGBImageReader( source );
	for( int y = top; y < bottom; y++ ) {
		UseRow( *reader, y, [&]( const CRGBColor* pixels ) {
			const uint32_t* colorLabels = colorityComponents.LabelRow( y );
			const uint32_t* grayLabels = graynessComponents.LabelRow( y );
			for( int x = left; x < right; x++ ) {
				// Label 0 means no component, so the component itself and its neighbours, coloured
				// or gray, are kept out of the mean.
				if( colorLabels[x] == 0 && grayLabels[x] == 0 ) {
					sums[0] += pixels[x].Blue;
					sums[1] += pixels[x].Green;
					sums[2] += pixels[x].Red;
					count++;
				}
			}
		} );
	}
	if( count == 0 ) {
		return White;
	}
	// Sums and initialiser both run blue, green, red, and the division rounds down.
	return CRGBColor{ static_cast<uint8_t>( sums[0] / count ), static_cast<uint8_t>( sums[1] / count ), static_cast<uint8_t>( sums[2] / count ) };
}

void CColorityLayersSplitter::Split( IImage* source, const IColorityLayersSplittingParams* params, Twk::CPtr<IImage>& grayLayer,
	Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage )
{
	TWK_ASSERT( source != nullptr && params != nullptr );
	TWK_ASSERT( source->GetColorType() == ICT_Color );
	ColorityMap::InitTables();
	InitBlendTable();

	// Codes that give no hue range ask for no colour at all.
	const bool allColors = params->GetColorities().empty() && params->GetHueRanges().empty();
	const Twk::CArray<CHueRange> ranges = TargetHueRanges( *params );
	if( !allColors && ranges.empty() ) {
		SplitColorless( source, grayLayer, colorLayer, cleanedImage );
		return;
	}

	Twk::CPtr<IImage> graynessMap;
	Twk::CPtr<IImage> colorityMap;
	Twk::CPtr<IImage> grayLevelMap;
	{
		ColorityMap builder;
		ColorityMap::Build( builder, source, graynessMap, colorityMap, grayLevelMap );
	}
	colorityMap = allColors ? SuppressBackground( source, colorityMap.Ptr() ) : BuildTargetColorityMap( source, colorityMap.Ptr(), ranges );

	CGrayComponents colorityComponents;
	// The temporary pointer owns the checker until the end of the whole call, so the raw pointer
	// stays valid inside it.
	FindConnectedComponents( colorityMap.Ptr(), Twk::CPtr<IGrayConnectivityChecker>( new CColorityConnectivityChecker ).Ptr(),
		colorityComponents );
	if( colorityComponents.Count() == 0 ) {
		SplitColorless( source, grayLayer, colorLayer, cleanedImage );
		return;
	}
	CGrayComponents graynessComponents;
	FindConnectedComponents( graynessMap.Ptr(), Twk::CPtr<IGrayConnectivityChecker>( new CGraynessConnectivityChecker ).Ptr(),
		graynessComponents );

	// Held in a local because the analyzer is given only the raw pointer; null is allowed and
	// switches selection off below.
	const Twk::CPtr<IBinaryClassifier> classifier = params->GetColorAreaClassifier();
	CColorObjectsAnalyzer analyzer( source, colorityComponents, graynessComponents, classifier.Ptr() );
	analyzer.Analyze();

	// With a classifier on a page of frequent halos, only the selected colour
	// areas count, for the mask and for the background colour.
	const bool selectionActive = classifier != nullptr && analyzer.ShouldRemoveHalo;
	CGrayComponentSet selected( colorityComponents );
	if( selectionActive ) {
		for( const CGrayComponent& component : colorityComponents ) {
			if( analyzer.IsColorAreaSelected( &component ) ) {
				selected.Add( &component );
			}
		}
		colorityMap = BuildExpandedColorityMap( colorityComponents, graynessComponents, selected, analyzer.InterestingGrayAreas,
			colorityMap.Ptr(), graynessMap.Ptr() );
	} else {
		colorityMap =
			BuildExpandedColorityMapWithoutSelection( graynessComponents, analyzer.InterestingGrayAreas, colorityMap.Ptr(), graynessMap.Ptr() );
	}

	CRGBColor background = params->GetBackgroundColor();
	// Each area's surrounding colour is weighted by its pixel count: blue 200 around 300 pixels
	// and 240 around 100 give 84000 / 400 = 210. A colour from the parameters skips the whole
	// scan.
	if( !params->HasBackgroundColor() ) {
		int64_t sums[3] = {};
		int64_t count = 0;
		for( const CGrayComponent& component : colorityComponents ) {
			// Without this skip, areas left unselected would still tint the background.
			if( selectionActive && !selected.Has( &component ) ) {
				continue;
			}
			const CRGBColor color = CalculateSurroundingColor( source, colorityComponents, graynessComponents, component );
			sums[0] += int64_t{ color.Blue } * component.PixelCount;
			sums[1] += int64_t{ color.Green } * component.PixelCount;
			sums[2] += int64_t{ color.Red } * component.PixelCount;
			count += component.PixelCount;
		}
		// The count stays 0 when selection is active and no area was chosen; white then avoids a
		// division by zero.
		background = count == 0 ? White
								: CRGBColor{ static_cast<uint8_t>( sums[0] / count ), static_cast<uint8_t>( sums[1] / count ),
									  static_cast<uint8_t>( sums[2] / count ) };
	}

	// The caller's outputs are passed on only here, so a failure in an earlier stage leaves them
	// untouched.
	RenderLayers( source, grayLevelMap.Ptr(), colorityMap.Ptr(), background, grayLayer, colorLayer, cleanedImage,
		params->IsCleanedImageNeeded() );
}

} // namespace Image
