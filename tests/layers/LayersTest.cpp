// The library's folders stand in the written order of cmake/Layers.txt: an
// area includes only itself and the areas below it, and no header reaches
// itself through its includes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders whose code the order covers; tests, benchmarks, fuzzers,
// examples and tools may include anything.
const char* const LibraryFolders[] = { "helpers", "framework", "platform", "core", "image", "siblings" };

// Gives the area names from lowest to highest, since a name's position in the result later becomes
// its rank. A file that cannot be opened yields an empty list rather than an error, so the caller
// has to check for that.
std::vector<std::string> ReadOrder( const fs::path& file )
{
	std::vector<std::string> order;
	std::ifstream in( file );
	std::string line;
	while( std::getline( in, line ) ) {
		// On a line of blanks the search returns npos, and erasing npos characters from 0 empties
		// the line. The next erase then also gets npos, whose + 1 wraps to 0, so it stays valid on
		// an empty string.
		line.erase( 0, line.find_first_not_of( " \t" ) );
		// Dropping \r lets a list saved with CRLF line ends give the same names; otherwise
		// "image/low\r" would match no area.
		line.erase( line.find_last_not_of( " \t\r" ) + 1 );
		if( !line.empty() && line[0] != '#' ) {
			order.push_back( line );
		}
	}
	return order;
}

// The area of a path relative to the root: "framework", or its first two
// folders ("image/model", "helpers/common"); empty outside the library.
std::string AreaOf( const std::string& path )
{
	// Examples: "framework/Object.h" gives "framework", "image/low/Low.h" gives "image/low", while
	// "High.h", "tests/a/b.h" and "image/High.h" give an empty string.
	const size_t first = path.find( '/' );
	if( first == std::string::npos ) {
		return {};
	}
	const std::string top = path.substr( 0, first );
	if( top == "framework" ) {
		return top;
	}
	if( std::find( std::begin( LibraryFolders ), std::end( LibraryFolders ), top ) == std::end( LibraryFolders ) ) {
		return {};
	}
	const size_t second = path.find( '/', first + 1 );
	// A file lying directly in a top folder has no second slash and so no area; FindLayerFaults
	// passes over such files and such targets.
	return second == std::string::npos ? std::string() : path.substr( 0, second );
}

// The comparison is exact and case-sensitive: a file with another extension, such as .hpp, is not
// read and takes no part in the checks.
bool IsCode( const fs::path& path )
{
	const std::string extension = path.extension().string();
	return extension == ".h" || extension == ".cpp" || extension == ".c" || extension == ".inl";
}

// One include directive. File and Line (counted from 1) say where it stands and go into the fault
// text; Target is what AreaOf and the loop walk look up.
struct CInclude {
	std::string File;
	int Line;
	std::string Target;
};

