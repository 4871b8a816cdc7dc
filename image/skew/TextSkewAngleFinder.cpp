/*
 * Finds the skew of a page from its text lines, as one search run in fixed steps.
 * PrepareWorkingImages makes a reduced, cropped edge image and its quarter-turned copy, and keeps
 * them with their darkness and resolution. FindDirectionAngles relies on those two values, so it
 * has to come after the preparation; it returns the angle groups of one of the images.
 * ChooseAngles then settles on a direction and stores the angles and the main angle.
 * FindSkewAngles drives the steps and clears the answer first, so an early return leaves no angles
 * and a main angle of 0.
 */
#include "image/skew/TextSkewAngleFinder.h"

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Settings.h"
#include "image/skew/BandSkewAnalyzer.h"
#include "image/skew/HorzStripesProfiles.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/RobertsFilter.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/ZoomOut.h"

#include "framework/Errors.h"
#include "framework/Rational.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Image {

namespace {

constexpr int TargetResolution = 96;
constexpr int MinSide = 31;
constexpr int MinTextLength = 120;
// Edge images darker than this are retried at a higher resolution.
constexpr double MaxDarkness = 102.0;
// The memory images' row alignment.
constexpr int MemoryImageFlags = 4;
constexpr int ContentCell = 30;
// Mean on the scale of 0 to 255. In a black-white cell of 30 x 30 pixels, 30 black ones give 255 *
// 30 / 900 = 8.5, which is not yet content; 31 are.
constexpr double ContentDarkness = 8.5;
constexpr int MinBandHeight = 20;
constexpr double DegreesPerRadian = 57.29577951308232;
// In degrees. ChooseAngles reaches this cap on sides shorter than about 1146 pixels, where 4 /
// length exceeds 0.2 degrees.
constexpr double MaxZeroThreshold = 0.2;

// The assertion matters as much as the value: FindSkewAngles calls this just to reject unequal
// resolutions.
int Resolution( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	return info->GetHorizontalResolution();
}

// max(120, round(1.2 r)), 120 at 0 dots per inch.
int TextLength( int resolution )
{
	// The resolution counts from just above 100 dots per inch: 96 still gives 120, 200 gives 240.
	return resolution == 0 ? MinTextLength : static_cast<int>( std::max<int64_t>( MinTextLength, std::llround( 1.2 * resolution ) ) );
}

// Cells of 30 pixels centred in the length, the first and the last reaching
// its ends.
std::vector<int> CellBounds( int length )
{
	const int count = std::max( 1, length / ContentCell );
	// The pixels left over are shared by the two end cells. A length of 100 gives 3 cells, offset
	// 5 and the bounds 0, 35, 65, 100; a length below 60 is one cell.
	const int offset = count > 1 ? ( length - ContentCell * count ) / 2 : 0;
	std::vector<int> bounds( static_cast<size_t>( count ) + 1 );
	for( int i = 0; i < count; i++ ) {
		bounds[static_cast<size_t>( i )] = i == 0 ? 0 : ContentCell * i + offset;
	}
	bounds[static_cast<size_t>( count )] = length;
	// No cell may be empty, because ContentRect divides by the cell area. A length of 0 fails
	// here.
	for( int i = 0; i < count; i++ ) {
		TWK_ASSERT( bounds[static_cast<size_t>( i )] < bounds[static_cast<size_t>( i ) + 1] && bounds[static_cast<size_t>( i ) + 1] <= length );
	}
	return bounds;
}

// The maximum m of a gray image, then every pixel p as (255 p + m / 2) / m.
void StretchContrast( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	int maximum = 0;
	{
		// The reader lives in its own block so that it is released before a writer is requested
		// for the same image.
		const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
		for( int y = 0; y < height && maximum < 255; y++ ) {
			UseRow( *reader, y, [&]( const CGrayColor* row ) { maximum = std::max<int>( maximum, *std::max_element( row, row + width ) ); } );
		}
	}
	// An all-zero image would divide by zero below, and a maximum of 255 would map each value to
	// itself.
	if( maximum == 0 || maximum == 255 ) {
		return;
	}
	uint8_t table[256];
	for( int p = 0; p < 256; p++ ) {
		// With a maximum of 51, a pixel of 10 becomes (2550 + 25) / 51 = 50 and one of 51 becomes
		// 255. The entries above the maximum are not used by the image but are capped to fit a
		// byte.
		table[p] = static_cast<uint8_t>( std::min( 255, ( 255 * p + maximum / 2 ) / maximum ) );
	}
	const Twk::CPtr<IGrayImageWriter> writer = GetGrayImageWriter( image );
	for( int y = 0; y < height; y++ ) {
		FillRow( *writer, y, [&]( CGrayColor* row ) {
			for( int x = 0; x < width; x++ ) {
				row[x] = table[row[x]];
			}
		} );
	}
}

// Darkness sums of the column cells over one row, added to sums.
void AddRowDarkness( const CRleStroke* line, const std::vector<int>& columns, std::vector<double>& sums )
{
	size_t cell = 0;
	for( ; !IsTerminator( *line ); line++ ) {
		const int start = line->Start;
		const int end = line->End;
		// The cell only moves forward, so the strokes must come in ascending order and start
		// before the last bound; nothing else stops this walk.
		while( columns[cell + 1] <= start ) {
			cell++;
		}
		// A stroke may span several cells. A separate counter is used because the next stroke can
		// still begin in the cell where this one began. With bounds 0, 35, 65 a stroke from 20 to
		// 40 adds 255 * 15 to the first cell and 255 * 5 to the second.
		for( size_t c = cell; c + 1 < columns.size() && columns[c] < end; c++ ) {
			const int overlap = std::min( end, columns[c + 1] ) - std::max( start, columns[c] );
			sums[c] += 255.0 * overlap;
		}
	}
}

// Gray values count as darkness directly, on the same scale as the 255 per black pixel above, so
// one threshold serves both overloads.
void AddRowDarkness( const CGrayColor* row, const std::vector<int>& columns, std::vector<double>& sums )
{
	for( size_t c = 0; c + 1 < columns.size(); c++ ) {
		int64_t sum = 0;
		for( int x = columns[c]; x < columns[c + 1]; x++ ) {
			sum += row[x];
		}
		sums[c] += static_cast<double>( sum );
	}
}

// T is the row format and selects the AddRowDarkness overload. The result lies on cell bounds, so
// content touching the outer cells on all sides gives exactly the full image.
template<class T>
Twk::CRect ContentRect( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const std::vector<int> columns = CellBounds( width );
	const std::vector<int> rows = CellBounds( height );
	// Starts inside out, so the first dark cell sets all four sides through min and max. Without a
	// dark cell left stays above right, which CropToContent tests.
	Twk::CRect content( width, height, 0, 0 );
	const auto reader = GetTypedImageReader<T>( image );
	std::vector<double> sums( columns.size() - 1 );
	for( size_t r = 0; r + 1 < rows.size(); r++ ) {
		std::fill( sums.begin(), sums.end(), 0.0 );
		for( int y = rows[r]; y < rows[r + 1]; y++ ) {
			UseRow( *reader, y, [&]( const T* line ) { AddRowDarkness( line, columns, sums ); } );
		}
		for( size_t c = 0; c < sums.size(); c++ ) {
			// The end cells can be larger than the inner ones, so each sum is divided by its own
			// cell's area.
			const double area = static_cast<double>( columns[c + 1] - columns[c] ) * ( rows[r + 1] - rows[r] );
			TWK_ASSERT( area >= 1 );
			if( sums[c] / area > ContentDarkness ) {
				content.left = std::min( content.left, columns[c] );
				content.top = std::min( content.top, rows[r] );
				content.right = std::max( content.right, columns[c + 1] );
				content.bottom = std::max( content.bottom, rows[r + 1] );
			}
		}
	}
	return content;
}

// The reduced image of a black-white or gray source, cached.
Twk::CPtr<IImage> Reduce( IImageServices* services, IImage* source, int z )
{
	// Whatever is not black-white is reduced as gray, so a colour source must be converted before
	// it gets here.
	if( source->GetColorType() == ICT_BlackWhite ) {
		const Twk::CPtr<CZoomOutRle> fetcher( new CZoomOutRle( source, z ) );
		return services->CreateCachedRLEImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() );
	}
	const Twk::CPtr<CZoomOutImpl> fetcher( new CZoomOutImpl( source, z ) );
	return services->CreateCachedGrayImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() );
}

} // namespace

