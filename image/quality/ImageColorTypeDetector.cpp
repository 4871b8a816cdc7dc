/*
 * Decides whether a page is black-white, gray or colour. The page and its black-white version are
 * first cut to the same optional region. The colour test weights the pixels through a shared table
 * by chroma and lightness, takes away fringes along neutral text and measures the connected areas
 * that remain. The gray test wants the text and background brightnesses each to form one tight
 * level, and then looks for pixels that stray from those levels and gather into large areas. Area
 * sizes are judged in a unit tied to the image resolution.
 */
#include "image/quality/ImageColorTypeDetector.h"
#include "image/model/ImageSize.h"

#include "image/color/ImageColorComponentsAligner.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/regions/RegionImpl.h"
#include "image/skew/TextAreasPreparation.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace Image {

namespace {

using CArea = CConnectedAreaForColorTypeDetector;

// Weights above these are black in the strong-colour and any-colour masks.
constexpr uint8_t StrongColorWeight = 127;
constexpr uint8_t AnyColorWeight = 15;
// Pixels of neutral text and of the band around the text edges are widened
// by these before they are taken away.
constexpr int NeutralTextExpansion = 4;
constexpr int AlignmentBandExpansion = 2;
constexpr double MinComponentShift = 0.05;
// A size unit of the area counts: max (MinSizeUnit, round (0.3 x resolution)).
constexpr int MinSizeUnit = 20;
// At 300 dpi the unit is 90 pixels; at 50 dpi it is 15, which the diagonal tests raise to 20.
constexpr double SizeUnitPerDpi = 0.3;
// Colour areas: diagonals under 0.3 units never count, under 0.8 units only
// with a mean weight of at least 200.
constexpr double MinColorDiagonal = 0.3;
constexpr double StrongColorDiagonal = 0.8;
constexpr double MinMeanWeight = 200.0;
// Outlier areas: diagonals from 0.4 units count.
constexpr double MinOutlierDiagonal = 0.4;
constexpr int OutlierExpansion = 5;
constexpr int WideOutlierFilterLength = 11;
// The gray test's level rules.
constexpr int PeakWindow = 130;
// Below this count no level is derived: the peak's mean or the band's marks stay at -1, which
// HasGrayLevels answers with gray.
constexpr int MinHistogramPixels = 50;
constexpr int MaxPeakSpread = 70;
constexpr int MinLevelContrast = 80;
constexpr double MaxSplitRatio = 0.95;

int RoundHalfAway( double value )
{
	return static_cast<int>( std::lround( value ) );
}

// The equal horizontal and vertical resolution of the image.
int SquareResolution( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	return info->GetHorizontalResolution();
}

// A line: at most round (2.5 x its length) pixels in a box 3 pixels wide or less.
bool IsThin( const CArea& area )
{
	// A box 3 wide and 40 high may hold up to 100 pixels; a solid one holds 120 and so is no line.
	// With both sides at most 3 the height serves as the length.
	const int w = area.right - area.left;
	const int h = area.bottom - area.top;
	if( w > 3 && h > 3 ) {
		return false;
	}
	const int length = w <= 3 ? h : w;
	return area.PixelCount <= RoundHalfAway( 2.5 * length );
}

double Diagonal( const CArea& area )
{
	const double w = area.right - area.left;
	const double h = area.bottom - area.top;
	return std::sqrt( w * w + h * h );
}

// Flags counted and counts the areas, neither small nor thin (those are
// flagged thin), that accept( area, diagonal / unit ) takes.
template<class TAccept>
int32_t CountLargeAreas( CConnectedAreasRoot& root, double unit, TAccept&& accept )
{
	int32_t count = 0;
	ForEachColorTypeArea( root, [&]( CArea& area ) {
		if( area.IsSmall() ) {
			return;
		}
		if( IsThin( area ) ) {
			area.Flags |= CArea::F_Thin;
			return;
		}
		if( accept( area, Diagonal( area ) / unit ) ) {
			area.Flags |= CArea::F_Counted;
			count++;
		}
	} );
	return count;
}

void FillWeightTable( std::array<uint8_t, CImageColorTypeDetector::WeightTableSize>& table )
{
	table.fill( 0 );
	for( int lightness = 0; lightness < 256; lightness++ ) {
		const double l = lightness;
		// The chroma range over which a pixel passes from neutral to coloured. It lies higher near
		// black and white: about 10 to 45 at lightness 128, but 34 to 70 at lightness 0.
		const double low = 24 * std::exp( -l / 16 ) + 10 + 10 * std::exp( ( l - 255 ) / 10 );
		const double high = 25 * std::exp( -l / 25 ) + 45 + 30 * std::exp( ( l - 255 ) / 20 );
		TWK_ASSERT( high > low );
		// The largest chroma possible when lightness is (max + min) / 2 rounded down: 100 allows
		// max 201 with min 0, 200 allows max 255 with min 145, so 110. It stays within 255, so 256
		// - c below is at least 1. Entries past it keep their 0.
		const int maxChroma = lightness < 128 ? 2 * lightness + 1 : 510 - 2 * lightness;
		for( int chroma = 0; chroma <= maxChroma; chroma++ ) {
			const double c = chroma;
			// Away from middle lightness the same chroma counts for more: lightness 28 and chroma
			// 56 give a tilt of -100 / 200 and an effective chroma of 56 x sqrt (1.25) = 62.6.
			const double tilt = ( l - 128 ) / ( 256 - c );
			const double effective = c * std::sqrt( 1 + tilt * tilt );
			// A smooth step from 0 to 255 that passes 127.5 midway between low and high. At low
			// the tanh argument is -2.5 and the weight about 2, at high it is 2.5 and about 253.
			const double weight = ( std::tanh( ( effective - ( high + low ) / 2 ) / ( 0.2 * ( high - low ) ) ) * 0.5 + 0.5 ) * 255;
			table[static_cast<size_t>( chroma * 256 + lightness )] = static_cast<uint8_t>( RoundHalfAway( weight ) );
		}
	}
}

} // namespace

