// The interpolating stretch and the rough compress: their tables, worked
// cases, bands, agreement with the plain passes, with cv::resize and with
// exact box means.
#include "tests/rotation/RotationFixtures.h"

#include "image/model/ImagesCreator.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/transform/StretchImpl.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using namespace TransformTests;
using Image::CGrayColor;
using Image::CRGBColor;
using Twk::CPtr;

template<class T>
CPtr<T> Make( Image::IImage* source, int width, int height )
{
	return CPtr<T>( new T( source, width, height ) );
}

// The cached image of the fetcher's result, as the reduction makes it.
template<class TFetcher>
cv::Mat Resized( const cv::Mat& source, int width, int height )
{
	const CPtr<Image::IImage> image = RasterImage( source );
	const CPtr<TFetcher> fetcher( new TFetcher( image.Ptr(), width, height ) );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	if constexpr( std::is_base_of_v<Image::IGrayImageFetcher, TFetcher> ) {
		return ImageMat( services->CreateCachedGrayImage( width, height, 300, fetcher.Ptr() ).Ptr() );
	} else {
		return ImageMat( services->CreateCachedRGBImage( width, height, 300, fetcher.Ptr() ).Ptr() );
	}
}

cv::Mat Stretched( const cv::Mat& source, int width, int height )
{
	return source.channels() == 1 ? Resized<Image::CStretchImpl<CGrayColor>>( source, width, height )
		: Resized<Image::CStretchImpl<CRGBColor>>( source, width, height );
}

cv::Mat Compressed( const cv::Mat& source, int width, int height )
{
	return source.channels() == 1 ? Resized<Image::CRoughCompressImpl<CGrayColor>>( source, width, height )
		: Resized<Image::CRoughCompressImpl<CRGBColor>>( source, width, height );
}

// A smooth page with some edges: cv::resize and the stretch differ only by rounding there.
cv::Mat SmoothPage( int width, int height, int type, unsigned seed )
{
	cv::Mat page = RandomRaster( std::max( 2, width / 8 ), std::max( 2, height / 8 ), type, seed );
	cv::resize( page, page, cv::Size( width, height ), 0, 0, cv::INTER_CUBIC );
	return page;
}

struct CTableCase {
	int N;
	int M;
	int Index;
	int First;
	int Last;
	std::vector<float> Weights;
};

TEST( StretchTableTest, EntriesOfTheFourRules )
{
	const CTableCase cases[] = {
		{ 1, 5, 3, 0, 0, { 1 } },                      // a one-pixel source repeats
		{ 4, 1, 0, 0, 3, { 0.25f, 0.25f, 0.25f, 0.25f } }, // one target is the mean
		{ 2, 4, 0, 0, 0, { 1 } },                      // before the first centre
		{ 2, 4, 1, 0, 1, { 0.75f, 0.25f } },
		{ 2, 4, 2, 0, 1, { 0.25f, 0.75f } },
		{ 2, 4, 3, 1, 1, { 1 } },                      // past the last centre
		{ 5, 5, 2, 2, 3, { 1, 0 } },                   // same size: the pixel itself
		{ 10, 5, 1, 2, 3, { 0.5f, 0.5f } },            // whole pixels when shrinking by 2
		{ 3, 2, 0, 0, 1, { 1 / 1.5f, 0.5f / 1.5f } },  // half of the middle pixel
		{ 3, 2, 1, 1, 2, { 0.5f / 1.5f, 1 / 1.5f } },
	};
	for( const CTableCase& c : cases ) {
		const Image::CStretchTable table( c.N, c.M );
		ASSERT_EQ( table.Size(), c.M );
		const auto& entry = table[c.Index];
		EXPECT_EQ( entry.First, c.First ) << c.N << " -> " << c.M << " #" << c.Index;
		ASSERT_EQ( entry.Last, c.Last ) << c.N << " -> " << c.M << " #" << c.Index;
		for( size_t k = 0; k < c.Weights.size(); k++ ) {
			EXPECT_NEAR( table.WeightsOf( entry )[k], c.Weights[k], 1e-6 ) << c.N << " -> " << c.M << " #" << c.Index;
		}
	}
}

