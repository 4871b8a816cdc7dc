// Critical sections logged by processes that share a lock: each a pair of
// monotonic times [entered, left), appended to a file of its process.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

inline int64_t MonotonicNanoseconds()
{
	timespec now {};
	::clock_gettime( CLOCK_MONOTONIC, &now );
	return static_cast<int64_t>( now.tv_sec ) * 1000000000 + now.tv_nsec;
}

inline void LogSection( std::ofstream& log, int64_t entered, int64_t left )
{
	log.write( reinterpret_cast<const char*>( &entered ), sizeof( entered ) );
	log.write( reinterpret_cast<const char*>( &left ), sizeof( left ) );
}

// The sections of every log, sorted by entry.
inline std::vector<std::pair<int64_t, int64_t>> ReadSortedSections( const std::vector<std::string>& paths )
{
	std::vector<std::pair<int64_t, int64_t>> sections;
	for( const std::string& path : paths ) {
		std::ifstream log( path, std::ios::binary );
		std::pair<int64_t, int64_t> section;
		while( log.read( reinterpret_cast<char*>( &section.first ), sizeof( int64_t ) )
			&& log.read( reinterpret_cast<char*>( &section.second ), sizeof( int64_t ) ) ) {
			sections.push_back( section );
		}
	}
	std::sort( sections.begin(), sections.end() );
	return sections;
}

} // namespace TestSupport
