// Row values are whole numbers (distances along a row, or the infinity), so
// the column pass works on them as integers: costs and intersections are
// exact in 64 bits even where the infinity is squared. Columns are taken in
// blocks of eight, copied into contiguous buffers and written back, so that
// the pass down the columns reads whole cache lines of the row arrays.
#include "image/filters/DistanceTransformer.h"

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"
#include "image/toolkit/ConnectedAreas.h"
#include "image/regions/RegionImpl.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace Image {

namespace {

constexpr int ColumnBlock = 8;

void CheckImage( IImage* image )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
}

// Cost of candidate row r (row value g) at row t.
inline int64_t Cost( TDistanceMetric metric, int64_t t, int64_t r, int64_t g )
{
	const int64_t d = t - r;
	return metric == DM_Euclidean ? d * d + g * g : ( d < 0 ? -d : d ) + g;
}

// Floor of a / b for b > 0.
inline int64_t FloorDivide( int64_t a, int64_t b )
{
	const int64_t q = a / b;
	return q * b > a ? q - 1 : q;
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

void CDistanceTransformer::InitRows( IImage* image, TDistanceRows& distances )
{
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	distances.assign( static_cast<size_t>( height ), Twk::CArray<double>( static_cast<size_t>( width ), infinity ) );
	for( int y = 0; y < height; y++ ) {
		double* row = distances[static_cast<size_t>( y )].data();
		const CRleStroke* line = reader->GetLine( y );
		for( const CRleStroke* stroke = line; !IsTerminator( *stroke ); stroke++ ) {
			const int start = std::clamp<int>( stroke->Start, 0, width );
			const int end = std::clamp<int>( stroke->End, start, width );
			std::fill( row + start, row + end, 0.0 );
		}
		reader->ReleaseLine( y );
	}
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

void CDistanceTransformer::Transform( TDistanceRows& distances, TLabelRows* labels ) const
{
	// Every work array first: nothing fails once the labels change.
	const size_t h = static_cast<size_t>( height );
	std::vector<int64_t> g( ColumnBlock * h );
	std::vector<int32_t> gl( labels != nullptr ? ColumnBlock * h : 0 );
	std::vector<double> out( ColumnBlock * h );
	CColumnWork work( height, labels != nullptr );
	// Along the rows: forward, then backward replacing only what is strictly nearer.
	for( int y = 0; y < height; y++ ) {
		double* d = distances[static_cast<size_t>( y )].data();
		int32_t* l = labels != nullptr ? ( *labels )[static_cast<size_t>( y )].data() : nullptr;
		for( int x = 1; x < width; x++ ) {
			if( d[x] > d[x - 1] + 1 ) {
				d[x] = d[x - 1] + 1;
				if( l != nullptr ) {
					l[x] = l[x - 1];
				}
			}
		}
		for( int x = width - 2; x >= 0; x-- ) {
			if( d[x] > d[x + 1] + 1 ) {
				d[x] = d[x + 1] + 1;
				if( l != nullptr ) {
					l[x] = l[x + 1];
				}
			}
		}
	}
	if( height == 1 ) {
		return;
	}
	// Down the columns.
	for( int x0 = 0; x0 < width; x0 += ColumnBlock ) {
		const int n = std::min( ColumnBlock, width - x0 );
		for( size_t r = 0; r < h; r++ ) {
			const double* d = distances[r].data() + x0;
			for( int c = 0; c < n; c++ ) {
				g[static_cast<size_t>( c ) * h + r] = static_cast<int64_t>( d[c] );
			}
			if( labels != nullptr ) {
				const int32_t* l = ( *labels )[r].data() + x0;
				for( int c = 0; c < n; c++ ) {
					gl[static_cast<size_t>( c ) * h + r] = l[c];
				}
			}
		}
		for( int c = 0; c < n; c++ ) {
			const int64_t* column = g.data() + static_cast<size_t>( c ) * h;
			int32_t* columnLabels = labels != nullptr ? gl.data() + static_cast<size_t>( c ) * h : nullptr;
			double* result = out.data() + static_cast<size_t>( c ) * h;
			int32_t* v = work.V.data();
			int64_t* z = work.Z.data();
			int k = 0;
			v[0] = 0;
			z[0] = 0;
			for( int q = 1; q < height; q++ ) {
				const int64_t gq = column[q];
				while( k >= 0 && Cost( metric, z[k], v[k], column[v[k]] ) > Cost( metric, z[k], q, gq ) ) {
					k--;
				}
				if( k < 0 ) {
					k = 0;
					v[0] = q;
					z[0] = 0;
					continue;
				}
				const int64_t s = FindIntersection( v[k], q, static_cast<double>( column[v[k]] ), static_cast<double>( gq ) );
				if( s + 1 < height ) {
					// s is at least z[k]: v[k] is as near as q there.
					const int64_t start = std::max( s + 1, z[k] + 1 );
					k++;
					v[k] = q;
					z[k] = start;
				}
			}
			for( int i = 0; i <= k; i++ ) {
				work.G[static_cast<size_t>( i )] = column[v[i]];
				if( columnLabels != nullptr ) {
					work.L[static_cast<size_t>( i )] = columnLabels[v[i]];
				}
			}
			for( int y = height - 1; y >= 0; y-- ) {
				const int64_t dy = int64_t{ y } - v[k];
				const int64_t gk = work.G[static_cast<size_t>( k )];
				result[y] = metric == DM_Euclidean ? std::sqrt( static_cast<double>( dy * dy + gk * gk ) )
												   : static_cast<double>( ( dy < 0 ? -dy : dy ) + gk );
				if( columnLabels != nullptr ) {
					columnLabels[y] = work.L[static_cast<size_t>( k )];
				}
				if( y == z[k] && k > 0 ) {
					k--;
				}
			}
		}
		for( size_t r = 0; r < h; r++ ) {
			double* d = distances[r].data() + x0;
			for( int c = 0; c < n; c++ ) {
				d[c] = out[static_cast<size_t>( c ) * h + r];
			}
			if( labels != nullptr ) {
				int32_t* l = ( *labels )[r].data() + x0;
				for( int c = 0; c < n; c++ ) {
					l[c] = gl[static_cast<size_t>( c ) * h + r];
				}
			}
		}
	}
}

void CDistanceTransformer::Calculate( IImage* image, TDistanceMetric distanceMetric, TDistanceRows& distances )
{
	SetUp( image, distanceMetric );
	TDistanceRows rows;
	InitRows( image, rows );
	Transform( rows, nullptr );
	distances.swap( rows );
}

void CDistanceTransformer::CalculateWithLabels( IImage* image, TDistanceMetric distanceMetric, TDistanceRows& distances, TLabelRows& labels )
{
	SetUp( image, distanceMetric );
	TDistanceRows rows;
	InitRows( image, rows );
	TLabelRows made;
	TLabelRows* used = &labels;
	if( labels.empty() ) {
		LabelConnectedAreas( image, made );
		used = &made;
	} else {
		if( labels.size() != rows.size() ) {
			TWK_INTERNAL_ERROR( "the labels have another row count than the image" );
		}
		for( size_t y = 0; y < rows.size(); y++ ) {
			if( labels[y].size() != rows[y].size() ) {
				TWK_INTERNAL_ERROR( "a label row has another length than the image" );
			}
			for( size_t x = 0; x < rows[y].size(); x++ ) {
				if( ( labels[y][x] >= 0 ) != ( rows[y][x] == 0.0 ) ) {
					TWK_INTERNAL_ERROR( "a label does not match its pixel: >= 0 exactly on black pixels" );
				}
			}
		}
	}
	Transform( rows, used );
	distances.swap( rows );
	if( used == &made ) {
		labels.swap( made );
	}
}

} // namespace Image