TEST( StretchTableTest, ShrinkingWeightsAreNormalisedAndCoverEverySourceIndex )
{
	for( const auto& [n, m] : { std::pair{ 1000, 300 }, { 1000, 999 }, { 32512, 7 }, { 7, 3 }, { 4961, 512 } } ) {
		const Image::CStretchTable table( n, m );
		int previousLast = -1;
		for( int i = 0; i < m; i++ ) {
			const auto& entry = table[i];
			ASSERT_LE( entry.First, entry.Last );
			EXPECT_GE( entry.First, previousLast - 1 );
			EXPECT_LE( entry.First, previousLast + 1 );
			double sum = 0;
			for( int k = 0; k <= entry.Last - entry.First; k++ ) {
				EXPECT_GE( table.WeightsOf( entry )[k], FLT_EPSILON );
				sum += table.WeightsOf( entry )[k];
			}
			EXPECT_NEAR( sum, 1, 1e-5 );
			previousLast = entry.Last;
		}
		EXPECT_EQ( table[0].First, 0 );
		EXPECT_EQ( previousLast, n - 1 );
	}
}

// The tables as the rules state them, with the library's functions of
// doubles and a vector per entry: first, last and the float weights.
std::vector<std::pair<std::pair<int, int>, std::vector<float>>> ReferenceTable( int n, int m )
{
	std::vector<std::pair<std::pair<int, int>, std::vector<float>>> table;
	const double f = static_cast<double>( n ) / m;
	for( int i = 0; i < m; i++ ) {
		if( m >= n ) {
			const double x = ( i + 0.5 ) * f - 0.5;
			if( x <= 0 || x >= n - 1 ) {
				table.push_back( { x <= 0 ? std::pair{ 0, 0 } : std::pair{ n - 1, n - 1 }, { 1.0f } } );
				continue;
			}
			const int first = static_cast<int>( std::floor( x ) );
			const float fraction = static_cast<float>( x - first );
			table.push_back( { { first, first + 1 }, { 1 - fraction, fraction } } );
			continue;
		}
		const double a = i * f;
		const double b = a + f;
		int first = static_cast<int>( std::floor( a ) );
		const int end = std::min( n, static_cast<int>( std::ceil( b ) ) );
		int last = end - 1;
		std::vector<float> values( static_cast<size_t>( last - first + 1 ), 1.0f );
		values.front() = static_cast<float>( 1 - ( a - first ) );
		values.back() = static_cast<float>( 1 - ( end - b ) );
		if( values.back() < FLT_EPSILON && last > first ) {
			values.pop_back();
			last--;
		}
		if( values.front() < FLT_EPSILON && last > first ) {
			values.erase( values.begin() );
			first++;
		}
		float sum = 0;
		for( const float value : values ) {
			sum += value;
		}
		for( float& value : values ) {
			value /= sum;
		}
		table.push_back( { { first, last }, values } );
	}
	return table;
}

TEST( StretchTableTest, EntriesEqualTheRulesBitForBit )
{
	// Shrinking by whole and broken factors (ends dropped below FLT_EPSILON
	// included), enlarging, and the A4 page's sides at 0.5, 0.37 and 1.37.
	const std::pair<int, int> sizes[] = { { 10, 5 }, { 3, 2 }, { 7, 3 }, { 1000, 999 }, { 1000, 300 }, { 32512, 7 }, { 4961, 512 }, { 3000, 1000 },
		{ 999, 333 }, { 2480, 1240 }, { 3508, 1298 }, { 2, 4 }, { 40, 97 }, { 2480, 3398 }, { 3508, 4806 }, { 1, 2 } };
	for( const auto& [n, m] : sizes ) {
		const Image::CStretchTable table( n, m );
		const auto reference = ReferenceTable( n, m );
		ASSERT_EQ( table.Size(), m );
		int mismatches = 0;
		for( int i = 0; i < m; i++ ) {
			const auto& entry = table[i];
			const auto& [span, weights] = reference[static_cast<size_t>( i )];
			bool same = entry.First == span.first && entry.Last == span.second;
			for( size_t k = 0; same && k < weights.size(); k++ ) {
				same = table.WeightsOf( entry )[k] == weights[k];
			}
			mismatches += same ? 0 : 1;
		}
		EXPECT_EQ( mismatches, 0 ) << n << " -> " << m;
	}
}

