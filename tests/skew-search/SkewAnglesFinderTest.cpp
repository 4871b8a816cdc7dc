// The skew-angles finder: the flag word's cases on pages made to trigger
// each finder (squares, rules, text, a line lattice), the order of trust and
// the fall-backs, the record it hands out, pages of unequal resolutions, the
// detected objects' paths (fast deskew, preparation, hosts that give no
// objects), and the facade's operation.
#include "image/skew/SkewAnglesFinder.h"

#include "image/metadata/SkewAngles.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/skew/FastDeskew.h"
#include "image/skew/FFTSkewAngleFinder.h"
#include "image/skew/TextAreasPreparation.h"
#include "image/skew/TextSkewAngleFinder.h"
#include "image/transform/CoordinatesConverter.h"
#include "tests/skew/DetectedWords.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using SkewTests::BlackWhiteImage;
using SkewTests::Rule;
using SkewTests::Square;
using TransformTests::RasterImage;
using Twk::CArray;

struct CAnswer {
	double Main = 0;
	CArray<double> Angles;
	uint32_t Attributes = 0;
};

CAnswer Search( Image::IImage* image, Image::IImage* blackWhite, uint32_t flags, Image::IDetectedObjects* objects = nullptr, int length = -1 )
{
	const Twk::CPtr<Image::ISkewAnglesFinder> finder = Image::CreateObject<Image::ISkewAnglesFinder>( u"Image.SkewAnglesFinder" );
	Twk::CPtr<Image::ISkewAngles> record;
	finder->FindSkewAngles( record, image, blackWhite, flags, objects, length );
	EXPECT_TRUE( record != nullptr );
	CAnswer answer;
	answer.Main = record->GetAngle().ToDouble();
	CArray<Twk::rational> angles;
	record->GetAngles( angles );
	for( const Twk::rational& a : angles ) {
		answer.Angles.push_back( a.ToDouble() );
	}
	answer.Attributes = record->GetAttributes();
	// The record's own rule: one angle equals the main angle.
	EXPECT_NO_THROW( record->HasSingleAngle() );
	return answer;
}

// Angles as the record holds them (fractions within 1e-8).
void ExpectAngles( const CAnswer& answer, double main, const CArray<double>& angles )
{
	EXPECT_NEAR( answer.Main, main, 1e-7 );
	ASSERT_EQ( answer.Angles.size(), angles.size() );
	for( size_t i = 0; i < angles.size(); i++ ) {
		EXPECT_NEAR( answer.Angles[i], angles[i], 1e-7 ) << i;
	}
}

cv::Mat WhitePage( int width = 2000, int height = 2400 )
{
	return cv::Mat::zeros( height, width, CV_8UC1 );
}

// Two 40 x 40 squares 1500 apart, the right one 10 lower: one pair (status 1).
cv::Mat OnePair()
{
	cv::Mat page = WhitePage();
	Square( page, 300, 300, 40, 40 );
	Square( page, 1800, 310, 40, 40 );
	return page;
}

const double OnePairAngle = std::atan( 0.0067 ) * 180 / std::numbers::pi;

// A text page (0 degrees) with the pair of squares in its top margin.
cv::Mat TextWithPair()
{
	cv::Mat page = TransformTests::TextMask( 1 ).clone();
	Square( page, 300, 40, 40, 40 );
	Square( page, 1800, 50, 40, 40 );
	return page;
}

// A lattice of rules both ways turned by the angle.
cv::Mat Lattice( double degrees, int width = 1600, int height = 2000 )
{
	cv::Mat page = WhitePage( width, height );
	const double a = degrees * std::numbers::pi / 180;
	for( int i = -12; i <= 12; i++ ) {
		Rule( page, width / 2.0 - std::sin( a ) * 60 * i, height / 2.0 + std::cos( a ) * 60 * i, 1400, 3, degrees );
		Rule( page, width / 2.0 + std::cos( a ) * 50 * i, height / 2.0 + std::sin( a ) * 50 * i, 1400, 3, 90 + degrees );
	}
	return page;
}

CArray<double> TextAngles( Image::IImage* image, uint32_t mode, double& main )
{
	Image::CTextSkewAngleFinder finder;
	finder.FindSkewAngles( image, mode );
	main = finder.GetMainAngle();
	return finder.GetAngles();
}