// The table is filled once, even when several threads build detectors at the same time, and then
// shared; it has static storage, so the pointer stays valid.
const uint8_t* CImageColorTypeDetector::BuildWeightTable()
{
	static std::array<uint8_t, WeightTableSize> table;
	static std::once_flag filled;
	std::call_once( filled, [] { FillWeightTable( table ); } );
	return table.data();
}

CImageColorTypeDetector::CImageColorTypeDetector( IImage* image, IImage* blackWhite, IRegion* region, int maxText, int minBackground )
{
	TWK_ASSERT( image != nullptr && blackWhite != nullptr );
	setPages( image, nullptr, blackWhite, region, true );
	setThresholds( maxText, minBackground );
}

CImageColorTypeDetector::~CImageColorTypeDetector() = default;

// -1 stands for the default, for either threshold on its own.
void CImageColorTypeDetector::setThresholds( int maxText, int minBackground )
{
	maxTextBrightness = maxText == -1 ? DefaultMaxTextBrightness : maxText;
	minBackgroundBrightness = minBackground == -1 ? DefaultMinBackgroundBrightness : minBackground;
}

void CImageColorTypeDetector::setPages( IImage* color, IImage* gray, IImage* blackWhite, IRegion* region, bool grayFromColor )
{
	const Twk::CSize size = ImageSizeOf( color );
	TWK_ASSERT( ImageSizeOf( blackWhite ) == size && blackWhite->GetColorType() == ICT_BlackWhite );
	TWK_ASSERT( gray == nullptr || ImageSizeOf( gray ) == size );
	Twk::CPtr<IImage> cutColor( color );
	Twk::CPtr<IImage> cutGray( gray );
	Twk::CPtr<IImage> cutBlackWhite( blackWhite );
	if( region != nullptr ) {
		TWK_ASSERT( !region->IsEmpty() );
		const Twk::CRect bounds = region->GetBoundingRect();
		TWK_ASSERT( bounds.left >= 0 && bounds.top >= 0 && bounds.right <= size.cx && bounds.bottom <= size.cy );
		// The pages are cut by the same region so that their sizes stay equal, which the
		// row-by-row reading of masks and levels relies on.
		cutColor = Cut( color, region, WhiteBlankImageColor, nullptr );
		if( gray != nullptr ) {
			cutGray = Cut( gray, region, WhiteBlankImageColor, nullptr );
		}
		cutBlackWhite = Cut( blackWhite, region, WhiteBlankImageColor, nullptr );
	}
	if( grayFromColor ) {
		// A black-white page is kept as its own gray page; DetectColorType answers 0 for it before
		// reaching HasGrayLevels, which asserts a gray image.
		cutGray = cutColor->GetColorType() == ICT_BlackWhite ? cutColor : ConvertColorityToGray( cutColor.Ptr(), nullptr );
	}
	helper = std::make_unique<CBWImageHelper>( cutBlackWhite.Ptr() );
	weightTable = BuildWeightTable();
	colorImage = cutColor;
	grayImage = cutGray;
	blackWhiteImage = cutBlackWhite;
}

