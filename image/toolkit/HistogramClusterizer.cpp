// The histogram clusterizer. Products of counts are formed in 64 bits, and its
// sorts are stable, so that equal counts keep their left-to-right order and
// ties always give one answer.
#include "image/toolkit/HistogramClusterizer.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Image {

CHistogram::CHistogram( const THistogram& counts )
{
	std::memcpy( raw, counts, sizeof( raw ) );
	int32_t t[256];
	std::memcpy( t, counts, sizeof( t ) );
	for( int pass = 0; pass < 5; pass++ ) {
		int32_t s[256];
		s[0] = static_cast<int32_t>( ( 2 * int64_t{ t[0] } + t[1] ) / 3 );
		for( int i = 1; i < 255; i++ ) {
			s[i] = static_cast<int32_t>( ( int64_t{ t[i - 1] } + 2 * int64_t{ t[i] } + t[i + 1] ) / 4 );
		}
		s[255] = static_cast<int32_t>( ( int64_t{ t[254] } + 2 * int64_t{ t[255] } ) / 3 );
		std::memcpy( t, s, sizeof( t ) );
	}
	std::memcpy( smoothed, t, sizeof( smoothed ) );
}

namespace HistogramClusterizer {

namespace {

// Slopes of a peak's sides are compared after scaling the highest peak to 256.
constexpr double MaxEdgeSlope = 2.7;

void CheckRange( int first, int last )
{
	if( first < 0 || first >= last || last > 256 ) {
		TWK_INTERNAL_ERROR( "a histogram range outside 0 to 256" );
	}
}

// The steps of one peak p of smoothed count v in the smoothed counts s.
class CPeakBounds {
public:
	CPeakBounds( const int32_t* s, int p, int64_t v, double scale ) : s( s ), p( p ), v( v ), scale( scale ) {}

	int FindLeftBound( int left ) const
	{
		int i = p - 1;
		while( i > left && !IsEdge( i, 12 * int64_t{ s[i] } < v ) ) {
			i--;
		}
		if( i <= left ) {
			return left;
		}
		if( s[i] < s[i + 1] ) {
			// Still falling towards the left: down to a near-empty bin or the
			// bottom of the fall, whichever comes first.
			int a = i - 1;
			while( a >= left && !IsLow( a ) ) {
				a--;
			}
			int b = i - 1;
			while( b > left && s[b] > s[b - 1] ) {
				b--;
			}
			return std::max( a, b );
		}
		// Rising again: the bound is where the rise towards the peak starts.
		for( int u = i + 1; u < p; u++ ) {
			if( s[u] >= s[u - 1] ) {
				return u;
			}
		}
		return p;
	}

	int FindRightBound( int right ) const
	{
		int i = p + 1;
		while( i < right && !IsEdge( i, 12 * int64_t{ s[i] } <= v ) ) {
			i++;
		}
		if( i >= right ) {
			return right;
		}
		if( s[i - 1] >= s[i] ) {
			int a = i;
			while( a < right && !IsLow( a ) ) {
				a++;
			}
			int b = i + 1;
			while( b < right && s[b] < s[b - 1] ) {
				b++;
			}
			return std::min( a, b );
		}
		int c = i - 1;
		while( c > p && s[c] > s[c - 1] ) {
			c--;
		}
		return c;
	}

private:
	const int32_t* s;
	int p;
	int64_t v;
	double scale;

