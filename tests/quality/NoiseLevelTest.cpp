// The noise estimate, the signal statistics and the high-noise decision with
// its result: the records and their damaged forms, the collection's checks,
// its cells against a brute force of the cell estimate, its edge cases (tiny
// and flat images, column 64, the cumulative bands), its level on seeded
// Gaussian noise beside the estimator's global form and a wavelet estimate,
// the masked level's fall-back, and the decision's thresholds.
#include "image/quality/ImageDefectDetectorResults.h"
#include "image/quality/ImageNoiseStatisticsCollectorImpl.h"
#include "image/quality/SignalStatistics.h"

#include "tests/quality/DefectFixtures.h"

#include "image/module/Image.h"

#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace QualityTests;
using Image::CImageNoiseStatisticsCollectorImpl;
using Image::CIntStatistics;
using TestSupport::CBytes;

// Serves as the border between zero and nonzero. A cell whose responses are all 0 is exactly 0 and
// falls below it, while a single response of 1 spread over thousands of samples is still far above
// it.
constexpr double Epsilon = std::numeric_limits<double>::epsilon();
// Turns a mean absolute response into a sigma. The squared weights in Response sum to 36, so
// independent noise of deviation sigma gives a response of deviation 6 * sigma, whose mean
// absolute value is 6 * sigma * sqrt( 2 / pi ). The inverse factor is sqrt( pi / 2 ) / 6 =
// 1.2533141 / 6 = 0.2088857.
constexpr double Scale = 0.20888568955258335;

// Both strings are compared whole with what RaisedErrorWithName returns, so the archive name in
// brackets has to match as well as the error.
const std::string BadArchive = "ERR_BAD_ARCHIVE(test.archive)";
const std::string BadArchiveVersion = "ERR_BAD_ARCHIVE_VERSION(test.archive)";

// The noise is added in doubles and only then converted to bytes, which rounds and clamps to
// 0..255. Levels far from both ends keep clamping from narrowing the noise. Rounding adds a
// variance of about 1/12: sigma 2 becomes sqrt( 4.083 ), about 2.02. The fixed seed makes the page
// repeatable.
cv::Mat NoisyFlat( int width, int height, double sigma, unsigned seed, double level = 128 )
{
	cv::Mat page( height, width, CV_64FC1, cv::Scalar( level ) );
	cv::Mat noise( height, width, CV_64FC1 );
	cv::RNG random( seed );
	random.fill( noise, cv::RNG::NORMAL, 0, sigma );
	cv::Mat gray;
	cv::Mat( page + noise ).convertTo( gray, CV_8UC1 );
	return gray;
}

// Reads all eight neighbours without a bounds check, so x and y must stay at least one pixel
// inside the image.
int Response( const cv::Mat& image, int x, int y )
{
	// Each row and each column sums to 0, so flat areas, even ramps and straight horizontal or
	// vertical edges give no response. The positive weights sum to 8, which bounds the result by 8
	// * 255 = 2040.
	static const int weights[3][3] = { { 1, -2, 1 }, { -2, 4, -2 }, { 1, -2, 1 } };
	int sum = 0;
	for( int dy = -1; dy <= 1; dy++ ) {
		for( int dx = -1; dx <= 1; dx++ ) {
			sum += weights[dy + 1][dx + 1] * image.at<uint8_t>( y + dy, x + dx );
		}
	}
	return std::abs( sum );
}

// The cell estimate as described, pixel by pixel: band by band, the column
// sums of each cell column kept from line 1 down; mask 255 where sampled.
struct CReferenceCells {
	// Row by row, index r * columns + c. A cell with too few samples stays 0.
	std::vector<double> Cells;
	double Estimate = 0;
};

