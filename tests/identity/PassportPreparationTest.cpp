// The passport search's working image, red-excess map, fold candidates and
// side lines; the filters against OpenCV doing the same per-pixel formulas.
#include "image/identity/PassportFinderNew.h"

#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"


#include "tests/identity/PassportFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>

namespace {

using namespace PassportTests;
using CropTests::RunCurve;
using Image::CPassportCurveArray;
using Image::CPassportFinderNew;
using Image::CRGBColor;

// Half the difference, centred on 127. The division truncates towards zero, so 8-bit input gives 0
// to 254 and the clamp changes nothing for it.
int ReferenceHighPass( int value, int blurred )
{
	return std::clamp( ( value - blurred ) / 2 + 127, 0, 255 );
}

// Red that stands out from the brightness, damped where blue or green stands out too. Pure red has
// y = 76, so its doubled excess of 358 is cut to 255 and the result is 255 * 255 * 255 >> 16 =
// 253, the largest value possible.
int ReferenceRedExcess( int blue, int green, int red )
{
	// The weights add up to 32768, so the shift by 15 returns a gray pixel's own level and its
	// excess is 0; adding 16384 rounds to nearest.
	const int y = ( 9798 * red + 19235 * green + 3735 * blue + 16384 ) >> 15;
	const auto excess = [y]( int channel ) { return std::clamp( 2 * ( channel - y ), 0, 255 ); };
	return ( ( 255 - excess( blue ) ) * ( 255 - excess( green ) ) * excess( red ) ) >> 16;
}

// The generator advances from pixel to pixel, so the image depends on the seed and on the order of
// calls. Filter tests derive their expected values from the same image, so the noise may differ
// between standard libraries.
Twk::CPtr<Image::IImage> NoiseImage( int width, int height, unsigned seed )
{
	std::mt19937 random( seed );
	std::uniform_int_distribution<int> level( 0, 255 );
	// Blocks of one colour with noise, so that the blur differs from the pixels widely.
	return RgbImage( width, height, [&]( int x, int y ) {
		// One block of 7 x 5 pixels in three has full red and no green, which gives the red-excess
		// map high values to work on beside the plain noise.
		const bool block = ( ( x / 7 ) + ( y / 5 ) ) % 3 == 0;
		return block ? CRGBColor{ static_cast<uint8_t>( level( random ) ), 0, 255 }
					 : CRGBColor{ static_cast<uint8_t>( level( random ) ), static_cast<uint8_t>( level( random ) ), static_cast<uint8_t>( level( random ) ) };
	} );
}

Twk::CPtr<Image::IImage> FlatImage( int width, int height, CRGBColor color )
{
	return RgbImage( width, height, [color]( int, int ) { return color; } );
}

TEST( PassportPreparationTest, ReferenceFormulasPinTheirRounding )
{
	// The formulas the peers below check the filters against.
	EXPECT_EQ( ReferenceHighPass( 90, 90 ), 127 );
	EXPECT_EQ( ReferenceHighPass( 255, 0 ), 254 );
	EXPECT_EQ( ReferenceHighPass( 0, 255 ), 0 );
	// This case tells truncation from flooring: -3 / 2 is -1 and gives 126, where rounding down
	// would give 125.
	EXPECT_EQ( ReferenceHighPass( 0, 3 ), 126 );
}

TEST( PassportPreparationTest, RedExcessOfPlainColors )
{
	struct CCase {
		const char* Name;
		CRGBColor Color;
		int Value;
	};
	// Gray and black have no channel above their brightness, hence 0. Stitch red has y = 82, a red
	// excess of 236 and none in blue or green, so its value is 255 * 255 * 236 >> 16 = 234.
	const CCase cases[] = {
		{ "gray", { 100, 100, 100 }, 0 },
		{ "black", { 0, 0, 0 }, 0 },
		{ "pure red", { 0, 0, 255 }, 253 },
		{ "pure blue", { 255, 0, 0 }, 0 },
		{ "pure green", { 0, 255, 0 }, 0 },
		{ "stitch red", { 40, 30, 200 }, ReferenceRedExcess( 40, 30, 200 ) },
	};
	const CPassportFinderNew finder;
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		Twk::CPtr<Image::IImage> map;
		// A flat image passes through the 3 x 3 closing unchanged, so the map shows the bare
		// formula at each pixel, borders included.
		finder.CreateRedExcessMap( map, FlatImage( 9, 7, c.Color ).Ptr() );
		ASSERT_EQ( map->GetColorType(), Image::ICT_Gray );
		const cv::Mat values = ToMat( map.Ptr() );
		ASSERT_EQ( values.size(), cv::Size( 9, 7 ) );
		EXPECT_EQ( cv::countNonZero( values != c.Value ), 0 ) << "value " << int( values.at<uint8_t>( 3, 4 ) );
	}
}

