// The recognition-line binarizer: its set-up, the order of its stages, the
// early outcomes and the assembly of the result.
#include "image/binarization/RecLineBinarizer.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationResult.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/module/Settings.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace Image {

namespace {

// Lines narrower or lower than this after the reduction get the fixed threshold.
constexpr int MinWorkSide = 3;
constexpr uint8_t TinyLineLevel = 127;
// The values of the arrays of the tiny and the blank results.
constexpr uint8_t TinyLineThreshold = 128;
constexpr uint8_t BlankLineThreshold = 254;
// Rows added above and below the caller's line rectangle.
constexpr int LineRectMargin = 10;

// Numbers the dump folders of the process; 64 bits never run out.
std::atomic<uint64_t> DumpFolderCounter{ 0 };

// The rectangle clipped to the work image; an empty one becomes all zero (none).
Twk::CRect ClipToWork( int64_t left, int64_t top, int64_t right, int64_t bottom, const Twk::CSize& work )
{
	const auto clip = []( int64_t value, int limit ) { return static_cast<int>( std::clamp<int64_t>( value, 0, limit ) ); };
	return Twk::CRect::Intersection(
		Twk::CRect( clip( left, work.cx ), clip( top, work.cy ), clip( right, work.cx ), clip( bottom, work.cy ) ),
		Twk::CRect( 0, 0, work.cx, work.cy ) );
}

} // namespace

