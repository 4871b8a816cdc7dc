// The recognition-line binarizer's stages one by one: the gray range and its
// stretch, the classes and the band checks of the edge analysis, the column
// thresholds, and the variant images beside plain models of their rules.
#include "tests/binarization/RecLineFixtures.h"

#include "image/model/ImageInfo.h"
#include "image/toolkit/BWImageOperations.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace RecLineTests;
using Image::CRecLineBinarizer;
using THistogram = CRecLineBinarizer::TBandHistogram;

// A binarizer over a uniform gray line of the size (work size = size at 300 dpi).
struct CLine {
	// Tests change flags here after construction and expect the binarizer to follow them, so the
	// object must be the same one the binarizer was given.
	Twk::CPtr<Image::IBinarizationParams> Params = LineParams();
	Twk::CPtr<Image::IImage> Image;
	// Declared last so that it is destroyed first: members go in reverse order, and the parameters
	// and the image it was built from outlive it.
	std::unique_ptr<CRecLineBinarizer> Binarizer;

	// The rectangle is set before the binarizer is built. PrepareWorkImage is then called by hand,
	// because the tests enter single stages directly instead of going through Binarize.
	CLine( const cv::Mat& brightness, const Twk::CRect& lineRect = {} )
	{
		Params->SetRectangle( lineRect );
		Image = GrayOfBrightness( brightness );
		Binarizer = std::make_unique<CRecLineBinarizer>( Image.Ptr(), Params.Ptr(), Twk::CUnicodeString() );
		Binarizer->PrepareWorkImage();
	}
	// For stages that are fed drawn objects, histograms or threshold arrays, where only the size
	// of the line matters. Note that cv::Mat takes the height first.
	CLine( int width, int height, const Twk::CRect& lineRect = {} ) : CLine( cv::Mat( height, width, CV_8UC1, cv::Scalar( 200 ) ), lineRect ) {}

	// Constness is not passed on: a const CLine still hands out a mutable binarizer.
	CRecLineBinarizer* operator->() const { return Binarizer.get(); }
};

// Each rectangle must lie inside the mask. Rectangles become separate objects only while they do
// not touch, not even at a corner, since ExtractObjects joins eight-connected pixels.
cv::Mat Blocks( int width, int height, const std::vector<cv::Rect>& rects )
{
	cv::Mat mask = cv::Mat::zeros( height, width, CV_8UC1 );
	for( const cv::Rect& r : rects ) {
		mask( r ).setTo( 255 );
	}
	return mask;
}

// Gray (stored bytes) of the values.
Twk::CPtr<Image::IImage> Stored( const cv::Mat& values )
{
	return TransformTests::RasterImage( values );
}

// --- Gray range ---

TEST( RecLineStagesTest, GrayRangeTakesLevelsOfTenPixels )
{
	// Six pixels stay 0: one at the end of row 2 and five in row 4. With 60 on 9 pixels and 255 on
	// 5, these levels are too rare to count, so over the whole image the range runs from 50 to
	// 200.
	cv::Mat values( 10, 10, CV_8UC1, cv::Scalar( 0 ) );
	values.rowRange( 0, 2 ).setTo( 50 );                           // 20 pixels
	values( cv::Rect( 0, 2, 9, 1 ) ).setTo( 60 );                  // 9
	values( cv::Rect( 0, 3, 10, 1 ) ).setTo( 200 );                // 10
	values( cv::Rect( 0, 4, 5, 1 ) ).setTo( 255 );                 // 5
	values.rowRange( 5, 10 ).setTo( 70 );                          // 50
	const Twk::CPtr<Image::IImage> image = Stored( values );
	// Rectangles are left, top, right, bottom with the last two exclusive. Rows 2 to 4 hold 200 as
	// their only level with ten pixels, so low and high meet there. Columns 5 and 6 of rows 5 to 9
	// hold exactly ten pixels of 70, just enough. The last rectangle has no width and counts as
	// empty.
	const struct {
		Twk::CRect Rect;
		bool Empty;
		int Low;
		int High;
	} cases[] = {
		{ { 0, 0, 10, 10 }, false, 50, 200 },
		{ { 0, 2, 10, 5 }, false, 200, 200 },
		{ { 0, 2, 10, 3 }, true, -7, -8 },
		{ { 0, 4, 10, 5 }, true, -7, -8 },
		{ { 5, 5, 7, 10 }, false, 70, 70 },
		{ { 3, 3, 3, 9 }, true, -7, -8 },
	};
	for( const auto& c : cases ) {
		// Values no gray range can give: the empty cases expect them back, which shows that low
		// and high are left untouched when nothing is found.
		int low = -7;
		int high = -8;
		// Starts as the opposite of the expected answer, so a call that forgets to write the flag
		// fails.
		bool empty = !c.Empty;
		CRecLineBinarizer::CalculateGrayRange( image.Ptr(), c.Rect, low, high, empty );
		EXPECT_EQ( empty, c.Empty );
		EXPECT_EQ( low, c.Low );
		EXPECT_EQ( high, c.High );
	}
}

// The range of the centre, 100 to 105, is too narrow to stretch by, so the levels of the whole
// image decide: 40 and 200 are frequent enough, the single pixels of 30 and 0 are not. Those two
// still have to be mapped, although they lie below the low end.
TEST( RecLineStagesTest, StretchTakesTheWholeRangeWhenTheCentreIsNarrow )
{
	// Central 100 to 105, the margins 40 and 200 and single pixels of 30 and 0.
	cv::Mat values( 100, 100, CV_8UC1, cv::Scalar( 40 ) );
	values.rowRange( 0, 2 ).setTo( 200 );
	for( int y = 5; y < 95; y++ ) {
		for( int x = 5; x < 95; x++ ) {
			values.at<uint8_t>( y, x ) = static_cast<uint8_t>( 100 + ( x + y ) % 6 );
		}
	}
	values.at<uint8_t>( 99, 0 ) = 30;
	values.at<uint8_t>( 99, 1 ) = 0;
	const CLine line( 100, 100 );
	int low = 0;
	int high = 0;
	const Twk::CPtr<Image::IImage> source = Stored( values );
	const cv::Mat stretched = TransformTests::ImageMat( line->StretchGrayRange( source.Ptr(), low, high ).Ptr() );
	EXPECT_EQ( low, 40 );
	EXPECT_EQ( high, 200 );
	// The expected values fit low + (v - low) x (255 - low) / (high - low), here a slope of 215 /
	// 160. Level 100 gives 40 + 80 = 120 and level 105 gives 40 + 87 = 127. Level 30 lies 10 below
	// the low end and gives 40 - 13 = 27, and 0 would fall below zero and is held at 0.
	const struct {
		int From;
		int To;
	} mapped[] = { { 40, 40 }, { 200, 255 }, { 30, 27 }, { 0, 0 }, { 100, 120 }, { 105, 127 } };
	for( const auto& m : mapped ) {
		cv::Mat at = values == m.From;
		// Without this check a level missing from the image would pass the comparison below with
		// nothing compared.
		ASSERT_GT( cv::countNonZero( at ), 0 ) << m.From;
		cv::Mat expected( values.size(), CV_8UC1, cv::Scalar( m.To ) );
		// Compares under the mask of the source level only; elsewhere the uniform expected image
		// means nothing.
		EXPECT_EQ( cv::countNonZero( ( stretched != expected ) & at ), 0 ) << m.From;
	}
}

