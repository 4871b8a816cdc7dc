// The book page crop (the working picture's weighted sums, the morphology's
// side, a page beside a dark spine), the page hypothesis classifier's checks
// through a scripted text checker, and the crop-enough criterion on networks
// whose biases are the answers.
#include "tests/crop-engine/CropEngineFixtures.h"

#include "image/crop/BookPageCrop.h"
#include "image/crop/CropEnoughCriteria.h"
#include "image/crop/CropTextChecker.h"
#include "image/crop/PageHypothesis.h"
#include "image/model/ImageSize.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"

#include "tests/skew/DetectedWords.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/FixedCropModels.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using namespace CropEngineTests;
using Image::CBookPageCrop;
using Twk::CPoint;
using Twk::CRect;
using Twk::CSize;

// The winning outer row or column is moved outward by 5 pixels, so row 0 gives -5 and row 499
// gives 504. The spine side is not searched: for a left page the right edge stays at the picture's
// border, 500, whatever the pixels are.
TEST( BookPageCropTest, TheWorkingPictureWeighsRowsAndColumnsAwayFromTheMiddle )
{
	const cv::Mat uniform( 500, 500, CV_8UC1, cv::Scalar( 120 ) );
	const Twk::CPtr<Image::IImage> image = ImageOf( uniform );
	// The weights are largest at rows 0 and 499 and at the outer column.
	EXPECT_EQ( CBookPageCrop::FindWorkingRect( image.Ptr(), true ), CRect( -5, -5, 500, 504 ) );
	// With the flag false the sides swap: the spine edge is left = 0, and the outer column 499
	// gives 499 + 5 = 504 on the right.
	EXPECT_EQ( CBookPageCrop::FindWorkingRect( image.Ptr(), false ), CRect( 0, -5, 504, 504 ) );

	// Row 250 weighs 0: it wins the bottom only when every lower row does too.
	cv::Mat upper( 500, 500, CV_8UC1, cv::Scalar( 0 ) );
	// cv::Rect takes x, y, width and height, so a height of 251 fills rows 0 to 250 and leaves 251
	// to 499 at zero.
	upper( cv::Rect( 0, 0, 500, 251 ) ).setTo( 200 );
	// All rows below the middle sum to 0, so row 250 is taken and the bottom is 250 + 5 = 255.
	EXPECT_EQ( CBookPageCrop::FindWorkingRect( ImageOf( upper ).Ptr(), true ).bottom, 255 );
	// A single pixel of value 1 is enough to give row 420 a sum above zero, which beats the tie of
	// zeros: 420 + 5 = 425.
	upper.at<uint8_t>( 420, 7 ) = 1;
	EXPECT_EQ( CBookPageCrop::FindWorkingRect( ImageOf( upper ).Ptr(), true ).bottom, 425 );

	// The picture must already have the working size; one column short of 500 is an error and is
	// not scaled here.
	EXPECT_INTERNAL_ERROR( CBookPageCrop::FindWorkingRect( ImageOf( cv::Mat( 500, 499, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), true ) );
}

// The expected sides follow the larger of width and height divided by 250, rounded down and never
// below 1. Thus 499 gives 1, 500 and 749 give 2, 750 gives 3 and 4000 gives 16, whichever
// dimension is the larger one.
TEST( BookPageCropTest, TheMorphologyGrowsWithTheLargerSide )
{
	struct CCase {
		CSize Size;
		int Side;
	};
	// The pairs 499 and 500, then 749 and 750, sit on both sides of a step, so a change from
	// rounding down to rounding to nearest would show up here.
	const CCase cases[] = { { CSize( 499, 100 ), 1 }, { CSize( 1, 1 ), 1 }, { CSize( 100, 500 ), 2 }, { CSize( 749, 749 ), 2 },
		{ CSize( 750, 10 ), 3 }, { CSize( 4000, 3000 ), 16 } };
	for( const CCase& c : cases ) {
		EXPECT_EQ( CBookPageCrop::MorphologySide( c.Size ), c.Side ) << c.Size.cx << " x " << c.Size.cy;
	}
}

// Both page sides are tried as gray and as colour input, and all four runs must find the same
// rectangle. On the spine side the result is the image border, not the edge of the page drawn in
// the scan.
TEST( BookPageCropTest, FindsAPageBesideADarkSpine )
{
	// An 800 x 600 scan: the page white, the table and the spine dark.
	const int width = 800;
	const int height = 600;
	struct CCase {
		bool LeftPage;
		CRect Page;
	};
	// The left page ends 40 pixels before the right border and the right page starts 40 pixels
	// after the left one; those 40 columns become the spine band.
	const CCase cases[] = { { true, CRect( 90, 50, 760, 560 ) }, { false, CRect( 40, 70, 700, 540 ) } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.LeftPage ? "left page" : "right page" );
		// The one-channel raster holds darkness rather than brightness: the table is 190, the page
		// 15 and the spine 240.
		cv::Mat scan( height, width, CV_8UC1, cv::Scalar( 190 ) );
		scan( cv::Rect( c.Page.left, c.Page.top, c.Page.right - c.Page.left, c.Page.bottom - c.Page.top ) ).setTo( 15 );
		// The spine: a darker band along the page's inner side, to the border.
		const int spine = c.LeftPage ? c.Page.right : 0;
		const int spineWidth = c.LeftPage ? width - c.Page.right : c.Page.left;
		scan( cv::Rect( spine, 0, spineWidth, height ) ).setTo( 240 );
		for( const bool rgb : { false, true } ) {
			SCOPED_TRACE( rgb ? "RGB" : "gray" );
			cv::Mat pixels = scan;
			if( rgb ) {
				// Colour input counts brightness, so the scan is inverted first: the page becomes
				// 240, the table 65 and the spine 15. The output has three channels, so cvtColor
				// allocates new pixels for it and the scan, shared until then, keeps its values.
				cv::cvtColor( 255 - scan, pixels, cv::COLOR_GRAY2BGR );
			}
			const CRect found = Twk::CreateObject<Image::IBookPageCrop>( u"Image.BookCrop" )->FindPageRect( ImageOf( pixels ).Ptr(), c.LeftPage );
			// Within 2 % of the side; the spine side is the image's border.
			const double dx = 0.02 * width;
			const double dy = 0.02 * height;
			// The tolerances come to 12 pixels vertically and 16 horizontally. The spine edge has
			// none: it must equal 0 or the width exactly.
			EXPECT_NEAR( found.top, c.Page.top, dy );
			EXPECT_NEAR( found.bottom, c.Page.bottom, dy );
			if( c.LeftPage ) {
				EXPECT_NEAR( found.left, c.Page.left, dx );
				EXPECT_EQ( found.right, width );
			} else {
				EXPECT_EQ( found.left, 0 );
				EXPECT_NEAR( found.right, c.Page.right, dx );
			}
		}
	}
	EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::IBookPageCrop>( u"Image.BookCrop" )->FindPageRect( nullptr, true ) );
}