TEST( SkewAnglesFinderTest, NothingAskedOrNothingFound )
{
	const Twk::CPtr<Image::IImage> small = BlackWhiteImage( WhitePage( 100, 100 ) );
	// Flags 0; the fast deskew without objects; bits 7 to 31 only.
	for( const uint32_t flags : { 0x000u, 0x200u, 0x100u, 0x400u, 0xFFFFF880u } ) {
		const CAnswer answer = Search( small.Ptr(), nullptr, flags );
		ExpectAngles( answer, 0, {} );
		EXPECT_EQ( answer.Attributes, 0u ) << flags;
	}
	// The FFT alone on a page below 128 pixels.
	for( const cv::Size size : { cv::Size( 100, 100 ), cv::Size( 127, 1000 ) } ) {
		const CAnswer fft = Search( RasterImage( cv::Mat::zeros( size, CV_8UC1 ) ).Ptr(), nullptr, 0x040 );
		ExpectAngles( fft, 0, {} );
		EXPECT_EQ( fft.Attributes, 0x40u );
	}
	// Every flag: the evidence bits only, never bits 7 to 31.
	EXPECT_EQ( Search( small.Ptr(), nullptr, 0xFFFFFFFFu ).Attributes, 0x7Fu );
	EXPECT_EQ( Search( small.Ptr(), nullptr, 0x7FFu ).Attributes, 0x7Fu );
}

TEST( SkewAnglesFinderTest, BrokenPreconditions )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( WhitePage( 300, 300 ) );
	for( const uint32_t flags : { 0x001u, 0x002u, 0x004u, 0x008u } ) {
		EXPECT_INTERNAL_ERROR( Search( gray.Ptr(), nullptr, flags ) ) << flags;
	}
	EXPECT_INTERNAL_ERROR( Search( nullptr, gray.Ptr(), 0 ) );
}

TEST( SkewAnglesFinderTest, BlackSquaresAndTheirFallBack )
{
	const Twk::CPtr<Image::IImage> pair = BlackWhiteImage( OnePair() );
	// Status 1 alone: the squares' angle, as a one-angle list.
	CAnswer answer = Search( pair.Ptr(), nullptr, 0x001 );
	ExpectAngles( answer, OnePairAngle, { OnePairAngle } );
	EXPECT_EQ( answer.Attributes, 0x01u );
	// With text asked on a page without text: still the squares.
	answer = Search( pair.Ptr(), nullptr, 0x011 );
	ExpectAngles( answer, OnePairAngle, { OnePairAngle } );
	EXPECT_EQ( answer.Attributes, 0x11u );
	// A gray page searched with its black-white version.
	ExpectAngles( Search( RasterImage( OnePair() ).Ptr(), pair.Ptr(), 0x001 ), OnePairAngle, { OnePairAngle } );
	// On a text page the text answer comes first.
	const Twk::CPtr<Image::IImage> text = BlackWhiteImage( TextWithPair() );
	double main = 0;
	const CArray<double> angles = TextAngles( text.Ptr(), Image::CTextSkewAngleFinder::HorizontalText | Image::CTextSkewAngleFinder::RelaxedThresholds, main );
	ASSERT_FALSE( angles.empty() );
	ExpectAngles( Search( text.Ptr(), nullptr, 0x011 ), main, angles );
	ExpectAngles( Search( text.Ptr(), nullptr, 0x001 ), OnePairAngle, { OnePairAngle } );
}

TEST( SkewAnglesFinderTest, ConfidentAnswersEndTheSearch )
{
	// Four squares turned by 1.5 degrees: status 2 ends the search before the rules.
	cv::Mat page = WhitePage();
	const int d = 52;  // 2000 tan(1.5 degrees)
	Square( page, 0 + 200, 200, 40, 40 );
	Square( page, 2200 - 400, 200 + d * 1600 / 2000, 40, 40 );
	Square( page, 200 - d, 2200, 40, 40 );
	Square( page, 1800 - d, 2200 + d * 1600 / 2000, 40, 40 );
	Rule( page, 1000, 800, 1400, 8, -3.0 );
	Rule( page, 1000, 1500, 1400, 8, -3.0 );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( page );
	const CAnswer squares = Search( image.Ptr(), nullptr, 0x00F );
	ASSERT_EQ( squares.Angles.size(), 1u );
	EXPECT_NEAR( squares.Main, 1.5, 0.1 );
	// The rules alone: status 2 (one over half the page).
	const CAnswer rules = Search( image.Ptr(), nullptr, 0x004 | 0x010 | 0x040 );
	ASSERT_EQ( rules.Angles.size(), 1u );
	EXPECT_NEAR( rules.Main, -3.0, 0.05 );
	EXPECT_EQ( rules.Attributes, 0x54u );
}

