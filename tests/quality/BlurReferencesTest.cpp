// The blur measures on rendered pages blurred by known amounts, beside two
// references computed here: the edge width (from each cv::Canny edge pixel
// along the cv::Sobel gradient out to the local extrema on both sides) and
// the variance of the cv::Laplacian. The detector's mean peak distance rises
// with the blur as the edge width does and the Laplacian's variance falls;
// the built-in tree's blur share rises over the set.
#include "image/quality/ImageBlurDetector.h"
#include "image/quality/ImageBlurStatisticsAnalyzerImpl.h"
#include "image/quality/ImageDefectAnalyzer.h"

#include "tests/quality/DefectFixtures.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace QualityTests;

double LaplacianVariance( const cv::Mat& gray )
{
	cv::Mat laplacian;
	cv::Laplacian( gray, laplacian, CV_64F );
	cv::Scalar mean;
	cv::Scalar deviation;
	cv::meanStdDev( laplacian, mean, deviation );
	return deviation[0] * deviation[0];
}

struct CBlurMeasures {
	double PeakDistance = 0;
	double AnalysedRatio = 0;
	double BlurShare = 0;
};

// The detector's mean peak distance over both halves of the decided
// blocks, and the page's blur result.
CBlurMeasures MeasureBlur( const cv::Mat& page )
{
	const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = Twk::CreateObject<Image::IImageDefectAnalyzer>( u"Image.ImageDefectAnalyzer" );
	analyzer->Analyze( RasterImage( page ).Ptr(), Twk::CreateObject<Twk::IObject>( u"Image.ImageDefectAnalyzerParams" ).Ptr() );
	const Image::DefectAnalysis::CBlurInputs inputs = Image::DefectAnalysis::GetBlurInputs( analyzer.Ptr() );
	Image::CImageBlurDetector detector( inputs.Response.Ptr(), inputs.Edges.Ptr(), inputs.T );
	detector.CollectStatistics();
	Image::CImageBlurDetector::OrderHalves( detector.GetBlocks() );
	Image::CImageBlurStatisticsAnalyzer blocks( inputs.T );
	blocks.PrepareGrid( detector.GetBlocks() );
	double sum = 0;
	double count = 0;
	for( Image::CBlurBlockStatistics& block : detector.GetBlocks().Records() ) {
		if( !blocks.IsDecided( blocks.ComputeFeatures( block ) ) ) {
			continue;
		}
		for( Image::CBlurDirectionStatistics& direction : block.Directions ) {
			for( Image::CMomentStatistics* half : { &direction.FirstDistance, &direction.SecondDistance } ) {
				half->Fold();
				sum += half->Sum;
				count += half->Count;
			}
		}
	}
	const Twk::CPtr<Image::IImageBlurDetectorResult> result = analyzer->GetBlurDetectorResult();
	return CBlurMeasures{ count > 0 ? sum / count : 0.0, result->GetAnalyzedRatio(), result->GetClass2Ratio() + result->GetClass3Ratio() };
}

TEST( BlurReferencesTest, MeasuresFollowTheBlurOfRenderedPages )
{
	const double sigmas[] = { 0.5, 1.0, 1.5, 2.0, 3.0 };
	for( const unsigned seed : { 2u, 3u } ) {
		const RenderedPages::CRenderedPage clean = CleanPage( seed );
		std::vector<CBlurMeasures> measures;
		std::vector<double> widths;
		std::vector<double> variances;
		for( const double sigma : sigmas ) {
			const std::vector<uint8_t> blurred = PageDefects::Blurred( clean.Gray, clean.Width, clean.Height, sigma );
			const cv::Mat page = PageMat( PageDefects::WithNoise( blurred, clean.Width, clean.Height, 2.0, seed + 50 ), clean.Width, clean.Height );
			measures.push_back( MeasureBlur( page ) );
			widths.push_back( MeanEdgeWidth( page ) );
			variances.push_back( LaplacianVariance( page ) );
			std::printf( "page %u, blur %.1f: peak distance %.3f, edge width %.3f, Laplacian variance %.1f; analysed %.3f, classes 2 and 3 %.3f\n",
				seed, sigma, measures.back().PeakDistance, widths.back(), variances.back(), measures.back().AnalysedRatio, measures.back().BlurShare );
		}
		for( size_t i = 1; i < measures.size(); i++ ) {
			SCOPED_TRACE( testing::Message() << "page " << seed << ", blur " << sigmas[i] );
			EXPECT_GT( measures[i].PeakDistance, measures[i - 1].PeakDistance );
			EXPECT_GT( widths[i], widths[i - 1] );
			EXPECT_LT( variances[i], variances[i - 1] );
		}
		EXPECT_GT( measures.front().AnalysedRatio, 0.0 );
		EXPECT_GT( measures.back().BlurShare, measures.front().BlurShare );
	}
}

} // namespace