// Returns 2 for colour, 1 for gray and 0 for black-white. A colour image without colour areas
// still goes through the gray test, so it can end as 1 or 0.
int32_t CImageColorTypeDetector::DetectColorType( bool alignComponents )
{
	const TImageColorType type = colorImage->GetColorType();
	if( type == ICT_BlackWhite ) {
		return 0;
	}
	if( type == ICT_Color && HasColorAreas( alignComponents ) ) {
		return 2;
	}
	return HasGrayLevels() ? 1 : 0;
}

int CImageColorTypeDetector::resolutionUnit() const
{
	return RoundHalfAway( SizeUnitPerDpi * SquareResolution( colorImage.Ptr() ) );
}

bool CImageColorTypeDetector::HasColorAreas( bool align )
{
	TWK_ASSERT( colorImage->GetColorType() == ICT_Color );
	Twk::CPtr<IImage> working = colorImage;
	if( align ) {
		// The surroundings of the text edges, where misregistered channels show.
		Twk::CPtr<IImage> band;
		helper->CreateEdgeImage( band, true );
		Twk::CPtr<IImage> mask;
		ExpandStrokesBothDirections( mask, band.Ptr(), AlignmentBandExpansion );
		const CImageColorComponentsAligner aligner( colorImage.Ptr(), mask.Ptr() );
		CChannelShift shifts[3];
		if( aligner.FindComponentShifts( shifts[0], shifts[1], shifts[2] ) ) {
			double longest = 0;
			for( const CChannelShift& shift : shifts ) {
				longest = std::max( longest, std::hypot( shift.X, shift.Y ) );
			}
			if( longest >= MinComponentShift ) {
				const Twk::CPtr<IImage> shifted = aligner.CreateShiftedImage( shifts[0], shifts[1], shifts[2] );
				TWK_ASSERT( shifted != nullptr );
				working = Averaging( shifted.Ptr(), 3 );
			}
		}
	}
	const Twk::CPtr<IImage> weights = BuildWeightImage( working.Ptr() );
	// Two masks from one weight image: a weight of 60 is enough to keep a text pixel from counting
	// as neutral, but not to make it colour in its own right.
	const Twk::CPtr<IImage> strongColor = ConvertToBlackWhite( weights.Ptr(), StrongColorWeight );
	const Twk::CPtr<IImage> anyColor = ConvertToBlackWhite( weights.Ptr(), AnyColorWeight );

	// Neutral text, widened so that coloured fringes along it are dropped.
	Twk::CPtr<IImage> neutral;
	CombineBWImages( neutral, blackWhiteImage.Ptr(), anyColor.Ptr() );
	Twk::CPtr<IImage> cleanNeutral;
	FilterStrokesBothDirections( cleanNeutral, neutral.Ptr(), 1 );
	Twk::CPtr<IImage> wideNeutral;
	ExpandStrokesBothDirections( wideNeutral, cleanNeutral.Ptr(), NeutralTextExpansion );

	Twk::CPtr<IImage> colored;
	CombineBWImages( colored, strongColor.Ptr(), wideNeutral.Ptr() );
	Twk::CPtr<IImage> cleanColored;
	FilterStrokesBothDirections( cleanColored, colored.Ptr(), 1 );

	Twk::CArray<CConnectedAreaRun> runs;
	CConnectedAreasRoot root;
	BuildAreas( cleanColored.Ptr(), runs, root );
	// The runs point to the areas in root, and the mean weights set here are read by
	// CountColorAreas, so the three calls must keep this order.
	AccumulateAreaWeights( weights.Ptr(), runs, root );
	return CountColorAreas( root ) > 0;
}