	// Bin i ends the peak when it is low enough (the side's own test), or
	// when it is at most a third of the peak and the slope from the peak to
	// it is gentle.
	bool IsEdge( int i, bool low ) const
	{
		if( low ) {
			return true;
		}
		if( 3 * int64_t{ s[i] } > v ) {
			return false;
		}
		const int64_t slope = ( int64_t{ s[i] } - v ) / ( i - p );
		return static_cast<double>( std::llabs( slope ) ) * scale <= MaxEdgeSlope;
	}
	bool IsLow( int i ) const { return s[i] <= v / 50; }
};

// Whether clusters a and b touch (one's first bin is the other's end).
bool Touch( const CCluster& a, const CCluster& b )
{
	return a.First == b.End || b.First == a.End;
}

} // namespace

Twk::CArray<CPeak> FindPeaks( const CHistogram& histogram, int first, int last )
{
	CheckRange( first, last );
	const int32_t* s = histogram.Smoothed();
	Twk::CArray<CPeak> peaks;
	const auto addPeak = [&]( int bin ) { peaks.push_back( CPeak{ bin, s[bin] } ); };
	int i = first;
	while( i < last && s[i] == s[first] ) {
		i++;
	}
	if( i == last ) {
		return peaks;
	}
	bool rising = s[i] > s[first];
	if( !rising ) {
		// The plateau at the start of the range.
		addPeak( i - 1 );
	}
	while( i < last ) {
		i++;
		if( rising ) {
			while( i < last && s[i] >= s[i - 1] ) {
				i++;
			}
			addPeak( i - 1 );
			rising = false;
		} else {
			while( i < last && s[i] <= s[i - 1] ) {
				i++;
			}
			rising = true;
		}
	}
	return peaks;
}

int GetEffectivePeakCount( const CHistogram& histogram, const CCluster& cluster )
{
	if( cluster.PeakBin != cluster.First ) {
		return cluster.PeakCount;
	}
	const int32_t* s = histogram.Smoothed();
	int j = cluster.First + 1;
	while( j < cluster.End && s[j] <= s[j - 1] ) {
		j++;
	}
	if( j >= cluster.End ) {
		return 0;
	}
	return *std::max_element( s + j, s + cluster.End );
}

void FilterClusters( const CHistogram& histogram, Twk::CArray<CCluster>& clusters )
{
	std::stable_sort( clusters.begin(), clusters.end(), []( const CCluster& a, const CCluster& b ) { return a.PeakCount > b.PeakCount; } );
	if( clusters.size() < 2 ) {
		return;
	}
	const int64_t highest = clusters[0].PeakCount;
	for( size_t k = 1; k < clusters.size(); k++ ) {
		if( 160 * int64_t{ clusters[k].PeakCount } < highest ) {
			clusters.resize( k );
			break;
		}
	}
	for( size_t k = clusters.size() - 1; k >= 1; k-- ) {
		const CCluster& cluster = clusters[k];
		if( 12 * int64_t{ cluster.PeakCount } >= highest ) {
			continue;
		}
		// The lightest touching neighbour must outweigh one and a half times
		// the small cluster's effective count.
		bool touched = false;
		int64_t lightest = 0;
		for( size_t other = 0; other < clusters.size(); other++ ) {
			if( other != k && Touch( cluster, clusters[other] ) ) {
				lightest = touched ? std::min<int64_t>( lightest, clusters[other].PeakCount ) : clusters[other].PeakCount;
				touched = true;
			}
		}
		if( touched && std::llround( 1.5 * GetEffectivePeakCount( histogram, cluster ) ) < lightest ) {
			clusters.erase( clusters.begin() + static_cast<ptrdiff_t>( k ) );
		}
	}
	std::stable_sort( clusters.begin(), clusters.end(), []( const CCluster& a, const CCluster& b ) { return a.First < b.First; } );
}

void Clusterize( const CHistogram& histogram, int first, int last, Twk::CArray<CCluster>& clusters )
{
	CheckRange( first, last );
	Twk::CArray<CPeak> peaks = FindPeaks( histogram, first, last );
	if( peaks.empty() ) {
		return;
	}
	std::stable_sort( peaks.begin(), peaks.end(), []( const CPeak& a, const CPeak& b ) { return a.SmoothedCount > b.SmoothedCount; } );
	if( peaks[0].SmoothedCount <= 0 ) {
		return;
	}
	const double scale = 256.0 / peaks[0].SmoothedCount;
	const int32_t* raw = histogram.Raw();
	Twk::CArray<CCluster> made;
	for( const CPeak& peak : peaks ) {
		const int p = peak.Bin;
		if( std::any_of( made.begin(), made.end(), [p]( const CCluster& c ) { return c.First <= p && p <= c.End; } ) ) {
			continue;
		}
		// The room between the clusters made on either side.
		int left = first;
		int right = last;
		for( const CCluster& c : made ) {
			if( c.End < p ) {
				left = std::max( left, static_cast<int>( c.End ) );
			}
			if( c.First > p ) {
				right = std::min( right, static_cast<int>( c.First ) );
			}
		}
		const CPeakBounds bounds( histogram.Smoothed(), p, peak.SmoothedCount, scale );
		CCluster cluster;
		cluster.First = p == left ? left : bounds.FindLeftBound( left );
		cluster.End = bounds.FindRightBound( right );
		cluster.PeakBin = cluster.First;
		for( int bin = cluster.First + 1; bin < cluster.End; bin++ ) {
			if( raw[bin] > raw[cluster.PeakBin] ) {
				cluster.PeakBin = bin;
			}
		}
		cluster.PeakCount = raw[cluster.PeakBin];
		made.push_back( cluster );
	}
	FilterClusters( histogram, made );
	clusters.insert( clusters.end(), made.begin(), made.end() );
}

} // namespace HistogramClusterizer

} // namespace Image