CRecLineBinarizer::CRecLineBinarizer( IImage* image, IBinarizationParams* binarizationParams, const Twk::CUnicodeString& folder ) :
	params( binarizationParams ), workImage( image )
{
	if( image == nullptr || binarizationParams == nullptr ) {
		TWK_INTERNAL_ERROR( "the recognition-line binarizer needs an image and parameters" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	sourceSize = Twk::CSize( info->GetWidth(), info->GetHeight() );
	workSize = sourceSize;

	// The reduction: halve the resolution until it is at most 400 dpi. A line
	// of unequal resolutions (a fax line) takes the horizontal one.
	int64_t resolution = params->GetResolution();
	if( resolution == -1 ) {
		resolution = info->GetHorizontalResolution();
	}
	while( resolution > MaxAnalysisResolution ) {
		resolution /= 2;
		reductionFactor *= 2;
	}
	if( reductionFactor > 1 ) {
		workSize = GetReducedSize( sourceSize, 1.0 / reductionFactor );
	}
	for( int v = 0; v < VariantCount; v++ ) {
		edgeThresholds[v].assign( static_cast<size_t>( workSize.cx ), 0 );
		neighbourhoodThresholds[v].assign( static_cast<size_t>( workSize.cx ), 0 );
	}
	thresholdRow.assign( static_cast<size_t>( sourceSize.cx ), 0 );

	// The line rectangle in work coordinates, a few rows higher and lower,
	// clipped to the work image; a host's inverted, empty or outside
	// rectangle counts as none.
	const Twk::CRect line = params->GetRectangle();
	if( !line.IsNull() ) {
		const int64_t f = reductionFactor;
		lineRect = ClipToWork( line.left / f, int64_t{ line.top } / f - LineRectMargin, line.right / f,
			int64_t{ line.bottom } / f + LineRectMargin, workSize );
	}
	useGradientMeans = !params->GetBrightnessAdjustment() && !params->GetElongatedEdgesAsLines();

	// The rectangles painted white, scaled so that none vanishes, kept where
	// they meet the work image.
	Twk::CArray<Twk::CRect> rects;
	params->GetRectangles( rects );
	for( const Twk::CRect& rect : rects ) {
		// An empty or inverted rectangle paints nothing at any factor.
		if( rect.IsEmpty() ) {
			continue;
		}
		int64_t left = rect.left;
		int64_t top = rect.top;
		int64_t right = rect.right;
		int64_t bottom = rect.bottom;
		if( reductionFactor > 1 ) {
			left /= reductionFactor;
			top /= reductionFactor;
			right = std::max( left + 1, right / reductionFactor );
			bottom = std::max( top + 1, bottom / reductionFactor );
		}
		const Twk::CRect kept = ClipToWork( left, top, right, bottom, workSize );
		if( !kept.IsEmpty() ) {
			paintRects.push_back( kept );
		}
	}
	bandCount = ( workSize.cx + BandWidth - 1 ) / BandWidth;

	// Only the folder's name is formed; nothing is written into it.
	const uint64_t number = DumpFolderCounter.fetch_add( 1, std::memory_order_relaxed );
	dumpFolder = folder.IsEmpty() ? Setup::RecLineBinarizationDirectory.Get() : folder;
	if( !dumpFolder.IsEmpty() ) {
		if( !dumpFolder.EndsWith( u"/" ) ) {
			dumpFolder += u'/';
		}
		dumpFolder += Twk::CUnicodeString::FromUtf8( std::to_string( number ) );
		dumpFolder += u'/';
	}
}

CRecLineBinarizer::~CRecLineBinarizer() = default;

Twk::CSize CRecLineBinarizer::GetReducedSize( const Twk::CSize& size, double factor )
{
	const Twk::CPtr<IStretchParams> stretchParams = Twk::CreateObject<IStretchParams>( u"Image.StretchParams" );
	const Twk::CPtr<IImageTransformer> transformer = Twk::CreateObject<IImageTransformer>( u"Image.StretchTransformer" );
	stretchParams->SetFactor( factor );
	Twk::CSize result;
	transformer->GetResultSize( size, stretchParams.Ptr(), result );
	return result;
}

void CRecLineBinarizer::ExpandToSourceWidth( Twk::CArray<uint8_t>& array ) const
{
	const size_t width = static_cast<size_t>( sourceSize.cx );
	if( array.size() == width || array.empty() ) {
		return;
	}
	Twk::CArray<uint8_t> expanded( width, array.back() );
	const size_t f = static_cast<size_t>( reductionFactor );
	for( size_t i = 0; i < array.size() && i * f < width; i++ ) {
		std::fill( expanded.begin() + static_cast<ptrdiff_t>( i * f ),
			expanded.begin() + static_cast<ptrdiff_t>( std::min( ( i + 1 ) * f, width ) ), array[i] );
	}
	array.swap( expanded );
}

void CRecLineBinarizer::PrepareWorkImage()
{
	// The work image holds brightness: 0 is dark.
	switch( workImage->GetColorType() ) {
		case ICT_Color:
			workImage = ConvertColorityToGrayMode1( workImage.Ptr() );
			break;
		case ICT_Gray:
			workImage = InvertImage( workImage.Ptr(), nullptr, nullptr );
			break;
		default:
			TWK_INTERNAL_ERROR( "the recognition-line binarizer makes its work image of gray and RGB images" );
	}
}

void CRecLineBinarizer::FillResult( IBinarizationResult& result, IImage* image, uint8_t value )
{
	result.SetThinImage( image );
	result.SetMediumImage( image );
	result.SetBoldImage( image );
	for( Twk::CArray<uint8_t>& thresholds : edgeThresholds ) {
		thresholds.assign( static_cast<size_t>( workSize.cx ), value );
		ExpandToSourceWidth( thresholds );
	}
	result.SetThinThresholds( edgeThresholds[V_Thin] );
	result.SetMediumThresholds( edgeThresholds[V_Medium] );
	result.SetBoldThresholds( edgeThresholds[V_Bold] );
}

void CRecLineBinarizer::Binarize( Twk::CPtr<IBinarizationResult>& out )
{
	out = nullptr;
	const Twk::CPtr<IBinarizationResult> result( new CBinarizationResult );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const TImageColorType colorType = workImage->GetColorType();

	// A black-white line is its own result, without thresholds.
	if( colorType == ICT_BlackWhite ) {
		result->SetThinImage( workImage.Ptr() );
		result->SetMediumImage( workImage.Ptr() );
		result->SetBoldImage( workImage.Ptr() );
		out = result;
		return;
	}
	// Too small to analyse: the fixed threshold.
	if( workSize.cx < MinWorkSide || workSize.cy < MinWorkSide ) {
		const Twk::CPtr<IImage> bw = ConvertToBlackWhite( workImage.Ptr(), TinyLineLevel );
		FillResult( *result, bw.Ptr(), TinyLineThreshold );
		out = result;
		return;
	}

	PrepareWorkImage();
	const auto blank = [&]() {
		const Twk::CPtr<IImage> white = services->CreateBlankBWImage( workImage->GetImageInfo().Ptr(), 1 );
		FillResult( *result, white.Ptr(), BlankLineThreshold );
		out = result;
	};
	Twk::CPtr<IImage> analysed = workImage;
	if( params->GetTextureFiltering() && !params->GetBrightnessAdjustment() ) {
		analysed = CTextureSmoothFilter( workImage.Ptr() ).Smooth( true );
	}
	if( !params->GetBrightnessAdjustment() ) {
		int low = 0;
		int high = 255;
		const Twk::CPtr<IImage> stretched = StretchGrayRange( analysed.Ptr(), low, high );
		if( low == high ) {
			blank();
			return;
		}
		analysed = stretched;
	}
	// The analysis runs at 400 dpi or below; only the variants see the full resolution.
	Twk::CPtr<IImage> original = workImage;
	if( reductionFactor > 1 ) {
		analysed = StretchImageByFactor( analysed.Ptr(), 1.0 / reductionFactor, SM_Interpolating, nullptr );
		original = StretchImageByFactor( workImage.Ptr(), 1.0 / reductionFactor, SM_Interpolating, nullptr );
	}

	switch( AnalyseEdges( analysed.Ptr() ) ) {
		case EO_Blank:
			blank();
			return;
		case EO_Rejected:
			return;
		case EO_Accepted:
			break;
	}
	analysed.Release();
	if( !CalculateColumnThresholds( original.Ptr(), false ) ) {
		return;
	}
	for( Twk::CArray<uint8_t>& thresholds : edgeThresholds ) {
		ExpandToSourceWidth( thresholds );
	}
	if( !MakeVariants() ) {
		return;
	}
	if( params->GetFifthFlag() && CalculateColumnThresholds( original.Ptr(), true ) ) {
		for( Twk::CArray<uint8_t>& thresholds : neighbourhoodThresholds ) {
			ExpandToSourceWidth( thresholds );
		}
		ReworkVariants();
	}

	// The result's arrays hold the complement of the thresholds.
	result->SetThinImage( variants[V_Thin].Ptr() );
	result->SetMediumImage( variants[V_Medium].Ptr() );
	result->SetBoldImage( variants[V_Bold].Ptr() );
	for( Twk::CArray<uint8_t>& thresholds : edgeThresholds ) {
		for( uint8_t& value : thresholds ) {
			value = static_cast<uint8_t>( 255 - value );
		}
	}
	result->SetThinThresholds( edgeThresholds[V_Thin] );
	result->SetMediumThresholds( edgeThresholds[V_Medium] );
	result->SetBoldThresholds( edgeThresholds[V_Bold] );
	out = result;
}

} // namespace Image
