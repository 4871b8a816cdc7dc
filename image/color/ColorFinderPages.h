// What the background and text colour finders share: a document page's
// planes with their chroma layout, the chroma sample of a pixel, the size
// checks that keep the planes and the RGB page from being read beyond their
// ends, the index from region objects to the entries that name them, a row
// held for the length of a scope, and the page a finder holds for its pass.
#pragma once

#include "image/module/Image.h"
#include "image/regions/ImagesRegionsIterator.h"
#include "image/regions/RegionImpl.h"

#include "framework/Containers.h"
#include "framework/Errors.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <unordered_map>
#include <utility>

namespace Image {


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

// The page of a colour finder's pass, and the regions' row walk state.
class CColorFinderPage {
protected:
	// The gray (Y) page's sides; -1 until a pass starts.
	int width = -1;
	int height = -1;
	Twk::CPtr<IImage> blackWhiteImage;
	// The Y plane of a document, or an image's gray version.
	Twk::CPtr<IImage> grayImage;
	// A document's chroma planes, or none.
	Twk::CPtr<IImage> cbImage;
	Twk::CPtr<IImage> crImage;
	// An image's RGB version, or none.
	Twk::CPtr<IImage> rgbImage;
	bool isHalved = false;
	bool isOddWidth = false;
	bool isOddHeight = false;
	// Document: the chroma planes present; image: the RGB version present.
	bool hasChroma = false;
	CRegionEntryIndex regionIndex;
	// The entries of a row's region list.
	Twk::CArray<int> indexList;
	CImagesRegionsRow row;

	// The planes (the black-white page only with it); internal error
	// without a Y plane.
	void SetPlanes( const CDocumentPlanes& planes, bool withBlackWhite );
	// Internal error without a gray page.
	void SetPageImages( IImage* gray, IImage* blackWhite, IImage* rgb );
	// Before anything is read, internal error unless the gray page is gray,
	// the black-white page (when needed) black-white of its size, and the
	// chroma planes (document: both or none, halved only with them) or the
	// RGB page (image) cover it; then the sides and hasChroma.
	void CheckPage( bool document, bool needsBlackWhite );
	void ReleaseImages();
	void CollectRegionIndices( const Twk::CArray<IRegion*>& regions ) { regionIndex.Collect( regions, indexList ); }

	// The readers of a pass's other rows: a document's chroma planes, an
	// image's RGB page; none without chroma.
	struct CPassReaders {
		Twk::CPtr<IGrayImageReader> Cb;
		Twk::CPtr<IGrayImageReader> Cr;
		Twk::CPtr<IRGBImageReader> Rgb;
	};
	// Internal error without a gray page.
	CPassReaders OpenPassReaders() const;
	// Their rows for page row y (the chroma row of y's sampling) until the
	// end of the scope.
	struct CPassRows {
		CPassRows( const CPassReaders& readers, int chromaRow, int y ) :
			Cb( readers.Cb.Ptr(), chromaRow ), Cr( readers.Cr.Ptr(), chromaRow ), Rgb( readers.Rgb.Ptr(), y )
		{
		}
		const CHeldRow<IGrayImageReader> Cb;
		const CHeldRow<IGrayImageReader> Cr;
		const CHeldRow<IRGBImageReader> Rgb;
	};
	// The chroma row of page row y.
	int ChromaRowOf( int y ) const { return ChromaIndex( y, isHalved, isOddHeight ? 1 : 0 ); }
	// Pixel x of an image page: the RGB row's, or gray of its level without one.
	static CRGBColor ImagePixel( const CRGBColor* colors, const CGrayColor* levels, int x )
	{
		if( colors != nullptr ) {
			return colors[x];
		}
		const auto brightness = static_cast<uint8_t>( 255 - levels[x] );
		return CRGBColor{ brightness, brightness, brightness };
	}

	// The pass, after which the images are released, also when it raises.
	template<class TPass>
	void RunPass( TPass&& pass )
	{
		struct CRelease {
			CColorFinderPage& page;
			~CRelease() { page.ReleaseImages(); }
		} release{ *this };
		pass();
	}

	template<class TEntry>
	static Twk::CArray<Twk::CPtr<IRegion>> RegionsOf( const Twk::CArray<TEntry>& entries )
	{
		Twk::CArray<Twk::CPtr<IRegion>> regions;
		regions.reserve( entries.size() );
		for( const TEntry& entry : entries ) {
			regions.push_back( entry.Region );
		}
		return regions;
	}

	// Internal error unless a pass made one result per entry.
	template<class TResult>
	static void CopyResults( const Twk::CArray<TResult>& results, size_t entryCount, Twk::CArray<TResult>& out )
	{
		if( results.size() != entryCount ) {
			TWK_INTERNAL_ERROR( "the region colours are not found yet" );
		}
		out = results;
	}
};

} // namespace Image
