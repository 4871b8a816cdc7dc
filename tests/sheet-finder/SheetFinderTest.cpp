// The sheet finders: the translation of their parameters into crop
// parameters, the conversions between crop and sheet hypotheses, the
// parameters' record, and both finders on drawn pages through the crop
// engine's classic search.
#include "tests/crop-engine/CropEngineFixtures.h"

#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/crop/SheetFinder.h"
#include "image/crop/SheetFinderNew.h"
#include "image/lines/ImageCurve.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace CropEngineTests;
using Image::ICropHypothesis;
using Image::ICropParams;
using Image::ISheetFinderParams;
using TestSupport::CBytes;
using TestSupport::Hex;
using Twk::CPoint;

// Goes through the factory by the registered name, so each call gives a fresh object with its
// defaults untouched; a test changes only the settings it is about.
Twk::CPtr<ISheetFinderParams> NewParams()
{
	return Twk::CreateObject<ISheetFinderParams>( u"Image.SheetFinderParams" );
}

// The corners go round the page: top-left, top-right, bottom-right, bottom-left. The bits of
// edgeSides mark sides that lie on the image's edge, bit k for side k, so the default 0 means a
// page that touches no edge.
Twk::CPtr<Image::ICropHypothesis> CropHypothesis( const CQuadrangle& corners, uint32_t edgeSides = 0, double confidence = 0.5 )
{
	const auto hypothesis = Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	hypothesis->SetCorners( corners );
	hypothesis->SetImageEdgeSides( edgeSides );
	hypothesis->SetConfidence( confidence );
	return hypothesis;
}

// Reads the corners back in the order CropHypothesis takes them, so a result compares directly
// with a CQuadrangle literal.
CQuadrangle CornersOf( const ICropHypothesis& hypothesis )
{
	return { hypothesis.GetCorner( 0 ), hypothesis.GetCorner( 1 ), hypothesis.GetCorner( 2 ), hypothesis.GetCorner( 3 ) };
}

// Top-left, top-right, bottom-left, bottom-right.
std::array<CPoint, 4> SheetCorners( const Image::ISheetHypotesis& sheet )
{
	// This order goes by rows while a CQuadrangle goes round the page, so the last two entries
	// change places between them: quadrangle corner 3 is entry 2 here, and corner 2 is entry 3.
	std::array<CPoint, 4> corners;
	sheet.GetTopLeft( corners[0] );
	sheet.GetTopRight( corners[1] );
	sheet.GetBottomLeft( corners[2] );
	sheet.GetBottomRight( corners[3] );
	return corners;
}

// The crop engine's defaults without the launch test and the CNN roads,
// which this build does not have: every search takes the classic road.
class CClassicCropParams : public Image::CCropParams {
public:
	CClassicCropParams()
	{
		// Set in the constructor, so an object made under the replaced class name starts with
		// these values and no caller has to set them.
		SetUseLaunchCriteria( false );
		SetCnnCropMode( 0 );
	}
};

void UseClassicCropParams()
{
	// A static local is initialised once, so the class is replaced at the first call and later
	// calls do nothing, however many tests run SetUp. The returned object is held until the
	// process ends.
	static const Twk::CPtr<Twk::IObject> original = TestSupport::ReplaceRegisteredClass<CClassicCropParams>( u"Image.CropParams" );
}

