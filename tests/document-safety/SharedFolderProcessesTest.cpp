// Eight processes of four threads on one home folder: reads (a new object's
// gray and black-white pages and objects), edits (of one object each process
// shares between its threads, taken anew when another save left it stale)
// and saves of new pages of two sizes through the undoable document. Every
// save completes, every pair read comes from one save, the folder ends
// holding a completed save, whole; nothing crashes or waits for ever.
#include "tests/document-safety/SafetyFixture.h"

#include "tests/support/ProcessSupport.h"

#include "image/document/UndoableImageDocument.h"
#include "image/model/ImagesCreator.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/RleStroke.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace SafetyFixtures;
using DocumentFixtures::CTestAuxiliaryData;
namespace FS = Twk::FileSystem;

constexpr int Processes = 8;
constexpr int Threads = 4;
constexpr int OperationsPerProcess = 1000;
constexpr int IdBits = 16;
constexpr int Block = 12;

// Pages of two sizes, by the parity of their id, that carry the id in a grid
// of 4 x 4 blocks (black for a one), read back from the gray page and from
// any black-white page made of it.
CSize PageSize( int id )
{
	return id % 2 == 0 ? CSize( 96, 64 ) : CSize( 64, 96 );
}

CPtr<Image::IImage> IdPage( int id )
{
	const CSize size = PageSize( id );
	const CPtr<Image::IImage> page = Image::GetImagesCreator()->CreateMemoryImage( size.cx, size.cy, 300, Image::ICT_Gray, 4 );
	const auto writer = Image::GetTypedImageWriter<Image::CGrayColor>( page.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		Image::CGrayColor* row = writer->GetLineBuffer( y );
		for( int x = 0; x < size.cx; x++ ) {
			const int column = ( x - 4 ) / Block;
			const int line = ( y - 4 ) / Block;
			const bool inGrid = x >= 4 && y >= 4 && column < 4 && line < 4;
			// Gray pages hold ink density: 255 is black.
			row[x] = inGrid && ( ( id >> ( line * 4 + column ) ) & 1 ) != 0 ? 255 : 0;
		}
		writer->ReleaseLine( y );
	}
	return page;
}

bool IsBlack( Image::IImage* page, int x, int y )
{
	if( page->GetColorType() == Image::ICT_Gray ) {
		const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( page );
		const bool black = reader->GetLine( y )[x] > 128;
		reader->ReleaseLine( y );
		return black;
	}
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( page );
	bool black = false;
	for( const Image::CRleStroke* run = reader->GetLine( y ); !( *run == Image::RleTerminator ); run++ ) {
		black = black || ( run->Start <= x && x < run->End );
	}
	reader->ReleaseLine( y );
	return black;
}

// The id a page carries, -1 when its size is of no page of that id.
int ReadId( Image::IImage* page )
{
	const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
	int id = 0;
	for( int bit = 0; bit < IdBits; bit++ ) {
		if( IsBlack( page, 4 + ( bit % 4 ) * Block + Block / 2, 4 + ( bit / 4 ) * Block + Block / 2 ) ) {
			id |= 1 << bit;
		}
	}
	return PageSize( id ) == CSize( info->GetWidth(), info->GetHeight() ) ? id : -1;
}

int SaveId( int process, int thread, int k )
{
	return 1 + ( process * Threads + thread ) * OperationsPerProcess + k;
}

bool IsStale( const Twk::CCheckError& error )
{
	return error.ErrorId() == Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE;
}

// What one process saw, as lines: "saved <id>", "read <gray id> <black-white
// id>", "stale", "error <text>".
struct CProcessLog {
	std::mutex Lock;
	std::vector<std::string> Lines;

	void Add( const std::string& line )
	{
		const std::lock_guard<std::mutex> guard( Lock );
		Lines.push_back( line );
	}
};

void Read( const CUnicodeString& home, CProcessLog& log )
{
	const CPtr<CCreationDocument> document = CreationFixtures::OpenDocument( home );
	if( document == nullptr ) {
		log.Add( "error refused" );
		return;
	}
	try {
		const int gray = ReadId( document->GetGrayImage().Ptr() );
		const int blackWhite = ReadId( document->GetBlackWhiteImage().Ptr() );
		Twk::CArray<CUnicodeString> names;
		document->GetAuxObjectNames( names );
		for( const CUnicodeString& name : names ) {
			document->GetAuxObject( name );
		}
		log.Add( "read " + std::to_string( gray ) + " " + std::to_string( blackWhite ) );
	} catch( const Twk::CCheckError& error ) {
		log.Add( IsStale( error ) ? "stale" : std::string( "error " ) + error.what() );
	}
}

// The process's shared editor, opened anew once another save left it stale.
class CSharedEditor {
public:
	explicit CSharedEditor( const CUnicodeString& home ) : home( home ) {}

	void Edit( int process, int k, CProcessLog& log )
	{
		CPtr<CCreationDocument> document = Current();
		if( document == nullptr ) {
			log.Add( "error refused" );
			return;
		}
		try {
			Twk::CSize page;
			document->GetImageSize( page, 2 );
			if( k % 2 == 0 ) {
				document->SetAuxObject( CUnicodeString::FromUtf8( "layer" + std::to_string( process ) ), Layer( page, k ).Ptr() );
			} else {
				document->SetValue( u"edit", Layer( page, k ).Ptr() );
			}
		} catch( const Twk::CCheckError& error ) {
			if( !IsStale( error ) ) {
				log.Add( std::string( "error " ) + error.what() );
				return;
			}
			log.Add( "stale" );
			const std::lock_guard<std::mutex> guard( lock );
			if( editor == document ) {
				editor = CreationFixtures::OpenDocument( home );
			}
		}
	}

private:
	const CUnicodeString home;
	std::mutex lock;
	CPtr<CCreationDocument> editor;

