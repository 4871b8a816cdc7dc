// The glare detector. Counts and bounds that come from the area fraction are
// computed in doubles and held to what an int can hold before they become
// integers, and a fraction that is not a positive number gives no candidate;
// the threshold reported is the one the returned image was converted at.
#include "image/quality/ImageGlareDetector.h"
#include "image/model/ImageSize.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/FlatSignalDescriptors.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace Image {

namespace {

// Two uses: gradients down to minus this value still count as positive, and it keeps the division
// by the noise level in TestEdgeCells away from zero.
constexpr double Epsilon = std::numeric_limits<double>::epsilon();
// The reduced page holds about this many pixels.
constexpr double ReducedArea = 100000;
constexpr double LargestScale = 0.7;
// The smoothing grows as the scale shrinks: at scale 0.15 sigma is sqrt( 0.6 / 0.15 ) = 2, and
// from scale 0.6 up it stays at 1.
constexpr double SmoothingArea = 0.6;
// The bisection.
constexpr int32_t LowestThreshold = 191;
constexpr int32_t HighestThreshold = 255;
// With a fraction of 1/64 on a 400 x 256 page the area is 1600 pixels, so the search accepts black
// counts from 3200 up to, but not including, 8000.
constexpr double LeastShare = 2;
constexpr double LargestShare = 5;
// Bright pixels per run word of a compact bright image.
constexpr double CompactRunShare = 0.12;
// Candidates fill this share of their box.
constexpr double LeastFilling = 0.3;
constexpr int32_t LeastSpotPixels = 20;
// The spot's working ellipse is at Mahalanobis distance sqrt (1 / 2); its
// record at sqrt (2).
constexpr double RecordScale = 0.25;
// Multiplying A, B and C by 2.5 divides the axes by sqrt( 2.5 ), about 1.58; RecordScale works the
// other way, a quarter of the coefficients doubling the axes.
constexpr double InnerContourScale = 2.5;
// The spot's descriptors: the raw sums and central second moments.
constexpr uint32_t SpotMoments = 0x16;

// A count from a double, held to 0 ... INT_MAX (NaN gives 0).
int32_t HeldCount( double value )
{
	// The negated test matters: NaN fails every comparison, so value <= 0 would let it through to
	// the cast.
	if( !( value > 0 ) ) {
		return 0;
	}
	// The bound is tested before the cast because converting a double outside int's range is
	// undefined.
	return value >= static_cast<double>( INT_MAX ) ? INT_MAX : static_cast<int32_t>( value );
}

// Copies the page into one packed buffer, so that contour sampling can reach any pixel without
// holding reader lines. Each line is released before the next one is taken.
CImageGlareDetector::CReducedImage ReadReduced( IImage* image )
{
	CImageGlareDetector::CReducedImage reduced;
	const Twk::CSize size = ImageSizeOf( image );
	reduced.Width = size.cx;
	reduced.Height = size.cy;
	reduced.Pixels.resize( static_cast<size_t>( size.cx ) * static_cast<size_t>( size.cy ) );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	for( int y = 0; y < size.cy; y++ ) {
		std::memcpy( reduced.Pixels.data() + static_cast<size_t>( y ) * static_cast<size_t>( size.cx ), reader->GetLine( y ),
			static_cast<size_t>( size.cx ) );
		reader->ReleaseLine( y );
	}
	return reduced;
}

// A column of a crossing: floor (x) held to 1 ... width - 1 (NaN gives 1).
int HeldColumn( double x, int width )
{
	const double column = std::floor( x );
	// Column 0 is excluded because a sample also reads its left neighbour at x - 1. The range
	// needs a width of at least 2, which CollectContourStatistics checks before it calls this.
	if( !( column >= 1 ) ) {
		return 1;
	}
	return column >= width - 1 ? width - 1 : static_cast<int>( column );
}

} // namespace