TEST( SheetFinderParamsTest, DefaultsAndFlagsThatStaySet )
{
	const auto params = NewParams();
	EXPECT_EQ( params->GetMaxHypothesesCount(), 1 );
	EXPECT_EQ( params->GetCropMode(), 4 );
	EXPECT_EQ( params->GetExtraInteger1(), 3 );
	EXPECT_EQ( params->GetExtraInteger2(), 2 );
	// The stored ratio is 0.0 both when none was given and when 0.0 was set, so only this flag
	// tells the two apart. HasName does the same for the empty name.
	EXPECT_FALSE( params->HasAspectRatio() );
	EXPECT_EQ( params->GetAspectRatio(), 0.0 );
	EXPECT_EQ( params->GetExtraInteger3(), 2 );
	EXPECT_FALSE( params->GetSpareFlag() );
	EXPECT_FALSE( params->HasName() );
	EXPECT_TRUE( params->GetName().IsEmpty() );
	EXPECT_FALSE( params->GetNarrowAngleSearch() );
	EXPECT_EQ( params->GetCoordinatesConverter(), nullptr );
	EXPECT_FALSE( params->GetUseSideContrast() );

	params->SetAspectRatio( 1.5 );
	// Going back to 0.0, and to the empty name below, does not take the flag back: it records that
	// the setter was called, not that the value differs from the default.
	params->SetAspectRatio( 0.0 );
	params->SetName( u"receipt" );
	params->SetName( u"" );
	EXPECT_TRUE( params->HasAspectRatio() );
	EXPECT_TRUE( params->HasName() );
	const auto converter = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 30, 40 ) );
	params->SetCoordinatesConverter( converter.Ptr() );
	// Compares addresses: the parameters hand back the very converter they were given, not an
	// equal one.
	EXPECT_EQ( params->GetCoordinatesConverter().Ptr(), converter.Ptr() );
}

TEST( SheetFinderParamsTest, CropParamsTranslateTheSettings )
{
	{
		SCOPED_TRACE( "defaults" );
		const auto crop = Image::CreateCropParams( NewParams().Ptr() );
		EXPECT_EQ( crop->GetMaxHypothesesCount(), 1 );
		EXPECT_FALSE( crop->GetFilterByContrast() );
		EXPECT_FALSE( crop->GetFilterByContrastDirection() );
		EXPECT_EQ( crop->GetRectangleMode(), 0 );
		EXPECT_EQ( crop->GetCoordinatesConverter(), nullptr );
		EXPECT_EQ( crop->GetCropMode(), 4 );
		EXPECT_EQ( crop->GetAspectRatio(), 0.0 );
		// Left at the engine's defaults.
		EXPECT_EQ( crop->GetImageSource(), Twk::CreateObject<ICropParams>( u"Image.CropParams" )->GetImageSource() );
	}
	// Indexed by the sheet finder's mode, with the engine's mode as the value. Only 1 and 2 change
	// places: a sheet mode of 1 becomes 2 and a sheet mode of 2 becomes 1, while 0, 3 and 4 pass
	// unchanged.
	const int32_t engineModes[] = { 0, 2, 1, 3, 4 };
	for( int32_t mode = 0; mode < 5; mode++ ) {
		const auto params = NewParams();
		params->SetCropMode( mode );
		EXPECT_EQ( Image::CreateCropParams( params.Ptr() )->GetCropMode(), engineModes[mode] ) << mode;
	}

	const auto params = NewParams();
	params->SetMaxHypothesesCount( 7 );
	// This one setting turns on two engine filters, by contrast and by its direction, and the
	// narrow angle search below turns the rectangle mode from 0 to 2. Both pairs are checked
	// against the defaults in the first block.
	params->SetUseSideContrast( true );
	params->SetNarrowAngleSearch( true );
	params->SetAspectRatio( 1.41 );
	const auto converter = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 30, 40 ) );
	params->SetCoordinatesConverter( converter.Ptr() );
	const auto crop = Image::CreateCropParams( params.Ptr() );
	EXPECT_EQ( crop->GetMaxHypothesesCount(), 7 );
	EXPECT_TRUE( crop->GetFilterByContrast() );
	EXPECT_TRUE( crop->GetFilterByContrastDirection() );
	EXPECT_EQ( crop->GetRectangleMode(), 2 );
	EXPECT_EQ( crop->GetAspectRatio(), 1.41 );
	EXPECT_EQ( crop->GetCoordinatesConverter().Ptr(), converter.Ptr() );

	// A ratio of 0.0 set through the setter is handed over too.
	params->SetAspectRatio( 0.0 );
	// The same object carried 1.41 a moment ago, so 0.0 here shows that the later value replaced
	// it in a newly built set of crop parameters.
	EXPECT_EQ( Image::CreateCropParams( params.Ptr() )->GetAspectRatio(), 0.0 );

	// Modes run from 0 to 4. The value one past the end, the one just below zero and the smallest
	// integer must each raise an error, not be translated into some engine mode.
	for( const int32_t mode : { 5, -1, INT32_MIN } ) {
		params->SetCropMode( mode );
		EXPECT_INTERNAL_ERROR( Image::CreateCropParams( params.Ptr() ) ) << mode;
	}
	EXPECT_INTERNAL_ERROR( Image::CreateCropParams( nullptr ) );
}

