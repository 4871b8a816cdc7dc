// Temporary files live in a private per-process root that shut-down removes;
// roots of dead processes are swept.
#include "framework/File.h"
#include "framework/FileMapping.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These tests check what the file helpers leave behind: permissions, files, folders, descriptors
// and mapped regions. The temporary root is state of the whole process, so the test that shuts the
// framework down starts it again for those after it. Sweeping is tried with a forked child that
// dies without cleaning up. The leak tests take a baseline count, make each allocation fail in
// turn, and compare the count after each run.
mode_t Permissions( const Twk::CUnicodeString& path )
{
	struct stat info;
	EXPECT_EQ( ::stat( path.ToUtf8().c_str(), &info ), 0 );
	// The mask drops the file-type bits, so a folder with mode 040700 compares equal to 0700.
	return info.st_mode & 0777;
}

TEST( FileSystemTest, TemporaryFilesArePrivateAndGoAtShutDown )
{
	// The path is taken before shut-down, because asking again after the restart gives a different
	// root.
	const Twk::CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
	EXPECT_EQ( Permissions( root ), 0700u );
	Twk::CUnicodeString kept;
	{
		Twk::CTemporaryFileName name;
		EXPECT_TRUE( name.Name().StartsWith( root ) );
		EXPECT_TRUE( name.Name().EndsWith( u".tmp" ) );
		Twk::CFile file( name.Name(), Twk::CFile::modeCreate | Twk::CFile::modeExclusive | Twk::CFile::modeReadWrite | Twk::CFile::modePrivate );
		file.Write( "x", 1 );
		EXPECT_EQ( Permissions( name.Name() ), 0600u );
		// An exclusive creation refuses a name that exists.
		Twk::CFile second;
		EXPECT_FALSE( second.TryOpen( name.Name(), Twk::CFile::modeCreate | Twk::CFile::modeExclusive | Twk::CFile::modeWrite ) );
	}
	{
		Twk::CTemporaryFileName name;
		Twk::CFile file( name.Name(), Twk::CFile::modeCreate | Twk::CFile::modeWrite | Twk::CFile::modePrivate );
		kept = name.Name();
		// Detaching stops the name's destructor from deleting the file, so it is still there for
		// shut-down to remove together with the root.
		name.Detach();
	}
	EXPECT_TRUE( Twk::FileSystem::FileExists( kept ) );
	Twk::ShutDown();
	EXPECT_FALSE( Twk::FileSystem::DirectoryExists( root ) );
	// Later tests in this process need the framework running again.
	Twk::StartUp();
	EXPECT_NE( Twk::FileSystem::GetVirtualRootDir(), root );
}

TEST( FileSystemTest, RootsOfDeadProcessesAreSwept )
{
	// The parent's root exists first: making it would sweep already.
	const Twk::CUnicodeString base = Twk::FileSystem::GetFolder( Twk::FileSystem::GetVirtualRootDir() );
	// Through this pipe the parent learns that the child's root exists.
	int ready[2];
	ASSERT_EQ( ::pipe( ready ), 0 );
	const pid_t child = ::fork();
	if( child == 0 ) {
		// The child makes its root, says so, and waits to be killed without
		// shutting down.
		Twk::FileSystem::GetVirtualRootDir();
		const char byte = 1;
		[[maybe_unused]] const ssize_t written = ::write( ready[1], &byte, 1 );
		for( ;; ) {
			::pause();
		}
	}
	char byte = 0;
	// The read blocks until the child has written its byte. Without it the parent could count
	// before the root was made and find 0.
	ASSERT_EQ( ::read( ready[0], &byte, 1 ), 1 );
	::close( ready[0] );
	::close( ready[1] );
	// The closing dot keeps process 12 from matching a root of process 123.
	const std::string prefix = "twk." + std::to_string( child ) + ".";
	auto childRoots = [&] {
		int count = 0;
		for( const auto& name : Twk::FileSystem::ListDirectory( base ) ) {
			// With a start position of 0, rfind tries no later position, so this tests whether the
			// name begins with the prefix.
			count += name.ToUtf8().rfind( prefix, 0 ) == 0 ? 1 : 0;
		}
		return count;
	};
	// A living process keeps its root, whoever sweeps (other test programs
	// sweep the same folder when they start).
	Twk::FileSystem::SweepAbandonedRoots();
	EXPECT_EQ( childRoots(), 1 );
	::kill( child, SIGKILL );
	// Waiting makes sure that the child has really ended before the second sweep; until it is
	// reaped, its process id stays taken.
	int status = 0;
	::waitpid( child, &status, 0 );
	Twk::FileSystem::SweepAbandonedRoots();
	EXPECT_EQ( childRoots(), 0 );
}

