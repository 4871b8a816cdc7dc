// The distance transform: worked tables, labels and their ties, refusals,
// exactness beside a brute force and agreement with cv::distanceTransform.
#include "image/filters/DistanceTransformer.h"

#include "image/transform/ImageTransformationServices.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

using Image::DM_CityBlock;
using Image::DM_Euclidean;
using Image::TDistanceRows;
using Image::TLabelRows;
using TransformTests::BlackWhiteImage;
using TransformTests::RandomMask;

// A nonzero mask pixel stands for black, that is, for an object from which distances are measured.
TDistanceRows Distances( const cv::Mat& mask, int metric )
{
	TDistanceRows distances;
	Image::GetImageTransformationServices()->CalculateDistanceTransform( BlackWhiteImage( mask ).Ptr(), metric, distances );
	return distances;
}

// Labels 1, 2, ... on the black pixels in row order, -1 elsewhere.
TLabelRows PixelLabels( const cv::Mat& mask )
{
	// White pixels start at -1 because the transform refuses other labels there, as the refusal
	// test shows with a 0.
	TLabelRows labels( static_cast<size_t>( mask.rows ), Twk::CArray<int32_t>( static_cast<size_t>( mask.cols ), -1 ) );
	int32_t next = 1;
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			if( mask.at<uint8_t>( y, x ) != 0 ) {
				labels[static_cast<size_t>( y )][static_cast<size_t>( x )] = next++;
			}
		}
	}
	return labels;
}

double MetricDistance( int metric, int dx, int dy )
{
	// The squared sum is an integer and std::sqrt rounds correctly on IEEE doubles, so callers can
	// compare Euclidean distances with == instead of a tolerance.
	return metric == DM_Euclidean ? std::sqrt( static_cast<double>( dx * dx + dy * dy ) ) : std::abs( dx ) + std::abs( dy );
}

// The distance to the nearest black pixel, and per label the distance to its nearest pixel.
struct CBrute {
	double Nearest;
	std::map<int32_t, double> ByLabel;
};

CBrute Brute( const cv::Mat& mask, const TLabelRows& labels, int metric, int x, int y )
{
	// On a mask without black pixels Nearest stays at 1e300 and ByLabel stays empty, so callers
	// handle such pages themselves.
	CBrute brute{ 1e300, {} };
	for( int by = 0; by < mask.rows; by++ ) {
		for( int bx = 0; bx < mask.cols; bx++ ) {
			if( mask.at<uint8_t>( by, bx ) == 0 ) {
				continue;
			}
			const double d = MetricDistance( metric, bx - x, by - y );
			brute.Nearest = std::min( brute.Nearest, d );
			// Without labels all black pixels share the key 0, and only Nearest is of use.
			const int32_t label = labels.empty() ? 0 : labels[static_cast<size_t>( by )][static_cast<size_t>( bx )];
			const auto found = brute.ByLabel.find( label );
			brute.ByLabel[label] = found == brute.ByLabel.end() ? d : std::min( found->second, d );
		}
	}
	return brute;
}

TEST( DistanceTransformTest, FiveByThreeTables )
{
	cv::Mat mask = cv::Mat::zeros( 3, 5, CV_8UC1 );
	mask.at<uint8_t>( 1, 2 ) = 255;
	// A corner lies 2 across and 1 down from the black pixel: the square root of 5 in the
	// Euclidean table, 2 + 1 = 3 in the city block one.
	const double r5 = std::sqrt( 5.0 );
	const double r2 = std::sqrt( 2.0 );
	const TDistanceRows euclidean = { { r5, r2, 1, r2, r5 }, { 2, 1, 0, 1, 2 }, { r5, r2, 1, r2, r5 } };
	const TDistanceRows cityBlock = { { 3, 2, 1, 2, 3 }, { 2, 1, 0, 1, 2 }, { 3, 2, 1, 2, 3 } };
	EXPECT_EQ( Distances( mask, DM_Euclidean ), euclidean );
	EXPECT_EQ( Distances( mask, DM_CityBlock ), cityBlock );
	// With labels made from the areas: the one area's label 0 everywhere.
	for( const int metric : { DM_Euclidean, DM_CityBlock } ) {
		TDistanceRows distances;
		TLabelRows labels;
		// Passing empty labels asks the transform to number the connected areas itself; filled
		// ones are taken as the object labels and then overwritten.
		Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( BlackWhiteImage( mask ).Ptr(), metric, distances,
			labels );
		EXPECT_EQ( distances, metric == DM_Euclidean ? euclidean : cityBlock );
		EXPECT_EQ( labels, TLabelRows( 3, Twk::CArray<int32_t>( 5, 0 ) ) );
	}
}

