/*
 * Measures the colour areas of a page and turns the measurements into classifier features.
 * CalculateColorAreaRecords has to run first: it makes the records, bins the source pixels by hue,
 * derives the hue flags and gathers the gray areas around each area. The caller then chooses the
 * sure stamp areas, and MarkColorAreaRecords relates the other areas to them through boxes and hue
 * flags. Calculate reads the finished record. Pixels reach their record through the label map,
 * where label 0 is no area and label n belongs to index n - 1. The hue distance table is shared by
 * all calls.
 */
#include "image/toolkit/ColorAreaFeatures.h"

#include "image/model/ImageInfo.h"
#include "image/models/BinaryClassifier.h"
#include "image/module/Image.h"
#include "image/toolkit/HueScale.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <mutex>

namespace Image::ColorAreaFeatures {

namespace {

// Written only inside the call_once of HueDistanceTable; after that it is read without a lock and
// must not change.
CHueDistances hueDistances;
std::once_flag hueDistancesFilled;
std::atomic<int> hueDistancesFillCount{ 0 };

void FillHueDistances()
{
	for( int hue = 0; hue < 256; hue++ ) {
		for( int k = 0; k < 5; k++ ) {
			const int d = std::abs( hue - HueKeys[k] );
			// Hues lie on a circle where 0 and 255 coincide: hue 250 is 250 away from key 0 one
			// way and 5 the other, so 5 is stored. The smaller way is at most 127 and fits in a
			// byte.
			hueDistances[hue][k] = static_cast<uint8_t>( std::min( d, 255 - d ) );
		}
	}
	// Relaxed order is enough because the counter guards no other data; call_once itself publishes
	// the table.
	hueDistancesFillCount.fetch_add( 1, std::memory_order_relaxed );
}

// The bin of each hue: the nearest key, an earlier key winning ties.
std::array<uint8_t, 256> NearestKeys()
{
	const CHueDistances& table = HueDistanceTable();
	std::array<uint8_t, 256> nearest{};
	for( int hue = 0; hue < 256; hue++ ) {
		int best = 0;
		for( int k = 1; k < 5; k++ ) {
			// The strict comparison keeps the earlier key on a tie: hue 20 is 20 away from both 0
			// and 40 and goes to key 0. Keys 0 and 255 are equally far from every hue, so this
			// choice never yields bin 4.
			if( table[hue][k] < table[hue][best] ) {
				best = k;
			}
		}
		nearest[hue] = static_cast<uint8_t>( best );
	}
	return nearest;
}

// The records of the components by index.
Twk::CArray<CColorAreaRecord*> RecordsByIndex( const CGrayComponents& colority, CColorAreaRecordMap& records )
{
	// The array holds addresses of records inside the map, so no entry should be added to or
	// removed from the map while the array is in use. Component indexes must run from 0 to Count()
	// - 1.
	Twk::CArray<CColorAreaRecord*> byIndex( static_cast<size_t>( colority.Count() ) );
	for( const CGrayComponent& component : colority ) {
		const auto found = records.find( &component );
		TWK_ASSERT( found != records.end() );
		byIndex[static_cast<size_t>( component.Index )] = &found->second;
	}
	return byIndex;
}

// The interesting gray areas that own a pixel of the rectangle (clipped to
// the map), each once; seen marks the areas already taken for this mark.
void CollectGrayAreas( const CGrayComponents& grayness, const CGrayComponentSet& interesting, Twk::CRect rect, Twk::CArray<int32_t>& seen,
	int32_t mark, Twk::CArray<const CGrayComponent*>& areas )
{
	// Callers pass boxes widened past the edges of the map. Clipping keeps the label reads in
	// range, and a box wholly outside becomes empty and adds nothing.
	rect.left = std::max( rect.left, 0 );
	rect.top = std::max( rect.top, 0 );
	rect.right = std::min( rect.right, grayness.Width() );
	rect.bottom = std::min( rect.bottom, grayness.Height() );
	for( int y = rect.top; y < rect.bottom; y++ ) {
		const uint32_t* labels = grayness.LabelRow( y );
		for( int x = rect.left; x < rect.right; x++ ) {
			const uint32_t label = labels[x];
			// The mark is the index of the colour area being served, so the array needs no reset
			// between areas. It must start at a value that is no index, such as -1, and have one
			// more entry than there are gray areas because it is indexed by label.
			if( label != 0 && seen[label] != mark && interesting.HasLabel( label ) ) {
				seen[label] = mark;
				areas.push_back( grayness.Record( label ) );
			}
		}
	}
}

// Runs lie along rows, so swapping rows and columns lets the same row-wise growth work on columns.
Twk::CPtr<IImage> TransposeRuns( IImage* image )
{
	const Twk::CPtr<IAlgorithm> transposition = CreateAlgorithm( u"Image.BWImageTransposingTransformer", nullptr );
	return ApplyAlgorithm( image, transposition.Ptr(), nullptr );
}

// Adds to each area the pixels of it that the interesting gray areas, grown
// by 2 along the rows and (through transposition) along the columns, cover.
void CountNearGrayPixels( IImage* interestingGrayImage, const CGrayComponents& colority, const Twk::CArray<CColorAreaRecord*>& byIndex )
{
	const Twk::CPtr<IImage> rows = ExpandRLEStrokes( interestingGrayImage, 2 );
	// The second growth starts from rows that are already grown, so the corners around a pixel are
	// covered too and not just a cross. The second transposition brings the image back to the
	// orientation of the label map.
	const Twk::CPtr<IImage> columns = ExpandRLEStrokes( TransposeRuns( rows.Ptr() ).Ptr(), 2 );
	const Twk::CPtr<IImage> grown = TransposeRuns( columns.Ptr() );
	const auto reader = GetTypedImageReader<CRleStroke>( grown.Ptr() );
	// The grown image and the label map are walked together, so rows are limited to the smaller
	// height and, below, runs to the map's width.
	const int height = std::min( grown->GetImageInfo()->GetHeight(), colority.Height() );
	const int width = colority.Width();
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&]( const CRleStroke* run ) {
			const uint32_t* labels = colority.LabelRow( y );
			for( ; !IsTerminator( *run ); run++ ) {
				const int end = std::min<int>( run->End, width );
				for( int x = std::max<int>( run->Start, 0 ); x < end; x++ ) {
					if( labels[x] != 0 ) {
						// Counts pixels of the colour area, not gray areas: all gray areas are
						// grown in one image, so a pixel reached by two of them still adds one.
						byIndex[labels[x] - 1]->NearGrayPixelCount++;
					}
				}
			}
		} );
	}
}