TEST( SheetFinderParamsTest, TheRecordHoldsTheCountTheModeAndTheFirstInteger )
{
	const auto params = NewParams();
	// The count takes four bytes, lowest first. The mode and the first integer follow in a
	// variable length, seven bits to a byte, so small values such as 4 and 3 take one byte each.
	EXPECT_EQ( TestSupport::StoreRecord( *params ), Hex( "01000000 04 03" ) );
	params->SetMaxHypothesesCount( -2 );
	params->SetCropMode( -1 );
	params->SetExtraInteger1( 300 );
	const CBytes stored = TestSupport::StoreRecord( *params );
	// The count -2 is feffffff. The mode -1 has all 32 bits set and needs five bytes, the last
	// holding the top four bits, 0f. For 300 = 2 * 128 + 44, the low seven bits come first with
	// the continuation bit, 2c + 80 = ac, and then 02.
	EXPECT_EQ( stored, Hex( "feffffff ffffffff0f ac02" ) );

	const auto loaded = NewParams();
	// These settings are not in the record. They are moved off their defaults before loading, so
	// the checks below show that loading leaves them as they were and does not reset them.
	loaded->SetExtraInteger2( 9 );
	loaded->SetExtraInteger3( 8 );
	loaded->SetAspectRatio( 2.0 );
	loaded->SetName( u"kept" );
	loaded->SetNarrowAngleSearch( true );
	loaded->SetUseSideContrast( true );
	loaded->SetSpareFlag( true );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, stored ), 0 );
	EXPECT_EQ( loaded->GetMaxHypothesesCount(), -2 );
	EXPECT_EQ( loaded->GetCropMode(), -1 );
	EXPECT_EQ( loaded->GetExtraInteger1(), 300 );
	EXPECT_EQ( loaded->GetExtraInteger2(), 9 );
	EXPECT_EQ( loaded->GetExtraInteger3(), 8 );
	EXPECT_EQ( loaded->GetAspectRatio(), 2.0 );
	EXPECT_EQ( loaded->GetName(), Twk::CUnicodeString( u"kept" ) );
	EXPECT_TRUE( loaded->GetNarrowAngleSearch() && loaded->GetUseSideContrast() && loaded->GetSpareFlag() );

	std::vector<CBytes> damaged;
	// The record has 4 + 5 + 2 = 11 bytes, so the cuts at 0 to 10 end inside each field and also
	// exactly between fields.
	for( size_t length = 0; length < stored.size(); length++ ) {
		damaged.push_back( TestSupport::Truncated( stored, length ) );
	}
	// In the fifth byte only the low four bits still fit into 32. Here it is 10, which stands for
	// bit 32, so the number overflows. The first record has it in the mode, the second in the
	// first integer.
	damaged.push_back( Hex( "01000000 8080808010 03" ) );
	damaged.push_back( Hex( "01000000 04 8080808010" ) );
	for( const CBytes& bytes : damaged ) {
		const auto target = NewParams();
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, bytes ), Twk::ERR_BAD_ARCHIVE ) << bytes.size();
		// A failed load must leave the target untouched. The cut at 9 bytes holds a complete count
		// of -2 and mode of -1, and these would show up here if fields were assigned as they are
		// read.
		EXPECT_EQ( target->GetMaxHypothesesCount(), 1 );
		EXPECT_EQ( target->GetCropMode(), 4 );
		EXPECT_EQ( target->GetExtraInteger1(), 3 );
	}
}

