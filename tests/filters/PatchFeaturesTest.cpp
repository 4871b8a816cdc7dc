// The patch features extractor beside a plain statement of the records'
// definitions, the Part's worked patches, and the grid's archive record.
#include "image/filters/BinarizationFeaturesExtractor.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Image::CPatchFeatures;
using TestSupport::CBytes;
using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RandomRaster;
using TransformTests::RasterImage;

Twk::CPtr<Image::IPatchFeaturesExtractor> Extractor()
{
	return Twk::CreateObject<Image::IPatchFeaturesExtractor>( u"Image.CPatchFeaturesExtractor" );
}

// Passes 1 as the last argument, the lowest value the extractor accepts, so that small test images
// are not refused; RefusedInputs covers its limits.
Twk::CPtr<Image::IBinarizationPatchesFeatures> Extract( Image::IPatchFeaturesExtractor& extractor, const cv::Mat& pixels )
{
	Twk::CPtr<Image::IBinarizationPatchesFeatures> features;
	extractor.Extract( features, RasterImage( pixels ).Ptr(), 1 );
	return features;
}

// Integer square root, rounded down. The argument must not be negative; the callers ensure this by
// their choice of sign and by taking a variance whose two terms are rounded down in the right
// order.
int Root( int64_t value )
{
	return static_cast<int>( std::floor( std::sqrt( static_cast<double>( value ) ) ) );
}

