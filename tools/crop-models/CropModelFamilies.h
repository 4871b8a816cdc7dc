// The model families of the crop models' program: each family fits its
// models on photo scenes of the fitting seeds, writes them into a package
// folder, and judges the models of a folder on scenes of the judging seeds
// (disjoint from the fitting seeds and from the tests' seeds). A family
// lives in its own source file and joins the table of ModelFamilies.
#pragma once

#include "framework/String.h"

#include <functional>
#include <string>
#include <vector>

namespace CropModels {

struct CFamilyOptions {
	// Fewer fitting and judging scenes: the quick refit of the test suite,
	// whose floors the family may set lower than those of the kept models.
	bool Quick = false;
	// Scenes rendered and measured at once.
	int Threads = 1;
};

struct CModelFamily {
	// The name the command line selects the family by.
	std::string Name;
	// The file names the family writes.
	std::vector<std::string> Files;
	// Fits the family's models and writes them into the folder (it exists),
	// printing what it fitted on.
	std::function<void( const Twk::CUnicodeString& folder, const CFamilyOptions& options )> Fit;
	// Judges the family's models of the folder, printing the figures; false
	// when they fall below the family's floors.
	std::function<bool( const Twk::CUnicodeString& folder, const CFamilyOptions& options )> Judge;
};

// The families in the order the program runs them.
const std::vector<CModelFamily>& ModelFamilies();

// "crop-classifiers": the crop estimator's three classifiers.
CModelFamily CropClassifierFamily();
// "crop-checks": the crop-enough criterion's and the cropped-page check's
// networks.
CModelFamily CropCheckFamily();

// The first seeds of the fitting and of the judging scenes; a family draws
// its scenes from seeds counted up from these, each kind of scene in a
// range of its own of RangeOfSeeds seeds.
constexpr unsigned FirstFittingSeed = 50000;
constexpr unsigned FirstJudgingSeed = 90000;
constexpr unsigned RangeOfSeeds = 1000;

// Calls work(0) to work(count - 1) on up to threads threads; the first
// exception thrown is thrown again once every call has ended.
void ParallelFor( int count, int threads, const std::function<void( int index )>& work );

// "12.3%".
std::string Percent( double share );

} // namespace CropModels
