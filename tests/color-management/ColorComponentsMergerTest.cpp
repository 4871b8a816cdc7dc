// The components mergers: worked pixels, band heights and the lines each
// fetch writes, chroma sizes accepted and refused, the plain merger beside
// cv::cvtColor, the downsampled one beside the contrast functions called
// block by block, and the mean chroma that its blocks keep.
#include "image/color/ChromaGamutFit.h"
#include "image/color/ColorComponentsMerger.h"
#include "image/module/ImageServices.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace {

using namespace TransformTests;
using Image::CComponentsMerger;
using Image::CDownsampledComponentsMerger;
using Image::CRGBColor;
using Twk::CPtr;

// The three planes: the gray plane stores 255 - Y.
struct CPlanes {
	// Holds Y itself, so expected values can be worked out from it directly; the inversion happens
	// only in LumaImage.
	cv::Mat Luma;
	cv::Mat Cb;
	cv::Mat Cr;
	// Each call computes a new inverted raster, so one set of planes can feed several mergers. Y =
	// 255 becomes gray 0, which is white.
	CPtr<Image::IImage> LumaImage() const { return RasterImage( 255 - Luma ); }
	CPtr<Image::IImage> CbImage() const { return RasterImage( Cb ); }
	CPtr<Image::IImage> CrImage() const { return RasterImage( Cr ); }
};

// The consecutive seeds make the three planes differ from one another yet repeat from run to run.
// The caller chooses the chroma size: equal to the luma size for the plain merger, ChromaSize of
// each side for the downsampled one.
CPlanes RandomPlanes( int width, int height, int chromaWidth, int chromaHeight, unsigned seed )
{
	return CPlanes{ RandomRaster( width, height, CV_8UC1, seed ), RandomRaster( chromaWidth, chromaHeight, CV_8UC1, seed + 1 ),
		RandomRaster( chromaWidth, chromaHeight, CV_8UC1, seed + 2 ) };
}

// The merger serves as the fetcher of a cached RGB image which is then read back as BGR, so a
// comparison covers the fetching of bands as well as the arithmetic.
cv::Mat Merged( const CPlanes& planes )
{
	// The three plane images are temporaries that end with this statement, while the pixels are
	// fetched on the next line, so this relies on the merger keeping its own references.
	const CPtr<CComponentsMerger> merger( new CComponentsMerger( planes.LumaImage().Ptr(), planes.CbImage().Ptr(), planes.CrImage().Ptr() ) );
	return ImageMat( Image::GetImageServices()->CreateCachedRGBImage( merger->GetResultInfo(), merger.Ptr() ).Ptr() );
}

// The two flags are the phases of the chroma grid. False pairs pixels from 0 on; true leaves pixel
// 0 alone and pairs from pixel 1 on.
cv::Mat MergedDownsampled( const CPlanes& planes, bool horizontal, bool vertical )
{
	const CPtr<CDownsampledComponentsMerger> merger(
		new CDownsampledComponentsMerger( planes.LumaImage().Ptr(), planes.CbImage().Ptr(), planes.CrImage().Ptr(), horizontal, vertical ) );
	return ImageMat( Image::GetImageServices()->CreateCachedRGBImage( merger->GetResultInfo(), merger.Ptr() ).Ptr() );
}

// Points at the three bytes of one pixel, blue first. Writing through the pointer changes the
// matrix.
uint8_t* At( cv::Mat& bgr, int x, int y )
{
	return bgr.ptr<uint8_t>( y ) + 3 * x;
}

