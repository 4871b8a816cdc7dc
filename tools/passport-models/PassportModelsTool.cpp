// Fits the passport pages classifier on rendered spreads, writes it in the
// library's model format, and judges it on spreads held apart:
//
//   image-passport-models [--output DIR]
//
// --output writes "CnnPassportPagesClassifier.cnnmodel" into DIR. The exit
// status is 1 when a network falls below the shares it must hold on the
// held-apart pages, 2 for a bad command line.
#include "tools/fit/ModelFiles.h"
#include "tools/fit/ToolMain.h"
#include "tools/passport-models/PassportModelFitting.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Spreads of each quarter turn fitted on and held apart, and their seeds
// (apart from the tests').
constexpr int FittedPerTurn = 10;
constexpr int HeldPerTurn = 5;
constexpr unsigned FittedSeeds = 5000;
constexpr unsigned HeldSeeds = 9000;
// Shares of the held-apart true pages that must be accepted and of the
// others that must be refused.
constexpr double LeastTrueAccuracy = 0.8;
constexpr double LeastOtherAccuracy = 0.65;

int Run( const std::string& output, const std::vector<std::string>& checked )
{
	if( !checked.empty() ) {
		std::fprintf( stderr, "image-passport-models judges the model it fits; --check is not taken\n" );
		return 2;
	}
	const auto start = std::chrono::steady_clock::now();
	Fit::CDataset firstPages( PassportModels::FeatureCount );
	Fit::CDataset secondPages( PassportModels::FeatureCount );
	PassportModels::CollectSamples( PassportModels::SpreadSeeds( FittedSeeds, FittedPerTurn ), firstPages, secondPages );
	Fit::CDataset heldFirst( PassportModels::FeatureCount );
	Fit::CDataset heldSecond( PassportModels::FeatureCount );
	PassportModels::CollectSamples( PassportModels::SpreadSeeds( HeldSeeds, HeldPerTurn ), heldFirst, heldSecond );
	const auto sampled = std::chrono::steady_clock::now();
	Fit::CFitOptions options;
	options.Ridge = 1e-4;
	const Fit::CLinearFit firstFit = Fit::FitLogistic( firstPages, options );
	const Fit::CLinearFit secondFit = Fit::FitLogistic( secondPages, options );
	const auto fitted = std::chrono::steady_clock::now();
	const double seconds = std::chrono::duration<double>( sampled - start ).count();
	const double fitSeconds = std::chrono::duration<double>( fitted - sampled ).count();
	std::printf( "samples of %d spreads (%zu first-page, %zu second-page), %d held apart, %.1f s; fitted in %.2f s\n", 4 * FittedPerTurn,
		firstPages.Size(), secondPages.Size(), 4 * HeldPerTurn, seconds, fitSeconds );
	bool good = true;
	const struct {
		const char* Name;
		const Fit::CLinearFit& Fit;
		const Fit::CDataset& Fitted;
		const Fit::CDataset& Held;
	} networks[] = { { "first pages", firstFit, firstPages, heldFirst }, { "second pages", secondFit, secondPages, heldSecond } };
	for( const auto& network : networks ) {
		const double fittedTrue = PassportModels::CheckAccuracy( network.Fit, network.Fitted, 0 );
		const double fittedOther = PassportModels::CheckAccuracy( network.Fit, network.Fitted, 1 );
		const double heldTrue = PassportModels::CheckAccuracy( network.Fit, network.Held, 0 );
		const double heldOther = PassportModels::CheckAccuracy( network.Fit, network.Held, 1 );
		std::printf( "  %s: fitted on, %.1f%% of the true pages accepted and %.1f%% of the others refused; held apart, %.1f%% of %d true pages and "
					 "%.1f%% of %zu others\n",
			network.Name, 100 * fittedTrue, 100 * fittedOther, 100 * heldTrue, 4 * HeldPerTurn, 100 * heldOther, network.Held.CountLabel( 1 ) );
		good = good && heldTrue >= LeastTrueAccuracy && heldOther >= LeastOtherAccuracy;
	}
	if( !output.empty() ) {
		const auto first = PassportModels::FittedPageClassifier( firstFit );
		const auto second = PassportModels::FittedPageClassifier( secondFit );
		Fit::WriteFile( Twk::CUnicodeString::FromUtf8( output ), u"CnnPassportPagesClassifier.cnnmodel", PassportModels::SavePagesModel( *first, *second ) );
		std::printf( "written into %s\n", output.c_str() );
	}
	if( !good ) {
		std::printf( "BELOW THE FLOORS on the held-apart pages: %.0f%% of the true pages, %.0f%% of the others\n", 100 * LeastTrueAccuracy,
			100 * LeastOtherAccuracy );
	}
	return good ? 0 : 1;
}

} // namespace

int main( int argc, char** argv )
{
	return Fit::RunFittingTool( argc, argv, "image-passport-models", Run );
}
