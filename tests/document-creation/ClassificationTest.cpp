// Classification at creation, with scripted analysers in place of the
// registered ones; and the registered analysers themselves.
#include "tests/document-creation/CreationFixture.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/TraceCollector.h"

#include "image/document/DocumentParams.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/regions/PaintRegions.h"
#include "image/transform/CoordinatesConverter.h"
#include "siblings/analysis/DocumentAnalysers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using StorageFixtures::RandomGrayPage;
using namespace Image;

namespace {

// What the scripted analysers answer and what they were asked.
struct CScript {
	// Zero is neither ICC_IdentityDocument nor ICC_RawPage, so a fresh script leads to an ordinary
	// document under setting 1.
	int32_t ContentClass = 0;
	// Kind 1 leaves the photo bit unset, so a test that wants a camera has to ask for ISK_Camera.
	int32_t SourceKind = 1;
	double FirstResolution = 300;
	double SecondResolution = 300;
	// The counters only grow. A test that loops over cases has to assign a fresh CScript before
	// each one, or the counts of earlier cases add up.
	int ContentCalls = 0;
	int SourceCalls = 0;
	int AnalyseCalls = 0;
	int ProcessCalls = 0;
	bool AnalysedAsPhoto = false;
};
// Global, because the doubles are registered as classes and the tests never hold an instance to
// configure.
CScript script;
// Off, the doubles hand on to the registered analysers they replaced.
bool scripted = false;
// Filled once by SetUpTestSuite and kept to the end of the program, since the doubles stay
// registered and need them whenever scripted is off.
CPtr<IImageContentClassifier> originalContent;
CPtr<IImageSourceClassifier> originalSource;
CPtr<IIdentityDocumentPreprocessor> originalPreprocessor;

class CScriptedContentClassifier : public IImageContentClassifier {
public:
	int32_t ClassifyContent( IImage* image, int32_t& detail ) override
	{
		if( !scripted ) {
			return originalContent->ClassifyContent( image, detail );
		}
		// The creation code has to hand in a zeroed detail; the double leaves it as it is.
		EXPECT_EQ( detail, 0 );
		script.ContentCalls++;
		return script.ContentClass;
	}
};

class CScriptedSourceClassifier : public IImageSourceClassifier {
public:
	CImageSourceClass ClassifySource( IImage* image, int32_t options ) override
	{
		if( !scripted ) {
			return originalSource->ClassifySource( image, options );
		}
		EXPECT_EQ( options, 0 );
		script.SourceCalls++;
		CImageSourceClass result;
		result.SourceKind = script.SourceKind;
		return result;
	}
};

// Keeps the page; its steps append nothing.
class CScriptedPreprocessor : public IIdentityDocumentPreprocessor {
public:
	// Only the two resolutions are filled in; the other fields of the analysis keep what the
	// caller passed.
	void Analyse( IImage* image, bool photo, CIdentityDocumentAnalysis& analysis ) override
	{
		if( !scripted ) {
			return originalPreprocessor->Analyse( image, photo, analysis );
		}
		script.AnalyseCalls++;
		script.AnalysedAsPhoto = photo;
		analysis.FirstResolution = script.FirstResolution;
		analysis.SecondResolution = script.SecondResolution;
	}
	CPtr<IImage> Process( IImage* image, const CIdentityDocumentAnalysis& analysis, ICompoundCoordinatesConverter* chain ) override
	{
		if( !scripted ) {
			return originalPreprocessor->Process( image, analysis, chain );
		}
		// Shows that the analysis given to Process is the one Analyse filled. NaN compares unequal
		// even to itself, so a NaN script needs the second condition.
		EXPECT_TRUE( analysis.FirstResolution == script.FirstResolution || std::isnan( script.FirstResolution ) );
		script.ProcessCalls++;
		return CPtr<IImage>( image );
	}
};

class ClassificationTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Replace only once, even if the suite is set up again, as with repeated runs. A second
		// replacement would take the double for the original, and with scripted off it would then
		// call itself without end.
		if( originalContent == nullptr ) {
			originalContent = Twk::CheckedCast<IImageContentClassifier>(
				TestSupport::ReplaceRegisteredClass<CScriptedContentClassifier>( u"Image.Analysis.ImageContentClassifier" ) );
			originalSource = Twk::CheckedCast<IImageSourceClassifier>(
				TestSupport::ReplaceRegisteredClass<CScriptedSourceClassifier>( u"Image.Analysis.ImageSourceClassifier" ) );
			originalPreprocessor = Twk::CheckedCast<IIdentityDocumentPreprocessor>(
				TestSupport::ReplaceRegisteredClass<CScriptedPreprocessor>( u"Image.Analysis.IdentityDocumentPreprocessor" ) );
		}
		folder.reset( new CGivenFolder );
	}
	static void TearDownTestSuite() { folder.reset(); }
	void SetUp() override
	{
		script = CScript();
		scripted = true;
	}
	// The doubles outlive the fixture, so the switch must go off after each test; otherwise
	// DocumentAnalysersTest would get scripted answers instead of the real ones.
	void TearDown() override { scripted = false; }

	// The default resolution of 300 equals both default estimates, so a test that doesn't touch
	// them gets a page whose resolution agrees with the analysis.
	static CPtr<CCreationDocument> Create( int setting, uint32_t attributes = 0, int resolution = 300 )
	{
		CPtr<CCreateDocumentMode> mode = PlainMode( attributes );
		mode->SetIdentityDocumentSetting( setting );
		mode->SetSkewSearchFlags( 0 );
		return CreateDocument( RandomGrayPage( 64, 48, 30, resolution ).Ptr(), mode.Ptr(), folder->Path() );
	}

	// One folder serves the whole suite; every document made by Create goes to the same path.
	static std::unique_ptr<CGivenFolder> folder;
};
std::unique_ptr<CGivenFolder> ClassificationTest::folder;

} // namespace

