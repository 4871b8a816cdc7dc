// Documents on full file systems: a writer stopped by a file-size limit
// leaves the version it started from; a black-white page that could not be
// stored leaves its object usable; on a small tmpfs (mounted in a private
// mount namespace where the system allows one) creation and a save through a
// full temporary folder raise the disk-full file error, never a fault on a
// mapped page, and leave nothing behind.
#include "tests/document-safety/SafetyFixture.h"

#include "tests/support/ProcessSupport.h"

#include "image/document/UndoableImageDocument.h"
#include "image/module/StaticTables.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using namespace SafetyFixtures;
namespace FS = Twk::FileSystem;

// Exit codes of the children.
constexpr int Completed = 0;
constexpr int RaisedFileError = 1;
constexpr int RaisedOtherError = 2;
constexpr int NoTmpfs = 77;

// Writes to files beyond the limit fail with EFBIG instead of ending the
// process.
void LimitFileSize( rlim_t bytes )
{
	::signal( SIGXFSZ, SIG_IGN );
	rlimit limit{};
	::getrlimit( RLIMIT_FSIZE, &limit );
	limit.rlim_cur = bytes;
	::setrlimit( RLIMIT_FSIZE, &limit );
}

void LiftFileSizeLimit()
{
	rlimit limit{};
	::getrlimit( RLIMIT_FSIZE, &limit );
	limit.rlim_cur = limit.rlim_max;
	::setrlimit( RLIMIT_FSIZE, &limit );
}

// The work's code: Completed, or the file error with the given errno.
template<class TWork>
int FileErrorCode( int expectedError, TWork&& work )
{
	try {
		work();
		return Completed;
	} catch( const Twk::CFileException& error ) {
		return error.ErrorCode() == expectedError ? RaisedFileError : RaisedOtherError;
	} catch( ... ) {
		return RaisedOtherError;
	}
}

TEST( FullFileSystemTest, AWriterStoppedByAFileSizeLimitLeavesTheOldVersion )
{
	const CVersionFolders folders;
	folders.MakeTemplates( FirstSweptVersion + WriterCount - 1 );
	for( int version = FirstSweptVersion; version < FirstSweptVersion + WriterCount; version++ ) {
		const int writer = version % WriterCount;
		SCOPED_TRACE( WriterName( writer ) );
		PrepareWriter( folders.Work, version );
		folders.Restore( version );
		// Room for the records, none for a page component or an object file.
		const rlim_t limit = writer == W_ObjectReplaced ? 40 : 2048;
		EXPECT_EQ( TestSupport::InChildProcess( [&] {
			LimitFileSize( limit );
			return FileErrorCode( EFBIG, [&] { RunWriter( folders.Document, folders.Work, version ); } );
		} ),
			RaisedFileError );
		EXPECT_EQ( OutcomeName( ClassifyFolder( folders.Document, version ) ), std::string( "old" ) );
		for( const std::string& name : DocumentFixtures::FolderNames( folders.Base.Path() ) ) {
			EXPECT_FALSE( name.ends_with( ".saving" ) ) << name;
		}
	}
}

TEST( FullFileSystemTest, ABlackWhitePageThatCouldNotBeStoredLeavesTheObjectUsable )
{
	const DocumentFixtures::CGivenFolder folder;
	CreationFixtures::CreateDocument( StorageFixtures::RandomGrayPage( 48, 40, 3 ).Ptr(), CreationFixtures::PlainMode().Ptr(), folder.Path() );
	const int code = TestSupport::InChildProcess( [&] {
		const CPtr<CCreationDocument> document = CreationFixtures::OpenDocument( folder.Path() );
		if( document == nullptr ) {
			return 10;
		}
		LimitFileSize( 64 );
		if( FileErrorCode( EFBIG, [&] { document->GetBlackWhiteImage(); } ) != RaisedFileError ) {
			return 11;
		}
		if( FileErrorCode( EFBIG, [&] { document->Commit(); } ) != RaisedFileError ) {
			return 12;
		}
		LiftFileSizeLimit();
		if( FileErrorCode( 0, [&] { document->GetBlackWhiteImage(); } ) != Completed ) {
			return 13;
		}
		return FileErrorCode( 0, [&] { document->Commit(); } ) == Completed ? 0 : 14;
	} );
	EXPECT_EQ( code, 0 );
	const CPtr<CCreationDocument> reader = CreationFixtures::OpenDocument( folder.Path() );
	ASSERT_NE( reader, nullptr );
	EXPECT_TRUE( reader->HasBlackWhiteEntry() );
}