TEST( StretchImplTest, WorkedCases )
{
	// Stored bytes 0 and 100 enlarged to width 4.
	cv::Mat pair = ( cv::Mat_<uint8_t>( 1, 2 ) << 0, 100 );
	EXPECT_TRUE( SameMat( Stretched( pair, 4, 1 ), ( cv::Mat_<uint8_t>( 1, 4 ) << 0, 25, 75, 100 ) ) );
	// A one-pixel-wide source repeats its column; a target of width 1 is the mean of the columns.
	const cv::Mat column = ( cv::Mat_<uint8_t>( 3, 1 ) << 10, 20, 30 );
	EXPECT_TRUE( SameMat( Stretched( column, 5, 3 ), cv::repeat( column, 1, 5 ) ) );
	const cv::Mat row = ( cv::Mat_<uint8_t>( 1, 4 ) << 10, 20, 30, 41 );
	EXPECT_TRUE( SameMat( Stretched( row, 1, 1 ), ( cv::Mat_<uint8_t>( 1, 1 ) << 25 ) ) );
	// Colour channels stay apart.
	const cv::Mat colour( 2, 2, CV_8UC3, cv::Scalar( 10, 200, 33 ) );
	EXPECT_TRUE( SameMat( Stretched( colour, 7, 3 ), cv::Mat( 3, 7, CV_8UC3, cv::Scalar( 10, 200, 33 ) ) ) );
}

TEST( StretchImplTest, SameSizeReproducesTheSource )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const auto& [w, h] : { std::pair{ 1, 1 }, { 1, 17 }, { 37, 1 }, { 123, 45 } } ) {
			const cv::Mat page = RandomRaster( w, h, type, 7u + w );
			EXPECT_TRUE( SameMat( Stretched( page, w, h ), page ) ) << w << " x " << h;
		}
	}
}

TEST( StretchImplTest, WithinOneLevelOfOpenCV )
{
	struct CCase {
		int W, H, w, h;
	};
	// Enlarging beside INTER_LINEAR, shrinking beside INTER_AREA (both axes one way).
	const CCase cases[] = { { 40, 30, 97, 71 }, { 50, 50, 100, 100 }, { 13, 9, 200, 150 }, { 300, 200, 137, 91 }, { 300, 200, 150, 100 },
		{ 301, 199, 100, 33 }, { 1000, 700, 999, 699 }, { 640, 480, 40, 30 } };
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const CCase& c : cases ) {
			const cv::Mat page = SmoothPage( c.W, c.H, type, 11u + c.W );
			cv::Mat peer;
			cv::resize( page, peer, cv::Size( c.w, c.h ), 0, 0, c.w > c.W ? cv::INTER_LINEAR : cv::INTER_AREA );
			const cv::Mat ours = Stretched( page, c.w, c.h );
			EXPECT_LE( cv::norm( ours, peer, cv::NORM_INF ), 1 ) << c.W << " x " << c.H << " -> " << c.w << " x " << c.h;
		}
	}
}

// The two passes written plainly from the tables: a float line of the entry's
// source lines in increasing order, then 0.5 plus the column sums in
// increasing order, truncated.
cv::Mat PlainStretch( const cv::Mat& source, int width, int height )
{
	const int channels = source.channels();
	const Image::CStretchTable rows( source.rows, height );
	const Image::CStretchTable columns( source.cols, width );
	cv::Mat result( height, width, source.type() );
	std::vector<float> line( static_cast<size_t>( channels * source.cols ) );
	for( int t = 0; t < height; t++ ) {
		const auto& row = rows[t];
		std::fill( line.begin(), line.end(), 0.0f );
		for( int s = row.First; s <= row.Last; s++ ) {
			const float w = rows.WeightsOf( row )[s - row.First];
			for( size_t k = 0; k < line.size(); k++ ) {
				const float product = w * static_cast<float>( source.ptr( s )[k] );
				line[k] = line[k] + product;
			}
		}
		for( int c = 0; c < width; c++ ) {
			const auto& column = columns[c];
			for( int k = 0; k < channels; k++ ) {
				float sum = 0.5f;
				for( int s = column.First; s <= column.Last; s++ ) {
					const float product = columns.WeightsOf( column )[s - column.First] * line[static_cast<size_t>( channels * s + k )];
					sum = sum + product;
				}
				result.ptr( t )[channels * c + k] = static_cast<uint8_t>( sum );
			}
		}
	}
	return result;
}

