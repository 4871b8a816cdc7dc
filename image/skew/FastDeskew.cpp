/*
 * Turns the words detected on a page into skew angles in degrees. FindSkewByWords drives the
 * steps: it stores the page size in the state, collects the accepted words in reading order, has
 * BuildWordLines give one angle in radians for each line it keeps, and lets CombineLineAngles
 * reduce those to the answer. The state carries results from step to step, so the order matters:
 * the line search reads the page size and mean extents, and the longest line it finds sets how
 * small an angle counts as zero. Evidence is counted three times, as words, as line angles and
 * after outlier removal.
 */
#include "image/skew/FastDeskew.h"

#include "image/model/ImageInfo.h"
#include "image/models/Clustering1D.h"
#include "image/module/Image.h"
#include "image/skew/DetectedObjects.h"
#include "image/toolkit/Quadrangle.h"

#include "core/drennix/geometry/Polygon.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image::FastDeskew {

namespace {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::RoundToInt;

bool PointsDiffer( const Twk::CPoint& a, const Twk::CPoint& b )
{
	// Compares the sum of the x and y differences, not the straight-line distance, with the
	// tolerance; the subtraction is done in double.
	return std::abs( static_cast<double>( a.x ) - b.x ) + std::abs( static_cast<double>( a.y ) - b.y ) > Drennix::Geometry::PointTolerance;
}

bool HasDistinctEnds( const CDetectedSegment& segment )
{
	return PointsDiffer( segment.First, segment.Second );
}

// The segment's points ordered along the writing direction.
CWordSegment Ordered( const CDetectedSegment& segment, bool vertical )
{
	const CFPoint first( segment.First );
	const CFPoint second( segment.Second );
	// Raises the internal error for coinciding points.
	const Drennix::Geometry::CFloatLine check( first, second );
	// Vertical words run by growing y, others by growing x. The line search relies on this when it
	// pairs the second end of one word with the first end of the next.
	const bool swap = vertical ? second.y < first.y : second.x < first.x;
	return swap ? CWordSegment{ second, first } : CWordSegment{ first, second };
}

double PointDistance( const CFPoint& a, const CFPoint& b )
{
	return std::hypot( a.x - b.x, a.y - b.y );
}

CFPoint Midpoint( const CWordSegment& segment )
{
	return CFPoint( ( segment.First.x + segment.Second.x ) / 2, ( segment.First.y + segment.Second.y ) / 2 );
}

// A usable outline: a convex quadrangle without a degenerate side.
bool IsUsableOutline( const Drennix::Geometry::CFPolygon& outline )
{
	if( outline.Size() != 4 ) {
		return false;
	}
	for( int k = 0; k < outline.Size(); k++ ) {
		const Drennix::Geometry::CFSegment side = outline.GetSide( k );
		const double dx = side.End().x - side.Start().x;
		const double dy = side.End().y - side.Start().y;
		// Squares are compared, so the limit of 1e-16 means a side of 1e-8.
		if( dx * dx + dy * dy < MinSquaredSide ) {
			return false;
		}
	}
	return IsConvexFloatQuadrangle( outline );
}

} // namespace

CWordDescriptor::CWordDescriptor( const IDetectedTextObject& object, int width, int height ) : PageWidth( width ), PageHeight( height )
{
	double left = 0;
	double top = 0;
	double right = 0;
	double bottom = 0;
	object.GetRect( left, top, right, bottom );
	Center = Twk::CPoint( RoundToInt( ( left + right ) / 2 ), RoundToInt( ( top + bottom ) / 2 ) );
	// An unknown direction counts as horizontal. This must be set before the segments are ordered,
	// since it picks the axis they are ordered by.
	Vertical = object.IsVertical().value_or( false );
	Main = Ordered( object.GetDirectionSegment(), Vertical );
	SideB = Ordered( object.GetUpperSegment(), Vertical );
	SideC = Ordered( object.GetLowerSegment(), Vertical );
	const Drennix::Geometry::CFloatLine sideLine( SideB.First, SideB.Second );
	// The thickness is the distance from the middle of one side to the infinite line through the
	// other, so it stays right for a tilted word. It is rounded to a whole number, while Length is
	// not.
	Height = RoundToInt( std::fabs( sideLine.GetSignedDistance( Midpoint( SideC ) ) ) );
	Length = PointDistance( Main.First, Main.Second );
	// The extents swap with the direction: a word 100 long and 20 high has extents 100 by 20 when
	// horizontal and 20 by 100 when vertical.
	XExtent = Vertical ? Height : Length;
	YExtent = Vertical ? Length : Height;
}

double ReadingOrderKey( const CWordDescriptor& word, const CFastDeskewState& state )
{
	// On a page 1000 wide, a word centred at (900, 10) gets 10900 and one at (5, 11) gets 11005,
	// so a single pixel in y outweighs the whole row. Vertical text sorts by x first in the same
	// way. Multiplying in double avoids integer overflow on large pages.
	return state.Vertical ? static_cast<double>( state.Height ) * word.Center.x + word.Center.y
						  : static_cast<double>( state.Width ) * word.Center.y + word.Center.x;
}

