/*
 * Builds the list of model packages and finds the data of a model name in it. AddPackage puts a
 * package in front of the list and reads its description, which fills the shared redirect,
 * fallback and tag tables and may call AddPackage again; one fill state, owned by the outermost
 * call, limits the whole recursion. Open follows redirects, searches the packages in order and
 * ends with fallbacks. It hands out a location that touches the data only when its own Open is
 * called. Nothing here locks, so filling has to be finished before threads search.
 */
#include "core/drennix/models/ModelDataLocator.h"

#include "core/drennix/runtime/DrennixIds.h"
#include "core/solbrand/Base64Coder.h"
#include "platform/yaml/TextTools.h"
#include "platform/yaml/YamlHelper.h"
#include "platform/yaml/YamlParser.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZlibFile.h"

#include "framework/Errors.h"
#include "framework/FileSystem.h"
#include "framework/Trace.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

namespace Drennix {

namespace {

// Both the archive entry that holds the description and the name under which its includes see the
// top file.
const Twk::CUnicodeString DescriptionEntry( u"Description" );

[[noreturn]] void RefuseLongDescription( const Twk::CUnicodeString& fileName )
{
	Twk::GenerateCheck( ERR_DX_YAMLHELPER_PARSE_ERROR, fileName, u"/", u"a description larger than 16 MiB" );
}

// A name that merged onto a folder stays inside it; an empty name passes.
bool IsInnerOrEmpty( const Twk::CUnicodeString& name )
{
	Twk::CUnicodeString inner;
	return name.IsEmpty() || Twk::FileSystem::GetInnerPath( name, inner );
}

} // namespace

// What one AddPackage from outside has read so far, with the packages whose
// descriptions are being read.
class CModelDataLocator::CFillState : public Twk::IObject {
public:
	// A stack of canonical paths, innermost last: its size is the current nesting depth, and a
	// path found in it means a cycle.
	Twk::CArray<Twk::CUnicodeString> adding;
	// Counts additions, not different packages: a path added twice counts twice, and nothing
	// lowers it during the fill.
	int packagesAdded = 0;
	int64_t textLength = 0;

	void TakeText( int64_t length, const Twk::CUnicodeString& fileName )
	{
		// The sum is kept across all nested packages and includes. Four texts of 16 MiB reach the
		// limit exactly and pass; one unit more raises.
		textLength += length;
		if( textLength > MaxFillTextLength ) {
			Twk::GenerateCheck( ERR_DX_YAMLHELPER_PARSE_ERROR, fileName, u"/", u"descriptions larger than 64 MiB in all" );
		}
	}
};

// The outermost AddPackage or ParseDescription owns the fill state.
class CModelDataLocator::CFillScope {
public:
	// Only the scope that finds no fill state makes one; nested scopes share it, so their reading
	// counts against the same limits.
	explicit CFillScope( CModelDataLocator& locator ) : locator( locator ), outermost( locator.fill == nullptr )
	{
		if( outermost ) {
			locator.fill = new CFillState;
		}
	}
	~CFillScope()
	{
		// Also runs when a description raises, so that the next call from outside starts with
		// fresh counts.
		if( outermost ) {
			locator.fill.Release();
		}
	}
	CFillScope( const CFillScope& ) = delete;
	CFillScope& operator=( const CFillScope& ) = delete;

private:
	CModelDataLocator& locator;
	const bool outermost;
};

namespace {

// The files that the includes of a package's description read: beside a
// description file, or entries of the zip archive.
class CPackageIncludeSource : public YamlHelper::IIncludeSource {
public:
	// For an archive, root is the path of the archive itself, otherwise the folder that include
	// names are merged onto.
	CPackageIncludeSource( const Twk::CUnicodeString& root, bool isArchive, const std::function<void( int64_t, const Twk::CUnicodeString& )>& takeText ) :
		root( root ),
		isArchive( isArchive ),
		takeText( takeText )
	{
	}