TEST( StretchImplTest, EqualsThePlainPassesByteForByte )
{
	struct CCase {
		int W, H, w, h;
	};
	// Enlarging, shrinking, one axis each way, and widths that leave every
	// length of a vector tail; exact halves of both sides (the integer
	// means), of one side only, and widths around the halving kernels'
	// blocks (32 gray results, three colour pixels); exact doubles of both
	// sides (sums in sixteenths) around their blocks (sixteen gray and five
	// colour pixel pairs), one-pixel sides included; two taps a column too
	// far apart for the vector groups (by 2/3).
	const CCase cases[] = { { 300, 20, 200, 13 }, { 600, 4, 400, 3 }, { 40, 30, 97, 71 }, { 301, 199, 100, 33 }, { 300, 200, 411, 90 }, { 57, 300, 20, 411 }, { 2, 2, 3, 3 },
		{ 3, 5, 17, 9 }, { 9, 4, 25, 6 }, { 16, 16, 23, 23 }, { 123, 45, 124, 46 }, { 1000, 7, 1371, 9 }, { 5, 1, 2, 1 }, { 300, 200, 150, 100 },
		{ 2, 2, 1, 1 }, { 2, 8, 1, 4 }, { 14, 2, 7, 1 }, { 62, 6, 31, 3 }, { 64, 6, 32, 3 }, { 130, 10, 65, 5 }, { 190, 4, 95, 2 },
		{ 300, 201, 150, 100 }, { 300, 200, 150, 101 }, { 150, 100, 300, 200 }, { 1, 1, 2, 2 }, { 1, 5, 2, 10 }, { 6, 1, 12, 2 },
		{ 7, 3, 14, 6 }, { 12, 2, 24, 4 }, { 17, 3, 34, 6 }, { 33, 2, 66, 4 }, { 40, 3, 80, 6 }, { 150, 100, 301, 200 } };
	// The processor's vector kernels, then the plain ones.
	const bool avx2 = Image::UseStretchAvx2( true );
	for( const bool vector : { true, false } ) {
		Image::UseStretchAvx2( vector );
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			for( const CCase& c : cases ) {
				const cv::Mat page = RandomRaster( c.W, c.H, type, 23u + c.W + c.h );
				EXPECT_TRUE( SameMat( Stretched( page, c.w, c.h ), PlainStretch( page, c.w, c.h ) ) )
					<< c.W << " x " << c.H << " -> " << c.w << " x " << c.h << ( type == CV_8UC1 ? " gray" : " colour" )
					<< ( vector ? " (vector kernels)" : " (plain kernels)" );
			}
		}
	}
	Image::UseStretchAvx2( avx2 );
}

