/*
 * Each rectangle is clipped to the gray page and boiled down to one vector of numbers, and the
 * vector then decides its flag. RegionFeatures walks the pixels once, feeding six run trackers of
 * different tolerance side by side with the plain level sums. All rectangles of a call draw their
 * lines from one shared holder, so overlapping rectangles do not fetch a line twice. Decide turns
 * down a vector with few mid-range pixels itself and asks the model about the rest.
 */
#include "image/quality/TypographicRasterClassifier.h"

#include "image/model/ImageInfo.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/FloatVector.h"
#include "platform/ml/Model.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// An open run of similar mid-range levels along a line, and the closed runs
// counted by length.
class CRunTracker {
public:
	explicit CRunTracker( float tolerance ) : tolerance( tolerance ) {}

	// Compares with the running mean of the open run, not with the previous pixel. With tolerance
	// 5 the levels 100, 104, 108 give a run of two: 104 is 4 away from 100 and moves the mean to
	// 102, then 108 is 6 away, so the run is closed and 108 opens the next one.
	void Update( CGrayColor value, bool mid )
	{
		const float v = value;
		if( length > 0 ) {
			// A full run is closed even if the next level fits, which keeps length - 1 inside
			// counts. A stretch of 25 equal levels counts as runs of 10, 10 and 5.
			if( mid && length != CTypographicRasterClassifier::LongestRun && std::fabs( v - mean ) <= tolerance ) {
				mean = ( static_cast<float>( length ) * mean + v ) / static_cast<float>( length + 1 );
				length++;
				return;
			}
			counts[length - 1]++;
		}
		if( mid ) {
			mean = v;
			length = 1;
		} else {
			mean = -1.f;
			length = 0;
		}
	}
	// The line's end.
	void Close()
	{
		if( length > 0 ) {
			counts[length - 1]++;
		}
		mean = -1.f;
		length = 0;
	}
	// Takes a length from 1 to LongestRun; the parameter hides the member of the same name.
	int64_t Count( int length ) const { return counts[length - 1]; }

private:
	float tolerance;
	float mean = -1.f;
	int length = 0;
	int64_t counts[CTypographicRasterClassifier::LongestRun] = {};
};

// The lines of a gray image, each fetched once when first asked and held
// until the end.
class CHeldLines {
public:
	explicit CHeldLines( IImage* image ) :
		reader( GetTypedImageReader<CGrayColor>( image ) ), lines( static_cast<size_t>( image->GetImageInfo()->GetHeight() ), nullptr )
	{
	}
	~CHeldLines()
	{
		// Only lines that were really fetched are given back; nullptr marks one never asked for.
		for( size_t y = 0; y < lines.size(); y++ ) {
			if( lines[y] != nullptr ) {
				reader->ReleaseLine( static_cast<int>( y ) );
			}
		}
	}
	// A copy would release the same lines a second time.
	CHeldLines( const CHeldLines& ) = delete;
	CHeldLines& operator=( const CHeldLines& ) = delete;

	// There is no range check: y must lie inside the image, which the clipping in ComputeFeatures
	// ensures.
	const CGrayColor* Line( int y )
	{
		const CGrayColor*& line = lines[static_cast<size_t>( y )];
		if( line == nullptr ) {
			line = reader->GetLine( y );
		}
		return line;
	}

private:
	Twk::CPtr<IGrayImageReader> reader;
	Twk::CArray<const CGrayColor*> lines;
};