TEST( SkewAnglesFinderTest, TextModeAndThresholds )
{
	const Twk::CPtr<Image::IImage> text = BlackWhiteImage( TransformTests::TextMask( 2 ) );
	using Finder = Image::CTextSkewAngleFinder;
	const struct {
		uint32_t Flags;
		uint32_t Mode;
	} cases[] = {
		{ 0x010, Finder::HorizontalText | Finder::RelaxedThresholds },
		{ 0x410, Finder::HorizontalText },
		{ 0x030, Finder::HorizontalText | Finder::VerticalText | Finder::RelaxedThresholds },
		{ 0x090, Finder::HorizontalText | Finder::NarrowRange | Finder::RelaxedThresholds },
		{ 0x4A0, Finder::VerticalText | Finder::NarrowRange },
	};
	for( const auto& c : cases ) {
		double main = 0;
		const CArray<double> angles = TextAngles( text.Ptr(), c.Mode, main );
		ExpectAngles( Search( text.Ptr(), nullptr, c.Flags ), main, angles );
	}
}

TEST( SkewAnglesFinderTest, FFTAfterATextAnswerOfZero )
{
	// Level text: the text finder answers exactly 0, so the FFT runs and its answer replaces the text's.
	const Twk::CPtr<Image::IImage> text = BlackWhiteImage( TransformTests::TextMask( 1 ) );
	double main = -1;
	const CArray<double> textAngles = TextAngles( text.Ptr(), Image::CTextSkewAngleFinder::HorizontalText | Image::CTextSkewAngleFinder::RelaxedThresholds, main );
	ASSERT_FALSE( textAngles.empty() );
	ASSERT_EQ( main, 0.0 );
	Image::CFFTSkewAngleFinder fft;
	ASSERT_TRUE( fft.FindSkewAngles( text.Ptr() ) );
	CAnswer answer = Search( text.Ptr(), nullptr, 0x050 );
	ExpectAngles( answer, fft.GetMainAngle(), fft.GetAngles() );
	EXPECT_EQ( answer.Attributes, 0x50u );
	// A band of lines too low for the FFT: the text list with main angle 0.
	const Twk::CPtr<Image::IImage> strip = BlackWhiteImage( TransformTests::TextMask( 1 )( cv::Rect( 0, 600, 2480, 127 ) ).clone() );
	const CArray<double> stripAngles = TextAngles( strip.Ptr(), Image::CTextSkewAngleFinder::HorizontalText | Image::CTextSkewAngleFinder::RelaxedThresholds, main );
	if( !stripAngles.empty() && main == 0.0 ) {
		ExpectAngles( Search( strip.Ptr(), nullptr, 0x050 ), 0.0, stripAngles );
	} else {
		ADD_FAILURE() << "the strip gives no text answer of 0: " << stripAngles.size() << " angles, main " << main;
	}
	// The FFT on a lattice where text is not asked.
	const CAnswer lattice = Search( RasterImage( Lattice( 2.5 ) ).Ptr(), nullptr, 0x040 );
	ASSERT_FALSE( lattice.Angles.empty() );
	EXPECT_NEAR( lattice.Main, 2.5, 0.25 );
}

TEST( SkewAnglesFinderTest, OneSignOnOneTurnedPage )
{
	// Squares, rules and a lattice turned by 1.5 degrees, each finder alone.
	const double degrees = 1.5;
	const double a = degrees * std::numbers::pi / 180;
	cv::Mat page = Lattice( degrees, 2400, 3000 );
	const auto turned = [&]( double x, double y ) {
		return cv::Point2d( 1200 + ( x - 1200 ) * std::cos( a ) - ( y - 1500 ) * std::sin( a ), 1500 + ( x - 1200 ) * std::sin( a ) + ( y - 1500 ) * std::cos( a ) );
	};
	for( const cv::Point2d corner : { cv::Point2d( 150, 150 ), cv::Point2d( 2250, 150 ), cv::Point2d( 150, 2850 ), cv::Point2d( 2250, 2850 ) } ) {
		const cv::Point2d c = turned( corner.x, corner.y );
		Square( page, static_cast<int>( std::lround( c.x ) ) - 25, static_cast<int>( std::lround( c.y ) ) - 25, 50, 50 );
	}
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( page );
	for( const uint32_t flags : { 0x003u, 0x00Cu, 0x040u } ) {
		const CAnswer answer = Search( image.Ptr(), nullptr, flags );
		ASSERT_FALSE( answer.Angles.empty() ) << flags;
		EXPECT_NEAR( answer.Main, degrees, 0.25 ) << flags;
	}
}