TEST( RecLineStagesTest, StretchLeavesSomeImagesAsTheyAre )
{
	const CLine line( 60, 40 );
	cv::Mat sparse( 40, 60, CV_8UC1 );
	// 2400 pixels run through 256 levels, so a level occurs 9 or 10 times in the whole image and
	// less often once the margins are left out.
	for( int i = 0; i < sparse.rows * sparse.cols; i++ ) {
		sparse.at<uint8_t>( i / 60, i % 60 ) = static_cast<uint8_t>( i % 256 );
	}
	cv::Mat topWhite( 40, 60, CV_8UC1, cv::Scalar( 100 ) );
	topWhite.rowRange( 10, 30 ).setTo( 255 );
	// Three reasons to leave an image alone: no level frequent enough, a high end that is already
	// 255, and a range of a single level.
	const struct {
		const char* Name;
		cv::Mat Values;
		int Low;
		int High;
	} cases[] = {
		// Every level under 10 times in the centre: low 0, high 255.
		{ "sparse", sparse, 0, 255 },
		{ "high at 255", topWhite, 100, 255 },
		{ "uniform", cv::Mat( 40, 60, CV_8UC1, cv::Scalar( 77 ) ), 77, 77 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IImage> source = Stored( c.Values );
		int low = -1;
		int high = -1;
		const Twk::CPtr<Image::IImage> result = line->StretchGrayRange( source.Ptr(), low, high );
		// The very same image object must come back, not an equal copy. Low and high are still
		// filled in, with 0 and 255 when no level counts.
		EXPECT_EQ( result.Ptr(), source.Ptr() );
		EXPECT_EQ( low, c.Low );
		EXPECT_EQ( high, c.High );
	}
}

// --- Edge analysis ---

TEST( RecLineStagesTest, ClassesFollowTheMeanScoreOfTheOthers )
{
	// A score of 100 or more gives class 0 and stays out of the mean. Of 90, 95, 99 and 30 the
	// mean is 78.5, so the first three get class 1 and 30 gets class 2. Being above the mean is
	// not enough at low scores: 40 beside 20 stays in class 2 though their mean is 30. One point
	// can decide, as 50 and 51 show.
	const struct {
		std::vector<int> Scores;
		std::vector<int> Classes;
	} cases[] = {
		{ { 20, 40, 150 }, { 2, 2, 0 } },
		{ { 90, 95, 99, 30 }, { 1, 1, 1, 2 } },
		{ { 100, 250 }, { 0, 0 } },
		{ { 50, 51 }, { 2, 1 } },
		{ { 0 }, { 2 } },
	};
	for( const auto& c : cases ) {
		std::vector<cv::Rect> blobs;
		for( size_t i = 0; i < c.Scores.size(); i++ ) {
			// Blobs of 5 columns every 10 leave 5 white columns between them, so each score has
			// its own object.
			blobs.emplace_back( static_cast<int>( 10 * i ), 2, 5, 5 );
		}
		Image::CEdgeObjectTree objects;
		ExtractObjects( Blocks( 100, 10, blobs ), objects );
		const std::vector<Image::CEdgeObject*> list = ObjectsOf( objects );
		ASSERT_EQ( list.size(), c.Scores.size() );
		for( size_t i = 0; i < list.size(); i++ ) {
			// Scores are written and classes read back in the same list order, so the test does
			// not depend on the order in which the extractor lists the blobs.
			list[i]->Score = c.Scores[i];
		}
		CRecLineBinarizer::AssignLineClasses( objects );
		for( size_t i = 0; i < list.size(); i++ ) {
			EXPECT_EQ( list[i]->Class, c.Classes[i] ) << "score " << c.Scores[i];
		}
	}
}

TEST( RecLineStagesTest, CrossingsMarkTheBandsAnObjectCrossesIntoTheNext )
{
	// Bands are 32 columns wide and a crossing is marked on the band that is left, not on the one
	// entered. Columns 70 to 154 touch bands 2, 3 and 4 and mark 2 and 3; columns 40 to 95 end on
	// the last column of band 2 and mark band 1 only. For the width limit, 3 x 107 = 321 reaches
	// the 320 columns of the line while 3 x 106 = 318 does not.
	const struct {
		const char* Name;
		cv::Rect Box;
		int Penalty;
		std::vector<int> Crossed;
	} cases[] = {
		{ "bands 2 to 4", { 70, 5, 85, 3 }, 20, { 2, 3 } },
		{ "within band 1", { 33, 5, 30, 3 }, 20, {} },
		{ "ends at a band's last column", { 40, 5, 56, 3 }, 20, { 1 } },
		{ "weak penalty", { 70, 5, 85, 3 }, 15, {} },
		{ "a third of the line wide", { 0, 5, 107, 3 }, 100, {} },
		{ "just under a third", { 0, 5, 106, 3 }, 100, { 0, 1, 2 } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CLine line( 320, 20 );
		ExtractObjects( Blocks( 320, 20, { c.Box } ), line->EdgeObjects() );
		// The penalty is set by hand because no edge analysis has run on this line. The checked
		// access throws if the drawn box gave no object.
		ObjectsOf( line->EdgeObjects() ).at( 0 )->ContrastScore = c.Penalty;
		Twk::CArray<CRecLineBinarizer::CBandCoverage> bands( 10 );
		line->CountBandCrossings( bands );
		std::vector<int> crossed;
		for( int b = 0; b < 10; b++ ) {
			if( bands[static_cast<size_t>( b )].Crossings > 0 ) {
				crossed.push_back( b );
				EXPECT_EQ( bands[static_cast<size_t>( b )].Crossings, 1 );
			}
		}
		EXPECT_EQ( crossed, c.Crossed );
	}
}

TEST( RecLineStagesTest, CoverageCountsRejectedAndDoubtfulPixelsPerBand )
{
	// Both line rectangles contain all three drawn objects, so the pixel counts stay the same and
	// only the areas change with the height of the line.
	for( const Twk::CRect lineRect : { Twk::CRect(), Twk::CRect( 0, 12, 70, 18 ) } ) {
		CLine line( 70, 30, lineRect );
		// A rejected run across bands 0 and 1, a doubtful one in band 2, a text edge.
		ExtractObjects( Blocks( 70, 30, { { 20, 3, 20, 2 }, { 64, 10, 6, 1 }, { 5, 20, 30, 4 } } ), line->EdgeObjects() );
		const std::vector<Image::CEdgeObject*> objects = ObjectsOf( line->EdgeObjects() );
		// Classes go by list position: the test relies on the objects being listed by their top
		// rows, 3, 10 and 20.
		objects.at( 0 )->Class = 0;
		objects.at( 1 )->Class = 1;
		objects.at( 2 )->Class = 2;
		Twk::CArray<CRecLineBinarizer::CBandCoverage> bands( 3 );
		line->CountBandCoverage( bands );
		// Rows 12 to 17 are grown by 10 rows each way to rows 2 to 27, which makes 26; without a
		// rectangle the full 30 rows count.
		const int height = lineRect.IsNull() ? 30 : 26;
		EXPECT_EQ( line->GetLineRect().IsNull() ? 30 : line->GetLineRect().bottom - line->GetLineRect().top, height );
		// The area is the band's own width times the line's height. The last band has only the 6
		// columns left over from 70.
		const int areas[] = { 32 * height, 32 * height, 6 * height };
		// The rejected block covers columns 20 to 39 in two rows: 12 columns in band 0 make 24
		// pixels and 8 in band 1 make 16. The text edge of class 2 appears in neither count.
		const int rejected[] = { 24, 16, 0 };
		const int doubtful[] = { 0, 0, 6 };
		for( int b = 0; b < 3; b++ ) {
			EXPECT_EQ( bands[static_cast<size_t>( b )].Area, areas[b] ) << b;
			EXPECT_EQ( bands[static_cast<size_t>( b )].RejectedPixels, rejected[b] ) << b;
			EXPECT_EQ( bands[static_cast<size_t>( b )].DoubtfulPixels, doubtful[b] ) << b;
		}
	}
}

TEST( RecLineStagesTest, LinePixelsAreTheObjectsPixelsInsideTheLineRectangle )
{
	// With the second rectangle grown to rows 8 to 31, the first block is cut at the left, top and
	// bottom to 20 x 24 = 480 pixels, the second at the right to 5 x 10 = 50, and the third lies
	// wholly outside and must give 0.
	const cv::Mat mask = Blocks( 100, 40, { { 0, 0, 30, 40 }, { 50, 15, 10, 10 }, { 70, 0, 20, 3 } } );
	for( const Twk::CRect lineRect : { Twk::CRect(), Twk::CRect( 10, 18, 55, 22 ) } ) {
		CLine line( 100, 40, lineRect );
		ExtractObjects( mask, line->EdgeObjects() );
		line->CountLinePixels();
		const std::vector<Image::CEdgeObject*> objects = ObjectsOf( line->EdgeObjects() );
		const Twk::CRect r = line->GetLineRect();
		for( Image::CEdgeObject* object : objects ) {
			int inside = 0;
			for( int y = object->Rect.top; y < object->Rect.bottom; y++ ) {
				for( int x = object->Rect.left; x < object->Rect.right; x++ ) {
					// Reading the mask inside an object's box counts that object alone, because
					// the drawn boxes do not overlap. A null rectangle means the whole image.
					inside += mask.at<uint8_t>( y, x ) != 0 && ( r.IsNull() || ( x >= r.left && x < r.right && y >= r.top && y < r.bottom ) );
				}
			}
			EXPECT_EQ( object->CorePixelCount, inside );
		}
	}
}

TEST( RecLineStagesTest, GradientMeansAreTheMeansUnderEachObject )
{
	CLine line( 64, 16 );
	ExtractObjects( Blocks( 64, 16, { { 2, 2, 3, 4 }, { 20, 5, 10, 1 } } ), line->EdgeObjects() );
	cv::Mat gradient( 16, 64, CV_8UC1 );
	for( int y = 0; y < 16; y++ ) {
		for( int x = 0; x < 64; x++ ) {
			// Different weights for x and y make a mix-up of rows and columns show in the sums.
			// The largest value, 3 x 63 + 15 = 204, still fits a byte.
			gradient.at<uint8_t>( y, x ) = static_cast<uint8_t>( 3 * x + y );
		}
	}
	line->AccumulateObjectGradients( Stored( gradient ).Ptr() );
	const std::vector<Image::CEdgeObject*> objects = ObjectsOf( line->EdgeObjects() );
	// (3 (2 + 3 + 4) 4 + 3 (2 + 3 + 4 + 5)) / 12 = 117 / 12; (3 (20 + ... + 29) + 50) / 10.
	EXPECT_EQ( objects.at( 0 )->CoreLevelSum, 3 * 9 * 4 + 3 * 14 );
	EXPECT_EQ( objects.at( 0 )->CoreMeanLevel, ( 3 * 9 * 4 + 3 * 14 ) / 12 );
	// The mean is cut, not rounded: 785 / 10 gives 78.
	EXPECT_EQ( objects.at( 1 )->CoreMeanLevel, ( 3 * 245 + 50 ) / 10 );
}

// --- Column thresholds ---

THistogram HistogramOf( std::initializer_list<std::pair<int, int>> levelsAndCounts )
{
	THistogram h{};
	// Counts add up, so a level may be named more than once.
	for( const auto& [level, count] : levelsAndCounts ) {
		h[static_cast<size_t>( level )] += static_cast<uint32_t>( count );
	}
	return h;
}

THistogram RangeHistogram( int from, int to, int count )
{
	THistogram h{};
	// Both ends are included: 0 to 99 with a count of 1 makes 100 pixels.
	for( int level = from; level <= to; level++ ) {
		h[static_cast<size_t>( level )] = static_cast<uint32_t>( count );
	}
	return h;
}

// The first histogram is taken by value and returned as the sum, so calls can be nested without
// changing their arguments.
THistogram Plus( THistogram a, const THistogram& b )
{
	for( size_t i = 0; i < a.size(); i++ ) {
		a[i] += b[i];
	}
	return a;
}

TEST( RecLineStagesTest, BandThresholdsFromClustersOrPercentiles )
{
	// 1 pixel on each of 0 to 16, 15 on 17, 1 on each of 18 to 85: 100 pixels,
	// no cluster criterion: percentiles 32, 43, 52 at levels 18, 29, 38.
	const THistogram percentiles = Plus( Plus( RangeHistogram( 0, 16, 1 ), HistogramOf( { { 17, 15 } } ) ), RangeHistogram( 18, 85, 1 ) );
	// When clusters decide, the thresholds are the first third, the middle and the second third
	// between the lowest and the highest level in use, not between the cluster means. Levels 10 to
	// 70 give 10 + 20 = 30, 40 and 50; levels 10 to 101 give 10 + 30 = 40, 55 and 10 + 60 = 70.
	// Fewer than 20 pixels, or a single level, give no thresholds at all.
	const struct {
		const char* Name;
		THistogram Histogram;
		bool Given;
		int Thin;
		int Medium;
		int Bold;
	} cases[] = {
		{ "19 pixels", HistogramOf( { { 10, 9 }, { 100, 10 } } ), false, 0, 0, 0 },
		{ "a single level", HistogramOf( { { 60, 500 } } ), false, 0, 0, 0 },
		{ "20 pixels on few levels: thirds", HistogramOf( { { 10, 10 }, { 101, 10 } } ), true, 40, 55, 70 },
		{ "one level with 40 %", Plus( HistogramOf( { { 90, 40 } } ), RangeHistogram( 20, 79, 1 ) ), true, 43, 55, 66 },
		{ "two clusters apart", Plus( RangeHistogram( 10, 20, 5 ), RangeHistogram( 60, 70, 5 ) ), true, 30, 40, 50 },
		// A gap of 30 only, but two narrow clusters of half the pixels each.
		{ "two narrow clusters 30 apart", Plus( RangeHistogram( 10, 20, 5 ), RangeHistogram( 51, 61, 5 ) ), true, 27, 35, 44 },
		// The far cluster holds less than a tenth, the near one more.
		{ "a small cluster apart", Plus( RangeHistogram( 10, 59, 2 ), HistogramOf( { { 200, 5 } } ) ), true, 73, 105, 136 },
		// Clusters apart that hold a tenth or less, beside a wide one: percentiles.
		{ "small clusters apart", Plus( Plus( RangeHistogram( 10, 89, 2 ), RangeHistogram( 100, 104, 1 ) ), HistogramOf( { { 140, 5 } } ) ),
			true, 37, 47, 54 },
		// Two narrow clusters of more than a third each, 20 apart, 60 levels.
		{ "two narrow heavy clusters", Plus( Plus( RangeHistogram( 10, 29, 2 ), RangeHistogram( 50, 69, 2 ) ), RangeHistogram( 90, 109, 1 ) ),
			true, 43, 59, 76 },
		// The same over 70 levels: percentiles.
		{ "two heavy clusters among 70 levels", Plus( Plus( RangeHistogram( 10, 29, 2 ), RangeHistogram( 50, 69, 2 ) ), RangeHistogram( 90, 119, 1 ) ),
			true, 28, 54, 90 },
		{ "percentiles", percentiles, true, 18, 29, 38 },
	};
	// Where percentiles decide, a threshold is the level after the first one at which the running
	// count reaches its share. In the case of 70 levels there are 110 pixels: 32 % is 35, reached
	// at level 27, so thin is 28. Medium is 54 in the same way. Bold ends at 90, where the third
	// cluster starts, well above the level 59 that its own 52 % would give.
	const CLine line( 64, 8 );
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		int thin = 0;
		int medium = 0;
		int bold = 0;
		EXPECT_EQ( line->CalculateBandThresholds( c.Histogram, thin, medium, bold ), c.Given );
		// The three values are checked only if thresholds were given; what a refused band leaves
		// in them is not part of the contract tested here.
		if( c.Given ) {
			EXPECT_EQ( thin, c.Thin );
			EXPECT_EQ( medium, c.Medium );
			EXPECT_EQ( bold, c.Bold );
		}
	}
}

TEST( RecLineStagesTest, PercentilesFollowTheFlagsAndBoldSeeksTheValley )
{
	// 10 pixels on each of 100 to 109 with a dip of 2 at 106: total 92.
	THistogram dip = RangeHistogram( 100, 109, 10 );
	// The dip lies just above the plain bold threshold and below the 80 % level, the stretch in
	// which bold may move to a rarer level.
	dip[106] = 2;
	// A threshold is one level above the one where the running count reaches the share. On 0 to 99
	// the 32nd pixel is on level 31, which gives 32. In the valley case 29 pixels are reached on
	// level 102, which gives 103, and 39 on level 103, which gives 104.
	const struct {
		const char* Name;
		bool Brightness;
		bool Fourth;
		THistogram Histogram;
		int Thin;
		int Medium;
		int Bold;
	} cases[] = {
		// 100 on 0 to 99: the level of p is p.
		{ "32/43/52", false, false, RangeHistogram( 0, 99, 1 ), 32, 43, 52 },
		{ "37/47/57", false, true, RangeHistogram( 0, 99, 1 ), 37, 47, 57 },
		{ "40/60/80", true, true, RangeHistogram( 0, 99, 1 ), 40, 60, 80 },
		// Counts 29, 39 and 47; 80 % is 73 at level 108: bold 105 moves to the dip at 106.
		{ "valley", false, false, dip, 103, 104, 106 },
		// All pixels on the last levels: the level before the highest one.
		{ "top levels", false, false, Plus( HistogramOf( { { 254, 1 } } ), HistogramOf( { { 255, 99 } } ) ), 254, 254, 254 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// A new line for each case, since the flags are written into its parameters and would
		// carry over to the next one.
		CLine line( 64, 8 );
		line.Params->SetBrightnessAdjustment( c.Brightness );
		line.Params->SetFourthFlag( c.Fourth );
		// The stage takes the total as an argument and the percentile counts derive from it, so it
		// has to match the histogram.
		int64_t total = 0;
		for( uint32_t count : c.Histogram ) {
			total += count;
		}
		int thin = 0;
		int medium = 0;
		int bold = 0;
		line->SelectBandThresholds( c.Histogram, total, thin, medium, bold );
		EXPECT_EQ( thin, c.Thin );
		EXPECT_EQ( medium, c.Medium );
		EXPECT_EQ( bold, c.Bold );
	}
}

TEST( RecLineStagesTest, GapsAreRampsBetweenThresholdsAndCopiesAtTheEnds )
{
	// Zero marks a column without a threshold, so it can never be a threshold itself. Ramps round
	// to the nearest value with halves going up: from 90 to 50 in three steps come 76.7 and 63.3,
	// stored as 77 and 63, and between 10 and 11 the middle 10.5 becomes 11. With no threshold to
	// start from, the array stays all zero.
	const struct {
		Twk::CArray<uint8_t> Given;
		Twk::CArray<uint8_t> Filled;
	} cases[] = {
		{ { 50, 0, 0, 0, 90 }, { 50, 60, 70, 80, 90 } },
		{ { 0, 0, 70, 0 }, { 70, 70, 70, 70 } },
		{ { 90, 0, 0, 50 }, { 90, 77, 63, 50 } },
		{ { 10, 0, 11 }, { 10, 11, 11 } },
		{ { 0, 0, 0 }, { 0, 0, 0 } },
		{ { 5, 6 }, { 5, 6 } },
		{ { 0, 200, 0, 0, 100, 0 }, { 200, 200, 167, 133, 100, 100 } },
	};
	for( const auto& c : cases ) {
		Twk::CArray<uint8_t> array = c.Given;
		CRecLineBinarizer::FillThresholdGaps( array );
		EXPECT_EQ( array, c.Filled );
	}
}

TEST( RecLineStagesTest, SkippedBandsAreFilledFromTheirNeighbours )
{
	// 160 columns make five bands. Bands 0 and 4 get thresholds; band 1 has too few pixels and
	// bands 2 and 3 have none, so three bands in a row must be filled.
	CLine line( 160, 20 );
	// No objects are drawn, so the expected thresholds come from the histograms alone.
	ExtractObjects( cv::Mat::zeros( 20, 160, CV_8UC1 ), line->EdgeObjects() );
	Twk::CArray<THistogram> histograms( 5 );
	histograms[0] = HistogramOf( { { 40, 10 }, { 100, 10 } } ); // 60, 70, 80
	histograms[1] = HistogramOf( { { 40, 9 }, { 100, 10 } } );  // 19 pixels: skipped
	histograms[4] = HistogramOf( { { 70, 10 }, { 100, 10 } } ); // 80, 85, 90
	ASSERT_TRUE( line->ThresholdsFromHistograms( histograms, false ) );
	const Twk::CArray<uint8_t>& thin = line->EdgeThresholds( CRecLineBinarizer::V_Thin );
	EXPECT_EQ( thin[0], 60 );
	EXPECT_EQ( thin[31], 60 );
	EXPECT_EQ( thin[128], 80 );
	EXPECT_EQ( thin[159], 80 );
	// The ramp over columns 32 to 127.
	for( int x = 32; x < 128; x++ ) {
		// Starts at column 32 and looks back at column 31, so the step from the last given column
		// into the ramp is covered too.
		EXPECT_GE( thin[static_cast<size_t>( x )], thin[static_cast<size_t>( x - 1 )] );
	}
	// The ramp goes from 60 at column 31 to 80 at column 128, 97 steps. Column 80 is 49 steps in:
	// 60 + 20 x 49 / 97 = 70.1, stored as 70.
	EXPECT_EQ( thin[80], 70 );
	EXPECT_EQ( line->EdgeThresholds( CRecLineBinarizer::V_Bold )[159], 90 );
	// The second pass fills its own arrays.
	EXPECT_TRUE( line->NeighbourhoodThresholds( CRecLineBinarizer::V_Thin ) == Filled( 160, 0 ) );

	// No band with thresholds: false, nothing set.
	CLine empty( 160, 20 );
	Twk::CArray<THistogram> none( 5 );
	// A band that has pixels but too few of them counts as no band at all.
	none[2] = histograms[1];
	EXPECT_FALSE( empty->ThresholdsFromHistograms( none, true ) );
	EXPECT_TRUE( empty->NeighbourhoodThresholds( CRecLineBinarizer::V_Medium ) == Filled( 160, 0 ) );
}

TEST( RecLineStagesTest, ColumnsWellOutsideTheLineGetThresholdOne )
{
	// The rectangle's rows are grown by 10 each way, here to the full height, while its columns
	// stay as given; only the columns matter for the clearing.
	CLine line( 160, 30, Twk::CRect( 40, 10, 100, 20 ) );
	ASSERT_EQ( line->GetLineRect(), Twk::CRect( 40, 0, 100, 30 ) );
	for( int v = 0; v < 3; v++ ) {
		line->NeighbourhoodThresholds( v ) = Filled( 160, 77 );
	}
	line->ClearThresholdsOutsideLine( true );
	for( int v = 0; v < 3; v++ ) {
		const Twk::CArray<uint8_t>& array = line->NeighbourhoodThresholds( v );
		for( int x = 0; x < 160; x++ ) {
			// Three columns beyond each side keep their thresholds: 40 - 3 = 37 is the first kept
			// and 100 + 2 = 102 the last. The others get 1 and not 0, because 0 would read as a
			// gap to be filled.
			EXPECT_EQ( array[static_cast<size_t>( x )], x <= 36 || x >= 103 ? 1 : 77 ) << x;
		}
		// The flag picks the arrays of the second pass, so those of the first must stay untouched.
		EXPECT_TRUE( line->EdgeThresholds( v ) == Filled( 160, 0 ) );
	}
	// Without a line rectangle nothing changes.
	CLine whole( 160, 30 );
	whole->ClearThresholdsOutsideLine( false );
	EXPECT_TRUE( whole->EdgeThresholds( 0 ) == Filled( 160, 0 ) );
}

TEST( RecLineStagesTest, NoisyBandsAreLoweredDownToTheirFloors )
{
	CLine line( 100, 20 );
	for( int v = 0; v < 3; v++ ) {
		// Thin, medium and bold start at 100, 110 and 120, so the effect on each can be told
		// apart.
		line->EdgeThresholds( v ) = Filled( 100, static_cast<uint8_t>( 100 + 10 * v ) );
	}
	// The figures fit s as the second value plus a quarter of the third, in whole numbers: 40 + 80
	// / 4 = 60, while 3 / 4 is 0. The lowering is s x s / All, so 3600 / 1000 gives 3 and 256 /
	// 1000 gives 0.
	Twk::CArray<CRecLineBinarizer::CBandNoise> noise( 4 );
	noise[0] = { 1000, 40, 80 }; // s = 60: lowered by 60 x 60 / 1000 = 3
	noise[1] = { 1000, 0, 3 };   // s = 0: left alone
	noise[2] = { 100, 60, 0 };   // 2 s >= All: lowered by 30, not below the floors
	noise[3] = { 1000, 16, 0 };  // d = 0: left alone
	// The floors that hold are 10 below the arguments: 75, 80 and 90. In band 2 a lowering by 30
	// would bring thin to 70, so it stops at 75; medium and bold land exactly on their floors.
	line->LowerThresholdsInNoisyBands( noise, 85, 90, 100, false );
	const int expected[4][3] = { { 97, 107, 117 }, { 100, 110, 120 }, { 75, 80, 90 }, { 100, 110, 120 } };
	for( int b = 0; b < 4; b++ ) {
		for( int v = 0; v < 3; v++ ) {
			// The last band has only columns 96 to 99, so its end is cut to the width.
			for( int x = 32 * b; x < std::min( 100, 32 * b + 32 ); x++ ) {
				ASSERT_EQ( line->EdgeThresholds( v )[static_cast<size_t>( x )], expected[b][v] ) << b << " " << v << " " << x;
			}
		}
	}
}

TEST( RecLineStagesTest, NoiseCountsRejectedTopLevelAndLargeDoubtfulPixelsInTheLine )
{
	// Rows 14 and 15 grow to rows 4 to 25. The block in rows 0 and 1 therefore lies outside the
	// line, though its columns belong to band 1.
	CLine line( 100, 40, Twk::CRect( 0, 14, 100, 16 ) );
	ASSERT_EQ( line->GetLineRect(), Twk::CRect( 0, 4, 100, 26 ) );
	// Rejected 8 x 4 in band 0; doubtful 12 x 2 (longer side 12 > 11) over
	// bands 0 and 1; doubtful 10 x 10 short of 11 in band 2; a text edge in
	// band 3; a rejected one above the line.
	ExtractObjects( Blocks( 100, 40, { { 2, 10, 8, 4 }, { 28, 20, 12, 2 }, { 70, 10, 10, 10 }, { 97, 10, 3, 5 }, { 40, 0, 10, 2 } } ),
		line->EdgeObjects() );
	std::vector<Image::CEdgeObject*> objects = ObjectsOf( line->EdgeObjects() );
	// Sorted by the left edge, 2, 28, 40, 70 and 97, so that the classes below meet the right
	// blocks whatever order the extractor lists them in.
	std::sort( objects.begin(), objects.end(), []( auto* a, auto* b ) { return a->Rect.left < b->Rect.left; } );
	const int classes[] = { 0, 1, 0, 1, 2 };
	for( size_t i = 0; i < objects.size(); i++ ) {
		objects[i]->Class = classes[i];
	}
	Twk::CArray<CRecLineBinarizer::CBandNoise> noise( 4 );
	line->CountBandNoise( noise );
	// All counts the pixels of every class inside the line: 8 x 4 of the rejected block and the 4
	// x 2 of the doubtful one that fall into this band. Its other 8 columns give the 16 of band 1,
	// where the rejected block above the line adds nothing.
	EXPECT_EQ( noise[0].All, 32 + 8 );
	EXPECT_EQ( noise[0].RejectedTopLevel, 32 );
	EXPECT_EQ( noise[0].LargeDoubtful, 8 );
	EXPECT_EQ( noise[1].All, 16 );
	EXPECT_EQ( noise[1].LargeDoubtful, 16 );
	EXPECT_EQ( noise[1].RejectedTopLevel, 0 );
	EXPECT_EQ( noise[2].All, 100 );
	// The doubtful block is in All, but its longer side of 10 is too short for it to count as
	// large.
	EXPECT_EQ( noise[2].LargeDoubtful, 0 );
	EXPECT_EQ( noise[3].All, 15 );
	EXPECT_EQ( noise[3].RejectedTopLevel + noise[3].LargeDoubtful, 0 );
}

// The histograms of a pass by a plain walk over pixels: for every pixel of a
// text-edge run, all bands of the object's box; for every span of constant
// window count (runs widened by one, rows y - 1 to y + 1), all the span's bands.
Twk::CArray<THistogram> ModelHistograms( CRecLineBinarizer& binarizer, const cv::Mat& work, bool second )
{
	const int width = work.cols;
	const int height = work.rows;
	// Rounded up, so a narrower rest at the right has a band of its own.
	Twk::CArray<THistogram> histograms( static_cast<size_t>( ( width + 31 ) / 32 ) );
	Image::CEdgeObjectTree& objects = binarizer.EdgeObjects();
	for( int y = 0; y < height; y++ ) {
		if( !second ) {
			for( const Image::CEdgeObjectEntry* e = objects.RowStarts[static_cast<size_t>( y )]; !Image::IsTerminator( e->Run ); e++ ) {
				// Only text edges, class 2, give levels; rejected and doubtful objects are passed
				// over in both passes.
				if( e->Owner->Class != 2 ) {
					continue;
				}
				for( int x = e->Run.Start; x < e->Run.End; x++ ) {
					// The bands come from the object's box, not from the run. An object over
					// columns 20 to 40 puts each of its pixels into bands 0 and 1, so the totals
					// can exceed the number of pixels.
					for( int b = e->Owner->Rect.left / 32; b <= ( e->Owner->Rect.right - 1 ) / 32; b++ ) {
						histograms[static_cast<size_t>( b )][work.at<uint8_t>( y, x )]++;
					}
				}
			}
			continue;
		}
		std::vector<int> count( static_cast<size_t>( width ), 0 );
		for( int r = y - 1; r <= y + 1; r++ ) {
			// Rows beyond the image are replaced by the edge row, so in the first and the last row
			// that row's runs count twice.
			const int row = std::clamp( r, 0, height - 1 );
			for( const Image::CEdgeObjectEntry* e = objects.RowStarts[static_cast<size_t>( row )]; !Image::IsTerminator( e->Run ); e++ ) {
				if( e->Owner->Class == 2 ) {
					// The run is widened by one column each way and cut at the sides of the image.
					// Widened runs of one row may overlap and then both count.
					for( int x = std::max( 0, e->Run.Start - 1 ); x < std::min( width, e->Run.End + 1 ); x++ ) {
						count[static_cast<size_t>( x )]++;
					}
				}
			}
		}
		for( int x0 = 0; x0 < width; ) {
			int x1 = x0 + 1;
			// A span ends where the count changes, not only where it drops to zero, so one inked
			// stretch can split into several spans. That matters because the bands are taken from
			// the span's ends.
			while( x1 < width && count[static_cast<size_t>( x1 )] == count[static_cast<size_t>( x0 )] ) {
				x1++;
			}
			if( count[static_cast<size_t>( x0 )] > 0 ) {
				for( int x = x0; x < x1; x++ ) {
					// A span over columns 30 to 40 adds all its 11 pixels to band 0 and to band 1
					// alike.
					for( int b = x0 / 32; b <= ( x1 - 1 ) / 32; b++ ) {
						histograms[static_cast<size_t>( b )][work.at<uint8_t>( y, x )]++;
					}
				}
			}
			x0 = x1;
		}
	}
	return histograms;
}

TEST( RecLineStagesTest, HistogramsOfBothPassesMatchAPlainWalk )
{
	const TextPages::CDegradedPage& page = TextPages::StandardDegradedPage( 3 );
	const std::vector<cv::Rect> lines = CutTextLines( page, 12 );
	for( size_t i : { size_t{ 0 }, size_t{ 5 }, size_t{ 10 } } ) {
		SCOPED_TRACE( i );
		const cv::Mat brightness = BrightnessMat( page )( lines.at( i ) ).clone();
		CLine line( brightness );
		// The classes must exist before any histogram is collected, and both passes work on the
		// objects of this one analysis.
		ASSERT_EQ( line->AnalyseEdges( line->GetWorkImage() ), CRecLineBinarizer::EO_Accepted );
		for( const bool second : { false, true } ) {
			Twk::CArray<THistogram> histograms( static_cast<size_t>( line->GetBandCount() ) );
			if( second ) {
				line->CollectNeighbourhoodHistograms( line->GetWorkImage(), histograms );
			} else {
				line->CollectEdgeHistograms( line->GetWorkImage(), histograms );
			}
			// The model reads the brightness itself, so equality also needs the work image to hold
			// the same levels as the input.
			EXPECT_TRUE( histograms == ModelHistograms( *line.Binarizer, brightness, second ) ) << second;
		}
	}
}

// --- Variants ---

// Classification of a row as 0 and 1.
std::vector<uint8_t> Classify( const std::vector<uint8_t>& levels, const std::vector<uint8_t>& thresholds )
{
	std::vector<uint8_t> mask( levels.size() );
	for( size_t x = 0; x < levels.size(); x++ ) {
		// A level equal to the threshold is black.
		mask[x] = levels[x] <= thresholds[x] ? 1 : 0;
	}
	return mask;
}

// The cleaned row by runs and gaps: one-pixel runs with white above and below
// go, one-pixel gaps beside runs with black above and below are filled.
std::vector<uint8_t> ModelCleanRow( const std::vector<uint8_t>& up, const std::vector<uint8_t>& row, const std::vector<uint8_t>& down )
{
	const int width = static_cast<int>( row.size() );
	std::vector<std::pair<int, int>> runs;
	for( int x = 0; x < width; x++ ) {
		// A black pixel after a white one, or at the start of the row, opens a run; later black
		// pixels only move its end.
		if( row[static_cast<size_t>( x )] != 0 && ( x == 0 || row[static_cast<size_t>( x - 1 )] == 0 ) ) {
			runs.emplace_back( x, x + 1 );
		}
		if( row[static_cast<size_t>( x )] != 0 ) {
			runs.back().second = x + 1;
		}
	}
	// Decisions are made on the input row and written to a copy, so one change cannot cause the
	// next.
	std::vector<uint8_t> out = row;
	for( const auto& [s, e] : runs ) {
		if( e - s == 1 && up[static_cast<size_t>( s )] == 0 && down[static_cast<size_t>( s )] == 0 ) {
			out[static_cast<size_t>( s )] = 0;
		}
	}
	std::vector<std::pair<int, int>> gaps;
	// The gaps include the ones before the first run and after the last. They are taken from the
	// runs before any was removed, so a hole beside a removed pixel is still filled. A row without
	// runs has no gaps at all and stays white.
	for( size_t i = 0; i <= runs.size() && !runs.empty(); i++ ) {
		gaps.emplace_back( i == 0 ? 0 : runs[i - 1].second, i == runs.size() ? width : runs[i].first );
	}
	for( const auto& [s, e] : gaps ) {
		// Runs at the row's ends leave gaps of length 0, which the test for length 1 passes over.
		if( e - s == 1 && up[static_cast<size_t>( s )] != 0 && down[static_cast<size_t>( s )] != 0 ) {
			out[static_cast<size_t>( s )] = 1;
		}
	}
	return out;
}

std::vector<uint8_t> RowOf( const char* text )
{
	std::vector<uint8_t> row;
	for( const char* c = text; *c != 0; c++ ) {
		row.push_back( *c == '#' ? 1 : 0 );
	}
	return row;
}

std::vector<uint8_t> MaskOfRuns( const Image::CRleStroke* runs, int width )
{
	std::vector<uint8_t> mask( static_cast<size_t>( width ), 0 );
	// Runs end before their End column, and the list is closed by a terminator instead of a count.
	for( ; !Image::IsTerminator( *runs ); runs++ ) {
		std::fill( mask.begin() + runs->Start, mask.begin() + runs->End, uint8_t{ 1 } );
	}
	return mask;
}

TEST( RecLineStagesTest, CleanupRemovesIsolatedPixelsAndFillsOnePixelHoles )
{
	const struct {
		const char* Name;
		const char* Up;
		const char* Row;
		const char* Down;
		const char* Cleaned;
	} cases[] = {
		{ "isolated pixel", "........", "...#....", "........", "........" },
		{ "pixel with black above", "...#....", "...#....", "........", "...#...." },
		{ "two pixels stay", "........", "...##...", "........", "...##..." },
		{ "hole between runs", "..##....", "..#.##..", "..##....", "..####.." },
		{ "hole with white below", "..##....", "..#.##..", "..#.....", "..#.##.." },
		{ "hole beside a removed pixel", "...#....", "..#.##..", "...#....", "...###.." },
		{ "gap at the row's end after a removed pixel", ".......#", "......#.", ".......#", ".......#" },
		{ "white first pixel before a run", "#.......", ".###....", "#.......", "####...." },
		{ "black first pixel alone", "........", "#.#.#..#", "........", "........" },
		{ "two-pixel gap stays", "#.##....", "#..#....", "#.##....", "#..#...." },
		{ "no runs: nothing to fill", "########", "........", "########", "........" },
		{ "only one white pixel", "########", "#######.", "########", "########" },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const std::vector<uint8_t> up = RowOf( c.Up );
		const std::vector<uint8_t> row = RowOf( c.Row );
		const std::vector<uint8_t> down = RowOf( c.Down );
		// The model itself is held against the hand-written rows first, since
		// ColumnThresholdingMatchesTheModel relies on it for random lines.
		EXPECT_EQ( ModelCleanRow( up, row, down ), RowOf( c.Cleaned ) );
		// As levels: black 40 and white 200 against threshold 100, and black at
		// the threshold itself.
		for( const uint8_t black : { uint8_t{ 40 }, uint8_t{ 100 } } ) {
			const auto levels = [black]( const std::vector<uint8_t>& mask ) {
				std::vector<uint8_t> l;
				for( uint8_t m : mask ) {
					l.push_back( m != 0 ? black : 200 );
				}
				return l;
			};
			const std::vector<uint8_t> thresholds( row.size(), 100 );
			// A row of n pixels has at most (n + 1) / 2 runs, so this leaves room for them and the
			// terminator.
			std::vector<Image::CRleStroke> runs( row.size() + 2 );
			Image::CRleStroke* end = CRecLineBinarizer::ThresholdRowWithCleanup( levels( up ).data(), levels( row ).data(), levels( down ).data(),
				thresholds.data(), static_cast<int>( row.size() ), runs.data() );
			// The returned pointer stands one past the terminator.
			EXPECT_TRUE( Image::IsTerminator( end[-1] ) );
			EXPECT_EQ( MaskOfRuns( runs.data(), static_cast<int>( row.size() ) ), RowOf( c.Cleaned ) );
		}
	}
}

cv::Mat MaskMat( Image::IImage* image )
{
	cv::Mat mask = TransformTests::ImageMat( image );
	// Turns 0 and 255 into the 0 and 1 of the models.
	return mask / 255;
}

// A noisy gray line of blobs and specks (brightness) and column thresholds.
struct CNoisyLine {
	cv::Mat Brightness;
	Twk::CArray<uint8_t> Thresholds[3];

	explicit CNoisyLine( unsigned seed, int width = 150, int height = 37 )
	{
		cv::Mat mask = TransformTests::RandomMask( width, height, seed, 40 );
		cv::Mat noise = TransformTests::RandomRaster( width, height, CV_8UC1, seed );
		// Paper lies at about 136 to 200 and ink at about 8 to 72. Thresholds from 60 to 189 cut
		// into both, which gives isolated pixels and holes for the cleanup to work on.
		Brightness = 200 - mask / 2 - noise / 4;
		cv::RNG random( seed );
		for( int v = 0; v < 3; v++ ) {
			Thresholds[v].resize( static_cast<size_t>( width ) );
			for( uint8_t& t : Thresholds[v] ) {
				// Each column and each array draws its own value, so the three arrays are in no
				// order and neighbouring columns can differ widely.
				t = static_cast<uint8_t>( random.uniform( 60, 190 ) );
			}
		}
	}
};

cv::Mat ModelThresholded( const cv::Mat& brightness, const Twk::CArray<uint8_t>& thresholds, bool cleanup )
{
	const int height = brightness.rows;
	std::vector<std::vector<uint8_t>> rows;
	for( int y = 0; y < height; y++ ) {
		std::vector<uint8_t> levels( brightness.ptr( y ), brightness.ptr( y ) + brightness.cols );
		rows.push_back( Classify( levels, std::vector<uint8_t>( thresholds.begin(), thresholds.end() ) ) );
	}
	cv::Mat out( brightness.size(), CV_8UC1 );
	for( int y = 0; y < height; y++ ) {
		// Works on a copy: the row below must still see this row as it was before the cleanup.
		std::vector<uint8_t> row = rows[static_cast<size_t>( y )];
		if( cleanup ) {
			// The first row takes the second as both of its neighbours and the last row takes the
			// one before it, so the height must be at least 2.
			const int up = y > 0 ? y - 1 : 1;
			const int down = y + 1 < height ? y + 1 : height - 2;
			row = ModelCleanRow( rows[static_cast<size_t>( up )], row, rows[static_cast<size_t>( down )] );
		}
		std::copy( row.begin(), row.end(), out.ptr( y ) );
	}
	return out;
}

TEST( RecLineStagesTest, ColumnThresholdingMatchesTheModel )
{
	for( unsigned seed = 1; seed <= 6; seed++ ) {
		const CNoisyLine noisy( seed, 100 + 17 * static_cast<int>( seed ), 3 + 7 * static_cast<int>( seed ) );
		const CLine line( noisy.Brightness );
		for( int v = 0; v < 3; v++ ) {
			EXPECT_TRUE( TransformTests::SameMat( MaskMat( line->ApplyColumnThresholds( noisy.Thresholds[v] ).Ptr() ),
				ModelThresholded( noisy.Brightness, noisy.Thresholds[v], false ) ) );
			EXPECT_TRUE( TransformTests::SameMat( MaskMat( line->ApplyColumnThresholdsWithCleanup( noisy.Thresholds[v] ).Ptr() ),
				ModelThresholded( noisy.Brightness, noisy.Thresholds[v], true ) ) );
		}
	}
}

TEST( RecLineStagesTest, DilationGrowsBlackByTwoEachWay )
{
	const cv::Mat mask = TransformTests::RandomMask( 130, 45, 9, 30 );
	cv::Mat expected;
	// A 5 x 5 square centred on the pixel reaches two pixels each way, diagonals included; at the
	// edges it is simply cut.
	cv::dilate( mask, expected, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 5, 5 ) ) );
	const Twk::CPtr<Image::IImage> dilated = CRecLineBinarizer::DilateBlackWhite( TransformTests::BlackWhiteImage( mask ).Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( TransformTests::ImageMat( dilated.Ptr() ), expected ) );
}