// Ids 0 to 4 hold the mid-range share, lowest, highest, mean and deviation; the run histograms
// follow from id 5, ten to a tracker. Runs of 4 pixels at tolerance 20 (g = 2, b = 3) land at id
// 28.
void RegionFeatures( CHeldLines& lines, const Twk::CRect& region, Orlix::CSparseFloatVector& vector )
{
	using C = CTypographicRasterClassifier;
	TWK_ASSERT( region.Width() >= C::MinimumSide && region.Height() >= C::MinimumSide );
	CRunTracker trackers[C::TrackerCount] = { CRunTracker( C::Tolerances[0] ), CRunTracker( C::Tolerances[1] ), CRunTracker( C::Tolerances[2] ),
		CRunTracker( C::Tolerances[3] ), CRunTracker( C::Tolerances[4] ), CRunTracker( C::Tolerances[5] ) };
	int64_t count = 0;
	int64_t mid = 0;
	int lowest = 255;
	int highest = 0;
	double sum = 0;
	double squares = 0;
	for( int y = region.top; y < region.bottom; y++ ) {
		const CGrayColor* line = lines.Line( y );
		// Whether the trackers hold open runs: a pixel outside the mid range
		// closes them all, and then the next ones outside change nothing.
		bool open = false;
		for( int x = region.left; x < region.right; x++ ) {
			const CGrayColor v = line[x];
			const bool isMid = v >= C::LowestMidLevel && v <= C::HighestMidLevel;
			count++;
			mid += isMid ? 1 : 0;
			lowest = std::min<int>( lowest, v );
			highest = std::max<int>( highest, v );
			sum += v;
			squares += static_cast<double>( v ) * v;
			if( isMid || open ) {
				for( CRunTracker& tracker : trackers ) {
					tracker.Update( v, isMid );
				}
				open = isMid;
			}
		}
		// Runs do not continue on the next line, so each line starts with no tracker open.
		for( CRunTracker& tracker : trackers ) {
			tracker.Close();
		}
	}
	TWK_ASSERT( count > 0 );
	const double mean = sum / static_cast<double>( count );
	const double variance = squares / static_cast<double>( count ) - mean * mean;
	vector.SetAt( 0, static_cast<float>( static_cast<double>( mid ) / static_cast<double>( count ) ) );
	vector.SetAt( 1, static_cast<float>( lowest / 255.0 ) );
	vector.SetAt( 2, static_cast<float>( highest / 255.0 ) );
	vector.SetAt( 3, static_cast<float>( mean / 255.0 ) );
	// Rounding can push the variance of a flat region slightly below 0, where the root would be no
	// number.
	vector.SetAt( 4, static_cast<float>( variance > 0 ? std::sqrt( variance ) / 255.0 : 0.0 ) );
	for( int g = 0; g < C::TrackerCount; g++ ) {
		for( int b = 0; b < C::LongestRun; b++ ) {
			// Counts are taken relative to the mid-range pixels: 200 single-pixel runs among 1000
			// such pixels give 0.2. With none at all, 1 is stored instead of dividing by zero.
			const float value = mid == 0 ? 1.f : static_cast<float>( static_cast<double>( trackers[g].Count( b + 1 ) ) / static_cast<double>( mid ) );
			vector.SetAt( 5 + C::LongestRun * g + b, value );
		}
	}
}

} // namespace

CTypographicRasterClassifier::CTypographicRasterClassifier() :
	CTypographicRasterClassifier( CTolvarenCorePatternsManager::Get()->GetTypographicRasterClassifier() )
{
}

CTypographicRasterClassifier::CTypographicRasterClassifier( const Twk::CPtr<Orlix::IModel>& model ) : model( model )
{
	TWK_ASSERT( model != nullptr );
}

CTypographicRasterClassifier::~CTypographicRasterClassifier() = default;

void CTypographicRasterClassifier::ComputeFeatures( IImage* image, const Twk::CArray<Twk::CRect>& rectangles,
	Twk::CArray<Orlix::CSparseFloatVector>& vectors )
{
	TWK_ASSERT( image != nullptr );
	Twk::CPtr<IImage> gray( image );
	if( image->GetColorType() == ICT_Color ) {
		gray = ConvertColorityToGray( image, nullptr );
	}
	// A black-white image is not converted above and ends here.
	TWK_ASSERT( gray->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = gray->GetImageInfo();
	const Twk::CRect bounds( 0, 0, info->GetWidth(), info->GetHeight() );
	vectors.clear();
	vectors.reserve( rectangles.size() );
	// Must come after gray, so that it is destroyed first and releases its lines while the image
	// is still held.
	CHeldLines lines( gray.Ptr() );
	for( const Twk::CRect& rectangle : rectangles ) {
		// Only the pixels inside the image are read.
		const Twk::CRect region = Twk::CRect::Intersection( rectangle, bounds );
		vectors.emplace_back();
		RegionFeatures( lines, region, vectors.back() );
	}
}

int32_t CTypographicRasterClassifier::Decide( const Orlix::IModel& model, const Orlix::CSparseFloatVector& features )
{
	const Orlix::CFloatVectorDesc desc = features.GetDesc();
	// In a 10 x 10 region 19 mid-range pixels give 0.19 and the answer 0 without the model; 20 are
	// the fewest that can reach it.
	if( desc.GetValue( 0 ) < LeastMidShare ) {
		return 0;
	}
	Orlix::CClassificationResult result;
	const bool classified = model.Classify( desc, result );
	TWK_ASSERT( classified );
	TWK_ASSERT( result.Probability.size() >= 2 );
	// A probability of exactly 0.5 counts as no screen.
	return result.Probability[1] > 0.5 ? 1 : 0;
}

void CTypographicRasterClassifier::Classify( IImage* image, const Twk::CArray<Twk::CRect>& rectangles, Twk::CArray<int32_t>& flags )
{
	TWK_ASSERT( model != nullptr );
	Twk::CArray<Orlix::CSparseFloatVector> vectors;
	ComputeFeatures( image, rectangles, vectors );
	flags.resize( vectors.size() );
	for( size_t i = 0; i < vectors.size(); i++ ) {
		flags[i] = Decide( *model, vectors[i] );
	}
}

TWK_REGISTER_CLASS( CTypographicRasterClassifier, u"Image.TypographicRasterClassifier" );

} // namespace Image