TEST( DistanceTransformTest, WhitePagesAndSingleRows )
{
	// No black pixel: at least width^2 + height^2 + 1 = 35, labels -1.
	const cv::Mat white = cv::Mat::zeros( 3, 5, CV_8UC1 );
	for( const int metric : { DM_Euclidean, DM_CityBlock } ) {
		TDistanceRows distances;
		TLabelRows labels;
		Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( BlackWhiteImage( white ).Ptr(), metric, distances,
			labels );
		ASSERT_EQ( distances.size(), 3u );
		for( const auto& row : distances ) {
			ASSERT_EQ( row.size(), 5u );
			for( const double d : row ) {
				// Only a lower bound is required. It lies above any real distance on the page:
				// from corner to corner the city block distance is just 4 + 2 = 6.
				EXPECT_GE( d, 35.0 );
			}
		}
		EXPECT_EQ( labels, TLabelRows( 3, Twk::CArray<int32_t>( 5, -1 ) ) );
	}
	// One row: the row pass alone, both metrics alike.
	const cv::Mat row = RandomMask( 300, 1, 4, 10 );
	const TDistanceRows euclidean = Distances( row, DM_Euclidean );
	// With dy = 0 the Euclidean distance is the root of dx * dx, which is exactly the city block
	// distance.
	EXPECT_EQ( euclidean, Distances( row, DM_CityBlock ) );
	for( int x = 0; x < row.cols; x++ ) {
		EXPECT_EQ( euclidean[0][static_cast<size_t>( x )], Brute( row, {}, DM_CityBlock, x, 0 ).Nearest ) << x;
	}
	// One pixel, black and white.
	EXPECT_EQ( Distances( cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 255 ) ), DM_Euclidean ), TDistanceRows( { { 0.0 } } ) );
	// For a single white pixel the bound is 1 + 1 + 1 = 3.
	EXPECT_GE( Distances( cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 0 ) ), DM_CityBlock )[0][0], 3.0 );
}

TEST( DistanceTransformTest, LabelTies )
{
	// Along a row the left pixel wins, down a column the upper one.
	struct CCase {
		cv::Size Size;
		cv::Point First;
		cv::Point Second;
		// Halfway between First and Second, so both are equally near: for (0, 0) and (4, 0) the
		// probe (2, 0) is 2 from each.
		cv::Point Probe;
	};
	// Each direction is tried twice, once on a page one pixel thick and once with white space
	// around the pair.
	for( const CCase& c : { CCase{ { 5, 1 }, { 0, 0 }, { 4, 0 }, { 2, 0 } }, CCase{ { 7, 3 }, { 1, 1 }, { 5, 1 }, { 3, 1 } },
			 CCase{ { 1, 5 }, { 0, 0 }, { 0, 4 }, { 0, 2 } }, CCase{ { 3, 9 }, { 1, 2 }, { 1, 6 }, { 1, 4 } } } ) {
		cv::Mat mask = cv::Mat::zeros( c.Size, CV_8UC1 );
		mask.at<uint8_t>( c.First ) = 255;
		mask.at<uint8_t>( c.Second ) = 255;
		for( const int metric : { DM_Euclidean, DM_CityBlock } ) {
			TLabelRows labels = PixelLabels( mask );
			TDistanceRows distances;
			Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( BlackWhiteImage( mask ).Ptr(), metric,
				distances, labels );
			// PixelLabels numbers in row order, so First, being further left or higher up, carries
			// label 1 and must win the tie.
			EXPECT_EQ( labels[static_cast<size_t>( c.Probe.y )][static_cast<size_t>( c.Probe.x )], 1 ) << c.Size << metric;
		}
	}
}

