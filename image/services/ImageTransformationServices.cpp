// The transformation-services facade: argument checks and the hand-over to
// each operation's worker; histograms, the painting of black-white pages and
// the cutting and pasting of patches are done here.
#include "image/transform/ImageTransformationServices.h"
#include "image/model/ImageSize.h"

#include "image/binarization/BinarizationResult.h"
#include "image/binarization/GarbageRemovalColorTransformer.h"
#include "image/binarization/Inpainting.h"
#include "image/binarization/RecLineBinarizer.h"
#include "image/color/ChromaGamutFit.h"
#include "image/color/ColorFinder.h"
#include "image/color/ColorityLayersSplitter.h"
#include "image/color/ImageColorityAdjuster.h"
#include "image/contours/ContourSmoother.h"
#include "image/filters/DistanceTransformer.h"
#include "image/filters/DynamicRangeCalculator.h"
#include "image/filters/TextureFilterFetchers.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleImageData.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/quality/FastQualityDetectorOld.h"
#include "image/quality/ImageColorTypeDetector.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/text/TextMaskColorSplit.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/ConnectedAreas.h"
#include "image/toolkit/GarbageSizeCalculator.h"
#include "image/toolkit/HistogramCalculator.h"
#include "image/transform/Algorithm.h"
#include "image/transform/ImageSizeReduction.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/NeighbourStretchers.h"
#include "image/transform/PerspectiveMatrix.h"
#include "image/transform/StretchTwiceAndSmooth.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"


#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace Image {

namespace {

// resolution x side / ownSide rounded half up, at least 1; 0 stays 0.
int ScaledResolution( int resolution, int side, int ownSide )
{
	// Answered first so that the lower bound of 1 below cannot turn an unset 0 into a stated
	// resolution.
	if( resolution == 0 ) {
		return 0;
	}
	// Doubling both terms and adding ownSide rounds to the nearest in integers: 200 dpi with a
	// side cut from 1000 to 333 gives 134200 / 2000 = 67. The product is taken in 64 bits because
	// resolution times side can pass the int range. ownSide must not be 0.
	return static_cast<int>( std::max<int64_t>( 1, ( int64_t{ resolution } * side * 2 + ownSide ) / ( 2 * int64_t{ ownSide } ) ) );
}

// The null test stands first so that the colour type is never asked of a null pointer. It serves
// masks as well as pages.
void CheckBlackWhite( IImage* image )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
}

// A rectangle of 64-bit sides, so that host rectangles near the int range
// can be shrunk and clipped without overflow.
struct CWideRect {
	int64_t Left, Top, Right, Bottom;

	// Inverted sides count as empty, which is the form in which Intersect returns two rectangles
	// that do not meet.
	bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
	// Nothing is normalised here: 0..10 cut with 20..30 gives Left 20 and Right 10, so callers
	// test IsEmpty before using the sides.
	CWideRect Intersect( const CWideRect& other ) const
	{
		return CWideRect{ std::max( Left, other.Left ), std::max( Top, other.Top ), std::min( Right, other.Right ), std::min( Bottom, other.Bottom ) };
	}
	// Only for rectangles inside an image.
	Twk::CRect Narrow() const
	{
		// The emptiness test comes before the casts, so inverted sides become a default rectangle
		// and are never narrowed to int.
		return IsEmpty() ? Twk::CRect() : Twk::CRect( static_cast<int>( Left ), static_cast<int>( Top ), static_cast<int>( Right ), static_cast<int>( Bottom ) );
	}
};

// An empty rectangle is not assigned; the region is then handed back just as it was created.
Twk::CPtr<IRegion> RectRegion( const Twk::CRect& rect )
{
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	if( !rect.IsEmpty() ) {
		region->AssignRect( rect );
	}
	return region;
}

// Pixels of one row of an image of that kind.
template<class T>
void CountRows( IImage* image, const std::function<void( const T* row, int width )>& count )
{
	// T has to match the image's colour type; the callers check the type first and pick T by it.
	const Twk::CSize size = ImageSizeOf( image );
	const auto reader = GetTypedImageReader<T>( image );
	for( int y = 0; y < size.cy; y++ ) {
		const T* row = reader->GetLine( y );
		count( row, size.cx );
		// Each row is released before the next one is fetched, so count must finish with the
		// pointer before it returns and must not keep it.
		reader->ReleaseLine( y );
	}
}