CReferenceCells BruteForce( const cv::Mat& image, const cv::Mat* mask )
{
	const int width = image.cols;
	const int height = image.rows;
	// Rounded up, so a partial cell at the right or bottom edge counts as a cell: 200 pixels give
	// 263 / 64 = 4. Such a cell can be empty: at width 65 the second column would start at x = 64,
	// which is the border pixel and is not sampled.
	const int columns = ( width + 63 ) / 64;
	const int rows = ( height + 63 ) / 64;
	// First line that is not sampled. It keeps y + 1 inside the image and y inside a mask that is
	// shorter than the image.
	const int last = ( mask == nullptr ? height : std::min( height, mask->rows ) ) - 1;
	CReferenceCells reference;
	reference.Cells.assign( static_cast<size_t>( rows * columns ), 0.0 );
	std::vector<int64_t> samples( static_cast<size_t>( columns ) );
	std::vector<int64_t> sums( static_cast<size_t>( columns ) );
	for( int r = 0; r < rows; r++ ) {
		for( int y = std::max( 1, 64 * r ); y < std::min( 64 * r + 64, last ); y++ ) {
			for( int c = 0; c < columns; c++ ) {
				// The first cell column starts at 1 to skip the border but still spans 64 pixels,
				// so it covers x = 1 to 64. The second covers 64 to 127, so x = 64 is counted in
				// both; the later columns, starting at 128, 192 and so on, do not overlap.
				const int x0 = std::max( 1, 64 * c );
				for( int x = x0; x < std::min( x0 + 64, width - 1 ); x++ ) {
					// The column test has to come first, because at() must not be asked for a
					// pixel beyond the mask's last column.
					if( mask != nullptr && ( x >= mask->cols || mask->at<uint8_t>( y, x ) == 0 ) ) {
						continue;
					}
					samples[static_cast<size_t>( c )]++;
					sums[static_cast<size_t>( c )] += Response( image, x, y );
				}
			}
		}
		for( int c = 0; c < columns; c++ ) {
			// The limit applies to the running count, so a sparsely masked cell column can be 0 in
			// the upper bands and get a value further down.
			if( samples[static_cast<size_t>( c )] >= 256 ) {
				reference.Cells[static_cast<size_t>( r * columns + c )] =
					static_cast<double>( sums[static_cast<size_t>( c )] ) * Scale / static_cast<double>( samples[static_cast<size_t>( c )] );
			}
		}
	}
	// Plain mean of the nonzero cells, whatever their sample counts. Cells that are empty or
	// perfectly flat are left out rather than pulling the mean down; with no cell left the
	// estimate is 0, which also avoids a division by zero.
	double total = 0;
	int counted = 0;
	for( const double cell : reference.Cells ) {
		if( cell >= Epsilon ) {
			total += cell;
			counted++;
		}
	}
	reference.Estimate = counted > 0 ? total / counted : 0.0;
	return reference;
}

void ExpectCellsEqual( const CImageNoiseStatisticsCollectorImpl& collector, const CReferenceCells& reference )
{
	// Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
	// carries on.
	ASSERT_EQ( collector.GetCells().size(), reference.Cells.size() );
	for( size_t i = 0; i < reference.Cells.size(); i++ ) {
		// The 1 added to the reference gives an absolute tolerance for cells that are 0, where a
		// purely relative one would allow no difference at all.
		EXPECT_NEAR( collector.GetCells()[i], reference.Cells[i], 1e-12 * ( 1 + reference.Cells[i] ) ) << "cell " << i;
	}
}

