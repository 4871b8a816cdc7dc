// A document made from a rendered 300-dpi A4 text page (colour: blue ink on
// cream paper; gray; black-white), with a preview and the text skew search,
// and opened again (parameters, components, first row); the creation's time
// is split by step through the step clock. Beside it libtiff writes the same
// page as one deflate TIFF (gray and colour) or G4 TIFF (black-white). The
// document's page is checked equal to the source first.
#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ImageServices.h"
#include "bench/support/BenchMain.h"
#include "bench/support/CreationStepClock.h"
#include "tests/support/RenderedPages.h"

#include "framework/FileSystem.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Twk::CPtr;
using namespace Image;

using BenchSupport::Require;

// The base class keeps its three page images to itself and its subclasses, so a subclass is what
// lets the bench reach them.
class CBenchDocument : public CImageDocumentImpl {
public:
	// The pointer is borrowed: the document's own member keeps the image, so hold the document, or
	// take a CPtr, for as long as the page is in use.
	IImage* Page( int kind ) const
	{
		return kind == ICT_BlackWhite ? blackWhitePage.Ptr() : kind == ICT_Gray ? grayPage.Ptr() : colorPage.Ptr();
	}
};

using BenchSupport::CStepClock;

// The source pages in all three kinds plus the temporary folder for everything the bench writes.
// Pages is indexed directly by the ICT_ constant, so these must stay within 0 to 2. Rendered is a
// reference, not a copy, so the cached page has to outlive this object.
struct CPages {
	const RenderedPages::CRenderedPage& Rendered;
	CPtr<IImage> Pages[3];
	std::string Folder;

	CPages() : Rendered( RenderedPages::CachedPage( RenderedPages::CPageRequest() ) )
	{
		const int width = Rendered.Width;
		const int height = Rendered.Height;
		const CPtr<IImageServices> services = GetImageServices();
		Pages[ICT_BlackWhite] = services->CreateBWMemoryImage( width, height, 300 );
		Pages[ICT_Gray] = services->CreateGrayMemoryImage( width, height, 300, 4 );
		Pages[ICT_Color] = services->CreateRGBMemoryImage( width, height, 300, 4 );
		const auto bw = GetTypedImageWriter<CRleStroke>( Pages[ICT_BlackWhite].Ptr() );
		const auto gray = GetTypedImageWriter<CGrayColor>( Pages[ICT_Gray].Ptr() );
		const auto rgb = GetTypedImageWriter<CRGBColor>( Pages[ICT_Color].Ptr() );
		for( int y = 0; y < height; y++ ) {
			const uint8_t* ink = Rendered.Gray.data() + size_t( y ) * width;
			const uint8_t* black = Rendered.Black.data() + size_t( y ) * width;
			// The rendered gray value is an amount of ink, 0 for bare paper, and goes into the
			// gray page unchanged. WriteLibtiff relies on this when it declares gray as
			// min-is-white.
			std::memcpy( gray->GetLineBuffer( y ), ink, width );
			gray->ReleaseLine( y );
			CRGBColor* row = rgb->GetLineBuffer( y );
			for( int x = 0; x < width; x++ ) {
				// Mixes paper and ink linearly by d: 0 gives 225, 245, 250 and 255 gives 125, 45,
				// 30 in the struct's member order. The results stay between 30 and 250, so the
				// casts to a byte lose nothing.
				const int d = ink[x];
				row[x] = CRGBColor{ static_cast<uint8_t>( 225 - d * 100 / 255 ), static_cast<uint8_t>( 245 - d * 200 / 255 ),
					static_cast<uint8_t>( 250 - d * 220 / 255 ) };
			}
			rgb->ReleaseLine( y );
			// Turns the row of black flags into strokes with an exclusive end: black pixels 3, 4
			// and 5 become the stroke 3 to 6. A blank row holds the terminator alone. Readers walk
			// until the terminator, so it must be written before CommitLine receives the end
			// pointer. Coordinates are 16-bit, which limits the page width to 32767.
			CRleStroke* line = bw->GetLineBuffer( y );
			CRleStroke* end = line;
			for( int x = 0; x < width; ) {
				if( black[x] == 0 ) {
					x++;
					continue;
				}
				const int start = x;
				while( x < width && black[x] != 0 ) {
					x++;
				}
				*end++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
			}
			*end++ = RleTerminator;
			bw->CommitLine( y, end );
			bw->ReleaseLine( y );
		}
		// An unset, empty or relative TMPDIR falls back to /tmp. mkdtemp replaces the six X's in
		// place, so the pattern must be a writable string and Folder is copied only after the
		// call.
		const char* tmp = std::getenv( "TMPDIR" );
		std::string pattern = std::string( tmp != nullptr && *tmp == '/' ? tmp : "/tmp" ) + "/document-creation-XXXXXX";
		Require( ::mkdtemp( pattern.data() ) != nullptr, "folder" );
		Folder = pattern;
	}
	~CPages() { Twk::FileSystem::RemoveDirectoryTree( Twk::CUnicodeString::FromUtf8( Folder ) ); }
	Twk::CUnicodeString DocumentFolder( int kind ) const { return Twk::CUnicodeString::FromUtf8( Folder + "/doc" + std::to_string( kind ) ); }
};

