// The area and line classifiers: the size features of a line, profiles of 20
// and 256 rows, an all-white line, features 6 to 12 against brute-force counts
// on random line images, the models' answers, the rules' table and both
// filters; the baselines' cases.
#include "image/text/Baselines.h"
#include "image/text/ConnectedAreaClassifiers.h"

#include "tests/text-merger/MergerFixtures.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Errors.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <climits>
#include <random>

namespace {

using Image::CLetterArea;
using Image::TextSizeFinder::CConnectedAreaHeuristicClassifier;
using Image::TextSizeFinder::CConnectedAreaMLClassifier;
using Twk::CRect;
using Twk::CSize;

// Nonzero mask pixels become black. The page size is passed separately because the first features
// relate the line to its page.
Orlix::CFloatVector Features( const cv::Mat& mask, CSize page )
{
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( mask );
	return Image::TextSizeFinder::CalculateLineImageFeatures( image.Ptr(), page );
}

TEST( LineFeaturesTest, SizesOfALineOnAPage )
{
	cv::Mat mask( 30, 300, CV_8UC1, cv::Scalar( 0 ) );
	// The black block is 200 x 20 in an image of 300 x 30, so the expected 30 and 300 show that
	// sizes are those of the image, not of its black part. Against the page, 30 / 2000 = 0.015 and
	// 300 / 3000 = 0.1.
	mask( cv::Rect( 10, 5, 200, 20 ) ) = 255;
	const Orlix::CFloatVector f = Features( mask, CSize( 3000, 2000 ) );
	// Six sizes, seven density and run features (6 to 12) and 128 values from 13 on make 141.
	// Other tests index by this layout, so a feature inserted in the middle would shift them.
	ASSERT_EQ( f.Size(), 141 );
	const float expected[] = { 30.f, 0.015f, 300.f, 0.1f, 0.1f, 0.1f };
	for( int i = 0; i < 6; i++ ) {
		EXPECT_FLOAT_EQ( f[i], expected[i] ) << i;
	}
}

TEST( LineFeaturesTest, ProfileResampling )
{
	Twk::CArray<int> short20( 20 );
	for( int i = 0; i < 20; i++ ) {
		short20[static_cast<size_t>( i )] = i + 1;
	}
	// Twenty rows go one to a bin. The counts 1 to 20 add up to 210, so bin 0 is 1 / 210, bin 19
	// is 20 / 210 and the bins after it stay 0.
	const auto bins20 = Image::TextSizeFinder::ResampleProfile( short20 );
	for( int j = 0; j < 128; j++ ) {
		EXPECT_DOUBLE_EQ( bins20[static_cast<size_t>( j )], j < 20 ? ( j + 1 ) / 210.0 : 0.0 ) << j;
	}
	Twk::CArray<int> long256( 256 );
	for( int i = 0; i < 256; i++ ) {
		long256[static_cast<size_t>( i )] = i % 7;
	}
	double sum = 0;
	for( const int v : long256 ) {
		sum += v;
	}
	// With 256 rows, bin k takes rows 2k and 2k + 1. Bin 3 takes rows 6 and 7 with counts 6 and 0,
	// which gives 6 / 762.
	const auto bins256 = Image::TextSizeFinder::ResampleProfile( long256 );
	for( int k = 0; k < 128; k++ ) {
		EXPECT_DOUBLE_EQ( bins256[static_cast<size_t>( k )], ( ( 2 * k ) % 7 + ( 2 * k + 1 ) % 7 ) / sum ) << k;
	}
	// Zeros are not normalised.
	const auto zeros = Image::TextSizeFinder::ResampleProfile( Twk::CArray<int>( 300, 0 ) );
	// The sum is 0 here; dividing by it would make the bins NaN, which does not compare equal to
	// 0.
	for( const double bin : zeros ) {
		EXPECT_EQ( bin, 0.0 );
	}
}

TEST( LineFeaturesTest, AllWhiteLine )
{
	const cv::Mat mask( 12, 40, CV_8UC1, cv::Scalar( 0 ) );
	const Orlix::CFloatVector f = Features( mask, CSize( 400, 400 ) );
	EXPECT_EQ( f[6], 0.f );
	// No row has a black run, so the longest and the shortest first run keep their starting
	// limits, which are divided by the width of 40 like real lengths.
	EXPECT_FLOAT_EQ( f[11], static_cast<float>( INT_MIN / 40.0 ) );
	EXPECT_FLOAT_EQ( f[12], static_cast<float>( INT_MAX / 40.0 ) );
	for( int i = 13; i < 141; i++ ) {
		EXPECT_EQ( f[i], 0.f ) << i;
	}
}

// Features 6 to 12 counted pixel by pixel.
std::array<double, 7> BruteForce( const cv::Mat& mask )
{
	const int w = mask.cols;
	const int h = mask.rows;
	double n = 0;
	double rowWords = 0;
	// Starts at one per column, to match the runs + 1 added per row below. A blank image then
	// divides by w and h rather than by 0.
	double columnRuns = w;
	int firstMax = INT_MIN;
	int firstMin = INT_MAX;
	for( int y = 0; y < h; y++ ) {
		int runs = 0;
		int first = -1;
		for( int x = 0; x < w; x++ ) {
			const bool black = mask.at<uint8_t>( y, x ) != 0;
			n += black ? 1 : 0;
			if( black && ( x == 0 || mask.at<uint8_t>( y, x - 1 ) == 0 ) ) {
				runs++;
				// Holds the length of the row's leftmost run, or -1 for a blank row. Without the
				// -1 check further down, a blank row would become the minimum.
				if( first < 0 ) {
					first = 0;
					for( int e = x; e < w && mask.at<uint8_t>( y, e ) != 0; e++ ) {
						first++;
					}
				}
			}
			if( black && ( y == 0 || mask.at<uint8_t>( y - 1, x ) == 0 ) ) {
				columnRuns++;
			}
		}
		rowWords += runs + 1;
		if( first >= 0 ) {
			firstMax = std::max( firstMax, first );
			firstMin = std::min( firstMin, first );
		}
	}
	// For a single row of black, black, white, black: n = 3, rowWords = 3, columnRuns = 4 + 3 = 7
	// and the first run is 2. That gives 0.75, 0.25, 3, 3 / 7, 1.75, 0.5 and 0.5.
	return { n / ( w * h ), n / rowWords / w, n / h, n / columnRuns / h, columnRuns / w, static_cast<double>( firstMax ) / w,
		static_cast<double>( firstMin ) / w };
}

TEST( LineFeaturesTest, DensityFeaturesEqualBruteForceCounts )
{
	std::mt19937 random( 46 );
	for( int trial = 0; trial < 60; trial++ ) {
		const int w = 1 + static_cast<int>( random() % 300 );
		const int h = 1 + static_cast<int>( random() % 60 );
		cv::Mat mask( h, w, CV_8UC1 );
		// A density of 0 gives a blank mask, so the INT_MIN and INT_MAX limits can come up in
		// these trials too.
		const unsigned density = random() % 100;
		for( int y = 0; y < h; y++ ) {
			for( int x = 0; x < w; x++ ) {
				mask.at<uint8_t>( y, x ) = random() % 100 < density ? 255 : 0;
			}
		}
		const Orlix::CFloatVector f = Features( mask, CSize( 1000, 1000 ) );
		const std::array<double, 7> expected = BruteForce( mask );
		for( int i = 0; i < 7; i++ ) {
			EXPECT_FLOAT_EQ( f[6 + i], static_cast<float>( expected[static_cast<size_t>( i )] ) ) << "trial " << trial << " feature " << 6 + i;
		}
	}
}

TEST( LineFeaturesTest, RefusedImages )
{
	EXPECT_THROW( Image::TextSizeFinder::CalculateLineImageFeatures( nullptr, CSize( 10, 10 ) ), Twk::CInternalError );
	const Twk::CPtr<Image::IImage> gray = TransformTests::RasterImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_THROW( Image::TextSizeFinder::CalculateLineImageFeatures( gray.Ptr(), CSize( 10, 10 ) ), Twk::CInternalError );
	EXPECT_THROW( CConnectedAreaHeuristicClassifier().ClassifyLineImage( gray.Ptr() ), Twk::CInternalError );
}

// A model that declines to classify.
class CDecliningModel : public Orlix::IModel {
public:
	int GetClassCount() const override { return 2; }
	// The result is left untouched, so the caller has to go by the return value.
	bool Classify( const Orlix::CFloatVectorDesc&, Orlix::CClassificationResult& ) const override { return false; }
};

TEST( LineClassifierTest, AnswersOfTheModel )
{
	const Twk::CPtr<Image::IImage> line = TransformTests::BlackWhiteImage( cv::Mat( 20, 100, CV_8UC1, cv::Scalar( 255 ) ) );
	// The model's 0.25 comes out as 1 - 0.25 = 0.75, for a line image and for a letter area alike.
	CConnectedAreaMLClassifier fixed( Twk::CPtr<Orlix::IModel>( new MergerTests::CFixedAnswerModel( 0.25 ) ) );
	fixed.SetImageSize( CSize( 1000, 1000 ) );
	EXPECT_DOUBLE_EQ( fixed.ClassifyLineImage( line.Ptr() ), 0.75 );
	EXPECT_DOUBLE_EQ( fixed.ClassifyArea( CLetterArea( CRect( 0, 0, 10, 10 ), 50 ) ), 0.75 );
	CConnectedAreaMLClassifier declining( Twk::CPtr<Orlix::IModel>( new CDecliningModel ) );
	declining.SetImageSize( CSize( 1000, 1000 ) );
	// A declined classification scores 0 and does not throw.
	EXPECT_EQ( declining.ClassifyLineImage( line.Ptr() ), 0.0 );
	// The extra parentheses keep this from being parsed as a function declaration. A null model
	// gets past the constructor, and the throw comes with the classification.
	CConnectedAreaMLClassifier none( ( Twk::CPtr<Orlix::IModel>() ) );
	EXPECT_THROW( none.ClassifyLineImage( line.Ptr() ), Twk::CInternalError );
}

TEST( AreaRulesTest, ScoreTable )
{
	struct CCase {
		CRect Rect;
		int Pixels;
		CSize Page;
		double Score;
	};
	// The cases sit on both sides of each limit. Sides of 9 on 30 and 30 on 100 are 0.3 of the
	// page and pass, 10 on 30 and 31 on 100 fail; 89 black pixels of 100 pass, 90 fail; on a page
	// of 2000 a height of 2 passes and 1 fails.
	const CCase cases[] = {
		{ CRect( 0, 0, 10, 10 ), 10, CSize( 30, 30 ), 0.0 },
		{ CRect( 0, 0, 9, 9 ), 10, CSize( 30, 30 ), 1.0 },
		{ CRect( 0, 0, 10, 10 ), 89, CSize( 100, 100 ), 1.0 },
		{ CRect( 0, 0, 10, 10 ), 90, CSize( 100, 100 ), 0.0 },
		{ CRect( 0, 0, 10, 1 ), 5, CSize( 2000, 2000 ), 0.0 },
		{ CRect( 0, 0, 10, 2 ), 5, CSize( 2000, 2000 ), 1.0 },
		{ CRect( 0, 0, 30, 10 ), 5, CSize( 100, 100 ), 1.0 },
		{ CRect( 0, 0, 31, 10 ), 5, CSize( 100, 100 ), 0.0 },
	};
	for( const CCase& c : cases ) {
		CConnectedAreaHeuristicClassifier rules;
		rules.SetImageSize( c.Page );
		EXPECT_EQ( rules.ClassifyArea( CLetterArea( c.Rect, c.Pixels ) ), c.Score ) << c.Rect.Width() << "x" << c.Rect.Height() << " " << c.Pixels;
	}
}

TEST( AreaRulesTest, CopyingFilterKeepsOrderAndStrokes )
{
	const Twk::CPtr<Image::IImage> page = TransformTests::BlackWhiteImage( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) );
	Twk::CArray<CLetterArea> areas;
	// The page is blank, so this area can be dropped as solid only by the pixels it carries
	// itself. The third area falls to its width, 50 of 100.
	areas.push_back( MergerTests::FilledLetter( CRect( 0, 0, 10, 10 ) ) );
	areas.push_back( CLetterArea( CRect( 20, 20, 30, 30 ), 50 ) );
	areas.push_back( CLetterArea( CRect( 0, 0, 50, 5 ), 50 ) );
	areas.push_back( CLetterArea( CRect( 40, 40, 45, 45 ), 3 ) );
	const Twk::CArray<CLetterArea> kept = Image::FilterAreasCopying( page.Ptr(), areas );
	ASSERT_EQ( kept.size(), 2u );
	EXPECT_EQ( static_cast<const CRect&>( kept[0] ), CRect( 20, 20, 30, 30 ) );
	EXPECT_EQ( static_cast<const CRect&>( kept[1] ), CRect( 40, 40, 45, 45 ) );
}

