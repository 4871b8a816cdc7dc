// The first-come clustering: founding order, the threshold, the cluster
// limit, dissolved small clusters and refused data.
#include "platform/ml/FirstComeClustering.h"

#include "framework/Errors.h"

#include <gtest/gtest.h>

namespace {

// Test data held as a sparse matrix built from plain rows. The object owns the matrix, so it has
// to live as long as the clustering reads it.
class CPoints : public Orlix::IClusteringData {
public:
	explicit CPoints( const std::vector<std::vector<float>>& points )
	{
		for( const auto& p : points ) {
			Orlix::CSparseFloatVector row;
			for( size_t i = 0; i < p.size(); i++ ) {
				// The position in the row is the feature index.
				row.SetAt( static_cast<int>( i ), p[i] );
			}
			matrix.AddRow( row.GetDesc() );
		}
	}
	int GetVectorCount() const override { return matrix.GetHeight(); }
	int GetFeaturesCount() const override { return matrix.GetWidth(); }
	Orlix::CFloatMatrixDesc GetMatrix() const override { return matrix.GetDesc(); }
	// Equal weights make a cluster's mean the plain average of its points.
	double GetVectorWeight( int ) const override { return 1.0; }

private:
	Orlix::CSparseFloatMatrix matrix;
};

// Runs one clustering that is expected to succeed. The default ratio of 0 leaves small clusters
// alone, so a test must ask for dissolving.
Orlix::CClusteringResult Clusterize( const std::vector<std::vector<float>>& points, double threshold, int maxClusters, double ratio = 0.0 )
{
	Orlix::CFirstComeClustering::CParam param;
	param.Threshold = threshold;
	param.MaxClusterCount = maxClusters;
	param.MinClusterSizeRatio = ratio;
	Orlix::CFirstComeClustering clustering( param );
	const Twk::CPtr<CPoints> data( new CPoints( points ) );
	Orlix::CClusteringResult result;
	EXPECT_TRUE( clustering.Clusterize( data.Ptr(), result ) );
	return result;
}

TEST( FirstComeClusteringTest, Clusters )
{
	struct CCase {
		std::vector<std::vector<float>> Points;
		// Compared with the squared distance: points 0.1 apart give 0.01 and join at 0.05, points
		// 0.3 apart give 0.09 and do not.
		double Threshold;
		// Once this many clusters exist the threshold no longer counts. In the third case 0.2 is
		// 0.04 away from the first cluster, above the 0.01 allowed, and joins it all the same.
		int MaxClusters;
		// The least share of all points a cluster must hold. In the last case 7 x 0.2 = 1.4, so
		// the cluster of one point goes and those of three stay.
		double Ratio;
		// The expected cluster of each point, numbered in founding order. Numbers close up after a
		// cluster is dissolved: the last three points founded the third cluster and end with
		// number 1.
		std::vector<int> Data;
	};
	const CCase cases[] = {
		// Joined within the threshold (squared distance), founded beyond it.
		{ { { 0, 0 }, { 0.1f, 0 }, { 1, 1 }, { 1, 0.9f } }, 0.05, 20, 0.0, { 0, 0, 1, 1 } },
		{ { { 0, 0 }, { 0.3f, 0 } }, 0.05, 20, 0.0, { 0, 1 } },
		// No more clusters: the nearest takes it.
		{ { { 0, 0 }, { 1, 0 }, { 0.9f, 0 }, { 0.2f, 0 } }, 0.01, 2, 0.0, { 0, 1, 1, 0 } },
		// The lone point's cluster is dissolved into the nearest.
		{ { { 0, 0 }, { 0.01f, 0 }, { 0.02f, 0 }, { 1, 0 }, { 5, 0 }, { 5.01f, 0 }, { 5.02f, 0 } }, 0.05, 20, 0.2, { 0, 0, 0, 0, 1, 1, 1 } },
	};
	for( const CCase& c : cases ) {
		const Orlix::CClusteringResult result = Clusterize( c.Points, c.Threshold, c.MaxClusters, c.Ratio );
		EXPECT_EQ( std::vector<int>( result.Data.begin(), result.Data.end() ), c.Data );
		EXPECT_EQ( result.ClusterCount, static_cast<int>( result.Clusters.size() ) );
	}
	const Orlix::CClusteringResult two = Clusterize( { { 0, 0 }, { 0.1f, 0.2f }, { 3, 3 } }, 0.1, 20 );
	// Squared distance 0.01 + 0.04 = 0.05 is within 0.1, so the first two points share a cluster
	// with the mean ( 0.05, 0.1 ). The count is asserted first because the lines below index the
	// clusters.
	ASSERT_EQ( two.ClusterCount, 2 );
	EXPECT_FLOAT_EQ( two.Clusters[0].Mean[0], 0.05f );
	EXPECT_FLOAT_EQ( two.Clusters[0].Mean[1], 0.1f );
	EXPECT_FLOAT_EQ( two.Clusters[1].Mean[0], 3.f );
}

TEST( FirstComeClusteringTest, RefusedSettingsAndData )
{
	Orlix::CFirstComeClustering::CParam param;
	param.MaxClusterCount = 0;
	// The limit is checked when the object is constructed, before there are data.
	EXPECT_THROW( Orlix::CFirstComeClustering{ param }, Twk::CInternalError );
	param.MaxClusterCount = 1;
	Orlix::CFirstComeClustering clustering( param );
	Orlix::CClusteringResult result;
	// Valid settings from here on, so these errors come from the data: first none at all, then a
	// set without vectors.
	EXPECT_THROW( clustering.Clusterize( nullptr, result ), Twk::CInternalError );
	const Twk::CPtr<CPoints> empty( new CPoints( {} ) );
	EXPECT_THROW( clustering.Clusterize( empty.Ptr(), result ), Twk::CInternalError );
}

} // namespace
