// Combination of many regions, smallest operands first (Huffman order).
#include "image/regions/MultiRegionOperator.h"

#include <utility>

namespace Image {

void IntersectRegionsCallback( Twk::CPtr<IRegion>& result, Twk::CPtr<IRegion>& first, const IRegion* second )
{
	TWK_ASSERT( first != nullptr );
	first->Intersect( second );
	result = first;
}

void UniteRegionsCallback( Twk::CPtr<IRegion>& result, Twk::CPtr<IRegion>& first, const IRegion* second )
{
	TWK_ASSERT( first != nullptr );
	first->Unite( second );
	result = first;
}

int64_t CMultiRegionsOperator::Weight( const IRegion* region )
{
	// Runs per band times the band's rows, counted from the band index: the
	// same as counting the strokes of every row of the bounding rectangle,
	// for regions anywhere in the plane.
	const Rgn::CRegion& store = CRegionImpl::Of( region ).Region();
	const Rgn::CBandArray& bands = store.Bands();
	int64_t weight = 0;
	for( int band = 0; band < store.BandCount(); band++ ) {
		const int runs = bands[band + 1].FirstInterval - bands[band].FirstInterval - 1;
		weight += static_cast<int64_t>( runs ) * ( static_cast<int64_t>( bands[band + 1].Y ) - bands[band].Y );
	}
	return weight;
}

void CMultiRegionsOperator::Combine( Twk::CPtr<IRegion>& result, const Twk::CArray<Twk::CPtr<IRegion>>& regions, TRegionOperation newOperation )
{
	TWK_ASSERT( !regions.empty() && newOperation != nullptr );
	operation = newOperation;
	sources = regions;
	intermediates.clear();
	intermediates.reserve( sources.size() );
	heap.clear();
	for( size_t i = 0; i < sources.size(); i++ ) {
		PushItem( CHeapItem{ true, static_cast<int>( i ), Weight( sources[i].Ptr() ) } );
	}
	while( heap.size() > 1 ) {
		const CHeapItem a = PopItem();
		const CHeapItem b = PopItem();
		Twk::CPtr<IRegion> first;
		Twk::CPtr<IRegion> second;
		if( !a.FromSource ) {
			first = TakeIntermediate( a.Index );
			second = b.FromSource ? sources[b.Index] : TakeIntermediate( b.Index );
		} else {
			second = sources[a.Index];
			first = b.FromSource ? sources[b.Index]->Clone() : TakeIntermediate( b.Index );
		}
		Twk::CPtr<IRegion> combined;
		operation( combined, first, second.Ptr() );
		TWK_ASSERT( combined != nullptr );
		const int64_t weight = Weight( combined.Ptr() );
		intermediates.push_back( std::move( combined ) );
		PushItem( CHeapItem{ false, static_cast<int>( intermediates.size() - 1 ), weight } );
	}
	const CHeapItem last = PopItem();
	// A list of one region: its clone, never the region itself.
	result = last.FromSource ? sources[last.Index]->Clone() : TakeIntermediate( last.Index );
	sources.clear();
	intermediates.clear();
}

Twk::CPtr<IRegion> CMultiRegionsOperator::TakeIntermediate( int index )
{
	Twk::CPtr<IRegion> region;
	region.Swap( intermediates[index] );
	return region;
}

void CMultiRegionsOperator::PushItem( const CHeapItem& item )
{
	heap.push_back( item );
	size_t position = heap.size() - 1;
	while( position > 0 ) {
		const size_t parent = ( position - 1 ) / 2;
		if( !( heap[position].Weight < heap[parent].Weight ) ) {
			break;
		}
		std::swap( heap[position], heap[parent] );
		position = parent;
	}
}

CMultiRegionsOperator::CHeapItem CMultiRegionsOperator::PopItem()
{
	TWK_ASSERT( !heap.empty() );
	const CHeapItem root = heap.front();
	const CHeapItem moved = heap.back();
	heap.pop_back();
	if( heap.empty() ) {
		return root;
	}
	// Sift the last item down from the root; the right child is taken only
	// when it is strictly lighter than the left one.
	size_t position = 0;
	for( ;; ) {
		const size_t left = 2 * position + 1;
		if( left >= heap.size() ) {
			break;
		}
		size_t child = left;
		if( left + 1 < heap.size() && heap[left + 1].Weight < heap[left].Weight ) {
			child = left + 1;
		}
		if( !( heap[child].Weight < moved.Weight ) ) {
			break;
		}
		heap[position] = heap[child];
		position = child;
	}
	heap[position] = moved;
	return root;
}

} // namespace Image
