// The image defect analyzer and its parameters: the analysis's steps on
// hand-made cell grids, the parameters and glare result records, the state
// word through a page's analysis and its results, new analyses replacing
// old ones, refused images, and rendered pages with noise, blur and glare.
#include "image/quality/ImageDefectAnalyzer.h"

#include "tests/quality/DefectFixtures.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <numeric>

namespace {

using namespace QualityTests;
using Image::CIntStatistics;
using Image::CMatrixContainer;
using TestSupport::CBytes;

// Builds a row-major grid in which cell i holds counts[i] samples of value 3, so n samples sum to
// 3n with squares of 9n. The number of counts must be a multiple of columns: the row count rounds
// down, and leftover counts would index past the records.
CMatrixContainer<CIntStatistics> Grid( const std::vector<int32_t>& counts, int32_t columns )
{
	CMatrixContainer<CIntStatistics> cells( static_cast<int32_t>( counts.size() ) / columns, columns );
	for( size_t i = 0; i < counts.size(); i++ ) {
		for( int32_t n = 0; n < counts[i]; n++ ) {
			cells.Records()[i].Add( 3 );
		}
	}
	return cells;
}

TEST( ImageDefectAnalyzerTest, StepsOnHandMadeCells )
{
	namespace A = Image::DefectAnalysis;
	// The densest cell: the first of equal counts, the first of all zeros.
	const CMatrixContainer<CIntStatistics> tie = Grid( { 3, 40, 7, 40 }, 2 );
	// Comparing addresses, not counts, pins down which of the two cells with 40 samples is chosen,
	// index 1 rather than 3, and that the answer refers into the grid instead of to a copy.
	EXPECT_EQ( &A::DensestCell( tie ), &tie.Records()[1] );
	const CMatrixContainer<CIntStatistics> zeros = Grid( { 0, 0, 0 }, 3 );
	EXPECT_EQ( &A::DensestCell( zeros ), &zeros.Records()[0] );
	EXPECT_INTERNAL_ERROR( A::DensestCell( CMatrixContainer<CIntStatistics>( 0, 4 ) ) );
	EXPECT_INTERNAL_ERROR( A::NeedsFurtherReduction( CMatrixContainer<CIntStatistics>( 3, 0 ) ) );
	// 31 samples reduce the page again; 32 neither reduce nor mark a low
	// ratio; 33 mark one below 3.4.
	const struct {
		int32_t Densest;
		double Ratio;
		bool Reduce;
		bool Low;
	} cases[] = { { 31, 1.0, true, false }, { 32, 1.0, false, false }, { 33, 3.39, false, true }, { 33, 3.4, false, false }, { 0, 0.0, true, false } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Densest << " samples, ratio " << c.Ratio );
		// The case's count sits second among 5, 2 and 0, so the densest cell has to be searched
		// for. With a count of 0 the neighbour's 5 becomes the largest; it is still short of 32,
		// so a reduction is expected there too.
		const CMatrixContainer<CIntStatistics> cells = Grid( { 5, c.Densest, 2, 0 }, 2 );
		EXPECT_EQ( A::NeedsFurtherReduction( cells ), c.Reduce );
		EXPECT_EQ( A::IsLowSignalToNoiseRatio( cells, c.Ratio ), c.Low );
	}
	// The merge: cells above 16 samples, pending parts only where their
	// squares are above 0.
	CMatrixContainer<CIntStatistics> cells = Grid( { 16, 17, 300 }, 3 );
	// The two changed extremes sit in different cells, so the merge has to combine them: Max 9
	// comes from the 17-sample cell, while Min stays 0 because that same cell still holds 0 beside
	// the other's 2.
	cells.Records()[1].Max = 9;
	cells.Records()[2].Min = 2;
	const CIntStatistics merged = A::MergeDenseCells( cells );
	// 317 is 17 + 300; the cell of exactly 16 samples is left out. Of the 300 samples, 256 have
	// already moved to Sum and 44 are pending, and the 17 are all pending, so both parts must be
	// added to reach 3 x 317 = 951.
	EXPECT_EQ( merged.Count, 317 );
	EXPECT_EQ( merged.Sum, 3.0 * 317 );
	EXPECT_EQ( merged.SumOfSquares, 9.0 * 317 );
	EXPECT_EQ( merged.PendingSum, 0 );
	EXPECT_EQ( merged.Min, 0 );
	EXPECT_EQ( merged.Max, 9 );
	CMatrixContainer<CIntStatistics> odd( 1, 1 );
	// Add cannot produce this record, since a value other than 0 also has a square above 0. It
	// shows that the pending squares decide: the pending 7 is dropped and the sum stays 100, not
	// 107.
	odd( 0, 0 ).Count = 20;
	odd( 0, 0 ).Sum = 100;
	odd( 0, 0 ).PendingSum = 7;
	odd( 0, 0 ).PendingSumOfSquares = 0;
	EXPECT_EQ( A::MergeDenseCells( odd ).Sum, 100.0 );
	// The edge threshold: max (4, ceil (3.7 n)), held to 254.
	for( const auto& [noise, threshold] :
		{ std::pair{ 0.0, 4 }, { 1.08, 4 }, { 1.09, 5 }, { 10.0, 37 }, { 254 / 3.7, 254 }, { 100.0, 254 }, { 1e300, 254 },
			{ std::numeric_limits<double>::quiet_NaN(), 4 } } ) {
		// 3.7 x 1.08 = 3.996 rounds up to 4, while 3.7 x 1.09 = 4.033 already gives 5. For 1e300
		// the product fits no integer type, so the upper bound has to act before any conversion;
		// NaN must end at the lower bound.
		EXPECT_EQ( A::EdgeThreshold( noise ), threshold ) << noise;
	}
	CIntStatistics sums;
	sums.Count = 10;
	sums.Sum = 50;
	// The mean is 50 / 10 = 5. Noise of 0 is replaced by the double epsilon as divisor, which
	// keeps the ratio finite; an empty record has mean 0 and so gives 0 instead of NaN.
	EXPECT_EQ( A::SignalToNoiseRatio( sums, 0.0 ), 5 / 2.220446049250313e-16 );
	EXPECT_DOUBLE_EQ( A::SignalToNoiseRatio( sums, 2.0 ), 2.5 );
	EXPECT_EQ( A::SignalToNoiseRatio( CIntStatistics(), 2.0 ), 0.0 );
}