// Every file of the library's folders with its quoted includes, as paths
// from the root (an include of a sibling file by its bare name resolves
// beside the file).
std::map<std::string, std::vector<CInclude>> ReadIncludes( const fs::path& root )
{
	// Anchored at the line start, so a directive behind // does not match, and neither does one in
	// angle brackets. It is static because building a regex is costly and the pattern is the same
	// for each call.
	static const std::regex includeLine( R"re(^\s*#\s*include\s*"([^"]+)")re" );
	std::map<std::string, std::vector<CInclude>> files;
	for( const char* folder : LibraryFolders ) {
		// The directory iterator throws on a folder that does not exist, and the small trees of
		// the tests below hold just some of the folders.
		if( !fs::is_directory( root / folder ) ) {
			continue;
		}
		for( const auto& entry : fs::recursive_directory_iterator( root / folder ) ) {
			if( !entry.is_regular_file() || !IsCode( entry.path() ) ) {
				continue;
			}
			// Forward slashes on any platform, the same form as the include text, so that a target
			// can be looked up directly as a key of the map.
			const std::string file = fs::relative( entry.path(), root ).generic_string();
			// The entry is made before reading, so a file without includes is in the map too. The
			// area check and files.at() in the header walk rely on that.
			auto& includes = files[file];
			std::ifstream in( entry.path() );
			std::string text;
			std::smatch match;
			for( int line = 1; std::getline( in, text ); line++ ) {
				if( !std::regex_search( text, match, includeLine ) ) {
					continue;
				}
				std::string target = match[1];
				const fs::path beside = fs::path( file ).parent_path() / target;
				// From image/high/High.cpp, "High.h" becomes "image/high/High.h". A bare name with
				// no such sibling stays as written and falls outside the areas.
				if( target.find( '/' ) == std::string::npos && fs::exists( root / beside ) ) {
					target = beside.generic_string();
				}
				includes.push_back( { file, line, target } );
			}
		}
	}
	return files;
}

// What is wrong with the tree under root against the order, one line each.
std::vector<std::string> FindLayerFaults( const fs::path& root, const std::vector<std::string>& order )
{
	// Position in the order, 0 being the lowest. For a name listed twice emplace keeps the first
	// position; TheOrderNamesEveryAreaOnce guards against such a list.
	std::map<std::string, size_t> rank;
	for( size_t i = 0; i < order.size(); i++ ) {
		rank.emplace( order[i], i );
	}
	const auto files = ReadIncludes( root );
	std::vector<std::string> faults;
	std::set<std::string> unlisted;
	for( const auto& [file, includes] : files ) {
		const std::string area = AreaOf( file );
		if( area.empty() ) {
			continue;
		}
		const auto own = rank.find( area );
		if( own == rank.end() ) {
			// Reported once per area, at its first file in path order. Without a rank there is
			// nothing to compare its includes with, so they are skipped.
			if( unlisted.insert( area ).second ) {
				faults.push_back( file + ": its area " + area + " has no place in cmake/Layers.txt" );
			}
			continue;
		}
		for( const CInclude& include : includes ) {
			const std::string target = AreaOf( include.Target );
			if( target.empty() || target == area ) {
				continue;
			}
			const auto other = rank.find( target );
			if( other == rank.end() ) {
				// An include is judged by its path alone, so this is reported even when the target
				// does not exist on disk.
				faults.push_back( include.File + ":" + std::to_string( include.Line ) + ": includes " + include.Target
					+ " of " + target + ", which has no place in cmake/Layers.txt" );
			} else if( other->second > own->second ) {
				// With framework 0, image/low 1 and image/high 2, low including high is a fault
				// because 2 > 1, while high including low passes.
				faults.push_back( include.File + ":" + std::to_string( include.Line ) + ": " + area + " includes "
					+ include.Target + " of " + target + ", which stands above it" );
			}
		}
	}
	// Headers that reach themselves: a depth-first walk over header-to-header
	// includes; a source file is never on a loop.
	enum TState { Unseen, OnPath, Done };
	// A header missing from the map counts as Unseen. OnPath marks the headers of the current
	// chain of visits, Done those whose includes have been followed to the end.
	std::map<std::string, TState> state;
	std::vector<std::string> path;
	// A std::function because the lambda calls itself by name. It must be given a key of files,
	// otherwise files.at() throws; both calls ensure this.
	std::function<void( const std::string& )> visit = [&]( const std::string& header ) {
		state[header] = OnPath;
		path.push_back( header );
		for( const CInclude& include : files.at( header ) ) {
			if( files.count( include.Target ) == 0 || fs::path( include.Target ).extension() != ".h" ) {
				continue;
			}
			const TState seen = state.count( include.Target ) != 0 ? state[include.Target] : Unseen;
			// Meeting a header that is still on the path closes a loop, which runs from that
			// header to the end of the path. A header including itself gives "X.h -> X.h". One
			// that is Done needs no second walk, which keeps the work linear in the number of
			// includes.
			if( seen == OnPath ) {
				std::string loop;
				for( auto it = std::find( path.begin(), path.end(), include.Target ); it != path.end(); ++it ) {
					loop += *it + " -> ";
				}
				faults.push_back( include.File + ":" + std::to_string( include.Line ) + ": the header loop " + loop
					+ include.Target );
			} else if( seen == Unseen ) {
				visit( include.Target );
			}
		}
		// The path must be left again before returning, otherwise two headers that share an
		// include would look like a loop.
		path.pop_back();
		state[header] = Done;
	};
	// Starts from each header not reached yet, so loops in unconnected parts of the tree are found
	// as well.
	for( const auto& [file, includes] : files ) {
		if( fs::path( file ).extension() == ".h" && state.count( file ) == 0 ) {
			visit( file );
		}
	}
	return faults;
}

std::string Joined( const std::vector<std::string>& lines )
{
	std::string text;
	for( const std::string& line : lines ) {
		text += line + "\n";
	}
	return text;
}

TEST( LayersTest, TheLibraryStandsInTheWrittenOrder )
{
	const fs::path root = SOURCE_ROOT;
	const auto order = ReadOrder( root / "cmake" / "Layers.txt" );
	// Stops at an unreadable or empty list, which would otherwise show up as a fault for each
	// area.
	ASSERT_FALSE( order.empty() );
	const auto faults = FindLayerFaults( root, order );
	EXPECT_TRUE( faults.empty() ) << Joined( faults );
}

TEST( LayersTest, TheOrderNamesEveryAreaOnce )
{
	const fs::path root = SOURCE_ROOT;
	auto order = ReadOrder( root / "cmake" / "Layers.txt" );
	// Sorting brings equal names together, which is what adjacent_find needs to see a repeat.
	std::sort( order.begin(), order.end() );
	EXPECT_EQ( std::adjacent_find( order.begin(), order.end() ), order.end() );
}

// A small tree written for one case, removed after it.
class CLayersTreeTest : public testing::Test {
protected:
	// The process id separates test processes running at once, and the test name separates cases
	// within one process.
	const fs::path Root = fs::temp_directory_path() / ( "layers-" + std::to_string( ::getpid() ) + "-"
		+ testing::UnitTest::GetInstance()->current_test_info()->name() );
	const std::vector<std::string> Order = { "framework", "image/low", "image/high" };

	void TearDown() override { fs::remove_all( Root ); }
	// The temporary stream is closed at the end of its statement, so the text is on disk before
	// the tree is read.
	void Write( const std::string& file, const std::string& text )
	{
		fs::create_directories( ( Root / file ).parent_path() );
		std::ofstream( Root / file ) << text;
	}
};

TEST_F( CLayersTreeTest, NamesEveryWayOutOfTheOrder )
{
	Write( "framework/Object.h", "#pragma once\n" );
	Write( "image/low/Low.h", "#pragma once\n#include \"framework/Object.h\"\n" );
	Write( "image/high/High.h", "#pragma once\n#include \"image/low/Low.h\"\n" );
	// Fine: downward, within an area, beside the file, system headers.
	Write( "image/high/High.cpp", "#include \"image/high/High.h\"\n#include \"High.h\"\n#include <vector>\n" );
	Write( "image/low/Low.cpp", "#include \"image/low/Low.h\"\n\n#include \"image/high/High.h\"\n" );
	// Its include of framework adds no fault of its own, because the area has no rank.
	Write( "image/other/Other.cpp", "#include \"framework/Object.h\"\n" );
	Write( "framework/Object.cpp", "#include \"image/unknown/Unknown.h\"\n" );

	auto faults = FindLayerFaults( Root, Order );
	std::sort( faults.begin(), faults.end() );
	const std::vector<std::string> expected = {
		"framework/Object.cpp:1: includes image/unknown/Unknown.h of image/unknown, which has no place in cmake/Layers.txt",
		"image/low/Low.cpp:3: image/low includes image/high/High.h of image/high, which stands above it",
		"image/other/Other.cpp: its area image/other has no place in cmake/Layers.txt",
	};
	EXPECT_EQ( faults, expected );
}

TEST_F( CLayersTreeTest, AHeaderLoopIsAFaultAndSourcesIncludingEachOthersHeadersAreNot )
{
	Write( "image/low/A.h", "#pragma once\n#include \"image/low/B.h\"\n" );
	Write( "image/low/B.h", "#pragma once\n#include \"image/low/C.h\"\n" );
	Write( "image/low/C.h", "#pragma once\n#include \"image/low/A.h\"\n" );
	Write( "image/high/D.h", "#pragma once\n" );
	Write( "image/high/E.h", "#pragma once\n" );
	// D.cpp and E.cpp cross over to each other's headers, but the walk starts from and follows
	// headers alone.
	Write( "image/high/D.cpp", "#include \"image/high/D.h\"\n#include \"image/high/E.h\"\n" );
	Write( "image/high/E.cpp", "#include \"image/high/E.h\"\n#include \"image/high/D.h\"\n" );

	const auto faults = FindLayerFaults( Root, Order );
	ASSERT_EQ( faults.size(), 1u ) << Joined( faults );
	EXPECT_EQ( faults[0], "image/low/C.h:2: the header loop image/low/A.h -> image/low/B.h -> image/low/C.h -> image/low/A.h" );
}

} // namespace