// The downsampled merge called block by block from the contrast functions.
cv::Mat BlockByBlock( const CPlanes& planes, int p, int q )
{
	const int width = planes.Luma.cols;
	const int height = planes.Luma.rows;
	cv::Mat out( height, width, CV_8UC3 );
	// The contrast functions take the stored gray level and not Y, so Y = 200 is passed as 55.
	const auto level = [&]( int x, int y ) { return static_cast<uint8_t>( 255 - planes.Luma.at<uint8_t>( y, x ) ); };
	// With phase 0, pixels 0 and 1 map to sample 0 and pixel 2 to sample 1. With phase 1, pixel 0
	// maps to sample 0, pixels 1 and 2 to sample 1, pixel 3 to sample 2.
	const auto chromaIndex = []( int i, int phase ) { return i < phase ? 0 : phase + ( i - phase ) / 2; };
	// The luma columns (or rows) that share each chroma sample.
	const auto groups = [&]( int n, int phase ) {
		// ChromaSize must agree with chromaIndex, or the loop below would index past the end. For
		// n = 8 and phase 1 the last index is 1 + ( 7 - 1 ) / 2 = 4 and the size is 5.
		std::vector<std::vector<int>> result( static_cast<size_t>( CDownsampledComponentsMerger::ChromaSize( n, phase ) ) );
		for( int i = 0; i < n; i++ ) {
			result[static_cast<size_t>( chromaIndex( i, phase ) )].push_back( i );
		}
		return result;
	};
	const auto columns = groups( width, p );
	const auto rows = groups( height, q );
	for( size_t cy = 0; cy < rows.size(); cy++ ) {
		for( size_t cx = 0; cx < columns.size(); cx++ ) {
			const uint8_t cb = planes.Cb.at<uint8_t>( static_cast<int>( cy ), static_cast<int>( cx ) );
			const uint8_t cr = planes.Cr.at<uint8_t>( static_cast<int>( cy ), static_cast<int>( cx ) );
			// A group holds one or two lines in each direction, so a block has 1, 2 or 4 pixels.
			// Levels go in and colours come out by the same index, so the order must be the one
			// the contrast functions expect.
			std::vector<std::pair<int, int>> pixels; // row by row
			for( const int y : rows[cy] ) {
				for( const int x : columns[cx] ) {
					pixels.emplace_back( x, y );
				}
			}
			// Returns a pointer into the result, so the contrast functions write their colours
			// straight into it.
			const auto out3 = [&]( size_t i ) { return At( out, pixels[i].first, pixels[i].second ); };
			const auto lv = [&]( size_t i ) { return level( pixels[i].first, pixels[i].second ); };
			if( pixels.size() == 4 ) {
				Image::MakeContrastColorsEx( lv( 0 ), lv( 1 ), lv( 2 ), lv( 3 ), cb, cr, out3( 0 ), out3( 1 ), out3( 2 ), out3( 3 ) );
			} else if( pixels.size() == 2 ) {
				// Two pixels are either side by side in a lone row or stacked in a lone column;
				// the same call serves both.
				Image::MakeContrastColors( lv( 0 ), lv( 1 ), cb, cr, out3( 0 ), out3( 1 ) );
			} else {
				// A lone pixel has no partner to balance against, so its chroma is scaled to fit
				// the gamut. This function takes Y, hence the inversion is undone here.
				const uint8_t in[3] = { static_cast<uint8_t>( 255 - lv( 0 ) ), cb, cr };
				// The call needs somewhere to put the scale; only the colour is used.
				double scale = 0;
				Image::GetChromaScaleToFitGamut( in, out3( 0 ), scale );
			}
		}
	}
	return out;
}

// With neutral chroma of 128 only the luma decides: g is the stored gray, so 0 must give white and
// 255 black. A side of 1 has one chroma sample in either phase, so the same planes suit all three
// merges.
TEST( ColorComponentsMergerTest, WhiteAndBlack )
{
	for( const int g : { 0, 255 } ) {
		const CPlanes planes{ cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 255 - g ) ), cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 128 ) ),
			cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 128 ) ) };
		const cv::Vec3b expected = g == 0 ? cv::Vec3b( 255, 255, 255 ) : cv::Vec3b( 0, 0, 0 );
		EXPECT_EQ( Merged( planes ).at<cv::Vec3b>( 0, 0 ), expected ) << g;
		for( const bool phase : { false, true } ) {
			EXPECT_EQ( MergedDownsampled( planes, phase, phase ).at<cv::Vec3b>( 0, 0 ), expected ) << g << phase;
		}
	}
}