TEST( AreaRulesTest, RecountingFilterCountsThePage )
{
	// A 10 x 10 area is solid on the black page and thin on the white one.
	cv::Mat mask( 100, 100, CV_8UC1, cv::Scalar( 0 ) );
	mask( cv::Rect( 10, 10, 10, 10 ) ) = 255;
	mask( cv::Rect( 50, 50, 10, 10 ) ) = 255;
	// The hole leaves 100 - 36 = 64 black pixels of 100, below the limit for solid areas.
	mask( cv::Rect( 52, 52, 6, 6 ) ) = 0;
	const Twk::CPtr<Image::IImage> black = TransformTests::BlackWhiteImage( mask );
	const Twk::CPtr<Image::IImage> white = TransformTests::BlackWhiteImage( 255 - mask );
	Twk::CArray<CLetterArea> areas;
	// The stored count of 1 would pass the rules; the 100 black pixels found on the page do not.
	areas.push_back( CLetterArea( CRect( 10, 10, 20, 20 ), 1 ) );
	areas.push_back( CLetterArea( CRect( 50, 50, 60, 60 ), 7 ) );
	areas.push_back( CLetterArea( CRect( 0, 0, 50, 50 ), 7 ) );
	Image::FilterAreasRecounting( areas, black.Ptr() );
	ASSERT_EQ( areas.size(), 1u );
	EXPECT_EQ( static_cast<const CRect&>( areas[0] ), CRect( 50, 50, 60, 60 ) );
	// The recount decides but is not stored: the area keeps its 7, not 64.
	EXPECT_EQ( areas[0].PixelCount, 7 );
	Twk::CArray<CLetterArea> inverted{ CLetterArea( CRect( 10, 10, 20, 20 ), 1 ), CLetterArea( CRect( 52, 52, 58, 58 ), 1 ) };
	// Counted in the white page: the first is empty there, the second solid.
	Image::FilterAreasRecounting( inverted, white.Ptr() );
	ASSERT_EQ( inverted.size(), 1u );
	EXPECT_EQ( static_cast<const CRect&>( inverted[0] ), CRect( 10, 10, 20, 20 ) );
}