Twk::CPtr<IImage> CImageColorTypeDetector::BuildWeightImage( IImage* image ) const
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	const int resolution = SquareResolution( image );
	const Twk::CSize size = ImageSizeOf( image );
	const Twk::CPtr<IImage> result = GetImageServices()->CreateGrayMemoryImage( size.cx, size.cy, resolution, 4 );
	const auto reader = GetRGBImageReader( image );
	const auto writer = GetGrayImageWriter( result.Ptr() );
	const uint8_t* const table = weightTable;
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *reader, y, [&]( const CRGBColor* pixels ) {
			FillRow( *writer, y, [&]( CGrayColor* out ) {
				for( int x = 0; x < size.cx; x++ ) {
					const CRGBColor p = pixels[x];
					const int high = std::max( { p.Red, p.Green, p.Blue } );
					const int low = std::min( { p.Red, p.Green, p.Blue } );
					// The index matches FillWeightTable, chroma x 256 + lightness: red 200, green
					// 100 and blue 50 give chroma 150 and lightness 125, so entry 38525.
					out[x] = table[( high - low ) * 256 + ( ( high + low ) >> 1 )];
				}
			} );
		} );
	}
	return result;
}

// Walks the runs in step with the image rows: the records of a row follow each other and a
// terminator closes the row, even an empty one. Small areas are passed over here and in the
// counting, so they get no mean.
void CImageColorTypeDetector::AccumulateAreaWeights( IImage* weightImage, const Twk::CArray<CConnectedAreaRun>& runs,
	CConnectedAreasRoot& root ) const
{
	TWK_ASSERT( weightImage != nullptr );
	const int height = ImageSizeOf( weightImage ).cy;
	const auto reader = GetTypedImageReader<CGrayColor>( weightImage );
	const CConnectedAreaRun* record = runs.data();
	const CConnectedAreaRun* const end = record + runs.size();
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&]( const CGrayColor* row ) {
			for( ; record != end && !IsTerminator( record->Run ); record++ ) {
				CArea& area = static_cast<CArea&>( *record->Owner );
				if( area.IsSmall() ) {
					continue;
				}
				int64_t sum = 0;
				for( int x = record->Run.Start; x < record->Run.End; x++ ) {
					sum += row[x];
				}
				area.WeightSum += sum;
			}
			// Without the step over the terminator, later rows would be read against the wrong
			// runs.
			TWK_ASSERT( record != end );
			record++;
		} );
	}
	ForEachColorTypeArea( root, []( CArea& area ) {
		if( !area.IsSmall() ) {
			TWK_ASSERT( area.PixelCount >= 1 );
			area.MeanWeight = static_cast<double>( area.WeightSum ) / area.PixelCount;
		}
	} );
}

