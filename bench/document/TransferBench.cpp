// A document made from a rendered 300-dpi A4 text page in colour (blue ink on
// cream paper, BMP components, a preview) in the temporary root, handed to a
// second process in the inline and the shared form: the time is split into
// storing the record, carrying it through a pipe and loading it into an open
// document in the other process. Beside it, the folder copied file by file
// into a new folder (the bytes a transfer must move, without a record).
// Both forms and the copy are checked to give the source's pages first.
#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "bench/support/BenchMain.h"
#include "bench/support/DocumentPages.h"
#include "tests/support/ProcessSupport.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Twk::CPtr;
using namespace Image;

using BenchSupport::Require;

int64_t Now()
{
	timespec now;
	::clock_gettime( CLOCK_MONOTONIC, &now );
	return int64_t{ now.tv_sec } * 1000000000 + now.tv_nsec;
}

// A digest of every row of the document's pages.
uint64_t PageDigest( IImageDocument& document )
{
	uint64_t digest = 1469598103934665603u;
	for( const CPtr<IImage>& page : { document.GetColorImage(), document.GetGrayImage(), document.GetPreviewImage() } ) {
		if( page == nullptr ) {
			digest = digest * 31 + 7;
			continue;
		}
		const int width = page->GetImageInfo()->GetWidth();
		const int height = page->GetImageInfo()->GetHeight();
		const size_t bytes = static_cast<size_t>( width ) * ( page->GetColorType() == ICT_Color ? 3 : 1 );
		const auto mix = [&]( const void* line ) {
			const auto* row = static_cast<const uint8_t*>( line );
			for( size_t i = 0; i < bytes; i++ ) {
				digest = ( digest ^ row[i] ) * 1099511628211u;
			}
		};
		if( page->GetColorType() == ICT_Color ) {
			const auto reader = GetTypedImageReader<CRGBColor>( page.Ptr() );
			for( int y = 0; y < height; y++ ) {
				mix( reader->GetLine( y ) );
				reader->ReleaseLine( y );
			}
		} else {
			const auto reader = GetTypedImageReader<CGrayColor>( page.Ptr() );
			for( int y = 0; y < height; y++ ) {
				mix( reader->GetLine( y ) );
				reader->ReleaseLine( y );
			}
		}
	}
	return digest;
}

// What the reading process answers for one record: when it had received the
// record, when the document was open, and (asked for) the pages' digest.
struct CAnswer {
	int64_t Received = 0;
	int64_t Loaded = 0;
	uint64_t Digest = 0;
};

// The second process: loads each record it is sent (kind, flag for a
// digest, length, bytes) and answers its times.
class CReader {
public:
	CReader()
	{
		int request[2];
		int answer[2];
		Require( ::pipe( request ) == 0 && ::pipe( answer ) == 0, "pipes" );
		pid = ::fork();
		if( pid == 0 ) {
			::close( request[1] );
			::close( answer[0] );
			Serve( request[0], answer[1] );
			::_exit( 0 );
		}
		::close( request[0] );
		::close( answer[1] );
		toReader = request[1];
		fromReader = answer[0];
	}
	~CReader()
	{
		::close( toReader );
		::close( fromReader );
		::waitpid( pid, nullptr, 0 );
	}

	// Sends the record; answers the reader's times.
	CAnswer Send( const std::vector<uint8_t>& record, bool shared, bool digest, int64_t& sent )
	{
		const uint64_t head[3] = { shared ? 1u : 0u, digest ? 1u : 0u, record.size() };
		sent = Now();
		Require( TestSupport::WriteFully( toReader, head, sizeof( head ) ) && TestSupport::WriteFully( toReader, record.data(), record.size() ), "sent" );
		CAnswer answer;
		Require( TestSupport::ReadFully( fromReader, &answer, sizeof( answer ) ), "answer" );
		return answer;
	}

private:
	pid_t pid = -1;
	int toReader = -1;
	int fromReader = -1;

	static void Serve( int in, int out )
	{
		std::vector<uint8_t> bytes;
		for( ;; ) {
			uint64_t head[3];
			if( !TestSupport::ReadFully( in, head, sizeof( head ) ) ) {
				return;
			}
			bytes.resize( head[2] );
			if( !TestSupport::ReadFully( in, bytes.data(), bytes.size() ) ) {
				return;
			}
			CAnswer answer;
			answer.Received = Now();
			CPtr<IImageDocument> document;
			{
				Twk::CMemoryFile file( std::move( bytes ) );
				Twk::CArchive archive( file, Twk::CArchive::load );
				if( head[0] != 0 ) {
					GetImageServices()->SerializeImageDocumentShared( archive, document );
				} else {
					GetImageServices()->SerializeImageDocument( archive, document );
				}
				answer.Loaded = Now();
				bytes = file.DetachBytes();
			}
			if( head[1] != 0 ) {
				answer.Digest = PageDigest( *document );
			}
			document.Release();
			if( !TestSupport::WriteFully( out, &answer, sizeof( answer ) ) ) {
				return;
			}
		}
	}
};

