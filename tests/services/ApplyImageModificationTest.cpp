// The facade's ApplyImageModification: the preparation of the regions, the
// steps that run or not for each kind and flag, the refused flag mixes, and
// on seeded pages the result of every step applied one by one through the
// transformer helpers.
#include "image/document/ImageModification.h"
#include "image/module/ImageServices.h"
#include "image/module/RegionConversions.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/services/ApplyImageModification.h"
#include "image/services/RegionColor.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace TransformTests;
using Image::CImageModification;
using Twk::CPoint;
using Twk::CPtr;
using Twk::CRect;
using Twk::CSize;

CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// Holds both outputs of one call, so a test can check the picture and the geometry together. The
// converter must be a compound one, since Steps() casts it and counts its parts; the tests use
// that count to tell which steps ran, even those that changed no pixel.
struct CApplied {
	CPtr<Image::IImage> Image;
	CPtr<Image::ICoordinatesConverter> Converter;

	int Steps() const { return Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( Converter.Ptr() )->GetCount(); }
	CSize Size() const { return CSize( Image->GetImageInfo()->GetWidth(), Image->GetImageInfo()->GetHeight() ); }
};

// Runs the facade with its two output parameters and returns them as one value. Every argument is
// handed on unchanged, null ones too, so the refusal tests can go through this helper as well.
CApplied Apply( Image::IImage* image, Image::IImage* blackWhite, Image::IImageModification* modification, int flags )
{
	CApplied applied;
	Services()->ApplyImageModification( image, blackWhite, modification, flags, applied.Image, applied.Converter );
	return applied;
}

CPtr<Image::IRegion> Rects( const std::vector<CRect>& rects )
{
	return RegionOf( rects );
}

// An octagon inside (10, 8, 70, 48).
CPtr<Image::IRegion> Octagon()
{
	// The corners are cut by slanted edges of 10 pixels, as from (20, 8) to (10, 18), so the
	// region fills its bounding box only in part. As a cut region it therefore leaves places that
	// need a fill colour.
	const CPoint points[] = { { 20, 8 }, { 60, 8 }, { 70, 18 }, { 70, 38 }, { 60, 48 }, { 20, 48 }, { 10, 38 }, { 10, 18 } };
	CPtr<Image::IRegion> region = RegionOf( {} );
	region->AssignPolygon( points, 8 );
	return region;
}

