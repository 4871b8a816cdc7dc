// Sheet photos for the sheet-estimator tests and benchmarks: the side-curve
// generator's four lists of a photo, the estimator's best sheet over them,
// the sheet's polygon on the full image, and a reference quadrangle from
// the crossings of OpenCV's line segments.
#pragma once

#include "image/crop/CurvesMerger.h"
#include "image/crop/SheetCropHypotesesEstimatorNew.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetCropHypotesesGeneratorNew.h"
#include "image/crop/SheetHypoteses.h"
#include "image/crop/SheetToPolygonConverter.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "tests/crop/SideScenes.h"
#include "tests/support/QuadrangleJaccard.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace CropTests {

using CSideLists = std::array<Image::CImageCurveArray, 4>;
using CQuadrangle = std::array<cv::Point2d, 4>;

// The crop engine's selections of sides 0 left, 1 top, 2 right, 3 bottom:
// orientation, start and end fraction.
constexpr struct {
	bool Horizontal;
	double Start;
	double End;
} SheetSides[4] = { { false, 0.0, 0.4 }, { true, 0.0, 0.4 }, { false, 0.4, 0.0 }, { true, 0.4, 0.0 } };

// The generator's four side lists of an image in its coordinates, merged as
// the receipt finder merges them; the working image's scale.
inline CSideLists GeneratorSideLists( Image::IImage* image, double& scale, bool merge = true )
{
	const Twk::CPtr<Image::CSheetCropHypotesesGeneratorParamsNew> params = new Image::CSheetCropHypotesesGeneratorParamsNew;
	Image::CSheetCropHypotesesGeneratorNew generator;
	generator.FindSideCurves( image, params.Ptr() );
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const Twk::CSize size( info->GetWidth(), info->GetHeight() );
	scale = params->GetWorkingImageSize() / std::sqrt( double( size.cx ) * size.cy );
	const Twk::CPtr<Image::CCurvesMergerParams> mergerParams = new Image::CCurvesMergerParams;
	CSideLists lists;
	for( int k = 0; k < 4; k++ ) {
		Image::CImageCurveArray curves;
		generator.GetSideCurves( SheetSides[k].Horizontal, SheetSides[k].Start, SheetSides[k].End, 45, curves );
		if( merge ) {
			Image::CCurvesMerger merger;
			merger.Merge( curves, mergerParams.Ptr(), size, lists[size_t( k )] );
		} else {
			lists[size_t( k )] = curves;
		}
	}
	return lists;
}

// The estimator's hypotheses over the lists, best first.
inline Twk::CArray<Twk::CPtr<Image::ISheetHypothesisNew>> EstimateSheets( Image::IImage* image, const CSideLists& lists, bool useText, int maxCount = 1 )
{
	const Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	params->SetUseTextEstimation( useText );
	const Twk::CPtr<Image::CSheetCropHypotesesEstiamtorNew> estimator = new Image::CSheetCropHypotesesEstiamtorNew;
	estimator->Initialize( image, lists[0], lists[2], lists[1], lists[3], params.Ptr() );
	Twk::CArray<Twk::CPtr<Image::ISheetHypothesisNew>> result;
	estimator->Estimate( maxCount, result );
	return result;
}

// Clockwise from the top-left: pixel centres of a hypothesis's corners.
inline CQuadrangle HypothesisCorners( const Image::ISheetHypothesisNew& hypothesis )
{
	Twk::CPoint p[4];
	hypothesis.GetTopLeft( p[0] );
	hypothesis.GetTopRight( p[1] );
	hypothesis.GetBottomRight( p[2] );
	hypothesis.GetBottomLeft( p[3] );
	CQuadrangle q;
	for( size_t i = 0; i < 4; i++ ) {
		q[i] = cv::Point2d( p[i].x + 0.5, p[i].y + 0.5 );
	}
	return q;
}

// The hypothesis's sides brought to the working image (as the receipt
// finder has them, pixel centres scaled), then placed on the full image by
// the converter: the corners clockwise from the top-left as pixel centres,
// and the polygon.
inline CQuadrangle ConvertSheet( Image::IImage* image, const Image::ISheetHypothesisNew& found, double scale, Twk::CArray<Twk::CPoint>* polygon = nullptr )
{
	const Twk::CPtr<Image::CSheetHypotesisNew> working = new Image::CSheetHypotesisNew;
	Twk::CPtr<Image::IImageCurve> curve;
	Twk::CPtr<Image::IImageCurve> scaled;
	found.GetLeftSide( curve );
	curve->CreateScaled( scaled, scale );
	working->SetLeftSide( scaled.Ptr() );
	found.GetTopSide( curve );
	curve->CreateScaled( scaled, scale );
	working->SetTopSide( scaled.Ptr() );
	found.GetRightSide( curve );
	curve->CreateScaled( scaled, scale );
	working->SetRightSide( scaled.Ptr() );
	found.GetBottomSide( curve );
	curve->CreateScaled( scaled, scale );
	working->SetBottomSide( scaled.Ptr() );

	Image::CSheetToPolygonConverter converter( image, 1 / scale );
	converter.SetSides( working.Ptr() );
	const int w = converter.ImageWidth;
	const int h = converter.ImageHeight;
	const Twk::CRect& allowed = converter.AllowedRect;
	converter.TopLeft = converter.FindCorner( converter.TopPoints, converter.LeftPoints, allowed, Twk::CPoint( 0, 0 ) );
	converter.TopRight = converter.FindCorner( converter.TopPoints, converter.RightPoints, allowed, Twk::CPoint( w, 0 ) );
	converter.BottomLeft = converter.FindCorner( converter.BottomPoints, converter.LeftPoints, allowed, Twk::CPoint( 0, h ) );
	converter.BottomRight = converter.FindCorner( converter.BottomPoints, converter.RightPoints, allowed, Twk::CPoint( w, h ) );
	Twk::CArray<Twk::CPoint> outline;
	converter.GetPolygon( outline );
	if( polygon != nullptr ) {
		*polygon = outline;
	}
	const auto centre = []( const Twk::CPoint& p ) { return cv::Point2d( p.x + 0.5, p.y + 0.5 ); };
	return { centre( converter.TopLeft ), centre( converter.TopRight ), centre( converter.BottomRight ), centre( converter.BottomLeft ) };
}