// The start threshold is clamped because the search narrows it to uint8_t. The area fraction is
// stored as given: HeldCount and FindCandidates deal with values that are not positive or not
// finite.
CImageGlareDetector::CImageGlareDetector( IImage* image, int32_t startThreshold, int32_t iterationLimit, double areaFraction,
	double noiseLevel ) :
	image( image ),
	startThreshold( std::clamp( startThreshold, 1, 255 ) ),
	iterationLimit( std::max( iterationLimit, 1 ) ),
	areaFraction( areaFraction ),
	noiseLevel( noiseLevel )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "glare is sought in gray images" );
	}
}

CImageGlareDetector::CReduction CImageGlareDetector::GetReduction( int width, int height )
{
	CReduction reduction;
	// The factor applies to both sides, hence the root. A 2000 x 3000 page gets sqrt( 1 / 60 ),
	// about 0.129, and becomes roughly 258 x 387. The product is formed in double so that large
	// sides can't overflow an int.
	reduction.Scale = std::sqrt( ReducedArea / ( static_cast<double>( width ) * height ) );
	// A mild reduction is dropped altogether: 400 x 500 pixels would give 0.707 and so keep their
	// size. Sigma below is taken from the scale after this step.
	if( reduction.Scale > LargestScale ) {
		reduction.Scale = 1.0;
	}
	reduction.Sigma = std::max( 1.0, std::sqrt( SmoothingArea / reduction.Scale ) );
	return reduction;
}

// Smooths at full size and scales afterwards; in the other order, detail finer than a reduced
// pixel would already have aliased into the result.
Twk::CPtr<IImage> CImageGlareDetector::Reduce() const
{
	const Twk::CSize size = ImageSizeOf( image.Ptr() );
	const CReduction reduction = GetReduction( size.cx, size.cy );
	return StretchImageByFactor( GaussSmoothingIntegerCalculations( image.Ptr(), reduction.Sigma ).Ptr(), reduction.Scale, 0, nullptr );
}

Twk::CPtr<IImage> CImageGlareDetector::FindGlareThreshold( IImage* inverted, int32_t& threshold )
{
	const Twk::CSize size = ImageSizeOf( inverted );
	const double area = areaFraction * size.cx * size.cy;
	// A fraction that is zero, negative or NaN makes both bounds 0. No count can then be accepted,
	// and each step raises lo until the interval or the iteration limit ends the search.
	const int32_t minBlack = HeldCount( std::floor( LeastShare * area ) );
	const int32_t maxBlack = HeldCount( std::floor( LargestShare * area ) );
	// The first conversion uses the start value even when it lies outside lo to hi; the interval
	// steers the later ones. From 220, too few black pixels give hi = 220 and t = 205; too many
	// there give lo = 205 and t = 212.
	int32_t t = startThreshold;
	int32_t lo = LowestThreshold;
	int32_t hi = HighestThreshold;
	searched.clear();
	Twk::CPtr<IImage> bright;
	for( int32_t i = 0;; ) {
		bright = ConvertToBlackWhite( inverted, static_cast<uint8_t>( t ) );
		searched.push_back( t );
		const int32_t black = GetBlackPixelCount( bright.Ptr() );
		if( black < minBlack ) {
			// The search relies on the black count falling as the threshold rises, so too few
			// pixels call for a lower threshold.
			hi = t;
		} else if( black < maxBlack && CompactRunShare * black > GetRLEWordCount( bright.Ptr() ) ) {
			break;
		} else {
			// Reached with too many black pixels, and also with an acceptable number that is too
			// scattered: 5000 pixels need fewer than 600 run words. Both cases move to a higher
			// threshold.
			lo = t;
		}
		// No untried value is left between the bounds. The difference is negative when a start
		// below 191 became hi, which ends the search as well.
		if( hi - lo <= 1 ) {
			break;
		}
		// The last image converted is returned with its own threshold.
		if( ++i >= iterationLimit ) {
			break;
		}
		t = lo + ( hi - lo ) / 2;
	}
	threshold = t;
	return bright;
}

