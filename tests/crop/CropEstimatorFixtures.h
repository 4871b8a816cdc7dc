// Pages and side candidates of the crop estimator tests: images filled from a
// function, candidate curves along a straight run with set ends and weights,
// image-edge candidates, and the side lists and segments the estimator's
// helpers take.
#pragma once

#include "image/crop/CropEstimatorGeometry.h"
#include "image/crop/SidesHypotheses.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"

#include "tests/crop/CurveFixtures.h"

#include <array>
#include <functional>
#include <initializer_list>

namespace CropTests {

using CCandidates = Twk::CArray<Twk::CPtr<IImageCurve>>;

inline Twk::CPtr<Image::IImage> NewImage( int width, int height, Image::TImageColorType type )
{
	const Twk::CPtr<Image::IImageInfo> info = Image::GetImageInfoEditor()->CreateImageInfo( width, height, 300, 300 );
	return Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, type, info.Ptr(), true );
}

inline Twk::CPtr<Image::IImage> RgbImage( int width, int height, const std::function<Image::CRGBColor( int, int )>& pixel )
{
	const Twk::CPtr<Image::IImage> image = NewImage( width, height, Image::ICT_Color );
	const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		Image::CRGBColor* row = writer->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			row[x] = pixel( x, y );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

inline Twk::CPtr<Image::IImage> GrayPage( int width, int height, const std::function<uint8_t( int, int )>& pixel )
{
	const Twk::CPtr<Image::IImage> image = NewImage( width, height, Image::ICT_Gray );
	const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		uint8_t* row = writer->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			row[x] = pixel( x, y );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

// A detected candidate: the run from a to b, every point of the weight, its
// ends set to a and b.
inline Twk::CPtr<IImageCurve> Candidate( const CPoint& a, const CPoint& b, uint8_t weight = 100 )
{
	Twk::CArray<CCurvePoint> points = RunPoints( a, b );
	for( CCurvePoint& p : points ) {
		p.Weight = weight;
	}
	const Twk::CPtr<IImageCurve> curve = MakeCurve( points, SpreadNodes( points, 2 ) );
	curve->SetEnds( a, b );
	return curve;
}

// A candidate of the given points, its ends set to a and b.
inline Twk::CPtr<IImageCurve> CandidateOf( const Twk::CArray<CCurvePoint>& points, const CPoint& a, const CPoint& b )
{
	const Twk::CPtr<IImageCurve> curve = MakeCurve( points, { a, b } );
	curve->SetEnds( a, b );
	return curve;
}

inline Twk::CPtr<IImageCurve> ImageEdge( const CPoint& a, const CPoint& b )
{
	Twk::CPtr<IImageCurve> curve;
	Image::CreateStraightCurve( curve, a, b );
	return curve;
}

inline Twk::CPtr<Image::CSidesHypotheses> MakeSides( std::initializer_list<CCandidates> lists )
{
	const Twk::CPtr<Image::CSidesHypotheses> sides = new Image::CSidesHypotheses;
	int side = 0;
	for( const CCandidates& list : lists ) {
		sides->Sides[side++] = list;
	}
	return sides;
}

// The candidates' ends as the feature set takes them.
inline Image::CSideSegments SegmentsOf( Image::CSidesHypotheses& sides )
{
	Image::CSideSegments segments;
	for( int side = 0; side < Image::CropSideCount; side++ ) {
		for( const Twk::CPtr<IImageCurve>& curve : sides.Sides[side] ) {
			CPoint first;
			CPoint second;
			curve->GetEnds( first, second );
			segments[static_cast<size_t>( side )].emplace_back( Drennix::Geometry::CFPoint( first ), Drennix::Geometry::CFPoint( second ) );
		}
	}
	return segments;
}

inline Drennix::Geometry::CFSegment Segment( double x1, double y1, double x2, double y2 )
{
	return Drennix::Geometry::CFSegment( Drennix::Geometry::CFPoint( x1, y1 ), Drennix::Geometry::CFPoint( x2, y2 ) );
}

} // namespace CropTests