// The reference: OpenCV's line segments of at least a tenth of the shorter
// side, by orientation and half into the four sides, the six longest of
// each; of every combination whose crossings make a convex clockwise
// quadrangle of a tenth of the image or more near the image, the one of the
// longest segments. Corners as continuous positions.
inline std::optional<CQuadrangle> LsdQuadrangle( const cv::Mat& image )
{
	const std::vector<cv::Vec4f> segments = LsdSegments( image );
	const double w = image.cols;
	const double h = image.rows;
	struct CSegment {
		cv::Point2d A;
		cv::Point2d B;
		double Length;
	};
	std::array<std::vector<CSegment>, 4> sides;
	for( const cv::Vec4f& s : segments ) {
		// LSD's coordinates are pixel centres at integers.
		const cv::Point2d a( s[0] + 0.5, s[1] + 0.5 );
		const cv::Point2d b( s[2] + 0.5, s[3] + 0.5 );
		const double length = cv::norm( b - a );
		if( length < 0.1 * std::min( w, h ) ) {
			continue;
		}
		const cv::Point2d middle = ( a + b ) * 0.5;
		const bool vertical = std::fabs( b.x - a.x ) < std::fabs( b.y - a.y );
		const int k = vertical ? ( middle.x < w / 2 ? 0 : 2 ) : ( middle.y < h / 2 ? 1 : 3 );
		sides[size_t( k )].push_back( { a, b, length } );
	}
	for( auto& side : sides ) {
		std::sort( side.begin(), side.end(), []( const CSegment& x, const CSegment& y ) { return x.Length > y.Length; } );
		side.resize( std::min<size_t>( side.size(), 6 ) );
	}
	const auto cross = []( const CSegment& p, const CSegment& q ) -> std::optional<cv::Point2d> {
		const cv::Point2d u = p.B - p.A;
		const cv::Point2d v = q.B - q.A;
		const double den = u.x * v.y - u.y * v.x;
		if( std::fabs( den ) < 1e-9 ) {
			return std::nullopt;
		}
		const cv::Point2d d = q.A - p.A;
		return p.A + u * ( ( d.x * v.y - d.y * v.x ) / den );
	};
	std::optional<CQuadrangle> best;
	double bestLength = 0;
	for( const CSegment& l : sides[0] ) {
		for( const CSegment& t : sides[1] ) {
			for( const CSegment& r : sides[2] ) {
				for( const CSegment& b : sides[3] ) {
					const auto c0 = cross( l, t );
					const auto c1 = cross( t, r );
					const auto c2 = cross( r, b );
					const auto c3 = cross( b, l );
					if( !c0 || !c1 || !c2 || !c3 ) {
						continue;
					}
					const CQuadrangle q{ *c0, *c1, *c2, *c3 };
					bool valid = true;
					for( size_t i = 0; i < 4 && valid; i++ ) {
						const cv::Point2d e = q[( i + 1 ) % 4] - q[i];
						const cv::Point2d f = q[( i + 2 ) % 4] - q[( i + 1 ) % 4];
						valid = e.x * f.y - e.y * f.x > 0 && q[i].x > -w / 2 && q[i].x < 1.5 * w && q[i].y > -h / 2 && q[i].y < 1.5 * h;
					}
					const std::vector<cv::Point2f> outline{ q[0], q[1], q[2], q[3] };
					const double length = l.Length + t.Length + r.Length + b.Length;
					if( valid && cv::contourArea( outline ) >= 0.1 * w * h && length > bestLength ) {
						bestLength = length;
						best = q;
					}
				}
			}
		}
	}
	return best;
}

inline double LargestCornerDistance( const CQuadrangle& a, const std::array<cv::Point2d, 4>& b )
{
	double largest = 0;
	for( size_t i = 0; i < 4; i++ ) {
		largest = std::max( largest, cv::norm( a[i] - b[i] ) );
	}
	return largest;
}

} // namespace CropTests