TEST( SignalStatisticsTest, ValuesRecordAndRangeChecks )
{
	const Twk::CPtr<Image::ISignalStatistics> fresh = Twk::CreateObject<Image::ISignalStatistics>( u"Image.ISignalStatistics" );
	EXPECT_EQ( fresh->GetCount(), 0 );
	EXPECT_EQ( fresh->GetMean(), 0 );
	EXPECT_EQ( fresh->GetStandardDeviation(), 0 );
	EXPECT_EQ( fresh->GetMin(), 0 );
	EXPECT_EQ( fresh->GetMax(), 0 );
	Image::CSignalStatistics statistics;
	statistics.SetCount( 7 );
	statistics.SetMean( -2.5 );
	statistics.SetStandardDeviation( 0 );
	statistics.SetStandardDeviation( 1.25 );
	statistics.SetMin( -4 );
	statistics.SetMax( 9.5 );
	EXPECT_INTERNAL_ERROR( statistics.SetStandardDeviation( -0.5 ) );
	// NaN compares false with everything, so a check of the form "value < 0" would let it through;
	// it needs its own case.
	EXPECT_INTERNAL_ERROR( statistics.SetStandardDeviation( std::numeric_limits<double>::quiet_NaN() ) );
	EXPECT_INTERNAL_ERROR( statistics.SetCount( -1 ) );
	EXPECT_EQ( statistics.GetStandardDeviation(), 1.25 );
	EXPECT_EQ( statistics.GetCount(), 7 );
	// Version 0 and four doubles; the count stays out.
	const CBytes record = TestSupport::StoreRecord( statistics );
	// Fixes the byte layout, not just the round trip: the order is mean, deviation, minimum,
	// maximum. Swapping two fields in both the store and the load would pass a round trip but fail
	// here.
	EXPECT_EQ( record, TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 0 ); a << -2.5 << 1.25 << -4.0 << 9.5; } ) );
	Image::CSignalStatistics loaded;
	EXPECT_EQ( TestSupport::LoadRecord( loaded, record ), 0 );
	EXPECT_EQ( loaded.GetCount(), 0 );
	EXPECT_EQ( loaded.GetMean(), -2.5 );
	EXPECT_EQ( loaded.GetStandardDeviation(), 1.25 );
	EXPECT_EQ( loaded.GetMin(), -4 );
	EXPECT_EQ( loaded.GetMax(), 9.5 );
	// A loaded count stays as it was.
	loaded.SetCount( 3 );
	TestSupport::LoadRecord( loaded, record );
	EXPECT_EQ( loaded.GetCount(), 3 );
}

// Each row a damaged record: the error, and the object unchanged.
TEST( SignalStatisticsTest, DamagedRecordsAreRefused )
{
	Image::CSignalStatistics source;
	source.SetMean( 3 );
	source.SetStandardDeviation( 2 );
	const CBytes record = TestSupport::StoreRecord( source );
	struct CCase {
		const char* Name;
		CBytes Bytes;
		std::string Error;
	};
	std::vector<CCase> cases = {
		{ "newer version", TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 1 ); a << 1.0 << 1.0 << 1.0 << 1.0; } ),
			BadArchiveVersion },
		{ "negative deviation", TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 0 ); a << 1.0 << -1.0 << 1.0 << 1.0; } ),
			BadArchive },
		{ "deviation not a number",
			TestSupport::StoreBytes( []( Twk::CArchive& a ) {
				a.WriteCompact( 0 );
				a << 1.0 << std::numeric_limits<double>::quiet_NaN() << 1.0 << 1.0;
			} ),
			BadArchive },
	};
	// Cuts the valid record at each length from 0 to one byte short, so the end is met inside the
	// version, inside each double and between them.
	for( size_t length = 0; length < record.size(); length++ ) {
		cases.push_back( { "truncated", TestSupport::Truncated( record, length ), BadArchive } );
	}
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Name << " " << c.Bytes.size() );
		Image::CSignalStatistics target;
		// The mean of 7 differs from the 3 and 1.0 in the records. A load that wrote fields into
		// the object as it read them would leave one of those behind when a later field failed.
		target.SetMean( 7 );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( target, c.Bytes ); } ), c.Error );
		EXPECT_EQ( target.GetMean(), 7 );
		EXPECT_EQ( target.GetStandardDeviation(), 0 );
	}
}