Twk::CSize CTextSkewAngleFinder::GetReducedImageSize( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int r = Resolution( image );
	if( r < 1 ) {
		return Twk::CSize( 0, 0 );
	}
	// For example, 2480 x 3508 pixels at 300 dots per inch give 794 x 1123.
	return Twk::CSize( static_cast<int>( std::llround( info->GetWidth() * static_cast<double>( TargetResolution ) / r ) ),
		static_cast<int>( std::llround( info->GetHeight() * static_cast<double>( TargetResolution ) / r ) ) );
}

int CTextSkewAngleFinder::GetReductionFactor( int resolution, int pass )
{
	TWK_ASSERT( pass >= 1 );
	if( resolution <= 0 ) {
		return 1;
	}
	// Division rounded to the nearest factor for a target of 96 * pass. At 300 dots per inch, pass
	// 1 gives 348 / 96 = 3, pass 2 gives 396 / 192 = 2 and pass 4 gives 492 / 384 = 1.
	const int64_t z = ( resolution + int64_t{ TargetResolution / 2 } * pass ) / ( int64_t{ TargetResolution } * pass );
	return static_cast<int>( std::max<int64_t>( 1, z ) );
}

bool CTextSkewAngleFinder::IsImageBigEnough( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// The length follows the image's own resolution, so a reduced image is measured by a shorter
	// one than its source.
	const int length = TextLength( Resolution( image ) );
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	return width >= MinSide && height >= MinSide && ( width >= length || height >= length );
}