TEST( SheetConversionTest, CropCornersBecomeRowsAndBackAgain )
{
	const CQuadrangle crop{ CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 100, 50 ), CPoint( 0, 50 ) };
	const auto sheet = Image::SheetFromCropHypothesis( *CropHypothesis( crop, 0, 0.75 ) );
	// The third and fourth corners change places: (100, 50) is third going round the quadrangle
	// but last by rows.
	EXPECT_EQ( SheetCorners( *sheet ), ( std::array<CPoint, 4>{ CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 0, 50 ), CPoint( 100, 50 ) } ) );
	EXPECT_EQ( sheet->GetConfidence(), 0.75 );
	EXPECT_EQ( sheet->GetBorderSideCount(), 0 );
	Image::CSheetGeometryInfo info;
	// Moved off its default first, so the comparison below also shows that GetGeometryInfo
	// overwrites what the caller passes in. A sheet made from a crop hypothesis carries default
	// geometry.
	info.AreaRatio = 1;
	sheet->GetGeometryInfo( info );
	EXPECT_EQ( info, Image::CSheetGeometryInfo() );

	struct CCase {
		// Each of the low four bits counts one side: 0b0101 marks sides 0 and 2 and gives 2,
		// 0b1000 marks side 3 alone and gives 1. 0xFFFFFFF0 has only higher bits and gives 0.
		uint32_t Sides;
		int Count;
	};
	// Flags beyond side 3 are no sides of the quadrangle.
	for( const CCase c : { CCase{ 0b0101, 2 }, CCase{ 0xF, 4 }, CCase{ 0b1000, 1 }, CCase{ 0xFFFFFFF0u, 0 } } ) {
		EXPECT_EQ( Image::SheetFromCropHypothesis( *CropHypothesis( crop, c.Sides ) )->GetBorderSideCount(), c.Count ) << c.Sides;
	}

	// All four corners differ in both coordinates, so a swapped pair cannot pass unnoticed on the
	// way back to the order round the page.
	const Twk::CPtr<Image::ISheetHypotesis> slanted = new Image::CSheetHypotesis;
	slanted->SetTopLeft( CPoint( 10, 10 ) );
	slanted->SetTopRight( CPoint( 90, 12 ) );
	slanted->SetBottomLeft( CPoint( 8, 70 ) );
	slanted->SetBottomRight( CPoint( 92, 75 ) );
	slanted->SetConfidence( 0.25 );
	slanted->SetBorderSideCount( 3 );
	const auto back = Image::CropHypothesisFromSheet( *slanted );
	EXPECT_EQ( CornersOf( *back ), ( CQuadrangle{ CPoint( 10, 10 ), CPoint( 90, 12 ), CPoint( 92, 75 ), CPoint( 8, 70 ) } ) );
	EXPECT_EQ( back->GetConfidence(), 0.25 );
	// The sheet's border count of 3 does not survive the conversion: a count cannot say which
	// sides are meant, so no side is marked.
	EXPECT_FALSE( back->HasImageEdgeSide() );
}