TEST( ApplyImageModificationTest, PreparationCopiesAndCutsTheRegions )
{
	const CRect whole( 0, 0, 50, 40 );
	const CPtr<CImageModification> modification( new CImageModification );
	// The regions below reach past the 50 x 40 page on purpose, so each prepared copy has to
	// differ from its source once it is clipped to the page.
	modification->GetInversionRegion()->AssignRect( CRect( 40, 30, 80, 80 ) );
	modification->GetPaintRegions()->Add( Rects( { CRect( 45, 0, 60, 10 ) } ).Ptr(), Image::BlackBlankImageColor );
	modification->GetReplacePaintRegions()->Add( Rects( { CRect( -5, -5, 5, 5 ) } ).Ptr(), Image::BlackBlankImageColor, 0 );
	Image::IRegionsWithGarbage* garbage = modification->GetRegionsWithGarbage();
	garbage->Add( Rects( { CRect( 0, 0, 5, 5 ) } ).Ptr(), 5, 0 );
	garbage->Add( Rects( { CRect( 1, 1, 2, 2 ) } ).Ptr(), -1, 1 );
	// The source region is only 2 x 2, far smaller than the page. The whole-page result expected
	// below can therefore come only from flag 2 and not from clipping.
	garbage->Add( Rects( { CRect( 0, 0, 2, 2 ) } ).Ptr(), 7, 2 );
	// An empty cut keeps the image; an item with flag 2 takes the whole image.
	Image::CImageModificationRegions regions = Image::PrepareImageModificationRegions( modification.Ptr(), whole );
	EXPECT_EQ( regions.Cut->GetBoundingRect(), whole );
	EXPECT_TRUE( regions.Cut->IsRectangle() );
	// The part past the page is dropped: the right edge goes from 80 to 50 and the bottom edge
	// from 80 to 40.
	EXPECT_EQ( regions.Inversion->GetBoundingRect(), CRect( 40, 30, 50, 40 ) );
	EXPECT_EQ( regions.Paint->GetAt( 0 )->GetRegion()->GetBoundingRect(), CRect( 45, 0, 50, 10 ) );
	// Negative coordinates are clipped too, so the rectangle that began at (-5, -5) now begins at
	// (0, 0).
	EXPECT_EQ( regions.ReplacePaint->GetAt( 0 )->GetRegion()->GetBoundingRect(), CRect( 0, 0, 5, 5 ) );
	EXPECT_EQ( regions.SecondReplacePaint->GetCount(), 0 );
	// The count must hold before the items are read, because the next checks go to index 2.
	ASSERT_EQ( regions.Garbage->GetCount(), 3 );
	EXPECT_EQ( regions.Garbage->GetAt( 2 )->GetRegion()->GetBoundingRect(), whole );
	EXPECT_TRUE( regions.Garbage->GetAt( 2 )->GetRegion()->IsRectangle() );
	// The copies are the preparation's own.
	EXPECT_NE( regions.Paint->GetAt( 0 )->GetRegion(), modification->GetPaintRegions()->GetAt( 0 )->GetRegion() );
	// The source regions keep their full extent: the inversion still ends at 80, and the garbage
	// item with flag 2 still has its area of 2 x 2 = 4.
	EXPECT_EQ( modification->GetInversionRegion()->GetBoundingRect(), CRect( 40, 30, 80, 80 ) );
	EXPECT_EQ( garbage->GetAt( 2 )->GetRegion()->GetArea(), 4 );

	// A cut region cuts every copy.
	modification->GetCutRegion()->AssignRect( CRect( 2, 2, 44, 35 ) );
	regions = Image::PrepareImageModificationRegions( modification.Ptr(), whole );
	EXPECT_EQ( regions.Cut->GetBoundingRect(), CRect( 2, 2, 44, 35 ) );
	// Page and cut both limit the copy: the right edge is the smaller of 50 and 44, the bottom
	// edge the smaller of 40 and 35.
	EXPECT_EQ( regions.Inversion->GetBoundingRect(), CRect( 40, 30, 44, 35 ) );
	// This item starts at x = 45, past the cut's right edge at 44, so nothing is left of it. The
	// emptied item stays in the list, and the indexes of the copies still match those of the
	// source.
	EXPECT_TRUE( regions.Paint->GetAt( 0 )->GetRegion()->IsEmpty() );
	EXPECT_EQ( regions.ReplacePaint->GetAt( 0 )->GetRegion()->GetBoundingRect(), CRect( 2, 2, 5, 5 ) );
	EXPECT_EQ( regions.Garbage->GetAt( 0 )->GetRegion()->GetBoundingRect(), CRect( 2, 2, 5, 5 ) );
	// The item with flag 2 is the exception: it covers the whole page even when a smaller cut
	// region is set.
	EXPECT_EQ( regions.Garbage->GetAt( 2 )->GetRegion()->GetBoundingRect(), whole );
	EXPECT_INTERNAL_ERROR( Image::PrepareImageModificationRegions( nullptr, whole ) );
}