// With no edges to find, the result is the working rectangle scaled by the image size over 500,
// which checks the mapping back by itself.
TEST( BookPageCropTest, AUniformImageGivesTheWorkingEdgesMappedBack )
{
	// 1000 x 800: two source pixels a working column, 1.6 a working row.
	const Twk::CPtr<Image::IImage> image = ImageOf( cv::Mat( 800, 1000, CV_8UC1, cv::Scalar( 60 ) ) );
	const CRect left = Twk::CreateObject<Image::IBookPageCrop>( u"Image.BookCrop" )->FindPageRect( image.Ptr(), true );
	// Working edges -5, -5, 500 and 504 become -5 * 2 = -10, -5 * 1.6 = -8, 500 * 2 = 1000 and 504
	// * 1.6 = 806.4. The result may therefore reach outside the image.
	EXPECT_NEAR( left.left, -10, 1 );
	EXPECT_NEAR( left.top, -8, 1 );
	EXPECT_NEAR( left.right, 1000, 1 );
	EXPECT_NEAR( left.bottom, 806, 1 );
	const CRect right = Twk::CreateObject<Image::IBookPageCrop>( u"Image.BookCrop" )->FindPageRect( image.Ptr(), false );
	EXPECT_NEAR( right.left, 0, 1 );
	// The outer edge of a right page is 504 * 2 = 1008, 8 pixels past the image.
	EXPECT_NEAR( right.right, 1008, 1 );
}