bool WriteText( const char* path, const std::string& text )
{
	const int fd = ::open( path, O_WRONLY | O_CLOEXEC );
	const bool written = fd >= 0 && ::write( fd, text.data(), text.size() ) == static_cast<ssize_t>( text.size() );
	if( fd >= 0 ) {
		::close( fd );
	}
	return written;
}

// In a child: a private mount namespace (as root, or in a user namespace of
// its own) with a tmpfs of the size at the folder; false when the system
// allows neither.
bool MountSmallTmpfs( const std::string& folder, const std::string& size )
{
	if( ::unshare( CLONE_NEWNS ) != 0 ) {
		const uid_t uid = ::geteuid();
		const gid_t gid = ::getegid();
		if( ::unshare( CLONE_NEWUSER | CLONE_NEWNS ) != 0 || !WriteText( "/proc/self/setgroups", "deny" )
			|| !WriteText( "/proc/self/uid_map", "0 " + std::to_string( uid ) + " 1" )
			|| !WriteText( "/proc/self/gid_map", "0 " + std::to_string( gid ) + " 1" ) ) {
			return false;
		}
	}
	return ::mount( nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr ) == 0
		&& ::mount( "tmpfs", folder.c_str(), "tmpfs", 0, ( "size=" + size + ",mode=0700" ).c_str() ) == 0;
}

uint64_t FreeBytes( const std::string& folder )
{
	struct statvfs info {};
	return ::statvfs( folder.c_str(), &info ) == 0 ? uint64_t{ info.f_bavail } * info.f_frsize : 0;
}

// A page whose gray component (64 KiB) does not fit the tmpfs beside the
// records.
CPtr<Image::IImage> LargePage()
{
	return StorageFixtures::RandomGrayPage( 256, 256, 9 );
}

TEST( FullFileSystemTest, CreationOnAFullTmpfsRaisesTheDiskFullErrorAndLeavesNothing )
{
	const DocumentFixtures::CGivenFolder base;
	const CUnicodeString mounted = base / u"small";
	FS::CreateDirectory( mounted );
	const CUnicodeString home = base / u"home";
	CreationFixtures::CreateDocument( StorageFixtures::RandomGrayPage( 48, 40, 4 ).Ptr(), CreationFixtures::PlainMode().Ptr(), home );
	const int code = TestSupport::InChildProcess( [&]() -> int {
		const std::string root = mounted.ToUtf8();
		if( !MountSmallTmpfs( root, "48k" ) ) {
			return NoTmpfs;
		}
		// A new document in the full file system.
		const uint64_t free = FreeBytes( root );
		const CUnicodeString folder = FS::Merge( mounted, u"doc" );
		if( FileErrorCode( ENOSPC, [&] { CreationFixtures::CreateDocument( LargePage().Ptr(), CreationFixtures::PlainMode().Ptr(), folder ); } )
			!= RaisedFileError ) {
			return 20;
		}
		for( const std::string& name : DocumentFixtures::FolderNames( folder ) ) {
			if( Image::CImageDocumentImpl::IsTemporaryFileName( CUnicodeString::FromUtf8( name ) ) || name == "parameters.vxdat"
				|| name == "grayComponent.vxdat" ) {
				return 21;
			}
		}
		FS::RemoveDirectoryTree( folder );
		if( FreeBytes( root ) != free ) {
			return 22;
		}
		// A save whose materialised document goes to the full file system.
		const CPtr<Image::IUndoableImageDocument> undoable =
			Twk::CreateObject<Image::IUndoableImageDocument>( u"Image.ImageDocumentUndoable" );
		const CPtr<CCreationDocument> opened = CreationFixtures::OpenDocument( home );
		undoable->Open( opened.Ptr(), CSize( 40, 40 ), true, mounted );
		undoable->SetImage( LargePage().Ptr(), nullptr );
		if( FileErrorCode( ENOSPC, [&] { undoable->Save(); } ) != RaisedFileError ) {
			return 23;
		}
		return DocumentFixtures::FolderNames( mounted ).empty() && FreeBytes( root ) == free ? 0 : 24;
	} );
	if( code == NoTmpfs ) {
		GTEST_SKIP() << "no private tmpfs can be mounted here: it needs root or user namespaces";
	}
	EXPECT_EQ( code, 0 );
	const CPtr<CCreationDocument> reopened = CreationFixtures::OpenDocument( home );
	ASSERT_NE( reopened, nullptr );
	EXPECT_TRUE( StorageFixtures::SamePixels( StorageFixtures::RandomGrayPage( 48, 40, 4 ).Ptr(), reopened->GetGrayImage().Ptr() ) );
}

} // namespace