TEST( FileSystemTest, PathHelpers )
{
	EXPECT_EQ( Twk::FileSystem::Merge( u"/a/b", u"c" ), Twk::CUnicodeString( u"/a/b/c" ) );
	EXPECT_EQ( Twk::FileSystem::Merge( u"/a/", u"c" ), Twk::CUnicodeString( u"/a/c" ) );
	// A dot in a folder name is no extension, so "/a.b/name" gains ".tmp" instead of being cut at
	// "a". Likewise the leading dot of ".hidden" starts a name.
	EXPECT_EQ( Twk::FileSystem::ReplaceExt( u"/a.b/name", u"tmp" ), Twk::CUnicodeString( u"/a.b/name.tmp" ) );
	EXPECT_EQ( Twk::FileSystem::ReplaceExt( u"/a/name.bmp", u"" ), Twk::CUnicodeString( u"/a/name" ) );
	EXPECT_EQ( Twk::FileSystem::ReplaceExt( u"/a/.hidden", u"x" ), Twk::CUnicodeString( u"/a/.hidden.x" ) );
	EXPECT_EQ( Twk::FileSystem::GetExt( u"page.TIF" ), Twk::CUnicodeString( u"TIF" ) );
}

TEST( FileSystemTest, SharedFoldersBesideTheModuleAndInItsDataFolder )
{
	namespace FS = Twk::FileSystem;
	// The folders come back with links resolved, so the expected paths must start from a resolved
	// root too.
	const Twk::CUnicodeString root = FS::CanonicalizePath( FS::CreateTemporaryDirectory() );
	const Twk::CUnicodeString lib = FS::Merge( root, u"lib" );
	FS::CreateDirectory( lib );
	// The old entry shows that the list is replaced, not appended to; with no matching folder it
	// ends up empty.
	std::vector<Twk::CUnicodeString> folders{ u"stale" };
	Twk::GetSharedFilesFolders( lib, folders, u"Image.Patterns", u"" );
	EXPECT_TRUE( folders.empty() );
	FS::CreateDirectory( FS::Merge( root, u"share/image/Image.Patterns/sub" ) );
	// A trailing slash on the module's folder must not change which parent is searched for
	// "share".
	Twk::GetSharedFilesFolders( lib + u"/", folders, u"Image.Patterns", u"" );
	EXPECT_EQ( folders, std::vector<Twk::CUnicodeString>{ FS::Merge( root, u"share/image/Image.Patterns" ) } );
	FS::CreateDirectory( FS::Merge( lib, u"Image.Patterns/sub" ) );
	Twk::GetSharedFilesFolders( lib, folders, u"Image.Patterns", u"sub" );
	// The order matters to callers: the folder beside the module comes before the one under
	// "share".
	EXPECT_EQ( folders, ( std::vector<Twk::CUnicodeString>{ FS::Merge( lib, u"Image.Patterns/sub" ), FS::Merge( root, u"share/image/Image.Patterns/sub" ) } ) );
	// One folder reached both ways is listed once.
	FS::RemoveDirectoryTree( FS::Merge( lib, u"Image.Patterns" ) );
	// The real folder had to be removed first, since symlink fails on a name that exists. Both
	// routes now resolve to one path.
	ASSERT_EQ( ::symlink( FS::Merge( root, u"share/image/Image.Patterns" ).ToUtf8().c_str(), FS::Merge( lib, u"Image.Patterns" ).ToUtf8().c_str() ), 0 );
	Twk::GetSharedFilesFolders( lib, folders, u"Image.Patterns", u"" );
	EXPECT_EQ( folders, std::vector<Twk::CUnicodeString>{ FS::Merge( root, u"share/image/Image.Patterns" ) } );
}

