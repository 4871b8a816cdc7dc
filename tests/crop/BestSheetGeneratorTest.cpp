// The best-sheet generator: empty lists, one candidate a side, lines that do
// not meet, the twenty best, the limit of taken combinations, the aspect
// setting ignored, the 64 best candidates of a long list, images 1 and 0
// pixels wide, and seeded sheets among distractors beside a brute force.
#include "image/crop/BestSheetGenerator.h"

#include "image/crop/SheetCropGeometryEstimator.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetCropWeightsEstimator.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/crop/SheetScoreModel.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using namespace CropTests;
using Image::CBestSheetGenerator;
using Image::ISheetHypothesisNew;
using Curves = Twk::CArray<Twk::CPtr<IImageCurve>>;
using Hypotheses = Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>;

const Twk::CSize PageSize( 640, 480 );

Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> Params()
{
	return new Image::CSheetCropHypotesesEstimatorParamsNew;
}

Twk::CPtr<Image::IImage> Blank( const Twk::CSize& size = PageSize )
{
	return TransformTests::RasterImage( cv::Mat( size.cy, size.cx, CV_8UC1, cv::Scalar( 30 ) ) );
}

// An image that has only a size, any size.
class CSizeOnlyImage : public Image::IImage {
public:
	explicit CSizeOnlyImage( const Twk::CSize& size ) : size( size ) {}
	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override
	{
		return Image::GetImageInfoEditor()->CreateImageInfo( size.cx, size.cy, 300, 300 );
	}
	Image::TImageColorType GetColorType() const override { return Image::ICT_Gray; }
	Twk::CPtr<Image::IImageReader> GetImageReader() override { throw std::logic_error( "no pixels" ); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { throw std::logic_error( "no pixels" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	Twk::CSize size;
};

Twk::CPtr<IImageCurve> Straight( const CPoint& a, const CPoint& b )
{
	Twk::CPtr<IImageCurve> curve;
	Image::CreateStraightCurve( curve, a, b );
	return curve;
}

struct CSides {
	Curves Left;
	Curves Right;
	Curves Top;
	Curves Bottom;
};

// The sides of the rectangle (x0, y0) to (x1, y1) with runs of weight. Every
// quadrangle is measured against a portrait sheet of 1.5, so the sheets of
// the tests stand upright: Sheet is 240 x 360 on the 640 x 480 page.
CSides Frame( int x0, int y0, int x1, int y1, uint8_t weight = 150 )
{
	return { { WeightedRun( CPoint( x0, y0 ), CPoint( x0, y1 ), weight ) }, { WeightedRun( CPoint( x1, y0 ), CPoint( x1, y1 ), weight ) },
		{ WeightedRun( CPoint( x0, y0 ), CPoint( x1, y0 ), weight ) }, { WeightedRun( CPoint( x0, y1 ), CPoint( x1, y1 ), weight ) } };
}

CSides Sheet( uint8_t weight = 150 )
{
	return Frame( 200, 60, 440, 420, weight );
}

Hypotheses Generated( CBestSheetGenerator& generator, const CSides& sides, Image::ISheetCropHypotesesEstimatorParamsNew* params = nullptr,
	Image::IImage* image = nullptr )
{
	const auto blank = Blank();
	const auto defaults = Params();
	generator.Initialize( image != nullptr ? image : blank.Ptr(), sides.Left, sides.Right, sides.Top, sides.Bottom,
		params != nullptr ? params : defaults.Ptr() );
	Hypotheses result;
	generator.Generate( result );
	return result;
}

// Left, right, top, bottom.
std::array<IImageCurve*, 4> SideCurves( const ISheetHypothesisNew& h )
{
	Twk::CPtr<IImageCurve> curves[4];
	h.GetLeftSide( curves[0] );
	h.GetRightSide( curves[1] );
	h.GetTopSide( curves[2] );
	h.GetBottomSide( curves[3] );
	return { curves[0].Ptr(), curves[1].Ptr(), curves[2].Ptr(), curves[3].Ptr() };
}

// Every combination scored with estimators set up as the generator's are.
struct CBruteForce {
	struct CScored {
		double Score;
		std::array<CPoint, 4> Corners;
		Image::CSheetGeometryInfo Info;
	};
	// By left, right, top, bottom curve.
	std::map<std::array<IImageCurve*, 4>, CScored> Scores;

	CBruteForce( const CSides& sides, const Image::ISheetCropHypotesesEstimatorParamsNew& params, const Twk::CSize& size )
	{
		Image::CSheetCropGeometrySettings settings;
		settings.FullAreaRatio = params.GetFullScoreAreaRatio();
		settings.ZeroAreaRatio = params.GetZeroScoreAreaRatio();
		settings.FullSideRatio = params.GetFullScoreSideRatio();
		settings.ZeroSideRatio = params.GetZeroScoreSideRatio();
		settings.MinFullAngle = 65.0;
		settings.MinZeroAngle = 45.0;
		settings.MaxFullAngle = 120.0;
		settings.MaxZeroAngle = 145.0;
		settings.MaxSidesAngle = 100.0;
		Image::CSheetCropGeometryEstimator geometry;
		geometry.Load( settings, size );
		geometry.SetAspectRatio( 1.5, 0 );
		Image::CSheetCropWeightsEstimator weights;
		weights.Initialize( params.GetOutsideWeightPenalty(), params.GetWeightLift() * params.GetBorderSideWeightFactor() * 255 );
		std::map<IImageCurve*, Twk::CPtr<Image::CCurveCumulativeWeights>> built;
		for( const Curves* list : { &sides.Left, &sides.Right, &sides.Top, &sides.Bottom } ) {
			for( const auto& curve : *list ) {
				Twk::CPtr<Image::CCurveCumulativeWeights> w = new Image::CCurveCumulativeWeights;
				w->SetLift( params.GetWeightLift() );
				w->Build( curve.Ptr(), size );
				built[curve.Ptr()] = w;
			}
		}
		const auto point = []( const cv::Point& p ) { return CPoint( p.x, p.y ); };
		for( const auto& l : sides.Left ) {
			for( const auto& r : sides.Right ) {
				for( const auto& t : sides.Top ) {
					for( const auto& b : sides.Bottom ) {
						const auto tl = ModelCorner( *t, *l );
						const auto tr = ModelCorner( *t, *r );
						const auto bl = ModelCorner( *b, *l );
						const auto br = ModelCorner( *b, *r );
						if( !tl || !tr || !bl || !br ) {
							continue;
						}
						CScored scored{ 0, { point( *tl ), point( *tr ), point( *bl ), point( *br ) }, {} };
						geometry.SetCorners( scored.Corners[0], scored.Corners[1], scored.Corners[2], scored.Corners[3] );
						geometry.GetGeometryInfo( scored.Info );
						const double w = weights.ScoreQuadrangle( *built[l.Ptr()], *built[r.Ptr()], *built[t.Ptr()], *built[b.Ptr()],
							scored.Corners[0], scored.Corners[1], scored.Corners[2], scored.Corners[3] );
						scored.Score = std::max( geometry.GetScore(), 0.0 ) * w;
						Scores[{ l.Ptr(), r.Ptr(), t.Ptr(), b.Ptr() }] = scored;
					}
				}
			}
		}
	}

	// The positive scores, largest first, at most count.
	std::vector<double> Best( size_t count ) const
	{
		std::vector<double> best;
		for( const auto& [key, scored] : Scores ) {
			if( scored.Score > 0 ) {
				best.push_back( scored.Score );
			}
		}
		std::sort( best.rbegin(), best.rend() );
		best.resize( std::min( best.size(), count ) );
		return best;
	}
};

// The result is the brute force's best: the same scores in decreasing
// order, each hypothesis the combination of its sides (equal scores may
// come in either order, and either of them may fill the last place).
void ExpectBruteForce( const Hypotheses& result, const CSides& sides, const Image::ISheetCropHypotesesEstimatorParamsNew& params,
	const Twk::CSize& size = PageSize )
{
	const CBruteForce brute( sides, params, size );
	const std::vector<double> best = brute.Best( CBestSheetGenerator::MaxResultCount );
	ASSERT_EQ( result.size(), best.size() );
	for( size_t i = 0; i < result.size(); i++ ) {
		SCOPED_TRACE( i );
		EXPECT_DOUBLE_EQ( result[i]->GetConfidence(), best[i] );
		const auto found = brute.Scores.find( SideCurves( *result[i] ) );
		ASSERT_NE( found, brute.Scores.end() );
		EXPECT_EQ( found->second.Score, result[i]->GetConfidence() );
		EXPECT_EQ( found->second.Corners, Corners( *result[i] ) );
		Image::CSheetGeometryInfo info;
		result[i]->GetGeometryInfo( info );
		EXPECT_EQ( info, found->second.Info );
	}
}

} // namespace

TEST( BestSheetGeneratorTest, EmptyListGivesNothing )
{
	const CSides frame = Sheet();
	for( int empty = 0; empty < 4; empty++ ) {
		SCOPED_TRACE( empty );
		CSides sides = frame;
		Curves* lists[] = { &sides.Left, &sides.Right, &sides.Top, &sides.Bottom };
		lists[empty]->clear();
		CBestSheetGenerator generator;
		Hypotheses result;
		result.push_back( new Image::CSheetHypotesisNew );
		const Hypotheses before = result;
		const auto blank = Blank();
		const auto params = Params();
		generator.Initialize( blank.Ptr(), sides.Left, sides.Right, sides.Top, sides.Bottom, params.Ptr() );
		generator.Generate( result );
		EXPECT_EQ( result.size(), 1u );
		EXPECT_EQ( result[0], before[0] );
		EXPECT_EQ( generator.GetTakenCount(), 0 );
		EXPECT_EQ( generator.GetScoredCount(), 0 );
	}
}

TEST( BestSheetGeneratorTest, OneCandidateASide )
{
	const auto params = Params();
	// The frame of a sheet: one combination, scored and returned.
	{
		const CSides sides = Sheet();
		CBestSheetGenerator generator;
		const Hypotheses result = Generated( generator, sides );
		EXPECT_EQ( generator.GetTakenCount(), 1 );
		EXPECT_EQ( generator.GetScoredCount(), 1 );
		ASSERT_EQ( result.size(), 1u );
		const std::array<CPoint, 4> expected{ CPoint( 200, 60 ), CPoint( 440, 60 ), CPoint( 200, 420 ), CPoint( 440, 420 ) };
		EXPECT_EQ( Corners( *result[0] ), expected );
		const std::array<IImageCurve*, 4> curves{ sides.Left[0].Ptr(), sides.Right[0].Ptr(), sides.Top[0].Ptr(), sides.Bottom[0].Ptr() };
		EXPECT_EQ( SideCurves( *result[0] ), curves );
		// Right angles, an upright sheet of 1.5: geometry 1. Each side is
		// covered exactly by its n + 1 points, lifted to 150 (1 - 0.56) +
		// 255 0.56; the first point's bin lies outside the span (penalty 1.5).
		const double lifted = 150 * 0.44 + 255 * 0.56;
		const double vertical = lifted * ( 360 - 1.5 ) / 360;
		const double horizontal = lifted * ( 240 - 1.5 ) / 240;
		EXPECT_NEAR( result[0]->GetConfidence(), 2 * vertical + 2 * horizontal, 1e-9 );
		Image::CSheetGeometryInfo info;
		result[0]->GetGeometryInfo( info );
		EXPECT_DOUBLE_EQ( info.CornerAngles[0], 90.0 );
		EXPECT_DOUBLE_EQ( info.AreaRatio, 240.0 * 360 / ( 640 * 480 ) );
		ExpectBruteForce( result, sides, *params );
		// The candidates' values are their weights between their own corners.
		for( int side = 0; side < 4; side++ ) {
			ASSERT_EQ( generator.GetCandidates( side ).size(), 1u );
			EXPECT_NEAR( generator.GetCandidates( side )[0].Value, side < 2 ? vertical : horizontal, 1e-9 );
		}
	}
	// A left side far from its corners supports nothing: scored, not returned.
	{
		CSides sides = Sheet();
		sides.Left[0] = WeightedRun( CPoint( 200, 430 ), CPoint( 200, 470 ) );
		CBestSheetGenerator generator;
		Hypotheses result = Generated( generator, sides );
		EXPECT_TRUE( result.empty() );
		// Its value is 0, so the bound is the other three values; the one
		// combination is taken.
		EXPECT_EQ( generator.GetCandidates( 0 )[0].Value, 0.0 );
		EXPECT_EQ( generator.GetTakenCount(), 1 );
		EXPECT_EQ( generator.GetScoredCount(), 1 );
	}
	// Sheets the geometry rejects: too flat (area 2 %) and lying on its side.
	for( const CSides& sides : { Frame( 100, 200, 540, 222 ), Frame( 80, 120, 440, 360 ) } ) {
		CBestSheetGenerator generator;
		EXPECT_TRUE( Generated( generator, sides ).empty() );
		EXPECT_EQ( generator.GetScoredCount(), 1 );
	}
}

TEST( BestSheetGeneratorTest, LinesThatDoNotMeetMakeNoCorner )
{
	// The second top line is vertical, parallel to the left and right ones:
	// it makes no corner, so its value is 0, and its combination is taken
	// but not scored.
	CSides sides = Sheet();
	const auto parallel = WeightedRun( CPoint( 300, 60 ), CPoint( 300, 120 ), 255 );
	sides.Top.push_back( parallel );
	CBestSheetGenerator generator;
	const Hypotheses result = Generated( generator, sides );
	ASSERT_EQ( result.size(), 1u );
	EXPECT_EQ( SideCurves( *result[0] )[2], sides.Top[0].Ptr() );
	EXPECT_EQ( generator.GetTakenCount(), 2 );
	EXPECT_EQ( generator.GetScoredCount(), 1 );
	const auto& tops = generator.GetCandidates( 2 );
	ASSERT_EQ( tops.size(), 2u );
	EXPECT_EQ( tops[1].Curve, parallel );
	EXPECT_EQ( tops[1].Value, 0.0 );

	// Near-parallel lines that cross beyond the int32 plane have no corner
	// either: the left line leans by 1 in 2^31 - 1 against a vertical top.
	CSides far = Sheet();
	Twk::CArray<CCurvePoint> points{ MakePoint( CPoint( 0, INT_MIN / 2 ) ), MakePoint( CPoint( 1, INT_MAX / 2 ) ) };
	far.Top.push_back( WeightedRun( CPoint( 300, 60 ), CPoint( 300, 120 ), 255 ) );
	far.Left.push_back( MakeCurve( points, { CPoint( 0, INT_MIN / 2 ), CPoint( 1, INT_MAX / 2 ) } ) );
	CBestSheetGenerator farGenerator;
	const Hypotheses farResult = Generated( farGenerator, far );
	for( const auto& h : farResult ) {
		for( const CPoint& corner : Corners( *h ) ) {
			EXPECT_LT( std::abs( corner.x ), 100000 );
			EXPECT_LT( std::abs( corner.y ), 100000 );
		}
	}
	ASSERT_FALSE( farResult.empty() );
	EXPECT_EQ( SideCurves( *farResult[0] )[0], far.Left[0].Ptr() );
}

TEST( BestSheetGeneratorTest, KeepsTheTwentyBest )
{
	// Four candidates a side around a sheet, shifted by up to 9 px: 256
	// combinations, many of them positive.
	CSides sides;
	for( int i = 0; i < 4; i++ ) {
		const int d = 3 * i;
		sides.Left.push_back( WeightedRun( CPoint( 200 - d, 40 ), CPoint( 200 - d, 440 ), uint8_t( 250 - 20 * i ) ) );
		sides.Right.push_back( WeightedRun( CPoint( 440 + d, 40 ), CPoint( 440 + d, 440 ), uint8_t( 240 - 20 * i ) ) );
		sides.Top.push_back( WeightedRun( CPoint( 180, 60 - d ), CPoint( 460, 60 - d ), uint8_t( 230 - 20 * i ) ) );
		sides.Bottom.push_back( WeightedRun( CPoint( 180, 420 + d ), CPoint( 460, 420 + d ), uint8_t( 220 - 20 * i ) ) );
	}
	const auto params = Params();
	CBestSheetGenerator generator;
	const Hypotheses result = Generated( generator, sides, params.Ptr() );
	ASSERT_EQ( result.size(), 20u );
	for( size_t i = 1; i < result.size(); i++ ) {
		EXPECT_GE( result[i - 1]->GetConfidence(), result[i]->GetConfidence() );
	}
	ExpectBruteForce( result, sides, *params );
	EXPECT_GT( CBruteForce( sides, *params, PageSize ).Best( 1000 ).size(), 40u );
	// The bound stopped the search early.
	EXPECT_LT( generator.GetTakenCount(), 256 );

	// A second Generate gives the same; a second Initialize replaces all.
	Hypotheses again;
	generator.Generate( again );
	ASSERT_EQ( again.size(), result.size() );
	for( size_t i = 0; i < again.size(); i++ ) {
		EXPECT_EQ( again[i]->GetConfidence(), result[i]->GetConfidence() );
		EXPECT_EQ( Corners( *again[i] ), Corners( *result[i] ) );
	}
	const CSides frame = Sheet();
	const Hypotheses replaced = Generated( generator, frame, params.Ptr() );
	ASSERT_EQ( replaced.size(), 1u );
	EXPECT_EQ( generator.GetCandidates( 0 ).size(), 1u );
	EXPECT_EQ( SideCurves( *replaced[0] )[0], frame.Left[0].Ptr() );
}

TEST( BestSheetGeneratorTest, ScoresNoMoreThanFiveHundred )
{
	// The sheet's sides are weak; every other candidate is strong but on the
	// wrong side of its opposite (left ones right of the sheet, top ones
	// below it...), so every combination but the sheet's is rejected, and
	// the sheet's has the lowest bound of all.
	const auto sides = [&]( int distractors ) {
		CSides s = Sheet( 120 );
		for( int i = 0; i < distractors; i++ ) {
			s.Left.push_back( WeightedRun( CPoint( 460 + 8 * i, 60 ), CPoint( 460 + 8 * i, 420 ), 255 ) );
			s.Right.push_back( WeightedRun( CPoint( 20 + 8 * i, 60 ), CPoint( 20 + 8 * i, 420 ), 255 ) );
			s.Top.push_back( WeightedRun( CPoint( 200, 430 + 6 * i ), CPoint( 440, 430 + 6 * i ), 255 ) );
			s.Bottom.push_back( WeightedRun( CPoint( 200, 8 + 6 * i ), CPoint( 440, 8 + 6 * i ), 255 ) );
		}
		return s;
	};
	const struct {
		int Distractors;
		int Taken;
		size_t Found;
	} cases[] = {
		{ 3, 256, 1 }, // 4^4 combinations: all taken, the sheet last
		{ 4, 500, 0 }, // 5^4 = 625: the sheet would come at 625
		{ 7, 500, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Distractors );
		CBestSheetGenerator generator;
		const CSides s = sides( c.Distractors );
		const Hypotheses result = Generated( generator, s );
		EXPECT_EQ( generator.GetTakenCount(), c.Taken );
		EXPECT_EQ( generator.GetScoredCount(), c.Taken );
		ASSERT_EQ( result.size(), c.Found );
		if( c.Found == 1 ) {
			const std::array<CPoint, 4> expected{ CPoint( 200, 60 ), CPoint( 440, 60 ), CPoint( 200, 420 ), CPoint( 440, 420 ) };
			EXPECT_EQ( Corners( *result[0] ), expected );
		}
	}
}

TEST( BestSheetGeneratorTest, MeasuresEverySheetAgainstOneAspectRatio )
{
	// A sheet on its side (360 x 240) is out of the upright 1.5's range
	// whatever the parameters ask; the upright one is in.
	const auto defaults = Params();
	for( const auto& sides : { Frame( 80, 120, 440, 360 ), Sheet() } ) {
		CBestSheetGenerator plain;
		const Hypotheses expected = Generated( plain, sides, defaults.Ptr() );
		for( const auto& [ratio, orientation] : { std::pair{ 1.5, 1 }, std::pair{ 1.5, 0 }, std::pair{ 3.0, 2 } } ) {
			const auto params = Params();
			params->SetAspectRatio( ratio );
			params->SetAspectRatioOrientation( orientation );
			CBestSheetGenerator generator;
			const Hypotheses result = Generated( generator, sides, params.Ptr() );
			ASSERT_EQ( result.size(), expected.size() );
			for( size_t i = 0; i < result.size(); i++ ) {
				EXPECT_EQ( result[i]->GetConfidence(), expected[i]->GetConfidence() );
			}
		}
	}
	CBestSheetGenerator wide;
	EXPECT_TRUE( Generated( wide, Frame( 80, 120, 440, 360 ) ).empty() );
	CBestSheetGenerator fitting;
	EXPECT_EQ( Generated( fitting, Sheet() ).size(), 1u );
}

TEST( BestSheetGeneratorTest, ALongListTakesPartWithItsBest64 )
{
	// The sheet's left side is the weakest of the list; the others are
	// strong but right of the right side.
	const auto sides = [&]( int count ) {
		CSides s = Sheet();
		s.Left[0] = WeightedRun( CPoint( 200, 60 ), CPoint( 200, 420 ), 100 );
		for( int i = 1; i < count; i++ ) {
			s.Left.push_back( WeightedRun( CPoint( 450 + i, 60 ), CPoint( 450 + i, 420 ), uint8_t( 200 + i % 50 ) ) );
		}
		return s;
	};
	CBestSheetGenerator generator;
	const Hypotheses all64 = Generated( generator, sides( 64 ) );
	ASSERT_EQ( all64.size(), 1u );
	EXPECT_EQ( generator.GetTakenCount(), 64 );
	const CSides s70 = sides( 70 );
	const Hypotheses of70 = Generated( generator, s70 );
	EXPECT_TRUE( of70.empty() );
	EXPECT_EQ( generator.GetTakenCount(), 64 );
	EXPECT_EQ( generator.GetCandidates( 0 ).size(), 70u );
	EXPECT_EQ( generator.GetCandidates( 0 ).back().Curve, s70.Left[0] );
}

TEST( BestSheetGeneratorTest, NarrowImages )
{
	// One pixel wide: the allowed rectangle runs from x 0 to 1; the frame of
	// the image is measured (and is no upright sheet of 1.5).
	{
		const auto image = Blank( Twk::CSize( 1, 480 ) );
		const CSides sides{ { Straight( CPoint( 0, 0 ), CPoint( 0, 480 ) ) }, { Straight( CPoint( 1, 0 ), CPoint( 1, 480 ) ) },
			{ Straight( CPoint( 0, 0 ), CPoint( 1, 0 ) ) }, { Straight( CPoint( 0, 480 ), CPoint( 1, 480 ) ) } };
		CBestSheetGenerator generator;
		const Hypotheses result = Generated( generator, sides, nullptr, image.Ptr() );
		EXPECT_EQ( generator.GetScoredCount(), 1 );
		EXPECT_TRUE( result.empty() );
		for( int side = 0; side < 4; side++ ) {
			EXPECT_NEAR( generator.GetCandidates( side )[0].Value, 0.56 * 0.644 * 255, 1e-9 );
		}
	}
	// No width: the weights need no bins for straight top and bottom lines,
	// but the geometry has no allowed rectangle.
	{
		const Twk::CPtr<Image::IImage> image = new CSizeOnlyImage( Twk::CSize( 0, 480 ) );
		const CSides sides{ { WeightedRun( CPoint( 0, 0 ), CPoint( 0, 479 ) ) }, { WeightedRun( CPoint( 1, 0 ), CPoint( 1, 479 ) ) },
			{ Straight( CPoint( 0, 0 ), CPoint( 1, 0 ) ) }, { Straight( CPoint( 0, 479 ), CPoint( 1, 479 ) ) } };
		const auto params = Params();
		CBestSheetGenerator generator;
		generator.Initialize( image.Ptr(), sides.Left, sides.Right, sides.Top, sides.Bottom, params.Ptr() );
		Hypotheses result;
		EXPECT_INTERNAL_ERROR( generator.Generate( result ) );
		EXPECT_TRUE( result.empty() );
	}
}

TEST( BestSheetGeneratorTest, RefusesNulls )
{
	const auto blank = Blank();
	const auto params = Params();
	const CSides sides = Sheet();
	const Curves withNull{ sides.Left[0], nullptr };
	CBestSheetGenerator generator;
	EXPECT_INTERNAL_ERROR( generator.Initialize( nullptr, sides.Left, sides.Right, sides.Top, sides.Bottom, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( generator.Initialize( blank.Ptr(), sides.Left, sides.Right, sides.Top, sides.Bottom, nullptr ) );
	EXPECT_INTERNAL_ERROR( generator.Initialize( blank.Ptr(), sides.Left, sides.Right, withNull, sides.Bottom, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( generator.GetCandidates( 4 ) );
}

TEST( BestSheetGeneratorTest, FindsSeededSheetsAsABruteForceDoes )
{
	std::mt19937 random( 7 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	const auto params = Params();
	int found = 0;
	for( int trial = 0; trial < 40; trial++ ) {
		SCOPED_TRACE( trial );
		// The true sheet: upright, about 240 x 360, a little askew.
		const CPoint tl( uniform( 150, 250 ), uniform( 40, 70 ) );
		const CPoint tr( tl.x + 240 + uniform( -6, 6 ), tl.y + uniform( -6, 6 ) );
		const CPoint bl( tl.x + uniform( -6, 6 ), tl.y + 360 + uniform( -6, 6 ) );
		const CPoint br( tr.x + uniform( -6, 6 ), bl.y + uniform( -6, 6 ) );
		const auto run = [&]( const CPoint& a, const CPoint& b, int low, int high ) {
			Twk::CArray<CCurvePoint> points = RunPoints( a, b );
			for( CCurvePoint& p : points ) {
				p.Weight = uint8_t( uniform( low, high ) );
			}
			return MakeCurve( points, SpreadNodes( points, 3 ) );
		};
		const auto between = [&]( const CPoint& a, const CPoint& b, double t ) {
			return CPoint( int( std::lround( a.x + t * ( b.x - a.x ) ) ), int( std::lround( a.y + t * ( b.y - a.y ) ) ) );
		};
		// A side's list: the edge itself, shorter parallel curves shifted
		// across it and random lines of its direction, shuffled.
		const auto list = [&]( const CPoint& a, const CPoint& b, bool horizontal ) {
			Curves curves{ run( a, b, 150, 255 ) };
			for( int i = uniform( 0, 2 ); i > 0; i-- ) {
				const int shift = uniform( 8, 40 ) * ( uniform( 0, 1 ) != 0 ? 1 : -1 );
				const CPoint offset = horizontal ? CPoint( 0, shift ) : CPoint( shift, 0 );
				const double from = uniform( 0, 40 ) / 100.0;
				const double to = from + uniform( 30, 60 ) / 100.0;
				const CPoint p = between( a, b, from );
				const CPoint q = between( a, b, to );
				curves.push_back( run( CPoint( p.x + offset.x, p.y + offset.y ), CPoint( q.x + offset.x, q.y + offset.y ), 100, 220 ) );
			}
			for( int i = uniform( 0, 1 ); i > 0; i-- ) {
				const CPoint p( uniform( 0, 639 ), uniform( 0, 479 ) );
				const int length = uniform( 60, 300 );
				const int lean = uniform( -length / 3, length / 3 );
				const CPoint q = horizontal ? CPoint( std::min( 639, p.x + length ), std::clamp( p.y + lean, 0, 479 ) )
											: CPoint( std::clamp( p.x + lean, 0, 639 ), std::min( 479, p.y + length ) );
				if( q != p ) {
					curves.push_back( run( p, q, 100, 255 ) );
				}
			}
			std::shuffle( curves.begin(), curves.end(), random );
			return curves;
		};
		const CSides sides{ list( tl, bl, false ), list( tr, br, false ), list( tl, tr, true ), list( bl, br, true ) };
		CBestSheetGenerator generator;
		const Hypotheses result = Generated( generator, sides, params.Ptr() );
		ASSERT_LT( generator.GetTakenCount(), 500 );
		ExpectBruteForce( result, sides, *params );
		ASSERT_FALSE( result.empty() );
		const std::array<CPoint, 4> truth{ tl, tr, bl, br };
		const std::array<CPoint, 4> best = Corners( *result[0] );
		for( int i = 0; i < 4; i++ ) {
			EXPECT_LE( std::abs( best[i].x - truth[i].x ), 1 ) << "corner " << i;
			EXPECT_LE( std::abs( best[i].y - truth[i].y ), 1 ) << "corner " << i;
		}
		found += result.size() > 1 ? 1 : 0;
	}
	// Most trials have rivals.
	EXPECT_GT( found, 20 );
}