TEST( BaselinesTest, BandsOfProfiles )
{
	struct CCase {
		Twk::CArray<int> Profile;
		std::pair<int, int> Band;
	};
	Twk::CArray<int> body( 20, 0 );
	std::fill( body.begin() + 4, body.begin() + 16, 7 );
	Twk::CArray<int> flat( 9, 3 );
	// Bands hold the first and last row, both inclusive. With six rows the middle one is 3: peaks
	// at 2 and 4 are found on either side of it, while a lone peak at 3 leaves the defaults 0 and
	// 5.
	const CCase cases[] = {
		{ { 5 }, { 0, 0 } },
		{ { 0, 0 }, { 0, 1 } },
		{ { 9, 1 }, { 0, 1 } },
		{ body, { 4, 15 } },
		// Every row at the threshold: the defaults; row n / 2 is never found.
		{ flat, { 0, 8 } },
		{ { 0, 0, 0, 9, 0, 0 }, { 0, 5 } },
		{ { 0, 0, 9, 0, 9, 0 }, { 2, 4 } },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Image::FindProfileBaselines( c.Profile ), c.Band ) << c.Profile.size();
	}
	cv::Mat mask( 20, 30, CV_8UC1, cv::Scalar( 0 ) );
	// Seven pixels wide in rows 4 to 15, so its row profile equals body and the band must again be
	// 4 to 15.
	mask( cv::Rect( 3, 4, 7, 12 ) ) = 255;
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( mask );
	EXPECT_EQ( Image::CalculateRowProfile( image.Ptr() ), body );
	std::pair<int, int> band( -1, -1 );
	Image::FindBaselines( image.Ptr(), band );
	EXPECT_EQ( band, std::make_pair( 4, 15 ) );
	EXPECT_THROW( Image::CalculateRowProfile( nullptr ), Twk::CInternalError );
}

} // namespace