TEST( DistanceTransformTest, TwoObjectsInOneColumn )
{
	// Column 0: the object at (3, 5) is nearest to rows 0 to 3, the one at
	// (0, 7) to rows 4 to 10.
	cv::Mat mask = cv::Mat::zeros( 11, 6, CV_8UC1 );
	// The cv::Mat accessor takes the row first, so this is the object at (3, 5). It comes first in
	// row order and gets label 1; the one below gets 2.
	mask.at<uint8_t>( 5, 3 ) = 255;
	mask.at<uint8_t>( 7, 0 ) = 255;
	TLabelRows labels = PixelLabels( mask );
	TDistanceRows distances;
	Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( BlackWhiteImage( mask ).Ptr(), DM_Euclidean, distances,
		labels );
	for( int y = 0; y <= 10; y++ ) {
		const size_t row = static_cast<size_t>( y );
		// Squared distances decide the change of owner: in row 3 they are 4 + 9 = 13 against 16,
		// in row 4 they are 1 + 9 = 10 against 9.
		if( y <= 3 ) {
			EXPECT_DOUBLE_EQ( distances[row][0], std::sqrt( ( 5.0 - y ) * ( 5.0 - y ) + 9 ) ) << y;
			EXPECT_EQ( labels[row][0], 1 ) << y;
		} else {
			EXPECT_EQ( distances[row][0], std::abs( y - 7 ) ) << y;
			EXPECT_EQ( labels[row][0], 2 ) << y;
		}
	}
}

TEST( DistanceTransformTest, Refusals )
{
	const cv::Mat mask = RandomMask( 20, 10, 3 );
	const Twk::CPtr<Image::IImage> page = BlackWhiteImage( mask );
	// A value and a shape that the transform would not produce for this page, so writing to the
	// output before a refusal would show.
	const TDistanceRows kept = { { 42.0 } };
	const TLabelRows good = PixelLabels( mask );
	// Runs the transform on its own copy of the labels and returns the error raised, or an empty
	// string when there was none. After an error the distances must be untouched.
	const auto withLabels = [&]( TLabelRows labels ) {
		TDistanceRows distances = kept;
		const std::string error = TestSupport::RaisedError( [&] {
			Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( page.Ptr(), DM_Euclidean, distances, labels );
		} );
		if( !error.empty() ) {
			EXPECT_EQ( distances, kept );
		}
		return error;
	};
	TLabelRows shortRows = good;
	shortRows.pop_back();
	TLabelRows shortRow = good;
	// The number of rows is right here and only row 4 is one short, so each row's length has to be
	// checked, not just the first.
	shortRow[4].pop_back();
	TLabelRows negativeOnBlack = good;
	TLabelRows labelOnWhite = good;
	// Bit 1 of done records that a black pixel was changed, bit 2 that a white one was. Each bit
	// blocks a second change, so each bad copy differs from the good labels in a single pixel; 3
	// ends the search.
	for( int y = 0, done = 0; y < mask.rows && done != 3; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			const bool black = mask.at<uint8_t>( y, x ) != 0;
			if( black && ( done & 1 ) == 0 ) {
				negativeOnBlack[static_cast<size_t>( y )][static_cast<size_t>( x )] = -3;
				done |= 1;
			} else if( !black && ( done & 2 ) == 0 ) {
				labelOnWhite[static_cast<size_t>( y )][static_cast<size_t>( x )] = 0;
				done |= 2;
			}
		}
	}
	for( const TLabelRows& bad : { shortRows, shortRow, negativeOnBlack, labelOnWhite } ) {
		EXPECT_EQ( withLabels( bad ), "internal" );
	}
	EXPECT_EQ( withLabels( good ), "" );
	// Values on both sides of the metric's range are refused.
	for( const int metric : { 2, -1 } ) {
		TDistanceRows distances = kept;
		EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->CalculateDistanceTransform( page.Ptr(), metric, distances ) );
		EXPECT_EQ( distances, kept );
	}
	TDistanceRows distances;
	TLabelRows labels;
	const Twk::CPtr<Image::IImage> gray = TransformTests::RasterImage( mask );
	// A gray raster is refused even though it holds the same pixels as the page.
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->CalculateDistanceTransform( gray.Ptr(), 0, distances ) );
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( gray.Ptr(), 0, distances, labels ) );
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->CalculateDistanceTransform( nullptr, 0, distances ) );
	EXPECT_INTERNAL_ERROR( Image::CDistanceTransformer().FindIntersection( 3, 3, 0, 0 ) );
}