// The comparison is strict, as std::stable_sort requires; equal counts compare as equivalent and
// so keep their order.
bool CImageGlareDetector::CompareByPixelCountDescending( const CConnectedArea* a, const CConnectedArea* b )
{
	return a->PixelCount > b->PixelCount;
}

// Walks the root's direct children and their siblings without descending into nested areas. The
// returned pointers refer into the tree, so the tree must outlive them.
std::vector<const CConnectedArea*> CImageGlareDetector::FindCandidates( const CConnectedAreasRoot& areas, const Twk::CSize& size ) const
{
	std::vector<const CConnectedArea*> candidates;
	// Without this test a zero or NaN fraction would give a minimum area of 0, and any non-empty
	// box could pass.
	if( !( areaFraction > 0 ) || !std::isfinite( areaFraction ) ) {
		return candidates;
	}
	const int64_t minArea = HeldCount( std::floor( size.cx * areaFraction * size.cy ) );
	for( const CConnectedArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		// The box is multiplied in 64 bits. With a minimum of 1600, a 50 x 40 box passes on size
		// and then needs more than 600 pixels of its own.
		const int64_t box = int64_t{ area->right - area->left } * ( area->bottom - area->top );
		if( box > minArea && area->PixelCount > LeastFilling * static_cast<double>( box ) ) {
			candidates.push_back( area );
		}
	}
	std::stable_sort( candidates.begin(), candidates.end(), CompareByPixelCountDescending );
	return candidates;
}

// The runs form one flat list in which a terminator closes each row, so rows are found by counting
// terminators. Moments of the area's runs give the ellipse A dx^2 - 2 B dx dy + C dy^2 = 1 around
// their mean. The spot is written only when every test has passed.
bool CImageGlareDetector::DescribeGlareSpot( const CConnectedArea& area, const Twk::CArray<CConnectedAreaRun>& runs,
	const CReducedImage& reduced, CGlareEllipse& spot )
{
	// The area's first run, and its row.
	size_t first = 0;
	int row = 0;
	for( ; first < runs.size() && runs[first].Owner != &area; first++ ) {
		if( IsTerminator( runs[first].Run ) ) {
			row++;
		}
	}
	if( first == runs.size() ) {
		TWK_INTERNAL_ERROR( "a bright area without runs" );
	}
	CFlatSignalDescriptors descriptors( SpotMoments );
	size_t record = first;
	// The first pass starts in the middle of a row, at the area's first run; the outer record++
	// then steps over the terminator that ended the inner loop.
	for( int y = row; y < area.bottom && record < runs.size(); y++, record++ ) {
		for( ; record < runs.size() && !IsTerminator( runs[record].Run ); record++ ) {
			// A row can hold runs of several areas, so the owner is compared for each record.
			if( runs[record].Owner == &area ) {
				descriptors.AddRun( runs[record].Run.Start, runs[record].Run.End, y );
			}
		}
	}
	descriptors.Flush();
	const double n = static_cast<double>( descriptors.Count );
	if( n < LeastSpotPixels ) {
		return false;
	}
	double moments[7];
	descriptors.GetCentralMoments( moments );
	const double determinant = moments[0] * moments[2] - moments[1] * moments[1];
	// Pixels on one straight line have a zero determinant and no ellipse; the negated form turns
	// NaN away too.
	if( !( determinant > 0 ) ) {
		return false;
	}
	// This is twice the inverse covariance. For a round spot with a deviation of 10 pixels, A = C
	// = 0.02 and B = 0: the working radius is 7.07, the inner contour's 4.47 and the recorded one
	// 14.1.
	const double k = 2 * n / determinant;
	CGlareEllipse working;
	working.A = k * moments[2];
	working.B = k * moments[1];
	working.C = k * moments[0];
	working.X0 = static_cast<double>( descriptors.SumX ) / n;
	working.Y0 = static_cast<double>( descriptors.SumY ) / n;
	if( !CheckGlareContours( working, reduced ) ) {
		return false;
	}
	spot = working;
	spot.A *= RecordScale;
	spot.B *= RecordScale;
	spot.C *= RecordScale;
	return true;
}