// The black-white page painted over in its majority colour: the count is taken
// on counted, the painting done on painted.
Twk::CPtr<IImage> PaintBlackWhite( IImage* image, IRegion* painted, IRegion* counted )
{
	const int64_t black = GetBlackPixelCountInRegion( image, counted );
	const int64_t area = counted->GetArea();
	// White wins a tie: of 10 pixels, 5 black ones give white and 6 give black. With an odd area
	// the half is rounded up, so 6 black of 11 still give white. An empty count also gives white.
	const CBlankImageColor color = black <= ( area + 1 ) / 2 ? WhiteBlankImageColor : BlackBlankImageColor;
	const Twk::CPtr<IPaintRegions> paintRegions = CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	paintRegions->Add( painted, color );
	return PaintImage( image, paintRegions.Ptr(), nullptr );
}

// The gray image that the quality estimate reads: a gray image itself, an
// RGB image's gray conversion; black-white images are refused.
Twk::CPtr<IImage> GrayForQuality( IImage* image )
{
	// A gray image comes back as another reference to the caller's own object, not as a copy, so
	// the result is for reading.
	TWK_ASSERT( image != nullptr && image->GetColorType() != ICT_BlackWhite );
	return image->GetColorType() == ICT_Color ? ConvertColorityToGray( image, nullptr ) : Twk::CPtr<IImage>( image );
}