	Twk::CUnicodeString GetFullName( const Twk::CUnicodeString& name ) const override { return Twk::FileSystem::Merge( root, name ); }
	Twk::CUnicodeString ReadFile( const Twk::CUnicodeString& name ) const override
	{
		const Twk::CUnicodeString fullName = GetFullName( name );
		std::unique_ptr<Twk::CBaseFile> file;
		if( isArchive ) {
			// Opened at the first include and kept for the later ones; the member is mutable
			// because ReadFile is const.
			if( !archive.IsOpen() ) {
				archive.Open( root );
			}
			file = archive.OpenFile( name );
			if( file == nullptr ) {
				Twk::GenerateFileException( ENOENT, fullName );
			}
		} else {
			file = std::make_unique<Twk::CFile>( fullName, Twk::CFile::modeRead );
		}
		// The size is checked and charged to the fill before the text is read, so an oversized
		// include costs no memory.
		if( file->GetLength() > Kelvary::CYamlParser::MaxTextLength ) {
			Twk::GenerateCheck( ERR_DX_YAMLHELPER_PARSE_ERROR, fullName, u"/", u"a text larger than 16 MiB" );
		}
		takeText( file->GetLength(), fullName );
		return TextTools::ReadTextStream( *file, Kelvary::CYamlParser::MaxTextLength );
	}

private:
	const Twk::CUnicodeString root;
	const bool isArchive;
	const std::function<void( int64_t, const Twk::CUnicodeString& )> takeText;
	// Stays closed for a plain folder.
	mutable Zlib::CZipArchive archive;
};

// Includes of a description that has no folder of its own.
class CNoIncludeSource : public YamlHelper::IIncludeSource {
public:
	Twk::CUnicodeString GetFullName( const Twk::CUnicodeString& name ) const override { return name; }
	Twk::CUnicodeString ReadFile( const Twk::CUnicodeString& name ) const override
	{
		// With neither a path nor a base there is nowhere to read from, so any include fails as a
		// missing file.
		Twk::GenerateFileException( ENOENT, name );
	}
};

class CFileLocation : public CModelDataLocator::ILocation {
public:
	explicit CFileLocation( const Twk::CUnicodeString& path ) : path( path ) {}
	Twk::CBaseFile& Open() override
	{
		// Opened once and not rewound, so a second reader goes on where the first one stopped.
		if( !file.IsOpen() ) {
			file.Open( path, Twk::CFile::modeRead );
		}
		return file;
	}

private:
	const Twk::CUnicodeString path;
	Twk::CFile file;
};

class CContainerLocation : public CModelDataLocator::ILocation {
public:
	CContainerLocation( const Twk::CUnicodeString& archivePath, const Twk::CUnicodeString& entryName ) :
		archivePath( archivePath ),
		entryName( entryName )
	{
	}
	Twk::CBaseFile& Open() override
	{
		if( !archive.IsOpen() ) {
			archive.Open( archivePath );
		}
		// Tested apart from the archive: after a missing entry the archive stays open, and the
		// next call looks for the entry again.
		if( stream == nullptr ) {
			stream = archive.OpenFile( entryName );
			if( stream == nullptr ) {
				// The archive changed since it was listed.
				Twk::GenerateFileException( ENOENT, Twk::FileSystem::Merge( archivePath, entryName ) );
			}
		}
		return *stream;
	}

private:
	const Twk::CUnicodeString archivePath;
	const Twk::CUnicodeString entryName;
	// Declared before the stream taken from it, so that the stream is destroyed first.
	Zlib::CZipArchive archive;
	std::unique_ptr<Twk::CBaseFile> stream;
};

class CStringBlobLocation : public CModelDataLocator::ILocation {
public:
	CStringBlobLocation( const Twk::CUnicodeString& text, const Twk::CUnicodeString& modelName ) :
		text( text ),
		modelName( modelName )
	{
	}
	Twk::CBaseFile& Open() override
	{
		// The zlib stream is opened last, so its being open means that decoding is done and the
		// memory file is filled.
		if( !zlib.IsOpen() ) {
			// One coder serves all blobs; the language makes its first construction safe between
			// threads.
			static const Solbrand::CBase64Coder coder( Solbrand::Base64Alphabet, '=' );
			memory.SetFileName( modelName );
			// Room for the bytes first, then the length they took.
			memory.SetLength( static_cast<int64_t>( text.Length() / 4 * 3 ) );
			if( !coder.Decode( text, memory ) ) {
				Twk::GenerateBadArchive( modelName );
			}
			// Padding makes the data shorter than the room: 8 characters reserve 8 / 4 * 3 = 6
			// bytes, but with one '=' only 5 are written, and the position 5 becomes the length.
			memory.SetLength( memory.GetPosition() );
			// Decoding left the position at the end, while inflating has to start at the first
			// byte.
			memory.SeekToBegin();
			zlib.Open( memory, Zlib::CZlibFile::D_Read, Zlib::CZlibFile::ZlibMode, 4096, CModelDataLocator::MaxStringBlobDataLength );
		}
		return zlib;
	}

private:
	const Twk::CUnicodeString text;
	const Twk::CUnicodeString modelName;
	// Declared before zlib, which reads from it, so that it is destroyed after zlib.
	Twk::CMemoryFile memory;
	Zlib::CZlibFile zlib;
};

void TraceSkipped( const char* what, const Twk::CUnicodeString& path, const char* why )
{
	// The temporary UTF-8 string lives until the end of this statement, so the pointer is valid
	// during the call.
	Twk::Trace( "Model %s '%s' skipped: %s", what, path.ToUtf8().c_str(), why );
}

} // namespace

namespace ModelDataHelpers {

Twk::CPtr<CModelDataLocator::ILocation> CreateContainerLocation( const Twk::CUnicodeString& archivePath, const Twk::CUnicodeString& entryName )
{
	return new CContainerLocation( archivePath, entryName );
}

Twk::CPtr<CModelDataLocator::ILocation> CreateStringBlobLocation( const Twk::CUnicodeString& text, const Twk::CUnicodeString& modelName )
{
	return new CStringBlobLocation( text, modelName );
}

void ReadArchiveContents( const Twk::CUnicodeString& archivePath, Twk::CArray<Twk::CUnicodeString>& names, Twk::CUnicodeString& description )
{
	names.clear();
	description.Empty();
	Zlib::CZipArchive archive;
	archive.Open( archivePath );
	bool haveDescription = false;
	for( const Twk::CUnicodeString& name : archive.GetContents() ) {
		// Has to come before the name comparison: CmpNames ignores trailing slashes, so a folder
		// entry "Description/" would otherwise be taken for the description.
		if( name.EndsWith( u"/" ) || name.EndsWith( u"\\" ) ) {
			continue;
		}
		if( Twk::FileSystem::CmpNames( name, DescriptionEntry ) != 0 ) {
			names.push_back( name );
			continue;
		}
		// The first matching entry wins. Names compare without case, so a later "description" is
		// neither read nor listed as a model.
		if( haveDescription ) {
			continue;
		}
		haveDescription = true;
		const std::unique_ptr<Twk::CBaseFile> entry = archive.OpenFile( name );
		if( entry->GetLength() > CModelDataLocator::MaxDescriptionLength ) {
			RefuseLongDescription( entry->GetFileName() );
		}
		description = TextTools::ReadTextStream( *entry, CModelDataLocator::MaxDescriptionLength );
	}
}

} // namespace ModelDataHelpers

CModelDataLocator::CModelDataLocator() = default;
CModelDataLocator::~CModelDataLocator() = default;

Twk::CPtr<CModelDataLocator::ILocation> CModelDataLocator::createFileLocation( const Twk::CUnicodeString& path )
{
	return new CFileLocation( path );
}

Twk::CUnicodeString CModelDataLocator::ResolvePath( const Twk::CUnicodeString& path, const Twk::CUnicodeString& base ) const
{
	const auto exists = []( const Twk::CUnicodeString& candidate ) {
		return Twk::FileSystem::AccessFile( candidate ) || Twk::FileSystem::AccessDir( candidate );
	};
	// An empty path resolves to nothing, even when the base exists.
	if( path.IsEmpty() ) {
		return Twk::CUnicodeString();
	}
	if( !base.IsEmpty() ) {
		const Twk::CUnicodeString merged = Twk::FileSystem::MergePath( base, path );
		if( exists( merged ) ) {
			return merged;
		}
	}
	// Archives and description files are passed over, as no path on disk lies below them. With two
	// folders that both hold the path, the one nearer the front wins.
	for( const Twk::CPtr<CPackage>& package : packages ) {
		if( package->Kind == CPackage::K_Folder ) {
			const Twk::CUnicodeString merged = Twk::FileSystem::MergePath( package->Path, path );
			if( exists( merged ) ) {
				return merged;
			}
		}
	}
	if( Twk::FileSystem::IsAbsolute( path ) && exists( path ) ) {
		return path;
	}
	return Twk::CUnicodeString();
}

void CModelDataLocator::AddPackage( const Twk::CUnicodeString& path, const Twk::CUnicodeString& base )
{
	const CFillScope fillScope( *this );
	const Twk::CUnicodeString resolved = ResolvePath( path, base );
	if( resolved.IsEmpty() ) {
		return;
	}
	// Different spellings of one path become the same here, which both the cycle check and the
	// removal of an older package below depend on.
	const Twk::CUnicodeString canonical = Twk::FileSystem::CanonicalizePath( resolved );
	CFillState& state = *fill;
	// If a names b and b names a, the inner a is found on the stack and skipped, and reading of b
	// goes on.
	for( const Twk::CUnicodeString& adding : state.adding ) {
		if( Twk::FileSystem::CmpNames( adding, canonical ) == 0 ) {
			TraceSkipped( "package", canonical, "its description is being read" );
			return;
		}
	}
	// The stack holds the packages around this one, so with 16 of them being read the 17th level
	// is skipped.
	if( static_cast<int>( state.adding.size() ) >= MaxPackageDepth ) {
		TraceSkipped( "package", canonical, "packages nest deeper than 16" );
		return;
	}
	if( state.packagesAdded >= MaxFillPackages ) {
		TraceSkipped( "package", canonical, "more than 256 packages" );
		return;
	}
	state.packagesAdded++;

	Twk::CPtr<CPackage> package = new CPackage( canonical );
	// The old package goes with its blobs and entries, but redirects, fallbacks and tags from its
	// description stay, since they are kept in the locator.
	packages.erase( std::remove_if( packages.begin(), packages.end(),
						[&]( const Twk::CPtr<CPackage>& listed ) { return Twk::FileSystem::CmpNames( listed->Path, canonical ) == 0; } ),
		packages.end() );
	// Listed before its description is read, so that nested packages land in front: p naming a and
	// then b, added to a list holding x, gives b, a, p, x.
	packages.insert( packages.begin(), package );

	state.adding.push_back( canonical );
	// Pops the path on every way out, including errors, or later siblings would see a package that
	// is no longer being read.
	struct CAddingEnd {
		CFillState& state;
		~CAddingEnd() { state.adding.pop_back(); }
	} addingEnd{ state };

	if( Twk::FileSystem::DirectoryExists( canonical ) ) {
		package->Kind = CPackage::K_Folder;
		return;
	}
	// Passed on as the base for nested packages. For an archive too they are looked for on disk,
	// while its includes come from inside the archive.
	const Twk::CUnicodeString folder = Twk::FileSystem::GetDrivePath( canonical );
	if( Zlib::CZipArchive::IsArchive( canonical ) ) {
		package->Kind = CPackage::K_ZipArchive;
		Twk::CArray<Twk::CUnicodeString> names;
		Twk::CUnicodeString description;
		ModelDataHelpers::ReadArchiveContents( canonical, names, description );
		package->Entries.insert( names.begin(), names.end() );
		if( !description.IsEmpty() ) {
			ParseDescription( description, folder, package.Ptr() );
		}
		return;
	}
	package->Kind = CPackage::K_DescriptionFile;
	// Whatever is neither a folder nor a zip archive is taken for a description file, and its size
	// is checked before any text is read.
	Twk::CFile file( canonical, Twk::CFile::modeRead );
	if( file.GetLength() > MaxDescriptionLength ) {
		RefuseLongDescription( canonical );
	}
	ParseDescription( TextTools::ReadText( file ), folder, package.Ptr() );
}

// The way in for text that does not come through AddPackage: ReadDescription needs a fill state,
// and the scope makes one if none is running.
void CModelDataLocator::ParseDescription( const Twk::CUnicodeString& text, const Twk::CUnicodeString& base, CPackage* package )
{
	TWK_ASSERT( package != nullptr );
	const CFillScope fillScope( *this );
	ReadDescription( text, base, package );
}

void CModelDataLocator::ReadDescription( const Twk::CUnicodeString& text, const Twk::CUnicodeString& base, CPackage* package )
{
	const Twk::CUnicodeString inMemory = MSG_DX_YAMLHELPER_YAML_IN_MEMORY.UnicodeStr();
	const Twk::CPtr<CFillState> state = fill;
	state->TakeText( text.Length(), package->Path.IsEmpty() ? inMemory : package->Path );

	// Includes read beside a description file or from the archive; a package
	// without a path of its own reads them below base.
	Twk::CPtr<YamlHelper::IIncludeSource> source;
	Twk::CUnicodeString topFile;
	// Captures the counted pointer by value, so the state lives as long as the include source that
	// keeps this function.
	const auto takeText = [state]( int64_t length, const Twk::CUnicodeString& fileName ) { state->TakeText( length, fileName ); };
	if( package->Kind == CPackage::K_ZipArchive && !package->Path.IsEmpty() ) {
		source = new CPackageIncludeSource( package->Path, true, takeText );
		topFile = DescriptionEntry;
	} else if( package->Kind == CPackage::K_DescriptionFile && !package->Path.IsEmpty() ) {
		source = new CPackageIncludeSource( Twk::FileSystem::GetFolder( package->Path ), false, takeText );
		topFile = Twk::FileSystem::GetName( package->Path );
	} else if( !base.IsEmpty() ) {
		source = new CPackageIncludeSource( base, false, takeText );
	} else {
		source = new CNoIncludeSource;
	}

	Kelvary::CYamlParser parser;
	parser.ParseString( text, inMemory );
	YamlHelper::CNodeRef root = YamlHelper::CreateRootRef( parser, inMemory, source, topFile );
	// Done before any section is read, so that sections may come from included files.
	YamlHelper::ResolveIncludes( root );

	ReadNameMap( YamlHelper::GetChild( root, u"Redirects" ), redirects );
	ReadNameMap( YamlHelper::GetChild( root, u"Fallbacks" ), fallbacks );

	Twk::CArray<Twk::CUnicodeString> keys;
	const YamlHelper::CNodeRef blobs = YamlHelper::GetChild( root, u"StringBlobs" );
	YamlHelper::GetKeys( blobs, keys );
	for( const Twk::CUnicodeString& key : keys ) {
		// The old entry is erased rather than assigned, so the new spelling of the key replaces
		// the old one too. Of two keys that differ only in case, the later one wins.
		const Twk::CUnicodeString blob = YamlHelper::GetString( YamlHelper::GetChild( blobs, key ) );
		package->StringBlobs.erase( key );
		package->StringBlobs.emplace( key, blob );
	}

	const YamlHelper::CNodeRef tagsNode = YamlHelper::GetChild( root, u"Tags" );
	YamlHelper::GetKeys( tagsNode, keys );
	for( const Twk::CUnicodeString& tag : keys ) {
		const YamlHelper::CNodeRef items = YamlHelper::GetChild( tagsNode, tag );
		const int count = YamlHelper::GetCount( items );
		for( int i = 0; i < count; i++ ) {
			// The description lists items under each tag, the table tags under each item: fast:
			// [a, b] gives a the tag fast and b the tag fast.
			AddTag( tag, YamlHelper::GetString( YamlHelper::GetElement( items, i ) ) );
		}
	}

	// Read last, so nested descriptions apply on top of this one: their redirect for the same name
	// replaces the one read above, and their "~" tags can take away tags set here.
	const YamlHelper::CNodeRef nested = YamlHelper::GetChild( root, u"Packages" );
	const int count = YamlHelper::GetCount( nested );
	for( int i = 0; i < count; i++ ) {
		const Twk::CUnicodeString path = YamlHelper::GetString( YamlHelper::GetElement( nested, i ) );
		Twk::CUnicodeString inner;
		if( !Twk::FileSystem::GetInnerPath( path, inner ) ) {
			// Only the configured model folders are absolute.
			TraceSkipped( "package", path, "not a path inside the description's folder" );
			continue;
		}
		// Tried below base first, then below the folder packages already listed.
		AddPackage( inner, base );
	}
}

void CModelDataLocator::ReadNameMap( const YamlHelper::CNodeRef& node, CFileNameMap<Twk::CUnicodeString>& map )
{
	Twk::CArray<Twk::CUnicodeString> keys;
	YamlHelper::GetKeys( node, keys );
	for( const Twk::CUnicodeString& key : keys ) {
		const Twk::CUnicodeString target = YamlHelper::GetString( YamlHelper::GetChild( node, key ) );
		// Comes before the erase, so a refused target leaves an earlier mapping of the key in
		// place. An empty target is kept and makes OpenName return null for that name.
		if( !IsInnerOrEmpty( target ) ) {
			TraceSkipped( "redirect or fallback", key, "its target is absolute or leaves its folder" );
			continue;
		}
		map.erase( key );
		// Mapping a name to itself only cancels an earlier mapping. Stored as a redirect, it would
		// look like a loop to OpenName, and the name would give null.
		if( Twk::FileSystem::CmpNames( target, key ) != 0 ) {
			map.emplace( key, target );
		}
	}
}

void CModelDataLocator::AddTag( const Twk::CUnicodeString& tag, const Twk::CUnicodeString& item )
{
	if( tag.StartsWith( u"~" ) ) {
		// Uses find so that taking a tag from an unknown item makes no entry. "~fast" erases
		// "fast" only if it was added before; a later "fast" brings it back.
		const auto found = tags.find( item );
		if( found != tags.end() ) {
			found->second.erase( tag.Mid( 1 ) );
		}
		return;
	}
	tags[item].insert( tag );
}

Twk::CPtr<CModelDataLocator::ILocation> CModelDataLocator::Open( const Twk::CUnicodeString& name ) const
{
	// One set for the whole lookup, passed through every fallback, so loops that mix redirects and
	// fallbacks are caught as well.
	CFileNameSet visited;
	return OpenName( name, true, visited );
}

Twk::CPtr<CModelDataLocator::ILocation> CModelDataLocator::OpenName( const Twk::CUnicodeString& name, bool callersName, CFileNameSet& visited ) const
{
	Twk::CUnicodeString current = name;
	// A redirect goes ahead of the packages: the original name is not searched, even where a
	// package holds it. With a to b and b to a, the second visit to a fails to insert and gives
	// null.
	for( auto redirect = redirects.find( current ); !current.IsEmpty() && redirect != redirects.end(); redirect = redirects.find( current ) ) {
		if( !visited.insert( current ).second ) {
			return nullptr;
		}
		current = redirect->second;
		callersName = false;
	}
	if( current.IsEmpty() ) {
		return nullptr;
	}
	Twk::CUnicodeString inner;
	// False for names that are absolute or leave their folder; they can still match blobs and
	// archive entries but are not looked up below folders.
	const bool innerName = Twk::FileSystem::GetInnerPath( current, inner );
	// Package order outranks the kind of data: a file in the folder at index 0 wins over a string
	// blob in the package at index 1.
	for( const Twk::CPtr<CPackage>& package : packages ) {
		const auto blob = package->StringBlobs.find( current );
		if( blob != package->StringBlobs.end() ) {
			return ModelDataHelpers::CreateStringBlobLocation( blob->second, current );
		}
		if( package->Entries.count( current ) != 0 ) {
			// AddPackage fills Entries only for zip archives, and the location made here opens
			// Path as one.
			TWK_ASSERT( package->Kind == CPackage::K_ZipArchive );
			return ModelDataHelpers::CreateContainerLocation( package->Path, current );
		}
		if( package->Kind == CPackage::K_Folder && innerName ) {
			const Twk::CUnicodeString path = Twk::FileSystem::Merge( package->Path, inner );
			if( Twk::FileSystem::FileExists( path ) ) {
				return createFileLocation( path );
			}
		}
	}
	// Only the caller's own name may be a path outside the packages.
	if( callersName && Twk::FileSystem::IsAbsolute( current ) && Twk::FileSystem::FileExists( current ) ) {
		return createFileLocation( current );
	}
	// Looked up by the name the redirects ended at, not the one asked for.
	const auto fallback = fallbacks.find( current );
	if( fallback != fallbacks.end() ) {
		if( !visited.insert( current ).second ) {
			return nullptr;
		}
		// The target gets its own redirects and fallback. Each step has added a new name to
		// visited, so the recursion ends; false keeps a fallback from naming an absolute path.
		return OpenName( fallback->second, false, visited );
	}
	return nullptr;
}

} // namespace Drennix