TEST( ColorComponentsMergerTest, BandHeights )
{
	const std::pair<int, std::pair<int, int>> cases[] = { { 3000, { 28, 28 } }, { 50, { 1733, 1734 } }, { 30000, { 2, 2 } }, { 1, { 86666, 86666 } },
		{ 86667, { 1, 2 } } };
	// The plain heights follow 86666 / width rounded down, but at least 1: 86666 / 3000 gives 28
	// and 86666 / 50 gives 1733. The downsampled heights are those rounded up to even, 1733 to
	// 1734 and 1 to 2, which keeps two rows sharing a chroma row in one band.
	for( const auto& [width, bands] : cases ) {
		EXPECT_EQ( CComponentsMerger::BandHeight( width ), bands.first ) << width;
		EXPECT_EQ( CDownsampledComponentsMerger::BandHeight( width ), bands.second ) << width;
	}
	const CPlanes planes = RandomPlanes( 50, 4, 25, 2, 1 );
	const CPtr<CDownsampledComponentsMerger> merger(
		new CDownsampledComponentsMerger( planes.LumaImage().Ptr(), planes.CbImage().Ptr(), planes.CrImage().Ptr(), false, false ) );
	// The band height depends on the width alone, so it may exceed the image: 1734 for an image of
	// 4 lines.
	EXPECT_EQ( merger->GetBandHeight(), 1734 );
	EXPECT_EQ( merger->GetResultInfo()->GetWidth(), 50 );
	EXPECT_EQ( merger->GetResultInfo()->GetHeight(), 4 );
}

// Records the lines a fetch writes, each line's pixels kept.
class CRecordingWriter : public Image::IRGBImageWriter {
public:
	// The width must be that of the fetched image, because the fetcher fills whole lines through a
	// bare pointer.
	explicit CRecordingWriter( int width ) : width( width ) {}
	CRGBColor* GetLineBuffer( int y ) override
	{
		// Noted on each request, so a line asked for twice appears twice and fails the comparison
		// with the expected lines.
		written.push_back( y );
		locked++;
		// Adding entries to a std::map does not move the others, so buffers handed out earlier
		// stay valid while more lines are requested.
		std::vector<CRGBColor>& line = lines[y];
		// A repeated request resets the line to the filler colour, dropping what was written
		// before.
		line.assign( static_cast<size_t>( width ), CRGBColor{ 1, 2, 3 } );
		return line.data();
	}
	void ReleaseLine( int ) override { locked--; }
	void SetImageFlag() override {}

	const int width;
	std::vector<int> written;
	std::map<int, std::vector<CRGBColor>> lines;
	// Buffers taken minus buffers released; 0 after a fetch means that the two calls were
	// balanced.
	int locked = 0;
};

std::vector<int> Range( int first, int last )
{
	std::vector<int> lines;
	for( int y = first; y < last; y++ ) {
		lines.push_back( y );
	}
	return lines;
}