void CollectWordDescriptors( CFastDeskewState& state, Twk::CArray<CWordDescriptor>& words, IDetectedObjectsCollection* objects )
{
	TWK_ASSERT( objects != nullptr );
	words.clear();
	double xSum = 0;
	double ySum = 0;
	int verticalCount = 0;
	const int count = objects->GetCount();
	for( int i = 0; i < count; i++ ) {
		const Twk::CPtr<IDetectedObject> object = objects->GetAt( i );
		const IDetectedTextObject* text = dynamic_cast<const IDetectedTextObject*>( object.Ptr() );
		if( text == nullptr ) {
			continue;
		}
		Drennix::Geometry::CFPolygon outline;
		text->GetOutline( outline );
		// These checks must come before the descriptor is built, because its constructor raises an
		// internal error for a segment without distinct ends.
		if( !IsUsableOutline( outline ) || !HasDistinctEnds( text->GetDirectionSegment() ) || !HasDistinctEnds( text->GetUpperSegment() ) ||
			!HasDistinctEnds( text->GetLowerSegment() ) ) {
			continue;
		}
		CWordDescriptor word( *text, state.Width, state.Height );
		// Both tests are negated so that a NaN score is rejected too. A word 20 high must be at
		// least 30 long.
		if( !( text->GetScore() >= MinScore ) || !( word.Height * MinElongation <= word.Length ) ) {
			continue;
		}
		// Numbers the words in order of acceptance. The sort below moves them, so Index is not a
		// position in the finished array.
		word.Index = static_cast<int>( words.size() );
		xSum += word.XExtent;
		ySum += word.YExtent;
		verticalCount += word.Vertical ? 1 : 0;
		words.push_back( word );
	}
	// Without words the means and direction in the state keep their earlier values, and the
	// division below is avoided.
	if( words.empty() ) {
		return;
	}
	const double n = static_cast<double>( words.size() );
	state.MeanXExtent = xSum / n;
	state.MeanYExtent = ySum / n;
	// Must be set before sorting, since the key reads it. An even split counts as horizontal.
	state.Vertical = verticalCount / n > VerticalMajority;
	std::stable_sort( words.begin(), words.end(), [&]( const CWordDescriptor& a, const CWordDescriptor& b ) {
		return ReadingOrderKey( a, state ) < ReadingOrderKey( b, state );
	} );
}

void CalculateStatistics( CAngleStatistics& statistics, const Twk::CArray<double>& values, size_t from, size_t to )
{
	TWK_ASSERT( from <= to && to <= values.size() );
	statistics = CAngleStatistics();
	// An empty range leaves all fields 0 instead of dividing by zero.
	if( from == to ) {
		return;
	}
	double sum = 0;
	double squares = 0;
	for( size_t i = from; i < to; i++ ) {
		sum += values[i];
		squares += values[i] * values[i];
	}
	statistics.Count = static_cast<double>( to - from );
	statistics.Sum = sum;
	statistics.Mean = sum / statistics.Count;
	// Mean of squares minus squared mean: 1 and 3 give 5 - 4 = 1. Rounding can push the difference
	// slightly below zero for nearly equal values, and the square root would then be NaN without
	// fabs.
	statistics.Variance = std::fabs( squares / statistics.Count - statistics.Mean * statistics.Mean );
	statistics.Deviation = std::sqrt( statistics.Variance );
}

void RemoveAngleOutliers( Twk::CArray<double>& result, const Twk::CArray<double>& values )
{
	TWK_ASSERT( !values.empty() );
	CAngleStatistics statistics;
	CalculateStatistics( statistics, values, 0, values.size() );
	// The two arrays must be distinct, since the result is emptied before the values are read.
	result.clear();
	for( const double value : values ) {
		// Nine zeros and one 10 have mean 1 and deviation 3, so the band is 6 and the 10 goes.
		// With equality allowed, a single value survives its own deviation of 0.
		if( std::fabs( value - statistics.Mean ) <= OutlierBand * statistics.Deviation ) {
			result.push_back( value );
		}
	}
	if( static_cast<double>( result.size() ) / static_cast<double>( values.size() ) < MinKeptShare ) {
		result = values;
	}
	std::sort( result.begin(), result.end() );
}