// At 300 dpi the unit is 90 pixels: a diagonal of 72 or more counts outright, one from 27 on needs
// the mean weight, and a shorter one does not count.
int32_t CImageColorTypeDetector::CountColorAreas( CConnectedAreasRoot& root ) const
{
	return CountLargeAreas( root, std::max( MinSizeUnit, resolutionUnit() ), []( const CArea& area, double size ) {
		return size >= MinColorDiagonal && ( size >= StrongColorDiagonal || area.MeanWeight >= MinMeanWeight );
	} );
}

// Returns true when the page needs gray. Levels that cannot be read as one dark text level on one
// bright background count as gray at once, too few pixels included; the search for outliers comes
// last.
bool CImageColorTypeDetector::HasGrayLevels()
{
	TWK_ASSERT( grayImage != nullptr && grayImage->GetColorType() == ICT_Gray );
	// Three masks that cover every pixel once: the band on both sides of
	// the black-white transitions, the text inside it and the background.
	Twk::CPtr<IImage> band;
	helper->CreateEdgeImage( band, false );
	Twk::CPtr<IImage> textInterior;
	CombineBWImages( textInterior, blackWhiteImage.Ptr(), band.Ptr() );
	const Twk::CPtr<IImage> inverted = InvertImage( blackWhiteImage.Ptr(), nullptr, nullptr );
	Twk::CPtr<IImage> backgroundInterior;
	CombineBWImages( backgroundInterior, inverted.Ptr(), band.Ptr() );

	CLevelHistograms histograms;
	FillLevelHistograms( histograms, band.Ptr(), textInterior.Ptr(), backgroundInterior.Ptr() );
	const Twk::CSize size = ImageSizeOf( blackWhiteImage.Ptr() );
	// The first term is widened, so the whole sum is done in 64 bits. The comparison below works
	// because the three masks share no pixel and leave none out.
	const int64_t extremes = int64_t{ histograms.Text[0] } + histograms.Text[255] + histograms.Background[0] + histograms.Background[255] +
		histograms.Band[0] + histograms.Band[255];
	// This has to come before the peaks are looked at: a blank white page has no text peak and
	// would otherwise be taken as gray.
	if( extremes == int64_t{ size.cx } * size.cy ) {
		// Only pure black and pure white.
		return false;
	}
	AnalyzeLevelHistograms( histograms );
	if( !histograms.Valid || histograms.TextPeak.Mean == -1 || histograms.BackgroundPeak.Mean == -1 || histograms.BandLow == -1 ||
		histograms.BandHigh == -1 ) {
		return true;
	}
	if( histograms.TextPeak.Mean > maxTextBrightness || histograms.BackgroundPeak.Mean < minBackgroundBrightness ) {
		return true;
	}

	// Pixels straying from their level, off the band.
	const Twk::CPtr<IImage> textOutliers = BuildOutlierImage( textInterior.Ptr(), histograms.TextPeak );
	const Twk::CPtr<IImage> backgroundOutliers = BuildOutlierImage( backgroundInterior.Ptr(), histograms.BackgroundPeak );
	Twk::CPtr<IImage> outliers;
	CombineBWImagesWith( outliers, textOutliers.Ptr(), backgroundOutliers.Ptr(), UniteRleLines );
	Twk::CPtr<IImage> offBand;
	CombineBWImages( offBand, outliers.Ptr(), band.Ptr() );
	// Clusters of small outliers become one wide area once widened.
	Twk::CPtr<IImage> wide;
	// Widens the unfiltered outliers, so that specks the filter below takes out can still join
	// into a wide area.
	ExpandStrokesBothDirections( wide, offBand.Ptr(), OutlierExpansion );
	Twk::CPtr<IImage> cleanOutliers;
	FilterStrokesBothDirections( cleanOutliers, offBand.Ptr(), 1 );
	Twk::CPtr<IImage> cleanWide;
	FilterStrokesBothDirections( cleanWide, wide.Ptr(), WideOutlierFilterLength );

	Twk::CArray<CConnectedAreaRun> outlierRuns;
	CConnectedAreasRoot outlierAreas;
	BuildAreas( cleanOutliers.Ptr(), outlierRuns, outlierAreas );
	Twk::CArray<CConnectedAreaRun> wideRuns;
	CConnectedAreasRoot wideAreas;
	BuildAreas( cleanWide.Ptr(), wideRuns, wideAreas );
	const int32_t outlierCount = CountOutlierAreas( outlierAreas );
	const int32_t wideCount = CountWideOutlierAreas( wideAreas );
	return outlierCount >= 1 || wideCount >= 1;
}