TEST( PassportPreparationTest, FiltersEqualOpenCvPeers )
{
	const CPassportFinderNew finder;
	for( const cv::Size size : { cv::Size( 61, 47 ), cv::Size( 200, 150 ) } ) {
		SCOPED_TRACE( size.width );
		const Twk::CPtr<Image::IImage> image = NoiseImage( size.width, size.height, static_cast<unsigned>( size.width ) );
		const cv::Mat source = ToMat( image.Ptr() );

		// The red-excess formula closed by a 3 x 3 square.
		cv::Mat excess( source.size(), CV_8UC1 );
		for( int y = 0; y < source.rows; y++ ) {
			for( int x = 0; x < source.cols; x++ ) {
				const cv::Vec3b& p = source.at<cv::Vec3b>( y, x );
				excess.at<uint8_t>( y, x ) = static_cast<uint8_t>( ReferenceRedExcess( p[0], p[1], p[2] ) );
			}
		}
		cv::Mat closed;
		// Closing dilates and then erodes, which fills dark gaps too narrow for the square, such
		// as breaks in a thin bright line. It runs on the finished excess values, not on the
		// colours; the other order would give different numbers.
		cv::morphologyEx( excess, closed, cv::MORPH_CLOSE, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 3, 3 ) ), cv::Point( -1, -1 ), 1,
			cv::BORDER_REPLICATE );
		Twk::CPtr<Image::IImage> map;
		finder.CreateRedExcessMap( map, image.Ptr() );
		EXPECT_EQ( cv::countNonZero( ToMat( map.Ptr() ) != closed ), 0 );

		// The high-pass formula over the blur.
		for( const double sigma : { 1.5, 20.0 } ) {
			cv::Mat blurred;
			// With an empty size OpenCV derives the kernel from sigma: 11 pixels for 1.5 and 121
			// for 20. The second is wider than the whole 61 x 47 image, so the handling of borders
			// has to agree as well.
			cv::GaussianBlur( source, blurred, cv::Size(), sigma, sigma );
			cv::Mat expected( source.size(), CV_8UC3 );
			for( int y = 0; y < source.rows; y++ ) {
				for( int x = 0; x < source.cols; x++ ) {
					for( int c = 0; c < 3; c++ ) {
						expected.at<cv::Vec3b>( y, x )[c] =
							static_cast<uint8_t>( ReferenceHighPass( source.at<cv::Vec3b>( y, x )[c], blurred.at<cv::Vec3b>( y, x )[c] ) );
					}
				}
			}
			Twk::CPtr<Image::IImage> filtered;
			finder.ApplyHighPassFilter( filtered, image.Ptr(), sigma );
			ASSERT_EQ( filtered->GetColorType(), Image::ICT_Color );
			const cv::Mat actual = ToMat( filtered.Ptr() );
			// Reshaping to one channel is needed because countNonZero does not accept
			// three-channel matrices.
			EXPECT_EQ( cv::countNonZero( actual.reshape( 1 ) != expected.reshape( 1 ) ), 0 ) << "sigma " << sigma;
			// The source is not changed.
			EXPECT_EQ( cv::countNonZero( ToMat( image.Ptr() ).reshape( 1 ) != source.reshape( 1 ) ), 0 );
		}
	}
	// A flat image has no detail: 127 everywhere.
	Twk::CPtr<Image::IImage> flat;
	finder.ApplyHighPassFilter( flat, FlatImage( 30, 20, { 10, 200, 90 } ).Ptr(), 20 );
	EXPECT_EQ( cv::countNonZero( ToMat( flat.Ptr() ).reshape( 1 ) != 127 ), 0 );
}