int64_t RectArea( const Twk::CRect& rect )
{
	// Boxes that do not meet give an intersection with negative sides, and the product of two
	// negative sides would look like a real area: -2 by -3 would be 6. Such boxes count as 0.
	return rect.right <= rect.left || rect.bottom <= rect.top
		? 0
		: static_cast<int64_t>( rect.right - rect.left ) * static_cast<int64_t>( rect.bottom - rect.top );
}

// A run of sure stamp pixels of one row whose records share their hue flags.
struct CSureStampRun {
	int16_t Start;
	int16_t End;
	uint8_t Flags;
};

// Marks the end of a row in Start, so no real run may begin at this column. The run ends are
// 16-bit as well, which limits the width to 32767.
constexpr int16_t SureStampRunTerminator = 32767;

// The sure stamp runs of every row, each row closed by a terminator.
class CSureStampRuns {
public:
	CSureStampRuns( const CGrayComponents& colority, const CGrayComponentSet& sure, const Twk::CArray<CColorAreaRecord*>& byIndex, int width,
		int height )
	{
		rowStarts.reserve( static_cast<size_t>( height ) );
		for( int y = 0; y < height; y++ ) {
			// Offsets are stored instead of pointers because the run array still grows and may
			// move its contents.
			rowStarts.push_back( runs.size() );
			const uint32_t* labels = colority.LabelRow( y );
			// Tells whether the last stored run ends right before x. Without it, a pixel after a
			// gap would stretch the run before the gap, and the first pixel of a row would change
			// the terminator of the row above.
			bool open = false;
			for( int x = 0; x < width; x++ ) {
				const uint32_t label = labels[x];
				if( label == 0 || !sure.HasLabel( label ) ) {
					open = false;
					continue;
				}
				const uint8_t flags = byIndex[label - 1]->HueFlags;
				// Touching stamp areas with equal flags merge into one run, since the later search
				// looks only at columns and flags. A change of flags starts a new run even without
				// a gap.
				if( open && runs.back().Flags == flags ) {
					runs.back().End = static_cast<int16_t>( x + 1 );
				} else {
					runs.push_back( CSureStampRun{ static_cast<int16_t>( x ), static_cast<int16_t>( x + 1 ), flags } );
					open = true;
				}
			}
			runs.push_back( CSureStampRun{ SureStampRunTerminator, 0, 0 } );
		}
	}