// The class declares no fields, so the one registered instance carries nothing from one call to
// the next. Short operations are written in place and the longer ones follow the registration
// below.
class CImageTransformationServices : public IImageTransformationServices {
public:
	int GetScaleDownTwiceResolution( int resolution ) override
	{
		// The transformer itself is asked, so the rounding rule for the halved resolution is kept
		// in one place and not repeated here.
		return CreateObject<IImageTransformerResolution>( u"Image.ScaleDownTwiceTransformer" )->GetResultResolution( resolution );
	}
	int GetStretchTwiceResolution( int resolution ) override
	{
		return CreateObject<IImageTransformerResolution>( u"Image.StretchTwiceTransformer" )->GetResultResolution( resolution );
	}
	uint32_t CalculateGarbageSize( IImage* image ) override;
	void BinarizeRecLine( Twk::CPtr<IBinarizationResult>& result, IImage* image, IBinarizationParams* params,
		const Twk::CUnicodeString& dumpFolder ) override
	{
		CRecLineBinarizer binarizer( image, params, dumpFolder );
		binarizer.Binarize( result );
	}
	void CalculateDynamicRange( IImage* image, IRegion* region, const Twk::CArray<Twk::CPtr<IRegion>>& regions, CBlankImageColor& low,
		CBlankImageColor& high ) override;
	CBlankImageColor AdjustColorLevels( const CBlankImageColor& color, const CBlankImageColor& blackLevel,
		const CBlankImageColor& whiteLevel ) override;
	int DetectImageColorType( IImage* image, IImage* second, int flag, IRegion* region, int thresholdA, int thresholdB ) override
	{
		CImageColorTypeDetector detector( image, second, region, thresholdA, thresholdB );
		// Only the lowest bit of flag counts: 1 and 3 pass true, 0 and 2 pass false.
		return detector.DetectColorType( ( flag & 1 ) != 0 );
	}
	int DetectImageColorType( IImageDocument* document, int flag, IRegion* region, int thresholdA, int thresholdB ) override
	{
		// Same reading of flag as in the image overload; the detector is built on the document,
		// and there is no second image.
		CImageColorTypeDetector detector( document, region, thresholdA, thresholdB );
		return detector.DetectColorType( ( flag & 1 ) != 0 );
	}
	int AdjustImageColority( IImage* image, IRegion* region ) override
	{
		TWK_ASSERT( image != nullptr );
		return CImageColorityAdjuster( image ).GetColorityInRegion( region );
	}
	Twk::CPtr<IImage> FilterTexture( IImage* image, IRegion* region ) override;
	void CalculateHistogram( IImage* image, int channel, THistogram256& histogram ) override;
	void CalculateRGBHistograms( IImage* image, THistogram256& red, THistogram256& green, THistogram256& blue ) override;
	Twk::CPtr<IImage> InpaintImage( IImage* image, IImage* mask, bool isMaskOfKeptPixels, int maskPreparation, int threadCount ) override
	{
		TWK_ASSERT( image != nullptr );
		// The mask's colour type and presence are checked before Inpaint sees it; the image may be
		// of another colour type, as it is only tested for null.
		CheckBlackWhite( mask );
		return Inpaint( GetImageServices().Ptr(), image, mask, isMaskOfKeptPixels, maskPreparation, threadCount );
	}
	Twk::CPtr<IImage> RemoveColorGarbage( IImage* image, Twk::CArray<Twk::CRect>& rects ) override
	{
		// The namespace has to be spelled out: the plain name would find this very method, which
		// takes the same arguments, and the call would recurse without end.
		return Image::RemoveColorGarbage( image, rects );
	}
	Twk::CPtr<IImage> PaintOverRegions( IImage* image, IImage* mask, const Twk::CRect& rect, int mode ) override;
	void SplitColorityLayers( IImage* image, IColorityLayersSplittingParams* params, Twk::CPtr<IImage>& grayLayer,
		Twk::CPtr<IImage>& colorLayer, Twk::CPtr<IImage>& cleanedImage ) override
	{
		TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color && params != nullptr );
		// The blend table is filled once per process, before the first split.
		CColorityLayersSplitter::InitBlendTable();
		CColorityLayersSplitter::Split( image, params, grayLayer, colorLayer, cleanedImage );
	}
	Twk::CPtr<IImage> FindColors( IImage* image, const uint8_t color[3] ) override
	{
		// An array parameter is really a pointer, so the compiler does not check its length: the
		// caller must supply three bytes, the last not below the middle one. The null test must
		// precede the indexing.
		TWK_ASSERT( image != nullptr && color != nullptr && color[2] >= color[1] );
		ColorFinder::CColorRange range;
		Twk::CPtr<IImage> result;
		ColorFinder::FindColor( range, result, image, color, nullptr );
		return result;
	}
	Twk::CPtr<IImage> StretchTwiceAndSmooth( IImage* grayImage, IImage* blackWhiteImage ) override
	{
		const Twk::CPtr<CStretchTwiceAndSmoothFetcher> fetcher( new CStretchTwiceAndSmoothFetcher( grayImage, blackWhiteImage ) );
		// The fetcher supplies both the description of the result and its pixels, so size and
		// resolution are not worked out a second time here.
		return GetImageServices()->CreateCachedRLEImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() );
	}
	Twk::CPtr<IImage> SmoothBWContours( IImage* image, int optionA, unsigned int scale, double sigma, double cutoff, int optionB ) override;
	void GetBWConnectedAreas( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions ) override
	{
		CheckBlackWhite( image );
		// The caller must pass an empty array; results of an earlier call are not appended to.
		TWK_ASSERT( regions.empty() );
		BuildConnectedAreasTree( image, regions, 0 );
	}
	Twk::CPtr<IImage> ReduceImageSize( IImage* image, const Twk::CSize& box, ICompoundCoordinatesConverter* chain ) override
	{
		// Qualified for the same reason as in RemoveColorGarbage: the plain name is this method.
		return Image::ReduceImageSize( image, box, chain );
	}
	int DetectQuality( IImage* image, int share, int step, const Twk::CRect& rect ) override
	{
		// The temporary that holds the gray image lives until the whole expression ends, so the
		// raw pointer stays valid throughout Analyze.
		return FastQualityDetectorOld::Analyze( GrayForQuality( image ).Ptr(), share, step, rect );
	}
	int DetectQuality( IImage* image, int share, int step, int marginPercentage ) override
	{
		return FastQualityDetectorOld::Estimate( GrayForQuality( image ).Ptr(), share, step, marginPercentage );
	}
	Twk::CPtr<IImage> RemoveGarbageByColor( IImage* image, IImage* blackWhiteImage, IGarbageRemovalParams* params ) override
	{
		return Image::RemoveGarbageByColor( image, blackWhiteImage, params );
	}
	void CalculatePerspectiveMatrix( const Twk::CArray<Drennix::Geometry::CFPoint>& source,
		const Twk::CArray<Drennix::Geometry::CFPoint>& target, double matrix[9] ) override
	{
		Image::CalculatePerspectiveMatrix( source, target, matrix );
	}
	Twk::CPtr<IImage> StretchBWToGray( IImage* image, const Twk::CSize& size ) override
	{
		CheckBlackWhite( image );
		const Twk::CSize own = ImageSizeOf( image );
		// Sides may shrink or stay but not grow. The same check guarantees that own.cx and own.cy
		// are at least 1, which ScaledResolution needs because it divides by them.
		TWK_ASSERT( size.cx >= 1 && size.cy >= 1 && size.cx <= own.cx && size.cy <= own.cy );
		// The source's info with the size, each resolution scaled by its side.
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		// A separate info object takes the changes, so the source image keeps its own size and
		// resolutions.
		const Twk::CPtr<CImageInfo> resultInfo( new CImageInfo( info.Ptr(), false ) );
		resultInfo->SetWidth( size.cx );
		resultInfo->SetHeight( size.cy );
		// Each axis is scaled by itself, so an uneven reduction gives unequal resolutions: a 2000
		// x 3000 page at 300 dpi brought to 1000 x 1000 is marked 150 by 100.
		resultInfo->SetHorizontalResolution( ScaledResolution( info->GetHorizontalResolution(), size.cx, own.cx ) );
		resultInfo->SetVerticalResolution( ScaledResolution( info->GetVerticalResolution(), size.cy, own.cy ) );
		const Twk::CPtr<CRleGrayscaleStretcher> fetcher( new CRleGrayscaleStretcher( image, size.cx, size.cy ) );
		return GetImageServices()->CreateCachedGrayImage( resultInfo.Ptr(), fetcher.Ptr() );
	}
	Twk::CPtr<IImage> CreateBWEdgeImage( IImage* image ) override
	{
		CheckBlackWhite( image );
		Twk::CPtr<IImage> result;
		CBWImageHelper( image ).CreateEdgeImage( result, false );
		return result;
	}
	void CalculateDistanceTransform( IImage* image, int metric, Twk::CArray<Twk::CArray<double>>& distances ) override
	{
		CheckBlackWhite( image );
		CDistanceTransformer().Calculate( image, metric, distances );
	}
	void CalculateDistanceTransformWithLabels( IImage* image, int metric, Twk::CArray<Twk::CArray<double>>& distances,
		Twk::CArray<Twk::CArray<int32_t>>& labels ) override
	{
		CheckBlackWhite( image );
		CDistanceTransformer().CalculateWithLabels( image, metric, distances, labels );
	}
	void SplitTextMaskByColor( IImage* image, IImage* mask, int value, std::list<Twk::CPtr<IColorTextMask>>& masks ) override;
	void CountBWConnectedAreas( IImage* image, int& count ) override;
	Twk::CPtr<IImage> TransposeBWImage( IImage* image ) override
	{
		CheckBlackWhite( image );
		const Twk::CPtr<IAlgorithm> transposing = CreateAlgorithm( u"Image.BWImageTransposingTransformer", nullptr );
		return ApplyAlgorithm( image, transposing.Ptr(), nullptr );
	}
};