TEST( PassportPreparationTest, PrepareImageReducesOnlyLargeImages )
{
	struct CCase {
		cv::Size Source;
		cv::Size Working;
	};
	// The limit is on the area, not on the longer side: 1000 x 1000 and 2000 x 500 both end at
	// 250000 pixels, and the second keeps a side of 1000. The 400 x 300 image has 120000 and stays
	// as it is.
	const CCase cases[] = { { { 1000, 1000 }, { 500, 500 } }, { { 400, 300 }, { 400, 300 } }, { { 2000, 500 }, { 1000, 250 } } };
	const CPassportFinderNew finder;
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Source.width );
		const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
		Twk::CPtr<Image::IImage> working;
		finder.PrepareImage( working, NoiseImage( c.Source.width, c.Source.height, 3 ).Ptr(), CPassportFinderNew::WorkingImageSize, chain.Ptr() );
		ASSERT_NE( working, nullptr );
		EXPECT_EQ( working->GetColorType(), Image::ICT_Color );
		const cv::Mat pixels = ToMat( working.Ptr() );
		EXPECT_EQ( pixels.size(), c.Working );
		// A converter is added even when nothing is reduced, so the chain still knows both sizes;
		// for the unreduced image it has to map a point onto itself.
		ASSERT_EQ( chain->GetCount(), 1 );
		EXPECT_EQ( chain->GetSourceSize(), Twk::CSize( c.Source.width, c.Source.height ) );
		EXPECT_EQ( chain->GetResultSize(), Twk::CSize( c.Working.width, c.Working.height ) );
		const Twk::CPoint corner( c.Working.width - 1, c.Working.height - 1 );
		if( c.Working == c.Source ) {
			EXPECT_EQ( chain->GetAt( 0 )->BackwardPoint( corner ), corner );
		}
	}
}

Twk::CPtr<Image::IImageCurve> CurveOfCount( int count, bool horizontal )
{
	return horizontal ? RunCurve( CPoint( 0, 10 ), CPoint( count - 1, 10 ) ) : RunCurve( CPoint( 10, 0 ), CPoint( 10, count - 1 ) );
}

TEST( PassportPreparationTest, LongestCentralLinesOfBothLists )
{
	const auto lists = []( std::initializer_list<int> counts, bool horizontal ) {
		CPassportCurveArray curves;
		for( const int count : counts ) {
			curves.push_back( CurveOfCount( count, horizontal ) );
		}
		return curves;
	};
	const auto counts = []( const CPassportCurveArray& curves ) {
		std::vector<int> result;
		for( const auto& curve : curves ) {
			result.push_back( curve->GetPointCount() );
		}
		return result;
	};
	struct CCase {
		const char* Name;
		std::initializer_list<int> Vertical;
		std::initializer_list<int> Horizontal;
		int MaxCount;
		std::vector<int> KeptVertical;
		std::vector<int> KeptHorizontal;
	};
	// The limit is shared by the two lists, not applied to each. In the first case the five
	// longest of all are 90, 90, 40, 35 and 30, so three vertical and two horizontal lines stay,
	// and 10 and 5 go.
	const CCase cases[] = {
		{ "ties to the horizontal", { 90, 40, 30, 10 }, { 90, 35, 5 }, 5, { 90, 40, 30 }, { 90, 35 } },
		{ "no horizontal line", { 90, 80, 70, 60, 50, 40 }, {}, 5, { 90, 80, 70, 60, 50 }, {} },
		{ "fewer than asked", { 20 }, { 30 }, 5, { 20 }, { 30 } },
		{ "none asked", { 20 }, { 30 }, 0, {}, {} },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPassportCurveArray vertical = lists( c.Vertical, false );
		CPassportCurveArray horizontal = lists( c.Horizontal, true );
		CPassportFinderNew::KeepLongestCentralLines( vertical, horizontal, c.MaxCount );
		EXPECT_EQ( counts( vertical ), c.KeptVertical );
		EXPECT_EQ( counts( horizontal ), c.KeptHorizontal );
	}
}