TEST( ApplyImageModificationTest, WithoutAModificationOnlyTheFlagsRun )
{
	const cv::Mat mask = RandomMask( 30, 20, 61 );
	const CPtr<Image::IImage> blackWhite = BlackWhiteImage( mask );
	const CApplied same = Apply( blackWhite.Ptr(), nullptr, nullptr, 0 );
	// The pointers are compared, not the pixels: with nothing to do, the input object itself comes
	// back, and the converter chain stays empty.
	EXPECT_EQ( same.Image.Ptr(), blackWhite.Ptr() );
	EXPECT_EQ( same.Steps(), 0 );
	// Flags the modification steers are not read without one.
	EXPECT_EQ( Apply( blackWhite.Ptr(), nullptr, nullptr, Image::AIMF_FillLeftBand | Image::AIMF_SampleOnWhite | Image::AIMF_SampleOnBlack )
				   .Image.Ptr(),
		blackWhite.Ptr() );
	const CApplied inverted = Apply( blackWhite.Ptr(), nullptr, nullptr, Image::AIMF_InvertImage );
	// In these masks black is 255 and white is 0, so inverting a page is 255 minus each value.
	EXPECT_TRUE( SameMat( ImageMat( inverted.Image.Ptr() ), 255 - mask ) );
	EXPECT_EQ( inverted.Steps(), 1 );
	const cv::Mat rgb = RandomRaster( 30, 20, CV_8UC3, 62 );
	const CPtr<Image::IImage> color = RasterImage( rgb );
	// Both flags at once fix the order of the two steps: the expected image is inverted in colour
	// first and turned to gray after that. Each step adds one converter, which gives the count of
	// 2.
	const CApplied gray = Apply( color.Ptr(), nullptr, nullptr, Image::AIMF_ToGray | Image::AIMF_InvertImage );
	EXPECT_EQ( gray.Image->GetColorType(), Image::ICT_Gray );
	EXPECT_TRUE( SameMat( ImageMat( gray.Image.Ptr() ),
		ImageMat( Image::ConvertColorityToGray( Image::InvertImage( color.Ptr(), nullptr, nullptr ).Ptr(), nullptr ).Ptr() ) ) );
	EXPECT_EQ( gray.Steps(), 2 );
	// The gray conversion leaves other kinds alone.
	EXPECT_EQ( Apply( blackWhite.Ptr(), nullptr, nullptr, Image::AIMF_ToGray ).Image.Ptr(), blackWhite.Ptr() );
	EXPECT_INTERNAL_ERROR( Apply( nullptr, nullptr, nullptr, 0 ) );
	// The shorter overload returns the image alone and follows the same rule, giving back its
	// input when no step runs.
	EXPECT_EQ( Services()->ApplyImageModification( blackWhite.Ptr(), nullptr, nullptr, 0 ).Ptr(), blackWhite.Ptr() );
}

TEST( ApplyImageModificationTest, EmptyAndWholeImageCutsCutNothing )
{
	const cv::Mat pixels = RandomRaster( 40, 30, CV_8UC1, 63 );
	const CPtr<Image::IImage> gray = RasterImage( pixels );
	const CPtr<CImageModification> modification( new CImageModification );
	// Painting (with an empty list) and the two replacements.
	const CApplied empty = Apply( gray.Ptr(), nullptr, modification.Ptr(), 0 );
	EXPECT_EQ( empty.Size(), CSize( 40, 30 ) );
	// The count also shows what was skipped: an empty cut, an empty inversion region and an unset
	// scale add no step.
	EXPECT_EQ( empty.Steps(), 3 );
	EXPECT_TRUE( SameMat( ImageMat( empty.Image.Ptr() ), pixels ) );
	// The whole image as the cut moves no region.
	modification->GetCutRegion()->AssignRect( CRect( 0, 0, 40, 30 ) );
	// The paint region gives the test something that would move visibly if the cut were run with a
	// wrong offset.
	modification->GetPaintRegions()->Add( Rects( { CRect( 5, 6, 9, 10 ) } ).Ptr(), Image::BlackBlankImageColor );
	const CApplied whole = Apply( gray.Ptr(), nullptr, modification.Ptr(), 0 );
	EXPECT_EQ( whole.Steps(), 3 );
	cv::Mat expected = pixels.clone();
	// The rectangle (5, 6, 9, 10) excludes its right and bottom edges, so it covers 4 x 4 pixels.
	// Black is 255 on gray pages as well.
	expected( cv::Rect( 5, 6, 4, 4 ) ).setTo( 255 );
	EXPECT_TRUE( SameMat( ImageMat( whole.Image.Ptr() ), expected ) );
	// A cut moves the regions with the page: its top-left corner goes to (0, 0).
	modification->GetCutRegion()->AssignRect( CRect( 3, 4, 20, 25 ) );
	const CApplied cut = Apply( gray.Ptr(), nullptr, modification.Ptr(), 0 );
	// The size follows from the cut's edges: 20 - 3 = 17 wide and 25 - 4 = 21 high. The cut itself
	// is the fourth step, on top of the three counted before.
	EXPECT_EQ( cut.Size(), CSize( 17, 21 ) );
	EXPECT_EQ( cut.Steps(), 4 );
	EXPECT_EQ( cut.Converter->ForwardPoint( CPoint( 3, 4 ) ), CPoint( 0, 0 ) );
	// The expectation is painted in page coordinates and cropped afterwards, so the painted square
	// at (5, 6) must turn up at (2, 2) in the result.
	EXPECT_TRUE( SameMat( ImageMat( cut.Image.Ptr() ), expected( cv::Rect( 3, 4, 17, 21 ) ) ) );
}