TEST( SheetConversionTest, NewerSheetsCarryStraightSidesAndKeepDegenerateOnesEmpty )
{
	const CQuadrangle crop{ CPoint( 0, 0 ), CPoint( 100, 0 ), CPoint( 100, 50 ), CPoint( 0, 50 ) };
	const auto sheet = Image::SheetNewFromCropHypothesis( *CropHypothesis( crop, 0, 0.5 ) );
	Twk::CPtr<Image::IImageCurve> top;
	Twk::CPtr<Image::IImageCurve> left;
	Twk::CPtr<Image::IImageCurve> right;
	Twk::CPtr<Image::IImageCurve> bottom;
	sheet->GetTopSide( top );
	sheet->GetLeftSide( left );
	sheet->GetRightSide( right );
	sheet->GetBottomSide( bottom );
	ASSERT_TRUE( top != nullptr && left != nullptr && right != nullptr && bottom != nullptr );
	struct CCase {
		const char* Name;
		// A bare pointer borrowed from the four variables above. top and left are assigned again
		// further down, so the table must not be used after that.
		Image::IImageCurve* Curve;
		// Sides run left to right and top to bottom, not round the quadrangle. The bottom side
		// therefore starts at (0, 50), the crop's corner 3, and ends at corner 2.
		CPoint First;
		CPoint Last;
		double Length;
	};
	const CCase cases[] = {
		{ "top", top.Ptr(), CPoint( 0, 0 ), CPoint( 100, 0 ), 100 },
		{ "left", left.Ptr(), CPoint( 0, 0 ), CPoint( 0, 50 ), 50 },
		{ "right", right.Ptr(), CPoint( 100, 0 ), CPoint( 100, 50 ), 50 },
		{ "bottom", bottom.Ptr(), CPoint( 0, 50 ), CPoint( 100, 50 ), 100 },
	};
	for( const CCase& c : cases ) {
		EXPECT_TRUE( c.Curve->IsStraight() ) << c.Name;
		ASSERT_EQ( c.Curve->GetPointCount(), 2 ) << c.Name;
		EXPECT_EQ( c.Curve->GetFirstPoint().Point, c.First ) << c.Name;
		EXPECT_EQ( c.Curve->GetLastPoint().Point, c.Last ) << c.Name;
		EXPECT_DOUBLE_EQ( c.Curve->GetLength(), c.Length ) << c.Name;
	}
	CPoint corner;
	sheet->GetBottomLeft( corner );
	EXPECT_EQ( corner, CPoint( 0, 50 ) );
	EXPECT_EQ( sheet->GetConfidence(), 0.5 );

	// Top-left on top-right: the top side stays empty, the rest is kept.
	const CQuadrangle degenerate{ CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 100, 50 ), CPoint( 0, 50 ) };
	const auto partial = Image::SheetNewFromCropHypothesis( *CropHypothesis( degenerate, 0, 0.3 ) );
	// top still holds the first sheet's curve at this point, so the null below shows that the
	// getter clears its argument when the side is empty.
	partial->GetTopSide( top );
	partial->GetLeftSide( left );
	EXPECT_EQ( top, nullptr );
	ASSERT_NE( left, nullptr );
	EXPECT_DOUBLE_EQ( left->GetLength(), 50 );
	partial->GetBottomRight( corner );
	EXPECT_EQ( corner, CPoint( 100, 50 ) );
	EXPECT_EQ( partial->GetConfidence(), 0.3 );
}

// The slanted page of the drawn scenes.
const CQuadrangle Page{ CPoint( 130, 90 ), CPoint( 510, 110 ), CPoint( 490, 400 ), CPoint( 110, 380 ) };
// Width, then height. The page spans 110 to 510 across and 90 to 400 down, so it stays at least 80
// pixels from every border, and the tests can expect no border sides.
const cv::Size SceneSize( 640, 480 );

// Puts the classic crop parameters and a set of classifiers in place for each search test. The
// member is constructed before SetUp runs and destroyed with the fixture, so the classifiers last
// as long as one test.
class SheetFinderSearchTest : public testing::Test {
protected:
	void SetUp() override { UseClassicCropParams(); }
	const CInstalledClassifiers classifiers{ SmallerThanImageModel() };
};

