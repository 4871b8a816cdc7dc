// The row pass is read off the image's runs: a pixel's distance along its row
// is the distance to the nearest run end or start (the left one on a tie),
// the value the forward and backward sweeps give. Row values are whole
// numbers, so the column pass is exact in doubles. Rows without black pixels
// keep the infinity, which never beats a finite row value: only rows with
// black pixels are candidates of the column envelopes. Columns are taken in
// blocks of sixteen: the row values of a block are made into contiguous
// column buffers, the envelopes written into them and the block copied into
// the rows at the end.
#include "image/filters/DistanceTransformer.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/ConnectedAreas.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <emmintrin.h>
#include <vector>

namespace Image {

namespace {

constexpr int ColumnBlock = 16;

void CheckImage( IImage* image )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
}

// Floor of a / b for b > 0.
inline int64_t FloorDivide( int64_t a, int64_t b )
{
	const int64_t q = a / b;
	return q * b > a ? q - 1 : q;
}

// values[i] = sqrt( values[i] ), two at a time.
void SquareRoots( double* values, int count )
{
	int i = 0;
	for( ; i + 2 <= count; i += 2 ) {
		_mm_storeu_pd( values + i, _mm_sqrt_pd( _mm_loadu_pd( values + i ) ) );
	}
	for( ; i < count; i++ ) {
		values[i] = std::sqrt( values[i] );
	}
}

// The work arrays of the column pass, reused by every column.
struct CColumnWork {
	explicit CColumnWork( int height, bool withLabels ) :
		V( static_cast<size_t>( height ) + 1 ), Z( static_cast<size_t>( height ) + 1 ), G( static_cast<size_t>( height ) + 1 ),
		L( withLabels ? static_cast<size_t>( height ) + 1 : 0 )
	{
	}
	std::vector<int32_t> V;
	std::vector<int64_t> Z;
	std::vector<int64_t> G;
	std::vector<int32_t> L;
};

} // namespace

