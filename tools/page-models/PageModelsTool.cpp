// Fits the page classifiers' three models on rendered samples, writes them
// in the library's model formats, and judges them on samples held apart:
//
//   image-page-models [--output DIR] [--check DIR]...
//
// --output writes "TranslucentTextPageClassifier.cnnmodel",
// "CheckmarkClassifier.cnnmodel" and "TypographicRasterClassifier.imodel"
// into DIR; --check judges the models of DIR as well (the ones a package
// ships, say). The exit status is 1 when judged models fall below the
// quality they must hold, 2 for a bad command line.
#include "tools/page-models/PageModelFitting.h"
#include "tools/fit/ToolMain.h"

#include "framework/FileSystem.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What the models must hold on the held-apart samples.
constexpr double LeastTileAccuracy = 0.85;
// With 16 held-apart sheets 14 must be right: 14 / 16 = 0.875 passes and 13 / 16 = 0.8125 does
// not.
constexpr double LeastSheetShare = 0.85;
// Of 800 boxes 680 right are just enough.
constexpr double LeastBoxAccuracy = 0.85;
constexpr double LeastMarkAccuracy = 0.9;
// Of 800 blocks 720 right are just enough, those below the gate counted too.
constexpr double LeastBlockAccuracy = 0.9;

// Takes a share from 0 to 1 and rounds to one decimal, so 0.8496 prints as 85.0% and yet misses a
// floor of 0.85.
std::string Percent( double share )
{
	char text[32];
	std::snprintf( text, sizeof( text ), "%.1f%%", 100 * share );
	return text;
}

// An empty whole gives 0, which then fails its floor instead of dividing by zero.
double Share( size_t part, size_t whole )
{
	return whole == 0 ? 0 : static_cast<double>( part ) / static_cast<double>( whole );
}

void PrintQuality( const char* title, const Fit::CClassQuality& quality, const char* unit )
{
	std::printf( "  %s: %s of %zu %s right (recall %s, precision %s)\n", title, Percent( quality.Accuracy() ).c_str(), quality.Samples(), unit,
		Percent( quality.Recall() ).c_str(), Percent( quality.Precision() ).c_str() );
}

// Prints all measurements of one folder before it compares them, so a failing folder still shows
// its full figures. The result is true only when all five floors hold; recall, precision and the
// gated blocks are printed but not tested.
bool Judge( const char* title, const Twk::CUnicodeString& folder )
{
	const PageModels::CJudgement j = PageModels::JudgePageModels( folder );
	std::printf( "%s (%s), on held-apart samples (%.1f s):\n", title, folder.ToUtf8().c_str(), j.Seconds );
	PrintQuality( "translucent text", j.Tiles, "tiles" );
	// Both kinds of sheets in one share: 8 of 8 found and 6 of 8 kept give 14 / 16 = 0.875.
	const double sheets = Share( j.TranslucentFound + j.CleanKept, j.TranslucentSheets + j.CleanSheets );
	std::printf( "  translucent text: %zu of %zu show-through sheets found, %zu of %zu clean sheets kept\n", j.TranslucentFound, j.TranslucentSheets,
		j.CleanKept, j.CleanSheets );
	// The row names in this text must follow the values of the mark's enumeration, which index the
	// matrix.
	std::printf( "  check marks: %s of %zu boxes of the right class; rows tick, cross, filled, empty:", Percent( j.BoxAccuracy() ).c_str(), j.Boxes() );
	for( const auto& row : j.Confusion ) {
		std::printf( " [%zu %zu %zu %zu]", row[0], row[1], row[2], row[3] );
	}
	std::printf( "\n" );
	PrintQuality( "check marks", j.Marks, "boxes told marked or empty" );
	PrintQuality( "typographic raster", j.Blocks, "blocks" );
	std::printf( "  typographic raster: %zu blocks below the mid-range gate\n", j.GatedBlocks );
	const bool good = j.Tiles.Accuracy() >= LeastTileAccuracy && sheets >= LeastSheetShare && j.BoxAccuracy() >= LeastBoxAccuracy &&
		j.Marks.Accuracy() >= LeastMarkAccuracy && j.Blocks.Accuracy() >= LeastBlockAccuracy;
	if( !good ) {
		std::printf( "  BELOW THE FLOORS: tiles %s, sheets %s, boxes %s, marks %s, blocks %s\n", Percent( LeastTileAccuracy ).c_str(),
			Percent( LeastSheetShare ).c_str(), Percent( LeastBoxAccuracy ).c_str(), Percent( LeastMarkAccuracy ).c_str(),
			Percent( LeastBlockAccuracy ).c_str() );
	}
	return good;
}

// Fits, writes and judges in that order, since judging reads the models back from a folder. The
// fit's own figures are only printed; the status comes from the held-apart samples.
int Run( const std::string& output, const std::vector<std::string>& checked )
{
	PageModels::CFitReport fit;
	const PageModels::CPageModels models = PageModels::FitPageModels( fit );
	std::printf( "translucent text: %zu tile samples, %s of them right\n", fit.TileSamples, Percent( fit.TilesFitted ).c_str() );
	std::printf( "check marks: %zu box samples, %s of them right\n", fit.BoxSamples, Percent( fit.BoxesFitted ).c_str() );
	std::printf( "typographic raster: %zu block samples past the gate, %s of them right\n", fit.BlockSamples, Percent( fit.BlocksFitted ).c_str() );
	std::printf( "fitting time: %.1f s (samples %.1f s, fits %.1f s)\n", fit.SampleSeconds + fit.FitSeconds, fit.SampleSeconds, fit.FitSeconds );
	if( !output.empty() ) {
		// Missing parent folders are made too, and an existing folder is no error.
		std::filesystem::create_directories( output );
	}
	// Without an output folder the models still go through files, in a temporary one, so they are
	// judged the same way.
	const Twk::CUnicodeString folder = output.empty() ? Twk::FileSystem::CreateTemporaryDirectory() : Twk::CUnicodeString::FromUtf8( output );
	PageModels::WritePageModels( models, folder );
	if( !output.empty() ) {
		std::printf( "written into %s\n", output.c_str() );
	}
	// Judging takes a while; without this, buffered text could stay unseen until later.
	std::fflush( stdout );
	bool good = Judge( "fitted models", folder );
	for( const std::string& other : checked ) {
		// Judge stands before the &&, so each folder is judged and printed even after an earlier
		// one failed.
		good = Judge( "checked models", Twk::CUnicodeString::FromUtf8( other ) ) && good;
	}
	return good ? 0 : 1;
}

} // namespace

int main( int argc, char** argv )
{
	return Fit::RunFittingTool( argc, argv, "image-page-models", Run );
}