TEST( ApplyImageModificationTest, BlackWhiteReplacementsBecomePainting )
{
	const cv::Mat mask = RandomMask( 40, 30, 64 );
	const CPtr<Image::IImage> blackWhite = BlackWhiteImage( mask );
	const CRect area( 4, 4, 20, 20 );
	// The same area in OpenCV's form, which takes a width and a height: 20 - 4 = 16 for both.
	const cv::Rect cvArea( 4, 4, 16, 16 );
	const struct {
		const char* Name;
		bool Second;
		Image::CBlankImageColor Color;
		// White needs its own mark of -1 because its pixel value, 0, already stands for
		// "unchanged" here; the loop below turns -1 back into 0.
		int Painted; // 0 unchanged, 255 black, -1 white
	} cases[] = {
		{ "first list, black", false, Image::BlackBlankImageColor, 0 },
		{ "second list, white", true, Image::WhiteBlankImageColor, 0 },
		{ "first list, white", false, Image::WhiteBlankImageColor, -1 },
		{ "second list, black", true, Image::BlackBlankImageColor, 255 },
	};
	// The first list recolours black pixels and the second one white pixels. Black over black or
	// white over white changes nothing, while white over black or black over white leaves the
	// whole area in one colour, just as plain painting would.
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CPtr<CImageModification> modification( new CImageModification );
		( c.Second ? modification->GetSecondReplacePaintRegions() : modification->GetReplacePaintRegions() )
			->Add( Rects( { area } ).Ptr(), c.Color, 0 );
		// No reference is needed: the lists are painted or dropped.
		const CApplied applied = Apply( blackWhite.Ptr(), nullptr, modification.Ptr(), 0 );
		cv::Mat expected = mask.clone();
		if( c.Painted != 0 ) {
			expected( cvArea ).setTo( c.Painted == 255 ? 255 : 0 );
		}
		EXPECT_TRUE( SameMat( ImageMat( applied.Image.Ptr() ), expected ) );
	}
}