TEST( ColorComponentsMergerTest, EachFetchWritesItsBandOnce )
{
	struct CCase {
		const char* What;
		int Width;
		int Height;
		int Phase; // -1: the plain merger
		int Line;
		std::vector<int> Lines;
	};
	const CCase cases[] = {
		{ "plain, first band", 100, 2000, -1, 0, Range( 0, 866 ) },
		{ "plain, middle band", 100, 2000, -1, 900, Range( 866, 1732 ) },
		{ "plain, last band", 100, 2000, -1, 1999, Range( 1732, 2000 ) },
		{ "phase 0, a band", 50, 5000, 0, 2000, Range( 1734, 3468 ) },
		{ "phase 0, odd last line alone", 50, 5001, 0, 5000, { 5000 } },
		{ "phase 0, the band before it", 50, 5001, 0, 4999, Range( 3468, 5000 ) },
		{ "phase 1, line 0 alone", 50, 5000, 1, 0, { 0 } },
		{ "phase 1, first pair band", 50, 5000, 1, 1, Range( 1, 1735 ) },
		{ "phase 1, last band", 50, 5000, 1, 4998, Range( 3469, 4999 ) },
		{ "phase 1, last line alone", 50, 5000, 1, 4999, { 4999 } },
		{ "phase 1, height 4, line 0", 8, 4, 1, 0, { 0 } },
		{ "phase 1, height 4, line 1", 8, 4, 1, 1, { 1, 2 } },
		{ "phase 1, height 4, line 2", 8, 4, 1, 2, { 1, 2 } },
		{ "phase 1, height 4, line 3", 8, 4, 1, 3, { 3 } },
	};
	for( const CCase& c : cases ) {
		CPtr<Image::IRGBImageFetcher> fetcher;
		if( c.Phase < 0 ) {
			// The planes go out of scope before the fetch, so the fetcher has to keep the images
			// alive.
			const CPlanes planes = RandomPlanes( c.Width, c.Height, c.Width, c.Height, 3 );
			fetcher = new CComponentsMerger( planes.LumaImage().Ptr(), planes.CbImage().Ptr(), planes.CrImage().Ptr() );
		} else {
			// The horizontal phase stays 0 throughout, as only the choice of lines is examined
			// here.
			const CPlanes planes = RandomPlanes( c.Width, c.Height, CDownsampledComponentsMerger::ChromaSize( c.Width, 0 ),
				CDownsampledComponentsMerger::ChromaSize( c.Height, c.Phase ), 3 );
			fetcher = new CDownsampledComponentsMerger( planes.LumaImage().Ptr(), planes.CbImage().Ptr(), planes.CrImage().Ptr(), false, c.Phase == 1 );
		}
		const CPtr<CRecordingWriter> writer( new CRecordingWriter( c.Width ) );
		fetcher->Fetch( c.Line, writer.Ptr() );
		std::vector<int> written = writer->written;
		// The order of lines within a fetch is left open. Sorting keeps duplicates, so a line
		// written twice still shows.
		std::sort( written.begin(), written.end() );
		EXPECT_EQ( written, c.Lines ) << c.What;
		EXPECT_EQ( writer->locked, 0 ) << c.What;
		// The lines just before the first and just after the last are refused. This comes after
		// the checks on the writer, which is used again here.
		EXPECT_INTERNAL_ERROR( fetcher->Fetch( -1, writer.Ptr() ) ) << c.What;
		EXPECT_INTERNAL_ERROR( fetcher->Fetch( c.Height, writer.Ptr() ) ) << c.What;
	}
}

TEST( ColorComponentsMergerTest, VerticalPhaseOneTakesTheChromaRowsOfItsLines )
{
	// Height 4, phase 1: chroma height 3; line 0 from chroma row 0, lines 1
	// and 2 from row 1, line 3 from row 2. Chroma rows told apart by Cb.
	const int width = 6;
	// Constant luma and neutral Cr leave Cb as the only mark of a chroma row: 128, 148 or 168.
	// Even 168 gives a blue of about 127 + 1.772 * 40 = 198, so nothing is clamped.
	CPlanes planes{ cv::Mat( 4, width, CV_8UC1, cv::Scalar( 127 ) ), cv::Mat( 3, 3, CV_8UC1 ), cv::Mat( 3, 3, CV_8UC1, cv::Scalar( 128 ) ) };
	for( int c = 0; c < 3; c++ ) {
		planes.Cb.row( c ).setTo( 128 + 20 * c );
	}
	const cv::Mat merged = MergedDownsampled( planes, false, true );
	const int chromaRow[4] = { 0, 1, 1, 2 };
	for( int y = 0; y < 4; y++ ) {
		cv::Vec3b expected;
		// All pixels of a block have the same luma, so there is no contrast to restore and the
		// plain conversion is the expected colour.
		Image::ConvertYCbCrToRGB( 127, 128 + 20 * chromaRow[y], 128, expected.val );
		for( int x = 0; x < width; x++ ) {
			EXPECT_EQ( merged.at<cv::Vec3b>( y, x ), expected ) << x << " " << y;
		}
	}
}