// Creates the parameters by their registered name, as the tests know only the interface. Callers
// rely on getting a separate object with default values each time, for example to load a record
// into one that differs from the stored one.
Twk::CPtr<Image::IImageDefectAnalyzerParams> NewParams()
{
	return Twk::CreateObject<Image::IImageDefectAnalyzerParams>( u"Image.ImageDefectAnalyzerParams" );
}

TEST( ImageDefectAnalyzerTest, ParametersAndTheirRecord )
{
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> params = NewParams();
	EXPECT_EQ( params->GetMinSignalToNoiseRatio(), 9.5 );
	EXPECT_EQ( params->GetMaxNoiseLevel(), 1.0 );
	EXPECT_EQ( params->GetGlareBrightnessThreshold(), 235 );
	EXPECT_EQ( params->GetGlareThresholdSearchSteps(), 10 );
	EXPECT_EQ( params->GetGlareAreaFraction(), 0.01 );
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The lower bound itself is refused, while 1.5 is accepted further down. NaN needs care in the
	// setters: it compares false with everything, so a check that only rejects values at or below
	// the bound would let it through.
	EXPECT_INTERNAL_ERROR( params->SetMinSignalToNoiseRatio( 1.0 ) );
	EXPECT_INTERNAL_ERROR( params->SetMinSignalToNoiseRatio( nan ) );
	EXPECT_INTERNAL_ERROR( params->SetMaxNoiseLevel( 0 ) );
	EXPECT_INTERNAL_ERROR( params->SetGlareBrightnessThreshold( 0 ) );
	EXPECT_INTERNAL_ERROR( params->SetGlareThresholdSearchSteps( 0 ) );
	EXPECT_INTERNAL_ERROR( params->SetGlareAreaFraction( 0 ) );
	EXPECT_INTERNAL_ERROR( params->SetGlareAreaFraction( nan ) );
	// A refused setter must leave the earlier value in place, here still the default.
	EXPECT_EQ( params->GetMinSignalToNoiseRatio(), 9.5 );
	params->SetMinSignalToNoiseRatio( 1.5 );
	params->SetMaxNoiseLevel( 0.25 );
	params->SetGlareBrightnessThreshold( 300 );
	params->SetGlareThresholdSearchSteps( 4 );
	params->SetGlareAreaFraction( 0.5 );
	const CBytes bytes = TestSupport::StoreRecord( *params );
	// The layout is a version byte, two doubles from offset 1, the brightness threshold at 17, the
	// search steps at 21 and the area fraction at 25, 33 bytes in all. Integers are little-endian:
	// 300 = 1 x 256 + 44 puts 44 before 1.
	ASSERT_EQ( bytes.size(), 1u + 8 + 8 + 4 + 4 + 8 );
	EXPECT_EQ( bytes[0], 0 );
	EXPECT_EQ( bytes[17], 44 ); // 300 = 0x12C
	EXPECT_EQ( bytes[18], 1 );
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> loaded = NewParams();
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	EXPECT_EQ( loaded->GetMinSignalToNoiseRatio(), 1.5 );
	EXPECT_EQ( loaded->GetMaxNoiseLevel(), 0.25 );
	EXPECT_EQ( loaded->GetGlareBrightnessThreshold(), 300 );
	EXPECT_EQ( loaded->GetGlareThresholdSearchSteps(), 4 );
	EXPECT_EQ( loaded->GetGlareAreaFraction(), 0.5 );
	// Loaded as stored, without the setters' checks.
	CBytes zeros( bytes.size(), 0 );
	// A version byte of 0 followed by zeros is a well-formed record, so loaded parameters can hold
	// values that the setters refuse, such as a ratio of 0. Code that uses them cannot take the
	// setters' ranges for granted.
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, zeros ), 0 );
	EXPECT_EQ( loaded->GetMinSignalToNoiseRatio(), 0.0 );
	EXPECT_EQ( loaded->GetGlareBrightnessThreshold(), 0 );
	CBytes newer = bytes;
	newer[0] = 1;
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *loaded, newer ), Twk::ERR_BAD_ARCHIVE_VERSION );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *loaded, TestSupport::Truncated( bytes, 30 ) ), Twk::ERR_BAD_ARCHIVE );
}

