// The main and the old binarizer on degraded text pages with their ground
// truth, beside Otsu's global threshold, cv::adaptiveThreshold and Sauvola's
// threshold; the fast binarizer's figures are printed beside.
#include "tests/binarization/BinarizationFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace BinarizationTests;
using TextPages::CBinarizationQuality;

// Scores each binarizer on a degraded page by turning its output into a mask and measuring that
// against the page's known truth. The test parameter is an index into StandardDegradations(), and
// the instantiation at the end supplies one instance per entry. The project's binarizers take the
// brightness wrapped as a gray image, while the three reference thresholds work on the matrix
// itself. Only Otsu and Sauvola are bars to clear; the adaptive and fast figures are printed
// without being checked.
class DegradedPageQuality : public testing::TestWithParam<size_t> {};

TEST_P( DegradedPageQuality, MainBinarizerBeatsOtsuAndSauvola )
{
	const TextPages::CDegradedPage& page = TextPages::StandardDegradedPage( GetParam() );
	const cv::Mat brightness = BrightnessMat( page );
	const Twk::CPtr<Image::IImage> gray = GrayPage( brightness );

	const Twk::CPtr<Image::IImage> mainResult = MainBinarization( gray.Ptr() );
	const CBinarizationQuality main = TextPages::MeasureBinarization( MaskOf( mainResult.Ptr() ), page.Truth );
	// The smart pointer returned here is a temporary that lives until the end of the whole
	// statement, so the image stays held while MaskOf reads it.
	const CBinarizationQuality fast = TextPages::MeasureBinarization( MaskOf( FastBinarization( gray.Ptr() ).Ptr() ), page.Truth );
	const CBinarizationQuality otsu = TextPages::MeasureBinarization( MaskOf( OtsuMask( brightness ) ), page.Truth );
	const CBinarizationQuality adaptive = TextPages::MeasureBinarization( MaskOf( AdaptiveMask( brightness ) ), page.Truth );
	const CBinarizationQuality sauvola = TextPages::MeasureBinarization( MaskOf( SauvolaMask( brightness ) ), page.Truth );

	const auto print = [&]( const char* name, const CBinarizationQuality& q ) {
		std::printf( "%-22s %-9s F %.4f (P %.4f R %.4f) PSNR %.2f\n", TextPages::StandardDegradations()[GetParam()].Name.c_str(), name,
			q.FMeasure, q.Precision, q.Recall, q.Psnr );
	};
	print( "main", main );
	print( "fast", fast );
	print( "otsu", otsu );
	print( "adaptive", adaptive );
	print( "sauvola", sauvola );

	// The comparisons are strict, so a tie fails too. As EXPECT rather than ASSERT, one lost
	// comparison still lets the others report.
	EXPECT_GT( main.FMeasure, otsu.FMeasure );
	EXPECT_GT( main.FMeasure, sauvola.FMeasure );
	EXPECT_GT( main.Psnr, otsu.Psnr );
	EXPECT_GT( main.Psnr, sauvola.Psnr );
}

TEST_P( DegradedPageQuality, OldBinarizerBeatsOtsuAndSauvola )
{
	const TextPages::CDegradedPage& page = TextPages::StandardDegradedPage( GetParam() );
	const cv::Mat brightness = BrightnessMat( page );
	const Twk::CPtr<Image::IImage> gray = GrayPage( brightness );
	// The reference figures don't depend on the search flag, so they are measured once and serve
	// both rounds of the loop.
	const CBinarizationQuality otsu = TextPages::MeasureBinarization( MaskOf( OtsuMask( brightness ) ), page.Truth );
	const CBinarizationQuality adaptive = TextPages::MeasureBinarization( MaskOf( AdaptiveMask( brightness ) ), page.Truth );
	const CBinarizationQuality sauvola = TextPages::MeasureBinarization( MaskOf( SauvolaMask( brightness ) ), page.Truth );
	for( const bool search : { false, true } ) {
		const CBinarizationQuality old = TextPages::MeasureBinarization( MaskOf( OldBinarization( gray.Ptr(), search ).Ptr() ), page.Truth );
		std::printf( "%-22s %-9s F %.4f (P %.4f R %.4f) PSNR %.2f; otsu F %.4f PSNR %.2f, adaptive F %.4f PSNR %.2f, sauvola F %.4f PSNR %.2f\n",
			TextPages::StandardDegradations()[GetParam()].Name.c_str(), search ? "old+search" : "old", old.FMeasure, old.Precision, old.Recall,
			old.Psnr, otsu.FMeasure, otsu.Psnr, adaptive.FMeasure, adaptive.Psnr, sauvola.FMeasure, sauvola.Psnr );
		// The streamed flag tells in a failure message which of the two variants lost.
		EXPECT_GT( old.FMeasure, otsu.FMeasure ) << search;
		EXPECT_GT( old.FMeasure, sauvola.FMeasure ) << search;
		EXPECT_GT( old.Psnr, otsu.Psnr ) << search;
		EXPECT_GT( old.Psnr, sauvola.Psnr ) << search;
	}
}

// Range leaves out its end, so the indices run from 0 to size - 1 and each is valid for the
// lookups in the tests.
INSTANTIATE_TEST_SUITE_P( StandardPages, DegradedPageQuality, testing::Range<size_t>( 0, TextPages::StandardDegradations().size() ),
	[]( const testing::TestParamInfo<size_t>& info ) {
		std::string name = TextPages::StandardDegradations()[info.param].Name;
		// GoogleTest accepts only letters, digits and underscores in these names and wants them
		// unique. Only hyphens are replaced, on a copy, so a degradation's name may hold no other
		// special character, and "a-b" beside "a_b" would clash.
		std::replace( name.begin(), name.end(), '-', '_' );
		return name;
	} );

} // namespace
