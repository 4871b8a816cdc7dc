// What the background and text colour finders share: a document page's
// planes with their chroma layout, the chroma sample of a pixel, the size
// checks that keep the planes and the RGB page from being read beyond their
// ends, the index from region objects to the entries that name them, and a
// row held for the length of a scope.
#pragma once

#include "image/module/Image.h"

#include "framework/Containers.h"
#include "framework/Errors.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <unordered_map>
#include <utility>

namespace Image {

class IRegion;

// The page of an image document as stored: the Y plane (ink density) and
// the Cb and Cr planes (bytes), each possibly absent, with the black-white
// page. With Halved the chroma planes have half the page's sides; the odd
// flags give the chroma sampling a column and a row offset of 1.
struct CDocumentPlanes {
	Twk::CPtr<IImage> BlackWhite;
	Twk::CPtr<IImage> Y;
	Twk::CPtr<IImage> Cb;
	Twk::CPtr<IImage> Cr;
	bool Halved = false;
	bool OddWidth = false;
	bool OddHeight = false;
};

// The chroma column (row) of pixel column (row) x: x itself at full size;
// halved, 0 for x = 0 and offset + (x - offset) / 2 otherwise.
inline int ChromaIndex( int x, bool halved, int offset )
{
	return !halved || x == 0 ? x : offset + ( x - offset ) / 2;
}

Twk::CSize ImageSizeOf( IImage* image );

// Internal error unless both chroma planes are gray and cover the page's
// samples: the page's size, or halved 1 + side / 2 with an odd offset and
// (side + 1) / 2 without.
void CheckChromaPlanes( IImage* cb, IImage* cr, Twk::CSize page, bool halved, bool oddWidth, bool oddHeight );
// Internal error unless the image is RGB and at least the page's size.
void CheckRgbPage( IImage* rgb, Twk::CSize page );

// Region objects to the indices of the entries that name them; a region
// named twice has two nodes.
class CRegionEntryIndex {
public:
	void Add( const IRegion* region, int entry ) { nodes.emplace( region, entry ); }
	// Every entry of every region of the list, in the list's order.
	void Collect( const Twk::CArray<IRegion*>& regions, Twk::CArray<int>& entries ) const;

private:
	std::unordered_multimap<const IRegion*, int> nodes;
};

// Row y of a reader (none without a reader) until the end of the scope.
template<class TReader>
class CHeldRow {
public:
	CHeldRow( TReader* reader, int y ) : reader( reader ), y( y ), row( reader != nullptr ? reader->GetLine( y ) : nullptr ) {}
	~CHeldRow()
	{
		if( reader != nullptr ) {
			try {
				reader->ReleaseLine( y );
			} catch( ... ) {
				Twk::ReportFault( __FILE__, __LINE__, "a row could not be released" );
			}
		}
	}
	CHeldRow( const CHeldRow& ) = delete;
	CHeldRow& operator=( const CHeldRow& ) = delete;

	auto Get() const { return row; }

private:
	TReader* reader;
	int y;
	decltype( std::declval<TReader&>().GetLine( 0 ) ) row;
};

} // namespace Image
