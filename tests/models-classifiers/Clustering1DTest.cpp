// One-dimensional clustering: the number of groups by the smallest total
// dispersion over one to five k-means runs, ties to the smaller count.
#include "image/models/Clustering1D.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Groups = Twk::CArray<Twk::CArray<double>>;

TEST( Clustering1DTest, GroupsBySmallestDispersion )
{
	const struct {
		const char* name;
		Twk::CArray<double> values;
		Groups groups;
	} rows[] = {
		// No k converges in its one iteration.
		{ "a single value", { 4.5 }, { { 4.5 } } },
		// Every k puts all in cluster 0: the totals tie and k = 1 stays.
		{ "equal values", { 1, 1, 1 }, { { 1, 1, 1 } } },
		// Two groups of four, each with a small variance, beat one group;
		// smaller clusters take dispersion 1. The initial centres 1.0 and 0.9
		// leave the high values in cluster 0.
		{ "two groups", { 1.0, 10, 1.1, 10.2, 0.9, 9.9, 1.05, 10.1 }, { { 10, 10.2, 9.9, 10.1 }, { 1.0, 1.1, 0.9, 1.05 } } },
	};
	for( const auto& row : rows ) {
		SCOPED_TRACE( row.name );
		Image::Clustering1D clustering;
		Groups groups;
		clustering.Clusterize( row.values, groups );
		EXPECT_EQ( groups, row.groups );
	}
}

TEST( Clustering1DTest, EmptyValuesOrFilledGroupsAreInternalErrors )
{
	Image::Clustering1D clustering;
	Groups groups;
	EXPECT_INTERNAL_ERROR( clustering.Clusterize( {}, groups ) );
	groups.push_back( { 1 } );
	EXPECT_INTERNAL_ERROR( clustering.Clusterize( { 1, 2 }, groups ) );
	Orlix::CClusteringResult result;
	EXPECT_INTERNAL_ERROR( clustering.FindBestClustering( {}, result ) );
}

} // namespace