TEST_F( SheetFinderSearchTest, TheFinderAnswersTheEnginesPageAsASheet )
{
	for( const bool rgb : { false, true } ) {
		SCOPED_TRACE( rgb ? "RGB" : "gray" );
		const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page, 170, 20, rgb ) );
		const auto finder = Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" );
		const auto result = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
		finder->Find( image.Ptr(), NewParams().Ptr(), result.Ptr() );
		ASSERT_EQ( result->GetCount(), 1 );
		const Image::ISheetHypotesis& sheet = *result->Get( 0 );
		// Corners 3 and 2 are exchanged here to match the row order of SheetCorners.
		const std::array<CPoint, 4> expected{ Page[0], Page[1], Page[3], Page[2] };
		const std::array<CPoint, 4> found = SheetCorners( sheet );
		for( size_t k = 0; k < 4; k++ ) {
			EXPECT_NEAR( found[k].x, expected[k].x, 3 ) << k;
			EXPECT_NEAR( found[k].y, expected[k].y, 3 ) << k;
		}
		EXPECT_EQ( sheet.GetBorderSideCount(), 0 );
		// The logistic function at 2, about 0.881. The tight tolerance allows for rounding only,
		// unlike the corners, which may be 3 pixels off.
		EXPECT_NEAR( sheet.GetConfidence(), 1 / ( 1 + std::exp( -2.0 ) ), 1e-12 );

		// The newer finder gives the same quadrangle with its sides.
		Twk::CArray<Twk::CPtr<Image::ISheetHypothesisNew>> newer;
		Twk::CreateObject<Image::ISheetFinderNew>( u"Image.SheetFinderNew" )->Find( image.Ptr(), NewParams().Ptr(), newer );
		ASSERT_EQ( newer.size(), 1u );
		CPoint corner;
		newer[0]->GetTopRight( corner );
		// Compared exactly, not within the 3 pixels above: both finders must come to the same
		// corner, and the top side must end in it.
		EXPECT_EQ( corner, found[1] );
		Twk::CPtr<Image::IImageCurve> top;
		newer[0]->GetTopSide( top );
		ASSERT_NE( top, nullptr );
		EXPECT_EQ( top->GetLastPoint().Point, found[1] );

		// Apply rectifies the sheet: a page of the longer sides' lengths.
		Twk::CPtr<Image::IImage> page;
		finder->Apply( page, image.Ptr(), result->Get( 0 ) );
		ASSERT_NE( page, nullptr );
		const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
		// The top side is 380 across and 20 down, so its length is about 380.5; the left is 20
		// across and 290 down, about 290.7. The opposite sides are equally long.
		EXPECT_NEAR( info->GetWidth(), 381, 4 );
		EXPECT_NEAR( info->GetHeight(), 290, 4 );
	}
}

TEST_F( SheetFinderSearchTest, EachFindTakesTheParametersAsTheyAreThen )
{
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page ) );
	const Twk::CPtr<Image::CSheetFinder> finder = new Image::CSheetFinder;
	EXPECT_EQ( finder->GetCropParams(), nullptr );
	const auto params = NewParams();
	params->SetMaxHypothesesCount( 3 );
	auto result = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	finder->Find( image.Ptr(), params.Ptr(), result.Ptr() );
	// Holding the first parameters keeps them alive, so the later comparison of pointers cannot be
	// fooled by a new object at a reused address.
	const Twk::CPtr<ICropParams> first = finder->GetCropParams();
	EXPECT_EQ( first->GetMaxHypothesesCount(), 3 );
	// The count asked for is an upper limit, so 2 or 3 sheets are both right. At least two are
	// needed for the loop below to compare a pair.
	ASSERT_GE( result->GetCount(), 2 );
	ASSERT_LE( result->GetCount(), 3 );
	for( int i = 1; i < result->GetCount(); i++ ) {
		EXPECT_GE( result->Get( i - 1 )->GetConfidence(), result->Get( i )->GetConfidence() );
	}

	params->SetMaxHypothesesCount( 1 );
	params->SetNarrowAngleSearch( true );
	// A fresh collection is needed because Find refuses one that already holds sheets.
	result = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	finder->Find( image.Ptr(), params.Ptr(), result.Ptr() );
	EXPECT_EQ( result->GetCount(), 1 );
	// The same params object was changed between the calls. A different crop object with the new
	// count and rectangle mode shows that Find translates the settings anew each time.
	EXPECT_NE( finder->GetCropParams(), first );
	EXPECT_EQ( finder->GetCropParams()->GetMaxHypothesesCount(), 1 );
	EXPECT_EQ( finder->GetCropParams()->GetRectangleMode(), 2 );
}