Twk::CSingletonHolder<CImageTransformationServices> servicesHolder;
// The class sits in an unnamed namespace, so other code reaches it through this registered name.
// GetImageTransformationServices asks for the same string, and the two must be changed together.
TWK_REGISTER_SINGLETON( CImageTransformationServices, u"Image.ImageTransformationServices", servicesHolder );

uint32_t CImageTransformationServices::CalculateGarbageSize( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	if( image->GetColorType() != ICT_BlackWhite ) {
		// Gray and colour images are not an error here: they get the largest 32-bit value, which
		// callers have to tell apart from a real size.
		return 0xFFFFFFFF;
	}
	CGarbageSizeCalculator calculator( image );
	// The calculation has to run before GetResult is read.
	calculator.Calculate();
	return static_cast<uint32_t>( calculator.GetResult() );
}

void CImageTransformationServices::CalculateDynamicRange( IImage* image, IRegion* region, const Twk::CArray<Twk::CPtr<IRegion>>& regions,
	CBlankImageColor& low, CBlankImageColor& high )
{
	TWK_ASSERT( image != nullptr && region != nullptr );
	// Without regions, or on a black-white page, the full range is returned and no pixel is read.
	// The region argument must still be non-null, since it is checked before this.
	if( image->GetColorType() == ICT_BlackWhite || regions.empty() ) {
		low = LevelColor( 0 );
		high = LevelColor( 255 );
		return;
	}
	// The histograms count only pixels inside the image.
	const Twk::CSize size = ImageSizeOf( image );
	// The clipping is done on a clone because Intersect changes the region it is called on, and
	// the caller's region must stay as it was.
	const Twk::CPtr<IRegion> mask = region->Clone();
	mask->Intersect( Twk::CRect( 0, 0, size.cx, size.cy ) );
	const CHistogramCalculator histograms( image );
	// The record only borrows: mask, regions and histograms are held as plain pointers, so they
	// must outlive it. All of them last until the method returns.
	const CDynamicRangeRecord record{ image, mask.Ptr(), &regions, &histograms };
	THistogram maskHistogram;
	histograms.CalculateRegionHistogram( mask.Ptr(), maskHistogram );
	SmoothHistogram( maskHistogram );
	THistogram areaHistogram;
	// The second histogram is taken through the record, the first straight from the clipped mask.
	// Both are smoothed before the levels are derived from them.
	CalculateRegionHistogram( record, areaHistogram );
	SmoothHistogram( areaHistogram );
	int lowLevel = 0;
	int highLevel = 255;
	CalculateDynamicRangeFromHistogram( record, maskHistogram, areaHistogram, lowLevel, highLevel );
	// The low level is held at 70 or below and the high one at 210 or above, so the two stay at
	// least 140 apart: 90 and 180 become 70 and 210, while 30 and 240 pass unchanged.
	low = LevelColor( std::min( lowLevel, 70 ) );
	high = LevelColor( std::max( highLevel, 210 ) );
}