TEST( SkewAnglesFinderTest, PagesOfUnequalResolutions )
{
	// A fax page of 204 x 196 dpi: every finder measures it.
	const cv::Mat lattice = Lattice( -2.0 );
	for( const uint32_t flags : { 0x00Cu, 0x040u, 0x050u } ) {
		const CAnswer gray = Search( RasterImage( lattice, 204, 196 ).Ptr(), BlackWhiteImage( lattice, 204, 196 ).Ptr(), flags );
		ASSERT_FALSE( gray.Angles.empty() ) << flags;
		EXPECT_NEAR( gray.Main, -2.0, 0.25 ) << flags;
	}
	const CAnswer squares = Search( BlackWhiteImage( OnePair(), 204, 196 ).Ptr(), nullptr, 0x003 );
	ExpectAngles( squares, OnePairAngle, { OnePairAngle } );
}

// Rows of 100 x 20 words at the angle: enough for the fast deskew.
Twk::CPtr<SkewTests::CDetectedCollection> Words( double degrees )
{
	const Twk::CPtr<SkewTests::CDetectedCollection> words( new SkewTests::CDetectedCollection );
	const double a = degrees * std::numbers::pi / 180;
	for( int r = 0; r < 10; r++ ) {
		for( int w = 0; w < 8; w++ ) {
			words->Words.push_back( SkewTests::CDetectedWord::Horizontal( 300 - std::sin( a ) * 80 * r + std::cos( a ) * 115 * w,
				300 + std::cos( a ) * 80 * r + std::sin( a ) * 115 * w, 100, 20, degrees ) );
		}
	}
	return words;
}

TEST( SkewAnglesFinderTest, FastDeskewFromDetectedWords )
{
	const Twk::CPtr<Image::IImage> page = BlackWhiteImage( OnePair() );
	const Twk::CPtr<SkewTests::CDetectedCollection> words = Words( 1.2 );
	words->Blocks.push_back( Twk::CPtr<SkewTests::CDetectedBlock>( new SkewTests::CDetectedBlock( Twk::CRect( 1500, 1500, 1900, 1900 ) ) ) );
	Image::FastDeskew::CFastDeskewState state;
	CArray<double> angles;
	double main = 0;
	ASSERT_TRUE( Image::FastDeskew::FindSkewByWords( state, page.Ptr(), words.Ptr(), angles, main ) );
	EXPECT_NEAR( main, 1.2, 0.02 );
	// The words' answer before the squares' weak one and before the text.
	const Twk::CPtr<SkewTests::CDetectedObjectsSource> source = SkewTests::SourceOf( words );
	ExpectAngles( Search( page.Ptr(), nullptr, 0x211, source.Ptr() ), main, angles );
	// Without the flag the squares answer; a host without a collection is skipped.
	ExpectAngles( Search( page.Ptr(), nullptr, 0x001, source.Ptr() ), OnePairAngle, { OnePairAngle } );
	const Twk::CPtr<SkewTests::CDetectedObjectsSource> empty( new SkewTests::CDetectedObjectsSource( nullptr ) );
	ExpectAngles( Search( page.Ptr(), nullptr, 0x201, empty.Ptr() ), OnePairAngle, { OnePairAngle } );
	// Too few words: the search goes on.
	const Twk::CPtr<SkewTests::CDetectedCollection> few( new SkewTests::CDetectedCollection );
	few->Words.assign( words->Words.begin(), words->Words.begin() + 5 );
	ExpectAngles( Search( page.Ptr(), nullptr, 0x201, SkewTests::SourceOf( few ).Ptr() ), OnePairAngle, { OnePairAngle } );
}