TEST_F( ClassificationTest, SettingDecidesWhoIsAsked )
{
	struct CCase {
		int Setting;
		int32_t ContentClass;
		int ContentCalls;
		// Also gives the expected calls: an identity document asks the source classifier, Analyse
		// and Process once each, any other document none of them.
		bool Identity;
		bool Raw;
	};
	// Setting 0 ignores even a class of ICC_IdentityDocument, setting 1 follows the classifier,
	// and setting 2 takes the page as an identity document unasked, so that ICC_RawPage has no
	// effect there.
	const CCase cases[] = {
		{ 0, ICC_IdentityDocument, 0, false, false },
		{ 1, 0, 1, false, false },
		{ 1, 7, 1, false, false },
		{ 1, ICC_IdentityDocument, 1, true, false },
		{ 1, ICC_RawPage, 1, false, true },
		{ 2, ICC_RawPage, 0, true, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << "setting " << c.Setting << ", class " << c.ContentClass );
		script = CScript();
		script.ContentClass = c.ContentClass;
		const CPtr<CCreationDocument> created = Create( c.Setting );
		EXPECT_EQ( script.ContentCalls, c.ContentCalls );
		EXPECT_EQ( script.SourceCalls, c.Identity ? 1 : 0 );
		EXPECT_EQ( script.AnalyseCalls, c.Identity ? 1 : 0 );
		EXPECT_EQ( script.ProcessCalls, c.Identity ? 1 : 0 );
		EXPECT_EQ( created->IsIdentityDocument(), c.Identity );
		EXPECT_EQ( created->IsRawPage(), c.Raw );
		// Set for every identity document, even here, where the estimates of 300 match the page's
		// own resolution.
		EXPECT_EQ( created->Params().Has( DPB_ResolutionChanged ), c.Identity );
	}
	// The values next to the valid range 0 to 2 are refused, not clamped.
	EXPECT_THROW( Create( 3 ), Twk::CInternalError );
	EXPECT_THROW( Create( -1 ), Twk::CInternalError );
}

TEST_F( ClassificationTest, RawPageGoesTheOrdinaryWayWithTheReducedMode )
{
	script.ContentClass = ICC_RawPage;
	CPtr<CCreateDocumentMode> mode = PlainMode( CDMB_Invert | CDMB_BlackWhiteOnly | CDMB_MakePreview );
	mode->SetIdentityDocumentSetting( 1 );
	// A quarter turn would make the 64 x 48 page 48 x 64, which the size check below would catch.
	mode->SetRotationAngle( 90 );
	const CPtr<IImage> page = RandomGrayPage( 64, 48, 31 );
	const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder->Path() );
	EXPECT_TRUE( created->IsRawPage() );
	// Neither turned, inverted nor made black-white; the preview kept.
	EXPECT_EQ( created->Params().PageSize, Twk::CSize( 64, 48 ) );
	EXPECT_TRUE( StorageFixtures::SamePixels( page.Ptr(), created->GrayPage().Ptr() ) );
	EXPECT_NE( created->Preview(), nullptr );
	// The caller's mode is only read.
	EXPECT_EQ( mode->GetRotationAngle(), Twk::rational( 90 ) );
	EXPECT_TRUE( ( mode->GetAttributes() & CDMB_Invert ) != 0 );
}