CBlankImageColor CImageTransformationServices::AdjustColorLevels( const CBlankImageColor& color, const CBlankImageColor& blackLevel,
	const CBlankImageColor& whiteLevel )
{
	// Gray is stored inverted, so 255 for black and 0 for white describe the full range. Returning
	// early spares the colour the rounding of a conversion there and back.
	if( blackLevel.Gray == 255 && whiteLevel.Gray == 0 ) {
		return color;
	}
	// These two ColorRef values pass through untouched. Their top byte is not zero, whereas the
	// ColorRef built below has a zero top byte, so an adjusted colour cannot be mistaken for
	// either.
	if( color.ColorRef == 0xFFFFFFFFu || color.ColorRef == 0xFEFFFFFFu ) {
		return color;
	}
	// The inverted levels are turned back to brightness: stored grays of 215 and 35 give black 40
	// and white 220, hence a range of 180.
	const int black = 255 - blackLevel.Gray;
	const int range = ( 255 - whiteLevel.Gray ) - black;
	// The range divides the luma below, so zero must be refused; a negative one would turn the
	// scale upside down.
	if( range < 1 ) {
		TWK_INTERNAL_ERROR( "the white level is not above the black level" );
	}
	const int b = color.Rgb.Blue;
	const int g = color.Rgb.Green;
	const int r = color.Rgb.Red;
	// Fixed point with 15 fractional bits. The weights add up to zero, so a neutral colour gives
	// exactly 128. The constant is 128 x 32768 + 16383; one less than a half keeps the largest
	// result at 255, so the cast to a byte loses nothing.
	const int cb = ( 16384 * b - 10855 * g - 5529 * r + 4210687 ) >> 15;
	const int cr = ( 16384 * r - 13720 * g - 2664 * b + 4210687 ) >> 15;
	// The weights add up to 32768, so equal red, green and blue come out as that same value; 16384
	// is the half for rounding.
	const int y = ( 9798 * r + 19235 * g + 3735 * b + 16384 ) >> 15;
	// Only the luma is stretched, the chroma is kept. With black 40 and range 180, luma 130
	// becomes 90 x 255 / 180 = 127, and luma 30 falls below black and is clamped to 0.
	const uint8_t ycc[3] = { static_cast<uint8_t>( std::clamp( ( y - black ) * 255 / range, 0, 255 ) ), static_cast<uint8_t>( cb ),
		static_cast<uint8_t>( cr ) };
	uint8_t bgr[3];
	double scale = 1.0;
	// Stretched luma with unchanged chroma may lie outside what RGB can express, so the chroma is
	// scaled to fit on the way back to bytes.
	GetChromaScaleToFitGamut( ycc, bgr, scale );
	CBlankImageColor result = color;
	result.Rgb = CRGBColor{ bgr[0], bgr[1], bgr[2] };
	// The bytes run blue, green, red; ColorRef holds blue in bits 16 to 23 and red in the lowest
	// byte. Every form of the colour is rebuilt from the same three bytes so that they agree.
	result.ColorRef = ( uint32_t{ bgr[0] } << 16 ) | ( uint32_t{ bgr[1] } << 8 ) | bgr[2];
	result.Gray = static_cast<CGrayColor>( 255 - ( ( 9798 * bgr[2] + 19235 * bgr[1] + 3735 * bgr[0] + 16384 ) >> 15 ) );
	// Gray is inverted, so 1 marks a light colour: luma 129 gives gray 126 and 1, luma 128 gives
	// gray 127 and 0. LevelColor draws the line at the same place.
	result.BlackWhite = result.Gray < 127 ? 1u : 0u;
	return result;
}

