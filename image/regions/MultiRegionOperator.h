// Combines a list of regions with one binary operation, always taking the two
// smallest operands first (a min-heap by size), so that the cost stays close
// to the total size of the list; the listed regions are never changed. Serves
// IntersectAll and UniteAll of the region objects.
#pragma once

#include "image/regions/RegionImpl.h"

#include <cstdint>

namespace Image {

// Combines first with second in place and hands first out as result.
using TRegionOperation = void ( * )( Twk::CPtr<IRegion>& result, Twk::CPtr<IRegion>& first, const IRegion* second );

void IntersectRegionsCallback( Twk::CPtr<IRegion>& result, Twk::CPtr<IRegion>& first, const IRegion* second );
void UniteRegionsCallback( Twk::CPtr<IRegion>& result, Twk::CPtr<IRegion>& first, const IRegion* second );

class CMultiRegionsOperator {
public:
	struct CHeapItem {
		bool FromSource;
		int Index;
		int64_t Weight;
	};

	CMultiRegionsOperator() = default;
	CMultiRegionsOperator( const CMultiRegionsOperator& ) = delete;
	CMultiRegionsOperator& operator=( const CMultiRegionsOperator& ) = delete;

	// The combination of all regions, always a new region object. The list
	// must hold at least one region.
	void Combine( Twk::CPtr<IRegion>& result, const Twk::CArray<Twk::CPtr<IRegion>>& regions, TRegionOperation operation );

	// The size of a region: the number of runs over all of its rows.
	static int64_t Weight( const IRegion* region );

	void PushItem( const CHeapItem& item );
	CHeapItem PopItem();
	int ItemCount() const { return static_cast<int>( heap.size() ); }

private:
	TRegionOperation operation = nullptr;
	Twk::CArray<Twk::CPtr<IRegion>> sources;
	Twk::CArray<Twk::CPtr<IRegion>> intermediates;
	Twk::CArray<CHeapItem> heap;

	Twk::CPtr<IRegion> TakeIntermediate( int index );
};

} // namespace Image