// The records as defined, pixel by pixel, in a grid of rows x columns.
std::vector<CPatchFeatures> BruteForce( const cv::Mat& gray, int& rows, int& columns )
{
	// Rounds up, so a partial patch at the right or bottom edge gets its own record: 33 pixels
	// give 2 columns.
	columns = ( gray.cols + 31 ) / 32;
	rows = ( gray.rows + 31 ) / 32;
	// The vector value-initializes its records, and the code below relies on it: the variations
	// are accumulated with +=, and fields that are skipped must read as zero or false.
	std::vector<CPatchFeatures> grid( static_cast<size_t>( rows * columns ) );
	for( int r = 0; r < rows; r++ ) {
		for( int c = 0; c < columns; c++ ) {
			CPatchFeatures& f = grid[static_cast<size_t>( r * columns + c )];
			// Edge patches are cut to the image. In a width of 33 the second patch is 1 pixel
			// wide.
			const int w = std::min( 32, gray.cols - 32 * c ), h = std::min( 32, gray.rows - 32 * r );
			int64_t sum = 0, squares = 0;
			for( int y = 0; y < h; y++ ) {
				for( int x = 0; x < w; x++ ) {
					const int p = gray.at<uint8_t>( 32 * r + y, 32 * c + x );
					sum += p;
					squares += p * p;
				}
			}
			const int64_t n = w * h;
			f.Mean = static_cast<int>( sum / n );
			// Each quotient is rounded down separately before the subtraction, and the extractor
			// must match this exactly. For a patch half 0 and half 200, sum is 102400 and squares
			// / n is 20000, so the variance is 20000 - 10000 and the root 100. The square of sum
			// can pass 32 bits, hence int64_t.
			f.StdDev = Root( squares / n - sum * sum / ( n * n ) );
			// Only whole 4 x 4 blocks are used. Up to three leftover columns or rows still count
			// in Mean and StdDev but not in the block fields.
			const int bw = w / 4, bh = h / 4;
			std::vector<int> means( static_cast<size_t>( bw * bh ) );
			for( int by = 0; by < bh; by++ ) {
				for( int bx = 0; bx < bw; bx++ ) {
					int s = 0;
					for( int y = 0; y < 4; y++ ) {
						for( int x = 0; x < 4; x++ ) {
							s += gray.at<uint8_t>( 32 * r + 4 * by + y, 32 * c + 4 * bx + x );
						}
					}
					// Rounds halves up, unlike the patch mean, which is cut: a block sum of 24 is
					// 1.5 and becomes 2.
					means[static_cast<size_t>( by * bw + bx )] = static_cast<int>( std::floor( s / 16.0 + 0.5 ) );
				}
			}
			int64_t upper = 0, lower = 0;
			for( int by = 0; by < bh; by++ ) {
				for( int bx = 0; bx < bw; bx++ ) {
					const int m = means[static_cast<size_t>( by * bw + bx )];
					// Differences are taken between blocks of the same patch, so the first block
					// of a row has no left neighbour and an edge between two patches adds nothing.
					if( bx > 0 ) {
						f.HorizontalVariation += std::abs( m - means[static_cast<size_t>( by * bw + bx - 1 )] );
					}
					if( by > 0 ) {
						f.VerticalVariation += std::abs( m - means[static_cast<size_t>( ( by - 1 ) * bw + bx )] );
					}
					// Measured from the already truncated Mean, not from an exact average. A block
					// equal to the mean goes to the upper side, where it adds 0.
					const int d = m - f.Mean;
					( d >= 0 ? upper : lower ) += d * d;
				}
			}
			// A patch less than 4 pixels wide or high has no blocks; skipping it avoids a division
			// by zero and leaves its block fields at 0.
			if( bw * bh > 0 ) {
				const int64_t a = ( upper - lower ) / ( bw * bh ), v = ( upper + lower ) / ( bw * bh );
				// The cap of 16383 is one below 128 squared, so the root is at most 127.
				f.BlockStdDev = Root( std::min<int64_t>( v, 16383 ) );
				// The root is taken of the magnitude and the sign put back, so Asymmetry lies in
				// -127..127: positive when the squared deviations above the mean outweigh those
				// below it.
				f.Asymmetry = a >= 0 ? Root( std::min<int64_t>( a, 16383 ) ) : -Root( std::min<int64_t>( -a, 16383 ) );
			}
		}
	}
	// A second pass is needed because the neighbourhood reaches patches to the right and below,
	// whose StdDev must already be known.
	for( int r = 0; r < rows; r++ ) {
		for( int c = 0; c < columns; c++ ) {
			int64_t sum = 0, count = 0;
			// The window is 17 x 17 patches, cut at the grid's borders. The average divides by the
			// patches actually visited, so borders do not pull it down.
			for( int rr = std::max( r - 8, 0 ); rr <= std::min( r + 8, rows - 1 ); rr++ ) {
				for( int cc = std::max( c - 8, 0 ); cc <= std::min( c + 8, columns - 1 ); cc++ ) {
					sum += grid[static_cast<size_t>( rr * columns + cc )].StdDev;
					count++;
				}
			}
			CPatchFeatures& f = grid[static_cast<size_t>( r * columns + c )];
			f.NeighbourhoodStdDev = static_cast<int>( sum / count );
			// Patches in the last row or column are never flagged, whole or partial, and neither
			// are those whose deviation is below 0.7 of the neighbourhood's average. Skipping
			// leaves both flags false.
			if( r == rows - 1 || c == columns - 1 || 0.7 * f.NeighbourhoodStdDev > f.StdDev ) {
				continue;
			}
			// BlockStdDev is an integer, so 26 and more is contrast by itself, while 7 to 25 also
			// needs a strong asymmetry: at 10 its magnitude must be at least 6.
			f.HasContrast = f.BlockStdDev > 25.6 || ( f.BlockStdDev > 6.4 && std::abs( f.Asymmetry ) > 0.5 * f.BlockStdDev );
			// Directional means that one variation is more than twice the other, and it is never
			// set without contrast.
			f.IsDirectional = f.HasContrast && ( 0.5 * f.VerticalVariation > f.HorizontalVariation || 0.5 * f.HorizontalVariation > f.VerticalVariation );
		}
	}
	return grid;
}

void ExpectRecords( const Image::IBinarizationPatchesFeatures& features, const std::vector<CPatchFeatures>& expected, int rows, int columns )
{
	// The size is given as columns then rows, whereas GetFeatures takes the row first. ASSERT
	// leaves this helper on a mismatch, so the loops never ask for patches outside a wrong grid.
	ASSERT_EQ( features.GetGridSize(), Twk::CSize( columns, rows ) );
	for( int r = 0; r < rows; r++ ) {
		for( int c = 0; c < columns; c++ ) {
			const CPatchFeatures& want = expected[static_cast<size_t>( r * columns + c )];
			const CPatchFeatures& got = *features.GetFeatures( r, c );
			EXPECT_EQ( got, want ) << "patch (" << r << ", " << c << "): mean " << got.Mean << "/" << want.Mean << " std " << got.StdDev << "/"
								   << want.StdDev << " block " << got.BlockStdDev << "/" << want.BlockStdDev << " asym " << got.Asymmetry << "/"
								   << want.Asymmetry << " hv " << got.HorizontalVariation << "/" << want.HorizontalVariation;
		}
	}
}