TEST( ImageDefectAnalyzerTest, GlareResultAndItsRecord )
{
	Image::CImageGlareDetectorResult result;
	EXPECT_FALSE( result.IsGlareDetected() );
	EXPECT_EQ( result.GetGlareEllipse().A, 0.0 );
	EXPECT_EQ( result.GetBrightnessThreshold(), 0 );
	EXPECT_INTERNAL_ERROR( result.SetBrightnessThreshold( -1 ) );
	result.SetGlareDetected( true );
	result.SetGlareEllipse( Image::CGlareEllipse{ 0.01, -0.002, 0.02, 120.5, 80.25 } );
	result.SetBrightnessThreshold( 213 );
	const CBytes bytes = TestSupport::StoreRecord( result );
	// The version byte is followed by the flag at offset 1, the ellipse's five doubles at 2 to 41
	// and the threshold at 42 to 45. The altered records below depend on these offsets.
	ASSERT_EQ( bytes.size(), 1u + 1 + 40 + 4 );
	EXPECT_EQ( bytes[1], 1 );
	EXPECT_EQ( bytes[42], 213 );
	Image::CImageGlareDetectorResult loaded;
	EXPECT_EQ( TestSupport::LoadRecord( loaded, bytes ), 0 );
	EXPECT_TRUE( loaded.IsGlareDetected() );
	EXPECT_EQ( loaded.GetGlareEllipse().B, -0.002 );
	EXPECT_EQ( loaded.GetGlareEllipse().Y0, 80.25 );
	EXPECT_EQ( loaded.GetBrightnessThreshold(), 213 );
	CBytes flag2 = bytes;
	flag2[1] = 2;
	CBytes negative = bytes;
	// Offset 45 is the highest byte of the little-endian threshold, so 0x80 sets its sign bit and
	// turns 213 into a negative number.
	negative[45] = 0x80;
	CBytes newer = bytes;
	newer[0] = 1;
	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "a flag of 2", flag2, Twk::ERR_BAD_ARCHIVE },
		{ "a negative threshold", negative, Twk::ERR_BAD_ARCHIVE },
		{ "truncated", TestSupport::Truncated( bytes, 20 ), Twk::ERR_BAD_ARCHIVE },
		{ "a newer version", newer, Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		Image::CImageGlareDetectorResult kept;
		// A threshold of 7 differs both from the default 0 and from the stored 213, so a partial
		// load would show. In the negative case the flag and ellipse are read before the bad value
		// is met, so loading may change the object only once the whole record has passed.
		kept.SetBrightnessThreshold( 7 );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( kept, c.Bytes ), c.Error );
		EXPECT_EQ( kept.GetBrightnessThreshold(), 7 );
		EXPECT_FALSE( kept.IsGlareDetected() );
	}
}

