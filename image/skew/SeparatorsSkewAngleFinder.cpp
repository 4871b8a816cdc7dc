/*
 * Measures the tilt of long thin black lines by regression over pixel moments. FindSkewAngle
 * filters the page to long runs for each requested direction, CollectSeparators keeps the areas
 * that are long enough, and EstimateDirectionAngle fits a line through each and averages the
 * angles. The areas sum their moments while they are built, so the fit reads no pixel again. The
 * separators list is shared and refilled for each direction, so the directions must run one after
 * the other.
 */
#include "image/skew/SeparatorsSkewAngleFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/skew/SkewDirections.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Rational.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace Image {

namespace {

// tenths * r / 10 rounded half away from zero, at least 1 (r above 0).
int Length( int resolution, int tenths )
{
	// The 5 added before the division does the rounding: at 96 dpi 1 tenth is 9.6 pixels and gives
	// 101 / 10 = 10. The 64-bit product keeps a large resolution from overflowing.
	const int64_t length = ( static_cast<int64_t>( tenths ) * resolution + 5 ) / 10;
	return static_cast<int>( std::clamp<int64_t>( length, 1, INT32_MAX ) );
}

// Separators whose directions differ more than this from each other's mean
// (their standard deviation), or directions of more than the steepest
// angle, give no answer; the two directions agree within the tolerance.
constexpr double MaxDeviation = 0.5;
constexpr double SteepestAngle = 10;
constexpr double DirectionTolerance = 0.5;
// Separators fill at least this part of their length times their thickness.
constexpr double MinFill = 0.4;

double Diagonal( const CConnectedArea& area )
{
	const double w = area.Width();
	const double h = area.Height();
	return std::sqrt( w * w + h * h );
}

// The sum of x squared for x from 0 to k.
int64_t SquaresUpTo( int64_t k )
{
	return k * ( k + 1 ) * ( 2 * k + 1 ) / 6;
}

} // namespace

void CSeparatorsConnectedArea::AddStroke( const CRleStroke* stroke )
{
	// The builder has just grown the rectangle to this run's row.
	const double y = bottom - 1;
	const int s = stroke->Start;
	const int e = stroke->End;
	const double length = e - s;
	// The mean x of the run is (s + e - 1) / 2.
	const double xSum = length * ( s + e - 1 ) / 2;
	Sx += xSum;
	Sy += length * y;
	// A difference of two prefix sums: for s = 2 and e = 5 it is 30 - 1 = 29 = 4 + 9 + 16. A run
	// starting at 0 asks for SquaresUpTo( -1 ), which is 0.
	Sxx += static_cast<double>( SquaresUpTo( e - 1 ) - SquaresUpTo( s - 1 ) );
	Sxy += xSum * y;
	Syy += length * y * y;
	N += e - s;
}

// Plain addition joins two areas because sums are kept instead of means, and both areas count x
// and y from the same page origin.
void CSeparatorsConnectedArea::FoldStatistics( const CSeparatorsConnectedArea& area )
{
	Sx += area.Sx;
	Sy += area.Sy;
	Sxx += area.Sxx;
	Sxy += area.Sxy;
	Syy += area.Syy;
	N += area.N;
}

CSeparatorsSkewAngleFinder::CSeparatorsSkewAngleFinder( IImage* source, uint32_t directionMask ) :
	directionMask( directionMask )
{
	CheckBlackWhiteImage( source );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	// A slope in pixels is the slope on the page only when the pixels are square.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	TWK_ASSERT( ( directionMask & ( HorizontalSeparators | VerticalSeparators ) ) != 0 );
	image = source;
	const int resolution = info->GetHorizontalResolution() > 0 ? info->GetHorizontalResolution() : 100;
	filterLength = Length( resolution, 1 );
	minimumLength = Length( resolution, 16 );
	maximumThickness = Length( resolution, 2 );
	margin = Length( resolution, 2 );
	pool.emplace( SharedAreaNodePool<CSeparatorsConnectedArea>() );
}

CSeparatorsSkewAngleFinder::~CSeparatorsSkewAngleFinder()
{
	separators.DeleteChildren();
}