TEST( ColorComponentsMergerTest, ChromaSizesAcceptedAndRefused )
{
	// Gives the kind of error the constructor raised, or an empty string if it accepted the
	// planes. Cb and Cr have separate sizes so that one can be wrong while the other is right.
	const auto make = [&]( int width, int height, cv::Size cb, cv::Size cr, bool p, bool q ) {
		const CPlanes planes{ cv::Mat( height, width, CV_8UC1, cv::Scalar( 0 ) ), cv::Mat( cb, CV_8UC1, cv::Scalar( 128 ) ),
			cv::Mat( cr, CV_8UC1, cv::Scalar( 128 ) ) };
		return TestSupport::RaisedError( [&] {
			CDownsampledComponentsMerger merger( planes.LumaImage().Ptr(), planes.CbImage().Ptr(), planes.CrImage().Ptr(), p, q );
		} );
	};
	for( const int width : { 1, 2, 7, 8 } ) {
		for( const int height : { 1, 4, 5 } ) {
			for( const int p : { 0, 1 } ) {
				for( const int q : { 0, 1 } ) {
					const cv::Size size( CDownsampledComponentsMerger::ChromaSize( width, p ), CDownsampledComponentsMerger::ChromaSize( height, q ) );
					const std::string where = std::to_string( width ) + "x" + std::to_string( height ) + " " + std::to_string( p ) + std::to_string( q );
					EXPECT_EQ( make( width, height, size, size, p, q ), "" ) << where;
					// One sample too many or too few in one direction must already be refused.
					for( const cv::Size other : { size + cv::Size( 1, 0 ), size + cv::Size( 0, 1 ), size - cv::Size( 1, 0 ), size - cv::Size( 0, 1 ) } ) {
						// A chroma side of 1 less one would be an empty plane, which is left out.
						if( other.width >= 1 && other.height >= 1 ) {
							EXPECT_EQ( make( width, height, other, other, p, q ), "internal" ) << where;
							// Here only Cr has the wrong size, so a check of Cb alone would not
							// catch it.
							EXPECT_EQ( make( width, height, size, other, p, q ), "internal" ) << where;
						}
					}
				}
			}
		}
	}
	// Seven pixels make three pairs and a single one in either phase, 4 samples. Eight make four
	// pairs in phase 0, but in phase 1 a single, three pairs and another single, 5 samples.
	EXPECT_EQ( CDownsampledComponentsMerger::ChromaSize( 7, 0 ), 4 );
	EXPECT_EQ( CDownsampledComponentsMerger::ChromaSize( 7, 1 ), 4 );
	EXPECT_EQ( CDownsampledComponentsMerger::ChromaSize( 8, 0 ), 4 );
	EXPECT_EQ( CDownsampledComponentsMerger::ChromaSize( 8, 1 ), 5 );

	// The plain merger: one size for all; planes must be gray and present.
	const CPlanes planes = RandomPlanes( 5, 4, 5, 4, 2 );
	const CPtr<Image::IImage> luma = planes.LumaImage();
	// Four columns against the five of the luma plane, with the same height.
	const CPtr<Image::IImage> narrow = RasterImage( cv::Mat( 4, 4, CV_8UC1, cv::Scalar( 128 ) ) );
	// The size is right, so only the colour type can be the reason for the refusal.
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 5, 4, CV_8UC3, 1 ) );
	EXPECT_INTERNAL_ERROR( CComponentsMerger merger( luma.Ptr(), narrow.Ptr(), planes.CrImage().Ptr() ) );
	EXPECT_INTERNAL_ERROR( CComponentsMerger merger( luma.Ptr(), planes.CbImage().Ptr(), narrow.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CComponentsMerger merger( luma.Ptr(), colour.Ptr(), planes.CrImage().Ptr() ) );
	EXPECT_INTERNAL_ERROR( CComponentsMerger merger( nullptr, planes.CbImage().Ptr(), planes.CrImage().Ptr() ) );
	EXPECT_INTERNAL_ERROR( CComponentsMerger merger( luma.Ptr(), nullptr, planes.CrImage().Ptr() ) );
	EXPECT_INTERNAL_ERROR( CDownsampledComponentsMerger merger( luma.Ptr(), nullptr, nullptr, false, false ) );
}