TEST( ApplyImageModificationTest, TheLeftBandAndTheSampledFill )
{
	const cv::Mat mask = RandomMask( 60, 40, 65 );
	const CPtr<Image::IImage> blackWhite = BlackWhiteImage( mask );
	const CPtr<CImageModification> modification( new CImageModification );
	// The cut starts at x = 20, so there are 20 columns of the page to its left that the band can
	// take up.
	modification->GetCutRegion()->AssignRect( CRect( 20, 10, 50, 30 ) );
	modification->SetFillColor( Image::BlackBlankImageColor );
	// On black-white pages the band takes the modification's colour and no
	// colour is sampled, so flags 32 and 64 together are not checked.
	const int both = Image::AIMF_FillLeftBand | Image::AIMF_SampleOnWhite | Image::AIMF_SampleOnBlack;
	const CApplied band = Apply( blackWhite.Ptr(), nullptr, modification.Ptr(), both );
	// The band widens the result to the page's left edge: 50 columns instead of 50 - 20 = 30. The
	// height stays that of the cut, 30 - 10 = 20.
	EXPECT_EQ( band.Size(), CSize( 50, 20 ) );
	EXPECT_EQ( band.Converter->ForwardPoint( CPoint( 0, 10 ) ), CPoint( 0, 0 ) );
	cv::Mat expected = mask( cv::Rect( 0, 10, 50, 20 ) ).clone();
	// Columns 0 to 19 are the band and carry the fill colour, so the page's own pixels there are
	// lost. From column 20 on the cut's pixels follow unchanged.
	expected( cv::Rect( 0, 0, 20, 20 ) ).setTo( 255 );
	EXPECT_TRUE( SameMat( ImageMat( band.Image.Ptr() ), expected ) );

	// Gray pages sample the fill inside the cut region, on the white or the
	// black of the black-white page when asked.
	const cv::Mat pixels = RandomRaster( 60, 40, CV_8UC1, 66 );
	const CPtr<Image::IImage> gray = RasterImage( pixels );
	const CPtr<Image::IRegion> cut = Rects( { CRect( 20, 10, 50, 30 ) } );
	// The region made from the black-white page covers its black pixels. Subtracting it from the
	// cut leaves the white sample, and intersecting with it leaves the black one.
	const CPtr<Image::IRegion> ink = Services()->CreateRegionFromImage( blackWhite.Ptr() );
	const CPtr<Image::IRegion> onWhite = cut->Clone();
	onWhite->Subtract( ink.Ptr() );
	const CPtr<Image::IRegion> onBlack = cut->Clone();
	onBlack->Intersect( ink.Ptr() );
	const struct {
		int Flags;
		const Image::IRegion* Sample;
	} cases[] = {
		{ Image::AIMF_FillLeftBand, cut.Ptr() },
		{ Image::AIMF_FillLeftBand | Image::AIMF_SampleOnWhite, onWhite.Ptr() },
		{ Image::AIMF_FillLeftBand | Image::AIMF_SampleOnBlack, onBlack.Ptr() },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Flags );
		// The expected colour is measured on the uncut gray page, with the sample region in page
		// coordinates. The modification's own black fill must not appear, since gray pages sample
		// their band colour.
		const Image::CBlankImageColor fill = Image::GetRegionColor( gray.Ptr(), true, c.Sample );
		const CApplied sampled = Apply( gray.Ptr(), blackWhite.Ptr(), modification.Ptr(), c.Flags );
		cv::Mat expectedGray = pixels( cv::Rect( 0, 10, 50, 20 ) ).clone();
		expectedGray( cv::Rect( 0, 0, 20, 20 ) ).setTo( fill.Gray );
		EXPECT_TRUE( SameMat( ImageMat( sampled.Image.Ptr() ), expectedGray ) );
	}
	// Flags 32 and 64 together, or either without the black-white page, are
	// refused where a colour is sampled; flag 16 samples only for shapes.
	EXPECT_INTERNAL_ERROR( Apply( gray.Ptr(), blackWhite.Ptr(), modification.Ptr(), both ) );
	EXPECT_INTERNAL_ERROR( Apply( gray.Ptr(), nullptr, modification.Ptr(), Image::AIMF_FillLeftBand | Image::AIMF_SampleOnWhite ) );
	// Without the band or the shape flag no colour is sampled, so the mix of 32 and 64 passes even
	// with no black-white page. The size is that of the bare cut, 30 x 20.
	EXPECT_EQ( Apply( gray.Ptr(), nullptr, modification.Ptr(), Image::AIMF_SampleOnWhite | Image::AIMF_SampleOnBlack ).Size(), CSize( 30, 20 ) );
	const int shapes = Image::AIMF_SampleFillForShapes | Image::AIMF_SampleOnWhite | Image::AIMF_SampleOnBlack;
	// The cut is still a rectangle here, so it leaves no corners to fill and flag 16 samples
	// nothing. Once the octagon is the cut, the same flags are refused.
	EXPECT_EQ( Apply( gray.Ptr(), nullptr, modification.Ptr(), shapes ).Size(), CSize( 30, 20 ) );
	modification->GetCutRegion()->Assign( Octagon().Ptr() );
	EXPECT_INTERNAL_ERROR( Apply( gray.Ptr(), blackWhite.Ptr(), modification.Ptr(), shapes ) );
	// The octagon reaches past the page: the cut keeps its part inside, whose corner goes to (0, 0).
	const CApplied shape = Apply( gray.Ptr(), nullptr, modification.Ptr(), 0 );
	// The octagon spans x from 10 to 70 and y from 8 to 48, while the page ends at 60 and 40. What
	// remains is 60 - 10 = 50 by 40 - 8 = 32.
	EXPECT_EQ( shape.Size(), CSize( 50, 32 ) );
	EXPECT_EQ( shape.Converter->ForwardPoint( CPoint( 10, 8 ) ), CPoint( 0, 0 ) );
}

