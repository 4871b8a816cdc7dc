// The processing resolution and size of a page and the orientation that its
// metadata records. Products and roundings are done in double and checked
// against the largest side before any of them becomes an integer.
#include "image/module/ProcessingImageParams.h"

#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Settings.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

using GetProcessingImageParams::CResult;
using namespace GetProcessingImageParams;

namespace {

// Stated resolutions trusted as they stand.
constexpr int LowestTrustedResolution = 51;
constexpr int HighestTrustedResolution = 3199;
// From this resolution on a page counts as unusual.
constexpr int UnusualResolution = 1250;
// Estimates are kept within these.
constexpr double LowestEstimate = 96;
constexpr double HighestEstimate = 3200;
// Estimates at or below this replace the stated resolution for processing.
constexpr int DoubtfulResolution = 140;
// A page larger than this, in inches, is unusual.
constexpr double UsualShortSide = 12.87;
constexpr double UsualLongSide = 18.15;
// Pages below this resolution may be stretched twice.
constexpr int StretchTwiceBelow = 250;
constexpr double MillimetresPerInch = 25.4;
// Equalising serves the resolutions a scan has (fax pages of 204 x 98 dpi and
// the like): the larger at most this many times the smaller, and no side made
// smaller than this many pixels.
constexpr int64_t MaxEqualizedRatio = 8;
constexpr double MinEqualizedSide = 8;

[[noreturn]] void RaiseUnequalResolutions()
{
	TWK_INTERNAL_ERROR( "the horizontal and vertical resolutions differ too much to be equalised" );
}

struct CSides {
	int Long;
	int Short;
};

CSides SidesOf( const IImageInfo& info )
{
	const int width = info.GetWidth();
	const int height = info.GetHeight();
	return { std::max( width, height ), std::min( width, height ) };
}

// A side times a factor, rounded half away from zero, at least 1.
double ScaledSide( int side, double factor )
{
	return std::max( 1.0, std::round( side * factor ) );
}

bool IsUnusualPage( const IImageInfo& info, int resolution )
{
	const CSides sides = SidesOf( info );
	return sides.Short > resolution * UsualShortSide || sides.Long > resolution * UsualLongSide;
}

// The resolution at which the page would have the expected size: rounded to
// the nearest multiple of 10 and kept within 96 and 3200.
int EstimateResolution( const IImageInfo& info, Twk::CSize pageSizeMm )
{
	if( pageSizeMm.cx < 1 || pageSizeMm.cy < 1 ) {
		TWK_INTERNAL_ERROR( "the page size must be at least 1 mm on each side" );
	}
	const CSides sides = SidesOf( info );
	const double longMm = std::max( pageSizeMm.cx, pageSizeMm.cy );
	const double shortMm = std::min( pageSizeMm.cx, pageSizeMm.cy );
	const double estimate = std::max( sides.Long / ( longMm / MillimetresPerInch ), sides.Short / ( shortMm / MillimetresPerInch ) );
	const double rounded = std::round( estimate );
	const double tens = std::trunc( ( rounded + ( rounded < 1 ? -5 : 5 ) ) / 10 ) * 10;
	return static_cast<int>( std::clamp( tens, LowestEstimate, HighestEstimate ) );
}

void SetBothResolutions( CResult& result, int resolution )
{
	result.ProcessingResolution = resolution;
	result.Resolution = resolution;
}

void TakeEstimate( const IImageInfo& info, int estimate, CResult& result )
{
	SetBothResolutions( result, estimate );
	result.ResolutionChanged = info.GetHorizontalResolution() != estimate || info.GetVerticalResolution() != estimate;
	result.UnusualPage = true;
}

// The image's own resolution judged against the page-size estimate.
void JudgeResolution( const IImageInfo& info, uint32_t options, Twk::CSize pageSizeMm, CResult& result )
{
	const int estimate = EstimateResolution( info, pageSizeMm );
	const int x = info.GetHorizontalResolution();
	const int y = info.GetVerticalResolution();
	const auto trusted = []( int r ) { return r >= LowestTrustedResolution && r <= HighestTrustedResolution; };
	if( ( options & UseEstimatedResolution ) != 0 || !trusted( std::min( x, y ) ) || !trusted( std::max( x, y ) ) ) {
		TakeEstimate( info, estimate, result );
	} else if( x == y ) {
		result.Resolution = x;
		result.ProcessingResolution = x <= DoubtfulResolution && estimate > x ? estimate : x;
		result.UnusualPage = x < UnusualResolution ? IsUnusualPage( info, x ) : true;
	} else if( const std::optional<CResult> equalized = TryEqualizeResolution( info, x, y, false ) ) {
		result = *equalized;
		result.UnusualPage = std::max( x, y ) < UnusualResolution ? IsUnusualPage( info, result.Resolution ) : true;
	} else {
		// Resolutions no scan has: the page size tells, as for untrusted ones.
		TakeEstimate( info, estimate, result );
	}
	if( IsResolutionOutOfRange( result.Resolution ) ) {
		TWK_INTERNAL_ERROR( "the processing resolution is out of range" );
	}
}

bool MayStretchTwice( uint32_t options, const CResult& result )
{
	return ( options & StretchLowResolutions ) != 0 && ( options & UseEstimatedResolution ) == 0 && result.Resolution < StretchTwiceBelow &&
		   2 * static_cast<int64_t>( result.Size.cx ) <= MaxImageSide && 2 * static_cast<int64_t>( result.Size.cy ) <= MaxImageSide &&
		   !Setup::DontStretchLowResolutionImages.Get();
}

} // namespace