Twk::CPtr<Image::IImageDefectAnalyzer> NewAnalyzer()
{
	return Twk::CreateObject<Image::IImageDefectAnalyzer>( u"Image.ImageDefectAnalyzer" );
}

// A rendered page of 1240 x 1754 (150 dpi), with noise and a glare spot as
// asked.
cv::Mat TestPage( unsigned seed, double noise = 0, bool glare = false, double blur = 0 )
{
	const RenderedPages::CRenderedPage page = CleanPage( seed, 1240, 1754 );
	std::vector<uint8_t> gray = page.Gray;
	// The order of the defects matters: blur comes first, so that it softens the page but not the
	// glare spot, and noise comes last, so that neither blurring nor the spot smooths it away.
	if( blur > 0 ) {
		gray = PageDefects::Blurred( gray, page.Width, page.Height, blur );
	}
	if( glare ) {
		PageDefects::CGlareSpot spot;
		spot.CentreX = 600;
		spot.CentreY = 700;
		spot.SemiAxisA = 180;
		spot.SemiAxisB = 120;
		spot.AngleDegrees = 20;
		PageDefects::AddGlare( gray, page.Width, page.Height, spot );
	}
	if( noise > 0 ) {
		// The noise has its own seed, derived from the page's, so equal arguments give the same
		// page again. The comparison of two analyzers on one page depends on that.
		gray = PageDefects::WithNoise( gray, page.Width, page.Height, noise, seed + 100 );
	}
	return PageMat( gray, page.Width, page.Height );
}

// Checks that each getter needing an analysis refuses to answer. GetDefectFlags is left out
// because it does answer without one, with 0, and the callers check that themselves.
void ExpectNoAnalysis( Image::IImageDefectAnalyzer& analyzer )
{
	EXPECT_INTERNAL_ERROR( analyzer.GetBlurDetectorResult() );
	EXPECT_INTERNAL_ERROR( analyzer.GetHighNoiseLevelDetectorResult() );
	EXPECT_INTERNAL_ERROR( analyzer.GetGlareDetectorResult() );
	EXPECT_INTERNAL_ERROR( analyzer.IsLowSignalToNoiseRatio() );
}

TEST( ImageDefectAnalyzerTest, StateWordThroughAnAnalysis )
{
	const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = NewAnalyzer();
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> params = NewParams();
	EXPECT_EQ( analyzer->GetDefectFlags(), 0u );
	ExpectNoAnalysis( *analyzer );
	const cv::Mat page = TestPage( 3, 2.0 );
	// The image handle is a temporary that ends with this statement, while the detectors are asked
	// for their results later. The analyzer therefore has to keep whatever it still needs of the
	// page.
	analyzer->Analyze( RasterImage( page ).Ptr(), params.Ptr() );
	const uint32_t analysed = analyzer->GetDefectFlags();
	// Only 0x200, with or without the low-ratio bit 0x100, may be set here. The eight bits below
	// belong to the detectors, which do not run until their results are first requested.
	EXPECT_TRUE( analysed == 0x200 || analysed == 0x300 ) << analysed;
	const Twk::CPtr<Image::IImageBlurDetectorResult> blur = analyzer->GetBlurDetectorResult();
	const uint32_t afterBlur = analyzer->GetDefectFlags();
	// The mask removes the three lowest bits, which the blur detection may set depending on the
	// page. Everything else must be as before except for the added computed bit.
	EXPECT_EQ( afterBlur & ~0x7u, analysed | Image::IDF_BlurComputed );
	// The limit is the float epsilon, 2 to the power -23, so a ratio that differs from 0 by no
	// more than that does not set the class bit.
	EXPECT_EQ( ( afterBlur & Image::IDF_BlurClass2 ) != 0, blur->GetClass2Ratio() > 1.1920928955078125e-07 );
	EXPECT_EQ( ( afterBlur & Image::IDF_BlurClass3 ) != 0, blur->GetClass3Ratio() > 1.1920928955078125e-07 );
	EXPECT_GT( blur->GetAnalyzedRatio(), 0.0 );
	const Twk::CPtr<Image::IImageHighNoiseLevelDetectorResult> noise = analyzer->GetHighNoiseLevelDetectorResult();
	const Twk::CPtr<Image::IImageGlareDetectorResult> glare = analyzer->GetGlareDetectorResult();
	const uint32_t all = analyzer->GetDefectFlags();
	EXPECT_EQ( all & 0xA8u, 0xA8u );
	EXPECT_EQ( ( all & Image::IDF_HighNoise ) != 0, noise->IsHighNoiseLevel() );
	EXPECT_EQ( ( all & Image::IDF_Glare ) != 0, glare->IsGlareDetected() );
	// A clean page has no glare: nothing in its result.
	EXPECT_FALSE( glare->IsGlareDetected() );
	EXPECT_EQ( glare->GetBrightnessThreshold(), 0 );
	EXPECT_EQ( glare->GetGlareEllipse().A, 0.0 );
	EXPECT_EQ( glare->GetGlareEllipse().X0, 0.0 );
	// A second request hands out the same object and changes nothing.
	EXPECT_EQ( analyzer->GetBlurDetectorResult(), blur );
	EXPECT_EQ( analyzer->GetHighNoiseLevelDetectorResult(), noise );
	EXPECT_EQ( analyzer->GetGlareDetectorResult(), glare );
	EXPECT_EQ( analyzer->GetDefectFlags(), all );
	EXPECT_EQ( analyzer->IsLowSignalToNoiseRatio(), ( all & 0x100 ) != 0 );
	// An RGB page is refused after the reduction: the analysis stays.
	cv::Mat colour;
	cv::cvtColor( page, colour, cv::COLOR_GRAY2BGR );
	// The refusal comes before the old state is dropped, so a caller keeps the flags and results
	// of the previous page. That holds only for such early failures, as the wrong parameters below
	// show.
	EXPECT_INTERNAL_ERROR( analyzer->Analyze( RasterImage( colour ).Ptr(), params.Ptr() ) );
	EXPECT_EQ( analyzer->GetDefectFlags(), all );
	EXPECT_EQ( analyzer->GetGlareDetectorResult(), glare );
	// Parameters of another kind are refused after the reset: no analysis.
	EXPECT_INTERNAL_ERROR( analyzer->Analyze( RasterImage( page ).Ptr(), analyzer.Ptr() ) );
	EXPECT_EQ( analyzer->GetDefectFlags(), 0u );
	ExpectNoAnalysis( *analyzer );
	// Nor is the analyzer a record.
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *analyzer ) );
}