// The crop text checker's scripted answer, and how often it was asked.
int textAnswer = 0;
int textChecks = 0;

// Stands in for the registered text checker, so that a test chooses the answer and can count the
// calls. Both values are globals because the classifier, not the test, gets hold of the instance.
class CScriptedTextChecker : public Image::ICropTextChecher {
public:
	int CheckCrop( const std::array<CPoint, 4>&, const Image::IDetectedObjectsCollection* objects ) override
	{
		// The classifier has to skip the text check when there are no detected objects, so a null
		// here is a test failure.
		EXPECT_NE( objects, nullptr );
		textChecks++;
		return textAnswer;
	}
	// Hands the caller's result back untouched and is not counted in textChecks.
	Image::CCropTextCheckResult CheckCropWithRegion( Image::CCropTextCheckResult& result, const Image::IDetectedObjectsCollection*,
		const std::array<CPoint, 4>& ) override
	{
		return result;
	}
};

void ScriptTextChecker( int answer )
{
	// A static local is initialised once, so the class is replaced on the first call only; later
	// calls just set the answer and restart the counter. Call it before each Classify whose text
	// checks are counted.
	static const Twk::CPtr<Twk::IObject> original = TestSupport::ReplaceRegisteredClass<CScriptedTextChecker>( u"Image.CropTextChecker" );
	textAnswer = answer;
	textChecks = 0;
}

