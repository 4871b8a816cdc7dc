// The analysing half of the recognition-line binarizer: the stretch of the
// line's gray range, and the edge analysis of the reduced image, which finds
// and classifies edge objects and decides whether the line is accepted.
#include "image/binarization/RecLineBinarizer.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationRows.h"
#include "image/model/ImageInfo.h"
#include "image/module/BlankImageColor.h"
#include "image/module/ImageServices.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/EdgeObjectsClassifier.h"
#include "image/toolkit/GradientImage.h"
#include "image/toolkit/LevelCounts.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>

namespace Image {

namespace {

// A level counts in the gray range when this many pixels have it.
constexpr int RangeLevelPixels = 10;
// A narrower central range is taken from the whole image instead.
constexpr int MinCentralRange = 10;
// Gradients up to this level are flat.
constexpr int FlatGradientLevel = 5;
// Objects with this score or more are rejected.
constexpr int RejectedScore = 100;
// Floor of the class limit: a score of 50 or less gives class 2 however low the mean score is.
constexpr int MinTextScoreLimit = 50;
// Objects with a stronger gradient penalty count in the crossing check.
constexpr int CrossingPenalty = 15;

} // namespace

// Counts the levels of the clipped rectangle, then scans them upward: the first level with enough
// pixels sets low, and each such level moves high. With 12 pixels at level 40, 9 at 90 and 30 at
// 200, the range is 40 to 200.
void CRecLineBinarizer::CalculateGrayRange( IImage* image, const Twk::CRect& rect, int& low, int& high, bool& empty )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CRect r = Twk::CRect::Intersection( rect, Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() ) );
	CLevelCounts levelCounts;
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	for( int y = r.top; y < r.bottom; y++ ) {
		const CHeldGrayLine line( *reader, y );
		levelCounts.Add( line.Get() + r.left, r.right - r.left );
	}
	THistogram counts = {};
	levelCounts.AddTo( counts );
	empty = true;
	for( int level = 0; level < 256; level++ ) {
		if( counts[level] >= RangeLevelPixels ) {
			if( empty ) {
				low = level;
			}
			high = level;
			empty = false;
		}
	}
}

Twk::CPtr<IImage> CRecLineBinarizer::StretchGrayRange( IImage* image, int& low, int& high ) const
{
	// Reset first, so that an image without any sufficiently frequent level returns 0 and 255,
	// which Binarize does not take for a blank line.
	low = 0;
	high = 255;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int w = info->GetWidth();
	const int h = info->GetHeight();
	bool empty = true;
	// A twentieth is left out on each side, so marks at the border do not set the range; a width
	// of 1000 is read from 50 to 950.
	CalculateGrayRange( image, Twk::CRect( w / 20, h / 20, w - w / 20, h - h / 20 ), low, high, empty );
	if( empty ) {
		return image;
	}
	// The whole image includes the central part, so this second count can only widen the range and
	// never leaves it empty.
	if( high - low < MinCentralRange ) {
		CalculateGrayRange( image, Twk::CRect( 0, 0, w, h ), low, high, empty );
	}
	// Equal ends must leave here, because the table divides by high - low; Binarize then sees low
	// == high and makes the blank result.
	if( low == high || high == 255 ) {
		return image;
	}
	// low stays, high becomes 255, values below low fall toward 0.
	uint8_t table[256];
	for( int v = 0; v < 256; v++ ) {
		// With low 50 and high 150, level 40 becomes 30, 100 becomes 152, and 200 is clamped from
		// 357 to 255.
		table[v] = static_cast<uint8_t>( std::clamp( ( v - low ) * ( 255 - low ) / ( high - low ) + low, 0, 255 ) );
	}
	const Twk::CPtr<IImage> result = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), 16 );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	const Twk::CPtr<IGrayImageWriter> writer = GetTypedImageWriter<CGrayColor>( result.Ptr() );
	for( int y = 0; y < h; y++ ) {
		const CHeldGrayLine line( *reader, y );
		const CGrayColor* row = line.Get();
		CGrayColor* target = writer->GetLineBuffer( y );
		for( int x = 0; x < w; x++ ) {
			target[x] = table[row[x]];
		}
		writer->ReleaseLine( y );
	}
	return result;
}