TEST( StretchImplTest, BandsOfAbout260000Bytes )
{
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 500, 600, CV_8UC1, 3 ) );
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 500, 600, CV_8UC3, 3 ) );
	EXPECT_EQ( Make<Image::CStretchImpl<CGrayColor>>( gray.Ptr(), 1000, 800 )->GetStripeHeight(), 260 );
	EXPECT_EQ( Make<Image::CStretchImpl<CRGBColor>>( colour.Ptr(), 1000, 800 )->GetStripeHeight(), 86 );
	EXPECT_EQ( Make<Image::CRoughCompressImpl<CGrayColor>>( gray.Ptr(), 100, 80 )->GetStripeHeight(), 2600 );
	EXPECT_EQ( Make<Image::CStretchImpl<CRGBColor>>( colour.Ptr(), 32512, 2 )->GetStripeHeight(), 2 );

	// The last line of a band makes the whole band from its first line.
	const CPtr<Image::CStretchImpl<CGrayColor>> fetcher( new Image::CStretchImpl<CGrayColor>( gray.Ptr(), 1000, 800 ) );
	RotationTests::CRecordingWriter<CGrayColor> writer( 1000 );
	fetcher->Fetch( 519, &writer );
	ASSERT_EQ( writer.Rows.size(), 260u );
	EXPECT_EQ( writer.Rows.begin()->first, 260 );
	EXPECT_EQ( writer.Rows.rbegin()->first, 519 );
	EXPECT_TRUE( writer.Open.empty() );
	const cv::Mat whole = Stretched( ImageMat( gray.Ptr() ), 1000, 800 );
	for( const auto& [y, row] : writer.Rows ) {
		ASSERT_EQ( 0, std::memcmp( row.data(), whole.ptr( y ), 1000 ) ) << y;
	}
	// The short last band.
	RotationTests::CRecordingWriter<CGrayColor> last( 1000 );
	fetcher->Fetch( 799, &last );
	EXPECT_EQ( last.Rows.size(), 20u );
}