Twk::CRect CTextSkewAngleFinder::FindContentRect( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	return image->GetColorType() == ICT_BlackWhite ? ContentRect<CRleStroke>( image ) : ContentRect<CGrayColor>( image );
}

double CTextSkewAngleFinder::CalculateDarkness( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// Converted to double before multiplying, so that a large page does not overflow int. The area
	// must not be 0; the preparation checks the size first.
	const double area = static_cast<double>( width ) * height;
	if( image->GetColorType() == ICT_BlackWhite ) {
		return static_cast<double>( GetBlackPixelCount( image ) ) * 255 / area;
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	double sum = 0;
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&]( const CGrayColor* row ) {
			sum += static_cast<double>( std::accumulate( row, row + width, int64_t{ 0 } ) );
		} );
	}
	return sum / area;
}

bool CTextSkewAngleFinder::CropToContent()
{
	const Twk::CPtr<IImageInfo> info = workingImage->GetImageInfo();
	const Twk::CRect content = FindContentRect( workingImage.Ptr() );
	// Full content needs no copy; the working image stays as it is.
	if( content == Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() ) ) {
		return true;
	}
	// No cell was dark enough, so there is nothing to measure.
	if( content.left >= content.right || content.top >= content.bottom ) {
		return false;
	}
	TWK_ASSERT( content.left >= 0 && content.top >= 0 && content.right <= info->GetWidth() && content.bottom <= info->GetHeight() );
	// The cut is copied into a memory image with the same row alignment as the uncropped one, and
	// then replaces it.
	const Twk::CPtr<IImage> cut = CutRect( workingImage.Ptr(), content, nullptr );
	workingImage = GetImageServices()->CreateMemoryImage( cut.Ptr(), MemoryImageFlags );
	return true;
}