// Thresholds the gradient image into edges, extracts them as objects, measures and classifies
// these, and then judges the line by its bands. The measures have to be filled in before the
// classifier runs, and the band checks need its scores or the classes made from them.
CRecLineBinarizer::TEdgeOutcome CRecLineBinarizer::AnalyseEdges( IImage* reduced )
{
	THistogram inside;
	THistogram outside;
	const Twk::CPtr<IImage> gradient = GradientHelper::CalculateGradientImage( reduced, lineRect, inside, outside, true );

	// Without a level above 5 held by more than one pixel in 87500 the line is flat.
	const int64_t limit = int64_t{ workSize.cx } * workSize.cy * 100 / 8750000;
	// A line of 1750 by 100 pixels has a limit of 2, so a level needs three pixels to count. If no
	// level passes, top ends at -1 and the line is blank too.
	int top = 255;
	while( top >= 0 && inside[top] <= limit ) {
		top--;
	}
	if( top <= FlatGradientLevel ) {
		return EO_Blank;
	}
	// Mostly gradient-free lines do without the gradient measures.
	bool mostlyFlat = true;
	// Level 0 must hold more than ten times the pixels of each level from 1 to 5; 5000 against 500
	// is not enough.
	for( int k = 1; k <= FlatGradientLevel; k++ ) {
		mostlyFlat = mostlyFlat && int64_t{ inside[0] } > 10 * int64_t{ inside[k] };
	}
	if( mostlyFlat ) {
		useGradientMeans = false;
	}

	const int threshold = GradientHelper::CalculateGradientThreshold( gradient.Ptr(), inside, workSize, false, false );
	Twk::CPtr<IImage> edges = ConvertToBlackWhite( gradient.Ptr(), static_cast<uint8_t>( threshold ) );
	// The rectangles are already in work coordinates. They are painted on the edge image, since
	// painting the gray image could add gradients along their borders.
	if( !paintRects.empty() ) {
		const Twk::CPtr<IRegion> region = Twk::CreateObject<IRegion>( u"Image.Region" );
		region->AssignRects( paintRects );
		const Twk::CPtr<IPaintRegions> paint = Twk::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
		paint->Add( region.Ptr(), WhiteBlankImageColor );
		edges = PaintImage( edges.Ptr(), paint.Ptr(), nullptr );
	}
	// The measuring steps below add to the fields of the objects, so objects of an earlier run
	// must not stay in the tree.
	edgeObjects.Clear();
	CEdgeObjectsExtractor( edges.Ptr() ).Extract( params->GetBrightnessAdjustment(), edgeObjects );
	if( useGradientMeans ) {
		AccumulateObjectGradients( gradient.Ptr() );
	}
	CountLinePixels();

	CEdgeObjectsClassificationParams record;
	record.SetImageSize( workSize.cx, workSize.cy );
	record.LongObjectsOnly = params->GetBrightnessAdjustment() ? 1 : 0;
	record.DiagnosticFolder = dumpFolder;
	EdgeObjectsClassifier::ClassifyWithSweepLine( record, edgeObjects, lineRect, useGradientMeans );
	// Reads the scores, so it has to follow the classifier; the checks below rely on the classes
	// it sets.
	AssignLineClasses( edgeObjects );

	bool hasTextEdges = false;
	ForEachObject( edgeObjects, [&hasTextEdges]( const CEdgeObject& object ) { hasTextEdges = hasTextEdges || object.Class == 2; } );
	if( !hasTextEdges ) {
		return EO_Rejected;
	}
	// Too many bands crossed by objects of weak gradients.
	if( useGradientMeans ) {
		Twk::CArray<CBandCoverage> bands( static_cast<size_t>( bandCount ) );
		CountBandCrossings( bands );
		const auto crossed = std::count_if( bands.begin(), bands.end(), []( const CBandCoverage& band ) { return band.Crossings > 0; } );
		// A band counts once however many objects cross its boundary. Of 30 bands, 10 crossed ones
		// still pass and 11 reject the line.
		if( crossed * 3 > bandCount ) {
			return EO_Rejected;
		}
	}
	// Too many bands covered by rejected and doubtful edges.
	Twk::CArray<CBandCoverage> bands( static_cast<size_t>( bandCount ) );
	CountBandCoverage( bands );
	int covered = 0;
	for( const CBandCoverage& band : bands ) {
		// A band is covered when over nine tenths of its area is rejected or doubtful: with an
		// area of 1280, that takes 1153 pixels.
		covered += int64_t{ band.RejectedPixels + band.DoubtfulPixels } * 10 > int64_t{ band.Area } * 9 ? 1 : 0;
	}
	// Exactly half of the bands covered is still accepted: 5 of 10 pass, 6 do not.
	return covered * 2 > bandCount ? EO_Rejected : EO_Accepted;
}

void CRecLineBinarizer::AccumulateObjectGradients( IImage* gradient )
{
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gradient );
	for( int y = 0; y < workSize.cy; y++ ) {
		const CHeldGrayLine line( *reader, y );
		const CGrayColor* row = line.Get();
		// The entries of a row follow one another up to a terminator run, so no count is needed;
		// an object's runs on different rows add up through Owner.
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			int64_t sum = 0;
			for( int x = entry->Run.Start; x < entry->Run.End; x++ ) {
				sum += row[x];
			}
			entry->Owner->CoreLevelSum += sum;
		}
	}
	ForEachObject( edgeObjects, []( CEdgeObject& object ) {
		// The mean is rounded down, and an object without pixels gets 0 instead of a division by
		// zero.
		object.CoreMeanLevel = object.PixelCount > 0 ? static_cast<int32_t>( object.CoreLevelSum / object.PixelCount ) : 0;
	} );
}

