// Fits the text-size road's two models on rendered pages, writes them in
// the library's model format, and judges them on pages held apart:
//
//   image-text-models [--output DIR] [--check DIR]...
//
// --output writes "Image.TextSizeFinder.MergeDirectionClassifier.imodel" and
// "Image.ConnectedComponentsClassifier.imodel" into DIR; --check judges the
// models of DIR as well (the ones a package ships, say). The exit status is
// 1 when a judged pair falls below the quality it must hold, 2 for a bad
// command line.
#include "tools/text-models/TextModelFitting.h"
#include "tools/fit/ToolMain.h"

#include "platform/ml/Model.h"

#include "framework/FileSystem.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What a pair of models must hold on the held-apart pages.
constexpr double LeastDirectionAccuracy = 0.93;
constexpr double LeastLineAccuracy = 0.95;
constexpr double LeastInkShare = 0.95;

std::string Percent( double share )
{
	char text[32];
	std::snprintf( text, sizeof( text ), "%.1f%%", 100 * share );
	return text;
}

void PrintQuality( const char* title, const Fit::CClassQuality& quality, const char* unit )
{
	std::printf( "  %s: %s of %zu %s right (recall %s, precision %s)\n", title, Percent( quality.Accuracy() ).c_str(), quality.Samples(), unit,
		Percent( quality.Recall() ).c_str(), Percent( quality.Precision() ).c_str() );
}

// Prints the judgement; false when it falls below the floors.
bool Judge( const char* title, const Twk::CUnicodeString& folder, const std::vector<RenderedPages::CPageRequest>& pages )
{
	const TextModels::CQualityReport report = TextModels::JudgeTextModels( folder, pages );
	std::printf( "%s (%s), on %zu held-apart pages (%.1f s):\n", title, folder.ToUtf8().c_str(), pages.size(), report.Seconds );
	PrintQuality( "merge direction", report.RoadLetters, "letters of the road" );
	PrintQuality( "merge direction", report.PlainLetters, "plain letters" );
	PrintQuality( "connected areas", report.Line, "line candidates" );
	std::printf( "  merger: %s of the lines' ink covered, %zu of %zu lines at 70%% or more (least %s); %zu of %zu records off the lines, %zu across two\n",
		Percent( report.InkShare ).c_str(), report.LinesCovered, report.Lines, Percent( report.LeastLineShare ).c_str(), report.RecordsOffLines,
		report.Records, report.RecordsAcrossLines );
	std::printf( "  text size: within 10%% of the x-height on %zu of %zu pages (largest error %s)\n", report.SizesWithin, report.SizePages,
		Percent( report.LargestSizeError ).c_str() );
	const bool good = report.RoadLetters.Accuracy() >= LeastDirectionAccuracy && report.PlainLetters.Accuracy() >= LeastDirectionAccuracy && report.Line.Accuracy() >= LeastLineAccuracy &&
		report.InkShare >= LeastInkShare && report.SizesWithin == report.SizePages;
	if( !good ) {
		std::printf( "  BELOW THE FLOORS: merge direction %s, connected areas %s, ink %s, every text size within 10%%\n",
			Percent( LeastDirectionAccuracy ).c_str(), Percent( LeastLineAccuracy ).c_str(), Percent( LeastInkShare ).c_str() );
	}
	return good;
}

int Run( const std::string& output, const std::vector<std::string>& checked )
{
	const auto fitting = TextModels::FittingPages();
	const auto heldApart = TextModels::HeldApartPages();
	std::printf( "fitting on %zu rendered pages (seeds %u to %u), judging on %zu others (seeds %u to %u)\n", fitting.size(), fitting.front().Seed,
		fitting.back().Seed, heldApart.size(), heldApart.front().Seed, heldApart.back().Seed );
	std::fflush( stdout );
	TextModels::CFitReport fit;
	const TextModels::CTextModels models = TextModels::FitTextModels( fitting, fit );
	std::printf( "merge direction: %zu letter samples, %d Newton steps; %s of them right\n", fit.DirectionSamples, fit.DirectionSteps,
		Percent( fit.DirectionFitted.Accuracy() ).c_str() );
	std::printf( "connected areas: %zu candidate and shape samples, %d Newton steps; %s of them right\n", fit.LineSamples, fit.LineSteps,
		Percent( fit.LineFitted.Accuracy() ).c_str() );
	std::printf( "fitting time: %.1f s (samples %.1f s, fits %.1f s)\n", fit.SampleSeconds + fit.FitSeconds, fit.SampleSeconds, fit.FitSeconds );
	const Twk::CUnicodeString folder = output.empty() ? Twk::FileSystem::CreateTemporaryDirectory() : Twk::CUnicodeString::FromUtf8( output );
	TextModels::WriteTextModels( models, folder );
	if( !output.empty() ) {
		std::printf( "written into %s\n", output.c_str() );
	}
	std::fflush( stdout );
	bool good = Judge( "fitted models", folder, heldApart );
	for( const std::string& other : checked ) {
		good = Judge( "checked models", Twk::CUnicodeString::FromUtf8( other ), heldApart ) && good;
	}
	return good ? 0 : 1;
}

} // namespace

int main( int argc, char** argv )
{
	return Fit::RunFittingTool( argc, argv, "image-text-models", Run );
}
