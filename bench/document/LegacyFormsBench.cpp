// Opening a 300-dpi A4 document TIFF (G4 black-white page, LZW gray page, a
// quarter-size preview, stored skew, document info and properties) and a
// single-file document of the same pages, phase by phase: recognition, the
// header, the pages (every line read) and the folder's record entries; then
// each whole conversion, whose page entries are read line by line where they
// would be written. The files lie in a temporary folder (the page cache
// holds them).
#include "bench/model/TextPage.h"
#include "bench/support/BenchMain.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/LegacyDocuments.h"
#include "image/metadata/LegacyRecords.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageFileFormat.h"
#include "image/module/TiffDocumentRecords.h"
#include "siblings/formats/TiffDocumentFile.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/LegacyDocumentWriters.h"

#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;
using FormatFixtures::CPixels;

// Paths shared by the benchmarks. Folder is the temporary directory that holds the other three, so
// removing its tree removes them all. MakeFiles writes Tiff and Single; Target is only named there
// and becomes the folder that the conversions bind to.
struct CFiles {
	Twk::CUnicodeString Folder;
	Twk::CUnicodeString Tiff;
	Twk::CUnicodeString Single;
	Twk::CUnicodeString Target;
};

// Null until main's first callback has run MakeFiles. The benchmarks dereference it without a
// check, so they can run only between that callback and the last one.
std::unique_ptr<CFiles> files;

// Reads every line, touching each byte (or stroke) of it.
void ReadAll( Image::IImage* image )
{
	// StoreConvertedPages hands its images on unchecked, so a page that is absent simply costs
	// nothing.
	if( image == nullptr ) {
		return;
	}
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	// Three bytes a pixel in colour, one in gray: a row 100 pixels wide has 300 or 100 bytes. The
	// value goes unused for black-white pages, whose row pointer stays null.
	const size_t rowBytes = static_cast<size_t>( info->GetWidth() ) * ( image->GetColorType() == Image::ICT_Color ? 3 : 1 );
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	uint64_t sum = 0;
	for( int y = 0; y < info->GetHeight(); y++ ) {
		const uint8_t* row = nullptr;
		if( image->GetColorType() == Image::ICT_BlackWhite ) {
			// A black-white line is a list of strokes without a count, so the walk must stop at
			// the terminator before adding its bounds. Strokes 3 to 7 and 10 to 12 add 4 + 2 = 6.
			for( const Image::CRleStroke* s = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y ); !Image::IsTerminator( *s ); s++ ) {
				sum += static_cast<uint64_t>( s->End - s->Start );
			}
		} else if( image->GetColorType() == Image::ICT_Gray ) {
			row = Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y );
		} else {
			row = reinterpret_cast<const uint8_t*>( Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ) );
		}
		for( size_t i = 0; row != nullptr && i < rowBytes; i++ ) {
			sum += row[i];
		}
		// The row pointer belongs to the reader and is not used past this point; each line is
		// given back before the next is asked for.
		reader->ReleaseLine( y );
	}
	// Without a use of the sum the compiler could drop the loops over the bytes, and lines would
	// be fetched but not read.
	benchmark::DoNotOptimize( sum );
}

// A conversion whose page entries are read where they would be written.
class CBenchDocument : public Image::CImageDocumentImpl {
public:
	void Bind( const Twk::CUnicodeString& folder ) { BindFolder( folder, false ); }
	// Passes no pages, so that the repeated call is left with the record entries. Should the nulls
	// reach StoreConvertedPages, ReadAll returns at once on them.
	void WriteRecords() { WriteConvertedFolder( nullptr, nullptr, nullptr ); }

protected:
	// Does not call the base method: the pages' decoding stays in the measured time, while their
	// encoding and writing drop out of it.
	void StoreConvertedPages( Image::IImage* color, Image::IImage* blackWhite, Image::IImage* previewPage ) override
	{
		ReadAll( color );
		ReadAll( blackWhite );
		ReadAll( previewPage );
	}
};

