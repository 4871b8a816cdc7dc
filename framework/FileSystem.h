// File-system helpers over POSIX paths held as CUnicodeString, the process's
// temporary root and GUID names.
//
// The temporary root is a folder made on first use under $TMPDIR (default /tmp)
// with mode 0700, named "twk.<pid>.<guid>"; it is removed at shut-down, and
// roots left by processes that no longer run are swept when a new one is made.
#pragma once

#include "framework/Module.h"
#include "framework/String.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Twk {

using CGuid = std::array<uint8_t, 16>;
// 16 random bytes from the system's random source.
CGuid CreateGuid();
// The GUID as 32 upper-case hexadecimal digits.
CUnicodeString UnicodeStr( const CGuid& guid );

namespace FileSystem {

// The process's temporary root (made on first call).
CUnicodeString GetVirtualRootDir();
// Removes the temporary root and all it holds; the next GetVirtualRootDir makes a new one.
void RemoveVirtualRootDir() noexcept;
// Removes roots of processes that no longer run; called when a root is made.
void SweepAbandonedRoots() noexcept;
// The same in another folder: its folders named as this process's are
// below (MakeProcessFolderName), of processes that no longer run.
void SweepAbandonedRoots( const CUnicodeString& folder ) noexcept;
// A new folder name, "twk.<pid>.<guid>" with the extension (none when
// empty), that the sweep of the folder it is made in removes once this
// process no longer runs.
CUnicodeString MakeProcessFolderName( const CUnicodeString& extension );

// Joins a folder and a name with one "/"; an empty folder gives the name.
CUnicodeString Merge( const CUnicodeString& folder, const CUnicodeString& name );
// Replaces or adds the extension (without dot); an empty one removes it.
CUnicodeString ReplaceExt( const CUnicodeString& path, const CUnicodeString& extension );
// The extension without its dot; empty when there is none.
CUnicodeString GetExt( const CUnicodeString& path );
CUnicodeString GetName( const CUnicodeString& path );
CUnicodeString GetFolder( const CUnicodeString& path );
bool IsAbsolute( const CUnicodeString& path );
// Compares two file names: trailing '/' and '\' are ignored, '/' equals '\',
// ASCII letters compare without case. Negative, 0 or positive.
int CmpNames( const CUnicodeString& a, const CUnicodeString& b );
// The path merged onto the folder; an absolute path stays as it is.
CUnicodeString MergePath( const CUnicodeString& folder, const CUnicodeString& path );
// The folder part of the path with its trailing '/' ("/a/b/" of "/a/b/c");
// empty for a bare name.
CUnicodeString GetDrivePath( const CUnicodeString& path );
// The absolute form of the path: ".", ".." and repeated or trailing slashes
// folded, the longest existing leading part resolved through its symbolic
// links (a ".." after a link climbs from the link's target), the rest taken
// as written; letter case is kept. Two spellings of one existing folder give
// one text.
CUnicodeString CanonicalizePath( const CUnicodeString& path );
// Whether the path lies in this process's temporary root (the root itself
// included), where the library makes its temporary files and folders.
bool IsVirtualObject( const CUnicodeString& path );
// A relative path that stays inside its folder, with '/' between its parts
// ("a/b" of "a\./b"); false for an empty or absolute path and for a path
// with a ".." part.
bool GetInnerPath( const CUnicodeString& path, CUnicodeString& inner );

enum TAccessMode { AM_Exists = 0, AM_Read = 4, AM_Write = 2 };
// True when the file exists and the access is allowed.
bool AccessFile( const CUnicodeString& path, int mode = AM_Exists );
bool FileExists( const CUnicodeString& path );
bool DirectoryExists( const CUnicodeString& path );
// True when the folder exists and the access is allowed.
bool AccessDir( const CUnicodeString& path, int mode = AM_Exists );
int64_t GetFileSize( const CUnicodeString& path );
// Removes a file; a missing file is not an error.
void Remove( const CUnicodeString& path );
void Rename( const CUnicodeString& from, const CUnicodeString& to );
// Makes a folder (and its parents) with mode 0700; an existing folder is fine.
void CreateDirectory( const CUnicodeString& path );
// Removes a folder with everything in it without following symbolic links.
void RemoveDirectoryTree( const CUnicodeString& path ) noexcept;
std::vector<CUnicodeString> ListDirectory( const CUnicodeString& path );
// The absolute path of name beside the module's file.
CUnicodeString BuildModulePath( TModuleHandle module, const CUnicodeString& name );
// A new, empty folder in the temporary root (mode 0700).
CUnicodeString CreateTemporaryDirectory();

} // namespace FileSystem

// The existing shared folders of the name for a module in moduleFolder, in
// search order: "<moduleFolder>/<name>", then "<moduleFolder>/../share/image/
// <name>" (the installed layout and the build tree's), each followed by
// subPath when it is not empty; canonical, each once.
void GetSharedFilesFolders( const CUnicodeString& moduleFolder, std::vector<CUnicodeString>& folders, const CUnicodeString& name,
	const CUnicodeString& subPath );

// A unique file name in the temporary root; the file, when one was made under
// it, is removed when the name is destroyed.
class CTemporaryFileName {
public:
	explicit CTemporaryFileName( const CUnicodeString& extension = u"tmp" );
	~CTemporaryFileName();
	CTemporaryFileName( const CTemporaryFileName& ) = delete;
	CTemporaryFileName& operator=( const CTemporaryFileName& ) = delete;

	const CUnicodeString& Name() const { return name; }
	// Keeps the file at destruction.
	void Detach() { name.Empty(); }

private:
	CUnicodeString name;
};

} // namespace Twk