void CImageColorTypeDetector::FillLevelHistograms( CLevelHistograms& histograms, IImage* band, IImage* textInterior,
	IImage* backgroundInterior ) const
{
	const Twk::CSize size = ImageSizeOf( grayImage.Ptr() );
	IImage* const masks[3] = { band, textInterior, backgroundInterior };
	uint32_t* const counts[3] = { histograms.Band, histograms.Text, histograms.Background };
	Twk::CPtr<IRLEImageReader> readers[3];
	for( int i = 0; i < 3; i++ ) {
		TWK_ASSERT( masks[i] != nullptr && ImageSizeOf( masks[i] ) == size );
		readers[i] = GetTypedImageReader<CRleStroke>( masks[i] );
	}
	const auto grayReader = GetTypedImageReader<CGrayColor>( grayImage.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *grayReader, y, [&]( const CGrayColor* levels ) {
			for( int i = 0; i < 3; i++ ) {
				uint32_t* const histogram = counts[i];
				UseRow( *readers[i], y, [&]( const CRleStroke* line ) {
					for( const CRleStroke* run = line; !IsTerminator( *run ); run++ ) {
						for( int x = run->Start; x < run->End; x++ ) {
							// The histograms run over brightness, the inverse of the stored level:
							// level 230 goes to slot 25.
							histogram[255 - levels[x]]++;
						}
					}
				} );
			}
		} );
	}
}

// Valid can turn true only at the end; the early returns leave it false and the peaks in
// histograms unset, so callers check it first.
void CImageColorTypeDetector::AnalyzeLevelHistograms( CLevelHistograms& histograms ) const
{
	histograms.Valid = false;
	CLevelPeak text;
	CLevelPeak background;
	if( !FindLevelPeak( histograms.Text, text ) || !FindLevelPeak( histograms.Background, background ) ) {
		return;
	}
	if( ( text.Mean != -1 && text.Hi - text.Lo >= MaxPeakSpread ) || ( background.Mean != -1 && background.Hi - background.Lo >= MaxPeakSpread ) ) {
		return;
	}
	histograms.TextPeak = text;
	histograms.BackgroundPeak = background;
	histograms.BandLow = -1;
	histograms.BandHigh = -1;
	int64_t total = 0;
	for( const uint32_t count : histograms.Band ) {
		total += count;
	}
	if( total >= MinHistogramPixels ) {
		// The brightnesses under and above which 2% of the band lie.
		const int64_t share = static_cast<int64_t>( std::floor( 0.02 * static_cast<double>( total ) ) );
		// For 1000 pixels the share is 20, so low is the first brightness by which 20 pixels have
		// been seen. The minimum of 50 pixels keeps the share at 1 or more, so both marks land on
		// levels that occur.
		int low = 0;
		for( int64_t seen = 0; low < 256; low++ ) {
			seen += histograms.Band[low];
			if( seen >= share ) {
				break;
			}
		}
		int high = 255;
		for( int64_t seen = 0; high >= 0; high-- ) {
			seen += histograms.Band[high];
			if( seen >= share ) {
				break;
			}
		}
		TWK_ASSERT( low <= 255 && low <= high );
		histograms.BandLow = low;
		histograms.BandHigh = high;
	}
	// The difference is signed, so text brighter than its background counts as low contrast too.
	const bool lowContrast = text.Mean != -1 && background.Mean != -1 && background.Mean - text.Mean < MinLevelContrast;
	histograms.Valid = !lowContrast;
}

