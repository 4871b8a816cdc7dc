// Float vectors and sparse matrices, and the common cluster: squared
// Euclidean distances, weighted elements, the weighted mean and variance of
// its centre, and a reset that keeps the centre.
#include "tests/support/TestSupport.h"

#include "platform/ml/Clustering.h"

#include <gtest/gtest.h>

namespace {

// The descriptor points into the vector and owns nothing, so the vector must outlive it. A braced
// list passed here lives until the end of the full expression, which is enough for a call but not
// for a stored descriptor.
Orlix::CFloatVectorDesc Dense( const std::vector<float>& values )
{
	return Orlix::CFloatVectorDesc{ static_cast<int>( values.size() ), nullptr, values.data() };
}

TEST( ClusteringTest, DotProductsOfDenseAndSparseVectors )
{
	const std::vector<float> a{ 1, 2, 3 };
	const std::vector<float> b{ 4, 5 };
	const int indexes[] = { 1, 2, 9 };
	const float values[] = { 10, 20, 30 };
	const int otherIndexes[] = { 0, 2, 9 };
	const float otherValues[] = { 1, 2, 3 };
	const Orlix::CFloatVectorDesc sparse{ 3, indexes, values };
	const Orlix::CFloatVectorDesc otherSparse{ 3, otherIndexes, otherValues };
	// 1 * 4 + 2 * 5 = 14; the third value has no partner and adds nothing.
	EXPECT_EQ( Orlix::DotProduct( Dense( a ), Dense( b ) ), 14 );
	// 2 * 10 + 3 * 20 = 80, as index 9 lies beyond the dense vector.
	EXPECT_EQ( Orlix::DotProduct( Dense( a ), sparse ), 80 );
	EXPECT_EQ( Orlix::DotProduct( sparse, Dense( a ) ), 80 );
	// Only the shared indexes 2 and 9 count: 20 * 2 + 30 * 3 = 130.
	EXPECT_EQ( Orlix::DotProduct( sparse, otherSparse ), 130 );
	// The argument is a coordinate, not a position in the arrays; an absent one reads 0.
	EXPECT_EQ( sparse.GetValue( 2 ), 20 );
	EXPECT_EQ( sparse.GetValue( 3 ), 0 );
	EXPECT_EQ( Dense( a ).GetValue( 5 ), 0 );

	Orlix::CSparseFloatVector vector;
	vector.SetAt( 5, 1 );
	vector.SetAt( 2, 3 );
	// Setting index 5 again replaces its value, and index 2 goes before it although it was set
	// later.
	vector.SetAt( 5, 4 );
	EXPECT_EQ( vector.NumberOfElements(), 2 );
	EXPECT_EQ( vector.GetDesc().Indexes[0], 2 );
	EXPECT_EQ( vector.GetDesc().GetValue( 5 ), 4 );

	Orlix::CSparseFloatMatrix matrix;
	matrix.AddRow( sparse );
	// The row must be copied, since its vector ends with this statement and is read back below.
	// Its zero is not stored, which leaves a size of 1.
	matrix.AddRow( Dense( { 0, 7 } ) );
	EXPECT_EQ( matrix.GetHeight(), 2 );
	// The width is the greatest index plus one: 9 + 1.
	EXPECT_EQ( matrix.GetWidth(), 10 );
	EXPECT_EQ( matrix.GetRow( 1 ).Size, 1 );
	EXPECT_EQ( matrix.GetDesc().GetRow( 1 ).GetValue( 1 ), 7 );
	EXPECT_EQ( matrix.GetRow( 0 ).GetValue( 9 ), 30 );
}

TEST( ClusteringTest, CommonClusterMeasuresAndRecomputesItsCentre )
{
	Orlix::CCommonCluster::CParams params;
	Orlix::CCommonCluster cluster( Orlix::CClusterCenter( Orlix::CFloatVector( 2, 1.f ) ), params );
	// The norm is the squared length of the mean, 1 + 1.
	EXPECT_EQ( cluster.GetCenter().Norm, 2 );
	EXPECT_EQ( cluster.GetCenter().Disp[1], 1 );
	EXPECT_EQ( cluster.CalcDistance( Dense( { 4, 5 } ), Orlix::DF_Euclid ), 9 + 16 );
	// Sparse and short vectors read 0 for the coordinates they lack, and
	// coordinates beyond the centre count in full.
	const int indexes[] = { 1, 3 };
	const float values[] = { 3, 2 };
	// Coordinate 0 is missing and gives (0 - 1)^2 = 1, coordinate 1 gives (3 - 1)^2 = 4, and
	// coordinate 3 lies beyond the centre and gives 2^2 = 4.
	EXPECT_EQ( cluster.CalcDistance( Orlix::CFloatVectorDesc{ 2, indexes, values }, Orlix::DF_Euclid ), 1 + 4 + 4 );
	EXPECT_EQ( cluster.CalcDistance( Dense( { 1 } ), Orlix::DF_Euclid ), 1 );

	// Weighted elements: 0 twice as heavy as 3, then 6 and 9.
	const std::vector<std::vector<float>> elements{ { 0, 10 }, { 3, 10 }, { 6, 10 }, { 9, 10 } };
	const double weights[] = { 2, 1, 1, 1 };
	for( int i = 0; i < 4; i++ ) {
		cluster.Add( i * 10, Dense( elements[static_cast<size_t>( i )] ), weights[i] );
	}
	// The old centre at 1 has no pull on the new one: the mean is 18 / 5 = 3.6 and the variance
	// 61.2 / 5 = 12.24, both divided by the total weight and not by the element count.
	cluster.RecalcCenter();
	const double mean = ( 0 + 3 + 6 + 9 ) / 5.0;
	const double variance = ( 2 * mean * mean + ( 3 - mean ) * ( 3 - mean ) + ( 6 - mean ) * ( 6 - mean ) + ( 9 - mean ) * ( 9 - mean ) ) / 5;
	EXPECT_FLOAT_EQ( cluster.GetCenter().Mean[0], static_cast<float>( mean ) );
	EXPECT_FLOAT_EQ( cluster.GetCenter().Mean[1], 10 );
	EXPECT_FLOAT_EQ( cluster.GetCenter().Disp[0], static_cast<float>( variance ) );
	EXPECT_FLOAT_EQ( cluster.GetCenter().Disp[1], 0 );
	EXPECT_DOUBLE_EQ( cluster.GetCenter().Weight, 5 );
	EXPECT_NEAR( cluster.GetCenter().Norm, mean * mean + 100, 1e-4 );
	EXPECT_EQ( cluster.GetAllElements(), ( Twk::CArray<int>{ 0, 10, 20, 30 } ) );

	// A reset keeps the centre; fewer elements than the parameter's count
	// take its default variance.
	const Orlix::CFloatVector centre = cluster.GetCenter().Mean;
	cluster.Reset();
	EXPECT_TRUE( cluster.IsEmpty() );
	EXPECT_EQ( cluster.GetCenter().Mean[0], centre[0] );
	// An empty cluster has no weight to divide by, so recomputing is refused.
	EXPECT_INTERNAL_ERROR( cluster.RecalcCenter() );
	cluster.Add( 0, Dense( { 1, 1 } ), 1 );
	cluster.Add( 1, Dense( { 5, 1 } ), 1 );
	cluster.RecalcCenter();
	EXPECT_EQ( cluster.GetCenter().Mean[0], 3 );
	// The true variances of 1, 5 and of 1, 1 would be 4 and 0; both read the default 1 because two
	// elements are too few.
	EXPECT_EQ( cluster.GetCenter().Disp[0], 1 );
	EXPECT_EQ( cluster.GetCenter().Disp[1], 1 );

	Orlix::CCommonCluster other( Orlix::CClusterCenter( Orlix::CFloatVector( 2, 0.f ) ), params );
	// Only the means enter the distance, (3, 1) against (0, 0); the variances play no part.
	EXPECT_EQ( cluster.CalcDistance( other, Orlix::DF_Euclid ), 9 + 1 );
}

} // namespace