void CSeparatorsSkewAngleFinder::FindSkewAngle()
{
	// Long runs along the rows, then without their thin remains.
	const auto filter = [this]( IImage* page ) { return RleStrokesFiltrationPassTwo( RleStrokesFiltration( page, filterLength ).Ptr() ); };
	double horizontal = 0.0;
	double vertical = 0.0;
	int horizontalStatus = 0;
	int verticalStatus = 0;
	if( ( directionMask & HorizontalSeparators ) != 0 ) {
		horizontalStatus = EstimateDirectionAngle( filter( image.Ptr() ).Ptr(), horizontal );
	}
	if( ( directionMask & VerticalSeparators ) != 0 ) {
		// The quarter turn lays vertical lines along the rows. Skew tilts both directions by the
		// same angle, so the result is merged without correction.
		const Twk::CPtr<IImage> turned = Rotation( image.Ptr(), Twk::rational( 90 ), BlackBlankImageColor, nullptr );
		verticalStatus = EstimateDirectionAngle( filter( turned.Ptr() ).Ptr(), vertical );
	}
	// A direction not asked for still has status 0 and gives way. Two answers of status 1 at 0.4
	// and 0.8 degrees merge to 0.6; at 0.4 and 1.2 they differ by more than the tolerance and give
	// status 0.
	status = MergeSkewDirections( horizontalStatus, horizontal, verticalStatus, vertical, DirectionTolerance, angle );
}

void CSeparatorsSkewAngleFinder::CollectSeparators( IImage* filtered )
{
	const int height = BlackWhiteImageSize( filtered ).cy;
	// Areas left from the other direction would otherwise enter this direction's mean.
	separators.DeleteChildren();
	CConnectedAreasRoot areas;
	FillConnectedAreasTreeOf<CSeparatorsConnectedArea>( filtered, areas, nullptr, pool->Allocator() );
	while( CConnectedArea* area = areas.GetFirstChild() ) {
		// Detaching gives the area a single owner and moves the loop on: it then passes to
		// separators or is deleted here.
		areas.DetachChild( area );
		if( Diagonal( *area ) >= minimumLength && area->top >= margin && area->bottom <= height - margin ) {
			separators.AddChild( area );
		} else {
			delete area;
		}
	}
}

int CSeparatorsSkewAngleFinder::EstimateDirectionAngle( IImage* filtered, double& directionAngle )
{
	const int width = BlackWhiteImageSize( filtered ).cx;
	CollectSeparators( filtered );
	int result = 1;
	Twk::CArray<double> angles;
	for( const CConnectedArea* node = separators.GetFirstChild(); node != nullptr; node = node->GetNextSibling() ) {
		const CSeparatorsConnectedArea& area = *static_cast<const CSeparatorsConnectedArea*>( node );
		const double n = area.N;
		const double mx = area.Sx / n;
		const double my = area.Sy / n;
		const double varX = area.Sxx / n - mx * mx;
		// An area one pixel wide has no spread in x and so no slope. The negated test also skips a
		// NaN.
		if( !( varX > 0 ) ) {
			continue;
		}
		const double cov = area.Sxy / n - mx * my;
		// The slope in steps of 1/10000.
		const double k = std::round( cov / varX * 10000 );
		const double theta = std::atan( k / 10000 );
		const double degrees = theta * 180 / std::numbers::pi;
		if( std::abs( degrees ) > SteepestAngle ) {
			continue;
		}
		const double residual = std::max( area.Syy / n - my * my - cov * cov / varX, 0.0 );
		const double cosine = std::cos( theta );
		// The residual is the variance in y left after the fit; the squared cosine turns it square
		// to the line. A band t rows thick has variance ( t * t - 1 ) / 12, so three rows give 2/3
		// and a thickness of sqrt( 8 + 1 ) = 3.
		const double thickness = std::sqrt( 12 * residual * cosine * cosine + 1 );
		const double length = Diagonal( area );
		if( n / ( length * thickness ) < MinFill || thickness > maximumThickness || length < minimumLength ) {
			continue;
		}
		angles.push_back( degrees );
		if( length >= width / 2 ) {
			result = 2;
		}
	}
	// A single separator has nothing to agree with, so it gives no answer, however long it is.
	if( angles.size() < 2 ) {
		return 0;
	}
	double sum = 0;
	double squares = 0;
	for( const double a : angles ) {
		sum += a;
		squares += a * a;
	}
	const double mean = sum / static_cast<double>( angles.size() );
	// Angles of 1.0 and 1.8 deviate by 0.4 from their mean and pass; 1.0 and 2.2 deviate by 0.6
	// and fail. Rounding can push the difference just below 0, hence the clamp before the root.
	const double deviation = std::sqrt( std::max( squares / static_cast<double>( angles.size() ) - mean * mean, 0.0 ) );
	if( std::abs( mean ) > SteepestAngle || deviation > MaxDeviation ) {
		return 0;
	}
	directionAngle = mean;
	return result;
}

} // namespace Image