// The rethresholded variant: near thresholds inside the dilated black, base
// elsewhere, and pixels whose existing 4-neighbours all differ flipped (in
// the first and last rows only when elongated).
cv::Mat ModelRethreshold( const cv::Mat& brightness, const cv::Mat& dilated, const Twk::CArray<uint8_t>& base, const Twk::CArray<uint8_t>& near,
	bool elongated )
{
	cv::Mat mask( brightness.size(), CV_8UC1 );
	for( int y = 0; y < brightness.rows; y++ ) {
		for( int x = 0; x < brightness.cols; x++ ) {
			// The near threshold can only raise the base inside the dilated area, never lower it,
			// so no pixel that is black under the base turns white here.
			const uint8_t t = dilated.at<uint8_t>( y, x ) != 0 ? std::max( base[static_cast<size_t>( x )], near[static_cast<size_t>( x )] ) :
																	base[static_cast<size_t>( x )];
			mask.at<uint8_t>( y, x ) = brightness.at<uint8_t>( y, x ) <= t ? 1 : 0;
		}
	}
	cv::Mat out = mask.clone();
	for( int y = 0; y < mask.rows; y++ ) {
		if( elongated && y != 0 && y != mask.rows - 1 ) {
			continue;
		}
		for( int x = 0; x < mask.cols; x++ ) {
			const uint8_t value = mask.at<uint8_t>( y, x );
			bool alone = true;
			const int dx[] = { -1, 1, 0, 0 };
			const int dy[] = { 0, 0, -1, 1 };
			for( int k = 0; k < 4; k++ ) {
				const int nx = x + dx[k];
				const int ny = y + dy[k];
				// Neighbours outside the image are ignored, so a corner pixel is alone when its
				// two existing neighbours differ from it.
				if( nx >= 0 && ny >= 0 && nx < mask.cols && ny < mask.rows && mask.at<uint8_t>( ny, nx ) == value ) {
					alone = false;
				}
			}
			if( alone ) {
				// Works both ways, for a lone black pixel and a one-pixel hole. The test reads the
				// unchanged mask, so a flip does not affect the pixels beside it.
				out.at<uint8_t>( y, x ) = static_cast<uint8_t>( 1 - value );
			}
		}
	}
	return out;
}