bool IsResolutionOutOfRange( int dpi )
{
	return dpi < 50 || dpi > 3200;
}

CResult EqualizeResolution( const IImageInfo& info, int x, int y, bool exact )
{
	const std::optional<CResult> result = TryEqualizeResolution( info, x, y, exact );
	if( !result.has_value() ) {
		RaiseUnequalResolutions();
	}
	return *result;
}

std::optional<CResult> TryEqualizeResolution( const IImageInfo& info, int x, int y, bool exact )
{
	if( x < 1 || y < 1 ) {
		TWK_INTERNAL_ERROR( "resolutions to equalise must be at least 1" );
	}
	if( std::max( x, y ) > MaxEqualizedRatio * std::min( x, y ) ) {
		return std::nullopt;
	}
	const int width = info.GetWidth();
	const int height = info.GetHeight();
	int resolution = std::max( x, y );
	double xFactor = static_cast<double>( resolution ) / x;
	double yFactor = static_cast<double>( resolution ) / y;
	if( !exact ) {
		xFactor = xFactor < 1.1 ? 1 : xFactor;
		yFactor = yFactor < 1.1 ? 1 : yFactor;
	}
	double newWidth = ScaledSide( width, xFactor );
	double newHeight = ScaledSide( height, yFactor );
	if( newWidth > MaxImageSide || newHeight > MaxImageSide ) {
		// Factors of at most 1: the sides stay within the image's own.
		resolution = std::min( x, y );
		newWidth = ScaledSide( width, static_cast<double>( resolution ) / x );
		newHeight = ScaledSide( height, static_cast<double>( resolution ) / y );
	}
	if( ( newWidth < MinEqualizedSide && newWidth < width ) || ( newHeight < MinEqualizedSide && newHeight < height ) ) {
		return std::nullopt;
	}
	CResult result;
	SetBothResolutions( result, resolution );
	result.Size = Twk::CSize( static_cast<int>( newWidth ), static_cast<int>( newHeight ) );
	const int infoX = info.GetHorizontalResolution();
	const int infoY = info.GetVerticalResolution();
	result.ResolutionChanged =
		result.Size == Twk::CSize( width, height ) ? infoX != resolution || infoY != resolution : infoX != x || infoY != y;
	return result;
}

CResult FindProcessingImageParams( const IImageInfo& info, uint32_t options, int xResolution, int yResolution, Twk::CSize pageSizeMm )
{
	CResult result;
	result.Size = Twk::CSize( info.GetWidth(), info.GetHeight() );
	if( ( options & UseGivenResolutions ) != 0 ) {
		result = EqualizeResolution( info, xResolution, yResolution, true );
	} else if( ( options & JudgeByPageSize ) != 0 ) {
		JudgeResolution( info, options, pageSizeMm, result );
	} else {
		int x = info.GetHorizontalResolution();
		int y = info.GetVerticalResolution();
		if( x == y ) {
			SetBothResolutions( result, x );
		} else {
			// Unequal resolutions (a fax page of 204 x 196 dpi) are equalised
			// as a page judged by its size would be, within the bound of
			// EqualizeResolution; an axis without one takes the other's.
			x = x < 1 ? y : x;
			y = y < 1 ? x : y;
			result = EqualizeResolution( info, x, y, false );
		}
	}
	if( MayStretchTwice( options, result ) ) {
		result.ProcessingResolution *= 2;
		result.Resolution *= 2;
		result.Size = Twk::CSize( 2 * result.Size.cx, 2 * result.Size.cy );
		result.StretchedTwice = true;
	}
	return result;
}

int ReadImageOrientation( IImage* image )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the image is null" );
	}
	const Twk::CPtr<IMetadata> metadata = image->GetImageInfo()->GetMetadata();
	if( metadata == nullptr ) {
		return 0;
	}
	const Twk::CPtr<IMetadataEntry> entry = metadata->GetEntry( u"orientation" );
	int64_t value = 0;
	if( entry == nullptr || !entry->GetIntegerValue( value ) ) {
		return 0;
	}
	return static_cast<int>( static_cast<uint32_t>( value ) );
}

} // namespace Image