TEST( FileSystemTest, MappingViewsAtAnyOffset )
{
	Twk::CTemporaryFileName name;
	// That is 12388 bytes, so the file does not end on a multiple of 4096.
	constexpr int64_t size = 3 * 4096 + 100;
	{
		Twk::CFileMapping mapping( name.Name(), Twk::CMapping::MM_ReadWrite, size, Twk::CFile::modeExclusive | Twk::CFile::modePrivate );
		// A mapping must start on a page boundary and 4097 is one byte past one, so the returned
		// pointer lies inside the mapped region. The view covers file bytes 4097 to 9096 and
		// crosses the boundary at 8192.
		auto* view = static_cast<char*>( mapping.GetWriteView( 4097, 5000 ) );
		std::memcpy( view, "hello", 5 );
		std::memcpy( view + 4999, "!", 1 );
		mapping.FlushView( view );
		mapping.CloseView( view );
		// Offset 12378 plus 11 bytes ends at 12389, one byte past the size.
		EXPECT_INTERNAL_ERROR( mapping.GetWriteView( size - 10, 11 ) );
	}
	// The first mapping is closed by now, so the bytes read here come from the file and show that
	// the writes arrived.
	Twk::CFileMapping readOnly( name.Name(), Twk::CMapping::MM_ReadOnly, size );
	const auto* view = static_cast<const char*>( readOnly.GetReadView( 4097, 5000 ) );
	EXPECT_EQ( std::memcmp( view, "hello", 5 ), 0 );
	EXPECT_EQ( view[4999], '!' );
	EXPECT_INTERNAL_ERROR( readOnly.GetWriteView( 0, 1 ) );
	readOnly.CloseView( view );
}

// The process's mappings of the file.
int MappedRegionsOf( const Twk::CUnicodeString& path )
{
	// Linux lists one mapped region per line here, with the file's path at the end, so counting
	// lines that contain the path counts its regions.
	std::ifstream maps( "/proc/self/maps" );
	const std::string name = path.ToUtf8();
	int count = 0;
	for( std::string line; std::getline( maps, line ); ) {
		count += line.find( name ) != std::string::npos ? 1 : 0;
	}
	return count;
}

// Whichever allocation fails, a listing gives back its descriptor (and, under
// the leak checker, path resolution its memory).
TEST( FileSystemTest, ListingAndResolvingLeakNothingWhenAnAllocationFails )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	for( const char16_t* name : { u"first", u"second", u"third" } ) {
		// The unnamed file object is destroyed at the end of the statement, which leaves an empty,
		// closed file.
		Twk::CFile( Twk::FileSystem::Merge( folder, name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
	}
	const int descriptors = TestSupport::OpenDescriptorCount();
	const int allocations = TestSupport::RunWithEachAllocationFailing(
		[&] {
			EXPECT_EQ( Twk::FileSystem::ListDirectory( folder ).size(), 3u );
			Twk::FileSystem::CanonicalizePath( u"relative/../name" );
			Twk::FileSystem::CanonicalizePath( folder );
		},
		[&] { EXPECT_EQ( TestSupport::OpenDescriptorCount(), descriptors ); } );
	// Guards against a run in which hardly any allocation was made to fail, which would prove
	// nothing.
	EXPECT_GT( allocations, 3 );
}

// Whichever allocation fails, a view that is not handed out is unmapped.
TEST( FileSystemTest, MappingLeaksNoViewWhenAnAllocationFails )
{
	Twk::CTemporaryFileName name;
	// The mapping is made outside the failing block, so just opening and closing a view is put
	// under test.
	Twk::CFileMapping mapping( name.Name(), Twk::CMapping::MM_ReadWrite, 3 * 4096, Twk::CFile::modeExclusive | Twk::CFile::modePrivate );
	const int regions = MappedRegionsOf( name.Name() );
	TestSupport::RunWithEachAllocationFailing(
		[&] { mapping.CloseView( mapping.GetReadView( 4096, 100 ) ); },
		[&] {
			EXPECT_EQ( MappedRegionsOf( name.Name() ), regions );
			// The mapping's own record of open views must agree with what the system reports.
			EXPECT_EQ( mapping.OpenViewCount(), 0 );
		} );
}

} // namespace