// A second analysis answers its own page: results, bits and the noise mask
// start afresh; holders keep the first page's results.
TEST( ImageDefectAnalyzerTest, ASecondAnalysisAnswersItsOwnPage )
{
	const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = NewAnalyzer();
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> params = NewParams();
	analyzer->Analyze( RasterImage( TestPage( 5, 0, true ) ).Ptr(), params.Ptr() );
	const Twk::CPtr<Image::IImageGlareDetectorResult> first = analyzer->GetGlareDetectorResult();
	// Read before the second analysis, because from then on the analyzer answers for the noisy
	// page only.
	const double firstRatio = analyzer->GetHighNoiseLevelDetectorResult()->GetSignalToNoiseRatio();
	EXPECT_TRUE( first->IsGlareDetected() );
	EXPECT_NE( analyzer->GetDefectFlags() & Image::IDF_Glare, 0u );
	analyzer->Analyze( RasterImage( TestPage( 5, 8.0 ) ).Ptr(), params.Ptr() );
	// The mask covers the detectors' bits. They must be cleared even though the first page had set
	// its glare bit; the analysis itself may set bits above them.
	EXPECT_EQ( analyzer->GetDefectFlags() & 0xFFu, 0u );
	const Twk::CPtr<Image::IImageGlareDetectorResult> second = analyzer->GetGlareDetectorResult();
	// The new result must be a new object. Refilling the old one would change the answer under
	// whoever still holds it, and the first page's glare would vanish from the held result.
	EXPECT_NE( second, first );
	EXPECT_FALSE( second->IsGlareDetected() );
	EXPECT_TRUE( first->IsGlareDetected() );
	EXPECT_LT( analyzer->GetHighNoiseLevelDetectorResult()->GetSignalToNoiseRatio(), firstRatio );
	// The same page twice: the same answers.
	const Twk::CPtr<Image::IImageDefectAnalyzer> again = NewAnalyzer();
	again->Analyze( RasterImage( TestPage( 5, 8.0 ) ).Ptr(), params.Ptr() );
	const Twk::CPtr<Image::IImageBlurDetectorResult> a = analyzer->GetBlurDetectorResult();
	const Twk::CPtr<Image::IImageBlurDetectorResult> b = again->GetBlurDetectorResult();
	EXPECT_EQ( a->GetAnalyzedRatio(), b->GetAnalyzedRatio() );
	EXPECT_EQ( a->GetClass2Blocks(), b->GetClass2Blocks() );
	EXPECT_EQ( analyzer->GetHighNoiseLevelDetectorResult()->GetSignalToNoiseRatio(), again->GetHighNoiseLevelDetectorResult()->GetSignalToNoiseRatio() );
	// Detector bits appear only on request, so both analyzers must have run all three detectors
	// before their flags can be compared.
	again->GetHighNoiseLevelDetectorResult();
	again->GetGlareDetectorResult();
	EXPECT_EQ( analyzer->GetDefectFlags(), again->GetDefectFlags() );
}

