/*
 * Decides which colour areas of a page are selected. Analyze comes first: it chooses the
 * interesting gray areas, paints them as a black-white image and has every colour area measured
 * against them. From these records it picks the sure stamp areas, judges whether halos are
 * frequent and has the remaining areas related to the stamps. IsColorAreaSelected then answers
 * from the stored records and asks the classifier only about areas that are not sure. The pixel
 * limits scale with the image resolution.
 */
#include "image/toolkit/ColorObjectsAnalyzer.h"

#include "image/model/ImageInfo.h"
#include "image/models/BinaryClassifier.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

CColorObjectsAnalyzer::CColorObjectsAnalyzer( IImage* image, const CGrayComponents& colorityComponents,
	const CGrayComponents& graynessComponents, IBinaryClassifier* classifier ) :
	Source( image ),
	ColorityComponents( colorityComponents ),
	GraynessComponents( graynessComponents ),
	Classifier( classifier ),
	InterestingGrayAreas( graynessComponents )
{
	// Both component maps must cover exactly the image, because the methods below read their label
	// rows with the same x and y.
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( colorityComponents.Width() == info->GetWidth() && colorityComponents.Height() == info->GetHeight() );
	TWK_ASSERT( graynessComponents.Width() == info->GetWidth() && graynessComponents.Height() == info->GetHeight() );
	xResolution = info->GetHorizontalResolution();
	yResolution = info->GetVerticalResolution();
}

CColorObjectsAnalyzer::~CColorObjectsAnalyzer() = default;

// The limit is k pixels at resolution 300 and grows linearly with the resolution, rounded down: at
// 200, k = 10 gives 6 and k = 500 gives 333. For 200 by 100 the mean is about 141.4, and k = 10
// gives 4.
int64_t CColorObjectsAnalyzer::AreaThreshold( int k ) const
{
	if( xResolution == yResolution ) {
		return int64_t{ xResolution } * k / 300;
	}
	// Unequal resolutions: the side of a square pixel of the same area.
	const double resolution = std::sqrt( static_cast<double>( xResolution ) * static_cast<double>( yResolution ) );
	return static_cast<int64_t>( std::floor( resolution * k / 300 ) );
}

// True when over 70 % of the gray pixels lie on colour areas and the touched colour areas together
// differ in size from the gray area by more than a third of it. For 100 gray pixels with 80
// covered, colour areas of 400 pixels give true, while 120 give false because the sizes are close.
bool CColorObjectsAnalyzer::LiesInColorAreas( const CGrayComponent& grayArea, Twk::CArray<int32_t>& seen ) const
{
	const uint32_t grayLabel = static_cast<uint32_t>( grayArea.Index ) + 1;
	int64_t covered = 0;
	int64_t colorPixels = 0;
	for( int y = grayArea.Rect.top; y < grayArea.Rect.bottom; y++ ) {
		const uint32_t* grayLabels = GraynessComponents.LabelRow( y );
		const uint32_t* colorLabels = ColorityComponents.LabelRow( y );
		for( int x = grayArea.Rect.left; x < grayArea.Rect.right; x++ ) {
			const uint32_t colorLabel = colorLabels[x];
			// The box may also hold pixels of other gray areas, so the label is compared before
			// anything is counted.
			if( grayLabels[x] != grayLabel || colorLabel == 0 ) {
				continue;
			}
			covered++;
			// Adds the full size of a colour area once per gray area, including its pixels outside
			// the box. The marks are gray indexes, so the caller can reuse one array that starts
			// at -1.
			if( seen[colorLabel] != grayArea.Index ) {
				seen[colorLabel] = grayArea.Index;
				colorPixels += ColorityComponents.Record( colorLabel )->PixelCount;
			}
		}
	}
	const int64_t pixels = grayArea.PixelCount;
	return 10 * covered > 7 * pixels && 3 * std::abs( pixels - colorPixels ) > pixels;
}