// Every distance equals the brute force exactly, and every label names an
// object at that distance.
TEST( DistanceTransformTest, ExactBesideABruteForce )
{
	for( unsigned seed = 1; seed <= 12; seed++ ) {
		// The seeds give uneven shapes between 5 and 45 wide and 3 and 39 high; seed 1 makes 12 x
		// 14. Brute scans the whole mask for each pixel, so the cost grows with the square of the
		// area.
		const int width = 5 + static_cast<int>( seed * 7 % 41 );
		const int height = 3 + static_cast<int>( seed * 11 % 37 );
		const cv::Mat mask = RandomMask( width, height, seed, static_cast<int>( seed % 4 ) );
		for( const int metric : { DM_Euclidean, DM_CityBlock } ) {
			for( const bool own : { false, true } ) {
				TLabelRows labels = own ? PixelLabels( mask ) : TLabelRows();
				TDistanceRows distances;
				Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( BlackWhiteImage( mask ).Ptr(), metric,
					distances, labels );
				// The call overwrites the labels, so given ones are rebuilt from the mask. Labels
				// made by the transform are used as returned: Brute reads them only at black
				// pixels, where the distance is 0 and the label is the pixel's own.
				const TLabelRows objects = own ? PixelLabels( mask ) : labels;
				bool anyBlack = cv::countNonZero( mask ) > 0;
				for( int y = 0; y < height; y++ ) {
					for( int x = 0; x < width; x++ ) {
						const double d = distances[static_cast<size_t>( y )][static_cast<size_t>( x )];
						const int32_t label = labels[static_cast<size_t>( y )][static_cast<size_t>( x )];
						if( !anyBlack ) {
							// A random page may hold no black pixel; then there is nothing to
							// compare with and just the filler distance and label are checked.
							ASSERT_GE( d, width * width + height * height + 1.0 );
							ASSERT_EQ( label, -1 );
							continue;
						}
						const CBrute brute = Brute( mask, objects, metric, x, y );
						ASSERT_EQ( d, brute.Nearest ) << seed << " " << metric << " " << x << "," << y;
						// This comes before the lookup below because std::map::at throws for an
						// unknown key.
						ASSERT_TRUE( brute.ByLabel.count( label ) ) << label;
						// Any object at the nearest distance is accepted, so ties may go either
						// way here; their order is pinned by LabelTies.
						ASSERT_EQ( brute.ByLabel.at( label ), d ) << seed << " " << metric << " " << x << "," << y;
					}
				}
			}
		}
	}
}