// Text-like pages: strokes of varying darkness on a noisy background, so
// that flags are set and cleared across the grid.
cv::Mat SeededPage( int width, int height, unsigned seed )
{
	// Dividing by 8 keeps the background noise at 32 or less, clearly under the strokes, which
	// start at 60.
	cv::Mat page = RandomRaster( width, height, CV_8UC1, seed ) / 8;
	cv::RNG random( seed );
	for( int i = 0; i < width * height / 400; i++ ) {
		const cv::Point a( random.uniform( 0, width ), random.uniform( 0, height ) );
		// Strokes run up to 30 pixels sideways but at most 4 up or down, so they are mostly
		// horizontal like lines of text. Ends outside the page are clipped by cv::line.
		const cv::Point b = a + cv::Point( random.uniform( -30, 30 ), random.uniform( -4, 4 ) );
		cv::line( page, a, b, cv::Scalar( random.uniform( 60, 256 ) ), random.uniform( 1, 4 ) );
	}
	return page;
}

TEST( PatchFeaturesTest, EqualsDefinitionsOnSeededPages )
{
	// One extractor serves pages of different sizes, so anything it keeps between calls would show
	// up as a wrong record.
	const auto extractor = Extractor();
	int flagged = 0;
	for( unsigned seed = 1; seed <= 8; seed++ ) {
		cv::RNG random( seed );
		const cv::Mat page = SeededPage( 20 + random.uniform( 0, 600 ), 20 + random.uniform( 0, 400 ), seed );
		int rows = 0, columns = 0;
		const std::vector<CPatchFeatures> expected = BruteForce( page, rows, columns );
		ExpectRecords( *Extract( *extractor, page ), expected, rows, columns );
		for( const CPatchFeatures& f : expected ) {
			flagged += f.HasContrast ? 1 : 0;
		}
	}
	// Guards the test itself: if the seeded pages hardly ever produced contrast, equal records
	// would say little about the flag rules.
	EXPECT_GT( flagged, 20 );
}

TEST( PatchFeaturesTest, PartExamples )
{
	const auto extractor = Extractor();
	// A constant patch.
	auto features = Extract( *extractor, cv::Mat( 32, 32, CV_8UC1, cv::Scalar( 77 ) ) );
	EXPECT_EQ( *features->GetFeatures( 0, 0 ), ( CPatchFeatures{ 0, 0, 77, 0, 0, 0, 0, false, false } ) );

	// Half 0, half 200: Mean 100, variance 10000, block deviations 10000 each.
	cv::Mat halves( 32, 32, CV_8UC1, cv::Scalar( 0 ) );
	halves( cv::Rect( 16, 0, 16, 32 ) ) = 200;
	features = Extract( *extractor, halves );
	// The 1600 is one step of 200 in each of the 8 block rows. BlockStdDev of 100 would mean
	// contrast, but the only patch is also the last row and column, so the flags stay false.
	EXPECT_EQ( *features->GetFeatures( 0, 0 ), ( CPatchFeatures{ 100, 100, 100, 0, 1600, 0, 100, false, false } ) );

	// 64 x 64, left half 0 and right half 255.
	cv::Mat sides( 64, 64, CV_8UC1, cv::Scalar( 0 ) );
	// The edge falls exactly between patches, so each patch is flat; the difference between
	// neighbours must not appear in any deviation.
	sides( cv::Rect( 32, 0, 32, 64 ) ) = 255;
	features = Extract( *extractor, sides );
	EXPECT_EQ( features->GetFeatures( 0, 0 )->Mean, 0 );
	EXPECT_EQ( features->GetFeatures( 0, 1 )->Mean, 255 );
	for( int r = 0; r < 2; r++ ) {
		for( int c = 0; c < 2; c++ ) {
			EXPECT_EQ( features->GetFeatures( r, c )->StdDev, 0 );
			EXPECT_EQ( features->GetFeatures( r, c )->NeighbourhoodStdDev, 0 );
		}
	}

	// 33 x 33: the last row and column are one pixel, without whole blocks.
	cv::Mat stripes( 33, 33, CV_8UC1 );
	// Stripes of 4 pixels coincide with the blocks, so block means are exactly 0 or 250. In patch
	// (0, 0) the horizontal variation is 7 * 250 * 8 = 14000 and the vertical one 0, hence
	// directional. Its StdDev of 125 also passes the neighbourhood test: the four deviations 125,
	// 0, 125, 0 average to 62.
	for( int x = 0; x < 33; x++ ) {
		stripes.col( x ) = ( x / 4 ) % 2 == 0 ? 0 : 250;
	}
	features = Extract( *extractor, stripes );
	ASSERT_EQ( features->GetGridSize(), Twk::CSize( 2, 2 ) );
	EXPECT_TRUE( features->GetFeatures( 0, 0 )->HasContrast );
	EXPECT_TRUE( features->GetFeatures( 0, 0 )->IsDirectional );
	for( const auto& [r, c] : { std::pair{ 0, 1 }, std::pair{ 1, 0 }, std::pair{ 1, 1 } } ) {
		const CPatchFeatures& f = *features->GetFeatures( r, c );
		EXPECT_EQ( f.BlockStdDev + f.Asymmetry + f.HorizontalVariation + f.VerticalVariation, 0 ) << r << ", " << c;
		EXPECT_FALSE( f.HasContrast );
	}

	// One patch row or column: no flags anywhere.
	for( const cv::Size size : { cv::Size( 200, 32 ), cv::Size( 20, 200 ) } ) {
		cv::Mat striped( size, CV_8UC1 );
		for( int x = 0; x < size.width; x++ ) {
			striped.col( x ) = ( x / 4 ) % 2 == 0 ? 0 : 250;
		}
		features = Extract( *extractor, striped );
		const Twk::CSize grid = features->GetGridSize();
		for( int r = 0; r < grid.cy; r++ ) {
			for( int c = 0; c < grid.cx; c++ ) {
				EXPECT_FALSE( features->GetFeatures( r, c )->HasContrast );
			}
		}
	}
}