// Scans the rows from top to bottom, solves the ellipse equation for the left and right crossing,
// and samples in each row the columns between the previous crossing and the new one. That closes
// the gaps on flat arcs: from column 40 to 36, the new row contributes 36 to 40. A pixel may be
// sampled twice, as the starting column is in the first sampled row.
void CImageGlareDetector::CollectContourStatistics( const CGlareEllipse& ellipse, const CReducedImage& reduced,
	CContourStatistics& statistics, std::vector<Twk::CPoint>* samples )
{
	// Reset before the early return, so that a shape without a finite half height leaves empty
	// statistics, not those of an earlier call.
	statistics = CContourStatistics();
	const int width = reduced.Width;
	const int height = reduced.Height;
	const double a = ellipse.A;
	const double b = ellipse.B;
	const double c = ellipse.C;
	const double x0 = ellipse.X0;
	const double y0 = ellipse.Y0;
	const double halfHeight = std::sqrt( a / ( a * c - b * b ) );
	if( width < 2 || height < 2 || !std::isfinite( halfHeight ) || !std::isfinite( x0 ) || !std::isfinite( y0 ) ) {
		return;
	}
	const int cx = static_cast<int>( std::floor( x0 ) );
	const int cy = static_cast<int>( std::floor( y0 ) );
	const double topX = x0 - b * halfHeight / a;
	const double bottomX = x0 + b * halfHeight / a;
	// Row 0 is left out because the gradient reads the line above. With y0 = 50 and a half height
	// of 7.07 the rows run from 42 to 58, one beyond the ellipse at either end.
	const int yFirst = static_cast<int>( std::max( 1.0, std::floor( y0 - halfHeight ) ) );
	const int yLast = static_cast<int>( std::min<double>( height - 1, std::ceil( y0 + halfHeight ) ) );
	int previousLeft = HeldColumn( topX, width );
	int previousRight = previousLeft;
	const auto sample = [&]( int x, int y ) {
		// At the centre the distance is 0 and the gradient would be 0 / 0.
		if( x == cx && y == cy ) {
			return;
		}
		const int v = reduced.At( x, y );
		const double dx = cx - x;
		const double dy = cy - y;
		// The neighbour differences are projected on the direction to the centre. As 0 is white, a
		// positive value means brightening towards the centre: with the centre straight to the
		// right, a left neighbour of 60 and a pixel of 50 give +10.
		const double g = ( dx * ( reduced.At( x - 1, y ) - v ) + dy * ( reduced.At( x, y - 1 ) - v ) ) / std::sqrt( dx * dx + dy * dy );
		statistics.Gray.Add( v );
		statistics.Gradient.Add( g );
		if( g > -Epsilon ) {
			statistics.Positive++;
		} else {
			statistics.Negative++;
		}
		if( samples != nullptr ) {
			samples->push_back( Twk::CPoint( x, y ) );
		}
	};
	for( int y = yFirst; y <= yLast; y++ ) {
		const double dy = y - y0;
		double left = 0;
		double right = 0;
		bool crossing = false;
		if( std::fabs( a ) > Epsilon ) {
			const double disc = ( b * dy ) * ( b * dy ) - a * ( c * dy * dy - 1 );
			if( disc >= 0 ) {
				left = x0 + ( b * dy - std::sqrt( disc ) ) / a;
				right = x0 + ( b * dy + std::sqrt( disc ) ) / a;
				crossing = true;
			}
		} else if( std::fabs( b * dy ) > Epsilon ) {
			left = right = x0 - ( c * dy * dy - 1 ) / ( 2 * b * dy );
			crossing = true;
		}
		// A row above the ellipse is skipped. The last row usually lies just below it and is used
		// to join both sides at the lowest point, which closes the outline.
		if( !crossing ) {
			if( y != yLast ) {
				continue;
			}
			left = right = bottomX;
		}
		const int leftColumn = HeldColumn( left, width );
		const int rightColumn = HeldColumn( right, width );
		for( int x = std::min( previousLeft, leftColumn ); x <= std::max( previousLeft, leftColumn ); x++ ) {
			sample( x, y );
		}
		for( int x = std::min( previousRight, rightColumn ); x <= std::max( previousRight, rightColumn ); x++ ) {
			sample( x, y );
		}
		previousLeft = leftColumn;
		previousRight = rightColumn;
	}
}