// Draws one set of pages and puts it into both files, so that the two forms are measured on the
// same content. The generator's fixed seed gives the same gray noise on each run.
std::unique_ptr<CFiles> MakeFiles()
{
	auto made = std::make_unique<CFiles>();
	made->Folder = Twk::FileSystem::CreateTemporaryDirectory();
	made->Tiff = Twk::FileSystem::Merge( made->Folder, u"page.tif" );
	made->Single = Twk::FileSystem::Merge( made->Folder, u"page.bmp" );
	made->Target = Twk::FileSystem::Merge( made->Folder, u"document" );
	const auto rows = BenchModel::TextPage( 23 );
	CPixels blackWhite( PageWidth, PageHeight, Image::ICT_BlackWhite );
	CPixels gray( PageWidth, PageHeight, Image::ICT_Gray );
	std::mt19937 random( 5 );
	for( int y = 0; y < PageHeight; y++ ) {
		for( int x = 0; x < PageWidth; x++ ) {
			blackWhite.Row( y )[x] = rows[y][x];
			// Nonzero pixels become 200 to 239 and zero pixels 10 to 21; a draw of 47 gives 207 or
			// 21. The noise breaks up the long equal runs that LZW would otherwise pack very
			// small.
			gray.Row( y )[x] = static_cast<uint8_t>( rows[y][x] != 0 ? 200 + random() % 40 : 10 + random() % 12 );
		}
	}
	blackWhite.XResolution = blackWhite.YResolution = gray.XResolution = gray.YResolution = 300;
	CPixels preview( PageWidth / 4, PageHeight / 4, Image::ICT_Gray );
	for( int y = 0; y < preview.Height; y++ ) {
		for( int x = 0; x < preview.Width; x++ ) {
			// Takes each fourth pixel of each fourth row without averaging: preview pixel (10, 5)
			// is gray pixel (40, 20). The size was divided by 4 rounding down, so the index stays
			// inside the gray page.
			preview.Row( y )[x] = gray.Row( 4 * y )[4 * x];
		}
	}
	// A quarter of 300, so the preview keeps the physical size of the page.
	preview.XResolution = preview.YResolution = 75;
	const Twk::CPtr<Image::IImage> bw = FormatFixtures::MakeImage( blackWhite );
	const Twk::CPtr<Image::IImage> page = FormatFixtures::MakeImage( gray );
	const Twk::CPtr<Image::IImage> small = FormatFixtures::MakeImage( preview );

	Image::CTiffDocumentInfo info;
	// Each flag goes with one of the parts filled in below: the source format, the scanner record
	// and the Exif record.
	info.Flags = Image::TiffInfoSourceFormatValid | Image::TiffInfoHasScanner | Image::TiffInfoHasExif;
	info.SourceFormat = 16;
	info.Scanner.ScannerName = u"scanner";
	info.Exif.Make = u"make";
	const Twk::CPtr<CPropertySetImpl> stored( new CPropertySetImpl );
	// The value is an object, not a plain number or string; the same set goes into both files.
	stored->SetValue( u"Note", new Image::CImageInfo( 1, 2, 3, 3 ) );
	ImageFormats::CTiffDocumentContent tiff;
	tiff.BlackWhitePage = bw.Ptr();
	tiff.ColorPage = page.Ptr();
	tiff.Preview = small.Ptr();
	tiff.HasStoredInfo = true;
	tiff.Skew = { 1, 100, 0 };
	// The address of a local: info has to live until WriteTiffDocument has returned.
	tiff.DocumentInfo = &info;
	tiff.Properties = stored.Ptr();
	Twk::CMemoryFile tiffBytes;
	ImageFormats::WriteTiffDocument( tiffBytes, tiff );
	{
		// The inner block ends the file object's life before the benchmarks open the same path.
		Twk::CFile file( made->Tiff, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( tiffBytes.Bytes().data(), tiffBytes.Bytes().size() );
	}

	LegacyWriters::CLegacyContent single;
	single.Params = new ImageLegacy::CDocumentParams;
	single.Params->SetAttributes( ~0u, 1 | 2 );
	single.Params->SourceSize = Twk::CSize( PageWidth, PageHeight );
	single.Params->PageSize = Twk::CSize( PageWidth, PageHeight );
	single.BlackWhitePage = bw;
	single.ColorPage = page;
	single.Preview = small;
	single.Properties = stored;
	const std::vector<uint8_t> bytes = LegacyWriters::WriteSingleFileDocument( single );
	{
		Twk::CFile file( made->Single, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( bytes.data(), bytes.size() );
	}
	return made;
}

void TiffRecognition( benchmark::State& state )
{
	for( auto _ : state ) {
		// Declared inside the loop, so that each iteration opens the file anew instead of reusing
		// an open one.
		Twk::CPtr<Image::ITiffImageFile> file;
		int color = -1;
		int preview = -1;
		bool stored = false;
		benchmark::DoNotOptimize( Image::OpenTiffDocumentFile( files->Tiff, file, color, preview, stored ) );
	}
}

void TiffHeader( benchmark::State& state )
{
	Twk::CPtr<Image::ITiffImageFile> file;
	int color = -1;
	int preview = -1;
	bool stored = false;
	// Opened once, outside the loop, which keeps recognition out of the header's time.
	Image::OpenTiffDocumentFile( files->Tiff, file, color, preview, stored );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( file->GetSkewInfo().TangentNumerator );
		bool present = false;
		const Image::CTiffDocumentInfo& info = file->GetDocumentInfo( present );
		Twk::CPtr<Image::IMetadata> metadata;
		Image::CImageDocumentImpl::CreateMetadataFromLegacyRecords( metadata, 10, info.Scanner, true, info.Exif, true );
		// A new set for each iteration, so that no reading meets properties left by the one
		// before.
		const Twk::CPtr<IPropertySet> properties = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
		file->ReadStoredProperties( properties.Ptr() );
	}
}

void TiffPages( benchmark::State& state )
{
	Twk::CPtr<Image::ITiffImageFile> file;
	int color = -1;
	int preview = -1;
	bool stored = false;
	Image::OpenTiffDocumentFile( files->Tiff, file, color, preview, stored );
	for( auto _ : state ) {
		// Page 0 is the black-white page; the other two indexes come from the recognition above.
		// This image is kept because GetColorPageImage takes it as its second argument.
		const Twk::CPtr<Image::IImage> bw = file->GetPageImage( 0 );
		ReadAll( bw.Ptr() );
		ReadAll( file->GetColorPageImage( color, bw.Ptr() ).Ptr() );
		ReadAll( file->GetPageImage( preview ).Ptr() );
	}
}

void SingleFileRecognition( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CFile file( files->Single, Twk::CFile::modeRead );
		Image::CSingleFileBmpHeaders headers;
		Image::CLegacyDocumentTrailer trailer;
		benchmark::DoNotOptimize( Image::RecognizeSingleFileDocument( file, headers, trailer ) );
	}
}

