// The passport search's transpositions, corner relabelling and mapping into
// the source image.
#include "image/identity/PassportFinderNew.h"

#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/identity/PassportFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace PassportTests;
using CropTests::RunCurve;
using Image::CPassportCurveArray;
using Image::CPassportFinderNew;
using Image::IPassportHypotesis;
using Image::ISheetHypotesis;

Twk::CPtr<ISheetHypotesis> MeasuredSheet( const std::array<CPoint, 4>& corners, double confidence )
{
	const auto sheet = Sheet( corners, confidence );
	sheet->SetBorderSideCount( 2 );
	Image::CSheetGeometryInfo info;
	info.AreaRatio = 0.3;
	info.CornerAngles[1] = 91;
	sheet->SetGeometryInfo( info );
	return sheet;
}

const std::array<CPoint, 4> FirstCorners{ CPoint( 10, 20 ), CPoint( 110, 22 ), CPoint( 12, 170 ), CPoint( 111, 168 ) };
const std::array<CPoint, 4> SecondCorners{ CPoint( 110, 22 ), CPoint( 215, 18 ), CPoint( 111, 168 ), CPoint( 220, 175 ) };

Twk::CPtr<IPassportHypotesis> Spread( int32_t layout, int32_t orientation )
{
	const Twk::CPtr<IPassportHypotesis> hypothesis = new Image::CPassportHypotesis;
	hypothesis->SetLayout( layout );
	hypothesis->SetOrientation( orientation );
	hypothesis->SetConfidence( 0.625 );
	hypothesis->SetFirstSheet( MeasuredSheet( FirstCorners, 0.5 ).Ptr() );
	hypothesis->SetSecondSheet( MeasuredSheet( SecondCorners, 0.25 ).Ptr() );
	return hypothesis;
}

void ExpectPageValuesKept( const ISheetHypotesis& page, const ISheetHypotesis& source )
{
	EXPECT_EQ( page.GetConfidence(), source.GetConfidence() );
	EXPECT_EQ( page.GetBorderSideCount(), 0 );
	Image::CSheetGeometryInfo info;
	Image::CSheetGeometryInfo sourceInfo;
	page.GetGeometryInfo( info );
	source.GetGeometryInfo( sourceInfo );
	EXPECT_EQ( info, sourceInfo );
}

TEST( PassportOrientationTest, TranspositionsTwiceAreIdentities )
{
	CPassportCurveArray curves{ RunCurve( CPoint( 3, 4 ), CPoint( 90, 10 ) ), RunCurve( CPoint( 7, 0 ), CPoint( 9, 80 ) ) };
	const CPassportCurveArray original = curves;
	CPassportFinderNew::TransposeCurves( curves );
	ASSERT_EQ( curves.size(), 2u );
	EXPECT_NE( curves[0], original[0] );
	EXPECT_EQ( curves[0]->GetFirstPoint().Point, CPoint( 4, 3 ) );
	EXPECT_FALSE( curves[0]->IsHorizontal() );
	CPassportFinderNew::TransposeCurves( curves );
	for( size_t i = 0; i < curves.size(); i++ ) {
		EXPECT_EQ( curves[i]->GetPoints(), original[i]->GetPoints() );
		EXPECT_EQ( curves[i]->GetNodes(), original[i]->GetNodes() );
	}
	CPassportCurveArray empty;
	CPassportFinderNew::TransposeCurves( empty );
	EXPECT_TRUE( empty.empty() );

	const auto sheet = MeasuredSheet( FirstCorners, 0.5 );
	const auto transposed = CPassportFinderNew::TransposeSheetHypothesis( sheet.Ptr() );
	// The transposed page's top-right is the old bottom-left.
	EXPECT_EQ( Corners( *transposed ), ( std::array{ CPoint( 20, 10 ), CPoint( 170, 12 ), CPoint( 22, 110 ), CPoint( 168, 111 ) } ) );
	ExpectPageValuesKept( *transposed, *sheet );
	EXPECT_EQ( Corners( *CPassportFinderNew::TransposeSheetHypothesis( transposed.Ptr() ) ), FirstCorners );

	struct CCase {
		int32_t Layout;
		int32_t Orientation;
		int32_t TransposedLayout;
		int32_t TransposedOrientation;
	};
	const CCase cases[] = { { 1, 0, 0, 2 }, { 1, 1, 0, 3 }, { 0, 2, 1, 0 }, { 0, 3, 1, 1 }, { 7, 0, 0, 2 } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Orientation );
		const auto spread = Spread( c.Layout, c.Orientation );
		const auto once = CPassportFinderNew::TransposePassportHypothesis( spread.Ptr() );
		EXPECT_EQ( once->GetLayout(), c.TransposedLayout );
		EXPECT_EQ( once->GetOrientation(), c.TransposedOrientation );
		EXPECT_EQ( once->GetConfidence(), 0.625 );
		const auto twice = CPassportFinderNew::TransposePassportHypothesis( once.Ptr() );
		EXPECT_EQ( twice->GetLayout(), c.Layout == 0 ? 0 : 1 );
		EXPECT_EQ( twice->GetOrientation(), c.Orientation );
		EXPECT_EQ( Corners( *twice->GetFirstSheet() ), FirstCorners );
		EXPECT_EQ( Corners( *twice->GetSecondSheet() ), SecondCorners );
	}
}