TEST_F( ClassificationTest, CameraSourceRaisesThePhotoBitAndNothingClearsIt )
{
	struct CCase {
		int32_t Kind;
		uint32_t Mode;
		bool Photo;
	};
	// Either the camera kind or CDMB_PhotoForced is enough for the bit. The last case shows that
	// CDMB_NotPhotoForced does not take it back from a camera source.
	const CCase cases[] = { { ISK_Camera, 0, true }, { 1, 0, false }, { 1, CDMB_PhotoForced, true }, { 3, CDMB_PhotoForced, true },
		{ ISK_Camera, CDMB_NotPhotoForced, true } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << "kind " << c.Kind << ", mode " << c.Mode );
		script = CScript();
		script.SourceKind = c.Kind;
		// Setting 2 reaches the source classifier whatever the content class is.
		const CPtr<CCreationDocument> created = Create( 2, c.Mode );
		EXPECT_EQ( created->Params().Has( DPB_Photo ), c.Photo );
		// The preprocessor must see the final bit, so the source has to be classified before
		// Analyse is called.
		EXPECT_EQ( script.AnalysedAsPhoto, c.Photo );
	}
}

TEST_F( ClassificationTest, ResolutionFromTheEstimates )
{
	constexpr double Infinity = std::numeric_limits<double>::infinity();
	const double NotANumber = std::nan( "" );
	struct CCase {
		double First;
		double Second;
		int Resolution;
		bool Warning;
	};
	// Two usable estimates are averaged: 200 and 230 give 215 silently, while 200 and 240 give 220
	// with a warning. If one is NaN or negative the other counts alone. With 0 and infinity, or
	// 1e300 and 0, neither is usable and the page's own 150 stays. Every case with an unusable
	// estimate warns.
	const CCase cases[] = {
		{ 299.5, 300.5, 300, false },
		{ 200, 240, 220, true },
		{ 200, 230, 215, false },
		{ 200.5, 201.5, 201, false },
		{ NotANumber, 240, 240, true },
		{ 250, -1, 250, true },
		{ 0, Infinity, 150, true },
		{ 1e300, 0, 150, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.First << " " << c.Second );
		script = CScript();
		script.FirstResolution = c.First;
		script.SecondResolution = c.Second;
		// A new collector for each case, made before the document, keeps an earlier case's warning
		// out of this one's text.
		TestSupport::CTraceCollector trace;
		// The page gets 150, a value no estimate or average in the table yields, so a fallback to
		// it can be told apart.
		const CPtr<CCreationDocument> created = Create( 2, 0, 150 );
		EXPECT_EQ( created->Params().PageResolution, c.Resolution );
		EXPECT_EQ( created->Params().WorkingResolution, c.Resolution );
		// The stored page image has to carry the new resolution too, not just the parameters.
		EXPECT_EQ( created->GrayPage()->GetImageInfo()->GetHorizontalResolution(), c.Resolution );
		EXPECT_EQ( trace.Text().find( "Warning: different resolution. Info: " ) != std::string::npos, c.Warning ) << trace.Text();
		// Holds in the fallback cases as well, where the result equals the 150 the page came with.
		EXPECT_TRUE( created->IsResolutionChanged() );
		EXPECT_FALSE( created->IsLargePage() );
	}
}