bool CImageGlareDetector::CheckGlareContours( const CGlareEllipse& working, const CReducedImage& reduced )
{
	CContourStatistics outer;
	CollectContourStatistics( working, reduced, outer );
	CGlareEllipse tighter = working;
	tighter.A *= InnerContourScale;
	tighter.B *= InnerContourScale;
	tighter.C *= InnerContourScale;
	CContourStatistics inner;
	CollectContourStatistics( tighter, reduced, inner );
	return CheckGlareContours( outer, inner );
}

// A decision tree whose first matching rule decides, so the order of the tests is part of the
// result. Gray levels run from 0 for white, so a lower mean is a brighter contour.
bool CImageGlareDetector::CheckGlareContours( const CContourStatistics& outer, const CContourStatistics& inner )
{
	const double m1 = outer.Gray.Mean();
	const double m2 = inner.Gray.Mean();
	const double sd1 = outer.Gray.StandardDeviation();
	const double sd2 = inner.Gray.StandardDeviation();
	const double pos1 = outer.Positive;
	const double neg1 = outer.Negative;
	const double pos2 = inner.Positive;
	const double neg2 = inner.Negative;
	// The inner contour clearly brighter.
	if( 0.87 * m1 > m2 ) {
		// Means of 100 outside and 80 inside lead here, as 87 > 80. The spot is then refused only
		// if positive gradients outweigh on both contours by these factors; an inner contour that
		// is nearly white, or has no samples, is judged by the steepest negative outer gradient
		// instead.
		if( inner.Gray.Count > 0 && m2 >= 31.49 ) {
			return !( 1.333 * pos2 > neg2 && 0.65 * pos1 > neg1 );
		}
		return !( outer.Gradient.Min < -38.51 );
	}
	// From here on the means differ too little to decide. The first three tests can only refuse
	// the spot, the next four can only accept it, and the count of negative inner gradients
	// settles the rest.
	if( inner.Gradient.Min >= -4.02 ) {
		return false;
	}
	if( pos1 >= 66 ) {
		return false;
	}
	if( outer.Gray.Count > 1 && sd1 >= 18.71 ) {
		return false;
	}
	if( 1.17 * sd1 > sd2 ) {
		return true;
	}
	if( inner.Gray.Max < 88 ) {
		return true;
	}
	if( 0.609 * pos1 > neg1 ) {
		return true;
	}
	if( 1.333 * pos2 <= neg2 ) {
		return true;
	}
	return neg2 < 20;
}

// Cell sizes are fractional because the grid need not divide the page evenly. With 8 columns over
// 320 pixels, x = 125 falls in column 3; points off the page are held to the border cells. The
// result is (column, row), while the container is indexed (row, column).
Twk::CPoint CImageGlareDetector::GetCellOfPoint( const CMatrixContainer<CIntStatistics>& cells, const Twk::CSize& reducedSize, double x,
	double y )
{
	TWK_ASSERT( !cells.IsEmpty() );
	const double cellWidth = static_cast<double>( reducedSize.cx ) / cells.Columns();
	const double cellHeight = static_cast<double>( reducedSize.cy ) / cells.Rows();
	const auto held = []( double value, int32_t count ) {
		const double index = std::floor( value );
		if( !( index >= 0 ) ) {
			return 0;
		}
		return index >= count - 1 ? count - 1 : static_cast<int>( index );
	};
	return Twk::CPoint( held( x / cellWidth, cells.Columns() ), held( y / cellHeight, cells.Rows() ) );
}

