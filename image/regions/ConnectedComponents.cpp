// Connected components of a black-white image: the packed run block is walked
// line by line, each run joined to the runs of the line above that it touches
// or meets at a corner; the runs are then gathered per surviving root into
// region stores.
#include "image/regions/ConnectedComponents.h"

#include "image/model/RleImageData.h"
#include "image/module/Image.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/ComponentStores.h"
#include "image/regions/RegionImpl.h"

namespace Image {

void FindConnectedComponents( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	if( image == nullptr || image->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "not a black-white image" );
	}
	if( !regions.empty() ) {
		TWK_INTERNAL_ERROR( "the output array is not empty" );
	}
	Twk::CPtr<::CRLEImageData> block;
	CreateRLEImageData( block, image );
	// Runs that touch or meet at a corner are 8-connected: a reach of one column.
	Rgn::CRunLabeller labeller( 1, static_cast<size_t>( block->WordCount() - block->LineCount() ) );
	const CRleStroke* line = block->Lines();
	for( int y = 0; y < block->LineCount(); y++ ) {
		labeller.BeginRow();
		for( ; !IsTerminator( *line ); line++ ) {
			labeller.AddRun( Rgn::CLabelledRun{ y, y + 1, line->Start, line->End } );
		}
		line++;
	}
	block.Release();
	const int count = labeller.Finish();
	regions.reserve( static_cast<size_t>( count ) );
	Rgn::BuildComponentStores( labeller.Runs().data(), labeller.Components().data(), labeller.RunCount(), count,
		[&regions]( int, Rgn::CRegion&& store ) { regions.push_back( Twk::CPtr<IRegion>( new CRegionImpl( std::move( store ) ) ) ); } );
}

} // namespace Image