TEST( ApplyImageModificationTest, ScalesStretchUnlessEqual )
{
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 67 ) );
	const CPtr<CImageModification> modification( new CImageModification );
	// The scale is 2/2, which equals 1 though it is not written so. No stretch may run, and the
	// count stays at the three steps of an empty modification.
	modification->SetScale( Twk::rational( 2, 2 ) );
	const CApplied same = Apply( gray.Ptr(), nullptr, modification.Ptr(), 0 );
	EXPECT_EQ( same.Size(), CSize( 40, 30 ) );
	EXPECT_EQ( same.Steps(), 3 );
	modification->SetScale( Twk::rational( 3, 2 ) );
	modification->SetStretchMethod( 1 );
	const CApplied stretched = Apply( gray.Ptr(), nullptr, modification.Ptr(), 0 );
	// A scale of 3/2 turns 40 x 30 into 60 x 45 and adds the stretch as the fourth step.
	EXPECT_EQ( stretched.Size(), CSize( 60, 45 ) );
	EXPECT_EQ( stretched.Steps(), 4 );
	// Method 1 is handed to the direct stretch too, so the comparison also shows that the
	// modification's stretch method is passed on.
	EXPECT_TRUE( SameMat( ImageMat( stretched.Image.Ptr() ),
		ImageMat( Image::StretchImageByFactor( gray.Ptr(), 1.5, 1, nullptr ).Ptr() ) ) );
}

// A modification with something in every list, in the coordinates of a 120 x 90 page.
CPtr<CImageModification> Edits()
{
	const CPtr<CImageModification> modification( new CImageModification );
	modification->GetCutRegion()->Assign( Octagon().Ptr() );
	// The rectangle joins the octagon at its lower edge, y = 48. The union is bounded by (10, 8,
	// 90, 70) but does not fill that box, so the fill colour shows in the result.
	modification->GetCutRegion()->Unite( CRect( 30, 48, 90, 70 ) );
	modification->SetFillColor( Image::BlankImageColorFromRgb( 0, 0, 0 ) );
	// It starts left of the cut and overlaps the first paint region in rows 20 to 24. Painting and
	// inverting in the other order would give different pixels there.
	modification->GetInversionRegion()->AssignRect( CRect( 0, 20, 40, 30 ) );
	modification->GetPaintRegions()->Add( Rects( { CRect( 15, 15, 35, 25 ) } ).Ptr(), Image::BlackBlankImageColor );
	modification->GetPaintRegions()->Add( Rects( { CRect( 50, 40, 60, 60 ) } ).Ptr(), Image::BlankImageColorFromRgb( 200, 100, 50 ) );
	modification->GetReplacePaintRegions()->Add( Rects( { CRect( 40, 10, 70, 30 ) } ).Ptr(), Image::WhiteBlankImageColor, 0 );
	modification->GetSecondReplacePaintRegions()->Add( Rects( { CRect( 20, 30, 45, 50 ) } ).Ptr(), Image::BlackBlankImageColor, 0 );
	// The last argument tells the two items apart: in the expected steps below, 0 removes black
	// specks and 1 removes white ones.
	modification->GetRegionsWithGarbage()->Add( Rects( { CRect( 0, 0, 120, 90 ) } ).Ptr(), 3, 0 );
	modification->GetRegionsWithGarbage()->Add( Rects( { CRect( 30, 30, 80, 60 ) } ).Ptr(), 2, 1 );
	modification->SetScale( Twk::rational( 3, 4 ) );
	return modification;
}