bool CImageGlareDetector::TestEdgeCells( const CMatrixContainer<CIntStatistics>& cells, const Twk::CSize& reducedSize, double x, double y,
	double noiseLevel )
{
	const Twk::CPoint centre = GetCellOfPoint( cells, reducedSize, x, y );
	const CIntStatistics* chosen = &cells( centre.y, centre.x );
	for( int row = centre.y - 1; row <= centre.y + 1; row++ ) {
		for( int column = centre.x - 1; column <= centre.x + 1; column++ ) {
			// Neighbours outside the grid are skipped. The strict comparison keeps the centre cell
			// on a tie, and otherwise the first one met.
			if( row >= 0 && row < cells.Rows() && column >= 0 && column < cells.Columns() && cells( row, column ).Mean() < chosen->Mean() ) {
				chosen = &cells( row, column );
			}
		}
	}
	const int32_t n = chosen->Count;
	const double m = chosen->Mean();
	const double sd = chosen->StandardDeviation();
	// With a noise level of 0 the ratio becomes huge but stays finite, so the cell is judged by
	// the rules for high ratios below.
	const double r = m / ( noiseLevel + Epsilon );
	if( n < 1 || m < 2.5 ) {
		return false;
	}
	// Example: a mean of 3 at noise 0.25 gives r = 12; with 500 values and a deviation of 2 none
	// of the three limits is reached, and 500 < 1020 accepts the cell.
	if( r < 15.448 ) {
		if( n < 20 ) {
			return false;
		}
		if( sd >= 3.068 || r >= 13.745 || m >= 3.782 ) {
			return true;
		}
		return n < 1020;
	}
	// Here the edges stand well above the noise, and a mean this large rules glare out. A mean of
	// 4.5 at noise 0.28, with 800 values and a deviation of 3.2, passes on to the last test and is
	// accepted with r = 16.07.
	if( m >= 5.653 ) {
		return false;
	}
	if( sd >= 4.001 || m < 4.068 || n < 650 ) {
		return true;
	}
	if( sd < 2.865 ) {
		return false;
	}
	return r < 16.905;
}

bool CImageGlareDetector::Detect( const CMatrixContainer<CIntStatistics>& cells, CGlareEllipse& spot, int32_t& threshold )
{
	if( cells.IsEmpty() ) {
		TWK_INTERNAL_ERROR( "no edge cells" );
	}
	const Twk::CPtr<IImage> reduced = Reduce();
	const Twk::CPtr<IImage> inverted = InvertImage( reduced.Ptr(), nullptr, nullptr );
	int32_t found = 0;
	const Twk::CPtr<IImage> bright = FindGlareThreshold( inverted.Ptr(), found );
	// Written before the first return of false, so the caller gets the threshold whether or not a
	// spot is found.
	threshold = found;
	// Growing joins bright pieces that lie close together into one area. The pixel counts and
	// moments used later therefore include the added border.
	const Twk::CPtr<IImage> grown = MorphologicalFiltering( bright.Ptr(), 3, 3, 2 );
	CConnectedAreasRoot areas;
	Twk::CArray<CConnectedAreaRun> runs;
	FillConnectedAreasTree( grown.Ptr(), areas, runs );
	const Twk::CSize size = ImageSizeOf( grown.Ptr() );
	const std::vector<const CConnectedArea*> candidates = FindCandidates( areas, size );
	if( candidates.empty() ) {
		return false;
	}
	CGlareEllipse described;
	// Only the largest candidate is tried; if it fails, the others are not. The order of the two
	// tests matters, since the edge cells are looked up at the centre that the description fills
	// in.
	if( !DescribeGlareSpot( *candidates.front(), runs, ReadReduced( reduced.Ptr() ), described ) ||
		!TestEdgeCells( cells, ImageSizeOf( reduced.Ptr() ), described.X0, described.Y0, noiseLevel ) ) {
		return false;
	}
	spot = described;
	return true;
}

} // namespace Image