TEST( PatchFeaturesTest, SecondExtractionResetsFlagsAndColourMatchesGray )
{
	const auto extractor = Extractor();
	const cv::Mat page = SeededPage( 160, 128, 4 );
	int rows = 0, columns = 0;
	const std::vector<CPatchFeatures> expected = BruteForce( page, rows, columns );
	ExpectRecords( *Extract( *extractor, page ), expected, rows, columns );
	// The flat page has the same size as the previous one, so reused buffers would fit without
	// being resized; every field and flag must still be computed anew.
	const auto flat = Extract( *extractor, cv::Mat( 128, 160, CV_8UC1, cv::Scalar( 30 ) ) );
	for( int r = 0; r < rows; r++ ) {
		for( int c = 0; c < columns; c++ ) {
			EXPECT_EQ( *flat->GetFeatures( r, c ), ( CPatchFeatures{ 0, 0, 30, 0, 0, 0, 0, false, false } ) );
		}
	}

	const cv::Mat colour = RandomRaster( 70, 50, CV_8UC3, 9 );
	const Twk::CPtr<Image::IImage> image = RasterImage( colour );
	// The reference is computed from the project's own gray conversion, so this checks that a
	// colour image is converted the same way inside the extractor, not that the conversion itself
	// is right.
	const cv::Mat gray = ImageMat( Image::ConvertColorityToGray( image.Ptr(), nullptr ).Ptr() );
	Twk::CPtr<Image::IBinarizationPatchesFeatures> features;
	extractor->Extract( features, image.Ptr(), 50 );
	// BruteForce overwrites rows and columns, which until here described the earlier page.
	const std::vector<CPatchFeatures> converted = BruteForce( gray, rows, columns );
	ExpectRecords( *features, converted, rows, columns );
}