void ClusterAngles( const Twk::CArray<double>& values, Twk::CArray<double>& angles, double& mainAngle )
{
	TWK_ASSERT( !values.empty() && angles.empty() );
	Twk::CArray<Twk::CArray<double>> groups;
	Clustering1D().Clusterize( values, groups );
	Twk::CArray<CAngleCluster> clusters;
	for( Twk::CArray<double>& group : groups ) {
		if( group.empty() ) {
			continue;
		}
		CAngleStatistics statistics;
		CalculateStatistics( statistics, group, 0, group.size() );
		clusters.push_back( CAngleCluster{ std::move( group ), statistics.Variance, statistics.Mean } );
	}
	TWK_ASSERT( !clusters.empty() );
	// Largest cluster first, the tighter one first among equals. The early exit in the loop below
	// depends on the falling sizes.
	std::stable_sort( clusters.begin(), clusters.end(), []( const CAngleCluster& a, const CAngleCluster& b ) {
		return a.Values.size() != b.Values.size() ? a.Values.size() > b.Values.size() : a.Variance < b.Variance;
	} );
	Twk::CArray<double> kept;
	RemoveAngleOutliers( kept, clusters[0].Values );
	CAngleStatistics mainStatistics;
	CalculateStatistics( mainStatistics, kept, 0, kept.size() );
	// Fixed here, after outlier removal, and not raised by later merges. With 20 values kept, a
	// cluster of 4 ends the loop and one of 5 is considered.
	const double mainCount = static_cast<double>( kept.size() );
	double sum = mainStatistics.Sum;
	double count = mainStatistics.Count;
	double main = sum / count;
	angles.assign( 1, main );
	for( size_t i = 1; i < clusters.size(); i++ ) {
		if( static_cast<double>( clusters[i].Values.size() ) / mainCount <= SecondaryClusterShare ) {
			break;
		}
		RemoveAngleOutliers( kept, clusters[i].Values );
		CAngleStatistics statistics;
		CalculateStatistics( statistics, kept, 0, kept.size() );
		// The comparison uses the main angle as merged so far, weighted by count: 20 values at 1.0
		// joined by 10 at 1.6 give 36 / 30 = 1.2. An angle already listed separately is not
		// compared again.
		if( std::fabs( statistics.Mean - main ) < ClusterMergeDistance ) {
			sum += statistics.Sum;
			count += statistics.Count;
			main = sum / count;
			angles[0] = main;
		} else {
			angles.push_back( statistics.Mean );
		}
	}
	mainAngle = angles[0];
}

double FoldLineAngle( double radians )
{
	// At most one quarter turn is added or removed, which suffices for LineAngle's range of -90 to
	// 90 degrees. A line at 80 degrees becomes -10 and a vertical one 0, so rows and columns vote
	// for the same skew.
	constexpr double quarter = std::numbers::pi / 4;
	double folded = radians;
	if( radians > quarter ) {
		folded = radians - std::numbers::pi / 2;
	} else if( radians < -quarter ) {
		folded = radians + std::numbers::pi / 2;
	}
	return folded * 180 / std::numbers::pi;
}

bool FindSkewByWords( CFastDeskewState& state, IImage* image, IDetectedObjectsCollection* objects, Twk::CArray<double>& angles,
	double& mainAngle )
{
	TWK_ASSERT( image != nullptr && objects != nullptr );
	angles.clear();
	mainAngle = 0;
	{
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		// Needed before collection, which copies the size into the descriptors and uses it in the
		// sort key.
		state.Width = info->GetWidth();
		state.Height = info->GetHeight();
	}
	Twk::CArray<CWordDescriptor> words;
	CollectWordDescriptors( state, words, objects );
	if( words.size() < MinEvidence ) {
		return false;
	}
	Twk::CArray<double> lineAngles;
	BuildWordLines( state, lineAngles, words );
	return CombineLineAngles( state, lineAngles, angles, mainAngle );
}

bool CombineLineAngles( const CFastDeskewState& state, const Twk::CArray<double>& lineAngles, Twk::CArray<double>& angles, double& mainAngle )
{
	angles.clear();
	mainAngle = 0;
	if( lineAngles.size() < MinEvidence ) {
		return false;
	}
	Twk::CArray<double> folded;
	folded.reserve( lineAngles.size() );
	for( const double angle : lineAngles ) {
		folded.push_back( FoldLineAngle( angle ) );
	}
	Twk::CArray<double> filtered;
	RemoveAngleOutliers( filtered, folded );
	if( filtered.size() < MinEvidence ) {
		return false;
	}
	CAngleStatistics statistics;
	CalculateStatistics( statistics, filtered, 0, filtered.size() );
	Twk::CArray<double> result;
	double main = 0;
	if( statistics.Variance <= SinglePeakVariance ) {
		const size_t n = filtered.size();
		if( n > TrimmingCount ) {
			// The filtered angles are sorted, so cutting k from both ends drops the extremes. For
			// 60 angles k is 6 and the mean covers 48.
			const size_t k = ( n + 5 ) / 10;
			CAngleStatistics trimmed;
			CalculateStatistics( trimmed, filtered, k, n - k );
			main = trimmed.Mean;
		} else {
			main = statistics.Mean;
		}
		result.assign( 1, main );
	} else {
		ClusterAngles( filtered, result, main );
	}
	// BuildWordLines sets the longest line whenever it stores an angle; a direct caller must
	// supply it in the state.
	TWK_ASSERT( !result.empty() && state.LongestLine != -1.0 );
	// Four pixels of drift over the longest line: 2000 pixels give about 0.115 degrees. Below
	// about 1146 pixels the cap of 0.2 takes over. Secondary angles are left as they are.
	if( std::min( MaxZeroSnap, 4.0 / state.LongestLine * DegreesPerRadian ) > std::fabs( main ) ) {
		main = 0;
		result[0] = 0;
	}
	angles = std::move( result );
	mainAngle = main;
	return true;
}

} // namespace Image::FastDeskew