TEST( DistanceTransformTest, AreaLabelsAreFourConnected )
{
	const cv::Mat mask = RandomMask( 120, 90, 9, 30 );
	TDistanceRows distances;
	TLabelRows labels;
	Image::GetImageTransformationServices()->CalculateDistanceTransformWithLabels( BlackWhiteImage( mask ).Ptr(), DM_CityBlock, distances,
		labels );
	cv::Mat components;
	// With 4-connectivity, pixels that touch only at a corner belong to different components. The
	// count includes the background, component 0.
	const int count = cv::connectedComponents( mask, components, 4, CV_32S );
	// One label per component, and another for every other component.
	std::map<int, int32_t> labelOf;
	std::set<int32_t> seen;
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			const int component = components.at<int>( y, x );
			if( component == 0 ) {
				continue;
			}
			const int32_t label = labels[static_cast<size_t>( y )][static_cast<size_t>( x )];
			// The first pixel of a component fixes its label; emplace leaves that entry alone for
			// later pixels, which are then compared with it.
			const auto found = labelOf.emplace( component, label );
			ASSERT_EQ( found.first->second, label );
			if( found.second ) {
				// On the first sight of a component its label must be new, otherwise two
				// components would share one.
				ASSERT_TRUE( seen.insert( label ).second );
			}
		}
	}
	// Together these checks prove that the labels have no gaps: count - 1 different values, the
	// smallest 0 and the largest count - 2. With 4 objects, count is 5 and the labels are 0 to 3.
	EXPECT_EQ( static_cast<int>( seen.size() ), count - 1 );
	EXPECT_EQ( *seen.begin(), 0 );
	EXPECT_EQ( *seen.rbegin(), count - 2 );
}

// Euclidean within 1e-3 of cv::distanceTransform (L2, precise mask), city
// block equal to its L1 transform, on seeded pages and a text page.
TEST( DistanceTransformTest, BesideOpenCV )
{
	std::vector<cv::Mat> masks;
	for( unsigned seed = 20; seed < 26; seed++ ) {
		// The last argument takes the values 5, 25 and 45 in turn, and the sizes stay between 50 x
		// 30 and 449 x 329; seed 20 gives 390 x 190.
		masks.push_back( RandomMask( 50 + static_cast<int>( seed * 37 % 400 ), 30 + static_cast<int>( seed * 53 % 300 ), seed,
			5 + static_cast<int>( seed % 3 ) * 20 ) );
	}
	masks.push_back( TransformTests::TextMask( 3 ) );
	for( const cv::Mat& mask : masks ) {
		// cv::distanceTransform measures to the nearest zero pixel, so the mask is inverted: black
		// becomes 0 and white 255.
		const cv::Mat objects = mask == 0;
		cv::Mat l2;
		cv::Mat l1;
		cv::distanceTransform( objects, l2, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F );
		// City block distances are sums of unit steps, so the 3 x 3 mask is enough for exact
		// results, and floats hold integers of this size exactly. That is why the L1 comparison
		// needs no tolerance while the L2 one does.
		cv::distanceTransform( objects, l1, cv::DIST_L1, 3, CV_32F );
		const TDistanceRows euclidean = Distances( mask, DM_Euclidean );
		const TDistanceRows cityBlock = Distances( mask, DM_CityBlock );
		double worstL2 = 0;
		double worstL1 = 0;
		for( int y = 0; y < mask.rows; y++ ) {
			for( int x = 0; x < mask.cols; x++ ) {
				// Only the largest difference on the page is kept, so a failure is reported once
				// per page and not for each pixel.
				worstL2 = std::max( worstL2, std::fabs( euclidean[static_cast<size_t>( y )][static_cast<size_t>( x )] - l2.at<float>( y, x ) ) );
				worstL1 = std::max( worstL1, std::fabs( cityBlock[static_cast<size_t>( y )][static_cast<size_t>( x )] - l1.at<float>( y, x ) ) );
			}
		}
		EXPECT_LE( worstL2, 1e-3 ) << mask.size();
		EXPECT_EQ( worstL1, 0.0 ) << mask.size();
	}
}

} // namespace