	const CSureStampRun* Row( int y ) const { return runs.data() + rowStarts[static_cast<size_t>( y )]; }

private:
	Twk::CArray<CSureStampRun> runs;
	Twk::CArray<size_t> rowStarts;
};

// Whether a run of the rows top to bottom - 1 that overlaps the columns left
// to right - 1 has a flag of flags.
bool HasSureStampRunNear( const CSureStampRuns& runs, int left, int top, int right, int bottom, uint8_t flags )
{
	for( int y = top; y < bottom; y++ ) {
		for( const CSureStampRun* run = runs.Row( y ); run->Start != SureStampRunTerminator; run++ ) {
			// Both ranges are half-open: a run 10-20 does not meet columns that start at 20. An
			// area without hue flags can match no run.
			if( run->Start < right && run->End > left && ( run->Flags & flags ) != 0 ) {
				return true;
			}
		}
	}
	return false;
}

int BinIndex( int key )
{
	for( int k = 0; k < 5; k++ ) {
		if( HueKeys[k] == key ) {
			return k;
		}
	}
	TWK_INTERNAL_ERROR( "not a hue key" );
}

} // namespace

const CHueDistances& HueDistanceTable()
{
	// Threads that arrive during the first fill wait here until the table is complete.
	std::call_once( hueDistancesFilled, FillHueDistances );
	return hueDistances;
}

int HueDistanceTableFillCount()
{
	return hueDistancesFillCount.load( std::memory_order_relaxed );
}

bool IsHueSignificant( const CColorAreaRecord& record, int key )
{
	const int k = BinIndex( key );
	// Both ends of the hue circle are one red, so asking for key 0 or key 255 gives the same
	// answer. The sum is made in 64 bits.
	const int64_t count = k == 0 || k == 4 ? int64_t{ record.HueBins[0] } + record.HueBins[4] : record.HueBins[static_cast<size_t>( k )];
	// Exactly a tenth is not enough: of 200 pixels, 20 at the key fail and 21 pass. Multiplying
	// avoids the rounding of a division.
	return 10 * count > record.PixelCount;
}

int CountSignificantHues( const CColorAreaRecord& record )
{
	int count = 0;
	// Key 255 is left out because its pixels already count with key 0; listing it would count red
	// twice. The result is at most 4.
	for( const int key : { 0, 40, 120, 160 } ) {
		count += IsHueSignificant( record, key ) ? 1 : 0;
	}
	return count;
}

