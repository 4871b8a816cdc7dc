/*
 * Estimates one text height for a page, in the page's own pixels. Both entry points first call
 * PrepareWorkingImage, which fills three black-white images kept in members and a converter chain
 * that records any scaling. FindTextSize then merges letter areas into line candidates, scores
 * them, gathers their band heights in a histogram and maps the chosen height back through the
 * chain. FindTextSizeDetails stops after the merge. Because the images are shared members, each
 * entry point holds the lock for its whole run.
 */
#include "image/text/TextSizeFinder.h"

#include "image/model/ImageSize.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/text/Baselines.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image {

TWK_REGISTER_CLASS( CTextSizeFinder, u"Image.TextSizeFinder" );

namespace {

// The side of the working area, the rounded root of its pixel count.
const int WorkingSide = static_cast<int>( std::lround( std::sqrt( static_cast<double>( CTextSizeFinder::WorkingAreaLimit ) ) ) );
constexpr double SecondaryPeakShare = 0.7;
constexpr int SmallestPreferredSize = 7;
constexpr double SmoothingSigma = 0.71;

// side x factor rounded half up, in 64 bits (a positive denominator).
int ScaleRoundingHalfUp( int side, const Twk::rational& factor )
{
	// The added denominator supplies the half: side 5 and factor 1/2 give (10 + 2) / 4 = 3.
	const int64_t twice = 2 * static_cast<int64_t>( side ) * factor.Numerator() + factor.Denominator();
	const int64_t divisor = 2 * static_cast<int64_t>( factor.Denominator() );
	const int64_t quotient = twice / divisor;
	// Integer division truncates towards zero, so a negative remainder takes one off to reach the
	// floor.
	return static_cast<int>( twice % divisor < 0 ? quotient - 1 : quotient );
}

} // namespace

Twk::rational CalculateReductionFactor( const Twk::CSize& size )
{
	const int64_t area = static_cast<int64_t>( size.cx ) * size.cy;
	if( area <= CTextSizeFinder::WorkingAreaLimit ) {
		return Twk::rational( 1 );
	}
	// A page of 5760 x 5760 gives 1920 / 5760, that is 1/3, and a working size of 1920 x 1920.
	return Twk::rational::FromDoubleWithPrecision( WorkingSide / std::sqrt( static_cast<double>( area ) ), 1e-6 );
}

Twk::CSize CalculateWorkingSize( const Twk::CSize& size, const Twk::rational& factor )
{
	return Twk::CSize( ScaleRoundingHalfUp( size.cx, factor ), ScaleRoundingHalfUp( size.cy, factor ) );
}

// The area limit does not bound the sides: a page of 100000 x 10 keeps the factor 1 and fails here
// on its long side.
bool IsWorkingSizeValid( const Twk::CSize& workingSize )
{
	return std::max( workingSize.cx, workingSize.cy ) < CTextSizeFinder::WorkingSideLimit && std::min( workingSize.cx, workingSize.cy ) >= 1;
}

// Mapping two points lets any shift in the chain cancel out, and the distance stays right even if
// the chain turns the image.
int MapSizeToSource( const ICompoundCoordinatesConverter* chain, int size )
{
	const Drennix::Geometry::CFPoint top = chain->BackwardPosition( Drennix::Geometry::CFPoint( 0, 0 ) );
	const Drennix::Geometry::CFPoint bottom = chain->BackwardPosition( Drennix::Geometry::CFPoint( 0, size ) );
	return static_cast<int>( std::lround( std::hypot( bottom.x - top.x, bottom.y - top.y ) ) );
}

bool IsMostlyBlack( IImage* image )
{
	const Twk::CSize size = BlackWhiteImageSize( image );
	const int64_t black = GetBlackPixelCount( image );
	return static_cast<double>( black ) > 0.75 * static_cast<double>( static_cast<int64_t>( size.cx ) * size.cy );
}