	CPtr<CCreationDocument> Current()
	{
		const std::lock_guard<std::mutex> guard( lock );
		if( editor == nullptr ) {
			editor = CreationFixtures::OpenDocument( home );
		}
		return editor;
	}
};

// The home document may be replaced between its opening and the undoable
// document's: a stale one is refused there. The save itself always completes.
void Save( const CUnicodeString& home, int id, CProcessLog& log )
{
	const CPtr<Image::IUndoableImageDocument> undoable = Twk::CreateObject<Image::IUndoableImageDocument>( u"Image.ImageDocumentUndoable" );
	try {
		undoable->Open( CreationFixtures::OpenDocument( home ).Ptr(), CSize( 40, 40 ), false, CUnicodeString() );
	} catch( const Twk::CCheckError& error ) {
		log.Add( IsStale( error ) ? "stale" : std::string( "error open " ) + error.what() );
		return;
	}
	try {
		undoable->SetImage( IdPage( id ).Ptr(), nullptr );
		undoable->Save();
		log.Add( "saved " + std::to_string( id ) );
	} catch( const std::exception& error ) {
		log.Add( std::string( "error save " ) + error.what() );
	}
}

int RunProcess( const CUnicodeString& home, int process, const std::string& logPath )
{
	::alarm( 300 );  // a deadlock ends by SIGALRM
	CProcessLog log;
	CSharedEditor editor( home );
	std::vector<std::thread> threads;
	for( int t = 0; t < Threads; t++ ) {
		threads.emplace_back( [&, t] {
			std::mt19937 random( static_cast<unsigned>( 100 * process + t ) );
			for( int k = 0; k < OperationsPerProcess / Threads; k++ ) {
				const int choice = std::uniform_int_distribution<int>( 0, 3 )( random );
				if( choice <= 1 ) {
					Read( home, log );
				} else if( choice == 2 ) {
					editor.Edit( process, k, log );
				} else {
					Save( home, SaveId( process, t, k ), log );
				}
			}
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	std::ofstream file( logPath );
	for( const std::string& line : log.Lines ) {
		file << line << "\n";
	}
	return file.good() ? 0 : 1;
}

TEST( SharedFolderProcessesTest, EightProcessesOfFourThreadsReadEditAndSaveOneFolder )
{
	const DocumentFixtures::CGivenFolder base = DocumentFixtures::CGivenFolder::InMemory();
	const CUnicodeString home = base / u"home";
	CreationFixtures::CreateDocument( IdPage( 0 ).Ptr(), CreationFixtures::PlainMode().Ptr(), home );
	ASSERT_EQ( ReadId( CreationFixtures::OpenDocument( home )->GetBlackWhiteImage().Ptr() ), 0 );
	const auto logPath = [&]( int p ) { return ( base / CUnicodeString::FromUtf8( "log" + std::to_string( p ) ) ).ToUtf8(); };
	std::vector<pid_t> children;
	for( int p = 0; p < Processes; p++ ) {
		children.push_back( TestSupport::StartChildProcess( [&, p] { return RunProcess( home, p, logPath( p ) ); } ) );
	}
	for( const pid_t child : children ) {
		const int status = TestSupport::WaitChildProcess( child );
		EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
	}

	std::set<int> saved = { 0 };
	int reads = 0;
	int stale = 0;
	for( int p = 0; p < Processes; p++ ) {
		std::ifstream file( logPath( p ) );
		for( std::string line; std::getline( file, line ); ) {
			std::istringstream words( line );
			std::string kind;
			words >> kind;
			if( kind == "saved" ) {
				int id = 0;
				words >> id;
				saved.insert( id );
			} else if( kind == "read" ) {
				int gray = 0;
				int blackWhite = 0;
				words >> gray >> blackWhite;
				reads++;
				EXPECT_TRUE( gray >= 0 && gray == blackWhite ) << line;
			} else if( kind == "stale" ) {
				stale++;
			} else {
				ADD_FAILURE() << "process " << p << ": " << line;
			}
		}
	}
	std::cout << saved.size() - 1 << " saves, " << reads << " reads, " << stale << " stale objects refused" << std::endl;
	EXPECT_GT( saved.size(), 1u );
	EXPECT_GT( reads, 0 );
	// The folder holds a completed save, whole.
	const CPtr<CCreationDocument> final = CreationFixtures::OpenDocument( home );
	ASSERT_NE( final, nullptr );
	EXPECT_TRUE( final->IsConsistent() );
	const int id = ReadId( final->GetGrayImage().Ptr() );
	EXPECT_EQ( saved.count( id ), 1u ) << id;
	EXPECT_EQ( ReadId( final->GetBlackWhiteImage().Ptr() ), id );
	Twk::CArray<CUnicodeString> names;
	final->GetAuxObjectNames( names );
	for( const CUnicodeString& name : names ) {
		EXPECT_NE( final->GetAuxObject( name ), nullptr ) << name.ToUtf8();
	}
	for( const std::string& name : DocumentFixtures::FolderNames( base.Path() ) ) {
		EXPECT_FALSE( name.ends_with( ".saving" ) ) << name;
	}
}

} // namespace