Twk::CPtr<IImage> CColorObjectsAnalyzer::PaintInterestingGrayAreas() const
{
	const Twk::CPtr<IImage> image = GetImageServices()->CreateBWMemoryImage( Source->GetImageInfo().Ptr() );
	const auto writer = GetTypedImageWriter<CRleStroke>( image.Ptr() );
	const int width = GraynessComponents.Width();
	for( int y = 0; y < GraynessComponents.Height(); y++ ) {
		CRleStroke* out = writer->GetLineBuffer( y );
		const uint32_t* labels = GraynessComponents.LabelRow( y );
		int x = 0;
		while( x < width ) {
			if( !InterestingGrayAreas.HasLabel( labels[x] ) ) {
				x++;
				continue;
			}
			const int start = x;
			// The run goes on across neighbouring interesting areas, since only membership
			// matters. The width test comes first so that no label past the row is read.
			while( x < width && InterestingGrayAreas.HasLabel( labels[x] ) ) {
				x++;
			}
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*out++ = RleTerminator;
		// A row without interesting pixels is committed too, with the terminator alone.
		writer->CommitLine( y, out );
		writer->ReleaseLine( y );
	}
	return image;
}

// Touching means a colour pixel in the gray area's box widened by 2, not contact between the
// shapes. Colour areas under the minimum size are ignored, as are the sure stamps.
bool CColorObjectsAnalyzer::TouchesUncertainColorArea( const CGrayComponent& grayArea, const CGrayComponentSet& sureStampAreas ) const
{
	const int64_t minimum = AreaThreshold( 10 );
	const int left = std::max( grayArea.Rect.left - 2, 0 );
	const int top = std::max( grayArea.Rect.top - 2, 0 );
	const int right = std::min( grayArea.Rect.right + 2, ColorityComponents.Width() );
	const int bottom = std::min( grayArea.Rect.bottom + 2, ColorityComponents.Height() );
	for( int y = top; y < bottom; y++ ) {
		const uint32_t* labels = ColorityComponents.LabelRow( y );
		for( int x = left; x < right; x++ ) {
			const uint32_t label = labels[x];
			if( label != 0 && !sureStampAreas.HasLabel( label ) && ColorityComponents.Record( label )->PixelCount >= minimum ) {
				return true;
			}
		}
	}
	return false;
}

void CColorObjectsAnalyzer::Analyze()
{
	// Interesting gray areas: large enough and not mostly colour of another size.
	const int64_t grayMinimum = AreaThreshold( 10 );
	// Starts from an empty set, so that a repeated call does not keep earlier choices.
	InterestingGrayAreas = CGrayComponentSet( GraynessComponents );
	{
		Twk::CArray<int32_t> seen( static_cast<size_t>( ColorityComponents.Count() ) + 1, -1 );
		for( const CGrayComponent& grayArea : GraynessComponents ) {
			if( grayArea.PixelCount >= grayMinimum && !LiesInColorAreas( grayArea, seen ) ) {
				InterestingGrayAreas.Add( &grayArea );
			}
		}
	}
	const Twk::CPtr<IImage> interestingImage = PaintInterestingGrayAreas();
	ColorAreaFeatures::CalculateColorAreaRecords( Source.Ptr(), ColorityComponents, GraynessComponents, InterestingGrayAreas,
		interestingImage.Ptr(), ColorAreaRecords );

	// Sure stamp areas and their hues.
	const int64_t lonelyMinimum = AreaThreshold( 30 );
	const int64_t largeMinimum = AreaThreshold( 500 );
	CGrayComponentSet sureStampAreas( ColorityComponents );
	uint8_t sureHueFlags = 0;
	for( const CGrayComponent& colorArea : ColorityComponents ) {
		const CColorAreaRecord& record = ColorAreaRecords.at( &colorArea );
		// An area is sure if it has no interesting gray area near it, or if it is large and at
		// most half of its pixels are near one. At resolution 300 the sizes must exceed 30 and 500
		// pixels.
		const bool lonely = record.PixelCount > lonelyMinimum && record.NearGrayAreas.empty();
		// The size test stands first, so a count of zero does not reach the division.
		const bool large = record.PixelCount > largeMinimum && record.NearGrayPixelCount * 100.0 / record.PixelCount <= 50.0;
		if( lonely || large ) {
			sureStampAreas.Add( &colorArea );
			sureHueFlags |= record.HueFlags;
		}
	}

	// Halos are frequent when more than a quarter of the interesting gray
	// areas touch an uncertain colour area.
	int64_t total = 0;
	int64_t touching = 0;
	for( const CGrayComponent& grayArea : GraynessComponents ) {
		if( InterestingGrayAreas.Has( &grayArea ) ) {
			total++;
			touching += TouchesUncertainColorArea( grayArea, sureStampAreas ) ? 1 : 0;
		}
	}
	// Equals touching / total > 1/4 without dividing: of 20 areas, 5 touching give false and 6
	// give true. No interesting areas give false.
	ShouldRemoveHalo = total < 4 * touching;

	// Runs last because every area is compared with the complete set of sure stamps and their
	// joined hue flags.
	ColorAreaFeatures::MarkColorAreaRecords( ColorityComponents, ColorityComponents.Width(), ColorityComponents.Height(), sureStampAreas,
		sureHueFlags, ColorAreaRecords );
}

// The records are keyed by component address, so the pointer must come from the colority map that
// was analysed, and Analyze must have run.
bool CColorObjectsAnalyzer::IsColorAreaSelected( const CGrayComponent* component ) const
{
	const auto found = ColorAreaRecords.find( component );
	TWK_ASSERT( found != ColorAreaRecords.end() );
	if( found->second.Sure != 0 ) {
		return true;
	}
	// A classifier is required only from here on; sure areas are answered without one.
	TWK_ASSERT( Classifier != nullptr );
	Twk::CArray<CClassifierFeature> features;
	ColorAreaFeatures::Calculate( found->second, features );
	// The class -1 is the one that selects the area; any other answer rejects it.
	return Classifier->Classify( features ) == -1;
}

} // namespace Image