bool CTextSkewAngleFinder::PrepareWorkingImages( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	if( !IsImageBigEnough( image ) ) {
		return false;
	}
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const int r = Resolution( image );
	Twk::CPtr<IImage> source( image );
	if( source->GetColorType() == ICT_Color ) {
		source = ConvertColorityToGrayMode1( image );
	}
	const Twk::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
	// A reduction leaves both sides at least a pixel.
	const int maxFactor = std::max( 1, std::min( sourceInfo->GetWidth(), sourceInfo->GetHeight() ) );
	int pass = 1;
	int z = 1;
	// Each turn builds the edge image anew from the source at about twice the previous resolution,
	// until its edges are no longer too dense or the factor has come down to 1. A page at 300 dots
	// per inch can go through the factors 3, 2 and 1.
	do {
		z = std::min( GetReductionFactor( r, pass ), maxFactor );
		const Twk::CPtr<IImage> reduced = z > 1 ? Reduce( services.Ptr(), source.Ptr(), z ) : source;
		if( reduced->GetColorType() == ICT_BlackWhite ) {
			// The contour image is a memory image of its own already.
			CBWImageHelper( reduced.Ptr() ).GetContourImage( workingImage, false );
		} else {
			const Twk::CPtr<IImage> edges = CreateRobertsFilteredImage( reduced.Ptr() );
			workingImage = services->CreateMemoryImage( edges.Ptr(), MemoryImageFlags );
			// The stretch must come before the cropping and the darkness, which compare gray
			// values with fixed limits.
			if( workingImage->GetColorType() == ICT_Gray ) {
				StretchContrast( workingImage.Ptr() );
			}
		}
		// The size is checked again after the crop, since the content can be much smaller than the
		// page. On failure the image is dropped, so no unusable one stays behind.
		if( !IsImageBigEnough( workingImage.Ptr() ) || !CropToContent() || !IsImageBigEnough( workingImage.Ptr() ) ) {
			workingImage = nullptr;
			return false;
		}
		darkness = CalculateDarkness( workingImage.Ptr() );
		pass *= 2;
	} while( z > 1 && darkness > MaxDarkness );
	// The loop also ends at factor 1 with the image still too dark, and then there is no finer
	// resolution to try.
	if( darkness > MaxDarkness ) {
		workingImage = nullptr;
		return false;
	}
	// The zones expect lines that run from top to bottom; the quarter turn brings horizontal text
	// into that direction.
	const Twk::CPtr<IImage> turned = Rotation( workingImage.Ptr(), Twk::rational( 90 ), BlackBlankImageColor, nullptr );
	rotatedImage = services->CreateMemoryImage( turned.Ptr(), MemoryImageFlags );
	// Taken from the reduced image, not the input, because the text length and the band height are
	// measured in its pixels.
	resolution = Resolution( workingImage.Ptr() );
	return true;
}

std::vector<CAngleGroup> CTextSkewAngleFinder::FindDirectionAngles( IImage* analysed, uint32_t mode )
{
	TWK_ASSERT( analysed != nullptr );
	const bool narrow = ( mode & NarrowRange ) != 0;
	CHorzStripesProfileSet profiles;
	CalculateHorzStripesProfiles( profiles, analysed, narrow );
	// A fifth of an inch, but at least 20 rows: 96 dots per inch give 20, 150 give 30.
	const int bandHeight = resolution == 0 ? MinBandHeight : static_cast<int>( std::max<int64_t>( MinBandHeight, std::llround( 0.2 * resolution ) ) );
	// The mode bits of this class are translated into the analyzer's own flags, which the zone
	// functions share.
	const uint32_t flags = ( narrow ? CBandSkewAnalyzer::NarrowRange : 0u ) | ( ( mode & RelaxedThresholds ) != 0 ? CBandSkewAnalyzer::RelaxedThresholds : 0u );
	const Twk::CPtr<IImageInfo> info = analysed->GetImageInfo();
	CBandSkewAnalyzer analyzer( profiles, info->GetWidth(), info->GetHeight(), darkness, bandHeight, flags );
	std::vector<CZoneRecord> zones = CreateZones( info->GetHeight(), Resolution( analysed ) );
	return FindZonesAngles( analyzer, zones, flags, info->GetWidth() );
}