void SingleFileHeader( benchmark::State& state )
{
	Twk::CFile file( files->Single, Twk::CFile::modeRead );
	Image::CSingleFileBmpHeaders headers;
	Image::CLegacyDocumentTrailer trailer;
	// Fills the headers and the trailer that ReadSingleFileDocumentHeader takes in each iteration,
	// so it must come before the loop.
	Image::RecognizeSingleFileDocument( file, headers, trailer );
	for( auto _ : state ) {
		const Twk::CPtr<IPropertySet> properties = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
		Image::CLegacyDocumentRecords records;
		benchmark::DoNotOptimize( Image::ReadSingleFileDocumentHeader( &file, headers, trailer, properties.Ptr(), records ) );
	}
}

// The page image (the mapped gray page) and the preview, each line read;
// recognition and header included, as the readers do them.
void SingleFilePages( benchmark::State& state )
{
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> image;
		Image::ReadLegacyDocumentPageImage( image, files->Single );
		ReadAll( image.Ptr() );
		Image::ReadLegacyDocumentPreview( image, files->Single );
		ReadAll( image.Ptr() );
	}
}

// The record entries of a converted document, the folder prepared first
// (each entry synced to disk).
void FolderRecords( benchmark::State& state )
{
	const Twk::CPtr<CBenchDocument> document( new CBenchDocument );
	document->Bind( files->Target );
	// Taken after Bind and before the file is opened, and held through the loop. Declared after
	// the document, it is destroyed first, while the document that gives the mutex still exists.
	Image::CDocumentFolderLock lock( document->FolderMutex() );
	// One conversion outside the timed loop prepares the folder that WriteRecords then writes to
	// again and again.
	document->OpenSingleFileDocument( files->Single, true, false, false, false );
	for( auto _ : state ) {
		document->WriteRecords();
	}
}

// Times the whole path with a new document in each iteration: binding, locking, converting and
// destroying. All iterations, of both forms, use the same target folder.
void Conversion( benchmark::State& state, bool tiff )
{
	for( auto _ : state ) {
		const Twk::CPtr<CBenchDocument> document( new CBenchDocument );
		document->Bind( files->Target );
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		const bool converted = tiff ? document->OpenTiffDocument( files->Tiff, true, false, false, false )
									: document->OpenSingleFileDocument( files->Single, true, false, false, false );
		// A refused file would otherwise pass for a very fast conversion.
		if( !converted ) {
			state.SkipWithError( "not converted" );
		}
	}
}

void TiffConversion( benchmark::State& state )
{
	Conversion( state, true );
}

void SingleFileConversion( benchmark::State& state )
{
	Conversion( state, false );
}

} // namespace

// Registration happens during static initialisation, before main, when files is still null; the
// functions touch it only once they are run.
BENCHMARK( TiffRecognition )->Unit( benchmark::kMillisecond );
BENCHMARK( TiffHeader )->Unit( benchmark::kMillisecond );
BENCHMARK( TiffPages )->Unit( benchmark::kMillisecond );
BENCHMARK( TiffConversion )->Unit( benchmark::kMillisecond );
BENCHMARK( SingleFileRecognition )->Unit( benchmark::kMillisecond );
BENCHMARK( SingleFileHeader )->Unit( benchmark::kMillisecond );
BENCHMARK( SingleFilePages )->Unit( benchmark::kMillisecond );
BENCHMARK( SingleFileConversion )->Unit( benchmark::kMillisecond );
BENCHMARK( FolderRecords )->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			files = MakeFiles();
			return true;
		},
		[] {
			if( files != nullptr ) {
				// The tree goes first, since its path is held in files. The null test covers an
				// end without made files.
				Twk::FileSystem::RemoveDirectoryTree( files->Folder );
			}
			files.reset();
		} );
}