TEST( RecLineStagesTest, RethresholdingMatchesTheModel )
{
	for( unsigned seed = 1; seed <= 4; seed++ ) {
		for( const bool elongated : { false, true } ) {
			SCOPED_TRACE( testing::Message() << seed << " " << elongated );
			const CNoisyLine noisy( seed + 10 );
			CLine line( noisy.Brightness );
			line.Params->SetElongatedEdgesAsLines( elongated );
			// The black area is random and unrelated to the thresholds: the stage is tested for
			// following the image it is given.
			const cv::Mat variant = TransformTests::RandomMask( noisy.Brightness.cols, noisy.Brightness.rows, seed, 25 );
			const Twk::CPtr<Image::IImage> dilated = CRecLineBinarizer::DilateBlackWhite( TransformTests::BlackWhiteImage( variant ).Ptr() );
			const Twk::CPtr<Image::IImage> result = line->RethresholdVariant( dilated.Ptr(), noisy.Thresholds[0], noisy.Thresholds[1] );
			EXPECT_TRUE( TransformTests::SameMat( MaskMat( result.Ptr() ),
				ModelRethreshold( noisy.Brightness, TransformTests::ImageMat( dilated.Ptr() ), noisy.Thresholds[0], noisy.Thresholds[1], elongated ) ) );
		}
	}
}