TEST( HighNoiseResultTest, ValuesRecordAndDamagedRecords )
{
	Image::CImageHighNoiseLevelDetectorResult result;
	EXPECT_FALSE( result.IsHighNoiseLevel() );
	EXPECT_EQ( result.GetSignalToNoiseRatio(), 0 );
	result.SetHighNoiseLevel( true );
	// Zero is accepted, while the small negative value below is refused without replacing 12.5.
	result.SetSignalToNoiseRatio( 0 );
	result.SetSignalToNoiseRatio( 12.5 );
	EXPECT_INTERNAL_ERROR( result.SetSignalToNoiseRatio( -0.001 ) );
	EXPECT_EQ( result.GetSignalToNoiseRatio(), 12.5 );
	const CBytes record = TestSupport::StoreRecord( result );
	// The flag is stored as one byte between the version and the ratio. Only 0 and 1 are valid,
	// hence the refused byte 2 below.
	EXPECT_EQ( record, TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 0 ); a << uint8_t{ 1 } << 12.5; } ) );
	Image::CImageHighNoiseLevelDetectorResult loaded;
	EXPECT_EQ( TestSupport::LoadRecord( loaded, record ), 0 );
	EXPECT_TRUE( loaded.IsHighNoiseLevel() );
	EXPECT_EQ( loaded.GetSignalToNoiseRatio(), 12.5 );
	struct CCase {
		const char* Name;
		CBytes Bytes;
		std::string Error;
	};
	std::vector<CCase> cases = {
		{ "flag byte 2", TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 0 ); a << uint8_t{ 2 } << 1.0; } ), BadArchive },
		{ "negative ratio", TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 0 ); a << uint8_t{ 0 } << -1.0; } ), BadArchive },
		{ "newer version", TestSupport::StoreBytes( []( Twk::CArchive& a ) { a.WriteCompact( 1 ); a << uint8_t{ 0 } << 1.0; } ),
			BadArchiveVersion },
	};
	// The source record has its flag set, so a cut after the flag byte would show as true in the
	// target if the load did not wait for the whole record.
	for( size_t length = 0; length < record.size(); length++ ) {
		cases.push_back( { "truncated", TestSupport::Truncated( record, length ), BadArchive } );
	}
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Name << " " << c.Bytes.size() );
		Image::CImageHighNoiseLevelDetectorResult target;
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( target, c.Bytes ); } ), c.Error );
		EXPECT_FALSE( target.IsHighNoiseLevel() );
		EXPECT_EQ( target.GetSignalToNoiseRatio(), 0 );
	}
}

TEST( NoiseLevelTest, CollectionChecksItsImages )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( NoisyFlat( 40, 30, 5, 1 ) );
	// Each mask is a temporary that lives to the end of the full expression, so the pointer taken
	// from it is good for the one call it is passed to.
	const auto mask = [&]( int width, int height ) { return BlackWhiteImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( 255 ) ) ); };
	// One pixel off each way is accepted.
	for( const cv::Size size : { cv::Size( 39, 30 ), cv::Size( 40, 29 ), cv::Size( 41, 31 ), cv::Size( 39, 31 ) } ) {
		EXPECT_NO_THROW( Image::CollectNoiseStatistics( gray.Ptr(), mask( size.width, size.height ).Ptr(), false ) ) << size;
	}
	// Each size is off by two in one direction and exact in the other, so one bad dimension is
	// enough for a refusal.
	for( const cv::Size size : { cv::Size( 38, 30 ), cv::Size( 40, 28 ), cv::Size( 42, 30 ), cv::Size( 40, 32 ) } ) {
		EXPECT_INTERNAL_ERROR( Image::CollectNoiseStatistics( gray.Ptr(), mask( size.width, size.height ).Ptr(), false ) ) << size;
	}
	// The two roles are not interchangeable: a gray image is refused as the mask, and a black and
	// white or three-channel image is refused as the image.
	EXPECT_INTERNAL_ERROR( Image::CollectNoiseStatistics( gray.Ptr(), gray.Ptr(), false ) );
	EXPECT_INTERNAL_ERROR( Image::CollectNoiseStatistics( mask( 40, 30 ).Ptr(), nullptr, false ) );
	EXPECT_INTERNAL_ERROR( Image::CollectNoiseStatistics( RasterImage( RandomRaster( 40, 30, CV_8UC3, 1 ) ).Ptr(), nullptr, false ) );
	EXPECT_INTERNAL_ERROR( Image::CollectNoiseStatistics( nullptr, nullptr, false ) );
	// A 3 x 3 response needs at least three pixels each way; being large in the other direction
	// does not help.
	for( const cv::Size size : { cv::Size( 2, 30 ), cv::Size( 30, 2 ), cv::Size( 1, 1 ) } ) {
		EXPECT_INTERNAL_ERROR( Image::CollectNoiseStatistics( RasterImage( NoisyFlat( size.width, size.height, 5, 1 ) ).Ptr(), nullptr, false ) );
	}
	// The smallest image: one sample, below 256.
	CImageNoiseStatisticsCollectorImpl collector;
	EXPECT_EQ( collector.Collect( RasterImage( RandomRaster( 3, 3, CV_8UC1, 2 ) ).Ptr(), nullptr, false ), 0 );
	EXPECT_EQ( collector.GetCellRows() * collector.GetCellColumns(), 1 );
}