void CalculateColorAreaRecords( IImage* source, const CGrayComponents& colority, const CGrayComponents& grayness,
	const CGrayComponentSet& interestingGrayAreas, IImage* interestingGrayImage, CColorAreaRecordMap& records )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Color );
	const int width = colority.Width();
	const int height = colority.Height();
	{
		const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
		TWK_ASSERT( info->GetWidth() == width && info->GetHeight() == height );
		TWK_ASSERT( grayness.Width() == width && grayness.Height() == height );
	}
	for( const CGrayComponent& component : colority ) {
		CColorAreaRecord& record = records[&component];
		// The reset matters when the map already holds the area: the bins and the near pixel count
		// are incremented and the gray area lists appended to, so old values would add up.
		record = CColorAreaRecord();
		record.PixelCount = component.PixelCount;
		record.Size = Twk::CSize( component.Rect.Width(), component.Rect.Height() );
	}
	// Taken only after the loop above has inserted every record, so that no later insertion can
	// disturb the addresses.
	const Twk::CArray<CColorAreaRecord*> byIndex = RecordsByIndex( colority, records );

	// Hue bins in one pass over the source.
	const std::array<uint8_t, 256> nearestKeys = NearestKeys();
	const auto reader = GetRGBImageReader( source );
	for( int y = 0; y < height; y++ ) {
		UseRow( *reader, y, [&]( const CRGBColor* pixels ) {
			const uint32_t* labels = colority.LabelRow( y );
			for( int x = 0; x < width; x++ ) {
				if( labels[x] != 0 ) {
					byIndex[labels[x] - 1]->HueBins[nearestKeys[HueScale::Hue( pixels[x] )]]++;
				}
			}
		} );
	}

	// Flags and the gray areas around each area.
	Twk::CArray<int32_t> seenNear( static_cast<size_t>( grayness.Count() ) + 1, -1 );
	// Each list has its own marks, because one gray area may belong to several: an area just above
	// the box is both near and above.
	Twk::CArray<int32_t> seenAbove( seenNear.size(), -1 );
	Twk::CArray<int32_t> seenBelow( seenNear.size(), -1 );
	const bool anyInteresting = interestingGrayAreas.Size() > 0;
	for( const CGrayComponent& component : colority ) {
		CColorAreaRecord& record = *byIndex[static_cast<size_t>( component.Index )];
		const bool significant[4] = { IsHueSignificant( record, 0 ), IsHueSignificant( record, 40 ), IsHueSignificant( record, 120 ),
			IsHueSignificant( record, 160 ) };
		// The flags need the complete bins, so this loop cannot be joined with the pixel pass.
		for( int bit = 0; bit < 4; bit++ ) {
			record.HueFlags |= significant[bit] ? static_cast<uint8_t>( 1 << bit ) : 0;
		}
		// The flags are set before this exit because the stamp marking needs them even on a page
		// without interesting gray areas. The lists then stay empty.
		if( !anyInteresting ) {
			continue;
		}
		const Twk::CRect& rect = component.Rect;
		// The widened box includes the area's own box, so gray areas lying inside it count as near
		// too.
		CollectGrayAreas( grayness, interestingGrayAreas, Twk::CRect( rect.left - 2, rect.top - 2, rect.right + 2, rect.bottom + 2 ), seenNear,
			component.Index, record.NearGrayAreas );
		// The strips begin right outside the box and are not widened sideways: for a box with top
		// 100 and bottom 120 they are rows 97 to 99 and rows 120 to 122.
		CollectGrayAreas( grayness, interestingGrayAreas, Twk::CRect( rect.left, rect.top - 3, rect.right, rect.top ), seenAbove,
			component.Index, record.GrayAreasAbove );
		CollectGrayAreas( grayness, interestingGrayAreas, Twk::CRect( rect.left, rect.bottom, rect.right, rect.bottom + 3 ), seenBelow,
			component.Index, record.GrayAreasBelow );
	}
	// Without interesting gray areas their image is white and no pixel is near.
	if( anyInteresting ) {
		TWK_ASSERT( interestingGrayImage != nullptr );
		CountNearGrayPixels( interestingGrayImage, colority, byIndex );
	}
}