Twk::CPtr<IImage> CImageTransformationServices::FilterTexture( IImage* image, IRegion* region )
{
	TWK_ASSERT( image != nullptr && region != nullptr );
	const Twk::CSize size = ImageSizeOf( image );
	// The region has to lie wholly inside the page; it is not clipped here as it is in
	// CalculateDynamicRange.
	TWK_ASSERT( Twk::CRect( 0, 0, size.cx, size.cy ).Contains( region->GetBoundingRect() ) );
	switch( image->GetColorType() ) {
		case ICT_BlackWhite:
			// The caller gets another reference to the same image, not a copy.
			return Twk::CPtr<IImage>( image );
		case ICT_Gray: {
			const Twk::CPtr<CFilterTextureGrayImageFetcher> fetcher( new CFilterTextureGrayImageFetcher( image, region ) );
			// The source's info is passed on as it is, so the result keeps the page's size and
			// resolutions.
			return GetImageServices()->CreateCachedGrayImage( image->GetImageInfo().Ptr(), fetcher.Ptr() );
		}
		case ICT_Color: {
			const Twk::CPtr<CFilterTextureRGBImageFetcher> fetcher( new CFilterTextureRGBImageFetcher( image, region ) );
			return GetImageServices()->CreateCachedRGBImage( image->GetImageInfo().Ptr(), fetcher.Ptr() );
		}
	}
	// Each case above returns, so control arrives here only with a colour type outside the three.
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

void CImageTransformationServices::CalculateHistogram( IImage* image, int channel, THistogram256& histogram )
{
	TWK_ASSERT( image != nullptr );
	const TImageColorType type = image->GetColorType();
	// The channel is checked for colour images alone; a gray image has one histogram and ignores
	// it.
	TWK_ASSERT( type == ICT_Gray || ( type == ICT_Color && channel >= 0 && channel <= 3 ) );
	// Cleared first because the rows only add to the bins; otherwise counts from an earlier call
	// would remain.
	std::fill( std::begin( histogram ), std::end( histogram ), 0u );
	if( type == ICT_Gray ) {
		CountRows<CGrayColor>( image, [&histogram]( const CGrayColor* row, int width ) {
			for( int x = 0; x < width; x++ ) {
				// Gray pixels are stored inverted, so the subtraction puts black in bin 0 and
				// white in bin 255, the same direction as the colour channels.
				histogram[255 - row[x]]++;
			}
		} );
		return;
	}
	CountRows<CRGBColor>( image, [&histogram, channel]( const CRGBColor* row, int width ) {
		for( int x = 0; x < width; x++ ) {
			const CRGBColor& p = row[x];
			switch( channel ) {
				case 0:
					histogram[p.Red]++;
					break;
				case 1:
					histogram[p.Green]++;
					break;
				case 2:
					histogram[p.Blue]++;
					break;
				default:
					// Channel 3 counts luma. The weights add up to 32768, so white gives (255 x
					// 32768 + 16384) >> 15 = 255 and the index stays within the 256 bins.
					histogram[( 9798 * p.Red + 19235 * p.Green + 3735 * p.Blue + 16384 ) >> 15]++;
					break;
			}
		}
	} );
}

void CImageTransformationServices::CalculateRGBHistograms( IImage* image, THistogram256& red, THistogram256& green, THistogram256& blue )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	// The three arrays must be distinct: one array passed for two channels would collect the
	// counts of both. All are filled in a single pass over the page.
	for( THistogram256* histogram : { &red, &green, &blue } ) {
		std::fill( std::begin( *histogram ), std::end( *histogram ), 0u );
	}
	CountRows<CRGBColor>( image, [&]( const CRGBColor* row, int width ) {
		for( int x = 0; x < width; x++ ) {
			red[row[x].Red]++;
			green[row[x].Green]++;
			blue[row[x].Blue]++;
		}
	} );
}