TEST( NoiseLevelTest, CellsEqualTheBruteForce )
{
	struct CCase {
		int Width;
		int Height;
		bool Masked;
	};
	// Sizes chosen around the cell borders. Widths 65, 129 and 257 are one over a multiple of 64,
	// so their last cell column holds only the border pixel and must be 0. Heights 66 and 130
	// leave a last band of one sampled line, 64 or 128.
	const CCase cases[] = { { 200, 200, false }, { 129, 300, false }, { 65, 66, false }, { 300, 130, true }, { 257, 200, true } };
	unsigned seed = 3;
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Width << " x " << c.Height << ( c.Masked ? " masked" : "" ) );
		const cv::Mat image = RandomRaster( c.Width, c.Height, CV_8UC1, seed++ );
		// One column narrower and one line taller than the image, within the accepted difference.
		// The last sampled x is Width - 2, which is still the mask's last column.
		const cv::Mat mask = RandomMask( c.Width - 1, c.Height + 1, seed++, 200 );
		CImageNoiseStatisticsCollectorImpl collector;
		const double noise = collector.Collect( RasterImage( image ).Ptr(), c.Masked ? BlackWhiteImage( mask ).Ptr() : nullptr, false );
		const CReferenceCells reference = BruteForce( image, c.Masked ? &mask : nullptr );
		ExpectCellsEqual( collector, reference );
		EXPECT_NEAR( noise, reference.Estimate, 1e-12 * reference.Estimate );
		// Two zeros would pass the comparison above, so this makes sure something was measured.
		EXPECT_GT( noise, 0 );
	}
}

// Band 1 of a 200-line image holds lines 1 to 127 of its column: with noise
// only on lines 0 to 63 it keeps about half their estimate (not the little
// that line 64 alone would give), and the bands below less and less.
TEST( NoiseLevelTest, BandsKeepTheSamplesOfTheBandsAbove )
{
	cv::Mat image( 200, 128, CV_8UC1, cv::Scalar( 100 ) );
	NoisyFlat( 128, 64, 10, 4, 100 ).copyTo( image.rowRange( 0, 64 ) );
	CImageNoiseStatisticsCollectorImpl collector;
	collector.Collect( RasterImage( image ).Ptr(), nullptr, false );
	ASSERT_EQ( collector.GetCellRows(), 4 );
	ASSERT_EQ( collector.GetCellColumns(), 2 );
	const CReferenceCells reference = BruteForce( image, nullptr );
	ExpectCellsEqual( collector, reference );
	// Two cells to a band, so the even indices 0, 2, 4 and 6 follow the first cell column down.
	const std::vector<double>& cells = collector.GetCells();
	EXPECT_GT( cells[0], 5 );
	EXPECT_LT( cells[2], cells[0] * 0.6 );
	EXPECT_GT( cells[2], cells[0] * 0.45 );
	// The sum no longer grows while the lines do: 191 in band 2 and 198 in band 3. Hence the slow
	// fall, and a last cell that is still above 0.
	EXPECT_LT( cells[4], cells[2] );
	EXPECT_LT( cells[6], cells[4] );
	EXPECT_GT( cells[6], 0 );
}

// A mask of column 64 alone feeds both cell columns; a mask of column 65 only
// the second.
TEST( NoiseLevelTest, Column64BelongsToBothCells )
{
	const cv::Mat image = NoisyFlat( 200, 300, 8, 5 );
	for( const int column : { 64, 65 } ) {
		cv::Mat mask = cv::Mat::zeros( 300, 200, CV_8UC1 );
		mask.col( column ).setTo( 255 );
		CImageNoiseStatisticsCollectorImpl collector;
		collector.Collect( RasterImage( image ).Ptr(), BlackWhiteImage( mask ).Ptr(), false );
		ExpectCellsEqual( collector, BruteForce( image, &mask ) );
		const std::vector<double>& cells = collector.GetCells();
		// Row 4 holds lines 1 to 298 of the column: 298 samples.
		const size_t row = 4 * 4;
		EXPECT_EQ( cells[row + 0] > 0, column == 64 );
		EXPECT_GT( cells[row + 1], 0 );
		if( column == 64 ) {
			// Exact equality holds because both cells are built from the same samples and the same
			// sum.
			EXPECT_EQ( cells[row + 0], cells[row + 1] );
		}
		EXPECT_EQ( cells[row + 2], 0 );
	}
}