TEST( ColorComponentsMergerTest, PlainMergerBesideOpenCV )
{
	for( const auto& [width, height, seed] : { std::tuple{ 517, 301, 1u }, std::tuple{ 1, 9, 2u }, std::tuple{ 64, 64, 3u } } ) {
		const CPlanes planes = RandomPlanes( width, height, width, height, seed );
		cv::Mat ycrcb;
		// OpenCV orders the channels Y, Cr, Cb, so the chroma planes are swapped here compared
		// with the merger's arguments.
		cv::merge( std::vector<cv::Mat>{ planes.Luma, planes.Cr, planes.Cb }, ycrcb );
		cv::Mat reference;
		cv::cvtColor( ycrcb, reference, cv::COLOR_YCrCb2BGR );
		const cv::Mat merged = Merged( planes );
		// A difference of 1 is allowed because the two implementations may round differently; the
		// loop below demands exact equality with the project's own formula.
		EXPECT_LE( cv::norm( merged, reference, cv::NORM_INF ), 1 ) << width << "x" << height;
	}
	// Exactly the formula, pixel by pixel, for widths around the vector steps.
	for( int width = 1; width <= 40; width++ ) {
		const CPlanes planes = RandomPlanes( width, 3, width, 3, static_cast<unsigned>( 100 + width ) );
		const cv::Mat merged = Merged( planes );
		for( int y = 0; y < 3; y++ ) {
			for( int x = 0; x < width; x++ ) {
				cv::Vec3b expected;
				Image::ConvertYCbCrToRGB( planes.Luma.at<uint8_t>( y, x ), planes.Cb.at<uint8_t>( y, x ), planes.Cr.at<uint8_t>( y, x ), expected.val );
				ASSERT_EQ( merged.at<cv::Vec3b>( y, x ), expected ) << width << ": " << x << " " << y;
			}
		}
	}
	// Strong chroma on a dark pixel is clamped channel by channel.
	const CPlanes dark{ cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 40 ) ), cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 20 ) ),
		cv::Mat( 1, 1, CV_8UC1, cv::Scalar( 240 ) ) };
	// Red is 40 + 1.402 * 112 = 197. Green comes to about -3 and blue to about -151, so both
	// become 0.
	EXPECT_EQ( Merged( dark ).at<cv::Vec3b>( 0, 0 ), cv::Vec3b( 0, 0, 197 ) );
}

TEST( ColorComponentsMergerTest, DownsampledMergerBesideTheContrastFunctions )
{
	// Odd and even sides, with single rows and columns, bring out blocks of one, two and four
	// pixels. A width of 36 in phase 1, for example, has a lone column at both ends.
	for( const auto& [width, height] :
		{ std::pair{ 37, 23 }, std::pair{ 36, 24 }, std::pair{ 1, 7 }, std::pair{ 6, 1 }, std::pair{ 1, 1 }, std::pair{ 33, 3 }, std::pair{ 17, 2 } } ) {
		for( const int p : { 0, 1 } ) {
			for( const int q : { 0, 1 } ) {
				const CPlanes planes = RandomPlanes( width, height, CDownsampledComponentsMerger::ChromaSize( width, p ),
					CDownsampledComponentsMerger::ChromaSize( height, q ), static_cast<unsigned>( width * 7 + height + p + 2 * q ) );
				// Equality is exact: the merger must give each block the same colours as a direct
				// call of the contrast functions.
				EXPECT_TRUE( SameMat( MergedDownsampled( planes, p == 1, q == 1 ), BlockByBlock( planes, p, q ) ) )
					<< width << "x" << height << " phases " << p << q;
			}
		}
	}
}

// Cb and Cr of an RGB pixel, unrounded.
std::pair<double, double> Chroma( const cv::Vec3b& bgr )
{
	// The weights in each formula below sum to 0, so a gray pixel gives exactly neutral chroma of
	// 128.
	const double b = bgr[0];
	const double g = bgr[1];
	const double r = bgr[2];
	return { 128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 128 + 0.5 * r - 0.418688 * g - 0.081312 * b };
}