bool CTextSizeFinderHistogramBuilder::Build( const Twk::CArray<CLineComponentImage>& records )
{
	// addedCount is not reset here, so a builder serves one set of records.
	if( !raw.empty() || !smoothed.empty() ) {
		TWK_INTERNAL_ERROR( "a histogram built twice" );
	}
	if( records.empty() ) {
		return false;
	}
	int longest = 0;
	for( const CLineComponentImage& record : records ) {
		longest = std::max( { longest, record.Rect.Width(), record.Rect.Height() } );
	}
	// Entries are indexed by height in pixels, so the longest side itself needs a place.
	const int length = longest + 1;
	raw.assign( static_cast<size_t>( length ), 0.0 );
	for( const CLineComponentImage& record : records ) {
		const int height = record.Rect.Height();
		const int width = record.Rect.Width();
		// Skipping bands without extent also keeps the quotient and logarithm below defined.
		if( std::min( height, width ) <= 0 ) {
			continue;
		}
		if( height < length ) {
			// Long flat lines weigh more: 200 x 20 with score 0.9 adds ln( 10 ) x 0.9, about 2.07,
			// to entry 20. A square adds 0 but is still counted.
			raw[static_cast<size_t>( height )] += std::log( static_cast<double>( std::max( width, height ) ) / std::min( width, height ) ) * record.Score;
			addedCount++;
		}
	}
	smoothed = Smooth( raw );
	return true;
}

Twk::CArray<double> CTextSizeFinderHistogramBuilder::Smooth( const Twk::CArray<double>& raw )
{
	const double centre = 1 / ( SmoothingSigma * std::sqrt( 2 * std::numbers::pi ) );
	const double side = centre * std::exp( -1 / ( 2 * SmoothingSigma * SmoothingSigma ) );
	Twk::CArray<double> result( raw.size(), 0.0 );
	for( size_t i = 1; i + 1 < raw.size(); i++ ) {
		if( raw[i] == 0.0 || raw[i] == 1.0 ) {
			continue;
		}
		// The weights are about 0.56 and 0.21. A lone 10 becomes 6 while its empty neighbours stay
		// 0 through the skip above, so no height appears that no record had; a lone 0.8 rounds
		// away to 0.
		result[i] = std::round( side * raw[i - 1] + centre * raw[i] + side * raw[i + 1] );
	}
	return result;
}

int CTextSizeFinderHistogramBuilder::ChooseSize( const Twk::CArray<double>& s )
{
	if( s.empty() ) {
		return 0;
	}
	// The first of equal maxima wins. A histogram of zeros gives 0, which FindTextSize turns into
	// -1.
	const int peak = static_cast<int>( std::max_element( s.begin(), s.end() ) - s.begin() );
	const auto at = [&s]( int i ) { return s[static_cast<size_t>( i )]; };
	// Prefers a smaller size that is nearly as strong: with a peak of 10 at 20, a local maximum of
	// 8 at 9 is returned. For a peak at 7 or below the loop does not run, so both neighbours read
	// here exist.
	for( int i = std::min( peak, SmallestPreferredSize ); i < peak; i++ ) {
		if( at( i ) >= SecondaryPeakShare * at( peak ) && at( i ) >= at( i - 1 ) && at( i ) >= at( i + 1 ) ) {
			return i;
		}
	}
	return peak;
}

CTextSizeFinder::CTextSizeFinder() = default;

CTextSizeFinder::CTextSizeFinder( const Twk::CPtr<Orlix::IModel>& lineModel ) : lineClassifier( lineModel ) {}

bool CTextSizeFinder::PrepareWorkingImage( IImage* source, CTextSizeFinderDetails& details )
{
	if( source == nullptr ) {
		TWK_INTERNAL_ERROR( "no page" );
	}
	// Cleared first, so a call that fails below leaves no images of an earlier page.
	workingImage = nullptr;
	invertedWorkingImage = nullptr;
	filteredWorkingImage = nullptr;
	const Twk::CSize sourceSize = ImageSizeOf( source );
	details.Converter = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// With the identity in place the chain can map sizes back even when the page is not reduced.
	details.Converter->Append( CreateIdentityCoordinatesConverter( sourceSize ).Ptr() );

	Twk::CPtr<IImage> image( source );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	if( info->GetHorizontalResolution() != info->GetVerticalResolution() ) {
		image = GetImageInfoEditor()->CreateImageWithResolution( source, UnequalResolution, UnequalResolution );
	}

	const Twk::rational factor = CalculateReductionFactor( sourceSize );
	if( !IsWorkingSizeValid( CalculateWorkingSize( sourceSize, factor ) ) ) {
		return false;
	}
	// Reduced only when the factor differs from 1 by more than 1/2.
	const int64_t numerator = factor.Numerator();
	const int64_t denominator = factor.Denominator();
	// Kept in integers, so the comparison is exact: 1/3 gives 4 > 3 and reduces the page, 1/2
	// gives 2 > 2 and leaves it at full size.
	if( 2 * std::abs( numerator - denominator ) > denominator ) {
		if( image->GetColorType() != ICT_Gray ) {
			image = ConvertColorityToGray( image.Ptr(), nullptr );
		}
		image = StretchImageByFactor( image.Ptr(), factor.ToDouble(), 0, details.Converter.Ptr() );
	}
	// A reduced page is grey by now, so this also applies to one that began as black-white. An
	// unreduced black-white page skips it.
	if( image->GetColorType() != ICT_BlackWhite ) {
		image = ApplyAlgorithm( image.Ptr(), CreateAlgorithm( u"Image.FastBinarizer", nullptr ).Ptr(), nullptr );
	}
	CheckBlackWhiteImage( image.Ptr() );
	image->PrepareForConcurrentReading();
	workingImage = image;
	filteredWorkingImage = MorphologicalFiltering( image.Ptr(), 2, 4, 2 );
	filteredWorkingImage->PrepareForConcurrentReading();
	// Inverts the unfiltered image, so light letters are later judged on the same pixels as dark
	// ones.
	invertedWorkingImage = InvertImage( image.Ptr(), nullptr, nullptr );
	CheckBlackWhiteImage( invertedWorkingImage.Ptr() );
	invertedWorkingImage->PrepareForConcurrentReading();
	return true;
}