// Filled by the preparation step in main, before any benchmark runs; the functions below
// dereference it without a check.
std::unique_ptr<CPages> pages;

const char* KindName( int kind )
{
	return kind == ICT_BlackWhite ? "black-white" : kind == ICT_Gray ? "gray" : "colour";
}

CPtr<ICreateDocumentMode> Mode()
{
	CPtr<CCreateDocumentMode> mode( new CCreateDocumentMode );
	mode->SetAttributes( 0xFFFFFFFFu, CDMB_MakePreview );
	mode->SetSkewSearchFlags( 16 );
	mode->SetPreviewSize( Twk::CSize( 200, 280 ) );
	return CPtr<ICreateDocumentMode>( mode.Ptr() );
}

// Repeated calls for one kind go to the same folder. The mode object is built here as well, so its
// small cost is part of each timed creation.
CPtr<CBenchDocument> Create( int kind )
{
	CPtr<CBenchDocument> document( new CBenchDocument );
	const CPtr<ICreateDocumentMode> mode = Mode();
	document->CreateFromImage( pages->Pages[kind].Ptr(), nullptr, mode.Ptr(), pages->DocumentFolder( kind ), nullptr, false, false, false );
	return document;
}

// Compares sizes first, then pixels row by row. Both images must be of the given kind, since the
// readers are cast to that kind's type.
bool SameRows( IImage* a, IImage* b, int kind )
{
	const int height = a->GetImageInfo()->GetHeight();
	const int width = a->GetImageInfo()->GetWidth();
	if( b->GetImageInfo()->GetHeight() != height || b->GetImageInfo()->GetWidth() != width ) {
		return false;
	}
	for( int y = 0; y < height; y++ ) {
		bool same = true;
		if( kind == ICT_BlackWhite ) {
			const auto ra = GetTypedImageReader<CRleStroke>( a );
			const auto rb = GetTypedImageReader<CRleStroke>( b );
			const CRleStroke* la = ra->GetLine( y );
			const CRleStroke* lb = rb->GetLine( y );
			// Stops at the first difference or at a's terminator. If one list is shorter, its
			// terminator meets an ordinary stroke and the comparison fails there, so neither
			// pointer runs past its end.
			for( ; same; la++, lb++ ) {
				same = *la == *lb;
				if( IsTerminator( *la ) ) {
					break;
				}
			}
			ra->ReleaseLine( y );
			rb->ReleaseLine( y );
		} else {
			// Only the pixels' own bytes are compared, one or three per pixel, so whatever a row
			// buffer holds beyond the width has no effect.
			const size_t bytes = size_t( width ) * ( kind == ICT_Gray ? 1 : 3 );
			const auto ra = a->GetImageReader();
			const auto rb = b->GetImageReader();
			const void* la = kind == ICT_Gray ? static_cast<const void*>( Twk::CheckedCast<IGrayImageReader>( ra )->GetLine( y ) )
											  : static_cast<const void*>( Twk::CheckedCast<IRGBImageReader>( ra )->GetLine( y ) );
			const void* lb = kind == ICT_Gray ? static_cast<const void*>( Twk::CheckedCast<IGrayImageReader>( rb )->GetLine( y ) )
											  : static_cast<const void*>( Twk::CheckedCast<IRGBImageReader>( rb )->GetLine( y ) );
			same = std::memcmp( la, lb, bytes ) == 0;
			ra->ReleaseLine( y );
			rb->ReleaseLine( y );
		}
		if( !same ) {
			return false;
		}
	}
	return true;
}

void WriteLibtiff( int kind, const std::string& path )
{
	IImage* image = pages->Pages[kind].Ptr();
	const int width = pages->Rendered.Width;
	const int height = pages->Rendered.Height;
	TIFF* tif = TIFFOpen( path.c_str(), "w" );
	Require( tif != nullptr, "libtiff open" );
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( width ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( height ) );
	TIFFSetField( tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG );
	// One scratch row serves all kinds, sized for the largest, three bytes per pixel.
	std::vector<uint8_t> row( size_t( width ) * 3 );
	if( kind == ICT_BlackWhite ) {
		TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 1 );
		TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, 1 );
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4 );
		TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE );
	} else {
		TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 8 );
		TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, kind == ICT_Gray ? 1 : 3 );
		// Compression is set before the predictor and the quality because libtiff knows those two
		// tags only once the codec that defines them is chosen.
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE );
		TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, kind == ICT_Gray ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB );
		TIFFSetField( tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL );
		TIFFSetField( tif, TIFFTAG_ZIPQUALITY, 3 );
	}
	// The default strip size is computed from the width, bits and samples, so those tags must
	// already be set. The G4 page is one strip of full height.
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, kind == ICT_BlackWhite ? static_cast<uint32_t>( height ) : TIFFDefaultStripSize( tif, 0 ) );
	const auto reader = image->GetImageReader();
	for( int y = 0; y < height; y++ ) {
		if( kind == ICT_BlackWhite ) {
			// Bits are only ever OR-ed in below, so the previous row must be cleared first. The
			// leftmost pixel is the highest bit: a stroke from 6 to 10 sets bytes 0 and 1 to 0x03
			// and 0xC0.
			std::fill( row.begin(), row.end(), 0 );
			for( const CRleStroke* s = Twk::CheckedCast<IRLEImageReader>( reader )->GetLine( y ); !IsTerminator( *s ); s++ ) {
				for( int x = s->Start; x < s->End; x++ ) {
					row[x / 8] |= uint8_t( 0x80 >> ( x % 8 ) );
				}
			}
		} else if( kind == ICT_Gray ) {
			// Copied rather than passed directly, because libtiff's horizontal predictor
			// differences the given row in place and would alter the source page.
			std::memcpy( row.data(), Twk::CheckedCast<IGrayImageReader>( reader )->GetLine( y ), width );
		} else {
			const CRGBColor* rgb = Twk::CheckedCast<IRGBImageReader>( reader )->GetLine( y );
			for( int x = 0; x < width; x++ ) {
				row[3 * x] = rgb[x].Red;
				row[3 * x + 1] = rgb[x].Green;
				row[3 * x + 2] = rgb[x].Blue;
			}
		}
		reader->ReleaseLine( y );
		Require( TIFFWriteScanline( tif, row.data(), static_cast<uint32_t>( y ), 0 ) == 1, "libtiff write" );
	}
	TIFFClose( tif );
}