// Mode 0 repaints the whole clipped rectangle; mode 1 spares a frame 3 pixels wide along the given
// rectangle and repaints its inside. Black-white pages are filled with one colour, the others are
// worked on as a cut-out patch that is pasted back.
Twk::CPtr<IImage> CImageTransformationServices::PaintOverRegions( IImage* image, IImage* mask, const Twk::CRect& rect, int mode )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CSize size = ImageSizeOf( image );
	const CWideRect page{ 0, 0, size.cx, size.cy };
	const CWideRect given{ rect.left, rect.top, rect.right, rect.bottom };
	const CWideRect clipped = given.Intersect( page );
	// With nothing of the rectangle on the page, the caller's own image is returned.
	if( clipped.IsEmpty() ) {
		return Twk::CPtr<IImage>( image );
	}
	const Twk::CRect r = clipped.Narrow();
	// The frame is measured on the given rectangle, not on the clipped one, so an edge that lies
	// outside the page needs no frame. On a page 100 wide, -10..50 shrinks to -7..47 and is
	// clipped to 0..47: no frame on the left, 3 pixels on the right.
	const Twk::CRect inner = CWideRect{ given.Left + 3, given.Top + 3, given.Right - 3, given.Bottom - 3 }.Intersect( clipped ).Narrow();
	const TImageColorType type = image->GetColorType();
	if( mode == 1 ) {
		// A rectangle of 6 pixels or fewer in either direction is all frame, so mode 1 has nothing
		// to paint.
		if( inner.IsEmpty() ) {
			return Twk::CPtr<IImage>( image );
		}
		// Equality needs the given rectangle to reach at least 3 pixels beyond the page on every
		// side. No frame is left to take a colour from, so the colour is asked of the page as a
		// whole.
		if( inner == r ) {
			// The whole page is covered: a blank page of its colour.
			const Twk::CPtr<IImageServices> services = GetImageServices();
			const CBlankImageColor color = services->GetRegionColor( image, true, nullptr );
			const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
			switch( type ) {
				case ICT_BlackWhite:
					return services->CreateBlankBWImage( info.Ptr(), static_cast<int>( color.BlackWhite != 0 ) );
				case ICT_Gray:
					return services->CreateBlankGrayImage( info.Ptr(), color.Gray );
				case ICT_Color:
					return services->CreateBlankRGBImage( info.Ptr(), color.Rgb );
			}
			TWK_INTERNAL_ERROR( "unknown colour type" );
		}
	}
	if( type == ICT_BlackWhite ) {
		const Twk::CPtr<IRegion> whole = RectRegion( r );
		if( mode == 0 ) {
			// The rectangle is filled with its own majority colour; the mask is not read for
			// black-white pages.
			return PaintBlackWhite( image, whole.Ptr(), whole.Ptr() );
		}
		const Twk::CPtr<IRegion> painted = RectRegion( inner );
		// The subtraction leaves only the frame in whole, so the inside takes the frame's majority
		// colour. For a 20 x 20 rectangle inside the page, 204 frame pixels decide over 196 inner
		// ones.
		whole->Subtract( painted.Ptr() );
		return PaintBlackWhite( image, painted.Ptr(), whole.Ptr() );
	}
	TWK_ASSERT( type == ICT_Gray || type == ICT_Color );
	TWK_ASSERT( mode == 0 || mode == 1 );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImage> patch = CutRect( image, r, nullptr );
	Twk::CPtr<IImage> painted;
	if( mode == 0 ) {
		// The mask is needed in this branch alone; mode 1 never touches it, so it may be null
		// there.
		CheckBlackWhite( mask );
		const Twk::CPtr<IImage> patchMask = CutRect( mask, r, nullptr );
		// Which colour of the mask means kept pixels is decided from the cut-out: a mostly white
		// patch passes false, otherwise true. The decision is local, so two rectangles on one mask
		// can be read differently.
		painted = Inpaint( services.Ptr(), patch.Ptr(), patchMask.Ptr(), !HasMostlyWhitePixels( patchMask.Ptr() ), 0, 1 );
	} else {
		// Page coordinates are moved to the patch's own origin: with r starting at 10 and inner at
		// 13, the painted part starts at 3.
		const Twk::CRect shifted( inner.left - r.left, inner.top - r.top, inner.right - r.left, inner.bottom - r.top );
		painted = Image::PaintOverRegions( services.Ptr(), patch.Ptr(), shifted );
	}
	// The paste goes into a copy, so the caller's image is unchanged. The painted patch must still
	// have the image's colour type, which PasteImagePatch checks.
	return PasteImagePatch( image, painted.Ptr(), r.TopLeft() );
}

Twk::CPtr<IImage> CImageTransformationServices::SmoothBWContours( IImage* image, int optionA, unsigned int scale, double sigma, double cutoff,
	int optionB )
{
	CheckBlackWhite( image );
	// The upper bound makes the cast to int below exact; 0 is refused as a scale.
	TWK_ASSERT( scale >= 1 && scale <= static_cast<unsigned int>( INT_MAX ) );
	const CBWImageContourSmoother smoother( optionB, sigma, cutoff, optionA, static_cast<int>( scale ) );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<::CRLEImageData> source = services->CreateRLEImageData( image );
	Twk::CPtr<::CRLEImageData> smoothed;
	smoother.Smooth( smoothed, source );
	// The resolution grows with the scale: 300 dpi at scale 4 is recorded as 1200. The product is
	// 64-bit and capped, so a huge scale cannot overflow the int.
	const int64_t resolution = int64_t{ image->GetImageInfo()->GetHorizontalResolution() } * scale;
	return services->CreateImageFromRLEData( smoothed, static_cast<int>( std::min<int64_t>( resolution, INT_MAX ) ) );
}

void CImageTransformationServices::SplitTextMaskByColor( IImage* image, IImage* mask, int value, std::list<Twk::CPtr<IColorTextMask>>& masks )
{
	TWK_ASSERT( image != nullptr );
	CheckBlackWhite( mask );
	const Twk::CPtr<IImageInfo> imageInfo = image->GetImageInfo();
	const Twk::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
	// The areas found in the mask are applied to the image by position, so both must have the same
	// width and height.
	if( imageInfo->GetWidth() != maskInfo->GetWidth() || imageInfo->GetHeight() != maskInfo->GetHeight() ) {
		TWK_INTERNAL_ERROR( "a text mask of another size than its page" );
	}
	// The records point at the areas, which live as long as the root.
	CConnectedAreasRoot root;
	// Declared after root so that it is destroyed first, while the areas it points at still exist.
	Twk::CArray<CConnectedAreaRun> records;
	FillConnectedAreasTree( mask, root, records );
	// A mask without areas leaves the caller's list as it was.
	if( records.empty() ) {
		return;
	}
	Twk::CArray<Twk::CPtr<IColorTextMask>> layers;
	Image::SplitTextMaskByColor( image, records, value, layers );
	// The layers are gathered in a separate array and appended at the end, so entries already in
	// the list stay in front and a failure in the split leaves the list untouched.
	masks.insert( masks.end(), layers.begin(), layers.end() );
}