// The estimate of seeded Gaussian noise on flat 128: the cells' mean, the
// estimator's global form over the whole image (computed here) and a wavelet
// estimate (the median absolute finest diagonal detail of the 2 x 2 sum and
// difference transform, over 0.6745) beside the true sigma.
TEST( NoiseLevelTest, GaussianNoiseIsEstimatedWithinFivePercent )
{
	for( const double sigma : { 2.0, 5.0, 10.0 } ) {
		SCOPED_TRACE( sigma );
		const cv::Mat image = NoisyFlat( 640, 480, sigma, 6 );
		CImageNoiseStatisticsCollectorImpl collector;
		const double noise = collector.Collect( RasterImage( image ).Ptr(), nullptr, false );
		EXPECT_NEAR( noise, BruteForce( image, nullptr ).Estimate, 1e-9 * noise );
		double total = 0;
		for( int y = 1; y + 1 < image.rows; y++ ) {
			for( int x = 1; x + 1 < image.cols; x++ ) {
				total += Response( image, x, y );
			}
		}
		// The mean over every inner pixel once, 638 * 478 of them here, with no cells, no sample
		// limit and no column counted twice.
		const double global = total / ( static_cast<double>( image.rows - 2 ) * ( image.cols - 2 ) ) * Scale;
		std::vector<double> details;
		for( int y = 0; y + 1 < image.rows; y += 2 ) {
			for( int x = 0; x + 1 < image.cols; x += 2 ) {
				const double a = image.at<uint8_t>( y, x );
				const double b = image.at<uint8_t>( y, x + 1 );
				const double c = image.at<uint8_t>( y + 1, x );
				const double d = image.at<uint8_t>( y + 1, x + 1 );
				// With independent noise a - b - c + d has deviation 2 * sigma, so half of it has
				// deviation sigma. A flat level or a linear ramp cancels out.
				details.push_back( std::fabs( a - b - c + d ) / 2 );
			}
		}
		// Only the middle element has to be in place, so a partial ordering is enough for the
		// median.
		std::nth_element( details.begin(), details.begin() + static_cast<std::ptrdiff_t>( details.size() / 2 ), details.end() );
		// The median absolute value of a Gaussian is 0.6745 sigma. Pixels are whole numbers, so
		// the details are multiples of 0.5 and this estimate moves in steps of about 0.74. It is
		// printed for comparison and not checked.
		const double wavelet = details[details.size() / 2] / 0.6745;
		std::printf( "sigma %.1f: cells %.3f, global form %.3f, wavelet %.3f\n", sigma, noise, global, wavelet );
		EXPECT_NEAR( noise, sigma, 0.05 * sigma );
		EXPECT_NEAR( global, sigma, 0.05 * sigma );
	}
}