// Black-white and gray pages are compared with their source, and their folders need only open
// again. The colour page is compared between the created and the reopened document, not with the
// source.
bool CheckOutputs()
{
	for( const int kind : { ICT_BlackWhite, ICT_Gray, ICT_Color } ) {
		const CPtr<CBenchDocument> document = Create( kind );
		if( kind != ICT_Color ) {
			Require( SameRows( pages->Pages[kind].Ptr(), document->Page( kind ), kind ), KindName( kind ) );
		}
		CPtr<CBenchDocument> opened( new CBenchDocument );
		Require( opened->OpenFolder( pages->DocumentFolder( kind ), false ), KindName( kind ) );
		if( kind == ICT_Color ) {
			Require( SameRows( document->Page( kind ), opened->Page( kind ), kind ), KindName( kind ) );
		}
		WriteLibtiff( kind, pages->Folder + "/peer.tif" );
	}
	return true;
}

void Creation( benchmark::State& state )
{
	const int kind = static_cast<int>( state.range( 0 ) );
	state.SetLabel( KindName( kind ) );
	CStepClock clock;
	// The clock is a local registered by address, so it must be unregistered after the loop,
	// before it goes out of scope.
	SetCreationStepClock( &clock );
	for( auto _ : state ) {
		clock.Start();
		// The returned document is dropped at once, so its release is timed too.
		Create( kind );
	}
	SetCreationStepClock( nullptr );
	for( const auto& [step, seconds] : clock.Seconds ) {
		// Turns the total over the run into a mean per creation: 1.2 seconds over 10 iterations
		// shows as 120 ms.
		state.counters[step + " ms"] = benchmark::Counter( seconds * 1000 / static_cast<double>( state.iterations() ) );
	}
}

void Reopening( benchmark::State& state )
{
	const int kind = static_cast<int>( state.range( 0 ) );
	state.SetLabel( KindName( kind ) );
	// Done before the loop, so the folder holds a document of this kind whichever benchmarks were
	// selected, and its creation is not timed.
	Create( kind );
	for( auto _ : state ) {
		CPtr<CBenchDocument> opened( new CBenchDocument );
		Require( opened->OpenFolder( pages->DocumentFolder( kind ), false ), "open" );
		CPtr<IImage> page;
		if( kind == ICT_BlackWhite ) {
			opened->LoadMetadata();
			page = opened->GetBlackWhitePageImage();
		} else {
			page = opened->Page( kind );
		}
		const auto reader = page->GetImageReader();
		if( kind == ICT_BlackWhite ) {
			benchmark::DoNotOptimize( Twk::CheckedCast<IRLEImageReader>( reader )->GetLine( 0 ) );
		} else if( kind == ICT_Gray ) {
			benchmark::DoNotOptimize( Twk::CheckedCast<IGrayImageReader>( reader )->GetLine( 0 ) );
		} else {
			benchmark::DoNotOptimize( Twk::CheckedCast<IRGBImageReader>( reader )->GetLine( 0 ) );
		}
		reader->ReleaseLine( 0 );
	}
}

void LibtiffWrite( benchmark::State& state )
{
	const int kind = static_cast<int>( state.range( 0 ) );
	state.SetLabel( KindName( kind ) );
	for( auto _ : state ) {
		WriteLibtiff( kind, pages->Folder + "/peer.tif" );
	}
}

// The arguments 0 to 2 are used directly as the ICT_ kind. Wall time is measured because waiting
// for files does not show up as CPU time.
BENCHMARK( Creation )->DenseRange( 0, 2 )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK( Reopening )->DenseRange( 0, 2 )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK( LibtiffWrite )->DenseRange( 0, 2 )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			pages.reset( new CPages );
			return CheckOutputs();
		},
		[] { pages.reset(); } );
}