TEST( ApplyImageModificationTest, SeededPagesEqualTheStepsOneByOne )
{
	const CPtr<CImageModification> modification = Edits();
	// A copy taken before any call, so the expected regions do not depend on the modification
	// staying unchanged while it is applied.
	const CPtr<Image::IRegion> cut = modification->GetCutRegion()->Clone();
	const CRect bounds = cut->GetBoundingRect();
	const int dx = -bounds.left;
	const int dy = -bounds.top;
	// Brings a region into the coordinates of the cut page. The intersection has to come first,
	// because the cut is still in page coordinates: the inversion (0, 20, 40, 30) is cut to (10,
	// 20, 40, 30) and then moved by (-10, -8) to (0, 12, 30, 22).
	const auto inCut = [&]( const Image::IRegion* region ) {
		CPtr<Image::IRegion> copy = region->Clone();
		copy->Intersect( cut.Ptr() );
		copy->Offset( dx, dy );
		return copy;
	};
	const Image::CBlankImageColor fill = modification->GetFillColor();
	const Image::IPaintRegions* paint = modification->GetPaintRegions();
	const Image::IReplacePaintRegion* first = modification->GetReplacePaintRegions()->GetAt( 0 );
	const Image::IReplacePaintRegion* second = modification->GetSecondReplacePaintRegions()->GetAt( 0 );
	for( const unsigned seed : { 70u, 71u } ) {
		SCOPED_TRACE( seed );
		const cv::Mat mask = RandomMask( 120, 90, seed, 80 );
		const CPtr<Image::IImage> blackWhite = BlackWhiteImage( mask );
		// A seed of its own keeps the colours independent of the mask, so the replacements hit
		// pixels of varied colours.
		const CPtr<Image::IImage> color = RasterImage( RandomRaster( 120, 90, CV_8UC3, seed + 10 ) );

		// The colour page: cut, paint, invert, the two replacements after the
		// black-white page cut alike, the stretch.
		const CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 120, 90 ) );
		CPtr<Image::IImage> expected = Image::Cut( color.Ptr(), cut.Ptr(), fill, chain.Ptr() );
		// The paint items are rebuilt in cut coordinates, in their list order. The black-white
		// half of the loop appends to the same list later, so it must not be reused for colour
		// pages after that.
		const CPtr<Image::IPaintRegions> moved = Twk::CreateObject<Image::IPaintRegions>( u"Image.PaintRegions" );
		for( int i = 0; i < paint->GetCount(); i++ ) {
			moved->Add( inCut( paint->GetAt( i )->GetRegion() ).Ptr(), paint->GetAt( i )->GetColor() );
		}
		expected = Image::PaintImage( expected.Ptr(), moved.Ptr(), nullptr );
		// The inversion follows the painting, so where the two overlap the painted colour is
		// inverted as well.
		expected = Image::InvertImage( expected.Ptr(), inCut( modification->GetInversionRegion() ).Ptr(), nullptr );
		// The reference goes through the same cut as the colour page, so that a pixel (x, y) means
		// the same place in both. Its fill is white and not the modification's black, so nothing
		// outside the shape counts as ink.
		const CPtr<Image::IImage> reference = Image::Cut( blackWhite.Ptr(), cut.Ptr(), Image::WhiteBlankImageColor, nullptr );
		const cv::Mat referenceMask = ImageMat( reference.Ptr() );
		cv::Mat pixels = ImageMat( expected.Ptr() );
		// Does a replacement pixel by pixel: a pixel inside the region takes the item's colour if
		// its reference pixel has the wanted kind. The choice rests on the reference alone and
		// never on colours written by an earlier replacement.
		const auto replace = [&]( const Image::IReplacePaintRegion* item, bool whereBlack ) {
			const CPtr<Image::IRegion> region = inCut( item->GetRegion() );
			const Image::CRGBColor c = item->GetColor().Rgb;
			for( int y = 0; y < pixels.rows; y++ ) {
				for( int x = 0; x < pixels.cols; x++ ) {
					if( region->ContainsPoint( CPoint( x, y ) ) && ( referenceMask.at<uint8_t>( y, x ) != 0 ) == whereBlack ) {
						// OpenCV keeps colour pixels as blue, green, red, hence this order.
						pixels.at<cv::Vec3b>( y, x ) = cv::Vec3b( c.Blue, c.Green, c.Red );
					}
				}
			}
		};
		replace( first, true );
		replace( second, false );
		// The stretch comes last, since the regions and the reference are in unscaled coordinates.
		// Factor 0.75 is the scale 3/4, and method 0 matches a modification whose stretch method
		// was not set.
		expected = Image::StretchImageByFactor( RasterImage( pixels ).Ptr(), 0.75, 0, nullptr );
		const CApplied applied = Apply( color.Ptr(), blackWhite.Ptr(), modification.Ptr(), 0 );
		EXPECT_TRUE( SameMat( ImageMat( applied.Image.Ptr() ), ImageMat( expected.Ptr() ) ) );
		// Cut, paint, inversion, two replacements, stretch.
		EXPECT_EQ( applied.Steps(), 6 );
		// The cut's corner (10, 8) goes to (0, 0), a point that the scaling leaves in place.
		EXPECT_EQ( applied.Converter->ForwardPoint( bounds.TopLeft() ), CPoint( 0, 0 ) );
		EXPECT_EQ( applied.Converter->GetResultSize(), applied.Size() );

		// The black-white page: cut, isolated points, painting with the
		// first list's white and the second list's black items, inversion,
		// the specks (the second item's white ones on the inverted page), the stretch.
		CPtr<Image::IImage> page = Image::Cut( blackWhite.Ptr(), cut.Ptr(), fill, nullptr );
		const CPtr<Image::IIsolatedPointsRemovalParams> points =
			Twk::CreateObject<Image::IIsolatedPointsRemovalParams>( u"Image.IsolatedPointsRemovalParams" );
		page = Image::ApplyAlgorithm( page.Ptr(), Image::CreateAlgorithm( u"Image.IsolatedPointsFilter", points.Ptr() ).Ptr(), nullptr );
		// Both items would really change pixels on a black-white page, white over black and black
		// over white, so they join the two ordinary paint items and are drawn after them.
		moved->Add( inCut( first->GetRegion() ).Ptr(), first->GetColor() );
		moved->Add( inCut( second->GetRegion() ).Ptr(), second->GetColor() );
		page = Image::PaintImage( page.Ptr(), moved.Ptr(), nullptr );
		page = Image::InvertImage( page.Ptr(), inCut( modification->GetInversionRegion() ).Ptr(), nullptr );
		const Image::IRegionsWithGarbage* garbage = modification->GetRegionsWithGarbage();
		page = Image::RemoveGarbage( page.Ptr(), inCut( garbage->GetAt( 0 )->GetRegion() ).Ptr(), 3, nullptr );
		// The removal works on black specks. Inverting the page turns white specks into black ones
		// for it, and the second inversion restores the page; hence three steps for one item.
		page = Image::InvertImage( page.Ptr(), nullptr, nullptr );
		page = Image::RemoveGarbage( page.Ptr(), inCut( garbage->GetAt( 1 )->GetRegion() ).Ptr(), 2, nullptr );
		page = Image::InvertImage( page.Ptr(), nullptr, nullptr );
		page = Image::StretchImageByFactor( page.Ptr(), 0.75, 0, nullptr );
		const CApplied bw = Apply( blackWhite.Ptr(), nullptr, modification.Ptr(), Image::AIMF_RemoveIsolatedPoints );
		EXPECT_TRUE( SameMat( ImageMat( bw.Image.Ptr() ), ImageMat( page.Ptr() ) ) );
		// Cut, isolated points, paint, inversion, two replacements, three
		// steps per white-speck item and one per black one, stretch.
		EXPECT_EQ( bw.Steps(), 11 );
		EXPECT_EQ( bw.Converter->ForwardPoint( bounds.TopLeft() ), CPoint( 0, 0 ) );
		// The modification itself is only read.
		EXPECT_EQ( modification->GetPaintRegions()->GetCount(), 2 );
		EXPECT_EQ( modification->GetCutRegion()->GetBoundingRect(), bounds );
		EXPECT_EQ( modification->GetReplacePaintRegions()->GetCount(), 1 );
	}
}