// Vertical one-pixel strokes every tenth column of a line of the height.
cv::Mat ThinStrokes( int width, int height, int length )
{
	cv::Mat mask = cv::Mat::zeros( height, width, CV_8UC1 );
	for( int x = 0; x < width; x += 10 ) {
		// The last stroke is cut at the right edge. From a length of 10 the strokes merge, so 20
		// gives one unbroken run across each row.
		mask( cv::Rect( x, 0, std::min( length, width - x ), height ) ).setTo( 255 );
	}
	return mask;
}

TEST( RecLineStagesTest, ThinStrokesAreShortAgainstTheHeight )
{
	// The results fit a limit of a fortieth of the height that the run length must stay below. One
	// pixel is not below 40 / 40 = 1 but is below 80 / 40 = 2; two pixels are not below 2 but are
	// below 81 / 40.
	const struct {
		const char* Name;
		cv::Mat Mask;
		bool Thin;
	} cases[] = {
		{ "runs of 1 at height 40", ThinStrokes( 100, 40, 1 ), false },
		{ "runs of 1 at height 80", ThinStrokes( 100, 80, 1 ), true },
		{ "runs of 2 at height 80", ThinStrokes( 100, 80, 2 ), false },
		{ "runs of 2 at height 81", ThinStrokes( 100, 81, 2 ), true },
		{ "height 7: no length below 1", ThinStrokes( 100, 7, 1 ), false },
		{ "white", cv::Mat::zeros( 80, 100, CV_8UC1 ), false },
		// Runs as long as a quarter of the height are not counted.
		{ "only long runs", ThinStrokes( 100, 80, 20 ), false },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( CRecLineBinarizer::HasThinStrokes( TransformTests::BlackWhiteImage( c.Mask ).Ptr() ), c.Thin ) << c.Name;
	}
	// A gray image is refused with an internal error; the function takes black-white images only.
	EXPECT_INTERNAL_ERROR( CRecLineBinarizer::HasThinStrokes( TransformTests::RasterImage( cv::Mat( 80, 10, CV_8UC1 ) ).Ptr() ) );
}