// The mean distance of the 2 x 2 blocks' mean chroma (from the merged
// pixels) to their samples.
double MeanChromaError( const cv::Mat& merged, const CPlanes& planes )
{
	// Assumes phase 0 and counts whole blocks only; an odd last row or column would be left out.
	double error = 0;
	for( int cy = 0; cy < merged.rows / 2; cy++ ) {
		for( int cx = 0; cx < merged.cols / 2; cx++ ) {
			double cb = 0;
			double cr = 0;
			for( int i = 0; i < 4; i++ ) {
				// The index i walks the block row by row: i / 2 is the row and i % 2 the column.
				const auto chroma = Chroma( merged.at<cv::Vec3b>( 2 * cy + i / 2, 2 * cx + i % 2 ) );
				cb += chroma.first / 4;
				cr += chroma.second / 4;
			}
			// The distance is taken in the Cb, Cr plane, so errors in both components count
			// together and cannot cancel between blocks.
			error += std::hypot( cb - planes.Cb.at<uint8_t>( cy, cx ), cr - planes.Cr.at<uint8_t>( cy, cx ) );
		}
	}
	return error / ( merged.rows / 2 ) / ( merged.cols / 2 );
}

// Planes of a colour page (BGR) with the chroma averaged over 2 x 2 blocks.
CPlanes SubsampledPlanes( const cv::Mat& bgr )
{
	cv::Mat ycrcb;
	cv::cvtColor( bgr, ycrcb, cv::COLOR_BGR2YCrCb );
	std::vector<cv::Mat> channels;
	cv::split( ycrcb, channels );
	CPlanes planes{ channels[0], {}, {} };
	// The channels come as Y, Cr, Cb, hence index 2 for Cb. Halving with INTER_AREA averages each
	// 2 x 2 block; the sides must be even for the result to have the size phase 0 needs.
	cv::resize( channels[2], planes.Cb, cv::Size( bgr.cols / 2, bgr.rows / 2 ), 0, 0, cv::INTER_AREA );
	cv::resize( channels[1], planes.Cr, cv::Size( bgr.cols / 2, bgr.rows / 2 ), 0, 0, cv::INTER_AREA );
	return planes;
}

TEST( ColorComponentsMergerTest, DownsampledBlocksKeepTheirMeanChroma )
{
	// Light and dark pixels under chroma that some of them cannot carry,
	// and a page with a red stamp and a blue signature over dark text: the
	// blocks' mean chroma lies nearer the samples than with every pixel
	// clamped on its own.
	CPlanes random = RandomPlanes( 240, 160, 120, 80, 11 );
	// Squeezes 0..255 into 80..176, at most 48 away from neutral.
	random.Cb = 80 + random.Cb * ( 96 / 256.0 );
	random.Cr = 80 + random.Cr * ( 96 / 256.0 );
	cv::Mat page( 300, 400, CV_8UC3, cv::Scalar( 235, 245, 250 ) );
	for( int i = 0; i < 12; i++ ) {
		cv::putText( page, "Colour 42", cv::Point( 10, 25 + 24 * i ), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar( 40, 30, 30 ), 2, cv::LINE_AA );
	}
	cv::circle( page, cv::Point( 250, 120 ), 80, cv::Scalar( 45, 35, 205 ), 6, cv::LINE_AA );
	cv::putText( page, "PAID", cv::Point( 190, 140 ), cv::FONT_HERSHEY_DUPLEX, 1.6, cv::Scalar( 45, 35, 205 ), 3, cv::LINE_AA );
	cv::line( page, cv::Point( 40, 270 ), cv::Point( 360, 230 ), cv::Scalar( 175, 55, 35 ), 3, cv::LINE_AA );
	for( const CPlanes& planes : { random, SubsampledPlanes( page ) } ) {
		cv::Mat cb;
		cv::Mat cr;
		// Nearest-neighbour enlargement repeats each sample over its 2 x 2 block, so the plain
		// merger starts from the same chroma and differs only in clamping each pixel separately.
		cv::resize( planes.Cb, cb, planes.Luma.size(), 0, 0, cv::INTER_NEAREST );
		cv::resize( planes.Cr, cr, planes.Luma.size(), 0, 0, cv::INTER_NEAREST );
		const double ours = MeanChromaError( MergedDownsampled( planes, false, false ), planes );
		// The enlarged planes are merged, but the error is measured against the original samples,
		// as for the downsampled merger.
		const double clamped = MeanChromaError( Merged( CPlanes{ planes.Luma, cb, cr } ), planes );
		// The error must be smaller by more than a fifth, so a marginal gain does not pass.
		EXPECT_LT( ours, clamped * 0.8 ) << ours << " " << clamped;
	}
}

} // namespace