TEST( PassportOrientationTest, RelabelledCorners )
{
	const auto sheet = MeasuredSheet( FirstCorners, 0.5 );
	const auto [tl, tr, bl, br] = FirstCorners;
	struct CCase {
		int32_t Code;
		std::array<CPoint, 4> Corners;
	};
	const CCase cases[] = { { 0, { bl, tl, br, tr } }, { 1, { tr, br, tl, bl } }, { 2, { tl, tr, bl, br } }, { 3, { br, bl, tr, tl } } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Code );
		const auto relabelled = CPassportFinderNew::RelabelPageCorners( sheet.Ptr(), c.Code );
		EXPECT_EQ( Corners( *relabelled ), c.Corners );
		ExpectPageValuesKept( *relabelled, *sheet );
	}
	// A quarter turn each way restores the labels; two half turns too.
	const auto turned = CPassportFinderNew::RelabelPageCorners( sheet.Ptr(), 0 );
	EXPECT_EQ( Corners( *CPassportFinderNew::RelabelPageCorners( turned.Ptr(), 1 ) ), FirstCorners );
	const auto half = CPassportFinderNew::RelabelPageCorners( sheet.Ptr(), 3 );
	EXPECT_EQ( Corners( *CPassportFinderNew::RelabelPageCorners( half.Ptr(), 3 ) ), FirstCorners );
	for( const int32_t code : { -1, 4 } ) {
		EXPECT_INTERNAL_ERROR( CPassportFinderNew::RelabelPageCorners( sheet.Ptr(), code ) );
		EXPECT_INTERNAL_ERROR( CPassportFinderNew::TransposePassportHypothesis( Spread( 1, code ).Ptr() ) );
	}
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::RelabelPageCorners( nullptr, 2 ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::TransposeSheetHypothesis( nullptr ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::TransposePassportHypothesis( nullptr ) );
	const auto missing = Spread( 1, 0 );
	missing->SetSecondSheet( nullptr );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::TransposePassportHypothesis( missing.Ptr() ) );
}

TEST( PassportOrientationTest, MappingToTheSourceMovesOnlyCorners )
{
	// A working image of half the source's size.
	const auto chain = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	chain->Append( Image::CreateCoordinatesConvertersCreator()->CreateScaleConverter( Twk::CSize( 600, 400 ), Twk::CSize( 300, 200 ) ).Ptr() );
	for( const int32_t orientation : { 0, 1, 2, 3 } ) {
		SCOPED_TRACE( orientation );
		const auto spread = Spread( orientation < 2 ? 1 : 0, orientation );
		const auto mapped = CPassportFinderNew::MapHypothesisToSource( spread.Ptr(), chain.Ptr() );
		EXPECT_EQ( mapped->GetConfidence(), 0.625 );
		EXPECT_EQ( mapped->GetLayout(), spread->GetLayout() );
		EXPECT_EQ( mapped->GetOrientation(), orientation );
		std::array<CPoint, 4> expected;
		for( int i = 0; i < 4; i++ ) {
			expected[i] = chain->BackwardPoint( FirstCorners[i] );
		}
		EXPECT_EQ( Corners( *mapped->GetFirstSheet() ), expected );
		EXPECT_NE( expected, FirstCorners );
		ExpectPageValuesKept( *mapped->GetSecondSheet(), *spread->GetSecondSheet() );
	}
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::MapHypothesisToSource( nullptr, chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::MapHypothesisToSource( Spread( 1, 0 ).Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::MapPageToSource( nullptr, chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::MapPageToSource( Spread( 1, 0 )->GetFirstSheet().Ptr(), nullptr ) );
}

} // namespace
