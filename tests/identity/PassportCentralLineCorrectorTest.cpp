// The fold-line corrector: which candidates qualify, which wins, and what a
// correction moves.
#include "image/identity/PassportCentralLineCorrector.h"

#include "tests/identity/PassportFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace PassportTests;
using CropTests::RunCurve;
using Image::CPassportCentralLineCorrector;
using Image::IPassportHypotesis;
using Curves = Twk::CArray<Twk::CPtr<Image::IImageCurve>>;

// Pages left and right of a vertical fold at x = 100 (the first page's right
// side from (100, 0) to (100, 200)), or above and below a horizontal one at
// y = 100 (the first page's bottom from (0, 100) to (200, 100)).
Twk::CPtr<IPassportHypotesis> Spread( int32_t layout, int32_t orientation, double confidence = 0.5 )
{
	const Twk::CPtr<IPassportHypotesis> hypothesis = new Image::CPassportHypotesis;
	hypothesis->SetLayout( layout );
	hypothesis->SetOrientation( orientation );
	hypothesis->SetConfidence( confidence );
	if( layout == 0 ) {
		hypothesis->SetFirstSheet( Sheet( { CPoint( 0, 0 ), CPoint( 200, 0 ), CPoint( 0, 100 ), CPoint( 200, 100 ) }, 0.7 ).Ptr() );
		hypothesis->SetSecondSheet( Sheet( { CPoint( 0, 100 ), CPoint( 200, 100 ), CPoint( 0, 210 ), CPoint( 200, 210 ) } ).Ptr() );
	} else {
		hypothesis->SetFirstSheet( Sheet( { CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 0, 200 ), CPoint( 100, 200 ) }, 0.7 ).Ptr() );
		hypothesis->SetSecondSheet( Sheet( { CPoint( 100, 0 ), CPoint( 210, 0 ), CPoint( 100, 200 ), CPoint( 210, 200 ) } ).Ptr() );
	}
	return hypothesis;
}

Twk::CPtr<Image::IImageCurve> Line( CPoint a, CPoint b )
{
	return RunCurve( a, b );
}