TEST( ImageDefectAnalyzerTest, SmallAndWrongImages )
{
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> params = NewParams();
	// Pages without edges are reduced three times: 16 x 16 becomes 2 x 2,
	// too small for the noise collector.
	for( const int side : { 1, 8, 16 } ) {
		SCOPED_TRACE( side );
		const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = NewAnalyzer();
		EXPECT_INTERNAL_ERROR( analyzer->Analyze( RasterImage( cv::Mat( side, side, CV_8UC1, cv::Scalar( 30 ) ) ).Ptr(), params.Ptr() ) );
		EXPECT_EQ( analyzer->GetDefectFlags(), 0u );
		ExpectNoAnalysis( *analyzer );
	}
	// The smallest page analysed: reduced three times to 3 x 3.
	const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = NewAnalyzer();
	// Halving rounds up: 17 becomes 9, 5 and then 3, whereas 16 becomes 8, 4 and 2. One pixel more
	// per side thus decides between an analysis and a refusal.
	analyzer->Analyze( RasterImage( cv::Mat( 17, 17, CV_8UC1, cv::Scalar( 30 ) ) ).Ptr(), params.Ptr() );
	EXPECT_NE( analyzer->GetDefectFlags() & Image::IDF_Analyzed, 0u );
	EXPECT_EQ( analyzer->GetBlurDetectorResult()->GetAnalyzedRatio(), 0.0 );
	// No values are expected of these two; they only have to finish without an error on so small a
	// grid.
	analyzer->GetHighNoiseLevelDetectorResult();
	analyzer->GetGlareDetectorResult();
	EXPECT_INTERNAL_ERROR( analyzer->Analyze( BlackWhiteImage( RandomMask( 200, 200, 3 ) ).Ptr(), params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( analyzer->Analyze( nullptr, params.Ptr() ) );
	EXPECT_NE( analyzer->GetDefectFlags() & Image::IDF_Analyzed, 0u );
}

// One level all over: no noise and no edges, so the ratio is unbounded, no
// block is analysed and there is no glare.
TEST( ImageDefectAnalyzerTest, PerfectlyFlatPaper )
{
	const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = NewAnalyzer();
	analyzer->Analyze( RasterImage( cv::Mat( 600, 500, CV_8UC1, cv::Scalar( 20 ) ) ).Ptr(), NewParams().Ptr() );
	// The result is the largest finite double, not infinity, so it can still be compared and
	// stored like other ratios.
	EXPECT_EQ( analyzer->GetHighNoiseLevelDetectorResult()->GetSignalToNoiseRatio(), std::numeric_limits<double>::max() );
	EXPECT_FALSE( analyzer->IsLowSignalToNoiseRatio() );
	EXPECT_EQ( analyzer->GetBlurDetectorResult()->GetAnalyzedRatio(), 0.0 );
	EXPECT_FALSE( analyzer->GetGlareDetectorResult()->IsGlareDetected() );
}

// The ratio falls as the noise grows.
TEST( ImageDefectAnalyzerTest, NoiseThroughTheAnalyzer )
{
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> params = NewParams();
	// Infinity lets the first ratio pass whatever its finite value is. The comparison is strict,
	// so two equal ratios fail, and so does NaN.
	double last = std::numeric_limits<double>::infinity();
	for( const double sigma : { 2.0, 5.0, 10.0 } ) {
		const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = NewAnalyzer();
		analyzer->Analyze( RasterImage( TestPage( 9, sigma ) ).Ptr(), params.Ptr() );
		const Twk::CPtr<Image::IImageHighNoiseLevelDetectorResult> noise = analyzer->GetHighNoiseLevelDetectorResult();
		std::printf( "noise sigma %.0f: signal-to-noise %.3f, high noise %d, flags 0x%x\n", sigma, noise->GetSignalToNoiseRatio(),
			noise->IsHighNoiseLevel(), analyzer->GetDefectFlags() );
		EXPECT_LT( noise->GetSignalToNoiseRatio(), last );
		last = noise->GetSignalToNoiseRatio();
	}
}

} // namespace