// A pale tinted page with a red fold line along x = foldX (vertical) or
// y = foldY (horizontal), and an off-centre red line outside the band.
Twk::CPtr<Image::IImage> FoldImage( int width, int height, bool vertical, int fold )
{
	return RgbImage( width, height, [=]( int x, int y ) {
		const int across = vertical ? x : y;
		// The second line is a decoy at x = 50 or y = 36 in a 500 x 360 image. It has the colour
		// and width of the fold, so position alone tells them apart.
		const int outside = vertical ? width / 10 : height / 10;
		if( std::abs( across - fold ) <= 1 || std::abs( across - outside ) <= 1 ) {
			return CRGBColor{ 40, 30, 200 };
		}
		return CRGBColor{ 200, 215, 225 };
	} );
}

// Takes the rectangle from the image itself, so the two agree; both have to be set before a
// search.
void SetWorkingImage( CPassportFinderNew& finder, const Twk::CPtr<Image::IImage>& image )
{
	finder.WorkingImage = image;
	const cv::Mat pixels = ToMat( image.Ptr() );
	finder.WorkingRect = Twk::CRect( 0, 0, pixels.cols, pixels.rows );
}

TEST( PassportPreparationTest, CentralCandidatesLieOnTheRedFold )
{
	struct CCase {
		const char* Name;
		bool Vertical;
		int Fold;
	};
	// The middle of the 500 x 360 image is x = 250 and y = 180. Both folds are further from it
	// than the 2 pixels tolerated below, so a candidate placed at the middle instead of on the red
	// line would fail.
	const CCase cases[] = { { "vertical fold", true, 247 }, { "horizontal fold", false, 190 } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPassportFinderNew finder;
		SetWorkingImage( finder, FoldImage( 500, 360, c.Vertical, c.Fold ) );
		CPassportCurveArray vertical;
		CPassportCurveArray horizontal;
		finder.FindCentralLineCandidates( vertical, horizontal, CPassportFinderNew::MaxCentralLinesCount );
		const CPassportCurveArray& found = c.Vertical ? vertical : horizontal;
		EXPECT_TRUE( ( c.Vertical ? horizontal : vertical ).empty() );
		ASSERT_FALSE( found.empty() );
		EXPECT_LE( vertical.size() + horizontal.size(), 5u );
		for( const auto& curve : found ) {
			const CPoint first = curve->GetFirstPoint().Point;
			const CPoint last = curve->GetLastPoint().Point;
			// On the fold, not on the red line outside the band, and directed.
			EXPECT_LE( std::abs( ( c.Vertical ? first.x : first.y ) - c.Fold ), 2 );
			EXPECT_LE( std::abs( ( c.Vertical ? last.x : last.y ) - c.Fold ), 2 );
			// Candidates run downwards or to the right. Later steps rely on it: GetSplitLines
			// refuses a fold given from bottom to top.
			EXPECT_LT( c.Vertical ? first.y : first.x, c.Vertical ? last.y : last.x );
		}
		// The fold has to be found as one long curve, more than 180 points of 360 or 250 of 500,
		// not as short fragments.
		EXPECT_GT( found[0]->GetPointCount(), ( c.Vertical ? 360 : 500 ) / 2 );
	}
}