TEST( DocumentAnalysersTest, RegisteredAnalysersAnswer )
{
	// A card of 85.60 x 53.98 mm at 300 dpi is 1011 x 638 pixels.
	struct CCase {
		const char* Name;
		CPtr<IImage> Page;
		int32_t Class;
	};
	// The two enlarged cards bracket the size tolerance: 1102 / 1011 is about 1.09 and still a
	// card, 1122 / 1011 is about 1.11 and no longer one. The page of one colour has exact card
	// size, so being uniform outranks the size.
	const CCase cases[] = {
		{ "card", RandomGrayPage( 1011, 638, 40 ), ICC_IdentityDocument },
		{ "upright card", RandomGrayPage( 638, 1011, 40 ), ICC_IdentityDocument },
		{ "card 9 % larger", RandomGrayPage( 1102, 695, 41 ), ICC_IdentityDocument },
		{ "card 11 % larger", RandomGrayPage( 1122, 708, 41 ), 0 },
		{ "A4", RandomGrayPage( 2480, 3508, 42 ), 0 },
		{ "one colour", StorageFixtures::UniformRgbPage( 1011, 638, { 10, 20, 30 } ), ICC_RawPage },
		{ "white", GetImageServices()->CreateBlankBWImage( 300, 200, 300, 1 ), ICC_RawPage },
		{ "black", GetImageServices()->CreateBlankBWImage( 300, 200, 300, 0 ), ICC_RawPage },
		{ "runs", StorageFixtures::RandomBlackWhitePage( 300, 200, 43 ), 0 },
	};
	const CPtr<IImageContentClassifier> classifier = Twk::CreateObject<IImageContentClassifier>( u"Image.Analysis.ImageContentClassifier" );
	for( const CCase& c : cases ) {
		// Not the 0 that the scripted double insists on; this works because scripted is off here
		// and the call reaches the registered classifier.
		int32_t detail = -1;
		EXPECT_EQ( classifier->ClassifyContent( c.Page.Ptr(), detail ), c.Class ) << c.Name;
	}
	const CPtr<IImageSourceClassifier> sources = Twk::CreateObject<IImageSourceClassifier>( u"Image.Analysis.ImageSourceClassifier" );
	// The same random page with and without the isPhoto entry, so the metadata alone makes the
	// difference.
	EXPECT_EQ( sources->ClassifySource( WithMetadata( RandomGrayPage( 20, 20, 44 ).Ptr(), { { u"isPhoto", 1 } } ).Ptr(), 0 ).SourceKind, ISK_Camera );
	EXPECT_NE( sources->ClassifySource( RandomGrayPage( 20, 20, 44 ).Ptr(), 0 ).SourceKind, ISK_Camera );

	// The preprocessor turns an upright card to landscape and records the turn.
	const CPtr<IIdentityDocumentPreprocessor> preprocessor =
		Twk::CreateObject<IIdentityDocumentPreprocessor>( u"Image.Analysis.IdentityDocumentPreprocessor" );
	const CPtr<IImage> upright = RandomGrayPage( 638, 1011, 45 );
	CIdentityDocumentAnalysis analysis;
	preprocessor->Analyse( upright.Ptr(), false, analysis );
	// The tolerance covers the rounding to whole pixels: 1011 pixels over 85.60 mm are 299.99 dpi,
	// 638 over 53.98 mm are 300.2.
	EXPECT_NEAR( analysis.FirstResolution, 300, 0.5 );
	EXPECT_NEAR( analysis.SecondResolution, 300, 0.5 );
	CPtr<ICompoundCoordinatesConverter> chain;
	// The chain starts at the upright size and empty, so the count of 1 below is the turn alone.
	CreateCompoundCoordinatesConverter( chain, Twk::CSize( 638, 1011 ) );
	const CPtr<IImage> page = preprocessor->Process( upright.Ptr(), analysis, chain.Ptr() );
	EXPECT_EQ( page->GetImageInfo()->GetWidth(), 1011 );
	EXPECT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), Twk::CSize( 1011, 638 ) );
}

TEST( DocumentAnalysersTest, UprightCardBecomesALandscapePage )
{
	CGivenFolder folder;
	CPtr<CCreateDocumentMode> mode = PlainMode();
	// With setting 1 the registered classifier has to recognise the card itself; setting 2 would
	// skip that step.
	mode->SetIdentityDocumentSetting( 1 );
	const CPtr<CCreationDocument> created = CreateDocument( RandomGrayPage( 638, 1011, 46 ).Ptr(), mode.Ptr(), folder.Path() );
	EXPECT_TRUE( created->IsIdentityDocument() );
	EXPECT_EQ( created->Params().PageSize, Twk::CSize( 1011, 638 ) );
	EXPECT_EQ( created->Params().PageResolution, 300 );
	// The chain still starts from the upright input although the page is landscape, so positions
	// can be related to the image the caller gave.
	EXPECT_EQ( created->Converters().PageChain->GetSourceSize(), Twk::CSize( 638, 1011 ) );
	// The document must also open again from its folder, not just exist in memory.
	ASSERT_NE( OpenDocument( folder.Path() ), nullptr );
}