TEST_F( SheetFinderSearchTest, RefusalsComeBeforeTheSearchAndLeaveTheResult )
{
	const Twk::CPtr<Image::IImage> image = ImageOf( DrawnPage( SceneSize, Page ) );
	const auto finder = Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" );
	const auto params = NewParams();
	const auto result = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	EXPECT_INTERNAL_ERROR( finder->Find( image.Ptr(), nullptr, result.Ptr() ) );
	EXPECT_INTERNAL_ERROR( finder->Find( image.Ptr(), params.Ptr(), nullptr ) );
	Twk::CPtr<Image::ISheetHypotesis> held( new Image::CSheetHypotesis );
	result->Add( held );
	// Find does not append or clear: a result that already holds a sheet is an error, and the
	// sheet stays in it.
	EXPECT_INTERNAL_ERROR( finder->Find( image.Ptr(), params.Ptr(), result.Ptr() ) );
	EXPECT_EQ( result->GetCount(), 1 );
	Twk::CPtr<Image::IImage> page;
	EXPECT_INTERNAL_ERROR( finder->Apply( page, image.Ptr(), nullptr ) );
	EXPECT_EQ( page, nullptr );

	// The crop mode is refused before the engine runs: the engine would
	// refuse the null image with its own message.
	result->RemoveAll();
	params->SetCropMode( 5 );
	// Written out because the message has to be read. Mode and image are both bad here, so only
	// the text tells which check came first.
	try {
		finder->Find( nullptr, params.Ptr(), result.Ptr() );
		ADD_FAILURE() << "no error";
	} catch( const Twk::CException& error ) {
		EXPECT_NE( std::string( error.what() ).find( "crop mode" ), std::string::npos ) << error.what();
	}
	// With the mode valid again, the null image is the only thing left to refuse.
	params->SetCropMode( 4 );
	EXPECT_INTERNAL_ERROR( finder->Find( nullptr, params.Ptr(), result.Ptr() ) );
	EXPECT_EQ( result->GetCount(), 0 );

	const auto newer = Twk::CreateObject<Image::ISheetFinderNew>( u"Image.SheetFinderNew" );
	Twk::CArray<Twk::CPtr<Image::ISheetHypothesisNew>> sheets;
	EXPECT_INTERNAL_ERROR( newer->Find( image.Ptr(), nullptr, sheets ) );
	newer->Find( image.Ptr(), params.Ptr(), sheets );
	ASSERT_EQ( sheets.size(), 1u );
	const auto before = sheets[0];
	// The array still holds the sheet of the successful search. The refusal must leave that same
	// object in place, not an equal one.
	EXPECT_INTERNAL_ERROR( newer->Find( image.Ptr(), params.Ptr(), sheets ) );
	ASSERT_EQ( sheets.size(), 1u );
	EXPECT_EQ( sheets[0], before );
	// Emptied so that the bad mode is the only reason for the next refusal; a filled array would
	// raise an error by itself.
	sheets.clear();
	params->SetCropMode( -1 );
	EXPECT_INTERNAL_ERROR( newer->Find( image.Ptr(), params.Ptr(), sheets ) );
	EXPECT_TRUE( sheets.empty() );
}

TEST_F( SheetFinderSearchTest, ASmallImageIsOneSheetOnEveryBorder )
{
	// cv::Mat takes rows before columns, so the image is 63 wide and 40 high.
	const Twk::CPtr<Image::IImage> image = ImageOf( cv::Mat( 40, 63, CV_8UC1, cv::Scalar( 0 ) ) );
	const auto result = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" )->Find( image.Ptr(), NewParams().Ptr(), result.Ptr() );
	ASSERT_EQ( result->GetCount(), 1 );
	EXPECT_EQ( result->Get( 0 )->GetBorderSideCount(), 4 );
	EXPECT_EQ( result->Get( 0 )->GetConfidence(), 0.0 );
	// The sheet is the whole image. Its right and bottom coordinates are the width and the height,
	// one past the last pixel.
	EXPECT_EQ( SheetCorners( *result->Get( 0 ) ), ( std::array<CPoint, 4>{ CPoint( 0, 0 ), CPoint( 63, 0 ), CPoint( 0, 40 ), CPoint( 63, 40 ) } ) );
}

} // namespace