void CDistanceTransformer::SetUp( IImage* image, TDistanceMetric distanceMetric )
{
	CheckImage( image );
	if( distanceMetric != DM_Euclidean && distanceMetric != DM_CityBlock ) {
		TWK_INTERNAL_ERROR( "unknown distance metric" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	TWK_ASSERT( width >= 1 && height >= 1 );
	metric = distanceMetric;
	infinity = static_cast<double>( int64_t{ width } * width + int64_t{ height } * height + 1 );
}

void CDistanceTransformer::ReadRuns( IImage* image, CRowRuns& runs ) const
{
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	runs.Starts.clear();
	runs.Ends.clear();
	runs.First.assign( static_cast<size_t>( height ) + 1, 0 );
	for( int y = 0; y < height; y++ ) {
		runs.First[static_cast<size_t>( y )] = runs.Starts.size();
		const CRleStroke* line = reader->GetLine( y );
		try {
			for( const CRleStroke* stroke = line; !IsTerminator( *stroke ); stroke++ ) {
				const int start = std::clamp<int>( stroke->Start, 0, width );
				const int end = std::clamp<int>( stroke->End, start, width );
				if( start < end ) {
					runs.Starts.push_back( start );
					runs.Ends.push_back( end );
				}
			}
		} catch( ... ) {
			reader->ReleaseLine( y );
			throw;
		}
		reader->ReleaseLine( y );
	}
	runs.First[static_cast<size_t>( height )] = runs.Starts.size();
}

void CDistanceTransformer::LabelConnectedAreas( IImage* image, TLabelRows& labels ) const
{
	Twk::CArray<Twk::CPtr<IRegion>> areas;
	BuildConnectedAreas4( image, areas );
	TLabelRows made( static_cast<size_t>( height ), Twk::CArray<int32_t>( static_cast<size_t>( width ), -1 ) );
	for( size_t i = 0; i < areas.size(); i++ ) {
		const IRegion* area = areas[i].Ptr();
		const Twk::CRect bounds = area->GetBoundingRect();
		for( int y = bounds.top; y < bounds.bottom; y++ ) {
			int32_t* row = made[static_cast<size_t>( y )].data();
			for( const CRleStroke* stroke = area->GetRLELine( y ); !IsTerminator( *stroke ); stroke++ ) {
				std::fill( row + stroke->Start, row + stroke->End, static_cast<int32_t>( i ) );
			}
		}
	}
	labels.swap( made );
}

int64_t CDistanceTransformer::FindIntersection( int v, int q, double gv, double gq ) const
{
	TWK_ASSERT( v < q );
	const int64_t a = static_cast<int64_t>( gv );
	const int64_t b = static_cast<int64_t>( gq );
	const int64_t span = int64_t{ q } - v;
	if( metric == DM_Euclidean ) {
		// (q^2 - v^2 + b^2 - a^2) / 2 (q - v), the squares' difference first:
		// exact in 64 bits (a and b are at most the infinity).
		const int64_t numerator = ( int64_t{ q } * q - int64_t{ v } * v ) + ( b * b - a * a );
		return std::min<int64_t>( FloorDivide( numerator, 2 * span ), height );
	}
	if( b >= span + a ) {
		return int64_t{ height } + 1;
	}
	if( a > span + b ) {
		return int64_t{ INT32_MIN } - 1;
	}
	return ( b - a + v + q ) / 2;
}

void CDistanceTransformer::Transform( const CRowRuns& runs, TDistanceRows& distances, TLabelRows* labels ) const
{
	const size_t h = static_cast<size_t>( height );
	std::vector<int32_t> candidates;
	for( int y = 0; y < height; y++ ) {
		if( runs.First[static_cast<size_t>( y )] != runs.First[static_cast<size_t>( y ) + 1] ) {
			candidates.push_back( y );
		}
	}
	// On a page without black pixels every distance is the infinity and
	// every pixel keeps its label.
	TDistanceRows rows( h, Twk::CArray<double>( static_cast<size_t>( width ), candidates.empty() ? infinity : 0.0 ) );
	if( candidates.empty() ) {
		distances.swap( rows );
		return;
	}
	// Every work array first: nothing fails once the labels change.
	std::vector<double> g( ColumnBlock * h );
	std::vector<int32_t> gl( labels != nullptr ? ColumnBlock * h : 0 );
	std::vector<size_t> cursors( candidates.size() );
	for( size_t i = 0; i < candidates.size(); i++ ) {
		cursors[i] = runs.First[static_cast<size_t>( candidates[i] )];
	}
	CColumnWork work( height, labels != nullptr );
	const bool euclidean = metric == DM_Euclidean;
	for( int x0 = 0; x0 < width; x0 += ColumnBlock ) {
		const int n = std::min( ColumnBlock, width - x0 );
		// The row values of the block: 0 inside a run, else the distance to
		// the end of the run before or the start of the run after, the
		// earlier on a tie, with that pixel's label. A black pixel's label
		// is never changed by the envelopes (it alone is at distance 0), so
		// labels of blocks already written still read right.
		for( size_t i = 0; i < candidates.size(); i++ ) {
			const size_t r = static_cast<size_t>( candidates[i] );
			const size_t first = runs.First[r];
			const size_t last = runs.First[r + 1];
			const int32_t* labelRow = labels != nullptr ? ( *labels )[r].data() : nullptr;
			size_t j = cursors[i];
			for( int c = 0; c < n; c++ ) {
				const int x = x0 + c;
				while( j < last && runs.Ends[j] <= x ) {
					j++;
				}
				int nearest = x;
				int distance = 0;
				if( j == last || runs.Starts[j] > x ) {
					const int left = j > first ? x - ( runs.Ends[j - 1] - 1 ) : INT_MAX;
					const int right = j < last ? runs.Starts[j] - x : INT_MAX;
					distance = std::min( left, right );
					nearest = left <= right ? runs.Ends[j - 1] - 1 : runs.Starts[j];
				}
				g[static_cast<size_t>( c ) * h + r] = distance;
				if( labelRow != nullptr ) {
					gl[static_cast<size_t>( c ) * h + r] = labelRow[nearest];
				}
			}
			cursors[i] = j;
		}
		for( int c = 0; c < n; c++ ) {
			double* column = g.data() + static_cast<size_t>( c ) * h;
			int32_t* columnLabels = labels != nullptr ? gl.data() + static_cast<size_t>( c ) * h : nullptr;
			int32_t* v = work.V.data();
			int64_t* z = work.Z.data();
			int k = 0;
			v[0] = candidates[0];
			z[0] = 0;
			for( size_t i = 1; i < candidates.size(); i++ ) {
				const int q = candidates[i];
				const double gq = column[q];
				// Whole numbers below 2^53 throughout: exact.
				if( euclidean ) {
					const double gq2 = gq * gq;
					while( k >= 0 ) {
						const double dv = static_cast<double>( z[k] - v[k] );
						const double dq = static_cast<double>( z[k] - q );
						if( !( dv * dv + column[v[k]] * column[v[k]] > dq * dq + gq2 ) ) {
							break;
						}
						k--;
					}
				} else {
					while( k >= 0 && std::fabs( static_cast<double>( z[k] - v[k] ) ) + column[v[k]] > std::fabs( static_cast<double>( z[k] - q ) ) + gq ) {
						k--;
					}
				}
				if( k < 0 ) {
					k = 0;
					v[0] = q;
					z[0] = 0;
					continue;
				}
				int64_t s = 0;
				const double gv = column[v[k]];
				if( euclidean ) {
					const double numerator = ( static_cast<double>( q ) * q - static_cast<double>( v[k] ) * v[k] ) + ( gq * gq - gv * gv );
					s = static_cast<int64_t>( std::floor( numerator / ( 2.0 * ( q - v[k] ) ) ) );
				} else {
					s = FindIntersection( v[k], q, gv, gq );
				}
				if( s + 1 < height ) {
					// s is at least z[k]: v[k] is as near as q there.
					const int64_t start = std::max( s + 1, z[k] + 1 );
					k++;
					v[k] = q;
					z[k] = start;
				}
			}
			for( int i = 0; i <= k; i++ ) {
				work.G[static_cast<size_t>( i )] = static_cast<int64_t>( column[v[i]] );
				if( columnLabels != nullptr ) {
					work.L[static_cast<size_t>( i )] = columnLabels[v[i]];
				}
			}
			// The column is written from the bottom up, each run of rows from its candidate.
			int y = height - 1;
			for( ; k >= 0; k-- ) {
				const int64_t row = v[k];
				const double gk = static_cast<double>( work.G[static_cast<size_t>( k )] );
				const int32_t label = columnLabels != nullptr ? work.L[static_cast<size_t>( k )] : 0;
				const int until = k > 0 ? static_cast<int>( z[k] ) : 0;
				// Euclidean: squared distances here, their roots below.
				const double g2 = gk * gk;
				for( ; y >= until; y-- ) {
					const double dy = static_cast<double>( y - row );
					column[y] = euclidean ? dy * dy + g2 : std::fabs( dy ) + gk;
					if( columnLabels != nullptr ) {
						columnLabels[y] = label;
					}
				}
			}
			if( euclidean ) {
				SquareRoots( column, height );
			}
		}
		for( size_t r = 0; r < h; r++ ) {
			double* d = rows[r].data() + x0;
			for( int c = 0; c < n; c++ ) {
				d[c] = g[static_cast<size_t>( c ) * h + r];
			}
			if( labels != nullptr ) {
				int32_t* l = ( *labels )[r].data() + x0;
				for( int c = 0; c < n; c++ ) {
					l[c] = gl[static_cast<size_t>( c ) * h + r];
				}
			}
		}
	}
	distances.swap( rows );
}

void CDistanceTransformer::Calculate( IImage* image, TDistanceMetric distanceMetric, TDistanceRows& distances )
{
	SetUp( image, distanceMetric );
	CRowRuns runs;
	ReadRuns( image, runs );
	Transform( runs, distances, nullptr );
}

void CDistanceTransformer::CalculateWithLabels( IImage* image, TDistanceMetric distanceMetric, TDistanceRows& distances, TLabelRows& labels )
{
	SetUp( image, distanceMetric );
	CRowRuns runs;
	ReadRuns( image, runs );
	if( labels.empty() ) {
		TLabelRows made;
		LabelConnectedAreas( image, made );
		Transform( runs, distances, &made );
		labels.swap( made );
		return;
	}
	if( labels.size() != static_cast<size_t>( height ) ) {
		TWK_INTERNAL_ERROR( "the labels have another row count than the image" );
	}
	for( size_t y = 0; y < labels.size(); y++ ) {
		const Twk::CArray<int32_t>& row = labels[y];
		if( row.size() != static_cast<size_t>( width ) ) {
			TWK_INTERNAL_ERROR( "a label row has another length than the image" );
		}
		// Labels >= 0 exactly inside the runs.
		size_t x = 0;
		for( size_t j = runs.First[y]; j <= runs.First[y + 1]; j++ ) {
			const size_t start = j < runs.First[y + 1] ? static_cast<size_t>( runs.Starts[j] ) : row.size();
			for( ; x < start; x++ ) {
				if( row[x] >= 0 ) {
					TWK_INTERNAL_ERROR( "a white pixel has a label >= 0" );
				}
			}
			if( j == runs.First[y + 1] ) {
				break;
			}
			for( ; x < static_cast<size_t>( runs.Ends[j] ); x++ ) {
				if( row[x] < 0 ) {
					TWK_INTERNAL_ERROR( "a black pixel has a negative label" );
				}
			}
		}
	}
	Transform( runs, distances, &labels );
}

} // namespace Image
