// The Elkan k-means: convergence, repeated initial centres, the progress log,
// the no-iteration case, and on seeded data the assignments of a plain Lloyd
// iteration from the same start with fewer distance computations.
#include "platform/ml/ClusteringData.h"
#include "platform/ml/ElkanKMeans.h"

#include "framework/TextStream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Orlix::CClusteringResult;
using Orlix::CElkanKMeansClustering;

Twk::CPtr<Image::CClusteringData> Data( const Twk::CArray<Twk::CArray<float>>& rows, int width )
{
	Orlix::CSparseFloatMatrix matrix( width );
	for( const auto& row : rows ) {
		matrix.AddRow( Orlix::CFloatVectorDesc{ static_cast<int>( row.size() ), nullptr, row.data() } );
	}
	return Twk::CPtr<Image::CClusteringData>( new Image::CClusteringData( std::move( matrix ) ) );
}

Twk::CPtr<Image::CClusteringData> Data1D( const Twk::CArray<float>& values )
{
	Twk::CArray<Twk::CArray<float>> rows;
	for( const float value : values ) {
		rows.push_back( { value } );
	}
	return Data( rows, 1 );
}

Twk::CArray<float> Means( const CClusteringResult& result )
{
	Twk::CArray<float> means;
	for( const auto& center : result.Clusters ) {
		means.push_back( center.Mean[0] );
	}
	return means;
}

TEST( ElkanKMeansTest, OneDimensionalCasesConvergeAndLog )
{
	const struct {
		const char* name;
		Twk::CArray<float> values;
		int k;
		int maxIterations;
		bool converged;
		Twk::CArray<int> clusters;
		Twk::CArray<float> means;
		const char* log;
	} rows[] = {
		// Initial centres are elements 0 and 2; the second iteration changes nothing.
		{ "two pairs", { 0, 0, 10, 10 }, 2, 10, true, { 0, 0, 1, 1 }, { 0, 10 }, "Step 0Itertia: 0\n" },
		// Inertia (0.5^2 x 4) stays from the second iteration.
		{ "two spread pairs", { 0, 1, 10, 11 }, 2, 10, true, { 0, 0, 1, 1 }, { 0.5, 10.5 }, "Step 0Itertia: 1\n" },
		// k above n: the centres repeat rows 0, 1, 0, 1; the repeats stay empty,
		// close ranks and the count stays k.
		{ "k above n", { 1, 5 }, 4, 10, true, { 0, 1 }, { 1, 5 }, "Step 0Itertia: 0\n" },
		// One iteration cannot converge (its previous inertia is the largest
		// double); it is logged.
		{ "one iteration", { 0, 0, 10, 10 }, 2, 1, false, { 0, 0, 1, 1 }, { 0, 10 }, "Step 0Itertia: 0\n" },
		// No iteration: every element in the first initial cluster.
		{ "no iteration", { 3, 0, 10 }, 2, 0, false, { 0, 0, 0 }, { 3 }, "" },
		{ "one cluster", { 2, 4, 9 }, 1, 10, true, { 0, 0, 0 }, { 5 }, "Step 0Itertia: 26\n" },
	};
	for( const auto& row : rows ) {
		SCOPED_TRACE( row.name );
		Twk::CTextStream log;
		CElkanKMeansClustering kMeans( row.k, row.maxIterations, 2.220446049250313e-16, &log );
		CClusteringResult result;
		EXPECT_EQ( kMeans.Clusterize( Data1D( row.values ).Ptr(), result ), row.converged );
		EXPECT_EQ( result.ClusterCount, row.k );
		EXPECT_EQ( result.Data, row.clusters );
		EXPECT_EQ( Means( result ), row.means );
		EXPECT_EQ( log.Text(), row.log );
	}
}

TEST( ElkanKMeansTest, NoClusterNoDataOrNoElementIsAnInternalError )
{
	EXPECT_INTERNAL_ERROR( CElkanKMeansClustering( 0, 10, 0 ) );
	CElkanKMeansClustering kMeans( 2, 10, 0 );
	CClusteringResult result;
	EXPECT_INTERNAL_ERROR( kMeans.Clusterize( nullptr, result ) );
	EXPECT_INTERNAL_ERROR( kMeans.Clusterize( Data1D( {} ).Ptr(), result ) );
}