TEST( ApplyImageModificationTest, IsolatedPointsLeaveLoneWhitePixels )
{
	// A lone black pixel goes, a lone white pixel in a black block stays.
	cv::Mat mask = cv::Mat::zeros( 20, 20, CV_8UC1 );
	mask.at<uint8_t>( 3, 3 ) = 255;
	mask( cv::Rect( 10, 10, 5, 5 ) ).setTo( 255 );
	// The hole lies in the middle of the 5 x 5 block, with black on all sides, so it is the exact
	// inverse of the lone pixel at (3, 3).
	mask.at<uint8_t>( 12, 12 ) = 0;
	const CPtr<CImageModification> modification( new CImageModification );
	const CApplied applied = Apply( BlackWhiteImage( mask ).Ptr(), nullptr, modification.Ptr(), Image::AIMF_RemoveIsolatedPoints );
	cv::Mat expected = mask.clone();
	expected.at<uint8_t>( 3, 3 ) = 0;
	EXPECT_TRUE( SameMat( ImageMat( applied.Image.Ptr() ), expected ) );
	// On other kinds the flag does nothing.
	const cv::Mat pixels = RandomRaster( 20, 20, CV_8UC1, 72 );
	// The same flag and modification on a gray page must leave every pixel as it was.
	EXPECT_TRUE( SameMat( ImageMat( Apply( RasterImage( pixels ).Ptr(), nullptr, modification.Ptr(), Image::AIMF_RemoveIsolatedPoints ).Image.Ptr() ),
		pixels ) );
}

} // namespace
