// Undoable edits of a document made from a rendered 300-dpi A4 text page in
// colour (blue ink on cream paper, BMP components, a preview), opened from
// its folder: one ApplyModification (a cut inside the page margins and a
// paint region over the heading), then one RotateOrMirror, the document made
// from the result (materialisation), and both edits undone. The time splits
// by step through the step clock (history clone, modification, rotation,
// materialisation and its creation steps, notifications, history). Beside it
// the same modification of the document's colour page through the image
// services alone. Every row of each result is read; the undoable result and
// the services' one are checked equal first.
#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/ImageModification.h"
#include "image/document/UndoableImageDocument.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"
#include "bench/support/BenchMain.h"
#include "bench/support/DocumentPages.h"
#include "bench/support/CreationStepClock.h"
#include "tests/support/PlainUndoManager.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Twk::CPtr;
using namespace Image;

using BenchSupport::CStepClock;
using BenchSupport::Require;

// A listener that only counts, as a host's would be told.
class CCountingListener : public IUndoableImageDocumentNotification {
public:
	int Count = 0;
	void BeforeDocumentChange( IUndoableImageDocument* ) override { Count++; }
	void AfterDocumentChange( IUndoableImageDocument* ) override { Count++; }
	void BeforeModification( IUndoableImageDocument*, IImageModification* ) override { Count++; }
	void AfterModification( IUndoableImageDocument*, IImageModification* ) override { Count++; }
	void BeforeRotateOrMirror( IUndoableImageDocument*, int ) override { Count++; }
	void AfterRotateOrMirror( IUndoableImageDocument*, int ) override { Count++; }
	void BeforeResolutionChange( IUndoableImageDocument*, int ) override { Count++; }
	void AfterResolutionChange( IUndoableImageDocument*, int ) override { Count++; }
};

struct CSource {
	std::string Folder;
	CPtr<IImage> Page;
	CPtr<CImageDocumentImpl> Document;
	CPtr<IImageModification> Modification;

	CSource()
	{
		Page = BenchSupport::RenderedColorPage();
		Folder = BenchSupport::MakeBenchFolder( "undoable-document" );
		const CPtr<CCreateDocumentMode> mode = BenchSupport::PreviewDocumentMode();
		{
			const CPtr<CImageDocumentImpl> made( new CImageDocumentImpl );
			made->CreateFromImage( Page.Ptr(), nullptr, mode.Ptr(), Home(), nullptr, false, false, false );
			made->GetBlackWhiteImage();
		}
		Document = new CImageDocumentImpl;
		Require( Document->OpenFolder( Home(), false ), "home document" );
		Modification = Twk::CreateObject<IImageModification>( u"Image.ImageModification" );
		const int width = Page->GetImageInfo()->GetWidth();
		const int height = Page->GetImageInfo()->GetHeight();
		Modification->GetCutRegion()->AssignRect( Twk::CRect( 120, 150, width - 120, height - 150 ) );
		const CPtr<IRegion> heading = Twk::CreateObject<IRegion>( u"Image.Region" );
		heading->AssignRect( Twk::CRect( 200, 200, width - 200, 420 ) );
		Modification->GetPaintRegions()->Add( heading.Ptr(), BlankImageColorFromColorRef( 0x00C0E0F0 ) );
	}
	~CSource()
	{
		Document.Release();
		Twk::FileSystem::RemoveDirectoryTree( Twk::CUnicodeString::FromUtf8( Folder ) );
	}
	Twk::CUnicodeString Home() const { return Twk::CUnicodeString::FromUtf8( Folder + "/home" ); }
};

std::unique_ptr<CSource> source;

uint64_t ReadRows( IImage* image )
{
	uint64_t sum = 0;
	const CPtr<IRGBImageReader> reader = GetRGBImageReader( image );
	const int width = image->GetImageInfo()->GetWidth();
	for( int y = 0; y < image->GetImageInfo()->GetHeight(); y++ ) {
		const CRGBColor* line = reader->GetLine( y );
		for( int x = 0; x < width; x++ ) {
			sum = sum * 31 + line[x].Blue + 7u * line[x].Green + 13u * line[x].Red;
		}
		reader->ReleaseLine( y );
	}
	return sum;
}

struct COpened {
	CPtr<IUndoableImageDocument> Document;
	CPtr<TestSupport::CPlainUndoManager> Manager;
	CCountingListener Listener;

	COpened() :
		Document( Twk::CreateObject<IUndoableImageDocument>( u"Image.ImageDocumentUndoable" ) ),
		Manager( new TestSupport::CPlainUndoManager )
	{
		Document->Open( source->Document.Ptr(), Twk::CSize( 200, 280 ), false, Twk::CUnicodeString() );
		Document->SetUndoManager( Manager.Ptr() );
		dynamic_cast<INotifySource<IUndoableImageDocumentNotification>&>( *Document ).Advise( &Listener, 0 );
	}
	~COpened() { dynamic_cast<INotifySource<IUndoableImageDocumentNotification>&>( *Document ).Unadvise( &Listener ); }
};

uint64_t FacadeModification()
{
	CPtr<IImage> result;
	CPtr<ICoordinatesConverter> converter;
	GetImageServices()->ApplyImageModification( source->Document->GetColorImage().Ptr(), nullptr, source->Modification.Ptr(), 2, result, converter );
	return ReadRows( result.Ptr() );
}

void BM_FacadeModification( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FacadeModification() );
	}
	state.SetLabel( "ApplyImageModification, rows read" );
}
BENCHMARK( BM_FacadeModification )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

// 0: the modification alone, rows read, undone; 1: the modification, the
// quarter turn, rows read, materialisation, both undone.
void BM_Undoable( benchmark::State& state )
{
	const bool sequence = state.range( 0 ) != 0;
	CStepClock clock;
	for( auto _ : state ) {
		state.PauseTiming();
		auto opened = std::make_unique<COpened>();
		state.ResumeTiming();
		SetCreationStepClock( &clock );
		clock.Start();
		opened->Document->ApplyModification( source->Modification.Ptr() );
		if( sequence ) {
			opened->Document->RotateOrMirror( 0 );
		}
		benchmark::DoNotOptimize( ReadRows( opened->Document->GetColorImage().Ptr() ) );
		clock.StepDone( "rows read" );
		if( sequence ) {
			opened->Document->GetDocument();
			opened->Manager->Undo();
		}
		opened->Manager->Undo();
		SetCreationStepClock( nullptr );
		state.PauseTiming();
		opened.reset();
		state.ResumeTiming();
	}
	for( const auto& [step, seconds] : clock.Seconds ) {
		state.counters[step + " ms"] = benchmark::Counter( seconds * 1000 / static_cast<double>( state.iterations() ) );
	}
	state.SetLabel( sequence ? "modification, quarter turn, materialisation, two undos" : "modification, undo" );
}
BENCHMARK( BM_Undoable )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->UseRealTime();

bool Prepare()
{
	source = std::make_unique<CSource>();
	COpened opened;
	opened.Document->ApplyModification( source->Modification.Ptr() );
	Require( ReadRows( opened.Document->GetColorImage().Ptr() ) == FacadeModification(), "modified page" );
	Require( opened.Listener.Count == 2, "notifications" );
	opened.Manager->Undo();
	Require( !opened.Document->IsModified() || opened.Manager->GetRedoCount() == 1, "undo" );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { source.reset(); } );
}
