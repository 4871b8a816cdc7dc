// The fillers and the regions of connected areas: the records of all lines
// are sized by the image's word count and filled by one builder pass; the
// regions gather each area's runs line by line from those records.
#include "image/toolkit/ConnectedAreas.h"

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/BWLineAccess.h"

void* CConnectedArea::operator new( size_t size )
{
	Image::CAreaNodeAllocator* const allocator = Image::GetThreadAreaNodeAllocator();
	const Twk::CMemoryManagerSwitcher use( allocator != nullptr && allocator->Fits( size ) ? allocator : nullptr );
	return Twk::Allocate( size );
}

void CConnectedArea::operator delete( void* block ) noexcept
{
	Twk::Free( block );
}

namespace Image {

namespace {

// An area that carries its number while the regions are made.
class CNumberedArea : public CConnectedArea {
public:
	int32_t Number = -1;
};

template<bool FourConnected>
void BuildRegions( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	const int height = BlackWhiteImageSize( image ).cy;
	CConnectedAreasRoot root;
	Twk::CArray<CConnectedAreaRun> records;
	FillConnectedAreasTreeOf<CNumberedArea, FourConnected>( image, root, &records );
	// The areas numbered in the order of the children.
	int32_t count = 0;
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		CNumberedArea* const numbered = static_cast<CNumberedArea*>( area );
		if( numbered->Number != -1 ) {
			TWK_INTERNAL_ERROR( "an area met twice" );
		}
		numbered->Number = count++;
	}
	Twk::CArray<CLineRunsBlock> blocks( static_cast<size_t>( count ) );
	// Each area's words: its runs and a terminator for each of its lines.
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		blocks[static_cast<size_t>( static_cast<CNumberedArea*>( area )->Number )].Words.Reserve( area->StrokeCount + area->Height() );
	}
	DistributeAreaRuns(
		records, height, blocks.size(), []( const CConnectedArea* area ) { return static_cast<const CNumberedArea*>( area )->Number; },
		[&blocks]( int32_t number, int y, const CRleStroke& run ) {
			CLineRunsBlock& block = blocks[static_cast<size_t>( number )];
			if( block.First == -1 ) {
				block.First = y;
			}
			block.End = y + 1;
			block.Words.Add( run );
		},
		[&blocks]( int32_t number ) { blocks[static_cast<size_t>( number )].Words.Add( RleTerminator ); } );
	Twk::CArray<Twk::CPtr<IRegion>> made;
	made.reserve( blocks.size() );
	for( const CLineRunsBlock& block : blocks ) {
		made.push_back( CreateRegionFromRuns( block ) );
	}
	regions.swap( made );
}

} // namespace

void FillConnectedAreasTree( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>& records )
{
	FillConnectedAreasTreeOf<CConnectedArea, false>( image, root, &records );
}

void FillConnectedAreasTree4( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>& records )
{
	FillConnectedAreasTreeOf<CConnectedArea, true>( image, root, &records );
}

void BuildConnectedAreasTree( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions, int connectivity )
{
	switch( connectivity ) {
		case 0:
			BuildConnectedAreas( image, regions );
			break;
		case 1:
			BuildConnectedAreas4( image, regions );
			break;
		default:
			TWK_INTERNAL_ERROR( "a connectivity other than 0 or 1" );
	}
}

void BuildConnectedAreas( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	BuildRegions<false>( image, regions );
}

void BuildConnectedAreas4( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	BuildRegions<true>( image, regions );
}

Twk::CPtr<IRegion> CreateRegionFromRuns( const CLineRunsBlock& block )
{
	Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	if( block.First >= 0 ) {
		region->AssignRLELines( block.Words.GetPtr(), block.End - block.First, Twk::CPoint( 0, block.First ) );
	}
	return region;
}

} // namespace Image