void CRecLineBinarizer::CountLinePixels()
{
	// Without a line rectangle the whole image is the line, so every pixel of an object counts.
	if( lineRect.IsNull() ) {
		ForEachObject( edgeObjects, []( CEdgeObject& object ) { object.CorePixelCount = object.PixelCount; } );
		return;
	}
	// The constructor clipped the rectangle to the work image, so y stays a valid index into
	// RowStarts.
	for( int y = lineRect.top; y < lineRect.bottom; y++ ) {
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			const int start = std::max<int>( entry->Run.Start, lineRect.left );
			const int end = std::min<int>( entry->Run.End, lineRect.right );
			// A run from 20 to 60 against a line from 30 to 50 adds 20; a run outside the line has
			// start at or past end and must not subtract.
			if( start < end ) {
				entry->Owner->CorePixelCount += end - start;
			}
		}
	}
}

// Takes two passes, because the limit depends on the mean score of all objects that are not
// rejected. Scores 20, 90, 94 and 120 reject the last; the others average 68, so the limit is 58,
// and 20 gets class 2 while 90 and 94 get class 1.
void CRecLineBinarizer::AssignLineClasses( CEdgeObjectTree& objects )
{
	int64_t n = 0;
	int64_t sum = 0;
	ForEachObject( objects, [&]( CEdgeObject& object ) {
		if( object.Score >= RejectedScore ) {
			object.Class = 0;
		} else {
			n++;
			sum += object.Score;
		}
	} );
	// Every object, if there is one, has class 0 by now, and the mean below would divide by zero.
	if( n == 0 ) {
		return;
	}
	const int64_t limit = std::max<int64_t>( MinTextScoreLimit, sum / n - 10 );
	ForEachObject( objects, [limit]( CEdgeObject& object ) {
		if( object.Score < RejectedScore ) {
			object.Class = object.Score <= limit ? 2 : 1;
		}
	} );
}

void CRecLineBinarizer::CountBandCrossings( Twk::CArray<CBandCoverage>& bands ) const
{
	TWK_ASSERT( bands.size() == static_cast<size_t>( bandCount ) );
	ForEachObject( edgeObjects, [&]( const CEdgeObject& object ) {
		const int width = object.Rect.right - object.Rect.left;
		const int first = object.Rect.left / BandWidth;
		// Right is exclusive, so an object ending exactly at a band boundary does not reach the
		// next band.
		const int last = ( object.Rect.right - 1 ) / BandWidth;
		if( object.ContrastScore > CrossingPenalty && int64_t{ width } * 3 < workSize.cx && first < last ) {
			// A crossing is booked on the band left of the boundary: an object from 20 to 70 spans
			// bands 0 to 2 and counts in 0 and 1.
			for( int b = first; b < last; b++ ) {
				bands[static_cast<size_t>( b )].Crossings++;
			}
		}
	} );
}

void CRecLineBinarizer::CountBandCoverage( Twk::CArray<CBandCoverage>& bands ) const
{
	TWK_ASSERT( bands.size() == static_cast<size_t>( bandCount ) );
	const int lineHeight = lineRect.IsNull() ? workSize.cy : lineRect.bottom - lineRect.top;
	for( int b = 0; b < bandCount; b++ ) {
		// The last band may be narrower, so its area follows its real width.
		bands[static_cast<size_t>( b )].Area = ( BandEnd( b ) - BandWidth * b ) * lineHeight;
	}
	for( int y = 0; y < workSize.cy; y++ ) {
		for( const CEdgeObjectEntry* entry = edgeObjects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
			const int objectClass = entry->Owner->Class;
			// Text edges do not count against the line.
			if( objectClass == 2 ) {
				continue;
			}
			// The run's pixels, band by band.
			for( int x = entry->Run.Start; x < entry->Run.End; ) {
				const int b = x / BandWidth;
				// Cuts the run at the band boundary: a run from 20 to 70 gives 12 pixels to band
				// 0, 32 to band 1 and 6 to band 2.
				const int end = std::min<int>( entry->Run.End, BandWidth * ( b + 1 ) );
				CBandCoverage& band = bands[static_cast<size_t>( b )];
				( objectClass == 0 ? band.RejectedPixels : band.DoubtfulPixels ) += end - x;
				x = end;
			}
		}
	}
}

int CRecLineBinarizer::BandEnd( int band ) const
{
	// At a work width of 100, band 3 ends at 100 and not at 128.
	return std::min( workSize.cx, BandWidth * band + BandWidth );
}

} // namespace Image
