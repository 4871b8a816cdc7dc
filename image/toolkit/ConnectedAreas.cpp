// The fillers and the regions of connected areas: the records of all lines
// are sized by the image's word count and filled by one builder pass; the
// regions gather each area's runs line by line from those records.
#include "image/toolkit/ConnectedAreas.h"

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/BWLineAccess.h"

namespace Image {

namespace {

// An area that carries its number while the regions are made.
class CNumberedArea : public CConnectedArea {
public:
	int32_t Number = -1;
};

// Builds the areas into a fresh root and records and hands them over whole.
template<class T, bool FourConnected>
void FillTree( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>& records )
{
	const Twk::CSize size = BlackWhiteImageSize( image );
	Twk::CArray<CConnectedAreaRun> filled( static_cast<size_t>( GetRLEWordCount( image ) ) );
	CConnectedAreasRoot areas;
	CConnectedAreasBuilder<T, FourConnected> builder( areas, size.cx, filled.data(), filled.size() );
	ForEachRleLine( image, [&builder]( int, const CRleStroke* line ) { builder.AddLine( line ); } );
	builder.Finish();
	root.MoveChildrenFrom( areas );
	records.swap( filled );
}

template<bool FourConnected>
void BuildRegions( IImage* image, Twk::CArray<Twk::CPtr<IRegion>>& regions )
{
	const int height = BlackWhiteImageSize( image ).cy;
	CConnectedAreasRoot root;
	Twk::CArray<CConnectedAreaRun> records;
	FillTree<CNumberedArea, FourConnected>( image, root, records );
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
		blocks[static_cast<size_t>( static_cast<CNumberedArea*>( area )->Number )].Words.Reserve( area->Runs + area->Height() );
	}
	// Areas with a run in the line before: each gets its terminator after
	// every line it has runs in.
	Twk::CArray<int32_t> active;
	const CConnectedAreaRun* record = records.data();
	const CConnectedAreaRun* const end = record + records.size();
	for( int y = 0; y < height; y++ ) {
		for( ; record != end && !IsTerminator( record->Run ); record++ ) {
			CLineRunsBlock& block = blocks[static_cast<size_t>( static_cast<const CNumberedArea*>( record->Owner )->Number )];
			if( block.First == -1 ) {
				block.First = y;
				active.push_back( static_cast<const CNumberedArea*>( record->Owner )->Number );
			}
			block.End = y + 1;
			block.Words.Add( record->Run );
		}
		if( record == end ) {
			TWK_INTERNAL_ERROR( "records end before the image" );
		}
		record++;
		size_t kept = 0;
		for( const int32_t number : active ) {
			CLineRunsBlock& block = blocks[static_cast<size_t>( number )];
			if( block.End == y + 1 ) {
				block.Words.Add( RleTerminator );
				active[kept++] = number;
			}
		}
		active.resize( kept );
	}
	if( record != end ) {
		TWK_INTERNAL_ERROR( "records left over" );
	}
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
	FillTree<CConnectedArea, false>( image, root, records );
}

void FillConnectedAreasTree4( IImage* image, CConnectedAreasRoot& root, Twk::CArray<CConnectedAreaRun>& records )
{
	FillTree<CConnectedArea, true>( image, root, records );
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