// Returns false when the pixels do not form one peak. True alone does not mean that a peak was
// found: with fewer than 50 pixels the peak is left as it was, so callers look at Mean.
bool CImageColorTypeDetector::FindLevelPeak( const uint32_t histogram[256], CLevelPeak& peak )
{
	int64_t total = 0;
	for( int level = 0; level < 256; level++ ) {
		total += histogram[level];
	}
	if( total < MinHistogramPixels ) {
		return true;
	}
	// The first densest window of 130 levels.
	int64_t windowSum = 0;
	for( int level = 0; level < PeakWindow; level++ ) {
		windowSum += histogram[level];
	}
	int64_t densest = windowSum;
	int start = 0;
	for( int first = 1; first + PeakWindow <= 256; first++ ) {
		// Moves the window up by one level: the entering level is added and the one left behind
		// subtracted, in 64 bits so that the difference can be negative. The starts run from 0 to
		// 126.
		windowSum += int64_t{ histogram[first + PeakWindow - 1] } - histogram[first - 1];
		if( windowSum > densest ) {
			densest = windowSum;
			start = first;
		}
	}
	if( 0.9 * static_cast<double>( total ) > static_cast<double>( densest ) ) {
		return false;
	}
	// The levels of the window less 5% of its pixels at each end.
	const int last = start + PeakWindow - 1;
	// At least 45 pixels lie in the window here, so the share is at least 2 and both ends stop on
	// levels that occur; that keeps n above 0 and the mean within lo to hi.
	const int64_t share = static_cast<int64_t>( std::floor( 0.05 * static_cast<double>( densest ) ) );
	int lo = start;
	for( int64_t seen = 0; lo <= last; lo++ ) {
		seen += histogram[lo];
		if( seen >= share ) {
			break;
		}
	}
	int hi = last;
	for( int64_t seen = 0; hi >= start; hi-- ) {
		seen += histogram[hi];
		if( seen >= share ) {
			break;
		}
	}
	TWK_ASSERT( lo <= last && lo <= hi );
	int64_t n = 0;
	int64_t sum = 0;
	for( int level = lo; level <= hi; level++ ) {
		n += histogram[level];
		sum += int64_t{ level } * histogram[level];
	}
	if( !IsSingleMode( histogram, lo, hi, static_cast<double>( n ), static_cast<double>( sum ) ) ) {
		return false;
	}
	TWK_ASSERT( n > 0 );
	const int mean = RoundHalfAway( static_cast<double>( sum ) / static_cast<double>( n ) );
	TWK_ASSERT( mean >= lo && mean <= hi );
	peak = CLevelPeak{ lo, hi, mean };
	return true;
}

// Compares the squared deviation between the two classes of the best split with the total. 50
// pixels at 20 and 50 at 80 give 9000000 / 9000000 = 1, so two modes; an even spread gives about
// 0.75 and passes as one.
bool CImageColorTypeDetector::IsSingleMode( const uint32_t histogram[256], int lo, int hi, double n, double sum )
{
	if( n == 0 ) {
		return true;
	}
	// The best two-class split of lo..hi against the variance.
	double best = 0;
	double a = 0;
	double sumA = 0;
	for( int t = lo; t <= hi; t++ ) {
		a += histogram[t];
		sumA += static_cast<double>( t ) * histogram[t];
		const double b = n - a;
		// Equals a x b x (lower mean - upper mean), so its square over a x b is a x b x (mean
		// difference)^2, with no division by either class's count. At t = hi b is 0, and the floor
		// of 1 avoids dividing by zero.
		const double difference = b * sumA - ( sum - sumA ) * a;
		best = std::max( best, difference * difference / std::max( a * b, 1.0 ) );
	}
	const double mean = sum / n;
	double variance = 0;
	for( int level = lo; level <= hi; level++ ) {
		variance += ( level - mean ) * ( level - mean ) * histogram[level];
	}
	// A peak of a single level has no variance; the floor of 1 then makes the ratio 0 and the peak
	// passes.
	return best / std::max( variance * n, 1.0 ) < MaxSplitRatio;
}