TEST( NoiseLevelTest, FlatImagesFallBackToTheUnmaskedEstimate )
{
	const Twk::CPtr<Image::IImage> flat = RasterImage( cv::Mat( 300, 400, CV_8UC1, cv::Scalar( 90 ) ) );
	cv::Mat edgeMask = cv::Mat::zeros( 300, 400, CV_8UC1 );
	// Thickness 1 draws the outline alone, as an edge mask would look, and leaves the inside 0.
	cv::rectangle( edgeMask, cv::Rect( 50, 50, 200, 100 ), cv::Scalar( 255 ), 1 );
	const Twk::CPtr<Image::IImage> edges = BlackWhiteImage( edgeMask );
	EXPECT_EQ( Image::CollectNoiseStatistics( flat.Ptr(), nullptr, false ), 0 );
	EXPECT_EQ( Image::CollectNoiseStatistics( flat.Ptr(), edges.Ptr(), true ), 0 );
	for( const int start : { 6, 5, 1 } ) {
		// Passed in as the starting dilation and changed by the call, so it is set anew for each
		// start. An even, an odd and the smallest start all have to end at 1 when no mask finds
		// noise.
		int32_t dilation = start;
		EXPECT_EQ( Image::CalculateMaskedNoiseLevel( flat.Ptr(), edges.Ptr(), dilation ), 0 );
		EXPECT_EQ( dilation, 1 );
	}
	// Noise on rows 49 to 51 only, under the edges of row 50 grown by 6, 4
	// and 2: the masks find none, the unmasked estimate does.
	cv::Mat noisy( 300, 400, CV_8UC1, cv::Scalar( 90 ) );
	NoisyFlat( 400, 3, 6, 7, 90 ).copyTo( noisy.rowRange( 49, 52 ) );
	int32_t dilation = 6;
	const double unmasked = Image::CollectNoiseStatistics( RasterImage( noisy ).Ptr(), nullptr, false );
	EXPECT_GT( unmasked, 0 );
	cv::Mat lineMask = cv::Mat::zeros( 300, 400, CV_8UC1 );
	lineMask.row( 50 ).setTo( 255 );
	// Equality without a tolerance: the fall-back has to return the unmasked estimate itself, not
	// a value close to it.
	EXPECT_EQ( Image::CalculateMaskedNoiseLevel( RasterImage( noisy ).Ptr(), BlackWhiteImage( lineMask ).Ptr(), dilation ), unmasked );
	EXPECT_EQ( dilation, 1 );
	// Noise beside the edges: the first mask finds it.
	dilation = 6;
	const double masked = Image::CalculateMaskedNoiseLevel( RasterImage( NoisyFlat( 400, 300, 6, 8 ) ).Ptr(), edges.Ptr(), dilation );
	EXPECT_NEAR( masked, 6, 0.5 );
	// An unchanged dilation shows that the first mask was enough and no smaller one was tried.
	EXPECT_EQ( dilation, 6 );
}

TEST( NoiseLevelTest, SignalStatisticsOfMergedRecords )
{
	CIntStatistics one;
	one.Add( 9 );
	Twk::CPtr<Image::ISignalStatistics> statistics = Image::CreateSignalStatistics( one );
	EXPECT_EQ( statistics->GetCount(), 1 );
	EXPECT_EQ( statistics->GetMean(), 9 );
	// One value would make the divisor Count - 1 zero; the expected deviation is 0, not NaN or
	// infinity.
	EXPECT_EQ( statistics->GetStandardDeviation(), 0 );
	EXPECT_EQ( statistics->GetMin(), 0 );
	EXPECT_EQ( statistics->GetMax(), 9 );
	statistics = Image::CreateSignalStatistics( CIntStatistics() );
	EXPECT_EQ( statistics->GetCount(), 0 );
	EXPECT_EQ( statistics->GetMean(), 0 );
	// 300 values: one transfer at 256, the rest pending and folded in.
	CIntStatistics many;
	double sum = 0;
	double squares = 0;
	// Six rounds of 0 to 49: the sum is 7350, the mean 24.5 and the sum of squares 242550.
	for( int i = 0; i < 300; i++ ) {
		many.Add( i % 50 );
		sum += i % 50;
		squares += ( i % 50 ) * ( i % 50 );
	}
	// Makes sure that values are still pending, as otherwise the checks below would pass without
	// the folding being tried.
	ASSERT_GT( many.PendingSum, 0 );
	statistics = Image::CreateSignalStatistics( many );
	EXPECT_DOUBLE_EQ( statistics->GetMean(), sum / 300 );
	// The first term divides by Count - 1, the mean by Count.
	EXPECT_DOUBLE_EQ( statistics->GetStandardDeviation(), std::sqrt( squares / 299 - ( sum / 300 ) * ( sum / 300 ) ) );
	EXPECT_EQ( statistics->GetMax(), 49 );
}