TEST( PatchFeaturesTest, RefusedInputs )
{
	const auto extractor = Extractor();
	Twk::CPtr<Image::IBinarizationPatchesFeatures> features;
	const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( 20, 30, CV_8UC1, cv::Scalar( 1 ) ) );
	EXPECT_INTERNAL_ERROR( extractor->Extract( features, nullptr, 1 ) );
	// For this image, 30 wide and 20 high, the last argument is refused at 0 and at 21, while 20,
	// equal to the height, is accepted below.
	EXPECT_INTERNAL_ERROR( extractor->Extract( features, gray.Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( extractor->Extract( features, gray.Ptr(), 21 ) );
	EXPECT_INTERNAL_ERROR( extractor->Extract( features, BlackWhiteImage( cv::Mat::zeros( 20, 20, CV_8UC1 ) ).Ptr(), 1 ) );
	extractor->Extract( features, gray.Ptr(), 20 );
	EXPECT_EQ( features->GetGridSize(), Twk::CSize( 1, 1 ) );
	EXPECT_INTERNAL_ERROR( features->GetFeatures( 1, 0 ) );
	EXPECT_INTERNAL_ERROR( features->GetFeatures( 0, -1 ) );
	// A newly created grid is empty, 0 x 0, before anything is extracted or loaded into it.
	EXPECT_EQ( Twk::CreateObject<Image::IBinarizationPatchesFeatures>( u"Image.CBinarizationPatchesFeatures" )->GetGridSize(), Twk::CSize( 0, 0 ) );
}

// Versions 0, the sizes and count, then records of fields 10 i + field.
CBytes GridRecord( int32_t rows, int32_t columns, int32_t count, int records, uint8_t flag = 1 )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		// Two version bytes and three 32-bit numbers make a header of 14 bytes; each record after
		// it takes 31: a version byte, seven numbers and two flag bytes.
		archive << uint8_t( 0 ) << uint8_t( 0 ) << rows << columns << count;
		for( int i = 0; i < records; i++ ) {
			archive << uint8_t( 0 );
			for( int field = 0; field < 7; field++ ) {
				archive << int32_t( 10 * i + field );
			}
			archive << flag << uint8_t( 0 );
		}
	} );
}

TEST( PatchFeaturesTest, GridRecord )
{
	const auto loaded = Twk::CreateObject<Image::IBinarizationPatchesFeatures>( u"Image.CBinarizationPatchesFeatures" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, GridRecord( 2, 3, 6, 6 ) ), 0 );
	ASSERT_EQ( loaded->GetGridSize(), Twk::CSize( 3, 2 ) );
	// Records are stored row by row: row 1, column 2 of a grid 3 wide is record 5, hence the
	// fields 50 to 56. The first flag byte is 1 and the second 0.
	EXPECT_EQ( *loaded->GetFeatures( 1, 2 ), ( CPatchFeatures{ 50, 51, 52, 53, 54, 55, 56, true, false } ) );
	EXPECT_EQ( TestSupport::StoreRecord( *loaded ), GridRecord( 2, 3, 6, 6 ) );

	// An extracted grid round-trips through its class name.
	const auto features = Extract( *Extractor(), SeededPage( 100, 70, 2 ) );
	const Twk::CPtr<Image::IBinarizationPatchesFeatures> copy =
		Twk::CheckedCast<Image::IBinarizationPatchesFeatures>( Twk::DuplicateObject( *features ) );
	// Compares stored bytes, which covers the sizes and every stored field of each record at once.
	EXPECT_EQ( TestSupport::StoreRecord( *copy ), TestSupport::StoreRecord( *features ) );

	CBytes newerGrid = GridRecord( 1, 1, 1, 1 );
	// Byte 0 is the object's version and byte 1 the grid's own, so this raises only the latter.
	newerGrid[1] = 1;
	CBytes newerRecord = GridRecord( 1, 1, 1, 1 );
	// Byte 14 follows the header and is the version of the first patch record.
	newerRecord[14] = 1;
	// Some counts are built to defeat a plain product check. 65536 * 32768 is 2^31, which wraps to
	// INT32_MIN in 32 bits, and -1 * -1 equals the count of 1, so the signs need their own check.
	// The count of 2^31 - 1 does match its sizes, but just one record follows.
	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "count -1", GridRecord( 1, 1, -1, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "count 2^31", GridRecord( 65536, 32768, INT32_MIN, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "count 2^31 - 1 without records", GridRecord( 1, INT32_MAX, INT32_MAX, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "count unlike rows x columns", GridRecord( 2, 2, 3, 3 ), Twk::ERR_BAD_ARCHIVE },
		{ "negative rows", GridRecord( -1, -1, 1, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "flag byte 2", GridRecord( 1, 1, 1, 1, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated record", TestSupport::Truncated( GridRecord( 1, 2, 2, 2 ), 40 ), Twk::ERR_BAD_ARCHIVE },
		{ "newer object", CBytes{ 1, 0, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "newer grid", newerGrid, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "newer patch record", newerRecord, Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& c : cases ) {
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *loaded, c.Bytes ), c.Error ) << c.Name;
		// The 3 x 2 grid loaded at the start must outlast each failure, so a load may replace the
		// size only once the whole record has been accepted.
		EXPECT_EQ( loaded->GetGridSize(), Twk::CSize( 3, 2 ) ) << c.Name;
	}
}

} // namespace