// The classes are 0 for accepted, 1 for doubtful and 2 for rejected. A later check can worsen the
// class but not improve it, and class 2 ends the checks, which the count of text checker calls
// makes visible.
TEST( PageHypothesisTest, TheChecksGradeInBitOrder )
{
	using namespace Image;
	const Twk::CPtr<IImage> image = ImageOf( cv::Mat( 200, 300, CV_8UC1, cv::Scalar( 0 ) ) );
	const auto objects = Twk::CPtr<IDetectedObjectsCollection>( new SkewTests::CDetectedCollection );
	constexpr uint32_t count = PHC_Count;
	constexpr uint32_t text = PHC_Text;
	constexpr uint32_t value = PHC_CheckValue;
	struct CCase {
		const char* Name;
		// A set of PHC_ bits; a check whose bit is missing has no influence, even when its input
		// is bad.
		uint32_t Checks;
		int32_t Count;
		bool Objects;
		// The scripted checker's code, which is not a class: answer 1 leads to class 2 and answer
		// 2 to class 1.
		int Answer;
		// In the rows below -1 means that no value is set and passes. Other values under 10 are
		// doubtful, -2 included, and 10 passes.
		int32_t CheckValue;
		int32_t Class;
		int TextChecks;
	};
	// Traced for "count 2, text answer 1": a count of 2 grades 1, which is not final, so the
	// checker is asked once and its answer 1 raises the class to 2. With a count of 4 the class is
	// 2 at once and the checker is not asked.
	const CCase cases[] = {
		{ "no checks", 0, 4, true, 1, 3, 0, 0 },
		// Class 2 is final: the network check is skipped too.
		{ "count 4, every check", count | text | value | PHC_Network, 4, true, 0, 3, 2, 0 },
		{ "count 2", count, 2, true, 0, -1, 1, 0 },
		{ "count 2, text answer 1", count | text, 2, true, 1, -1, 2, 1 },
		{ "count 2, text answer 2", count | text, 2, true, 2, -1, 1, 1 },
		{ "count 0, text answer 0", count | text, 0, true, 0, -1, 0, 1 },
		{ "count -3", count, -3, true, 0, -1, 0, 0 },
		{ "text without objects", text, 0, false, 1, -1, 0, 0 },
		{ "check value 9", value, 0, true, 0, 9, 1, 0 },
		{ "check value 10", value, 0, true, 0, 10, 0, 0 },
		{ "check value -1", value, 0, true, 0, -1, 0, 0 },
		{ "check value -2", value, 0, true, 0, -2, 1, 0 },
		{ "check value after a doubtful count", count | value, 1, true, 0, 9, 1, 0 },
		{ "check value not asked", count, 0, true, 0, 9, 0, 0 },
	};
	// Created before the first ScriptTextChecker call, so the expected counts need the text
	// checker to be looked up no earlier than Classify.
	const auto classifier = Twk::CreateObject<IPageHypothesisClassifier>( u"Image.PageHypothesisClassifier" );
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		ScriptTextChecker( c.Answer );
		const auto hypothesis = Twk::CreateObject<IPageHypothesis>( u"Image.PageHypothesis" );
		hypothesis->SetCorners( { CPoint( 10, 10 ), CPoint( 200, 12 ), CPoint( 198, 150 ), CPoint( 12, 148 ) } );
		hypothesis->SetCount( c.Count );
		const auto params = Twk::CreateObject<IPageHypothesisClassificationParams>( u"Image.PageHypothesisClassificationParams" );
		params->SetChecks( c.Checks );
		params->SetCheckValue( c.CheckValue );
		params->SetDetectedObjects( c.Objects ? objects.Ptr() : nullptr );
		const Twk::CPtr<IPageHypothesisClassificationResult> result = classifier->Classify( image.Ptr(), hypothesis.Ptr(), params.Ptr() );
		EXPECT_EQ( result->GetClass(), c.Class );
		EXPECT_EQ( textChecks, c.TextChecks );
		// No row reaches the network check, the only one here that could supply a page and a
		// converter.
		EXPECT_EQ( result->GetPageImage(), nullptr );
		EXPECT_EQ( result->GetPageConverter(), nullptr );
	}
}

