// The recognition-line binarizer on text lines cut from the degraded pages,
// at 300 dpi and rendered at twice the scale as 600-dpi lines (the reduction
// path): the medium variant against the ground truth beside Otsu's threshold
// and Sauvola's on the same lines; thin and bold are printed beside. Lines
// without a result are counted and left out of every figure.
#include "tests/binarization/RecLineFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

using namespace RecLineTests;
using TextPages::CBinarizationQuality;

struct CPageCase {
	size_t Page;
	int Resolution;
};

const TextPages::CDegradedPage& PageAt( const CPageCase& c )
{
	if( c.Resolution == 300 ) {
		return TextPages::StandardDegradedPage( c.Page );
	}
	static std::mutex lock;
	static std::map<size_t, TextPages::CDegradedPage> doubled;
	const std::lock_guard<std::mutex> guard( lock );
	auto found = doubled.find( c.Page );
	if( found == doubled.end() ) {
		found = doubled.emplace( c.Page, TextPages::RenderDegradedPage( DoubledDegradation( TextPages::StandardDegradations()[c.Page] ) ) ).first;
	}
	return found->second;
}

class RecLineQuality : public testing::TestWithParam<CPageCase> {};

TEST_P( RecLineQuality, MediumVariantBeatsOtsuAndSauvola )
{
	const CPageCase c = GetParam();
	const TextPages::CDegradedPage& page = PageAt( c );
	const int scale = c.Resolution / 300;
	const cv::Mat brightness = BrightnessMat( page );
	// The masks of every accepted line, one after the other.
	std::vector<uint8_t> truth;
	std::vector<uint8_t> methods[5];
	int lines = 0;
	int rejected = 0;
	for( const cv::Rect& rect : CutTextLines( page, 12 * scale ) ) {
		lines++;
		const cv::Mat line = brightness( rect ).clone();
		const Twk::CPtr<Image::IBinarizationResult> result =
			BinarizeLine( GrayOfBrightness( line, c.Resolution, c.Resolution ).Ptr(), LineParams().Ptr() );
		if( result == nullptr ) {
			rejected++;
			continue;
		}
		const std::vector<uint8_t> masks[5] = {
			MaskOf( result->GetMediumImage().Ptr() ),
			MaskOf( result->GetThinImage().Ptr() ),
			MaskOf( result->GetBoldImage().Ptr() ),
			MaskOf( OtsuMask( line ) ),
			MaskOf( SauvolaMask( line, 31 * scale ) ),
		};
		for( int m = 0; m < 5; m++ ) {
			methods[m].insert( methods[m].end(), masks[m].begin(), masks[m].end() );
		}
		const std::vector<uint8_t> lineTruth = TruthOf( page, rect );
		truth.insert( truth.end(), lineTruth.begin(), lineTruth.end() );
	}
	ASSERT_GT( lines, 10 );
	ASSERT_LT( rejected * 4, lines ) << "most lines must give a result";
	const char* names[5] = { "medium", "thin", "bold", "otsu", "sauvola" };
	CBinarizationQuality quality[5];
	for( int m = 0; m < 5; m++ ) {
		quality[m] = TextPages::MeasureBinarization( methods[m], truth );
		std::printf( "%-20s %4d dpi %-8s F %.4f (P %.4f R %.4f) PSNR %.2f\n", TextPages::StandardDegradations()[c.Page].Name.c_str(),
			c.Resolution, names[m], quality[m].FMeasure, quality[m].Precision, quality[m].Recall, quality[m].Psnr );
	}
	std::printf( "%-20s %4d dpi lines %d, without a result %d\n", TextPages::StandardDegradations()[c.Page].Name.c_str(), c.Resolution, lines,
		rejected );
	for( int peer : { 3, 4 } ) {
		EXPECT_GT( quality[0].FMeasure, quality[peer].FMeasure ) << names[peer];
		EXPECT_GT( quality[0].Psnr, quality[peer].Psnr ) << names[peer];
	}
}

std::vector<CPageCase> PageCases()
{
	std::vector<CPageCase> cases;
	for( const int resolution : { 300, 600 } ) {
		for( size_t page = 0; page < TextPages::StandardDegradations().size(); page++ ) {
			cases.push_back( { page, resolution } );
		}
	}
	return cases;
}

INSTANTIATE_TEST_SUITE_P( StandardPages, RecLineQuality, testing::ValuesIn( PageCases() ), []( const testing::TestParamInfo<CPageCase>& info ) {
	std::string name = TextPages::StandardDegradations()[info.param.Page].Name + "_" + std::to_string( info.param.Resolution );
	std::replace( name.begin(), name.end(), '-', '_' );
	return name;
} );

} // namespace