TEST( SkewAnglesFinderTest, TextAreasPreparationWithObjects )
{
	const cv::Mat text = TransformTests::TextMask( 3 );
	const Twk::CPtr<Image::IImage> page = BlackWhiteImage( text );
	const Twk::CPtr<SkewTests::CDetectedCollection> words( new SkewTests::CDetectedCollection );
	words->Blocks.push_back( Twk::CPtr<SkewTests::CDetectedBlock>( new SkewTests::CDetectedBlock( Twk::CRect( 100, 100, 2400, 3400 ) ) ) );
	// The same steps by hand: reduce, map the objects, mask, blend, then the text finder without relaxed thresholds.
	const auto prepared = [&]( int length, bool fft ) {
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain =
			Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
		const Twk::CPtr<Image::IImage> reduced = Image::ReduceImageForSkewSearch( page.Ptr(), chain.Ptr(), fft );
		const Twk::CPtr<Image::IDetectedObjectsCollection> mapped = words->Clone();
		mapped->ConvertCoordinates( chain.Ptr(), false );
		const int mappedLength = length == -1 ? -1 : static_cast<int>( std::lround( chain->ForwardPosition( Drennix::Geometry::CFPoint( 0, length ) ).y -
			chain->ForwardPosition( Drennix::Geometry::CFPoint( 0, 0 ) ).y ) );
		const Twk::CPtr<Image::IImage> mask = Image::CreateTextAreasMask( reduced->GetImageInfo().Ptr(), mapped.Ptr(), mappedLength );
		return Image::BlendWithBlurredImage( reduced.Ptr(), mask.Ptr() );
	};
	const Twk::CPtr<SkewTests::CDetectedObjectsSource> source = SkewTests::SourceOf( words );
	for( const int length : { -1, 60 } ) {
		double main = 0;
		const CArray<double> angles = TextAngles( prepared( length, false ).Ptr(), Image::CTextSkewAngleFinder::HorizontalText, main );
		ASSERT_FALSE( angles.empty() );
		ExpectAngles( Search( page.Ptr(), nullptr, 0x010, source.Ptr(), length ), main, angles );
		EXPECT_EQ( words->MapCount, 0 ) << "the host's own objects stay in page coordinates";
	}
	// The FFT sees the prepared page too.
	Image::CFFTSkewAngleFinder fft;
	if( fft.FindSkewAngles( prepared( -1, true ).Ptr() ) ) {
		ExpectAngles( Search( page.Ptr(), nullptr, 0x040, source.Ptr() ), fft.GetMainAngle(), fft.GetAngles() );
	} else {
		ExpectAngles( Search( page.Ptr(), nullptr, 0x040, source.Ptr() ), 0, {} );
	}
	// Bit 8, a host without a collection or one that cannot copy it: the page itself, relaxed thresholds.
	double main = 0;
	const CArray<double> plain = TextAngles( page.Ptr(), Image::CTextSkewAngleFinder::HorizontalText | Image::CTextSkewAngleFinder::RelaxedThresholds, main );
	ExpectAngles( Search( page.Ptr(), nullptr, 0x110, source.Ptr() ), main, plain );
	const Twk::CPtr<SkewTests::CDetectedObjectsSource> empty( new SkewTests::CDetectedObjectsSource( nullptr ) );
	ExpectAngles( Search( page.Ptr(), nullptr, 0x010, empty.Ptr() ), main, plain );
	const Twk::CPtr<SkewTests::CDetectedCollection> uncopied( new SkewTests::CDetectedCollection( *words ) );
	uncopied->CloneFails = true;
	ExpectAngles( Search( page.Ptr(), nullptr, 0x010, SkewTests::SourceOf( uncopied ).Ptr() ), main, plain );
}

TEST( SkewAnglesFinderTest, FacadeOperation )
{
	const Twk::CPtr<Image::IImage> pair = BlackWhiteImage( OnePair() );
	const Twk::CPtr<Image::ISkewAngles> record = Image::GetImageServices()->FindSkewAngles( pair.Ptr(), nullptr, 0x001, nullptr );
	ASSERT_TRUE( record != nullptr );
	EXPECT_NEAR( record->GetAngle().ToDouble(), OnePairAngle, 1e-7 );
	EXPECT_TRUE( record->HasSingleAngle() );
	EXPECT_EQ( record->GetAttributes(), 0x01u );
	EXPECT_INTERNAL_ERROR( Image::GetImageServices()->FindSkewAngles( nullptr, nullptr, 0, nullptr ) );
}

} // namespace
