// Copies of a document made from a rendered 300-dpi A4 text page in colour
// (blue ink on cream paper, BMP components, a preview): CloneToFolder with
// flags 0, 1 and 2 and CreateWithImages with a new colour page, each into a
// folder of its own. The time is split by the copy's steps through the step
// clock: locking both folders, copying the files (and writing given pages),
// opening the copy, the new preview. The copies are checked against the
// source first.
#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "bench/support/BenchMain.h"
#include "bench/support/DocumentPages.h"
#include "bench/support/CreationStepClock.h"

#include "framework/FileSystem.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using Twk::CPtr;
using namespace Image;

using BenchSupport::Require;

using BenchSupport::CStepClock;

struct CSource {
	std::string Folder;
	CPtr<IImage> Page;
	CPtr<CImageDocumentImpl> Document;

	CSource()
	{
		Page = BenchSupport::RenderedColorPage();
		Folder = BenchSupport::MakeBenchFolder( "document-operations" );
		const CPtr<CCreateDocumentMode> mode = BenchSupport::PreviewDocumentMode();
		Document = new CImageDocumentImpl;
		Document->CreateFromImage( Page.Ptr(), nullptr, mode.Ptr(), Path( "source" ), nullptr, false, false, false );
		Document->GetBlackWhiteImage();
	}
	~CSource()
	{
		Document.Release();
		Twk::FileSystem::RemoveDirectoryTree( Twk::CUnicodeString::FromUtf8( Folder ) );
	}
	Twk::CUnicodeString Path( const std::string& name ) const { return Twk::CUnicodeString::FromUtf8( Folder + "/" + name ); }
};

std::unique_ptr<CSource> source;

// -1: CreateWithImages with the source's colour page; else the clone flags.
void Copy( int flags, CPtr<IImageDocument>& copy, const Twk::CUnicodeString& folder )
{
	if( flags < 0 ) {
		source->Document->CreateWithImages( copy, folder, source->Page.Ptr(), nullptr );
	} else {
		source->Document->CloneToFolder( copy, folder, flags );
	}
}

void BM_Copy( benchmark::State& state )
{
	const int flags = static_cast<int>( state.range( 0 ) );
	const Twk::CUnicodeString folder = source->Path( "copy" + std::to_string( flags ) );
	CStepClock clock;
	SetCreationStepClock( &clock );
	for( auto _ : state ) {
		CPtr<IImageDocument> copy;
		clock.Start();
		Copy( flags, copy, folder );
		benchmark::DoNotOptimize( copy.Ptr() );
	}
	SetCreationStepClock( nullptr );
	for( const auto& [step, seconds] : clock.Seconds ) {
		state.counters[step + " ms"] = benchmark::Counter( seconds * 1000 / static_cast<double>( state.iterations() ) );
	}
	state.SetLabel( flags < 0 ? "CreateWithImages" : "CloneToFolder flags " + std::to_string( flags ) );
}
BENCHMARK( BM_Copy )->Arg( 0 )->Arg( 1 )->Arg( 2 )->Arg( -1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

// Each copy opens again with the source's kind of pages and preview size.
bool Prepare()
{
	source = std::make_unique<CSource>();
	const TImageColorType kinds[] = { ICT_Color, ICT_Gray, ICT_BlackWhite, ICT_Color };
	const int flags[] = { 0, 1, 2, -1 };
	for( int i = 0; i < 4; i++ ) {
		CPtr<IImageDocument> copy;
		Copy( flags[i], copy, source->Path( "check" + std::to_string( i ) ) );
		Require( copy->GetColorImage()->GetColorType() == kinds[i], "colour type" );
		Require( copy->GetPreviewImage()->GetImageInfo()->GetWidth() == source->Document->GetPreviewImage()->GetImageInfo()->GetWidth(),
			"preview" );
		CPtr<CImageDocumentImpl> opened( new CImageDocumentImpl );
		Require( opened->OpenFolder( copy->GetFolderPath(), false ), "reopened" );
	}
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { source.reset(); } );
}