TEST( NoiseLevelTest, HighNoiseDecision )
{
	struct CCase {
		const char* Name;
		double Mean;
		double Noise;
		bool HighNoise;
	};
	// The rows sit in pairs on either side of a limit, and the limits are strict. 6.135 / 0.5 is
	// exactly the double 12.27 and is not high, while 6.135 / 0.50001 is about 12.2698 and is.
	// 6.21 / 0.52 is about 11.94, but its mean is no longer below 6.21. With mean 30 the ratio is
	// near 30, so only the noise limit can decide.
	const CCase cases[] = {
		{ "ratio 12 with a mean below 6.21", 5.0, 5.0 / 12, true },
		{ "ratio 13 with a mean of at least 4.49", 5.0, 5.0 / 13, false },
		{ "ratio of 12.27 with a mean below 6.21", 6.135, 0.5, false },
		{ "ratio below 12.27 with a mean below 6.21", 6.135, 0.50001, true },
		{ "ratio below 12.27 with a mean of 6.21", 6.21, 0.52, false },
		{ "ratio 20 with a mean below 4.49", 4.48, 0.224, true },
		{ "ratio 20 with a mean of 4.49", 4.49, 0.2245, false },
		{ "ratio below 9.5", 9.0, 1.0, true },
		{ "ratio of 9.5", 9.5, 1.0, false },
		{ "noise above 1", 30.0, 1.0001, true },
		{ "no noise, mean below 4.49", 4.4, 0, true },
		{ "no noise, mean of 4.49", 4.49, 0, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		Image::CSignalStatistics statistics;
		statistics.SetMean( c.Mean );
		// The ratio limit 9.5 and the noise limit 1.0 are arguments; the limits 12.27, 6.21 and
		// 4.49 are not passed in, so the rows above pin them down.
		const Twk::CPtr<Image::IImageHighNoiseLevelDetectorResult> result = Image::DetectHighNoiseLevel( &statistics, c.Noise, 9.5, 1.0 );
		EXPECT_EQ( result->IsHighNoiseLevel(), c.HighNoise );
		// Noise of 0 must give the largest finite double rather than a division by zero. The mean
		// can still make such a page high-noise, as the row with mean 4.4 shows.
		EXPECT_EQ( result->GetSignalToNoiseRatio(), c.Noise > Epsilon ? c.Mean / c.Noise : std::numeric_limits<double>::max() );
	}
}

// The masked level of rendered text pages with seeded noise, reduced twice,
// through their sketch: it rises with the noise and stays near the level of
// a blank page with the same noise through the same path, while the unmasked
// estimate of the text page takes in the strokes.
TEST( NoiseLevelTest, MaskedLevelOfTextPagesIsTheLevelOfTheirPaper )
{
	const RenderedPages::CRenderedPage page = CleanPage( 3 );
	const std::vector<uint8_t> paper( page.Gray.size(), 14 );
	// The base line: a page of one value must come out as exactly 0 after the reduction and the
	// masking, so that what is measured below comes from the added noise.
	EXPECT_EQ( MaskedNoiseLevel( Reduced( PageMat( paper, page.Width, page.Height ), 2 ) ), 0 );
	double previous = 0;
	for( const double sigma : { 2.0, 5.0, 10.0 } ) {
		SCOPED_TRACE( sigma );
		const cv::Mat text = Reduced( PageMat( PageDefects::WithNoise( page.Gray, page.Width, page.Height, sigma, 9 ), page.Width, page.Height ), 2 );
		// Another seed than the text page, so the two levels agree because of the estimate and not
		// because the noise is the same pixel for pixel.
		const cv::Mat blank = Reduced( PageMat( PageDefects::WithNoise( paper, page.Width, page.Height, sigma, 10 ), page.Width, page.Height ), 2 );
		const double masked = MaskedNoiseLevel( text );
		const double flat = MaskedNoiseLevel( blank );
		const double unmasked = Image::CollectNoiseStatistics( RasterImage( text ).Ptr(), nullptr, false );
		std::printf( "sigma %.0f: text page masked %.3f, unmasked %.3f; blank page %.3f\n", sigma, masked, unmasked, flat );
		// The previous level starts at 0, so the first sigma also has to give a level above 0.
		EXPECT_GT( masked, previous );
		EXPECT_NEAR( masked, flat, 0.15 * flat );
		EXPECT_GT( unmasked, 1.5 * masked );
		previous = masked;
	}
}

} // namespace