// Needs records fresh from CalculateColorAreaRecords: it reads their hue flags and bins, and it
// sets Sure and InsideSureStamp to 1 but does not clear them.
void MarkColorAreaRecords( const CGrayComponents& colority, int width, int height, const CGrayComponentSet& sureStampAreas,
	uint8_t sureHueFlags, CColorAreaRecordMap& records )
{
	TWK_ASSERT( width == colority.Width() && height == colority.Height() );
	const Twk::CArray<CColorAreaRecord*> byIndex = RecordsByIndex( colority, records );
	Twk::CArray<const CGrayComponent*> sureStamps;
	for( const CGrayComponent& component : colority ) {
		if( sureStampAreas.Has( &component ) ) {
			sureStamps.push_back( &component );
		}
	}
	const CSureStampRuns runs( colority, sureStampAreas, byIndex, width, height );
	for( const CGrayComponent& component : colority ) {
		CColorAreaRecord& record = *byIndex[static_cast<size_t>( component.Index )];
		if( sureStampAreas.Has( &component ) ) {
			record.Sure = 1;
			// A sure area gets no relations to other stamps; those fields keep the values they
			// had.
			continue;
		}
		const Twk::CRect& rect = component.Rect;
		const int64_t area = RectArea( rect );
		for( const CGrayComponent* stamp : sureStamps ) {
			const Twk::CRect common( std::max( rect.left, stamp->Rect.left ), std::max( rect.top, stamp->Rect.top ),
				std::min( rect.right, stamp->Rect.right ), std::min( rect.bottom, stamp->Rect.bottom ) );
			// Compares boxes, not pixels: a box of 200 passes with 180 in common and fails with
			// 179. A single stamp must reach the 90 % alone, as overlaps with several stamps are
			// not added up. A shared hue flag is needed as well.
			if( 10 * RectArea( common ) >= 9 * area && ( record.HueFlags & byIndex[static_cast<size_t>( stamp->Index )]->HueFlags ) != 0 ) {
				record.InsideSureStamp = 1;
				break;
			}
		}
		// The distance is measured from the area's box, not from its pixels. Clamping is required
		// because the run table has rows only from 0 to height - 1.
		record.NearSureStamp = HasSureStampRunNear( runs, std::max( rect.left - 30, 0 ), std::max( rect.top - 30, 0 ),
								   std::min( rect.right + 30, width ), std::min( rect.bottom + 30, height ), record.HueFlags )
			? 1
			: 0;
		const int shared = std::popcount( static_cast<unsigned>( record.HueFlags & sureHueFlags & 0x0F ) );
		const int significant = CountSignificantHues( record );
		// Holds because the flags were set by the same significance test on the same bins; it
		// fails if the bins or the pixel count change between the two passes.
		TWK_ASSERT( shared <= significant );
		// The percentage is cut to a whole number: 2 shared hues of 3 give 66. No significant hue
		// gives 0 and avoids the division by zero.
		record.SharedHuePercent = significant == 0 ? 0 : 100 * shared / significant;
	}
}

void Calculate( const CColorAreaRecord& record, Twk::CArray<CClassifierFeature>& features )
{
	const int width = record.Size.cx;
	const int height = record.Size.cy;
	TWK_ASSERT( width > 0 && height > 0 && record.PixelCount > 0 );
	// The fill is a whole percentage of the box, cut at each division: 33 pixels in a box of 10 by
	// 7 give 3300 / 10 / 7 = 47. The near gray share below keeps its fraction.
	const int64_t fill = int64_t{ record.PixelCount } * 100 / width / height;
	const double values[] = { static_cast<double>( width ), static_cast<double>( height ), static_cast<double>( fill ),
		record.NearGrayPixelCount * 100.0 / record.PixelCount, static_cast<double>( record.GrayAreasAbove.size() ),
		static_cast<double>( record.GrayAreasBelow.size() ), static_cast<double>( record.NearGrayAreas.size() ),
		static_cast<double>( CountSignificantHues( record ) ), static_cast<double>( record.SharedHuePercent ),
		static_cast<double>( record.InsideSureStamp ), static_cast<double>( record.NearSureStamp ) };
	// Ids follow the order of the values, from the width as 3001 to the near-stamp flag as 3011. A
	// value inserted in the middle would renumber all later features for the classifier.
	int id = 3001;
	for( const double value : values ) {
		features.push_back( CClassifierFeature{ id++, value } );
	}
}

} // namespace Image::ColorAreaFeatures