TEST( PassportCentralLineCorrectorTest, WhichCandidatesQualify )
{
	const CPassportCentralLineCorrector corrector;
	struct CCase {
		const char* Name;
		int32_t Layout;
		int32_t Orientation;
		CPoint From;
		CPoint To;
		bool Qualifies;
	};
	// The first page's right side runs down x = 100; d = 100 - x there.
	const CCase cases[] = {
		{ "1 px on the fold side", 1, 0, { 101, 5 }, { 101, 195 }, true },
		{ "20 px on the fold side", 1, 0, { 120, 5 }, { 120, 195 }, true },
		{ "21 px", 1, 0, { 121, 5 }, { 121, 195 }, false },
		{ "on the edge", 1, 0, { 100, 5 }, { 100, 195 }, false },
		{ "inside the first page", 1, 0, { 95, 5 }, { 95, 195 }, false },
		{ "inside, flipped", 1, 1, { 95, 5 }, { 95, 195 }, true },
		{ "fold side, flipped", 1, 3, { 105, 5 }, { 105, 195 }, false },
		{ "ends on both sides", 1, 0, { 95, 5 }, { 105, 195 }, false },
		{ "ends on both sides, flipped", 1, 1, { 95, 5 }, { 105, 195 }, false },
		// Horizontal folds: the first page's bottom runs right along y = 100, d = y - 100.
		{ "horizontal, below the first page", 0, 2, { 5, 104 }, { 195, 104 }, false },
		{ "horizontal, above the bottom", 0, 2, { 5, 96 }, { 195, 96 }, true },
		{ "horizontal, below, flipped", 0, 3, { 5, 104 }, { 195, 104 }, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( corrector.IsFoldLineCandidate( Spread( c.Layout, c.Orientation ).Ptr(), Line( c.From, c.To ).Ptr() ), c.Qualifies );
	}
}

TEST( PassportCentralLineCorrectorTest, AngleLimitIsInclusive )
{
	// No integer vector lies at exactly 5 degrees from the edge: atan (8 / 92)
	// is 4.97 degrees, atan (9 / 92) 5.59 degrees.
	CPassportCentralLineCorrector corrector;
	const auto spread = Spread( 1, 0 );
	EXPECT_TRUE( corrector.IsFoldLineCandidate( spread.Ptr(), Line( CPoint( 105, 0 ), CPoint( 105 + 8, 0 + 92 ) ).Ptr() ) );
	EXPECT_FALSE( corrector.IsFoldLineCandidate( spread.Ptr(), Line( CPoint( 105, 0 ), CPoint( 105 + 9, 0 + 92 ) ).Ptr() ) );
	corrector.MaxAngle = 90;
	EXPECT_TRUE( corrector.IsFoldLineCandidate( spread.Ptr(), Line( CPoint( 105, 0 ), CPoint( 105 + 9, 0 + 92 ) ).Ptr() ) );
}

TEST( PassportCentralLineCorrectorTest, CorrectTakesTheFirstQualifyingCandidate )
{
	const CPassportCentralLineCorrector corrector;
	const auto image = RgbImage( 4, 4, []( int, int ) { return Image::CRGBColor{}; } );
	const auto spread = Spread( 1, 0, 0.375 );
	const auto far = Line( CPoint( 140, 0 ), CPoint( 140, 200 ) );
	const auto first = Line( CPoint( 104, 0 ), CPoint( 104, 200 ) );
	const auto second = Line( CPoint( 110, 0 ), CPoint( 110, 200 ) );
	const auto horizontal = Line( CPoint( 0, 50 ), CPoint( 200, 52 ) );

	// No candidate or one of the fold's direction: the same object.
	EXPECT_EQ( corrector.Correct( image.Ptr(), spread.Ptr(), {} ), spread );
	EXPECT_EQ( corrector.Correct( image.Ptr(), spread.Ptr(), { first } ), spread );
	EXPECT_EQ( corrector.Correct( image.Ptr(), spread.Ptr(), { first, horizontal, horizontal } ), spread );
	EXPECT_EQ( corrector.Correct( image.Ptr(), spread.Ptr(), { far, Line( CPoint( 60, 0 ), CPoint( 60, 200 ) ) } ), spread );

	const auto corrected = corrector.Correct( image.Ptr(), spread.Ptr(), { horizontal, far, first, second } );
	ASSERT_NE( corrected, spread );
	EXPECT_EQ( corrected->GetLayout(), 1 );
	EXPECT_EQ( corrected->GetOrientation(), 0 );
	EXPECT_EQ( corrected->GetConfidence(), 0.375 );
	// The fold corners move onto x = 104; the far corners stay.
	EXPECT_EQ( Corners( *corrected->GetFirstSheet() ), ( std::array{ CPoint( 0, 0 ), CPoint( 104, 0 ), CPoint( 0, 200 ), CPoint( 104, 200 ) } ) );
	EXPECT_EQ( Corners( *corrected->GetSecondSheet() ),
		( std::array{ CPoint( 104, 0 ), CPoint( 210, 0 ), CPoint( 104, 200 ), CPoint( 210, 200 ) } ) );
	// Plain copies: no confidence of their own.
	EXPECT_EQ( corrected->GetFirstSheet()->GetConfidence(), 0.0 );
	// The source is not changed.
	EXPECT_EQ( Corners( *spread->GetFirstSheet() ), Corners( *Spread( 1, 0 )->GetFirstSheet() ) );

	// A horizontal fold moves the first page's bottom and the second page's top.
	const auto across = Spread( 0, 2 );
	const auto moved = corrector.Correct(
		image.Ptr(), across.Ptr(), { Line( CPoint( 0, 130 ), CPoint( 200, 130 ) ), Line( CPoint( 0, 95 ), CPoint( 200, 95 ) ), first } );
	ASSERT_NE( moved, across );
	EXPECT_EQ( Corners( *moved->GetFirstSheet() ), ( std::array{ CPoint( 0, 0 ), CPoint( 200, 0 ), CPoint( 0, 95 ), CPoint( 200, 95 ) } ) );
	EXPECT_EQ( Corners( *moved->GetSecondSheet() ), ( std::array{ CPoint( 0, 95 ), CPoint( 200, 95 ), CPoint( 0, 210 ), CPoint( 200, 210 ) } ) );
}

TEST( PassportCentralLineCorrectorTest, BrokenPreconditions )
{
	const CPassportCentralLineCorrector corrector;
	const auto image = RgbImage( 4, 4, []( int, int ) { return Image::CRGBColor{}; } );
	const auto spread = Spread( 1, 0 );
	const auto line = Line( CPoint( 104, 0 ), CPoint( 104, 200 ) );
	Twk::CPtr<Image::ISheetHypotesis> first;
	Twk::CPtr<Image::ISheetHypotesis> second;
	EXPECT_INTERNAL_ERROR( corrector.Correct( nullptr, spread.Ptr(), { line, line } ) );
	EXPECT_INTERNAL_ERROR( corrector.Correct( image.Ptr(), nullptr, { line, line } ) );
	EXPECT_INTERNAL_ERROR( corrector.IsFoldLineCandidate( nullptr, line.Ptr() ) );
	EXPECT_INTERNAL_ERROR( corrector.IsFoldLineCandidate( spread.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( corrector.CorrectWithLine( nullptr, line.Ptr() ) );
	EXPECT_INTERNAL_ERROR( corrector.CorrectWithLine( spread.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( CPassportCentralLineCorrector::CopyPages( nullptr, first, second ) );
	// A first page whose fold side has one point, and a missing page.
	const auto degenerate = Spread( 1, 0 );
	degenerate->SetFirstSheet( Sheet( { CPoint( 0, 0 ), CPoint( 100, 100 ), CPoint( 0, 200 ), CPoint( 100, 100 ) } ).Ptr() );
	EXPECT_INTERNAL_ERROR( corrector.IsFoldLineCandidate( degenerate.Ptr(), line.Ptr() ) );
	const auto missing = Spread( 1, 0 );
	missing->SetSecondSheet( nullptr );
	EXPECT_INTERNAL_ERROR( CPassportCentralLineCorrector::CopyPages( missing.Ptr(), first, second ) );
	EXPECT_EQ( first, nullptr );
	EXPECT_EQ( second, nullptr );
}

} // namespace
