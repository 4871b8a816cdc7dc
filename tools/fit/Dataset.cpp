/*
 * Keeps samples in three parallel arrays: the features in one flat row-major array, and a label
 * and a group per sample. Adding and appending extend all three together, and the number of labels
 * serves as the sample count.
 */
#include "tools/fit/Dataset.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Fit {

CDataset::CDataset( int featureCount ) : featureCount( featureCount )
{
	TWK_ASSERT( featureCount > 0 );
}

void CDataset::Add( std::span<const float> values, double label, int group )
{
	TWK_ASSERT( values.size() == static_cast<size_t>( featureCount ) );
	features.insert( features.end(), values.begin(), values.end() );
	labels.push_back( label );
	groups.push_back( group );
}

void CDataset::Add( std::span<const double> values, double label, int group )
{
	TWK_ASSERT( values.size() == static_cast<size_t>( featureCount ) );
	// Narrowed on entry, so fitting sees rounded values, and doubles that differ only beyond float
	// precision become equal.
	std::transform( values.begin(), values.end(), std::back_inserter( features ), []( double value ) { return static_cast<float>( value ); } );
	labels.push_back( label );
	groups.push_back( group );
}

void CDataset::Append( const CDataset& other )
{
	TWK_ASSERT( other.featureCount == featureCount );
	features.insert( features.end(), other.features.begin(), other.features.end() );
	labels.insert( labels.end(), other.labels.begin(), other.labels.end() );
	groups.insert( groups.end(), other.groups.begin(), other.groups.end() );
}

std::span<const float> CDataset::Features( size_t index ) const
{
	TWK_ASSERT( index < labels.size() );
	// A view into the storage, not a copy: adding samples may reallocate it and invalidate the
	// span.
	return std::span<const float>( features.data() + index * static_cast<size_t>( featureCount ), static_cast<size_t>( featureCount ) );
}

CDataset CDataset::Select( const std::function<bool( int group )>& keep ) const
{
	// The result owns its copies, and is empty but keeps the feature count if no group is kept.
	CDataset selected( featureCount );
	for( size_t i = 0; i < labels.size(); i++ ) {
		if( keep( groups[i] ) ) {
			selected.Add( Features( i ), labels[i], groups[i] );
		}
	}
	return selected;
}

size_t CDataset::CountLabel( double label ) const
{
	// Compares exactly, which suits class labels such as 0 and 1.
	return static_cast<size_t>( std::count( labels.begin(), labels.end(), label ) );
}

} // namespace Fit