TEST( StretchImplTest, RefusedSizes )
{
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 5, 5, CV_8UC1, 3 ) );
	EXPECT_CHECK_ERROR( Make<Image::CStretchImpl<CGrayColor>>( gray.Ptr(), 32513, 1 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	EXPECT_CHECK_ERROR( Make<Image::CStretchImpl<CGrayColor>>( gray.Ptr(), 1, 32513 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	EXPECT_INTERNAL_ERROR( Make<Image::CStretchImpl<CGrayColor>>( gray.Ptr(), 0, 1 ) );
	EXPECT_INTERNAL_ERROR( Make<Image::CStretchImpl<CGrayColor>>( nullptr, 1, 1 ) );
	// A source of another colour type fails at the first fetch.
	const CPtr<Image::CStretchImpl<CRGBColor>> wrong( new Image::CStretchImpl<CRGBColor>( gray.Ptr(), 3, 3 ) );
	RotationTests::CRecordingWriter<CRGBColor> writer( 3 );
	EXPECT_INTERNAL_ERROR( wrong->Fetch( 0, &writer ) );
	EXPECT_CHECK_ERROR( Make<Image::CRoughCompressImpl<CGrayColor>>( gray.Ptr(), 32513, 1 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	EXPECT_INTERNAL_ERROR( Make<Image::CRoughCompressImpl<CGrayColor>>( gray.Ptr(), 6, 5 ) );
	EXPECT_INTERNAL_ERROR( Make<Image::CRoughCompressImpl<CGrayColor>>( gray.Ptr(), 5, 0 ) );
	const CPtr<Image::CRoughCompressImpl<CGrayColor>> compress( new Image::CRoughCompressImpl<CGrayColor>( gray.Ptr(), 2, 2 ) );
	RotationTests::CRecordingWriter<CGrayColor> grayWriter( 2 );
	EXPECT_INTERNAL_ERROR( compress->Fetch( 2, &grayWriter ) );
	EXPECT_INTERNAL_ERROR( compress->Fetch( -1, &grayWriter ) );
}

// Box i of n over m: i q + floor((m / 2 + i r) / m), from the accumulator's carries.
int ReferenceBoundary( int n, int m, int i )
{
	const int64_t q = n > m ? n / m : 0;
	const int64_t r = n > m ? n % m : n;
	return static_cast<int>( i * q + ( m / 2 + i * r ) / m );
}

// Truncated means of the whole boxes, from 64-bit sums.
cv::Mat ExactBoxMeans( const cv::Mat& source, int width, int height )
{
	const int channels = source.channels();
	cv::Mat result( height, width, source.type() );
	for( int ty = 0; ty < height; ty++ ) {
		const int y0 = ReferenceBoundary( source.rows, height, ty );
		const int y1 = ReferenceBoundary( source.rows, height, ty + 1 );
		for( int tx = 0; tx < width; tx++ ) {
			const int x0 = ReferenceBoundary( source.cols, width, tx );
			const int x1 = ReferenceBoundary( source.cols, width, tx + 1 );
			for( int k = 0; k < channels; k++ ) {
				int64_t sum = 0;
				for( int y = y0; y < y1; y++ ) {
					for( int x = x0; x < x1; x++ ) {
						sum += source.ptr( y )[channels * x + k];
					}
				}
				result.ptr( ty )[channels * tx + k] = static_cast<uint8_t>( sum / ( int64_t{ x1 - x0 } * ( y1 - y0 ) ) );
			}
		}
	}
	return result;
}

TEST( RoughCompressTest, WorkedCases )
{
	EXPECT_TRUE( SameMat( Compressed( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 7 ) ), 2, 2 ), cv::Mat( 2, 2, CV_8UC1, cv::Scalar( 7 ) ) ) );
	EXPECT_TRUE( SameMat( Compressed( ( cv::Mat_<uint8_t>( 1, 2 ) << 1, 2 ), 1, 1 ), ( cv::Mat_<uint8_t>( 1, 1 ) << 1 ) ) );
	const cv::Mat same = RandomRaster( 31, 17, CV_8UC3, 5 );
	EXPECT_TRUE( SameMat( Compressed( same, 31, 17 ), same ) );
}

TEST( RoughCompressTest, BoundariesSpreadTheRemainder )
{
	for( const auto& [n, m] : { std::pair{ 10, 3 }, { 1000, 200 }, { 1000, 201 }, { 7, 7 }, { 32512, 9 }, { 5, 1 }, { 4961, 512 } } ) {
		const std::vector<int32_t> boundaries = Image::CRoughCompressBase::Boundaries( n, m );
		ASSERT_EQ( boundaries.size(), static_cast<size_t>( m ) + 1 );
		for( int i = 0; i <= m; i++ ) {
			EXPECT_EQ( boundaries[static_cast<size_t>( i )], ReferenceBoundary( n, m, i ) ) << n << " / " << m << " #" << i;
		}
		EXPECT_EQ( boundaries.front(), 0 );
		EXPECT_EQ( boundaries.back(), n );
	}
	EXPECT_EQ( Image::CRoughCompressBase::Boundaries( 10, 3 ), ( std::vector<int32_t>{ 0, 3, 7, 10 } ) );
}

TEST( RoughCompressTest, EqualsExactBoxMeans )
{
	struct CCase {
		int W, H, w, h;
	};
	const CCase cases[] = { { 100, 100, 20, 20 }, { 1000, 1000, 200, 200 }, { 1000, 1000, 201, 133 }, { 97, 61, 13, 7 }, { 50, 3, 1, 1 },
		{ 33, 40, 33, 8 } };
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const CCase& c : cases ) {
			const cv::Mat page = RandomRaster( c.W, c.H, type, 17u + c.W );
			EXPECT_TRUE( SameMat( Compressed( page, c.w, c.h ), ExactBoxMeans( page, c.w, c.h ) ) )
				<< c.W << " x " << c.H << " -> " << c.w << " x " << c.h;
		}
	}
}

TEST( RoughCompressTest, RowCapAveragesTheFirstRowsOfVeryWideBoxes )
{
	// A box 32512 wide: at most 2147483647 / (32512 x 255) = 259 rows of it are summed.
	cv::Mat page( 600, Image::MaxImageSide, CV_8UC1, cv::Scalar( 255 ) );
	page.rowRange( 259, 600 ).setTo( 0 );
	const CPtr<Image::IImage> image = RasterImage( page );
	const CPtr<Image::CRoughCompressImpl<CGrayColor>> fetcher( new Image::CRoughCompressImpl<CGrayColor>( image.Ptr(), 1, 1 ) );
	EXPECT_EQ( fetcher->GetRowCap(), 259 );
	RotationTests::CRecordingWriter<CGrayColor> writer( 1 );
	fetcher->Fetch( 0, &writer );
	EXPECT_EQ( writer.Rows[0][0], 255 );
}

} // namespace