void CImageTransformationServices::CountBWConnectedAreas( IImage* image, int& count )
{
	CheckBlackWhite( image );
	CConnectedAreasRoot root;
	Twk::CArray<CConnectedAreaRun> records;
	FillConnectedAreasTree( image, root, records );
	int64_t areas = 0;
	// The walk follows the siblings below the root and does not descend, so areas nested deeper in
	// the tree are not counted.
	for( const Twk::CTreeBase* area = root.FirstChildBase(); area != nullptr; area = area->NextSiblingBase() ) {
		areas++;
	}
	// The number is added to what count already holds, so it must be initialised: 3 on entry and 5
	// areas give 8. The sum is capped at the largest int.
	count = static_cast<int>( std::min<int64_t>( int64_t{ count } + areas, INT_MAX ) );
}

} // namespace

Twk::CPtr<IImageTransformationServices> GetImageTransformationServices()
{
	return CreateObject<IImageTransformationServices>( u"Image.ImageTransformationServices" );
}

// Builds all forms of one neutral colour so that they agree: level 70 gives gray 185, BlackWhite 0
// and ColorRef 0x464646.
CBlankImageColor LevelColor( int level )
{
	TWK_ASSERT( level >= 0 && level <= 255 );
	const uint8_t v = static_cast<uint8_t>( level );
	return CBlankImageColor{ { v, v, v }, static_cast<CGrayColor>( 255 - v ), 255 - v < 127 ? 1u : 0u, 0x010101u * v };
}

Twk::CPtr<IImage> PasteImagePatch( IImage* image, IImage* patch, const Twk::CPoint& at )
{
	TWK_ASSERT( image != nullptr && patch != nullptr );
	const TImageColorType type = image->GetColorType();
	// Patch and image must share a colour type because rows are copied byte for byte with no
	// conversion; black-white images are not accepted.
	TWK_ASSERT( type == patch->GetColorType() && ( type == ICT_Gray || type == ICT_Color ) );
	const Twk::CSize size = ImageSizeOf( image );
	const Twk::CSize patchSize = ImageSizeOf( patch );
	// The position is widened before the patch size is added, so a point near the int limit does
	// not overflow. Parts of the patch beyond the page are cut off.
	const CWideRect target =
		CWideRect{ at.x, at.y, int64_t{ at.x } + patchSize.cx, int64_t{ at.y } + patchSize.cy }.Intersect( CWideRect{ 0, 0, size.cx, size.cy } );
	if( target.IsEmpty() ) {
		return Twk::CPtr<IImage>( image );
	}
	const Twk::CRect t = target.Narrow();
	// Writing goes to a new memory image made from the source, which itself stays unchanged.
	const Twk::CPtr<IImage> result = GetImageServices()->CreateMemoryImage( image, 4 );
	const size_t pixelBytes = type == ICT_Color ? 3 : 1;
	const Twk::CPtr<IImageWriter> writer = result->GetImageWriter();
	const Twk::CPtr<IImageReader> reader = patch->GetImageReader();
	for( int y = t.top; y < t.bottom; y++ ) {
		// Takes the row back to the patch's own coordinates: with at.y = -5 the first page row, 0,
		// reads patch row 5.
		const int patchY = y - at.y;
		const uint8_t* from = type == ICT_Color
			? reinterpret_cast<const uint8_t*>( Twk::CheckedCast<IRGBImageReader>( reader.Ptr() )->GetLine( patchY ) )
			: reinterpret_cast<const uint8_t*>( Twk::CheckedCast<IGrayImageReader>( reader.Ptr() )->GetLine( patchY ) );
		uint8_t* to = type == ICT_Color ? reinterpret_cast<uint8_t*>( Twk::CheckedCast<IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) )
										: reinterpret_cast<uint8_t*>( Twk::CheckedCast<IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ) );
		// The copy holds the source's pixels left and right of the rectangle.
		std::memcpy( to + pixelBytes * t.left, from + pixelBytes * ( t.left - at.x ), pixelBytes * t.Width() );
		// Both rows are released in each round, after the copy, since the pointers belong to this
		// row only.
		writer->ReleaseLine( y );
		reader->ReleaseLine( patchY );
	}
	return result;
}

} // namespace Image