TEST( PageHypothesisTest, DefaultsAndRefusals )
{
	using namespace Image;
	const auto hypothesis = Twk::CreateObject<IPageHypothesis>( u"Image.PageHypothesis" );
	// Filled with values other than the defaults, as is checks below, so that the comparison fails
	// if the getter leaves its argument alone.
	std::array<CPoint, 4> corners{ CPoint( 1, 1 ), CPoint( 1, 1 ), CPoint( 1, 1 ), CPoint( 1, 1 ) };
	hypothesis->GetCorners( corners );
	EXPECT_EQ( corners, ( std::array<CPoint, 4>{} ) );
	EXPECT_EQ( hypothesis->GetCount(), 0 );
	const auto params = Twk::CreateObject<IPageHypothesisClassificationParams>( u"Image.PageHypothesisClassificationParams" );
	uint32_t checks = 7;
	params->GetChecks( checks );
	EXPECT_EQ( checks, 0u );
	EXPECT_EQ( params->GetDetectedObjects(), nullptr );
	// The default is the value that the check value test lets pass, so params without a value do
	// not make a hypothesis doubtful.
	EXPECT_EQ( params->GetCheckValue(), -1 );

	const Twk::CPtr<IImage> image = ImageOf( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) );
	const auto classifier = Twk::CreateObject<IPageHypothesisClassifier>( u"Image.PageHypothesisClassifier" );
	// Each argument is null in turn while the other two are valid, so each refusal is tested by
	// itself.
	EXPECT_INTERNAL_ERROR( classifier->Classify( nullptr, hypothesis.Ptr(), params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( classifier->Classify( image.Ptr(), nullptr, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( classifier->Classify( image.Ptr(), hypothesis.Ptr(), nullptr ) );
	// A text checker answer outside 0 to 2.
	ScriptTextChecker( 3 );
	params->SetChecks( PHC_Text );
	params->SetDetectedObjects( Twk::CPtr<IDetectedObjectsCollection>( new SkewTests::CDetectedCollection ).Ptr() );
	EXPECT_INTERNAL_ERROR( classifier->Classify( image.Ptr(), hypothesis.Ptr(), params.Ptr() ) );
	// One call proves that the error came from the answer 3 and not from an earlier refusal.
	EXPECT_EQ( textChecks, 1 );
}

// The cut-out page network answering the scores, with the metaparameters,
// installed until the object goes.
class CInstalledPageCheck {
public:
	CInstalledPageCheck( const std::vector<float>& scores, const FixedCropModels::CMetaparams& metaparams )
	{
		FixedCropModels::Install( { { FixedCropModels::PageCheckName, FixedCropModels::PageCheckModel( scores, metaparams ) } } );
	}
	// Not copyable, since the destructor of a copy would uninstall the model while the first
	// object still relies on it.
	CInstalledPageCheck( const CInstalledPageCheck& ) = delete;
	CInstalledPageCheck& operator=( const CInstalledPageCheck& ) = delete;
	~CInstalledPageCheck() { FixedCropModels::Uninstall(); }
};

// The offset stays text, as the model file carries it, so tests can also pass blanks and malformed
// numbers.
FixedCropModels::CMetaparams OffsetOf( const char* offset )
{
	return { { "Offset", offset } };
}

const float PageLimit = Image::MinAcceptedPageScore;
// The smallest float above the limit: together with PageLimit it shows that the comparison is
// strict.
const float AbovePageLimit = std::nextafter( Image::MinAcceptedPageScore, 1.f );
// A 100 x 70 page inside a 200 x 150 image.
const std::array<CPoint, 4> InnerPage{ CPoint( 10, 10 ), CPoint( 110, 10 ), CPoint( 110, 80 ), CPoint( 10, 80 ) };

Twk::CPtr<Image::IImage> PageCheckImage()
{
	return ImageOf( DrawnPage( cv::Size( 200, 150 ), InnerPage, 170, 20 ) );
}

// The score alone decides the class, while the offset and the corners decide whether there is a
// trimmed page. The chain has two steps with a trimmed page, cut-out and trimming, and one
// without.
TEST( CroppedPageCheckTest, TheFirstScoreAcceptsAndTheOffsetTrimsThePage )
{
	const Twk::CPtr<Image::IImage> image = PageCheckImage();
	struct CCase {
		const char* Name;
		float Score;
		const char* Offset;
		std::array<CPoint, 4> Corners;
		int32_t Class;
		// The trimmed page's size, 0 x 0 for none, and the steps of the chain.
		CSize Page;
		int Steps;
	};
	const std::array<CPoint, 4> atWidth{ CPoint( 10, 10 ), CPoint( 200, 10 ), CPoint( 200, 80 ), CPoint( 10, 80 ) };
	const std::array<CPoint, 4> beyond{ CPoint( -20, 10 ), CPoint( 110, 10 ), CPoint( 110, 80 ), CPoint( -20, 80 ) };
	// The sizes agree with a margin of the offset times the mean of width and height, rounded. For
	// 0.05 the cut-out adds 0.05 * 85 = 4.25, so 4 a side, giving 108 x 78; the trimming then
	// takes 0.05 * 93 = 4.65, so 5 a side, leaving 98 x 68.
	const CCase cases[] = {
		{ "the limit rejects", PageLimit, "0", InnerPage, 2, CSize( 100, 70 ), 2 },
		{ "the next float accepts", AbovePageLimit, "0", InnerPage, 0, CSize( 100, 70 ), 2 },
		// Cut out with 4 more a side (108 x 78), then 5 off each side.
		{ "offset 0.05", AbovePageLimit, "0.05", InnerPage, 0, CSize( 98, 68 ), 2 },
		{ "offset with blanks", AbovePageLimit, " 0.05 ", InnerPage, 0, CSize( 98, 68 ), 2 },
		// A corner at x = width lies outside: no trimmed page, the cut-out's chain.
		{ "a corner at the width", AbovePageLimit, "0", atWidth, 0, CSize(), 1 },
		{ "a corner left of the image", PageLimit, "0", beyond, 2, CSize(), 1 },
		// 186 x 156 cut out, 86 a side would leave nothing.
		{ "a margin past the page", AbovePageLimit, "0.5", InnerPage, 0, CSize(), 1 },
		// 82 x 52 cut out, a margin of -7 is no trimming.
		{ "a negative offset", AbovePageLimit, "-0.1", InnerPage, 0, CSize(), 1 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The second score is the same in all rows and has no part in the result. The model is
		// removed at the end of each pass, before the next one is installed.
		const CInstalledPageCheck installed( { c.Score, 0.5f }, OffsetOf( c.Offset ) );
		const Twk::CPtr<Image::IPageHypothesisClassificationResult> result = Image::CroppedPageCheck( image.Ptr(), c.Corners );
		EXPECT_EQ( result->GetClass(), c.Class );
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = result->GetPageConverter();
		ASSERT_NE( chain, nullptr );
		EXPECT_EQ( chain->GetCount(), c.Steps );
		const Twk::CPtr<Image::IImage> page = result->GetPageImage();
		if( c.Page == CSize() ) {
			EXPECT_EQ( page, nullptr );
			continue;
		}
		ASSERT_NE( page, nullptr );
		EXPECT_EQ( Image::ImageSizeOf( page.Ptr() ), c.Page );
		// The chain leads from the image to the trimmed page.
		const int margin = ( 100 - c.Page.cx ) / 2;
		// For 98 x 68 the margin is (100 - 98) / 2 = 1: the cut-out starts 4 pixels outside the
		// page and the trimming takes 5, so the page's origin maps back to about (11, 11).
		const CPoint back = chain->BackwardPoint( CPoint( 0, 0 ) );
		EXPECT_NEAR( back.x, InnerPage[0].x + margin, 1 );
		EXPECT_NEAR( back.y, InnerPage[0].y + margin, 1 );
	}
}

TEST( CroppedPageCheckTest, TheTrimmingLeavesAPixelOrNothing )
{
	struct CCase {
		CSize Page;
		double Offset;
		// Empty when the rounded margin is negative or when it would leave no pixel in either
		// direction.
		std::optional<CRect> Trimmed;
	};
	// For 300 x 10 at 0.03 the mean side is 155 and the margin 4.65, rounded to 5, which uses up
	// the height of 10. An offset of 1e300 must end the same way, although its margin fits no
	// integer.
	const CCase cases[] = {
		{ CSize( 100, 70 ), 0.0, CRect( 0, 0, 100, 70 ) },
		{ CSize( 1, 1 ), 0.0, CRect( 0, 0, 1, 1 ) },
		// Halves away from zero: 2.5 gives 3, -2.5 gives -3.
		{ CSize( 10, 10 ), 0.25, CRect( 3, 3, 7, 7 ) },
		{ CSize( 10, 10 ), -0.25, std::nullopt },
		{ CSize( 10, 10 ), 0.4, CRect( 4, 4, 6, 6 ) },
		{ CSize( 10, 10 ), 0.45, std::nullopt },
		{ CSize( 300, 10 ), 0.03, std::nullopt },
		{ CSize( 32512, 32512 ), 1e300, std::nullopt },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Image::TrimmedPageRect( c.Page, c.Offset ), c.Trimmed ) << c.Page.cx << " x " << c.Page.cy << " at " << c.Offset;
	}
}

TEST( CroppedPageCheckTest, BadModelsAndRefusedQuadrangles )
{
	const Twk::CPtr<Image::IImage> image = PageCheckImage();
	// Offsets that are no finite number, in no locale, and none at all.
	for( const char* offset : { "abc", "0,05", "inf", "nan", "" } ) {
		const CInstalledPageCheck installed( { AbovePageLimit, 0.f }, OffsetOf( offset ) );
		EXPECT_INTERNAL_ERROR( Image::CroppedPageCheck( image.Ptr(), InnerPage ) ) << offset;
	}
	{
		// Metaparameters without an "Offset" entry are an error; no default offset is assumed.
		const CInstalledPageCheck installed( { AbovePageLimit, 0.f }, { { "Scale", "4" } } );
		EXPECT_INTERNAL_ERROR( Image::CroppedPageCheck( image.Ptr(), InnerPage ) );
	}
	{
		const CInstalledPageCheck installed( { AbovePageLimit, 0.f }, {} );
		EXPECT_INTERNAL_ERROR( Image::CroppedPageCheck( image.Ptr(), InnerPage ) );
	}
	// The network must give exactly two scores, so one too few and one too many are both refused.
	for( const size_t count : { 1u, 3u } ) {
		const CInstalledPageCheck installed( std::vector<float>( count, AbovePageLimit ), OffsetOf( "0" ) );
		EXPECT_INTERNAL_ERROR( Image::CroppedPageCheck( image.Ptr(), InnerPage ) ) << count;
	}
	// A sound model from here on, so the outcomes below depend on the input alone.
	const CInstalledPageCheck installed( { AbovePageLimit, 0.f }, OffsetOf( "0" ) );
	EXPECT_INTERNAL_ERROR( Image::CroppedPageCheck( nullptr, InnerPage ) );
	// Counter-clockwise, or a page past the largest side: class 2 alone.
	const std::array<CPoint, 4> turned{ InnerPage[0], InnerPage[3], InnerPage[2], InnerPage[1] };
	const std::array<CPoint, 4> huge{ CPoint( 0, 0 ), CPoint( 40000, 0 ), CPoint( 40000, 100 ), CPoint( 0, 100 ) };
	for( const auto& corners : { turned, huge } ) {
		const Twk::CPtr<Image::IPageHypothesisClassificationResult> result = Image::CroppedPageCheck( image.Ptr(), corners );
		// Bad corners are a verdict and not an error. Unlike a rejection by score, they come
		// without a converter, as nothing was cut out.
		EXPECT_EQ( result->GetClass(), 2 );
		EXPECT_EQ( result->GetPageImage(), nullptr );
		EXPECT_EQ( result->GetPageConverter(), nullptr );
	}
}

// CroppedPageCheck returns a page even for a rejected score, but the classifier passes page and
// converter on only if the final class is 0. A count of 1 keeps the class at 1 although the
// network accepts.
TEST( CroppedPageCheckTest, TheClassifiersNetworkCheckTakesThePageOnlyForAnAcceptedHypothesis )
{
	using namespace Image;
	const Twk::CPtr<IImage> image = PageCheckImage();
	struct CCase {
		const char* Name;
		int32_t Count;
		float Score;
		int32_t Class;
		bool Page;
	};
	const CCase cases[] = {
		{ "accepted", 0, AbovePageLimit, 0, true },
		{ "rejected by the network", 0, PageLimit, 2, false },
		{ "doubtful and passing", 1, AbovePageLimit, 1, false },
		{ "doubtful and rejected", 1, PageLimit, 2, false },
	};
	const auto classifier = Twk::CreateObject<IPageHypothesisClassifier>( u"Image.PageHypothesisClassifier" );
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CInstalledPageCheck installed( { c.Score, 0.f }, OffsetOf( "0.05" ) );
		const auto hypothesis = Twk::CreateObject<IPageHypothesis>( u"Image.PageHypothesis" );
		hypothesis->SetCorners( InnerPage );
		hypothesis->SetCount( c.Count );
		const auto params = Twk::CreateObject<IPageHypothesisClassificationParams>( u"Image.PageHypothesisClassificationParams" );
		params->SetChecks( PHC_Count | PHC_Network );
		const Twk::CPtr<IPageHypothesisClassificationResult> result = classifier->Classify( image.Ptr(), hypothesis.Ptr(), params.Ptr() );
		EXPECT_EQ( result->GetClass(), c.Class );
		EXPECT_EQ( result->GetPageImage() != nullptr, c.Page );
		EXPECT_EQ( result->GetPageConverter() != nullptr, c.Page );
		if( c.Page ) {
			// The same offset of 0.05 and the same corners as in the direct check, hence the same
			// 98 x 68.
			EXPECT_EQ( Image::ImageSizeOf( result->GetPageImage().Ptr() ), CSize( 98, 68 ) );
		}
	}
}

TEST( CropEnoughCriteriaTest, TheSecondScoreMustPassTheLimit )
{
	const float limit = 0.999f;
	const float above = std::nextafter( limit, 1.f );
	const Twk::CPtr<Image::IImage> gray = ImageOf( DrawnPage( cv::Size( 300, 200 ), { CPoint( 20, 20 ), CPoint( 280, 20 ), CPoint( 280, 180 ), CPoint( 20, 180 ) } ) );
	const Twk::CPtr<Image::IImage> colour = ImageOf( DrawnPage( cv::Size( 97, 513 ), { CPoint( 5, 5 ), CPoint( 90, 5 ), CPoint( 90, 500 ), CPoint( 5, 500 ) }, 170, 20, true ) );
	struct CCase {
		float Score;
		bool Enough;
	};
	for( const CCase& c : { CCase{ limit, false }, CCase{ above, true }, CCase{ 0.001f, false } } ) {
		SCOPED_TRACE( c.Score );
		// The model has to be installed before the criterion is created, because creation reads
		// it.
		const CInstalledCriterion installed( { 0.001f, c.Score } );
		const auto criterion = Twk::CreateObject<Image::ICropEnoughCriteria>( u"Image.CropEnoughCriteria" );
		// Any size and kind reaches the network at 224 x 224; calls agree.
		EXPECT_EQ( criterion->IsCropEnough( gray.Ptr() ), c.Enough );
		EXPECT_EQ( criterion->IsCropEnough( colour.Ptr() ), c.Enough );
		EXPECT_EQ( criterion->IsCropEnough( gray.Ptr() ), c.Enough );
	}
}

TEST( CropEnoughCriteriaTest, ShortOutputsAndBadInput )
{
	const Twk::CPtr<Image::IImage> gray = ImageOf( cv::Mat( 50, 60, CV_8UC1, cv::Scalar( 10 ) ) );
	{
		// One value: no second score to read.
		const CInstalledCriterion installed( { 0.9995f } );
		// A network with a single output loads without error; the refusal comes when the second
		// score is needed.
		const auto criterion = Twk::CreateObject<Image::ICropEnoughCriteria>( u"Image.CropEnoughCriteria" );
		EXPECT_INTERNAL_ERROR( criterion->IsCropEnough( gray.Ptr() ) );
		EXPECT_INTERNAL_ERROR( criterion->IsCropEnough( nullptr ) );
	}
	{
		// A damaged model file fails the creation.
		std::vector<uint8_t> bytes = CropEnoughNetworkFile( { 0.f, 1.f } );
		// Cutting the file to 40 bytes leaves it incomplete.
		bytes.resize( 40 );
		ModelInstall::InstallFiles( { { u"CropEnoughCriteria.cnnmodel", bytes } } );
		EXPECT_NE( TestSupport::RaisedError( [] { Twk::CreateObject<Image::ICropEnoughCriteria>( u"Image.CropEnoughCriteria" ); } ), "" );
		// No guard object owns this installation, so it is removed by hand. RaisedError takes the
		// exception, so this line is still reached.
		ModelInstall::Uninstall();
	}
}

} // namespace