TEST( PassportPreparationTest, SideLinesOfAPage )
{
	// A light page on a dark table.
	const Twk::CRect page( 60, 40, 340, 260 );
	CPassportFinderNew finder;
	SetWorkingImage( finder, RgbImage( 400, 300, [&]( int x, int y ) {
		// Right and bottom are exclusive: the page covers columns 60 to 339 and rows 40 to 259, so
		// its right edge lies between 339 and 340.
		const bool inside = x >= page.left && x < page.right && y >= page.top && y < page.bottom;
		return inside ? CRGBColor{ 230, 235, 240 } : CRGBColor{ 40, 50, 60 };
	} ) );
	CPassportCurveArray vertical;
	CPassportCurveArray horizontal;
	finder.FindSideLines( vertical, horizontal );
	ASSERT_GE( vertical.size(), 2u );
	ASSERT_GE( horizontal.size(), 2u );
	// Other lines may be in the list too, so one match is enough: the direction has to fit and the
	// first point has to be within 2 pixels of the edge.
	const auto near = []( const CPassportCurveArray& curves, bool isHorizontal, int position ) {
		return std::any_of( curves.begin(), curves.end(), [&]( const Twk::CPtr<Image::IImageCurve>& curve ) {
			const CPoint first = curve->GetFirstPoint().Point;
			return curve->IsHorizontal() == isHorizontal && std::abs( ( isHorizontal ? first.y : first.x ) - position ) <= 2;
		} );
	};
	EXPECT_TRUE( near( vertical, false, page.left ) );
	EXPECT_TRUE( near( vertical, false, page.right ) );
	EXPECT_TRUE( near( horizontal, true, page.top ) );
	EXPECT_TRUE( near( horizontal, true, page.bottom ) );
	for( const CPassportCurveArray* list : { &vertical, &horizontal } ) {
		for( size_t i = 1; i < list->size(); i++ ) {
			EXPECT_GE( ( *list )[i - 1]->GetPointCount(), ( *list )[i]->GetPointCount() );
		}
	}
}

TEST( PassportPreparationTest, BrokenPreconditions )
{
	const auto rgb = FlatImage( 20, 20, { 1, 2, 3 } );
	const auto gray = CropTests::GrayPage( 20, 20, []( int, int ) { return uint8_t{ 9 }; } );
	// Left without a working image, so the calls made on it below fail for that reason, with their
	// lists empty and their map present.
	CPassportFinderNew empty;
	CPassportFinderNew finder;
	SetWorkingImage( finder, rgb );
	Twk::CPtr<Image::IImage> result;
	const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	CPassportCurveArray list;
	CPassportCurveArray filled{ CurveOfCount( 9, true ) };
	EXPECT_INTERNAL_ERROR( finder.ApplyHighPassFilter( result, gray.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( finder.ApplyHighPassFilter( result, rgb.Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( finder.ApplyHighPassFilter( result, rgb.Ptr(), -1 ) );
	EXPECT_INTERNAL_ERROR( finder.ApplyHighPassFilter( result, nullptr, 1 ) );
	EXPECT_INTERNAL_ERROR( finder.CreateRedExcessMap( result, nullptr ) );
	EXPECT_INTERNAL_ERROR( finder.PrepareImage( result, nullptr, 500, chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( finder.PrepareImage( result, rgb.Ptr(), 500, nullptr ) );
	// A refused call leaves its output image null and adds nothing to the chain, so the arguments
	// have to be checked before either is touched.
	EXPECT_EQ( result, nullptr );
	EXPECT_EQ( chain->GetCount(), 0 );

	EXPECT_INTERNAL_ERROR( empty.FindCentralLineCandidates( list, list, 5 ) );
	EXPECT_INTERNAL_ERROR( empty.FindVerticalCentralLines( gray.Ptr(), list ) );
	EXPECT_INTERNAL_ERROR( empty.FindHorizontalCentralLines( gray.Ptr(), list ) );
	EXPECT_INTERNAL_ERROR( empty.FindSideLines( list, list ) );
	EXPECT_INTERNAL_ERROR( finder.FindVerticalCentralLines( nullptr, list ) );
	EXPECT_INTERNAL_ERROR( finder.FindCentralLineCandidates( filled, list, 5 ) );
	EXPECT_INTERNAL_ERROR( finder.FindCentralLineCandidates( list, filled, 5 ) );
	EXPECT_INTERNAL_ERROR( finder.FindVerticalCentralLines( gray.Ptr(), filled ) );
	EXPECT_INTERNAL_ERROR( finder.FindHorizontalCentralLines( gray.Ptr(), filled ) );
	EXPECT_INTERNAL_ERROR( finder.FindSideLines( filled, list ) );
	EXPECT_INTERNAL_ERROR( finder.FindSideLines( list, filled ) );
	// The same list serves as the empty output of the searches above. A failure that left a curve
	// in it would spoil the later cases, because a list that is not empty on entry is itself an
	// error.
	EXPECT_TRUE( list.empty() );
	EXPECT_EQ( filled.size(), 1u );
}

} // namespace