int CTextSizeFinder::FindTextSize( IImage* image )
{
	const Twk::CCriticalSectionLock turn( callSection );
	CTextSizeFinderDetails details;
	if( !PrepareWorkingImage( image, details ) ) {
		return -1;
	}
	const bool mostlyBlack = IsMostlyBlack( workingImage.Ptr() );
	lineClassifier.SetImageSize( BlackWhiteImageSize( workingImage.Ptr() ) );
	Twk::CArray<CLineComponentImage> records;
	{
		CLetterAreasBuilder builder( filteredWorkingImage.Ptr() );
		builder.Build();
		// Areas are found in the filtered image but judged against the unfiltered one, the light
		// areas against its inverse.
		const Twk::CArray<CLetterArea> dark = FilterAreasCopying( workingImage.Ptr(), builder.BlackAreas() );
		const Twk::CArray<CLetterArea> light = FilterAreasCopying( invertedWorkingImage.Ptr(), builder.WhiteAreas() );
		CConnectedAreaMerger merger( workingImage, dark, invertedWorkingImage, light, mostlyBlack );
		records = merger.Merge();
	}
	Twk::CArray<CLineComponentImage> kept;
	for( CLineComponentImage& record : records ) {
		// The score is stored because it later weighs the line in the histogram.
		record.Score = lineClassifier.ClassifyLineImage( record.Image.Ptr() );
		if( record.Score >= LineProbability ) {
			kept.push_back( std::move( record ) );
		}
	}
	for( CLineComponentImage& record : kept ) {
		std::pair<int, int> band( -1, -1 );
		FindBaselines( record.Image.Ptr(), band );
		// From here the rectangle is no longer a place on the page: it joins the line image's
		// width with the band's height. A band left at (-1, -1) has height 0, and Build skips it.
		record.Rect = Twk::CRect( 0, band.first, ImageSizeOf( record.Image.Ptr() ).cx, band.second );
	}
	CTextSizeFinderHistogramBuilder histogram;
	// Covers both no line being kept and no kept line having a usable band.
	if( !histogram.Build( kept ) || histogram.AddedCount() == 0 ) {
		return -1;
	}
	const int size = CTextSizeFinderHistogramBuilder::ChooseSize( histogram.Smoothed() );
	if( size < 1 ) {
		return -1;
	}
	return MapSizeToSource( details.Converter.Ptr(), size );
}

void CTextSizeFinder::FindTextSizeDetails( IImage* image, CTextSizeFinderDetails& details )
{
	const Twk::CCriticalSectionLock turn( callSection );
	// Reset before any work, so nothing from the caller's earlier use remains.
	details = CTextSizeFinderDetails();
	if( !PrepareWorkingImage( image, details ) ) {
		TWK_INTERNAL_ERROR( "a working size outside the limits" );
	}
	details.WorkingImage = workingImage;
	const bool mostlyBlack = IsMostlyBlack( workingImage.Ptr() );
	CLetterAreasBuilder builder( filteredWorkingImage.Ptr() );
	builder.Build();
	// Works on the builder's own lists, which the merger then reads, whereas FindTextSize filters
	// into copies.
	FilterAreasRecounting( builder, workingImage.Ptr(), invertedWorkingImage.Ptr() );
	CConnectedAreaMerger merger( workingImage, builder.BlackAreas(), invertedWorkingImage, builder.WhiteAreas(), mostlyBlack );
	details.LineCandidates = merger.Merge();
}

} // namespace Image