struct CSource {
	CPtr<CImageDocumentImpl> Document;
	uint64_t Digest = 0;
	std::unique_ptr<CReader> Reader;

	CSource()
	{
		const CPtr<IImage> page = BenchSupport::RenderedColorPage();
		const CPtr<CCreateDocumentMode> mode = BenchSupport::PreviewDocumentMode();
		Document = new CImageDocumentImpl;
		Document->CreateFromImage( page.Ptr(), nullptr, mode.Ptr(), Twk::CUnicodeString(), nullptr, false, false, false );
		Document->GetBlackWhiteImage();
		Require( Twk::FileSystem::IsVirtualObject( Document->GetFolderPath() ), "temporary folder" );
		Digest = PageDigest( *Document );
		// Forked once the document exists: the reader shares nothing with it
		// but the records it is sent.
		Reader = std::make_unique<CReader>();
	}
};

std::unique_ptr<CSource> source;

std::vector<uint8_t> Store( bool shared )
{
	Twk::CMemoryFile file;
	{
		Twk::CArchive archive( file, Twk::CArchive::store );
		CPtr<IImageDocument> document( source->Document.Ptr() );
		if( shared ) {
			GetImageServices()->SerializeImageDocumentShared( archive, document );
		} else {
			GetImageServices()->SerializeImageDocument( archive, document );
		}
	}
	return file.DetachBytes();
}

void BM_Transfer( benchmark::State& state )
{
	const bool shared = state.range( 0 ) != 0;
	double storing = 0;
	double carrying = 0;
	double loading = 0;
	size_t bytes = 0;
	for( auto _ : state ) {
		const int64_t start = Now();
		const std::vector<uint8_t> record = Store( shared );
		const int64_t stored = Now();
		int64_t sent = 0;
		const CAnswer answer = source->Reader->Send( record, shared, false, sent );
		storing += double( stored - start );
		carrying += double( answer.Received - sent );
		loading += double( answer.Loaded - answer.Received );
		bytes = record.size();
		state.SetIterationTime( double( answer.Loaded - start ) / 1e9 );
	}
	const double n = static_cast<double>( state.iterations() );
	state.counters["store ms"] = storing / n / 1e6;
	state.counters["carry ms"] = carrying / n / 1e6;
	state.counters["load ms"] = loading / n / 1e6;
	state.counters["record MB"] = static_cast<double>( bytes ) / 1e6;
	state.SetLabel( shared ? "shared" : "inline" );
}
BENCHMARK( BM_Transfer )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->UseManualTime();

// The folder's files copied one by one into a new folder of the temporary root.
void CopyFolder( const std::filesystem::path& from, const std::filesystem::path& to )
{
	std::filesystem::create_directory( to );
	for( const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator( from ) ) {
		std::filesystem::copy_file( entry.path(), to / entry.path().filename() );
	}
}

void BM_CopyFolderFiles( benchmark::State& state )
{
	const std::filesystem::path from( source->Document->GetFolderPath().ToUtf8() );
	const std::filesystem::path to( Twk::FileSystem::CreateTemporaryDirectory().ToUtf8() + ".copy" );
	for( auto _ : state ) {
		CopyFolder( from, to );
		state.PauseTiming();
		std::filesystem::remove_all( to );
		state.ResumeTiming();
	}
	state.SetLabel( "file by file" );
}
BENCHMARK( BM_CopyFolderFiles )->Unit( benchmark::kMillisecond )->UseRealTime();

bool Prepare()
{
	source = std::make_unique<CSource>();
	for( const bool shared : { false, true } ) {
		int64_t sent = 0;
		Require( source->Reader->Send( Store( shared ), shared, true, sent ).Digest == source->Digest, shared ? "shared pages" : "inline pages" );
	}
	const std::filesystem::path copy( Twk::FileSystem::CreateTemporaryDirectory().ToUtf8() + ".check" );
	CopyFolder( source->Document->GetFolderPath().ToUtf8(), copy );
	{
		CPtr<CImageDocumentImpl> opened( new CImageDocumentImpl );
		Require( opened->OpenFolder( Twk::CUnicodeString::FromUtf8( copy.string() ), false ) && PageDigest( *opened ) == source->Digest,
			"copied pages" );
	}
	std::filesystem::remove_all( copy );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { source.reset(); } );
}