Twk::CPtr<IImage> CImageColorTypeDetector::BuildOutlierImage( IImage* mask, const CLevelPeak& peak ) const
{
	TWK_ASSERT( mask != nullptr && peak.Mean != -1 );
	const int resolution = SquareResolution( grayImage.Ptr() );
	const Twk::CSize size = ImageSizeOf( grayImage.Ptr() );
	TWK_ASSERT( ImageSizeOf( mask ) == size );
	const Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( size.cx, size.cy, resolution );
	// A quarter of the peak's width, at least 20: a peak from 40 to 90 gets 51 / 4 = 12, so 20,
	// and brightnesses 20 to 110 are no outliers. A limit below 0 or above 255 is never crossed.
	const int margin = std::max( ( peak.Hi - peak.Lo + 1 ) / 4, 20 );
	const int low = peak.Lo - margin;
	const int high = peak.Hi + margin;
	const auto grayReader = GetTypedImageReader<CGrayColor>( grayImage.Ptr() );
	const auto maskReader = GetTypedImageReader<CRleStroke>( mask );
	const auto writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	Twk::CArray<uint8_t> bits( static_cast<size_t>( ( size.cx + 7 ) / 8 ) );
	for( int y = 0; y < size.cy; y++ ) {
		std::fill( bits.begin(), bits.end(), uint8_t{ 0 } );
		UseRow( *grayReader, y, [&]( const CGrayColor* levels ) {
			UseRow( *maskReader, y, [&]( const CRleStroke* line ) {
				for( const CRleStroke* run = line; !IsTerminator( *run ); run++ ) {
					for( int x = run->Start; x < run->End; x++ ) {
						const int brightness = 255 - levels[x];
						if( brightness < low || brightness > high ) {
							// The highest bit is the leftmost pixel: x = 10 sets 0x20 in byte 1.
							bits[static_cast<size_t>( x >> 3 )] |= static_cast<uint8_t>( 0x80 >> ( x & 7 ) );
						}
					}
				}
			} );
		} );
		CRleStroke* const buffer = writer->GetLineBuffer( y );
		// The row buffer is given back on failure too, before the exception goes on.
		try {
			writer->CommitLine( y, PackedBitsToRleLine( bits.data(), size.cx, true, buffer ) );
		} catch( ... ) {
			writer->ReleaseLine( y );
			throw;
		}
		writer->ReleaseLine( y );
	}
	return result;
}

int32_t CImageColorTypeDetector::CountOutlierAreas( CConnectedAreasRoot& root ) const
{
	return CountLargeAreas( root, std::max( MinSizeUnit, resolutionUnit() ),
		[]( const CArea&, double size ) { return size >= MinOutlierDiagonal; } );
}

// Both sides of the box have to reach the unit, 90 pixels at 300 dpi, so an area of 200 x 80 does
// not count however long its diagonal. MinSizeUnit does not apply here.
int32_t CImageColorTypeDetector::CountWideOutlierAreas( CConnectedAreasRoot& root ) const
{
	const int side = std::max( 1, resolutionUnit() );
	int32_t count = 0;
	ForEachColorTypeArea( root, [&]( CArea& area ) {
		if( area.IsSmall() ) {
			return;
		}
		if( std::min( area.right - area.left, area.bottom - area.top ) >= side ) {
			area.Flags |= CArea::F_Counted;
			count++;
		}
	} );
	return count;
}

} // namespace Image