// A plain Lloyd iteration from the same initial centres, with the layer's
// clusters recomputing the centres; answers each element's cluster.
Twk::CArray<int> Lloyd( const Orlix::CFloatMatrixDesc& matrix, int k, int iterations, int64_t& distances )
{
	const int n = matrix.Height;
	const int step = std::max( n / k, 1 );
	Twk::CArray<Twk::CPtr<Orlix::CCommonCluster>> clusters;
	for( int c = 0; c < k; c++ ) {
		clusters.emplace_back( new Orlix::CCommonCluster( Orlix::CClusterCenter( Orlix::CFloatVector( matrix.Width, matrix.GetRow( c * step % n ) ) ),
			Orlix::CCommonCluster::CParams{ 4, 1.0 } ) );
	}
	Twk::CArray<int> assigned( static_cast<size_t>( n ), 0 );
	for( int t = 0; t < iterations; t++ ) {
		for( int i = 0; i < n; i++ ) {
			double best = clusters[static_cast<size_t>( assigned[static_cast<size_t>( i )] )]->CalcDistance( matrix.GetRow( i ), Orlix::DF_Euclid );
			for( int c = 0; c < k; c++ ) {
				const double d = clusters[static_cast<size_t>( c )]->CalcDistance( matrix.GetRow( i ), Orlix::DF_Euclid );
				distances++;
				if( d < best ) {
					best = d;
					assigned[static_cast<size_t>( i )] = c;
				}
			}
		}
		for( auto& cluster : clusters ) {
			cluster->Reset();
		}
		for( int i = 0; i < n; i++ ) {
			clusters[static_cast<size_t>( assigned[static_cast<size_t>( i )] )]->Add( i, matrix.GetRow( i ), 1.0 );
		}
		for( auto& cluster : clusters ) {
			if( !cluster->IsEmpty() ) {
				cluster->RecalcCenter();
			}
		}
	}
	return assigned;
}

// The numbering of the result: non-empty clusters in order.
Twk::CArray<int> Renumbered( const Twk::CArray<int>& assigned, int k )
{
	Twk::CArray<int> numbers( static_cast<size_t>( k ), -1 );
	for( const int c : assigned ) {
		numbers[static_cast<size_t>( c )] = 0;
	}
	int next = 0;
	for( int& number : numbers ) {
		if( number == 0 ) {
			number = next++;
		}
	}
	Twk::CArray<int> result;
	for( const int c : assigned ) {
		result.push_back( numbers[static_cast<size_t>( c )] );
	}
	return result;
}

TEST( ElkanKMeansTest, OnSeededDataTheAssignmentsAreLloydsWithFewerDistances )
{
	for( const unsigned seed : { 11u, 12u, 13u, 14u } ) {
		SCOPED_TRACE( seed );
		std::mt19937 random( seed );
		std::uniform_real_distribution<float> place( -50, 50 );
		std::normal_distribution<float> spread( 0, 4 );
		const int blobs = 3 + static_cast<int>( seed % 4 );
		Twk::CArray<Twk::CArray<float>> centres;
		for( int b = 0; b < blobs; b++ ) {
			centres.push_back( { place( random ), place( random ), place( random ) } );
		}
		// Three dimensions, the third coordinate 0 for every other point, so
		// that the sparse rows hold one, two or three values.
		Twk::CArray<Twk::CArray<float>> rows;
		for( int i = 0; i < 3000; i++ ) {
			const auto& centre = centres[static_cast<size_t>( random() % blobs )];
			rows.push_back( { centre[0] + spread( random ), centre[1] + spread( random ), i % 2 == 0 ? 0.f : centre[2] + spread( random ) } );
		}
		const auto data = Data( rows, 3 );
		const int k = blobs + 1;
		Twk::CTextStream log;
		CElkanKMeansClustering kMeans( k, 100, 2.220446049250313e-16, &log );
		CClusteringResult result;
		const bool converged = kMeans.Clusterize( data.Ptr(), result );
		int iterations = 0;
		for( const char c : log.Text() ) {
			iterations += c == '\n' ? 1 : 0;
		}
		iterations += converged ? 1 : 0;
		int64_t lloydDistances = 0;
		const Twk::CArray<int> lloyd = Lloyd( data->GetMatrix(), k, iterations, lloydDistances );
		EXPECT_EQ( result.Data, Renumbered( lloyd, k ) );
		EXPECT_GT( iterations, 2 );
		// Every iteration still measures each element to its centre for the
		// inertia; the bounds skip most of the rest.
		EXPECT_LT( kMeans.GetDistanceCount(), lloydDistances * 2 / 3 ) << iterations;
	}
}

TEST( ElkanKMeansTest, ClusterCenterDistanceIsTheDotProductOfTheCommonCoordinates )
{
	const float dense[] = { 1, 2, 3 };
	const float shortDense[] = { 4, 5 };
	const int indexes[] = { 1, 2, 7 };
	const float sparse[] = { 10, 20, 30 };
	const int otherIndexes[] = { 0, 2, 7 };
	const float other[] = { 2, 3, 4 };
	const Orlix::CFloatVectorDesc a{ 3, nullptr, dense };
	const Orlix::CFloatVectorDesc b{ 2, nullptr, shortDense };
	const Orlix::CFloatVectorDesc s{ 3, indexes, sparse };
	const Orlix::CFloatVectorDesc t{ 3, otherIndexes, other };
	EXPECT_EQ( Image::ClusterCenterDistance( a, a ), 14 );
	EXPECT_EQ( Image::ClusterCenterDistance( a, b ), 14 );
	EXPECT_EQ( Image::ClusterCenterDistance( s, a ), 2 * 10 + 3 * 20 );
	EXPECT_EQ( Image::ClusterCenterDistance( a, s ), 80 );
	EXPECT_EQ( Image::ClusterCenterDistance( s, t ), 20 * 3 + 30 * 4 );
}

} // namespace