TEST( RecLineStagesTest, BoldMuchHeavierThanMediumIsRemadeAroundTheMediumStrokes )
{
	// Rows 0 to 9 at 10, rows 10 to 20 at 20, the rest 200: medium (15) has
	// 1000 black pixels, bold (25) 2100 of 10000.
	cv::Mat brightness( 100, 100, CV_8UC1, cv::Scalar( 200 ) );
	// The dark rows touch the rows of middle level, so growing the medium strokes by two rows
	// reaches rows 10 and 11 and no further.
	brightness.rowRange( 0, 10 ).setTo( 10 );
	brightness.rowRange( 10, 21 ).setTo( 20 );
	const struct {
		uint8_t Bold;
		int BoldBlack;
		uint8_t BoldThreshold;
	} cases[] = {
		// Averaged to 20 inside the medium strokes grown by 2: rows 0 to 11.
		{ 25, 1200, 20 },
		// 2000 is not more than 1000 above: kept.
		{ 19, 1000, 19 },
	};
	for( const auto& c : cases ) {
		CLine line( brightness );
		line->EdgeThresholds( 0 ) = Filled( 100, 12 );
		line->EdgeThresholds( 1 ) = Filled( 100, 15 );
		line->EdgeThresholds( 2 ) = Filled( 100, c.Bold );
		ASSERT_TRUE( line->MakeVariants() );
		EXPECT_EQ( Image::GetBlackPixelCount( line->GetVariant( 1 ) ), 1000 );
		// When bold is remade, rows 10 and 11 at level 20 just meet the averaged threshold of 20
		// and add 200 pixels to the 1000. Rows 12 to 20 have the same level but lie outside the
		// grown strokes and stay white.
		EXPECT_EQ( Image::GetBlackPixelCount( line->GetVariant( 2 ) ), c.BoldBlack );
		// The threshold array is rewritten together with the image: (15 + 25) / 2 = 20.
		EXPECT_TRUE( line->EdgeThresholds( 2 ) == Filled( 100, c.BoldThreshold ) );
	}
	// Not remade when the variants are plain column thresholds.
	CLine plain( brightness );
	plain.Params->SetElongatedEdgesAsLines( true );
	plain->EdgeThresholds( 1 ) = Filled( 100, 15 );
	plain->EdgeThresholds( 2 ) = Filled( 100, 25 );
	ASSERT_TRUE( plain->MakeVariants() );
	EXPECT_EQ( Image::GetBlackPixelCount( plain->GetVariant( 2 ) ), 2100 );
}