void CTextSkewAngleFinder::ChooseAngles( std::vector<CAngleGroup> horizontal, std::vector<CAngleGroup> vertical, Twk::CSize size )
{
	if( horizontal.empty() && vertical.empty() ) {
		return;
	}
	const auto best = []( const std::vector<CAngleGroup>& groups ) {
		CQuality quality;
		for( const CAngleGroup& group : groups ) {
			quality = std::max( quality, group.FinalQuality );
		}
		return quality;
	};
	// Written as a negation so that equal qualities choose horizontal text.
	horizontalChosen = !( best( vertical ) > best( horizontal ) );
	std::vector<CAngleGroup>& groups = horizontalChosen ? horizontal : vertical;
	const int length = horizontalChosen ? size.cx : size.cy;
	// An angle that moves a line by less than about 4 pixels over the page counts as 0. At a
	// length of 2000 the limit is about 0.115 degrees.
	const double zero = std::min( MaxZeroThreshold, 4.0 / length * DegreesPerRadian );
	int zeroed = 0;
	for( CAngleGroup& group : groups ) {
		if( std::fabs( group.Angle ) < zero ) {
			group.Angle = 0.0;
			zeroed++;
		}
	}
	// Two groups come from a split of at least 0.8 degrees, while the limit is at most 0.2, so
	// both cannot lie near 0.
	TWK_ASSERT( zeroed <= 1 );
	if( groups.size() == 1 ) {
		mainAngle = groups[0].Angle;
	} else {
		TWK_ASSERT( groups.size() == 2 );
		const CQuality& q0 = groups[0].FinalQuality;
		const CQuality& q1 = groups[1].FinalQuality;
		const double qmax = std::max( q0, q1 ).Value();
		const double qmin = std::min( q0, q1 ).Value();
		const int zmax = std::max( groups[0].ZonesUsed, groups[1].ZonesUsed );
		const int zmin = std::min( groups[0].ZonesUsed, groups[1].ZonesUsed );
		// About 30 percent of the larger group's zones, within 1 to 3: 7 zones ask for 2, 9 or
		// more for 3.
		const int k = static_cast<int>( std::min<int64_t>( std::max<int64_t>( std::llround( 0.3 * zmax ), 1 ), 3 ) );
		// The mean is taken only from groups of similar weight. Qualities 0.5 and 0.4 pass, as 1.3
		// * 0.4 = 0.52; with 0.5 and 0.3 the better group's angle stands alone.
		if( 1.3 * qmin > qmax && zmin >= k ) {
			mainAngle = ( groups[0].Angle + groups[1].Angle ) / 2;
		} else {
			mainAngle = q0 > q1 ? groups[0].Angle : groups[1].Angle;
		}
		// The mean can land near 0 although neither angle did, as with -0.5 and 0.5.
		if( std::fabs( mainAngle ) < zero ) {
			mainAngle = 0.0;
		}
		// The swap comes last because q0 and q1 refer to the groups' elements and would change
		// with it.
		if( q0 < q1 ) {
			std::swap( groups[0], groups[1] );
		}
	}
	for( const CAngleGroup& group : groups ) {
		// Appends only; the list is emptied by FindSkewAngles.
		angles.push_back( group.Angle );
	}
}

void CTextSkewAngleFinder::FindSkewAngles( IImage* image, uint32_t mode )
{
	FindSkewAngles( image, mode, Setup::EnableSearchSkewAnglesByVerticalText.Get() );
}

void CTextSkewAngleFinder::FindSkewAngles( IImage* image, uint32_t mode, bool verticalTextEnabled )
{
	angles.clear();
	mainAngle = 0;
	horizontalChosen = false;
	// Set before any early return, so a search without a result counts as calculated too.
	calculated = true;
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( ( mode & ( HorizontalText | VerticalText ) ) != 0 );
	Resolution( image );
	if( !verticalTextEnabled ) {
		// The user's choice: without horizontal text asked for, no angle.
		mode &= ~VerticalText;
		if( ( mode & HorizontalText ) == 0 ) {
			return;
		}
	}
	narrowRange = ( mode & NarrowRange ) != 0;
	if( !PrepareWorkingImages( image ) ) {
		return;
	}
	const int length = TextLength( resolution );
	const Twk::CPtr<IImageInfo> info = workingImage->GetImageInfo();
	const bool horizontalPossible = ( mode & HorizontalText ) != 0 && info->GetWidth() >= length;
	const bool verticalPossible = ( mode & VerticalText ) != 0 && info->GetHeight() >= length;
	// One requested direction with enough room is sufficient to go on.
	if( !horizontalPossible && !verticalPossible ) {
		return;
	}
	std::vector<CAngleGroup> horizontal;
	std::vector<CAngleGroup> vertical;
	if( ( mode & HorizontalText ) != 0 ) {
		horizontal = FindDirectionAngles( rotatedImage.Ptr(), mode );
	}
	if( ( mode & VerticalText ) != 0 ) {
		vertical = FindDirectionAngles( workingImage.Ptr(), mode );
	}
	const Twk::CPtr<IImageInfo> sourceInfo = image->GetImageInfo();
	// The size is the input's, so the 4-pixel limit for zero angles is in pixels of the original
	// page.
	ChooseAngles( std::move( horizontal ), std::move( vertical ), Twk::CSize( sourceInfo->GetWidth(), sourceInfo->GetHeight() ) );
}

} // namespace Image