TEST( RecLineStagesTest, LinesOfThinStrokesAreRejectedUnlessPlain )
{
	const struct {
		int Height;
		bool Elongated;
		bool Accepted;
	} cases[] = { { 40, false, true }, { 80, false, false }, { 80, true, true } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Height << " " << c.Elongated );
		// Vertical one-pixel strokes every tenth column, 10 % black.
		const cv::Mat brightness = 220 - ThinStrokes( 100, c.Height, 1 ) / 2;
		CLine line( brightness );
		line.Params->SetElongatedEdgesAsLines( c.Elongated );
		for( int v = 0; v < 3; v++ ) {
			line->EdgeThresholds( v ) = Filled( 100, 150 );
		}
		EXPECT_EQ( line->MakeVariants(), c.Accepted );
		// The medium variant is there even when the line is rejected. The strokes survive the
		// cleanup although they are one pixel wide, because each pixel has black above or below
		// it.
		EXPECT_EQ( Image::GetBlackPixelCount( line->GetVariant( 1 ) ), 10 * c.Height );
	}
}

TEST( RecLineStagesTest, PlainVariantsKeepIsolatedPixels )
{
	cv::Mat brightness( 20, 40, CV_8UC1, cv::Scalar( 200 ) );
	brightness.at<uint8_t>( 10, 10 ) = 20;
	for( const bool elongated : { false, true } ) {
		CLine line( brightness );
		line.Params->SetElongatedEdgesAsLines( elongated );
		for( int v = 0; v < 3; v++ ) {
			line->EdgeThresholds( v ) = Filled( 40, 100 );
		}
		// The return value is left aside; the test looks only at what happens to the single dark
		// pixel.
		line->MakeVariants();
		// Plain column thresholds keep the lone pixel, while the usual path removes it because all
		// its neighbours are white.
		EXPECT_EQ( Image::GetBlackPixelCount( line->GetVariant( 0 ) ), elongated ? 1 : 0 );
	}
}

} // namespace
